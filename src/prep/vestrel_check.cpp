// The Vestrel check of an entry: in a two-way profile that tracks deletions and conflicts, each
// stored entry is compared with what the file-list database recorded for both sides after the last
// run. An item that is gone on one side since then is deleted on the other (or copied back when it
// changed there meanwhile); a file changed on both sides is a conflict; an unchanged side gives way
// to the changed one.
//
// The only change to the database is the absence bit of a side on which a deletion was first
// seen, so that the next run still knows of it; everything else lives in the entry.
#include "prep/sync_profile_prep.h"

#include "filesystem/file_time_compare.h"
#include "foundation/date_format.h"
#include "foundation/date_texts.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "platform/file_api.h"
#include "prep/kept_bits_reading.h"
#include "prep/prep_log_lines.h"
#include "profile/app_state.h"

namespace {

// The bit of the second flag word that marks an encoded left name.
constexpr uint32_t kEncodedLeftName = 0x100;
// Attribute of a file changed since its last backup.
constexpr uint32_t kArchiveAttr = 0x20;
// Last action of a slot: the item was deleted there.
constexpr uint8_t kDeletedAction = cmDelete;
// The first day (1949-04-12) of a time the database can really have recorded.
constexpr TDateTime kFirstRealDay = 18000;

bool vestrelDetails() { return RunLogDetail(logVestrelDetails); }
void detail(const QString& line) {
    if (vestrelDetails()) PrepLog(line);
}

QString vestrelCheckYesNo(bool b) { return b ? QStringLiteral("Y") : QStringLiteral("N"); }
QString vestrelCheckBoolText(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }
QString modeName(TCopyMode m) {
    return size_t(m) < CopyModeNames.size() ? QString::fromLatin1(CopyModeNames[m]) : QString::number(m);
}
QString timeText(TFileTime t) { return FileTimeToStr(t, true, false); }

// The decision for a file that changed on both sides, by the profile's conflict action; nothing
// changes when both files are the same after all.
void resolveBothChanged(tSyncProfilePrep& p, TFileListEntry& rec, const QString& description) {
    const bool mindSeconds = !p.IgnoreSeconds && !(rec.Flags & TimeWithoutSeconds);
    int c = CompareFileTimes(rec.LeftTime, rec.RightTime, mindSeconds);
    if (p.IgnoreTimestamp && p.SizeIdentical(rec.LeftSize, rec.RightSize)) c = 0;
    if ((c == 0 || FileTimesMatchWithTolerance(rec.LeftTime, rec.RightTime, p.IgnoreSmallTimeDifferences,
                                               p.IgnoreExactHourDifferences, rec.Flags, p.MaxExactHourDiff,
                                               p.MaxSecondsDiff)) &&
        p.SizeIdentical(rec.LeftSize, rec.RightSize))
        return;
    switch (p.DCAction) {
    case dcaNothing:
    case dcaPrompt: {
        const QString path = rec.GetRelativePath(true);
        rec.CopyMode = cmConflict;
        ++p.LeftConflictingFileCount;
        ++p.RightConflictingFileCount;
        PrepLog(QStringLiteral("CONFLICT") + QStringLiteral(" (Vestrel): ") + path);
        rec.SetConflictReason(QStringLiteral("File changed on both sides since last synchronization:\r\n\r\n") +
                              description + QStringLiteral("\r\n") +
                              QStringLiteral("Please set the desired copying direction manually with F8 or F9."));
        if (p.DCAction == dcaPrompt && !AppState().ShuttingDown.load()) {
            if (!p.ConflictList) p.ConflictList = std::make_unique<QStringList>();
            p.ConflictList->append(path);
        }
        break;
    }
    case dcaCopySource2Dest:
        rec.CopyMode = cmLeftToRight;
        break;
    case dcaCopyDest2Source:
        rec.CopyMode = cmRightToLeft;
        break;
    case dcaRenameOneSource:
        if (p.LeftToRight && p.RightToLeft)
            rec.CopyMode = (rec.CopyMode != cmLeftToRight && !p.RightIsRemote) || p.LeftIsRemote ? cmRenameRightCopyBoth
                                                                                                 : cmRenameLeftCopyBoth;
        else if (p.LeftToRight)
            rec.CopyMode = cmLeftToRightAfterRename;
        else if (p.RightToLeft)
            rec.CopyMode = cmRightToLeftAfterRename;
        else
            rec.CopyMode = cmNot;
        break;
    default:
        // dcaUnused, dcaTakeNewest: the mode decided before stays.
        break;
    }
}

}  // namespace

