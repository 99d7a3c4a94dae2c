// The copier's side of the remote checksum service: when the right side's file is far away, the
// service running beside it computes the file's slice digests, so that partial updating does not
// have to read the whole file to learn which slices changed. The copier asks for them (through the
// run's request file), waits for the answer placed next to the file ("<file>.Qarn.md5.$$$"),
// checks that it is the answer for the file as it is now, and reads it into the right side's
// digest array.
//
// An answer counts only when its length fits the file's size (for the slice size this program
// chooses, or for slices of 200,000 bytes, which older services use) and it is not older than the
// file; anything else is outdated and goes. The wait adds up in PUD.WaitSeconds over the calls for
// one file and ends at the limit that grows with the file's size; while it lasts, the request is
// sent again every half limit, unless the service shows that it is at work ("<answer>$") or the
// run's request for the whole list is still waiting to be taken up. All pauses go through the
// copier's wait clock, so tests let the minutes pass at once.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "copy/speed_limiter.h"
#include "filesystem/temp_files.h"
#include "foundation/long_path.h"
#include "foundation/md5_utils.h"
#include "foundation/path_utils.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"
#include "profile/logging_options.h"
#include "profile/profile_unit_settings.h"
#include "profile/timer_log.h"
#include "traversal/ftp_folder_traverse.h"

#include <cmath>
#include <memory>

namespace {

const QString kAnswerExt = QStringLiteral(".Qarn.md5.$$$");
const QString kReadError = QStringLiteral("Error reading checksum file");
constexpr int64_t kOldServiceSliceSize = 200000;
constexpr int64_t kReadBlock = 1048576;
constexpr int32_t kPausesPerRound = 50;
constexpr int32_t kRemoteChecksumAnswerPauseMs = 100;
constexpr int32_t kZeroSizePolls = 5;
constexpr int32_t kZeroSizePollMs = 250;
constexpr double kRemoteChecksumAnswerSecondsPerDay = 86400.0;
constexpr int64_t kTicksPerSecond = 10000000;

// What a query of one right-side item found: its size (below 0: not found or failed, with the
// code) and its last-write time.
struct TItemFacts {
    int64_t Size = -1;
    TFileTime Time = 0;
    int64_t Code = 0;
};

bool TimingInfo() { return CopyLogDetail(logWithTimingInfo); }

// Whole seconds between two wait-clock readings.
int32_t WholeSecondsBetween(TDateTime From, TDateTime To) {
    return int32_t(std::floor((To - From) * kRemoteChecksumAnswerSecondsPerDay + 0.001));
}

}  // namespace

bool TFileCopyClass::SendRemoteChecksumRequest(const QString& ForFile) {
    // The request goes through the copier's own walker of the right side: in a copier thread the
    // run's walker belongs to the run's thread.
    tZQFolderTraverse* rightWalker = WeAreCopyingL2R ? DestTraverser : SourceTraverser;
    if (!rightWalker) rightWalker = P->RightTraverser.get();
    return P->SendRemoteMD5Request(ForFile, P->RealRightPath, false, rightWalker, P->RightIsFTP);
}

