// One listed item as a folder walker returns it, before the listing merges the left and the right
// item of one relative path into a file-list entry. A walker reuses one record for a whole folder
// (Clear between items), so its texts are plain strings.
//
// The record owns its alternates list (the older versions found beside the item) until the
// listing hands it to an entry. Nothing here raises, except std::bad_alloc.
#pragma once

#include "filesystem/shared_array.h"
#include "platform/file_api.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

// One MD5 digest, bytes in RFC 1321 order; the slice checksums of a file are an array of them.
using TMD5Digest = std::array<uint8_t, 16>;
using TMD5Digests = TSharedArray<TMD5Digest>;

struct DirType {
    TFileTime Time = 0;          // last write; for an encoded name the time decoded from it
    TFileTime CreationTime = 0;
    int64_t EncodedSize = 0;
    int64_t Size = 1000;         // after decoding a package name: the source size encoded in it
    int64_t StoredSize = -1;     // the listed size when the name encodes another one; -1 unknown
    int64_t EncodedSizeForIncomplete = 0;
    QString Name;                // as decoded
    QString OtherName;           // the listed name when it differs from Name
    QStringList* Attached = nullptr;  // owned alternates list, nil when none
    uint32_t Attr = 0;
    uint32_t EncFlags = 0;       // the bits of TFileListEntry::Flags
    uint32_t EncFlags2 = 0;      // the bits of TFileListEntry::Flags2
    uint32_t SeqNum = 0;
    uint32_t SeqID = 0;
    int32_t DependsOnSeqNum = 0;
    uint16_t PartNum = 0;        // ".z" + number of a split ZIP package
    uint16_t LastPartNum = 0;
    int8_t Kind = 0;
    TMD5Digests MD5;
    bool IsSymlink = false;
    uint32_t ReparseTag = 0;     // set only with the reparse-point attribute
    uint32_t LinkCount = 0;      // 1 when not determined by the walker
    uint64_t FileIndex = 0;      // 0 when not determined
    uint64_t Device = 0;         // the file system that holds FileIndex; 0 when not determined

    DirType() = default;
    ~DirType() { Done(); }
    DirType(const DirType&) = delete;
    DirType& operator=(const DirType&) = delete;

    // Back to the state of a new record; the attached list is freed.
    void Init();
    // Readies the record for the next item of the same folder: keeps Name, Attached and MD5, keeps
    // the times, attributes, second flag word, incomplete size and link data, resets the rest.
    void Clear();
    // Copies every field. The checksum array is shared; the alternates list is copied, so each
    // record keeps owning its own (two records never free one list).
    void Assign(const DirType& source);
    // Frees the attached list and empties both texts and the checksum array.
    void Done();
};
