// A local copy: a file for the run's ZIP package goes into the package (copier_zip.cpp; when the
// package cannot take it, the run makes no more packages and the file is copied normally), then
// the last check whether the file still needs copying, opening the source, the working copy of
// automatic resume (a complete one from an earlier run is simply put in place), and the copy
// itself, through the system's copy or block by block.
//
// Every copy writes a working file beside the destination (the ".incomplete" name of automatic
// resume, else "<dest>.$0$") and renames it over the destination when it is complete; an old
// destination that is recycled or kept as a version goes to the trash or the versions as a hard
// link first. A failure or an abort removes only the working file, except that a resumable
// ".incomplete" file stays for the next run. Only an append without automatic resume, and a run
// that creates new files by opening the existing one, write in place.
#include "copy/copy_log_lines.h"
#include "copy/copy_status_notes.h"
#include "copy/file_copy_class.h"
#include "copy/speed_limiter.h"
#include "filesystem/alternate_streams.h"
#include "filesystem/buffered_copy.h"
#include "filesystem/name_encoding.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/wow64.h"
#include "platform/item_path.h"
#include "platform/os_error.h"
#include "platform/unnamed_copy.h"

#include <algorithm>

namespace {

// A working copy of automatic resume longer than this is continued rather than begun again.
constexpr int64_t kResumeFrom = 5242880;
// From this size an existing destination is protected by reading the source's first block before
// anything is written.
constexpr int64_t kFirstBlockFirst = 20971520;
// A new file up to the size of one block of the own copy loop is written unnamed in every profile.
constexpr int64_t kLocalCopySmallNewFile = 65536;
// The destination folder of this thread's copier whose file system made no unnamed file: its next
// new files take the working name at once.
thread_local QString NoUnnamedFilesIn;
// The destination folder of this thread's copier that the run last made sure of, so that the
// files of one folder look for it once. A folder removed meanwhile makes the unnamed file fail,
// and the usual way below then makes it again.
struct TKnownFolder {
    const void* Run = nullptr;
    QString Path;
};
thread_local TKnownFolder KnownDestFolder;
// The file objects' code for a source that is no file to read block by block (the system's
// "invalid block"); the local file objects never give it, other kinds of file object may.
constexpr int64_t kNotReadableAsFile = 9;

// The system's copy runs with the thread's wish for the real file system.
struct TRedirectionSwitch {
    TRedirectionSwitch() { Wow64RedirectionOff = Wow64RedirectionWanted; }
    ~TRedirectionSwitch() { Wow64RedirectionOff = false; }
};

}  // namespace

int64_t TFileCopyClass::RefuseMovedDestFolder() {
    QString moved = P->FolderMovedAway(DestPath);
    if (moved.isEmpty()) {
        if (sides::KeptFolderStillAt(DestPath)) return 0;
        P->NoteFolderMovedAway(DestPath);
        moved = DestPath;
    }
    if (KnownDestFolder.Path == DestPath) KnownDestFolder = {};
    OurLastErrorMsg = QStringLiteral("The folder ") + PathForLog(moved, true) +
                      QStringLiteral(" was moved away or replaced during the run");
    CopyLogLine(OurLastErrorMsg + QStringLiteral(": not copied: ") + PathForLog(Dest, true));
    ErrorWas = ewDestination;
    return oserr::PathNotFound;
}

