// One entry of the comparison list: the left and the right item of one relative path, the action
// decided for them and everything the preview, the run engine, the copier and the file-list
// database read and update along the way. Also the small records, switches and exception classes
// that travel with the list.
//
// The list reaches millions of entries, so the entry is kept small: its six texts are held in the
// compact string form (one byte a character for Latin-1 names) behind one-pointer handles, and the
// texts that repeat from entry to entry (base paths, folders, conflict reasons) share one block.
//
// Relative folders use '/' as separator and begin with it ("/a/b"; "" at the top level); '\' is an
// ordinary character of a name.
//
// Failure contract: SetActionFlags raises ERangeError when the result does not fit eight bits,
// AddFolderStatistics raises EIntOverflow when a sum does not fit its field; nothing else raises
// (short of std::bad_alloc).
#pragma once

#include "filesystem/copy_modes.h"
#include "filesystem/dir_entry.h"
#include "filesystem/shared_array.h"
#include "foundation/date_time.h"
#include "foundation/exceptions.h"
#include "platform/file_api.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>
#include <array>
#include <atomic>
#include <cstdint>

// ---- Exception classes of the comparison list.

// A volume label in a path names no mounted volume; the message alone is reported.
class EVolumeNotFound : public SoftException {
public:
    using SoftException::SoftException;
};

// A name carries a timestamp that is no valid time.
class ETimestampError : public ESeriousError {
public:
    using ESeriousError::ESeriousError;
};


// ---- Flags: item flags and the name-encoding flags of the right item.

inline constexpr uint32_t TreeLeft = 0x1;  // the item (or something below a folder) affects the left side
inline constexpr uint32_t TreeRight = 0x2;
inline constexpr uint32_t EncTimestamp = 0x8;        // ".d" + date + "-u"/"-t" + time
inline constexpr uint32_t EncPackage = 0x10;         // ".i", ".n", ".o", ".k", ".s", ".zip"/".zNN"
inline constexpr uint32_t EncSizeBeforeCrypt = 0x80; // ".s" + size stands before the encryption suffix
inline constexpr uint32_t EncCryptMethod = 0x700;    // method 1..7 as "." + number + "crypt"; 0 none
inline constexpr uint32_t CompareOK = 0x800;         // a content comparison found both files equal
inline constexpr uint32_t CompareBad = 0x1000;       // a content comparison found a difference
inline constexpr uint32_t NameMarker = 0x4000;       // Name begins with U+0001
inline constexpr uint32_t EncTimestampUTC = 0x20000; // "-u" (UTC), else "-t" (local)
inline constexpr uint32_t LeftHardLinked = 0x80000;
inline constexpr uint32_t RightHardLinked = 0x100000;
// The bits of the left item's encoding word that the listing merges into Flags.
inline constexpr uint32_t FlagsMergedFromLeft = 0xE5A000;

// ---- Flags2.

inline constexpr uint32_t EncSizeAndDate = 0x100;  // ".d…-u…" and ".s…" without ".incomplete"
inline constexpr uint32_t EncIncomplete = 0x200;   // the name of an incomplete transfer
inline constexpr uint32_t EncTimestampLast = 0x8000;
inline constexpr uint32_t EncVersion = 0x7FF0000;  // version 1..2047, shifted left by 16; 0 none
inline constexpr uint32_t EncVersionBlank = 0x8000000;
inline constexpr uint32_t TreeHasAffected = 0x20000000;
inline constexpr uint32_t EncVersionBrackets = 0x40000000;

// ---- ActionFlags.

inline constexpr uint8_t afOldVersionCleanup = 0x1;  // a deletion cleans up an old version
inline constexpr uint8_t afDestinationCreated = 0x2;  // the last copy created the destination file
inline constexpr uint8_t afPreviewMark2 = 0x4;
inline constexpr uint8_t afPreviewMark3 = 0x8;
inline constexpr uint8_t afSecurityLeftToRight = 0x10;

// ---- Folder statistics of the preview tree.

struct FolderInfo {
    int32_t FilesShown = 0;
    int32_t FoldersShown = 0;
    int32_t CountL2R = 0;     // modes 1, 9, 11, 12
    int32_t CountR2L = 0;     // modes 2, 10, 11, 12
    int32_t CountDelete = 0;  // modes 7, 8
    int32_t CountMove = 0;    // mode 5
    int32_t CountOther = 0;   // modes 4, 22, 13, 14, 16 to 21
    int64_t BytesL2R = 0;
    int64_t BytesR2L = 0;
    int64_t BytesLeftShown = 0;
    int64_t BytesRightShown = 0;
    int64_t BytesTotal = 0;
};

