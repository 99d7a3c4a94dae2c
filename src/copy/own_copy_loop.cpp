// The own copy loop: a local file copied block by block, used whenever the system's copy is not
// (appending, automatic resume, unbuffered copies, partial updating) or has failed. It keeps the
// file's progress and the bandwidth limit, combines small writes, and survives write errors: it
// waits while the profile tolerates disconnections, asks the user, resumes at a position verified
// against the source, starts again on a new volume, or gives up. The end of the file brings the
// named streams, times, attributes and security, the verification and the rename of the working
// copy into place.
//
// The loop writes a working file beside the destination (or the ".incomplete" file of automatic
// resume); only an append without automatic resume writes into the destination itself. Whatever
// the loop gives up on, the old destination stays: a working file is removed, an appended
// destination is cut back to its size before the append and gets its time back.
//
// A partial update reads the source slice by slice into a working copy that began as a clone of
// the destination, writes only the slices whose digests differ from the stored version's, and
// renames the working copy over the destination once it is complete.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "copy/speed_limiter.h"
#include "filesystem/alternate_streams.h"
#include "filesystem/display_texts.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "platform/errno_text.h"
#include "platform/file_api.h"
#include "platform/file_clone.h"
#include "platform/os_error.h"
#include "profile/timer_log.h"

#include <algorithm>
#include <typeinfo>

namespace {

constexpr int64_t kOwnCopyLoopMiB = 1048576;
constexpr int64_t kFileIsAFolder = -2;
constexpr int64_t kSmallestBlock = 1024;
// Without a speed limit a file shows byte progress when it is longer than one block, with one
// from this size.
constexpr int64_t kByteProgressWithLimit = 32768;
// A source that grew is given 10 pauses of 100 ms to settle before its size is read again.
constexpr int kPauseMs = 100;
constexpr int kGrowthPauses = 10;
// An unbuffered file is reopened buffered in up to 40 tries, 250 ms apart.
constexpr int kUnbufferedReopenTries = 40;
constexpr int kUnbufferedReopenPauseMs = 250;
// With timing information a position line goes into the log every 30 minutes of one file.
constexpr double kPositionLineEvery = 1.0 / 48;
constexpr double kMinutesPerDay = 1440.0;

// The choices after a write error (also the answers of AskChoice).
enum : int32_t { fcCancel = 0, fcSameVolume = 1, fcNewVolume = 2, fcDontRetry = 3 };

const QString kFolderCreationError = QStringLiteral("Error creating folder on the destination volume.");
const QString kNewVolumeNow = QStringLiteral("Please insert the new disk/volume now.");

}  // namespace

struct TFileCopyClass::TOwnLoopState {
    // Ends the limiter's job on every way out unless it was ended already.
    struct TLimiterJob {
        explicit TLimiterJob(tCopierRun* ARun) : Run(ARun) { SpeedLimiter().JobStarted(*Run); }
        ~TLimiterJob() { End(); }
        void End() {
            if (Running) SpeedLimiter().JobEnded(*Run);
            Running = false;
        }
        tCopierRun* Run;
        bool Running = true;
    };

    explicit TOwnLoopState(tCopierRun* Run) : Job(Run) {}
    TLimiterJob Job;
    // The first write error of the current streak, and the first failure at the end of the file
    // (0: none).
    TDateTime FirstWriteError = 0;
    TDateTime FirstEndFailure = 0;
    // Something was written since the last progress report.
    bool WrittenSinceUpdate = false;
    // The bytes the current write must write.
    int64_t Expected = 0;
    // The kernel may copy the rest of the file (until it once did not).
    bool KernelCopy = false;
    TDateTime LastPositionLine = 0;
};

int32_t TFileCopyClass::LoopBlockSize() const { return int32_t(std::min<int64_t>(UseBufSize, Buffer.Size())); }

