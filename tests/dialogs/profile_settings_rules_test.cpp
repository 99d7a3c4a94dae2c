// The profile settings dialog's rules between its controls, its checks before saving and its
// "Defaults" button: directions and operation modes, the schedule fields and the next run, the
// coupled check boxes, the messages that keep the dialog open, and what a reset leaves alone.
#include "dialogs/deleted_files_dialogs.h"
#include "dialogs/exact_mirror_dialog.h"
#include "dialogs/realtime_settings_dialog.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/small_profile_dialogs.h"
#include "dialogs/vestrel_dialog.h"

#include "dialogs_test_support.h"

#include "foundation/date_time.h"
#include "ui/input_dialog.h"
#include "platform/volumes.h"

#include <QFile>
#include <QTemporaryDir>

#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <cmath>
#include <stdexcept>

namespace {

// 10:30 on a fixed day: the dialog's clock in these tests.
const TDateTime kRulesClock = 46000 + 10.5 / 24;
// TDateTime counts in days, so one second is 1/86400 of a day; 15 * kRulesSecond is a quarter of a
// minute.
constexpr double kRulesSecond = 1.0 / 86400;

// Gives each test a dialog wired to its own main object, with a fixed clock and scripted message
// boxes. The dialog is not shown unless a test does so, which is why visibility is mostly asked
// relative to it. Tests raise Main.SilentChange while they arrange controls and lower it before
// the action under test, so that only that action sets off the dialog's rules.
class ProfileSettingsRules : public ::testing::Test {
protected:
    ProfileSettingsRules() {
        job = forms.FJob;
        job->Main = &Main;
        job->Now = [] { return kRulesClock; };
        Main.SilentChange = false;
    }

    // A profile that can be saved: both paths, left to right.
    void fillSavable() {
        // The left folder exists on disk while the right one is just a text. The closing call
        // brings the enabled states in line with the boxes set here. Tests that save must still
        // provide SaveSettingsAs themselves.
        job->edProfileName->setText(QStringLiteral("P"));
        job->edLeftPath->setText(leftFolder.path());
        job->edRightPath->setText(QStringLiteral("/backup/right"));
        job->cbLeftToRight->setChecked(true);
        job->cbRightToLeft->setChecked(false);
        job->CheckUIDependencies();
    }
    // Takes texts and not numbers so that a test can enter what a person might mistype, such as
    // "abc" or "-3".
    void setInterval(const char* Days, const char* Hours, const char* Minutes, const char* Secs) {
        job->edDays->setText(QLatin1String(Days));
        job->edHours->setText(QLatin1String(Hours));
        job->edMinutes->setText(QLatin1String(Minutes));
        job->edSecs->setText(QLatin1String(Secs));
    }
    QStringList interval() const {
        return {job->edDays->text(), job->edHours->text(), job->edMinutes->text(), job->edSecs->text()};
    }
    // Joins the date with pickTime. Where a test needs the time of the daily picker, it must read
    // pickTime2 itself.
    TDateTime nextRun() const { return QDateTimeToDateTime(QDateTime(job->pickDate->date(), job->pickTime->time())); }
    // Fills both time pickers, so the start time is the same whichever of them the dialog reads.
    // SilentChange is lowered at the end whatever it was before, so a call inside a silent stretch
    // ends that stretch.
    void setNextRun(TDateTime Value) {
        const QDateTime dt = DateTimeToQDateTime(Value);
        Main.SilentChange = true;
        job->pickDate->setDate(dt.date());
        job->pickTime->setTime(dt.time());
        job->pickTime2->setTime(dt.time());
        Main.SilentChange = false;
    }

