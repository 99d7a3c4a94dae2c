// Network connections of a run's sides: when a side counts as connected, what a failed connection
// does to the run, and when a connection is released after the run.
#include "prep_test_profile.h"

#include "filesystem/network_connection.h"
#include "prep/change_queue.h"
#include "platform/volumes.h"

#include "test_run_log.h"

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TNetworkConnection connection(const QString& share, const QString& user = QStringLiteral("ann"),
                              const QString& password = QStringLiteral("pw")) {
    TNetworkConnection c;
    c.MakeConnection = true;
    c.NetworkPath = share;
    c.Username = user;
    c.Password = password;
    return c;
}

class NetworkConnections : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = QFileInfo(dir.path()).canonicalFilePath();
        QDir().mkpath(root + QStringLiteral("/side"));
        QDir().mkpath(root + QStringLiteral("/mnt/share"));
        // The share //srv/data is mounted in the test tree.
        WriteTestFile(root + QStringLiteral("/mountinfo"),
                      "50 1 0:70 / " + QFile::encodeName(root) + "/mnt/share rw - cifs //srv/data rw,username=ann\n");
        SetMountInfoPath(root + QStringLiteral("/mountinfo"));
    }
    void TearDown() override {
        SetMountInfoPath(QString());
        CloseTestRunLog(root + QStringLiteral("/run.log"));
    }
    QString side() const { return root + QStringLiteral("/side"); }
    QString missing() const { return root + QStringLiteral("/offline/side"); }

    QTemporaryDir dir;
    QString root;
};

TEST_F(NetworkConnections, ASideCountsAsConnectedWhenItCanBeReached) {
    const struct {
        const char* what;
        TNetworkConnection conn;
        bool reconnect;
        bool sideThere;
        bool connected;
    } cases[] = {
        {"side folder there", connection("//srv/other"), false, true, true},
        {"side folder there, connecting anyway", connection("//srv/other"), true, true, true},
        {"share mounted, side folder missing", connection("//srv/data"), false, false, true},
        {"share mounted, backslash text", connection("\\\\SRV\\data"), true, false, true},
        {"share not mounted, side folder missing", connection("//srv/other"), false, false, false},
        {"share not mounted, connecting anyway", connection("//srv/other"), true, false, false},
        {"no user to connect with", connection("//srv/other", ""), false, false, true},
        {"no password to connect with", connection("//srv/other", "ann", ""), false, false, true},
        {"no share to connect", connection(""), false, false, true},
    };
    for (const auto& c : cases) {
        TNetworkConnection conn = c.conn;
        conn.Reconnect = c.reconnect;
        QString path = c.sideThere ? side() : missing();
        bool errorFlag = false;
        QString errorText;
        EXPECT_EQ(MakeNetworkConnection(conn, path, true, errorFlag, errorText), c.connected) << c.what;
        EXPECT_EQ(errorFlag, !c.connected) << c.what;
        EXPECT_EQ(errorText, c.connected ? QString() : QStringLiteral("Error connecting network drive")) << c.what;
        EXPECT_TRUE(conn.DisconnectName.isEmpty()) << c.what << ": nothing was mounted, nothing is to be released";
    }
    // A connection made before is not made again.
    TNetworkConnection made = connection("//srv/other");
    made.DisconnectName = QStringLiteral("//srv/other");
    QString path = missing();
    bool errorFlag = false;
    QString errorText;
    EXPECT_TRUE(MakeNetworkConnection(made, path, true, errorFlag, errorText));
    EXPECT_FALSE(errorFlag);
}

TEST_F(NetworkConnections, AnUnreachableSideStopsThePreparationWithItsReport) {
    OpenTestRunLog(root + QStringLiteral("/run.log"));
    TTestPrep p;
    p.RealLeftPath = missing();
    p.RealRightPath = side();
    p.Connection1 = connection("//srv/other");
    EXPECT_FALSE(p.MakeNetworkconnections());
    const QByteArray log = CloseTestRunLog(root + QStringLiteral("/run.log"));
    EXPECT_EQ(p.LastRunReport, u"Unable to connect to network volume");
    EXPECT_TRUE(p.LastRunReportSet);
    EXPECT_FALSE(p.NetworkConnectionsMade);
    EXPECT_TRUE(log.contains("Error 53 connecting network drive //srv/other The network path was not found.\r\n\r\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Unable to connect to network volume: //srv/other\r\n")) << log.toStdString();
}

TEST_F(NetworkConnections, TheRightSideIsConnectedForItsOwnPath) {
    TTestPrep p;
    p.RealLeftPath = missing();
    p.RealRightPath = side();
    p.Connection2 = connection("//srv/other");
    EXPECT_TRUE(p.MakeNetworkconnections());
    EXPECT_TRUE(p.NetworkConnectionsMade);
    EXPECT_FALSE(p.LastRunReportSet);

    TTestPrep q;
    q.RealLeftPath = side();
    q.RealRightPath = missing();
    q.Connection2 = connection("//srv/other");
    EXPECT_FALSE(q.MakeNetworkconnections());
    EXPECT_EQ(q.LastRunReport, u"Unable to connect to network volume");
}

