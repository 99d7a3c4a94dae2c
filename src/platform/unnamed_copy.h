// A copy that is never visible half-written: the new file is made without a name (O_TMPFILE) in the
// target's folder, written, given its permission bits, user extended attributes and times, and
// only then linked under the target's name (linkat). A process killed at any moment leaves nothing
// behind, and no working name, mark or rename is needed.
#pragma once

#include "platform/file_api.h"

#include <atomic>

namespace fileapi {

// Copies existingName to newName as above. Never replaces: 80 when newName exists or appears
// while the copy is written. 50 before anything is touched where the file system makes no unnamed
// files; ERROR_REQUEST_ABORTED when the progress routine or the cancel flag stops it; other
// failures as Copy. Whatever fails, nothing is left behind. The making of the unnamed file passes
// the test seam as an Open of newName (a rule with EOPNOTSUPP stands for a file system without
// unnamed files).
// With linkedLastWrite, a copy that succeeded also gives the last-write time the new file holds
// under its name, as the file system keeps it (0 where it could not be read).
// With sourceStatus, a copy that succeeded also gives the source's status as it was read from the
// opened source before its bytes were copied (and found unchanged after), so that the caller needs
// no look of its own by name.
struct TCopiedSourceStatus {
    TFileTime CreationTime = 0;
    TFileTime LastAccessTime = 0;
    TFileTime LastWriteTime = 0;
    // Read-only, hidden or normal, as GetFindData gives them; the kept bits are not read.
    uint32_t Attributes = 0;
};
bool CopyUnnamed(const QString& existingName, const QString& newName, TProgressRoutine progress, void* data,
                 const std::atomic<bool>* cancel, TFileTime* linkedLastWrite = nullptr,
                 TCopiedSourceStatus* sourceStatus = nullptr);

}  // namespace fileapi
