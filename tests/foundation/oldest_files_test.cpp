/*
 * Checks the deletion of the oldest files that match a mask, with real files whose ages are set by
 * hand. Each test compares the returned count with the names actually left in the folder, because
 * the two can differ. A fake question host supplies the answers where the user is asked.
 */
#include "foundation/fake_question_host.h"
#include "foundation/oldest_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

class OldestFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // A file last written the given number of days after 2020-01-01.
    void file(const QString& name, int day) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        const time_t t = 1577836800 + time_t(day) * 86400;
        // Sets access and modification time alike, in whole seconds, so the order by age does not
        // depend on how fast the files are created.
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(name)).constData(), times, 0), 0);
    }
    QStringList left() const {
        // Hidden files and folders are listed too, so that a wrong deletion of either would be
        // noticed.
        QStringList names = QDir(dir_.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    QString mask() const { return path(u"*.log"_qs); }
    QTemporaryDir dir_;
};

TEST_F(OldestFiles, DeleteOldestFiles_KeepsOrDeletesByCount) {
    struct Case {
        int keep;
        int result;
        QStringList left;
    };
    // A positive number keeps that many of the newest files, a negative one deletes that many of
    // the oldest, and zero deletes all matches. With four matches, -2 removes a.log and b.log and
    // returns 2, while 9 and -9 are limited to what exists.
    const Case cases[] = {
        {-2, 2, {u".hidden.log"_qs, u"c.log"_qs, u"d.log"_qs, u"notes.txt"_qs, u"sub.log"_qs}},
        {0, 0, {u".hidden.log"_qs, u"notes.txt"_qs, u"sub.log"_qs}},
        {3, 3, {u".hidden.log"_qs, u"b.log"_qs, u"c.log"_qs, u"d.log"_qs, u"notes.txt"_qs, u"sub.log"_qs}},
        {9, 4, {u".hidden.log"_qs, u"a.log"_qs, u"b.log"_qs, u"c.log"_qs, u"d.log"_qs, u"notes.txt"_qs, u"sub.log"_qs}},
        {-9, 0, {u".hidden.log"_qs, u"notes.txt"_qs, u"sub.log"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        // Clears what the previous case left; sub.log is a folder and needs its own call.
        for (const QString& n : left()) {
            if (n == u"sub.log") QDir(path(n)).removeRecursively(); else QFile::remove(path(n));
        }
        // The files are created out of age order, so creation order cannot pass for age.
        file(u"c.log"_qs, 30);
        file(u"a.log"_qs, 10);
        file(u"d.log"_qs, 40);
        file(u"b.log"_qs, 20);
        file(u".hidden.log"_qs, 1);
        file(u"notes.txt"_qs, 2);
        ASSERT_TRUE(QDir().mkpath(path(u"sub.log"_qs)));
        EXPECT_EQ(DeleteOldestFiles(c.keep, mask(), QString(), 0), c.result);
        EXPECT_EQ(left(), c.left);
    }
}

TEST_F(OldestFiles, DeleteOldestFiles_AsksBeforeEachFileAndStopsAtNo) {
    file(u"a.log"_qs, 10);
    file(u"b.log"_qs, 20);
    file(u"c.log"_qs, 30);
    TFakeQuestionHost host;
    // The answers are used in turn: a.log is deleted, b.log is refused, and c.log is never asked
    // about. Both remaining files count in the result.
    host.BoxAnswers = {IDYES, IDNO};
    EXPECT_EQ(DeleteOldestFiles(0, mask(), u"Delete "_qs, 0), 2);
    EXPECT_EQ(left(), (QStringList{u"b.log"_qs, u"c.log"_qs}));
    ASSERT_EQ(host.Shown.size(), 2u);
    EXPECT_EQ(host.Shown[0].Text, u"Delete "_qs + dir_.path() + u"/a.log ?"_qs);
    EXPECT_EQ(host.Shown[1].Text, u"Delete "_qs + dir_.path() + u"/b.log ?"_qs);
}

TEST_F(OldestFiles, DeleteOldestFiles_CountsAFileThatCannotBeDeletedAsGone) {
    file(u"a.log"_qs, 10);
    file(u"b.log"_qs, 20);
    // Linux itself would let the folder's owner remove such a file, so the refusal comes from the
    // code under test.
    ASSERT_EQ(::chmod(QFile::encodeName(path(u"a.log"_qs)).constData(), 0444), 0);  // refused as read-only
    EXPECT_EQ(DeleteOldestFiles(1, mask(), QString(), 0), 1);
    EXPECT_EQ(left(), (QStringList{u"a.log"_qs, u"b.log"_qs}));
}

TEST_F(OldestFiles, DeleteOldestFiles_FindsTheFolderOfARelativeMask) {
    file(u"a.log"_qs, 10);
    file(u"b.log"_qs, 20);
    // The current folder belongs to the whole process and must be restored for later tests.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QFileInfo(dir_.path()).path()));
    const QString relative = QFileInfo(dir_.path()).fileName() + u"/*.log"_qs;
    EXPECT_EQ(DeleteOldestFiles(1, relative, QString(), 0), 1);
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    // This mask has no folder part at all, unlike the one above.
    EXPECT_EQ(DeleteOldestFiles(-1, u"*.log"_qs, QString(), 0), 0);
    QDir::setCurrent(cwd);
    EXPECT_EQ(left(), QStringList());
}

TEST_F(OldestFiles, DeleteOldestFiles_WithoutMatchesReturnsZero) {
    EXPECT_EQ(DeleteOldestFiles(0, mask(), QString(), 0), 0);
    // A missing folder is treated like one without matches.
    EXPECT_EQ(DeleteOldestFiles(0, path(u"missing/*.log"_qs), QString(), 0), 0);
}

}  // namespace
