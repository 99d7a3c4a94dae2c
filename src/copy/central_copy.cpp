// The central copying routine: the decisions one copy attempt shares whatever path the data take
// (the exclusive opening, the system's copy or the own, appending, older versions), the status of
// the source, the packing of a file into its own ZIP item, and the dispatch to the local copy.
//
// A remote source that must be packed locally (into the run's ZIP package or its own ZIP item) is
// first downloaded into a temporary file, which is the source from then on (copier_zip.cpp). A file
// compressed individually is packed into its ZIP item, which then is the file copied (or, zipped
// straight to the destination, is put in place there at once). Any other file with a remote side
// moves through the remote walker (remote_transfer.cpp). A file the profile's external copying tool
// takes is handed to the copier's tool manager instead, after the destination was prepared; when
// the tool fails, the file is copied here only where the tool allows it.
#include "copy/copy_log_lines.h"
#include "copy/copy_status_notes.h"
#include "copy/copy_thread.h"
#include "copy/file_copy_class.h"
#include "filesystem/alternate_streams.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/program_texts.h"
#include "foundation/zq_thread.h"
#include "platform/listing_options.h"
#include "platform/os_error.h"

namespace {

// Flag-word bits of an entry that the routine reads.
constexpr uint32_t kListedTimeForSource = 0x8;
constexpr uint32_t kLeftIncomplete = 0x100;
constexpr uint32_t kRightIncomplete = 0x200;
// The largest file whose status the unnamed copy may read (the size up to which a new file is
// written unnamed in every profile).
constexpr int64_t kSmallNewFile = 65536;

}  // namespace

bool FileTypeNeedsExclusiveAccess(const QString& fn) {
    // The extension after the name's last dot, in any case; a dot in a folder's name is no extension.
    // Such a dot is the fourth character from the end, so that character is looked at first.
    if (fn.size() < 4 || fn.at(fn.size() - 4) != u'.') return false;
    // Of the ASCII characters only 't' and 'T' end ".pst" in any case, and only 's' and 'S' stand
    // before it; any other character goes to the full comparison.
    const char16_t last = fn.back().unicode();
    if (last < 0x80 && last != u't' && last != u'T') return false;
    const char16_t beforeLast = fn.at(fn.size() - 2).unicode();
    if (beforeLast < 0x80 && beforeLast != u's' && beforeLast != u'S') return false;
    const qsizetype dot = fn.size() - 4;
    return fn.indexOf(u'/', dot) < 0 && fn.indexOf(u'\\', dot) < 0 &&
           QStringView(fn).mid(dot).compare(u".pst", Qt::CaseInsensitive) == 0;
}

