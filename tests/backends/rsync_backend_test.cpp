// The rsync back-end against a real rsync daemon and a real sshd, with the "RsyncPath" stand-in
// recording how rsync was called: listings with sizes, times (printed in the local zone, listed in
// UTC) and folders, the console window only until a listing has worked, the missing-folder case,
// the connection refusals, the operations rsync sides do not offer, and the thread's listing
// parser back in its own form after an rsync listing.
#include "backends/fake_backend.h"
#include "backends/rsync/rsync_backend.h"
#include "prep/prep_test_profile.h"
#include "profile/app_state.h"
#include "remote/client_certificates.h"
#include "run/external_tool_manager.h"
#include "servers/rsync_daemon_server.h"
#include "servers/rsync_path_wrapper.h"
#include "servers/sshd_server.h"
#include "traversal/listing_parsers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

namespace {

// Drives the rsync back-end against real servers and checks what it lists, how it calls rsync and
// what it refuses. TRsyncSide joins a TTestPrep to a back-end: Open sets the parameters, connects
// and enters a folder, then List returns the items by name. A wrapper, set as the rsync path
// through RsyncPathScope, records the arguments of the calls. The scope classes change
// process-wide state and put it back when they end, so they have to outlive the calls that rely on
// them. The tests after the sshd one start no server.
void WriteFile(const QString& Path, const QByteArray& Data, const QDateTime& ModifiedUtc) {
    QDir().mkpath(QFileInfo(Path).path());
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Data);
    f.close();
    // The file is closed first so that no buffered write can move the time afterwards, and opened
    // again because setFileTime needs an open file. ReadWrite keeps the contents, where WriteOnly
    // alone would empty the file.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(ModifiedUtc, QFileDevice::FileModificationTime));
}

// Encodes the parts as given, with no zone conversion, for comparison with the UTC times the
// back-end lists. If encoding fails, the test is marked as failed and the value stays what the
// call left in t.
TDateTime Utc(int y, int mo, int d, int h, int mi, int s) {
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, t));
    return t;
}

// Sets the process's zone for one scope; rsync, a child, sees it too.
class TZoneScope {
public:
    // qgetenv gives an empty array both for an unset and for an empty variable, so FHad keeps the
    // difference for the destructor.
    explicit TZoneScope(const char* Zone) : FOld(qgetenv("TZ")), FHad(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", Zone);
        // Makes the C library take up the new TZ value in this process; the destructor needs the
        // same call after putting the old value back.
        tzset();
    }
    ~TZoneScope() {
        if (FHad) qputenv("TZ", FOld);
        else qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray FOld;
    bool FHad;
};

// One store entry for the scope, taken out again at its end.
class TCertificateScope {
public:
    // The three lists and Count belong together: one index stands for one entry, so all four
    // change under the same lock.
    TCertificateScope(const QString& Name, const QString& KeyFile) {
        std::lock_guard<std::mutex> lock(ClientCertificates.Lock);
        ClientCertificates.Names.append(Name);
        ClientCertificates.CertFiles.append(KeyFile + QStringLiteral(".pub"));
        ClientCertificates.KeyFiles.append(KeyFile);
        ++ClientCertificates.Count;
    }
    // Removes the last entry of each list, whatever it is. Scopes therefore have to end in the
    // reverse order of their making, and nothing else may leave an entry behind meanwhile.
    ~TCertificateScope() {
        std::lock_guard<std::mutex> lock(ClientCertificates.Lock);
        ClientCertificates.Names.removeLast();
        ClientCertificates.CertFiles.removeLast();
        ClientCertificates.KeyFiles.removeLast();
        --ClientCertificates.Count;
    }
};

// The old path is read in the initialiser, before the body sets the new one. Nested scopes work as
// long as they end in reverse order.
class RsyncPathScope {
public:
    explicit RsyncPathScope(const QString& Path) : FOld(AppState().RsyncExePath()) { AppState().SetRsyncExePath(Path); }
    ~RsyncPathScope() { AppState().SetRsyncExePath(FOld); }

private:
    QString FOld;
};

// One rsync side of a run.
struct TRsyncSide {
    // The back-end is given a pointer to Prep, so Prep is declared first and destroyed last.
    // Copying or moving an opened side would leave that pointer on the old object.
    TTestPrep Prep;
    std::unique_ptr<TdmSyncFTP_RSync> Backend;

