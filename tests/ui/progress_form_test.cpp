/*
 * Drives progress objects the way a long-running job would and checks the window that the host
 * shows for them. Start, StartMsg, or UpdateMsg on a hidden window opens a phase and Stop ends
 * one; Report returns false once Cancel was pressed, which tells the job to give up. The window's
 * buttons and box write back into the progress object, and a later drawing carries the object's
 * values to the screen. The fixture supplies temporary settings, a test screen and the host, which
 * is installed before a phase starts.
 */
#include "ui_test_support.h"

#include "foundation/localization.h"
#include "foundation/question_host.h"
#include "profile/app_state.h"
#include "ui/progress_form.h"
#include "ui/windowed_question_host.h"

#include <QKeyEvent>
#include <QMainWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <thread>

#include "test_settings.h"

namespace {

class ProgressWindow : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestSettings(dir);
        SetQuestionHost(&host);
    }
    void TearDown() override {
        // The progress object is released while the host is still installed; clearing the host
        // first would destroy it with no host set.
        progress.reset();
        SetQuestionHost(nullptr);
        DropTestSettings();
    }
    // The window is looked up anew on each call and is null while the host has none for this
    // object, which the worker test relies on.
    TFProgressForm* window() { return host.ProgressWindow(*progress); }
    QTemporaryDir dir;
    TScopedTestScreen screen;
    TWindowedQuestionHost host;
    std::unique_ptr<TFProgress> progress = std::make_unique<TFProgress>();
};

TEST_F(ProgressWindow, WebSiteListingOffersParseAllPagesAndTheUsersChoiceReachesTheListing) {
    auto list = std::make_unique<TFListProgress>();
    // The reference keeps the derived type within reach after the pointer moves into the
    // base-typed member; the object itself stays where it is.
    TFListProgress& listing = *list;
    progress = std::move(list);
    // A web-site source makes its list-progress window taller; the box starts as the profile says.
    listing.Height = 362;
    listing.cbParseHTML = true;
    listing.StartMsg(QStringLiteral("Reading folders"));
    TFProgressForm* w = window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->cbParseHTML->isVisible());
    EXPECT_EQ(w->cbParseHTML->text(), QStringLiteral("Parse All Pages"));
    EXPECT_TRUE(w->cbParseHTML->isChecked());
    // Below the buttons and inside the window.
    EXPECT_GE(w->cbParseHTML->y(), w->CancelButton->y() + w->CancelButton->height());
    EXPECT_LE(w->cbParseHTML->geometry().bottom(), w->height());

    w->cbParseHTML->click();
    EXPECT_FALSE(listing.cbParseHTML);
    // The engine unchecks it itself at the profile's parse limit: the next drawing follows.
    listing.cbParseHTML = true;
    // The caption change is what brings about that drawing.
    listing.Label1.SetCaption(QStringLiteral("Parsing"));
    EXPECT_TRUE(w->cbParseHTML->isChecked());
    listing.Stop(true);
}

