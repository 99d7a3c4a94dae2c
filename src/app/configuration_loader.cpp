// The program-wide settings of section "Main" read at start-up into the window's fields and the
// values the engine reads.
#include "app/autostart.h"
#include "app/branded_settings.h"
#include "foundation/program_texts.h"
#include "app/sync_main.h"

#include "database/database_location.h"
#include "foundation/checkpoint_log.h"
#include "foundation/config_locations.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/message_helpers.h"
#include "foundation/password_scrambling.h"
#include "foundation/protocol_log.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"
#include "profile/logging_options.h"
#include "profile/selection_prep.h"

#include <QFile>
#include <QFileInfo>
#include <limits>

#include <sched.h>
#include <unistd.h>

namespace {

// Turns the stored program settings into the window's fields and hands some of them on to AppState
// and the database path global. ReadConfiguration drives the work: it settles the scheduler's
// auto-start state first, since that can change the wizard mode or close the program, and then
// reads sizes, masks, folders and logging. The Process functions take raw text, so missing or
// unreadable numbers and extreme values are dealt with there. Reading is not free of side effects:
// the auto-start state, a raised memory size and a chosen log folder are written back.
// SetCPUAffinity stands apart and reads its own setting.
const QString kLoaderMain = QStringLiteral("Main");

QString readMain(const QString& Name) { return ReadSetting(Name, kLoaderMain); }

// Empty text, text that is no number and a number beyond 64 bits all give Default; blanks around
// the number are accepted.
int64_t readInt(const QString& Name, int64_t Default) {
    bool ok = false;
    const int64_t v = readMain(Name).trimmed().toLongLong(&ok);
    return ok ? v : Default;
}

// "Y/N" texts: a first character of 1, J, Y, j or y means true.
bool isYes(const QString& S) { return !S.isEmpty() && QStringLiteral("1JYjy").contains(S.at(0)); }

// Both ways the auto-start state is written.
void loaderWriteStartupOption(const QString& Value) {
    WriteSetting(QStringLiteral("StartupOptionV4"), Value, QStringLiteral("Registry"));
    // This is the copy ReadConfiguration looks up first; it turns to section "Main" only when this
    // one is empty.
    WriteSetting(QStringLiteral("StartupOptionV4"), Value, SettingsRegistryMark, true, false, 0, true);
}

// A value of /proc/meminfo in bytes; 0 when missing.
int64_t memInfoBytes(const QByteArray& Meminfo, const QByteArray& Key) {
    for (const QByteArray& line : Meminfo.split('\n')) {
        // The colon is part of the match, so a key cannot hit a longer name that merely begins
        // with it.
        if (!line.startsWith(Key + ':')) continue;
        const QList<QByteArray> parts = line.mid(Key.size() + 1).simplified().split(' ');
        if (parts.isEmpty()) return 0;
        // The figure is in kB: "MemTotal:   2048 kB" is simplified to "2048 kB", and 2048 * 1024
        // gives 2097152 bytes.
        return parts.at(0).toLongLong() * 1024;
    }
    return 0;
}

}  // namespace

// Unreadable text gives 1024, and a number is held within 1 to 10240: "0" becomes 1 and "20000"
// becomes 10240. The limits apply before the cast, so it cannot cut off high bits.
void TFSyncMain::ProcessBufSize(const QString& SizeText) {
    bool ok = false;
    int64_t v = SizeText.trimmed().toLongLong(&ok);
    if (!ok) v = 1024;
    if (v < 1) v = 1;
    if (v > 10240) v = 10240;
    BufSize = int32_t(v);
}

