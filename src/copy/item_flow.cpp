// The flow of one item through a copier: the item's stages are prepared, a move is tried as a plain
// rename of the file, otherwise the file is copied in one attempt; a moved file's source is
// deleted afterwards, the item's line goes into the run log and its time into the statistics.
//
// A restored item stored encrypted is decrypted and one stored as a ZIP item (or a foreign ZIP file
// the profile unpacks) is unpacked after its copy (restore_stages.cpp); an individually compressed
// item's split parts follow it (copier_zip.cpp).
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "filesystem/display_texts.h"
#include "filesystem/name_encoding.h"
#include "filesystem/name_suffixes.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/format_settings.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "foundation/wow64.h"
#include "platform/file_names.h"
#include "platform/os_error.h"
#include "platform/trash.h"
#include "prep/cache_traverse.h"
#include "prep/change_queue.h"
#include "prep/remote_listing_traverse.h"
#include "profile/timer_log.h"

#include <QDateTime>

#include <cstring>
#include <typeinfo>

namespace {

// The bits of an entry's flag word that say how a right-side item is stored.
constexpr uint32_t kStoredAsZipItem = 0x10;
constexpr uint32_t kEncryptionLevelMask = 0x700;

// The size text of this thread's last logged item: the items of a folder often share their size.
// The text depends on the size and the decimal separator only.
struct TItemLineLastSize {
    int64_t Size = -1;
    QChar Separator;
    QString Text;
};
thread_local TItemLineLastSize ItemLineLastSize;

// The bytes of this thread's item lines, kept from line to line so that a line needs no buffer of
// its own.
QByteArray& itemLineBytes() {
    thread_local QByteArray bytes;
    return bytes;
}

// Appends the bytes the run log writes for Text (fsname::DisplayUtf8): a text of plain characters
// is copied as it is, anything else goes the whole way.
void appendDisplayUtf8(QByteArray& Out, QStringView Text) {
    const qsizetype start = Out.size();
    Out.resize(start + Text.size());
    if (fsname::CopyAsciiPrefix(Text, Out.data() + start) == Text.size()) return;
    Out.truncate(start);
    Out.append(fsname::DisplayUtf8(Text));
}

const QString& itemLineSizeText(int64_t Size) {
    const QChar separator = FormatSettings().DecimalSeparator;
    if (Size != ItemLineLastSize.Size || separator != ItemLineLastSize.Separator || Size < 0)
        ItemLineLastSize = {Size, separator, SizeToStr(QString(), Size)};
    return ItemLineLastSize.Text;
}

// Whether a walker reaches a remote side, as IsRemoteWalker says. A walker that stands in front of
// no other walker answers by its type alone: the answer for the last two such types this thread
// met is kept.
bool copierWalkerIsRemote(tZQFolderTraverse* Walker) {
    struct TKnownType {
        const std::type_info* Type = nullptr;
        bool Remote = false;
    };
    thread_local TKnownType known[2];
    thread_local int nextSlot = 0;
    if (!Walker) return IsRemoteWalker(Walker);
    const std::type_info* type = &typeid(*Walker);
    for (const TKnownType& k : known)
        if (k.Type == type) return k.Remote;
    const bool remote = IsRemoteWalker(Walker);
    if (!dynamic_cast<tZQRemoteListingTraverse*>(Walker) && !dynamic_cast<tZQCacheFolderTraverse*>(Walker)) {
        known[nextSlot] = {type, remote};
        nextSlot = 1 - nextSlot;
    }
    return remote;
}

}  // namespace

bool TFileCopyClass::MovesSource() const { return P->MoveFilesMode != mmCopy && TheCopyMode != cmNot; }

