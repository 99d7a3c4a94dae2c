/*
 * Keeps one listing record reusable while its alternates list has a single owner. Done frees the
 * list for both Init and the destructor. Clear leaves the list in place, and Assign swaps it for a
 * fresh copy of the source's list.
 */
#include "filesystem/dir_entry.h"

void DirType::Init() {
    // Frees the old list before the defaults go in; a reset without it would leave a previous
    // item's list, name and checksums in the record.
    Done();
    Time = 0;
    CreationTime = 0;
    EncodedSize = 0;
    Size = 1000;
    StoredSize = -1;
    EncodedSizeForIncomplete = 0;
    Attr = 0;
    EncFlags = 0;
    EncFlags2 = 0;
    SeqNum = 0;
    SeqID = 0;
    DependsOnSeqNum = 0;
    PartNum = 0;
    LastPartNum = 0;
    Kind = 0;
    IsSymlink = false;
    ReparseTag = 0;
    LinkCount = 0;
    FileIndex = 0;
    Device = 0;
}

void DirType::Clear() {
    OtherName.clear();
    EncodedSize = 0;
    EncFlags = 0;
    ReparseTag = 0;
    SeqNum = 0;
    SeqID = 0;
    DependsOnSeqNum = 0;
    PartNum = 0;
    LastPartNum = 0;
    Kind = 0;
    IsSymlink = false;
    Size = 1000;
    StoredSize = -1;
}

void DirType::Assign(const DirType& source) {
    if (&source == this) return;
    Time = source.Time;
    CreationTime = source.CreationTime;
    EncodedSize = source.EncodedSize;
    Size = source.Size;
    StoredSize = source.StoredSize;
    EncodedSizeForIncomplete = source.EncodedSizeForIncomplete;
    Name = source.Name;
    OtherName = source.OtherName;
    // Sharing the pointer would leave two owners, and the second Done would free a freed list.
    QStringList* copy = source.Attached ? new QStringList(*source.Attached) : nullptr;
    // The copy is made before the old list goes, so a failed allocation leaves Attached pointing
    // at a live list.
    delete Attached;
    Attached = copy;
    Attr = source.Attr;
    EncFlags = source.EncFlags;
    EncFlags2 = source.EncFlags2;
    SeqNum = source.SeqNum;
    SeqID = source.SeqID;
    DependsOnSeqNum = source.DependsOnSeqNum;
    PartNum = source.PartNum;
    LastPartNum = source.LastPartNum;
    Kind = source.Kind;
    MD5 = source.MD5;
    IsSymlink = source.IsSymlink;
    ReparseTag = source.ReparseTag;
    LinkCount = source.LinkCount;
    FileIndex = source.FileIndex;
    Device = source.Device;
}

void DirType::Done() {
    delete Attached;
    // The null pointer lets Done run again, as when the destructor follows Init.
    Attached = nullptr;
    Name.clear();
    OtherName.clear();
    MD5.Clear();
}
