// Shared fixture of the database suite: settings, named mutexes and the engine's lock folder in
// folders of the test, and raw access to database files for building and inspecting fixtures.
#pragma once

#include "database/fb_access.h"
#include "database/ibo_sync_database.h"
#include "database/volume_identity.h"
#include "filesystem/file_list_entry.h"
#include "foundation/settings_store.h"
#include "platform/named_mutex.h"
#include "platform/registry_store.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ibase.h>

#include <cstring>
#include <memory>

// The engine keeps its lock files for the life of the process, so one folder serves every test.
inline void UseTestFirebirdLockFolder() {
    static QTemporaryDir lockDir(QStringLiteral("/tmp/qv-fblock-XXXXXX"));
    static const bool set = [] {
        qputenv("FIREBIRD_LOCK", QFile::encodeName(lockDir.path()));
        EnsureFirebirdLockFolder();
        return true;
    }();
    (void)set;
}

// An embedded attachment beside the database object, for fixtures and checks.
inline TFbParamBlock EmbeddedDpb(bool create) {
    TFbParamBlock dpb;
    dpb.AddInt(isc_dpb_sql_dialect, 3);
    dpb.AddString(isc_dpb_user_name, "SYSDBA");
    dpb.AddTag(isc_dpb_utf8_filename);
    dpb.AddString(isc_dpb_config, "Providers=Engine12");
    if (create) dpb.AddInt(isc_dpb_page_size, 16384);
    return dpb;
}

class TRawDb {
public:
    explicit TRawDb(const QString& path, bool create = false) {
        UseTestFirebirdLockFolder();
        if (create) Conn.Create(path.toUtf8(), EmbeddedDpb(true));
        else Conn.Attach(path.toUtf8(), EmbeddedDpb(false));
    }
    ~TRawDb() {
        try {
            Conn.Commit();
            Conn.Detach();
        } catch (const EFbError&) {
        }
    }
    void Exec(const QByteArray& sql) { Conn.ExecuteImmediate(sql); }
    void Run(const QList<QByteArray>& statements) {
        for (const QByteArray& s : statements) {
            if (s == "COMMIT WORK") Conn.Commit();
            else Conn.ExecuteImmediate(s);
        }
        Conn.Commit();
    }
    // The first column of the first row as a number; -1 when there is no row.
    int64_t Int(const QByteArray& sql) {
        TFbQuery q(Conn, sql);
        q.Open();
        if (q.Eof()) return -1;
        const int64_t v = q.AsInt(FirstColumn(q, sql));
        return v;
    }
    QByteArray Text(const QByteArray& sql, const QByteArray& column) {
        TFbQuery q(Conn, sql);
        q.Open();
        return q.Eof() ? QByteArray("<none>") : q.AsText(column);
    }
    bool IsNull(const QByteArray& sql, const QByteArray& column) {
        TFbQuery q(Conn, sql);
        q.Open();
        return q.Eof() || q.IsNull(column);
    }
    bool HasColumn(const QByteArray& table, const QByteArray& column) {
        return Int("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='" + table +
                   "' AND RDB$FIELD_NAME='" + column + "'") > 0;
    }
    TFbConnection Conn;

private:
    static QByteArray FirstColumn(TFbQuery& q, const QByteArray& sql) {
        // Tests select one named value, written "SELECT <expr> AS V ..." or a plain column.
        const int as = sql.toUpper().indexOf(" AS V ");
        if (as >= 0) return "V";
        QByteArray expr = sql.mid(7, sql.toUpper().indexOf(" FROM") - 7).trimmed();
        if (expr.toUpper().startsWith("COUNT")) return "COUNT";
        return expr;
    }
};

