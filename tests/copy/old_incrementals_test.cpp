// The clean-up of a file's older incremental versions after a new version was written: which
// versions the file still needs (young ones, period representatives, kept checkpoints, the chains
// needed versions depend on) and the deletion of the others, inside the destination folder only,
// through the run's deletion.
#include "copy_test_support.h"
#include "database/database_test_support.h"

#include "copy/old_incrementals.h"
#include "copy/partial_update_state.h"
#include "filesystem/name_encoding.h"
#include "foundation/date_format.h"
#include "profile/logging_options.h"
#include "test_run_log.h"

#include <optional>

namespace {

// The run with every argument of its deletions recorded.
class TRecordingRun : public TTestRun {
public:
    // The fields stand in the order of FileDelete's parameters without the three counters. The
    // record is filled by position in FileDelete below, so a field added or moved here must be
    // added or moved there as well.
    struct TDeletion {
        QString Path, BasePath;
        bool Recycle, ForOverwrite, HandleVersions, ShowStatus;
        tZQFolderTraverse* Walker;
        TFileTime Date;
        bool isRight;
        int32_t ZipParts;
    };
    QList<TDeletion> Calls;
    int64_t FileDelete(const QString& Path, const QString& BasePath, int32_t& FolderCounter, int32_t& RenameCounter,
                       int32_t& DeleteCounter, bool Recycle, bool ForOverwrite, bool HandleVersions, bool ShowStatus,
                       tZQFolderTraverse* Walker, TFileTime Date, bool isRight, int32_t ZipParts) override {
        // The call is recorded before it is carried out, so a deletion that fails is listed too,
        // and the list shows the order in which deletions were asked for.
        Calls.append({Path, BasePath, Recycle, ForOverwrite, HandleVersions, ShowStatus, Walker, Date, isRight, ZipParts});
        // The call goes on to the base class with the same arguments, so the cases can check both
        // what was asked for and what is gone from the disk.
        return TTestRun::FileDelete(Path, BasePath, FolderCounter, RenameCounter, DeleteCounter, Recycle, ForOverwrite,
                                    HandleVersions, ShowStatus, Walker, Date, isRight, ZipParts);
    }
};

// Gives a TDateTime without any zone in it; the callers treat it as local time and convert with
// DateTimeToFileTimeUTC. It reports a bad date with EXPECT because ASSERT cannot be used in a
// function that returns a value.
TDateTime LocalTime(int Year, int Month, int Day, int Hour = 0, int Minute = 0) {
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(Year, Month, Day, Hour, Minute, 0, 0, t));
    return t;
}

// The volume index of the right side, used for the rows, the database and the clean-up call alike.
// One case expects the text "VolIdx:2" in the log, so a change here needs a change there.
constexpr int32_t kRightVol = 2;

