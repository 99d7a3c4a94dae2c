/*
 * Drives tIBOSyncDatabase against real files: opening and closing, keeping other users off an open
 * file, committing, logging of connection details, naming, repair and the page cache. Each test
 * opens a path below the fixture's folder, acts through the object, and then judges the result
 * from outside it where it can: by file times, the run log, a second connection or a child
 * process. Closing matters to the order of steps, as it releases the path, commits what is pending
 * and sets the file's time. The log switch is program-wide, so the test that changes it also puts
 * it back.
 */
#include "database_test_support.h"

#include "foundation/password_scrambling.h"
#include "test_run_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <atomic>

// The program-wide "Logging" bits (logging_options.h).
extern std::atomic<uint32_t> LoggingOptions;

// A refused opening shows as an exception with the full path at its end, not as a false result.
// The same second object must still open the file once the first is closed, so the refusal leaves
// nothing behind in it.
TEST_F(DatabaseTest, SamePathTwiceInOneProcess_IsRefusedUntilClosed) {
    const QString file = Path(QStringLiteral("twice.syncfdb"));
    tIBOSyncDatabase first(nullptr), second(nullptr);
    ASSERT_TRUE(first.OpenDatabase(file, false));
    try {
        second.OpenDatabase(file, false);
        FAIL() << "opened twice";
    } catch (const ESyncDatabaseException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Database might be in use by another profile (internal): ") + file);
    }
    EXPECT_TRUE(first.CloseDatabase(false, false, first.Now()));
    EXPECT_TRUE(second.OpenDatabase(file, false));
    second.CloseDatabase(false, false, second.Now());
}

// Run in a child process by the test below: opens the database named in the environment.
TEST(DatabaseChildProcess, OpensTheGivenDatabase) {
    // Only the parent test sets this variable, so an ordinary run of the whole suite skips here
    // instead of failing.
    const QByteArray path = qgetenv("QV_DB_CHILD_PATH");
    if (path.isEmpty()) GTEST_SKIP() << "only run as a child";
    // Both folders come from the parent's environment and are set before the database object is
    // made, so that the opening already works with them. They are cleared again at the end.
    SetNamedMutexFolder(QString::fromUtf8(qgetenv("QV_DB_CHILD_RUN")));
    SetRegistryRootFolder(QString::fromUtf8(qgetenv("QV_DB_CHILD_RUN")) + QStringLiteral("/registry"));
    tIBOSyncDatabase db(nullptr);
    try {
        db.OpenDatabase(QString::fromUtf8(path), false);
        // The outcome is printed and not asserted: the child test passes either way, and the
        // parent decides from this text.
        std::printf("CHILD: opened\n");
    } catch (const Exception& e) {
        std::printf("CHILD: %s\n", e.what());
    }
    db.CloseDatabase(false, false, db.Now());
    SetNamedMutexFolder(QString());
    SetRegistryRootFolder(QString());
}

