// The copier's ZIP steps: which files go into the run's ZIP package, naming and opening the
// archive (a package, or a file's own ZIP item), adding a file, closing a full package and handing
// it to the package transfer, the transfer's outcome, the download of a remote source that must be
// packed locally, the individual compression of a file into its own ZIP item, and the incremental
// version such an item records in the database.
//
// Archives are built in the temporary folder, or, when they are meant to stay where they are made
// (ZipDirectlyToDest, or packages without time stamps on a local right side), in the destination
// folder. An individual ZIP item made straight at the destination is written under a working name
// beside it (MakeWorkingFileName, ending in ".zip" so that its volumes have names of their own)
// and renamed over the destination in one step once complete: a failure removes only the new
// archive, never the old destination.
//
// An archive larger than the profile's MaxPackageSize is cut into volumes (".z01", ... and the
// ".zip" one last) after it was written; the volumes beyond the ".zip" one follow the item
// (zip_volumes.cpp).
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "foundation/hex_digits.h"
#include "copy/old_incrementals.h"
#include "copy/speed_limiter.h"
#include "filesystem/name_encoding.h"
#include "filesystem/path_masks.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/file_name_cleaning.h"
#include "foundation/folders.h"
#include "foundation/generic_texts.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/remote_path.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"
#include "platform/thread_id.h"
#include "profile/app_state.h"
#include "remote/lost_servers.h"
#include "traversal/ftp_folder_traverse.h"

#include <QDateTime>
#include <algorithm>
#include <climits>
#include <mutex>

namespace {

// The compression levels of the archiver (none, fastest, normal, maximum) as deflate levels.
constexpr int kPackageLevel = 1;
constexpr int kIndividualLevel = 3;
int DeflateLevel(int Level) {
    switch (Level) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 6;
        default: return 9;
    }
}

// Archives are split from this limit on, and below 2^40 (the setting's "no limit").
constexpr int64_t kSplitFrom = 1025;
constexpr int64_t kNoSplitFrom = 1099511627776LL;
// The splitter's smallest volume: a smaller limit gives volumes of this size.
constexpr int64_t kSmallestVolume = 65536;
// An existing file smaller than this cannot hold a package: it is replaced.
constexpr int64_t kSmallestArchive = 33;
// A package name taken by another file is built again after a second, this often at most.
constexpr int kNameAttempts = 60;
// The code the connection check gives its retries.
constexpr int64_t kNotConnected = oserr::NetNameDeleted;

// Guards the copiers' flag of a package transfer being started.
std::mutex& TransferStartLock() {
    static std::mutex lock;
    return lock;
}

// The volumes beyond the ".zip" one that lie beside Archive.
int32_t ExistingVolumes(const QString& Archive) {
    int32_t n = 0;
    try {
        while (n < 9999 && LongFileExists(ZipPartInfo(Archive, n + 1))) ++n;
    } catch (const std::exception&) {
        // A name without ".zip" has no volumes.
    }
    return n;
}

// Removes the first occurrence of What in Text (case-insensitive), putting With there.
QString ReplaceFirst(const QString& Text, const QString& What, const QString& With) {
    const qsizetype at = Text.indexOf(What, 0, Qt::CaseInsensitive);
    if (What.isEmpty() || at < 0) return Text;
    return Text.left(at) + With + Text.mid(at + What.size());
}

}  // namespace

// ---- Messages

QString TFileCopyClass::ZipErrorText(const QString& FileName, int64_t Code) {
    QString text = QStringLiteral("Cannot ZIP ");
    if (!FileName.isEmpty()) text += QStringLiteral(": ") + FileName;
    if (Code == 12) return text + QStringLiteral(" (") + QStringLiteral("Access problem") + u')';
    return text + QStringLiteral(" (") + QStringLiteral("error") + u' ' + QString::number(Code) + u')';
}

// ---- Packages

bool TFileCopyClass::UseZIPPackageForThisFile() {
    if (!P->UseZIPPackages || P->ErrorsCreatingPackage != 0 || OnlyStraightCopying || !WeAreCopyingL2R) return false;
    if (SrcSize > P->MaxSizeForPackage) return false;
    return P->EncryptionLevel >= 1 ||
           !MatchesMaskList(TheName, SubPath + u'/' + TheName, AppState().NotToZipMasks(), QString());
}

QString TFileCopyClass::MakeZIPPackageDestFolder() {
    // Local paths and URLs both separate their parts with "/".
    QString folder = P->ThisRightPath;
    if (P->UseRemoteUnzipService) folder += QStringLiteral("/Incoming Quorvanta Packages");
    return NormalizePath(folder, u'/');
}