    // A left folder that is there: saving warns of one that is not.
    QTemporaryDir leftFolder;
    // Members are built in this order and destroyed in reverse: the test settings, the screen and
    // the question host are in place before Main and the forms exist, and outlast them.
    TScopedTestSettings settings;
    TScopedTestScreen screen;
    // Collects the texts of message boxes in Boxes. Tests clear it just before the action they
    // check, so earlier messages do not count.
    TScriptedQuestionHost host;
    TFSyncMain Main{QStringList(), [](const QString&) { return std::make_unique<TWindowsTestProfile>(); }, nullptr};
    TProfileSettingsForms forms;
    // Points into forms and is set in the constructor body, when that member already exists.
    TFJob* job;
};

// ---- Directions and modes

enum class TRulesMode { Standard, Vestrel, Mirror, Move };

// One row of the table: the directions to reach, the mode before and after the click, and the
// state expected then. The three Adjust values are compared only if the expected mode is not
// Standard.
struct TDirectionCase {
    const char* What;
    bool L2R, R2L;
    TRulesMode Before;
    TRulesMode Clicked;  // the mode button the person clicks afterwards
    TRulesMode Expected;
    bool MoveEnabled, MirrorEnabled;
    bool AdjustLeft, AdjustRight, AdjustAuto;
};

QRadioButton* rulesModeButton(TFJob* Job, TRulesMode Mode) {
    switch (Mode) {
        case TRulesMode::Vestrel: return Job->rbVestrel;
        case TRulesMode::Mirror: return Job->rbExactMirror;
        case TRulesMode::Move: return Job->rbMoveFiles;
        default: return Job->rbStandardCopying;
    }
}

// One direction allows Move Files and the mirror; both directions together disable them. In the
// first case the dialog starts left to right with Move Files, the click on the second direction
// disables that mode, and the dialog must fall back to Standard Copying by itself.
TEST_F(ProfileSettingsRules, DirectionsDecideModesAndTheMovedFileSide) {
    const TDirectionCase cases[] = {
        {"both ways with Move Files", true, true, TRulesMode::Move, TRulesMode::Move, TRulesMode::Standard, false, false, false, false,
         false},
        {"Vestrel left to right", true, false, TRulesMode::Standard, TRulesMode::Vestrel, TRulesMode::Vestrel, true, true, false, true,
         false},
        {"Vestrel both ways", true, true, TRulesMode::Standard, TRulesMode::Vestrel, TRulesMode::Vestrel, false, false, false, false,
         true},
        {"Vestrel right to left", false, true, TRulesMode::Standard, TRulesMode::Vestrel, TRulesMode::Vestrel, true, true, true, false,
         false},
        {"mirror left to right", true, false, TRulesMode::Standard, TRulesMode::Mirror, TRulesMode::Mirror, true, true, false, true,
         false},
    };
    for (const TDirectionCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Puts each case on the same start, left to right only and no detection of moved files,
        // without setting off the rules. Because the rules stayed quiet, CheckUIDependencies has
        // to be called afterwards.
        Main.SilentChange = true;
        job->cbLeftToRight->setChecked(true);
        job->cbRightToLeft->setChecked(false);
        rulesModeButton(job, c.Before)->setChecked(true);
        job->cbDetectMoved->setChecked(false);
        Main.SilentChange = false;
        job->CheckUIDependencies();
        // The person sets the directions, then clicks the mode.
        if (job->cbLeftToRight->isChecked() != c.L2R) job->cbLeftToRight->click();
        // A click toggles, so it is made only where the box differs from the wanted state. For
        // right to left, the first box goes off and then the second goes on, which passes through
        // a moment with no direction at all.
        if (job->cbRightToLeft->isChecked() != c.R2L) job->cbRightToLeft->click();
        // In the both-ways case with Move Files the button is disabled by now and nothing is
        // clicked, so the expected Standard mode comes from the change of direction alone.
        if (rulesModeButton(job, c.Clicked)->isEnabled()) rulesModeButton(job, c.Clicked)->click();
        EXPECT_TRUE(rulesModeButton(job, c.Expected)->isChecked());
        EXPECT_EQ(job->rbMoveFiles->isEnabled(), c.MoveEnabled);
        EXPECT_EQ(job->rbExactMirror->isEnabled(), c.MirrorEnabled);
        // Detection was switched off at the start, so finding it on shows that the mode brought
        // it. The side to adjust is the destination: right for left to right, left for right to
        // left, and automatic for both ways.
        if (c.Expected != TRulesMode::Standard) {
            EXPECT_TRUE(job->cbDetectMoved->isChecked());
            EXPECT_EQ(job->cbAdjustOnLeft->isChecked(), c.AdjustLeft);
            EXPECT_EQ(job->cbAdjustOnRight->isChecked(), c.AdjustRight);
            EXPECT_EQ(job->rbAdjustAuto->isChecked(), c.AdjustAuto);
        }
        const bool moveHint = job->rbMoveFiles->toolTip().startsWith(QStringLiteral("This will move"));
        EXPECT_EQ(moveHint, c.MoveEnabled);
        // The dialog is not shown in this test, so isVisible() would be false for each image.
        // isVisibleTo(job) tells whether it would appear once the dialog does.
        EXPECT_EQ(job->imBi->isVisibleTo(job), c.L2R && c.R2L);
        EXPECT_EQ(job->imL2R->isVisibleTo(job), c.L2R && !c.R2L);
    }
}

// Walks from Move Files to the mirror and on to Standard Copying, checking the description and the
// dependent controls after each step. Configure is on for the first two modes and off for Standard
// Copying.
TEST_F(ProfileSettingsRules, ModeTextsFollowTheSelectedMode) {
    fillSavable();
    job->rbMoveFiles->click();
    EXPECT_TRUE(job->lbSyncOp->text().startsWith(QStringLiteral("Move Files To Destination")));
    EXPECT_FALSE(job->cbLimitZipSize->isEnabled());
    EXPECT_TRUE(job->btConfigure->isEnabled());
    job->rbExactMirror->click();
    EXPECT_TRUE(job->lbSyncOp->text().contains(QStringLiteral("to create an exact mirror")));
    EXPECT_TRUE(job->cbLimitZipSize->isEnabled());
    job->FExactMirror->cbRemoveDeselected->setChecked(true);
    // The sub-dialog's box was set behind the main dialog's back, not through Configure, so the
    // description is refreshed by a direct call. It must then contain the red colour code.
    job->HandleSyncOpChanged(false, true);
    EXPECT_TRUE(job->lbSyncOp->text().contains(QStringLiteral("#FF0000")));
    // Leaving the mirror puts its dialog back to its defaults.
    job->rbStandardCopying->click();
    EXPECT_FALSE(job->FExactMirror->cbRemoveDeselected->isChecked());
    EXPECT_FALSE(job->btConfigure->isEnabled());
    EXPECT_TRUE(job->lbSyncOp->text().startsWith(QStringLiteral("Standard Copying")));
}

TEST_F(ProfileSettingsRules, AMirrorThatNeitherDeletesNorOverwritesIsStandardCopying) {
    fillSavable();
    job->rbExactMirror->click();
    // The click on Configure blocks in the sub-dialog's own event loop until that is closed. The
    // answer is therefore queued first: a timer of 0 fires as soon as that loop runs, changes the
    // boxes and accepts. Queued after the click, it would come too late. The other tests with
    // sub-dialogs use the same order.
    QTimer::singleShot(0, job->FExactMirror, [this] {
        job->FExactMirror->cbExactMirrorDeletes->setChecked(false);
        job->FExactMirror->cbExactMirrorOverwritesNewerFiles->setChecked(false);
        job->FExactMirror->accept();
    });
    job->btConfigure->click();
    EXPECT_TRUE(job->rbStandardCopying->isChecked());
    EXPECT_EQ(job->CurrentModeChar, u'C');
    // Both boxes were cleared in the sub-dialog, yet they are on again here: dropping the mirror
    // also restores its defaults, so choosing it next time does not start from the useless
    // combination.
    EXPECT_TRUE(job->FExactMirror->cbExactMirrorDeletes->isChecked());
    EXPECT_TRUE(job->FExactMirror->cbExactMirrorOverwritesNewerFiles->isChecked());
}

TEST_F(ProfileSettingsRules, VestrelDropsAFolderChoiceWithoutFolders) {
    fillSavable();
    // Choice 2 needs a folder on both sides. With the left one set and the right one empty,
    // choosing Vestrel must bring it back to 1.
    forms.FVestrel->rbDeletions->SetItemIndex(2);
    forms.FVestrel->edDeletedFilesFolderL->setText(QStringLiteral("/keep"));
    forms.FVestrel->edDeletedFilesFolderR->clear();
    job->rbVestrel->click();
    EXPECT_EQ(forms.FVestrel->rbDeletions->ItemIndex(), 1);
    // Detecting moved files on the right passes that side on.
    EXPECT_EQ(forms.FVestrel->rbNewMovedFiles->ItemIndex(), 3);
}

// ---- Schedule

struct TIntervalCase {
    const char* What;
    bool DailyFirst;  // the interval is the daily preset and "Run Every" is clicked
    // Both arrays are in the order days, hours, minutes, seconds, the same as setInterval takes
    // and interval() returns.
    const char* In[4];
    const char* Out[4];
};

// Seconds are limited to 0 to 59 and not carried over: 75 becomes 59, not one minute and 15
// seconds. Days that are no number become 10. Zero minutes are fine beside 2 hours, but an
// interval with nothing left in it becomes one minute, as does the daily preset when "Run Every"
// is clicked.
TEST_F(ProfileSettingsRules, IntervalFieldsAreNormalised) {
    const TIntervalCase cases[] = {
        {"Run Every on the daily preset", true, {"1", "0", "0", "0"}, {"0", "0", "1", "0"}},
        {"seconds above 59", false, {"0", "1", "5", "75"}, {"0", "1", "5", "59"}},
        {"negative seconds", false, {"0", "1", "5", "-3"}, {"0", "1", "5", "0"}},
        {"days not a number", false, {"abc", "0", "5", "0"}, {"10", "0", "5", "0"}},
        {"no minutes with hours", false, {"0", "2", "0", "0"}, {"0", "2", "0", "0"}},
        {"nothing at all", false, {"0", "0", "-4", "0"}, {"0", "0", "1", "0"}},
    };
    job->cbScheduled->setChecked(true);
    for (const TIntervalCase& c : cases) {
        SCOPED_TRACE(c.What);
        Main.SilentChange = true;
        job->rbRunEveryDay->setChecked(!c.DailyFirst ? false : true);
        // Checking this button is what clears the daily one, because Qt ignores setChecked(false)
        // on the checked button of an exclusive group.
        if (!c.DailyFirst) job->rbRunEvery->setChecked(true);
        Main.SilentChange = false;
        setInterval(c.In[0], c.In[1], c.In[2], c.In[3]);
        // The preset is replaced by the click itself. For the other rows the handler of the
        // seconds field is called directly, and it puts right all four fields, not just its own.
        if (c.DailyFirst)
            job->rbRunEvery->click();
        else
            job->edSecsChange();
        EXPECT_EQ(interval(), (QStringList{c.Out[0], c.Out[1], c.Out[2], c.Out[3]}));
    }
    // "Run Every Day" brings the daily preset back.
    job->rbRunEveryDay->click();
    EXPECT_EQ(interval(), (QStringList{"1", "0", "0", "0"}));
    EXPECT_TRUE(job->pickTime2->isEnabled());
    EXPECT_FALSE(job->edDays->isEnabled());
}

// Days and hours go into the interval fields as typed; Start and Expected are points in time
// measured from the fixed clock.
struct TNextRunCase {
    const char* What;
    const char* Days;
    const char* Hours;
    TDateTime Start;
    TDateTime Expected;
};

// A start in the past moves on by whole intervals to the first time after the clock. Hourly from 3
// days ago plus 15 minutes takes 72 steps and lands 15 minutes ahead; 71 steps would still be 45
// minutes behind. Zero or negative intervals could never get there, so the run is set 15 seconds
// ahead instead. A start already in the future stays.
TEST_F(ProfileSettingsRules, NextRunMovesAheadByTheInterval) {
    const TNextRunCase cases[] = {
        {"a negative interval", "-1", "0", kRulesClock - 3, kRulesClock + 15 * kRulesSecond},
        {"no interval", "0", "0", kRulesClock - 3, kRulesClock + 15 * kRulesSecond},
        {"hourly from three days ago", "0", "1", kRulesClock - 3 + 0.25 / 24, kRulesClock + 0.25 / 24},
        {"already ahead", "1", "0", kRulesClock + 2, kRulesClock + 2},
    };
    job->cbScheduled->setChecked(true);
    for (const TNextRunCase& c : cases) {
        SCOPED_TRACE(c.What);
        setInterval(c.Days, c.Hours, "0", "0");
        setNextRun(c.Start);
        job->cbScheduledChange();
        // Day fractions do not turn into clock times exactly, so a second and a half either way is
        // accepted. That is still far less than the 15 seconds the first two cases look for.
        EXPECT_NEAR(nextRun(), c.Expected, 1.5 * kRulesSecond);
    }
}

// With an hourly interval, a next run 7 days away makes no sense, so leaving the days field pulls
// it to one hour after the clock. The box for a next run chosen by the person is off here, and the
// change must be noted in SchedTimeChangedManually.
TEST_F(ProfileSettingsRules, LeavingAnIntervalFieldBringsAFarNextRunCloser) {
    job->cbScheduled->setChecked(true);
    Main.SilentChange = true;
    job->rbRunEvery->setChecked(true);
    job->cbSpecifyNextRun->setChecked(false);
    Main.SilentChange = false;
    setInterval("0", "1", "0", "0");
    setNextRun(kRulesClock + 7);
    Main.SchedTimeChangedManually = false;
    job->edDaysChange();
    // The time is taken from pickTime2 here, so nextRun(), which reads pickTime, cannot be used.
    const QDateTime shown(job->pickDate->date(), job->pickTime2->time());
    EXPECT_NEAR(QDateTimeToDateTime(shown), kRulesClock + 1.0 / 24, 1.5 * kRulesSecond);
    EXPECT_TRUE(Main.SchedTimeChangedManually);
}

// The random delay serves two triggers. It goes off together with the schedule but comes back when
// only the run upon startup is checked, while the tab with the weekdays and the time window is off
// without a schedule.
TEST_F(ProfileSettingsRules, ScheduleControlsFollowTheScheduleBox) {
    job->cbScheduled->click();
    EXPECT_TRUE(job->rbRunEvery->isEnabled());
    EXPECT_TRUE(job->cbRandomDelay->isEnabled());
    job->cbScheduled->click();
    EXPECT_FALSE(job->rbRunEvery->isEnabled());
    EXPECT_FALSE(job->cbRandomDelay->isEnabled());
    EXPECT_FALSE(job->pgAdvanced->isTabEnabled(tsWeekdaysAndTimeWindowPos));
    job->cbRunUponStartup->click();
    EXPECT_TRUE(job->cbRandomDelay->isEnabled());
}

// ---- Coupled boxes

TEST_F(ProfileSettingsRules, AgeFiltersExcludeEachOther) {
    // Brings the enabled states in line once before the first click. Afterwards each click must
    // clear the rival box and disable its edit without further help.
    job->CheckUIDependencies();
    job->cbFilterTimestamps->click();
    EXPECT_TRUE(job->dtMinDate->isEnabled());
    job->cbDateiDatum->click();
    EXPECT_FALSE(job->cbFilterTimestamps->isChecked());
    EXPECT_FALSE(job->dtMinDate->isEnabled());
    EXPECT_TRUE(job->edDateiTage->isEnabled());
    job->cbFilterTimestamps->click();
    EXPECT_FALSE(job->cbDateiDatum->isChecked());
    EXPECT_FALSE(job->edDateiTage->isEnabled());
    EXPECT_TRUE(job->cbTimeFilterFolders->isEnabled());
}

TEST_F(ProfileSettingsRules, SyntheticBackupsBringWhatTheyNeed) {
    fillSavable();
    // Set without a click, because a click on this box opens the dialog with the zip package
    // settings and waits for an answer.
    job->cbUseZIPPackages->setChecked(true);
    job->cbSyntheticBackups->click();
    // One click on synthetic backups must switch on all five of these boxes and drop the zip
    // packages. The link works the other way too: taking partial updating away at the end removes
    // the synthetic backups.
    for (QCheckBox* b : {job->cbPartialFileUpdating, job->cbCompressIndividually, job->cbStoreTimeStampsInNameR,
                         job->cbMultipleVersions, job->cbAutoResume}) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_TRUE(b->isChecked());
    }
    EXPECT_FALSE(job->cbUseZIPPackages->isChecked());
    EXPECT_TRUE(job->cbUseCheckpoints->isEnabled());
    EXPECT_TRUE(job->cbSyntheticBackups->isChecked());
    // Without partial updating they are off again.
    job->cbPartialFileUpdating->click();
    EXPECT_FALSE(job->cbSyntheticBackups->isChecked());
}

