// The results of a run: the one-line report, the statistics text, clearing and adding up runs.
#include "prep/sync_results.h"

#include "foundation/exceptions.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Each row starts from a fresh tSyncResults, lets Set fill in only what the row is about and
// compares the whole line, so wording, order and separators are all pinned. A row that skips Clear
// has no plan, and its report therefore carries no "of N" part.
TEST(SyncResults, ReportString_NamesWhatTheRunDid) {
    struct TCase {
        const char* Label;
        std::function<void(tSyncResults&)> Set;
        bool TestOnly;
        QString Expected;
    };
    const TCase cases[] = {
        {"nothing", [](tSyncResults&) {}, false, QStringLiteral("Nothing to be done")},
        {"nothing tested", [](tSyncResults&) {}, true, QStringLiteral("0 tested")},
        {"incomplete",
         [](tSyncResults& r) {
             // Clear takes the files planned for the left and right side and then the copy limit,
             // 0 meaning no limit. Here 7 of 10 planned files are done, which makes the line
             // INCOMPLETE, and 3355443 bytes / 1048576 is just under 3.2, shown as 3.2MB.
             r.Clear(10, 0, 0);
             r.FilesCopiedL2R = 7;
             r.BytesCopiedL2R = 3355443;
         },
         false, QStringLiteral("INCOMPLETE: 7 copied (3.2MB) of 10")},
        {"copy limit reached",
         [](tSyncResults& r) {
             // Reaching the limit exactly is a normal end: 5 copied with a limit of 5 reads "Only
             // 5 copied of 20". The next row stops at 3, below the same limit, and so counts as
             // incomplete.
             r.Clear(20, 0, 5);
             r.FilesCopiedL2R = 5;
         },
         false, QStringLiteral("Only 5 copied of 20")},
        {"below the copy limit",
         [](tSyncResults& r) {
             r.Clear(20, 0, 5);
             r.FilesCopiedL2R = 3;
         },
         false, QStringLiteral("INCOMPLETE: 3 copied of 20")},
        {"time window",
         [](tSyncResults& r) {
             // The plan is on the left while the copy went right to left, yet the line says 1 of
             // 4: copies in both directions count against the plan. The time window wording takes
             // the place of INCOMPLETE.
             r.Clear(4, 0, 0);
             r.FilesCopiedR2L = 1;
             r.AbortedDueToTimeWindow = true;
         },
         false, QStringLiteral("Time Window Ended: 1 copied of 4")},
        {"deletions only", [](tSyncResults& r) { r.FilesDeletedR = 2; }, false, QStringLiteral("0 copied, 2 deleted")},
        {"folders created and removed",
         [](tSyncResults& r) {
             // Created folders do not show up in the line at all; the three set here leave only
             // the one removal. There is no "0 copied" either, unlike the row with deleted files.
             r.FoldersCreatedL = 2;
             r.FoldersCreatedR = 1;
             r.FoldersRemovedR = 1;
         },
         false, QStringLiteral("1 folders deleted")},
        {"older versions", [](tSyncResults& r) { r.OlderVersionsDeletedR = 4; }, false, QStringLiteral("4 older versions removed")},
        {"counts",
         [](tSyncResults& r) {
             // The plan of 3 is met, so neither INCOMPLETE nor "of 3" appears. 1572864 / 1048576
             // gives the 1.5MB, and the counts of the two sides feed one shared figure per kind.
             r.Clear(3, 0, 0);
             r.FilesCopiedL2R = 3;
             r.BytesCopiedL2R = 1572864;
             r.Conflicts = 1;
             r.FilesMovedL = 1;
             r.FilesRenamedR = 2;
             r.FoldersRenamedL = 1;
             r.FilesDeletedL = 1;
             r.SecurityCopied = 5;
         },
         false,
         QStringLiteral("3 copied (1.5MB), 1 conflict, 1 moved, 2 renamed, 1 folders moved, 1 deleted, 5 security copied")},
        {"package error replaces, later counts stay",
         [](tSyncResults& r) {
             // The package error takes the place of the "1 copied" part, while the parts after it
             // are still appended. Two conflicts also show the plural, against "1 conflict" in the
             // row above.
             r.FilesCopiedL2R = 1;
             r.ErrorsCopyingPackage = true;
             r.Conflicts = 2;
         },
         false, QStringLiteral("Error copying ZIP package(s) to destination. Operation incomplete!, 2 conflicts")},
        {"failed paths and missing confirmations",
         [](tSyncResults& r) {
             r.FailedPaths = true;
             r.ConfirmationsMissing = 1;
         },
         false, QStringLiteral("FAILED PATHS, 0 copied, confirmations missing")},
    };
    for (const TCase& c : cases) {
        tSyncResults r;
        c.Set(r);
        EXPECT_EQ(r.GetResultReportString(c.TestOnly), c.Expected) << c.Label;
    }
}

