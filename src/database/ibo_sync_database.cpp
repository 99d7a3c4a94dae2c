/*
 * Keeps one Firebird database file per profile: makes it, attaches to it, raises its schema, takes
 * over a legacy database and closes it again. TdmIBODatabase holds the connection and the
 * statements that run on it, and tIBOSyncDatabase drives that holder. OpenDatabase enters the path
 * in a process-wide list, makes a missing file under a working name, takes a named mutex against
 * other processes, attaches and then upgrades. CloseDatabase stops the background writing,
 * commits, detaches, gives the path back and frees the mutex last. A global recursive lock guards
 * the list and the engine's set-up steps.
 */
#include "database/ibo_sync_database.h"

#include "database/database_log_lines.h"
#include "database/legacy_database.h"
#include "foundation/compact_string.h"
#include "foundation/date_format.h"
#include "foundation/folders.h"
#include "foundation/internet_dates.h"
#include "foundation/password_scrambling.h"
#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"
#include "profile/logging_options.h"
#include "platform/file_names.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <ibase.h>
#include <mutex>
#include <thread>
#include <clocale>
#include <cmath>
#include <functional>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ENTRIES repeats each of these columns for five slots, so 11 names stand for 55 columns. The
// insert and update statements are all built from this list, so a name added here must also exist
// in the schema and get its value bound.
const char* const kSlotColumns[] = {"ORIGNAME", "CPKIND",          "SEQID",     "SEQNUM",    "DEPENDSON", "SPLITZIPPARTS",
                                    "LASTACTIONS", "LASTACTIONTIMES", "FILETIMES", "FILESIZES", "FLAGS"};

// Recursive because the holders nest: OpenDatabase keeps it while createFresh locks it again, and
// PreloadDatabaseClientLibrary keeps it while the TdmIBODatabase constructor and destructor lock
// it.
std::recursive_mutex& DatabaseGlobalLock() {
    static std::recursive_mutex lock;
    return lock;
}
// Paths open in this process. Read and changed only under DatabaseGlobalLock; made at the first
// open and kept from then on.
QStringList* OpenDatabaseFiles = nullptr;
// Set under DatabaseGlobalLock once the engine has been started in this process; it makes
// PreloadDatabaseClientLibrary return at once.
bool ClientLibraryLoaded = false;

// Slot numbers run from 1 to 5 and go straight behind the column name: "FLAGS" and 3 give FLAGS3.
QByteArray slotName(const char* column, int n) { return QByteArray(column) + QByteArray::number(n); }

QByteArray entryColumnList() {
    QByteArray out = "PATHNAME, ID, PARENTID";
    // Column by column here (ORIGNAME1 to ORIGNAME5, then CPKIND1 and so on), whereas the update
    // statements go slot by slot.
    for (const char* c : kSlotColumns)
        for (int n = 1; n <= 5; ++n) out += ", " + slotName(c, n);
    return out + ", UPDATED";
}

QByteArray insertSql() {
    QByteArray cols = entryColumnList();
    QByteArray params = cols;
    params.replace("PATHNAME", ":PATHNAME");
    // Built with the same nesting of loops as entryColumnList, so that the nth parameter belongs
    // to the nth column. Changing the order in one place without the other would put values into
    // the wrong columns.
    QByteArray p = ":PATHNAME, :ID, :PARENTID";
    for (const char* c : kSlotColumns)
        for (int n = 1; n <= 5; ++n) p += ", :" + slotName(c, n);
    p += ", :UPDATED";
    return "INSERT INTO ENTRIES (" + cols + ") VALUES (" + p + ")";
}

// The parameters in the order a record's values are set (see bindRecord): the path and the parent
// (when written), UPDATED, each slot's columns slot by slot, the ID.
QByteArray updateSql(bool withPath) {
    QByteArray set = withPath ? "PATHNAME=:PATHNAME, PARENTID=:PARENTID, " : "";
    set += "UPDATED=:UPDATED";
    for (int n = 1; n <= 5; ++n)
        for (const char* c : kSlotColumns) set += ", " + slotName(c, n) + "=:" + slotName(c, n);
    return "UPDATE ENTRIES SET " + set + " WHERE ID=:ID";
}

int64_t fileTimeOf(TDateTime localTime) { return DateTimeToFileTimeUTC(localTime); }

// Sets access and modification time alike. The difference subtracted is that between 1601, where
// file times start, and 1970. A rest of 15,000,000 units becomes 1 second and 500,000,000
// nanoseconds.
bool setFileTimes(const QString& path, TDateTime localTime) {
    const int64_t ft = fileTimeOf(localTime) - 116444736000000000LL;  // 100 ns since 1970
    struct timespec times[2];
    times[0].tv_sec = ft / 10000000;
    times[0].tv_nsec = (ft % 10000000) * 100;
    times[1] = times[0];
    return utimensat(AT_FDCWD, fsname::Encode(path).constData(), times, 0) == 0;
}

TDateTime fileLocalTime(const QString& path) {
    struct stat st;
    // A file that cannot be examined reads as 0, which is older than any job, so the loop in
    // CloseDatabase ends instead of waiting for it.
    if (stat(fsname::Encode(path).constData(), &st) != 0) return 0;
    return QDateTimeToDateTime(QDateTime::fromMSecsSinceEpoch(int64_t(st.st_mtim.tv_sec) * 1000 +
                                                              st.st_mtim.tv_nsec / 1000000));
}

// The base name of the legacy database that a new database of this path takes over.
QString legacyDatabaseName(const QString& path) {
    // Swaps the ending of 8 characters: "photos.syncfdb" gives "photos.syncdb". A path with
    // another ending keeps it and gets ".syncdb" added.
    QString legacy = path;
    if (legacy.endsWith(QLatin1String(".syncfdb"))) legacy.chop(8);
    return legacy + QStringLiteral(".syncdb");
}

// The legacy database is stored in parts, so its bare name need not exist as a file; part 0 is
// what shows that there is one to take over.
bool legacyDatabaseExists(const QString& path) {
    return QFileInfo::exists(legacyDatabaseName(path) + QStringLiteral("part0"));
}

// A legacy name ("\" separators, compact 8-bit text) as an item path of this database. Share
// entries keep their marker as it is.
QString legacyPathForm(QString path) {
    // The marker counts at the very start or behind one leading character. Such a name goes back
    // untouched, since replacing its backslashes would destroy the marker.
    static const QString share = QStringLiteral("\\\\ SHARE");
    if (path.startsWith(share) || path.mid(1).startsWith(share)) return path;
    path.replace(u'\\', u'/');
    return path;
}
QString legacyItemPath(const QByteArray& nameAW) { return legacyPathForm(DecodeCompactStr(nameAW)); }

// A legacy date-time the engine can store (years 1 to 9999); anything else reads as none.
TDateTime legacyDateTime(double t) {
    // Days are counted from 30 December 1899, so the bounds are the first day of year 1 and the
    // start of the last day of 9999; 2958465.5 already reads as 0. The finite test comes first to
    // turn away NaN and infinity.
    return std::isfinite(t) && t >= -693593.0 && t <= 2958465.0 ? t : 0;
}

// Legacy IDs up to this are taken over; higher ones would leave the ID generator no room.
constexpr int32_t kHighestLegacyID = INT32_MAX - (1 << 24);

}  // namespace

// ---- Firebird set-up.

