// The profile's hooks as the program without windows answers them: progress messages to the other
// instances, the run-log header and notification block, the log settings and the clean-up of old
// logs.
#include "app/app_profile.h"
#include "app/sync_main.h"

#include "database/sync_database.h"
#include "filesystem/file_list_entry.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "foundation/system_info.h"
#include "platform/volumes.h"
#include "run/multi_com_channel.h"

#include "test_run_log.h"
#include "test_settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Calls the profile's notification hooks directly, without a run, and reads their effects from a
// channel that records messages, from run-log lines and from the files left in temporary folders.
// Many tests first build a main window, because the hooks take the log path, the email options,
// the buffer size and the number of logs to keep from its fields. The channel is registered
// through a global pointer, so each test that sets it clears it again before the channel goes out
// of scope. Log extension, environment and settings are process-wide too and are put back by the
// tests that change them.
class TRecordingChannel : public IMultiComChannel {
public:
    // Takes the lock because a hook may send from a worker thread while another thread reads the
    // list. Only the progress text is kept of each message.
    void SendCommandW(const TMultiComMessage& Message) override {
        std::lock_guard<std::mutex> guard(Lock);
        Sent << Message.ProgressText;
    }
    // A message is stored within the send itself, so there is nothing to wait for.
    void WaitUntilMessagesDelivered() override {}
    // Returns a copy made under the lock, so a caller can keep it as a snapshot while later
    // messages are added.
    QStringList sent() {
        std::lock_guard<std::mutex> guard(Lock);
        return Sent;
    }
    std::mutex Lock;
    QStringList Sent;
};

