/*
 * Runs SQL on a Firebird database through one attachment and one transaction, moving values
 * between the program's types and the raw message buffers of the engine. A query is prepared on
 * first need: its named parameters become '?', the connection supplies or starts the transaction,
 * and the place of each parameter and column in the buffers is recorded. Setters then write the
 * input buffer, executing or opening hands it to the engine, and getters read the output buffer,
 * which holds one row at a time. Queries on a connection share its transaction, so the connection
 * must be attached before the first prepare, and ending the transaction concerns them all.
 */
#include "database/fb_access.h"
#include "database/fb_guarded.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <QStringList>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

using namespace Firebird;

namespace {

IMaster* master() {
    return fbclient::Master();
}


// Days between Firebird's date origin (17 November 1858) and the program's (30 December 1899).
constexpr int32_t kDateShift = 15018;
// A day has 24 * 3600 seconds of 10000 units each, which gives 864000000.
constexpr double kTimeUnitsPerDay = 864000000.0;  // 1/10000 s

// ":NAME" outside quoted text becomes '?'; names come back in order of appearance.
QByteArray positionalSql(const QByteArray& sql, QList<QByteArray>& names) {
    // The list gets one upper-case entry per '?', repeats included, so an entry's index is also
    // the parameter's position in the input metadata: "A = :id OR B = :ID" yields ID, ID.
    QByteArray out;
    out.reserve(sql.size());
    char quote = 0;
    for (int i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // Quoted text is copied up to the same quote character. A doubled quote, as in 'it''s :x',
        // closes and reopens at once, so the colon after it still counts as quoted.
        if (quote) {
            out += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            continue;
        }
        // A name must begin with a letter or an underscore, so a lone colon or ":1" is copied
        // unchanged.
        if (c == ':' && i + 1 < sql.size() && (std::isalpha(uchar(sql[i + 1])) || sql[i + 1] == '_')) {
            int j = i + 1;
            while (j < sql.size() && (std::isalnum(uchar(sql[j])) || sql[j] == '_' || sql[j] == '$')) ++j;
            names.append(sql.mid(i + 1, j - i - 1).toUpper());
            out += '?';
            // The loop's own increment then lands on j, the first character after the name.
            i = j - 1;
            continue;
        }
        out += c;
    }
    return out;
}

// Opens a database through the dispatcher; `open` calls the provider's attach or create with the
// status, the target, the block's length and its bytes.
template <typename Open>
IAttachment* openAttachment(const QByteArray& target, const TFbParamBlock& dpb, Open open) {
    return fbcall::Guarded([&](ThrowStatusWrapper& st) {
        IProvider* prov = master()->getDispatcher();
        IAttachment* a = nullptr;
        // The dispatcher is reference-counted and must be given back on both paths, so a failed
        // open releases it before the exception goes on to Guarded.
        try {
            a = open(prov, &st, target.constData(), unsigned(dpb.Bytes().size()),
                     reinterpret_cast<const unsigned char*>(dpb.Bytes().constData()));
        } catch (...) {
            prov->release();
            throw;
        }
        prov->release();
        return a;
    });
}

// Takes the handle out of `slot` and ends it with `finish`; when that fails the handle is only released.
template <typename T, typename F>
void finishOrRelease(T*& slot, F&& finish) {
    // The slot is emptied before the engine is called, so the owner cannot end the same handle
    // twice, whatever the call does. On success the ending call itself releases the interface,
    // which is why release() appears only in the failure branch.
    T* handle = slot;
    slot = nullptr;
    try {
        fbcall::Guarded([&](ThrowStatusWrapper& st) { finish(handle, &st); });
    } catch (const EFbError&) {
        handle->release();
    }
}

// The bytes of a character column (VARCHAR without its length word, CHAR with its padding); nothing
// for other types.
[[noreturn]] void overflow(const QByteArray& name) {
    // Raised both for a value too large for its field and for one whose kind the field cannot
    // take, such as a date-time for an integer parameter.
    throw EFbError(QStringLiteral("arithmetic exception, numeric overflow, or string truncation (parameter %1)")
                       .arg(QString::fromLatin1(name)),
                   -802);
}

}  // namespace

