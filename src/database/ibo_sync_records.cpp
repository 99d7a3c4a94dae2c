// Item records, configuration and the dump of the Firebird file-list database.
#include "database/ibo_sync_database.h"
#include "database/stored_names.h"

#include "database/database_log_lines.h"
#include "filesystem/copy_modes.h"
#include "foundation/compact_string.h"
#include "foundation/date_format.h"
#include "foundation/internet_dates.h"
#include "foundation/protocol_log.h"
#include "platform/safe_file_write.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <array>
#include <bit>
#include <QDateTime>
#include <QElapsedTimer>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <QFile>

namespace {

const char* const kShareMarker = "\\\\ SHARE";

// The name of the n-th (1 to 5) of a group of numbered columns, made once per thread and name: a
// record has 55 of them, and they are looked up for every record read or written.
const QByteArray& col(const char* name, int n) {
    struct TNames {
        const char* Base;
        std::array<QByteArray, 6> Numbered;
    };
    thread_local std::vector<TNames> made;
    for (const TNames& m : made)
        if (m.Base == name) return m.Numbered[size_t(n)];
    TNames m{name, {}};
    for (int k = 0; k < 6; ++k) m.Numbered[size_t(k)] = QByteArray(name) + QByteArray::number(k);
    made.push_back(std::move(m));
    return made.back().Numbered[size_t(n)];
}

// A split package's part count lives in a SMALLINT column but runs to 65535: it is stored as its
// 16-bit pattern (counts above 32767 read as negative numbers in the column) and read back as
// that pattern unsigned. A count above 65535 is held at 65535, as far as the parts are numbered.
// Files written before hold only 0 to 32767, which read back unchanged.
int64_t splitPartsToColumn(uint32_t parts) { return int16_t(uint16_t(std::min<uint32_t>(parts, 65535))); }
uint32_t splitPartsFromColumn(int64_t stored) { return uint16_t(int16_t(stored)); }

// A record as a read of the row it was written to gives it back: the columns hold a part count up
// to 65535 and times to a ten-thousandth of a second.
tDatabaseRec asStored(const tDatabaseRec& rec) {
    tDatabaseRec r = rec;
    for (int n = 1; n <= 5; ++n) {
        tDBFileRec& v = r.Vols[n];
        v.SplitZipParts = splitPartsFromColumn(splitPartsToColumn(v.SplitZipParts));
        int32_t date = 0;
        uint32_t time = 0;
        DateTimeToFbTimestamp(v.LastActionTime, date, time);
        v.LastActionTime = FbTimestampToDateTime(date, time);
    }
    return r;
}

// The time a row is written, in UTC to the millisecond (the UPDATED column): from the system's
// clock alone, as every record written asks for it.
TDateTime updatedNow() {
    constexpr double kMsPerDay = 86400000.0;
    constexpr double kUnixEpochDay = 25569.0;  // 1970-01-01 as a TDateTime
    return double(QDateTime::currentMSecsSinceEpoch()) / kMsPerDay + kUnixEpochDay;
}

bool onRow(const TFbQuery* q, bool stale, int32_t id) {
    try {
        return q && !stale && q->Active() && !q->Eof() && q->AsInt("ID") == id;
    } catch (const EFbError&) {
        return false;
    }
}

}  // namespace

QString tIBOSyncDatabase::databaseForm(const QString& path, bool PathisHandled) const {
    if (path.startsWith(QLatin1String(kShareMarker))) return path;
    QString p = PathisHandled ? path : const_cast<tIBOSyncDatabase*>(this)->HandleOffset(path);
    while (p.contains(QLatin1String("//"))) p.replace(QLatin1String("//"), QLatin1String("/"));
    return p;
}

bool tIBOSyncDatabase::fillFromRow(const TFbQuery& q, tDatabaseRec& rec, bool WithPath) const {
    tDatabaseRec r;
    r.RecordType = rtMain;
    r.FileID = int32_t(q.AsInt("ID"));
    if (WithPath) r.ItemPath = NameFromStore(q.AsText("PATHNAME"));
    r.ParentID = int32_t(q.AsInt("PARENTID"));
    for (int n = 1; n <= 5; ++n) {
        tDBFileRec& v = r.Vols[n];
        r.OrigNames[n] = NameFromStore(q.AsText(col("ORIGNAME", n)));
        const int64_t kind = q.AsInt(col("CPKIND", n));
        const int64_t seqNum = q.AsInt(col("SEQNUM", n));
        const int64_t dependsOn = q.AsInt(col("DEPENDSON", n));
        if (kind < -128 || kind > 127 || seqNum < INT16_MIN || seqNum > INT16_MAX || dependsOn < INT16_MIN ||
            dependsOn > INT16_MAX)
            return false;
        v.CPKind = int8_t(kind);
        v.SeqID = uint32_t(q.AsInt(col("SEQID", n)));
        v.SeqNum = int16_t(seqNum);
        v.DependsOn = int16_t(dependsOn);
        v.SplitZipParts = splitPartsFromColumn(q.AsInt(col("SPLITZIPPARTS", n)));
        v.LastAction = uint8_t(q.AsInt(col("LASTACTIONS", n)) & 0xFF);
        v.LastActionTime = q.AsDateTime(col("LASTACTIONTIMES", n));
        v.ItemTime = q.AsInt(col("FILETIMES", n));
        v.ItemSize = q.AsInt(col("FILESIZES", n));
        v.ItemFlags = uint32_t(q.AsInt(col("FLAGS", n)));
    }
    rec = std::move(r);
    return true;
}

namespace {
const char* const kEntrySlotColumns[11] = {"ORIGNAME", "CPKIND", "SEQNUM", "DEPENDSON", "SEQID", "SPLITZIPPARTS",
                                           "LASTACTIONS", "LASTACTIONTIMES", "FILETIMES", "FILESIZES", "FLAGS"};
// The columns above that UpdateRecordAsNeeded compares: all but the last action and its time.
constexpr bool kCheckedColumn[11] = {true, true, true, true, true, true, false, false, true, true, true};
}  // namespace

tIBOSyncDatabase::TEntryPlaces tIBOSyncDatabase::entryPlaces(TFbQuery& q, uint8_t CheckSlots) {
    const auto place = [&q](const QByteArray& name) {
        const int i = q.ColumnIndex(name);
        if (i < 0) throw EFbError(QStringLiteral("Column unknown %1").arg(QString::fromLatin1(name)), -206);
        return i;
    };
    TEntryPlaces at;
    at.Id = place("ID");
    at.PathName = place("PATHNAME");
    at.ParentId = place("PARENTID");
    for (int n = 1; n <= 5; ++n)
        for (int k = 0; k < 11; ++k)
            at.Slot[n][k] = CheckSlots == 0 || ((CheckSlots & (1u << n)) && kCheckedColumn[k])
                                ? place(col(kEntrySlotColumns[k], n))
                                : -1;
    return at;
}

namespace {
// The statement that reads every row, in full or (CheckSlots not 0) only as far as the check of
// UpdateRecordAsNeeded needs the slots in CheckSlots.
// InRange: only the rows of IDs from :LO to :HI.
QByteArray everyRowStatement(uint8_t CheckSlots, bool InRange = false) {
    const QByteArray from = InRange ? " FROM ENTRIES WHERE ID BETWEEN :LO AND :HI;" : " FROM ENTRIES;";
    if (CheckSlots == 0) return "SELECT *" + from;
    QByteArray sql = "SELECT ID, PATHNAME, PARENTID";
    for (int n = 1; n <= 5; ++n) {
        if (!(CheckSlots & (1u << n))) continue;
        for (int k = 0; k < 11; ++k)
            if (kCheckedColumn[k]) sql += ", " + col(kEntrySlotColumns[k], n);
    }
    return sql + from;
}
}  // namespace

bool tIBOSyncDatabase::fillFromRow(const TFbQuery& q, const TEntryPlaces& at, tDatabaseRec& rec) const {
    // As fillFromRow above, field for field, without the path.
    tDatabaseRec r;
    r.RecordType = rtMain;
    r.FileID = int32_t(q.AsIntAt(at.Id));
    r.ParentID = int32_t(q.AsIntAt(at.ParentId));
    for (int n = 1; n <= 5; ++n) {
        tDBFileRec& v = r.Vols[n];
        const int* c = at.Slot[n];
        if (c[10] < 0) continue;  // a slot the statement does not give
        if (!q.IsNullAt(c[0])) r.OrigNames[n] = NameFromStore(q.AsTextAt(c[0]));
        const int64_t kind = q.AsIntAt(c[1]);
        const int64_t seqNum = q.AsIntAt(c[2]);
        const int64_t dependsOn = q.AsIntAt(c[3]);
        if (kind < -128 || kind > 127 || seqNum < INT16_MIN || seqNum > INT16_MAX || dependsOn < INT16_MIN ||
            dependsOn > INT16_MAX)
            return false;
        v.CPKind = int8_t(kind);
        v.SeqID = uint32_t(q.AsIntAt(c[4]));
        v.SeqNum = int16_t(seqNum);
        v.DependsOn = int16_t(dependsOn);
        v.SplitZipParts = splitPartsFromColumn(q.AsIntAt(c[5]));
        if (c[6] >= 0) v.LastAction = uint8_t(q.AsIntAt(c[6]) & 0xFF);
        if (c[7] >= 0) v.LastActionTime = q.AsDateTimeAt(c[7]);
        v.ItemTime = q.AsIntAt(c[8]);
        v.ItemSize = q.AsIntAt(c[9]);
        v.ItemFlags = uint32_t(q.AsIntAt(c[10]));
    }
    rec = std::move(r);
    return true;
}

void tIBOSyncDatabase::bindRecord(TFbQuery& q, const tDatabaseRec& rec) const { bindSlots(q, rec, 0x3E); }

void tIBOSyncDatabase::bindSlots(TFbQuery& q, const tDatabaseRec& rec, uint8_t Slots) const {
    q.SetDateTime("UPDATED", updatedNow());
    for (int n = 1; n <= 5; ++n) {
        if (!(Slots & (1u << n))) continue;
        const tDBFileRec& v = rec.Vols[n];
        if (rec.OrigNames[n].isEmpty()) q.SetNull(col("ORIGNAME", n));
        else q.SetText(col("ORIGNAME", n), StoredName(rec.OrigNames[n]));
        q.SetInt(col("CPKIND", n), v.CPKind);
        q.SetInt(col("SEQID", n), int32_t(v.SeqID));
        q.SetInt(col("SEQNUM", n), v.SeqNum);
        q.SetInt(col("DEPENDSON", n), v.DependsOn);
        q.SetInt(col("SPLITZIPPARTS", n), splitPartsToColumn(v.SplitZipParts));
        q.SetInt(col("LASTACTIONS", n), v.LastAction);
        q.SetDateTime(col("LASTACTIONTIMES", n), v.LastActionTime);
        q.SetInt(col("FILETIMES", n), v.ItemTime);
        q.SetInt(col("FILESIZES", n), v.ItemSize);
        q.SetInt(col("FLAGS", n), int32_t(v.ItemFlags));
    }
    q.SetInt("ID", rec.FileID);
}

