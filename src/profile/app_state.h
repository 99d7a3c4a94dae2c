// Program-wide switches that the profile layer reads but the application shell owns: how the
// program was started, the program-wide exclusion masks, the logging detail and the product name.
// They start neutral (an interactive, attended, visible program without extra masks); the shell
// sets them from its command line and settings before it runs profiles.
//
// Any thread may read them while the shell writes: the switches are atomic, the texts are copied
// under a lock. Nothing here fails.
#pragma once

#include <QString>
#include <QStringList>
#include <climits>
#include <cstdint>
#include <atomic>
#include <mutex>

class TAppState {
public:
    // Started to run profiles and exit: the schedule computation does nothing then.
    std::atomic<bool> parRunAndExit{false};
    // Profiles run in parallel mode from the command line; such runs count as scheduled runs for
    // the time-window interruption.
    std::atomic<bool> parParallel{false};
    // Running unattended: no message about an unflushed settings file.
    std::atomic<bool> parRunUnattended{false};
    // Literal include and exclude items go into the run log.
    std::atomic<bool> DetailedLogging{false};
    // The current run hides its progress (set by the run when it starts).
    std::atomic<bool> RunIsInvisible{false};
    // Started in thread-run mode ("/T"); hides progress as well.
    std::atomic<bool> ThreadRunMode{false};

    // ---- Switches of the command line and of section "Main" that the preparation reads.
    // Error messages of unattended runs are suppressed (they count as totally silent then only
    // without parRunAndExit).
    std::atomic<bool> parNoErrorMessage{false};
    // Started to run profiles from the command line.
    std::atomic<bool> parRun{false};
    // The program accepted a log-off or shutdown: every run stops.
    std::atomic<bool> ShuttingDown{false};
    // The profiles that run at log-off or shutdown are running now (their progress windows stay).
    std::atomic<bool> InRunShutdownProfiles{false};
    std::atomic<bool> RunningInvisibly{false};
    // A window of the program is shown (not minimised); never without windows.
    std::atomic<bool> ProgramVisible{false};
    std::atomic<bool> NoInteraction{false};
    // "/CHECKPASSWORD": only the password of the sides is checked.
    std::atomic<bool> CheckPasswordMode{false};
    // Profile editing is locked by the program password.
    std::atomic<bool> ProfileEditingLocked{false};
    // "/NODEMANGLE": listed names are never decoded.
    std::atomic<bool> NoDemangle{false};
    // "/LOGSHARES", database and sorting lines in the run log.
    std::atomic<bool> LogShares{false};
    std::atomic<bool> LogDatabase{false};
    std::atomic<bool> LogSorting{false};
    // The program-wide "Windows API" option: files are copied by the system's copy routine.
    std::atomic<bool> UseWindowsAPI{false};
    // Never split a profile run into parts because memory runs low.
    std::atomic<bool> NeverSplitJobs{false};
    // The memory allowance in bytes (stored in megabytes; never below 50 MB).
    std::atomic<int32_t> MemSize{INT32_MAX};
    void SetMemSizeMB(int32_t Megabytes);
    // Bit 2: two profiles never share one database; bit 64: no direct folder scan when a remote
    // listing fails.
    std::atomic<uint32_t> GlobalSettings{0};
    // The program-wide exclusion masks drop an item totally instead of keeping it uncopied.
    std::atomic<bool> GlobalExcludeIgnoreTotally{false};
    // "/LEFT=" and "/RIGHT=": base paths that replace the profile's for this program run.
    QString LeftPathOverride() const;
    QString RightPathOverride() const;
    void SetPathOverrides(const QString& Left, const QString& Right);
    // Setting "RemoveFromFileNames": fragments the listing removes from right-side names.
    QStringList RemoveFromFileNames() const;
    void SetRemoveFromFileNames(const QStringList& Fragments);

