/*
 * Exercises the record layer on a real database file: paths go in through AddRecord, are found
 * again by path or by ID, listed by folder, deleted and dumped. AddRecord puts the row's number
 * into the caller's record, and passing that record again updates or renames the same row. Folders
 * are rows too, created on the way to an item, so they show up in parent IDs and entry counts.
 * Where a test needs a value that the classes would not write themselves, it plants it with SQL on
 * the session's own connection.
 */
#include "database_test_support.h"

#include "test_run_log.h"

#include "database/stored_names.h"
#include "platform/file_names.h"

#include <map>
#include <utility>

namespace {
// Gives the record's ID, or 0 when the path has none. FindRecord works on a local copy, so the
// caller's path cannot change.
int32_t idOf(tIBOSyncDatabase& db, const QString& path) {
    QString p = path;
    return db.FindRecord(p, true, false, true);
}
}  // namespace

TEST_F(DatabaseTest, AddRecord_StoresPathsBelowTheRootAndCreatesTheParents) {
    auto db = OpenNew();
    tDatabaseRec rec;
    // The path has no leading slash, yet the record is read back as /docs/a.txt: paths are stored
    // from the root.
    ASSERT_GT(db->AddRecord(QStringLiteral("docs/a.txt"), rec, true, 0), 0);
    EXPECT_EQ(rec.ItemPath, QString());  // the caller's record keeps its own fields
    tDatabaseRec back;
    EXPECT_GT(db->ReadRecord(QStringLiteral("/docs/a.txt"), back, true), 0);
    EXPECT_EQ(back.ItemPath, QStringLiteral("/docs/a.txt"));

    tDatabaseRec deep;
    ASSERT_GT(db->AddRecord(QStringLiteral("/a/b/c.txt"), deep, true, 0), 0);
    const int32_t a = idOf(*db, QStringLiteral("/a"));
    const int32_t ab = idOf(*db, QStringLiteral("/a/b"));
    ASSERT_GT(a, 0);
    ASSERT_GT(ab, 0);
    tDatabaseRec ra, rab, rc;
    ASSERT_TRUE(db->ReadRecord(a, ra));
    ASSERT_TRUE(db->ReadRecord(ab, rab));
    ASSERT_TRUE(db->ReadRecord(deep.FileID, rc));
    // The chain runs from the root down: /a has parent 0, /a/b has the ID of /a, and c.txt has the
    // ID of /a/b. The rising IDs checked below show that each parent was added before its child.
    EXPECT_EQ(ra.ParentID, 0);
    EXPECT_EQ(rab.ParentID, a);
    EXPECT_EQ(rc.ParentID, ab);
    EXPECT_LT(a, ab);
    EXPECT_LT(ab, deep.FileID);
}

TEST_F(DatabaseTest, AddRecord_RefusesLongAndRootPaths) {
    auto db = OpenNew();
    // Both paths have 600 characters, but é takes two bytes in UTF-8: 1 + 599 = 600 bytes against
    // 1 + 598 + 2 = 601. So the limit counts bytes, and 600 is still allowed.
    const QString ok = u'/' + QString(599, u'x');
    const QString tooLong = u'/' + QString(598, u'x') + QStringLiteral("é");  // 601 UTF-8 bytes
    ASSERT_EQ(ok.toUtf8().size(), 600);
    ASSERT_EQ(tooLong.toUtf8().size(), 601);
    tDatabaseRec rec;
    EXPECT_GT(db->AddRecord(ok, rec, true, 0), 0);
    try {
        tDatabaseRec r2;
        db->AddRecord(tooLong, r2, true, 0);
        ADD_FAILURE() << "601 bytes accepted";
    } catch (const EDBException& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("DB exception (path too long): "))) << e.what();
    }
    // A path made of slashes alone names the root, which has no record of its own; it is refused
    // with an exception, not with a result of 0.
    for (const char* root : {"/", "//"}) {
        try {
            tDatabaseRec r3;
            db->AddRecord(QString::fromLatin1(root), r3, true, 0);
            ADD_FAILURE() << root << " accepted";
        } catch (const EDBException& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Invalid path to add to database: "))) << e.what();
        }
    }
}

