/*
 * Finds the folders that hold the program's settings and opens INI files in them. The AppData
 * lookups copy the shared TConfigLocations, read a first shell-folder table, then a second one,
 * and fall back to the program's own folder. Paths for all users pass through ExpandEnvVars, and
 * their INI file first goes through FixVirtualStoreCopy, which chooses between two copies of it.
 * FindCurrentUserHiveName stands apart and uses the registry classes to learn which user hive is
 * the current one.
 */
#include "foundation/config_locations.h"

#include "foundation/date_time.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/shell_execute.h"
#include "foundation/shell_folders.h"
#include "platform/code_pages.h"
#include "platform/temp_folder.h"
#include "platform/file_names.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <mutex>
#include <unistd.h>

std::atomic<bool> MainWindowCreated{false};

namespace {

// Guards gLocations. It is not recursive, so ConfigLocations must not be called while it is held.
std::mutex gLocationsLock;
TConfigLocations gLocations;

// Copies of the Windows rule constants of the repair.
constexpr int64_t kSmallConfigFile = 3000;
constexpr int64_t kClearlyLarger = 2000;
constexpr double kClearlyNewer = 1.0;  // days
constexpr int kElevatedPolls = 20;
constexpr int kElevatedPollPause = 100;

QString homeFolder() {
    const QByteArray home = qgetenv("HOME");
    return home.isEmpty() ? QDir::homePath() : fsname::Decode(home);
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
QString xdgBaseFolder(const char* variable, const QString& home, const QString& fallback) {
    const QString value = fsname::Decode(qgetenv(variable));
    if (value.startsWith(u'/')) return value;
    return home + fallback;
}

QString programFile(const TConfigLocations& where) {
    if (!where.ProgramFile.isEmpty()) return where.ProgramFile;
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

// The folder of the program file with its trailing separator.
QString programFolder(const TConfigLocations& where) { return ExtractFilePathEx(programFile(where)); }

// A ShellFolders function in the locations replaces the desktop's table. The desktop version
// ignores the flag, so without such a function the second read is built the same way as the first.
TShellFolderKey readKey(const TConfigLocations& where, bool userShellFolders) {
    return where.ShellFolders ? where.ShellFolders(userShellFolders) : DesktopShellFolders(userShellFolders);
}

QString normalized(const QString& path) { return NormalizePath(path, u' '); }

// Folder and name joined by one separator, normalized; a folder "/" gives "/name", not "//name".
QString joined(const QString& folder, const QString& name) { return normalized(CombinePath(folder, name, u' ')); }

// The first of the two values the key has.
bool valueOfEither(const TShellFolderKey& key, const QString& first, const QString& second, QString& result) {
    return key.Value(first, result) || key.Value(second, result);
}

QString withoutTrailingSeparator(QString path) {
    // The length test keeps "/" from becoming an empty path.
    if (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\'))) path.chop(1);
    return path;
}

// The Linux place of a Windows variable the program's texts use, for when it is not set. Windows
// names ignore case, and texts written there may spell them either way.
bool windowsVariableStandIn(const QString& name, QString& value) {
    const auto is = [&name](const char* windowsName) {
        return name.compare(QLatin1String(windowsName), Qt::CaseInsensitive) == 0;
    };
    if (is("TEMP") || is("TMP")) {
        value = withoutTrailingSeparator(SystemTempFolder());
        return true;
    }
    if (is("USERPROFILE")) {
        value = homeFolder();
        return true;
    }
    if (is("ALLUSERSPROFILE")) {
        value = ConfigLocations().AllUsersFolder;
        return true;
    }
    return false;
}

// Replaces %NAME% from the environment, else from windowsVariableStandIn, and copies unknown
// references as they are. Inserted values are not scanned again, so a value that names itself
// cannot loop. In "50%x%HOME%" with no variable x, "%x" is copied and the search goes on at the
// second '%', which then opens %HOME%; each round moves i forward, so the loop ends.
QString expandPercentReferences(const QString& text) {
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(u'%', i);
        const qsizetype close = open < 0 ? -1 : text.indexOf(u'%', open + 1);
        if (close < 0) break;
        const QString name = text.mid(open + 1, close - open - 1);
        out += text.mid(i, open - i);
        const QByteArray variable = fsname::Encode(name);
        QString value;
        if (!name.isEmpty() && qEnvironmentVariableIsSet(variable.constData())) {
            out += fsname::Decode(qgetenv(variable.constData()));
            i = close + 1;
        } else if (!name.isEmpty() && windowsVariableStandIn(name, value)) {
            out += value;
            i = close + 1;
        } else {
            // The second '%' may begin the next reference.
            out += text.mid(open, close - open);
            i = close;
        }
    }
    out += text.mid(i);
    return out;
}

// The counter keeps two calls of one process within the same millisecond apart, the process id
// those of different processes.
QString identifyMarker() {
    static std::atomic<int> counter{0};
    return QStringLiteral("ZQ-Identify-") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + u'-' +
           QString::number(::getpid()) + u'-' + QString::number(++counter);
}

}  // namespace

// Takes the first match in list order and leaves Result untouched when there is none, which
// callers rely on when they test for an empty result.
bool TShellFolderKey::Value(const QString& Name, QString& Result) const {
    for (const auto& [name, value] : Values)
        if (name.compare(Name, Qt::CaseInsensitive) == 0) {
            Result = value;
            return true;
        }
    return false;
}

TConfigLocations ConfigLocations() {
    std::lock_guard<std::mutex> lock(gLocationsLock);
    return gLocations;
}

void SetConfigLocations(const TConfigLocations& Locations) {
    std::lock_guard<std::mutex> lock(gLocationsLock);
    gLocations = Locations;
}

TShellFolderKey DesktopShellFolders(bool /*UserShellFolders*/) {
    TShellFolderKey key;
    const QString home = homeFolder();
    if (home.isEmpty()) return key;
    key.Opens = true;
    key.Values.append({QStringLiteral("AppData"), xdgBaseFolder("XDG_CONFIG_HOME", home, QStringLiteral("/.config"))});
    key.Values.append(
        {QStringLiteral("Local AppData"), xdgBaseFolder("XDG_DATA_HOME", home, QStringLiteral("/.local/share"))});
    static const QPair<const char*, const char*> userDirs[] = {
        {"Personal", "DOCUMENTS"}, {"Desktop", "DESKTOP"},   {"My Music", "MUSIC"},
        {"My Pictures", "PICTURES"}, {"My Video", "VIDEOS"}, {"Templates", "TEMPLATES"},
    };
    for (const auto& [value, xdg] : userDirs) {
        const QString path = XdgUserDir(QString::fromLatin1(xdg));
        if (!path.isEmpty()) key.Values.append({QString::fromLatin1(value), path});
    }
    return key;
}

QString GetAppDataFolder() {
    const TConfigLocations where = ConfigLocations();
    QString result;
    const TShellFolderKey shell = readKey(where, false);
    // A value found here ends the search even when it is empty; the program's folder then steps in
    // below.
    if (!(shell.Opens && shell.Value(QStringLiteral("AppData"), result))) {
        const TShellFolderKey user = readKey(where, true);
        if (user.Opens) user.Value(QStringLiteral("AppData"), result);
    }
    if (result.isEmpty()) result = programFolder(where);
    return result;
}

QString GetAllUsersDataPath(const QString& SubPath) {
    return ExpandEnvVars(ConfigLocations().AllUsersFolder + u'/' + SubPath);
}

QString GetAllUsersDataFolder() {
    // A dummy name is expanded with the folder and cut off again, so both functions build the path
    // in one way: "/srv/zq/x" becomes "/srv/zq/" and then "/srv/zq".
    return withoutTrailingSeparator(ExtractFilePathEx(GetAllUsersDataPath(QStringLiteral("x"))));
}

TZQIniPtr CreateIniBesideExe(const QStringList& Names, bool Migrate, TZQIniClass IniClass) {
    const TConfigLocations where = ConfigLocations();
    const QString folder = programFolder(where);
    for (const QString& name : Names) {
        const QString candidate = joined(folder, name + QStringLiteral(".ini"));
        if (LongFileExists(candidate)) return IniClass(candidate);
    }
    const QString target = joined(folder, Names.value(0) + QStringLiteral(".ini"));
    // Reached only when none of the names exists beside the program. The first one found in
    // DriveRoot is moved there under the first name of the list; whatever the move gives, the INI
    // object is made for the target.
    if (Migrate) {
        for (const QString& name : Names) {
            const QString candidate = joined(where.DriveRoot, name + QStringLiteral(".ini"));
            if (LongFileExists(candidate)) {
                LongRenameFile(candidate, target);
                break;
            }
        }
    }
    return IniClass(target);
}

TZQIniPtr CreateAllUsersIni(const QString& Name, TZQIniClass IniClass) {
    const QString folder = withoutTrailingSeparator(GetAllUsersDataPath(Name));
    // The order matters: the folder has to exist, and the better copy has to be in place, before
    // the INI object is made for the file.
    MakeSurePathExists(folder);
    const QString fileName = Name + QStringLiteral(".ini");
    FixVirtualStoreCopy(folder, fileName);
    return IniClass(folder + u'/' + fileName);
}

// Both names are tried in the first table before the second is read. Gives nullptr when a table
// that is needed does not open, so the caller has to test the pointer; with neither name in either
// table the file is named after the program, not after Name.
TZQIniPtr CreateAppDataIni(const QString& Name, TZQIniClass IniClass) {
    const TConfigLocations where = ConfigLocations();
    const QString fileName = Name + QStringLiteral(".ini");
    QString folder;
    const TShellFolderKey shell = readKey(where, false);
    if (!shell.Opens) return nullptr;
    if (valueOfEither(shell, QStringLiteral("AppData"), QStringLiteral("Personal"), folder))
        return IniClass(joined(folder, fileName));
    const TShellFolderKey user = readKey(where, true);
    if (!user.Opens) return nullptr;
    if (valueOfEither(user, QStringLiteral("AppData"), QStringLiteral("Personal"), folder))
        return IniClass(joined(folder, fileName));
    return IniClass(WideChangeFileExt(programFile(where), QStringLiteral(".ini")));
}

// Decides between FileName in Folder and its copy at the matching place below VirtualStoreFolder.
// The winner is meant for Folder and the loser is kept as a backup: the copy as .bkx in the store
// folder, the file in place as .bky beside it. Without a copy nothing is touched.
void FixVirtualStoreCopy(const QString& Folder, const QString& FileName) {
    const TConfigLocations where = ConfigLocations();
    // The root has to end with its separator, as its last character is kept: with "C:\", the
    // folder "C:\Data\ZQ" leaves "\Data\ZQ" to append to the store.
    const QString& root = where.VirtualizedRoot;
    if (root.isEmpty() || where.VirtualStoreFolder.isEmpty()) return;
    // A drive letter compares ignoring case; a Linux folder exactly.
    const Qt::CaseSensitivity rootCase = PathKindOf(root) == TPathKind::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!Folder.startsWith(root, rootCase)) return;
    // The folder without its root, keeping the separator that follows it.
    const QString store = where.VirtualStoreFolder + Folder.mid(root.size() - 1);

    const QString copy = CombinePath(store, FileName, u' ');
    if (!LongDirectoryExists(store) || !LongFileExists(copy)) return;
    const QString inPlace = CombinePath(Folder, FileName, u' ');

    TFileTime inPlaceTime = 0, copyTime = 0;
    // A negative size stands for no file here, and being below the small limit it lets the copy
    // win.
    const int64_t inPlaceSize = GetLongFileSize(inPlace, &inPlaceTime);
    const int64_t copySize = GetLongFileSize(copy, &copyTime);
    const TDateTime inPlaceDate = FileTimeToLocalDateTime(inPlaceTime);
    const TDateTime copyDate = FileTimeToLocalDateTime(copyTime);
    // The first rule that applies decides: a size below 3000 bytes loses, then a date more than a
    // day newer wins, then more than 2000 bytes of extra size, then the newer date. The file in
    // place is tested first, so the copy wins when both are small, and also on equal dates. With
    // 5000 bytes in place, 8000 in the copy and dates an hour apart, the copy wins by 3000 bytes.
    bool inPlaceWins;
    if (inPlaceSize < kSmallConfigFile)
        inPlaceWins = false;
    else if (copySize < kSmallConfigFile)
        inPlaceWins = true;
    else if (inPlaceDate - copyDate > kClearlyNewer)
        inPlaceWins = true;
    else if (copyDate - inPlaceDate > kClearlyNewer)
        inPlaceWins = false;
    else if (inPlaceSize - copySize > kClearlyLarger)
        inPlaceWins = true;
    else if (copySize - inPlaceSize > kClearlyLarger)
        inPlaceWins = false;
    else
        inPlaceWins = inPlaceDate > copyDate;

    const QString copyBackup = copy + QStringLiteral(".bkx");
    const QString inPlaceOldBackup = inPlace + QStringLiteral(".bkx");
    // Old side files may be read-only; they must be replaceable.
    LongFileSetAttr(copyBackup, faArchive);
    LongFileSetAttr(inPlaceOldBackup, faArchive);

    bool failed = false;
    if (inPlaceWins) {
        LongDeleteFile(copyBackup);
        failed = !LongRenameFile(copy, copyBackup);
    } else {
        if (inPlaceSize >= 0) {
            const QString inPlaceBackup = inPlace + QStringLiteral(".bky");
            LongDeleteFile(inPlaceBackup);
            failed = !LongRenameFile(inPlace, inPlaceBackup);
        }
        int error = 0;
        // Moved only once the file in place has its backup name, or was not there; a failed backup
        // leaves both files where they are.
        if (!failed) failed = !MoveFileLong(copy, inPlace, false, error);
    }

    if (failed && MainWindowCreated.load()) {
        const QString parameters = QStringLiteral("/FIXVS \"") + Folder + QStringLiteral("\" \"") + FileName + u'"';
        const intptr_t process = ShellExecuteProcess(programFile(where), parameters, false, true, true);
        if (process != NoProcessHandle) {
            uint32_t exitCode = STILL_ACTIVE;
            // Waits for the process, since CreateAllUsersIni opens the file right after this
            // returns, but gives up after the last poll even if it still runs.
            for (int poll = 0; poll < kElevatedPolls; ++poll) {
                if (!GetExitCodeProcess(process, exitCode) || exitCode != STILL_ACTIVE) break;
                SettingsSleep(kElevatedPollPause);
            }
            CloseProcessHandle(process);
        }
    } else {
        LongRemoveDirOnce(store);
    }
}

QString GetShellFolderPath(const QString& ValueName) {
    const TShellFolderKey shell = readKey(ConfigLocations(), false);
    if (!shell.Opens) return QString();
    QString result;
    if (shell.Value(ValueName, result)) result = normalized(result);
    // An empty value counts as missing: "My Music" then becomes a folder of that name below the
    // personal folder.
    if (result.isEmpty()) result = GetPersonalFolder() + u'/' + ValueName;
    return result;
}

QString GetPersonalFolder() {
    const TShellFolderKey shell = readKey(ConfigLocations(), false);
    if (!shell.Opens) return QString();
    QString result;
    if (shell.Value(QStringLiteral("Personal"), result)) return normalized(result);
    return GetMyDocumentsFolder();
}

QString GetAppDataFilePath(const QString& FileName) {
    const TConfigLocations where = ConfigLocations();
    const TShellFolderKey shell = readKey(where, false);
    if (!shell.Opens) return QString();
    QString folder;
    if (valueOfEither(shell, QStringLiteral("AppData"), QStringLiteral("Personal"), folder))
        return joined(folder, FileName);
    // Unlike in CreateAppDataIni, a second table that does not open leads on to the program's
    // folder; only the first one gives an empty path.
    const TShellFolderKey user = readKey(where, true);
    if (user.Opens && valueOfEither(user, QStringLiteral("AppData"), QStringLiteral("Personal"), folder))
        return joined(folder, FileName);
    return programFolder(where) + FileName;
}

// Writes a unique marker value under the settings key of the current user and looks for it in the
// hives below UsersRoot; the hive that shows it is the current user's. Gives an empty text when a
// key it needs cannot be opened, the marker cannot be written or no hive shows it.
QString FindCurrentUserHiveName() {
    const TConfigLocations where = ConfigLocations();
    const QByteArray marker = ToAnsi(identifyMarker());

    TAnsiRegistry users(KEY_READ);
    users.SetRootKey(where.UsersRoot);
    if (!users.OpenKey(QByteArray(), false)) return QString();
    TAnsiStringList hives;
    users.GetKeyNames(hives);
    users.CloseKey();

    if (SettingsRegKey().isEmpty()) SetSettingsRegKey(DefaultSettingsRegKey);
    const QByteArray settingsKey = ToAnsi(SettingsRegKey());
    TAnsiRegistry own;
    own.SetRootKey(HKEY_CURRENT_USER);
    if (!own.OpenKey(settingsKey, true)) return QString();
    try {
        own.WriteString(marker, marker);
    } catch (const Exception&) {
        return QString();
    }

    QString result;
    for (int i = 0; i < hives.Count() && result.isEmpty(); ++i) {
        TAnsiRegistry hive(KEY_READ);
        hive.SetRootKey(where.UsersRoot);
        if (!hive.OpenKeyReadOnly(hives[i] + '\\' + settingsKey)) continue;
        try {
            if (hive.ValueExists(marker) && hive.ReadString(marker) == marker) result = FromAnsi(hives[i]);
        } catch (const Exception&) {
            // A value of another type under the marker's name is no match.
        }
        hive.CloseKey();
    }
    // Removed only after the search, which needs it; its name is new in each call, so markers left
    // behind would pile up.
    own.DeleteValue(marker);
    own.CloseKey();
    return result;
}

bool ExpandEnvVarsInPlace(QString& S) {
    S = expandPercentReferences(S);
    const QString appData = QStringLiteral("%APPDATA%");
    // Runs after the environment pass, so a set APPDATA variable spelled like the reference wins,
    // and a %APPDATA% that came in with another variable's value is replaced too. The test spares
    // the folder lookup for texts without it.
    if (S.contains(appData, Qt::CaseInsensitive)) S.replace(appData, GetAppDataFolder(), Qt::CaseInsensitive);
    return true;
}

QString ExpandEnvVars(const QString& S) {
    QString result = S;
    ExpandEnvVarsInPlace(result);
    return result;
}