void tIBOSyncDatabase::keepRecord(TKeptRow& Row, const tDatabaseRec& Rec, bool InKeptBytes) {
    packRecord(Row, Rec, InKeptBytes ? &KeptRowsBytes : nullptr);
    if (Row.HasOrigNames) KeptOrigNames.insert(Rec.FileID, Rec.OrigNames);
    else KeptOrigNames.remove(Rec.FileID);
}

void tIBOSyncDatabase::packRecord(TKeptRow& Row, const tDatabaseRec& Rec, std::pmr::memory_resource* Bytes) {
    static const tDBFileRec empty{};
    Row.FileID = Rec.FileID;
    Row.ParentID = Rec.ParentID;
    Row.Partial = false;
    Row.SlotMask = 0;
    char packed[5 * sizeof(tDBFileRec)];
    char* out = packed;
    for (int n = 1; n <= 5; ++n) {
        if (std::memcmp(&Rec.Vols[n], &empty, sizeof empty) == 0) continue;
        std::memcpy(out, &Rec.Vols[n], sizeof(tDBFileRec));
        out += sizeof(tDBFileRec);
        Row.SlotMask |= uint8_t(1u << n);
    }
    const qsizetype used = qsizetype(out - packed);
    if (used == 0) Row.Slots.clear();
    else if (Bytes) Row.Slots = bytesIn(*Bytes, packed, used);
    else Row.Slots = QByteArray(packed, used);
    Row.HasOrigNames = std::any_of(Rec.OrigNames.begin(), Rec.OrigNames.end(), [](const QString& s) { return !s.isEmpty(); });
}

void tIBOSyncDatabase::unpackKeptRow(const TKeptRow& Row, tDatabaseRec& Rec, bool WithName) const {
    tDatabaseRec r;
    r.RecordType = rtMain;
    r.FileID = Row.FileID;
    r.ParentID = Row.ParentID;
    if (WithName) r.ItemPath = NameFromStore(Row.Key);
    const char* in = Row.Slots.constData();
    for (int n = 1; n <= 5; ++n) {
        if (!(Row.SlotMask & (1u << n))) continue;
        std::memcpy(&r.Vols[n], in, sizeof(tDBFileRec));
        in += sizeof(tDBFileRec);
    }
    if (Row.HasOrigNames) r.OrigNames = KeptOrigNames.value(Row.FileID);
    Rec = std::move(r);
}

void tIBOSyncDatabase::forgetKeptRow(int32_t id, const QByteArray* NewPath) {
    if (NewPath) {
        const qsizetype slash = NewPath->lastIndexOf('/');
        if (slash >= 0) {
            const auto folder = KeptFolders.find(NewPath->left(slash));
            if (folder != KeptFolders.end()) folder->Complete = false;
        }
    }
    // A row written may now sit in a folder that no kept rows stand for.
    if (AllRowsKept) {
        AllRowsKept = false;
        ByKey.clear();
    }
    const auto row = KeptRows.find(id);
    if (row == KeptRows.end()) return;
    const auto folder = KeptFolders.find(row->second.Folder);
    if (folder != KeptFolders.end()) {
        folder->Ids.remove(row->second.Key);
        folder->Complete = false;
    }
    if (row->second.HasOrigNames) KeptOrigNames.remove(id);
    KeptRows.erase(row);
}

void tIBOSyncDatabase::forgetFolderRows() {
    LastFolderRows = nullptr;
    KeptFolders.clear();
    KeptFolderOrder.clear();
    AllRowsKept = false;
    ByKey.clear();
    releaseKeptRows();
    LastLookedUpValid = false;
    KnownEntryCount = -1;
    HadEntriesAt = -1;
}

QByteArray tIBOSyncDatabase::keptBytes(const char* Data, qsizetype Size) { return bytesIn(KeptRowsBytes, Data, Size); }

QByteArray tIBOSyncDatabase::bytesIn(std::pmr::memory_resource& Memory, const char* Data, qsizetype Size) {
    if (Size <= 0) return QByteArray();
    char* p = static_cast<char*>(Memory.allocate(size_t(Size), 1));
    std::memcpy(p, Data, size_t(Size));
    return QByteArray::fromRawData(p, Size);
}

void tIBOSyncDatabase::releaseKeptRows() {
    // Nothing may point into the rows' memory once it goes.
    closeEarlyRows();
    {
        // The table's own buckets come from the pool too: they go before the pool lets go.
        std::pmr::unordered_map<int32_t, TKeptRow> none(&KeptRowsPool);
        KeptRows.swap(none);
    }
    KeptRowsPool.release();
    KeptRowsBytes.release();
    KeptParts.clear();
    KeptOrigNames.clear();
}

bool tIBOSyncDatabase::queueRowWrite(const tDatabaseRec& rec, uint8_t OnlySlots, const QString& form) {
    const auto failedWrite = [this, form, id = rec.FileID](const QString& why) {
        DatabaseRunLog(QStringLiteral("Could not edit database rec (") + why + QStringLiteral("): ") + form);
        // What the row holds now is not known.
        rowWritten(id, nullptr);
    };
    // The row's slots (or all of them) by its ID; Counted: as a statement run here.
    const auto apply = [this, OnlySlots](const tDatabaseRec& row, bool Counted) {
        TFbQuery& q = OnlySlots ? dmIBODatabase->SlotsUpdate(OnlySlots) : *dmIBODatabase->IB_DirUpdateByIDNoPath;
        bindSlots(q, row, OnlySlots ? OnlySlots : uint8_t(0x3E));
        if (Counted)
            q.Execute();
        else
            q.ExecuteCountedElsewhere();
    };
    // Only a caller that reports a failure coming to light later has its write queued; any other
    // caller learns of a failure from the write's result, as it always did.
    if (!QueueRowWrites || !WriteFailedLater) {
        try {
            apply(rec, true);
            return true;
        } catch (const std::exception& e) {
            failedWrite(DatabaseExceptionText(e));
            return false;
        }
    }
    TFbConnection& connection = dmIBODatabase->Connection;
    if (!connection.BeforeEngineUse) connection.BeforeEngineUse = [this] { RowWrites.AwaitIdle(); };
    // Counted here, where the statement is asked for, as a statement run here would be.
    ++connection.StatementsRun;
    RowWrites.Add(
        [apply, row = rec]() -> QString {
            try {
                apply(row, false);
                return QString();
            } catch (const std::exception& e) {
                const QString text = DatabaseExceptionText(e);
                return text.isEmpty() ? QStringLiteral("?") : text;
            }
        },
        [failedWrite, failed = WriteFailedLater](const QString& why) {
            failedWrite(why);
            if (failed) failed();
        });
    return true;
}

void tIBOSyncDatabase::reportFailedRowWrites() {
    if (!RowWrites.HasFailures()) return;
    for (auto& [report, why] : RowWrites.TakeFailures()) report(why);
}

void tIBOSyncDatabase::rowWritten(int32_t id, const QByteArray* NewPath, bool Forget) {
    // Its name and its folder may be others now: its folder's rows no longer tell the whole truth.
    if (Forget) forgetKeptRow(id, NewPath);
    if (!dmIBODatabase) return;
    if (onRow(dmIBODatabase->IB_DirCursorByName.get(), false, id)) ByNameStale = true;
    if (onRow(dmIBODatabase->IB_DirCursorByParentID.get(), false, id)) ByParentStale = true;
    if (onRow(dmIBODatabase->IB_DirCursorByID.get(), false, id)) ByIDStale = true;
}

void tIBOSyncDatabase::generalScript(const QByteArray& sql, bool ignoreFailure) {
    try {
        dmIBODatabase->Connection.ExecuteImmediate(sql);
    } catch (const EFbError&) {
        if (!ignoreFailure) throw;
    }
    // Rows may have gone or changed under every cursor.
    ByNameStale = ByParentStale = ByIDStale = true;
    forgetFolderRows();
    keepConfig(nullptr);
    PrevParent.clear();
    PrevParentID = 0;
}

int32_t tIBOSyncDatabase::AddRecord(const QString& path, tDatabaseRec& rec, bool PathisHandled, int32_t Additional) {
    return writeRecord(path, rec, PathisHandled, Additional, 0);
}

int32_t tIBOSyncDatabase::UpdateRecordSlots(const QString& path, int32_t num, tDatabaseRec& rec, uint8_t Slots) {
    TDBLock lock(*this, QStringLiteral("UpdRecSl"));
    const auto kept = KeptRows.find(rec.FileID);
    // Only a kept row read in those slots is written in them alone.
    if (Slots == 0 || ForceCheckIfNew || rec.FileID != num || rec.FileID <= 0 || kept == KeptRows.end() ||
        !kept->second.Partial || (Slots & ~CheckedSlots) != 0)
        return tSyncDatabase::UpdateRecordSlots(path, num, rec, Slots);
    return writeRecord(path, rec, true, 0, Slots);
}

