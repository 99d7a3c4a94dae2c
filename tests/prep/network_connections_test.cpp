// Network connections of a profile's sides: when a share is connected and how, what a refused or
// conflicting connection does, cancelling connections to a server, and the run's use of both.
#include "prep_test_profile.h"

#include "foundation/fake_question_host.h"
#include "platform/fake_share_mounter.h"
#include "platform/os_error.h"
#include "platform/volumes.h"
#include "prep/change_queue.h"
#include "prep/share_connections.h"
#include "profile/timer_log.h"

#include "test_run_log.h"

#include <QDir>
#include <QTemporaryDir>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

// The defaults give a complete request, with share, user and password, so an attempt follows
// unless the side or the mount table makes it needless. Reconnect and Disconnect are not set here;
// a test that depends on one of them sets it itself.
TNetworkConnection connection(const QString& share, const QString& user = QStringLiteral("ann"),
                              const QString& password = QStringLiteral("pw")) {
    TNetworkConnection c;
    c.MakeConnection = true;
    c.NetworkPath = share;
    c.Username = user;
    c.Password = password;
    return c;
}

// Fixture that moves everything the connection code reads from the system into a temporary folder:
// the mount table, fstab, the mount unit folder and the timer log. The fake mounter stands in for
// real mounting and records the calls. The common scene is the share //srv/data, configured for
// root/mnt/share but not mounted there.
class NetworkConnections : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The temporary folder may be reached through a symbolic link. With the canonical path,
        // the names written to fstab and mountinfo are the same text as the paths the tests expect
        // back.
        root = QFileInfo(dir.path()).canonicalFilePath();
        QDir().mkpath(root + QStringLiteral("/side/docs"));
        // The share's mount point is there, with nothing mounted on it.
        QDir().mkpath(root + QStringLiteral("/mnt/share"));
        WriteTestFile(root + QStringLiteral("/fstab"),
                      "//srv/data " + QFile::encodeName(root) + "/mnt/share cifs user,noauto 0 0\n");
        // Start with the root file system alone, so the share is configured in fstab but counts as
        // not mounted until a test adds a line.
        mountTable("");
        SetFstabPath(root + QStringLiteral("/fstab"));
        SetMountUnitFolder(root + QStringLiteral("/units"));
        ConfigureTimerLog(root + QStringLiteral("/timer.log"), 1);
    }
    // These settings are global and outlive the fixture, so each is put back before the temporary
    // folder goes. The run log is closed here as well because a failed ASSERT leaves a test before
    // its own closing call.
    void TearDown() override {
        ConfigureTimerLog(QString(), 0);
        SetMountInfoPath(QString());
        SetFstabPath(QString());
        SetMountUnitFolder(QString());
        CloseTestRunLog(root + QStringLiteral("/run.log"));
    }
    // Lines in extra follow the mountinfo format: mount ID, parent ID, device, root, mount point
    // and options, then after the dash the type, source and super options. The root entry has ID
    // 27, so an added line such as "40 27 0:51 / ..." names 27 as its parent.
    void mountTable(const QByteArray& extra) {
        WriteTestFile(root + QStringLiteral("/mountinfo"), "27 1 254:0 / / rw - ext4 /dev/vda rw\n" + extra);
        SetMountInfoPath(root + QStringLiteral("/mountinfo"));
    }
    // Reading also removes the file, so a case in a loop sees just the lines written since the
    // last call. A test that checks several lines must keep the returned bytes, since a second
    // call would not find them again.
    QByteArray timerLog() {
        const QByteArray log = ReadTestFile(root + QStringLiteral("/timer.log"));
        QFile::remove(root + QStringLiteral("/timer.log"));
        return log;
    }
    QString side() const { return root + QStringLiteral("/side"); }
    // SetUp makes /mnt/share but no docs in it, so this side is missing and cannot end an attempt
    // early as a reachable folder. It still lies below the configured mount point, which therefore
    // becomes the local name.
    QString shareSide() const { return root + QStringLiteral("/mnt/share/docs"); }
    QString point() const { return root + QStringLiteral("/mnt/share"); }

    QTemporaryDir dir;
    QString root;
    TFakeShareMounter mounter;
    // Must stay declared after mounter: members are destroyed in reverse order, so this one, which
    // holds a pointer to the fake, goes first.
    TScopedShareMounter scoped{&mounter};
};

