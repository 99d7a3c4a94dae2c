#include "app/sync_main.h"
#include "app/branded_settings.h"
#include "foundation/program_texts.h"
#include "app/branding.h"
#include "scheduler/main_pipe_client.h"

#include "app/autostart.h"
#include "app/profile_import_export.h"
#include "app/stderr_question_host.h"

#include "foundation/checkpoint_log.h"
#include "foundation/config_locations.h"
#include "foundation/date_time.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"
#include "profile/profile_unit_settings.h"
#include "profile/timer_log.h"
#include "run/sync_email.h"
#include "platform/file_names.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString VersionText = QStringLiteral("6 Beta 72");

namespace {

TFSyncMain* gMain = nullptr;
TCommandLineSwitches gSwitches;

std::mutex gTimingLock;
int gTimingFd = -1;

}  // namespace

TCommandLineSwitches& CommandLineSwitches() { return gSwitches; }

TFSyncMain* FSyncMain() { return gMain; }

int OpenOwnFileForWriting(const QString& FileName) {
    // O_NOFOLLOW: a link planted under the fixed name in a shared folder must not redirect the write.
    const int fd = ::open(fsname::Encode(FileName).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool GUITimingLogOpen() {
    std::lock_guard<std::mutex> guard(gTimingLock);
    return gTimingFd >= 0;
}

void GUITimingLog(const QByteArray& Line) {
    std::lock_guard<std::mutex> guard(gTimingLock);
    if (gTimingFd < 0) return;
    const QByteArray bytes = Line + "\r\n";
    const ssize_t written = ::write(gTimingFd, bytes.constData(), size_t(bytes.size()));
    Q_UNUSED(written);
}

void CloseGUITimingLog() {
    std::lock_guard<std::mutex> guard(gTimingLock);
    if (gTimingFd >= 0) ::close(gTimingFd);
    gTimingFd = -1;
}

// Opens the GUI timing log (used by the command line).
bool OpenGUITimingLog(const QString& FileName) {
    std::lock_guard<std::mutex> guard(gTimingLock);
    if (gTimingFd >= 0) ::close(gTimingFd);
    gTimingFd = OpenOwnFileForWriting(FileName);
    return gTimingFd >= 0;
}

TFSyncMain::TFSyncMain(QStringList AParams, TProfileFactory Factory, std::shared_ptr<IMainPipeClient> Pipe)
    : Params(std::move(AParams)), FFactory(std::move(Factory)), FPipe(std::move(Pipe)) {
    if (!FPipe) FPipe = std::make_shared<TSchedulerMainPipeClient>();
    gMain = this;
}

TFSyncMain::~TFSyncMain() {
    if (gMain == this) gMain = nullptr;
}

bool TFSyncMain::CP(const QString& CPText) {
    LastCPTime = 400000.0;
    return true;
}

bool TFSyncMain::CPMain(const QString& MainText) {
    LastCPTime = 400000.0;
    return true;
}

bool TFSyncMain::CPError(const void* Address, const QString& Msg) {
    LastCPTime = 400000.0;
    return true;
}

void TFSyncMain::SetExitStatus(int Status) {
    if (FExitStatus == exitDone) FExitStatus = Status;
}

void TFSyncMain::FormCreate() {
    CommonFormCreate();
    if (CloseAppNow) return;
    AppState().InRunning = false;
}

void TFSyncMain::CommonFormCreate() {
    Checkpoint(QStringLiteral("Build Number ") + QString::number(BuildNumber));
    GUIRunIDCounter = 536870912;
    CloseAppNow = false;
    GotFTPProfiles = false;
    parRunProfile = false;
    parRunProfiles.clear();
    parRunProfileIndex = 0;
    MainWindowCreated = true;
    CountingParentFoldersTakesTooLong.clear();

    // The service program counts only when it belongs to this installation (same build day).
    const QFileInfo service(ServiceProgramPath());
    NTServiceCapable = false;
    if (service.exists()) {
        const QFileInfo program(ProgramFilePath());
        const double days =
            std::abs(double(service.lastModified().toUTC().msecsTo(program.lastModified().toUTC()))) / 86400000.0;
        NTServiceCapable = days < 3.0;
    }

    ForShutDownProfiles.clear();
    ForStartupProfiles.clear();
    // A branding renames the product before the settings key is formed from its data name.
    if (const TBrandingForm* branding = BrandingForm()) ApplyBrandingValues(*branding);
    if (SettingsRootKey.load() != HKEY_USERS)
        SetSettingsRegKey(QStringLiteral("Software\\") + ProductFolderName);
    ConfigurationReadOnly = false;
    ProcessParameters();
}

void TFSyncMain::CommonFormShow() {
    try {
        OpenINIFile(false);
    } catch (const std::exception& E) {
        ESCWarning(QStringLiteral("Cannot open configuration file: ") + ShellExceptionMessage(E), false);
    }
    MakeINIBackupFile();
    SetCPUAffinity();
    if (!CloseAppNow) {
        ReadGlobalLogSettings();
        if (TimerLogLevel > 0)
            TimerLog(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + u' ' +
                         AppState().ProductNameText() + QStringLiteral(" v") + DisplayVersionText +
                         QStringLiteral(", build ") + QString::number(BuildNumber) + QStringLiteral("\r\n"),
                     1);
        ReadGlobalProfileSettings();
        CommunicationOK = false;
        if (TimerLogLevel > 9) TimerLog(QStringLiteral("CommunicationOK:") + (CommunicationOK ? u'Y' : u'N'), 10);
    }
}

void TFSyncMain::FormShow() {
    if (CloseAppNow) return;
    InFormShow = true;
    CommonFormShow();
    if (SaveGlobalBrandingConfig) {
        // The values the command line gave for the branding's shared configuration.
        StoreGlobalEncryptionPhrase();
        StoreGlobalFTPCredentials();
        CloseAppNow = true;
        InFormShow = false;
        return;
    }
    CheckProgramPassword();
    try {
        ReadConfiguration(true);
    } catch (const std::exception& E) {
        Checkpoint(QStringLiteral("ReadConfig Exception:") + ShellExceptionMessage(E) + QStringLiteral(" of type ") +
                   ExceptionClassName(E));
        HandleException(E, false, true, QString());
    }
    if (!CloseAppNow) FindCommandLineProfiles();
    InFormShow = false;
    if (CloseAppNow) return;
    FormShowDone = true;
}

void TFSyncMain::DeferredStart() {
    if (CloseAppNow) return;
    const bool importedOrExported = HandleCommandLineImportExport(*this);
    if (parVerb) {
        ProcessProfileVerb();
        return;
    }
    if (RunProfilesRequested) {
        RunCommandLineProfiles();
        return;
    }
    if (importedOrExported) return;
    std::printf("Quorvanta %s\n", QUORVANTA_VERSION_TEXT);
    std::fflush(stdout);
}

void TFSyncMain::FormDestroy() {
    // E-mails collected for the digest go out before the program ends (with the settings still open).
    if (!DigestStoreEmpty()) SyncEmail().FormDestroy();
    TZQIniPtr ini = ZQUseIniWrite.load();
    if (ini) {
        if (ConfigWritable) {
            try {
                std::lock_guard<std::recursive_mutex> guard(SettingsIniMutex());
                ini->UpdateFile();
            } catch (const std::exception&) {
                if (!AppState().parRunUnattended) ESCWarning(QStringLiteral("Could not write to config file."), false);
            }
        } else if (auto* mem = dynamic_cast<TZQMemIniFile*>(ini.get())) {
            // A read-only configuration is left as it is on disk.
            mem->Changed = false;
        }
        ZQUseIniWrite = TZQIniPtr();
        ZQUseIniRead.reset();
    }
    CloseGUITimingLog();
    if (gMain == this) gMain = nullptr;
}

void TFSyncMain::HandleSyntheticWarning(bool needsynthetic, bool needautoresume) {
    double V = lastsyntheticwarning;
    if (V > 0 && V < 4) {
        const int done = int(V);
        if (done & 1) needsynthetic = false;
        if (done & 2) needautoresume = false;
    }
    if (!(needautoresume || needsynthetic || V > 3)) return;
    if (LocalNow() - V < 1) return;
    // A stored date is a reminder asked for: it comes again a day later.

    const QString autoResumeStart = QStringLiteral(
        "WARNING: Your backups may need an integrity check.\r\n\r\nDue to an incompatibility in older versions of "
        "the software, data copied with the combination of the options \"Auto Resume\" and Encryption needs to be "
        "verified.\r\n\r\n");
    const QString advice = QStringLiteral(
        "In the Profile Overview in Advanced Mode, please right-click each profile that uses these settings and "
        "choose \"Test Backup Integrity\".\r\n\r\nWould you like to be reminded again tomorrow?");
    QString text;
    if (!needsynthetic) {
        text = autoResumeStart + advice;
    } else if (needautoresume) {
        text = autoResumeStart + QStringLiteral("In addition, data created with Synthetic Backup should be verified.\r\n\r\n") +
               advice;
    } else {
        text = QStringLiteral(
            "Apparently you have been using the Synthetic Backup feature with a Preview version of the software "
            "(Synthetic means the combination of Partial File Updating and Zipping).\r\n\r\nDue to various changes "
            "during the development process, Synthetic Backups must be tested for integrity.\r\n\r\nIn the Profile "
            "Overview in Advanced Mode, please right-click each profile that uses Synthetic Backup and choose "
            "\"Test Backup Integrity\".\r\n\r\nWould you like to be reminded again tomorrow?");
    }
    V = AskQuestion(text, true, false, -1) ? LocalNow() : 3.0;
    lastsyntheticwarning = V;
    WriteSetting(QStringLiteral("SyntheticStatus"), QString::number(V, 'g', 17), QStringLiteral("Main"));
}
