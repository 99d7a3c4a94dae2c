// The file-list database during the copy phase: entries that need no action are compared with their
// records and added or refreshed; after every carried-out action the entry's new state is written;
// moves and renames carry their records (and the alternates of the item) to the new path; a failed
// copy that touched its destination loses its record; at the end the database is closed.
//
// A database failure never stops the run: it is reported by the database-exception rule.
#include "run/sync_profile_run.h"

#include "copy/copy_log_lines.h"
#include "copy/partial_update_state.h"
#include "database/sync_database.h"
#include "filesystem/path_masks.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/date_texts.h"
#include "foundation/error_texts.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/process_end.h"
#include "foundation/question_host.h"
#include "profile/app_state.h"
#include "run/run_log_lines.h"

#include <QElapsedTimer>

namespace {

// Files below this size never get slice checksums.
constexpr int64_t kMinChecksumFileSize = 65536;
// Bit 16 of ZQFlags: the right file is compressed on its own.
constexpr uint32_t kRightCompressed = 0x10000;
// Last action of a slot whose item moved there.
constexpr uint8_t kMovedAction = cmMove;

QString modeIdentifier(TCopyMode Mode) {
    return size_t(Mode) < CopyModeNames.size() ? QString::fromLatin1(CopyModeNames[Mode]) : QString::number(Mode);
}

// The database logging switch ("/LOGST") with the run log open.
bool databaseLogging() { return RunLogDetail(logVestrelDetails); }

QString relativePathOf(const TFileListEntry& e) { return e.GetRelativePath(true); }

// The entry's sides as a copy from one side to the other left them: the destination takes the
// source's existence, folder and link bits.
void takeSourceBits(TFileListEntry& e, bool ToRight) {
    if (ToRight) {
        e.SetRightExists(e.GetLeftExists());
        e.SetRightIsFolder(e.GetIsFolder());
        e.SetFlag10(e.GetFlag9());
        e.SetFlag17(e.GetFlag16());
        e.SetFlag19(e.GetFlag18());
    } else {
        e.SetLeftExists(e.GetRightExists());
        e.SetIsFolder(e.GetRightIsFolder());
        e.SetFlag9(e.GetFlag10());
        e.SetFlag16(e.GetFlag17());
        e.SetFlag18(e.GetFlag19());
    }
}

// The entry's state written to its record as after an action (AddRecord); Failed reports a failure
// of the write that comes to light only after it returned (a kept row's write that another thread
// applies).
int32_t addRecordReportingLater(tSyncDatabase& Db, const TFileListEntry& rec, tRecordTypes RemoveTypes,
                                std::function<void()> Failed) {
    Db.WriteFailedLater = std::move(Failed);
    struct TReset {
        tSyncDatabase& Db;
        ~TReset() { Db.WriteFailedLater = nullptr; }
    } reset{Db};
    return Db.AddRecord(rec, true, true, RemoveTypes);
}

QString percentOf(int32_t Index, int32_t Count) {
    return QString::number(Count > 0 ? double(Index) * 100.0 / double(Count) : 0.0, 'f', 1);
}

}  // namespace

void tSyncProfileRun::ReportDatabaseException(const std::exception& E, const QString& Prefix) {
    if (dynamic_cast<const ERangeError*>(&E) || dynamic_cast<const ESeriousError*>(&E)) {
        HandleException(E, true, !RunningUnattended, QStringLiteral("Database"));
        return;
    }
    const auto* own = dynamic_cast<const Exception*>(&E);
    CopyLogLine(Prefix + ExceptionClassName(E) + QStringLiteral(": ") +
                (own ? own->Message() : QString::fromUtf8(E.what())));
}

