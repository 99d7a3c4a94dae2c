/*
 * Checks which database file the locator picks, creates, renames or deletes for a profile, using
 * real files below the test's own path. The fixture points two process-wide settings, the
 * all-users folder and the database path, at the folders allusers and configured. Tests then make
 * files there, set their modification times and call FindLatestDatabase or ForgetDatabase.
 * Outcomes are read from the locator's fields, from the database object it holds and from what is
 * left on disk. Because both settings outlive a single test, TearDown has to put them back.
 */
#include "database_test_support.h"

#include "database/database_location.h"
#include "foundation/config_locations.h"
#include "test_helpers.h"

#include <QDateTime>
#include <QDir>

namespace {

// Stands in for the user: the yes/no question gets a preset answer and is counted, so a test can
// tell a decision taken silently from one that was put to the user.
class TTestLocator : public TDatabaseLocator {
public:
    // Counts over the locator's whole life and is not reset between searches, so a later check of
    // an unchanged number means that no further question came.
    int Questions = 0;
    bool Answer = false;

protected:
    bool AskYesNo(const QString&, bool, int) override {
        ++Questions;
        return Answer;
    }
};

class DatabaseLocationTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // The locations are saved before they are changed, as TearDown restores them from this
        // copy. Only the all-users folder is replaced; the other locations keep their values.
        saved = ConfigLocations();
        TConfigLocations where = saved;
        where.AllUsersFolder = Path(QStringLiteral("allusers"));
        SetConfigLocations(where);
        SetDatabasePathGlobal(Path(QStringLiteral("configured")));
        locator.Name = QStringLiteral("P");
        locator.Database = std::make_unique<tIBOSyncDatabase>(nullptr);
    }
    void TearDown() override {
        // A search may have disposed of the object, so it can be null here. An open database is
        // closed while the test's paths are still in force and before the base class cleans up.
        if (locator.Database) locator.Database->CloseDatabase(false, false, locator.Database->Now());
        locator.Database.reset();
        SetDatabasePathGlobal(QString());
        SetConfigLocations(saved);
        DatabaseTest::TearDown();
    }
    // A database file with the given items, closed again; recorded as made for the two folders
    // when they are given (as a run's first database is).
    static void MakeDatabase(const QString& file, const QStringList& items) { MakeDatabaseFor(file, {}, {}, items); }
    // A failed ASSERT leaves only this helper, not the test that called it: the failure is
    // recorded, but the caller goes on with whatever file is there.
    static void MakeDatabaseFor(const QString& file, const QString& left, const QString& right,
                                const QStringList& items) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        tIBOSyncDatabase db(nullptr);
        ASSERT_TRUE(db.OpenDatabase(file, false));
        // The two folders are set before RecordImportBases stores them, and both steps come before
        // the close, so a later MadeForSides on the reopened file can compare with them.
        db.ImportLeftBase = left;
        db.ImportRightBase = right;
        db.RecordImportBases();
        for (const QString& item : items) {
            tDatabaseRec rec;
            ASSERT_GT(db.AddRecord(item, rec, true, 0), 0);
        }
        db.CloseDatabase(false, false, db.Now());
    }
    // Qt sets a file's time only through an open file, and ReadWrite opens it without emptying it.
    // Call this after the database has been closed, since a later write to the file would give it
    // a new time.
    static void SetAge(const QString& file, const QDateTime& when) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }

    TConfigLocations saved;
    TTestLocator locator;
};

}  // namespace

TEST_F(DatabaseLocationTest, NoDatabaseWithoutCreating_IsFalseAndMayDisposeOfTheObject) {
    EXPECT_FALSE(locator.FindLatestDatabase(false, false, true, true, false, false));
    ASSERT_NE(locator.Database, nullptr);
    EXPECT_FALSE(locator.Database->Open);
    // Only the second argument differs from the first call. With false the unopened object stays
    // with the locator; with true the locator holds none afterwards.
    EXPECT_FALSE(locator.FindLatestDatabase(false, true, true, true, false, false));
    EXPECT_EQ(locator.Database, nullptr);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("configured/P.syncfdb"))));
}

