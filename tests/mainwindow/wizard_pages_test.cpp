// The Wizard Mode pages: what the pages show, the checks of each step, the control dependencies,
// saving and running a profile, and the profile chooser.
#include "wizard_test_support.h"

#include "app/window/about_dialog.h"
#include "app/window/wizard_pages.h"
#include "dialogs/exact_mirror_dialog.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "scheduler/sync_comm.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

namespace {

// These tests drive the wizard pages through their own widgets and then check the page shown, the
// message boxes recorded in host_, the stored profiles and the runs recorded by RunScript(). A
// test puts its profiles in storage first, calls wizard() to switch the window to Wizard Mode, and
// clicks on from the welcome page. Questions are answered from host_.BoxAnswer, so a test sets the
// answer before the click that asks. CurrentProfileName in main() carries the selection into the
// profile chooser.
class WizardPagesTest : public WizardFixtureBase {
protected:
    TWizardPages& wizard() {
        TFSyncMainWindow& w = window();
        // Nothing here shows the window, so the flag is set by hand, and before the mode switch.
        main().FormShowDone = true;
        w.acWizardModeExecute();
        return *w.Wizard;
    }
    // A new profile walked from the welcome page to Step 6 with the test's two folders.
    void walkToStep6(TWizardPages& W, const QString& Name) {
        // The click comes before the paths because starting a new profile puts the pages back to
        // their defaults; text entered earlier could be lost.
        W.btPerformNew->click();
        W.edWizardLeftPath->setText(dir_.filePath("L"));
        W.edWizardRightPath->setText(dir_.filePath("R"));
        onToStep6(W, Name);
    }
};

TEST_F(WizardPagesTest, ANewProfileStartsFromTheWelcomePageWithItsDefaults) {
    TWizardPages& w = wizard();
    // isHidden() tells whether the widget itself was hidden. isVisible() would prove nothing, as
    // it is false for every widget of a window that is not shown.
    EXPECT_TRUE(w.Win.pcWizard->tabBar()->isHidden());
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgWelcome);
    EXPECT_EQ(w.lbWelcomeTitle->text(), QStringLiteral("Welcome to Quorvanta!"));
    EXPECT_EQ(w.lbWelcomeQuestion->text(), QStringLiteral("What would you like to do?"));
    EXPECT_EQ(w.btPerformNew->text(),
              QStringLiteral("    &Perform a synchronization or backup now\r\n  (create a new profile)"));

    // A mask left over from earlier use. The later check for "(all)" shows that a new profile
    // replaces it.
    w.edEasyMasks->setText(QStringLiteral("*.doc"));
    w.btPerformNew->click();
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep1);
    const QStringList headings{"Step 1 of 6: Specify Folders", "Step 2 of 6: Choose Sync Direction and Subfolders",
                               "Step 3 of 6: Choose Sync Modes", "Step 4 of 6: Choose File Types",
                               "Step 5 of 6: Specify Timer Settings", "Step 6 of 6: Save and Run Profile",
                               "Choose A Profile"};
    QWidget* pages[] = {w.tsStep1, w.tsStep2, w.tsStep3, w.tsStep4, w.tsStep5, w.tsStep6, w.tsChooseProfile};
    // The index pairs a heading with its page, so both arrays need the same order and seven
    // entries. findChildren() also returns labels on pages that are not current, so no page has to
    // be opened.
    for (int i = 0; i < 7; ++i) {
        QStringList texts;
        for (QLabel* l : pages[i]->findChildren<QLabel*>()) texts << l->text();
        EXPECT_TRUE(texts.contains(headings[i])) << headings[i].toStdString();
    }
    EXPECT_TRUE(w.edWizardLeftPath->text().isEmpty());
    EXPECT_TRUE(w.edWizardRightPath->text().isEmpty());
    EXPECT_FALSE(main().WizardIsEditing);
    EXPECT_TRUE(w.btOK1->isHidden());
    EXPECT_TRUE(w.rbWizStandardCopying->isChecked());
    EXPECT_EQ(w.edEasyMasks->text(), QStringLiteral("(all)"));
    EXPECT_EQ(w.edEasyExclusions->text(), QStringLiteral("(none)"));
    EXPECT_EQ(w.dtEasy->time(), QTime(22, 0));
    EXPECT_EQ(w.edEasyMinutes->text(), QStringLiteral("60"));
    EXPECT_TRUE(w.rbEasyRunDaily->isChecked());
    EXPECT_FALSE(w.cbEasyLeftToRight->isChecked());
    EXPECT_FALSE(w.cbEasyRightToLeft->isChecked());
}