// Methods 0 and 2 switch on compression of each file, method 3 does not. Method 1 is tried with
// zip packages on and must leave the individual box off.
TEST_F(ProfileSettingsRules, AnAESMethodZipsEachFile) {
    struct TCase {
        int Method;
        bool Packages;
        bool Individually;
    } const cases[] = {{0, false, true}, {2, false, true}, {3, false, false}, {1, true, false}};
    job->CheckUIDependencies();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Method);
        Main.SilentChange = true;
        job->cbCompressIndividually->setChecked(false);
        job->cbUseZIPPackages->setChecked(c.Packages);
        job->cbEncryption->setChecked(true);
        // Choosing the index that is already current emits no change signal in Qt. The box is
        // therefore first put on another entry, 5 if the method under test is 0 and otherwise 0,
        // so that the later choice is a real change.
        job->cbEncryptionMethod->setCurrentIndex(c.Method == 0 ? 5 : 0);
        Main.SilentChange = false;
        job->cbEncryptionMethod->setCurrentIndex(c.Method);
        EXPECT_EQ(job->cbCompressIndividually->isChecked(), c.Individually);
    }
}

TEST_F(ProfileSettingsRules, NetworkAvailabilityProposesAPause) {
    job->CheckUIDependencies();
    // With a pause of 0 hours and 0 minutes there is nothing to keep, so the click proposes 10
    // minutes and checks the pause box. The second click disables the pause controls again.
    job->edPauseHours->setText(QStringLiteral("0"));
    job->edPauseMinutes->setText(QStringLiteral("0"));
    job->cbCheckNetwork->click();
    EXPECT_TRUE(job->cbUseMinimumPause->isChecked());
    EXPECT_EQ(job->edPauseMinutes->text(), QStringLiteral("10"));
    EXPECT_TRUE(job->edPauseMinutes->isEnabled());
    EXPECT_TRUE(job->edMins3->isEnabled());
    job->cbCheckNetwork->click();
    EXPECT_FALSE(job->cbUseMinimumPause->isEnabled());
    EXPECT_FALSE(job->edPauseMinutes->isEnabled());
}

