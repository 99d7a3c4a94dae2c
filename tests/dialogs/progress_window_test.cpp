// The progress window as the run drives it through the profile's hooks, and what the user does in it.
#include "dialogs_test_support.h"

#include "dialogs/copying_status.h"
#include "filesystem/display_texts.h"
#include "prep/sync_results.h"
#include "profile/app_state.h"
#include "ui/power_string_grid.h"

#include "test_run_log.h"

#include <QFontMetrics>
#include <QTimer>

#include <thread>

namespace {

// Drives the Notify hooks on the fixture's profile and looks at the widgets of the window they
// open.
class ProgressWindowTest : public TRunWindowsTest {
protected:
    // This is not the framework's SetUp: each test calls it by hand, some more than once, after
    // setting the profile fields that the window reads when it opens. The byte counts are set
    // before the hook because the total bar is scaled and shown or hidden by their sum. The window
    // belongs to the profile's windows, so the reference must not be used after it is released.
    TFCopyingStatus& setUp(int64_t LeftBytes = 0, int64_t RightBytes = 0) {
        Profile.LeftFileBytes = LeftBytes;
        Profile.RightFileBytes = RightBytes;
        Profile.NotifySetupCopyingStatusWindow();
        TFCopyingStatus* window = Profile.windows().FCopyingStatus;
        EXPECT_NE(window, nullptr);
        return *window;
    }
};

TEST_F(ProgressWindowTest, SetupShowsSpeedLimitAndHidesAnEmptyTotal) {
    Profile.SpeedLimit = 2.5;
    Profile.ObeySpeedLimit = true;
    TFCopyingStatus& w = setUp();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Synchronization Progress"));
    EXPECT_EQ(w.cbSpeedLimit->text(), QStringLiteral("Obey Speed Limit (2.50 MB/sec)"));
    EXPECT_TRUE(w.cbSpeedLimit->isChecked());
    EXPECT_TRUE(w.pbTotalBytes->isHidden());
    EXPECT_TRUE(w.lbTotalBytes->isHidden());
    // The scale is the sum of both sides divided by 1000, but at least 1 when there is nothing to
    // copy. Below, 1500000 + 500000 gives 2000.
    EXPECT_EQ(Profile.windows().PBScale, 1);

    TFCopyingStatus& second = setUp(1500000, 500000);
    EXPECT_FALSE(second.pbTotalBytes->isHidden());
    EXPECT_FALSE(second.lbTotalBytes->isHidden());
    EXPECT_EQ(Profile.windows().PBScale, 2000);
    // While the window exists, the engine watches the window's own flag; after the release it is
    // back to the profile's FullAbort. A pointer fetched earlier must not be kept across the
    // release.
    EXPECT_EQ(Profile.EnquireAbortFlag(), &second.Aborting);
    // The user's choice goes to the profile.
    second.cbSpeedLimit->setChecked(false);
    EXPECT_FALSE(Profile.ObeySpeedLimit);
    Profile.NotifyReleaseCopyingStatusWindow();
    EXPECT_EQ(Profile.windows().FCopyingStatus, nullptr);
    EXPECT_EQ(Profile.EnquireAbortFlag(), &Profile.FullAbort);
}

TEST_F(ProgressWindowTest, PerFileBarMaximumFollowsTheFileSize) {
    struct TCase {
        int64_t Total;
        int Max;
    };
    // The bar counts in thousands of bytes because its range is an int. 5000000 becomes 5000,
    // 2147483647000 just reaches the largest int, and 9000000000000 would be 9000000000 and is
    // held at that limit. A size of 0 also takes the limit.
    const TCase cases[] = {{999, 0}, {1000, 1}, {5000000, 5000}, {2147483647000LL, 2147483647},
                           {9000000000000LL, 2147483647}, {0, 2147483647}};
    TFCopyingStatus& w = setUp();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Total);
        Profile.NotifyInitProgressForFile(true, c.Total, 0, false);
        EXPECT_EQ(w.pbBytes->maximum(), c.Max);
        EXPECT_EQ(w.pbBytes->value(), 0);
        EXPECT_FALSE(w.pbBytes->isHidden());
    }
    // With false as the first argument the file has no progress of its own, so bar and label both
    // go away.
    Profile.NotifyInitProgressForFile(false, 5000, 0, false);
    EXPECT_TRUE(w.pbBytes->isHidden());
    EXPECT_TRUE(w.lbBytes->isHidden());
}