void tSyncProfileRun::CheckDatabaseEntry(PFileListEntry Entry) {
    if (!Database || !Entry || !CopyPhase) return;
    TCopyPhaseContext& c = *CopyPhase;
    TFileListEntry& e = *Entry;
    // The time spent here is summed for the run log's timing lines only: a clock read costs more
    // than the check of a kept record.
    QElapsedTimer timer;
    if (RunLogTimingInfo) timer.start();
    if (c.DbEntriesChecked % 2000 == 0) NotifyFromToDirectories(e.GetRelativeFolder(), QString());
    const auto notifyChecking = [&] {
        if (c.DbEntriesChecked % 5000 != 0) return;
        NotifyProcessingFile(QStringLiteral("Checking database entry, file #") + QString::number(c.EntryIndex) +
                                 QStringLiteral(" of ") + QString::number(EntryCount) + QStringLiteral(" (") +
                                 percentOf(c.EntryIndex, EntryCount) + QStringLiteral("%)"),
                             true, true, false, false, false);
        ShowParallelCopierStatus(true);
    };
    // Mostly nothing has changed: a record kept in memory that says so already needs neither the
    // item's path nor a look-up by it.
    bool current = false;
    if (!PartialFileUpdating || UseRemoteMD5Service || TestIntegrityMode > 0) {
        try {
            current = Database->KeptRecordIsCurrent(e);
            if (current) notifyChecking();
        } catch (const std::exception&) {
            // The usual way meets and reports whatever went wrong.
            current = false;
        }
    }
    if (!current) {
        c.CurrentRelPath = relativePathOf(e);
        const TDBLock lock(*Database, QStringLiteral("CheckDatabaseEntry"));
        const bool checksumsWanted = [&] {
            if (!PartialFileUpdating || UseRemoteMD5Service || TestIntegrityMode > 0) return false;
            if (!e.GetLeftExists() || !e.GetRightExists() || e.GetIsFolder() || e.GetRightIsFolder()) return false;
            if (!LeftToRight && (e.Flags & kRightCompressed)) return false;
            if (e.RightSize != e.LeftSize || !TimeIsPrettyIdentical(e.LeftTime, e.RightTime, e.Flags)) return false;
            if (e.RightSize < kMinChecksumFileSize || e.RightSize < AppState().MinPartialSize.load()) return false;
            const QString name = e.GetName();
            const QString include = AppState().ForPartialMasks();
            if (!include.trimmed().isEmpty() && !MatchesMaskList(name, c.CurrentRelPath, include, QString()))
                return false;
            const QString exclude = AppState().NotForPartialMasks();
            return exclude.trimmed().isEmpty() || !MatchesMaskList(name, c.CurrentRelPath, exclude, QString());
        }();
        const auto storeChecksums = [&](int32_t num, bool added) {
            if (!checksumsWanted || !GlobalFileCopier) return;
            GlobalFileCopier->PUD.Reset(true);
            CalcAndStoreSliceChecksums(GlobalFileCopier->PUD, e, num,
                                       NormalizePath(e.GetRelativeFolder() + u'/' + e.GetRightName(), u'/'), false,
                                       LeftToRight && RightToLeft, LeftToRight);
        };
        try {
            QString path = c.CurrentRelPath;
            const int32_t num = Database->FindRecord(path, true, false, false);
            if (num <= 0) {
                if (databaseLogging()) CopyLogLine(QStringLiteral("Adding to DB: ") + c.CurrentRelPath);
                const int32_t added = Database->AddRecord(e, false, true, rtAny);
                if (added < 1)
                    throw DatabaseCouldNotAddException(QStringLiteral("Could not add to database (1): ") +
                                                       PathForLog(c.CurrentRelPath, true));
                storeChecksums(added, true);
                ++c.DbEntriesAdded;
                if (c.DbEntriesAdded % 1000 == 0) {
                    NotifyProcessingFile(QStringLiteral("Adding to database, file #") + QString::number(c.EntryIndex) +
                                             QStringLiteral(" of ") + QString::number(EntryCount) + QStringLiteral(" (") +
                                             percentOf(c.EntryIndex, EntryCount) + QStringLiteral("%)"),
                                         true, true, false, false, false);
                    ShowParallelCopierStatus(true);
                }
            } else {
                storeChecksums(num, false);
                // A deletion the run decided against leaves the record as it is.
                if (!(e.CopyMode == cmNot && e.FirstCopyMode == cmDelete)) {
                    const bool moved = e.CopyMode == cmMove || e.CopyMode == cmRename || e.DoneCopyMode == cmMove ||
                                       e.DoneCopyMode == cmRename;
                    Database->UpdateRecordAsNeeded(e, num, moved);
                }
            }
            notifyChecking();
        } catch (const std::exception& ex) {
            ReportDatabaseException(ex);
        }
    }
    ++c.DbEntriesChecked;
    if (RunLogTimingInfo) DBUpdateTicks += timer.elapsed();
    // The copy loop lets messages through before every entry; an entry its kept record answered
    // took no time worth a turn of its own.
    if (!current) MightProcessMessages();
}

