// Destination handling: before the copier writes a file it checks again whether the destination
// exists, skips the copy when the profile must not replace files, keeps an older version, makes a
// read-only destination writable after asking, arranges for the old file to be recycled, and gives
// a moved file a name that does not exist yet. After each attempt it releases the attempt's files.
//
// An old local destination is never deleted here: the copy is written beside it and renamed over
// it once complete (RenameWorkingCopy), and recycling happens at that moment, so a failed copy
// leaves the old file as it was. A remote destination is still deleted or recycled here, through
// the run, as its walker writes in place.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "filesystem/name_encoding.h"
#include "filesystem/name_suffixes.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/error_texts.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "foundation/wow64.h"
#include "platform/os_error.h"
#include "profile/timer_log.h"

#include <QFileInfo>

namespace {

constexpr int kLocalUniqueNames = 1000;
constexpr int kRemoteUniqueNames = 100;

}  // namespace

int32_t TFileCopyClass::DoHandleDestinationFile() { return HandleDestinationFile(Dst, true, false); }

int32_t TFileCopyClass::HandleDestinationFile(std::unique_ptr<tZQFile>& ADst, bool DeleteFirst, bool ForUnzippedName) {
    if (P->MoveFilesMode == mmRenameSource) return MakeUniqueDestName();

    TheActualFileNameAtDest = Dest;
    CheckDestinationExistence();
    if (DontCopy) {
        CopyLogLine(QStringLiteral("Not copying because it already exists:"));
        return 0;
    }

    int32_t result = 0;
    const bool versioning = P->MultipleVersions && (WeAreCopyingL2R || !P->VersioningOnlyRight);
    if (versioning) {
        CopyTraceLine(QStringLiteral(": Handle Dest File: MultipleVersions/SyncFileExists"));
        if (DestExists && !MultipleVersionsHandled) {
            CopyTraceLine(QStringLiteral(": Handle Dest File: calling HandleMultipleVersions"));
            const bool mayAddAlternate =
                !CompressIndividuallyThisFile || Dest.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive);
            const bool kept = P->HandleMultipleVersions(Dest, DestBasePath, *FolderCounter, *RenameCounter, DestTraverser,
                                                        DestDate, CompletelyCheckExistingFiles, WeAreCopyingL2R,
                                                        PFileRec, mayAddAlternate);
            CopyTraceLine(QStringLiteral(": Handle Dest File: HandleMultipleVersions done "));
            if (kept) {
                MultipleVersionsHandled = true;
            } else {
                // The user keeps versions of this file: without one the old file must stay.
                ErrorWas = ewDestination;
                result = oserr::AccessDenied;
            }
        }
    } else if (DestExists) {
        if (!ADst) {
            auto file = NewWinFile64();
            file->Name = Dest;
            if (P->BypassOSFileBuffering) file->ExtraOpeningFlags |= FILE_FLAG_NO_BUFFERING;
            ADst = std::move(file);
        }
        bool declined = false;
        const std::unique_ptr<tZQFileStat> stat = ADst->GetStat(false);
        const uint32_t attributes = static_cast<tWinFile64Stat*>(stat.get())->Attr;
        if (!ADst->isReadOnlyForMe(*stat) || StoreTimestampInFileNameRThisFile) {
            if (CopyLogDetail(logFileSecurityDetails))
                CopyLogLine(QStringLiteral("Is overwriteable with attr ") + QString::number(attributes) +
                            QStringLiteral(": ") + ADst->Name);
        } else {
            int32_t answer = 0;
            if (!isADS)
                answer = AskHowToHandleProblem(pkReadOnly, Source, Dest, SrcSize, DstSize, SrcDate, DestDate, true);
            if (answer != 0) {
                ErrorWas = ewDestination;
                result = answer;
                declined = true;
            } else {
                if (CopyLogDetail(logFileSecurityDetails))
                    CopyLogLine(QStringLiteral("Making overwriteable (attr is ") + QString::number(attributes) +
                                QStringLiteral("): ") + ADst->Name);
                auto* winFile = dynamic_cast<tWinFile64*>(ADst.get());
                if (winFile && !winFile->SetReadWriteAttr(*stat)) {
                    result = int32_t(winFile->ErrorCode);
                    CopyLogLine(QStringLiteral("Could not make overwriteable: ") + ADst->Name + QStringLiteral(", error ") +
                                QString::number(result) + QStringLiteral(": ") +
                                SystemMessage(result));
                }
            }
        }
        // A declined read-only problem ends the handling; a failed attribute change does not.
        if (!declined) {
            const int32_t zipParts = WeAreCopyingL2R && PFileRec ? PFileRec->LastPartNum : 0;
            // A replaced destination is no deletion of the run.
            int32_t replaced = 0;
            if (P->RecycleOverwrittenFiles) {
                if (DstIsFTP)
                    P->FileDelete(Dest, DestBasePath, *FolderCounter, *RenameCounter, replaced, true, true, false,
                                  false, DestTraverser, DestDate, WeAreCopyingL2R, zipParts);
                else
                    RecycleReplacedDestination = true;
            } else if ((DeleteFirst || IsRemotePath(SourceBasePath) || (ZQFlags & 0x4000) != 0) && DstIsFTP) {
                P->FileDelete(Dest, QString(), *FolderCounter, *RenameCounter, replaced, false, true, false, false,
                              DestTraverser, DestDate, WeAreCopyingL2R, zipParts);
            }
            // A local destination that must go is replaced by the finished copy in one rename.
        }
    } else {
        CopyTraceLine(QStringLiteral(": Handle Dest File: dest does not exist"));
    }

    if (result == 0 && WeMustUnzip && !ForUnzippedName && Dest.size() > 4 &&
        Dest.endsWith(QStringLiteral(".ZIP"), Qt::CaseInsensitive)) {
        // Unzipping data.zip produces data: that name is prepared as well.
        const QString zipped = Dest;
        Dest.chop(4);
        try {
            std::unique_ptr<tZQFile> unzipped;
            result = HandleDestinationFile(unzipped, DeleteFirst, true);
        } catch (...) {
            result = oserr::AccessDenied;
        }
        Dest = zipped;
    }

    if (result != 0 && !ForUnzippedName && CopyLogOpen()) {
        const QString name = ADst ? ADst->Name : Dest;
        CopyLogLine(QStringLiteral("Dst handle error: ") + QString::number(GetLastOSError()) + u'/' +
                    QString::number(ADst ? ADst->ErrorCode : 0) + u'/' + QString::number(result) + QStringLiteral(" = ") +
                    SystemMessage(result) + QStringLiteral("\r\nFile path    : ") +
                    PathForLog(name, true));
    }
    return result;
}