int32_t tIBOSyncDatabase::writeRecord(const QString& path, tDatabaseRec& rec, bool PathisHandled, int32_t Additional,
                                      uint8_t OnlySlots) {
    TTicksCounter ticks(AddRecordTicks);
    if (rec.RecordType != rtMain) throw EDBException(QStringLiteral("Record Type must be rtMain"));
    if (!path.isEmpty() && !path.startsWith(u'/') && !path.startsWith(QLatin1String("..")) &&
        !path.startsWith(QLatin1String(kShareMarker)))
        return writeRecord(u'/' + path, rec, PathisHandled, Additional, OnlySlots);
    if (!dmIBODatabase) throw EDBException(QStringLiteral("No Database"));
    const bool share = path.startsWith(QLatin1String(kShareMarker));
    const QString form = databaseForm(path, PathisHandled);
    if (form.toUtf8().size() > 600) throw EDBException(QStringLiteral("DB exception (path too long): ") + path);
    if (form == QLatin1String("/") || form == QLatin1String("//"))
        throw EDBException(QStringLiteral("Invalid path to add to database: ") + form + QStringLiteral(" (from ") +
                           path + u')');
    QString parent;
    if (!share) {
        QString trimmed = form;
        while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
        const int i = trimmed.lastIndexOf(u'/');
        parent = i > 0 ? trimmed.left(i) : QString();
        if (parent == trimmed) parent.clear();
    }
    TDBLock lock(*this, QStringLiteral("AddRec"));
    reportFailedRowWrites();
    bool hasPath = false;
    int32_t parentID = 0;
    if (!parent.isEmpty() && parent != QLatin1String("/") && !path.isEmpty()) {
        hasPath = true;
        if (parent == PrevParent && PrevParentID > 0) {
            parentID = PrevParentID;
        } else {
            TTicksCounter parentTicks(FindParentTicks);
            parentID = FindRecordSeparately(parent, true);
            DatabaseRunLog(DatabaseLogTime() + QStringLiteral("Finding parent ID: ") + parent);
            DatabaseRunLog(DatabaseLogTime() + QStringLiteral("Parent ID is ") + QString::number(parentID));
            if (parentID < 1) {
                if (LeftVolIdx >= 1 && LeftVolIdx <= 5)
                    tSyncDatabase::MakeSurePathExists(parent, LeftVolIdx, rec.Vols[LeftVolIdx].ItemTime, true);
                else if (RightVolIdx >= 1 && RightVolIdx <= 5)
                    tSyncDatabase::MakeSurePathExists(parent, RightVolIdx, rec.Vols[RightVolIdx].ItemTime, true);
                else
                    tSyncDatabase::MakeSurePathExists(parent, 0, DateTimeToFileTimeUTC(Now()), true);
                parentID = FindRecordSeparately(parent, true);
            }
            if (parentID < 1) {
                DatabaseRunLog(QStringLiteral("Could not find or add parent in database: ") + parent);
                return 0;
            }
            PrevParent = parent;
            PrevParentID = parentID;
        }
    } else {
        hasPath = !path.isEmpty();
    }
    bool isNew;
    if (rec.FileID > 0 && ForceCheckIfNew) {
        isNew = !CheckIfExistsAndPathMatches(rec, form);
    } else {
        isNew = rec.FileID == 0;
        if (isNew) rec.FileID = GenerateNextFileID();
    }
    if (isNew) {
        if (!hasPath) throw Exception(QStringLiteral("Error: no path given for new DB record"));
        try {
            TFbQuery& q = *dmIBODatabase->IB_DirInsert;
            bindRecord(q, rec);
            q.SetText("PATHNAME", StoredName(form));
            if (parentID < 1) q.SetNull("PARENTID");
            else q.SetInt("PARENTID", parentID);
            q.Execute();
        } catch (const std::exception& e) {
            DatabaseRunLog(QStringLiteral("Could not add to database (") + DatabaseExceptionText(e) + QStringLiteral("): ") + form);
            return 0;
        }
        if (KnownEntryCount >= 0 && rec.FileID != 0) ++KnownEntryCount;
    } else {
        // A row that keeps its name and its folder is written without them, which spares the
        // engine the name's index, and stays among the kept rows as written.
        const QByteArray storedPath = StoredName(form);
        const auto kept = parentID >= 1 && hasPath ? KeptRows.find(rec.FileID) : KeptRows.end();
        if (kept != KeptRows.end() && kept->second.ParentID == parentID && kept->second.Key == storedPath &&
            OnlySlots != 0 && kept->second.Partial) {
            // A row known only in the slots written: the others stay as the row holds them, and
            // the kept row stays partial, holding what a read of those slots would give.
            if (!queueRowWrite(rec, OnlySlots, form)) return 0;
            tDatabaseRec read = asStored(rec);
            for (int n = 1; n <= 5; ++n) {
                if (!(CheckedSlots & (1u << n))) {
                    read.Vols[n] = tDBFileRec{};
                    read.OrigNames[n].clear();
                }
                read.Vols[n].LastAction = 0;
                read.Vols[n].LastActionTime = 0;
            }
            keepRecord(kept->second, read);
            kept->second.ParentID = parentID;
            kept->second.Partial = true;
            rowWritten(rec.FileID, nullptr, false);
            CommitSometimes();
            return rec.FileID;
        }
        // A row known only in some slots is written whole, its other slots read first.
        if (OnlySlots != 0) return tSyncDatabase::UpdateRecordSlots(path, rec.FileID, rec, OnlySlots);
        if (kept != KeptRows.end() && kept->second.ParentID == parentID && kept->second.Key == storedPath) {
            if (!queueRowWrite(rec, 0, form)) return 0;
            keepRecord(kept->second, asStored(rec));
            kept->second.ParentID = parentID;
            rowWritten(rec.FileID, nullptr, false);
            CommitSometimes();
            return rec.FileID;
        }
        try {
            if (!form.isEmpty() && hasPath) {
                TFbQuery& q = *dmIBODatabase->IB_DirUpdateByID;
                bindRecord(q, rec);
                q.SetText("PATHNAME", StoredName(form));
                if (parentID < 1) q.SetNull("PARENTID");
                else q.SetInt("PARENTID", parentID);
                q.Execute();
            } else {
                TFbQuery& q = *dmIBODatabase->IB_DirUpdateByIDNoPath;
                bindRecord(q, rec);
                q.Execute();
            }
        } catch (const std::exception& e) {
            DatabaseRunLog(QStringLiteral("Could not edit database rec (") + DatabaseExceptionText(e) + QStringLiteral("): ") + form);
            return 0;
        }
    }
    const QByteArray storedPath = StoredName(form);
    rowWritten(rec.FileID, hasPath && !form.isEmpty() ? &storedPath : nullptr);
    CommitSometimes();
    return rec.FileID;
}

int32_t tIBOSyncDatabase::UpdateRecord(const QString& path, int32_t, tDatabaseRec& rec, bool PathisHandled) {
    return AddRecord(path, rec, PathisHandled, 0);
}

bool tIBOSyncDatabase::CheckIfExistsAndPathMatches(tDatabaseRec& currec, const QString& HandledPath) {
    tDatabaseRec stored;
    if (!ReadRecord(currec.FileID, stored)) return false;
    if (!HandledPath.isEmpty() && HandledPath != stored.ItemPath) {
        currec.FileID = GenerateNextFileID();
        return false;
    }
    return true;
}

bool tIBOSyncDatabase::ReadRecord(int32_t num, tDatabaseRec& rec) {
    if (!dmIBODatabase) return false;
    TDBLock lock(*this, QStringLiteral("ReadRec"));
    try {
        if (auto it = KeptRows.find(num); it != KeptRows.end()) {
            if (it->second.Partial) {
                makeFolderWhole(it->second.ParentID);
                it = KeptRows.find(num);
            }
            if (it != KeptRows.end() && !it->second.Partial) {
                unpackKeptRow(it->second, rec);
                return true;
            }
        }
        TdmIBODatabase& dm = *dmIBODatabase;
        if (onRow(dm.IB_DirCursorByName.get(), ByNameStale, num)) return fillFromRow(*dm.IB_DirCursorByName, rec);
        if (onRow(dm.IB_DirCursorByParentID.get(), ByParentStale, num))
            return fillFromRow(*dm.IB_DirCursorByParentID, rec);
        if (!onRow(dm.IB_DirCursorByID.get(), ByIDStale, num)) {
            dm.IB_DirCursorByID->SetInt("ID", num);
            dm.IB_DirCursorByID->Open();
            ByIDStale = false;
        }
        if (dm.IB_DirCursorByID->Eof()) return false;
        return fillFromRow(*dm.IB_DirCursorByID, rec);
    } catch (const EFbError&) {
        return false;
    }
}

bool tIBOSyncDatabase::ReadRecordForCheck(int32_t num, tDatabaseRec& rec, bool& Whole) {
    Whole = true;
    if (!dmIBODatabase) return false;
    TDBLock lock(*this, QStringLiteral("ReadRecChk"));
    const auto it = KeptRows.find(num);
    const auto given = [this](int32_t slot) { return slot < 1 || slot > 5 || (CheckedSlots & (1u << slot)); };
    if (it == KeptRows.end() || !it->second.Partial || !given(LeftVolIdx) || !given(RightVolIdx))
        return ReadRecord(num, rec);
    unpackKeptRow(it->second, rec, false);
    Whole = false;
    return true;
}

namespace {
// A name whose stored form is its own bytes and which a path made with it leaves as it is: printable
// ASCII without separators, colons or a leading "..".
bool plainStoredName(const TCompactText& name) {
    const int32_t n = name.Count();
    if (n == 0 || (n == 1 && name[0] == '.') || (n >= 2 && name[0] == '.' && name[1] == '.')) return false;
    for (const char c : name)
        if (c < 0x20 || c > 0x7E || c == '/' || c == '\\' || c == ':') return false;
    return true;
}
}  // namespace

void tIBOSyncDatabase::checkFolderOf(const TFileListEntry& entry, TCheckedFolder& f) const {
    f.Folder = entry.RelFolder;
    f.Known = true;
    f.FolderSize = -1;
    f.ParentID = -1;
    // The stored path of this entry as FindRecord makes it; the folder's part is what comes before
    // the name.
    QString path = entry.GetRelativePath(true);
    if (!path.startsWith(u'/') && !path.startsWith(QLatin1String("..")) &&
        !path.startsWith(QLatin1String(kShareMarker)))
        path.prepend(u'/');
    if (path.startsWith(QLatin1String(kShareMarker))) return;
    const QString form = databaseForm(path, false);
    const QByteArray key = StoredName(form);
    const QByteArrayView name(entry.Name.Data(), entry.Name.Count());
    const qsizetype folderSize = key.size() - name.size();
    if (!key.startsWith('/') || folderSize < 1 || key[folderSize - 1] != '/' || !QByteArrayView(key).endsWith(name))
        return;
    f.Key = key.left(folderSize);
    f.FolderSize = folderSize;
}

bool tIBOSyncDatabase::KeptRecordIsCurrent(const TFileListEntry& entry) {
    if (!dmIBODatabase || !plainStoredName(entry.Name) || !rightNameIsName(entry)) return false;
    TDBLock lock(*this, QStringLiteral("KeptCur"));
    return keptRecordIsCurrent(entry);
}

bool tIBOSyncDatabase::KeptRecordIsCurrentNow(const TFileListEntry& entry) {
    if (!dmIBODatabase || !plainStoredName(entry.Name) || !rightNameIsName(entry)) return false;
    // While the rows are still being read, those read so far answer.
    if (BackgroundWorkRunning.load(std::memory_order_acquire) && !BackgroundWorkOver())
        return earlyRecordIsCurrent(entry);
    if (!TryEnter(QStringLiteral("KeptCurNow"))) return false;
    struct TLeave {
        tIBOSyncDatabase& Db;
        ~TLeave() { Db.Leave(); }
    } leave{*this};
    return keptRecordIsCurrent(entry);
}

