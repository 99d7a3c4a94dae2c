// The transfer of finished ZIP packages to the destination: the manager of the run, and the
// transfer of one package part by part (remote through the walker's upload, local through a
// block copy into a working file that takes the part's name in one rename).
#include "copy/package_transfer.h"

#include "copy/copier_tool_manager.h"
#include "copy/file_copy_class.h"
#include "filesystem/file_objects.h"
#include "filesystem/name_encoding.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/exceptions.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/remote_path.h"
#include "platform/file_api.h"
#include "platform/logon_identity.h"
#include "platform/os_error.h"
#include "profile/sync_profile_base.h"
#include "profile/timer_log.h"
#include "remote/sync_ftp_traverser.h"
#include "traversal/ftp_folder_traverse.h"

#include <chrono>
#include <vector>

namespace {

constexpr int32_t kAborted = 217;
constexpr int32_t kRemoteFailure = 99;
constexpr int32_t kReadFailure = 100;
constexpr int32_t kWriteFailure = 101;
constexpr int32_t kRenameFailure = 5;
constexpr int32_t kInvalidName = 123;
// The block size of the local part copy.
constexpr int32_t kBlockSize = 65512;
// A source part that cannot be opened is tried again this often, 100 ms apart.
constexpr int kOpenRetries = 101;

// The OS error a failed file operation left, never 0.
int32_t errorOr(int64_t Code, int32_t Fallback) { return Code != 0 ? int32_t(Code) : Fallback; }

}  // namespace

// ---- The transfer of one package

TPackageTransferThread::TPackageTransferThread(const QString& _Source, const QString& _Dest,
                                               tZQFolderTraverse* _DestTrav, TdmPackageTransfer* _PTDM,
                                               tCopierRun* _Profile, int32_t _NumSplits,
                                               TPackageProgressView* _Progress, const TFTPSettings& _DestFTPSettings)
    : Source(_Source), Dest(_Dest), NumSplits(_NumSplits), DestTrav(_DestTrav), DestFTPSettings(_DestFTPSettings),
      Profile(_Profile), PTDM(_PTDM), Progress(_Progress) {}

TPackageTransferThread::~TPackageTransferThread() {
    if (FThread.joinable()) FThread.join();
}

void TPackageTransferThread::Start() {
    FThread = std::thread([this] {
        Execute();
        {
            std::lock_guard lock(FDoneLock);
            FDone = true;
        }
        FDoneSignal.notify_all();
    });
}

int32_t TPackageTransferThread::ZQWaitFor() {
    if (FThread.joinable()) {
        // The GUI thread keeps answering its events while it waits; any other thread just waits.
        std::unique_lock lock(FDoneLock);
        while (!FDoneSignal.wait_for(lock, std::chrono::milliseconds(200), [this] { return FDone; })) {
            lock.unlock();
            AntiFreezeMessageProcessor();
            lock.lock();
        }
        lock.unlock();
        FThread.join();
    }
    return ReturnValue;
}

