/*
 * Decides slice by slice whether a file's data must be written again, by comparing MD5 digests,
 * and works out which earlier version a new one depends on. Reset readies the record for a file,
 * ChooseSliceSize fixes the slice size and BeginTransfer sizes the digest arrays.
 * ChecksumBufferSlice then runs per slice and leaves its verdict in WriteThisSlice, after which a
 * slice is counted as transferred or skipped. The slice size, the position counter CurrentSlice
 * and the validity flags are shared by these steps, so their order matters. DoneInPackage turns
 * most operations into no-ops.
 */
#include "copy/partial_update_state.h"

#include "copy/copier_run.h"
#include "copy/file_copy_class.h"
#include "foundation/basics.h"
#include "foundation/exceptions.h"
#include "foundation/md5_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"
#include "database/sync_database.h"
#include "prep/sync_results.h"
#include "profile/profile_unit_settings.h"
#include "profile/logging_options.h"

#include <QCoreApplication>
#include <QDate>
#include <QRandomGenerator>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// An MD5 digest has 16 bytes, so the digest of slice k, counted from 0, lies at byte k * 16 of its
// array.
constexpr int64_t kDigestSize = 16;

void PartialUpdateStateDetailLine(const QString& line) {
    if (RunLogDetail(logSyntheticDetails) && ThreadRunLogFile) ThreadRunLogFile->Writeln(line);
}

// Narrows without wrapping: negative values raise ERangeError just like values above
// 2,147,483,647.
int32_t CheckedInt32(int64_t value) {
    if (value < 0 || value > std::numeric_limits<int32_t>::max())
        throw ERangeError(QStringLiteral("Range check error"));
    return static_cast<int32_t>(value);
}

// Days are counted from 30 December 1899, so 1 January 1900 gives 2. This makes calendar dates
// comparable with LastCheckpointDate.
TDateTime PartialUpdateStateDayOf(const QDate& date) { return static_cast<TDateTime>(QDate(1899, 12, 30).daysTo(date)); }

}  // namespace

TPartialUpdateLogic::TPartialUpdateLogic() = default;
TPartialUpdateLogic::~TPartialUpdateLogic() = default;

// Callers divide by the result, so a size not yet chosen has to raise here rather than end in a
// division by zero.
int64_t TPartialUpdateLogic::RequireSliceSize() const {
    if (SliceSize == 0) throw Exception(QStringLiteral("MD5SliceSize=0"));
    return SliceSize;
}

// Existing arrays are kept, so a repeated call does not lose them. LeftMD5 and RightMD5 stay null
// and flags such as ChecksumsActive keep their values until Reset is called with a direction.
void TPartialUpdateLogic::Init(tCopierRun* ARun, TFileCopyClass* ACopier) {
    Run = ARun;
    Copier = ACopier;
    if (!SrcMD5) SrcMD5 = std::make_unique<TDBByteArray>(QStringLiteral("SrcMD5"));
    if (!DstMD5) DstMD5 = std::make_unique<TDBByteArray>(QStringLiteral("DstMD5"));
    LeftMD5 = RightMD5 = nullptr;
    SliceCount = ChecksumBytes = 0;
    SliceSize = CoveredSize = 0;
    ChecksumEntry = nullptr;
    DoneInPackage = false;
    SeqID = SeqNum = 0;
}