TEST_F(DatabaseTest, PathInAnotherSpelling_IsNoRecordAndLeavesTheStoredOneAlone) {
    auto db = OpenNew();
    tDatabaseRec rec;
    rec.Vols[1].ItemSize = 11;
    ASSERT_GT(db->AddRecord(QStringLiteral("/a.txt"), rec, true, 0), 0);
    // Look-ups tell upper from lower case, so /A.txt is not found although /a.txt exists.
    EXPECT_EQ(idOf(*db, QStringLiteral("/A.txt")), 0);
    const QString log = Path(QStringLiteral("run.log"));
    // The refusal raises no exception; apart from the result 0 it shows only in the run log, so a
    // log is opened around the call.
    OpenTestRunLog(log);
    tDatabaseRec other;
    other.Vols[1].ItemSize = 22;
    EXPECT_EQ(db->AddRecord(QStringLiteral("/A.txt"), other, true, 0), 0);
    const QByteArray logged = CloseTestRunLog(log);
    EXPECT_TRUE(logged.contains("Could not add to database (")) << logged.constData();
    tDatabaseRec back;
    // Reading by path returns the row's ID. The same ID and the size 11, not 22, show that the
    // refused record did not overwrite the stored one.
    ASSERT_EQ(db->ReadRecord(QStringLiteral("/a.txt"), back, true), rec.FileID);
    EXPECT_EQ(back.ItemPath, QStringLiteral("/a.txt"));
    EXPECT_EQ(back.Vols[1].ItemSize, 11);
}

