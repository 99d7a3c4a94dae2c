// Free space for one file: before a file is copied to a side, the side's volume must take it and
// still keep the space the profile leaves free. When it cannot, an attended run asks on the GUI
// thread (check again, check again on a new medium, skip the file, copy it anyway, stop checking);
// every other run skips the file. A volume that cannot say how much space it has never stops a
// copy: a failed query, a negative answer, and 0 from a network file system, which often reports
// nothing, all pass. A side's volume is measured once per folder, again after a few MiB that the
// run let copy there, and whenever the room left comes close to a file's size: in between, what
// each file may take is counted down from the last measurement. What copies handed to copier
// threads may still write to the side counts as taken; a file that fits only without it waits for
// those copies to end and measures again.
#include "run/sync_profile_run.h"

#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "filesystem/temp_files.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "platform/replaced_files.h"
#include "platform/volumes.h"
#include "remote/sync_ftp_traverser.h"

#include <algorithm>

namespace {

// The choices of the question, as FreeSpaceCheckChoices holds them (0: Cancel).
enum : int32_t {
    fsCancel = 0,
    fsCheckAgain = 1,
    fsNewMedium = 2,
    fsDontCopy = 3,
    fsCopyAnyway = 4,
    fsStopChecking = 5
};

// A file whose room left after it is less than its own size or this is measured afresh.
constexpr int64_t kFreshLookMargin = 4 * 1048576;
// After the run let this much be copied onto a volume since its last measurement, the next file
// measures afresh: other writers use the volume as well.
constexpr int64_t kFreshLookAfter = 8 * 1048576;

// The last measurement of a side's volume, for the files that follow it: the folder it was taken
// for, the room it reported less what the run let copy there since, and how much that was.
struct TFreeSpaceLook {
    QString Folder;
    int64_t Room = 0;
    int64_t Counted = 0;
    bool Valid = false;
};

// The measurements of the run that checks on this thread (a run checks free space on its own
// thread only); another run, or the same one started anew, begins without any.
struct TRunFreeSpaceLooks {
    const void* Run = nullptr;
    TDateTime StartedAt = 0;
    TFreeSpaceLook Left, Right;
};
thread_local TRunFreeSpaceLooks RunLooks;
// The side whose check runs on this thread: 'L', 'R', or 0 for a check of no side's own.
thread_local char CheckedSide = 0;
struct TCheckedSide {
    explicit TCheckedSide(char Side) { CheckedSide = Side; }
    ~TCheckedSide() { CheckedSide = 0; }
};

TFreeSpaceLook& LookOf(const tSyncProfileRun& Run, bool Left) {
    if (RunLooks.Run != &Run || RunLooks.StartedAt != Run.ThisRunStartedAt)
        RunLooks = {&Run, Run.ThisRunStartedAt, {}, {}};
    return Left ? RunLooks.Left : RunLooks.Right;
}

// Whether Look decides a file of Folder that needs Needed bytes besides Leave without a fresh
// measurement (it then fits): while the room left stays well above the file's size and the run
// has not let a few MiB more be written since.
bool LookDecides(const TFreeSpaceLook& Look, QStringView Folder, int64_t Needed, int64_t Leave) {
    if (!Look.Valid || Look.Counted >= kFreshLookAfter || Look.Folder != Folder) return false;
    const int64_t needed = std::max<int64_t>(Needed, 0);
    return Look.Room - Leave - needed >= std::max(needed, kFreshLookMargin);
}

// The folder of a path as ExtractFilePathEx gives it, without a copy for a '/'-rooted path (which
// is a local one); Kept holds the text of any other.
QStringView freeSpaceFolderOf(const QString& Path, QString& Kept) {
    if (Path.startsWith(u'/')) return QStringView(Path).left(Path.lastIndexOf(u'/') + 1);
    Kept = ExtractFilePathEx(Path);
    return Kept;
}

// The bytes that copies handed to copier threads may still write to the right side (ToRight) or
// the left: each such job's source size less what it has written so far. A volume's free space
// does not show them yet, so with several copiers a measurement alone lets through more than the
// volume takes. Read before the volume is measured: a copy that writes in between is then counted
// twice rather than not at all.
int64_t bytesInFlight(const QList<TFileCopyClass*>& Copiers, bool ToRight) {
    int64_t bytes = 0;
    const auto add = [&](const TFileCopyClass* copier) {
        if (!copier || !copier->RunSeparateThread) return;
        const tCopierStates state = copier->CopierState.load(std::memory_order_acquire);
        if (state == csNotStarted || state == csReady || state == csDone || state == csDoStop || state == csStopped)
            return;
        // Written by this thread when it handed the job out.
        if ((copier->DirectionStr == QLatin1String("L->R")) != ToRight) return;
        const int64_t written = std::clamp<int64_t>(copier->Position(), 0, copier->JobBytes);
        bytes += copier->JobBytes - written;
    };
    for (const TFileCopyClass* host : Copiers) {
        if (!host) continue;
        add(host);
        for (const TFileCopyClass* guest : host->ThreadGuests) add(guest);
    }
    return bytes;
}

// A root that names a network share, or a folder on a network file system.
bool OnNetworkVolume(const QString& Folder) {
    if (Folder.startsWith(QStringLiteral("\\\\"))) return true;
    TMountEntry mount;
    return FindMountOfPath(Folder, mount) && IsNetworkFileSystem(mount.FsType);
}

}  // namespace

