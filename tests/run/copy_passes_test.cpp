// The copy passes: which pass takes which entry and in what order, the repeats, the limit of files
// to copy per run and the size of the run's copy buffer.
#include "engine_test_host.h"

namespace {

using CopyPasses = EngineFixture;

// QString::count gives a qsizetype in Qt 6; the cast lets the result be compared with the int
// Passes.
int countOf(const QString& Text, const QString& Part) { return int(Text.count(Part)); }

}  // namespace

// The number after @ in a recorded action tells the passes apart. Without real-time information
// the folder rename carries 3, the deletion 4 and the remaining entries 5, so the log announces
// three passes. With it, every action carries 5 and keeps list order.
TEST_F(CopyPasses, FolderRenamesAndDeletions_RunInTheirOwnPassesBeforeTheMainPass) {
    struct TCase {
        bool RealTime;
        QStringList Expected;
        int Passes;
    };
    const TCase cases[] = {
        {false,
         {QStringLiteral("folder old @3"), QStringLiteral("delete gone.txt @4"), QStringLiteral("copy L->R copy.txt @5"),
          QStringLiteral("folder made @5")},
         3},
        // Working from real-time change information, everything happens in the main pass, in list
        // order, deletions included.
        {true,
         {QStringLiteral("copy L->R copy.txt @5"), QStringLiteral("delete gone.txt @5"), QStringLiteral("folder made @5")},
         1},
    };
    int n = 0;
    for (const TCase& c : cases) {
        // A new run for each case keeps the entries, recorded actions and conflict count of the
        // first case out of the second.
        run = makeRun(nullptr);
        file(QString(), QStringLiteral("copy.txt"), onLeft, cmLeftToRight);
        file(QString(), QStringLiteral("gone.txt"), onRight, cmDelete);
        file(QString(), QStringLiteral("both.txt"), onBoth, cmConflict);
        // Only the case without real-time information has a folder to rename, so the second
        // expectation names none. The conflict reason carries the new folder name here.
        // RenameFoldersR is set by hand because the list is filled directly, without a comparison
        // that would count.
        if (!c.RealTime) {
            TFileListEntry* old = folder(QString(), QStringLiteral("old"), onBoth, cmRename);
            old->SetFlag5(true);
            old->SetConflictReason(QStringLiteral("new"));
            run->RenameFoldersR = 1;
        }
        folder(QString(), QStringLiteral("made"), onLeft, cmLeftToRight);
        run->RightFileCountToDelete = 1;
        run->UsingRealTimeInfo = c.RealTime;
        run->UA_DeleteFiles = true;
        run->UnattendedSpecialWarnings = false;
        // Each case logs to its own file, passes0.log and then passes1.log, so the pass
        // announcements counted below belong to one run.
        const QString logPath = dir_.filePath(QStringLiteral("passes%1.log").arg(n++));
        OpenTestRunLog(logPath);
        bool again = false;
        EXPECT_TRUE(run->Action(false, again));
        EXPECT_EQ(run->Actions, c.Expected) << run->Actions.join(u',').toStdString();
        // A conflict counts once, however many passes the run makes.
        EXPECT_EQ(run->SR->Conflicts, 1);
        const QString log = QString::fromUtf8(CloseTestRunLog(logPath));
        EXPECT_EQ(countOf(log, QStringLiteral(": About to start copying")), c.Passes) << log.toStdString();
    }
}

// The retry depends on progress elsewhere: the move of a fails, b then succeeds, and a gets a
// second attempt within the same pass, as the repeated @5 shows.
TEST_F(CopyPasses, RenameThatFailedWhileItsTargetExisted_IsTriedAgainAfterAnotherSucceeded) {
    TFileListEntry* a = file(QStringLiteral("/s"), QStringLiteral("a"), onRight, cmMove);
    TFileListEntry* b = file(QStringLiteral("/s"), QStringLiteral("b"), onRight, cmMove);
    for (TFileListEntry* e : {a, b}) {
        e->SetFlag5(true);
        e->SetConflictReason(QStringLiteral("/t"));
    }
    // The codes are used up one per attempt: the first move of a gets 183, the failure for a
    // target that exists, and the second gets 0 and succeeds.
    run->ActionCodes[QStringLiteral("a")] = {183, 0};
    bool again = false;
    EXPECT_TRUE(run->Action(false, again));
    EXPECT_EQ(run->Actions, QStringList({QStringLiteral("move a @5"), QStringLiteral("move b @5"), QStringLiteral("move a @5")}));
    EXPECT_EQ(a->DoneCopyMode, cmMove);
    // Three attempts were recorded but only two files moved; the failed attempt must not be
    // counted.
    EXPECT_EQ(run->SR->FilesMovedR, 2);
}

