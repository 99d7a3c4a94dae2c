#include "dialogs_test_support.h"

#include "dialogs/copying_status.h"
#include "dialogs/program_actions.h"

#include <QAction>
#include <gtest/gtest.h>

namespace {

class ProgramActionsTest : public ::testing::Test {
protected:
    TScopedTestSettings Settings;
    TScopedTestScreen Screen;
    TScriptedQuestionHost Host;
};

TEST_F(ProgramActionsTest, CancelActionIsEnabledOnlyWhileAProgressWindowShows) {
    QAction* action = acCancel();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action, acCancel());
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_FALSE(action->isEnabled());
    {
        TFCopyingStatus window;
        EXPECT_TRUE(window.actions().contains(action));
        window.show();
        EXPECT_TRUE(action->isEnabled());
        window.hide();
        EXPECT_FALSE(action->isEnabled());
    }
    EXPECT_EQ(TFCopyingStatus::Current(), nullptr);
}

TEST_F(ProgramActionsTest, CancelActionCancelsTheShowingProgressWindow) {
    struct TCase {
        const char* Caption;
        TDecisionOutcome Answer;
        int Aborting;
        int Questions;
    };
    const TCase cases[] = {
        {"Cancel", TDecisionOutcome::Yes, 1, 1},
        {"Cancel", TDecisionOutcome::No, 0, 1},
        {"Cancel", TDecisionOutcome::RanOut, 0, 1},
        {"Skip", TDecisionOutcome::No, 1, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Caption) + " " + std::to_string(int(c.Answer)));
        Host.Answer = c.Answer;
        Host.Asked.clear();
        TFCopyingStatus window;
        window.btCancel->setText(QString::fromLatin1(c.Caption));
        window.show();
        acCancel()->trigger();
        EXPECT_EQ(window.Aborting.load(), c.Aborting);
        EXPECT_EQ(Host.Asked.size(), c.Questions);
    }
}

TEST_F(ProgramActionsTest, HiddenProgressWindowIsNotCancelled) {
    Host.Answer = TDecisionOutcome::Yes;
    TFCopyingStatus window;
    acCancelExecute();
    EXPECT_EQ(window.Aborting.load(), 0);
    EXPECT_TRUE(Host.Asked.isEmpty());
}

TEST_F(ProgramActionsTest, ShowingProgressDialogTakesTheCancelOrSkip) {
    struct TCase {
        bool CanCancel, CanSkip;
        bool Canceling, Skipping;
    };
    const TCase cases[] = {{true, true, true, false}, {false, true, false, true}, {false, false, false, false}};
    Host.Answer = TDecisionOutcome::Yes;
    Host.ProgressShows = true;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.CanCancel) + std::to_string(c.CanSkip));
        TFCopyingStatus window;
        window.show();
        TFProgress dialog;
        SetCurrentProgress(&dialog);
        dialog.StartMsg(QStringLiteral("Working"), c.CanCancel, QString(), c.CanSkip);
        ASSERT_TRUE(dialog.Visible());
        acCancelExecute();
        EXPECT_EQ(dialog.Canceling(), c.Canceling);
        EXPECT_EQ(dialog.Skipping(), c.Skipping);
        EXPECT_EQ(window.Aborting.load(), 0);
        dialog.StopEntirely();
        SetCurrentProgress(nullptr);
    }
    Host.ProgressShows = false;
}

}  // namespace
