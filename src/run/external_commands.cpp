#include "platform/file_names.h"
#include "run/external_commands.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/date_time.h"
#include "foundation/exceptions.h"
#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/shell_execute.h"
#include "foundation/text_file.h"
#include "foundation/zq_thread.h"
#include "platform/os_error.h"
#include "profile/app_state.h"
#include "remote/http_helpers.h"

#include <QDateTime>
#include <QFileInfo>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

thread_local uint32_t ExternalCommandExitCode = 0;
std::atomic<TRunProfileHook> RunProfileHook{nullptr};
std::atomic<TMainWindowCPHook> MainWindowCPHook{nullptr};

namespace {

using Clock = std::chrono::steady_clock;

// The most output one read takes, as the child's output buffer holds it.
constexpr int kOutputChunk = 4095;
// The time-out of a profile's "before" and "after" commands, in seconds.
constexpr int kRunCommandTimeout = 120;

int64_t millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The GUI thread's message pump while it waits: the workers' pending requests, then the host's
// window messages. Nothing on other threads.
void pumpMessages() {
    if (!IsGuiThread) return;
    const int keptError = GetLastOSError();
    CheckSynchronizeQueue(0);
    QuestionHost().ProcessMessages();
    SetLastOSError(keptError);
}

void mainWindowCP(const QString& text) {
    if (TMainWindowCPHook hook = MainWindowCPHook.load()) hook(text);
}

void writeLogLine(TTextFile* log, const QString& text) {
    if (log != nullptr && log->IsOpen()) log->Writeln(QByteArrayView(fsname::DisplayUtf8(text)));
}

// An outcome text: into the log after a line break, and as a line of the action list.
void writeOutcome(TTextFile* log, QStringList* actions, const QString& text) {
    if (log != nullptr && log->IsOpen()) {
        log->Writeln();
        writeLogLine(log, text);
    }
    if (actions != nullptr) actions->append(text);
}

// Today as 1 (Monday) to 7 (Sunday), counted from the whole days of the local date-time value.
int todaysWeekday() {
    const double days = std::floor(LocalNow());
    return int(std::fmod(days + 5, 7.0)) + 1;
}

// The modifiers at the front of a command line.
struct Modifiers {
    bool noTimeout = false;
    bool noWait = false;
    int delaySeconds = 0;
};

enum class ModifierScan { Run, Stop };

// Removes the modifiers from the front of text, pass after pass until a pass removes nothing. Stop
// when the text became empty or the weekday filter excludes today.
ModifierScan takeModifiers(TCommandText& text, Modifiers& m) {
    for (bool removed = true; removed;) {
        removed = false;
        auto take = [&](int count) {
            text.Remove(0, count);
            removed = true;
            return !text.IsEmpty();
        };
        if (text.At(0) == u'!') {
            m.noTimeout = true;
            if (!take(1)) return ModifierScan::Stop;
        }
        if (text.At(0) == u'#') {
            m.noWait = true;
            if (!take(1)) return ModifierScan::Stop;
        }
        if (text.At(0) == u'&' && !take(1)) return ModifierScan::Stop;
        if (text.At(0) == u'[') {
            int close = 1;
            while (close < text.Length() && text.At(close) != u']') ++close;
            if (close < text.Length()) {
                const int today = todaysWeekday();
                bool runsToday = false;
                for (int i = 1; i < close; ++i) {
                    const QChar c = text.At(i);
                    const int day = c >= u'0' && c <= u'9' ? c.unicode() - u'0' : 0;
                    runsToday = runsToday || day == today;
                }
                if (!take(close + 1) || !runsToday) return ModifierScan::Stop;
            }
        }
        // A group whose three characters are no positive number is left as it is; the scan then
        // ends because nothing more comes off the front.
        if (text.At(0) == u'*' && text.Length() >= 5 && text.At(4) == u'*') {
            // A variable among the three reads as a null character, which is no digit.
            const QString digits = QString(text.At(1)) + text.At(2) + text.At(3);
            bool ok = false;
            const int seconds = digits.toInt(&ok);
            if (ok && seconds > 0) {
                m.delaySeconds = seconds;
                if (!take(5)) return ModifierScan::Stop;
            }
        }
    }
    return ModifierScan::Run;
}

// The progress window of a call, when it may be used: on the GUI thread, asked for, progress
// windows not hidden for this process, and the window there.
TFProgress* progressWindow(bool showProgress) {
    if (!showProgress || !IsGuiThread || AppState().RunIsInvisible || AppState().ThreadRunMode) return nullptr;
    return FProgress();
}

// Reads what a captured child has written: into OnOutput as UTF-8 text (a character cut by the
// read waits for its remaining bytes), answering on the child's input; else unchanged into the
// thread's run log.
class OutputPump {
public:
    OutputPump(TChildPipes* pipes, const TOutputCallback& onOutput) : pipes_(pipes), onOutput_(onOutput) {}