// For example, 2.5 gives date 15020 and time 432000000 (noon), and -1.25 gives date 15017 and time
// 216000000 (06:00 on the day before the origin).
void DateTimeToFbTimestamp(TDateTime t, int32_t& date, uint32_t& time) {
    // The whole-day part is the day (also before the origin); the fraction counts from midnight.
    double days = std::trunc(t);
    int64_t units = std::llround(std::fabs(t - days) * kTimeUnitsPerDay);
    // Rounding can fill up the whole day, and 864000000 is not a valid time of day. A value of
    // 2.999999999999 therefore becomes day 3 at midnight.
    if (units >= int64_t(kTimeUnitsPerDay)) {
        units -= int64_t(kTimeUnitsPerDay);
        days += t < 0 ? -1 : 1;
    }
    date = int32_t(days) + kDateShift;
    time = uint32_t(units);
}

TDateTime FbTimestampToDateTime(int32_t date, uint32_t time) {
    // Before the origin the fraction is subtracted, because it counts from midnight although the
    // day number is negative: date 15017 with time 216000000 gives -1 - 0.25 = -1.25.
    const double days = double(date - kDateShift);
    const double frac = double(time) / kTimeUnitsPerDay;
    return days < 0 ? days - frac : days + frac;
}

// ---- Parameter block.

TFbParamBlock::TFbParamBlock() { Data.append(char(isc_dpb_version1)); }

// An item is its tag, one length byte and the value. One byte can state at most 255, so a longer
// value is cut, and the length and the copied bytes must use the same limit or the items after it
// would be misread.
void TFbParamBlock::AddString(uint8_t tag, const QByteArray& value) {
    Data.append(char(tag));
    Data.append(char(uint8_t(std::min<qsizetype>(value.size(), 255))));
    Data.append(value.left(255));
}

// The value goes in as four bytes, lowest first, whatever the machine's byte order: 300 is stored
// as 2C 01 00 00.
void TFbParamBlock::AddInt(uint8_t tag, int32_t value) {
    Data.append(char(tag));
    Data.append(char(4));
    for (int i = 0; i < 4; ++i) Data.append(char((uint32_t(value) >> (8 * i)) & 0xFF));
}

void TFbParamBlock::AddSecret(uint8_t tag, const QByteArray& value) {
    AddString(tag, value);
    // This must repeat the cut made in AddString, since the range is found by counting back from
    // the end of the block. A six-byte value added first ends at size 9, so its range starts at 3,
    // after the version, tag and length bytes.
    const qsizetype n = std::min<qsizetype>(value.size(), 255);
    Secrets.append({Data.size() - n, n});
}

bool TFbParamBlock::IsSecretByte(qsizetype index) const {
    for (const auto& r : Secrets)
        if (index >= r.first && index < r.first + r.second) return true;
    return false;
}

// A tag without a value still needs its length byte, which is zero.
void TFbParamBlock::AddTag(uint8_t tag) {
    Data.append(char(tag));
    Data.append(char(0));
}

// ---- Connection.

TFbConnection::~TFbConnection() {
    // An EFbError leaving a destructor would end the program. Detach has already cleared its
    // handles by the time it reports one.
    try {
        Detach();
    } catch (const EFbError&) {
    }
}

// The old attachment goes first, and if ending it fails no new one is made. The target is stored
// only after the open succeeds, so a failed attach leaves the connection detached with an empty
// target.
void TFbConnection::Attach(const QByteArray& target, const TFbParamBlock& dpb) {
    AwaitEngine();
    Detach();
    ++Changes;
    Att = openAttachment(target, dpb, [](IProvider* prov, auto... args) { return prov->attachDatabase(args...); });
    AttachedTo = target;
}

void TFbConnection::Create(const QByteArray& target, const TFbParamBlock& dpb) {
    AwaitEngine();
    Detach();
    ++Changes;
    Att = openAttachment(target, dpb, [](IProvider* prov, auto... args) { return prov->createDatabase(args...); });
    AttachedTo = target;
}