    void Open(bool UseSSH, const QString& User, const QString& Password, const QString& Certificate,
              const QByteArray& Folder) {
        Backend = std::make_unique<TdmSyncFTP_RSync>(UseSSH, &Prep);
        TFTPSettings settings;
        settings.CertificateName = Certificate.toUtf8();
        bool forceUtc = false;
        Backend->FTPSetParameters("", "127.0.0.1", User.toUtf8(), Password.toUtf8(), "", 20000, settings, false,
                                  forceUtc);
        // Passed in as false, so the back-end itself must have asked for UTC times.
        EXPECT_TRUE(forceUtc);
        Backend->FTPConnect(20000, false, true);
        Backend->FTPChangeDir(Folder);
    }
    std::map<QString, TFTPListItem> List() {
        Backend->FTPListDirectory("", 0, true, false, false);
        std::map<QString, TFTPListItem> items;
        // The map is keyed by file name, so two items with the same name would count as one in the
        // size checks of the tests.
        for (const TFTPListItem& item : Backend->FTPDirectoryListing()->Items) items[item.FileName] = item;
        return items;
    }
};

// One daemon and one wrapper serve all tests of the suite. Files made by one test stay for the
// next, which is why the tests work in folders of their own: tree, mixed and ops.
class RsyncDaemon : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        daemon = new testservers::TRsyncDaemonServer();
        // The wrapper needs the daemon's port, so it is made second and deleted first. The 0 and
        // the empty string stand where the sshd test passes its port and known-hosts file.
        wrapper = new testservers::TRsyncPathWrapper(daemon->Port(), 0, QString());
    }
    static void TearDownTestSuite() {
        delete wrapper;
        delete daemon;
        wrapper = nullptr;
        daemon = nullptr;
    }
    // A fatal failure here keeps googletest from running the test body, so a daemon that did not
    // start shows its log and not a row of listing errors.
    void SetUp() override { ASSERT_TRUE(daemon->Ready()) << daemon->Log().toStdString(); }

    static testservers::TRsyncDaemonServer* daemon;
    static testservers::TRsyncPathWrapper* wrapper;
};
testservers::TRsyncDaemonServer* RsyncDaemon::daemon = nullptr;
testservers::TRsyncPathWrapper* RsyncDaemon::wrapper = nullptr;

