/*
 * Checks how the program-wide profile settings are read from the settings store and how deletions
 * are logged. A test writes raw values with Set, calls ReadGlobalProfileSettings or
 * ReadGlobalLogSettings, and then compares the global variables; without that second step a
 * changed setting has no effect here. The deletion tests add a run log that LogDeletion falls back
 * to when its own file cannot be written. They replace computer, user and version by fixed texts,
 * so that whole log lines can be compared.
 */
#include "test_profile.h"
#include "profile_unit_test_support.h"

#include "profile/sync_profile_base.h"

#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "foundation/protocol_log.h"
#include "foundation/system_info.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using ProfileUnitSettingsTest = ProfileUnitTest;

// Builds a secret the way the store holds it: first escaped to bytes, then scrambled together with
// its length. Reading has to undo the two steps in reverse order.
QByteArray StoredSecret(const QString& value) {
    QByteArray escaped;
    WideToIniValue(value, 0, escaped);
    return ScrambleWithLength(escaped, false);
}

TEST_F(ProfileUnitSettingsTest, MissingProfileSettingsGiveTheDefaults) {
    ReadGlobalProfileSettings();
    EXPECT_EQ(AskForExactMirrorIfVestrelProfileNotExecutedForDays, 0);
    EXPECT_EQ(OfferExactMirrorDirections, "BOTH");
    EXPECT_FALSE(CheckForR_LockingFiles);
    EXPECT_TRUE(RemoveFromFileNames.isEmpty());
    EXPECT_TRUE(RemoveFromFileNamesList.isEmpty());
    EXPECT_TRUE(VSSAccount.isEmpty());
    EXPECT_TRUE(VSSPassword.isEmpty());
    EXPECT_TRUE(VSSDomain.isEmpty());
}

TEST_F(ProfileUnitSettingsTest, ProfileSettingsAreReadAndDecoded) {
    Set("AskForExactMirrorIfVestrelProfileNotExecutedForDays", "14");
    Set("OfferExactMirrorDirections", "L2R");
    Set("CheckForR_LockingFiles", "Y");
    // Written as a QString because the value holds a non-ASCII letter; Set takes bytes as they
    // are.
    WriteSetting(QStringLiteral("RemoveFromFileNames"), QStringLiteral("~,\"copy of\" ü"), QStringLiteral("Main"));
    // Spaces around the account and the domain are written on purpose: both must come back
    // trimmed.
    Set("VSSAccount", StoredSecret(QStringLiteral("  backup  ")));
    Set("VSSPassword", StoredSecret(QStringLiteral("pä\u0416ss")));
    Set("VSSDomain", StoredSecret(QStringLiteral("WORK ")));
    ReadGlobalProfileSettings();
    EXPECT_EQ(AskForExactMirrorIfVestrelProfileNotExecutedForDays, 14);
    EXPECT_EQ(OfferExactMirrorDirections, "L2R");
    EXPECT_TRUE(CheckForR_LockingFiles);
    EXPECT_EQ(RemoveFromFileNames, QStringLiteral("~,\"copy of\" ü"));
    // A comma and a space outside quotes both end an entry, while the quotes keep "copy of"
    // together, so the one text gives three entries.
    EXPECT_EQ(RemoveFromFileNamesList, (QStringList{QStringLiteral("~"), QStringLiteral("copy of"), QStringLiteral("ü")}));
    EXPECT_EQ(VSSAccount, QStringLiteral("backup"));
    EXPECT_EQ(VSSPassword, QStringLiteral("pä\u0416ss"));
    EXPECT_EQ(VSSDomain, QStringLiteral("WORK"));

    // Text that is no number must replace the 14 read before by 0 and not leave the old value
    // standing.
    Set("AskForExactMirrorIfVestrelProfileNotExecutedForDays", "soon");
    Set("CheckForR_LockingFiles", "N");
    ReadGlobalProfileSettings();
    EXPECT_EQ(AskForExactMirrorIfVestrelProfileNotExecutedForDays, 0);
    EXPECT_FALSE(CheckForR_LockingFiles);
}

TEST_F(ProfileUnitSettingsTest, LogMD5IsOnOnlyForExactlyOne) {
    // "01" and "1 " would both pass as the number 1, so they show that the setting is compared as
    // text.
    const std::pair<QByteArray, bool> cases[] = {{"1", true}, {"01", false}, {"Y", false}, {"", false}, {"1 ", false}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.constData());
        Set("LogMD5", value);
        ReadGlobalLogSettings();
        EXPECT_EQ(LogMD5.load(), expected);
    }
}

