/*
 * Checks the folder and volume helpers against real files in a temporary directory: creating
 * paths, listing, counting, moving, sizes and volume data. Each test builds its own small tree
 * through the fixture and compares return values with the error codes and log lines left behind.
 * Mounts are simulated by a table written to a file, which the volume functions are told to read
 * in place of the system's. Volumes extends the fixture with a handmade file system image, so
 * labels and serials can be read without mounting anything.
 */
#include "test_run_log.h"
#include "foundation/exceptions.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/protocol_log.h"
#include "foundation/text_file.h"
#include "platform/os_error.h"
#include "platform/volumes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

class Folders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Both error values are cleared because they outlive a test, and an old code could pass
        // for the result of a call.
        ThreadLastOSError = 0;
        SetLastOSError(0);
    }
    // Runs even after a failed assertion, so neither an open run log nor a table in the deleted
    // directory is carried into the next test.
    void TearDown() override {
        closeRunLog();
        SetMountInfoPath(QString());
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // A failed ASSERT leaves only this helper; the test itself goes on with the failure recorded.
    void mkdir(const QString& name) const { ASSERT_TRUE(QDir().mkpath(path(name))); }
    void write(const QString& name, const QByteArray& content = "x") const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // A missing file and an empty one both give an empty result.
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool isDir(const QString& name) const { return QFileInfo(path(name)).isDir(); }
    void openRunLog() { OpenTestRunLog(path(u"run.log"_qs)); }
    QByteArray closeRunLog() { return CloseTestRunLog(path(u"run.log"_qs)); }
    void useMounts(const QByteArray& text) const {
        write(u"mountinfo"_qs, text);
        SetMountInfoPath(path(u"mountinfo"_qs));
    }
    QTemporaryDir dir_;
};

TEST_F(Folders, MakeSurePathExists_CreatesMissingParentsInOrder) {
    mkdir(u"a"_qs);
    // Starts at 5 to show that the call adds to the counter instead of setting it: two new folders
    // make 7.
    int count = 5;
    QStringList created;
    ASSERT_TRUE(MakeSurePathExists(path(u"a/b/c"_qs), count, &created));
    EXPECT_EQ(count, 7);
    // Parents come before their children, and "a", which already existed, is not listed.
    EXPECT_EQ(created, QStringList({path(u"a/b"_qs), path(u"a/b/c"_qs)}));
    EXPECT_TRUE(isDir(u"a/b/c"_qs));
    EXPECT_EQ(LastPathCreationError, 0);

    // An existing folder, with or without its final separator, creates nothing.
    for (const QString& p : {path(u"a/b/c"_qs), path(u"a/b/c/"_qs), QStringLiteral("/")}) {
        EXPECT_TRUE(MakeSurePathExists(p, count, &created)) << p.toStdString();
        EXPECT_EQ(count, 7);
        EXPECT_EQ(created.size(), 2);
    }
    // An empty path counts as existing.
    EXPECT_TRUE(MakeSurePathExists(QString()));
    EXPECT_TRUE(MakeSurePathExists(path(u"x/y/z/"_qs)));
    EXPECT_TRUE(isDir(u"x/y/z"_qs));
}

TEST_F(Folders, MakeSurePathExists_RemotePathIsRefusedWithError55) {
    int count = 0;
    EXPECT_FALSE(MakeSurePathExists(u"ftp://host/folder"_qs, count, nullptr));
    EXPECT_EQ(LastPathCreationError, 55);
    EXPECT_EQ(GetLastOSError(), 55);
    EXPECT_EQ(count, 0);

    openRunLog();
    // The scheme is recognized in capitals too, and this form without a counter writes the same
    // refusal to the run log.
    EXPECT_FALSE(MakeSurePathExists(u"SFTP://host/x"_qs));
    EXPECT_EQ(closeRunLog(), QByteArray("Error - ZQUtils.MakeSurePathExists called for a FTP/HTTP path.\r\n"));
}

TEST_F(Folders, MakeSurePathExists_LogsWhyAParentCouldNotBeMade) {
    // A plain file stands where a folder is needed, so nothing can be created below it.
    write(u"file"_qs);
    openRunLog();
    EXPECT_FALSE(MakeSurePathExists(path(u"file/x/y"_qs)));
    // A drive text names nothing on Linux: its root is missing.
    EXPECT_FALSE(MakeSurePathExists(u"C:\\data\\sub"_qs));
    EXPECT_EQ(LastPathCreationError, 55);
    const QByteArray log = closeRunLog();
    const QByteArray f = QFile::encodeName(path(u"file"_qs));
    // One line is written for each level that failed, outermost first, and each names the parent
    // that stopped it. For the drive path the root itself could not be accessed, and the failure
    // of C:\data then stops C:\data\sub.
    EXPECT_EQ(log, "Cannot create " + f + "/x (Error 183 creating " + f + ")\r\n" +
                       "Cannot create " + f + "/x/y (Error 183 creating " + f + "/x)\r\n" +
                       "Cannot create C:\\data (Error 55 accessing C:\\)\r\n" +
                       "Cannot create C:\\data\\sub (Error 55 creating C:\\data)\r\n");
    // A backslash is an ordinary character in Linux file names, so a careless call could have left
    // a folder of this literal name in the working directory.
    EXPECT_FALSE(QFileInfo::exists(u"C:\\data"_qs));
}

