// The schema of the ".syncfdb" files: the statements that create a new file after the file itself,
// and the upgrade steps from older schema versions.
#include "database/ibo_sync_database.h"

#include <initializer_list>
#include <utility>

namespace {

// Builds five numbered columns with commas between them and none at the end: FLAGS and INTEGER
// give "FLAGS1 INTEGER" to "FLAGS5 INTEGER". The caller adds a comma if more follows.
QByteArray slotColumns(const char* name, const char* type) {
    QByteArray out;
    for (int n = 1; n <= 5; ++n) {
        if (!out.isEmpty()) out += ",\n";
        out += QByteArray("  ") + name + QByteArray::number(n) + ' ' + type;
    }
    return out;
}

// Several groups of slot columns, one column a line.
QByteArray slotColumnGroups(std::initializer_list<std::pair<const char*, const char*>> groups) {
    QByteArray out;
    for (const auto& [name, type] : groups) {
        if (!out.isEmpty()) out += ",\n";
        out += slotColumns(name, type);
    }
    return out;
}

// Opens a new table to every user and ends the transaction.
void grantAndCommit(QList<QByteArray>& s, const char* table) {
    // The commit makes the table usable by the statements after it, so each table's group of
    // statements ends here.
    s << QByteArray("grant all on ") + table + " to public";
    s << "COMMIT WORK";
}

}  // namespace

