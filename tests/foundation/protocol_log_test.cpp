/*
 * Checks the log files a thread writes, along with the tick counter, the global wake event and one
 * exception class. On a worker, ThreadLogActive opens the thread's protocol log on first use,
 * under a name made of the base name and the thread id, and FlushThreadLog brings the buffered run
 * log to disk. The logs and their flags belong to a thread, whereas ProtocolLogOn and the base
 * name hold for the whole process, which is why the fixture saves and restores those two.
 */
#include "foundation/basics.h"
#include "foundation/buffer_text_file.h"
#include "foundation/prep_exception.h"
#include "foundation/protocol_log.h"
#include "platform/thread_id.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <thread>

namespace {

// Each test runs its thread-local work on a fresh thread; the switches are restored afterwards.
class ProtocolLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        base_ = dir_.filePath(QStringLiteral("FTPLOG.TXT"));
        oldOn_ = ProtocolLogOn;
        oldBase_ = ProtocolLogBaseName();
    }
    void TearDown() override {
        ProtocolLogOn = oldOn_;
        SetProtocolLogBaseName(oldBase_);
    }
    // Joins before it returns, so values stored through captured references can be read straight
    // afterwards. A failed ASSERT inside the work leaves just the lambda; the test body goes on.
    static void OnWorker(const std::function<void()>& work) { std::thread(work).join(); }
    QStringList files() const { return QDir(dir_.path()).entryList(QDir::Files); }
    // The marker keeps a file that cannot be opened apart from an empty one, which the flush test
    // relies on.
    static QByteArray read(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir_;
    QString base_;
    bool oldOn_ = false;
    QString oldBase_;
};

TEST_F(ProtocolLog, WorkerLogIsNamedAfterTheBaseAndStartsWithMarkAndHeading) {
    ProtocolLogOn = true;
    SetProtocolLogBaseName(base_);
    uint32_t id = 0;
    bool active = false;
    OnWorker([&] {
        // Taken on the worker itself, because its id is part of the file name checked below.
        id = CurrentThreadId();
        active = ThreadLogActive();
        if (active) {
            ThreadLog.Writeln(QByteArrayView("USER anonymous"));
            ThreadLog.Writeln(QStringView(u"230 Gr\u00FC\u00DF dich"));
            ThreadLog.Writeln(QByteArrayView("\xE9", 1));
            ThreadLog.Close();
        }
    });
    ASSERT_TRUE(active);
    const QString expectedName = QStringLiteral("FTPLOG.TXT.thread%1.log").arg(id);
    EXPECT_EQ(files(), QStringList{expectedName});
    // The literal is split after the byte order mark because a hex escape takes every hex digit
    // that follows it, and the F of "FTP" is one.
    EXPECT_EQ(read(dir_.filePath(expectedName)),
              QByteArray("\xEF\xBB\xBF" "FTP Log for separate thread\r\n"
                         "USER anonymous\r\n"
                         "230 Gr\xC3\xBC\xC3\x9F dich\r\n"
                         "\xE9\r\n"));
}

TEST_F(ProtocolLog, AnExistingFileOfThatNameIsTruncated) {
    ProtocolLogOn = true;
    SetProtocolLogBaseName(base_);
    OnWorker([&] {
        // Uses the worker's own id, so this is the very file that ThreadLogActive is about to
        // create.
        QFile old(base_ + QStringLiteral(".thread%1.log").arg(CurrentThreadId()));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("stale lines that must go\r\n");
        old.close();
        ASSERT_TRUE(ThreadLogActive());
        ThreadLog.Close();
        EXPECT_EQ(read(old.fileName()), QByteArray("\xEF\xBB\xBF" "FTP Log for separate thread\r\n"));
    });
}

TEST_F(ProtocolLog, TheGuiThreadNeverCreatesAPerThreadFile) {
    ASSERT_TRUE(IsGuiThread);
    ProtocolLogOn = true;
    SetProtocolLogBaseName(base_);
    // Both switches would allow a log, yet the GUI thread just gets the current state of
    // ThreadLogOpen and no file appears.
    EXPECT_EQ(ThreadLogActive(), ThreadLogOpen);
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(ProtocolLog, NothingIsCreatedWhileLoggingIsOffOrHasNoBaseName) {
    struct Case {
        bool on;
        bool withBase;
    };
    // Each row lacks one of the two conditions, so neither the switch nor the base name is enough
    // alone.
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        ProtocolLogOn = c.on;
        SetProtocolLogBaseName(c.withBase ? base_ : QString());
        OnWorker([] { EXPECT_FALSE(ThreadLogActive()); });
        EXPECT_TRUE(files().isEmpty());
    }
}

