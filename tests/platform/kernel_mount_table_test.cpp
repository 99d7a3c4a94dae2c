// The kernel's mount table is parsed once and read again only after a mount or an unmount.
#include "platform/volumes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Two questions with no mount change between them get the one parsed table: the second did not
// read and parse the kernel's table again.
TEST(KernelMountTable, IsNotReadAgainWhileNoMountChanges) {
    SetMountInfoPath(QString());
    QList<TMountEntry> first, second;
    ASSERT_TRUE(ReadMountTable(first));
    ASSERT_TRUE(ReadMountTable(second));
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first.constData(), second.constData());
    TMountEntry root;
    EXPECT_TRUE(FindMountOfPath(QStringLiteral("/"), root));
}

// A mount made after the table was read is seen by the next question, and its removal too. The
// change is made in a child with a mount namespace of its own, so the machine's mounts stay as
// they are; without the right to make one there is nothing to show.
TEST(KernelMountTable, AMountMadeOrRemovedMeanwhileIsSeenAtOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString point = dir.filePath(QStringLiteral("point"));
    ASSERT_TRUE(QDir().mkpath(point));
    SetMountInfoPath(QString());
    QList<TMountEntry> warm;
    ASSERT_TRUE(ReadMountTable(warm));
    const QByteArray native = QFile::encodeName(point);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 10: cannot make a namespace; 1..: the step that failed.
        if (::unshare(CLONE_NEWNS) != 0) ::_exit(10);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(10);
        TMountEntry e;
        if (FindMountAt(point, e)) ::_exit(1);
        if (::mount("none", native.constData(), "tmpfs", 0, "size=64k") != 0) ::_exit(10);
        if (!FindMountAt(point, e) || e.FsType != QStringLiteral("tmpfs")) ::_exit(2);
        QList<TMountEntry> a, b;
        if (!ReadMountTable(a) || !ReadMountTable(b) || a.constData() != b.constData()) ::_exit(3);
        if (::umount(native.constData()) != 0) ::_exit(10);
        if (FindMountAt(point, e)) ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "no right to make a mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A table named by the caller is read afresh on every question: whoever named it may rewrite it.
TEST(KernelMountTable, ATableNamedByTheCallerIsReadAfreshEachTime) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("mountinfo"));
    const auto write = [&](const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    write("27 1 254:0 / / rw - ext4 /dev/vda rw\n");
    SetMountInfoPath(path);
    QList<TMountEntry> entries;
    ASSERT_TRUE(ReadMountTable(entries));
    EXPECT_EQ(entries.size(), 1);
    write("27 1 254:0 / / rw - ext4 /dev/vda rw\n40 27 0:51 / /mnt/x rw - tmpfs none rw\n");
    ASSERT_TRUE(ReadMountTable(entries));
    EXPECT_EQ(entries.size(), 2);
    SetMountInfoPath(QString());
}

}  // namespace
