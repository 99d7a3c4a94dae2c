// The SFTP back-end against the test's sshd: continued uploads, files that cannot be opened for
// writing, times at the epoch, the recursive "ls" listing over the command connection, and partial
// updating with the copier's slice digests.
#include "backends/fake_backend.h"
#include "backends/ssh_test_support.h"
#include "copy/partial_update_state.h"
#include "foundation/md5_utils.h"
#include "foundation/paged_array.h"
#include "servers/tunnel_proxy_server.h"
#include "test_protocol_capture.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

using namespace sshtests;

// The same seed gives the same bytes in each run, so a failure can be repeated. bounded(256)
// yields 0 to 255.
QByteArray RandomBytes(int Size, quint32 Seed) {
    QRandomGenerator generator(Seed);
    QByteArray data(Size, '\0');
    for (char& c : data) c = char(generator.bounded(256));
    return data;
}

// A source that remembers the lowest position anything was read from.
class TWatchedSource : public QBuffer {
public:
    explicit TWatchedSource(QByteArray* Data) : QBuffer(Data) {}
    // Stays -1 until something is read, so a source that was not touched can be told from one read
    // from position 0.
    qint64 LowestRead = -1;

protected:
    // Only real reads are noted. A seek by itself leaves no trace here, so the test sees from
    // where data was fetched and not where the source was positioned.
    qint64 readData(char* data, qint64 maxlen) override {
        if (LowestRead < 0 || pos() < LowestRead) LowestRead = pos();
        return QBuffer::readData(data, maxlen);
    }
};

// Each test gets a new folder and a back-end connected to it. The sshd runs on this machine, so
// the tests set up and check files directly on disk while the back-end reaches the same files over
// SFTP.
class SftpBackend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server().Ready());
        folder_ = NewFolder(false);
        backend_ = Connected<TdmSyncFTP_SecureBlackBox>(TLogon{}, folder_);
        walker_ = std::make_unique<TRecordingWalker>(backend_.get());
    }
    QString Local(const QString& Name) const { return QDir(folder_).filePath(Name); }
    // The same path as Local gives, as the UTF-8 bytes the back-end takes.
    QByteArray Remote(const QString& Name) const { return QDir(folder_).filePath(Name).toUtf8(); }
    // Data is taken by value because QBuffer needs an array it may modify. Append is the offset at
    // which an upload continues; 0 sends the whole file.
    void Put(TdmSyncFTP_SecureBlackBox& Backend, const QString& Name, QByteArray Data, int64_t Append = 0) {
        QBuffer source(&Data);
        source.open(QIODevice::ReadOnly);
        Backend.FTPPut(source, nullptr, nullptr, Remote(Name), Data.size(), Append, nullptr);
    }

    QString folder_;
    std::unique_ptr<TdmSyncFTP_SecureBlackBox> backend_;
    // Declared after backend_ and therefore destroyed before it, as it was made with a pointer to
    // that object.
    std::unique_ptr<TRecordingWalker> walker_;
};

// The offset is rounded down to a block of 262144 bytes: 300000 lies in the second block, so
// reading starts at 262144 and the 37856 bytes between the two are sent again.
TEST_F(SftpBackend, AContinuedUploadStartsAtTheBlockBeforeTheOffset) {
    QByteArray data = RandomBytes(600000, 7);
    WriteLocal(Local(QStringLiteral("big.bin")), data.left(300000));
    TWatchedSource source(&data);
    source.open(QIODevice::ReadOnly);
    backend_->FTPPut(source, nullptr, nullptr, Remote(QStringLiteral("big.bin")), data.size(), 300000, nullptr);
    EXPECT_EQ(source.LowestRead, 262144);
    EXPECT_EQ(ReadLocal(Local(QStringLiteral("big.bin"))), data);
    ASSERT_FALSE(walker_->Work.isEmpty());
    // The progress counts positions in the whole file, so it ends at 600000 although the first
    // block was not sent.
    EXPECT_EQ(walker_->Work.last().first, 600000);
}

// Covers both ways to open the target, a new upload (offset 0) and a continued one (offset 2).
// Each must raise an error, leave the file behind the link as it was and keep the link itself.
TEST_F(SftpBackend, AnUploadNeverWritesThroughALinkInItsPlace) {
    const QString outside = Local(QStringLiteral("outside.txt"));
    WriteLocal(outside, "keep");
    for (int64_t append : {int64_t(0), int64_t(2)}) {
        const QString link = Local(QStringLiteral("link%1.txt").arg(append));
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
        EXPECT_THROW(Put(*backend_, QFileInfo(link).fileName(), "new contents", append), EZQFTPError) << append;
        EXPECT_EQ(ReadLocal(outside), QByteArray("keep")) << append;
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << append;
    }
}

