/*
 * Packs the texts of a list entry into compact byte arrays and rebuilds strings, paths and
 * right-side names from them on request. Setters encode and getters decode, and the path and name
 * methods build on the getters, so they see ordinary text. Base paths, folders and conflict
 * reasons go through a per-thread cache of the last encoding, which lets neighbouring entries hold
 * one block. An entry also owns at most one attached object, freed by the kind recorded when it
 * was attached. The program-wide settings get their starting values at the end.
 */
#include "filesystem/file_list_entry.h"

#include "filesystem/name_encoding.h"
#include "filesystem/name_suffixes.h"
#include "foundation/compact_string.h"
#include "foundation/env_vars.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"

namespace {

// ---- Compact texts.

TCompactText encodeText(const QString& text) {
    if (text.isEmpty()) return {};
    // Latin-1 text is written straight into the new array, one byte for each UTF-16 unit: U+00E9
    // becomes the byte 0xE9. The cast loses nothing because the test has ruled out units above
    // 0xFF.
    if (!HasNonLatin1Chars(text)) {
        char* out = nullptr;
        TCompactText c = TCompactText::Uninitialized(text.size(), out);
        const QChar* in = text.constData();
        for (qsizetype i = 0; i < text.size(); ++i) out[i] = char(in[i].unicode());
        return c;
    }
    // Text with other characters takes the form of EncodeCompactStr, which the readers tell apart
    // by its leading zero byte.
    const QByteArray bytes = EncodeCompactStr(text, 0);
    return TCompactText(bytes.constData(), bytes.size());
}

// Wraps the bytes without copying them, so the result is valid only while the block of c lives;
// the callers decode it within the same expression.
QByteArray rawBytes(const TCompactText& c) { return QByteArray::fromRawData(c.Data(), c.Count()); }

bool isMarked(const TCompactText& c) { return c.Count() >= 2 && c[0] == 0; }

QString decodeText(const TCompactText& c) {
    if (c.IsEmpty()) return {};
    if (!isMarked(c)) return QString::fromLatin1(c.Data(), c.Count());
    return DecodeCompactStr(rawBytes(c));
}

// Unmarked bytes already are Latin-1 and are copied as they stand; only the marked form has to go
// through a QString.
QByteArray decodeTextAnsi(const TCompactText& c) {
    if (c.IsEmpty()) return {};
    if (!isMarked(c)) return QByteArray(c.Data(), c.Count());
    return StrToLatin1(DecodeCompactStr(rawBytes(c)));
}

// Texts that repeat from one entry to the next (the listing sets the same base paths and folder
// for a whole folder's items, the same few conflict reasons over and over) share the last block
// the thread encoded for that field instead of each entry holding a copy.
enum SharedField { sfLeftAW, sfRightAW, sfRelFolder, sfReason, sfCount };

struct SharedSlot {
    QString Source;
    TCompactText Encoded;
};

// Each thread keeps one slot per field, so no lock is needed. Only the last text is remembered:
// setting "/a", "/a", "/b" encodes twice, while "/a", "/b", "/a" encodes three times.
TCompactText encodeShared(const QString& text, SharedField field) {
    if (text.isEmpty()) return {};
    thread_local SharedSlot lastEncoded[sfCount];
    SharedSlot& slot = lastEncoded[field];
    if (slot.Encoded.IsEmpty() || slot.Source != text) {
        // The block is replaced before Source: if encoding runs out of memory, the slot still
        // pairs the old text with its old block.
        slot.Encoded = encodeText(text);
        slot.Source = text;
    }
    return slot.Encoded;
}

// ---- Paths.

constexpr QChar kSep = u'/';

// The relative folder names a place outside the base folders.
bool isOutsideBase(const QString& relFolder, const QString& name) {
    if (relFolder.isEmpty()) return name == u"..";
    // The '/' after the dots matters: "/../x" lies outside, but a folder named "/..x" is an
    // ordinary one inside the base.
    return relFolder == u"/.." || relFolder.startsWith(u"/../");
}

// The last path component of a text; the separators that count depend on what kind of path the
// text is ('\' and ':' are ordinary characters of a local Linux name).
QString lastComponent(const QString& text) {
    QString t = text;
    // The kind is taken from the whole text, before any cutting, because the remainder no longer
    // shows what kind of path it came from.
    const TPathKind kind = PathKindOf(t);
    if (kind == TPathKind::Windows) {
        const qsizetype backslash = t.lastIndexOf(u'\\');
        if (backslash >= 0) t = t.mid(backslash + 1);
    }
    if (t.contains(u'/')) {
        qsizetype cut = t.lastIndexOf(u'/');
        // The later of the two separators wins, so "b:c" at the end of a local Linux path stays
        // whole, while in other kinds only "c" remains.
        if (kind != TPathKind::Posix) cut = qMax(cut, t.lastIndexOf(u':'));
        t = t.mid(cut + 1);
    }
    return t;
}

// The builtin reports true on overflow; negating it lets the caller chain fields with && and stop
// at the first sum that does not fit. All three arguments must have the same integer type, so each
// field is checked against its own width.
template <typename Int>
bool addInto(Int& sum, Int a, Int b) {
    return !__builtin_add_overflow(a, b, &sum);
}

QString userProfileAtStart() {
    QString home = GetEnvVar(QStringLiteral("USERPROFILE"));
    if (home.isEmpty()) home = GetEnvVar(QStringLiteral("HOME"));
    return home;
}

QString userNameAtStart() {
    QString name = GetEnvVar(QStringLiteral("USERNAME"));
    if (name.isEmpty()) name = GetEnvVar(QStringLiteral("USER"));
    return name;
}

}  // namespace

