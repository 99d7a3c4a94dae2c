// The writes of kept rows that a thread of their own applies: what is stored, and what a read in
// the same session sees, is what writing each row at once gives; a write that fails is reported
// as one, and the row is not taken as written.
#include "database_test_support.h"

#include "database/queued_writes.h"

#include <QFile>

#include <functional>
#include <thread>
#include <vector>

namespace database_queued_writes_test {

constexpr int kQueuedLeft = 2;
constexpr int kQueuedRight = 4;
constexpr int64_t kQueuedTime = 131000000000000000LL;

void queuedEntry(TFileListEntry& e, const QString& Folder, const QString& Name) {
    SetBothSidesTestEntry(e, Folder, Name, 20, kQueuedTime);
}

struct TQueuedCase {
    const char* Name;
    // Known before the read of every row: the rows are kept in the run's slots alone.
    bool SlotsFirst;
    // The change made in the session; the number of the record it leaves.
    std::function<int32_t(tIBOSyncDatabase&, int32_t Existing)> Change;
};

// A read through the session's own connection: what the engine holds for the row now.
QByteArray queuedEngineRow(tIBOSyncDatabase& db, int32_t num) {
    TFbQuery q(db.dmIBODatabase->Connection, "SELECT PATHNAME, PARENTID, FILESIZES" + QByteArray::number(kQueuedRight) +
                                                 ", FLAGS" + QByteArray::number(kQueuedLeft) + " FROM ENTRIES WHERE ID=" +
                                                 QByteArray::number(num));
    q.Open();
    if (q.Eof()) return "<none>";
    return q.AsText("PATHNAME") + '|' + QByteArray::number(q.AsInt("PARENTID")) + '|' +
           QByteArray::number(q.AsInt("FILESIZES" + QByteArray::number(kQueuedRight))) + '|' +
           QByteArray::number(q.AsInt("FLAGS" + QByteArray::number(kQueuedLeft)));
}

// The run's slots given before the read of every row (which then keeps the rows partial) or only
// after it (which keeps them whole), as a run gives them; the five records are counted.
void queuedStartAsRun(tIBOSyncDatabase& db, bool SlotsFirst) {
    if (SlotsFirst) {
        db.LeftVolIdx = kQueuedLeft;
        db.RightVolIdx = kQueuedRight;
    }
    db.StartCountingEntries();
    EXPECT_EQ(db.GetEntryCount(), 5);  // the folder's record too
    db.LeftVolIdx = kQueuedLeft;
    db.RightVolIdx = kQueuedRight;
}

class QueuedWritesTest : public DatabaseTest {
protected:
    // A file with records of four items in "/docs"; the number of "/docs/b.txt".
    int32_t MakeQueuedFile(const QString& name) {
        auto db = OpenNew(name);
        db->Clock = [] { return 46100.0; };
        db->LeftVolIdx = kQueuedLeft;
        db->RightVolIdx = kQueuedRight;
        int32_t b = 0;
        for (const char* item : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            TFileListEntry e;
            queuedEntry(e, QStringLiteral("/docs"), QString::fromLatin1(item));
            const int32_t num = db->AddRecord(e, false, false, rtAny);
            EXPECT_GT(num, 0);
            if (item[0] == 'b') b = num;
        }
        EXPECT_TRUE(db->CloseDatabase(false, false, 46100.0));
        return b;
    }
    // The file of MakeQueuedFile, whose engine refuses to store 666 as the right slot's size.
    void MakeRefusingFile(const QString& name) {
        MakeQueuedFile(name);
        TRawDb raw(Path(name));
        raw.Run({"CREATE EXCEPTION QUEUED_TEST_REFUSED 'refused by the test'",
                 "CREATE TRIGGER QUEUED_TEST_REFUSE FOR ENTRIES BEFORE UPDATE AS BEGIN IF (NEW.FILESIZES" +
                     QByteArray::number(kQueuedRight) + " = 666) THEN EXCEPTION QUEUED_TEST_REFUSED; END"});
    }
    // Opens the file as a run does, makes the change with the rows' writes queued or not, and
    // gives what the engine holds for the record right after the change and the record's number.
    QByteArray ChangeIn(const QString& name, int32_t existing, const TQueuedCase& c, bool Queued, int32_t& num) {
        tIBOSyncDatabase db(nullptr);
        EXPECT_TRUE(db.OpenDatabase(Path(name), false));
        db.QueueRowWrites = Queued;
        // A caller that reports a later failure itself, as the copy loop does.
        int laterFailures = 0;
        if (Queued) db.WriteFailedLater = [&laterFailures] { ++laterFailures; };
        db.Clock = [] { return 46101.0; };
        queuedStartAsRun(db, c.SlotsFirst);
        num = c.Change(db, existing);
        const QByteArray seen = queuedEngineRow(db, num);
        EXPECT_TRUE(db.CloseDatabase(false, false, 46101.0));
        EXPECT_EQ(laterFailures, 0) << c.Name;
        return seen;
    }
};

// The item's state after a copy to the right, written as the run writes it.
int32_t queuedCopied(tIBOSyncDatabase& db, const char* Name, int64_t Size) {
    TFileListEntry e;
    queuedEntry(e, QStringLiteral("/docs"), QString::fromLatin1(Name));
    e.DoneCopyMode = cmLeftToRight;
    e.LeftSize = e.RightSize = Size;
    e.LeftTime = e.RightTime = kQueuedTime + 1000;
    return db.AddRecord(e, true, true, rtMain);
}

// The record read, its path given a new name or folder, written back whole.
int32_t queuedRepathed(tIBOSyncDatabase& db, int32_t num, const QString& NewPath) {
    tDatabaseRec rec;
    EXPECT_TRUE(db.ReadRecord(num, rec));
    rec.Vols[kQueuedRight].ItemSize = 55;
    if (NewPath.section(u'/', 0, -2) != QStringLiteral("/docs"))
        db.MakeSurePathExists(NewPath.section(u'/', 0, -2), kQueuedRight, kQueuedTime, false);
    return db.UpdateRecord(NewPath, num, rec, false);
}

const TQueuedCase kQueuedCases[] = {
    {"NewRecord", true, [](tIBOSyncDatabase& db, int32_t) { return queuedCopied(db, "new.txt", 31); }},
    {"SlotsOnly", true, [](tIBOSyncDatabase& db, int32_t) { return queuedCopied(db, "b.txt", 77); }},
    {"ReplacedWhole", false, [](tIBOSyncDatabase& db, int32_t) { return queuedCopied(db, "b.txt", 78); }},
    {"Deleted", true,
     [](tIBOSyncDatabase& db, int32_t) {
         TFileListEntry e;
         queuedEntry(e, QStringLiteral("/docs"), QStringLiteral("b.txt"));
         e.DoneCopyMode = cmDelete;
         e.SetLeftExists(false);
         e.SetRightExists(false);
         return db.AddRecord(e, true, true, rtMain);
     }},
    {"Renamed", true,
     [](tIBOSyncDatabase& db, int32_t num) { return queuedRepathed(db, num, QStringLiteral("/docs/renamed.txt")); }},
    {"Moved", false,
     [](tIBOSyncDatabase& db, int32_t num) { return queuedRepathed(db, num, QStringLiteral("/elsewhere/b.txt")); }},
    // Several rows one after another, then one of them read again through a look-up.
    {"SeveralThenLookedUp", true,
     [](tIBOSyncDatabase& db, int32_t) {
         for (const char* item : {"a.txt", "c.txt", "d.txt"}) EXPECT_GT(queuedCopied(db, item, 90), 0);
         const int32_t num = queuedCopied(db, "b.txt", 91);
         QString path = QStringLiteral("/docs/c.txt");
         EXPECT_GT(db.FindRecord(path, true, false, false), 0);
         tDatabaseRec rec;
         EXPECT_GT(db.ReadRecord(QStringLiteral("/docs/c.txt"), rec, false), 0);
         EXPECT_EQ(rec.Vols[kQueuedRight].ItemSize, 90);
         return num;
     }},
};

}  // namespace database_queued_writes_test

