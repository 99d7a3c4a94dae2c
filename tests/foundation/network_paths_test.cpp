/*
 * Checks how paths are translated between mount points, drive letters, local shares and UNC names,
 * and how the computer behind a path is found. The fixture replaces the system's mount table and
 * share configuration with files in a temporary folder, which tests can rewrite while they run.
 * Because expansion results and computer names are cached per thread, tests that depend on a cold
 * cache run their body in a new thread. The tests named NetworkPathTexts examine pure text
 * functions and need no fixture.
 */
#include "foundation/network_paths.h"
#include "foundation/system_info.h"
#include "platform/volumes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// The per-thread caches start empty in a thread of its own.
void inFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

// Each test gets its own folder, mount table and share configuration. The caches are not reset
// here; a test that needs them empty has to use inFreshThread.
class NetworkPaths : public ::testing::Test {
protected:
    // The mount table holds a local root, a CIFS mount and an NFS mount, whose sources are written
    // differently. The share files mix usable shares with entries that must be passed over: the
    // path under [global], the printable section and the user share file whose name starts with a
    // colon. They also hold a value continued on a second line, "directory" in place of "path",
    // and two shares for the same drive root.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        mountinfo_ = dir_.filePath(u"mountinfo"_qs);
        useMounts("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                  "2 1 0:40 / /mnt/z rw - cifs //srv/data rw,username=ann\n"
                  "3 1 0:41 / /mnt/n rw - nfs nfsrv:/export/home rw\n");
        SetMountInfoPath(mountinfo_);
        writeFile(u"smb.conf"_qs,
                  "[global]\n   workgroup = WG\n   path = /srv/global\n"
                  "; a comment\n[printers]\n   path = /var/spool/samba\n   printable = yes\n"
                  "[D$]\n   path = D:/\n[second]\n   path = d:/\n"
                  "[data]\n   comment = the data \\\n     share\n   path = /srv/data/\n"
                  "[Upper]\n   directory = /srv/Upper\n");
        QDir().mkpath(dir_.filePath(u"usershares"_qs));
        writeFile(u"usershares/pub"_qs, "#VERSION 2\npath=/srv/pub\ncomment=\nusershare_acl=S-1-1-0:F,\nsharename=Pub\n");
        writeFile(u"usershares/:tmp_x"_qs, "path=/srv/temp\n");
        SetShareConfiguration(dir_.filePath(u"smb.conf"_qs), dir_.filePath(u"usershares"_qs));
    }
    // The paths set above point into dir_, which is deleted with the fixture, so they must not
    // stay in force after the test.
    void TearDown() override {
        SetMountInfoPath(QString());
        SetShareConfiguration(QString(), QString());
    }
    void writeFile(const QString& name, const QByteArray& text) const {
        // Written under a temporary name and renamed, so a reader in another thread never sees
        // half a table.
        const QString tmp = dir_.filePath(name + u".tmp"_qs);
        QFile f(tmp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        // QFile::rename does not replace an existing file, so the old one is removed first. A
        // reader that comes in between finds no file at all.
        QFile::remove(dir_.filePath(name));
        ASSERT_TRUE(QFile::rename(tmp, dir_.filePath(name)));
    }
    void useMounts(const QByteArray& text) const { writeFile(u"mountinfo"_qs, text); }
    // The expected text is built from the running machine's own name, which differs from host to
    // host.
    QString local(const QString& share) const { return u"\\\\"_qs + LocalComputerName + u'\\' + share; }

    QTemporaryDir dir_;
    QString mountinfo_;
};

