// The checked-folder list text of a folder tree: one entry per chosen folder, the folder's path
// with "\" separators, then "*" (with all subfolders), "?" (folder of obsolete files) and
// "<" files ">" (only these files; "<|>" none of the folder's own files). The tree's
// BuildCheckedFolderList and ApplyCheckedFolderList (folder_tree.h) write and read it; the run's
// selection reader reads the same entries.
//
// Volumes: an entry made volume independent loses a drive ("C:") or a server and share ("\\s\sh");
// a POSIX path has neither and is kept whole, even when a name in it holds ":".
#pragma once

#include <QString>

// The entry without its volume, as a volume-independent tree writes it.
QString StripEntryVolume(const QString& Entry);
// The volume part ("C:\" or "\\server\share\") of a path in "\" form; "\" when it has none.
QString EntryDrivePart(const QString& Path);
// The full path of a volume-independent entry read into a tree whose volume is Drive.
QString ComposeEntryWithDrive(const QString& Drive, const QString& Entry);
// The entry text of one node state; empty when the state writes no entry.
QString FolderListEntry(const QString& Path, int State, bool Obsolete, const QString& Files);
