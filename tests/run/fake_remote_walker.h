// A remote walker held in memory for the run's tests: a store of names only, with a back-end that
// records what it is asked.
#pragma once

#include "filesystem/paths_and_urls.h"
#include "foundation/exceptions.h"
#include "backends/fake_backend.h"
#include "traversal/ftp_folder_traverse.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <functional>

// A remote store of names only: files exist as server paths (a URL counts by its path part).
class TFakeRemoteWalker : public tZQFTPFolderTraverse {
public:
    QSet<QString> Files;
    QMap<QString, TFileTime> Times;
    // What the files hold (a file missing here holds nothing).
    QMap<QString, QByteArray> Contents;
    // "put <local> -> <path>", "get <path> -> <local>" are recorded in Calls as well. A transfer
    // raises FailTransfer's text when it returns one for the remote path.
    std::function<QString(const QString& RemotePath)> FailTransfer;
    // The AutoResume argument of every upload, in order.
    QList<bool> PutAutoResume;
    // "rename <from> -> <to>", "mkpath <path>", "delete <path>", in order.
    QStringList Calls;
    bool RenamesItems = true, HasTrash = false, Connected = true, RaiseOnRename = false;
    // The next renames that the store refuses.
    int RefuseRenames = 0;
    // Called at the start of every rename.
    std::function<void()> OnRename;
    // Whether making a folder path succeeds, and the folders each success counts as made.
    bool MakesFolders = true;
    int32_t FoldersMadePerCall = 0;

    // The back-end: records the folder changes and removals it is asked for ("CWD <folder>",
    // "RMD <name>"); a removal raises Failure when it is set.
    class TBackend : public TFakeBackend {
    public:
        QStringList Calls;
        QString Failure;
        std::function<void()> OnRemove;
        void FTPChangeDir(const QByteArray& Folder) override { Calls << "CWD " + QString::fromUtf8(Folder); }
        void FTPRemoveDir(const QByteArray& Name) override {
            Calls << "RMD " + QString::fromUtf8(Name);
            if (OnRemove) OnRemove();
            if (!Failure.isEmpty()) throw Exception(Failure);
        }
    };
    TBackend Backend;

    TFakeRemoteWalker() { dmSyncFTP = &Backend; }

    static QString Key(const QString& Path) { return URLPathPart(Path); }

    int32_t ChDir(const QString&) override { return 0; }
    bool DirectoryExists(const QString&, bool) override { return true; }
    bool FileExists(const QString& Path, bool, int32_t) override { return Files.contains(Key(Path)); }
    int64_t FileSize(const QString& Path, int32_t) override { return Files.contains(Key(Path)) ? 1 : -1; }
    int32_t FindFirst(const QString&, uint32_t, PDirType&, bool, bool, bool, uint32_t, uint32_t) override { return 18; }
    int32_t FindNext(PDirType&) override { return 18; }
    void FindClose(PDirType& F) override {
        delete F;
        F = nullptr;
    }
    bool HandleFindClose(intptr_t) override { return true; }
    bool CanResume() override { return false; }
    bool CanRename() override { return RenamesItems; }
    tRenameResult RenameFolder(const QString&, const QString&) override { return rrOtherError; }
    tRenameResult RenameFile(const QString& OldName, const QString& NewName) override {
        return RenameFileEx(OldName, NewName, nullptr, nullptr) ? rrOK : rrOtherError;
    }
    bool DeleteFile(const QString& urlpath, bool& ReallyExistedAndHasBeenDeleted) override {
        Calls << QStringLiteral("delete ") + Key(urlpath);
        ReallyExistedAndHasBeenDeleted = Files.remove(Key(urlpath));
        Contents.remove(Key(urlpath));
        return true;
    }
    bool FTPCanRename() override { return RenamesItems; }
    bool FTPHasTrash() override { return HasTrash; }
    bool FTPConnected() override { return Connected; }
    // A lost connection comes back when it is checked, when Reconnects is set.
    bool Reconnects = false;
    int ConnectionChecks = 0;
    bool CheckConnection() override {
        ++ConnectionChecks;
        if (Reconnects) Connected = true;
        return Connected;
    }
    bool FTPMakeSurePathExists(const QString& APath, int32_t& Counter, bool, bool) override {
        Calls << QStringLiteral("mkpath ") + Key(APath);
        if (!MakesFolders) return false;
        Counter += FoldersMadePerCall;
        return true;
    }
    bool RenameFileEx(const QString& fromName, const QString& toName, const TFileTime* settimestamp,
                      const TFileTime*) override {
        Calls << QStringLiteral("rename ") + Key(fromName) + QStringLiteral(" -> ") + Key(toName);
        if (OnRename) OnRename();
        if (RaiseOnRename) throw Exception(QStringLiteral("Connection closed"));
        if (RefuseRenames > 0) {
            --RefuseRenames;
            ErrorMsg = QStringLiteral("550 refused");
            return false;
        }
        if (!Files.contains(Key(fromName)) || Files.contains(Key(toName))) {
            ErrorMsg = QStringLiteral("550 not possible");
            return false;
        }
        Files.remove(Key(fromName));
        Files.insert(Key(toName));
        if (Contents.contains(Key(fromName))) Contents[Key(toName)] = Contents.take(Key(fromName));
        Times[Key(toName)] = settimestamp ? *settimestamp : 0;
        return true;
    }
    QString CompleteFTPPath(const QString& Path) override { return QStringLiteral("/home") + Key(Path); }
    QByteArray WideToFTPCharSet(const QString& a) override { return a.toUtf8(); }

    void ZQPut(const QString& ASourceFile, QIODevice* ASource, int64_t, bool, bool, bool, TFileCopyClass*,
               const QString& ADestFile, bool, bool AutoResume, int64_t, const TFileTime* TargetTimeStamp,
               const TFileTime*, bool) override {
        Calls << QStringLiteral("put ") + ASourceFile + QStringLiteral(" -> ") + Key(ADestFile);
        PutAutoResume << AutoResume;
        if (FailTransfer)
            if (const QString failure = FailTransfer(Key(ADestFile)); !failure.isEmpty())
                throw EZQFTPError(failure);
        QByteArray data;
        if (ASource) {
            data = ASource->readAll();
        } else {
            QFile f(ASourceFile);
            if (!f.open(QIODevice::ReadOnly)) throw EZQFTPError(QStringLiteral("Cannot open ") + ASourceFile);
            data = f.readAll();
        }
        Files.insert(Key(ADestFile));
        Contents[Key(ADestFile)] = data;
        Times[Key(ADestFile)] = TargetTimeStamp ? *TargetTimeStamp : 0;
    }
    void ZQGet(const QString& ASourceFile, const QString& ADestFile, int64_t, bool, bool, TFileCopyClass*, bool,
               bool, bool, int64_t, const TFileTime*, const TFileTime*) override {
        Calls << QStringLiteral("get ") + Key(ASourceFile) + QStringLiteral(" -> ") + ADestFile;
        if (FailTransfer)
            if (const QString failure = FailTransfer(Key(ASourceFile)); !failure.isEmpty())
                throw EZQFTPError(failure);
        if (!Files.contains(Key(ASourceFile))) throw EZQFTPError(QStringLiteral("550 not found: ") + ASourceFile);
        QFile f(ADestFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw EZQFTPError(QStringLiteral("Cannot write ") + ADestFile);
        f.write(Contents.value(Key(ASourceFile)));
    }
};
