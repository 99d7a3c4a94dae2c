// The alternates of the Firebird file-list database: the names of an item's older versions on a
// volume slot, each with the sequence data its name encodes and the name of the version it depends
// on; and the deletion of an item's alternates or checksum rows.
//
// Names are stored without a folder part (everything up to the last '/' is cut off) and compared
// exactly, as local names are. The updatable cursors of the original design are plain statements
// here: rows are read into memory first and written back by their key (ID, VOLIDX, ALTNUM).
#include "database/ibo_sync_database.h"
#include "database/stored_names.h"

#include "database/database_log_lines.h"
#include "filesystem/file_time_compare.h"
#include "filesystem/name_suffixes.h"
#include "profile/logging_options.h"

#include <optional>

namespace {

// One row of ALTERNATES.
struct TAltRow {
    int32_t ID = 0;
    int32_t VolIdx = 0;
    int64_t AltNum = 0;
    int64_t Kind = 0;
    // An empty optional stands for a NULL column, which is kept apart from a stored 0.
    std::optional<int64_t> SeqID, SeqNum, DependsOn;
    QString PathName;
    // Held in its stored bytes, unlike PathName, so a row that is rewritten without touching it
    // puts back exactly what was read.
    std::optional<QByteArray> DependsOnPathName;
};

std::optional<int64_t> optionalInt(const TFbQuery& q, const QByteArray& column) {
    if (q.IsNull(column)) return std::nullopt;
    return q.AsInt(column);
}

TAltRow rowOf(const TFbQuery& q) {
    TAltRow r;
    r.ID = int32_t(q.AsInt("ID"));
    r.VolIdx = int32_t(q.AsInt("VOLIDX"));
    r.AltNum = q.AsInt("ALTNUM");
    r.Kind = q.AsInt("KIND");
    r.SeqID = optionalInt(q, "SEQID");
    r.SeqNum = optionalInt(q, "SEQNUM");
    r.DependsOn = optionalInt(q, "DEPENDSONSEQUENCENUMBER");
    r.PathName = NameFromStore(q.AsText("PATHNAME"));
    if (!q.IsNull("DEPENDSONPATHNAME")) r.DependsOnPathName = q.AsText("DEPENDSONPATHNAME");
    return r;
}

// Every row the opened query delivers, in its order; the query is closed afterwards.
QList<TAltRow> fetchAll(TFbQuery& q) {
    // The caller binds the parameters first. Since the query is closed before the rows are
    // returned, the caller can update or delete rows while walking the list.
    QList<TAltRow> rows;
    q.Open();
    for (; !q.Eof(); q.Next()) rows.append(rowOf(q));
    q.Close();
    return rows;
}

// The rows of that name on the slot (slot 0 included), of any item.
QList<TAltRow> rowsNamed(TdmIBODatabase& dm, int32_t VolIdx, const QString& Name) {
    // The lookup has no item ID, so rows of different items that share a name on the slot come
    // back together.
    TFbQuery& q = *dm.IB_AlternatesCursorWithPathnameNoID;
    q.SetInt("VOLIDX", VolIdx);
    q.SetText("PATHNAME", StoredName(Name));
    return fetchAll(q);
}

// The stored form of a name: its last component.
QString withoutFolder(const QString& name) {
    // "a/b/c.txt" becomes "c.txt", a name without a slash stays as it is, and "a/" becomes empty.
    const qsizetype i = name.lastIndexOf(u'/');
    return i < 0 ? name : name.mid(i + 1);
}

// What a version's name says about it.
struct TVersionData {
    uint32_t SeqID = 0;
    uint32_t SeqNum = 0;
    int64_t DependsOn = 0;
    int64_t Kind = 0;
    int64_t Size = 0;
    TFileTime Time = 0;
};

TVersionData decodeVersionName(const QString& name) {
    DirType d;
    bool placeholder = false;
    DemangleDirEntry(name, d, placeholder, false, true, false);
    // A SeqNum of 12 with a depends number of 12 gives 11, and 0 with 0 gives -1; a negative
    // depends number passes through. This happens whatever SeqID is, but setSequence drops the
    // value when SeqID is 0.
    TVersionData v;
    v.SeqID = d.SeqID;
    v.SeqNum = d.SeqNum;
    // A version never depends on itself: a number equal to its own stands for the one before.
    v.DependsOn = d.DependsOnSeqNum >= 0 && int64_t(d.DependsOnSeqNum) == int64_t(d.SeqNum) ? d.DependsOnSeqNum - 1
                                                                                             : d.DependsOnSeqNum;
    v.Kind = d.Kind;
    v.Size = d.Size;
    v.Time = d.Time;
    return v;
}

// The row's sequence columns: what the name encodes, or none (NULL, kind 6) for an ordinary older
// version.
void setSequence(TAltRow& r, const TVersionData& v) {
    // A default TVersionData has SeqID 0 too, which is how AddAlternatesStringList gets a row
    // without sequence data.
    if (v.SeqID == 0) {
        r.SeqID = r.SeqNum = r.DependsOn = std::nullopt;
        r.Kind = 6;
        return;
    }
    r.SeqID = v.SeqID;
    r.SeqNum = v.SeqNum;
    r.DependsOn = v.DependsOn;
    r.Kind = v.Kind;
}

// The same query object serves one row after another, so a missing value is bound as NULL
// explicitly rather than skipped.
void bindOptional(TFbQuery& q, const QByteArray& name, const std::optional<int64_t>& value) {
    if (value) q.SetInt(name, *value);
    else q.SetNull(name);
}

// The row's columns other than its key.
void bindFields(TFbQuery& q, const TAltRow& r) {
    q.SetInt("KIND", r.Kind);
    bindOptional(q, "SEQID", r.SeqID);
    bindOptional(q, "SEQNUM", r.SeqNum);
    bindOptional(q, "DEPENDSONSEQUENCENUMBER", r.DependsOn);
    q.SetText("PATHNAME", StoredName(r.PathName));
    if (r.DependsOnPathName) q.SetText("DEPENDSONPATHNAME", *r.DependsOnPathName);
    else q.SetNull("DEPENDSONPATHNAME");
}

// The row's key (ID, VOLIDX, ALTNUM).
void bindKey(TFbQuery& q, const TAltRow& r) {
    q.SetInt("ID", r.ID);
    q.SetInt("VOLIDX", r.VolIdx);
    q.SetInt("ALTNUM", r.AltNum);
}

// The row must carry its final AltNum, since nothing here chooses one.
void insertRow(TFbQuery& q, const TAltRow& r) {
    bindKey(q, r);
    bindFields(q, r);
    q.Execute();
}

// Rewrites a row under its old key with the row's (possibly changed) fields.
void updateRow(TFbQuery& q, const TAltRow& old, const TAltRow& now) {
    // All non-key columns are written, so start from a copy of the old row or fill in every field,
    // or stored values are lost. The item and slot can change through NEWID and NEWVOLIDX; the
    // AltNum of the new row is not used, and the old number stays.
    bindKey(q, old);
    q.SetInt("NEWID", now.ID);
    q.SetInt("NEWVOLIDX", now.VolIdx);
    bindFields(q, now);
    q.Execute();
}

// The first occurrence of LookFor in Text becomes ReplaceWith, whose first letter takes the case of
// the first letter it replaces; false when LookFor does not occur.
bool replaceFirstCarryingCase(QString& Text, const QString& LookFor, const QString& ReplaceWith) {
    // The search is case-sensitive. With LookFor "Photo" and ReplaceWith "image", "Photo1.jpg"
    // becomes "Image1.jpg". LookFor must not be empty; MoveOrRenameAlternates tests that before
    // calling.
    const qsizetype at = Text.indexOf(LookFor);
    if (at < 0) return false;
    QString repl = ReplaceWith;
    if (!repl.isEmpty() && Text[at].isLetter())
        repl[0] = Text[at].isUpper() ? repl[0].toUpper() : Text[at].isLower() ? repl[0].toLower() : repl[0];
    Text.replace(at, LookFor.size(), repl);
    return true;
}

bool syntheticDetails() { return RunLogDetail(logSyntheticDetails); }

}  // namespace