int64_t TFileCopyClass::OwnLoopCopy() {
    // 1. and 2. The source's times and size.
    CopyTraceLine(QStringLiteral(": Copying Routine GetSourceTimes"));
    if (!OrigStat) ReadSourceStatus(Src.get());
    CopyTraceLine(QStringLiteral(": Copying Routine Src.GetSize"));
    int64_t size;
    do {
        size = Src->GetSize();
        if (size == kFileIsAFolder) {
            OurLastErrorMsg = QStringLiteral("Error: this is a folder.");
            return rcUploadFailed;
        }
    } while (!EndOfRetryLoop(Src.get(), size >= 0, 0, DatabaseSafeForThisFile, QStringLiteral("Error getting size")));
    if (size < 0) {
        ErrorWas = ewSource;
        return RetryLoopErrorCode;
    }
    Total = size;
    if (SrcSize == -1) SrcSize = size;
    SourceChangeRecopies = 0;
    TakeSourceSnapshot(SourceSizeAtOpen, SourceTimeAtOpen);
    CopyTraceLine(QStringLiteral(": Copying Routine Src.GetSize done"));

    // 3. A size other than the listed one: the listing is asked again, and a file whose sizes
    // disagree is left for later.
    if (size != SrcSize && SrcIsOriginal && !isADS && !WeMustUnzip && ThisFileEncryptionlevel == 0 &&
        Src->Name == Source) {
        TWin32FindDataW found;
        const int64_t listed = fileapi::GetFindData(Source, found) ? FindDataSize(found) : -1;
        if (listed == size) {
            CopyLogSizeChangedSinceListing(PathForLog(Source, true), size);
        } else {
            if (P->IsErrorForVSS(oserr::AccessDenied))
                CopyLogLine(PathForLog(Source, true) +
                            QStringLiteral(" will be retried after creating a shadow volume snapshot. (4)"));
            else
                CopyLogLine(QStringLiteral("File system reports inconsistent file sizes for ") + PathForLog(Source, true) +
                            QStringLiteral(".\r\nFile may be changing, skipping this file for now."));
            Src->Close();
            ErrorWas = ewSource;
            return oserr::AccessDenied;
        }
    }

    // 4. and 5. One block is one slice while digests are made.
    if (CurrentSrcSize == -1) CurrentSrcSize = size;
    if (PUD.ChecksumsActive) PUD.BeginTransfer(UseBufSize, DstSize, size);
    if (!ADSChecked) {
        ADSPresent = HasAlternateDataStreams(Src->Name);
        ADSChecked = true;
    }

    // 6. Everything up to the end is one job of the bandwidth limiter.
    TOwnLoopState st(P);
    st.LastPositionLine = WaitClockNow();
    for (;;) {
        int64_t result = 0;
        TLoopStep step = OwnLoopStart(st, result);
        if (step == TLoopStep::Exit) return result;
        do {
            step = OwnLoopBlocks(st, result);
            if (step == TLoopStep::Go) step = OwnLoopEnd(st, result);
        } while (step == TLoopStep::Resume);
        if (step != TLoopStep::Restart) return result;
    }
}

TFileCopyClass::TLoopStep TFileCopyClass::OwnLoopStart(TOwnLoopState& St, int64_t& Result) {
    // 7.
    Read = InitialRead = Written = AppendedFrom = PrevPosition = 0;
    SetPosition(0);
    AllocateBuffer();

    // 8. A block smaller than the ideal size is read through a cache and written combined, unless
    // a bandwidth limit makes the small block the ideal.
    if (SpeedLimiter().GetSpeedLimitForProfile(*P, P->EnquireSpeedLimitActive()) < NoSpeedLimit)
        IdealBufSize = UseBufSize;
    if (UseBufSize < IdealBufSize) Src->OpenCache(IdealBufSize, Total);

    // 9. The first block before anything is written, so that an unreadable source never costs the
    // destination anything.
    BufferContainsDestinationData = false;
    if (!AppendThisFile && !(PUD.CompareSlices && !PUD.RemoteMD5Source)) {
        CopyTraceLine(QStringLiteral(": Copying Routine InitialRead"));
        InitialRead = ReadWithRetries(Src.get(), Buffer.Data(), 0, LoopBlockSize(), false, false,
                                      DatabaseSafeForThisFile);
        CopyTraceLine(QStringLiteral(": Copying Routine InitialRead Done"));
        if (InitialRead < 0) {
            ReportReadFailure(Result);
            return TLoopStep::Exit;
        }
    }

    // 10. The destination is prepared, unless a working copy takes its place later (its rename
    // prepares it then).
    if (!AppendThisFile && TempDestFile.isEmpty() && !(PUD.Active && !PUD.RemoteMD5Source)) {
        CopyTraceLine(QStringLiteral(": Copying Routine HandleDestinationFile"));
        const int32_t prepared = HandleDestinationFile(Dst, false, false);
        CopyTraceLine(QStringLiteral(": Copying Routine HandleDestinationFile Done"));
        if (prepared != 0 || DontCopy) {
            Src->Close();
            Result = prepared;
            return TLoopStep::Exit;
        }
    } else {
        TheActualFileNameAtDest = Dest;
    }

    // 12. The file the loop writes.
    SizeBeforeAppend = -1;
    if (AppendThisFile && Dst->Name == Dest) {
        TWin32FindDataW found;
        if (fileapi::GetFindData(Dest, found)) {
            SizeBeforeAppend = FindDataSize(found);
            TimeBeforeAppend = found.ftLastWriteTime;
        }
    }
    if (!CreateOrAppendDest(true)) {
        const TLoopStep created = OwnLoopCreationFailed(Result);
        if (created != TLoopStep::Go) return created;
    }

    // 13. Appending.
    if (AppendThisFile) {
        const bool inPlace = Dst->Name == Dest;
        int64_t code = 0;
        if (!AppendIfPossible(code)) {
            // A source that ends at the append point leaves no code; it is no larger than the
            // position, and a result of 0 would pass the untouched destination for a copy.
            if (code == 0) {
                code = rcSourceLockedOrShrunk;
                ErrorWas = ewSource;
            }
            Result = code;
            return TLoopStep::Exit;
        }
        if (!AppendThisFile && inPlace) {
            // Nothing to append to after all: the copy is made afresh in a working file rather
            // than over the destination.
            Dst->Close();
            SizeBeforeAppend = -1;
            if (!CreateOrAppendDest(true)) {
                Result = Dst->ErrorCode != 0 ? Dst->ErrorCode : int64_t(GetLastOSError());
                Src->Close();
                CopyLogLine(QStringLiteral("Creation error: ") + PathForLog(Dest, true) + QStringLiteral(" (") +
                            SystemMessage(Result) + u')');
                DstError = true;
                ++P->FileWritingErrors;
                return TLoopStep::Exit;
            }
        }
        // What was at the destination already is not transferred now and not charged to the
        // bandwidth limit.
        PrevPosition = AppendedFrom;
    } else {
        AppendedFrom = 0;
    }

    // 14.
    if (IsGuiThread)
        P->InitProgressForFile(P->EnquireSpeedLimitActive() ? Total > kByteProgressWithLimit : Total > UseBufSize, Total,
                               FPosition, true);
    CopyTraceLine(QStringLiteral(": Before Copying Loop"));
    PositionRelatesToTotal = Total.load();
    WriteCombiner.reset();
    // Slices left unwritten break the run of positions a combined write needs.
    if (UseBufSize < IdealBufSize && !PUD.CompareSlices)
        WriteCombiner = std::make_unique<TWriteCombiner>(IdealBufSize);
    St.FirstWriteError = 0;
    St.FirstEndFailure = 0;
    St.WrittenSinceUpdate = false;
    St.KernelCopy = KernelCopyAllowed();
    return TLoopStep::Go;
}

