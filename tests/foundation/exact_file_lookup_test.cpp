// The look-ups of one named file are exact: a name holding '*', '?', '[' or '\' is that name, never
// a mask that finds its neighbours. Each routine is asked for every such name while the named file
// is there and after it is gone, its neighbours staying.
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "platform/os_error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Neighbours that a mask of one of the odd names would find, each with a size of its own.
const QStringList kNeighbours = {QStringLiteral("a"),   QStringLiteral("ab"),  QStringLiteral("axb"),
                                 QStringLiteral("x"),   QStringLiteral("b"),   QStringLiteral("a.txt"),
                                 QStringLiteral("abc"), QStringLiteral("zzz")};
const QStringList kOddNames = {QStringLiteral("*"),     QStringLiteral("a?b"),  QStringLiteral("[x]"),
                               QStringLiteral("a\\b"),  QStringLiteral("*.txt"), QStringLiteral("a*"),
                               QStringLiteral("??"),    QStringLiteral("a\\*")};

class ExactFileLookup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        for (int i = 0; i < kNeighbours.size(); ++i) write(kNeighbours[i], QByteArray(100 + i, 'n'), 1500000000);
        // A folder among them, which a mask would find as well.
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("sub"))));
    }
    QString path(const QString& name) const { return dir_.path() + u'/' + name; }
    void write(const QString& name, const QByteArray& content, int64_t unixSeconds) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        const struct timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(name)).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    QTemporaryDir dir_;
};

// What every exact routine answers for one path: present with Size bytes, or missing.
void expectNamedFile(const QString& p, bool present, int64_t size) {
    const std::string where = p.toStdString();
    TFileTime written = 0;
    EXPECT_EQ(GetLongFileSize(p, &written), present ? size : -1) << where;
    EXPECT_EQ(written != 0, present) << where;
    EXPECT_EQ(LastSizeQueryAttributes != 0, present) << where;
    EXPECT_EQ(LongFileExists(p), present) << where;
    EXPECT_EQ(FileExistsNotDir(p), present) << where;
    EXPECT_EQ(LongFileAge(p) != -1, present) << where;
    TDateTime date = 0;
    EXPECT_EQ(LongFileDateUTCOut(p, date), present) << where;
    EXPECT_EQ(LongFileDateUTC(p) != 0, present) << where;
    TSearchRecW f;
    const int32_t code = LongFindExact(p, faAnyFile, f);
    EXPECT_EQ(code, present ? 0 : oserr::FileNotFound) << where;
    if (present) {
        EXPECT_EQ(f.Name, p.mid(p.lastIndexOf(u'/') + 1)) << where;
        EXPECT_EQ(f.Size, size) << where;
        // No search stays open behind it.
        EXPECT_NE(LongFindNext(f), 0) << where;
    }
    LongFindClose(f);
}

TEST_F(ExactFileLookup, EveryRoutineReadsTheNamedFileAndNeverANeighbourAMaskWouldFind) {
    for (int i = 0; i < kOddNames.size(); ++i) {
        const QString& name = kOddNames[i];
        SCOPED_TRACE(name.toStdString());
        const int64_t size = 10 + i;
        write(name, QByteArray(int(size), 'o'), 1600000000);
        expectNamedFile(path(name), true, size);
        ASSERT_TRUE(QFile::remove(path(name)));
        expectNamedFile(path(name), false, 0);
        // The neighbours are all still there.
        for (int n = 0; n < kNeighbours.size(); ++n) EXPECT_EQ(GetLongFileSize(path(kNeighbours[n])), 100 + n);
    }
}

TEST_F(ExactFileLookup, ExactFindTellsAMissingFolderAndFiltersAsTheSearchDoes) {
    TSearchRecW f;
    EXPECT_EQ(LongFindExact(path(QStringLiteral("no*/a")), faAnyFile, f), oserr::PathNotFound);
    EXPECT_EQ(GetLastOSError(), oserr::PathNotFound);
    // A folder is found only when folders are asked for.
    EXPECT_EQ(LongFindExact(path(QStringLiteral("sub")), 0, f), oserr::FileNotFound);
    ASSERT_EQ(LongFindExact(path(QStringLiteral("sub")), faDirectory, f), 0);
    EXPECT_TRUE(f.Attr & faDirectory);
    EXPECT_EQ(GetLongFileSize(path(QStringLiteral("sub"))), -2);
}

// A caller that asks whether any file of a kind is left still hands a mask, and gets one.
TEST_F(ExactFileLookup, MaskSizeFindsAFileTheMaskMatches) {
    EXPECT_EQ(GetLongFileSizeOfMask(path(QStringLiteral("a.t?t"))), 105);
    EXPECT_EQ(GetLongFileSizeOfMask(path(QStringLiteral("*.none"))), -1);
    EXPECT_EQ(GetLongFileSize(path(QStringLiteral("a.t?t"))), -1);
}

}  // namespace