TEST_F(WizardPagesTest, TheProfileDialogReadsThePagesInWizardMode) {
    TWizardPages& w = wizard();
    w.btPerformNew->click();
    w.edWizardLeftPath->setText(QStringLiteral("/from"));
    w.edWizardRightPath->setText(QStringLiteral("/to"));
    w.cbEasyRightToLeft->setChecked(true);
    w.edEasyProfileName->setText(QStringLiteral("Named"));
    TRecordingProfile p(nullptr, QString());
    // Outside Wizard Mode the checks below would say nothing about the wizard pages, so the test
    // stops here if the mode is off.
    ASSERT_TRUE(main().WizardMode);
    w.Forms().ReadOptionsFromForm(p, main());
    EXPECT_EQ(p.StoredLeftPath, QStringLiteral("/from"));
    EXPECT_EQ(p.StoredRightPath, QStringLiteral("/to"));
    EXPECT_TRUE(p.RightToLeft);
    EXPECT_EQ(p.Name, QStringLiteral("Named"));
}

TEST_F(WizardPagesTest, StepOneRefusesPathsThatAreNotUsable) {
    TWizardPages& w = wizard();
    // An empty Message means the paths are accepted. The relative "a/b" gets the same answer as no
    // path at all. With the base "/srv/base/", both "/srv/base" and "/SRV/BASE/" count as the base
    // itself, so a missing trailing slash or another case does not get past the check, while
    // "/srv/base/x" does.
    struct Case {
        QString Base, Left, Right, Message;
    } cases[] = {
        {"", "", "/r", "Please specify a left hand path"},
        {"", "a/b", "/r", "Please specify a left hand path"},
        {"", "/l", "", "Please specify a right hand path"},
        {"/srv/base/", "/srv/base", "/r", "Please specify a subfolder for the left-hand path"},
        {"/srv/base/", "/SRV/BASE/", "/r", "Please specify a subfolder for the left-hand path"},
        {"/srv/base/", "/srv/base/x", "/r", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Left.toStdString());
        // Each row starts again from Step 1, whatever page the row before it ended on.
        w.btPerformNew->click();
        main().LeftPresetBasePath = c.Base;
        // Without this a message from the row before could satisfy the check, or spoil the row
        // that expects none.
        host_.Boxes.clear();
        w.edWizardLeftPath->setText(c.Left);
        w.edWizardRightPath->setText(c.Right);
        w.btNext1->click();
        if (c.Message.isEmpty()) {
            EXPECT_TRUE(host_.Boxes.isEmpty()) << lastBox().toStdString();
            EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep2);
            // Step 2 repeats the left path, so its label shows that the accepted text was carried
            // over.
            EXPECT_EQ(w.lbLeft2->text(), c.Left);
        } else {
            EXPECT_EQ(lastBox(), c.Message);
            EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep1);
        }
    }
}