// Sets up one file, x.txt, with a database record, a destination folder and a run that records
// deletions. A case sets the run's options, adds versions from oldest to newest, calls Writing for
// the version just made, then Clean, and checks the recorded calls, the disk, the entry's list and
// the log. The three places that describe a version (file name, row, entry list) are filled
// together by AddVersion, so that a case can make them disagree on purpose.
class OldIncrementals : public DatabaseTest {
protected:
    // Cases with a table call TearDown and SetUp again for each row, so everything a former round
    // may have changed has to be set afresh here.
    void SetUp() override {
        DatabaseTest::SetUp();
        // The switch is global to the process; TearDown puts the saved value back. With the
        // details on, the clean-up logs its reasoning, which most cases check.
        SavedLogging = LoggingOptions.load();
        LoggingOptions = logSyntheticDetails;
        // Cases that repeat the set-up get a database and a destination folder of their own.
        const QString round = QString::number(++Round);
        Run = std::make_unique<TRecordingRun>();
        Run->Database = OpenNew(QStringLiteral("t") + round + QStringLiteral(".syncfdb"));
        // A borrowed pointer into the run. It is valid until TearDown resets Run and is set again
        // by the next SetUp.
        Db = static_cast<tIBOSyncDatabase*>(Run->Database.get());
        ASSERT_TRUE(Db->Open);
        Db->LeftVolIdx = 1;
        Db->RightVolIdx = kRightVol;
        // The record is cleared before it is added, so no file number of a former round's database
        // is left in it. AddVersion and the log checks use the FileID it holds afterwards.
        Rec = tDatabaseRec();
        ASSERT_GT(Db->AddRecord(QStringLiteral("/x.txt"), Rec, true, 0), 0);
        Run->ThisRightPath = Path(QStringLiteral("right") + round);
        // The destination folder is the root of the right side itself, which is why the record is
        // "/x.txt" and why the base path of a deletion equals this folder.
        DestFolder = Run->ThisRightPath;
        ASSERT_TRUE(QDir().mkpath(DestFolder));
        // The current version and a stranger beside the versions, neither of them an alternate.
        WriteTestFile(DestFolder + QStringLiteral("/x.txt"), "current");
        WriteTestFile(DestFolder + QStringLiteral("/other.txt"), "other");
        Entry.SetName(QStringLiteral("x.txt"));
        Entry.RightTime = DateTimeToFileTimeUTC(Now);
        // A new empty list each round; otherwise the names of the round before would still be in
        // the entry while their files lie in another folder.
        Entry.SetAlternates(new QStringList());
        // Pud points to the run of this round, so it has to be set again whenever Run is replaced.
        // Its sequence numbers and kind are left to Writing.
        Pud.Run = Run.get();
        LogPath = Path(QStringLiteral("run.log"));
        OpenTestRunLog(LogPath);
    }
    void TearDown() override {
        // The log is closed while the run still exists, and the run with its database goes before
        // the base class cleans up.
        CloseTestRunLog(LogPath);
        LoggingOptions = SavedLogging;
        Run.reset();
        DatabaseTest::TearDown();
    }

    // A version of x.txt written At (local time): its file in the destination folder, its row
    // among the item's alternates (after the ones added before, so oldest first) and its name in
    // the entry's list. DbDependsOn and DbKind stand in for what the database holds when they
    // differ from the name.
    QString AddVersion(uint32_t SeqID, uint32_t SeqNum, int32_t DependsOn, int8_t Kind, TDateTime At,
                       std::optional<int64_t> DbDependsOn = {}, std::optional<int64_t> DbKind = {},
                       std::optional<int64_t> DbSeqNum = {}) {
        // The name carries the plain arguments, never the Db ones. The row below takes the Db
        // values where they are given, and that difference is what the cases on outdated data rely
        // on.
        const QString name = MakeVersionedFileName(QStringLiteral("x.txt"), EncTimestamp | EncTimestampUTC | EncPackage,
                                                   0, 100, DateTimeToFileTimeUTC(At), u'/', 100, Kind, SeqNum, SeqID,
                                                   DependsOn, 0);
        WriteTestFile(DestFolder + u'/' + name, "version " + name.toUtf8());
        const int64_t dependsOn = DbDependsOn.value_or(DependsOn);
        const int64_t seqNum = DbSeqNum.value_or(SeqNum);
        // The test uses the values meant for the row. A version with number 0 and depends-on 0
        // would land here as well, so independent versions are given -1 as their dependency.
        if (dependsOn == seqNum) {
            // A row that depends on itself, as older databases hold them; the interface refuses
            // to write one.
            Db->dmIBODatabase->Connection.ExecuteImmediate(
                "INSERT INTO ALTERNATES (ID, VOLIDX, ALTNUM, PATHNAME, SEQID, SEQNUM, DEPENDSONSEQUENCENUMBER, KIND) "
                "VALUES (" +
                QByteArray::number(Rec.FileID) + ", " + QByteArray::number(kRightVol) + ", " +
                QByteArray::number(Db->GetNextAltNum(Rec.FileID, kRightVol)) + ", '" + name.toUtf8() + "', " +
                QByteArray::number(SeqID) + ", " + QByteArray::number(seqNum) + ", " + QByteArray::number(dependsOn) +
                ", " + QByteArray::number(DbKind.value_or(Kind)) + ")");
        } else {
            EXPECT_GT(Db->AddOrEditOneAlternate(Rec, kRightVol, name, DbKind.value_or(Kind), SeqID, seqNum, dependsOn,
                                                QString()),
                      0);
        }
        // The name gets the same position in the entry's list as its row has among the alternates.
        // The log lines print that position, such as " 0 >> " for the version added first.
        Entry.GetAlternates()->append(name);
        return name;
    }
    // AgeDays is taken off the fixed Now, as a TDateTime counts in days: 30 gives noon on 13 May
    // 2024. Larger ages are older, so calls should go from large to small.
    QString Aged(uint32_t SeqID, uint32_t SeqNum, int32_t DependsOn, int8_t Kind, double AgeDays) {
        return AddVersion(SeqID, SeqNum, DependsOn, Kind, Now - AgeDays);
    }

