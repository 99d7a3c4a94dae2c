// The background scheduler's relay follows the program settings: when a client tells the scheduler
// that they changed, a new remote-editing password ends the connections made with the old one, and
// remote editing switched off stops the relay.
#include "scheduler/background_scheduler.h"

#include "foundation/ini_value_escaping.h"
#include "foundation/message_helpers.h"
#include "foundation/password_scrambling.h"
#include "foundation/question_host.h"
#include "platform/named_mutex.h"
#include "platform/os_error.h"
#include "platform/pipe_client.h"
#include "scheduler/remote_relay.h"
#include "scheduler/sync_comm.h"
#include "scheduler_test_support.h"
#include "servers/tls_test_server.h"

#include <QCoreApplication>
#include <QDir>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

// Runs a TBackgroundScheduler with its relay inside the test process and connects to it over the
// loopback address as another computer would. Settings are first stored through the fixture, then
// a client on the local main pipe tells the scheduler to read them, and the test watches what
// becomes of the remote connections and the port. Replies and disconnections are noticed only
// while events are being worked off, so waiting goes through pumpRelayEventsUntil.
void makeRelayApplication() {
    if (QCoreApplication::instance()) return;
    // QCoreApplication keeps references to argc and argv, so they must live as long as the
    // application object, which is static too.
    static int argc = 1;
    static char name[] = "scheduler_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Works off Qt and pipe events on the calling thread until the condition holds, or returns false
// at the limit. The condition is tested after at least one round of events, even with a limit of
// 0.
bool pumpRelayEventsUntil(const std::function<bool()>& Condition, int LimitMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    for (;;) {
        QCoreApplication::processEvents();
        ProcessPipeEvents();
        if (Condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Brings a password into the form in which the settings hold it: first turned into an ini value,
// then scrambled, in that order.
QByteArray scrambledRelayPassword(const QString& Password) {
    QByteArray value;
    WideToIniValue(Password, 1000, value);
    return ScrambleWithLength(value, true);
}

// Says yes to whatever is asked, so that no connection attempt waits for a person.
bool acceptRelayCertificate(const QString&, bool, bool, int) { return true; }

class BackgroundRelay : public SchedulerFixture {
protected:
    void SetUp() override {
        SchedulerFixture::SetUp();
        makeRelayApplication();
        runtime_ = dir_.filePath(QStringLiteral("rt"));
        QDir().mkpath(runtime_);
        ::chmod(QFile::encodeName(runtime_).constData(), 0700);
        SetNamedMutexFolder(runtime_ + u'/');
        // The relay keeps its certificate below the configuration folder.
        savedConfigHome_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("config"))));
        savedDecision_ = DecisionCallback;
        DecisionCallback = &acceptRelayCertificate;
        // Relay and clients must use the same port: the relay gets it from the stored settings,
        // the clients through SetRemotePipePort.
        port_ = testservers::FreePort();
        InstallRemotePipeTransport();
        SetRemotePipePort(port_);
    }
    void TearDown() override {
        // The scheduler goes first, while the port, the callback and the folders it was started
        // with are still in place.
        scheduler_.reset();
        FreeSyncPipeClient();
        SetRemotePipePort(0);
        DecisionCallback = savedDecision_;
        // A null value means the variable was not set at all, which differs from being set to
        // nothing.
        if (savedConfigHome_.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfigHome_);
        SetNamedMutexFolder(QString());
        SchedulerFixture::TearDown();
    }
    // Only stores the values; a running scheduler acts on them after tellSettingsChanged. In
    // Global, the test uses 8 for remote editing on and 0 for off.
    void storeRelaySettings(uint32_t Global, const QString& Password) {
        const QString main = QStringLiteral("Main");
        WriteSetting(QStringLiteral("GlobalSettings"), QString::number(Global), main);
        WriteSettingA(QByteArrayLiteral("RemoteEditingPassword"), scrambledRelayPassword(Password), main);
        WriteSetting(QStringLiteral("RemoteMonitoringPort"), QString::number(port_), main);
        WriteSetting(QStringLiteral("RemoteMonitoringAddresses"), QStringLiteral("127.0.0.1"), main);
    }
    void startScheduler() {
        TBackgroundSchedulerSetup setup;
        setup.ProfileNames = [] { return QStringList(); };
        setup.NewProfile = []() -> tSyncProfileRun* { return new TSchedTestProfile(); };
        // Does nothing, so a request to quit cannot end the test process.
        setup.Quit = [](int) {};
        scheduler_ = std::make_unique<TBackgroundScheduler>(std::move(setup));
        ASSERT_TRUE(scheduler_->Start());
    }
    // A client of this computer's main pipe as another computer reaches it, through the relay.
    int connectRemote(TPipeClient& Client, const QString& Password) {
        // The password is set for the server address rather than on the client, so this has to
        // come before Connect.
        SetRemotePipePassword(QStringLiteral("127.0.0.1"), Password);
        Client.SetServerName(QStringLiteral("127.0.0.1"));
        Client.SetPipeName(QString::fromLatin1(MainPipeName));
        return Client.Connect(2000) ? 0 : GetLastOSError();
    }
    // What the settings dialog sends over the local main pipe after the settings were stored.
    void tellSettingsChanged() {
        TPipeClient local;
        local.SetPipeName(QString::fromLatin1(MainPipeName));
        ASSERT_TRUE(local.Connect(2000));
        TSyncCommRecord r;
        r.Msg = msgUpdateProgramSettings;
        ASSERT_TRUE(local.Write(r.Encode().constData(), SyncCommRecordSize));
        // A second command whose answer shows that the first has been worked off.
        bool answered = false;
        // Set before the second command is sent, so that its answer cannot arrive without a
        // handler.
        local.OnPipeMessage = [&](TPipeClient*, int, QIODevice&) { answered = true; };
        r.Msg = msgEnquireGrid;
        ASSERT_TRUE(local.Write(r.Encode().constData(), SyncCommRecordSize));
        ASSERT_TRUE(pumpRelayEventsUntil([&] { return answered; }));
        local.Disconnect(false);
    }

    QString runtime_;
    QByteArray savedConfigHome_;
    TDecisionCallback savedDecision_ = nullptr;
    int port_ = 0;
    std::unique_ptr<TBackgroundScheduler> scheduler_;
};

TEST_F(BackgroundRelay, ANewPasswordEndsOldConnectionsAndSwitchingOffStopsTheRelay) {
    storeRelaySettings(8, QStringLiteral("secret"));
    startScheduler();
    ASSERT_TRUE(testservers::PortAccepts(uint16_t(port_)));
    TPipeClient old;
    // This connection must really exist, or the later wait for its end would succeed at once.
    ASSERT_EQ(connectRemote(old, QStringLiteral("secret")), 0);

    storeRelaySettings(8, QStringLiteral("newer"));
    tellSettingsChanged();
    EXPECT_TRUE(pumpRelayEventsUntil([&] { return !old.Connected(); }));
    TPipeClient again;
    // The relay is still listening and turns the old password away with 1326, unlike the 53
    // expected below once nothing listens.
    EXPECT_EQ(connectRemote(again, QStringLiteral("secret")), 1326);
    TPipeClient current;
    ASSERT_EQ(connectRemote(current, QStringLiteral("newer")), 0);

    // The password stays the same, so only the switch from 8 to 0 can end the current connection.
    storeRelaySettings(0, QStringLiteral("newer"));
    tellSettingsChanged();
    EXPECT_TRUE(pumpRelayEventsUntil([&] { return !current.Connected(); }));
    EXPECT_FALSE(testservers::PortAccepts(uint16_t(port_)));
    TPipeClient late;
    EXPECT_EQ(connectRemote(late, QStringLiteral("newer")), 53);

    // Switched on again, it listens again.
    storeRelaySettings(8, QStringLiteral("newer"));
    // The same scheduler object opens the port again, without a restart.
    tellSettingsChanged();
    EXPECT_TRUE(testservers::PortAccepts(uint16_t(port_)));
}

}  // namespace