void TFileCopyClass::OpenZIPPackage(int CompressionLevel) {
    // 1. A copier with its own thread cannot build packages.
    if (RunSeparateThread && P->UseZIPPackages) throw Exception(QStringLiteral("Not in parallel"));
    TdmZIPPackages& zip = *dmZIPPackages;
    zip.ZipForge1->SetCompressionLevel(DeflateLevel(CompressionLevel));

    // 3. Volumes.
    ZipVolumeSize = 0;
    if (P->MaxPackageSize >= kSplitFrom && P->MaxPackageSize < kNoSplitFrom && P->MoveFilesMode == mmCopy &&
        !PUD.CompareSlices && !PUD.ChecksumsActive) {
        ZipVolumeSize = std::max(P->MaxPackageSize, kSmallestVolume);
        Total = SrcSize;
        ParentTotal = SrcSize;
    }
    zip.SpanningMode = ZipVolumeSize > 0;

    // 4. and 5. The folder the archive is made in.
    const bool rightRemote = P->RightIsFTP || IsRemotePath(P->ThisRightPath);
    if (rightRemote) P->ZipDirectlyToDest = false;
    const bool individualAtDest = CompressIndividuallyThisFile && P->ZipDirectlyToDest;
    bool inTemp = true;
    QString folder;
    if (!CompressIndividuallyThisFile && (P->ZipDirectlyToDest || P->DontTimestampZIPs) && !rightRemote) {
        folder = MakeZIPPackageDestFolder();
        inTemp = false;
    } else if (individualAtDest) {
        folder = ExtractFilePathEx(Dest);
        inTemp = false;
    } else {
        // An individual item that is copied afterwards is made in the temporary folder as well:
        // nothing of it lands on the right side before the copy.
        folder = GetTempDirectory(true);
    }
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    MakeSurePathExists(folder);

    // 6. The name.
    QString name;
    if (individualAtDest) {
        // Beside the destination under a working name of its own; a leftover of a killed run
        // under that name is the program's own and goes.
        name = MakeWorkingFileName(Dest) + QStringLiteral(".zip");
        if (LongFileExists(name)) LongDeleteFile(name);
    } else {
        for (int attempt = 0;; ++attempt) {
            QString base;
            if (P->UseRemoteUnzipService && P->UseZIPPackages)
                base = QStringLiteral("Qarn ZIP Package ") + QString::number(P->ProfileMainThreadId) + u'.' +
                       QString::number(P->RunID);
            else if (P->UseProfileNameForPackage)
                base = MakeValidFileName(P->Name, false);
            else
                base = QStringLiteral("Backup ") + QString::number(P->ProfileMainThreadId) + u'.' +
                       QString::number(P->RunID) + u'.' + QString::number(CurrentThreadId());
            if (P->UseZIPPackages && P->DontTimestampZIPs && !P->UseRemoteUnzipService && !CompressIndividuallyThisFile) {
                name = folder + u'/' + base + QStringLiteral(".zip");
                ZIPPackageResumeMask = folder + u'/' + base + QStringLiteral(".z*");
            } else {
                P->DontTimestampZIPs = false;
                ZIPPackageResumeMask = NormalizePath(folder + u'/' + base + QStringLiteral("-*.z*"), u'/');
                if (CompressIndividuallyThisFile) {
                    name = folder + u'/' + base + u'-' + QString::number(TickCount64()) + QStringLiteral(".zip");
                } else {
                    const QDateTime now = PackageNameClock ? PackageNameClock() : QDateTime::currentDateTime();
                    // The colons of the time become "!" as file names take them.
                    QString stamp = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                    stamp.replace(u':', u'!');
                    name = folder + u'/' + base + u'-' + MakeValidFileName(stamp, false) + QStringLiteral(".zip");
                }
            }
            name = NormalizePath(name, u'/');
            // Blanks are avoided in names that end up on a remote side.
            if (rightRemote) {
                const QString file = ExtractFileNameEx(name);
                name = name.left(name.size() - file.size()) + QString(file).remove(u' ');
            }
            if (P->DontTimestampZIPs || !LongFileExists(name)) break;
            if (attempt + 1 >= kNameAttempts) {
                // The clock does not move on: the package cannot get a name of its own.
                zip.LastErrorMsg = QStringLiteral("No free name for the ZIP package: ") + name;
                CopyLogLine(QStringLiteral("Cannot ZIP ") + QStringLiteral(": ") + PathForLog(name, true) +
                            QStringLiteral("\r\n  ") + zip.LastErrorMsg);
                return;
            }
            WaitClockSleep(1000);
        }
    }

    // 7. An existing file of that name.
    if (LongFileExists(name)) {
        const bool replaceable =
            GetLongFileSize(name) < kSmallestArchive || P->ReplaceZIPPackages || inTemp;
        if (replaceable && !P->ItIsOurZipDestinationFile) {
            if (LongDeleteFile(name))
                CopyLogLine(QStringLiteral("Existing ZIP file has been deleted") + QStringLiteral(": ") +
                            PathForLog(name, true));
            else
                CopyLogLine(QStringLiteral("Existing ZIP file could not be deleted") + QStringLiteral(", ") +
                            SystemMessage(GetLastOSError()) + QStringLiteral(": ") + PathForLog(name, true));
        } else if (CopyLogOpen() && !P->ItIsOurZipDestinationFile) {
            CopyLogLine(QStringLiteral("ZIP file already exists") + QStringLiteral(": ") + PathForLog(name, true));
        }
    }

    // 8. Opening.
    const bool encrypted = P->ZIPEncryption();
    zip.OpenArchive(name, encrypted ? P->EncryptionPassword : QString(),
                    encrypted ? P->ZIPEncryptionType() : caPkzipClassic, P);

    // 9.
    CanUseZipBeginUpdate = P->UseZIPPackages && P->MoveFilesMode == mmCopy && !IsRemotePath(OrigSource);
    ZippedFilesSinceZipForgeBeginUpdate = 0;
    ZipForgeFilesToZip = 0;
    P->ItIsOurZipDestinationFile = true;
    PackageFileCounter = 0;

    // 10.
    if (!zip.ZipForge1->IsOpen()) {
        CopyLogLine(QStringLiteral("Cannot ZIP ") + QStringLiteral(": ") + PathForLog(name, true) +
                    QStringLiteral("  This Right Path=") + PathForLog(P->ThisRightPath, true) +
                    QStringLiteral("\r\n  ") + zip.LastErrorMsg);
        if (!P->RunningUnattended)
            ShowWarning(QStringLiteral("Cannot ZIP ") + QStringLiteral(": ") + name + QStringLiteral("\r\n") +
                        zip.LastErrorMsg);
    }
}