void TPackageTransferThread::Execute() {
    ReturnValue = kAborted;
    // The transfer runs once per object: freeing an object whose transfer ran in the caller's
    // thread never runs it again.
    if (InExecute || Terminated) return;
    InExecute = true;
    const bool remote = IsRemotePath(Dest);
    // The parts are moved with the rights of the account the run acts as; a thread of its own is
    // itself again at the end, the caller's thread acts as it did before.
    const TImpersonationScope runAs(LogOnToken);
    if (!runAs.Ok()) {
        // Never move the parts with the program's own rights where the run may only use the user's.
        FTPPackErrorMsg = WindowsErrorText(GetLastOSError());
        ReturnValue = remote ? kRemoteFailure : errorOr(GetLastOSError(), kWriteFailure);
        if (PTDM && PTDM->SourceFileKept.isEmpty()) PTDM->SourceFileKept = Source;
        pbpos = 100;
        ShowPackageProgress();
        ShowPackageProgress();
        return;
    }

    const QString packageSource = Source, packageDest = Dest;
    // The first failure decides the result; the other parts are still tried, so that as little as
    // possible is left to send next time.
    int32_t firstFailure = 0;
    QString firstMessage;
    for (int32_t n = NumSplits; n >= 0; --n) {
        SplitNum = n;
        try {
            Source = n == 0 ? packageSource : ZipPartInfo(packageSource, n);
            Dest = n == 0 ? packageDest : ZipPartInfo(packageDest, n);
        } catch (const std::exception& E) {
            FTPPackErrorMsg = ExceptionMessage(E);
            if (firstFailure == 0) firstFailure = kInvalidName;
            break;
        }
        const int32_t code = SendPart(n, remote);
        if (code == 0) {
            // The part arrived: it leaves the local package folder. On Linux a link to a folder is
            // removed like a file, so no folder removal is needed for one.
            LongDeleteFile(Source);
        } else {
            if (firstFailure == 0) {
                firstFailure = code;
                firstMessage = FTPPackErrorMsg;
            }
            if (PTDM && PTDM->SourceFileKept.isEmpty()) PTDM->SourceFileKept = Source;
        }
        if (Profile && Profile->DoEnquireAborting(true, true)) {
            if (n > 0) {
                if (firstFailure == 0) firstFailure = kAborted;
                // The parts not yet sent stay; the next one to send is named.
                if (PTDM && PTDM->SourceFileKept.isEmpty()) {
                    try {
                        PTDM->SourceFileKept = n - 1 == 0 ? packageSource : ZipPartInfo(packageSource, n - 1);
                    } catch (const std::exception&) {
                        PTDM->SourceFileKept = packageSource;
                    }
                }
            }
            break;
        }
    }
    // The report names the first failure, not a later part's.
    if (firstFailure != 0 && firstFailure != kAborted && firstFailure != kInvalidName) FTPPackErrorMsg = firstMessage;
    ReturnValue = firstFailure;

    pbpos = 100;
    ShowPackageProgress();
    ShowPackageProgress();
}

int32_t TPackageTransferThread::SendPart(int32_t n, bool Remote) {
    // The run's external copying tool sends the part where the run names one; the own copy
    // follows only when there is none, or when the tool failed and lets the program copy instead.
    if (Profile && !Profile->NoMoreExternalCopying && !Profile->ExternalCopyingTool.isEmpty()) {
        if (std::unique_ptr<TCopierToolManager> tool = Profile->CreateExternalToolManager(
                QString::fromLatin1(Profile->ExternalCopyingTool), Profile->ExternalToolPassword)) {
            // At once, left to right, as a file of no entry whose size the tool reads itself.
            QString from = Source;
            bool otherFilesFailed = false;
            int64_t result;
            try {
                result = tool->CopyFile(from, Dest, true, nullptr, true, false, -1, nullptr, otherFilesFailed);
            } catch (const std::exception& E) {
                // A destination name the tool cannot give (a second package under the same name).
                FTPPackErrorMsg = PathForLog(Dest, false) + QStringLiteral(": ") + ExceptionMessage(E);
                result = kRemoteFailure;
            }
            if (result == 0) return 0;
            if (!tool->FallsBack()) {
                if (FTPPackErrorMsg.isEmpty())
                    FTPPackErrorMsg = PathForLog(Dest, false) + QStringLiteral(": the external copying tool failed (") +
                                      QString::number(result) + u')';
                return int32_t(result);
            }
            FTPPackErrorMsg.clear();
        }
    }
    if (Remote) return FileCopyFTP(NumSplits - n + 1, NumSplits + 1);
    return CopyPackagePartLocally();
}