int64_t TFileCopyClass::CentralCopyingRoutine() {
    // 1. The attempt starts clean.
    Src.reset();
    Dst.reset();
    TempDestFile.clear();
    TempFileToDelete.clear();
    TempDownloadFile.clear();
    ZipSplitCount = 0;
    ReCopyCounter = 0;
    MultipleVersionsHandled = false;
    LockSourceDate = false;
    LastEffectiveFileRedownloaded = false;
    DestExistenceChecked = false;
    DestExistenceCheckedFor.clear();
    CurrentSrcSize = -1;
    CopyStatusNotes(this) = TCopyStatusNotes{this};
    OriginalSrcSize = SrcSize;
    TheOriginalCurrentFileSize = SrcSize;

    DatabaseSafeForThisFile = P->DatabaseSafe || FileTypeNeedsExclusiveAccess(Source);

    // 3. A destination whose space limit is known.
    if (WeAreCopyingL2R && MaxSizeToTry != 0) {
        if (SrcSize > MaxSizeToTry) {
            OurLastErrorMsg = txtWebSpaceIsFull();
            return rcUploadFailed;
        }
        if (DestExists) MaxSizeToTry += DstSize - SrcSize;
    }

    // 4. and 5. The system's copy, also for links and for sources with named streams.
    UseWindowsAPIForFile = P->UseWindowsAPIForProfile && !isADS && !P->BypassOSFileBuffering;
    if (PFileRec && ((PFileRec->LeftAttr | PFileRec->RightAttr) & FILE_ATTRIBUTE_REPARSE_POINT))
        UseWindowsAPIForFile = true;
    // Whether the source has named streams is asked only by the local copy that needs the answer
    // (the choice of the system's copy, the own loop's copy of the streams): a new small file
    // written unnamed carries its streams without it.
    ADSChecked = false;
    ADSPresent = false;

    if (CopyLogDetail(logWithTimingInfo) && CopyLogDetail(logDetailedTiming)) {
        CopyTraceLine(QStringLiteral(": Central Copying Routine"));
    } else if (CopyLogDetail(logWithTimingInfo) && !P->AbbreviatedLog) {
        // The next line of the log completes this one.
        CopyLogWrite(CopyLogTime() + u'-');
        ThreadRunLogFile->Flush();
    }

    LastSourceRenamedTo.clear();
    PUD.Reset(WeAreCopyingL2R);
    OK2ProcessSourcePath = ParentCopier == nullptr;
    PartialSafetyMode = false;
    SrcIsOriginal = true;
    FileSpecificWaitBegin = 0;

    // 8. A destination known to be incomplete.
    if (WeAreCopyingL2R)
        IncompleteDstSize = (TheMoreFlags & kRightIncomplete) && P->EncryptionLevel == 0 ? DstSize : 0;
    else
        IncompleteDstSize = (TheMoreFlags & kLeftIncomplete) ? DstSize : -1;

    if (const int64_t partial = CheckPartialUpdatePossible(); partial != 0) return partial;

    // 10. Appending.
    const bool appendable = P->AlwaysAppend && !isADS && !OnlyStraightCopying && !PUD.Active && !PUD.Eligible &&
                            DestExists && SrcSize > DstSize;
    const bool compatible = P->MoveFilesMode == mmCopy && !(CompressIndividuallyThisFile && WeAreCopyingL2R) &&
                            (P->EncryptionLevel == 0 || !WeAreCopyingL2R);
    AppendThisFile = appendable && compatible;
    if (appendable && !compatible)
        CopyLogLine(QStringLiteral("Appending/Resuming not used for ") + PathForLog(Source, true) +
                    QStringLiteral(" due to incompatibility with other settings."));

    // 11. The file objects.
    OrigStat.reset();
    auto source = NewWinFile64();
    auto dest = NewWinFile64();
    if (P->BypassOSFileBuffering) {
        source->ExtraOpeningFlags |= FILE_FLAG_NO_BUFFERING;
        dest->ExtraOpeningFlags |= FILE_FLAG_NO_BUFFERING;
    }
    Src = std::move(source);
    Dst = std::move(dest);

    // 12. A conflict kept as a copy: the source takes its new name before anything is read.
    if (AsCopy && !PUD.CompareSlices) {
        if (!RenameConflictingFile()) {
            int64_t code = GetLastOSError();
            if (code == 0) code = rcReadFailedWithoutCode;
            CopyLogLine(QStringLiteral("Error renaming source : ") + QString::number(code) + QStringLiteral(" = ") +
                        SystemMessage(code) + QStringLiteral("\r\nFile path    : ") + PathForLog(Source, true));
            ErrorWas = ewSource;
            return code;
        }
        // The copy now writes the new name: what was known of the old destination (its
        // existence, the size an append would continue from) no longer applies.
        DestExists = P->SideFileExists(Dest, !WeAreCopyingL2R);
        AppendThisFile = false;
    }

    // 13. The source's status; a remote source to be packed is downloaded first.
    const bool packedHere = UseZIPPackageForThisFile() ||
                            (CompressIndividuallyThisFile && WeAreCopyingL2R && P->CopyToRightPath.isEmpty());
    // A remote source that is not packed here is read by the walker's transfer itself.
    const bool remoteSourceNotDownloaded = SrcIsFTP && !packedHere;
    // A small new local file that nothing before the local copy reads the status of may have it
    // read by the copy itself, from the source it opens; the local copy reads it first wherever it
    // takes another way.
    const bool statusByCopy = !SrcIsFTP && !DstIsFTP && !packedHere && !DestExists && !AsCopy && !isADS &&
                              SrcSize >= 0 && SrcSize <= kSmallNewFile && !CompressIndividuallyThisFile &&
                              !WeMustUnzip && !ExternalToolManager && P->ExternalCopyingTool.isEmpty() &&
                              !P->ProcessSecurity() && !(!WeAreCopyingL2R && (ZQFlags & kListedTimeForSource));
    CopyStatusNotes(this).SourceStatusDeferred = statusByCopy;
    const int64_t status = remoteSourceNotDownloaded || statusByCopy ? 0
                           : SrcIsFTP                                ? DownloadRemoteSourceForPacking()
                                                                     : ReadLocalSourceStatus();
    if (status != 0) return status;

    // 14. A file compressed individually is packed into its own ZIP item first.
    if (CompressIndividuallyThisFile && WeAreCopyingL2R && P->CopyToRightPath.isEmpty()) {
        bool finished = false;
        const int64_t packed = CompressIndividually(finished);
        if (packed != 0 || finished) return packed;
    }

    // 15. The copy begins.
    EncryptionDone = false;
    CurrentActivity = acCopying;
    SetPosition(0);
    if (!(SrcIsFTP && TempDownloadFile.isEmpty()))
        Src->Name = P->ProcessSourcePath(Source, OK2ProcessSourcePath, !WeAreCopyingL2R, false);
    Dst->Name = TempDestFile.isEmpty() ? Dest : TempDestFile;
    CopyTraceLine(QStringLiteral(": Copying Routine Notify"));
    if (IsGuiThread) {
        if (MovesSource())
            P->NotifyMovingFile(TheName);
        else
            P->NotifyCopyingFile(TheName, OrigUnmangledSourceName);
    } else {
        CurrentActivity = MovesSource() ? acMoving : acCopying;
    }

    // 16. The external copying tool.
    if (P->NoMoreExternalCopying) ExternalToolManager.reset();
    if (ExternalToolManager && ExternalToolManager->ShouldUseFor(OriginalSrcSize, WeAreCopyingL2R)) {
        const int64_t prepared = HandleDestinationFile(Dst, false, false);
        if (DontCopy) return 0;
        if (prepared != 0) return prepared;
        TZQThread* thread = TheThread ? static_cast<TZQThread*>(TheThread.get()) : CurrentZQThread;
        const bool atOnce = WeMustUnzip || (!WeAreCopyingL2R && ThisFileEncryptionlevel > 0);
        const bool sourceIsTemp = !TempFileToDelete.isEmpty() && TempFileToDelete == Source;
        bool otherFilesFailed = false;
        const int64_t result = ExternalToolManager->CopyFile(Source, Dest, WeAreCopyingL2R, thread, atOnce,
                                                             sourceIsTemp, SrcSize, PFileRec, otherFilesFailed);
        if (otherFilesFailed) {
            P->NeedToRepeatThisPassWithoutExternalCopying = true;
            P->NeedToRepeatThisPass = true;
        }
        if (result == 0 || !ExternalToolManager->FallsBack()) {
            // The tool owns a temporary source now: it deletes it once its batch copied it.
            if (sourceIsTemp) TempFileToDelete.clear();
            TheActualFileNameAtDest = Dest;
            return result;
        }
    }

    // A file the run's ZIP package failed to take may turn out to go to a remote destination: the
    // steps from here on are taken again for its upload.
    for (;;) {
        const bool remoteDestination = DstIsFTP;
        const int64_t result = CopyThroughChosenPath();
        if (remoteDestination || !DstIsFTP) return result;
    }
}