TEST_F(RsyncDaemon, ListsTheTreeWithSizesFoldersAndUtcTimes) {
    // A zone that differs from UTC is needed here: with TZ at UTC, a listing that forgot to
    // convert the printed times would pass.
    TZoneScope berlin("Europe/Berlin");
    RsyncPathScope path(wrapper->Path());
    const QDateTime when(QDate(2012, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const QString root = daemon->ModuleFolder() + QStringLiteral("/tree");
    WriteFile(root + QStringLiteral("/big.bin"), QByteArray(1234567, 'b'), when);
    WriteFile(root + QStringLiteral("/sub/inner.txt"), "inner", when.addDays(-1));

    TRsyncSide side;
    side.Open(false, QString::fromLatin1(daemon->User), QString::fromLatin1(daemon->Pass), QString(), "/data/tree");
    // The tool name is set by connecting alone, while RSyncSucceeded has to wait for a listing
    // that worked.
    EXPECT_EQ(side.Prep.ExternalCopyingTool, QByteArray("rsync_direct_internal"));
    EXPECT_TRUE(side.Prep.AvoidSeparateTraverseThread);
    EXPECT_FALSE(side.Prep.RSyncSucceeded);

    const auto items = side.List();
    // The three are big.bin, sub and sub/inner.txt. The listed folder itself must not appear, and
    // nested items carry their path from it.
    ASSERT_EQ(items.size(), 3u) << daemon->Log().toStdString();
    EXPECT_EQ(items.at("big.bin").Size, 1234567);
    EXPECT_EQ(items.at("big.bin").ItemType, ditFile);
    EXPECT_EQ(items.at("sub").ItemType, ditDirectory);
    EXPECT_EQ(items.at("sub/inner.txt").Size, 5);
    // Printed "2012/03/04 06:06:07" in Berlin's winter time, listed as the UTC time.
    EXPECT_TRUE(items.at("big.bin").Data.contains(QStringLiteral("2012/03/04 06:06:07")))
        << items.at("big.bin").Data.toStdString();
    // TDateTime counts days, so 1.0 / 86400 / 2 is half a second: enough for rounding, too little
    // to hide an error of one second.
    EXPECT_NEAR(items.at("big.bin").ModifiedDate, Utc(2012, 3, 4, 5, 6, 7), 1.0 / 86400 / 2);
    EXPECT_NEAR(items.at("sub/inner.txt").ModifiedDate, Utc(2012, 3, 3, 5, 6, 7), 1.0 / 86400 / 2);
    EXPECT_TRUE(side.Backend->RecursiveListingDetected);

    // The listing command of the built-in daemon definition, word by word.
    ASSERT_FALSE(wrapper->Records().isEmpty());
    // The folder /data/tree becomes module data and path tree. The slash at the end makes rsync
    // list what is in the folder, not the folder as an entry.
    EXPECT_EQ(wrapper->Records().last(),
              (QStringList{"-t", "--no-perms", "--no-owner", "--no-group", "-H", "--chmod=u+w,a+rX", "-v", "-v",
                           "--stats", "--progress", "-r", "syncuser@127.0.0.1::data/tree/"}));

    // Attended: the console window was asked for the first listing only.
    EXPECT_TRUE(side.Prep.RSyncSucceeded);
    // Still set from the first listing, since success is only known after the run. The second
    // listing starts with RSyncSucceeded true and clears it.
    EXPECT_TRUE(side.Backend->TM->ShowCommandWindow);
    side.List();
    EXPECT_FALSE(side.Backend->TM->ShowCommandWindow);
}

TEST_F(RsyncDaemon, AMissingFolderListsEmptyAndCountsAsSuccess) {
    RsyncPathScope path(wrapper->Path());
    TRsyncSide side;
    side.Open(false, QString::fromLatin1(daemon->User), QString::fromLatin1(daemon->Pass), QString(),
              "/data/not-there");
    // Open does not notice that the folder is missing; the listing finds out, and reports it
    // through FolderDoesNotExist instead of an exception.
    EXPECT_TRUE(side.List().empty());
    EXPECT_TRUE(side.Backend->TM->FolderDoesNotExist);
    EXPECT_TRUE(side.Prep.RSyncSucceeded);
}

TEST_F(RsyncDaemon, AWrongPasswordFailsTheListingWithTheDaemonsWords) {
    RsyncPathScope path(wrapper->Path());
    TRsyncSide side;
    side.Prep.RunningUnattended = true;
    side.Open(false, QString::fromLatin1(daemon->User), QStringLiteral("wrong"), QString(), "/data");
    try {
        side.List();
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below cannot swallow it.
        FAIL() << "listed with a wrong password";
    } catch (const EZQFTPError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("auth failed on module data"));
    }
    EXPECT_FALSE(side.Prep.RSyncSucceeded);
    EXPECT_FALSE(side.Backend->TM->ShowCommandWindow);
}

TEST_F(RsyncDaemon, AnFtpListingAfterAnRsyncListingOnTheThreadIsReadAsFtp) {
    RsyncPathScope path(wrapper->Path());
    WriteFile(daemon->ModuleFolder() + QStringLiteral("/mixed/a.txt"), "a", QDateTime::currentDateTimeUtc());
    TRsyncSide side;
    side.Open(false, QString::fromLatin1(daemon->User), QString::fromLatin1(daemon->Pass), QString(), "/data/mixed");
    EXPECT_EQ(side.List().size(), 1u);
    // The mode must be off again once List returns, because the FTP listing below is parsed on the
    // same thread.
    EXPECT_FALSE(RsyncListingMode);

    TFakeBackend ftp;
    ftp.AddFile(QStringLiteral("/one.txt"), "12345");
    ftp.FTPListDirectory("", 0, true, false, false);
    ASSERT_EQ(ftp.FTPDirectoryListing()->Count(), 1);
    EXPECT_EQ((*ftp.FTPDirectoryListing())[0].FileName, QStringLiteral("one.txt"));
    EXPECT_EQ((*ftp.FTPDirectoryListing())[0].Size, 5);
}

// Folders made one level at a time, files and empty folders deleted, and the size and time of one
// item read, each by an rsync run of its own, for names rsync or a shell could take for options or
// patterns.
TEST_F(RsyncDaemon, MakesFoldersDeletesItemsAndReadsOneItem) {
    RsyncPathScope path(wrapper->Path());
    const QString root = daemon->ModuleFolder() + QStringLiteral("/ops");
    WriteFile(root + QStringLiteral("/keep.txt"), "kept", QDateTime::currentDateTimeUtc());
    TRsyncSide side;
    side.Open(false, QString::fromLatin1(daemon->User), QString::fromLatin1(daemon->Pass), QString(), "/data/ops");
    // "-rf" looks like an option, "a b" would be split by a shell and "*" is a pattern; "new" is
    // the plain name to compare with.
    for (const char* name : {"-rf", "a b", "*", "new"}) {
        SCOPED_TRACE(name);
        const QString folder = root + u'/' + QString::fromUtf8(name);
        side.Backend->FTPMakeDir(name);
        ASSERT_TRUE(QFileInfo(folder).isDir()) << daemon->Log().toStdString();
        // The parent was made by the call before; each call adds one level.
        side.Backend->FTPMakeDir(QByteArray(name) + "/inner");
        ASSERT_TRUE(QFileInfo(folder + QStringLiteral("/inner")).isDir());
        const QDateTime when(QDate(2019, 1, 2), QTime(3, 4, 5), Qt::UTC);
        // "seven 7" is seven bytes long, the size expected below. The name -f.txt again looks like
        // an option.
        WriteFile(folder + QStringLiteral("/-f.txt"), "seven 7", when);
        TDateTime time = 0;
        EXPECT_EQ(side.Backend->FTPGetSizeAndTimestamp(QByteArray(name) + "/-f.txt", time), 7);
        EXPECT_NEAR(time, Utc(2019, 1, 2, 3, 4, 5), 1.0 / 86400 / 2);
        // A missing file is answered with -1 and not with an exception.
        EXPECT_EQ(side.Backend->FTPGetFileSize(QByteArray(name) + "/missing.txt"), -1);
        side.Backend->FTPDelete(QByteArray(name) + "/-f.txt");
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/-f.txt")));
        // Items go from the inside out: -f.txt and inner are gone before the outer folder is
        // removed, so each folder is empty when its turn comes.
        side.Backend->FTPRemoveDir(QByteArray(name) + "/inner");
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/inner")));
        side.Backend->FTPRemoveDir(name);
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
    // Nothing else was touched: the neighbour of a pattern-like name stays.
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("keep.txt")});
}

