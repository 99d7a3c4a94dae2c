// The part count of a split ZIP package on the right side: stored in the file-list database's
// record, read back, and delivered by the cache walker, for counts up to 65535 and above it.
#include "database/database_test_support.h"
#include "prep/cache_traverse.h"

#include "filesystem/file_list_entry.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

constexpr uint32_t kFile = vfHasData | vfExists;

class SplitPartCount : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db = OpenNew();
        db->LeftVolIdx = 1;
        db->RightVolIdx = 2;
        right = Path("R");
        QDir().mkpath(right);
    }
    // The split-part count the cache walker delivers for the one item of the right side.
    int32_t delivered(const QString& name) {
        tZQCacheFolderTraverse walker(std::make_unique<tZQWindowsFolderTraverse>(), db.get(), nullptr, false);
        walker.BasePath = right;
        PDirType F = nullptr;
        int32_t r = walker.FindFirst(right + "/*", 0xFFFFFFF7, F, false, false, false, 1, 1);
        int32_t parts = -1;
        while (r == 0) {
            if (F->Name == name) parts = F->LastPartNum;
            r = walker.FindNext(F);
        }
        walker.FindClose(F);
        return parts;
    }

    std::unique_ptr<tIBOSyncDatabase> db;
    QString right;
};

struct TPartsCase {
    uint32_t Stored;    // the count in the record that is written
    uint32_t ReadBack;  // what the record and the walker give back
};

// Counts up to 65535 come back exactly, including those past the 16-bit signed column's 32767;
// larger ones are held at 65535 and never wrap to a small or negative count.
const TPartsCase kPartsCases[] = {
    {0, 0},         {300, 300},     {32767, 32767}, {32768, 32768}, {40000, 40000},
    {65535, 65535}, {65536, 65535}, {70000, 65535}, {0xFFFFFFFFu, 65535},
};

TEST_F(SplitPartCount, ARecordsCountIsStoredAndReadBackUpToTheCapAndHeldThereAbove) {
    for (const TPartsCase& c : kPartsCases) {
        SCOPED_TRACE(c.Stored);
        const QString name = QStringLiteral("p%1.zip").arg(c.Stored);
        tDatabaseRec rec;
        rec.Vols[1].ItemFlags = kFile;
        rec.Vols[2].ItemFlags = kFile;
        rec.Vols[1].ItemSize = rec.Vols[2].ItemSize = 10;
        rec.Vols[2].SplitZipParts = c.Stored;
        const int32_t id = db->AddRecord(u'/' + name, rec, true, 0);
        ASSERT_GT(id, 0);

        tDatabaseRec back;
        ASSERT_GT(db->ReadRecord(u'/' + name, back, true), 0);
        EXPECT_EQ(back.Vols[2].SplitZipParts, c.ReadBack);
        EXPECT_EQ(delivered(name), int32_t(c.ReadBack));

        // An update of the row keeps the count as well.
        back.Vols[2].SplitZipParts = c.Stored;
        back.Vols[2].ItemSize = 11;
        ASSERT_GT(db->UpdateRecord(u'/' + name, id, back, true), 0);
        tDatabaseRec again;
        ASSERT_GT(db->ReadRecord(u'/' + name, again, true), 0);
        EXPECT_EQ(again.Vols[2].ItemSize, 11);
        EXPECT_EQ(again.Vols[2].SplitZipParts, c.ReadBack);
    }
}

TEST_F(SplitPartCount, AnEntrysCountAbove32767IsRecordedFromTheFileList) {
    TFileListEntry entry;
    entry.SetName(QStringLiteral("big.zip"));
    entry.SetRightExists(true);
    entry.SetLeftExists(true);
    entry.RightSize = entry.LeftSize = 5;
    entry.LastPartNum = 50000;
    ASSERT_GT(db->AddRecord(entry, true, false, {}), 0);
    tDatabaseRec back;
    ASSERT_GT(db->ReadRecord(QStringLiteral("/big.zip"), back, true), 0);
    EXPECT_EQ(back.Vols[2].SplitZipParts, 50000u);
    EXPECT_EQ(back.Vols[1].SplitZipParts, 0u);
    EXPECT_EQ(delivered(QStringLiteral("big.zip")), 50000);
}

// A database written before holds counts of 0 to 32767 in the column; they read unchanged.
TEST_F(SplitPartCount, ACountWrittenIntoTheColumnDirectlyReadsUnchanged) {
    tDatabaseRec rec;
    rec.Vols[2].ItemFlags = kFile;
    const int32_t id = db->AddRecord(QStringLiteral("/old.zip"), rec, true, 0);
    ASSERT_GT(id, 0);
    const QString file = Path("t.syncfdb");
    db.reset();
    {
        TRawDb raw(file);
        raw.Exec("UPDATE ENTRIES SET SPLITZIPPARTS2=32767 WHERE ID=" + QByteArray::number(id));
    }
    db = OpenNew();
    db->LeftVolIdx = 1;
    db->RightVolIdx = 2;
    tDatabaseRec back;
    ASSERT_GT(db->ReadRecord(QStringLiteral("/old.zip"), back, true), 0);
    EXPECT_EQ(back.Vols[2].SplitZipParts, 32767u);
}

}  // namespace