TEST_F(ProgressWindowTest, FileProgressShowsPercentageAndHidesAtZero) {
    TFCopyingStatus& w = setUp();
    // The bar takes thousands, 512 of 1024, while the label shows the exact share. The percentage
    // is padded to the width of 100.00, hence the blank before 50.
    Profile.NotifyUpdateFileCopyingProgress(512000, 1024000);
    EXPECT_TRUE(w.lbBytes->text().endsWith(QStringLiteral(" ( 50.00%)"))) << w.lbBytes->text().toStdString();
    EXPECT_EQ(w.pbBytes->maximum(), 1024);
    EXPECT_EQ(w.pbBytes->value(), 512);
    EXPECT_FALSE(w.lbBytes->isHidden());
    // No bytes done yet means nothing to show, even though the size is known.
    Profile.NotifyUpdateFileCopyingProgress(0, 1024000);
    EXPECT_TRUE(w.lbBytes->isHidden());
    EXPECT_TRUE(w.pbBytes->isHidden());
}

// Sizes carry their unit and a decimal point, never a dot that reads as a thousands mark:
// 136 MB is not shown as "139.482 kB".
TEST_F(ProgressWindowTest, SizesCarryUnitsAPersonReads) {
    TFCopyingStatus& w = setUp();
    // The label divides by 1024 steps, unlike the bar: 19992576 / 1048576 is 19.07 and 142823424 /
    // 1048576 is 136.21.
    Profile.NotifyUpdateFileCopyingProgress(19992576, 142823424);
    EXPECT_TRUE(w.lbBytes->text().startsWith(QStringLiteral("19.1 MB of 136.2 MB ("))) << w.lbBytes->text().toStdString();
    // The cases cover the singular, the step to each larger unit and a size of -1, which reads as
    // unknown. 10811 / 1024 is 10.56, shown as 10.6.
    const struct {
        int64_t Size;
        const char* Text;
    } cases[] = {{0, "0 bytes"},          {1, "1 byte"},        {812, "812 bytes"},     {10811, "10.6 kB"},
                 {1048576, "1.0 MB"},     {142823424, "136.2 MB"}, {5368709120LL, "5.0 GB"}, {-1, " unknown "}};
    for (const auto& c : cases) EXPECT_EQ(SizeTextForWindows(c.Size), QString::fromUtf8(c.Text)) << c.Size;
}

// Five-digit file numbers leave the remaining time whole inside the window.
TEST_F(ProgressWindowTest, ALongFileNumberLeavesTheTimeWhole) {
    TFCopyingStatus& w = setUp();
    Profile.FileCountSelected = 123456;
    Profile.NotifyProgressTextFileNumber(99999);
    Profile.windows().ETA(QStringLiteral("Remaining: 00:01:23"));
    const QRect time = w.lbTime->geometry();
    // The time has to start behind the file number, end inside its parent and be as wide as its
    // text needs; any one of these alone could hold while the time is still cut.
    EXPECT_GE(time.x(), w.lbFileNumber->geometry().right());
    EXPECT_LE(time.right(), w.lbTime->parentWidget()->width());
    EXPECT_GE(time.width(), w.lbTime->sizeHint().width());
}

TEST_F(ProgressWindowTest, TotalBelowTheLastIsIgnoredUntilANewPass) {
    TFCopyingStatus& w = setUp(1000000, 0);
    // The percentage is taken from this total, the bar's scale from the byte counts given to
    // setUp. Both are 1000000 here, so 500000 gives 500 and 50.00%.
    Profile.SR->TotalBytesToCopy = 1000000;
    Profile.NotifyUpdateTotalCopyingProgress(Profile.SR.get(), 500000);
    EXPECT_EQ(w.pbTotalBytes->value(), 500);
    EXPECT_TRUE(w.lbTotalBytes->text().endsWith(QStringLiteral(" ( 50.00%)")));
    // Going back from 500000 to 200000 within a pass is ignored, so the bar does not jump
    // backwards.
    Profile.NotifyUpdateTotalCopyingProgress(Profile.SR.get(), 200000);
    EXPECT_EQ(w.pbTotalBytes->value(), 500);
    // A new pass forgets the last total, and the same 200000 is now accepted.
    Profile.NotifyStartPass();
    Profile.NotifyUpdateTotalCopyingProgress(Profile.SR.get(), 200000);
    EXPECT_EQ(w.pbTotalBytes->value(), 200);
    // Beyond the total: clamped to it.
    Profile.NotifyUpdateTotalCopyingProgress(Profile.SR.get(), 3000000);
    EXPECT_EQ(w.pbTotalBytes->value(), 1000);
}