// An item in Folder present on both sides with the same size and time, as a run lists it.
inline void SetBothSidesTestEntry(TFileListEntry& e, const QString& Folder, const QString& Name, int64_t Size,
                                  int64_t Time) {
    e.SetRelativeFolder(Folder);
    e.SetName(Name);
    e.SetLeftExists(true);
    e.SetRightExists(true);
    e.SetHasLeftData(true);
    e.SetHasRightData(true);
    e.LeftSize = Size;
    e.RightSize = Size;
    e.LeftTime = Time;
    e.RightTime = Time;
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        UseTestFirebirdLockFolder();
        SetRegistryRootFolder(dir.filePath(QStringLiteral("registry")));
        SetNamedMutexFolder(dir.filePath(QStringLiteral("run")));
    }
    void TearDown() override {
        SetVolumeIdentityFunc(nullptr);
        SetRegistryRootFolder(QString());
        SetNamedMutexFolder(QString());
    }
    QString Path(const QString& relative) const { return dir.filePath(relative); }

    // A new database opened in the test folder.
    std::unique_ptr<tIBOSyncDatabase> OpenNew(const QString& name = QStringLiteral("t.syncfdb")) {
        auto db = std::make_unique<tIBOSyncDatabase>(nullptr);
        EXPECT_TRUE(db->OpenDatabase(Path(name), false));
        return db;
    }

    // The record num as the database file name holds it, read in a session of its own that closes
    // at CloseTime.
    tDatabaseRec StoredRecord(const QString& name, int32_t num, TDateTime CloseTime) {
        tIBOSyncDatabase db(nullptr);
        EXPECT_TRUE(db.OpenDatabase(Path(name), false));
        tDatabaseRec rec;
        EXPECT_TRUE(db.ReadRecord(num, rec));
        EXPECT_TRUE(db.CloseDatabase(false, false, CloseTime));
        return rec;
    }

    QTemporaryDir dir;
};