// The statements are meant to run in list order: ENTRIES comes before ALTERNATES and ALTERNATES
// before MDFIVES, because each foreign key needs its target table. A column added here also needs
// a step in UpgradeStatements, or older files will lack it.
QList<QByteArray> CreationStatements() {
    QList<QByteArray> s;
    // BOOLEAN is a keyword of the engine, so the domain's name is quoted.
    s << "CREATE DOMAIN \"BOOLEAN\" AS CHAR(1) DEFAULT 'N' NOT NULL";
    s << "CREATE TABLE DBVersion (VersionNumber INTEGER)";
    // The engine lets rows be inserted into a new table only after its creation is committed.
    s << "COMMIT WORK";
    // The literal is decimal, so the stored value is 106. It equals the last step of
    // UpgradeStatements; the two have to move together, or a new file would be given columns it
    // already has.
    s << "insert into DBVersion values(0106)";
    grantAndCommit(s, "DBVersion");
    s << "CREATE GENERATOR GEN_ENTRY_ID";
    s << "SET GENERATOR GEN_ENTRY_ID TO 0";
    // The case-insensitive collation together with UNIQUE_NAME means "Docs" and "docs" cannot both
    // be rows. The ORIGNAME columns have no such collation.
    QByteArray entries = "CREATE TABLE ENTRIES (\n"
                         "  PATHNAME VARCHAR(600) CHARACTER SET UTF8 NOT NULL COLLATE UNICODE_CI,\n"
                         "  ID INTEGER NOT NULL,\n"
                         "  PARENTID INTEGER,\n";
    entries += slotColumnGroups({{"ORIGNAME", "VARCHAR(600) CHARACTER SET UTF8"},
                                 {"LASTACTIONS", "SMALLINT"},
                                 {"LASTACTIONTIMES", "TIMESTAMP"},
                                 {"FILETIMES", "BIGINT"},
                                 {"FILESIZES", "BIGINT"},
                                 {"FLAGS", "INTEGER"},
                                 {"SPLITZIPPARTS", "SMALLINT"}}) +
               ",\n";
    // These columns are grouped by slot, not by name. In a file upgraded by step 103 they were
    // appended at the end of the table instead, so queries should name columns and not rely on
    // their position.
    for (int n = 1; n <= 5; ++n) {
        const QByteArray d = QByteArray::number(n);
        entries += "  CPKIND" + d + " SMALLINT,\n  SEQID" + d + " INTEGER,\n  SEQNUM" + d + " SMALLINT,\n  DEPENDSON" + d +
                   " SMALLINT,\n";
    }
    entries += "  UPDATED TIMESTAMP NOT NULL,\n"
               "  CONSTRAINT PK_ENTRIES PRIMARY KEY (ID),\n"
               "  CONSTRAINT UNIQUE_NAME UNIQUE (PATHNAME))";
    s << entries;
    grantAndCommit(s, "ENTRIES");
    // The table refers to itself: deleting a row deletes everything beneath it. PARENTID may be
    // null, which leaves room for rows without a parent.
    s << "ALTER TABLE ENTRIES ADD CONSTRAINT FK_ENTRIES FOREIGN KEY (PARENTID) REFERENCES ENTRIES(ID) "
         "ON UPDATE CASCADE ON DELETE CASCADE";
    // An entry may have several alternates on one volume, told apart by ALTNUM, but no two of them
    // with the same path.
    s << "CREATE TABLE ALTERNATES (\n"
         "  ID INTEGER NOT NULL,\n"
         "  VOLIDX INTEGER NOT NULL,\n"
         "  KIND INTEGER NOT NULL,\n"
         "  ALTNUM INTEGER NOT NULL,\n"
         "  SEQID INTEGER,\n"
         "  SEQNUM INTEGER,\n"
         "  DEPENDSONSEQUENCENUMBER INTEGER,\n"
         "  PATHNAME VARCHAR(700) CHARACTER SET UTF8 NOT NULL,\n"
         "  DEPENDSONPATHNAME VARCHAR(700) CHARACTER SET UTF8,\n"
         "  CONSTRAINT PK_ALTERNATES PRIMARY KEY (ID,VOLIDX,ALTNUM),\n"
         "  CONSTRAINT UK_ALTERNATES UNIQUE (ID,VOLIDX,PATHNAME),\n"
         "  CONSTRAINT FK_ALTERNATES FOREIGN KEY (ID) REFERENCES ENTRIES(ID) ON UPDATE CASCADE ON DELETE CASCADE)";
    grantAndCommit(s, "ALTERNATES");
    // Checkpoint kinds: 0 = last upload, 1 = daily snapshot, 2 = weekly snapshot, 4 = quarterly
    // snapshot, 5 = yearly snapshot, 6 = initial full upload.
    s << "CREATE TABLE MDFIVES (\n"
         "  ID INTEGER NOT NULL,\n"
         "  VOLIDX INTEGER NOT NULL,\n"
         "  SEQID INTEGER NOT NULL,\n"
         "  SEQNUM INTEGER NOT NULL,\n"
         "  KIND INTEGER NOT NULL,\n"
         "  ALTNUM INTEGER NOT NULL,\n"
         "  SLICESIZE INTEGER NOT NULL,\n"
         "  FLAGS INTEGER,\n"
         "  DEPENDSONSEQUENCENUMBER INTEGER,\n"
         "  UPDATED TIMESTAMP NOT NULL,\n"
         "  DATA BLOB SUB_TYPE 0 SEGMENT SIZE 1000,\n"
         "  CONSTRAINT PK_MDFIVES UNIQUE (ID,VOLIDX,KIND),\n"
         "  CONSTRAINT FK_MDFIVES FOREIGN KEY (ID,VOLIDX,ALTNUM) REFERENCES ALTERNATES(ID,VOLIDX,ALTNUM) "
         "ON UPDATE CASCADE ON DELETE CASCADE)";
    // PK_MDFIVES allows one row per entry, volume and kind. Deleting an ENTRIES row cascades
    // through ALTERNATES to its checksum rows here.
    grantAndCommit(s, "MDFIVES");
    QByteArray config = "CREATE TABLE CONFIG (\n  ID INTEGER NOT NULL PRIMARY KEY,\n  VERSION INTEGER,\n";
    // The same five slot numbers as in ENTRIES. The groups end without a comma, so the closing
    // bracket can follow directly.
    config += slotColumnGroups({{"SYSIDS", "VARCHAR(100)"},
                                {"VOLIDS", "BIGINT"},
                                {"VOLLABELS", "VARCHAR(100)"},
                                {"PATHS", "VARCHAR(700)"},
                                {"LASTUSED", "TIMESTAMP"},
                                {"VOLFLAGS", "INTEGER"},
                                {"VOLSIZES", "BIGINT"}}) +
              ")";
    s << config;
    grantAndCommit(s, "CONFIG");
    return s;
}