void EnsureFirebirdLockFolder() {
    // File names reach the engine as UTF-8, which it converts to the C library's character set;
    // file names are UTF-8 throughout the program, so that set must be UTF-8 too.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
    // A folder already named in the environment wins. After the first successful call this also
    // ends every later one here.
    if (!qgetenv("FIREBIRD_LOCK").isEmpty()) return;
    const QString runtime = NamedMutexFolder();
    if (runtime.isEmpty()) return;
    // mkdir leaves the mode of an existing folder as it was, and the umask can narrow that of a
    // new one, so chmod sets it to owner-only in both cases.
    const QByteArray folder = fsname::Encode(runtime + QStringLiteral("firebird"));
    ::mkdir(folder.constData(), 0700);
    ::chmod(folder.constData(), 0700);
    // The engine takes the lock folder from the environment when it starts, so OpenDatabase and
    // PreloadDatabaseClientLibrary come here before they attach.
    qputenv("FIREBIRD_LOCK", folder);
}

// createFresh logs this text when a creation fails; the creation itself goes through a parameter
// block. Quotes are doubled as SQL wants them, so a file named a'b appears as 'a''b'.
QByteArray CreateDatabaseStatement(const QString& path) {
    QByteArray p = path.toUtf8();
    p.replace("'", "''");
    return "CREATE DATABASE '" + p + "' PAGE_SIZE 16384;";
}

// Bytes up to 31, which are mostly tags and lengths, start a new line and show as a number: byte 4
// gives " 4: ". Higher bytes show as Latin-1 characters. The test for secret bytes comes first, so
// that a secret byte below 32 is masked too and does not show as its number.
QString DpbLogText(const TFbParamBlock& dpb) {
    QString out;
    const QByteArray& b = dpb.Bytes();
    for (qsizetype i = 0; i < b.size(); ++i) {
        const uint8_t c = uint8_t(b[i]);
        if (dpb.IsSecretByte(i))
            out += u'*';
        else if (c > 31)
            out += QChar::fromLatin1(char(c));
        else
            out += QStringLiteral("\r\n") + QString::number(c).rightJustified(2, u' ') + QStringLiteral(": ");
    }
    return out + QStringLiteral("\r\n");
}

// ---- Connection holder.

TdmIBODatabase::TdmIBODatabase() {
    // ParamBlock and ConnectTarget give the values their meaning: 0 is the embedded engine, 1 a
    // server on this machine reached by loopback, 2 a server at ServerAddress. Text that is not a
    // number counts as 0.
    bool ok = false;
    ServerType = ReadSetting(QStringLiteral("DBServerType"), QStringLiteral("Main")).trimmed().toInt(&ok);
    if (!ok) ServerType = 0;
    ServerUsername = ReadSettingA(QStringLiteral("DBServerUsername"), QStringLiteral("Main"));
    if (ServerUsername.isEmpty()) ServerUsername = "SYSDBA";
    // A password of Latin-1 characters goes to the server as those bytes, as it always has; any other
    // text as UTF-8.
    const QString password = UnscrambleSecret(ReadSettingA(QStringLiteral("DBServerPassword"), QStringLiteral("Main")));
    ServerPassword = HasNonLatin1Chars(password) ? password.toUtf8() : password.toLatin1();
    if (ServerPassword.isEmpty()) ServerPassword = "plovertin";
    ServerAddress = ReadSettingA(QStringLiteral("DBServerAddress"), QStringLiteral("Main"));
    if (ServerAddress.isEmpty()) ServerAddress = "localhost";

    std::lock_guard<std::recursive_mutex> global(DatabaseGlobalLock());
    // The holder is made before its connection is attached, both in OpenDatabase and in
    // importIntoWorkingFile, so nothing in this list may need a running engine.
    auto q = [this](const QByteArray& sql) { return std::make_unique<TFbQuery>(Connection, sql); };
    IB_DirCursorByID = q("SELECT * FROM ENTRIES WHERE ID=:ID;");
    IB_DirCursorByName = q("SELECT * FROM ENTRIES WHERE PATHNAME=:PATHNAME;");
    // Top-level rows have no parent and store NULL, while callers pass 0 for them. A comparison
    // with NULL is never true in SQL, so the 0 case needs its own IS NULL branch.
    IB_DirCursorByParentID = q("SELECT * FROM ENTRIES\n"
                               "WHERE ((:PARENTID>0) AND (PARENTID=:PARENTID)) or ((:PARENTID=0)\n"
                               " AND (PARENTID IS NULL))\n"
                               "ORDER BY PATHNAME;");
    // This and IB_TopRows split the query above into its two cases, without the sorting; which one
    // to use depends on whether there is a parent ID.
    IB_FolderRows = q("SELECT * FROM ENTRIES WHERE PARENTID=:PARENTID;");
    IB_TopRows = q("SELECT * FROM ENTRIES WHERE PARENTID IS NULL;");
    IB_DirInsert = q(insertSql());
    IB_DirUpdateByID = q(updateSql(true));
    IB_DirUpdateByIDNoPath = q(updateSql(false));
    IB_GetIDByName = q("SELECT ID, PATHNAME FROM ENTRIES WHERE PATHNAME=:PATHNAME;");
    IB_GetEntryCount = q("SELECT COUNT(*) FROM ENTRIES WHERE ID<>0;");
    // RDB$DATABASE has exactly one row, so this gives one row when ENTRIES holds anything and no
    // row when it is empty, without counting. Unlike the count above, it also accepts a row with
    // ID 0.
    IB_HasAnEntry = q("SELECT 1 FROM RDB$DATABASE WHERE EXISTS(SELECT ID FROM ENTRIES);");
    // Both low bits of FLAGS1 must be set: 7 passes, 2 does not. Only the flags of slot 1 are
    // looked at.
    IB_HasAnEntryForVol = q("SELECT 1 FROM RDB$DATABASE WHERE \nEXISTS(SELECT ID FROM ENTRIES \n"
                            "WHERE (BIN_AND(FLAGS1,3)=3)\n);");
    // Generators stand outside transactions: an ID drawn here is not given back by a rollback, so
    // gaps in the IDs are normal.
    IB_GenEntryID = q("SELECT GEN_ID(GEN_ENTRY_ID,1) AS RESID\nFROM RDB$DATABASE");
    IB_ConfigCursor = q("SELECT * FROM CONFIG;");
    IB_DSQLGetVersion = q("SELECT FIRST 1 * FROM DBVERSION ;");
    // Rows with VOLIDX 0 hold for every slot, so the reads of ALTERNATES accept them beside the
    // slot asked for. The update and delete statements below match VOLIDX exactly.
    IB_AlternatesQuery = q("SELECT * FROM ALTERNATES WHERE (ID=:ID) AND ((VOLIDX=:VOLIDX) OR\n"
                           " (VOLIDX=0)) ORDER BY ALTNUM;");
    IB_AlternatesCursorWithPathname = q("SELECT * FROM ALTERNATES WHERE (ID=:ID) AND ((VOLIDX=:VOLIDX) OR\n"
                                        " (VOLIDX=0)) AND (PATHNAME=:PATHNAME);");
    IB_AlternatesCursorWithAltNum = q("SELECT * FROM ALTERNATES WHERE (ID=:ID) AND ((VOLIDX=:VOLIDX) OR\n"
                                      " (VOLIDX=0)) AND (ALTNUM=:ALTNUM);");
    IB_AlternatesCursorWithPathnameNoID = q("SELECT * FROM ALTERNATES WHERE ((VOLIDX=:VOLIDX) OR (VOLIDX=0)) \n"
                                            "AND (PATHNAME=:PATHNAME);");
    // MAX over no rows still returns one row, holding NULL. The reader has to test for NULL, not
    // for the end of the rows.
    IB_DSQLGetNextAltNum = q("SELECT MAX(ALTNUM) AS MAXALTNUM FROM ALTERNATES WHERE (ID=:ID) and\n"
                             "((VOLIDX=:VOLIDX) OR (VOLIDX=0));");
    IB_DSQLGetAltNumForName = q("SELECT ALTNUM FROM ALTERNATES WHERE (ID=:ID) and ((VOLIDX=:VOLIDX) OR (VOLIDX=0)) "
                                "and (PATHNAME=:THENAME);");
    IB_AlternatesInsert = q("INSERT INTO ALTERNATES (ID, VOLIDX, KIND, ALTNUM, SEQID, SEQNUM, DEPENDSONSEQUENCENUMBER, "
                            "PATHNAME, DEPENDSONPATHNAME) VALUES (:ID, :VOLIDX, :KIND, :ALTNUM, :SEQID, :SEQNUM, "
                            ":DEPENDSONSEQUENCENUMBER, :PATHNAME, :DEPENDSONPATHNAME);");
    // ID and VOLIDX occur both as new values and in the condition, hence the separate names NEWID
    // and NEWVOLIDX. ALTNUM is part of the key and is not changed.
    IB_AlternatesUpdate = q("UPDATE ALTERNATES SET ID=:NEWID, VOLIDX=:NEWVOLIDX, KIND=:KIND, SEQID=:SEQID, "
                            "SEQNUM=:SEQNUM, DEPENDSONSEQUENCENUMBER=:DEPENDSONSEQUENCENUMBER, PATHNAME=:PATHNAME, "
                            "DEPENDSONPATHNAME=:DEPENDSONPATHNAME WHERE (ID=:ID) AND (VOLIDX=:VOLIDX) AND "
                            "(ALTNUM=:ALTNUM);");
    IB_AlternatesDelete = q("DELETE FROM ALTERNATES WHERE (ID=:ID) AND (VOLIDX=:VOLIDX) AND (ALTNUM=:ALTNUM);");
}

