// Writing the destination: the file the copy writes (a working file beside the destination, or
// the destination itself when appending or when the run opens existing files), taking ownership
// when access is denied, the working copy for partial updating, putting a finished working copy
// in place, what becomes of an incomplete destination after a failure, and the read errors and
// failed uploads turned into result codes and log lines.
#include "copy/copier_run.h"
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "filesystem/buffered_copy.h"
#include "filesystem/display_texts.h"
#include "filesystem/file_security.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/security_inheritance.h"
#include "filesystem/temp_files.h"
#include "foundation/error_texts.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/url_pieces.h"
#include "platform/capabilities.h"
#include "platform/errno_text.h"
#include "platform/file_clone.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"
#include "platform/trash.h"
#include "prep/upload_journal.h"
#include "platform/file_names.h"
#include "filesystem/name_encoding.h"
#include "remote/remote_settings.h"
#include "traversal/ftp_folder_traverse.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace {

const QString kPartialWorkingCopy = QStringLiteral(".$qarnpartial$");
const QString kIncomplete = QStringLiteral(".incomplete");
constexpr int kTempCopyOpenRetries = 8;
// The longest file name the file systems take, in bytes of its encoded form.
constexpr qsizetype kMaxNameBytes = 255;

bool ItemExists(const QString& Path) {
    TWin32FindDataW found;
    return fileapi::GetFindData(Path, found);
}

QString FileNameOf(const QString& Path) { return Path.mid(Path.lastIndexOf(u'/') + 1); }

}  // namespace

bool FileNamePartTooLong(const QString& Path) {
    return fsname::Encode(Path.mid(Path.lastIndexOf(u'/') + 1)).size() > kMaxNameBytes;
}

QString TFileCopyClass::MakeWorkingFileName(const QString& ADest) {
    for (int zeros = 1;; ++zeros) {
        const QString candidate = fileapi::WorkingFileName(ADest, zeros);
        if (!ItemExists(candidate)) return candidate;
    }
}

bool TFileCopyClass::CreateOrAppendDest(bool AllowTakeOwnership) {
    CopyTraceLine(QStringLiteral(": CreateOrAppendDest"));
    if (!Dst) {
        auto file = NewWinFile64();
        file->Name = Dest;
        if (P->BypassOSFileBuffering) file->ExtraOpeningFlags |= FILE_FLAG_NO_BUFFERING;
        Dst = std::move(file);
    }
    // A new file is written under a working name unless its name already is one (the ".incomplete"
    // name of a resumable copy, a working copy of partial updating).
    const auto createWorkingFile = [this] {
        const bool ownWorkingFile = !TempDestFile.isEmpty() && Dst->Name == TempDestFile;
        const bool resumableName = FileNameOf(Dst->Name).contains(kIncomplete);
        if (!ownWorkingFile && !resumableName) Dst->Name = fileapi::WorkingFileName(Dst->Name);
        // This copy's working file of an earlier attempt, or the resumable name of an earlier copy
        // that cannot be continued, goes (a link there goes as the link) and is made afresh.
        if ((ownWorkingFile || resumableName) && ItemExists(Dst->Name)) fileapi::DeleteFile(Dst->Name);
        const bool made = Dst->CreateWorkingFile();
        if (made && !resumableName) TempDestFile = Dst->Name;
        if (made) return true;
        CopyLogLine(QStringLiteral("CreateFile ") + Dst->Name + QStringLiteral(", failed: ") +
                    WithErrnoNumber(int(Dst->ErrorCode), SystemMessage(Dst->ErrorCode)));
        return false;
    };
    bool ok = false;
    if (AppendThisFile || (PUD.CompareSlices && !PUD.DoneInPackage)) {
        ok = Dst->OpenForWriting();
        if (!ok && (Dst->ErrorCode == oserr::FileNotFound || Dst->ErrorCode == oserr::PathNotFound)) {
            // Nothing there to continue: the file is made anew, as any other.
            DstSize = 0;
            PUD.CompareSlices = false;
            ok = createWorkingFile();
        }
    } else {
        // An existing destination keeps its identity: it is opened and emptied in place. One that is
        // recycled goes to the trash as the finished copy replaces it, and one that does not exist or
        // cannot be opened has no identity to keep: both are written under a working name, as
        // every other copy is.
        if (P->CreateNewByOpeningExisting && !RecycleReplacedDestination && Dst->CanTruncate() &&
            Dst->OpenForWriting()) {
            ok = Dst->Seek(0) && Dst->Truncate();
            if (!ok) Dst->Close();
        }
        if (!ok) ok = createWorkingFile();
    }
    if (!ok && AllowTakeOwnership) ok = TakeOwnershipToWrite();
    // Only a file written under the destination's own name touches the destination: a working
    // file leaves it as it was until the finished copy takes its place.
    if (ok && Dst->Name == Dest)
        DestinationAffected = true;
    else if (!ok)
        ErrorWas = ewDestination;
    CopyTraceLine(QStringLiteral(": CreateOrAppendDest done"));
    return ok;
}

