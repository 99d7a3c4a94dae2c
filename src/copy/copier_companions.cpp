// The copier's smaller duties around one item: deleting a moved file's source, the item's time and
// speed in the run's statistics, the partial-update eligibility, the AppleDouble companion, the
// progress a walker reports, the volumes of a split ZIP item, the entry's name after a working copy
// took its place, and the source's own times after it was read.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "filesystem/apple_double.h"
#include "filesystem/name_encoding.h"
#include "filesystem/path_masks.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "platform/os_error.h"
#include "prep/change_queue.h"
#include "profile/app_state.h"

#include <QDateTime>

#include <ctime>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace {

constexpr double kSecondsPerDay = 86400.0;
// Only files of at least this size count for the transfer rates.
constexpr int64_t kRatedFileSize = 1024;
// Files below this size are never updated slice by slice.
constexpr int64_t kSmallestPartialSize = 65536;

}  // namespace

void TFileCopyClass::DeleteSourceForMoveFilesMode() {
    errcode = DeleteMovedSource(Source, true, Source, QString());
}

int64_t TFileCopyClass::DeleteMovedSource(const QString& Path, bool ForOverwrite, const QString& LogPath,
                                          const QString& LogEnding) {
    const int32_t zipParts = !WeAreCopyingL2R && PFileRec ? PFileRec->LastPartNum : 0;
    const int64_t code = P->FileDelete(Path, SourceBasePath, *FolderCounter, *RenameCounter, *SourceDeleteCounter,
                                       P->RecycleDeletedFiles, ForOverwrite, false, false, SourceTraverser, SrcDate,
                                       !WeAreCopyingL2R, zipParts);
    if (code != 0 && CopyLogOpen()) {
        if (CopyLogDetail(logWithTimingInfo)) {
            CopyLogWrite(CopyLogTime() + QStringLiteral(": "));
            ThreadRunLogFile->Flush();
        }
        CopyLogLine(QStringLiteral("DELETE ERROR ") + PathForLog(LogPath, true) + QStringLiteral(": ") +
                    SystemMessage(code) + LogEnding);
    }
    return code;
}

int64_t TFileCopyClass::FileClockMs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void TFileCopyClass::RecordCopyStatistics() {
    // A file packed into the run's package is counted with the package.
    if (PUD.DoneInPackage) return;
    const double elapsed = double(FileClockMs() - StartMs) / 1000;
    if (elapsed <= 0) return;
    if (P->SR) {
        tSyncResults& results = *P->SR;
        const TResultsChanging changing(results);
        if (ReallyCopied && SrcSize >= kRatedFileSize) {
            const double speed = double(SrcSize) / elapsed;
            if (speed < results.BytesPSSlowestFile) results.BytesPSSlowestFile = speed;
            if (speed > results.BytesPSFastestFile) results.BytesPSFastestFile = speed;
        }
        if (elapsed < results.SecsFastestFile) results.SecsFastestFile = elapsed;
        if (elapsed > results.SecsSlowestFile) results.SecsSlowestFile = elapsed;
        if (ReallyCopied) results.TotalBytesActuallyCopied += SrcSize;
        results.TotalSecsUsed += elapsed;
        results.TotalFilesCounted += 1;
    }
    CopyTraceLine(QStringLiteral(": FileCopy end"));
}

void TFileCopyClass::CheckPartialEligibility() {
    PUD.NotPossibleReason.clear();
    VestrelCausesRename = AsCopy || TheCopyMode == cmLeftToRightAfterRename ||
                          TheCopyMode == cmRightToLeftAfterRename || TheCopyMode == cmRenameLeftCopyBoth ||
                          TheCopyMode == cmRenameRightCopyBoth;
    // Without partial updating no file is eligible: the masks are not looked at.
    if (!P->PartialFileUpdating) {
        PUD.Eligible = false;
        return;
    }
    const TAppState& program = AppState();
    const bool restoring = P->CompressIndividuallyR && !WeAreCopyingL2R;
    const bool tooSmall = SrcSize < kSmallestPartialSize || SrcSize < program.MinPartialSize;
    // A file that is restored or too small has its reason already: its masks are not matched.
    const bool masksDecide = !restoring && !tooSmall;
    const QString relativePath = masksDecide ? SubPath + u'/' + TheName : QString();
    const bool excluded =
        masksDecide && MatchesMaskList(TheName, relativePath, program.NotForPartialMasks(), QString());
    const QString eligibleMasks = masksDecide ? program.ForPartialMasks() : QString();
    const bool outsideMasks =
        !eligibleMasks.trimmed().isEmpty() && !MatchesMaskList(TheName, relativePath, eligibleMasks, QString());
    const bool noDatabase = !P->Database && !P->UseRemoteMD5Service;
    PUD.Eligible = P->PartialFileUpdating && !isADS && !noDatabase && !restoring && !tooSmall &&
                   !VestrelCausesRename && !outsideMasks && !excluded;
    if (PUD.Eligible) return;
    const std::pair<bool, const char*> reasons[] = {
        {restoring, "(restoring)"},
        {tooSmall, "(too small)"},
        {excluded, "(file type globally excluded)"},
        {VestrelCausesRename, "(Vestrel conflict causes renaming)"},
        {noDatabase, "(no database)"},
        {isADS, "(alternate data stream)"},
        {outsideMasks, "(file name not in eligible global masks)"},
    };
    for (const auto& [applies, reason] : reasons) {
        if (applies) {
            PUD.NotPossibleReason = QString::fromLatin1(reason);
            return;
        }
    }
}