TEST(SyncResults, Clear_ZeroesTheCountersAndKeepsTheFlags) {
    tSyncResults r;
    r.FilesCopiedL2R = 3;
    r.SecsSlowestFile = 2;
    r.FailedPaths = r.ErrorsCreatingPackage = true;
    // This counter is not a member of the result object, but Clear resets it as well, so clearing
    // any result affects whoever else reads the counter.
    ThreadFTPRetryCount = 4;
    r.Clear(7, 8, 9);
    EXPECT_EQ(r.FilesCopiedL2R, 0);
    EXPECT_EQ(r.SecsSlowestFile, 0);
    // The fastest time starts at the largest 32-bit value rather than 0, because it is a minimum:
    // with 0 as the start no real file could ever be faster.
    EXPECT_EQ(r.SecsFastestFile, 2147483647.0);
    EXPECT_EQ(r.LeftFileCountToCopy, 7);
    EXPECT_EQ(r.RightFileCountToCopy, 8);
    EXPECT_EQ(r.CopyOnly, 9);
    EXPECT_EQ(ThreadFTPRetryCount, 0);
    EXPECT_TRUE(r.FailedPaths);
    EXPECT_TRUE(r.ErrorsCreatingPackage);
}

// A rerun that copied everything it planned completes the job, whatever an earlier pass could not
// confirm (a file that arrived while the server died is no longer planned by the rerun); one that
// did not keeps the larger plan, and the report says how far the job got.
TEST(SyncResults, Add_ARerunThatCopiedAllItPlannedCompletesTheJob) {
    struct Case {
        const char* Name;
        int32_t FirstPlanned, FirstCopied, RerunPlanned, RerunCopied;
        bool RerunFailedPaths;
        int32_t Planned;
        const char* Report;
    };
    const Case cases[] = {
        {"a file confirmed by neither pass", 25, 0, 24, 24, false, 24, "24 copied"},
        {"the cut pass confirmed one", 25, 1, 24, 24, false, 25, "25 copied"},
        {"a rerun that did not finish", 25, 0, 24, 20, false, 25, "INCOMPLETE: 20 copied of 25"},
        {"a rerun with folders it could not read", 25, 0, 24, 24, true, 25, "INCOMPLETE: FAILED PATHS, 24 copied of 25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        tSyncResults total, first, rerun;
        // The total starts with an empty plan, so after the first Add it holds just the first
        // pass's figures.
        total.Clear(0, 0, 0);
        first.Clear(c.FirstPlanned, 0, 0);
        first.FilesCopiedL2R = c.FirstCopied;
        rerun.Clear(c.RerunPlanned, 0, 0);
        rerun.FilesCopiedL2R = c.RerunCopied;
        rerun.FailedPaths = c.RerunFailedPaths;
        // The second argument of Add tells a rerun of the same job (true) from a separate run
        // (false). In the second row 1 + 24 copied meets the plan of 25; in the third 0 + 20 does
        // not, and the 25 stays. In the last row the rerun copied all 24 it planned, but its
        // failed paths mean the plan may be too small, so the 25 stays too.
        total.Add(first, false);
        total.Add(rerun, true);
        EXPECT_EQ(total.LeftFileCountToCopy, c.Planned);
        EXPECT_EQ(total.FilesCopiedL2R, c.FirstCopied + c.RerunCopied);
        EXPECT_EQ(total.GetResultReportString(false).toStdString(), c.Report);
    }
}

TEST(SyncResults, Add_ARetryKeepsThePlanAndA32BitOverflowRaises) {
    // The first pass copies 4 of 10 and the retry the other 6, so the sums are 10 copied of 10
    // planned. Had the retry's plan been added, the total would wrongly stand at 20 planned.
    tSyncResults total, first, second;
    first.Clear(10, 0, 0);
    first.FilesCopiedL2R = 4;
    second.Clear(10, 0, 0);
    second.FilesCopiedL2R = 6;
    second.FailedPaths = true;
    total.Clear(0, 0, 0);
    total.Add(first, false);
    total.Add(second, true);
    EXPECT_EQ(total.LeftFileCountToCopy, 10);
    EXPECT_EQ(total.FilesCopiedL2R, 10);
    EXPECT_TRUE(total.FailedPaths);
    // Added as a run of its own, the same object now does contribute its plan: 10 + 10 = 20.
    total.Add(second, false);
    EXPECT_EQ(total.LeftFileCountToCopy, 20);

    // The file counters are 32-bit: 2147483647 + 1 does not fit, and Add raises instead of storing
    // a negative count.
    tSyncResults big;
    big.FilesDeletedR = 2147483647;
    tSyncResults one;
    one.FilesDeletedR = 1;
    EXPECT_THROW(big.Add(one, false), EIntOverflow);
    // 64-bit sums wrap.
    tSyncResults wide, more;
    wide.BytesDeletedL = INT64_MAX;
    more.BytesDeletedL = 1;
    EXPECT_NO_THROW(wide.Add(more, false));
    EXPECT_EQ(wide.BytesDeletedL, INT64_MIN);
}

TEST(SyncResults, AsText_ListsWhatHappenedAndTheTimingOfTimedFilesOnly) {
    // No timing field is set here, so the text has to end after the conflicts line without a
    // timing block. Sizes are shown in steps of 1024: 524288 bytes become 512.0kB as the
    // compressed size behind the slash, and 2048 become 2.0kB.
    tSyncResults r;
    r.Clear(2, 0, 0);
    r.FilesCopiedL2R = 2;
    r.BytesCopiedL2R = 1572864;
    r.CompressedBytesCopiedL2R = 524288;
    r.FilesDeletedR = 1;
    r.BytesDeletedR = 2048;
    r.FilesWithErrors = 1;
    r.Conflicts = 2;
    EXPECT_EQ(r.AsText(), QStringLiteral("Copied To Right Side: 2 (1.5MB / 512.0kB)\r\n"
                                         "Deleted On Right Side: 1 (2.0kB)\r\n"
                                         "Errors with 1 File(s).\r\n"
                                         "Conflicting files           : 2\r\n\r\n"));

    // Timed files under 1 kB give times but no rates.
    tSyncResults timed;
    // One file in 0.5 seconds gives an average of 0.5 / 1. The byte counts stay 0, so a rate would
    // say nothing and its lines must be missing.
    timed.FilesCopiedR2L = 1;
    timed.SecsFastestFile = 0.5;
    timed.SecsSlowestFile = 0.5;
    timed.TotalSecsUsed = 0.5;
    timed.TotalFilesCounted = 1;
    const QString text = timed.AsText();
    EXPECT_TRUE(text.contains(QStringLiteral("Average copying time per file  : 0.5 s\r\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Copying time for fastest file  : 0.5 s\r\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("Transfer rate")));
    EXPECT_FALSE(text.contains(QStringLiteral("For the fastest/slowest rates")));

    // Nothing to list: the report.
    EXPECT_EQ(tSyncResults().AsText(), QStringLiteral("Nothing to be done"));
}

}  // namespace