TEST_F(WizardPagesTest, DirectionsAndSyncModesFollowEachOther) {
    TWizardPages& w = wizard();
    w.btPerformNew->click();
    w.edWizardLeftPath->setText(QStringLiteral("/l"));
    w.edWizardRightPath->setText(QStringLiteral("/r"));
    w.btNext1->click();
    // Both direction boxes start unticked in a new profile, so this Next must be refused.
    w.btNext2->click();
    EXPECT_EQ(lastBox(), QStringLiteral("Please specify at least one copying direction"));
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep2);

    // Exact mirror only with exactly one direction.
    struct Case {
        // The order of the rows matters: the last one leaves only Right To Left ticked, and the
        // exact-mirror checks after the loop build on that.
        bool L2R, R2L, Enabled;
    } cases[] = {{true, true, false}, {true, false, true}, {false, true, true}};
    for (const Case& c : cases) {
        // An accepted Next has moved on to Step 3, so each round goes back to Step 2 before it
        // changes the directions.
        w.ShowPage(TWizardPages::pgStep2);
        w.cbEasyLeftToRight->setChecked(c.L2R);
        w.cbEasyRightToLeft->setChecked(c.R2L);
        w.btNext2->click();
        ASSERT_EQ(w.CurrentPage(), TWizardPages::pgStep3);
        EXPECT_EQ(w.rbWizExactMirror->isEnabled(), c.Enabled);
    }

    // Right To Left only: exact mirror detects moves and adjusts them on the left.
    w.cbEasyDetectMoved->setChecked(false);
    // Detection is off and the right-hand side is ticked, unlike the state expected after the
    // click, so the checks below show what choosing exact mirror changes.
    w.cbEasyAdjustOnRight->setChecked(true);
    ASSERT_EQ(w.rbWizExactMirror->text(), QStringLiteral("Exact Mirror"));
    ASSERT_EQ(w.cbEasyDetectMoved->text(), QStringLiteral("Detect If Files Have Been Moved"));
    ASSERT_EQ(w.cbEasyAdjustOnLeft->text(), QStringLiteral("Left-Hand Side"));
    w.rbWizExactMirror->click();
    EXPECT_TRUE(w.cbEasyDetectMoved->isChecked());
    EXPECT_FALSE(w.cbEasyDetectMoved->isEnabled());
    EXPECT_TRUE(w.cbEasyAdjustOnLeft->isChecked());
    EXPECT_TRUE(w.btWizConfigure->isEnabled());
    EXPECT_TRUE(w.Label42->text().contains(QStringLiteral("Exact Mirror Mode can be used")));

    // The exact-mirror settings closed with neither deleting nor overwriting: plain copying.
    TFExactMirror* mirror = w.Forms().FJob->FExactMirror;
    ASSERT_NE(mirror, nullptr);
    // The timer is queued before the click because the click does not return until the dialog is
    // closed. It fires in the dialog's own event loop; queued after the click, it would never get
    // to press OK.
    QTimer::singleShot(0, [mirror] {
        mirror->cbExactMirrorDeletes->setChecked(false);
        mirror->cbExactMirrorOverwritesNewerFiles->setChecked(false);
        mirror->btOK->click();
    });
    w.btWizConfigure->click();
    EXPECT_TRUE(w.rbWizStandardCopying->isChecked());
    // OK was pressed with both boxes clear, yet they are ticked again afterwards, so the refused
    // combination is not kept for the next time exact mirror is chosen.
    EXPECT_TRUE(mirror->cbExactMirrorDeletes->isChecked());
    EXPECT_TRUE(mirror->cbExactMirrorOverwritesNewerFiles->isChecked());
    EXPECT_FALSE(w.btWizConfigure->isEnabled());

    // Auto records the right-hand side's value.
    w.rbWizVestrel->click();
    w.cbEasyDetectMoved->setChecked(true);
    // setChecked() emits toggled() but not clicked(), so the click handler is called directly to
    // bring the dependent controls up to date.
    w.cbEasyDetectMovedClick();
    ASSERT_TRUE(w.rbEasyAdjustAuto->isEnabled());
    // Starting from 0 makes sure that the 2 is recorded by the click on Auto. The left-hand side
    // records 1 instead.
    main().LastAdjustValue = 0;
    w.rbEasyAdjustAuto->click();
    EXPECT_EQ(main().LastAdjustValue, 2);
    w.cbEasyAdjustOnLeft->click();
    EXPECT_EQ(main().LastAdjustValue, 1);
}

TEST_F(WizardPagesTest, TimerStepChecksMinutesAndRealTimeSchedules) {
    TWizardPages& w = wizard();
    w.btPerformNew->click();
    // ShowPage() goes straight to Step 5 without the checks behind the Next buttons, so no paths
    // or directions are needed.
    w.ShowPage(TWizardPages::pgStep5);
    EXPECT_FALSE(w.rbEasyRunEvery->isEnabled());
    w.cbEasySchedule->click();
    EXPECT_TRUE(w.rbEasyRunEvery->isEnabled());
    w.rbEasyRunEvery->click();
    // Zero minutes is refused, but only when Next is pressed; the text itself can be entered.
    w.edEasyMinutes->setText(QStringLiteral("0"));
    w.btNext5->click();
    EXPECT_EQ(lastBox(), QStringLiteral("The number of minutes between each timed invocation is not valid."));
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep5);
    // A positive number typed in chooses timed runs.
    w.rbEasyRunDaily->click();
    w.edEasyMinutes->setText(QStringLiteral("15"));
    EXPECT_TRUE(w.rbEasyRunEvery->isChecked());

    // The box was ticked at the start of the test, so this second click clears it and the
    // real-time box has something to turn on.
    w.cbEasySchedule->click();
    ASSERT_FALSE(w.cbEasySchedule->isChecked());
    // Real time needs a schedule, so ticking it ticks the schedule box too, and the daily time
    // becomes 2:00 where a new profile starts with 22:00.
    w.cbEasyRealTime->click();
    EXPECT_TRUE(w.cbEasySchedule->isChecked());
    EXPECT_EQ(w.dtEasy->time(), QTime(2, 0));
}

