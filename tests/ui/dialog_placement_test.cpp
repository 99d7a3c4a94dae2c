/*
 * Checks where question and progress windows appear in relation to the main window and to each
 * other. QuestionDialogPlace is first tested as plain arithmetic on rectangles, then real dialogs
 * are shown and their frames measured. A fake main window supplies the frame, and the windowed
 * question host is installed where a progress window is needed. Both are registered as pointers
 * and must be unregistered before the objects go away.
 */
#include "ui/dialog_placement.h"

#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "test_settings.h"
#include "ui/progress_form.h"
#include "ui/question_dialog.h"
#include "ui/windowed_question_host.h"
#include "ui_test_support.h"

#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Stands in for the main window; an unset Frame means that there is none to align with.
class TFakeMainWindow : public IMainWindowGeometry {
public:
    std::optional<QRect> Frame;
    std::optional<QRect> MainWindowFrame() const override { return Frame; }
};

TEST(QuestionDialogPlace, SitsInTheMainWindowsCornerAndBelowTheProgressWindow) {
    const QRect desktop(0, 0, 1920, 1080);
    const QSize dialog(300, 120);
    // Centred means (1920 - 300) / 2 = 810 and (1080 - 120) / 2 = 480. In the corner, x is 100 +
    // 800 - 300 = 600 and y is 50 + 600 - 120 = 530. A progress window only ever moves the dialog
    // down, to 10 pixels below its end: one ending at 160 asks for 170, which is less than 530 and
    // changes nothing.
    struct Case {
        const char* Name;
        std::optional<QRect> Main;
        std::optional<QRect> Progress;
        QPoint Expected;
    } cases[] = {
        {"no main window: centred", std::nullopt, std::nullopt, {810, 480}},
        {"an empty main frame counts as none", QRect(), std::nullopt, {810, 480}},
        {"bottom-right corners meet", QRect(100, 50, 800, 600), std::nullopt, {600, 530}},
        {"a main window smaller than the dialog", QRect(200, 200, 100, 100), std::nullopt, {0, 180}},
        // The progress window ends at 600 + 60 = 660: the dialog's top goes to 670.
        {"below a progress window that reaches lower", QRect(100, 50, 800, 600), QRect(400, 600, 477, 60), {600, 670}},
        {"a progress window higher up changes nothing", QRect(100, 50, 800, 600), QRect(400, 100, 477, 60),
         {600, 530}},
        {"exactly 10 below already", QRect(100, 50, 800, 600), QRect(400, 460, 477, 60), {600, 530}},
        {"centred and below a progress window", std::nullopt, QRect(700, 500, 477, 60), {810, 570}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(QuestionDialogPlace(dialog, c.Main, c.Progress, desktop), c.Expected);
    }
}

TEST(QuestionDialogPlace, TheMainWindowIsAskedEachTime) {
    TFakeMainWindow fake;
    EXPECT_FALSE(MainWindowFrame().has_value());
    SetMainWindowGeometry(&fake);
    // A registered window without a frame counts the same as no window.
    EXPECT_FALSE(MainWindowFrame().has_value());
    fake.Frame = QRect(10, 20, 300, 200);
    EXPECT_EQ(MainWindowFrame(), QRect(10, 20, 300, 200));
    // The frame changes without a new registration, so a value cached at the first call would fail
    // here.
    fake.Frame = QRect(40, 20, 300, 200);
    EXPECT_EQ(MainWindowFrame(), QRect(40, 20, 300, 200));
    SetMainWindowGeometry(nullptr);
    EXPECT_FALSE(MainWindowFrame().has_value());
}

// The dialog itself, shown: where it stands when the user sees it.
class QuestionDialogPlacement : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        UseTestSettings(dir_);
        NoDialogs = false;
        SetMainWindowGeometry(&main_);
    }
    void TearDown() override {
        // main_ is a member of the fixture, so its pointer must be withdrawn before the fixture is
        // destroyed.
        SetMainWindowGeometry(nullptr);
        DropTestSettings();
    }
    // Asks a question and notes the dialog's frame while it shows.
    QRect Ask() {
        QRect seen;
        bool answered = false;
        std::function<void()> poll;
        // AskQuestion blocks, so this check is queued first and repeats until the dialog is the
        // active modal window. The locals it refers to stay valid because the call returns only
        // after the click.
        poll = [&] {
            auto* d = dynamic_cast<TFDecision*>(QApplication::activeModalWidget());
            if (!d) {
                QTimer::singleShot(0, poll);
                return;
            }
            // The frame is taken before the click, while the dialog still stands where the user
            // would see it.
            seen = d->frameGeometry();
            answered = true;
            d->btNein->click();
        };
        QTimer::singleShot(0, poll);
        TFDecision dialog;
        EXPECT_EQ(dialog.AskQuestion(QStringLiteral("Overwrite the file?"), true, false, QString(), 0, 0, stNone), 0);
        EXPECT_TRUE(answered);
        return seen;
    }
    TScopedTestScreen screen_;
    QTemporaryDir dir_;
    TFakeMainWindow main_;
};

