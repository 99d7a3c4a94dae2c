// Where the program keeps its configuration and data files: the per-user application-data and
// documents folders, the all-users data folder, the folder of the program file, and the INI file
// objects created in those places; plus the expansion of environment variables in paths.
//
// Linux: the two shell-folder keys of the registry ("Shell Folders" and its fallback "User Shell
// Folders") are the desktop's folders, and both give the same values: "AppData" is
// $XDG_CONFIG_HOME (~/.config when unset or not absolute), "Local AppData" $XDG_DATA_HOME
// (~/.local/share), "Personal", "Desktop", "My Music", "My Pictures", "My Video" and "Templates"
// the XDG user directories when the user's configuration names them. The keys open whenever the
// user has a home folder. The all-users data folder is /var/lib/quorvanta. Linux has no file
// virtualization: the VirtualStore repair keeps its rules but does nothing until a test names a
// virtualized root and its store folder. HKEY_USERS has no file in the registry stand-in, so the
// current user's hive is never found there. Every folder is injectable (SetConfigLocations), so
// that tests never touch the real system folders.
//
// Files: the INI objects create their files with mode 0600 (they may hold scrambled passwords).
//
// Failure contract: nothing here raises or reports, except that the INI-creating routines raise
// what the INI class's constructor raises; missing folders and values give the stated fallbacks.
#pragma once

#include "foundation/settings_store.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

// One shell-folder key: whether it opens, and its values (names compare ignoring case).
struct TShellFolderKey {
    bool Opens = false;
    QList<QPair<QString, QString>> Values;

    // False when the key has no value of that name.
    bool Value(const QString& Name, QString& Result) const;
};

// Reads "Shell Folders" (UserShellFolders false) or "User Shell Folders" (true).
using TShellFolderSource = std::function<TShellFolderKey(bool UserShellFolders)>;

// The places the routines look in. Program-wide; set before other threads start.
struct TConfigLocations {
    // The program file; empty means the running program.
    QString ProgramFile;
    // The all-users data folder, without a trailing separator.
    QString AllUsersFolder = QStringLiteral("/var/lib/quorvanta");
    // The root folder of the current drive, where older versions kept their INI file.
    QString DriveRoot = QStringLiteral("/");
    // The root whose folders file virtualization redirects ("C:\" on Windows), ending with its
    // separator, and the store the copies go to ("%USERPROFILE%\AppData\Local\VirtualStore").
    // Empty: no virtualization.
    QString VirtualizedRoot;
    QString VirtualStoreFolder;
    // Empty means the desktop's folders.
    TShellFolderSource ShellFolders;
    // The root that lists the users' hives.
    HKEY UsersRoot = HKEY_USERS;
};

TConfigLocations ConfigLocations();
void SetConfigLocations(const TConfigLocations& Locations);

// The shell-folder keys as the desktop gives them (the default source).
TShellFolderKey DesktopShellFolders(bool UserShellFolders);

// Set while the main window exists: only then is a failed VirtualStore repair handed to an
// elevated copy of the program.
extern std::atomic<bool> MainWindowCreated;

// "AppData" of the shell-folder key, else of the user-shell-folder key; when both are missing the
// program's folder with its trailing separator.
QString GetAppDataFolder();
// The all-users data folder joined with SubPath, environment variables expanded, not normalized.
QString GetAllUsersDataPath(const QString& SubPath);
// The all-users data folder without a trailing separator.
QString GetAllUsersDataFolder();

// The first of Names + ".ini" that exists beside the program; else, with Migrate, the first of
// them found in the drive root is moved there (a failed move is ignored); the object is for the
// file of the first name.
TZQIniPtr CreateIniBesideExe(const QStringList& Names, bool Migrate, TZQIniClass IniClass);
// Name + ".ini" in the folder Name of the all-users data folder (made first, its VirtualStore copy
// repaired).
TZQIniPtr CreateAllUsersIni(const QString& Name, TZQIniClass IniClass);
// Name + ".ini" in the "AppData" (else "Personal") folder of the shell-folder key, else of the
// user-shell-folder key, else beside the program with the program's name; none when a key does
// not open.
TZQIniPtr CreateAppDataIni(const QString& Name, TZQIniClass IniClass);

// Reconciles Folder/FileName with the copy file virtualization left in the VirtualStore: the
// larger or newer of the two stays, the other is kept as name.bkx (copy) or name.bky (original). A
// repair that fails is handed to an elevated copy of the program ("/FIXVS" folder name) while the
// main window exists; otherwise the VirtualStore folder is removed when it is empty.
void FixVirtualStoreCopy(const QString& Folder, const QString& FileName);

// The named value of the shell-folder key, normalized; when it is missing, the documents folder
// joined with the name. Empty when the key does not open.
QString GetShellFolderPath(const QString& ValueName);
// "Personal" of the shell-folder key, normalized, else the documents folder; empty when the key
// does not open.
QString GetPersonalFolder();
// FileName in the folder CreateAppDataIni would choose (the program folder last); empty when the
// shell-folder key does not open.
QString GetAppDataFilePath(const QString& FileName);

// The subkey of the users' root whose settings key shows a marker just written below
// HKEY_CURRENT_USER; empty when none does. The marker is removed again.
QString FindCurrentUserHiveName();

// %NAME% references replaced by the process environment (names exact, as Linux spells them; an
// unset name stays as written, and its closing '%' may open the next reference). The Windows
// variables the program's own texts use stand for their Linux places while unset (their names
// ignoring case, as on Windows): TEMP and TMP the temporary folder, USERPROFILE the home folder,
// ALLUSERSPROFILE the all-users data folder; a "%APPDATA%" left afterwards becomes the
// application-data folder. Always true: the expansion cannot fail.
bool ExpandEnvVarsInPlace(QString& S);
QString ExpandEnvVars(const QString& S);
