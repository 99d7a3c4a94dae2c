// The shown window: page changes, the scheduler's hold on the pages, closing, and start-up with
// profiles named on the command line.
#include "main_window_test_support.h"

#include "profile/app_state.h"
#include "ui/log_files_dialog.h"
#include "ui/power_string_grid.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTime>
#include <QTimer>

namespace {

using ShownWindowTest = MainWindowFixture;

// Lets the window handle its events until Done says so (at most a minute: a busy machine is slow).
bool pumpUntil(const std::function<bool()>& Done) {
    QElapsedTimer t;
    t.start();
    while (!Done() && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Done is asked once more after the loop, so a condition that comes true in the last round
    // still counts, and running out of time comes back as false for the caller's ASSERT_TRUE.
    return Done();
}

TEST_F(ShownWindowTest, PageChangesCloseByRefreshTheListsOnce) {
    store({"A"});
    TFSyncMainWindow& w = window();
    w.show();
    main().FormShowDone = true;
    // Counting starts here, so a list update made while the window was being shown does not count.
    w.ListUpdates = 0;
    w.PageControl1->setCurrentWidget(w.tsScheduler);
    w.PageControl1->setCurrentWidget(w.tsMultiple);
    // The test handles no events between the two page changes, so the timer has no chance to tick
    // in between; one tick has to serve both.
    ASSERT_TRUE(w.DisplayTimer->isActive());
    ASSERT_TRUE(pumpUntil([&] { return !w.DisplayTimer->isActive(); }));
    EXPECT_EQ(w.ListUpdates, 1);
    EXPECT_EQ(hubStarts_, 1);
    // A tick called by hand with no page change pending must leave the count at 1.
    w.DisplayTimerTimer();
    EXPECT_EQ(w.ListUpdates, 1);
}

TEST_F(ShownWindowTest, ARunningSchedulerHoldsItsPageAndWarnsAtMostOnceInFiveSeconds) {
    TFSyncMainWindow& w = window();
    TFakeScheduler scheduler;
    w.SetScheduler(&scheduler);
    w.show();
    main().FormShowDone = true;
    w.PageControl1->setCurrentWidget(w.tsScheduler);
    // The scheduler page is opened first, because a running scheduler refuses the change away from
    // the page it is on.
    scheduler.Running = true;
    EXPECT_FALSE(w.TryChangePage(w.tsMultiple));
    // This second try comes right after the first, well inside the five seconds: it is refused as
    // well, but Warnings stays at one entry.
    EXPECT_FALSE(w.TryChangePage(w.tsMultiple));
    EXPECT_EQ(w.PageControl1->currentWidget(), w.tsScheduler);
    ASSERT_EQ(scheduler.Warnings.size(), 1);
    EXPECT_EQ(scheduler.Warnings[0], QStringLiteral("Please stop the scheduler first. Also, please close this message "
                                                    "window now as it pauses the scheduler."));
    scheduler.Running = false;
    EXPECT_TRUE(w.TryChangePage(w.tsMultiple));
    EXPECT_EQ(w.PageControl1->currentWidget(), w.tsMultiple);
    // The scheduler is a local of this test while the window belongs to the fixture, so the window
    // has to let go of the pointer before the local is destroyed.
    w.SetScheduler(nullptr);
}

TEST_F(ShownWindowTest, ClosingWaitsForRunThreadsStoresOnceAndToleratesASecondClose) {
    TFSyncMainWindow& w = window();
    TFakeScheduler scheduler;
    w.SetScheduler(&scheduler);
    w.show();
    main().FormShowDone = true;

    // Busy and Running act differently on closing. Busy refuses the close before any preferences
    // are stored; Running alone lets it through, and the scheduler is stopped with a reason text.
    scheduler.Busy = true;
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.StoreGeneralPrefsCalls, 0);

    scheduler.Busy = false;
    scheduler.Running = true;
    EXPECT_TRUE(w.close());
    EXPECT_EQ(scheduler.Stops, QStringList{QStringLiteral("GUI closing")});
    EXPECT_EQ(w.StoreGeneralPrefsCalls, 1);
    EXPECT_TRUE(w.CloseHasBeenCalled);

    // Checkpoints are switched on just around the extra FormClose call, whose log entry shows that
    // it was recognised as a repeat. exchange hands back the old setting, which is restored so
    // that later tests are not affected.
    const bool debug = DebugCheckpoints.exchange(true);
    w.FormClose();
    DebugCheckpoints = debug;
    QFile log(CheckpointFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Main.FormClose EXTRANEOUS CALL, Action="));
    w.SetScheduler(nullptr);
}

// Starts the window from a settings file named on the command line. The settings are written out
// and dropped first, so the program has to load them itself through /INI; a test that starts twice
// must therefore fetch ini_ again in between.
class StartupTest : public MainWindowFixture {
protected:
    // The controller and window started with Params as the program starts them.
    TFSyncMainWindow& start(const QString& Run) {
        ini_->WriteString("Main", "DatabasePath", dir_.filePath("db").toUtf8());
        ini_->WriteString("Main", "StartupOptionV4", "0");
        ini_->WriteString("Main", "WizardMode", "N");
        ini_->UpdateFile();
        // The name is read while the test settings are still in place, as the next line drops
        // them.
        const QString file = ini_->FileName();
        DropTestSettings();
        SetRegistryRootFolder(dir_.filePath("registry"));
        QDir().mkpath(dir_.filePath("logs"));
        TFSyncMainWindow& w =
            window({Run, QStringLiteral("/INI=") + file, QStringLiteral("/LOGPATH=") + dir_.filePath("logs") + u'/'});
        // FormShow is called without show(), so whether the window is visible afterwards is
        // decided by the program's own code.
        w.FormShow();
        return w;
    }
};

TEST_F(StartupTest, AProfileNamedOnTheCommandLineRunsOnTheAutostartTickAndEndsTheProgram) {
    store({"P"});
    TFSyncMainWindow& w = start(QStringLiteral("/RUN=P"));
    EXPECT_TRUE(w.AutostartTimer->isActive());
    // The run happens while events are handled, not inside start(), so its record is read only
    // after the close has been seen.
    ASSERT_TRUE(pumpUntil([&] { return w.CloseHasBeenCalled; }));
    EXPECT_FALSE(w.isVisible());
    ASSERT_EQ(RunScript().Runs.size(), 1);
    EXPECT_EQ(RunScript().Runs[0].Name, QStringLiteral("P"));
    EXPECT_EQ(main().ExitStatus(), 0);
}

TEST_F(StartupTest, AStartUpStepThatEndsTheProgramClosesTheWindowUnseen) {
    TFSyncMainWindow& w = start(QStringLiteral("/SETFTPPASS=pw"));
    EXPECT_TRUE(main().CloseAppNow);
    EXPECT_TRUE(w.DisplayTimer->isActive());
    // CloseAppNow is already set when start() returns, but the close is awaited through the event
    // loop, where DisplayTimer can tick.
    ASSERT_TRUE(pumpUntil([&] { return w.CloseHasBeenCalled; }));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(main().ExitStatus(), exitDone) << "the shared configuration was stored";
}

TEST_F(StartupTest, UnknownProfilesWarnAndTheWindowStays) {
    struct TCase {
        const char* Run;
        QString Warning;
        int HubStarts;  // a profile still named on the command line keeps this instance out of the hub
    };
    const TCase cases[] = {
        {"/RUN=Nope", QStringLiteral("The profile specified on the command line, \"Nope\", was not found."), 0},
        // A pattern that matches no stored profile leaves nothing to run.
        {"/RUN=Nope*", QStringLiteral("Profile not found."), 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Run);
        store({"P"});
        TFSyncMainWindow& w = start(QString::fromLatin1(c.Run));
        bool warned = false;
        // Only the beginning has to match, as a box may go on after the warning, and other boxes
        // may have been shown besides it.
        for (const QString& box : host_.Boxes) warned = warned || box.startsWith(c.Warning);
        EXPECT_TRUE(warned) << host_.Boxes.join(u'|').toStdString();
        EXPECT_FALSE(w.AutostartTimer->isActive());
        // A list update shows that the start-up got as far as filling the overview. Without this
        // wait, the checks that nothing closed and nothing ran could pass merely because no event
        // had been handled yet.
        ASSERT_TRUE(pumpUntil([&] { return w.ListUpdates > 0; }));
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.CloseHasBeenCalled);
        EXPECT_TRUE(RunScript().Runs.isEmpty());
        EXPECT_EQ(hubStarts_, c.HubStarts);
        // The overview lists the stored profile.
        EXPECT_EQ(w.ProfileNames, QStringList{QStringLiteral("P")});
        // The next case needs a fresh start: the window goes before its controller, and w must not
        // be used from here on. Boxes and hubStarts_ are cleared because they would otherwise
        // carry over into the next case's checks.
        window_.reset();
        main_.reset();
        host_.Boxes.clear();
        hubStarts_ = 0;
        // start() dropped the test settings, and the next case writes through ini_ again.
        ini_ = UseTestSettings(dir_);
    }
}

}  // namespace

