// The copier's companions of one item: the statistics, the moved source's deletion, the entry's
// right-side name after a working copy took its place, the source's last access, the ending of an
// attempted operation and the run's total progress.
#include "copy_test_support.h"

#include "copy/copy_log_lines.h"
#include "filesystem/alternate_streams.h"
#include "profile/app_state.h"

#include <QDateTime>

#include <functional>
#include <thread>

namespace {

// A copy's start that many seconds ago, on the clock that times the copier's items.
int64_t SecondsAgo(double seconds) { return TFileCopyClass::FileClockMs() - int64_t(seconds * 1000); }

class CompanionsTest : public CopyTest {
protected:
    void SetUp() override {
        CopyTest::SetUp();
        // The tests read their totals from here, so each one begins with results that hold nothing
        // from another test.
        Run->SR = std::make_unique<tSyncResults>();
        // The copier gets a plain pointer to the run, so Run has to exist before it and stay alive
        // as long as it is used.
        Copier = std::make_unique<TFlowCopier>(Run.get());
    }
    std::unique_ptr<TFlowCopier> Copier;
};

TEST_F(CompanionsTest, StatisticsRateOnlyTransferredFilesOfAKilobyteOrMore) {
    struct Case {
        const char* what;
        bool reallyCopied;
        int64_t size;
        bool rated;
    };
    // A rate needs both a real transfer and at least 1024 bytes. The middle case misses the size
    // by one byte, the last one has the size but was not transferred.
    const Case cases[] = {
        {"copied, 4 kB", true, 4096, true},
        {"copied, 1023 bytes", true, 1023, false},
        {"not transferred", false, 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run->SR = std::make_unique<tSyncResults>();
        Copier->ReallyCopied = c.reallyCopied;
        Copier->SrcSize = c.size;
        // Moving the start back stands in for a copy of two seconds without waiting for it. The
        // clock runs on until the call, which is why the times and rates are compared with a
        // tolerance.
        Copier->StartMs = SecondsAgo(2);
        Copier->RecordCopyStatistics();
        const tSyncResults& r = *Run->SR;
        EXPECT_EQ(r.TotalFilesCounted, 1);
        EXPECT_NEAR(r.TotalSecsUsed, 2, 0.5);
        EXPECT_NEAR(r.SecsFastestFile, 2, 0.5);
        EXPECT_NEAR(r.SecsSlowestFile, 2, 0.5);
        // Bytes are added for small files as well: the 1023 bytes count here although they get no
        // rate.
        EXPECT_EQ(r.TotalBytesActuallyCopied, c.reallyCopied ? c.size : 0);
        if (c.rated) {
            // 4096 bytes in 2 seconds are 2048 bytes a second. As the only rated file it is the
            // slowest and the fastest at once.
            EXPECT_NEAR(r.BytesPSSlowestFile, 2048, 600);
            EXPECT_NEAR(r.BytesPSFastestFile, 2048, 600);
        } else {
            // Without a rate the two ends keep their starting values: a very high one for the
            // slowest, so that an ordinary first rate falls below it, and 0 for the fastest.
            EXPECT_EQ(r.BytesPSSlowestFile, 2147483647.0);
            EXPECT_EQ(r.BytesPSFastestFile, 0);
        }
    }
    // A second, slower file moves only the slow ends.
    Run->SR = std::make_unique<tSyncResults>();
    Copier->ReallyCopied = true;
    Copier->SrcSize = 4096;
    Copier->StartMs = SecondsAgo(1);
    Copier->RecordCopyStatistics();
    // The same size in 4 seconds instead of 1: the rate drops from 4096 to 1024 bytes a second.
    // The fastest values must stay with the first file, while the slowest ones go to this second
    // file.
    Copier->StartMs = SecondsAgo(4);
    Copier->RecordCopyStatistics();
    EXPECT_NEAR(Run->SR->SecsFastestFile, 1, 0.5);
    EXPECT_NEAR(Run->SR->SecsSlowestFile, 4, 0.5);
    EXPECT_NEAR(Run->SR->BytesPSFastestFile, 4096, 1500);
    EXPECT_NEAR(Run->SR->BytesPSSlowestFile, 1024, 300);
    EXPECT_EQ(Run->SR->TotalFilesCounted, 2);
}

TEST_F(CompanionsTest, SourceOfAMoveIsDeletedAndAFailureLogged) {
    const QString source = Path(QStringLiteral("moved.txt"));
    WriteTestFile(source, "x");
    Copier->Source = source;
    Copier->WeAreCopyingL2R = true;
    // With the recycle bin off, the run's record of the deletion reads as a plain delete.
    Run->RecycleDeletedFiles = false;
    Copier->DeleteSourceForMoveFilesMode();
    EXPECT_EQ(Copier->errcode, 0);
    EXPECT_FALSE(TestFileExists(source));
    EXPECT_EQ(Run->Deletions, QStringList{QStringLiteral("delete ") + source});

    // A source that cannot go: read-only files refuse deletion here.
    WriteTestFile(source, "x");
    fileapi::SetAttributes(source, FILE_ATTRIBUTE_READONLY);
    Copier->DeleteSourceForMoveFilesMode();
    // The failure is reported through errcode, which the successful call before had left at 0, and
    // through the log; the call itself returns nothing to check here.
    EXPECT_EQ(Copier->errcode, oserr::AccessDenied);
    EXPECT_TRUE(LogText().contains(QStringLiteral("DELETE ERROR ") + source + QStringLiteral(": ") +
                                   SystemMessage(oserr::AccessDenied)));
}

TEST_F(CompanionsTest, EntryNamesTheFinalFileAfterItsWorkingCopyTookItsPlace) {
    TFileListEntry entry;
    entry.SetName(QStringLiteral("a.txt"));
    // The right-side name is still that of the working copy, with its time stamp and incomplete
    // ending, while the entry's own name is already the final one.
    entry.SetOriginalName(QStringLiteral("a.txt.d20210504-u101112.s5.incomplete"), false);
    // A time stamp in the right-side name, an individual ZIP item, encryption level 1.
    entry.Flags = EncTimestamp | EncPackage | 0x100;
    entry.Flags2 = EncIncomplete | 0x4000;
    Copier->PFileRec = &entry;
    Copier->Dest = Path(QStringLiteral("a.txt"));

    // The first two calls must leave the entry as it is, once because of the direction and once
    // because the name given is not the entry's right-side name. The third can then start from the
    // untouched entry.
    Copier->WeAreCopyingL2R = false;
    Copier->RemoveIncompleteTag(Path(QStringLiteral("a.txt.d20210504-u101112.s5.incomplete")));
    EXPECT_EQ(entry.GetRightName(), QStringLiteral("a.txt.d20210504-u101112.s5.incomplete")) << "right to left";

    Copier->WeAreCopyingL2R = true;
    Copier->RemoveIncompleteTag(Path(QStringLiteral("other.incomplete")));
    EXPECT_EQ(entry.Flags2, EncIncomplete | 0x4000u) << "another file";

    // The name is compared without regard to case: this spelling differs from the entry's in
    // capitals only and still counts as the same file.
    Copier->RemoveIncompleteTag(Path(QStringLiteral("A.TXT.d20210504-u101112.s5.INCOMPLETE")));
    EXPECT_EQ(entry.GetRightName(), QStringLiteral("a.txt"));
    EXPECT_EQ(entry.Flags, EncPackage | 0x100u) << "the encryption level stays";
    EXPECT_EQ(entry.Flags2, 0x4000u);
}

TEST_F(CompanionsTest, SourceGetsItsLastAccessBackUnlessItIsAWorkingFile) {
    const QString source = Path(QStringLiteral("read.txt"));
    WriteTestFile(source, "content");
    auto status = std::make_unique<tWinFile64Stat>();
    status->LastAccessTime = 130000000000000000LL;  // 2012
    status->LastWriteTime = 130000000000000000LL;
    Copier->OrigStat = std::move(status);
    Run->PreserveLastAccess = true;
    // The path to restore is also the copier's working file, so the call must leave its times
    // alone even with PreserveLastAccess on. Clearing TempDestFile further down is the only
    // difference between the two calls.
    Copier->TempDestFile = source;
    Copier->RestoreSourceTimes(source);
    TWin32FindDataW found;
    ASSERT_TRUE(fileapi::GetFindData(source, found));
    EXPECT_NE(found.ftLastAccessTime, 130000000000000000LL) << "the copier's own working file";

    Copier->TempDestFile.clear();
    Copier->RestoreSourceTimes(source);
    ASSERT_TRUE(fileapi::GetFindData(source, found));
    EXPECT_EQ(found.ftLastAccessTime, 130000000000000000LL);
    // Setting the times must not leave the source open behind the copier's back.
    EXPECT_FALSE(Copier->Src->isOpen());
}

TEST_F(CompanionsTest, TotalProgressAddsTheFilesPositionAndStaysWithinThePlannedBytes) {
    Run->SR->BytesCopiedL2R = 1000;
    Run->SR->BytesCopiedR2L = 500;
    Run->SR->TotalBytesToCopy = 5000;
    Copier->UpdateTotalBytes(300, 2000, 0, true, false);
    // A compressed form of a 4000-byte file: its position counts at the file's own scale.
    Copier->TheOriginalCurrentFileSize = 4000;
    Copier->UpdateTotalBytes(500, 2000, 0, true, false);
    Copier->UpdateTotalBytes(2000, 2000, 0, true, false);
    // Each call starts again from the 1000 + 500 bytes already copied and does not add to the call
    // before. The first gives 1500 + 300 = 1800, the second 1500 + 500 * 4000 / 2000 = 2500. The
    // third would reach 1500 + 4000 = 5500 and is held at the planned 5000.
    EXPECT_EQ(Run->TotalProgress, (QList<int64_t>{1800, 2500, 5000}));
}

TEST_F(CompanionsTest, PstFilesAreOpenedExclusively) {
    EXPECT_TRUE(FileTypeNeedsExclusiveAccess(QStringLiteral("/m/Outlook.pst")));
    EXPECT_TRUE(FileTypeNeedsExclusiveAccess(QStringLiteral("/m/OUTLOOK.PST")));
    EXPECT_FALSE(FileTypeNeedsExclusiveAccess(QStringLiteral("/m/Outlook.pst.bak")));
    EXPECT_FALSE(FileTypeNeedsExclusiveAccess(QStringLiteral("/m/pst")));
    // What counts is whether the whole text ends in .pst, with the letters in either case. The dot
    // is needed, a separator behind it spoils the match, and the Cyrillic letter U+0442 that looks
    // like a t is not one.
    const std::pair<const char16_t*, bool> more[] = {
        {u".pst", true},           {u"/m/a.PsT", true},        {u"/m/dir.pst/file", false}, {u"/m/a.pst/", false},
        {u"/m/a.tst", false},      {u"/m/a.psx", false},       {u"/m/a\\b.pst", true},      {u"/m/x.pst\\y", false},
        {u"/m/a.p\u00e9t", false}, {u"/m/a.ps\u0442", false}, {u"pst", false},             {u"", false},
        {u"/m/a.txt", false},      {u"/m/a.pSt", true},        {u"/m/a.p\u00dft", false},
    };
    for (const auto& [name, exclusive] : more)
        EXPECT_EQ(FileTypeNeedsExclusiveAccess(QString::fromUtf16(name)), exclusive) << QString::fromUtf16(name).toStdString();
}

// Partial updating: the first reason that applies is recorded when the profile updates partially
// but the file may not be.
TEST_F(CompanionsTest, PartialUpdatingEligibilityAndTheReasonWhenNot) {
    struct Case {
        const char* what;
        // Changes one condition of a file that would otherwise be eligible, so the reason found
        // can be traced to that change.
        std::function<void(TTestRun&, TFlowCopier&)> setUp;
        bool eligible;
        const char* reason;
    };
    // The basic file of 65536 bytes is eligible and one of 65535 is not, which fixes the limit
    // from both sides. With partial updating off the reason stays empty, as there is nothing to
    // explain when the profile did not ask for it.
    const Case cases[] = {
        {"eligible", [](TTestRun&, TFlowCopier&) {}, true, ""},
        {"65,535 bytes", [](TTestRun&, TFlowCopier& c) { c.SrcSize = 65535; }, false, "(too small)"},
        {"below the program's minimum", [](TTestRun&, TFlowCopier&) { AppState().MinPartialSize = 200000; }, false,
         "(too small)"},
        {"restoring", [](TTestRun& r, TFlowCopier& c) {
             r.CompressIndividuallyR = true;
             c.WeAreCopyingL2R = false;
         }, false, "(restoring)"},
        {"globally excluded", [](TTestRun&, TFlowCopier&) { AppState().SetNotForPartialMasks(QStringLiteral("*.jpg;*.db")); },
         false, "(file type globally excluded)"},
        {"renamed as a copy", [](TTestRun&, TFlowCopier& c) { c.AsCopy = true; }, false,
         "(Vestrel conflict causes renaming)"},
        {"no database", [](TTestRun& r, TFlowCopier&) { r.UseRemoteMD5Service = false; }, false, "(no database)"},
        {"a stream", [](TTestRun&, TFlowCopier& c) { c.isADS = true; }, false, "(alternate data stream)"},
        {"outside the eligible masks", [](TTestRun&, TFlowCopier&) { AppState().SetForPartialMasks(QStringLiteral("*.vhd")); },
         false, "(file name not in eligible global masks)"},
        {"inside the eligible masks", [](TTestRun&, TFlowCopier&) { AppState().SetForPartialMasks(QStringLiteral("*.db")); },
         true, ""},
        {"partial updating off", [](TTestRun& r, TFlowCopier&) { r.PartialFileUpdating = false; }, false, ""},
    };
    for (const Case& c : cases) {
        // Masks and minimum size are shared by the whole program, so they are reset before each
        // case, and once more after the loop for the tests that follow.
        AppState().Reset();
        // The run is shared by the cases and some of them change these switches, so they are set
        // back each time. The copier needs no such care, being made anew.
        Run->PartialFileUpdating = true;
        Run->UseRemoteMD5Service = true;
        Run->CompressIndividuallyR = false;
        TFlowCopier copier(Run.get());
        copier.TheName = QStringLiteral("data.db");
        copier.SubPath = QStringLiteral("/sub");
        copier.SrcSize = 65536;
        copier.WeAreCopyingL2R = true;
        copier.TheCopyMode = cmLeftToRight;
        // Runs after the defaults are set, as they would otherwise overwrite the case's change.
        c.setUp(*Run, copier);
        copier.CheckPartialEligibility();
        EXPECT_EQ(copier.PUD.Eligible, c.eligible) << c.what;
        EXPECT_EQ(copier.PUD.NotPossibleReason, QString::fromLatin1(c.reason)) << c.what;
    }
    AppState().Reset();
}

// The question hand-overs of a copier in its own thread: it waits in its state until the run's
// thread (here the test) answers, and goes on with the answer.
TEST_F(CompanionsTest, CopierThreadWaitsForTheRunsAnswerToItsQuestions) {
    const QString from = Path(QStringLiteral("a.txt"));
    WriteTestFile(from, "abc");
    TTestCopier copier(Run.get());
    copier.RunSeparateThread = true;
    // Written in the copier's thread and read in the test's, hence atomic. The -1 is none of the
    // answers expected below, so a question that never returned would be noticed.
    std::atomic<int32_t> choice{-1}, problem{-1};
    copier.Main = [&](TTestCopier& c) {
        choice = c.AskChoice(QStringLiteral("Disk full"), 3);
        problem = c.AskHowToHandleProblem(pkReadOnly, from, QStringLiteral("/dest"), 1, 2, 3, 4, true);
        return int64_t(0);
    };
    // The call only starts the work: it returns a code saying so, and the end of the copy shows in
    // CopierState.
    ASSERT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, false), rcHandedToCopierThread);
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csChoice; }));
    // Gives a copier that does not really wait the time to run on, so that the state checked next
    // means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(copier.CopierState.load(), csChoice) << "no answer yet";
    EXPECT_EQ(copier.CurrentWarning, QStringLiteral("Disk full"));
    EXPECT_EQ(copier.CurrentDefaultChoice, 3);
    // The order matters. The answer has to be in place before the event wakes the copier, which
    // then reads it. The state has to be csBusy before that too: set afterwards, it could
    // overwrite the csProblem of the next question and leave both threads waiting.
    copier.CurrentProblemHandlingCode = 1;
    copier.CopierState = csBusy;
    copier.ContinueEvent->SetEvent();

    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csProblem; }));
    // The copier has reached its second question, so AskChoice has returned and choice holds the
    // answer 1 instead of the default 3.
    EXPECT_EQ(choice.load(), 1);
    EXPECT_EQ(copier.CurrentProblemKind, pkReadOnly);
    EXPECT_EQ(copier.LastProblemKind, pkReadOnly);
    copier.CurrentProblemHandlingCode = 218;
    copier.CopierState = csBusy;
    copier.ContinueEvent->SetEvent();
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csDone; }));
    EXPECT_EQ(problem.load(), 218);
    EXPECT_EQ(Run->ProblemsAsked.load(), 0) << "the run's thread answered, not the copier";

    // A run started in a thread asks nobody: the choice's default at once.
    Run->StartedInThread = true;
    // The same copier is used a second time, so its state is set back from csDone before the next
    // Copy.
    copier.CopierState = csReady;
    ASSERT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, false), rcHandedToCopierThread);
    // Waiting for the second call of Main as well makes sure that the values below come from this
    // run and not from the first.
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csDone && copier.MainCalls == 2; }));
    EXPECT_EQ(choice.load(), 3);
    // A problem has no default to fall back on as the choice has, so it comes back as not settled.
    EXPECT_EQ(problem.load(), int32_t(rcProblemNotSettled));
}

