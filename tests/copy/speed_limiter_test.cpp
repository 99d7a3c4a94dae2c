/*
 * Tests how a speed limit is divided among jobs, first in one limiter, then across limiters that
 * exchange status messages. The early tests call the limiter directly and check exact shares; the
 * message tests feed it hand-built records in place of a real peer. The last ones join limiter and
 * hub in one struct and let them talk over real pipes, once with a second process and once with
 * two hubs in the same process. Nothing moves over those pipes by itself: the waiting thread has
 * to keep handling pipe events, which is why waits go through a pumping helper.
 */
#include "copy/speed_limiter.h"

#include "foundation/format_settings.h"
#include "foundation/multi_com.h"
#include "foundation/settings_store.h"
#include "platform/named_mutex.h"
#include "platform/pipe_frame.h"
#include "platform/safe_file_write.h"
#include "profile/test_profile.h"

#include "copy_test_support.h"
#include "test_settings.h"

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <cstring>

namespace {

// Reinterprets the float's bytes as an integer, without rounding, because a group's limit travels
// in an integer field of the record. Copying the bytes avoids the undefined behaviour of reading a
// float through an int pointer.
int32_t Bits(float Value) {
    int32_t bits;
    std::memcpy(&bits, &Value, sizeof bits);
    return bits;
}

// A group report or a global-limit message as another process sends it.
TMultiComRecord Report(const QByteArray& Group, float Limit, double GroupJobs, int32_t TotalJobs, bool FromServer,
                       bool GlobalOn, double GlobalLimit) {
    // The record's fields are reused for other meanings than their names tell: ProfileRunID
    // carries the bits of the group's limit, ProfileRunningSince the group's job count, NextRun
    // the global limit, ShowCancel whether a server sent it and ManualStart the global switch. An
    // empty group name makes it a global-limit message, and the limit bits are then 0.
    TMultiComRecord record;
    record.Command = mcSpeedLimitStatus;
    record.ProfileNameUTF8 = Group;
    record.ProfileRunID = Group.isEmpty() ? 0 : Bits(Limit);
    record.ProfileRunningSince = GroupJobs;
    record.NextRun = GlobalLimit;
    record.ShowCancel = FromServer;
    record.ManualStart = GlobalOn;
    record.IntValue = TotalJobs;
    return record;
}

// The test's thread is the GUI thread: the hubs' pipe events and timers run while it waits.
void HubEventLoop() {
    // A process can have only one application object, so one that exists already is used.
    // QCoreApplication keeps references to argc and argv, which must therefore live as long as it
    // does; hence the statics.
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "copy_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

bool PumpUntil(const std::function<bool()>& Condition, int LimitMs) {
    HubEventLoop();
    return WaitUntil(
        [&] {
            // Events are handled before the condition is looked at, so that it judges the state
            // after the newest messages. Without this call the hubs on this thread would make no
            // progress during the wait.
            ProcessPipeEvents();
            return Condition();
        },
        LimitMs);
}

// A process's limiter reporting through its own hub, with group G limited to 10 MB/s.
struct TLimiterOnHub {
    TSpeedLimiter Limiter;
    TdmMultiCom Hub;  // stopped before the limiter goes
    TLimiterOnHub() {
        // The limiter is initialised before the hub learns of it, and each is then given the
        // other's address, so the struct has to stay where it was built. The hub is not started
        // here: a test can still add jobs and limits first.
        Limiter.Init();
        Hub.SetBandwidthPeer(&Limiter);
        Limiter.SetMultiCom(&Hub);
        Limiter.SetGroupLimit(QStringLiteral("G"), false, 10);
    }
};

}  // namespace

TEST(SpeedLimiter, OneProcess_SharesTheGlobalLimitAmongJobsAndTheirThreads) {
    TSpeedLimiter limiter;
    limiter.Init();
    TTestProfile nothing(QStringLiteral("Quiet"));
    // Three threads with no limit in force must still give NoSpeedLimit itself, not a third of it.
    nothing.ActiveCopyingThreadCount = 3;
    // Nothing active: no limit, and no division among threads.
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(nothing, false), NoSpeedLimit);
    nothing.ActiveCopyingThreadCount = 0;

