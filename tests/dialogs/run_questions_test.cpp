// The run's three question dialogs: the choice with file details and the two timed questions.
#include "dialogs_test_support.h"

#include "dialogs/run_questions.h"

#include <QFontMetrics>
#include <QTimer>

namespace {

// Checks the answers, labels and time-outs of three question dialogs. The choice dialog is one
// shared object reached through FInfoChoice, so a test can find it as an earlier question left it,
// while the safety and conflict dialogs are built fresh on the stack. Modal calls block, so an
// answer is queued with a zero timer before the call and runs inside the dialog's event loop. The
// time-outs are tested by calling Timer1Timer by hand, 120 calls standing for the whole
// count-down.
class RunQuestionsTest : public ::testing::Test {
protected:
    TScopedTestSettings Settings;
    TScopedTestScreen Screen;
    const QStringList Four{QStringLiteral("Retry"), QStringLiteral("Skip"), QStringLiteral("Skip all"),
                           QStringLiteral("Never ask")};

    // Asks the choice dialog, answering it with Answer once it shows.
    int choose(const QStringList& Choices, const std::function<void(TFInfoChoice&)>& Answer, int Default = 1) {
        // The timer must be set before Choose, which does not return until the dialog is answered.
        // Answer is copied into the lambda, so it does not depend on the caller's reference.
        TFInfoChoice* dialog = FInfoChoice();
        QTimer::singleShot(0, dialog, [dialog, Answer] { Answer(*dialog); });
        return dialog->Choose(QStringLiteral("The file is locked."), Choices, QStringLiteral("/l/a.txt"),
                              QStringLiteral("/r/a.txt"), QStringLiteral("10 Bytes"), QStringLiteral("12 Bytes"),
                              QStringLiteral("2026-01-01"), QStringLiteral("2026-01-02"), Default);
    }
};

// Results count from 1 and 0 means no answer: Items[2] gives 3, and the default 2 comes back as 2.
// Ticking the box for future cases gives 5 with four answers, one past the last, so a caller can
// tell it from picking the fourth.
TEST_F(RunQuestionsTest, ChoiceAnswers) {
    struct TCase {
        const char* Name;
        std::function<void(TFInfoChoice&)> Answer;
        int Result;
    };
    const TCase cases[] = {
        {"skip future",
         [](TFInfoChoice& d) {
             d.cbSkipFuture->click();
             d.btOK->click();
         },
         5},
        {"third",
         [](TFInfoChoice& d) {
             d.Items[2]->click();
             d.btOK->click();
         },
         3},
        {"default", [](TFInfoChoice& d) { d.btOK->click(); }, 2},
        {"cancel", [](TFInfoChoice& d) { d.btCancel->click(); }, 0},
        {"closed", [](TFInfoChoice& d) { d.reject(); }, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(choose(Four, c.Answer, 2), c.Result);
        // The dialog is reused by the next row, so it must be hidden again whichever way it was
        // answered.
        EXPECT_FALSE(FInfoChoice()->isVisible());
    }
}

// ItemIndex counts from 0, so 3 is the fourth answer, unlike the result of Choose, which counts
// from 1.
TEST_F(RunQuestionsTest, SkipFutureSelectsTheLastAnswerAndOtherAnswersClearIt) {
    bool lastSelected = false, clearedAgain = false;
    choose(Four, [&](TFInfoChoice& d) {
        d.cbSkipFuture->click();
        lastSelected = d.ItemIndex() == 3;
        d.Items[0]->click();
        clearedAgain = !d.cbSkipFuture->isChecked();
        d.btCancel->click();
    });
    EXPECT_TRUE(lastSelected);
    EXPECT_TRUE(clearedAgain);
}

TEST_F(RunQuestionsTest, ChoiceFillsFileDetailsAndAdaptsItsAnswers) {
    QString source, dest, sourceSize;
    int items = 0;
    // Asking with four answers first makes the next question prove that the old buttons are
    // removed: two must remain, not six.
    choose(Four, [&](TFInfoChoice& d) { d.btCancel->click(); });
    choose({QStringLiteral("Yes"), QStringLiteral("No")}, [&](TFInfoChoice& d) {
        source = d.lbSourceFile->text();
        dest = d.lbDestFile->text();
        sourceSize = d.lbSourceSize->text();
        items = int(d.Items.size());
        d.btCancel->click();
    });
    EXPECT_EQ(items, 2);
    EXPECT_EQ(source, QStringLiteral("Source File"));
    EXPECT_EQ(dest, QStringLiteral("Destination File"));
    EXPECT_EQ(sourceSize, QStringLiteral("10 Bytes"));

    // Without a source the other file is the target; without a destination its labels are empty.
    TFInfoChoice* dialog = FInfoChoice();
    // The helper passes a source path in all its calls, so this question is asked directly, again
    // with the click queued ahead.
    QTimer::singleShot(0, dialog, [dialog] { dialog->btCancel->click(); });
    dialog->Choose(QStringLiteral("m"), Four, QString(), QStringLiteral("/r/x"), QString(), QStringLiteral("1"),
                   QString(), QStringLiteral("d"), 1);
    EXPECT_EQ(dialog->lbDestFile->text(), QStringLiteral("Target File"));
    EXPECT_TRUE(dialog->lbSourceFile->text().isEmpty());
    EXPECT_EQ(dialog->Items.size(), 4);
}

TEST_F(RunQuestionsTest, WideAnswerWidensTheForm) {
    TFInfoChoice* dialog = FInfoChoice();
    const QString wide(120, u'W');
    // Both widths are read before the question, as asking it changes them.
    const int formWidth = dialog->width(), groupWidth = dialog->rgChoice->width();
    const int textWidth = QFontMetrics(dialog->font()).horizontalAdvance(wide);
    // Guards the premise: if the text fitted into the group, the form would have no reason to grow
    // and the sum below would not apply.
    ASSERT_GT(textWidth + 40, groupWidth);
    choose({wide, QStringLiteral("No")}, [](TFInfoChoice& d) { d.btCancel->click(); });
    // The form grows by what the text plus 40 exceeds the group. With a group of 300 and a text of
    // 1200, for example, it would grow by 940.
    EXPECT_EQ(dialog->width(), formWidth + textWidth + 40 - groupWidth);
}

TEST_F(RunQuestionsTest, SafetyDialogCountsDownToIgnore) {
    TFSafetyConfirmations dialog;
    QList<int> raisedOnTicks;
    int tick = 0;
    // Records the tick at which the dialog raises itself; a raise on show would appear in the list
    // as 0.
    dialog.BringToFront = [&] { raisedOnTicks << tick; };
    dialog.show();
    EXPECT_TRUE(dialog.lbSeconds->isHidden());
    tick = 1;
    dialog.Timer1Timer();
    EXPECT_EQ(dialog.lbSeconds->text(), QStringLiteral("NOTE: in 119 seconds, the profile will continue without deletions."));
    EXPECT_FALSE(dialog.lbSeconds->isHidden());
    // After 119 ticks the dialog is still open, and the 120th closes it with the answer that skips
    // deletions.
    for (tick = 2; tick <= 119; ++tick) dialog.Timer1Timer();
    EXPECT_TRUE(dialog.isVisible());
    tick = 120;
    dialog.Timer1Timer();
    EXPECT_EQ(dialog.result(), mrIgnore);
    EXPECT_FALSE(dialog.isVisible());
    // The first tick raises it and then each thirtieth after that; the next would be 121, but the
    // dialog has closed at 120.
    EXPECT_EQ(raisedOnTicks, (QList<int>{1, 31, 61, 91}));
}

TEST_F(RunQuestionsTest, SafetyDialogButtons) {
    struct TCase {
        const char* Button;
        int Result;
    };
    const TCase cases[] = {{"btConfirm", mrOk}, {"btNoDeletions", mrIgnore}, {"btCancel", mrCancel}};
    for (const TCase& c : cases) {
        TFSafetyConfirmations dialog;
        // The button is looked up by object name, so renaming it in the dialog breaks this test.
        QTimer::singleShot(0, &dialog, [&] { dialog.findChild<QPushButton*>(QString::fromLatin1(c.Button))->click(); });
        EXPECT_EQ(dialog.ShowModal(), c.Result) << c.Button;
    }
}

TEST_F(RunQuestionsTest, ConflictPromptDirectionsAndTimeOut) {
    {
        TFConflictPrompt prompt;
        QTimer::singleShot(0, &prompt, [&] { prompt.btCopyL2R->click(); });
        EXPECT_EQ(prompt.ShowModal(), mrOk);
        EXPECT_TRUE(prompt.CopyL2R);
        EXPECT_FALSE(prompt.CopyR2L);
    }
    {
        TFConflictPrompt prompt;
        QTimer::singleShot(0, &prompt, [&] { prompt.btCopyR2L->click(); });
        EXPECT_EQ(prompt.ShowModal(), mrOk);
        EXPECT_TRUE(prompt.CopyR2L);
    }
    TFConflictPrompt prompt;
    // Hidden, the ticks count nothing.
    for (int i = 0; i < 130; ++i) prompt.Timer1Timer();
    // The 130 hidden ticks exceed the 120 that end the question, so a counter running while hidden
    // would have timed out before the user saw anything.
    EXPECT_EQ(prompt.Counter, 0);
    prompt.show();
    prompt.Timer1Timer();
    EXPECT_EQ(prompt.lbSeconds->text(),
              QStringLiteral("NOTE: in 119 seconds, the profile will continue without copying these files."));
    // One visible tick has been made already, and these 119 bring it to 120.
    for (int i = 1; i < 120; ++i) prompt.Timer1Timer();
    EXPECT_EQ(prompt.result(), mrIgnore);
    // A time-out must choose no direction, since the caller copies by these two flags.
    EXPECT_FALSE(prompt.CopyL2R || prompt.CopyR2L);
}

}  // namespace