// A walker's progress goes to the copier's file progress display and the run's total progress; a
// sub-copy moves its parent proportionally within the range of the parent's file that it copies,
// and the display shows the parent's file.
TEST_F(CompanionsTest, WalkerProgressOfASubCopyMovesTheParent) {
    using TShown = std::pair<int64_t, int64_t>;
    Copier->Stage = 1;
    Copier->TraverserReportsProgress(250, 1000, 0);
    // An empty list has no last element, so the test must stop here before last() is called.
    ASSERT_FALSE(Run->FileProgress.isEmpty());
    EXPECT_EQ(Run->FileProgress.last(), TShown(250, 1000));
    EXPECT_EQ(Run->TotalProgress, QList<int64_t>{250});

    TFlowCopier parent(Run.get());
    parent.Stage = 1;
    parent.SrcSize = 4096;
    // The parent's own range within a copier above it plays no part.
    parent.ParentFromPos = 7;
    parent.ParentToPos = 9;
    // The parent is declared before its sub-copy, so it is still there for as long as the
    // sub-copy's plain pointer refers to it.
    TFlowCopier part(Run.get());
    part.Stage = 1;
    part.ParentCopier = &parent;
    part.ParentFromPos = 1024;
    part.ParentToPos = 3072;
    part.TraverserReportsProgress(250, 1000, 0);
    // The sub-copy is a quarter through, and its range in the parent is 3072 - 1024 = 2048 bytes
    // long. So the parent stands at 1024 + 2048 / 4 = 1536.
    EXPECT_EQ(parent.Position(), 1536);
    EXPECT_EQ(parent.PositionRelatesToTotal.load(), 4096);
    EXPECT_EQ(part.Position(), 250);
    EXPECT_EQ(part.Total.load(), 1000);
    EXPECT_EQ(part.PositionRelatesToTotal.load(), 1000);
    EXPECT_EQ(Run->FileProgress.last(), TShown(1536, 4096));
    // The run's total takes the 250 bytes of the sub-copy, not the parent's 1536; only the file
    // display moves on the parent's scale.
    EXPECT_EQ(Run->TotalProgress.last(), 250);
    // Positions of a split item relate to all its volumes.
    part.ZipSplitCount = 1;
    part.TraverserReportsProgress(500, 1000, 0);
    EXPECT_EQ(part.PositionRelatesToTotal.load(), 2000);
    // The parent still moves by this volume alone: 1024 + 2048 * 500 / 1000 = 2048.
    EXPECT_EQ(parent.Position(), 2048) << "half of this volume's range";
    EXPECT_EQ(Run->FileProgress.last(), TShown(2048, 4096));
    EXPECT_EQ(Run->TotalProgress.last(), 250) << "500 of the 2000 bytes, at the scale of the 1000 transferred";
}

