// The end of the copy phase: the run's report, the closing steps of an attended run, and a failed
// step that does not stop the others.
#include "copy_phase_test_support.h"

namespace {

// Records the results window and walks like a local walker, except that asking whether it may
// delete folders fails.
class TBrokenWalker : public tZQWindowsFolderTraverse {
public:
    // The message thrown here has to reappear in the log, which shows that the exception was
    // caught by the phase and not lost.
    bool CanDeleteFolders() override { throw Exception(QStringLiteral("walker gone")); }
};

class TEndRun : public TPhaseRun {
public:
    int ResultsShown = 0;
    // Counts the calls instead of opening a window, so a test can demand exactly one.
    void NotifyShowResults(tSyncResults*) override { ++ResultsShown; }
};

class CopyPhaseEnd : public CopyPhaseFixture {
protected:
    // One file copied: the report the results give for that.
    void oneCopied() {
        // Clearing first keeps earlier counts out of the report, which then covers just one file
        // of 10 bytes.
        run.SR->Clear(1, 0, 0);
        run.SR->FilesCopiedL2R = 1;
        run.SR->BytesCopiedL2R = 10;
    }
};

// A report built at the end starts with the reason the run did less, followed by the results. A
// report that is already set wins over both: in the last case the retry message stays unchanged,
// even though deletions were disabled.
TEST_F(CopyPhaseEnd, TheReportTellsWhyTheRunDidLess) {
    struct TCase {
        bool WithoutDeletions;
        QString Special, Before, After;
    };
    oneCopied();
    // The expected text comes from the results object itself, so the test checks the prefixes and
    // not the wording of the results.
    const QString report = run.SR->GetResultReportString(false);
    const QString retry = "Error copying, will retry next time: /a.txt";
    const TCase cases[] = {
        {false, "", "", report},
        {true, "", "", "deletions disabled: see Safety settings, " + report},
        {false, "volume changed", "", "volume changed, " + report},
        {true, "", retry, retry},
    };
    run.RunningUnattended = true;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.After.toStdString());
        // The cases share one run, so each field they depend on is set again; otherwise the report
        // of one case would count as already set in the next.
        run.RunningWithoutDeletions = c.WithoutDeletions;
        run.SpecialErrorReport = c.Special;
        run.LastRunReport = c.Before;
        run.LastRunReportSet = false;
        run.FinishCopyPhase();
        EXPECT_EQ(run.LastRunReport, c.After);
        // The flag turns true only when the phase builds the report itself; a report found in
        // place leaves it false.
        EXPECT_EQ(run.LastRunReportSet, c.Before.isEmpty());
    }
}

TEST_F(CopyPhaseEnd, AnAttendedRunReportsTooManyErrorsUnlessTheDiskWasFull) {
    for (const bool diskFull : {false, true}) {
        SCOPED_TRACE(diskFull);
        // Built by hand because the fixture's run does not count result windows. It therefore
        // needs its own file list, phase context, results, walkers and paths before
        // FinishCopyPhase.
        TEndRun attended;
        attended.FileList = std::make_unique<TFileList>();
        attended.CopyPhase = std::make_unique<TCopyPhaseContext>();
        attended.SR = std::make_unique<tSyncResults>();
        attended.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
        attended.RightTraverser = std::make_unique<tZQWindowsFolderTraverse>();
        attended.RealLeftPath = attended.ThisLeftPath = left;
        attended.RealRightPath = attended.ThisRightPath = right;
        // Both cases were aborted for too many errors and differ only in IncompleteDiskFull, so a
        // missing message can only come from that flag.
        attended.AbortedTooManyErrors = true;
        attended.IncompleteDiskFull = diskFull;
        attended.ThisPartIsComplete = true;
        attended.FinishCopyPhase();
        EXPECT_EQ(attended.FatalErrors.contains("Canceling - too many errors"), !diskFull);
        // The list may be null when nothing was added to it, so the pointer is tested before the
        // lookup.
        EXPECT_EQ(attended.permerrorlist && attended.permerrorlist->contains("Canceling - too many errors"), !diskFull);
        EXPECT_EQ(attended.WellRun, wrYes);
        EXPECT_EQ(attended.ResultsShown, 1);
        EXPECT_TRUE(attended.ResultsShownOrUnattendedFinishedOK);
    }
}

// A base folder made the process's current folder would keep its volume busy and leave programs
// started later in a folder that may be gone.
TEST_F(CopyPhaseEnd, TheProcessKeepsItsCurrentFolder) {
    const QString before = QDir::currentPath();
    // Both modes are tried because an attended run has closing steps of its own.
    for (const bool unattended : {true, false}) {
        run.RunningUnattended = unattended;
        run.FinishCopyPhase();
        EXPECT_EQ(QDir::currentPath(), before);
    }
}

TEST_F(CopyPhaseEnd, AFailedFolderRemovalIsLoggedAndThePhaseGoesOn) {
    run.RightTraverser = std::make_unique<TBrokenWalker>();
    run.RunningUnattended = true;
    oneCopied();
    // This list gives a later step something to log, so its text shows that the phase went on
    // after the exception.
    run.InvalidFiles = std::make_unique<QStringList>(QStringList{"/bad.txt"});
    run.FinishCopyPhase();
    const QString text = log();
    EXPECT_TRUE(text.contains("\r\nException deleting folders: walker gone")) << text.toStdString();
    EXPECT_TRUE(text.contains("INVALID FILES:\r\n/bad.txt\r\n\r\n")) << text.toStdString();
    EXPECT_EQ(run.LastRunReport, run.SR->GetResultReportString(false));
    // Both folder lists must be released even though the exception cut the removal short.
    EXPECT_EQ(run.RemoveFoldersListL, nullptr);
    EXPECT_EQ(run.RemoveFoldersListR, nullptr);
}

TEST_F(CopyPhaseEnd, FolderTimesAreMatchedOnlyInOneWayRunsWithFolders) {
    struct TCase {
        bool TwoWay, Flat, Matched;
    };
    // The first case meets both conditions, and each of the others breaks one: a two-way run, then
    // a flat right side.
    const TCase cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
    run.RunningUnattended = true;
    run.AdjustFolderTimes = true;
    file("left/A/f.txt");
    file("right/A/f.txt");
    add(QString(), "A", onBoth, cmNot, true);
    // Nothing is really copied here; the mode set by hand marks the file as done, so that folder A
    // counts as changed.
    add("/A", "f.txt", onBoth, cmNot)->DoneCopyMode = cmLeftToRight;
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.TwoWay << c.Flat);
        // Set anew for each case, and after the files exist, since creating a file changes its
        // folder's time. Without the reset, the right folder would still have 1100000000 from the
        // first case and the later ones would fail.
        setTime(left + "/A", 1100000000);
        setTime(right + "/A", 1700000000);
        run.RightToLeft = c.TwoWay;
        run.FlatRightSide = c.Flat;
        run.FinishCopyPhase();
        EXPECT_EQ(mtime(right + "/A"), c.Matched ? 1100000000 : 1700000000);
    }
}

}  // namespace