// ---- Folder statistics.

void AddFolderStatistics(FolderInfo& Target, const FolderInfo& Source) {
    // Summing into a local record keeps Target untouched until every field has fitted.
    FolderInfo sum;
    const bool ok = addInto(sum.FilesShown, Target.FilesShown, Source.FilesShown) &&
                    addInto(sum.FoldersShown, Target.FoldersShown, Source.FoldersShown) &&
                    addInto(sum.CountL2R, Target.CountL2R, Source.CountL2R) &&
                    addInto(sum.CountR2L, Target.CountR2L, Source.CountR2L) &&
                    addInto(sum.CountDelete, Target.CountDelete, Source.CountDelete) &&
                    addInto(sum.CountMove, Target.CountMove, Source.CountMove) &&
                    addInto(sum.CountOther, Target.CountOther, Source.CountOther) &&
                    addInto(sum.BytesL2R, Target.BytesL2R, Source.BytesL2R) &&
                    addInto(sum.BytesR2L, Target.BytesR2L, Source.BytesR2L) &&
                    addInto(sum.BytesLeftShown, Target.BytesLeftShown, Source.BytesLeftShown) &&
                    addInto(sum.BytesRightShown, Target.BytesRightShown, Source.BytesRightShown) &&
                    addInto(sum.BytesTotal, Target.BytesTotal, Source.BytesTotal);
    if (!ok) throw EIntOverflow(QStringLiteral("Integer overflow"));
    Target = sum;
}

// ---- Life cycle.

void TFileListEntry::freeAttached() {
    // Attached is an untyped pointer, so it must be cast back to its real type for delete to run
    // the right destructor.
    switch (attachedKind_) {
        case akFolderInfo: delete static_cast<FolderInfo*>(Attached); break;
        case akAlternates: delete static_cast<QStringList*>(Attached); break;
        default: break;
    }
    // Resetting both fields makes a repeated call harmless, as when Done is called explicitly and
    // again by the destructor.
    Attached = nullptr;
    attachedKind_ = akNone;
}

// Times, sizes, flags and the other plain fields keep their values, so a finished entry is not the
// same as a new one.
void TFileListEntry::Done() {
    freeAttached();
    LeftAW.Clear();
    RightAW.Clear();
    RelFolder.Clear();
    Name.Clear();
    OtherName.Clear();
    Reason.Clear();
    LeftMD5.Clear();
    RightMD5.Clear();
}