TEST_F(ProfileUnitSettingsTest, SchedulerConnectionFlags) {
    struct Case {
        bool Connected, Wanted, ExpectedWanted;
    };
    // The setter returns the wish as given, but SchedulerConnectionWanted reports it only while
    // there is no connection: the third case wants one, has one, and reads false.
    const Case cases[] = {{false, false, false}, {false, true, true}, {true, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(SetSchedulerConnectionState(c.Connected, c.Wanted), c.Wanted);
        EXPECT_EQ(GetSchedulerConnected(), c.Connected);
        EXPECT_EQ(SchedulerConnectionWanted(), c.ExpectedWanted);
    }
    // Both flags outlive the test, so they are put back.
    SetSchedulerConnectionState(false, false);
}

class DeletionLogTest : public ProfileUnitTest {
protected:
    void SetUp() override {
        ProfileUnitTest::SetUp();
        // The names are program-wide, so the real ones are kept here and put back in TearDown.
        keptComputer = LocalComputerName;
        keptUser = LocalUserName;
        keptDomain = qgetenv("USERDOMAIN");
        LocalComputerName = QStringLiteral("HOST");
        LocalUserName = QStringLiteral("anna");
        qputenv("USERDOMAIN", "OFFICE");
        SetProgramVersionText(QStringLiteral("9.1"));
        runLog.Assign(Path("run.log"));
        runLog.Rewrite();
        ThreadRunLogFile = &runLog;
    }
    void TearDown() override {
        // The pointer refers to a member of this fixture and has to be cleared before the object
        // goes away.
        ThreadRunLogFile = nullptr;
        if (runLog.IsOpen()) runLog.Close();
        IOResult();
        LocalComputerName = keptComputer;
        LocalUserName = keptUser;
        qputenv("USERDOMAIN", keptDomain);
        ProfileUnitTest::TearDown();
    }
    QList<QByteArray> RunLogLines() {
        // Closing first brings buffered lines to disk before the file is read. Nothing more can be
        // logged to it afterwards, so a test calls this once, at its end.
        runLog.Close();
        return Lines(Path("run.log"));
    }

    TTextFile runLog;
    QString keptComputer, keptUser;
    QByteArray keptDomain;
};

TEST_F(DeletionLogTest, LineCarriesTimeComputerUserVersionAndText) {
    // The test does not create the folder "audit"; logging has to do that.
    const QString file = Path("audit/deletions.log");
    Set("DeletionsLogFile", QFile::encodeName(file));
    ReadGlobalLogSettings();
    ASSERT_TRUE(DeletionLogEnabled());
    EXPECT_EQ(DeletionLogPrefix(), QStringLiteral("HOST,OFFICE\\anna,v9.1,"));

    LogDeletion(QStringLiteral("/data/Ärger.txt"));
    LogDeletion(QStringLiteral("/data/b"));
    const QList<QByteArray> lines = Lines(file);
    ASSERT_EQ(lines.size(), 2);
    const QString first = QString::fromUtf8(lines[0]);
    // The time in front changes from run to run, so the comparison starts at the first comma.
    const qsizetype comma = first.indexOf(QLatin1Char(','));
    ASSERT_GT(comma, 0);
    EXPECT_EQ(first.mid(comma), QStringLiteral(",HOST,OFFICE\\anna,v9.1,/data/Ärger.txt"));
    EXPECT_TRUE(lines[1].endsWith(",v9.1,/data/b"));
    EXPECT_TRUE(gPauses.empty());
}

TEST_F(DeletionLogTest, DisabledLogWritesNothing) {
    ReadGlobalLogSettings();
    EXPECT_FALSE(DeletionLogEnabled());
    LogDeletion(QStringLiteral("/data/a"));
    // The run log made by SetUp must be the sole file, so a disabled log does not even create an
    // empty one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("run.log")});
}

TEST_F(DeletionLogTest, BusyFileIsReportedAfterFortyAttempts) {
    const QString file = Path("deletions.log");
    Set("DeletionsLogFile", QFile::encodeName(file));
    ReadGlobalLogSettings();
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file description, so this lock also blocks a second open within
    // the same process. It holds until the descriptor is closed, after LogDeletion has given up.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    LogDeletion(QStringLiteral("/data/a"));
    ::close(fd);

    // Round brackets matter: 40 entries of 100 ms each, four seconds that are recorded and not
    // slept. Braces would make a list of the two numbers.
    EXPECT_EQ(gPauses, std::vector<int>(40, 100));
    EXPECT_EQ(QFileInfo(file).size(), 0);
    const QList<QByteArray> lines = RunLogLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Error 32 logging the following deletion:");
    EXPECT_TRUE(lines[1].endsWith(",HOST,OFFICE\\anna,v9.1,/data/a"));
}

TEST_F(DeletionLogTest, FolderThatCannotBeMadeIsReportedAtOnce) {
    // A regular file stands where a folder is needed, so "plainfile/sub" cannot be created.
    // Waiting would not help, hence no pauses. The error number is left open as long as it is not
    // 0.
    QFile blocker(Path("plainfile"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Set("DeletionsLogFile", QFile::encodeName(Path("plainfile/sub/deletions.log")));
    ReadGlobalLogSettings();
    LogDeletion(QStringLiteral("/data/a"));

    EXPECT_TRUE(gPauses.empty());
    const QList<QByteArray> lines = RunLogLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Error [1-9][0-9]* logging the following deletion:$"))
                    .match(QString::fromUtf8(lines[0]))
                    .hasMatch())
        << lines[0].constData();
}

TEST_F(DeletionLogTest, LogLnDropsARepeatedLine) {
    TTestProfile profile;
    LogLn(profile, "one");
    LogLn(profile, "one");
    LogLn(profile, "two");
    LogLn(profile, "one");
    // PrevLogStr holds the last line written and is all a new line is compared with, so "one" is
    // logged again once "two" has come between.
    EXPECT_EQ(profile.PrevLogStr, "one");
    EXPECT_EQ(RunLogLines(), (QList<QByteArray>{"one", "two", "one"}));
}

}  // namespace
