/*
 * Checks the functions that read single values straight from a stored options string, without
 * loading it into a profile. The strings come from OptionsString(true) of a prepared profile, or
 * from NewProfileString with Put replacing text at positions counted from 1, which is how older
 * generations and unreadable items are reached. The generation character at 1168 decides how a
 * flag position is understood, so the same letter can give different answers. The last tests
 * compare two strings, for differences in settings and for the later modification time.
 */
#include "options_string_test_support.h"
#include "profile_unit_test_support.h"

#include "filesystem/display_texts.h"
#include "foundation/date_format.h"
#include "foundation/xchars.h"
#include "platform/code_pages.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class OptionsStringQuickReaders : public ProfileUnitTest {};

TEST_F(OptionsStringQuickReaders, ReadSingleValuesOfAStoredString) {
    TTestProfile p;
    p.StoredLeftPath = QStringLiteral("/left");
    p.StoredRightPath = QStringLiteral("/right");
    p.LeftToRight = true;
    p.ScheduledNormally = true;
    p.ExactMirrorDeletes = true;
    p.Disabled = false;
    p.RunUponShutDown = true;
    p.RunUponStartUp = true;
    p.LastRun = 45000.5;
    p.LastRunNoError = 44999.25;
    p.NextDateTime = 45001.75;
    const QByteArray s = p.OptionsString(true);

    EXPECT_EQ(OptStrLeftPath(s), "/left");
    EXPECT_EQ(OptStrRightPath(s), "/right");
    // Both variables start opposite to the expected result, so a reader that left either one
    // untouched would fail here.
    bool l2r = false, r2l = true;
    OptStrDirections(s, l2r, r2l);
    EXPECT_TRUE(l2r);
    EXPECT_FALSE(r2l);
    EXPECT_EQ(OptStrLastRun(s), 45000.5);
    EXPECT_EQ(OptStrNextRun(s), 45001.75);
    EXPECT_EQ(OptStrLastSuccessDate(s), 44999.25);
    EXPECT_EQ(OptStrLastSuccessText(s), QStringLiteral("Last Success: ") + DateToStr(44999.25));
    EXPECT_TRUE(OptStrScheduledFlag(s));
    EXPECT_TRUE(OptStrFlag1072(s));
    EXPECT_FALSE(OptStrDisabledFlag(s));
    EXPECT_TRUE(OptStrRunsAutomatically(s));
    EXPECT_TRUE(OptStrFlag1360Bit0(s));
    EXPECT_TRUE(OptStrFlag1360Bit1(s));
    EXPECT_FALSE(OptStrOldFormatFlags(s));
    EXPECT_FALSE(OptStrPackedFlag(s));
    EXPECT_EQ(OptStrLastRunText(s), NextRunText(false, false, false, 45000.5));
    EXPECT_EQ(OptStrNextRunText(s), NextRunText(SchedulerConnectionWanted(), false, false, 45001.75));
}

// The profile object still holds both run flags as true; the answers are false because Disabled
// outranks them.
TEST_F(OptionsStringQuickReaders, DisabledProfileNeverRunsAtShutDownOrStartUp) {
    TTestProfile p;
    p.Disabled = true;
    p.RunUponShutDown = true;
    p.RunUponStartUp = true;
    const QByteArray s = p.OptionsString(true);
    EXPECT_TRUE(OptStrDisabledFlag(s));
    EXPECT_FALSE(OptStrFlag1360Bit0(s));
    EXPECT_FALSE(OptStrFlag1360Bit1(s));
}

TEST_F(OptionsStringQuickReaders, OlderGenerationsOfTheAutomaticRunFlags) {
    // The generation is the code of the character at 1168: '9' is 57 and '?' is 63. At 57 a '!' at
    // 1256 (33, that is 32 + 1) does not make the profile run automatically, at 63 it does.
    QByteArray s = Put(NewProfileString(), 1168, "9");  // generation 57
    EXPECT_TRUE(OptStrFlag1360Bit0(Put(s, 1360, "J")));
    EXPECT_FALSE(OptStrFlag1360Bit1(Put(s, 1360, "#")));
    EXPECT_TRUE(OptStrRunsAutomatically(Put(s, 1360, "J")));
    EXPECT_FALSE(OptStrRunsAutomatically(Put(s, 1256, "!")));
    EXPECT_TRUE(OptStrRunsAutomatically(Put(Put(s, 1168, "?"), 1256, "!")));
    EXPECT_FALSE(OptStrDisabledFlag(Put(s, 1070, "$")));
}