int32_t TPackageTransferThread::FileCopyFTP(int32_t partnum, int32_t partcount) {
    TFileCopyClass* copier = PTDM ? PTDM->TheCopier : nullptr;
    std::unique_ptr<tZQFolderTraverse> ownWalker;
    tZQFTPFolderTraverse* walker = nullptr;
    try {
        if (DestTrav) {
            walker = dynamic_cast<tZQFTPFolderTraverse*>(DestTrav);
            if (Progress) Progress->Hide();
            if (Profile) {
                Profile->NotifyProcessingFile(partcount <= 1 ? QStringLiteral("Copying ZIP Package To Destination")
                                                             : QStringLiteral("Copying ZIP Package To Destination ") +
                                                                   QString::number(partnum) + u'/' +
                                                                   QString::number(partcount),
                                              true, true, true, true, false);
                Profile->CurrentlyUploadingZIPPackage = true;
            }
        } else if (Profile) {
            // A connection of the transfer's own.
            TFTPSettings settings = DestFTPSettings;
            ownWalker = Profile->CreateCopierTraverser(Dest, settings, false, true, false, false, false, false, false,
                                                       false, false);
            walker = dynamic_cast<tZQFTPFolderTraverse*>(ownWalker.get());
        }
        if (!walker) throw EZQFTPNotConnected(QStringLiteral("Cannot access ") + PathForLog(Dest, false));
        if (copier) {
            copier->Stage = 1;
            copier->NumStages = 1;
            copier->SetPosition(0);
        }
        walker->TheFileSize = GetLongFileSize(Source);
        // A connection that cannot be had again is reported with the walker's reason.
        if (!walker->FTPConnected() && !walker->CheckConnection())
            throw EZQFTPNotConnected(walker->ErrorMsg.isEmpty() ? QStringLiteral("Not connected") : walker->ErrorMsg);
    } catch (const std::exception& E) {
        const QString message = ExceptionMessage(E);
        if (!message.isEmpty()) FTPPackErrorMsg = PathForLog(Dest, false) + QStringLiteral(": ") + message;
        return kRemoteFailure;
    }

    const QString destPath = URLPathPart(Dest);
    try {
        int32_t folders = 0;
        walker->FTPMakeSurePathExists(destPath, folders, true, true);
        if (copier) copier->TheName = ExtractFileNameEx(URLPathPart(Dest));
        UploadPart(walker, destPath);
        return 0;
    } catch (const std::exception& E) {
        QString message = ExceptionMessage(E) + QStringLiteral(", LastGlobalCheckPoint:") +
                          QString::fromLatin1(GlobalLastCheckPoint());
        message.remove(QStringLiteral("\r\n"));
        message.remove(destPath + QStringLiteral(": "));
        FTPPackErrorMsg = message;
        return kRemoteFailure;
    }
}

void TPackageTransferThread::UploadPart(tZQFTPFolderTraverse* Walker, const QString& DestPath) {
    TFileCopyClass* copier = PTDM ? PTDM->TheCopier : nullptr;
    const bool verify = Profile && Profile->VerifyAfterCopy;
    const bool retryVerify = Profile && Profile->RetryOnFailedVerification;
    if (!Walker->CanRename()) {
        Walker->ZQPut(Source, nullptr, 0, false, verify, retryVerify, copier, Dest, false, false, -1, nullptr, nullptr,
                      false);
        return;
    }
    if (Profile && Profile->AutoResume) {
        TFileTime lastWrite = 0;
        if (GetLongFileSize(Source, &lastWrite) <= 0)
            throw Exception(QStringLiteral("ZIP Package missing or empty:") + Source);
        Walker->ZQPut(Source, nullptr, 0, false, verify, retryVerify, copier, Dest, false, true, -1, &lastWrite,
                      &lastWrite, false);
        return;
    }
    // Sent under a working name that takes the final name at the end. Only that working name is
    // ever removed after a failure: a package of the same name that was there before this attempt
    // is not ours and is never replaced (the rename into place does not replace an existing item).
    const QString working = Dest + QStringLiteral(".$$$");
    try {
        // The walker needs no working name of its own for a name that already is one.
        struct TOwnWorkingName {
            tSyncFTPTraverser* walker;
            explicit TOwnWorkingName(tZQFTPFolderTraverse* W) : walker(dynamic_cast<tSyncFTPTraverser*>(W)) {
                if (walker) walker->CallerUsesWorkingName = true;
            }
            ~TOwnWorkingName() {
                if (walker) walker->CallerUsesWorkingName = false;
            }
        } ownWorkingName(Walker);
        Walker->ZQPut(Source, nullptr, 0, false, verify, retryVerify, copier, working, false, false, -1, nullptr,
                      nullptr, false);
        if (!Walker->RenameFileEx(working, DestPath, nullptr, nullptr))
            throw EZQFTPError(Walker->ErrorMsg.isEmpty() ? QStringLiteral("Cannot rename ") + URLPathPart(working)
                                                         : Walker->ErrorMsg);
    } catch (...) {
        try {
            bool existed = false;
            Walker->DeleteFile(URLPathPart(working), existed);
        } catch (const std::exception&) {
            // The working file may not exist at all; the failure itself is what counts.
        }
        throw;
    }
}

