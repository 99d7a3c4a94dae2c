// The two servers the remote walker's typed suites run against: the back-end double (its in-memory
// server, for the cases a real server cannot show as well) and proftpd on 127.0.0.1 through the
// method 0 FTP back-end. Each side gives a connected walker of method 0 working in a folder of its
// own, seeds and inspects that folder by its own means (the double's tree, proftpd's folder on
// disk), and records what the walker asked its back-end in the double's notation, with the side's
// folder left out of the paths: "put f.bin from 0", "rename a -> b", "connect", "pwd".
//
//   template <class TSide> class MySuite : public WalkerSideSuite<TSide> {};
//   TYPED_TEST_SUITE(MySuite, walkersides::Sides, walkersides::SideNames);
//   this->side.Seed("a.txt", "bytes", 1600000000); ... this->side.Calls({"put"}) ...
#pragma once

#include "remote_walker_double.h"

#include "backends/ftp/ftp_backends.h"
#include "remote/remote_settings.h"
#include "remote/sync_ftp_traverser.h"
#include "servers/proftpd_server.h"
#include "traversal/backend_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace walkersides {

using testservers::TProftpdServer;

// The side's folder taken out of each recorded argument.
inline QStringList Relative(const QStringList& Calls, const QString& Base, const QStringList& Operations) {
    QStringList result;
    for (QString call : Calls) {
        if (!Operations.isEmpty() && !Operations.contains(call.section(u' ', 0, 0))) continue;
        call.replace(Base + u'/', QString());
        result << call;
    }
    return result;
}

// The back-end double: a connected walker of method 0 over the in-memory server; the served
// folder is /base.
class TDoubleSide {
public:
    static constexpr const char* Name = "BackendDouble";
    // The double's listing gives times to the minute only.
    static constexpr bool ListsExactTimes = false;
    static void SetUpSuite() {}
    static void TearDownSuite() {}
    static bool Usable(std::string&) { return true; }

    void Start(const QString&, tSyncProfileBase* Profile = nullptr) {
        walker_ = std::make_unique<TRemoteWalkerDouble>(Profile);
        // As proftpd does: exact times, set on request, and partial transfers resumed.
        walker_->Server.ReportsSeconds = true;
        walker_->Server.SetsTimestamps = true;
        walker_->Server.CanSetTimestamp = cstDefinitely;
        walker_->Server.CanResume = true;
        // Names go as UTF-8, as proftpd takes them.
        walker_->FTPSettings.FTPFlags |= 0x1;
        // A transfer needs the connection, as on a real server.
        TBackendDouble* server = &walker_->Server;
        for (const char* operation : {"get", "put"})
            server->FailOn(QString::fromLatin1(operation), 0, [server] {
                if (!server->Connected) throw EZQFTPNotConnected(QStringLiteral("Not connected"));
            });
        // A connection needs the server up.
        server->FailOn(QStringLiteral("connect"), 0, [this] {
            if (down_) throw EZQFTPSocketError(QStringLiteral("Connection refused"));
        });
        walker_->AddFolder(QStringLiteral("/base"));
    }
    tSyncFTPTraverser& Walker() { return *walker_; }
    QString Url(const QString& Relative) const { return QStringLiteral("ftp://server/base/") + Relative; }
    // The path the server knows the item by.
    QString ServerPath(const QString& Relative) const { return QStringLiteral("/base/") + Relative; }
    void Seed(const QString& Relative, const QByteArray& Data, int64_t UnixSeconds) {
        walker_->AddFile(QStringLiteral("/base/") + Relative, Data,
                         TFileTime(UnixSeconds + 11644473600LL) * 10000000LL);
    }
    void SeedFolder(const QString& Relative) { walker_->AddFolder(QStringLiteral("/base/") + Relative); }
    bool Has(const QString& Relative) const { return walker_->HasFile(QStringLiteral("/base/") + Relative); }
    bool HasFolder(const QString& Relative) const { return walker_->HasFolder(QStringLiteral("/base/") + Relative); }
    QByteArray Content(const QString& Relative) const { return walker_->Content(QStringLiteral("/base/") + Relative); }
    // The names of the files in a folder.
    QStringList FilesIn(const QString& Relative) const {
        const QString prefix = Relative.isEmpty() ? QStringLiteral("/base/") : QStringLiteral("/base/") + Relative + u'/';
        QStringList names;
        for (const QString& path : walker_->Files())
            if (path.startsWith(prefix) && !path.mid(prefix.size()).contains(u'/')) names << path.mid(prefix.size());
        names.sort();
        return names;
    }
    // The names of the files in the server's home folder (where a walker goes when it cannot enter
    // the folder it was given).
    QStringList HomeFiles() const {
        QStringList names;
        for (const QString& path : walker_->Files())
            if (path.lastIndexOf(u'/') == 0) names << path.mid(1);
        names.sort();
        return names;
    }
    // A link to the folder Target, a named pipe and a socket in Folder, next to a file "f.txt" of five
    // bytes: the double can only list them, as a Unix server would.
    void SeedSpecials(const QString& Folder, const QString& Target) {
        SeedFolder(Folder);
        Seed(Target + QStringLiteral("/inner.txt"), "x", 1600000000);
        walker_->Server.CannedReplies[QStringLiteral("/base/") + Folder] = QStringLiteral(
            "total 3\r\n"
            "lrwxrwxrwx 1 user group        3 Jan  5  2012 l -> %1\r\n"
            "prw-r--r-- 1 user group        0 Jan  5  2012 pipe\r\n"
            "srwxr-xr-x 1 user group        0 Jan  5  2012 sock\r\n"
            "-rw-r--r-- 1 user group        5 Jan  5  2012 f.txt\r\n")
                                                                       .arg(Target);
    }
    // What the walker asked the back-end, of the operations given (all when none).
    QStringList Calls(const QStringList& Operations = {}) const {
        return Relative(walker_->Server.Calls, QStringLiteral("/base"), Operations);
    }
    QStringList Transfers() const { return Relative(walker_->Server.Transfers, QStringLiteral("/base"), {}); }
    // A line of the test's own among the calls (a retry's wait).
    void Note(const QString& Line) { walker_->Server.Calls << Line; }
    // The exact time the server keeps for a file, 0 when none.
    TFileTime Stamp(const QString& Relative) const { return walker_->Stamp(QStringLiteral("/base/") + Relative); }
    void ClearCalls() {
        walker_->Server.Calls.clear();
        walker_->Server.Transfers.clear();
    }
    // The server goes away with its connections, and comes back.
    void StopServer() {
        down_ = true;
        walker_->Server.Connected = false;
    }
    bool StartServer() {
        down_ = false;
        return true;
    }

private:
    std::unique_ptr<TRemoteWalkerDouble> walker_;
    bool down_ = false;
};

