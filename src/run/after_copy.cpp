// After-copy processing: what the run does once a copy of an entry has finished, in the thread of
// the copy loop or for a finished copier of the pool. It counts replaced and created files,
// records a source renamed aside, cleans up older versions, queues folders a move emptied, takes
// over the copier's log and error texts, has the result handled and the entry's database record
// written (left alone when the copy was abandoned, dropped when a failed copy touched the
// destination's own name), sets the copier free and continues a split ZIP item or an integrity
// test.
//
// A copy to a remote side corrects the free space that side's back-end last reported, so that the
// free-space check of the next file sees what this one used.
#include "run/sync_profile_run.h"

#include "copy/copy_log_lines.h"
#include "database/sync_database.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/checkpoint_log.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "platform/os_error.h"
#include "remote/sync_ftp_traverser.h"
#include "run/run_log_blocks.h"
#include "traversal/local_folder_traverse.h"

#include <algorithm>
#include <typeinfo>

namespace {

// An error-code byte of an entry takes the low byte of a code and its bit 28.
constexpr uint32_t kErrorByte = 0xFF;
constexpr uint32_t kErrorBit28 = 0x10000000;
constexpr uint32_t kCDROMDrive = 5;

QString ModeName(TCopyMode Mode) {
    return size_t(Mode) < CopyModeNames.size() ? QString::fromLatin1(CopyModeNames[Mode]) : QString::number(Mode);
}

QString MessageOf(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
    return QString::fromUtf8(e.what());
}

// The entry's relative path as the integrity lists name it.
QString RelativePathOf(const TFileListEntry& Entry) {
    QString path = Entry.GetRelativePath(true);
    if (path.startsWith(u'/')) path.remove(0, 1);
    return path;
}

// The first steps of a successful copy in either direction: the replaced file counted or the
// created bit set, and a source that was renamed aside recorded in the database under its new
// name, with the destination's state as the copy left it.
void CountAndRecordCopy(tSyncProfileRun& Run, TFileListEntry& Rec, const TFileCopyClass& Copier, bool LeftToRight) {
    if (LeftToRight ? Rec.GetHasRightData() : Rec.GetHasLeftData()) {
        if (Run.SR) {
            const TResultsChanging changing(*Run.SR);
            ++(LeftToRight ? Run.SR->FilesReplacedR : Run.SR->FilesReplacedL);
        }
    } else {
        Rec.SetActionFlags(afDestinationCreated);
    }
    if (Copier.LastSourceRenamedTo.isEmpty() || !Run.Database || Run.DBReadOnly) return;
    try {
        TFileListEntry renamed;
        renamed.Assign(Rec);
        renamed.DoneCopyMode = LeftToRight ? cmLeftToRight : cmRightToLeft;
        renamed.SetName(ExtractFileNameEx(Copier.LastSourceRenamedTo));
        // The destination's side of the record takes what the copy wrote.
        int64_t& size = LeftToRight ? renamed.RightSize : renamed.LeftSize;
        TFileTime& time = LeftToRight ? renamed.RightTime : renamed.LeftTime;
        size = LeftToRight ? renamed.LeftSize : renamed.RightSize;
        const TFileTime effectiveTime =
            LeftToRight ? Copier.LastEffectiveUploadedFileTimeR : Copier.LastEffectiveUploadedFileTimeL;
        const int64_t effectiveSize =
            LeftToRight ? Copier.LastEffectiveUploadedFileSizeR : Copier.LastEffectiveUploadedFileSizeL;
        const bool detectUnchanged =
            LeftToRight ? Run.DetectUnchangedRight : Run.UseReferenceList && Run.DetectUnchangedLeft;
        if (detectUnchanged && effectiveTime != 0) {
            time = effectiveTime;
            if (Run.DetectServerSizeMods && effectiveSize > 0) size = effectiveSize;
        } else {
            time = LeftToRight ? renamed.LeftTime : renamed.RightTime;
        }
        if (Run.Database->AddRecord(renamed, false, true, rtAny) < 1)
            throw ERunException(QStringLiteral("Could not add to database (") + (LeftToRight ? u'2' : u'3') +
                                QStringLiteral("): ") + PathForLog(Rec.GetRelativeFolder(), true));
    } catch (const std::exception& e) {
        Run.ReportDatabaseException(e);
    }
}

// The copier abandoned the copy (the destination changed after the listing, or appeared where
// nothing may be replaced): both sides are as they were. Only a source deleted because the
// destination holds it already changed a side.
bool CopyAbandoned(const tSyncProfileRun& Run, const TFileCopyClass* Copier) {
    return Copier && Copier->DontCopy && Run.MoveFilesMode != mmDeleteIdenticalSource;
}

// The free space of a remote destination after a copy replaced a file of OldSize (negative: none)
// by one of NewSize.
void AdjustRemoteFreeSpace(tZQFolderTraverse* Destination, int64_t OldSize, int64_t NewSize) {
    // The plain local walker stands in front of nothing: no search through the walkers' types.
    if (!Destination || typeid(*Destination) == typeid(tZQWindowsFolderTraverse)) return;
    if (auto* remote = dynamic_cast<tSyncFTPTraverser*>(FindRemoteWalker(Destination)))
        remote->AdjustFreeSpace(std::max<int64_t>(OldSize, 0) - NewSize);
}

}  // namespace