// Pairs a check box with a control that must be enabled exactly while the box is checked. The
// follower is held as a plain QWidget because line edits, time edits and other check boxes all
// occur.
struct TEnablingCase {
    QCheckBox* TFJob::*Box;
    QWidget* TFJob::*Follower;
};

TEST_F(ProfileSettingsRules, BoxesEnableTheEditsBesideThem) {
    const TEnablingCase cases[] = {
        {&TFJob::cbWarnDeleting, (QWidget * TFJob::*)&TFJob::edWarnDeleting},
        {&TFJob::cbUA_DeleteFiles, (QWidget * TFJob::*)&TFJob::edMaxDelete},
        {&TFJob::cbSpeedLimit, (QWidget * TFJob::*)&TFJob::edSpeedLimit},
        {&TFJob::cbCopyOnly, (QWidget * TFJob::*)&TFJob::edCopyOnly},
        {&TFJob::cbFilterSizes, (QWidget * TFJob::*)&TFJob::edMaxSize},
        {&TFJob::cbIgnore1Hour, (QWidget * TFJob::*)&TFJob::edMaxHours},
        {&TFJob::cbDetectHardLinks, (QWidget * TFJob::*)&TFJob::cbEnforceHardLinks},
        {&TFJob::cbFlatRightSide, (QWidget * TFJob::*)&TFJob::cbFlatRightCopyLatest},
        {&TFJob::cbTimeWindow, (QWidget * TFJob::*)&TFJob::dtMaxTime},
        {&TFJob::cbVerifyAfterCopy, (QWidget * TFJob::*)&TFJob::cbRetryOnFailedVerification},
        {&TFJob::cbRetryProfile, (QWidget * TFJob::*)&TFJob::edRetryAfterSeconds},
        {&TFJob::cbEncryption, (QWidget * TFJob::*)&TFJob::edEncryptionPassword},
    };
    // These two boxes are switched off so that the followers for retrying and for the password
    // depend on the box being clicked alone.
    job->cbRetryFileList->setChecked(false);
    job->cbDecryptR2L->setChecked(false);
    job->CheckUIDependencies();
    for (const TEnablingCase& c : cases) {
        QCheckBox* box = job->*c.Box;
        QWidget* follower = job->*c.Follower;
        SCOPED_TRACE(box->objectName().toStdString());
        // Two clicks cover both states whatever the box started with, and leave it as it was for
        // the next row.
        for (int i = 0; i < 2; ++i) {
            box->click();
            EXPECT_EQ(follower->isEnabled(), box->isChecked());
        }
    }
}

// ---- Checks before saving

struct TCheckCase {
    // Setup spoils an otherwise savable profile. Messages is the whole list of boxes expected, in
    // order. Saved and StaysOpen are separate because they do not exclude each other: too many
    // parallel copies brings a message but saves and closes, and real time from a remote source
    // saves and still stays open.
    const char* What;
    std::function<void(TFJob&, TFSyncMain&)> Setup;
    QStringList Messages;
    bool Saved;
    bool StaysOpen;
};

TEST_F(ProfileSettingsRules, ChecksBeforeSaving) {
    // The window runs from 22:00 to 06:00, so its end is earlier than its start. Hour 23 has to
    // count as inside and hour 12 as outside; a plain comparison of start <= time <= end would
    // refuse both.
    auto daily = [](TFJob& J, int Hour) {
        J.cbScheduled->setChecked(true);
        J.rbRunEveryDay->setChecked(true);
        J.pickTime2->setTime(QTime(Hour, 0));
        J.cbTimeWindow->setChecked(true);
        J.dtMinTime->setTime(QTime(22, 0));
        J.dtMaxTime->setTime(QTime(6, 0));
    };
    // The limit is 5 minutes in total. 4 minutes 59 seconds make 299 seconds and are refused; 4
    // minutes 60 seconds make exactly 300 and pass, which shows that the seconds are added up and
    // the minutes are not looked at alone.
    auto realTimeEvery = [](TFJob& J, const char* Minutes, const char* Secs) {
        J.cbMonitorChanges->setChecked(true);
        J.cbScheduled->setChecked(true);
        J.rbRunEvery->setChecked(true);
        J.edDays->setText(QStringLiteral("0"));
        J.edHours->setText(QStringLiteral("0"));
        J.edMinutes->setText(QLatin1String(Minutes));
        J.edSecs->setText(QLatin1String(Secs));
    };
    const TCheckCase cases[] = {
        {"no direction",
         [](TFJob& J, TFSyncMain&) { J.cbLeftToRight->setChecked(false); },
         {"Please specify at least one copying direction"}, false, true},
        {"too many parallel copies",
         [](TFJob& J, TFSyncMain&) { J.edMaxParallelCopiers->setText(QStringLiteral("25")); },
         {"The maximum number of files to copy in parallel is 10."}, true, false},
        {"daily inside a window across midnight", [&](TFJob& J, TFSyncMain&) { daily(J, 23); }, {}, true, false},
        {"daily outside the window", [&](TFJob& J, TFSyncMain&) { daily(J, 12); },
         {"Error: the scheduled time is not within the specified time window."}, false, true},
        {"real time every 4 min 59 s", [&](TFJob& J, TFSyncMain&) { realTimeEvery(J, "4", "59"); },
         {"Realtime synchronization should not be combined with regular scheduling more frequent than every 5 "
          "minutes.\r\n\r\nNormally, regular schedulering once a day or once per hour will be sufficient to catch up "
          "with any files missed in real time."},
         false, true},
        {"real time every 4 min 60 s", [&](TFJob& J, TFSyncMain&) { realTimeEvery(J, "4", "60"); }, {}, true, false},
        {"left path not specified",
         [](TFJob& J, TFSyncMain&) { J.edLeftPath->setText(QStringLiteral("Not specified")); },
         {"Please specify a left hand path"}, false, true},
        {"right path empty", [](TFJob& J, TFSyncMain&) { J.edRightPath->clear(); },
         {"Please specify a right hand path"}, false, true},
        {"passwords differ in case",
         [](TFJob& J, TFSyncMain&) {
             J.cbEncryption->setChecked(true);
             // Setup runs with SilentChange raised, so the case enables the edit itself, as a
             // click on the encryption box would have done.
             J.edEncryptionPassword->setEnabled(true);
             // The two texts differ only in the first letter's case, which is enough for the
             // comparison to refuse them.
             J.edEncryptionPassword->setText(QStringLiteral("Secret"));
             J.edConfirm->setText(QStringLiteral("secret"));
         },
         {"The encryption password phrase does not match the text entered in the \"Confirm\" field."}, false, true},
        {"a password that fits",
         [](TFJob& J, TFSyncMain&) {
             J.cbEncryption->setChecked(true);
             J.edEncryptionPassword->setEnabled(true);
             J.edEncryptionPassword->setText(QStringLiteral("Secret phrase"));
             J.edConfirm->setText(QStringLiteral("Secret phrase"));
         },
         {}, true, false},
        {"a password too long to store",
         [](TFJob& J, TFSyncMain&) {
             J.cbEncryption->setChecked(true);
             J.edEncryptionPassword->setEnabled(true);
             // Sixty characters that take three bytes each in UTF-8, 180 bytes in all. Both fields
             // hold the same text, so the refusal can come only from the length and not from the
             // confirmation.
             J.edEncryptionPassword->setText(QString(60, QChar(0x4E2D)));
             J.edConfirm->setText(QString(60, QChar(0x4E2D)));
         },
         {"Sorry, this encryption password cannot be stored. Please use a shorter one."}, false, true},
        {"left path is the preset base",
         [](TFJob& J, TFSyncMain& M) {
             // The base ends in a slash and the path does not, and the case of the letters
             // differs. The path must still be recognised as the base itself, where a subfolder is
             // demanded.
             M.LeftPresetBasePath = QStringLiteral("/srv/base/");
             J.edLeftPath->setText(QStringLiteral("/SRV/base"));
         },
         {"Please specify a subfolder for the left-hand path"}, false, true},
        {"network trigger with a schedule",
         [](TFJob& J, TFSyncMain&) {
             // Either trigger is fine alone; the refusal is about having both.
             J.cbCheckNetwork->setChecked(true);
             J.cbScheduled->setChecked(true);
             J.rbRunEveryDay->setChecked(true);
         },
         {"You have chosen two scheduling options that cannot be combined. Please remove the second checkmark on the "
          "Monitoring tab sheet."},
         false, true},
        {"real time from a remote source",
         [](TFJob& J, TFSyncMain&) {
             // The message about the source comes although the settings are saved once, and the
             // dialog remains open so that the person can react to it.
             J.edLeftPath->setText(QStringLiteral("ftp://server/folder"));
             J.cbMonitorChanges->setChecked(true);
         },
         {"Settings Error: Real-time synchronization does not work with an Internet Protocol being used on the source "
          "side."},
         true, true},
    };
    for (const TCheckCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case gets its own forms, so nothing set by one case reaches the next. Main is
        // shared by them all, which is why the preset base path is cleared here: one case sets it.
        TProfileSettingsForms fresh;
        TFJob& j = *fresh.FJob;
        j.Main = &Main;
        j.Now = [] { return kRulesClock; };
        Main.LeftPresetBasePath.clear();
        int saves = 0;
        // Counts the saves in place of storing anything. The name it receives must already be
        // trimmed, although " P " is typed below.
        j.SaveSettingsAs = [&](const QString& Name) {
            EXPECT_EQ(Name, QStringLiteral("P"));
            ++saves;
            return true;
        };
        j.edProfileName->setText(QStringLiteral(" P "));
        j.edLeftPath->setText(leftFolder.path());
        j.edRightPath->setText(QStringLiteral("/backup/right"));
        j.cbLeftToRight->setChecked(true);
        j.cbRightToLeft->setChecked(false);
        // The dialog has to be on the screen, because its visibility after OK is how the test
        // tells whether it was closed.
        j.show();
        // Keeps the rules from altering what the case sets up. Otherwise 60 seconds, for example,
        // would be cut to 59 and the case at exactly 5 minutes would turn into the refused one.
        Main.SilentChange = true;
        c.Setup(j, Main);
        Main.SilentChange = false;
        host.Boxes.clear();
        j.btOK->click();
        EXPECT_EQ(host.Boxes, c.Messages);
        EXPECT_EQ(saves, c.Saved ? 1 : 0);
        EXPECT_EQ(j.isVisible(), c.StaysOpen);
        // Holds for refused cases too: the trimmed name is written back to the field before any
        // check can end the saving. The OK button must likewise be usable again after each
        // outcome.
        EXPECT_EQ(j.edProfileName->text(), QStringLiteral("P"));
        EXPECT_TRUE(j.btOK->isEnabled());
        // The value is corrected and not just criticised: 25 is replaced by 10 in the field. The
        // case is found by its text, so renaming it in the table would silently drop this check.
        if (QString(c.What) == QStringLiteral("too many parallel copies")) {
            EXPECT_EQ(j.edMaxParallelCopiers->text(), QStringLiteral("10"));
        }
        j.hide();
    }
}

