/*
 * Drives the log-on dialog through its modal show and checks the count-down, the reaction to a
 * shutdown, the returned values, the layout and the registration with the main window. A modal
 * show blocks, so each test queues its actions beforehand, directly or through WhenShown, and
 * these must close the dialog or the test would hang. The actions stop Timer1 and call Timer1Timer
 * by hand, so that 120 ticks take no real waiting. The shutdown flag and the window host are
 * shared by the whole program and have to be put back after use.
 */
#include "ui/logon_dialog.h"

#include "foundation/system_info.h"
#include "profile/app_state.h"
#include "ui/text_dialog.h"
#include "test_settings.h"
#include "ui_test_support.h"

#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs Act on the log-on dialog as soon as its modal show has begun.
void WhenShown(std::function<void(TFUserAccount&)> Act) {
    // If the dialog isn't the active modal window yet, the function queues itself again and so
    // retries on each pass of the event loop. Act is captured by copy because the timer fires
    // after this function has returned.
    QTimer::singleShot(0, [Act] {
        auto* d = dynamic_cast<TFUserAccount*>(QApplication::activeModalWidget());
        if (!d) {
            WhenShown(Act);
            return;
        }
        // The ticks come from the test alone.
        d->Timer1->stop();
        Act(*d);
    });
}

// Records the main window's calls around the dialog.
class TRecordingHost : public IAppWindowHost {
public:
    QStringList Calls;
    QObject* Current = nullptr;
    intptr_t AppWindowHandle() override { return 0; }
    bool IsMinimized() override { return false; }
    bool IsShown() override { return true; }
    void Restore() override {}
    void RememberVisibility() override { Calls << QStringLiteral("remember"); }
    void RestoreRememberedVisibility() override { Calls << QStringLiteral("restore"); }
    QObject* CurrentModalDialog() override { return Current; }
    void SetCurrentModalDialog(QObject* Dialog) override {
        // Logs the object name of what is registered, or "previous" when the registration is
        // cleared with null. The order of the entries in Calls is what the tests compare.
        Calls << (Dialog ? Dialog->objectName() : QStringLiteral("previous"));
        Current = Dialog;
    }
};

class LogOnDialog : public ::testing::Test {
protected:
    void SetUp() override { UseTestSettings(settings_); }
    void TearDown() override {
        // Reset here as well, so that a test which ends early can't leave the flag set for the
        // next one.
        AppState().ShuttingDown = false;
        DropTestSettings();
    }
    TScopedTestScreen screen_;
    QTemporaryDir settings_;
};

TEST_F(LogOnDialog, CountsDownAndClosesAfterOneHundredTwentyTicks) {
    QString user = QStringLiteral("alice"), domain = QStringLiteral("HOME"), password = QStringLiteral("secret");
    QStringList seen;
    bool openAfter119 = false;
    bool labelHiddenAtEnd = false;
    WhenShown([&](TFUserAccount& d) {
        seen << d.lbSeconds->text();
        // This typed name must not reach the caller, since running out of time leaves the passed
        // values as they were.
        d.edUser->setText(QStringLiteral("mallory"));
        // The label is recorded once before any tick, after each of the first three and after the
        // 119th, which gives the five entries checked below. With 120 seconds in all, the first
        // tick shows 119 and the 119th shows 1.
        for (int i = 0; i < 119; ++i) {
            d.Timer1Timer();
            if (i < 3) seen << d.lbSeconds->text();
        }
        seen << d.lbSeconds->text();
        openAfter119 = d.isVisible();
        // The 120th tick closes the dialog and hides the label, so a text for 0 seconds is not
        // shown.
        d.Timer1Timer();
        labelHiddenAtEnd = d.lbSeconds->isHidden();
    });
    EXPECT_FALSE(AskLogOnInformation(user, domain, password, true, QString()));
    ASSERT_EQ(seen.size(), 5);
    EXPECT_EQ(seen[0], QString());
    EXPECT_EQ(seen[1], QStringLiteral("NOTE: in 119 seconds, this dialog will close automatically."));
    EXPECT_EQ(seen[2], QStringLiteral("NOTE: in 118 seconds, this dialog will close automatically."));
    EXPECT_EQ(seen[3], QStringLiteral("NOTE: in 117 seconds, this dialog will close automatically."));
    EXPECT_EQ(seen[4], QStringLiteral("NOTE: in 1 seconds, this dialog will close automatically."));
    EXPECT_TRUE(openAfter119);
    EXPECT_TRUE(labelHiddenAtEnd);
    EXPECT_EQ(user, QStringLiteral("alice"));
    EXPECT_EQ(domain, QStringLiteral("HOME"));
    EXPECT_EQ(password, QStringLiteral("secret"));
}