void tSyncProfileRun::PerformStuffImmediatelyAfterCopyingL2R(PFileListEntry Rec, TFileCopyClass* TheFileCopier) {
    if (!Rec || !TheFileCopier || TheFileCopier->ResultCode != 0 || CopyAbandoned(*this, TheFileCopier)) return;
    CountAndRecordCopy(*this, *Rec, *TheFileCopier, true);
    AdjustRemoteFreeSpace(RightTraverser.get(), Rec->RightSize, Rec->LeftSize);
    if (DoEnquireAborting(false, true)) return;
    CleanupOlderVersionsFor(Rec, TheFileCopier->TheActualFileNameAtDest);
    // The entry's folder is decoded only where a move may leave it empty.
    if ((TheFileCopier->TheCopyMode == cmLeftToRight || TheFileCopier->TheCopyMode == cmDeleteFromSource) &&
        MoveFilesMode != mmCopy && LeftToRight && RemoveEmptyFolders && !Rec->GetRelativeFolder().isEmpty())
        RemoveFoldersListAdd(RemoveFoldersListL.get(),
                             NormalizePath(Rec->GetLeftAW() + u'/' + Rec->GetRelativeFolder(), u'/'), false);
}

void tSyncProfileRun::PerformStuffImmediatelyAfterCopyingR2L(PFileListEntry Rec, TFileCopyClass* TheFileCopier) {
    // Only a copy that succeeded replaced or created anything, as in the other direction.
    if (!Rec || !TheFileCopier || TheFileCopier->ResultCode != 0 || CopyAbandoned(*this, TheFileCopier)) return;
    CountAndRecordCopy(*this, *Rec, *TheFileCopier, false);
    AdjustRemoteFreeSpace(LeftTraverser.get(), Rec->LeftSize, Rec->RightSize);
    if ((TheFileCopier->TheCopyMode == cmRightToLeft || TheFileCopier->TheCopyMode == cmDeleteFromSource) &&
        MoveFilesMode != mmCopy && RightToLeft && RemoveEmptyFolders && !Rec->GetRelativeFolder().isEmpty())
        RemoveFoldersListAdd(RemoveFoldersListR.get(), Rec->GetRightFolderPath(false), false);
}

