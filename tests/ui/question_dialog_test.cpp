/*
 * Asks questions through the modal dialog and checks the answers: 1 for yes, 0 for no, -1 for
 * cancel. AskQuestion does not return until the window is answered, so a test first queues its
 * action with WhenShown, and the action then runs inside the dialog's own event loop. What the
 * action sees is copied into locals and compared after the call. Remembered answers live in the
 * settings, which are replaced by temporary ones and emptied around each test.
 */
#include "ui/question_dialog.h"

#include "foundation/settings_store.h"
#include "test_settings.h"
#include "ui_test_support.h"

#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

namespace {

// Runs Act on the question window as soon as it shows; a window nobody expected is closed and noted.
class QuestionDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        UseTestSettings(dir_);
        // A remembered answer would keep the window from showing, and so the queued action from
        // running.
        ForgetSkippedQuestions();
        NoDialogs = false;
    }
    void TearDown() override {
        // A watch for a window that never came ends with its test.
        *alive_ = false;
        QCoreApplication::processEvents();
        ForgetSkippedQuestions();
        DropTestSettings();
    }
    // Looks for the dialog from a zero-length timer and queues itself again until it finds one, so
    // it has to be called before the blocking AskQuestion. Act runs once for each call, and shown_
    // counts those runs.
    void WhenShown(std::function<void(TFDecision&)> Act) {
        // The shared flag is captured by value and so outlives the fixture; it is tested before
        // anything is reached through this.
        QTimer::singleShot(0, [this, Act, alive = alive_] {
            if (!*alive) return;
            // The cast gives null both when no modal window is up and when it is of another type;
            // in either case the watch goes on.
            auto* dialog = dynamic_cast<TFDecision*>(QApplication::activeModalWidget());
            if (!dialog) {
                WhenShown(Act);
                return;
            }
            ++shown_;
            Act(*dialog);
        });
    }

    TScopedTestScreen screen_;
    QTemporaryDir dir_;
    int shown_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

TEST_F(QuestionDialogTest, ACountDownNamesTheDefaultCountsDownAndAnswersIt) {
    QStringList labels;
    bool skipVisible = true, cancelVisible = true;
    QString caption, yes, no;
    // Visibility has to be read in here, since after the answer the whole window is hidden and
    // each control would report false.
    WhenShown([&](TFDecision& d) {
        caption = d.windowTitle();
        yes = d.btJa->text();
        no = d.btNein->text();
        skipVisible = d.cbSkip->isVisible();
        cancelVisible = d.btCancel->isVisible();
        labels << d.CountDownLabel->text();
        // The ticks are called by hand, so no real seconds pass: one takes 30 to 29, 28 more take
        // it to 1, and the last one ends the question with the default.
        d.Timer1Timer();
        labels << d.CountDownLabel->text();
        for (int i = 0; i < 28; ++i) d.Timer1Timer();
        labels << d.CountDownLabel->text();
        d.Timer1Timer();
    });
    TFDecision dialog;
    EXPECT_EQ(dialog.AskQuestion(QStringLiteral("Delete?"), false, false, QString(), 30, 0, stNone), 0);
    EXPECT_EQ(shown_, 1);
    EXPECT_EQ(caption, QStringLiteral("Question"));
    EXPECT_EQ(yes, QStringLiteral("&Yes"));
    EXPECT_EQ(no, QStringLiteral("&No"));
    EXPECT_FALSE(skipVisible);
    EXPECT_FALSE(cancelVisible);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("NOTE: in 30 seconds, No will be assumed."),
                                   QStringLiteral("NOTE: in 29 seconds, No will be assumed."),
                                   QStringLiteral("NOTE: in 1 seconds, No will be assumed.")}));
}

