/*
 * Checks on real folders how times, attributes, owner, group and permissions pass from a source
 * folder to its destination, and how a missing destination is created as a folder or a link. Each
 * test builds its folders in a TTestTree, sets up modes and times, calls MatchTimeOrSecurity or
 * CreateOrMatchFolder, and reads the outcome back through stat. Folders made read-only get mode
 * 0755 again at the end.
 */
#include "prep_test_profile.h"
#include "prep_test_support.h"

#include "filesystem/alternate_streams.h"

#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>

namespace {

struct timespec mtimeOf(const QString& path) {
    struct stat st{};
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can only be used in
    // void functions. A failed stat gives the zeroed structure's time.
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mtim;
}

// Sets access and modification time alike, in whole seconds.
void setMtime(const QString& path, time_t seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

mode_t modeOf(const QString& path) {
    struct stat st{};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Masks off the file type, leaving the permission, set-id and sticky bits.
    return st.st_mode & 07777;
}

// Looks at the write bits instead of trying to write, since a privileged user could write
// regardless of them.
bool writable(const QString& path) { return (modeOf(path) & 0222) != 0; }

void makeReadOnly(const QString& path) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0555), 0); }

struct MatchCase {
    bool sourceReadOnly;
    bool dontMirrorTimestamps;
};

TEST(FolderMatching, AReadOnlyDestinationFolderTakesTheSourcesTimesAndAttributes) {
    // The third case shows that the two parts are independent: with timestamps not mirrored the
    // destination keeps 1600000000, yet it still follows the source's read-only state.
    const MatchCase cases[] = {{true, false}, {false, false}, {true, true}};
    for (const auto& c : cases) {
        TTestTree tree;
        const QString source = tree.Folder("src");
        const QString dest = tree.Folder("dst");
        setMtime(source, 1500000000);
        setMtime(dest, 1600000000);
        if (c.sourceReadOnly) makeReadOnly(source);
        // The destination starts read-only in each case, so it has to end up writable again
        // whenever the source is writable.
        makeReadOnly(dest);
        TTestPrep p;
        p.DontMirrorTimestamps = c.dontMirrorTimestamps;
        p.MatchTimeOrSecurity(source, dest, cmLeftToRight, true, true, true, true);
        EXPECT_EQ(mtimeOf(dest).tv_sec, c.dontMirrorTimestamps ? 1600000000 : 1500000000);
        EXPECT_EQ(writable(dest), !c.sourceReadOnly);
        ::chmod(QFile::encodeName(source).constData(), 0755);
        ::chmod(QFile::encodeName(dest).constData(), 0755);
    }
}

struct SecurityCase {
    TCopyMode mode;
    // Each flag says whether that part is expected to reach the destination.
    bool owner, group, permissions;
};

// Which parts of the security a mode carries: the owner mode takes owner and group, the
// owner-and-permissions mode owner and permissions, never the group.
TEST(FolderMatching, EachSecurityModeCarriesItsOwnParts) {
    const SecurityCase cases[] = {{cmOwner, true, true, false},
                                  {cmOwnPerm, true, false, true},
                                  {cmGroup, false, true, false},
                                  {cmPermissions, false, false, true},
                                  {cmAttributes, false, false, false}};
    for (const auto& c : cases) {
        TTestTree tree;
        const QString source = tree.Folder("src");
        const QString dest = tree.Folder("dst");
        // Changing the owner needs privileges, so the test fails at this point when run as an
        // ordinary user.
        ASSERT_EQ(::chown(QFile::encodeName(source).constData(), 65534, 65534), 0);
        // 0750 and 0705 differ, so a carried mode can be told from one left alone.
        ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0750), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(dest).constData(), 0705), 0);
        struct stat before{};
        ASSERT_EQ(::stat(QFile::encodeName(dest).constData(), &before), 0);
        TTestPrep p;
        p.SecurityFlag = 1 | 4 | 16;
        p.LeftHasSecurity = p.RightHasSecurity = true;
        p.MatchTimeOrSecurity(source, dest, c.mode, true, true, true, true);
        struct stat after{};
        ASSERT_EQ(::stat(QFile::encodeName(dest).constData(), &after), 0);
        // Compares the outcome with the flag in both directions, so a part carried by a mode that
        // should not carry it fails as well.
        EXPECT_EQ(after.st_uid == 65534, c.owner) << int(c.mode);
        EXPECT_EQ(after.st_gid == 65534, c.group) << int(c.mode);
        EXPECT_EQ((after.st_mode & 07777) == 0750, c.permissions) << int(c.mode);
        if (!c.permissions) {
            EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << int(c.mode);
        }
    }
}