TEST_F(WizardPagesTest, SavingChecksTheNameAndAsksBeforeReplacingAStoredProfile) {
    store({"Taken"});
    TWizardPages& w = wizard();
    walkToStep6(w, QString());
    // Two spaces are treated like an empty name, so the check ignores blanks around the text.
    // After each refusal the wizard stays on Step 6 and the name can be corrected.
    struct Case {
        QString Name, Message;
    } cases[] = {
        {"", "Please specify a profile name"},
        {"  ", "Please specify a profile name"},
        {"a=b", "The profile name must not contain any equal signs."},
    };
    for (const Case& c : cases) {
        w.edEasyProfileName->setText(c.Name);
        w.btEasySaveProfile->click();
        EXPECT_EQ(lastBox(), c.Message);
        EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep6);
    }
    // Read before the attempt, so that the profile can be compared with itself after the answer
    // No.
    const auto before = stored(QStringLiteral("Taken"));
    ASSERT_TRUE(before);
    w.edEasyProfileName->setText(QStringLiteral("Taken"));
    host_.BoxAnswer = IDNO;
    w.btEasySaveProfile->click();
    EXPECT_EQ(lastBox(), QStringLiteral("A profile with this name exists already.\r\n\r\nWould you like to overwrite it?"));
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep6);
    EXPECT_EQ(stored(QStringLiteral("Taken"))->StoredLeftPath, before->StoredLeftPath);
    EXPECT_TRUE(stored(QStringLiteral("Taken"))->LeftToRight);
    // Neither the refused names nor the declined overwrite may lead to a run.
    EXPECT_TRUE(RunScript().Runs.isEmpty());
}

TEST_F(WizardPagesTest, DoubleClicksSaveAndRunOnce) {
    TWizardPages& w = wizard();
    // TDateTime counts in days, so a second is 1/86400 and the .5 is noon.
    TDateTime clock = 46000.5;
    // The clock is captured by reference, so each later addition to it is the time the wizard
    // sees. The test needs no real waiting.
    w.Now = [&clock] { return clock; };
    walkToStep6(w, QStringLiteral("New"));
    ASSERT_EQ(w.btEasyRunNow->text(), QStringLiteral("Save && &Run"));
    ASSERT_EQ(w.btEasyRunProfile->text(), QStringLiteral("&Run Profile"));
    w.btEasyRunNow->click();
    ASSERT_EQ(RunScript().Runs.size(), 1) << lastBox().toStdString();
    // A reference into the list of runs, used only before the next run is recorded, since a
    // growing list may move its entries.
    const TRunRecord& r = RunScript().Runs.first();
    EXPECT_EQ(r.Name, QStringLiteral("New"));
    EXPECT_EQ((QList<bool>{r.Scheduled, r.ReallyFromScheduler, r.WithPreview, r.CanRunDisabled}),
              (QList<bool>{false, false, true, true}));
    EXPECT_EQ(r.RunID, 536870913);
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgWelcome);
    auto saved = stored(QStringLiteral("New"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->StoredLeftPath, dir_.filePath("L"));
    EXPECT_TRUE(saved->LeftToRight);

    // The second click of a double click, two seconds later.
    w.ShowPage(TWizardPages::pgStep6);
    clock += 2.0 / 86400;
    w.btEasyRunNow->click();
    EXPECT_EQ(RunScript().Runs.size(), 1);
    // The click is ignored because of the time that has passed, not because the button was
    // disabled.
    EXPECT_TRUE(w.btEasyRunNow->isEnabled());

    // "Run Profile" twice within a second runs once.
    clock += 10.0 / 86400;
    w.btEasyEdit->click();
    ASSERT_EQ(w.CurrentPage(), TWizardPages::pgChooseProfile);
    ASSERT_EQ(w.GetWizardSelectedProfileName(), QStringLiteral("New"));
    w.btEasyRunProfile->click();
    ASSERT_EQ(RunScript().Runs.size(), 2);
    w.btEasyEdit->click();
    // Half a second after the last run the click is still taken as part of a double click, even
    // though the chooser was left and opened again in between. The count stays at two.
    clock += 0.5 / 86400;
    w.btEasyRunProfile->click();
    EXPECT_EQ(RunScript().Runs.size(), 2);
}