TEST_F(ProgressWindowTest, FileNumberTextAndBar) {
    Profile.FileCountSelected = 10;
    TFCopyingStatus& w = setUp();
    Profile.NotifyProgressTextFileNumber(3);
    EXPECT_EQ(w.lbFileNumber->text(), QStringLiteral("3 of 10 files"));
    Profile.NotifyProgressBarFileNumber(3);
    EXPECT_EQ(w.pbFileNumber->value(), 3);
    // An 11th of 10 files leaves the bar at 3. The number is dropped here, not held at the end as
    // the total bytes are.
    Profile.NotifyProgressBarFileNumber(11);
    EXPECT_EQ(w.pbFileNumber->value(), 3);
}

TEST_F(ProgressWindowTest, FileLabelsFollowCopyingMovingAndDeleting) {
    TFCopyingStatus& w = setUp();
    // Label3 belongs to the target folder: it is hidden while there is none and comes back with
    // the next one.
    Profile.NotifyFromToDirectories(QStringLiteral("/left/a"), QString());
    EXPECT_EQ(w.lbFromDir->text(), QStringLiteral("/left/a"));
    EXPECT_TRUE(w.Label3->isHidden());
    Profile.NotifyFromToDirectories(QStringLiteral("/left/a"), QStringLiteral("/right/a"));
    EXPECT_FALSE(w.Label3->isHidden());
    Profile.NotifyCopyingFile(QStringLiteral("x.txt"), QString());
    EXPECT_EQ(w.lbCopying->text(), QStringLiteral("Copying x.txt"));
    // Brings the bar up first, so that the check after the move shows that moving really hides it.
    Profile.NotifyInitProgressForFile(true, 5000, 0, false);
    Profile.NotifyMovingFile(QStringLiteral("/left/b"));
    EXPECT_EQ(w.lbCopying->text(), QStringLiteral("Moving /left/b"));
    EXPECT_TRUE(w.pbBytes->isHidden());
    // A deletion has one folder only, so the target left over from the copy before must be
    // cleared.
    Profile.NotifyDeletingFile(true, QStringLiteral("/right/c"), QStringLiteral("c.txt"));
    EXPECT_EQ(w.lbCopying->text(), QStringLiteral("Deleting c.txt"));
    EXPECT_EQ(w.lbFromDir->text(), QStringLiteral("/right/c"));
    EXPECT_TRUE(w.lbToDir->text().isEmpty());
    EXPECT_TRUE(w.Label3->isHidden());
}

TEST_F(ProgressWindowTest, FinishedFileHidesItsBarAfterTheTimer) {
    TFCopyingStatus& w = setUp();
    Profile.NotifyInitProgressForFile(true, 5000, 0, false);
    // Leaves the finished bar up for one more second: the hook starts the timer and the timer
    // hides the bar.
    Profile.NotifyProcessingFile(QStringLiteral("Verifying"), true, true, false, false, false);
    QTimer* timer = Profile.windows().HideFileProgressTimer;
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_TRUE(w.lbTime->isHidden());
    // The next file disarms it.
    Profile.NotifyInitProgressForFile(true, 5000, 0, false);
    // If the timer ran on, it would hide the bar of the file that has just started.
    EXPECT_FALSE(timer->isActive());
    Profile.NotifyProcessingFile(QStringLiteral("Done"), false, true, false, false, false);
    // The handler is called directly, so the test need not wait out the second. It also has to
    // stop the timer, or it would fire again.
    Profile.windows().OnHideFileProgressTimer();
    EXPECT_FALSE(timer->isActive());
    EXPECT_TRUE(w.pbBytes->isHidden());
    EXPECT_TRUE(w.lbBytes->isHidden());
}

