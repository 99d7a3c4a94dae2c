// The volumes of a ZIP item split into parts: part n (n >= 1) of "x.zip" is "x.z" + n in two
// digits, part 0 the ".zip" file itself. The parts beyond the one the copy moved are copied one by
// one through a copier of their own (restore: fetched from the right side; left to right: sent
// from the temporary folder, each sent volume deleted there), and volumes made beside a local
// destination are moved onto the destination's part names with the source's times.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "filesystem/name_encoding.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/remote_path.h"
#include "platform/safe_file_write.h"

#include <climits>

int64_t TFileCopyClass::CopyOneOtherPart(int32_t SplitNum, QString& VolumeFileName, bool CanShowError) {
    // 1.
    const QString savedSource = Source, savedDest = Dest, savedMessage = OurLastErrorMsg;
    QString partMessage = savedMessage;
    OnlyStraightCopying = true;
    struct TRestore {
        TFileCopyClass* C;
        const QString &S, &D, &M;
        ~TRestore() {
            C->Source = S;
            C->Dest = D;
            C->OurLastErrorMsg = M;
            C->OnlyStraightCopying = false;
        }
    } restore{this, savedSource, savedDest, partMessage};
    try {
        Source = ZipPartInfo(savedSource, SplitNum);
        Dest = ZipPartInfo(savedDest, SplitNum);
    } catch (const std::exception&) {
        // No ZIP name: there are no parts to copy.
        partMessage = QStringLiteral("Not zip: ") + savedSource;
        return rcZipError;
    }
    if (SplitNum == 0) TheActualFileNameAtDest = Dest;
    VolumeFileName = Dest;

    // 2. The part's copier and its share of this copier's progress.
    TFileCopyClass sub(P);
    sub.OnlyStraightCopying = true;
    sub.ParentTotal = ParentTotal;
    sub.Total = SrcSize;
    sub.ParentCopier = this;
    const int64_t total = Total;
    if (ZipSplitCount < 1 || ZipSplitCount == INT_MAX) {
        sub.ParentFromPos = total * 3 / 4;
        sub.ParentToPos = total * 4 / 5;
    } else {
        sub.ParentFromPos = total * SplitNum / (int64_t(ZipSplitCount) + 1);
        sub.ParentToPos = total * (int64_t(SplitNum) + 1) / (int64_t(ZipSplitCount) + 1);
    }

    // 3. A volume this copier made gets the source's times.
    const bool localSource = !IsRemotePath(Source);
    if (WeAreCopyingL2R && localSource && OrigStat && LongFileExists(Source))
        SetFileTimes(Source, OrigStat->LastWriteTime, OrigStat->CreationTime, OrigStat->LastAccessTime, true);

    // 4.
    const int64_t partSize = localSource ? GetLongFileSize(Source) : -1;
    int64_t result;
    try {
        result = sub.FileCopy(DirectionStr, ExtractFileNameEx(Source), SubPath, Source, Dest, DestPath,
                              ExtractFilePathEx(Source), DestBasePath, Caution, *FolderCounter, *RenameCounter,
                              *SourceDeleteCounter, partSize, -1, -1, SrcDate, DestDate, ZQFlags, TheMoreFlags, false,
                              PFileRec, SourceTraverser, DestTraverser, DestExists, SrcIsCDROM, false, cmNot, true);
    } catch (const std::exception& e) {
        sub.OurLastErrorMsg = QString::fromUtf8(e.what());
        result = rcZipError;
    }

    if (result == 0) {
        // 5.
        SetPosition(sub.ParentToPos);
        if (SplitNum > ZipSplitCount) ZipSplitCount = SplitNum;
    } else if (CanShowError) {
        // 6. The parts sent so far are of no use without this one.
        CopyLogLine(QStringLiteral("Error copying part: ") + PathForLog(Source, true));
        if (WeAreCopyingL2R) {
            for (int32_t n = 1; n <= SplitNum; ++n) {
                QString sent;
                try {
                    sent = ZipPartInfo(savedDest, n);
                } catch (const std::exception&) {
                    break;
                }
                if (DestTraverser && IsRemotePath(sent)) {
                    bool existed = false;
                    try {
                        DestTraverser->DeleteFile(sent, existed);
                    } catch (const std::exception&) {
                        // A part left behind is replaced by the next copy.
                    }
                } else if (LongFileExists(sent)) {
                    LongDeleteFile(sent);
                }
            }
        }
        ErrorWas = sub.ErrorWas;
        partMessage = sub.OurLastErrorMsg;
    } else {
        ZipSplitCount = SplitNum;
    }

    // 7. A volume sent from the temporary folder is not needed any more.
    if (WeAreCopyingL2R && localSource && LongFileExists(Source)) LongDeleteFile(Source);
    sub.DisconnectPrivateTraversers();
    sub.FreePrivateTraversers();
    // 8.
    return result;
}

int64_t TFileCopyClass::CopyOtherParts(bool Reverse) {
    Stage = NumStages.load();
    // The greatest number stands for a count not known yet.
    const bool canShowError = ZipSplitCount < INT_MAX;
    int64_t result = 0;
    QString volume;
    if (Reverse) {
        for (int32_t n = ZipSplitCount - 1; n >= 0; --n) {
            result = CopyOneOtherPart(n, volume, canShowError);
            if (result != 0) break;
        }
    } else {
        const int32_t count = ZipSplitCount;
        for (int32_t n = 1; n <= count && n > 0; ++n) {
            result = CopyOneOtherPart(n, volume, canShowError);
            if (result != 0) {
                ZipSplitCount = n - 1;
                break;
            }
        }
    }
    return result;
}

int64_t TFileCopyClass::PlaceZipSplitParts() {
    const QString archive = dmZIPPackages->CurrentFileName;
    const QString dest = Dest;
    int64_t result = 0;
    for (int32_t n = 1; n <= ZipSplitCount; ++n) {
        QString from, to;
        try {
            from = ZipPartInfo(archive, n);
            to = ZipPartInfo(dest, n);
        } catch (const std::exception&) {
            break;
        }
        Dest = to;
        const int code = RenameFileOver(from, to);
        if (code != 0) {
            result = code;
            CopyLogLine(QStringLiteral("Error copying part: ") + PathForLog(to, true) + QStringLiteral(": ") +
                        SystemMessage(code));
            break;
        }
        DestinationAffected = true;
        if (OrigStat)
            SetFileTimes(to, OrigStat->LastWriteTime, OrigStat->CreationTime, OrigStat->LastAccessTime, true);
    }
    // The item keeps its own name; the parts carry theirs.
    Dest = dest;
    return result;
}