int64_t tSyncProfileRun::RemoteFreeSpace(tZQFolderTraverse* Walker) {
    auto* remote = dynamic_cast<tSyncFTPTraverser*>(FindRemoteWalker(Walker));
    return remote ? remote->GetFreeSpace() : -1;
}

bool tSyncProfileRun::CheckFreeSpaceRight(const QString& Path, int64_t Needed) {
    const TCheckedSide side('R');
    return CheckFreeSpaceFor(Path, RightTraverser.get(), Needed, LeaveSpaceOnRight);
}

bool tSyncProfileRun::CheckFreeSpaceLeft(const QString& Path, int64_t Needed) {
    const TCheckedSide side('L');
    return CheckFreeSpaceFor(Path, LeftTraverser.get(), Needed, LeaveSpaceOnLeft);
}

bool tSyncProfileRun::CheckFreeSpaceFor(const QString& Path, tZQFolderTraverse* Walker, int64_t Needed,
                                        int64_t Leave) {
    // 1.
    if (!tSyncProfileBase::CheckFreeSpace || DontCheckForFreeSpace) return true;

    // 2. An integrity test copies into the temporary folder: that volume is measured.
    QString path = Path;
    if (TestIntegrityMode > 0 && Walker == LeftTraverser.get()) MakeTempFileName(false, QStringLiteral(".$$$"), path);

    // 3. A remote side answers for itself, and is never asked about.
    if (IsRemotePath(path) && IsRemoteWalker(Walker)) {
        const int64_t free = RemoteFreeSpace(Walker);
        return free < 0 || Needed + Leave <= free;
    }

    // 4. The side's last measurement decides a file of its folder with room to spare; what the
    // file may take is counted down from it.
    CopyTraceLine(QStringLiteral(": Checking Free Space"));
    QString kept;
    const QStringView folderView = freeSpaceFolderOf(path, kept);
    TFreeSpaceLook none;
    TFreeSpaceLook& look = CheckedSide == 0 ? none : LookOf(*this, CheckedSide == 'L');
    const int64_t counted = std::max<int64_t>(Needed, 0);
    if (LookDecides(look, folderView, Needed, Leave)) {
        look.Room -= counted;
        look.Counted += counted;
        return true;
    }
    look.Valid = false;
    const QString folder = kept.isEmpty() ? folderView.toString() : kept;
    bool answer = true;
    bool releasesAwaited = false;
    bool copiesAwaited = false;
    for (bool asking = true; asking;) {
        int64_t free = 0, total = 0, freeBytes = 0;
        const uint64_t releasedBefore = replacedfiles::ReleasedSoFar();
        const int64_t inFlight = CheckedSide == 0 ? 0 : bytesInFlight(Copiers, CheckedSide == 'R');
        const bool measured = QueryFreeSpace(folder, free, total, freeBytes);
        const bool unknown = !measured || free < 0 || (free == 0 && OnNetworkVolume(folder));
        if (unknown) break;
        if (Needed + Leave + inFlight <= free) {
            look = TFreeSpaceLook{folder, free - inFlight - counted, counted, true};
            break;
        }
        // The room the copies still under way will take is settled first: once they have ended
        // (some may fail, or free the files they replace) the volume is measured again.
        if (inFlight > 0 && !copiesAwaited) {
            copiesAwaited = true;
            CopyTraceLine(QStringLiteral(": Waiting for the copies under way before the free space decides"));
            AttendAllCopiersDone(false, true);
            continue;
        }
        // The files earlier copies replaced may still be on their way out: their room counts
        // before the file is refused.
        if (!releasesAwaited) {
            releasesAwaited = true;
            replacedfiles::WaitForReleases();
            if (replacedfiles::ReleasedSoFar() != releasedBefore) continue;
        }

        int32_t choice = fsDontCopy;
        if (IsGuiThread && !TotallySilent()) {
            try {
                // A host that cannot show the question leaves the file uncopied.
                choice = QuestionHost()
                             .ChoiceDialog(path + QStringLiteral("\r\nInsufficient disk space for this operation."),
                                           FreeSpaceCheckChoices, true, fsCheckAgain)
                             .value_or(fsDontCopy);
            } catch (const std::exception&) {
                choice = fsDontCopy;
            }
        }
        switch (choice) {
            case fsCancel:
                NotifyAborting();
                Aborted = -1;
                answer = false;
                asking = false;
                break;
            case fsCheckAgain:
                break;
            case fsNewMedium:
                ESCWarning(QStringLiteral("Please insert the new disk/volume now."), false);
                DestVolumeChanged = true;
                LastTotalSpaceL = LastTotalSpaceR = 0;
                break;
            case fsCopyAnyway:
                asking = false;
                break;
            case fsStopChecking:
                DontCheckForFreeSpace = true;
                asking = false;
                break;
            default:
                answer = false;
                asking = false;
                break;
        }
    }
    CopyTraceLine(QStringLiteral(": Free Space Checked"));
    return answer;
}
