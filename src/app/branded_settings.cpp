#include "app/branded_settings.h"

#include "app/app_profile.h"
#include "app/branding.h"
#include "filesystem/file_list_entry.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/config_locations.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/message_helpers.h"
#include "foundation/password_scrambling.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "foundation/program_texts.h"
#include "foundation/settings_store.h"
#include "platform/registry_store.h"
#include "profile/app_state.h"
#include "profile/deletion_log.h"
#include "profile/profile_types.h"
#include "remote/remote_settings.h"
#include "run/sync_email_host.h"
#include "run/sync_profile_run.h"
#include "scheduler/scheduler_engine.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>

QString ProgramWebSite;
QString DisplayVersionText = QStringLiteral("6 Beta 72");
std::atomic<bool> StandardSettingsKeys{false};
std::atomic<bool> DisallowAbsoluteRemotePaths{false};
QString BrandedFixedServer;
std::atomic<bool> BrandedBackupMode{false};
QStringList BrandedDestinationNames;
QStringList BrandedDestinationURLs;
std::atomic<bool> BrandedNoProtocol{false};
std::atomic<bool> BrandedSingleProtocol{false};
std::atomic<bool> ShowWelcomeScreen{true};
std::atomic<bool> SameEncryptionPhraseForAll{false};
QString GlobalEncryptionPhrase;

namespace {

const QString kMain = QStringLiteral("Main");
const QString kOtherDestination = QStringLiteral("Other Destination");

std::mutex gSubdomainLock;
QString gSubdomain;

// A value of "Main" stored compact, INI-escaped and scrambled with its length.
QString readScrambledMainValue(const char* Name) {
    return IniValueToWide(UnscrambleWithLength(ReadSettingA(QString::fromLatin1(Name), kMain)));
}

void writeScrambledMainValue(const char* Name, const QString& Value) {
    QByteArray ini;
    WideToIniValue(Value, 0, ini);
    WriteSettingA(QByteArray(Name), ScrambleWithLength(ini, true), kMain);
}

// "Files" under "Software\Quorvanta" of the machine root; whether that key exists.
bool readMachineFilesValue(QString& Value) {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, QByteArrayLiteral("Software\\Quorvanta"), 0, KEY_READ, &key) != 0) return false;
    uint32_t type = 0;
    uint32_t size = 0;
    if (RegQueryValueExA(key, QByteArrayLiteral("Files"), &type, nullptr, &size) == 0 && size > 0) {
        QByteArray data(int(size), '\0');
        if (RegQueryValueExA(key, QByteArrayLiteral("Files"), &type, reinterpret_cast<uint8_t*>(data.data()), &size) == 0) {
            data.truncate(int(size));
            while (data.endsWith('\0')) data.chop(1);
            Value = QString::fromLocal8Bit(data);
        }
    }
    RegCloseKey(key);
    return true;
}

bool startsWithNoCase(const QString& Text, const char* Prefix) {
    return Text.startsWith(QLatin1String(Prefix), Qt::CaseInsensitive);
}

// The subdomain put right after "://" (at the start without one), with "." unless one follows.
QString withSubdomain(const QString& URL, const QString& Subdomain) {
    const qsizetype scheme = URL.indexOf(QLatin1String("://"));
    const qsizetype at = scheme < 0 ? 0 : scheme + 3;
    const bool dotFollows = at < URL.size() && URL.at(at) == u'.';
    return URL.left(at) + Subdomain + (dotFollows ? QString() : QStringLiteral(".")) + URL.mid(at);
}

int serverPort(const TBrandingForm& F) {
    bool ok = false;
    const int port = F.Text(QStringLiteral("edServerPort")).trimmed().toInt(&ok);
    return ok ? port : 21;
}

bool otherDestination(const TDestinationChoice& Combo) {
    return BrandingForm() && Combo.Exists && Combo.Text == kOtherDestination;
}

QString joinRight(const QString& Prefix, const QString& Path) {
    if (Prefix.isEmpty()) return Path;
    return NormalizePath(CombinePath(Prefix, Path, u'/'), u'/');
}

}  // namespace

QString GlobalSubdomain() {
    std::lock_guard lock(gSubdomainLock);
    return gSubdomain;
}