void TFbConnection::Detach() {
    AwaitEngine();
    ++Changes;
    // The engine refuses to detach while a transaction is active, so the rollback comes first. Its
    // failure is swallowed and does not keep the detach from being tried.
    if (Tra) finishOrRelease(Tra, [](ITransaction* t, ThrowStatusWrapper* st) { t->rollback(st); });
    if (Att) {
        IAttachment* a = Att;
        // Cleared before the call so that the connection counts as detached even when the engine
        // reports an error, which is passed on to the caller.
        Att = nullptr;
        AttachedTo.clear();
        try {
            fbcall::Guarded([&](ThrowStatusWrapper& st) { a->detach(&st); });
        } catch (const EFbError&) {
            a->release();
            throw;
        }
    }
}

// The transaction, once started, is handed out again until Commit, Rollback or Detach ends it; the
// retaining calls leave it in place. ReadOnly is looked at only when a transaction starts, so a
// change to it has no effect on the running one.
ITransaction* TFbConnection::Transaction() {
    AwaitEngine();
    if (!Att) throw EFbError(QStringLiteral("No Database"), -904);
    if (!Tra) {
        // Snapshot isolation ("concurrency"), waiting for locks.
        static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};
        static const unsigned char readTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_concurrency, isc_tpb_wait};
        const unsigned char* block = ReadOnly ? readTpb : tpb;
        const unsigned size = ReadOnly ? sizeof readTpb : sizeof tpb;
        Tra = fbcall::Guarded([&](ThrowStatusWrapper& st) { return Att->startTransaction(&st, size, block); });
    }
    return Tra;
}

std::atomic<int> FbCommitFailuresForTest{0};

namespace {
// With the counter at 2, the next two commits throw and the third goes through. Commits call this
// before touching their counters, so a simulated failure leaves the connection's state as it was.
void failCommitForTest() {
    if (FbCommitFailuresForTest.load() <= 0) return;
    --FbCommitFailuresForTest;
    throw EFbError(QStringLiteral("I/O error during \"write\" operation: No space left on device (test)"), -902);
}
}  // namespace

void TFbConnection::CommitRetaining() {
    AwaitEngine();
    if (!Tra) return;
    failCommitForTest();
    // Counted before the engine is asked, so a commit that the engine refuses is included.
    ++Commits;
    ++Changes;
    fbcall::Guarded([&](ThrowStatusWrapper& st) { Tra->commitRetaining(&st); });
}

void TFbConnection::Commit() {
    AwaitEngine();
    if (!Tra) return;
    failCommitForTest();
    ++Commits;
    ++Changes;
    fbcall::Guarded([&](ThrowStatusWrapper& st) { Tra->commit(&st); });
    // Reached only when the commit succeeded. After a failure the transaction is still held, and
    // the caller can retry or roll back.
    Tra = nullptr;
}

void TFbConnection::RollbackRetaining() {
    AwaitEngine();
    ++Changes;
    if (Tra) fbcall::Guarded([&](ThrowStatusWrapper& st) { Tra->rollbackRetaining(&st); });
}

void TFbConnection::Rollback() {
    AwaitEngine();
    ++Changes;
    if (!Tra) return;
    ITransaction* t = Tra;
    Tra = nullptr;
    fbcall::Guarded([&](ThrowStatusWrapper& st) { t->rollback(&st); });
}

void TFbConnection::ExecuteImmediate(const QByteArray& sql) {
    // This call also waits for the engine and raises when there is no attachment, so Att can be
    // used below without a check of its own.
    ITransaction* t = Transaction();
    ++StatementsRun;
    ++Changes;
    fbcall::Guarded([&](ThrowStatusWrapper& st) {
        Att->execute(&st, t, unsigned(sql.size()), sql.constData(), SQL_DIALECT_V6, nullptr, nullptr, nullptr,
                     nullptr);
    });
}

int64_t TFbConnection::DatabaseInfo(uint8_t item) {
    AwaitEngine();
    if (!Att) throw EFbError(QStringLiteral("No Database"), -904);
    const unsigned char items[] = {item, isc_info_end};
    unsigned char answer[64] = {};
    fbcall::Guarded([&](ThrowStatusWrapper& st) { Att->getInfo(&st, sizeof items, items, sizeof answer, answer); });
    // The answer: the item, a two-byte length and the value, both little-endian.
    if (answer[0] != item) return -1;
    const int length = int(FbPortableInteger(answer + 1, 2));
    // More than 8 bytes would not fit the int64_t result. For a four-byte value the length reads 4
    // and the value lies in bytes 3 to 6 of the answer.
    if (length <= 0 || length > 8 || 3 + length > int(sizeof answer)) return -1;
    return FbPortableInteger(answer + 3, length);
}