void TFileListEntry::Assign(const TFileListEntry& source) {
    // Without this test, assigning an entry to itself would free its own attached object.
    if (&source == this) return;
    LeftTime = source.LeftTime;
    RightTime = source.RightTime;
    LeftSize = source.LeftSize;
    RightSize = source.RightSize;
    RightStoredSize = source.RightStoredSize;
    // The target ends with nothing attached, even when the source has a record or list; a caller
    // that needs one must attach it afterwards.
    freeAttached();
    LeftAW = source.LeftAW;
    RightAW = source.RightAW;
    RelFolder = source.RelFolder;
    Name = source.Name;
    OtherName = source.OtherName;
    Reason = source.Reason;
    PreviewIndex = source.PreviewIndex;
    SelectedIndex = source.SelectedIndex;
    SeqNum = source.SeqNum;
    SeqID = source.SeqID;
    DependsOnSeqNum = source.DependsOnSeqNum;
    Depth = source.Depth;
    TreeNode = source.TreeNode;
    Flags = source.Flags;
    Flags2 = source.Flags2;
    LeftAttr = source.LeftAttr;
    RightAttr = source.RightAttr;
    State = source.State;
    LastPartNum = source.LastPartNum;
    CopyMode = source.CopyMode;
    FirstCopyMode = source.FirstCopyMode;
    DoneCopyMode = source.DoneCopyMode;
    ActionFlags = source.ActionFlags;
    Kind = source.Kind;
    PairRole = source.PairRole;
    LeftMD5 = source.LeftMD5;
    RightMD5 = source.RightMD5;
}

// ---- Texts.

QStringView CompactTextView(const TCompactText& Text, TCompactTextBuffer& Buffer) {
    if (Text.IsEmpty()) return {};
    if (isMarked(Text)) {
        Buffer.Decoded = decodeText(Text);
        // The view points into Buffer, so comparing two texts takes two buffers; reusing one would
        // invalidate the first view.
        return Buffer.Decoded;
    }
    const int32_t count = Text.Count();
    Buffer.Wide.resize(count);
    // Reading as unsigned char avoids sign extension: where char is signed, the byte 0xE9 would
    // otherwise widen to 0xFFE9 instead of 0x00E9.
    const auto* in = reinterpret_cast<const unsigned char*>(Text.Data());
    char16_t* out = Buffer.Wide.data();
    for (int32_t i = 0; i < count; ++i) out[i] = in[i];
    return QStringView(out, count);
}

QString TFileListEntry::GetName(bool Raw) const {
    QString name = decodeText(Name);
    if (!Raw && (Flags & NameMarker) != 0 && name.size() > 1 && name[0] == QChar(0x0001)) name.remove(0, 1);
    return name;
}

QByteArray TFileListEntry::GetNameAnsi(bool Raw) const {
    QByteArray name = decodeTextAnsi(Name);
    if (!Raw && (Flags & NameMarker) != 0 && name.size() > 1 && name[0] == '\x01') name.remove(0, 1);
    return name;
}

QString TFileListEntry::GetOtherName() const { return decodeText(OtherName); }
QString TFileListEntry::GetLeftAW() const { return decodeText(LeftAW); }
QString TFileListEntry::GetRightAW() const { return decodeText(RightAW); }
QString TFileListEntry::GetRelativeFolder() const { return decodeText(RelFolder); }
QByteArray TFileListEntry::GetRelativeFolderAnsi() const { return decodeTextAnsi(RelFolder); }
QString TFileListEntry::GetConflictReason() const { return decodeText(Reason); }

// A stored other name wins. Otherwise the name is built anew on each call from the current fields,
// so a change to the sizes, RightTime, flags or sequence fields can change the result.
QString TFileListEntry::GetRightName() const {
    const QString other = GetOtherName();
    if (!other.isEmpty()) return other;
    return MakeVersionedFileName(GetName(), Flags, Flags2, RightSize, RightTime, kSep, LeftSize, Kind, SeqNum, SeqID,
                                 DependsOnSeqNum, 0);
}

void TFileListEntry::SetName(const QString& Text) { Name = encodeText(Text); }

// One byte a character is already the compact form.
void TFileListEntry::SetNameFromAnsi(const QByteArray& Text) { Name = TCompactText(Text.constData(), Text.size()); }