TEST_F(Folders, MakeSurePathExists_WritesNothingWithoutAnOpenRunLog) {
    TTextFile closed;
    // The log pointer is set while the open flag is false, so the flag alone has to prevent the
    // write; a write attempt on the closed file would show up in IOResult.
    ThreadRunLogFile = &closed;
    RunLogOpen = false;
    EXPECT_FALSE(MakeSurePathExists(u"ftp://h/x"_qs));
    EXPECT_EQ(IOResult(), 0);
    // A run log that cannot take the line is marked closed.
    RunLogOpen = true;
    EXPECT_FALSE(MakeSurePathExists(u"ftp://h/x"_qs));
    EXPECT_FALSE(RunLogOpen);
    // closed is a local object, so the pointer must be cleared before the test returns. The checks
    // above are all EXPECT, which do not leave early and skip this.
    ThreadRunLogFile = nullptr;
}

TEST_F(Folders, MakeSurePathExists_ThreadsMakingTheSameFoldersAllSucceed) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        // Every round uses a fresh tree, so all five levels are missing when the threads start.
        const QString target = path(QStringLiteral("race%1/a/b/c/d").arg(round));
        std::atomic<int> ready{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                // Works as a starting gate: each thread counts itself in and waits until all 8 are
                // there, so that the calls overlap as much as possible.
                ++ready;
                while (ready < kThreads) std::this_thread::yield();
                // A thread that finds a level just made by another must take it as success, not as
                // an error.
                if (!MakeSurePathExists(target)) ++failures;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(failures, 0) << target.toStdString();
        EXPECT_TRUE(QFileInfo(target).isDir());
    }
}

TEST_F(Folders, LongCreateDirMakesOneLevel) {
    EXPECT_TRUE(LongCreateDir(path(u"one"_qs)));
    EXPECT_TRUE(isDir(u"one"_qs));
    EXPECT_FALSE(LongCreateDir(path(u"one"_qs)));
    // An existing folder is an error here, with code 183, whereas MakeSurePathExists accepts it.
    EXPECT_EQ(GetLastOSError(), 183);
    EXPECT_FALSE(LongCreateDir(path(u"missing/two"_qs)));
}

TEST_F(Folders, LongIsDirectoryOnlyForFolders) {
    mkdir(u"d"_qs);
    write(u"f"_qs);
    // A symbolic link is judged by its target, so this one counts as a folder.
    ASSERT_TRUE(QFile::link(path(u"d"_qs), path(u"link"_qs)));
    struct Case { const char16_t* name; bool expected; };
    const Case cases[] = {{u"d", true}, {u"f", false}, {u"missing", false}, {u"link", true}};
    for (const Case& c : cases)
        EXPECT_EQ(LongIsDirectory(path(QString::fromUtf16(c.name))), c.expected) << QString::fromUtf16(c.name).toStdString();
}

TEST_F(Folders, GetLongFileSize_SizeOrMissingOrFolder) {
    write(u"five"_qs, "12345");
    mkdir(u"folder"_qs);
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(u"five"_qs)).constData(), times, 0), 0);
    // Converts Unix seconds to 100-nanosecond steps since 1601: 11644473600 seconds lie between
    // 1601 and 1970, which gives 132444736000000000 here.
    const TFileTime expected = (1600000000LL + 11644473600LL) * 10000000LL;

    // A value no call should return, so an untouched output is noticed.
    TFileTime lastWrite = -7;
    EXPECT_EQ(GetLongFileSize(path(u"five"_qs), &lastWrite), 5);
    EXPECT_EQ(lastWrite, expected);
    // A folder has no size and gives -2, yet its time is still filled in; a missing name gives -1
    // and sets the time to 0.
    EXPECT_EQ(GetLongFileSize(path(u"folder"_qs), &lastWrite), -2);
    EXPECT_GT(lastWrite, 0);
    EXPECT_EQ(GetLongFileSize(path(u"missing"_qs), &lastWrite), -1);
    EXPECT_EQ(lastWrite, 0);
    EXPECT_EQ(GetLongFileSize(path(u"five"_qs)), 5);
}

