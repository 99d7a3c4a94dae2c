/*
 * Checks the texts a profile gives about itself: the plain and HTML summaries, the last run and
 * last success lines, the check points and the reasons for a conflict. Each test starts from the
 * same small profile, changes the fields that matter and compares the result with literal strings.
 * Dates in those strings depend on the global format settings, so the fixture puts default ones in
 * place before a test and the previous ones back after it. The table tests reuse one profile for
 * their rows, so a row sets every field that another row may have changed.
 */
#include "test_profile.h"
#include "profile/profile_description.h"
#include "profile/sync_profile_base.h"

#include "foundation/date_time.h"
#include "foundation/format_settings.h"
#include "foundation/shell_folders.h"

#include <gtest/gtest.h>

namespace {

class ProfileDescription : public ::testing::Test {
protected:
    void SetUp() override {
        saved = FormatSettings();
        // FormatSettings() hands out the shared object itself, so this assignment reaches the code
        // under test. A default TFormatSettings gives the ISO dates that the expected texts
        // contain.
        FormatSettings() = TFormatSettings();
        p.Name = QStringLiteral("Nightly");
        p.LeftToRight = true;
        p.StoredLeftPath = QStringLiteral("/home/me/data");
        p.RealLeftPath = p.StoredLeftPath;
        p.StoredRightPath = QStringLiteral("ftp://bob:pw@backup.example/data");
        p.RealRightPath = p.StoredRightPath;
    }
    void TearDown() override {
        FormatSettings() = saved;
    }

    // Uses EXPECT_TRUE because ASSERT_TRUE returns without a value and does not compile in a
    // function that returns one. A bad date therefore marks the test as failed but lets it go on.
    static TDateTime At(int y, int mo, int d, int h, int mi, int s) {
        TDateTime t = 0;
        EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, t));
        return t;
    }

    TFormatSettings saved;
    TTestProfile p;
};

TEST_F(ProfileDescription, PlainSummaryOfASmallProfile) {
    p.ScheduledNormally = true;
    p.Hours = 1;
    p.Mins = 30;
    p.LastRun = At(2021, 3, 4, 5, 6, 7);
    p.LastRunReport = QStringLiteral("OK");
    // The first flag adds the schedule line, the second the last run with its result. With both
    // off, only the name, the direction and the two sides remain.
    EXPECT_EQ(p.ProfileInfosPlainText(true, true),
              "Name: Nightly\r\n"
              "L -> R\r\n"
              "Run Every 1 Hours 30 Minutes \r\n\r\n"
              "Last Run: 2021-03-04, 05:06:07\r\n"
              "Result: OK\r\n\r\n"
              "LEFT SIDE : /home/me/data\r\n"
              "RIGHT SIDE: ftp://backup.example/data\r\n");
    EXPECT_EQ(p.ProfileInfosPlainText(false, false),
              "Name: Nightly\r\nL -> R\r\nLEFT SIDE : /home/me/data\r\nRIGHT SIDE: ftp://backup.example/data\r\n");
}

TEST_F(ProfileDescription, DirectionLines) {
    const struct {
        bool l2r, r2l;
        const char* plain;
        const char* html;
    } cases[] = {
        {true, false, "L -> R", "Copy"},
        {true, true, "L <> R", "Synchronize"},
        {false, true, "L <- R", "Move"},
        {false, false, "L <- R", "Move"},
    };
    for (const auto& c : cases) {
        p.LeftToRight = c.l2r;
        p.RightToLeft = c.r2l;
        // Sections count from 0, so section 1 is the line after the name and only the direction is
        // compared.
        EXPECT_EQ(p.ProfileInfosPlainText(false, false).section(QStringLiteral("\r\n"), 1, 1), QLatin1String(c.plain));
        EXPECT_TRUE(p.ProfileInfos(false).contains(QStringLiteral("<br>") + QLatin1String(c.html) + QStringLiteral("<br><br>")))
            << c.html;
    }
}

