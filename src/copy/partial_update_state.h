// The partial-update state of a copier (PUD): large files are cut into slices of one size, every
// slice gets an MD5 digest, and only the slices whose digest differs from the stored version's are
// written. The record keeps the digests of the file being read (SrcMD5) and of the destination's
// stored version (DstMD5), counts what was written and skipped, and knows the chain of versions
// the new one joins: a random sequence identifier, a number per version, the number it depends on
// and its checkpoint kind.
//
// The copier's decision settles Active (slice by slice now) and Eligible (digests are made so that
// the next run can update slice by slice); CompareSlices and ChecksumsActive are what the slice
// operations below go by.
//
// Failure contract: operations that need a slice size raise Exception "MD5SliceSize=0" without one;
// BeginTransfer raises "RemoteMD5Source but DstSize<0"; ChecksumSlicesUpTo raises "UpToBefore mod
// MD5SliceSize<>0"; ChecksumBufferSlice reports and swallows its own failures. Arithmetic that
// would overflow raises ERangeError.
#pragma once

#include "foundation/date_time.h"
#include "foundation/paged_array.h"

#include <QIODevice>
#include <QString>
#include <cstdint>
#include <memory>

class tCopierRun;
class TFileCopyClass;
class TFileListEntry;

// Checkpoint kinds of versions and their digests.
constexpr int32_t kindLastUpload = 0, kindDaily = 1, kindWeekly = 2, kindQuarterly = 4, kindYearly = 5,
                  kindInitialUpload = 6;

struct TPartialUpdateLogic {
    static constexpr int64_t FirstSliceSize = 2048;
    static constexpr int64_t MaxChecksumBytes = 134217728;
    // Files below this size get no stored digests.
    static constexpr int64_t MinDigestedSize = 65536;

    TPartialUpdateLogic();
    ~TPartialUpdateLogic();
    TPartialUpdateLogic(const TPartialUpdateLogic&) = delete;
    TPartialUpdateLogic& operator=(const TPartialUpdateLogic&) = delete;

    // ---- The copier's decision.
    bool Active = false;
    bool Eligible = false;
    // Eligible as it was before an append took the place of partial updating.
    bool EligibleBeforeAppend = false;

    // ---- The record.
    std::unique_ptr<TDBByteArray> SrcMD5, DstMD5;
    // The arrays of the left and the right side's digests: SrcMD5 and DstMD5 by the direction.
    TDBByteArray* LeftMD5 = nullptr;
    TDBByteArray* RightMD5 = nullptr;
    int32_t SliceCount = 0;
    int32_t ChecksumBytes = 0;
    int64_t SliceSize = 0;  // 0: not chosen yet
    int64_t CoveredSize = 0;
    // The entry whose source digests SrcMD5 holds.
    const TFileListEntry* ChecksumEntry = nullptr;
    int32_t WaitSeconds = 0;  // seconds waited so far for a remote checksum file
    uint32_t SeqID = 0;
    uint32_t SeqNum = 0;
    tCopierRun* Run = nullptr;
    TFileCopyClass* Copier = nullptr;
    int32_t CurrentSlice = 0;
    // The remote checksum file read for this file; deleted when the copier finishes the file.
    QString RemoteChecksumFile;
    // Write only the slices whose digests differ.
    bool CompareSlices = false;
    // Digests are computed while the file is read.
    bool ChecksumsActive = false;
    // The source digests must be computed again once the copy is complete.
    bool RecalcSource = false;
    bool SrcMD5Valid = false;
    bool DstMD5Valid = false;
    // The destination digests came from a remote checksum file.
    bool RemoteMD5Source = false;
    bool BuildDstMD5 = false;
    bool WriteThisSlice = true;
    int32_t CheckpointKind = kindInitialUpload;
    int32_t DesiredKind = 0;
    int32_t MaxDistanceDays = 36500;
    int32_t DependsOnSeqNum = -1;  // -1: a complete upload
    QString DependsOnPathName;
    TDateTime LastCheckpointDate = 0;  // local time; 0: none
    int32_t LastCheckpointKind = 0;
    // The file went into a ZIP package with its partial information: nothing here has effect.
    bool DoneInPackage = false;
    bool LeftToRight = true;
    // Why partial updating was not used, in parentheses.
    QString NotPossibleReason;
    int32_t SlicesTransferred = 0;
    int32_t SlicesSkipped = 0;
    std::unique_ptr<TDBBooleanArray> ChangedSlices;

    void Init(tCopierRun* ARun, TFileCopyClass* ACopier);
    // Readies the record for the next file.
    void Reset(bool ALeftToRight);
    // The smallest slice size from 2,048 bytes on, doubled until the digests fit 128 MiB.
    void ChooseSliceSize(int64_t FileSize);
    // Prepares the arrays for one transfer; SliceSizeOut is the slice size in use (the copier's
    // buffer size).
    void BeginTransfer(int64_t& SliceSizeOut, int64_t DstSize, int64_t SrcSize);
    void PrepareSliceWriting() { BuildDstMD5 = !DstMD5Valid; }
    // Digests the slice just read (or about to be written) at Position and decides WriteThisSlice.
    void ChecksumBufferSlice(const uint8_t* Buffer, bool ForDestination, int64_t Position, int64_t ReadCount,
                             int64_t CompareLimit);
    // Digests the first UpToBefore bytes of Stream slice by slice, for a transfer that resumes
    // there. False when the run was aborted meanwhile.
    bool ChecksumSlicesUpTo(QIODevice& Stream, uint8_t* Buffer, TFileCopyClass* ACopier, int64_t UpToBefore);
    void CountSliceTransferred(int64_t Position, int64_t Bytes);
    void CountSliceSkipped(int64_t Bytes);
    // The start of the nearest slice before Position written in this file, or 0.
    int64_t PreviousWrittenSlice(int64_t Position) const;
    // ".i<SeqID>.n<SeqNum>[.o<DependsOnSeqNum>].k<Kind>"; empty unless ChecksumsActive.
    QString IncrementalSuffix(int32_t Kind) const;
    void ChooseCheckpointKind();
    // As ChooseCheckpointKind, with the current local time given.
    void ChooseCheckpointKindAt(TDateTime Now);
    static bool CompareMD5Digests(const uint8_t* A, const uint8_t* B);
    // Seconds to wait for a remotely generated checksum file of a file of this size.
    static int32_t RemoteChecksumWaitLimit(int64_t FileSize);
    // The 16-bit code under which the database keeps a slice size, and back.
    // A new chain's identifier, 1 to 2,147,483,646: 0 stands for "no chain".
    static uint32_t NewChainSeqID();
    static uint16_t SliceSizeCode(int64_t Size);
    static int64_t SliceSizeFromCode(uint16_t Code);
    // With "LogMD5" and the partial-update diagnostics on: the digests as hex text in a file of the
    // temporary folder named after Caption, for a look at what was compared or stored.
    static void DumpDigests(TDBByteArray& Digests, const QString& Caption);
    void Done();

private:
    int64_t RequireSliceSize() const;
};
