// A remote walker held in memory for the run's tests: a store of names only, with a back-end that
// records what it is asked.
#pragma once

#include "filesystem/paths_and_urls.h"
#include "foundation/exceptions.h"
#include "backends/fake_backend.h"
#include "traversal/ftp_folder_traverse.h"

#include <QMap>
#include <QSet>
#include <QStringList>
#include <functional>

// A remote store of names only: files exist as server paths (a URL counts by its path part).
class TFakeRemoteWalker : public tZQFTPFolderTraverse {
public:
    QSet<QString> Files;
    QMap<QString, TFileTime> Times;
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
        return true;
    }
    bool FTPCanRename() override { return RenamesItems; }
    bool FTPHasTrash() override { return HasTrash; }
    bool FTPConnected() override { return Connected; }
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
        Times[Key(toName)] = settimestamp ? *settimestamp : 0;
        return true;
    }
    QString CompleteFTPPath(const QString& Path) override { return QStringLiteral("/home") + Key(Path); }
    QByteArray WideToFTPCharSet(const QString& a) override { return a.toUtf8(); }
};
