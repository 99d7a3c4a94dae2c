// Transfers of one file through the remote walker: a download from a remote source to a local
// destination, a copy between two remote sides (through memory, or a private temporary file for
// larger files and verified copies), and an upload from a local source, after which a file the
// server changed slightly is fetched back over the local source so that both sides hold the same.
//
// A plain download is written into a working file beside the destination ("<dest>.$0$"); once it
// is complete the old destination is prepared (versions, trash) and replaced by one rename, so a
// failed download never costs the old file. Automatic resume and appending write the names they
// continue. Exceptions never leave these paths: they become result codes and OurLastErrorMsg.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "copy/speed_limiter.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/exceptions.h"
#include "foundation/folders.h"
#include "foundation/generic_texts.h"
#include "foundation/hex_digits.h"
#include "foundation/long_path.h"
#include "foundation/program_texts.h"
#include "foundation/remote_path.h"
#include "foundation/url_pieces.h"
#include "platform/errno_text.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "platform/process_identity.h"
#include "platform/safe_file_write.h"
#include "traversal/ftp_folder_traverse.h"

#include <QBuffer>
#include <QFile>

#include <sys/stat.h>

namespace {

// Files below this size travel between two remote sides through memory.
constexpr int64_t kKeepInMemoryBelow = 1000000;
// An incomplete download of at least this size may be kept for a later resume.
constexpr int64_t kKeepIncompleteFrom = 1048576;
// A server copy this much shorter than its source, or more, was not merely adjusted by the server.
constexpr int64_t kChangedByServerBelow = 1000;
// The entry's flag: the source's size is not known from the listing (copying right to left).
constexpr uint32_t kSizeNotListed = 0x10;

bool ItemThere(const QString& Path) {
    TWin32FindDataW found;
    return fileapi::GetFindData(Path, found);
}

// Makes the working file under Name (updated should the name be taken); false when it cannot be
// made.
bool MakeWorkingFile(QString& Name) {
    const intptr_t h = fileapi::CreateWorkingFile(Name, GENERIC_WRITE, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    fileapi::Close(h);
    return true;
}

// A private temporary ".$$$" file in the temporary folder (only its owner may read it).
QString MakePrivateTempFile() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name;
        MakeTempFileName(false, QStringLiteral(".$$$"), name);
        const intptr_t h = fileapi::CreateWorkingFile(name, GENERIC_WRITE, 0);
        if (h != INVALID_HANDLE_VALUE) {
            fileapi::Close(h);
            return name;
        }
        if (GetLastOSError() != oserr::FileExists) break;
    }
    throw Exception(QStringLiteral("No temp file can be created: ") + SystemMessage(GetLastOSError()));
}

// The mode a listing shows ("-rw-r--r--"), or -1 when it shows none.
int ModeFromListing(const QString& Permissions) {
    if (Permissions.size() != 10) return -1;
    int mode = 0;
    static const char kLetters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        const QChar c = Permissions[i + 1];
        if (c == u'-') continue;
        if (c == QChar::fromLatin1(kLetters[i]) || (i % 3 == 2 && (c == u's' || c == u't')))
            mode |= 1 << (8 - i);
        else if (!(i % 3 == 2 && (c == u'S' || c == u'T')))
            return -1;
    }
    return mode;
}

// The bandwidth limiter knows of the transfer while it runs, also when it raises.
class TRemoteTransferLimiterJob {
public:
    explicit TRemoteTransferLimiterJob(tCopierRun* Run) : FRun(Run) { SpeedLimiter().JobStarted(*FRun); }
    ~TRemoteTransferLimiterJob() { SpeedLimiter().JobEnded(*FRun); }
    TRemoteTransferLimiterJob(const TRemoteTransferLimiterJob&) = delete;
    TRemoteTransferLimiterJob& operator=(const TRemoteTransferLimiterJob&) = delete;

private:
    tCopierRun* FRun;
};

}  // namespace

// ---- Arguments that every transfer computes the same way

int64_t TFileCopyClass::DownloadSizeCheck() const {
    if (OriginalPossiblyCompressedSrcSize == -2) return -1;
    return OriginalPossiblyCompressedSrcSize >= 0 ? OriginalPossiblyCompressedSrcSize : SrcSize;
}

bool TFileCopyClass::TransferDestExists() const {
    return DestExists && (P->RightToLeft || !StoreTimestampInFileNameRThisFile);
}