void tSyncProfilePrep::ProcessDatabaseConflicts(TFileListEntry& rec, bool DoDBDeletions) {
    if (rec.HasEncodedRightName() || (rec.Flags2 & kEncodedLeftName)) return;
    if (!Database) return;
    // An item that nothing is to be done with needs no record: its look-up is left out, so that
    // the comparison of an unchanged tree never waits for the database.
    const bool isFolder = rec.GetIsFolder() || rec.GetRightIsFolder();
    if (rec.CopyMode == cmNot || (isFolder && rec.GetHasLeftData() == rec.GetHasRightData())) return;

    const QString path = rec.GetRelativePath(true);
    // The record as far as the check reads it: the run's two slots. Their last action and its
    // time may be left out (Whole false); only a deletion asks for them, and reads the whole
    // record then. A record left as read here is written back in the run's slots alone.
    tDatabaseRec dbrec;
    bool whole = true;
    int32_t num = 0;
    {
        const TDBLock lock(*Database, QStringLiteral("ReadRecV"));
        QString found = path;
        num = Database->FindRecord(found, true, false, false);
        if (num > 0 && !Database->ReadRecordForCheck(num, dbrec, whole)) num = 0;
    }
    if (num <= 0) ++EntriesMissingFromDatabase;

    if (num <= 0) {
        // New to the database.
        if (BothNewConflict && rec.GetHasLeftData() && rec.GetHasRightData()) {
            // The listing may have left out the kept bits of files unchanged since the last run;
            // the archive bit of a local file is then read here.
            const auto archived = [&](bool right) -> bool {
                const uint32_t listed = right ? rec.RightAttr : rec.LeftAttr;
                const QString base = right ? rec.GetRightAW() : rec.GetLeftAW();
                if (DecisionsReadKeptBitsOfFiles(*this) || IsRemotePath(base)) return (listed & kArchiveAttr) != 0;
                const QString name = right ? rec.GetRightName() : rec.GetName();
                const uint32_t now =
                    fileapi::GetAttributes(NormalizePath(base + u'/' + rec.GetRelativeFolder() + u'/' + name, u'/'));
                return ((now != INVALID_FILE_ATTRIBUTES ? now : listed) & kArchiveAttr) != 0;
            };
            const bool exempt =
                BothNewConflictCheckArchiveFlagAndTimestamp && (!archived(false) || !archived(true)) &&
                (FileTimeToLocalDateTime(rec.LeftTime) < LastRun || FileTimeToLocalDateTime(rec.RightTime) < LastRun);
            if (!exempt)
                resolveBothChanged(*this, rec,
                                   QStringLiteral("The file is new on both sides but has a different size and/or "
                                                  "timestamp."));
        }
        if (vestrelDetails()) {
            PrepLog(QStringLiteral("File ") + path + QStringLiteral(" NOT FOUND IN VESTREL DATABASE."));
            PrepLog(QStringLiteral("  Lexists=") + vestrelCheckBoolText(rec.GetLeftExists()) + QStringLiteral(" Rexists=") +
                    vestrelCheckBoolText(rec.GetRightExists()) + QStringLiteral(", CopyMode now:") + modeName(rec.CopyMode));
            PrepLog(QStringLiteral("  LTime=") + timeText(rec.LeftTime) + QStringLiteral(", RTime=") +
                    timeText(rec.RightTime));
        }
        return;
    }

    const int32_t leftVol = Database->LeftVolIdx, rightVol = Database->RightVolIdx;
    tDBFileRec none{};
    tDBFileRec& lv = leftVol >= 1 && leftVol <= 5 ? dbrec.Vols[leftVol] : none;
    tDBFileRec& rv = rightVol >= 1 && rightVol <= 5 ? dbrec.Vols[rightVol] : none;
    tSyncDatabase::CheckFileRecord(lv);
    tSyncDatabase::CheckFileRecord(rv);

    // Existence changes; with the do-nothing action a deletion once seen stays one.
    const bool leftExists = rec.GetLeftExists(), rightExists = rec.GetRightExists();
    if (!leftExists && (lv.ItemFlags & vfExists)) ++LeftRememberedMissing;
    if (!rightExists && (rv.ItemFlags & vfExists)) ++RightRememberedMissing;
    bool leftChanged = leftExists != ((lv.ItemFlags & vfExists) != 0);
    bool rightChanged = rightExists != ((rv.ItemFlags & vfExists) != 0);
    if (SCAction == scaNothing) {
        if (!leftChanged && !leftExists && (lv.ItemFlags & vfAbsenceRecorded)) leftChanged = true;
        if (!rightChanged && !rightExists && (rv.ItemFlags & vfAbsenceRecorded)) rightChanged = true;
    }
    rec.SetLeftExistChanged(leftChanged);
    rec.SetRightExistChanged(rightChanged);

    // Modifications since the last run.
    // A time listed without seconds belongs to the remote side that lists so; the other side's
    // time is exact and a change within the same minute counts there.
    const auto modified = [&](bool exists, bool changed, int64_t size, TFileTime time, const tDBFileRec& v,
                              bool listedSide) {
        if (!exists || changed) return false;
        const int64_t flags = listedSide ? int64_t(rec.Flags) : int64_t(rec.Flags & ~TimeWithoutSeconds);
        return !((size == -1 || size == v.ItemSize) && TimeIsPrettyIdentical(time, v.ItemTime, flags));
    };
    const bool oneSideListed = LeftisFTP != RightIsFTP;
    const bool leftModified =
        !isFolder && modified(leftExists, leftChanged, rec.LeftSize, rec.LeftTime, lv, !oneSideListed || LeftisFTP);
    const bool rightModified =
        !isFolder && modified(rightExists, rightChanged, rec.RightSize, rec.RightTime, rv, !oneSideListed || RightIsFTP);
    rec.SetLeftModified(leftModified);
    rec.SetRightModified(rightModified);

    // Cross copies: one side now holds what the database recorded for the other.
    bool crossA = false, crossB = false;
    if (leftExists && rightExists) {
        const bool mindSeconds = !IgnoreSeconds && !(rec.Flags & TimeWithoutSeconds);
        const int order = CompareFileTimes(rec.LeftTime, rec.RightTime, mindSeconds);
        crossA = rec.LeftSize == rv.ItemSize && TimeIsPrettyIdentical(rec.LeftTime, rv.ItemTime, rec.Flags) &&
                 order < 0;
        crossB = rec.RightSize == lv.ItemSize && TimeIsPrettyIdentical(rec.RightTime, lv.ItemTime, rec.Flags) &&
                 order > 0;
    }
    // No real time was recorded for a modified side: the merge walk's decision stands.
    if ((leftModified && FileTimeToLocalDateTime(lv.ItemTime) < kFirstRealDay) ||
        (rightModified && FileTimeToLocalDateTime(rv.ItemTime) < kFirstRealDay))
        return;

    // An unchanged side gives way to the changed one.
    const bool bothFiles = leftExists && rightExists && !rec.GetIsFolder() && !rec.GetRightIsFolder();
    if (bothFiles && (rec.CopyMode != cmConflict || leftModified != rightModified)) {
        if (DetectUnchangedLeft && !leftModified) rec.CopyMode = rightModified ? cmRightToLeft : cmNot;
        if (DetectUnchangedRight && !rightModified) rec.CopyMode = leftModified ? cmLeftToRight : cmNot;
    }
    if (vestrelDetails()) {
        PrepLog(QStringLiteral("File ") + path);
        PrepLog(QStringLiteral(" Lexists=") + vestrelCheckBoolText(leftExists) + QStringLiteral(" Rexists=") +
                vestrelCheckBoolText(rightExists) + QStringLiteral(", Lexistchanged=") + vestrelCheckBoolText(leftChanged) +
                QStringLiteral(" Rexistchanged=") + vestrelCheckBoolText(rightChanged) + QStringLiteral(", CopyMode now:") +
                modeName(rec.CopyMode));
        PrepLog(QStringLiteral(" Lmodified=") + vestrelCheckBoolText(leftModified) + QStringLiteral(", LoldTime=") +
                timeText(lv.ItemTime) + QStringLiteral(", LnowTime=") + timeText(rec.LeftTime));
        PrepLog(QStringLiteral(" Rmodified=") + vestrelCheckBoolText(rightModified) + QStringLiteral(", RoldTime=") +
                timeText(rv.ItemTime) + QStringLiteral(", RnowTime=") + timeText(rec.RightTime));
    }

    // Changed on both sides since the last run.
    if (bothFiles && (leftModified || leftChanged) && (rightModified || rightChanged) && DetectDateConflicts &&
        !crossA && !crossB) {
        const QString description =
            QStringLiteral("Originally L: ") + timeText(lv.ItemTime) + QStringLiteral(", ") + QStringLiteral("Size") +
            u' ' + QString::number(lv.ItemSize) + QStringLiteral(" / ") + QStringLiteral("R: ") + timeText(rv.ItemTime) +
            QStringLiteral(", Size ") + QString::number(rv.ItemSize) + QStringLiteral("\r\n") + QStringLiteral("Now") +
            u' ' + QStringLiteral("L: ") + timeText(rec.LeftTime) + QStringLiteral(", Size ") +
            QString::number(rec.LeftSize) + QStringLiteral(" / ") + QStringLiteral("R: ") + timeText(rec.RightTime) +
            QStringLiteral(", Size ") + QString::number(rec.RightSize) + QStringLiteral(".\r\n");
        PrepLog(QStringLiteral("File changed on both sides since last synchronization: ") + path);
        resolveBothChanged(*this, rec, description);
    }

    // Deletions: an item gone on one side since the last run.
    if (LeftIsTotallyNew || RightIsTotallyNew || leftExists == rightExists) return;
    bool candidate = leftExists ? rightChanged : leftChanged;
    if (!candidate) return;
    if (!whole) {
        // What follows may write the record and reads the last actions: the whole record.
        if (!Database->ReadRecord(num, dbrec)) return;
        tSyncDatabase::CheckFileRecord(lv);
        tSyncDatabase::CheckFileRecord(rv);
    }
    // The side without the item: its absence is recorded once; a changed item on the other side
    // is copied back instead of deleted.
    const bool leftAbsent = !leftExists;
    tDBFileRec& absent = leftAbsent ? lv : rv;
    if ((absent.ItemFlags & vfExists) && !(absent.ItemFlags & vfAbsenceRecorded)) {
        absent.ItemFlags |= vfAbsenceRecorded;
        Database->UpdateRecord(QString(), num, dbrec, true);
        detail(leftAbsent ? QStringLiteral(" Flagging deletion for left side in database")
                          : QStringLiteral(" Flagging deletion for right side in database"));
    }
    if (leftAbsent ? rightModified : leftModified) {
        rec.CopyMode = leftAbsent ? cmRightToLeft : cmLeftToRight;
        candidate = false;
        detail(leftAbsent ? QStringLiteral(" Right side modified, therefore not deleting but copying R2L.")
                          : QStringLiteral(" Left side modified, therefore not deleting but copying L2R."));
    }
    if (!candidate) return;
    // An item that came back after it was deleted on its own side is no deletion.
    const tDBFileRec& own = leftExists ? lv : rv;
    const TFileTime ownTime = leftExists ? rec.LeftTime : rec.RightTime;
    if (own.LastAction == kDeletedAction && FileTimeToLocalDateTime(ownTime) < own.LastActionTime) {
        detail((leftExists ? QStringLiteral(" Last left action=Delete @ ") : QStringLiteral(" Last right action=Delete @ ")) +
               DateTimeToStr(own.LastActionTime) +
               (leftExists ? QStringLiteral(" > Left File Time (") : QStringLiteral(" > Right File Time (")) +
               timeText(ownTime) + QStringLiteral(") -> not deleting."));
        return;
    }

    switch (SCAction) {
    case scaNothing:
        if (leftExists && !OverrideLeftSCANothing) {
            ++RightSCANothingFiles;
            rec.Flags |= SCANothingCounted;
            rec.CopyMode = cmNot;
            detail(QStringLiteral(" -> desired action: nothing (A)."));
        } else if (rightExists && !OverrideRightSCANothing) {
            ++LeftSCANothingFiles;
            rec.Flags |= SCANothingCounted;
            rec.CopyMode = cmNot;
            detail(QStringLiteral(" -> desired action: nothing (B)."));
        }
        detail(QStringLiteral(" -> desired action: nothing, but mode stays at ") + modeName(rec.CopyMode));
        break;
    case scaDelete:
    case scaDeletePermanently: {
        const bool allowed = (rightExists && LeftToRight) || (leftExists && RightToLeft);
        if (!allowed || !DoDBDeletions) break;
        const bool confirmed = DontDoubleCheckDeletions || DoubleCheckThatFileDoesNotExist(&rec);
        if (confirmed) {
            LogDeletion(QStringLiteral("Vestrel"), &rec);
            tZQFolderTraverse* walker = leftExists ? LeftTraverser.get() : RightTraverser.get();
            if (isFolder && walker && !walker->CanDeleteFolders()) {
                rec.CopyMode = cmUndetermined;
                rec.FirstCopyMode = cmUndetermined;
            } else {
                rec.CopyMode = cmDelete;
                rec.FirstCopyMode = cmDelete;
            }
        }
        detail((confirmed ? QStringLiteral("Deleting") : QStringLiteral("Deletion ignored")) +
               QStringLiteral(", RightIsRem=") + vestrelCheckYesNo(RightIsRemoveable) + QStringLiteral(", UseRightIdx:") +
               QString::number(rightVol) + QStringLiteral(", Database.rvx:") + QString::number(Database->RightVolIdx) +
               QStringLiteral(", RightFlags=") + QString::number(rv.ItemFlags));
        break;
    }
    default:
        detail(QStringLiteral(" -> desired action: ") + QString::number(int(SCAction)) +
               QStringLiteral(", mode stays at ") + modeName(rec.CopyMode));
        break;
    }
}