void SetGlobalSubdomain(const QString& Subdomain) {
    std::lock_guard lock(gSubdomainLock);
    gSubdomain = Subdomain;
}

void ResetBrandingValues() {
    ProgramWebSite.clear();
    DisplayVersionText = QStringLiteral("6 Beta 72");
    StandardSettingsKeys = false;
    DisallowAbsoluteRemotePaths = false;
    BrandedFixedServer.clear();
    BrandedBackupMode = false;
    BrandedDestinationNames.clear();
    BrandedDestinationURLs.clear();
    BrandedNoProtocol = false;
    BrandedSingleProtocol = false;
    ShowWelcomeScreen = true;
    SameEncryptionPhraseForAll = false;
    SharedCredentials = false;
    GlobalEncryptionPhrase.clear();
    SetGlobalSubdomain(QString());
    SetGlobalCredentials(QString(), QString());
    BrandingDetectsUnchangedForWebDAV = false;
}

QString DataFolderNameFor(const QString& Name) { return Name.toLower(); }

void ApplyBrandingValues(const TBrandingForm& F, const QString& CommonDataFolder, TdmScheduler* Scheduler) {
    try {
        // The product name, and the log ending of the partner that asks for ".txt".
        const QString product = F.Text(QStringLiteral("edProductName"));
        ProductDisplayName = product;
        AppState().SetProductNameText(product);
        if (product.contains(QLatin1String("Morvelink"))) LogFileExtension = QStringLiteral(".txt");

        // The data name: the machine's "Files" value, else the product name without blanks when
        // no data folder of the current name exists.
        TConfigLocations where = ConfigLocations();
        const QString common =
            CommonDataFolder.isEmpty() ? QFileInfo(where.AllUsersFolder).path() : CommonDataFolder;
        const QString oldFolder = common + u'/' + DataFolderNameFor(ProductFolderName);
        QString files;
        if (readMachineFilesValue(files)) {
            if (!files.isEmpty()) ProductFolderName = files;
        } else if (!QFileInfo(oldFolder).isDir()) {
            ProductFolderName = QString(product).remove(u' ');
        }
        // The all-users data folder follows the data name.
        if (where.AllUsersFolder == oldFolder) {
            where.AllUsersFolder = common + u'/' + DataFolderNameFor(ProductFolderName);
            SetConfigLocations(where);
        }

        ProgramWebSite = F.Text(QStringLiteral("edWebsite"));
        if (ProgramWebSite.contains(QLatin1String("quelm.htm"))) {
            StandardSettingsKeys = true;
            AppState().BrandedPartnerMode = true;
            AppState().EmailDelayUnits = 10;
            AskForVolumeInThread = false;
        }

        if (F.Has(QStringLiteral("cbDisallowAbsoluteFTPPaths")))
            DisallowAbsoluteRemotePaths = F.Checked(QStringLiteral("cbDisallowAbsoluteFTPPaths"));
        const QString version = F.Text(QStringLiteral("edVersion")).trimmed();
        if (!version.isEmpty()) {
            DisplayVersionText = version;
            SetProgramVersionText(version);
        }
        UpdateCheckURL = F.Text(QStringLiteral("edCheckForUpdateURL"));

        if (F.Checked(QStringLiteral("cbSpecifyServer")))
            BrandedFixedServer = QString::fromLatin1(F.Text(QStringLiteral("edServerURL")).trimmed().toLatin1());

        int protocols = 0;
        for (const char* box : {"cbFTP", "cbSSH", "cbS3", "cbHTTP", "cbWebDAV"})
            if (F.Checked(QString::fromLatin1(box))) ++protocols;
        BrandedNoProtocol = protocols == 0;
        BrandedSingleProtocol = protocols == 1;
        SharedCredentials = F.Checked(QStringLiteral("cbSpecifyServer")) && F.Checked(QStringLiteral("cbOnlyOneFTPUsername"));
        SameEncryptionPhraseForAll = F.Checked(QStringLiteral("cbOnlyOneEncryptionPhrase"));
        ShowWelcomeScreen = !F.Checked(QStringLiteral("cbAdvancedModeOnly"));
        BrandingDetectsUnchangedForWebDAV = F.Checked(QStringLiteral("cbAutoDetectUnchangedForWebDAV"));

        if (Scheduler) ApplyBrandingToScheduler(F, *Scheduler);

        // The e-mail notifications carry the branding's additional text (read by mail threads from
        // the branding object, which stays unchanged from now on).
        EmailHost().BrandingEmailText = [] {
            const TBrandingForm* branding = BrandingForm();
            if (!branding || !branding->Has(QStringLiteral("memMoreEmailText"))) return QString();
            const QString text = branding->Lines(QStringLiteral("memMoreEmailText")).join(QStringLiteral("\r\n"));
            return text == QStringLiteral("memMoreEmailText") ? QString() : text;
        };

        if (!BrandedFixedServer.isEmpty()) {
            BrandedBackupMode = true;
            PreviewWindowTitle = QStringLiteral("Backup Preview");
        }
    } catch (const std::exception&) {
        ESCWarning(QStringLiteral("Branding Error"), false);
    }
}