bool TFileCopyClass::CloseAndSplitArchive(bool RaiseOnSourceErrors, bool RaiseIfCanceled) {
    TdmZIPPackages& zip = *dmZIPPackages;
    zip.CloseArchive(RaiseOnSourceErrors, RaiseIfCanceled);
    ZipSplitCount = 0;
    if (ZipVolumeSize <= 0 || !LongFileExists(zip.CurrentFileName)) return true;
    QString error;
    const int parts = SplitZipArchive(zip.CurrentFileName, ZipVolumeSize, &error);
    if (parts < 1) {
        OurLastErrorMsg = QStringLiteral("Error splitting ZIP file: ") + error;
        CopyLogLine(OurLastErrorMsg + QStringLiteral(": ") + PathForLog(zip.CurrentFileName, true));
        return false;
    }
    ZipSplitCount = parts - 1;
    return true;
}

void TFileCopyClass::DeleteZipArchiveFiles() {
    TdmZIPPackages& zip = *dmZIPPackages;
    if (zip.ZipForge1->IsOpen()) zip.ZipForge1->Discard();
    const QString name = zip.CurrentFileName;
    if (name.isEmpty()) return;
    const int32_t volumes = ExistingVolumes(name);
    for (int32_t n = 1; n <= volumes; ++n) LongDeleteFile(ZipPartInfo(name, n));
    if (LongFileExists(name)) LongDeleteFile(name);
}

