/*
 * Checks that alternate streams, stored as user extended attributes, can be listed, written, read
 * and copied, and that a refused write leaves the old value whole. The fixture makes two small
 * files in a temporary folder and skips its tests where the file system keeps no such attributes.
 * Streams are named either plainly, as one, or in full, as :one:$DATA, and both forms reach the
 * same stream. Tests of the copy's log lines put a RunLogCapture around the call.
 */
#include "filesystem/alternate_streams.h"

#include "foundation/text_file.h"
#include "foundation/protocol_log.h"
#include "platform/extended_attributes.h"
#include "platform/file_api.h"
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

namespace {

// Points this thread's run log at a disk file for the life of the object.
class RunLogCapture {
public:
    // The file is opened before the globals refer to it, so nothing can be logged to an unopened
    // file.
    explicit RunLogCapture(const QString& path) : path_(path) {
        file_.Assign(path);
        file_.Rewrite();
        ThreadRunLogFile = &file_;
        RunLogOpen = true;
    }
    // Runs before file_ is destroyed, so the global pointer is never left dangling.
    ~RunLogCapture() {
        ThreadRunLogFile = nullptr;
        RunLogOpen = false;
    }
    // Closes the log first so that buffered lines reach the disk. Call it after the last action
    // that logs, because the file stays closed.
    QByteArray Text() {
        file_.Close();
        QFile f(path_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QString path_;
    TTextFile file_;
};

class AlternateStreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        src_ = MakeFile(QStringLiteral("src"));
        dst_ = MakeFile(QStringLiteral("dst"));
        if (!WriteAlternateStream(src_, QStringLiteral("probe"), "x") && GetLastOSError() == oserr::NotSupported)
            GTEST_SKIP() << "the test folder's file system keeps no user attributes";
        // A probe left behind would count as a stream of src_ and upset the tests that expect none
        // or exactly two.
        xattrs::Remove(src_, QStringLiteral("user.probe"));
    }
    QString MakeFile(const QString& name) {
        QFile f(dir_.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("main");
        return f.fileName();
    }

    QTemporaryDir dir_;
    QString src_, dst_;
};

// With nothing to copy, the copy returns false as well, so false alone does not mean an error.
TEST_F(AlternateStreamsTest, FileWithOnlyMainStreamHasNone) {
    TStreamList list;
    EXPECT_EQ(ListAlternateStreams(src_, list), 0);
    EXPECT_FALSE(HasAlternateDataStreams(src_));
    EXPECT_FALSE(CopyAlternateDataStreams(src_, dst_));
}

TEST_F(AlternateStreamsTest, StreamsAreListedWithSizesButNotAttributeStore) {
    ASSERT_TRUE(WriteAlternateStream(src_, QStringLiteral("one"), "12345"));
    // Written by its full name and without content: an empty stream still exists and is listed
    // with size 0.
    ASSERT_TRUE(WriteAlternateStream(src_, QStringLiteral(":two:$DATA"), QByteArray()));
    ASSERT_TRUE(fileapi::SetAttributes(src_, FILE_ATTRIBUTE_ARCHIVE));  // kept in user.quorvanta.attr
    TStreamList list;
    ASSERT_EQ(ListAlternateStreams(src_, list), 2);
    // Looked up by name, as the listing order is not relied on. The default of -1 tells a missing
    // stream from an empty one.
    QMap<QString, int64_t> found;
    for (const TStreamListItem& item : list) found[item.Name] = item.Size;
    EXPECT_EQ(found.value(QStringLiteral(":one:$DATA"), -1), 5);
    EXPECT_EQ(found.value(QStringLiteral(":two:$DATA"), -1), 0);
    EXPECT_TRUE(HasAlternateDataStreams(src_));
    TStreamList again;
    EXPECT_EQ(ListStreamsByBackupRead(src_, again), 2);
    FreeStreamList(again);
    EXPECT_TRUE(again.isEmpty());
}

TEST_F(AlternateStreamsTest, CopyBringsEveryStreamAndLogsIt) {
    // The length is given because the value starts with a zero byte, where a plain C string would
    // end.
    const QByteArray binary("\0\x01\x02\xff", 4);
    ASSERT_TRUE(WriteAlternateStream(src_, QStringLiteral("bin"), binary));
    ASSERT_TRUE(WriteAlternateStream(src_, QStringLiteral("text"), "hello"));
    // An existing stream of the same name must be replaced by the copy.
    ASSERT_TRUE(WriteAlternateStream(dst_, QStringLiteral("text"), "old value"));
    QByteArray text;
    {
        RunLogCapture log(dir_.filePath(QStringLiteral("run.log")));
        EXPECT_TRUE(CopyAlternateDataStreams(src_, dst_));
        text = log.Text();
    }
    QByteArray value;
    ASSERT_TRUE(ReadAlternateStream(dst_, QStringLiteral(":bin:$DATA"), value));
    EXPECT_EQ(value, binary);
    ASSERT_TRUE(ReadAlternateStream(dst_, QStringLiteral("text"), value));
    EXPECT_EQ(value, "hello");
    EXPECT_TRUE(text.contains("Copied alternate data stream :bin:$DATA")) << text.constData();
    EXPECT_TRUE(text.contains("Copied alternate data stream :text:$DATA")) << text.constData();
}

// The log must name the stream together with the system's error; 2 is ENOENT.
TEST_F(AlternateStreamsTest, CopyToMissingFileReportsEachStream) {
    ASSERT_TRUE(WriteAlternateStream(src_, QStringLiteral("a"), "1"));
    RunLogCapture log(dir_.filePath(QStringLiteral("run.log")));
    EXPECT_FALSE(CopyAlternateDataStreams(src_, dir_.filePath(QStringLiteral("missing"))));
    const QByteArray text = log.Text();
    EXPECT_TRUE(text.contains("Error 2 copying alternate data stream :a:$DATA: No such file or directory"))
        << text.constData();
}

TEST_F(AlternateStreamsTest, StreamOverAttributeLimitIsReportedNotCut) {
    // The largest stream this file system holds for the file, found by trying.
    int64_t good = 0, bad = 65537;
    // Halves the range while good is a size that was stored and bad one that is too large. The
    // first try is (0 + 65537) / 2 = 32768; if it fits, the next is 49152. The upper start lies
    // one above Linux's limit of 65536 bytes per value.
    while (bad - good > 1) {
        const int64_t mid = (good + bad) / 2;
        (WriteAlternateStream(dst_, QStringLiteral("big"), QByteArray(mid, 'v')) ? good : bad) = mid;
    }
    ASSERT_GT(good, 0);
    // A short known value replaces the largest one, so the refused write can be shown to have
    // neither cut nor removed it.
    ASSERT_TRUE(WriteAlternateStream(dst_, QStringLiteral("big"), "small"));
    EXPECT_FALSE(WriteAlternateStream(dst_, QStringLiteral("big"), QByteArray(good + 1, 'w')));
    EXPECT_EQ(GetLastOSError(), oserr::FileTooLarge);
    QByteArray value;
    ASSERT_TRUE(ReadAlternateStream(dst_, QStringLiteral("big"), value));
    EXPECT_EQ(value, "small");
}

TEST(StreamToStringTest, ReadsWholeStreamAndRewinds) {
    QByteArray data("abc\0def", 7);
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    // Starts at the d behind the zero byte: the result must still hold all 7 bytes, and the
    // position must end at 0.
    buffer.seek(4);
    EXPECT_EQ(StreamToString(buffer), QByteArray("abc\0def", 7));
    EXPECT_EQ(buffer.pos(), 0);
}

}  // namespace
