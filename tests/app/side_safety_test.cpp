// The program run from the command line on trees that try to lead a run out of its two sides:
// names that decode to "." or "..", a destination link to a folder elsewhere, pipes, sockets and
// devices, names that are not text, and private modes. Nothing outside the sides changes, every
// run ends, and a second run has nothing left to do.
#include "program_run_fixture.h"

#include "foundation/ini_file.h"
#include "platform/file_names.h"
#include "test_helpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <gtest/gtest.h>

#include <dirent.h>
#include <cstdio>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <set>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class SideSafety : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"base/left", "base/right", "outside"}); }

    // A file with its folders made first.
    void put(const QString& Rel, const QByteArray& Content, int64_t UnixSeconds = 1600000000) {
        QDir().mkpath(QFileInfo(path(Rel)).path());
        writeFile(Rel, Content, UnixSeconds);
    }
    // A file by the bytes of its path, which Qt cannot name when they are no text.
    static void putBytes(const QByteArray& Path, const QByteArray& Content) {
        const int fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << Path.toHex().constData();
        ASSERT_EQ(::write(fd, Content.constData(), size_t(Content.size())), Content.size());
        ::close(fd);
    }
    // Qt cannot remove what it cannot name (the sides, the trash): the test's folder goes here.
    void TearDown() override {
        ::nftw(fsname::Encode(tmp_.path()).constData(),
               [](const char* item, const struct stat*, int, FTW*) { return ::remove(item); }, 16, FTW_DEPTH | FTW_PHYS);
    }

    QString left() const { return path("base/left"); }
    QString right() const { return path("base/right"); }

    void addMirror(const QStringList& More = {}) {
        QByteArray err;
        ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=P", "/LEFT=" + left(), "/RIGHT=" + right(), "/L2R=Yes",
                                        "/R2L=No", "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100",
                                        "/UASpecWarn=No"} +
                                More,
                            &err),
                  0)
            << err.constData();
    }

    // Every item below Root (symbolic links not followed) by its relative path as bytes: its kind,
    // its mode and its content or link target.
    static std::map<QByteArray, QByteArray> treeOf(const QString& Root) {
        std::map<QByteArray, QByteArray> items;
        walk(fsname::Encode(Root), QByteArray(), items);
        return items;
    }
    static void walk(const QByteArray& root, const QByteArray& rel, std::map<QByteArray, QByteArray>& items) {
        const QByteArray folder = rel.isEmpty() ? root : root + '/' + rel;
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) return;
        DIR* d = ::fdopendir(fd);
        while (const dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..") continue;
            const QByteArray itemRel = rel.isEmpty() ? name : rel + '/' + name;
            const QByteArray full = root + '/' + itemRel;
            struct stat st {};
            if (::lstat(full.constData(), &st) != 0) continue;
            QByteArray what = QByteArray::number(st.st_mode, 8) + ':';
            if (S_ISLNK(st.st_mode)) {
                char target[4096];
                const ssize_t n = ::readlink(full.constData(), target, sizeof target);
                what += QByteArray(target, n < 0 ? 0 : int(n));
            } else if (S_ISREG(st.st_mode)) {
                QFile f(fsname::Decode(full));
                if (f.open(QIODevice::ReadOnly)) what += f.readAll();
            }
            items[itemRel] = what;
            if (S_ISDIR(st.st_mode)) walk(root, itemRel, items);
        }
        ::closedir(d);
    }
    // A digest of everything below Root except the two sides.
    QByteArray outsideDigest() {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const auto& [rel, what] : treeOf(path("outside"))) hash.addData(rel + '\0' + what + '\0');
        for (const QFileInfo& f : QDir(path("base")).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (f.fileName() != "left" && f.fileName() != "right") hash.addData(f.fileName().toUtf8());
        return hash.result();
    }
};