TEST_F(WizardPagesTest, EditingKeepsHiddenSettingsAndAsksBeforeTakingAnotherName) {
    store({"P1"});
    // The two flags are Left To Right and Right To Left, so P2 copies the opposite way to P1 and
    // an unwanted overwrite would show in its directions.
    store({"P2", false, true});
    {
        auto p1 = stored(QStringLiteral("P1"));
        // The pages have no control for this setting. Saving from the form alone would lose the 4,
        // so it shows whether the edit starts from the stored profile.
        p1->MaxParallelCopiers = 4;
        ASSERT_TRUE(p1->SaveToRegistry());
        ini_->UpdateFile();
    }
    TWizardPages& w = wizard();
    // The chooser selects the profile named here when it opens, so this must be set before the
    // click on Edit.
    main().CurrentProfileName = QStringLiteral("P1");
    w.btEasyEdit->click();
    ASSERT_EQ(w.GetWizardSelectedProfileName(), QStringLiteral("P1"));
    w.btEasyEditProfile->click();
    ASSERT_EQ(w.CurrentPage(), TWizardPages::pgStep1);
    EXPECT_TRUE(main().WizardIsEditing);
    EXPECT_EQ(w.edWizardLeftPath->text(), dir_.filePath("L"));
    EXPECT_EQ(w.edEasyProfileName->text(), QStringLiteral("P1"));
    EXPECT_TRUE(w.cbEasyLeftToRight->isChecked());

    // Renamed onto the stored P2: asked, and No leaves P2 as it was.
    w.ShowPage(TWizardPages::pgStep6);
    // Being in an edit does not excuse the overwrite question: it is asked because the name
    // belongs to a profile other than the one being edited.
    w.edEasyProfileName->setText(QStringLiteral("P2"));
    host_.BoxAnswer = IDNO;
    w.btEasySaveProfile->click();
    EXPECT_EQ(lastBox(), QStringLiteral("A profile with this name exists already.\r\n\r\nWould you like to overwrite it?"));
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep6);
    auto p2 = stored(QStringLiteral("P2"));
    EXPECT_FALSE(p2->LeftToRight);
    EXPECT_TRUE(p2->RightToLeft);

    // Saved under its own name without a question, keeping what the wizard does not show.
    host_.Boxes.clear();
    w.edEasyProfileName->setText(QStringLiteral("P1"));
    // A visible change goes along with the save, so the checks below can tell a real save from one
    // that did nothing.
    w.cbEasyRightToLeft->setChecked(true);
    w.btEasySaveProfile->click();
    EXPECT_TRUE(host_.Boxes.isEmpty()) << lastBox().toStdString();
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgWelcome);
    auto p1 = stored(QStringLiteral("P1"));
    EXPECT_EQ(p1->MaxParallelCopiers, 4);
    EXPECT_TRUE(p1->RightToLeft);
}

TEST_F(WizardPagesTest, DeletingSelectsTheSecondItemOrNothing) {
    store({"A"});
    store({"B"});
    store({"C"});
    TWizardPages& w = wizard();
    host_.BoxAnswer = IDYES;
    main().CurrentProfileName = QStringLiteral("A");
    w.btEasyEdit->click();
    ASSERT_EQ(w.eltProfiles->topLevelItemCount(), 3);
    w.btEasyDeleteProfile->click();
    EXPECT_EQ(lastBox(), QStringLiteral("Delete profile \"A\" ?"));
    EXPECT_FALSE(stored(QStringLiteral("A")));
    ASSERT_EQ(w.eltProfiles->topLevelItemCount(), 2);
    // Deleting A leaves B and C. The selection goes to the second item, C, and not to B, which
    // moved up into the place of A.
    EXPECT_EQ(w.eltProfiles->currentItem()->text(0), QStringLiteral("C"));
    EXPECT_EQ(w.GetWizardSelectedProfileName(), QStringLiteral("C"));

    // No keeps the profile.
    host_.BoxAnswer = IDNO;
    w.btEasyDeleteProfile->click();
    EXPECT_TRUE(stored(QStringLiteral("C")));

    host_.BoxAnswer = IDYES;
    // The chooser is closed and opened again so that it takes its selection from
    // CurrentProfileName, this time B.
    w.btChooseCancel->click();
    main().CurrentProfileName = QStringLiteral("B");
    w.btEasyEdit->click();
    ASSERT_EQ(w.GetWizardSelectedProfileName(), QStringLiteral("B"));
    w.btEasyDeleteProfile->click();
    ASSERT_EQ(w.eltProfiles->topLevelItemCount(), 1);
    // Only C is left now, so there is no second item and the selection falls to the one that
    // remains.
    EXPECT_EQ(w.GetWizardSelectedProfileName(), QStringLiteral("C"));
    w.btEasyDeleteProfile->click();
    EXPECT_EQ(w.eltProfiles->topLevelItemCount(), 0);
    EXPECT_EQ(w.eltProfiles->currentItem(), nullptr);
    // With an empty list there is no current item, so the buttons that need a profile must be
    // disabled.
    EXPECT_FALSE(w.btEasyEditProfile->isEnabled());
    EXPECT_FALSE(w.btEasyRunProfile->isEnabled());
}

