// The state of one copy phase: what the pass loop, the central processing of an entry and the
// actions of an entry share while CopyFiles runs. The run creates one when CopyFiles starts and
// releases it when the end of the copy phase has run; the routines of the phase (members of the
// run) work on it through the run's CopyPhase.
#pragma once

#include "filesystem/copy_modes.h"
#include "filesystem/shared_array.h"
#include "foundation/date_time.h"
#include "platform/file_api.h"
#include "platform/file_system_writeout.h"

#include <QString>
#include <cstdint>

class TFileCopyClass;
class TFileListEntry;

// The kinds of pass and the entries each takes.
enum TCopyPassKind : int32_t {
    cpkFolderMoves = 3,  // folders with cmMove or cmRename: folder moves and renames first
    cpkDeletions = 4,    // files with cmDelete: deletions before copying
    cpkMain = 5,         // everything else (deletions too, when the run works from real-time data)
    cpkFolders = 6,      // folders with any other mode
    cpkEnd = 7           // no further pass
};

// The texts of the entry at hand, decoded. An entry keeps its texts in compact blocks, and the
// entries of one folder share the blocks of their base paths and folder: these are decoded, and
// the folder's two paths joined, once per folder instead of at every use. The blocks are held so
// that a block's identity cannot pass to another text while it is remembered.
struct TEntryTexts {
    TSharedArray<char> LeftAWBlock, RightAWBlock, RelFolderBlock, NameBlock;
    QString LeftAW, RightAW, Folder, Name;
    // The base paths joined with the folder (the right one as if the right side were not flat).
    QString LeftFolder, RightFolder;
    bool Decoded = false;
};

// Result codes the pass loop itself interprets.
inline constexpr int64_t rcNothingAttempted = 4294967295LL;
inline constexpr int64_t rcNotEnoughFreeSpace = 29;

struct TCopyPhaseContext {
    // ---- The pass loop
    int32_t PassIndex = cpkMain;
    // One bit per pass kind (bit n: kind n).
    uint8_t PlannedPasses = 0;
    bool MultiPass = false;
    int32_t PassNumber = 0;
    int32_t MainPassCount = 0;
    bool ShadowsCreated = false;
    bool RepeatedAfterFinalWait = false;
    // Start of the current wait for file access; 0 while not waiting.
    TDateTime WaitingStartTime = 0;

    // ---- The current entry
    int32_t EntryIndex = 0;
    TFileListEntry* CurrentEntry = nullptr;
    int64_t ResultCode = 0;
    // The copiers that took the entry's copies; none before central processing.
    TFileCopyClass* CopierL2R = nullptr;
    TFileCopyClass* CopierR2L = nullptr;
    TCopyMode NowCopyMode = cmNot;
    QString RightFolder, LeftPath, RightPath, RelPath;
    QString MoveTargetRel, MoveTargetLeft, MoveTargetRight;
    QString CurrentRelPath;
    // The entry whose LeftPath and RightPath the pass loop joined as its central processing would:
    // the processing takes them as they are. None once they were taken.
    const TFileListEntry* PathsJoinedFor = nullptr;
    TEntryTexts Texts;
    int32_t DbEntriesChecked = 0, DbEntriesAdded = 0;
    // Entries a pass took to act on: none, and the run changed nothing on either side.
    int32_t EntriesTaken = 0;
    // The sides the taken entries may have written to (bit 0 left, bit 1 right): only their file
    // systems are flushed at the end of the phase, and written out in the background from the
    // first entry that may write to them.
    uint8_t SidesWritten = 0;
    TFileSystemWriteOut WriteOut;
    int32_t FolderRemovalProgress = 0, SharingViolationCount = 0;

    // ---- What central processing reads for the copies of the entry
    int64_t LeftSize = 0, RightSize = 0;
    TFileTime LeftTime = 0, RightTime = 0;
    // The source sizes of the left-to-right and the right-to-left copy.
    int64_t SourceSizeL2R = 0, SourceSizeR2L = 0;
    // A copy routine skipped the entry: the other direction is not tried.
    bool SkipRest = false;
    // Set by the entry's actions when a right-side deletion failed.
    bool RightDeletionFailed = false;

    // The texts of E, decoded afresh only where E's blocks are not those of the entry before.
    const TEntryTexts& TextsOf(const TFileListEntry& E);

    bool Plans(int32_t Kind) const { return (PlannedPasses >> Kind) & 1u; }
    void Plan(int32_t Kind) { PlannedPasses = uint8_t(PlannedPasses | (1u << Kind)); }
};