TEST_F(DatabaseLocationTest, NewerCopyInTheSecondFolder_IsCopiedOverAndOpened) {
    const QString configured = Path(QStringLiteral("configured/P.syncfdb"));
    const QString second = Path(QStringLiteral("allusers/Database/P.syncfdb"));
    // Pins the folder that the locator looks in besides the configured one. If it were another,
    // the copy made below would lie where no search finds it.
    ASSERT_EQ(CandidateDatabaseFolder(), Path(QStringLiteral("allusers/Database")));
    MakeDatabase(configured, {});
    MakeDatabase(second, {QStringLiteral("/newer.txt")});
    // Both files were made moments ago, so their real times would say little. Two days against one
    // day makes the second copy clearly the newer.
    SetAge(configured, QDateTime::currentDateTime().addDays(-2));
    SetAge(second, QDateTime::currentDateTime().addDays(-1));
    ASSERT_TRUE(locator.FindLatestDatabase(false, false, false, true, false, false));
    EXPECT_EQ(locator.Database->dbfilename, configured);
    // The configured file was made with no items, so the one entry can only have come from the
    // second copy.
    EXPECT_EQ(locator.Database->GetEntryCount(), 1);
    EXPECT_EQ(locator.Database->TakeFromPath, locator.RealLeftPath);
    locator.Database->CloseDatabase(false, false, locator.Database->Now());

    // Without copying, the newer copy is used where it is.
    SetAge(configured, QDateTime::currentDateTime().addDays(-3));
    // The fourth argument is now false, which turns the copying off. The configured file has just
    // been dated three days back, so the copy in the second folder is the newer one again.
    ASSERT_TRUE(locator.FindLatestDatabase(false, false, false, false, false, false));
    EXPECT_EQ(locator.Database->dbfilename, second);
}

