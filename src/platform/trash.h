// The desktop's trash (the freedesktop.org Trash layout), where the program's "delete with
// undo" puts files and folders so that the user's file manager can restore them.
//
// An item on the file system of the user's home trash ($XDG_DATA_HOME/Trash, by default
// ~/.local/share/Trash) goes there, its info file naming the absolute path. An item on another
// file system goes to that file system's own trash: $topdir/.Trash/$uid when the administrator
// prepared $topdir/.Trash (a folder with the sticky bit, not a link) and $uid there is (or is made)
// a real folder of the user's, closed to group and others; else $topdir/.Trash-$uid. Its info file
// names the path relative to $topdir. Items are never copied across file systems. The device of
// the home trash is that of its nearest existing folder, so the home trash is made only when an
// item of its own file system is trashed.
//
// The info file info/<name>.trashinfo is written completely and put in place before the item is
// moved to files/<name>, and only where no such info file exists yet, so that two programs
// trashing at once never share a name; a name already used gets ".2", ".3" ... before its
// extension. Should the move fail, the info file is removed again.
//
// Failure contract: nothing raises; false leaves the Windows code in the thread's last OS error
// (2 for a missing item, 5 for a refused move or trash folder, 87 for the trash folder itself).
#pragma once

#include <QString>

namespace trash {

// The user's home trash folder (no final separator); it may not exist yet.
QString HomeTrashFolder();

// Moves the item (a final symbolic link is trashed as the link) to the trash. trashedAs receives
// the item's new path under files/.
bool MoveToTrash(const QString& path, QString* trashedAs = nullptr);

// Puts a hard link of the file into the trash, info file first, and leaves the file where it is,
// so that a caller can replace it in one step afterwards. False with 50 (not supported) when the
// item is no regular file or its file system refuses the link: the caller may move it instead.
bool LinkToTrash(const QString& path, QString* trashedAs = nullptr);

// Moves a trashed item back to where it was (never replacing an item there: 183) and removes its
// info file.
bool RestoreFromTrash(const QString& trashedAs, const QString& originalPath);

// Removes a trashed item (as LinkToTrash left it) and its info file.
bool RemoveFromTrash(const QString& trashedAs);

}  // namespace trash