// Run, Copier, LastCheckpointDate and LastCheckpointKind are left alone, so they carry over from
// one file to the next.
void TPartialUpdateLogic::Reset(bool ALeftToRight) {
    DoneInPackage = ChecksumsActive = RecalcSource = CompareSlices = BuildDstMD5 = false;
    SrcMD5Valid = DstMD5Valid = RemoteMD5Source = false;
    Active = Eligible = EligibleBeforeAppend = false;
    if (!SrcMD5) SrcMD5 = std::make_unique<TDBByteArray>(QStringLiteral("SrcMD5"));
    if (!DstMD5) DstMD5 = std::make_unique<TDBByteArray>(QStringLiteral("DstMD5"));
    SrcMD5->SetLength(0);
    DstMD5->SetLength(0);
    // These pointers own nothing; they refer to the two arrays above and have to be set again
    // whenever those are recreated or the direction changes.
    LeftMD5 = ALeftToRight ? SrcMD5.get() : DstMD5.get();
    RightMD5 = ALeftToRight ? DstMD5.get() : SrcMD5.get();
    SliceCount = 0;
    SliceSize = CoveredSize = 0;
    ChecksumEntry = nullptr;
    SeqID = SeqNum = 0;
    SlicesTransferred = SlicesSkipped = 0;
    RemoteChecksumFile.clear();
    DependsOnPathName.clear();
    NotPossibleReason.clear();
    ChangedSlices.reset();
    CheckpointKind = kindInitialUpload;
    DependsOnSeqNum = -1;
    WriteThisSlice = true;
    LeftToRight = ALeftToRight;
}

// The limit allows 134,217,728 / 16 = 8,388,608 digests, so 2,048-byte slices suffice up to 16
// GiB. A 20 GiB file would need 10,485,760 of them; one doubling to 4,096 halves that to
// 5,242,880, which fits.
void TPartialUpdateLogic::ChooseSliceSize(int64_t FileSize) {
    if (DoneInPackage) return;
    int64_t size = FirstSliceSize;
    while (CalcMD5SliceCount(FileSize, size) * kDigestSize > MaxChecksumBytes) {
        // Checked before doubling, because signed overflow would be undefined behaviour.
        if (size > std::numeric_limits<int64_t>::max() / 2) throw ERangeError(QStringLiteral("Range check error"));
        size *= 2;
    }
    SliceSize = size;
}

// With ChecksumsActive set, a slice size must have been chosen before. Without it, SliceSizeOut
// keeps the caller's value and the slice records are emptied, so that nothing from an earlier
// transfer is used.
void TPartialUpdateLogic::BeginTransfer(int64_t& SliceSizeOut, int64_t DstSize, int64_t SrcSize) {
    if (DoneInPackage) return;
    ChecksumEntry = nullptr;
    if (!ChecksumsActive) {
        CoveredSize = 0;
        SliceCount = ChecksumBytes = 0;
        ChangedSlices.reset();
        CurrentSlice = 0;
        return;
    }
    SliceSizeOut = RequireSliceSize();
    // Remote digests describe the destination's stored version, so they reach only as far as its
    // size; otherwise the digests cover the whole source.
    if (RemoteMD5Source) {
        if (DstSize < 0) throw Exception(QStringLiteral("RemoteMD5Source but DstSize<0"));
        CoveredSize = DstSize;
    } else {
        CoveredSize = SrcSize;
    }
    SliceCount = CheckedInt32(CalcMD5SliceCount(CoveredSize, SliceSize));
    ChecksumBytes = CheckedInt32(int64_t(SliceCount) * kDigestSize);
    // Digests of another length belong to a different file size or slice size. Dropping the flag
    // makes ChecksumBufferSlice compute them anew.
    if (SrcMD5Valid && SrcMD5->Length() != ChecksumBytes) SrcMD5Valid = false;
    if (!SrcMD5Valid) SrcMD5->SetLength(ChecksumBytes);
    // Checked against the destination's own size, since the stored version may rightly be shorter
    // or longer than the data covered now.
    if (DstMD5Valid && DstMD5->Length() != CalcMD5SliceCount(DstSize, SliceSize) * kDigestSize) DstMD5Valid = false;
    if (DstMD5Valid) {
        // Fits the array to the new slice count while keeping the stored digests for comparison.
        // With 2,048-byte slices, a 10,240-byte destination and a 20,480-byte source, it grows
        // from 80 to 160 bytes.
        if (DstMD5->Length() != ChecksumBytes) DstMD5->SetLengthRetaining(ChecksumBytes);
    } else {
        DstMD5->SetLength(ChecksumBytes);
    }
    // One flag per slice, set by CountSliceTransferred and searched by PreviousWrittenSlice.
    ChangedSlices = std::make_unique<TDBBooleanArray>();
    ChangedSlices->SetBooleanLength(SliceCount);
    CurrentSlice = 0;
}