bool TFileCopyClass::TakeOwnershipToWrite() {
    if (!P->TakeOwnershipAllowed || !P->RightHasSecurity) return false;
    static std::once_flag privileges;
    bool first = false;
    std::call_once(privileges, [&] {
        first = true;
        CheckBackupPrivileges();
    });
    if (first && CreateOrAppendDest(false)) return true;
    {
        std::lock_guard lock(P->FolderChModCritSect);
        TookOwnership = ItemExists(Dest) && GrantAdminAccessTemporarily(Dest, P->FolderChModBlackList.get(), nullptr);
        if (!TookOwnership) {
            if (!P->FolderChModList) P->FolderChModList = std::make_unique<TFolderChModList>();
            const QString folder = QFileInfo(Dest).path();
            // With its folder open, the file itself is tried again; a file yet to be made is ours.
            if (MakeItemAccessibleTemporarily(folder, *P->FolderChModList, P->FolderChModBlackList, true))
                TookOwnership =
                    !ItemExists(Dest) || GrantAdminAccessTemporarily(Dest, P->FolderChModBlackList.get(), nullptr);
        }
    }
    if (TookOwnership) {
        // The original security is written back later, so it is read now while it can be.
        if (!P->ProcessSecurity() && P->LeftHasSecurity && Src) {
            std::unique_ptr<tZQFileStat> status = Src->GetStat(true);
            if (auto* win = dynamic_cast<tWinFile64Stat*>(status.get())) {
                status.release();
                OrigStat.reset(win);
            }
        }
        CopyLogLine(QStringLiteral("Permissions adjusted to enable writing to ") + Dest);
    } else {
        CopyLogLine(QStringLiteral("Could not adjust permissions to enable writing to ") + Dest);
    }
    return CreateOrAppendDest(false);
}

void TFileCopyClass::HandleIncompleteDest() {
    // A destination updated in place that got no slice is untouched; a working copy always goes.
    if (P->PartialFileUpdating && PUD.CompareSlices && !PUD.DoneInPackage && PUD.SlicesTransferred == 0 &&
        TempDestFile.isEmpty())
        return;
    const QString name = Dst ? Dst->Name : CurrentDestinationName();
    const bool isWorkingCopy = !TempDestFile.isEmpty() && name == TempDestFile;
    if (Dst) Dst->Close();
    if (AppendThisFile && name == Dest) {
        // A destination appended in place is the user's file: it gets back what it was.
        CutBackAppendedDestination(name);
        TempDestFile.clear();
        return;
    }
    if (P->PartialFileUpdating && P->UseRemoteMD5Service && !isWorkingCopy) {
        // Kept for the next run, which continues it against the remote checksums.
        CopyLogLine(QStringLiteral("Incomplete file left at destination, file size is: ") +
                    QString::number(GetLongFileSize(name)) + QStringLiteral(" Bytes"));
        SetFileTimes(name, SrcDate, SrcDate, SrcDate, false);
        if (!WeAreCopyingL2R && !P->PartialFastMode && !name.contains(kPartialWorkingCopy))
            fileapi::Move(name, name + kPartialWorkingCopy, MOVEFILE_REPLACE_EXISTING);
    } else {
        const bool keep = (name.contains(kPartialWorkingCopy) && P->UseRemoteMD5Service && P->PartialFileUpdating) ||
                          (P->AutoResume && FileNameOf(name).contains(kIncomplete));
        if (keep) {
            CopyLogLine(QStringLiteral("Stopped transfer at ") + SizeToStr(QStringLiteral(" "), FPosition) +
                        QStringLiteral(": ") + PathForLog(name, true));
            if (AppendedFrom > 0)
                CopyLogLine(QStringLiteral("Amount transferred: ") +
                            SizeToStr(QStringLiteral(" "), FPosition - AppendedFrom));
        } else {
            LongDeleteFile(name);
            if (!isWorkingCopy) CopyLogLine(QStringLiteral("Incomplete file deleted from destination"));
        }
    }
    TempDestFile.clear();
}