int64_t TFileCopyClass::ZipOneFile(bool ForPackage, bool StorePath, const QString& StoredName) {
    TdmZIPPackages& zip = *dmZIPPackages;
    // 1.
    if (!ContinuingZipSequence) SetPosition(0);
    CurrentActivity = acZipping;

    // 2. The stored name, relative to the left side.
    const QString leftPrefix = NormalizePath(P->ThisLeftPath, u'/') + u'/';
    const bool throughUnzipService = ForPackage && P->UseRemoteUnzipService;
    const QString stored = ReplaceFirst(StoredName, leftPrefix, throughUnzipService ? QStringLiteral("../") : QString());

    // 3.
    zip.FeedbackPrefix = QStringLiteral("Zipping ") + ExtractFileNameEx(OrigSource);
    // The archiver's percentages show in the copying window's file label; a copier thread has no
    // window to write to.
    if (IsGuiThread) {
        tCopierRun* run = P;
        zip.FeedbackLabel = [run](const QString& Text) { run->NotifyFileProgressCaption(Text); };
    } else {
        zip.FeedbackLabel = nullptr;
    }
    zip.LastWin32Error = 0;

    // 4. The path read; its last-access time comes back whatever happens.
    const QString path = P->ProcessSourcePath(Source, OK2ProcessSourcePath, !WeAreCopyingL2R, false);
    if (CurrentSrcSize == -1) CurrentSrcSize = GetLongFileSize(path);
    if (P->PreserveLastAccess) RememberSourceStatus(path);
    struct TRestoreAccess {
        TFileCopyClass* Copier;
        QString Path;
        ~TRestoreAccess() {
            try {
                Copier->RestoreSourceTimes(Path);
            } catch (const std::exception&) {
                // The file was read; its access time is a courtesy.
            }
        }
    } restoreAccess{this, path};

    // 5. and 6.
    if (!ContinuingZipSequence) ContinuingZipSequenceFromPos = 0;
    const bool added = zip.AddFile(path, stored, DatabaseSafeForThisFile, ForPackage && P->DontTimestampZIPs, StorePath,
                                   PUD, SrcDate, SrcSize, DstSize, P->MaxPackageSize, &IncompleteZip,
                                   ContinuingZipSequenceFromPos);

    // 7. Success; a full package is closed and sent.
    if (added) {
        PUD.DoneInPackage = true;
        ++PackageFileCounter;
        ++ZipForgeFilesToZip;
        int64_t result = 0;
        if (ForPackage && !P->DontTimestampZIPs && !P->DoEnquireAborting(true, true)) {
            // The uncompressed bytes are what the package can at most hold compressed.
            const bool full = PackageFileCounter >= P->FilesPerPackage || zip.TotalUncompressed >= P->MaxPackageSize;
            if (full) {
                if (CanUseZipBeginUpdate) {
                    CurrentActivity = acZipping;
                    P->NotifyProcessingFile(QStringLiteral("Zipping"), true, false, P->UseZIPPackages, true, true);
                }
                if (!CloseAndSplitArchive(false, true)) zip.GeneralZIPErrorOccurred = true;
                if (P->HandleGlobalZIPPackageErrors(path)) {
                    result = oserr::AccessDenied;
                    ErrorWas = ewSource;
                }
                if (!StartPackageTransfer()) {
                    result = rcZipError;
                    P->Failed = true;
                    ErrorWas = ewDestination;
                }
            }
        }
        return result;
    }

    // 8. The file could not be added.
    const bool vssError = P->IsErrorForVSS(zip.LastWin32Error);
    if (CompressIndividuallyThisFile || !vssError) {
        bool written = false;
        try {
            written = CloseAndSplitArchive(false, false);
        } catch (const std::exception&) {
            // What the archive holds is judged below.
        }
        const QString name = zip.CurrentFileName;
        bool usable = false;
        {
            TZipComponent check;
            usable = check.Open(name, false) && check.Count() > 0;
            check.Discard();
        }
        if (!usable && LongFileExists(name)) {
            if (!LongDeleteFile(name) && LongDirectoryExists(name)) LongRemoveDir(name);
            if (CopyLogOpen() && !CompressIndividuallyThisFile && !vssError)
                CopyLogLine(QStringLiteral("Deleted ZIP file") + QStringLiteral(": ") + PathForLog(name, true));
        }
        if (usable && written && ForPackage && !CompressIndividuallyThisFile) {
            // The files added before this one are in the closed package: it goes to the
            // destination like a full one, or they would stay behind in the temporary folder
            // while the run counts them as copied.
            P->HandleGlobalZIPPackageErrors(path);
            if (!StartPackageTransfer()) P->Failed = true;
        }
    }
    ErrorWas = ewSource;
    int64_t result = zip.JustCanceled ? int64_t(rcAborted) : zip.LastWin32Error;
    if (result == 0) result = rcZipError;
    if (!P->IsErrorForVSS(result)) {
        if (P->DoEnquireAborting(true, true) || result == rcAborted)
            OurLastErrorMsg = txtOperationCanceled();
        else
            OurLastErrorMsg = QStringLiteral("ERROR ") + QString::number(result) +
                              QStringLiteral(" creating ZIP file - file could be locked, too large, or not enough TEMP space");
    }
    CopyLogLine(QStringLiteral("Error while zipping ") + PathForLog(path, true) + QStringLiteral(", Result: ") +
                QString::number(result) + QStringLiteral(". ") + OurLastErrorMsg);
    return result;
}

void TFileCopyClass::NotifyZipProgress(const QString& FileName, double Progress, int Operation, int ProgressPhase,
                                       bool& Cancel) {
    (void)FileName, (void)Operation;
    if (!P || ZipForgeFilesToZip == 0) return;
    // The phases: 0 start, 1 processing, 2 end.
    if (ProgressPhase == 2) ++ZippedFilesSinceZipForgeBeginUpdate;
    const double fraction = ProgressPhase == 1 ? Progress / 100.0 : 0.0;
    const int percent =
        int(std::trunc((double(ZippedFilesSinceZipForgeBeginUpdate) + fraction) / double(ZipForgeFilesToZip) * 100.0));
    const QString text = percent >= 1 && percent <= 100
                             ? QStringLiteral("Zipping ") + QString::number(percent) + QStringLiteral("% ")
                             : QStringLiteral("Zipping");
    P->NotifyProcessingFile(text, true, false, P->UseZIPPackages, true, true);
    Cancel = P->DoEnquireAborting(true, true);
}

void TFileCopyClass::TestZIPPackage() {
    TdmZIPPackages& zip = *dmZIPPackages;
    // 1. The pending additions are written (the component keeps every addition pending until
    // then, whether or not the copier began a batch).
    if (zip.ZipForge1->IsOpen()) {
        CurrentActivity = acZipping;
        P->NotifyProcessingFile(QStringLiteral("Zipping"), true, false, true, true, true);
        if (!CloseAndSplitArchive(false, false)) zip.GeneralZIPErrorOccurred = true;
    }
    // 2. The archive must open; one whose making failed as a whole fails as well.
    const bool failedBefore = zip.GeneralZIPErrorOccurred;
    zip.GeneralZIPErrorOccurred = false;
    zip.SourceFileSpecificErrorOccurred = false;
    if (failedBefore || !ZipArchiveOpens(zip.CurrentFileName)) {
        zip.GeneralZIPErrorOccurred = true;
        DeleteZipArchiveFiles();
        P->ErrorsCreatingPackage = 1;
        OurLastErrorMsg = QStringLiteral("ERROR ") + QString::number(zip.LastErrorCode) +
                          QStringLiteral(" testing ZIP integrity");
    }
}

