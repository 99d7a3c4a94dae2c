/*
 * Implements the parts of the run that its copiers call from their own threads. Checkpoints are
 * stored as a base text and an ending under a spin flag, and joined only for a reader or the debug
 * log. Folders found moved away go into a list tied to the run's start time, which copiers query
 * by path. The remaining methods forward to the preparation's routines, adapting arguments where
 * the copier's types differ.
 */
#include "copy/copier_run.h"

#include "copy/file_copy_class.h"
#include "foundation/checkpoint_log.h"

tCopierRun::~tCopierRun() = default;

void tCopierRun::RunCheckpoint(const QString& Text) { RunCheckpoint(Text, {}); }

void tCopierRun::RunCheckpoint(const QString& Base, QStringView Ending) {
    // The text it replaces is let go outside the guard: its last release may free it.
    QString previous = Base;
    LockCheckpoint();
    // Text and ending change under one guard, so a reader cannot pair one checkpoint's base with
    // another's ending.
    FLastCheckPoint.swap(previous);
    FLastCheckPointEnding = Ending;
    UnlockCheckpoint();
    if (DebugCheckpoints.load(std::memory_order_relaxed))
        Checkpoint(Ending.isEmpty() ? Base : QString(Base).append(Ending));
}

QString tCopierRun::LastCheckPoint() const {
    LockCheckpoint();
    // Only copies are taken while the flag is held; the joining, which may allocate, waits until
    // it is released because other threads spin meanwhile.
    QString base = FLastCheckPoint;
    const QStringView ending = FLastCheckPointEnding;
    UnlockCheckpoint();
    return ending.isEmpty() ? base : base.append(ending);
}

void tCopierRun::DecideEntryAgain(PFileListEntry Entry) { TagFile(*Entry, true); }

namespace {

// Brings paths to one form for comparison: "/a/b//" becomes "/a/b", while a lone "/" stays.
QString withoutFinalSeparator(QString Folder) {
    while (Folder.size() > 1 && Folder.endsWith(u'/')) Folder.chop(1);
    return Folder;
}

}  // namespace

void tCopierRun::NoteFolderMovedAway(const QString& Folder) {
    const QString folder = withoutFinalSeparator(Folder);
    std::lock_guard lock(FMovedFoldersLock);
    // A run object that runs again starts without the folders of its last run.
    if (FMovedFoldersRun != ThisRunStartedAt) {
        FMovedFolders.clear();
        FMovedFoldersRun = ThisRunStartedAt;
    }
    if (!FMovedFolders.contains(folder)) FMovedFolders.append(folder);
    // Set after the list is filled and not cleared again, so once a folder is noted, every later
    // query takes the lock.
    FAnyFolderMovedAway.store(true, std::memory_order_release);
}

QString tCopierRun::FolderMovedAway(const QString& Folder) const {
    if (!FAnyFolderMovedAway.load(std::memory_order_acquire)) return QString();
    const QString folder = withoutFinalSeparator(Folder);
    std::lock_guard lock(FMovedFoldersLock);
    // The flag outlasts a run, so folders left from an earlier start are ruled out here.
    if (FMovedFoldersRun != ThisRunStartedAt) return QString();
    // The separator check keeps siblings apart: with "/a/b" noted, "/a/b/c" matches but "/a/bc"
    // does not. Equality is tested first, so at() stays within the longer path.
    for (const QString& moved : FMovedFolders)
        if (folder == moved || (folder.startsWith(moved) && folder.at(moved.size()) == u'/')) return moved;
    return QString();
}

std::unique_ptr<tZQFolderTraverse> tCopierRun::CreateCopierTraverser(
    const QString& Path, TFTPSettings& FTPSettings, bool isSrc, bool isDst, bool isLeft, bool ReturnPasswordAlways,
    bool NoSubsMeansNoChDirAllowed, bool CanAskForPassword, bool CanShowError, bool isMainJobThread,
    bool CanDetectTimezone) {
    return CreateTraverser(Path, FTPSettings, nullptr, nullptr, isSrc, isDst, isLeft, ReturnPasswordAlways,
                           NoSubsMeansNoChDirAllowed, CanAskForPassword, CanShowError, isMainJobThread,
                           CanDetectTimezone);
}

bool tCopierRun::SideFileExists(const QString& Path, bool isLeft) { return SyncFileExists(Path, isLeft); }

int64_t tCopierRun::CompareFilesBinary(const QString& LeftFile, const QString& RightFile, int64_t Size,
                                       TMD5Digests& LeftMD5, TMD5Digests& RightMD5, tZQFolderTraverse* LeftWalker,
                                       tZQFolderTraverse* RightWalker, TFileCopyClass* ProgressCopier,
                                       std::atomic<int>* AbortFlag, bool ProcessMessages) {
    // Passes the digests as one run of bytes, 16 for each: two digests give 32 bytes. An empty set
    // becomes a default TMD5.
    const auto bytes = [](const TMD5Digests& d) {
        return d.IsEmpty() ? TMD5() : TMD5(reinterpret_cast<const char*>(d.Data()), qsizetype(d.Count()) * 16);
    };
    const TCopyFileCallback progress = [ProgressCopier](const QString&, void*, int64_t Total, int64_t Done) {
        return TFileCopyClass::BinaryCompareProgress(ProgressCopier, Total, Done);
    };
    return DoBinaryFileCompare(LeftFile, RightFile, true, ProcessMessages, nullptr, AbortFlag, progress, ProgressCopier,
                               nullptr, LeftWalker, RightWalker, bytes(LeftMD5), bytes(RightMD5), Size, Size);
}
