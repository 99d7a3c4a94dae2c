// The run log's part of the run engine: the result line after each file operation, the actions
// list, closing and reopening around work that needs the file closed, the periodic commit while
// the GUI thread pumps its events, and the SUMMARY block with which the log ends.
#include "run/sync_profile_run.h"

#include "filesystem/file_list_entry.h"
#include "foundation/date_format.h"
#include "foundation/date_texts.h"
#include "foundation/error_texts.h"
#include "foundation/file_name_cleaning.h"
#include "foundation/generic_texts.h"
#include "foundation/long_path.h"
#include "foundation/protocol_log.h"
#include "foundation/string_utils.h"
#include "profile/profile_export.h"
#include "profile/timer_log.h"
#include "run/run_log_lines.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

// Logs of runs that had nothing to do are deleted.
constexpr int32_t kDeleteNothingDoneLogs = 16384;
constexpr int64_t kFlushIntervalMs = 30000;

QString dashes() { return QString(66, u'-'); }

}  // namespace

// Finishes the log line of a file operation. Zero only ends the line; any other code ends it and
// puts an error text on the next one.
void tSyncProfileRun::LogWriteLnOrErrorCode(int64_t Result) {
    if (!OpenRunLog()) return;
    // Negative codes fall into the default branch and are logged as ERROR 32767.
    if (Result < 0) Result = 32767;
    if (Result == 0) {
        RunLogLineEnd();
        return;
    }
    QString text;
    // Strips the member itself, not a copy, so LastErrorMsg stays on one line afterwards too.
    const auto withoutLineBreaks = [this] {
        LastErrorMsg.remove(u'\r');
        LastErrorMsg.remove(u'\n');
        return LastErrorMsg;
    };
    switch (Result) {
    case 98: text = QStringLiteral("** ZIP ERROR: ") + withoutLineBreaks() + QStringLiteral(" **"); break;
    case 99: text = QStringLiteral("** FTP ERROR: ") + withoutLineBreaks() + QStringLiteral(" **"); break;
    case 100: text = QStringLiteral("** ERROR: Read error **"); break;
    case 101: text = QStringLiteral("** ERROR: dest. R/O, missing or full **"); break;
    // 217 is worded as a cancellation only when the abort enquiry confirms it; otherwise the bare
    // number is logged.
    case 217:
        text = DoEnquireAborting(false, true) ? QStringLiteral("* ") + txtOperationCanceled() + QStringLiteral(" *")
                                              : QStringLiteral("* ERROR 217 *");
        break;
    default: {
        // Codes beyond 32 bits have no system text.
        const QString system = Result > INT32_MAX ? QString() : ErrorCodeText(QString(), QString(), false, Result);
        // Code 5 with system text T gives "* ERROR 5, T", and without one "* ERROR 5".
        text = QStringLiteral("* ERROR ") + QString::number(Result) + (system.isEmpty() ? QString() : QStringLiteral(", ") + system);
    }
    }
    // Ends the line of the file operation, so the error stands below it, indented by 20 blanks.
    RunLogLine(QString());
    RunLogLine(QString(20, u' ') + text);
}

void tSyncProfileRun::LogAction(const QString& s) {
    if (!SendActionsLog || !ActionsLog) return;
    // SR must exist here, as it is dereferenced; the guard lives until the line is appended.
    const TResultsChanging changing(*SR);
    ActionsLog->append(s);
}

// RunLogOpen stays on, and that lets ReopenLog append to the same file later.
void tSyncProfileRun::CloseLogFile() {
    if (RunLog.Mode != fmClosed) RunLog.Close();
    IOResult();
    ThreadRunLogFile = nullptr;
}

// Returns whether the log can be written now. LogWasClosed tells the caller that the file was
// found closed; it stays true when the append fails and the result is false.
bool tSyncProfileRun::ReopenLog(bool& LogWasClosed) {
    bool result = RunLogOpen && !RunLog.Name.trimmed().isEmpty() && (RunLog.Mode == fmClosed || RunLog.Mode == fmOutput);
    LogWasClosed = result && RunLog.Mode == fmClosed;
    if (LogWasClosed) {
        RunLog.Append();
        if (IOResult() != 0)
            result = false;
        else
            ThreadRunLogFile = &RunLog;
    }
    return result;
}

// Touches only a log that belongs to this run. The thread's pointer is kept, but OpenRunLog yields
// nothing while the mode is closed.
void tSyncProfileRun::CheckLogFileClosed() {
    if (OurLogFile && RunLogOpen && !RunLog.Name.trimmed().isEmpty() && RunLog.Mode == fmOutput) {
        RunLog.Close();
        IOResult();
    }
}

void tSyncProfileRun::MightProcessMessages() {
    if (!IsGuiThread) return;
    const int64_t tick = int64_t(TickCount64());
    AntiFreezeNowAndThen(tick);
    // A tick 30000 ms after the last flush still waits; 30001 flushes.
    if (RunLogOpen && tick - RunLogFlushedAt > kFlushIntervalMs) FlushThreadLog();
}

