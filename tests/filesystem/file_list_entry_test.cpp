/*
 * Pins down the file list entry from its flag bits up: creation, copying and cleanup, the
 * accessors of its packed state, its stored texts, the paths joined from them, and the object
 * attached to it. Texts go in as QString and are held in a compact, shareable form, so the tests
 * look at stored bytes and sharing as well as the text read back. The attached object is either a
 * folder record or a list of alternates; the folder flag decides which getter may return it, and
 * the entry that holds it frees it. The last tests cover free helpers and global defaults.
 */
#include "filesystem/file_list_entry.h"
#include "test_helpers.h"

#include <memory>
#include <type_traits>

namespace {

// Lies outside Latin-1, so a text holding it cannot be stored as one byte per character.
const QString kOmega = units({0x03A9});
const QString kMarker = units({0x0001});

QByteArray compactBytes(const TCompactText& c) { return QByteArray(c.Data(), c.Count()); }

TMD5Digests digests(int count) {
    std::vector<TMD5Digest> list(static_cast<size_t>(count));
    // Digest i is filled with the byte i + 1, so the digests of these short lists differ:
    // digests(2) holds one of 01 bytes and one of 02 bytes.
    for (int i = 0; i < count; ++i) list[size_t(i)].fill(uint8_t(i + 1));
    return TMD5Digests(list.data(), count);
}

using Getter = bool (TFileListEntry::*)() const;
using Setter = void (TFileListEntry::*)(bool);

// Ties a getter and setter pair to the bit of State it must use, so one test can run through them
// all.
struct StateCase {
    const char* name;
    Getter get;
    Setter set;
    int bit;
};

// Rows cover bits 0 to 21 without a gap, which is the mask 0x3FFFFF in the setter test. A new
// state flag needs a row here and a wider mask there.
const StateCase kStateBits[] = {
    {"HasLeftData", &TFileListEntry::GetHasLeftData, &TFileListEntry::SetHasLeftData, 0},
    {"HasRightData", &TFileListEntry::GetHasRightData, &TFileListEntry::SetHasRightData, 1},
    {"Flag2", &TFileListEntry::GetFlag2, &TFileListEntry::SetFlag2, 2},
    {"LeftExists", &TFileListEntry::GetLeftExists, &TFileListEntry::SetLeftExists, 3},
    {"RightExists", &TFileListEntry::GetRightExists, &TFileListEntry::SetRightExists, 4},
    {"Flag5", &TFileListEntry::GetFlag5, &TFileListEntry::SetFlag5, 5},
    {"Flag6", &TFileListEntry::GetFlag6, &TFileListEntry::SetFlag6, 6},
    {"IsFolder", &TFileListEntry::GetIsFolder, &TFileListEntry::SetIsFolder, 7},
    {"RightIsFolder", &TFileListEntry::GetRightIsFolder, &TFileListEntry::SetRightIsFolder, 8},
    {"Flag9", &TFileListEntry::GetFlag9, &TFileListEntry::SetFlag9, 9},
    {"Flag10", &TFileListEntry::GetFlag10, &TFileListEntry::SetFlag10, 10},
    {"LeftModified", &TFileListEntry::GetLeftModified, &TFileListEntry::SetLeftModified, 11},
    {"RightModified", &TFileListEntry::GetRightModified, &TFileListEntry::SetRightModified, 12},
    {"LeftExistChanged", &TFileListEntry::GetLeftExistChanged, &TFileListEntry::SetLeftExistChanged, 13},
    {"RightExistChanged", &TFileListEntry::GetRightExistChanged, &TFileListEntry::SetRightExistChanged, 14},
    {"Flag15", &TFileListEntry::GetFlag15, &TFileListEntry::SetFlag15, 15},
    {"Flag16", &TFileListEntry::GetFlag16, &TFileListEntry::SetFlag16, 16},
    {"Flag17", &TFileListEntry::GetFlag17, &TFileListEntry::SetFlag17, 17},
    {"Flag18", &TFileListEntry::GetFlag18, &TFileListEntry::SetFlag18, 18},
    {"Flag19", &TFileListEntry::GetFlag19, &TFileListEntry::SetFlag19, 19},
    {"Flag20", &TFileListEntry::GetFlag20, &TFileListEntry::SetFlag20, 20},
    {"RemoteMD5Requested", &TFileListEntry::GetRemoteMD5Requested, &TFileListEntry::SetRemoteMD5Requested, 21},
};

// An entry with every plain field set to a value of its own.
void fillAll(TFileListEntry& e) {
    // Neighbouring fields get different numbers, so a copy that swaps two of them shows up in the
    // Assign test.
    e.LeftTime = 1;
    e.RightTime = 2;
    e.LeftSize = 3;
    e.RightSize = 4;
    e.RightStoredSize = 5;
    e.SetLeftAW(QStringLiteral("/home/ann/Documents"));
    e.SetRightAW(QStringLiteral("ftp://backup/Documents"));
    e.SetRelativeFolder(QStringLiteral("/projects/alpha"));
    // The omega forces the wide stored form, so copying and cleanup are tried on that form too.
    e.SetName(QStringLiteral("plan") + kOmega + QStringLiteral(".odt"));
    e.SetOriginalName(QStringLiteral("plan.odt.incomplete"), true);
    e.SetConflictReason(QStringLiteral("Left side is a folder, right side is a file."));
    e.PreviewIndex = 6;
    e.SelectedIndex = 7;
    e.SeqNum = 8;
    e.SeqID = 9;
    // Negative here and in Kind, so a copy that loses the sign is noticed.
    e.DependsOnSeqNum = -10;
    e.Depth = 11;
    e.TreeNode = 12;
    e.Flags = 13;
    e.Flags2 = 14;
    e.LeftAttr = 15;
    e.RightAttr = 16;
    // Sets every odd bit from 1 to 21. Bit 7 is among them, so the filled entry counts as a folder
    // until a test changes that.
    e.State = 0x2AAAAA;
    e.LastPartNum = 17;
    e.CopyMode = cmMove;
    e.FirstCopyMode = cmConflict;
    e.DoneCopyMode = cmLeftToRight;
    e.ActionFlags = 0x11;
    e.Kind = -100;
    e.PairRole = 2;
    e.LeftMD5 = digests(2);
    e.RightMD5 = digests(3);
}

}  // namespace