int32_t TFileCopyClass::CreateTempCopyOfDestination() {
    PartialSafetyMode = false;
    TempDestFile = Dest + kPartialWorkingCopy;
    for (;;) {
        if (!ItemExists(TempDestFile)) {
            CurrentActivity = acCreatingTempFile;
            if (IsGuiThread) {
                P->NotifyProcessingFile(QStringLiteral("Creating temp copy for ") + PathForLog(Dest, true), false, false,
                                        true, false, false);
                P->NotifyPreparatoryStep(P->TotalSteps + 1, P->TotalSteps, 0, QStringLiteral("Creating temp copy"), false,
                                         false, true);
            }
            CopyTimingLine(QStringLiteral(" Creating temp copy for ") + Dest);
            // A clone shares the destination's blocks where the file system can: the working copy
            // then costs neither the time nor the space of a second file.
            tCopierRun* run = P;
            const std::atomic<int>* abort = P->GetAbortFlagPointer();
            const int64_t total = GetLongFileSize(Dest);
            QString working = TempDestFile;
            const int code = fileclone::CopyToWorkingFile(Dest, working, [&](int64_t reached) {
                return TempCopyProgress(total, reached, run) && !(abort && abort->load() != 0);
            });
            CopyTimingLine(u' ' + SystemMessage(code));
            if (abort && abort->load() != 0) {
                P->Aborted = -1;
                if (code == 0) LongDeleteFile(working);
                TempDestFile.clear();
                return int32_t(rcAborted);
            }
            // The routine leaves nothing behind when it fails.
            if (code != 0) TempDestFile.clear();
            else TempDestFile = working;
            return code;
        }
        if (P->UseRemoteMD5Service) {
            TWin32FindDataW found;
            fileapi::GetFindData(TempDestFile, found);
            const int64_t size = FindDataSize(found);
            if ((size >= SrcSize || size >= DstSize) && found.ftLastWriteTime >= DestDate) {
                CopyTimingLine(QStringLiteral(" Using preexisting temp copy of destination file"));
                DstSize = size;
                return 0;
            }
        }
        TempDestFile += u'$';
    }
}

int64_t TFileCopyClass::ReplaceDestinationWithWorkingCopy() {
    // Where no destination was found, the finished copy only takes a free name: a file saved under
    // it after the last look stays (183).
    if (!(RecycleReplacedDestination && ItemExists(Dest)))
        return DestExists ? RenameFileOverReleasingOld(TempDestFile, Dest) : RenameFileNoReplace(TempDestFile, Dest);
    RecycleReplacedDestination = false;
    return ReplaceRecyclingOld(TempDestFile, Dest);
}

int64_t TFileCopyClass::ReplaceRecyclingOld(const QString& Finished, const QString& Target) {
    QString trashed;
    if (trash::LinkToTrash(Target, &trashed)) {
        // The trash holds the old file as a link; the rename then replaces the name in one step.
        const int code = RenameFileOver(Finished, Target);
        if (code != 0) trash::RemoveFromTrash(trashed);
        return code;
    }
    if (GetLastOSError() == oserr::NotSupported && trash::MoveToTrash(Target, &trashed)) {
        const int code = RenameFileOver(Finished, Target);
        // The old file goes back where it was when the new one could not take its place.
        if (code != 0) trash::RestoreFromTrash(trashed, Target);
        return code;
    }
    // Recycling failed: the new file replaces the old one all the same.
    return RenameFileOver(Finished, Target);
}

bool TFileCopyClass::DestinationListedAsItIs() const {
    return PFileRec && !(PFileRec->Flags & ReplacesLinkOnDest) && tSyncProfilePrep::ListedAsItIs(*PFileRec, Dest);
}

bool TFileCopyClass::DestinationChangedSinceListing() {
    if (!DestinationListedAsItIs()) return false;
    const bool toRight = WeAreCopyingL2R;
    const bool listed = toRight ? PFileRec->GetRightExists() && PFileRec->GetHasRightData()
                                : PFileRec->GetLeftExists() && PFileRec->GetHasLeftData();
    return !P->UnchangedSinceListing(PFileRec, Dest, listed, toRight ? PFileRec->RightSize : PFileRec->LeftSize,
                                     toRight ? PFileRec->RightTime : PFileRec->LeftTime);
}