TEST(RsyncSsh, ListsOverSshdWithTheKeyOfTheCertificateStore) {
    testservers::TSshdServer sshd;
    ASSERT_TRUE(sshd.Ready()) << sshd.Log().toStdString();
    // No daemon takes part here, so its port is 0. The wrapper gets the port and known-hosts file
    // of the sshd started above.
    testservers::TRsyncPathWrapper wrapper(0, sshd.Port(), sshd.KnownHostsFile());
    RsyncPathScope path(wrapper.Path());
    TCertificateScope certificate(QStringLiteral("edkey"), sshd.ClientKeyFile());
    const QString root = sshd.Folder() + QStringLiteral("/tree");
    WriteFile(root + QStringLiteral("/f.txt"), "four", QDateTime(QDate(2015, 6, 7), QTime(8, 9, 10), Qt::UTC));
    QDir().mkpath(root + QStringLiteral("/d"));

    TRsyncSide side;
    // The entry was stored as edkey and is asked for as EDKEY, so the certificate name has to be
    // found regardless of case.
    side.Open(true, sshd.User(), QString(), QStringLiteral("EDKEY"), root.toUtf8());
    EXPECT_EQ(side.Prep.ExternalCopyingTool, QByteArray("rsync_ssh_internal"));
    EXPECT_EQ(side.Prep.RSyncPrivateKeyFile, sshd.ClientKeyFile());
    const auto items = side.List();
    ASSERT_EQ(items.size(), 2u) << sshd.Log().toStdString();
    EXPECT_EQ(items.at("f.txt").Size, 4);
    EXPECT_EQ(items.at("d").ItemType, ditDirectory);
    EXPECT_NEAR(items.at("f.txt").ModifiedDate, Utc(2015, 6, 7, 8, 9, 10), 1.0 / 86400 / 2);
    EXPECT_TRUE(side.Backend->RecursiveListingDetected);
    EXPECT_TRUE(side.Prep.RSyncSucceeded);

    // The whole remote-shell option is compared as one argument. The known-hosts path is taken
    // from the back-end's own tool manager, and the port in the command is 22 although the wrapper
    // was given sshd.Port().
    const QString rsh = QStringLiteral("--rsh='ssh' -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no "
                                       "-o BatchMode=yes -o UserKnownHostsFile='") +
                        side.Backend->TM->KnownHostsFile + QStringLiteral("' -i '") + sshd.ClientKeyFile() +
                        QStringLiteral("' -p 22");
    ASSERT_FALSE(wrapper.Records().isEmpty());
    // Over SSH one colon separates host and path, and the path stays absolute. The daemon form has
    // two colons and starts with the module name.
    EXPECT_EQ(wrapper.Records().last(),
              (QStringList{"-t", "--no-perms", "--no-owner", "--no-group", "-H", "--chmod=u+w,a+rX", "-v", "-v",
                           "--stats", "--progress", rsh, "-r", sshd.User() + QStringLiteral("@127.0.0.1:") + root + u'/'}));
}

