// Shut-down and start-up runs against logind on a private bus: the delay inhibitor of the instance
// that owns the coordination lock, the runs after logind announces the shutdown, the interactive
// shutdown a run asks for, and the reduction of the real-time folders.

#include "app/window/scheduler_page.h"
#include "app/window/scheduler_page_shutdown.h"

#include "main_window_test_support.h"
#include "platform/dbus/logind_session.h"
#include "platform/named_mutex.h"
#include "profile/app_state.h"
#include "profile/schedule.h"
#include "platform/pipe_client.h"
#include "platform/pipe_server.h"
#include "scheduler/sync_comm.h"
#include "scheduler/sync_pipe_client.h"
#include "servers/dbus_mock.h"

#include <mutex>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace {

// Each test gets its own bus, logind, lock folder and clock, so the page under test neither
// reaches the machine's logind nor meets the locks of a running program. The stored profile
// "Nightly" is also the one listed for shutdown, so a shutdown finds something to run.
class ShutdownRunsTest : public MainWindowFixture {
protected:
    std::unique_ptr<testservers::TPrivateBus> bus;
    std::unique_ptr<testservers::TLogindMock> logind;
    std::unique_ptr<TLogindSession> session;
    std::unique_ptr<TSchedulerPage> page;
    QTemporaryDir locks;
    // Times count in days: 46000.5 is noon of day 46000, and n seconds are n / 86400.
    TDateTime now = 46000.5;

