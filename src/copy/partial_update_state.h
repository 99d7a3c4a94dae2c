// The partial-update state of a copier: whether the current file is copied slice by slice against
// the destination, whether slice checksums are computed while the file is read, and what the
// copier learnt about the destination's slices. Stand-in until partial updating exists: Init
// leaves it inactive, so every copy is a whole one.
#pragma once

#include <QString>
#include <cstdint>

class tCopierRun;
class TFileCopyClass;

struct TPartialUpdateLogic {
    bool Active = false;
    bool Eligible = false;
    // Eligible as it was before an append took the place of partial updating.
    bool EligibleBeforeAppend = false;
    // The destination's slice checksums come from a remote checksum file.
    bool RemoteChecksums = false;
    // Only the changed slices are written into the existing destination.
    bool CompareSlices = false;
    // Slice checksums are computed as the file is read.
    bool ChecksumsActive = false;
    // The file went into a ZIP package instead.
    bool DoneInPackage = false;
    // The destination's slice checksums are known.
    bool DstMD5Valid = false;
    int64_t SlicesTransferred = 0;
    // Seconds waited so far for a remotely generated checksum file.
    int32_t WaitSeconds = 0;
    // The checksum answer file read for the current file, deleted when the copy is cleaned up.
    QString RemoteChecksumFile;
    QString NotEligibleReason;

    void Init(tCopierRun* Run, TFileCopyClass* Copier) { *this = TPartialUpdateLogic(); }
    // Readies the state before slice checksums are computed. Stand-in until partial updating
    // exists: there is no state to clear.
    void Reset() {}
};