TEST_F(NetworkConnections, WithAMonitorTheConnectionsAreTheMonitorsAndCountAsMade) {
    TCheckNetworkThread monitor;
    TTestPrep p;
    p.TheMonitorThread = &monitor;
    p.RealLeftPath = p.RealRightPath = missing();
    p.Connection1 = p.Connection2 = connection("//srv/other");
    EXPECT_TRUE(p.MakeNetworkconnections());
    EXPECT_TRUE(p.NetworkConnectionsMade);
    EXPECT_FALSE(p.LastRunReportSet);
    p.TheMonitorThread = nullptr;
}

QStringList gUnmounted;
int gUnmountResult = 0;
int countingUnmount(const QString& name) {
    gUnmounted << name;
    return gUnmountResult;
}

class Disconnecting : public NetworkConnections {
protected:
    void SetUp() override {
        NetworkConnections::SetUp();
        gUnmounted.clear();
        gUnmountResult = 0;
        SetUnmountFunc(countingUnmount);
    }
    void TearDown() override {
        SetUnmountFunc(nullptr);
        NetworkConnections::TearDown();
    }
};

TEST_F(Disconnecting, OnlyAConnectionToReleaseIsReleasedAndOnlyWithoutALiveMonitor) {
    enum MonitorState { none, live, ended };
    const struct {
        const char* what;
        bool disconnect;
        const char* name;
        MonitorState monitor;
        int unmountResult;
        bool released;
        const char* logLine;
    } cases[] = {
        {"released", true, "/mnt/share", none, 0, true, "\r\nSuccessfully disconnected network drive /mnt/share\r\n\r\n"},
        {"the monitor's connection", true, "/mnt/share", live, 0, false, nullptr},
        {"the ended monitor's", true, "/mnt/share", ended, 0, true, "Successfully disconnected network drive /mnt/share"},
        {"not to be released", false, "/mnt/share", none, 0, false, nullptr},
        {"never made", true, "", none, 0, false, nullptr},
        {"busy", true, "/mnt/share", none, EBUSY, false, "\r\nError disconnecting network drive /mnt/share: "},
    };
    for (const auto& c : cases) {
        gUnmounted.clear();
        gUnmountResult = c.unmountResult;
        TCheckNetworkThread monitor;
        if (c.monitor == ended) monitor.Terminate();
        OpenTestRunLog(root + QStringLiteral("/run.log"));
        TTestPrep p;
        p.Name = QStringLiteral("Nightly");
        p.TheMonitorThread = c.monitor == none ? nullptr : &monitor;
        TNetworkConnection conn = connection("//srv/data");
        conn.Disconnect = c.disconnect;
        conn.DisconnectName = QString::fromLatin1(c.name);
        EXPECT_EQ(p.Disconnect(conn), c.released) << c.what;
        const QByteArray log = CloseTestRunLog(root + QStringLiteral("/run.log"));
        const bool called = c.disconnect && *c.name && c.monitor != live;
        EXPECT_EQ(gUnmounted, called ? QStringList{QString::fromLatin1(c.name)} : QStringList()) << c.what;
        EXPECT_EQ(conn.DisconnectName, c.released ? QString() : QString::fromLatin1(c.name)) << c.what;
        if (c.logLine)
            EXPECT_TRUE(log.contains(c.logLine)) << c.what << ": " << log.toStdString();
        else
            EXPECT_TRUE(log.isEmpty()) << c.what << ": " << log.toStdString();
        p.TheMonitorThread = nullptr;
    }
}

// A folder that is no mount point cannot be released: the system's reason is logged and the name
// is kept.
TEST_F(Disconnecting, AFolderThatIsNoMountPointIsNotReleased) {
    SetUnmountFunc(nullptr);
    OpenTestRunLog(root + QStringLiteral("/run.log"));
    TTestPrep p;
    TNetworkConnection conn = connection("//srv/data");
    conn.Disconnect = true;
    conn.DisconnectName = side();
    EXPECT_FALSE(p.Disconnect(conn));
    const QString log = QString::fromUtf8(CloseTestRunLog(root + QStringLiteral("/run.log")));
    // Not mounted (EINVAL) for the administrator, not allowed (EPERM) for anyone else.
    const QString reason = qt_error_string(::geteuid() == 0 ? EINVAL : EPERM);
    EXPECT_EQ(log, QStringLiteral("\r\nError disconnecting network drive ") + side() + QStringLiteral(": ") + reason +
                       QStringLiteral("\r\n\r\n"));
    EXPECT_EQ(conn.DisconnectName, side());
    EXPECT_TRUE(QFileInfo(side()).isDir());
}

}  // namespace
