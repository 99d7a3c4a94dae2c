// The scheduler grid as the profile list fills it: its rows and columns, the foreground
// scheduler's array of scheduled profiles with their next runs, the watched real-time folders, and
// a profile that is due running from the foreground scheduler.

#include "app/window/scheduler_page.h"

#include "scheduler_page_test_support.h"
#include "app/autostart.h"
#include "foundation/date_format.h"
#include "platform/named_mutex.h"
#include "profile/options_string.h"
#include "profile/profile_unit_settings.h"
#include "profile/schedule.h"
#include "scheduler/scheduler_engine.h"
#include "ui/power_string_grid.h"

#include <QAction>
#include <QComboBox>
#include <QDir>

namespace {

constexpr TDateTime kSecond = 1.0 / 86400;
constexpr TDateTime kMinute = 1.0 / 1440;

class ProfileListSchedulingTest : public SchedulerPageFixture {
protected:
    ProfileListSchedulingTest() { startWorks = false; }
    void SetUp() override {
        SchedulerPageFixture::SetUp();
        // Other tests may leave a wanted connection behind: nobody has asked for a scheduler yet.
        SetSchedulerConnectionState(false, false);
        QDir().mkpath(dir_.filePath(QStringLiteral("L/watch/inner")));
    }
    void TearDown() override {
        SetSchedulerConnectionState(false, false);
        SchedulerPageFixture::TearDown();
    }