TEST_F(ProfileDescription, ScheduleLines) {
    constexpr TDateTime kFarFuture = 2958465;  // 31 December 9999
    // Several rules can fit one row, and the table fixes which wins: logout before monthly,
    // monthly before daily. Two days alone give no line. 60 in Secs stays "60 Seconds", while 1 in
    // Mins becomes "Every Minute". One day plus two hours gives a daily line in the plain text and
    // none in the HTML.
    const struct {
        int days, hours, mins, secs;
        bool shutDown, monthly;
        TDateTime next;
        const char* plain;
        const char* html;
    } cases[] = {
        {0, 1, 30, 0, false, false, 0, "Run Every 1 Hours 30 Minutes \r\n\r\n", "Run Every 1 Hours 30 Minutes <br><br>"},
        {0, 0, 0, 60, false, false, 0, "Run Every 60 Seconds\r\n\r\n", "Run Every 60 Seconds<br><br>"},
        {0, 0, 1, 0, false, false, 0, "Run Every Minute\r\n\r\n", "Run Every Minute<br><br>"},
        {2, 0, 0, 0, false, false, 0, "", ""},
        {0, 0, 0, 0, false, false, 0, "", ""},
        {1, 0, 0, 0, false, false, 0, "Run Daily At 06:00\r\n\r\n", "Run Daily At 06:00<br><br>"},
        {1, 0, 0, 0, false, false, kFarFuture, "Run Daily At 06:00 (next: 9999-12-31)\r\n\r\n",
         "Run Daily At 06:00 (next: 9999-12-31)<br><br>"},
        {1, 2, 0, 0, false, false, 0, "Run Daily At 06:00\r\n\r\n", ""},
        {1, 0, 0, 0, true, true, 0, "Run Profile Upon Logout\r\n\r\n", "Run Profile Upon Logout<br><br>"},
        {1, 0, 0, 0, false, true, 0, "Run Monthly\r\n\r\n", "Run Monthly<br><br>"},
    };
    p.ScheduledNormally = true;
    // A quarter of a day after midnight, hence the 06:00 in the daily rows.
    p.OrigTimeOfDay = 0.25;
    const QString plainHead = QStringLiteral("Name: Nightly\r\nL -> R\r\n");
    const QString htmlHead = QStringLiteral("Profile Name: Nightly<br>Copy<br><br>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        p.Days = c.days;
        p.Hours = c.hours;
        p.Mins = c.mins;
        p.Secs = c.secs;
        p.RunUponShutDown = c.shutDown;
        p.Monthly = c.monthly;
        p.NextDateTime = c.next;
        // The text that follows the schedule belongs to the expected start, so a row with an empty
        // string proves that nothing stands in between.
        EXPECT_TRUE(p.ProfileInfosPlainText(true, false).startsWith(plainHead + QLatin1String(c.plain) + "LEFT SIDE"));
        EXPECT_TRUE(p.ProfileInfos(true).startsWith(htmlHead + QLatin1String(c.html) + "Last run on"));
        // Short summaries and profiles without a schedule carry no schedule line.
        EXPECT_TRUE(p.ProfileInfosPlainText(false, false).startsWith(plainHead + "LEFT SIDE"));
    }
    // Monthly is still set from the last row and Days is 1, so only this switch can keep the
    // schedule line out.
    p.ScheduledNormally = false;
    p.Days = 1;
    EXPECT_TRUE(p.ProfileInfosPlainText(true, false).startsWith(plainHead + "LEFT SIDE"));
}

TEST_F(ProfileDescription, HtmlSummaryEscapesWhatThePeopleTyped) {
    p.Name = QStringLiteral("A<b> & \"c\"");
    p.RightToLeft = true;
    p.LastRun = At(2021, 3, 4, 5, 6, 7);
    p.LastRunReport = QStringLiteral("2 errors <x>");
    p.StoredLeftPath = QStringLiteral("/src/&");
    p.StoredRightPath = QStringLiteral("/dst/<1>\"");
    // RealLeftPath and RealRightPath still hold the fixture's values, so the expected sides also
    // show that the summary takes the stored paths.
    EXPECT_EQ(p.ProfileInfos(true),
              "Profile Name: A&lt;b&gt; &amp; &quot;c&quot;<br>"
              "Synchronize<br><br>"
              "Last run on 2021-03-04 at 05:06:07<br>"
              "Result: 2 errors &lt;x&gt;<br><br>"
              "LEFT: /src/&amp;<br>"
              "RIGHT SIDE: /dst/&lt;1&gt;&quot;<br>");
    EXPECT_EQ(p.ProfileInfos(false),
              "Profile Name: A&lt;b&gt; &amp; &quot;c&quot;<br>Synchronize<br><br>LEFT: /src/&amp;<br>"
              "RIGHT SIDE: /dst/&lt;1&gt;&quot;<br>");
}

