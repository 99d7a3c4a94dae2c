// The real-time status log: where it is written and when not, the exact shape of its entries, and
// the status dump that never waits for a busy lock.
#include "foundation/date_format.h"
#include "scheduler/realtime_status_log.h"

#include "test_helpers.h"

#include <QTemporaryDir>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Drives the status log through its public functions and compares the bytes that end up on disk.
// The fixture hands the log two hooks, a frozen clock and a query for the folder, so each expected
// text can be spelled out in full, times included. Tests then write entries or dumps and read the
// file back from a temporary directory of their own. Both hooks outlive a single test unless they
// are taken back, which is why setting and clearing them are paired in the fixture.
constexpr TDateTime kNow = 46000.5;  // 2025-12-09 12:00
TDateTime fixedNow() { return kNow; }

class StatusLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path();
        SetStatusLogClock(fixedNow);
        // The query reads the member when it is called, so a test can redirect the log by
        // assigning to folder. It captures the fixture and must not outlive it.
        SetRealtimeStatusLogFolder([this] { return folder; });
    }
    void TearDown() override {
        // Drops the lambda holding this before the fixture is destroyed; a later log call would
        // otherwise reach a dead object.
        SetRealtimeStatusLogFolder(nullptr);
        SetStatusLogClock(nullptr);
    }
    QString file() const { return dir.path() + QStringLiteral("/realtime status log.txt"); }
    QByteArray content() const { return ReadTestFile(file()); }
    static QByteArray sep() { return QByteArray(112, '-'); }
    static QByteArray at(TDateTime t = kNow) { return DateTimeToStr(t).toUtf8(); }

    QTemporaryDir dir;
    QString folder;
};

TEST_F(StatusLog, EntriesHaveTheirExactShapeAndAreAppended) {
    WriteRealtimeStatusEntry(QStringLiteral("StopMonitoring for Nightly"));
    LogMonitorStartStop(false, QStringLiteral("Nightly"), QString(), 0, false, false);
    LogMonitorStartStop(true, QStringLiteral("Nightly"), QStringLiteral("disk gone"), 2, true, true);
    // Each entry brings its own line end in front and an empty line behind, so two neighbours are
    // separated by more than one blank line. The first argument of LogMonitorStartStop selects the
    // wording: false gives START, true gives STOP with the use count and the reason on a line of
    // its own.
    const QByteArray expected = "\r\n" + sep() + "\r\n" + at() + "\r\nStopMonitoring for Nightly\r\n" + sep() +
                                "\r\n\r\n"
                                "\r\n" + sep() + "\r\n" + at() + "\r\nSTART: Realtime Monitor for Profile \"Nightly\" at " +
                                at() + "\r\nTerminated: FALSE, Finished: FALSE\r\n" + sep() + "\r\n\r\n" + "\r\n" + sep() +
                                "\r\n" + at() + "\r\nSTOP: Realtime Monitor for Profile \"Nightly\" ended at " + at() +
                                ", UsedBy:2\r\ndisk gone\r\nTerminated: TRUE, Finished: TRUE\r\n" + sep() + "\r\n\r\n";
    EXPECT_EQ(content(), expected);
}

TEST_F(StatusLog, NothingIsWrittenWithoutAMainWindowsLogFolder) {
    // No folder can mean two things, no query installed or a query that answers with an empty
    // string, and both must keep the log silent.
    for (const bool withQuery : {false, true}) {
        if (withQuery)
            SetRealtimeStatusLogFolder([] { return QString(); });
        else
            SetRealtimeStatusLogFolder(nullptr);
        EXPECT_TRUE(RealtimeStatusLogFileName().isEmpty());
        WriteRealtimeStatusEntry(QStringLiteral("x"));
        LogMonitorStartStop(false, QStringLiteral("P"), QString(), 0, false, false);
        // A fresh lock that nobody holds, so the false below comes from the missing folder and not
        // from a busy lock.
        TCriticalSection monitors;
        EXPECT_FALSE(LogRealtimeStatus(monitors, {}));
        EXPECT_FALSE(QFileInfo::exists(file()));
    }
    // A folder that cannot take the file: skipped without a word.
    folder = dir.path() + QStringLiteral("/missing/folder");
    // Needed again because the last pass of the loop left a query that returns an empty string.
    SetRealtimeStatusLogFolder([this] { return folder; });
    WriteRealtimeStatusEntry(QStringLiteral("x"));
    // Checks the folder rather than the file: the log must not create missing directories either.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(StatusLog, AnEndingExceptionIsLoggedWithItsReport) {
    try {
        throw std::runtime_error("handle lost");
    } catch (const std::exception& e) {
        LogMonitorException(QStringLiteral("Nightly: monitoring ended"), e);
    }
    const QByteArray log = content();
    // Only the start, one line and the end are compared, as the report between them is not pinned
    // down here.
    EXPECT_TRUE(log.startsWith("\r\n" + sep() + "\r\n" + at() + "\r\nNightly: monitoring ended\r\nhandle lost\r\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Where: RealTimeEnd\r\n")) << log.toStdString();
    EXPECT_TRUE(log.endsWith(sep() + "\r\n\r\n")) << log.toStdString();
}

