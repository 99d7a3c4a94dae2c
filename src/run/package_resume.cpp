// Resuming the upload of a ZIP package that failed in the profile's last run. The package is still
// in the local package folder; a temporary profile object that copies exactly those files (moving
// them, so that they leave the folder once uploaded) does the upload with the whole copy machinery.
#include "run/sync_profile_run.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/date_format.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "prep/sync_results.h"
#include "profile/logging_options.h"
#include "run/run_exception_texts.h"
#include "run/run_log_lines.h"

#include <QDateTime>

namespace {

const QString kNoLongerInTemp = QStringLiteral("Please note: zip packages to resume are no longer in the TEMP folder.");
const QString kCompleted = QStringLiteral("Completed previous transfer.");
const QString kPackageResumeNothingToBeDone = QStringLiteral("Nothing to be done");

// Windows file-time ticks (100 ns since 1601-01-01 UTC) at the start of the current UTC day.
TFileTime startOfTodayUTC() {
    constexpr int64_t kTicksPerDay = 864000000000LL;
    constexpr int64_t kEpochOffsetMs = 11644473600000LL;
    const int64_t now = (QDateTime::currentMSecsSinceEpoch() + kEpochOffsetMs) * 10000;
    return now - now % kTicksPerDay;
}

// The thread's run log, open again for this profile after the temporary run ended its own.
void reopenLog(tSyncProfileRun& Run) {
    RunLogOpen = Run.EnquireLogging();
    if (RunLogOpen) {
        bool wasClosed = false;
        RunLogOpen = Run.ReopenLog(wasClosed);
    }
}

// The settings that make the temporary profile copy exactly the package's files from the local
// package folder (Mask: its folder and a name mask) to the destination, moving them.
void makeOneFileCopy(tSyncProfileRun& Temp, const tSyncProfileRun& Run, const QString& Mask, const QString& Dest) {
    Temp.LastRunReport.clear();
    Temp.LastRun = 0;
    Temp.UseZIPPackages = Temp.CompressIndividuallyR = Temp.StoreTimestampInFileNameR = Temp.MultipleVersions = false;
    Temp.EncryptionLevel = 0;
    Temp.LeftToRight = true;
    Temp.RightToLeft = false;
    Temp.StoredLeftPath = ExtractFilePathEx(Mask);
    const QString right = ExtractFileExtEx(Dest).compare(QStringLiteral(".zip"), Qt::CaseInsensitive) == 0
                              ? ExtractFilePathEx(Dest)
                              : Dest;
    Temp.StoredRightPath = MergeCredentialsIntoURL(right, Run.StoredRightPath);
    Temp.StoredFileMasks = ExtractFileNameEx(Mask);
    Temp.StoredExcludeFileMasks.clear();
    for (bool* off : {&Temp.RecycleOverwrittenFiles, &Temp.RecycleDeletedFiles, &Temp.DoMoveDeletedFilesIntoFolder,
                      &Temp.CacheDestination, &Temp.CacheSource, &Temp.PartialFileUpdating, &Temp.UseRemoteMD5Service,
                      &Temp.LeftRemoteListing, &Temp.RightRemoteListing, &Temp.UseReferenceList, &Temp.Subfolders,
                      &Temp.UseSubfolderSelection, &Temp.ExactMirrorDeletes, &Temp.ExactMirrorOverwritesNewerFiles,
                      &Temp.FilterSizes, &Temp.FilterTimestamps, &Temp.UseTargetDate})
        *off = false;
    Temp.SubfolderSelections.clear();
    Temp.MoveFilesMode = mmOverwriteDest;
    Temp.NeverCommunicateEndOfProfile = Temp.SendActionsLog = Temp.NoEmail = Temp.ProfileReadOnly = true;
    // The run decides from this override whether it keeps its list of actions, which tells below
    // which packages arrived; no e-mail goes out (NoEmail).
    Temp.EmailFilesOverride = cbChecked;
}

// The destination names of the packages the temporary run moved, from its "MOVE <left path>" lines
// (a line may end with the size in brackets after two blanks).
QStringList movedPackages(tSyncProfileRun& Temp) {
    QStringList result;
    // The notification record carries no list of actions yet: the run's own list is read.
    if (!Temp.ActionsLog) return result;
    for (const QString& line : *Temp.ActionsLog) {
        if (!line.startsWith(QStringLiteral("MOVE "))) continue;
        QString path = Temp.ReplaceLeftBasePathWithRight(line.mid(5));
        const qsizetype bracket = path.lastIndexOf(u'(');
        if (bracket > 2 && path.mid(bracket - 2, 2) == QStringLiteral("  ")) path.truncate(bracket - 2);
        result << path;
    }
    return result;
}

// Runs the temporary profile; ErrorsCopyingPackage tells how it went, OlderPackage may be cleared
// while the server still unpacks what was uploaded. MutexLost: the profile's job mutex, lent to
// the temporary run, could not be taken back.
void resumePackageUpload(tSyncProfileRun& Run, const QString& Mask, const QString& Dest, bool& OlderPackage,
                         bool& MutexLost) {
    Run.ErrorsCopyingPackage = 1;
    std::unique_ptr<tSyncProfileRun> temp(Run.CreateNewProfile());
    if (!temp) return;
    temp->Name = Run.Name;
    if (!temp->ReadFromRegistry(false, false)) return;
    makeOneFileCopy(*temp, Run, Mask, Dest);
    temp->PreLogBuffer = std::move(Run.PreLogBuffer);
    const uint32_t savedLogging = LoggingOptions.load();
    LoggingOptions = savedLogging | logFileListDetails;

    TimerLogLine(1, Run.Name + QStringLiteral(": calling \"Run\" trying to resume zip package copy"));
    // The temporary run is this profile's run: it runs under the job mutex this run holds, which it
    // releases when it ends; the mutex is taken back at once.
    const bool hadMutex = Run.JobMutex && Run.JobMutex->Held();
    if (hadMutex) temp->JobMutex = std::move(Run.JobMutex);
    bool ran = false;
    try {
        ran = temp->Run(true, temp->ReallyRunningScheduled, false, true, temp->RunID);
    } catch (const std::exception& E) {
        const QString message = ExceptionMessage(E);
        temp->Failed = true;
        temp->LastRunReport = QStringLiteral("ERROR: ") + message;
        RunLogLine(QStringLiteral("Exception (Run): ") + message);
        TimerLogLine(1, Run.Name + QStringLiteral(": exception in \"Run\" trying to resume zip package copy: ") +
                            message);
    }
    TimerLogLine(1, Run.Name + QStringLiteral(": returned from \"Run\" trying to resume zip package copy"));
    temp->FreeMutex();
    if (hadMutex && !Run.ReserveMutex()) {
        MutexLost = true;
        RunLogLine(QStringLiteral("Another run of this profile has started meanwhile."));
    }
    LoggingOptions = savedLogging;
    TimerLogLine(1, Run.Name + QStringLiteral(": \"Run\" reports ") + temp->LastRunReport);

    const bool nothingFound = temp->LastRunReport == kPackageResumeNothingToBeDone;
    if (nothingFound) {
        // The listing did not find the package.
        temp->Failed = true;
        RunLogLine(kNoLongerInTemp);
    } else if (!ran || GetLongFileSizeOfMask(Mask) > 0) {
        // A run that did not run, or a part still in the local package folder (moved files leave
        // it once they arrived): the package has not arrived as a whole.
        temp->Failed = true;
    }
    if (!temp->ErrorHasOccurred()) temp->dmPackageTransfer.DestPackagesList << movedPackages(*temp);

    Run.ErrorsCopyingPackage = temp->ErrorHasOccurred() ? 1 : 0;
    if (OlderPackage && Run.ErrorsCopyingPackage == 0 && temp->UseRemoteUnzipService)
        temp->WaitUntilUnzipped(OlderPackage);
    temp->DoSomeFinishingThings(false);
    reopenLog(Run);
    if (temp->OurLogFile) Run.OurLogFile = true;

    if (temp->ErrorHasOccurred() || Run.ErrorsCopyingPackage != 0) {
        // The old report stays, so that the next run tries again.
        Run.NotifyPreparatoryStep(-1, Run.TotalSteps, 0, DateTimeToStr(Run.LastRun) + QChar(1) + Run.LastRunReport,
                                  false, true, false);
        Run.LastRunReportSet = true;
        RunLogLine(QStringLiteral("\r\nReinstating old result because resuming the ZIP Package upload has failed: ") +
                   Run.LastRunReport);
        TimerLogLine(1, Run.Name + QStringLiteral(": reinstating old result because resuming the ZIP Package upload "
                                                  "has failed: ") +
                            Run.LastRunReport);
        Run.StoreReport();
    } else {
        if (!nothingFound) {
            RunLogLine(QStringLiteral("\r\nResuming the ZIP Package upload has been successful."));
        } else {
            RunLogLine(QStringLiteral("\r\nResuming the ZIP Package upload has failed because no ZIP files were found "
                                      "to copy."));
            Run.ErrorsCopyingPackage = 1;
        }
        Run.CompletedPreviousPackageTransfer = !nothingFound;
        if (Run.CompletedPreviousPackageTransfer && Run.SR) Run.SR->ErrorsCopyingPackage = false;
    }
    temp.reset();
    reopenLog(Run);
}

}  // namespace