// Mode 0444 keeps even the owner from opening the file for writing, but the folder allows deleting
// it and making it anew. Root would not be stopped by the mode, hence the separate password user.
TEST_F(SftpBackend, AReadOnlyFileInAWritableFolderIsReplaced) {
    if (!Server().PasswordLogin()) GTEST_SKIP() << "the password user needs a test run as root";
    const QString folder = NewFolder(true);
    const QString path = QDir(folder).filePath(QStringLiteral("ro.txt"));
    // Longer than the new contents, so that overwriting without cutting the file would leave a
    // visible rest.
    WriteLocal(path, "old contents that are longer");
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), ::getpwnam("sshtest")->pw_uid, ::getpwnam("sshtest")->pw_gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    TLogon logon;
    logon.Password = true;
    auto backend = Connected<TdmSyncFTP_SecureBlackBox>(logon, folder);
    QByteArray data = "new";
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    backend->FTPPut(source, nullptr, nullptr, "ro.txt", data.size(), 0, nullptr);
    EXPECT_EQ(ReadLocal(path), QByteArray("new"));
}

TEST_F(SftpBackend, AFileThatCannotBeWrittenOrReplacedIsRefused) {
    if (!Server().PasswordLogin()) GTEST_SKIP() << "the password user needs a test run as root";
    // The folder belongs to the running user: the password user may neither write nor delete.
    const QString path = Local(QStringLiteral("locked.txt"));
    WriteLocal(path, "keep");
    TLogon logon;
    logon.Password = true;
    auto backend = Connected<TdmSyncFTP_SecureBlackBox>(logon, QString());
    QByteArray data = "x";
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    // The specific exception type matters here: a refusal for lack of rights has to be
    // distinguishable from other FTP errors.
    EXPECT_THROW(backend->FTPPut(source, nullptr, nullptr, path.toUtf8(), 1, 0, nullptr), EZQFTPAccessDenied);
    EXPECT_EQ(ReadLocal(path), QByteArray("keep"));
}