TEST_F(WizardPagesTest, TheWelcomePageStartsTheSchedulerChosenOnStepFive) {
    // The scheduler mode as the window's pipes report it; "Start Scheduler" is the window's action.
    class TModeWindow : public ISyncMainWindow {
    public:
        // Returned by UseInternalScheduler(), so changing it switches the mode between rounds
        // without a new window object.
        bool Foreground = false;
        bool NTServiceCapable() const override { return true; }
        bool UseInternalScheduler() const override { return Foreground; }
        ISyncScheduler* Scheduler() override { return nullptr; }
        bool GUITiming() const override { return false; }
        void GUITimingLog(const QByteArray&) override {}
    } mode;
    // The global pointer is kept and put back at the end, because mode is a local object and the
    // pointer would dangle once the test returns.
    ISyncMainWindow* before = SyncMainWindow();
    SetSyncMainWindow(&mode);
    TWizardPages& w = wizard();
    // The Scheduler page's button as the page names it; the wizard finds it in the window.
    auto* btScheduler = new QPushButton(QStringLiteral("Start Scheduler"), window().tsScheduler);
    // The wizard looks the button up by this object name; under another name the clicks would not
    // be counted. The button belongs to the Scheduler page, which deletes it.
    btScheduler->setObjectName(QStringLiteral("btScheduler"));
    int starts = 0;
    QObject::connect(btScheduler, &QPushButton::clicked, [&starts] { ++starts; });
    for (bool fg : {false, true}) {
        SCOPED_TRACE(fg);
        mode.Foreground = fg;
        starts = 0;
        // A new profile in each round clears the schedule box again, so the single click on Step 5
        // ticks it instead of turning it off.
        w.btPerformNew->click();
        w.ShowPage(TWizardPages::pgStep5);
        w.cbEasySchedule->click();
        // Nobody clicked this box: ticking the schedule ticks it as well.
        ASSERT_TRUE(w.cbEasyStartSchedulerWhenComplete->isChecked());
        ASSERT_TRUE(w.cbEasyStartSchedulerWhenComplete->isEnabled());
        w.ShowPage(TWizardPages::pgWelcome);
        // Showing the welcome page uses the request up, so a later visit does not press the button
        // again. With the internal scheduler the box is cleared too, but the button is not
        // pressed.
        EXPECT_FALSE(w.cbEasyStartSchedulerWhenComplete->isChecked());
        EXPECT_EQ(starts, fg ? 0 : 1);
    }
    // A scheduler that runs already is not started again, and Step 5 offers no start.
    mode.Foreground = false;
    // The steps are those of the first round and only the caption differs, so the caption is what
    // tells the wizard that the scheduler is running.
    btScheduler->setText(QStringLiteral("Stop Scheduler"));
    starts = 0;
    w.btPerformNew->click();
    w.ShowPage(TWizardPages::pgStep5);
    w.cbEasySchedule->click();
    EXPECT_FALSE(w.cbEasyStartSchedulerWhenComplete->isChecked());
    w.ShowPage(TWizardPages::pgWelcome);
    EXPECT_EQ(starts, 0);
    // The welcome page's "Start the Scheduler" shows the Scheduler page.
    w.btEasyTimer->click();
    EXPECT_EQ(window().PageControl1->currentWidget(), window().tsScheduler);
    SetSyncMainWindow(before);
}