void ApplyBrandingToScheduler(const TBrandingForm& F, TdmScheduler& Scheduler) {
    if (!F.Has(QStringLiteral("cbDownloadXML"))) return;
    Scheduler.DownloadXML = F.Checked(QStringLiteral("cbDownloadXML"));
    Scheduler.XMLURL = F.Text(QStringLiteral("edXMLURL"));
    bool ok = false;
    int minutes = F.Text(QStringLiteral("edDownloadXMLMinutes")).trimmed().toInt(&ok);
    if (!ok) minutes = 15;
    Scheduler.XMLInterval = minutes / 1440.0;
    Scheduler.DeleteNonImportedJobs = F.Checked(QStringLiteral("cbDeleteNonImportedJobs"));
}

void ApplyBrandingValuesPartTwo(const TBrandingForm& F, const std::function<QString()>& AskSubdomain) {
    try {
        if (SharedCredentials) {
            QString user, password;
            GetGlobalCredentials(user, password);
            if (user.isEmpty())
                SetGlobalCredentials(readScrambledMainValue("GlobalFTPUser"), readScrambledMainValue("GlobalFTPPassword"));
        }

        if (!F.Checked(QStringLiteral("cbNeedSubdomain"))) {
            SetGlobalSubdomain(QString());
        } else if (GlobalSubdomain().isEmpty()) {
            SetGlobalSubdomain(readScrambledMainValue("GlobalSubdomain"));
            if (GlobalSubdomain().isEmpty() && AskSubdomain) {
                SetGlobalSubdomain(AskSubdomain().left(50));
                StoreGlobalFTPCredentials();
            }
        }
        const QString subdomain = GlobalSubdomain();

        if (!subdomain.isEmpty() && F.Checked(QStringLiteral("cbSpecifyServer")) && BrandedFixedServer.startsWith(u'.'))
            BrandedFixedServer = subdomain + BrandedFixedServer;

        QStringList names = F.Lines(QStringLiteral("memDestNames"));
        QStringList urls = F.Lines(QStringLiteral("memDestURLs"));
        BrandedDestinationNames.clear();
        BrandedDestinationURLs.clear();
        if (!names.isEmpty()) {
            bool hasOther = false;
            for (QString& name : names)
                if (name.contains(QLatin1String("Local or LAN Volume"))) {
                    name = kOtherDestination;
                    hasOther = true;
                }
            if (!hasOther) {
                // The added entry's URL is empty even when the file has more URL lines than names.
                while (urls.size() < names.size()) urls << QString();
                urls.resize(names.size());
                names << kOtherDestination;
                urls << QString();
            }
            for (int i = 0; i < names.size(); ++i) {
                QString url = i < urls.size() ? urls.at(i) : QString();
                if (!subdomain.isEmpty() && !url.isEmpty()) url = withSubdomain(url, subdomain);
                BrandedDestinationNames << names.at(i);
                BrandedDestinationURLs << url;
            }
        }

        if (SameEncryptionPhraseForAll && GlobalEncryptionPhrase.isEmpty())
            GlobalEncryptionPhrase = readScrambledMainValue("GlobalEncryptionPhrase");
    } catch (const std::exception&) {
        ESCWarning(QStringLiteral("Branding Error"), false);
    }
}

