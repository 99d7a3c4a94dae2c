// The main window's share of the program-wide machinery: idle work, the shared dialogs' texts, the
// position memory, the integrity reminder's reasons and the window's part in a preview.
#include "main_window_test_support.h"

#include "app/profile_windows.h"
#include "dialogs/run_questions.h"
#include "profile/profile_side_keys.h"
#include "ui/choice_dialog.h"

#include <QAction>
#include <QEventLoop>
#include <QGroupBox>
#include <QTimer>

namespace {

class WindowShellTest : public MainWindowFixture {};

class TIdleCountingScheduler : public TFakeScheduler {
public:
    int IdleCalls = 0;
    int NotDoneFor = 0;
    std::function<void()> OnIdle;
    bool DoIdleStuff() override {
        ++IdleCalls;
        if (OnIdle) OnIdle();
        return IdleCalls > NotDoneFor;
    }
};

TEST_F(WindowShellTest, IdleWorkRunsWhenTheLoopWaitsAndAgainWhileNotDone) {
    TFSyncMainWindow& w = window();
    TIdleCountingScheduler scheduler;
    scheduler.NotDoneFor = 3;
    w.SetScheduler(&scheduler);
    // The loop waits with nothing due before the deadline: only the answers of "not done" can
    // bring it back for the fourth call, which ends the loop.
    QEventLoop loop;
    scheduler.OnIdle = [&] {
        if (scheduler.IdleCalls == 4) loop.quit();
    };
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    scheduler.OnIdle = nullptr;
    // Three answers of "not done" made the loop come back without waiting for anything.
    EXPECT_GE(scheduler.IdleCalls, 4);
    w.SetScheduler(nullptr);
    const int before = scheduler.IdleCalls;
    QEventLoop again;
    QTimer::singleShot(50, &again, &QEventLoop::quit);
    again.exec();
    EXPECT_EQ(scheduler.IdleCalls, before);
}

TEST_F(WindowShellTest, MessagePumpGivesTheSchedulerItsIdleShare) {
    TFSyncMainWindow& w = window();
    TIdleCountingScheduler scheduler;
    w.SetScheduler(&scheduler);
    MainProcessMessages();
    EXPECT_EQ(scheduler.IdleCalls, 1);
    w.SetScheduler(nullptr);
    MainProcessMessages();
    EXPECT_EQ(scheduler.IdleCalls, 1);
}

TEST_F(WindowShellTest, SharedDialogsTakeTheProgramsTexts) {
    window().ApplySharedDialogCaptions();
    for (QWidget* dialog : {static_cast<QWidget*>(ChoiceDialog()), static_cast<QWidget*>(FInfoChoice())})
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Synchronizer"));
    EXPECT_EQ(ChoiceDialog()->btOK->text(), QStringLiteral("&OK"));
    EXPECT_EQ(ChoiceDialog()->btCancel->text(), QStringLiteral("&Cancel"));
    EXPECT_EQ(ChoiceDialog()->rgChoice->title(), QStringLiteral(" Choices "));
    EXPECT_EQ(FInfoChoice()->rgChoice->title(), QStringLiteral(" Choices "));
    EXPECT_EQ(FProgress()->CancelButtonCaption(), QStringLiteral("Cancel"));
}

TEST_F(WindowShellTest, PositionComesBackInTheNextWindow) {
    TFSyncMainWindow& w = window();
    w.setMinimumSize(0, 0);
    w.setGeometry(40, 50, 700, 530);
    const QString text = w.WindowPositionText();
    EXPECT_EQ(text.size(), 22);
    EXPECT_EQ(text.mid(10), QStringLiteral("700  530   0"));
    w.SaveWindowPosition();
    EXPECT_EQ(ReadSetting(QStringLiteral("PosFSyncMain"), SettingsRegistryMark), text);

    // A position of another length is no position.
    TFSyncMainWindow second(main());
    second.resize(760, 560);
    second.LoadWindowPosition();
    EXPECT_EQ(second.size(), QSize(700, 530));
    WriteSetting(QStringLiteral("PosFSyncMain"), QStringLiteral("1 2 3"), SettingsRegistryMark, true, false, 0, true);
    TFSyncMainWindow third(main());
    third.resize(760, 560);
    third.LoadWindowPosition();
    EXPECT_EQ(third.size(), QSize(760, 560));
}

TEST_F(WindowShellTest, OldSyntheticBackupsAndAutoResumeWithEncryptionRaiseTheReminder) {
    store({"Old"});
    // The profile as an older generation stored it: synthetic backup with file name encoding.
    QByteArray opt;
    const QByteArray n = FindStoredProfileName(QStringLiteral("Old"), opt);
    ASSERT_GE(opt.size(), 1793);
    opt[1168 - 1] = char(80);
    for (int pos : {712, 1791, 1792}) opt[pos - 1] = 'Y';
    WriteSideKeyRaw("opt_", n, profilekeys::Profiles, opt);
    ini_->UpdateFile();
    host_.BoxAnswer = IDNO;
    host_.QuestionAnswer = TDecisionOutcome::No;
    rebuild();
    QStringList asked = host_.Boxes;
    for (const TAskedQuestion& q : host_.Questions) asked << q.Msg;
    bool synthetic = false;
    for (const QString& q : asked) synthetic = synthetic || q.startsWith(QStringLiteral("Apparently you have been"));
    EXPECT_TRUE(synthetic);

    // A profile of the current generation asks nothing.
    main().lastsyntheticwarning = 0;
    host_.Boxes.clear();
    host_.Questions.clear();
    RenameOrDeleteProfileKeys(QStringLiteral("Old"));
    store({"New"});
    rebuild();
    EXPECT_TRUE(host_.Boxes.isEmpty());
    EXPECT_TRUE(host_.Questions.isEmpty());
}

TEST_F(WindowShellTest, PreviewKeepsStartSchedulerDisabledAndBringsTheWindowForward) {
    TFSyncMainWindow& w = window();
    EXPECT_TRUE(w.acStartScheduler->isEnabled());
    PreviewWindowShowing(true);
    EXPECT_FALSE(w.acStartScheduler->isEnabled());
    PreviewWindowShowing(false);
    EXPECT_TRUE(w.acStartScheduler->isEnabled());

    EXPECT_FALSE(w.isVisible());
    MakeMainProgramVisible();
    EXPECT_TRUE(w.isVisible());
    w.hide();
}

}  // namespace