// When nothing needs connecting, the mounter is not even asked to.
TEST_F(NetworkConnections, NoAttemptWhereNoneIsNeeded) {
    // Each row has a different reason for making no attempt. The first three log that the
    // connection is there already. The last three lack a password, a user or a share: they log
    // "Making network connection" but stop before "Now connecting", and still answer true without
    // an error.
    const struct {
        const char* what;
        TNetworkConnection conn;
        bool sideThere;
        const char* disconnectName;
        QList<TShareConnection> connected;
        const char* logLine;
    } cases[] = {
        {"the side's folder is reachable", connection("\\\\srv\\data"), true, "", {},
         "Network connection \\\\srv\\data already available.\r\n"},
        {"the share is connected elsewhere", connection("//srv/data/docs"), false, "",
         {{QStringLiteral("\\\\srv\\data"), QString(), false}}, "Network connection //srv/data/docs already available.\r\n"},
        {"made before", connection("\\\\srv\\data"), false, "/mnt/x", {},
         "Network connection \\\\srv\\data already made with disconnectname /mnt/x\r\n"},
        {"no password", connection("\\\\srv\\data", "ann", ""), false, "", {},
         "Making network connection \\\\srv\\data, user: ann\r\n"},
        {"no user", connection("\\\\srv\\data", ""), false, "", {}, "Making network connection \\\\srv\\data, user: \r\n"},
        {"no share", connection(""), false, "", {}, "Making network connection , user: ann\r\n"},
    };
    for (const auto& c : cases) {
        mounter.ConnectCalls.clear();
        mounter.Connected = c.connected;
        // A connected share's folder is there.
        for (TShareConnection& s : mounter.Connected) s.LocalName = side();
        // The call takes the connection by reference and stores the local name in it, so it works
        // on a copy of the const row.
        TNetworkConnection conn = c.conn;
        conn.DisconnectName = QString::fromUtf8(c.disconnectName);
        // Except in the first row the side is a missing folder; otherwise the reachable folder
        // would end the call before the row's own reason came into play.
        QString path = c.sideThere ? side() : shareSide();
        bool errorFlag = false;
        QString errorText;
        EXPECT_TRUE(MakeNetworkConnection(conn, path, true, errorFlag, errorText)) << c.what;
        EXPECT_FALSE(errorFlag) << c.what;
        EXPECT_TRUE(mounter.ConnectCalls.isEmpty()) << c.what;
        const QByteArray log = timerLog();
        EXPECT_TRUE(log.contains(c.logLine)) << c.what << "\n" << log.toStdString();
        EXPECT_FALSE(log.contains("Now connecting")) << c.what;
    }
}

// The empty folder of a mount point with nothing mounted is not the share: it is connected.
TEST_F(NetworkConnections, AnEmptyMountPointIsNoReachableSide) {
    TNetworkConnection conn = connection("\\\\srv\\data");
    // This folder exists, so a plain test for existence would take the side as reachable and skip
    // the connection. The mount table has no entry for it, and that decides.
    QString path = point();
    bool errorFlag = false;
    QString errorText;
    EXPECT_TRUE(MakeNetworkConnection(conn, path, true, errorFlag, errorText));
    // Fatal on failure, because the next lines index the first recorded call.
    ASSERT_EQ(mounter.ConnectCalls.size(), 1);
    EXPECT_EQ(mounter.ConnectCalls[0].LocalName, point());
    EXPECT_EQ(mounter.ConnectCalls[0].Password, u"pw");
    EXPECT_EQ(conn.DisconnectName, point());
}

