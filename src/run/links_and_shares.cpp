// Entries that are not copied by content: a symbolic link (or a mount point) is made again on the
// destination as a link with the same target, and a file share is created, updated or deleted on
// the destination computer.
//
// A link whose target changed replaces the older link at the destination; any other item standing
// there is left alone (183), so a link never takes the place of a file or folder.
#include "run/sync_profile_run.h"

#include "filesystem/paths_and_urls.h"
#include "filesystem/reparse_points.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "platform/file_links.h"
#include "platform/os_error.h"
#include "run/run_log_lines.h"

namespace {

// Share numbers are counted from 1 and stay below this bound.
constexpr int64_t kMaxShareNumber = 100000;

// Both refusal texts go to the run log and into LastErrorMsg, with result code 98.
const QString kNoRemoteLinks = QStringLiteral("Cannot copy symbolic links via Internet Protocol.");
const QString kNoZipLinks = QStringLiteral("Cannot copy symbolic links to zip files.");

QString linksAndSharesJoined(const QString& A, const QString& B) { return NormalizePath(CombinePath(A, B, u' '), u' '); }

// The share number an entry holds for a side (in its size field); 0 when the share is not on that
// side. Raises ERangeError for a number no share table can have.
int64_t shareNumber(const TFileListEntry& Entry, bool Right) {
    // An absent side gives 0 before the size field is looked at, so whatever that field holds
    // cannot raise here. A share that exists with number 0 does raise.
    if (!(Right ? Entry.GetRightExists() : Entry.GetLeftExists())) return 0;
    const int64_t number = Right ? Entry.RightSize : Entry.LeftSize;
    // The bound is inclusive: 1 and 100000 pass, 0 and 100001 raise. Callers subtract 1 to index
    // the share lists, so a number below 1 must not get through.
    if (number < 1 || number > kMaxShareNumber)
        throw ERangeError(QStringLiteral("Share number out of range: ") + QString::number(number));
    return number;
}

// For a call that has just failed. The system may have recorded no error, and returning that 0
// would read as success, so it becomes access denied (5).
int64_t errorOr5() {
    const int64_t code = GetLastOSError();
    return code != 0 ? code : oserr::AccessDenied;
}

}  // namespace

// The outcome is left in CopyPhase->ResultCode: 98 for a refusal, otherwise what CopyReparsePoint
// returned. Modes that change only owner, group, permissions or attributes are passed to
// ProcessFolderEntry, and move and delete raise ERunException, because a link is never moved or
// deleted here.
void tSyncProfileRun::CopySymbolicLink(PFileListEntry Entry) {
    const auto refuse = [this](const QString& Text) {
        RunLogLine(Text);
        LastErrorMsg = Text;
        CopyPhase->ResultCode = 98;
    };
    // Tested before the mode is looked at, so with FTP on either side even a change of permissions
    // alone is refused, and move or delete ends with 98 instead of an exception.
    if (LeftisFTP || RightIsFTP) return refuse(kNoRemoteLinks);
    ShowFileNum(0);
    const QString leftFolder = linksAndSharesJoined(Entry->GetLeftAW(), Entry->GetRelativeFolder());
    bool copied = false;
    switch (Entry->CopyMode) {
    case cmOwner:
    case cmGroup:
    case cmPermissions:
    case cmOwnPerm:
    case cmGrpPerm:
    case cmAttributes: ProcessFolderEntry(Entry); break;
    case cmLeftToRight:
        if (IsRemotePath(CopyPhase->RightPath)) return refuse(kNoRemoteLinks);
        // Only this direction tests for zip: individual compression is a setting of the right
        // side, which is the destination here.
        if (UseZIPPackages || CompressIndividuallyR) return refuse(kNoZipLinks);
        NotifyFromToDirectories(leftFolder, CopyPhase->RightFolder);
        CopyPhase->ResultCode = CopyReparsePoint(CopyPhase->LeftPath, CopyPhase->RightPath, Entry->LeftAttr, Entry->CopyMode);
        copied = true;
        break;
    case cmRightToLeft:
        if (IsRemotePath(CopyPhase->LeftPath)) return refuse(kNoRemoteLinks);
        NotifyFromToDirectories(CopyPhase->RightFolder, leftFolder);
        // The destination is put together from the entry's own left folder and name, while the
        // remote test above looks at CopyPhase->LeftPath.
        CopyPhase->ResultCode =
            CopyReparsePoint(CopyPhase->RightPath, linksAndSharesJoined(leftFolder, Entry->GetName()), Entry->RightAttr, Entry->CopyMode);
        copied = true;
        break;
    case cmMove: throw ERunException(QStringLiteral("Cannot move a symbolic link"));
    case cmDelete: throw ERunException(QStringLiteral("Cannot delete a symbolic link"));
    default: break;
    }
    // Set once a copy was attempted, whether or not it succeeded; a failure with code 5 is logged
    // as "Copy SymLink ERROR 5 L->R " and the path. The left path is logged for both directions,
    // and the arrow tells which side was the source.
    if (copied)
        RunLogLine(QStringLiteral("Copy SymLink") +
                   (CopyPhase->ResultCode != 0 ? QStringLiteral(" ERROR ") + QString::number(CopyPhase->ResultCode)
                                              : QString()) +
                   (Entry->CopyMode == cmLeftToRight ? QStringLiteral(" L->R ") : QStringLiteral(" L<-R ")) +
                   PathForLog(CopyPhase->LeftPath, false));
}

