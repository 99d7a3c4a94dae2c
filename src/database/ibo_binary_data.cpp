// The slice checksums of partial updating in the Firebird file-list database: one MDFIVES row per
// item, slot and checkpoint kind, tied to the alternate (the version's file) it describes, with the
// checksum bytes in the DATA blob.
//
// The access layer knows no blob columns, so DATA alone goes through the client library here; the
// other columns are read and written with the layer's statements. A row is found by its unique key
// (ID, VOLIDX, KIND), which is how the blob statements address it.
//
// GetBinaryData answers "none" with a null QByteArray; data that was found is never null, even when
// it holds no bytes.
#include "database/fb_guarded.h"
#include "database/ibo_sync_database.h"

#include "database/database_log_lines.h"
#include "filesystem/dir_entry.h"
#include "filesystem/file_time_compare.h"
#include "filesystem/name_suffixes.h"
#include "foundation/date_format.h"
#include "foundation/internet_dates.h"
#include "profile/logging_options.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <QStringList>
#include <cmath>
#include <cstring>
#include <optional>

using namespace Firebird;

namespace {

bool syntheticDetails() { return RunLogDetail(logSyntheticDetails); }

// A segmented blob takes and gives at most 64 KiB per call, which keeps every piece of the data well
// within the 1 MiB a single transfer of it may take.
constexpr qsizetype kBlobPiece = 65535;

// The one place where a store undoes its own changes without touching those of other items.
const QByteArray kSavepoint = "QV_ADD_BINARY_DATA";

// The selection by item and slot that every statement here shares: rows of slot 0 (imported from
// the legacy database) belong to every slot.
const QByteArray kItemOnSlot = "ID=:ID AND ((VOLIDX=:VOLIDX) OR (VOLIDX=0))";



// Ends a library object whose work failed half-way: the freeing call, and when even that fails the
// plain release, so that nothing stays behind in the client.
template <typename T, typename F>
void discard(T*& handle, F&& finish) {
    if (!handle) return;
    T* h = handle;
    handle = nullptr;
    CheckStatusWrapper st(fbclient::Master()->getStatus());
    finish(h, &st);
    if (st.getState() & IStatus::STATE_ERRORS) h->release();
    st.dispose();
}

// A statement with positional parameters whose values are integers and blob IDs, and whose result
// is read as one blob column: all the DATA column needs.
class TBlobStatement {
public:
    TBlobStatement(TFbConnection& connection, const QByteArray& sql) : Conn(connection) {
        fbcall::Guarded([&](ThrowStatusWrapper& st) {
            Stmt = Conn.Attachment()->prepare(&st, Conn.Transaction(), unsigned(sql.size()), sql.constData(),
                                              SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
            InMeta = Stmt->getInputMetadata(&st);
            OutMeta = Stmt->getOutputMetadata(&st);
            InBuf.assign(InMeta->getMessageLength(&st), 0);
            OutBuf.assign(OutMeta->getMessageLength(&st), 0);
        });
    }
    ~TBlobStatement() {
        discard(Cursor, [](IResultSet* c, CheckStatusWrapper* st) { c->close(st); });
        if (InMeta) InMeta->release();
        if (OutMeta) OutMeta->release();
        discard(Stmt, [](IStatement* s, CheckStatusWrapper* st) { s->free(st); });
    }
    TBlobStatement(const TBlobStatement&) = delete;
    TBlobStatement& operator=(const TBlobStatement&) = delete;

    void SetInt(unsigned index, int64_t value) {
        fbcall::Guarded([&](ThrowStatusWrapper& st) {
            unsigned char* field = &InBuf[InMeta->getOffset(&st, index)];
            switch (InMeta->getType(&st, index) & ~1u) {
            case SQL_SHORT: *reinterpret_cast<int16_t*>(field) = int16_t(value); break;
            case SQL_LONG: *reinterpret_cast<int32_t*>(field) = int32_t(value); break;
            case SQL_INT64: *reinterpret_cast<int64_t*>(field) = value; break;
            default: throw EFbError(QStringLiteral("Parameter %1 is not a number").arg(index), -804);
            }
            setNotNull(st, index);
        });
    }
    void SetBlob(unsigned index, const ISC_QUAD& id) {
        fbcall::Guarded([&](ThrowStatusWrapper& st) {
            if ((InMeta->getType(&st, index) & ~1u) != SQL_BLOB)
                throw EFbError(QStringLiteral("Parameter %1 is not a blob").arg(index), -804);
            std::memcpy(&InBuf[InMeta->getOffset(&st, index)], &id, sizeof id);
            setNotNull(st, index);
        });
    }
    void Execute() {
        ++Conn.Changes;
        fbcall::Guarded([&](ThrowStatusWrapper& st) {
            Stmt->execute(&st, Conn.Transaction(), InMeta, InBuf.data(), nullptr, nullptr);
        });
    }
    // The blob ID in the first column of the first row; false when there is no row or the value is
    // NULL.
    bool FirstBlob(ISC_QUAD& id) {
        return fbcall::Guarded([&](ThrowStatusWrapper& st) {
            Cursor = Stmt->openCursor(&st, Conn.Transaction(), InMeta, InBuf.data(), OutMeta, 0);
            const bool row = Cursor->fetchNext(&st, OutBuf.data()) == IStatus::RESULT_OK;
            IResultSet* c = Cursor;
            Cursor = nullptr;
            c->close(&st);
            if (!row || (OutMeta->getType(&st, 0) & ~1u) != SQL_BLOB) return false;
            if (*reinterpret_cast<const short*>(&OutBuf[OutMeta->getNullOffset(&st, 0)]) != 0) return false;
            std::memcpy(&id, &OutBuf[OutMeta->getOffset(&st, 0)], sizeof id);
            return true;
        });
    }

private:
    void setNotNull(ThrowStatusWrapper& st, unsigned index) {
        *reinterpret_cast<short*>(&InBuf[InMeta->getNullOffset(&st, index)]) = 0;
    }

    TFbConnection& Conn;
    IStatement* Stmt = nullptr;
    IMessageMetadata* InMeta = nullptr;
    IMessageMetadata* OutMeta = nullptr;
    IResultSet* Cursor = nullptr;
    std::vector<unsigned char> InBuf, OutBuf;
};

// The unique key of an MDFIVES row.
struct TRowKey {
    int32_t ID = 0;
    int32_t VolIdx = 0;
    int32_t Kind = 0;
};

void bindKey(TBlobStatement& s, unsigned first, const TRowKey& key) {
    s.SetInt(first, key.ID);
    s.SetInt(first + 1, key.VolIdx);
    s.SetInt(first + 2, key.Kind);
}

// Replaces the row's DATA by the bytes (a new blob; the old one goes with the row's old version).
void writeData(TFbConnection& conn, const TRowKey& key, const QByteArray& data) {
    ISC_QUAD id{};
    fbcall::Guarded([&](ThrowStatusWrapper& st) {
        IBlob* blob = conn.Attachment()->createBlob(&st, conn.Transaction(), &id, 0, nullptr);
        try {
            for (qsizetype at = 0; at < data.size(); at += kBlobPiece)
                blob->putSegment(&st, unsigned(std::min(kBlobPiece, data.size() - at)), data.constData() + at);
            blob->close(&st);
            blob = nullptr;
        } catch (...) {
            discard(blob, [](IBlob* b, CheckStatusWrapper* s) { b->cancel(s); });
            throw;
        }
    });
    TBlobStatement s(conn, "UPDATE MDFIVES SET DATA=? WHERE (ID=?) AND (VOLIDX=?) AND (KIND=?)");
    s.SetBlob(0, id);
    bindKey(s, 1, key);
    s.Execute();
}

// The blob's length as the engine reports it; -1 when it does not say.
int64_t blobLength(IBlob* blob, ThrowStatusWrapper& st) {
    const unsigned char items[] = {isc_info_blob_total_length};
    unsigned char info[32] = {};
    blob->getInfo(&st, sizeof items, items, sizeof info, info);
    if (info[0] != isc_info_blob_total_length) return -1;
    const short length = short(FbPortableInteger(info + 1, 2));
    if (length <= 0 || length > short(sizeof info) - 3) return -1;
    return FbPortableInteger(info + 3, length);
}

// The row's DATA; an empty (but not null) array when the row has none.
QByteArray readData(TFbConnection& conn, const TRowKey& key) {
    TBlobStatement s(conn, "SELECT DATA FROM MDFIVES WHERE (ID=?) AND (VOLIDX=?) AND (KIND=?)");
    bindKey(s, 0, key);
    ISC_QUAD id{};
    QByteArray out(0, Qt::Uninitialized);
    if (!s.FirstBlob(id)) return out;
    fbcall::Guarded([&](ThrowStatusWrapper& st) {
        IBlob* blob = conn.Attachment()->openBlob(&st, conn.Transaction(), &id, 0, nullptr);
        try {
            // The whole length first, so the bytes land in place without the array growing.
            const int64_t total = blobLength(blob, st);
            if (total < 0) throw EFbError(QStringLiteral("MDFIVES: DATA length unknown"), -804);
            out.resize(qsizetype(total));
            qsizetype filled = 0;
            while (filled < out.size()) {
                unsigned got = 0;
                const unsigned ask = unsigned(std::min(kBlobPiece, out.size() - filled));
                const int rc = blob->getSegment(&st, ask, out.data() + filled, &got);
                filled += qsizetype(got);
                if (rc == IStatus::RESULT_NO_DATA) break;
            }
            out.truncate(filled);
            blob->close(&st);
            blob = nullptr;
        } catch (...) {
            discard(blob, [](IBlob* b, CheckStatusWrapper* s) { b->close(s); });
            throw;
        }
    });
    return out;
}

// The database's clock in UTC. The clock may be replaced, so the zone's offset is the one in force
// at the instant it names, not now.
TDateTime utcNow(const tSyncDatabase& db) {
    const TFileTime ft = DateTimeToFileTimeUTC(db.Now());
    return ft > 0 ? FileTimeToDateTimeSafe(ft) : NowGMT();
}

QString num(int64_t v) { return QString::number(v); }

}  // namespace

bool tIBOSyncDatabase::AddBinaryData(tDatabaseRec& rec, tRecordTypes DataType, const QByteArray& data,
                                     uint16_t SliceSize, uint32_t SeqID, uint32_t SeqNum, int32_t VolIdx,
                                     const QString& PathName, int64_t DependsOnSeqNum, int32_t CheckpointKind,
                                     const QString& DependsOnPathName) {
    if (syntheticDetails())
        DatabaseRunLog(QStringLiteral("AddBinaryData->FileID:") + num(rec.FileID) + QStringLiteral(", VolIdx:") +
                       num(VolIdx) + QStringLiteral(", CheckpointKind:") + num(CheckpointKind) +
                       QStringLiteral(", sequence #/ID: ") + num(SeqID) + u'/' + num(SeqNum) +
                       QStringLiteral(", DependsOnSeqNum:") + num(DependsOnSeqNum) + QStringLiteral(", SliceSize:") +
                       num(SliceSize) + QStringLiteral(", Len(Data):") + num(data.size()) +
                       QStringLiteral(", PathName:") + PathName);
    if (DataType != rtMD5) throw EDBException(QStringLiteral("AddBinaryData: data type must be MD5"));
    if (rec.FileID == 0) throw EDBException(QStringLiteral("AddBinaryData: rec.FileID=0"));
    if (!dmIBODatabase) return false;
    TDBLock lock(*this, QStringLiteral("AddBinData"));
    TFbConnection& conn = dmIBODatabase->Connection;
    bool saved = false;
    try {
        // A failed store must not take the other items' rows written since the last commit with it:
        // it goes back to here, not to the start of the transaction. The commit below ends the
        // savepoint.
        conn.ExecuteImmediate("SAVEPOINT " + kSavepoint);
        saved = true;
        // A version that depends on itself is refused before anything is marked or written.
        if (DependsOnSeqNum == int64_t(SeqNum)) throw EDBException(QStringLiteral("SeqNum=DependsOnSeqNum (1)"));
        if (SeqID > uint32_t(INT32_MAX) || SeqNum > uint32_t(INT32_MAX) || DependsOnSeqNum < INT32_MIN ||
            DependsOnSeqNum > INT32_MAX)
            throw EDBException(QStringLiteral("Value out of range"));
        MarkBinaryDataFlag(rec, rtMD5, VolIdx);

        // A new full upload starts a new chain: the item's checksums of every kind on the slot go.
        // Not through DeleteBinaryRecords, whose occasional commit would end the savepoint.
        if (CheckpointKind == 6) {
            QByteArray sql = "DELETE FROM MDFIVES WHERE (ID=" + QByteArray::number(rec.FileID) + ")";
            if (VolIdx != 0) sql += " AND ((VOLIDX=" + QByteArray::number(VolIdx) + ") OR (VOLIDX=0))";
            conn.ExecuteImmediate(sql);
        }

        // The version's alternate first: the row refers to it, and editing it may move rows of
        // slot 0 (and their checksums) to this slot.
        const int32_t altNum = AddOrEditOneAlternate(rec, VolIdx, PathName, CheckpointKind, SeqID, SeqNum,
                                                     DependsOnSeqNum, DependsOnPathName);
        if (altNum <= 0) throw EDBException(QStringLiteral("AddBinaryData: no alternate for ") + PathName);

        // The new data replaces the older data of the same kind; of two such rows (one imported for
        // every slot) the slot's own is the one to replace.
        std::optional<TRowKey> old;
        {
            TFbQuery find(conn, "SELECT * FROM MDFIVES WHERE " + kItemOnSlot + " AND (KIND=:DESIREDKIND)");
            find.SetInt("ID", rec.FileID);
            find.SetInt("VOLIDX", VolIdx);
            find.SetInt("DESIREDKIND", CheckpointKind);
            for (find.Open(); !find.Eof(); find.Next()) {
                const TRowKey key{int32_t(find.AsInt("ID")), int32_t(find.AsInt("VOLIDX")),
                                  int32_t(find.AsInt("KIND"))};
                if (!old || key.VolIdx == VolIdx) old = key;
            }
            find.Close();
        }

        const QByteArray columns = "ID=:ID, VOLIDX=:VOLIDX, KIND=:KIND, SEQID=:SEQID, SEQNUM=:SEQNUM, "
                                   "DEPENDSONSEQUENCENUMBER=:DEPENDSONSEQUENCENUMBER, UPDATED=:UPDATED, "
                                   "SLICESIZE=:SLICESIZE, FLAGS=1, ALTNUM=:ALTNUM, DATA=NULL";
        TFbQuery write(conn, old ? "UPDATE MDFIVES SET " + columns +
                                       " WHERE (ID=:OLDID) AND (VOLIDX=:OLDVOLIDX) AND (KIND=:OLDKIND)"
                                 : QByteArray("INSERT INTO MDFIVES (ID, VOLIDX, KIND, SEQID, SEQNUM, "
                                              "DEPENDSONSEQUENCENUMBER, UPDATED, SLICESIZE, FLAGS, ALTNUM) VALUES "
                                              "(:ID, :VOLIDX, :KIND, :SEQID, :SEQNUM, :DEPENDSONSEQUENCENUMBER, "
                                              ":UPDATED, :SLICESIZE, 1, :ALTNUM)"));
        write.SetInt("ID", rec.FileID);
        write.SetInt("VOLIDX", VolIdx);
        write.SetInt("KIND", CheckpointKind);
        write.SetInt("SEQID", SeqID);
        write.SetInt("SEQNUM", SeqNum);
        write.SetInt("DEPENDSONSEQUENCENUMBER", DependsOnSeqNum);
        write.SetDateTime("UPDATED", utcNow(*this));
        write.SetInt("SLICESIZE", SliceSize);
        write.SetInt("ALTNUM", altNum);
        if (old) {
            write.SetInt("OLDID", old->ID);
            write.SetInt("OLDVOLIDX", old->VolIdx);
            write.SetInt("OLDKIND", old->Kind);
        }
        write.Execute();
        if (!data.isEmpty()) writeData(conn, TRowKey{rec.FileID, VolIdx, CheckpointKind}, data);

        CommitNow();
        return true;
    } catch (const std::exception& e) {
        DatabaseRunLog(QStringLiteral("AddBinaryData Exception: ") + DatabaseExceptionText(e));
        try {
            if (saved) {
                conn.ExecuteImmediate("ROLLBACK TO SAVEPOINT " + kSavepoint);
                conn.ExecuteImmediate("RELEASE SAVEPOINT " + kSavepoint);
            }
        } catch (const EFbError& undo) {
            DatabaseRunLog(QStringLiteral("AddBinaryData Exception: ") + undo.Message());
        }
        return false;
    }
}

QByteArray tIBOSyncDatabase::GetBinaryData(int32_t FileID, tRecordTypes DataType, uint16_t& SliceSize,
                                           uint32_t& SeqID, uint32_t& SeqNum, int32_t VolIdx, int32_t DesiredKind,
                                           int32_t MaxDistanceDays, uint32_t& Flags, int32_t& GotKind,
                                           QString* PathName) {
    if (syntheticDetails())
        DatabaseRunLog(QStringLiteral("GetBinaryData(FileID:") + num(FileID) + QStringLiteral(", VolIdx:") +
                       num(VolIdx) + QStringLiteral(", DesiredKind:") + num(DesiredKind) +
                       QStringLiteral(", MaxDistanceDays:") + num(MaxDistanceDays));
    if (DataType != rtMD5) throw EDBException(QStringLiteral("GetBinaryData: data type must be MD5"));
    if (FileID == 0) throw EDBException(QStringLiteral("GetBinaryData: rec.FileID=0"));
    // No kind is longer-lived than the initial full upload: nothing to fall back on either.
    if (DesiredKind > 6 || !dmIBODatabase) return {};
    {
        TDBLock lock(*this, QStringLiteral("GetBinData"));
        TFbConnection& conn = dmIBODatabase->Connection;
        try {
            QByteArray sql = "SELECT FIRST 1 * FROM MDFIVES WHERE " + kItemOnSlot;
            if (DesiredKind <= 0) sql += " ORDER BY UPDATED DESC ";
            else if (DesiredKind == 6) sql += " ORDER BY UPDATED ";
            else sql += " AND (KIND>=:DESIREDKIND) AND (UPDATED>=:MINDATE) ORDER BY UPDATED DESC ";
            TFbQuery q(conn, sql);
            q.SetInt("ID", FileID);
            q.SetInt("VOLIDX", VolIdx);
            if (DesiredKind >= 1 && DesiredKind <= 5) {
                q.SetInt("DESIREDKIND", DesiredKind);
                q.SetDateTime("MINDATE", std::max(std::floor(utcNow(*this)) - MaxDistanceDays, 1000.0));
            }
            if (syntheticDetails()) DatabaseRunLog(QString::fromUtf8(sql));
            q.Open();
            if (q.Eof()) throw EDBException(QStringLiteral("MDFIVES: EOF"));
            SeqID = uint32_t(q.AsInt("SEQID"));
            SeqNum = uint32_t(q.AsInt("SEQNUM"));
            SliceSize = uint16_t(q.AsInt("SLICESIZE"));
            Flags = uint32_t(q.AsInt("FLAGS"));
            GotKind = int32_t(q.AsInt("KIND"));
            const int32_t rowVolIdx = int32_t(q.AsInt("VOLIDX"));
            const int64_t altNum = q.AsInt("ALTNUM");
            const TDateTime updated = q.AsDateTime("UPDATED");
            q.Close();
            if (PathName) {
                *PathName = GetPathNameForAltNum(FileID, VolIdx, altNum);
                if (syntheticDetails())
                    DatabaseRunLog(QStringLiteral("Got alt for ID ") + num(FileID) + QStringLiteral(" #") +
                                   num(altNum) + QStringLiteral(" on vol ") + num(VolIdx) + QStringLiteral(": ") +
                                   *PathName);
            }
            QByteArray data = readData(conn, TRowKey{FileID, rowVolIdx, GotKind});
            if (syntheticDetails()) {
                DatabaseRunLog(QStringLiteral("Got binary data, desired kind=") + num(DesiredKind) +
                               QStringLiteral(", MaxDistanceDays=") + num(MaxDistanceDays) +
                               QStringLiteral(" -> got kind=") + num(GotKind) + QStringLiteral(", VolIdx=") +
                               num(rowVolIdx) + QStringLiteral(", SliceSize=") + num(SliceSize) +
                               QStringLiteral(", len=") + num(data.size()) + QStringLiteral(" dated ") +
                               DateTimeToStr(updated) + QStringLiteral(" (UTC), got sequence #/ID: ") + num(SeqNum) +
                               u'/' + num(SeqID));
                if (PathName) DatabaseRunLog(QStringLiteral("Depends on ") + *PathName);
            }
            return data;
        } catch (const std::exception& e) {
            if (syntheticDetails()) DatabaseRunLog(DatabaseExceptionText(e));
        }
    }
    // Older or shorter-lived checksums still save most of an upload: ask more leniently, step by step.
    if (DesiredKind >= 2 && DesiredKind <= 5)
        return GetBinaryData(FileID, DataType, SliceSize, SeqID, SeqNum, VolIdx, 1, MaxDistanceDays, Flags, GotKind,
                             PathName);
    if (DesiredKind == 1 && MaxDistanceDays < 36500)
        return GetBinaryData(FileID, DataType, SliceSize, SeqID, SeqNum, VolIdx, 1, 36500, Flags, GotKind, PathName);
    if (DesiredKind == 1)
        return GetBinaryData(FileID, DataType, SliceSize, SeqID, SeqNum, VolIdx, 0, 36500, Flags, GotKind, PathName);
    if (syntheticDetails()) DatabaseRunLog(QStringLiteral("Giving up getting binary data."));
    return {};
}

bool tIBOSyncDatabase::BinaryDataPresentForEncodedName(int32_t FileID, int32_t VolIdx, const QString& EncodedName) {
    if (!dmIBODatabase) return false;
    TDBLock lock(*this, QStringLiteral("BinDataPresent"));
    const int32_t altNum = GetAltNumForPathName(FileID, VolIdx, EncodedName);
    if (altNum < 0) return false;
    try {
        TFbQuery q(dmIBODatabase->Connection,
                   "SELECT FIRST 1 UPDATED FROM MDFIVES WHERE " + kItemOnSlot + " AND (ALTNUM=:ALTNUM) ");
        q.SetInt("ID", FileID);
        q.SetInt("VOLIDX", VolIdx);
        q.SetInt("ALTNUM", altNum);
        q.Open();
        return !q.Eof();
    } catch (const EFbError&) {
        return false;
    }
}

bool tIBOSyncDatabase::BinaryDataIsCurrentFor(int32_t FileID, int32_t VolIdx, int64_t FileTime, int64_t FileSize,
                                              bool IgnoreSmallTimeDifferences, bool IgnoreExactHourDifferences,
                                              uint32_t Flags, int32_t MaxExactHourDiff, int32_t MaxSecondsDiff) {
    if (FileID == 0 || !dmIBODatabase) return false;
    TDBLock lock(*this, QStringLiteral("BinDataCurrent"));
    bool current = false;
    try {
        int64_t altNum = 0;
        TDateTime updated = 0;
        {
            TFbQuery q(dmIBODatabase->Connection,
                       "SELECT FIRST 1 ALTNUM,UPDATED FROM MDFIVES WHERE " + kItemOnSlot + " ORDER BY UPDATED DESC ");
            q.SetInt("ID", FileID);
            q.SetInt("VOLIDX", VolIdx);
            q.Open();
            if (q.Eof()) return false;
            altNum = q.AsInt("ALTNUM");
            updated = q.AsDateTime("UPDATED");
        }
        // The version's name says which state of the file the checksums were taken of.
        DirType version;
        bool placeholder = false;
        DemangleDirEntry(GetPathNameForAltNum(FileID, VolIdx, altNum), version, placeholder, false, true, false);
        const TFileTime fileTime = FileTime;
        current = (CompareFileTimes(version.Time, fileTime, true) == 0 ||
                   FileTimesMatchWithTolerance(version.Time, fileTime, IgnoreSmallTimeDifferences,
                                               IgnoreExactHourDifferences, Flags, MaxExactHourDiff, MaxSecondsDiff)) &&
                  version.Size == FileSize;
        // A name without a time: checksums stored after the file was last written describe it.
        if (!current && version.Time == 0) current = updated > FileTimeToDateTimeSafe(fileTime);
    } catch (const std::exception&) {
    }
    return current;
}

TDateTime tIBOSyncDatabase::GetLastMD5DateWithKindUTC(int32_t FileID, int32_t VolIdx, int32_t& FoundCPKind) {
    FoundCPKind = 0;
    if (!dmIBODatabase) return 0;
    TDBLock lock(*this, QStringLiteral("LastMD5Date"));
    try {
        TFbQuery q(dmIBODatabase->Connection, "SELECT FIRST 1 UPDATED,KIND\n  FROM MDFIVES WHERE " + kItemOnSlot +
                                                  "\n AND (KIND>0)\n  ORDER BY UPDATED DESC ");
        q.SetInt("ID", FileID);
        q.SetInt("VOLIDX", VolIdx);
        q.Open();
        if (q.Eof()) return 0;
        const TDateTime updated = q.AsDateTime("UPDATED");
        FoundCPKind = int32_t(q.AsInt("KIND"));
        return updated;
    } catch (const EFbError&) {
        FoundCPKind = 0;
        return 0;
    }
}

int64_t tIBOSyncDatabase::GetMaxSequenceNumber(int32_t FileID, int32_t VolIdx, uint32_t SeqID) {
    if (!dmIBODatabase) return 0;
    TDBLock lock(*this, QStringLiteral("MaxSeqNum"));
    try {
        TFbQuery q(dmIBODatabase->Connection,
                   "SELECT MAX(SEQNUM) AS MAXSEQNUM\n  FROM MDFIVES WHERE " + kItemOnSlot + "\n AND SEQID=:SEQID");
        q.SetInt("ID", FileID);
        q.SetInt("VOLIDX", VolIdx);
        q.SetInt("SEQID", SeqID);
        q.Execute();
        return q.Eof() ? 0 : q.AsInt("MAXSEQNUM");
    } catch (const EFbError&) {
        return 0;
    }
}