// ---- Destinations.

QString GetBrandedDestinationURL(const TDestinationChoice& Combo) {
    if (!Combo.Exists || !Combo.Visible || Combo.Index < 0 || Combo.Index >= BrandedDestinationURLs.size()) return {};
    return BrandedDestinationURLs.at(Combo.Index);
}

QString GetBrandedDefaultFolder(const TDestinationChoice& Combo) {
    const TBrandingForm* F = BrandingForm();
    if (!F || !Combo.Exists || !Combo.Visible || Combo.Index < 0) return {};
    const QStringList folders = F->Lines(QStringLiteral("memDefaultFolders"));
    return Combo.Index < folders.size() ? folders.at(Combo.Index) : QString();
}

bool CompleteBrandedDestinationPath(const TDestinationChoice& Combo, QString& RightPath, TFTPSettings& Settings,
                                    QString& HiddenPrefix) {
    const TBrandingForm* F = BrandingForm();
    const bool other = otherDestination(Combo);
    QString working = RightPath;
    if (!HiddenPrefix.isEmpty()) {
        if (IsAbsolutePathOrURL(RightPath) || RightPath.startsWith(HiddenPrefix) || other) {
            HiddenPrefix.clear();
        } else if (F && Combo.Exists) {
            const QString url = GetBrandedDestinationURL(Combo);
            if (!url.isEmpty()) HiddenPrefix = url;
            working = joinRight(HiddenPrefix, RightPath);
        }
    }
    if (F && !IsAbsolutePathOrURL(working) && !working.contains(QLatin1String("://"))) {
        HiddenPrefix = GetBrandedDestinationURL(Combo);
        if (HiddenPrefix.isEmpty() && F->Checked(QStringLiteral("cbSpecifyServer")) && !other) {
            RightPath = NormalizePath(F->Text(QStringLiteral("edServerPrefix")) + F->Text(QStringLiteral("edServerURL")) +
                                          u'/' + RightPath,
                                      u'/');
            ApplyBrandedProtocolSettings(Settings, true, RightPath);
        }
        working = joinRight(HiddenPrefix, RightPath);
    }
    if (F) AdjustSettingsToURLScheme(Settings, working);
    return true;
}

bool ApplyBrandedProtocolSettings(TFTPSettings& Settings, bool Force, const QString& URL) {
    const TBrandingForm* F = BrandingForm();
    if (!F) return true;
    const bool single = BrandedSingleProtocol;
    if (!single && !Force && Settings.FTPPort >= 1) return true;
    if (single) Settings.FTPPort = serverPort(*F);
    Settings.ASCIIMode = false;
    auto only = [&](const char* Box) { return single && F->Checked(QString::fromLatin1(Box)); };
    if (only("cbFTP") || startsWithNoCase(URL, "FTP://")) {
        Settings.FTPMethod = 0;
        Settings.PassiveMode = true;
        if (!only("cbFTP")) Settings.FTPPort = 21;
    } else if (only("cbSSH") || startsWithNoCase(URL, "SFTP://")) {
        if (Settings.FTPMethod != 3 && Settings.FTPMethod != 11 && Settings.FTPMethod != 12) Settings.FTPMethod = 3;
        Settings.SSHAuth = 4;
        if (!only("cbSSH")) Settings.FTPPort = 22;
    } else if (only("cbS3") || startsWithNoCase(URL, "S3://")) {
        Settings.FTPMethod = 6;
        Settings.SecurityMode = 1;
        if (!only("cbS3")) Settings.FTPPort = 443;
    } else if (only("cbHTTP")) {
        Settings.FTPMethod = 7;
        Settings.FTPPort = 80;
    } else if (only("cbWebDAV") || startsWithNoCase(URL, "HTTP")) {
        Settings.FTPMethod = 4;
        Settings.SSHAuth = 1;
        Settings.SSLVersion = 12;
        // A plain "http://" address talks to the plain port; only "https://" takes the TLS port.
        if (!only("cbWebDAV")) Settings.FTPPort = startsWithNoCase(URL, "HTTPS://") ? 443 : 80;
    }
    return true;
}