    // The version being written: number SeqNum of chain SeqID, built against DependsOn.
    void Writing(uint32_t SeqID, uint32_t SeqNum, int32_t DependsOn, int32_t Kind) {
        // A DependsOn of -1 stands for a version that needs no other one, as for a complete
        // upload. All four values are set, so nothing is left over from an earlier call.
        Pud.SeqID = SeqID;
        Pud.SeqNum = SeqNum;
        Pud.DependsOnSeqNum = DependsOn;
        Pud.CheckpointKind = Kind;
    }

    // Passes the fixture's Now instead of the clock, so cutoffs and periods come out the same on
    // every day the tests run. The path can be replaced to ask for a file the database has no
    // record of.
    void Clean(const QString& DBPathName = QStringLiteral("/x.txt")) {
        RemoveOldIncrementals(Pud, Entry, DBPathName, DestFolder, kRightVol, &Walker, Now);
    }

    bool Exists(const QString& Name) const { return TestFileExists(DestFolder + u'/' + Name); }
    // The paths come in the order of the calls, so a comparison with a list also checks that the
    // oldest version goes first.
    QStringList Deleted() const {
        QStringList out;
        for (const auto& d : Run->Calls) out << d.Path;
        return out;
    }
    // The text is obtained by closing the log. It is opened again at once, because TearDown closes
    // it once more and later steps may still write to it.
    QString Log() {
        const QString text = QString::fromUtf8(CloseTestRunLog(LogPath));
        OpenTestRunLog(LogPath);
        return text;
    }
    // Looks at the recorded calls and at the file of each name still listed. A name dropped from
    // the list without a deletion would not show here; a case that cares checks the size of the
    // list itself.
    void ExpectNothingDeleted() {
        EXPECT_TRUE(Run->Calls.isEmpty()) << Deleted().join(u'\n').toStdString();
        for (const QString& name : *Entry.GetAlternates()) EXPECT_TRUE(Exists(name)) << name.toStdString();
    }

    // Has to stay above Now: members are initialised in the order they are declared, and the zone
    // should be in force before any local time is made or converted.
    TimeZoneScope Zone{kBerlin};
    // A Wednesday, noon.
    TDateTime Now = LocalTime(2024, 6, 12, 12);
    uint32_t SavedLogging = 0;
    // Grows with each SetUp inside one test, giving t1.syncfdb and right1, then t2.syncfdb and
    // right2, so a repeated round finds no rows or files of the one before.
    int Round = 0;
    std::unique_ptr<TRecordingRun> Run;
    tIBOSyncDatabase* Db = nullptr;  // owned by Run
    tDatabaseRec Rec;
    QString DestFolder, LogPath;
    tZQWindowsFolderTraverse Walker;
    TFileListEntry Entry;
    TPartialUpdateLogic Pud;
};

// The versions are 50, 40, 30, 20 and 10 days old and each is complete by itself. With MaxVersions
// 3 the two oldest go, although rcNone protects checkpoints elsewhere: this shortcut is decided
// before the checkpoint rules matter.
TEST_F(OldIncrementals, ACompleteUploadAfterCompleteUploadsKeepsOnlyTheNewestMaxVersions) {
    Run->MultipleVersions = true;
    Run->KeepOnlyXIfAllBlocksChange = true;
    Run->MaxVersions = 3;
    Run->RemoveCheckpoints = rcNone;
    QStringList names;
    for (int i = 0; i < 5; ++i) names << Aged(100 + i, 0, -1, 6, 50 - i * 10);
    Writing(200, 0, -1, kindInitialUpload);

    Clean();

    EXPECT_EQ(Deleted(), (QStringList{DestFolder + u'/' + names[0], DestFolder + u'/' + names[1]}));
    EXPECT_FALSE(Exists(names[0]));
    EXPECT_FALSE(Exists(names[1]));
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(Exists(names[i])) << i;
    // The entry's list has to shrink with the disk, or it would name files that are gone.
    EXPECT_EQ(*Entry.GetAlternates(), names.mid(2));
    EXPECT_TRUE(Exists(QStringLiteral("x.txt")));
    const QString log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("The current file and the previous 3 versions are all complete uploads, so we "
                                            "can remove all older versions.")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" 0 >> ") + names[0] + QStringLiteral(": not needed (kind 6, seq#0)")));
    EXPECT_TRUE(log.contains(QStringLiteral(" 1 >> ") + names[1] + QStringLiteral(": not needed (kind 6, seq#0)")));
}

