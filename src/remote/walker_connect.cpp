// Creation and connection of the remote walker: the back-end by method number, connecting with
// alternative servers ("presets.ini", section "ExtraServers"), shared and remembered credentials,
// client certificates and the password prompt, the server base folder, and the time-zone step.
#include "remote/sync_ftp_traverser.h"
#include "remote/walker_log.h"

#include "traversal/backend_registry.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/config_locations.h"
#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/ini_file.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "foundation/zq_thread.h"
#include "platform/code_pages.h"
#include "prep/sync_profile_prep.h"
#include "profile/app_state.h"
#include "profile/wide_string_list.h"
#include "remote/client_certificates.h"
#include "remote/password_prompt.h"
#include "remote/remote_settings.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <mutex>

using walkerlog::protocolLine;
using walkerlog::runLogLine;
using walkerlog::runLogExceptionLine;

namespace {

constexpr int32_t kMethodS3 = 6;
constexpr int32_t kMethodWebSite = 7;
constexpr int32_t kMethodGoogleDocs = 8;

constexpr int32_t kWalkerConnectFlagUTF8 = 0x1;
constexpr int32_t kWalkerConnectFlagReplace = 0x10;
constexpr int32_t kWalkerConnectFlagCustomPairs = 0x100;
constexpr int32_t kFlagUTCTimes = 0x200;
constexpr int32_t kFlagDetectTimezone = 0x400;
constexpr int32_t kFlagPeculiarServer = 0x800;

const QString kPasswordMissing = QStringLiteral("User name or password is missing");

const QString kS3LoginHint = QStringLiteral(
    "Login failed. Please check your S3 access details.\r\n"
    "\r\n"
    "Please note: in addition to creating an account with Amazon, you\r\n"
    "need to explicitly sign up for the Amazon S3 web service. Please\r\n"
    "make sure you have clicked on the button \"Sign Up For This Web\r\n"
    "Service\" on the Amazon Simple Storage web page.\r\n"
    "\r\n"
    "Another possible cause is if your computer's clock or timezone are not set correctly.");

bool isWebDAV(int32_t Method) { return Method == 4 || Method == 5 || Method == 10; }

// Serialises the prompts of worker threads; also guards the credentials a run remembers in its
// profile (mainthread_user, mainthread_pass), which the connecting threads of a run share.
std::mutex& promptLock() {
    static std::mutex m;
    return m;
}
// The remote settings dialog is showing a prompt.
std::atomic<bool> promptOpen{false};
std::atomic<TRemoteSettingsPrompt*> installedPrompt{nullptr};

std::mutex& presetsLock() {
    static std::mutex m;
    return m;
}
QString presetsFolderOverride;

bool isLoginFailure(const QString& Message) {
    static const char* const kMarks[] = {"530",       "LOGIN",    "LOGON",     "LOG ON",  "LOG IN",
                                         "FORBIDDEN", "PASSWORD", "INCORRECT", "AUTHENT"};
    const QString upper = Message.toUpper();
    for (const char* mark : kMarks)
        if (upper.contains(QLatin1String(mark))) return true;
    return false;
}

// Eight upper-case hexadecimal digits that identify the exception in the logs.
QString addressText(const std::exception& E) {
    return QStringLiteral("%1").arg(quint32(reinterpret_cast<quintptr>(&E)), 8, 16, QLatin1Char('0')).toUpper();
}

// The prompt's request and answer: it travels with the call to the GUI thread, so no answer of an
// earlier prompt can ever reach another connection.
struct TPromptRequest {
    tSyncFTPTraverser* Walker = nullptr;
    QString URL;
    QString User, Password;
    bool Success = false;
};

void runPromptOnGuiThread(void* Data) {
    auto* request = static_cast<TPromptRequest*>(Data);
    request->Success = request->Walker->EditPasswordSyncProc(request->URL, true, request->User, request->Password);
}

}  // namespace

