// Where the configuration lives and how it is opened: the location code, the INI file objects, the
// write test and the switch to a user-specific file, and the two backup generations.
#include "app/autostart.h"
#include "app/stderr_question_host.h"
#include "app/sync_main.h"
#include "app/branded_settings.h"

#include "foundation/checkpoint_log.h"
#include "foundation/config_locations.h"
#include "foundation/date_time.h"
#include "foundation/folders.h"
#include "foundation/message_helpers.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"

#include "platform/file_names.h"
#include "platform/safe_file_write.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kReadOnlyNotice = QStringLiteral("(configuration file is read-only - profiles cannot be edited)");

QString productName() { return AppState().ProductNameText(); }

// The program's INI objects: every call goes to the file at once. Creating one raises when its
// folder cannot be made, as no value could ever be stored there.
TZQIniPtr newProgramIni(const QString& FileName) {
    const QString folder = QFileInfo(FileName).absolutePath();
    if (!MakeSurePathExists(folder) || !QFileInfo(folder).isDir())
        throw EZQIniFileException(QStringLiteral("Cannot create folder \"%1\"").arg(folder));
    return std::make_shared<TZQIniFile>(FileName);
}

QString readRegistryValue(const QString& Name) { return ReadSetting(Name, SettingsRegistryMark); }

void writeRegistryValueForced(const QString& Name, const QString& Value) {
    WriteSetting(Name, Value, SettingsRegistryMark, true, false, 0, true);
}

// "Preferences" written twice, as the location switch always has.
void writePreferencesTwice(const QString& Value) {
    WriteSetting(QStringLiteral("Preferences"), Value, QStringLiteral("Registry"));
    writeRegistryValueForced(QStringLiteral("Preferences"), Value);
}

// A value under Key of the local machine root.
QString readMachineValue(const QString& Key, const QString& Name) {
    const HKEY root = SettingsRootKey.load();
    const QString key = SettingsRegKey();
    SettingsRootKey = HKEY_LOCAL_MACHINE;
    SetSettingsRegKey(Key);
    const QString value = readRegistryValue(Name);
    SetSettingsRegKey(key);
    SettingsRootKey = root;
    return value;
}

// Writes a value under Key of the local machine root (the key is created).
void writeMachineValue(const QString& Key, const QString& Name, const QString& Value) {
    const HKEY root = SettingsRootKey.load();
    const QString key = SettingsRegKey();
    SettingsRootKey = HKEY_LOCAL_MACHINE;
    SetSettingsRegKey(Key);
    writeRegistryValueForced(Name, Value);
    SetSettingsRegKey(key);
    SettingsRootKey = root;
}

int gSwitchDepth = 0;

// Said in Program Settings, beside the file in use, when the shared settings file is left for the
// user's own; the status bar of every start names only the file in use.
QString cannotBeWrittenNote(const QString& SharedFile) {
    return QStringLiteral("\n") + SharedFile +
           QStringLiteral(" cannot be written by this user: this user's own settings file is in use.");
}

// The stored start-up time lies on today's date, so writing it again would change only its time.
bool startupStoredToday() {
    bool ok = false;
    const double stored = ReadSetting(QStringLiteral("LastStartup"), QStringLiteral("Main")).toDouble(&ok);
    return ok && std::floor(stored) == std::floor(LocalNow());
}

// Whether a save of the settings file would get through: the file (its target when it is a link)
// can be opened for writing, and its folder takes the temporary file, the lock file and the rename.
// Opening for writing changes nothing; it fails as a save would on a read-only file, a file of
// another owner, an immutable file or a read-only file system.
bool settingsFileWritable(const QString& FileName) {
    const QByteArray name = fsname::Encode(FileName);
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return false;
    char resolved[PATH_MAX];
    if (!::realpath(name.constData(), resolved)) return false;
    const QByteArray folder = QByteArray(::dirname(resolved));
    return ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Writes the settings file now when it is kept in memory; throws when it cannot be written.
void updateSettingsFile() {
    if (TZQIniPtr writer = ZQUseIniWrite.load()) {
        std::lock_guard<std::recursive_mutex> guard(SettingsIniMutex());
        writer->UpdateFile();
    }
}
}  // namespace

QString TFSyncMain::NewPrefsLocationItemIndexToChar(int Index) {
    if (Index == 0) return QStringLiteral("0");
    if (Index == 1) return QStringLiteral("A");
    return QString(QChar(Index + 47));
}