void tSyncProfileRun::UpdateEntryAfterCopying(TFileListEntry& rec, TFileCopyClass* TheFileCopier) {
    if (!Database) return;
    const QString relative = relativePathOf(rec);
    if (databaseLogging())
        CopyLogLine(QStringLiteral("Updating in DB after action: ") + relative + QStringLiteral(" (") +
                    modeIdentifier(rec.DoneCopyMode) + QStringLiteral("),  LTime: ") + FileTimeToStr(rec.LeftTime, true, false) +
                    QStringLiteral(", RTime: ") + FileTimeToStr(rec.RightTime, true, false));
    try {
        bool write = false;
        TFileCopyClass* cop = TheFileCopier;
        switch (rec.DoneCopyMode) {
        case cmNot:
            return;
        case cmLeftToRight:
        case cmRightToLeft: {
            const bool toRight = rec.DoneCopyMode == cmLeftToRight;
            if (toRight && NowCopyingToInterim) break;
            if (!cop) {
                CopyLogLine(QStringLiteral("UpdateEntryAfterCopying ") + modeIdentifier(rec.DoneCopyMode) +
                            QStringLiteral(", no Cop for ") + relative);
                return;
            }
            // The first copy of an entry that keeps both versions went the other way, with the
            // version it renamed aside: the entry's state is the second copy's to write.
            if ((cop->TheCopyMode == cmRenameLeftCopyBoth || cop->TheCopyMode == cmRenameRightCopyBoth) &&
                cop->WeAreCopyingL2R != toRight)
                return;
            takeSourceBits(rec, toRight);
            // The destination's side as the copy left it.
            int64_t& destSize = toRight ? rec.RightSize : rec.LeftSize;
            TFileTime& destTime = toRight ? rec.RightTime : rec.LeftTime;
            int64_t& sourceSize = toRight ? rec.LeftSize : rec.RightSize;
            TFileTime& sourceTime = toRight ? rec.LeftTime : rec.RightTime;
            const TFileTime uploadedTime =
                toRight ? cop->LastEffectiveUploadedFileTimeR : cop->LastEffectiveUploadedFileTimeL;
            const int64_t uploadedSize =
                toRight ? cop->LastEffectiveUploadedFileSizeR : cop->LastEffectiveUploadedFileSizeL;
            if (toRight && cop->IncompleteZip) {
                destTime = cop->SrcDate;
                destSize = cop->UsedDestSize;
            } else {
                destSize = sourceSize;
                const bool detectUnchanged = toRight ? DetectUnchangedRight : DetectUnchangedLeft;
                if (UseReferenceList && (detectUnchanged || cop->LastEffectiveFileRedownloaded) && uploadedTime != 0) {
                    destTime = uploadedTime;
                    if (DetectServerSizeMods && uploadedSize > 0) destSize = uploadedSize;
                    if (cop->LastEffectiveFileRedownloaded) {
                        sourceTime = destTime;
                        sourceSize = destSize;
                    }
                } else {
                    destTime = DontMirrorTimestamps ? uploadedTime : sourceTime;
                }
            }
            if (toRight) {
                const QString atDest = ExtractFileNameEx(cop->TheActualFileNameAtDest);
                rec.SetOriginalName(!atDest.isEmpty() && atDest != rec.GetName() ? atDest : QString(), false);
                SetRightManglingFlagsFromProfileOptions(rec);
            }
            write = true;
            break;
        }
        case cmMove: {
            const QString target = rec.GetConflictReason();
            if (rec.GetFlag5() && !rec.GetFlag2() && !target.isEmpty() && target != rec.GetRelativeFolder())
                MoveEntryInDatabase(rec);
            break;
        }
        case cmRename:
            if (!rec.GetIsFolder() && rec.GetConflictReason() != rec.GetName()) MoveEntryInDatabase(rec);
            break;
        case cmDelete:
            if (!(rec.ActionFlags & afOldVersionCleanup)) {
                rec.SetLeftExists(false);
                rec.SetRightExists(false);
                write = true;
            }
            break;
        default:
            break;
        }
        // A moved file is gone from its source.
        if (MoveFilesMode != mmCopy || (NowCopyingFromInterim && OrigMove != mmCopy)) {
            if (rec.DoneCopyMode == cmLeftToRight) rec.SetLeftExists(false);
            if (rec.DoneCopyMode == cmRightToLeft) rec.SetRightExists(false);
        }
        if (!write || DBReadOnly) return;
        const TDBLock lock(*Database, QStringLiteral("UpdateEntryAfterCopying"));
        const auto failure = [](const QString& Folder) {
            return ERunException(QStringLiteral("Could not add to database (6): ") + PathForLog(Folder, true));
        };
        const int32_t num = addRecordReportingLater(*Database, rec, PartialFileUpdating ? rtMain : rtMD5,
                                                    [this, failure, folder = rec.GetRelativeFolder()] {
            ReportDatabaseException(failure(folder));
        });
        if (num < 1) throw failure(rec.GetRelativeFolder());
        if (PartialFileUpdating && !UseRemoteMD5Service && cop && cop->PUD.ChecksumsActive &&
            (rec.DoneCopyMode == cmLeftToRight || !CompressIndividuallyR))
            CalcAndStoreSliceChecksums(cop->PUD, rec, num,
                                       NormalizePath(rec.GetRelativeFolder() + u'/' + rec.GetRightName(), u'/'),
                                       false, LeftToRight && RightToLeft, rec.DoneCopyMode != cmRightToLeft);
    } catch (const std::exception& e) {
        ReportDatabaseException(e);
    }
}