bool TFileCopyClass::RenameWorkingCopy(int64_t& Code) {
    if (TempDestFile.isEmpty()) return true;
    // A working copy whose close reports an error (a write-back that failed) never takes the
    // destination's place.
    if (Dst && Dst->isOpen() && !Dst->Close()) {
        Code = Dst->ErrorCode != 0 ? Dst->ErrorCode : int64_t(oserr::WriteFault);
        CopyLogLine(QStringLiteral("Error closing the working copy ") + PathForLog(TempDestFile, true) +
                    QStringLiteral(": ") + SystemMessage(Code));
        return false;
    }
    if (!Dst) Dst = NewWinFile64();
    Dst->Name = Dest;
    DestExists = OrigDestExists;
    // What someone saved at the destination after the listing is never replaced by the older
    // content the listing compared with: the working copy goes and the entry is a conflict.
    // The copy is then abandoned: the entry's record stays as the last synchronization left it.
    const bool listedAsItIs = DestinationListedAsItIs();
    const auto changedSinceListing = [this] { return DestinationChangedSinceListing(); };
    const auto abandon = [this, &Code] {
        LongDeleteFile(TempDestFile);
        TempDestFile.clear();
        DontCopy = true;
        Code = 0;
        return true;
    };
    if (listedAsItIs && changedSinceListing()) return abandon();
    Code = HandleDestinationFile(Dst, true, false);
    if (Code != 0) return false;
    if (DontCopy) {
        // The destination appeared meanwhile, and the profile never replaces files.
        LongDeleteFile(TempDestFile);
        TempDestFile.clear();
        return true;
    }
    bool renamed = false;
    for (int attempt = 1; attempt <= 2 && !renamed; ++attempt) {
        Code = ReplaceDestinationWithWorkingCopy();
        renamed = Code == 0;
        // The name was taken after the last look: what is there now stays, as any change since
        // the listing does.
        if (Code == oserr::AlreadyExists && listedAsItIs && changedSinceListing()) return abandon();
        if (!renamed && attempt == 1) {
            if (CopyLogDetail(logFileSecurityDetails)) CopyLogLine(QStringLiteral("Making timestamp adjustable: ") + Dest);
            ClearReadOnlyIfNeeded(Dest);
        }
    }
    // The time begins the line that tells the outcome.
    if (CopyLogDetail(logWithTimingInfo)) CopyLogWrite(CopyLogTime() + QStringLiteral(": "));
    if (renamed) {
        DestinationAffected = true;
        // The working file's mark goes once the file has its name: a run killed in between leaves
        // a marked file under the destination's name, which nothing takes for a working copy and
        // no copy carries further, never an unmarked working copy that no run would remove.
        if (!DstIsFTP) fileapi::ClearWorkingMark(Dest);
        if (LogRenameWorkCopy) CopyLogLine(QStringLiteral("RENAME Working Copy To ") + u' ' + Dest);
        RemoveIncompleteTag(TempDestFile);
        TempDestFile.clear();
        Dst->Name = Dest;
        return true;
    }
    if (LogRenameWorkCopy) CopyLogLine(QStringLiteral("ERROR RENAME Working Copy To ") + u' ' + Dest);
    P->LogWriteLnOrErrorCode(Code);
    return false;
}

void TFileCopyClass::ReportReadError(int64_t& Code) {
    Code = Src->ErrorCode;
    bool shrunk = false;
    if (Code == 0) {
        const int64_t current = Src->GetSize();
        shrunk = FPosition >= current;
        Code = shrunk ? rcSourceLockedOrShrunk : rcReadFault;
    }
    const QString reason = shrunk ? QStringLiteral("Source file has become smaller during copying")
                                  : SystemMessage(Code);
    if (P->IsErrorForVSS(Code)) {
        CopyLogLine(Source + QStringLiteral(" will be retried after creating a shadow volume snapshot. (1)"));
    } else {
        if (IsGuiThread) P->NotifyErrorSound();
        if (!P->RunningUnattended) ShowWarning(QStringLiteral("Read error - ") + reason);
        CopyLogLine(CopyLogTime() + QStringLiteral(" - Read error at position ") +
                    FormatSizeWithUnit(true, -1, FPosition).trimmed() + QStringLiteral(": ") + Dest + QStringLiteral("\r\n") +
                    reason);
    }
    HandleIncompleteDest();
    ErrorWas = ewSource;
}

void TFileCopyClass::ReportReadFailure(int64_t& Code) {
    const int lastError = GetLastOSError();
    Code = Src->ErrorCode != 0 ? Src->ErrorCode : (lastError != 0 ? lastError : rcReadFailedWithoutCode);
    Src->Close();
    if (CopyLogOpen()) {
        if (P->IsErrorForVSS(Code))
            CopyLogLine(Source + QStringLiteral(" will be retried after creating a shadow volume snapshot. (2)"));
        else
            CopyLogLine(QStringLiteral("Read error : ") + QString::number(lastError) + u'/' +
                        QString::number(Src->ErrorCode) + QStringLiteral(" = ") +
                        SystemMessage(Code) + QStringLiteral("\r\nFile path    : ") +
                        PathForLog(Src->Name, true));
    }
    ErrorWas = ewSource;
}

