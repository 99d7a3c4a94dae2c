/*
 * Checks the life cycle of a directory record: its initial values and what Init, Clear, Assign and
 * Done each reset, keep or copy. A helper first fills the fields with values that differ from the
 * initial ones, so a field that was reset can be told from one left alone. The attached string
 * list is a raw pointer, so the tests also look at which record holds which list.
 */
#include "filesystem/dir_entry.h"

namespace {

// Builds one digest for each given byte. The other bytes are zero, so {1, 2} gives two digests
// that differ only in their first byte.
TMD5Digests digests(std::initializer_list<uint8_t> firstBytes) {
    std::vector<TMD5Digest> list;
    for (uint8_t b : firstBytes) {
        TMD5Digest d{};
        d[0] = b;
        list.push_back(d);
    }
    return TMD5Digests(list.data(), qsizetype(list.size()));
}

// Every field set to a value no reset gives it.
void fillAll(DirType& d) {
    d.Time = 11;
    d.CreationTime = 12;
    d.EncodedSize = 13;
    d.Size = 14;
    d.StoredSize = 15;
    d.EncodedSizeForIncomplete = 16;
    d.Name = QStringLiteral("name.txt");
    d.OtherName = QStringLiteral("name.txt.d20210304-u050607");
    // Overwrites the pointer without freeing, so the record passed in must not have a list yet.
    d.Attached = new QStringList{QStringLiteral("old1"), QStringLiteral("old2")};
    d.Attr = 0x20;
    d.EncFlags = 0x18;
    d.EncFlags2 = 0x200;
    d.SeqNum = 3;
    d.SeqID = 7;
    d.DependsOnSeqNum = 2;
    d.PartNum = 5;
    d.LastPartNum = 6;
    d.Kind = -1;
    d.MD5 = digests({1, 2});
    d.IsSymlink = true;
    d.ReparseTag = 0xA000000C;
    d.LinkCount = 2;
    // Needs more than 32 bits; a field or copy that is too narrow would give 0x23456789.
    d.FileIndex = 0x123456789;
}

}  // namespace

TEST(DirType, NewRecord_IsZeroExceptSizePresets) {
    const DirType d;
    EXPECT_EQ(d.Time, 0);
    EXPECT_EQ(d.CreationTime, 0);
    EXPECT_EQ(d.EncodedSize, 0);
    EXPECT_EQ(d.Size, 1000);
    EXPECT_EQ(d.StoredSize, -1);
    EXPECT_EQ(d.EncodedSizeForIncomplete, 0);
    EXPECT_TRUE(d.Name.isEmpty());
    EXPECT_TRUE(d.OtherName.isEmpty());
    EXPECT_EQ(d.Attached, nullptr);
    // Joined by or, the result is 0 only if each of these unsigned fields is 0.
    EXPECT_EQ(d.Attr | d.EncFlags | d.EncFlags2 | d.SeqNum | d.SeqID | d.ReparseTag | d.LinkCount, 0u);
    EXPECT_EQ(d.DependsOnSeqNum, 0);
    EXPECT_EQ(d.PartNum + d.LastPartNum + d.Kind, 0);
    EXPECT_TRUE(d.MD5.IsEmpty());
    EXPECT_FALSE(d.IsSymlink);
    EXPECT_EQ(d.FileIndex, 0u);
}

TEST(DirType, Init_ResetsEverythingAndFreesTheList) {
    DirType d;
    fillAll(d);
    // Unlike Clear, this also drops the name, the list and the checksums.
    d.Init();
    EXPECT_EQ(d.Time, 0);
    EXPECT_EQ(d.Size, 1000);
    EXPECT_EQ(d.StoredSize, -1);
    EXPECT_TRUE(d.Name.isEmpty());
    EXPECT_EQ(d.Attached, nullptr);
    EXPECT_TRUE(d.MD5.IsEmpty());
    EXPECT_EQ(d.LinkCount, 0u);
    EXPECT_EQ(d.FileIndex, 0u);
    EXPECT_EQ(d.EncFlags2, 0u);
}