class THookProfile : public tProfile {
public:
    THookProfile() : tProfile(nullptr, QStringLiteral("P")) {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

// The main window of the program for the life of a test.
struct TMainWindow {
    // The factory ignores the name it is asked for and makes a profile named P each time.
    TFSyncMain Main{QStringList(), [](const QString& Name) { return std::make_unique<THookProfile>(); }, nullptr};
};

// Empty parts are kept, so a text that ends in a line break gives an empty last element, which the
// expected lists have to count in.
QStringList logLines(const QByteArray& Content) { return QString::fromUtf8(Content).split(QStringLiteral("\r\n")); }

TEST(ProfileHooks, OnAWorkerThread_SendProgressAsTheWindowlessHostDoes) {
    TMainWindow window;
    TRecordingChannel channel;
    SetMultiComChannel(&channel);
    THookProfile p;
    // Without this mark, and without parallel mode, the hooks send nothing, as the next test
    // shows.
    p.StartedInThread = true;
    std::atomic<int>* abortFlag = nullptr;
    int32_t previewAnswer = 0;
    QStringList first, second, total;
    std::thread worker([&] {
        // Of these two calls in quick succession only the first is expected on the channel. The
        // two further down pass true as their last argument, and both get through.
        p.NotifyProcessingFile(QStringLiteral("Copying a"), false, false, true, true, false);
        p.NotifyProcessingFile(QStringLiteral("Copying b"), false, false, true, true, false);
        first = channel.sent();
        p.NotifyProcessingFile(QStringLiteral("Copying c"), false, false, true, true, true);
        p.NotifyProcessingFile(QStringLiteral("Copying d"), false, false, true, true, true);
        second = channel.sent();

        // With a total of zero bytes no message is expected. Once the total is 3145728, a position
        // of 1572864 is half of it and gives the fourth message, "1.5MB of 3.0MB ( 50.00%)".
        p.SR->TotalBytesToCopy = 0;
        p.NotifyUpdateTotalCopyingProgress(p.SR.get(), 1572864);
        p.NotifyStartPass();
        p.SR->TotalBytesToCopy = 3145728;
        p.NotifyUpdateTotalCopyingProgress(p.SR.get(), 1572864);
        total = channel.sent();

        previewAnswer = p.EnquirePreviewModalResult();
        abortFlag = p.EnquireAbortFlag();
    });
    // Joined before the checks, since the lists and answers are plain variables that the worker
    // writes without a lock.
    worker.join();
    SetMultiComChannel(nullptr);

    EXPECT_EQ(first, QStringList{QStringLiteral("Copying a")});
    EXPECT_EQ(second, (QStringList{QStringLiteral("Copying a"), QStringLiteral("Copying c"), QStringLiteral("Copying d")}));
    ASSERT_EQ(total.size(), 4) << total.join(u'|').toStdString();
    EXPECT_TRUE(total.last().endsWith(QStringLiteral(" ( 50.00%)"))) << total.last().toStdString();
    EXPECT_EQ(total.last(), QStringLiteral("1.5MB of 3.0MB ( 50.00%)"));
    EXPECT_EQ(previewAnswer, 1);
    // Compares addresses, not values: the hook has to hand out the profile's own flag, so that a
    // change made through the pointer reaches the profile.
    EXPECT_EQ(abortFlag, &p.FullAbort);
    // The byte progress sent afterwards does not replace the status text, which stays that of the
    // last file.
    EXPECT_EQ(p.CurrentStatus, QStringLiteral("Copying d"));
}

TEST(ProfileHooks, WithoutParallelModeOrRunThread_NothingIsSent) {
    TMainWindow window;
    TRecordingChannel channel;
    SetMultiComChannel(&channel);
    THookProfile p;
    // A total other than zero, so that the silence below cannot come from the empty total that
    // suppresses the message in the test above.
    p.SR->TotalBytesToCopy = 100;
    p.NotifyProcessingFile(QStringLiteral("Copying a"), false, false, true, true, true);
    p.NotifyUpdateTotalCopyingProgress(p.SR.get(), 50);
    p.NotifyPreparatoryStep(1, 2, 0, QStringLiteral("Building File List"), false, false, true);
    SetMultiComChannel(nullptr);
    EXPECT_TRUE(channel.sent().isEmpty());
}

TEST(ProfileHooks, PreparatoryStep_TellsTheStepOrTheEndOfTheProfile) {
    TMainWindow window;
    TRecordingChannel channel;
    SetMultiComChannel(&channel);
    THookProfile p;
    p.StartedInThread = true;
    // The third argument picks the wording: 0 tells the step, "Step 1 of 3", while 42 in the next
    // call tells the number of entries found so far.
    p.NotifyPreparatoryStep(1, 3, 0, QStringLiteral("Building File List"), false, false, true);
    p.NotifyPreparatoryStep(1, 3, 42, QStringLiteral("Building File List"), false, false, true);
    // With -1 for the numbers the text goes out unchanged, and the profile is then marked as
    // having sent its completion message.
    p.NotifyPreparatoryStep(-1, -1, -1, QStringLiteral("end"), false, true, false);
    SetMultiComChannel(nullptr);
    EXPECT_EQ(channel.sent(), (QStringList{QStringLiteral("Preparation, Step 1 of 3"),
                                           QStringLiteral("Building List ... 42 Entries"), QStringLiteral("end")}));
    EXPECT_TRUE(p.ProfileCompletedMsgSent);
}

TEST(ProfileHooks, BufSize_IsTheProgramSettingInBytesAndRangeChecked) {
    THookProfile p;
    // No main window exists yet, so this is the fallback of 1048576 bytes. The window is built
    // only after this check for that reason.
    EXPECT_EQ(p.EnquireBufSize(), 1048576);
    TMainWindow window;
    // The setting counts in units of 1024 bytes: 64 * 1024 = 65536.
    window.Main.BufSize = 64;
    EXPECT_EQ(p.EnquireBufSize(), 65536);
    // 4 * 1024 * 1024 units of 1024 bytes make 4294967296, or 2 to the power of 32. That does not
    // fit a 32-bit integer, and the hook has to throw instead of wrapping round to 0.
    window.Main.BufSize = 4 * 1024 * 1024;
    EXPECT_THROW(p.EnquireBufSize(), ERangeError);
}

TEST(ProfileHooks, LogSettings_ComeFromTheMainWindowAndACommandLineLogFileWins) {
    TMainWindow window;
    THookProfile p;
    window.Main.LogPath = QStringLiteral("/var/log/q");
    // This code and 0x20 further down differ only in their two lowest bits, and only the first of
    // them counts as logging switched on.
    window.Main.LogOptCode = 0x23;
    EXPECT_TRUE(p.EnquireLogging());
    EXPECT_EQ(p.EnquireLogPath(), QStringLiteral("/var/log/q"));
    EXPECT_EQ(p.EnquireLogPathNameFormula(), 0x23);
    window.Main.LogOptCode = 0x20;
    EXPECT_FALSE(p.EnquireLogging());
    // LogPath stays set in the window, yet the file from the command line is returned in its
    // place. The name formula becomes 0, and no other log folder is looked for.
    window.Main.parLogFile = QStringLiteral("/tmp/x.log");
    EXPECT_EQ(p.EnquireLogPath(), QStringLiteral("/tmp/x.log"));
    EXPECT_EQ(p.EnquireLogPathNameFormula(), 0);
    EXPECT_FALSE(p.NotifyFindWriteableLogFolder());
}

TEST(ProfileHooks, EncryptionComboAndLevelMapBothWays) {
    // Indexes 0 to 5 give level 6 - index, so index 2 gives 4. The last two pairs, 6 and -1, lie
    // outside that range and fall back to level 4.
    const int levels[] = {6, 5, 4, 3, 2, 1, 4, 4};
    const int indexes[] = {0, 1, 2, 3, 4, 5, 6, -1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(tProfile::ComboIndexToEncryptionLevel(indexes[i]), levels[i]) << i;
    for (int level = 1; level <= 6; ++level)
        EXPECT_EQ(tProfile::ComboIndexToEncryptionLevel(tProfile::EncryptionLevelToComboIndex(level)), level);
    // Levels outside 1 to 6 select index 0, which reads back as level 6, so the round trip above
    // holds only within the range.
    EXPECT_EQ(tProfile::EncryptionLevelToComboIndex(0), 0);
    EXPECT_EQ(tProfile::EncryptionLevelToComboIndex(9), 0);
}

// The header and the notification block as the calling thread's run log receives them.
QStringList headerAndClosingLines(const QString& Folder) {
    const QString file = Folder + QStringLiteral("/run.log");
    TMainWindow window;
    // With this value the closing block only says that notification is off. The last test of the
    // file uses 1 | 4 to get the delivery settings listed.
    window.Main.EmailOptions = 2;
    THookProfile p;
    // The log has to be open before the hooks are called, and they are called in the order of a
    // run, because the result is compared line by line.
    OpenTestRunLog(file);
    p.NotifyLogHeader();
    p.NotifyLogFileAboutToClose();
    return logLines(CloseTestRunLog(file));
}

TEST(ProfileHooks, LogHeaderAndClosingBlock_NameProgramComputerAndAccount) {
    QTemporaryDir dir;
    const QStringList lines = headerAndClosingLines(dir.path());
    QStringList expected{QStringLiteral("Quorvanta v6 Beta 72, build 72"), QString()};
    // A machine without a computer name gets no such line at all, so the expected list leaves it
    // out as well.
    if (!DatabaseComputerName().isEmpty()) expected << QStringLiteral("Running on : ") + DatabaseComputerName();
    // Name and root marking both follow the effective uid, so the expectation fits whichever
    // account runs the test.
    expected << QStringLiteral("Running as : ") + AccountName(::geteuid()) +
                    (::geteuid() == 0 ? QStringLiteral("  (root)") : QStringLiteral("  (not root)"))
             << QString()
             << QStringLiteral("Email Notification Settings:") << QStringLiteral("Email Notification is OFF.")
             << QString() << QString() << QString(66, u'-') << QString() << QString() << QString();
    EXPECT_EQ(lines, expected);
}

// Run by the test below as uid 65534.
TEST(ProfileHooksChild, DISABLED_LogHeaderOfAPlainUser) {
    // The parent test makes the folder and passes it on in the environment. Started by hand
    // without the variable, this test stops at the next check.
    const QString folder = qEnvironmentVariable("QV_PLAIN_USER_DIR");
    ASSERT_FALSE(folder.isEmpty());
    const QStringList lines = headerAndClosingLines(folder);
    ASSERT_GE(lines.size(), 4);
    // The bare account name, without a computer or domain part.
    const QString expected = QStringLiteral("Running as : ") + AccountName(::geteuid()) + QStringLiteral("  (not root)");
    // A backslash would separate a domain or computer part from the account name.
    EXPECT_FALSE(AccountName(::geteuid()).contains(u'\\'));
    EXPECT_TRUE(lines.contains(expected))
        << lines.join(u'|').toStdString();
}

TEST(ProfileHooks, LogHeader_APlainUserIsNotRoot) {
    // Such a folder starts out open to its owner alone. The mode is widened below because the
    // child, running as uid 65534, has to write its run log there.
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_PLAIN_USER_DIR"), dir.path());
    // Gives the child a home it can write to instead of the one belonging to the account that
    // started the tests.
    env.insert(QStringLiteral("HOME"), dir.path());
    child.setProcessEnvironment(env);
    // Starts this same test binary again with another uid and gid and no extra groups, and has it
    // run just the disabled test above. The caller needs the right to change its uid, as root has.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                 QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                 QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=ProfileHooksChild.DISABLED_LogHeaderOfAPlainUser")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << out.constData() << child.readAllStandardError().constData();
    // A filter that matches no test ends with exit code 0 as well, so the number of passed tests
    // is checked too.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

TEST(ProfileHooks, ReleasingThePreview_KeepsTheNewestLogsOfTheProfile) {
    struct TCase {
        QString Profile;
        QString Stem;  // the profile's name as its logs carry it
        QString Extension;
        // The number of logs to keep; the case with -1 keeps them all.
        int Keep;
        QList<int> Left;  // numbers of the profile's logs that remain
    };
    const TCase cases[] = {
        {QStringLiteral("P"), QStringLiteral("P"), QStringLiteral(".log"), 2, {3, 4}},
        {QStringLiteral("P"), QStringLiteral("P"), QStringLiteral(".log"), -1, {1, 2, 3, 4}},
        // Found under the names the run logs are given.
        {QStringLiteral("Bob's: copy"), QStringLiteral("Bob!s! copy"), QStringLiteral(".log"), 2, {3, 4}},
        {QStringLiteral("P"), QStringLiteral("P"), QStringLiteral(".txt"), 1, {4}},
    };
    for (const TCase& c : cases) {
        QTemporaryDir dir;
        // The extension is global and decides which files count as logs, so it changes with the
        // case and goes back to .log after the loop.
        LogFileExtension = c.Extension;
        const auto logName = [&](int i) { return c.Stem + QStringLiteral(" - %1").arg(i) + c.Extension; };
        // The logs are dated from a day ago, one minute apart, so log 4 is the newest. Keeping 2
        // therefore removes 1 and 2 and leaves 3 and 4.
        const QDateTime base = QDateTime::currentDateTime().addDays(-1);
        for (int i = 1; i <= 4; ++i) {
            QFile f(dir.filePath(logName(i)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("log");
            // Written out first: a later flush would stamp the file anew.
            ASSERT_TRUE(f.flush());
            ASSERT_TRUE(f.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
        }
        // A log of another profile in the same folder, which has to survive every case.
        QFile other(dir.filePath(QStringLiteral("Q - 1") + c.Extension));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        TMainWindow window;
        window.Main.LogPath = dir.path();
        window.Main.iKeepMaxLogFiles = c.Keep;
        THookProfile p;
        // Set after construction because the stub is always made with the name P.
        p.Name = c.Profile;
        // Names the newest log as the current run log while the hook works. The global is cleared
        // right after, since the folder goes away at the end of the round.
        RunLog.Assign(dir.filePath(logName(4)));
        p.NotifyReleasePreviewWindow();
        RunLog.Assign(QString());
        QStringList left{QStringLiteral("Q - 1") + c.Extension};
        for (int i : c.Left) left << logName(i);
        // The folder listing comes sorted by name, so the expected names are sorted as well.
        left.sort();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), left) << c.Profile.toStdString() << c.Keep;
    }
    LogFileExtension = QStringLiteral(".log");
}

TEST(ProfileHooks, WriteableLogFolder_IsTheApplicationDataFolderOfTheProgram) {
    QTemporaryDir dir;
    const std::shared_ptr<TZQMemIniFile> ini = UseTestSettings(dir);
    // An unset variable gives a null array, an empty one does not. The end of the test uses this
    // to restore either state exactly.
    const QByteArray oldAppData = qgetenv("APPDATA");
    qputenv("APPDATA", QFile::encodeName(dir.filePath(QStringLiteral("appdata"))));
    const QString expected = dir.filePath(QStringLiteral("appdata/Quorvanta/Logs"));
    {
        TMainWindow window;
        window.Main.LogPath = QStringLiteral("/nonexistent/logs");
        THookProfile p;
        // True means that the folder was changed: the hook makes it, puts it in the window's log
        // path and stores it in the settings. The second call finds it in place and returns false.
        EXPECT_TRUE(p.NotifyFindWriteableLogFolder());
        EXPECT_EQ(window.Main.LogPath, expected);
        EXPECT_TRUE(QFileInfo(expected).isDir());
        EXPECT_EQ(ReadSetting(QStringLiteral("LogFolder"), QStringLiteral("Main")), expected);
        // Already there: nothing new to set.
        EXPECT_FALSE(p.NotifyFindWriteableLogFolder());
        // A locked log folder stays where it is.
        window.Main.LogPath = QStringLiteral("/nonexistent/logs");
        WriteSetting(QStringLiteral("LockLogFolder"), QStringLiteral("1"), QStringLiteral("Main"));
        EXPECT_FALSE(p.NotifyFindWriteableLogFolder());
        EXPECT_EQ(window.Main.LogPath, QStringLiteral("/nonexistent/logs"));
    }
    if (oldAppData.isNull())
        qunsetenv("APPDATA");
    else
        qputenv("APPDATA", oldAppData);
    DropTestSettings();
}

}  // namespace

TEST(ProfileHooks, ClosingBlockWithNotificationsOnListsTheDeliverySettingsWithoutThePassword) {
    QTemporaryDir dir;
    UseTestSettings(dir);
    WriteSetting(QStringLiteral("EmailSenderName"), QStringLiteral("Backup Box"), QStringLiteral("Main"));
    WriteSetting(QStringLiteral("EmailSenderEmail"), QStringLiteral("box@example.com"), QStringLiteral("Main"));
    WriteSetting(QStringLiteral("EmailSMTPServer"), QStringLiteral("mail.example.com"), QStringLiteral("Main"));
    WriteSetting(QStringLiteral("EmailSMTPPort"), QStringLiteral("587"), QStringLiteral("Main"));
    // Stored in scrambled form under a distinctive text, so that the last check can search the log
    // for it.
    WriteSetting(QStringLiteral("EmailSMTPPassword"), ScrambleWideWithLength(QStringLiteral("Sesame-Open-42"), true),
                 QStringLiteral("Main"));
    const QString file = dir.filePath(QStringLiteral("run.log"));
    QStringList lines;
    {
        TMainWindow window;
        window.Main.EmailOptions = 1 | 4;
        THookProfile p;
        OpenTestRunLog(file);
        p.NotifyLogFileAboutToClose();
        lines = logLines(CloseTestRunLog(file));
    }
    DropTestSettings();
    // The position of the block in the log is not fixed here, so the test finds its heading and
    // compares the eight lines that follow.
    const qsizetype at = lines.indexOf(QStringLiteral("Email Delivery Settings:"));
    ASSERT_GE(at, 0) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines.mid(at + 1, 8),
              (QStringList{QStringLiteral("Sender Name: Backup Box"), QStringLiteral("Sender Email:box@example.com"),
                           QStringLiteral("SMTP Server: mail.example.com"), QStringLiteral("SMTP Port  : 587"), QString(),
                           QStringLiteral("These settings have been obtained from:"),
                           dir.filePath(QStringLiteral("settings.ini")), QString()}));
    // Searches every line of the log, not just the eight compared above.
    EXPECT_FALSE(lines.join(u'|').contains(QStringLiteral("Sesame")));
}
