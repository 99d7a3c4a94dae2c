// The remote side of the run, copy and preparation tests: the real remote walker
// (tSyncFTPTraverser, all of its own logic) over the back-end double of the walker's tests, whose
// in-memory server the test seeds and inspects, and whose Calls record every operation the
// walker sent ("cwd /base", "delete a.txt", "rename a.txt -> /base/sub/a.txt", ...).
//
//   TRemoteWalkerDouble walker;                  // method 0, no run, connected
//   walker.AddFile("/base/a.txt", "bytes");      // its folders are made as well
//   ... the run works on ftp://host/base/a.txt through &walker ...
//   EXPECT_TRUE(walker.HasFile("/base/sub/a.txt"));
//   walker.Server.Raise<EZQFTPProtocolReplyError>("rename", 1, "550 refused");
//
// Uploads and downloads (ZQPut, ZQGet) are the walker's own transfers over the back-end double;
// they are recorded as "put <local> -> <path>" and "get <path> -> <local>" in Transfers, and each
// try may be failed per server path with FailTransfer.
#pragma once

#include "remote/backend_double.h"
#include "remote/sync_ftp_traverser.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/date_time.h"

#include <QBuffer>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

class TRemoteWalkerDouble : public tSyncFTPTraverser {
public:
    // A walker of the method number with the run Profile (nullptr: a walker without a run). A
    // factory a test registered for the number (TBackendDoubles) is used when there is one, else
    // the double is made here.
    explicit TRemoteWalkerDouble(tSyncProfileBase* Profile = nullptr, int32_t Method = 0)
        : tSyncFTPTraverser(registerDouble(Method), Profile), Server(adopt(Method)) {
        Server.Connected = true;
        Server.OnTransfer = [this](const QString&, const QString& Path) {
            if (FailTransfer)
                if (const QString failure = FailTransfer(Path); !failure.isEmpty()) throw EZQFTPError(failure);
        };
        // The waits between retries take no time while the double lives.
        SetRetrySleep([](int32_t) {});
    }
    ~TRemoteWalkerDouble() override { SetRetrySleep(nullptr); }

    // The server: its tree, its scripted failures and the operations it was given.
    TBackendDouble& Server;

    // ---- Seeding (paths are server paths or URLs; a URL counts by its path part).

    static QString Key(const QString& Path) {
        const QString path = Path.contains(QStringLiteral("://")) ? URLPathPart(Path) : Path;
        return TFakeBackend::Clean(path.startsWith(u'/') ? path : u'/' + path);
    }
    // A folder with its parents.
    void AddFolder(const QString& Path) {
        const QString key = Key(Path);
        if (key == u"/") return;
        AddFolder(key.section(u'/', 0, -2).isEmpty() ? QStringLiteral("/") : key.section(u'/', 0, -2));
        if (!Server.Tree.count(key)) Server.AddFolder(key);
    }
    // A file with its folders; a Time (UTC) other than 0 is its exact stamp as well.
    void AddFile(const QString& Path, const QByteArray& Data = QByteArray(), TFileTime Time = 0) {
        const QString key = Key(Path);
        const QString parent = key.section(u'/', 0, -2);
        AddFolder(parent.isEmpty() ? QStringLiteral("/") : parent);
        if (Time != 0) {
            Server.AddFile(key, Data, FileTimeToDateTimeSafe(Time));
            Server.Stamps[key] = Time;
        } else {
            Server.AddFile(key, Data);
            Server.Stamps.remove(key);
        }
    }
    void RemoveFile(const QString& Path) {
        Server.Tree.erase(Key(Path));
        Server.Stamps.remove(Key(Path));
    }
    // Takes every file off the server (folders stay).
    void ClearFiles() {
        for (auto it = Server.Tree.begin(); it != Server.Tree.end();)
            it = it->second.Folder ? std::next(it) : Server.Tree.erase(it);
        Server.Stamps.clear();
    }

    // ---- What the server holds.

    bool HasFile(const QString& Path) const {
        const auto it = Server.Tree.find(Key(Path));
        return it != Server.Tree.end() && !it->second.Folder;
    }
    bool HasFolder(const QString& Path) const {
        const auto it = Server.Tree.find(Key(Path));
        return it != Server.Tree.end() && it->second.Folder;
    }
    // The server paths of all files.
    QSet<QString> Files() const {
        QSet<QString> files;
        for (const auto& [path, node] : Server.Tree)
            if (!node.Folder) files.insert(path);
        return files;
    }
    QByteArray Content(const QString& Path) const {
        const auto it = Server.Tree.find(Key(Path));
        return it == Server.Tree.end() ? QByteArray() : it->second.Data;
    }
    // The exact stamp the item was given (seeded, by a rename or by an upload), 0 when none.
    TFileTime Stamp(const QString& Path) const { return Server.Stamps.value(Key(Path), 0); }
    // The operations the walker sent to the server, in order.
    QStringList& Calls() { return Server.Calls; }