void TFileCopyClass::TransferAppleDoubleCompanion() {
    // 1. The companion goes through a temporary file and is copied without lines in the run log.
    QString temporary;
    MakeTempFileName(true, QStringLiteral(".$$$"), temporary);
    const QString savedMessage = OurLastErrorMsg;
    TTextFile* const savedLog = ThreadRunLogFile;
    const bool savedLogOpen = RunLogOpen;
    ThreadRunLogFile = nullptr;
    RunLogOpen = false;
    const auto restoreLog = [savedLog, savedLogOpen] {
        ThreadRunLogFile = savedLog;
        RunLogOpen = savedLogOpen;
    };
    // 4. Whatever happens.
    struct TRestore {
        std::function<void()> Done;
        ~TRestore() { Done(); }
    } restore{[&] {
        LongDeleteFile(temporary);
        OurLastErrorMsg = savedMessage;
        restoreLog();
    }};

    const QChar delim = P->RightTraverser ? P->RightTraverser->GetDelim() : QChar(u'/');
    const QString companionName = P->AppleDoublePrefix + TheName;
    TFileCopyClass companion(P);
    const auto copyCompanion = [&](const QString& From, const QString& To, const QString& ToFolder) {
        return companion.FileCopy(DirectionStr, companionName, SubPath, From, To, ToFolder, SourceBasePath,
                                  DestBasePath, Caution, *FolderCounter, *RenameCounter, *SourceDeleteCounter, -1, -1,
                                  -1, SrcDate, DestDate, ZQFlags, TheMoreFlags, false, PFileRec, SourceTraverser,
                                  DestTraverser, DestExists, SrcIsCDROM, true, cmNot, true);
    };
    if (WeAreCopyingL2R) {
        // 2. The source's Finder information and resource fork, carried to the destination side.
        const QString physical = ActualTruePhysicalSourceFileName.isEmpty() ? Source : ActualTruePhysicalSourceFileName;
        if (WriteAppleDoubleFile(physical, temporary))
            copyCompanion(temporary, NormalizePath(DestPath + delim + companionName, delim), DestPath);
    } else {
        // 3. The companion found on the source side, applied to the destination's streams.
        const QString from = NormalizePath(SourceBasePath + delim + SubPath + delim + companionName, delim);
        if (copyCompanion(from, temporary, ExtractFilePathEx(temporary)) == 0) {
            restoreLog();
            ReadAppleDoubleFile(temporary, Dest);
        }
    }
}

void TFileCopyClass::TraverserReportsProgress(int64_t thisfilesposition, int64_t totaltransfersize,
                                              int64_t resumedfrom) {
    // 1. and 2.
    P->RunCheckpoint(QStringLiteral("TRP"));
    Total = ParentTotal > 0 ? ParentTotal : totaltransfersize;
    SetPosition(thisfilesposition + prevfilesbytes);
    PositionRelatesToTotal = totaltransfersize * (ZipSplitCount + 1);

    // 3. A sub-copy moves its parent within the range of the parent's file it copies.
    if (ParentCopier && FPosition > 0 && FPosition <= Total && totaltransfersize > 0) {
        TFileCopyClass* parent = ParentCopier;
        const double share = double(thisfilesposition) / double(totaltransfersize);
        parent->SetPosition(ParentFromPos + int64_t(std::trunc(double(ParentToPos - ParentFromPos) * share)));
        parent->PositionRelatesToTotal = std::max(parent->ParentTotal, parent->SrcSize);
    }

    // 4. and 5.
    const bool verifying = CurrentActivity == acVerifying;
    if (verifying)
        P->NotifyProcessingFile(GetCurrentActivityDescription(false), false, false, true, true, false);
    else if (IsGuiThread)
        ReportFileProgress(FPosition, PositionRelatesToTotal);
    if (!verifying) {
        const int64_t relatesTo = PositionRelatesToTotal;
        const int64_t position =
            relatesTo > 0 ? int64_t(std::trunc(double(FPosition) * double(Total) / double(relatesTo))) : FPosition.load();
        UpdateTotalBytes(position, Total, resumedfrom, true, false);
    }
    P->RunCheckpoint(QStringLiteral("TRPX"));
}

