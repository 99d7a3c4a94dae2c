// Hard links: when the source side holds several names of one file, the destination gets the same
// structure. The first name is copied; each further name becomes a hard link to a partner's copy
// that is already complete at the destination, instead of being copied again. A further name that
// the listing found at the destination (an older version of the group, or a file of its own) is
// replaced by the link in one step, so that the group is whole again after the run; a destination
// changed since the listing is never replaced here: the copy then finds it.
#include "run/sync_profile_run.h"

#include "copy/copy_log_lines.h"
#include "filesystem/file_time_compare.h"
#include "foundation/folders.h"
#include "foundation/path_utils.h"
#include "platform/file_api.h"
#include "platform/file_links.h"
#include "run/run_log_lines.h"

namespace {

// Makes Dst a name of the partner's copy. A destination the listing found is replaced when it is still
// the item listed (a file of the listed size and time); any other item there stays, and so does a
// name that was free at the listing and is taken now.
bool linkDestination(const QString& Dst, const QString& Partner, const TFileListEntry& Entry, bool isRight) {
    const bool found = isRight ? Entry.GetLeftExists() && Entry.GetHasLeftData()
                               : Entry.GetRightExists() && Entry.GetHasRightData();
    const bool notAFile =
        isRight ? Entry.GetIsFolder() || Entry.GetFlag9() : Entry.GetRightIsFolder() || Entry.GetFlag10();
    const bool listed = found && !notAFile && tSyncProfilePrep::ListedAsItIs(Entry, Dst);
    if (!listed) return CreateHardLink(Dst, Partner);
    const int64_t size = isRight ? Entry.LeftSize : Entry.RightSize;
    const TFileTime time = isRight ? Entry.LeftTime : Entry.RightTime;
    return ReplaceWithHardLink(Dst, Partner, [&](const QString& TakenOut) {
        TWin32FindDataW found;
        return fileapi::GetFindData(TakenOut, found) &&
               !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
               FindDataSize(found) == size && found.ftLastWriteTime == time;
    });
}

}  // namespace

bool tSyncProfileRun::ProcessHardLink(const QString&, const QString& DstPath, int32_t, PFileListEntry PFileRec,
                                      bool isRight, bool) {
    RunCheckpoint(QStringLiteral("HL"));
    TInodeList& groups = isRight ? RightInodes : LeftInodes;
    const TInode* group = InodeListFindByEntry(groups, PFileRec);
    if (!group) return false;

    CopyTraceLine(QStringLiteral(" Preparing for hard link: waiting for previous copying"));
    RunCheckpoint(QStringLiteral("HL1"));
    // A partner a copier still has is finished first and its result taken, so that its copy is
    // complete and counted as done before it is compared. That includes a copier that has finished
    // (csDone) while the run was busy elsewhere: until the run takes its result the partner still
    // looks pending, and this name would be copied again instead of linked.
    // The copiers that share a thread with a row's copier are looked at as well.
    const auto holdsPartner = [&](const TFileCopyClass* copier) {
        const tCopierStates state = copier->CopierState.load();
        if (state == csNotStarted || state == csReady || state == csStopped) return false;
        // Any direction: the copier's own thread sets its direction only once it starts the job.
        return copier->PFileRec && InodeListFindByEntry(groups, copier->PFileRec) == group;
    };
    for (TFileCopyClass* copier : Copiers) {
        if (!copier) continue;
        bool holds = holdsPartner(copier);
        for (const TFileCopyClass* guest : copier->ThreadGuests) holds = holds || holdsPartner(guest);
        if (holds) {
            AttendAllCopiersDone(false, true);
            break;
        }
    }

    RunCheckpoint(QStringLiteral("HL2"));
    CopyTraceLine(QStringLiteral(" Preparing for hard link: checking inodes"));
    tZQFolderTraverse* destWalker = isRight ? LeftTraverser.get() : RightTraverser.get();
    const QChar delim = destWalker ? destWalker->GetDelim() : QChar(u'/');
    for (int32_t k = 0; k < group->Count; ++k) {
        RunCheckpoint(QStringLiteral("HL3"));
        const PFileListEntry partner = group->Entries[size_t(k)];
        RunCheckpoint(QStringLiteral("HL4"));
        // The entry itself, and a partner whose own copy is still pending or failed.
        if (partner == PFileRec) continue;
        if (partner->CopyMode != cmNot && partner->CopyMode != cmUndetermined &&
            partner->CopyMode != partner->DoneCopyMode)
            continue;
        RunCheckpoint(QStringLiteral("HL5"));
        const QString partnerPath = CombinePath(isRight ? partner->GetLeftAW() : partner->GetRightAW(),
                                                partner->GetRelativePath(true), delim);
        TFileTime time = 0;
        const int64_t size = GetLongFileSize(partnerPath, &time);
        if (!MatchesExactly(PFileRec, size, time, isRight)) continue;
        RunCheckpoint(QStringLiteral("HL6"));
        CopyTraceLine(QStringLiteral(" Setting hard link"));
        if (!linkDestination(DstPath, partnerPath, *PFileRec, isRight)) break;
        RunLogLine(QStringLiteral("Hard linked ") + DstPath + QStringLiteral(" to ") + partnerPath);
        return true;
    }
    CopyTraceLine(QStringLiteral(" Hard link processing done"));
    RunCheckpoint(QStringLiteral("HLX"));
    return false;
}