TEST(NetworkPathTexts, UNCServerPathIsAServerNameWithOneFinalBackslash) {
    struct Case { const char16_t* path; bool expected; };
    // The form is exact: two backslashes, a name that is not empty, one closing backslash and
    // nothing more. Forward slashes do not count.
    const Case cases[] = {{u"\\\\srv\\", true},        {u"\\\\srv", false}, {u"\\\\srv\\share", false},
                          {u"\\\\srv\\share\\", false}, {u"srv\\", false},   {u"\\\\", false},
                          {u"", false},                 {u"//srv/", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsUNCServerPath(QString::fromUtf16(c.path)), c.expected) << QString::fromUtf16(c.path).toStdString();
}

TEST(NetworkPathTexts, UNCRootsGetTheirFinalBackslash) {
    struct Case { const char16_t* path; const char16_t* expected; };
    // Only a path that begins with two backslashes is extended, and one that already ends in a
    // backslash does not get a second. Drive, Linux and empty texts pass through unchanged.
    const Case cases[] = {{u"\\\\srv\\share", u"\\\\srv\\share\\"},
                          {u"\\\\srv\\share\\", u"\\\\srv\\share\\"},
                          {u"C:", u"C:"},
                          {u"/mnt/z", u"/mnt/z"},
                          {u"", u""}};
    for (const Case& c : cases) {
        EXPECT_EQ(UNCRootWithBackslash(QString::fromUtf16(c.path)), QString::fromUtf16(c.expected));
        EXPECT_EQ(UNCRootWithBackslash2(QString::fromUtf16(c.path)), QString::fromUtf16(c.expected));
    }
    // Two results are held at once without one overwriting the other.
    const QString a = UNCRootWithBackslash(u"\\\\a\\x"_qs);
    const QString b = UNCRootWithBackslash2(u"\\\\b\\y"_qs);
    EXPECT_EQ(a, u"\\\\a\\x\\");
    EXPECT_EQ(b, u"\\\\b\\y\\");
}

TEST_F(NetworkPaths, UNCOrLocalDrivePathRejectsNetworkMounts) {
    struct Case { const char16_t* path; bool expected; };
    // A mount point covers itself and what lies below it, compared by whole components: "/mnt/z"
    // rejects "/mnt/z/file" but not "/mnt/zz/file". Relative texts and a letter without its colon
    // are rejected as well.
    const Case cases[] = {{u"\\\\srv\\share\\x", true}, {u"C:\\data", true},   {u"Z:", true},
                          {u"/mnt/z/file", false},      {u"/mnt/n", false},    {u"/mnt/zz/file", true},
                          {u"/home/ann", true},         {u"rel/x", false},     {u"C", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsUNCOrLocalDrivePath(QString::fromUtf16(c.path)), c.expected) << QString::fromUtf16(c.path).toStdString();
}

TEST_F(NetworkPaths, MountPointsExpandToTheirShares) {
    inFreshThread([&] {
        EXPECT_EQ(ExpandDriveToUNC(u"/mnt/z"_qs, false), u"\\\\srv\\data");
        // The last question and its answer are kept as a pair; the cache test below relies on
        // this.
        EXPECT_EQ(LastUNCInput, u"/mnt/z");
        EXPECT_EQ(LastUNCResult, u"\\\\srv\\data");
        // The NFS source "nfsrv:/export/home" loses its colon and turns its slashes round. The
        // slash at the end of the asked path does not prevent the match.
        EXPECT_EQ(ExpandDriveToUNC(u"/mnt/n/"_qs, false), u"\\\\nfsrv\\export\\home");
        // No drive letter is ever connected on Linux.
        EXPECT_EQ(ExpandDriveToUNC(u"Z:"_qs, true), u"Z:");
        EXPECT_EQ(ExpandDriveToUNC(u"Z:\\"_qs, false), u"Z:\\");
        // The marker has to be cleared after each expansion, or a later request for the same text
        // would be taken for one still running.
        EXPECT_TRUE(UNCExpansionInProgress.isEmpty());
    });
}

TEST_F(NetworkPaths, SecondExpansionOfTheSameTextUsesTheThreadsCache) {
    inFreshThread([&] {
        EXPECT_EQ(ExpandDriveToUNC(u"/mnt/z"_qs, false), u"\\\\srv\\data");
        // The mount is now gone from the table, so the two answers that follow can only come from
        // the cache. The flag in the second argument makes no difference to that.
        useMounts("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
        EXPECT_EQ(ExpandDriveToUNC(u"/mnt/z"_qs, true), u"\\\\srv\\data");
        EXPECT_EQ(ExpandDriveToUNC(u"/mnt/z"_qs, false), u"\\\\srv\\data");
    });
    // Another thread asks afresh.
    inFreshThread([&] { EXPECT_EQ(ExpandDriveToUNC(u"/mnt/z"_qs, false), u"/mnt/z"); });
}

TEST_F(NetworkPaths, ExpansionAlreadyInProgressIsNotStartedAgain) {
    inFreshThread([&] {
        // Setting the marker by hand imitates a call that arrives while the same text is being
        // expanded. The path comes back as it was, nothing enters the cache, and the marker stays
        // for the expansion that owns it.
        UNCExpansionInProgress = u"/mnt/z"_qs;
        EXPECT_EQ(ExpandDriveToUNC(u"/mnt/z"_qs, true), u"/mnt/z");
        EXPECT_TRUE(LastUNCInput.isEmpty());
        EXPECT_EQ(UNCExpansionInProgress, u"/mnt/z");
    });
}

TEST_F(NetworkPaths, RememberedAutomountIsTouchedAndAskedAgain) {
    const QString point = dir_.filePath(u"auto"_qs);
    // The folder really exists, so it can be touched, while its autofs entry exists only in the
    // table.
    QDir().mkpath(point);
    const QByteArray p = QFile::encodeName(point);
    useMounts("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:50 / " + p + " rw - autofs systemd-1 rw\n");
    // The mount arrives a little later, as an automounter would make it.
    std::thread mounter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        useMounts("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:50 / " + p + " rw - autofs systemd-1 rw\n"
                  "3 2 0:51 / " + p + " rw - cifs //late/share rw\n");
    });
    // The table names no server for this folder until about 300 ms have passed. An answer taken
    // from the first reading would be the bare path, so the expansion must read the table again,
    // and then prefer the cifs line to the autofs line for the same folder.
    inFreshThread([&] { EXPECT_EQ(ExpandDriveToUNC(point, false), u"\\\\late\\share"); });
    // A std::thread that is still joinable when destroyed ends the program, and the thread uses
    // locals of this test by reference.
    mounter.join();
}

TEST_F(NetworkPaths, DrivePathsOnLinuxExpandOnlyThroughLocalShares) {
    inFreshThread([&] {
        QString r;
        // On false the result still receives the input text. That holds even for "/mnt/z/...",
        // which ExpandDriveToUNC can resolve at its mount point.
        EXPECT_FALSE(DrivePathToUNC(u"Z:\\docs\\a.txt"_qs, r, false));
        EXPECT_EQ(r, u"Z:\\docs\\a.txt");
        EXPECT_FALSE(DrivePathToUNC(u"/mnt/z/docs/a.txt"_qs, r, true));
        EXPECT_EQ(r, u"/mnt/z/docs/a.txt");
        EXPECT_FALSE(DrivePathToUNC(u"x"_qs, r, true));
        EXPECT_EQ(r, u"x");
    });
    // A share whose folder is the drive's root: the first in configuration order wins.
    inFreshThread([&] {
        QString r;
        EXPECT_TRUE(DrivePathToUNC(u"d:\\docs\\a.txt"_qs, r, true));
        // "D:/" and "d:/" both match the drive, as its letter is compared without case. D$ comes
        // first, and the rest of the path is appended to its name.
        EXPECT_EQ(r, local(u"D$"_qs) + u"\\docs\\a.txt"_qs);
    });
}

TEST_F(NetworkPaths, LocalFoldersMapToTheFirstShareThatExposesThem) {
    struct Case { const char16_t* path; QString expected; };
    // Final slashes are ignored on both sides, as the configured "/srv/data/" shows. The user
    // share takes its name from "sharename=Pub", not from its file "pub". A folder without a share
    // comes back unchanged.
    const Case cases[] = {
        {u"/srv/data", local(u"data"_qs)},
        {u"/srv/data/", local(u"data"_qs)},
        {u"/srv/Upper", local(u"Upper"_qs)},
        {u"/srv/upper", u"/srv/upper"_qs},  // Linux names compare exactly
        {u"/srv/pub", local(u"Pub"_qs)},
        {u"/srv/global", u"/srv/global"_qs},
        {u"/var/spool/samba", u"/var/spool/samba"_qs},
        {u"/srv/temp", u"/srv/temp"_qs},
        {u"D:", local(u"D$"_qs)},
    };
    // A thread for each case keeps an earlier answer from serving a later one.
    for (const Case& c : cases)
        inFreshThread([&] {
            EXPECT_EQ(LocalPathToShareName(QString::fromUtf16(c.path)), c.expected) << QString::fromUtf16(c.path).toStdString();
        });
}

TEST_F(NetworkPaths, SharesAreListedInConfigurationOrder) {
    QList<TLocalShare> shares;
    ASSERT_TRUE(EnumerateLocalShares(shares));
    QStringList names;
    for (const TLocalShare& s : shares) names << s.Name + u'=' + s.Path;
    // The entries of smb.conf come before the user shares, and paths keep their configured
    // spelling, including the final slash.
    EXPECT_EQ(names, QStringList({u"D$=D:/"_qs, u"second=d:/"_qs, u"data=/srv/data/"_qs, u"Upper=/srv/Upper"_qs,
                                  u"Pub=/srv/pub"_qs}));

    SetShareConfiguration(dir_.filePath(u"none.conf"_qs), dir_.filePath(u"none"_qs));
    // The list still holds five shares from the call above, so this also shows that a failed call
    // empties it.
    EXPECT_FALSE(EnumerateLocalShares(shares));
    EXPECT_TRUE(shares.isEmpty());
    inFreshThread([&] { EXPECT_EQ(LocalPathToShareName(u"/srv/data"_qs), u"/srv/data"); });
}

TEST_F(NetworkPaths, ComputerOfAPath) {
    struct Case { const char16_t* path; QString expected; };
    // A UNC path names its computer in the text, with its case kept. A path below a network mount
    // takes the server of the mounted share, and everything else, relative text included, counts
    // as this computer.
    const Case cases[] = {
        {u"\\\\Srv2\\share\\x.txt", u"Srv2"_qs},
        {u"\\\\Srv2", u"Srv2"_qs},
        {u"/mnt/z/docs/a.txt", u"srv"_qs},
        {u"/mnt/n", u"nfsrv"_qs},
        {u"/home/ann/x", LocalComputerName},
        {u"C:\\x", LocalComputerName},
        {u"relative", LocalComputerName},
    };
    for (const Case& c : cases)
        inFreshThread([&] {
            EXPECT_EQ(GetComputerNameOfPath(QString::fromUtf16(c.path)), c.expected) << QString::fromUtf16(c.path).toStdString();
        });
}

TEST_F(NetworkPaths, ComputerNameIsCachedPerVolumeRoot) {
    inFreshThread([&] {
        EXPECT_EQ(GetComputerNameOfPath(u"/mnt/z/a"_qs), u"srv");
        EXPECT_EQ(LastComputerRoot, u"/mnt/z");
        useMounts("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:40 / /mnt/z rw - cifs //moved/data rw\n");
        // "/mnt/z/b" has the same volume root as the first path, so the cached "srv" is returned
        // although the table now says "moved". A path with another root replaces the entry.
        EXPECT_EQ(GetComputerNameOfPath(u"/mnt/z/b"_qs), u"srv");
        EXPECT_EQ(GetComputerNameOfPath(u"\\\\srv9\\s\\x"_qs), u"srv9");
        EXPECT_EQ(LastComputerRoot, u"\\\\srv9\\s\\");
    });
}

TEST_F(NetworkPaths, SplitComputerNameGivesNoPointerForThisComputer) {
    inFreshThread([&] {
        QString unc;
        // Starting from a non-null pointer proves that the function itself writes the null.
        const char16_t* name = u"stale";
        SplitComputerName(u"/home/ann"_qs, unc, name);
        EXPECT_EQ(unc, u"\\\\"_qs + LocalComputerName);
        EXPECT_EQ(name, nullptr);

        // Here the local name is recognised whatever its case and returned in its own spelling,
        // whereas IsPathOnOtherComputer below compares exactly.
        SplitComputerName(u"\\\\"_qs + LocalComputerName.toUpper() + u"\\share"_qs, unc, name);
        EXPECT_EQ(unc, u"\\\\"_qs + LocalComputerName);
        EXPECT_EQ(name, nullptr);

        SplitComputerName(u"/mnt/z/x"_qs, unc, name);
        EXPECT_EQ(unc, u"\\\\srv");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(QString::fromUtf16(name), u"\\\\srv");
    });
}

TEST_F(NetworkPaths, OtherComputerComparesNamesExactly) {
    inFreshThread([&] {
        EXPECT_TRUE(IsPathOnOtherComputer(u"\\\\elsewhere\\s\\x"_qs));
        EXPECT_TRUE(IsPathOnOtherComputer(u"/mnt/z/x"_qs));
        EXPECT_FALSE(IsPathOnOtherComputer(u"/home/ann"_qs));
        EXPECT_FALSE(IsPathOnOtherComputer(u"\\\\"_qs + LocalComputerName + u"\\s"_qs));
        const QString upper = LocalComputerName.toUpper();
        // A name without lower-case letters equals its upper-case form and would offer no second
        // spelling to test.
        if (upper != LocalComputerName) {
            EXPECT_TRUE(IsPathOnOtherComputer(u"\\\\"_qs + upper + u"\\s"_qs));
        }
    });
}

}  // namespace