void TFileListEntry::SetLeftAW(const QString& Text) { LeftAW = encodeShared(Text, sfLeftAW); }
void TFileListEntry::SetRightAW(const QString& Text) { RightAW = encodeShared(Text, sfRightAW); }
void TFileListEntry::SetRelativeFolder(const QString& Text) { RelFolder = encodeShared(Text, sfRelFolder); }
void TFileListEntry::SetConflictReason(const QString& Text) { Reason = encodeShared(Text, sfReason); }

void TFileListEntry::SetNamesFromDir(const DirType& Dir, bool WithOtherName) {
    SetName(Dir.Name);
    // Without WithOtherName an earlier OtherName stays in place, and GetRightName goes on
    // returning it.
    if (WithOtherName) OtherName = encodeText(Dir.OtherName);
}

void TFileListEntry::SetOriginalName(const QString& Text, bool Verbatim) {
    // An empty text clears OtherName, which sends GetRightName back to building the name.
    OtherName = encodeText(Verbatim ? Text : lastComponent(Text));
}

// ---- Paths.

QString TFileListEntry::GetRelativePath(bool Normalize) const {
    const QString folder = GetRelativeFolder();
    const QString name = GetName();
    if (Normalize) return NormalizePath(folder + kSep + name, kSep);
    return CombinePath(folder, name, kSep);
}

QString TFileListEntry::GetRightFolderPath(bool BaseOnly) const {
    if (BaseOnly) return GetRightAW();
    // The base may be a URL or a drive text from an imported profile: let the text choose.
    return NormalizePath(GetRightAW() + kSep + GetRelativeFolder(), u' ');
}

QString TFileListEntry::GetResolvedRelativeFolder(const QString& LeftBase, const QString& RightBase) const {
    const QString folder = GetRelativeFolder();
    const QString name = GetName();
    if (!isOutsideBase(folder, name)) {
        if (folder.isEmpty()) return name;
        // Folder "/a/b" with name "x" gives "a/b/x".
        return (folder.startsWith(kSep) ? folder.mid(1) : folder) + kSep + name;
    }
    // The tail may hold doubled separators, as in "//../x" for folder "/.." and name "x";
    // NormalizePath is left to reduce them together with the base.
    const QString tail = kSep + folder + kSep + name;
    const QString text =
        NormalizePath(LeftBase + tail, u' ') + QStringLiteral("   (") + NormalizePath(RightBase + tail, u' ') + u')';
    // The left path leads the combined text, so its first seven characters tell whether the left
    // side is an http URL, in any letter case.
    if (text.left(7).toUpper() == u"HTTP://") return NormalizePath(RightBase + tail, u'/');
    return text;
}

void TFileListEntry::NormalizeFolderPath() {
    QString folder = GetRelativeFolder();
    if (folder == kSep) {
        folder.clear();
        RelFolder.Clear();
    } else {
        const qsizetype first = folder.indexOf(kSep);
        // "a/b" has its first separator at index 1 and becomes "/a/b", stored through the shared
        // encoding.
        if (first > 0) {
            folder.prepend(kSep);
            SetRelativeFolder(folder);
        }
    }
    // Counted on the local copy, which both branches keep in step with RelFolder: "" gives 0 and
    // "/a/b" gives 2.
    Depth = int32_t(folder.count(kSep));
}

// Does nothing when both sides or neither side have data. The filled side is marked as existing
// outright, whatever the exists flag of the other side says; attributes and RightStoredSize are
// not touched.
void TFileListEntry::CompleteMissingSide() {
    if (GetHasLeftData() && !GetHasRightData()) {
        RightTime = LeftTime;
        RightSize = LeftSize;
        SetHasRightData(true);
        SetRightExists(true);
        SetRightIsFolder(GetIsFolder());
    } else if (GetHasRightData() && !GetHasLeftData()) {
        LeftTime = RightTime;
        LeftSize = RightSize;
        SetHasLeftData(true);
        SetLeftExists(true);
        SetIsFolder(GetRightIsFolder());
    }
}

// ---- Attached object.