bool tIBOSyncDatabase::keptRowsCanSettle() const {
    // Two distinct slots of the run; paths kept in another base folder's terms are made the usual way.
    return LeftVolIdx >= 1 && LeftVolIdx <= 5 && RightVolIdx >= 1 && RightVolIdx <= 5 && LeftVolIdx != RightVolIdx &&
           (TakeFromPathIsRight ? RightPathOffset : LeftPathOffset).isEmpty();
}

bool tIBOSyncDatabase::keptRecordIsCurrent(const TFileListEntry& entry) {
    if (!keptRowsCanSettle() || KeptFolders.isEmpty()) return false;
    if (!CheckedFolder.Known || !(CheckedFolder.Folder == entry.RelFolder)) checkFolderOf(entry, CheckedFolder);
    TCheckedFolder& f = CheckedFolder;
    if (f.FolderSize < 0) return false;
    // The kept rows of the folder, as a look-up by name finds them.
    const QByteArrayView folder = QByteArrayView(f.Key).first(f.FolderSize - 1);
    if (!LastFolderRows || folder.size() != LastFolderKey.size() ||
        std::memcmp(folder.data(), LastFolderKey.constData(), size_t(folder.size())) != 0) {
        const auto kept = KeptFolders.constFind(folder.toByteArray());
        if (kept == KeptFolders.cend()) return false;
        LastFolderKey = folder.toByteArray();
        LastFolderRows = &kept.value();
    }
    // The entry's stored path: the folder's part stays, the name's bytes follow it.
    f.Key.resize(f.FolderSize + entry.Name.Count());
    std::memcpy(f.Key.data() + f.FolderSize, entry.Name.Data(), size_t(entry.Name.Count()));
    const auto id = LastFolderRows->Ids.constFind(f.Key);
    if (id == LastFolderRows->Ids.cend()) return false;
    const auto row = KeptRows.find(id.value());
    if (row == KeptRows.end() || row->second.HasOrigNames) return false;
    const TKeptRow& r = row->second;
    return rowSlotsAreCurrent(entry, r.SlotMask, r.Slots.constData(), r.Partial, CheckedSlots);
}

bool tIBOSyncDatabase::rowSlotsAreCurrent(const TFileListEntry& entry, uint8_t SlotMask, const char* Slots,
                                          bool Partial, uint8_t Checked) const {
    const uint8_t runBits = uint8_t((1u << LeftVolIdx) | (1u << RightVolIdx));
    if ((SlotMask & runBits) != runBits || (Partial && (Checked & runBits) != runBits)) return false;
    // How many of the slots 1 to 5 a mask names (bit n: slot n).
    static constexpr auto kSlotsIn = [] {
        std::array<uint8_t, 64> counts{};
        for (unsigned m = 0; m < counts.size(); ++m) counts[m] = uint8_t(std::popcount(m));
        return counts;
    }();
    // The slots are packed in slot order, each after those of lower slots.
    const auto slot = [SlotMask, Slots](int32_t n) {
        tDBFileRec v;
        const int before = kSlotsIn[unsigned(SlotMask) & ((1u << n) - 1) & 0x3F];
        std::memcpy(&v, Slots + before * qsizetype(sizeof(tDBFileRec)), sizeof v);
        return v;
    };
    return slotsAreCurrent(entry, slot(LeftVolIdx), slot(RightVolIdx));
}

// ---- The rows read so far, while the read of every row goes on in its own thread.

void tIBOSyncDatabase::openEarlyRows(uint8_t CheckSlots) {
    auto rows = std::make_unique<TEarlyRows>();
    // At least as many slots as the file could hold rows (a stored row takes a few hundred bytes,
    // mostly more): a look-up then meets a free slot within a few.
    const size_t expected = size_t(std::clamp<int64_t>(DatabaseBinarySize() / 256, 1024, kMostKeptRows));
    const size_t capacity = std::bit_ceil(expected);
    try {
        // Fresh pages read as zero: every slot starts free.
        rows->Slots = static_cast<TEarlySlot*>(rows->Memory.allocate(capacity * sizeof(TEarlySlot), alignof(TEarlySlot)));
    } catch (const std::bad_alloc&) {
        return;
    }
    rows->Mask = capacity - 1;
    rows->MostFilled = capacity / 4 * 3;
    rows->CheckedSlots = CheckSlots;
    const std::unique_lock<std::shared_mutex> gate(EarlyGate);
    EarlyRows = std::move(rows);
}

void tIBOSyncDatabase::closeEarlyRows() {
    std::unique_ptr<TEarlyRows> rows;
    {
        const std::unique_lock<std::shared_mutex> gate(EarlyGate);
        rows = std::move(EarlyRows);
    }
    const std::lock_guard<std::mutex> folder(EarlyFolderLock);
    EarlyFolder = TCheckedFolder();
}

void tIBOSyncDatabase::publishEarly(const TKeptRow& Row, bool ParentIsNull) const {
    TEarlyRows* rows = EarlyRows.get();
    // The row of ID 0 stands for no record.
    if (!rows || Row.FileID == 0 || rows->Filled.fetch_add(1, std::memory_order_relaxed) >= rows->MostFilled)
        return;
    const uint64_t hash = qHash(QByteArrayView(Row.Key));
    for (size_t i = hash & rows->Mask;; i = (i + 1) & rows->Mask) {
        TEarlySlot& slot = rows->Slots[i];
        std::atomic_ref<uint32_t> state(slot.State);
        uint32_t free = 0;
        if (!state.compare_exchange_strong(free, 1, std::memory_order_acquire)) continue;
        slot.KeyLength = int32_t(Row.Key.size());
        slot.Hash = hash;
        slot.Key = Row.Key.constData();
        slot.Slots = Row.Slots.constData();
        slot.FileID = Row.FileID;
        slot.ParentID = Row.ParentID;
        slot.SlotMask = Row.SlotMask;
        slot.ParentIsNull = ParentIsNull;
        slot.HasOrigNames = Row.HasOrigNames;
        slot.Partial = Row.Partial;
        state.store(2, std::memory_order_release);
        return;
    }
}

const tIBOSyncDatabase::TEarlySlot* tIBOSyncDatabase::findEarly(QByteArrayView Key) const {
    const TEarlyRows& rows = *EarlyRows;
    const uint64_t hash = qHash(Key);
    for (size_t i = hash & rows.Mask, tried = 0; tried <= rows.Mask; i = (i + 1) & rows.Mask, ++tried) {
        const TEarlySlot& slot = rows.Slots[i];
        // A slot being filled holds another name or this one not read yet: either way not (yet) it.
        const uint32_t state = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(slot.State)).load(std::memory_order_acquire);
        if (state == 0) return nullptr;
        if (state == 2 && slot.Hash == hash && slot.KeyLength == Key.size() &&
            std::memcmp(slot.Key, Key.data(), size_t(Key.size())) == 0)
            return &slot;
    }
    return nullptr;
}

bool tIBOSyncDatabase::earlyRecordIsCurrent(const TFileListEntry& entry) {
    const std::shared_lock<std::shared_mutex> gate(EarlyGate, std::try_to_lock);
    if (!gate.owns_lock() || !EarlyRows) return false;
    if (!keptRowsCanSettle()) return false;
    const std::lock_guard<std::mutex> folderGuard(EarlyFolderLock);
    TCheckedFolder& f = EarlyFolder;
    if (!f.Known || !(f.Folder == entry.RelFolder)) checkFolderOf(entry, f);
    if (f.FolderSize < 0) return false;
    // A look-up by name finds the row among the rows of its folder: those naming the folder's row
    // as parent, or at the top those without a parent.
    if (f.FolderSize > 1 && f.ParentID <= 0) {
        const TEarlySlot* folder = findEarly(QByteArrayView(f.Key).first(f.FolderSize - 1));
        if (!folder) return false;
        f.ParentID = folder->FileID;
    }
    f.Key.resize(f.FolderSize + entry.Name.Count());
    std::memcpy(f.Key.data() + f.FolderSize, entry.Name.Data(), size_t(entry.Name.Count()));
    const TEarlySlot* row = findEarly(QByteArrayView(f.Key));
    if (!row || row->HasOrigNames) return false;
    if (f.FolderSize > 1 ? row->ParentIsNull || row->ParentID != f.ParentID : !row->ParentIsNull) return false;
    return rowSlotsAreCurrent(entry, row->SlotMask, row->Slots, row->Partial, EarlyRows->CheckedSlots);
}

void tIBOSyncDatabase::makeFolderWhole(int32_t ParentID) {
    TFbQuery& q = ParentID != 0 ? *dmIBODatabase->IB_FolderRows : *dmIBODatabase->IB_TopRows;
    try {
        if (ParentID != 0) q.SetInt("PARENTID", ParentID);
        q.Open();
        const TEntryPlaces at = entryPlaces(q);
        tDatabaseRec rec;
        for (; !q.Eof(); q.Next()) {
            const auto kept = KeptRows.find(int32_t(q.AsIntAt(at.Id)));
            if (kept == KeptRows.end() || !kept->second.Partial) continue;
            // A row that cannot be read stays partial: its reader asks for it by its ID, and meets
            // what it met before.
            if (!fillFromRow(q, at, rec) || rec.ParentID != kept->second.ParentID ||
                q.AsTextAt(at.PathName) != kept->second.Key)
                continue;
            keepRecord(kept->second, rec);
        }
        q.Close();
    } catch (const EFbError&) {
        // The rows stay partial, and are read one by one.
    }
}

int32_t tIBOSyncDatabase::FindRecord(QString& path, bool, bool, bool PathisHandled) {
    TTicksCounter ticks(FindRecordTicks);
    if (!path.startsWith(u'/') && !path.startsWith(QLatin1String("..")) &&
        !path.startsWith(QLatin1String(kShareMarker)))
        path.prepend(u'/');
    const QString form = databaseForm(path, PathisHandled);
    if (form.isEmpty()) return -1;
    if (!dmIBODatabase) return 0;
    TDBLock lock(*this, QStringLiteral("FindRec"));
    try {
        TFbQuery& q = *dmIBODatabase->IB_DirCursorByName;
        const QByteArray key = StoredName(form);
        if (int32_t id = 0; lookUpInFolderRows(form, key, id)) return id;
        q.SetText("PATHNAME", key);
        q.Open();
        ByNameStale = false;
        if (q.Eof()) return 0;
        // The index ignores case; a row in another spelling is another item.
        if (q.AsText("PATHNAME") != key) {
            ByNameStale = true;
            return 0;
        }
        return int32_t(q.AsInt("ID"));
    } catch (const EFbError&) {
        return 0;
    }
}