    void Pump(bool last) {
        if (pipes_ == nullptr || pipes_->OutputRead < 0) return;
        // Everything waiting is taken, chunk by chunk, so a talkative child never stalls on a
        // full pipe between two checks.
        for (QByteArray chunk = pipes_->ReadAvailable(kOutputChunk); !chunk.isEmpty();
             chunk = pipes_->ReadAvailable(kOutputChunk))
            deliver(chunk);
        if (last && !pending_.isEmpty()) answer(QString::fromUtf8(std::exchange(pending_, QByteArray())));
    }

private:
    void deliver(const QByteArray& chunk) {
        if (!onOutput_) {
            if (ThreadRunLogFile != nullptr && RunLogOpen) {
                ThreadRunLogFile->Write(QByteArrayView(chunk));
                ThreadRunLogFile->Flush();
            }
            return;
        }
        pending_ += chunk;
        const qsizetype complete = completeUtf8Length(pending_);
        if (complete == 0) return;
        const QString text = QString::fromUtf8(pending_.left(complete));
        pending_.remove(0, complete);
        answer(text);
    }

    void answer(const QString& text) {
        const QString reply = onOutput_(text);
        if (reply.isEmpty() || pipes_->WriteInput(reply.toUtf8())) return;
        const int code = GetLastOSError();
        if (ThreadRunLogFile != nullptr && RunLogOpen)
            writeLogLine(ThreadRunLogFile, QStringLiteral("Error sending string to child process: ") +
                                               QString::number(code) + QStringLiteral(" / ") + WindowsErrorText(code));
    }

    // The length of bytes without an unfinished UTF-8 sequence at its end.
    static qsizetype completeUtf8Length(const QByteArray& bytes) {
        const qsizetype n = bytes.size();
        for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
            const auto c = uchar(bytes[n - back]);
            if ((c & 0xC0) != 0x80) {
                const int needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                return needed > back ? n - back : n;
            }
        }
        return n;
    }

    TChildPipes* pipes_;
    const TOutputCallback& onOutput_;
    QByteArray pending_;
};

// The delay group: waits the seconds after a started command; Cancel in the progress window ends
// it early.
void delayAfterStart(int seconds, bool showProgress) {
    if (seconds <= 0) return;
    TFProgress* progress = progressWindow(showProgress);
    if (progress != nullptr) progress->Start(QStringLiteral("Delay as specified"), int64_t(seconds) * 10);
    const Clock::time_point start = Clock::now();
    for (int i = 1;; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (progress != nullptr) progress->Report(i);
        pumpMessages();
        if (progress != nullptr && progress->Canceling()) break;
        if (millisecondsSince(start) > int64_t(seconds) * 1000) break;
        if (i % 10 == 0) mainWindowCP(txtWaitingForExternal());
    }
    if (progress != nullptr) progress->Stop();
}

void reportFailedStart(const QString& shown, TTextFile* log, QStringList* actions) {
    const int code = GetLastOSError();
    ExternalCommandExitCode = uint32_t(code);
    const QString message = WindowsErrorText(code);
    if (log != nullptr && log->IsOpen()) {
        log->Write(QByteArrayView((txtErrorExecuting() + u' ' + shown + QStringLiteral("\r\n") + message + QStringLiteral("\r\n")).toUtf8()));
        log->Writeln();
    }
    if (actions != nullptr) actions->append(txtErrorExecuting() + u' ' + shown + QStringLiteral(", ") + message);
}