// The method 0 FTP back-end, recording what the walker asks of it as the double does.
class TRecordingFTP : public TdmSyncFTP_CIS {
public:
    TRecordingFTP(QStringList* Calls, QStringList* Transfers) : calls_(Calls), transfers_(Transfers) {}

    void FTPConnect(uint32_t ConnectTimeout, bool Unattended, bool FirstConnectionInJob) override {
        step(QStringLiteral("connect"), QByteArray());
        TdmSyncFTP_CIS::FTPConnect(ConnectTimeout, Unattended, FirstConnectionInJob);
    }
    void FTPDisconnect() override {
        step(QStringLiteral("disconnect"), QByteArray());
        TdmSyncFTP_CIS::FTPDisconnect();
    }
    QByteArray FTPRetrieveCurrentDir() override {
        step(QStringLiteral("pwd"), QByteArray());
        return TdmSyncFTP_CIS::FTPRetrieveCurrentDir();
    }
    void FTPChangeDir(const QByteArray& AFolder) override {
        step(QStringLiteral("cwd"), AFolder);
        TdmSyncFTP_CIS::FTPChangeDir(AFolder);
    }
    void FTPDelete(const QByteArray& AFileName) override {
        step(QStringLiteral("delete"), AFileName);
        TdmSyncFTP_CIS::FTPDelete(AFileName);
    }
    void FTPMakeDir(const QByteArray& AFolderName) override {
        step(QStringLiteral("mkdir"), AFolderName);
        TdmSyncFTP_CIS::FTPMakeDir(AFolderName);
    }
    void FTPRemoveDir(const QByteArray& AFolderName) override {
        step(QStringLiteral("rmdir"), AFolderName);
        TdmSyncFTP_CIS::FTPRemoveDir(AFolderName);
    }
    void FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime* settimestamp,
                   const TFileTime* creationtimestamp) override {
        step(QStringLiteral("rename"), AFromFileName + " -> " + AToFileName);
        TdmSyncFTP_CIS::FTPRename(AFromFileName, AToFileName, settimestamp, creationtimestamp);
    }
    void GetOneListing(const QByteArray& ASpecifier, bool ADetails, bool Incremental, const QByteArray& thesubfolder,
                       const QString& FTPCommand) override {
        step(QStringLiteral("list"), ASpecifier);
        TdmSyncFTP_CIS::GetOneListing(ASpecifier, ADetails, Incremental, thesubfolder, FTPCommand);
    }
    int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                             bool& IsDirectory) override {
        step(QStringLiteral("size"), ASourceFile);
        return TdmSyncFTP_CIS::FTPGetSizeAndTimestampAndDirAttr(ASourceFile, Timestamp, IsDirectory);
    }
    bool FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime creationtimestamp) override {
        step(QStringLiteral("settime"), aFileName);
        return TdmSyncFTP_CIS::FTPSetTimestamp(aFileName, timestamp, creationtimestamp);
    }
    void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) override {
        const QString path = absolute(ASourceFile);
        step(QStringLiteral("get"), path.toUtf8());
        *transfers_ << QStringLiteral("get %1 from %2").arg(path).arg(AResume ? ADest.size() : 0);
        TdmSyncFTP_CIS::FTPGet(ASourceFile, ADest, AResume);
    }
    using TdmSyncFTP_CIS::FTPGet;
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override {
        const QString path = absolute(ADestFile);
        step(QStringLiteral("put"), path.toUtf8());
        *transfers_ << QStringLiteral("put %1 from %2").arg(path).arg(AAppend);
        TdmSyncFTP_CIS::FTPPut(ASource, timestamp, creationtimestamp, ADestFile, SouceSize, AAppend,
                               UploadedTimestamp);
    }
    using TdmSyncFTP_CIS::FTPPut;