void tSyncProfileRun::MoveEntryInDatabase(TFileListEntry& rec) {
    try {
        const TDBLock lock(*Database, QStringLiteral("MoveEntryInDatabase"));
        const int32_t leftVol = Database->LeftVolIdx, rightVol = Database->RightVolIdx;
        const bool slotsValid = leftVol >= 1 && leftVol <= 5 && rightVol >= 1 && rightVol <= 5;
        const QString target = rec.GetConflictReason();
        const QString oldPath = NormalizePath(rec.GetRelativeFolder() + u'/' + rec.GetName(), u'/');
        tDatabaseRec oldRec;
        const int32_t oldNum = Database->ReadRecord(oldPath, oldRec, false);
        uint32_t keptLeft = 0, keptRight = 0;
        QString keptName;
        if (oldNum > 0 && slotsValid) {
            // The item left this path: the record stays, marked as holding no item.
            keptLeft = oldRec.Vols[leftVol].ItemFlags;
            keptRight = oldRec.Vols[rightVol].ItemFlags;
            keptName = oldRec.OrigNames[rightVol];
            oldRec.Vols[leftVol].ItemFlags = vfHasData;
            oldRec.Vols[rightVol].ItemFlags = vfHasData;
            Database->UpdateRecord(QString(), oldNum, oldRec, true);
        }
        const QString newPath = rec.DoneCopyMode == cmMove ? NormalizePath(target + u'/' + rec.GetName(), u'/')
                                                           : NormalizePath(rec.GetRelativeFolder() + u'/' + target, u'/');
        tDatabaseRec newRec;
        int32_t newNum = Database->ReadRecord(newPath, newRec, false);
        if (newNum > 0 && slotsValid) {
            const TDateTime now = Database->Now();
            tDBFileRec& r = newRec.Vols[rightVol];
            r.ItemFlags = keptRight | vfExists;
            r.ItemSize = rec.GetLeftExists() ? rec.LeftSize : rec.RightSize;
            r.ItemTime = rec.GetLeftExists() ? rec.LeftTime : rec.RightTime;
            newRec.OrigNames[rightVol] = keptName;
            r.LastAction = kMovedAction;
            r.LastActionTime = now;
            tDBFileRec& l = newRec.Vols[leftVol];
            l.ItemFlags = keptLeft | vfExists;
            l.ItemSize = r.ItemSize;
            l.ItemTime = r.ItemTime;
            l.LastAction = kMovedAction;
            l.LastActionTime = now;
            Database->UpdateRecord(QString(), newNum, newRec, true);
            AddMovedEntry(rec, false);
        } else {
            newNum = AddMovedEntry(rec, true);
        }
        if (oldNum > 0 && newNum > 0) {
            // The older versions of the item follow it.
            QString oldHead, newHead;
            SplitCommonTail(oldPath, newPath, oldHead, newHead);
            Database->DeleteBinaryRecords(newNum, rtAlternates, rightVol);
            Database->DeleteBinaryRecords(newNum, rtMD5, rightVol);
            Database->MoveOrRenameAlternates(oldRec.FileID, newNum, rightVol, oldHead, newHead);
        }
    } catch (const std::exception& e) {
        ReportDatabaseException(e, QStringLiteral("Database Exception in UpdateEntryAfterCopying: "));
    }
}