    limiter.SetGlobalLimit(true, 10);
    TTestProfile one(QStringLiteral("One")), three(QStringLiteral("Three"));
    limiter.JobStarted(one);
    limiter.JobStarted(three);
    // Two jobs under a global limit of 10: 10 / 2 = 5 each.
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(one, false), 5.0f);
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(three, false), 5.0f);
    // A profile is one job however many threads copy; its threads share its part.
    limiter.JobStarted(three);
    limiter.JobStarted(three);
    EXPECT_EQ(limiter.JobCountOverAllProcesses(), 2);
    // Three starts of the same profile add threads, not jobs: the job's part stays 10 / 2 = 5, and
    // each of its three threads gets 5 / 3. The other job's part is unchanged.
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(three, false), 5.0f / 3.0f);
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(one, false), 5.0f);
    // A lower limit of the profile's own stays.
    one.SpeedLimit = 2;
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(one, true), 2.0f);

    // A group of limit -1 ignores the global limit; IgnoreGlobalLimits ignores the group's too.
    limiter.SetGroupLimit(QStringLiteral("Exempt"), false, -1);
    limiter.SetGroupLimit(QStringLiteral("Slow"), false, 1);
    TTestProfile exempt(QStringLiteral("Exempt nightly")), ignoring(QStringLiteral("Slow backup"));
    // Neither of these two profiles has been started. The group of limit 1 has no running job, and
    // its limit is then given whole, not divided by zero; 1 is also below the global share of 5.
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(exempt, false), NoSpeedLimit);
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(ignoring, false), 1.0f);
    ignoring.IgnoreGlobalLimits = true;
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(ignoring, false), NoSpeedLimit);
    // A profile the preparation put in no group is not limited by the group of its name.
    ignoring.IgnoreGlobalLimits = false;
    ignoring.SpeedLimiterGroupID = -1;
    // Back to the global share, 10 / 2 = 5: the asking profile is not started and so is not
    // counted among the jobs.
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(ignoring, false), 5.0f);

    // Jobs that end give their part back.
    limiter.JobEnded(three);
    limiter.JobEnded(three);
    // Ends are counted against starts. Two of three threads have ended, so the profile is still
    // one job; only the third end takes it out of the count.
    EXPECT_EQ(limiter.JobCountOverAllProcesses(), 2);
    limiter.JobEnded(three);
    EXPECT_EQ(limiter.JobCountOverAllProcesses(), 1);
    // The profile's own limit of 2 is still set, but passing false leaves it out, so the only job
    // left gets the whole 10.
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(one, false), 10.0f);
}

TEST(SpeedLimiter, GroupLimit_IsSharedByTheGroupsJobs) {
    TSpeedLimiter limiter;
    limiter.Init();
    limiter.SetGroupLimit(QStringLiteral("G"), false, 10);
    limiter.SetGroupLimit(QStringLiteral("Free"), false, 0);
    // The group comes from the start of the profile's name, up to a space or a semicolon, so both
    // spellings belong to G.
    TTestProfile a(QStringLiteral("G first")), b(QStringLiteral("G;second")), free(QStringLiteral("Free one"));
    limiter.JobStarted(a);
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(a, false), 10.0f);
    limiter.JobStarted(b);
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(a, false), 5.0f);
    EXPECT_EQ(limiter.GroupJobCountOverAllProcesses(QStringLiteral("G")), 2);
    limiter.JobStarted(free);
    // A group limit of 0 means no limit, and an unknown group reads as 0 too.
    EXPECT_FLOAT_EQ(limiter.GetSpeedLimitForProfile(free, false), NoSpeedLimit);
    EXPECT_FLOAT_EQ(limiter.GetGroupLimit(QStringLiteral("G")), 10.0f);
    EXPECT_FLOAT_EQ(limiter.GetGroupLimit(QStringLiteral("Unknown")), 0.0f);
    // The index does not follow the order of the SetGroupLimit calls: G was set first and has
    // index 1. A profile whose name fits no group gets -1.
    EXPECT_EQ(limiter.GetGroupIndexOfProfile(free), 0);
    EXPECT_EQ(limiter.GetGroupIndexOfProfile(a), 1);
    EXPECT_EQ(limiter.GetGroupIndexOfProfile(TTestProfile(QStringLiteral("Other"))), -1);
}