TEST_F(Folders, GetFileNameList_FiltersFoldersAndSortsIgnoringCase) {
    for (const QString& n : {u"b.txt"_qs, u"a.txt"_qs, u"A.txt"_qs, u"C.dat"_qs}) write(n);
    mkdir(u"sub"_qs);
    mkdir(u"Zed"_qs);
    struct Case { const char16_t* mask; int32_t attr; QStringList names; };
    // The attribute picks the kind: faDirectory lists folders only, 0 files only, and faAnyFile
    // both. The order ignores case, so "C.dat" follows "b.txt", and of two names that differ only
    // in case the capital one comes first.
    const Case cases[] = {
        {u"*", faAnyFile, {u"A.txt"_qs, u"a.txt"_qs, u"b.txt"_qs, u"C.dat"_qs, u"sub"_qs, u"Zed"_qs}},
        {u"*", faDirectory, {u"sub"_qs, u"Zed"_qs}},
        {u"*", 0, {u"A.txt"_qs, u"a.txt"_qs, u"b.txt"_qs, u"C.dat"_qs}},
        {u"*.txt", faAnyFile, {u"A.txt"_qs, u"a.txt"_qs, u"b.txt"_qs}},
        {u"nothing*", faAnyFile, {}},
    };
    for (const Case& c : cases) {
        // The list starts with an entry that must be gone afterwards, even when nothing matches.
        TZQWideFiles list{u"stale"_qs};
        const int n = GetFileNameList(path(QString::fromUtf16(c.mask)), c.attr, list);
        EXPECT_EQ(list, c.names) << QString::fromUtf16(c.mask).toStdString() << " " << c.attr;
        EXPECT_EQ(n, c.names.size());
    }
}