bool TFileCopyClass::StartPackageTransfer() {
    // 1. One start at a time for this copier.
    {
        std::lock_guard lock(TransferStartLock());
        if (InStartPackageTransfer) return false;
        InStartPackageTransfer = true;
    }
    struct TClear {
        bool& Flag;
        ~TClear() {
            std::lock_guard lock(TransferStartLock());
            Flag = false;
        }
    } clear{InStartPackageTransfer};

    // 2. A package that was made at its destination is there already.
    const bool rightRemote = P->RightIsFTP || IsRemotePath(P->ThisRightPath);
    if (P->ZipDirectlyToDest || (P->DontTimestampZIPs && !rightRemote)) return true;

    // 3.
    tZQFTPFolderTraverse* walker = FindRemoteWalker(P->RightTraverser.get());
    if (P->DoEnquireAborting(false, false)) {
        P->OverrideAndFixNotAborting = true;
        if (walker && walker->dmSyncFTP) {
            try {
                walker->dmSyncFTP->FTPRecover();
            } catch (const std::exception&) {
                // The transfer finds out for itself whether the connection works.
            }
        }
    }

    // 4.
    AttendPackageTransferEnd();
    const QString folder = MakeZIPPackageDestFolder();
    P->SyncMakeSurePathExists(folder, *FolderCounter, true, true);
    TdmZIPPackages& zip = *dmZIPPackages;
    const QString package = zip.CurrentFileName;
    const QString destination = NormalizePath(folder + u'/' + ExtractFileNameEx(package), u'/');

    // 5.
    bool result = true;
    try {
        TestZIPPackage();
    } catch (const std::exception& e) {
        CopyLogLine(QStringLiteral("Error verifying ZIP package: Exception \"") + ExceptionMessage(e) + QStringLiteral("\" at ") +
                    PointerToHex(&e) + QStringLiteral(".") + QStringLiteral("\r\nCheckpoints: ") + P->LastCheckPoint());
        result = false;
        P->ErrorsCreatingPackage = 1;
        if (P->MoveFilesMode == mmCopy) {
            P->ErrorsCopyingPackage = 1;
            throw;
        }
    }

    // 6.
    CurrentActivity = acCopying;
    SetPosition(0);
    if (result && LongFileExists(package)) {
        CopyLogLine(QStringLiteral("Copying ZIP Archive to ") + PathForLog(destination, true));
        P->NotifyProcessingFile(QStringLiteral("Copying ZIP Package To Destination"), true, false, true, true, true);
        try {
            result = P->dmPackageTransfer.StartPackageTransfer(package, destination, ExistingVolumes(package),
                                                               P->EnquirePackageProgressView(), P, this,
                                                               P->RightFTPSettings, walker);
        } catch (const std::exception& e) {
            CopyLogLine(QStringLiteral("Error with package transfer: Exception \"") + ExceptionMessage(e) +
                        QStringLiteral("\" at ") + PointerToHex(&e) + QStringLiteral(".") + QStringLiteral("\r\n") +
                        QStringLiteral("Checkpoints: ") + P->LastCheckPoint() + u'/' +
                        QString::fromUtf8(GlobalLastCheckPoint()));
            result = false;
        }
        P->PackageTransferStarted = result;
        if (result) CopyLogLine(QStringLiteral("Package transfer started for ") + PathForLog(package, true));
    } else if (result) {
        // A package that is not there was not transferred.
        CopyLogLine(QStringLiteral("ZIP Package does not exist: ") + PathForLog(package, true));
        result = false;
    }

    // 7.
    if (!result) P->ErrorsCopyingPackage = 1;
    return result;
}

void TFileCopyClass::AttendPackageTransferEnd() {
    TdmPackageTransfer& transfer = P->dmPackageTransfer;
    transfer.WaitUntilThreadFinished();
    if (transfer.ReturnValue != 0) {
        if (!transfer.SourceFileKept.isEmpty()) {
            CopyLogLine(QStringLiteral("ZIP Package transfer error: ") + transfer.FTPPackErrorMsg + QStringLiteral("\r\n") +
                        QStringLiteral("Your Files Are Still In ") + PathForLog(transfer.SourceFileKept, true));
            P->LastRunReport = QStringLiteral("Error copying, will retry next time: ") + ZIPPackageResumeMask +
                               QStringLiteral("->") + PathForLog(ExtractFilePathEx(transfer.LastDest), true);
            P->LastRunReportSet = true;
            OurSpecialErrorReport.clear();
        } else {
            OurSpecialErrorReport = QStringLiteral("ZIP Package transfer error: ") + transfer.FTPPackErrorMsg +
                                    QStringLiteral(", code ") + QString::number(transfer.ReturnValue) +
                                    QStringLiteral("\r\n") + QStringLiteral("      destination was ") +
                                    PathForLog(transfer.LastDest, true);
            CopyLogLine(OurSpecialErrorReport);
        }
        P->ErrorsCopyingPackage = 1;
        transfer.ReturnValue = 0;
        P->Failed = true;
    } else if (P->PackageTransferStarted) {
        ++P->PackagesCopied;
    }
    P->PackageTransferStarted = false;
}

