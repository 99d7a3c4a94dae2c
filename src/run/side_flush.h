// Which sides a run wrote to, and the flush of their file systems at the end of the copy phase.
// Copies are renamed into place without a flush of their own, so a run is on the disk only once the
// file systems it wrote to are written out; a side the run only read gives nothing to write out,
// and a file system both sides share is written out once.
#pragma once

#include "filesystem/copy_modes.h"

#include <QString>
#include <QStringList>
#include <cstdint>

inline constexpr uint8_t kLeftSideWritten = 1;
inline constexpr uint8_t kRightSideWritten = 2;

// The sides an action of this mode may change: none for an entry left as it is (equal, skipped, a
// conflict). A copy in one direction changes its destination (the kept file's new name included),
// and its source too when SourceChangesToo (the files are moved, or the source's archive flags are
// cleared); every other action counts for both sides, as it may act on either.
uint8_t SidesWrittenBy(TCopyMode Mode, bool SourceChangesToo);

// The local sides among Left and Right whose bit is in Sides, in that order; remote and empty
// sides are left out.
QStringList LocalSidesToFlush(uint8_t Sides, const QString& Left, const QString& Right);
