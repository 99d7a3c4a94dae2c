// A thin access layer over the Firebird client library's object interface: one connection with
// its one transaction, and queries with named parameters (":NAME", as the statements of the
// file-list database are written) whose result rows are read by column name.
//
// Texts go in and come out as the bytes the columns hold; the connection declares no character
// set, so UTF-8 bytes pass unchanged into the UTF8 columns. Date-time values are the program's
// TDateTime, converted to and from Firebird's TIMESTAMP without any zone conversion.
//
// Failure contract: every failure of the library raises EFbError with the engine's message and
// its SQL code; a value that does not fit its parameter raises EFbError as well (SQL code -802).
#pragma once

#include <functional>

#include <atomic>

#include "foundation/date_time.h"
#include "foundation/exceptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

// Test seam: while above 0, each commit fails (and counts it down) as on a full disk, so that tests
// show what a run makes of a database it cannot write.
extern std::atomic<int> FbCommitFailuresForTest;

class EFbError : public Exception {
public:
    EFbError(const QString& message, int sqlCode) : Exception(message), SqlCode(sqlCode) {}
    int SqlCode;
};

// The parameter block of an attachment, built item by item.
class TFbParamBlock {
public:
    TFbParamBlock();
    void AddString(uint8_t tag, const QByteArray& value);
    void AddInt(uint8_t tag, int32_t value);
    void AddTag(uint8_t tag);
    // A value that must never reach a log (a password).
    void AddSecret(uint8_t tag, const QByteArray& value);
    const QByteArray& Bytes() const { return Data; }
    bool IsSecretByte(qsizetype index) const;

private:
    QByteArray Data;
    QList<QPair<qsizetype, qsizetype>> Secrets;
};

class TFbConnection {
public:
    TFbConnection() = default;
    ~TFbConnection();
    TFbConnection(const TFbConnection&) = delete;
    TFbConnection& operator=(const TFbConnection&) = delete;

    void Attach(const QByteArray& target, const TFbParamBlock& dpb);
    void Create(const QByteArray& target, const TFbParamBlock& dpb);
    // Commits nothing: an open transaction is rolled back by the engine.
    void Detach();
    bool Connected() const { return Att != nullptr; }
    // What Attach or Create was given: the file (or server and file) this connection is attached to.
    const QByteArray& Target() const { return AttachedTo; }
    // The transaction only reads (set before it starts).
    bool ReadOnly = false;

    // The one transaction (snapshot), started on first use.
    Firebird::ITransaction* Transaction();
    Firebird::IAttachment* Attachment() const { return Att; }
    bool InTransaction() const { return Tra != nullptr; }
    // Retaining commits keep open cursors usable; the final commit ends the transaction.
    void CommitRetaining();
    void Commit();
    void RollbackRetaining();
    void Rollback();

    // One statement without parameters or result, in the transaction.
    void ExecuteImmediate(const QByteArray& sql);

    // A number the engine reports about the attached database (an isc_info_* item such as
    // isc_info_forced_writes); -1 when the engine does not report it.
    int64_t DatabaseInfo(uint8_t item);
    // The rows of the table of this relation ID that this attachment inserted, updated or deleted
    // since it was made (committed or not), as the engine counts them; -1 when it does not say.
    int64_t WritesToTable(int32_t RelationId);

    // What this connection asked of the engine since it was made: statements executed or opened
    // (prepared ones and immediate ones alike), statements prepared, and commits (retaining or
    // final). The run log's database line gives them, so that the cost of a run can be told per item.
    int64_t StatementsRun = 0;
    int64_t StatementsPrepared = 0;
    int64_t Commits = 0;
    // Counts what may have changed the rows this connection sees: executions of statements without
    // a result set, immediate statements, commits (a new snapshot sees what other attachments
    // wrote), rollbacks, attaches and detaches. A read made while it stands where it stood at an
    // earlier read finds what that read found.
    int64_t Changes = 0;

    // Called before every use of the engine through this connection or its statements (setting a
    // parameter included): a connection whose writes a thread of their own applies waits there
    // until that thread is done with them, so that the engine serves one thread at a time. Empty:
    // nothing to wait for.
    std::function<void()> BeforeEngineUse;
    void AwaitEngine() {
        if (BeforeEngineUse) BeforeEngineUse();
    }

private:
    Firebird::IAttachment* Att = nullptr;
    Firebird::ITransaction* Tra = nullptr;
    QByteArray AttachedTo;
};