void TPartialUpdateLogic::ChecksumBufferSlice(const uint8_t* Buffer, bool ForDestination, int64_t Position,
                                              int64_t ReadCount, int64_t CompareLimit) {
    // Writing is the default, so an early return or a failure before the comparison costs a
    // needless write rather than a missed change.
    WriteThisSlice = true;
    if (DoneInPackage || SliceSize == 0) return;
    // Data beyond what the remote digests describe is copied whole from here on.
    if (ChecksumsActive && RemoteMD5Source && Position + ReadCount > CompareLimit) ChecksumsActive = false;
    if (!ChecksumsActive) return;
    try {
        // Only the slice that ends exactly at CoveredSize may be shorter; a short one elsewhere
        // would yield a digest that matches no stored one.
        if (ReadCount != SliceSize && Position + ReadCount != CoveredSize)
            throw Exception(QStringLiteral("Read<>MD5SliceSize"));
        const int64_t k = Position / SliceSize;
        // CurrentSlice normally equals k already. After a jump in the position it is realigned, so
        // that the digest lands in the right place.
        if (CurrentSlice != k) {
            PartialUpdateStateDetailLine(QStringLiteral("Incorrect MD5 Slice Number Corrected: ") + QString::number(CurrentSlice) +
                       QStringLiteral(" -> ") + QString::number(k));
            CurrentSlice = CheckedInt32(k);
        }
        // From here CurrentSlice is the number of slices up to and including this one. Position
        // 6,144 with 2,048-byte slices gives k = 3, CurrentSlice 4 and offset 48.
        ++CurrentSlice;
        const int64_t offset = int64_t(CurrentSlice - 1) * kDigestSize;
        // Source digests already known to be valid are reused; destination digests are computed in
        // any case.
        if (!(SrcMD5Valid && !ForDestination)) {
            TDBByteArray& target = ForDestination ? *DstMD5 : *SrcMD5;
            // A slice past the end of the array gets no digest, and WriteThisSlice stays true for
            // it.
            if (offset + kDigestSize > target.Length()) return;
            uint8_t digest[kDigestSize];
            CalcMD5(Buffer, ReadCount, digest);
            std::memcpy(target.AccessData(offset, kDigestSize), digest, kDigestSize);
        }
        if (CompareSlices) {
            const int64_t needed = int64_t(CurrentSlice) * kDigestSize;
            // A slice may be skipped only if it lies wholly within CompareLimit and both arrays
            // reach far enough to hold its digest.
            if (Position + ReadCount <= CompareLimit && SrcMD5->Length() >= needed && DstMD5->Length() >= needed) {
                uint8_t source[kDigestSize];
                std::memcpy(source, SrcMD5->AccessData(offset, kDigestSize), kDigestSize);
                WriteThisSlice = !CompareMD5Digests(source, DstMD5->AccessData(offset, kDigestSize));
                // Restricted to the first four slices, as each dump outputs the whole array.
                if (CurrentSlice <= 4) DumpDigests(*DstMD5, QStringLiteral("WriteThisSlice, DstMD5 is now.log"));
            } else {
                WriteThisSlice = true;
            }
        }
    } catch (const std::exception& e) {
        const QString message = dynamic_cast<const Exception*>(&e) ? static_cast<const Exception&>(e).Message()
                                                                   : QString::fromUtf8(e.what());
        if (ThreadRunLogFile)
            ThreadRunLogFile->Writeln(QStringLiteral("Error calculating MD5 checksum at slice num ") +
                                      QString::number(CurrentSlice) + QStringLiteral(", position ") +
                                      QString::number(Position) + QStringLiteral(", number of bytes:") +
                                      QString::number(ReadCount) + QStringLiteral(": ") + message);
        if (ThreadLogActive()) ThreadLog.Writeln(QStringLiteral("PUL/CalcMD5: ") + message);
    }
}