// Look-ups of several items of one folder are answered from one read of the folder's rows; what
// they answer stays true through updates, renames, additions and deletions, and across folders.
TEST_F(DatabaseTest, FolderLookups_StayTrueThroughWritesOfTheFoldersRows) {
    auto db = OpenNew();
    std::map<QString, tDatabaseRec> recs;
    int64_t size = 1;
    for (const char* p : {"/d/a", "/d/b", "/d/c", "/top1.txt", "/top2.txt", "/e/x"}) {
        // References into a std::map stay valid when more items are inserted, so the records can
        // be filled in place here and held by reference further down.
        tDatabaseRec& rec = recs[QString::fromLatin1(p)];
        // The sizes run from 1 for /d/a to 6 for /e/x, all different, so a row answered in place
        // of another is noticed.
        rec.Vols[1].ItemSize = size++;
        ASSERT_GT(db->AddRecord(QString::fromLatin1(p), rec, true, 0), 0) << p;
    }
    // Gives -1 when the ID has no row, a value that none of the stored sizes has.
    const auto sizeOf = [&](int32_t id) {
        tDatabaseRec back;
        return db->ReadRecord(id, back) ? back.Vols[1].ItemSize : -1;
    };
    // The second round comes back to /d after look-ups at the top level and in /e, so rows kept
    // from one folder must not answer for another.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (const char* p : {"/d/a", "/d/b", "/d/c", "/top1.txt", "/top2.txt", "/e/x"}) {
            const tDatabaseRec& rec = recs[QString::fromLatin1(p)];
            EXPECT_EQ(idOf(*db, QString::fromLatin1(p)), rec.FileID) << p;
            EXPECT_EQ(sizeOf(rec.FileID), rec.Vols[1].ItemSize) << p;
        }
        // These names are missing from folders that do have rows; /d/A and /e/X differ from
        // existing names only in case.
        for (const char* missing : {"/d/x", "/d/A", "/top3.txt", "/e/X"}) EXPECT_EQ(idOf(*db, QString::fromLatin1(missing)), 0) << missing;
    }

    // The folder's rows are read (a second item of it is looked up) before each write.
    const auto lookAtFolder = [&] {
        EXPECT_EQ(idOf(*db, QStringLiteral("/d/a")), recs["/d/a"].FileID);
        EXPECT_EQ(idOf(*db, QStringLiteral("/d/b")), recs["/d/b"].FileID);
        EXPECT_EQ(sizeOf(recs["/d/c"].FileID), recs["/d/c"].Vols[1].ItemSize);
    };
    lookAtFolder();
    // Updated: the new values are read back.
    tDatabaseRec& b = recs["/d/b"];
    // b refers to the entry in recs, so later comparisons with the map expect 200 as well.
    b.Vols[1].ItemSize = 200;
    ASSERT_GT(db->AddRecord(QStringLiteral("/d/b"), b, true, 0), 0);
    EXPECT_EQ(sizeOf(b.FileID), 200);
    // Renamed: the old name has no record, the new one has the old ID.
    lookAtFolder();
    tDatabaseRec& c = recs["/d/c"];
    // The record already carries its ID, so adding it under another path renames the row instead
    // of creating a second one, and the old ID is returned.
    ASSERT_EQ(db->AddRecord(QStringLiteral("/d/c2"), c, true, 0), c.FileID);
    EXPECT_EQ(idOf(*db, QStringLiteral("/d/c")), 0);
    EXPECT_EQ(idOf(*db, QStringLiteral("/d/c2")), c.FileID);
    // Added and deleted.
    EXPECT_EQ(idOf(*db, QStringLiteral("/d/a")), recs["/d/a"].FileID);
    EXPECT_EQ(idOf(*db, QStringLiteral("/d/b")), recs["/d/b"].FileID);
    tDatabaseRec n;
    ASSERT_GT(db->AddRecord(QStringLiteral("/d/n"), n, true, 0), 0);
    EXPECT_EQ(idOf(*db, QStringLiteral("/d/n")), n.FileID);
    ASSERT_TRUE(db->DeleteRecord(recs["/d/a"].FileID));
    // The deleted row must be gone both by name and by ID, while its neighbour /d/b is still
    // found.
    EXPECT_EQ(idOf(*db, QStringLiteral("/d/a")), 0);
    EXPECT_EQ(idOf(*db, QStringLiteral("/d/b")), b.FileID);
    EXPECT_EQ(sizeOf(recs["/d/a"].FileID), -1);
}

TEST_F(DatabaseTest, Config_RoundTripsInOneRow) {
    auto db = OpenNew();
    tDBConfigRec cfg;
    cfg.NextFileID = 77;
    // A new database has no configuration row: the read returns false and leaves the caller's 77
    // untouched.
    EXPECT_FALSE(db->ReadConfig(cfg));
    EXPECT_EQ(cfg.NextFileID, 77);
    tDBConfigRec w;
    w.SysIDs[1] = QStringLiteral("host");
    // Larger than 2147483647, the highest signed 32-bit number, so the value survives only if it
    // is handled as unsigned or wider.
    w.VolIDs[1] = 4000000000u;
    w.VolLabels[2] = QStringLiteral("Étiquette");
    w.Paths[2] = QStringLiteral("/data/ü");
    w.LastUsed[3] = 45000.5;
    w.VolFlags[4] = 1;
    // The cast comes before the shift because 1 << 40 does not fit a 32-bit int; the size itself
    // needs 64 bits as well.
    w.VolSizes[5] = int64_t(1) << 40;
    w.Version = 9;
    w.NextFileID = 5;
    w.FileCount = 6;
    ASSERT_TRUE(db->WriteConfig(w));
    // The second write has to replace the first: further down the table still holds one row, with
    // ID 1.
    ASSERT_TRUE(db->WriteConfig(w));
    tDBConfigRec r;
    // These two start with values other than the 5 and 6 just written and keep them, so ReadConfig
    // does not fill NextFileID and FileCount from the row.
    r.NextFileID = 123;
    r.FileCount = 456;
    ASSERT_TRUE(db->ReadConfig(r));
    EXPECT_EQ(r.SysIDs[1], w.SysIDs[1]);
    EXPECT_EQ(r.VolIDs[1], w.VolIDs[1]);
    EXPECT_EQ(r.VolLabels[2], w.VolLabels[2]);
    EXPECT_EQ(r.Paths[2], w.Paths[2]);
    EXPECT_DOUBLE_EQ(r.LastUsed[3], w.LastUsed[3]);
    EXPECT_EQ(r.VolFlags[4], 1);
    EXPECT_EQ(r.VolSizes[5], w.VolSizes[5]);
    EXPECT_EQ(r.Version, 9);
    EXPECT_EQ(r.NextFileID, 123);
    EXPECT_EQ(r.FileCount, 456);
    // The raw connection is a separate one and sees only committed data, so the commit has to come
    // first.
    db->CommitNow();
    TRawDb raw(Path(QStringLiteral("t.syncfdb")));
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM CONFIG"), 1);
    EXPECT_EQ(raw.Int("SELECT ID FROM CONFIG"), 1);
    // 4294967296 is one more than the largest unsigned 32-bit number. A single value out of range
    // makes the read of the whole row return false.
    db->dmIBODatabase->Connection.ExecuteImmediate("UPDATE CONFIG SET VOLIDS2=4294967296");
    tDBConfigRec bad;
    EXPECT_FALSE(db->ReadConfig(bad));
}