TEST(SpeedLimiter, Settings_ANegativeGlobalLimitIsOffAndIsWrittenBackNegative) {
    QTemporaryDir dir;
    auto ini = UseTestSettings(dir);
    const QString separator = FormatSettings().DecimalSeparator;
    // The sign holds the switch and the rest the value: -2.5 reads as a limit of 2.5 that is off.
    // The number is written with the decimal separator of the format settings, so the text has to
    // be built with it.
    WriteSetting(QStringLiteral("GlobalSpeedLimit"), QStringLiteral("-2") + separator + QStringLiteral("5"),
                 QStringLiteral("Main"));
    // The first pair is spelled out because the list's element type is deduced from it. The values
    // cover a plain limit, the exempting -1, another negative number and text that is no number;
    // the last two must read as 0.
    for (const auto& [name, value] : {std::pair{"G", "4"}, {"H", "-1"}, {"X", "-2"}, {"Y", "abc"}})
        ini->WriteString("GroupSpeedLimits", name, value);
    TSpeedLimiter limiter;
    limiter.Init();
    limiter.ReadSettings();
    EXPECT_FALSE(limiter.GlobalLimitOn());
    EXPECT_DOUBLE_EQ(limiter.GlobalLimit(), 2.5);
    EXPECT_FLOAT_EQ(limiter.GetGroupLimit(QStringLiteral("G")), 4.0f);
    EXPECT_FLOAT_EQ(limiter.GetGroupLimit(QStringLiteral("H")), -1.0f);
    EXPECT_FLOAT_EQ(limiter.GetGroupLimit(QStringLiteral("X")), 0.0f);
    EXPECT_FLOAT_EQ(limiter.GetGroupLimit(QStringLiteral("Y")), 0.0f);
    // Blanked first, so that the text read below can only come from WriteSettings.
    WriteSetting(QStringLiteral("GlobalSpeedLimit"), QString(), QStringLiteral("Main"));
    limiter.WriteSettings();
    EXPECT_EQ(ReadSetting(QStringLiteral("GlobalSpeedLimit"), QStringLiteral("Main")),
              QStringLiteral("-2") + separator + QStringLiteral("5"));
    EXPECT_EQ(ini->ReadString("GroupSpeedLimits", "G", ""), QByteArray("4"));
    // "none" is the default handed to ReadString; getting it back shows that the entry with the
    // unusable value is gone after writing.
    EXPECT_EQ(ini->ReadString("GroupSpeedLimits", "X", "none"), QByteArray("none"));
    // A missing value: 100 MB/s, off.
    DeleteSetting(QStringLiteral("GlobalSpeedLimit"), QStringLiteral("Main"));
    limiter.ReadSettings();
    EXPECT_FALSE(limiter.GlobalLimitOn());
    EXPECT_DOUBLE_EQ(limiter.GlobalLimit(), 100.0);
    DropTestSettings();
}