int64_t TFileCopyClass::FileCopyMain() {
    // ---- A. Preparation
    Stage = 1;
    LogRenameWorkCopy = false;
    if (ContinuingZipSequence) {
        SetPosition(0);
        SetPosition(AddToMultiStageProgress1);
        PositionBase = AddToMultiStageProgress1;
    } else {
        NumStages = 1;
    }
    ManglingUsesUTC = P->MangleUTC;
    OrigStat.reset();
    ActualTruePhysicalSourceFileName.clear();
    TheActualFileNameAtDest.clear();
    AutoResumeUsed = false;
    CopyTraceLine(QStringLiteral(": FileCopy start"));
    StartMs = FileClockMs();
    ReallyCopied = false;
    DstError = false;
    IncompleteZip = false;
    Dst.reset();
    IgnoreRec1 = IgnoreRec2 = IgnoreRec3 = IgnoreRec4 = 0;
    CheckPartialEligibility();
    StoreTimestampInFileNameRThisFile = P->StoreTimestampInFileNameR && P->CopyToRightPath.isEmpty() &&
                                        (PUD.Eligible || P->FilenameEncodingEvenIfNotSynthetic);
    if (P->BypassOSFileBuffering) P->AutoResume = true;
    Dest = P->ProcessDestPath(Dest, true, WeAreCopyingL2R, false);
    WeMustUnzip = false;
    NotOurOwnZipFile = false;
    OrigUnmangledSourceName = Source;
    SrcIsFTP = copierWalkerIsRemote(SourceTraverser);
    if (WeAreCopyingL2R && CompressIndividuallyThisFile && !P->ZipDirectlyToDest && !ContinuingZipSequence)
        NumStages = NumStages + 1;
    if (!ContinuingZipSequence && P->VerifyAfterCopy && !(CompressIndividuallyThisFile && P->PartialFileUpdating))
        NumStages = NumStages + 1;
    DstIsFTP = copierWalkerIsRemote(DestTraverser) && (IsRemotePath(Dest) || P->CopyToRightPath.isEmpty());
    CompletelyCheckExistingFiles = WeAreCopyingL2R && !DstIsFTP &&
                                   (StoreTimestampInFileNameRThisFile || CompressIndividuallyThisFile ||
                                    P->EncryptionLevel > 0);
    if (WeAreCopyingL2R && !OnlyStraightCopying && StoreTimestampInFileNameRThisFile) {
        if (!SrcIsFTP) ReadSourceStatus(nullptr);
        EncodeTimestampIntoName(Dest, SrcDate, u'/', ManglingUsesUTC);
        LockSourceDate = true;
    }
    if (!OnlyStraightCopying) {
        if (!WeAreCopyingL2R && (ZQFlags & kStoredAsZipItem)) {
            Dest = Dest + QStringLiteral(".zip");
            WeMustUnzip = true;
            NotOurOwnZipFile = false;
        } else if (P->UnzipAll && Source.length() > 4 && Source.endsWith(QStringLiteral(".ZIP"), Qt::CaseInsensitive) &&
                   (!WeAreCopyingL2R || (!CompressIndividuallyThisFile && !P->UseZIPPackages))) {
            WeMustUnzip = true;
            NotOurOwnZipFile = true;
        }
    }
    ThisFileEncryptionlevel = int32_t((ZQFlags & kEncryptionLevelMask) >> 8);
    // Levels 1 and 2 (Triple-DES, the own AES format) are never written by this program and have
    // no cipher here: such an item is refused before the destination is touched.
    if (!WeAreCopyingL2R && !OnlyStraightCopying && (ThisFileEncryptionlevel == 1 || ThisFileEncryptionlevel == 2)) {
        OurLastErrorMsg = QStringLiteral("Decrypting this item is not supported.");
        return rcZipError;
    }
    if (!WeAreCopyingL2R && !OnlyStraightCopying && PFileRec) {
        const QChar delim = SourceTraverser ? SourceTraverser->GetDelim() : QChar(u'/');
        Source = NormalizePath(SourceBasePath + delim + SubPath + delim + PFileRec->GetRightName(), delim);
    }
    ActualTruePhysicalSourceFileName = Source;
    // The monitor ignores the destination's change that this copy makes.
    if (P->TheMonitorThread && !P->RealtimeFolderMode && !DstIsFTP && MonitorValid(P->TheMonitorThread, QStringLiteral("C5")))
        IgnoreRec1 = P->TheMonitorThread->AddIgnoreAction(1, Dest, WeAreCopyingL2R);

    // ---- B. Direct move
    int64_t result = 0;
    const bool directMove = MovesSource() && !P->DoMoveDeletedFilesIntoFolder && !P->MoveByCopying &&
                            !(WeAreCopyingL2R && (CompressIndividuallyThisFile || P->UseZIPPackages)) &&
                            P->EncryptionLevel == 0 && !(!WeAreCopyingL2R && ThisFileEncryptionlevel > 0) &&
                            !SrcIsFTP && !DstIsFTP && !AsCopy;
    if (directMove && TryDirectMove(result)) return result;

    // ---- C. Copy
    LetGuiBreathe();
    if (P->DoEnquireAborting(true, true)) {
        CopyLogLine(QStringLiteral("User abort during file ") + PathForLog(Dest, true));
        return rcAborted;
    }
    result = DoFileCopy();
    ReallyCopied = true;
    if (result != 0) return result;

    // ---- D. Decryption of a restored item
    if (!WeAreCopyingL2R && ThisFileEncryptionlevel > 0 && !DstIsFTP && (P->DecryptR2L || WeMustUnzip)) {
        result = DecryptRestoredItem();
        if (result != 0) return result;
    }

    // ---- E. Unpacking
    if (WeMustUnzip && !DstIsFTP) {
        result = UnpackRestoredItem();
        if (result != 0) return result;
    }

    // ---- F. After a successful copy
    if (!P->DoEnquireAborting(true, true) && !P->Failed) {
        if (MovesSource()) {
            // A copy the destination refused (it exists and must not be replaced) moved nothing:
            // the source stays, unless it only had to go because the destination holds it already.
            // A copy abandoned because the destination changed during the run left two different
            // versions: the source is one of them and stays.
            const bool abandonedAsConflict = DontCopy && PFileRec && PFileRec->CopyMode == cmConflict;
            if (!DontCopy || (P->MoveFilesMode == mmDeleteIdenticalSource && !abandonedAsConflict)) {
                OurLastErrorMsg.clear();
                if (CopyLogDetail(logWithTimingInfo)) {
                    CopyLogWrite(CopyLogTime() + u'-');
                    ThreadRunLogFile->Flush();
                }
                errcode = DeleteMovedSource(ActualTruePhysicalSourceFileName, false, Source,
                                            QStringLiteral(" / ") + OurLastErrorMsg);
            }
        } else if (P->ResetArchiveFlags && !SrcIsFTP) {
            const uint32_t attributes = LongFileGetAttr(Source);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_ARCHIVE))
                LongFileSetAttr(Source, attributes & ~FILE_ATTRIBUTE_ARCHIVE);
        }
    }

    // ---- G. Log line and end
    LogItemLine(result);
    if (P->SplitResourceForks && !isADS) {
        const QString physical = ActualTruePhysicalSourceFileName;
        const QString atDest = TheActualFileNameAtDest;
        struct TRestore {
            TFileCopyClass* Copier;
            QString Physical, AtDest;
            ~TRestore() {
                Copier->ActualTruePhysicalSourceFileName = Physical;
                Copier->TheActualFileNameAtDest = AtDest;
            }
        } restore{this, physical, atDest};
        TransferAppleDoubleCompanion();
    }
    RecordCopyStatistics();
    if (result == 0 && CompressIndividuallyThisFile) result = FinishSplitZipItem(result);
    return result;
}