TFileCopyClass::TLoopStep TFileCopyClass::OwnLoopCreationFailed(int64_t& Result) {
    // A write-protected medium: the user may lift the protection and try again.
    if (Dst->ErrorCode == oserr::WriteProtect) {
        LastAnswerCanceled = false;
        if (IsGuiThread) P->NotifyErrorSound();
        while (!P->RunningUnattended &&
               AskDecision(QStringLiteral("The media is write-protected. Please remove write-protection. Try again?"),
                           false, 0, true)) {
            // Any other failure than the protection shows at the first write.
            if (CreateOrAppendDest(true) || Dst->ErrorCode != oserr::WriteProtect) return TLoopStep::Go;
        }
        Src->Close();
        Result = oserr::WriteProtect;
        CopyLogLine(QStringLiteral("Write protection error, file ") + PathForLog(Dest, true) +
                    QStringLiteral("\r\n  -  Last message: ") + SystemMessage(oserr::WriteProtect));
        if (LastAnswerCanceled) {
            P->NotifyAborting();
            P->Aborted = -1;
        }
        ErrorWas = ewDestination;
        return TLoopStep::Exit;
    }

    // A missing folder is made; when that fails the user may try again or on a new volume.
    const int32_t before = *FolderCounter;
    int lastError = 0;
    for (;;) {
        FolderCreatedOK = P->SyncMakeSurePathExists(DestPath, *FolderCounter, WeAreCopyingL2R, true);
        if (FolderCreatedOK) break;
        lastError = GetLastOSError();
        FullChoice = fcDontRetry;
        if (!P->StartedInThread && !P->TotallySilent() && lastError != oserr::AccessDenied)
            FullChoice = AskChoice(DestPath + QStringLiteral("\r\n") + SystemMessage(lastError) + u' ' +
                                       kFolderCreationError,
                                   fcDontRetry);
        LastAnswerCanceled = FullChoice == fcCancel;
        if (FullChoice == fcNewVolume) {
            ShowWarning(kNewVolumeNow);
            P->DestVolumeChanged = true;
        }
        if (FullChoice != fcSameVolume && FullChoice != fcNewVolume) break;
    }
    const bool folderExists = LongDirectoryExists(DestPath);
    if (*FolderCounter > before && folderExists && CreateOrAppendDest(true)) return TLoopStep::Go;

    if (lastError == 0) lastError = GetLastOSError();
    Result = folderExists ? Dst->ErrorCode : int64_t(lastError);
    // A failure is never reported as success, even when no code was left.
    if (Result == 0) Result = Dst->ErrorCode;
    if (Result == 0) Result = oserr::PathNotFound;
    Src->Close();
    if (CopyLogOpen()) {
        if (!folderExists)
            CopyLogLine(kFolderCreationError + QStringLiteral("\r\nCreation error: ") + PathForLog(DestPath, true) +
                        QStringLiteral("\r\n  -  Last message: ") + SystemMessage(lastError));
        CopyLogLine(QStringLiteral("Creation error: ") + PathForLog(Dest, true) + QStringLiteral(" (") +
                    SystemMessage(Result) + u')');
    }
    DstError = true;
    ++P->FileWritingErrors;
    if (LastAnswerCanceled || (P->RunningUnattended && P->FileWritingErrors > P->EnquireMaxUnattendedErrors())) {
        P->NotifyAborting();
        if (LastAnswerCanceled)
            P->Aborted = -1;
        else
            P->Failed = true;
    }
    if (!folderExists) OurSpecialErrorReport = kFolderCreationError;
    ErrorWas = ewDestination;
    return TLoopStep::Exit;
}