// The second folder is shared by every settings store of the account: a newer copy there of the
// profile's name is taken only when it was made for the profile's own folders. One made for other
// folders neither replaces the profile's copy nor stands in for a missing one, and keeps its rows;
// an empty one does not replace a copy of the profile's own.
TEST_F(DatabaseLocationTest, NewerCopyInTheSecondFolder_IsTakenOnlyWhenMadeForTheProfilesFolders) {
    const QString left = Path(QStringLiteral("left")), right = Path(QStringLiteral("right"));
    const QString otherLeft = Path(QStringLiteral("elsewhere/left"));
    struct TCase {
        const char* What;
        bool ConfiguredExists;
        bool SecondIsOurs;
        bool SecondIsEmpty;
        int ExpectedEntries;  // in the database opened
    };
    // The expected counts tell the sources apart: 1 is the row /ours.txt of the profile's own
    // file, 2 are /a.txt and /b.txt from the second folder, and 0 is a newly created database.
    const TCase cases[] = {
        {"ours in the configured folder, another's newer in the second", true, false, false, 1},
        {"none in the configured folder, another's in the second", false, false, false, 0},
        {"ours in the configured folder, our newer one in the second", true, true, false, 2},
        {"ours in the configured folder, an empty newer one in the second", true, true, true, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const QString configured = Path(QStringLiteral("configured/P.syncfdb"));
        const QString second = Path(QStringLiteral("allusers/Database/P.syncfdb"));
        // Each case starts without either file; otherwise MakeDatabaseFor would open the one left
        // by the case before and add to its rows. Removing a file that is not there does no harm.
        QFile::remove(configured);
        QFile::remove(second);
        if (c.ConfiguredExists) MakeDatabaseFor(configured, left, right, {QStringLiteral("/ours.txt")});
        MakeDatabaseFor(second, c.SecondIsOurs ? left : otherLeft, right,
                        c.SecondIsEmpty ? QStringList() : QStringList{QStringLiteral("/a.txt"), QStringLiteral("/b.txt")});
        if (c.ConfiguredExists) SetAge(configured, QDateTime::currentDateTime().addDays(-2));
        SetAge(second, QDateTime::currentDateTime().addDays(-1));

        // The locator is shared by the cases and keeps the database name it settled on, so the
        // name is cleared to have each case start from Name.
        locator.NameForDatabase.clear();
        locator.Database = std::make_unique<tIBOSyncDatabase>(nullptr);
        // The profile's folders reach the locator through the unopened database object; they are
        // what the second copy's recorded folders are compared with.
        locator.Database->ImportLeftBase = left;
        locator.Database->ImportRightBase = right;
        // The first argument is true because the second case has no usable file and needs one
        // created at the configured path.
        ASSERT_TRUE(locator.FindLatestDatabase(true, false, false, true, false, false));
        EXPECT_EQ(locator.Database->dbfilename, configured);
        EXPECT_EQ(locator.Database->GetEntryCount(), c.ExpectedEntries);
        EXPECT_TRUE(locator.Database->MadeForSides(left, right));
        locator.Database->CloseDatabase(false, false, locator.Database->Now());
        if (c.SecondIsOurs) continue;
        // The other profile's copy keeps its rows and its folders.
        tIBOSyncDatabase other(nullptr);
        ASSERT_TRUE(other.OpenDatabase(second, true));
        EXPECT_EQ(other.GetEntryCount(), 2);
        EXPECT_TRUE(other.MadeForSides(otherLeft, right));
        other.CloseDatabase(false, false, other.Now());
    }
}

// Deleting a profile removes its database from the configured folder, and from the shared second
// folder only when the copy there was made for the profile's folders.
TEST_F(DatabaseLocationTest, ForgettingTheDatabase_LeavesAnotherProfilesCopyInTheSecondFolder) {
    const QString left = Path(QStringLiteral("left")), right = Path(QStringLiteral("right"));
    const QString configured = Path(QStringLiteral("configured/P.syncfdb"));
    const QString second = Path(QStringLiteral("allusers/Database/P.syncfdb"));
    for (const bool secondIsOurs : {false, true}) {
        SCOPED_TRACE(secondIsOurs ? "ours in the second folder" : "another's in the second folder");
        // Both files are made anew in each round, as the round before has deleted the configured
        // one.
        MakeDatabaseFor(configured, left, right, {QStringLiteral("/a.txt")});
        MakeDatabaseFor(second, secondIsOurs ? left : Path(QStringLiteral("elsewhere")), right,
                        {QStringLiteral("/a.txt")});
        locator.Database = std::make_unique<tIBOSyncDatabase>(nullptr);
        locator.Database->ImportLeftBase = left;
        locator.Database->ImportRightBase = right;
        // The result is empty in both rounds, so leaving another profile's copy in place is not
        // reported as a failure.
        EXPECT_TRUE(locator.ForgetDatabase().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(configured));
        EXPECT_EQ(QFileInfo::exists(second), !secondIsOurs);
        QFile::remove(second);
    }
}

TEST_F(DatabaseLocationTest, UnconvertibleDatabase_MovesToTheNextFreeNameWithoutAsking) {
    const QString p = Path(QStringLiteral("configured/P.syncfdb"));
    QDir().mkpath(Path(QStringLiteral("configured")));
    {
        // The inner block ends the raw connection before the locator tries to open the same file.
        TRawDb raw(p, true);
        raw.Run(OldSchema(102));
    }
    // P cannot be converted and P___2 is taken by this file, so the first free name is P___3.
    MakeDatabase(Path(QStringLiteral("configured/P___2.syncfdb")), {});
    locator.Answer = false;
    ASSERT_TRUE(locator.FindLatestDatabase(true, false, true, false, true, false));
    EXPECT_EQ(locator.Questions, 0);
    EXPECT_EQ(locator.NameForDatabase, QStringLiteral("P___3"));
    EXPECT_EQ(locator.Database->dbfilename, Path(QStringLiteral("configured/P___3.syncfdb")));
    EXPECT_FALSE(locator.UseDBPaths);
    locator.Database->CloseDatabase(false, false, locator.Database->Now());
    // The old file is left as it was: still version 102 and still with its two rows, neither
    // converted nor emptied.
    TRawDb raw(p);
    EXPECT_EQ(raw.Int("SELECT VersionNumber FROM DBVERSION"), 102);
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM ENTRIES"), 2);
}

TEST_F(DatabaseLocationTest, OutdatedDatabase_IsJudgedByItsTimeAndTheQuestion) {
    const QString file = Path(QStringLiteral("configured/P.syncfdb"));
    MakeDatabase(file, {QStringLiteral("/x")});
    SetAge(file, QDateTime::currentDateTime().addDays(-2));
    // The last run was one day ago and the file is two days old, so the file is older than the run
    // that should have written it.
    locator.OriginalLastRun = QDateTimeToDateTime(QDateTime::currentDateTime().addDays(-1));
    locator.CacheDestination = true;
    locator.Answer = false;
    ASSERT_TRUE(locator.FindLatestDatabase(false, false, true, false, false, false));
    // The two flags part here: the first keeps what the file's time suggested, the second holds
    // the verdict once the question was answered with false.
    EXPECT_TRUE(locator.DatabaseOriginallyThoughtToBeOutdated);
    EXPECT_FALSE(locator.DatabaseProbablyOutdated);
    EXPECT_EQ(locator.Questions, 1);
    locator.Database->CloseDatabase(false, false, locator.Database->Now());

    // Now the file is newer than the last run, so its time raises no doubt and the count of
    // questions stays at 1.
    SetAge(file, QDateTime::currentDateTime());
    ASSERT_TRUE(locator.FindLatestDatabase(false, false, true, false, false, false));
    EXPECT_FALSE(locator.DatabaseProbablyOutdated);
    EXPECT_EQ(locator.Questions, 1);
}

TEST_F(DatabaseLocationTest, UnwritableAllUsersRoot_FallsBackToTheUsersDataFolder) {
    // A plain file cannot contain a folder, so creating one below it fails whatever rights the
    // test runs with.
    WriteTestFile(Path(QStringLiteral("plainfile")), "x");
    TConfigLocations where = ConfigLocations();
    where.AllUsersFolder = Path(QStringLiteral("plainfile/quorvanta"));
    SetConfigLocations(where);
    EnvVarScope xdg("XDG_DATA_HOME", QFile::encodeName(Path(QStringLiteral("xdg"))));
    EXPECT_EQ(CandidateDatabaseFolder(), Path(QStringLiteral("xdg/quorvanta/Database")));
    // SetUp has configured a path; it is cleared so that DetermineDatabaseFolder has to find one
    // itself. The folder found is created, set as the global path and written to the settings.
    SetDatabasePathGlobal(QString());
    DetermineDatabaseFolder();
    EXPECT_EQ(DatabasePathGlobal(), Path(QStringLiteral("xdg/quorvanta/Database")));
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("xdg/quorvanta/Database"))).isDir());
    EXPECT_EQ(ReadSetting(QStringLiteral("DatabasePath"), QStringLiteral("Main")),
              Path(QStringLiteral("xdg/quorvanta/Database")));
}