// Handles checksum and alternates rows; for other record types it reports true without doing
// anything. A missing database or a failed statement gives false, the latter after a log line.
bool tIBOSyncDatabase::DeleteBinaryRecords(int32_t FileID, tRecordTypes RecordType, int32_t VolIdx) {
    QByteArray sql;
    if (RecordType == rtMD5)
        sql = "DELETE FROM MDFIVES WHERE (ID=" + QByteArray::number(FileID) + ")";
    else if (RecordType == rtAlternates)
        sql = "DELETE FROM ALTERNATES WHERE ID=" + QByteArray::number(FileID);
    else
        return true;
    // Slot 0 means no restriction by slot. For alternates of item 12 on slot 3 the text ends in
    // "WHERE ID=12 AND ((VOLIDX=3) OR (VOLIDX=0))", so rows on slot 0 go along with those of the
    // slot.
    if (VolIdx != 0)
        sql += " AND ((VOLIDX=" + QByteArray::number(VolIdx) + ") OR (VOLIDX=0))";
    if (!dmIBODatabase) return false;
    TDBLock lock(*this, QStringLiteral("DelBin"));
    try {
        generalScript(sql, false);
    } catch (const std::exception& e) {
        DatabaseRunLog(QStringLiteral("DeleteBinaryRecords Exception: ") + DatabaseExceptionText(e));
        return false;
    }
    CommitSometimes();
    return true;
}

