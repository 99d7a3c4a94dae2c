/*
 * Tests reading a file's hard link data and the list that groups entries by inode. Some tests make
 * real links in a temporary folder and pass what is read for each name on to the list; others feed
 * the list made-up keys and need no files. A group holds the addresses of entries and is found
 * again by them, so the entries here stay in place while the list is used.
 */
#include "filesystem/hard_links.h"

#include "filesystem/file_list_entry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

class HardLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        original_ = dir_.filePath(QStringLiteral("a"));
        QFile f(original_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    // ::link fails when the name already exists, so a name can be used once per test. A failed
    // assertion here ends only this helper, not the test that called it.
    void Link(const QString& name) {
        ASSERT_EQ(::link(QFile::encodeName(original_).constData(), QFile::encodeName(dir_.filePath(name)).constData()), 0);
    }

    QTemporaryDir dir_;
    QString original_;
};

TEST_F(HardLinksTest, NamesOfOneFileEndInOneGroupAndThirdIsAppended) {
    Link(QStringLiteral("b"));
    Link(QStringLiteral("c"));
    TFileListEntry ea, eb, ec;
    TInodeList list;
    TFileListEntry* entries[] = {&ea, &eb, &ec};
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        DirType dir;
        uint64_t device = 0;
        ASSERT_TRUE(ReadHardLinkData(dir_.filePath(QString::fromLatin1(names[i])), dir, device));
        // The listing's link count of each name of a file with three names.
        EXPECT_EQ(dir.LinkCount, 3u) << names[i];
        // The 64-bit index goes in as two halves: 0x100000002 would be low 2 and high 1.
        InodeListAdd(list, entries[i], uint32_t(dir.FileIndex), uint32_t(dir.FileIndex >> 32), device);
        EXPECT_EQ(list.Count, 1);
        EXPECT_EQ(list.Inodes[0].Count, i + 1);
    }
    TInode* group = InodeListFindByEntry(list, &eb);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Entries[0], &ea);
    EXPECT_EQ(group->Entries[1], &eb);
    EXPECT_EQ(group->Entries[2], &ec);
    EXPECT_EQ(InodeListFind(list, group->FileIndexLow, group->FileIndexHigh, group->Device), group);
}

TEST_F(HardLinksTest, SingleNameHasLinkCountOne) {
    DirType dir;
    uint64_t device = 0;
    ASSERT_TRUE(ReadHardLinkData(original_, dir, device));
    EXPECT_EQ(dir.LinkCount, 1u);
    EXPECT_NE(dir.FileIndex, 0u);
}

TEST_F(HardLinksTest, MissingItemLeavesRecordUnchanged) {
    DirType dir;
    // A preset value shows whether the failed read wrote to the record.
    dir.LinkCount = 7;
    uint64_t device = 0;
    EXPECT_FALSE(ReadHardLinkData(dir_.filePath(QStringLiteral("missing")), dir, device));
    EXPECT_EQ(dir.LinkCount, 7u);
}

TEST(InodeListTest, KeysAreKeptApart) {
    TFileListEntry e[5];
    TInodeList list;
    InodeListAdd(list, &e[0], 1, 0);
    InodeListAdd(list, &e[1], 1, 1);     // other high half
    InodeListAdd(list, &e[2], 1, 0, 9);  // same index on another device
    InodeListAdd(list, &e[3], 1, 0);
    EXPECT_EQ(list.Count, 3);
    EXPECT_EQ(InodeListFind(list, 1, 0)->Count, 2);
    EXPECT_EQ(InodeListFind(list, 1, 1)->Count, 1);
    EXPECT_EQ(InodeListFind(list, 1, 0, 9)->Entries[0], &e[2]);
    EXPECT_EQ(InodeListFind(list, 2, 0), nullptr);
    EXPECT_EQ(InodeListFindByEntry(list, &e[4]), nullptr);
    InodeListClear(list);
    EXPECT_EQ(list.Count, 0);
    EXPECT_EQ(InodeListFind(list, 1, 0), nullptr);
    EXPECT_EQ(InodeListFindByEntry(list, &e[0]), nullptr);
}

TEST(InodeListTest, ArraysGrowInSteps) {
    std::vector<TFileListEntry> entries(1001);
    TInodeList list;
    for (int i = 0; i < 1001; ++i) InodeListAdd(list, &entries[size_t(i)], uint32_t(i), 0);
    EXPECT_EQ(list.Count, 1001);
    // Count is the used part, size() the allocated one, so entry 1001 leaves 999 free places.
    EXPECT_EQ(list.Inodes.size(), 2000u);
    // Key 7 already has one entry from the loop above, so six more make 7. The same address is
    // appended again each time.
    for (int i = 0; i < 6; ++i) InodeListAdd(list, &entries[0], 7, 0);
    EXPECT_EQ(InodeListFind(list, 7, 0)->Count, 7);
    EXPECT_EQ(InodeListFind(list, 7, 0)->Entries.size(), 10u);
}

}  // namespace
