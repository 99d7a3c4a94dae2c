/*
 * Checks the destination caching and e-mail override dialogs: which controls a tick box enables,
 * what Cancel and OK leave behind, and whether captions and recipients fit. Modal runs are
 * scripted with a zero timer queued before ShowModal; it fires once the modal loop runs, makes the
 * edits and presses a button, which lets ShowModal return. The two dialogs differ on Cancel: the
 * caching dialog keeps the edits, the e-mail dialog puts back what it showed when opened. The
 * e-mail tests set and compare the whole dialog through setState and stateOf, which share one
 * order of ticks.
 */
#include "ui/destination_caching_dialog.h"
#include "ui/email_override_dialog.h"
#include "ui/text_dialog.h"

#include "test_settings.h"
#include "ui_test_support.h"

#include <QTemporaryDir>
#include <QKeyEvent>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Types Text into Widget key by key, as a person would.
void typeText(QWidget* Widget, const QString& Text) {
    // The key code is 0 and the character travels as the event's text, which is what a Qt edit
    // inserts.
    for (QChar c : Text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(Widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(Widget, &release);
    }
}

// Unlike typeText this sends a real key code, because Enter is recognised by its key and could
// also press a default button.
void pressEnter(QWidget* Widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(Widget, &press);
}

// Settings are in place before a test body creates its dialogs, and are dropped after those
// dialogs are gone but before the temporary folder is removed.
class SubDialogs : public ::testing::Test {
protected:
    void SetUp() override { UseTestSettings(settings_); }
    void TearDown() override { DropTestSettings(); }
    TScopedTestScreen screen_;
    QTemporaryDir settings_;
};

// The enabled state of the caching dialog's dependent controls, in a fixed order.
std::vector<bool> enabledStates(const TFCacheDestination& d) {
    // The first two controls depend on the cache box alone, the other five on the re-read box as
    // well. The expected lists below rely on this order.
    return {d.cbDoubleCheckCacheHoles->isEnabled(), d.cbRefreshCache->isEnabled(), d.edRefreshCacheEvery->isEnabled(),
            d.edRefreshCountdown->isEnabled(),      d.lbEvery->isEnabled(),        d.lbEvery2->isEnabled(),
            d.lbEvery3->isEnabled()};
}

TEST_F(SubDialogs, CachingBoxesEnableTheirDependents) {
    TFCacheDestination d;
    d.show();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Destination Caching Settings"));
    EXPECT_EQ(d.cbCacheDestination->text(), QStringLiteral("Use Local Database To Cache Destination File List"));
    using V = std::vector<bool>;
    EXPECT_EQ(enabledStates(d), V(7, true));

    // With caching off, all seven are disabled whatever the re-read box says. With caching on and
    // re-reading off, the first two remain enabled.
    struct {
        bool cache, refresh;
        V expected;
    } cases[] = {
        {false, true, V(7, false)},
        {false, false, V(7, false)},
        {true, false, V{true, true, false, false, false, false, false}},
        {true, true, V(7, true)},
    };
    // The dialog is carried from case to case. The third case, for example, starts with caching
    // off from the second, so one click on the cache box turns it on.
    for (const auto& c : cases) {
        // The re-read box is set first, so only the clicks decide.
        if (d.cbRefreshCache->isEnabled()) {
            if (d.cbRefreshCache->isChecked() != c.refresh) d.cbRefreshCache->click();
        } else {
            // click() does nothing on a disabled box, so its state is set directly.
            d.cbRefreshCache->setChecked(c.refresh);
        }
        if (d.cbCacheDestination->isChecked() != c.cache) d.cbCacheDestination->click();
        EXPECT_EQ(d.cbCacheDestination->isChecked(), c.cache);
        EXPECT_EQ(enabledStates(d), c.expected) << c.cache << c.refresh;
        EXPECT_TRUE(d.btOK->isEnabled());
        EXPECT_TRUE(d.ZQButton1->isEnabled());
    }
}

TEST_F(SubDialogs, CachingCancelKeepsTheChanges) {
    TFCacheDestination d;
    // Queued now, run inside ShowModal. Without it nothing would close the dialog and the test
    // would hang.
    QTimer::singleShot(0, &d, [&] {
        d.cbCacheDestination->click();
        d.edRefreshCacheEvery->setText(QStringLiteral("25"));
        d.ZQButton1->click();
    });
    EXPECT_EQ(d.ShowModal(), mrCancel);
    EXPECT_FALSE(d.cbCacheDestination->isChecked());
    EXPECT_EQ(d.edRefreshCacheEvery->text(), QStringLiteral("25"));
    EXPECT_FALSE(d.cbDoubleCheckCacheHoles->isEnabled());
}

TEST_F(SubDialogs, NoCaptionIsCutAtTheRightEdge) {
    TFCacheDestination cache;
    TFOverrideEmailSettings email;
    for (QWidget* form : {static_cast<QWidget*>(&cache), static_cast<QWidget*>(&email)}) {
        EXPECT_GE(form->width(), form == &cache ? 284 : 370);
        // Direct children only, because x() is relative to the parent and can be compared with the
        // form's width for these alone.
        for (QWidget* w : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            EXPECT_LE(w->x() + w->width(), form->width()) << w->objectName().toStdString();
            if (qobject_cast<QCheckBox*>(w) || qobject_cast<QLabel*>(w)) {
                // A box or label narrower than its size hint would cut its text.
                EXPECT_GE(w->width(), w->sizeHint().width()) << w->objectName().toStdString();
            }
        }
    }
}

// Ticks, three-state state and recipients of the e-mail dialog.
struct TEmailState {
    // Seven values in the order of the boxes in stateOf. The copied-files box is kept apart, as a
    // bool cannot hold its third state.
    std::vector<bool> ticks;
    Qt::CheckState copied;
    QString recipients;
    bool operator==(const TEmailState&) const = default;
};

TEmailState stateOf(const TFOverrideEmailSettings& d) {
    return {{d.cbNoEmail->isChecked(), d.cbNoLogFiles->isChecked(), d.cbEmailAlways->isChecked(),
             d.cbOnlyWhenError->isChecked(), d.cbEmailIfNothing->isChecked(), d.cbNoDriveMissingEmail->isChecked(),
             d.cbAddRecipients->isChecked()},
            d.cbIncludeCopiedFiles->checkState(),
            d.edRecipients->toPlainText()};
}

// The boxes must stand in the same order as in stateOf, and ticks may hold at most seven values,
// the length of the array.
void setState(TFOverrideEmailSettings& d, const std::vector<bool>& ticks, Qt::CheckState copied, const QString& recip) {
    QCheckBox* boxes[] = {d.cbNoEmail,        d.cbNoLogFiles,          d.cbEmailAlways,  d.cbOnlyWhenError,
                          d.cbEmailIfNothing, d.cbNoDriveMissingEmail, d.cbAddRecipients};
    for (size_t i = 0; i < ticks.size(); ++i) boxes[i]->setChecked(ticks[i]);
    d.cbIncludeCopiedFiles->setCheckState(copied);
    d.edRecipients->setPlainText(recip);
}

TEST_F(SubDialogs, EmailClearEmptiesEverythingAndGreysTheThreeStateBox) {
    TFOverrideEmailSettings d;
    setState(d, std::vector<bool>(7, true), Qt::Checked, QStringLiteral("a@example.com\nb@example.com"));
    d.show();
    d.btClearClick();
    // Cleared means partially checked for the three-state box, not unchecked.
    EXPECT_EQ(stateOf(d), (TEmailState{std::vector<bool>(7, false), Qt::PartiallyChecked, QString()}));
}

TEST_F(SubDialogs, EmailCancelRestoresWhatTheDialogShowedWhenOpened) {
    // The restored text is trimmed at both ends: the leading tab and space and the two trailing
    // spaces go, while the line break between the addresses stays.
    struct {
        std::vector<bool> ticks;
        Qt::CheckState copied;
        QString recipients, restored;
    } cases[] = {
        {{true, false, true, false, true, false, true}, Qt::Unchecked, QStringLiteral("\t a@x.org\nb@x.org  "),
         QStringLiteral("a@x.org\nb@x.org")},
        {{false, true, false, true, false, true, false}, Qt::Checked, QStringLiteral("c@x.org"), QStringLiteral("c@x.org")},
        {std::vector<bool>(7, false), Qt::PartiallyChecked, QString(), QString()},
    };
    for (const auto& c : cases) {
        TFOverrideEmailSettings d;
        setState(d, c.ticks, c.copied, c.recipients);
        QTimer::singleShot(0, &d, [&] {
            // At Cancel the dialog stands cleared, so the first two cases pass only if the opening
            // state comes back. The third one opens in the cleared state already.
            d.btClearClick();
            setState(d, std::vector<bool>(7, true), Qt::Checked, QStringLiteral("z@x.org"));
            d.btClearClick();
            d.btCancel->click();
        });
        EXPECT_EQ(d.ShowModal(), mrCancel);
        EXPECT_EQ(stateOf(d), (TEmailState{c.ticks, c.copied, c.restored})) << c.recipients.toStdString();
    }
}

TEST_F(SubDialogs, EmailOkKeepsTheEditsAndTheButtonsAreLocalized) {
    TFOverrideEmailSettings d;
    QString ok, cancel;
    bool focusOnNoEmail = false;
    // The texts and the focus are read while the dialog is open and checked after it has closed.
    // The timer is queued before setState below but runs later, so btClearClick finds the boxes
    // ticked and the text filled in.
    QTimer::singleShot(0, &d, [&] {
        ok = d.btOK->text();
        cancel = d.btCancel->text();
        focusOnNoEmail = d.focusWidget() == d.cbNoEmail;
        d.btClearClick();
        d.btOK->click();
    });
    setState(d, std::vector<bool>(7, true), Qt::Checked, QStringLiteral("a@x.org"));
    EXPECT_EQ(d.ShowModal(), mrOk);
    EXPECT_EQ(ok, QStringLiteral("OK"));
    EXPECT_EQ(cancel, QStringLiteral("Cancel"));
    EXPECT_TRUE(focusOnNoEmail);
    EXPECT_EQ(stateOf(d), (TEmailState{std::vector<bool>(7, false), Qt::PartiallyChecked, QString()}));
    EXPECT_FALSE(d.CanVaryWindowSize);
}

TEST_F(SubDialogs, TheRecipientsEditTakes253CharactersAndEnterMakesANewLine) {
    TFOverrideEmailSettings d;
    d.show();
    d.edRecipients->setFocus();
    typeText(d.edRecipients, QStringLiteral("a@x.org"));
    pressEnter(d.edRecipients);
    typeText(d.edRecipients, QStringLiteral("b@x.org"));
    EXPECT_EQ(d.edRecipients->toPlainText(), QStringLiteral("a@x.org\nb@x.org"));
    EXPECT_TRUE(d.isVisible()) << "Enter in the edit does not press OK";

    d.edRecipients->clear();
    // After 250 characters there is room for three more, so "stu" is taken and "vw" is dropped.
    // Text set from code is cut to the same 253.
    typeText(d.edRecipients, QString(250, QLatin1Char('r')));
    typeText(d.edRecipients, QStringLiteral("stuvw"));
    EXPECT_EQ(d.edRecipients->toPlainText(), QString(250, QLatin1Char('r')) + QStringLiteral("stu"));
    d.edRecipients->setPlainText(QString(300, QLatin1Char('x')));
    EXPECT_EQ(d.edRecipients->toPlainText().size(), 253);
}

}  // namespace