// Brings the stored rows of the right slot in line with the entry's list in two passes. The first
// goes over the stored rows and keeps, corrects or deletes each; the second inserts the names that
// no row matched. Errors of single statements are logged and do not change the result, which is
// true whenever the method returns.
bool tIBOSyncDatabase::AddAlternates(tDatabaseRec& dbrec, const TFileListEntry& entry) {
    if (dbrec.FileID == 0) throw EDBException(QStringLiteral("AddAlternates: rec.FileID=0"));
    TTicksCounter ticks(AddAlternatesTicks);
    // Comes before the database test, so the record is marked even when there is no database to
    // write to.
    MarkBinaryDataFlag(dbrec, rtAlternates, RightVolIdx);
    if (!dmIBODatabase) return true;
    TDBLock lock(*this, QStringLiteral("AddAlts"));
    TdmIBODatabase& dm = *dmIBODatabase;
    QStringList* list = entry.GetAlternates();
    QStringList names = list ? *list : QStringList();
    QList<bool> matched(names.size(), false);

    TFbQuery& query = *dm.IB_AlternatesQuery;
    query.SetInt("ID", dbrec.FileID);
    query.SetInt("VOLIDX", RightVolIdx);
    const QList<TAltRow> rows = fetchAll(query);
    int64_t highest = 0;
    for (const TAltRow& row : rows) {
        // Counts rows that are deleted further down as well, so their numbers are not handed out
        // again in this call: with rows 1, 2 and 5, a new name gets 6 even if row 5 goes.
        highest = std::max(highest, row.AltNum);
        const qsizetype found = names.indexOf(row.PathName);
        try {
            if (found >= 0) {
                // Set before the row is examined, so the second pass skips the name whether or not
                // the row needs correcting.
                matched[found] = true;
                const TVersionData v = decodeVersionName(row.PathName);
                // The name holds no sequence data, so the row's columns are left as they are.
                if (v.SeqID == 0) continue;
                // An empty optional is unequal to any value, so a row with NULL in one of these
                // columns is rewritten with the decoded numbers.
                if (row.SeqID == int64_t(v.SeqID) && row.SeqNum == int64_t(v.SeqNum) && row.DependsOn == v.DependsOn &&
                    row.Kind == v.Kind)
                    continue;
                TAltRow now = row;
                setSequence(now, v);
                updateRow(*dm.IB_AlternatesUpdate, row, now);
                continue;
            }
            // A stored name that describes the current file stays.
            const TVersionData v = decodeVersionName(row.PathName);
            if (v.Size == entry.RightSize && CompareFileTimes(v.Time, entry.RightTime, true) == 0) continue;
            TFbQuery& del = *dm.IB_AlternatesDelete;
            bindKey(del, row);
            del.Execute();
        } catch (const EFbError& e) {
            // The failure concerns this row alone; the loop goes on with the next one.
            DatabaseRunLog(QStringLiteral("AddAlternates Exception: ") + e.Message());
        }
    }

    TFbQuery& insert = *dm.IB_AlternatesInsert;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (matched[i] || names[i].isEmpty()) continue;
        QString name = names[i];
        if (name.contains(u'/')) {
            name = withoutFolder(name);
            // The names walked here are a copy, so the shortened name is written through the
            // pointer to the entry's own list, where the caller sees it.
            if (list && i < list->size()) (*list)[i] = name;
        }
        TAltRow row;
        row.ID = dbrec.FileID;
        row.VolIdx = RightVolIdx;
        // Raised before the insert is tried, so a failed insert leaves a gap in the numbers.
        row.AltNum = ++highest;
        row.PathName = name;
        setSequence(row, decodeVersionName(name));
        try {
            insertRow(insert, row);
        } catch (const EFbError& e) {
            // The statement left nothing behind; the next name is taken.
            DatabaseRunLog(QStringLiteral("AddAlternates Exception: ") + e.Message());
        }
    }
    CommitSometimes();
    return true;
}