TEST_F(OptionsStringQuickReaders, OldFormatAndPackedFlags) {
    // Each flag is tried on both sides of its generation limit: 'P' and 'Q' are 80 and 81, 'T' and
    // 'U' are 84 and 85.
    const QByteArray s = Put(Put(Put(Put(NewProfileString(), 1168, "P"), 1792, "Y"), 1791, "J"), 712, "Y");
    EXPECT_TRUE(OptStrOldFormatFlags(s));
    EXPECT_FALSE(OptStrOldFormatFlags(Put(s, 1168, "Q")));
    const QByteArray packed = Put(Put(Put(NewProfileString(), 1168, "T"), 1793, "3"), 1175, QByteArray(1, char(65 + 32)));
    EXPECT_TRUE(OptStrPackedFlag(packed));
    EXPECT_FALSE(OptStrPackedFlag(Put(packed, 1168, "U")));
}

TEST_F(OptionsStringQuickReaders, LastRunFallsBackToADateTextAndThenToZero) {
    QByteArray s = NewProfileString();
    EXPECT_EQ(OptStrLastRun(Put(s, 1088, QByteArray("45000,25").rightJustified(20))), 45000.25);
    // The date text follows the local format and may round the time, so the expected value is read
    // back from the same text.
    TDateTime expected = 0;
    ASSERT_TRUE(TryStrToDateTime(DateTimeToStr(45000.5), expected));
    EXPECT_EQ(OptStrLastRun(Put(s, 1088, ToAnsi(DateTimeToStr(45000.5)).leftJustified(20))), expected);
    EXPECT_EQ(OptStrLastRun(Put(s, 1088, QByteArray("garbage").leftJustified(20))), 0);
}

TEST_F(OptionsStringQuickReaders, RunTextsStayEmptyWhenThereIsNothingToShow) {
    struct Case {
        const char* what;
        void (*set)(tSyncProfileBase&);
        bool lastRunText, nextRunText, lastSuccessText;
    };
    // 37750 is 9 May 2003 at midnight and still gives an empty text, so that moment itself falls
    // under the limit. For the success text the whole day counts: 45000.1 and 45000.5 share day
    // 45000, so no separate success is shown.
    const Case cases[] = {
        {"all shown", [](tSyncProfileBase&) {}, true, true, true},
        {"last run before 9 May 2003", [](tSyncProfileBase& p) { p.LastRun = 37750; }, false, true, true},
        {"next run before 9 May 2003", [](tSyncProfileBase& p) { p.NextDateTime = 37750; }, true, false, true},
        {"not run automatically", [](tSyncProfileBase& p) { p.ScheduledNormally = false; }, true, false, true},
        {"last success on the day of the last run", [](tSyncProfileBase& p) { p.LastRunNoError = 45000.1; }, true,
         true, false},
        {"no success since 9 May 2003", [](tSyncProfileBase& p) { p.LastRunNoError = 37000; }, true, true, false},
    };
    for (const Case& c : cases) {
        TTestProfile p;
        p.ScheduledNormally = true;
        p.LastRun = 45000.5;
        p.NextDateTime = 45001.75;
        p.LastRunNoError = 44990.25;
        // Runs after the common values are in place, so a case differs from the first one in a
        // single field.
        c.set(p);
        const QByteArray s = p.OptionsString(true);
        EXPECT_EQ(!OptStrLastRunText(s).isEmpty(), c.lastRunText) << c.what;
        EXPECT_EQ(!OptStrNextRunText(s).isEmpty(), c.nextRunText) << c.what;
        EXPECT_EQ(!OptStrLastSuccessText(s).isEmpty(), c.lastSuccessText) << c.what;
    }
}

TEST_F(OptionsStringQuickReaders, LastRunReportComesFromTheReportsSection) {
    WriteSettingA("rep_Nightly", QStringLiteral("All done \u2713").toUtf8(), QStringLiteral("Reports"));
    TTestProfile p;
    p.LastRun = 45000.5;
    const QByteArray s = p.OptionsString(true);
    EXPECT_EQ(LastRunReportFor(QStringLiteral("Nightly"), s), QStringLiteral("All done \u2713"));
    // The report is still stored; a last run at 30000, below the date limit of the run texts, is
    // enough to hide it.
    p.LastRun = 30000;
    EXPECT_TRUE(LastRunReportFor(QStringLiteral("Nightly"), p.OptionsString(true)).isEmpty());
}

