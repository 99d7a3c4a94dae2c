// Transfers of single files through the remote walker: uploads from a local file or a stream,
// downloads into a local file or a stream. A transfer runs in attempts; after each attempt the size
// on the destination is checked, and an incomplete or oversized result makes the next attempt
// resume or start afresh. Inside an attempt every failure is classified by its class and message:
// some end the transfer at once, a refused resume starts over without resuming, and the others are
// retried after a pause (or at once, resuming, after real progress).
#include "remote/walker_transfer_call.h"
#include "remote/walker_log.h"

#include "filesystem/display_texts.h"
#include "filesystem/name_encoding.h"
#include "foundation/date_format.h"
#include "foundation/generic_texts.h"
#include "foundation/long_path.h"
#include "foundation/program_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "prep/sync_profile_prep.h"
#include "prep/sync_results.h"
#include "profile/timer_log.h"
#include "remote/remote_settings.h"
#include "prep/upload_journal.h"
#include "remote/upload_working_names.h"
#include "copy/file_copy_class.h"

#include <QBuffer>
#include <algorithm>

using walkerlog::protocolLine;
using walkerlog::runLogLine;
using walkerlog::runLogExceptionLine;

namespace {

// Bit of FTPFlags: the size of a transferred file is not checked.
constexpr int32_t kWalkerTransfersNoSizeVerification = 0x2;
// An automatic-resume temporary file up to this size is sent again from its start.
constexpr int64_t kMinAutoResumeSize = 102'400;
// Progress beyond the last start that makes a failed round resume at once.
constexpr int64_t kResumeProgress = 60'000;
constexpr int32_t kWalkerTransfersMethodS3 = 6;

bool isWebDAVMethod(int32_t Method) { return Method == 4 || Method == 5 || Method == 10; }
bool isFTPMethod(int32_t Method) { return Method >= 0 && Method <= 2; }

QString boolText(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

bool walkerTransfersContainsAny(const QString& upper, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (upper.contains(QLatin1String(w))) return true;
    return false;
}

uint32_t walkerTransfersTimeoutMs() { return static_cast<uint32_t>(std::max<int32_t>(FTPTimeout, 0)) * 1000u; }

// The size of a local file, -1 when it is missing.
int64_t localFileSize(const QString& Path) {
    TWin32FindDataW found;
    if (!fileapi::GetFindData(Path, found)) return -1;
    return int64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
}

// A drive-letter path ("C:\data\a:b.txt") holding a colon after its drive cannot name a file there.
bool driveTextWithColon(const QString& Path) {
    return Path.size() > 2 && Path[0].isLetter() && Path[1] == u':' && Path.indexOf(u':', 2) >= 0;
}

// A stream that receives a download from its start again: emptied where the device allows it.
void rewindForFreshDownload(QIODevice& Stream) {
    if (auto* buffer = qobject_cast<QBuffer*>(&Stream)) {
        buffer->buffer().clear();
        buffer->seek(0);
    } else if (auto* file = qobject_cast<QFile*>(&Stream)) {
        file->resize(0);
        file->seek(0);
    } else {
        Stream.seek(0);
    }
}

}  // namespace

namespace transferlog {

QString RunLogTime() { return RunLogTimingInfo.load() ? TimeToStr(LocalNow()) + QStringLiteral(": ") : QString(); }
QString ProtocolTime() { return walkerlog::logTime() + u' '; }
QString AddressText(const std::exception& E) {
    return QStringLiteral("%1").arg(quint32(reinterpret_cast<quintptr>(&E)), 8, 16, QLatin1Char('0')).toUpper();
}
bool RunLogIsOpen() { return ThreadRunLogFile && ThreadRunLogFile->IsOpen(); }

}  // namespace transferlog

using namespace transferlog;

// ---- Entry points

namespace {
// The walker's copier for the length of one call, also when it raises.
struct TCopierForCall {
    TCopierForCall(tSyncFTPTraverser& W, TFileCopyClass* C) : walker(W) { walker.Copier = C; }
    ~TCopierForCall() { walker.Copier = nullptr; }
    tSyncFTPTraverser& walker;
};
}  // namespace

void tSyncFTPTraverser::ZQPut(const QString& ASourceFile, QIODevice* ASource, int64_t CheckSize, bool DestExists,
                              bool AVerifyAfterCopy, bool ARetryIfVerifyFails, TFileCopyClass* _Copier,
                              const QString& ADestFile, bool AAppend, bool AutoResume, int64_t KnownIncompleteFileSize,
                              const TFileTime* TargetTimeStamp, const TFileTime* TargetCreationTimeStamp,
                              bool NeedEffectiveDestStamp) {
    const TCopierForCall copier(*this, _Copier);
    ZQGetOrPut(ASourceFile, ASource, true, CheckSize, DestExists, AVerifyAfterCopy, ARetryIfVerifyFails, ADestFile,
               AAppend, AutoResume, KnownIncompleteFileSize, TargetTimeStamp, TargetCreationTimeStamp,
               NeedEffectiveDestStamp);
}

void tSyncFTPTraverser::ZQGet(const QString& ASourceFile, const QString& ADestFile, int64_t CheckSize,
                              bool AVerifyAfterCopy, bool ARetryIfVerifyFails, TFileCopyClass* _Copier, bool,
                              bool AResume, bool AutoResume, int64_t KnownIncompleteFileSize,
                              const TFileTime* TargetTimeStamp, const TFileTime* TargetCreationTimeStamp) {
    const TCopierForCall copier(*this, _Copier);
    ZQGetOrPut(ASourceFile, nullptr, false, CheckSize, false, AVerifyAfterCopy, ARetryIfVerifyFails, ADestFile,
               AResume, AutoResume, KnownIncompleteFileSize, TargetTimeStamp, TargetCreationTimeStamp, false);
}

void tSyncFTPTraverser::ZQGet(const QString& ASourceFile, QIODevice* ADest, int64_t CheckSize, bool AVerifyAfterCopy,
                              bool ARetryIfVerifyFails, TFileCopyClass* _Copier, bool AResume, bool AutoResume,
                              int64_t KnownIncompleteFileSize, const TFileTime* TargetTimeStamp,
                              const TFileTime* TargetCreationTimeStamp) {
    const TCopierForCall copier(*this, _Copier);
    ZQGetOrPut(ASourceFile, ADest, false, CheckSize, false, AVerifyAfterCopy, ARetryIfVerifyFails, QString(), AResume,
               AutoResume, KnownIncompleteFileSize, TargetTimeStamp, TargetCreationTimeStamp, false);
}

void tSyncFTPTraverser::ZQGetOrPut(const QString& ASourceFile, QIODevice* ASource, bool APut, int64_t CheckSize,
                                   bool DestExists, bool AVerifyAfterCopy, bool ARetryIfVerifyFails,
                                   const QString& ADestFile, bool AAppend, bool AutoResume,
                                   int64_t KnownIncompleteFileSize, const TFileTime* TargetTimeStamp,
                                   const TFileTime* TargetCreationTimeStamp, bool NeedEffectiveDestStamp) {
    TTransferCall call(*this);
    call.ASourceFile = ASourceFile;
    call.ASource = ASource;
    call.APut = APut;
    call.CheckSize = CheckSize;
    call.DestExists = DestExists;
    call.AVerifyAfterCopy = AVerifyAfterCopy;
    call.ARetryIfVerifyFails = ARetryIfVerifyFails;
    call.ADestFile = ADestFile;
    call.AAppend = AAppend;
    call.AutoResume = AutoResume;
    call.KnownIncompleteFileSize = KnownIncompleteFileSize;
    call.TargetTimeStamp = TargetTimeStamp;
    call.TargetCreationTimeStamp = TargetCreationTimeStamp;
    call.NeedEffectiveDestStamp = NeedEffectiveDestStamp;
    call.OriginalAutoResume = AutoResume;
    call.OriginalKnownIncompleteFileSize = KnownIncompleteFileSize;
    call.Run();
}

// ---- The call

bool TTransferCall::SourceIsRemote() const {
    if (APut) return false;
    return !(ASourceFile.startsWith(QLatin1String("HTTP://"), Qt::CaseInsensitive) && !isWebDAVMethod(W.UseFTPLibrary));
}

bool TTransferCall::DestIsRemote() const {
    if (!APut) return false;
    return !(ADestFile.startsWith(QLatin1String("HTTP://"), Qt::CaseInsensitive) && !isWebDAVMethod(W.UseFTPLibrary));
}

void TTransferCall::Run() {
    try {
        RunAttempts();
    } catch (const EZQFTPCanceled&) {
        if (UsesWorkingName && !W.ServerLost) DiscardWorkingFile();
        throw;
    } catch (const std::exception& e) {
        // A failure that is not the file's own may mean the server is gone: one fresh connection
        // and one enquiry tell, and a server that does not answer ends the run's copying.
        const QString message = ExceptionMessage(e);
        // A local file that cannot be read, a full web space and a refused access are no news of
        // the server. Other answers that look final are asked about: a folder change that found
        // no connection reads "DIRECTORY NOT FOUND".
        const bool ownFailure = dynamic_cast<const EZQFTPAccessDenied*>(&e) ||
                                dynamic_cast<const EZQFTPAllocationExceeded*>(&e) || W.IsAccessDeniedError(message);
        const QString remotePath = DestIsRemote() ? FinalDest : SourceIsRemote() ? W.CompleteFTPPath(ASourceFile) : QString();
        bool answers = true;
        if (!ownFailure) {
            try {
                answers = W.ServerAnswers(remotePath);
            } catch (const EZQFTPCanceled&) {
                // A run that stops still takes the working file of its failed upload away.
                if (UsesWorkingName) DiscardWorkingFile();
                throw;
            }
        }
        if (!answers) {
            const QString line = QStringLiteral("Connection to the server lost: ") + message;
            runLogLine(line);
            protocolLine(ProtocolTime() + line);
        } else if (UsesWorkingName) {
            DiscardWorkingFile();
        }
        throw;
    }
}

void TTransferCall::RunAttempts() {
    if (!W.dmSyncFTP) throw EZQFTPNotConnected(QStringLiteral("not connected"));
    W.ResumedFrom = 0;
    W.dmSyncFTP->SetFTPTimeout(walkerTransfersTimeoutMs());
    SourceSize = CheckSize;

    if (!APut && !ASource && driveTextWithColon(ADestFile)) {
        const qsizetype cut = std::max(ADestFile.lastIndexOf(u'/'), ADestFile.lastIndexOf(u':'));
        throw Exception(QStringLiteral("Colon : not allowed in file names on Windows: ") + ADestFile.mid(cut + 1));
    }

    if (APut && !ASource && !ASourceFile.isEmpty()) {
        // Held open for the whole transfer: the size is that of the file being sent.
        const intptr_t h = fileapi::Open(ASourceFile, GENERIC_READ,
                                         W.RequireExclusiveAccess ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         OPEN_EXISTING, 0);
        if (h == INVALID_HANDLE_VALUE)
            throw EZQFTPAccessDenied(QStringLiteral("Cannot open file \"") + fsname::ForDisplay(ASourceFile) +
                                     QStringLiteral("\". ") + WindowsErrorText(GetLastOSError()));
        LocalSource = std::make_unique<QFile>();
        if (!LocalSource->open(int(h), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            fileapi::Close(h);
            throw EZQFTPAccessDenied(QStringLiteral("Cannot open file \"") + fsname::ForDisplay(ASourceFile) +
                                     QStringLiteral("\". ") + LocalSource->errorString());
        }
    } else if (ASource) {
        ASource->seek(0);
    }
    if (APut) SourceSize = ASource ? ASource->size() : LocalSource ? LocalSource->size() : SourceSize;

    if (!ASource && ((APut && ASourceFile.isEmpty()) || ADestFile.isEmpty()))
        throw EZQFTPError(QStringLiteral("FTP->ZQPut: incorrect parameters"));

    // A local file this call made for a download is not left behind by a transfer that failed,
    // except the temporary file of an automatic resume, which a later run goes on from.
    struct TDiscardMadeDownload {
        TTransferCall& call;
        bool done = false;
        ~TDiscardMadeDownload() {
            if (!done && call.MadeLocalDest && !call.AutoResume && !call.DestPath.isEmpty())
                LongDeleteFile(call.DestPath);
        }
    } discard{*this};

    bool ok = false;
    for (Attempt = 1;; ++Attempt) {
        if (Attempt > 1) {
            Retrying = true;
            const QString line = QStringLiteral("Attempt #") + QString::number(Attempt) +
                                 (APut ? QStringLiteral(" uploading ") : QStringLiteral(" downloading ")) + ASourceFile +
                                 (APut ? QStringLiteral(" to ") : QStringLiteral(" from ")) + ADestFile + u'.';
            runLogLine(line);
            protocolLine(ProtocolTime() + line);
        }
        CoreAction();
        if (Aborting()) {
            runLogLine(RunLogTime() + QStringLiteral("Transfer canceled around ") +
                       FormatSizeWithUnit(false, -1, W.ProgressWorkCount).trimmed() + QStringLiteral(" (") +
                       ASourceFile + u')');
            throw EZQFTPCanceled(txtOperationCanceled());
        }
        if (SizeCheck()) {
            ok = true;
            break;
        }
        if (Attempt > FTPRetries || Aborting() || W.RunServerLost()) break;
    }

    // A downloaded file has its mode before it takes its final name.
    if (ok && !APut && !ASource) ApplyDownloadedFileMode(DestPath);
    if (ok && UsesWorkingName) CheckWorkingDigest();
    // From here on the working file holds the complete new content: it is never discarded, as the
    // preparation of the target may already have taken the old file away.
    if (ok && UsesWorkingName) WorkingFileComplete = true;
    // An upload that takes its final name by a rename gets its times under the name it was sent
    // to: a rename on the server keeps the file's times, so the final name never holds the new
    // content with the time of its upload, not even when the server stops between the two steps
    // (the next run would take that file for one changed on the server). A server that refuses
    // the times there is asked again under the final name; a back-end without times keeps its
    // order.
    bool timesSet = false;
    if (ok && (AutoResume || UsesWorkingName)) {
        if (APut) timesSet = SetDestinationTimes(DestPath);
        ok = FinalRename();
    }
    if (ok && !timesSet) SetDestinationTimes(FinalDest);
    RecordEffectiveDestination(ok);
    LocalSource.reset();
    if (ok && AVerifyAfterCopy) {
        // The verification's own outcome (a retried copy included) is the call's outcome.
        Verify();
    }
    protocolLine(ProtocolTime() + QStringLiteral(" End of ZQGetOrPut, OK=") + boolText(ok));
    if (!ok) throw EZQFTPError(QStringLiteral("Transfer error"));
    if (!InPlaceKey.isEmpty()) W.Profile->UploadJournal()->Ended(InPlaceKey);
    discard.done = true;
}

// ---- The size check of an attempt

bool TTransferCall::SizeCheck() {
    TdmSyncFTP_Base& backend = *W.dmSyncFTP;
    const bool verifies = APut ? backend.DoVerifyUploadedFileSizes() : backend.DoVerifyDownloadedFileSizes();
    const bool applies = (verifies || ResumedThisAttempt) && !AVerifyAfterCopy &&
                         !W.VaxMode &&
                         (!(W.FTPSettings.FTPFlags & kWalkerTransfersNoSizeVerification) || AutoResume || ResumedThisAttempt) &&
                         !FoundComplete && !W.FTPSettings.ASCIIMode;
    if (!applies) return true;

    const int64_t s = SourceSize;
    int64_t d = GetDestFileSize(NeedEffectiveDestStamp);
    if (s != 0 && d < 0 && Aborting()) throw EZQFTPCanceled(txtOperationCanceled());
    KnownIncompleteFileSize = -1;
    if (d < 0) return false;
    if (s <= 0) return true;
    const QString sizes = QStringLiteral("dest size=%1, src size=%2").arg(d).arg(s);

    if (d > s) {
        const QString line = QStringLiteral("Copied file too big on dest (%1>%2) - deleting:").arg(d).arg(s) + DestPath;
        runLogLine(line);
        protocolLine(line);
        protocolLine(QStringLiteral("Calling ReconnectWithRetries after Copied file too big on dest"));
        try {
            W.ReconnectWithRetries();
        } catch (const std::exception& e) {
            const QString failure = QStringLiteral("Exception checking the connection: ") + ExceptionMessage(e);
            protocolLine(failure);
            runLogExceptionLine(failure);
        }
        try {
            if (APut) backend.FTPDelete(W.WideToFTPCharSet(DestPath));
            else if (!ASource) LongDeleteFile(DestPath);
            else rewindForFreshDownload(*ASource);
        } catch (const std::exception&) {
            // Whatever is left is replaced by the next attempt, which starts from scratch.
        }
        if (FTPRetries > Attempt && !DetectingTimezone) {
            runLogLine(QStringLiteral("Retrying because Transfer error, ") + sizes);
            CarriedResume = false;
            KnownIncompleteFileSize = 0;
            return false;
        }
        runLogLine(QStringLiteral("Transfer error, ") + sizes + QStringLiteral(" (") + DestPath + u')');
        throw EZQFTPIncomplete(QStringLiteral("Transfer error, ") + sizes);
    }

    if (d < s) {
        if (Aborting()) throw EZQFTPCanceled(txtOperationCanceled());
        // The server may still be writing the end of the file: two more looks, the second after a
        // fresh connection.
        for (int recheck = 1; recheck <= 2 && d != s; ++recheck) {
            AntiFreezeMessageProcessor();
            W.RetryWait(1, false);
            if (recheck == 2) {
                protocolLine(QStringLiteral("Calling ReconnectWithRetries during dest size checking"));
                W.ReconnectWithRetries();
            }
            AntiFreezeMessageProcessor();
            W.RetryWait(1, false);
            AntiFreezeMessageProcessor();
            d = GetDestFileSize(NeedEffectiveDestStamp);
        }
        if (d != s) {
            const QString now = QStringLiteral("dest size=%1, src size=%2").arg(d).arg(s);
            runLogLine(QStringLiteral("Transfer incomplete, ") + now + QStringLiteral(" (") + DestPath + u')');
            if (FTPRetries > Attempt && !DetectingTimezone) {
                CarriedResume = true;
                runLogLine(QStringLiteral("Retrying."));
                return false;
            }
            throw EZQFTPIncomplete(QStringLiteral("Transfer incomplete, ") + now);
        }
    }

    if (RunLogIsOpen() && (Retrying || ThreadLogActive()))
        runLogLine(QStringLiteral("Copied file size verified: dest size=%1, src size=%2").arg(d).arg(s) +
                   QStringLiteral(" (") + DestPath + u')');
    return true;
}

// ---- One attempt

void TTransferCall::CoreAction() {
    TdmSyncFTP_Base& backend = *W.dmSyncFTP;
    W.LastUploadedFile.clear();
    W.LastFileTime = 0;
    W.LastFileSize = 0;
    W.ProgressPercentage = 0;
    W.ProgressAddtoWorkCount = 0;
    ResumeStart = 0;
    TryCounter = 0;
    ProgressMark = -1;
    ResumedThisAttempt = false;
    // The size check of the previous attempt decides whether this one resumes.
    Resume = CarriedResume.value_or(AAppend) && !ResumeRefused;
    CarriedResume.reset();
    FoundComplete = false;
    CanResume = backend.FTPCanResume() && !ResumeRefused;
    W.MaintainWorkCount = false;

    for (;;) {
        const bool srcRemote = SourceIsRemote(), destRemote = DestIsRemote();
        QString src = srcRemote ? W.CompleteFTPPath(ASourceFile) : ASourceFile;
        QString dest = destRemote ? W.CompleteFTPPath(ADestFile) : ADestFile;
        if (Retrying) ++ThreadFTPRetryCount;
        protocolLine(ProtocolTime() + QStringLiteral(" ZQGetOrPut/CoreAction: ") + src + QStringLiteral("->") + dest +
                     QStringLiteral(" APut=") + boolText(APut) + QStringLiteral(" Resume=") + boolText(Resume));
        RetryNow = false;
        Transferred = false;

        try {
            FinalDest = dest;
            W.ProgressWorkCount = 0;
            if (!APut && AutoResume && SourceSize < 0) SourceSize = W.TravGetFileSize(src, false, false, true, 1, 0);
            // Without a size and a time there is no temporary name; a stream has no name at all.
            if (AutoResume && (SourceSize <= 0 || !TargetTimeStamp || dest.isEmpty())) AutoResume = false;
            // Where the server can rename, an upload goes to a working name beside its target and
            // takes the target's name only once complete and checked, so that a transfer cut short
            // leaves the old file whole. Appending continues the target itself; the test files of
            // a time-zone detection are the program's own. An object store (folders implied by
            // the keys) replaces an object only with a complete upload, and its rename is a copy
            // of the whole object: there the size check against the last complete upload serves.
            const bool objectStore = W.dmSyncFTP && !W.dmSyncFTP->FTPFoldersExplicitlyListed();
            if (APut && destRemote && !AutoResume && !AAppend && !dest.isEmpty() && !DetectingTimezone &&
                !W.VaxMode && !W.CallerUsesWorkingName && !objectStore && W.FTPCanRename()) {
                if (WorkingDest.isEmpty()) WorkingDest = uploadnames::PartName(dest);
                UsesWorkingName = true;
                if (W.Copier) W.Copier->UploadWentToWorkingName = true;
                dest = WorkingDest;
            }
            // An upload that writes the file's own name in place is recorded before it begins: a
            // run killed in the middle leaves a part there that looks newer than the source, and
            // only the record tells it from a newer file someone else wrote.
            if (APut && destRemote && !UsesWorkingName && !AutoResume && !AAppend && !dest.isEmpty() &&
                !DetectingTimezone && !W.CallerUsesWorkingName && InPlaceKey.isEmpty() && W.Profile && W.Copier &&
                W.Copier->PFileRec && SourceSize > 0) {
                InPlaceKey = W.Copier->PFileRec->GetRelativePath(true);
                W.Profile->UploadJournal()->Begun(InPlaceKey, SourceSize);
            }

            bool roundDone = false;
            if (AutoResume) {
                dest = MakeEncodedFileName(dest, *TargetTimeStamp, SourceSize);
                const auto presentSize = [&] {
                    return APut ? W.TravGetFileSize(dest, false, false, true, 0, 0) : localFileSize(dest);
                };
                int64_t p;
                if (KnownIncompleteFileSize >= 0 && KnownIncompleteFileSize <= SourceSize) {
                    p = KnownIncompleteFileSize;
                    // A caller's figure that claims the whole file is confirmed by the destination.
                    if (p == SourceSize) p = presentSize();
                } else {
                    p = presentSize();
                }
                if (p == SourceSize) {
                    DestPath = dest;
                    FoundComplete = true;
                    roundDone = true;
                } else {
                    Resume = p > kMinAutoResumeSize && p < SourceSize && CanResume && W.CanResume();
                    if (Resume) W.ProgressWorkCount = p;
                }
            } else if (APut && Resume) {
                const int64_t p = W.TravGetFileSize(dest, false, false, true, FTPRetries, 0);
                if (SourceSize > 0 && p == SourceSize && W.ProgressWorkCount == SourceSize) {
                    roundDone = true;
                } else if (SourceSize > 0 && p < SourceSize && W.ProgressWorkCount < SourceSize) {
                    Resume = p > 0;
                    if (Resume) W.ProgressWorkCount = p;
                } else {
                    Resume = false;
                    ++TryCounter;
                }
            }
            KnownIncompleteFileSize = -1;

            if (!roundDone) {
                if (!Resume) {
                    W.ProgressPercentage = 0;
                    W.ProgressAddtoWorkCount = 0;
                    ResumeStart = 0;
                    W.ResumedFrom = 0;
                } else {
                    ResumeStart = W.ProgressWorkCount;
                    W.ResumedFrom = ResumeStart;
                    ResumedThisAttempt = true;
                    runLogLine(RunLogTime() + QStringLiteral("Resuming from ") +
                               FormatSizeWithUnit(false, -1, W.ResumedFrom).trimmed() + QStringLiteral(" (") +
                               ASourceFile + u')');
                }
                DestPath = dest;

                try {
                    if (APut && destRemote) W.ChangeDirIfPathContainsOne(dest, true);
                    else if (!APut && srcRemote) W.ChangeDirIfPathContainsOne(src, true);
                } catch (const EZQFTPCanceled&) {
                    throw;
                } catch (const std::exception& e) {
                    throw EZQFTPError(ExceptionMessage(e) + QStringLiteral(" DIRECTORY NOT FOUND"));
                }

                W.MaintainWorkCount = true;
                UploadTime = 0;
                if (!ASource && RunLogIsOpen() && ThreadLogActive())
                    runLogLine(QStringLiteral("FTP Transfer from ") + src + QStringLiteral(" to ") + dest);

                if (APut && !ASource) {
                    backend.FTPPut(src, TargetTimeStamp, TargetCreationTimeStamp, W.WideToFTPCharSet(dest), SourceSize,
                                   ResumeStart, &UploadTime);
                } else if (APut) {
                    ASource->seek(0);
                    backend.FTPPut(*ASource, TargetTimeStamp, TargetCreationTimeStamp, W.WideToFTPCharSet(dest),
                                   SourceSize, ResumeStart, &UploadTime);
                } else if (!ASource) {
                    // The back-end writes into a file made here (never through a link, private
                    // until complete); one that exists is the caller's working file or the
                    // temporary file being resumed.
                    if (localFileSize(dest) < 0) {
                        QString made = dest;
                        const intptr_t h = fileapi::CreateWorkingFile(made, GENERIC_WRITE, 0);
                        if (h == INVALID_HANDLE_VALUE)
                            throw EZQFTPAccessDenied(QStringLiteral("Cannot create file \"") +
                                                     fsname::ForDisplay(dest) + QStringLiteral("\". ") +
                                                     WindowsErrorText(GetLastOSError()));
                        fileapi::Close(h);
                        MadeLocalDest = true;
                    }
                    backend.FTPGet(W.WideToFTPCharSet(src), dest, true, Resume);
                } else {
                    if (!Resume) rewindForFreshDownload(*ASource);
                    backend.FTPGet(W.WideToFTPCharSet(src), *ASource, Resume);
                }
                W.MaintainWorkCount = false;
                if (APut) W.LastUploadedFile = dest;
                Transferred = true;
            }
        } catch (const EZQFTPCanceled&) {
            W.MaintainWorkCount = false;
            throw;
        } catch (const EZQFTPAllocationExceeded& e) {
            W.MaintainWorkCount = false;
            if (W.Profile && RunLogIsOpen() && !Aborting())
                runLogExceptionLine(RunLogTime() + QStringLiteral("FTP Exception (3a): ") + ExceptionClassName(e) + u' ' +
                           e.Message() + QStringLiteral(" @ ") + AddressText(e));
            throw;
        } catch (const EElSFTPError& e) {
            W.MaintainWorkCount = false;
            const QString upper = e.Message().toUpper();
            if (RunLogIsOpen() && !upper.contains(QLatin1String("NO SUCH")) && !upper.contains(QLatin1String("NOT EXIST"))) {
                Retrying = true;
                const QString line = QStringLiteral("SSH Exception: ") + ExceptionClassName(e) + QStringLiteral(" Error=") +
                                     QString::number(e.ErrorCode) + u' ' + e.Message() + QStringLiteral(" @ ") +
                                     AddressText(e);
                runLogExceptionLine(line);
                protocolLine(line);
            }
            const bool timeWindow = W.Profile && W.Profile->AbortDueToTimeWindow(true);
            if (Aborting() || timeWindow) throw EZQFTPCanceled(txtOperationCanceled());
            W.ReconnectWithRetries();
            if (!CommonDecision(e, false)) throw;
        } catch (const EZQFTPSocketError& e) {
            W.MaintainWorkCount = false;
            const bool timeWindow = W.Profile && W.Profile->AbortDueToTimeWindow(true);
            if (RunLogIsOpen()) {
                if (timeWindow) {
                    runLogLine(QStringLiteral("End of Time Window reached."));
                } else if (!Aborting()) {
                    Retrying = true;
                    runLogExceptionLine(QStringLiteral("FTP Exception (4): ") + ExceptionClassName(e) + u' ' + e.Message() +
                               QStringLiteral(" @ ") + AddressText(e));
                }
            }
            if (Aborting() || timeWindow) throw EZQFTPCanceled(txtOperationCanceled());
            protocolLine(QStringLiteral("Calling ReconnectWithRetries after EZQFTPSocketError"));
            try {
                W.ReconnectWithRetries();
            } catch (const EZQFTPCanceled&) {
                throw;
            } catch (const std::exception&) {
                // The retry decision below finds the connection missing and says so.
            }
            if (!CalcCanRetryNow()) throw;
            RetryNow = true;
        } catch (const std::exception& e) {
            W.MaintainWorkCount = false;
            const bool timeWindow = W.Profile && W.Profile->AbortDueToTimeWindow(true);
            if (RunLogIsOpen()) {
                if (timeWindow) {
                    runLogLine(QStringLiteral("End of Time Window reached."));
                } else if (!Aborting()) {
                    Retrying = true;
                    runLogExceptionLine(QStringLiteral("FTP Exception (5): ") + ExceptionClassName(e) + u' ' +
                               ExceptionMessage(e) + QStringLiteral(" @ ") + AddressText(e));
                }
            }
            if (Aborting() || timeWindow) throw EZQFTPCanceled(txtOperationCanceled());
            if (!CommonDecision(e, true)) throw;
        }

        if (Resume) W.ProgressAddtoWorkCount = W.ProgressWorkCount;
        if (!Transferred && RetryNow) continue;
        W.ProgressAddtoWorkCount = 0;
        return;
    }
}

bool TTransferCall::CommonDecision(const std::exception& E, bool OtherException) {
    // The run found its server gone: no check and no repetition goes to it any more.
    if (W.RunServerLost()) return false;
    try {
        W.CheckConnectionWithRetries();
    } catch (const EZQFTPCanceled&) {
        throw;
    } catch (const std::exception& ce) {
        const QString line = QStringLiteral("Exception checking the connection: ") + ExceptionMessage(ce);
        protocolLine(line);
        runLogExceptionLine(line);
    }
    const QString message = ExceptionMessage(E);
    const QString u = message.toUpper();
    // Answers that no repetition changes.
    if (walkerTransfersContainsAny(u, {"NOT FOUND", "LOCKED", "CANNOT OPEN"})) return false;
    if (W.UseFTPLibrary == kWalkerTransfersMethodS3 && !u.contains(QLatin1String("MD5"))) return false;
    if (OtherException && walkerTransfersContainsAny(u, {"UNSUFFICIENT", "ERROR UPLOADING TO GOOGLE STORAGE"})) return false;
    if (tSyncFTPTraverser::IsAccessDeniedError(message)) return false;
    if (OtherException && message.contains(txtWebSpaceIsFull())) return false;

    // The server refuses to resume: start over at once, and never try resuming again in this call.
    if (walkerTransfersContainsAny(u, {"APPEND", "RESUME"}) && walkerTransfersContainsAny(u, {"NOT", "PERMIT"})) {
        CanResume = false;
        ResumeRefused = true;
        Resume = false;
        ++TryCounter;
        RetryNow = true;
        return true;
    }

    // A time-out after the last bytes went out: the file may be complete after all.
    if (OtherException && u.contains(QLatin1String("TIME")) && isFTPMethod(W.UseFTPLibrary) &&
        W.ProgressWorkCount + int64_t(W.dmSyncFTP->FTPRecvBufferSize()) >= SourceSize) {
        const bool sizeCheckFollows = APut && W.dmSyncFTP->DoVerifyUploadedFileSizes() &&
                                      !(W.dmSyncFTP->FTPSettings.FTPFlags & kWalkerTransfersNoSizeVerification);
        if (!sizeCheckFollows && GetDestFileSize(false) < SourceSize) return false;
        Transferred = true;
        W.MaintainWorkCount = false;
        Retrying = true;
        runLogLine(QStringLiteral("Transfer timed out, but we will check if it has completed nonetheless."));
        return true;
    }

    if (!CalcCanRetryNow()) return false;
    RetryNow = true;
    return true;
}

bool TTransferCall::CalcCanRetryNow() {
    if (W.RunServerLost()) {
        protocolLine(QStringLiteral("CalcCanRetryNow Result: False, the run's server is gone"));
        return false;
    }
    bool result = false;
    if (!W.FTPConnected()) {
        protocolLine(QStringLiteral("CalcCanRetryNow: not dmSyncFTP.FTPConnected"));
        try {
            W.ReconnectWithRetries();
        } catch (const EZQFTPCanceled&) {
            throw;
        } catch (const std::exception& e) {
            const QString line = QStringLiteral("CalcCanRetryNow: Exception reconnecting: ") + ExceptionMessage(e);
            protocolLine(line);
            runLogExceptionLine(line);
            protocolLine(QStringLiteral("CalcCanRetryNow Result: False"));
            return false;
        }
    }
    if (CanResume && !DetectingTimezone && W.ProgressWorkCount - ResumeStart > kResumeProgress &&
        W.ProgressWorkCount > ProgressMark) {
        // Real progress before the failure: go on from there at once, with a fresh count.
        Resume = true;
        ProgressMark = W.ProgressWorkCount;
        TryCounter = 0;
        result = true;
    } else if (TryCounter < FTPRetries && !DetectingTimezone) {
        const int32_t c = ++TryCounter;
        W.RetryWait(std::min(c, 10) * 4, false);
        // Another copier may have found the server gone meanwhile: the file is not tried again.
        if (W.RunServerLost()) {
            protocolLine(QStringLiteral("CalcCanRetryNow Result: False, the run's server is gone"));
            return false;
        }
        result = true;
    }
    protocolLine(QStringLiteral("CalcCanRetryNow Result: ") + boolText(result));
    return result;
}

int64_t TTransferCall::GetDestFileSize(bool NeedTimestamp) {
    const QString line = ProtocolTime() + QStringLiteral(" ZQGetOrPut/GetDestFileSize: ") + DestPath;
    protocolLine(line);
    int64_t result = -1;
    try {
        if (APut) result = W.TravGetFileSize(DestPath, NeedTimestamp, false, true, FTPRetries, 0);
        else if (ASource) result = ASource->size();
        else result = localFileSize(DestPath);
    } catch (const EZQFTPCanceled&) {
        throw;
    } catch (const std::exception& e) {
        const QString failure = line + QStringLiteral(", exception ") + ExceptionMessage(e);
        protocolLine(failure);
        runLogExceptionLine(failure);
        result = -1;
    }
    const QString answer = line + QStringLiteral(", Result=") + QString::number(result);
    protocolLine(answer);
    if (Retrying) runLogLine(answer);
    return result;
}
