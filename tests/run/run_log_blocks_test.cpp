// The run log of a busy run is written in blocks: lines wait in the log's buffer, and the
// thread's block commit hands them to the file system once a second has passed since its last.
#include "run/run_log_blocks.h"
#include "run/run_log_lines.h"

#include "foundation/buffer_text_file.h"

#include "foundation/protocol_log.h"
#include "foundation/text_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

namespace {

QByteArray fileBytes(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// On a thread of its own, whose run log and last commit start fresh.
TEST(RunLogBlocks, TheFirstCommitOfAThreadHandsTheBufferedLinesToTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("run.log"));
    QByteArray beforeCommit, afterCommit;
    std::thread worker([&] {
        RunLog.Assign(path);
        RunLog.Rewrite();
        RunLogOpen = IOResult() == 0;
        ThreadRunLogFile = &RunLog;
        RunLogLine(QStringLiteral("copied a.txt"));
        RunLogLine(QStringLiteral("copied b.txt"));
        beforeCommit = fileBytes(path);
        CommitRunLogBlock();
        afterCommit = fileBytes(path);
        RunLog.Close();
        IOResult();
        ThreadRunLogFile = nullptr;
        RunLogOpen = false;
    });
    worker.join();
    EXPECT_EQ(beforeCommit, QByteArray());
    EXPECT_EQ(afterCommit, QByteArray("copied a.txt\r\ncopied b.txt\r\n"));
}

// The lines of several copier jobs join the run log's buffer in order; the file receives them
// when the log is flushed, not one write per job.
TEST(RunLogBlocks, DrainedCopierLinesWaitInTheLogsBufferUntilItIsWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("run.log"));
    TTextFile copierLog;
    TZQBufferTextFileClass buffer;
    buffer.Assign(copierLog);
    copierLog.Rewrite();
    TTextFile log;
    log.Assign(path);
    log.Rewrite();
    ASSERT_EQ(IOResult(), 0);
    for (const char* job : {"first", "second", "third"}) {
        copierLog.Writeln(QByteArrayView(job));
        DrainIntoRunLog(buffer, log);
        EXPECT_EQ(buffer.StringBuffer->Count(), 0) << job;
    }
    // A job's last bytes still waiting in the copier's own buffer come along as well.
    copierLog.Write("partial");
    DrainIntoRunLog(buffer, log);
    EXPECT_EQ(fileBytes(path), QByteArray());
    log.Flush();
    EXPECT_EQ(fileBytes(path), QByteArray("first\r\nsecond\r\nthird\r\npartial"));
    log.Close();
    copierLog.Close();
    IOResult();
}

// Without an open run log the commit does nothing and raises nothing.
TEST(RunLogBlocks, ACommitWithoutAnOpenLogDoesNothing) {
    std::thread worker([] {
        ThreadRunLogFile = nullptr;
        RunLogOpen = false;
        CommitRunLogBlock();
        EXPECT_EQ(IOResult(), 0);
    });
    worker.join();
}

}  // namespace