// Each row breaks the shortcut in one way. What is left is a complete upload without a direct
// dependency to start from, and the clean-up then gives up and keeps all four versions, although
// MaxVersions is 2 and rcAllUnneeded is set.
TEST_F(OldIncrementals, ACompleteUploadWithoutTheShortcutConditionsDeletesNothing) {
    struct TCase {
        const char* Label;
        bool Multiple, KeepOnlyX;
        int8_t NewestKind;
        int32_t NewestDependsOn;
    };
    const TCase cases[] = {
        {"a newest version is an incremental", true, true, 0, 0},
        {"a newest version depends on another", true, true, 6, 0},
        {"without multiple versions", false, true, 6, -1},
        {"without keeping only X when all blocks change", true, false, 6, -1},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // The framework has already run SetUp for the first round and will run TearDown after the
        // last, so each round first ends the one before and then starts its own.
        TearDown();
        SetUp();
        Run->MultipleVersions = c.Multiple;
        Run->KeepOnlyXIfAllBlocksChange = c.KeepOnlyX;
        Run->MaxVersions = 2;
        Run->RemoveCheckpoints = rcAllUnneeded;
        Aged(300 + n, 0, -1, 6, 90);
        Aged(310 + n, 0, -1, 6, 80);
        Aged(320 + n, 0, -1, 6, 70);
        // The newest version has number 1, not 0, so that a depends-on of 0 is a dependency on
        // another version and not on itself.
        Aged(330 + n, 1, c.NewestDependsOn, c.NewestKind, 60);
        ++n;
        Writing(400, 0, -1, kindInitialUpload);

        Clean();

        ExpectNothingDeleted();
        const QString log = Log();
        EXPECT_TRUE(log.contains(QStringLiteral("List of alternates is incomplete, not cleaning up"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("are all complete uploads")));
    }
}

// Version 4 of chain 500 is being written and needs 3, which needs 2, which needs 1. Versions 1
// and 2 are 30 and 20 days old, past the limit of 7 days, and stay just because the chain runs
// through them. The 100-day-old version of chain 900 is a complete upload that nothing needs, so
// it goes.
TEST_F(OldIncrementals, UnneededCheckpointsGoWhileTheChainOfTheNewVersionStays) {
    Run->RemoveCheckpoints = rcAllUnneeded;
    Run->RemoveIncrementalsOlderThanDays = 7;
    const QString stranger = Aged(900, 0, -1, 6, 100);
    const QString first = Aged(500, 1, -1, 6, 30);
    const QString second = Aged(500, 2, 1, 0, 20);
    const QString third = Aged(500, 3, 2, 0, 2);
    Writing(500, 4, 3, 0);

    Clean();

    EXPECT_EQ(Deleted(), QStringList{DestFolder + u'/' + stranger});
    EXPECT_FALSE(Exists(stranger));
    for (const QString& kept : {first, second, third}) EXPECT_TRUE(Exists(kept)) << kept.toStdString();
    EXPECT_EQ(*Entry.GetAlternates(), (QStringList{first, second, third}));
    EXPECT_TRUE(Exists(QStringLiteral("x.txt")));
    EXPECT_TRUE(Exists(QStringLiteral("other.txt")));

    const QString log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("RemoveOldIncrementals for /x.txt")));
    EXPECT_TRUE(log.contains(QStringLiteral("FileID: ") + QString::number(Rec.FileID) + QStringLiteral(" VolIdx:2")));
    // The count is that of the list before the deletion: three versions of the chain and the
    // stranger.
    EXPECT_TRUE(log.contains(QStringLiteral("Alternates for /x.txt: 4")));
    EXPECT_TRUE(log.contains(QStringLiteral("Cutoff date & time for keeping all versions: ") + DateTimeToStr(Now - 7)));
    // Positions follow the order of adding: stranger 0, first 1, second 2, third 3. The chain is
    // walked from the newest back to the oldest.
    EXPECT_TRUE(log.contains(QStringLiteral(" 3 direct dependency -> ") + third + QStringLiteral(": needed (kind 0, seq#3)")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(third + QStringLiteral(": needed (is kind 0, seq ID 500, seq#3, needs seq#2)")));
    EXPECT_TRUE(log.contains(QStringLiteral(" 2 -> ") + second + QStringLiteral(": needed (kind 0, seq#2)")));
    EXPECT_TRUE(log.contains(QStringLiteral(" 1 -> ") + first + QStringLiteral(": needed (kind 6, seq#1)")));
    EXPECT_TRUE(log.contains(QStringLiteral(" 0 >> ") + stranger + QStringLiteral(": not needed (kind 6, seq#0)")));
}

