// Copy progress: the position in the current file, the completion factor over the stages of a file
// (compress or encrypt, then transfer), the progress routines the copier hands to the system's
// copy, to the buffered working copy and to the decryption, the file progress that sub-copiers
// pass up to their parent, the copy buffer sized for the bandwidth limit, the continuation of an
// interrupted copy, and the byte accounting: the run's total progress and the bandwidth wait.
//
// The bandwidth limit holds for the sum of the run's copiers: each copier is paced to its share of
// the limit on a clock of its own (when its last wait ended), and a copier that moved more bytes
// since its PrevPosition than its share allows for the time that has passed sleeps the whole
// difference, in slices, so that no burst is ever forgiven.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "copy/speed_limiter.h"
#include "filesystem/display_texts.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/checkpoint_log.h"
#include "foundation/date_texts.h"
#include "foundation/error_texts.h"
#include "foundation/multi_com.h"
#include "foundation/string_utils.h"
#include "platform/file_api.h"
#include "profile/app_state.h"
#include "profile/timer_log.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kAppendWindow = 5242880;
constexpr int64_t kDefaultBufSize = 65536;
constexpr int64_t kMinBufSize = 1024;
// A quarter of a second of transfer at a limit of 1 MB/s.
constexpr float kBytesPerQuarterSecondPerMBs = 262144.0f;
constexpr int64_t kSmallFileForBytes = 32768;
constexpr double kCopyProgressSecondsPerDay = 86400.0;
// Below this limit (MiB/s) no bandwidth wait takes place.
constexpr double kSmallestSpeedLimit = 0.001;
// A bandwidth wait of up to a second is split evenly into at most ten slices; a longer one goes in
// slices of 100 ms.
constexpr int32_t kLongestWaitSlices = 10;
constexpr int32_t kWaitSliceMs = 100;
constexpr int64_t kLongestWaitMs = 1000;

}  // namespace

bool TFileCopyClass::ShowsByteProgress(tCopierRun* Run, int64_t Size) {
    return Size >= (Run->EnquireSpeedLimitActive() ? kMiB : kSmallFileForBytes);
}

void TFileCopyClass::CalcCompletionFactor(int64_t thePosition) {
    CompletionFactor = 0;
    const int64_t total = PositionRelatesToTotal > 0 ? PositionRelatesToTotal.load() : std::max(SrcSize, Total.load());
    TotalForProgress = total;
    if (total <= 0) return;
    int64_t position = thePosition;
    // A position below the base is taken as it is.
    if (position >= PositionBase) position -= PositionBase;
    if (position > total) position = total;
    PositionForProgress = position;
    double factor;
    if (P->CompressIndividuallyR && P->PartialFileUpdating && WeAreCopyingL2R && Stage > 0 &&
        AddToMultiStageProgress1 + AddToMultiStageProgress2 > 0 && PFileRec) {
        factor = (double(AddToMultiStageProgress2) + double(AddToMultiStageProgress1) +
                  double(dmZIPPackages->TotalUncompressed) * (double(position) / double(total))) /
                 double(PFileRec->LeftSize) / double(NumStages);
    } else {
        factor = Stage < 1 ? 0 : (double(Stage) + double(position) / double(total) - 1) / double(NumStages);
    }
    if (DebugCheckpoints)
        CopyLogLine(QStringLiteral("TotalForProgress:") + QString::number(total) + QStringLiteral(", PFileRec^.LSize:") +
                    QString::number(PFileRec ? PFileRec->LeftSize : 0) + QStringLiteral(", AddToMultiStageProgress1:") +
                    QString::number(AddToMultiStageProgress1) + QStringLiteral(", AddToMultiStageProgress2:") +
                    QString::number(AddToMultiStageProgress2) + QStringLiteral(", dmZipPackages.TotalUncompressed:") +
                    QString::number(dmZIPPackages->TotalUncompressed) + QStringLiteral(", PositionForProgress:") +
                    QString::number(position) + QStringLiteral(", Stage:") + QString::number(Stage) +
                    QStringLiteral(" -> ") + QString::number(factor * 100) + u'%');
    if (factor > 1) factor = 1;
    CompletionFactor = factor;
    PositionForProgress = int64_t(std::trunc(double(total) * factor));
}