// Bit n of Slots stands for slot n and bit 0 is not used: 0x0A writes the columns of slots 1 and
// 3. One statement is kept for the last set asked for, so a run that updates the same slots again
// and again keeps its text. A call with another set changes the text of the same object, so finish
// with the returned reference before asking for the next.
TFbQuery& TdmIBODatabase::SlotsUpdate(uint8_t Slots) {
    if (IB_DirUpdateSlots && DirUpdateSlotsOf == Slots) return *IB_DirUpdateSlots;
    QByteArray sql = "UPDATE ENTRIES SET UPDATED=:UPDATED";
    for (int n = 1; n <= 5; ++n) {
        if (!(Slots & (1u << n))) continue;
        for (const char* c : kSlotColumns) sql += ", " + slotName(c, n) + "=:" + slotName(c, n);
    }
    sql += " WHERE ID=:ID";
    if (IB_DirUpdateSlots) IB_DirUpdateSlots->SetSql(sql);
    else IB_DirUpdateSlots = std::make_unique<TFbQuery>(Connection, sql);
    DirUpdateSlotsOf = Slots;
    return *IB_DirUpdateSlots;
}

// Gives the addresses of the owning pointers so that callers can release the statements as well as
// close them. Some are not made by the constructor and can be null, so test before use. A
// statement missing from this list would outlive the detach in CloseDatabase and
// importIntoWorkingFile.
QList<std::unique_ptr<TFbQuery>*> TdmIBODatabase::Statements() {
    return {&IB_DirCursorByID,
            &IB_DirUpdateSlots,
            &IB_DirCursorByName,
            &IB_DirCursorByParentID,
            &IB_FolderRows,
            &IB_TopRows,
            &IB_DirInsert,
            &IB_DirUpdateByID,
            &IB_DirUpdateByIDNoPath,
            &IB_GetIDByName,
            &IB_GetEntryCount,
            &IB_HasAnEntry,
            &IB_HasAnEntryForVol,
            &IB_GenEntryID,
            &IB_ConfigCursor,
            &IB_DSQLGetVersion,
            &IB_AlternatesQuery,
            &IB_AlternatesCursorWithPathname,
            &IB_AlternatesCursorWithAltNum,
            &IB_AlternatesCursorWithPathnameNoID,
            &IB_DSQLGetNextAltNum,
            &IB_DSQLGetAltNumForName,
            &IB_AlternatesInsert,
            &IB_AlternatesUpdate,
            &IB_AlternatesDelete,
            &IB_ConfigCount,
            &IB_ConfigUpdate,
            &IB_ConfigInsert};
}

TdmIBODatabase::~TdmIBODatabase() {
    std::lock_guard<std::recursive_mutex> global(DatabaseGlobalLock());
    // Released by hand so that it happens under the lock and before Connection is destroyed,
    // whatever the order of the members.
    for (auto* p : Statements()) p->reset();
}

QByteArray TdmIBODatabase::ConnectTarget(const QString& path) const {
    // The server opens the file itself, so the path must be one on its machine, in the form
    // host:path.
    if (ServerType == 2) return ServerAddress + ':' + path.toUtf8();
    return path.toUtf8();
}

// Create is for making a file, and adds the page size. WithStoredSettings is for attaching to a
// file whose header lacks the wanted settings; connectFile passes false for it first and repeats
// the attachment with true only when needed.
TFbParamBlock TdmIBODatabase::ParamBlock(bool Create, bool WithStoredSettings) const {
    TFbParamBlock dpb;
    dpb.AddInt(isc_dpb_sql_dialect, 3);
    dpb.AddString(isc_dpb_user_name, ServerUsername);
    // The embedded engine needs no password and no security database.
    if (ServerType != 0) dpb.AddSecret(isc_dpb_password, ServerPassword);
    if (Create || WithStoredSettings) {
        dpb.AddInt(isc_dpb_force_write, 1);
        dpb.AddInt(isc_dpb_no_reserve, 0);
    }
    // File names travel as UTF-8, so names outside any 8-bit code page stay apart.
    dpb.AddTag(isc_dpb_utf8_filename);
    // Each server type names its provider, so a plain path never silently tries the network.
    // The embedded engine's page cache for the file is kept small: a run reads its rows once into
    // memory of its own, and every page of a larger cache is fresh memory that the read faults in
    // and the close and the process's exit give back.
    if (ServerType == 0) dpb.AddString(isc_dpb_config, "Providers=Engine12\nDefaultDbCachePages=" +
                                                       QByteArray::number(kEmbeddedCachePages));
    else if (ServerType == 1) dpb.AddString(isc_dpb_config, "Providers=Loopback");
    else if (ServerType == 2) dpb.AddString(isc_dpb_config, "Providers=Remote");
    // The page size is fixed when a file is made, so an attachment does not name it. Keep it equal
    // to the one in CreateDatabaseStatement, which is what the log shows.
    if (Create) dpb.AddInt(isc_dpb_page_size, 16384);
    return dpb;
}

// Despite its name it leaves the block as it is and only logs it, at the detailed log level. The
// last line break is cut off because Writeln adds its own.
void TdmIBODatabase::IB_ConnectionCustomizeDPB(const TFbParamBlock& dpb) const {
    if (!RunLogDetail(logSyntheticDetails)) return;
    ThreadRunLogFile->Writeln(QStringLiteral("DB Connection Details:"));
    QString text = DpbLogText(dpb);
    if (text.endsWith(QLatin1String("\r\n"))) text.chop(2);
    ThreadRunLogFile->Writeln(text);
}

// ---- Database object.

tIBOSyncDatabase::tIBOSyncDatabase(IDatabaseOwner* theProfile) : tSyncDatabase(theProfile) {}

