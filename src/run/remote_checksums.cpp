// The run's side of the remote checksum service: the request file that asks the service, which runs
// beside the right side's files, for the slice or whole-file digests of some files, and the wait
// for and reading of a whole-file answer.
//
// The service is not part of this program; what binds is the exchange. A request lies in the right
// base folder as "Qarn.checksumrequest<computer><thread id>.<counter>.$$$": one relative path per
// line ('/' separators, no leading '/'), CP1252 with CR LF line ends, and a closing line
// "\\\ CHECKSUMREQ V5" (slice digests) or "\\\ CHECKSUMREQ V5 WHOLE FILE". The service takes a
// request once that closing line is there, so a local request only ever appears complete: it is
// written as its name + ".incomplete" and renamed. The answers lie next to the files they describe,
// named after them with ".Qarn.md5.$$$" (slices) or ".Qarn.md5w.$$$" (whole file); an empty answer
// means the service could not read the file.
//
// Waiting is done in pauses of 100 ms, so that an abort is seen at once, on the clock of the copier
// the wait is for (its WaitClockNow and WaitClockSleep), which tests replace to let the minutes of
// a wait pass at once.
#include "run/sync_profile_run.h"

#include "copy/copy_log_lines.h"
#include "filesystem/path_masks.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/env_vars.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/system_info.h"
#include "platform/code_pages.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"
#include "platform/thread_id.h"
#include "profile/app_state.h"
#include "profile/logging_options.h"
#include "profile/timer_log.h"
#include "run/run_exception_texts.h"
#include "traversal/ftp_folder_traverse.h"
#include "traversal/local_folder_traverse.h"

#include <QThread>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const QString kSliceAnswerExt = QStringLiteral(".Qarn.md5.$$$");
const QString kWholeAnswerExt = QStringLiteral(".Qarn.md5w.$$$");
const QString kRequestError =
    QStringLiteral("Error creating checksum request file.\r\nWrite access to the right base path is required!");
const QString kSendingRequest = QStringLiteral("Sending checksum request");
const QString kWaitingForAnswer = QStringLiteral("Waiting for remotely generated checksum file");
constexpr int64_t kSmallestPartialSize = 65536;
constexpr int32_t kPauseMs = 100;
constexpr double kSecondsPerDay = 86400.0;
// The service reads the request as another user may: readable by all, writable by us only.
constexpr uint32_t kRequestFileMode = 0644;

// Every copier thread numbers its own requests, so that parallel copiers never pick one name.
thread_local int32_t RequestCounter = 0;

bool TimingInfo() { return CopyLogDetail(logWithTimingInfo); }

QString BoolText(bool Value) { return Value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

QString RemoteChecksumsModeName(TCopyMode Mode) {
    return size_t(Mode) < CopyModeNames.size() ? QString::fromLatin1(CopyModeNames[Mode]) : QString::number(Mode);
}

// The computer's name as the service sees it in request names: asked once per process.
const QString& RequestComputerName() {
    static const QString name = [] {
        QString n = GetComputerNameStr();
        for (const char* var : {"HOSTNAME", "HOST", "COMPUTERNAME", "USER", "USERNAME"}) {
            if (!n.isEmpty()) break;
            n = GetEnvVar(QString::fromLatin1(var));
        }
        return n;
    }();
    return name;
}

// A path below the base as the service reads it: '/' separators and no leading '/'.
QString RequestLine(const QString& Path) {
    QString line = NormalizePath(Path, u'/');
    while (line.startsWith(u'/')) line.remove(0, 1);
    return line;
}

QByteArray RequestText(const QStringList& Lines) {
    QByteArray text;
    for (const QString& line : Lines) text += ToAnsi(line) + "\r\n";
    return text;
}

// Puts the request in place under Name once it is complete: the service may take up a request the
// moment its name appears. It is written as a working file of the ".incomplete" name and renamed;
// nothing of it is left behind when that fails. A hidden name would start with a dot, which the
// service does not look for, so the request stays visible.
void WriteLocalRequest(const QString& Name, const QByteArray& Text) {
    const QString incomplete = Name + QStringLiteral(".incomplete");
    // A run killed half-way through writing this very name left it; nobody else makes such a name.
    if (LongFileExists(incomplete)) fileapi::DeleteFile(incomplete);
    auto file = NewWinFile64();
    file->Name = incomplete;
    if (!file->CreateWorkingFile()) throw Exception(SystemMessage(file->ErrorCode) + QStringLiteral(": ") + incomplete);
    QString failure;
    if (file->Write(Text.constData(), int32_t(Text.size())) != Text.size())
        failure = SystemMessage(file->ErrorCode != 0 ? file->ErrorCode : int64_t(oserr::DiskFull)) +
                  QStringLiteral(": ") + incomplete;
    if (!file->Close() && failure.isEmpty()) failure = SystemMessage(file->ErrorCode) + QStringLiteral(": ") + incomplete;
    if (failure.isEmpty()) {
        fileapi::SetPermissions(incomplete, kRequestFileMode);
        // An earlier request of the same name comes from a thread of a run that has ended.
        if (RenameFileOver(incomplete, Name) != 0) failure = QStringLiteral("Cannot rename to ") + Name;
    }
    if (failure.isEmpty()) return;
    fileapi::DeleteFile(incomplete);
    throw Exception(failure);
}

// Uploads the request through the remote walker's back-end from a local temporary file, which goes
// again in every case.
void UploadRequest(const QString& Name, const QByteArray& Text, tZQFolderTraverse* Walker) {
    tZQFTPFolderTraverse* remote = FindRemoteWalker(Walker);
    if (!remote || !remote->dmSyncFTP) throw Exception(QStringLiteral("No connection to the right side for ") + Name);
    QString local;
    MakeTempFileName(false, QStringLiteral(".$$$"), local);
    struct TTempGone {
        QString Name;
        ~TTempGone() {
            if (LongFileExists(Name)) fileapi::DeleteFile(Name);
        }
    } tempGone{local};
    TSafeWriteOptions options;
    options.NoReplace = true;
    if (const int code = SafeWriteFile(local, Text, options); code != 0)
        throw Exception(SystemMessage(code) + QStringLiteral(": ") + local);
    TWin32FindDataW found;
    const TFileTime written = fileapi::GetFindData(local, found) ? found.ftLastWriteTime : 0;
    // The request is new on the server: a whole upload, no append, under a working name until it is
    // complete, so that the service never reads half a request; the walker's transfer retries,
    // reconnects and checks the size the server reports.
    remote->ZQPut(local, nullptr, Text.size(), false, false, false, nullptr, Name, false, true, -1,
                  written ? &written : nullptr, written ? &written : nullptr, false);
}

}  // namespace

