// Small helpers the post-passes and the preview preparation share: run-log lines, an entry's
// relative path as the logs name it, setting a mode, byte sums that stay -1 once a size is unknown,
// and the progress dialog of the calling thread.
//
// Failure contract: nothing here raises.
#pragma once

#include "filesystem/copy_modes.h"
#include "filesystem/file_list_entry.h"
#include "foundation/basics.h"
#include "foundation/long_path.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"

#include <QString>
#include <cstdint>

namespace postpass {

// One line into the calling thread's run log, when one is open.
inline void RunLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QByteArrayView(StrToUTF8(line)));
}

inline bool RunLogIsOpen() { return ThreadRunLogFile && ThreadRunLogFile->IsOpen(); }

// Relative folder + "/" + name: "/x.txt" in the base folder, "/a/x.txt" below it.
inline QString RelPath(const TFileListEntry* e) { return e->GetRelativeFolder() + u'/' + e->GetName(); }

// The current and the first decided mode together.
inline void SetBothModes(TFileListEntry* e, TCopyMode mode) {
    e->CopyMode = mode;
    e->FirstCopyMode = mode;
}

inline bool OneSided(const TFileListEntry* e) { return e->GetLeftExists() != e->GetRightExists(); }
inline bool BothSides(const TFileListEntry* e) { return e->GetLeftExists() && e->GetRightExists(); }

// Adds value to a byte sum; a negative value (unknown size) or a sum already unknown gives -1.
inline void AddBytes(int64_t& sum, int64_t value) {
    if (sum < 0 || value < 0) sum = -1;
    else sum += value;
}

// The size an entry stands for: of the side that exists, the average when both do.
inline int64_t EntrySize(const TFileListEntry* e) {
    if (BothSides(e)) {
        if (e->LeftSize < 0 || e->RightSize < 0) return -1;
        return (e->LeftSize + e->RightSize) / 2;
    }
    return e->GetLeftExists() ? e->LeftSize : e->RightSize;
}

// Copies to the right, copies to the left: modes 1, 9, 11, 12 and 2, 10, 11, 12.
inline constexpr TCopyModes CopiesToRight = {cmLeftToRight, cmLeftToRightAfterRename, cmRenameLeftCopyBoth,
                                             cmRenameRightCopyBoth};
inline constexpr TCopyModes CopiesToLeft = {cmRightToLeft, cmRightToLeftAfterRename, cmRenameLeftCopyBoth,
                                            cmRenameRightCopyBoth};
// The security and attribute modes 16 to 21.
inline constexpr TCopyModes SecurityModes = {cmOwner, cmGroup, cmPermissions, cmOwnPerm, cmGrpPerm, cmAttributes};

// The progress dialog of the calling thread when it is the GUI thread, else nullptr.
inline TFProgress* GuiProgress() { return IsGuiThread ? FProgress() : nullptr; }

}  // namespace postpass