    void SetUp() override {
        MainWindowFixture::SetUp();
        // The lambda reads the member at each call, so a test moves time by changing now. It holds
        // this, which is why TearDown takes the clock away again.
        SetScheduleClock([this] { return now; });
        SetNamedMutexFolder(locks.path() + u'/');
        bus = std::make_unique<testservers::TPrivateBus>();
        logind = std::make_unique<testservers::TLogindMock>(*bus);
        session = std::make_unique<TLogindSession>(bus->Address(), QStringLiteral("c1"));
        store({QStringLiteral("Nightly")});
        // This call makes the window that the page is built on in the next line, so it has to come
        // first.
        window();
        page = std::make_unique<TSchedulerPage>(*window_);
        page->SetEndSessionSource(session.get());
        main().ForShutDownProfiles = {QStringLiteral("Nightly")};
        // This state is shared by the whole process, so it is reset both here and in TearDown; a
        // value left by one test would otherwise steer the next.
        AppState().ShuttingDown = false;
        AppState().NeedToShutdownNow = 0;
    }
    void TearDown() override {
        // The order is the reverse of SetUp: the page holds a plain pointer to the session, and
        // the session talks to the mock over the bus, so each goes before what it uses.
        page.reset();
        session.reset();
        logind.reset();
        bus.reset();
        AppState().ShuttingDown = false;
        AppState().NeedToShutdownNow = 0;
        SetNamedMutexFolder(QString());
        SetScheduleClock(nullptr);
        MainWindowFixture::TearDown();
    }
    // Lets queued D-Bus messages arrive until Done holds (30 s at most: the bus is slow on a busy
    // machine).
    bool waitFor(const std::function<bool()>& Done) {
        // Processing events is what delivers the messages, so a plain sleep would wait in vain.
        // Each round takes events for up to 20 ms, and Done is asked once more after the deadline
        // in case the last round brought the answer.
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (Done()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return Done();
    }
    // The answer comes from the logind side of the bus, so it shows what the system would see and
    // not what the session believes.
    QStringList inhibitors() { return logind->Inhibitors(*bus); }
};

// The words follow the argument order of logind's Inhibit call: what is held up, who holds it,
// why, and the mode.
const QString kInhibitor = QStringLiteral("shutdown Quorvanta Need to run profiles. delay");

TEST_F(ShutdownRunsTest, OnlyTheLockOwner_HoldsTheDelayInhibitor) {
    TEndSessionHandler& h = page->EndSession();
    // The lock has to be won before UpdateInhibitor is called, since a handler without it takes no
    // inhibitor, as the second instance below shows.
    ASSERT_TRUE(h.TryToCreateCoordinationPipe());
    h.UpdateInhibitor();
    EXPECT_EQ(inhibitors(), QStringList{kInhibitor});

    // A second instance finds the lock taken: it takes no inhibitor and asks nothing.
    TLogindSession otherSession(bus->Address());
    TEndSessionHandler other(*window_, page->Scheduler(), &otherSession);
    EXPECT_FALSE(other.TryToCreateCoordinationPipe());
    other.UpdateInhibitor();
    other.PrepareForShutdown(true);
    EXPECT_EQ(inhibitors(), QStringList{kInhibitor});
    EXPECT_TRUE(host_.Questions.isEmpty());

    // The inhibitor goes with its descriptor.
    session->ReleaseDelayInhibitor();
    // The session closes its descriptor at once, but the other side learns of it through its own
    // event loop, so the list is polled until it is empty.
    EXPECT_TRUE(waitFor([&] { return inhibitors().isEmpty(); }));
}

TEST_F(ShutdownRunsTest, TheAnnouncedShutdown_RunsTheProfilesThenLetsTheSystemGo) {
    TEndSessionHandler& h = page->EndSession();
    ASSERT_TRUE(h.TryToCreateCoordinationPipe());
    h.UpdateInhibitor();
    ASSERT_EQ(inhibitors(), QStringList{kInhibitor});
    bool heldDuringRun = false;
    TDateTime stampDuringRun = 0;
    // Both values are taken inside the run, because the inhibitor is given up afterwards. A
    // release before the run would let the machine go down in the middle of it.
    RunScript().DuringRun = [&](tProfile&) {
        heldDuringRun = session->HoldsDelayInhibitor();
        stampDuringRun = TEndSessionHandler::LastShutdownHandled();
    };
    logind->EmitPrepareForShutdown(true);
    ASSERT_TRUE(waitFor([&] { return !RunScript().Runs.isEmpty(); }));
    ASSERT_EQ(host_.Questions.size(), 1);
    EXPECT_EQ(host_.Questions[0].TimeOut, 4);
    EXPECT_TRUE(host_.Questions[0].DefaultYes);
    const TRunRecord& run = RunScript().Runs[0];
    EXPECT_EQ(run.Name, "Nightly");
    // A shutdown run counts as scheduled, yet not as coming from the scheduler itself; the
    // start-up runs further down carry the same pair of values.
    EXPECT_TRUE(run.Scheduled);
    EXPECT_FALSE(run.ReallyFromScheduler);
    EXPECT_TRUE(run.WithPreview);
    EXPECT_FALSE(run.CanRunDisabled);
    EXPECT_TRUE(heldDuringRun);
    // The clock stands still here, so the tolerance of 1e-6 days, about 0.09 seconds, only has to
    // cover rounding.
    EXPECT_NEAR(stampDuringRun, now, 1e-6);
    EXPECT_TRUE(h.ShutDownProcessed);
    EXPECT_TRUE(waitFor([&] { return inhibitors().isEmpty(); }));
}

TEST_F(ShutdownRunsTest, ACancelledShutdownWithProfilesLeft_TakesTheInhibitorAgain) {
    TEndSessionHandler& h = page->EndSession();
    ASSERT_TRUE(h.TryToCreateCoordinationPipe());
    // Answering No skips the runs but still lets the shutdown go, so the inhibitor disappears.
    // When logind then reports the shutdown as cancelled, "Nightly" has still not run, and the
    // handler takes the inhibitor again for the next attempt.
    host_.QuestionAnswer = TDecisionOutcome::No;
    h.UpdateInhibitor();
    logind->EmitPrepareForShutdown(true);
    ASSERT_TRUE(waitFor([&] { return !host_.Questions.isEmpty(); }));
    EXPECT_TRUE(RunScript().Runs.isEmpty());
    EXPECT_TRUE(waitFor([&] { return inhibitors().isEmpty(); }));
    logind->EmitPrepareForShutdown(false);
    EXPECT_TRUE(waitFor([&] { return inhibitors() == QStringList{kInhibitor}; }));
}

TEST_F(ShutdownRunsTest, AnotherInstanceBusyWithTheProfiles_LetsTheShutdownGoWithoutAsking) {
    TEndSessionHandler& h = page->EndSession();
    ASSERT_TRUE(h.TryToCreateCoordinationPipe());
    h.UpdateInhibitor();
    // A stamp five seconds old reads as another instance at work on the profiles. The handler then
    // neither asks nor runs anything, but it still gives up its inhibitor so as not to delay the
    // system.
    TEndSessionHandler::StampLastShutdownHandled(now - 5.0 / 86400);
    h.PrepareForShutdown(true);
    EXPECT_TRUE(host_.Questions.isEmpty());
    EXPECT_TRUE(RunScript().Runs.isEmpty());
    EXPECT_TRUE(waitFor([&] { return inhibitors().isEmpty(); }));
}

TEST_F(ShutdownRunsTest, ARunThatAsksForShutdown_PowersOffAfterTwoWatchdogTicks) {
    // With 2 stored, the first tick asks nothing; the second asks, sends PowerOff and leaves 0, so
    // later ticks do not shut down again.
    AppState().NeedToShutdownNow = 2;
    page->ExternalSchedulerCheckTimerTimer();
    EXPECT_TRUE(host_.Questions.isEmpty());
    page->ExternalSchedulerCheckTimerTimer();
    ASSERT_EQ(host_.Questions.size(), 1);
    EXPECT_TRUE(host_.Questions[0].Msg.startsWith("This computer is about to shut down and turn off!!"));
    EXPECT_EQ(host_.Questions[0].TimeOut, main().iShutdownWait);
    EXPECT_EQ(AppState().NeedToShutdownNow.load(), 0);
    const QList<QVariantList> calls = logind->CallsOf(QStringLiteral("PowerOff"));
    ASSERT_EQ(calls.size(), 1);
    // The argument is logind's interactive flag; false means that no authentication dialog is
    // asked for.
    EXPECT_EQ(calls[0].value(0), QVariant(false));
    EXPECT_NEAR(TEndSessionHandler::LastShutdownHandled(), now, 1e-6);
}

// The background scheduler's end of the main pipe: the records it received.
class TSchedulerEnd {
public:
    // The pipe name and the handler are in place before a test calls Activate, so the first record
    // already finds its receiver.
    TSchedulerEnd() {
        Server.SetPipeName(QString::fromLatin1(MainPipeName));
        Server.OnPipeMessage = [this](uint32_t, const QByteArray& Message) {
            std::lock_guard lock(Lock);
            TSyncCommRecord r;
            // A message that does not decode is left out, so the list holds only complete records.
            if (r.Decode(Message.constData(), Message.size())) Received.push_back(r);
        };
    }
    // The copy is made under the lock, so a caller can walk through it while the handler adds
    // further records.
    std::vector<TSyncCommRecord> Records() {
        std::lock_guard lock(Lock);
        return Received;
    }
    TPipeServer Server;
    std::mutex Lock;
    std::vector<TSyncCommRecord> Received;
};

TEST_F(ShutdownRunsTest, StartupProfiles_GoToAConnectedBackgroundScheduler) {
    TSchedulerEnd scheduler;
    // The server has to listen before the client connects, and the client has to be connected
    // before the start-up profiles are handed out; otherwise the profile would run in this
    // process.
    ASSERT_TRUE(scheduler.Server.Activate());
    ASSERT_TRUE(CreateSyncPipeClient());
    ASSERT_TRUE(dmSyncPipeClient()->Pipe1().Connect(1000));
    main().ForStartupProfiles = {QStringLiteral("Nightly")};
    page->EndSession().RunStartupProfiles();
    EXPECT_TRUE(waitFor([&] { return !scheduler.Records().empty(); }));
    const std::vector<TSyncCommRecord> got = scheduler.Records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Msg, msgRunUserProfile);
    EXPECT_EQ(got[0].ProfileToRunUTF8, "Nightly");
    EXPECT_TRUE(RunScript().Runs.isEmpty());