tIBOSyncDatabase::~tIBOSyncDatabase() {
    // Background work uses this object and its connection, so it has to end before either is taken
    // apart.
    StopBackgroundWork();
    if (dmIBODatabase) {
        try {
            // Only reached when nobody closed the database, since CloseDatabase lets go of the
            // holder. The run then counts as incomplete, and the file is dated a good week back.
            // Exceptions end here because a destructor must not throw.
            CloseDatabase(true, false, Now() - 7);
        } catch (const std::exception&) {
        }
    }
    CloseDBMutex();
}

// DBMutex is set only after the mutex was acquired, so a non-null pointer means that it is held
// and a second call just confirms it. That happens when createFresh took it for an import before
// OpenDatabase asks. The name comes from dbfilename, which must be set first.
bool tIBOSyncDatabase::ReserveMutex() {
    if (DBMutex) return true;
    QString name = dbfilename;
    // These characters are moved up by 0x600 and not dropped, so that different paths keep
    // different names: "/" (U+002F) becomes U+062F.
    for (QChar& c : name)
        if (QStringLiteral("\"*/:<>?\\|").contains(c)) c = QChar(c.unicode() + 0x600);
    auto m = std::make_unique<TNamedMutex>(QStringLiteral("Global\\quorvanta$qarn$dbmutex$") + name);
    if (!m->TryAcquire()) return false;
    DBMutex = std::move(m);
    return true;
}

void tIBOSyncDatabase::CloseDBMutex() { DBMutex.reset(); }

// An exception goes to the caller and leaves LastCommit unchanged, unlike in CommitSometimes. The
// retaining form keeps the transaction and its open cursors usable.
void tIBOSyncDatabase::CommitNow() {
    TDBLock lock(*this, QStringLiteral("Commit"));
    if (dmIBODatabase && dmIBODatabase->Connection.Connected()) dmIBODatabase->Connection.CommitRetaining();
    LastCommit = Now();
}

void tIBOSyncDatabase::CommitSometimes() {
    // Times are in days, so this is 30 seconds. Calls within that span cost nothing but the
    // comparison.
    if (Now() - LastCommit <= 30.0 / 86400.0) return;
    try {
        if (dmIBODatabase && dmIBODatabase->Connection.Connected()) dmIBODatabase->Connection.CommitRetaining();
    } catch (const std::exception& e) {
        DatabaseRunLog(QStringLiteral("Database Commit Exception ") + QString::fromLatin1(typeid(e).name()) +
               QStringLiteral(": ") + DatabaseExceptionText(e));
        TDBLock lock(*this, QStringLiteral("Rollback"));
        // The kept rows and the kept configuration can show changes that the rollback takes back,
        // so they are dropped and read again later.
        forgetFolderRows();
        keepConfig(nullptr);
        try {
            dmIBODatabase->Connection.RollbackRetaining();
        } catch (const std::exception&) {
        }
    }
    // Set after a failure too, so the next attempt comes 30 seconds later and not with the next
    // call.
    LastCommit = Now();
}

// "COMMIT WORK" must match exactly; it goes through the connection because the transaction belongs
// to it. Scripts need such commits in between, as Firebird lets later statements use a new table
// or column only after the statement that made it is committed.
void tIBOSyncDatabase::runScript(TFbConnection& c, const QList<QByteArray>& statements) {
    for (const QByteArray& sql : statements) {
        if (sql == "COMMIT WORK")
            c.Commit();
        else
            c.ExecuteImmediate(sql);
    }
    c.Commit();
}

// A missing version table and an empty one both read as 101, so UpdateDatabase runs the steps from
// 103 on for them.
int32_t tIBOSyncDatabase::readVersion(TFbConnection& c) {
    try {
        TFbQuery q(c, "SELECT FIRST 1 * FROM DBVERSION ;");
        q.Open();
        if (q.Eof()) return 101;
        return int32_t(q.AsInt("VERSIONNUMBER"));
    } catch (const EFbError&) {
        return 101;
    }
}

// Brings the schema up to CurrentSchemaVersion, or leaves the file alone when it is there already
// or newer. A local file is upgraded as a copy that then takes its place; a file on a server is
// changed directly. Expects an attached connection, and on success leaves one attached.
void tIBOSyncDatabase::UpdateDatabase() {
    TDBLock lock(*this, QStringLiteral("UpdDB"));
    keepConfig(nullptr);
    TFbConnection& main = dmIBODatabase->Connection;
    const int32_t version = readVersion(main);
    if (version >= CurrentSchemaVersion) return;
    // A file without a version row gets one, so that its steps run only once.
    QList<QByteArray> finish{"INSERT INTO DBVersion SELECT 106 FROM RDB$DATABASE WHERE NOT EXISTS(SELECT 1 FROM DBVersion)"};
    // The steps run in rising order, each only if the file is older: version 104 gets 105 and 106,
    // version 100 gets 101, 103, 104, 105 and 106.
    QList<int32_t> steps;
    if (version <= 100) steps << 101;
    for (int32_t s : {103, 104, 105, 106})
        if (version < s) steps << s;

    const QString path = dbfilename;
    // Server type 1 counts as local, since the loopback server works on this machine's files.
    const bool local = dmIBODatabase->ServerType != 2 && QFileInfo::exists(path);
    if (!local) {
        // A server's file cannot be copied from here: the steps run on the file itself.
        for (int32_t s : steps) runScript(main, UpgradeStatements(s));
        runScript(main, finish);
        return;
    }
    // The file is detached while its copy is upgraded; it is replaced only by a complete upgrade.
    main.Commit();
    main.Detach();
    const QString copy = path + QStringLiteral(".$0$");
    // Clears away a copy left by an upgrade that was cut short.
    QFile::remove(copy);
    QString failure;
    {
        // The inner block ends this connection's life before the copy is moved, so nothing still
        // refers to the copy by then.
        TFbConnection work;
        try {
            if (!CopyDatabaseFile(path, copy)) throw EFbError(QStringLiteral("Cannot copy the database file"), -902);
            const TFbParamBlock dpb = dmIBODatabase->ParamBlock(false);
            work.Attach(dmIBODatabase->ConnectTarget(copy), dpb);
            for (int32_t s : steps) runScript(work, UpgradeStatements(s));
            runScript(work, finish);
            work.Detach();
        } catch (const std::exception& e) {
            failure = DatabaseExceptionText(e);
            try {
                work.Detach();
            } catch (const std::exception&) {
            }
        }
    }
    if (failure.isEmpty() && ReplaceFileWith(copy, path) != 0)
        failure = QStringLiteral("Cannot replace the database file with its upgraded copy");
    // The main connection stays detached on this way out; OpenDatabase sets Open to false and
    // passes the exception on.
    if (!failure.isEmpty()) {
        QFile::remove(copy);
        throw ESyncDatabaseException(QStringLiteral("Database conversion error: ") + path + QStringLiteral(": ") +
                                     failure);
    }
    // Attached anew because the path now leads to the upgraded copy, not to the file that was
    // detached above.
    main.Attach(dmIBODatabase->ConnectTarget(path), dmIBODatabase->ParamBlock(false));
}