void TFileListEntry::CreateFolderInfo() {
    freeAttached();
    Attached = new FolderInfo();
    // The kind is recorded only after the allocation has succeeded; if new throws, the entry is
    // left with nothing attached.
    attachedKind_ = akFolderInfo;
}

FolderInfo* TFileListEntry::GetFolderInfo() const {
    // Both tests are needed, since the folder flag can change after the object was attached; on a
    // mismatch the record stays owned but is not handed out.
    return GetIsFolder() && attachedKind_ == akFolderInfo ? static_cast<FolderInfo*>(Attached) : nullptr;
}

void TFileListEntry::SetAlternates(QStringList* List) {
    // Handing in the list already attached must be a no-op, or freeAttached would delete it and
    // the entry would keep a dangling pointer.
    if (List != nullptr && attachedKind_ == akAlternates && Attached == List) return;
    freeAttached();
    if (List == nullptr) return;
    Attached = List;
    attachedKind_ = akAlternates;
}

QStringList* TFileListEntry::GetAlternates() const {
    return !GetIsFolder() && attachedKind_ == akAlternates ? static_cast<QStringList*>(Attached) : nullptr;
}

bool TFileListEntry::AlternatesExist() const {
    const QStringList* alternates = GetAlternates();
    if (SeqID > 0 || GetRightIsFolder() || alternates == nullptr) return false;
    for (const QString& name : *alternates) {
        // A fresh record for every name keeps a SeqID decoded from one alternate from carrying
        // over to the next.
        DirType alternate;
        alternate.Name = name;
        bool placeholder = false;
        DecodeMangledName(alternate, placeholder, false, false, false, true);
        if (alternate.SeqID != 0) return true;
    }
    return false;
}

// ---- Flags.

bool TFileListEntry::RightNameMatchesEncoding() const {
    if ((Flags2 & EncIncomplete) == 0) return false;
    // The expected name is built from RightTime and the current LeftSize, so once the left file
    // has another size, a partial transfer encoding the old size no longer matches.
    return MakeEncodedFileName(GetName(), RightTime, LeftSize).toUpper() == GetRightName().toUpper();
}

void TFileListEntry::SetActionFlags(int32_t Bits) {
    // Combined at full int width so that excess bits show: 0x10 with 0x4 gives 0x14 and is stored,
    // while 0x100 or a negative Bits raises before ActionFlags is changed.
    const int32_t result = int32_t(ActionFlags) | Bits;
    if (result < 0 || result > 0xFF) throw ERangeError(QStringLiteral("Range check error"));
    ActionFlags = uint8_t(result);
}

void TFileListEntry::ClearActionFlags(int32_t Bit) {
    // A mask of several bits clears all of them, even if only some were set.
    if ((ActionFlags & Bit) != 0) ActionFlags = uint8_t(ActionFlags & ~Bit);
}

// ---- Helpers and settings.

int64_t FindDataSize(const TWin32FindDataW& Data) {
    if (Data.nFileSizeHigh == 0xFFFFFFFFu) return -1;
    // The high word is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. High 1 and low 5 give 4294967301.
    return int64_t((uint64_t(Data.nFileSizeHigh) << 32) | Data.nFileSizeLow);
}

QString LogFileExtension = QStringLiteral(".log");
TDateTime PathVarDate = 0;
// The switches are atomic, so they may be flipped while workers read them; the plain texts around
// them have no such protection.
std::atomic<bool> AskForVolumeInThread{true};
const std::array<QString, 4> UnitPrefixes = {QString(), QStringLiteral("k"), QStringLiteral("M"), QStringLiteral("G")};
std::atomic<bool> SortCaseSensitive{false};
std::atomic<bool> RememberMissingVolume{false};
std::atomic<bool> ChecksumDebug{false};
std::atomic<bool> DumpFileLists{false};
QStringList DisplayPathPrefixes;
QStringList DisplayPathSubstitutes;
// Both values are read during static initialisation, so a static initialiser in another source
// file must not rely on them: the order between source files is not fixed.
QString MainUserProfile = userProfileAtStart();
QString MainUserName = userNameAtStart();
QString LastMissingVolume;