void SetRemoteSettingsPrompt(TRemoteSettingsPrompt* Prompt) { installedPrompt = Prompt; }
TRemoteSettingsPrompt* RemoteSettingsPrompt() { return installedPrompt.load(); }

void tSyncFTPTraverser::SetPresetsFolder(const QString& Folder) {
    std::lock_guard lock(presetsLock());
    presetsFolderOverride = Folder;
}

QString tSyncFTPTraverser::PresetsFolder() {
    {
        std::lock_guard lock(presetsLock());
        if (!presetsFolderOverride.isEmpty()) return presetsFolderOverride;
    }
    return QCoreApplication::applicationDirPath();
}

void tSyncFTPTraverser::CreateDMSyncFTP(int32_t Method) {
    UseFTPLibrary = Method;
    dmSyncFTP = MakeBackend(Method, RunProfile()).release();
    if (dmSyncFTP) dmSyncFTP->TheFTPTraverser = this;
    if (Method == kMethodGoogleDocs) {
        // The store cannot resume, and its answers need more patience.
        if (Profile) Profile->AutoResume = false;
        RaiseFTPRetriesTo(10);
    }
}

void tSyncFTPTraverser::Disconnect() {
    try {
        if (dmSyncFTP) dmSyncFTP->FTPDisconnect();
    } catch (...) {
        // A connection that cannot even be closed is gone for this walker anyway.
    }
}

bool tSyncFTPTraverser::EditPasswordSyncProc(const QString& url, bool WithTimeout, QString& _user,
                                             QString& _password) {
    TRemoteSettingsPrompt* prompt = RemoteSettingsPrompt();
    bool ok = false;
    if (prompt) {
        promptOpen = true;
        try {
            ok = prompt->Edit(url, FTPSettings, WithTimeout, _user, _password);
        } catch (...) {
            promptOpen = false;
            throw;
        }
        promptOpen = false;
    }
    if (ok) {
        _user = _user.trimmed();
        _password = _password.trimmed();
        return true;
    }
    LastFTPError = kPasswordMissing;
    return false;
}

bool tSyncFTPTraverser::EditPasswordFromThread(QString& url, QString& _user, QString& _password) {
    std::lock_guard lock(promptLock());
    if (promptOpen) throw ZQFTPPasswordMissingException();
    // Only a thread of the program's own thread class can hand the dialog to the GUI thread. Any
    // other thread cannot ask anybody: its prompt counts as cancelled (taking an earlier prompt's
    // answer could send one server's credentials to another).
    TZQThread* thread = CurrentZQThread;
    if (!thread) {
        LastFTPError = kPasswordMissing;
        return false;
    }
    TPromptRequest request;
    request.Walker = this;
    request.URL = url;
    TZQThread::Synchronize(thread, TThreadMethod{&runPromptOnGuiThread, &request});
    if (!request.Success) return false;
    _user = request.User;
    _password = request.Password;
    return true;
}