// Order matters: all text is written while the file is open, then it is closed, and only then
// deleted or renamed. A log closed by CloseLogFile must be reopened first, or nothing happens
// here.
void tSyncProfileRun::EndLogging(bool ActionStarted) {
    if (!RunLogOpen || RunLog.Mode != fmOutput) return;
    // RunLogLine writes through the thread's pointer, which may have been cleared or never set on
    // this thread.
    ThreadRunLogFile = &RunLog;
    RunLogLine(QString());
    if (RunLogTimingInfo && DBUpdateTicks > 0) {
        RunLogLine(QStringLiteral("UpdateDatabase=") + FloatToStrLocal(double(DBUpdateTicks) / 1000.0, 0, 1) +
                   QStringLiteral("s"));
        RunLogLine(QString());
    }
    if (!ActionStarted) {
        // No full stop at the end, because the text below adds one.
        if (NotStartedMsg.trimmed().isEmpty()) NotStartedMsg = QStringLiteral("No further information is available");
        RunLogWrite(QStringLiteral("The synchronization was prepared but not carried out.\r\n") + NotStartedMsg +
                    QStringLiteral(".\r\n\r\n"));
        RunLogLine(QString());
        if (!LastRunReportSet) LastRunReport = QStringLiteral("Not started: ") + NotStartedMsg;
    }
    if (DoEnquireAborting(false, false)) {
        RunLogLine(IncompleteDiskFull ? QStringLiteral("Operation canceled due to lack of disk space")
                                      : txtOperationCanceled());
        RunLogLine(QString());
    }
    // Taken once, so that the completion time and the durations below agree.
    EndedAt = LocalNow();
    RunLogLine(QStringLiteral("SUMMARY"));
    RunLogLine(dashes());
    if (UseZIPPackages) {
        const QString packages = PackageErrorsText(ErrorsCreatingPackage, ErrorsCopyingPackage);
        if (!packages.isEmpty()) {
            RunLogLine(packages);
            RunLogLine(QString());
        }
        if (PackagesCopied > 0)
            RunLogLine(QStringLiteral("Number of ZIP packages copied to destination: ") + QString::number(PackagesCopied));
    }
    RunLogLine(QStringLiteral("Short Results: ") + LastRunReport);
    RunLogLine(QStringLiteral("Operation completed at ") + TimeToStr(EndedAt) + QStringLiteral(" on ") + DateToStr(EndedAt));
    // Run counts the first attempt as 1. From 2 on, the log shows the duration of this attempt and
    // that of all attempts.
    if (ProfileRetryCounter < 2) {
        RunLogLine(QStringLiteral("Total duration: ") + DurationToStr(EndedAt - StartedAt));
    } else {
        RunLogLine(QStringLiteral("Total duration: ") + DurationToStr(EndedAt - ThisRunStartedAt) +
                   QStringLiteral(" (Run Number ") + QString::number(ProfileRetryCounter) + u')');
        RunLogLine(QStringLiteral("Total duration: ") + DurationToStr(EndedAt - StartedAt) + QStringLiteral(" (All Runs)"));
    }
    const QString results = SR ? SR->AsText() : QString();
    if (results != QStringLiteral("Nothing to be done")) RunLogWrite(QStringLiteral("\r\n") + results + QStringLiteral("\r\n"));
    RunLogLine(dashes());
    RunLogLine(QStringLiteral("Profile Settings"));
    RunLogLine(QString());
    // Asked again because a write error above may have switched the log off; the export is then
    // left out.
    if (TTextFile* log = OpenRunLog()) {
        ExportProfile(zqefINIStyle, false, false, false, false, false, false, *log);
        if (IOResult() != 0) RunLogOpen = false;
    }
    RunLogWrite(QStringLiteral("\r\n") + dashes() + QStringLiteral("\r\n\r\n"));
    NotifyLogFileAboutToClose();
    RunLog.Close();
    IOResult();
    ThreadRunLogFile = nullptr;

    // The report must match exactly. Returning here skips the rename, as there is no file left to
    // rename.
    if ((EnquireLogPathNameFormula() & kDeleteNothingDoneLogs) && LastRunReport == QStringLiteral("Nothing to be done")) {
        LongDeleteFile(LogFileName);
        return;
    }
    // The report goes before the extension the log was named with.
    QString renamed = LogFileName;
    const QString insert = QStringLiteral(" - ") + MakeValidLogFileName(LastRunReport);
    // With extension ".log" and report R, "Run.log" becomes "Run - R.log" (inserted at 7 - 4 = 3);
    // a name without that extension gets the text at its end.
    if (!LogFileExtension.isEmpty() && renamed.endsWith(LogFileExtension, Qt::CaseInsensitive))
        renamed.insert(renamed.size() - LogFileExtension.size(), insert);
    else
        renamed += insert;
    // If the rename fails, both names go on pointing to the file where it still lies.
    if (LongRenameFile(LogFileName, renamed)) {
        LogFileName = renamed;
        RunLog.Name = renamed;
    }
}