// Sums the three kinds of write for one table from the engine's counters. An answer that does not
// have the expected shape gives -1 rather than a partial sum.
int64_t TFbConnection::WritesToTable(int32_t RelationId) {
    AwaitEngine();
    if (!Att) throw EFbError(QStringLiteral("No Database"), -904);
    const unsigned char items[] = {isc_info_insert_count, isc_info_update_count, isc_info_delete_count, isc_info_end};
    std::vector<unsigned char> answer(16384);
    fbcall::Guarded([&](ThrowStatusWrapper& st) {
        Att->getInfo(&st, sizeof items, items, unsigned(answer.size()), answer.data());
    });
    // Per item: the item, a two-byte length, then per table written its two-byte relation ID and
    // a four-byte count, all little-endian.
    int64_t writes = 0;
    size_t at = 0;
    int itemsSeen = 0;
    while (at < answer.size() && answer[at] != isc_info_end) {
        const unsigned char item = answer[at];
        // This also catches the engine's marker for an answer that did not fit the buffer.
        if (item != isc_info_insert_count && item != isc_info_update_count && item != isc_info_delete_count)
            return -1;
        if (at + 3 > answer.size()) return -1;
        // The mask keeps the two-byte length within 0 to 65535, even if it was read as a signed
        // number.
        const size_t length = size_t(FbPortableInteger(&answer[at + 1], 2)) & 0xFFFF;
        // An item listing two tables has length 12: its entries start at at + 3 and at + 9, and
        // the next item at at + 15. The end is checked against the buffer before an entry is read.
        const size_t end = at + 3 + length;
        if (end > answer.size() || length % 6 != 0) return -1;
        for (size_t p = at + 3; p < end; p += 6)
            if ((FbPortableInteger(&answer[p], 2) & 0xFFFF) == RelationId) writes += FbPortableInteger(&answer[p + 2], 4);
        at = end;
        ++itemsSeen;
    }
    // All three items must have been read, because a missing one would make the sum too low
    // without any sign of it.
    return itemsSeen == 3 ? writes : -1;
}

// ---- Query.

TFbQuery::TFbQuery(TFbConnection& connection, const QByteArray& sql) : Conn(connection), Text(sql) {}

// Releasing an open cursor or a prepared statement goes through Conn, so the connection must
// outlive its queries.
TFbQuery::~TFbQuery() {
    try {
        release();
    } catch (const EFbError&) {
    }
}

// Parameter values go with the old statement and have to be set again, even for names that the new
// text shares.
void TFbQuery::SetSql(const QByteArray& sql) {
    release();
    Text = sql;
}

// Returns the query to its unprepared state. The cursor is closed before its statement is freed,
// and clearing Stmt is what makes the next prepare() do its work again.
void TFbQuery::release() {
    if (Stmt || Cursor) Conn.AwaitEngine();
    Close();
    if (InMeta) InMeta->release();
    if (OutMeta) OutMeta->release();
    InMeta = OutMeta = nullptr;
    if (Stmt) finishOrRelease(Stmt, [](IStatement* s, ThrowStatusWrapper* st) { s->free(st); });
    Params.clear();
    Columns.clear();
    ColumnPlacesByName.clear();
    ColumnPlaces.clear();
    LastColumn = -1;
    InBuf.clear();
    OutBuf.clear();
}