TEST_F(DatabaseTest, FolderListing_DeletingEntriesOfAFolderKeepsTheFolder) {
    auto db = OpenNew();
    for (const char* p : {"/a/b/c.txt", "/a/d.txt", "/a/B2.txt", "/top.txt"}) {
        tDatabaseRec rec;
        ASSERT_GT(db->AddRecord(QString::fromLatin1(p), rec, true, 0), 0) << p;
    }
    QStringList listed;
    // GotoFolder gives the ID of the folder's first item, and AdvanceToNextFile moves the ID on in
    // place until it returns false.
    int32_t id = db->GotoFolder(QStringLiteral("/a"), true);
    while (id > 0) {
        tDatabaseRec rec;
        ASSERT_TRUE(db->ReadRecord(id, rec));
        listed << rec.ItemPath;
        if (!db->AdvanceToNextFile(id)) break;
    }
    // Only direct children are listed, so c.txt is absent. The order ignores case: by byte values
    // B2.txt would come before b.
    EXPECT_EQ(listed, (QStringList{"/a/b", "/a/B2.txt", "/a/d.txt"}));
    // The path is a file, not a folder, so there is nothing to go to and the result is 0.
    EXPECT_EQ(db->GotoFolder(QStringLiteral("/a/b/c.txt"), true), 0);

    db->DeleteAllEntriesOfFolder(QStringLiteral("/a"), true);
    EXPECT_GT(idOf(*db, QStringLiteral("/a")), 0);
    EXPECT_EQ(idOf(*db, QStringLiteral("/a/b")), 0);
    EXPECT_EQ(idOf(*db, QStringLiteral("/a/b/c.txt")), 0);
    EXPECT_GT(idOf(*db, QStringLiteral("/top.txt")), 0);
    // Six rows existed, counting the folders /a and /a/b. The four below /a are gone, which leaves
    // /a itself and /top.txt.
    EXPECT_EQ(db->GetEntryCount(), 2);
}

