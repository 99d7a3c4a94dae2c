// The copier's smaller duties around one item: deleting a moved file's source, the item's time and
// speed in the run's statistics, the partial-update eligibility, the AppleDouble companion, the
// ending of a retried operation, the progress of the whole run, the entry's name after a working
// copy took its place, and the source's own times after it was read.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/long_path.h"
#include "platform/os_error.h"

#include <QDateTime>

namespace {

constexpr double kSecondsPerDay = 86400.0;
// Only files of at least this size count for the transfer rates.
constexpr int64_t kRatedFileSize = 1024;
// Entry flag bits of a right-side name that carries an incomplete transfer's ending.
constexpr uint32_t kRightIncomplete = 0x200;
constexpr uint32_t kIncompleteEnding = 0x100;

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

void TFileCopyClass::RecordCopyStatistics() {
    // A file packed into the run's package is counted with the package.
    if (PUD.DoneInPackage) return;
    const double elapsed = (QDateTimeToDateTime(QDateTime::currentDateTime()) - StartTime) * kSecondsPerDay;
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
    PUD.NotEligibleReason.clear();
    VestrelCausesRename = AsCopy || TheCopyMode == cmLeftToRightAfterRename ||
                          TheCopyMode == cmRightToLeftAfterRename || TheCopyMode == cmRenameLeftCopyBoth ||
                          TheCopyMode == cmRenameRightCopyBoth;
    // Stand-in until partial updating exists: no file is eligible.
    PUD.Eligible = false;
}

void TFileCopyClass::TransferAppleDoubleCompanion() {
    // Stand-in until the AppleDouble companions are carried over: a file with split resource forks
    // is copied without its companion.
}

bool TFileCopyClass::EndOfRetryLoop(tZQFile*, bool AOK, int64_t ErrorCode, bool, const QString&) {
    // Stand-in until the retries exist: every operation is attempted once and its outcome stands.
    if (AOK) {
        FileSpecificWaitBegin = 0;
        RetryLoopErrorCode = 0;
        return true;
    }
    const int64_t code = ErrorCode != 0 ? ErrorCode : GetLastOSError();
    RetryLoopErrorCode = code;
    SetLastOSError(int(code));
    return true;
}

void TFileCopyClass::UpdateTotalBytes(int64_t thisfilesposition, int64_t totaltransfersize, int64_t,
                                      bool, bool) {
    // Stand-in until the byte accounting exists: the total progress is shown, the bandwidth limit
    // is not charged.
    if (!P || !P->SR) return;
    const tSyncResults& results = *P->SR;
    int64_t total = results.BytesCopiedL2R + results.BytesCopiedR2L;
    if (TheOriginalCurrentFileSize > 0 && totaltransfersize > 0 && TheOriginalCurrentFileSize != totaltransfersize)
        total += int64_t(double(TheOriginalCurrentFileSize) / double(totaltransfersize) * double(thisfilesposition));
    else
        total += thisfilesposition;
    if (results.TotalBytesToCopy > 0 && total > results.TotalBytesToCopy) total = results.TotalBytesToCopy;
    if (!RunSeparateThread) P->NotifyUpdateTotalCopyingProgress(P->SR.get(), total);
}

void TFileCopyClass::RemoveIncompleteTag(const QString& TheTempDestFile) {
    if (!WeAreCopyingL2R || !PFileRec) return;
    const QString workingName = TheTempDestFile.mid(TheTempDestFile.lastIndexOf(u'/') + 1);
    if (workingName.compare(PFileRec->GetRightName(), Qt::CaseInsensitive) != 0) return;
    PFileRec->SetOriginalName(Dest.mid(Dest.lastIndexOf(u'/') + 1), false);
    PFileRec->Flags2 &= ~kRightIncomplete;
    PFileRec->Flags &= ~kIncompleteEnding;
}

void TFileCopyClass::RestoreLastAccess(const QString& Name) {
    for (const QString* own : {&TempDestFile, &TempFileToDelete, &TempName, &TempFileName, &TempDownloadFile})
        if (!own->isEmpty() && *own == Name) return;
    if (!P->PreserveLastAccess || (!OrigStat && !SaveStat)) return;
    if (!Src)
        Src = NewWinFile64();
    else if (Src->isOpen())
        Src->Close();
    Src->Name = Name;
    if (!Src->OpenForWriting()) return;
    struct TCloser {
        tZQFile* File;
        ~TCloser() { File->Close(); }
    } closer{Src.get()};
    Src->SetTimes(SaveStat ? *SaveStat : *OrigStat);
}
