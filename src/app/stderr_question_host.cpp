#include "app/stderr_question_host.h"

#include "foundation/checkpoint_log.h"
#include "foundation/exceptions.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace {

std::atomic<TStderrQuestionHost*> gShellOutput{nullptr};

bool IsYesNoStyle(uint32_t Style) {
    const uint32_t buttons = Style & 0xF;
    return buttons == MB_YESNO || buttons == MB_YESNOCANCEL;
}

}  // namespace

void TStderrQuestionHost::Show(const QString& Text) {
    if (Silent) return;
    const QByteArray bytes = Text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

bool RunsOnTerminal() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; }

TDecisionOutcome TStderrQuestionHost::ReadYesNo(int TimeOutSeconds) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        std::fputs("(y/n) ", stderr);
        std::fflush(stderr);
        QByteArray line;
        for (;;) {
            int waitMs = -1;
            if (TimeOutSeconds > 0) {
                waitMs = int(qint64(TimeOutSeconds) * 1000 - clock.elapsed());
                if (waitMs <= 0) return TDecisionOutcome::RanOut;
            }
            pollfd input{STDIN_FILENO, POLLIN, 0};
            const int ready = ::poll(&input, 1, waitMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return TDecisionOutcome::RanOut;
            char c = 0;
            const ssize_t got = ready < 0 ? -1 : ::read(STDIN_FILENO, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return TDecisionOutcome::RanOut;
            if (c == '\n') break;
            if (line.size() < 64) line += c;
        }
        const QByteArray answer = line.trimmed().toLower();
        if (answer == "y" || answer == "yes") return TDecisionOutcome::Yes;
        if (answer == "n" || answer == "no") return TDecisionOutcome::No;
    }
}

int TStderrQuestionHost::MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) {
    Checkpoint(QStringLiteral("MessageBox: ") + Text);
    Show(Text);
    if (IsYesNoStyle(Style)) {
        if (AnswersFromTerminal && !Silent) {
            const TDecisionOutcome answer = ReadYesNo(0);
            if (answer == TDecisionOutcome::Yes) return IDYES;
            if (answer == TDecisionOutcome::No) return IDNO;
        }
        // Only an explicit Yes default may answer Yes; anything else is a question without one.
        return DefaultAnswer == IDYES ? IDYES : IDNO;
    }
    return DefaultAnswer;
}

TDecisionOutcome TStderrQuestionHost::DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel,
                                                     int TimeOut) {
    Show(Msg);
    // A person at the terminal answers; the count-down, when the question has one, still holds.
    if (AnswersFromTerminal && !Silent) return ReadYesNo(TimeOut);
    // Nobody answers: the count-down is over at once and the stated default holds.
    return TDecisionOutcome::RanOut;
}

bool TStderrQuestionHost::InputDialog(const QString& Msg, int MaxLen, QString& Value) {
    Show(Msg);
    return false;
}

std::optional<int> TStderrQuestionHost::ChoiceDialog(const QString& Msg, const QStringList& Choices, bool AllowCancel,
                                                     int Default) {
    Show(Msg);
    return std::nullopt;
}

void TStderrQuestionHost::ShowExceptionReport(const std::exception& E, const QString& Where, bool ShowAlways) {
    QString text = QStringLiteral("Error (") + ExceptionClassName(E) + QStringLiteral("): ") + ShellExceptionMessage(E);
    if (!Where.isEmpty()) text += QStringLiteral("\n") + Where;
    Show(text);
}

QString ShellExceptionMessage(const std::exception& E) {
    if (const auto* own = dynamic_cast<const Exception*>(&E)) return own->Message();
    return QString::fromUtf8(E.what());
}

void SetShellOutput(TStderrQuestionHost* Host) { gShellOutput = Host; }

void ShowShellText(const QString& Text) {
    if (TStderrQuestionHost* host = gShellOutput.load()) host->Show(Text);
}
