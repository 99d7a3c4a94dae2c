/*
 * Checks the conversion between a file's AFP_AfpInfo and AFP_Resource streams and an AppleDouble
 * file, in both directions. Expected files are built byte by byte from helpers, so offsets and
 * lengths are tested and not just the content. WriteAppleDoubleFile goes from streams to file and
 * ReadAppleDoubleFile back; one test chains them and expects the same bytes again. The tests are
 * skipped where the file system keeps no user attributes.
 */
#include "filesystem/apple_double.h"

#include "filesystem/alternate_streams.h"
#include "platform/os_error.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// 32 different bytes, 0xA0 to 0xBF, so that a shifted or shortened copy is noticed.
QByteArray FinderInfo() {
    QByteArray info;
    for (int i = 0; i < 32; ++i) info.append(char(0xA0 + i));
    return info;
}

// An AFP info stream as the format lays it out.
QByteArray AfpInfo(const QByteArray& finder) {
    // 16 bytes of header, 32 of Finder information and 12 of padding make 60 in all.
    return bytes({'A', 'F', 'P', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + finder + QByteArray(12, '\0');
}

// Most significant byte first, as AppleDouble stores its numbers: 50 becomes 00 00 00 32 in hex.
QByteArray BE32(uint32_t v) { return bytes({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)}); }

class AppleDoubleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        file_ = MakeFile(QStringLiteral("doc"));
        ad_ = dir_.filePath(QStringLiteral("._doc"));
        if (!WriteAlternateStream(file_, QStringLiteral("probe"), "x") && GetLastOSError() == oserr::NotSupported)
            GTEST_SKIP() << "the test folder's file system keeps no user attributes";
    }
    QString MakeFile(const QString& name, const QByteArray& content = "data fork") {
        QFile f(dir_.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }
    QByteArray ReadAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // An AppleDouble file with the given entry count whose entries are a Finder information entry
    // and a resource fork entry (the count may claim more).
    QByteArray Header(int count, const QByteArray& fork) {
        // The fixed part takes 4 + 4 + 16 + 2 = 26 bytes. Two entries of 12 bytes (id, offset,
        // length) bring it to 50, where the Finder information starts; its 32 bytes put the fork
        // at 82. The offsets hold for two entries, whatever count says.
        QByteArray out = BE32(0x00051607) + BE32(0x00020000) + QByteArray(16, '\0') + bytes({count >> 8, count & 0xFF});
        out += BE32(9) + BE32(50) + BE32(32);
        out += BE32(2) + BE32(82) + BE32(uint32_t(fork.size()));
        return out + FinderInfo() + fork;
    }

    QTemporaryDir dir_;
    QString file_, ad_;
};

