// The alternates of an item: the names of its older versions per slot with the sequence data their
// names encode, brought in line with an entry's list, edited one by one, moved to another item,
// read back, and removed with the item's other binary records.
#include "database_test_support.h"

#include "filesystem/file_list_entry.h"
#include "filesystem/name_suffixes.h"
#include "test_run_log.h"

namespace {

// Gives each test a new database with one item, /x.txt, and with slots 1 and 2 as its left and
// right side. AddAlternates works on the right side, so its results are looked up on slot 2. The
// helpers write and read the table directly where a test must not rely on the methods it checks.
struct Alternates : DatabaseTest {
    std::unique_ptr<tIBOSyncDatabase> db;
    tDatabaseRec rec;

    void SetUp() override {
        DatabaseTest::SetUp();
        db = OpenNew();
        db->LeftVolIdx = 1;
        db->RightVolIdx = 2;
        ASSERT_GT(db->AddRecord(QStringLiteral("/x.txt"), rec, true, 0), 0);
    }
    void TearDown() override {
        // The member would outlive TearDown otherwise, so the database is closed here before the
        // base class cleans up.
        db.reset();
        DatabaseTest::TearDown();
    }
    int32_t newItem(const QString& path) {
        tDatabaseRec r;
        EXPECT_GT(db->AddRecord(path, r, true, 0), 0);
        return r.FileID;
    }
    // The extra text fills SEQID, SEQNUM, DEPENDSONSEQUENCENUMBER and KIND in that order. The
    // default is what a name without sequence data gets.
    void rawRow(int32_t id, int vol, int altNum, const char* name, const char* extra = "NULL, NULL, NULL, 6") {
        db->dmIBODatabase->Connection.ExecuteImmediate(
            "INSERT INTO ALTERNATES (ID, VOLIDX, ALTNUM, PATHNAME, SEQID, SEQNUM, DEPENDSONSEQUENCENUMBER, KIND) "
            "VALUES (" +
            QByteArray::number(id) + ", " + QByteArray::number(vol) + ", " + QByteArray::number(altNum) + ", '" + name +
            "', " + extra + ")");
    }
    // "name=altnum" per row of the item on the slot, in number order.
    QStringList rows(int32_t id, int vol) {
        QList<int64_t> altnums;
        tDatabaseRec r;
        r.FileID = id;
        // The result runs parallel to altnums, so one index serves both. Lists that are not wanted
        // are passed as null.
        auto names = db->GetAlternates(r, vol, nullptr, nullptr, nullptr, nullptr, &altnums);
        QStringList out;
        for (qsizetype i = 0; i < names->size(); ++i) out << names->at(i) + u'=' + QString::number(altnums[i]);
        return out;
    }
    // One column of the item's row of that name, "NULL" for a NULL value.
    QString column(const QString& name, const char* col) {
        // Looks by name alone, not by item or slot, and reads the first row found. A name asked
        // for here should therefore occur once in the table.
        TFbQuery q(db->dmIBODatabase->Connection,
                   QByteArray("SELECT ") + col + " AS V FROM ALTERNATES WHERE PATHNAME='" + name.toUtf8() + "'");
        q.Open();
        if (q.Eof()) return QStringLiteral("<none>");
        return q.IsNull("V") ? QStringLiteral("NULL") : QString::fromUtf8(q.AsText("V"));
    }
    // Size and time matter in one test, where a stored name has to match the entry's current file.
    static std::unique_ptr<TFileListEntry> entryWith(const QStringList& alternates, int64_t rightSize = 5,
                                                     TFileTime rightTime = 0) {
        auto e = std::make_unique<TFileListEntry>();
        e->SetName(QStringLiteral("x.txt"));
        e->RightSize = rightSize;
        e->RightTime = rightTime;
        e->SetAlternates(new QStringList(alternates));
        return e;
    }
};

// x.$1$.txt is listed and keeps number 1, while y.txt is not and goes. The new name gets 3, not
// the freed 2, because numbering continues above the highest row there was before the deletion.
TEST_F(Alternates, AddAlternatesKeepsListedRowsDropsOthersAndNumbersNewNamesAboveTheHighest) {
    rawRow(rec.FileID, 2, 1, "x.$1$.txt");
    rawRow(rec.FileID, 2, 2, "y.txt");
    rawRow(rec.FileID, 1, 1, "left.$1$.txt");  // another slot is not touched
    auto e = entryWith({"x.$1$.txt", "x.$2$.txt"});
    // Cleared first, so the flag checked below comes from AddAlternates.
    rec.Vols[2].ItemFlags = 0;
    EXPECT_TRUE(db->AddAlternates(rec, *e));
    EXPECT_EQ(rec.Vols[2].ItemFlags & vfAlternates, vfAlternates);
    EXPECT_EQ(rows(rec.FileID, 2), (QStringList{"x.$1$.txt=1", "x.$2$.txt=3"}));
    EXPECT_EQ(rows(rec.FileID, 1), (QStringList{"left.$1$.txt=1"}));
    EXPECT_EQ(column("x.$2$.txt", "KIND"), QStringLiteral("6"));
    EXPECT_EQ(column("x.$2$.txt", "SEQID"), QStringLiteral("NULL"));
}

TEST_F(Alternates, AddAlternatesKeepsAnUnlistedRowThatDescribesTheCurrentFile) {
    // A stored name that decodes to the entry's right size and time stays.
    const QString current = QStringLiteral("x.d20210304-u050607.txt");
    DirType d;
    bool placeholder = false;
    // The expected size and time are taken from the decoder itself, so the entry matches the name
    // without the test repeating the format.
    DemangleDirEntry(current, d, placeholder, false, true, false);
    // A time of 0 would mean that nothing was decoded, and the match below would prove nothing.
    ASSERT_NE(d.Time, 0);
    rawRow(rec.FileID, 2, 1, "x.d20210304-u050607.txt");
    rawRow(rec.FileID, 2, 2, "x.d20200101-u000000.txt");
    auto e = entryWith({"other.$1$.txt"}, d.Size, d.Time);
    db->AddAlternates(rec, *e);
    // Neither stored name is in the entry's list. The first decodes to the entry's own time and
    // stays, the second to another time and goes. The listed name gets 3, above the former highest
    // number 2.
    EXPECT_EQ(rows(rec.FileID, 2), (QStringList{"x.d20210304-u050607.txt=1", "other.$1$.txt=3"}));
}

// The names differ in case alone, and that is enough: the old row is dropped and the listed name
// is added as a new one with number 2.
TEST_F(Alternates, AddAlternatesMatchesNamesExactly) {
    rawRow(rec.FileID, 2, 1, "X.$1$.TXT");
    auto e = entryWith({"x.$1$.txt"});
    db->AddAlternates(rec, *e);
    EXPECT_EQ(rows(rec.FileID, 2), (QStringList{"x.$1$.txt=2"}));
}

TEST_F(Alternates, AddAlternatesStoresTheSequenceDataANameEncodes) {
    // In the first two names i gives SEQID, n SEQNUM, o the base and k KIND. The other two check a
    // name without sequence data and one with a folder part.
    auto e = entryWith({"x.txt.i77.n3.o3.k0.s100.zip", "x.txt.i77.n2.o1.k2.s100.zip", "report.k0", "sub/z.$1$.txt"});
    db->AddAlternates(rec, *e);
    // A version that names itself as its base depends on the one before.
    EXPECT_EQ(column("x.txt.i77.n3.o3.k0.s100.zip", "SEQID"), QStringLiteral("77"));
    EXPECT_EQ(column("x.txt.i77.n3.o3.k0.s100.zip", "SEQNUM"), QStringLiteral("3"));
    // The name says o3 for version 3, and 2 is stored. A row that depended on itself would never
    // lead back to a complete version.
    EXPECT_EQ(column("x.txt.i77.n3.o3.k0.s100.zip", "DEPENDSONSEQUENCENUMBER"), QStringLiteral("2"));
    EXPECT_EQ(column("x.txt.i77.n3.o3.k0.s100.zip", "KIND"), QStringLiteral("0"));
    EXPECT_EQ(column("x.txt.i77.n2.o1.k2.s100.zip", "DEPENDSONSEQUENCENUMBER"), QStringLiteral("1"));
    EXPECT_EQ(column("x.txt.i77.n2.o1.k2.s100.zip", "KIND"), QStringLiteral("2"));
    // A name merely ending ".k0" is no version of a sequence.
    EXPECT_EQ(column("report.k0", "SEQID"), QStringLiteral("NULL"));
    EXPECT_EQ(column("report.k0", "SEQNUM"), QStringLiteral("NULL"));
    EXPECT_EQ(column("report.k0", "DEPENDSONSEQUENCENUMBER"), QStringLiteral("NULL"));
    EXPECT_EQ(column("report.k0", "KIND"), QStringLiteral("6"));
    // A folder part is cut off, in the entry's list too; a backslash is part of the name.
    EXPECT_EQ(column("z.$1$.txt", "KIND"), QStringLiteral("6"));
    EXPECT_EQ(e->GetAlternates()->at(3), QStringLiteral("z.$1$.txt"));

    // A listed row with other sequence data is corrected.
    db->dmIBODatabase->Connection.ExecuteImmediate(
        "UPDATE ALTERNATES SET SEQNUM=9, KIND=5 WHERE PATHNAME='x.txt.i77.n3.o3.k0.s100.zip'");
    // The second call with the same list goes by name: the altered row is repaired in place and
    // the count stays at 4.
    db->AddAlternates(rec, *e);
    EXPECT_EQ(column("x.txt.i77.n3.o3.k0.s100.zip", "SEQNUM"), QStringLiteral("3"));
    EXPECT_EQ(column("x.txt.i77.n3.o3.k0.s100.zip", "KIND"), QStringLiteral("0"));
    EXPECT_EQ(rows(rec.FileID, 2).size(), 4);

    // A record without an item id is refused with an exception, since its rows would belong to
    // nothing.
    tDatabaseRec none;
    EXPECT_THROW(db->AddAlternates(none, *e), EDBException);
}

// Sends each name through the three ways of storing one: AddAlternates, AddOrEditOneAlternate and
// AddAlternatesStringList. All must cut it at the same place, otherwise a name stored one way
// would not be found by another.
TEST_F(Alternates, NamesLoseTheirFolderPartAtTheLastSlashOnly) {
    struct Case {
        const char* given;
        const char* stored;
    };
    const Case cases[] = {
        {"sub/z.$1$.txt", "z.$1$.txt"},
        {"a/b/z.$2$.txt", "z.$2$.txt"},
        {"dir\\w.$1$.txt", "dir\\w.$1$.txt"},
        {"c:\\x\\v.$3$.txt", "c:\\x\\v.$3$.txt"},
    };
    for (const Case& c : cases) {
        const QString given = QString::fromUtf8(c.given);
        const QStringList stored{QString::fromUtf8(c.stored) + QStringLiteral("=1")};
        auto e = entryWith({given});
        db->AddAlternates(rec, *e);
        EXPECT_EQ(rows(rec.FileID, 2), stored) << c.given;
        EXPECT_EQ(e->GetAlternates()->at(0), QString::fromUtf8(c.stored)) << c.given;
        // Slot 0 deletes on all slots. The table has to be empty so that the next way starts at
        // number 1 again.
        ASSERT_TRUE(db->DeleteBinaryRecords(rec.FileID, rtAlternates, 0));

        EXPECT_EQ(db->AddOrEditOneAlternate(rec, 2, given, 6, 0, 0, -1, QString()), 1) << c.given;
        EXPECT_EQ(rows(rec.FileID, 2), stored) << c.given;

        // No deletion is needed before this call, because it replaces the rows of the slot.
        EXPECT_TRUE(db->AddAlternatesStringList(rec, {given}));
        EXPECT_EQ(rows(rec.FileID, 2), stored) << c.given;
        ASSERT_TRUE(db->DeleteBinaryRecords(rec.FileID, rtAlternates, 0));
    }
}

TEST_F(Alternates, AddOrEditOneAlternateEditsTheRowOfItsNameAndRefusesASelfDependency) {
    EXPECT_EQ(db->GetNextAltNum(rec.FileID, 2), 1);
    // After the name come KIND, SEQID, SEQNUM and the sequence number it depends on, an order that
    // differs from the columns. The return value is the row's number, and 0 means refused.
    const int32_t first = db->AddOrEditOneAlternate(rec, 2, QStringLiteral("dir/v.i5.n1.txt"), 0, 5, 1, 0,
                                                    QStringLiteral("v.i5.n0.txt"));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(column("v.i5.n1.txt", "DEPENDSONPATHNAME"), QStringLiteral("v.i5.n0.txt"));
    // The same name again: the same row, the depends-on name kept when none is given.
    EXPECT_EQ(db->AddOrEditOneAlternate(rec, 2, QStringLiteral("v.i5.n1.txt"), 1, 5, 1, 0, QString()), first);
    EXPECT_EQ(column("v.i5.n1.txt", "KIND"), QStringLiteral("1"));
    EXPECT_EQ(column("v.i5.n1.txt", "DEPENDSONPATHNAME"), QStringLiteral("v.i5.n0.txt"));
    EXPECT_EQ(db->AddOrEditOneAlternate(rec, 2, QStringLiteral("v.i5.n2.txt"), 0, 5, 2, 1, QString()), 2);
    EXPECT_EQ(db->GetNextAltNum(rec.FileID, 2), 3);

    const QString log = Path(QStringLiteral("run.log"));
    OpenTestRunLog(log);
    // Cleared to show that a refused row does not set the flag for alternates either.
    rec.Vols[3].ItemFlags = 0;
    // Version 4 depending on 4 is refused. The caller gets 0 and the reason goes to the run log
    // instead of out as an exception.
    EXPECT_EQ(db->AddOrEditOneAlternate(rec, 3, QStringLiteral("v.i5.n4.txt"), 0, 5, 4, 4, QString()), 0);
    EXPECT_TRUE(CloseTestRunLog(log).contains("AddOrEditOneAlternate Exception: SeqNum=DepsOn (2)"));
    EXPECT_EQ(rec.Vols[3].ItemFlags, 0u);
    EXPECT_EQ(column("v.i5.n4.txt", "ALTNUM"), QStringLiteral("<none>"));
    // 2^32 does not fit into 32 bits and would be cut to 0. The call is refused rather than
    // storing a wrong SEQID.
    EXPECT_EQ(db->AddOrEditOneAlternate(rec, 2, QStringLiteral("big.txt"), 0, int64_t(1) << 32, 1, 0, QString()), 0);
}

TEST_F(Alternates, LookupsByNumberAndNameAndTheDependsOnName) {
    rawRow(rec.FileID, 2, 4, "a.i1.n2.txt", "1, 2, 1, 0");
    rawRow(rec.FileID, 0, 7, "imported.txt");  // rows of slot 0 belong to every slot
    EXPECT_EQ(db->GetPathNameForAltNum(rec.FileID, 2, 4), QStringLiteral("a.i1.n2.txt"));
    EXPECT_EQ(db->GetPathNameForAltNum(rec.FileID, 3, 7), QStringLiteral("imported.txt"));
    EXPECT_EQ(db->GetPathNameForAltNum(rec.FileID, 2, 5), QString());
    EXPECT_EQ(db->GetAltNumForPathName(rec.FileID, 2, QStringLiteral("a.i1.n2.txt")), 4);
    // The row belongs to slot 2, so slot 3 must not find it, whereas the row of slot 0 is found
    // from slot 5 below.
    EXPECT_EQ(db->GetAltNumForPathName(rec.FileID, 3, QStringLiteral("a.i1.n2.txt")), -1);
    EXPECT_EQ(db->GetAltNumForPathName(rec.FileID, 5, QStringLiteral("imported.txt")), 7);
    // The row of slot 0 counts too: the highest of 4 and 7 is 7, so 8 comes next.
    EXPECT_EQ(db->GetNextAltNum(rec.FileID, 2), 8);

    EXPECT_EQ(db->GetDependsOnPathName(2, QStringLiteral("a.i1.n2.txt")), QString());
    db->AddDependsOnPathname(2, QStringLiteral("a.i1.n2.txt"), QStringLiteral("a.i1.n1.txt"));
    EXPECT_EQ(db->GetDependsOnPathName(2, QStringLiteral("a.i1.n2.txt")), QStringLiteral("a.i1.n1.txt"));
    EXPECT_EQ(db->GetDependsOnPathName(3, QStringLiteral("a.i1.n2.txt")), QString());
    // A name without a row is passed over: no exception, and no row is created for it.
    db->AddDependsOnPathname(2, QStringLiteral("missing.txt"), QStringLiteral("a.txt"));
    EXPECT_EQ(db->GetDependsOnPathName(2, QStringLiteral("missing.txt")), QString());

    QList<int64_t> seqids, seqnums, depons, kinds, altnums;
    auto all = db->GetAlternates(rec, 2, &seqids, &seqnums, &depons, &kinds, &altnums);
    ASSERT_EQ(all->size(), 2);
    EXPECT_EQ(*all, (QStringList{"a.i1.n2.txt", "imported.txt"}));
    // The imported row holds NULL here and is read as 0. The lists cannot tell the two apart.
    EXPECT_EQ(seqids, (QList<int64_t>{1, 0}));
    EXPECT_EQ(seqnums, (QList<int64_t>{2, 0}));
    EXPECT_EQ(depons, (QList<int64_t>{1, 0}));
    EXPECT_EQ(kinds, (QList<int64_t>{0, 6}));
    EXPECT_EQ(altnums, (QList<int64_t>{4, 7}));
    EXPECT_EQ(*db->GetAlternates(rec, 2, nullptr, nullptr, nullptr, nullptr, nullptr), *all);
    tDatabaseRec none;
    EXPECT_THROW(db->GetAlternates(none, 2, nullptr, nullptr, nullptr, nullptr, nullptr), EDBException);
}

TEST_F(Alternates, MoveOrRenameAlternatesMovesTheRowsAndRenamesTheFirstExactOccurrence) {
    const int32_t target = newItem(QStringLiteral("/New.txt"));
    rawRow(rec.FileID, 2, 1, "Old.$1$.txt");
    rawRow(rec.FileID, 2, 2, "Old.Old.$2$.txt");
    rawRow(rec.FileID, 2, 3, "OLDER.txt");
    db->dmIBODatabase->Connection.ExecuteImmediate(
        "UPDATE ALTERNATES SET DEPENDSONPATHNAME='Old.$1$.txt' WHERE ALTNUM=2");
    rawRow(rec.FileID, 3, 1, "Old.$1$.txt");  // another slot stays with the old item
    // Just the first exact "Old" in a name is replaced, so Old.Old.$2$.txt becomes
    // New.Old.$2$.txt. OLDER.txt differs in case and moves without a new name. The depends-on
    // names are renamed in the same way, otherwise they would point to names that no longer exist.
    EXPECT_TRUE(db->MoveOrRenameAlternates(rec.FileID, target, 2, QStringLiteral("Old"), QStringLiteral("new")));
    EXPECT_EQ(rows(rec.FileID, 2), QStringList());
    // The first letter keeps the case of the text it replaces.
    EXPECT_EQ(rows(target, 2), (QStringList{"New.$1$.txt=1", "New.Old.$2$.txt=2", "OLDER.txt=3"}));
    EXPECT_EQ(column("New.Old.$2$.txt", "DEPENDSONPATHNAME"), QStringLiteral("New.$1$.txt"));
    EXPECT_EQ(rows(rec.FileID, 3), (QStringList{"Old.$1$.txt=1"}));
    EXPECT_THROW(db->MoveOrRenameAlternates(0, target, 2, QString(), QString()), EDBException);
}

TEST_F(Alternates, BinaryRecordsOfAnItemGoBySlotAndType) {
    const int32_t other = newItem(QStringLiteral("/o.txt"));
    rawRow(rec.FileID, 2, 1, "a.txt");
    rawRow(rec.FileID, 3, 1, "b.txt");
    rawRow(rec.FileID, 0, 2, "c.txt");
    rawRow(other, 2, 1, "d.txt");
    // Neither of these two types takes alternates along: c.txt on slot 0, which slot 3 sees as
    // well, is still there afterwards.
    EXPECT_TRUE(db->DeleteBinaryRecords(rec.FileID, rtAny, 2));
    EXPECT_TRUE(db->DeleteBinaryRecords(rec.FileID, rtMD5, 2));
    EXPECT_EQ(rows(rec.FileID, 3), (QStringList{"b.txt=1", "c.txt=2"}));
    EXPECT_TRUE(db->DeleteBinaryRecords(rec.FileID, rtAlternates, 2));
    // Deleting for slot 2 also removed c.txt, because rows of slot 0 belong to that slot too.
    EXPECT_EQ(rows(rec.FileID, 3), (QStringList{"b.txt=1"}));
    EXPECT_EQ(rows(other, 2), (QStringList{"d.txt=1"}));
    // Slot 0 as an argument means all slots of the item, so b.txt on slot 3 goes. The other item
    // keeps its row.
    EXPECT_TRUE(db->DeleteBinaryRecords(rec.FileID, rtAlternates, 0));
    EXPECT_EQ(rows(rec.FileID, 3), QStringList());
    EXPECT_EQ(rows(other, 2), (QStringList{"d.txt=1"}));
}

TEST_F(Alternates, AddAlternatesStringListReplacesTheSlotsRowsInListOrder) {
    rawRow(rec.FileID, 2, 5, "old.txt");
    // Numbers are places in the list, counted from 1. The empty name is skipped but uses up 2, so
    // the third name gets 3.
    EXPECT_TRUE(db->AddAlternatesStringList(rec, {"a.txt", "", "dir/b.i3.n1.txt"}));
    EXPECT_EQ(rows(rec.FileID, 2), (QStringList{"a.txt=1", "b.i3.n1.txt=3"}));
    // Unlike AddAlternates, this method stores the bare name and does not decode the sequence data
    // in it.
    EXPECT_EQ(column("b.i3.n1.txt", "SEQID"), QStringLiteral("NULL"));
    // An empty list returns false but still clears the slot, so false does not mean that nothing
    // was changed.
    EXPECT_FALSE(db->AddAlternatesStringList(rec, {}));
    EXPECT_EQ(rows(rec.FileID, 2), QStringList());
}

}  // namespace