// Adds Source into Target field by field. Raises EIntOverflow, leaving Target unchanged, when any
// sum does not fit its field.
void AddFolderStatistics(FolderInfo& Target, const FolderInfo& Source);

// ---- The entry.

using TCompactText = TSharedArray<char>;

class TFileListEntry {
public:
    TFileTime LeftTime = 0;
    TFileTime RightTime = 0;
    int64_t LeftSize = 0;         // not set for folders
    int64_t RightSize = 0;        // for a name that encodes the source size: that size
    int64_t RightStoredSize = 0;  // the right item's real size when its name encodes another; -1 unknown

private:
    void* Attached = nullptr;     // FolderInfo of a folder, alternates list of a file; see attachedKind_

public:
    // The six texts in compact form; read them through the getters below.
    TCompactText LeftAW;
    TCompactText RightAW;
    TCompactText RelFolder;
    TCompactText Name;
    TCompactText OtherName;       // the right name when it differs; a last path component only
    TCompactText Reason;          // conflict reason, or the target/source of a rename or move

    int32_t PreviewIndex = 0;
    int32_t SelectedIndex = 0;    // 0 when not selected
    uint32_t SeqNum = 0;          // ".n"
    uint32_t SeqID = 0;           // ".i"; 0 = not incremental
    int32_t DependsOnSeqNum = 0;  // ".o"; negative = none
    int32_t Depth = 0;
    int32_t TreeNode = 0;
    uint32_t Flags = 0;
    uint32_t Flags2 = 0;
    uint32_t LeftAttr = 0;
    uint32_t RightAttr = 0;
    uint32_t State = 0;           // 22 bits, through the Get/Set pairs below
    uint16_t LastPartNum = 0;
    TCopyMode CopyMode = cmNot;
    TCopyMode FirstCopyMode = cmNot;
    TCopyMode DoneCopyMode = cmNot;
    uint8_t ActionFlags = 0;
    int8_t Kind = 0;              // ".k"; bit 7 marks an encoded right name
    uint8_t PairRole = 0;         // 0 none, 1 left existence changed alone, 2 its partner

private:
    // Which kind Attached holds. IsFolder may change while an object is attached; freeing by the
    // kind it was attached as keeps Done from freeing a record as a list. Sits in padding.
    uint8_t attachedKind_ = 0;

public:
    TMD5Digests LeftMD5;
    TMD5Digests RightMD5;

    // A new entry: every field zero. The listing then sets the base paths, the folder, Depth and
    // CopyMode = cmUndetermined.
    TFileListEntry() = default;
    ~TFileListEntry() { Done(); }
    TFileListEntry(const TFileListEntry&) = delete;
    TFileListEntry& operator=(const TFileListEntry&) = delete;

    // Frees the attached object, empties the six texts and both checksum arrays.
    void Done();
    // Copies every field but the attached object (texts and checksum arrays are shared). The
    // target's own attached object is freed; the target never shares the source's.
    void Assign(const TFileListEntry& source);

    // ---- Texts.

    // Without the leading U+0001 when NameMarker is set, Raw is false and the name is longer than
    // that one character.
    QString GetName(bool Raw = false) const;
    // As GetName, one byte a character, '?' for characters above U+00FF.
    QByteArray GetNameAnsi(bool Raw = false) const;
    QString GetOtherName() const;
    QString GetLeftAW() const;
    QString GetRightAW() const;
    QString GetRelativeFolder() const;
    QByteArray GetRelativeFolderAnsi() const;
    QString GetConflictReason() const;
    // OtherName when set, else the name the right item must have: the name with the suffixes that
    // Flags, Flags2 and the sequence fields ask for (name_encoding.h).
    QString GetRightName() const;

