// The share mounter: which command connects a share in which situation, that the account never
// reaches a command line, how command output becomes a Windows code, and how connections are
// listed and ended.
#include "platform/os_error.h"
#include "platform/share_mount.h"
#include "platform/volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// One call of the command runner. The credentials have to be copied while the command runs,
// because the mounter removes the file before Connect returns.
struct TRanCommand {
    QStringList Argv;
    QByteArray Input;
    // The credentials file named on the command line, as it was while the command ran.
    QByteArray Credentials;
    // Permission bits of that file; stays 0 when the command line names none.
    int CredentialsMode = 0;
};

// Runs the mounter against a temporary folder and a runner that records commands instead of
// starting them. A test sets started, exitCode and output to choose the answer, calls the mounter,
// then reads ran_.
class ShareMounting : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Resolved once, since this root goes into the tables and into the expected command lines,
        // which are compared as text.
        root = QFileInfo(dir.path()).canonicalFilePath();
        QDir().mkpath(root + QStringLiteral("/mnt/share"));
        QDir().mkpath(root + QStringLiteral("/mnt/other"));
        QDir().mkpath(root + QStringLiteral("/gvfs"));
        QDir().mkpath(root + QStringLiteral("/cred"));
        // The entry for //srv/data at /mnt/share is what makes a plain mount command possible
        // there; /mnt/other has no entry.
        writeFile(QStringLiteral("fstab"), "//srv/data " + QFile::encodeName(root) +
                                               "/mnt/share cifs user,noauto,credentials=/etc/srv 0 0\n"
                                               "/dev/sdb1 " + QFile::encodeName(root) + "/mnt/disk ext4 defaults 0 2\n");
        mountTable("");
        SetFstabPath(root + QStringLiteral("/fstab"));
        SetMountUnitFolder(root + QStringLiteral("/units"));
        mounter.SetGvfsFolder(root + QStringLiteral("/gvfs"));
        mounter.SetShareFolder(root + QStringLiteral("/shares"));
        mounter.SetCredentialsFolder(root + QStringLiteral("/cred"));
        mounter.SetAdministrator(false);
        // The lambda captures the fixture, so it reads the answer fields at the time of the call,
        // and a test may change them between two calls.
        mounter.SetCommandRunner([this](const QStringList& argv, const QByteArray& input) {
            TRanCommand ran{argv, input, {}, 0};
            for (const QString& arg : argv) {
                const qsizetype at = arg.indexOf(QLatin1String("credentials="));
                if (at < 0) continue;
                // The text credentials= is 12 characters long. The path after it ends at the first
                // comma, so further mount options could follow it.
                const QString file = arg.mid(at + 12).section(u',', 0, 0);
                QFile f(file);
                if (f.open(QIODevice::ReadOnly)) ran.Credentials = f.readAll();
                struct stat st;
                // The mask drops the file type from st_mode and keeps the permission bits.
                if (::stat(QFile::encodeName(file).constData(), &st) == 0) ran.CredentialsMode = st.st_mode & 07777;
            }
            ran_.append(ran);
            TShareCommandResult r;
            r.Started = started;
            r.ExitCode = exitCode;
            r.Output = output;
            return r;
        });
    }
    // Resets the process-wide settings; those of the mounter vanish with the fixture.
    void TearDown() override {
        SetMountInfoPath(QString());
        SetFstabPath(QString());
        SetMountUnitFolder(QString());
    }
    void writeFile(const QString& name, const QByteArray& text) {
        QFile f(root + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Replaces the whole table with the root mount plus the given lines, so a test does not
    // inherit mounts from SetUp.
    void mountTable(const QByteArray& extra) {
        writeFile(QStringLiteral("mountinfo"), "27 1 254:0 / / rw - ext4 /dev/vda rw\n" + extra);
        SetMountInfoPath(root + QStringLiteral("/mountinfo"));
    }
    // Gives bytes for building table lines, whereas path gives the same place as a QString for
    // calls and expectations.
    QByteArray at(const char* point) const { return QFile::encodeName(root) + point; }
    QString path(const char* sub) const { return root + QString::fromUtf8(sub); }

    QTemporaryDir dir;
    QString root;
    TShareMounter mounter;
    QList<TRanCommand> ran_;
    bool started = true;
    int exitCode = 0;
    QByteArray output;
};

TEST_F(ShareMounting, EachSituationConnectsByItsOwnCommand) {
    // The account travels differently per command. The table's entry gets just the password on its
    // input, mount.cifs gets a credentials file and no input, and gio gets user, domain and
    // password on three lines.
    const struct {
        const char* what;
        bool administrator;
        const char* share;
        const char* localName;
        QStringList argv;  // "@" stands for the test's root folder
        QByteArray input;
        QByteArray credentials;
        // What Connect reports as the place of the connection: the mount point if one was used,
        // otherwise the share in backslash form. A user who asks for /mnt/other is served by gio,
        // which does not mount there, so the share name comes back.
        const char* madeAs;
    } cases[] = {
        {"the file-system table's entry for this share", false, "\\\\srv\\data", "/mnt/share",
         {"mount", "@/mnt/share"}, "pw\n", {}, "@/mnt/share"},
        {"the table's entry, share written with slashes", true, "//SRV/data", "/mnt/share",
         {"mount", "@/mnt/share"}, "pw\n", {}, "@/mnt/share"},
        {"the administrator at a point of no entry for it", true, "\\\\srv\\data", "/mnt/other",
         {"mount.cifs", "//srv/data", "@/mnt/other", "-o", "credentials=@/cred/credentials"}, {},
         "username=ann\npassword=pw\ndomain=DOM\n", "@/mnt/other"},
        {"the administrator without a mount point", true, "smb://Srv/Data/sub", "",
         {"mount.cifs", "//Srv/Data/sub", "@/shares/srv/data", "-o", "credentials=@/cred/credentials"}, {},
         "username=ann\npassword=pw\ndomain=DOM\n", "\\\\Srv\\Data\\sub"},
        {"a user at a point of no entry for it", false, "\\\\srv\\data", "/mnt/other",
         {"gio", "mount", "smb://srv/data"}, "ann\nDOM\npw\n", {}, "\\\\srv\\data"},
        {"a user without a mount point", false, "//srv/data/deep/er", "",
         {"gio", "mount", "smb://srv/data"}, "ann\nDOM\npw\n", {}, "\\\\srv\\data\\deep\\er"},
    };
    for (const auto& c : cases) {
        ran_.clear();
        mounter.SetAdministrator(c.administrator);
        QString madeAs;
        // An empty local name becomes a null string, which asks for a connection without a mount
        // point.
        const QString local = *c.localName ? path(c.localName) : QString();
        EXPECT_EQ(mounter.Connect(QString::fromUtf8(c.share), local, QStringLiteral("DOM\\ann"), QStringLiteral("pw"),
                                  madeAs),
                  0)
            << c.what;
        QStringList expected = c.argv;
        expected.replaceInStrings(QStringLiteral("@"), root);
        // Stops here on a wrong count, because the checks below read ran_[0].
        ASSERT_EQ(ran_.size(), 1) << c.what;
        EXPECT_EQ(ran_[0].Argv, expected) << c.what;
        EXPECT_EQ(ran_[0].Input, c.input) << c.what;
        EXPECT_EQ(madeAs, QString::fromUtf8(c.madeAs).replace(u'@', root)) << c.what;
        // Command lines can be seen by other processes of the machine, so the password may not
        // appear in any argument.
        for (const QString& arg : ran_[0].Argv) EXPECT_FALSE(arg.contains(QLatin1String("pw"))) << c.what;
        EXPECT_EQ(ran_[0].Credentials, c.credentials) << c.what;
        if (!c.credentials.isEmpty()) {
            // Only the owner may read or write the file while it holds the password.
            EXPECT_EQ(ran_[0].CredentialsMode, 0600) << c.what;
        }
        EXPECT_TRUE(QDir(root + QStringLiteral("/cred")).isEmpty()) << c.what << ": the credentials file is left";
    }
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/shares/srv/data")).isDir());
}

TEST_F(ShareMounting, AMountPointInUseIsAnsweredWithoutACommand) {
    // One point holds the share for the account ann, the other a local disk; /mnt/free in the last
    // case is not in the table.
    mountTable("40 27 0:51 / " + at("/mnt/share") + " rw - cifs //srv/data rw,username=ann\n" + "41 27 0:52 / " +
               at("/mnt/other") + " rw - ext4 /dev/sdc1 rw\n");
    const struct {
        const char* what;
        const char* share;
        const char* localName;
        const char* user;
        int code;
    } cases[] = {
        {"the share for the same account", "\\\\SRV\\DATA", "/mnt/share", "ann", 0},
        {"the share for the same account with a domain", "//srv/data", "/mnt/share", "DOM\\Ann", 0},
        {"the share for another account", "\\\\srv\\data", "/mnt/share", "bob", 1219},
        {"another share", "\\\\srv\\other", "/mnt/share", "ann", 85},
        {"a disk of this computer", "\\\\srv\\data", "/mnt/other", "ann", 85},
        {"no share text at all", "/srv/data", "/mnt/free", "ann", 67},
    };
    // Share names and accounts are compared without regard to case, and the domain is left out:
    // DOM\Ann is the ann of the mount table. The same share under another account gives 1219,
    // while a point taken by something else gives 85.
    for (const auto& c : cases) {
        ran_.clear();
        QString madeAs;
        EXPECT_EQ(mounter.Connect(QString::fromUtf8(c.share), path(c.localName), QString::fromUtf8(c.user),
                                  QStringLiteral("pw"), madeAs),
                  c.code)
            << c.what;
        EXPECT_TRUE(ran_.isEmpty()) << c.what;
        // The local name is reported even when the call fails.
        EXPECT_EQ(madeAs, path(c.localName)) << c.what;
    }
}

TEST_F(ShareMounting, CommandOutputBecomesTheWindowsCode) {
    // The output decides, not the exit code: 32 appears with several different results. A password
    // prompt alone does not mean a refused account either, since the gio output that ends in a
    // refused connection gives 53. Text that matches nothing known gives 59, and a command that
    // did not start gives 50.
    const struct {
        bool started;
        int exit;
        const char* output;
        int code;
    } cases[] = {
        {true, 0, "", 0},
        {false, -1, "", 50},
        {true, 32, "mount error(13): Permission denied\nRefer to the mount.cifs(8) manual page", 1326},
        {true, 2, "User [ann]: Domain [WORKGROUP]: Password: \ngio: smb://srv/data/: Password dialog cancelled", 1326},
        {true, 32, "mount error(112): Host is down", 53},
        {true, 32, "mount error(113): could not connect to 10.0.0.1Unable to find suitable address.", 53},
        {true, 2, "Password required for share data on srv\ngio: smb://srv/data/: Failed to retrieve share list "
                  "from server: Connection refused",
         53},
        {true, 32, "mount error(2): No such file or directory", 67},
        {true, 32, "mount error(16): Device or resource busy", 85},
        {true, 32, "mount: /mnt/share: must be superuser to use mount.", 5},
        {true, 32, "mount: /mnt/x: mount point does not exist.", 3},
        {true, 32, "umount: /mnt/share: not mounted.", 2250},
        {true, 1, "something else entirely", 59},
    };
    for (const auto& c : cases) {
        TShareCommandResult r;
        r.Started = c.started;
        r.ExitCode = c.exit;
        r.Output = c.output;
        EXPECT_EQ(ShareCommandError(r), c.code) << c.output;
    }
    // A share that the session has mounted already is connected.
    exitCode = 2;
    // The exit code is 2, yet Connect must answer 0, because the wanted state already exists.
    output = "gio: smb://srv/data/: Location is already mounted";
    QString madeAs;
    EXPECT_EQ(mounter.Connect(QStringLiteral("\\\\srv\\data"), QString(), QStringLiteral("ann"), QStringLiteral("pw"),
                              madeAs),
              0);
    // A refused account of the file-system table's entry.
    output = "mount error(13): Permission denied";
    exitCode = 32;
    EXPECT_EQ(mounter.Connect(QStringLiteral("\\\\srv\\data"), path("/mnt/share"), QStringLiteral("ann"),
                              QStringLiteral("pw"), madeAs),
              1326);
}

TEST_F(ShareMounting, ConnectionsAreTheNetworkMountsAndTheSessionsShares) {
    // The ext4 and autofs lines must be left out of the list, as must the sftp folder below; the
    // nfs4 source host:/export is turned into backslash form.
    mountTable("40 27 0:51 / " + at("/mnt/share") + " rw - cifs //srv/data rw,username=ann\n" + "41 27 0:52 / " +
               at("/mnt/other") + " rw - ext4 /dev/sdc1 rw\n" + "42 27 0:53 / " + at("/mnt/nfs") +
               " rw - nfs4 host:/export rw\n" + "43 27 0:54 / " + at("/mnt/auto") + " rw - autofs systemd-1 rw\n");
    QDir().mkpath(root + QStringLiteral("/gvfs/smb-share:server=srv2,share=my%20docs,user=ann"));
    QDir().mkpath(root + QStringLiteral("/gvfs/sftp:host=srv3"));
    const QList<TShareConnection> list = mounter.Connections();
    // Mounts from the table come first, then the session's folders.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].RemoteName, u"\\\\srv\\data");
    EXPECT_EQ(list[0].LocalName, path("/mnt/share"));
    EXPECT_FALSE(list[0].Gvfs);
    EXPECT_EQ(list[1].RemoteName, u"\\\\host\\export");
    // The escape %20 is decoded for the share name, but LocalName keeps it, since that is the
    // folder's real name on disk.
    EXPECT_EQ(list[2].RemoteName, u"\\\\srv2\\my docs");
    EXPECT_EQ(list[2].LocalName, root + QStringLiteral("/gvfs/smb-share:server=srv2,share=my%20docs,user=ann"));
    EXPECT_TRUE(list[2].Gvfs);
}

TEST_F(ShareMounting, DisconnectingEndsEveryMountOfTheName) {
    // Two mounts belong to the same share despite the different case of the server name; the third
    // is another share on that server.
    mountTable("40 27 0:51 / " + at("/mnt/share") + " rw - cifs //srv/data rw,username=ann\n" + "41 27 0:52 / " +
               at("/mnt/other") + " rw - cifs //SRV/data rw,username=bob\n" + "42 27 0:53 / " + at("/mnt/x") +
               " rw - cifs //srv/x rw\n");
    QDir().mkpath(root + QStringLiteral("/gvfs/smb-share:server=srv,share=data"));
    // A mount point ends that one mount, even though the share is mounted elsewhere too. A share
    // name ends the session's mount first and then the table's mounts from last to first, so
    // /mnt/other goes before /mnt/share and a later mount never blocks an earlier one beneath it.
    const struct {
        const char* what;
        QString name;
        QList<QStringList> commands;
        int code;
    } cases[] = {
        {"a mount point", path("/mnt/share/"), {{"umount", path("/mnt/share")}}, 0},
        {"a folder with nothing mounted", path("/mnt/none"), {}, 2250},
        {"the session's folder of a share",
         root + QStringLiteral("/gvfs/smb-share:server=srv,share=data"),
         {{"gio", "mount", "-u", "smb://srv/data"}},
         0},
        {"a share: each mount, the top one first, and the session's",
         QStringLiteral("//srv/DATA"),
         {{"gio", "mount", "-u", "smb://srv/data"},
          {"umount", path("/mnt/other")},
          {"umount", path("/mnt/share")}},
         0},
        {"a share nothing is connected to", QStringLiteral("\\\\srv\\none"), {}, 2250},
    };
    for (const auto& c : cases) {
        // The recorded commands change nothing, so the mount table is the same for each case.
        ran_.clear();
        EXPECT_EQ(mounter.Disconnect(c.name), c.code) << c.what;
        QList<QStringList> argvs;
        for (const TRanCommand& r : ran_) argvs << r.Argv;
        EXPECT_EQ(argvs, c.commands) << c.what;
    }
    // A mount that is in use stays, and says so.
    exitCode = 32;
    output = "umount: /mnt/x: target is busy.";
    EXPECT_EQ(mounter.Disconnect(path("/mnt/x")), 32);
    output = "umount: /mnt/share: must be superuser to unmount.";
    // The exit code is still 32, so the 5 comes from the text about the superuser.
    EXPECT_EQ(mounter.Disconnect(QStringLiteral("\\\\srv\\x")), 5);
}

TEST(ShareTexts, UncNamesCifsSourcesAndSessionFolders) {
    const struct {
        const char* text;
        const char* unc;
        const char* cifs;
    } names[] = {
        {"\\\\srv\\data", "\\\\srv\\data", "//srv/data"},
        {"//srv/data/", "\\\\srv\\data", "//srv/data"},
        {"\\\\srv\\data\\sub\\", "\\\\srv\\data\\sub", "//srv/data/sub"},
        {"smb://ann@srv/data/x", "\\\\srv\\data\\x", "//srv/data/x"},
        {"SMB://srv", "\\\\srv", "//srv"},
        {"\\\\\\data", "", ""},
        {"//", "", ""},
        {"/srv/data", "", ""},
        {"C:\\data", "", ""},
        {"", "", ""},
    };
    for (const auto& n : names) {
        EXPECT_EQ(ShareUncName(QString::fromUtf8(n.text)), QString::fromUtf8(n.unc)) << n.text;
        EXPECT_EQ(ShareCifsSource(QString::fromUtf8(n.text)), QString::fromUtf8(n.cifs)) << n.text;
    }
    EXPECT_TRUE(SameShare(QStringLiteral("//SRV/Data"), QStringLiteral("\\\\srv\\data\\")));
    EXPECT_FALSE(SameShare(QStringLiteral("//srv/data"), QStringLiteral("//srv/data2")));
    // Two texts that name no share are not the same share, even though they are equal.
    EXPECT_FALSE(SameShare(QString(), QString()));

    const struct {
        const char* folder;
        const char* share;
    } folders[] = {
        {"smb-share:server=srv,share=data", "\\\\srv\\data"},
        {"smb-share:domain=DOM,server=srv,share=my%20docs,user=ann", "\\\\srv\\my docs"},
        {"smb-share:server=srv", ""},
        {"smb-share:server=srv,share=a%2Fb", ""},
        {"smb-share:server=,share=data", ""},
        {"sftp:host=srv", ""},
        {"smb-server:server=srv", ""},
    };
    // Fields may stand in any order, and both server and share must be present and not empty. A
    // share named a%2Fb is refused, because decoding it would put a slash into the name.
    for (const auto& f : folders) EXPECT_EQ(GvfsFolderShare(QString::fromUtf8(f.folder)), QString::fromUtf8(f.share)) << f.folder;
}

TEST(ShareMounterOfTheProcess, ATestsMounterStandsInUntilRemoved) {
    // Answers with 7 and 8, so a result shows which mounter took the call.
    class TCounting : public IShareMounter {
    public:
        int Connect(const QString&, const QString&, const QString&, const QString&, QString&) override { return 7; }
        int Disconnect(const QString&) override { return 8; }
        QList<TShareConnection> Connections() override { return {}; }
    } counting;
    // Taken before the replacement, to compare with the mounter found at the end.
    IShareMounter& real = ShareMounter();
    SetShareMounter(&counting);
    QString madeAs;
    EXPECT_EQ(ShareMounter().Connect(QString(), QString(), QString(), QString(), madeAs), 7);
    // Must happen before the test ends, since counting is a local object and the process would
    // keep a pointer to it.
    SetShareMounter(nullptr);
    // Comparing addresses shows that the same object is back, not a new one.
    EXPECT_EQ(&ShareMounter(), &real);
}

}  // namespace
