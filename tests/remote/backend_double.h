// The back-end double of the remote walker's tests: the in-memory server of the fake back-end
// (files and folders, "ls -l" listings through the real listing processing, every command
// recorded), answering for any method number, with failures scripted per operation and call.
//
//   TBackendDoubles doubles(3);            // method 3 is made as a double while it lives
//   doubles.Seed = [](TBackendDouble& d) { d.AddFile("/a/1.txt", "x"); };
//   ... a walker of method 3 connects ...
//   doubles.Last()->FailOn("list", 1, [] { throw EZQFTPReadTimeout("Read timed out"); });
#pragma once

#include "traversal/backend_registry.h"
#include "backends/fake_backend.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QMap>
#include <QString>
#include <functional>
#include <vector>

class TBackendDouble : public TFakeBackend {
public:
    // The method number the walker asked for.
    int32_t Method = 0;
    // How often each operation was called: "connect", "disconnect", "pwd", "cwd", "list", "delete",
    // "mkdir", "rmdir", "rename", "size", "get", "put", "settime", "check", "read".
    QMap<QString, int> CallCounts;
    // Every operation in order, as "<operation> <argument>" (transfers with the server path).
    QStringList Calls;
    // Answers of the capability questions.
    bool CanRename = true, HasTrash = false, ReportsSeconds = false, CanResume = false;
    // Whether folders can be renamed too (the walker renames files only where folders can be).
    bool CanRenameFolders = false;
    int64_t Free = -1;
    // What the server says its current folder is right after login ("" keeps the fake's).
    QByteArray LoginFolder;
    // Folders come as items of their own in listings; false: only through the paths of their items.
    bool FoldersExplicitlyListed = true;
    // The exact time stamps the server was asked to give items (by a rename or a time setting),
    // by absolute path; a rename carries an item's stamp along.
    QMap<QString, TFileTime> Stamps;
    // Called with the items of every request to read specific files (web sites' late items); the
    // operation is "read".
    std::function<void(const QByteArray& Items, bool AllFilesAreLate)> OnReadSpecificFiles;

    // Call (1-based; 0 for every call) of Operation runs Action first, which may raise.
    void FailOn(const QString& Operation, int Call, std::function<void()> Action) {
        Script.push_back({Operation, Call, std::move(Action)});
    }
    // Call of Operation raises an E with Message.
    template <class E>
    void Raise(const QString& Operation, int Call, const QString& Message) {
        FailOn(Operation, Call, [Message] { throw E(Message); });
    }

    // What the walker handed over before each connection: the server (one per hand-over, in
    // order), and the last prefix, user, password, base folder and time-out.
    QStringList Servers;
    QByteArray LastPrefix, LastUser, LastPassword, LastBaseFolder;
    uint32_t LastTimeout = 0;