// A prepared statement with named parameters and, for a SELECT, an open cursor on one row at a
// time. Parameter values stay set between executions.
class TFbQuery {
public:
    TFbQuery(TFbConnection& connection, const QByteArray& sql);
    ~TFbQuery();
    TFbQuery(const TFbQuery&) = delete;
    TFbQuery& operator=(const TFbQuery&) = delete;

    // Replaces the text; the statement is prepared again on next use.
    void SetSql(const QByteArray& sql);
    const QByteArray& Sql() const { return Text; }

    bool HasParam(const QByteArray& name);
    void SetNull(const QByteArray& name);
    void SetInt(const QByteArray& name, int64_t value);
    void SetText(const QByteArray& name, const QByteArray& value);
    void SetDateTime(const QByteArray& name, TDateTime value);

    // A statement without result set; a singleton SELECT fills the current row (Eof tells whether
    // one came back).
    void Execute();
    // Execute without adding to the connection's count of statements run: for a statement that
    // another thread runs for whoever counted it when handing it over.
    void ExecuteCountedElsewhere();
    // Opens the cursor on the first row; Eof when there is none.
    void Open();
    // Open without adding to the connection's count of statements run: for the further ranges of
    // one read, and the look that sets it up, counted once when the read itself opens.
    void OpenCountedElsewhere();
    void Next();
    void Close();
    bool Active() const { return Cursor != nullptr || RowLoaded; }
    bool Eof() const { return !RowLoaded; }

    bool HasColumn(const QByteArray& name);
    bool IsNull(const QByteArray& name) const;
    // NULL reads as 0 or empty.
    int64_t AsInt(const QByteArray& name) const;
    QByteArray AsText(const QByteArray& name) const;
    TDateTime AsDateTime(const QByteArray& name) const;
    // A column's place (the statement is prepared first), -1 when there is none; the row's
    // fields are then read by place, as above, without looking the name up for every row.
    int ColumnIndex(const QByteArray& name);
    bool IsNullAt(int index) const;
    int64_t AsIntAt(int index) const;
    QByteArray AsTextAt(int index) const;
    // A character column's bytes where the row holds them, valid until the next row; empty for
    // NULL, and for a column of another type.
    QByteArrayView TextViewAt(int index) const;
    TDateTime AsDateTimeAt(int index) const;

private:
    // Where a parameter's value and NULL flag lie in InBuf, read once when the statement is prepared.
    struct TParamPlace {
        unsigned Offset = 0, NullOffset = 0, Type = 0, Length = 0;
    };
    struct TParam {
        QByteArray Name;
        QList<int> Positions;
        std::vector<TParamPlace> Places;  // one per position
    };
    const TParam* findParam(const QByteArray& name);
    // The parameter found last: a record's values are set in the order of the statement's names.
    int LastParam = -1;
    void prepare();
    void release();
    void execute(bool Count);
    void open(bool Count);
    int column(const QByteArray& name) const;
    void setParamBytes(const QByteArray& name, int type, const void* data, int64_t intValue, const QByteArray* text,
                       bool isNull);

    TFbConnection& Conn;
    QByteArray Text;
    Firebird::IStatement* Stmt = nullptr;
    Firebird::IMessageMetadata* InMeta = nullptr;
    Firebird::IMessageMetadata* OutMeta = nullptr;
    Firebird::IResultSet* Cursor = nullptr;
    std::vector<unsigned char> InBuf;
    std::vector<unsigned char> OutBuf;
    QList<TParam> Params;
    QList<QByteArray> Columns;
    // The upper-case column names and their places, for look-ups by name.
    QHash<QByteArray, int> ColumnPlacesByName;
    // Where each output column lies in OutBuf, read once when the statement is prepared: a row's
    // fields are then read without asking the metadata again.
    struct TColumn {
        unsigned Offset = 0, NullOffset = 0, Type = 0, Length = 0;
    };
    std::vector<TColumn> ColumnPlaces;
    // The column found last: rows are read column after column, so the next is looked for first.
    mutable int LastColumn = -1;
    bool RowLoaded = false;
    bool NoResultSet = false;
};

// Firebird's TIMESTAMP as the program's date-time, and back.
void DateTimeToFbTimestamp(TDateTime t, int32_t& date, uint32_t& time);
TDateTime FbTimestampToDateTime(int32_t date, uint32_t time);