// Whatever the profile is called, its database is one plain file inside the database folder, and
// the engine opens that very file (it reads leading dots of a name as steps up).
TEST_F(DatabaseLocationTest, TheDatabaseOfAnyProfileNameLiesInsideTheFolder) {
    const QString folder = Path(QStringLiteral("configured"));
    // The names try steps up with either slash, steps up after a folder, dots alone and a leading
    // dot; P is the ordinary case.
    for (const char* name : {"../x", "..\\x", "a/../../b", "..", ".hidden", "P"}) {
        locator.Name = QString::fromUtf8(name);
        locator.NameForDatabase.clear();
        ASSERT_TRUE(locator.FindLatestDatabase(true, false, false, false, true, false)) << name;
        const QString file = locator.Database->dbfilename;
        EXPECT_EQ(QFileInfo(file).absolutePath(), folder) << name << " -> " << file.toStdString();
        EXPECT_FALSE(QFileInfo(file).fileName().startsWith(u'.')) << name;
        locator.Database->CloseDatabase(false, false, locator.Database->Now());
        // Had the engine read the name differently from the locator, its file would lie elsewhere
        // and this one would be missing.
        EXPECT_TRUE(QFileInfo::exists(file)) << name;
        // Taken literally, ../x would step out of configured and leave x.syncfdb directly in the
        // test's folder, which is the place searched here.
        EXPECT_EQ(QDir(Path(QString())).entryList({QStringLiteral("*.syncfdb")}, QDir::Files), QStringList()) << name;
    }
}