// The answer does not mean success: codes 53 and 1326 answer true with errorFlag set, while 85
// answers false. A caller that needs to know whether the share is connected has to look at
// errorFlag as well.
TEST_F(NetworkConnections, TheFinalResultDecidesAnswerFlagAndReport) {
    const struct {
        int code;
        bool answer;
        const char* runLog;
    } cases[] = {
        {0, true, "Successfully connected network drive \\\\srv\\data\r\nLocal name used: @\r\n\r\n"},
        {53, true, "Error 53 connecting network drive \\\\srv\\data Network path not found\r\nLocal name used: @\r\n\r\n"},
        {1326, true, "Error 1326 connecting network drive \\\\srv\\data Wrong user name or password\r\n"},
        {85, false, "Error 85 connecting network drive \\\\srv\\data "},
    };
    for (const auto& c : cases) {
        OpenTestRunLog(root + QStringLiteral("/run.log"));
        mounter.ConnectCalls.clear();
        mounter.Connected.clear();
        // A single queued result, since without Reconnect one attempt settles the matter. Refilled
        // for each case, so no result of an earlier case carries over.
        mounter.ConnectResults = {c.code};
        TNetworkConnection conn = connection("\\\\srv\\data");
        QString path = shareSide();
        bool errorFlag = false;
        QString errorText;
        EXPECT_EQ(MakeNetworkConnection(conn, path, true, errorFlag, errorText), c.answer) << c.code;
        EXPECT_EQ(errorFlag, c.code != 0) << c.code;
        EXPECT_EQ(errorText, c.code ? QStringLiteral("Error connecting network drive") : QString()) << c.code;
        EXPECT_EQ(mounter.ConnectCalls.size(), 1) << c.code << ": one attempt without Reconnect";
        EXPECT_TRUE(mounter.Disconnects.isEmpty());
        // The name is kept here even after a failure, so clearing it is left to the caller. The
        // run's MakeNetworkconnections does that, as its own test further down checks.
        EXPECT_EQ(conn.DisconnectName, point()) << c.code << ": set whether or not the connection succeeded";
        const QByteArray log = CloseTestRunLog(root + QStringLiteral("/run.log"));
        // The mount point lies in the temporary folder and is known only at run time, so "@" in
        // the table marks its place. Rows without "@" check just the beginning of the report.
        EXPECT_TRUE(log.contains(QByteArray(c.runLog).replace("@", QFile::encodeName(point())))) << log.toStdString();
        const QByteArray timer = timerLog();
        EXPECT_TRUE(timer.contains("Now connecting \\\\srv\\data\r\n")) << timer.toStdString();
        EXPECT_TRUE(timer.contains(QStringLiteral("WNetAddConnection2W result %1 for \\\\srv\\data\r\n").arg(c.code).toUtf8()));
        EXPECT_TRUE(timer.contains(QStringLiteral("Overall Connecting Result = %1 for \\\\srv\\data\r\n").arg(c.code).toUtf8()));
    }
}

// The mount table alone can make an attempt needless, if share and account both match. Letter case
// and the domain do not count: //SRV/data mounted for ann satisfies \\srv\data for DOM\Ann.
// Another user on the same share, or another share on the same mount point, still leads to an
// attempt.
TEST_F(NetworkConnections, AShareMountedForTheSameAccountIsGoodAsItIs) {
    const struct {
        const char* mounted;
        const char* user;
        bool attempt;
    } cases[] = {
        {"//SRV/data rw,username=ann", "DOM\\Ann", false},
        {"//srv/data rw,username=bob", "ann", true},
        {"//srv/other rw,username=ann", "ann", true},
    };
    for (const auto& c : cases) {
        // The row supplies the end of the mountinfo line, source and super options. For the first
        // row the line ends in "cifs //SRV/data rw,username=ann", and the account is taken from
        // there.
        mountTable("40 27 0:51 / " + QFile::encodeName(point()) + " rw - cifs " + c.mounted + "\n");
        OpenTestRunLog(root + QStringLiteral("/run.log"));
        mounter.ConnectCalls.clear();
        // Reconnect skips the test of a reachable folder: only the mount table tells.
        TNetworkConnection conn = connection("\\\\srv\\data", QString::fromUtf8(c.user));
        conn.Reconnect = true;
        QString path = shareSide();
        bool errorFlag = false;
        QString errorText;
        EXPECT_TRUE(MakeNetworkConnection(conn, path, true, errorFlag, errorText)) << c.mounted;
        EXPECT_EQ(mounter.ConnectCalls.size(), c.attempt ? 1 : 0) << c.mounted;
        const QByteArray log = CloseTestRunLog(root + QStringLiteral("/run.log"));
        // Compared with !attempt, this checks both directions: the line must be there when the
        // share is left alone, and must be absent when an attempt was made.
        EXPECT_EQ(log.contains("Network drive is already connected correctly: " + QFile::encodeName(point())), !c.attempt)
            << c.mounted;
        EXPECT_EQ(timerLog().contains("Network connection \\\\srv\\data already good.\r\n"), !c.attempt) << c.mounted;
    }
}

