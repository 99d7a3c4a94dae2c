/*
 * Drives the timer log from the outside and compares the exact bytes that reach the file. A
 * typical test puts "TimerLogFile" into the settings, calls ReadGlobalLogSettings to make it take
 * effect, logs, and reads the file back with Lines. The first logged line brings three lines with
 * it (an empty one, a command-line heading and the command line), so on a new file the test's own
 * text starts at index 3. Text that can't be written is held in TimerLogPendingText and goes out
 * ahead of the next line. gPauses and gOnPause record and intercept waiting, so contention is
 * staged without relying on timing; the last test uses them on EnterCriticalSectionTimed.
 */
#include "profile_unit_test_support.h"

#include "foundation/basics.h"
#include "foundation/date_format.h"
#include "platform/thread_id.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace timer_log_test {

namespace {

// The thread and main-thread columns of a line written by the calling thread.
QByteArray Ids() {
    // rightJustified pads but doesn't cut: id 42 becomes four spaces and "42", while an id of
    // seven digits keeps all of them and widens the column.
    return QByteArray::number(CurrentThreadId()).rightJustified(6, ' ') + "/" +
           QByteArray::number(MainThreadId()).rightJustified(6, ' ');
}

// Another writer of the program holding the log file (its exclusive lock).
class TForeignWriter {
public:
    // flock belongs to the open file description, so this separate open conflicts with the log's
    // own lock even inside one process. O_CREAT lets the file be absent beforehand.
    explicit TForeignWriter(const QString& file) {
        fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    }
    ~TForeignWriter() { Release(); }
    // Closing the only descriptor drops the lock. Setting fd to -1 makes a second call harmless,
    // as when a test releases early and the destructor runs later.
    void Release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

private:
    int fd = -1;
};

using TimerLogTest = ProfileUnitTest;

struct LevelCase {
    const char* File;   // "TimerLogFile" below the test folder; nullptr: not set
    const char* Level;  // "TimerLogLevel"; nullptr: not set
    bool Debug;
    // A file with a missing or unreadable level gives 1, and a level without a file gives 0. Debug
    // lifts 0 to 5 but leaves a configured 3 alone.
    int ExpectedLevel;
    // Follows the file and level settings, not the level raised by debug: "t.log" with "0" and
    // Debug has level 5 and is still not enabled.
    bool ExpectedEnabled;
};

TEST_F(TimerLogTest, LevelAndEnabledFollowTheSettings) {
    const LevelCase cases[] = {
        {"t.log", nullptr, false, 1, true},  {"t.log", "7", false, 7, true},  {"t.log", "x", false, 1, true},
        {"t.log", "0", false, 0, false},     {nullptr, "7", false, 0, false}, {nullptr, nullptr, true, 5, false},
        {"t.log", "0", true, 5, false},      {"t.log", "3", true, 3, true},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(std::string(c.File ? c.File : "-") + " " + (c.Level ? c.Level : "-") + (c.Debug ? " debug" : ""));
        // Settings outlive a row, so both are deleted first; otherwise a nullptr row would inherit
        // the previous row's value.
        DeleteSetting(QStringLiteral("TimerLogFile"), QStringLiteral("Main"));
        DeleteSetting(QStringLiteral("TimerLogLevel"), QStringLiteral("Main"));
        if (c.File) Set("TimerLogFile", QFile::encodeName(Path(c.File)));
        if (c.Level) Set("TimerLogLevel", c.Level);
        DebugCheckpoints = c.Debug;
        ReadGlobalLogSettings();
        DebugCheckpoints = false;
        EXPECT_EQ(TimerLogLevel.load(), c.ExpectedLevel);
        EXPECT_EQ(TimerLogEnabled(), c.ExpectedEnabled);
    }
}

TEST_F(TimerLogTest, FirstLineCreatesTheFolderAndFollowsTheCommandLine) {
    const QString file = Path("missing/folder/timer.log");
    Set("TimerLogFile", QFile::encodeName(file));
    ReadGlobalLogSettings();
    ASSERT_EQ(TimerLogLevel.load(), 1);

    TimerLog(QStringLiteral("missed launch"), 1);
    TimerLogAnsi("second", 1);

    const QList<QByteArray> lines = Lines(file);
    // Three command-line lines plus the two logged here. The QString and the byte variant must
    // produce the same layout, and the command-line block must appear just once.
    ASSERT_EQ(lines.size(), 5);
    const QByteArray head = "G " + Ids() + " ";
    EXPECT_EQ(lines[0], "");
    EXPECT_TRUE(lines[1].startsWith(head)) << lines[1].constData();
    EXPECT_TRUE(lines[1].contains(" Command line logged from TimerLog, running since " +
                                  DateTimeToStr(ProgramStartTime()).toUtf8()));
    EXPECT_TRUE(lines[2].startsWith(head));
    EXPECT_TRUE(lines[2].endsWith(" quorvanta /T"));
    EXPECT_EQ(lines[3], head + "missed launch");
    EXPECT_EQ(lines[4], head + "second");
}

TEST_F(TimerLogTest, TextStartingWithLineEndGivesAnEmptyLineFirst) {
    const QString file = Path("timer.log");
    Set("TimerLogFile", QFile::encodeName(file));
    ReadGlobalLogSettings();
    SetProcessRoleLabel("CLIE");
    TimerLogAnsi("\r\nafter blank", 1);
    const QList<QByteArray> lines = Lines(file);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[3], "");
    // The prefix comes after the leading line end, so the empty line carries no columns. The role
    // label follows "G " directly, with no space before the padded thread id.
    EXPECT_EQ(lines[4], "G CLIE" + Ids() + " after blank");
}