// With no source to take anything from, the destination must not come out of the call writable.
TEST(FolderMatching, AMissingSourceLeavesAReadOnlyDestinationReadOnly) {
    TTestTree tree;
    const QString dest = tree.Folder("dst");
    makeReadOnly(dest);
    TTestPrep p;
    p.MatchTimeOrSecurity(tree.Path("missing"), dest, cmLeftToRight, true, true, true, true);
    EXPECT_FALSE(writable(dest));
    ::chmod(QFile::encodeName(dest).constData(), 0755);
}

TEST(FolderMatching, ALinkedSourceFolderIsReproducedAsALinkToTheSameTarget) {
    TTestTree tree;
    const QString target = tree.Folder("target");
    tree.File("target/inside.txt");
    tree.Folder("L");
    ASSERT_TRUE(QFile::link(target, tree.Path("L/linked")));
    // Read before the call, so that a change made through the link to the folder behind it would
    // be noticed.
    const mode_t targetMode = modeOf(target);
    TFileListEntry entry;
    // Directory and reparse point together mark the entry as a linked folder; the plain folder
    // test sets the directory flag alone.
    entry.LeftAttr = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    TTestPrep p;
    int32_t created = 0;
    const QString dest = tree.Path("R/linked");
    tree.Folder("R");
    EXPECT_TRUE(p.CreateOrMatchFolder(tree.Path("L/linked"), dest, created, cmLeftToRight, false, "test", true, &entry));
    const QFileInfo made(dest);
    EXPECT_TRUE(made.isSymLink());
    EXPECT_EQ(made.symLinkTarget(), target);
    // Resolves through the new link, which shows that it leads to the real folder.
    EXPECT_TRUE(QFileInfo::exists(dest + "/inside.txt"));
    // The folder behind the link is not touched by the matching.
    EXPECT_EQ(modeOf(target), targetMode);
}

TEST(FolderMatching, APlainSourceFolderIsCreatedWithItsTimesAndStreams) {
    TTestTree tree;
    const QString source = tree.Folder("L/docs");
    // False where the stream could not be written, for instance on a file system without support;
    // the stream checks below are then left out.
    const bool streams = WriteAlternateStream(source, "note", "kept with the folder");
    // Set after the stream is written, so that the time is the last thing done to the source.
    setMtime(source, 1400000000);
    TFileListEntry entry;
    entry.LeftAttr = FILE_ATTRIBUTE_DIRECTORY;
    TTestPrep p;
    int32_t created = 0;
    const QString dest = tree.Path("R/a/docs");
    EXPECT_TRUE(p.CreateOrMatchFolder(source, dest, created, cmLeftToRight, false, "test", true, &entry));
    // Neither R nor R/a exists yet, so R, R/a and R/a/docs are created: three folders.
    EXPECT_EQ(created, 3);
    EXPECT_FALSE(QFileInfo(dest).isSymLink());
    EXPECT_EQ(mtimeOf(dest).tv_sec, 1400000000);
    if (streams) {
        QByteArray copied;
        EXPECT_TRUE(ReadAlternateStream(dest, "note", copied));
        EXPECT_EQ(copied, "kept with the folder");
    }
}

}  // namespace