// The volumes of a split ZIP item go on both sides, also while the run is stopping; a name that
// is no volume name ends the deletions.
TEST_F(CompanionsTest, ZipPackagePartsAreDeletedOnBothSides) {
    QStringList files;
    for (const char* side : {"src", "dst"})
        for (const char* ext : {".zip", ".z01", ".z02", ".z03"}) files.append(Path(QString::fromLatin1(side) + QStringLiteral("_pkg") + QString::fromLatin1(ext)));
    for (const QString& f : files) WriteTestFile(f, "part");
    Copier->Source = Path(QStringLiteral("src_pkg.zip"));
    Copier->Dest = Path(QStringLiteral("dst_pkg.zip"));
    // Three volumes on each side, since the .zip comes on top of the two counted here. The .z03
    // files lie beyond the count and have to stay.
    Copier->ZipSplitCount = 2;
    Run->FullAbort = -1;
    Copier->DeleteZipPackageParts(true);
    for (const QString& f : files) EXPECT_EQ(TestFileExists(f), f.endsWith(QStringLiteral(".z03"))) << f.toStdString();
    // The deletion steps through the volumes by changing Source and Dest themselves, so afterwards
    // they name the last volume and no longer the .zip.
    EXPECT_EQ(Copier->Source, Path(QStringLiteral("src_pkg.z02")));
    EXPECT_EQ(Copier->Dest, Path(QStringLiteral("dst_pkg.z02")));
    // However the deletions get through while the run is stopping, the override must not remain on
    // for what follows.
    EXPECT_FALSE(Run->OverrideAndFixNotAborting);

    const QString plain = Path(QStringLiteral("plain.bin"));
    WriteTestFile(plain, "x");
    Copier->Dest = plain;
    // The split count of 2 still stands from above, so it is not a missing count that keeps
    // plain.bin.
    Copier->DeleteZipPackageParts(false);
    EXPECT_TRUE(TestFileExists(plain));
}

}  // namespace