// Replaces the stored alternates instead of comparing them: old rows are deleted first, then the
// list is inserted. An empty list therefore just deletes, leaves the record unmarked and returns
// false. True means that at least one row went in.
bool tIBOSyncDatabase::AddAlternatesStringList(tDatabaseRec& dbrec, const QStringList& alts) {
    if (dbrec.FileID == 0) throw EDBException(QStringLiteral("AddAlternates: rec.FileID=0"));
    if (!dmIBODatabase) return false;
    TDBLock lock(*this, QStringLiteral("AddAltsSL"));
    // Takes the database lock again while it is held here, so TDBLock has to allow nesting.
    DeleteBinaryRecords(dbrec.FileID, rtAlternates, RightVolIdx);
    bool added = false;
    if (!alts.isEmpty()) {
        MarkBinaryDataFlag(dbrec, rtAlternates, RightVolIdx);
        TFbQuery& insert = *dmIBODatabase->IB_AlternatesInsert;
        for (qsizetype i = 0; i < alts.size(); ++i) {
            if (alts[i].isEmpty()) continue;
            TAltRow row;
            row.ID = dbrec.FileID;
            row.VolIdx = RightVolIdx;
            // The number follows the position in the list, and skipped empty names leave gaps:
            // "a", "", "b" are stored as 1 and 3.
            row.AltNum = i + 1;
            row.PathName = withoutFolder(alts[i]);
            // The names are not decoded here, so each row is stored as an ordinary older version.
            setSequence(row, TVersionData());
            try {
                insertRow(insert, row);
                added = true;
            } catch (const EFbError& e) {
                DatabaseRunLog(QStringLiteral("AddAlternates Exception: ") + e.Message());
                // Unlike AddAlternates, the first failed insert ends the loop. Rows inserted
                // before it still count, so the result can be true for a partly stored list.
                break;
            }
        }
    }
    CommitSometimes();
    return added;
}

// Returns the AltNum of the row written, or 0 when anything fails: the checks throw inside the try
// block, so a refused value ends as a log line and 0, not as an exception for the caller.
int32_t tIBOSyncDatabase::AddOrEditOneAlternate(tDatabaseRec& dbrec, int32_t VolIdx, const QString& PathName,
                                                int64_t CheckpointKind, int64_t SeqID, int64_t SeqNum, int64_t DepsOn,
                                                const QString& DependsOnPathName) {
    const QString name = withoutFolder(PathName);
    try {
        // A version that depends on itself is refused before anything is marked.
        if (DepsOn == SeqNum) throw EDBException(QStringLiteral("SeqNum=DepsOn (2)"));
        // The parameters are 64 bits wide, but values beyond the signed 32-bit range are refused.
        for (int64_t v : {CheckpointKind, SeqID, SeqNum, DepsOn})
            if (v < INT32_MIN || v > INT32_MAX) throw EDBException(QStringLiteral("Value out of range"));
        if (!dmIBODatabase) throw EDBException(QStringLiteral("No Database"));
        MarkBinaryDataFlag(dbrec, rtAlternates, VolIdx);
        TDBLock lock(*this, QStringLiteral("AddOrEditAlt"));
        TdmIBODatabase& dm = *dmIBODatabase;
        TFbQuery& find = *dm.IB_AlternatesCursorWithPathname;
        find.SetInt("ID", dbrec.FileID);
        find.SetInt("VOLIDX", VolIdx);
        find.SetText("PATHNAME", StoredName(name));
        const QList<TAltRow> rows = fetchAll(find);
        TAltRow now;
        now.ID = dbrec.FileID;
        now.VolIdx = VolIdx;
        now.PathName = name;
        now.SeqNum = SeqNum;
        now.SeqID = SeqID;
        now.DependsOn = DepsOn;
        now.Kind = CheckpointKind;
        if (!DependsOnPathName.isEmpty()) now.DependsOnPathName = StoredName(DependsOnPathName);
        if (!rows.isEmpty()) {
            const TAltRow& old = rows.first();
            // The existing row keeps its number, so an edit does not change what
            // GetAltNumForPathName or GetPathNameForAltNum refer to.
            now.AltNum = old.AltNum;
            // An empty argument means "not given" here: the stored name is kept rather than
            // overwritten with NULL.
            if (DependsOnPathName.isEmpty()) now.DependsOnPathName = old.DependsOnPathName;
            updateRow(*dm.IB_AlternatesUpdate, old, now);
            return int32_t(now.AltNum);
        }
        // The lock taken above covers both this query and the insert, so another holder of the
        // lock cannot take the same number in between.
        now.AltNum = GetNextAltNum(dbrec.FileID, VolIdx);
        insertRow(*dm.IB_AlternatesInsert, now);
        return int32_t(now.AltNum);
    } catch (const std::exception& e) {
        DatabaseRunLog(QStringLiteral("AddOrEditOneAlternate Exception: ") + DatabaseExceptionText(e));
        return 0;
    }
}

