// The remote walker's retries and reconnects: which answers are retried, how often the connection
// check and the reconnection try, how long they wait (through the recorded sleep), and that an
// abort ends a wait after the step it falls into.
#include "backend_double.h"
#include "walker_sides.h"

#include "foundation/generic_texts.h"
#include "prep/prep_test_profile.h"
#include "remote/remote_settings.h"
#include "remote/sync_ftp_traverser.h"

#include <gtest/gtest.h>

namespace walker_retries_test {

namespace {

// Every sleep of a retry wait, recorded in the double's call list so that the order of tries and
// waits shows; OnSleep runs after the record.
QStringList* callLog = nullptr;
std::function<void()> OnSleep;
void recordSleep(int32_t Milliseconds) {
    if (callLog) *callLog << QStringLiteral("sleep %1").arg(Milliseconds);
    if (OnSleep) OnSleep();
}

class WalkerRetriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRetries = FTPRetries.load();
        FTPRetries = 2;
        tSyncFTPTraverser::SetRetrySleep(&recordSleep);
    }
    void TearDown() override {
        tSyncFTPTraverser::SetRetrySleep(nullptr);
        callLog = nullptr;
        OnSleep = nullptr;
        FTPRetries = savedRetries;
        DetectingTimezone = false;
    }

    // A connected walker of Method whose run is profile; the sleeps join the double's calls.
    std::unique_ptr<tSyncFTPTraverser> connectedWalker(int32_t Method = 0) {
        auto w = std::make_unique<tSyncFTPTraverser>(Method, &profile);
        w->dmSyncFTP->FTPConnect(0, true, true);
        server().Calls.clear();
        server().CallCounts.clear();
        callLog = &server().Calls;
        return w;
    }
    TBackendDouble& server() { return *doubles.Last(); }
    QStringList sleeps() const { return doubles.Last()->Calls.filter(QStringLiteral("sleep")); }

    TBackendDoubles doubles;
    TTestPrep profile;
    int32_t savedRetries = 2;
};

// The cases of this fixture stay on the double where they script an answer a real server gives
// only by chance (a read time-out, a refused log-in) or count the calls of the walker alone; a
// server that went away and comes back runs over both servers in WalkerRetriesOnServers below.