TEST_F(ProgressWindowTest, CancelAsksUnlessTheButtonSkips) {
    struct TCase {
        const char* Caption;
        TDecisionOutcome Answer;
        int Aborting;
        // The profile and its walkers are told only by a cancel: "Skip" ends the shadow-copy
        // step alone, and the engine clears the window's flag after it.
        int ProfileAborted;
        int Questions;
    };
    // Only a Yes cancels: No and a question that ran out both let the run go on. The button's
    // caption decides whether there is a question at all, so the No in the Skip row is never used.
    const TCase cases[] = {{"Cancel", TDecisionOutcome::No, 0, 0, 1},
                           {"Cancel", TDecisionOutcome::RanOut, 0, 0, 1},
                           {"Cancel", TDecisionOutcome::Yes, 1, 1, 1},
                           {"Skip", TDecisionOutcome::No, 1, 0, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Caption) + std::to_string(int(c.Answer)));
        // One profile serves all cases, so what the last cancel left behind is reset first.
        Profile.Aborted = 0;
        Profile.TraversersTold = 0;
        Profile.OverrideAndFixNotAborting = true;
        Host.Answer = c.Answer;
        Host.Asked.clear();
        NoDialogs = true;
        TFCopyingStatus& w = setUp();
        w.btCancel->setText(QString::fromLatin1(c.Caption));
        w.btCancel->click();
        // Asked although questions answer themselves, and that switch is back afterwards.
        EXPECT_TRUE(NoDialogs.load());
        EXPECT_EQ(w.Aborting.load(), c.Aborting);
        EXPECT_EQ(Profile.Aborted.load(), c.ProfileAborted);
        EXPECT_EQ(Profile.TraversersTold, c.ProfileAborted);
        // A real cancel takes this switch back, while Skip and a refused question leave it as it
        // was.
        EXPECT_EQ(Profile.OverrideAndFixNotAborting, c.ProfileAborted == 0);
        EXPECT_EQ(Host.Asked, c.Questions ? QStringList{QStringLiteral("Do you wish to cancel the operation?")}
                                          : QStringList());
        NoDialogs = false;
    }
}

TEST_F(ProgressWindowTest, ConfirmedCancelEndsThePause) {
    TFCopyingStatus& w = setUp();
    Host.Answer = TDecisionOutcome::Yes;
    QString captionWhilePaused;
    // The click on Pause does not return until the pause ends. The timer is queued before it,
    // fires during the pause and cancels from there.
    QTimer::singleShot(0, &w, [&] {
        captionWhilePaused = w.btPause->text();
        w.btCancel->click();
    });
    w.btPause->click();
    EXPECT_EQ(captionWhilePaused, QStringLiteral("Continue"));
    EXPECT_EQ(w.Aborting.load(), 1);
    // Continue ends a pause too.
    w.Aborting = 0;
    QTimer::singleShot(0, &w, [&] { w.btPause->click(); });
    w.btPause->click();
    EXPECT_EQ(w.Pausing.load(), 0);
    EXPECT_EQ(w.btPause->text(), QStringLiteral("Pause"));
}