TEST(SpeedLimiter, StatusMessages_CountTheOtherProcessesJobs) {
    // A server: a client reports one job in G; the global switch of the server stays on.
    TSpeedLimiter server;
    server.Init();
    server.MakeServer();
    server.SetGlobalLimit(true, 100);
    server.SetGroupLimit(QStringLiteral("G"), false, 10);
    TTestProfile own(QStringLiteral("G here"));
    server.JobStarted(own);
    server.AddClient(7);
    // The record says the global switch is off, yet a group report must not change the server's
    // switch. It only adds the client's job: 1 own + 1 reported = 2, and 10 / 2 = 5 is below the
    // global share of 100 / 2 = 50.
    server.HandleStatusMessage(7, Report("G", 10, 1, 1, false, false, 100));
    EXPECT_TRUE(server.GlobalLimitOn());
    EXPECT_EQ(server.GroupJobCountOverAllProcesses(QStringLiteral("G")), 2);
    EXPECT_FLOAT_EQ(server.GetSpeedLimitForProfile(own, false), 5.0f);
    // A message of the same role is not meant for a server.
    server.HandleStatusMessage(7, Report("G", 10, 5, 5, true, false, 100));
    // The five jobs of that report were not taken over.
    EXPECT_EQ(server.GroupJobCountOverAllProcesses(QStringLiteral("G")), 2);
    // A global-limit message does switch it; one without a limit keeps the value.
    server.HandleStatusMessage(7, Report("", 0, 0, 0, false, false, 0));
    EXPECT_FALSE(server.GlobalLimitOn());
    EXPECT_DOUBLE_EQ(server.GlobalLimit(), 100.0);
    // A client that goes takes its jobs along.
    server.RemoveClient(7);
    EXPECT_EQ(server.GroupJobCountOverAllProcesses(QStringLiteral("G")), 1);
    EXPECT_EQ(server.ClientCount(), 0);

    // A client takes the others' counts and the global switch from the server's report.
    TSpeedLimiter client;
    client.Init();
    client.MakeClient();
    client.HandleStatusMessage(3, Report("G", 10, 1, 1, true, true, 30));
    EXPECT_TRUE(client.GlobalLimitOn());
    EXPECT_DOUBLE_EQ(client.GlobalLimit(), 30.0);
    // The client never set a limit for G; it learned the 10 from the bits in the report.
    EXPECT_FLOAT_EQ(client.GetGroupLimit(QStringLiteral("G")), 10.0f);
    TTestProfile mine(QStringLiteral("G there"));
    client.JobStarted(mine);
    // One job here and one reported by the server: 10 / 2 = 5, below the global 30 / 2 = 15.
    EXPECT_FLOAT_EQ(client.GetSpeedLimitForProfile(mine, false), 5.0f);
    // Counts that are no numbers in range never wrap or overflow.
    client.HandleStatusMessage(3, Report("G", 10, std::numeric_limits<double>::quiet_NaN(), -5, true, true, 30));
    // NaN and -5 count as no foreign jobs, which leaves the client's own one.
    EXPECT_EQ(client.GroupJobCountOverAllProcesses(QStringLiteral("G")), 1);
    client.HandleStatusMessage(3, Report("G", 10, 1e300, INT32_MAX, true, true, 30));
    // INT32_MAX foreign jobs plus the own one would overflow; the sum stops at the largest value.
    EXPECT_EQ(client.JobCountOverAllProcesses(), INT32_MAX);
}

