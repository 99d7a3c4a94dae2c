/*
 * Saves, loads, compares and deletes a profile in the settings store, and exports one to an INI
 * file. A profile is one options string under "opt_" plus side keys, and flags held in the profile
 * decide which side keys are read. Saving derives those flags first, builds the string, writes the
 * keys and then flushes the in-memory INI file to disk. Loading goes the other way: reload the INI
 * file, find the name form, load the options, then read the side keys they call for. Store
 * operations on one profile are serialized by a lock per name, and the INI file itself has a
 * separate mutex.
 */
#include "profile/profile_storage.h"

#include "profile/app_state.h"
#include "profile/options_string.h"
#include "profile/profile_ini_save.h"
#include "profile/profile_side_keys.h"
#include "profile/sync_profile_base.h"
#include "profile/timer_log.h"

#include "filesystem/path_variables.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/config_locations.h"
#include "foundation/date_format.h"
#include "foundation/ini_file.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/settings_store.h"
#include "foundation/string_utils.h"
#include "platform/code_pages.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <map>
#include <memory>

// While this is set, saves are refused up front and FlushSettingsFile does nothing.
std::atomic<bool> ConfigurationReadOnly{false};
// While this is set, a profile's own database name is neither written nor read, and saving clears
// HasSeparateNameForDatabase.
std::atomic<bool> NeverShareDatabase{false};

namespace pk = profilekeys;

