/*
 * Checks how a run log gets its file name and what StartLogging writes into it. The name comes
 * from the naming number, the profile name, the start time, the part and the retry count. The
 * later tests start real logs in a temporary tree, close them and compare the bytes. The open log
 * is the global RunLog, shared by all prep objects of the thread, so a test closes it before
 * starting another profile unless sharing is what it tests.
 */
#include "prep/run_log_names.h"
#include "prep_test_profile.h"
#include "prep_test_support.h"

#include "foundation/protocol_log.h"
#include "profile/timer_log.h"
#include "test_run_log.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Uses EXPECT rather than ASSERT because a fatal assertion cannot stand in a function that returns
// a value.
TDateTime at(int y, int mo, int d, int h, int mi, int s) {
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, t));
    return t;
}

struct LogNameCase {
    int32_t naming;
    int32_t part;
    int32_t retry;
    QString name;
};

TEST(RunLogNames, EachNamingGivesItsFileName) {
    const TDateTime started = at(2026, 3, 4, 5, 6, 7);
    // Namings 0 and 3 put the start time in the name. Part 2 adds a PART suffix, while parts 0 and
    // 1 add none; retry 2 reads Second Run and retry 3 Run Number 3. Namings 1 and 2 give a fixed
    // name, so part and retry leave no trace there.
    const LogNameCase cases[] = {
        {3, 2, 2, "Daily-Backup - 2026-03-04 05!06!07 (Second Run) PART 2.log"},
        {0, 1, 0, "Daily-Backup - 2026-03-04 05!06!07.log"},
        {3, 0, 3, "Daily-Backup - 2026-03-04 05!06!07 (Run Number 3).log"},
        {1, 2, 2, "qarn.log"},
        {2, 2, 2, "Daily-Backup.log"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunLogFileName("/var/log/q", c.naming, "Daily/Backup", started, c.part, c.retry),
                  "/var/log/q/" + c.name)
            << c.naming;
    // Both slashes become a hyphen, other forbidden characters become an exclamation mark, and
    // trailing dots are cut off. The apostrophe is replaced or kept depending on the second
    // argument.
    EXPECT_EQ(MakeValidLogName("a\\b/c?d:e*f<g>h|i'j..", false), "a-b-c!d!e!f!g!h!i!j");
    EXPECT_EQ(MakeValidLogName("it's", true), "it's");
}

class RunLogStart : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running without a usable folder.
        ASSERT_TRUE(tree.Dir.isValid());
        p.Name = "Daily/Backup";
        p.LogEnabled = true;
        p.LogPath = tree.Path("logs");
        p.LogPathNameFormula = 3;
        p.StartedAt = at(2026, 3, 4, 5, 6, 7);
        p.LeftToRight = true;
        p.RunningUnattended = true;
        p.RealLeftPath = "/data/left";
        p.RealRightPath = "/data/right";
        p.StoredLeftPath = "/data/left";
    }
    // Closes whatever a test left open, since an open global log would make the next test's
    // StartLogging write into it.
    void TearDown() override { closeLog(); }
    static QByteArray closeLog() {
        // The name is taken from the log itself, because the path depends on the naming in use. It
        // survives closing, so a second call still finds the file.
        const QString name = ::RunLog.Name;
        return CloseTestRunLog(name);
    }

    TTestTree tree;
    TTestPrep p;
};