TFileCopyClass::TLoopStep TFileCopyClass::OwnLoopBlocks(TOwnLoopState& St, int64_t& Result) {
    while (InitialRead > 0 || FPosition < Total) {
        // 15. and 16.
        LetGuiBreathe();
        Read = 0;
        if (P->DoEnquireAborting(true, true)) {
            Result = AbortDuringCopy();
            return TLoopStep::Exit;
        }

        // 17. A long copy says where it is every 30 minutes.
        if (CopyLogDetail(logWithTimingInfo) && CopyLogOpen() &&
            WaitClockNow() - St.LastPositionLine > kPositionLineEvery) {
            CopyLogLine(CopyLogTime() + QStringLiteral(": COPY ") + DirectionStr + QStringLiteral("  (") +
                        PathForLog(ExtractFilePathEx(OrigUnmangledSourceName), true) +
                        QStringLiteral(") now at position ") + SizeToStr(QString(), FPosition));
            CopyLogWrite(CopyLogTime() + u'-');
            ThreadRunLogFile->Flush();
            St.LastPositionLine = WaitClockNow();
        }

        // 18. Progress, and the bandwidth wait for what was written.
        if (IsGuiThread) ReportFileProgress(FPosition, Total);
        UpdateTotalBytes(FPosition, Total, 0, !WriteCombiner || St.WrittenSinceUpdate, false);
        St.WrittenSinceUpdate = false;
        LetGuiBreathe();

        // A file of more than one block that needs nothing done to its bytes is left to the kernel,
        // which clones it, keeps its holes or at least saves the trip through the buffer.
        if (St.KernelCopy && Total - FPosition > LoopBlockSize()) {
            KernelCopyRest(St);
            continue;
        }

        // 19. The block: never more than one second's worth under a speed limit.
        const bool sliceSized = PUD.Eligible && !PUD.RemoteMD5Source;
        if (!sliceSized) UseBufSize = BufSize;
        if (P->EnquireSpeedLimitActive() && !sliceSized) {
            const double perSecond = ClampedSpeedLimit(P->SpeedLimit) * double(kOwnCopyLoopMiB);
            if (double(UseBufSize) > perSecond) UseBufSize = std::max(int64_t(perSecond), kSmallestBlock);
        }

        // 20. and 21. The source's block (the first one is in the buffer already).
        if (InitialRead > 0) {
            Read = InitialRead;
            InitialRead = 0;
        } else {
            Read = ReadWithRetries(Src.get(), Buffer.Data(), FPosition, LoopBlockSize(), false, false,
                                   DatabaseSafeForThisFile);
            BufferContainsDestinationData = false;
        }
        if (IsGuiThread) ReportFileProgress(FPosition + Read / 2, Total);
        if (Read <= 0) {
            ReportReadError(Result);
            return TLoopStep::Exit;
        }

        // 22. The slice's digest; one that matches the stored version's is not written.
        bool sliceChanged = true;
        if (PUD.ChecksumsActive) {
            PUD.ChecksumBufferSlice(static_cast<const uint8_t*>(Buffer.Data()), BufferContainsDestinationData, FPosition, Read, DstSize);
            if (PUD.CompareSlices && !PUD.WriteThisSlice) {
                sliceChanged = false;
                Written = Read;
                PUD.CountSliceSkipped(Read);
            }
        }

        // 23. Combined blocks are written once they fill the combiner or the file ends. Under a
        // speed limit a combined write holds one second's worth, but never more than the ideal
        // size: a limit so high that it is none must not gather the whole file in memory.
        bool writeNow = sliceChanged;
        if (WriteCombiner && sliceChanged) {
            WriteCombiner->AddData(FPosition, Buffer.Data(), Read);
            const int64_t limit =
                P->EnquireSpeedLimitActive()
                    ? std::min(int64_t(ClampedSpeedLimit(P->SpeedLimit) * double(kOwnCopyLoopMiB)), IdealBufSize)
                    : IdealBufSize;
            writeNow = WriteCombiner->DataSize() >= limit || FPosition + Read >= Total;
        }

        // 24. to 26.
        if (writeNow) {
            const TLoopStep written = OwnLoopWrite(St, Result);
            if (written == TLoopStep::Resume) continue;
            if (written != TLoopStep::Go) return written;
        }

        // 27.
        if (sliceChanged && P->PartialFileUpdating && Read > 0 && PUD.CompareSlices && PUD.SliceSize > 0 &&
            !PUD.RemoteMD5Source)
            PUD.CountSliceTransferred(FPosition, Read);
        FPosition = FPosition + Read;
        // What was not written is not charged to the bandwidth limit.
        if (!sliceChanged && !PUD.RemoteMD5Source) PrevPosition = FPosition;
        if (IsGuiThread) ReportFileProgress(FPosition, Total);

        // 28. A source that grew is copied to its new end; one that shrank again below what was
        // copied gives no identical copy.
        if (FPosition > Total) {
            for (int i = 0; i < kGrowthPauses; ++i) {
                WaitClockSleep(kPauseMs);
                LetGuiBreathe();
            }
            Total = Src->GetSize();
            if (FPosition > Total) {
                CopyLogLine(QStringLiteral("File size of ") + PathForLog(Source, true) +
                            QStringLiteral(" has changed during copying. Current size is: ") + QString::number(Total) +
                            QStringLiteral(". However, ") + QString::number(FPosition) +
                            QStringLiteral(" Bytes have been copied. The copy is not identical."));
                Result = rcSourceLockedOrShrunk;
                ErrorWas = ewSource;
                DiscardIncompleteWrite();
                return TLoopStep::Exit;
            }
            CopyLogLine(QStringLiteral("File size of ") + PathForLog(Source, true) +
                        QStringLiteral(" has changed during copying. Current size is: ") + QString::number(Total) +
                        QStringLiteral(" (this is not an error)."));
            PositionRelatesToTotal = Total.load();
        }
    }
    return TLoopStep::Go;
}