bool TFileCopyClass::CopyIntoZipPackage(int64_t& Result) {
    TdmZIPPackages& zip = *dmZIPPackages;
    // 1.
    CurrentActivity = acZipping;
    if (IsGuiThread) P->InitProgressForFile(false, SrcSize, 0, true);

    // 2.
    int64_t code = rcZipError;
    try {
        if (!zip.ZipForge1->IsOpen()) OpenZIPPackage(kPackageLevel);
        if (zip.ZipForge1->IsOpen()) {
            ParentTotal = SrcSize;
            code = ZipOneFile(true, true, OrigSource);
        }
    } catch (const std::exception& e) {
        // The package could not be written: what it held is lost, so the run cannot succeed.
        code = rcZipError;
        OurLastErrorMsg = ExceptionMessage(e);
        P->Failed = true;
    }
    // A file the closed package reports as failed is that file's failure, not the package's.
    const bool failedInPackage = code == oserr::AccessDenied && ErrorWas == ewSource && PUD.DoneInPackage;
    if (code == 0 || code == rcSourceNotOpened || failedInPackage || P->EncryptionLevel > 0 || P->IsErrorForVSS(code)) {
        Result = code;
        return true;
    }

    // 3. No more packages in this run: the file is copied normally.
    P->ErrorsCreatingPackage = 1;
    if (IsGuiThread)
        P->NotifyCopyingFile(TheName, OrigUnmangledSourceName);
    else
        CurrentActivity = acCopying;
    if (CopyLogOpen()) {
        CopyLogLine(QStringLiteral("Error creating or writing to ZIP package, switching to normal copying mode. (") +
                    QString::number(code) + u')');
        CopyLogLine(OurLastErrorMsg);
        CopyLogLine(QStringLiteral("ERROR") + u' ' + QString::number(code) + QStringLiteral(" (") +
                    PathForLog(zip.CurrentFileName, true) + u')');
    }

    // 4. A remote destination takes the file by upload: the central routine goes on with it.
    if (IsRemotePath(Dest)) {
        DstIsFTP = true;
        Result = 0;
        return true;
    }
    return false;
}

// ---- A remote source packed locally

int64_t TFileCopyClass::DownloadRemoteSourceForPacking() {
    tZQFTPFolderTraverse* walker = FindRemoteWalker(SourceTraverser);
    try {
        // 1.
        if (!UseZIPPackageForThisFile()) P->SyncMakeSurePathExists(DestPath, *FolderCounter, true, true);
        if (!walker) throw Exception(QStringLiteral("The source cannot be reached: ") + Source);
        // 2. and 3.
        walker->TheFileSize = std::max<int64_t>(SrcSize, 0);
        walker->FirstHalf = false;
        walker->SecondHalf = false;
        MakeTempFileName(true, QStringLiteral(".$$$"), TempDownloadFile);
        AutoResumeUsed = P->AutoResume;
        // 4.
        {
            SpeedLimiter().JobStarted(*P);
            struct TJobEnd {
                tCopierRun* Run;
                ~TJobEnd() { SpeedLimiter().JobEnded(*Run); }
            } jobEnd{P};
            walker->ZQGet(Source, TempDownloadFile, OriginalPossiblyCompressedSrcSize, P->VerifyAfterCopy,
                          P->RetryOnFailedVerification, this, true, AppendThisFile, AutoResumeUsed, IncompleteDstSize,
                          SrcDate != 0 ? &SrcDate : nullptr, nullptr);
        }
        // 5. The local copy is the source from now on, with the listed time.
        Dst->Name = TempDownloadFile;
        if (SrcDate != 0) SetFileTimes(TempDownloadFile, SrcDate, 0, 0, true);
        Source = TempDownloadFile;
        OK2ProcessSourcePath = false;
    } catch (const std::exception& e) {
        // 6.
        const QString message = ExceptionMessage(e);
        CopyLogLine(QStringLiteral("Exception ") + message + QStringLiteral(" at ") + PointerToHex(&e) + QStringLiteral(".\r\n") +
                    QStringLiteral("Filename: ") + PathForLog(Source, true) + QStringLiteral("\r\nCheckpoints: ") +
                    P->LastCheckPoint() + u'/' + QString::fromUtf8(GlobalLastCheckPoint()));
        const int64_t result = P->DoEnquireAborting(true, true) ? int64_t(rcAborted) : int64_t(rcUploadFailed);
        QString text = message + QStringLiteral(" at ") + PointerToHex(&e) + QStringLiteral(".") +
                       QStringLiteral("Checkpoints: ") + P->LastCheckPoint() + u'/' +
                       QString::fromUtf8(GlobalLastCheckPoint());
        text.remove(QStringLiteral("\r\n"));
        const QString folder = ExtractFilePathEx(URLPathPart(Source));
        if (!folder.isEmpty()) text.remove(folder + QStringLiteral(": "), Qt::CaseInsensitive);
        OurLastErrorMsg = text;
        ErrorWas = ewSource;
        CheckRemoteConnection(SourceTraverser);
        return result;
    }
    // The downloaded file's status, as for any local source.
    return ReadLocalSourceStatus();
}

