// External commands: one command line run on behalf of the program (a profile's "before" and
// "after" commands, the external copying tools, the windows that open a folder or a comparison
// tool), waited for with a time-out, its outcome written to the caller's log and action list.
//
// A command line may begin with modifiers, in any order and combination: "!" waits without a
// time-out, "#" does not wait, "&" has no effect here, "[digits]" runs only on the weekdays named
// (1 Monday .. 7 Sunday), "*NNN*" waits NNN more seconds after the start. "HTTP GET <url>" fetches
// the address instead of starting a program; "RUN PROFILE <name>" runs a profile through
// RunProfileHook when the main window has set it.
//
// Programs start from an argument vector (command_words.h), never through a shell, and lead a
// process group of their own. Start mode 0 stands for the desktop shell: a document or folder
// opens with the desktop's opener, and "$NAME"/"${NAME}" in the program are taken from the
// environment. Start mode 2 starts the program as it is, optionally with its output captured.
//
// Failure contract: only "Cannot create StdIn/Out pipes" raises (Exception); every other failure
// is the result False, ExternalCommandExitCode, the log line, the action-list line and, when
// attended, a warning box. Pipes and handles are released on every way out.
#pragma once

#include "foundation/shell_execute.h"
#include "run/command_words.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>

class TTextFile;

// After RunExternalCommand: the exit code of the started process as last read (259 while it was
// still running), or the Windows code of the failed start. One per thread.
extern thread_local uint32_t ExternalCommandExitCode;

// Runs the named profile and answers whether it could; empty until the main window sets it.
using TRunProfileHook = bool (*)(const QString& ProfileName);
extern std::atomic<TRunProfileHook> RunProfileHook;

// The main window's checkpoint, which records the program's current activity; a waiting command
// passes its waiting text. Empty: nothing is recorded.
using TMainWindowCPHook = bool (*)(const QString& Text);
extern std::atomic<TMainWindowCPHook> MainWindowCPHook;

// Called while waiting with the seconds waited so far; false stops waiting.
using TWaitingCallback = std::function<bool(int Seconds)>;
// Called with output of the program; a reply that is not empty goes to the program's input.
using TOutputCallback = std::function<QString(const QString& Output)>;

// Start modes.
constexpr int smShell = 0;
constexpr int smCreateProcess = 2;

// Runs Command and answers whether it ran and ended with exit code 0 (without waiting: whether it
// started). Unattended: no warning boxes. ShowProgress: the shared progress window, on the GUI
// thread and while progress windows are not hidden. SplitProgram: the program is taken from the
// front of the text (TCommandText::Split), else the whole text is the program. LogFile and
// ActionsLog (either may be null) receive the outcome; CanCancel offers Cancel in the progress
// window; OnWaiting may stop the waiting. FastPolling checks every 25 ms instead of every second.
// CaptureOutput (start mode 2) feeds the program's output, read as UTF-8, to OnOutput, or without
// OnOutput writes it unchanged into the thread's run log; the program gets no terminal without
// ShowWindow. StopWhenOverdue ends the program's process group when waiting stopped while it ran.
// Variables are put into the words of Command after it has been split; the texts of logs and
// messages show them written in.
bool RunExternalCommand(const QString& Command, bool Unattended, int TimeoutSeconds, bool ShowProgress,
                        bool SplitProgram, TTextFile* LogFile, bool CanCancel, QStringList* ActionsLog,
                        const TWaitingCallback& OnWaiting, int StartMode, bool FastPolling, bool CaptureOutput,
                        const TOutputCallback& OnOutput, bool ShowWindow, bool StopWhenOverdue,
                        const TCommandVariables& Variables = {});

// The same for a command text already made (a template with its variables, list variables
// among them), started with Start: the environment put over this program's for the child alone,
// and a session of its own. Programs always start from the text's words.
bool RunExternalCommand(const TCommandText& Command, bool Unattended, int TimeoutSeconds, bool ShowProgress,
                        bool SplitProgram, TTextFile* LogFile, bool CanCancel, QStringList* ActionsLog,
                        const TWaitingCallback& OnWaiting, int StartMode, bool FastPolling, bool CaptureOutput,
                        const TOutputCallback& OnOutput, bool ShowWindow, bool StopWhenOverdue,
                        const TChildStart& Start);

// Whether the folder exists, following symbolic links.
bool DirectoryExistsFollowingLinks(const QString& Folder);

// ---- The commands of a profile run.

// What the run lends its "before" and "after" commands.
struct TRunCommandContext {
    // The run's unattended flag.
    bool RunningUnattended = false;
    // The thread's run log while it is open; nullptr otherwise.
    TTextFile* RunLog = nullptr;
    // The run's list of actions; may be nullptr.
    QStringList* ActionsLog = nullptr;
    // The run's waiting callback.
    TWaitingCallback WaitingCallback;
};

// What the "after" command's marks and variables read of the ended run.
struct TRunOutcome {
    // ThisLeftPath and ThisRightPath (the real paths where those are empty) and the run log's name,
    // as the run had them; credentials are removed here.
    QString LeftPath, RightPath, LogFileName;
    QString LastRunReport;
    bool ErrorHasOccurred = false;
    bool ActionWasInvoked = false;
    // The profile's time window is not in use, or it has not ended yet.
    bool TimeWindowOpen = true;
};

// Variables of the "before" command: "$LEFT" and "$RIGHT", the paths without credentials.
TCommandVariables BeforeCommandVariables(const QString& RealLeftPath, const QString& RealRightPath);
// Variables of the "after" command: "$LEFT", "$RIGHT", "$LOGFILE", "$RESULT" ("BAD" after an
// error, else "GOOD") and "$MSG" (the report, shown in double quotes).
TCommandVariables AfterCommandVariables(const TRunOutcome& Outcome);

// The profile's "before" command (trimmed), run with a 120-second time-out. True when there is
// none; otherwise RunExternalCommand's result, which the run treats as the command's success.
bool RunBeforeCommand(const QString& ExecuteBefore, const QString& RealLeftPath, const QString& RealRightPath,
                      const TRunCommandContext& Context);

// The profile's "after" command: up to three alternatives separated by " :: "; the first whose
// condition holds runs and ends the chain, whatever the command's own outcome. Answers the number
// of that alternative (1 to 3), 0 when no condition held or there is no command.
int RunAfterCommand(const QString& ExecuteAfter, const TRunOutcome& Outcome, const TRunCommandContext& Context);

// One alternative of the "after" command. Its condition marks stand at its start, among its first
// three characters: "&" (the time window is open; the mark stays for the command runner), "-" (the
// run failed), "++" (Action ran, no failure, the report is not "Nothing to be done"), "+" (Action
// ran, no failure); tested in that order, each that is present replacing the condition so far,
// and removed except "&". Runs the rest when the condition holds and answers the condition.
bool RunAfterAlternative(const QString& Alternative, const TRunOutcome& Outcome, const TRunCommandContext& Context);
