// A new file written under a working name takes its final name only while that name is free: a
// file saved there just before the rename stays, the working copy goes and the entry becomes a
// conflict, and the copier reports the copy as abandoned, not made. A destination that was there
// when the copy began is still replaced.
#include "copy_test_support.h"

namespace {

// Larger than a new file that is written unnamed.
constexpr int64_t kTakenNameSize = 300000;

class TakenNameCopyTest : public CopyFlowTest {
protected:
    // The entry of a new file the listing found on the left only.
    void FillNewEntry(TFileListEntry& entry) const {
        entry.SetName(QStringLiteral("file.dat"));
        entry.LeftTime = ModificationTime(Source);
        entry.LeftSize = kTakenNameSize;
        entry.SetLeftExists(true);
        entry.SetHasLeftData(true);
        entry.CopyMode = cmLeftToRight;
    }
    // Runs Action just before the working copy is renamed to the destination's name.
    void BeforeTheRename(std::function<void()> Action) {
        fileapi::TSeamRule rule;
        rule.Op = fileapi::TSeamOp::Rename;
        rule.PathPart = QStringLiteral("right/file.dat");
        rule.Before = std::move(Action);
        fileapi::AddTestSeamRule(rule);
    }
};

TEST_F(TakenNameCopyTest, AFileSavedJustBeforeTheRenameStaysAndTheEntryIsAConflict) {
    MakeSource(kTakenNameSize);
    TFileListEntry entry;
    FillNewEntry(entry);
    BeforeTheRename([&] { WriteTestFile(Dest, "saved by the user meanwhile"); });
    ASSERT_EQ(Copier->Copy(Source, Dest, QStringLiteral("L->R"), &entry), 0);
    EXPECT_EQ(ReadTestFile(Dest), QByteArray("saved by the user meanwhile"));
    EXPECT_EQ(entry.CopyMode, cmConflict);
    EXPECT_TRUE(Copier->DontCopy);
    EXPECT_FALSE(Copier->DestinationAffected);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Changed during the run"))) << LogText().toStdString();
    EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
}

TEST_F(TakenNameCopyTest, AFreeNameIsTakenAndAListedDestinationReplaced) {
    MakeSource(kTakenNameSize);
    TFileListEntry entry;
    FillNewEntry(entry);
    ASSERT_EQ(Copier->Copy(Source, Dest, QStringLiteral("L->R"), &entry), 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
    EXPECT_FALSE(Copier->DontCopy);
    EXPECT_TRUE(Copier->DestinationAffected);

    // The destination the copy found is replaced as ever.
    WriteTestFile(Source, TestPattern(kTakenNameSize, 'b'));
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
    EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
}

}  // namespace