bool tSyncProfileRun::SendRemoteMD5Request(const QString& ForFile, const QString& RealPath, bool WholeFile,
                                           tZQFolderTraverse* Traverser, bool IsFTP) {
    // 1.
    bool result = true;
    QString forText = ForFile.isEmpty() ? QString() : QStringLiteral(" for ") + PathForLog(ForFile, false);
    QStringList lines;
    const QString answerExt = WholeFile ? kWholeAnswerExt : kSliceAnswerExt;
    // An answer left from an earlier request must not pass for the answer to this one.
    const auto dropOldAnswer = [&](const QString& Relative) {
        if (IsFTP || !(AlwaysCopy || WholeFile)) return;
        const QString answer = NormalizePath(RealPath + u'/' + Relative + answerExt, u'/');
        if (LongFileExists(answer)) fileapi::DeleteFile(answer);
    };

    // 2. One file.
    if (!ForFile.isEmpty()) {
        lines << RequestLine(ForFile);
        dropOldAnswer(lines.last());
    }

    // 3. Every entry of the list that partial updating will need the right side's digests of.
    if (ForFile.isEmpty() && FileList) {
        const TAppState& program = AppState();
        const int64_t minSize = std::max<int64_t>(kSmallestPartialSize, program.MinPartialSize.load());
        const QString forMasks = program.ForPartialMasks(), notForMasks = program.NotForPartialMasks();
        for (qsizetype i = 0; i < FileList->size(); ++i) {
            TFileListEntry* e = FileList->at(i);
            if (!e) continue;
            const QString rightName = e->GetRightName();
            const bool sameName = e->GetName() == rightName;
            const bool matchesEncoding = e->RightNameMatchesEncoding();
            const QString relative =
                RequestLine(FlatRightSide ? rightName : e->GetRelativeFolder() + u'/' + rightName);
            const bool share = (e->Flags & IsShare) != 0;
            if (TimingInfo())
                CopyLogLine(QString::number(i).rightJustified(4) + QStringLiteral(". ") + relative +
                            QStringLiteral(": ") +
                            QStringList{BoolText(e->GetActionFlagBit2()), BoolText(share), BoolText(e->GetIsFolder()),
                                        BoolText(e->GetHasLeftData()), BoolText(e->GetHasRightData()),
                                        QString::number(e->LeftSize), QString::number(e->RightSize),
                                        QString::number(kSmallestPartialSize), BoolText(sameName),
                                        BoolText(matchesEncoding), RemoteChecksumsModeName(e->CopyMode)}
                                .join(u' '));
            const QString relFolderPath = e->GetRelativePath(true);
            const bool needed =
                e->GetActionFlagBit2() && !share && !e->GetIsFolder() && e->GetHasLeftData() &&
                e->GetHasRightData() && e->LeftSize >= minSize && e->RightSize >= minSize &&
                (forMasks.trimmed().isEmpty() || MatchesMaskList(e->GetName(), relFolderPath, forMasks, QString())) &&
                !MatchesMaskList(e->GetName(), relFolderPath, notForMasks, QString()) &&
                (sameName || matchesEncoding) && (e->CopyMode == cmLeftToRight || e->CopyMode == cmRightToLeft);
            if (!needed) continue;
            if (TimingInfo()) CopyLogLine(QStringLiteral("Checksum needed for: ") + relative);
            lines << relative;
            e->SetRemoteMD5Requested(true);
            dropOldAnswer(relative);
        }
    }

    // 4.
    QString requestName;
    if (lines.isEmpty()) {
        if (TimingInfo()) CopyLogLine(CopyLogTime() + QStringLiteral(": Not ") + kSendingRequest);
    } else {
        // 5.
        if (ForFile.isEmpty()) forText = QStringLiteral(" for ") + QString::number(lines.size()) + QStringLiteral(" file(s)");
        if (TimingInfo()) {
            CopyLogLine(CopyLogTime() + QStringLiteral(": ") + kSendingRequest + forText);
            CopyLogLine(QString());
        }

        // 6.
        lines << (WholeFile ? QStringLiteral("\\\\\\ CHECKSUMREQ V5 WHOLE FILE") : QStringLiteral("\\\\\\ CHECKSUMREQ V5"));
        ++RequestCounter;
        requestName = NormalizePath(RealPath + QStringLiteral("/Qarn.checksumrequest") + RequestComputerName() +
                                        QString::number(CurrentThreadId()) + u'.' + QString::number(RequestCounter) +
                                        QStringLiteral(".$$$"),
                                    u'/');
        const QByteArray text = RequestText(lines);

        std::unique_ptr<tZQFolderTraverse> localWalker;
        tZQFolderTraverse* walker = Traverser;
        if (!walker) {
            localWalker = std::make_unique<tZQWindowsFolderTraverse>();
            walker = localWalker.get();
        }
        try {
            // 7. Without the base folder there is nowhere to put the request; the questions of the
            // retry handling always go through the run's own copier.
            bool exists = false;
            for (;;) {
                AntiFreezeMessageProcessor();
                exists = walker->DirectoryExists(RealPath, false);
                if (exists || !GlobalFileCopier) break;
                if (GlobalFileCopier->EndOfRetryLoop(nullptr, false, walker->InOutRes, false, kRequestError)) break;
            }
            if (!exists) {
                const QString why = !walker->ErrorMsg.isEmpty()
                                        ? walker->ErrorMsg
                                        : SystemMessage(walker->InOutRes != 0 ? walker->InOutRes : oserr::PathNotFound);
                throw Exception(why);
            }

            // 8.
            if (IsFTP)
                UploadRequest(requestName, text, walker);
            else
                WriteLocalRequest(requestName, text);
        } catch (const std::exception& E) {
            result = false;
            const QString message = ExceptionMessage(E);
            if (CopyLogOpen())
                CopyLogLine(QStringLiteral("\r\n") + CopyLogTime() + QStringLiteral(": ") + kRequestError +
                            QStringLiteral("\r\n") + message);
            if (IsGuiThread && !RunningUnattended) ESCWarning(kRequestError + QStringLiteral("\r\n") + message, false);
        }
    }

    // 9.
    if (result && ForFile.isEmpty()) mainremoterequestfilename = requestName;
    return result;
}