// Connections that end before rsync runs.
struct TRefusal {
    const char* Name;
    bool UseSSH;
    bool Unattended;
    bool RsyncMissing;
    const char* Certificate;  // store entry name ("" none)
    // The store entry "present" exists in any case; this only decides whether the file it names is
    // there.
    bool KeyFileMissing;
    const char* Expected;  // "" for a connection that goes ahead
};

class RsyncConnectRefusals : public ::testing::TestWithParam<TRefusal> {};

TEST_P(RsyncConnectRefusals, EndAtOnceWithTheirMessage) {
    const TRefusal& c = GetParam();
    QTemporaryDir dir;
    const QString missingRsync = dir.filePath(QStringLiteral("no/rsync"));
    const QString key = dir.filePath(QStringLiteral("id_test"));
    // An empty file is enough for the cases that go ahead, since connecting does not need a usable
    // key.
    if (!c.KeyFileMissing) {
        QFile f(key);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The missing path lies in a folder "no" that is never made. The other cases need rsync
    // installed at /usr/bin/rsync.
    RsyncPathScope path(c.RsyncMissing ? missingRsync : QStringLiteral("/usr/bin/rsync"));
    TCertificateScope certificate(QStringLiteral("present"), key);

    TTestPrep prep;
    prep.RunningUnattended = c.Unattended;
    TdmSyncFTP_RSync backend(c.UseSSH, &prep);
    TFTPSettings settings;
    settings.CertificateName = c.Certificate;
    bool forceUtc = false;
    backend.FTPSetParameters("", "127.0.0.1", "u", "p", "", 1000, settings, false, forceUtc);
    QString expected = QString::fromLatin1(c.Expected);
    // The table cannot know the temporary folder, so its messages carry $rsync and $key, which get
    // the paths of this run.
    expected.replace(QStringLiteral("$rsync"), missingRsync).replace(QStringLiteral("$key"), key);
    if (expected.isEmpty()) {
        EXPECT_NO_THROW(backend.FTPConnect(1000, c.Unattended, true));
        // A connection with a certificate must hand the same key path to the tool manager and to
        // the prep. The daemon case without one has no path to compare.
        if (*c.Certificate) {
            EXPECT_EQ(backend.TM->PrivateKeyFile, key);
            EXPECT_EQ(prep.RSyncPrivateKeyFile, key);
        }
        return;
    }
    try {
        backend.FTPConnect(1000, c.Unattended, true);
        FAIL() << "connected";
    } catch (const EZQFTPError& e) {
        EXPECT_EQ(e.Message(), expected);
    }
}

// Missing key files are refused for the daemon too, although it can connect without a certificate.
// The last two cases have no expected message and go ahead. Name becomes part of the test name, so
// it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rsync, RsyncConnectRefusals,
    ::testing::Values(
        TRefusal{"UnattendedWithoutRsync", false, true, true, "", false, "rsync not found ($rsync)"},
        // Without windows the choice counts as cancelled rather than looping on its default.
        TRefusal{"AttendedWithoutRsyncAndNoWindows", false, false, true, "", false, "rsync not found ($rsync)"},
        TRefusal{"SshWithoutCertificate", true, true, false, "", false,
                 "A private key is needed to connect with rsync over SSH."},
        TRefusal{"SshWithUnknownCertificate", true, true, false, "other", false,
                 "A private key is needed to connect with rsync over SSH."},
        TRefusal{"SshWithMissingKeyFile", true, true, false, "present", true,
                 "The private key file does not exist: $key"},
        TRefusal{"DaemonWithMissingKeyFile", false, true, false, "present", true,
                 "The private key file does not exist: $key"},
        TRefusal{"DaemonWithoutCertificate", false, true, false, "", false, ""},
        TRefusal{"SshWithCertificate", true, true, false, "present", false, ""}),
    [](const ::testing::TestParamInfo<TRefusal>& i) { return std::string(i.param.Name); });