    void SetName(const QString& Text);
    // The bytes are Latin-1 characters.
    void SetNameFromAnsi(const QByteArray& Text);
    void SetLeftAW(const QString& Text);
    void SetRightAW(const QString& Text);
    void SetRelativeFolder(const QString& Text);
    void SetConflictReason(const QString& Text);
    // Name, and OtherName too when WithOtherName.
    void SetNamesFromDir(const DirType& Dir, bool WithOtherName);
    // Sets OtherName; unless Verbatim only the last component of a path is kept: after the last '/'
    // (of a URL or a drive text also after a ':'), and of a drive or UNC text after the last '\'.
    void SetOriginalName(const QString& Text, bool Verbatim);

    // ---- Paths.

    // RelFolder + '/' + name: in normal form with Normalize, else joined by one separator.
    QString GetRelativePath(bool Normalize) const;
    // The right base alone with BaseOnly, else the right base + RelFolder in normal form.
    QString GetRightFolderPath(bool BaseOnly) const;
    // How lists name the entry: the relative path without its leading '/'. An entry outside the
    // base folders (RelFolder "/.." or below it, or the name ".." at the top) is named by its left
    // and right path: "left   (right)", or the right path alone when the left is an http URL.
    QString GetResolvedRelativeFolder(const QString& LeftBase, const QString& RightBase) const;
    // "/" alone becomes empty, a folder whose first '/' is not its first character gets a leading
    // one; Depth becomes the number of '/' in the folder.
    void NormalizeFolderPath();

    // When only one side's data is valid, the other side takes its time, size, existence and
    // folder flag.
    void CompleteMissingSide();

    // ---- Attached object.

    // Attaches a zeroed record (freeing whatever was attached).
    void CreateFolderInfo();
    // The record of a folder entry; nil for a file or when none is attached.
    FolderInfo* GetFolderInfo() const;
    // Takes ownership of the list (freeing whatever was attached); nil detaches.
    void SetAlternates(QStringList* List);
    // The alternates of a file entry; nil for a folder or when none are attached.
    QStringList* GetAlternates() const;
    // An alternate of a file that is no incremental part itself (SeqID 0, the right item no
    // folder) decodes, as an encoded name, to an incremental part (SeqID above 0).
    bool AlternatesExist() const;

    // ---- Flags.

    // EncIncomplete set, or bit 7 of Kind.
    bool HasEncodedRightName() const { return (Flags2 & EncIncomplete) != 0 || (uint8_t(Kind) & 0x80) != 0; }
    // The right name is an incomplete transfer of this very name, time and left size (letter case
    // aside); false unless EncIncomplete is set.
    bool RightNameMatchesEncoding() const;

    // ORs Bits into ActionFlags; raises ERangeError when the result does not fit eight bits.
    void SetActionFlags(int32_t Bits);
    // Clears the given bit when it is set.
    void ClearActionFlags(int32_t Bit);
    bool GetActionFlagBit2() const { return (ActionFlags & afPreviewMark2) != 0; }
    bool GetActionFlagBit3() const { return (ActionFlags & afPreviewMark3) != 0; }
    bool GetFlag96Bit3() const { return (Flags & EncTimestamp) != 0; }
    bool GetFlag97Bit5() const { return (Flags & 0x2000) != 0; }
    bool GetFlag98Bit2() const { return (Flags & 0x40000) != 0; }
    bool GetFlag101Bit0() const { return (Flags2 & EncSizeAndDate) != 0; }

    // ---- State bits; a setter changes the word only when the bit differs.