int32_t tSyncProfileRun::AddMovedEntry(TFileListEntry& rec, bool AddWhenMissing) {
    const QString target = rec.GetConflictReason();
    const bool move = rec.DoneCopyMode == cmMove;
    const int32_t index = move ? FindAFile(target, rec.GetName(), false) : FindAFile(rec.GetRelativeFolder(), target, false);
    // The entry at the target completes its missing side and, when asked, is written (Code names
    // the place in the failure's text).
    const auto complete = [&](TFileListEntry& e, char Code) -> int32_t {
        e.CompleteMissingSide();
        if (!AddWhenMissing || !Database || DBReadOnly) return 0;
        const auto failure = [Code](const QString& Folder) {
            return ERunException(QStringLiteral("Could not add to database (") + QLatin1Char(Code) +
                                 QStringLiteral("): ") + PathForLog(Folder, true));
        };
        const int32_t num = addRecordReportingLater(*Database, e, PartialFileUpdating ? rtMain : rtMD5,
                                                    [this, failure, folder = e.GetRelativeFolder()] {
            ReportDatabaseException(failure(folder), QStringLiteral("Database Exception in UpdateEntryAfterCopying: "));
        });
        if (num < 1) throw failure(e.GetRelativeFolder());
        return num;
    };
    if (index >= 0) {
        TFileListEntry& listed = *(*FileList)[index];
        return listed.CopyMode == cmDelete ? 0 : complete(listed, '5');
    }
    if (move) {
        rec.SetRelativeFolder(target);
        rec.NormalizeFolderPath();
    } else {
        rec.SetName(target);
    }
    return complete(rec, '4');
}