namespace {

using WindowMenusTest = MainWindowFixture;

TEST_F(WindowMenusTest, HelpItemsOpenTheirContextsAndHintsFollowTheirSwitchAndPage) {
    TFSyncMainWindow& w = window();
    const std::pair<const char*, int> items[] = {{"Introduction1", 10},
                                                 {"EditProfiles1", 100},
                                                 {"ProfileOverview1", 500},
                                                 {"Scheduler1", 1000},
                                                 {"AboutOptions1", 1500}};
    for (const auto& [name, context] : items) {
        SCOPED_TRACE(name);
        QAction* item = w.findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(item, nullptr);
        // No item has the context -1, so an item that does nothing cannot pass on the value left
        // by the one before it.
        w.LastHelpContext = -1;
        item->trigger();
        EXPECT_EQ(w.LastHelpContext, context);
    }
    EXPECT_EQ(TFSyncMainWindow::ClockText(QTime(15, 4, 5), false), QStringLiteral("15:04:05"));
    // The second argument selects the twelve-hour clock: hour 15 becomes 3, without a leading
    // zero, and PM is added.
    EXPECT_EQ(TFSyncMainWindow::ClockText(QTime(15, 4, 5), true), QStringLiteral("3:04:05 PM"));
    // Nothing focused that has a context of its own: the introduction.
    w.acHelp->trigger();
    EXPECT_EQ(w.LastHelpContext, 10);
    // A control takes its page's context.
    EXPECT_EQ(TFSyncMainWindow::HelpContextOf(w.clbMultiple), 500);
    EXPECT_EQ(TFSyncMainWindow::HelpContextOf(w.grdProfilesUTF8), 1000);
    EXPECT_EQ(TFSyncMainWindow::HelpContextOf(&w), 10);

    w.PageControl1->setCurrentWidget(w.tsMultiple);
    EXPECT_TRUE(w.HintsMayShow());
    // Each trigger flips the switch. The new state is stored at once, as "0" after this first one.
    w.ShowToolTipHints1->trigger();
    EXPECT_FALSE(w.HintsMayShow());
    EXPECT_EQ(ReadSetting(QStringLiteral("ToolTipHints"), QStringLiteral("Main")), QStringLiteral("0"));
    w.ShowToolTipHints1->trigger();
    EXPECT_TRUE(w.HintsMayShow());
    // The switch is on again here, so it is the wizard page alone that keeps the hints away.
    w.PageControl1->setCurrentWidget(w.tsWizard);
    EXPECT_FALSE(w.HintsMayShow());
}

TEST_F(WindowMenusTest, AQuestionThatMustBeSeenShowsTheWindowAndPutsItBack) {
    TFSyncMainWindow& w = window();
    ASSERT_FALSE(w.isVisible());
    // The hidden state has to be remembered before the window is made visible; it is what the
    // restore goes back to.
    RememberVisibility();
    MakeProgramVisible(false);
    EXPECT_TRUE(w.isVisible());
    RestoreRememberedVisibility();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(::CurrentModalDialog(), nullptr);
    QObject dialog;
    SetCurrentModalDialog(&dialog);
    EXPECT_EQ(::CurrentModalDialog(), &dialog);
    // The registered pointer refers to a local object, so it is taken back before that object goes
    // out of scope.
    SetCurrentModalDialog(nullptr);
}

TEST_F(WindowMenusTest, EverythingOfARunComesBackWhenTheWindowsAreRestored) {
    TFSyncMainWindow& w = window();
    AppState().HideProgressWindows = true;
    TFProgress* progress = FProgress();
    ASSERT_NE(progress, nullptr);
    progress->Start(QStringLiteral("Copying"), 10, true);
    progress->SetVisible(false);
    // Start may have reported the progress already, so the list is emptied and the single entry
    // expected below must come from the restore.
    host_.ProgressShown.clear();
    w.MakeSureAllWindowsRestored();
    EXPECT_FALSE(AppState().HideProgressWindows);
    ASSERT_EQ(host_.ProgressShown.size(), 1);
    EXPECT_EQ(host_.ProgressShown[0].Caption, QStringLiteral("Copying"));
    // Hiding left the progress in use, which is why it came back above. StopEntirely ends that
    // use, and the same call then shows nothing.
    progress->StopEntirely();
    // Nothing in use: nothing shown.
    host_.ProgressShown.clear();
    w.MakeSureAllWindowsRestored();
    EXPECT_TRUE(host_.ProgressShown.isEmpty());
}

TEST_F(WindowMenusTest, IntegrityTestRunsTheSelectionAttendedWithTheChosenModes) {
    store({"A"});
    rebuild(QStringLiteral("A"));
    TFSyncMainWindow& w = window();
    // The unattended box is ticked on purpose: the integrity test must still run attended, with
    // Scheduled false and WithPreview true.
    w.cbRunNowUnattended->setChecked(true);

    struct TCase {
        QList<int> Answers;
        int Runs;
    };
    // Two questions are asked in turn, and the answer 0 to either one ends the matter without a
    // run. With {2, 3} both are answered, and the run carries 2 as its IntegrityMode and 3 as its
    // IntegrityActions.
    const TCase cases[] = {{{0}, 0}, {{2, 0}, 0}, {{2, 3}, 1}};
    for (const TCase& c : cases) {
        RunScript() = TRunScript();
        host_.ChoiceAnswers = c.Answers;
        w.mnTestBackupIntegrity->trigger();
        // This has to be an ASSERT: the code after the loop takes the first run of the last case,
        // which must not be missing.
        ASSERT_EQ(RunScript().Runs.size(), c.Runs);
    }
    const TRunRecord& r = RunScript().Runs.first();
    EXPECT_FALSE(r.Scheduled);
    EXPECT_TRUE(r.WithPreview);
    EXPECT_EQ(r.IntegrityMode, 2);
    EXPECT_EQ(r.IntegrityActions, 3);
    EXPECT_EQ(host_.ChoiceMessages.last(), QStringLiteral("What to do in case of invalid files in the backup storage?"));
}

}  // namespace