    // A stored profile between L and R, left to right, changed by Change first.
    void storeWith(const QString& Name, const std::function<void(TRecordingProfile&)>& Change) {
        TRecordingProfile p(nullptr, Name);
        p.StoredLeftPath = dir_.filePath(QStringLiteral("L"));
        p.StoredRightPath = dir_.filePath(QStringLiteral("R"));
        p.LeftToRight = true;
        Change(p);
        QString error;
        ASSERT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
        ini_->UpdateFile();
    }
    // Every ten minutes, next at Next.
    static void everyTenMinutes(TRecordingProfile& P, TDateTime Next) {
        P.ScheduledNormally = true;
        P.RepeatAfter = true;
        P.Mins = 10;
        P.NextDateTime = Next;
    }
    void storeTheFour() {
        storeWith(QStringLiteral("Every Ten"), [this](TRecordingProfile& p) { everyTenMinutes(p, now + 3 * kMinute); });
        storeWith(QStringLiteral("Watcher"), [this](TRecordingProfile& p) {
            p.StoredLeftPath = dir_.filePath(QStringLiteral("L/watch"));
            p.MonitorChanges = true;
            p.Subfolders = true;
        });
        storeWith(QStringLiteral("Plain"), [](TRecordingProfile&) {});
        storeWith(QStringLiteral("Off"), [this](TRecordingProfile& p) {
            everyTenMinutes(p, now + 4 * kMinute);
            p.Disabled = true;
        });
    }
    void rebuildGrid() { window_->UpdateProfileList(QString(), true, false, now, false, false); }
    QString gridCell(int Col, int Row) { return window_->grdProfilesUTF8->Cells(Col, Row); }
    QStringList gridNames() {
        QStringList names;
        for (int r = 1; r < window_->grdProfilesUTF8->RowCount(); ++r) names << gridCell(1, r);
        return names;
    }
    std::vector<TScheduledProfile>& array() { return page->Scheduler().Engine().SchedProfiles; }
    QByteArray storedOptions(const QString& Name) {
        bool escaped = false;
        return ReadSettingAnsi("opt_" + EscapeEqualsA(Name, escaped), "Profiles");
    }
};

TEST_F(ProfileListSchedulingTest, OnlyAutomaticProfilesAreRows_WithTheirEntriesNextRunsAndWatchedFolders) {
    storeTheFour();
    // Inside the watched folder: needs no watcher of its own.
    storeWith(QStringLiteral("Watcher Inner"), [this](TRecordingProfile& p) {
        p.StoredLeftPath = dir_.filePath(QStringLiteral("L/watch/inner"));
        p.MonitorChanges = true;
        p.Subfolders = true;
    });
    // Its next run has passed: computed anew and stored back.
    storeWith(QStringLiteral("Overdue"), [this](TRecordingProfile& p) { everyTenMinutes(p, now - 2); });
    makePage();
    ASSERT_TRUE(page->cbOnlyScheduledProfiles->isChecked());
    rebuildGrid();

    const QStringList automatic{"Every Ten", "Overdue", "Watcher", "Watcher Inner"};
    EXPECT_EQ(gridNames(), automatic);
    ASSERT_EQ(window_->grdProfilesUTF8->ColCount(), 5);
    EXPECT_EQ(gridCell(0, 0), "Next Run");
    EXPECT_EQ(gridCell(4, 0), "Control");
    EXPECT_FALSE(window_->grdProfilesUTF8->isHidden());

    ASSERT_EQ(array().size(), size_t(4));
    EXPECT_EQ(page->Scheduler().Engine().SchedLocker.Count(), 4);
    for (size_t i = 0; i < array().size(); ++i) {
        const TScheduledProfile& e = array()[i];
        const int row = int(i) + 1;
        EXPECT_EQ(QString::fromUtf8(e.schProfileNameUTF8), automatic[qsizetype(i)]);
        EXPECT_EQ(e.schOrigNextRun, e.schNextRun);
        EXPECT_EQ(gridCell(0, row), TdmScheduler::NextRunCellText(e.schNextRun)) << row;
        EXPECT_EQ(gridCell(2, row), QStringLiteral("L: ") + QString::fromUtf8(e.schLeftPathUTF8) + QChar(1) +
                                        QStringLiteral("R: ") + dir_.filePath(QStringLiteral("R")));
    }
    // The stored next run stands; the overdue one lies ahead now and is stored so.
    EXPECT_NEAR(array()[0].schNextRun, now + 3 * kMinute, kSecond);
    EXPECT_EQ(gridCell(0, 1), DateToStr(array()[0].schNextRun) + QChar(1) + TimeToStr(array()[0].schNextRun));
    EXPECT_GT(array()[1].schNextRun, now);
    EXPECT_LE(array()[1].schNextRun, now + 10 * kMinute + kSecond);
    EXPECT_NEAR(OptStrNextRun(storedOptions(QStringLiteral("Overdue"))), array()[1].schNextRun, kSecond);
    EXPECT_TRUE(main().INIFileWrittenToDuringEnumeration);
    // Watching starts within seconds and is marked in the entry's flags.
    EXPECT_NEAR(array()[2].schNextRun, now + 10 * kSecond, kSecond / 10);
    EXPECT_EQ(array()[2].schFlags & 2, 2);
    EXPECT_EQ(array()[0].schFlags & 2, 0);
    EXPECT_EQ(main().RealtimeFolders, QStringList{dir_.filePath(QStringLiteral("L/watch"))});

    // Untick "Show Only Scheduled Profiles": every profile is a row; only the automatic ones
    // come due.
    page->cbOnlyScheduledProfiles->setChecked(false);
    rebuildGrid();
    EXPECT_EQ(gridNames(), (QStringList{"Every Ten", "Off", "Overdue", "Plain", "Watcher", "Watcher Inner"}));
    ASSERT_EQ(array().size(), size_t(6));
    EXPECT_EQ(array()[1].schNextRun, 0);
    EXPECT_EQ(gridCell(0, 2), "");
    EXPECT_EQ(array()[3].schNextRun, 0);
    EXPECT_EQ(gridCell(0, 4), "");
    EXPECT_NEAR(array()[0].schNextRun, now + 3 * kMinute, kSecond);

    page->cbOnlyScheduledProfiles->setChecked(true);
    rebuildGrid();
    EXPECT_EQ(gridNames(), automatic);
}

TEST_F(ProfileListSchedulingTest, AnEntryKeepsWhatTheSchedulerKnowsOfIt_AndLastRunsShowInColumnThree) {
    storeWith(QStringLiteral("Every Ten"), [this](TRecordingProfile& p) {
        everyTenMinutes(p, now + 3 * kMinute);
        p.LastRun = now - 1;
    });
    StoreRunReport(QStringLiteral("Every Ten"), QStringLiteral("Nothing to be done"));
    storeWith(QStringLiteral("At Logon"), [](TRecordingProfile& p) { p.RunUponStartUp = true; });
    makePage();
    rebuildGrid();
    ASSERT_EQ(array().size(), size_t(2));
    EXPECT_EQ(array()[0].schNextRun, SPECIALTIMEWAITINGFORLOGON);
    EXPECT_EQ(gridCell(0, 1), TdmScheduler::NextRunCellText(SPECIALTIMEWAITINGFORLOGON));
    EXPECT_EQ(array()[1].schLastRunResultUTF8, "Nothing to be done");
    EXPECT_EQ(gridCell(3, 2), DateTimeToStr(array()[1].schLastRun) + QChar(1) + QStringLiteral("Nothing to be done"));

    // The scheduler's own state of an entry survives the rebuild.
    array()[1].schFlags = 1 | 4;
    array()[1].schMinimumNextRun = now + 5 * kMinute;
    array()[1].schUserEnvVars = true;
    rebuildGrid();
    ASSERT_EQ(array().size(), size_t(2));
    EXPECT_EQ(array()[1].schFlags, 1 | 4);
    EXPECT_EQ(array()[1].schMinimumNextRun, now + 5 * kMinute);
    EXPECT_TRUE(array()[1].schUserEnvVars);
    EXPECT_EQ(gridCell(4, 2), "[b]Cancel");
    EXPECT_FALSE(array()[0].schUserEnvVars);

    // A profile without a time schedule keeps the next run the scheduler gave it, unless the
    // scheduler is known to be off.
    array()[0].schNextRun = now + 1;
    rebuildGrid();
    EXPECT_EQ(array()[0].schNextRun, now + 1);
    SetSchedulerConnectionState(false, true);
    rebuildGrid();
    EXPECT_EQ(array()[0].schNextRun, SPECIALTIMEWAITINGFORLOGON);

    // Connected to the background scheduler, its next runs stand, scheduled profiles' too.
    page->Page().ConnectedToBackgroundScheduler = true;
    array()[1].schNextRun = now + 2;
    rebuildGrid();
    EXPECT_EQ(array()[1].schNextRun, now + 2);
    EXPECT_EQ(gridCell(0, 2), TdmScheduler::NextRunCellText(now + 2));
    page->Page().ConnectedToBackgroundScheduler = false;
}

TEST_F(ProfileListSchedulingTest, TheForegroundSchedulerRunsTheProfileThatIsDue) {
    storeWith(QStringLiteral("Due Soon"), [this](TRecordingProfile& p) { everyTenMinutes(p, now + 30 * kSecond); });
    storeWith(QStringLiteral("Plain"), [](TRecordingProfile&) {});
    TSchedulerPage& p = makePage();
    p.cbScheduler->setCurrentIndex(1);
    p.cbSeparateProcess->setChecked(false);
    rebuildGrid();
    ASSERT_EQ(array().size(), size_t(1));
    p.btSchedulerClick();
    ASSERT_TRUE(p.Scheduler().Engine().FThisSchedulerRunning);

    // Not before its time.
    p.Scheduler().Engine().Timer1Timer();
    EXPECT_TRUE(RunScript().Runs.isEmpty());
    now += 31 * kSecond;
    // A page change while the profile runs in place asks for the grid: the scheduler holds its
    // array meanwhile, so the grid waits for later instead of the window waiting for the run.
    int entriesDuringRun = -1;
    RunScript().DuringRun = [&](tProfile&) {
        rebuildGrid();
        entriesDuringRun = int(array().size());
    };
    p.Scheduler().Engine().Timer1Timer();
    EXPECT_EQ(entriesDuringRun, 1);
    EXPECT_TRUE(window_->SchedGridNeedsUpdate);
    EXPECT_EQ(gridNames(), QStringList{"Due Soon"});
    ASSERT_EQ(RunScript().Runs.size(), 1);
    EXPECT_EQ(RunScript().Runs[0].Name, "Due Soon");
    EXPECT_TRUE(RunScript().Runs[0].Scheduled);
    EXPECT_TRUE(RunScript().Runs[0].ReallyFromScheduler);
    // It runs next one interval on.
    EXPECT_GT(array()[0].schNextRun, now);
    p.btSchedulerClick();
}

}  // namespace