void tSyncProfileRun::DeleteDatabaseEntry(TFileListEntry& rec) {
    if (!Database) return;
    switch (rec.CopyMode) {
    case cmLeftToRight:
    case cmRightToLeft:
    case cmLeftToRightAfterRename:
    case cmRightToLeftAfterRename:
    case cmRenameLeftCopyBoth:
    case cmRenameRightCopyBoth:
        break;
    default:
        return;
    }
    try {
        const TDBLock lock(*Database, QStringLiteral("DeleteDatabaseEntry"));
        QString path = relativePathOf(rec);
        const int32_t num = Database->FindRecord(path, true, false, false);
        if (num > 0) Database->DeleteRecord(num);
    } catch (const std::exception& e) {
        ReportDatabaseException(e);
    }
}

bool tSyncProfileRun::MatchesExactly(const tDatabaseRec& dbrec, int64_t Size, TFileTime Date, int32_t VolIdx,
                                     uint32_t) {
    if (VolIdx < 1 || VolIdx > 5) return false;
    const tDBFileRec& v = dbrec.Vols[VolIdx];
    return Size == v.ItemSize && TimeIsPrettyIdentical(Date, v.ItemTime, v.ItemFlags);
}

bool tSyncProfileRun::MatchesExactly(PFileListEntry rec, int64_t Size, TFileTime Date, bool isRight) {
    return Size == (isRight ? rec->RightSize : rec->LeftSize) &&
           TimeIsPrettyIdentical(Date, isRight ? rec->RightTime : rec->LeftTime, rec->Flags);
}

void tSyncProfileRun::CloseTheDatabase() {
    // In the last run of a process that ends with it, nothing that is handed back from here on
    // would be used again: the engine's detach leaves its pools, and the kept rows their blocks, to
    // the exit. A run with parts or stages still to come closes here before it goes on.
    if (IsLastRunOfProcess() && ThisPartIsComplete && CopyToRightPath.isEmpty()) MarkProcessEnding();
    if (!Database && !EnquireStoreProfileOnRemovableDrives()) return;
    TFProgress* progress = IsGuiThread ? FProgress() : nullptr;
    if (progress) {
        progress->Start(QString(), 7);
        progress->Report(4);
    }
    if (Database && Database->Open) {
        if (progress) progress->Label1.SetCaption(QStringLiteral("Saving reference database..."));
        const QString statistics = Database->StatisticsString();
        if (StartedAt == 0) StartedAt = LastRun;
        const QString name = Database->dbfilename;
        bool closed = false;
        try {
            closed = Database->CloseDatabase(UserHasClickedSkipOrAbort || SaveDatabaseAsOutdated != 0,
                                             !RunningUnattended, StartedAt);
        } catch (const std::exception& e) {
            ReportDatabaseException(e);
        }
        if (closed) {
            RunLogLine(QStringLiteral("\r\nReference database closed:") + u' ' + name + QStringLiteral(" (") + statistics +
                       u')');
        } else if (!Database->LastCloseFailure.isEmpty()) {
            // The run's record of what it did is lost: the run failed, whatever it copied.
            RunLogLine(QStringLiteral("\r\nERROR saving the reference database ") + name + QStringLiteral(": ") +
                       Database->LastCloseFailure);
            LastRunReport = QStringLiteral("ERROR saving the reference database, ") + LastRunReport;
            LastRunReportSet = true;
        } else {
            const QString error = LastErrorText(true);
            RunLogLine(QStringLiteral("\r\nReference database CLOSE ERROR as") + u' ' + name + QStringLiteral("\r\n") +
                       QStringLiteral(" (Error: ") + error + u')');
            if (!RunningUnattended)
                ESCWarning(QStringLiteral("Reference database CLOSE ERROR as\r\n") + name + QStringLiteral("\r\nError: ") +
                               error,
                           false);
        }
    }
    if (progress) {
        progress->Report(5);
        progress->Report(7);
        progress->Stop();
    }
}


