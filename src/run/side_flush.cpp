/*
 * Turns a copy mode into a bit mask of the sides it may change, and such a mask into the local
 * paths to flush.
 */
#include "run/side_flush.h"

#include "foundation/remote_path.h"

uint8_t SidesWrittenBy(TCopyMode Mode, bool SourceChangesToo) {
    switch (Mode) {
        case cmNot:
        case cmUndetermined:
        case cmConflict:
        case cmSkipped:
            return 0;
        case cmLeftToRight:
        case cmLeftToRightAfterRename:
            // For example, cmLeftToRight gives 2, or 3 when the source changes too.
            return uint8_t(kRightSideWritten | (SourceChangesToo ? kLeftSideWritten : 0));
        case cmRightToLeft:
        case cmRightToLeftAfterRename:
            return uint8_t(kLeftSideWritten | (SourceChangesToo ? kRightSideWritten : 0));
        // A mode not listed above costs a needless flush at worst, not a missed one.
        default:
            return kLeftSideWritten | kRightSideWritten;
    }
}

QStringList LocalSidesToFlush(uint8_t Sides, const QString& Left, const QString& Right) {
    QStringList sides;
    if ((Sides & kLeftSideWritten) && !Left.isEmpty() && !IsRemotePath(Left)) sides.append(Left);
    if ((Sides & kRightSideWritten) && !Right.isEmpty() && !IsRemotePath(Right)) sides.append(Right);
    return sides;
}