// Makes the database under a working name, with its schema and any legacy content, and renames it
// only when complete, so a file at path is never half made. Leaves nothing attached: the caller
// connects afterwards. On failure the working file is deleted and an exception tells why.
void tIBOSyncDatabase::createFresh(const QString& path) {
    const QString work = path + QStringLiteral(".$creating$");
    const bool import = legacyDatabaseExists(path);
    // The import takes a while: no other process may make this database meanwhile, nor remove the
    // working file under it.
    if (import && !ReserveMutex())
        throw ESyncDatabaseException(QStringLiteral("Database might be in use by another profile"));
    // A unique_lock because it is let go for the long import, so that other databases of this
    // process can be opened meanwhile. When OpenDatabase calls from under the lock to replace a
    // damaged file, its own hold remains throughout.
    std::unique_lock<std::recursive_mutex> global(DatabaseGlobalLock());
    CP(QStringLiteral("DBcrScr"));
    // What a creation cut short left there is this program's own and never a database.
    fileapi::DeleteFile(work);
    TFbConnection creating;
    const TFbParamBlock dpb = dmIBODatabase->ParamBlock(true);
    dmIBODatabase->IB_ConnectionCustomizeDPB(dpb);
    try {
        creating.Create(dmIBODatabase->ConnectTarget(work), dpb);
    } catch (const EFbError& e) {
        DatabaseRunLog(QStringLiteral("Error creating database file: ") + e.Message());
        DatabaseRunLog(QStringLiteral("SQL Statement: ") + QString::fromUtf8(CreateDatabaseStatement(path)));
        fileapi::DeleteFile(work);
        // Code -902 is reported as trouble with the folder and -104 as an invalid file name, each
        // with its own exception type; any other error goes on unchanged.
        if (e.SqlCode == -902) throw ESyncDatabaseFolderException(QStringLiteral("Database Folder Error Creating ") + path);
        if (e.SqlCode == -104) throw EDBException(QStringLiteral("Error Invalid Database Filename: ") + path);
        throw;
    }
    try {
        runScript(creating, CreationStatements());
        creating.Detach();
    } catch (const EFbError& e) {
        DatabaseRunLog(QStringLiteral("Error creating database file: ") + e.Message());
        // A second failure while detaching is swallowed here, so that the throw below passes on
        // the first error, which names the cause.
        try {
            creating.Detach();
        } catch (const EFbError&) {
        }
        fileapi::DeleteFile(work);
        throw;
    }
    global.unlock();
    // A legacy database of this name is taken over before the new one gets its name: a run cut
    // short during the import leaves only the working file, which the next creation removes.
    if (import) importIntoWorkingFile(work, legacyDatabaseName(path));
    global.lock();
    // Complete: it takes its name, never replacing a file that appeared there meanwhile.
    if (!fileapi::Move(work, path, 0)) {
        // Read before the delete, which could overwrite the error code.
        const int code = GetLastOSError();
        fileapi::DeleteFile(work);
        throw ESyncDatabaseException(QStringLiteral("Cannot give the new database its name: ") + path +
                                     QStringLiteral(" (error ") + QString::number(code) + u')');
    }
    CP(QStringLiteral("DBcrScrOK"));
    ClientLibraryLoaded = true;
}

// Fills the working file through this object's own holder, because ImportSimpleMemDB stores items
// with the ordinary AddRecord and its companions. Ends with a new, unattached holder, so that
// OpenDatabase then connects to the finished file. Returns only if the import is committed;
// otherwise the working file is deleted and an exception thrown.
void tIBOSyncDatabase::importIntoWorkingFile(const QString& work, const QString& legacy) {
    const auto detach = [this] {
        // Statements go before the connection they belong to; a new holder prepares them afresh.
        for (auto* p : dmIBODatabase->Statements()) p->reset();
        dmIBODatabase->Connection.Detach();
        dmIBODatabase = std::make_unique<TdmIBODatabase>();
    };
    bool complete = false;
    try {
        connectFile(work);
        complete = ImportSimpleMemDB(legacy);
        // Open cursors are closed first, since the full commit that follows ends the transaction
        // they read in.
        for (auto* q : dmIBODatabase->Statements())
            if (*q) (*q)->Close();
        if (complete) dmIBODatabase->Connection.Commit();
        detach();
    } catch (const std::exception& e) {
        DatabaseRunLog(QStringLiteral("Database Import Exception ") + QString::fromLatin1(typeid(e).name()) +
                       QStringLiteral(": ") + DatabaseExceptionText(e));
        // Also covers a commit that worked followed by a detach that failed: the file is then
        // discarded as well. The detach is tried once more so that the delete below does not meet
        // an attached file.
        complete = false;
        try {
            detach();
        } catch (const std::exception&) {
        }
    }
    // What was remembered during the import belongs to the connection just given up, so the object
    // starts again with nothing kept.
    ByNameStale = ByParentStale = ByIDStale = false;
    forgetFolderRows();
    PrevParent.clear();
    PrevParentID = 0;
    if (!complete) {
        fileapi::DeleteFile(work);
        throw ESyncDatabaseException(QStringLiteral("The legacy database could not be taken over: ") + legacy);
    }
}

// Tells a database of this program from any other that the engine accepts. RDB$RELATIONS lists the
// tables of the file; a query that the engine refuses counts as no, and OpenDatabase then treats
// the file as damaged.
bool tIBOSyncDatabase::hasOurSchema() {
    try {
        TFbQuery q(dmIBODatabase->Connection,
                   "SELECT COUNT(*) AS N FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ENTRIES'");
        q.Open();
        const bool found = !q.Eof() && q.AsInt("N") > 0;
        q.Close();
        return found;
    } catch (const EFbError&) {
        return false;
    }
}

// Renames the file to path, label and time stamp, and returns the new name or an empty string. If
// that name is taken it tries "-1", "-2" and so on up to "-99"; any other error ends the attempt
// at once. An existing file is not replaced.
QString tIBOSyncDatabase::setAside(const QString& path, const QString& Label) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 0; n < 100; ++n) {
        const QString aside = path + Label + stamp + (n > 0 ? QStringLiteral("-%1").arg(n) : QString());
        if (fileapi::Move(path, aside, 0)) return aside;
        if (GetLastOSError() != oserr::AlreadyExists) return QString();
    }
    return QString();
}

void tIBOSyncDatabase::connectFile(const QString& path) {
    // Forced writes and the space reservation are kept in the file's header: an attachment that
    // names them makes the engine write the header page out at once, even when they are set
    // already. A file made by this program has them as wanted, so they are named only for a file
    // that has them otherwise.
    TFbConnection& connection = dmIBODatabase->Connection;
    const TFbParamBlock dpb = dmIBODatabase->ParamBlock(false, false);
    dmIBODatabase->IB_ConnectionCustomizeDPB(dpb);
    connection.Attach(dmIBODatabase->ConnectTarget(path), dpb);
    if (connection.DatabaseInfo(isc_info_forced_writes) == 1 && connection.DatabaseInfo(isc_info_no_reserve) == 0)
        return;
    // These settings are given along with an attachment, so changing them takes a second one.
    connection.Detach();
    const TFbParamBlock settingDpb = dmIBODatabase->ParamBlock(false, true);
    dmIBODatabase->IB_ConnectionCustomizeDPB(settingDpb);
    connection.Attach(dmIBODatabase->ConnectTarget(path), settingDpb);
}

