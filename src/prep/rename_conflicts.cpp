// Two small operations of the preparation: dropping actions that a rename or a copy in the same
// list makes pointless (lists built from real-time change data hold such pairs), and deleting the
// listing part files of the remote listing service that a run did not use.
#include "prep/post_pass_support.h"
#include "prep/sync_profile_prep.h"

#include "filesystem/file_time_compare.h"
#include "foundation/path_utils.h"

namespace {

using namespace postpass;

QString modeName(TCopyMode mode) { return QString::fromLatin1(CopyModeNames[mode]); }

// Keeps the run log closed while it lives.
class TRunLogPause {
public:
    // Only the pointer and the flag are saved and cleared. The file itself is not closed, so the
    // destructor can put both back and logging goes on in the same place.
    TRunLogPause() : file_(ThreadRunLogFile), open_(RunLogOpen) {
        ThreadRunLogFile = nullptr;
        RunLogOpen = false;
    }
    ~TRunLogPause() {
        ThreadRunLogFile = file_;
        RunLogOpen = open_;
    }
    // A copy's destructor would put the saved state back a second time, possibly while another
    // pause is still meant to hold.
    TRunLogPause(const TRunLogPause&) = delete;
    TRunLogPause& operator=(const TRunLogPause&) = delete;

private:
    TTextFile* file_;
    bool open_;
};

}  // namespace

// Compares each deletion and each rename with the whole list, so the work grows with the square of
// its length. Changes count at once: a copy set to cmNot is no longer found by entries later in
// the list.
void tSyncProfilePrep::ClearActionsConflictingWithRenames() {
    bool changed = false;
    const TFileList& list = *FileList;
    for (TFileListEntry* e : list) {
        const QString folder = e->GetRelativeFolder();
        if (e->CopyMode == cmDelete) {
            // The copy that matters starts on the side that holds the item to be deleted; an item
            // that exists on the left gives cmLeftToRight.
            const TCopyMode copy = e->GetLeftExists() ? cmLeftToRight : cmRightToLeft;
            for (const TFileListEntry* c : list) {
                if (c == e || c->CopyMode != copy || c->GetName(true) != e->GetName(true) || c->GetRelativeFolder() != folder)
                    continue;
                e->CopyMode = cmNot;
                RunLogLine(QStringLiteral("Ignoring deletion because it will be copied: ") + RelPath(e));
                changed = true;
                break;
            }
        } else if (e->CopyMode == cmRename) {
            const bool onLeft = e->GetLeftExists();
            // The rival copy writes to the side where the rename happens, under the name the
            // rename wants to use. For a rename entry that new name is held in the conflict
            // reason.
            const TCopyMode incoming = onLeft ? cmRightToLeft : cmLeftToRight;
            const QString newName = e->GetConflictReason();
            for (TFileListEntry* c : list) {
                if (c == e || c->CopyMode != incoming || c->GetRelativeFolder() != folder || c->GetName(true) != newName)
                    continue;
                const TFileTime renamedTime = onLeft ? e->LeftTime : e->RightTime;
                const TFileTime copiedTime = onLeft ? c->RightTime : c->LeftTime;
                const bool mindSeconds = !IgnoreSeconds && !(e->Flags & TimeWithoutSeconds);
                changed = true;
                // The rename gives way when its file is older, equally old or within the
                // tolerances: renamed 10:00 against copied 10:05 drops the rename. With 10:05
                // against 10:00 and no tolerance that covers it, the copy is dropped instead.
                if (CompareFileTimes(renamedTime, copiedTime, mindSeconds) <= 0 ||
                    FileTimesMatchWithTolerance(renamedTime, copiedTime, IgnoreSmallTimeDifferences,
                                                IgnoreExactHourDifferences, e->Flags, MaxExactHourDiff, MaxSecondsDiff)) {
                    // The line is written before CopyMode changes, because modeName reads the
                    // action from it.
                    RunLogLine(QStringLiteral("Ignoring ") + modeName(e->CopyMode) +
                               QStringLiteral(" because it will be copied: ") + RelPath(e));
                    e->CopyMode = cmNot;
                    // The entry is no longer a rename, so further copies must not be measured
                    // against it. After a dropped copy the search goes on.
                    break;
                }
                RunLogLine(QStringLiteral("Ignoring ") + modeName(c->CopyMode) +
                           QStringLiteral(" because it will be renamed: ") + RelPath(c));
                c->CopyMode = cmNot;
            }
        }
    }
    if (changed) RunLogLine(QString());
}

void tSyncProfilePrep::CleanUpUnusedRemoteListingParts(tZQFolderTraverse* Trav, bool isRight,
                                                       const QString& CurrentRemoteListingFilename,
                                                       int32_t RemoteListingPartNumber) {
    if (CurrentRemoteListingFilename.isEmpty()) return;
    const QString folder = GetRemoteCommunicationPath(isRight);
    const bool remote = isRight ? RightIsRemote : LeftIsRemote;
    // The loop normally ends on a part that is not there; the pause keeps that expected miss out
    // of the run log.
    const TRunLogPause quiet;
    // Parts are numbered without gaps, so the first one that cannot be deleted ends the loop. With
    // part number 2 in use, the names tried end in ".003", ".004" and so on; parts up to 2 are
    // left alone.
    for (int32_t part = RemoteListingPartNumber + 1; part > 0; ++part) {
        const QString path = NormalizePath(
            CombinePath(folder, CurrentRemoteListingFilename + u'.' + QString::number(part).rightJustified(3, u'0'), u'/'), u'/');
        bool deleted = false;
        if (remote && Trav) {
            bool reallyDeleted = false;
            deleted = Trav->FileExists(path, false, 0) && Trav->DeleteFile(path, reallyDeleted);
        } else {
            deleted = LongDeleteFile(path);
        }
        if (!deleted) break;
    }
}

void tSyncProfilePrep::CleanUpUnusedRemoteListingPartsOfBothSides() {
    if (RightRemoteListing && RightTraverser)
        CleanUpUnusedRemoteListingParts(RightTraverser.get(), true, RightCurrentRemoteListingFilename,
                                        RightRemoteListingPartNumber);
    if (LeftRemoteListing && LeftTraverser)
        CleanUpUnusedRemoteListingParts(LeftTraverser.get(), false, LeftCurrentRemoteListingFilename,
                                        LeftRemoteListingPartNumber);
}