TEST_F(StatusLog, TheDumpOfAnEmptyListIsItsHeadAlone) {
    TCriticalSection monitors;
    EXPECT_TRUE(LogRealtimeStatus(monitors, [] { return QList<TMonitorStatus>(); }));
    // Unlike an entry, a dump has no line end in front and no closing separator. The four line
    // ends are the two that follow the head and the two that close the dump.
    EXPECT_EQ(content(), sep() + "\r\nRealtime Monitoring Status at " + at() +
                             "\r\nNumber of monitor threads: 0 (array size: 0)\r\n\r\n\r\n\r\n");
}

TEST_F(StatusLog, TheDumpDescribesEveryMonitorWithAThread) {
    TMonitorStatus idle;  // an entry without a thread counts in the array size only
    idle.ProfileName = QStringLiteral("Idle");
    TMonitorStatus m;
    m.HasThread = true;
    m.ProfileName = QStringLiteral("Nightly");
    m.FolderMode = true;
    m.Daughters = 1;
    m.UsedByCounter = 2;
    m.NumberOfChanges = 7;
    m.NextFullRun = kNow + 1;
    m.HasInclusions = true;
    // One plain pattern, one with a space and one with a comma: only the last two come out in
    // quotes, which keeps the comma-separated list unambiguous.
    m.Inclusions = {QStringLiteral("*.doc"), QStringLiteral("my file.txt"), QStringLiteral("a,b")};
    m.Left.IsDaughter = true;
    m.Left.ParentName = QStringLiteral("Parent");
    m.Left.ParentRightSide = true;
    m.Left.Monitoring = true;
    m.Left.Path = QStringLiteral("/data/docs");
    m.Left.ParentOffset = QStringLiteral("/docs");
    m.Left.NotifyCount = 3;
    m.Left.EventCount = 4;
    m.Left.FilteredCount = 1;
    m.Left.LastNotify = kNow;
    m.Right.ActualMonitoredPath = QStringLiteral("/backup");
    // The monitor is numbered by its place in the list, counted from 1: idle is first and is left
    // out, so the only one described is #2. NextFullRun is kNow + 1, one day later at the same
    // hour. The left side shows the daughter wording, the right side the ordinary one.
    const QByteArray expected =
        sep() + "\r\nRealtime Monitoring Status at " + at() + "\r\nNumber of monitor threads: 1 (array size: 2)\r\n\r\n" +
        "Monitor #2: Nightly, FolderMode: TRUE, MonitorSubfolders: FALSE, Daughters: 1, Terminated: FALSE, "
        "Finished: FALSE, UsedByCounter: 2, NumberOfChanges:7, NextFullRun: " + at(kNow + 1) + "\r\n" +
        "Inclusions: *.doc,\"my file.txt\",\"a,b\"\r\n"
        "Left: is daughter of \"Parent\", ParentRightSide=TRUE, Monitoring1=TRUE, Path=/data/docs, ParentOffset1:/docs\r\n"
        "Left Notification Count: 3, Event Count: 4, Filtered Count: 1, Last Event: " + at() + "\r\n" +
        "Right: needed=FALSE, ReadDirCh2Active=FALSE, Monitoring2=FALSE Actualmonitoredpath2=/backup\r\n\r\n\r\n\r\n";
    TCriticalSection monitors;
    EXPECT_TRUE(LogRealtimeStatus(monitors, [&] { return QList<TMonitorStatus>{idle, m}; }));
    EXPECT_EQ(content(), expected);
    // The text function, given the time directly, must yield the same bytes as the file, so the
    // dump adds nothing of its own when writing.
    EXPECT_EQ(RealtimeStatusText({idle, m}, kNow).toUtf8(), expected);
}

// The scheduler's timer never waits: a lock held by another thread skips the dump, and the next
// tick writes it.
TEST_F(StatusLog, TheDumpIsSkippedWhileALockIsHeldElsewhere) {
    TCriticalSection monitors;
    // Either lock alone must be enough to skip the dump, so each is held in turn while the other
    // is free.
    for (TCriticalSection* held : {&StatusLogLock(), &monitors}) {
        std::promise<void> locked, release;
        std::thread holder([&] {
            const std::lock_guard<TCriticalSection> guard(*held);
            locked.set_value();
            release.get_future().wait();
        });
        // Without this wait the dump could run before the holder has its lock, and would then be
        // written.
        locked.get_future().wait();
        int asked = 0;
        // The lock is released only further down, so a dump that waited would hang here. These
        // checks are EXPECT, since leaving early with the thread still joinable would terminate
        // the program.
        EXPECT_FALSE(LogRealtimeStatus(monitors, [&] {
            ++asked;
            return QList<TMonitorStatus>();
        }));
        // The list is not even asked for unless the dump can go ahead.
        EXPECT_EQ(asked, 0);
        EXPECT_FALSE(QFileInfo::exists(file()));
        release.set_value();
        holder.join();
    }
    // Both locks are free again, and a missing list function counts as an empty list.
    EXPECT_TRUE(LogRealtimeStatus(monitors, {}));
    EXPECT_TRUE(content().contains("Number of monitor threads: 0 (array size: 0)"));
}

}  // namespace