int TFSyncMain::CharToNewPrefsLocationItemIndex(const QString& Code) {
    if (Code.size() != 1) return 1;
    if (Code == QStringLiteral("0")) return 0;
    if (Code == QStringLiteral("A")) return 1;
    const QChar c = Code.at(0);
    return (c.isDigit() ? c.digitValue() : 0) + 1;
}

void TFSyncMain::OpenINIFile(bool JustDetectPath) {
    Checkpoint(QStringLiteral("OpenINIFile"));
    ZQUseIniRead.reset();
    ZQUseIniWrite = TZQIniPtr();
    SetSettingsIniPath(SettingsRegistryMark);
    if (!ProtectEditingProfiles) ConfigurationReadOnly = false;

    QString code;
    if (!parIniFile.isEmpty()) {
        code = QStringLiteral("C");
        // The partner's older keys record the file named on the command line.
        if (StandardSettingsKeys) {
            try {
                WriteSetting(QStringLiteral("Preferences"), parIniFile, QStringLiteral("Main"));
                writeMachineValue(QStringLiteral("Software\\Quorvanta"), QStringLiteral("PreferencesV5"), parIniFile);
                writeMachineValue(QStringLiteral("Software\\Quorvanta"), QStringLiteral("PrefsPathV5"), parIniFile);
            } catch (const std::exception&) {
            }
        }
    } else {
        code = readMachineValue(QStringLiteral("Software\\Quorvanta"), QStringLiteral("PreferencesV5"));
        if (code.isEmpty())
            code = readMachineValue(QStringLiteral("Software\\") + productName(), QStringLiteral("PreferencesV5"));
        if (code.isEmpty() && StandardSettingsKeys) {
            code = readMachineValue(QStringLiteral("Software\\Quorvanta"), QStringLiteral("Preferences"));
            if (code.isEmpty())
                code = readMachineValue(QStringLiteral("Software\\") + productName(), QStringLiteral("Preferences"));
        }
        // A machine-wide path stands for the file as if it had been named on the command line.
        if (code.size() > 1) parIniFile = code;
        if (code.isEmpty()) code = readRegistryValue(QStringLiteral("Preferences"));
        Checkpoint(QStringLiteral("RegOpt=") + code);
        if (code.isEmpty()) {
            const QString besideProgram =
                QFileInfo(ProgramFilePath()).absolutePath() + u'/' + productName() + QStringLiteral(".ini");
            code = QFileInfo::exists(besideProgram) ? QStringLiteral("1") : QStringLiteral("A");
            writeRegistryValueForced(QStringLiteral("Preferences"), code);
        }
    }

    TZQIniPtr ini;
    // The all-users file when this user cannot open it and the user's own file is taken instead.
    QString unusableShared;
    const bool registryMode = code.size() == 1 && code.at(0) < u'1';
    if (registryMode) {
        PrefsRadioIndex = 0;
    } else {
        PrefsRadioIndex = code.size() == 1 ? CharToNewPrefsLocationItemIndex(code) : 4;
        try {
            if (code == QStringLiteral("C")) {
                PrefsRadioIndex = 4;
                ini = newProgramIni(parIniFile);
            } else if (code.size() > 1) {
                ini = newProgramIni(code);
            } else if (code == QStringLiteral("A")) {
                try {
                    ini = CreateAllUsersIni(productName(), newProgramIni);
                } catch (const std::exception& E) {
                    Checkpoint(QStringLiteral("Exception: ") + ShellExceptionMessage(E));
                    unusableShared = GetAllUsersDataPath(productName()) + u'/' + productName() + QStringLiteral(".ini");
                    ini = CreateAppDataIni(productName(), newProgramIni);
                    code = QStringLiteral("2");
                    writePreferencesTwice(code);
                    PrefsRadioIndex = CharToNewPrefsLocationItemIndex(code);
                }
            } else if (code == QStringLiteral("2")) {
                ini = CreateAppDataIni(productName(), newProgramIni);
            } else {
                ini = CreateIniBesideExe({productName() + QStringLiteral("PRO"), productName()}, true, newProgramIni);
            }
        } catch (const std::exception& E) {
            Checkpoint(QStringLiteral("Exception: ") + ShellExceptionMessage(E));
            ini.reset();
        }
        if (!ini && code != QStringLiteral("A")) {
            try {
                ini = CreateAllUsersIni(productName(), newProgramIni);
            } catch (const std::exception& E) {
                Checkpoint(QStringLiteral("Exception: ") + ShellExceptionMessage(E));
            }
        }
    }
    PrefsCode = code;

    if (ini) {
        ZQUseIniWrite = ini;
        ZQUseIniRead = ini;
        SetSettingsIniPath(ini->FileName());
        IniFileLocationLabel = QStringLiteral("Current config file:\n") + ini->FileName();
        StatusBarText = QStringLiteral(" Current config file: ") + ini->FileName();
        if (!unusableShared.isEmpty()) IniFileLocationLabel += cannotBeWrittenNote(unusableShared);
        if (!JustDetectPath) CheckIfNeedToSwitchINI(false, false);
    } else {
        IniFileLocationLabel.clear();
        StatusBarText = QStringLiteral(" Using this user's settings store (~/.config/quorvanta)");
    }
}