void TFileCopyClass::CheckRemoteConnection(tZQFolderTraverse* Walker) {
    tZQFTPFolderTraverse* remote = FindRemoteWalker(Walker);
    if (!remote || P->DoEnquireAborting(false, false)) return;
    const bool wasFailed = P->Failed;
    try {
        bool connected = remote->FTPConnected();
        P->Failed = !connected;
        while (!connected) {
            // A run whose server was found gone hands out no further file: waiting for the server
            // to come back changes nothing for it.
            if (RemoteServerLost(P)) break;
            connected = remote->CheckConnection();
            if (connected) break;
            if (EndOfRetryLoop(nullptr, false, kNotConnected, false, QStringLiteral("Not connected."))) break;
        }
        P->Failed = !connected;
    } catch (const std::exception&) {
        P->Failed = true;
    }
    // A parallel copier's own connection does not decide the run's fate.
    if (Walker == PrivateLeftTraverser.get() || Walker == PrivateRightTraverser.get()) P->Failed = wasFailed;
}

// ---- Individual compression

int64_t TFileCopyClass::CompressIndividually(bool& Finished) {
    Finished = false;
    TdmZIPPackages& zip = *dmZIPPackages;
    // A failure: the code kept or made 98, the message, the new archive removed.
    const auto fail = [&](int64_t Code) {
        int64_t result = Code;
        if (result != rcAborted && result != rcSourceNotOpened && result != oserr::AccessDenied &&
            result != oserr::SharingViolation && result != oserr::LockViolation)
            result = rcZipError;
        if (result == rcAborted || P->DoEnquireAborting(true, true)) {
            result = rcAborted;
            OurLastErrorMsg = txtOperationCanceled();
        } else if (OurLastErrorMsg.isEmpty()) {
            OurLastErrorMsg = ZipErrorText(zip.CurrentFileName, zip.LastErrorCode);
        }
        ErrorWas = ewSource;
        DeleteZipArchiveFiles();
        Finished = true;
        return result;
    };
    try {
        // 1. and 2.
        OurLastErrorMsg.clear();
        CurrentSrcSize = GetLongFileSize(P->ProcessSourcePath(Source, OK2ProcessSourcePath, !WeAreCopyingL2R, false));
        OpenZIPPackage(kIndividualLevel);
        if (!zip.ZipForge1->IsOpen()) return fail(rcZipError);

        // 3.
        ParentTotal = SrcSize;
        const int64_t added = ZipOneFile(false, false, OrigSource);
        if (added != 0) return fail(added);
        if (P->DoEnquireAborting(true, true)) return fail(rcAborted);

        // 4.
        if (!CloseAndSplitArchive(true, true)) return fail(rcZipError);
        if (P->PartialFileUpdating && PUD.Eligible) Dest += PUD.IncrementalSuffix(IncompleteZip ? -1 : PUD.CheckpointKind);
        Dest += QStringLiteral(".s") + QString::number(CurrentSrcSize);

        // 5.
        const int32_t volumes = ZipSplitCount;
        TestZIPPackage();
        ZipSplitCount = volumes;
        if (!LongFileExists(zip.CurrentFileName) || zip.GeneralZIPErrorOccurred) {
            OurLastErrorMsg = ZipErrorText(zip.CurrentFileName, zip.LastErrorCode);
            return fail(rcZipError);
        }

        // 6.
        if (IncompleteZip) {
            UsedDestSize = std::max(zip.LastPosition, DstSize);
            ContinuingZipSequenceFromPos = zip.LastPosition;
        } else {
            ContinuingZipSequenceFromPos = 0;
        }

        // 7.
        Dest += QStringLiteral(".zip");
        DestExists = LongFileExists(Dest);

        // 8. Made beside the destination: one rename puts it in place.
        if (P->ZipDirectlyToDest) {
            Finished = true;
            Dst->Name = Dest;
            const int64_t prepared = HandleDestinationFile(Dst, false, false);
            if (prepared != 0 || DontCopy) {
                DeleteZipArchiveFiles();
                return prepared;
            }
            const QString archive = zip.CurrentFileName;
            int64_t renamed;
            if (RecycleReplacedDestination) {
                RecycleReplacedDestination = false;
                renamed = ReplaceRecyclingOld(archive, Dest);
            } else {
                renamed = RenameFileOver(archive, Dest);
            }
            if (renamed != 0) {
                // The old destination stays as it was; only the new archive goes.
                ErrorWas = ewDestination;
                OurLastErrorMsg = SystemMessage(renamed);
                DeleteZipArchiveFiles();
                return renamed;
            }
            DestinationAffected = true;
            TheActualFileNameAtDest = Dest;
            try {
                SetDestTimesAndAttributes(true);
            } catch (const std::exception&) {
                // The archive is in place; its times are checked again by the next run.
            }
            return 0;
        }

        // 9. The ZIP item is the file copied from now on.
        SrcIsOriginal = false;
        Source = zip.CurrentFileName;
        SrcSize = GetLongFileSize(Source);
        ThisFilesCompressedSize = SrcSize;
        TempFileToDelete = Source;
        TheActualFileNameAtDest = Dest;
        OK2ProcessSourcePath = false;
        CurrentActivity = acCopying;
        if (IncompleteZip || ContinuingZipSequence) AddToMultiStageProgress1 += zip.TotalUncompressed;
        PositionBase = 0;
        SetPosition(0);
        Stage = Stage + 1;
        return 0;
    } catch (const std::exception& e) {
        // 10.
        const QString message = ExceptionMessage(e);
        CopyLogLine(QStringLiteral("Error creating or writing to ZIP file: ") + PathForLog(zip.CurrentFileName, true) +
                    QStringLiteral(": ") + message);
        int64_t result = rcWriteFailed;
        if (message == txtOperationCanceled() || P->DoEnquireAborting(true, true)) {
            result = rcAborted;
            OurLastErrorMsg = txtOperationCanceled();
        } else {
            OurLastErrorMsg = message;
        }
        ErrorWas = ewSource;
        // What was written of the archive is of no use to anyone.
        DeleteZipArchiveFiles();
        Finished = true;
        return result;
    }
}