const TFileTime* TFileCopyClass::TransferWriteTime(bool FromLocalFile) const {
    if (P->DontMirrorTimestamps || (FromLocalFile && isADS)) return nullptr;
    return &SrcDate;
}

const TFileTime* TFileCopyClass::TransferCreationTime() const {
    if (P->DontMirrorTimestamps || !OrigStat) return nullptr;
    return &OrigStat->CreationTime;
}

bool TFileCopyClass::TransferNeedsEffectiveStamp(bool FromLocalFile) const {
    const bool detect = WeAreCopyingL2R ? P->DetectUnchangedRight : P->DetectUnchangedLeft;
    return (P->UseReferenceList && detect) || (FromLocalFile && P->RedownloadServerModifiedUploads);
}

// ---- Services of the transfers

void TFileCopyClass::ApplyListedTimesAfterDownload(const QString& Path) {
    if (SrcDate != 0 && !P->DontMirrorTimestamps) SetFileTimes(Path, SrcDate, 0, 0, true);
}

void TFileCopyClass::ApplyDownloadedMode(const QString& Path) {
    int mode = -1;
    if (tZQFTPFolderTraverse* walker = FindRemoteWalker(SourceTraverser); walker && walker->dmSyncFTP) {
        // The listing's entry of the file, where the back-end still holds it.
        const QString name = ExtractUrlFileName(Source);
        for (const auto* listing : {&walker->dmSyncFTP->AdditionalItems, &walker->dmSyncFTP->DirectoryListing}) {
            if (!listing->has_value() || mode >= 0) continue;
            for (const TFTPListItem& item : (*listing)->Items) {
                const QString listed = item.FileName.mid(item.FileName.lastIndexOf(u'/') + 1);
                if (item.ItemType == ditFile && listed == name) {
                    mode = ModeFromListing(item.PermissionDisplay);
                    break;
                }
            }
        }
    }
    if (mode < 0) mode = int(0666 & ~ProcessUmask());
    ::chmod(QFile::encodeName(Path).constData(), mode_t(mode));
}

void TFileCopyClass::PrepareUploadSource(const QString& Path) {
    if (!Src) Src = NewWinFile64();
    Src->Name = Path;
    if (!Src->OpenForReading(DatabaseSafeForThisFile)) {
        const int64_t code = Src->ErrorCode != 0 ? Src->ErrorCode : GetLastOSError();
        throw Exception(QStringLiteral("Unable to open local file ") + Path + QStringLiteral(": ") + SystemMessage(code));
    }
}

int32_t TFileCopyClass::PrepareRenameSourceMode() { return MakeUniqueDestName(); }

QString TFileCopyClass::WithoutCredentials(QString Text) const {
    for (const QString* url : {&Source, &Dest})
        if (IsRemotePath(*url)) Text.replace(*url, PathForLog(*url, false));
    return Text;
}

void TFileCopyClass::LogTransferException(const std::exception& E, const QString& PathForTheLog) {
    if (!CopyLogOpen()) return;
    CopyLogLine(QStringLiteral("Exception ") + WithoutCredentials(ExceptionMessage(E)) + QStringLiteral(" at ") + PointerToHex(&E) +
                QStringLiteral(".\r\nFilename: ") + PathForLog(PathForTheLog, true) + QStringLiteral("\r\nCheckpoints: ") +
                P->LastCheckPoint() + u'/' + QString::fromUtf8(GlobalLastCheckPoint()));
}

QString TFileCopyClass::DownloadErrorText(const std::exception& E, bool) const {
    const QString message = WithoutCredentials(ExceptionMessage(E));
    if (message == txtOperationCanceled()) return message;
    // The person reads the failure in the system's words, on one line; where it arose inside the
    // program (the exception's address, the checkpoints) the copy log's exception line keeps.
    QString text = message;
    text.remove(QStringLiteral("\r\n"));
    const QString folder = ExtractFilePathEx(URLPathPart(Source));
    if (!folder.isEmpty()) text.remove(folder + QStringLiteral(": "));
    return text;
}

// ---- Remote source, remote destination