bool tIBOSyncDatabase::lookUpInFolderRows(const QString& form, const QByteArray& key, int32_t& id) {
    // Plain paths below the top only ("/a", "/a/b"); shares and paths above the base go by name.
    const qsizetype slash = key.lastIndexOf('/');
    if (!key.startsWith('/') || slash < 0 || slash + 1 >= key.size()) return false;
    // Items are mostly looked up folder by folder: the folder of the last look-up answers again
    // without its name being cut out and looked up anew.
    // A folder's kept rows answer for key: its id, or 0 and whether the rows are the whole folder.
    const auto answer = [&key, &id](const TFolderRows& rows) {
        const auto it = rows.Ids.constFind(key);
        const bool found = it != rows.Ids.cend();
        id = found ? it.value() : 0;
        return found || rows.Complete;
    };
    if (LastFolderRows && QByteArrayView(key).first(slash) == QByteArrayView(LastFolderKey)) return answer(*LastFolderRows);
    const QByteArray folder = key.left(slash);
    auto kept = KeptFolders.constFind(folder);
    if (kept == KeptFolders.cend() && AllRowsKept) {
        id = ByKey.value(key, 0);
        return true;
    }
    if (kept == KeptFolders.cend()) {
        // The first item of a folder is asked for by name, so that a look-up of a single item
        // reads no whole folder; unless the folder's own folder was read, as a walk down the tree
        // reads every folder it meets.
        const qsizetype up = folder.lastIndexOf('/');
        const bool walkedInto = up >= 0 && KeptFolders.contains(folder.left(up));
        if (!walkedInto && (!LastLookedUpValid || LastLookedUpFolder != folder)) {
            LastLookedUpFolder = folder;
            LastLookedUpValid = true;
            return false;
        }
        loadFolderRows(form.left(form.lastIndexOf(u'/')), folder);
        kept = KeptFolders.constFind(folder);
        if (kept == KeptFolders.cend()) return false;
    }
    LastFolderKey = folder;
    LastFolderRows = &kept.value();
    return answer(*kept);
}

void tIBOSyncDatabase::loadFolderRows(const QString& folderForm, const QByteArray& folder) {
    // A folder of very many items is held in part; its other items are asked for one by one.
    constexpr qsizetype kMostRows = 5000;
    LastLookedUpValid = false;
    ++FolderReads;
    TFolderRows rows;
    // Rows are large: a deque keeps each where it was made while the read goes on.
    std::deque<TKeptRow> read;
    int32_t folderID = 0;
    if (!folderForm.isEmpty()) {
        // The folder's own record is among the rows of its folder when those were read.
        const qsizetype up = folder.lastIndexOf('/');
        const auto parent = up >= 0 ? KeptFolders.constFind(folder.left(up)) : KeptFolders.cend();
        const auto own = parent != KeptFolders.cend() ? parent->Ids.constFind(folder) : QHash<QByteArray, int32_t>::const_iterator();
        if (parent != KeptFolders.cend() && own != parent->Ids.cend())
            folderID = own.value();
        else
            folderID = FindRecordSeparately(folderForm, true);
        // A folder without a record has no items with one (its children name it as their
        // parent): its items are asked for one by one.
    }
    TFbQuery& q = folderID > 0 ? *dmIBODatabase->IB_FolderRows : *dmIBODatabase->IB_TopRows;
    bool complete = true;
    if (folderForm.isEmpty() || folderID > 0) {
        try {
            if (folderID > 0) q.SetInt("PARENTID", folderID);
            q.Open();
            const TEntryPlaces at = entryPlaces(q);
            for (; !q.Eof(); q.Next()) {
                if (qsizetype(read.size()) >= kMostRows) {
                    complete = false;
                    break;
                }
                // A row that cannot be read is left to the look-up by name, which meets it as before.
                tDatabaseRec rec;
                if (!fillFromRow(q, at, rec)) {
                    complete = false;
                    continue;
                }
                TKeptRow& row = read.emplace_back();
                keepRecord(row, rec);
                row.Key = q.AsTextAt(at.PathName);
                row.Folder = folder;
            }
            q.Close();
        } catch (const EFbError&) {
            // Nothing half read is trusted: the items are asked for one by one.
            read.clear();
            complete = false;
        }
    } else {
        complete = false;
    }
    // The oldest folders give way to this one.
    LastFolderRows = nullptr;
    while (!KeptFolderOrder.isEmpty() && qsizetype(KeptRows.size() + read.size()) > kMostKeptRows) {
        const QByteArray oldest = KeptFolderOrder.takeFirst();
        for (const int32_t id : KeptFolders.value(oldest).Ids) {
            KeptRows.erase(id);
            KeptOrigNames.remove(id);
        }
        KeptFolders.remove(oldest);
    }
    for (TKeptRow& row : read) {
        // A row kept already (under the folder it named then) goes with the newer read.
        forgetKeptRow(row.FileID);
        rows.Ids.insert(row.Key, row.FileID);
        const int32_t id = row.FileID;
        KeptRows.emplace(id, std::move(row));
    }
    rows.Complete = complete;
    KeptFolders.insert(folder, std::move(rows));
    KeptFolderOrder.append(folder);
}

uint8_t tIBOSyncDatabase::runSlots() const {
    uint8_t bits = 0;
    for (const int32_t slot : {LeftVolIdx, RightVolIdx})
        if (slot >= 1 && slot <= 5) bits |= uint8_t(1u << slot);
    return bits;
}

QByteArray tIBOSyncDatabase::KeptRowsForTest() {
    TDBLock lock(*this, QStringLiteral("KeptTest"));
    QList<QByteArray> lines;
    for (const auto& [id, row] : KeptRows) {
        QByteArray line = "row " + QByteArray::number(id) + " parent " + QByteArray::number(row.ParentID) + " key " +
                          row.Key + " folder " + row.Folder + " mask " + QByteArray::number(row.SlotMask) +
                          " partial " + QByteArray::number(row.Partial) + " slots " + row.Slots.toHex();
        if (row.HasOrigNames)
            for (const QString& name : KeptOrigNames.value(id)) line += " orig " + name.toUtf8();
        lines << line;
    }
    for (auto folder = KeptFolders.cbegin(); folder != KeptFolders.cend(); ++folder) {
        QByteArray line = "folder " + folder.key() + " complete " + QByteArray::number(folder->Complete);
        QList<QByteArray> names;
        for (auto id = folder->Ids.cbegin(); id != folder->Ids.cend(); ++id)
            names << id.key() + "=" + QByteArray::number(id.value());
        std::sort(names.begin(), names.end());
        lines << line + " " + names.join(' ');
    }
    for (auto key = ByKey.cbegin(); key != ByKey.cend(); ++key)
        lines << "by name " + key.key() + "=" + QByteArray::number(key.value());
    std::sort(lines.begin(), lines.end());
    lines << "order " + KeptFolderOrder.join(' ') << "all " + QByteArray::number(AllRowsKept) << "orig names " +
                                                              QByteArray::number(KeptOrigNames.size());
    return lines.join('\n');
}

int tIBOSyncDatabase::rowReadParts() {
    if (RowReadPartsForTest > 0) return RowReadPartsForTest;
    // Another attachment costs some 20 to 40 ms of work before it reads (and a server's far
    // more): worth it only for a file of many rows, read by the engine in the process. Beyond
    // three parts the engine's threads mostly wait for each other.
    if (!dmIBODatabase || dmIBODatabase->ServerType != 0) return 1;
    constexpr int64_t kBytesPerPart = int64_t(8) << 20;
    constexpr int64_t kMostParts = 3;
    const int64_t cores = std::max<int64_t>(1, std::thread::hardware_concurrency() / 2);
    return int(std::clamp<int64_t>(DatabaseBinarySize() / kBytesPerPart, 1, std::min(kMostParts, cores)));
}

void tIBOSyncDatabase::readRowsInto(TFbQuery& q, const TEntryPlaces& at, uint8_t CheckSlots, TRowsPart& Part,
                                    bool InThread, const std::atomic<bool>& Abort) const {
    tDatabaseRec rec;
    for (; !q.Eof(); q.Next()) {
        if (InThread && StopReadingRows.load(std::memory_order_relaxed)) {
            Part.Stopped = true;
            return;
        }
        if (Abort.load(std::memory_order_relaxed)) return;
        const int32_t id = int32_t(q.AsIntAt(at.Id));
        if (id != 0) ++Part.Count;
        if (!Part.Keep) continue;
        // The rows of all parts together are kept up to kMostKeptRows, as one read keeps them.
        if (Part.RowsOfAllParts->fetch_add(1, std::memory_order_relaxed) >= kMostKeptRows ||
            !fillFromRow(q, at, rec)) {
            Part.Keep = false;
            continue;
        }
        TKeptRow& row = Part.Rows.emplace_back();
        packRecord(row, rec, &Part.Bytes);
        if (row.HasOrigNames) Part.OrigNames.emplace_back(id, rec.OrigNames);
        row.Partial = CheckSlots != 0;
        const QByteArrayView key = q.TextViewAt(at.PathName);
        row.Key = bytesIn(Part.Bytes, key.data(), key.size());
        const bool topLevel = q.IsNullAt(at.ParentId);
        if (topLevel) Part.TopLevel.push_back(id);
        publishEarly(row, topLevel);
    }
}