namespace {

// The configured path wins. Qt can name the program file only while an application object exists,
// so without one the link under /proc is read instead.
QString runningProgramFile() {
    const QString configured = ConfigLocations().ProgramFile;
    if (!configured.isEmpty()) return configured;
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

// A write would not reach the configuration: the shell's switch, or an INI file the store was
// told not to touch (its writes would be dropped without a word).
bool configurationIsReadOnly() { return ConfigurationReadOnly.load() || (ZQUseIniWrite.load() && !ConfigWritable.load()); }

void timerLogLine(const QString& text) { TimerLog(DateTimeToStr(LocalNow()) + text, 5); }

// The keys RenameOrDeleteProfileKeys removes, after "opt_"; the database keys and the custom
// settings are not among them, they outlive the profile.
struct TDeletedKey {
    const char* Prefix;
    const QString& Section;
};
// A side key left out of this table survives the deletion and can be picked up by a later profile
// of the same name. Section is a reference, so a row must name a lasting string such as those in
// profilekeys; a temporary would dangle.
const TDeletedKey kDeletedKeys[] = {
    {"bfs_", pk::BaseFolderItems},
    {"msk_", pk::FileMasks},
    {"xcl_", pk::ExcludeMasks},
    {"rep_", pk::Reports},
    {"mvd_", pk::MoveDeletedFilesInto},
    {"mvr_", pk::MoveDeletedFilesIntoR},
    {"fms_", pk::FolderMasks},
    {"vss_", pk::VSSWriters},
    {"tvl_", pk::TargetVolumeLabels},
    {"lfl_", pk::RemoteServiceOptions},
    {"lfr_", pk::RemoteServiceOptions},
    {"rfr_", pk::RemoteServiceOptions},
    {"rfl_", pk::RemoteServiceOptions},
    {"rau_", pk::RunAsUser},
    {"rad_", pk::RunAsUser},
    {"rap_", pk::RunAsUser},
    {"rst_", pk::Restrictions},
    {"xbf_", pk::ExecuteBefore},
    {"xaf_", pk::ExecuteAfter},
    {"irp_", pk::IntermediateRightPath},
};

// "ProductName" and "MainEXEName" in "Main", written with every profile.
void writeProgramKeys() {
    // With a target set, the two keys take the route that honours the redirection. The prefix is
    // empty because these names belong to the program and not to a profile.
    if (ProfileKeysTarget()) {
        WriteSideKeyRaw("", QByteArrayLiteral("ProductName"), pk::Main, ToAnsi(AppState().ProductNameText()));
        WriteSideKeyRaw("", QByteArrayLiteral("MainEXEName"), pk::Main, ToAnsi(runningProgramFile()));
        return;
    }
    WriteSetting(QStringLiteral("ProductName"), AppState().ProductNameText(), pk::Main);
    WriteSetting(QStringLiteral("MainEXEName"), runningProgramFile(), pk::Main);
}

// The options string and the side keys of the profile, under the name form n.
void writeProfileKeys(const tSyncProfileBase& p, const QByteArray& n, const QByteArray& opt) {
    // Where the keys go depends on this thread's target, so SaveToRegistry and the INI export
    // share this one list. The callers must have derived HasSeparateNameForDatabase and UseDBPaths
    // already, as the last conditions rely on them.
    WriteSideKeyRaw("opt_", n, pk::Profiles, opt);
    WriteIniTextKey("bfs_", n, pk::BaseFolderItems, SubfolderSelectionsToStored(p.SubfolderSelections));
    WriteIniTextKey("msk_", n, pk::FileMasks, p.StoredFileMasks);
    WriteIniTextKey("xcl_", n, pk::ExcludeMasks, p.StoredExcludeFileMasks);
    WriteUtf8Key("rep_", n, pk::Reports, p.LastRunReport);
    if (p.DoMoveDeletedFilesIntoFolder && !p.MoveDeletedFilesIntoFolderL.isEmpty())
        WriteIniTextKey("mvd_", n, pk::MoveDeletedFilesInto, p.MoveDeletedFilesIntoFolderL);
    if (p.DoMoveDeletedFilesIntoFolder && !p.MoveDeletedFilesIntoFolderR.isEmpty())
        WriteIniTextKey("mvr_", n, pk::MoveDeletedFilesIntoR, p.MoveDeletedFilesIntoFolderR);
    WriteIniTextKey("xbf_", n, pk::ExecuteBefore, p.ExecuteBefore);
    WriteIniTextKey("xaf_", n, pk::ExecuteAfter, p.ExecuteAfter);
    WriteIniTextKey("irp_", n, pk::IntermediateRightPath, p.IntermediateRightPath);
    if (!p.FolderMasks.isEmpty()) WriteIniTextKey("fms_", n, pk::FolderMasks, p.FolderMasks);
    // With SpecifyVSSWriters set, an empty list is written too, as "XX", so that it replaces a
    // list stored earlier. The volume label below follows the same pattern.
    if (!p.VSSWriters.isEmpty() || p.SpecifyVSSWriters) WriteWrappedKey("vss_", n, pk::VSSWriters, p.VSSWriters);
    if (!p.TargetVolumeLabel.isEmpty() || p.LabelTargetVolume)
        WriteWrappedKey("tvl_", n, pk::TargetVolumeLabels, p.TargetVolumeLabel);
    // The four folders are written as a group: one differing remote folder or the flag is enough,
    // and folders that are empty then overwrite their former values. The local folders alone do
    // not trigger the group.
    if (!p.DifferentRemoteServiceFolderL.isEmpty() || !p.DifferentRemoteServiceFolderR.isEmpty() ||
        p.UseDifferentRemoteServicePaths) {
        WriteIniTextKey("rfl_", n, pk::RemoteServiceOptions, p.DifferentRemoteServiceFolderL);
        WriteIniTextKey("rfr_", n, pk::RemoteServiceOptions, p.DifferentRemoteServiceFolderR);
        WriteIniTextKey("lfl_", n, pk::RemoteServiceOptions, p.LocalRemoteServiceFolderL);
        WriteIniTextKey("lfr_", n, pk::RemoteServiceOptions, p.LocalRemoteServiceFolderR);
    }
    if (!p.RunAsUser.isEmpty()) {
        WriteScrambledKey("rau_", n, pk::RunAsUser, p.RunAsUser);
        WriteScrambledKey("rad_", n, pk::RunAsUser, p.RunAsDomain);
        WriteScrambledKey("rap_", n, pk::RunAsUser, p.RunAsPassword);
    }
    if (!p.Restrictions.isEmpty()) WriteIniTextKey("rst_", n, pk::Restrictions, p.Restrictions);
    if (p.HasSeparateNameForDatabase && !NeverShareDatabase.load())
        WriteIniTextKey("nfb_", n, pk::DeviatingDatabaseNames, p.NameForDatabase);
    // One filled path sets the flag, and both are written then, so clearing one of the two paths
    // reaches the store.
    if (p.UseDBPaths) {
        WriteIniTextKey("dbl_", n, pk::DBLeftBasePaths, p.DBLeftBasePath);
        WriteIniTextKey("dbr_", n, pk::DBRightBasePaths, p.DBRightBasePath);
    }
}

void setError(QString* target, const QString& message) {
    if (target) *target = message;
}

}  // namespace

QString ConfigurationReadOnlyMessage(const QString& ProfileName) {
    return QStringLiteral("Profile \"%1\" was not saved: the configuration is read-only.").arg(ProfileName);
}

// Locks are made on first use and kept for the life of the process: a reference handed out must
// stay valid, and there is one small entry per profile name used.
std::recursive_mutex& ProfileStorageLock(const QString& Name) {
    // This mutex protects the map only and is released on return; the caller then locks the mutex
    // it was given. Holding it longer would make every profile wait for one slow save.
    static std::mutex guard;
    static std::map<QString, std::unique_ptr<std::recursive_mutex>> locks;
    std::lock_guard<std::mutex> lock(guard);
    // The key is the upper-case name, so "Backup" and "BACKUP" share one lock. The mutex is
    // recursive because SaveToRegistry calls IsModified, which takes the same lock again on the
    // same thread.
    std::unique_ptr<std::recursive_mutex>& entry = locks[Name.toUpper()];
    if (!entry) entry = std::make_unique<std::recursive_mutex>();
    return *entry;
}

bool FlushSettingsFile(bool ShowError, bool Reraise) {
    // Taken once, so the cast and the write below concern the same writer even if the global is
    // exchanged meanwhile.
    const TZQIniPtr writer = ZQUseIniWrite.load();
    auto* mem = dynamic_cast<TZQMemIniFile*>(writer.get());
    // Nothing to flush counts as success, and so does a read-only configuration. A caller that
    // must report a refused save has to test for read-only itself, as SaveToRegistry and
    // SaveSpecificFields do beforehand.
    if (!mem || ConfigurationReadOnly.load()) return true;
    try {
        // The same mutex guards ReloadMemIniIfNeeded, so a reload cannot run in the middle of a
        // write. It is released before the handler runs, so the warning is not shown while it is
        // held.
        std::lock_guard<std::recursive_mutex> lock(SettingsIniMutex());
        const QString file = mem->FileName();
        // Setting the archive attribute alone drops a read-only attribute that would make the
        // update fail. A file that does not exist yet is left to UpdateFile.
        if (fileapi::GetAttributes(file) != INVALID_FILE_ATTRIBUTES)
            fileapi::SetAttributes(file, FILE_ATTRIBUTE_ARCHIVE);
        mem->UpdateFile();
    } catch (const Exception& e) {
        Checkpoint(QStringLiteral("FlushSettingsFile: ") + e.Message());
        // Only the GUI thread of an attended run shows the warning; the checkpoint line above is
        // written in every case.
        if (ShowError && IsGuiThread && !AppState().parRunUnattended.load())
            ESCWarning(QStringLiteral("Could not write to config file."), false);
        if (Reraise) throw;
        return false;
    }
    return true;
}

void StoreRunReport(const QString& ProfileName, const QString& Report) {
    // A report that quotes a URL (a server's message) keeps no credentials in the settings file.
    WriteUtf8Key("rep_", EscapedProfileName(ProfileName), profilekeys::Reports, TextForLog(Report));
    // A failed write neither warns nor raises and the caller gets no result; it shows up in the
    // checkpoint log alone.
    FlushSettingsFile(false, false);
}

// Only deletes: nothing is written under another name, so a caller that renames has to save the
// profile under its new name itself. The result tells whether an options string existed
// beforehand, not whether the flush succeeded.
bool RenameOrDeleteProfileKeys(const QString& Name) {
    std::lock_guard<std::recursive_mutex> lock(ProfileStorageLock(Name));
    QByteArray opt;
    // The form must be found before "opt_" is deleted, as that key is what tells the two forms
    // apart. When neither holds a string, the deletions still run on the escaped form and clear
    // leftovers there.
    const QByteArray form = FindStoredProfileName(Name, opt);
    const bool existed = !opt.isEmpty();
    DeleteSideKey("opt_", form, pk::Profiles);
    for (const TDeletedKey& key : kDeletedKeys) DeleteSideKey(key.Prefix, form, key.Section);
    FlushSettingsFile(true, false);
    return existed;
}

QString NormalizeRelativeSubPath(const QString& SubPath, const QString& ReferencePath) {
    const bool slash = ReferencePath.contains(u'/');
    const QChar sep = slash ? u'/' : u'\\';
    QString s = SubPath;
    s.replace(slash ? u'\\' : u'/', sep);
    s.remove(u':');
    qsizetype first = 0;
    while (first < s.size() && s[first] == sep) ++first;
    // The bound at first keeps a text made of separators alone from being trimmed past its start;
    // the result is then empty.
    qsizetype last = s.size();
    while (last > first && s[last - 1] == sep) --last;
    return s.mid(first, last - first);
}

// Credentials already contained in Path are parsed out and dropped, so calling this on its own
// result replaces them instead of adding a second pair. One slash is ensured between host and
// folder.
QString URLWithCredentials(const QString& Path, const QString& User, const QString& Password) {
    QString protocol, host, folder, oldUser, oldPassword;
    ParseURL(Path, false, protocol, host, folder, oldUser, oldPassword);
    QString result = protocol + User + u':' + Password + CredentialsMarker + host;
    if (!result.endsWith(u'/')) result += u'/';
    return result + folder;
}

// An empty password still gives true, as only user and host are looked at.
bool URLHasUserAndHost(const QString& Path) {
    QString protocol, host, folder, user, password;
    ParseURL(Path, false, protocol, host, folder, user, password);
    return !user.isEmpty() && !host.isEmpty();
}

// ---- tSyncProfileBase: storage.

void tSyncProfileBase::ReloadMemIniIfNeeded() {
    // Without a reader of its own, reading uses the writer's object, so unsaved values are seen as
    // well.
    if (!ZQUseIniRead) ZQUseIniRead = ZQUseIniWrite.load();
    const TZQIniPtr reader = ZQUseIniRead;
    auto* mem = dynamic_cast<TZQMemIniFile*>(reader.get());
    if (!mem) return;
    std::lock_guard<std::recursive_mutex> lock(SettingsIniMutex());
    // When reader and writer are the same object, its unsaved changes exist nowhere else, and
    // loading the file now would discard them. A separate reader has nothing to lose and is
    // reloaded.
    if (reader == ZQUseIniWrite.load() && mem->Changed) return;
    mem->Changed = false;
    try {
        mem->LoadValues();
    } catch (const Exception& e) {
        // The memory keeps what it had: a profile read from it is at worst not the newest.
        Checkpoint(QStringLiteral("ReloadMemIniIfNeeded: ") + e.Message());
    }
}

// The refusals come before any field is changed, so a refused profile stays as it was. After them
// the order is fixed: derive the flags, build the string, compare with the store, write, flush.
// Comparing after the write would find the profile equal to itself.
bool tSyncProfileBase::SaveToRegistry(QString* ErrorMessage) {
    if (ProfileReadOnly) {
        setError(ErrorMessage, QStringLiteral("Profile \"%1\" is read-only and was not saved.").arg(Name));
        return false;
    }
    if (Name.isEmpty()) {
        setError(ErrorMessage, QStringLiteral("A profile without a name cannot be saved."));
        return false;
    }
    const QString lockedName = Name;
    std::lock_guard<std::recursive_mutex> lock(ProfileStorageLock(lockedName));
    if (configurationIsReadOnly()) {
        setError(ErrorMessage, ConfigurationReadOnlyMessage(Name));
        return false;
    }
    const QByteArray n = EscapedProfileName(Name);
    FillComputerAndVolumeFields(false);
    // The flags are derived from the data before the string is built, so the string and the side
    // keys agree. A database name of blanks alone trims to nothing, gives false, and "nfb_" is not
    // written.
    HasSeparateNameForDatabase = !NeverShareDatabase.load() && !NameForDatabase.trimmed().isEmpty();
    UseDBPaths = !DBLeftBasePath.isEmpty() || !DBRightBasePath.isEmpty();
    DoRunAsUser = !RunAsUser.isEmpty();

    // The string is built before anything is written: a value it refuses stores nothing at all.
    QByteArray opt;
    try {
        opt = OptionsString(true);
        // The first string serves for the comparison. If the settings differ, the time stamp is
        // renewed and the string is built again with it; otherwise LastModified keeps its old
        // value, so saving an unchanged profile does not make it look newer.
        if (IsModified(opt, n, nullptr)) {
            LastModified = LocalNow();
            opt = OptionsString(true);
        }
    } catch (const EOptionsValueTooLarge& e) {
        setError(ErrorMessage, QStringLiteral("Profile \"%1\" was not saved: %2").arg(Name, e.Message()));
        return false;
    }
    writeProgramKeys();
    if (TimerLogLevel.load() > 4)
        timerLogLine(QStringLiteral(" Saving Profile ") + Name + QStringLiteral(", ScheduledNormally=") +
                     (ScheduledNormally ? u'1' : u'0') + QStringLiteral(", next=") +
                     DateTimeToStr(OptStrNextRun(opt)));

    writeProfileKeys(*this, n, opt);

    if (TimerLogLevel.load() > 4)
        timerLogLine(QStringLiteral(" In SaveToReg, wrote ") + Name + QStringLiteral(", NextRun: ") +
                     DateTimeToStr(NextDateTime) + QStringLiteral(", NextFull: ") + DateTimeToStr(NextFullRun));
    // On a failed flush the keys have already been handed to the store; false means that they did
    // not reach the file.
    if (!FlushSettingsFile(true, false)) {
        setError(ErrorMessage, QStringLiteral("Could not write to config file."));
        return false;
    }
    return true;
}

bool tSyncProfileBase::ReadFromRegistry(bool CanAskQuestions, bool ExpandEnvVars) {
    const QString lockedName = Name;
    std::lock_guard<std::recursive_mutex> lock(ProfileStorageLock(lockedName));
    // Picks up changes that another process made to the file before anything is looked up.
    ReloadMemIniIfNeeded();
    QByteArray opt;
    const QByteArray n = FindStoredProfileName(Name, opt);
    // Up to here no field has been assigned, so a profile that is not stored leaves the object
    // untouched.
    if (opt.isEmpty()) return false;

    SubfolderSelections = SubfolderSelectionsFromStored(ReadIniTextKey("bfs_", n, pk::BaseFolderItems));
    StoredFileMasks = ReadIniTextKey("msk_", n, pk::FileMasks);
    StoredExcludeFileMasks = ReadIniTextKey("xcl_", n, pk::ExcludeMasks);
    LastRunReport = ReadUtf8Key("rep_", n, pk::Reports);

    // This sets the flags that the reads below test, so those reads cannot move above it. When it
    // fails, the side keys tied to such flags inside the result checks are skipped, while the
    // remaining ones are still read and false is returned at the end.
    const bool result = LoadOptions(opt, CanAskQuestions);

    if (result && DoMoveDeletedFilesIntoFolder) {
        MoveDeletedFilesIntoFolderL = ReadIniTextKey("mvd_", n, pk::MoveDeletedFilesInto);
        MoveDeletedFilesIntoFolderR = ReadIniTextKey("mvr_", n, pk::MoveDeletedFilesIntoR);
    }
    ExecuteBefore = ReadIniTextKey("xbf_", n, pk::ExecuteBefore);
    ExecuteAfter = ReadIniTextKey("xaf_", n, pk::ExecuteAfter);
    IntermediateRightPath = ReadIniTextKey("irp_", n, pk::IntermediateRightPath);
    if (result) {
        if (UseFolderMasks) FolderMasks = ReadIniTextKey("fms_", n, pk::FolderMasks);
        if (SpecifyVSSWriters) VSSWriters = ReadWrappedKey("vss_", n, pk::VSSWriters);
        if (LabelTargetVolume) TargetVolumeLabel = ReadWrappedKey("tvl_", n, pk::TargetVolumeLabels);
        if (UseDifferentRemoteServicePaths) {
            DifferentRemoteServiceFolderL = ReadIniTextKey("rfl_", n, pk::RemoteServiceOptions);
            DifferentRemoteServiceFolderR = ReadIniTextKey("rfr_", n, pk::RemoteServiceOptions);
            LocalRemoteServiceFolderL = ReadIniTextKey("lfl_", n, pk::RemoteServiceOptions);
            LocalRemoteServiceFolderR = ReadIniTextKey("lfr_", n, pk::RemoteServiceOptions);
        }
        // A user that is already present after loading the options is kept, together with its
        // domain and password; the scrambled keys fill in when there is none.
        if (DoRunAsUser && RunAsUser.isEmpty()) {
            RunAsUser = ReadScrambledKey("rau_", n, pk::RunAsUser);
            RunAsDomain = ReadScrambledKey("rad_", n, pk::RunAsUser);
            RunAsPassword = ReadScrambledKey("rap_", n, pk::RunAsUser);
        }
        if (RestrictLeftToRight || RestrictRightToLeft) Restrictions = ReadIniTextKey("rst_", n, pk::Restrictions);
    }

    // Left goes first because a right path may contain "$LEFTPATH", which is replaced from
    // RealLeftPath and so needs the value just computed. A "$RIGHTPATH" in the left path sees the
    // RealRightPath from before this call.
    if (ExpandEnvVars) {
        RealLeftPath = ReplaceEnvironmentVariables(StoredLeftPath, 0, false);
        RealRightPath = ReplaceEnvironmentVariables(StoredRightPath, 0, false);
    }

    if (HasSeparateNameForDatabase && !NeverShareDatabase.load())
        NameForDatabase = ReadIniTextKey("nfb_", n, pk::DeviatingDatabaseNames);
    if (UseDBPaths) {
        DBLeftBasePath = ReadIniTextKey("dbl_", n, pk::DBLeftBasePaths);
        DBRightBasePath = ReadIniTextKey("dbr_", n, pk::DBRightBasePaths);
    }
    // These two values are plain 8-bit text without INI escaping. writeProfileKeys does not write
    // them, so saving the profile leaves them alone.
    LeftReplacementCode = FromAnsi(ReadSideKeyRaw("replaceleft_", n, pk::CustomSettings));
    RightReplacementCode = FromAnsi(ReadSideKeyRaw("replaceright_", n, pk::CustomSettings));

    if (TimerLogLevel.load() > 4)
        timerLogLine(QStringLiteral(" In ReadFromReg, got ") + Name + QStringLiteral(", NextRun: ") +
                     DateTimeToStr(NextDateTime) + QStringLiteral(", NextFull: ") + DateTimeToStr(NextFullRun));
    return result;
}

// Merges selected groups of fields into the stored options. With LoadData, the values in memory
// are set aside, the stored string is loaded over the object, and the requested groups are put
// back. If memory has NextFullRun = 10 and WarnLarger = false while the store has 9 and true,
// SchedulerFields alone ends with 10 and true. Without LoadData, SaveData writes the options as
// they stand in memory.
bool tSyncProfileBase::SaveSpecificFields(bool WarningFields, bool RuntimeFields, bool SchedulerFields,
                                          bool LoadData, bool SaveData) {
    if (ProfileReadOnly || Name.isEmpty()) return false;
    const QString lockedName = Name;
    std::lock_guard<std::recursive_mutex> lock(ProfileStorageLock(lockedName));
    // A save that cannot reach the file must not look done to the caller.
    if (SaveData && configurationIsReadOnly()) return false;
    const QByteArray n = EscapedProfileName(Name);
    ReloadMemIniIfNeeded();

    if (LoadData) {
        // Loading the options may replace the FTP settings, so only the four values found out at
        // run time are set aside; the rest of those settings comes from the store.
        struct TFTPRuntime {
            int32_t ListingTimezoneOffsetMinutes, SettingTimezoneOffsetMinutes;
            TDateTime LastTimezoneDetectedAt;
            int32_t FTPFlags;
        };
        auto keepFTP = [](const TFTPSettings& s) {
            return TFTPRuntime{s.ListingTimezoneOffsetMinutes, s.SettingTimezoneOffsetMinutes,
                               s.LastTimezoneDetectedAt, s.FTPFlags};
        };
        auto putFTP = [](TFTPSettings& s, const TFTPRuntime& r) {
            s.ListingTimezoneOffsetMinutes = r.ListingTimezoneOffsetMinutes;
            s.SettingTimezoneOffsetMinutes = r.SettingTimezoneOffsetMinutes;
            s.LastTimezoneDetectedAt = r.LastTimezoneDetectedAt;
            s.FTPFlags = r.FTPFlags;
        };
        // All groups are copied before LoadOptions, whichever were requested, since it may
        // overwrite any of them.
        const bool dbPathsVerified = DBPathsVerified;
        const char leftUSB = LeftDriveCheckedForUSB, rightUSB = RightDriveCheckedForUSB;
        const TDateTime lastRun = LastRun, lastRunNoError = LastRunNoError;
        const int32_t cacheCounter = CacheNotRefreshedCounter;
        const bool dbOutdated = DatabaseMustBeOutdated;
        const TFTPRuntime leftFTP = keepFTP(LeftFTPSettings), rightFTP = keepFTP(RightFTPSettings);
        const TDateTime nextDateTime = NextDateTime, nextFullRun = NextFullRun;
        const bool warnLarger = WarnLarger, warnDeletions = WarnDeletions, warnNewer = WarnNewer,
                   warnMoving = WarnMoving, warnReadOnly = WarnReadOnly;

        const QByteArray opt = ReadSideKeyRaw("opt_", n, pk::Profiles);
        // Nothing stored means nothing to merge into: the object is unchanged, and a profile
        // deleted meanwhile is not created anew.
        if (opt.isEmpty()) return false;
        LoadOptions(opt, false);

        if (RuntimeFields) {
            FillComputerAndVolumeFields(false);
            DBPathsVerified = dbPathsVerified;
            LeftDriveCheckedForUSB = leftUSB;
            RightDriveCheckedForUSB = rightUSB;
            LastRun = lastRun;
            LastRunNoError = lastRunNoError;
            CacheNotRefreshedCounter = cacheCounter;
            DatabaseMustBeOutdated = dbOutdated;
            putFTP(LeftFTPSettings, leftFTP);
            putFTP(RightFTPSettings, rightFTP);
        }
        if (SchedulerFields) {
            NextDateTime = nextDateTime;
            NextFullRun = nextFullRun;
            if (TimerLogLevel.load() > 9)
                TimerLog(QStringLiteral("SaveSpecificFields for ") + Name + QStringLiteral(": saved NextDateTime=") +
                             DateTimeToStr(NextDateTime),
                         10);
        }
        if (WarningFields) {
            WarnLarger = warnLarger;
            WarnDeletions = warnDeletions;
            WarnNewer = warnNewer;
            WarnMoving = warnMoving;
            WarnReadOnly = warnReadOnly;
        }
    }

    if (SaveData) {
        if (TimerLogLevel.load() > 9)
            TimerLog(QStringLiteral("SaveSpecificFields for ") + Name + QStringLiteral(": saving NextDateTime=") +
                         DateTimeToStr(NextDateTime),
                     10);
        // Loading may have changed both flags, so they are derived again from the paths and the
        // name now in the object before the string is built.
        UseDBPaths = !DBLeftBasePath.isEmpty() || !DBRightBasePath.isEmpty();
        HasSeparateNameForDatabase = !NeverShareDatabase.load() && !NameForDatabase.trimmed().isEmpty();
        QByteArray opt;
        try {
            opt = OptionsString(true);
        } catch (const EOptionsValueTooLarge& e) {
            Checkpoint(QStringLiteral("SaveSpecificFields for ") + Name + QStringLiteral(": ") + e.Message());
            return false;
        }
        // The options string is the one key written for every kind of save; the masks, commands
        // and other side keys stay as stored. LastModified is not renewed here, unlike in
        // SaveToRegistry.
        WriteSideKeyRaw("opt_", n, pk::Profiles, opt);
        if (RuntimeFields) {
            if (HasSeparateNameForDatabase && !NeverShareDatabase.load())
                WriteIniTextKey("nfb_", n, pk::DeviatingDatabaseNames, NameForDatabase);
            if (UseDBPaths) {
                WriteIniTextKey("dbl_", n, pk::DBLeftBasePaths, DBLeftBasePath);
                WriteIniTextKey("dbr_", n, pk::DBRightBasePaths, DBRightBasePath);
            }
        }
        if (!FlushSettingsFile(true, false)) return false;
    }
    return true;
}

// Compares with the settings store, the options strings first and then the side keys, and stops at
// the first difference. The flags tested are those in memory, so a side key behind a switched-off
// feature is not compared.
bool tSyncProfileBase::IsModified(const QByteArray& Opt, const QByteArray& SafeName, bool* IsNewer) {
    const QString lockedName = Name;
    std::lock_guard<std::recursive_mutex> lock(ProfileStorageLock(lockedName));
    const QByteArray stored = ReadSideKeyRaw("opt_", SafeName, pk::Profiles);
    // Set before the first return, so the caller gets it whatever the comparison finds.
    if (IsNewer) *IsNewer = OptionsStringIsNewer(Opt, stored);
    if (OptionsStringsDifferInSettings(Opt, stored)) return true;

    if (ReadIniTextKey("msk_", SafeName, pk::FileMasks) != StoredFileMasks) return true;
    if (ReadIniTextKey("xcl_", SafeName, pk::ExcludeMasks) != StoredExcludeFileMasks) return true;
    if (DoMoveDeletedFilesIntoFolder) {
        if (ReadIniTextKey("mvd_", SafeName, pk::MoveDeletedFilesInto) != MoveDeletedFilesIntoFolderL) return true;
        if (ReadIniTextKey("mvr_", SafeName, pk::MoveDeletedFilesIntoR) != MoveDeletedFilesIntoFolderR) return true;
    }
    if (UseFolderMasks && ReadIniTextKey("fms_", SafeName, pk::FolderMasks) != FolderMasks) return true;
    if (SpecifyVSSWriters && ReadWrappedKey("vss_", SafeName, pk::VSSWriters) != VSSWriters) return true;
    if (LabelTargetVolume && ReadWrappedKey("tvl_", SafeName, pk::TargetVolumeLabels) != TargetVolumeLabel)
        return true;
    if (UseDifferentRemoteServicePaths) {
        if (ReadIniTextKey("rfl_", SafeName, pk::RemoteServiceOptions) != DifferentRemoteServiceFolderL) return true;
        if (ReadIniTextKey("rfr_", SafeName, pk::RemoteServiceOptions) != DifferentRemoteServiceFolderR) return true;
        if (ReadIniTextKey("lfl_", SafeName, pk::RemoteServiceOptions) != LocalRemoteServiceFolderL) return true;
        if (ReadIniTextKey("lfr_", SafeName, pk::RemoteServiceOptions) != LocalRemoteServiceFolderR) return true;
    }
    if (!RunAsUser.isEmpty()) {
        if (ReadScrambledKey("rau_", SafeName, pk::RunAsUser) != RunAsUser) return true;
        if (ReadScrambledKey("rad_", SafeName, pk::RunAsUser) != RunAsDomain) return true;
        if (ReadScrambledKey("rap_", SafeName, pk::RunAsUser) != RunAsPassword) return true;
    }
    if ((RestrictLeftToRight || RestrictRightToLeft) &&
        ReadIniTextKey("rst_", SafeName, pk::Restrictions) != Restrictions)
        return true;
    // Both sides are compared in stored form. That form has at least "B:", so a missing key
    // differs even from an empty selection, and a profile that was never stored counts as modified
    // here at the latest.
    return ReadIniTextKey("bfs_", SafeName, pk::BaseFolderItems) != SubfolderSelectionsToStored(SubfolderSelections);
}

QString tSyncProfileBase::ReplaceEnvironmentVariables(const QString& s, TDateTime n, bool ProfileSpecificOnly) {
    QString r = s;
    // This group depends on UserEnvVars alone; ProfileSpecificOnly does not switch it off.
    if (UserEnvVars) {
        ReplaceAllText(r, QStringLiteral("$USERPROFILE"), _UserProfile);
        ReplaceAllText(r, QStringLiteral("%USERPROFILE%"), _UserProfile);
        ReplaceAllText(r, QStringLiteral("$APPDATA"), _AppData);
        ReplaceAllText(r, QStringLiteral("%APPDATA%"), _AppData);
        ReplaceAllText(r, QStringLiteral("$MAINUSERNAME"), _UserName);
        ReplaceAllText(r, QStringLiteral("%USERNAME%"), _UserName);
        ReplaceAllText(r, QStringLiteral("%LOCALAPPDATA%"), _LocalAppData);
    }
    // Only the upper-case spelling switches a variable on; once on, every spelling is replaced.
    if (r.contains(QLatin1String("$LEFTPATH")))
        ReplaceAllText(r, QStringLiteral("$LEFTPATH"), NormalizeRelativeSubPath(RealLeftPath, s));
    // The original s decides the separator style, not r, into which other paths may have been
    // inserted by now. "/bak/$RIGHTPATH" with the right path "D:\Data" gives "/bak/D/Data".
    if (r.contains(QLatin1String("$RIGHTPATH")))
        ReplaceAllText(r, QStringLiteral("$RIGHTPATH"), NormalizeRelativeSubPath(RealRightPath, s));
    if (r.contains(QLatin1String("$PROFILENAME"))) ReplaceAllText(r, QStringLiteral("$PROFILENAME"), Name);
    // Leaves the general path variables in the text for a later call; n is used for those alone.
    if (ProfileSpecificOnly) return r;
    return ReplacePathVariables(r, n);
}

// ---- Saving into a given INI file.

bool SaveProfileToIniFile(tSyncProfileBase& Profile, const QString& FileName, QString* ErrorMessage) {
    // Unlike SaveToRegistry, this does not test ProfileReadOnly and does not renew LastModified,
    // since the stored profile is not touched.
    if (Profile.Name.isEmpty()) {
        setError(ErrorMessage, QStringLiteral("A profile without a name cannot be saved."));
        return false;
    }
    const QByteArray n = EscapedProfileName(Profile.Name);
    // The same derivation as in SaveToRegistry, needed because writeProfileKeys and the options
    // string rely on these flags. It changes the caller's object.
    Profile.FillComputerAndVolumeFields(false);
    Profile.HasSeparateNameForDatabase = !NeverShareDatabase.load() && !Profile.NameForDatabase.trimmed().isEmpty();
    Profile.UseDBPaths = !Profile.DBLeftBasePath.isEmpty() || !Profile.DBRightBasePath.isEmpty();
    Profile.DoRunAsUser = !Profile.RunAsUser.isEmpty();
    QByteArray opt;
    try {
        opt = Profile.OptionsString(true);
    } catch (const EOptionsValueTooLarge& e) {
        setError(ErrorMessage, QStringLiteral("Profile \"%1\" was not saved: %2").arg(Profile.Name, e.Message()));
        return false;
    }

    QByteArray text;
    try {
        // The file's own object: the settings writer and every other thread's target stay as they are.
        TZQMemIniFile ini(FileName);
        {
            // The block ends the redirection right after the writes, also when one of them raises,
            // so the thread's target cannot outlive ini.
            TProfileKeysToIni toFile(ini);
            writeProgramKeys();
            writeProfileKeys(Profile, n, opt);
        }
        TAnsiStringList lines;
        // The merged content is taken from memory and UpdateFile is not called; the file is
        // written below by the writer that replaces it in one step.
        ini.GetStrings(lines);
        for (int i = 0; i < lines.Count(); ++i) text += lines.Strings(i) + QByteArrayLiteral("\r\n");
    } catch (const Exception& e) {
        setError(ErrorMessage, QStringLiteral("Profile \"%1\" was not saved: %2").arg(Profile.Name, e.Message()));
        return false;
    }
    TSafeFileWriter writer;
    int code = writer.Begin(FileName);
    // Each step runs only if the one before returned 0, so Replace is not reached with an
    // incomplete text, and code keeps the first error for the message.
    if (code == 0) code = writer.Write(text);
    if (code == 0) code = writer.Replace();
    if (code != 0) {
        setError(ErrorMessage, QStringLiteral("Cannot write file \"%1\". %2").arg(FileName, WindowsErrorText(code)));
        return false;
    }
    return true;
}

int ExportStoredProfileToIniFile(tSyncProfileBase& Profile, const QString& FileName) {
    // The stored values overwrite the fields of Profile, so an object with unsaved edits should
    // not be passed. A profile that is not stored gives 0 without a log line; a failed write is
    // logged below.
    if (Profile.Name.isEmpty() || !Profile.ReadFromRegistry(false, false)) return 0;
    QString error;
    if (SaveProfileToIniFile(Profile, FileName, &error)) return 1;
    Checkpoint(error);
    return 0;
}
