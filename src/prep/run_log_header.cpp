// The run log: whether a run logs at all, the name and folder of its log file, opening it (and
// going on without a log when that cannot be done), and the header that names the profile, the
// run, both sides, the direction and how the run was started.
#include "prep/run_log_names.h"
#include "prep/sync_profile_prep.h"

#include "filesystem/file_list_entry.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/checkpoint_log.h"
#include "foundation/config_locations.h"
#include "foundation/date_format.h"
#include "foundation/date_texts.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "platform/os_error.h"
#include "platform/process_args.h"
#include "profile/app_state.h"
#include "profile/schedule.h"
#include "profile/sync_selection.h"
#include "profile/timer_log.h"
#include "profile/wide_string_list.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

namespace {

QString timerLogStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Writes straight to RunLog instead of going through ThreadRunLogFile, so it also works while that
// pointer is still null during opening.
void logLine(const QString& line) { RunLog.Writeln(QStringView(line)); }

// A selected folder of a "*" left side as the log shows it: the selection keeps a local Linux
// folder rooted with '\'.
QString shownLeftFolder(QString folder) {
    if (folder.startsWith(u'\\') && !folder.startsWith(QLatin1String("\\\\"))) folder.replace(u'\\', u'/');
    return PathForLogReplaced(folder);
}

// A side as the header shows it. An S3 side written "S3://key:secret{cred}bucket@host/..." loses
// its bucket with its credentials; the bucket is named after it then.
QString sideForLog(const QString& path) {
    QString shown = PathForLogReplaced(path);
    if (!path.startsWith(QLatin1String("S3://"), Qt::CaseInsensitive)) return shown;
    QString protocol, server, folder, user, password;
    ParseURL(path, false, protocol, server, folder, user, password);
    // The part of the server before '@' is the bucket: "photos@host" gives "photos". Without '@'
    // the whole server text is taken.
    const qsizetype at = server.indexOf(u'@');
    const QString bucket = at >= 0 ? server.left(at) : server;
    QString shownServer;
    // This second parse reads the text as it will be shown and overwrites user, so the test below
    // asks whether the bucket is still visible there. Only if it is not does " (bucket photos)"
    // get added.
    ParseURL(shown, false, protocol, shownServer, folder, user, password);
    if (!bucket.isEmpty() && !shownServer.startsWith(bucket) && !user.startsWith(bucket))
        shown += QStringLiteral(" (bucket ") + bucket + u')';
    return shown;
}

// A step of opening or writing the log that took 6 seconds or more is worth a line; one that took
// more than 10 says the storage is failing.
void noteSlowStep(const QElapsedTimer& timer, const QString& step) {
    // Rounds to the nearest second: 5499 ms counts as 5 and is not logged, 5500 ms counts as 6 and
    // is. The storage warning therefore starts at 10500 ms.
    const qint64 seconds = (timer.elapsed() + 500) / 1000;
    if (seconds < 6 || !RunLog.IsOpen()) return;
    logLine(QString());
    logLine(step + QStringLiteral(" took ") + QString::number(seconds) + QStringLiteral(" seconds."));
    if (seconds > 10) {
        logLine(QString());
        logLine(QStringLiteral("WARNING: this computer system, and/or the storage for log files, is not functioning "
                               "properly!"));
        logLine(QStringLiteral("If you are using a virtual machine, please consider switching to a physical computer "
                               "system."));
    }
    logLine(QString());
}

}  // namespace

// Replaces characters one for one, so "Data: A/B." becomes "Data! A-B" once its final dot is cut.
// A text of dots alone comes back empty.
QString MakeValidLogName(const QString& Text, bool AllowApostrophe) {
    QString r = Text;
    for (QChar& c : r) {
        if (c == u'\\' || c == u'/')
            c = u'-';
        else if (c == u'?' || c == u':' || c == u'*' || c == u'<' || c == u'>' || c == u'|' ||
                 (c == u'\'' && !AllowApostrophe))
            c = u'!';
    }
    while (r.endsWith(u'.')) r.chop(1);
    return r;
}