bool TFileCopyClass::KernelCopyAllowed() const {
    const auto plainLocal = [](const std::unique_ptr<tZQFile>& f) {
        return f && typeid(*f) == typeid(tWinFile64) && static_cast<tDelphiFile&>(*f).Handle > 0;
    };
    // The failures a test makes the reads and writes meet come through the blocks.
    return plainLocal(Src) && plainLocal(Dst) && !fileapi::TestSeamHasRules(fileapi::TSeamOp::Read) &&
           !fileapi::TestSeamHasRules(fileapi::TSeamOp::Write) && ThisFileEncryptionlevel == 0 &&
           !WeMustUnzip && !isADS && !P->BypassOSFileBuffering && !PUD.Active && !PUD.Eligible && !PUD.CompareSlices &&
           !PUD.ChecksumsActive && !(WriteCombiner && WriteCombiner->GotData()) &&
           SpeedLimiter().GetSpeedLimitForProfile(*P, P->EnquireSpeedLimitActive()) >= NoSpeedLimit;
}

bool TFileCopyClass::KernelCopyRest(TOwnLoopState& St) {
    const int64_t from = FPosition;
    const fileclone::TProgress progress = [&](int64_t reached) {
        FPosition = reached;
        if (IsGuiThread) ReportFileProgress(FPosition, Total);
        UpdateTotalBytes(FPosition, Total, 0, true, false);
        LetGuiBreathe();
        // A speed limit switched on meanwhile is kept by the blocks.
        return !P->DoEnquireAborting(true, true) &&
               SpeedLimiter().GetSpeedLimitForProfile(*P, P->EnquireSpeedLimitActive()) >= NoSpeedLimit;
    };
    // Progress, and the chance to stop, come every MiB, or every block where blocks are larger.
    fileclone::TOptions options;
    options.Piece = std::max<int64_t>(LoopBlockSize(), kOwnCopyLoopMiB);
    const fileclone::TResult done =
        fileclone::CopyRange(int(static_cast<tDelphiFile&>(*Src).Handle), int(static_cast<tDelphiFile&>(*Dst).Handle),
                             from, Total, progress, options);
    // The first block read ahead was copied along; the file positions are the blocks' to set.
    InitialRead = 0;
    Src->TrackedPosition = -1;
    Dst->TrackedPosition = -1;
    FPosition = done.Reached;
    // A failure at the end of the file is handled as one of its last block.
    Read = int32_t(std::min<int64_t>(FPosition - from, LoopBlockSize()));
    St.WrittenSinceUpdate = true;
    if (done.Outcome == fileclone::TOutcome::Done && FPosition == Total) return true;
    St.KernelCopy = false;
    return false;
}