int32_t TFileCopyClass::HandleUploadException(const std::exception& E) {
    int32_t code = P->DoEnquireAborting(true, true) ? int32_t(rcAborted) : int32_t(rcUploadFailed);
    QString message = dynamic_cast<const Exception*>(&E) ? static_cast<const Exception&>(E).Message()
                                                         : QString::fromUtf8(E.what());
    // A C++ exception carries no code address, so the message goes without one.
    OurLastErrorMsg = WithoutCredentials(message) + QStringLiteral(".Checkpoints: ") + P->LastCheckPoint() + u'/' +
                      QString::fromLatin1(GlobalLastCheckPoint());
    OurLastErrorMsg.remove(u'\r').remove(u'\n');
    OurLastErrorMsg.remove(ExtractUrlPath(Dest) + QStringLiteral(": "));
    const QString upper = message.toUpper();
    if (upper.contains(QStringLiteral("UNABLE TO OPEN LOCAL")) || upper.contains(QStringLiteral("CANNOT OPEN FILE")) ||
        upper.contains(QStringLiteral("CANNOT OPEN SOURCE"))) {
        code = rcSourceLockedOrShrunk;
        ErrorWas = ewSource;
    } else if (upper.contains(QStringLiteral("INTERNAL SERVER ERROR")) || upper.contains(QStringLiteral("SOCKET ERROR 43"))) {
        code = oserr::AccessDenied;
        ErrorWas = ewDestination;
    }
    code = int32_t(GuessErrorCodeFromText(message, code));
    if ((code == oserr::SharingViolation || code == oserr::LockViolation || code == oserr::AccessDenied) &&
        ErrorWas != ewDestination)
        ErrorWas = ewSource;
    // 4. What an interrupted upload left on the server goes, where the back-end wants it gone and
    // the upload cannot be resumed.
    if (code != rcSourceLockedOrShrunk && code != oserr::LockViolation && code != oserr::AccessDenied) {
        tZQFTPFolderTraverse* walker = FindRemoteWalker(DestTraverser);
        const bool resumable = walker && AutoResumeUsed && walker->CanResume();
        if (walker && walker->dmSyncFTP && !resumable && !UploadWentToWorkingName &&
            walker->dmSyncFTP->FTPShouldDeleteIncompleteUploads() &&
            !upper.contains(QStringLiteral("UNABLE TO OPEN LOCAL")) && !upper.contains(QStringLiteral("FORBIDDEN")) &&
            !upper.contains(QStringLiteral("ERROR UPLOADING TO GOOGLE STORAGE")) && message != QStringLiteral("FAILURE") &&
            !upper.startsWith(QStringLiteral("CANNOT OPEN FILE")))
            DeleteIncompleteUpload(*walker, code == rcAborted);
    }
    // 5.
    CheckRemoteConnection(DestTraverser);
    return code;
}

void TFileCopyClass::DeleteIncompleteUpload(tZQFTPFolderTraverse& Walker, bool Aborting) {
    const QString text = QStringLiteral("Deleting destination file after incomplete transfer");
    if (Aborting && IsGuiThread) P->NotifyProcessingFile(text, false, false, true, false, false);
    CopyLogLine(text + QStringLiteral(": ") + PathForLog(Dest, true));
    try {
        Walker.dmSyncFTP->FTPRecover();
    } catch (const std::exception&) {
    }
    // The deletion is carried out although the run is stopping.
    P->OverrideAndFixNotAborting = true;
    try {
        Walker.dmSyncFTP->SetFTPTimeout(uint32_t(std::max<int32_t>(FTPTimeout, 0)) * 1000u);
        DestinationAffected = true;
        const QString name = AutoResumeUsed ? MakeEncodedFileName(Dest, SrcDate, SrcSize) : Dest;
        bool existed = false;
        // Once the part is gone, the upload begun in place has left nothing under the name.
        if (Walker.DeleteFile(name, existed) && PFileRec && !AutoResumeUsed)
            P->UploadJournal()->Ended(PFileRec->GetRelativePath(true));
    } catch (const std::exception&) {
    }
    P->OverrideAndFixNotAborting = false;
    if (Aborting) P->NotifyTraversersAborting();
}

int32_t TFileCopyClass::TextPos(const QString& SubStr, const QString& S) { return PosSaved(SubStr, S); }