// As root with the default settings, an exact mirror whose right side holds folders that would
// decode to "." and "..", a file name that would decode to its folder's name, and a link in place of
// a folder of the left: nothing outside the sides changes, the run ends, the next run is idle.
TEST_F(SideSafety, AnExactMirrorNeverActsOutsideItsSides) {
    put("base/left/sub/a.txt", "a");
    put("base/left/x/b.txt", "b");
    for (const char* folder : {"...d20240101-t120000", "..d20240101-t120000", "x.d20240101-t120000"})
        put(QStringLiteral("base/right/%1/f.txt").arg(QLatin1String(folder)), "f", 1500000000);
    put("base/right/...d20240102-t120000", "file", 1500000000);
    put("base/outside-sibling.txt", "keep", 1500000000);
    put("outside/keep.txt", "keep", 1500000000);
    ASSERT_TRUE(QFile::link(path("outside"), right() + "/sub"));
    const QByteArray before = outsideDigest();
    addMirror();

    QByteArray err;
    EXPECT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs().toStdString();
    EXPECT_EQ(outsideDigest(), before);
    EXPECT_EQ(treeOf(right()).size(), treeOf(left()).size()) << logs().toStdString();
    EXPECT_EQ(ReadTestFile(right() + "/sub/a.txt"), "a");
    EXPECT_FALSE(QFileInfo(right() + "/sub").isSymLink());
    EXPECT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData();
    EXPECT_EQ(report(), "Nothing to be done") << logs().toStdString();
    EXPECT_EQ(outsideDigest(), before);
}

// A named pipe, a socket and a device node in the source are named in the log and never opened:
// the run ends at once and fails.
TEST_F(SideSafety, PipesSocketsAndDevicesAreNamedAndNeverOpened) {
    put("base/left/a.txt", "a");
    ASSERT_EQ(::mkfifo(fsname::Encode(left() + "/pipe").constData(), 0644), 0);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sock = fsname::Encode(left() + "/sock");
    ASSERT_LT(size_t(sock.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.constData(), size_t(sock.size()));
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    QStringList expected{"pipe is a named pipe", "sock is a socket"};
    if (::mknod(fsname::Encode(left() + "/device").constData(), S_IFBLK | 0600, makedev(7, 201)) == 0)
        expected << "device is a block device";
    addMirror();
    QByteArray err;
    EXPECT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 1) << err.constData();
    ::close(s);
    const QString log = logs();
    for (const QString& line : expected) EXPECT_TRUE(log.contains("Not copied: " + left() + '/' + line)) << log.toStdString();
    EXPECT_TRUE(report().contains(QStringLiteral("special files not copied"))) << report().toStdString();
    EXPECT_EQ(ReadTestFile(right() + "/a.txt"), "a");
    EXPECT_EQ(QDir(right()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 1);
}

// Thirty names with bytes that are no text, in files and folders, reach the other side byte for
// byte; the next run has nothing to do.
TEST_F(SideSafety, NamesThatAreNotTextAreMirroredByteForByte) {
    const QByteArray leftBytes = fsname::Encode(left());
    std::set<QByteArray> made;
    for (int i = 0; i < 10; ++i) {
        const QByteArray folder = "dir" + QByteArray::number(i) + char(0x80 + i);
        ASSERT_EQ(::mkdir((leftBytes + '/' + folder).constData(), 0755), 0);
        for (const QByteArray& name : {QByteArray("caf") + char(0xE9) + QByteArray::number(i) + ".txt",
                                       QByteArray("x") + char(0xF0 + i), QByteArray("bad") + char(0xFF) + char(0xFE - i)}) {
            for (const QByteArray& where : {name, folder + '/' + name}) {
                putBytes(leftBytes + '/' + where, where);
                made.insert(where);
            }
        }
    }
    addMirror();
    QByteArray err;
    EXPECT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs().toStdString();
    const auto leftTree = treeOf(left()), rightTree = treeOf(right());
    EXPECT_EQ(leftTree.size(), 70u);
    EXPECT_EQ(rightTree, leftTree);
    EXPECT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0);
    EXPECT_EQ(report(), "Nothing to be done") << logs().toStdString();
    EXPECT_TRUE(logs().contains(QStringLiteral("\\xFF"))) << "bytes that are no text show escaped in the log";
}