TFileCopyClass::TLoopStep TFileCopyClass::OwnLoopWrite(TOwnLoopState& St, int64_t& Result) {
    // 24. A failed positioning counts as nothing written.
    Dst->ErrorCode = 0;
    int64_t at;
    if (WriteCombiner) {
        St.Expected = WriteCombiner->DataSize();
        at = WriteCombiner->DataPosition();
        const bool positioned = Dst->TrackedPosition == at || Dst->Seek(at);
        Written = positioned ? Dst->Write(WriteCombiner->GetDataBuffer(), int32_t(St.Expected)) : 0;
        WriteCombiner->Clear();
    } else {
        St.Expected = Read;
        at = FPosition;
        const bool positioned = Dst->TrackedPosition == at || Dst->Seek(at);
        Written = positioned ? Dst->Write(Buffer.Data(), int32_t(Read)) : 0;
    }
    St.WrittenSinceUpdate = true;

    // 25. The padding goes up to where this write was meant to end, which is past Total when the
    // source grew while it was read.
    if (P->BypassOSFileBuffering && Written > St.Expected) TrimUnbufferedDestination(St, at + St.Expected);

    // 26.
    if (Written == St.Expected) {
        St.FirstWriteError = 0;
        P->FileWritingErrors = 0;
        return TLoopStep::Go;
    }
    return OwnLoopWriteError(St, Result);
}

void TFileCopyClass::TrimUnbufferedDestination(TOwnLoopState& St, int64_t End) {
    const auto failed = [this](const QString& what) {
        CopyLogLine(QStringLiteral("Error ") + QString::number(Dst->ErrorCode) + what);
    };
    // A close that reports an error may have lost what was written: the block counts as not written.
    if (!Dst->Close()) return failed(QStringLiteral(" closing unbuffered file"));
    if (auto* file = dynamic_cast<tDelphiFile*>(Dst.get())) file->ExtraOpeningFlags &= ~FILE_FLAG_NO_BUFFERING;
    bool opened = false;
    for (int attempt = 1; attempt <= kUnbufferedReopenTries && !opened; ++attempt) {
        opened = Dst->OpenForWriting();
        if (!opened && attempt < kUnbufferedReopenTries) WaitClockSleep(kUnbufferedReopenPauseMs);
    }
    if (!opened) return failed(QStringLiteral(" reopening unbuffered file"));
    if (!Dst->Seek(End)) return failed(QStringLiteral(" seeking in unbuffered file"));
    if (!Dst->Truncate()) return failed(QStringLiteral(" truncating unbuffered file"));
    Written = St.Expected;
}

TFileCopyClass::TLoopStep TFileCopyClass::OwnLoopWriteError(TOwnLoopState& St, int64_t& Result) {
    // 1.
    Result = Dst->ErrorCode != 0 ? Dst->ErrorCode : int64_t(GetLastOSError());
    if (St.FirstWriteError == 0) St.FirstWriteError = WaitClockNow();
    CopyLogLine(CopyLogTime() + QStringLiteral(": error writing to ") + PathForLog(Dest, true) + QStringLiteral("\r\n") +
                SystemMessage(Result));
    for (;;) {
        if (IsGuiThread) P->NotifyErrorSound();
        Dst->Close();
        FullChoice = fcDontRetry;

        // 2. Waiting, while the profile tolerates disconnections and waiting may help.
        const double minutes = (WaitClockNow() - St.FirstWriteError) * kMinutesPerDay;
        if (P->TolerateDisconnections && !ErrorIsPermanent(Dst.get(), Result) && minutes <= P->WaitMinutes) {
            FullChoice = fcSameVolume;
            CurrentErrorCode = Result;
            CurrentActivity = acRetrying;
            if (IsGuiThread)
                P->NotifyProcessingFile(QStringLiteral("RETRYING (") + WithErrnoNumber(int(Result), SystemMessage(Result)) +
                                            u')',
                                        false, false, true, true, false);
            FullChoice = WaitRetryRound() ? fcCancel : fcSameVolume;
        }

        // 3. Asking.
        if (FullChoice == fcDontRetry && !P->TotallySilent() && !P->DoEnquireAborting(true, true) &&
            !P->StartedInThread)
            FullChoice = AskChoice(Dest + QStringLiteral("\r\n") + SystemMessage(Result) +
                                       QStringLiteral(" Error writing to the destination volume."),
                                   fcDontRetry);

        // 4. A new volume: the file starts again from its beginning, under the same working name
        // (so that automatic resume can continue it later).
        if (FullChoice == fcNewVolume) {
            const QString working = TempDestFile;
            DiscardIncompleteWrite();
            TempDestFile = working;
            ShowWarning(kNewVolumeNow);
            P->DestVolumeChanged = true;
            P->SyncMakeSurePathExists(DestPath, *FolderCounter, WeAreCopyingL2R, true);
            Src->Seek(0);
            AppendThisFile = false;
            if (!PUD.RemoteMD5Source) {
                PUD.Active = false;
                PUD.Eligible = false;
            }
            Dst->Name = working.isEmpty() ? Dest : working;
            return TLoopStep::Restart;
        }

        // 5. Trying again on the same volume, from the last position that is the same on both
        // sides.
        LastAnswerCanceled = FullChoice == fcCancel;
        if (WriteCombiner) WriteCombiner->Clear();
        if (FullChoice == fcSameVolume) {
            if (Dst->OpenForWriting()) {
                CurrentActivity = acFindingResumePoint;
                if (IsGuiThread)
                    P->NotifyProcessingFile(QStringLiteral("Finding Resume Point"), false, false, true, true, false);
                int64_t position = FPosition;
                if (FindResumePoint(Src.get(), Dst.get(), position, Buffer.Data(), LoopBlockSize())) {
                    FPosition = position;
                    St.Expected = Read = Written = 0;
                    if (CopyLogOpen()) {
                        CopyLogLine(QStringLiteral("Resuming at  ") + SizeToStr(QString(), position));
                        CopyLogWrite(CopyLogTime() + u'-');
                        ThreadRunLogFile->Flush();
                    }
                }
            } else if (Dst->ErrorCode == oserr::FileNotFound && LongDirectoryExists(ExtractFilePathEx(Dst->Name))) {
                // The file being written is gone: there is nothing to resume.
                FullChoice = fcDontRetry;
            }
        } else {
            FullChoice = fcDontRetry;
        }

        // 6. Giving up.
        if (FullChoice == fcDontRetry) {
            if (Result == 0) Result = Dst->ErrorCode;
            if (Result == 0) Result = rcWriteFailed;
            if (P->PartialFileUpdating && P->UseRemoteMD5Service)
                HandleIncompleteDest();
            else
                DiscardIncompleteWrite();
            if (IsGuiThread) P->ExplainNetworkError(Result);
            CopyLogLine(QStringLiteral("error writing to ") + PathForLog(Dest, true) + QStringLiteral("\r\n") +
                        SystemMessage(Result) + QStringLiteral(" - skipping this file"));
            ++P->FileWritingErrors;
            if (LastAnswerCanceled ||
                (P->RunningUnattended && P->FileWritingErrors > P->EnquireMaxUnattendedErrors())) {
                P->NotifyAborting();
                if (LastAnswerCanceled)
                    P->Aborted = -1;
                else
                    P->Failed = true;
                OurSpecialErrorReport = QStringLiteral("ABORTED DUE TO WRITING PROBLEMS (disk full?)");
            } else {
                OurSpecialErrorReport = QStringLiteral("writing problems (full?)");
            }
            ErrorWas = ewDestination;
            return TLoopStep::Exit;
        }

        // 7. Without a resume point the handling starts again; with one the loop goes on there.
        if (Written != St.Expected) continue;
        if (IsGuiThread)
            P->NotifyCopyingFile(TheName, OrigUnmangledSourceName);
        else
            CurrentActivity = acCopying;
        P->FileWritingErrors = 0;
        return TLoopStep::Resume;
    }
}