void TFSyncMain::CheckIfNeedToSwitchINI(bool EvenIfProfilesFound, bool DontAsk) {
    TZQIniPtr writer = ZQUseIniWrite.load();
    if (!writer) return;
    const QString fileName = writer->FileName();

    bool accessible = false;
    bool hasProfiles = false;
    try {
        TZQIniPtr none;
        // No "Retry?" here: a file that cannot be opened leads to the switch below, which is the
        // decision that matters.
        TZQIniPtr copy = OpenIniFileWithRetry(fileName, none, false, false, NewIniObject<TZQMemIniFile>);
        if (copy) {
            accessible = true;
            QStringList keys;
            copy->ReadSection("Profiles", keys);
            for (const QString& k : keys) {
                if (k.startsWith(QStringLiteral("opt_"), Qt::CaseInsensitive)) {
                    hasProfiles = true;
                    break;
                }
            }
        }
    } catch (const std::exception&) {
        accessible = false;
    }
    if (accessible) {
        CheckIfPrefsReadOnly();
        accessible = !ConfigurationReadOnly;
    }

    if (!accessible && parIniFile.isEmpty() && (EvenIfProfilesFound || !hasProfiles) && !ProtectEditingProfiles) {
        // A switch that lands on yet another unusable file must not go round for ever.
        if (gSwitchDepth >= 3) return;
        // At start-up a shared file this user cannot write and that holds no profiles leaves
        // nothing to decide: the user's own file is the only way on, and the status bar says why.
        const bool nothingToDecide = !EvenIfProfilesFound && !hasProfiles;
        bool doSwitch = DontAsk || parQuitIfNoINI || nothingToDecide;
        if (!doSwitch)
            doSwitch = AskQuestion(QStringLiteral("You don't seem to have access rights to the default configuration "
                                                  "file,\r\n") +
                                       fileName +
                                       QStringLiteral("\r\n\r\nWould you like to switch to a user-specific "
                                                      "configuration file?"),
                                   true, false, -1);
        if (!doSwitch) return;
        ZQUseIniWrite = TZQIniPtr();
        ZQUseIniRead.reset();
        const bool carry = hasProfiles && !DontAsk &&
                           AskQuestion(QStringLiteral("Retain current profiles and carry them over to the new "
                                                      "configuration file?"),
                                       false, false, -1);
        if (readRegistryValue(QStringLiteral("Preferences")) != QStringLiteral("2"))
            writePreferencesTwice(QStringLiteral("2"));
        else
            FindWriteableINIPath(!carry);
        ++gSwitchDepth;
        if (carry) {
            OpenINIFile(true);
            TZQIniPtr created = ZQUseIniWrite.load();
            const QString newName = created ? created->FileName() : QString();
            try {
                if (!newName.isEmpty()) CopySettingsToNewINIFile(fileName, newName);
            } catch (const std::exception& E) {
                ESCWarning(ShellExceptionMessage(E), false);
            }
            CloseAppNow = true;
            ZQUseIniWrite = TZQIniPtr();
            ZQUseIniRead.reset();
            ESCWarning(QStringLiteral("To complete the process, the software must now be restarted."), false);
            DoNotStorePrefsUponExit = true;
        } else {
            OpenINIFile(false);
            CheckIfPrefsReadOnly();
            CheckIfNeedToSwitchINI(EvenIfProfilesFound, true);
            TZQIniPtr now = ZQUseIniWrite.load();
            if (nothingToDecide && now && now->FileName() != fileName && gSwitchDepth == 1)
                IniFileLocationLabel += cannotBeWrittenNote(fileName);
        }
        --gSwitchDepth;
    } else if (!accessible && parQuitIfNoINI) {
        CloseAppNow = true;
        ZQUseIniWrite = TZQIniPtr();
        ZQUseIniRead.reset();
    }
}

