/*
 * Checks that a window's shutdown block reason reaches an inhibitor program as an argument, and
 * that clearing the reason ends the command this program holds. The tests write a small shell
 * script into a temporary directory, name it with SetShutdownInhibitProgram, and then set and
 * clear reasons, or drive a TShutdownInhibitor directly. The holding script leaves its arguments
 * and its child's process id in files beside itself; RecordedArgs and HeldCommand read those, and
 * Ends watches /proc until the child is over. The program is a setting shared by all windows, so
 * it has to be chosen before a reason is set.
 */
#include "platform/shutdown_inhibitor.h"

#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

// Stand-ins for systemd-inhibit. The holding one records its arguments (NUL-separated) and runs
// the command it was given as its child, as systemd-inhibit does once logind granted the lock,
// then records that child's process id; nothing before the command starts a process, so the
// command is its first child. The refusing one ends at once, as systemd-inhibit does when logind
// refuses the lock.
const char kHoldingScript[] =
    "#!/bin/sh\n"
    "dir=${0%/*}\n"
    "printf '%s\\0' \"$@\" > \"$dir/args\"\n"
    "shift 3\n"
    "\"$@\" &\n"
    "echo $! > \"$dir/child.tmp\" && mv \"$dir/child.tmp\" \"$dir/child\"\n"
    "wait\n";
const char kRefusingScript[] = "#!/bin/sh\nexit 1\n";

class ShutdownInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // The program setting outlives the fixture while dir_ is deleted with it, so without this
    // reset a later test could be left with the path of a deleted script.
    void TearDown() override { SetShutdownInhibitProgram(QString()); }

    QString WriteProgram(const char* body) {
        const QString path = dir_.filePath(u"systemd-inhibit"_qs);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(body);
        // Closing flushes the script and has to come before any start: Linux refuses to execute a
        // file that is still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QList<QByteArray> RecordedArgs() {
        QFile f(dir_.filePath(u"args"_qs));
        if (!f.open(QIODevice::ReadOnly)) return {};
        QByteArray all = f.readAll();
        // Five arguments leave five NULs, which would split into six parts with an empty one at
        // the end.
        all.chop(1);  // the last NUL
        return all.split('\0');
    }

    // The held command's process id, once the stand-in has written it (bounded wait).
    pid_t HeldCommand() {
        for (int i = 0; i < 1000; ++i) {
            QFile f(dir_.filePath(u"child"_qs));
            if (f.open(QIODevice::ReadOnly)) return pid_t(f.readAll().trimmed().toLongLong());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Reached after about ten seconds (1000 tries of 10 ms). Callers check for 0, because
        // /proc/0 does not exist and Ends(0) would pass at once.
        return 0;
    }

    // True once pid has ended: gone, or a zombie waiting for whoever adopted it (bounded wait).
    static bool Ends(pid_t pid) {
        for (int i = 0; i < 1000; ++i) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly)) return true;
            const QByteArray line = stat.readAll();
            // The state letter follows the command name, which stands in parentheses and may
            // itself hold spaces or parentheses, hence the search for the last one. In "123
            // (sleep) Z 1" it is at index 10, so the rest starts at 12 with "Z".
            const QByteArray rest = line.mid(line.lastIndexOf(')') + 2);
            if (rest.startsWith('Z') || rest.startsWith('X')) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    QTemporaryDir dir_;
};

}  // namespace

TEST_F(ShutdownInhibitorTest, ClearBeforeAnySetDoesNothing) {
    SetShutdownInhibitProgram(WriteProgram(kHoldingScript));
    QObject window;
    ClearShutdownBlockReason(&window);
    EXPECT_FALSE(ShutdownBlocked(&window));
    EXPECT_TRUE(ShutdownBlockReasonText(&window).isEmpty());
    // The holding script writes args as its first act, so a missing file shows that no program was
    // started.
    EXPECT_FALSE(QFile::exists(dir_.filePath(u"args"_qs)));
}

TEST_F(ShutdownInhibitorTest, WithoutInhibitProgramTheReasonIsOnlyRecorded) {
    SetShutdownInhibitProgram(QString());
    QObject window;
    SetShutdownBlockReason(&window, u"Synchronizing profiles"_qs);
    EXPECT_EQ(ShutdownBlockReasonText(&window).toStdString(), "Synchronizing profiles");
    EXPECT_FALSE(ShutdownBlocked(&window));
    ClearShutdownBlockReason(&window);
    EXPECT_TRUE(ShutdownBlockReasonText(&window).isEmpty());
}