bool tIBOSyncDatabase::readAllRowsInParts(int Parts, bool InThread, uint8_t CheckSlots, TRowsRead& Read) {
    TFbConnection& main = dmIBODatabase->Connection;
    if (Parts < 2 || !main.Connected() || main.Target().isEmpty()) return false;
    // Every part reads the rows as they stand in the file; this connection's transaction sees the
    // same rows only while it has written none of its own (nothing else writes the file while it
    // is open here, and every other use of it waits until the read is done). The connection asks
    // the engine that, with the table's relation ID and the highest ID given, while the helpers
    // attach, and reads its own part at once.
    enum TState { stStarting, stGo, stFailed };
    struct TShared {
        std::mutex Lock;
        std::condition_variable Changed;
        TState State = stStarting;
        int64_t TopId = 0;
        int32_t Relation = -1;
    } shared;
    std::atomic<bool> abort{false};
    const auto setState = [&shared](TState state) {
        {
            const std::lock_guard<std::mutex> guard(shared.Lock);
            if (shared.State != stFailed) shared.State = state;
        }
        shared.Changed.notify_all();
    };
    const auto awaitState = [&shared](TState atLeast) {
        std::unique_lock<std::mutex> guard(shared.Lock);
        shared.Changed.wait(guard, [&] { return shared.State >= atLeast; });
        return shared.State;
    };
    const auto fail = [&] {
        abort.store(true);
        setState(stFailed);
    };
    // The IDs up to the highest the generator gave, in ranges that the parts take one after
    // another as they get to them (a part that started late, or reads slowly, takes fewer); the
    // first and the last range are open.
    const int ranges = Parts * 4;
    std::atomic<int> nextRange{0};
    const auto range = [&](int k, int64_t& lo, int64_t& hi) {
        const int64_t top = std::clamp<int64_t>(shared.TopId, 0, INT32_MAX);
        lo = k == 0 ? int64_t(INT32_MIN) : top * k / ranges;
        hi = k == ranges - 1 ? int64_t(INT32_MAX) : top * (k + 1) / ranges - 1;
    };
    // Reads the ranges q gets to into Part; Open opens q on the range set.
    const auto readRanges = [&](TFbQuery& q, const TEntryPlaces& at, TRowsPart& Part, const auto& Open) {
        for (int k = nextRange.fetch_add(1); k < ranges; k = nextRange.fetch_add(1)) {
            int64_t lo = 0, hi = 0;
            range(k, lo, hi);
            q.SetInt("LO", lo);
            q.SetInt("HI", hi);
            Open();
            readRowsInto(q, at, CheckSlots, Part, InThread, abort);
            q.Close();
            if (Part.Stopped || abort.load()) return;
        }
        // A part read in full joins the kept rows at once, while the others are still read.
        if (Part.Keep) keepPart(Part, Read);
    };
    for (int k = 0; k < Parts; ++k) {
        auto part = std::make_unique<TRowsPart>();
        part->Rows.reserve(size_t(kMostKeptRows));
        part->RowsOfAllParts = &Read.Rows;
        Read.Parts.push_back(part.get());
        // Owned with the kept rows, which point into its memory.
        KeptParts.push_back(std::move(part));
    }
    KeptRows.reserve(size_t(std::clamp<int64_t>(DatabaseBinarySize() / 256, 0, kMostKeptRows)) + 1);
    const QByteArray sql = everyRowStatement(CheckSlots, true);
    const QByteArray target = main.Target();
    const TFbParamBlock dpb = dmIBODatabase->ParamBlock(false, false);
    std::vector<std::thread> helpers;
    // Every helper is done (and detached) before this returns, also when it raises.
    struct TJoin {
        std::vector<std::thread>& Threads;
        std::function<void()> Abort;
        ~TJoin() {
            bool running = false;
            for (const std::thread& t : Threads) running = running || t.joinable();
            if (running) Abort();
            for (std::thread& t : Threads)
                if (t.joinable()) t.join();
        }
    } join{helpers, fail};
    try {
        for (int k = 1; k < Parts; ++k)
            helpers.emplace_back([&, k] {
                try {
                    TFbConnection c;
                    c.ReadOnly = true;
                    c.Attach(target, dpb);
                    TFbQuery q(c, sql);
                    const TEntryPlaces at = entryPlaces(q, CheckSlots);
                    if (awaitState(stGo) != stGo) return;
                    readRanges(q, at, *Read.Parts[size_t(k)], [&q] { q.Open(); });
                } catch (...) {
                    fail();
                }
            });
    } catch (const std::system_error&) {
        fail();
    }
    // Part of the one read, and counted with it.
    bool go = false;
    try {
        TFbQuery first(main, "SELECT GEN_ID(GEN_ENTRY_ID, 0) AS TOPID, RDB$RELATION_ID AS RELID FROM "
                             "RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ENTRIES'");
        first.OpenCountedElsewhere();
        if (!first.Eof()) {
            {
                const std::lock_guard<std::mutex> guard(shared.Lock);
                shared.TopId = first.AsInt("TOPID");
                shared.Relation = int32_t(first.AsInt("RELID"));
            }
            go = main.WritesToTable(shared.Relation) == 0;
        }
    } catch (const EFbError&) {
    }
    if (go) {
        setState(stGo);
        TFbQuery q(main, sql);
        const TEntryPlaces at = entryPlaces(q, CheckSlots);
        // One read of the connection, counted once as the read alone would be.
        bool first = true;
        readRanges(q, at, *Read.Parts[0], [&q, &first] {
            if (first) q.Open();
            else q.OpenCountedElsewhere();
            first = false;
        });
    } else {
        fail();
    }
    for (std::thread& t : helpers) t.join();
    if (awaitState(stGo) == stFailed) {
        // Nothing of the parts is kept: the connection reads the rows alone.
        releaseKeptRows();
        Read = TRowsRead();
        return false;
    }
    HelperPartsOfLastRowRead = Parts - 1;
    return true;
}

void tIBOSyncDatabase::keepPart(TRowsPart& Part, TRowsRead& Read) {
    const std::lock_guard<std::mutex> guard(Read.Keeping);
    for (TKeptRow& row : Part.Rows) {
        const int32_t id = row.FileID;
        KeptRows.emplace(id, std::move(row));
    }
    Part.Rows.clear();
    Part.Rows.shrink_to_fit();
    for (auto& [id, names] : Part.OrigNames) KeptOrigNames.insert(id, std::move(names));
    Part.OrigNames = {};
    Read.TopLevel.insert(Read.TopLevel.end(), Part.TopLevel.begin(), Part.TopLevel.end());
    Part.TopLevel = {};
    Part.Kept = true;
}

int32_t tIBOSyncDatabase::countAndKeepAllRows(bool InThread, uint8_t CheckSlots) {
    forgetFolderRows();
    ++FolderReads;
    // Read here alone, each row goes straight into its place among the kept rows: a row moved there
    // from a buffer would leave as many freed blocks behind, which every later look at the heap's
    // use walks. The parts of a shared read gather theirs in memory of their own, given back whole.
    std::vector<int32_t> topLevel;  // rows without a parent (PARENTID is null)
    bool keep = true;
    int32_t count = 0;
    CheckedSlots = CheckSlots;
    HelperPartsOfLastRowRead = 0;
    bool stopped = false;
    // Read in its own thread, each row answers the check of an unchanged file as soon as it is
    // read, until the rows are grouped below (whatever way this ends).
    struct TEarlyClose {
        tIBOSyncDatabase* Db;
        ~TEarlyClose() {
            if (Db) Db->closeEarlyRows();
        }
    } earlyClose{InThread ? this : nullptr};
    if (InThread) {
        openEarlyRows(CheckSlots);
        if (BeforeRowsForTest) BeforeRowsForTest(StopReadingRows);
    }
    // The read shared by several attachments, each reading ranges of IDs into memory of its own.
    TRowsRead parts;
    if (readAllRowsInParts(rowReadParts(), InThread, CheckSlots, parts)) {
        for (const TRowsPart* part : parts.Parts) {
            count += part->Count;
            stopped = stopped || part->Stopped;
            keep = keep && part->Keep && part->Kept;
        }
        topLevel = std::move(parts.TopLevel);
    } else {
        TFbQuery q(dmIBODatabase->Connection, everyRowStatement(CheckSlots));
        tDatabaseRec rec;
        q.Open();
        // The table is made once, at about as many rows as a file of this size holds (a stored row
        // takes a few hundred bytes), rather than grown as rows come.
        KeptRows.reserve(size_t(std::clamp<int64_t>(DatabaseBinarySize() / 256, 0, kMostKeptRows)) + 1);
        const TEntryPlaces at = entryPlaces(q, CheckSlots);
        for (; !q.Eof(); q.Next()) {
            // Closing needs no rows: the read ends there, and the count is made again when asked.
            if (InThread && StopReadingRows.load(std::memory_order_relaxed)) {
                stopped = true;
                break;
            }
            const int32_t id = int32_t(q.AsIntAt(at.Id));
            if (id != 0) ++count;
            if (!keep) continue;
            if (qsizetype(KeptRows.size()) >= kMostKeptRows) {
                keep = false;
                continue;
            }
            // A row that cannot be read is left to the look-ups by name, which meet it as before: no
            // row is kept then.
            if (!fillFromRow(q, at, rec)) {
                keep = false;
                continue;
            }
            TKeptRow& row = KeptRows[id];
            keepRecord(row, rec, true);
            row.Partial = CheckSlots != 0;
            const QByteArrayView key = q.TextViewAt(at.PathName);
            row.Key = keptBytes(key.data(), key.size());
            const bool top = q.IsNullAt(at.ParentId);
            if (top) topLevel.push_back(id);
            publishEarly(row, top);
        }
        q.Close();
    }
    if (InThread) {
        // The count is given as soon as the one read of the table has made it, before the rows are
        // grouped into their folders; whoever asks only for it need not wait for that.
        if (!stopped) CountBeforeRows.store(count, std::memory_order_release);
        if (AfterCountForTest) AfterCountForTest(StopReadingRows);
        if (stopped || StopReadingRows.load(std::memory_order_relaxed)) {
            releaseKeptRows();
            return stopped ? -1 : count;
        }
    }
    if (!keep) {
        releaseKeptRows();
        return count;
    }
    // A folder's rows are those naming its row as parent, as a read of that folder finds them; a
    // parent that is no row, or the row of ID 0 (which a look-up takes for no record), holds none
    // that a folder read would find.
    const auto folderOf = [this](const QByteArray& Folder) -> TFolderRows& {
        auto folder = KeptFolders.find(Folder);
        if (folder == KeptFolders.end()) {
            folder = KeptFolders.insert(Folder, TFolderRows{true, {}});
            KeptFolderOrder.append(Folder);
        }
        return *folder;
    };
    // A look-up goes to the folder its name names, and only when no rows are kept for that folder
    // to ByKey: a row kept in the folder of its own name is found there, and ByKey holds the others.
    const auto inFolderOfItsName = [](const TKeptRow& Row) {
        const qsizetype slash = Row.Key.lastIndexOf('/');
        return slash >= 0 && QByteArrayView(Row.Key).first(slash) == QByteArrayView(Row.Folder);
    };
    const auto keepIn = [&](TFolderRows& Folder, const TKeptRow& Row) {
        Folder.Ids.insert(Row.Key, Row.FileID);
        if (!inFolderOfItsName(Row)) ByKey.insert(Row.Key, Row.FileID);
    };
    // The rows are taken parent by parent, so that each folder's table is made once at its size
    // rather than grown row by row.
    std::sort(topLevel.begin(), topLevel.end());
    std::vector<std::pair<int32_t, const TKeptRow*>> byParent;
    byParent.reserve(KeptRows.size());
    for (auto& [id, row] : KeptRows) {
        const auto parent = row.ParentID != 0 ? KeptRows.find(row.ParentID) : KeptRows.end();
        if (parent != KeptRows.end()) {
            row.Folder = parent->second.Key;
            byParent.emplace_back(row.ParentID, &row);
        } else if (!std::binary_search(topLevel.begin(), topLevel.end(), id)) {
            // Neither in a folder nor at the top level: only a look-up by name meets it.
            ByKey.insert(row.Key, id);
        }
    }
    std::sort(byParent.begin(), byParent.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < byParent.size();) {
        size_t end = k + 1;
        while (end < byParent.size() && byParent[end].first == byParent[k].first) ++end;
        TFolderRows& folder = folderOf(byParent[k].second->Folder);
        folder.Ids.reserve(folder.Ids.size() + qsizetype(end - k));
        for (; k < end; ++k) keepIn(folder, *byParent[k].second);
    }
    if (!topLevel.empty()) {
        TFolderRows& top = folderOf(QByteArray());
        top.Ids.reserve(top.Ids.size() + qsizetype(topLevel.size()));
        for (const int32_t id : topLevel) keepIn(top, KeptRows.at(id));
    }
    LastFolderRows = nullptr;
    AllRowsKept = true;
    return count;
}

