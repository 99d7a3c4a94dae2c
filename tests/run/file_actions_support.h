// What the tests of the file actions share: a run whose deletion questions are scripted and
// counted, with its results, its run log open and both sides as folders of the test; and a remote
// walker held in memory that records what it is asked.
#pragma once

#include "run_test_host.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/text_file.h"
#include "platform/file_api.h"
#include "traversal/ftp_folder_traverse.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <functional>

class TActionsRun : public TTestRun {
public:
    using TTestRun::TTestRun;

    // The answer to every problem question, and how many were asked.
    int32_t ProblemAnswer = 0;
    int32_t ProblemsAsked = 0;
    int32_t HowToHandleProblem(TProblemKinds Kind, const QString&, const QString&, int64_t, int64_t, TFileTime,
                               TFileTime, bool) override {
        LastProblemKind = Kind;
        ++ProblemsAsked;
        return ProblemAnswer;
    }
};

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
    bool FTPMakeSurePathExists(const QString& APath, int32_t&, bool, bool) override {
        Calls << QStringLiteral("mkpath ") + Key(APath);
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
};

// A run with both sides as folders of the test ("left", "right"), its results and its run log.
class FileActionsTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        Run = std::make_unique<TActionsRun>(QStringLiteral("P"));
        Run->SR = std::make_unique<tSyncResults>();
        Left = dir_.filePath(QStringLiteral("left"));
        Right = dir_.filePath(QStringLiteral("right"));
        QDir().mkpath(Left);
        QDir().mkpath(Right);
        Run->RealLeftPath = Run->ThisLeftPath = Left;
        Run->RealRightPath = Run->ThisRightPath = Right;
        Run->LeftToRight = true;
        LogPath = dir_.filePath(QStringLiteral("run.log"));
        RunLog.Assign(LogPath);
        RunLog.Rewrite();
        RunLogOpen = IOResult() == 0;
        ThreadRunLogFile = &RunLog;
    }
    void TearDown() override {
        fileapi::ClearTestSeam();
        Run.reset();
        RunFixture::TearDown();
    }

    QString LogText() {
        RunLog.Flush();
        return QString::fromUtf8(ReadTestFile(LogPath));
    }
    QString Path(const QString& Relative) const { return dir_.filePath(Relative); }
    // A file of the test with its content, its folders made.
    QString Make(const QString& Relative, const QByteArray& Content) {
        const QString path = Path(Relative);
        QDir().mkpath(QFileInfo(path).path());
        WriteTestFile(path, Content);
        return path;
    }
    static bool Exists(const QString& Path) { return QFileInfo::exists(Path); }
    // Makes every rename whose names hold Part fail with Errno; the rule's number.
    static int FailRenames(const QString& Part, int Errno) {
        fileapi::TSeamRule rule;
        rule.Op = fileapi::TSeamOp::Rename;
        rule.PathPart = Part;
        rule.Errno = Errno;
        rule.Times = -1;
        return fileapi::AddTestSeamRule(rule);
    }
    // A plain deletion of a right-side file, with the run's own counters; the result.
    int64_t DeleteRight(const QString& File, const QString& Base, bool Recycle, int32_t& Deleted, int32_t ZipParts = 0,
                        tZQFolderTraverse* Walker = nullptr, bool Versions = false) {
        int32_t folders = 0, renamed = 0;
        bool existed = false;
        return Run->FileDelete(File, Base, folders, renamed, Deleted, Versions, true, Recycle, false, 0, true, false,
                               false, ZipParts, existed, Walker);
    }

    std::unique_ptr<TActionsRun> Run;
    QString Left, Right, LogPath;
};