int64_t TFileCopyClass::RemoteToRemoteCopy() {
    tZQFTPFolderTraverse* from = FindRemoteWalker(SourceTraverser);
    tZQFTPFolderTraverse* to = FindRemoteWalker(DestTraverser);
    QByteArray memory;
    QBuffer memStr(&memory);
    KeepInMem = true;
    TempFileName.clear();
    int64_t result = 0;
    // The temporary file goes whatever happens.
    struct TTempEnd {
        QString& Name;
        ~TTempEnd() {
            if (!Name.isEmpty()) fileapi::DeleteFile(Name);
            Name.clear();
        }
    } tempEnd{TempFileName};

    // 1. to 3. The download.
    try {
        if (!from) throw Exception(QStringLiteral("The source cannot be reached: ") + Source);
        from->TheFileSize = SrcSize;
        from->FirstHalf = true;
        from->SecondHalf = false;
        KeepInMem = SrcSize < kKeepInMemoryBelow && !P->VerifyAfterCopy;
        TRemoteTransferLimiterJob job(P);
        if (KeepInMem) {
            memStr.open(QIODevice::ReadWrite);
            from->ZQGet(Source, &memStr, DownloadSizeCheck(), P->VerifyAfterCopy, P->RetryOnFailedVerification, this,
                        false, AutoResumeUsed, IncompleteDstSize, &SrcDate, nullptr);
        } else {
            TempFileName = MakePrivateTempFile();
            from->ZQGet(Source, TempFileName, DownloadSizeCheck(), P->VerifyAfterCopy, P->RetryOnFailedVerification,
                        this, true, false, AutoResumeUsed, IncompleteDstSize, &SrcDate, nullptr);
        }
    } catch (const std::exception& e) {
        LogTransferException(e, Source);
        result = P->DoEnquireAborting(true, true) ? rcAborted : rcUploadFailed;
        OurLastErrorMsg = DownloadErrorText(e, false);
        ErrorWas = ewSource;
        CheckRemoteConnection(SourceTraverser);
        return result;
    }

    // 4.
    Total = KeepInMem ? int64_t(memory.size()) : GetLongFileSize(TempFileName);

    // 5. and 6. The upload.
    try {
        if (!to) throw Exception(QStringLiteral("The destination cannot be reached: ") + Dest);
        to->TheFileSize = Total;
        to->FirstHalf = false;
        to->SecondHalf = true;
        to->FTPMakeSurePathExists(Dest, *FolderCounter, true, true);
        UploadWentToWorkingName = false;
        TRemoteTransferLimiterJob job(P);
        if (KeepInMem) {
            memStr.seek(0);
            to->ZQPut(QString(), &memStr, memory.size(), TransferDestExists(), P->VerifyAfterCopy,
                      P->RetryOnFailedVerification, this, Dest, AppendThisFile, AutoResumeUsed, IncompleteDstSize,
                      TransferWriteTime(false), TransferCreationTime(), TransferNeedsEffectiveStamp(false));
        } else {
            TheActualFileNameAtDest = Dest;
            const bool unchecked = WeMustUnzip || ThisFileEncryptionlevel != 0 || EncryptionDone;
            to->ZQPut(TempFileName, nullptr, unchecked ? 0 : SrcSize, TransferDestExists(), P->VerifyAfterCopy,
                      P->RetryOnFailedVerification, this, Dest, AppendThisFile, AutoResumeUsed, IncompleteDstSize,
                      TransferWriteTime(false), TransferCreationTime(), TransferNeedsEffectiveStamp(false));
        }
        DestinationAffected = true;
        CheckEffectiveDestTimestamp();
        result = 0;
    } catch (const std::exception& e) {
        LogTransferException(e, Source);
        result = HandleUploadException(e);
    }
    return result;
}

// ---- Remote source, local destination