TEST_F(Folders, CountSubfolders_StopsAtTheLimit) {
    for (const QString& n : {u"one"_qs, u"two"_qs, u"three"_qs}) mkdir(u"f/"_qs + n);
    write(u"f/file1"_qs);
    write(u"f/file2"_qs);
    struct Case { const char16_t* folder; int limit; int expected; };
    // The limit caps the result: three subfolders with limit 2 give 2, and limit 0 gives 0. The
    // two files are not counted, and a missing folder gives 0.
    const Case cases[] = {{u"f", 10, 3}, {u"f", 3, 3}, {u"f", 2, 2}, {u"f", 1, 1}, {u"f", 0, 0},
                          {u"f/one", 5, 0}, {u"missing", 5, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CountSubfolders(path(QString::fromUtf16(c.folder)), c.limit), c.expected)
            << QString::fromUtf16(c.folder).toStdString() << " " << c.limit;
    EXPECT_EQ(CountSubfolders(path(u"f/"_qs), 10), 3);
}

TEST_F(Folders, MoveFileLong_ReplacesOnlyWhenAsked) {
    write(u"src"_qs, "new");
    write(u"dst"_qs, "old");
    // Starts at -1 to show that a successful move sets the code to 0.
    int err = -1;
    EXPECT_FALSE(MoveFileLong(path(u"src"_qs), path(u"dst"_qs), false, err));
    // The refused move reports 183 and leaves both files as they were.
    EXPECT_EQ(err, 183);
    EXPECT_EQ(read(u"dst"_qs), "old");
    EXPECT_EQ(read(u"src"_qs), "new");

    EXPECT_TRUE(MoveFileLong(path(u"src"_qs), path(u"dst"_qs), true, err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(read(u"dst"_qs), "new");
    EXPECT_FALSE(QFileInfo::exists(path(u"src"_qs)));

    // Without permission to replace, a move still succeeds as long as the target name is free.
    EXPECT_TRUE(MoveFileLong(path(u"dst"_qs), path(u"moved"_qs), false, err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(read(u"moved"_qs), "new");

    EXPECT_FALSE(MoveFileLong(path(u"missing"_qs), path(u"other"_qs), false, err));
    EXPECT_EQ(err, 2);
}

TEST_F(Folders, GetVolumeTotalSize_OfFoldersAndMountedShares) {
    mkdir(u"share"_qs);
    // The second entry mounts //srv/data on the share folder. The network path therefore leads
    // back into the temporary directory and must report the same total size.
    useMounts("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:60 / " + QFile::encodeName(path(u"share"_qs)) +
              " rw - cifs //srv/data rw\n");
    const int64_t total = GetVolumeTotalSize(dir_.path());
    EXPECT_GT(total, 0);
    EXPECT_EQ(GetVolumeTotalSize(u"\\\\srv\\data"_qs), total);
    EXPECT_EQ(GetVolumeTotalSize(u"\\\\srv\\gone"_qs), 0);
    EXPECT_EQ(GetVolumeTotalSize(u"C:\\"_qs), 0);
    // A missing path gives 0 and does not fall back to the nearest existing parent.
    EXPECT_EQ(GetVolumeTotalSize(path(u"missing/x"_qs)), 0);
}

// An ext2 image with a label and a UUID, mounted (in the test's own mount table) at "mnt".
class Volumes : public Folders {
protected:
    void SetUp() override {
        Folders::SetUp();
        // A zeroed image of 1 MiB. The ext2 superblock starts at byte 1024, so each field is
        // written at 1024 plus its offset.
        QByteArray img(1 << 20, '\0');
        img[1024 + 4] = 4;                     // blocks (1024)
        img[1024 + 0] = char(128);             // inodes
        // The magic number 0xEF53 is stored with its low byte first.
        img[1024 + 56] = char(0x53);
        img[1024 + 57] = char(0xEF);           // magic
        img[1024 + 76] = 1;                    // revision
        const QByteArray uuid = QByteArray::fromHex("c0ffee0089ab4def0123456789abcdef");
        for (int i = 0; i < 16; ++i) img[1024 + 104 + i] = uuid[i];
        const QByteArray label("Backup Disk");
        // The label field has 16 bytes; the zeros left after these 11 characters end the name.
        for (int i = 0; i < label.size(); ++i) img[1024 + 120 + i] = label[i];
        write(u"fs.img"_qs, img);
        mkdir(u"mnt/sub"_qs);
        mkdir(u"plain"_qs);
        // Nothing is really mounted: the last entry names the image file as the source of "mnt",
        // so the label can be read from it without special rights. The other entries are mounts
        // that must not be mistaken for it.
        useMounts("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                  "5 1 0:20 / /proc rw - proc proc rw\n"
                  "6 1 0:70 / " + QFile::encodeName(path(u"auto"_qs)) + " rw - autofs systemd-1 rw\n"
                  "7 1 7:0 / " + QFile::encodeName(path(u"mnt"_qs)) + " rw,relatime - ext2 " +
                  QFile::encodeName(path(u"fs.img"_qs)) + " rw\n");
    }
};

TEST_F(Volumes, NameSerialAndFlagsOfTheVolumeThatHoldsAPath) {
    // The second path names a file that does not exist and the third has leading spaces; both must
    // still lead to the volume at "mnt".
    for (const QString& p : {path(u"mnt"_qs), path(u"mnt/sub/file.txt"_qs), u"  "_qs + path(u"mnt/sub"_qs)}) {
        QString name = u"stale"_qs;
        LastVolumeSerial = 0;
        LastFileSystemFlags = 0;
        GetVolumeNameAndSerial(p, QString(), QString(), QString(), 0, name);
        EXPECT_EQ(name, u"Backup Disk") << p.toStdString();
        // The serial is the first four UUID bytes, c0 ff ee 00, read with the highest byte first.
        EXPECT_EQ(LastVolumeSerial, 0xC0FFEE00u);
        EXPECT_TRUE(LastFileSystemFlags & FILE_CASE_SENSITIVE_SEARCH);
        // The table mounts the volume "rw", so the read-only flag must stay clear.
        EXPECT_FALSE(LastFileSystemFlags & FILE_READ_ONLY_VOLUME);
    }
}

TEST_F(Volumes, UnreadableRootsGiveNoNameAndSerialZero) {
    struct Case { const char16_t* path; };
    const Case cases[] = {{u"relative/path"}, {u""}, {u"C:\\data"}, {u"X:"}, {u"\\\\srv\\share\\x"}};
    for (const Case& c : cases) {
        QString name = u"stale"_qs;
        // Nonzero starting values show that the call itself resets serial and flags when it finds
        // no volume.
        LastVolumeSerial = 99;
        LastFileSystemFlags = 99;
        GetVolumeNameAndSerial(QString::fromUtf16(c.path), QString(), QString(), QString(), 0, name);
        EXPECT_TRUE(name.isEmpty()) << QString::fromUtf16(c.path).toStdString();
        EXPECT_EQ(LastVolumeSerial, 0u);
        EXPECT_EQ(LastFileSystemFlags, 0u);
    }
    QString name;
    // Two characters without a colon raise an exception, while "X:" in the list above merely gives
    // no name.
    EXPECT_THROW(GetVolumeNameAndSerial(u"ab"_qs, QString(), QString(), QString(), 0, name), ZQUtilsException);
}

TEST_F(Volumes, FindDriveByVolumeNameGivesTheMountPoint) {
    // The label is matched without regard to case, and the mount point is returned in place of a
    // drive letter.
    EXPECT_EQ(FindDriveByVolumeName(u"backup DISK"_qs), path(u"mnt"_qs));
    EXPECT_EQ(FindDriveByVolumeName(u"Other"_qs), u"");
}

}  // namespace
