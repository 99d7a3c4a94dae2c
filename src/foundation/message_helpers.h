// Warnings, questions and inputs that any code may ask without knowing its thread. Windows exist on
// the GUI thread only, so each routine looks at the caller: on the GUI thread it shows the box
// itself (through the question host); on a worker of the own thread class it hands the request to
// the GUI thread through TZQThread::Synchronize and waits, without limit, until the GUI thread's
// CheckSynchronizeQueue has answered it; any other thread gets the default answer at once and sees
// nothing.
//
// Requests of workers are handed over one at a time: a second worker with a question waits until
// the first has its answer. The GUI thread never waits for that hand-over, so a waiting worker
// cannot block it.
//
// Failure contract: an exception raised while the GUI thread shows a marshalled box re-raises in
// the worker that asked; nothing else raises.
#pragma once

#include "foundation/localization.h"

#include <QString>
#include <atomic>

// Called on the GUI thread before a prompt is shown; the shell points it at a routine that brings
// the program's window forward.
using TBeforePromptHook = void (*)();
extern std::atomic<TBeforePromptHook> BeforePromptHook;

// What GetDecision asks on the GUI thread: AskQuestion at first; the question dialogs put GetDec
// in its place.
using TDecisionCallback = bool (*)(const QString& Text, bool Default, bool AllowCancel, int Seconds);
extern std::atomic<TDecisionCallback> DecisionCallback;

// The count-down, in seconds, of questions asked with 0 seconds; the run engine sets it while a
// profile runs unattended.
extern std::atomic<int> DefaultQuestionTimeout;
// The last question shown as a box was answered with Cancel.
extern std::atomic<bool> LastAnswerCanceled;
// A masked password input is being asked; the input box reads it.
extern std::atomic<bool> InputPasswordMode;

// A note in a box with an OK button: the information icon when IsInformation, else the warning
// icon. Off the GUI thread it is ESCWarningW (always with the warning icon). Always true.
bool ESCWarning(const QString& Text, bool IsInformation);
// A warning box; marshalled from a worker, nothing on a plain thread. Always true.
bool ESCWarningW(const QString& Text);

// A yes/no(/cancel) question, true for Yes. On the GUI thread Seconds 0 means DefaultQuestionTimeout;
// a count-down above 0 is GetDec's question, otherwise a message box (Seconds below 0 always gives
// the box). Other threads: GetDecisionW.
bool AskQuestion(const QString& Text, bool Default, bool AllowCancel, int Seconds);
// The question through DecisionCallback on the GUI thread, GetDecisionW elsewhere.
bool GetDecision(const QString& Text, bool Default, bool AllowCancel, bool CallHook, int Seconds);
// The question on the GUI thread (as AskQuestion does it), marshalled from a worker, Default on a
// plain thread.
bool GetDecisionW(const QString& Text, bool Default, bool AllowCancel, bool CallHook, int Seconds);

// Lets the user edit Value in the input box, masked when PasswordMode; whether it was confirmed is
// not passed on. From a worker the box is asked on the GUI thread; on a plain thread nothing is
// shown and Value stays as it was.
void AskInput(const QString& Prompt, int MaxLength, bool PasswordMode, QString& Value);

// Shows a report of the language-file loader: a line that could not be applied in a box captioned
// as given with the warning icon, the failed load in an OK box, an exception that stopped the load
// with the error icon. Off the GUI thread it is ESCWarningW. The localization module uses it as
// its message hook.
void ShowLocalizationReport(TLocalizationReport Kind, const QString& Caption, const QString& Text);