TEST_F(DatabaseTest, Records_UnreadableValuesEmptinessAndVolumeQueries) {
    // This object has never opened a file, so stepping through its records throws instead of
    // returning false.
    auto fresh = std::make_unique<tIBOSyncDatabase>(nullptr);
    EXPECT_THROW(
        {
            int32_t i = 0;
            fresh->AdvanceToNextFile(i);
        },
        EDBException);
    auto db = OpenNew();
    EXPECT_TRUE(db->IsEmpty());
    EXPECT_TRUE(db->NoEntriesForVolumeIdx(2));
    tDatabaseRec folder;
    folder.Vols[2].ItemFlags = 0x1;  // data but not existing
    ASSERT_GT(db->AddRecord(QStringLiteral("/f"), folder, true, 0), 0);
    EXPECT_FALSE(db->IsEmpty());
    EXPECT_TRUE(db->NoEntriesForVolumeIdx(2));
    tDatabaseRec file;
    // With bit 0x2 added the item counts as existing, and only then does the volume have entries;
    // the folder's 0x1 alone was not enough.
    file.Vols[2].ItemFlags = 0x3;
    // Negative values check that the sign survives storing and reading.
    file.Vols[2].CPKind = -5;
    file.Vols[2].SeqNum = -300;
    file.OrigNames[2] = QStringLiteral("Ö.txt");
    ASSERT_GT(db->AddRecord(QStringLiteral("/f/x"), file, true, 0), 0);
    EXPECT_FALSE(db->NoEntriesForVolumeIdx(2));
    EXPECT_TRUE(db->AnyEntriesForVolumeIdx(2));
    tDatabaseRec back;
    ASSERT_TRUE(db->ReadRecord(file.FileID, back));
    EXPECT_EQ(back.Vols[2].CPKind, -5);
    EXPECT_EQ(back.Vols[2].SeqNum, -300);
    EXPECT_EQ(back.OrigNames[2], QStringLiteral("Ö.txt"));
    EXPECT_EQ(db->GetNameAWByFileID(file.FileID), QByteArray("/f/x"));
    // For an unknown ID this call throws, whereas ReadRecord returns false.
    EXPECT_THROW(db->GetNameAWByFileID(9999), EDBException);
    // The value is planted with SQL. One unreadable field makes ReadRecord refuse the row, with
    // the same false as for an ID that does not exist.
    db->dmIBODatabase->Connection.ExecuteImmediate("UPDATE ENTRIES SET CPKIND1=200 WHERE ID=" +
                                                   QByteArray::number(file.FileID));
    tDatabaseRec unreadable;
    EXPECT_FALSE(db->ReadRecord(file.FileID, unreadable));
    EXPECT_FALSE(db->ReadRecord(4242, unreadable));
    // The row that could no longer be read still counts: /f and /f/x make two.
    EXPECT_EQ(db->StatisticsString(), QStringLiteral("2 Entries"));
}

TEST(DatabaseRecordLayout, FileRecordCheck) {
    tDBFileRec file{};
    // The rest of the record is zero, so it claims to exist without having a time. The check takes
    // bit 0x2 away, turning 0x3 into 0x1.
    file.ItemFlags = 0x3;
    tSyncDatabase::CheckFileRecord(file);
    EXPECT_EQ(file.ItemFlags, 0x1u);
    tDBFileRec folder{};
    // Bit 0x4 is what differs from the record above: with it set, a missing time is accepted and
    // the flags stay.
    folder.ItemFlags = 0x7;
    tSyncDatabase::CheckFileRecord(folder);
    EXPECT_EQ(folder.ItemFlags, 0x7u);
    tDBFileRec timed{};
    timed.ItemFlags = 0x3;
    // Only the upper half of the time is set, so a check that looked at the lower 32 bits alone
    // would wrongly take it for missing.
    timed.ItemTime = int64_t(10) << 32;
    tSyncDatabase::CheckFileRecord(timed);
    EXPECT_EQ(timed.ItemFlags, 0x3u);
    // Fixes the record's layout in memory: a field inserted, removed or resized ahead of these
    // would move them and fail here.
    EXPECT_EQ(offsetof(tDBFileRec, ItemFlags), 24u);
    EXPECT_EQ(offsetof(tDBFileRec, SeqNum), 36u);
    EXPECT_EQ(offsetof(tDBFileRec, CPKind), 41u);
}

