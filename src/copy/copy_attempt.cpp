// One attempt of a copy: the central copying routine, the clean-up that every attempt ends with,
// and the re-read of a destination whose file system changed the new file slightly, copied back
// over the source so that both sides end up identical.
//
// An individually zipped file that partial updating made into an incremental version (or a new
// version the profile keeps) is recorded as an alternate of the file's database record, and the
// versions no longer needed are removed (copier_zip.cpp).
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"

namespace {

// A destination this much shorter than its source, or more, was not merely adjusted by its file
// system: it is left alone.
constexpr int64_t kChangedBySystemBelow = 1000;
const QString kRereadEnding = QStringLiteral(".$$qarn_get");

QString MessageOf(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
    return QString::fromUtf8(e.what());
}

}  // namespace

int64_t TFileCopyClass::DoFileCopy() {
    P->RunCheckpoint(QStringLiteral("DFC"));
    LastEffectiveUploadedFileSizeR = 0;
    LastEffectiveUploadedFileSizeL = 0;
    TookOwnership = false;
    DontCopy = false;
    int64_t result = 0;
    try {
        try {
            result = CentralCopyingRoutine();
            P->RunCheckpoint(QStringLiteral("DFC1"));
            // 3. Incremental records.
            const bool incremental = (CompressIndividuallyThisFile && PUD.Eligible) ||
                                     (P->CompressIndividuallyR && P->MultipleVersions && !PUD.Eligible);
            if (result == 0 && P->PartialFileUpdating && WeAreCopyingL2R && P->Database && incremental)
                RecordIncrementalVersion();
        } catch (...) {
            if (result == 0) result = 1;
            CleanUpCopy(false);
            throw;
        }
        CleanUpCopy(result == 0);
        P->RunCheckpoint(QStringLiteral("DFC5"));
        if (result == 0 && P->RedownloadServerModifiedUploads && !P->PartialFileUpdating && !SrcIsFTP && !DstIsFTP &&
            !isADS && !WeMustUnzip && P->EncryptionLevel == 0) {
            const int64_t effectiveSize = WeAreCopyingL2R ? LastEffectiveUploadedFileSizeR : LastEffectiveUploadedFileSizeL;
            const TFileTime effectiveTime =
                WeAreCopyingL2R ? LastEffectiveUploadedFileTimeR : LastEffectiveUploadedFileTimeL;
            if (effectiveSize != 0 && effectiveSize != SrcSize && effectiveSize > SrcSize - kChangedBySystemBelow)
                RedownloadChangedDestination(effectiveSize, effectiveTime);
        }
    } catch (const std::exception& e) {
        P->RunCheckpoint(QStringLiteral("DFCEX:") + MessageOf(e));
        throw;
    }
    P->RunCheckpoint(QStringLiteral("DFC6"));
    return result;
}

void TFileCopyClass::RedownloadChangedDestination(int64_t EffectiveSize, TFileTime EffectiveTime) {
    const QString reread = Source + kRereadEnding;
    try {
        {
            // A copier of its own copies the destination back beside the source; it copies only,
            // whatever the profile's move mode (its copy mode is cmNot).
            TFileCopyClass opposite(P);
            opposite.FileCopy(DirectionStr == QStringLiteral("L->R") ? QStringLiteral("L<-R") : QStringLiteral("L->R"),
                              TheName, SubPath, Dest, reread, ExtractFilePathEx(Source), DestBasePath, SourceBasePath,
                              Caution, *FolderCounter, *RenameCounter, *SourceDeleteCounter, EffectiveSize, SrcSize,
                              EffectiveSize, EffectiveTime, SrcDate, ZQFlags, TheMoreFlags, false, nullptr,
                              DestTraverser, SourceTraverser, true, false, false, cmNot, true);
        }
        if (GetLongFileSize(reread) == EffectiveSize) {
            // The old source goes to the trash as the re-read copy takes its name in one step, so
            // the source's name is never empty.
            if (ReplaceRecyclingOld(reread, Source) == 0) {
                LastEffectiveFileRedownloaded = true;
                return;
            }
        }
        if (LongFileExists(Source)) LongDeleteFile(reread);
    } catch (const std::exception&) {
        // Only a copy that is no longer the only one goes.
        if (LongFileExists(Source)) LongDeleteFile(reread);
    }
}