// Returns 0 or an error code. Attributes are those of the listing, handed in by the caller; the
// kind of link and its target are read afresh from Source.
int64_t tSyncProfileRun::CopyReparsePoint(const QString& Source, const QString& Dest, uint32_t Attributes,
                                          TCopyMode Mode) {
    TSearchRecW found;
    const int32_t lookup = LongFindExact(Source, faAnyFile, found);
    // A source that cannot be found ends the copy with the lookup's own code. After this point the
    // paths run down to LongFindClose, so a further early return would skip it.
    if (lookup != 0) return lookup;
    int64_t result = 0;
    // Not treated as an error: the result stays 0 and nothing is made at Dest.
    if (!(Attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RunLogLine(QStringLiteral("No longer a reparse point: ") + Source);
    } else {
        QString target;
        const TReparseKind kind = ReadReparsePoint(ExtractFilePathEx(Source), ExtractFileNameEx(Source), &target, 0);
        const QString kindName = QString::fromLatin1(ReparseKindNames[kind]);
        switch (kind) {
        case rkSymLink:
            try {
                // Clears what an earlier call left behind, so that errorOr5 reports this call's
                // error and not a stale one.
                SetLastOSError(0);
                if (CreateSymbolicLink(Dest, target)) {
                    // Time and security can be matched only once the link exists. An exception
                    // from here is caught below as well, so it also ends as access denied with a
                    // log line and does not leave the routine.
                    MatchTimeOrSecurity(Source, Dest, Mode, true, Mode == cmLeftToRight, true, true);
                    result = 0;
                } else {
                    result = errorOr5();
                }
            } catch (const std::exception& E) {
                RunLogLine(QStringLiteral("Error creating symbolic link from ") + target + QStringLiteral(" to ") + Dest +
                           QStringLiteral(": ") + QString::fromUtf8(E.what()));
                result = oserr::AccessDenied;
            }
            break;
        // These kinds are made again straight from Source; the target read above serves symbolic
        // links only.
        case rkUnknown:
        case rkDirJunction:
        case rkMountPoint:
            if (CreateJunctionPoint(Source, Dest)) {
                result = 0;
            } else {
                result = GetLastOSError();
                RunLogLine(QStringLiteral("Error copying reparse point ") + Source + QStringLiteral(": ") +
                           QString::number(result) + QStringLiteral(", kind=") + kindName);
            }
            break;
        default:
            result = GetLastOSError();
            RunLogLine(QStringLiteral("Error processing reparse point ") + Source + QStringLiteral(": ") +
                       QString::number(result) + QStringLiteral(", kind=") + kindName);
            // The code is logged as the system gave it and replaced only afterwards: the log may
            // show 0 while the caller receives access denied and so does not take the entry for
            // copied.
            if (result == 0) result = oserr::AccessDenied;
            break;
        }
    }
    LongFindClose(found);
    return result;
}

void tSyncProfileRun::CopyShareEntry(int32_t EntryNum) {
    PFileListEntry entry = (*FileList)[EntryNum];
    // Must be set before the delete branch, because DeleteShareEntry has no parameter and takes
    // its entry from this field.
    FShareEntry = entry;
    const TCopyMode mode = entry->CopyMode;
    if (mode == cmDelete) return DeleteShareEntry();

    // The share of the source side made (or brought up to date) on the destination computer, in
    // the folder that matches its own.
    const auto copyShare = [&](bool toRight) {
        // Share numbers count from 1 and the lists from 0, so share 3 is element 2. The conditions
        // at the end of the routine check the index before this runs.
        const TShareInfo502& share = toRight ? LeftShareInfo[shareNumber(*entry, false) - 1]
                                             : RightShareInfo[shareNumber(*entry, true) - 1];
        int32_t& created = toRight ? SR->FoldersCreatedR : SR->FoldersCreatedL;
        const QString folder = toRight ? ReplaceLeftBasePathWithRight(share.Path) : ReplaceRightBasePathWithLeft(share.Path);
        // The counter is passed by reference and grows when folders are made, so comparing it with
        // its earlier value shows whether there is anything to log. However many levels were
        // created, one line is written.
        const int32_t before = created;
        SyncMakeSurePathExists(folder, created, toRight, true);
        if (created > before && !AbbreviatedLog) RunLogLine(QStringLiteral("Created folder ") + folder);
        QString translated;
        if (toRight)
            AdjustLeftPathForRight(share.Path, translated);
        else
            AdjustRightPathForLeft(share.Path, translated);
        // The last two arguments tell whether the destination already has the share, and whether
        // the entry's mode names this direction itself or it merely follows from a one-way run.
        const bool made = CreateOrUpdateShare(toRight ? CopyPhase->RightFolder : entry->GetLeftAW(), translated, share,
                                              toRight ? entry->GetRightExists() : entry->GetLeftExists(),
                                              mode == (toRight ? cmLeftToRight : cmRightToLeft));
        // A share that could not be made leaves the copied counts as they are; folders created for
        // it stay counted.
        if (!made) return;
        const TResultsChanging changing(*SR);
        ++(toRight ? SR->FilesCopiedL2R : SR->FilesCopiedR2L);
    };
    // A mode that names a direction wins over the run's own. In a run from left to right only, an
    // undetermined entry goes right, but one marked right to left goes left. With both directions
    // on, an entry whose mode names neither is left alone. The share number is read last, so it is
    // range-checked only for a direction that applies.
    if (((LeftToRight && !RightToLeft && mode != cmRightToLeft) || mode == cmLeftToRight) &&
        LeftShareInfoIndexOK(shareNumber(*entry, false)))
        copyShare(true);
    else if (((RightToLeft && !LeftToRight && mode != cmLeftToRight) || mode == cmRightToLeft) &&
             RightShareInfoIndexOK(shareNumber(*entry, true)))
        copyShare(false);
}

void tSyncProfileRun::DeleteShareEntry() {
    PFileListEntry entry = FShareEntry;
    // Both numbers are read before anything is deleted, so one out of range raises while both
    // shares still stand.
    const int64_t left = shareNumber(*entry, false);
    const int64_t right = shareNumber(*entry, true);
    // A side loses its share only when the run may write to that side: the left needs RightToLeft,
    // the right LeftToRight. A run in both directions can delete both.
    if (LeftShareInfoIndexOK(left) && RightToLeft) DeleteShare(entry->GetLeftAW(), LeftShareInfo[left - 1]);
    if (RightShareInfoIndexOK(right) && LeftToRight) DeleteShare(entry->GetRightAW(), RightShareInfo[right - 1]);
}