    void FTPSetParameters(const QByteArray& _prefix, const QByteArray& _server, const QByteArray& _user,
                          const QByteArray& _password, const QByteArray& _basefolder, uint32_t _timeout,
                          const TFTPSettings& Settings, bool LocalFileExclusiveAccess, bool& ForceUTCAlways) override {
        Servers << QString::fromLatin1(_server);
        LastPrefix = _prefix;
        LastUser = _user;
        LastPassword = _password;
        LastBaseFolder = _basefolder;
        LastTimeout = _timeout;
        TFakeBackend::FTPSetParameters(_prefix, _server, _user, _password, _basefolder, _timeout, Settings,
                                       LocalFileExclusiveAccess, ForceUTCAlways);
    }
    void FTPConnect(uint32_t ConnectTimeout, bool Unattended, bool FirstConnectionInJob) override {
        step(QStringLiteral("connect"), QString());
        TFakeBackend::FTPConnect(ConnectTimeout, Unattended, FirstConnectionInJob);
        if (!LoginFolder.isEmpty()) FTPCurrentDir = LoginFolder;
    }
    void FTPDisconnect() override {
        step(QStringLiteral("disconnect"), QString());
        TFakeBackend::FTPDisconnect();
    }
    QByteArray FTPRetrieveCurrentDir() override {
        step(QStringLiteral("pwd"), QString());
        return TFakeBackend::FTPRetrieveCurrentDir();
    }
    void FTPChangeDir(const QByteArray& AFolder) override {
        step(QStringLiteral("cwd"), QString::fromUtf8(AFolder));
        TFakeBackend::FTPChangeDir(AFolder);
    }
    void GetOneListing(const QByteArray& ASpecifier, bool ADetails, bool Incremental, const QByteArray& thesubfolder,
                       const QString& FTPCommand) override {
        step(QStringLiteral("list"), QString::fromUtf8(ASpecifier));
        TFakeBackend::GetOneListing(ASpecifier, ADetails, Incremental, thesubfolder, FTPCommand);
    }
    void FTPDelete(const QByteArray& AFileName) override {
        step(QStringLiteral("delete"), QString::fromUtf8(AFileName));
        const QString path = Absolute(AFileName);
        TFakeBackend::FTPDelete(AFileName);
        Stamps.remove(path);
    }
    void FTPMakeDir(const QByteArray& AFolderName) override {
        step(QStringLiteral("mkdir"), QString::fromUtf8(AFolderName));
        TFakeBackend::FTPMakeDir(AFolderName);
    }
    void FTPRemoveDir(const QByteArray& AFolderName) override {
        step(QStringLiteral("rmdir"), QString::fromUtf8(AFolderName));
        TFakeBackend::FTPRemoveDir(AFolderName);
    }
    void FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime* settimestamp,
                   const TFileTime* creationtimestamp) override {
        step(QStringLiteral("rename"), QString::fromUtf8(AFromFileName) + QStringLiteral(" -> ") +
                                            QString::fromUtf8(AToFileName));
        const QString from = Absolute(AFromFileName), to = Absolute(AToFileName);
        TFakeBackend::FTPRename(AFromFileName, AToFileName, settimestamp, creationtimestamp);
        if (Stamps.contains(from)) Stamps[to] = Stamps.take(from);
        if (settimestamp && RenameSetsTimes) Stamps[to] = *settimestamp;
    }
    // A rename gives the item the times it is handed; false plays the FTP, SFTP and shell
    // back-ends, whose renames keep the item's own times and ignore those handed over.
    bool RenameSetsTimes = true;
    int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                             bool& IsDirectory) override {
        step(QStringLiteral("size"), QString::fromUtf8(ASourceFile));
        return TFakeBackend::FTPGetSizeAndTimestampAndDirAttr(ASourceFile, Timestamp, IsDirectory);
    }
    bool FTPCheckOneFileDirectly(const QByteArray& Path, int64_t& Size, TDateTime& ModifiedDate,
                                 bool isFolder) override {
        step(QStringLiteral("check"), QString::fromUtf8(Path));
        return TFakeBackend::FTPCheckOneFileDirectly(Path, Size, ModifiedDate, isFolder);
    }
    void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) override {
        const QString path = Absolute(ASourceFile);
        step(QStringLiteral("get"), path);
        Transfers << QStringLiteral("get %1 from %2").arg(path).arg(AResume ? ADest.size() : 0);
        if (OnTransfer) OnTransfer(QStringLiteral("get"), path);
        TFakeBackend::FTPGet(ASourceFile, ADest, AResume);
        if (AfterTransfer) AfterTransfer(QStringLiteral("get"), path, ADest);
    }
    // The file overload opens the local file and hands it to the stream overload.
    using TFakeBackend::FTPGet;
    // An upload goes on from AAppend of the source, as a server told to resume there.
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override {
        const QString path = Absolute(ADestFile);
        step(QStringLiteral("put"), path);
        Transfers << QStringLiteral("put %1 from %2").arg(path).arg(AAppend);
        if (OnTransfer) OnTransfer(QStringLiteral("put"), path);
        if (AAppend > 0) ASource.seek(AAppend);
        TFakeBackend::FTPPut(ASource, timestamp, creationtimestamp, ADestFile, SouceSize, AAppend, UploadedTimestamp);
        // The time the client sent along with the file.
        if (timestamp) Stamps[path] = *timestamp;
        else Stamps.remove(path);
        if (AfterTransfer) {
            QBuffer stored(&Tree[path].Data);
            stored.open(QIODevice::ReadWrite);
            AfterTransfer(QStringLiteral("put"), path, stored);
        }
    }
    using TFakeBackend::FTPPut;
    bool FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime creationtimestamp) override {
        step(QStringLiteral("settime"), QString::fromUtf8(aFileName));
        const bool set = SetsTimestamps || TFakeBackend::FTPSetTimestamp(aFileName, timestamp, creationtimestamp);
        if (set) Stamps[Absolute(aFileName)] = timestamp;
        return set;
    }
    void FTPReadSpecificFiles(const QByteArray& theItems, bool ClearBuffers, bool AllFilesAreLate) override {
        step(QStringLiteral("read"), QString::fromUtf8(theItems));
        if (OnReadSpecificFiles) OnReadSpecificFiles(theItems, AllFilesAreLate);
        TFakeBackend::FTPReadSpecificFiles(theItems, ClearBuffers, AllFilesAreLate);
    }
    // Each listing request of the walker, before the back-end chooses its listing commands: counted
    // as "listdir" and running its scripted actions (so a failure keeps its class), not in Calls.
    void FTPListDirectory(const QByteArray& ASpecifier, uint32_t Attr, bool ADetails, bool SaveResponseToLog,
                          bool PrepareRecursive) override {
        const int call = ++CallCounts[QStringLiteral("listdir")];
        for (const TScripted& s : Script)
            if (s.Operation == QLatin1String("listdir") && (s.Call == 0 || s.Call == call)) s.Action();
        TFakeBackend::FTPListDirectory(ASpecifier, Attr, ADetails, SaveResponseToLog, PrepareRecursive);
    }
    // The server gives the MD5 digest of a stored file ("md5" in Calls).
    bool GivesMD5 = false;
    bool CanGetMD5() override { return GivesMD5; }
    TMD5 GetMD5(const QByteArray& Path) override {
        const QString path = Absolute(Path);
        step(QStringLiteral("md5"), path);
        if (!GivesMD5 || !Tree.count(path)) return TFakeBackend::GetMD5(Path);
        return QCryptographicHash::hash(Tree[path].Data, QCryptographicHash::Md5);
    }
    bool FTPFoldersExplicitlyListed() override { return FoldersExplicitlyListed; }
    bool FTPCanRename() override { return CanRename; }
    bool FTPCanRenameFolders() override { return CanRenameFolders; }
    bool FTPHasTrash() override { return HasTrash; }
    bool FTPReportsSeconds() override { return ReportsSeconds; }
    bool FTPCanResume() override { return CanResume; }
    uint32_t FTPRecvBufferSize() override { return RecvBufferSize; }
    bool DoVerifyUploadedFileSizes() override { return VerifiesSizes; }
    TCanSetTimestamp FTPCanSetTimestamp() override { return CanSetTimestamp; }

    // ---- Transfers.

    // Every transfer the server was given, in order: "put <path> from <offset>" (the byte of the
    // source the upload went on from) and "get <path> from <offset>".
    QStringList Transfers;
    // Called with "put" or "get" and the server path before each transfer; may raise.
    std::function<void(const QString& Operation, const QString& Path)> OnTransfer;
    // Called after each transfer with what the server stored (upload) or what the client received
    // (download); a test changes it to play a server that lost or added bytes.
    std::function<void(const QString& Operation, const QString& Path, QIODevice& Data)> AfterTransfer;
    uint32_t RecvBufferSize = 65536;
    bool VerifiesSizes = true;
    TCanSetTimestamp CanSetTimestamp = cstNot;
    // The server takes the times it is asked to give a file.
    bool SetsTimestamps = false;
    int64_t GetFreeSpace() override { return Free; }