TEST_F(LogOnDialog, TheTimeOutEndsWithIgnore) {
    TFUserAccount d;
    d.UseTimeout = true;
    QTimer::singleShot(0, &d, [&] {
        d.Timer1->stop();
        for (int i = 0; i < 120; ++i) d.Timer1Timer();
    });
    // The modal result sets a time-out apart from a cancel, which AskLogOnInformation reports
    // alike as false.
    EXPECT_EQ(d.DoShowModal(), mrIgnore);
}

TEST_F(LogOnDialog, AShutdownClosesOnlyADialogWithTimeOut) {
    for (bool timeout : {true, false}) {
        TFUserAccount d;
        d.UseTimeout = timeout;
        bool stillOpen = false;
        QTimer::singleShot(0, &d, [&] {
            d.Timer1->stop();
            AppState().ShuttingDown = true;
            // One tick is enough: with a time-out the dialog closes at once, long before its 120
            // ticks, and without one the flag has no effect.
            d.Timer1Timer();
            stillOpen = d.isVisible();
            AppState().ShuttingDown = false;
            // The dialog without a time-out is still open here and needs a click to end the modal
            // show, hence the result mrCancel for that case.
            if (stillOpen) d.btCancel->click();
        });
        const int result = d.DoShowModal();
        EXPECT_EQ(result, timeout ? mrIgnore : mrCancel) << timeout;
        EXPECT_EQ(stillOpen, !timeout) << timeout;
    }
}

TEST_F(LogOnDialog, WithoutTimeOutItStaysAndComesToTheTopEveryThirtyTicks) {
    TFUserAccount d;
    d.UseTimeout = false;
    int raisedAfter1 = 0, raisedAfter30 = 0, raisedAfter31 = 0;
    bool open = false;
    QString label = QStringLiteral("unchanged");
    QTimer::singleShot(0, &d, [&] {
        d.Timer1->stop();
        d.Timer1Timer();
        raisedAfter1 = d.TimesBroughtToTop;
        // Runs ticks 2 to 30, none of which raises the dialog again; the 31st does.
        for (int i = 1; i < 30; ++i) d.Timer1Timer();
        raisedAfter30 = d.TimesBroughtToTop;
        d.Timer1Timer();
        raisedAfter31 = d.TimesBroughtToTop;
        // Adds 169 ticks to the 31 already made, 200 in all. The next raise after tick 181 would
        // come at 211, so the total stays at 7.
        for (int i = 31; i < 200; ++i) d.Timer1Timer();
        open = d.isVisible();
        label = d.lbSeconds->text();
        d.btOK->click();
    });
    EXPECT_EQ(d.DoShowModal(), mrOk);
    EXPECT_EQ(raisedAfter1, 1);
    EXPECT_EQ(raisedAfter30, 1);
    EXPECT_EQ(raisedAfter31, 2);
    EXPECT_TRUE(open);
    EXPECT_EQ(label, QString());
    EXPECT_EQ(d.TimesBroughtToTop, 7);  // ticks 1, 31, 61, ..., 181
}

TEST_F(LogOnDialog, TheUserNameIsTrimmedThePasswordIsNot) {
    QString user, domain, password;
    WhenShown([](TFUserAccount& d) {
        d.edUser->setText(QStringLiteral("  bob  "));
        // The domain is trimmed like the user name; blanks in a password are kept because they may
        // belong to it.
        d.edDomain->setText(QStringLiteral(" WORK "));
        d.edPassword->setText(QStringLiteral("  pw  "));
        d.btOK->click();
    });
    EXPECT_TRUE(AskLogOnInformation(user, domain, password, false, QString()));
    EXPECT_EQ(user, QStringLiteral("bob"));
    EXPECT_EQ(domain, QStringLiteral("WORK"));
    EXPECT_EQ(password, QStringLiteral("  pw  "));
}

TEST_F(LogOnDialog, CancelLeavesTheValuesAndAPromptReplacesTheText) {
    QString user = QStringLiteral("u"), domain = QStringLiteral("d"), password = QStringLiteral("p");
    QString prompt;
    bool saveBoxHidden = false;
    WhenShown([&](TFUserAccount& d) {
        // A prompt that isn't empty takes the place of the text in Label3.
        prompt = d.Label3->text();
        saveBoxHidden = d.cbSavePassword->isHidden();
        d.edUser->setText(QStringLiteral("other"));
        d.btCancel->click();
    });
    EXPECT_FALSE(AskLogOnInformation(user, domain, password, false, QStringLiteral("Which account?")));
    EXPECT_EQ(prompt, QStringLiteral("Which account?"));
    EXPECT_TRUE(saveBoxHidden);
    EXPECT_EQ(user, QStringLiteral("u"));
    EXPECT_EQ(password, QStringLiteral("p"));
}