private:
    void step(const QString& Operation, const QByteArray& Argument) {
        *calls_ << (Argument.isEmpty() ? Operation : Operation + u' ' + QString::fromUtf8(Argument));
    }
    QString absolute(const QByteArray& Path) const {
        if (Path.startsWith('/')) return QString::fromUtf8(Path);
        QString folder = QString::fromUtf8(FTPCurrentDir);
        if (!folder.endsWith(u'/')) folder += u'/';
        return folder + QString::fromUtf8(Path);
    }
    QStringList* calls_;
    QStringList* transfers_;
};

// proftpd, one server for the suite; every test works in a folder of its own in the served home.
// Facts: the server names MLSD in FEAT and is listed by it; off, it is listed by LIST ("ls -l"
// lines, which tell links, pipes and sockets apart where MLSD shows a link as its target and a
// pipe as a file).
template <bool Facts>
class TProftpdSideOf {
public:
    static constexpr const char* Name = Facts ? "Proftpd" : "ProftpdByLIST";
    static constexpr bool ListsExactTimes = true;
    static void SetUpSuite() {
        testservers::TProftpdOptions options;
        options.AdvertiseFacts = Facts;
        if (TProftpdServer::Available()) server_ = new TProftpdServer(options);
    }
    static void TearDownSuite() {
        delete server_;
        server_ = nullptr;
    }
    static bool Usable(std::string& Why) {
        if (!TProftpdServer::Available()) {
            Why = "proftpd is not installed";
            return false;
        }
        if (!server_ || !server_->Ready()) {
            Why = "proftpd did not start";
            return false;
        }
        return true;
    }