bool tSyncFTPTraverser::Connect(const QString& url_, bool Unattended, TFTPSettings& _FTPSettings,
                                QString* NewUserName, QString* NewPassword, bool LocalFileExclusiveAccess,
                                bool CanTryAgain, bool Subfolders, bool ReturnPasswordAlways,
                                bool NoSubsMeansNoChDirAllowed, bool CanAskForPassword, bool isMainJobThread,
                                bool CanDetectTimezone) {
    // 1. Fresh connection state.
    DetectingTimezone = false;
    VaxMode = false;
    AtLeastOneRecursiveListingReturnedItems = false;
    RequireExclusiveAccess = LocalFileExclusiveAccess;
    DirectSIZEFailCount = 0;
    ListSizeFailCount = 0;
    if (NewPassword) NewPassword->clear();
    if (NewUserName) NewUserName->clear();
    LastFTPError.clear();

    // 2.-4. The URL and its parts; the path is absolute when the previous connection said so.
    // The side's base as the profile gives it: its '\' separators are '/' (the credentials keep
    // theirs).
    QString url = RemoteBaseWithSlashes(url_);
    if (TopFindFirstFolder.isEmpty()) TopFindFirstFolder = url;
    QString prefix, server, path, user, password;
    ParseURL(url, FTPSettings.AbsolutePath, prefix, server, path, user, password);
    const QString firstServer = server;

    // 5.-6. The walker's own copy of the side's settings.
    ChDirAllowed = Subfolders || !path.isEmpty() || !NoSubsMeansNoChDirAllowed;
    FTPSettings = _FTPSettings;
    if (!Subfolders) tSyncProfileBase::NormalizeFTPCommandNumber(FTPSettings.FTPCommandNumber);
    if (UseFTPLibrary == kMethodS3) FTPSettings.FTPFlags |= kWalkerConnectFlagUTF8;

    // 7. A retry with a new password needs somebody to type it and somewhere to return it.
    CanTryAgain = CanTryAgain && CanAskForPassword && NewPassword && !AppState().parNoErrorMessage.load();
    if (!ReturnPasswordAlways && password.isEmpty()) NewPassword = nullptr;

    // 8.-9. The program-wide values, and the next server of the rotation.
    LoadFTPTimeoutSettings();
    // Reading the settings again must not take Google Docs' higher retry count away.
    if (UseFTPLibrary == kMethodGoogleDocs) RaiseFTPRetriesTo(10);
    const bool rotate = RotateInParallel.load();
    if (rotate) {
        const int32_t next = std::atomic_ref<int32_t>(_FTPSettings.ServerRotateNumber).fetch_add(1) + 1;
        FTPSettings.ServerRotateNumber = next;
        FTPSettings.UsingReplacementServer = next - 1;
    }

    // The alternative servers of the first server name: "replace_" + name + "-" + n in section
    // "ExtraServers", each "server[,type[,port]]".
    int32_t n = 0;
    const auto SelectAlternativeServer = [&]() -> bool {
        ++n;
        const QString key = QStringLiteral("replace_") + firstServer + u'-' + QString::number(n);
        QString value;
        const QString presets = PresetsFolder() + QStringLiteral("/presets.ini");
        if (QFileInfo(presets).isFile()) {
            try {
                TZQMemIniFile ini(presets);
                value = FromAnsi(ini.ReadString("ExtraServers", ToAnsi(key), QByteArray()));
            } catch (const Exception&) {
                return false;
            }
        } else {
            value = ReadSetting(key, QStringLiteral("ExtraServers"));
        }
        if (value.isEmpty()) return false;
        const QStringList parts = value.split(u',');
        server = parts[0];
        runLogLine(QStringLiteral("Using extra server ") + QString::number(n));
        if (parts.size() > 1) {
            const QString type = parts[1].trimmed().toUpper();
            int32_t method = -1;
            if (type == QLatin1String("FTP")) {
                if (UseFTPLibrary > 2) method = 0;
            } else if (type == QLatin1String("WEBDAV")) {
                if (UseFTPLibrary != 4) method = 4;
            } else if (type == QLatin1String("SSH")) {
                method = 3;
            }
            if (method >= 0) {
                TdmSyncFTP_Base* old = dmSyncFTP;
                dmSyncFTP = nullptr;
                delete old;
                CreateDMSyncFTP(method);
            }
            if (parts.size() > 2) {
                bool ok = false;
                const int32_t port = parts[2].trimmed().toInt(&ok);
                if (ok) FTPSettings.FTPPort = port;
            }
        }
        return true;
    };

    // 10. The alternative server the previous connection ended on, or the one of the rotation.
    const int32_t using_ = FTPSettings.UsingReplacementServer;
    if (using_ >= 1) {
        n = using_ - 1;
        if (!SelectAlternativeServer()) {
            if (!rotate) throw EZQFTPNotConnected(QStringLiteral("Replacement Server Processing Error"));
            std::atomic_ref<int32_t>(_FTPSettings.ServerRotateNumber).store(1);
            FTPSettings.ServerRotateNumber = 1;
            FTPSettings.UsingReplacementServer = 0;
            n = 0;
            server = firstServer;
            runLogLine(QStringLiteral("Using main server"));
        }
    }

    // 11. Credentials shared by all profiles.
    if (SharedCredentials.load()) {
        QString globalUser, globalPassword;
        GetGlobalCredentials(globalUser, globalPassword);
        if (user.isEmpty() || (user == globalUser && password.isEmpty())) {
            user = globalUser;
            password = globalPassword;
        }
    }
    // 12. Credentials typed earlier in this run.
    if ((user.isEmpty() || password.isEmpty()) && Profile) {
        std::lock_guard lock(promptLock());
        if (!Profile->mainthread_pass.isEmpty()) {
            user = Profile->mainthread_user;
            password = Profile->mainthread_pass;
        }
    }

    bool result = false;
    bool entered = false;
    bool retryForNewPassword = false;
    QString enteredUser, enteredPassword;
    // 13. One round per attempt.
    for (;;) {
        if (!dmSyncFTP) {
            LastFTPError = QStringLiteral("No back-end for method ") + QString::number(UseFTPLibrary);
            protocolLine(QStringLiteral("SyncFTPTraverser.Connect Result: False"));
            return false;
        }
        // 13.1 A client certificate authenticates instead of a password.
        bool certificateUsed = false;
        if (!isWebDAV(UseFTPLibrary) && UseFTPLibrary != kMethodS3)
            certificateUsed =
                FindClientCertificate(ClientCertificates, QString::fromLatin1(FTPSettings.CertificateName)) > 0;

        // 13.2 The password prompt.
        const bool credentialsMissing = user.isEmpty() || password.isEmpty();
        const bool needPrompt =
            (retryForNewPassword && password.isEmpty()) ||
            (!Unattended && UseFTPLibrary != kMethodWebSite && !certificateUsed && credentialsMissing);
        if (needPrompt) {
            if (CanAskForPassword) {
                QString promptUser = user, promptPassword = password;
                const bool answered = IsGuiThread ? EditPasswordSyncProc(url, false, promptUser, promptPassword)
                                                  : EditPasswordFromThread(url, promptUser, promptPassword);
                if (!answered) {
                    LastFTPError = kPasswordMissing;
                    return false;
                }
                user = promptUser;
                password = promptPassword;
                entered = true;
                enteredUser = user;
                enteredPassword = password;
                if (Profile) {
                    std::lock_guard lock(promptLock());
                    Profile->mainthread_user = user;
                    Profile->mainthread_pass = password;
                }
            } else {
                if (!Profile) throw ZQFTPPasswordMissingException();
                {
                    std::lock_guard lock(promptLock());
                    user = Profile->mainthread_user;
                    password = Profile->mainthread_pass;
                }
                if (user.isEmpty() || password.isEmpty()) throw ZQFTPPasswordMissingException();
            }
        }

        // 13.3-13.5 The back-end's parameters.
        retryForNewPassword = false;
        ForceUTCAlways = false;
        ExpandEnvVarsInPlace(user);
        const uint32_t timeoutMs = static_cast<uint32_t>(FTPTimeout.load()) * 1000u;
        dmSyncFTP->FTPSetParameters(ToAnsi(prefix), ToAnsi(server), ToAnsi(user), ToAnsi(password),
                                    WideToFTPCharSet(path), timeoutMs, FTPSettings, LocalFileExclusiveAccess,
                                    ForceUTCAlways);
        if (ForceUTCAlways) {
            dmSyncFTP->FTPSettings.FTPFlags |= kFlagUTCTimes;
            FTPSettings.FTPFlags |= kFlagUTCTimes;
            dmSyncFTP->FTPSettings.ListingTimezoneOffsetMinutes = 0;
            dmSyncFTP->FTPSettings.SettingTimezoneOffsetMinutes = 0;
        }
        OurBaseFolder = path;
        protocolLine(QStringLiteral("\r\n\r\nNext FTP server: ") + server);

        try {
            // 13.6 A connected back-end is disconnected first.
            if (dmSyncFTP->FTPConnected()) Disconnect();
            const TDateTime now = LocalNow();
            protocolLine(DateTimeToStr(now) + QStringLiteral(" FTPConnect with timeout = ") +
                         QString::number(timeoutMs));
            dmSyncFTP->FTPConnect(timeoutMs, Unattended, isMainJobThread);

            // 13.7 An alternative WebDAV server must hold the folder.
            if (n > 0 && UseFTPLibrary == 4 && !DirectoryExists(path, true))
                throw EZQFTPNotConnected(QStringLiteral("WebDAV Error"));

            // 13.8 The server's folder right after login, as long as it is a plain absolute path.
            if (dmSyncFTP->FTPSettings.AbsolutePath) {
                ServerBaseFolder.clear();
                protocolLine(QStringLiteral(" Path is absolute"));
            } else {
                try {
                    QString folder = FTPToWideCharSet(dmSyncFTP->FTPRetrieveCurrentDir());
                    if (!dmSyncFTP->FTPCanHaveLeadingSpaces()) folder = folder.trimmed();
                    ServerBaseFolder = folder;
                } catch (const Exception&) {
                    ServerBaseFolder.clear();
                }
                protocolLine(QStringLiteral(" Server base path: ") + ServerBaseFolder);
                // "/" adds nothing, and a VMS or Windows-style answer cannot be put before a path.
                if (ServerBaseFolder == QLatin1String("/") ||
                    (!ServerBaseFolder.isEmpty() && !ServerBaseFolder.startsWith(u'/'))) {
                    ServerBaseFolder.clear();
                    protocolLine(QStringLiteral(" Server base path cleared"));
                }
            }

            // 13.9 Connected.
            result = true;
            dmSyncFTP->FTPSettings.UsingReplacementServer = n;
            _FTPSettings.UsingReplacementServer = n;
            if (entered) {
                if (NewPassword) *NewPassword = enteredPassword;
                if (NewUserName) *NewUserName = enteredUser;
            }
        } catch (const Exception& E) {
            // 13.10 The failure, and whether another round may cure it.
            const QString address = addressText(E);
            // The report and standard error get the server's words; the address stays in the log.
            LastFTPError = E.Message();
            if (Profile && ThreadRunLogFile && ThreadRunLogFile->IsOpen() && !RunAborting()) {
                const QString time = RunLogTimingInfo.load() ? TimeToStr(LocalNow()) + QStringLiteral(": ") : QString();
                runLogExceptionLine(time + QStringLiteral("FTP Exception (3): ") + ExceptionClassName(E) + u' ' + E.Message() +
                           QStringLiteral(" @ ") + address);
            }
            const bool loginFailure = isLoginFailure(E.Message());
            // An unattended run has the failure's own one-line message and nobody to answer.
            if (loginFailure && UseFTPLibrary == kMethodS3 && !Unattended) {
                runLogLine(kS3LoginHint);
                if (CanTryAgain && IsGuiThread) ESCWarning(kS3LoginHint, false);
            }
            if (CanTryAgain && !Unattended && loginFailure &&
                (password.isEmpty() || !IsGuiThread ||
                 GetDecision(QStringLiteral("Login failed. The password is probably incorrect or it has been "
                                            "changed.\r\nWould you like to try to enter the correct, current "
                                            "password?"),
                             false, false, true, 60))) {
                password.clear();
                retryForNewPassword = true;
            }
            if (!retryForNewPassword && isMainJobThread && SelectAlternativeServer()) {
                // Another round on the next alternative server.
                continue;
            }
        }
        // 13.11
        if (!retryForNewPassword) break;
    }

    // 14. The user's replacement pairs.
    if ((FTPSettings.FTPFlags & kWalkerConnectFlagReplace) && (FTPSettings.FTPFlags & kWalkerConnectFlagCustomPairs) && !ReplacementList) {
        LoadCustomReplacements();
        TWideStringList pairs;
        pairs.SetCommaText(CustomReplacements());
        auto list = std::make_unique<QStringList>();
        for (int i = 0; i < pairs.Count(); ++i) *list << pairs[i];
        ReplacementList = std::move(list);
    }

    // 15. The server's time zone.
    if (result && (FTPSettings.FTPFlags & kFlagDetectTimezone)) {
        if (ForceUTCAlways) {
            FTPSettings.ListingTimezoneOffsetMinutes = FTPSettings.SettingTimezoneOffsetMinutes = 0;
            _FTPSettings.ListingTimezoneOffsetMinutes = _FTPSettings.SettingTimezoneOffsetMinutes = 0;
        } else {
            if (!path.isEmpty() && !path.startsWith(u'/')) path.prepend(u'/');
            const TDateTime now = LocalNow();
            const bool due = CanDetectTimezone && std::floor(now) > FTPSettings.LastTimezoneDetectedAt;
            if (due) {
                if (DetectTimezone(path)) {
                    dmSyncFTP->FTPSettings.FTPFlags |= kFlagUTCTimes;
                    FTPSettings.FTPFlags |= kFlagUTCTimes;
                    FTPSettings.LastTimezoneDetectedAt = now;
                    _FTPSettings.LastTimezoneDetectedAt = now;
                    _FTPSettings.ListingTimezoneOffsetMinutes = FTPSettings.ListingTimezoneOffsetMinutes;
                    _FTPSettings.SettingTimezoneOffsetMinutes = FTPSettings.SettingTimezoneOffsetMinutes;
                    _FTPSettings.FTPFlags = FTPSettings.FTPFlags;
                } else {
                    // A failed detection leaves the side as it was stored: what the detection
                    // changed (the offsets and the two time-zone flags) comes back from the
                    // profile's record; what this connection set up on its own copy stays.
                    constexpr int32_t kZoneFlags = kFlagUTCTimes | kFlagPeculiarServer;
                    FTPSettings.ListingTimezoneOffsetMinutes = _FTPSettings.ListingTimezoneOffsetMinutes;
                    FTPSettings.SettingTimezoneOffsetMinutes = _FTPSettings.SettingTimezoneOffsetMinutes;
                    FTPSettings.LastTimezoneDetectedAt = _FTPSettings.LastTimezoneDetectedAt;
                    FTPSettings.FTPFlags = (FTPSettings.FTPFlags & ~kZoneFlags) | (_FTPSettings.FTPFlags & kZoneFlags);
                    dmSyncFTP->FTPSettings.FTPFlags = (dmSyncFTP->FTPSettings.FTPFlags & ~kZoneFlags) |
                                                      (_FTPSettings.FTPFlags & kZoneFlags);
                }
            } else {
                dmSyncFTP->FTPSettings.FTPFlags |= kFlagUTCTimes;
                FTPSettings.FTPFlags |= kFlagUTCTimes;
                runLogLine(QStringLiteral("Timezone: listing offset ") +
                           QString::number(FTPSettings.ListingTimezoneOffsetMinutes) +
                           QStringLiteral(", timestamp setting offset ") +
                           QString::number(FTPSettings.SettingTimezoneOffsetMinutes));
                if (FTPSettings.FTPFlags & kFlagPeculiarServer) {
                    runLogLine(QStringLiteral("This server needs to be prepared for UTC times on each run."));
                    InitPeculiarServer(path);
                }
            }
        }
    }

    // 16.
    protocolLine(QStringLiteral("SyncFTPTraverser.Connect Result: ") +
                 (result ? QStringLiteral("True") : QStringLiteral("False")));
    return result;
}