// Starts the command: as a created process (start mode 2), with the shell start when that fails,
// or through the shell start at once. NoProcessHandle with the last OS error when neither started.
intptr_t startCommand(const TCommandText& text, const QString& shown, bool splitProgram, int startMode,
                      bool captureOutput, bool showWindow, TTextFile* log, TChildPipes& pipes,
                      const TChildStart& start) {
    if (startMode == smCreateProcess) {
        const TCommandWords words = text.Split(splitProgram, false);
        if (captureOutput && !pipes.Create()) throw Exception(QStringLiteral("Cannot create StdIn/Out pipes"));
        const TChildChannels channels =
            captureOutput ? TChildChannels::Captured : showWindow ? TChildChannels::Shared : TChildChannels::None;
        const intptr_t process = StartProcessArgv(QStringList{words.Program} + words.Arguments, words.WorkingFolder,
                                                  channels, false, &pipes, start);
        pipes.CloseChildEnds();
        if (process != NoProcessHandle) {
            writeLogLine(log, QStringLiteral("Executing directly: ") + shown);
            return process;
        }
        const int code = GetLastOSError();
        writeLogLine(log, QStringLiteral("Starting the program directly failed with error code ") + QString::number(code) +
                              QStringLiteral(": ") + WindowsErrorText(code));
        writeLogLine(log, QStringLiteral("Executing via shell: ") + shown);
        // The shell start has no pipes: nothing would ever be read from them.
        pipes.Close();
    }
    const TCommandWords words = text.Split(splitProgram, true);
    return StartProcessArgv(QStringList{words.Program} + words.Arguments, words.WorkingFolder, TChildChannels::Shared,
                            true, nullptr, start);
}

// Closes the process handle and ends the progress phase on every way out of the waiting, also
// when a callback raises.
class WaitScope {
public:
    explicit WaitScope(intptr_t process) : process_(process) {}
    ~WaitScope() {
        CloseProcessHandle(process_);
        if (progress_ != nullptr) progress_->Stop();
    }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

    // Starts a phase of the progress window (when there is one) that ends with the scope.
    void StartProgress(TFProgress* progress, const QString& caption, int64_t total) {
        if (progress == nullptr) return;
        progress->Start(caption, total);
        progress_ = progress;
    }

private:
    intptr_t process_;
    TFProgress* progress_ = nullptr;
};

// The outcome of a waited-for command by its last exit code; true for 0.
bool reportExitCode(const QString& shown, int timeoutSeconds, bool unattended, TTextFile* log, QStringList* actions) {
    const uint32_t code = ExternalCommandExitCode;
    if (code == 0) {
        writeOutcome(log, actions, txtExecutedSuccessfully() + QStringLiteral(": ") + shown);
        return true;
    }
    if (code == STILL_ACTIVE) {
        writeOutcome(log, nullptr,
                     txtExecuted() + u' ' + shown + QStringLiteral("\r\n") + txtStillRunning() +
                         QStringLiteral(" (Timeout: ") + QString::number(timeoutSeconds) + QStringLiteral(" sec)."));
        if (actions != nullptr) actions->append(txtExecuted() + u' ' + shown + QStringLiteral(", ") + txtStillRunning());
        if (!unattended)
            ESCWarning(QStringLiteral("The external command is taking longer than expected: \r\n\r\n") + shown, false);
        return false;
    }
    const QString codeText = QString::number(code);
    writeOutcome(log, actions, txtExecuted() + u' ' + shown + QStringLiteral(", Exit Code=") + codeText);
    if (!unattended) ESCWarning(QStringLiteral("Exit code of external command: ") + codeText, false);
    return false;
}

}  // namespace

