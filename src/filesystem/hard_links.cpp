/*
 * Groups list entries by file index and device, using linear searches over arrays that grow in
 * blocks. Count, not the vector size, marks the used part of each array, and adding an entry
 * reuses the lookup by key.
 */
#include "filesystem/hard_links.h"

#include "platform/file_identity.h"

#include <algorithm>

namespace {

constexpr size_t kGroupGrowth = 1000;
constexpr size_t kEntryGrowth = 5;

}  // namespace

TInode* InodeListFind(TInodeList& List, uint32_t FileIndexLow, uint32_t FileIndexHigh, uint64_t Device) {
    for (int32_t i = 0; i < List.Count; ++i) {
        TInode& g = List.Inodes[size_t(i)];
        if (g.FileIndexLow == FileIndexLow && g.FileIndexHigh == FileIndexHigh && g.Device == Device) return &g;
    }
    return nullptr;
}

void InodeListAdd(TInodeList& List, TFileListEntry* Entry, uint32_t FileIndexLow, uint32_t FileIndexHigh,
                  uint64_t Device) {
    TInode* g = InodeListFind(List, FileIndexLow, FileIndexHigh, Device);
    if (!g) {
        // Growing may move the groups, so a TInode pointer from an earlier lookup must not be kept
        // across an add.
        if (size_t(List.Count) >= List.Inodes.size()) List.Inodes.resize(List.Inodes.size() + kGroupGrowth);
        g = &List.Inodes[size_t(List.Count++)];
        *g = TInode{};
        g->FileIndexLow = FileIndexLow;
        g->FileIndexHigh = FileIndexHigh;
        g->Device = Device;
    }
    if (size_t(g->Count) >= g->Entries.size()) g->Entries.resize(g->Entries.size() + kEntryGrowth, nullptr);
    g->Entries[size_t(g->Count++)] = Entry;
}

TInode* InodeListFindByEntry(TInodeList& List, const TFileListEntry* Entry) {
    for (int32_t i = 0; i < List.Count; ++i) {
        TInode& g = List.Inodes[size_t(i)];
        // Stops at the used part; the spare slots behind it hold nullptr and would match a null
        // Entry.
        const auto end = g.Entries.begin() + g.Count;
        if (std::find(g.Entries.begin(), end, Entry) != end) return &g;
    }
    return nullptr;
}

void InodeListClear(TInodeList& List) {
    List.Inodes.clear();
    List.Inodes.shrink_to_fit();
    // Must fall together with the array, since the searches index by Count.
    List.Count = 0;
}

bool ReadHardLinkData(const QString& Path, DirType& Dir, uint64_t& Device) {
    TFileIdentity id;
    // Nothing is written before this succeeds.
    if (!GetFileIdentity(Path, id)) return false;
    Dir.LinkCount = id.LinkCount;
    Dir.FileIndex = id.Inode;
    Device = id.Device;
    return true;
}