// A failed attempt warns the user on the GUI thread unless it is to be silent; success never does.
TEST_F(NetworkConnections, AFailedAttemptWarnsUnlessSilent) {
    // The first two rows differ in silent alone, so that flag accounts for the missing warning.
    // The last row is not silent but succeeds, so it has nothing to warn about.
    const struct {
        int code;
        bool silent;
        bool warned;
    } cases[] = {{53, false, true}, {53, true, false}, {85, false, true}, {0, false, false}};
    for (const auto& c : cases) {
        // A new host for each case starts with no questions shown, so the count below belongs to
        // this case alone.
        TFakeQuestionHost host;
        mounter.Connected.clear();
        mounter.ConnectResults = {c.code};
        TNetworkConnection conn = connection("//srv/data");
        QString path = shareSide();
        bool errorFlag = false;
        QString errorText;
        MakeNetworkConnection(conn, path, c.silent, errorFlag, errorText);
        ASSERT_EQ(host.Shown.size(), c.warned ? 1u : 0u) << c.code << c.silent;
        if (c.warned) {
            EXPECT_EQ(host.Shown[0].Text, QStringLiteral("Error connecting network drive //srv/data, ") +
                                              WindowsErrorText(c.code));
        }
    }
}

// A conflict with Reconnect: the conflicting connection goes, then every connection to the same
// server, and the share is connected once more.
TEST_F(NetworkConnections, ReconnectCancelsTheConflictAndTheServersConnectionsThenTriesOnce) {
    OpenTestRunLog(root + QStringLiteral("/run.log"));
    // The first attempt gets 85, which starts the cancelling; the second gets 0. A third attempt
    // would show up as an extra entry in Calls.
    mounter.ConnectResults = {85, 0};
    // The four entries cover the matching rules. \\srv\other holds the wanted mount point and goes
    // first, by its local name. \\SRV\data\x matches \\srv without regard to case, and \\srv
    // matches as the server itself. \\srv2\data stays, because a prefix has to end where a name
    // part ends.
    mounter.Connected = {{QStringLiteral("\\\\srv\\other"), point(), false},
                         {QStringLiteral("\\\\SRV\\data\\x"), QStringLiteral("/elsewhere"), false},
                         {QStringLiteral("\\\\srv2\\data"), QStringLiteral("/srv2"), false},
                         {QStringLiteral("\\\\srv"), QStringLiteral("/whole"), true}};
    TNetworkConnection conn = connection("\\\\srv\\data");
    conn.Reconnect = true;
    QString path = shareSide();
    bool errorFlag = false;
    QString errorText;
    EXPECT_TRUE(MakeNetworkConnection(conn, path, true, errorFlag, errorText));
    EXPECT_FALSE(errorFlag);
    const QString at = QStringLiteral("connect \\\\srv\\data at ") + point();
    // The order is the point of this check. The list is read after the conflicting mount point has
    // been cancelled, so that entry is not cancelled a second time, and the last attempt comes
    // when the server's connections are gone, with the same local name as the first.
    EXPECT_EQ(mounter.Calls, (QStringList{at, QStringLiteral("disconnect ") + point(), QStringLiteral("list"),
                                          QStringLiteral("disconnect /elsewhere"), QStringLiteral("disconnect /whole"),
                                          at}));
    EXPECT_EQ(conn.DisconnectName, point());
    const QByteArray log = CloseTestRunLog(root + QStringLiteral("/run.log"));
    EXPECT_TRUE(log.contains("Successfully disconnected " + QFile::encodeName(point()) + "\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("Successfully connected network drive \\\\srv\\data\r\n")) << log.toStdString();
    const QByteArray timer = timerLog();
    const QByteArray p = QFile::encodeName(point());
    // Appending the line end makes each text match up to the end of its line, so "Result = 0"
    // cannot match part of a longer text. Bare literals are wrapped in QByteArray because a braced
    // list in a range-for needs elements of one type.
    for (const QByteArray& line :
         {"Canceling Network Connection " + p, "Canceling Result = 0 for " + p, QByteArray("FindAndDisconnect(\\\\srv)"),
          QByteArray("Found resource: \\\\srv2\\data"), QByteArray("Canceling resource: \\\\SRV\\data\\x"),
          QByteArray("Canceling done of resource: \\\\SRV\\data\\x, Result now Y"),
          QByteArray("Done with FindAndDisconnect(\\\\srv)"), "Overall Disconnecting Result = 0 for " + p,
          "Trying to connect once more: " + p, QByteArray("Overall Connecting Result = 0 for \\\\srv\\data")})
        EXPECT_TRUE(timer.contains(line + "\r\n")) << line.toStdString() << "\n" << timer.toStdString();
    EXPECT_FALSE(timer.contains("Canceling resource: \\\\srv2")) << "another server's share stays";
}

// Without a local name the cancellation climbs the share's path; nothing connected anywhere leaves
// the conflict, reported, after the one more try.
TEST_F(NetworkConnections, ReconnectClimbsTheSharesPathWhenNothingIsConnected) {
    OpenTestRunLog(root + QStringLiteral("/run.log"));
    // Both attempts get the conflict, so the second result is the final one. The answer below is
    // nevertheless true, and errorFlag alone tells that the share is not connected.
    mounter.ConnectResults = {1219, 1219};
    TNetworkConnection conn = connection("//srv/data/sub");
    conn.Reconnect = true;
    // This folder exists, but Reconnect skips the test for a reachable folder, so the attempt is
    // made. No fstab entry covers it, so there is no local name to cancel by.
    QString path = side();
    bool errorFlag = false;
    QString errorText;
    EXPECT_TRUE(MakeNetworkConnection(conn, path, true, errorFlag, errorText));
    EXPECT_TRUE(errorFlag);
    // The name is first written with backslashes, then loses its last part at each step until the
    // server is left: \\srv\data\sub, \\srv\data, \\srv. The climb goes on because each of these
    // is refused as not connected.
    EXPECT_EQ(mounter.Disconnects,
              (QStringList{QStringLiteral("\\\\srv\\data\\sub"), QStringLiteral("\\\\srv\\data"), QStringLiteral("\\\\srv")}));
    EXPECT_EQ(mounter.ConnectCalls.size(), 2);
    EXPECT_TRUE(mounter.ConnectCalls[1].LocalName.isEmpty());
    const QByteArray log = CloseTestRunLog(root + QStringLiteral("/run.log"));
    EXPECT_TRUE(log.contains("Error disconnecting \\\\srv: No such network connection\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("Error 1219 connecting network drive //srv/data/sub ")) << log.toStdString();

    // Without Reconnect a conflict is final at once.
    mounter.ConnectCalls.clear();
    mounter.Disconnects.clear();
    mounter.ConnectResults = {85};
    TNetworkConnection plain = connection("//srv/data/sub");
    // Without Reconnect an existing side would end the call before any attempt, so the path has to
    // be a missing folder here.
    path = root + QStringLiteral("/missing");
    EXPECT_FALSE(MakeNetworkConnection(plain, path, true, errorFlag, errorText));
    EXPECT_EQ(mounter.ConnectCalls.size(), 1);
    EXPECT_TRUE(mounter.Disconnects.isEmpty());
}

// Matching goes by whole name parts, ignoring case and the kind of slash: \\sr does not match
// \\srv, and \\srv matches neither \\srv2 nor \\srvdata. The answer is true as soon as one
// connection was cancelled, so \\srv gives true although /c is refused, while \\srv\busy, with /c
// alone, gives false.
TEST_F(NetworkConnections, FindAndDisconnectCancelsTheConnectionsOnThePrefix) {
    const struct {
        const char* prefix;
        // Local names the mounter is asked to disconnect, in the order of the list. A refused one
        // such as /c is included.
        QStringList cancelled;
        bool answer;
    } cases[] = {
        {"\\\\srv", {"/a", "/b", "/c"}, true},
        {"\\\\SRV\\DATA", {"/a", "/b"}, true},
        {"//srv/data/sub", {"/b"}, true},
        {"\\\\sr", {}, false},
        {"\\\\srv\\busy", {"/c"}, false},
        {"\\\\nobody", {}, false},
    };
    for (const auto& c : cases) {
        // Refilled for each case, since cancelling takes connections away and the next prefix
        // needs the full list again.
        mounter.Connected = {{QStringLiteral("\\\\srv\\data"), QStringLiteral("/a"), false},
                             {QStringLiteral("\\\\srv\\data\\sub"), QStringLiteral("/b"), false},
                             {QStringLiteral("\\\\srv\\busy"), QStringLiteral("/c"), false},
                             {QStringLiteral("\\\\srv2\\data"), QStringLiteral("/d"), false},
                             {QStringLiteral("\\\\srvdata"), QString(), true}};
        mounter.DisconnectResults = {{QStringLiteral("/c"), 32}};
        mounter.Disconnects.clear();
        EXPECT_EQ(FindAndDisconnect(QString::fromUtf8(c.prefix)), c.answer) << c.prefix;
        EXPECT_EQ(mounter.Disconnects, c.cancelled) << c.prefix;
    }
    EXPECT_TRUE(timerLog().contains("Canceling done of resource: \\\\srv\\busy, Result now N\r\n"));
}

// The replacement sleep receives nothing but the length of the pause, so it reaches the test's
// promise and thread through these globals. They must be set before the clock is replaced.
std::promise<void>* gRelease = nullptr;
std::thread* gHolder = nullptr;
int gSleeps = 0;
// The first pause lets the holder go and waits until it has gone.
void releasingSleep(int) {
    if (gSleeps++ == 0) {
        gRelease->set_value();
        gHolder->join();
    }
}

// Attempts of all threads are made one at a time: an attempt that finds the connection lock held
// waits for it in pauses of 100 ms, three to a round, and says so.
TEST_F(NetworkConnections, AnAttemptWaitsUntilTheConnectionLockIsFree) {
    std::promise<void> locked, release;
    std::thread holder([&] {
        const std::lock_guard<TCriticalSection> guard(ConnectionLock());
        locked.set_value();
        release.get_future().wait();
    });
    // Wait until the holder really has the lock. Otherwise the attempt could get it first and
    // never pause, and nothing would release the holder.
    locked.get_future().wait();
    gRelease = &release;
    gHolder = &holder;
    gSleeps = 0;
    SetRealTimeClock(nullptr, releasingSleep);
    TNetworkConnection conn = connection("//srv/data");
    QString path = shareSide();
    bool errorFlag = false;
    QString errorText;
    EXPECT_TRUE(MakeNetworkConnection(conn, path, true, errorFlag, errorText));
    // Back to the real clock before the checks, so later tests do not call releasingSleep with
    // pointers to this test's locals.
    SetRealTimeClock(nullptr, nullptr);
    EXPECT_FALSE(holder.joinable());
    // The lock is free after the first pause, yet the round of three is finished before it is
    // tried again. One round also means one "Waiting before connecting" line, as counted below.
    EXPECT_EQ(gSleeps, 3);
    EXPECT_EQ(mounter.ConnectCalls.size(), 1);
    const QByteArray log = timerLog();
    EXPECT_EQ(log.count("Waiting before connecting //srv/data\r\n"), 1) << log.toStdString();
    EXPECT_LT(log.indexOf("Waiting before connecting"), log.indexOf("Now connecting"));
}

// The server part is the two backslashes and the first name after them. An empty name there, as in
// \\\data, gives an empty result, and so does a local path. No files or mounter are involved, so
// the fixture is not used.
TEST(ShareConnectionTexts, ServerPartAndLocalName) {
    const struct {
        const char* name;
        const char* server;
    } cases[] = {{"\\\\srv\\data\\x", "\\\\srv"}, {"\\\\srv", "\\\\srv"}, {"\\\\\\data", ""}, {"/mnt/x", ""}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(ServerPartOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.server)) << c.name;
}

// The answer is the fstab mount point at or above the path, without a trailing slash. A path that
// no entry covers, or a share name instead of a local path, gives an empty string.
TEST_F(NetworkConnections, TheLocalNameIsTheConfiguredMountPointUnlessADiskIsMountedThere) {
    WriteTestFile(root + QStringLiteral("/fstab"), "//srv/data " + QFile::encodeName(point()) + " cifs user 0 0\n" +
                                                       "/dev/sdb1 " + QFile::encodeName(root) + "/disk ext4 defaults 0 0\n");
    EXPECT_EQ(ConnectionLocalName(shareSide()), point());
    EXPECT_EQ(ConnectionLocalName(point() + u'/'), point());
    EXPECT_EQ(ConnectionLocalName(root + QStringLiteral("/disk/x")), root + QStringLiteral("/disk"));
    EXPECT_EQ(ConnectionLocalName(side()), QString());
    EXPECT_EQ(ConnectionLocalName(QStringLiteral("\\\\srv\\data")), QString());
    // The same path gave root/disk three lines up. With a local disk now mounted there, the place
    // is taken and the answer is empty.
    mountTable("40 27 8:17 / " + QFile::encodeName(root) + "/disk rw - ext4 /dev/sdb1 rw\n");
    EXPECT_EQ(ConnectionLocalName(root + QStringLiteral("/disk/x")), QString());
}

// ---- The run's connections.

TEST_F(NetworkConnections, ARunThatAsksForAConnectionReachesTheMounter) {
    // The run is stricter than MakeNetworkConnection: code 53 answers true there but counts as not
    // made here, because the run cannot use a volume that is not connected.
    const struct {
        const char* what;
        int code;
        bool made;
    } cases[] = {{"connected", 0, true}, {"unreachable", 53, false}, {"conflict", 85, false}};
    for (const auto& c : cases) {
        mounter.ConnectCalls.clear();
        mounter.ConnectResults = {c.code};
        OpenTestRunLog(root + QStringLiteral("/run.log"));
        TTestPrep p;
        p.RealLeftPath = side();
        p.RealRightPath = shareSide();
        p.Connection2 = connection("\\\\srv\\data");
        EXPECT_EQ(p.MakeNetworkconnections(), c.made) << c.what;
        // Connection1 is left at its defaults, so the one recorded call comes from Connection2.
        ASSERT_EQ(mounter.ConnectCalls.size(), 1) << c.what;
        EXPECT_EQ(mounter.ConnectCalls[0].Share, u"\\\\srv\\data");
        EXPECT_EQ(mounter.ConnectCalls[0].LocalName, point());
        EXPECT_EQ(mounter.ConnectCalls[0].Username, u"ann");
        EXPECT_EQ(p.NetworkConnectionsMade, c.made) << c.what;
        // A failed attempt leaves nothing to release and is made anew by the next call.
        EXPECT_EQ(p.Connection2.DisconnectName, c.made ? point() : QString()) << c.what;
        const QByteArray log = CloseTestRunLog(root + QStringLiteral("/run.log"));
        EXPECT_EQ(p.LastRunReportSet, !c.made) << c.what;
        if (!c.made) {
            EXPECT_EQ(p.LastRunReport, u"Unable to connect to network volume") << c.what;
            EXPECT_TRUE(log.contains("Unable to connect to network volume: \\\\srv\\data\r\n")) << log.toStdString();
            // Queue the failure again for the second call. The call count of 2 then proves that
            // the first failure was not remembered as done.
            mounter.ConnectResults = {c.code};
            EXPECT_FALSE(p.MakeNetworkconnections()) << c.what;
            EXPECT_EQ(mounter.ConnectCalls.size(), 2) << c.what;
        }
    }
}

// Both sides are missing and both connections are complete, so without the monitor attempts would
// follow. With it the run makes none and still sets NetworkConnectionsMade.
TEST_F(NetworkConnections, WithAMonitorTheConnectionsAreTheMonitorsAndCountAsMade) {
    TCheckNetworkThread monitor;
    TTestPrep p;
    p.TheMonitorThread = &monitor;
    p.RealLeftPath = p.RealRightPath = shareSide();
    p.Connection1 = p.Connection2 = connection("//srv/data");
    EXPECT_TRUE(p.MakeNetworkconnections());
    EXPECT_TRUE(p.NetworkConnectionsMade);
    EXPECT_FALSE(p.LastRunReportSet);
    EXPECT_TRUE(mounter.ConnectCalls.isEmpty());
    // The monitor is a local object of this test, so the run lets go of it before either is
    // destroyed.
    p.TheMonitorThread = nullptr;
}

TEST_F(NetworkConnections, OnlyAConnectionToReleaseIsReleasedAndOnlyWithoutALiveMonitor) {
    enum MonitorState { none, live, ended };
    // Here name becomes DisconnectName and result is what the fake mounter answers for it. A null
    // logLine means that the run log has to stay empty, which is the case whenever the mounter is
    // not asked.
    const struct {
        const char* what;
        bool disconnect;
        const char* name;
        MonitorState monitor;
        int result;
        bool released;
        const char* logLine;
    } cases[] = {
        {"released", true, "/mnt/share", none, 0, true, "\r\nSuccessfully disconnected network drive /mnt/share\r\n\r\n"},
        {"a share by its name", true, "\\\\srv\\data", none, 0, true,
         "\r\nSuccessfully disconnected network drive \\\\srv\\data\r\n\r\n"},
        {"the monitor's connection", true, "/mnt/share", live, 0, false, nullptr},
        {"the ended monitor's", true, "/mnt/share", ended, 0, true, "Successfully disconnected network drive /mnt/share"},
        {"not to be released", false, "/mnt/share", none, 0, false, nullptr},
        {"never made", true, "", none, 0, false, nullptr},
        {"busy", true, "/mnt/share", none, 32, false,
         "\r\nError disconnecting network drive /mnt/share: Device or resource busy\r\n\r\n"},
        {"gone", true, "/mnt/share", none, 2250, false,
         "\r\nError disconnecting network drive /mnt/share: No such network connection\r\n\r\n"},
    };
    for (const auto& c : cases) {
        mounter.Disconnects.clear();
        mounter.DisconnectResults = {{QString::fromUtf8(c.name), c.result}};
        TCheckNetworkThread monitor;
        if (c.monitor == ended) monitor.Terminate();
        OpenTestRunLog(root + QStringLiteral("/run.log"));
        TTestPrep p;
        p.Name = QStringLiteral("Nightly");
        p.TheMonitorThread = c.monitor == none ? nullptr : &monitor;
        TNetworkConnection conn = connection("//srv/data");
        conn.Disconnect = c.disconnect;
        conn.DisconnectName = QString::fromUtf8(c.name);
        EXPECT_EQ(p.Disconnect(conn), c.released) << c.what;
        const QByteArray log = CloseTestRunLog(root + QStringLiteral("/run.log"));
        // Being asked and being released are different things: the busy and gone rows reach the
        // mounter but release nothing. The *c.name test is false for an empty name, which stands
        // for a connection never made.
        const bool called = c.disconnect && *c.name && c.monitor != live;
        EXPECT_EQ(mounter.Disconnects, called ? QStringList{QString::fromUtf8(c.name)} : QStringList()) << c.what;
        // The name is cleared on success alone. After a refusal such as 32 it is kept, so the
        // connection can still be released by a later call.
        EXPECT_EQ(conn.DisconnectName, c.released ? QString() : QString::fromUtf8(c.name)) << c.what;
        if (c.logLine)
            EXPECT_TRUE(log.contains(c.logLine)) << c.what << ": " << log.toStdString();
        else
            EXPECT_TRUE(log.isEmpty()) << c.what << ": " << log.toStdString();
        p.TheMonitorThread = nullptr;
    }
}

// The real mounter ends nothing that is not mounted: a plain folder stays, and the name is kept.
TEST_F(NetworkConnections, AFolderThatIsNoMountPointIsNotReleased) {
    // A null pointer takes the fake out and brings the real mounter into use. It reads the
    // fixture's mount table, where side() does not appear, so it has nothing to unmount.
    SetShareMounter(nullptr);
    OpenTestRunLog(root + QStringLiteral("/run.log"));
    TTestPrep p;
    TNetworkConnection conn = connection("//srv/data");
    conn.Disconnect = true;
    conn.DisconnectName = side();
    EXPECT_FALSE(p.Disconnect(conn));
    const QString log = QString::fromUtf8(CloseTestRunLog(root + QStringLiteral("/run.log")));
    // The whole log is compared, not just a part of it, so any further line would fail the test.
    EXPECT_EQ(log, QStringLiteral("\r\nError disconnecting network drive ") + side() +
                       QStringLiteral(": No such network connection\r\n\r\n"));
    EXPECT_EQ(conn.DisconnectName, side());
    EXPECT_TRUE(QFileInfo(side()).isDir());
    // Put the fake back, so the fixture's scoped member finds the state it set up.
    SetShareMounter(&mounter);
}

}  // namespace