// The log files window, opened from the window's menu, lists the run logs of the program's log
// folder, whatever the current folder holds.
TEST_F(ShownWindowTest, TheLogFilesWindowListsTheLogFolderNotTheCurrentFolder) {
    const QString logs = dir_.filePath(QStringLiteral("logs"));
    const QString elsewhere = dir_.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(logs);
    QDir().mkpath(elsewhere);
    // Each folder gets one empty .log file, so the names listed tell which folder was read.
    for (const QString& path : {logs + QStringLiteral("/P - 2026-12-01 10-00-00.log"),
                                elsewhere + QStringLiteral("/someone else's.log")}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere));
    // The destructor puts the current folder back even when an ASSERT leaves the test early; the
    // folder belongs to the whole process and would otherwise affect later tests.
    struct TBack {
        QString Path;
        ~TBack() { QDir::setCurrent(Path); }
    } back{before};

    TFSyncMainWindow& w = window();
    main().LogPath = logs;
    QAction* show = w.findChild<QAction*>(QStringLiteral("acShowLogs"));
    ASSERT_NE(show, nullptr);

    QStringList listed;
    bool seen = false;
    // trigger() below does not return while the modal dialog is open, so this timer does the
    // looking from within the dialog's event loop. It tries again every 20 ms until the dialog is
    // visible, copies the list and closes it.
    auto* watch = new QTimer(&w);
    QObject::connect(watch, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<TFProtokolle*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        seen = true;
        for (int i = 0; i < dialog->lBox->count(); ++i) listed << dialog->lBox->item(i)->text();
        dialog->done(0);
    });
    watch->start(20);
    // If the dialog is never recognised, whatever modal window is open is closed after 30 seconds,
    // so the test fails on seen instead of hanging.
    QTimer::singleShot(30000, &w, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    show->trigger();
    // The timer belongs to the window, which outlives this test body, while its handler refers to
    // the locals listed and seen; it must not tick after they are gone.
    watch->stop();
    ASSERT_TRUE(seen);
    EXPECT_EQ(listed, QStringList{QStringLiteral("P - 2026-12-01 10-00-00.log")});

    // With the log file named on the command line, its folder is the one listed.
    main().parLogFile = elsewhere + QStringLiteral("/run.log");
    // LogPath still names the other folder, so this also shows that parLogFile takes precedence.
    EXPECT_EQ(MainWindowLogPath(), elsewhere);
}