// ---- The AppleDouble companion and a read-only destination, through the whole copy flow

namespace {

QByteArray FinderInfoStream() {
    // The length is given because the header contains zero bytes, at which the text would
    // otherwise end. Its 16 bytes, the 32 counting up from 0xA0 to 0xBF and 12 zeros make a stream
    // of 60 bytes.
    QByteArray info("AFP\0\0\0\1\0\0\0\0\0\0\0\0\0", 16);
    for (int i = 0; i < 32; ++i) info.append(char(0xA0 + i));
    return info + QByteArray(12, '\0');
}

class CompanionFlowTest : public CopyFlowTest {};

TEST_F(CompanionFlowTest, AppleDoubleCompanionTravelsWithItsFile) {
    // Tries to write a stream first and skips only when the file system says that it supports
    // none. After a different error the test goes on, and the asserts below report it.
    if (!WriteAlternateStream(Path(QStringLiteral("probe")), QStringLiteral("probe"), "x") &&
        GetLastOSError() == oserr::NotSupported)
        GTEST_SKIP() << "the test folder's file system keeps no user attributes";
    Run->SplitResourceForks = true;
    MakeSource(5000);
    ASSERT_TRUE(WriteAlternateStream(Source, QStringLiteral("AFP_AfpInfo"), FinderInfoStream()));
    ASSERT_TRUE(WriteAlternateStream(Source, QStringLiteral("AFP_Resource"), "the resource fork"));
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
    const QString companion = Path(QStringLiteral("right/._file.dat"));
    const QByteArray appleDouble = ReadTestFile(companion);
    // These four bytes are the magic number that opens an AppleDouble file. The resource fork is
    // expected at the very end, behind the other parts.
    EXPECT_EQ(appleDouble.left(4), QByteArray("\x00\x05\x16\x07", 4));
    EXPECT_TRUE(appleDouble.endsWith("the resource fork"));
    EXPECT_FALSE(LogText().contains(QStringLiteral("._file.dat"))) << "the companion's copy is not logged";

    // Right to left: the companion found beside the source is applied to the destination's streams.
    const QString leftCopy = Path(QStringLiteral("left/back.dat"));
    WriteTestFile(Path(QStringLiteral("right/back.dat")), "data");
    // The companion made by the first copy serves as input for the way back. It is found by its
    // name, which is the file's own with ._ in front.
    QFile::copy(companion, Path(QStringLiteral("right/._back.dat")));
    ASSERT_EQ(Copier->Copy(Path(QStringLiteral("right/back.dat")), leftCopy, QStringLiteral("L<-R")), 0);
    QByteArray fork;
    EXPECT_TRUE(ReadAlternateStream(leftCopy, QStringLiteral("AFP_Resource"), fork));
    EXPECT_EQ(fork, QByteArray("the resource fork"));
    // On the left the companion's content lives in the file's streams, so no separate file may
    // appear there.
    EXPECT_FALSE(TestFileExists(Path(QStringLiteral("left/._back.dat"))));
}

// In a run started in a thread nobody is asked: a read-only destination is overwritten only when
// that kind of problem was allowed earlier in the run, otherwise the file gets 218.
TEST_F(CompanionFlowTest, ReadOnlyDestinationInARunStartedInAThread) {
    Run->StartedInThread = true;
    MakeSource(3000);
    WriteTestFile(Dest, "read-only");
    ASSERT_TRUE(fileapi::SetAttributes(Dest, FILE_ATTRIBUTE_READONLY));
    // The file's return value carries the unsettled problem, and the destination keeps its old
    // content.
    EXPECT_EQ(Copier->Copy(Source, Dest), int64_t(rcProblemNotSettled));
    EXPECT_EQ(ReadTestFile(Dest), QByteArray("read-only"));
    EXPECT_EQ(Run->ProblemsAsked.load(), 0);

    // Both arrays are indexed by the kind of problem. The earlier yes for pkReadOnly takes the
    // place of a question, so the same copy that was refused above now goes through.
    Run->ProblemAsked[pkReadOnly] = true;
    Run->ProblemDecision[pkReadOnly] = true;
    EXPECT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
}

}  // namespace