using namespace database_queued_writes_test;

TEST_F(QueuedWritesTest, EachKindOfWriteStoresAndShowsWhatWritingAtOnceDoes) {
    for (const TQueuedCase& c : kQueuedCases) {
        const QString queued = QStringLiteral("%1-queued.syncfdb").arg(QLatin1String(c.Name));
        const QString atOnce = QStringLiteral("%1-at-once.syncfdb").arg(QLatin1String(c.Name));
        const int32_t existing = MakeQueuedFile(queued);
        ASSERT_TRUE(QFile::copy(Path(queued), Path(atOnce)));
        int32_t queuedNum = 0, atOnceNum = 0;
        const QByteArray seenQueued = ChangeIn(queued, existing, c, true, queuedNum);
        const QByteArray seenAtOnce = ChangeIn(atOnce, existing, c, false, atOnceNum);
        ASSERT_GT(queuedNum, 0) << c.Name;
        EXPECT_EQ(queuedNum, atOnceNum) << c.Name;
        // A read right after the write, in the same session, sees it.
        EXPECT_EQ(seenQueued, seenAtOnce) << c.Name;
        EXPECT_NE(seenQueued, QByteArray("<none>")) << c.Name;
        ExpectSameDatabaseRecord(StoredRecord(queued, queuedNum, 46102.0), StoredRecord(atOnce, atOnceNum, 46102.0),
                                 c.Name);
        for (const char* item : {"a.txt", "c.txt", "d.txt"}) {
            tIBOSyncDatabase q(nullptr), a(nullptr);
            ASSERT_TRUE(q.OpenDatabase(Path(queued), false));
            ASSERT_TRUE(a.OpenDatabase(Path(atOnce), false));
            tDatabaseRec fromQueued, fromAtOnce;
            const QString path = QStringLiteral("/docs/") + QLatin1String(item);
            EXPECT_EQ(q.ReadRecord(path, fromQueued, false), a.ReadRecord(path, fromAtOnce, false)) << c.Name;
            ExpectSameDatabaseRecord(fromQueued, fromAtOnce, c.Name);
            EXPECT_TRUE(q.CloseDatabase(false, false, 46102.0));
            EXPECT_TRUE(a.CloseDatabase(false, false, 46102.0));
        }
    }
}

