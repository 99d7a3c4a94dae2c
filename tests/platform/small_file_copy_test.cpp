// The copy of a small file into a new name: whatever the umask, the extended attributes and the
// size the copy is told, the new file holds the source's bytes, permission bits, user attributes
// and times.
#include "platform/file_api.h"
#include "platform/file_clone.h"
#include "platform/unnamed_copy.h"

#include "test_helpers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

class SmallFileCopy : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    void TearDown() override { ::umask(SavedUmask); }
    QString path(const QString& name) const { return Dir.filePath(name); }
    static QByteArray bytes(const QString& p) { return QFile::encodeName(p); }
    static mode_t modeOf(const QString& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(bytes(p).constData(), &st), 0);
        return st.st_mode & 07777;
    }

    QTemporaryDir Dir;
    const mode_t SavedUmask = ::umask(022);
};

struct TModeCase {
    mode_t Umask;
    mode_t Source;
};

// The new file is made with the source's bits where the umask lets it; where the umask cuts some,
// they are set afterwards. Either way the copy ends with exactly the source's bits.
TEST_F(SmallFileCopy, TheCopyHasTheSourcesBitsWhateverTheUmask) {
    const TModeCase cases[] = {
        {022, 0644}, {022, 0666}, {077, 0644}, {0, 0755}, {077, 0600}, {022, 0444}, {027, 0750}, {0, 0},
    };
    int n = 0;
    for (const TModeCase& c : cases) {
        const QString source = path(QStringLiteral("s%1").arg(n));
        const QString target = path(QStringLiteral("t%1").arg(n++));
        WriteTestFile(source, QByteArray(1024, 'm'));
        ASSERT_EQ(::chmod(bytes(source).constData(), c.Source), 0);
        ::umask(c.Umask);
        ASSERT_TRUE(fileapi::CopyUnnamed(source, target, nullptr, nullptr, nullptr)) << GetLastOSError();
        ::umask(022);
        EXPECT_EQ(modeOf(target), c.Source) << std::oct << "umask " << c.Umask << " source " << c.Source;
        ::chmod(bytes(source).constData(), 0600);
        ::chmod(bytes(target).constData(), 0600);
        EXPECT_EQ(ReadTestFile(target), QByteArray(1024, 'm'));
    }
}

// Every user attribute arrives, however long the list of their names (beyond what one small look
// holds), and the values with them.
TEST_F(SmallFileCopy, EveryUserAttributeArrivesHoweverLongTheirList) {
    const QString source = path(QStringLiteral("source"));
    WriteTestFile(source, QByteArray("attributes"));
    QStringList names;
    for (int i = 0; i < 40; ++i) names << QStringLiteral("user.a-rather-long-attribute-name-%1").arg(i);
    for (const QString& name : names) {
        const QByteArray value = "value of " + name.toUtf8();
        if (::setxattr(bytes(source).constData(), name.toUtf8().constData(), value.constData(), size_t(value.size()),
                       0) != 0)
            GTEST_SKIP() << "the file system here keeps no user attributes";
    }
    const QString target = path(QStringLiteral("target"));
    ASSERT_TRUE(fileapi::CopyUnnamed(source, target, nullptr, nullptr, nullptr)) << GetLastOSError();
    for (const QString& name : names) {
        char value[256];
        const ssize_t got = ::getxattr(bytes(target).constData(), name.toUtf8().constData(), value, sizeof value);
        ASSERT_GE(got, 0) << name.toStdString();
        EXPECT_EQ(QByteArray(value, got), "value of " + name.toUtf8());
    }
    EXPECT_EQ(ReadTestFile(target), QByteArray("attributes"));
}

// Told the source's status, the copy ends at the size the status gives, even where the source has
// grown since; a status that gives no size at all (as the kernel's own files show) is not taken
// at its word.
TEST_F(SmallFileCopy, TheCopyEndsAtTheSizeItIsTold) {
    struct TSizeCase {
        int Before;
        int Added;
        bool ZeroStatus;
        int Expected;
    };
    const TSizeCase cases[] = {
        {1024, 0, false, 1024}, {1024, 512, false, 1024}, {3 << 20, 4096, false, 3 << 20}, {100, 50, true, 150},
    };
    int n = 0;
    for (const TSizeCase& c : cases) {
        const QByteArray source = bytes(path(QStringLiteral("grow%1").arg(n)));
        const QByteArray target = bytes(path(QStringLiteral("copy%1").arg(n++)));
        const int src = ::open(source.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(src, 0);
        QByteArray content(c.Before, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i) content[i] = char('a' + i % 26);
        ASSERT_EQ(::write(src, content.constData(), size_t(content.size())), content.size());
        struct stat status {};
        ASSERT_EQ(::fstat(src, &status), 0);
        if (c.ZeroStatus) status.st_size = 0;
        const QByteArray more(c.Added, 'z');
        ASSERT_EQ(::write(src, more.constData(), size_t(more.size())), more.size());
        const int dst = ::open(target.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(dst, 0);
        fileclone::TOptions options;
        options.Fallback = true;
        options.SourceStatus = &status;
        const fileclone::TResult done = fileclone::CopyRange(src, dst, 0, -1, {}, options);
        EXPECT_EQ(done.Outcome, fileclone::TOutcome::Done);
        EXPECT_EQ(done.Reached, c.Expected);
        struct stat copied {};
        ASSERT_EQ(::fstat(dst, &copied), 0);
        EXPECT_EQ(copied.st_size, c.Expected);
        QByteArray got(c.Expected, Qt::Uninitialized);
        EXPECT_EQ(::pread(dst, got.data(), size_t(got.size()), 0), got.size());
        EXPECT_EQ(got, (content + more).left(c.Expected));
        ::close(src);
        ::close(dst);
    }
}

}  // namespace