TEST_F(RunLogStart, ANewLogGetsTheMarkAndTheHeaderAnAppendedOneNoSecondMark) {
    p.PartCounter = 2;
    p.ProfileRetryCounter = 2;
    p.StartLogging();
    ASSERT_TRUE(p.LoggingStarted);
    EXPECT_TRUE(RunLogOpen);
    const QString file = tree.Path("logs/Daily-Backup - 2026-03-04 05!06!07 (Second Run) PART 2.log");
    EXPECT_EQ(p.LogFileName, file);
    EXPECT_EQ(p.LogFileFilename, "Daily-Backup - 2026-03-04 05!06!07 (Second Run) PART 2.log");
    EXPECT_EQ(p.LogFileFolder, tree.Path("logs"));
    // Closing gives the bytes on disk and also frees the global log, so the second profile below
    // has to open the file by itself.
    const QByteArray first = closeLog();
    // These three bytes are the UTF-8 byte order mark, which belongs only at the very start of a
    // file.
    ASSERT_TRUE(first.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(first.contains("Log for profile Daily/Backup, started at "));
    EXPECT_TRUE(first.contains("\r\nRun Number 2 started at "));
    EXPECT_TRUE(first.contains("\r\nLEFT: /data/left\r\nRIGHT: /data/right\r\n\r\n"));
    EXPECT_TRUE(first.contains("\r\nCopying Direction : Left To Right\r\n"));
    EXPECT_TRUE(first.contains("\r\nThe profile is executed in unattended mode.\r\n\r\n"));

    // Name, start time, part and retry all match the first run, so this object arrives at the same
    // file name and appends to it.
    TTestPrep again;
    again.Name = p.Name;
    again.LogEnabled = true;
    again.LogPath = p.LogPath;
    again.LogPathNameFormula = 3;
    again.StartedAt = p.StartedAt;
    again.PartCounter = 2;
    again.ProfileRetryCounter = 2;
    again.RightToLeft = true;
    again.LeftToRight = true;
    again.StartLogging();
    const QByteArray both = closeLog();
    // The earlier bytes must still stand unchanged at the front, which rules out truncating or
    // rewriting the file.
    EXPECT_TRUE(both.startsWith(first));
    EXPECT_EQ(both.count("\xEF\xBB\xBF"), 1);
    EXPECT_TRUE(both.contains("Copying Direction : Bidirectional (Left To Right And Right To Left)"));
    EXPECT_TRUE(both.contains("The profile is executed in attended mode."));
}

TEST_F(RunLogStart, ACommonLogIsQarnLogAndALaterPartGetsOnlyItsPartBlock) {
    for (int32_t naming : {1, 2}) {
        TTestPrep q;
        q.Name = "Daily/Backup";
        q.LogEnabled = true;
        // Each naming gets its own folder, so the first start always meets a new file.
        q.LogPath = tree.Path("logs" + QString::number(naming));
        q.LogPathNameFormula = 16 * 0 + naming;
        q.StartedAt = p.StartedAt;
        q.LeftToRight = true;
        q.StartLogging();
        ASSERT_TRUE(q.LoggingStarted);
        EXPECT_EQ(q.LogFileFilename, naming == 1 ? "qarn.log" : "Daily-Backup.log");
        closeLog();

        TTestPrep part;
        part.Name = q.Name;
        part.LogEnabled = true;
        part.LogPath = q.LogPath;
        part.LogPathNameFormula = naming;
        part.StartedAt = q.StartedAt;
        part.LeftToRight = true;
        // The log already holds the profile header from the first start. Part 2 therefore adds
        // just its short block, with the path after which it begins.
        part.PartCounter = 2;
        part.StartThisPartAfter = "/a/b/";
        part.StartLogging();
        const QByteArray text = closeLog();
        // Exactly one header in the file shows that the second start did not write its own.
        EXPECT_EQ(text.count("Log for profile"), 1) << naming;
        EXPECT_TRUE(text.endsWith("\r\n\r\nPART 2\r\nStarts After: /a/b/\r\n-----------------------\r\n\r\n"))
            << naming;
    }
}

TEST_F(RunLogStart, ALogFolderThatCannotBeMadeLetsTheRunGoOnWithoutALog) {
    // A plain file named blocked stands where a parent folder is needed, so blocked/logs cannot be
    // created.
    tree.File("blocked", "a file where the folder would be");
    p.LogPath = tree.Path("blocked/logs");
    p.StartLogging();
    EXPECT_FALSE(p.LoggingStarted);
    EXPECT_FALSE(RunLogOpen);
    // With no pointer set for the thread, nothing can be mistaken for an open log while the run
    // continues.
    EXPECT_EQ(ThreadRunLogFile, nullptr);
    EXPECT_FALSE(QFileInfo::exists(tree.Path("blocked/logs")));

    TTestPrep quiet;
    quiet.LogEnabled = false;
    quiet.StartLogging();
    EXPECT_FALSE(quiet.LoggingStarted);
    EXPECT_FALSE(quiet.OurLogFile);
}

TEST_F(RunLogStart, ASecondStartInTheSameThreadWritesTheHeaderWithoutReopening) {
    p.StartLogging();
    ASSERT_TRUE(p.LoggingStarted);
    const QString name = p.LogFileName;
    // The first log is deliberately left open. The second profile writes its header into that
    // file, and its own log folder is never created.
    TTestPrep second;
    second.Name = "Second";
    second.LogEnabled = true;
    second.LogPath = tree.Path("elsewhere");
    second.LogPathNameFormula = 3;
    second.LeftToRight = true;
    second.StartLogging();
    EXPECT_TRUE(second.LoggingStarted);
    EXPECT_FALSE(QFileInfo::exists(tree.Path("elsewhere")));
    const QByteArray text = closeLog();
    EXPECT_EQ(::RunLog.Name, name);
    EXPECT_TRUE(text.contains("Log for profile Second, started at "));
}

// Only the first timer-log line of the start begins with the time; the file name and the header
// lines name the profile at once.
TEST_F(RunLogStart, TheTimerLogLinesOfTheStartAreWordedAsTheirSteps) {
    const QString timer = tree.Path("timer.log");
    ConfigureTimerLog(timer, 10);
    p.StartLogging();
    // Only StartLogging runs between the two ConfigureTimerLog calls, so the lines read below come
    // from the start alone.
    ConfigureTimerLog(QString(), 0);
    ASSERT_TRUE(p.LoggingStarted);
    QFile f(timer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(f.readAll());
    const struct {
        QString text;
        bool stamped;
    } cases[] = {{" Profile Daily/Backup, in StartLogging", true},
                 {" Profile Daily/Backup, lfn=" + p.LogFileName, false},
                 {" Profile Daily/Backup, writing log header with started at=", false}};
    // Anchored at the end, so a time counts only when it stands directly before the searched text.
    const QRegularExpression stamp(QStringLiteral("[0-9]{2}:[0-9]{2}:[0-9]{2}$"));
    for (const auto& c : cases) {
        // Inside the loop this position hides the at() helper above.
        const qsizetype at = log.indexOf(c.text);
        ASSERT_GE(at, 0) << c.text.toStdString() << "\n" << log.toStdString();
        // Keeps only the part of the same line that precedes the match; a time on an earlier line
        // must not count.
        const QString before = log.left(at).section(u'\n', -1);
        EXPECT_EQ(before.contains(stamp), c.stamped) << c.text.toStdString() << " after " << before.toStdString();
    }
}

}  // namespace