int32_t tIBOSyncDatabase::FindRecordSeparately(const QString& path, bool PathisHandled) {
    const QString form = PathisHandled ? path : HandleOffset(path);
    if (form.isEmpty() || form == QLatin1String("/") || !dmIBODatabase) return 0;
    TDBLock lock(*this, QStringLiteral("FindSep"));
    try {
        TFbQuery& q = *dmIBODatabase->IB_GetIDByName;
        const QByteArray key = StoredName(form);
        q.SetText("PATHNAME", key);
        q.Open();
        int32_t id = 0;
        if (!q.Eof() && q.AsText("PATHNAME") == key) id = int32_t(q.AsInt("ID"));
        q.Close();
        return id;
    } catch (const EFbError&) {
        return 0;
    }
}

int32_t tIBOSyncDatabase::GenerateNextFileID() {
    if (!dmIBODatabase) throw EDBException(QStringLiteral("No Database"));
    TDBLock lock(*this, QStringLiteral("GenID"));
    TFbQuery& q = *dmIBODatabase->IB_GenEntryID;
    q.Execute();
    return q.Eof() ? 0 : int32_t(q.AsInt("RESID"));
}

bool tIBOSyncDatabase::DeleteRecord(int32_t num) {
    if (!dmIBODatabase) return false;
    TDBLock lock(*this, QStringLiteral("DelRec"));
    try {
        // A row read with its folder is known to be there; rows below it go with it (the
        // foreign key cascades), which only a row without any leaves the kept rows true.
        bool alone = KeptRows.count(num) > 0;
        if (alone) {
            TFbQuery children(dmIBODatabase->Connection,
                              "SELECT FIRST 1 ID FROM ENTRIES WHERE PARENTID=" + QByteArray::number(num));
            children.Open();
            alone = children.Eof();
            children.Close();
        }
        if (!alone) {
            generalScript("DELETE FROM ENTRIES WHERE ID=" + QByteArray::number(num), false);
        } else {
            dmIBODatabase->Connection.ExecuteImmediate("DELETE FROM ENTRIES WHERE ID=" + QByteArray::number(num));
            // The row may be under any cursor, and may have been a parent looked up before.
            ByNameStale = ByParentStale = ByIDStale = true;
            PrevParent.clear();
            PrevParentID = 0;
            forgetKeptRow(num);
            if (KnownEntryCount > 0 && num != 0) --KnownEntryCount;
        }
    } catch (const EFbError& e) {
        DatabaseRunLog(QStringLiteral("Could not delete database rec (") + e.Message() + QStringLiteral("): ") +
               QString::number(num));
        return false;
    }
    CommitSometimes();
    return true;
}

QByteArray tIBOSyncDatabase::GetNameAWByFileID(int32_t theID) {
    TDBLock lock(*this, QStringLiteral("NameByID"));
    tDatabaseRec rec;
    try {
        if (dmIBODatabase) {
            TFbQuery& q = *dmIBODatabase->IB_DirCursorByID;
            if (!onRow(&q, ByIDStale, theID)) {
                q.SetInt("ID", theID);
                q.Open();
                ByIDStale = false;
            }
            if (!q.Eof()) return EncodeCompactStr(NameFromStore(q.AsText("PATHNAME")), 0);
        }
    } catch (const EFbError&) {
    }
    throw EDBException(QStringLiteral("Entry not found: ") + QString::number(theID));
}

