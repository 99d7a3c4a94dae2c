// Waiting for access, reads that are retried, and the resume point after a write error. A network
// share that drops for a minute, a file another program holds open or a disk that comes back are
// waited out in pauses of 100 ms (five seconds per round) while the profile tolerates
// disconnections, for as many minutes as it allows; an attended run then asks, an unattended one
// gives up. Errors that no waiting cures (access denied, sharing violations, a full disk, a file
// that is gone) end at once.
//
// Every reopen closes the file object first: a file object keeps its old handle when it is opened
// again.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/generic_texts.h"
#include "foundation/long_path.h"
#include "platform/os_error.h"
#include "profile/timer_log.h"

#include <QDateTime>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// A round of waiting: 50 pauses of 100 ms, each followed by a look at the run's abort.
constexpr int kWaitPauses = 50;
constexpr int kRetriesPauseMs = 100;
constexpr double kRetriesMinutesPerDay = 1440.0;
// Questions after read errors default to "retry" for the first ten of one read.
constexpr int kQuestionsDefaultingToRetry = 10;
constexpr int32_t kQuestionTimeoutSecs = 120;
// After a match the search compares up to this many bytes further back.
constexpr int64_t kResumeCheckSpan = 5242880;
// The system's codes for memory that ran out (14) and for data that failed its check (23).
constexpr int kOutOfMemory = 14;
constexpr int kDataError = 23;

// A folder on the file's way exists, the root aside: the root always exists here, so it cannot
// tell a reachable volume from a vanished one.
bool FolderOnTheWayExists(const QString& Path) {
    QString folder = WideExtractFileDir(Path);
    while (!folder.isEmpty() && folder != QStringLiteral("/")) {
        if (LongDirectoryExists(folder)) return true;
        const QString up = WideExtractFileDir(folder);
        if (up == folder) break;
        folder = up;
    }
    return false;
}

// The file's name as the log lines show it.
QString LoggedName(const tZQFile* F) { return PathForLog(F->Name, true); }

}  // namespace

TDateTime TFileCopyClass::WaitClockNow() { return LocalNow(); }

void TFileCopyClass::LetGuiBreathe() {
    // Between the steps of every file and block: the window answers a hundred times a second.
    if (IsGuiThread) AntiFreezeNowAndThen();
}

bool TFileCopyClass::WaitRetryRound() {
    for (int i = 0; i < kWaitPauses; ++i) {
        WaitClockSleep(kRetriesPauseMs);
        LetGuiBreathe();
        if (P->DoEnquireAborting(true, true)) return true;
    }
    return false;
}