void TFbQuery::prepare() {
    // Waits even when the statement is already prepared, because the setters pass through here and
    // then write InBuf, which the engine reads during an execution.
    Conn.AwaitEngine();
    if (Stmt) return;
    QList<QByteArray> names;
    const QByteArray sql = positionalSql(Text, names);
    ITransaction* t = Conn.Transaction();
    ++Conn.StatementsPrepared;
    fbcall::Guarded([&](ThrowStatusWrapper& st) {
        // The flag has the metadata sent along with the prepare, which saves further round trips
        // for the questions below.
        Stmt = Conn.Attachment()->prepare(&st, t, unsigned(sql.size()), sql.constData(), SQL_DIALECT_V6,
                                          IStatement::PREPARE_PREFETCH_METADATA);
        InMeta = Stmt->getInputMetadata(&st);
        OutMeta = Stmt->getOutputMetadata(&st);
        InBuf.assign(InMeta->getMessageLength(&st), 0);
        OutBuf.assign(OutMeta->getMessageLength(&st), 0);
        // Every parameter starts NULL.
        for (unsigned i = 0; i < InMeta->getCount(&st); ++i)
            *reinterpret_cast<short*>(&InBuf[InMeta->getNullOffset(&st, i)]) = -1;
        for (unsigned i = 0; i < OutMeta->getCount(&st); ++i) {
            Columns.append(QByteArray(OutMeta->getAlias(&st, i)).toUpper());
            // When two columns share a name, the look-up by name keeps the first; the later one
            // can still be read by its place.
            if (!ColumnPlacesByName.contains(Columns.back())) ColumnPlacesByName.insert(Columns.back(), int(i));
            // The lowest bit of an SQL type only says that the column may be NULL. Without it, the
            // type compares equal to the SQL_ constants: 497 becomes 496, SQL_LONG.
            ColumnPlaces.push_back(TColumn{OutMeta->getOffset(&st, i), OutMeta->getNullOffset(&st, i),
                                           OutMeta->getType(&st, i) & ~1u, OutMeta->getLength(&st, i)});
        }
        const unsigned type = Stmt->getType(&st);
        // Statements such as EXECUTE PROCEDURE may return a row but have no cursor, so they count
        // as having no result set and execute() takes their row directly.
        NoResultSet = type != isc_info_sql_stmt_select && type != isc_info_sql_stmt_select_for_upd;
    });
    // Repeated names are gathered under one parameter: the names X, Y, X give X the positions 0
    // and 2 and Y the position 1, so setting X once fills both fields.
    for (int i = 0; i < names.size(); ++i) {
        int k = 0;
        while (k < Params.size() && Params[k].Name != names[i]) ++k;
        if (k == Params.size()) Params.append(TParam{names[i], {}, {}});
        Params[k].Positions.append(i);
    }
    fbcall::Guarded([&](ThrowStatusWrapper& st) {
        for (TParam& p : Params)
            for (const int pos : p.Positions) {
                const unsigned idx = unsigned(pos);
                p.Places.push_back(TParamPlace{InMeta->getOffset(&st, idx), InMeta->getNullOffset(&st, idx),
                                               InMeta->getType(&st, idx) & ~1u, InMeta->getLength(&st, idx)});
            }
    });
    LastParam = -1;
}

const TFbQuery::TParam* TFbQuery::findParam(const QByteArray& name) {
    const int n = int(Params.size());
    if (n == 0) return nullptr;
    // Tries the parameter after the last one found, wrapping around: with three parameters and
    // LastParam at 2 it looks at place 0, where the next record begins. The test for an empty list
    // above keeps the remainder from dividing by zero.
    const int next = (LastParam + 1) % n;
    if (Params[next].Name == name) {
        LastParam = next;
        return &Params[next];
    }
    // Stored names are upper case, so a name given in lower case never matches the quick test and
    // is found here.
    const QByteArray key = name.toUpper();
    for (int k = 0; k < n; ++k)
        if (Params[k].Name == key) {
            LastParam = k;
            return &Params[k];
        }
    return nullptr;
}

bool TFbQuery::HasParam(const QByteArray& name) {
    prepare();
    for (const TParam& p : Params)
        if (p.Name == name.toUpper()) return true;
    return false;
}