int32_t TPackageTransferThread::CopyPackagePartLocally() {
    LastIOresult = 0;
    tWinFile64 src, dst;
    src.Name = Source;
    for (int attempt = 0; !src.OpenForReading(false); ++attempt) {
        if (attempt == kOpenRetries) return errorOr(src.ErrorCode, kReadFailure);
        ProfileUnitSleep(100);
        AntiFreezeMessageProcessor();
    }
    const int64_t size = src.GetSize();
    std::unique_ptr<tZQFileStat> stat = src.GetStat(false);
    const bool autoResume = Profile && Profile->AutoResume;
    const bool keepIncomplete = autoResume && stat;
    // The part is written under a name of its own and takes the part's name in one rename at the
    // end, so the destination never holds a part that is not whole.
    if (keepIncomplete) {
        dst.Name = MakeEncodedFileName(Dest, static_cast<tWinFile64Stat&>(*stat).LastWriteTime, size);
        if (!dst.CreateNew()) {
            src.Close();
            return errorOr(dst.ErrorCode, kWriteFailure);
        }
    } else {
        dst.Name = TFileCopyClass::MakeWorkingFileName(Dest);
        if (!dst.CreateWorkingFile()) {
            src.Close();
            return errorOr(dst.ErrorCode, kWriteFailure);
        }
    }
    const auto failWith = [&](int32_t Code) {
        src.Close();
        dst.Close();
        if (!keepIncomplete) dst.Delete();
        return Code;
    };

    if (Progress) {
        pbpos = 0;
        ShowPackageProgress();
    }
    std::vector<char> buffer(kBlockSize);
    const int32_t step = std::min(10 * (NumSplits + 1), 50);
    int64_t copied = 0;
    while (copied < size) {
        if (IsGuiThread) AntiFreezeMessageProcessor();
        const int32_t want = int32_t(std::min<int64_t>(kBlockSize, size - copied));
        const int32_t got = src.Read(buffer.data(), want);
        // A source that ends before its size was reached counts as a read failure too.
        if (got <= 0) return failWith(kReadFailure);
        const int32_t written = dst.Write(buffer.data(), got);
        if (written != got) {
            LastIOresult = int32_t(dst.ErrorCode);
            return failWith(errorOr(LastIOresult, kWriteFailure));
        }
        copied += got;
        if (Profile && Profile->DoEnquireAborting(true, true)) return failWith(errorOr(LastIOresult, kWriteFailure));
        if (Progress && size > 0) {
            pbpos = int32_t(copied * 100 / size);
            if (pbpos > setpbpos + step) ShowPackageProgress();
        }
    }
    src.Close();
    if (stat) dst.SetTimes(*stat);
    if (!dst.Close()) return failWith(errorOr(dst.ErrorCode, kWriteFailure));
    // A working file is made private; the part takes the permissions the local part has.
    uint32_t uid = 0, gid = 0, mode = 0;
    if (fileapi::GetOwnership(Source, uid, gid, mode)) fileapi::SetPermissions(dst.Name, mode & 0777);
    // Never replaces an item already there: a package of that name that this run did not send
    // stays as it is, and the part stays in the local package folder.
    if (!LongRenameFile(dst.Name, Dest)) {
        const int32_t code = errorOr(ThreadLastOSError, kRenameFailure);
        if (!keepIncomplete) LongDeleteFile(dst.Name);
        return code;
    }
    return 0;
}