// SizeText counts megabytes, and MemSize ends up between 50 MB and 2147483647 bytes. MemSize keeps
// the configured size, while EffectiveMemoryLimit is what this machine's memory allows of it.
void TFSyncMain::ProcessMemSize(const QString& SizeText, bool IncreaseForV5) {
    bool ok = false;
    int64_t mb = SizeText.trimmed().toLongLong(&ok);
    if (!ok) mb = 150;
    // Tested before multiplying, because signed overflow is undefined; such a number falls back to
    // the same 150 MB as unreadable text.
    if (mb > std::numeric_limits<int64_t>::max() / 1048576 || mb < std::numeric_limits<int64_t>::min() / 1048576)
        MemSize = 157286400;
    else
        MemSize = mb * 1048576;
    if (MemSize > 2147483647) MemSize = 2147483647;
    // A one-time raise to 500 MB. With "200" stored and an older marker, 209715200 is below
    // 524288000, so 500 and the marker "5" are stored; if the user later goes back to 200, the
    // marker keeps that choice. The marker is compared as text, not as a number.
    if (IncreaseForV5 && MemSize < 524288000 && ReadSettingA(QStringLiteral("UseMemSizeVersion"), kLoaderMain) < "5") {
        MemSize = 524288000;
        WriteSetting(QStringLiteral("UseMemSizeVersion"), QStringLiteral("5"), kLoaderMain);
        WriteSetting(QStringLiteral("MemSize"), QStringLiteral("500"), kLoaderMain);
    }
    if (MemSize < 52428800) MemSize = 52428800;

    QFile meminfo(QStringLiteral("/proc/meminfo"));
    QByteArray text;
    if (meminfo.open(QIODevice::ReadOnly)) text = meminfo.readAll();
    // The larger of half the available and a quarter of the total memory counts, so a briefly busy
    // machine does not shrink the limit too far. With 1024 MB in total and 300 MB available, 150
    // loses to 256, and a MemSize of 500 MB is cut to 256 MB. If the file cannot be read both are
    // 0 and the 20 MB minimum applies.
    int64_t limit = memInfoBytes(text, "MemAvailable") / 2;
    const int64_t quarter = memInfoBytes(text, "MemTotal") / 4;
    if (quarter > limit) limit = quarter;
    if (limit < 20971520) limit = 20971520;
    EffectiveMemoryLimit = MemSize <= limit ? MemSize : limit;
}

void TFSyncMain::SetCPUAffinity() {
    bool ok = false;
    const uint64_t value = QString::fromLatin1(ReadSettingA(QStringLiteral("CPUAffinity"), kLoaderMain)).trimmed().toULongLong(&ok);
    // Unreadable text, 0 and 255 all mean that the affinity is left alone, however many processors
    // there are.
    if (!ok || value == 0 || value == 255) return;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    uint64_t systemMask = 0;
    for (long i = 0; i < online && i < 64; ++i) systemMask |= uint64_t(1) << i;
    // Bits for processors beyond the online count are dropped: 5 (binary 101) with two processors
    // online is masked by 3 and leaves 1, the first processor. If nothing remains, as with 12 on
    // that machine, the method returns, since an empty set could not be applied.
    const uint64_t wanted = value & systemMask;
    if (wanted == 0) return;
    cpu_set_t current;
    CPU_ZERO(&current);
    // Pid 0 means the calling thread; threads it creates afterwards inherit its mask.
    if (::sched_getaffinity(0, sizeof current, &current) != 0) return;
    uint64_t currentMask = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &current)) currentMask |= uint64_t(1) << i;
    if (currentMask == wanted) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64; ++i)
        if (wanted & (uint64_t(1) << i)) CPU_SET(i, &set);
    ::sched_setaffinity(0, sizeof set, &set);  // a refusal leaves the process as it was
}