// Fills in the source digests for the part already copied. Buffer must hold a full slice. On
// success CurrentSlice stands at the first slice still to come, so the resumed transfer continues
// without a correction. With UpToBefore at 0 nothing is read and the result is true.
bool TPartialUpdateLogic::ChecksumSlicesUpTo(QIODevice& Stream, uint8_t* Buffer, TFileCopyClass* ACopier,
                                             int64_t UpToBefore) {
    if (DoneInPackage) return true;
    const int64_t slice = RequireSliceSize();
    // Resuming inside a slice would leave its digest incomplete: with 2,048-byte slices 6,144 is
    // accepted, 7,000 is not.
    if (UpToBefore % slice != 0) throw Exception(QStringLiteral("UpToBefore mod MD5SliceSize<>0"));
    Stream.seek(0);
    CurrentSlice = 0;
    uint64_t lastReport = TickCount64();
    const int64_t n = UpToBefore / slice;
    for (int64_t i = 1; i <= n; ++i) {
        const int64_t got = Stream.read(reinterpret_cast<char*>(Buffer), slice);
        ChecksumBufferSlice(Buffer, false, (i - 1) * slice, got < 0 ? 0 : got, UpToBefore);
        // The clock, the progress display and the abort query are reached only at every hundredth
        // slice, which keeps the loop cheap.
        if (i % 100 != 0) continue;
        const uint64_t now = TickCount64();
        // Reports come at most every 100 ms on the GUI thread, where events must also be handled
        // to keep the window responsive, and once a second elsewhere.
        if (now - lastReport < (IsGuiThread ? 100u : 1000u)) continue;
        if (IsGuiThread) QCoreApplication::processEvents();
        if (Run) Run->NotifyProcessingFile(QStringLiteral("Checksumming ") + QString::number(i * 100 / n) +
                                               QStringLiteral("% "),
                                           false, false, false, false, false);
        if (ACopier) {
            ACopier->CurrentActivity = acChecksumming;
            ACopier->SetPosition(i * slice);
        }
        lastReport = TickCount64();
        if (Run && Run->DoEnquireAborting(true, true)) return false;
    }
    return true;
}

void TPartialUpdateLogic::CountSliceTransferred(int64_t Position, int64_t Bytes) {
    if (DoneInPackage) return;
    ++SlicesTransferred;
    const int64_t slice = RequireSliceSize();
    // ChangedSlices is null when no checksums are active, and data appended past the covered
    // slices has no flag.
    if (ChangedSlices && Position / slice < ChangedSlices->BooleanLength())
        ChangedSlices->SetBooleanValue(Position / slice, true);
    if (Run && Run->SR) {
        // Held until the end of the block, so the overall total and the one for the direction
        // change together.
        TResultsChanging lock(*Run->SR);
        Run->SR->TotalBytesCopiedInPartialUpdating += Bytes;
        (LeftToRight ? Run->SR->TotalBytesCopiedInPartialUpdatingL2R : Run->SR->TotalBytesCopiedInPartialUpdatingR2L) +=
            Bytes;
    }
}

// The slice's flag in ChangedSlices stays false, so PreviousWrittenSlice passes over it.
void TPartialUpdateLogic::CountSliceSkipped(int64_t Bytes) {
    if (DoneInPackage) return;
    ++SlicesSkipped;
    if (Run && Run->SR) {
        TResultsChanging lock(*Run->SR);
        Run->SR->TotalBytesSkippedInPartialUpdating += Bytes;
        (LeftToRight ? Run->SR->TotalBytesSkippedInPartialUpdatingL2R : Run->SR->TotalBytesSkippedInPartialUpdatingR2L) +=
            Bytes;
    }
}

