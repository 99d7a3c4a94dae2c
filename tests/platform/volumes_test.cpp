/*
 * Checks the mount and volume lookups against mount tables written by the tests. MountTable::use
 * saves a table to a temporary file and points the lookups at it through SetMountInfoPath; from
 * there paths, shares, connections and volume data are resolved as if those mounts existed.
 * Nothing is really mounted, so calls that go on to the file system answer for the ordinary
 * folders named as mount points. Volumes adds image files that such a table can name as a device.
 * Several tests zero ThreadLastOSError first, so that the code read afterwards must come from the
 * call under test.
 */
#include "platform/os_error.h"
#include "platform/volumes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

namespace {

// A mount table of the test's own, in use for the lifetime of the fixture.
class MountTable : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // The path set by use() outlives the fixture object, so it is reset here; gtest runs this even
    // after a failed assertion in the test body.
    void TearDown() override { SetMountInfoPath(QString()); }
    // May be called again in one test, as the file is truncated. It is closed before the path is
    // set, so a reader finds the whole text. A failed ASSERT here leaves only this function, not
    // the test that called it.
    void use(const QByteArray& text) {
        const QString path = dir_.filePath(QStringLiteral("mountinfo"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        SetMountInfoPath(path);
    }
    // Makes the folder with its missing parents and returns its full path, so that a table can
    // name a mount point that exists on disk.
    QString sub(const QString& name) const {
        const QString p = dir_.filePath(name);
        QDir().mkpath(p);
        return p;
    }
    QTemporaryDir dir_;
};

TEST(MountInfoParsing, ReadsFieldsOptionalTagsAndEscapes) {
    // The doubled backslashes put the octal escapes themselves into the text: \040 is a blank and
    // \134 a backslash. The first line has two optional tags before the lone dash and the second
    // has none, so the fields after the dash cannot be found by a fixed position.
    const QByteArray text =
        "27 1 254:0 / / rw,relatime shared:1 master:2 - ext4 /dev/vda rw,discard\n"
        "40 27 0:51 /sub /mnt/with\\040blank\\134x rw - cifs //srv/data rw,username=DOM\\134ann\n"
        "garbage line\n"
        "41 27 0:52 / /mnt/n rw - nfs4 srv:/export rw\r\n";
    // Four lines give three entries: the garbage line is dropped without ending the parse, and
    // e[2] is the line after it. That line ends in a carriage return, which must not stay in its
    // last field.
    const QList<TMountEntry> e = ParseMountInfo(text);
    ASSERT_EQ(e.size(), 3);
    EXPECT_EQ(e[0].MountId, 27);
    EXPECT_EQ(e[0].ParentId, 1);
    EXPECT_EQ(e[0].Major, 254u);
    EXPECT_EQ(e[0].Minor, 0u);
    EXPECT_EQ(e[0].MountPoint, u"/");
    EXPECT_EQ(e[0].FsType, u"ext4");
    EXPECT_EQ(e[0].Source, u"/dev/vda");
    EXPECT_EQ(e[0].SuperOptions, u"rw,discard");
    EXPECT_EQ(e[1].Root, u"/sub");
    EXPECT_EQ(e[1].MountPoint, u"/mnt/with blank\\x");
    EXPECT_EQ(e[1].SuperOptions, u"rw,username=DOM\\ann");
    EXPECT_EQ(e[2].Source, u"srv:/export");
    EXPECT_EQ(e[2].SuperOptions, u"rw");
}

TEST(MountInfoParsing, NetworkShareNamesOfSources) {
    struct Case { const char* type; const char* source; const char16_t* unc; };
    // Slashes turn into backslashes and a trailing one goes. For nfs the colon after the server is
    // dropped, but colons within a bracketed address are kept. An empty result stands for a source
    // without a server part in the expected form, or a type that is no network share.
    const Case cases[] = {
        {"cifs", "//srv/data", u"\\\\srv\\data"},
        {"cifs", "//srv/data/sub/", u"\\\\srv\\data\\sub"},
        {"smb3", "\\\\srv\\data", u"\\\\srv\\data"},
        {"nfs", "srv:/export/home", u"\\\\srv\\export\\home"},
        {"nfs4", "srv:/", u"\\\\srv"},
        {"nfs4", "[fe80::1]:/export", u"\\\\[fe80::1]\\export"},
        {"cifs", "srv/data", u""},
        {"nfs", "noserver", u""},
        {"ext4", "/dev/sda1", u""},
        {"autofs", "systemd-1", u""},
    };
    for (const Case& c : cases) {
        TMountEntry e;
        e.FsType = QString::fromLatin1(c.type);
        e.Source = QString::fromLatin1(c.source);
        EXPECT_EQ(NetworkShareName(e), QString::fromUtf16(c.unc)) << c.type << " " << c.source;
    }
}

TEST(MountInfoParsing, OptionValues) {
    bool found = false;
    // The found flag is needed because an empty value has two meanings: "username=" and the bare
    // "ro" both give an empty string and count as found.
    EXPECT_EQ(MountOptionValue(u"rw,username=ann,ro"_qs, u"username"_qs, found), u"ann");
    EXPECT_TRUE(found);
    EXPECT_EQ(MountOptionValue(u"rw,username=,ro"_qs, u"username"_qs, found), u"");
    EXPECT_TRUE(found);
    EXPECT_EQ(MountOptionValue(u"rw,ro"_qs, u"ro"_qs, found), u"");
    EXPECT_TRUE(found);
    // The whole option name has to match; usernamex only begins with the name asked for.
    MountOptionValue(u"rw,usernamex=a"_qs, u"username"_qs, found);
    EXPECT_FALSE(found);
}

TEST_F(MountTable, PathBelongsToLongestMountPointAndTopmostMount) {
    const QString base = sub(QStringLiteral("m"));
    const QString inner = sub(QStringLiteral("m/inner/deep"));
    // Mounts 2 and 4 share a mount point, and the later one lies on top, so /dev/sda4 answers for
    // it. Mount 3 has a longer mount point and wins for paths below it, although mount 4 comes
    // after it in the table.
    use("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:2 / " + QFile::encodeName(base) + " rw - ext4 /dev/sda2 rw\n"
        "3 2 8:3 / " + QFile::encodeName(base) + "/inner rw - vfat /dev/sda3 rw\n"
        "4 2 8:4 / " + QFile::encodeName(base) + " rw - xfs /dev/sda4 rw\n");
    struct Case { QString path; const char16_t* source; };
    // The path ending in innerx shows that whole path parts are compared: it begins with the text
    // of mount 3's point but is not below it. The missing file shows that a path need not exist to
    // be placed.
    const Case cases[] = {
        {base, u"/dev/sda4"},
        {base + u"/file"_qs, u"/dev/sda4"},
        {base + u"/innerx"_qs, u"/dev/sda4"},
        {inner, u"/dev/sda3"},
        {inner + u"/missing/file"_qs, u"/dev/sda3"},
        {QStringLiteral("/"), u"/dev/sda1"},
    };
    for (const Case& c : cases) {
        TMountEntry e;
        ASSERT_TRUE(FindMountOfPath(c.path, e)) << c.path.toStdString();
        EXPECT_EQ(e.Source, QString::fromUtf16(c.source)) << c.path.toStdString();
    }
    TMountEntry e;
    ThreadLastOSError = 0;
    EXPECT_FALSE(FindMountOfPath(u"relative/path"_qs, e));
    EXPECT_EQ(GetLastOSError(), 3);
}

TEST_F(MountTable, SymbolicLinksAreFollowedToTheirMount) {
    const QString target = sub(QStringLiteral("vol/data"));
    ASSERT_TRUE(QFile::link(target, dir_.filePath(QStringLiteral("link"))));
    use("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:2 / " + QFile::encodeName(dir_.filePath(QStringLiteral("vol"))) + " rw - ext4 /dev/sdb1 rw\n");
    TMountEntry e;
    // The file new.txt does not exist, yet the link before it is resolved. Compared as plain text,
    // the path would match only the root entry and give /dev/sda1.
    ASSERT_TRUE(FindMountOfPath(dir_.filePath(QStringLiteral("link/new.txt")), e));
    EXPECT_EQ(e.Source, u"/dev/sdb1");
}

TEST_F(MountTable, NetworkConnectionsByMountPointAndShare) {
    use("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 0:40 / /mnt/z rw - cifs //srv/data rw,username=DOMAIN\\134ann,domain=DOMAIN\n"
        "3 1 0:41 / /mnt/n rw - nfs4 nfsrv:/export/home rw,vers=4.2\n"
        "4 1 0:42 / /mnt/auto rw - autofs systemd-1 rw,fd=5\n"
        "5 1 8:2 / /mnt/local rw - ext4 /dev/sdb1 rw\n");
    struct Case { const char16_t* local; bool ok; const char16_t* remote; int error; };
    // Only the mount point itself is a connection, with or without a trailing slash; a folder
    // below it is refused like a local mount. An autofs entry gets an error of its own, 1201
    // instead of 2250.
    const Case cases[] = {
        {u"/mnt/z", true, u"\\\\srv\\data", 0},
        {u"/mnt/z/", true, u"\\\\srv\\data", 0},
        {u"/mnt/n", true, u"\\\\nfsrv\\export\\home", 0},
        {u"/mnt/auto", false, u"", 1201},
        {u"/mnt/local", false, u"", 2250},
        {u"/mnt/z/sub", false, u"", 2250},
        {u"Z:", false, u"", 2250},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that the failing cases prove the result is emptied and not left as
        // it was.
        QString remote = u"stale"_qs;
        ThreadLastOSError = 0;
        EXPECT_EQ(NetworkConnectionOf(QString::fromUtf16(c.local), remote), c.ok) << QString::fromUtf16(c.local).toStdString();
        EXPECT_EQ(remote, QString::fromUtf16(c.remote));
        if (!c.ok) {
            EXPECT_EQ(GetLastOSError(), c.error) << QString::fromUtf16(c.local).toStdString();
        }
    }

    QString user;
    ASSERT_TRUE(NetworkUserOf(u"/mnt/z"_qs, user));
    EXPECT_EQ(user, u"DOMAIN\\ann");
    // The account can also be asked for by share name, in which letter case and a trailing
    // backslash do not matter. The table writes the backslash in the name as \134, and it comes
    // back decoded.
    ASSERT_TRUE(NetworkUserOf(u"\\\\SRV\\Data\\"_qs, user));
    EXPECT_EQ(user, u"DOMAIN\\ann");
    // An nfs mount carries no account: the local one made it.
    ASSERT_TRUE(NetworkUserOf(u"/mnt/n"_qs, user));
    EXPECT_EQ(user, AccountName(::getuid()));
    EXPECT_FALSE(NetworkUserOf(u"/mnt/local"_qs, user));
    EXPECT_EQ(GetLastOSError(), 2250);

    TMountEntry e;
    EXPECT_TRUE(FindMountOfShare(u"\\\\srv\\DATA"_qs, e));
    EXPECT_EQ(e.MountPoint, u"/mnt/z");
    EXPECT_FALSE(FindMountOfShare(u"\\\\srv\\other"_qs, e));
    // An unknown share reports 67, unlike a path that is no connection, which reports 2250.
    EXPECT_EQ(GetLastOSError(), 67);
}

TEST_F(MountTable, UnreadableTableIsReported) {
    SetMountInfoPath(dir_.filePath(QStringLiteral("absent")));
    QList<TMountEntry> entries;
    EXPECT_FALSE(ReadMountTable(entries));
    EXPECT_EQ(GetLastOSError(), 2);
    // Resetting the path goes back to the kernel's table for this process, which the read below
    // finds filled.
    SetMountInfoPath(QString());
    EXPECT_EQ(MountInfoPath(), u"/proc/self/mountinfo");
    ASSERT_TRUE(ReadMountTable(entries));
    EXPECT_FALSE(entries.isEmpty());
}

}  // namespace

namespace {

// A small ext2 file system image with a label and a UUID, as libblkid finds them on a device.
QByteArray ext2Image(const QByteArray& label, const QByteArray& uuid16) {
    QByteArray img(1 << 20, '\0');
    // Writes the low byte first, the order in which ext2 keeps its numbers on disk: 1024 becomes
    // the bytes 00 04 00 00.
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) img[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    // The superblock starts 1024 bytes into the device. The 1024 blocks recorded below, of 1024
    // bytes each, match the image's size of 1 MiB.
    const int sb = 1024;
    put32(sb + 0, 128);    // inodes
    put32(sb + 4, 1024);   // blocks
    img[sb + 56] = char(0x53);
    img[sb + 57] = char(0xEF);  // magic
    put32(sb + 76, 1);     // revision
    for (int i = 0; i < 16; ++i) img[sb + 104 + i] = uuid16[i];
    // The label field has 16 bytes: a longer label is cut, a shorter one is followed by the zeros
    // already there.
    for (int i = 0; i < label.size() && i < 16; ++i) img[sb + 120 + i] = label[i];
    return img;
}

class Volumes : public MountTable {
protected:
    // Returns the path of the written file, which then serves as a device. The content is flushed
    // when f is destroyed on return.
    QString image(const QString& name, const QByteArray& bytes) {
        const QString p = dir_.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    }
};

TEST_F(Volumes, ProbeFindsLabelUuidAndType) {
    const QString img = image(u"fs.img"_qs, ext2Image("QVLABEL", QByteArray::fromHex("0123456789abcdef0123456789abcdef")));
    QString label, uuid, type;
    ASSERT_TRUE(ProbeVolumeLabel(img, label, uuid, type));
    EXPECT_EQ(label, u"QVLABEL");
    EXPECT_EQ(uuid, u"01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(type, u"ext2");

    // Zeros carry no file system signature, so the probe fails. The label still holds QVLABEL from
    // the call above, which makes the check for an empty one meaningful.
    const QString blank = image(u"blank.img"_qs, QByteArray(1 << 16, '\0'));
    EXPECT_FALSE(ProbeVolumeLabel(blank, label, uuid, type));
    EXPECT_TRUE(label.isEmpty());
    ThreadLastOSError = 0;
    EXPECT_FALSE(ProbeVolumeLabel(dir_.filePath(u"missing.img"_qs), label, uuid, type));
    EXPECT_EQ(GetLastOSError(), 2);
}

TEST(VolumeSerials, UuidDigitsGiveTheSerial) {
    struct Case { const char* uuid; uint32_t serial; };
    // Which digits count depends on the length: 8 digits are used whole, of 16 the last 8 are
    // taken (89ABCDEF), and of 32 the first 8 (01234567). An empty text or one that is not
    // hexadecimal gives 0.
    const Case cases[] = {{"ABCD-1234", 0xABCD1234u},
                          {"0123456789ABCDEF", 0x89ABCDEFu},
                          {"01234567-89ab-cdef-0123-456789abcdef", 0x01234567u},
                          {"", 0u},
                          {"xyz-quit", 0u}};
    for (const Case& c : cases) EXPECT_EQ(VolumeSerialFromUuid(QString::fromLatin1(c.uuid)), c.serial) << c.uuid;
}

TEST(VolumeFlags, FileSystemTypesDescribeWhatTheyKeep) {
    struct Case { const char* type; const char* options; uint32_t flags; };
    const uint32_t native = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                            FILE_PERSISTENT_ACLS | FILE_SUPPORTS_REPARSE_POINTS | FILE_NAMED_STREAMS |
                            FILE_SUPPORTS_HARD_LINKS;
    const uint32_t plain = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    // The type sets the base flags and the options adjust them: ro adds the read-only flag, noacl
    // takes the ACL flag from ext4, and cifsacl adds it to cifs.
    const Case cases[] = {
        {"ext4", "rw,relatime", native},
        {"ext4", "ro,relatime", native | FILE_READ_ONLY_VOLUME},
        {"ext4", "rw,noacl", native & ~FILE_PERSISTENT_ACLS},
        {"vfat", "rw", plain},
        {"cifs", "rw", plain},
        {"cifs", "rw,cifsacl", plain | FILE_PERSISTENT_ACLS},
        {"nfs4", "rw", plain | FILE_CASE_SENSITIVE_SEARCH | FILE_SUPPORTS_REPARSE_POINTS | FILE_SUPPORTS_HARD_LINKS},
    };
    for (const Case& c : cases) {
        TMountEntry e;
        e.FsType = QString::fromLatin1(c.type);
        e.MountOptions = QString::fromLatin1(c.options);
        EXPECT_EQ(FileSystemFlagsOf(e), c.flags) << c.type << " " << c.options;
    }
}

TEST_F(Volumes, InformationOfTheVolumeThatHoldsAPath) {
    const QString img = image(u"fs.img"_qs, ext2Image("QVLABEL", QByteArray::fromHex("0123456789abcdef0123456789abcdef")));
    const QString mnt = sub(u"mnt"_qs);
    const QString share = sub(u"share"_qs);
    // The ext2 entry names the image file as its source, so label and serial come from probing
    // that image, while the read-only flag comes from the entry's own options.
    use("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 7:0 / " + QFile::encodeName(mnt) + " ro,relatime - ext2 " + QFile::encodeName(img) + " ro\n"
        "3 1 0:60 / " + QFile::encodeName(share) + " rw - cifs //srv/data rw\n");
    TVolumeInformation info;
    // Neither deep nor file.txt exists; the volume is found from the mount point above them.
    ASSERT_TRUE(GetVolumeInformation(mnt + u"/deep/file.txt"_qs, info));
    EXPECT_EQ(info.Name, u"QVLABEL");
    EXPECT_EQ(info.Serial, 0x01234567u);
    EXPECT_EQ(info.FileSystemName, u"ext2");
    EXPECT_TRUE(info.FileSystemFlags & FILE_READ_ONLY_VOLUME);
    EXPECT_TRUE(info.FileSystemFlags & FILE_PERSISTENT_ACLS);

    // A mounted share answers for its UNC root; its serial is the kernel's id of the file system.
    ASSERT_TRUE(GetVolumeInformation(u"\\\\SRV\\data\\"_qs, info));
    EXPECT_EQ(info.FileSystemName, u"cifs");
    EXPECT_TRUE(info.Name.isEmpty());

    ThreadLastOSError = 0;
    EXPECT_FALSE(GetVolumeInformation(u"\\\\srv\\other\\"_qs, info));
    EXPECT_EQ(GetLastOSError(), 67);
    EXPECT_FALSE(GetVolumeInformation(u"C:\\"_qs, info));
    EXPECT_EQ(GetLastOSError(), 3);
    EXPECT_FALSE(GetVolumeInformation(u"relative"_qs, info));
}

TEST_F(Volumes, FreeSpaceOfFoldersAndMountedShares) {
    const QString share = sub(u"share"_qs);
    use("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "3 1 0:60 / " + QFile::encodeName(share) + " rw - cifs //srv/data rw\n");
    int64_t avail = 0, total = 0, free = 0;
    // The folder belongs to the table's root entry, but the sizes are real ones, so only their
    // relations can be checked. The space available to the user may be less than the free space
    // because a file system can hold some in reserve.
    ASSERT_TRUE(GetDiskFreeSpace(dir_.path(), avail, total, free));
    EXPECT_GT(total, 0);
    EXPECT_LE(free, total);
    EXPECT_LE(avail, free);
    int64_t avail2 = 0, total2 = 0, free2 = 0;
    ASSERT_TRUE(GetDiskFreeSpace(u"\\\\srv\\data\\"_qs, avail2, total2, free2));
    // The share's folder lies in the same temporary folder, so both totals are of one file system.
    // The free sizes are not compared, as other processes may change them between the two calls.
    EXPECT_EQ(total2, total);
    // Made through the local path and then asked for through the share name, which shows that the
    // rest of a UNC path is carried over to the mount point.
    sub(u"share/inner"_qs);
    EXPECT_TRUE(GetDiskFreeSpace(u"\\\\srv\\data\\inner"_qs, avail2, total2, free2));
    EXPECT_FALSE(GetDiskFreeSpace(u"\\\\srv\\data\\missing"_qs, avail2, total2, free2));
    EXPECT_EQ(GetLastOSError(), 2);
    EXPECT_FALSE(GetDiskFreeSpace(u"D:\\"_qs, avail2, total2, free2));
    EXPECT_EQ(GetLastOSError(), 3);
    // A failed call leaves zero here, not the total of an earlier success.
    EXPECT_EQ(total2, 0);
}

}  // namespace