int64_t TFileCopyClass::RemoteToLocalCopy() {
    tZQFTPFolderTraverse* walker = FindRemoteWalker(SourceTraverser);
    const bool plain = !AutoResumeUsed && !AppendThisFile;
    const bool hadDestination = ItemThere(Dest);
    // Where the bytes go: the working file of a plain download, else the name that is continued.
    QString target = Dest;
    // Only what the transfer itself wrote is looked at after a failure.
    bool transferStarted = false;
    try {
        // 1. and 2.
        if (!walker) throw Exception(QStringLiteral("The source cannot be reached: ") + Source);
        walker->TheFileSize = (((ZQFlags & kSizeNotListed) && !WeAreCopyingL2R) || SrcSize < 0) ? 0 : SrcSize;
        walker->FirstHalf = false;
        walker->SecondHalf = false;
        P->SyncMakeSurePathExists(DestPath, *FolderCounter, WeAreCopyingL2R, true);

        // 3. A plain download goes into a working file; the old destination waits for the end.
        if (plain) {
            QString working = fileapi::WorkingFileName(Dest);
            if (!MakeWorkingFile(working)) {
                const int64_t code = GetLastOSError() != 0 ? GetLastOSError() : int64_t(oserr::AccessDenied);
                CopyLogLine(QStringLiteral("CreateFile ") + working + QStringLiteral(", failed: ") +
                            WithErrnoNumber(int(code), SystemMessage(code)));
                ErrorWas = ewDestination;
                return code;
            }
            TempDestFile = working;
            target = working;
        }

        // 4.
        {
            TRemoteTransferLimiterJob job(P);
            transferStarted = true;
            walker->ZQGet(Source, target, DownloadSizeCheck(), P->VerifyAfterCopy, P->RetryOnFailedVerification, this,
                          true, AppendThisFile, AutoResumeUsed, IncompleteDstSize, &SrcDate, nullptr);
        }
        // A download written into its working file has not touched the destination yet.
        if (!plain) DestinationAffected = true;
        ApplyListedTimesAfterDownload(target);

        // 5.
        Total = GetLongFileSize(target);
        if (CurrentSrcSize == -1) CurrentSrcSize = Total;
        if (plain) {
            ApplyDownloadedMode(target);
            if (!Dst) Dst = NewWinFile64();
            Dst->Name = target;
            int64_t code = 0;
            if (!RenameWorkingCopy(code)) {
                // The old destination stays as it was.
                if (!TempDestFile.isEmpty()) fileapi::DeleteFile(TempDestFile);
                TempDestFile.clear();
                ErrorWas = ewDestination;
                return code != 0 ? code : int64_t(oserr::AccessDenied);
            }
            DestinationAffected = true;
        }
        return 0;
    } catch (const std::exception& e) {
        // 6.
        LogTransferException(e, Source);
        const int64_t result = P->DoEnquireAborting(true, true) ? rcAborted : rcUploadFailed;
        OurLastErrorMsg = DownloadErrorText(e, true);
        try {
            if (transferStarted) KeepOrDeleteIncompleteDownload(target, plain && hadDestination);
            else if (plain && !TempDestFile.isEmpty()) fileapi::DeleteFile(TempDestFile);
        } catch (...) {
        }
        TempDestFile.clear();
        CheckRemoteConnection(SourceTraverser);
        return result;
    }
}

void TFileCopyClass::KeepOrDeleteIncompleteDownload(const QString& Target, bool OldDestinationStays) {
    if (!ItemThere(Target)) return;
    if (OldDestinationStays) {
        // The working file of a download that was to replace a destination: nothing to resume.
        fileapi::DeleteFile(Target);
        return;
    }
    tZQFTPFolderTraverse* walker = FindRemoteWalker(SourceTraverser);
    const bool resumable = GetLongFileSize(Target) >= kKeepIncompleteFrom && walker && walker->CanResume();
    bool keep = false;
    if (resumable) {
        keep = AutoResumeUsed ||
               (!P->RunningUnattended &&
                AskDecision(QStringLiteral("The file has not been transferred completely.\r\n\r\n"
                                           "The transfer can be resumed later, if you use the following\r\n"
                                           "options on the tab sheet \"Advanced\":\r\n\r\n"
                                           "- Always Append Smaller Destination Files\r\n"
                                           "- Always Consider Larger Files Newer\r\n\r\n"
                                           "However, make sure that these settings are compatible with your other "
                                           "files.\r\n\r\n"
                                           "Would you like to retain the incomplete file?"),
                            false, 0, false));
    }
    if (keep) {
        if (Target != Dest) {
            // The kept part takes the destination's name (which is free) for the later resume.
            if (fileapi::Move(Target, Dest, 0)) fileapi::ClearWorkingMark(Dest);
            else fileapi::DeleteFile(Target);
        }
        return;
    }
    if (fileapi::DeleteFile(Target)) {
        CopyLogLine(QStringLiteral("Incomplete file deleted from destination") + QStringLiteral(": ") + Dest);
        DestinationAffected = true;
    }
}

// ---- Local source, remote destination