TEST_F(OldIncrementals, MultipleVersionsKeepsMaxVersionsEvenWhenNoneIsNeeded) {
    // Five versions of other chains, none of them needed: the oldest go until MaxVersions remain.
    Run->MultipleVersions = true;
    // Six versions exist and three may stay. The needed base counts towards the three, so two of
    // the unneeded ones survive, the youngest two: names[3] and names[4].
    Run->MaxVersions = 3;
    Run->RemoveCheckpoints = rcAllUnneeded;
    QStringList names;
    for (int i = 0; i < 5; ++i) names << Aged(600 + i, 0, -1, 0, 60 - i);
    const QString base = Aged(700, 1, -1, 6, 50);
    Writing(700, 2, 1, 0);

    Clean();

    EXPECT_EQ(Deleted(), (QStringList{DestFolder + u'/' + names[0], DestFolder + u'/' + names[1],
                                      DestFolder + u'/' + names[2]}));
    EXPECT_EQ(*Entry.GetAlternates(), (QStringList{names[3], names[4], base}));
}

// All kinds from 1 to 6 stay far beyond the limit of one day, while the version of kind 0 goes.
TEST_F(OldIncrementals, WithoutCheckpointRemovalEveryCheckpointSurvivesWhateverItsAge) {
    Run->RemoveCheckpoints = rcNone;
    Run->RemoveIncrementalsOlderThanDays = 1;
    struct TKept {
        int8_t Kind;
        double AgeDays;
    };
    const TKept checkpoints[] = {{1, 3000}, {2, 800}, {3, 400}, {4, 200}, {5, 100}, {6, 50}};
    QStringList kept;
    uint32_t id = 10;
    // Each version gets a chain of its own, with a dependency on number 0 that no version has.
    // None is therefore held by a chain, and what keeps it can only be its kind.
    for (const TKept& c : checkpoints) kept << Aged(id++, 1, 0, c.Kind, c.AgeDays);
    // Number 2 of yet another chain whose number 1 does not exist; nothing depends on it, so its
    // kind and its 40 days decide.
    const QString oldIncremental = Aged(id++, 2, 1, 0, 40);
    const QString base = Aged(800, 1, -1, 6, 30);
    Writing(800, 2, 1, 0);

    Clean();

    EXPECT_EQ(Deleted(), QStringList{DestFolder + u'/' + oldIncremental});
    for (const QString& name : kept) EXPECT_TRUE(Exists(name)) << name.toStdString();
    EXPECT_TRUE(Exists(base));
}