void TFileCopyClass::WaitClockSleep(int32_t Milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

bool TFileCopyClass::ErrorIsPermanent(tZQFile* F, int64_t ErrorCode) {
    if ((uint64_t(ErrorCode) >> 32) != 0) return false;
    switch (int32_t(ErrorCode)) {
        case oserr::FileNotFound:
            return !F || LongDirectoryExists(WideExtractFileDir(F->Name));
        case oserr::PathNotFound:
            return !F || FolderOnTheWayExists(F->Name);
        case oserr::AccessDenied:
        case oserr::SharingViolation:
        case oserr::LockViolation:
        case rcReadFailedWithoutCode:
        case kOutOfMemory:
        case oserr::HandleDiskFull:
        case oserr::DiskFull:
        case oserr::InvalidParameter:
        case kDataError:
        case oserr::InvalidName:
            return true;
        default:
            return false;
    }
}

bool TFileCopyClass::EndOfRetryLoop(tZQFile* ASrc, bool AOK, int64_t ErrorCode, bool DatabaseSafe,
                                    const QString& theMsg) {
    // 1. Success ends a waiting period.
    if (AOK) {
        if (FileSpecificWaitBegin > 0) {
            if (!IsGuiThread)
                CurrentActivity = acCopying;
            else if (ASrc)
                P->NotifyCopyingFile(TheName, ASrc->Name);
            FileSpecificWaitBegin = 0;
            if (ASrc) CopyTimingLine(QStringLiteral(": Continuing successfully: ") + LoggedName(ASrc));
        }
        RetryLoopErrorCode = 0;
        return true;
    }

    // 2. and 3.
    int64_t code = ErrorCode != 0 ? ErrorCode : int64_t(GetLastOSError());
    RetryLoopErrorCode = code;
    const auto giveUp = [&](bool Logged) {
        if (Logged && ASrc)
            CopyTimingLine(QStringLiteral(": ") + theMsg + QStringLiteral(", ") + SystemMessage(code) +
                           QStringLiteral("\r\n(") + LoggedName(ASrc) + u')');
        SetLastOSError(int(code));
        return true;
    };
    if (ErrorIsPermanent(ASrc, code)) return giveUp(true);

    // 4. The first failure starts the file's waiting period.
    const bool firstCall = FileSpecificWaitBegin <= 0;
    if (firstCall) FileSpecificWaitBegin = WaitClockNow();

    // 5.
    for (;;) {
        const bool open = ASrc && ASrc->isOpen();
        const bool mayWait = (P->TolerateDisconnections || (!open && P->Wait)) &&
                             (WaitClockNow() - FileSpecificWaitBegin) * kRetriesMinutesPerDay <= P->WaitMinutes;
        if (!mayWait) {
            if (P->RunningUnattended) return giveUp(false);
            if (!AskDecision(theMsg + QStringLiteral(": ") + SystemMessage(code) + QStringLiteral("\r\n") + qRetry(),
                             false, kQuestionTimeoutSecs, false))
                return giveUp(false);
        }

        const QString text = SystemMessage(code);
        if (IsGuiThread) {
            P->NotifyProcessingFile(ASrc ? QStringLiteral("RETRYING ") + TheName + QStringLiteral(" (") + text + u')'
                                         : QStringLiteral("RETRYING (") + text + u')',
                                    false, false, true, true, false);
        } else {
            if (CurrentActivity != acWaitingForMD5) CurrentActivity = acRetrying;
            CurrentErrorCode = code;
        }
        if (firstCall) {
            CopyTimingLine(QStringLiteral(": ") + theMsg + QStringLiteral(", Waiting and retrying(") + text + u')');
            if (ASrc) CopyTimingLine(QStringLiteral(": (") + LoggedName(ASrc) + u')');
        }

        if (WaitRetryRound()) return giveUp(false);

        // 6. and 7. An open file is opened again; anything else is tried again by the caller.
        if (!open) return false;
        ASrc->Close();
        if (ASrc->OpenForReading(DatabaseSafe)) return false;
        if (ASrc->ErrorCode == oserr::FileNotFound && LongDirectoryExists(WideExtractFileDir(ASrc->Name))) {
            // The file is gone: no waiting brings it back.
            code = oserr::FileNotFound;
            RetryLoopErrorCode = code;
            return giveUp(true);
        }
    }
}

int32_t TFileCopyClass::ReadWithRetries(tZQFile* F, void* ABuffer, int64_t Position, int32_t Count,
                                        bool TrackPosition, bool ForWriting, bool OpenArgument) {
    TDateTime firstFailure = 0;
    int failures = 0;
    int questions = 0;
    for (;;) {
        // 1. Codes of earlier calls must not pass for this read's.
        if (TrackPosition) PrevPosition = Position;
        F->ErrorCode = 0;
        SetLastOSError(0);
        const int32_t n = F->ReadCached(Position, ABuffer, Count);
        if (n >= 1) {
            if (failures > 0) CopyTimingLine(QStringLiteral(": Continuing successfully"));
            return n;
        }

        // 2. The end of the file, or an error no waiting cures.
        int64_t code = F->ErrorCode != 0 ? F->ErrorCode : int64_t(GetLastOSError());
        F->ErrorCode = code;
        if (code == 0) return n;
        if (ErrorIsPermanent(F, code)) {
            SetLastOSError(int(code));
            return n;
        }

        // 3.
        ++failures;
        const bool firstFailureOfCall = failures == 1;
        if (firstFailureOfCall) firstFailure = WaitClockNow();
        F->Close();
        const auto giveUp = [&](bool Logged) {
            SetLastOSError(int(code));
            F->ErrorCode = code;
            if (Logged)
                CopyTimingLine(QStringLiteral(": Read error, ") + SystemMessage(code) + QStringLiteral("(") +
                               LoggedName(F) + u')');
            return n;
        };
        for (;;) {
            const bool mayWait = P->TolerateDisconnections &&
                                 (WaitClockNow() - firstFailure) * kRetriesMinutesPerDay <= P->WaitMinutes;
            if (!mayWait) {
                if (P->RunningUnattended) return giveUp(firstFailureOfCall);
                const bool retry = AskDecision(QStringLiteral("Read error: ") + SystemMessage(code) +
                                                   QStringLiteral("\r\n") + qRetry(),
                                               questions < kQuestionsDefaultingToRetry, kQuestionTimeoutSecs, false);
                ++questions;
                if (!retry) return giveUp(firstFailureOfCall);
            }
            if (firstFailureOfCall)
                CopyTimingLine(QStringLiteral(": Read error, Waiting and retrying (") + QString::number(code) +
                               QStringLiteral(": ") + SystemMessage(code) + u')');
            if (IsGuiThread) {
                P->NotifyProcessingFile(QStringLiteral("RETRYING (") + SystemMessage(code) + u')', false, false, true,
                                        true, false);
            } else {
                CurrentActivity = acRetrying;
                CurrentErrorCode = code;
            }
            if (WaitRetryRound()) return giveUp(false);
            F->Close();
            const bool reopened = ForWriting ? F->OpenForWriting() : F->OpenForReading(OpenArgument);
            if (reopened) break;
            if (ErrorIsPermanent(F, F->ErrorCode)) {
                code = F->ErrorCode;
                return giveUp(true);
            }
        }

        // 4. Shown again, and read again from the same place.
        if (IsGuiThread)
            P->NotifyCopyingFile(TheName, F->Name);
        else
            CurrentActivity = acCopying;
        TrackPosition = true;
    }
}

namespace {

// One block of both files at Position compared. Failed: a read fell short or the run is stopping.
bool CompareBlockAt(tCopierRun* Run, tZQFile* ASrc, tZQFile* ADst, int64_t Position, void* SourceBlock,
                    void* DestBlock, int32_t BlockSize, bool& Failed) {
    Failed = true;
    TFileCopyClass::LetGuiBreathe();
    if (!ASrc->Seek(Position) || !ADst->Seek(Position)) return false;
    if (Run->DoEnquireAborting(true, true)) return false;
    if (ASrc->Read(SourceBlock, BlockSize) != BlockSize) return false;
    if (ADst->Read(DestBlock, BlockSize) != BlockSize) return false;
    Failed = false;
    return std::memcmp(SourceBlock, DestBlock, size_t(BlockSize)) == 0;
}

}  // namespace

bool TFileCopyClass::FindResumePoint(tZQFile* ASrc, tZQFile* ADst, int64_t& Position, void* ABuffer,
                                     int32_t BlockSize) {
    // 1. to 3.
    const int64_t destSize = ADst->GetSize();
    if (destSize < 0 || BlockSize <= 0) return false;
    int64_t candidate = std::min(Position, destSize) / BlockSize * BlockSize;
    const auto positionBoth = [&](int64_t At) { return ASrc->Seek(At) && ADst->Seek(At); };
    if (candidate <= BlockSize) {
        // At most one block: taken as it is, without comparing.
        Position = candidate;
        return positionBoth(0);
    }

    // 4. Backwards, block by block; after a match up to 5 MiB before it must match as well.
    TCopyBuffer second;
    second.Allocate((int64_t(BlockSize) + UnbufferedUnit - 1) / UnbufferedUnit * UnbufferedUnit,
                    P->BypassOSFileBuffering);
    BufferContainsDestinationData = false;
    const bool checkFurther = (PUD.Active && !PUD.RemoteMD5Source) || BlockSize < kResumeCheckSpan;
    const int64_t furtherBlocks = kResumeCheckSpan / BlockSize;
    while (candidate > 0) {
        bool failed = false;
        bool match = CompareBlockAt(P, ASrc, ADst, candidate - BlockSize, ABuffer, second.Data(), BlockSize, failed);
        if (failed) return false;
        if (match && checkFurther) {
            int64_t at = candidate - BlockSize;
            for (int64_t i = 0; i < furtherBlocks && at >= BlockSize; ++i) {
                at -= BlockSize;
                const bool same = CompareBlockAt(P, ASrc, ADst, at, ABuffer, second.Data(), BlockSize, failed);
                if (failed) return false;
                if (!same) {
                    // The search goes on before the block that differs.
                    candidate = at + BlockSize;
                    match = false;
                    break;
                }
            }
        }
        if (match) {
            Position = candidate;
            return positionBoth(candidate);
        }
        candidate -= BlockSize;
    }

    // 5.
    Position = 0;
    return positionBoth(0);
}