int64_t TFileCopyClass::CopyThroughChosenPath() {
    // 17. Resuming a remote transfer.
    if ((SrcIsFTP || DstIsFTP) && TempDownloadFile.isEmpty())
        AutoResumeUsed = P->AutoResume && (!PUD.Active || (WeAreCopyingL2R && P->CompressIndividuallyR));

    // 18. Older versions, once per file.
    const bool versioning = P->MultipleVersions && (WeAreCopyingL2R || !P->VersioningOnlyRight);
    if (DestExists && !AppendThisFile && !StoreTimestampInFileNameRThisFile && !AutoResumeUsed && versioning) {
        ProjectedDestFileName = Dest;
        if (!MultipleVersionsHandled) {
            const bool mayAddAlternate = !CompressIndividuallyThisFile ||
                                         ProjectedDestFileName.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive);
            if (!P->HandleMultipleVersions(ProjectedDestFileName, DestBasePath, *FolderCounter, *RenameCounter,
                                           DestTraverser, DestDate, false, WeAreCopyingL2R, PFileRec,
                                           mayAddAlternate)) {
                // The user keeps versions of this file: without one the old file must stay.
                ErrorWas = ewDestination;
                return oserr::AccessDenied;
            }
            MultipleVersionsHandled = true;
        }
    }

    // 19. The path the data take.
    if (SrcIsFTP && TempDownloadFile.isEmpty()) return DstIsFTP ? RemoteToRemoteCopy() : RemoteToLocalCopy();
    if (DstIsFTP) return UploadCopy();
    return LocalCopy();
}