// An exception thrown by the save must become a message box with its text, and a plain false must
// stay without one. Neither may close the dialog or leave the OK button disabled.
TEST_F(ProfileSettingsRules, AFailureWhileSavingKeepsTheDialogOpen) {
    struct TCase {
        const char* What;
        std::function<bool(const QString&)> Save;
        QStringList Messages;
    } const cases[] = {
        {"the save raises", [](const QString&) -> bool { throw std::runtime_error("The disk is full"); },
         {"The disk is full"}},
        {"the save refuses", [](const QString&) { return false; }, {}},
    };
    fillSavable();
    job->show();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        host.Boxes.clear();
        job->SaveSettingsAs = c.Save;
        // Starts from a result of 1, so the 0 afterwards shows that the failed check really took
        // it back.
        job->setResult(1);
        EXPECT_FALSE(job->CheckifOKtoSave());
        EXPECT_EQ(job->result(), 0);
        job->btOK->click();
        EXPECT_TRUE(job->isVisible());
        // The saving is tried twice per case, once by the direct call and once by the OK button.
        // The raising save therefore leaves 2 boxes and the refusing one 0.
        EXPECT_EQ(host.Boxes.size(), c.Messages.size() * 2);
        EXPECT_TRUE(job->btOK->isEnabled());
    }
    job->hide();
}

TEST_F(ProfileSettingsRules, AProfileSavedUnderAnotherNameIsMarked) {
    fillSavable();
    job->show();
    job->SaveSettingsAs = [](const QString&) { return true; };
    // The name changes from P to Q once the dialog is open. The save succeeds, so the dialog
    // closes and must carry the mark for whoever opened it.
    job->edProfileName->setText(QStringLiteral("Q"));
    job->btOK->click();
    EXPECT_FALSE(job->isVisible());
    EXPECT_TRUE(job->ProfileNameChanged);
}

// ---- Defaults

TEST_F(ProfileSettingsRules, DefaultsResetTheAdvancedSettingsOnly) {
    fillSavable();
    // Fills in values away from the defaults, both in the part that the button must leave alone
    // and in the part it must reset. The rules stay quiet meanwhile, so the boxes do not open
    // their sub-dialogs or change one another.
    Main.SilentChange = true;
    job->rbVestrel->setChecked(true);
    job->rbSelectedSubfolders->setChecked(true);
    job->cbFileMasks->setEditText(QStringLiteral("*.doc"));
    job->cbExcludeMasks->setEditText(QStringLiteral("*.tmp"));
    job->edMaxParallelCopiers->setText(QStringLiteral("7"));
    job->edWaitMins->setText(QStringLiteral("5"));
    job->edCompleteCopyThreshold->setText(QStringLiteral("12"));
    job->edRemoveIncrementalsOlderThanDays->setText(QStringLiteral("12"));
    job->edMins3->setText(QStringLiteral("3"));
    job->edSecs3->setText(QStringLiteral("4"));
    job->cbRunUponStartup->setChecked(true);
    job->cbRunUponShutdown->setChecked(true);
    job->cbScheduled->setChecked(true);
    job->cbNetworkConnections->setChecked(true);
    // Both connections are filled completely in the sub-dialog, so that the later check can tell
    // whether the reset reaches its contents as well as the box on the main dialog.
    forms.FQarnNetworkConnections->cbConnection1->SetChecked(true);
    forms.FQarnNetworkConnections->cbConnection2->SetChecked(true);
    for (int i : {1, 2}) {
        auto* n = forms.FQarnNetworkConnections;
        (i == 1 ? n->edNetworkPath1 : n->edNetworkPath2)->setText(QStringLiteral("//server/share"));
        (i == 1 ? n->edUserName1 : n->edUserName2)->setText(QStringLiteral("user"));
        (i == 1 ? n->edPassword1 : n->edPassword2)->setText(QStringLiteral("pw"));
    }
    Main.StoreFolderMasks = QStringLiteral("a*");
    Main.SilentChange = false;

    job->btDefaults->click();

    // The flag was down before the click and must be down after it; left raised, it would keep the
    // dialog's rules quiet from then on.
    EXPECT_FALSE(Main.SilentChange);
    // From here to the exclude masks stands what a reset must not touch: name, paths, directions,
    // mode, the choice of subfolders and both masks.
    EXPECT_EQ(job->edProfileName->text(), QStringLiteral("P"));
    EXPECT_EQ(job->edLeftPath->text(), leftFolder.path());
    EXPECT_EQ(job->edRightPath->text(), QStringLiteral("/backup/right"));
    EXPECT_TRUE(job->cbLeftToRight->isChecked());
    EXPECT_FALSE(job->cbRightToLeft->isChecked());
    EXPECT_TRUE(job->rbVestrel->isChecked());
    EXPECT_TRUE(job->rbSelectedSubfolders->isChecked());
    EXPECT_EQ(job->cbFileMasks->currentText(), QStringLiteral("*.doc"));
    EXPECT_EQ(job->cbExcludeMasks->currentText(), QStringLiteral("*.tmp"));
    const std::pair<QLineEdit*, const char*> texts[] = {
        {job->edMaxParallelCopiers, "3"}, {job->edWaitMins, "1"}, {job->edCompleteCopyThreshold, "90"},
        {job->edRemoveIncrementalsOlderThanDays, "90"}, {job->edMins3, "0"}, {job->edSecs3, "20"},
        {job->edVersionsFolder, "Older"}, {job->edMaxSize, "64G"}};
    for (const auto& [edit, text] : texts) EXPECT_EQ(edit->text(), QLatin1String(text)) << edit->objectName().toStdString();
    // The two run boxes were both checked, but only the one for the shutdown is cleared. The one
    // for the startup keeps its value.
    EXPECT_TRUE(job->cbRunUponStartup->isChecked());
    EXPECT_FALSE(job->cbRunUponShutdown->isChecked());
    EXPECT_FALSE(job->cbScheduled->isChecked());
    EXPECT_FALSE(job->rbRunEvery->isEnabled());
    // The folder masks are stored in Main and not in a control of the dialog, so the reset has to
    // clear them there.
    EXPECT_TRUE(Main.StoreFolderMasks.isEmpty());
    EXPECT_FALSE(job->cbNetworkConnections->isChecked());
    TNetworkConnection c1{}, c2{};
    // Reads the sub-dialog's own state, since clearing the box on the main dialog would not by
    // itself show that both connections are off.
    forms.FQarnNetworkConnections->ReadSettings(c1, c2);
    EXPECT_FALSE(c1.MakeConnection);
    EXPECT_FALSE(c2.MakeConnection);
    EXPECT_EQ(forms.FVestrel->rgDateConflicts->ItemIndex(), 1);
}

}  // namespace