    void Start(const QString& Folder, tSyncProfileBase* Profile = nullptr) {
        folder_ = Folder;
        RegisterBackend(0, [this](int32_t, tSyncProfileBase*) {
            return std::make_unique<TRecordingFTP>(&calls_, &transfers_);
        });
        EXPECT_TRUE(server_->WriteServedFile(folder_ + QStringLiteral("/.keep"), QByteArray()));
        walker_ = std::make_unique<tSyncFTPTraverser>(0, Profile);
        settings_ = TFTPSettings();
        settings_.PassiveMode = true;
        const bool ok = walker_->Connect(Url(QString()), true, settings_, nullptr, nullptr, false, false, true, true,
                                         true, false, false, false);
        EXPECT_TRUE(ok) << walker_->LastFTPError.toStdString();
    }
    ~TProftpdSideOf() {
        walker_.reset();
        if (server_) RegisterBackend(0, nullptr);
        // A case that stopped the server leaves it running for the next.
        if (server_ && !server_->Ready()) StartServer();
    }
    tSyncFTPTraverser& Walker() { return *walker_; }
    QString Url(const QString& Relative) const {
        return QStringLiteral("ftp://%1:%2@127.0.0.1:%3/%4/%5")
            .arg(QString::fromLatin1(TProftpdServer::User), QString::fromLatin1(TProftpdServer::Pass))
            .arg(server_->Port())
            .arg(folder_, Relative);
    }
    QString ServerPath(const QString& Relative) const { return base() + u'/' + Relative; }
    void Seed(const QString& Relative, const QByteArray& Data, int64_t UnixSeconds) {
        ASSERT_TRUE(server_->WriteServedFile(folder_ + u'/' + Relative, Data));
        const struct timeval tv[2] = {{UnixSeconds, 0}, {UnixSeconds, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(onDisk(Relative)).constData(), tv), 0);
    }
    void SeedFolder(const QString& Relative) { ASSERT_TRUE(server_->MakeServedFolder(folder_ + u'/' + Relative)); }
    bool Has(const QString& Relative) const { return QFileInfo(onDisk(Relative)).isFile(); }
    bool HasFolder(const QString& Relative) const { return QFileInfo(onDisk(Relative)).isDir(); }
    QByteArray Content(const QString& Relative) const {
        QFile f(onDisk(Relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList FilesIn(const QString& Relative) const {
        QStringList names = QDir(onDisk(Relative)).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral(".keep"));
        names.sort();
        return names;
    }
    QStringList HomeFiles() const {
        QStringList names = QDir(server_->Folder()).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }
    // A real link to the folder Target, a named pipe and a socket in Folder, next to "f.txt".
    void SeedSpecials(const QString& Folder, const QString& Target) {
        SeedFolder(Folder);
        Seed(Target + QStringLiteral("/inner.txt"), "x", 1600000000);
        Seed(Folder + QStringLiteral("/f.txt"), "12345", 1600000000);
        const QByteArray dir = QFile::encodeName(onDisk(Folder));
        // Relative, so that it points to the folder inside the server's chroot as well.
        const QByteArray target = QFile::encodeName(QDir(onDisk(Folder)).relativeFilePath(onDisk(Target)));
        ASSERT_EQ(::symlink(target.constData(), (dir + "/l").constData()), 0);
        ASSERT_EQ(::mkfifo((dir + "/pipe").constData(), 0644), 0);
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = dir + "/sock";
        ASSERT_LT(size_t(path.size()), sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::close(s);
        ASSERT_EQ(bound, 0);
    }
    QStringList Calls(const QStringList& Operations = {}) const { return Relative(calls_, base(), Operations); }
    QStringList Transfers() const { return Relative(transfers_, base(), {}); }
    void Note(const QString& Line) { calls_ << Line; }
    TFileTime Stamp(const QString& Relative) const {
        const QFileInfo info(onDisk(Relative));
        if (!info.isFile()) return 0;
        return TFileTime(info.lastModified().toSecsSinceEpoch() + 11644473600LL) * 10000000LL;
    }
    void ClearCalls() {
        calls_.clear();
        transfers_.clear();
    }
    // The server is killed with its sessions, and started again on its port.
    void StopServer() { server_->Kill(); }
    bool StartServer() { return server_->Restart() && server_->Ready(); }

private:
    // The side's folder as the server names it.
    QString base() const {
        QString login = server_->LoginFolder();
        if (!login.endsWith(u'/')) login += u'/';
        return login + folder_;
    }
    QString onDisk(const QString& Relative) const {
        return QDir(server_->Folder()).filePath(folder_ + u'/' + Relative);
    }
    static inline TProftpdServer* server_ = nullptr;
    QString folder_;
    TFTPSettings settings_;
    std::unique_ptr<tSyncFTPTraverser> walker_;
    QStringList calls_, transfers_;
};

using TProftpdSide = TProftpdSideOf<true>;
using TProftpdListSide = TProftpdSideOf<false>;

using Sides = ::testing::Types<TDoubleSide, TProftpdSide>;
// For the cases that need "ls -l" listings of a Unix server.
using ListingSides = ::testing::Types<TDoubleSide, TProftpdListSide>;
class SideNames {
public:
    template <class T>
    static std::string GetName(int) {
        return T::Name;
    }
};

}  // namespace walkersides

// A suite over one side: the server is started once for the suite; each case gets a connected
// walker in a folder named after the case, a local temporary folder, two retries and no waits.
template <class TSide, class Base = ::testing::Test>
class WalkerSideSuite : public Base {
protected:
    static void SetUpTestSuite() { TSide::SetUpSuite(); }
    static void TearDownTestSuite() { TSide::TearDownSuite(); }
    void SetUp() override {
        std::string why;
        if (!TSide::Usable(why)) GTEST_SKIP() << why;
        Base::SetUp();
        ASSERT_TRUE(local_.isValid());
        savedRetries_ = FTPRetries.load();
        FTPRetries = 2;
        tSyncFTPTraverser::SetRetrySleep([](int32_t) {});
    }
    void TearDown() override {
        if (!savedRetries_) return;
        tSyncFTPTraverser::SetRetrySleep(nullptr);
        FTPRetries = *savedRetries_;
        Base::TearDown();
    }
    // Connects the side's walker (with the run Profile when given) in the case's folder.
    void start(tSyncProfileBase* Profile = nullptr) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        side.Start(QString::fromLatin1(info->name()), Profile);
    }

    tSyncFTPTraverser& walker() { return side.Walker(); }
    QString remote(const QString& Relative) { return walker().CompleteFTPPath(side.Url(Relative)); }
    QString local(const QString& Name) const { return local_.filePath(Name); }

    TSide side;
    QTemporaryDir local_;
    std::optional<int32_t> savedRetries_;
};