void TPackageTransferThread::ShowPackageProgress() {
    if (!Progress) return;
    if (pbpos == 100 && SplitNum == 0 && Progress->Position() == 100) {
        Progress->Hide();
    } else {
        const int32_t shown = ((NumSplits - SplitNum) * 100 + pbpos) / (NumSplits + 1);
        if (shown >= 0 && shown <= 100) Progress->SetPosition(shown);
    }
    setpbpos = pbpos;
}

// ---- The manager

TdmPackageTransfer::TdmPackageTransfer() = default;

TdmPackageTransfer::~TdmPackageTransfer() { WaitUntilThreadFinished(); }

bool TdmPackageTransfer::StartPackageTransfer(const QString& Source, const QString& Dest, int32_t _NumSplits,
                                              TPackageProgressView* Progress, tCopierRun* theProfile,
                                              TFileCopyClass* _theCopier, const TFTPSettings& DestFTPSettings,
                                              tZQFolderTraverse* DestTrav) {
    WaitUntilThreadFinished();
    Profile = theProfile;
    TheCopier = _theCopier;
    ReturnValue = 0;
    FTPPackErrorMsg.clear();
    SourceFileKept.clear();
    auto thread = std::make_unique<TPackageTransferThread>(Source, Dest, DestTrav, this, theProfile, _NumSplits,
                                                           Progress, DestFTPSettings);
    if (theProfile) thread->LogOnToken = theProfile->LogOnToken;
    // A second package asked for under the same name goes to "<name>-2.zip", a third to "-3".
    if (!LastDesiredDest.isEmpty() && LastDesiredDest == Dest) {
        ++DupCounter;
        thread->Dest.insert(std::max<qsizetype>(0, thread->Dest.size() - 4),
                            u'-' + QString::number(DupCounter + 1));
    } else {
        DupCounter = 0;
    }
    // The name the package is sent under, so that the count of packages still waiting at the
    // destination looks for the file that is really there.
    DestPackagesList.append(thread->Dest);
    LastDesiredDest = Dest;
    LastDest = thread->Dest;

    if (IsRemotePath(Dest)) {
        thread->Execute();
        ReturnValue = thread->ReturnValue;
        FTPPackErrorMsg = thread->FTPPackErrorMsg;
        thread.reset();
        if (Profile) Profile->CurrentlyUploadingZIPPackage = false;
    } else {
        std::lock_guard lock(FLock);
        Thread = std::move(thread);
        Thread->Start();
    }
    return ReturnValue == 0;
}

void TdmPackageTransfer::WaitUntilThreadFinished() {
    std::unique_ptr<TPackageTransferThread> thread;
    {
        std::lock_guard lock(FLock);
        thread = std::move(Thread);
    }
    if (!thread) return;
    if (thread->Started() && !thread->Terminated) {
        const int32_t code = thread->ZQWaitFor();
        if (code != 0) ReturnValue = code;
        if (!thread->FTPPackErrorMsg.isEmpty()) FTPPackErrorMsg = thread->FTPPackErrorMsg;
    }
}

int32_t TdmPackageTransfer::CountZIPPackagesStillExist(tZQFolderTraverse* Trav) {
    if (!Trav) return 0;
    int32_t count = 0;
    for (qsizetype i = 0; i < DestPackagesList.size();) {
        if (Trav->FileExists(DestPackagesList.at(i), false, 1)) {
            ++count;
            ++i;
        } else {
            DestPackagesList.removeAt(i);
        }
    }
    return count;
}