TEST_F(QueuedWritesTest, AFailedWriteIsReportedAndTheRowIsNotTakenAsWritten) {
    MakeRefusingFile(QStringLiteral("refused.syncfdb"));
    for (const bool queued : {true, false}) {
        for (const bool slotsFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << "queued " << queued << ", slots first " << slotsFirst);
            tIBOSyncDatabase db(nullptr);
            ASSERT_TRUE(db.OpenDatabase(Path(QStringLiteral("refused.syncfdb")), false));
            db.QueueRowWrites = queued;
            queuedStartAsRun(db, slotsFirst);
            int failures = 0;
            db.WriteFailedLater = [&failures] { ++failures; };
            const int32_t written = queuedCopied(db, "b.txt", 666);
            // Written at once, the failure is the write's result; queued, it comes to light later.
            if (!queued) {
                EXPECT_EQ(written, 0);
            }
            db.WriteFailedLater = nullptr;
            // A caller that does not report later failures has the write done at once even while
            // writes are queued, and so learns of the failure from its result.
            EXPECT_EQ(queuedCopied(db, "d.txt", 666), 0);
            EXPECT_GT(queuedCopied(db, "c.txt", 70), 0);
            // The failure comes to light at a later write, at the latest at the close: once.
            EXPECT_TRUE(db.CloseDatabase(false, false, 46101.0));
            EXPECT_EQ(failures, queued ? 1 : 0);
        }
    }
    // The other item's write was kept; the refused one left the stored row as it was.
    tIBOSyncDatabase db(nullptr);
    ASSERT_TRUE(db.OpenDatabase(Path(QStringLiteral("refused.syncfdb")), false));
    tDatabaseRec b, c;
    ASSERT_GT(db.ReadRecord(QStringLiteral("/docs/b.txt"), b, false), 0);
    ASSERT_GT(db.ReadRecord(QStringLiteral("/docs/c.txt"), c, false), 0);
    EXPECT_EQ(b.Vols[kQueuedRight].ItemSize, 20);
    EXPECT_EQ(c.Vols[kQueuedRight].ItemSize, 70);
    EXPECT_TRUE(db.CloseDatabase(false, false, 46102.0));
}

TEST_F(QueuedWritesTest, AFailureComesToLightAtTheCloseWhenNoWriteFollows) {
    MakeRefusingFile(QStringLiteral("last.syncfdb"));
    tIBOSyncDatabase db(nullptr);
    ASSERT_TRUE(db.OpenDatabase(Path(QStringLiteral("last.syncfdb")), false));
    queuedStartAsRun(db, true);
    int failures = 0;
    db.WriteFailedLater = [&failures] { ++failures; };
    EXPECT_GT(queuedCopied(db, "d.txt", 666), 0);
    db.WriteFailedLater = nullptr;
    EXPECT_TRUE(db.CloseDatabase(false, false, 46101.0));
    EXPECT_EQ(failures, 1);
}

TEST(QueuedWritesOrder, JobsRunInTheirOrderAndFailuresAreReportedInTheirsOnTheAskingThread) {
    TQueuedWrites writes;
    std::vector<int> ran;  // touched by the jobs' thread only until AwaitIdle returns
    std::vector<int> reported;
    std::thread::id jobsThread;
    const int jobs = int(TQueuedWrites::kMostWaiting) * 3;  // more than may wait at once
    for (int n = 0; n < jobs; ++n)
        writes.Add(
            [&ran, &jobsThread, n]() -> QString {
                jobsThread = std::this_thread::get_id();
                ran.push_back(n);
                return n % 100 == 7 ? QStringLiteral("failed %1").arg(n) : QString();
            },
            [&reported, n](const QString& why) {
                EXPECT_EQ(why, QStringLiteral("failed %1").arg(n));
                reported.push_back(n);
            });
    writes.AwaitIdle();
    EXPECT_FALSE(writes.Pending());
    ASSERT_EQ(int(ran.size()), jobs);
    for (int n = 0; n < jobs; ++n) ASSERT_EQ(ran[size_t(n)], n);
    EXPECT_NE(jobsThread, std::this_thread::get_id());
    EXPECT_TRUE(writes.HasFailures());
    for (auto& [report, why] : writes.TakeFailures()) report(why);
    EXPECT_EQ(reported, (std::vector<int>{7, 107, 207, 307, 407, 507, 607, 707}));
    EXPECT_FALSE(writes.HasFailures());
    // Stopped, it starts again with the next job.
    writes.Stop();
    writes.Add([&ran]() -> QString { ran.push_back(-1); return QString(); }, nullptr);
    writes.Stop();
    EXPECT_EQ(ran.back(), -1);
}