int64_t TFileCopyClass::UploadCopy() {
    tZQFTPFolderTraverse* walker = FindRemoteWalker(DestTraverser);
    int64_t result = 0;
    try {
        if (!walker) throw Exception(QStringLiteral("The destination cannot be reached: ") + Dest);
        // 2.
        SourcePathToUse = P->ProcessSourcePath(Source, OK2ProcessSourcePath, !WeAreCopyingL2R, false);
        PrepareUploadSource(SourcePathToUse);
        walker->TheFileSize = GetLongFileSize(SourcePathToUse);
        if (CurrentSrcSize == -1) CurrentSrcSize = walker->TheFileSize;
        walker->FirstHalf = false;
        walker->SecondHalf = false;
        // 3.
        walker->FTPMakeSurePathExists(Dest, *FolderCounter, true, true);
        if (P->MoveFilesMode == mmRenameSource) {
            const int32_t unique = PrepareRenameSourceMode();
            if (unique != 0) {
                ErrorWas = ewDestination;
                Src->Close();
                RestoreSourceTimes(SourcePathToUse);
                return unique;
            }
        }
        // 4. and 5.
        TheActualFileNameAtDest = Dest;
        PathName = SourcePathToUse;
        UploadWentToWorkingName = false;
        const bool unchecked = WeMustUnzip || EncryptionDone || PathName != ActualTruePhysicalSourceFileName;
        {
            TRemoteTransferLimiterJob job(P);
            walker->ZQPut(PathName, nullptr, unchecked ? 0 : SrcSize, TransferDestExists(), P->VerifyAfterCopy,
                          P->RetryOnFailedVerification, this, Dest, AppendThisFile, AutoResumeUsed, IncompleteDstSize,
                          TransferWriteTime(true), TransferCreationTime(), TransferNeedsEffectiveStamp(true));
        }
        DestinationAffected = true;
        Src->Close();
        // 6.
        if (IncompleteZip && dmZIPPackages) {
            AddToMultiStageProgress2 += dmZIPPackages->TotalUncompressed;
            SetPosition(0);
        }
        // 7.
        const int64_t effective = CheckEffectiveDestTimestamp();
        if (effective != SrcSize && effective > 0 && effective > SrcSize - kChangedByServerBelow &&
            P->RedownloadServerModifiedUploads && !P->PartialFileUpdating && !WeMustUnzip && !EncryptionDone &&
            PathName == ActualTruePhysicalSourceFileName)
            RedownloadServerModifiedUpload(*walker, effective);
        result = 0;
    } catch (const std::exception& e) {
        // 9.
        LogTransferException(e, SourcePathToUse.isEmpty() ? Source : SourcePathToUse);
        result = HandleUploadException(e);
    }
    // 10.
    if (Src) Src->Close();
    RestoreSourceTimes(SourcePathToUse);
    return result;
}

void TFileCopyClass::RedownloadServerModifiedUpload(tZQFTPFolderTraverse& Walker, int64_t EffectiveSize) {
    QString working = fileapi::WorkingFileName(PathName);
    if (!MakeWorkingFile(working)) return;
    try {
        {
            TRemoteTransferLimiterJob job(P);
            Walker.ZQGet(Dest, working, -1, P->VerifyAfterCopy, P->RetryOnFailedVerification, this, true, false, false,
                         -1, nullptr, nullptr);
        }
        if (GetLongFileSize(working) == EffectiveSize) {
            // The server's version takes the source's mode, and the server's time.
            struct stat st {};
            if (::stat(QFile::encodeName(PathName).constData(), &st) == 0)
                ::chmod(QFile::encodeName(working).constData(), st.st_mode & 07777);
            if (LastTimeStampOnServer != 0)
                SetFileTimes(working, LastTimeStampOnServer, LastTimeStampOnServer, LastTimeStampOnServer, true);
            // The old source goes to the trash as the server's version takes its name in one
            // step: the source's name never stands empty.
            if (ReplaceRecyclingOld(working, PathName) == 0) {
                fileapi::ClearWorkingMark(PathName);
                LastEffectiveFileRedownloaded = true;
                return;
            }
        }
        if (ItemThere(PathName)) fileapi::DeleteFile(working);
    } catch (const std::exception&) {
        // Only a copy that is not the only one goes.
        if (ItemThere(PathName)) fileapi::DeleteFile(working);
    }
}