// Naming 1 gives every profile the same file in the folder, and naming 2 gives each profile one
// file that all its runs share. Any other value adds the start time, which makes a separate file
// for each start.
QString RunLogFileName(const QString& Folder, int32_t Naming, const QString& ProfileName, TDateTime StartedAt,
                       int32_t PartCounter, int32_t ProfileRetryCounter) {
    QString name;
    if (Naming == 1) {
        name = QStringLiteral("qarn");
    } else if (Naming == 2) {
        name = MakeValidLogName(ProfileName, false);
    } else {
        // Retries and parts can share one StartedAt, so the suffix keeps their files apart: retry
        // counter 3 with part 2 gives " (Run Number 3) PART 2".
        QString suffix;
        if (ProfileRetryCounter == 2)
            suffix = QStringLiteral(" (Second Run)");
        else if (ProfileRetryCounter > 2)
            suffix = QStringLiteral(" (Run Number ") + QString::number(ProfileRetryCounter) + u')';
        if (PartCounter >= 2) suffix += QStringLiteral(" PART ") + QString::number(PartCounter);
        name = MakeValidLogName(ProfileName, false) + QStringLiteral(" - ") +
               MakeValidLogName(DateToISOStr(StartedAt) + u' ' + TimeToISOStr(StartedAt), false) + suffix;
    }
    return NormalizePath(Folder + u'/' + name + LogFileExtension, u' ');
}

