// The order of the comparison list and of each folder's listed items. Both sort by the file-name
// order (CompareFileNames): first ignoring case, and only for names equal that way with regard to
// case, so that two Linux names that differ in case still get a fixed order. With
// SortCaseSensitive only the case-sensitive comparison is made.
//
// The comparison list is ordered as a tree walked top down: in each folder its files come first
// (by name), then its subfolders, each followed directly by everything below it. So folder "a"
// and its contents come before "a b", and a folder always before its contents. The order is a
// strict weak order, which every sort needs to give a well-defined result.
//
// Failure contract: nothing here raises.
#pragma once

#include "filesystem/dir_entry.h"
#include "filesystem/file_list_entry.h"

// Negative, zero or positive as A sorts before, with or after B. An entry's path is its RelFolder
// ('/'-separated) and its raw name; the name is a file or a folder by IsFolder.
int CompareFileListEntries(const TFileListEntry* A, const TFileListEntry* B);
// Names only.
int CompareDirTypesByName(const DirType* A, const DirType* B);