// Version 7 is one day old and needed for its age, but its row names 7 as its own dependency.
// Followed literally, the chain would stop there and 6 and 5, 50 and 60 days old, would be
// deleted. The number is taken as 6 instead, and from there the chain goes on to 5.
TEST_F(OldIncrementals, AVersionThatDependsOnItselfKeepsTheOneBeforeIt) {
    Run->RemoveCheckpoints = rcAllUnneeded;
    Run->RemoveIncrementalsOlderThanDays = 7;
    const QString stranger = Aged(901, 0, -1, 0, 200);
    const QString five = Aged(700, 5, 4, 1, 60);
    const QString six = Aged(700, 6, 5, 0, 50);
    // Equal numbers make AddVersion write the row directly; the file name carries the same 7.
    const QString seven = Aged(700, 7, 7, 0, 1);
    const QString base = Aged(800, 1, -1, 6, 2);
    Writing(800, 2, 1, 0);

    Clean();

    EXPECT_EQ(Deleted(), QStringList{DestFolder + u'/' + stranger});
    for (const QString& name : {five, six, seven, base}) EXPECT_TRUE(Exists(name)) << name.toStdString();
    const QString log = Log();
    EXPECT_TRUE(log.contains(seven + QStringLiteral(": needed (is kind 0, seq ID 700, seq#7, needs seq#7)")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("   -> error corrected, depends on now #6")));
    EXPECT_TRUE(log.contains(QStringLiteral(" 2 -> ") + six + QStringLiteral(": needed (kind 0, seq#6)")));
    EXPECT_TRUE(log.contains(QStringLiteral(" 1 -> ") + five + QStringLiteral(": needed (kind 1, seq#5)")));
    // The database keeps its row as it was.
    QList<int64_t> depons;
    // The returned names and depons run in parallel, so the position of a name gives its number.
    // The correction to 6 is used for the decision and is not written back.
    auto names = Db->GetAlternates(Rec, kRightVol, nullptr, nullptr, &depons, nullptr, nullptr);
    ASSERT_TRUE(names);
    EXPECT_EQ(depons.at(names->indexOf(seven)), 7);
}

// The version being written depends on one that cannot be confirmed, so no chain can be trusted
// and even the 300-day-old stranger stays. In the first three rows the database has a row with the
// wanted number, but it disagrees with the file name; in the last row no version has number 9 at
// all.
TEST_F(OldIncrementals, ADirectDependencyMissingOrDescribedOtherwiseKeepsEverything) {
    struct TCase {
        const char* Label;
        std::optional<int64_t> DbDependsOn, DbKind, DbSeqNum;
        int32_t WritingDependsOn;
        bool NeedsUpdate;
    };
    // The name says number 3, depends on 2, kind 0 in each row. In the third the database holds 4
    // instead, and the new version asks for 4, so the row is found and its name does not fit.
    const TCase cases[] = {
        {"the database holds another depends-on number", 1, {}, {}, 3, true},
        {"the database holds another kind", {}, 2, {}, 3, true},
        {"the database holds another number", {}, {}, 4, 4, true},
        {"no version has the number", {}, {}, {}, 9, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        TearDown();
        SetUp();
        Run->RemoveCheckpoints = rcAllUnneeded;
        Aged(902, 0, -1, 0, 300);
        Aged(500, 1, -1, 6, 30);
        Aged(500, 2, 1, 0, 20);
        AddVersion(500, 3, 2, 0, Now - 10, c.DbDependsOn, c.DbKind, c.DbSeqNum);
        Writing(500, 5, c.WritingDependsOn, 0);

        Clean();

        ExpectNothingDeleted();
        // Guards the list as well, since ExpectNothingDeleted looks only at names still in it.
        EXPECT_EQ(Entry.GetAlternates()->size(), 4);
        const QString log = Log();
        EXPECT_EQ(log.contains(QStringLiteral("Alternates data needs to be updated.")), c.NeedsUpdate) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("List of alternates is incomplete, not cleaning up")));
    }
}