TEST_F(QuestionDialogPlacement, CentredWithoutAMainWindowAndInItsCornerWithOne) {
    const QRect centred = Ask();
    ASSERT_FALSE(centred.isEmpty());
    // Centred: as much room left as right, above as below (an odd remainder may go either way).
    EXPECT_LE(std::abs(centred.left() - (1920 - 1 - centred.right())), 1);
    // QRect's bottom() is the last row inside the rectangle, so the free rows below number 1080 -
    // 1 - bottom.
    EXPECT_LE(std::abs(centred.top() - (1080 - 1 - centred.bottom())), 1);

    main_.Frame = QRect(300, 200, 900, 700);
    const QRect cornered = Ask();
    EXPECT_EQ(cornered.right(), QRect(300, 200, 900, 700).right());
    EXPECT_EQ(cornered.bottom(), QRect(300, 200, 900, 700).bottom());
    // The main window may change only the position of the dialog, not its size.
    EXPECT_EQ(cornered.size(), centred.size());
}

TEST_F(QuestionDialogPlacement, StaysClearOfTheAskingThreadsProgressWindow) {
    TWindowedQuestionHost host;
    // The host is installed before the progress starts, so that a real window exists for WindowOf
    // to find.
    SetQuestionHost(&host);
    main_.Frame = QRect(300, 200, 900, 700);
    TFProgress* progress = FProgress();
    ASSERT_NE(progress, nullptr);
    progress->Start(QStringLiteral("Copying"), 100);
    TFProgressForm* window = TFProgressForm::WindowOf(*progress);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    // Placed low on purpose: the main window ends at 900, so the dialog's usual place in the
    // corner would not be clear of it.
    window->move(400, 850);
    const QRect below = window->frameGeometry();
    const QRect seen = Ask();
    EXPECT_EQ(seen.top(), below.top() + below.height() + 10);
    // Only the vertical position gives way; the right edge stays at 300 + 900 - 1 = 1199.
    EXPECT_EQ(seen.right(), QRect(300, 200, 900, 700).right());

    // Hidden again, the progress window no longer pushes the question down.
    progress->Stop(true);
    ASSERT_FALSE(window->isVisible());
    EXPECT_EQ(Ask().bottom(), QRect(300, 200, 900, 700).bottom());
    progress->StopEntirely(true);
    // The host is a local object, so the global pointer is cleared before it goes out of scope.
    SetQuestionHost(nullptr);
}

TEST_F(QuestionDialogPlacement, TheProgressWindowSitsFiftyBelowTheMainWindowsTop) {
    TWindowedQuestionHost host;
    SetQuestionHost(&host);
    // The middle of the main window gives x = 300 + 423 / 2 = 511. If it is narrower than 477, the
    // difference is negative and the window sticks out on both sides: 1000 - 277 / 2 = 862, with
    // the halves cut to whole pixels.
    struct Case {
        const char* Name;
        std::optional<QRect> Main;
        QPoint Expected;  // for the 477 wide window
    } cases[] = {
        {"centred across the main window", QRect(300, 200, 900, 700), {300 + (900 - 477) / 2, 250}},
        {"a narrow main window", QRect(1000, 10, 200, 100), {1000 + (200 - 477) / 2, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        main_.Frame = c.Main;
        // Each case uses a new progress object, started after the frame is set, so its window is
        // placed for that frame.
        TFProgress progress;
        progress.Start(QStringLiteral("Listing"), 10);
        TFProgressForm* window = TFProgressForm::WindowOf(progress);
        ASSERT_NE(window, nullptr);
        // The expected positions are worked out for this width, so another width would make the
        // next check meaningless.
        ASSERT_EQ(window->width(), 477);
        EXPECT_EQ(window->pos(), c.Expected);
        progress.Stop(true);
    }
    SetQuestionHost(nullptr);
}

}  // namespace