TEST_F(WalkerRetriesTest, PermanentAnswers) {
    struct Case {
        QString Text;
        int32_t Method;
        bool RetryAfterNoSuchFile;
        bool Permanent;
    };
    const std::vector<Case> cases = {
        {"550 Permission denied", 0, true, true},
        {"553 Could not create file", 0, true, false},
        {"Read timed out", 0, true, false},
        {"No such file", 0, true, true},
        {"No such file", 3, true, false},
        {"File not found", 11, true, false},
        {"Path does not exist", 12, true, false},
        {"No such file", 3, false, true},
        {"No such file", 7, true, true},
        {"HTTP/1.1 404 Not Found", 3, true, true},
        {"Command not supported", 0, true, true},
        {"505 HTTP Version", 9, true, true},
        {"Redirection not allowed", 9, true, true},
        {"Operation canceled", 0, true, true},
        {"Transfer aborted", 0, true, true},
        {"Illegal PORT command", 0, true, true},
        {"403 Forbidden", 7, true, true},
        {"401 Not authorized", 7, true, true},
        {"Socket Error # 10054 Connection reset by peer", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 on %2").arg(c.Text).arg(c.Method).toStdString());
        tSyncFTPTraverser w(c.Method, nullptr);
        w.RetryAfterNoSuchFile = c.RetryAfterNoSuchFile;
        EXPECT_EQ(w.IsPermanentFTPError(c.Text), c.Permanent);
    }
    EXPECT_TRUE(tSyncFTPTraverser::IsAccessDeniedError(QStringLiteral("550 permission DENIED")));
    EXPECT_TRUE(tSyncFTPTraverser::IsAccessDeniedError(QStringLiteral("Unauthorized")));
    EXPECT_FALSE(tSyncFTPTraverser::IsAccessDeniedError(QStringLiteral("550 No such file")));
}

TEST_F(WalkerRetriesTest, CheckConnectionReconnectsOnce) {
    auto w = connectedWalker();
    EXPECT_TRUE(w->CheckConnection());
    EXPECT_EQ(server().Calls, QStringList{QStringLiteral("pwd")});

    server().FTPDisconnect();
    server().Calls.clear();
    EXPECT_TRUE(w->CheckConnection());
    EXPECT_EQ(server().Calls, (QStringList{"disconnect", "connect", "pwd"}));

    // A server that stays away: the reconnection's failure is what the caller sees.
    server().FTPDisconnect();
    server().Raise<EZQFTPSocketError>("connect", 0, "Connection refused");
    EXPECT_FALSE(w->CheckConnection());
    EXPECT_EQ(w->ErrorMsg, QStringLiteral("Connection refused"));
    try {
        w->CheckConnectionOrRaise();
        FAIL() << "no exception";
    } catch (const EZQFTPSocketError& E) {
        EXPECT_EQ(E.Message(), QStringLiteral("Connection refused"));
    }
}

TEST_F(WalkerRetriesTest, CheckConnectionWithRetriesTriesThreeTimesWaitingZeroAnd250) {
    auto w = connectedWalker();
    server().Raise<EZQFTPReadTimeout>("pwd", 0, "Read timed out");
    try {
        w->CheckConnectionWithRetries();
        FAIL() << "no exception";
    } catch (const EZQFTPReadTimeout& E) {
        EXPECT_EQ(E.Message(), QStringLiteral("Read timed out"));
    }
    // Each try asks twice (before and after its own reconnection); the loop reconnects after it.
    const QStringList oneTry = {"pwd", "disconnect", "connect", "pwd", "disconnect", "disconnect", "connect"};
    EXPECT_EQ(server().Calls, oneTry + oneTry + QStringList{"sleep 250"} + oneTry);
}

TEST_F(WalkerRetriesTest, CheckConnectionWithRetriesStopsAtOnce) {
    struct Case {
        const char* Why;
        QString Message;
        bool Detecting;
    };
    const std::vector<Case> cases = {
        {"permanent answer", "550 Permission denied", false},
        {"time zone check running", "Read timed out", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        auto w = connectedWalker();
        server().Raise<EZQFTPError>("pwd", 0, c.Message);
        DetectingTimezone = c.Detecting;
        EXPECT_THROW(w->CheckConnectionWithRetries(), EZQFTPError);
        DetectingTimezone = false;
        EXPECT_EQ(server().CallCounts.value("pwd"), 2);
        EXPECT_TRUE(sleeps().isEmpty());
    }
    // A later try that works ends the loop.
    auto w = connectedWalker();
    server().Raise<EZQFTPReadTimeout>("pwd", 1, "Read timed out");
    server().Raise<EZQFTPReadTimeout>("pwd", 2, "Read timed out");
    w->CheckConnectionWithRetries();
    EXPECT_EQ(server().CallCounts.value("pwd"), 3);
    EXPECT_TRUE(sleeps().isEmpty());
}

TEST_F(WalkerRetriesTest, ReconnectWithRetriesTriesThreeTimesWaiting250And500) {
    auto w = connectedWalker();
    server().Raise<EZQFTPSocketError>("connect", 0, "Connection refused");
    EXPECT_THROW(w->ReconnectWithRetries(), EZQFTPSocketError);
    EXPECT_EQ(server().Calls, (QStringList{"disconnect", "connect", "sleep 250", "disconnect", "connect", "sleep 250",
                                           "sleep 250", "disconnect", "connect"}));

    // A permanent refusal is not tried again.
    auto refused = connectedWalker();
    server().Raise<EZQFTPError>("connect", 0, "530 Login authorization failed");
    EXPECT_THROW(refused->ReconnectWithRetries(), EZQFTPError);
    EXPECT_EQ(server().CallCounts.value("connect"), 1);

    // No retries while the server's time zone is being detected.
    auto detecting = connectedWalker();
    server().Raise<EZQFTPSocketError>("connect", 0, "Connection refused");
    DetectingTimezone = true;
    EXPECT_THROW(detecting->ReconnectWithRetries(), EZQFTPSocketError);
    DetectingTimezone = false;
    EXPECT_EQ(server().CallCounts.value("connect"), 1);

    // The second try succeeds.
    auto flaky = connectedWalker();
    server().Raise<EZQFTPSocketError>("connect", 1, "Connection refused");
    flaky->ReconnectWithRetries();
    EXPECT_TRUE(flaky->FTPConnected());
    EXPECT_EQ(server().CallCounts.value("connect"), 2);
}

TEST_F(WalkerRetriesTest, AbortEndsAWaitAfterTheStepItFallsInto) {
    // Abort during the 500 ms wait of the reconnection: it ends after that wait's first step.
    {
        FTPRetries = 10;
        auto w = connectedWalker();
        server().Raise<EZQFTPSocketError>("connect", 0, "Connection refused");
        int steps = 0;
        OnSleep = [&] {
            if (++steps == 2) profile.FullAbort = 1;
        };
        try {
            w->ReconnectWithRetries();
            FAIL() << "no exception";
        } catch (const EZQFTPCanceled& E) {
            EXPECT_EQ(E.Message(), txtOperationCanceled());
        }
        EXPECT_EQ(steps, 2);
        EXPECT_EQ(server().CallCounts.value("connect"), 2);
        profile.FullAbort = 0;
        profile.Aborted = 0;
    }
    // The same in the connection check's waits.
    {
        FTPRetries = 10;
        auto w = connectedWalker();
        server().Raise<EZQFTPReadTimeout>("pwd", 0, "Read timed out");
        int steps = 0;
        OnSleep = [&] {
            if (++steps == 1) profile.FullAbort = 1;
        };
        EXPECT_THROW(w->CheckConnectionWithRetries(), EZQFTPCanceled);
        EXPECT_EQ(steps, 1);
        profile.FullAbort = 0;
        profile.Aborted = 0;
    }
    // An aborting run does not reconnect at all.
    auto w = connectedWalker();
    profile.FullAbort = 1;
    EXPECT_THROW(w->Reconnect(), EZQFTPCanceled);
    EXPECT_THROW(w->CheckConnection(), EZQFTPCanceled);
    EXPECT_TRUE(server().Calls.isEmpty());
    profile.FullAbort = 0;
    profile.Aborted = 0;
}

TEST(WalkerRetries, WalkerWithoutBackendIsNotConnected) {
    // No double registered: the method has no back-end.
    tSyncFTPTraverser w(5, nullptr);
    ASSERT_EQ(w.dmSyncFTP, nullptr);
    EXPECT_FALSE(w.CheckConnection());
    EXPECT_THROW(w.CheckConnectionOrRaise(), EZQFTPNotConnected);
    EXPECT_THROW(w.Reconnect(), EZQFTPNotConnected);
}

// ---- A server that went away, over the double and over proftpd

// Each wait of a retry, noted among the side's calls; OnServerSleep runs after the note.
std::function<void(const QString&)> NoteSleep;
std::function<void()> OnServerSleep;
void noteSleep(int32_t Milliseconds) {
    if (NoteSleep) NoteSleep(QStringLiteral("sleep %1").arg(Milliseconds));
    if (OnServerSleep) OnServerSleep();
}

template <class TSide>
class WalkerRetriesOnServers : public WalkerSideSuite<TSide> {
protected:
    void SetUp() override {
        WalkerSideSuite<TSide>::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure()) return;
        this->start(&profile);
        NoteSleep = [this](const QString& Line) { this->side.Note(Line); };
        tSyncFTPTraverser::SetRetrySleep(&noteSleep);
        this->side.ClearCalls();
    }
    void TearDown() override {
        NoteSleep = nullptr;
        OnServerSleep = nullptr;
        DetectingTimezone = false;
        WalkerSideSuite<TSide>::TearDown();
    }
    int connects() { return int(this->side.Calls({QStringLiteral("connect")}).size()); }

    TTestPrep profile;
};
TYPED_TEST_SUITE(WalkerRetriesOnServers, walkersides::Sides, walkersides::SideNames);

TYPED_TEST(WalkerRetriesOnServers, CheckConnectionReconnectsOnce) {
    tSyncFTPTraverser& w = this->walker();
    EXPECT_TRUE(w.CheckConnection());
    EXPECT_EQ(this->side.Calls(), QStringList{QStringLiteral("pwd")});

    w.dmSyncFTP->FTPDisconnect();
    this->side.ClearCalls();
    EXPECT_TRUE(w.CheckConnection());
    EXPECT_EQ(this->side.Calls(), (QStringList{"disconnect", "connect", "pwd"}));

    // A server that went away: the reconnection's failure is what the caller sees.
    this->side.StopServer();
    EXPECT_FALSE(w.CheckConnection());
    EXPECT_TRUE(w.ErrorMsg.contains(QStringLiteral("Connection refused"))) << w.ErrorMsg.toStdString();
    try {
        w.CheckConnectionOrRaise();
        FAIL() << "no exception";
    } catch (const EZQFTPError& E) {
        EXPECT_TRUE(E.Message().contains(QStringLiteral("Connection refused"))) << E.Message().toStdString();
    }
}

TYPED_TEST(WalkerRetriesOnServers, ReconnectWithRetriesTriesThreeTimesWaiting250And500) {
    tSyncFTPTraverser& w = this->walker();
    this->side.StopServer();
    EXPECT_THROW(w.ReconnectWithRetries(), EZQFTPError);
    EXPECT_EQ(this->side.Calls(), (QStringList{"disconnect", "connect", "sleep 250", "disconnect", "connect",
                                               "sleep 250", "sleep 250", "disconnect", "connect"}));

    // No retries while the server's time zone is being detected.
    this->side.ClearCalls();
    DetectingTimezone = true;
    EXPECT_THROW(w.ReconnectWithRetries(), EZQFTPError);
    DetectingTimezone = false;
    EXPECT_EQ(this->connects(), 1);

    // The server is back for the second try.
    this->side.ClearCalls();
    OnServerSleep = [this] {
        OnServerSleep = nullptr;
        ASSERT_TRUE(this->side.StartServer());
    };
    w.ReconnectWithRetries();
    EXPECT_TRUE(w.FTPConnected());
    EXPECT_EQ(this->connects(), 2);
    // And the connection works.
    EXPECT_TRUE(w.CheckConnection());
}

// Abort during the 500 ms wait of the reconnection: it ends after that wait's first step.
TYPED_TEST(WalkerRetriesOnServers, AbortEndsAWaitAfterTheStepItFallsInto) {
    FTPRetries = 10;
    this->side.StopServer();
    int steps = 0;
    OnServerSleep = [&] {
        if (++steps == 2) this->profile.FullAbort = 1;
    };
    try {
        this->walker().ReconnectWithRetries();
        FAIL() << "no exception";
    } catch (const EZQFTPCanceled& E) {
        EXPECT_EQ(E.Message(), txtOperationCanceled());
    }
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(this->connects(), 2);
    this->profile.FullAbort = 0;
    this->profile.Aborted = 0;
}

}  // namespace

}  // namespace walker_retries_test