// The kind tells which argument carries the value: 1 is intValue, 2 is text, 3 is a date-time
// behind data; for NULL none of them is read. The field's own type then decides on the conversion.
void TFbQuery::setParamBytes(const QByteArray& name, int kind, const void* data, int64_t intValue,
                             const QByteArray* text, bool isNull) {
    prepare();
    const TParam* param = findParam(name);
    if (!param) throw EFbError(QStringLiteral("Parameter %1 not found").arg(QString::fromLatin1(name)), -206);
    // Each occurrence of the name has its own field. The NULL flag is cleared only after the value
    // is written, so a refused value leaves that field and its flag as they were.
    for (const TParamPlace& place : param->Places) {
        short* nullInd = reinterpret_cast<short*>(&InBuf[place.NullOffset]);
        unsigned char* field = &InBuf[place.Offset];
        if (isNull) {
            *nullInd = -1;
            continue;
        }
        const unsigned type = place.Type;
        const unsigned length = place.Length;
        switch (type) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            int64_t v = intValue;
            if (kind == 2) {  // text into a number: only plain digits are accepted
                bool ok = false;
                // Blanks around the number are allowed, so " 42 " is taken as 42, while "4.2" and
                // an empty text are refused.
                v = text->trimmed().toLongLong(&ok);
                if (!ok) overflow(name);
            } else if (kind == 3) {
                overflow(name);
            }
            if (type == SQL_SHORT) {
                // The range is checked before narrowing: 40000 exceeds the 32767 of a SMALLINT and
                // would otherwise be stored as a negative number.
                if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
                    overflow(name);
                *reinterpret_cast<int16_t*>(field) = int16_t(v);
            } else if (type == SQL_LONG) {
                if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
                    overflow(name);
                *reinterpret_cast<int32_t*>(field) = int32_t(v);
            } else {
                *reinterpret_cast<int64_t*>(field) = v;
            }
            break;
        }
        case SQL_DOUBLE:
            *reinterpret_cast<double*>(field) = kind == 3 ? *static_cast<const double*>(data) : double(intValue);
            break;
        case SQL_VARYING:
        case SQL_TEXT: {
            // An integer goes into a character field as its decimal digits.
            QByteArray bytes = kind == 2 ? *text : QByteArray::number(qlonglong(intValue));
            if (kind == 3) overflow(name);
            // Both sides are byte counts, so a UTF-8 letter of two bytes takes up two.
            if (unsigned(bytes.size()) > length) overflow(name);
            if (type == SQL_VARYING) {
                *reinterpret_cast<uint16_t*>(field) = uint16_t(bytes.size());
                // The first two bytes of a VARCHAR field hold its length, so the text starts after
                // them.
                std::memcpy(field + 2, bytes.constData(), size_t(bytes.size()));
            } else {
                // A CHAR field has no length of its own and is filled up with blanks: "AB" in a
                // field of five bytes is followed by three.
                std::memset(field, ' ', length);
                std::memcpy(field, bytes.constData(), size_t(bytes.size()));
            }
            break;
        }
        case SQL_TIMESTAMP: {
            if (kind != 3) overflow(name);
            int32_t d;
            uint32_t t;
            DateTimeToFbTimestamp(*static_cast<const double*>(data), d, t);
            reinterpret_cast<ISC_TIMESTAMP*>(field)->timestamp_date = d;
            reinterpret_cast<ISC_TIMESTAMP*>(field)->timestamp_time = t;
            break;
        }
        default:
            // Types without a case above, BOOLEAN among them, cannot be set as parameters.
            throw EFbError(QStringLiteral("Unsupported parameter type %1").arg(type), -804);
        }
        *nullInd = 0;
    }
}

void TFbQuery::SetNull(const QByteArray& name) { setParamBytes(name, 0, nullptr, 0, nullptr, true); }
void TFbQuery::SetInt(const QByteArray& name, int64_t value) { setParamBytes(name, 1, nullptr, value, nullptr, false); }
void TFbQuery::SetText(const QByteArray& name, const QByteArray& value) {
    setParamBytes(name, 2, nullptr, 0, &value, false);
}
void TFbQuery::SetDateTime(const QByteArray& name, TDateTime value) {
    setParamBytes(name, 3, &value, 0, nullptr, false);
}

void TFbQuery::Execute() { execute(true); }

void TFbQuery::ExecuteCountedElsewhere() { execute(false); }

void TFbQuery::execute(bool Count) {
    prepare();
    Close();
    if (!NoResultSet) {
        Open();
        // Close() is not used here because it would clear RowLoaded. The fetched row stays in
        // OutBuf and can be read after the cursor is gone, until the next execution.
        if (Cursor) {
            IResultSet* c = Cursor;
            Cursor = nullptr;
            fbcall::Guarded([&](ThrowStatusWrapper& st) { c->close(&st); });
        }
        return;
    }
    ITransaction* t = Conn.Transaction();
    if (Count) ++Conn.StatementsRun;
    ++Conn.Changes;
    fbcall::Guarded([&](ThrowStatusWrapper& st) {
        Stmt->execute(&st, t, InMeta, InBuf.data(), OutMeta, OutBuf.empty() ? nullptr : OutBuf.data());
    });
    // A statement with output columns has put its one row into OutBuf, so the getters may read it.
    RowLoaded = !Columns.isEmpty();
}