TEST_F(ProtocolLog, AThreadWhoseLogCannotBeCreatedNeverTriesAgain) {
    ProtocolLogOn = true;
    // The folder "missing" does not exist, so the file cannot be created.
    SetProtocolLogBaseName(dir_.filePath(QStringLiteral("missing/FTPLOG.TXT")));
    OnWorker([&] {
        EXPECT_FALSE(ThreadLogActive());
        EXPECT_TRUE(ThreadLogTried);
        SetProtocolLogBaseName(base_);  // now it could be created, but the thread had its try
        EXPECT_FALSE(ThreadLogActive());
        EXPECT_FALSE(ThreadLog.IsOpen());
    });
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(ProtocolLog, APendingWriteErrorMakesOneCallReturnFalse) {
    ProtocolLogOn = true;
    SetProtocolLogBaseName(base_);
    OnWorker([] {
        ASSERT_TRUE(ThreadLogActive());
        InOutRes = 39;  // as a failed write leaves it
        // The call that meets the error reports it once and clears it: false here, true on the
        // next call, with the log open throughout.
        EXPECT_FALSE(ThreadLogActive());
        EXPECT_TRUE(ThreadLogActive());
        EXPECT_TRUE(ThreadLogOpen);
        ThreadLog.Close();
    });
}

TEST_F(ProtocolLog, FlushThreadLog_CommitsADiskRunLogAndKeepsItOpen) {
    const QString runLog = dir_.filePath(QStringLiteral("run.log"));
    OnWorker([&] {
        RunLog.Assign(runLog);
        RunLog.Rewrite();
        RunLogOpen = IOResult() == 0;
        RunLog.Writeln(QByteArrayView("first"));
        // The line is still in the buffer, so the file exists but is empty until the flush.
        EXPECT_EQ(read(runLog), QByteArray());
        const uint64_t before = TickCount64();
        FlushThreadLog();
        EXPECT_TRUE(RunLogOpen);
        EXPECT_GE(uint64_t(RunLogFlushedAt), before);
        EXPECT_LE(uint64_t(RunLogFlushedAt), TickCount64());
        EXPECT_EQ(read(runLog), QByteArray("first\r\n"));
        // Writing goes on after the flush, and the final check finds both lines, so the flush must
        // not truncate the file or move back to its start.
        RunLog.Writeln(QByteArrayView("second"));
        RunLog.Close();
        EXPECT_EQ(read(runLog), QByteArray("first\r\nsecond\r\n"));
    });
}

TEST_F(ProtocolLog, FlushThreadLog_FailedReopenClosesTheRunLog) {
    const QString runLog = dir_.filePath(QStringLiteral("run.log"));
    OnWorker([&] {
        RunLog.Assign(runLog);
        RunLog.Rewrite();
        RunLogOpen = true;
        // An open file can be deleted on Linux: the handle stays usable but the name is gone, so
        // reopening by name must fail.
        ASSERT_TRUE(QFile::remove(runLog));
        FlushThreadLog();
        EXPECT_FALSE(RunLogOpen);
        EXPECT_FALSE(RunLog.IsOpen());
        // The flush time is recorded even though the log was lost.
        EXPECT_GT(RunLogFlushedAt, 0);
    });
}

TEST_F(ProtocolLog, FlushThreadLog_LeavesABufferDeviceAlone) {
    OnWorker([] {
        TZQBufferTextFileClass device;
        // Connects RunLog to a memory device, which has no file to close and reopen.
        device.Assign(RunLog);
        RunLog.Rewrite();
        RunLogOpen = true;
        RunLog.Write("pending");
        FlushThreadLog();
        EXPECT_TRUE(RunLogOpen);
        EXPECT_TRUE(RunLog.IsOpen());
        EXPECT_EQ(device.AssignedTo, &RunLog);
        // The flush passed nothing on to the device, so the count is still zero.
        EXPECT_EQ(device.StringBuffer->Count(), 0);
        EXPECT_GT(RunLogFlushedAt, 0);
        RunLog.Close();
    });
}

TEST_F(ProtocolLog, ANewThreadStartsWithoutLogs) {
    OnWorker([] {
        EXPECT_EQ(ThreadRunLogFile, nullptr);
        EXPECT_FALSE(ThreadLogOpen);
        EXPECT_FALSE(ThreadLogTried);
        EXPECT_FALSE(RunLogOpen);
        EXPECT_EQ(RunLogFlushedAt, 0);
        EXPECT_FALSE(RunLog.IsOpen());
    });
}

TEST(TickCount, NeverGoesBackAcrossThreads) {
    std::vector<std::thread> threads;
    // Goes from false to true and never back, so the four threads can store to it without further
    // locking.
    std::atomic<bool> backwards{false};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            uint64_t last = TickCount64();
            for (int i = 0; i < 20000; ++i) {
                const uint64_t now = TickCount64();
                // Equal values are fine, since many calls fall within one tick; a smaller value is
                // the error. Each thread compares with its own last reading.
                if (now < last) backwards = true;
                last = now;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(backwards);
}

TEST(GlobalWakeEvent, IsAManualResetEventCreatedUnsignalled) {
    EXPECT_FALSE(GlobalWakeEvent.IsSet());
    std::thread([] { GlobalWakeEvent.SetEvent(); }).join();
    // A wait of 0 just polls. The second poll would fail if a successful wait consumed the signal,
    // as it does with an auto-reset event.
    EXPECT_TRUE(GlobalWakeEvent.WaitFor(0));
    EXPECT_TRUE(GlobalWakeEvent.WaitFor(0));  // stays set until reset
    GlobalWakeEvent.ResetEvent();
    EXPECT_FALSE(GlobalWakeEvent.WaitFor(0));
}

TEST(PrepException, IsASoftException) {
    try {
        throw EPrepException(QStringLiteral("Cannot access /x"));
    } catch (const SoftException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot access /x"));
    }
}

}  // namespace