// Returns with the database attached and upgraded, or throws. The order matters: the path is
// reserved within the process first, the file is made if missing, then the mutex is taken, the
// file attached and checked, and the schema raised last.
bool tIBOSyncDatabase::OpenDatabase(const QString& pathname, bool _ReadOnly) {
    ByNameStale = ByParentStale = ByIDStale = false;
    forgetFolderRows();
    keepConfig(nullptr);
    PrevParent.clear();
    PrevParentID = 0;
    dbfilename = pathname;
    DatabaseRunLog(DatabaseLogTime() + QStringLiteral(": Opening Database"));
    TDBLock lock(*this, QStringLiteral("OpenDB"));
    {
        std::lock_guard<std::recursive_mutex> global(DatabaseGlobalLock());
        if (!OpenDatabaseFiles) OpenDatabaseFiles = new QStringList;
        // Catches a second opening within this process; other processes are kept away by the named
        // mutex. The throw leaves the list as it is, because the entry belongs to the one who
        // opened it first.
        if (OpenDatabaseFiles->contains(pathname))
            throw ESyncDatabaseException(QStringLiteral("Database might be in use by another profile (internal): ") +
                                         pathname);
        OpenDatabaseFiles->append(pathname);
        OpenDatabaseFiles->sort();
        EnsureFirebirdLockFolder();
    }
    ::MakeSurePathExists(QFileInfo(pathname).absolutePath());
    CP(QStringLiteral("DBDMCreate"));
    if (!dmIBODatabase) dmIBODatabase = std::make_unique<TdmIBODatabase>();
    CP(QStringLiteral("DBDMCrOK"));
    bool isNew = false;
    if (!QFileInfo::exists(pathname)) {
        QString templ;
        // The program's folder is known only while there is an application object. Without one, or
        // without a template beside the program, createFresh makes the file.
        if (QCoreApplication::instance())
            templ = QCoreApplication::applicationDirPath() + QStringLiteral("/DatabaseTemplate.syncfdb");
        // A legacy database is taken over while the new one is made under its working name, which
        // the template's copy would bypass.
        if (!templ.isEmpty() && !legacyDatabaseExists(pathname) && QFileInfo::exists(templ) &&
            CopyDatabaseFile(templ, pathname) &&
            QFileInfo::exists(pathname))
            isNew = true;
    }
    // Takes the path off the list after a failure; otherwise the next attempt in this process
    // would be refused as already in use.
    const auto release = [&] {
        std::lock_guard<std::recursive_mutex> global(DatabaseGlobalLock());
        if (OpenDatabaseFiles) OpenDatabaseFiles->removeAll(pathname);
    };
    if (!isNew && !QFileInfo::exists(pathname)) {
        try {
            createFresh(pathname);
        } catch (...) {
            release();
            throw;
        }
        isNew = true;
    }
    if (!dmIBODatabase->Connection.Connected()) {
        try {
            std::lock_guard<std::recursive_mutex> global(DatabaseGlobalLock());
            CP(QStringLiteral("DBchkLck1"));
            if (!ReserveMutex()) {
                // Read at once, before another call can change errno.
                const int err = errno;
                throw Exception(err ? QString::fromLocal8Bit(strerror(err))
                                    : QStringLiteral("The database is held by another process."));
            }
            CP(QStringLiteral("DBchkLck2"));
            DatabaseRunLog(DatabaseLogTime() + QStringLiteral(": Connecting With Database"));
            CP(QStringLiteral("DBconnect"));
            // No process of the program holds the file (its mutex is ours): a file the engine
            // refuses as no database, or one without the program's tables (a creation cut short
            // before this program made new files under a working name), is damaged, not in use.
            QString damage;
            try {
                connectFile(pathname);
                if (!hasOurSchema()) damage = QStringLiteral("it holds none of the program's tables");
            } catch (const EFbError& e) {
                const QString text = e.Message();
                // The code -922 or one of these message texts marks the file as damaged. Any other
                // error goes to the outer handler, so a file is not renamed because of a failure
                // that says nothing about its content.
                if (e.SqlCode != -922 && !text.contains(QLatin1String("less than expected")) &&
                    !text.contains(QLatin1String("wrong type")) && !text.contains(QLatin1String("not a valid database")) &&
                    !text.contains(QLatin1String("on-disk structure")))
                    throw;
                damage = text;
            }
            if (!damage.isEmpty()) {
                // A file that lacks the tables is still attached at this point. It must be let go
                // before it is renamed and before createFresh uses the same holder for an import.
                if (dmIBODatabase->Connection.Connected()) dmIBODatabase->Connection.Detach();
                const QString aside = setAside(pathname, QStringLiteral(".damaged "));
                if (aside.isEmpty())
                    throw ESyncDatabaseDamagedException(QStringLiteral("The database file is damaged (") + damage +
                                                        QStringLiteral(") and cannot be set aside: ") + pathname);
                DatabaseRunLog(QStringLiteral("The database file was damaged (") + damage +
                               QStringLiteral("); it was set aside as ") + aside + QStringLiteral(" and a new one is made."));
                createFresh(pathname);
                isNew = true;
                connectFile(pathname);
            }
            CP(QStringLiteral("DBconnOK"));
            DatabaseRunLog(DatabaseLogTime() + QStringLiteral(": Database Connected"));
            ClientLibraryLoaded = true;
            Open = true;
        } catch (const ESyncDatabaseDamagedException&) {
            // Caught apart from the general case below so that the caller gets this type and its
            // message, not one about the database being in use.
            CP(QStringLiteral("DBconnEx"));
            release();
            throw;
        } catch (const std::exception& e) {
            CP(QStringLiteral("DBconnEx"));
            release();
            throw ESyncDatabaseException(QStringLiteral("Database might be in use by another profile\r\n") +
                                         DatabaseExceptionText(e));
        }
    }
    CP(QStringLiteral("DBupdt"));
    try {
        UpdateDatabase();
    } catch (const ESyncDatabaseException&) {
        // Passed on as it is, since its text is already complete; other exceptions are wrapped
        // below with the path and the words "Database conversion error".
        CP(QStringLiteral("DBupdEx"));
        Open = false;
        throw;
    } catch (const std::exception& e) {
        CP(QStringLiteral("DBupdEx"));
        Open = false;
        throw ESyncDatabaseException(QStringLiteral("Database conversion error: ") + pathname + QStringLiteral(": ") +
                                     DatabaseExceptionText(e));
    }
    CP(QStringLiteral("DBupdOK"));
    // A new database has taken over the legacy one of its name already, under its working name
    // (createFresh).
    LastCommit = Now();
    if (!dmIBODatabase->Connection.Connected()) {
        std::lock_guard<std::recursive_mutex> global(DatabaseGlobalLock());
        if (OpenDatabaseFiles) OpenDatabaseFiles->removeAll(pathname);
        dmIBODatabase.reset();
        Open = false;
    }
    CP(QStringLiteral("DBOpenX"));
    DatabaseRunLog(DatabaseLogTime() + QStringLiteral(": Database Opening Complete"));
    return Open;
}