TEST(DirType, Clear_ResetsTheItemFieldsAndKeepsNameListAndChecksums) {
    DirType d;
    fillAll(d);
    // The address is kept to show that Clear leaves the very same list in place, not an equal new
    // one.
    QStringList* list = d.Attached;
    const TMD5Digests md5 = d.MD5;
    d.Clear();
    // Reset.
    EXPECT_TRUE(d.OtherName.isEmpty());
    EXPECT_EQ(d.EncodedSize, 0);
    EXPECT_EQ(d.EncFlags, 0u);
    EXPECT_EQ(d.ReparseTag, 0u);
    EXPECT_EQ(d.SeqNum, 0u);
    EXPECT_EQ(d.SeqID, 0u);
    EXPECT_EQ(d.DependsOnSeqNum, 0);
    EXPECT_EQ(d.PartNum, 0);
    EXPECT_EQ(d.LastPartNum, 0);
    EXPECT_EQ(d.Kind, 0);
    EXPECT_FALSE(d.IsSymlink);
    EXPECT_EQ(d.Size, 1000);
    EXPECT_EQ(d.StoredSize, -1);
    // Kept.
    EXPECT_EQ(d.Name, QStringLiteral("name.txt"));
    EXPECT_EQ(d.Attached, list);
    EXPECT_TRUE(d.MD5.SharesWith(md5));
    EXPECT_EQ(d.Time, 11);
    EXPECT_EQ(d.CreationTime, 12);
    EXPECT_EQ(d.EncodedSizeForIncomplete, 16);
    EXPECT_EQ(d.Attr, 0x20u);
    EXPECT_EQ(d.EncFlags2, 0x200u);
    EXPECT_EQ(d.LinkCount, 2u);
    EXPECT_EQ(d.FileIndex, 0x123456789u);
}

TEST(DirType, Assign_CopiesEveryFieldSharesChecksumsAndCopiesTheList) {
    DirType source;
    fillAll(source);
    DirType target;
    // The target starts with a list of its own, so Assign is tested on a record where it has to
    // replace one.
    target.Attached = new QStringList{QStringLiteral("replaced")};
    target.Assign(source);
    EXPECT_EQ(target.Time, 11);
    EXPECT_EQ(target.CreationTime, 12);
    EXPECT_EQ(target.EncodedSize, 13);
    EXPECT_EQ(target.Size, 14);
    EXPECT_EQ(target.StoredSize, 15);
    EXPECT_EQ(target.EncodedSizeForIncomplete, 16);
    EXPECT_EQ(target.Name, source.Name);
    EXPECT_EQ(target.OtherName, source.OtherName);
    EXPECT_EQ(target.Attr, 0x20u);
    EXPECT_EQ(target.EncFlags, 0x18u);
    EXPECT_EQ(target.EncFlags2, 0x200u);
    EXPECT_EQ(target.SeqNum, 3u);
    EXPECT_EQ(target.SeqID, 7u);
    EXPECT_EQ(target.DependsOnSeqNum, 2);
    EXPECT_EQ(target.PartNum, 5);
    EXPECT_EQ(target.LastPartNum, 6);
    EXPECT_EQ(target.Kind, -1);
    // The checksums are shared between the records, in contrast to the list, which is duplicated.
    EXPECT_TRUE(target.MD5.SharesWith(source.MD5));
    EXPECT_TRUE(target.IsSymlink);
    EXPECT_EQ(target.ReparseTag, 0xA000000Cu);
    EXPECT_EQ(target.LinkCount, 2u);
    EXPECT_EQ(target.FileIndex, 0x123456789u);
    // Each record owns its own list, so both can be freed.
    ASSERT_NE(target.Attached, nullptr);
    EXPECT_NE(target.Attached, source.Attached);
    EXPECT_EQ(*target.Attached, *source.Attached);
    // Frees the source's list while the target is still in use. Had Assign copied only the
    // pointer, the next line would read freed memory.
    source.Done();
    EXPECT_EQ(target.Attached->size(), 2);
}

TEST(DirType, Done_FreesTheListAndEmptiesTextsAndChecksums) {
    DirType d;
    fillAll(d);
    d.Done();
    EXPECT_EQ(d.Attached, nullptr);
    EXPECT_TRUE(d.Name.isEmpty());
    EXPECT_TRUE(d.OtherName.isEmpty());
    EXPECT_TRUE(d.MD5.IsEmpty());
    // Done lets go of what the record holds but leaves plain numbers as they were: Size stays 14,
    // where Init would set it back to 1000.
    EXPECT_EQ(d.Size, 14);
}