bool AdjustSettingsToURLScheme(TFTPSettings& Settings, const QString& URL) {
    QString scheme, host, path, user, password;
    ParseURL(URL, false, scheme, host, path, user, password);
    const TBrandingForm* F = BrandingForm();
    if (F && F->Checked(QStringLiteral("cbSpecifyServer")) && !scheme.isEmpty() &&
        scheme.compare(F->Text(QStringLiteral("edServerPrefix")).trimmed(), Qt::CaseInsensitive) == 0)
        Settings.FTPPort = serverPort(*F);
    const auto is = [&](const char* S) { return scheme.compare(QLatin1String(S), Qt::CaseInsensitive) == 0; };
    const auto webMethod = [&] {
        const int m = Settings.FTPMethod;
        if (m != 4 && m != 5 && m != 7 && m != 10) Settings.FTPMethod = 4;
    };
    const int port = Settings.FTPPort;
    if (is("FTP://")) {
        if (Settings.FTPMethod > 2) Settings.FTPMethod = 0;
        if (port == 0 || port == 22 || port == 80 || port == 443) Settings.FTPPort = 21;
    } else if (is("HTTP://")) {
        webMethod();
        if (port == 0 || port == 21 || port == 22) Settings.FTPPort = 80;
        Settings.SSHAuth = 1;
    } else if (is("HTTPS://")) {
        webMethod();
        if (port == 0 || port == 21 || port == 22 || port == 80) Settings.FTPPort = 443;
        Settings.SSHAuth = 1;
    } else if (is("S3://")) {
        Settings.FTPMethod = 6;
        Settings.FTPPort = 80;
    } else if (is("AZ://")) {
        Settings.FTPMethod = 9;
        Settings.FTPPort = 80;
    } else if (is("GDOCS://")) {
        Settings.FTPMethod = 8;
        Settings.FTPPort = 80;
    } else if (is("RSYNC://")) {
        // rsync over SSH, or an rsync daemon spoken to directly.
        if (Settings.FTPMethod != 13 && Settings.FTPMethod != 14) Settings.FTPMethod = 13;
        if (Settings.FTPMethod == 13)
            Settings.FTPPort = 22;
        else if (port == 0 || port == 21 || port == 22 || port == 80 || port == 443)
            Settings.FTPPort = 873;
    } else if (is("SFTP://")) {
        if (Settings.FTPMethod != 3 && Settings.FTPMethod != 11 && Settings.FTPMethod != 12) Settings.FTPMethod = 3;
        if (port == 0 || port == 21 || port == 80 || port == 443) Settings.FTPPort = 22;
    }
    return true;
}

bool CheckBrandedEncryption(tProfile& Profile, const std::function<bool(tProfile&, bool)>& EditEncryption) {
    const TBrandingForm* F = BrandingForm();
    if (!F) return true;
    const bool required = F->Checked(QStringLiteral("cbAllUseZipAndEncryption"));
    const bool offered = F->Checked(QStringLiteral("cbOfferEncryptionInWizardMode"));
    if (!required && !offered) return true;
    if (!IsRemotePath(Profile.StoredRightPath)) return true;
    const bool complete = Profile.EncryptionLevel > 0 && Profile.CompressIndividuallyR && !Profile.EncryptionPassword.isEmpty();
    if (complete) return true;
    const bool answer = EditEncryption ? EditEncryption(Profile, required) : false;
    return required ? answer : true;
}

void StoreGlobalFTPCredentials() {
    if (SharedCredentials) {
        QString user, password;
        GetGlobalCredentials(user, password);
        writeScrambledMainValue("GlobalFTPUser", user);
        writeScrambledMainValue("GlobalFTPPassword", password);
    }
    const QString subdomain = GlobalSubdomain();
    if (!subdomain.isEmpty()) writeScrambledMainValue("GlobalSubdomain", subdomain);
}

void StoreGlobalEncryptionPhrase() {
    if (SameEncryptionPhraseForAll) writeScrambledMainValue("GlobalEncryptionPhrase", GlobalEncryptionPhrase);
}