TEST_F(ShutdownInhibitorTest, HelperGetsTheReasonAsOneArgumentAndHoldsUntilCleared) {
    SetShutdownInhibitProgram(WriteProgram(kHoldingScript));
    QObject window;
    // Quotes, substitutions, a glob, a non-ASCII letter and a line break would each come out
    // changed if a shell parsed the reason. The line break is also why the arguments are recorded
    // with NULs between them.
    const QString reason = u"Copying \"files\"; $(touch x) `y` * \u00e9\nsecond line"_qs;
    SetShutdownBlockReason(&window, reason);
    EXPECT_TRUE(ShutdownBlocked(&window));
    EXPECT_EQ(ShutdownBlockReasonText(&window), reason);
    const QList<QByteArray> expected = {"--what=shutdown", "--why=" + reason.toUtf8(), "--mode=block", "sleep", "infinity"};
    EXPECT_EQ(RecordedArgs(), expected);
    EXPECT_FALSE(QFile::exists(dir_.filePath(u"x"_qs)));

    const pid_t held = HeldCommand();
    ASSERT_GT(held, 0);
    ClearShutdownBlockReason(&window);
    EXPECT_FALSE(ShutdownBlocked(&window));
    EXPECT_TRUE(ShutdownBlockReasonText(&window).isEmpty());
    EXPECT_TRUE(Ends(held));
}

TEST_F(ShutdownInhibitorTest, NewReasonReplacesTheHelper) {
    SetShutdownInhibitProgram(WriteProgram(kHoldingScript));
    QObject window;
    SetShutdownBlockReason(&window, u"first"_qs);
    const pid_t firstHeld = HeldCommand();
    ASSERT_GT(firstHeld, 0);
    // Without this the next HeldCommand would find the first helper's file and return its process
    // id instead of waiting for the second.
    QFile::remove(dir_.filePath(u"child"_qs));
    SetShutdownBlockReason(&window, u"second"_qs);
    EXPECT_TRUE(ShutdownBlocked(&window));
    EXPECT_EQ(ShutdownBlockReasonText(&window).toStdString(), "second");
    EXPECT_EQ(RecordedArgs().value(1).toStdString(), "--why=second");
    EXPECT_TRUE(Ends(firstHeld));
    const pid_t secondHeld = HeldCommand();
    ClearShutdownBlockReason(&window);
    EXPECT_TRUE(Ends(secondHeld));
}

// Both helpers write to the same args and child files, so this test looks at each window's
// reported state and not at the recordings.
TEST_F(ShutdownInhibitorTest, EachWindowHoldsItsOwnLock) {
    SetShutdownInhibitProgram(WriteProgram(kHoldingScript));
    QObject main, other;
    SetShutdownBlockReason(&main, u"main"_qs);
    SetShutdownBlockReason(&other, u"other"_qs);
    ClearShutdownBlockReason(&main);
    EXPECT_FALSE(ShutdownBlocked(&main));
    EXPECT_TRUE(ShutdownBlocked(&other));
    EXPECT_EQ(ShutdownBlockReasonText(&other).toStdString(), "other");
    ClearShutdownBlockReason(&other);
    EXPECT_FALSE(ShutdownBlocked(&other));
}

TEST_F(ShutdownInhibitorTest, RefusedLockReportsNotBlocked) {
    SetShutdownInhibitProgram(WriteProgram(kRefusingScript));
    QObject window;
    SetShutdownBlockReason(&window, u"busy"_qs);
    EXPECT_FALSE(ShutdownBlocked(&window));
    // The reason stays readable though no lock is held: text and blocked state are separate
    // answers.
    EXPECT_EQ(ShutdownBlockReasonText(&window).toStdString(), "busy");
    ClearShutdownBlockReason(&window);
}

TEST_F(ShutdownInhibitorTest, MissingProgramReportsNotBlocked) {
    TShutdownInhibitor inhibitor(dir_.filePath(u"no-such-program"_qs));
    EXPECT_FALSE(inhibitor.Acquire(u"busy"_qs));
    EXPECT_FALSE(inhibitor.IsBlocked());
    // Release is also called after a failed Acquire, when there is no helper to end.
    inhibitor.Release();
}

TEST_F(ShutdownInhibitorTest, InhibitorReleasesOnDestruction) {
    pid_t held = 0;
    {
        TShutdownInhibitor inhibitor(WriteProgram(kHoldingScript));
        ASSERT_TRUE(inhibitor.Acquire(u"busy"_qs));
        EXPECT_TRUE(inhibitor.IsBlocked());
        held = HeldCommand();
        ASSERT_GT(held, 0);
    }
    EXPECT_TRUE(Ends(held));
}