// The single version is from noon on 9 June and would fall in the day that begins on 9 June, yet
// all 15 periods report no item. It stays because the new version depends on it.
TEST_F(OldIncrementals, WithASingleAlternateNoPeriodFindsAnItem) {
    Run->RemoveCheckpoints = rcDWMQ;
    Run->RemoveIncrementalsOlderThanDays = 7;
    const QString only = Aged(500, 1, -1, 6, 3);
    Writing(500, 2, 1, 0);

    Clean();

    ExpectNothingDeleted();
    const QString log = Log();
    // Seven days back from Wednesday 12 June, three weeks from Sunday, two months, three quarters.
    const TDateTime starts[] = {LocalTime(2024, 6, 11), LocalTime(2024, 6, 10), LocalTime(2024, 6, 9),
                                LocalTime(2024, 6, 8),  LocalTime(2024, 6, 7),  LocalTime(2024, 6, 6),
                                LocalTime(2024, 6, 5),  LocalTime(2024, 6, 2),  LocalTime(2024, 5, 26),
                                LocalTime(2024, 5, 19), LocalTime(2024, 5, 1),  LocalTime(2024, 4, 1),
                                LocalTime(2024, 1, 1),  LocalTime(2023, 10, 1), LocalTime(2023, 7, 1)};
    // The search goes on from the last line found, so the periods must be logged in this order. A
    // missing line leaves the position alone, and the later ones are still checked.
    qsizetype at = 0;
    for (const TDateTime start : starts) {
        const QString line = QStringLiteral("No item found for period beginning on ") + DateToStr(start) +
                             QStringLiteral("\r\n");
        const qsizetype found = log.indexOf(line, at);
        EXPECT_GE(found, 0) << line.toStdString() << log.toStdString();
        if (found >= 0) at = found;
    }
    // Together with the loop this shows that no period beyond those listed is looked at: 7 days, 3
    // weeks, 2 months and 3 quarters.
    EXPECT_EQ(log.count(QStringLiteral("No item found for period beginning on ")), 15);
    EXPECT_FALSE(log.contains(QStringLiteral("needed as kind")));
}

// The limit of one day puts the cutoff at noon on 11 June, so all three versions, made at 9
// o'clock, are past it. The chain keeps those of 10 and 11 June in both modes. The one of 5 June
// belongs to another chain and can stay just as the representative of its day, the last of the
// seven daily periods.
TEST_F(OldIncrementals, ThePeriodsKeepTheirRepresentativesOnlyWhenTheProfileRemovesCheckpointsByPeriod) {
    struct TCase {
        tRemoveCheckpoints Mode;
        bool Kept;
    };
    for (const TCase c : {TCase{rcDWMQ, true}, TCase{rcAllUnneeded, false}}) {
        SCOPED_TRACE(EnumValueName(c.Mode).toStdString());
        TearDown();
        SetUp();
        Run->RemoveCheckpoints = c.Mode;
        Run->RemoveIncrementalsOlderThanDays = 1;
        const QString fifth = AddVersion(10, 1, -1, 6, LocalTime(2024, 6, 5, 9));
        const QString tenth = AddVersion(20, 1, -1, 6, LocalTime(2024, 6, 10, 9));
        const QString eleventh = AddVersion(20, 2, 1, 0, LocalTime(2024, 6, 11, 9));
        Writing(20, 3, 2, 0);

        Clean();

        EXPECT_EQ(Exists(fifth), c.Kept);
        EXPECT_TRUE(Exists(tenth));
        EXPECT_TRUE(Exists(eleventh));
        const QString log = Log();
        if (c.Kept) {
            EXPECT_TRUE(Run->Calls.isEmpty());
            EXPECT_TRUE(log.contains(QStringLiteral(" 2 needed as kind 0 for period beginning on ") +
                                     DateToStr(LocalTime(2024, 6, 11)) + QStringLiteral(": ") + eleventh +
                                     QStringLiteral(" (seq#2)")))
                << log.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral(" 1 needed as kind 6 for period beginning on ") +
                                     DateToStr(LocalTime(2024, 6, 10)) + QStringLiteral(": ") + tenth));
            EXPECT_TRUE(log.contains(QStringLiteral(" 0 needed as kind 6 for period beginning on ") +
                                     DateToStr(LocalTime(2024, 6, 5)) + QStringLiteral(": ") + fifth));
            // 5 June also lies in the week from Sunday 2 June, but that version has been found for
            // its day and is not reported again for the week.
            EXPECT_TRUE(log.contains(QStringLiteral("No item found for period beginning on ") +
                                     DateToStr(LocalTime(2024, 6, 2))));
        } else {
            EXPECT_EQ(Deleted(), QStringList{DestFolder + u'/' + fifth});
            EXPECT_FALSE(log.contains(QStringLiteral("for period beginning on")));
        }
    }
}

