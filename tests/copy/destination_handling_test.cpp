/*
 * Checks what becomes of a destination file when a copy replaces, skips, recycles or versions it,
 * or fails half-way. The fixture puts "new content" in the source and "old content" in the
 * destination, so the text read back tells which of the two survived. Copy starts a job, the job
 * calls the Main callback, and Main runs the copier's own steps in a fixed order: prepare the
 * destination, create the file, write, close, rename into place. Tests that must look between
 * those steps put their own Main in place of the fixture's, and a few call a single step directly.
 * Results are read from the files, the folder listing, the run log and what the run recorded.
 */
#include "copy_test_support.h"

#include "platform/trash.h"

#include <cerrno>
#include <sys/stat.h>

namespace destination_handling_test {

namespace {

// The inode tells a file written in place from one replaced by a rename, which the content alone
// cannot show. The structure is zeroed first, so a failed stat gives 0.
ino_t InodeOf(const QString& Path) {
    struct stat st {};
    ::stat(QFile::encodeName(Path).constData(), &st);
    return st.st_ino;
}

// Entries below the folder, names only.
QStringList Listing(const QString& Folder) { return QDir(Folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

}  // namespace

class DestinationTest : public CopyTest {
protected:
    void SetUp() override {
        CopyTest::SetUp();
        From = Path(QStringLiteral("src/data.txt"));
        To = Path(QStringLiteral("dst/data.txt"));
        QDir().mkpath(Path(QStringLiteral("src")));
        QDir().mkpath(Path(QStringLiteral("dst")));
        WriteTestFile(From, "new content");
        WriteTestFile(To, "old content");
        // The trash is found through XDG_DATA_HOME, so pointing it into the test's folder keeps
        // the user's own trash out of the test and lets the tests look in xdg/Trash.
        qputenv("XDG_DATA_HOME", QFile::encodeName(Path(QStringLiteral("xdg"))));
        Copier = std::make_unique<TTestCopier>(Run.get());
        // FailAfter is read when the job runs, not here, so a test can change it between two
        // copies with the same copier.
        Copier->Main = [this](TTestCopier& c) { return c.WriteDestination(From, FailAfter); };
    }
    void TearDown() override {
        // The copier goes first because its destructor ends its thread, and that must happen while
        // the run it points to and the run log are still in place.
        Copier.reset();
        qunsetenv("XDG_DATA_HOME");
        CopyTest::TearDown();
    }

    QString From, To;
    // -1 writes the whole source. A value from 0 up writes that many bytes, cleans up as after a
    // read error and makes the copy return 30.
    int64_t FailAfter = -1;
    std::unique_ptr<TTestCopier> Copier;
};

TEST_F(DestinationTest, DontReplaceFiles_SkipsAnExistingDestinationWithZero) {
    Run->DontReplaceFiles = true;
    Run->CheckExistenceDuringCopying = true;
    // A finished copy returns 0 as well, so DontCopy, the old content and the log line are what
    // prove the skip.
    EXPECT_EQ(Copier->Copy(From, To, true), 0);
    EXPECT_TRUE(Copier->DontCopy);
    EXPECT_EQ(ReadTestFile(To), QByteArray("old content"));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Not copying because it already exists:")));
    // A second check for the same name is not made again, and keeps the answer.
    const int checks = Run->ExistenceChecks;
    Copier->CheckDestinationExistence();
    EXPECT_EQ(Run->ExistenceChecks.load(), checks);
    EXPECT_TRUE(Copier->DontCopy);
}

TEST_F(DestinationTest, ReplacingCopy_IsWrittenBesideAndRenamedIntoPlace) {
    QString workingName;
    // This Main repeats the steps of WriteDestination so that the working name and the old
    // destination can be checked between creating and renaming. It holds workingName by reference,
    // so it must not run after this test's body ends.
    Copier->Main = [&](TTestCopier& c) {
        int64_t code = c.HandleDestinationFile(c.Dst, true, false);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(c.CreateOrAppendDest(false));
        workingName = c.Dst->Name;
        // At this point the new file has been created, yet the destination's name still leads to
        // the old content.
        EXPECT_EQ(ReadTestFile(To), QByteArray("old content"));
        c.Dst->Write("new content", 11);
        c.Dst->Close();
        return c.RenameWorkingCopy(code) ? int64_t(0) : code;
    };
    EXPECT_EQ(Copier->Copy(From, To, true), 0);
    EXPECT_EQ(workingName, To + QStringLiteral(".$0$"));
    EXPECT_EQ(ReadTestFile(To), QByteArray("new content"));
    EXPECT_EQ(Listing(Path(QStringLiteral("dst"))), QStringList{QStringLiteral("data.txt")});
    // The incomplete tag is taken off under the working name, not the final one.
    EXPECT_EQ(Copier->IncompleteTagsRemoved, QStringList{workingName});
    // A working name left by a killed run is not reused: one more zero.
    WriteTestFile(To + QStringLiteral(".$0$"), "left over");
    EXPECT_EQ(TFileCopyClass::MakeWorkingFileName(To), To + QStringLiteral(".$00$"));
}

TEST_F(DestinationTest, FailedCopy_LeavesTheOldDestinationIntact) {
    // Only "new ", 4 of the 11 bytes, reaches the working file before the failure.
    FailAfter = 4;
    EXPECT_EQ(Copier->Copy(From, To, true), 30);
    EXPECT_EQ(ReadTestFile(To), QByteArray("old content"));
    EXPECT_EQ(Listing(Path(QStringLiteral("dst"))), QStringList{QStringLiteral("data.txt")});
    // The working file is the copier's own: its removal is no "incomplete file" of the user's.
    EXPECT_FALSE(LogText().contains(QStringLiteral("Incomplete file deleted from destination")));
}

TEST_F(DestinationTest, CreateNewByOpeningExisting_WritesInPlaceAndKeepsTheInode) {
    Run->CreateNewByOpeningExisting = true;
    const ino_t before = InodeOf(To);
    EXPECT_EQ(Copier->Copy(From, To, true), 0);
    EXPECT_EQ(ReadTestFile(To), QByteArray("new content"));
    // A rename into place would have given the name another inode, so an equal one means the
    // existing file itself was opened and rewritten.
    EXPECT_EQ(InodeOf(To), before);
}

// Opening the existing file keeps its identity; a file that does not exist yet, cannot be opened
// or goes to the trash has none to keep and is written under a working name like any other copy,
// so nothing half-written ever carries the destination's name.
TEST_F(DestinationTest, CreateNewByOpeningExisting_WritesAnyOtherFileThroughAWorkingFile) {
    Run->CreateNewByOpeningExisting = true;
    // Unopenable and Recycle describe a file that is already there, so they are set only together
    // with DestExists.
    struct Case {
        const char* Name;
        bool DestExists, Unopenable, Recycle;
    };
    const QList<Case> cases = {
        {"new destination", false, false, false},
        {"destination that cannot be opened", true, true, false},
        {"recycled destination", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each round starts afresh: the file left by the previous copy is removed and the seam
        // rules are cleared, so a refused open cannot leak into the next case.
        QFile::remove(To);
        if (c.DestExists) WriteTestFile(To, "old content");
        Run->RecycleOverwrittenFiles = c.Recycle;
        fileapi::ClearTestSeam();
        if (c.Unopenable) {
            // The seam makes the open fail with EACCES while the file's own mode stays as it was,
            // so this is not the read-only case that asks the run a question.
            fileapi::TSeamRule locked;
            locked.Op = fileapi::TSeamOp::Open;
            locked.PathPart = To;
            locked.Errno = EACCES;
            fileapi::AddTestSeamRule(locked);
        }
        QString written;
        // The lambda refers to this round's c and written, so each round, and the copy after the
        // loop, has to set a new Main before calling Copy.
        Copier->Main = [&](TTestCopier& c2) {
            int64_t code = c2.HandleDestinationFile(c2.Dst, true, false);
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(c2.CreateOrAppendDest(false));
            written = c2.Dst->Name;
            c2.Dst->Write("new content", 11);
            c2.Dst->Close();
            // The destination is what it was until the copy is complete.
            EXPECT_EQ(TestFileExists(To), c.DestExists);
            if (c.DestExists) {
                EXPECT_EQ(ReadTestFile(To), QByteArray("old content"));
            }
            return c2.RenameWorkingCopy(code) ? int64_t(0) : code;
        };
        EXPECT_EQ(Copier->Copy(From, To, c.DestExists), 0);
        EXPECT_EQ(written, To + QStringLiteral(".$0$"));
        EXPECT_EQ(ReadTestFile(To), QByteArray("new content"));
        EXPECT_EQ(Listing(Path(QStringLiteral("dst"))), QStringList{QStringLiteral("data.txt")});
    }
    // The fixture's TearDown does not clear the seam, so the test does it itself.
    fileapi::ClearTestSeam();
    // The recycled one is in the trash.
    EXPECT_EQ(ReadTestFile(Path(QStringLiteral("xdg/Trash/files/data.txt"))), QByteArray("old content"));
    // A recycled destination stays in place when the copy fails.
    WriteTestFile(To, "second old content");
    // The loop's recycled file would still be listed here. With the trash emptied first, an empty
    // listing proves that the failed copy added nothing. RecycleOverwrittenFiles is still true
    // from the last case.
    QDir(Path(QStringLiteral("xdg/Trash"))).removeRecursively();
    Copier->Main = [this](TTestCopier& c2) { return c2.WriteDestination(From, 3); };
    EXPECT_EQ(Copier->Copy(From, To, true), 30);
    EXPECT_EQ(ReadTestFile(To), QByteArray("second old content"));
    EXPECT_TRUE(Listing(Path(QStringLiteral("xdg/Trash/files"))).isEmpty());
}

TEST_F(DestinationTest, RecycledDestination_GoesToTheTrashOnlyWhenTheCopyReplacesIt) {
    Run->RecycleOverwrittenFiles = true;
    const QString trashFiles = Path(QStringLiteral("xdg/Trash/files"));
    // A failed copy recycles nothing.
    FailAfter = 2;
    EXPECT_EQ(Copier->Copy(From, To, true), 30);
    EXPECT_EQ(ReadTestFile(To), QByteArray("old content"));
    EXPECT_TRUE(Listing(trashFiles).isEmpty());
    // A complete one puts the old file in the trash as the new one takes its name.
    FailAfter = -1;
    EXPECT_EQ(Copier->Copy(From, To, true), 0);
    EXPECT_EQ(ReadTestFile(To), QByteArray("new content"));
    ASSERT_EQ(Listing(trashFiles), QStringList{QStringLiteral("data.txt")});
    EXPECT_EQ(ReadTestFile(trashFiles + QStringLiteral("/data.txt")), QByteArray("old content"));
    EXPECT_TRUE(TestFileExists(Path(QStringLiteral("xdg/Trash/info/data.txt.trashinfo"))));
    // The run's FileDelete records each call, so an empty list shows that the old file reached the
    // trash by another way than a deletion through the run.
    EXPECT_TRUE(Run->Deletions.isEmpty());
}

TEST_F(DestinationTest, LinkToTrash_KeepsTheFileAndRestoreBringsAMovedOneBack) {
    QString trashed;
    // After linking, the content is readable under both names, so removing the trash entry costs
    // the original nothing. Moving takes the original name away until the restore. Both ways back
    // must also remove the .trashinfo record.
    ASSERT_TRUE(trash::LinkToTrash(To, &trashed));
    EXPECT_EQ(ReadTestFile(To), QByteArray("old content"));
    EXPECT_EQ(ReadTestFile(trashed), QByteArray("old content"));
    ASSERT_TRUE(trash::RemoveFromTrash(trashed));
    EXPECT_FALSE(TestFileExists(trashed));
    EXPECT_FALSE(TestFileExists(Path(QStringLiteral("xdg/Trash/info/data.txt.trashinfo"))));
    ASSERT_TRUE(trash::MoveToTrash(To, &trashed));
    EXPECT_FALSE(TestFileExists(To));
    ASSERT_TRUE(trash::RestoreFromTrash(trashed, To));
    EXPECT_EQ(ReadTestFile(To), QByteArray("old content"));
    EXPECT_FALSE(TestFileExists(Path(QStringLiteral("xdg/Trash/info/data.txt.trashinfo"))));
}

TEST_F(DestinationTest, VersionNotKept_FailsWith5AndKeepsTheDestination) {
    Run->MultipleVersions = true;
    // The run now answers that the version could not be kept. The copy must then stop with 5 and
    // blame the destination before the old content is touched.
    Run->KeepVersions = false;
    EXPECT_EQ(Copier->Copy(From, To, true), 5);
    EXPECT_EQ(Run->VersionsAsked, QStringList{To});
    EXPECT_EQ(Copier->ErrorWas, ewDestination);
    EXPECT_EQ(ReadTestFile(To), QByteArray("old content"));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Dst handle error: ")));
    // With the version kept, the copy goes on, and the version is made once per file.
    Run->KeepVersions = true;
    EXPECT_EQ(Copier->Copy(From, To, true), 0);
    // The count covers both copies: one question from the failed one and one from this one.
    EXPECT_EQ(Run->VersionsAsked.size(), 2);
    EXPECT_EQ(ReadTestFile(To), QByteArray("new content"));
}

TEST_F(DestinationTest, ReadOnlyDestination_FollowsTheProblemAnswer) {
    ::chmod(QFile::encodeName(To).constData(), 0444);
    // A non-zero answer to the problem question becomes the copy's result and leaves the file
    // alone, while 0 below lets the copy replace the read-only file.
    Run->ProblemAnswer = 218;
    EXPECT_EQ(Copier->Copy(From, To, true), 218);
    EXPECT_EQ(Run->ProblemsAsked.load(), 1);
    EXPECT_EQ(ReadTestFile(To), QByteArray("old content"));
    Run->ProblemAnswer = 0;
    EXPECT_EQ(Copier->Copy(From, To, true), 0);
    EXPECT_EQ(ReadTestFile(To), QByteArray("new content"));
}

TEST_F(DestinationTest, RenameSourceMode_FindsAFreeNameOrFailsWith183) {
    Run->MoveFilesMode = mmRenameSource;
    Copier->SrcDate = 133000000000000000;  // 2022-06-17 14:13:20 UTC
    // No job runs here, so the fields the step reads are set by hand. A name that is found
    // overwrites Dest, which is why Dest goes back to To before each further call.
    Copier->Dest = To;
    Copier->DestExists = true;
    ASSERT_EQ(Copier->MakeUniqueDestName(), 0);
    const QString stamped = Copier->Dest;
    EXPECT_NE(stamped, To);
    EXPECT_TRUE(stamped.startsWith(Path(QStringLiteral("dst/data"))));
    EXPECT_TRUE(stamped.endsWith(QStringLiteral(".txt")));
    // The time-stamped name taken too: numbers before the extension.
    WriteTestFile(stamped, "x");
    Copier->Dest = To;
    ASSERT_EQ(Copier->MakeUniqueDestName(), 0);
    // Cuts the 4 characters of ".txt", since the number goes between the time stamp and the
    // extension.
    const QString base = stamped.left(stamped.size() - 4);
    EXPECT_EQ(Copier->Dest, base + QStringLiteral(".$1$.txt"));
    WriteTestFile(base + QStringLiteral(".$1$.txt"), "x");
    Copier->Dest = To;
    ASSERT_EQ(Copier->MakeUniqueDestName(), 0);
    EXPECT_EQ(Copier->Dest, base + QStringLiteral(".$2$.txt"));
    // Every one of the 1000 numbered names taken: 183, and no name to overwrite.
    for (int n = 2; n <= 1000; ++n) WriteTestFile(base + QStringLiteral(".$%1$.txt").arg(n), "x");
    // Number 1 was taken above and the loop took 2 to 1000, so the search runs out. Dest must then
    // stay as it was, and HandleDestinationFile must pass the 183 on.
    Copier->Dest = To;
    EXPECT_EQ(Copier->MakeUniqueDestName(), 183);
    EXPECT_EQ(Copier->Dest, To);
    EXPECT_EQ(Copier->HandleDestinationFile(Copier->Dst, true, false), 183);
}

TEST_F(DestinationTest, CompareAgainDuringCopying_RedecidesTheEntry) {
    Run->CheckExistenceDuringCopying = true;
    Run->CompareAgainDuringCopying = true;
    Run->SR = std::make_unique<tSyncResults>();
    Run->SR->LeftFileCountToCopy = 4;
    TFileListEntry entry;
    Run->DecidedMode = cmNot;
    EXPECT_EQ(Copier->Copy(From, To, true, true, QStringLiteral("L->R"), &entry), 0);
    EXPECT_EQ(Run->EntriesDecided, 1);
    EXPECT_TRUE(Copier->DontCopy);
    // The destination is the right side in an L->R copy, and 11 is the length of "old content":
    // the entry was refreshed from the file on disk. The dropped copy also leaves the count of
    // files to copy, 4 becoming 3.
    EXPECT_EQ(entry.RightSize, 11);
    EXPECT_TRUE(entry.GetRightExists());
    EXPECT_EQ(Run->SR->LeftFileCountToCopy, 3);
    EXPECT_EQ(ReadTestFile(To), QByteArray("old content"));
}

TEST_F(DestinationTest, CleanUpCopy_RemovesTheAttemptsTemporaryFiles) {
    // Both names are set by hand, as if an attempt had stopped with its files still on disk. The
    // clean-up must delete the files and also reset the fields, so that nothing of this attempt
    // carries over to the next.
    Copier->TempDestFile = Path(QStringLiteral("dst/data.txt.$0$"));
    Copier->TempFileToDelete = Path(QStringLiteral("t1.$$$"));
    WriteTestFile(Copier->TempDestFile, "x");
    WriteTestFile(Copier->TempFileToDelete, "x");
    Copier->OnlyStraightCopying = true;
    Copier->CleanUpCopy(true);
    EXPECT_FALSE(TestFileExists(Path(QStringLiteral("dst/data.txt.$0$"))));
    EXPECT_FALSE(TestFileExists(Path(QStringLiteral("t1.$$$"))));
    EXPECT_TRUE(Copier->TempDestFile.isEmpty());
    EXPECT_FALSE(Copier->OnlyStraightCopying);
    EXPECT_TRUE(Run->LastCheckPoint().endsWith(QStringLiteral("/CleanUp done")));
}

// The clean-up's checkpoints name the checkpoint before them; a plain checkpoint after them stands alone.
TEST_F(DestinationTest, CleanUpCheckpointsNameTheCheckpointBefore) {
    Run->RunCheckpoint(QStringLiteral("Before"));
    Copier->CleanUpCopy(false);
    EXPECT_EQ(Run->LastCheckPoint(), QStringLiteral("Before/CleanUp done"));
    // A second clean-up adds its suffix to the first one's text, because it builds on whatever
    // checkpoint stands last.
    Copier->CleanUpCopy(false);
    EXPECT_EQ(Run->LastCheckPoint(), QStringLiteral("Before/CleanUp done/CleanUp done"));
    Run->RunCheckpoint(QStringLiteral("Next"));
    EXPECT_EQ(Run->LastCheckPoint(), QStringLiteral("Next"));
}

}  // namespace destination_handling_test