TEST_F(WizardPagesTest, RestoreButtonsStartTheRestoreWizardForTheSelectedProfile) {
    store({"A"});
    store({"B"});
    TWizardPages& w = wizard();
    QStringList restored;
    // Takes the place of the restore dialog, so the test sees which name is passed on without a
    // window opening. The second argument is ignored.
    w.RestoreWizardGo = [&restored](const QString& Name, bool) { restored << Name; };
    main().CurrentProfileName = QStringLiteral("B");
    w.btEasyEdit->click();
    w.btWizRestore->click();
    EXPECT_EQ(restored, QStringList{QStringLiteral("B")});
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgWelcome);

    // The overview's "Restore Wizard..." takes the overview's selection.
    window().acAdvancedModeExecute();
    rebuild();
    // The overview selects A while CurrentProfileName is still B. Getting A shows that the
    // selection decides, and the last check shows that it becomes the current profile.
    window().SelectItem(rowOf("A"));
    w.acRestoreWizard->trigger();
    EXPECT_EQ(restored.last(), QStringLiteral("A"));
    EXPECT_EQ(main().CurrentProfileName, QStringLiteral("A"));
}

TEST_F(WizardPagesTest, AboutShowsTheProductAndVersionAndARaisingRunIsShown) {
    TWizardPages& w = wizard();
    // The About window opens modally; the person reads it and clicks OK.
    QString product, version;
    // Queued before the click, as the About window blocks until it is closed. The strings are
    // filled before OK is pressed, while the window certainly exists.
    QTimer::singleShot(0, [&] {
        auto* about = dynamic_cast<TFAbout*>(QApplication::activeModalWidget());
        // If another window or none is active, the strings stay empty and the checks below fail,
        // instead of a null pointer being used.
        if (!about) return;
        product = about->LMDLabel1->text();
        version = about->lbVersion->text();
        about->btOK->click();
    });
    w.btWizardAbout->click();
    EXPECT_EQ(product, QStringLiteral("Quorvanta"));
    EXPECT_EQ(version, QStringLiteral("6 Beta 72"));

    // The run of this profile raises an error with this text; other names are not affected.
    RunScript().Raises[QStringLiteral("Boom")] = QStringLiteral("the run broke");
    walkToStep6(w, QStringLiteral("Boom"));
    w.btEasyRunNow->click();
    EXPECT_EQ(RunScript().Runs.size(), 1);
    // The whole list is searched because the error need not be the last box shown.
    EXPECT_TRUE(host_.Boxes.contains(QStringLiteral("the run broke"))) << host_.Boxes.join(u'|').toStdString();
    // The profile is saved before the run starts, so a failing run does not lose it.
    EXPECT_TRUE(stored(QStringLiteral("Boom")));
}

TEST_F(WizardPagesTest, CancelAsksOnlyWhenSomethingWasTyped) {
    TWizardPages& w = wizard();
    w.btPerformNew->click();
    // No path has been entered, so Cancel leaves at once and BoxAnswer plays no part.
    w.btCancel1->click();
    EXPECT_TRUE(host_.Boxes.isEmpty());
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgWelcome);
    w.btPerformNew->click();
    w.edWizardLeftPath->setText(QStringLiteral(" /x "));
    host_.BoxAnswer = IDNO;
    w.btCancel1->click();
    EXPECT_EQ(lastBox(), QStringLiteral("Do you want to exit the wizard and lose any changes you made?"));
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep1);
    // The blanks around the path are removed by the attempt to cancel, even though the answer was
    // No and the page stays.
    EXPECT_EQ(w.edWizardLeftPath->text(), QStringLiteral("/x"));
    host_.BoxAnswer = IDYES;
    w.btCancel1->click();
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgWelcome);
}