TCopyStatusNotes& CopyStatusNotes(const TFileCopyClass* Copier) {
    thread_local TCopyStatusNotes notes;
    if (notes.Copier != Copier) notes = TCopyStatusNotes{Copier};
    return notes;
}

namespace {

// The status of a source file that is not open, without its kept attribute bits (one system call
// less; setting the destination's attributes adds them where it needs them). nullptr where this
// look does not serve: security to read, an open file, a name that cannot be read (the file
// object's own look then gives its error code).
std::unique_ptr<tWinFile64Stat> readSourceStatusWithoutKeptBits(tZQFile& Source, bool WithSecurity) {
    auto* file = dynamic_cast<tWinFile64*>(&Source);
    if (WithSecurity || !file || file->isOpen()) return nullptr;
    TWin32FindDataW found;
    if (!fileapi::GetFindDataWithoutKeptBits(AddLongPathPrefix(file->Name), found)) return nullptr;
    auto status = std::make_unique<tWinFile64Stat>();
    status->CreationTime = found.ftCreationTime;
    status->LastAccessTime = found.ftLastAccessTime;
    status->LastWriteTime = found.ftLastWriteTime;
    status->Attr = found.dwFileAttributes == INVALID_FILE_ATTRIBUTES ? 0 : found.dwFileAttributes;
    Source.ErrorCode = 0;
    return status;
}

}  // namespace

int64_t TFileCopyClass::ReadLocalSourceStatus() {
    Src->Name = P->ProcessSourcePath(Source, OK2ProcessSourcePath, !WeAreCopyingL2R, false);
    CopyTraceLine(QStringLiteral(": Copying Routine Src.GetStat"));
    const bool withSecurity = P->ProcessSecurity() && P->LeftHasSecurity && P->RightHasSecurity;
    bool ok = false;
    for (;;) {
        OrigStat = readSourceStatusWithoutKeptBits(*Src, withSecurity);
        CopyStatusNotes(this).StatusWithoutKeptBits = OrigStat ? OrigStat.get() : nullptr;
        if (!OrigStat) OrigStat = TakeWinStat(Src->GetStat(withSecurity));
        ok = Src->ErrorCode == 0;
        const QStringList* otherCase = PFileRec ? PFileRec->GetAlternates() : nullptr;
        if (!ok && Src->ErrorCode == oserr::FileNotFound && P->AdjustCase && otherCase && !otherCase->isEmpty()) {
            // The entry knows the file under a name of another case.
            const QString renamed = CombinePath(ExtractFilePathEx(Source), otherCase->first(), u'/');
            if (renamed != Source) {
                CopyLogLine(QStringLiteral("Trying different case source name: ") + otherCase->join(u',') +
                            QStringLiteral(" (") + renamed + u')');
                Source = renamed;
                Src->Name = P->ProcessSourcePath(Source, OK2ProcessSourcePath, !WeAreCopyingL2R, false);
                Src->ErrorCode = 0;
                CopyStatusNotes(this).StatusWithoutKeptBits = nullptr;
                OrigStat = TakeWinStat(Src->GetStat(withSecurity));
                ok = Src->ErrorCode == 0;
            }
        }
        if (EndOfRetryLoop(Src.get(), ok, Src->ErrorCode, DatabaseSafeForThisFile,
                           QStringLiteral("Error getting status")))
            break;
    }
    CopyTraceLine(QStringLiteral(": Copying Routine Src.GetStat done"));
    if (!ok) {
        ErrorWas = ewSource;
        return Src->ErrorCode != 0 ? Src->ErrorCode : RetryLoopErrorCode;
    }
    if (!WeAreCopyingL2R && (ZQFlags & kListedTimeForSource)) SetOrigTimesFromSrcDate();
    SrcDate = OrigStat->LastWriteTime;
    return 0;
}