void TFileCopyClass::CheckDestinationExistence() {
    DontCopy = false;
    if (!(DestExistenceChecked && DestExistenceCheckedFor == Dest) && !DstIsFTP &&
        (P->CheckExistenceDuringCopying || NeedToCompareAgainDueToMoveFilesMode)) {
        const bool existedBefore = DestExists;
        if (P->CompareAgainDuringCopying || NeedToCompareAgainDueToMoveFilesMode) {
            CompareDestinationAgain();
        } else {
            const bool destIsLink = PFileRec && (WeAreCopyingL2R ? PFileRec->GetFlag10() : PFileRec->GetFlag9());
            if (destIsLink) {
                QString target;
                GetSymlinkTarget(Dest, target);
                DestExists = !target.isEmpty();
            } else {
                CopyTraceLine(QStringLiteral(": Handle Dest File: SyncFileExists"));
                DestExists = P->SideFileExists(Dest, !WeAreCopyingL2R);
                CopyTraceLine(DestExists ? QStringLiteral(": Handle Dest File: SyncFileExists: yes")
                                         : QStringLiteral(": Handle Dest File: SyncFileExists: no"));
            }
        }
        if (existedBefore && !DestExists && CanOpenForReading(Dest)) DestExists = true;
    }
    // Checked before for this name: the answer stands, and so does the profile's rule on it.
    if (DestExists && P->DontReplaceFiles) DontCopy = true;
    DestExistenceChecked = true;
    DestExistenceCheckedFor = Dest;
}