namespace {

// A mount table with one volume that carries no label, holding every path.
class TUnlabelledMounts {
public:
    TUnlabelledMounts() {
        QFile f(dir.filePath(QStringLiteral("mountinfo")));
        f.open(QIODevice::WriteOnly);
        // A line in the format of Linux's mountinfo. The mount point is "/", so any absolute path
        // belongs to this volume, and none of the fields gives a label.
        f.write("21 1 0:19 / / rw,relatime shared:1 - tmpfs none rw\n");
        f.close();
        SetMountInfoPath(f.fileName());
    }
    // The path set by the constructor outlives this object, so it is replaced before the temporary
    // folder goes; the destructor body runs ahead of the members' own destruction.
    ~TUnlabelledMounts() { SetMountInfoPath(QString()); }
    QTemporaryDir dir;
};

// The box carries the name of an earlier volume in its caption. When no label can be found, the
// click must explain this, take the check mark back and restore the neutral caption, so that no
// old name remains to be verified.
TEST_F(ProfileSettingsRules, AVolumeWithoutALabelClearsTheLabelBox) {
    TUnlabelledMounts mounts;
    fillSavable();
    job->edRightPath->setText(mounts.dir.path());
    job->cbVolumeLabel->setText(QStringLiteral("Right-hand volume must be: OLD"));
    host.Boxes.clear();
    job->cbVolumeLabel->click();
    EXPECT_EQ(host.Boxes,
              QStringList{QStringLiteral("Could not get the volume name for /\", or the drive has no label.")});
    EXPECT_FALSE(job->cbVolumeLabel->isChecked());
    EXPECT_EQ(job->cbVolumeLabel->text(), QStringLiteral("Verify right-hand side volume name"));
}

}  // namespace

namespace {

// Confirming switches to packages, turns off the compression of each file and takes over the
// archive flag. Cancelling must restore the state before the click, including the compression that
// packages would replace.
TEST_F(ProfileSettingsRules, CheckingZipPackagesAsksForTheirSettings) {
    struct TCase {
        const char* What;
        bool Confirm;
        bool Packages, Individually;
    } const cases[] = {
        {"confirmed", true, true, false},
        {"cancelled", false, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Main.SilentChange = true;
        job->cbUseZIPPackages->setChecked(false);
        // The individual box starts on, so the confirmed case shows that it is cleared and the
        // cancelled one that it survives.
        job->cbCompressIndividually->setChecked(true);
        job->cbNeedArchiveFlags->setChecked(false);
        Main.SilentChange = false;
        job->CheckUIDependencies();
        // The lambda can refer to the loop's variables because the click below returns only after
        // the sub-dialog has closed, and the lambda has run by then.
        QTimer::singleShot(0, forms.FZIPPackageConfig, [&] {
            forms.FZIPPackageConfig->cbNeedArchiveFlags->setChecked(true);
            (c.Confirm ? forms.FZIPPackageConfig->btOK : forms.FZIPPackageConfig->btCancel)->click();
        });
        job->cbUseZIPPackages->click();
        EXPECT_EQ(job->cbUseZIPPackages->isChecked(), c.Packages);
        EXPECT_EQ(job->cbCompressIndividually->isChecked(), c.Individually);
        // The flag was set in the sub-dialog in both cases, so finding it off after Cancel shows
        // that nothing was copied over.
        EXPECT_EQ(job->cbNeedArchiveFlags->isChecked(), c.Confirm);
        EXPECT_EQ(job->btZIPPackageSettings->isEnabled(), c.Packages);
        EXPECT_FALSE(job->cbUnzipAll->isEnabled());
        EXPECT_FALSE(Main.SilentChange);
    }
}

// The sub-dialog has the last word: if its box is cleared before OK, the box just clicked on the
// main dialog goes off again, although the dialog was confirmed.
TEST_F(ProfileSettingsRules, RealTimeFollowsItsDialog) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        Main.SilentChange = true;
        job->cbMonitorChanges->setChecked(false);
        job->cbScheduled->setChecked(false);
        Main.SilentChange = false;
        job->CheckUIDependencies();
        QTimer::singleShot(0, forms.FRealTimeSettings, [&] {
            EXPECT_TRUE(forms.FRealTimeSettings->cbRealTime->isChecked());
            forms.FRealTimeSettings->cbRealTime->setChecked(keep);
            forms.FRealTimeSettings->btOK->click();
        });
        job->cbMonitorChanges->click();
        EXPECT_EQ(job->cbMonitorChanges->isChecked(), keep);
        // The schedule was switched off above, so real time alone must be what opens the weekday
        // tab and the minimum pause.
        EXPECT_EQ(job->pgAdvanced->isTabEnabled(tsWeekdaysAndTimeWindowPos), keep);
        EXPECT_EQ(job->cbUseMinimumPause->isEnabled(), keep);
    }
}

}  // namespace

