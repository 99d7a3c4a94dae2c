// The user's documents folder and the desktop folder, as the desktop environment names them.
//
// Both come from the XDG user directories: the entry XDG_DOCUMENTS_DIR (XDG_DESKTOP_DIR) of
// "user-dirs.dirs" in $XDG_CONFIG_HOME (default ~/.config), else the environment variable of that
// name, else ~/Documents (~/Desktop). Failure contract: nothing raises; a desktop folder that does
// not exist clears the desktop-available flag for good.
#pragma once

#include <QString>

// The documents folder without a trailing separator; found on the first call and cached for the
// life of the process (or until FinalizeShellFolders).
QString GetMyDocumentsFolder();

// The desktop folder, looked up once. The result is the desktop-available flag: false for good
// once the folder could not be found, and then folder is left empty.
bool GetDesktopShellFolder(QString& folder);
bool ShellDesktopAvailable();

// The end of the shell-folder state: forgets the cached documents path and the desktop folder
// (the availability flag stays as it is). The program calls it at shutdown.
void FinalizeShellFolders();

// The path of one XDG user directory ("DOCUMENTS", "DESKTOP", ...), read afresh each call;
// empty when neither the user-dirs file nor the environment names it.
QString XdgUserDir(const QString& name);