TFileCopyClass::TLoopStep TFileCopyClass::OwnLoopEnd(TOwnLoopState& St, int64_t& Result) {
    // 1. What the combiner still holds.
    if (WriteCombiner && WriteCombiner->GotData()) {
        Read = 0;
        const TLoopStep written = OwnLoopWrite(St, Result);
        if (written != TLoopStep::Go) return written;
    }

    // 2. and 3.
    CopyTraceLine(QStringLiteral(": Copying Loop Done"));
    bool ok = FPosition == Total;
    if (!ok)
        CopyLogLine(QStringLiteral("Copying not OK, position = ") + QString::number(FPosition) +
                    QStringLiteral(" but total = ") + QString::number(Total));
    if (PUD.CompareSlices) {
        CopyLogLine(QStringLiteral("Wrote ") + QString::number(PUD.SlicesTransferred) + QStringLiteral(" of ") +
                    QString::number(PUD.SliceCount) + QStringLiteral(" blocks (") +
                    SizeToStr(QString(), int64_t(PUD.SlicesTransferred) * PUD.SliceSize) + QStringLiteral(" of ") +
                    SizeToStr(QString(), int64_t(PUD.SliceCount) * PUD.SliceSize) + u')');
        // The working copy began as the old destination, which may be longer than the new file.
        if (ok && !PUD.RemoteMD5Source && !(Dst->Seek(Total) && Dst->Truncate())) {
            CopyLogLine(QStringLiteral("Error: cannot set file site at ") + QString::number(Total));
            ok = false;
            Read = 0;
        }
    }

    // 4. A source rewritten in place while it was read gives a mix of old and new content, whatever
    // its size says: the working copy goes, before it could get a time its content does not have.
    // The file is copied once more; a second change fails it.
    if (ok) {
        int64_t sizeNow = -1;
        TFileTime timeNow = 0;
        if (TakeSourceSnapshot(sizeNow, timeNow) && (sizeNow != SourceSizeAtOpen || timeNow != SourceTimeAtOpen)) {
            CopyLogLine(QStringLiteral("The source changed while it was copied: ") + PathForLog(Source, true));
            if (!AppendThisFile && ++SourceChangeRecopies <= 1) {
                // Once more from the start, into the same working name made afresh.
                Dst->Close();
                LongDeleteFile(Dst->Name);
                Total = sizeNow;
                SrcSize = CurrentSrcSize = sizeNow;
                SourceSizeAtOpen = sizeNow;
                SourceTimeAtOpen = timeNow;
                OrigStat.reset();
                ReadSourceStatus(Src.get());
                SetPosition(0);
                return TLoopStep::Restart;
            }
            DiscardIncompleteWrite();
            Result = oserr::ReadFault;
            ErrorWas = ewSource;
            return TLoopStep::Exit;
        }
    }

    // 5. and 6.
    bool closingFailed = false;
    if (ok && ADSPresent) CopyAlternateDataStreams(Src->Name, Dst->Name);
    if (ok) {
        try {
            if (!SetDestTimesAndAttributes(true)) {
                CopyLogLine(QStringLiteral("SetDstTimesAttrsSecurity failed."));
                ok = false;
                closingFailed = true;
            }
        } catch (const std::exception& e) {
            CopyLogLine(QStringLiteral("SetDstTimesAttrsSecurity exception ") + QString::fromUtf8(e.what()));
        }
    }

    // 7. A file that could not be closed is treated like a failed write of its last block.
    if (closingFailed && Read > 0) {
        const TDateTime now = WaitClockNow();
        if (St.FirstEndFailure == 0 || (now - St.FirstEndFailure) * kMinutesPerDay <= P->WaitMinutes) {
            Written = 0;
            St.Expected = Read;
            if (St.FirstEndFailure == 0) St.FirstEndFailure = now;
            FPosition = FPosition - Read;
            CopyLogLine(QStringLiteral("Errors closing the file: ") + QString::number(Dst->ErrorCode) + u'/' +
                        QString::number(Result));
            if (Dst->ErrorCode == 0) Dst->ErrorCode = GetLastOSError();
            const TLoopStep handled = OwnLoopWriteError(St, Result);
            if (handled != TLoopStep::Resume) return handled;
            return TLoopStep::Resume;
        }
    }

    // 8. Verification; a copy that differs may be made once more.
    if (ok && P->VerifyAfterCopy) {
        SourcePathToUse = Src->Name;
        int64_t verified = 0;
        const int32_t outcome = VerifyCopy(verified);
        if (outcome == 3) return TLoopStep::Restart;
        if (outcome == 1 || outcome == 4) {
            ok = false;
            Result = verified;
        }
    }

    // 9. and 10.
    if (P->EnquireSpeedLimitActive()) UpdateTotalBytes(Total, Total, 0, false, true);
    St.Job.End();

    // 11. and 13.
    if (ok && !RenameWorkingCopy(Result)) ok = false;
    // The digests made while reading describe the file as it now stands at the destination: they
    // are stored as they are, without reading the file again.
    if (ok && PUD.ChecksumsActive && !PUD.DoneInPackage) PUD.ChecksumEntry = PFileRec;
    if (ok && PUD.Eligible)
        TPartialUpdateLogic::DumpDigests(*PUD.SrcMD5, QStringLiteral("Created this MD5 for ") + TheName + QStringLiteral(".log"));
    if (ok) {
        Result = 0;
        return TLoopStep::Go;
    }
    // A working copy that did not take the destination's place is what is incomplete; the rename
    // left the file object on the destination, which stays as it is.
    if (Dst && !TempDestFile.isEmpty()) Dst->Name = TempDestFile;
    HandleIncompleteDest();
    if (Result == 0) Result = rcIncomplete;
    return TLoopStep::Exit;
}

