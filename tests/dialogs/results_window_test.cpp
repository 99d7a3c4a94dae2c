// The results window: counts, verdict, the e-mail count-down and the ZIP packages still to unpack.
#include "dialogs_test_support.h"

#include "dialogs/copying_result.h"
#include "prep/sync_results.h"
#include "profile/app_state.h"
#include "run/notification_info.h"

#include <QTimer>

namespace {

// Drives the results window from a prepared profile and compares its labels, button captions and
// timer states with what the run's counters and the application flags call for. The fixture ties
// the window to the test profile and its results and swaps the mail sender for a counter; the
// tests then change those inputs and call FillCounts, FormShow or NotifyShowResults. Count-down
// and package ticks are made by calling the timer handlers directly, so the outcome does not
// depend on real time. The e-mail flags and the package hook outlive a test, so the destructor
// resets them.
int packagesLeft = 0;

class ResultsWindowTest : public TRunWindowsTest {
protected:
    ResultsWindowTest() {
        Profile.Aborted = 0;
        // The window comes from an accessor instead of being built here, so it must be bound to
        // this test's profile before use and deleted at the end, or the next test would find a
        // window pointing at a dead profile.
        Results = FCopyingResult();
        Results->Profile = &Profile;
        Results->SR = Profile.SR.get();
        // Counting in place of sending lets a test tell "sent once" from "sent twice" and keeps
        // real mail out of the run.
        Results->SendEmail = [this](TFCopyingResult&) { ++Sent; };
    }
    ~ResultsWindowTest() override {
        // Deleting a null pointer does nothing, so this needs no check for a window that is
        // already gone.
        delete ExistingCopyingResult();
        AppState().Email = false;
        AppState().ManualEmail = false;
        SetCountZIPPackagesStillExistHook(nullptr);
    }
    // A run whose e-mail is due when the window shows.
    void emailDue() {
        Profile.ActionWasInvoked = true;
        AppState().Email = true;
        AppState().ManualEmail = true;
        // SummaryInfo has to exist first, because ThisRunsInfo points to the entry that its
        // AddRunInfo hands back.
        Profile.SummaryInfo = std::make_unique<tProfileSummaryInfo>();
        Profile.ThisRunsInfo = Profile.SummaryInfo->AddRunInfo();
        Profile.ThisRunsInfo->EmailNeeded = true;
    }
    TFCopyingResult* Results = nullptr;
    int Sent = 0;
};

// The rows fix the precedence: a cancelled run says so even with 3 failed files, and one error
// message is enough for "with errors" although FilesWithErrors is 0.
TEST_F(ResultsWindowTest, VerdictFollowsTheRun) {
    struct TCase {
        bool Aborted;
        const char* LastError;
        int FilesWithErrors;
        const char* Verdict;
    };
    const TCase cases[] = {
        {true, "", 0, "     Operation Canceled"},
        {true, "", 3, "     Operation Canceled"},
        {false, "disk full", 0, "     Synchronization completed with errors."},
        {false, "", 2, "     Synchronization completed with errors."},
        {false, "", 0, "     Synchronization has completed successfully."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Verdict);
        Profile.Aborted = c.Aborted ? 1 : 0;
        Profile.SR->FilesWithErrors = c.FilesWithErrors;
        // The single space wipes the message of the row before. Without it "disk full" from the
        // third row would still stand in the last one, which expects success; that row also shows
        // that a blank message is no error.
        Profile.NotifyCopyingErrorMsg(QStringLiteral(" "));
        if (*c.LastError) Profile.NotifyCopyingErrorMsg(QString::fromLatin1(c.LastError));
        Results->FillCounts(Profile, *Profile.SR);
        Results->FormShow();
        EXPECT_EQ(Results->Label3->text(), QString::fromLatin1(c.Verdict));
    }
}

TEST_F(ResultsWindowTest, CountsAndTheirHeadings) {
    tSyncResults& r = *Profile.SR;
    r.FilesCopiedL2R = 3;
    r.BytesCopiedL2R = 3000;
    r.FilesWithErrors = 2;
    r.Conflicts = 1;
    r.FoldersCreatedR = 2;
    r.FilesDeletedL = 1;
    r.BytesDeletedL = 10;
    EXPECT_TRUE(Results->FillCounts(Profile, r));
    // Only the count and the bracket are compared, since the size text after them depends on how
    // bytes are formatted.
    EXPECT_TRUE(Results->lbAddedR->text().startsWith(QStringLiteral("3 (")));
    EXPECT_TRUE(Results->lbAddedL->text().isEmpty());
    EXPECT_EQ(Results->lbErrors->text(), QStringLiteral("Errors with 2 File(s)."));
    EXPECT_EQ(Results->lbConflicts->text(), QStringLiteral("Conflicts: 1"));
    EXPECT_EQ(Results->lbFoldersCreatedR->text(), QStringLiteral("2"));
    struct THeading {
        QLabel* Label;
        bool Visible;
    };
    // A heading shows when either side has a figure for it: one file deleted on the left and two
    // folders created on the right give the two visible ones, and the others have zero on both
    // sides.
    const THeading headings[] = {{Results->lbMoved, false},          {Results->lbFoldersRenamed, false},
                                 {Results->lbDeleted, true},         {Results->lbRenamed, false},
                                 {Results->lbFoldersCreated, true},  {Results->lbFoldersRemoved, false},
                                 {Results->lbOlderVersionsRemoved, false}};
    for (const THeading& h : headings) EXPECT_EQ(!h.Label->isHidden(), h.Visible) << h.Label->objectName().toStdString();

    // Files planned from the left to the right show on the right even when none was copied.
    {
        tSyncResults planned;
        planned.LeftFileCountToCopy = 2;
        EXPECT_TRUE(Results->FillCounts(Profile, planned));
        EXPECT_TRUE(Results->lbAddedR->text().startsWith(QStringLiteral("0 (")));
        EXPECT_TRUE(Results->lbAddedL->text().isEmpty());
        // Moving the planned count to the other side must also empty the label filled before, so
        // FillCounts has to rewrite both labels on each call.
        planned.LeftFileCountToCopy = 0;
        planned.RightFileCountToCopy = 1;
        Results->FillCounts(Profile, planned);
        EXPECT_TRUE(Results->lbAddedL->text().startsWith(QStringLiteral("0 (")));
        EXPECT_TRUE(Results->lbAddedR->text().isEmpty());
    }

    // Bytes a partial update skipped count only when fewer were sent.
    r.TotalBytesSkippedInPartialUpdatingL2R = 5000;
    // FillCounts changes the results it is given: 5000 skipped bytes against 3000 copied ones are
    // not plausible, so the counter comes back as 0.
    Results->FillCounts(Profile, r);
    EXPECT_EQ(r.TotalBytesSkippedInPartialUpdatingL2R, 0);
}

// With all counters at zero the hook reports through the question host, whose boxes the fixture
// collects, and leaves the window hidden.
TEST_F(ResultsWindowTest, NothingDoneGivesOnlyAMessage) {
    Profile.NotifyShowResults(Profile.SR.get());
    EXPECT_EQ(Host.Boxes, QStringList{QStringLiteral("No files copied or folders created.")});
    EXPECT_FALSE(Results->isVisible());
    EXPECT_TRUE(Profile.OurFCopyingResult);
}

TEST_F(ResultsWindowTest, ResultsShowModallyUntilOK) {
    Profile.SR->FilesCopiedL2R = 1;
    bool shown = false;
    // NotifyShowResults blocks until the window closes, so the click is queued beforehand and runs
    // in the window's own event loop. The references stay valid because the call returns before
    // the locals go.
    QTimer::singleShot(0, Results, [&] {
        shown = Results->isVisible();
        Results->btOK->click();
    });
    Profile.NotifyShowResults(Profile.SR.get());
    EXPECT_TRUE(shown);
    EXPECT_FALSE(Results->isVisible());
    EXPECT_TRUE(Host.Boxes.isEmpty());
}

// The count goes 3, 2, 1 and the third tick sends. That same tick stops the timer and turns the
// button from "Cancel" back into "OK".
TEST_F(ResultsWindowTest, EmailCountsDownAndSendsOnce) {
    emailDue();
    Results->FormShow();
    EXPECT_EQ(Results->lbEmail->text(), QStringLiteral("Sending email in 3s"));
    EXPECT_EQ(Results->btOK->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(Results->EmailTimer->isActive());
    const char* expected[] = {"Sending email in 2s", "Sending email in 1s"};
    for (const char* text : expected) {
        Results->EmailTimerTimer();
        EXPECT_EQ(Results->lbEmail->text(), QString::fromLatin1(text));
        EXPECT_EQ(Sent, 0);
    }
    Results->EmailTimerTimer();
    EXPECT_EQ(Sent, 1);
    EXPECT_FALSE(Results->EmailTimer->isActive());
    EXPECT_EQ(Results->btOK->text(), QStringLiteral("OK"));
    EXPECT_TRUE(Results->OKClosesWindow);
}

TEST_F(ResultsWindowTest, CancelledEmailIsNeverSent) {
    emailDue();
    Results->FormShow();
    Results->EmailTimerTimer();
    Results->btOK->click();
    EXPECT_TRUE(Results->StopEmail);
    // The run is marked as sent although nothing went out; this mark is what keeps a later
    // FormShow from starting the count-down again.
    EXPECT_TRUE(Profile.ThisRunsInfo->EmailSent);
    EXPECT_EQ(Results->btOK->text(), QStringLiteral("OK"));
    EXPECT_FALSE(Results->EmailTimer->isActive());
    // One tick had left 2 seconds, so these two would reach the sending point if the cancellation
    // were not respected.
    Results->EmailTimerTimer();
    Results->EmailTimerTimer();
    EXPECT_EQ(Sent, 0);
    // Shown again for the same run: the e-mail counts as sent.
    Results->FormShow();
    EXPECT_FALSE(Results->EmailTimer->isActive());
}

TEST_F(ResultsWindowTest, NoEmailWithoutNotification) {
    emailDue();
    // The other conditions set by emailDue still hold, which shows that this flag alone suppresses
    // the count-down.
    AppState().Email = false;
    Results->FormShow();
    EXPECT_TRUE(Results->lbEmail->isHidden());
    EXPECT_EQ(Results->btOK->text(), QStringLiteral("OK"));
}

TEST_F(ResultsWindowTest, PackagesStillToUnpack) {
    SetCountZIPPackagesStillExistHook([](tSyncProfilePrep*) { return packagesLeft; });
    Profile.UseRemoteUnzipService = true;
    struct TCase {
        int Left;
        const char* Text;
    };
    const TCase cases[] = {{1, "One ZIP package not unpacked yet"}, {3, "3  ZIP packages not unpacked yet"}};
    for (const TCase& c : cases) {
        // The hook reads this variable at the time of the call, so changing it is enough to alter
        // the next count.
        packagesLeft = c.Left;
        Results->FormShow();
        EXPECT_EQ(Results->lbUnpacked->text(), QString::fromLatin1(c.Text));
        EXPECT_FALSE(Results->lbUnpacked->isHidden());
        EXPECT_TRUE(Results->Timer1->isActive());
    }
    // Three packages are still left here, so the tick must keep the timer going; it stops once a
    // tick finds zero.
    Results->Timer1Timer();
    EXPECT_TRUE(Results->Timer1->isActive());
    packagesLeft = 0;
    Results->Timer1Timer();
    EXPECT_TRUE(Results->lbUnpacked->isHidden());
    EXPECT_FALSE(Results->Timer1->isActive());
    // Without the service nothing is counted.
    packagesLeft = 2;
    Profile.UseRemoteUnzipService = false;
    Results->FormShow();
    EXPECT_TRUE(Results->lbUnpacked->isHidden());
}

}  // namespace