void TFileCopyClass::CompareDestinationAgain() {
    TWin32FindDataW found;
    const bool exists = fileapi::GetFindData(Dest, found);
    const int error = exists ? 0 : GetLastOSError();
    DestExists = exists;
    if (exists) {
        if (P->TestIntegrityMode != 0 || TheCopyMode == cmLeftToRightAfterRename ||
            TheCopyMode == cmRightToLeftAfterRename || TheCopyMode == cmRenameLeftCopyBoth ||
            TheCopyMode == cmRenameRightCopyBoth)
            return;
        DstSize = FindDataSize(found);
        DestDate = found.ftLastWriteTime;
        if (!PFileRec) return;
        if (WeAreCopyingL2R) {
            PFileRec->RightTime = DestDate;
            PFileRec->RightSize = DstSize;
            PFileRec->RightAttr = found.dwFileAttributes;
            PFileRec->SetRightExists(true);
            PFileRec->SetHasRightData(true);
        } else {
            PFileRec->LeftTime = DestDate;
            PFileRec->LeftSize = DstSize;
            PFileRec->LeftAttr = found.dwFileAttributes;
            PFileRec->SetLeftExists(true);
            PFileRec->SetHasLeftData(true);
        }
        PFileRec->CopyMode = cmUndetermined;
        P->DecideEntryAgain(PFileRec);
        DontCopy = PFileRec->CopyMode != (WeAreCopyingL2R ? cmLeftToRight : cmRightToLeft);
        if (DontCopy && P->SR) {
            TResultsChanging lock(*P->SR);
            int32_t& count = WeAreCopyingL2R ? P->SR->LeftFileCountToCopy : P->SR->RightFileCountToCopy;
            if (count >= 1) --count;
        }
    } else if (error == oserr::AccessDenied) {
        DestExists = P->SideFileExists(Dest, !WeAreCopyingL2R);
    }
}

int32_t TFileCopyClass::MakeUniqueDestName() {
    const bool remote = IsRemoteWalker(DestTraverser);
    const QChar separator = u'/';
    auto exists = [&](const QString& name) {
        if (remote) return DestTraverser->FileExists(name, false, 0);
        return P->SideFileExists(name, !WeAreCopyingL2R);
    };
    if (!exists(Dest)) return 0;

    QString stamped = Dest;
    const QString fileName = stamped.mid(stamped.lastIndexOf(separator) + 1);
    if (!HasTimestampSuffix(fileName)) {
        EncodeTimestampIntoName(stamped, SrcDate, separator, ManglingUsesUTC);
        if (!exists(stamped)) {
            Dest = stamped;
            return 0;
        }
    }
    // The numbers go between the (time-stamped) base name and its extension.
    const int slash = stamped.lastIndexOf(separator);
    const QString folder = stamped.left(slash);
    const QString name = stamped.mid(slash + 1);
    const int dot = name.lastIndexOf(u'.');
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const int tries = remote ? kRemoteUniqueNames : kLocalUniqueNames;
    for (int n = 1; n <= tries; ++n) {
        const QString candidate =
            folder + separator + base + QStringLiteral(".$") + QString::number(n) + u'$' + extension;
        if (!exists(candidate)) {
            Dest = NormalizePath(candidate, separator);
            return 0;
        }
        if (IsGuiThread) AntiFreezeMessageProcessor();
    }
    // Every candidate is taken: writing under any of them would replace a file.
    return oserr::AlreadyExists;
}

void TFileCopyClass::CleanUpCopy(bool RemovePartialTemp) {
    if (WriteCombiner) {
        if (WriteCombiner->GotData() && RemovePartialTemp) throw Exception(QStringLiteral("WriteCombiner.GotData"));
        WriteCombiner.reset();
    }
    CopyTraceLine(QStringLiteral(": Copying Routine CleanUp"));
    // The checkpoint names the one before it; its text is put together only where it is read.
    const QString before = P->LastCheckPoint();
    P->RunCheckpoint(before, u"/CleanUp");
    Src.reset();
    Dst.reset();
    SaveStat.reset();
    prevfilesbytes = 0;
    for (QString* name : {&TempDestFile, &TempFileToDelete, &TempDownloadFile}) {
        if (!name->isEmpty()) LongDeleteFile(*name);
        name->clear();
    }
    if (RemovePartialTemp && !PUD.RemoteChecksumFile.isEmpty()) {
        if (IsRemotePath(P->RealRightPath) && P->RightTraverser) {
            bool existed = false;
            P->RightTraverser->DeleteFile(PUD.RemoteChecksumFile, existed);
        } else {
            LongDeleteFile(PUD.RemoteChecksumFile);
        }
        PUD.RemoteChecksumFile.clear();
    }
    PUD.DoneInPackage = false;
    OnlyStraightCopying = false;
    RecycleReplacedDestination = false;
    P->RunCheckpoint(before, u"/CleanUp done");
}
