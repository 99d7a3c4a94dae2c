/*
 * Writes through a text file whose output lands in a list of byte chunks in memory, and checks
 * where chunks are cut, how line ends change and how the chunks reach a disk file. Bytes gather in
 * the buffer of log_ and move to device_.StringBuffer when it fills, at a line end, on a flush or
 * on closing. FlushTo then writes the chunks to another open text file and empties the list. I/O
 * errors are not thrown but fetched with IOResult().
 */
#include "foundation/buffer_text_file.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray Joined(const TAnsiStringList& list) {
    QByteArray all;
    for (const QByteArray& chunk : list) all += chunk;
    return all;
}

class BufferTextFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Takes away an error left by an earlier test, so that the check below sees only what
        // Rewrite reports.
        IOResult();
        device_.Assign(log_);
        log_.Rewrite();
        ASSERT_EQ(IOResult(), 0);
    }
    QString target() const { return dir_.filePath(QStringLiteral("run.log")); }
    QByteArray drainToDisk(bool flushFirst) {
        TTextFile out;
        out.Assign(target());
        out.Rewrite();
        device_.FlushTo(out, flushFirst);
        out.Close();
        QFile f(target());
        // The marker keeps a file that could not be opened apart from one that is empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir_;
    TTextFile log_;
    // Declared after log_ and so destroyed before it: log_ outlives its device at the end of each
    // test.
    TZQBufferTextFileClass device_;
};

TEST_F(BufferTextFile, OneLineBecomesOneChunkWithCrLf) {
    log_.Writeln(QByteArrayView("abc"));
    // Writeln has handed its line on already, and flushing the empty buffer must not add an empty
    // chunk.
    log_.Flush();
    ASSERT_EQ(device_.StringBuffer->Count(), 1);
    EXPECT_EQ(device_.StringBuffer->Strings(0), QByteArray("abc\r\n"));
    EXPECT_EQ(drainToDisk(false), QByteArray("abc\r\n"));
    EXPECT_EQ(device_.StringBuffer->Count(), 0);
}

TEST_F(BufferTextFile, BareLineFeedsComeOutAsCrLf) {
    log_.Write("one\ntwo\r\nthree\n\n");
    log_.Flush();
    EXPECT_EQ(Joined(*device_.StringBuffer), QByteArray("one\r\ntwo\r\nthree\r\n\r\n"));
}

TEST_F(BufferTextFile, ALineFeedOpeningAChunkGetsItsOwnCr) {
    log_.Write("a\r");
    log_.Flush();
    log_.Write("\nb");
    log_.Flush();
    ASSERT_EQ(device_.StringBuffer->Count(), 2);
    // The search for a preceding CR does not look back into the chunk before, so the joined bytes
    // are "a\r\r\nb".
    EXPECT_EQ(device_.StringBuffer->Strings(1), QByteArray("\r\nb"));
}

TEST_F(BufferTextFile, LongTextWithoutFlushIsSplitIntoChunksThatJoinUp) {
    QByteArray text;
    for (int i = 0; i < 5000; ++i) text += char('A' + i % 26);
    log_.Write(QByteArrayView(text));
    // 5000 bytes make two chunks of 2048 and leave 904 in the buffer until the flush.
    EXPECT_EQ(device_.StringBuffer->Count(), 2);  // two full buffers, the rest still pending
    log_.Flush();
    EXPECT_EQ(device_.StringBuffer->Count(), 3);
    EXPECT_EQ(device_.StringBuffer->Strings(0).size(), 2048);
    EXPECT_EQ(Joined(*device_.StringBuffer), text);
}

TEST_F(BufferTextFile, FlushTo_WithFlushFirstTakesThePendingBytesToo) {
    log_.Writeln(QByteArrayView("line"));
    log_.Write("partial");
    EXPECT_EQ(drainToDisk(true), QByteArray("line\r\npartial"));
}

TEST_F(BufferTextFile, FlushTo_WithoutFlushFirstLeavesPendingBytesForLater) {
    log_.Writeln(QByteArrayView("line"));
    log_.Write("partial");
    EXPECT_EQ(drainToDisk(false), QByteArray("line\r\n"));
    log_.Close();  // closing hands on the rest and unbinds the file
    EXPECT_EQ(device_.AssignedTo, nullptr);
    EXPECT_EQ(Joined(*device_.StringBuffer), QByteArray("partial"));
}

TEST_F(BufferTextFile, FlushTo_StopsAtTheFirstErrorAndDropsTheRest) {
    log_.Writeln(QByteArrayView("one"));
    log_.Writeln(QByteArrayView("two"));
    TTextFile closed;
    closed.Assign(target());
    // The target was assigned but never opened, so the first write fails. The list is emptied all
    // the same, and the error waits for IOResult().
    device_.FlushTo(closed, false);
    EXPECT_EQ(IOResult(), ioFileNotOpen);
    EXPECT_EQ(device_.StringBuffer->Count(), 0);
}

TEST_F(BufferTextFile, ReadingFromTheDeviceIsDenied) {
    TTextFile reader;
    TZQBufferTextFileClass device;
    device.Assign(reader);
    reader.Reset();
    EXPECT_EQ(IOResult(), 5);
    EXPECT_FALSE(reader.IsOpen());
}

TEST_F(BufferTextFile, AssignBindsAClosedUnnamedFileToTheDevice) {
    EXPECT_EQ(device_.AssignedTo, &log_);
    EXPECT_TRUE(log_.Name.isEmpty());
    EXPECT_EQ(log_.UserData, &device_);
    EXPECT_EQ(log_.BufSize, 2048u);
    EXPECT_FALSE(log_.IsDiskFile());
}

TEST_F(BufferTextFile, AFileOutlivingItsDeviceDropsItsBytes) {
    TTextFile f;
    {
        TZQBufferTextFileClass device;
        device.Assign(f);
        f.Rewrite();
        f.Write("pending");
    }
    // The file's UserData pointed at the device, which no longer exists here. Writing and closing
    // must still succeed, with the bytes going nowhere.
    f.Writeln(QByteArrayView("after"));
    f.Close();
    EXPECT_EQ(IOResult(), 0);
}

}  // namespace