bool RunExternalCommand(const QString& Command, bool Unattended, int TimeoutSeconds, bool ShowProgress,
                        bool SplitProgram, TTextFile* LogFile, bool CanCancel, QStringList* ActionsLog,
                        const TWaitingCallback& OnWaiting, int StartMode, bool FastPolling, bool CaptureOutput,
                        const TOutputCallback& OnOutput, bool ShowWindow, bool StopWhenOverdue,
                        const TCommandVariables& Variables) {
    return RunExternalCommand(TCommandText(Command, Variables), Unattended, TimeoutSeconds, ShowProgress, SplitProgram,
                              LogFile, CanCancel, ActionsLog, OnWaiting, StartMode, FastPolling, CaptureOutput,
                              OnOutput, ShowWindow, StopWhenOverdue, TChildStart{});
}

bool RunExternalCommand(const TCommandText& Command, bool Unattended, int TimeoutSeconds, bool ShowProgress,
                        bool SplitProgram, TTextFile* LogFile, bool CanCancel, QStringList* ActionsLog,
                        const TWaitingCallback& OnWaiting, int StartMode, bool FastPolling, bool CaptureOutput,
                        const TOutputCallback& OnOutput, bool ShowWindow, bool StopWhenOverdue,
                        const TChildStart& Start) {
    TCommandText text = Command;
    if (text.IsEmpty()) return false;
    Modifiers modifiers;
    if (takeModifiers(text, modifiers) == ModifierScan::Stop) return false;
    text = text.Trimmed();
    if (text.IsEmpty()) return false;

    // The client object gives up on a server that neither connects nor sends for 90 seconds.
    if (text.StartsWith(u"HTTP GET "))
        return HttpGetToStringList(text.Mid(9).Joined().trimmed(), nullptr, false, QString(), QString(), QString(),
                                   QString(), QString(), QString(), false);
    if (TRunProfileHook hook = RunProfileHook.load(); hook != nullptr && text.StartsWith(u"RUN PROFILE "))
        return hook(text.Mid(12).Joined());

    const QString shown = text.Shown();
    TChildPipes pipes;
    const intptr_t process =
        startCommand(text, shown, SplitProgram, StartMode, CaptureOutput, ShowWindow, LogFile, pipes, Start);
    if (process == NoProcessHandle) {
        reportFailedStart(shown, LogFile, ActionsLog);
        return false;
    }
    if (modifiers.noWait) {
        CloseProcessHandle(process);
        delayAfterStart(modifiers.delaySeconds, ShowProgress);
        return true;
    }
    bool result = true;
    {
        WaitScope scope(process);
        TFProgress* progress = progressWindow(ShowProgress);
        scope.StartProgress(progress, txtWaitingForExternal(), int64_t(TimeoutSeconds) * 10);
        OutputPump output(CaptureOutput ? &pipes : nullptr, OnOutput);
        ExternalCommandExitCode = STILL_ACTIVE;
        const Clock::time_point start = Clock::now();
        bool canceled = false;
        int64_t position = 0;
        for (int tick = 1;; ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(FastPolling ? 25 : 100));
            pumpMessages();
            if (!FastPolling && tick % 10 != 0) continue;
            output.Pump(false);
            uint32_t code = STILL_ACTIVE;
            if (!GetExitCodeProcess(process, code)) break;
            ExternalCommandExitCode = code;
            if (code != STILL_ACTIVE) break;
            if (progress != nullptr) progress->Report(++position);
            mainWindowCP(txtWaitingForExternal());
            if (OnWaiting && !OnWaiting(tick / 10)) break;
            if (progress != nullptr && CanCancel && progress->Canceling()) {
                canceled = true;
                break;
            }
            if (!modifiers.noTimeout && millisecondsSince(start) > int64_t(TimeoutSeconds) * 1000) break;
        }
        output.Pump(true);
        if (StopWhenOverdue && ExternalCommandExitCode == STILL_ACTIVE) {
            writeLogLine(LogFile, QStringLiteral("Stopping external command."));
            StopProcessGroup(process);
        }
        if (canceled) {
            result = false;
            writeOutcome(LogFile, ActionsLog, txtExecuted() + QStringLiteral(": ") + shown);
        } else {
            result = reportExitCode(shown, TimeoutSeconds, Unattended, LogFile, ActionsLog);
        }
    }
    delayAfterStart(modifiers.delaySeconds, ShowProgress);
    return result;
}