bool TFileCopyClass::LoadRemoteChecksumFile() {
    // 1.
    P->RunCheckpoint(QStringLiteral("LRCF"));
    const bool l2r = WeAreCopyingL2R;
    const bool remote = P->RightIsFTP;
    tZQFolderTraverse* walker = l2r ? DestTraverser : SourceTraverser;
    if (!walker) walker = P->RightTraverser.get();
    tZQFTPFolderTraverse* remoteWalker = remote ? FindRemoteWalker(walker) : nullptr;
    const QString rightPath = l2r ? (TheActualFileNameAtDest.isEmpty() ? Dest : TheActualFileNameAtDest)
                                  : P->ProcessSourcePath(Source, OK2ProcessSourcePath, true, false);
    const QString fileName = ExtractFileNameEx(rightPath);
    const QString relative =
        NormalizePath(P->FlatRightSide ? fileName : SubPath + u'/' + fileName, u'/');
    TDBByteArray* rightDigests = PUD.RightMD5 ? PUD.RightMD5 : (l2r ? PUD.DstMD5.get() : PUD.SrcMD5.get());
    if (!rightDigests) return false;

    // The size and time of a right-side item, as its directory entry or the remote walker gives them.
    const auto query = [&](const QString& Path) {
        TItemFacts facts;
        if (remote) {
            if (!remoteWalker) {
                facts.Code = oserr::NotSupported;
                return facts;
            }
            remoteWalker->LastSize = -1;
            remoteWalker->LastTime = 0;
            if (remoteWalker->FileExists(Path, false, 1)) {
                facts.Size = remoteWalker->LastSize >= 0 ? remoteWalker->LastSize : remoteWalker->FileSize(Path, 1);
                facts.Time = remoteWalker->LastTime;
            }
            if (facts.Size < 0) facts.Code = remoteWalker->InOutRes != 0 ? remoteWalker->InOutRes : oserr::FileNotFound;
            return facts;
        }
        TWin32FindDataW found;
        if (!fileapi::GetFindData(Path, found)) {
            facts.Code = GetLastOSError() != 0 ? GetLastOSError() : oserr::FileNotFound;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            facts.Code = oserr::AccessDenied;
        } else {
            facts.Size = (int64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
            facts.Time = found.ftLastWriteTime;
        }
        return facts;
    };
    const auto exists = [&](const QString& Path) {
        if (remote) return remoteWalker && remoteWalker->FileExists(Path, false, 1);
        return LongFileExists(Path);
    };

    TItemFacts file;
    int64_t expected = 0, expectedOldService = 0;
    int32_t limit = 0;
    const auto readFileFacts = [&] {
        for (;;) {
            file = query(rightPath);
            if (file.Size >= 0 || EndOfRetryLoop(nullptr, false, file.Code, false, kReadError)) break;
        }
        if (file.Size < 0) return false;
        if (l2r)
            DstSize = file.Size;
        else
            SrcSize = file.Size;
        PUD.ChooseSliceSize(file.Size);
        expected = CalcMD5SliceCount(file.Size, PUD.SliceSize) * MD5DigestLength;
        expectedOldService = CalcMD5SliceCount(file.Size, kOldServiceSliceSize) * MD5DigestLength;
        limit = TPartialUpdateLogic::RemoteChecksumWaitLimit(file.Size);
        return true;
    };
    if (!readFileFacts()) return false;

    // 2.
    const QString answerName = rightPath + kAnswerExt;
    QString localName = answerName;
    if (remote) MakeTempFileName(false, QStringLiteral(".$$$"), localName);
    auto local = NewWinFile64();
    local->Name = localName;
    // The local file goes on every way out: the answer's temporary copy of a remote side; on a local
    // side the answer stays for the copier, which deletes it when the file is done.
    struct TLocalGone {
        tWinFile64& File;
        bool Remote;
        ~TLocalGone() {
            File.Close();
            if (Remote && LongFileExists(File.Name)) fileapi::DeleteFile(File.Name);
        }
    } localGone{*local, remote};
    const auto deleteAnswer = [&] {
        if (remote) {
            bool existed = false;
            if (remoteWalker) remoteWalker->DeleteFile(answerName, existed);
        } else {
            LongDeleteFile(answerName);
        }
    };

    // 3.
    bool requestedNow = false;
    TDateTime waitStart = WaitClockNow();
    const bool batchRequested = PFileRec && PFileRec->GetRemoteMD5Requested();
    if (P->PartialRemoteOneByOne || !batchRequested) {
        // No answer can come for a request that could not be written.
        if (!SendRemoteChecksumRequest(relative)) return false;
        requestedNow = true;
        waitStart = WaitClockNow();
        PUD.WaitSeconds = 0;
    } else {
        waitStart = WaitClockNow() - 10 / kRemoteChecksumAnswerSecondsPerDay;
    }

    bool waitingLogged = false;
    TItemFacts answer;
    for (;;) {
        // 4.
        const TDateTime roundStart = WaitClockNow();
        for (int32_t queries = 1;; ++queries) {
            answer = query(answerName);
            if (answer.Size > 0) break;
            if (answer.Size == 0) {
                if (expected == 0 || queries >= kZeroSizePolls) break;
                WaitClockSleep(kZeroSizePollMs);
                continue;
            }
            CurrentActivity = acWaitingForMD5;
            // Not there yet is what the wait is for; other failures are retried as the retry
            // handling decides, and when it gives up the answer counts as not there.
            if (answer.Code == oserr::FileNotFound ||
                EndOfRetryLoop(nullptr, false, answer.Code, false, kReadError))
                break;
        }

        // 5. The service could not read the file: waiting longer brings nothing.
        if (answer.Size == 0) {
            deleteAnswer();
            CopyLogLine(QStringLiteral("Remote service unable to generate checksums for ") + rightPath +
                        QStringLiteral(" (file locked or access problem?)"));
            return false;
        }

        // 6.
        bool readable = false;
        if (answer.Size > 0) {
            // A time the side does not report (0) does not make an answer older than the file.
            const bool notOlder = answer.Time == 0 || file.Time == 0 ||
                                  answer.Time / kTicksPerSecond >= file.Time / kTicksPerSecond;
            const bool valid = (answer.Size == expected || answer.Size == expectedOldService) && notOlder;
            if (TimingInfo())
                CopyLogLine(CopyLogTime() + QStringLiteral(" Remote MD5 File Size: ") + QString::number(answer.Size) +
                            QStringLiteral(", expected ") + QString::number(expected) + QStringLiteral(", SliceSize ") +
                            QString::number(PUD.SliceSize));
            if (valid) {
                if (remote && remoteWalker) {
                    SpeedLimiter().JobStarted(*P);
                    try {
                        remoteWalker->ZQGet(answerName, localName, -1, false, false, this, false, false, false, -1,
                                            nullptr, nullptr);
                    } catch (const std::exception&) {
                        // The answer counts as not there; the next check tries again.
                        if (LongFileExists(localName)) fileapi::DeleteFile(localName);
                    }
                    SpeedLimiter().JobEnded(*P);
                }
                readable = local->OpenForReading(false);
            } else {
                if (TimingInfo()) CopyLogLine(QStringLiteral("Checksum file is outdated"));
                deleteAnswer();
                if (!requestedNow) {
                    const int64_t knownSize = l2r ? DstSize : SrcSize;
                    if (PUD.WaitSeconds >= TPartialUpdateLogic::RemoteChecksumWaitLimit(knownSize))
                        PUD.WaitSeconds = 0;
                    // A new request follows at the next check.
                    waitStart = WaitClockNow() - 20;
                    if (!readFileFacts()) return false;
                }
            }
        }
        if (readable) break;

        // 7. Not there.
        if (PUD.WaitSeconds >= limit) {
            CopyLogLine(CopyLogTime() + QStringLiteral(" Gave up waiting for checksum file: ") + relative);
            return false;
        }
        const TDateTime checkTime = WaitClockNow();
        if ((checkTime - waitStart) * kRemoteChecksumAnswerSecondsPerDay >= limit / 2 && !exists(answerName + u'$')) {
            const bool batchPending = !P->PartialRemoteOneByOne && batchRequested &&
                                      !P->mainremoterequestfilename.isEmpty() && exists(P->mainremoterequestfilename);
            if (!batchPending) {
                if (!SendRemoteChecksumRequest(relative)) return false;
                requestedNow = true;
            }
            waitStart = WaitClockNow();
        }

        // 8.
        if (!waitingLogged && TimingInfo())
            CopyLogLine(CopyLogTime() + QStringLiteral(" Waiting for remotely generated checksum file"));
        waitingLogged = true;
        for (int32_t i = 0; i < kPausesPerRound; ++i) {
            CurrentActivity = acWaitingForMD5;
            if (IsGuiThread) {
                P->NotifyFileProgressCaption(QStringLiteral("Waiting for remotely generated checksum file (") +
                                             QString::number(PUD.WaitSeconds) + QStringLiteral("s)"));
                P->NotifyPreparatoryStep(P->TotalSteps + 1, P->TotalSteps, 0,
                                         QStringLiteral("Waiting for checksum file (") +
                                             QString::number(PUD.WaitSeconds) + QStringLiteral("s)"),
                                         false, false, true);
                AntiFreezeMessageProcessor();
            }
            if (P->DoEnquireAborting(true, true)) return false;
            WaitClockSleep(kRemoteChecksumAnswerPauseMs);
        }
        PUD.WaitSeconds += WholeSecondsBetween(roundStart, WaitClockNow());
    }

    // 9. Reading. An answer for slices of 200,000 bytes sets the slice size of this update, and
    // the left side's digests, made for the other slice size, no longer fit.
    // The copier deletes the answer when the file is done, also after a failed read.
    PUD.RemoteChecksumFile = answerName;
    if (answer.Size == expectedOldService) {
        expected = answer.Size;
        PUD.SliceSize = kOldServiceSliceSize;
        if (l2r)
            PUD.SrcMD5Valid = false;
        else
            PUD.DstMD5Valid = false;
    }
    rightDigests->SetLength(expected);
    int64_t bytesRead = 0;
    while (bytesRead < expected) {
        const int32_t block = int32_t(std::min(kReadBlock, expected - bytesRead));
        const int32_t got = local->Read(rightDigests->AccessData(bytesRead, block), block);
        if (got > 0) bytesRead += got;
        if (got < block) break;
    }
    if (bytesRead == 0) {
        rightDigests->SetLength(0);
        CopyLogLine(CopyLogTime() + QStringLiteral(" Checksum file is not valid"));
        return false;
    }
    if (bytesRead != expected) {
        rightDigests->SetLength(0);
        throw Exception(QStringLiteral("bytescopied<>RemoteMD5Size"));
    }
    if (waitingLogged && TimingInfo()) CopyLogLine(CopyLogTime() + QStringLiteral(" Read checksum file successfully"));

    // 10.
    local->Close();
    if (l2r)
        PUD.DstMD5Valid = true;
    else
        PUD.SrcMD5Valid = true;
    TPartialUpdateLogic::DumpDigests(*rightDigests, QStringLiteral("Got this remote MD5 for ") + fileName +
                                                        QStringLiteral(".log"));
    P->RunCheckpoint(QStringLiteral("LRCFX"));
    return true;
}