void TFileCopyClass::TraverserPacesProgress(int64_t thisfilesposition, int64_t totaltransfersize) {
    if (!P || P->CurrentlyUploadingZIPPackage || CurrentActivity == acVerifying) return;
    // The position UpdateTotalBytes gets from a shown report of the same bytes.
    const int64_t total = ParentTotal > 0 ? ParentTotal : totaltransfersize;
    const int64_t relatesTo = totaltransfersize * (ZipSplitCount + 1);
    const int64_t position = thisfilesposition + prevfilesbytes;
    ChargeBandwidth(relatesTo > 0 ? int64_t(std::trunc(double(position) * double(total) / double(relatesTo))) : position,
                    true, false);
}

void TFileCopyClass::DeleteZipPackageParts(bool DeleteSourceToo) {
    // 1. The deletions go on while the run is stopping. Reconnecting remote walkers first (2.)
    // belongs to the remote walker, which no copier reaches yet.
    P->OverrideAndFixNotAborting = true;
    struct TOverrideEnd {
        tCopierRun* Run;
        ~TOverrideEnd() { Run->OverrideAndFixNotAborting = false; }
    } overrideEnd{P};

    // 3.
    const auto deleteOne = [](const QString& Name, tZQFolderTraverse* Walker) {
        if (IsRemotePath(Name) && Walker) {
            bool existed = false;
            Walker->DeleteFile(Name, existed);
        } else {
            LongDeleteFile(Name);
        }
    };
    for (int32_t part = 0; part <= ZipSplitCount; ++part) {
        P->OverrideAndFixNotAborting = true;
        try {
            if (DeleteSourceToo) {
                Source = ZipPartInfo(Source, part);
                deleteOne(Source, SourceTraverser);
            }
            Dest = ZipPartInfo(Dest, part);
        } catch (const std::exception&) {
            break;
        }
        try {
            deleteOne(Dest, DestTraverser);
        } catch (const std::exception&) {
            // A volume that cannot be deleted stays; the others still go.
        }
    }
}

void TFileCopyClass::RemoveIncompleteTag(const QString& TheTempDestFile) {
    if (!WeAreCopyingL2R || !PFileRec) return;
    const QString workingName = TheTempDestFile.mid(TheTempDestFile.lastIndexOf(u'/') + 1);
    if (workingName.compare(PFileRec->GetRightName(), Qt::CaseInsensitive) != 0) return;
    PFileRec->SetOriginalName(Dest.mid(Dest.lastIndexOf(u'/') + 1), false);
    // The right-side file is complete now, and its name carries no time stamp.
    PFileRec->Flags2 &= ~EncIncomplete;
    PFileRec->Flags &= ~EncTimestamp;
}

void TFileCopyClass::RestoreSourceTimes(const QString& Name) {
    for (const QString* own : {&TempDestFile, &TempFileToDelete, &TempName, &TempFileName, &TempDownloadFile})
        if (!own->isEmpty() && *own == Name) return;
    if (!P->PreserveLastAccess || (!OrigStat && !SaveStat)) return;
    if (!Src)
        Src = NewWinFile64();
    else if (Src->isOpen())
        Src->Close();
    Src->Name = Name;
    // The monitor ignores the source's touched times.
    if (P->TheMonitorThread && !P->RealtimeFolderMode && IgnoreRec4 == 0 && !SrcIsFTP &&
        MonitorValid(P->TheMonitorThread, QStringLiteral("C6")))
        IgnoreRec4 = P->TheMonitorThread->AddIgnoreAction(3, Name, !WeAreCopyingL2R);
    if (!Src->OpenForWriting()) return;
    struct TCloser {
        tZQFile* File;
        ~TCloser() { File->Close(); }
    } closer{Src.get()};
    Src->SetTimes(SaveStat ? *SaveStat : *OrigStat);
}