// Returns true only if there was an open holder and both commit and detach worked; the first error
// is kept in LastCloseFailure. With CouldBeIncomplete set, a file that was saved is dated back to
// before JobStartedAt. A file whose changes could not be saved is renamed instead.
bool tIBOSyncDatabase::CloseDatabase(bool CouldBeIncomplete, bool CanReportException, TDateTime JobStartedAt) {
    StopBackgroundWork();
    // The rows handed to the writing thread are written (or reported) before the statistics and
    // the commit.
    RowWrites.Stop();
    if (dmIBODatabase) dmIBODatabase->Connection.BeforeEngineUse = nullptr;
    reportFailedRowWrites();
    // The tick counters are in milliseconds: 1500 is logged as 1.5.
    auto secs = [](int64_t ms) { return QString::number(double(ms) / 1000.0, 'f', 1); };
    DatabaseRunLog(DatabaseLogTime() + QStringLiteral(" Database performance: AddRecord=") + secs(AddRecordTicks) +
           QStringLiteral("s, FindRecord=") + secs(FindRecordTicks) + QStringLiteral("s") +
           QStringLiteral(", AddAlternatesTicks=") + secs(AddAlternatesTicks) + QStringLiteral("s") +
           QStringLiteral(", FindParentTicks=") + secs(FindParentTicks) + QStringLiteral("s") +
           QStringLiteral(", OpenFolderTicks=") + secs(OpenFolderTicks) + QStringLiteral("s, FolderReads=") +
           QString::number(FolderReads) +
           (dmIBODatabase ? QStringLiteral(", Statements=") + QString::number(dmIBODatabase->Connection.StatementsRun) +
                                QStringLiteral(", Prepared=") +
                                QString::number(dmIBODatabase->Connection.StatementsPrepared) +
                                QStringLiteral(", Commits=") + QString::number(dmIBODatabase->Connection.Commits)
                          : QString()));
    ByNameStale = ByParentStale = ByIDStale = false;
    keepConfig(nullptr);
    if (!dmIBODatabase) {
        forgetFolderRows();
        return false;
    }
    // Entered by hand rather than with TDBLock, because the lock must be left before the mutex is
    // freed. Each way out from here therefore calls Leave itself.
    Enter(QStringLiteral("CloseDB"));
    // The kept rows are let go of on a thread of their own while the file is committed and
    // detached, which mostly waits for the engine's writes; nothing here uses them meanwhile, and
    // the thread is done before the lock is left.
    std::jthread releasing;
    try {
        releasing = std::jthread([this] { forgetFolderRows(); });
    } catch (const std::system_error&) {
        // If no thread can be started, the rows are released here, which is slower but has the
        // same result.
        forgetFolderRows();
    }
    // The jthread would join by itself at the end of the function, but that is after Leave;
    // joining here keeps the rows from being released outside the lock. A second call does
    // nothing.
    const auto awaitRelease = [&releasing] {
        if (releasing.joinable()) releasing.join();
    };
    // What could not be written leaves a file that no longer tells the state of the sides.
    QString failure;
    try {
        try {
            if (dmIBODatabase->Connection.Connected()) {
                for (auto* q : dmIBODatabase->Statements())
                    if (*q) (*q)->Close();
                dmIBODatabase->Connection.Commit();
            }
        } catch (const std::exception& e) {
            failure = DatabaseExceptionText(e);
            DatabaseRunLog(QStringLiteral("Error committing SQL changes"));
            DatabaseRunLog(QStringLiteral("CloseDB-1: ") + failure);
            try {
                // Ends the failed transaction so that none is left open at the detach below.
                dmIBODatabase->Connection.Rollback();
            } catch (const std::exception&) {
            }
        }
        CP(QStringLiteral("DBDisc"));
        try {
            // Statements go before the connection they belong to.
            for (auto* p : dmIBODatabase->Statements()) p->reset();
            dmIBODatabase->Connection.Detach();
        } catch (const std::exception& e) {
            // Keeps the earlier commit error if there is one, as it is the cause; both are logged.
            if (failure.isEmpty()) failure = DatabaseExceptionText(e);
            DatabaseRunLog(QStringLiteral("Error closing SQL database"));
            DatabaseRunLog(QStringLiteral("CloseDB-2: ") + DatabaseExceptionText(e));
        }
        awaitRelease();
        LastCommit = Now();
        {
            // The path leaves the list only now that the file is detached, so no other object in
            // this process can open it while the engine still has it.
            std::lock_guard<std::recursive_mutex> global(DatabaseGlobalLock());
            if (OpenDatabaseFiles) OpenDatabaseFiles->removeAll(dbfilename);
            CP(QStringLiteral("DBFree"));
            dmIBODatabase.reset();
        }
        if (!failure.isEmpty() && QFileInfo::exists(dbfilename)) {
            // The next run must not judge deletions by it: set aside, it leaves no database there,
            // which the next run treats as it treats a missing one. A rename needs no free space.
            const QString aside = setAside(dbfilename, QStringLiteral(".not current "));
            if (!aside.isEmpty())
                DatabaseRunLog(QStringLiteral("The reference database could not be saved; it was set aside as ") + aside +
                               QStringLiteral(" and nothing will be deleted by reference to it."));
        }
        if (CouldBeIncomplete && failure.isEmpty() && QFileInfo::exists(dbfilename)) {
            // An incomplete run leaves the file older than the job, so the next run lists the sides.
            const TDateTime target = JobStartedAt - 1.0 / 1440.0;
            // The file is detached: the time set is read back at once, and set again only when a
            // late write of the engine (or anyone's) has moved it since.
            for (int round = 0; round < 30; ++round) {
                // Up to 30 rounds with 100 ms between them, so about 3 seconds at most. For a job
                // started at 12:00:00 the file is set to 11:59:00, and any time read back before
                // 11:59:30 is accepted.
                if (round > 0) QThread::msleep(100);
                setFileTimes(dbfilename, target);
                if (fileLocalTime(dbfilename) < JobStartedAt - 30.0 / 86400.0) break;
            }
        }
    } catch (...) {
        // Keeps the order of the normal way out: the releasing thread ends, the lock is left, and
        // the mutex goes last.
        awaitRelease();
        Leave();
        CloseDBMutex();
        throw;
    }
    Leave();
    // Freed only after the file has been renamed or dated, so another process cannot open it in
    // between.
    CloseDBMutex();
    CP(QStringLiteral("DBCloseX"));
    Open = false;
    DatabaseRunLog(DatabaseLogTime() + QStringLiteral(" Database closed"));
    LastCloseFailure = failure;
    return failure.isEmpty();
}

// Returns whether the file is gone, so one that never existed counts as deleted. Tries 20 times,
// 100 ms apart, which gives another holder about 2 seconds to let go. An error while detaching
// does not stop the deletion.
bool tIBOSyncDatabase::DeleteDatabase() {
    if (dmIBODatabase) {
        try {
            dmIBODatabase->Connection.Detach();
        } catch (const std::exception&) {
        }
    }
    for (int i = 0; i < 20; ++i) {
        if (QFile::remove(dbfilename) || !QFileInfo::exists(dbfilename)) return !QFileInfo::exists(dbfilename);
        QThread::msleep(100);
    }
    return false;
}

// Returns -1 when there is no file, to tell that apart from an empty one with size 0.
int64_t tIBOSyncDatabase::DatabaseBinarySize() {
    QFileInfo fi(dbfilename);
    return fi.exists() ? fi.size() : -1;
}

void tIBOSyncDatabase::FixDatabase() { throw EDBException(QStringLiteral("tIBOSyncDatabase.FixDatabase not implemented")); }

QByteArray tIBOSyncDatabase::GetLongName(const tDatabaseRec&) {
    throw EDBException(QStringLiteral("tIBOSyncDatabase.GetLongName not implemented"));
}

void tIBOSyncDatabase::CountFiles() {
    throw EDBException(QStringLiteral("tIBOSyncDatabase.CountFiles not implemented"));
}

// Takes over the main record alone; alternates and checksum data are separate legacy records that
// ImportSimpleMemDB fetches. Throws on any other record type.
void tIBOSyncDatabase::CopyMainRecV4to5(const tV4DatabaseRec& r4, tDatabaseRec& r5) {
    if (r4.RecordType() != uint8_t(tV4RecordTypes::rtMain))
        throw Exception(QStringLiteral("r4.RecordType<>SyncV4Database.rtMain"));
    r5.RecordType = rtMain;
    r5.FileID = r4.FileID();
    // Taken from the record itself; ImportSimpleMemDB then replaces it with the complete name that
    // the legacy database puts together.
    r5.ItemPath = legacyItemPath(r4.PathnameAWP());
    for (int n = 1; n <= 5; ++n) {
        const tV4VolumeRec v = r4.Vol(n);
        r5.Vols[n].LastAction = v.LastAction;
        // Goes through the range check because the engine refuses a date outside years 1 to 9999,
        // and one such value would lose the whole item.
        r5.Vols[n].LastActionTime = legacyDateTime(v.LastActionTime);
        r5.Vols[n].ItemTime = v.ItemTime;
        r5.Vols[n].ItemSize = v.ItemSize;
        r5.Vols[n].ItemFlags = v.ItemFlags;
    }
}