TEST_F(CopyPasses, CopyLimit_StopsAfterTheLimitWithTheWarning) {
    // The host is not handed to the run. It has to exist while Action runs, so that the message of
    // this attended run ends up in Shown.
    TFakeQuestionHost host;
    run->RunningUnattended = false;
    // With a limit of 3 and five files waiting, f1 to f3 are copied and f4 and f5 are not started.
    // Reaching the limit is no failure: Action still returns true.
    run->CopyOnly = 3;
    for (int i = 1; i <= 5; ++i) file(QString(), QStringLiteral("f%1").arg(i), onLeft, cmLeftToRight);
    run->LeftFileCountToCopy = 5;
    bool again = false;
    EXPECT_TRUE(run->Action(false, again));
    EXPECT_EQ(run->Actions, QStringList({QStringLiteral("copy L->R f1 @5"), QStringLiteral("copy L->R f2 @5"),
                                         QStringLiteral("copy L->R f3 @5")}));
    EXPECT_EQ(run->SR->FilesCopiedL2R, 3);
    EXPECT_TRUE(run->LastRunReport.startsWith(QStringLiteral("Only "))) << run->LastRunReport.toStdString();
    // An ASSERT, because the next line reads Shown[0] and must not do so on an empty list.
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_EQ(host.Shown[0].Text, QStringLiteral("Maximum number of files to copy was reached."));
    EXPECT_TRUE(logText().contains(QStringLiteral("\r\nMaximum number of files to copy was reached.\r\n")));
}

TEST_F(CopyPasses, CopyBuffer_IsCappedByTheLargestFileAndNeverBelowOneKilobyte) {
    struct TCase {
        int64_t MaxFileSizeToCopy;
        int32_t BufSize;
        int64_t Expected;
    };
    // A known largest file caps the buffer at its size plus 1024 bytes: 100 + 1024 = 1124. A size
    // of 0 sets no cap, so 1048576 stays. A configured 100 is raised to 1024, and a largest file
    // of 4 MB does not enlarge the configured buffer.
    for (const TCase& c : {TCase{100, 1048576, 1124}, TCase{0, 1048576, 1048576}, TCase{0, 100, 1024},
                           TCase{4 * SizeMB, 1048576, 1048576}}) {
        // No entry is added to this run, yet Action still sets up the copier. The copier outlives
        // the call, which is why its BufSize can be read afterwards.
        auto r = makeRun(nullptr);
        r->MaxFileSizeToCopy = c.MaxFileSizeToCopy;
        r->BufSize = c.BufSize;
        bool again = false;
        EXPECT_TRUE(r->Action(false, again));
        ASSERT_NE(r->GlobalFileCopier, nullptr);
        EXPECT_EQ(r->GlobalFileCopier->BufSize, c.Expected) << c.MaxFileSizeToCopy << " " << c.BufSize;
        // The buffer lives only as long as the copy phase.
        EXPECT_FALSE(r->GlobalFileCopier->Buffer);
    }
}

TEST_F(CopyPasses, EntriesNotSelectedOrWithoutAction_AreLeftAlone) {
    // Added through AddFile instead of the fixture's file helper, which leaves the entry
    // unselected although it has a copy direction.
    TFileListEntry* unselected = AddFile(*run, QString(), QStringLiteral("unselected"), onLeft, cmLeftToRight);
    file(QString(), QStringLiteral("same"), onBoth, cmNot);
    // Unlike the moves in the retry test, this one gets neither SetFlag5(true) nor a target, so
    // the run must not carry it out.
    TFileListEntry* pending = file(QString(), QStringLiteral("unconfirmed move"), onRight, cmMove);
    file(QString(), QStringLiteral("copied"), onLeft, cmLeftToRight);
    bool again = false;
    EXPECT_TRUE(run->Action(false, again));
    EXPECT_EQ(run->Actions, QStringList({QStringLiteral("copy L->R copied @5")}));
    // Skipped entries keep their planned mode; the run must not reset it to cmNot.
    EXPECT_EQ(unselected->CopyMode, cmLeftToRight);
    EXPECT_EQ(pending->CopyMode, cmMove);
}

// At the end the access problems and the failures are listed together, each list as its text.
TEST_F(CopyPasses, ErrorsAndAccessProblems_AreListedAtTheEndOfTheCopyPhase) {
    file(QString(), QStringLiteral("locked.txt"), onLeft, cmLeftToRight);
    file(QString(), QStringLiteral("gone.txt"), onLeft, cmLeftToRight);
    // The two outcomes land in different lists: code 5 on the source is an access problem, shown
    // in the log with 13, while code 3 is a plain failure. The heading counts both, hence 2
    // File(s).
    run->Outcomes[QStringLiteral("locked.txt")] = {5, ewSource};
    run->Outcomes[QStringLiteral("gone.txt")] = {3};
    run->LeftFileCountToCopy = 2;
    bool again = false;
    EXPECT_TRUE(run->Action(false, again));
    const QString log = logText();
    const QString block = QStringLiteral("\r\nErrors / Access problems with 2 File(s):\r\n") + leftPath() +
                          QStringLiteral("/locked.txt (13:");
    ASSERT_TRUE(log.contains(block)) << log.toStdString();
    // The search starts at the block, so an earlier mention of gone.txt in the log cannot satisfy
    // it. The blank line between the entries separates the two lists.
    EXPECT_TRUE(log.mid(log.indexOf(block)).contains(
        QStringLiteral(")\r\n\r\n/gone.txt (File or drive/device/network no longer exists)\r\n\r\n")))
        << log.toStdString();
}
