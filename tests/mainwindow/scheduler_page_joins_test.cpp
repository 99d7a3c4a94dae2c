// The Scheduler page's places in the window: a profile run by hand while the background scheduler
// runs it, "/INSTALLSCHEDULER" bringing up the background scheduler through the page, ending the
// scheduler's process, "Schedule Checked Profiles Only" in the File menu, the autostart timer's
// shut-down and start-up runs, and "Run As root" of the service panel.

#include "app/window/scheduler_page.h"
#include "app/window/scheduler_page_shutdown.h"
#include "app/window/window_joins.h"

#include "scheduler_page_test_support.h"

#include "app/autostart.h"
#include "app/window/options_entry.h"
#include "app/window/profile_management.h"
#include "dialogs/program_options.h"
#include "dialogs/run_windows.h"
#include "foundation/registry.h"
#include "platform/registry_store.h"
#include "foundation/shell_execute.h"
#include "platform/named_mutex.h"
#include "platform/pipe_client.h"
#include "profile/app_state.h"
#include "platform/pipe_server.h"
#include "profile/schedule.h"
#include "scheduler/sync_comm.h"
#include "scheduler/sync_pipe_client.h"

#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <mutex>

namespace {

// The scheduler's end of the main pipe: the commands it received.
class TFakeSchedulerEnd {
public:
    // The handler is set here but the pipe is not opened: a test calls Server.Activate when the
    // scheduler is meant to appear, and by then the handler is in place for the first message.
    TFakeSchedulerEnd() {
        Server.SetPipeName(QString::fromLatin1(MainPipeName));
        Server.OnPipeMessage = [this](uint32_t, const QByteArray& Message) {
            std::lock_guard lock(Lock);
            TSyncCommRecord r;
            // Keeps only the kind of each message. One that can't be decoded leaves no trace, so a
            // test waiting for it would run into its deadline.
            if (r.Decode(Message.constData(), Message.size())) Received.push_back(r.Msg);
        };
    }
    // Hands out a copy made under the lock, so the caller can walk through it while the handler
    // goes on adding messages.
    std::vector<TSyncCommMessages> Messages() {
        std::lock_guard lock(Lock);
        return Received;
    }
    // Tells only that the message came at least once; neither how often nor in what order.
    bool Got(TSyncCommMessages Msg) {
        const std::vector<TSyncCommMessages> all = Messages();
        return std::find(all.begin(), all.end(), Msg) != all.end();
    }
    TPipeServer Server;
    std::mutex Lock;
    std::vector<TSyncCommMessages> Received;
};

class SchedulerJoinsTest : public SchedulerPageFixture {
protected:
    // Set in the constructor, so it already stands when SetUp and makePage run.
    SchedulerJoinsTest() { joinPage = true; }
    // Polls Done for up to 30 seconds and ends as soon as it holds. Between looks the event loop
    // gets up to 20 ms, so the window's timers and queued calls go on; a plain sleep would hold
    // them up.
    static bool waitFor(const std::function<bool()>& Done) {
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (Done()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // One last look, for a condition that came true during the final round of events, just as
        // the deadline passed.
        return Done();
    }
};

TEST_F(SchedulerJoinsTest, AProfileTheBackgroundSchedulerRuns_IsNotRunByHand) {
    store({QStringLiteral("P")});
    TSchedulerPage& p = makePage();
    rebuild();
    window_->Profiles->ShowCurrentProfile(QStringLiteral("P"));
    main().CurrentProfileName = QStringLiteral("P");
    ASSERT_TRUE(CreateSyncPipeClient());
    // The test writes the scheduler's state straight into this shared record, so no scheduler has
    // to run. The pipe client is created first.
    TSyncCommRecord* rec = SharedSyncCommRecord();

    struct TCase {
        const char* What;
        bool Connected, Running, Busy;
        QByteArray Profile;
        bool Refused;
    };
    // Only the first row is refused. Each of the others differs from it in a single field, so
    // every condition is shown to be needed: the same profile, busy, running and connected.
    const TCase cases[] = {
        {"running this profile", true, true, true, "P", true},
        {"running another profile", true, true, true, "Q", false},
        {"not busy", true, true, false, "P", false},
        {"not running", true, false, true, "P", false},
        {"not connected", false, true, true, "P", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Emptied for each case, because the checks below expect exactly one run or exactly one
        // warning.
        RunScript().Runs.clear();
        warnings.clear();
        p.Page().ConnectedToBackgroundScheduler = c.Connected;
        rec->TimerRunning = c.Running;
        rec->TimerBusy = c.Busy;
        rec->TimerIsRunningProfileUTF8 = c.Profile;
        // The preview's modal show asks the same.
        EXPECT_EQ(CheckIfServiceIsRunningHook()(QStringLiteral("P")), c.Refused);
        // Whatever the direct call of the hook has warned about is dropped, so the list compared
        // below holds the click's warning alone.
        warnings.clear();
        p.btRunNowClick();
        if (c.Refused) {
            EXPECT_TRUE(RunScript().Runs.isEmpty());
            EXPECT_EQ(warnings, QStringList{"The timer is currently running this profile."});
        } else {
            ASSERT_EQ(RunScript().Runs.size(), 1);
            const TRunRecord& run = RunScript().Runs[0];
            EXPECT_EQ(run.Name, "P");
            EXPECT_FALSE(run.Scheduled);
            EXPECT_FALSE(run.WithPreview);
            // A run by hand is allowed for a disabled profile too, and it is not counted as a
            // scheduled one.
            EXPECT_TRUE(run.CanRunDisabled);
            EXPECT_TRUE(warnings.isEmpty());
        }
    }
    // The hook must be empty once the page is gone, or a later call would reach into a destroyed
    // page.
    page.reset();
    EXPECT_FALSE(bool(CheckIfServiceIsRunningHook()));
}

TEST_F(SchedulerJoinsTest, InstallSchedulerSwitch_StartsTheCompanionWhichGetsStartTimer) {
    // The first place is made a plain file on the next line, so no entry can be created inside it;
    // that leaves the second place for the autostart entry checked at the end.
    SetAutostartPlaces({dir_.filePath(QStringLiteral("machine-is-a-file")), dir_.filePath(QStringLiteral("autostart"))});
    QFile(dir_.filePath(QStringLiteral("machine-is-a-file"))).open(QIODevice::WriteOnly);
    // The window shown over the test's own settings file.
    ini_->WriteString("Main", "DatabasePath", dir_.filePath("db").toUtf8());
    ini_->WriteString("Main", "WizardMode", "N");
    // Written out to disk now, because the window is to read these values from the file itself
    // through the /INI= switch.
    ini_->UpdateFile();
    // The name is fetched before the test settings are dropped, since the switch below still needs
    // it.
    const QString file = ini_->FileName();
    DropTestSettings();
    SetRegistryRootFolder(dir_.filePath(QStringLiteral("registry")));
    QDir().mkpath(dir_.filePath("logs"));
    TSchedulerPage& p = makePage({QStringLiteral("/INI=") + file,
                                  QStringLiteral("/LOGPATH=") + dir_.filePath("logs") + u'/',
                                  QStringLiteral("/INSTALLSCHEDULER")});
    p.Page().NTServiceCapable = true;
    ASSERT_TRUE(CreateSyncPipeClient());
    TFakeSchedulerEnd scheduler;
    // The companion brings up the background scheduler's pipe.
    p.StartProgram = [&](const QString& Program, const QStringList& Args) {
        // Notes program and arguments as one line and only then opens the pipe, so the scheduler
        // can't be reached before the page has started its companion. Activate's result serves as
        // the result of the start.
        started << (QStringList{Program} + Args).join(u' ');
        return scheduler.Server.Activate();
    };
    window_->FormShow();
    // The command travels through the pipe while the window's events go on, so it is waited for
    // rather than expected right after FormShow.
    EXPECT_TRUE(waitFor([&] { return scheduler.Got(msgStartTimer); }));
    EXPECT_EQ(started, QStringList{"/opt/q/quorvanta-service /TIMERASAPP /M"});
    EXPECT_TRUE(p.cbAutostart2->isChecked());
    EXPECT_EQ(p.cbScheduler->currentIndex(), 0);
    EXPECT_TRUE(p.UseBackgroundScheduler());
    EXPECT_TRUE(RunValueExists());
    // The page stops counting as connected before the pipe client it was connected through is
    // freed.
    p.Page().ConnectedToBackgroundScheduler = false;
    FreeSyncPipeClient();
}

TEST_F(SchedulerJoinsTest, EndTimerProcess_TellsTheSchedulerAndLetsGoOfThePipes) {
    TSchedulerPage& p = makePage();
    p.Page().NTServiceCapable = true;
    // A value other than zero, so both outcomes can be told apart: the call without a client
    // leaves it alone, the later one sets it to 0.
    p.BackgroundSchedulerStartedAt = now;
    p.EndTimerProcess();  // no pipe client: nothing at all
    EXPECT_EQ(p.BackgroundSchedulerStartedAt, now);
    EXPECT_EQ(pauses.load(), 0);

    TFakeSchedulerEnd scheduler;
    ASSERT_TRUE(scheduler.Server.Activate());
    ASSERT_TRUE(CreateSyncPipeClient());
    // The scheduler's pipe connected beforehand with time to spare: on a busy machine the send's
    // own short connection wait can run out. The waits are real here: the message is sent by the
    // pipe's own thread, and closing the pipe drops what it has not sent yet.
    ASSERT_TRUE(dmSyncPipeClient()->Pipe1().Connect(10000));
    // Set only for the second call. It still counts, but also really sleeps, so the pipe's thread
    // gets time to send.
    p.Pause = [this](int Ms) {
        ++pauses;
        QThread::msleep(static_cast<unsigned long>(Ms));
    };
    p.EndTimerProcess();
    EXPECT_TRUE(waitFor([&] { return scheduler.Got(msgEndTimerProcess); }));
    // The scheduler kept its end open: two seconds of waiting, then the pipes are closed here.
    EXPECT_EQ(pauses.load(), 20);
    EXPECT_FALSE(dmSyncPipeClient()->Pipe1().Connected());
    EXPECT_FALSE(dmSyncPipeClient()->Pipe2().Connected());
    EXPECT_EQ(p.BackgroundSchedulerStartedAt, 0);
}

TEST_F(SchedulerJoinsTest, ScheduleCheckedProfilesOnly_StandsInTheFileMenuAndFollowsTheReadOnlyState) {
    TSchedulerPage& p = makePage();
    ASSERT_NE(p.mnSchedule, nullptr);
    const QList<QAction*> items = window_->mnAreas->actions();
    const qsizetype options = items.indexOf(window_->mnRunningOptions->menuAction());
    ASSERT_GE(options, 0);
    // Guards the subscript on the next line: the running options must not be the last entry of the
    // menu.
    ASSERT_LT(options + 1, items.size());
    EXPECT_EQ(items[options + 1], p.mnSchedule);
    EXPECT_EQ(p.mnSchedule->text(), "Schedule Checked Profiles Only");

    p.mnSchedule->trigger();  // nothing checked
    EXPECT_EQ(warnings, QStringList{"Please place checkmarks next to those profiles that you want to schedule."});

    ConfigurationReadOnly = true;
    // The flag is changed first and the handler called after it, in both directions, so the item
    // is seen to go grey and to come back. The flag is a global and is false again for the tests
    // that follow.
    window_->OptionsEntry->HandlePrefsReadOnly();
    EXPECT_FALSE(p.mnSchedule->isEnabled());
    ConfigurationReadOnly = false;
    window_->OptionsEntry->HandlePrefsReadOnly();
    EXPECT_TRUE(p.mnSchedule->isEnabled());

    // The scheduler settings menu ends with the program settings and the log files.
    const QList<QAction*> settings = p.mnSchedulerSettings->actions();
    EXPECT_TRUE(settings.contains(window_->acProgramOptions));
    EXPECT_TRUE(settings.contains(window_->findChild<QAction*>(QStringLiteral("acShowLogs"))));
}

TEST_F(SchedulerJoinsTest, TheAutostartTimer_RunsTheStartupProfilesOnceAfterAnAutomaticStart) {
    store({QStringLiteral("Morning")});
    makePage();
    main().ForStartupProfiles = {QStringLiteral("Morning")};

    // A start without the automatic switch runs none.
    window_->AutostartTimerTimer();
    EXPECT_TRUE(RunScript().Runs.isEmpty());

    window_->AutostartNow = true;
    window_->AutostartTimerTimer();
    ASSERT_EQ(RunScript().Runs.size(), 1);
    EXPECT_EQ(RunScript().Runs[0].Name, "Morning");
    EXPECT_TRUE(RunScript().Runs[0].Scheduled);
    // A start-up run counts as scheduled, though no scheduler started it; the two flags are kept
    // apart.
    EXPECT_FALSE(RunScript().Runs[0].ReallyFromScheduler);

    // Raised again so that a lowered AutostartNow can't be what holds the second run back: the
    // start-up profiles have had their turn.
    window_->AutostartNow = true;
    window_->AutostartTimerTimer();
    EXPECT_EQ(RunScript().Runs.size(), 1);
}

TEST_F(SchedulerJoinsTest, ProfilesNamedOnTheCommandLine_KeepTheStartupProfilesBack) {
    store({QStringLiteral("Morning")});
    makePage();
    main().ForStartupProfiles = {QStringLiteral("Morning")};
    main().parRunProfile = true;
    window_->AutostartNow = true;
    window_->AutostartTimerTimer();
    // Checks the names instead of an empty list: other runs would be no failure here, only Morning
    // is to stay back.
    for (const TRunRecord& r : RunScript().Runs) EXPECT_NE(r.Name, "Morning");
    main().parRunProfile = false;
}

TEST_F(SchedulerJoinsTest, ShutdownProfiles_RunFromTheAutostartTimerAndOutsideTheirTimeWindowNot) {
    store({QStringLiteral("Nightly")});
    {
        TRecordingProfile p(nullptr, QStringLiteral("Early"));
        p.StoredLeftPath = dir_.filePath("L");
        p.StoredRightPath = dir_.filePath("R");
        // Times of day are fractions of a day: 1/24 is about 0.042, while noon is 0.5 and so well
        // past the end at 2/24.
        p.TimeWindow.Enabled = true;
        p.TimeWindow.MinTime = 1.0 / 24;  // 01:00 to 02:00; now is noon
        p.TimeWindow.MaxTime = 2.0 / 24;
        QString error;
        ASSERT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
        ini_->UpdateFile();
    }
    TSchedulerPage& p = makePage();
    main().ForShutDownProfiles = {QStringLiteral("Early"), QStringLiteral("Nightly")};
    TEndSessionHandler& h = p.EndSession();
    // The pipe is created before the session's end is asked about, as a precondition of the rest
    // of the test.
    ASSERT_TRUE(h.TryToCreateCoordinationPipe());

    // Yes: the end is refused for now and the autostart timer runs them a second later.
    EXPECT_FALSE(h.QueryEndSession(true));
    EXPECT_TRUE(RunScript().Runs.isEmpty());
    EXPECT_TRUE(window_->DoRunShutdownProfiles);
    EXPECT_TRUE(window_->AutostartTimer->isActive());
    EXPECT_EQ(window_->AutostartTimer->interval(), 1000);
    bool closable = true;
    // While the shut-down profiles are still waiting, the window refuses to close, or it would
    // take them with it.
    window_->FormCloseQuery(closable);
    EXPECT_FALSE(closable);

    // Called by hand instead of waiting out the second. Of the two profiles only Nightly runs;
    // Early is outside its window and leaves a line in RunLog.
    window_->AutostartTimerTimer();
    ASSERT_EQ(RunScript().Runs.size(), 1);
    EXPECT_EQ(RunScript().Runs[0].Name, "Nightly");
    EXPECT_TRUE(h.RunLog.contains("not run: Early"));
    EXPECT_FALSE(window_->DoRunShutdownProfiles);
    EXPECT_TRUE(h.ShutDownProcessed);

    // The next log-off goes through without a question.
    now += 11.0 / 86400;
    // The clock stands 11 seconds further on, 11/86400 of a day. The number of questions is taken
    // before the call, so equality afterwards means that none was added.
    const int asked = int(host_.Questions.size());
    EXPECT_TRUE(h.QueryEndSession(true));
    EXPECT_EQ(host_.Questions.size(), asked);
}

TEST_F(SchedulerJoinsTest, RunAsAdministrator_StartsTheProgramElevated) {
    TSchedulerPage& p = makePage();
    EXPECT_TRUE(p.btRunAsAdmin->isEnabled());
    // The click happens inside the helper, which returns what the elevation was given: the
    // program's path and no further arguments.
    EXPECT_EQ(ArgumentsGivenToElevation(dir_.path(), [&] { p.btRunAsAdmin->click(); }), ProgramFilePath());
    EXPECT_TRUE(window_->CloseHasBeenCalled);
}

}  // namespace

namespace {

TEST_F(SchedulerJoinsTest, InstallServiceSwitch_InstallsThroughThePageWithoutTheAccountDialog) {
    TSchedulerPage& p = makePage();
    bool asked = false;
    // Would accept if it were called, so the flag alone tells whether the dialog came up.
    p.AskServiceAccount = [&](QString&, QString&, QString&) {
        asked = true;
        return true;
    };
    ASSERT_TRUE(bool(window_->OptionsEntry->InstallServiceWithoutAccount));
    window_->OptionsEntry->InstallServiceWithoutAccount();
    EXPECT_FALSE(asked);
    EXPECT_EQ(started, QStringList{"/opt/q/quorvanta-service /INSTALL /USER="});
    EXPECT_TRUE(p.ServiceInstalled);
    // The window outlives the page here, so the functions the page put into OptionsEntry have to
    // be emptied with it.
    page.reset();
    EXPECT_FALSE(bool(window_->OptionsEntry->InstallServiceWithoutAccount));
    EXPECT_FALSE(bool(window_->OptionsEntry->MakeBTConnection));
}

}  // namespace

namespace {

TEST_F(SchedulerJoinsTest, AStartedScheduler_TurnsTheAutoStartOnWhenNeeded_AndTheMenuItemSetsTheChoice) {
    TSchedulerPage& p = makePage();
    window_->PageControl1->setCurrentWidget(window_->tsScheduler);
    p.cbScheduler->setCurrentIndex(1);
    QComboBox* choice = window_->OptionsEntry->Options().cbAutostart;
    ASSERT_EQ(choice->currentIndex(), 0);  // "Turn Auto-Start On When Needed"
    // Chosen before the start; the engine is seen to have taken it over once it runs.
    p.cbSeparateProcess->setChecked(true);
    p.btSchedulerClick();
    ASSERT_TRUE(p.Scheduler().Engine().FThisSchedulerRunning);
    EXPECT_TRUE(p.Scheduler().Engine().UseSeparateProcess);
    EXPECT_EQ(choice->currentIndex(), 1);
    EXPECT_TRUE(RunValueExists());
    // The same button stops the running scheduler, so the cases below work on the choice alone.
    p.btSchedulerClick();

    struct TCase {
        int Before;
        bool Checked;
        int After;
        bool Entry;
    };
    // Unticking turns choice 1 into 0 and removes the entry, ticking turns 0 into 1 and creates
    // it, and choice 2 is left as it is by an untick.
    const TCase cases[] = {{1, false, 0, false}, {0, true, 1, true}, {2, false, 2, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Before);
        choice->setCurrentIndex(c.Before);
        p.cbAutostart2->setChecked(c.Checked);
        // Setting a tick from code is no click in Qt, so the handler is called by hand, after the
        // new state is in place.
        p.cbAutostart2Click();
        EXPECT_EQ(choice->currentIndex(), c.After);
        EXPECT_EQ(RunValueExists(), c.Entry);
    }
}

}  // namespace

namespace {

TEST_F(SchedulerJoinsTest, TypingAComputerName_HoldsTheConnectionWatchdog) {
    TSchedulerPage& p = makePage();
    p.cbScheduler->setCurrentIndex(2);
    ASSERT_TRUE(p.ExternalSchedulerCheckTimer->isActive());
    QFocusEvent in(QEvent::FocusIn);
    // Sent straight to the field and handled before the call returns, so the test does not depend
    // on the window really getting the keyboard focus.
    QCoreApplication::sendEvent(p.edComputerName, &in);
    EXPECT_FALSE(p.ExternalSchedulerCheckTimer->isActive());
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(p.edComputerName, &out);
    EXPECT_TRUE(p.ExternalSchedulerCheckTimer->isActive());
    // Stopped so that no connection check fires after the test's own checks are done.
    p.ExternalSchedulerCheckTimer->stop();
}

}  // namespace

namespace {

TEST_F(SchedulerJoinsTest, AnInstallationWithoutItsCompanion_HasTheForegroundSchedulerOnly) {
    for (const bool capable : {false, true}) {
        SCOPED_TRACE(capable);
        page.reset();
        window();
        // Set while no page exists, because the page is built with it on the next line: false
        // gives a disabled box at index 1, true an enabled one at index 0.
        main().NTServiceCapable = capable;
        page = std::make_unique<TSchedulerPage>(*window_);
        EXPECT_EQ(page->cbScheduler->currentIndex(), capable ? 0 : 1);
        EXPECT_EQ(page->cbScheduler->isEnabled(), capable);
        EXPECT_EQ(page->UseInternalSchedulerMode(), !capable);
        EXPECT_TRUE(page->gbServiceControlPanel->isHidden());
    }
}

}  // namespace

namespace {

TEST_F(SchedulerJoinsTest, DangerousScheduledProfiles_AreAskedAboutBeforeTheForegroundSchedulerStarts) {
    {
        TRecordingProfile p(nullptr, QStringLiteral("Mirror"));
        p.StoredLeftPath = dir_.filePath("L");
        p.StoredRightPath = dir_.filePath("R");
        p.ScheduledNormally = true;
        // These three settings together make the profile a dangerous one: it deletes to mirror,
        // and deleted files are not moved into a folder first.
        p.ExactMirrorDeletes = true;
        p.UA_DeleteFiles = true;
        p.DoMoveDeletedFilesIntoFolder = false;
        QString error;
        ASSERT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
        ini_->UpdateFile();
    }
    TSchedulerPage& p = makePage();
    window_->PageControl1->setCurrentWidget(window_->tsScheduler);
    p.cbScheduler->setCurrentIndex(1);
    // Looks through message boxes and questions alike, so it does not matter which kind of dialog
    // carried the text. The lists are not cleared in between, so the count goes on from 1 to 2.
    const auto asked = [this] {
        const QStringList all = host_.Boxes + [this] {
            QStringList q;
            for (const TAskedQuestion& a : host_.Questions) q << a.Msg;
            return q;
        }();
        return std::count_if(all.begin(), all.end(), [](const QString& T) {
            return T.startsWith("Some of your profiles are considered dangerous because they use Exact Mirror mode");
        });
    };

    host_.BoxAnswer = IDNO;
    host_.QuestionAnswer = TDecisionOutcome::No;
    p.btSchedulerClick();
    EXPECT_EQ(asked(), 1);
    EXPECT_FALSE(p.Scheduler().Engine().FThisSchedulerRunning);

    host_.BoxAnswer = IDYES;
    host_.QuestionAnswer = TDecisionOutcome::Yes;
    p.btSchedulerClick();
    EXPECT_EQ(asked(), 2);
    EXPECT_TRUE(p.Scheduler().Engine().FThisSchedulerRunning);
    // Stops the scheduler again; otherwise the next click would end it instead of starting it, and
    // the automatic start would go untested.
    p.btSchedulerClick();

    // Started by the automatic start: no question.
    main().parAutoStart = true;
    p.btSchedulerClick();
    EXPECT_EQ(asked(), 2);
    EXPECT_TRUE(p.Scheduler().Engine().FThisSchedulerRunning);
    p.btSchedulerClick();
    main().parAutoStart = false;
}

}  // namespace

namespace {

// Answers the shut-down question and notes whether the scheduler's timer ran meanwhile.
class TTimerWatchingHost : public TRecordingHost {
public:
    TdmScheduler* Engine = nullptr;
    QList<bool> TimerDuringQuestion;
    TDecisionOutcome DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel, int TimeOut) override {
        // Noted before the answer is given, that is, while the question is open. A null Engine
        // would give false as well, so the test has to set it first.
        TimerDuringQuestion << (Engine && Engine->Timer1Enabled());
        return TRecordingHost::DecisionDialog(Msg, DefaultYes, CanCancel, TimeOut);
    }
};

TEST_F(SchedulerJoinsTest, TheShutdownQuestion_RestsTheSchedulersTimerWhileItIsOpen) {
    store({QStringLiteral("Nightly")});
    TSchedulerPage& p = makePage();
    window_->PageControl1->setCurrentWidget(window_->tsScheduler);
    p.cbScheduler->setCurrentIndex(1);
    p.btSchedulerClick();
    TdmScheduler& engine = p.Scheduler().Engine();
    // Without this, a timer that had never been started would pass for one that rests during the
    // question.
    ASSERT_TRUE(engine.Timer1Enabled());
    main().ForShutDownProfiles = {QStringLiteral("Nightly")};
    TEndSessionHandler& h = p.EndSession();
    ASSERT_TRUE(h.TryToCreateCoordinationPipe());
    TTimerWatchingHost watching;
    watching.Engine = &engine;
    watching.QuestionAnswer = TDecisionOutcome::Cancel;
    SetQuestionHost(&watching);
    EXPECT_FALSE(h.QueryEndSession(false));
    // The usual host is put back before the local one goes out of scope.
    SetQuestionHost(&host_);
    EXPECT_EQ(watching.TimerDuringQuestion, QList<bool>{false});
    // Reading through value(0) yields a default entry if nothing was asked, so an empty list fails
    // the check instead of being read out of bounds.
    EXPECT_EQ(watching.Questions.value(0).TimeOut, 4);
    EXPECT_TRUE(engine.Timer1Enabled());  // a cancelled question: the scheduler goes on
    p.btSchedulerClick();
}

}  // namespace
