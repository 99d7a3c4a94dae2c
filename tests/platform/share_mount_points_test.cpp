// Where shares and volumes are configured to appear: the entries of the file-system table, the
// configured mount point that holds a path, and the folders of removable volumes that are not
// mounted (where nothing may be written).
#include "platform/volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(FstabEntries, LinesGiveSourcePointTypeAndOptions) {
    // The doubled backslash puts the four characters \040 into the text, the table's escape for a
    // blank.
    const QByteArray text = "# a comment\n"
                            "//srv/my\\040share /mnt/with\\040blank/ cifs user,noauto 0 0\n"
                            "  UUID=1234   /     ext4   defaults  0 1\n"
                            "/dev/sda2 none swap sw 0 0\n"
                            "/dev/sda3 /swapfile swap sw 0 0\n"
                            "host:/export relative nfs rw\n"
                            "tmpfs /tmp tmpfs\n"
                            "lonely\n";
    const QList<TFstabEntry> e = ParseFstabEntries(text);
    // Three of the eight lines count. The comment, both swap lines (even the one with an absolute
    // path), the relative mount point and the line with a single field are dropped.
    ASSERT_EQ(e.size(), 3);
    EXPECT_EQ(e[0].Source, u"//srv/my share");
    // The slash at the end is cut here, but the root entry below must keep its only one.
    EXPECT_EQ(e[0].MountPoint, u"/mnt/with blank");
    EXPECT_EQ(e[0].FsType, u"cifs");
    EXPECT_EQ(e[0].Options, u"user,noauto");
    EXPECT_EQ(e[1].MountPoint, u"/");
    EXPECT_EQ(e[2].MountPoint, u"/tmp");
    // Three fields are enough for an entry; missing options come out empty.
    EXPECT_TRUE(e[2].Options.isEmpty());
    QStringList points;
    for (const TFstabEntry& x : e) points << x.MountPoint;
    EXPECT_EQ(points, ParseFstabMountPoints(text));
}

// Points the lookups at tables written into a temporary folder, so the mounts of the machine
// running the tests play no part.
class ConfiguredPoints : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The temporary folder may be reached through a symbolic link; results are compared as
        // text, so the resolved path is used throughout.
        root = QFileInfo(dir.path()).canonicalFilePath();
        write(QStringLiteral("fstab"), "//srv/a /mnt/share cifs user 0 0\n//srv/b /mnt/share cifs user 0 0\n"
                                       "/dev/sdb1 /mnt/share/inner ext4 defaults 0 0\n");
        QDir().mkpath(root + QStringLiteral("/units"));
        write(QStringLiteral("units/data.mount"), "[Mount]\nWhat=/dev/sdc1\nWhere=/data/\n");
        // USB is listed as mounted and STICK is not; the tests for removable volumes rest on this
        // difference.
        write(QStringLiteral("mountinfo"), "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                           "40 27 8:33 / " + QFile::encodeName(root) + "/media/ann/USB rw - vfat /dev/sdc1 rw\n");
        SetFstabPath(root + QStringLiteral("/fstab"));
        SetMountUnitFolder(root + QStringLiteral("/units"));
        SetMountInfoPath(root + QStringLiteral("/mountinfo"));
        // One root ends in a slash and the other does not; both spellings have to work.
        SetRemovableMediaRoots({root + QStringLiteral("/media/"), root + QStringLiteral("/run/media")});
    }
    // These settings are global and outlive the fixture; left alone, they would name a folder that
    // is about to be removed.
    void TearDown() override {
        SetFstabPath(QString());
        SetMountUnitFolder(QString());
        SetMountInfoPath(QString());
        SetRemovableMediaRoots({});
    }
    void write(const QString& name, const QByteArray& text) {
        QFile f(root + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QTemporaryDir dir;
    QString root;
};

TEST_F(ConfiguredPoints, TheDeepestConfiguredPointHoldsThePath) {
    const struct {
        const char* path;
        const char* point;
    } cases[] = {
        {"/mnt/share/docs/x", "/mnt/share"},
        {"/mnt/share/", "/mnt/share"},
        {"/mnt/share/inner/x", "/mnt/share/inner"},
        {"/mnt/shared", ""},
        {"/data/x", "/data"},
        {"/", ""},
        {"relative/mnt/share", ""},
    };
    // Matching goes by whole path components, so /mnt/shared is not inside /mnt/share. The nearest
    // point wins: /mnt/share/inner/x belongs to /mnt/share/inner. The point /data comes from the
    // unit file, not from the table.
    for (const auto& c : cases)
        EXPECT_EQ(ConfiguredMountPointOf(QString::fromUtf8(c.path)), QString::fromUtf8(c.point)) << c.path;
    TFstabEntry entry;
    ASSERT_TRUE(FindFstabEntry(QStringLiteral("/mnt/share/"), entry));
    EXPECT_EQ(entry.Source, u"//srv/b") << "the last entry of a point holds";
    EXPECT_FALSE(FindFstabEntry(QStringLiteral("/data"), entry)) << "a mount unit is no table entry";
}

TEST_F(ConfiguredPoints, ARemovableVolumesFolderWithNothingMountedIsNoPlaceToWrite) {
    const QString r = root;
    const struct {
        QString path;
        QString folder;
    } cases[] = {
        {r + QStringLiteral("/media/ann/STICK/a/b"), r + QStringLiteral("/media/ann/STICK")},
        {r + QStringLiteral("/media/ann/STICK"), r + QStringLiteral("/media/ann/STICK")},
        {r + QStringLiteral("/run/media/bob/DISK/x"), r + QStringLiteral("/run/media/bob/DISK")},
        {r + QStringLiteral("//media///ann//STICK/"), r + QStringLiteral("/media/ann/STICK")},
        {r + QStringLiteral("/media/ann/USB/x"), QString()},
        {r + QStringLiteral("/media/ann"), QString()},
        {r + QStringLiteral("/media"), QString()},
        {r + QStringLiteral("/mediax/ann/STICK"), QString()},
        {r + QStringLiteral("/media/ann/../ann/STICK"), r + QStringLiteral("/media/ann/STICK")},
        {QStringLiteral("media/ann/STICK"), QString()},
    };
    // A volume's folder lies two levels below a root, user and then volume, so /media/ann is not
    // yet one. Any path inside it gives that folder, after repeated slashes and .. are resolved.
    // The mounted USB gives an empty answer, as does /mediax, which merely begins like a root.
    for (const auto& c : cases) EXPECT_EQ(UnmountedRemovableMediaFolderOf(c.path), c.folder) << c.path.toStdString();

    // Both kinds of unmounted places together; a configured point comes first.
    write(QStringLiteral("fstab"), "/dev/sdd1 " + QFile::encodeName(root) + "/media/ann/STICK/inner ext4 defaults 0 0\n");
    // The rewritten table is picked up without another SetFstabPath. It makes STICK/inner a
    // configured point, which is deeper than the volume's folder STICK; a path beside it, as in
    // the next check, still falls back to STICK.
    EXPECT_EQ(UnmountedVolumeFolderOf(root + QStringLiteral("/media/ann/STICK/inner/x")),
              root + QStringLiteral("/media/ann/STICK/inner"));
    EXPECT_EQ(UnmountedVolumeFolderOf(root + QStringLiteral("/media/ann/STICK/x")), root + QStringLiteral("/media/ann/STICK"));
    EXPECT_EQ(UnmountedVolumeFolderOf(root + QStringLiteral("/elsewhere")), QString());
}

}  // namespace