    // ---- Failures.

    // Whether the server takes the walker's reconnections (a lost connection stays lost when not).
    void AcceptConnections(bool Accept) {
        if (!connectGate) {
            connectGate = std::make_shared<bool>(true);
            Server.FailOn(QStringLiteral("connect"), 0, [gate = connectGate] {
                if (!*gate) throw EZQFTPNotConnected(QStringLiteral("Connection refused"));
            });
        }
        *connectGate = Accept;
    }

    // The next Count calls of Operation (see TBackendDouble::CallCounts) are refused by the server
    // with Message.
    void RefuseNext(const QString& Operation, int Count, const QString& Message = QStringLiteral("550 refused")) {
        auto left = std::make_shared<int>(Count);
        Server.FailOn(Operation, 0, [left, Message] {
            if (*left <= 0) return;
            --*left;
            throw EZQFTPProtocolReplyError(Message);
        });
    }

    // ---- Transfers.

    // Each upload and download the walker was asked for, in order: "put <local> -> <path>" and
    // "get <path> -> <local>" (server paths), whatever became of them. The walker's own transfers
    // carry them out; the server's Transfers show each try.
    QStringList Transfers;
    // The AutoResume argument of every upload, in order.
    QList<bool> PutAutoResume;
    // A try of a transfer raises EZQFTPError with this text when it returns one for the server
    // path (the walker's retries then decide what becomes of the transfer).
    std::function<QString(const QString& ServerPath)> FailTransfer;

    void ZQPut(const QString& ASourceFile, QIODevice* ASource, int64_t CheckSize, bool DestExists,
               bool AVerifyAfterCopy, bool ARetryIfVerifyFails, TFileCopyClass* C, const QString& ADestFile,
               bool AAppend, bool AutoResume, int64_t KnownIncompleteFileSize, const TFileTime* TargetTimeStamp,
               const TFileTime* TargetCreationTimeStamp, bool NeedEffectiveDestStamp) override {
        Transfers << QStringLiteral("put ") + ASourceFile + QStringLiteral(" -> ") + CompleteFTPPath(ADestFile);
        PutAutoResume << AutoResume;
        tSyncFTPTraverser::ZQPut(ASourceFile, ASource, CheckSize, DestExists, AVerifyAfterCopy, ARetryIfVerifyFails, C,
                                 ADestFile, AAppend, AutoResume, KnownIncompleteFileSize, TargetTimeStamp,
                                 TargetCreationTimeStamp, NeedEffectiveDestStamp);
    }
    using tSyncFTPTraverser::ZQGet;
    void ZQGet(const QString& ASourceFile, const QString& ADestFile, int64_t CheckSize, bool AVerifyAfterCopy,
               bool ARetryIfVerifyFails, TFileCopyClass* C, bool ACanOverwrite, bool AResume, bool AutoResume,
               int64_t KnownIncompleteFileSize, const TFileTime* TargetTimeStamp,
               const TFileTime* TargetCreationTimeStamp) override {
        Transfers << QStringLiteral("get ") + CompleteFTPPath(ASourceFile) + QStringLiteral(" -> ") + ADestFile;
        tSyncFTPTraverser::ZQGet(ASourceFile, ADestFile, CheckSize, AVerifyAfterCopy, ARetryIfVerifyFails, C,
                                 ACanOverwrite, AResume, AutoResume, KnownIncompleteFileSize, TargetTimeStamp,
                                 TargetCreationTimeStamp);
    }

private:
    std::shared_ptr<bool> connectGate;
    // Registers the double's factory for Method unless a test registered one; the method number.
    static int32_t registerDouble(int32_t Method) {
        ownRegistration() = !BackendRegistered(Method);
        if (ownRegistration())
            RegisterBackend(Method, [](int32_t M, tSyncProfileBase*) {
                auto d = std::make_unique<TBackendDouble>();
                d->Method = M;
                return std::unique_ptr<TdmSyncFTP_Base>(std::move(d));
            });
        return Method;
    }
    TBackendDouble& adopt(int32_t Method) {
        if (ownRegistration()) RegisterBackend(Method, nullptr);
        auto* d = dynamic_cast<TBackendDouble*>(dmSyncFTP);
        if (!d) throw std::logic_error("the remote walker double needs a back-end double");
        return *d;
    }
    static bool& ownRegistration() {
        static thread_local bool own = false;
        return own;
    }
};