int32_t tIBOSyncDatabase::GotoFolder(const QString& Path, bool PathisHandled) {
    if (!dmIBODatabase) return 0;
    TDBLock lock(*this, QStringLiteral("GotoFolder"));
    QString p = Path;
    if (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
    if (!PathisHandled) p = HandleOffset(p);
    int32_t folderID = 0;
    if (!p.isEmpty() && p != QLatin1String("/")) {
        TTicksCounter ticks(FindParentTicks);
        folderID = std::max(0, FindRecord(p, true, false, true));
    }
    try {
        TTicksCounter ticks(OpenFolderTicks);
        TFbQuery& q = *dmIBODatabase->IB_DirCursorByParentID;
        q.SetInt("PARENTID", folderID);
        q.Open();
        ByParentStale = false;
        return q.Eof() ? 0 : int32_t(q.AsInt("ID"));
    } catch (const EFbError&) {
        return 0;
    }
}

bool tIBOSyncDatabase::AdvanceToNextFile(int32_t& idx) {
    TDBLock lock(*this, QStringLiteral("AdvNext"));
    if (!dmIBODatabase || !dmIBODatabase->IB_DirCursorByParentID->Active())
        throw EDBException(QStringLiteral("Cursor not active"));
    TFbQuery& q = *dmIBODatabase->IB_DirCursorByParentID;
    if (q.Eof()) return false;
    q.Next();
    if (q.Eof()) return false;
    idx = int32_t(q.AsInt("ID"));
    ByParentStale = false;
    return true;
}

void tIBOSyncDatabase::StartCountingEntries() {
    if (!dmIBODatabase) return;
    TDBLock lock(*this, QStringLiteral("EntryCount"));
    if (KnownEntryCount >= 0 || EntryCountFailure) return;
    // Every use from here on enters the lock first, and so waits until the thread is done; the
    // thread itself takes no lock.
    BackgroundWorkRunning.store(true, std::memory_order_release);
    EntryCounterDone.store(false, std::memory_order_relaxed);
    CountBeforeRows.store(-1, std::memory_order_relaxed);
    StopReadingRows.store(false, std::memory_order_relaxed);
    // The thread's statements run in the connection's one transaction, which is started here.
    if (dmIBODatabase->Connection.Connected()) {
        try {
            dmIBODatabase->Connection.Transaction();
        } catch (const EFbError&) {
            // The thread meets the same failure and reports it where the count is asked for.
        }
    }
    try {
        EntryCounter = std::thread([this, checked = runSlots()] {
            try {
                KnownEntryCount = countAndKeepAllRows(true, checked);
            } catch (...) {
                EntryCountFailure = std::current_exception();
            }
            EntryCounterDone.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the count is made when it is asked for.
        BackgroundWorkRunning.store(false, std::memory_order_release);
    }
}

void tIBOSyncDatabase::StopBackgroundWork() {
    StopReadingRows.store(true, std::memory_order_relaxed);
    AwaitBackgroundWork();
}

void tIBOSyncDatabase::AwaitBackgroundWork() {
    const std::lock_guard<std::mutex> join(EntryCounterJoin);
    if (EntryCounter.joinable()) {
        if (EntryCounter.get_id() == std::this_thread::get_id()) return;
        EntryCounter.join();
    }
    BackgroundWorkRunning.store(false, std::memory_order_release);
}

int32_t tIBOSyncDatabase::GetEntryCount() {
    if (!dmIBODatabase) return 0;
    // Once the thread's read has given the count, it is the answer while the rows are still being
    // put in place: nothing can have been written meanwhile, since every write waits for the thread.
    if (BackgroundWorkRunning.load(std::memory_order_acquire)) {
        const int32_t counted = CountBeforeRows.load(std::memory_order_acquire);
        if (counted >= 0) return counted;
    }
    TDBLock lock(*this, QStringLiteral("EntryCount"));
    try {
        // A count made in its own thread that failed fails here, as it would have failed here.
        if (EntryCountFailure) std::rethrow_exception(std::exchange(EntryCountFailure, nullptr));
        if (KnownEntryCount >= 0) return KnownEntryCount;
        KnownEntryCount = countAndKeepAllRows(false, runSlots());
        return KnownEntryCount;
    } catch (const EFbError& e) {
        if (!e.Message().contains(QLatin1String("Table unknown"))) return 0;
    }
    // A file without the schema: it is replaced by a new database.
    const QString name = dbfilename;
    CloseDatabase(false, false, Now());
    if (!QFile::remove(name)) throw Exception(QStringLiteral("Cannot delete invalid DB ") + name);
    OpenDatabase(name, ReadOnly);
    return 0;
}

bool tIBOSyncDatabase::HasEntries() {
    if (!dmIBODatabase) return false;
    TDBLock lock(*this, QStringLiteral("HasEntries"));
    if (KnownEntryCount >= 0 && !EntryCountFailure) return KnownEntryCount > 0;
    if (!EntryCountFailure) {
        TFbConnection& c = dmIBODatabase->Connection;
        // Writes handed to a thread of their own count once they are made: they are made first.
        c.AwaitEngine();
        if (HadEntriesAt >= 0 && HadEntriesAt == c.Changes) return HadEntries;
        try {
            // An item is a row other than the root's (ID 0). ID is the key, so of any two rows one
            // is an item: the first two rows tell. A condition on the table would make the engine
            // weigh its indexes, and so prepare the collation of the name index, which costs more
            // than the whole question; the read of the rows that needs it prepares it off this
            // thread.
            TFbQuery q(c, "SELECT FIRST 2 ID FROM ENTRIES");
            q.Open();
            bool found = false;
            while (!q.Eof() && !found) {
                found = q.AsIntAt(0) != 0;
                if (!found) q.Next();
            }
            q.Close();
            HadEntries = found;
            HadEntriesAt = c.Changes;
            return HadEntries;
        } catch (const EFbError&) {
        }
    }
    // The count knows what to make of a file it cannot read.
    return GetEntryCount() > 0;
}

bool tIBOSyncDatabase::IsEmpty() {
    if (!dmIBODatabase) return true;
    TDBLock lock(*this, QStringLiteral("IsEmpty"));
    try {
        TFbQuery& q = *dmIBODatabase->IB_HasAnEntry;
        q.Execute();
        return q.Eof();
    } catch (const EFbError&) {
        return true;
    }
}

bool tIBOSyncDatabase::NoEntriesForVolumeIdx(int32_t VolIdx) {
    if (!dmIBODatabase) return true;
    TDBLock lock(*this, QStringLiteral("NoEntVol"));
    try {
        TFbQuery& q = *dmIBODatabase->IB_HasAnEntryForVol;
        q.SetSql("SELECT 1 FROM RDB$DATABASE WHERE \nEXISTS(SELECT ID FROM ENTRIES \nWHERE (BIN_AND(FLAGS" +
                 QByteArray::number(VolIdx) + ",3)=3)\n);");
        q.Execute();
        return q.Eof();
    } catch (const EFbError& e) {
        if (e.Message().contains(QLatin1String("olumn unknown")))
            throw Exception(QStringLiteral("This database cannot be used (wrong format). Please delete ") +
                            dbfilename + QStringLiteral(" and try again."));
        return true;
    }
}

void tIBOSyncDatabase::ClearVolInAllRecords(int32_t vol) {
    if (!dmIBODatabase) return;
    TDBLock lock(*this, QStringLiteral("ClearVol"));
    const QByteArray v = QByteArray::number(vol);
    generalScript("DELETE FROM MDFIVES WHERE VOLIDX=" + v, true);
    generalScript("DELETE FROM ALTERNATES WHERE VOLIDX=" + v, true);
    generalScript("UPDATE ENTRIES SET LASTACTIONS" + v + "=0, LASTACTIONTIMES" + v + "=NULL, FILETIMES" + v +
                      "=NULL, FILESIZES" + v + "=0, FLAGS" + v + "=0, SPLITZIPPARTS" + v + "=0, CPKIND" + v +
                      "=0, SEQID" + v + "=0, SEQNUM" + v + "=0, DEPENDSON" + v + "=0, ORIGNAME" + v + "=NULL;",
                  true);
}

void tIBOSyncDatabase::DeleteAllEntriesOfFolder(const QString& Path, bool PathisHandled) {
    DatabaseRunLog(DatabaseLogTime() + QStringLiteral("Deleting all entries of folder ") + Path);
    if (dmIBODatabase) {
        TDBLock lock(*this, QStringLiteral("DelAllOf"));
        const int32_t id = FindRecordSeparately(Path, PathisHandled);
        generalScript("DELETE FROM ENTRIES WHERE PARENTID=" + QByteArray::number(id), true);
    }
    DatabaseRunLog(DatabaseLogTime() + QStringLiteral("Completed Deleting all entries of folder ") + Path);
}

// ---- Configuration.

bool tIBOSyncDatabase::ReadConfig(tDBConfigRec& rec) {
    if (!dmIBODatabase) throw EDBException(QStringLiteral("No Database"));
    TDBLock lock(*this, QStringLiteral("ReadCfg"));
    try {
        TFbQuery& q = *dmIBODatabase->IB_ConfigCursor;
        q.Open();
        if (q.Eof()) return false;
        const bool hasPaths = q.HasColumn("PATHS1");
        for (int i = 1; i <= 5; ++i) {
            rec.SysIDs[i] = QString::fromUtf8(q.AsText(col("SYSIDS", i)));
            const int64_t id = q.AsInt(col("VOLIDS", i));
            if (id < 0 || id > int64_t(UINT32_MAX)) return false;
            rec.VolIDs[i] = uint32_t(id);
            rec.VolLabels[i] = QString::fromUtf8(q.AsText(col("VOLLABELS", i)));
            rec.Paths[i] = hasPaths ? NameFromStore(q.AsText(col("PATHS", i))) : QString();
            rec.LastUsed[i] = q.AsDateTime(col("LASTUSED", i));
            rec.VolFlags[i] = int32_t(q.AsInt(col("VOLFLAGS", i)));
            rec.VolSizes[i] = q.AsInt(col("VOLSIZES", i));
        }
        rec.Version = int32_t(q.AsInt("VERSION"));
        q.Close();
        keepConfig(&rec);
        return true;
    } catch (const EFbError&) {
        return false;
    }
}

void tIBOSyncDatabase::keepConfig(const tDBConfigRec* rec) {
    const std::lock_guard<std::mutex> guard(KeptConfigLock);
    if (rec) KeptConfigRow = *rec;
    else KeptConfigRow.reset();
}

bool tIBOSyncDatabase::KeptConfig(tDBConfigRec& rec) {
    const std::lock_guard<std::mutex> guard(KeptConfigLock);
    if (!KeptConfigRow) return false;
    rec = *KeptConfigRow;
    return true;
}

bool tIBOSyncDatabase::WriteConfig(const tDBConfigRec& rec) {
    if (!dmIBODatabase) throw EDBException(QStringLiteral("No Database"));
    TDBLock lock(*this, QStringLiteral("WriteCfg"));
    try {
        TdmIBODatabase& dm = *dmIBODatabase;
        TFbConnection& c = dm.Connection;
        if (!dm.IB_ConfigCount) dm.IB_ConfigCount = std::make_unique<TFbQuery>(c, "SELECT COUNT(*) FROM CONFIG");
        TFbQuery& probe = *dm.IB_ConfigCount;
        probe.Execute();
        const bool exists = !probe.Eof() && probe.AsInt("COUNT") > 0;
        std::unique_ptr<TFbQuery>& kept = exists ? dm.IB_ConfigUpdate : dm.IB_ConfigInsert;
        if (!kept) {
            QList<QByteArray> columns;
            for (int i = 1; i <= 5; ++i)
                for (const char* name : {"SYSIDS", "VOLLABELS", "PATHS", "VOLFLAGS", "VOLIDS", "VOLSIZES", "LASTUSED"})
                    columns << col(name, i);
            columns << "VERSION" << "ID";
            QByteArray sql;
            if (exists) {
                sql = "UPDATE CONFIG SET ";
                for (int k = 0; k < columns.size(); ++k) sql += (k ? ", " : "") + columns[k] + "=:" + columns[k];
            } else {
                sql = "INSERT INTO CONFIG (" + columns.join(", ") + ") VALUES (:" + columns.join(", :") + ")";
            }
            kept = std::make_unique<TFbQuery>(c, sql);
        }
        // Every parameter is set anew, so nothing of an earlier write stays in the statement.
        TFbQuery& q = *kept;
        for (int i = 1; i <= 5; ++i) {
            q.SetText(col("SYSIDS", i), rec.SysIDs[i].toUtf8());
            q.SetText(col("VOLLABELS", i), rec.VolLabels[i].toUtf8());
            q.SetText(col("PATHS", i), StoredName(rec.Paths[i]));
            q.SetInt(col("VOLFLAGS", i), rec.VolFlags[i]);
            q.SetInt(col("VOLIDS", i), int64_t(rec.VolIDs[i]));
            q.SetInt(col("VOLSIZES", i), rec.VolSizes[i]);
            q.SetDateTime(col("LASTUSED", i), rec.LastUsed[i]);
        }
        q.SetInt("VERSION", rec.Version);
        q.SetInt("ID", 1);
        keepConfig(nullptr);
        q.Execute();
        // Kept as a read gives it back (times and names as the columns hold them).
        tDBConfigRec back;
        ReadConfig(back);
        return true;
    } catch (const EFbError&) {
        return false;
    }
}

// ---- Dump.

void tIBOSyncDatabase::DumpDatabase(const QString& fn) {
    if (FInDumpDatabase || !dmIBODatabase) return;
    FInDumpDatabase = true;
    TDBLock lock(*this, QStringLiteral("Dump"));
    QStringList lines;
    tDBConfigRec cfg;
    ReadConfig(cfg);
    lines << QStringLiteral("Firebird Database dump. LeftVolIdx:") + QString::number(LeftVolIdx) +
                 QStringLiteral(", RightVolIdx:") + QString::number(RightVolIdx);
    lines << QString() << QStringLiteral("List of volumes.");
    for (int i = 1; i <= 5; ++i)
        lines << QString::number(i) + QStringLiteral(". Sys=") + cfg.SysIDs[i] + QStringLiteral(" Vol=") +
                     QString::number(cfg.VolIDs[i]) + u' ' + cfg.VolLabels[i] + QStringLiteral(" LastUsed:") +
                     DateTimeToQDateTime(cfg.LastUsed[i]).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                     QStringLiteral(" path=") + cfg.Paths[i] + QStringLiteral(" flags=") +
                     QString::number(cfg.VolFlags[i]) + QStringLiteral(" size=") + QString::number(cfg.VolSizes[i]);
    lines << QString() << QStringLiteral("List of files.") << QString();
    try {
        TFbQuery all(dmIBODatabase->Connection, "SELECT * FROM ENTRIES ORDER BY PATHNAME");
        for (all.Open(); !all.Eof(); all.Next()) {
            tDatabaseRec rec;
            if (!fillFromRow(all, rec)) continue;
            lines << QStringLiteral("ID=") + QString::number(rec.FileID).rightJustified(6, u' ') + QStringLiteral(" : ") +
                         rec.ItemPath + QStringLiteral(", Parent ID:") + QString::number(rec.ParentID);
            for (int n = 1; n <= 5; ++n) {
                const tDBFileRec& v = rec.Vols[n];
                if (v.LastAction == 0 && v.LastActionTime == 0 && v.ItemSize == 0) continue;
                const QString action = v.LastAction < CopyModeCount ? QString::fromLatin1(CopyModeNames[v.LastAction])
                                                                    : QString::number(v.LastAction);
                lines << QStringLiteral("   vol ") + QString::number(n) + QStringLiteral(" Last Action:") +
                             action.leftJustified(13, u' ', true) + QStringLiteral(" on ") +
                             DateTimeToQDateTime(v.LastActionTime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                             QStringLiteral(" filetime:") + QString::number(v.ItemTime) + QStringLiteral(" filesize:") +
                             QString::number(v.ItemSize) + QStringLiteral(" flags:") + QString::number(v.ItemFlags) +
                             QStringLiteral(" orig: ") + rec.OrigNames[n] + QStringLiteral(" split: ") +
                             QString::number(v.SplitZipParts) + QStringLiteral(" seq: ") + QString::number(v.SeqNum) +
                             u'/' + QString::number(v.SeqID) + QStringLiteral(" CPKind: ") +
                             QString::number(v.CPKind) + QStringLiteral(" DependsOn: ") + QString::number(v.DependsOn);
            }
            for (int n = 1; n <= 5; ++n) {
                QList<int64_t> seqids, seqnums, depons, kinds, altnums;
                auto alts = GetAlternates(rec, n, &seqids, &seqnums, &depons, &kinds, &altnums);
                if (!alts) continue;
                for (int k = 0; k < alts->size(); ++k)
                    lines << QStringLiteral("        alt #") + QString::number(altnums.value(k)) +
                                 QStringLiteral(", seq ") + QString::number(seqnums.value(k)) + u'/' +
                                 QString::number(seqids.value(k)) + QStringLiteral(", kind ") +
                                 QString::number(kinds.value(k)) + QStringLiteral(", depson ") +
                                 QString::number(depons.value(k)) + QStringLiteral(": ") + alts->at(k);
            }
        }
    } catch (const EFbError& e) {
        lines << QStringLiteral("Error: ") + e.Message();
    }
    TSafeWriteOptions options;
    options.NewFileMode = 0644;
    SafeWriteFile(fn, (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8(), options);
    FInDumpDatabase = false;
}