// With CanChangeWizardMode false, WizardMode is left untouched while everything else is read
// again.
void TFSyncMain::ReadConfiguration(bool CanChangeWizardMode) {
    CP(QStringLiteral("ReadConfiguration"));
    UseWindowsAPI = readMain(QStringLiteral("UseWindowsAPI")) == QStringLiteral("1");
    NeverSplitJobs = readMain(QStringLiteral("NeverSplitJobs")) == QStringLiteral("1");
    ThreadPriority = int(readInt(QStringLiteral("ThreadPriority"), 3));
    GlobalSettings = int(readInt(QStringLiteral("GlobalSettings"), 0));
    NeverShareDatabase = (GlobalSettings & 2) != 0;
    // Cleared first, so a password from an earlier read does not survive once bit 8 is off.
    RemoteEditingPassword.clear();
    if (GlobalSettings & 8)
        RemoteEditingPassword =
            IniValueToWide(UnscrambleWithLength(ReadSettingA(QStringLiteral("RemoteEditingPassword"), kLoaderMain)));
    RsyncPath = readMain(QStringLiteral("RsyncPath"));
    if (RsyncPath.isEmpty()) RsyncPath = QStringLiteral("/usr/bin/rsync");
    AppState().SetRsyncExePath(RsyncPath);

    // The background scheduler's auto-start state.
    SUO = ReadSetting(QStringLiteral("StartupOptionV4"), SettingsRegistryMark);
    if (SUO.isEmpty()) SUO = readMain(QStringLiteral("StartupOptionV4"));
    // Storing "10" in place of "15" keeps the warning from coming back at the next start.
    if (SUO == QStringLiteral("15")) {
        ESCWarning(QStringLiteral("The auto-start for the Background Scheduler could not be saved in the settings store."),
                   false);
        loaderWriteStartupOption(QStringLiteral("10"));
        SUO = QStringLiteral("10");
    }
    // The older StartupOption name counts only when StartupOptionV4 is empty in both places.
    if (SUO.isEmpty()) SUO = ReadSetting(QStringLiteral("StartupOption"), SettingsRegistryMark);
    if (SUO.isEmpty()) SUO = readMain(QStringLiteral("StartupOption"));
    // A branding without the welcome screen goes straight to Advanced Mode.
    if (CanChangeWizardMode)
        WizardMode = (SUO.isEmpty() ? true : isYes(readMain(QStringLiteral("WizardMode")))) && ShowWelcomeScreen;
    // Promotes the older "1" to "4", which the block below turns into "5" in this same run.
    if (SUO == QStringLiteral("1") && isYes(readMain(QStringLiteral("CurrentState")))) SUO = QStringLiteral("4");
    // Stands before the "4" case, which sets "5" and enables the auto-start itself; the other way
    // round it would be enabled twice.
    if (SUO == QStringLiteral("5")) EnableBackgroundSchedulerAutostart();
    if (SUO == QStringLiteral("4")) {
        loaderWriteStartupOption(QStringLiteral("5"));
        SUO = QStringLiteral("5");
        EnableBackgroundSchedulerAutostart();
        // Once the scheduler has started, this process closes; otherwise it takes on the
        // auto-start role itself, minimized.
        if (StartBackgroundScheduler()) {
            CloseAppNow = true;
        } else {
            parAutoStart = true;
            parRunMinimize = true;
        }
    }
    // An existing run entry overrides the stored state in memory only; nothing is written back.
    if (SUO != QStringLiteral("5") && RunValueExists()) SUO = QStringLiteral("5");
    // Has to follow the "4" case, which may just have set parAutoStart.
    if (CanChangeWizardMode && (parAutoStart || parAskPasswords)) WizardMode = false;

    ProcessBufSize(readMain(QStringLiteral("BufSize")));
    ProcessMemSize(readMain(QStringLiteral("MemSize")), true);
    LogOptCode = uint32_t(readInt(QStringLiteral("Logging"), 3));
    bool ok = false;
    EmailOptions = readMain(QStringLiteral("EmailOptions")).trimmed().toULongLong(&ok);
    // Testing ok rather than the value lets a stored 0 stand.
    if (!ok) EmailOptions = 2;
    AppState().SetEmailOptions(EmailOptions);
    AppState().NotificationOptionsLoaded = true;
    GlobalExcludeMasks = ReadSettingA(QStringLiteral("GlobalExcludeMasks"), kLoaderMain);
    NotToZipMasks = ReadSettingA(QStringLiteral("NotToZipMasks"), kLoaderMain);
    NotForPartialMasks = ReadSettingA(QStringLiteral("NotForPartialMasks"), kLoaderMain);
    MinPartialSize = readInt(QStringLiteral("MinPartialSize"), 524288);
    S3PartSize = readInt(QStringLiteral("S3PartSize"), 536870912);
    // All three lists must be empty; a single empty list beside a filled one stays empty.
    if (GlobalExcludeMasks.isEmpty() && NotToZipMasks.isEmpty() && NotForPartialMasks.isEmpty()) {
        // A configuration that has stored no lists yet; a stored list is taken as the user left it.
        AppState().SetGlobalExcludeMasks(DefaultGlobalExcludeMasks + QStringLiteral("Incoming Quorvanta Packages"));
        NotToZipMasks = "(none)";
        NotForPartialMasks = "*.jpg;*.gif;*.doc;*.xls;*.docx;*.xlsx;*.zip;*.ini;*.txt";
    } else {
        AppState().SetGlobalExcludeMasks(IniValueToWide(GlobalExcludeMasks));
    }
    AppState().MinPartialSize = MinPartialSize;
    AppState().S3PartSize = S3PartSize;
    AppState().SetNotForPartialMasks(IniValueToWide(NotForPartialMasks));

    TempPath = ExpandEnvVars(readMain(QStringLiteral("TempPath")));
    // The detail switches are only ever switched on here; the command line may have set more.
    LoggingOptions = LogOptCode | (LoggingOptions.load() & 0x1F80u);
    iKeepMaxLogFiles = int(readInt(QStringLiteral("KeepMaxLogs"), 50));
    iLogRealtimeStatusMinutes = int(readInt(QStringLiteral("LogRealtimeStatusMinutes"), -1));
    iRealtimeKeepAliveSeconds = int(readInt(QStringLiteral("RealtimeKeepAliveSeconds"), -1));
    iMaxThreads = int(readInt(QStringLiteral("MaxThreadsPerProcess"), 20));
    iSeparateProcesses = int(readInt(QStringLiteral("SeparateProcesses"), 3));
    iShutdownWait = int(readInt(QStringLiteral("ShutdownWaitSecs"), 300));

    LogPath = !parLogPath.isEmpty() ? parLogPath : readMain(QStringLiteral("LogFolder"));
    if (LogPath.isEmpty()) {
        const QString common = GetAllUsersDataFolder() + u'/' + ProductFolderName + QStringLiteral("/Logs");
        const QString user = GetAppDataFolder() + ProductFolderName + QStringLiteral("/Logs");
        // An existing folder wins, the common one first; if neither exists the common path is
        // taken. The choice is stored, so later starts keep it even if the other folder appears. A
        // folder from the command line never gets here and is not stored.
        LogPath = QFileInfo(common).isDir() ? common : (QFileInfo(user).isDir() ? user : common);
        WriteSetting(QStringLiteral("LogFolder"), LogPath, kLoaderMain);
    }

    // The default code 3 lacks bit 0x40, so this log starts only on request, and not again while
    // it is open.
    if (((LogOptCode & 0x40) != 0 || parIndyLogging) && !ThreadLogOpen) StartIndyLogging();

    DiffTool = readMain(QStringLiteral("DiffTool"));
    DatabasePath = ExpandEnvVars(readMain(QStringLiteral("DatabasePath")));
    // The folder of the file-list databases is the program's, for every profile it runs.
    SetDatabasePathGlobal(DatabasePath);
    // Works on the global path, which is why that is set before the call and read back into the
    // field after it.
    DetermineDatabaseFolder();
    DatabasePath = DatabasePathGlobal();
    const QString synthetic = readMain(QStringLiteral("SyntheticStatus"));
    lastsyntheticwarning = synthetic.toDouble(&ok);
    if (!ok) lastsyntheticwarning = 0;
}
