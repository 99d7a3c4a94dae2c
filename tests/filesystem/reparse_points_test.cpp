/*
 * Checks on a real temporary folder how links and mount points are recognised, read and copied.
 * The fixture lays out a folder, a plain file and two symbolic links, and the tests compare the
 * reported kind, the target text and the last OS error with that layout. The link texts are
 * relative, so a target resolved to an absolute path would not match.
 */
#include "filesystem/reparse_points.h"

#include "platform/capabilities.h"
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

class ReparsePointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The rights check writes to standard output once per process; done here, out of the way.
        BackupPrivilegesChecked = true;
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("folder/inner")));
        QFile f(dir_.filePath(QStringLiteral("file")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        Symlink("folder", "dirlink");
        // Its target does not exist. symlink() stores the text without checking it, and a broken
        // link must still be read as rkSymLink.
        Symlink("../elsewhere/x", "dangling");
    }
    void Symlink(const char* target, const char* name) {
        ASSERT_EQ(::symlink(target, QFile::encodeName(dir_.filePath(QString::fromLatin1(name))).constData()), 0);
    }

    QTemporaryDir dir_;
};

TEST_F(ReparsePointsTest, KindsAndTargets) {
    struct Case {
        const char* name;
        TReparseKind kind;
        const char* target;
    };
    const Case cases[] = {
        {"dirlink", rkSymLink, "folder"},
        {"dangling", rkSymLink, "../elsewhere/x"},
        {"file", rkError, ""},
        {"folder", rkError, ""},
        {"missing", rkError, ""},
    };
    for (const Case& c : cases) {
        // Starts non-empty, so the rows that expect an empty target prove that a failed read
        // clears it.
        QString target = QStringLiteral("stale");
        EXPECT_EQ(ReadReparsePoint(dir_.path(), QString::fromLatin1(c.name), &target, 0), c.kind) << c.name;
        EXPECT_EQ(target, QString::fromLatin1(c.target)) << c.name;
    }
}

TEST_F(ReparsePointsTest, SymlinkTagWithoutTargetLooksAtNothing) {
    // The name does not exist, so rkSymLink can only come from the tag passed in. With tag 0 the
    // same name gives rkError.
    EXPECT_EQ(ReadReparsePoint(dir_.path(), QStringLiteral("missing"), nullptr, IO_REPARSE_TAG_SYMLINK), rkSymLink);
    EXPECT_EQ(ReadReparsePoint(dir_.path(), QStringLiteral("missing"), nullptr, 0), rkError);
}

TEST_F(ReparsePointsTest, MountPointHasNoTarget) {
    // The root of the file system holding /proc is a mount point on every Linux system.
    QString target = QStringLiteral("stale");
    EXPECT_EQ(ReadReparsePoint(QStringLiteral("/"), QStringLiteral("proc"), &target, IO_REPARSE_TAG_MOUNT_POINT),
              rkMountPoint);
    EXPECT_TRUE(target.isEmpty());
}

TEST_F(ReparsePointsTest, KindNamesFollowEnumerationOrder) {
    EXPECT_STREQ(ReparseKindNames[rkNone], "rkNone");
    EXPECT_STREQ(ReparseKindNames[rkSymLink], "rkSymLink");
    EXPECT_STREQ(ReparseKindNames[rkMountPoint], "rkMountPoint");
}

TEST_F(ReparsePointsTest, JunctionCopyMakesParentsAndKeepsLinkText) {
    const QString dest = dir_.filePath(QStringLiteral("new/deeper/copy"));
    ASSERT_TRUE(CreateJunctionPoint(dir_.filePath(QStringLiteral("dirlink")), dest));
    QString target;
    EXPECT_EQ(ReadReparsePoint(QFileInfo(dest).path(), QStringLiteral("copy"), &target, 0), rkSymLink);
    // Seen from new/deeper, "folder" names nothing, which shows that the text is copied as it
    // stands and not adjusted to the new place.
    EXPECT_EQ(target, QStringLiteral("folder"));
}

TEST_F(ReparsePointsTest, JunctionOntoExistingFolderLeavesItAlone) {
    const QString dest = dir_.filePath(QStringLiteral("folder"));
    // The result is true although no link is made; only the last OS error tells this case from a
    // real copy.
    EXPECT_TRUE(CreateJunctionPoint(dir_.filePath(QStringLiteral("dirlink")), dest));
    EXPECT_EQ(GetLastOSError(), oserr::AlreadyExists);
    EXPECT_FALSE(QFileInfo(dest).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(dest + QStringLiteral("/inner")));
}

TEST_F(ReparsePointsTest, JunctionFromNonLinkFails) {
    EXPECT_FALSE(CreateJunctionPoint(dir_.filePath(QStringLiteral("folder")), dir_.filePath(QStringLiteral("x"))));
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath(QStringLiteral("x"))));
}

}  // namespace