TEST_F(DatabaseTest, Dump_ListsVolumesAndTheSlotsThatHoldSomething) {
    auto db = OpenNew();
    tDBConfigRec cfg;
    cfg.SysIDs[1] = QStringLiteral("host");
    cfg.VolIDs[1] = 1234;
    cfg.Paths[1] = QStringLiteral("/data");
    ASSERT_TRUE(db->WriteConfig(cfg));
    tDatabaseRec rec;
    // Only slot 2 of the record holds anything. The dump therefore prints a line for vol 2, where
    // action 1 appears as cmLeftToRight, and none for vol 1.
    rec.Vols[2].ItemSize = 5;
    rec.Vols[2].LastAction = 1;
    rec.Vols[2].ItemFlags = 3;
    ASSERT_GT(db->AddRecord(QStringLiteral("/f.txt"), rec, true, 0), 0);
    db->LeftVolIdx = 1;
    db->RightVolIdx = 2;
    const QString out = Path(QStringLiteral("dump.txt"));
    db->DumpDatabase(out);
    const QString text = QString::fromUtf8(ReadTestFile(out));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Firebird Database dump. LeftVolIdx:1, RightVolIdx:2\r\n\r\nList of volumes.\r\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("1. Sys=host Vol=1234  LastUsed:")));
    EXPECT_TRUE(text.contains(QStringLiteral(" path=/data flags=0 size=0")));
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nList of files.\r\n\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral(" : /f.txt, Parent ID:0")));
    EXPECT_TRUE(text.contains(QStringLiteral("   vol 2 Last Action:cmLeftToRight")));
    EXPECT_FALSE(text.contains(QStringLiteral("   vol 1 ")));
    // The flag must be down again once the dump has returned.
    EXPECT_FALSE(db->FInDumpDatabase);
}

// Names that are not valid UTF-8 keep their bytes through the database: two that differ only in
// such a byte are two records, and each reads back as it was stored.
TEST_F(DatabaseTest, NamesThatAreNotTextAreStoredApartAndReadBackByteForByte) {
    // The bytes FE and FF never occur in valid UTF-8. Replaced by a common substitute character,
    // both names would become the same path and the second could not be added as a record of its
    // own.
    const QString byteFE = fsname::Decode("/x\xfe"), byteFF = fsname::Decode("/x\xff");
    // A name may itself contain the characters used for escaping, and it must come back unchanged
    // and not be decoded into a byte.
    const QString privateUse = QStringLiteral("/p") + QChar(0xF7FF) + QChar(0xF77F);  // the store's own escape
    for (const QString& name : {byteFE, byteFF, privateUse, fsname::Decode("/d\xff/caf\xe9")})
        EXPECT_EQ(NameFromStore(StoredName(name)), name) << fsname::ForDisplay(name).toStdString();
    // Ordinary text is stored as its plain UTF-8 bytes, without any escape.
    EXPECT_EQ(StoredName(QStringLiteral("/caf\u00e9")), QStringLiteral("/caf\u00e9").toUtf8());

    auto db = OpenNew();
    tDatabaseRec fe, ff, pu;
    fe.Vols[1].ItemSize = 1;
    ff.Vols[1].ItemSize = 2;
    pu.Vols[1].ItemSize = 3;
    ASSERT_GT(db->AddRecord(byteFE, fe, true, 0), 0);
    ASSERT_GT(db->AddRecord(byteFF, ff, true, 0), 0);
    ASSERT_GT(db->AddRecord(privateUse, pu, true, 0), 0);
    EXPECT_NE(fe.FileID, ff.FileID);
    // The sizes 1, 2 and 3 show that each name leads to its own record and not to that of a
    // similar one.
    for (const auto& [name, size] : {std::pair{byteFE, 1}, std::pair{byteFF, 2}, std::pair{privateUse, 3}}) {
        tDatabaseRec back;
        ASSERT_GT(db->ReadRecord(name, back, true), 0) << fsname::ForDisplay(name).toStdString();
        EXPECT_EQ(back.ItemPath, name);
        EXPECT_EQ(back.Vols[1].ItemSize, size);
    }
}
