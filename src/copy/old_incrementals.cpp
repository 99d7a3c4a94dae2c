#include "copy/old_incrementals.h"

#include "copy/copier_run.h"
#include "copy/partial_update_state.h"
#include "database/sync_database.h"
#include "filesystem/file_list_entry.h"
#include "filesystem/name_suffixes.h"
#include "foundation/date_format.h"
#include "foundation/protocol_log.h"
#include "foundation/text_file.h"
#include "profile/logging_options.h"
#include "traversal/folder_traverse.h"

#include <QList>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

void DetailLine(const QString& Line) {
    if (RunLogDetail(logSyntheticDetails)) ThreadRunLogFile->Writeln(Line);
}

// An index as the lines of the decision show it: right-aligned in two characters.
QString Idx(qsizetype i) { return QStringLiteral("%1").arg(i, 2); }

QString Num(int64_t n) { return QString::number(n); }

// The calendar day of a date-time, at 00:00 (the whole-day part, as the date-time type counts it).
TDateTime DayOf(TDateTime t) { return std::trunc(t); }

TDateTime FirstOfMonth(TDateTime Day, bool Quarter) {
    int year = 0, month = 0, day = 0;
    DecodeDate(Day, year, month, day);
    if (year == 0) return Day;
    if (Quarter) month = (month - 1) / 3 * 3 + 1;
    TDateTime result = Day;
    TryEncodeDate(year, month, 1, result);
    return result;
}

// The Sunday that begins the week of Day; day 1 of the date-time type (31 December 1899) is one.
TDateTime SundayOfWeek(TDateTime Day) {
    const int64_t d = int64_t(Day);
    const int64_t weeks = (d + 6) >= 0 ? (d + 6) / 7 : -((-(d + 6) + 6) / 7);
    return TDateTime(weeks * 7 - 6);
}

// What the name of a version says about it.
struct TNameData {
    int64_t SeqID = 0, SeqNum = 0, DependsOn = -1, Kind = 0;
    TFileTime Time = 0;
};

TNameData DecodeVersionName(const QString& Name) {
    DirType d;
    bool placeholder = false;
    DemangleDirEntry(Name, d, placeholder, false, true, false);
    TNameData r;
    r.SeqID = d.SeqID;
    r.SeqNum = d.SeqNum;
    r.DependsOn = d.DependsOnSeqNum;
    r.Kind = d.Kind;
    r.Time = d.Time;
    return r;
}

// Only a plain name below the destination folder may be deleted: the database stores names
// without a folder part, and anything else would reach outside the folder of the versions.
bool IsPlainName(const QString& Name, QChar Delim) {
    return !Name.isEmpty() && Name != u"." && Name != u".." && !Name.contains(u'/') && !Name.contains(Delim);
}

}  // namespace

void RemoveOldIncrementals(TPartialUpdateLogic& PUD, TFileListEntry& Entry, const QString& DBPathName,
                           const QString& DestFolder, int32_t VolIdx, tZQFolderTraverse* DestTraverser) {
    RemoveOldIncrementals(PUD, Entry, DBPathName, DestFolder, VolIdx, DestTraverser, LocalNow());
}