// Two names that differ only in such a byte are two entries of the reference database: a
// deletion of one on the left deletes that one on the right, and the other stays.
TEST_F(SideSafety, TheReferenceListKeepsNamesThatDifferOnlyInAByteApart) {
    const QByteArray fe = "x\xfe", ff = "x\xff";
    for (const QByteArray& n : {fe, ff}) putBytes(fsname::Encode(left()) + '/' + n, n);
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + left(), "/RIGHT=" + right(), "/L2R=Yes", "/R2L=Yes",
                         "/Vestrel=Yes", "/DeletedFileAction=scaDeletePermanently", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"},
                        &err),
              0)
        << err.constData();
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << logs().toStdString();
    ASSERT_EQ(treeOf(right()).size(), 2u);
    ASSERT_EQ(::unlink((fsname::Encode(left()) + '/' + fe).constData()), 0);
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << logs().toStdString();
    const auto rightTree = treeOf(right());
    EXPECT_EQ(rightTree.count(fe), 0u) << logs().toStdString();
    EXPECT_EQ(rightTree.count(ff), 1u) << logs().toStdString();
    EXPECT_EQ(treeOf(left()).count(ff), 1u);
}

// A 0600 file, a 0700 folder and a 0755 script keep their modes with the default settings, and no
// working copy of a private file is ever readable by others while it is written.
TEST_F(SideSafety, ModesAreKeptAndWorkingCopiesStayPrivate) {
    put("base/left/secret", QByteArray(1 << 20, 's'));
    put("base/left/private/inner", "i");
    put("base/left/script.sh", "#!/bin/sh\n");
    ::chmod(fsname::Encode(left() + "/secret").constData(), 0600);
    ::chmod(fsname::Encode(left() + "/private/inner").constData(), 0600);
    ::chmod(fsname::Encode(left() + "/private").constData(), 0700);
    ::chmod(fsname::Encode(left() + "/script.sh").constData(), 0755);
    addMirror();

    // Every working file the run creates is looked at the moment it appears.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ::inotify_add_watch(watch, fsname::Encode(right()).constData(), IN_CREATE);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", path("home"));
    env.insert("XDG_CONFIG_HOME", path("config"));
    env.insert("XDG_DATA_HOME", path("home/data"));
    env.insert("XDG_RUNTIME_DIR", path("runtime"));
    env.insert("TMPDIR", path("tmp"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUORVANTA_BIN), {"/RUN=P", "/U", "/INI=" + ini(), "/LOGPATH=" + path("logs") + "/"});
    ASSERT_TRUE(p.waitForStarted());
    std::vector<std::pair<QByteArray, mode_t>> seen;
    const auto drain = [&] {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                const QByteArray name(e->name);
                struct stat st {};
                if (name.contains(".$") && ::lstat((fsname::Encode(right()) + '/' + name).constData(), &st) == 0)
                    seen.emplace_back(name, st.st_mode);
                at += sizeof(inotify_event) + e->len;
            }
        }
    };
    while (!p.waitForFinished(1)) drain();
    drain();
    ::close(watch);
    EXPECT_EQ(p.exitCode(), 0) << logs().toStdString();
    // A working copy gets its final mode just before it takes its place: only the private file's
    // own copy must be private throughout.
    for (const auto& [name, mode] : seen)
        if (name.startsWith("secret")) { EXPECT_EQ(mode & 077, 0u) << name.constData(); }
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        ::lstat(fsname::Encode(path).constData(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(modeOf(right() + "/secret"), 0600u);
    EXPECT_EQ(modeOf(right() + "/private"), 0700u);
    EXPECT_EQ(modeOf(right() + "/private/inner"), 0600u);
    EXPECT_EQ(modeOf(right() + "/script.sh"), 0755u);
    QByteArray err;
    EXPECT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0);
    EXPECT_EQ(report(), "Nothing to be done") << logs().toStdString();
}

}  // namespace