bool TFileCopyClass::TakeSourceSnapshot(int64_t& Size, TFileTime& Time) {
    auto* source = dynamic_cast<tDelphiFile*>(Src.get());
    if (!source || !source->isOpen()) return false;
    return fileapi::GetSizeAndTime(source->Handle, Size, Time);
}

void TFileCopyClass::DiscardIncompleteWrite() {
    const QString name = Dst ? Dst->Name : CurrentDestinationName();
    if (Dst) Dst->Close();
    if (AppendThisFile && name == Dest) {
        CutBackAppendedDestination(name);
        return;
    }
    LongDeleteFile(name);
    if (name == TempDestFile) TempDestFile.clear();
}

void TFileCopyClass::CutBackAppendedDestination(const QString& Name) {
    if (SizeBeforeAppend < 0) return;
    auto file = NewWinFile64();
    file->Name = Name;
    if (!file->OpenForWriting() || !file->Seek(SizeBeforeAppend) || !file->Truncate()) {
        CopyLogLine(QStringLiteral("Could not restore the size of ") + PathForLog(Name, true) + QStringLiteral(": ") +
                    SystemMessage(file->ErrorCode));
        return;
    }
    tWinFile64Stat times;
    times.LastWriteTime = TimeBeforeAppend;
    file->SetTimes(times);
    file->Close();
}
