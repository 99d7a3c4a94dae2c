// The file layer below a run's sides: no call passes through a symbolic link in a folder part or
// acts through a final one, "." and ".." lead nowhere, special files are never waited on, and
// working files are only ever new files of the program's own.
#include "platform/item_path.h"

#include "platform/extended_attributes.h"
#include "platform/file_api.h"
#include "platform/file_identity.h"
#include "platform/file_links.h"
#include "platform/file_names.h"
#include "platform/os_error.h"
#include "platform/posix_acl.h"
#include "platform/process_identity.h"
#include "platform/trash.h"
#include "test_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class ItemPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QDir().mkpath(side() + "/real");
        QDir().mkpath(outside());
        WriteTestFile(outside() + "/secret", "outside");
        WriteTestFile(side() + "/real/file", "inside");
        ASSERT_EQ(::symlink(fsname::Encode(outside()).constData(), fsname::Encode(side() + "/link").constData()), 0);
        scope_ = sides::TSideScope(side());
    }
    void TearDown() override { fileapi::ClearTestSeam(); }

    QString side() const { return dir_.path() + "/side"; }
    QString outside() const { return dir_.path() + "/outside"; }

    QTemporaryDir dir_;
    sides::TSideScope scope_;
};

// Every kind of call on an item behind a linked folder part fails, and nothing outside changes.
TEST_F(ItemPathTest, NoCallPassesThroughALinkedFolder) {
    const QString through = side() + "/link/secret";
    const QString newThrough = side() + "/link/new";
    struct Case {
        const char* what;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {"delete", [&] { return fileapi::DeleteFile(through); }},
        {"attributes", [&] { return fileapi::GetAttributes(through) != INVALID_FILE_ATTRIBUTES; }},
        {"set attributes", [&] { return fileapi::SetAttributes(through, FILE_ATTRIBUTE_READONLY); }},
        {"open", [&] {
             const intptr_t h = fileapi::Open(through, GENERIC_READ, 0, OPEN_EXISTING, 0);
             if (h != INVALID_HANDLE_VALUE) fileapi::Close(h);
             return h != INVALID_HANDLE_VALUE;
         }},
        {"create", [&] {
             const intptr_t h = fileapi::Open(newThrough, GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
             if (h != INVALID_HANDLE_VALUE) fileapi::Close(h);
             return h != INVALID_HANDLE_VALUE;
         }},
        {"make folder", [&] { return fileapi::CreateDirectory(newThrough); }},
        {"move out", [&] { return fileapi::Move(through, side() + "/taken", 0); }},
        {"move in", [&] { return fileapi::Move(side() + "/real/file", newThrough, 0); }},
        {"copy in", [&] { return fileapi::Copy(side() + "/real/file", newThrough, nullptr, nullptr, nullptr, 0); }},
        {"copy out", [&] { return fileapi::Copy(through, side() + "/copied", nullptr, nullptr, nullptr, 0); }},
        {"permissions", [&] { return fileapi::SetPermissions(through, 0777); }},
        {"owner", [&] { return fileapi::SetOwnership(through, -1, -1); }},
        {"identity", [&] {
             TFileIdentity id;
             return GetFileIdentity(through, id);
         }},
        {"symbolic link", [&] { return CreateSymbolicLink(newThrough, "x"); }},
        {"hard link", [&] { return CreateHardLink(newThrough, side() + "/real/file"); }},
        {"attribute", [&] { return xattrs::Write(through, "user.x", "1", false); }},
        {"security", [&] {
             QByteArray sd;
             return ReadItemSecurity(through, DACL_SECURITY_INFORMATION, sd) == 0;
         }},
        {"trash", [&] { return trash::MoveToTrash(through, nullptr); }},
        {"list", [&] {
             TWin32FindDataW d;
             const intptr_t h = fileapi::FindFirst(side() + "/link/*", d);
             if (h != INVALID_HANDLE_VALUE) fileapi::FindClose(h);
             return h != INVALID_HANDLE_VALUE;
         }},
    };
    qputenv("XDG_DATA_HOME", fsname::Encode(dir_.path() + "/data"));
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(QDir(outside()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"secret"})
            << c.what;
    }
    EXPECT_EQ(ReadTestFile(outside() + "/secret"), "outside");
    qunsetenv("XDG_DATA_HOME");
    // The link itself is an item of the side: it can be looked at and removed as the link.
    EXPECT_EQ(fileapi::GetAttributes(side() + "/link") & FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_TRUE(fileapi::DeleteFile(side() + "/link"));
    EXPECT_EQ(ReadTestFile(outside() + "/secret"), "outside");
}

TEST_F(ItemPathTest, AFinalLinkIsNeverFollowed) {
    ASSERT_EQ(::symlink(fsname::Encode(outside() + "/secret").constData(), fsname::Encode(side() + "/real/alias").constData()), 0);
    const QString alias = side() + "/real/alias";
    for (const uint32_t disposition : {OPEN_EXISTING, CREATE_ALWAYS, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
        const intptr_t h = fileapi::Open(alias, GENERIC_WRITE, 0, disposition, 0);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << disposition;
        if (h != INVALID_HANDLE_VALUE) fileapi::Close(h);
        EXPECT_EQ(GetLastOSError(), oserr::CantResolveFilename) << disposition;
    }
    EXPECT_TRUE(fileapi::SetPermissions(alias, 0));
    EXPECT_FALSE(fileapi::Copy(alias, side() + "/real/copy", nullptr, nullptr, nullptr, 0));
    struct stat st {};
    ASSERT_EQ(::stat(fsname::Encode(outside() + "/secret").constData(), &st), 0);
    EXPECT_NE(st.st_mode & 0777, 0u);
    EXPECT_EQ(ReadTestFile(outside() + "/secret"), "outside");
}

TEST_F(ItemPathTest, DotPartsLeadNowhere) {
    for (const QString& path : {side() + "/../outside/secret", side() + "/real/../../outside/secret", side() + "/./real/file"}) {
        EXPECT_FALSE(fileapi::DeleteFile(path)) << path.toStdString();
        EXPECT_EQ(GetLastOSError(), oserr::AccessDenied) << path.toStdString();
    }
    EXPECT_EQ(ReadTestFile(outside() + "/secret"), "outside");
    EXPECT_EQ(ReadTestFile(side() + "/real/file"), "inside");
}

// A folder the program renames is looked up anew: the next call by the old name finds what is
// there now, not the folder that was kept open.
TEST_F(ItemPathTest, AFolderThatTheProgramMovedIsLookedUpAgain) {
    EXPECT_NE(fileapi::GetAttributes(side() + "/real/file"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(fileapi::Move(side() + "/real", side() + "/moved", 0));
    ASSERT_TRUE(fileapi::CreateDirectory(side() + "/real"));
    const intptr_t h = fileapi::Open(side() + "/real/new", GENERIC_WRITE, 0, CREATE_NEW, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    fileapi::Close(h);
    EXPECT_TRUE(QFile::exists(side() + "/real/new"));
    EXPECT_FALSE(QFile::exists(side() + "/moved/new"));
    ASSERT_TRUE(fileapi::DeleteFile(side() + "/real/new"));
    ASSERT_TRUE(fileapi::RemoveDirectory(side() + "/real"));
    EXPECT_EQ(fileapi::GetAttributes(side() + "/real/file"), INVALID_FILE_ATTRIBUTES);
}

// How many descriptors of the process stand open on Folder.
int itemPathTestOpenOn(const QString& Folder) {
    const QByteArray want = fsname::Encode(QDir(Folder).canonicalPath());
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return -1;
    while (const dirent* e = ::readdir(fds)) {
        char target[4096];
        const QByteArray link = QByteArray("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, int(n)) == want) ++count;
    }
    ::closedir(fds);
    return count;
}

// A folder kept open by a thread is closed at the thread's first call after the program changed
// folders, or when its last user lets go of it if it was in use then; never while it is in use,
// and never kept across a later change.
TEST_F(ItemPathTest, KeptFoldersCloseAfterEveryChangeOfFolders) {
    ASSERT_TRUE(QDir().mkpath(side() + "/a"));
    ASSERT_TRUE(QDir().mkpath(side() + "/b"));
    const QString a = side() + "/a";
    std::vector<std::pair<int, int>> seen;  // (step, descriptors open on a)
    std::thread worker([&] {
        const auto use = [&](const char* rel) {
            TItemPath p(side() + "/" + rel);
            EXPECT_TRUE(p.ok()) << rel;
        };
        const auto look = [&](int step) { seen.emplace_back(step, itemPathTestOpenOn(a)); };
        use("a/x");
        look(1);  // kept
        use("b/x");
        look(2);  // nothing changed: still kept
        sides::FoldersChanged();
        use("b/y");
        look(3);  // closed at the first call after the change
        {
            TItemPath held(side() + "/a/x");
            look(4);
            sides::FoldersChanged();
            use("b/z");
            look(5);  // in use: stays open
        }
        look(6);  // let go of: closed
        use("a/x");
        use("b/x");
        sides::FoldersChanged();
        use("b/x");
        look(7);  // opened after one change, closed after the next
        use("a/x");
        sides::FoldersChanged();
        sides::FoldersChanged();
        use("a/x");
        look(8);  // looked up again: one descriptor, not the old one beside it
    });
    worker.join();
    const std::vector<std::pair<int, int>> expected = {{1, 1}, {2, 1}, {3, 0}, {4, 1}, {5, 1}, {6, 0}, {7, 0}, {8, 1}};
    EXPECT_EQ(seen, expected);
}

// A folder swapped for a link at the moment a call starts: the call does not follow it.
TEST_F(ItemPathTest, AFolderSwappedForALinkJustBeforeACallIsNotFollowed) {
    QDir().mkpath(side() + "/sub");
    WriteTestFile(side() + "/sub/victim", "inside");
    WriteTestFile(outside() + "/victim", "outside");
    fileapi::TSeamRule swap;
    swap.Op = fileapi::TSeamOp::Delete;
    swap.PathPart = "/sub/victim";
    swap.Before = [this] {
        ASSERT_TRUE(QDir(side()).rename("sub", "sub.old"));
        ASSERT_EQ(::symlink(fsname::Encode(outside()).constData(), fsname::Encode(side() + "/sub").constData()), 0);
    };
    fileapi::AddTestSeamRule(swap);
    EXPECT_FALSE(fileapi::DeleteFile(side() + "/sub/victim"));
    EXPECT_EQ(GetLastOSError(), oserr::CantResolveFilename);
    EXPECT_EQ(ReadTestFile(outside() + "/victim"), "outside");
}

// Pipes, sockets and devices are refused at once when opened for data, never waited on.
TEST_F(ItemPathTest, SpecialFilesAreRefusedForDataAtOnce) {
    const QString fifo = side() + "/real/fifo";
    ASSERT_EQ(::mkfifo(fsname::Encode(fifo).constData(), 0644), 0);
    const QString sock = side() + "/real/sock";
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = fsname::Encode(sock);
    ASSERT_LT(size_t(sockPath.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    QStringList specials{fifo, sock};
    const QString device = side() + "/real/device";
    if (::mknod(fsname::Encode(device).constData(), S_IFBLK | 0600, makedev(7, 200)) == 0) specials << device;
    for (const QString& item : specials) {
        const intptr_t h = fileapi::Open(item, GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << item.toStdString();
        EXPECT_NE(GetLastOSError(), 0) << item.toStdString();
        EXPECT_FALSE(fileapi::Copy(item, item + ".copy", nullptr, nullptr, nullptr, 0)) << item.toStdString();
        EXPECT_EQ(GetLastOSError(), oserr::CantAccessFile) << item.toStdString();
        EXPECT_FALSE(QFile::exists(item + ".copy"));
    }
    ::close(s);
}

// A working file is always a new file of mode 0600: a name someone planted (a link, a file) is
// passed over for the next working name and left as it was.
TEST_F(ItemPathTest, AWorkingFileIsNewPrivateAndPassesOverPlantedNames) {
    const QString target = side() + "/real/file";
    ASSERT_EQ(::symlink(fsname::Encode(outside() + "/secret").constData(), fsname::Encode(target + ".$0$").constData()), 0);
    WriteTestFile(target + ".$00$", "planted");
    QString name = fileapi::WorkingFileName(target);
    EXPECT_EQ(name, target + ".$0$");
    const intptr_t h = fileapi::CreateWorkingFile(name, GENERIC_WRITE, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(name, target + ".$000$");
    EXPECT_EQ(fileapi::Write(h, "new", 3), 3);
    fileapi::Close(h);
    struct stat st {};
    ASSERT_EQ(::stat(fsname::Encode(name).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadTestFile(outside() + "/secret"), "outside");
    EXPECT_EQ(ReadTestFile(target + ".$00$"), "planted");

    // Any other working name that is taken is refused, never opened.
    QString incomplete = target + ".incomplete";
    WriteTestFile(incomplete, "earlier");
    EXPECT_EQ(fileapi::CreateWorkingFile(incomplete, GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastOSError(), oserr::FileExists);
    EXPECT_EQ(ReadTestFile(incomplete), "earlier");

    // A long name gives way to the ending, which always fits.
    const QString longName = side() + "/real/" + QString(250, u'\u00e9');
    const QString working = fileapi::WorkingFileName(longName, 2);
    EXPECT_TRUE(working.endsWith(".$00$"));
    EXPECT_LE(fsname::Encode(working.mid(working.lastIndexOf(u'/') + 1)).size(), 255);
}

// Outside every side the system resolves paths as usual: a base given through a link is used.
TEST_F(ItemPathTest, PathsOutsideTheSidesResolveAsTheSystemDoes) {
    EXPECT_FALSE(sides::IsBelowSide(outside() + "/secret"));
    EXPECT_TRUE(sides::IsBelowSide(side() + "/real"));
    EXPECT_FALSE(sides::IsBelowSide(side()));
    ASSERT_EQ(::symlink(fsname::Encode(side()).constData(), fsname::Encode(dir_.path() + "/alias").constData()), 0);
    EXPECT_EQ(ReadTestFile(dir_.path() + "/alias/real/file"), "inside");
    const sides::TSideScope other(dir_.path() + "/alias");
    EXPECT_NE(fileapi::GetAttributes(dir_.path() + "/alias/real/file"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(fileapi::GetAttributes(dir_.path() + "/alias/link/secret"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace

namespace {

// A numbered working file carries its maker's mark; a mark of a process that no longer runs makes
// it a leftover, an unmarked file of such a name is nobody's leftover, and the mark never travels.
TEST_F(ItemPathTest, WorkingFilesCarryTheMarkOfTheirMaker) {
    EXPECT_TRUE(fileapi::IsWorkingFileName("a.txt.$0$"));
    EXPECT_TRUE(fileapi::IsWorkingFileName("a.txt.$000$"));
    for (const char* other : {"a.txt.$1$", "a.txt$0$", "a.txt.$$", "a.txt.incomplete", "$0$", "a.$0$.txt"})
        EXPECT_FALSE(fileapi::IsWorkingFileName(QString::fromLatin1(other))) << other;

    QString name = fileapi::WorkingFileName(side() + "/real/file");
    const intptr_t h = fileapi::CreateWorkingFile(name, GENERIC_WRITE, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    fileapi::Close(h);
    QByteArray mark;
    if (!xattrs::Read(name, fileapi::WorkingMarkName, mark)) GTEST_SKIP() << "no user attributes here";
    EXPECT_EQ(mark, OwnProcessIdentity());
    EXPECT_TRUE(ProcessIdentityAlive(mark));
    EXPECT_FALSE(fileapi::IsAbandonedWorkingFile(name));

    // The mark is no attribute of the item: no list names it, so no copy carries it.
    QStringList names;
    ASSERT_TRUE(xattrs::List(name, names));
    EXPECT_FALSE(names.contains(QLatin1String(fileapi::WorkingMarkName)));
    // A copy of the working file does not take the mark along.
    ASSERT_TRUE(fileapi::Copy(name, side() + "/real/copy", nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(xattrs::Read(side() + "/real/copy", fileapi::WorkingMarkName, mark));

    // The maker gone: a pid that runs nothing, or one that runs a process started at another time.
    QList<QByteArray> parts = OwnProcessIdentity().split('|');
    for (const QByteArray& pid : {QByteArray("2147483646"), QByteArray::number(qint64(::getppid()))}) {
        parts[2] = pid;
        ASSERT_TRUE(xattrs::Write(name, fileapi::WorkingMarkName, parts.join('|'), false));
        EXPECT_TRUE(fileapi::IsAbandonedWorkingFile(name)) << pid.constData();
    }
    // So is the mark of a run that wrote the computer's name and boot id in full.
    {
        char host[256] = {};
        ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
        QFile boot(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        ASSERT_TRUE(boot.open(QIODevice::ReadOnly));
        const QByteArray full = QByteArray(host) + '|' + boot.readAll().trimmed() + "|2147483646|1";
        ASSERT_TRUE(xattrs::Write(name, fileapi::WorkingMarkName, full, false));
        EXPECT_TRUE(fileapi::IsAbandonedWorkingFile(name));
    }
    // Short enough to stay in the file's own record where the file system keeps small attributes.
    EXPECT_LE(OwnProcessIdentity().size(), 48);
    // Another computer's leftover is never taken for one.
    parts[0] = "another-host";
    ASSERT_TRUE(xattrs::Write(name, fileapi::WorkingMarkName, parts.join('|'), false));
    EXPECT_FALSE(fileapi::IsAbandonedWorkingFile(name));

    EXPECT_TRUE(fileapi::ClearWorkingMark(name));
    EXPECT_FALSE(fileapi::IsAbandonedWorkingFile(name));
    EXPECT_TRUE(fileapi::ClearWorkingMark(name));
}

}  // namespace