// A person who types on a page and presses Enter goes on as with the page's default button (Next,
// on the last step "Save & Run"); Escape is the page's Cancel, which asks first once paths are typed.
TEST_F(WizardPagesTest, EnterPressesThePagesDefaultButtonAndEscapeItsCancel) {
    TWizardPages& w = wizard();
    // This is the one test of the class that shows the window, because keys are handled through
    // focus, default buttons and shortcuts, which depend on visible widgets.
    window().show();
    w.btPerformNew->click();
    w.edWizardLeftPath->setText(dir_.filePath("L"));
    w.edWizardRightPath->setText(dir_.filePath("R"));
    struct TStep {
        // The page expected before the keys are pressed. The steps form a chain, each reached by
        // the Enter of the one before, so their order is fixed.
        TWizardPages::TPage Page;
        // The control the key is pressed in.
        QWidget* TypingIn;
        TWizardPages::TPage AfterEnter;
    };
    const TStep steps[] = {
        {TWizardPages::pgStep1, w.edWizardLeftPath, TWizardPages::pgStep2},
        {TWizardPages::pgStep2, w.cbEasyLeftToRight, TWizardPages::pgStep3},
        {TWizardPages::pgStep3, w.rbWizStandardCopying, TWizardPages::pgStep4},
        {TWizardPages::pgStep4, w.edEasyMasks, TWizardPages::pgStep5},
        {TWizardPages::pgStep5, w.cbEasySchedule, TWizardPages::pgStep6},
        {TWizardPages::pgStep6, w.edEasyProfileName, TWizardPages::pgWelcome},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.TypingIn->objectName().toStdString());
        ASSERT_EQ(w.CurrentPage(), step.Page) << lastBox().toStdString();
        // Step 2 does not let Next through without a direction.
        if (step.Page == TWizardPages::pgStep2 && !w.cbEasyLeftToRight->isChecked()) w.cbEasyLeftToRight->click();
        // An empty name would be refused, and Enter would then leave the wizard on Step 6.
        if (step.Page == TWizardPages::pgStep6) w.edEasyProfileName->setText(QStringLiteral("By Keys"));
        // Escape asks before the typed paths are lost; "No" keeps the page.
        host_.Boxes.clear();
        host_.BoxAnswer = IDNO;
        QTest::keyClick(step.TypingIn, Qt::Key_Escape);
        EXPECT_EQ(lastBox(), QStringLiteral("Do you want to exit the wizard and lose any changes you made?"));
        EXPECT_EQ(w.CurrentPage(), step.Page);
        // Qt reports the keypad's Enter and the main Return as different keys. One step uses the
        // first and the others use the second, so both are covered.
        QTest::keyClick(step.TypingIn, step.Page == TWizardPages::pgStep4 ? Qt::Key_Enter : Qt::Key_Return);
        EXPECT_EQ(w.CurrentPage(), step.AfterEnter) << lastBox().toStdString();
    }
    // "Save & Run" saved the profile and ran it.
    EXPECT_NE(stored(QStringLiteral("By Keys")), nullptr);
    // last() must not be called on an empty list, so the test stops here if nothing ran.
    ASSERT_FALSE(RunScript().Runs.isEmpty());
    EXPECT_EQ(RunScript().Runs.last().Name, QStringLiteral("By Keys"));
    // On the profile chooser Escape is its Cancel.
    w.btEasyEdit->click();
    ASSERT_EQ(w.CurrentPage(), TWizardPages::pgChooseProfile);
    // BoxAnswer is still IDNO from the loop, so a Cancel that asked here would stay on the
    // chooser. Reaching the welcome page shows that this one does not ask.
    QTest::keyClick(w.eltProfiles, Qt::Key_Escape);
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgWelcome);
}

// The left folder that does not exist is told on Step 1 as it is typed, not when the run starts.
TEST_F(WizardPagesTest, StepOneSaysWhenTheLeftFolderDoesNotExist) {
    TWizardPages& w = wizard();
    w.btPerformNew->click();
    // An existing folder gives no note and a missing one does. An ftp address is not looked up as
    // a local folder, and an empty field is not reported as missing.
    struct TCase {
        QString Left;
        bool Told;
    };
    const TCase cases[] = {
        {dir_.filePath("L"), false},
        {dir_.filePath("no such folder"), true},
        {QStringLiteral("ftp://example.org/data"), false},
        {QString(), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Left.toStdString());
        // Setting the text is enough to update the note in both directions; Next is not pressed.
        w.edWizardLeftPath->setText(c.Left);
        // The window is not shown, so isVisible() would be false in every row. isVisibleTo() asks
        // whether the label would be seen if its page were.
        EXPECT_EQ(w.lbWizLeftMissing->isVisibleTo(w.tsStep1), c.Told);
    }
    EXPECT_EQ(w.lbWizLeftMissing->text(), QStringLiteral("The left-hand folder does not exist."));
}

}  // namespace