void TFbQuery::Open() { open(true); }

void TFbQuery::OpenCountedElsewhere() { open(false); }

// Loads the first row itself, so a reading loop tests Eof first and calls Next at its end.
void TFbQuery::open(bool Count) {
    prepare();
    Close();
    ITransaction* t = Conn.Transaction();
    if (Count) ++Conn.StatementsRun;
    fbcall::Guarded([&](ThrowStatusWrapper& st) {
        Cursor = Stmt->openCursor(&st, t, InMeta, InBuf.data(), OutMeta, 0);
    });
    Next();
}

void TFbQuery::Next() {
    // After Execute on a SELECT the row is loaded but the cursor is gone, so Next simply moves to
    // Eof.
    if (!Cursor) {
        RowLoaded = false;
        return;
    }
    Conn.AwaitEngine();
    const int rc = fbcall::Guarded([&](ThrowStatusWrapper& st) { return Cursor->fetchNext(&st, OutBuf.data()); });
    // At the end of the rows only RowLoaded changes; the cursor stays open until Close.
    RowLoaded = rc == IStatus::RESULT_OK;
}

void TFbQuery::Close() {
    RowLoaded = false;
    // A query without a cursor does not wait, since nothing is asked of the engine.
    if (Cursor) Conn.AwaitEngine();
    if (Cursor) finishOrRelease(Cursor, [](IResultSet* c, ThrowStatusWrapper* st) { c->close(st); });
}

bool TFbQuery::HasColumn(const QByteArray& name) {
    prepare();
    return Columns.contains(name.toUpper());
}

int TFbQuery::column(const QByteArray& name) const {
    // Rows are mostly read column after column, and names mostly given in upper case.
    const int n = int(Columns.size());
    // With three columns and LastColumn at 2 the guess is place 0, the first column of the
    // following row.
    int found = n > 0 && Columns[(LastColumn + 1) % n] == name ? (LastColumn + 1) % n : -1;
    // The name is tried as given before an upper-case copy is made for it.
    if (found < 0) found = ColumnPlacesByName.value(name, -1);
    if (found < 0) found = ColumnPlacesByName.value(name.toUpper(), -1);
    if (found < 0) throw EFbError(QStringLiteral("Column unknown %1").arg(QString::fromLatin1(name)), -206);
    if (!RowLoaded) throw EFbError(QStringLiteral("No current row"), -508);
    // Remembered only when the look-up succeeds, so a failed one does not disturb the guess for
    // the next column.
    LastColumn = found;
    return found;
}

namespace {
// A character column's text; none for another type.
std::optional<QByteArray> characterAt(unsigned type, unsigned length, const unsigned char* field) {
    switch (type) {
    case SQL_VARYING:
        return QByteArray(reinterpret_cast<const char*>(field) + 2, *reinterpret_cast<const uint16_t*>(field));
    // The padding is kept, so a CHAR value comes back at the full length of its column.
    case SQL_TEXT: return QByteArray(reinterpret_cast<const char*>(field), int(length));
    default: return std::nullopt;
    }
}
}  // namespace

bool TFbQuery::IsNull(const QByteArray& name) const { return IsNullAt(column(name)); }
int64_t TFbQuery::AsInt(const QByteArray& name) const { return AsIntAt(column(name)); }
QByteArray TFbQuery::AsText(const QByteArray& name) const { return AsTextAt(column(name)); }
TDateTime TFbQuery::AsDateTime(const QByteArray& name) const { return AsDateTimeAt(column(name)); }

int TFbQuery::ColumnIndex(const QByteArray& name) {
    prepare();
    return ColumnPlacesByName.value(name.toUpper(), -1);
}