TEST(RsyncBackend, RenameIsNotOffered) {
    TTestPrep prep;
    TdmSyncFTP_RSync backend(false, &prep);
    try {
        backend.FTPRename("/a", "/b", nullptr, nullptr);
        // Unlike FAIL, this does not return, so the checks of the offered abilities still run
        // after it.
        ADD_FAILURE() << "rename: nothing raised";
    } catch (const EZQFTPError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Rename not implemented for rsync"));
    }
    // These answers must be there without parameters set or a connection made.
    EXPECT_FALSE(backend.FTPCanRename());
    EXPECT_FALSE(backend.FTPCanResume());
    EXPECT_EQ(backend.FTPCanSetTimestamp(), cstDefinitely);
    EXPECT_FALSE(backend.ChDirVerifiesFolderExistence());
}

TEST(RsyncBackend, FileTransfersRaiseAndLeaveTheLocalFileAlone) {
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("kept.txt"));
    {
        // The block closes the file at its end, so its eight bytes are on disk before the
        // transfers are tried.
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    const QString absent = dir.filePath(QStringLiteral("absent.txt"));
    TTestPrep prep;
    TdmSyncFTP_RSync backend(true, &prep);
    try {
        // Overwriting is allowed here, so only a refusal that comes before the local file is
        // opened can leave "precious" in place.
        backend.FTPGet("/remote.txt", local, true, false);
        ADD_FAILURE() << "Get reported success";
    } catch (const EZQFTPError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Get not implemented for rsync"));
    }
    // With no local file to begin with, the refused download must not leave an empty one behind.
    EXPECT_THROW(backend.FTPGet("/remote.txt", absent, true, false), EZQFTPError);
    EXPECT_FALSE(QFile::exists(absent));
    try {
        backend.FTPPut(local, nullptr, nullptr, "/remote.txt", 8, 0, nullptr);
        ADD_FAILURE() << "Put reported success";
    } catch (const EZQFTPError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Put not implemented for rsync"));
    }
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("precious"));
}

TEST(RsyncBackend, PathsAreMadeFullFromTheCurrentFolder) {
    struct TCase {
        const char* Current;
        const char* Path;
        const char* Full;
    };
    // An empty path gives the current folder, and one with a leading slash replaces it. In
    // "sub/../other" the parent step is worked out, giving /data/other, and "/" with "a" must not
    // become "//a".
    const TCase cases[] = {
        {"/data", "", "/data"},
        {"/data", "/x/y", "/x/y"},
        {"/data", "sub/../other", "/data/other"},
        {"/", "a", "/a"},
    };
    // Paths are worked out without a prep, so null will do here.
    TdmSyncFTP_RSync backend(false, nullptr);
    for (const TCase& c : cases) {
        backend.FTPCurrentDir = c.Current;
        EXPECT_EQ(backend.MakeFullPath(c.Path), QByteArray(c.Full)) << c.Current << " + " << c.Path;
    }
    // An absolute folder replaces the current one and a relative one is added to it. No connection
    // was made, so neither step can ask a server whether the folder exists.
    backend.FTPChangeDir("/data");
    backend.FTPChangeDir("sub");
    EXPECT_EQ(backend.FTPRetrieveCurrentDir(), QByteArray("/data/sub"));
}

}  // namespace