bool TFileCopyClass::TryDirectMove(int64_t& Result) {
    if (IsGuiThread)
        P->NotifyMovingFile(TheName);
    else
        CurrentActivity = acMoving;
    Result = HandleDestinationFile(Dst, false, false);
    Dst.reset();
    if (Result != 0) return true;
    if (DontCopy) {
        // The destination stays as it is; an identical source has done its duty, one that differs
        // from what someone saved there meanwhile stays as well.
        const bool conflict = PFileRec && PFileRec->CopyMode == cmConflict;
        if (P->MoveFilesMode == mmDeleteIdenticalSource && !conflict) DeleteSourceForMoveFilesMode();
        Result = 0;
        return true;
    }
    // What someone saved at the destination after the listing is never replaced: the source stays
    // and the entry is a conflict. Where the listing found no destination, the move never replaces
    // a name taken meanwhile.
    const auto keepChangedDestination = [this, &Result] {
        DontCopy = true;
        Result = 0;
        return true;
    };
    if (DestinationChangedSinceListing()) return keepChangedDestination();
    const uint32_t replace = OrigDestExists ? MOVEFILE_REPLACE_EXISTING : 0;
    const auto move = [this, replace] {
        // An old destination that the profile recycles goes to the trash as the move replaces it.
        if (RecycleReplacedDestination && LongFileExists(Dest)) {
            RecycleReplacedDestination = false;
            QString trashed;
            const bool linked = trash::LinkToTrash(Dest, &trashed);
            const bool moved = MoveFileExW64(Source, Dest, MOVEFILE_REPLACE_EXISTING);
            const int error = GetLastOSError();
            if (!moved && linked) trash::RemoveFromTrash(trashed);
            SetLastOSError(error);
            if (!moved) RecycleReplacedDestination = true;
            return moved;
        }
        return MoveFileExW64(Source, Dest, replace);
    };
    OK = move();
    if (!OK && GetLastOSError() == oserr::AlreadyExists && DestinationChangedSinceListing())
        return keepChangedDestination();
    WontMoveAcrossVolumes = !OK && GetLastOSError() == oserr::NotSameDevice;
    if (!OK && !WontMoveAcrossVolumes) {
        const int32_t before = *FolderCounter;
        P->SyncMakeSurePathExists(DestPath, *FolderCounter, WeAreCopyingL2R, true);
        if (*FolderCounter > before) OK = move();
    }
    if (!OK) return false;

    Result = 0;
    CopyLogLine(QStringLiteral("MOVE ") + DirectionStr + u' ' + PathForLog(OrigUnmangledSourceName, true));
    if (!LongFileExists(Source)) {
        ++*SourceDeleteCounter;
    } else {
        // The system copied instead of moving: the source goes once the copy is there.
        LetGuiBreathe();
        if (LongFileExists(Dest) && !P->DoEnquireAborting(true, true))
            DeleteSourceForMoveFilesMode();
        else
            return false;
    }
    RecordCopyStatistics();
    return true;
}