// Gives the statements that bring a file to schema version "step". A number without a case, such
// as 102, gives an empty list and leaves the stored version alone.
QList<QByteArray> UpgradeStatements(int32_t step) {
    QList<QByteArray> s;
    switch (step) {
    case 101:
        // Rows that exist already take kind 6 (an initial full upload, no sequence data).
        s << "ALTER TABLE ALTERNATES ADD KIND INTEGER DEFAULT 6 NOT NULL, ADD SEQUENCENUMBER BIGINT, "
             "ADD DEPENDSONSEQUENCENUMBER BIGINT, ADD CONSTRAINT UK_ALTERNATES UNIQUE (ID,VOLIDX,PATHNAME)";
        break;
    case 103: {
        // One ALTER TABLE adds all the columns. The first two loops may end with a comma because
        // the third follows; the third leaves it out at n = 5.
        QByteArray entries = "ALTER TABLE ENTRIES ";
        for (int n = 1; n <= 5; ++n) entries += "ADD SPLITZIPPARTS" + QByteArray::number(n) + " SMALLINT, ";
        for (int n = 1; n <= 5; ++n)
            entries += "ADD ORIGNAME" + QByteArray::number(n) + " VARCHAR(600) CHARACTER SET UTF8, ";
        for (int n = 1; n <= 5; ++n) {
            const QByteArray d = QByteArray::number(n);
            entries += "ADD CPKIND" + d + " SMALLINT, ADD SEQID" + d + " INTEGER, ADD SEQNUM" + d +
                       " SMALLINT, ADD DEPENDSON" + d + " SMALLINT";
            if (n < 5) entries += ", ";
        }
        s << entries;
        s << "ALTER TABLE ALTERNATES ADD SEQID INTEGER, ADD SEQNUM INTEGER";
        // Existing checksum rows get their values from the split below.
        s << "ALTER TABLE MDFIVES ADD SEQID INTEGER DEFAULT 0 NOT NULL, ADD SEQNUM INTEGER DEFAULT 0 NOT NULL";
        // The new columns have to be committed before the updates below can fill them.
        s << "COMMIT WORK";
        // The upper 32 bits become SEQID and the lower 32 SEQNUM: 21474836487 is 5 * 4294967296 +
        // 7, giving 5 and 7. The old column can go only after both tables are split.
        s << "UPDATE ALTERNATES SET SEQID = BIN_SHR(SEQUENCENUMBER,32), SEQNUM = BIN_AND(SEQUENCENUMBER,4294967295)";
        s << "UPDATE MDFIVES SET SEQID = BIN_SHR(SEQUENCENUMBER,32), SEQNUM = BIN_AND(SEQUENCENUMBER,4294967295)";
        s << "ALTER TABLE ALTERNATES DROP SEQUENCENUMBER";
        // The old constraints name SEQUENCENUMBER, so they go before the column.
        s << "ALTER TABLE MDFIVES DROP CONSTRAINT PK_MDFIVES, DROP CONSTRAINT UK_MDFIVES";
        // The new key no longer contains a sequence number and matches the one in
        // CreationStatements.
        s << "ALTER TABLE MDFIVES DROP SEQUENCENUMBER, ADD CONSTRAINT PK_MDFIVES UNIQUE (ID,VOLIDX,KIND)";
        break;
    }
    case 104:
        // Existing rows get null here, as they do for the nullable columns of the next two steps.
        s << "ALTER TABLE ALTERNATES ADD DEPENDSONPATHNAME VARCHAR(700) CHARACTER SET UTF8";
        break;
    case 105:
        s << "ALTER TABLE MDFIVES ADD FLAGS INTEGER";
        break;
    case 106:
        for (int n = 1; n <= 5; ++n) s << "ALTER TABLE CONFIG ADD PATHS" + QByteArray::number(n) + " VARCHAR(700)";
        break;
    default:
        // Returns before the version update, so an unknown step does not mark the file as
        // upgraded.
        return s;
    }
    s << "COMMIT WORK";
    // Step 103 writes "0103", stored as 103. The number is set after the commit of the changes, so
    // it does not run ahead of the real structure.
    s << "update DBVersion\n   set VersionNumber=0" + QByteArray::number(step);
    s << "COMMIT WORK";
    return s;
}