bool DirectoryExistsFollowingLinks(const QString& Folder) { return !Folder.isEmpty() && QFileInfo(Folder).isDir(); }

// ---- The commands of a profile run.

TCommandVariables BeforeCommandVariables(const QString& RealLeftPath, const QString& RealRightPath) {
    return {{QStringLiteral("$LEFT"), PathForLog(RealLeftPath, false)},
            {QStringLiteral("$RIGHT"), PathForLog(RealRightPath, false)}};
}

TCommandVariables AfterCommandVariables(const TRunOutcome& Outcome) {
    TCommandVariables vars = BeforeCommandVariables(Outcome.LeftPath, Outcome.RightPath);
    vars.append({QStringLiteral("$LOGFILE"), PathForLog(Outcome.LogFileName, false)});
    vars.append({QStringLiteral("$RESULT"), Outcome.ErrorHasOccurred ? QStringLiteral("BAD") : QStringLiteral("GOOD")});
    vars.append({QStringLiteral("$MSG"), Outcome.LastRunReport, true});
    return vars;
}

namespace {

bool runCommandOfRun(const QString& command, const TCommandVariables& vars, const TRunCommandContext& context) {
    return RunExternalCommand(command, context.RunningUnattended, kRunCommandTimeout, !AppState().ThreadRunMode, true,
                              context.RunLog, true, context.ActionsLog, context.WaitingCallback, smShell, false,
                              false, TOutputCallback(), true, false, vars);
}

// The condition marks of an alternative are the characters its text begins with, among the first
// three, that are marks or command modifiers; anything else ends them, so a "-" or "+" inside a
// word ("a -b", "/a-b/x") is never taken for one.
qsizetype markZone(const QString& text) {
    qsizetype n = 0;
    while (n < 3 && n < text.size() && QStringView(u"&-+!#").contains(text[n])) ++n;
    return n;
}

// Removes Mark from the marks of text; false when it is not among them.
bool takeMark(QString& text, QStringView mark) {
    const qsizetype at = QStringView(text).left(markZone(text)).indexOf(mark);
    if (at < 0) return false;
    text.remove(at, mark.size());
    return true;
}

}  // namespace

bool RunBeforeCommand(const QString& ExecuteBefore, const QString& RealLeftPath, const QString& RealRightPath,
                      const TRunCommandContext& Context) {
    const QString command = ExecuteBefore.trimmed();
    if (command.isEmpty()) return true;
    return runCommandOfRun(command, BeforeCommandVariables(RealLeftPath, RealRightPath), Context);
}

bool RunAfterAlternative(const QString& Alternative, const TRunOutcome& Outcome, const TRunCommandContext& Context) {
    QString text = Alternative.trimmed();
    bool condition = true;
    if (QStringView(text).left(markZone(text)).contains(u'&')) condition = Outcome.TimeWindowOpen;
    if (takeMark(text, u"-")) condition = Outcome.ErrorHasOccurred;
    if (takeMark(text, u"++"))
        condition = Outcome.ActionWasInvoked && !Outcome.ErrorHasOccurred &&
                    Outcome.LastRunReport != QStringLiteral("Nothing to be done");
    if (takeMark(text, u"+")) condition = Outcome.ActionWasInvoked && !Outcome.ErrorHasOccurred;
    if (condition) runCommandOfRun(text, AfterCommandVariables(Outcome), Context);
    return condition;
}

int RunAfterCommand(const QString& ExecuteAfter, const TRunOutcome& Outcome, const TRunCommandContext& Context) {
    const QString command = ExecuteAfter.trimmed();
    if (command.isEmpty()) return 0;
    static const QString separator = QStringLiteral(" :: ");
    QStringList alternatives;
    qsizetype from = 0;
    while (alternatives.size() < 2) {
        const qsizetype at = command.indexOf(separator, from);
        if (at < 0) break;
        alternatives.append(command.mid(from, at - from));
        from = at + separator.size();
    }
    alternatives.append(command.mid(from));
    for (int i = 0; i < alternatives.size(); ++i)
        if (RunAfterAlternative(alternatives[i], Outcome, Context)) return i + 1;
    return 0;
}