    // Applied to every profile after its own exclusion masks.
    QString GlobalExcludeMasks() const;
    void SetGlobalExcludeMasks(const QString& masks);
    // ---- What the runs tell the shell, and the shell's notification option they read.
    // A run of the program's own thread is under way.
    std::atomic<bool> InRunning{false};
    // The list of performed actions goes into the notification e-mail.
    std::atomic<bool> EmailFiles{false};
    // ---- The notification options of the program settings (setting "EmailOptions").
    // "Send email when tasks complete"; "For scheduled tasks"; "For manually started tasks".
    std::atomic<bool> Email{false}, ScheduledEmail{false}, ManualEmail{false};
    // Attach the run log; "Send email even when nothing was done"; "Send email only when an error
    // has occurred"; "... when a file has been replaced"; "... upon conflict".
    std::atomic<bool> EmailLogfile{false}, EmailEmpty{false}, EmailOnErrorOnly{false}, EmailWhenFileReplaced{false},
        EmailConflict{false};
    // "No email if drive with specified volume label is missing"; the scheduler may ask for a
    // missing volume; "No email if re-run is successful".
    std::atomic<bool> NoEmailIfVolumeMissing{false}, SchedulerCanPromptForVolumes{false},
        NoEmailIfRerunSucceeds{false};
    // "Failing Jobs Being Retried: Send Email After": 1..14.
    std::atomic<int32_t> EmailModeForRetries{8};
    // 0: no digest, else the digest interval 1..24.
    std::atomic<int32_t> DigestInterval{0};
    // Times of day as fractions of a day.
    std::atomic<double> FirstDigestTime{0}, DailySummaryTime{0};
    std::atomic<bool> HTMLEmail{true}, ErrorsNotInDigest{false}, EmailDailySummary{false}, EmailFilteredItems{false};
    // Sets the fields above from the options word.
    void SetEmailOptions(uint64_t Options);
    // The program options have been read, so the notification rules may act on them.
    std::atomic<bool> NotificationOptionsLoaded{false};
    // No profiles were named on the command line to be run.
    std::atomic<bool> parRunProfilesEmpty{true};
    // How many profiles the command line named to be run.
    std::atomic<int> parRunProfilesCount{0};
    // A partner branding is loaded (shortened e-mail rules); the e-mail countdown in units of
    // 200 ms per second; progress windows are not shown.
    std::atomic<bool> BrandedPartnerMode{false};
    std::atomic<int32_t> EmailDelayUnits{4};
    std::atomic<bool> HideProgressWindows{false};
    // A run asks the shell to shut the computer down when it has ended (2); the run's profile.
    std::atomic<int32_t> NeedToShutdownNow{0};
    QString ShutdownProfileName() const;
    void SetShutdownProfileName(const QString& Name);
    // The program-wide masks of files that individual compression leaves uncompressed.
    QString NotToZipMasks() const;
    void SetNotToZipMasks(const QString& masks);
    // Partial updating: the smallest file size in bytes (below 65,536 the fixed lower limit
    // applies), and the masks of the files that may (an empty list admits every name) and may not
    // be updated slice by slice.
    std::atomic<int64_t> MinPartialSize{0};
    // The part size of multipart uploads to S3 stores in bytes (setting "S3PartSize"); the S3
    // back-end keeps it within the limits the stores allow.
    std::atomic<int64_t> S3PartSize{536870912};
    QString ForPartialMasks() const;
    void SetForPartialMasks(const QString& masks);
    QString NotForPartialMasks() const;
    void SetNotForPartialMasks(const QString& masks);

    // Path of the rsync program ("RsyncPath" in section "Main", "/usr/bin/rsync" when empty), read
    // by the external copying tools' built-in definitions.
    QString RsyncExePath() const;
    void SetRsyncExePath(const QString& Path);

    // The product name, which branding may replace; saved with the profiles.
    QString ProductNameText() const;
    void SetProductNameText(const QString& name);

    // Back to the neutral start values (for a shell that reconfigures, and for tests).
    void Reset();

private:
    mutable std::mutex FLock;
    QString FGlobalExcludeMasks;
    QString FNotToZipMasks;
    QString FForPartialMasks, FNotForPartialMasks;
    QString FLeftPathOverride, FRightPathOverride;
    QString FShutdownProfileName;
    QString FRsyncExePath = QStringLiteral("/usr/bin/rsync");
    QStringList FRemoveFromFileNames;
    QString FProductNameText = DefaultProductName();
    static QString DefaultProductName() { return QStringLiteral("Quorvanta"); }
};

// The one application state of the program.
TAppState& AppState();