// The two rows set the options to opposite values, so a mix-up of the two flags on their way to
// FileDelete would show.
TEST_F(OldIncrementals, TheDeletionGoesThroughTheRunOnTheRightSideWithTheProfilesRecyclingAndPermanence) {
    struct TCase {
        bool Recycle, Permanently;
    };
    for (const TCase c : {TCase{false, true}, TCase{true, false}}) {
        SCOPED_TRACE(c.Recycle ? "recycled" : "deleted");
        TearDown();
        SetUp();
        Run->RemoveCheckpoints = rcAllUnneeded;
        Run->RecycleDeletedFiles = c.Recycle;
        Run->DeleteOlderVersionsPermanently = c.Permanently;
        // The freedesktop trash lives under XDG_DATA_HOME. Pointing it into the test's folder
        // keeps the recycled file out of the user's own trash, and the variable has to stay set
        // until Clean is done.
        EnvVarScope trashHome("XDG_DATA_HOME", QFile::encodeName(Path(QStringLiteral("data"))));
        const TDateTime at = LocalTime(2024, 1, 2, 3, 4);
        const QString old = AddVersion(903, 0, -1, 0, at);
        Aged(500, 1, -1, 6, 1);
        Writing(500, 2, 1, 0);

        Clean();

        // Must stop the case when no call was made, since first() needs a list that is not empty.
        ASSERT_EQ(Run->Calls.size(), 1);
        const TRecordingRun::TDeletion& d = Run->Calls.first();
        EXPECT_EQ(d.Path, DestFolder + u'/' + old);
        EXPECT_EQ(d.BasePath, Run->ThisRightPath);
        EXPECT_EQ(d.Recycle, c.Recycle);
        // The option for permanent deletion travels in the ForOverwrite argument.
        EXPECT_EQ(d.ForOverwrite, c.Permanently);
        EXPECT_FALSE(d.HandleVersions);
        EXPECT_TRUE(d.ShowStatus);
        EXPECT_EQ(d.Walker, &Walker);
        // The file on disk was written a moment ago, so this date has to come from the version's
        // name: 3:04 in Berlin in January, which is 2:04 UTC.
        EXPECT_EQ(d.Date, DateTimeToFileTimeUTC(at));
        EXPECT_TRUE(d.isRight);
        EXPECT_EQ(d.ZipParts, 0);
        EXPECT_FALSE(Exists(old));
    }
}

// Each row makes the clean-up return at a different point, and the last log line tells which:
// before anything is logged, after the heading when the file has no record, and after the count
// when there are no alternates. A null LastLine asks for an empty log.
TEST_F(OldIncrementals, NothingHappensInTestIntegrityModeOrWithoutARecordOrAlternates) {
    struct TCase {
        const char* Label;
        int32_t IntegrityMode;
        const char* Path;
        bool AddVersions;
        const char* LastLine;
    };
    const TCase cases[] = {
        {"testing integrity", 1, "/x.txt", true, nullptr},
        {"no record", 0, "/y.txt", true, "RemoveOldIncrementals for /y.txt"},
        {"no alternates", 0, "/x.txt", false, "Alternates for /x.txt: 0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        TearDown();
        SetUp();
        Run->TestIntegrityMode = c.IntegrityMode;
        Run->RemoveCheckpoints = rcAllUnneeded;
        if (c.AddVersions) {
            Aged(904, 0, -1, 0, 300);
            Aged(500, 1, -1, 6, 1);
        }
        Writing(500, 2, 1, 0);

        Clean(QString::fromUtf8(c.Path));

        ExpectNothingDeleted();
        const QString log = Log();
        if (!c.LastLine) {
            EXPECT_TRUE(log.isEmpty()) << log.toStdString();
        } else {
            // The line ends are trimmed first; ending with this text means that nothing was logged
            // after it.
            EXPECT_TRUE(log.trimmed().endsWith(QString::fromUtf8(c.LastLine))) << log.toStdString();
        }
    }
}

TEST_F(OldIncrementals, WithoutTheDetailSwitchTheDecisionIsTheSameAndTheLogStaysEmpty) {
    // Set after SetUp has switched the details on; TearDown restores the value from before the
    // test.
    LoggingOptions = 0;
    Run->RemoveCheckpoints = rcAllUnneeded;
    const QString old = Aged(905, 0, -1, 0, 300);
    Aged(500, 1, -1, 6, 1);
    Writing(500, 2, 1, 0);

    Clean();

    EXPECT_EQ(Deleted(), QStringList{DestFolder + u'/' + old});
    EXPECT_TRUE(Log().isEmpty());
}

}  // namespace