// Old-schema fixtures: version 100 (ALTERNATES without KIND, 64-bit SEQUENCENUMBER in MDFIVES),
// 101 (KIND and SEQUENCENUMBER in ALTERNATES), 102 like 101.
inline QList<QByteArray> OldSchema(int version, bool withVersionRow = true) {
    auto perSlot = [](const char* name, const char* type) {
        QByteArray out;
        for (int n = 1; n <= 5; ++n) out += QByteArray(", ") + name + QByteArray::number(n) + ' ' + type;
        return out;
    };
    QList<QByteArray> s;
    s << "CREATE TABLE DBVersion (VersionNumber INTEGER)";
    s << "COMMIT WORK";
    if (withVersionRow) s << "insert into DBVersion values(" + QByteArray::number(version) + ")";
    s << "CREATE GENERATOR GEN_ENTRY_ID";
    QByteArray entries = "CREATE TABLE ENTRIES (PATHNAME VARCHAR(600) CHARACTER SET UTF8 NOT NULL COLLATE UNICODE_CI, "
                         "ID INTEGER NOT NULL, PARENTID INTEGER";
    entries += perSlot("LASTACTIONS", "SMALLINT") + perSlot("LASTACTIONTIMES", "TIMESTAMP") + perSlot("FILETIMES", "BIGINT") +
               perSlot("FILESIZES", "BIGINT") + perSlot("FLAGS", "INTEGER");
    if (version == 102) entries += perSlot("SPLITZIPPARTS", "SMALLINT");
    entries += ", UPDATED TIMESTAMP NOT NULL, CONSTRAINT PK_ENTRIES PRIMARY KEY (ID), "
               "CONSTRAINT UNIQUE_NAME UNIQUE (PATHNAME))";
    s << entries;
    s << "COMMIT WORK";
    s << "ALTER TABLE ENTRIES ADD CONSTRAINT FK_ENTRIES FOREIGN KEY (PARENTID) REFERENCES ENTRIES(ID) "
         "ON UPDATE CASCADE ON DELETE CASCADE";
    QByteArray alternates = "CREATE TABLE ALTERNATES (ID INTEGER NOT NULL, VOLIDX INTEGER NOT NULL, ";
    if (version >= 101) alternates += "KIND INTEGER NOT NULL, ";
    alternates += "ALTNUM INTEGER NOT NULL, ";
    if (version >= 101) alternates += "SEQUENCENUMBER BIGINT, DEPENDSONSEQUENCENUMBER BIGINT, ";
    alternates += "PATHNAME VARCHAR(700) CHARACTER SET UTF8 NOT NULL, "
                  "CONSTRAINT PK_ALTERNATES PRIMARY KEY (ID,VOLIDX,ALTNUM), ";
    if (version >= 101) alternates += "CONSTRAINT UK_ALTERNATES UNIQUE (ID,VOLIDX,PATHNAME), ";
    alternates += "CONSTRAINT FK_ALTERNATES FOREIGN KEY (ID) REFERENCES ENTRIES(ID) ON UPDATE CASCADE ON DELETE CASCADE)";
    s << alternates;
    s << "COMMIT WORK";
    s << "CREATE TABLE MDFIVES (ID INTEGER NOT NULL, VOLIDX INTEGER NOT NULL, SEQUENCENUMBER BIGINT NOT NULL, "
         "KIND INTEGER NOT NULL, ALTNUM INTEGER NOT NULL, SLICESIZE INTEGER NOT NULL, DEPENDSONSEQUENCENUMBER BIGINT, "
         "UPDATED TIMESTAMP NOT NULL, DATA BLOB SUB_TYPE 0 SEGMENT SIZE 1000, "
         "CONSTRAINT PK_MDFIVES PRIMARY KEY (ID,VOLIDX,SEQUENCENUMBER,KIND), "
         "CONSTRAINT UK_MDFIVES UNIQUE (ID,VOLIDX,SEQUENCENUMBER,ALTNUM), "
         "CONSTRAINT FK_MDFIVES FOREIGN KEY (ID,VOLIDX,ALTNUM) REFERENCES ALTERNATES(ID,VOLIDX,ALTNUM) "
         "ON UPDATE CASCADE ON DELETE CASCADE)";
    QByteArray config = "CREATE TABLE CONFIG (ID INTEGER NOT NULL PRIMARY KEY, VERSION INTEGER";
    config += perSlot("SYSIDS", "VARCHAR(100)") + perSlot("VOLIDS", "BIGINT") + perSlot("VOLLABELS", "VARCHAR(100)") +
              perSlot("LASTUSED", "TIMESTAMP") + perSlot("VOLFLAGS", "INTEGER") + perSlot("VOLSIZES", "BIGINT") + ")";
    s << config;
    s << "COMMIT WORK";
    // A folder, a file below it, an older version of the file with checksum data.
    s << "INSERT INTO ENTRIES (PATHNAME, ID, PARENTID, FLAGS1, UPDATED) VALUES ('/docs', 1, NULL, 7, CURRENT_TIMESTAMP)";
    s << "INSERT INTO ENTRIES (PATHNAME, ID, PARENTID, FLAGS1, FILESIZES1, UPDATED) "
         "VALUES ('/docs/a.txt', 2, 1, 3, 42, CURRENT_TIMESTAMP)";
    const QByteArray seq = QByteArray::number((qint64(5) << 32) + 7);
    if (version >= 101)
        s << "INSERT INTO ALTERNATES (ID, VOLIDX, KIND, ALTNUM, SEQUENCENUMBER, PATHNAME) VALUES (2, 1, 1, 1, " + seq +
                 ", 'a.i5.n7.txt')";
    else
        s << "INSERT INTO ALTERNATES (ID, VOLIDX, ALTNUM, PATHNAME) VALUES (2, 1, 1, 'a.i5.n7.txt')";
    s << "INSERT INTO MDFIVES (ID, VOLIDX, SEQUENCENUMBER, KIND, ALTNUM, SLICESIZE, UPDATED) VALUES (2, 1, " + seq +
             ", 0, 1, 3, CURRENT_TIMESTAMP)";
    s << "SET GENERATOR GEN_ENTRY_ID TO 2";
    s << "COMMIT WORK";
    return s;
}

// Two records agree in every field the database keeps: keys, name and each slot with its original
// name.
inline void ExpectSameDatabaseRecord(const tDatabaseRec& a, const tDatabaseRec& b, const char* what) {
    EXPECT_EQ(a.FileID, b.FileID) << what;
    EXPECT_EQ(a.ParentID, b.ParentID) << what;
    EXPECT_EQ(a.ItemPath, b.ItemPath) << what;
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(std::memcmp(&a.Vols[n], &b.Vols[n], sizeof(tDBFileRec)), 0) << what << " slot " << n;
        EXPECT_EQ(a.OrigNames[n], b.OrigNames[n]) << what << " slot " << n;
    }
}
