// Hard-link groups: the listed files of one side that are names of one and the same file, so that
// the run can link the other names on the other side instead of copying the data again. The
// listing adds an entry to its side's list when the file has two or more names; the run engine
// looks up an entry's group.
//
// A file is known by its file index (the inode number, split into low and high halves) together
// with the device it lives on: inode numbers repeat across file systems, and a side may span
// several mounted ones. Callers that list one file system only may leave the device 0.
//
// The lists hold pointers to entries they do not own. Failure contract: nothing raises (short of
// std::bad_alloc); ReadHardLinkData reports by result and the thread's last OS error.
#pragma once

#include "filesystem/dir_entry.h"

#include <QString>
#include <cstdint>
#include <vector>

class TFileListEntry;

// One hard-link group.
struct TInode {
    uint32_t FileIndexLow = 0;
    uint32_t FileIndexHigh = 0;
    uint64_t Device = 0;
    std::vector<TFileListEntry*> Entries;  // capacity grows by 5
    int32_t Count = 0;                     // used elements of Entries
};

struct TInodeList {
    std::vector<TInode> Inodes;  // capacity grows by 1000
    int32_t Count = 0;           // used elements of Inodes
};

// Appends Entry to the group with that key, making the group first when there is none.
void InodeListAdd(TInodeList& List, TFileListEntry* Entry, uint32_t FileIndexLow, uint32_t FileIndexHigh,
                  uint64_t Device = 0);
// The group with that key; nullptr when none.
TInode* InodeListFind(TInodeList& List, uint32_t FileIndexLow, uint32_t FileIndexHigh, uint64_t Device = 0);
// The group that holds this entry pointer; nullptr when none.
TInode* InodeListFindByEntry(TInodeList& List, const TFileListEntry* Entry);
// No groups; the array is released.
void InodeListClear(TInodeList& List);

// Reads the item's link data as a walker stores it: Dir.LinkCount (the number of names) and
// Dir.FileIndex (the inode number); Device receives the file system's device. A final symbolic
// link is not followed. False (the record unchanged) when the item cannot be read.
bool ReadHardLinkData(const QString& Path, DirType& Dir, uint64_t& Device);