TEST_F(DatabaseTest, SecondProcess_IsKeptOffAnOpenDatabase) {
    const QString file = Path(QStringLiteral("shared.syncfdb"));
    tIBOSyncDatabase db(nullptr);
    // This database has to stay open until the child has finished, or the child would find the
    // file free and print that it opened it.
    ASSERT_TRUE(db.OpenDatabase(file, false));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_DB_CHILD_PATH"), file);
    env.insert(QStringLiteral("QV_DB_CHILD_RUN"), Path(QStringLiteral("run")));
    child.setProcessEnvironment(env);
    // The test program starts itself again, with a filter that runs nothing but the child test.
    // Without the filter the child would run this test too and start children of its own.
    child.start(QCoreApplication::applicationFilePath().isEmpty() ? QStringLiteral("/proc/self/exe")
                                                                  : QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DatabaseChildProcess.*")});
    // When the first path can't be started, the target of the process's own link is tried.
    // QProcess keeps the argument list of the earlier call, so start() without arguments still
    // passes the filter.
    if (!child.waitForStarted()) {
        child.setProgram(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
        child.start();
    }
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_TRUE(out.contains("CHILD: Database might be in use by another profile")) << out.constData();
    db.CloseDatabase(false, false, db.Now());
}

TEST_F(DatabaseTest, ClosingAsIncomplete_PutsTheFileBeforeTheJobStart) {
    const QString file = Path(QStringLiteral("inc.syncfdb"));
    {
        tIBOSyncDatabase db(nullptr);
        ASSERT_TRUE(db.OpenDatabase(file, false));
        TDateTime noon = 0;
        ASSERT_TRUE(TryEncodeDateTime(2026, 3, 14, 12, 0, 0, 0, noon));
        // The first argument closes the file as incomplete and the last gives the job's start.
        // With a start at 12:00 the file must be dated 11:59, one minute before it.
        ASSERT_TRUE(db.CloseDatabase(true, false, noon));
        EXPECT_FALSE(db.Open);
    }
    EXPECT_EQ(QFileInfo(file).lastModified(), QDateTime(QDate(2026, 3, 14), QTime(11, 59)));
    {
        // An object freed while open closes as incomplete, a week back.
        auto db = std::make_unique<tIBOSyncDatabase>(nullptr);
        ASSERT_TRUE(db->OpenDatabase(file, false));
        db.reset();
    }
    // The file is dated a week back; asking for more than six days leaves a day of slack for the
    // time the test takes.
    EXPECT_LT(QFileInfo(file).lastModified(), QDateTime::currentDateTime().addDays(-6));
}

TEST_F(DatabaseTest, CommitSometimes_CommitsAtMostOnceIn30Seconds) {
    const QString file = Path(QStringLiteral("commit.syncfdb"));
    TDateTime now = 46000.0;
    tIBOSyncDatabase db(nullptr);
    // The clock reads the local variable by reference, so raising it is enough to let time pass.
    // It is set before the opening because the 30 seconds count from there.
    db.Clock = [&] { return now; };
    ASSERT_TRUE(db.OpenDatabase(file, false));
    // A connection of its own sees only what has been committed, so this tells pending rows from
    // stored ones.
    auto committedRows = [&] {
        TRawDb raw(file);
        return raw.Int("SELECT COUNT(*) FROM ENTRIES");
    };
    tDatabaseRec a;
    // Times are in days, hence the division by 86400. At 10 s after opening the row is added but
    // stays uncommitted.
    now += 10.0 / 86400;
    ASSERT_GT(db.AddRecord(QStringLiteral("/a"), a, true, 0), 0);
    EXPECT_EQ(committedRows(), 0);
    // 10 + 21 = 31 s is past the limit, so adding the second row commits both, and the count goes
    // from 0 to 2.
    now += 21.0 / 86400;  // 31 s after opening
    tDatabaseRec b;
    ASSERT_GT(db.AddRecord(QStringLiteral("/b"), b, true, 0), 0);
    EXPECT_EQ(committedRows(), 2);
    // Only 5 s have passed since that commit, so the third row stays pending until the closing
    // commits it.
    now += 5.0 / 86400;
    tDatabaseRec c;
    ASSERT_GT(db.AddRecord(QStringLiteral("/c"), c, true, 0), 0);
    EXPECT_EQ(committedRows(), 2);
    db.CloseDatabase(false, false, now);
    EXPECT_EQ(committedRows(), 3);
}

TEST_F(DatabaseTest, ParameterBlock_IsLoggedWithoutThePassword) {
    const QString log = Path(QStringLiteral("run.log"));
    LoggingOptions.store(0x1000);
    OpenTestRunLog(log);
    {
        tIBOSyncDatabase db(nullptr);
        EXPECT_TRUE(db.OpenDatabase(Path(QStringLiteral("log.syncfdb")), false));
        db.CloseDatabase(false, false, db.Now());
    }
    const QByteArray logged = CloseTestRunLog(log);
    LoggingOptions.store(0);
    EXPECT_TRUE(logged.contains("DB Connection Details:")) << logged.constData();
    EXPECT_TRUE(logged.contains("Providers=Engine12")) << logged.constData();

    // The settings must be written before the object below is made, since it has the password,
    // unscrambled, as soon as it exists. No connection is opened from here on; the parameter block
    // is only built and turned into text.
    WriteSettingA("DBServerType", "2", QStringLiteral("Main"));
    WriteSettingA("DBServerPassword", ScrambleWithLength("hunter22", false), QStringLiteral("Main"));
    TdmIBODatabase server;
    EXPECT_EQ(server.ServerPassword, QByteArray("hunter22"));
    EXPECT_EQ(server.ConnectTarget(QStringLiteral("/srv/x.syncfdb")), QByteArray("localhost:/srv/x.syncfdb"));
    const QString text = DpbLogText(server.ParamBlock(false));
    EXPECT_FALSE(text.contains(QStringLiteral("hunter22")));
    // The shorter text also catches a password that was cut instead of masked.
    EXPECT_FALSE(text.contains(QStringLiteral("hunter")));
    EXPECT_TRUE(text.contains(QStringLiteral("********"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("SYSDBA")));
}

TEST_F(DatabaseTest, FileNames_KeepEveryCharacter) {
    // The first two names differ in one Greek letter only. If a conversion replaced such letters
    // by a common character, both would name the same file.
    const QString delta = Path(QStringLiteral("Δ1.syncfdb"));
    const QString omega = Path(QStringLiteral("Ω1.syncfdb"));
    const QString quote = Path(QStringLiteral("it's.syncfdb"));
    tIBOSyncDatabase a(nullptr), b(nullptr), c(nullptr);
    ASSERT_TRUE(a.OpenDatabase(delta, false));
    ASSERT_TRUE(b.OpenDatabase(omega, false));
    ASSERT_TRUE(c.OpenDatabase(quote, false));
    tDatabaseRec r;
    ASSERT_GT(a.AddRecord(QStringLiteral("/only-in-delta"), r, true, 0), 0);
    // The row added through the first object must not show here, which proves that the two names
    // lead to two files.
    EXPECT_EQ(b.GetEntryCount(), 0);
    for (auto* db : {&a, &b, &c}) db->CloseDatabase(false, false, db->Now());
    EXPECT_TRUE(QFileInfo::exists(delta));
    EXPECT_TRUE(QFileInfo::exists(omega));
    EXPECT_TRUE(QFileInfo::exists(quote));
    // The path stands in a quoted SQL string, where a single quote has to be doubled or it would
    // end the string early.
    EXPECT_EQ(CreateDatabaseStatement(QStringLiteral("/x/it's")),
              QByteArray("CREATE DATABASE '/x/it''s' PAGE_SIZE 16384;"));
}

// A file that is no complete database of the program's, and that no process of the program holds,
// is damaged: it is set aside under its name with ".damaged" and the time, the log says so, and a
// new database takes its place. A creation cut short leaves only its working file, which goes.
TEST_F(DatabaseTest, ADamagedDatabaseIsSetAsideAndANewOneMade) {
    {
        auto db = OpenNew(QStringLiteral("whole.syncfdb"));
        tDatabaseRec rec;
        ASSERT_GT(db->AddRecord(QStringLiteral("/a.txt"), rec, true, 0), 0);
        db->CloseDatabase(false, false, db->Now());
    }
    QByteArray truncated;
    {
        QFile whole(Path(QStringLiteral("whole.syncfdb")));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        // Three pages of 16384 bytes, 49152 in all: the file begins as a real database does but
        // breaks off.
        truncated = whole.read(3 * 16384);
    }
    {
        // Makes the file for the last case through the raw connection alone, without the program's
        // own object. The block ends the connection, so nothing holds the file when the case opens
        // it.
        TRawDb bare(Path(QStringLiteral("bare.syncfdb")), true);
    }
    struct Case {
        const char* name;
        QByteArray content;  // "-" keeps what is there
    };
    const Case cases[] = {{"empty", QByteArray()}, {"garbage", QByteArray(40000, 'x')}, {"zeros", QByteArray(65536, 0)},
                          {"truncated", truncated}, {"bare", "-"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = Path(QString::fromLatin1(c.name) + QStringLiteral(".syncfdb"));
        // The marker leaves the file made above in place; writing here would turn that case into
        // one more garbage file.
        if (c.content != "-") WriteTestFile(file, c.content);
        const QString log = Path(QStringLiteral("run.log"));
        OpenTestRunLog(log);
        tIBOSyncDatabase db(nullptr);
        ASSERT_TRUE(db.OpenDatabase(file, false));
        tDatabaseRec rec;
        // A row that can be added shows that the new database is usable and not just present.
        EXPECT_GT(db.AddRecord(QStringLiteral("/new.txt"), rec, true, 0), 0);
        db.CloseDatabase(false, false, db.Now());
        const QByteArray logged = CloseTestRunLog(log);
        EXPECT_TRUE(logged.contains("The database file was damaged (")) << logged.constData();
        const QStringList aside = QDir(Path(QString())).entryList({QString::fromLatin1(c.name) + ".syncfdb.damaged *"});
        ASSERT_EQ(aside.size(), 1);
        // What is set aside must be the old file byte for byte. The bare case has no copy of its
        // content to compare with.
        if (c.content != "-") {
            EXPECT_EQ(ReadTestFile(Path(aside.first())), c.content);
        }
    }

    // A creation cut short before it was complete: its working file, no database yet.
    const QString fresh = Path(QStringLiteral("fresh.syncfdb"));
    // The working file is named after the database with a suffix, and the database itself does not
    // exist yet. Opening must therefore make a new one and not take the leftover for it.
    WriteTestFile(fresh + QStringLiteral(".$creating$"), QByteArray(1000, 'p'));
    tIBOSyncDatabase db(nullptr);
    ASSERT_TRUE(db.OpenDatabase(fresh, false));
    db.CloseDatabase(false, false, db.Now());
    EXPECT_FALSE(QFileInfo::exists(fresh + QStringLiteral(".$creating$")));
    EXPECT_TRUE(QFileInfo::exists(fresh));
}

// The number is asked from the attached engine and not from a setting, so it shows what really
// took effect.
TEST_F(DatabaseTest, TheEmbeddedEngineCachesFewPagesOfTheFile) {
    tIBOSyncDatabase db(nullptr);
    ASSERT_TRUE(db.OpenDatabase(Path(QStringLiteral("cache.syncfdb")), false));
    // The engine takes the size from the attachment's configuration (a plain page count in the
    // parameter block is not applied by the embedded engine).
    EXPECT_EQ(db.dmIBODatabase->Connection.DatabaseInfo(isc_info_num_buffers), kEmbeddedCachePages);
    db.CloseDatabase(false, false, db.Now());
}