void tSyncProfileRun::TryResumingLastPackageUpload(bool& ContinueNormally) {
    ContinueNormally = true;
    // The report: "Error copying, will retry next time: " + the local package mask + "->" + the
    // destination.
    const qsizetype colon = LastRunReport.indexOf(QStringLiteral(": "));
    const qsizetype arrow = LastRunReport.indexOf(QStringLiteral("->"));
    if (colon < 0 || arrow < 0 || arrow < colon) return;
    const QString mask = LastRunReport.mid(colon + 2, arrow - colon - 2).trimmed();
    const QString dest = LastRunReport.mid(arrow + 2).trimmed();

    TFileTime written = 0;
    if (mask.isEmpty() || GetLongFileSizeOfMask(mask, &written) <= 0) {
        RunLogLine(kNoLongerInTemp);
        return;
    }
    ContinueNormally = false;
    // A package made today stands for today's run; one left from an earlier day is uploaded and the
    // profile then runs as well.
    bool olderPackage = written < startOfTodayUTC();
    ErrorsCopyingPackage = 0;
    bool mutexLost = false;
    resumePackageUpload(*this, mask, dest, olderPackage, mutexLost);
    // Another run of the profile holds the job mutex now: this one must not run the profile too.
    if (mutexLost) olderPackage = false;
    if (ErrorsCopyingPackage == 0) {
        if (!RunningUnattended && !olderPackage) ESCWarning(kCompleted, true);
        RunLogLine(kCompleted);
        LastRunReport = kCompleted;
        LastRunReportSet = true;
        Failed = false;
        StoreReport();
        ContinueNormally = olderPackage;
        WellRun = wrYes;
    }
}