int64_t TFileCopyClass::LocalCopy() {
    // The run's ZIP package takes the file, unless it fails to.
    if (UseZIPPackageForThisFile()) {
        int64_t packed = 0;
        if (CopyIntoZipPackage(packed)) return packed;
    }

    // The destination's folder is still where the run found it: a folder moved away meanwhile
    // receives no more files through the folder this thread keeps open for it.
    if (const int64_t moved = RefuseMovedDestFolder(); moved != 0) return moved;

    // The source's status where the copy was to read it but another way comes first.
    const auto readDeferredStatus = [this]() -> int64_t {
        bool& deferred = CopyStatusNotes(this).SourceStatusDeferred;
        if (!deferred) return 0;
        deferred = false;
        return ReadLocalSourceStatus();
    };

    // 1. The last check.
    if ((P->CheckExistenceDuringCopying && P->CompareAgainDuringCopying) || NeedToCompareAgainDueToMoveFilesMode) {
        if (const int64_t status = readDeferredStatus(); status != 0) return status;
        CheckDestinationExistence();
        if (DontCopy) {
            CopyLogLine(QStringLiteral("Not copied because it already exists:"));
            return 0;
        }
    }

    // A source with named streams goes through the system's copy, which carries them. Asked only
    // where the answer decides the way: a small new file written unnamed carries its streams.
    const auto checkStreams = [this] {
        if (ADSChecked || UseWindowsAPIForFile || SrcIsFTP || DstIsFTP || P->CompressIndividuallyR ||
            P->UseZIPPackages)
            return;
        ADSChecked = true;
        ADSPresent = HasAlternateDataStreams(P->ProcessSourcePath(Source, OK2ProcessSourcePath, !WeAreCopyingL2R, false));
        if (ADSPresent && !P->PartialFileUpdating && !P->BypassOSFileBuffering) UseWindowsAPIForFile = true;
    };
    if (SrcSize < 0 || SrcSize > kLocalCopySmallNewFile) checkStreams();

    // A new file into an empty place is written unnamed and takes its name complete; anything that
    // keeps it from its name (a destination that appeared meanwhile, a file system without unnamed
    // files, any failure) goes the usual way below, which leaves nothing of it behind to clean.
    // Only the plain copy of a whole file goes so: no resume, appending or partial updating, no
    // streams, packing, encryption, time-stamped names, integrity tests or moves, nothing to verify
    // or to carry besides contents, mode, user attributes and times; the own loop's files only when
    // they fit one block, as its retries and resumes work on larger ones.
    const bool unnamed =
        !DestExists && TempDestFile.isEmpty() && DestPath != NoUnnamedFilesIn && !isADS && !AppendThisFile &&
        !P->AutoResume && !P->BypassOSFileBuffering && !PUD.Active && !PUD.Eligible && !PUD.CompareSlices &&
        P->MoveFilesMode == mmCopy && !P->VerifyAfterCopy && !P->DontMirrorTimestamps && !P->PreserveLastAccess &&
        !P->ProcessSecurity() && !P->CreateNewByOpeningExisting && P->EncryptionLevel == 0 &&
        ThisFileEncryptionlevel == 0 && !CompressIndividuallyThisFile && !WeMustUnzip &&
        !StoreTimestampInFileNameRThisFile && P->TestIntegrityMode == 0 && SrcSize >= 0 &&
        (UseWindowsAPIForFile || SrcSize <= kLocalCopySmallNewFile);
    if (!unnamed) {
        if (const int64_t status = readDeferredStatus(); status != 0) return status;
    }
    if (unnamed) {
        CopyTraceLine(QStringLiteral(": Copying Routine Unnamed"));
        if (KnownDestFolder.Run != P || KnownDestFolder.Path != DestPath) {
            if (P->SyncMakeSurePathExists(DestPath, *FolderCounter, WeAreCopyingL2R, true))
                KnownDestFolder = {P, DestPath};
        }
        SourcePathToUse = P->ProcessSourcePath(Source, OK2ProcessSourcePath, !WeAreCopyingL2R, false);
        TheActualFileNameAtDest = Dest;
        PrevWinAPIProgress = 0;
        PrevPosition = 0;
        Total = -1;
        SpeedLimiter().JobStarted(*P);
        TFileTime linkedTime = 0;
        fileapi::TCopiedSourceStatus sourceStatus;
        const bool statusByCopy = CopyStatusNotes(this).SourceStatusDeferred;
        {
            TRedirectionSwitch redirection;
            Success = fileapi::CopyUnnamed(SourcePathToUse, Dest, CopyFileExProgressRoutine, this, nullptr, &linkedTime,
                                           statusByCopy ? &sourceStatus : nullptr);
        }
        const int copyError = GetLastOSError();
        SpeedLimiter().JobEnded(*P);
        SetLastOSError(copyError);
        if (Success && statusByCopy) {
            // What the look before the copy would have read, read from the source the copy opened.
            auto status = std::make_unique<tWinFile64Stat>();
            status->CreationTime = sourceStatus.CreationTime;
            status->LastAccessTime = sourceStatus.LastAccessTime;
            status->LastWriteTime = sourceStatus.LastWriteTime;
            status->Attr = sourceStatus.Attributes;
            OrigStat = std::move(status);
            TCopyStatusNotes& notes = CopyStatusNotes(this);
            notes.StatusWithoutKeptBits = OrigStat.get();
            notes.SourceStatusDeferred = false;
            Src->ErrorCode = 0;
            SrcDate = OrigStat->LastWriteTime;
        }
        if (Success) {
            DestinationAffected = true;
            // The progress gave the size that was copied; an empty file gives none.
            if (CurrentSrcSize == -1) CurrentSrcSize = Total >= 0 ? Total.load() : GetLongFileSize(SourcePathToUse);
            if (CurrentSrcSize != SrcSize) CopyLogSizeChangedSinceListing(PathForLog(Source, true), CurrentSrcSize);
            if (Dst) Dst->Name = Dest;
            try {
                // The unnamed file took the opened source's permission bits, user attributes (the
                // kept attributes among them) and times before it got its name: only the check of
                // its time is left. A source on a CD, ownership taken, security, a physical source
                // of another name and the detail lines go the whole way.
                const bool carried = OrigStat && !SrcIsCDROM && !TookOwnership && !P->ProcessSecurity() &&
                                     (ActualTruePhysicalSourceFileName.isEmpty() ||
                                      ActualTruePhysicalSourceFileName == Source) &&
                                     !CopyLogDetail(logTimestampDetails) && !CopyLogDetail(logFileSecurityDetails);
                if (carried) {
                    SaveStat.reset();
                    CopyStatusNotes(this).LinkedDestWriteTime = linkedTime;
                    VerifyDestTimestamp(true);
                    CopyStatusNotes(this).LinkedDestWriteTime = 0;
                } else {
                    SetDestTimesAndAttributes(false);
                }
            } catch (const std::exception&) {
                // The copy is in place; its times are checked again by the next run.
            }
            return 0;
        }
        if (KnownDestFolder.Path == DestPath) KnownDestFolder = {};
        if (copyError == oserr::NotSupported) NoUnnamedFilesIn = DestPath;
        // Nothing was left behind, and the destination is not the copy's to remove.
        if (P->DoEnquireAborting(true, true)) {
            QString line = QStringLiteral("User abort during file ") + PathForLog(Dest, true);
            if (copyError != 0) line += QStringLiteral("  -  Last message: ") + SystemMessage(copyError);
            CopyLogLine(line);
            return rcAborted;
        }
        if (const int64_t status = readDeferredStatus(); status != 0) return status;
        SetPosition(0);
        PrevWinAPIProgress = 0;
        PrevPosition = 0;
        Total = 0;
        P->InitProgressForFile(ShowsByteProgress(P, SrcSize), SrcSize, 0, true);
    }

    // 2. and 3. The source.
    CopyTraceLine(QStringLiteral(": Copying Routine Src.OpenForReading"));
    bool opened;
    do {
        opened = Src->OpenForReading(DatabaseSafeForThisFile);
    } while (!EndOfRetryLoop(Src.get(), opened, Src->ErrorCode, DatabaseSafeForThisFile,
                             QStringLiteral("Opening error")));
    if (!opened) {
        SrcStillExists = LongFileExists(Src->Name);
        // A stream that vanished meanwhile needs no copy.
        if (isADS) return 0;
        const int64_t code = !SrcStillExists ? int64_t(oserr::FileNotFound)
                             : Src->ErrorCode == kNotReadableAsFile ? rcSourceNotOpened
                                                                     : Src->ErrorCode;
        if (P->IsErrorForVSS(code))
            CopyLogLine(PathForLog(Source, true) +
                        QStringLiteral(" will be retried after creating a shadow volume snapshot. (3)"));
        else
            CopyLogLine(QStringLiteral("\r\nFile path    : ") + PathForLog(Src->Name, true) +
                        QStringLiteral("\r\nOpening error: ") + QString::number(code) + QStringLiteral(" = ") +
                        SystemMessage(code));
        ErrorWas = ewSource;
        return code;
    }

    // 4. The working copy of automatic resume.
    if (P->AutoResume && TempDestFile.isEmpty() && (PUD.RemoteMD5Source || !DestExists || !PUD.Active)) {
        const QString incomplete = MakeEncodedFileName(Dst->Name, SrcDate, SrcSize);
        if (FileNamePartTooLong(incomplete)) {
            // No resumable name fits: the copy goes through the plain working name.
            AppendThisFile = false;
        } else {
            TempDestFile = incomplete;
            LogRenameWorkCopy = true;
            Dst->Name = TempDestFile;
            DstSize = GetLongFileSize(TempDestFile);
            OrigDestExists = DestExists;
            DestExists = DstSize >= 0;
            if (DstSize == SrcSize) {
                // Complete from an earlier run: it only has to take its place.
                int64_t code = 0;
                if (RenameWorkingCopy(code)) {
                    try {
                        SetDestTimesAndAttributes(false);
                    } catch (const std::exception&) {
                        // The file is in place; its times are checked again by the next run.
                    }
                    return code;
                }
                DstSize = 0;
            }
            AppendThisFile = DstSize > kResumeFrom && DstSize < SrcSize;
            if (AppendThisFile) {
                PUD.EligibleBeforeAppend = PUD.Eligible;
                PUD.Eligible = false;
                PUD.Active = false;
            }
        }
    }

    // 5. The system's copy or the own one.
    checkStreams();
    BufferContainsDestinationData = false;
    if (UseWindowsAPIForFile && !AppendThisFile && !P->AutoResume && !P->BypassOSFileBuffering &&
        (PUD.RemoteMD5Source || (!PUD.Active && !PUD.Eligible))) {
        int64_t result = 0;
        if (SystemCopy(result)) return result;
    }
    return OwnLoopCopy();
}