TEST_F(TimerLogTest, ExistingLogIsAppendedNeverTruncated) {
    const QString file = Path("timer.log");
    {
        // The inner block closes the file, which flushes the old line to disk before the log opens
        // it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("older line\r\n");
    }
    Set("TimerLogFile", QFile::encodeName(file));
    ReadGlobalLogSettings();
    TimerLogAnsi("new", 1);
    const QList<QByteArray> lines = Lines(file);
    // One older line, three command-line lines and the new one.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "older line");
    EXPECT_EQ(lines[4], "G " + Ids() + " new");
}

TEST_F(TimerLogTest, ControlCharactersOfAProfileNameAreWrittenEscapedOnItsOneLine) {
    struct TCase {
        QString Name;
        QByteArray Written;
    };
    const TCase cases[] = {
        {QStringLiteral("evil\r\nG CLIE     1/     1 forged"), "evil\\r\\nG CLIE     1/     1 forged"},
        {QStringLiteral("lf\nonly"), "lf\\nonly"},
        {QStringLiteral("cr\ronly"), "cr\\ronly"},
        {QStringLiteral("esc\x1b[2Jbell\x07" "del\x7f" "tab\t"), "esc\\x1B[2Jbell\\x07del\\x7Ftab\\t"},
        {QStringLiteral("nel\u0085ls\u2028ps\u2029"), "nel\\u0085ls\\u2028ps\\u2029"},
        {QStringLiteral("plain \u00e9t\u00e9 \\ name"), "plain \xc3\xa9t\xc3\xa9 \\ name"},
    };
    const QString file = Path("timer.log");
    Set("TimerLogFile", QFile::encodeName(file));
    ReadGlobalLogSettings();
    SetProcessRoleLabel("CLIE");
    TimerLogAnsi("first", 1);  // the command-line lines are out of the way
    for (const TCase& c : cases) TimerLog(QStringLiteral(" Running profile ") + c.Name, 1);
    const QList<QByteArray> lines = Lines(file);
    // Three command-line lines and "first" make 4, then one line per case. A line end that slipped
    // through unescaped would raise the count.
    ASSERT_EQ(lines.size(), 4 + int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[4 + qsizetype(i)], "G CLIE" + Ids() + "  Running profile " + cases[i].Written);
}

TEST_F(TimerLogTest, APlantedLinkInTheLogsPlaceIsNeverFollowed) {
    struct TCase {
        const char* Label;
        bool TargetExists;
    };
    const TCase cases[] = {{"to an existing file", true}, {"to a missing file", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // The missing target matters because a plain creating open through a dangling link would
        // make the file at the far end.
        const QString target = Path(c.TargetExists ? "victim" : "made-through-link");
        if (c.TargetExists) {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("precious\n");
        }
        const QString file = Path("timer.log");
        // Removes the link left by the previous round, not the file it points to; QFile::link
        // needs the name to be free.
        QFile::remove(file);
        ASSERT_TRUE(QFile::link(target, file));
        Set("TimerLogFile", QFile::encodeName(file));
        ReadGlobalLogSettings();
        const QByteArray line = QByteArray("line for the log ") + c.Label;
        TimerLogAnsi(line, 1);
        if (c.TargetExists) {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "precious\n");
        } else {
            EXPECT_FALSE(QFile::exists(target));
        }
        EXPECT_TRUE(QFileInfo(file).isSymLink());
        // The refused line is kept as pending text instead of being lost.
        EXPECT_TRUE(TimerLogPendingText().contains(line));
    }
}

TEST_F(TimerLogTest, DisabledLogWritesNothing) {
    const QString file = Path("timer.log");
    ReadGlobalLogSettings();
    TimerLogAnsi("nothing", 1);
    EXPECT_FALSE(QFile::exists(file));
    // A disabled log drops the line; it isn't saved up for a later moment when logging is on.
    EXPECT_TRUE(TimerLogPendingText().isEmpty());
}