// Each round of the loop asks again for the logging choice and the folder, then tries to open the
// file. Only a true answer from NotifyFindWriteableLogFolder starts another round; a false one
// lets the run go on without a log. The thread's log pointer is set only after the file is open.
void tSyncProfilePrep::StartLogging() {
    for (;;) {
        if (TimerLogLevel.load() > 9)
            TimerLog(timerLogStamp() + QStringLiteral(" Profile ") + Name + QStringLiteral(", in StartLogging"), 10);
        // These are read from the options only when a file is opened below, so they stay false
        // when an already open log is reused.
        AbbreviatedLog = false;
        RunLogTimingInfo = false;
        RunLogTimingDetails = false;
        bool logging = EnquireLogging();
        RunLogOpen = logging;
        OurLogFile = logging;
        ThreadRunLogFile = nullptr;
        // The buffer lets go of its file before the log is opened. The result of closing is read
        // and dropped, so that it is not mistaken for an error of the open below.
        if (PreLogBuffer && PreLogBuffer->AssignedTo) {
            TTextFile* pre = PreLogBuffer->AssignedTo;
            if (pre->IsOpen()) pre->Close();
            IOResult();
            PreLogBuffer->AssignedTo = nullptr;
        }

        int32_t naming = 0;
        bool tryAgain = false;
        // A log already open for output is kept and written on. In that case naming stays 0, which
        // matters for the choice between part line and header.
        if (logging && !(RunLog.IsOpen() && RunLog.Mode == fmOutput)) {
            const QString folder = ReplaceEnvironmentVariables(EnquireLogPath(), StartedAt, false);
            const int32_t options = EnquireLogPathNameFormula();
            // The value packs flags above a naming number in the low four bits. 50 is 32 + 16 + 2:
            // timing info, abbreviated log, naming 2. The details flag 8192 has no effect unless
            // 32 is set too.
            AbbreviatedLog = (options & 16) != 0;
            RunLogTimingInfo = (options & 32) != 0;
            RunLogTimingDetails = (options & 32) && (options & 8192);
            naming = options % 16;
            // Set only once, so later rounds of the loop build the file name from the same start
            // time.
            if (StartedAt == 0) StartedAt = LocalNow();
            const QString path = RunLogFileName(folder, naming, Name, StartedAt, PartCounter, ProfileRetryCounter);
            Checkpoint(QStringLiteral("Opening log file:") + path);
            const QString openName = ExpandEnvVars(path);
            if (TimerLogLevel.load() > 9)
                TimerLog(QStringLiteral(" Profile ") + Name + QStringLiteral(", lfn=") + openName, 10);

            int32_t created = 0;
            const QFileInfo info(openName);
            if (!SyncMakeSurePathExists(info.path(), created, false, false)) {
                tryAgain = NotifyFindWriteableLogFolder();
                logging = false;
            } else {
                LogFileName = openName;
                LogFileFolder = info.path();
                LogFileFilename = info.fileName();
                QElapsedTimer timer;
                timer.start();
                RunLog.Assign(openName);
                RunLog.CodePage = TTextFile::CP_UTF8;
                // Appending comes first so that a file shared by several runs keeps its earlier
                // logs. Rewrite is the fallback when that fails.
                RunLog.Append();
                if (IOResult() != 0) {
                    RunLog.Assign(openName);
                    RunLog.CodePage = TTextFile::CP_UTF8;
                    RunLog.Rewrite();
                    if (IOResult() == 0) {
                        // The UTF-8 byte order mark goes only into a newly written file; an
                        // appended log must not get one in its middle.
                        RunLog.Write(QByteArrayView("\xEF\xBB\xBF", 3));
                        RunLog.Flush();
                    }
                }
                // The check after Rewrite has already used up its error code, so a failed Rewrite
                // shows here only through IsOpen().
                if (IOResult() != 0 || !RunLog.IsOpen()) {
                    tryAgain = NotifyFindWriteableLogFolder();
                    logging = false;
                } else {
                    noteSlowStep(timer, QStringLiteral("Creating the log file"));
                }
            }
        }
        if (tryAgain) continue;

        if (logging) {
            ThreadRunLogFile = &RunLog;
            QElapsedTimer timer;
            timer.start();
            // A later part normally gets just this separator, as the header is already in the log.
            // Naming 3 takes the other branch and gets the full header, which writes its own PART
            // lines.
            if (!StartThisPartAfter.isEmpty() && naming != 3) {
                RunLog.Write(QStringView(QStringLiteral("\r\n\r\nPART ") + QString::number(PartCounter) +
                                         QStringLiteral("\r\nStarts After: ") + StartThisPartAfter +
                                         QStringLiteral("\r\n-----------------------\r\n")));
                RunLog.Writeln();
                noteSlowStep(timer, QStringLiteral("Writing to the log file"));
            } else {
                NotifyLogHeader();
                noteSlowStep(timer, QStringLiteral("Writing to the log file"));
                if (TimerLogLevel.load() > 9)
                    TimerLog(QStringLiteral(" Profile ") + Name +
                                 QStringLiteral(", writing log header with started at=") + TimeToStr(StartedAt) +
                                 QStringLiteral(" on ") + DateToStr(StartedAt),
                             10);
                RunLogHeader(naming);
            }
        }

        // logging may have turned false since RunLogOpen was first set, so the final outcome is
        // stored here for the rest of the run.
        RunLogOpen = logging;
        if (!logging) ThreadRunLogFile = nullptr;
        LoggingStarted = logging;
        // Clears what opening and writing left behind, so that later code does not take an old
        // logging error for its own.
        IOResult();
        SetLastOSError(0);
        // Lines collected before the log existed go in after the header, and the buffer is then
        // freed. Without a log it is kept.
        if (logging && PreLogBuffer && PreLogBuffer->StringBuffer && PreLogBuffer->StringBuffer->Count() > 0) {
            PreLogBuffer->FlushTo(RunLog, false);
            RunLog.Writeln();
            PreLogBuffer.reset();
        }
        IOResult();
        SetLastOSError(0);
        if (logging) FlushThreadLog();
        return;
    }
}