TEST_F(ProgressWindow, OtherDialogsShowNoParseBox) {
    // The second case is the same class as in the test above with its height left at the default,
    // so the box depends on more than the dialog's type.
    struct Case {
        const char* Name;
        std::function<std::unique_ptr<TFProgress>()> Make;
    } cases[] = {
        {"a plain progress dialog", [] { return std::make_unique<TFProgress>(); }},
        {"the list-progress window of other sources", [] { return std::make_unique<TFListProgress>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        progress = c.Make();
        progress->StartMsg(QStringLiteral("Reading folders"));
        ASSERT_NE(window(), nullptr);
        EXPECT_FALSE(window()->cbParseHTML->isVisible());
        progress->Stop(true);
    }
}

TEST_F(ProgressWindow, NestedPhasesKeepTheWindowUntilTheOutermostStops) {
    QMainWindow main;
    main.setGeometry(100, 100, 800, 600);
    main.show();
    QApplication::setActiveWindow(&main);
    progress->Start(QStringLiteral("Outer"), 100);
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_TRUE(window()->CancelButton->isVisible());
    EXPECT_EQ(window()->CancelButton->text(), QStringLiteral("Cancel"));
    // The click makes Report return false, and starting the inner phase clears that cancel again.
    window()->CancelButton->click();
    EXPECT_FALSE(progress->Report(10));
    progress->Start(QStringLiteral("Inner"), 50);
    EXPECT_FALSE(progress->Canceling());
    // The bar takes over the inner phase's range, 50 in place of 100. The count goes from 2 to 1
    // at the first Stop, which leaves the window up; the second Stop hides it.
    EXPECT_EQ(window()->ProgressBar1->maximum(), 50);
    EXPECT_EQ(progress->StatusCount(), 2);
    progress->Stop(false);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(progress->StatusCount(), 1);
    progress->Stop(false);
    EXPECT_FALSE(window()->isVisible());
    EXPECT_TRUE(main.isEnabled());
}

TEST_F(ProgressWindow, UpdateMsgOnAHiddenWindowIsAPhaseOfItsOwn) {
    // No Start precedes this call, so it opens a phase itself and the count goes from 0 to 1. The
    // second UpdateMsg finds the window showing and changes the text alone, so one Stop is enough
    // to close it.
    progress->UpdateMsg(QStringLiteral("Connecting"));
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_TRUE(window()->Label1->isVisible());
    EXPECT_FALSE(window()->ProgressBar1->isVisible());
    EXPECT_EQ(window()->Label1->text(), QStringLiteral("Connecting"));
    EXPECT_EQ(progress->StatusCount(), 1);
    progress->UpdateMsg(QStringLiteral("Still connecting"));
    EXPECT_EQ(progress->StatusCount(), 1);
    EXPECT_EQ(window()->Label1->text(), QStringLiteral("Still connecting"));
    progress->Stop();
    EXPECT_FALSE(window()->isVisible());
}

TEST_F(ProgressWindow, CancelHoldsUntilTheNextStart) {
    progress->Start(QStringLiteral("Copying"), 10);
    window()->CancelButton->click();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(progress->Report(i));
    EXPECT_FALSE(progress->Report(-1));
    progress->Stop();
    // Stop leaves the cancel standing, so a caller can still ask for it afterwards; the next Start
    // clears it.
    EXPECT_TRUE(progress->Canceling());
    progress->Start(QStringLiteral("Again"), 10);
    EXPECT_TRUE(progress->Report(1));
    progress->Stop();
}

TEST_F(ProgressWindow, SkipButtonBesideCancel) {
    progress->Start(QStringLiteral("Listing"), 10, true, false, true);
    TFProgressForm* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->btSkip->isVisible());
    // Cancel begins 16 pixels to the right of the Skip button's end, and the window ends 6 pixels
    // below the buttons. Without buttons it ends 3 pixels above their top, which cuts them off
    // from view.
    EXPECT_EQ(w->CancelButton->Left(), w->btSkip->Left() + w->btSkip->Width() + 16);
    EXPECT_EQ(w->height(), w->CancelButton->Top() + w->CancelButton->Height() + 6);
    w->btSkip->click();
    EXPECT_TRUE(progress->Skipping());
    // Skipping is a flag of its own: Report still returns true, and the next Start clears the
    // flag.
    EXPECT_TRUE(progress->Report(1));
    progress->Stop();
    progress->Start(QStringLiteral("No buttons"), 10, false, false, false);
    EXPECT_EQ(w->height(), w->CancelButton->Top() - 3);
    EXPECT_FALSE(progress->Skipping());
    progress->StopEntirely();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(progress->StatusCount(), 0);
}

TEST_F(ProgressWindow, ALongSkipTextWidensTheSkipButton) {
    struct TCase {
        QString text;
        // The two texts differ by one character: 9 characters give a width of 127, 8 give 97.
        int width;
    } cases[] = {{QStringLiteral("Skip it!!"), 127}, {QStringLiteral("Skip it!"), 97}};
    for (const TCase& c : cases) {
        // The texts are global, so those of the previous round are dropped before the new list is
        // loaded. The form has to be built after that to pick up its caption.
        FinalizeLocalization();
        InitializeLocalization();
        QStringList lines{QStringLiteral("txtSkip='") + c.text + QStringLiteral("';")};
        ShowLocalizationErrors = false;
        LoadLocalizationFile(QString(), &lines, false);
        TFProgress p;
        TFProgressForm form(p);
        EXPECT_EQ(form.btSkip->Width(), c.width) << c.text.toStdString();
        EXPECT_EQ(form.btSkip->text(), c.text);
    }
    // Without this the last skip text and the muted errors would carry over into later tests.
    FinalizeLocalization();
    InitializeLocalization();
    ShowLocalizationErrors = true;
}

TEST_F(ProgressWindow, NothingShowsOnAWorkerOrInThreadRunMode) {
    bool reported = false;
    std::thread([&] {
        progress->Start(QStringLiteral("Worker"), 10);
        // Report must return true although nothing shows, or the job would take it for a cancel.
        // The join comes before the result is read, so the flag needs no lock.
        reported = progress->Report(1);
    }).join();
    EXPECT_TRUE(reported);
    EXPECT_EQ(window(), nullptr);
    EXPECT_FALSE(progress->IsBeingUsed());

    AppState().ThreadRunMode = true;
    progress->Start(QStringLiteral("Thread run"), 10);
    progress->SetCanceling(true);
    // Even a cancel set by hand does not stop a job in this mode.
    EXPECT_TRUE(progress->Report(1));
    EXPECT_EQ(window(), nullptr);
    EXPECT_FALSE(progress->IsBeingUsed());
    // The mode is global and would keep later tests from getting a window.
    AppState().ThreadRunMode = false;
}

TEST_F(ProgressWindow, StopEntirelyWithFreeGivesANewDialog) {
    TFProgress* first = FProgress();
    first->Start(QStringLiteral("A"), 5);
    first->Start(QStringLiteral("B"), 5);
    EXPECT_NE(host.ProgressWindow(*first), nullptr);
    first->StopEntirely(true);
    // The first pointer is dangling from here on. The new object may get the same address, so the
    // checks look at its window and its phases instead of comparing the two pointers.
    TFProgress* second = FProgress();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(host.ProgressWindow(*second), nullptr);
    EXPECT_FALSE(second->IsBeingUsed());
}

TEST_F(ProgressWindow, NeitherCloseNorEscapeEndsAShowingWindow) {
    progress->Start(QStringLiteral("Deleting"), 10);
    TFProgressForm* w = window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible());
    // close() returns false when the window refuses the close event. Neither that nor Escape
    // counts as a cancel or ends the phase.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &esc);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(progress->Canceling());
    EXPECT_EQ(progress->StatusCount(), 1);
    progress->Stop(false);
    EXPECT_FALSE(w->isVisible());
    // Hidden, it may be closed.
    EXPECT_TRUE(w->close());
}

}  // namespace