// With a single entry the data starts at 26 + 12 = 38, not at 50.
TEST_F(AppleDoubleTest, FinderInformationAloneGivesOneEntry) {
    ASSERT_TRUE(WriteAlternateStream(file_, QStringLiteral("AFP_AfpInfo"), AfpInfo(FinderInfo())));
    ASSERT_TRUE(WriteAppleDoubleFile(file_, ad_));
    const QByteArray out = ReadAll(ad_);
    EXPECT_EQ(out.left(4), bytes({0x00, 0x05, 0x16, 0x07}));
    EXPECT_EQ(out.mid(4, 4), bytes({0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(out.mid(8, 16), QByteArray(16, '\0'));
    EXPECT_EQ(out.mid(24, 2), bytes({0, 1}));
    EXPECT_EQ(out.mid(26, 12), BE32(9) + BE32(38) + BE32(32));
    EXPECT_EQ(out.mid(38), FinderInfo());
}

// The existence of the fork stream decides about the second entry, not its size: an empty fork is
// listed at offset 82 with length 0.
TEST_F(AppleDoubleTest, ResourceForkGivesSecondEntryEvenWhenEmpty) {
    struct Case {
        QByteArray fork;
    };
    const Case cases[] = {{QByteArray()}, {QByteArray("resource bytes")}};
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteAlternateStream(file_, QStringLiteral("AFP_AfpInfo"), AfpInfo(FinderInfo())));
        ASSERT_TRUE(WriteAlternateStream(file_, QStringLiteral("AFP_Resource"), c.fork));
        ASSERT_TRUE(WriteAppleDoubleFile(file_, ad_));
        const QByteArray out = ReadAll(ad_);
        EXPECT_EQ(out.left(8), bytes({0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00}));
        EXPECT_EQ(out.mid(24, 2), bytes({0, 2}));
        EXPECT_EQ(out.mid(26, 12), BE32(9) + BE32(50) + BE32(32));
        EXPECT_EQ(out.mid(38, 12), BE32(2) + BE32(82) + BE32(uint32_t(c.fork.size())));
        EXPECT_EQ(out.mid(50, 32), FinderInfo());
        EXPECT_EQ(out.mid(82), c.fork);
    }
}

TEST_F(AppleDoubleTest, MissingOrInvalidFinderInformationWritesNothing) {
    // One value is cut to 40 bytes; the others have the full 60 but a wrong signature or a 2 in
    // place of the 1 in the version, so length alone cannot be what rejects them.
    const QByteArray bad[] = {AfpInfo(FinderInfo()).left(40), bytes({'X', 'F', 'P', 0, 0, 0, 1, 0}) + QByteArray(52, 0),
                              bytes({'A', 'F', 'P', 0, 0, 0, 2, 0}) + QByteArray(52, 0)};
    // The file has no information stream yet, which covers the missing case before the invalid
    // ones.
    EXPECT_FALSE(WriteAppleDoubleFile(file_, ad_));
    EXPECT_FALSE(QFileInfo::exists(ad_));
    for (const QByteArray& info : bad) {
        ASSERT_TRUE(WriteAlternateStream(file_, QStringLiteral("AFP_AfpInfo"), info));
        EXPECT_FALSE(WriteAppleDoubleFile(file_, ad_));
        EXPECT_FALSE(QFileInfo::exists(ad_));
    }
}

TEST_F(AppleDoubleTest, RestoredStreamsConvertBackToSameFile) {
    const QByteArray original = Header(2, "fork!");
    QFile f(ad_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(original);
    // Closing writes out the buffered bytes before the file is read by its path.
    f.close();
    const QString target = MakeFile(QStringLiteral("restored"));
    // Writing the streams leaves the file's times as they were.
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC);
    {
        QFile t(target);
        ASSERT_TRUE(t.open(QIODevice::ReadWrite));
        // A fixed time in 2017, so a modification time moved to the present by the restore would
        // stand out.
        ASSERT_TRUE(t.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    ReadAppleDoubleFile(ad_, target);
    EXPECT_EQ(QFileInfo(target).lastModified().toUTC(), modified);
    QByteArray value;
    ASSERT_TRUE(ReadAlternateStream(target, QStringLiteral("AFP_AfpInfo"), value));
    EXPECT_EQ(value, AfpInfo(FinderInfo()));
    ASSERT_TRUE(ReadAlternateStream(target, QStringLiteral("AFP_Resource"), value));
    EXPECT_EQ(value, "fork!");
    const QString again = dir_.filePath(QStringLiteral("._restored"));
    ASSERT_TRUE(WriteAppleDoubleFile(target, again));
    // Byte equality is possible because Header lays out entries and filler just as the writer
    // does.
    EXPECT_EQ(ReadAll(again), original);
}

TEST_F(AppleDoubleTest, HeadersThatRestoreNothing) {
    QByteArray wrongMagic = Header(2, "fork");
    wrongMagic[3] = 0x08;
    // A count of 21 with two real entries, a changed magic number, and a file ending 4 bytes into
    // its first entry. In the first case even the two entries that are present must not be
    // restored.
    const QByteArray cases[] = {Header(21, "fork"), wrongMagic, Header(2, "fork").left(30)};
    for (const QByteArray& content : cases) {
        QFile f(ad_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        const QString target = MakeFile(QStringLiteral("t"));
        ReadAppleDoubleFile(ad_, target);
        // A size of -1 stands for a stream that does not exist.
        EXPECT_EQ(AlternateStreamSize(target, QStringLiteral("AFP_AfpInfo")), -1);
        EXPECT_EQ(AlternateStreamSize(target, QStringLiteral("AFP_Resource")), -1);
        // Opening a file for writing empties it but keeps its attributes, so the target is removed
        // to give the next case one without streams.
        QFile::remove(target);
    }
}

TEST_F(AppleDoubleTest, ResourceForkOverAttributeLimitIsReportedNotCut) {
    QFile f(ad_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 70000 bytes are more than the 65536 that Linux allows for one attribute value.
    f.write(Header(2, QByteArray(70000, 'r')));
    f.close();
    const QString target = MakeFile(QStringLiteral("big"));
    ReadAppleDoubleFile(ad_, target);
    // Read directly after the call, before another file operation can replace the error.
    EXPECT_EQ(GetLastOSError(), oserr::FileTooLarge);
    EXPECT_EQ(AlternateStreamSize(target, QStringLiteral("AFP_Resource")), -1);
    // The Finder information before it was restored.
    EXPECT_EQ(AlternateStreamSize(target, QStringLiteral("AFP_AfpInfo")), 60);
}

}  // namespace