bool tSyncProfileRun::LoadRemoteMD5DataFor(const QString& Path, bool isRight, bool WholeFile, TMD5& theMD5,
                                           TObject* FileCopier, tZQFolderTraverse* TheTraverser,
                                           int64_t theFileSize) {
    // 1. Never the digest of an answer itself.
    if (theFileSize <= 0 || Path.contains(kWholeAnswerExt) || Path.contains(kSliceAnswerExt)) return false;

    // 2.
    const bool remote = isRight ? RightIsFTP : LeftisFTP;
    TFileCopyClass* copier = dynamic_cast<TFileCopyClass*>(FileCopier);
    if (!copier) copier = GlobalFileCopier;
    if (copier) copier->CurrentActivity = acWaitingForMD5;
    // The copier's clock is protected; the run is its friend.
    const auto now = [copier] { return copier ? copier->WaitClockNow() : LocalNow(); };
    const auto sleep = [copier](int32_t Milliseconds) {
        if (copier)
            copier->WaitClockSleep(Milliseconds);
        else
            QThread::msleep(static_cast<unsigned long>(Milliseconds));
    };
    const QString answer = Path + (WholeFile ? kWholeAnswerExt : kSliceAnswerExt);
    std::unique_ptr<tZQFolderTraverse> localWalker;
    tZQFolderTraverse* walker = TheTraverser;
    if (!walker) {
        localWalker = std::make_unique<tZQWindowsFolderTraverse>();
        walker = localWalker.get();
    }
    tZQFTPFolderTraverse* remoteWalker = remote ? FindRemoteWalker(walker) : nullptr;
    QString localFile = answer;
    if (remote) MakeTempFileName(false, QStringLiteral(".$$$"), localFile);
    auto file = NewWinFile64();
    file->Name = localFile;
    const auto setStatus = [this](const QString& Text) {
        if (SR) {
            TResultsChanging changing(*SR);
            ASyncStatus = Text;
        } else {
            ASyncStatus = Text;
        }
    };
    const auto deleteAnswer = [&] {
        bool existed = false;
        if (remote) {
            if (LongFileExists(localFile)) fileapi::DeleteFile(localFile);
            if (remoteWalker) remoteWalker->DeleteFile(answer, existed);
        } else {
            LongDeleteFile(answer);
        }
    };

    bool result = false;
    try {
        // 3.
        int64_t waited = 0;
        bool waitingLogged = false;
        bool opened = false;
        for (;;) {
            const TDateTime passStart = now();
            int64_t size = walker->FileSize(answer, 1);
            for (int polls = 1; size == 0 && polls < 5; ++polls) {
                sleep(250);
                size = walker->FileSize(answer, 1);
            }
            if (size == 0) {
                file.reset();
                deleteAnswer();
                CopyLogLine(QStringLiteral("Remote service unable to generate checksums for ") + PathForLog(Path, false) +
                            QStringLiteral(" (file locked or access problem?)"));
                break;
            }
            if (size > 0) {
                if (remote && remoteWalker) {
                    try {
                        remoteWalker->ZQGet(answer, localFile, -1, false, false, copier, false, false, false, -1, nullptr,
                                            nullptr);
                    } catch (const std::exception& E) {
                        CopyLogLine(QStringLiteral("Error downloading MD5 checksums from server: ") + ExceptionMessage(E));
                        if (LongFileExists(localFile)) fileapi::DeleteFile(localFile);
                    }
                }
                if (file->OpenForReading(false)) {
                    opened = true;
                    break;
                }
            }

            // No answer yet, or one that cannot be read yet.
            if (waited >= TPartialUpdateLogic::RemoteChecksumWaitLimit(theFileSize)) {
                file.reset();
                if (TimingInfo())
                    CopyLogLine(CopyLogTime() + QStringLiteral(" Gave up waiting for checksum file for ") +
                                PathForLog(Path, false));
                break;
            }
            if (!waitingLogged && TimingInfo()) CopyLogLine(CopyLogTime() + u' ' + kWaitingForAnswer);
            waitingLogged = true;
            const int pauses = waited <= 5 ? 10 : 50;
            bool aborting = false;
            for (int i = 0; i < pauses && !aborting; ++i) {
                setStatus(kWaitingForAnswer + QStringLiteral(" (") + ExtractFileNameEx(Path) + QStringLiteral(" - ") +
                          QString::number(waited) + QStringLiteral("s)"));
                if (copier) copier->CurrentActivity = acWaitingForMD5;
                if (IsGuiThread) {
                    NotifyPreparatoryStep(TotalSteps + 1, TotalSteps, 0,
                                          QStringLiteral("Waiting for checksum file (") + QString::number(waited) +
                                              QStringLiteral("s)"),
                                          false, false, true);
                    AntiFreezeMessageProcessor();
                }
                aborting = DoEnquireAborting(true, true);
                if (!aborting) sleep(kPauseMs);
            }
            if (aborting) {
                file.reset();
                break;
            }
            waited += int64_t(std::floor((now() - passStart) * kSecondsPerDay + 0.001));
        }

        // 4.
        if (opened) {
            theMD5 = TMD5(MD5DigestLength, '\0');
            const int32_t got = file->Read(theMD5.data(), MD5DigestLength);
            if (got != MD5DigestLength) {
                theMD5.clear();
                CopyLogLine(CopyLogTime() + QStringLiteral(" Checksum file is not valid for ") + PathForLog(Path, false));
            } else if (waitingLogged) {
                CopyLogLine(CopyLogTime() + QStringLiteral(" Read checksum file successfully for ") +
                            PathForLog(Path, false));
            }
            file->Close();
            deleteAnswer();
            result = got == MD5DigestLength;
        }
    } catch (const std::exception& E) {
        // 5.
        result = false;
        CopyLogLine(QStringLiteral("Exception getting MD5 for ") + PathForLog(Path, false) + QStringLiteral(": ") +
                    ExceptionMessage(E));
    }
    setStatus(QString());
    if (file) file->Close();
    if (remote && LongFileExists(localFile)) fileapi::DeleteFile(localFile);
    return result;
}
