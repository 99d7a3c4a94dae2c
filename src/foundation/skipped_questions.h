// The memory of questions the user asked not to be asked again ("Don't ask this again"), kept per
// question number in the settings "SkippedQuestions" and "SkippedQuestionsAnswers" of section
// "Main". Position n (from 1) belongs to question n: "Y" in the first means skip, anything else
// (padding "N") ask; in the second "Y" or "N" is the stored reply, padding "*" none. The two texts
// are read once per process and written back after each ticked question; a change another process
// makes later is not seen.
//
// Failure contract: nothing raises; a setting that cannot be written stays as it was in the store
// (the settings store reports that itself).
#pragma once

#include <QByteArray>
#include <optional>

// What a skipped question answers: the question's default (stNone, stReturnDefault), the reply
// stored when the box was ticked (stStoreReply), or always Yes or always No.
enum tSkipTypes { stNone, stReturnDefault, stStoreReply, stReturnTrue, stReturnFalse };

// Reads the two settings, once per process (later calls do nothing).
void LoadSkippedQuestions();

// The answer (1 Yes, 0 No) of question SkipID when the user chose not to be asked again; nothing
// when it is to be asked (or SkipID is not above 0). Loads the settings when not yet loaded.
std::optional<int> SkippedQuestionAnswer(int SkipID, tSkipTypes SkipType, bool DefaultYes);

// The box was ticked for question SkipID, answered Answer (1, 0 or -1): the question is skipped
// from now on and, with stStoreReply, the reply is stored; both settings are written at once.
void RememberSkippedQuestion(int SkipID, tSkipTypes SkipType, int Answer);

// The two texts as this process holds them.
QByteArray SkippedQuestions();
QByteArray SkippedQuestionsAnswers();
// Forgets what was loaded, so that the next use reads the settings again (a fresh process).
void ForgetSkippedQuestions();