namespace {

// One box with the sub-dialog it opens. Functions pick the box and the dialog, since the dialogs
// are of different types and belong to the form set. Checked is not the same as Confirm: a
// confirmed dialog in which nothing is in use must leave its box off.
struct TLauncherCase {
    const char* What;
    std::function<QCheckBox*(TFJob&)> Box;
    std::function<QDialog*(TProfileSettingsForms&)> Dialog;
    // What the person does in the sub-dialog before pressing OK or Cancel.
    std::function<void(TProfileSettingsForms&)> Edit;
    bool Confirm;
    bool Checked;
};

TEST_F(ProfileSettingsRules, BoxesOpenTheirSubDialogsAndShowWhatIsInUse) {
    const TLauncherCase cases[] = {
        {"commands confirmed", [](TFJob& J) { return J.cbExecute; },
         [](TProfileSettingsForms& F) -> QDialog* { return F.FExecuteBeforeAfter; },
         [](TProfileSettingsForms& F) { F.FExecuteBeforeAfter->edAfterScript->setText(QStringLiteral("sync")); },
         true, true},
        {"commands cancelled", [](TFJob& J) { return J.cbExecute; },
         [](TProfileSettingsForms& F) -> QDialog* { return F.FExecuteBeforeAfter; },
         [](TProfileSettingsForms& F) { F.FExecuteBeforeAfter->edAfterScript->setText(QStringLiteral("sync")); },
         false, false},
        {"connection confirmed", [](TFJob& J) { return J.cbNetworkConnections; },
         [](TProfileSettingsForms& F) -> QDialog* { return F.FQarnNetworkConnections; },
         [](TProfileSettingsForms& F) {
             auto* n = F.FQarnNetworkConnections;
             // Only the second connection is filled in, so using it alone has to be enough to keep
             // the box checked.
             n->cbConnection2->SetChecked(true);
             n->edNetworkPath2->setText(QStringLiteral("//server/share"));
             n->edUserName2->setText(QStringLiteral("user"));
             n->edPassword2->setText(QStringLiteral("pw"));
         },
         true, true},
        {"connection cancelled", [](TFJob& J) { return J.cbNetworkConnections; },
         [](TProfileSettingsForms& F) -> QDialog* { return F.FQarnNetworkConnections; },
         [](TProfileSettingsForms& F) {
             auto* n = F.FQarnNetworkConnections;
             n->cbConnection2->SetChecked(true);
             n->edNetworkPath2->setText(QStringLiteral("//server/share"));
             n->edUserName2->setText(QStringLiteral("user"));
             n->edPassword2->setText(QStringLiteral("pw"));
         },
         false, false},
        {"permissions copied", [](TFJob& J) { return J.cbSecurityAndShares; },
         [](TProfileSettingsForms& F) -> QDialog* { return F.FSecurityAndShares; },
         [](TProfileSettingsForms& F) { F.FSecurityAndShares->cbCopyPermissions->setChecked(true); }, true, true},
        {"nothing of security", [](TFJob& J) { return J.cbSecurityAndShares; },
         [](TProfileSettingsForms& F) -> QDialog* { return F.FSecurityAndShares; },
         [](TProfileSettingsForms& F) {
             // With all four options cleared there is nothing left to copy, so the box goes off in
             // spite of the confirmation.
             for (QCheckBox* b : {F.FSecurityAndShares->cbCopyOwner, F.FSecurityAndShares->cbCopyGroup,
                                  F.FSecurityAndShares->cbCopyPermissions, F.FSecurityAndShares->cbShares})
                 b->setChecked(false);
         },
         true, false},
        {"resource forks", [](TFJob& J) { return J.cbAlternateDataStreams; },
         [](TProfileSettingsForms& F) -> QDialog* { return F.FAlternateDataStreams; },
         [](TProfileSettingsForms& F) { F.FAlternateDataStreams->cbSplitResourceForks->setChecked(false); }, true,
         false},
    };
    fillSavable();
    for (const TLauncherCase& c : cases) {
        SCOPED_TRACE(c.What);
        Main.SilentChange = true;
        c.Box(*job)->setChecked(false);
        Main.SilentChange = false;
        // The cases share Main and the forms. Without this reset, the command confirmed in the
        // first case would still be in use in the second, and its box would stay checked after
        // Cancel; the connections below are emptied for the same reason.
        Main.StoreExecuteAfter.clear();
        forms.FQarnNetworkConnections->WriteSettings(TNetworkConnection{}, TNetworkConnection{});
        QDialog* dialog = c.Dialog(forms);
        QTimer::singleShot(0, dialog, [&] {
            // While the sub-dialog is open the rules must be quiet, and after the click they must
            // be back. A flag left raised would go unnoticed until a later change had no effect.
            EXPECT_TRUE(Main.SilentChange);
            c.Edit(forms);
            // Result 1 counts as OK and 2 as Cancel; any edit made before a Cancel has to be
            // without effect.
            if (c.Confirm)
                dialog->done(1);
            else
                dialog->done(2);
        });
        c.Box(*job)->click();
        EXPECT_EQ(c.Box(*job)->isChecked(), c.Checked);
        EXPECT_FALSE(Main.SilentChange);
    }
}

TEST_F(ProfileSettingsRules, FoldersForDeletedFilesAreAskedForWhenTheBoxIsChecked) {
    fillSavable();
    // Only the first click gets an answer prepared. The second one, which clears the box, has
    // none, so a dialog opened there would wait for ever.
    QTimer::singleShot(0, forms.FFoldersForDeletedFiles, [&] {
        forms.FFoldersForDeletedFiles->edDeletedFilesFolderL->setText(QStringLiteral(" /data/deleted "));
        forms.FFoldersForDeletedFiles->done(1);
    });
    job->cbMoveDeletedInto->click();
    EXPECT_TRUE(job->cbMoveDeletedInto->isChecked());
    // The folder was typed with a blank on each side and must be stored without them.
    EXPECT_EQ(Main.StoreMoveDeletedFilesIntoFolderL, QStringLiteral("/data/deleted"));
    EXPECT_TRUE(job->btEditFoldersForDeletedFiles->isEnabled());
    // Clearing the box asks nothing.
    job->cbMoveDeletedInto->click();
    EXPECT_FALSE(job->btEditFoldersForDeletedFiles->isEnabled());
}

}  // namespace

namespace {

// These boxes ask on each click, whatever their state. The second case finds the box still checked
// from the first, is asked again all the same, and ends unchecked because nothing is stored. The
// check mark thus follows the stored text and not the click.
TEST_F(ProfileSettingsRules, RestrictionsAndFolderMasksAreAskedForInALine) {
    struct TCase {
        const char* What;
        QCheckBox* TFJob::*Box;
        const char* Title;
        const char* Typed;
        bool Confirm;
        bool Checked;
        bool FirstOption;  // preset before the person answers
    } const cases[] = {
        {"restriction typed", &TFJob::cbRestrictions, "File Mask Restrictions", " *.doc ", true, true, true},
        {"restriction cancelled", &TFJob::cbRestrictions, "File Mask Restrictions", "*.doc", false, false, true},
        {"folder masks typed", &TFJob::cbFolderMasks, "Folder Masks", "src*", true, true, true},
        {"folder masks emptied", &TFJob::cbFolderMasks, "Folder Masks", "  ", true, false, true},
    };
    fillSavable();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Main.StoreRestrictions.clear();
        Main.StoreFolderMasks.clear();
        // Both flags of each pair are cleared, and still the first option must be selected when
        // the dialog opens, so the person never starts without a choice.
        Main.storeRestrictLeftToRight = Main.storeRestrictRightToLeft = false;
        Main.storeScanWholeTreeForFolderMasks = Main.storeIncludeAllSubfoldersOfMatchingFolders = false;
        QString title;
        bool firstOption = false;
        QTimer::singleShot(0, job, [&] {
            TfGetInput* input = TfGetInput::Shown;
            // A failed assertion here leaves only the lambda. The title then stays empty, and the
            // comparison after the click reports the case.
            ASSERT_NE(input, nullptr);
            title = input->windowTitle();
            firstOption = input->cbOne->isChecked();
            input->edEdit->setEditText(QLatin1String(c.Typed));
            input->done(c.Confirm ? QDialog::Accepted : QDialog::Rejected);
        });
        (job->*c.Box)->click();
        EXPECT_EQ(title, QLatin1String(c.Title));
        EXPECT_EQ(firstOption, c.FirstOption);
        EXPECT_EQ((job->*c.Box)->isChecked(), c.Checked);
        EXPECT_FALSE(Main.SilentChange);
    }
    // The last case confirmed two blanks, which must be trimmed away and not kept as a mask.
    EXPECT_TRUE(Main.StoreFolderMasks.isEmpty());
    // The restriction is kept trimmed, with the direction it applies to.
    QTimer::singleShot(0, job, [&] {
        TfGetInput::Shown->edEdit->setEditText(QStringLiteral(" *.xls "));
        TfGetInput::Shown->done(QDialog::Accepted);
    });
    job->cbRestrictions->click();
    EXPECT_EQ(Main.StoreRestrictions, QStringLiteral("*.xls"));
    // The first option was left as offered, and it stands for left to right. The loop had cleared
    // both flags, so this answer is what set the one.
    EXPECT_TRUE(Main.storeRestrictLeftToRight);
    EXPECT_FALSE(Main.storeRestrictRightToLeft);
}

}  // namespace