// Goes back at least one slice, then on to a flagged one. With 2,048-byte slices, Position 8,192
// and only slice 1 flagged, it passes 6,144 and 4,096 and returns 2,048. Without flags, the range
// test ends the loop after one step, before the null pointer would be used.
int64_t TPartialUpdateLogic::PreviousWrittenSlice(int64_t Position) const {
    if (DoneInPackage) return Position;
    const int64_t slice = RequireSliceSize();
    const int64_t flags = ChangedSlices ? ChangedSlices->BooleanLength() : 0;
    int64_t p = Position;
    do {
        p = std::max<int64_t>(p - slice, 0);
    } while (!(p <= 0 || p / slice >= flags || ChangedSlices->GetBooleanValue(p / slice)));
    return p;
}

// SeqID 77, SeqNum 3, DependsOnSeqNum 1 and Kind 2 give ".i77.n3.o1.k2"; a complete upload has no
// ".o" part.
QString TPartialUpdateLogic::IncrementalSuffix(int32_t Kind) const {
    if (DoneInPackage || !ChecksumsActive) return QString();
    QString suffix = QStringLiteral(".i") + QString::number(SeqID) + QStringLiteral(".n") + QString::number(SeqNum);
    if (DependsOnSeqNum != -1) suffix += QStringLiteral(".o") + QString::number(DependsOnSeqNum);
    return suffix + QStringLiteral(".k") + QString::number(Kind);
}

void TPartialUpdateLogic::ChooseCheckpointKind() { ChooseCheckpointKindAt(LocalNow()); }

// First finds out whether the current period already has a checkpoint. If not, the age of the last
// one sets the new kind, and the strategy sets the kind to depend on and its greatest distance in
// days.
void TPartialUpdateLogic::ChooseCheckpointKindAt(TDateTime Now) {
    if (DoneInPackage) return;
    const int64_t today = static_cast<int64_t>(std::floor(Now));
    // Integer division finds the week's first day, a Sunday: day 10 gives 16 / 7 = 2, then 2 * 7 -
    // 6 = 8, which is 7 January 1900.
    const TDateTime weekStart = TDateTime((today + 6) / 7 * 7 - 6);
    const QDate date = QDate(1899, 12, 30).addDays(today);
    const TDateTime monthStart = PartialUpdateStateDayOf(QDate(date.year(), date.month(), 1));
    // Month 8 gives 7 / 3 * 3 + 1 = 7, so August belongs to the quarter starting in July.
    const TDateTime quarterStart = PartialUpdateStateDayOf(QDate(date.year(), (date.month() - 1) / 3 * 3 + 1, 1));
    const TDateTime yearStart = PartialUpdateStateDayOf(QDate(date.year(), 1, 1));
    // Also stays in force for intervals without a case below, including cNone.
    TDateTime periodStart = yearStart;
    tDWMQY interval = Run ? Run->NewCPInterval : cNone;
    tCPStrategies strategy = Run ? Run->CPStrategy : cpNone;
    switch (interval) {
        case cDay: periodStart = TDateTime(today); break;
        case cWeek: periodStart = weekStart; break;
        case cMonth: periodStart = monthStart; break;
        case cQuarter: periodStart = quarterStart; break;
        default: break;
    }
    // This period has its checkpoint, so the upload is an ordinary one in between.
    if (LastCheckpointDate >= periodStart) {
        CheckpointKind = kindLastUpload;
        MaxDistanceDays = 36500;
        DesiredKind = Run && Run->BuildAllIncrementalsAgainstCheckpoints ? LastCheckpointKind : 0;
        return;
    }
    // Tested from the shortest period to the longest; the first match wins. On 10 May, with the
    // last checkpoint on 20 April, week and month fail but the quarter matches, giving kind 3.
    if (LastCheckpointDate == 0) CheckpointKind = kindInitialUpload;
    else if (LastCheckpointDate >= weekStart) CheckpointKind = 1;
    else if (LastCheckpointDate >= monthStart) CheckpointKind = 2;
    else if (LastCheckpointDate >= quarterStart) CheckpointKind = 3;
    else if (LastCheckpointDate >= yearStart) CheckpointKind = 4;
    else CheckpointKind = 5;
    // Without an earlier checkpoint there is nothing to depend on, so the strategy is not
    // consulted.
    if (CheckpointKind == kindInitialUpload) {
        DesiredKind = 0;
        MaxDistanceDays = 36500;
        return;
    }
    switch (strategy) {
        case cpRelativeToInitial: DesiredKind = 6, MaxDistanceDays = 36500; break;
        case cpRelativeToPrevHigherOneMaxQuarter: DesiredKind = CheckpointKind + 1, MaxDistanceDays = 92; break;
        case cpRelativeToPrevHigherOneMaxWeek: DesiredKind = CheckpointKind + 1, MaxDistanceDays = 7; break;
        case cpRelativeToPreceding: DesiredKind = 1, MaxDistanceDays = 36500; break;
        default: DesiredKind = CheckpointKind + 1, MaxDistanceDays = 31; break;
    }
}