// ---- Vocabulary.

TEST(FileListEntry, Exceptions_DeriveFromTheirFamilies) {
    // Checked while compiling; the throws below then show that a handler for the base class
    // catches the derived type and still gets its message.
    static_assert(std::is_base_of_v<SoftException, EVolumeNotFound>);
    static_assert(std::is_base_of_v<ESeriousError, ETimestampError>);
    try {
        throw EVolumeNotFound(QStringLiteral("Volume \"BACKUP\" not found"));
    } catch (const SoftException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Volume \"BACKUP\" not found"));
    }
    EXPECT_THROW(throw ETimestampError(QStringLiteral("bad")), ESeriousError);
}

TEST(FileListEntry, FlagConstants_HaveTheirBitValues) {
    // Some constants overlap because they belong to different words: 0x200 is part of
    // EncCryptMethod in Flags but EncIncomplete in Flags2. EncCryptMethod and EncVersion are masks
    // over three and eleven bits, not single flags.
    const struct {
        const char* name;
        uint32_t value;
        uint32_t expected;
    } cases[] = {
        {"TreeLeft", TreeLeft, 0x1},
        {"TreeRight", TreeRight, 0x2},
        {"EncTimestamp", EncTimestamp, 0x8},
        {"EncPackage", EncPackage, 0x10},
        {"EncSizeBeforeCrypt", EncSizeBeforeCrypt, 0x80},
        {"EncCryptMethod", EncCryptMethod, 0x700},
        {"CompareOK", CompareOK, 0x800},
        {"CompareBad", CompareBad, 0x1000},
        {"NameMarker", NameMarker, 0x4000},
        {"EncTimestampUTC", EncTimestampUTC, 0x20000},
        {"LeftHardLinked", LeftHardLinked, 0x80000},
        {"RightHardLinked", RightHardLinked, 0x100000},
        {"FlagsMergedFromLeft", FlagsMergedFromLeft, 0xE5A000},
        {"EncSizeAndDate", EncSizeAndDate, 0x100},
        {"EncIncomplete", EncIncomplete, 0x200},
        {"EncTimestampLast", EncTimestampLast, 0x8000},
        {"EncVersion", EncVersion, 0x7FF0000},
        {"EncVersionBlank", EncVersionBlank, 0x8000000},
        {"TreeHasAffected", TreeHasAffected, 0x20000000},
        {"EncVersionBrackets", EncVersionBrackets, 0x40000000},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
}

// ---- Life cycle.

TEST(FileListEntry, NewEntry_ArrivesWithEveryFieldZero) {
    const auto e = std::make_unique<TFileListEntry>();
    // ORing the fields gives 0 only when each of them is 0, so one check covers the group.
    EXPECT_EQ(e->LeftTime | e->RightTime | e->LeftSize | e->RightSize | e->RightStoredSize, 0);
    EXPECT_TRUE(e->LeftAW.IsEmpty() && e->RightAW.IsEmpty() && e->RelFolder.IsEmpty());
    EXPECT_TRUE(e->Name.IsEmpty() && e->OtherName.IsEmpty() && e->Reason.IsEmpty());
    EXPECT_EQ(e->PreviewIndex | e->SelectedIndex | e->DependsOnSeqNum | e->Depth | e->TreeNode, 0);
    EXPECT_EQ(e->SeqNum | e->SeqID | e->Flags | e->Flags2 | e->LeftAttr | e->RightAttr | e->State, 0u);
    EXPECT_EQ(e->LastPartNum, 0);
    EXPECT_EQ(e->CopyMode, cmNot);
    EXPECT_EQ(e->FirstCopyMode, cmNot);
    EXPECT_EQ(e->DoneCopyMode, cmNot);
    EXPECT_EQ(e->ActionFlags | e->Kind | e->PairRole, 0);
    EXPECT_TRUE(e->LeftMD5.IsEmpty() && e->RightMD5.IsEmpty());
    EXPECT_EQ(e->GetFolderInfo(), nullptr);
    EXPECT_EQ(e->GetAlternates(), nullptr);
}

TEST(FileListEntry, Entry_StaysWithinItsSizeBudget) {
    // Millions of entries: eight 8-byte handles and the record's numbers, no more.
    EXPECT_LE(sizeof(TFileListEntry), size_t(176));
}

TEST(FileListEntry, Done_FreesAttachedAndEmptiesTextsAndChecksums) {
    TFileListEntry e;
    fillAll(e);
    // Set explicitly, although the State from fillAll already has the bit, because GetFolderInfo
    // returns a record only for a folder.
    e.SetIsFolder(true);
    e.CreateFolderInfo();
    e.Done();
    EXPECT_EQ(e.GetFolderInfo(), nullptr);
    EXPECT_TRUE(e.GetName().isEmpty());
    EXPECT_TRUE(e.GetOtherName().isEmpty());
    EXPECT_TRUE(e.GetLeftAW().isEmpty());
    EXPECT_TRUE(e.GetRightAW().isEmpty());
    EXPECT_TRUE(e.GetRelativeFolder().isEmpty());
    EXPECT_TRUE(e.GetConflictReason().isEmpty());
    EXPECT_TRUE(e.LeftMD5.IsEmpty());
    EXPECT_TRUE(e.RightMD5.IsEmpty());
    // A plain number survives Done, so a finished entry is not back to zero and must not be taken
    // for a new one.
    EXPECT_EQ(e.LeftSize, 3);
}

TEST(FileListEntry, Assign_CopiesEveryFieldButAttached) {
    TFileListEntry source;
    fillAll(source);
    source.SetAlternates(new QStringList{QStringLiteral("plan.odt;1")});
    // fillAll left the folder bit set, and with it GetAlternates returns null. Clearing the bit
    // makes the list visible as alternates and gives Assign a source that is a file.
    source.SetIsFolder(false);

    TFileListEntry target;
    target.SetIsFolder(true);
    // Gives the target an attached record of its own, which Assign has to get rid of rather than
    // leave on an entry that turns into a file.
    target.CreateFolderInfo();
    target.Assign(source);

    EXPECT_EQ(target.LeftTime, 1);
    EXPECT_EQ(target.RightTime, 2);
    EXPECT_EQ(target.LeftSize, 3);
    EXPECT_EQ(target.RightSize, 4);
    EXPECT_EQ(target.RightStoredSize, 5);
    EXPECT_EQ(target.GetLeftAW(), source.GetLeftAW());
    EXPECT_EQ(target.GetRightAW(), source.GetRightAW());
    EXPECT_EQ(target.GetRelativeFolder(), source.GetRelativeFolder());
    EXPECT_EQ(target.GetName(), source.GetName());
    EXPECT_EQ(target.GetOtherName(), source.GetOtherName());
    EXPECT_EQ(target.GetConflictReason(), source.GetConflictReason());
    // Assign takes over the same text block instead of duplicating the characters; the checksum
    // lists below are shared likewise.
    EXPECT_TRUE(target.Name.SharesWith(source.Name));
    EXPECT_EQ(target.PreviewIndex, 6);
    EXPECT_EQ(target.SelectedIndex, 7);
    EXPECT_EQ(target.SeqNum, 8u);
    EXPECT_EQ(target.SeqID, 9u);
    EXPECT_EQ(target.DependsOnSeqNum, -10);
    EXPECT_EQ(target.Depth, 11);
    EXPECT_EQ(target.TreeNode, 12);
    EXPECT_EQ(target.Flags, 13u);
    EXPECT_EQ(target.Flags2, 14u);
    EXPECT_EQ(target.LeftAttr, 15u);
    EXPECT_EQ(target.RightAttr, 16u);
    EXPECT_EQ(target.State, source.State);
    EXPECT_EQ(target.LastPartNum, 17);
    EXPECT_EQ(target.CopyMode, cmMove);
    EXPECT_EQ(target.FirstCopyMode, cmConflict);
    EXPECT_EQ(target.DoneCopyMode, cmLeftToRight);
    EXPECT_EQ(target.ActionFlags, 0x11);
    EXPECT_EQ(target.Kind, -100);
    EXPECT_EQ(target.PairRole, 2);
    EXPECT_TRUE(target.LeftMD5.SharesWith(source.LeftMD5));
    EXPECT_TRUE(target.RightMD5.SharesWith(source.RightMD5));
    EXPECT_EQ(target.RightMD5.Count(), 3);

    // The target's folder record went away with its folder flag; the source's list stays the source's.
    EXPECT_EQ(target.GetAlternates(), nullptr);
    EXPECT_EQ(target.GetFolderInfo(), nullptr);
    ASSERT_NE(source.GetAlternates(), nullptr);
    // If Assign had copied the pointer, this would free the source's list and the next line would
    // read freed memory.
    target.Done();
    EXPECT_EQ(source.GetAlternates()->size(), 1);
}

TEST(FileListEntry, Assign_FreeingBothEntriesFreesEachAttachedOnce) {
    auto a = std::make_unique<TFileListEntry>();
    a->SetIsFolder(true);
    a->CreateFolderInfo();
    a->GetFolderInfo()->FilesShown = 4;
    auto b = std::make_unique<TFileListEntry>();
    b->Assign(*a);
    EXPECT_EQ(b->GetFolderInfo(), nullptr);
    // The copy goes first. Had it taken the pointer, the record read next would be gone and
    // a.reset() would free it a second time.
    b.reset();
    EXPECT_EQ(a->GetFolderInfo()->FilesShown, 4);
    a.reset();
}

// ---- State and flag accessors.

TEST(FileListEntry, StateSetters_ChangeOnlyTheirBitAndOnlyWhenTheValueDiffers) {
    for (const StateCase& c : kStateBits) {
        SCOPED_TRACE(c.name);
        const uint32_t bit = uint32_t(1) << c.bit;
        // Runs once with the other bits clear and once with them set. For bit 7 that is 0 and
        // 0x3FFF7F, so a setter that touches a neighbour is caught in both directions.
        for (uint32_t others : {0u, 0x3FFFFFu & ~bit}) {
            TFileListEntry e;
            e.State = others;
            EXPECT_FALSE((e.*c.get)());
            (e.*c.set)(false);
            // Clearing a clear bit has to do nothing; a plain XOR would switch it on.
            EXPECT_EQ(e.State, others);
            (e.*c.set)(true);
            EXPECT_EQ(e.State, others | bit);
            EXPECT_TRUE((e.*c.get)());
            (e.*c.set)(true);  // a toggle here would clear it again
            EXPECT_EQ(e.State, others | bit);
            (e.*c.set)(false);
            EXPECT_EQ(e.State, others);
        }
    }
}

TEST(FileListEntry, SingleBitGetters_ReadTheirBit) {
    // The bit in each name counts within one byte of the field: Bit5 is 0x2000, which is bit 13 or
    // bit 5 of the second byte, and Bit2 is 0x40000, bit 2 of the third.
    const struct {
        const char* name;
        Getter get;
        uint32_t TFileListEntry::* field;
        uint32_t bit;
    } cases[] = {
        {"GetFlag96Bit3", &TFileListEntry::GetFlag96Bit3, &TFileListEntry::Flags, EncTimestamp},
        {"GetFlag97Bit5", &TFileListEntry::GetFlag97Bit5, &TFileListEntry::Flags, 0x2000},
        {"GetFlag98Bit2", &TFileListEntry::GetFlag98Bit2, &TFileListEntry::Flags, 0x40000},
        {"GetFlag101Bit0", &TFileListEntry::GetFlag101Bit0, &TFileListEntry::Flags2, EncSizeAndDate},
    };
    for (const auto& c : cases) {
        TFileListEntry e;
        // All bits but the tested one come first, then that one alone, so a getter with a wrong or
        // too wide mask fails one of the two checks.
        e.*c.field = ~c.bit;
        EXPECT_FALSE((e.*c.get)()) << c.name;
        e.*c.field = c.bit;
        EXPECT_TRUE((e.*c.get)()) << c.name;
    }
    TFileListEntry e;
    // 0xF3 has every bit of the byte except 2 and 3, and 0x0C below has just those two.
    e.ActionFlags = 0xF3;
    EXPECT_FALSE(e.GetActionFlagBit2());
    EXPECT_FALSE(e.GetActionFlagBit3());
    e.ActionFlags = 0x0C;
    EXPECT_TRUE(e.GetActionFlagBit2());
    EXPECT_TRUE(e.GetActionFlagBit3());
}

TEST(FileListEntry, SetActionFlags_OrsBitsAndRefusesMoreThanEightBits) {
    TFileListEntry e;
    e.SetActionFlags(0x1);
    e.SetActionFlags(0x10);
    EXPECT_EQ(e.ActionFlags, 0x11);
    // The range 0 to 255 is checked before anything is stored, so after both throws the flags
    // still read 0x11.
    EXPECT_THROW(e.SetActionFlags(0x100), ERangeError);
    EXPECT_THROW(e.SetActionFlags(-1), ERangeError);
    EXPECT_EQ(e.ActionFlags, 0x11);
    // Clearing must mask, not flip: XOR with 0x4 would turn 0x11 into 0x15.
    e.ClearActionFlags(0x4);  // not set: stays clear
    EXPECT_EQ(e.ActionFlags, 0x11);
    e.ClearActionFlags(0x10);
    EXPECT_EQ(e.ActionFlags, 0x01);
}

TEST(FileListEntry, HasEncodedRightName_FollowsIncompleteBitOrKindBit7) {
    TFileListEntry e;
    EXPECT_FALSE(e.HasEncodedRightName());
    e.Flags2 = EncIncomplete;
    EXPECT_TRUE(e.HasEncodedRightName());
    // Every other bit of Flags2, together with every bit of Kind but the top one, must not count.
    e.Flags2 = ~EncIncomplete;
    e.Kind = 0x7F;
    EXPECT_FALSE(e.HasEncodedRightName());
    // 0x81 as a signed byte is -127, so a negative Kind is enough to mark the right name as
    // encoded.
    e.Kind = int8_t(0x81);
    EXPECT_TRUE(e.HasEncodedRightName());
}

// ---- Texts.

TEST(FileListEntry, Texts_RoundTripThroughTheCompactForm) {
    // Latin-1 text is stored as one byte per character. Wider text starts with two zero bytes,
    // followed by UTF-16 units with the low byte first, so U+03A9 becomes 0, 0, A9, 03.
    const struct {
        const char* what;
        QString text;
        QByteArray stored;
    } cases[] = {
        {"plain", QStringLiteral("report.pdf"), "report.pdf"},
        {"latin-1 is one byte", units({'a', 0xE9}), bytes({'a', 0xE9})},
        {"wider takes UTF-16 form", kOmega, bytes({0, 0, 0xA9, 0x03})},
        {"empty", QString(), QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFileListEntry e;
        e.SetName(c.text);
        e.SetLeftAW(c.text);
        e.SetRightAW(c.text);
        e.SetRelativeFolder(c.text);
        e.SetConflictReason(c.text);
        e.SetOriginalName(c.text, true);
        EXPECT_EQ(compactBytes(e.Name), c.stored);
        EXPECT_EQ(compactBytes(e.RelFolder), c.stored);
        EXPECT_EQ(e.GetName(), c.text);
        EXPECT_EQ(e.GetLeftAW(), c.text);
        EXPECT_EQ(e.GetRightAW(), c.text);
        EXPECT_EQ(e.GetRelativeFolder(), c.text);
        EXPECT_EQ(e.GetConflictReason(), c.text);
        EXPECT_EQ(e.GetOtherName(), c.text);
    }
}

TEST(FileListEntry, AnsiGetters_GiveOneBytePerCharacter) {
    TFileListEntry e;
    e.SetName(units({'a', 0xE9, 0x03A9, 'z'}));
    e.SetRelativeFolder(units({'/', 0x65E5, 0xFC}));
    // A character outside Latin-1 turns into a single '?', so byte positions still match character
    // positions.
    EXPECT_EQ(e.GetNameAnsi(), bytes({'a', 0xE9, '?', 'z'}));
    EXPECT_EQ(e.GetRelativeFolderAnsi(), bytes({'/', '?', 0xFC}));
}

TEST(FileListEntry, SetNameFromAnsi_ReadsBytesAsLatin1) {
    TFileListEntry e;
    // Each byte becomes the code point with the same number, 0xFC giving U+00FC.
    e.SetNameFromAnsi(bytes({'M', 0xFC, 'h', 'l', 'e'}));
    EXPECT_EQ(e.GetName(), units({'M', 0xFC, 'h', 'l', 'e'}));
}

TEST(FileListEntry, GetName_DropsTheMarkerOnlyWhenFlaggedAndNotRaw) {
    // A leading U+0001 goes only when the flag is set, raw is off and something follows it; a name
    // made of the marker alone stays, so the result is not empty. A flagged name without the
    // marker loses no character.
    const struct {
        const char* what;
        QString stored;
        bool flagged;
        bool raw;
        QString expected;
    } cases[] = {
        {"flagged", kMarker + "abc", true, false, "abc"},
        {"flagged raw", kMarker + "abc", true, true, kMarker + "abc"},
        {"not flagged", kMarker + "abc", false, false, kMarker + "abc"},
        {"the marker alone stays", kMarker, true, false, kMarker},
        {"flag without marker keeps the name", "abc", true, false, "abc"},
    };
    for (const auto& c : cases) {
        TFileListEntry e;
        e.SetName(c.stored);
        e.Flags = c.flagged ? NameMarker : 0;
        EXPECT_EQ(e.GetName(c.raw), c.expected) << c.what;
        EXPECT_EQ(e.GetNameAnsi(c.raw), c.expected.toLatin1()) << c.what;
    }
}

TEST(FileListEntry, RepeatedTexts_ShareOneBlock) {
    TFileListEntry a, b, c;
    for (TFileListEntry* e : {&a, &b}) {
        e->SetLeftAW(QStringLiteral("/home/ann"));
        e->SetRightAW(QStringLiteral("/mnt/backup"));
        e->SetRelativeFolder(QStringLiteral("/docs"));
        e->SetConflictReason(QStringLiteral("Left side is a file, right side is a folder."));
    }
    // Two separate calls with equal text end up on one block, which saves memory when many entries
    // repeat the same bases, folders and reasons.
    EXPECT_TRUE(a.LeftAW.SharesWith(b.LeftAW));
    EXPECT_TRUE(a.RightAW.SharesWith(b.RightAW));
    EXPECT_TRUE(a.RelFolder.SharesWith(b.RelFolder));
    EXPECT_TRUE(a.Reason.SharesWith(b.Reason));
    // A different text must not land on the shared block, even though it starts the same way, and
    // the folder of a must not change with it.
    c.SetRelativeFolder(QStringLiteral("/docs/old"));
    EXPECT_EQ(c.GetRelativeFolder(), QStringLiteral("/docs/old"));
    EXPECT_EQ(a.GetRelativeFolder(), QStringLiteral("/docs"));
}

TEST(FileListEntry, SetNamesFromDir_TakesTheOtherNameOnlyWhenAsked) {
    DirType d;
    d.Name = QStringLiteral("big.iso");
    d.OtherName = QStringLiteral("big.iso.d20210304-u050607.s1234.incomplete");
    TFileListEntry e;
    // A value from before shows that without the flag the other name is kept, not cleared.
    e.SetOriginalName(QStringLiteral("before"), true);
    e.SetNamesFromDir(d, false);
    EXPECT_EQ(e.GetName(), QStringLiteral("big.iso"));
    EXPECT_EQ(e.GetOtherName(), QStringLiteral("before"));
    e.SetNamesFromDir(d, true);
    EXPECT_EQ(e.GetOtherName(), d.OtherName);
}

TEST(FileListEntry, SetOriginalName_KeepsTheLastComponentUnlessVerbatim) {
    // The form of the text picks the separators. A local path splits at '/' alone, so /data/a:b
    // gives a:b, while in a URL or a drive path ':' splits as well: C:\Data/sub:x gives x.
    const struct {
        QString text;
        bool verbatim;
        QString expected;
    } cases[] = {
        {"/data/in/report.pdf", false, "report.pdf"},
        {"docs/report.pdf", false, "report.pdf"},
        {"report.pdf", false, "report.pdf"},
        {"/data/in/report.pdf", true, "/data/in/report.pdf"},
        // A local name may hold '\' and ':'.
        {"back\\slash", false, "back\\slash"},
        {"/data/a:b", false, "a:b"},
        // URLs and texts from Windows follow their own separators.
        {"ftp://host/dir/x:y", false, "y"},
        {"C:\\Data\\report.pdf", false, "report.pdf"},
        {"\\\\server\\share\\f.txt", false, "f.txt"},
        {"C:\\Data/sub:x", false, "x"},
    };
    for (const auto& c : cases) {
        TFileListEntry e;
        e.SetOriginalName(c.text, c.verbatim);
        EXPECT_EQ(e.GetOtherName(), c.expected) << qPrintable(c.text);
    }
}

// ---- Paths.

TEST(FileListEntry, GetRelativePath_JoinsFolderAndName) {
    // Normalizing adds the leading separator and collapses doubled ones. Without it an empty
    // folder gives the bare name, but a trailing separator is still not doubled. A backslash is
    // left alone as part of the name.
    const struct {
        QString folder;
        QString name;
        bool normalize;
        QString expected;
    } cases[] = {
        {"/a/b", "x.txt", false, "/a/b/x.txt"},
        {"/a/b", "x.txt", true, "/a/b/x.txt"},
        {"", "x.txt", false, "x.txt"},
        {"", "x.txt", true, "/x.txt"},
        {"/a//b/", "x.txt", true, "/a/b/x.txt"},
        {"/a/b/", "x.txt", false, "/a/b/x.txt"},
        {"/a", "back\\slash", true, "/a/back\\slash"},
    };
    for (const auto& c : cases) {
        TFileListEntry e;
        e.SetRelativeFolder(c.folder);
        e.SetName(c.name);
        EXPECT_EQ(e.GetRelativePath(c.normalize), c.expected) << qPrintable(c.folder) << " " << c.normalize;
    }
}

TEST(FileListEntry, GetRightFolderPath_JoinsRightBaseAndFolder) {
    // A base that ends in a separator does not get a second one, and an empty folder still leaves
    // a trailing separator. With baseOnly the base comes back without the folder.
    const struct {
        QString base;
        QString folder;
        bool baseOnly;
        QString expected;
    } cases[] = {
        {"/mnt/backup", "/a/b", false, "/mnt/backup/a/b"},
        {"/mnt/backup/", "/a", false, "/mnt/backup/a"},
        {"/mnt/backup", "", false, "/mnt/backup/"},
        {"/mnt/backup", "/a", true, "/mnt/backup"},
        {"ftp://host/dir", "/a", false, "ftp://host/dir/a"},
    };
    for (const auto& c : cases) {
        TFileListEntry e;
        e.SetRightAW(c.base);
        e.SetRelativeFolder(c.folder);
        EXPECT_EQ(e.GetRightFolderPath(c.baseOnly), c.expected) << qPrintable(c.base + c.folder);
    }
}

TEST(FileListEntry, GetResolvedRelativeFolder_NamesEntriesInsideAndOutsideTheBases) {
    // A folder of /.. leaves the bases, so both full paths are given: /home/ann/L yields
    // /home/ann/x.txt, with /mnt/x.txt from the right in brackets. Only a whole .. component
    // counts, which keeps /..x inside. With an http left side the right path stands alone.
    const struct {
        const char* what;
        QString folder;
        QString name;
        QString left;
        QString right;
        QString expected;
    } cases[] = {
        {"top level", "", "x.txt", "/L", "/R", "x.txt"},
        {"in a folder", "/a/b", "x.txt", "/L", "/R", "a/b/x.txt"},
        {"folder without leading separator", "a", "x.txt", "/L", "/R", "a/x.txt"},
        {"one level up", "/..", "x.txt", "/home/ann/L", "/mnt/R", "/home/ann/x.txt   (/mnt/x.txt)"},
        {"two levels up", "/../..", "x.txt", "/home/ann/L", "/mnt/b/R", "/home/x.txt   (/mnt/x.txt)"},
        {"the parent itself", "", "..", "/home/ann/L", "/mnt/R", "/home/ann   (/mnt)"},
        {"a name beginning with dots is inside", "/..x", "y", "/L", "/R", "..x/y"},
        {"http left side names the right path", "/..", "x.txt", "http://host/a/L", "/mnt/R", "/mnt/x.txt"},
    };
    for (const auto& c : cases) {
        TFileListEntry e;
        e.SetRelativeFolder(c.folder);
        e.SetName(c.name);
        EXPECT_EQ(e.GetResolvedRelativeFolder(c.left, c.right), c.expected) << c.what;
    }
}

TEST(FileListEntry, NormalizeFolderPath_GivesLeadingSeparatorAndDepth) {
    // Depth is the number of separators after the change: a/b becomes /a/b with depth 2, and a
    // trailing one counts too, so a/ also gives 2. A text without a separator is left alone with
    // depth 0, and a lone / becomes empty.
    const struct {
        QString folder;
        QString expected;
        int depth;
    } cases[] = {
        {"/", "", 0},
        {"", "", 0},
        {"a/b", "/a/b", 2},
        {"a", "a", 0},
        {"/a", "/a", 1},
        {"/a/b/c", "/a/b/c", 3},
        {"a/", "/a/", 2},
        {"back\\slash", "back\\slash", 0},
    };
    for (const auto& c : cases) {
        TFileListEntry e;
        e.SetRelativeFolder(c.folder);
        // No row expects this value, so a depth of 0 proves that the method wrote it.
        e.Depth = 99;
        e.NormalizeFolderPath();
        EXPECT_EQ(e.GetRelativeFolder(), c.expected) << qPrintable(c.folder);
        EXPECT_EQ(e.Depth, c.depth) << qPrintable(c.folder);
    }
}

TEST(FileListEntry, CompleteMissingSide_CopiesTheValidSideOnly) {
    // A copy needs exactly one valid side; with both there is nothing to fill in, and with neither
    // there is no source to take it from.
    const struct {
        const char* what;
        bool hasLeft;
        bool hasRight;
        bool changes;
    } cases[] = {
        {"left only", true, false, true},
        {"right only", false, true, true},
        {"both", true, true, false},
        {"neither", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFileListEntry e;
        e.LeftTime = 100;
        e.LeftSize = 10;
        e.RightTime = 200;
        e.RightSize = 20;
        e.SetHasLeftData(c.hasLeft);
        e.SetHasRightData(c.hasRight);
        // The folder flag follows the valid side, so after the copy the other side's flag shows
        // whether it was carried over.
        e.SetIsFolder(c.hasLeft);
        e.SetRightIsFolder(c.hasRight);
        const uint32_t before = e.State;
        e.CompleteMissingSide();
        if (!c.changes) {
            EXPECT_EQ(e.State, before);
            EXPECT_EQ(e.LeftTime, 100);
            EXPECT_EQ(e.RightTime, 200);
            EXPECT_EQ(e.LeftSize, 10);
            EXPECT_EQ(e.RightSize, 20);
        } else if (c.hasLeft) {
            EXPECT_EQ(e.RightTime, 100);
            EXPECT_EQ(e.RightSize, 10);
            EXPECT_TRUE(e.GetHasRightData());
            EXPECT_TRUE(e.GetRightExists());
            EXPECT_TRUE(e.GetRightIsFolder());
            // The existence flag is raised for the filled side alone; the source side never had it
            // here and must not gain it.
            EXPECT_FALSE(e.GetLeftExists());
        } else {
            EXPECT_EQ(e.LeftTime, 200);
            EXPECT_EQ(e.LeftSize, 20);
            EXPECT_TRUE(e.GetHasLeftData());
            EXPECT_TRUE(e.GetLeftExists());
            EXPECT_TRUE(e.GetIsFolder());
            EXPECT_FALSE(e.GetRightExists());
        }
    }
}

// ---- Attached object.

TEST(FileListEntry, AttachedObject_IsReadAccordingToTheFolderFlag) {
    TFileListEntry folder;
    folder.SetIsFolder(true);
    folder.CreateFolderInfo();
    ASSERT_NE(folder.GetFolderInfo(), nullptr);
    EXPECT_EQ(folder.GetFolderInfo()->BytesTotal, 0);
    EXPECT_EQ(folder.GetAlternates(), nullptr);

    TFileListEntry file;
    // The entry takes over the list, so nothing in the test deletes it.
    file.SetAlternates(new QStringList{QStringLiteral("a;1"), QStringLiteral("a;2")});
    ASSERT_NE(file.GetAlternates(), nullptr);
    EXPECT_EQ(file.GetAlternates()->size(), 2);
    EXPECT_EQ(file.GetFolderInfo(), nullptr);

    // A file whose folder flag turns on no longer offers its list as alternates, and the list is
    // still freed as a list.
    file.SetIsFolder(true);
    EXPECT_EQ(file.GetAlternates(), nullptr);
    EXPECT_EQ(file.GetFolderInfo(), nullptr);
    file.Done();
    // Passing null after Done is allowed, as there is no list left to free a second time.
    file.SetAlternates(nullptr);
    EXPECT_EQ(file.GetAlternates(), nullptr);
}

TEST(FileListEntry, AddFolderStatistics_AddsEachFieldAndRefusesOverflow) {
    FolderInfo target;
    // Four fields start above 0 to show adding rather than overwriting: 2 + 70 gives 72, and 4 +
    // 120 gives 124.
    target.FilesShown = 1;
    target.CountOther = 2;
    target.BytesL2R = 3;
    target.BytesTotal = 4;
    FolderInfo source;
    source.FilesShown = 10;
    source.FoldersShown = 20;
    source.CountL2R = 30;
    source.CountR2L = 40;
    source.CountDelete = 50;
    source.CountMove = 60;
    source.CountOther = 70;
    source.BytesL2R = 80;
    source.BytesR2L = 90;
    source.BytesLeftShown = 100;
    source.BytesRightShown = 110;
    source.BytesTotal = 120;
    AddFolderStatistics(target, source);
    EXPECT_EQ(target.FilesShown, 11);
    EXPECT_EQ(target.FoldersShown, 20);
    EXPECT_EQ(target.CountL2R, 30);
    EXPECT_EQ(target.CountR2L, 40);
    EXPECT_EQ(target.CountDelete, 50);
    EXPECT_EQ(target.CountMove, 60);
    EXPECT_EQ(target.CountOther, 72);
    EXPECT_EQ(target.BytesL2R, 83);
    EXPECT_EQ(target.BytesR2L, 90);
    EXPECT_EQ(target.BytesLeftShown, 100);
    EXPECT_EQ(target.BytesRightShown, 110);
    EXPECT_EQ(target.BytesTotal, 124);

    FolderInfo big;
    big.CountMove = INT32_MAX;
    FolderInfo one;
    // This field could be added without trouble, yet it must stay 0 in big: overflow is found
    // before the first sum is stored, so a refused call leaves no half-added record.
    one.FilesShown = 1;
    one.CountMove = 1;
    EXPECT_THROW(AddFolderStatistics(big, one), EIntOverflow);
    EXPECT_EQ(big.FilesShown, 0);  // nothing was added
    EXPECT_EQ(big.CountMove, INT32_MAX);

    FolderInfo bytes;
    // The byte totals are 64 bits wide and are guarded in the same way as the 32-bit counts.
    bytes.BytesTotal = INT64_MAX;
    FolderInfo more;
    more.BytesTotal = 1;
    EXPECT_THROW(AddFolderStatistics(bytes, more), EIntOverflow);
}

// ---- Helpers and settings.

TEST(FileListEntry, FindDataSize_JoinsBothWordsOrGivesUnknown) {
    TWin32FindDataW d;
    // The high word counts units of 2^32, so 1 and 2 give 4294967298, or 0x100000002.
    d.nFileSizeHigh = 1;
    d.nFileSizeLow = 2;
    EXPECT_EQ(FindDataSize(d), int64_t(0x100000002));
    d.nFileSizeHigh = 0;
    // A low word of all ones is still a valid size, one byte under 4 GiB. Once the high word is
    // all ones too, the result is -1, the value FormatSizeWithUnit shows as unknown.
    d.nFileSizeLow = 0xFFFFFFFF;
    EXPECT_EQ(FindDataSize(d), int64_t(0xFFFFFFFF));
    d.nFileSizeHigh = 0xFFFFFFFF;
    EXPECT_EQ(FindDataSize(d), -1);
}

TEST(FileListEntry, IfThenSelectors_ChooseByCondition) {
    EXPECT_EQ(IfThenByte(true, 1, 2), 1);
    EXPECT_EQ(IfThenByte(false, 1, 2), 2);
    EXPECT_EQ(IfThenInt(true, -1, 7), -1);
    EXPECT_EQ(IfThenInt(false, -1, 7), 7);
}

TEST(FileListEntry, Settings_StartWithTheirDefaults) {
    // These are shared globals, so the test holds only while no other test in the process leaves
    // one of them changed.
    EXPECT_EQ(LogFileExtension, QStringLiteral(".log"));
    EXPECT_EQ(SizeKB, 1024);
    EXPECT_EQ(SizeMB, 1048576);
    EXPECT_EQ(SizeGB, int64_t(1073741824));
    EXPECT_EQ(SizeTB, int64_t(1099511627776));
    EXPECT_EQ(PathVarDate, 0.0);
    EXPECT_TRUE(AskForVolumeInThread);
    EXPECT_EQ(UnitPrefixes[0], QString());
    // The index is the power of 1024 the prefix stands for, so 1 goes with SizeKB and 3 with
    // SizeGB.
    EXPECT_EQ(UnitPrefixes[1], QStringLiteral("k"));
    EXPECT_EQ(UnitPrefixes[2], QStringLiteral("M"));
    EXPECT_EQ(UnitPrefixes[3], QStringLiteral("G"));
    EXPECT_FALSE(SortCaseSensitive);
    EXPECT_FALSE(RememberMissingVolume);
    EXPECT_FALSE(ChecksumDebug);
    EXPECT_FALSE(DumpFileLists);
    EXPECT_TRUE(DisplayPathPrefixes.isEmpty());
    EXPECT_TRUE(DisplayPathSubstitutes.isEmpty());
    EXPECT_TRUE(LastMissingVolume.isEmpty());
    // USERPROFILE wins over HOME, and an empty value counts as unset. The environment must still
    // be what it was when MainUserProfile was filled.
    const QByteArray home = qgetenv("USERPROFILE").isEmpty() ? qgetenv("HOME") : qgetenv("USERPROFILE");
    EXPECT_EQ(MainUserProfile, QString::fromLocal8Bit(home));
}
