// What the preview's file operations share with their tests: where a row's items lie, and the
// temporary copy a remote file is downloaded into.
#pragma once

#include <QString>

class TFileListEntry;

// The item of the entry on one side: base + relative folder + name (the right-side name on the
// right), in normal form with the automatic separator.
QString PreviewItemPath(const TFileListEntry& E, bool Left);
// The folder of the entry on one side: the item itself for a folder, else the folder holding it.
QString PreviewFolderPath(const TFileListEntry& E, bool Left);

// Creates a new, empty file for the copy of Name in Folder, readable by its owner only, never
// through a symbolic link and never over an existing item: while the name is taken a "$" is put
// before the extension (report.txt, report$.txt, report$$.txt, ...). Answers the open descriptor
// (the caller closes it) and Path, or -1 with the last OS error set.
int CreateTemporaryCopyFile(const QString& Folder, const QString& Name, QString& Path);

// A new name that "Rename Now" must refuse: one holding a path separator, or a dot name.
bool IsRefusedNewName(const QString& Name);