TEST_F(LogOnDialog, AGivenUserWithoutPasswordStartsInThePasswordField) {
    // The password field gets the focus only when a user is given and the password is empty; the
    // other two cases each miss one of these conditions.
    struct {
        QString user, password;
        bool inPassword;
    } cases[] = {{QStringLiteral("bob"), QString(), true},
                 {QStringLiteral("bob"), QStringLiteral("x"), false},
                 {QString(), QString(), false}};
    for (const auto& c : cases) {
        QString user = c.user, domain, password = c.password;
        bool inPassword = false;
        WhenShown([&](TFUserAccount& d) {
            // The dialog's own focusWidget is asked because it names the focused child even when
            // the window isn't active on the test screen.
            inPassword = d.focusWidget() == d.edPassword;
            d.btCancel->click();
        });
        AskLogOnInformation(user, domain, password, false, QString());
        EXPECT_EQ(inPassword, c.inPassword) << c.user.toStdString() << "/" << c.password.toStdString();
    }
}

TEST_F(LogOnDialog, TheReducedLayoutShowsTheSaveBoxOnlyWhenAsked) {
    // The cases are a box that is shown but disabled, one that is enabled and then unticked, and
    // one that is hidden because no place for the answer is given.
    struct {
        bool giveSave, saveEnabled;
        bool untick;
    } cases[] = {{true, false, false}, {true, true, true}, {false, true, false}};
    for (const auto& c : cases) {
        QString user = QStringLiteral(" carol "), password = QStringLiteral(" pw ");
        bool save = false;
        bool visible = false, enabled = false, ticked = false, domainHidden = false, passwordMoved = false;
        WhenShown([&](TFUserAccount& d) {
            visible = d.cbSavePassword->isVisible();
            enabled = d.cbSavePassword->isEnabled();
            ticked = d.cbSavePassword->isChecked();
            domainHidden = d.edDomain->isHidden() && d.Label5->isHidden() && d.Label1->isHidden();
            // The password row moves up to where the hidden domain row stands, so no gap is left.
            passwordMoved = d.edPassword->y() == d.edDomain->y() && d.Label6->y() == d.Label5->y();
            if (c.untick) d.cbSavePassword->setChecked(false);
            d.btOK->click();
        });
        // A null pointer for the save answer is what hides the box. The box is ticked in all three
        // cases, even when hidden or disabled.
        EXPECT_TRUE(AskUserAndPassword(user, password, QString(), false, c.saveEnabled, c.giveSave ? &save : nullptr));
        EXPECT_EQ(visible, c.giveSave);
        EXPECT_EQ(enabled, c.saveEnabled);
        EXPECT_TRUE(ticked);
        EXPECT_TRUE(domainHidden);
        EXPECT_TRUE(passwordMoved);
        EXPECT_EQ(user, QStringLiteral("carol"));
        EXPECT_EQ(password, QStringLiteral(" pw "));
        if (c.giveSave) {
            // As save starts out false, the first case shows that a disabled box still hands back
            // its tick as true.
            EXPECT_EQ(save, !c.untick);
        }
    }
}

TEST_F(LogOnDialog, TheModalShowIsRegisteredAndThePreviousPutBack) {
    TRecordingHost host;
    QObject earlier;
    earlier.setObjectName(QStringLiteral("earlier"));
    host.Current = &earlier;
    SetAppWindowHost(&host);
    QObject* during = nullptr;
    WhenShown([&](TFUserAccount& d) {
        during = host.Current;
        EXPECT_EQ(during, &d);
        d.btCancel->click();
    });
    QString user, domain, password;
    AskLogOnInformation(user, domain, password, false, QString());
    // The host is a local object, so it has to be withdrawn before the test ends.
    SetAppWindowHost(nullptr);
    EXPECT_NE(during, nullptr);
    EXPECT_EQ(host.Current, &earlier);
    // The visibility is remembered before the dialog is registered and restored only after the
    // earlier dialog is back in place. The third entry is the name of that earlier object, not a
    // null registration.
    EXPECT_EQ(host.Calls, (QStringList{QStringLiteral("remember"), QStringLiteral("FUserAccount"),
                                       QStringLiteral("earlier"), QStringLiteral("restore")}));
}

TEST_F(LogOnDialog, WithoutAMainWindowNoRegistrationIsKept) {
    QObject someone;
    // With no host there is nowhere to keep the value, so the query gives null straight after the
    // set. The dialog must still run and return its result under these conditions.
    SetCurrentModalDialog(&someone);
    EXPECT_EQ(CurrentModalDialog(), nullptr);
    bool registered = true;
    WhenShown([&](TFUserAccount& d) {
        registered = CurrentModalDialog() != nullptr;
        d.btOK->click();
    });
    QString user, domain, password;
    EXPECT_TRUE(AskLogOnInformation(user, domain, password, false, QString()));
    EXPECT_FALSE(registered);
}

}  // namespace