bool TPartialUpdateLogic::CompareMD5Digests(const uint8_t* A, const uint8_t* B) {
    return std::memcmp(A, B, kDigestSize) == 0;
}

// Starts at 45 minutes and grows by a second for each further 14,838,515 bytes: 2 GiB gives 2,700
// + 72 = 2,772 seconds.
int32_t TPartialUpdateLogic::RemoteChecksumWaitLimit(int64_t FileSize) {
    constexpr int64_t GiB = 1073741824;
    if (FileSize < GiB) return 2700;
    const int64_t limit = 2700 + (FileSize - GiB) / 14838515;
    if (limit > std::numeric_limits<int32_t>::max()) throw ERangeError(QStringLiteral("Range check error"));
    return static_cast<int32_t>(limit);
}

uint32_t TPartialUpdateLogic::NewChainSeqID() { return QRandomGenerator::global()->bounded(1u, 2147483647u); }

// The code is the exponent of two, so 2,048 becomes 11. 200,000 is no power of two and takes the
// otherwise unneeded code 0; other sizes are rounded down and do not survive the way back.
uint16_t TPartialUpdateLogic::SliceSizeCode(int64_t Size) {
    if (Size == 200000) return 0;
    return static_cast<uint16_t>(std::floor(std::log2(double(Size))));
}

// Only the low byte counts. Capping the exponent at 62 keeps the shifted value within a signed
// 64-bit integer.
int64_t TPartialUpdateLogic::SliceSizeFromCode(uint16_t Code) {
    const int exponent = Code & 0xFF;
    return exponent == 0 ? 200000 : int64_t(1) << std::min(exponent, 62);
}

void TPartialUpdateLogic::DumpDigests(TDBByteArray& Digests, const QString& Caption) {
    if (!LogMD5 || !RunLogDetail(logSyntheticDetails) || Digests.Length() == 0) return;
    DumpBinaryDataToFile(Caption,
                         QByteArray(reinterpret_cast<const char*>(Digests.AccessData(0, Digests.Length())),
                                    qsizetype(Digests.Length())));
}

// The side pointers are cleared with the arrays they refer to. Counters and flags remain readable,
// but Reset must run before the next transfer to recreate the arrays.
void TPartialUpdateLogic::Done() {
    SrcMD5.reset();
    DstMD5.reset();
    ChangedSlices.reset();
    LeftMD5 = RightMD5 = nullptr;
    RemoteChecksumFile.clear();
    DependsOnPathName.clear();
    NotPossibleReason.clear();
}
