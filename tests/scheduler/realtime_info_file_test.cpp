// The real-time info file between the scheduler and a job process: its text, the private file the
// writer makes, and what the reader accepts and refuses.
#include "foundation/exceptions.h"
#include "scheduler/realtime_info_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Leaves GotFileDetails, MustScanThisFolder and needRecursive at the record's defaults. The text
// test counts on those being false: it expects NNNNN for a record made here with both flags off.
TNotifyRec RtChange(uint32_t Action, const QString& Name, TDateTime When, bool Right, bool Folder) {
    TNotifyRec r;
    r.Action = Action;
    r.FileName = Name;
    r.when = When;
    r.isRight = Right;
    r.isFolder = Folder;
    return r;
}

// Every test gets its own temporary folder. folder_ ends with a slash because file names are
// appended to it directly.
class RealtimeInfoFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.path() + QLatin1Char('/');
    }
    // Clears the replaced close function even when a test ended early on a failed assertion, so
    // that it cannot reach the next test.
    void TearDown() override { SetRealtimeInfoClose(nullptr); }
    // Hidden and system entries are listed as well, so a leftover file with a dotted name would
    // also be noticed.
    QStringList Files() const { return QDir(folder_).entryList(QDir::Files | QDir::System | QDir::Hidden); }
    QTemporaryDir dir_;
    QString folder_;
};

}  // namespace

TEST_F(RealtimeInfoFileTest, TextHasFourLinesPerChangeInQueueOrder) {
    TNotifyRec scan = RtChange(99, QStringLiteral("deep/dir"), 46370.25, true, true);
    scan.MustScanThisFolder = true;
    scan.needRecursive = true;
    // The flag letters stand for right side, details, scan, folder and recursive, in that order.
    // The scan record has all but the details set, which gives YNYYY.
    const QByteArray text = RealtimeInfoText({RtChange(1, QStringLiteral("ä b.txt"), 46370.5, false, false), scan});
    EXPECT_EQ(text, QByteArray("1\r\n") + QStringLiteral("ä b.txt").toUtf8() +
                        "\r\n46370.50000\r\nNNNNN\r\n99\r\ndeep/dir\r\n46370.25000\r\nYNYYY\r\n");
}

TEST_F(RealtimeInfoFileTest, WrittenFileIsPrivateAndReadsBackThenGoes) {
    // The third change has an empty name, which must come back as an empty line of its own and not
    // shift the lines after it.
    const std::vector<TNotifyRec> changes{RtChange(4, QStringLiteral("old"), 46370.1, false, false),
                                          RtChange(5, QStringLiteral("new"), 46370.1, false, false),
                                          RtChange(2, QStringLiteral(""), 46370.2, true, true)};
    const QString path = WriteRealtimeInfoFile(folder_, changes);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(folder_));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".$$$")));
    // lstat does not follow a symbolic link, so the checks below hold for the path itself and not
    // for a target.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::vector<TNotifyRec> back = ReadRealtimeInfoFile(path);
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].Action, changes[i].Action);
        EXPECT_EQ(back[i].FileName, changes[i].FileName);
        // The time is written with five decimals, so rounding can move it by up to 0.000005 of a
        // day, just inside the tolerance.
        EXPECT_NEAR(back[i].when, changes[i].when, 0.000006);
        EXPECT_EQ(back[i].isRight, changes[i].isRight);
        EXPECT_EQ(back[i].isFolder, changes[i].isFolder);
    }
    // Reading consumes the file: the reader has deleted it by the time it returns.
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(RealtimeInfoFileTest, FailuresLeaveNoFile) {
    struct TCase {
        const char* What;
        bool FailClose;
        QString Folder;
    };
    for (const TCase& c : {TCase{"close", true, folder_}, TCase{"missing folder", false, folder_ + QStringLiteral("gone/")},
                           TCase{"no folder", false, QString()}}) {
        SCOPED_TRACE(c.What);
        // The replacement really closes the descriptor, so none leaks, and then reports a failure.
        // This reaches the case where the file already exists and has to be removed again.
        if (c.FailClose)
            SetRealtimeInfoClose([](int Fd) {
                ::close(Fd);
                errno = EIO;
                return -1;
            });
        EXPECT_TRUE(WriteRealtimeInfoFile(c.Folder, {RtChange(1, QStringLiteral("a"), 1, false, false)}).isEmpty());
        EXPECT_TRUE(Files().isEmpty()) << Files().join(QLatin1Char(' ')).toStdString();
        // Reset within the loop, so that the following cases fail because of their folder and not
        // because of the close.
        SetRealtimeInfoClose(nullptr);
    }
}

TEST_F(RealtimeInfoFileTest, FlagsAcceptSeveralTrueLettersAndAShortLineClearsAll) {
    struct TCase {
        const char* Flags;
        bool Right, Details, Scan, Folder, Recursive;
    };
    // Y, y, 1, J and j count as true, other characters as false: "nXY0y" sets only the third and
    // fifth flags. Four letters are too few, so "YYYY" sets nothing.
    for (const TCase c : {TCase{"YNNNN", true, false, false, false, false}, TCase{"1JjyN", true, true, true, true, false},
                          TCase{"nXY0y", false, false, true, false, true}, TCase{"YYYY", false, false, false, false, false},
                          TCase{"", false, false, false, false, false}}) {
        SCOPED_TRACE(c.Flags);
        const auto r = ParseRealtimeInfoText(QByteArray("3\r\nf\r\n46370.00000\r\n") + c.Flags + "\r\n");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].isRight, c.Right);
        EXPECT_EQ(r[0].GotFileDetails, c.Details);
        EXPECT_EQ(r[0].MustScanThisFolder, c.Scan);
        EXPECT_EQ(r[0].isFolder, c.Folder);
        EXPECT_EQ(r[0].needRecursive, c.Recursive);
    }
}

TEST_F(RealtimeInfoFileTest, BrokenFilesAreRefused) {
    // A group that lacks its flags line raises SoftException, while a time or an action that is no
    // number raises EConvertError. Empty text is no error and gives an empty list.
    EXPECT_THROW(ParseRealtimeInfoText("1\r\nname\r\n46370.00000\r\n"), SoftException);
    EXPECT_THROW(ParseRealtimeInfoText("1\r\nname\r\nsoon\r\nNNNNN\r\n"), EConvertError);
    EXPECT_THROW(ParseRealtimeInfoText("one\r\nname\r\n46370.00000\r\nNNNNN\r\n"), EConvertError);
    EXPECT_THROW(ReadRealtimeInfoFile(folder_ + QStringLiteral("absent.$$$")), SoftException);
    EXPECT_TRUE(ParseRealtimeInfoText(QByteArray()).empty());
}