// Moves the rows of one slot to another item and, when lookfor is given, renames them in the same
// update. Each row keeps its slot and AltNum. A failed update is logged and the result is still
// true, so the caller cannot tell from it that rows stayed behind.
bool tIBOSyncDatabase::MoveOrRenameAlternates(int32_t OldFileID, int32_t NewFileID, int32_t VolIdx,
                                              const QString& lookfor, const QString& replacewith) {
    if (OldFileID == 0 || NewFileID == 0) throw EDBException(QStringLiteral("MoveOrRenameAlternates: FileID=0"));
    if (!dmIBODatabase) return true;
    TDBLock lock(*this, QStringLiteral("MoveAlts"));
    TdmIBODatabase& dm = *dmIBODatabase;
    TFbQuery& query = *dm.IB_AlternatesQuery;
    query.SetInt("ID", OldFileID);
    query.SetInt("VOLIDX", VolIdx);
    for (const TAltRow& row : fetchAll(query)) {
        TAltRow now = row;
        now.ID = NewFileID;
        if (!lookfor.isEmpty()) {
            replaceFirstCarryingCase(now.PathName, lookfor, replacewith);
            if (now.DependsOnPathName) {
                QString depends = NameFromStore(*now.DependsOnPathName);
                // Encoded again only after a replacement, so an unaffected name goes back in the
                // bytes it was read in.
                if (replaceFirstCarryingCase(depends, lookfor, replacewith)) now.DependsOnPathName = StoredName(depends);
            }
        }
        try {
            updateRow(*dm.IB_AlternatesUpdate, row, now);
        } catch (const EFbError& e) {
            // The row stays with the old item.
            DatabaseRunLog(QStringLiteral("MoveOrRenameAlternates Exception: ") + e.Message());
        }
    }
    return true;
}

// The optional lists run parallel to the returned names: index i in each describes name i. The
// result is not null even without a database; it is then empty, and so are the lists passed in.
std::unique_ptr<QStringList> tIBOSyncDatabase::GetAlternates(const tDatabaseRec& dbrec, int32_t VolIdx,
                                                             QList<int64_t>* seqids, QList<int64_t>* seqnums,
                                                             QList<int64_t>* depons, QList<int64_t>* kinds,
                                                             QList<int64_t>* altnums) {
    if (dbrec.FileID == 0) throw EDBException(QStringLiteral("GetAlternates: rec.FileID=0"));
    auto names = std::make_unique<QStringList>();
    QList<TAltRow> rows;
    if (dmIBODatabase) {
        TDBLock lock(*this, QStringLiteral("GetAlts"));
        TFbQuery& query = *dmIBODatabase->IB_AlternatesQuery;
        query.SetInt("ID", dbrec.FileID);
        query.SetInt("VOLIDX", VolIdx);
        rows = fetchAll(query);
    }
    for (QList<int64_t>* a : {seqids, seqnums, depons, kinds, altnums})
        if (a) a->fill(0, rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const TAltRow& r = rows[i];
        names->append(r.PathName);
        // NULL is reported as 0 in these lists.
        if (seqids) (*seqids)[i] = r.SeqID.value_or(0);
        if (seqnums) (*seqnums)[i] = r.SeqNum.value_or(0);
        if (depons) (*depons)[i] = r.DependsOn.value_or(0);
        if (kinds) (*kinds)[i] = r.Kind;
        if (altnums) (*altnums)[i] = r.AltNum;
    }
    return names;
}