// ---- After the item

int64_t TFileCopyClass::FinishSplitZipItem(int64_t Result) {
    if (Result != 0 || !CompressIndividuallyThisFile) return Result;
    if (ZipSplitCount > 0) {
        if (P->ZipDirectlyToDest) {
            Result = PlaceZipSplitParts();
        } else {
            if (Stage > 1) Stage = Stage - 1;
            Result = CopyOtherParts(false);
            // Volumes that were not sent stay nowhere: they are temporary files.
            if (Result != 0 && !Source.isEmpty()) {
                const int32_t volumes = ExistingVolumes(Source);
                for (int32_t n = 1; n <= volumes; ++n) LongDeleteFile(ZipPartInfo(Source, n));
            }
        }
    }
    if (PFileRec) PFileRec->LastPartNum = uint16_t(std::clamp(ZipSplitCount, 0, 65535));
    return Result;
}

// ---- The incremental version in the database

void TFileCopyClass::RecordIncrementalVersion() {
    tSyncDatabase* db = P->Database.get();
    if (!db || !PFileRec) return;
    const QString relative = NormalizePath(SubPath + u'/' + TheName, u'/');
    const bool continuing = ContinuingZipSequenceFromPos > 0;

    // 1. Versions no longer needed go.
    P->RunCheckpoint(QStringLiteral("DFC2"));
    if (!continuing && (P->RemoveOldIncrementals || (PUD.SlicesSkipped == 0 && P->KeepOnlyXIfAllBlocksChange) ||
                        !PUD.Eligible))
        RemoveOldIncrementals(PUD, *PFileRec, relative, DestPath, db->RightVolIdx, DestTraverser);

    // 2. The new version becomes an alternate of the file's record.
    P->RunCheckpoint(QStringLiteral("DFC3"));
    if (!(continuing || (P->MultipleVersions && !PUD.Eligible))) return;
    P->RunCheckpoint(QStringLiteral("DFC4"));
    db->Enter(QStringLiteral("DoFileCopy"));
    struct TLeave {
        tSyncDatabase* Db;
        ~TLeave() { Db->Leave(); }
    } leave{db};
    QString path = relative;
    int32_t num = db->FindRecord(path, true, false, false);
    if (num == 0 || !db->ReadRecord(num, dbrec)) {
        num = db->AddRecord(*PFileRec, true, false, rtAny);
        if (num > 0 && !db->ReadRecord(num, dbrec)) num = 0;
    }
    if (num <= 0) return;
    const QString name = ExtractFileNameEx(Dest);
    QStringList* alternates = PFileRec->GetAlternates();
    if (!alternates) {
        PFileRec->SetAlternates(new QStringList);
        alternates = PFileRec->GetAlternates();
    }
    alternates->append(name);
    ContinuingasKind = PUD.CheckpointKind;
    PUD.CheckpointKind = continuing ? -1 : kindLastUpload;
    db->AddOrEditOneAlternate(dbrec, db->RightVolIdx, name, continuing ? -1 : kindInitialUpload, PUD.SeqID, PUD.SeqNum,
                              PUD.DependsOnSeqNum, PUD.DependsOnPathName);
    db->UpdateRecord(QString(), num, dbrec, false);
}