// Copies configuration, items, alternates and checksum data into the database now attached. The
// result speaks only of the final commit: if the legacy database cannot be opened, nothing is
// copied and the answer is still true. Parts and items that cannot be read are left out and the
// others follow.
bool tIBOSyncDatabase::ImportSimpleMemDB(const QString& simplename) {
    TDBLock lock(*this, QStringLiteral("Import"));
    auto legacy = std::make_unique<tSyncSimpleMemDatabase>();
    bool opened = false;
    try {
        opened = legacy->OpenDatabase(simplename, true);
        // With an index nothing is loaded yet; the configuration is that of part 0.
        if (opened && legacy->LoadedPart < 0) opened = legacy->LoadPart(0);
    } catch (const std::exception&) {
        opened = false;
    }
    if (opened) {
        try {
            tV4DatabaseRec config4;
            // Record 0 holds the configuration; the items start at 1, which is why the loop in
            // eachItem does too.
            legacy->ReadRecord(0, config4);
            tDBConfigRec config;
            for (int i = 1; i <= 5; ++i) {
                config.SysIDs[i] = QString::fromLatin1(config4.SysID(i));
                config.VolLabels[i] = QString::fromLatin1(config4.VolLabel(i));
                config.VolIDs[i] = config4.VolID(i);
                config.VolFlags[i] = config4.VolFlags(i);
                config.LastUsed[i] = legacyDateTime(config4.LastUsed(i));
                config.VolSizes[i] = config4.VolSize(i);
            }
            config.Version = config4.Version();
            WriteConfig(config);

            // Imported alternates and checksum data belong to slot 0, valid for every slot; items
            // keep their legacy IDs.
            LeftVolIdx = 0;
            RightVolIdx = 0;
            ForceCheckIfNew = true;

            const int32_t parts = legacy->GetPartCount();
            // Calls take for each main record with a usable ID, loading one part after another. It
            // runs twice with the same filter, so both passes see the same items.
            const auto eachItem = [&](const std::function<void(const tV4DatabaseRec&)>& take) {
                for (int32_t part = 0; part < parts; ++part) {
                    try {
                        if (!legacy->LoadPart(part)) continue;
                    } catch (const std::exception&) {
                        continue;
                    }
                    const int32_t count = legacy->GetPartEntryCount();
                    for (int32_t i = 1; i <= count; ++i) {
                        tV4DatabaseRec r4;
                        if (!legacy->ReadRecord(i, r4) || r4.RecordType() != uint8_t(tV4RecordTypes::rtMain) ||
                            r4.FileID() < 1 || r4.FileID() > kHighestLegacyID)
                            continue;
                        take(r4);
                    }
                }
            };

            // The first pass only looks for the highest ID. The generator must stand above all
            // legacy IDs before anything is stored, or a new item could later get an ID that is
            // already taken.
            int32_t highest = 0, scanned = 0;
            eachItem([&](const tV4DatabaseRec& r4) {
                highest = std::max(highest, r4.FileID());
                if (++scanned % 2000 == 0)
                    ShowLegacyDatabaseProgress(QStringLiteral("Scanning Database: ") + QString::number(scanned) +
                                               QStringLiteral(" entries"));
            });
            // With 500 as the highest ID the generator is set to 501, and the next ID drawn is
            // 502. With no items it is set to 1.
            generalScript("SET GENERATOR GEN_ENTRY_ID TO " + QByteArray::number(int64_t(highest) + 1) + ";", false);

            int32_t converted = 0;
            eachItem([&](const tV4DatabaseRec& r4) {
                if (++converted % 250 == 0)
                    ShowLegacyDatabaseProgress(QStringLiteral("Converting Database: ") + QString::number(converted) +
                                               QStringLiteral(" entries"));
                try {
                    tDatabaseRec r5;
                    CopyMainRecV4to5(r4, r5);
                    r5.ItemPath = legacyItemPath(legacy->GetCompleteNameAW(r4));
                    // Alternates and checksum data hang on the ID, so they follow only if
                    // AddRecord stored the item under its legacy ID. Most of the work is saved for
                    // records that have no additional ones.
                    if (AddRecord(r5.ItemPath, r5, true, 0) != r4.FileID() || r4.SimpleAdditionalRecords() <= 0)
                        return;
                    if (std::unique_ptr<QStringList> alts = legacy->GetAlternates(r4, RightVolIdx);
                        alts && !alts->isEmpty()) {
                        QStringList names;
                        for (const QString& name : *alts) names << legacyPathForm(name);
                        AddAlternatesStringList(r5, names);
                    }
                    uint16_t sliceSize = 0;
                    // The 64-bit number is handed on as two halves: 0x0000000500000007 becomes 5
                    // and 7. The test for 0 below looks at the lower half only.
                    uint64_t sequence = 0;
                    const std::optional<QByteArray> checksums =
                        legacy->GetBinaryData(r4.FileID(), tV4RecordTypes::rtMD5, sliceSize, &sequence);
                    // A sequence number of 0 would equal the depends-on number 0 and be refused:
                    // such an item is taken over without its checksum data.
                    if (checksums && !checksums->isEmpty() && uint32_t(sequence) != 0)
                        AddBinaryData(r5, rtMD5, *checksums, sliceSize, uint32_t(sequence >> 32), uint32_t(sequence),
                                      0, QString(), 0, 6, QString());
                    UpdateRecord(QString(), r5.FileID, r5, true);
                } catch (const std::exception&) {
                    // One item that cannot be taken over leaves the others to follow.
                }
            });
            RecordImportBases();
        } catch (const std::exception& e) {
            DatabaseRunLog(QStringLiteral("Database Import Exception ") + QString::fromLatin1(typeid(e).name()) +
                           QStringLiteral(": ") + DatabaseExceptionText(e));
        }
    }
    legacy.reset();
    // These settings are for the import alone and are put back after a failed one too, so that
    // they do not affect the work that follows.
    ForceCheckIfNew = false;
    LeftVolIdx = 0;
    RightVolIdx = 0;
    bool committed = true;
    try {
        if (dmIBODatabase) dmIBODatabase->Connection.CommitRetaining();
    } catch (const std::exception& e) {
        committed = false;
        DatabaseRunLog(QStringLiteral("Database Import Commit Exception ") + QString::fromLatin1(typeid(e).name()) +
                       QStringLiteral(": ") + DatabaseExceptionText(e));
        // Dropped because WriteConfig may have left a configuration in memory that the rollback
        // removes from the file.
        keepConfig(nullptr);
        try {
            dmIBODatabase->Connection.RollbackRetaining();
        } catch (const std::exception&) {
        }
    }
    LastCommit = Now();
    return committed;
}

// Starts the engine ahead of the first real opening by attaching to a file that does not exist.
// The attachment is expected to fail; loading the client library on the way is what counts. The
// global lock is held throughout, so an opening on another thread waits for it.
void PreloadDatabaseClientLibrary() {
    std::lock_guard<std::recursive_mutex> global(DatabaseGlobalLock());
    if (ClientLibraryLoaded) return;
    EnsureFirebirdLockFolder();
    TdmIBODatabase holder;
    // The process number keeps programs running side by side apart, and "$" is added until no file
    // has the name, so that an existing file is not opened by accident.
    QString name = QDir::tempPath() + QStringLiteral("/qarndummynonexistentfile_") +
                   QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".fdb$$$");
    while (QFileInfo::exists(name)) name += u'$';
    try {
        holder.Connection.Attach(holder.ConnectTarget(name), holder.ParamBlock(false));
        holder.Connection.Detach();
    } catch (const std::exception&) {
    }
    // Set whether or not the attempt raised an error, so it is made at most once in a process.
    ClientLibraryLoaded = true;
}