bool TFileCopyClass::SystemCopy(int64_t& Result) {
    // 1. A last comparison.
    CheckDestinationExistence();
    if (DontCopy) {
        CopyLogLine(QStringLiteral("Not copying because it already exists:"));
        Result = 0;
        return true;
    }
    // A destination that keeps its identity is written in place, which the system's copy cannot.
    if (P->CreateNewByOpeningExisting && DestExists) return false;

    // 2. and 3. Protecting an existing destination.
    const bool versioning = P->MultipleVersions && (WeAreCopyingL2R || !P->VersioningOnlyRight);
    NeedToProtectDestination = DestExists && TempDestFile.isEmpty() && (P->RecycleOverwrittenFiles || versioning);
    const bool firstBlockFirst = NeedToProtectDestination && SrcSize >= kFirstBlockFirst;
    if (firstBlockFirst) {
        // An unreadable source is found before the destination is touched.
        AllocateBuffer();
        InitialRead = ReadWithRetries(Src.get(), Buffer.Data(), 0, int32_t(std::min(SrcSize, BufSize)), false, false,
                                      DatabaseSafeForThisFile);
        if (InitialRead < 0) {
            ReportReadFailure(Result);
            return true;
        }
    }

    // 4. The destination is prepared now unless the replacement prepares it: a protected small file
    // goes under a working name whose rename keeps the old file as a version or in the trash.
    CopyTraceLine(QStringLiteral(": Copying Routine Using Windows API"));
    if (!(NeedToProtectDestination && !firstBlockFirst)) {
        Result = HandleDestinationFile(Dst, false, false);
        if (Result != 0 || DontCopy) return true;
    }
    if (TempDestFile.isEmpty()) TempDestFile = MakeWorkingFileName(Dest);
    Dst->Name = TempDestFile;

    // 5.
    P->SyncMakeSurePathExists(DestPath, *FolderCounter, WeAreCopyingL2R, true);
    SourcePathToUse = P->ProcessSourcePath(Source, OK2ProcessSourcePath, !WeAreCopyingL2R, false);
    if (CurrentSrcSize == -1) CurrentSrcSize = GetLongFileSize(SourcePathToUse);
    PrevWinAPIProgress = 0;
    // The bandwidth limit is charged from this file's start, whatever an earlier file left.
    PrevPosition = 0;

    // 7. and 8. The copy, and its verification (which may ask for the copy again).
    int takenNames = 0;
    for (;;) {
        SpeedLimiter().JobStarted(*P);
        {
            TRedirectionSwitch redirection;
            Success = CopyFileExW64(SourcePathToUse, Dst->Name, CopyFileExProgressRoutine, this, nullptr,
                                    COPY_FILE_ALLOW_DECRYPTED_DESTINATION | COPY_FILE_INTO_TARGET);
        }
        if (!Success && GetLastOSError() == oserr::FileExists && ++takenNames < 10) {
            // The working name was taken after it was chosen: the copy goes to the next free one.
            SpeedLimiter().JobEnded(*P);
            TempDestFile = Dst->Name = MakeWorkingFileName(Dest);
            continue;
        }
        const int copyError = GetLastOSError();
        SpeedLimiter().JobEnded(*P);
        SetLastOSError(copyError);
        if (Success && P->VerifyAfterCopy) {
            int64_t code = 0;
            const int32_t outcome = VerifyCopy(code);
            if (outcome == 3) continue;
            if (outcome == 1 || outcome == 4) {
                Success = false;
                CopyLogLine(QStringLiteral("Failure after WinAPI copy. Retrying with custom algo."));
            }
        }
        break;
    }

    // 9. An abort.
    if (!Success && P->DoEnquireAborting(true, true)) {
        Result = AbortDuringCopy();
        return true;
    }
    // 10. The copy takes the destination's place.
    if (Success) {
        if (CurrentSrcSize != SrcSize && !isADS)
            CopyLogSizeChangedSinceListing(PathForLog(Source, true), CurrentSrcSize);
        int64_t code = 0;
        if (RenameWorkingCopy(code)) {
            try {
                SetDestTimesAndAttributes(false);
            } catch (const std::exception&) {
                // The copy is in place; its times are checked again by the next run.
            }
            Result = 0;
            return true;
        }
    }
    // 11. Anything else is tried once more with the own copy.
    if (CurrentActivity == acVerifying) Stage = Stage - 1;
    SetPosition(0);
    P->InitProgressForFile(ShowsByteProgress(P, Total), Total, 0, true);
    return false;
}

int64_t TFileCopyClass::AbortDuringCopy() {
    const int lastError = GetLastOSError();
    QString line = QStringLiteral("User abort during file ") + PathForLog(Dest, true);
    if (lastError != 0) line += QStringLiteral("  -  Last message: ") + SystemMessage(lastError);
    CopyLogLine(line);
    HandleIncompleteDest();
    return rcAborted;
}