    bool GetHasLeftData() const { return stateBit(0); }
    void SetHasLeftData(bool Value) { setStateBit(0, Value); }
    bool GetHasRightData() const { return stateBit(1); }
    void SetHasRightData(bool Value) { setStateBit(1, Value); }
    // Carried by a moved folder.
    bool GetFlag2() const { return stateBit(2); }
    void SetFlag2(bool Value) { setStateBit(2, Value); }
    bool GetLeftExists() const { return stateBit(3); }
    void SetLeftExists(bool Value) { setStateBit(3, Value); }
    bool GetRightExists() const { return stateBit(4); }
    void SetRightExists(bool Value) { setStateBit(4, Value); }
    // Part of a detected rename.
    bool GetFlag5() const { return stateBit(5); }
    void SetFlag5(bool Value) { setStateBit(5, Value); }
    bool GetFlag6() const { return stateBit(6); }
    void SetFlag6(bool Value) { setStateBit(6, Value); }
    bool GetIsFolder() const { return stateBit(7); }
    void SetIsFolder(bool Value) { setStateBit(7, Value); }
    bool GetRightIsFolder() const { return stateBit(8); }
    void SetRightIsFolder(bool Value) { setStateBit(8, Value); }
    // The left item is a symbolic link.
    bool GetFlag9() const { return stateBit(9); }
    void SetFlag9(bool Value) { setStateBit(9, Value); }
    // The right item is a symbolic link.
    bool GetFlag10() const { return stateBit(10); }
    void SetFlag10(bool Value) { setStateBit(10, Value); }
    bool GetLeftModified() const { return stateBit(11); }
    void SetLeftModified(bool Value) { setStateBit(11, Value); }
    bool GetRightModified() const { return stateBit(12); }
    void SetRightModified(bool Value) { setStateBit(12, Value); }
    bool GetLeftExistChanged() const { return stateBit(13); }
    void SetLeftExistChanged(bool Value) { setStateBit(13, Value); }
    bool GetRightExistChanged() const { return stateBit(14); }
    void SetRightExistChanged(bool Value) { setStateBit(14, Value); }
    bool GetFlag15() const { return stateBit(15); }
    void SetFlag15(bool Value) { setStateBit(15, Value); }
    bool GetFlag16() const { return stateBit(16); }
    void SetFlag16(bool Value) { setStateBit(16, Value); }
    bool GetFlag17() const { return stateBit(17); }
    void SetFlag17(bool Value) { setStateBit(17, Value); }
    bool GetFlag18() const { return stateBit(18); }
    void SetFlag18(bool Value) { setStateBit(18, Value); }
    bool GetFlag19() const { return stateBit(19); }
    void SetFlag19(bool Value) { setStateBit(19, Value); }
    // Handed over to the copier.
    bool GetFlag20() const { return stateBit(20); }
    void SetFlag20(bool Value) { setStateBit(20, Value); }
    bool GetRemoteMD5Requested() const { return stateBit(21); }
    void SetRemoteMD5Requested(bool Value) { setStateBit(21, Value); }

private:
    enum : uint8_t { akNone, akFolderInfo, akAlternates };

    bool stateBit(int bit) const { return (State >> bit) & 1u; }
    void setStateBit(int bit, bool value) {
        if (stateBit(bit) != value) State ^= uint32_t(1) << bit;
    }
    void freeAttached();
};

// A compact text read in place, for comparisons that run often (the sort of the list): a text of
// one byte a character is widened into Buffer without a heap block, any other is decoded into it.
// The view is what the getter of the field gives (raw for a name) and lives as long as Buffer.
struct TCompactTextBuffer {
    QVarLengthArray<char16_t, 256> Wide;
    QString Decoded;
};
QStringView CompactTextView(const TCompactText& Text, TCompactTextBuffer& Buffer);

// ---- Small helpers.

inline uint8_t IfThenByte(bool Condition, uint8_t A, uint8_t B) { return Condition ? A : B; }
inline int32_t IfThenInt(bool Condition, int32_t A, int32_t B) { return Condition ? A : B; }
// -1 when the high size word is 0xFFFFFFFF, else the 64-bit size.
int64_t FindDataSize(const TWin32FindDataW& Data);

// ---- Program-wide settings that travel with the list. Texts are set before workers start.

extern QString LogFileExtension;  // ".log", or ".txt" by a program setting
inline constexpr int64_t SizeTB = int64_t(1) << 40;
inline constexpr int64_t SizeGB = int64_t(1) << 30;
inline constexpr int64_t SizeMB = int64_t(1) << 20;
inline constexpr int64_t SizeKB = 1024;
extern TDateTime PathVarDate;  // not 0: the date the path variables use
extern std::atomic<bool> AskForVolumeInThread;
extern const std::array<QString, 4> UnitPrefixes;  // "", "k", "M", "G"
extern std::atomic<bool> SortCaseSensitive;
extern std::atomic<bool> RememberMissingVolume;
extern std::atomic<bool> ChecksumDebug;
extern std::atomic<bool> DumpFileLists;
// Displayed paths: a path beginning with a prefix shows the substitute at the same index instead.
extern QStringList DisplayPathPrefixes;
extern QStringList DisplayPathSubstitutes;
// Fixed at start-up: USERPROFILE (else HOME) and USERNAME (else USER).
extern QString MainUserProfile;
extern QString MainUserName;
// The volume label last reported missing; whoever writes it while workers run guards it.
extern QString LastMissingVolume;