TEST_F(TimerLogTest, LineOfABusyThreadIsWrittenLaterWithTheStartTime) {
    const QString file = Path("timer.log");
    Set("TimerLogFile", QFile::encodeName(file));
    ReadGlobalLogSettings();
    TimerLogAnsi("first", 1);  // the command-line lines are out of the way

    // The file is held by another process while this thread writes; during this thread's retry
    // pause a second thread logs and finds the file lock taken.
    auto foreign = std::make_unique<TForeignWriter>(file);
    QByteArray otherIds;
    gOnPause = [&](int) {
        gOnPause = nullptr;
        std::thread other([&] {
            otherIds = QByteArray::number(CurrentThreadId()).rightJustified(6, ' ');
            TimerLogAnsi("from other thread", 1);
        });
        // The join has to come before Release: the second thread must meet the lock while it is
        // still held, and otherIds must be complete before the main thread reads it.
        other.join();
        foreign->Release();
    };
    TimerLogAnsi("own line", 1);

    // One pause in total: the first attempt fails, the hook frees the file, and the retry
    // succeeds. The second thread adds no pause of its own.
    EXPECT_EQ(gPauses, std::vector<int>{100});
    const QList<QByteArray> lines = Lines(file);
    ASSERT_EQ(lines.size(), 6);
    // The delayed line precedes the line that was already being written. "S*" replaces "G ", and
    // the program's start time follows the ids as a third column.
    EXPECT_EQ(lines[4], "S*" + otherIds + "/" + QByteArray::number(MainThreadId()).rightJustified(6, ' ') + "/" +
                            DateTimeToStr(ProgramStartTime()).toUtf8() + " from other thread");
    EXPECT_EQ(lines[5], "G " + Ids() + " own line");
    EXPECT_TRUE(TimerLogPendingText().isEmpty());
}

TEST_F(TimerLogTest, LineThatCannotBeWrittenWaitsForTheNextLine) {
    const QString file = Path("timer.log");
    Set("TimerLogFile", QFile::encodeName(file));
    SetProcessRoleLabel("YIELDED");
    ReadGlobalLogSettings();
    TimerLogAnsi("first", 1);
    {
        // The constructor's flock blocks, so this relies on the log giving up its file lock after
        // "first".
        TForeignWriter foreign(file);
        TimerLogAnsi("held", 1);
    }
    // The lock outlasts both 100 ms pauses, after which the line is put aside instead of holding
    // up the caller any longer.
    EXPECT_EQ(gPauses, (std::vector<int>{100, 100}));
    // Pending text is already formatted, line end included, and the same bytes appear in the file
    // below. Here there is no start time and no space before the text.
    EXPECT_EQ(TimerLogPendingText(), "S*YIELDED" + Ids() + "held\r\n");
    TimerLogAnsi("free", 1);
    const QList<QByteArray> lines = Lines(file);
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[4], "S*YIELDED" + Ids() + "held");
    EXPECT_EQ(lines[5], "G YIELDED" + Ids() + " free");
    EXPECT_TRUE(TimerLogPendingText().isEmpty());
}

TEST_F(TimerLogTest, CommandLineIsLoggedOnlyWithALevel) {
    LogCommandLine(QStringLiteral("command line"));
    EXPECT_FALSE(QFile::exists(Path("timer.log")));

    const QString file = Path("timer.log");
    Set("TimerLogFile", QFile::encodeName(file));
    ReadGlobalLogSettings();
    TimerLogAnsi("first", 1);
    LogCommandLine(QStringLiteral("command line"));
    const QList<QByteArray> lines = Lines(file);
    // Three automatic lines, "first", and three more from the explicit call, which logs the
    // command line again although it is already in the file.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[4], "");
    EXPECT_TRUE(lines[5].contains(" Command line logged from command line, running since "));
    EXPECT_TRUE(lines[6].endsWith(" quorvanta /T"));
}

TEST_F(TimerLogTest, GuiThreadPollsABusySectionAndOthersWait) {
    TCriticalSection section;
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    // The holder locks and unlocks on its own thread, since a lock must be released by its owner.
    // The held flag ensures that the section is taken before the main thread asks for it.
    std::thread holder([&] {
        section.lock();
        held = true;
        while (!release) std::this_thread::yield();
        section.unlock();
    });
    while (!held) std::this_thread::yield();

    gOnPause = [&](int) {
        std::lock_guard lock(gPauseLock);
        // The section is released only from the third recorded pause, so a GUI thread that blocked
        // instead of polling would hang here.
        if (gPauses.size() == 3) release = true;
    };
    IsGuiThread = true;
    EnterCriticalSectionTimed(section, QStringLiteral("test"));
    IsGuiThread = false;
    holder.join();
    section.unlock();
    // At least 3 and not exactly 3, because the holder may need further polls before it sees the
    // flag and unlocks.
    ASSERT_GE(gPauses.size(), 3u);
    for (int ms : gPauses) EXPECT_EQ(ms, 10);

    // With message processing switched off the GUI thread waits like any other thread.
    gPauses.clear();
    // The hook refers to locals of this test, so it must not stay installed after they are gone.
    gOnPause = nullptr;
    IsGuiThread = true;
    NoMessageProcessing = true;
    EnterCriticalSectionTimed(section, QStringLiteral("test"));
    section.unlock();
    NoMessageProcessing = false;
    IsGuiThread = false;
    EnterCriticalSectionTimed(section, QStringLiteral("test"));
    section.unlock();
    EXPECT_TRUE(gPauses.empty());
}

}  // namespace

}  // namespace timer_log_test