// The folder, the link and the FIFO all have names that match *.txt, so what decides about them is
// their kind: the folder is listed, the other two are not.
TEST_F(SftpBackend, TheProtocolListingFiltersByMaskAndLeavesOutLinksAndSpecialFiles) {
    WriteLocal(Local(QStringLiteral("a.txt")), "a");
    WriteLocal(Local(QStringLiteral("b.bin")), "bb");
    QDir(folder_).mkdir(QStringLiteral("dir.txt"));
    ASSERT_TRUE(QFile::link(Local(QStringLiteral("a.txt")), Local(QStringLiteral("link.txt"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(Local(QStringLiteral("fifo.txt"))).constData(), 0644), 0);
    // Sorted, because the order in which a server returns entries is not fixed.
    const auto names = [this](const QByteArray& specifier) {
        backend_->FTPListDirectory(specifier, 0, true, false, false);
        QStringList listed;
        for (const TFTPListItem& item : backend_->FTPDirectoryListing()->Items) listed << item.FileName;
        listed.sort();
        return listed;
    };
    EXPECT_EQ(names("*.txt"), (QStringList{QStringLiteral("a.txt"), QStringLiteral("dir.txt")}));
    EXPECT_EQ(names("*"), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.bin"), QStringLiteral("dir.txt")}));
    EXPECT_EQ(names(""), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.bin"), QStringLiteral("dir.txt")}));
}

// Both queries see the same file with the Unix time 0. The one that also tells files from folders
// returns 0 as the time, while the other returns the real date.
TEST_F(SftpBackend, ATimeAtTheEpochIsUnknownOnlyForTheQueryWithKinds) {
    const QString path = Local(QStringLiteral("old.txt"));
    WriteLocal(path, "12");
    utimbuf times{0, 0};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    // Both variables start with values the query must not return, so a call that leaves them alone
    // fails the checks.
    TDateTime stamp = -1;
    bool isDirectory = true;
    EXPECT_EQ(backend_->FTPGetSizeAndTimestampAndDirAttr(Remote(QStringLiteral("old.txt")), stamp, isDirectory), 2);
    EXPECT_EQ(stamp, 0);
    EXPECT_FALSE(isDirectory);
    EXPECT_EQ(backend_->FTPGetSizeAndTimestamp(Remote(QStringLiteral("old.txt")), stamp), 2);
    // A TDateTime counts days from 30 December 1899, and 1 January 1970 is day 25569.
    EXPECT_DOUBLE_EQ(stamp, 25569.0);
}

TEST_F(SftpBackend, TimesAreSetAndReadBack) {
    WriteLocal(Local(QStringLiteral("t.txt")), "t");
    const QDateTime when(QDate(2012, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const TFileTime stamp = DateTimeToFileTimeSafe(QDateTimeToDateTime(when));
    ASSERT_TRUE(backend_->FTPSetTimestamp(Remote(QStringLiteral("t.txt")), stamp, stamp));
    // Compared as seconds since the epoch, so the time zone of the machine running the test has no
    // influence.
    EXPECT_EQ(QFileInfo(Local(QStringLiteral("t.txt"))).lastModified().toSecsSinceEpoch(), when.toSecsSinceEpoch());
}

TEST_F(SftpBackend, TheRecursiveLsListingRunsOnTheCommandConnection) {
    QDir(folder_).mkpath(QStringLiteral("sub/deeper"));
    WriteLocal(Local(QStringLiteral("top.txt")), "top");
    WriteLocal(Local(QStringLiteral("with blank.txt")), "blank!");
    WriteLocal(Local(QStringLiteral("sub/inner.bin")), QByteArray(1234, 'i'));
    WriteLocal(Local(QStringLiteral("sub/deeper/last")), "");
    // Named like a temporary listing left by an earlier run. It must neither appear among the
    // results nor remain in the folder, which the last check of this test looks at.
    const QString leftover = QStringLiteral("__qarn_temp_listing_temp2020-01-0101-02-03.4711.$0$");
    WriteLocal(Local(leftover), "stale");
    const QDateTime fixed(QDate(2021, 6, 7), QTime(8, 9, 10), Qt::UTC);
    for (const QString& name : {QStringLiteral("top.txt"), QStringLiteral("sub/inner.bin")}) {
        utimbuf times{time_t(fixed.toSecsSinceEpoch()), time_t(fixed.toSecsSinceEpoch())};
        ASSERT_EQ(::utime(QFile::encodeName(Local(name)).constData(), &times), 0);
    }

    // With this setting the recursive listing runs ls on the server, as the captured command
    // shows.
    backend_->FTPSettings.FTPCommandNumber = 2;
    TProtocolCapture capture;
    backend_->FTPListDirectory("", 0, true, false, true);
    const QString log = capture.Text();
    EXPECT_TRUE(log.contains(QStringLiteral("ls -alR --time-style=full-iso ")));
    EXPECT_TRUE(log.contains(QStringLiteral("__qarn_temp_listing_temp")));
    EXPECT_FALSE(backend_->SSHDirectFailed);

    std::map<QString, TFTPListItem> items;
    // The map sorts by name, so the comparison below does not depend on the order of the ls
    // output.
    for (const TFTPListItem& item : backend_->FTPDirectoryListing()->Items) items[item.FileName] = item;
    QStringList names;
    for (const auto& [name, item] : items) names << name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("sub"), QStringLiteral("sub/deeper"), QStringLiteral("sub/deeper/last"),
                                  QStringLiteral("sub/inner.bin"), QStringLiteral("top.txt"), QStringLiteral("with blank.txt")}));
    EXPECT_EQ(items[QStringLiteral("sub/inner.bin")].Size, 1234);
    EXPECT_EQ(items[QStringLiteral("with blank.txt")].Size, 6);
    EXPECT_EQ(items[QStringLiteral("sub")].ItemType, ditDirectory);
    for (const QString& name : {QStringLiteral("top.txt"), QStringLiteral("sub/inner.bin")}) {
        const TFTPListItem& item = items[name];
        // The listing fills the GMT field or just the plain one; whichever holds the time must
        // show the UTC value set above.
        const TDateTime utc = item.ModifiedDateGMT != 0 ? item.ModifiedDateGMT : item.ModifiedDate;
        EXPECT_EQ(DateTimeToQDateTime(utc).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                  fixed.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
            << name.toStdString();
    }
    const QStringList left = QDir(folder_).entryList({QStringLiteral("__qarn_temp_listing_temp*")}, QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
}

// The first listing must still succeed by way of SFTP and remember the failure in SSHDirectFailed.
// The second then makes no attempt to run a command, so a server without a usable shell costs one
// failed try per back-end.
TEST_F(SftpBackend, AFailedLsListingFallsBackToTheProtocolListingForGood) {
    WriteLocal(Local(QStringLiteral("f.txt")), "f");
    backend_->FTPSettings.FTPCommandNumber = 2;
    // The command connection cannot be made: nothing listens there.
    backend_->CommandParams.Port = testservers::ClosedPort();
    backend_->FTPListDirectory("", 0, true, false, true);
    ASSERT_EQ(backend_->FTPDirectoryListing()->Count(), 1);
    EXPECT_EQ(backend_->FTPDirectoryListing()->Items[0].FileName, QStringLiteral("f.txt"));
    EXPECT_TRUE(backend_->SSHDirectFailed);
    // The flag must not claim a recursive result for a listing that came from the fall-back.
    EXPECT_FALSE(backend_->ProbablyRecursive);
    TProtocolCapture capture;
    backend_->FTPListDirectory("", 0, true, false, true);
    EXPECT_FALSE(capture.Text().contains(QStringLiteral("Running SSH command")));
}

// ---- Partial updating: four slices, the second unchanged, the old file longer.

class TSizeRefusingSftp : public TdmSyncFTP_SecureBlackBox {
public:
    // Off at first, so that connecting and other uses behave as in the base class until a test
    // turns it on.
    bool Refuse = false;

protected:
    // Plays a server that refuses to change a file's size. The text put into Error is what the
    // caller is expected to raise.
    bool SetRemoteSize(const QByteArray& Path, uint64_t Size, QString& Error) override {
        if (Refuse) {
            Error = QStringLiteral("setstat refused by the test");
            return false;
        }
        return TdmSyncFTP_SecureBlackBox::SetRemoteSize(Path, Size, Error);
    }
};

struct TPartialCase {
    QByteArray Source, OldFile, OldSlice2;
    static constexpr int Slice = 2048;
};

// The source has 4 * 2048 = 8192 bytes and the old file 11192, so a correct update also has to cut
// 3000 bytes off the end.
TPartialCase MakePartialCase() {
    TPartialCase c;
    c.Source = RandomBytes(4 * TPartialCase::Slice, 11);
    c.OldFile = RandomBytes(4 * TPartialCase::Slice + 3000, 12);
    // The old second slice differs on disk but its stored digest says it equals the source's: only
    // a write of it could change those bytes.
    c.OldSlice2 = c.OldFile.mid(TPartialCase::Slice, TPartialCase::Slice);
    return c;
}

// Fills the record as if the digests of the old file were already known, so that the upload can
// compare slice by slice. SrcMD5 is left empty, and Pud owns both arrays.
void PrepareRecord(TPartialUpdateLogic& Pud, const TPartialCase& C) {
    const int slice = TPartialCase::Slice;
    Pud.SrcMD5 = std::make_unique<TDBByteArray>();
    Pud.DstMD5 = std::make_unique<TDBByteArray>();
    Pud.Active = true;
    Pud.ChecksumsActive = true;
    Pud.CompareSlices = true;
    Pud.SliceSize = slice;
    // Rounded up, so that a shorter last slice counts: 11192 bytes make 6 slices, the last of them
    // with 952 bytes. At 16 bytes per MD5 the array gets 96 bytes.
    const int oldSlices = int((C.OldFile.size() + slice - 1) / slice);
    Pud.DstMD5->SetLength(int64_t(oldSlices) * 16);
    for (int i = 0; i < oldSlices; ++i) {
        // Slice 1 gets the digest of the source's bytes in place of its own, which makes it look
        // unchanged to the upload.
        const QByteArray part = i == 1 ? C.Source.mid(slice, slice) : C.OldFile.mid(i * slice, slice);
        CalcMD5(part.constData(), part.size(), Pud.DstMD5->AccessData(int64_t(i) * 16, 16));
    }
    Pud.DstMD5Valid = true;
}

TEST_F(SftpBackend, PartialUpdatingWritesOnlyChangedSlicesAndCutsTheFile) {
    const TPartialCase c = MakePartialCase();
    WriteLocal(Local(QStringLiteral("p.bin")), c.OldFile);
    TPartialUpdateLogic pud;
    PrepareRecord(pud, c);
    // The back-end gets a plain pointer, so the record has to outlive the upload.
    backend_->PartialUpdateRecord = &pud;
    Put(*backend_, QStringLiteral("p.bin"), c.Source);
    const QByteArray result = ReadLocal(Local(QStringLiteral("p.bin")));
    ASSERT_EQ(result.size(), c.Source.size());
    const int s = TPartialCase::Slice;
    EXPECT_EQ(result.left(s), c.Source.left(s));
    // The old bytes are still there although they differ from the source, which proves that the
    // slice was skipped and not written again.
    EXPECT_EQ(result.mid(s, s), c.OldSlice2);
    EXPECT_EQ(result.mid(2 * s), c.Source.mid(2 * s));
    // Only the source's four slices are counted: one skipped and three sent. The old file's slices
    // beyond them are cut off, not transferred.
    EXPECT_EQ(pud.SlicesSkipped, 1);
    EXPECT_EQ(pud.SlicesTransferred, 3);
}

// All changed slices are written by the time the cut fails, but the file still has its old tail
// behind the new contents. Reporting success would hide a damaged file.
TEST_F(SftpBackend, AFailedCutAfterAPartialUpdateRaises) {
    const TPartialCase c = MakePartialCase();
    WriteLocal(Local(QStringLiteral("p.bin")), c.OldFile);
    auto backend = std::make_unique<TSizeRefusingSftp>();
    Prepare(*backend, TLogon{});
    backend->FTPConnect(20000, true, true);
    backend->FTPChangeDir(folder_.toUtf8());
    backend->Refuse = true;
    TPartialUpdateLogic pud;
    PrepareRecord(pud, c);
    backend->PartialUpdateRecord = &pud;
    try {
        Put(*backend, QStringLiteral("p.bin"), c.Source);
        ADD_FAILURE() << "a file left longer than its source went unreported";
    } catch (const EZQFTPError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("setstat refused by the test"));
    }
}

TEST_F(SftpBackend, AnAbortStopsATransfer) {
    QByteArray data = RandomBytes(3 * 262144, 5);
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    walker_->OnStatus = nullptr;
    // Called before the transfer starts: the request has to be kept and end the following upload
    // with the exception for a cancelled transfer.
    backend_->FTPAbort();
    EXPECT_THROW(backend_->FTPPut(source, nullptr, nullptr, Remote(QStringLiteral("a.bin")), data.size(), 0, nullptr),
                 EZQFTPCanceled);
}

// Through a proxy the program asks for the server itself; no command line is made of the proxy's
// settings, so a host text holding shell words reaches nothing but the name lookup.
TEST(SftpProxy, ConnectsThroughSocksAndHttpTunnels) {
    using testservers::TTunnelProxyServer;
    using TKind = TTunnelProxyServer::TKind;
    // Each kind of test proxy is paired with the ProxyType number that selects it in the settings.
    for (const auto& [kind, type] : {std::pair{TKind::Socks5, 3}, std::pair{TKind::Http, 1}, std::pair{TKind::Socks4, 2}}) {
        TTunnelProxyServer proxy(kind);
        ASSERT_TRUE(proxy.Ready());
        TdmSyncFTP_SecureBlackBox backend;
        TFTPSettings settings = SettingsFor(TLogon{});
        settings.ProxyType = type;
        settings.ProxyHost = "127.0.0.1";
        settings.ProxyPort = proxy.Port();
        bool forceUtc = false;
        backend.FTPSetParameters("", "127.0.0.1", Server().User().toUtf8(), "", "", 20000, settings, false, forceUtc);
        backend.lastokkey = HostFingerprint();
        // The key is accepted for the SSH server, not for the proxy's address, so the host key
        // check must go by the final target.
        backend.lastokhost = ServerKey();
        backend.FTPConnect(20000, true, true);
        EXPECT_TRUE(backend.FTPConnected()) << type;
        // A successful log-on could also come from a direct connection. The proxy's own record
        // shows that it was used, once, and asked for the server's address and port.
        EXPECT_EQ(proxy.Targets(), QStringList{QStringLiteral("127.0.0.1:") + QString::number(Server().Port())}) << type;
    }
    TdmSyncFTP_SecureBlackBox refused;
    TFTPSettings settings = SettingsFor(TLogon{});
    settings.ProxyType = 3;
    // If this text ever became part of a shell command, the touch behind the semicolon would
    // create the file that the last check looks for. As a plain host name it cannot be resolved,
    // so the connect fails.
    settings.ProxyHost = "127.0.0.1;touch /tmp/qv_proxy_shell_word";
    settings.ProxyPort = 1080;
    bool forceUtc = false;
    refused.FTPSetParameters("", "127.0.0.1", Server().User().toUtf8(), "", "", 20000, settings, false, forceUtc);
    EXPECT_THROW(refused.FTPConnect(20000, true, true), EZQFTPError);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/qv_proxy_shell_word")));
}

}  // namespace