void RemoveOldIncrementals(TPartialUpdateLogic& PUD, TFileListEntry& Entry, const QString& DBPathName,
                           const QString& DestFolder, int32_t VolIdx, tZQFolderTraverse* DestTraverser,
                           TDateTime Now) {
    tCopierRun* run = PUD.Run;
    if (!run) return;
    // Checking the destination's integrity must not change it.
    if (run->TestIntegrityMode > 0) return;

    DetailLine(QStringLiteral("RemoveOldIncrementals for ") + DBPathName);
    tSyncDatabase* db = run->Database.get();
    if (!db) return;
    const TDBLock lock(*db, QStringLiteral("RemoveOldIncrementals"));

    QString path = DBPathName;
    const int32_t recNo = db->FindRecord(path, true, false, false);
    if (recNo <= 0) return;
    tDatabaseRec rec;
    if (!db->ReadRecord(recNo, rec)) return;
    DetailLine(QStringLiteral("FileID: ") + Num(rec.FileID) + QStringLiteral(" VolIdx:") + Num(VolIdx));

    QList<int64_t> seqids, seqnums, depons, kinds;
    const std::unique_ptr<QStringList> alternates = db->GetAlternates(rec, VolIdx, &seqids, &seqnums, &depons, &kinds,
                                                                      nullptr);
    const QStringList names = alternates ? *alternates : QStringList();
    const qsizetype count = names.size();
    DetailLine(QStringLiteral("Alternates for ") + DBPathName + QStringLiteral(": ") + Num(count));
    for (const QString& name : names) DetailLine(name);
    if (count == 0) return;
    // The arrays come with the list; a short one would be a broken database answer.
    for (QList<int64_t>* a : {&seqids, &seqnums, &depons, &kinds})
        if (a->size() < count) a->resize(count, 0);

    TDateTime refDate = Now;
    const TDateTime rightTime = FileTimeToLocalDateTime(Entry.RightTime);
    if (rightTime < refDate) refDate = rightTime;
    const TDateTime cutoff = refDate - run->RemoveIncrementalsOlderThanDays;

    QList<bool> keep(count, false);
    QList<TFileTime> times(count, 0);
    QList<TDateTime> dates(count, 0);
    // Decoded up front: the deletions pass each version's own time on, also after the shortcut.
    for (qsizetype i = 0; i < count; ++i) {
        times[i] = DecodeVersionName(names[i]).Time;
        dates[i] = times[i] != 0 ? FileTimeToLocalDateTime(times[i]) : 0;
    }

    const int32_t maxVersions = run->MaxVersions;
    bool decided = false;
    // A complete upload after complete uploads only: no version depends on another, so the
    // newest ones that the versioning keeps are all that is needed.
    if (PUD.DependsOnSeqNum == -1 && PUD.CheckpointKind == kindInitialUpload && run->MultipleVersions &&
        run->KeepOnlyXIfAllBlocksChange) {
        const qsizetype lowest = std::max<qsizetype>(0, count - maxVersions);
        bool allComplete = true;
        for (qsizetype i = count - 1; i >= lowest; --i)
            if (kinds[i] < kindInitialUpload || depons[i] >= 0) allComplete = false;
        if (allComplete) {
            DetailLine(QStringLiteral("The current file and the previous ") + Num(maxVersions) +
                       QStringLiteral(" versions are all complete uploads, so we can remove all older versions."));
            for (qsizetype i = count - 1; i >= lowest; --i) keep[i] = true;
            decided = true;
        }
    }

    if (!decided) {
        DetailLine(QStringLiteral("Cutoff date & time for keeping all versions: ") + DateTimeToStr(cutoff));

        // The version just written must find its base in the list; otherwise the list does not
        // describe the chain and any deletion could take a version that is still needed.
        bool dependencyFound = false;
        for (qsizetype i = 0; i < count; ++i) {
            if (seqids[i] != int64_t(PUD.SeqID) || seqnums[i] != int64_t(PUD.DependsOnSeqNum)) continue;
            keep[i] = true;
            DetailLine(Idx(i) + QStringLiteral(" direct dependency -> ") + names[i] + QStringLiteral(": needed (kind ") +
                       Num(kinds[i]) + QStringLiteral(", seq#") + Num(seqnums[i]) + u')');
            const TNameData n = DecodeVersionName(names[i]);
            if (n.Kind == kinds[i] && n.SeqNum == seqnums[i] && n.SeqID == seqids[i] && n.DependsOn == depons[i])
                dependencyFound = true;
            else
                DetailLine(QStringLiteral("Alternates data needs to be updated."));
            break;
        }
        if (!dependencyFound) {
            DetailLine(QStringLiteral("List of alternates is incomplete, not cleaning up"));
            return;
        }

        if (run->RemoveCheckpoints == rcDWMQ) {
            // Seven days, three weeks, two months and three quarters back from the reference day;
            // each period keeps the first checkpoint from its oldest version on.
            TDateTime d = DayOf(refDate);
            qsizetype index = count - 1;
            for (int period = 1; period <= 15; ++period) {
                if (period <= 7) d = d - 1;
                else if (period <= 10) d = SundayOfWeek(d - 1);
                else if (period <= 12) d = FirstOfMonth(d - 1, false);
                else d = FirstOfMonth(d - 1, true);
                if (index <= 0) {
                    DetailLine(QStringLiteral("No item found for period beginning on ") + DateToStr(d));
                    continue;
                }
                while (index > 0 && dates[index - 1] >= d) --index;
                qsizetype j = index;
                while (kinds[j] == 0 && j < count - 1) ++j;
                keep[j] = true;
                DetailLine(Idx(j) + QStringLiteral(" needed as kind ") + Num(kinds[j]) +
                           QStringLiteral(" for period beginning on ") + DateToStr(d) + QStringLiteral(": ") +
                           names[j] + QStringLiteral(" (seq#") + Num(seqnums[j]) + u')');
            }
        }

        const bool keepAllCheckpoints = run->RemoveCheckpoints == rcNone;
        bool changed = true;
        while (changed) {
            changed = false;
            for (qsizetype i = count - 1; i >= 0; --i) {
                if (!(dates[i] >= cutoff || keep[i] || (kinds[i] > 0 && keepAllCheckpoints))) continue;
                if (!keep[i]) {
                    keep[i] = true;
                    changed = true;
                }
                DetailLine(names[i] + QStringLiteral(": needed (is kind ") + Num(kinds[i]) + QStringLiteral(", seq ID ") +
                           Num(seqids[i]) + QStringLiteral(", seq#") + Num(seqnums[i]) + QStringLiteral(", needs seq#") +
                           Num(depons[i]) + u')');
                // A version never depends on itself; older databases hold such rows, and the
                // version before it is the one it was built against.
                if (seqnums[i] == depons[i] && (seqnums[i] > 0 || seqids[i] > 0)) {
                    --depons[i];
                    DetailLine(QStringLiteral("   -> error corrected, depends on now #") + Num(depons[i]));
                }
                if (depons[i] < 0 || seqids[i] <= 0) continue;
                for (qsizetype j = 0; j < count; ++j) {
                    if (keep[j] || seqids[j] != seqids[i] || seqnums[j] != depons[i]) continue;
                    keep[j] = true;
                    changed = true;
                    DetailLine(Idx(j) + QStringLiteral(" -> ") + names[j] + QStringLiteral(": needed (kind ") +
                               Num(kinds[j]) + QStringLiteral(", seq#") + Num(seqnums[j]) + u')');
                }
            }
        }
    }

    const QChar delim = DestTraverser ? DestTraverser->GetDelim() : QChar(u'/');
    const QString folder = DestFolder.endsWith(delim) ? DestFolder : DestFolder + delim;
    const int32_t minKeep = run->MultipleVersions ? maxVersions : 0;
    qsizetype remaining = count;
    for (qsizetype i = 0; i < count && remaining > minKeep; ++i) {
        if (keep[i]) continue;
        DetailLine(Idx(i) + QStringLiteral(" >> ") + names[i] + QStringLiteral(": not needed (kind ") + Num(kinds[i]) +
                   QStringLiteral(", seq#") + Num(seqnums[i]) + u')');
        // A failed deletion counts as done: FileDelete reported it, and the next run tries again.
        --remaining;
        if (!IsPlainName(names[i], delim)) {
            DetailLine(QStringLiteral("   -> not a plain file name, not deleting"));
            continue;
        }
        int32_t folders = 0, renamed = 0, deleted = 0;
        run->FileDelete(folder + names[i], run->ThisRightPath, folders, renamed, deleted, run->RecycleDeletedFiles,
                        run->DeleteOlderVersionsPermanently, false, true, DestTraverser, times[i], true, 0);
        if (QStringList* list = Entry.GetAlternates()) list->removeAll(names[i]);
    }
}
