// The start of a run as the run engine needs it: the run log opened under its name, and the real
// base paths. Both stand in until the preparation's own are built.
#include "prep/sync_profile_prep.h"

#include "foundation/date_time.h"
#include "foundation/file_name_cleaning.h"
#include "foundation/folders.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/remote_path.h"
#include "profile/app_state.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

// Bits of the log options.
constexpr int32_t kAbbreviated = 16;
constexpr int32_t kTimingInfo = 32;
constexpr int32_t kTimingDetails = 8192;

TDateTime nowLocal() { return QDateTimeToDateTime(QDateTime::currentDateTime()); }

// A separator is cut only while at least four characters are left, so roots survive: "/data/"
// becomes "/data", while "/" and "C:\" stay whole. A bare "C:" gets its backslash back, because
// without it the text means the drive's current folder and not its root.
QString withoutTrailingSeparators(QString Path) {
    while (Path.size() >= 4 && (Path.endsWith(u'/') || Path.endsWith(u'\\'))) Path.chop(1);
    if (Path.size() == 2 && Path.at(1) == u':') Path += u'\\';
    return Path;
}

}  // namespace

// Each pass of the loop is one attempt to open a log. It ends when no log is wanted, when a file
// is open, or when opening failed and NotifyFindWriteableLogFolder answers false.
void tSyncProfilePrep::StartLogging() {
    for (;;) {
        AbbreviatedLog = false;
        RunLogTimingInfo = false;
        RunLogTimingDetails = false;
        const bool logging = EnquireLogging();
        RunLogOpen = logging;
        // OurLogFile marks the log as this run's own, which FreeStuff and the destructor check
        // before they close it or lower RunLogOpen.
        OurLogFile = logging;
        ThreadRunLogFile = nullptr;
        // The lines written so far stay in the buffer; the log lets go of it.
        if (PreLogBuffer && PreLogBuffer->AssignedTo == &RunLog) RunLog.Close();
        // As in Pascal, IOResult hands over the pending error and clears it; an old error left
        // here would be taken for a failure of Append below.
        IOResult();
        if (!logging) break;
        // A later part of the same run finds its file still open.
        if (RunLog.Mode == fmOutput && RunLog.Handle >= 0) {
            ThreadRunLogFile = &RunLog;
            break;
        }
        // The folder's variables and the per-run file name both use the start time, so it must be
        // set before either is built.
        if (StartedAt == 0) StartedAt = nowLocal();
        const QString folder = ReplaceEnvironmentVariables(EnquireLogPath(), StartedAt, false);
        const int32_t options = EnquireLogPathNameFormula();
        AbbreviatedLog = (options & kAbbreviated) != 0;
        RunLogTimingInfo = (options & kTimingInfo) != 0;
        // Details count only together with timing info: 8192 alone gives false, 8224 (8192 + 32)
        // gives true.
        RunLogTimingDetails = (options & kTimingInfo) && (options & kTimingDetails);
        QString name;
        // The low four bits choose the name, the higher ones are switches: 50 is 32 + 16 + 2, so
        // timing info, abbreviated, one log per profile.
        switch (options % 16) {
        case 1: name = QStringLiteral("qarn.log"); break;
        case 2: name = MakeValidLogFileName(Name) + QStringLiteral(".log"); break;
        default: {
            QString suffix;
            if (ProfileRetryCounter == 2) suffix = QStringLiteral(" (Second Run)");
            if (ProfileRetryCounter > 2) suffix = QStringLiteral(" (Run Number %1)").arg(ProfileRetryCounter);
            // The part text is added to the re-run text: third run, second part gives " (Run
            // Number 3) PART 2".
            if (PartCounter >= 2) suffix += QStringLiteral(" PART %1").arg(PartCounter);
            name = MakeValidLogFileName(Name) + QStringLiteral(" - ") +
                   MakeValidLogFileName(DateTimeToQDateTime(StartedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) +
                   suffix + QStringLiteral(".log");
        }
        }
        const QString path = NormalizePath(folder + u'/' + name, u'/');
        bool opened = MakeSurePathExists(QFileInfo(path).path());
        if (opened) {
            LogFileName = path;
            LogFileFolder = QFileInfo(path).path();
            LogFileFilename = QFileInfo(path).fileName();
            RunLog.Assign(path);
            RunLog.CodePage = TTextFile::CP_UTF8;
            RunLog.Append();
            // Append fails when there is no file yet. Only then is one created and given the UTF-8
            // byte order mark, so a log that several runs share keeps a single mark at its start.
            if (IOResult() != 0) {
                RunLog.Rewrite();
                RunLog.Write(QByteArrayView("\xEF\xBB\xBF"));
                RunLog.Flush();
            }
            opened = IOResult() == 0 && RunLog.Mode == fmOutput;
        }
        if (!opened) {
            RunLogOpen = false;
            // A true answer starts over, with path and options asked afresh.
            if (NotifyFindWriteableLogFolder()) continue;
            break;
        }
        ThreadRunLogFile = &RunLog;
        NotifyLogHeader();
        break;
    }
    LoggingStarted = RunLogOpen;
    // The early lines are written after NotifyLogHeader has run, and the buffer is then dropped.
    // When no log could be opened it is kept.
    if (RunLogOpen && PreLogBuffer && PreLogBuffer->StringBuffer && PreLogBuffer->StringBuffer->Count() > 0) {
        PreLogBuffer->FlushTo(RunLog, false);
        RunLog.Writeln();
        PreLogBuffer.reset();
    }
    IOResult();
}

// The stored paths are trimmed in place first, since the real paths are derived from them unless
// an override is set.
void tSyncProfilePrep::DetermineRealPaths(bool) {
    StoredLeftPath = withoutTrailingSeparators(StoredLeftPath);
    StoredRightPath = withoutTrailingSeparators(StoredRightPath);
    const QString leftOverride = AppState().LeftPathOverride();
    const QString rightOverride = AppState().RightPathOverride();
    RealLeftPath = ReplaceEnvironmentVariables(leftOverride.isEmpty() ? StoredLeftPath : leftOverride, StartedAt, false);
    RealRightPath =
        ReplaceEnvironmentVariables(rightOverride.isEmpty() ? StoredRightPath : rightOverride, StartedAt, false);
    // Tested on the expanded path, as a variable may itself hold a remote address.
    LeftisFTP = IsRemotePath(RealLeftPath);
    RightIsFTP = IsRemotePath(RealRightPath);
    LeftIsRemote = LeftisFTP;
    RightIsRemote = RightIsFTP;
}