// Expects RunLog to be open and writes to it directly. The naming argument is not used.
void tSyncProfilePrep::RunLogHeader(int32_t) {
    const QString startedAt = TimeToStr(StartedAt) + QStringLiteral(" on ") + DateToStr(StartedAt);
    logLine((AbbreviatedLog ? QStringLiteral("Abbreviated log for profile ") : QStringLiteral("Log for profile ")) +
            Name + QStringLiteral(", started at ") + startedAt);
    // The line above gives the start of the whole job; a repeated run adds its own start time
    // here.
    if (ProfileRetryCounter > 1)
        logLine(QStringLiteral("Run Number ") + QString::number(ProfileRetryCounter) + QStringLiteral(" started at ") +
                TimeToStr(ThisRunStartedAt) + QStringLiteral(" on ") + DateToStr(ThisRunStartedAt));
    logLine(QString());
    if (AppState().parRun.load()) {
        QString line = QStringLiteral("Command Line: ");
        // Each argument passes through ParameterForLog first; do not write the raw arguments,
        // since a command line can hold passwords.
        for (const QString& param : ProgramParams()) line += ParameterForLog(param) + u' ';
        RunLog.Write(QStringView(line));
        RunLog.Writeln();
        RunLog.Writeln();
    }
    if (StoredLeftPath != QLatin1String("*")) {
        logLine(QStringLiteral("LEFT: ") + sideForLog(RealLeftPath) + QString::fromLatin1(LeftComment));
    } else {
        // With "*" the left folders come from the selection, which has to be prepared before
        // Selection is read. If there is still none, the header has no LEFT line.
        PrepareFolderAndFileSelection(false);
        const TWideStringList* folders = Selection ? Selection->LeftSel.get() : nullptr;
        if (folders && folders->Count() == 1) {
            logLine(QStringLiteral("LEFT: ") + shownLeftFolder(folders->CommaText()));
        } else if (folders) {
            logLine(QStringLiteral("LEFT FOLDERS:"));
            for (int i = 0; i < folders->Count(); ++i) logLine(shownLeftFolder(folders->Strings(i)));
            logLine(QString());
        }
    }
    logLine(QStringLiteral("RIGHT: ") + sideForLog(RealRightPath) + QString::fromLatin1(RightComment));
    logLine(QString());
    if (!StartThisPartAfter.isEmpty()) {
        RunLog.Write(QStringView(QStringLiteral("PART ") + QString::number(PartCounter) +
                                 QStringLiteral("\r\nStarts After: ") + StartThisPartAfter +
                                 QStringLiteral("\r\n-----------------------\r\n")));
        RunLog.Writeln();
    }
    if (LeftToRight && RightToLeft)
        logLine(QStringLiteral("Copying Direction : Bidirectional (Left To Right And Right To Left)"));
    else if (LeftToRight)
        logLine(QStringLiteral("Copying Direction : Left To Right"));
    else
        logLine(QStringLiteral("Copying Direction : Right To Left"));
    if (GenericExactMirror()) logLine(QStringLiteral("Exact Mirror Mode is being used."));
    // The first match wins and exactly one line is written, so the order goes from special to
    // general: a log-on job that also runs unattended is reported as a log-on job.
    if (RunningStartupProfile)
        logLine(QStringLiteral("The profile is running as a log-on job."));
    else if (RunningShutdownProfile)
        logLine(QStringLiteral("The profile is running as a log-off job."));
    else if (parThreadManualStart)
        logLine(QStringLiteral("The profile has been started manually in a separate thread."));
    else if (AppState().parParallel.load())
        logLine(QStringLiteral("The profile is executed by the scheduler in a separate thread."));
    else if (ReallyRunningScheduled)
        logLine(QStringLiteral("The profile is executed by the internal scheduler."));
    else if (RunningUnattended)
        logLine(QStringLiteral("The profile is executed in unattended mode."));
    else
        logLine(QStringLiteral("The profile is executed in attended mode."));
    logLine(QString());
}