TEST_F(ProgressWindowTest, LongErrorTextIsFittedToTheBar) {
    TFCopyingStatus& w = setUp();
    // The text is fitted to the width of the bar, so the bar gets a fixed width that 300
    // characters surely exceed.
    w.pbBytes->resize(200, w.pbBytes->height());
    Profile.LastErrorMsg = QString(300, u'x');
    Profile.NotifyErrorsText(QStringLiteral("Errors with 7 File(s)"));
    const QString text = w.lbErrors->text();
    // With a last message known, the count moves to the front and the message follows as far as it
    // fits, ending in dots. The label is then not bold.
    EXPECT_TRUE(text.startsWith(QStringLiteral("7  Errors"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("..."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Last msg: ")));
    EXPECT_LE(QFontMetrics(w.lbErrors->font()).horizontalAdvance(text), w.pbBytes->width() + 3);
    EXPECT_FALSE(w.lbErrors->font().bold());
    EXPECT_FALSE(w.lbErrors->isHidden());

    // Set directly, the short text stays as given and is bold.
    w.SetErrorLabel(QStringLiteral("Errors with 1 File(s)"));
    EXPECT_EQ(w.lbErrors->text(), QStringLiteral("Errors with 1 File(s)"));
    EXPECT_TRUE(w.lbErrors->font().bold());
}

TEST_F(ProgressWindowTest, PendingErrorsReachTheMemo) {
    TFCopyingStatus& w = setUp();
    QStringList* own = Profile.NotifyStartPass();
    // The first pass writes straight into the list behind the memo, so handing it back needs no
    // copy and leaves the caller's pointer as it is.
    ASSERT_EQ(own, &Profile.windows().MemoLines);
    *own << QStringLiteral("/a/locked") << QStringLiteral("/b/locked");
    QStringList* lines = own;
    Profile.NotifyUpdatePendingErrorsMemo(lines);
    EXPECT_EQ(lines, own);
    Profile.NotifyShowPendingErrors();
    EXPECT_FALSE(w.GroupBox1->isHidden());
    EXPECT_FALSE(w.Memo1->isHidden());
    EXPECT_EQ(w.Memo1->toPlainText(), QStringLiteral("/a/locked\n/b/locked"));
    // The window grows to make room for the memo.
    EXPECT_EQ(w.height(), 488);

    // With the memo showing, the next pass gets a list of the profile, which the memo takes over.
    QStringList* next = Profile.NotifyStartPass();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, own);
    EXPECT_EQ(next, Profile.ListToFree.get());
    *next << QStringLiteral("/c/locked");
    Profile.NotifyUpdatePendingErrorsMemo(next);
    // The hook takes the pointer by reference and clears it, because the list is gone once the
    // memo has its lines. The caller must ask NotifyStartPass for a new one.
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(Profile.ListToFree, nullptr);
    EXPECT_EQ(w.Memo1->toPlainText(), QStringLiteral("/c/locked"));
}

TEST_F(ProgressWindowTest, ParallelGridTakesTheCopiersRows) {
    TFCopyingStatus& w = setUp();
    Profile.NotifyCreateParallelCopyingGrid(4, 4);
    TPowerStringGrid* grid = Profile.windows().PGrid;
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->parentWidget(), w.Panel1);
    EXPECT_EQ(grid->RowCount(), 4);
    EXPECT_EQ(grid->ColCount(), 4);
    // The grid covers the area from the top of Label2 down to the bottom of the file bar, where a
    // single file would otherwise be shown.
    EXPECT_EQ(grid->y(), w.Label2->y());
    EXPECT_EQ(grid->y() + grid->height(), w.pbBytes->y() + w.pbBytes->height());
    // The window widens for the grid, whose four rows fit.
    EXPECT_EQ(w.width(), 800);
    // The panel keeps the same margin on the right as on the left after the window has widened.
    EXPECT_EQ(w.Panel1->x() + w.Panel1->width(), w.width() - w.Panel1->x());
    EXPECT_LE(grid->x() + grid->width(), w.Panel1->width());
    EXPECT_GE(grid->height(), 4 * 21);
    Profile.NotifyParallelCopyingStatus(2, 1, QStringLiteral("a.bin"));
    // The hook takes the row first and then the column, while Cells takes the column first: row 2,
    // column 1 is Cells(1, 2).
    EXPECT_EQ(grid->Cells(1, 2), QStringLiteral("a.bin"));
    // From a copier thread the text reaches the grid on the GUI thread.
    std::thread copier([this] { Profile.NotifyParallelCopyingStatus(3, 2, QStringLiteral("Connecting")); });
    copier.join();
    // The copier has ended, yet the cell is still empty: its text waits in the event queue and is
    // set only when this thread processes events. Widgets must not be touched from the copier's
    // thread.
    EXPECT_TRUE(grid->Cells(2, 3).isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->Cells(2, 3), QStringLiteral("Connecting"));
    // Outside the grid: nothing.
    Profile.NotifyParallelCopyingStatus(9, 1, QStringLiteral("b.bin"));
    EXPECT_EQ(grid->RowCount(), 4);
}

TEST_F(ProgressWindowTest, WaitBetweenPassesCountsAndEnds) {
    TFCopyingStatus& w = setUp();
    // Static, so that the replacement below can count without capturing anything.
    static int sleeps = 0;
    sleeps = 0;
    const auto realSleep = TProfileRunWindows::WaitSleep;
    // The sleep is replaced for the whole process, so the wait passes at once; the real one is put
    // back at the end.
    TProfileRunWindows::WaitSleep = [](int) { ++sleeps; };
    Profile.WaitMinutes = 1;
    Profile.SR->FilesWithAccessProblems = 4;
    TDateTime start = 0;
    // With the log's timing detail on, the wait is logged.
    QTemporaryDir logDir;
    const QString logFile = logDir.filePath(QStringLiteral("run.log"));
    OpenTestRunLog(logFile);
    RunLogTimingDetails = true;
    // A start of 0 means that no wait has begun yet, and the hook fills in the time. True asks for
    // another pass.
    EXPECT_TRUE(Profile.NotifyWaitBeforeNextPass(start, Profile.SR.get()));
    RunLogTimingDetails = false;
    const QByteArray logged = CloseTestRunLog(logFile);
    EXPECT_TRUE(logged.contains(": Waiting Before Next Pass\r\n")) << logged.constData();
    EXPECT_TRUE(logged.contains(": Waiting Complete\r\n")) << logged.constData();
    EXPECT_NE(start, 0);
    // One call sleeps 30 times and returns while time is left. The bar runs to 60, the one minute
    // in seconds.
    EXPECT_EQ(sleeps, 30);
    EXPECT_EQ(w.lbBytes->text(), QStringLiteral("Waiting For (Exclusive) Access To 4 Item(s)"));
    EXPECT_EQ(w.pbBytes->maximum(), 60);
    EXPECT_TRUE(w.lbCopying->text().startsWith(QStringLiteral("Waiting For ")));
    // Over once the wait time has passed, and at once when cancelled.
    TDateTime longAgo = LocalNow() - 2.0 / 1440.0;
    EXPECT_FALSE(Profile.NotifyWaitBeforeNextPass(longAgo, Profile.SR.get()));
    w.Aborting = 1;
    sleeps = 0;
    EXPECT_FALSE(Profile.NotifyWaitBeforeNextPass(start, Profile.SR.get()));
    // The flag is looked at after each sleep, so a cancelled wait ends after the first.
    EXPECT_EQ(sleeps, 1);
    TProfileRunWindows::WaitSleep = realSleep;
}

TEST_F(ProgressWindowTest, MinimizingTheWindowMinimizesTheProgram) {
    TFCopyingStatus& w = setUp();
    QWidget other;
    other.show();
    w.showMinimized();
    // The window stands for the whole program: another top-level window has to go down with it.
    EXPECT_TRUE(other.windowState() & Qt::WindowMinimized);
}

TEST_F(ProgressWindowTest, ClosingTheShowingWindowIsACancelToConfirm) {
    struct TCase {
        TDecisionOutcome Answer;
        bool Closed;
    };
    // Closing asks the same question as the Cancel button. No keeps the window and the run, Yes
    // closes the window and sets its flag.
    for (const TCase& c : {TCase{TDecisionOutcome::No, false}, TCase{TDecisionOutcome::Yes, true}}) {
        Host.Answer = c.Answer;
        TFCopyingStatus& w = setUp();
        w.close();
        EXPECT_EQ(!w.isVisible(), c.Closed);
        EXPECT_EQ(w.Aborting.load(), c.Closed ? 1 : 0);
    }
}

TEST_F(ProgressWindowTest, TheWindowStaysWhileShutDownProfilesRun) {
    // Yes would close the window if it were asked; while the log-off or shut-down profiles run it
    // is not asked and the window stays.
    Host.Answer = TDecisionOutcome::Yes;
    Host.Asked.clear();
    TFCopyingStatus& w = setUp();
    AppState().InRunShutdownProfiles = true;
    w.close();
    // The state is shared by the whole process, so it is taken back at once and the second close
    // below meets the normal rule.
    AppState().InRunShutdownProfiles = false;
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Aborting.load(), 0);
    EXPECT_TRUE(Host.Asked.isEmpty()) << Host.Asked.join(u'|').toStdString();
    // Once they have run, closing is the confirmed cancel again.
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.Aborting.load(), 1);
}

TEST_F(ProgressWindowTest, WithoutWindowsTheHooksAnswerAsTheWindowlessHost) {
    // Without a maker, a profile built from here on gets no windows. The fixture's profile already
    // has its own, so a second profile is needed.
    SetProfileWindowsMaker(nullptr);
    TWindowsTestProfile plain;
    // Must do nothing and must not fail: the engine calls the same hooks with and without windows.
    plain.NotifySetupCopyingStatusWindow();
    EXPECT_EQ(plain.GuiWindows(), nullptr);
    // With no window to hold a flag, the engine watches the profile's own from the start, and the
    // preview answers 1 without asking.
    EXPECT_EQ(plain.EnquireAbortFlag(), &plain.FullAbort);
    EXPECT_FALSE(plain.EnquireRunningVisible());
    EXPECT_EQ(plain.EnquirePreviewModalResult(), 1);
    EXPECT_EQ(TFCopyingStatus::Current(), nullptr);
}

}  // namespace