TEST_F(QuestionDialogTest, ButtonsAndEscapeGiveTheirAnswers) {
    // Closing the window by other means gives 0, not -1, even where Cancel is offered and the
    // default is yes.
    struct Case {
        const char* Name;
        bool CanCancel;
        std::function<void(TFDecision&)> Act;
        int Answer;
    } cases[] = {
        {"yes", false, [](TFDecision& d) { d.btJa->click(); }, 1},
        {"no", true, [](TFDecision& d) { d.btNein->click(); }, 0},
        {"escape with cancel", true,
         [](TFDecision& d) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&d, &esc);
         },
         -1},
        // Without a Cancel button Escape does nothing: the question stays until answered.
        {"escape without cancel", false,
         [](TFDecision& d) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&d, &esc);
             // Had Escape closed the window, this click would be left out and the answer would not
             // be 1. The click also ends the question, which would otherwise keep AskQuestion
             // waiting.
             if (d.isVisible()) d.btJa->click();
         },
         1},
        {"closed otherwise", true, [](TFDecision& d) { d.close(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WhenShown(c.Act);
        TFDecision dialog;
        EXPECT_EQ(dialog.AskQuestion(QStringLiteral("Go on?"), true, c.CanCancel, QStringLiteral("Title"), 0, 0, stNone),
                  c.Answer);
    }
}

TEST_F(QuestionDialogTest, ATickedBoxIsRememberedAndTheNextQuestionShowsNoWindow) {
    bool skipVisible = false;
    WhenShown([&](TFDecision& d) {
        skipVisible = d.cbSkip->isVisible();
        d.cbSkip->setChecked(true);
        d.btJa->click();
    });
    {
        TFDecision dialog;
        EXPECT_EQ(dialog.AskQuestion(QStringLiteral("Remove?"), false, false, QString(), 0, 7, stStoreReply), 1);
    }
    EXPECT_TRUE(skipVisible);
    // The position in both strings is the question's number: for question 7, six fillers come
    // first and the seventh character holds the entry, Y for skipped and Y for the answer yes.
    EXPECT_EQ(ReadSettingA(QStringLiteral("SkippedQuestions"), QStringLiteral("Main")), "NNNNNNY");
    EXPECT_EQ(ReadSettingA(QStringLiteral("SkippedQuestionsAnswers"), QStringLiteral("Main")), "******Y");
    // This action answers no, so a window that did show would turn the result into 0 and raise
    // shown_ to 2. It stays queued through the AskQ call below and ends in TearDown.
    WhenShown([](TFDecision& d) { d.btNein->click(); });
    {
        TFDecision dialog;
        EXPECT_EQ(dialog.AskQuestion(QStringLiteral("Remove?"), false, false, QString(), 0, 7, stStoreReply), 1);
    }
    EXPECT_EQ(shown_, 1);
    // Through AskQ and the host hook as well.
    struct THost : TWindowlessQuestionHost {
        // Forwards to the real dialog, so a question that was not skipped would open a window here
        // too.
        TDecisionOutcome QuestionDialog(const TQuestion& Q, bool& SkipTicked) override {
            return ShowQuestionDialog(Q, SkipTicked);
        }
    } host;
    SetQuestionHost(&host);
    EXPECT_EQ(AskQ(QStringLiteral("Remove?"), false, false, stStoreReply, 7, 0), 1);
    // The host is a local object and must be taken out before it goes out of scope.
    SetQuestionHost(nullptr);
    EXPECT_EQ(shown_, 1);
}

TEST_F(QuestionDialogTest, EscEndeRenamesCancelAndTheLayoutHoldsEveryLine) {
    QString cancel;
    QRect label, yes, countDown;
    QSize client;
    WhenShown([&](TFDecision& d) {
        // The text "(Esc=Ende)" in the question gives the Cancel button its caption. The
        // rectangles are taken while the window is laid out and showing.
        cancel = d.btCancel->text();
        label = d.Label1->geometry();
        yes = d.btJa->geometry();
        countDown = d.CountDownLabel->geometry();
        client = d.size();
        d.btCancel->click();
    });
    TFDecision dialog;
    EXPECT_EQ(dialog.AskQuestion(QStringLiteral("Stop the run? (Esc=Ende)"), true, true, QString(), 5, 0, stNone), -1);
    EXPECT_EQ(cancel, QStringLiteral("Ende"));
    // The rows follow one another from top to bottom, question, buttons, countdown, with at least
    // 10 pixels between them and to the right and lower edges.
    EXPECT_GE(yes.top(), label.bottom() + 10);
    EXPECT_GE(countDown.top(), yes.bottom() + 10);
    EXPECT_GE(client.width(), label.right() + 10);
    EXPECT_GE(client.width(), countDown.right() + 10);
    EXPECT_GE(client.height(), countDown.bottom() + 10);
}

}  // namespace