void TFileCopyClass::LogItemLine(int64_t Result) {
    if (CurrentSrcSize < 0) CurrentSrcSize = SrcSize;
    // An abbreviated log leaves the item out, and so does a stream; the actions log has them all.
    const bool toLog = CopyLogOpen() && !P->AbbreviatedLog && !isADS;
    // Nobody reads the item's line: it is not put together.
    if (!toLog && !P->SendActionsLog) return;
    if (CurrentSrcSize < 0)
        strFileSizes.clear();
    else if (CompressIndividuallyThisFile && OriginalSrcSize != CurrentSrcSize && OriginalSrcSize != 0)
        strFileSizes = SizeToStr(QString(), OriginalSrcSize) + QStringLiteral(" / ") + SizeToStr(QString(), CurrentSrcSize);
    else
        strFileSizes = itemLineSizeText(CurrentSrcSize);
    const QString path = PathForLog(OrigUnmangledSourceName, true);
    const bool moves = MovesSource();
    const QLatin1StringView word(moves ? "MOVE "
                                 : P->TestIntegrityMode > 0 && !WeAreCopyingL2R ? "TEST "
                                                                                : "COPY ");
    // The usual line (a copy, without timing, that only the run log reads) goes into the log as
    // bytes at once, with the bytes the text would have become.
    if (toLog && !moves && !P->SendActionsLog && !CopyLogDetail(logWithTimingInfo)) {
        QByteArray& line = itemLineBytes();
        line.resize(0);
        line.append(word.data(), word.size());
        appendDisplayUtf8(line, DirectionStr);
        line.append(' ');
        appendDisplayUtf8(line, path);
        line.append("  (", 3);
        appendDisplayUtf8(line, strFileSizes);
        line.append(')');
        ThreadRunLogFile->Write(QByteArrayView(line));
        P->LogWriteLnOrErrorCode(Result);
        return;
    }
    QString action;
    action.reserve(word.size() + DirectionStr.size() + 1 + path.size() + 3 + strFileSizes.size() + 1);
    action += word;
    if (!moves) {
        action += DirectionStr;
        action += u' ';
    }
    action += path;
    action += QLatin1StringView("  (");
    action += strFileSizes;
    action += u')';
    if (toLog) {
        if (CopyLogDetail(logWithTimingInfo)) {
            CopyLogWrite(CopyLogTime() + QStringLiteral(": "));
            ThreadRunLogFile->Flush();
        }
        if (moves) {
            // The move's line ends at once; the result follows on a line of its own.
            CopyLogLine(action);
        } else {
            CopyLogWrite(action);
        }
        P->LogWriteLnOrErrorCode(Result);
    }
    if (P->SendActionsLog) P->LogAction(action);
}