// Run in a helper process by the test below: one job in group G, reporting what it sees.
TEST(SpeedLimiterChildProcess, JoinsGroupGAndReportsItsView) {
    const QByteArray run = qgetenv("QV_SPEED_CHILD_RUN");
    const QByteArray report = qgetenv("QV_SPEED_CHILD_REPORT");
    if (run.isEmpty() || report.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    // Has to come before the hub starts, so that the helper looks for its server in the folder the
    // parent test uses.
    SetNamedMutexFolder(QString::fromUtf8(run));
    HubEventLoop();
    TLimiterOnHub process;
    TSpeedLimiter& limiter = process.Limiter;
    TdmMultiCom& hub = process.Hub;
    TTestProfile job(QStringLiteral("G helper"));
    limiter.JobStarted(job);
    hub.Start();
    // Reports until the test stops it (or a minute has passed).
    for (int i = 0; i < 1200; ++i) {
        // Writes role, jobs in G and limit, separated by spaces, such as "client 2 5". The parent
        // compares the whole text, so a change of format has to be made in both tests.
        const QByteArray view = QByteArray(hub.IsServer() ? "server " : "client ") +
                                QByteArray::number(limiter.GroupJobCountOverAllProcesses(QStringLiteral("G"))) + ' ' +
                                QByteArray::number(limiter.GetSpeedLimitForProfile(job, false));
        SafeWriteFile(QString::fromUtf8(report), view);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // No event loop runs here, so the hub gets its messages only through this call, once per
        // round.
        ProcessPipeEvents();
    }
}

TEST(SpeedLimiterTwoProcesses, OneJobEachInGroupG_EachSeesTwoJobsAndAHalfShare) {
    HubEventLoop();
    QTemporaryDir dir;
    const QString run = dir.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(run));
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SetNamedMutexFolder(run);
    const QString report = dir.filePath(QStringLiteral("child.txt"));
    {
        TLimiterOnHub process;
        TSpeedLimiter& limiter = process.Limiter;
        TdmMultiCom& hub = process.Hub;
        // Set in this process only. The helper's limiter starts without it, and the check after
        // the exchange shows that its reports do not switch it off.
        limiter.SetGlobalLimit(true, 100);
        TTestProfile job(QStringLiteral("G server"));
        limiter.JobStarted(job);
        hub.Start();
        // Started before the helper exists, so this hub takes the server role and the helper has
        // to become the client.
        ASSERT_TRUE(hub.IsServer());

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QV_SPEED_CHILD_RUN"), run);
        env.insert(QStringLiteral("QV_SPEED_CHILD_REPORT"), report);
        child.setProcessEnvironment(env);
        // Starts this same test program again; the filter makes it run only the helper test, which
        // the two variables keep from skipping.
        child.setProgram(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
        child.setArguments({QStringLiteral("--gtest_filter=SpeedLimiterChildProcess.*")});
        child.start();
        ASSERT_TRUE(child.waitForStarted());
        // Kept while the child is known to run, since processId() returns 0 once it has ended.
        const qint64 pid = child.processId();

        // Both sides must agree at the same moment: two jobs in G, and 10 / 2 = 5 for each, as the
        // global share of 100 / 2 = 50 is higher.
        const bool agreed = PumpUntil(
            [&] {
                return ReadTestFile(report) == QByteArray("client 2 5") &&
                       limiter.GroupJobCountOverAllProcesses(QStringLiteral("G")) == 2 &&
                       limiter.GetSpeedLimitForProfile(job, false) == 5.0f;
            },
            30000);
        EXPECT_TRUE(agreed) << "child sees: " << ReadTestFile(report).constData() << ", server sees "
                            << limiter.GroupJobCountOverAllProcesses(QStringLiteral("G")) << " jobs, limit "
                            << limiter.GetSpeedLimitForProfile(job, false);
        EXPECT_TRUE(limiter.GlobalLimitOn());
        EXPECT_DOUBLE_EQ(limiter.GlobalLimit(), 100.0);

        ::kill(pid_t(pid), SIGTERM);
        EXPECT_TRUE(child.waitForFinished(30000));
        // The helper's job leaves with it.
        EXPECT_TRUE(PumpUntil([&] { return limiter.GroupJobCountOverAllProcesses(QStringLiteral("G")) == 1; }, 30000));
        hub.StopPipes(false);
    }
    // Reset only after the block above has destroyed the hub. The temporary folder is deleted when
    // the test ends, and later tests must not be left pointing at it.
    SetNamedMutexFolder(QString());
}

TEST(SpeedLimiterHubs, ClientTakesOverTheServerRoleAfterTheServerWent) {
    HubEventLoop();
    QTemporaryDir dir;
    const QString run = dir.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(run));
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SetNamedMutexFolder(run);
    {
        // Held by pointer so that the server can be destroyed in the middle of the test while the
        // second hub lives on.
        auto first = std::make_unique<TLimiterOnHub>();
        TLimiterOnHub second;
        first->Hub.Start();
        second.Hub.Start();
        ASSERT_TRUE(first->Hub.IsServer());
        ASSERT_TRUE(second.Hub.IsClient());
        // Both hubs live on this thread, so one pumping wait serves the two ends of the pipe. The
        // server must have counted its client before it goes, or no takeover from a connected
        // client would be tested.
        EXPECT_TRUE(PumpUntil([&] { return first->Limiter.ClientCount() == 1; }, 30000));
        EXPECT_FALSE(second.Limiter.IsServer());
        // The server goes; the client tries again two seconds later and binds the pipe itself.
        first.reset();
        // Hub and limiter each keep a role, and the takeover is complete only when both say
        // server.
        EXPECT_TRUE(PumpUntil([&] { return second.Hub.IsServer() && second.Limiter.IsServer(); }, 30000));
    }
    SetNamedMutexFolder(QString());
}