    // The foreground scheduler takes over from the background one, which stops its timer.
    window_->PageControl1->setCurrentWidget(window_->tsScheduler);
    // The flag is set by hand to put the page into the connected state. Choosing index 1, the
    // foreground scheduler, then has to send msgStopTimer and clear the flag, so that two
    // schedulers do not run the same profiles.
    page->Page().ConnectedToBackgroundScheduler = true;
    page->cbScheduler->setCurrentIndex(1);
    const auto stopped = [&] {
        for (const TSyncCommRecord& r : scheduler.Records())
            if (r.Msg == msgStopTimer) return true;
        return false;
    };
    EXPECT_TRUE(waitFor(stopped));
    EXPECT_FALSE(page->Page().ConnectedToBackgroundScheduler);
    FreeSyncPipeClient();
}

TEST_F(ShutdownRunsTest, StartupProfilesWithoutAScheduler_RunHere) {
    main().ForStartupProfiles = {QStringLiteral("Nightly")};
    // No pipe client exists in this test, so the profile runs in this process. Afterwards the
    // engine's pointer to the running profile has to be null again.
    page->EndSession().RunStartupProfiles();
    ASSERT_EQ(RunScript().Runs.size(), 1);
    EXPECT_TRUE(RunScript().Runs[0].Scheduled);
    EXPECT_FALSE(RunScript().Runs[0].ReallyFromScheduler);
    EXPECT_EQ(page->Scheduler().Engine().CurrentlyRunningProfile, nullptr);
}

TEST(RealtimeFolders, AFolderInsideAnotherIsDropped_CaseAndPrefixesCount) {
    struct TCase {
        QStringList In, Out;
    };
    // "/d/s" lies inside "/d" and is dropped whichever comes first. "/dx" only shares its first
    // letters with "/d", so both stay. "/A" and "/a/x" differ in case and count as separate
    // folders. In the last case a whole chain shrinks to its outermost folder.
    const TCase cases[] = {
        {{"/d", "/d/s"}, {"/d"}},
        {{"/d/s", "/d"}, {"/d"}},
        {{"/d", "/dx"}, {"/d", "/dx"}},
        {{"/A", "/a/x"}, {"/A", "/a/x"}},
        {{"/d/s/t", "/d/s", "/d"}, {"/d"}},
    };
    for (const TCase& c : cases) EXPECT_EQ(TEndSessionHandler::DetermineRealtimeFolders(c.In), c.Out) << c.In.join(u',').toStdString();
}

}  // namespace