// One more than the highest number of the item on the slot: 7 gives 8. No row, no database and a
// failed query all give 1. The number is not reserved, so the caller holds the database lock until
// its insert is done.
int64_t tIBOSyncDatabase::GetNextAltNum(int32_t FileID, int32_t VolIdx) {
    if (!dmIBODatabase) return 1;
    TDBLock lock(*this, QStringLiteral("NextAlt"));
    try {
        TFbQuery& q = *dmIBODatabase->IB_DSQLGetNextAltNum;
        q.SetInt("ID", FileID);
        q.SetInt("VOLIDX", VolIdx);
        q.Execute();
        return q.Eof() ? 1 : q.AsInt("MAXALTNUM") + 1;
    } catch (const EFbError&) {
        return 1;
    }
}

// An empty name stands for no such row, a failed query and a missing database alike.
QString tIBOSyncDatabase::GetPathNameForAltNum(int32_t FileID, int32_t VolIdx, int64_t AltNum) {
    if (!dmIBODatabase) return {};
    TDBLock lock(*this, QStringLiteral("AltName"));
    QString name;
    try {
        TFbQuery& q = *dmIBODatabase->IB_AlternatesCursorWithAltNum;
        q.SetInt("ID", FileID);
        q.SetInt("VOLIDX", VolIdx);
        q.SetInt("ALTNUM", AltNum);
        const QList<TAltRow> rows = fetchAll(q);
        if (!rows.isEmpty()) name = rows.first().PathName;
    } catch (const EFbError&) {
        return {};
    }
    if (syntheticDetails())
        DatabaseRunLog(QStringLiteral("Alt for ID ") + QString::number(FileID) + QStringLiteral(" #") +
                       QString::number(AltNum) + QStringLiteral(" on vol ") + QString::number(VolIdx) +
                       QStringLiteral(": ") + name);
    return name;
}

// The name is looked up as given. AddAlternates and AddOrEditOneAlternate store names without
// their folder part, so the caller has to cut it off first. No match, an error and a missing
// database all give -1.
int32_t tIBOSyncDatabase::GetAltNumForPathName(int32_t FileID, int32_t VolIdx, const QString& PathName) {
    if (!dmIBODatabase) return -1;
    TDBLock lock(*this, QStringLiteral("AltNum"));
    try {
        TFbQuery& q = *dmIBODatabase->IB_DSQLGetAltNumForName;
        q.SetInt("ID", FileID);
        q.SetInt("VOLIDX", VolIdx);
        q.SetText("THENAME", StoredName(PathName));
        q.Open();
        const int32_t num = q.Eof() ? -1 : int32_t(q.AsInt("ALTNUM"));
        q.Close();
        return num;
    } catch (const EFbError&) {
        return -1;
    }
}

// Finds the version by slot and name alone and changes the first row found; with no such row it
// does nothing.
void tIBOSyncDatabase::AddDependsOnPathname(int32_t VolIdx, const QString& ParentFile,
                                            const QString& DependsOnFileName) {
    if (!dmIBODatabase) return;
    TDBLock lock(*this, QStringLiteral("AddDepOn"));
    try {
        const QList<TAltRow> rows = rowsNamed(*dmIBODatabase, VolIdx, ParentFile);
        if (rows.isEmpty()) return;
        // Copied from the stored row because updateRow writes all columns; just the one field
        // differs.
        TAltRow now = rows.first();
        now.DependsOnPathName = StoredName(DependsOnFileName);
        updateRow(*dmIBODatabase->IB_AlternatesUpdate, rows.first(), now);
    } catch (const EFbError& e) {
        DatabaseRunLog(QStringLiteral("AddDependsOnPathname Exception: ") + e.Message());
    }
}

// Reads what AddDependsOnPathname stored, through the same lookup. The result is empty when there
// is no row, when the column is NULL, when the query fails or when there is no database.
QString tIBOSyncDatabase::GetDependsOnPathName(int32_t VolIdx, const QString& ParentFile) {
    if (!dmIBODatabase) return {};
    TDBLock lock(*this, QStringLiteral("GetDepOn"));
    try {
        const QList<TAltRow> rows = rowsNamed(*dmIBODatabase, VolIdx, ParentFile);
        if (rows.isEmpty() || !rows.first().DependsOnPathName) return {};
        return NameFromStore(*rows.first().DependsOnPathName);
    } catch (const EFbError&) {
        return {};
    }
}