private:
    struct TScripted {
        QString Operation;
        int Call;
        std::function<void()> Action;
    };
    std::vector<TScripted> Script;

    void step(const QString& Operation, const QString& Argument) {
        const int call = ++CallCounts[Operation];
        Calls << (Argument.isEmpty() ? Operation : Operation + u' ' + Argument);
        for (const TScripted& s : Script)
            if (s.Operation == Operation && (s.Call == 0 || s.Call == call)) s.Action();
    }
};

// While it lives, the walker gets a double for each of the method numbers given (all numbers
// 0 to 14 when none is given); Seed prepares every new double. The doubles stay owned by their
// walkers: Made lists those made so far, valid while their walkers live.
class TBackendDoubles {
public:
    explicit TBackendDoubles(std::vector<int32_t> Methods = {}) {
        if (Methods.empty())
            for (int32_t m = 0; m <= 14; ++m) Methods.push_back(m);
        Methods_ = Methods;
        for (int32_t m : Methods_)
            RegisterBackend(m, [this](int32_t Method, tSyncProfileBase*) {
                auto d = std::make_unique<TBackendDouble>();
                d->Method = Method;
                if (Seed) Seed(*d);
                Made.push_back(d.get());
                return std::unique_ptr<TdmSyncFTP_Base>(std::move(d));
            });
    }
    ~TBackendDoubles() {
        for (int32_t m : Methods_) RegisterBackend(m, nullptr);
    }
    TBackendDoubles(const TBackendDoubles&) = delete;
    TBackendDoubles& operator=(const TBackendDoubles&) = delete;

    TBackendDouble* Last() const { return Made.empty() ? nullptr : Made.back(); }

    std::function<void(TBackendDouble&)> Seed;
    std::vector<TBackendDouble*> Made;

private:
    std::vector<int32_t> Methods_;
};