namespace {
[[noreturn]] void noRowAt(int index, qsizetype count) {
    // The getters test for a row and a valid place together; this separates the two afterwards,
    // and a bad place is reported even when there is no row either.
    if (index < 0 || index >= count) throw EFbError(QStringLiteral("Column unknown #%1").arg(index), -206);
    throw EFbError(QStringLiteral("No current row"), -508);
}
}  // namespace

// The other getters by place call this first and rely on it for the check of both row and index
// before they touch OutBuf.
bool TFbQuery::IsNullAt(int index) const {
    if (!RowLoaded || index < 0 || index >= int(ColumnPlaces.size())) noRowAt(index, qsizetype(ColumnPlaces.size()));
    return *reinterpret_cast<const short*>(&OutBuf[ColumnPlaces[size_t(index)].NullOffset]) != 0;
}

int64_t TFbQuery::AsIntAt(int index) const {
    if (IsNullAt(index)) return 0;
    const TColumn& c = ColumnPlaces[size_t(index)];
    const unsigned char* field = &OutBuf[c.Offset];
    switch (c.Type) {
    case SQL_SHORT: return *reinterpret_cast<const int16_t*>(field);
    case SQL_LONG: return *reinterpret_cast<const int32_t*>(field);
    case SQL_INT64: return *reinterpret_cast<const int64_t*>(field);
    // The fraction is dropped towards zero: 2.9 reads as 2 and -2.9 as -2.
    case SQL_DOUBLE: return int64_t(*reinterpret_cast<const double*>(field));
    case SQL_BOOLEAN: return *field ? 1 : 0;
    case SQL_VARYING:
    // Text that is not a whole number reads as 0, so it cannot be told from a stored zero.
    case SQL_TEXT: return characterAt(c.Type, c.Length, field)->trimmed().toLongLong();
    default:
        throw EFbError(QStringLiteral("Column %1 is not a number").arg(QString::fromLatin1(Columns[index])), -804);
    }
}

QByteArray TFbQuery::AsTextAt(int index) const {
    if (IsNullAt(index)) return {};
    const TColumn& c = ColumnPlaces[size_t(index)];
    if (auto text = characterAt(c.Type, c.Length, &OutBuf[c.Offset])) return *text;
    // Other types go through the integer reading, so a type it does not know, such as a timestamp,
    // raises its error here too.
    return QByteArray::number(qlonglong(AsIntAt(index)));
}

// Copies nothing: the view points into OutBuf, so SetSql ends its validity just as a new row does.
// A CHAR column shows its padding.
QByteArrayView TFbQuery::TextViewAt(int index) const {
    if (IsNullAt(index)) return {};
    const TColumn& c = ColumnPlaces[size_t(index)];
    const auto* field = reinterpret_cast<const char*>(&OutBuf[c.Offset]);
    switch (c.Type) {
    case SQL_VARYING: return QByteArrayView(field + 2, *reinterpret_cast<const uint16_t*>(field));
    case SQL_TEXT: return QByteArrayView(field, qsizetype(c.Length));
    default: return {};
    }
}

TDateTime TFbQuery::AsDateTimeAt(int index) const {
    // The same value stands for midnight on 30 December 1899, so a caller that must tell the two
    // apart has to ask IsNullAt.
    if (IsNullAt(index)) return 0;
    const TColumn& c = ColumnPlaces[size_t(index)];
    if (c.Type != SQL_TIMESTAMP)
        throw EFbError(QStringLiteral("Column %1 is not a timestamp").arg(QString::fromLatin1(Columns[index])), -804);
    const auto* ts = reinterpret_cast<const ISC_TIMESTAMP*>(&OutBuf[c.Offset]);
    return FbTimestampToDateTime(ts->timestamp_date, ts->timestamp_time);
}

[[noreturn]] void fbcall::RaiseFrom(const FbException& e) {
    const ISC_STATUS* errors = e.getStatus()->getErrors();
    const int code = int(fbclient::SqlCode(errors));
    QStringList parts;
    char text[1024];
    // Each call to Interpret turns one entry of the status vector into text and moves this pointer
    // on, until it returns 0. An error with several parts thus becomes one message of several
    // lines.
    const ISC_STATUS* cursor = errors;
    while (fbclient::Interpret(text, sizeof text, &cursor) > 0) parts << QString::fromUtf8(text);
    throw EFbError(parts.join(QStringLiteral("\n")), code);
}
