// The copy phase on real folders: a run between two folders of a temporary folder with local
// walkers, a file list built by hand, the removal lists, and the run log on a file. The run
// records what it hands to the stages around the entry actions.
#pragma once

#include "remote_walker_double.h"
#include "run_test_host.h"

#include "prep/post_pass_list.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/path_utils.h"
#include "test_run_log.h"
#include "traversal/local_folder_traverse.h"

#include <QDir>
#include <QFileInfo>
#include <functional>

#include <sys/stat.h>
#include <sys/time.h>

// The run with what it hands to the database and the run window recorded.
class TPhaseRun : public TTestRun {
public:
    TPhaseRun() : TTestRun(QStringLiteral("P")) {}

    QList<int32_t> IndividualMoves;
    QStringList FatalErrors, ExistingFolders, DeletedFolders;
    // Raised by the host's question whether only moved files are adjusted, when set.
    QString FailHostQuestion;

    void AdjustChildrenToMoveIndividuallyForParent(int32_t ParentNum, bool SetCopyMode) override {
        IndividualMoves << ParentNum;
        TTestRun::AdjustChildrenToMoveIndividuallyForParent(ParentNum, SetCopyMode);
    }
    void NotifyLogFatalError(const QString& Msg, bool, int64_t) override { FatalErrors << Msg; }
    void DbUpdateForFolderExistence(const QString& Path) override { ExistingFolders << Path; }
    void DbUpdateForFolderDeletion(const QString& Path) override { DeletedFolders << Path; }
    bool EnquireOnlyAdjustingMovedFiles() override {
        if (!FailHostQuestion.isEmpty()) throw ERunException(FailHostQuestion);
        return false;
    }
};

class CopyPhaseFixture : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        left = dir_.filePath(QStringLiteral("left"));
        right = dir_.filePath(QStringLiteral("right"));
        QDir().mkpath(left);
        QDir().mkpath(right);
        run.LeftToRight = true;
        run.RightToLeft = false;
        run.ThisLeftPath = run.RealLeftPath = left;
        run.ThisRightPath = run.RealRightPath = right;
        run.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
        run.RightTraverser = std::make_unique<tZQWindowsFolderTraverse>();
        run.FileList = std::make_unique<TFileList>();
        run.SR = std::make_unique<tSyncResults>();
        run.CurrentSR = run.SR.get();
        run.CopyPhase = std::make_unique<TCopyPhaseContext>();
        run.RemoveFoldersListL = std::make_unique<TRemoveFoldersList>();
        run.RemoveFoldersListR = std::make_unique<TRemoveFoldersList>();
        OpenTestRunLog(dir_.filePath(QStringLiteral("run.log")));
    }
    void TearDown() override {
        if (RunLog.IsOpen()) CloseTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        RunFixture::TearDown();
    }

    // What the run log holds so far (the log stays open).
    QString log() {
        FlushThreadLog();
        return QString::fromUtf8(ReadTestFile(dir_.filePath(QStringLiteral("run.log"))));
    }

    // A folder or file below the temporary folder ("left/a/b"), made with its parents.
    QString folder(const QString& rel) {
        const QString path = dir_.filePath(rel);
        QDir().mkpath(path);
        return path;
    }
    QString file(const QString& rel, const QByteArray& content = "x", int64_t unixSeconds = 1600000000) {
        const QString path = dir_.filePath(rel);
        QDir().mkpath(QFileInfo(path).path());
        WriteTestFile(path, content);
        setTime(path, unixSeconds);
        return path;
    }
    static void setTime(const QString& path, int64_t unixSeconds) {
        struct timeval tv[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
        ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), tv), 0) << path.toStdString();
    }
    static int64_t mtime(const QString& path) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
        return st.st_mtim.tv_sec;
    }
    static TFileTime fileTime(int64_t unixSeconds) { return (unixSeconds + 11644473600LL) * 10000000LL; }

    // An entry of the list (the prep tests' builder): folder "" for the base, else "/a/b"; a file's
    // size and time as given, on each side it exists on.
    TFileListEntry* add(const QString& folderPath, const QString& name, TSides sides, TCopyMode mode, bool isFolder = false,
                        int64_t size = 1, int64_t unixSeconds = 1600000000) {
        run.ThisLeftPath = left;
        run.ThisRightPath = right;
        TFileListEntry* e = isFolder ? AddFolder(run, folderPath, name, sides, mode)
                                     : AddFile(run, folderPath, name, sides, mode, size, fileTime(unixSeconds));
        e->LeftAttr = e->RightAttr = isFolder ? FILE_ATTRIBUTE_DIRECTORY : 0;
        return e;
    }

    // The copy loop's paths of entry i, as it sets them before handing the entry on.
    void pathsOf(int32_t i) {
        TFileListEntry* e = (*run.FileList)[i];
        TCopyPhaseContext& c = *run.CopyPhase;
        const auto normal = [](const QString& p) { return NormalizePath(p, u' '); };
        c.EntryIndex = i;
        c.CurrentEntry = e;
        c.NowCopyMode = e->CopyMode;
        c.ResultCode = 0;
        c.RightFolder = run.FlatRightSide ? e->GetRightAW() : normal(e->GetRightAW() + u'/' + e->GetRelativeFolder());
        c.RelPath = normal(e->GetRelativeFolder() + u'/' + e->GetName());
        c.LeftPath = normal(e->GetLeftAW() + u'/' + c.RelPath);
        c.RightPath = normal(c.RightFolder + u'/' + e->GetName());
        const QString target = e->GetConflictReason();
        if (target.contains(u'/')) {
            c.MoveTargetRel = target;
            c.MoveTargetLeft = normal(e->GetLeftAW() + u'/' + target);
            c.MoveTargetRight = normal(e->GetRightAW() + u'/' + target);
        } else {
            c.MoveTargetRel = normal(e->GetRelativeFolder() + u'/' + target);
            c.MoveTargetLeft = normal(e->GetLeftAW() + u'/' + c.MoveTargetRel);
            c.MoveTargetRight = normal(c.RightFolder + u'/' + target);
        }
    }

    // A whole profile of its own (not run): one way from left to right with subfolders, logging
    // into the test's log folder.
    template <class R>
    void configureOneWayProfile(R& r) {
        r.LogEnabled = true;
        r.LogPath = logs();
        r.LogPathNameFormula = 3;
        r.StoredLeftPath = left;
        r.StoredRightPath = right;
        r.LeftToRight = true;
        r.RightToLeft = false;
        r.Subfolders = true;
    }

    QString left, right;
    TPhaseRun run;
};