namespace {

TEST_F(ProfileSettingsRules, PathsAndWritersAreAskedForWhenTheirBoxesAreChecked) {
    // Replaces the query of the system by a fixed list of two quoted names. The replacement
    // applies beyond this test and is therefore taken back at its end.
    SetWriterListQuery([](QString& List, QString&) {
        List = QStringLiteral("\"System Writer\",\"Registry Writer\"");
        return true;
    });
    struct TCase {
        const char* What;
        QCheckBox* TFJob::*Box;
        std::function<void(QDialog&)> Answer;  // what the person does, ending with the dialog closed
        bool Checked;
        // Names the text in Main that the dialog must fill, so one loop can compare a different
        // member for each case.
        QString TFSyncMain::*Stored;
        const char* Expected;
    } const cases[] = {
        {"intermediate path", &TFJob::cbMorePaths,
         [](QDialog& D) {
             auto& m = static_cast<TFMorePaths&>(D);
             m.edRightPath->setText(QStringLiteral("/interim"));
             m.done(1);
         },
         true, &TFSyncMain::StoreIntermediateRightPath, "/interim"},
        {"intermediate path cancelled", &TFJob::cbMorePaths,
         [](QDialog& D) {
             // A path is typed before the cancelling, so an empty store afterwards shows that it
             // was discarded.
             static_cast<TFMorePaths&>(D).edRightPath->setText(QStringLiteral("/other"));
             D.done(2);
         },
         false, &TFSyncMain::StoreIntermediateRightPath, ""},
        {"remote service folders", &TFJob::cbDifferentRemoteServiceFolder,
         [](QDialog& D) {
             auto& f = static_cast<TfGet4Inputs&>(D);
             // The dialog with four inputs is a general one, so its title is what proves that the
             // right question was asked. The third field is the one stored for the right side.
             EXPECT_EQ(f.windowTitle(), QStringLiteral("Paths for communication with remote service"));
             f.edEdit3->setText(QStringLiteral("/comm/right"));
             f.OK->click();
         },
         true, &TFSyncMain::StoreDifferentRemoteServiceFolderR, "/comm/right"},
        {"writers chosen", &TFJob::cbAdvancedVSSSettings,
         [](QDialog& D) {
             auto& v = static_cast<TFAdvancedVSSSettings&>(D);
             // The writers have to be asked for before one is marked. Item 1 is the second name of
             // the list, and it is stored with its quotes.
             v.cbSpecifyWriters->click();
             v.clbWriters->item(1)->setCheckState(Qt::Checked);
             // Closing this dialog by reject is no cancellation: the writer marked before it must
             // still be stored and the box stay checked.
             v.reject();
         },
         true, &TFSyncMain::storeVSSWriters, "\"Registry Writer\""},
    };
    fillSavable();
    // The remote service folders are offered with a remote listing only.
    job->cbLeftRemoteListing->click();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Main.StoreIntermediateRightPath.clear();
        Main.StoreDifferentRemoteServiceFolderR.clear();
        Main.storeSpecifyVSSWriters = false;
        Main.storeVSSWriters.clear();
        bool asked = false;
        QTimer::singleShot(0, job, [&] {
            // The cases open dialogs of different types, so the one to answer is found as the
            // active modal window and each answer casts it to its own type.
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            asked = true;
            c.Answer(*dialog);
        });
        (job->*c.Box)->click();
        // Without this, the cancelled case would pass even if no dialog had opened, since it
        // expects an unchecked box and nothing stored.
        EXPECT_TRUE(asked);
        EXPECT_EQ((job->*c.Box)->isChecked(), c.Checked);
        EXPECT_EQ(Main.*c.Stored, QLatin1String(c.Expected));
        EXPECT_FALSE(Main.SilentChange);
    }
    SetWriterListQuery(nullptr);
}

}  // namespace

namespace {

// Cancelling must change nothing, so the box ends up checked exactly when a tool was already
// stored, whichever way the click had toggled it.
TEST_F(ProfileSettingsRules, ACancelledToolChoiceKeepsWhatIsStored) {
    fillSavable();
    for (const char* stored : {"", "robocopy"}) {
        SCOPED_TRACE(stored);
        Main.ExternalToolStorage = QByteArray(stored);
        QTimer::singleShot(0, job, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->reject();
        });
        job->cbExternalCopying->click();
        EXPECT_EQ(job->cbExternalCopying->isChecked(), !QByteArray(stored).isEmpty());
        EXPECT_FALSE(Main.SilentChange);
    }
}

}  // namespace

namespace {

// The label with this text on the page of the control.
QLabel* labelBeside(QWidget* Control, const char* Text) {
    // Searches all levels below the control's parent and compares the whole text, so "mins." needs
    // its full stop. The first match wins, and a null result is left for the caller to check.
    for (QLabel* l : Control->parentWidget()->findChildren<QLabel*>())
        if (l->text() == QLatin1String(Text)) return l;
    return nullptr;
}

// A unit or caption beside a disabled edit has to be grey as well. Each box is clicked twice, so
// its label is seen in both states.
TEST_F(ProfileSettingsRules, UnitsAndCaptionsFollowTheirEdits) {
    struct TCase {
        QCheckBox* TFJob::*Box;
        QWidget* TFJob::*Edit;
        const char* Label;
    } const cases[] = {
        {&TFJob::cbCheckNetwork, (QWidget * TFJob::*)&TFJob::edMins3, "Delay between access attempts:"},
        {&TFJob::cbRandomDelay, (QWidget * TFJob::*)&TFJob::edRandomDelay, "mins."},
        {&TFJob::cbTimeWindow, (QWidget * TFJob::*)&TFJob::dtMinTime, "and"},
        {&TFJob::cbEncryption, (QWidget * TFJob::*)&TFJob::edConfirm, "Confirm:"},
    };
    // The random delay box is itself enabled only with a schedule or a run upon startup, and a
    // click on a disabled box does nothing. This makes it clickable without a schedule.
    job->cbRunUponStartup->setChecked(true);
    job->cbDecryptR2L->setChecked(false);
    job->CheckUIDependencies();
    for (const TCase& c : cases) {
        QLabel* label = labelBeside(job->*c.Edit, c.Label);
        SCOPED_TRACE(c.Label);
        ASSERT_NE(label, nullptr);
        for (int i = 0; i < 2; ++i) {
            (job->*c.Box)->click();
            EXPECT_EQ(label->isEnabled(), (job->*c.Box)->isChecked());
        }
    }
}

}  // namespace
