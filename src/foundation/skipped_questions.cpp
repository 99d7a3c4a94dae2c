/*
 * Keeps two strings in memory, indexed by question number, that mirror two settings and decide
 * whether a question is asked or answered silently. Looking up an answer and ticking a box both
 * take the lock, load the strings if needed and pad them to the number at hand. Ticking then
 * copies both strings under the lock and writes the copies out after it is released. The plain
 * getters neither load nor pad.
 */
#include "foundation/skipped_questions.h"

#include "foundation/settings_store.h"

#include <mutex>

namespace {

const QString MainSection = QStringLiteral("Main");

struct TSkipMemory {
    std::mutex Lock;
    bool Loaded = false;
    QByteArray Skipped;
    QByteArray Answers;
};

// A function-local static is built on first use, so a call made during static initialization still
// finds the lock and the strings ready.
TSkipMemory& Memory() {
    static TSkipMemory memory;
    return memory;
}

void LoadLocked(TSkipMemory& m) {
    if (m.Loaded) return;
    m.Skipped = ReadSettingA(QStringLiteral("SkippedQuestions"), MainSection);
    m.Answers = ReadSettingA(QStringLiteral("SkippedQuestionsAnswers"), MainSection);
    m.Loaded = true;
}

// Both texts reach at least position SkipID.
void Pad(TSkipMemory& m, int SkipID) {
    // Number 5 against the text "YN" appends three "N", giving "YNNNN", so that index SkipID - 1
    // exists; a longer text is left alone.
    if (m.Skipped.size() < SkipID) m.Skipped.append(SkipID - m.Skipped.size(), 'N');
    if (m.Answers.size() < SkipID) m.Answers.append(SkipID - m.Answers.size(), '*');
}

}  // namespace

void LoadSkippedQuestions() {
    TSkipMemory& m = Memory();
    std::lock_guard guard(m.Lock);
    LoadLocked(m);
}

std::optional<int> SkippedQuestionAnswer(int SkipID, tSkipTypes SkipType, bool DefaultYes) {
    if (SkipID <= 0) return std::nullopt;
    TSkipMemory& m = Memory();
    std::lock_guard guard(m.Lock);
    LoadLocked(m);
    Pad(m, SkipID);
    if (m.Skipped[SkipID - 1] != 'Y') return std::nullopt;
    switch (SkipType) {
        case stStoreReply: return m.Answers[SkipID - 1] == 'Y' ? 1 : 0;
        case stReturnTrue: return 1;
        case stReturnFalse: return 0;
        case stNone:
        case stReturnDefault: break;
    }
    return DefaultYes ? 1 : 0;
}

void RememberSkippedQuestion(int SkipID, tSkipTypes SkipType, int Answer) {
    if (SkipID <= 0) return;
    TSkipMemory& m = Memory();
    QByteArray skipped, answers;
    {
        std::lock_guard guard(m.Lock);
        LoadLocked(m);
        Pad(m, SkipID);
        m.Skipped[SkipID - 1] = 'Y';
        // The other skip types leave the stored reply untouched; with stStoreReply an Answer of -1
        // is stored as "N", just like 0.
        if (SkipType == stStoreReply) m.Answers[SkipID - 1] = Answer == 1 ? 'Y' : 'N';
        skipped = m.Skipped;
        answers = m.Answers;
    }
    WriteSettingA("SkippedQuestions", skipped, MainSection);
    WriteSettingA("SkippedQuestionsAnswers", answers, MainSection);
}

QByteArray SkippedQuestions() {
    TSkipMemory& m = Memory();
    std::lock_guard guard(m.Lock);
    return m.Skipped;
}

QByteArray SkippedQuestionsAnswers() {
    TSkipMemory& m = Memory();
    std::lock_guard guard(m.Lock);
    return m.Answers;
}

void ForgetSkippedQuestions() {
    TSkipMemory& m = Memory();
    std::lock_guard guard(m.Lock);
    m.Loaded = false;
    m.Skipped.clear();
    m.Answers.clear();
}