TEST_F(ProfileDescription, SelectedLeftFolders) {
    // The left side "*" is the list of folders chosen in the subfolder selection.
    p.StoredLeftPath = QStringLiteral("*");
    p.RealLeftPath = p.StoredLeftPath;
    p.UseSubfolderSelection = true;
    // The selection text keeps '\' between folders ('/' parts its left and right halves).
    const auto selectionText = [](QString folder) { return folder.replace(u'/', u'\\'); };
    // A single chosen folder stays on the LEFT SIDE line, without its quotes and with '/' again as
    // separator.
    p.SubfolderSelections = QStringLiteral("\"\\data\\a b\"");
    EXPECT_EQ(p.ProfileInfosPlainText(false, false),
              "Name: Nightly\r\nL -> R\r\nLEFT SIDE : /data/a b\r\nRIGHT SIDE: ftp://backup.example/data\r\n");
    // An empty documents folder would leave the selection below empty, and the check for "My
    // Documents" would mean nothing.
    const QString documents = GetMyDocumentsFolder();
    ASSERT_FALSE(documents.isEmpty());
    p.SubfolderSelections = selectionText(documents);
    EXPECT_TRUE(p.ProfileInfosPlainText(false, false).contains("\r\nLEFT SIDE : My Documents\r\n"));
    // With several folders, separated by commas, the heading changes to LEFT FOLDERS with one
    // folder a line. The '/' after the documents folder must not keep it from being recognised.
    p.SubfolderSelections = selectionText(QStringLiteral("/data/x,") + documents + QStringLiteral("/,/data/y"));
    EXPECT_TRUE(p.ProfileInfosPlainText(false, false)
                    .contains("\r\nLEFT FOLDERS:\r\n/data/x\r\nMy Documents\r\n/data/y\r\n\r\nRIGHT SIDE: "))
        << p.ProfileInfosPlainText(false, false).toStdString();
    EXPECT_TRUE(p.ProfileInfos(false).contains("<br>LEFT FOLDERS:<br>/data/x<br>My Documents<br>/data/y<br><br><br>RIGHT SIDE: "));
}

TEST_F(ProfileDescription, LastRunAndLastSuccess) {
    EXPECT_EQ(p.LastRunInfo(), "Last Run: never");
    EXPECT_EQ(p.LastSuccessInfo(), "");
    p.LastRun = At(2021, 3, 4, 5, 6, 7);
    p.LastRunReport = QStringLiteral("12 files copied");
    EXPECT_EQ(p.LastRunInfo(), "Last Run: 2021-03-04 05:06:07 (12 files copied)");
    p.LastRunReport = QStringLiteral("Running");
    // "Running" is a state and not a result, so it is left out of the parentheses.
    EXPECT_EQ(p.LastRunInfo(), "Last Run: 2021-03-04 05:06:07");
    p.LastRunNoError = At(2021, 3, 4, 1, 0, 0);
    // A success four hours before the last run adds no line; the one more than two days earlier,
    // set next, does, and shows its date without the time.
    EXPECT_EQ(p.LastSuccessInfo(), "");
    p.LastRunNoError = At(2021, 3, 1, 23, 0, 0);
    EXPECT_EQ(p.LastSuccessInfo(), "Last Success: 2021-03-01");
    // Times before 9 May 2003 count as never.
    p.LastRun = 37750;
    // 37750 is midnight at the start of 9 May 2003, and this value itself is still treated as
    // never.
    p.LastRunNoError = 37750;
    EXPECT_EQ(p.LastRunInfo(), "Last Run: never");
    EXPECT_EQ(p.LastSuccessInfo(), "");
}

TEST_F(ProfileDescription, CheckpointsAndConflictReasons) {
    p.CP("copying folder 3");
    // This text lives outside the profile, and TearDown does not put the earlier one back.
    SetGlobalCheckPoint("scheduler pass");
    EXPECT_EQ(p.GetLastCheckPoints(), "Checkpoints: copying folder 3/scheduler pass");
    const struct {
        TProblemKinds kind;
        const char* text;
    } cases[] = {
        {pkReadOnly, "read-only"},
        {pkLarger, "larger"},
        {pkNewer, "newer"},
        {pkDeletion, "to be deleted"},
        {pkReadOnlyFolder, "a read-only folder to be deleted."},
    };
    for (const auto& c : cases) EXPECT_EQ(ConflictReasonText(c.kind), QLatin1String(c.text));
}

}  // namespace