uint32_t TFileCopyClass::CopyFileExProgressRoutine(int64_t TotalFileSize, int64_t TotalBytesTransferred, int64_t,
                                                   int64_t, uint32_t, uint32_t CallbackReason, intptr_t, intptr_t,
                                                   void* Data) {
    auto* copier = static_cast<TFileCopyClass*>(Data);
    if (!copier) return PROGRESS_CONTINUE;
    tCopierRun* run = copier->P;
    run->RunCheckpoint(QStringLiteral("WinCopyProg"));
    if (CallbackReason == CALLBACK_STREAM_SWITCH) {
        run->InitProgressForFile(ShowsByteProgress(run, TotalFileSize), TotalFileSize, 0, true);
    } else if (CallbackReason == CALLBACK_CHUNK_FINISHED) {
        const int64_t transferred = std::min(TotalBytesTransferred, TotalFileSize);
        copier->Total = TotalFileSize;
        copier->SetPosition(transferred);
        copier->PositionRelatesToTotal = copier->Total.load();
        // The display and the counters only every MiB, or on every chunk while a limit is kept.
        if (transferred - copier->PrevWinAPIProgress >= kMiB || run->EnquireSpeedLimitActive()) {
            if (IsGuiThread) {
                copier->ReportFileProgress(transferred, TotalFileSize);
                // The window keeps answering while the system copies a large file.
                AntiFreezeMessageProcessor();
            }
            copier->UpdateTotalBytes(transferred, TotalFileSize, 0, true, false);
            copier->PrevWinAPIProgress = transferred;
            run->RunCheckpoint(QStringLiteral("WinCopyProg1"));
        }
    }
    const bool stop = run->DoEnquireAborting(true, true);
    run->RunCheckpoint(QStringLiteral("WinCopyProgX"));
    return stop ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

bool TFileCopyClass::TempCopyProgress(int64_t ATotal, int64_t Done, tCopierRun* Run) {
    if (!Run) return true;
    if (!(AppState().parParallel || Run->StartedInThread)) return true;
    TdmMultiCom* hub = dmMultiCom();
    if (!hub || ATotal <= 0) return true;
    const QString text = QStringLiteral("Creating temp copy ") +
                         QString::number(int64_t(std::trunc(double(Done) / double(ATotal) * 100))) +
                         QStringLiteral("% ");
    hub->SendCommandW(mcProgress, Run->Name, text, true, Run->RunID, false, 0, true, -1, 0, false, 0);
    return true;
}

bool TFileCopyClass::DecryptProgress(int32_t Done, int32_t ATotal) {
    if (DecryptProgressLabel && ATotal > 0)
        DecryptProgressLabel(FloatToStrLocal(double(Done) / double(ATotal) * 100, 0, 1) + QStringLiteral("% ") +
                             DecryptProgressText);
    TFileCopyClass* copier = DecryptProgressCopier;
    if (!copier) return true;
    copier->SetPosition(Done);
    copier->Total = ATotal;
    return !copier->P || !copier->P->DoEnquireAborting(true, true);
}

void TFileCopyClass::ReportFileProgress(int64_t Pos, int64_t Tot) {
    if (ParentCopier) {
        if (Pos <= 0 || Pos > Tot) return;
        TFileCopyClass* parent = ParentCopier;
        parent->SetPosition(ParentFromPos +
                            int64_t(std::trunc(double(ParentToPos - ParentFromPos) * double(Pos) / double(Tot))));
        parent->PositionRelatesToTotal = std::max(parent->ParentTotal, parent->SrcSize);
        parent->ReportFileProgress(parent->FPosition, parent->PositionRelatesToTotal);
        return;
    }
    PositionRelatesToTotal = Tot;
    CalcCompletionFactor(Pos);
    P->NotifyUpdateFileCopyingProgress(PositionForProgress, TotalForProgress);
}

void TFileCopyClass::AllocateBuffer() {
    if (BufSize == 0 && P->GlobalFileCopier) BufSize = P->GlobalFileCopier->BufSize;
    if (BufSize == 0) BufSize = kDefaultBufSize;
    if (IdealBufSize == 0) IdealBufSize = BufSize;
    // While checksums are computed as the file is read, the slice-sized buffer stays.
    if (!(PUD.ChecksumsActive && !PUD.DoneInPackage && UseBufSize != 0)) UseBufSize = BufSize;
    const float limit = SpeedLimiter().GetSpeedLimitForProfile(*P, P->EnquireSpeedLimitActive());
    if (limit > 0 && limit < NoSpeedLimit && limit * kBytesPerQuarterSecondPerMBs < float(UseBufSize))
        UseBufSize = int64_t(std::trunc(limit * kBytesPerQuarterSecondPerMBs));
    if (UseBufSize < kMinBufSize) UseBufSize = kMinBufSize;
    if (Buffer && UseBufSize <= BufSize && (limit >= NoSpeedLimit || UseBufSize == BufSize)) return;
    int64_t size = UseBufSize;
    if (P->BypassOSFileBuffering) size = (size + UnbufferedUnit - 1) / UnbufferedUnit * UnbufferedUnit;
    Buffer.Allocate(size, P->BypassOSFileBuffering);
    BufSize = UseBufSize;
}

int32_t TFileCopyClass::ReadAtPosition(tZQFile* F, void* ABuffer, int64_t APosition, int32_t Count,
                                       bool DatabaseSafe) {
    // A failure is waited out or asked about like every other read of the copy; the destination is
    // opened again for writing, as it was.
    if (!F) return -1;
    return ReadWithRetries(F, ABuffer, APosition, Count, false, F == Dst.get(), DatabaseSafe);
}

bool TFileCopyClass::AppendIfPossible(int64_t& ErrorCode) {
    if (!AppendThisFile) return true;
    const int64_t point = Dst->GetSize() / kMiB * kMiB;
    SetPosition(0);
    SetPosition(point);
    auto startAfresh = [this] {
        SetPosition(0);
        AppendThisFile = false;
        return true;
    };
    if (point <= kAppendWindow) return startAfresh();
    {
        // The last 5 MiB before the point must be the same on both sides.
        std::vector<char> fromSource(kAppendWindow), fromDest(kAppendWindow);
        const int64_t from = point - kAppendWindow;
        if (ReadAtPosition(Src.get(), fromSource.data(), from, int32_t(kAppendWindow), DatabaseSafeForThisFile) !=
                kAppendWindow ||
            ReadAtPosition(Dst.get(), fromDest.data(), from, int32_t(kAppendWindow), false) != kAppendWindow ||
            std::memcmp(fromSource.data(), fromDest.data(), size_t(kAppendWindow)) != 0)
            return startAfresh();
    }
    Read = point;
    Written = point;
    AppendedFrom = point;
    CopyLogLine(QStringLiteral("Appending from ") + SizeToStr(QStringLiteral(" "), point) + QStringLiteral(": ") +
                PathForLog(Dest, true));
    OK = Dst->Seek(point);
    if (!OK) {
        ErrorCode = Dst->ErrorCode;
    } else {
        OK = Src->Seek(point);
        if (!OK) ErrorCode = Src->ErrorCode;
    }
    if (OK) {
        if (!Buffer) AllocateBuffer();
        InitialRead = ReadAtPosition(Src.get(), Buffer.Data(), point, int32_t(UseBufSize), DatabaseSafeForThisFile);
        BufferContainsDestinationData = false;
        OK = InitialRead > 0;
        if (!OK) ErrorCode = Src->ErrorCode;
    }
    if (!OK) {
        Src->Close();
        Dst->Close();
        CopyLogLine(QStringLiteral("Appending error: ") + PathForLog(Dest, true) + QStringLiteral("\r\n  -  Last message: ") +
                    SystemMessage(ErrorCode));
        return false;
    }
    return true;
}

// ---- Byte accounting and the bandwidth limit

void TFileCopyClass::ResetProgressData() {
    Stage = 0;
    NumStages = 1;
    SetPosition(0);
    Total = 0;
    PositionRelatesToTotal = 0;
    PositionBase = 0;
    AddToMultiStageProgress1 = 0;
    AddToMultiStageProgress2 = 0;
    UnzipPart = 0;
}

void TFileCopyClass::UpdateTotalBytes(int64_t thisfilesposition, int64_t totaltransfersize, int64_t,
                                      bool HandleSpeedLimit, bool AtEndOfFile) {
    // 1. and 2. While a package is uploaded only the elapsed time is shown.
    if (!P) return;
    if (P->CurrentlyUploadingZIPPackage) {
        if (IsGuiThread)
            P->NotifyUpdateETA(QStringLiteral("Elapsed: ") + DurationToStr(WaitClockNow() - P->StartedCopyingTime));
        return;
    }

    // 3. to 5. The total: the completed files and the position in this one, at the item's own
    // scale when the bytes transferred are another form of it.
    tSyncResults* results = P->SR.get();
    if (results) {
        int64_t total = results->BytesCopiedL2R + results->BytesCopiedR2L;
        if (TheOriginalCurrentFileSize > 0 && totaltransfersize > 0 && TheOriginalCurrentFileSize != totaltransfersize)
            total += int64_t(std::trunc(double(TheOriginalCurrentFileSize) / double(totaltransfersize) *
                                        double(thisfilesposition)));
        else
            total += thisfilesposition;
        if (results->TotalBytesToCopy > 0 && total > results->TotalBytesToCopy) total = results->TotalBytesToCopy;
        if (!RunSeparateThread) P->NotifyUpdateTotalCopyingProgress(results, total);
        if (IsGuiThread) P->UpdateETA(total);
    }

    ChargeBandwidth(thisfilesposition, HandleSpeedLimit, AtEndOfFile);
}

void TFileCopyClass::ChargeBandwidth(int64_t thisfilesposition, bool HandleSpeedLimit, bool AtEndOfFile) {
    tSyncResults* results = P->SR.get();
    // 6. and 7. The limit of this transfer now (the profile's own limit clamped, never changed).
    const double limit = SpeedLimiter().GetSpeedLimitForProfile(*P, P->EnquireSpeedLimitActive());
    if (limit >= NoSpeedLimit) return;

    // 8. to 10. What has not been charged yet; small files that ended before they were charged
    // pool their bytes per direction until one second's worth is due.
    if (PrevPosition >= thisfilesposition) return;
    int64_t delta = thisfilesposition - PrevPosition;
    int64_t tSyncResults::*accumulator =
        WeAreCopyingL2R ? &tSyncResults::L2RBytesNotSpeedLimitedAccum : &tSyncResults::R2LBytesNotSpeedLimitedAccum;
    if (!HandleSpeedLimit) {
        if (!AtEndOfFile) return;
        if (results) {
            const TResultsChanging changing(*results);
            if (double(results->*accumulator + delta) < limit * double(kMiB)) {
                results->*accumulator += delta;
                PrevPosition = thisfilesposition;
                return;
            }
        }
    }

    // 11. The wait: the whole shortfall, in slices of about 100 ms with a look at the run's abort
    // after each. The copier's clock moves on by what its bytes were due, not by what the
    // slices slept, so that shortfalls below a millisecond add up instead of being lost.
    TDateTime paced = 0;
    if (limit >= kSmallestSpeedLimit) {
        if (results) {
            const TResultsChanging changing(*results);
            delta += results->*accumulator;
            results->*accumulator = 0;
        }
        const double needed = double(delta) / double(kMiB) / limit;
        // The copier's own clock: other copiers' waits say nothing of this copier's bytes. Its
        // first charge counts from the start of the copy phase.
        const TDateTime since = PaceTime > 0 ? PaceTime : P->PrevTime.load();
        const double elapsed = (WaitClockNow() - since) * kCopyProgressSecondsPerDay;
        if (elapsed < needed) {
            paced = since + needed / kCopyProgressSecondsPerDay;
            const double shortfall = (needed - elapsed) * 10;
            int64_t count;
            int32_t interval;
            bool resize = false;
            if (shortfall > 10) {
                // The whole shortfall, in slices of 100 ms; the buffer shrinks so later blocks
                // are charged sooner.
                count = int64_t(std::ceil(shortfall));
                interval = kWaitSliceMs;
                resize = true;
            } else if (shortfall > 1) {
                count = int32_t(std::trunc(shortfall));
                interval = int32_t(std::trunc(shortfall * 100 / count));
            } else {
                count = 1;
                interval = int32_t(std::trunc(shortfall * 100));
            }
            if (!resize && count * interval > kLongestWaitMs) {
                count = kLongestWaitSlices;
                interval = kWaitSliceMs;
            }
            if (resize) AllocateBuffer();
            for (int64_t i = 0; i < count; ++i) {
                if (IsGuiThread) AntiFreezeMessageProcessor();
                WaitClockSleep(interval);
                if (IsGuiThread) AntiFreezeMessageProcessor();
                if (P->DoEnquireAborting(true, true)) {
                    paced = 0;
                    break;
                }
            }
        }
    }

    // 12.
    const TDateTime now = WaitClockNow();
    // A wait cut short by the truncation of its slices leaves the copier's clock a little ahead.
    PaceTime = paced > 0 ? paced : now;
    P->PrevTime = now;
    PrevPosition = thisfilesposition;
}