namespace {

TEST_F(ShutdownRunsTest, ALogOff_IsRefusedWhenTheQuestionIsCancelledAndAllowedAfterTheRuns) {
    TEndSessionHandler& h = page->EndSession();
    ASSERT_TRUE(h.TryToCreateCoordinationPipe());
    host_.QuestionAnswer = TDecisionOutcome::Cancel;
    // False refuses the log-off. A cancelled question has to refuse it without starting any run.
    EXPECT_FALSE(h.QueryEndSession(true));
    ASSERT_EQ(host_.Questions.size(), 1);
    EXPECT_TRUE(host_.Questions[0].Msg.contains("which are configured to run upon log off."));
    EXPECT_TRUE(RunScript().Runs.isEmpty());

    // Yes refuses this log-off too: the runs follow on the window's autostart timer, and the next
    // log-off goes through.
    now += 11.0 / 86400;
    host_.QuestionAnswer = TDecisionOutcome::Yes;
    EXPECT_FALSE(h.QueryEndSession(true));
    EXPECT_TRUE(h.ItsJustALogOff);
    EXPECT_TRUE(RunScript().Runs.isEmpty());
    // The timer's slot is called directly, so the postponed run happens now without an event loop.
    window_->AutostartTimerTimer();
    EXPECT_EQ(RunScript().Runs.size(), 1);
    now += 11.0 / 86400;
    // This log-off asks nothing, because the profiles have already run: the count stays at 2, one
    // question for Cancel and one for Yes.
    EXPECT_TRUE(h.QueryEndSession(true));
    EXPECT_EQ(host_.Questions.size(), 2);
}

}  // namespace

namespace {

TEST_F(ShutdownRunsTest, TheWindowsRealtimeFolders_AreReducedOrEmptiedWhenSeparateMonitorsAreForced) {
    main().RealtimeFolders = {QStringLiteral("/d/s"), QStringLiteral("/d"), QStringLiteral("/e")};
    main().GlobalSettings = 0;
    page->EndSession().DetermineRealtimeFolders();
    EXPECT_EQ(main().RealtimeFolders, (QStringList{"/d", "/e"}));
    // The second call starts from the list already reduced to "/d" and "/e", and with this setting
    // even those outermost folders are removed.
    main().GlobalSettings = 32;
    page->EndSession().DetermineRealtimeFolders();
    EXPECT_TRUE(main().RealtimeFolders.isEmpty());
}

TEST_F(ShutdownRunsTest, TheSchedulerRestarting_MeansARestartUnderTwentySecondsAgo) {
    struct TCase {
        QString Stored;
        bool Restarting;
    };
    // Five seconds ago lies under the limit of twenty and 25 seconds lies over it. Ten decimals of
    // a day resolve about 9 microseconds, so the stored text keeps the distance exact enough. Text
    // that is no number, or none at all, counts as no restart.
    const TCase cases[] = {
        {QString::number(now - 5.0 / 86400, 'f', 10), true},
        {QString::number(now - 25.0 / 86400, 'f', 10), false},
        {QStringLiteral("not a date"), false},
        {QString(), false},
    };
    for (const TCase& c : cases) {
        WriteSetting(QStringLiteral("LastAutoRestart"), c.Stored, QStringLiteral("Main"));
        EXPECT_EQ(TEndSessionHandler::SchedulerRestarting(), c.Restarting) << c.Stored.toStdString();
    }
}

}  // namespace

namespace {

TEST_F(ShutdownRunsTest, AStartupRun_StoresItsOutcomeWithTheProfile) {
    main().ForStartupProfiles = {QStringLiteral("Nightly")};
    const TDateTime ran = now - 0.25;
    RunScript().DuringRun = [ran](tProfile& P) { P.LastRun = ran; };
    page->EndSession().RunStartupProfiles();
    ASSERT_EQ(RunScript().Runs.size(), 1);
    // A fresh profile object is read from the settings, so a value that was changed only in memory
    // would not pass. The tolerance is one second.
    TRecordingProfile stored(nullptr, QStringLiteral("Nightly"));
    ASSERT_TRUE(stored.ReadFromRegistry(false, false));
    EXPECT_NEAR(stored.LastRun, ran, 1.0 / 86400);
}

}  // namespace