void tSyncProfileRun::PerformStuffAfterCopying(TFileCopyClass* TheFileCopier, bool WithImmediateStuff,
                                               PFileListEntry ThisRec, int64_t TheResultCode) {
    RunCheckpoint(QStringLiteral("PerformStuffAfterCopying"));
    if (ThisRec && CopyLogDetail(logWithTimingInfo)) {
        const QString time = CopyLogTime() + QStringLiteral(": ");
        CopyLogLine(time + QStringLiteral("PerformStuffAfterCopying for ") + ThisRec->GetName() +
                    QStringLiteral(", CopyMode=") + ModeName(ThisRec->CopyMode) + QStringLiteral(", CompletedCopyMode=") +
                    ModeName(ThisRec->DoneCopyMode));
        CopyLogLine(time + QStringLiteral("Right Original Name: ") + ThisRec->GetOtherName());
        CopyLogLine(time + QStringLiteral("Right Original Name (2): ") + ThisRec->GetRightName());
    }
    if (ThisRec) ThisRec->SetFlag20(false);

    try {
        if (TheFileCopier && TheFileCopier->CopierState == csDone) {
            if (TheFileCopier->LogBuffer && CopyLogOpen()) {
                // The copier's lines join the run log's buffer; the log reaches the disk in blocks.
                DrainIntoRunLog(*TheFileCopier->LogBuffer, *ThreadRunLogFile);
                if (DebugCheckpoints) FlushThreadLog();
            }
            if (!TheFileCopier->OurLastErrorMsg.isEmpty()) LastErrorMsg = TheFileCopier->OurLastErrorMsg;
            if (!TheFileCopier->OurSpecialErrorReport.isEmpty())
                SpecialErrorReport = TheFileCopier->OurSpecialErrorReport;
            if (ThisRec) {
                if (WithImmediateStuff) {
                    if (TheFileCopier->WeAreCopyingL2R)
                        PerformStuffImmediatelyAfterCopyingL2R(ThisRec, TheFileCopier);
                    else
                        PerformStuffImmediatelyAfterCopyingR2L(ThisRec, TheFileCopier);
                }
                CheckIfError(ThisRec, TheFileCopier);
            }
        }
        if (ThisRec) {
            // An abandoned copy keeps the record of the last synchronization, so the next run still
            // sees every change since then; so does a failure, unless it touched the destination's
            // own name.
            if (HandleResultCode(ThisRec, TheFileCopier, TheResultCode) && TheResultCode == 0) {
                if (!CopyAbandoned(*this, TheFileCopier)) UpdateEntryAfterCopying(*ThisRec, TheFileCopier);
            } else if (TheFileCopier && TheFileCopier->DestinationAffected) {
                DeleteDatabaseEntry(*ThisRec);
            }
        }
    } catch (const std::exception& e) {
        // A C++ exception carries no code address, so the line ends with the message; the report
        // follows with the run's and the program's last checkpoints.
        CopyLogLine(QStringLiteral("\r\nException in PerformStuffAfterCopying: ") + ExceptionClassName(e) +
                    QStringLiteral(", ") + MessageOf(e));
        if (CopyLogOpen()) {
            WriteExceptionReport(e, QStringLiteral("PerformStuffAfterCopying"), ThreadRunLogFile);
            CopyLogLine(QStringLiteral("Checkpoints: ") + LastCheckPoint() + u'/' +
                        QString::fromLatin1(GlobalLastCheckPoint()));
        }
    }

    if (TheFileCopier) TheFileCopier->CopierState = csReady;
    CommitRunLogBlock();
    if (!ThisRec || !TheFileCopier || DoEnquireAborting(true, true)) return;

    if (TheFileCopier->IncompleteZip) {
        // The next part of a split ZIP item.
        TheFileCopier->ContinuingZipSequence = true;
        TheFileCopier->FileCopy(QStringLiteral("L->R"), ThisRec->GetName(), ThisRec->GetRelativeFolder(),
                                TheFileCopier->OrigSource, TheFileCopier->OriginalDest, TheFileCopier->DestPath,
                                TheFileCopier->SourceBasePath, TheFileCopier->DestBasePath, false, SR->FoldersCreatedR,
                                SR->FilesRenamedR, SR->FilesDeletedL, TheFileCopier->OriginalSrcSize,
                                TheFileCopier->UsedDestSize, -1, TheFileCopier->SrcDate, TheFileCopier->SrcDate,
                                ThisRec->Flags, ThisRec->Flags2, false, ThisRec, TheFileCopier->SourceTraverser,
                                TheFileCopier->DestTraverser, true, LeftDriveType == kCDROMDrive, false,
                                TheFileCopier->TheCopyMode, false);
        return;
    }
    if (TestIntegrityMode <= 0) return;
    const QString relative = RelativePathOf(*ThisRec);
    if (TheFileCopier->ResultCode != 0 && TheFileCopier->TheCopyMode == cmRightToLeft) {
        // The test copy of a backup file failed or differed.
        const int64_t code = TheFileCopier->ResultCode;
        if (code == rcUploadFailed || code == oserr::DiskFull || code == oserr::WriteFault) {
            AddInvalidFile(relative + QStringLiteral(" (transfer problem?)"));
        } else if (TestIntegrityActions == 3 || !ThisRec->GetLeftExists()) {
            AddInvalidFile(relative);
        } else {
            if (Database) {
                Database->Enter(QStringLiteral("PerformStuffAfterCopying"));
                try {
                    QString path = NormalizePath(ThisRec->GetRelativeFolder() + u'/' + ThisRec->GetName(), u'/');
                    const int32_t num = Database->FindRecord(path, true, false, false);
                    if (num > 0) Database->DeleteBinaryRecords(num, rtMD5, Database->RightVolIdx);
                } catch (const std::exception& e) {
                    ReportDatabaseException(e);
                }
                Database->Leave();
            }
            if (TestIntegrityActions == 1 || TestIntegrityActions == 2) {
                CopyLogLine(QStringLiteral("Deleting invalid backup files for ") + ThisRec->GetName());
                DeleteInvalidFiles(ThisRec, ThisRec->GetRightName(), ThisRec->GetRelativeFolder(),
                                   ThisRec->GetAlternates());
                DeleteLatestFilesAndDependencies(ThisRec, ThisRec->GetRelativeFolder(), ThisRec->LeftTime);
            }
            if (TestIntegrityActions == 1) {
                // A new backup copy of the file.
                ThisRec->CopyMode = cmLeftToRight;
                const QString folder = ThisRec->GetRelativeFolder();
                TheFileCopier->FileCopy(
                    QStringLiteral("L->R"), ThisRec->GetName(), folder,
                    NormalizePath(ThisRec->GetLeftAW() + u'/' + folder + u'/' + ThisRec->GetName(), u'/'),
                    NormalizePath(ThisRec->GetRightAW() + u'/' + folder + u'/' + ThisRec->GetName(), u'/'),
                    ThisRec->GetRightFolderPath(false), ThisRec->GetLeftAW(), ThisRec->GetRightAW(), false,
                    SR->FoldersCreatedR, SR->FilesRenamedR, SR->FilesDeletedL, ThisRec->LeftSize, ThisRec->RightSize,
                    ThisRec->LeftSize, ThisRec->LeftTime, ThisRec->RightTime, ThisRec->Flags, ThisRec->Flags2, false,
                    ThisRec, TheFileCopier->DestTraverser, TheFileCopier->SourceTraverser, ThisRec->GetHasRightData(),
                    LeftDriveType == kCDROMDrive, false, cmLeftToRight, false);
            }
        }
        return;
    }
    if (TheFileCopier->TheCopyMode == cmLeftToRight) {
        // A new backup copy has finished.
        if (TheFileCopier->ResultCode == 0)
            AddCorrectedFile(relative);
        else
            AddInvalidFile(relative + QStringLiteral(" (new backup attempt failed)"));
    }
}