// A string too short for a reader's positions gives the reader's empty answer, never an error.
TEST_F(OptionsStringQuickReaders, ShortStringsGiveEmptyAnswers) {
    // A thousand characters still cover the two paths at 1 and 256, but no longer the generation
    // at 1168.
    const QByteArray shortString = NewProfileString().left(1000);
    EXPECT_TRUE(OptStrLeftPath(shortString).isEmpty());
    EXPECT_TRUE(OptStrRightPath(shortString).isEmpty());
    bool l2r = true, r2l = true;
    EXPECT_NO_THROW(OptStrDirections(shortString, l2r, r2l));
    EXPECT_FALSE(l2r || r2l);
    EXPECT_EQ(OptStrLastRun(shortString), 0);
    EXPECT_EQ(OptStrNextRun(shortString), 0);
    EXPECT_TRUE(OptStrLastRunText(shortString).isEmpty());
    EXPECT_TRUE(OptStrNextRunText(shortString).isEmpty());
    EXPECT_TRUE(OptStrLastSuccessText(shortString).isEmpty());
    EXPECT_EQ(OptStrLastSuccessDate(shortString), 0);
    EXPECT_FALSE(OptStrScheduledFlag(shortString));
    EXPECT_FALSE(OptStrFlag1072(shortString));
    EXPECT_FALSE(OptStrDisabledFlag(shortString));
    EXPECT_FALSE(OptStrRunsAutomatically(shortString));
    EXPECT_FALSE(OptStrFlag1360Bit0(shortString));
    EXPECT_FALSE(OptStrFlag1360Bit1(shortString));
    EXPECT_FALSE(OptStrOldFormatFlags(shortString));
    EXPECT_FALSE(OptStrPackedFlag(shortString));
    EXPECT_TRUE(LastRunReportFor(QStringLiteral("x"), shortString).isEmpty());
    EXPECT_TRUE(OptStrLeftPath(QByteArray()).isEmpty());
}

// ---- The options-string half of IsModified.

TEST(OptionsStringComparison, VolatilePositionsDoNotCountAsAChange) {
    const QByteArray s = NewProfileString();
    // First and last position of each range, both included: 1088 to 1107 are the 20 characters of
    // the last run, 1737 to 1752 the 16 of the modification time.
    const int volatileRanges[][2] = {{1088, 1107}, {1249, 1253}, {1702, 1735}, {1737, 1752}, {1757, 1766}};
    for (const auto& r : volatileRanges) {
        const QByteArray changed = Put(s, r[0], QByteArray(r[1] - r[0] + 1, '#'));
        EXPECT_FALSE(OptionsStringsDifferInSettings(s, changed)) << r[0] << "-" << r[1];
    }
    QByteArray all = s;
    for (const auto& r : volatileRanges) all = Put(all, r[0], QByteArray(r[1] - r[0] + 1, '#'));
    EXPECT_FALSE(OptionsStringsDifferInSettings(s, all));
}

TEST(OptionsStringComparison, SettingsNextToTheVolatileOnesCount) {
    const QByteArray s = NewProfileString();
    // These positions border the ranges; 1736 stands alone between two of them, and 1753 to 1756
    // fill the gap before 1757. A range widened by one position would fail here.
    for (int pos : {1087, 1108, 1248, 1254, 1701, 1736, 1753, 1754, 1755, 1756, 1767})
        EXPECT_TRUE(OptionsStringsDifferInSettings(s, Put(s, pos, "#"))) << pos;
}

TEST(OptionsStringComparison, NewerFollowsTheModificationTime) {
    const QByteArray s = NewProfileString();
    // Point and comma both serve as the decimal sign. Equal times do not count as newer, and
    // sixteen unreadable characters lose against a real date.
    const QByteArray older = Put(s, 1737, QByteArray("45000.250000").rightJustified(16));
    const QByteArray newer = Put(s, 1737, QByteArray("45001,500000").rightJustified(16));
    EXPECT_TRUE(OptionsStringIsNewer(newer, older));
    EXPECT_FALSE(OptionsStringIsNewer(older, newer));
    EXPECT_FALSE(OptionsStringIsNewer(older, older));
    EXPECT_TRUE(OptionsStringIsNewer(older, Put(s, 1737, QByteArray(16, 'x'))));
}

}  // namespace
