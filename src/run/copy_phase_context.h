// The state of one copy phase that the entry actions share: where the current entry lies on both
// sides, the target of its move or rename, the outcome of its action, and the counters of the end
// of the phase. The copy loop fills the paths before it hands an entry on; the actions read them
// (a folder rename may replace them by its target) and leave their outcome in ResultCode.
//
// Also the removal lists: the folders to remove at the end of the phase, in sorted order, each
// marked "must" (its entry was deleted) or not (removed only if it turned out empty).
#pragma once

#include <QMap>
#include <QString>
#include <cstdint>

// Sorted by path; the value is the "must" mark. A folder's path sorts before every path below it,
// so the list read from its end gives children before their parents.
using TRemoveFoldersList = QMap<QString, bool>;

// ResultCode values the copy loop interprets itself.
inline constexpr int64_t ResultContinuesInCopier = -10000123;
inline constexpr int64_t ResultNothingAttempted = 4294967295LL;

struct tCopyPhaseContext {
    // The kind of the current pass: 3 folder moves and renames, 4 deletions, 5 the main pass, 6
    // folders; 7 ends the passes.
    int32_t PassIndex = 5;
    // The current entry's index in the file list.
    int32_t EntryIndex = 0;
    // The outcome of the current entry's action: 0, a system error code or one of the program's.
    int64_t ResultCode = 0;
    // The right folder of the current entry; its full left and right paths and its path relative
    // to the bases.
    QString RightFolder, LeftPath, RightPath, RelPath;
    // The target of a move or rename: relative, and full on both sides.
    QString MoveTargetRel, MoveTargetLeft, MoveTargetRight;
    // The end of the phase: steps of the folder removal, and folders left for a sharing violation.
    int32_t FolderRemovalProgress = 0, SharingViolationCount = 0;
};