void TFSyncMain::AppendReadOnlyNotice() {
    if (IniFileLocationLabel.contains(kReadOnlyNotice)) return;
    StatusBarText = u' ' + IniFileLocationLabel + u' ' + kReadOnlyNotice;
    IniFileLocationLabel += u'\n' + kReadOnlyNotice;
    ShowShellText(kReadOnlyNotice);
}

void TFSyncMain::CheckIfPrefsReadOnly() {
    if (ConfigurationReadOnly && ProtectEditingProfiles) return;
    ConfigurationReadOnly = false;
    ConfigWritable = true;
    // A file the test wrote today already tells when the program was last started, as far as
    // anybody reads it; asking the file system whether it could be written again gives the same
    // answer as writing it, without a save (and its flushes and backups) on every start.
    if (TZQIniPtr writer = ZQUseIniWrite.load();
        writer && startupStoredToday() && settingsFileWritable(writer->FileName()))
        return;
    try {
        WriteSetting(QStringLiteral("LastStartup"), QString::number(LocalNow(), 'f', 5), QStringLiteral("Main"), true, true, 5,
                     false);
        updateSettingsFile();
        ConfigurationReadOnly = false;
    } catch (const std::exception&) {
        ConfigurationReadOnly = true;
        ConfigWritable = false;
        AppendReadOnlyNotice();
    }
}

void TFSyncMain::TryUpdateIniFile() {
    try {
        updateSettingsFile();
        ConfigurationReadOnly = false;
    } catch (const std::exception&) {
        ConfigurationReadOnly = true;
    }
}

void TFSyncMain::FindWriteableINIPath(bool MayExist) {
    const QString base = ExpandEnvVars(QStringLiteral("%APPDATA%/") + productName());
    MakeSurePathExists(QFileInfo(base).absolutePath());
    QString chosen;
    for (int i = 0; i <= 100; ++i) {
        chosen = base + (i == 0 ? QString() : QString::number(i)) + QStringLiteral(".ini");
        if (!QFileInfo::exists(chosen)) break;
        if (MayExist) {
            QFile probe(chosen);
            if (probe.open(QIODevice::ReadWrite)) break;
        }
    }
    writeRegistryValueForced(QStringLiteral("Preferences"), chosen);
}

void TFSyncMain::CopySettingsToNewINIFile(const QString& SourceINI, const QString& DestINI) {
    TZQMemIniFile dest(DestINI);
    TAnsiStringList lines;
    if (SettingsIniPath() != SettingsRegistryMark) {
        std::unique_ptr<TZQMemIniFile> source;
        try {
            source = std::make_unique<TZQMemIniFile>(SourceINI);
        } catch (const std::exception&) {
            throw Exception(QStringLiteral("No access to ") + SourceINI);
        }
        source->GetStrings(lines);
    } else {
        GetQarnRegistryStrings(lines);
    }
    dest.SetStrings(lines);
    dest.UpdateFile();
}

void TFSyncMain::MakeINIBackupFile() {
    TZQIniPtr writer = ZQUseIniWrite.load();
    if (!writer) return;
    const QString F = writer->FileName();
    const QString B1 = F + QStringLiteral(".bak");
    const QString B2 = F + QStringLiteral(".bak2");
    // A backup that already holds the file's very bytes stays: rotating it would only push the
    // older generation out of .bak2 for a copy that adds nothing.
    if (QFileInfo(B1).size() == QFileInfo(F).size()) {
        QFile file(F), backup(B1);
        if (file.open(QIODevice::ReadOnly) && backup.open(QIODevice::ReadOnly) && file.readAll() == backup.readAll())
            return;
    }
    bool ok = true;
    if (QFileInfo::exists(B1)) {
        const QFileInfo b1(B1), b2(B2);
        if (b2.exists() && b1.size() + 1000 < b2.size()) {
            ok = QFile::remove(B1);
        } else {
            if (b2.exists()) ok = QFile::remove(B2);
            ok = ok && QFile::rename(B1, B2);
        }
    }
    if (ok && QFileInfo::exists(F)) {
        QFile source(F);
        if (source.open(QIODevice::ReadOnly)) SafeWriteFile(B1, source.readAll());
    }
}
