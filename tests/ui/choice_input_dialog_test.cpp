/*
 * Checks what the choice and input dialogs return, show and remember by operating their widgets
 * from inside their own event loops. A test that needs a modal answer first queues a callback with
 * WhenShown, then makes the blocking call; the callback runs while that call waits, and the test
 * checks the result once it returns. Remembered choices, the input history and the password flag
 * outlive a single dialog, so the fixtures reset them around each test. The last test covers the
 * comma-separated text format in which the history is stored.
 */
#include "ui/choice_dialog.h"
#include "ui/input_dialog.h"

#include "foundation/message_helpers.h"
#include "foundation/settings_store.h"
#include "test_settings.h"
#include "ui_test_support.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QFontMetrics>
#include <functional>
#include <thread>
#include <gtest/gtest.h>

namespace {

// Runs Act on the next active modal dialog of type T. A zero timer fires as soon as an event loop
// runs, and it queues itself again until such a dialog is active. It must be called before the
// blocking call, since nothing after that call runs until the dialog closes. Count is kept as a
// bare pointer and must outlive the wait.
template <class T>
void WhenShown(int* Count, std::function<void(T&)> Act) {
    QTimer::singleShot(0, [Count, Act] {
        auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!dialog) {
            WhenShown<T>(Count, Act);
            return;
        }
        ++*Count;
        Act(*dialog);
    });
}

// The remembered choice belongs to the class, not to one dialog object, so it is forgotten before
// and after each test. Otherwise a choice kept by one test could answer a later one without a
// window.
class ChoiceDialogTest : public ::testing::Test {
protected:
    void SetUp() override { TFChoiceDialog::ForgetRememberedChoice(); }
    void TearDown() override { TFChoiceDialog::ForgetRememberedChoice(); }
    TScopedTestScreen screen_;
    int shown_ = 0;
};

TEST_F(ChoiceDialogTest, FiveChoicesAreRadioButtonsSixAList) {
    // The two counts sit on either side of the switch: five items still get radio buttons, six get
    // the list.
    for (int count : {5, 6}) {
        QStringList texts;
        for (int i = 1; i <= count; ++i) texts << QStringLiteral("Item %1").arg(i);
        bool list = false;
        WhenShown<TFChoiceDialog>(&shown_, [&](TFChoiceDialog& d) {
            // Visibility has to be read in here, because both widgets are hidden once the dialog
            // has closed.
            list = d.lbChoice->isVisible() && !d.rgChoice->isVisible();
            // Items are numbered from 1, so selecting 4 must make the call return 4; 0 stands for
            // no choice.
            d.SelectItem(4);
            d.btOK->click();
        });
        EXPECT_EQ(ShowChoiceDialog(QStringLiteral("Which?"), texts, true, 1), 4);
        EXPECT_EQ(list, count == 6) << count;
    }
}

TEST_F(ChoiceDialogTest, WithoutCancelTheDialogComesBackUntilSomethingIsChosen) {
    const QStringList texts{QStringLiteral("a"), QStringLiteral("b")};
    // Starts as true so that the later check passes only if the callback really ran and found the
    // button hidden.
    bool cancelVisible = true;
    std::function<void(TFChoiceDialog&)> second = [&](TFChoiceDialog& d) {
        d.SelectItem(2);
        d.btOK->click();
    };
    WhenShown<TFChoiceDialog>(&shown_, [&](TFChoiceDialog& d) {
        cancelVisible = d.btCancel->isVisible();
        // Item 1 is preselected, so the selection is cleared first; closing then leaves the dialog
        // without any answer.
        d.SelectItem(0);
        // The second callback is queued before the close, because Choose does not return in
        // between: it shows the dialog again, and this callback must be there to answer 2.
        WhenShown<TFChoiceDialog>(&shown_, second);
        d.close();
    });
    EXPECT_EQ(ChoiceDialog()->Choose(QStringLiteral("Pick"), texts, 1, false), 2);
    EXPECT_FALSE(cancelVisible);
    EXPECT_EQ(shown_, 2);
}

TEST_F(ChoiceDialogTest, ARememberedChoiceAnswersTheSameTextsWithoutAWindow) {
    const QStringList texts{QStringLiteral("Overwrite"), QStringLiteral("Skip"), QStringLiteral("Rename")};
    WhenShown<TFChoiceDialog>(&shown_, [](TFChoiceDialog& d) {
        EXPECT_EQ(d.cbRememberRepeated->text(), QStringLiteral("Remember choice for repeated items"));
        d.cbRememberRepeated->setChecked(true);
        d.SelectItem(2);
        d.btOK->click();
    });
    EXPECT_EQ(ShowChoiceDialog(QStringLiteral("File exists"), texts, true, 1), 2);
    // No callback is waiting now, so a window opened here would have nobody to close it. The
    // answer 2 must come from the remembered choice, and shown_ stays at 1.
    EXPECT_EQ(ShowChoiceDialog(QStringLiteral("File exists"), texts, true, 1), 2);
    EXPECT_EQ(shown_, 1);
    WhenShown<TFChoiceDialog>(&shown_, [](TFChoiceDialog& d) { d.btCancel->click(); });
    // The question is the same but the texts differ, so the remembered 2 must not be used: the
    // window opens again and Cancel gives 0.
    EXPECT_EQ(ShowChoiceDialog(QStringLiteral("File exists"), {QStringLiteral("Other"), QStringLiteral("Texts")}, true, 1), 0);
    EXPECT_EQ(shown_, 2);
}

TEST_F(ChoiceDialogTest, AModelessChoiceAnswersItsButtonAndOtherThreadsGetTheirDefault) {
    struct Case {
        const char* Name;
        std::function<void(TFChoiceDialog&)> Act;
        int Answer;
    } cases[] = {
        {"OK on the third", [](TFChoiceDialog& d) { d.SelectItem(3); d.btOK->click(); }, 3},
        {"Cancel", [](TFChoiceDialog& d) { d.SelectItem(2); d.btCancel->click(); }, 0},
        {"closed", [](TFChoiceDialog& d) { d.close(); }, 0},
    };
    const QStringList texts{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFChoiceDialog dialog;
        // WhenShown looks for the active modal widget and would not find a modeless dialog, so
        // this loop watches the dialog's own visibility. It refers to locals of this pass, which
        // stay alive because ChooseModeless returns only after the answer.
        std::function<void()> poll = [&] {
            if (!dialog.isVisible()) {
                QTimer::singleShot(0, poll);
                return;
            }
            EXPECT_FALSE(dialog.isModal());
            c.Act(dialog);
        };
        QTimer::singleShot(0, poll);
        EXPECT_EQ(dialog.ChooseModeless(QStringLiteral("Pick"), texts, 1), c.Answer);
        EXPECT_FALSE(dialog.isVisible());
    }
    TFChoiceDialog dialog;
    // Neither start value equals a default passed below, so a call that gave no answer would be
    // noticed.
    int modeless = -1, modal = -1;
    // The join stops this thread's event loop, so both calls have to return without waiting for a
    // window. Each hands back its own default, 2 and 3, even though the second call does not allow
    // cancelling.
    std::thread([&] {
        modeless = dialog.ChooseModeless(QStringLiteral("Pick"), texts, 2);
        modal = dialog.Choose(QStringLiteral("Pick"), texts, 3, false);
    }).join();
    EXPECT_EQ(modeless, 2);
    EXPECT_EQ(modal, 3);
}

TEST_F(ChoiceDialogTest, ALongChoiceWidensTheWindow) {
    TFChoiceDialog dialog;
    // Prepare lays the dialog out without showing it, so the widths can be compared directly, and
    // it can be called again on the same object.
    dialog.Prepare(QStringLiteral("Pick"), {QStringLiteral("a"), QStringLiteral("b")}, 1, true);
    const int narrow = dialog.width();
    const QString longText(120, QLatin1Char('W'));
    dialog.Prepare(QStringLiteral("Pick"), {QStringLiteral("a"), longText}, 1, true);
    // The radio group must hold the whole text plus 40 pixels, measured in the dialog's own font
    // so that the check does not depend on which font is installed.
    const int needed = QFontMetrics(dialog.font()).horizontalAdvance(longText) + 40;
    EXPECT_GE(dialog.rgChoice->width(), needed);
    EXPECT_GT(dialog.width(), narrow);
    // A wide group alone is not enough: its right edge must also lie inside the window, or the
    // text would be cut off.
    EXPECT_GE(dialog.width(), dialog.rgChoice->x() + dialog.rgChoice->width());
}

class InputDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        UseTestSettings(dir_);
        // The history object is shared by the whole process. Forgetting it after the switch to the
        // temporary settings keeps entries of an earlier test from being offered here.
        TInputHistory::Instance().Forget();
        InputPasswordMode = false;
    }
    void TearDown() override {
        TInputHistory::Instance().Forget();
        InputPasswordMode = false;
        DropTestSettings();
    }
    // Answers one input dialog with Typed and OK, and returns the resulting text. Offered receives
    // the list entries as they were before typing, and Masked tells whether the plain edit was
    // visible and in password mode. Both may be null.
    QString Ask(const QString& Question, const QString& Typed, QStringList* Offered = nullptr, bool* Masked = nullptr) {
        WhenShown<TfGetInput>(&shown_, [=](TfGetInput& d) {
            if (Offered) {
                Offered->clear();
                for (int i = 0; i < d.edEdit->count(); ++i) *Offered << d.edEdit->itemText(i);
            }
            if (Masked) *Masked = d.edStdEdit->isVisible() && d.edStdEdit->echoMode() == QLineEdit::Password;
            // The dialog shows either the plain edit or the combo box, and the text has to go into
            // the visible one.
            if (d.edStdEdit->isVisible())
                d.edStdEdit->setText(Typed);
            else
                d.edEdit->setEditText(Typed);
            d.OK->click();
        });
        // Starts as true, so the check below proves that the dialog itself reported the
        // confirmation.
        bool cancelled = true;
        const QString text = GetInputDlg(Question, 50, QString(), QString(), QString(), QString(), nullptr, nullptr,
                                         false, cancelled);
        EXPECT_FALSE(cancelled);
        return text;
    }
    // Reads the setting directly instead of asking TInputHistory, so the tests see the exact
    // stored form.
    static QString Stored(const QString& name) { return ReadSetting(name, QStringLiteral("History")); }

    TScopedTestScreen screen_;
    QTemporaryDir dir_;
    int shown_ = 0;
};

// Values and question lengths are kept in two parallel lists between X marks. After "abc" for a
// 20-character question they are XabcX and X20X; repeating it changes nothing. Adding "a b" for 19
// characters gives Xabc,"a b"X and X20,19X.
TEST_F(InputDialogTest, AnEntryIsStoredOnceWithItsQuestionsLength) {
    const QString twenty = QStringLiteral("Twenty characters ??");
    // The stored length is checked below, so the test first makes sure of its own input.
    ASSERT_EQ(twenty.size(), 20);
    EXPECT_EQ(Ask(twenty, QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_EQ(Stored(QStringLiteral("InputHistory1")), QStringLiteral("XabcX"));
    EXPECT_EQ(Stored(QStringLiteral("What1")), QStringLiteral("X20X"));
    EXPECT_EQ(InputLastKey, 13);
    Ask(twenty, QStringLiteral("abc"));
    EXPECT_EQ(Stored(QStringLiteral("InputHistory1")), QStringLiteral("XabcX"));
    Ask(QStringLiteral("Nineteen characters"), QStringLiteral("a b"));
    EXPECT_EQ(Stored(QStringLiteral("InputHistory1")), QStringLiteral("Xabc,\"a b\"X"));
    EXPECT_EQ(Stored(QStringLiteral("What1")), QStringLiteral("X20,19X"));

    // A new process offers each value only for questions of its length.
    TInputHistory::Instance().Forget();
    QStringList offered;
    // This question has another wording but also 20 characters, so "abc" is offered. The "x" typed
    // now is missing from the list because the entries are noted before typing.
    Ask(QStringLiteral("Another 20 chars ..."), QStringLiteral("x"), &offered);
    EXPECT_EQ(offered, QStringList{QStringLiteral("abc")});
    // The "x" was stored under length 20, so a 19-character question still gets only "a b".
    Ask(QStringLiteral("Nineteen characters"), QStringLiteral("y"), &offered);
    EXPECT_EQ(offered, QStringList{QStringLiteral("a b")});
}

TEST_F(InputDialogTest, PasswordsAreMaskedAndNeverStored) {
    InputPasswordMode = true;
    bool masked = false;
    EXPECT_EQ(Ask(QStringLiteral("Password:"), QStringLiteral("secret"), nullptr, &masked), QStringLiteral("secret"));
    EXPECT_TRUE(masked);
    // Both lists must stay empty: a stored length alone would already reveal something about the
    // password prompt.
    EXPECT_EQ(Stored(QStringLiteral("InputHistory1")), QString());
    EXPECT_EQ(Stored(QStringLiteral("What1")), QString());
}

TEST_F(InputDialogTest, CancelGivesAnEmptyTextAndOptionsComeBackWhenConfirmed) {
    // Ask always confirms with OK, so the cancelling tests queue their own callback.
    WhenShown<TfGetInput>(&shown_, [](TfGetInput& d) {
        d.edEdit->setEditText(QStringLiteral("typed"));
        d.Abbrechen->click();
    });
    bool cancelled = false;
    // Neither the preset "x" nor the typed text may come back after Cancel.
    EXPECT_EQ(GetInputDlg(QStringLiteral("Name?"), 20, QStringLiteral("x"), QString(), QString(), QString(), nullptr,
                          nullptr, false, cancelled),
              QString());
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(InputLastKey, 27);

    // The callback sets each box to the opposite of these values, so options that were not written
    // back would show.
    bool one = false, two = true;
    WhenShown<TfGetInput>(&shown_, [](TfGetInput& d) {
        EXPECT_TRUE(d.cbOne->isVisible());
        EXPECT_TRUE(d.cbTwo->isVisible());
        EXPECT_FALSE(d.rbOne->isVisible());
        d.cbOne->setChecked(true);
        d.cbTwo->setChecked(false);
        d.OK->click();
    });
    EXPECT_EQ(GetInputDlg(QStringLiteral("Name?"), 20, QStringLiteral("kept"), QStringLiteral("sub"),
                          QStringLiteral("First"), QStringLiteral("Second"), &one, &two, false, cancelled),
              QStringLiteral("kept"));
    // The variable is still true from the cancelled call, so this also shows that a confirmed
    // dialog resets it.
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(one);
    EXPECT_FALSE(two);
}

TEST_F(InputDialogTest, UpAndDownWrapAroundTheHistory) {
    const QString question = QStringLiteral("Which host?");
    // The same question is used throughout, so all three values share one length and are offered
    // together, oldest first.
    for (const char* value : {"alpha", "beta", "gamma"}) Ask(question, QString::fromLatin1(value));
    QStringList picked;
    WhenShown<TfGetInput>(&shown_, [&](TfGetInput& d) {
        auto press = [&](Qt::Key Key) {
            QKeyEvent e(QEvent::KeyPress, Key, Qt::NoModifier);
            // sendEvent delivers the key at once, so the text read on the next line is already the
            // new one.
            QCoreApplication::sendEvent(d.edEdit, &e);
            picked << d.edEdit->currentText();
        };
        d.edEdit->setCurrentIndex(0);
        press(Qt::Key_Up);    // first -> last
        press(Qt::Key_Down);  // last -> first
        d.edEdit->setCurrentIndex(-1);
        press(Qt::Key_Up);  // nothing chosen -> last
        d.Abbrechen->click();
    });
    bool cancelled = false;
    GetInputDlg(question, 50, QString(), QString(), QString(), QString(), nullptr, nullptr, false, cancelled);
    EXPECT_EQ(picked, (QStringList{QStringLiteral("gamma"), QStringLiteral("alpha"), QStringLiteral("gamma")}));
}

TEST_F(InputDialogTest, LongEntriesGetAWideDialogOnAWideScreen) {
    struct Case {
        int MaxLen, DesktopWidth;
        bool Wide;
    } cases[] = {{200, 1024, true}, {199, 1920, false}, {200, 1023, false}, {500, 1920, true}};
    // A wide dialog needs both an entry length of at least 200 and a desktop at least 1024 wide.
    // The cases with 199 and 1023 each miss one limit by one and must stay narrower than 656.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.MaxLen << " on " << c.DesktopWidth);
        // The desktop width must be set before the dialog opens, since it decides the width the
        // callback reads.
        screen_.Desktop = QRect(0, 0, c.DesktopWidth, 768);
        int width = 0, maxLength = 0;
        WhenShown<TfGetInput>(&shown_, [&](TfGetInput& d) {
            width = d.width();
            maxLength = d.edEdit->lineEdit()->maxLength();
            d.Abbrechen->click();
        });
        bool cancelled = false;
        GetInputDlg(QStringLiteral("Path?"), c.MaxLen, QString(), QString(), QString(), QString(), nullptr, nullptr,
                    false, cancelled);
        EXPECT_EQ(maxLength, c.MaxLen);
        if (c.Wide)
            EXPECT_EQ(width, 656);
        else
            EXPECT_LT(width, 656);
    }
}

TEST(CommaText, QuotesWhatNeedsItAndReadsItBack) {
    const QStringList items{QStringLiteral("abc"), QStringLiteral("a b"), QStringLiteral("x,y"), QStringLiteral("say \"hi\""),
                            QString(), QStringLiteral("äö")};
    // Items with a space, comma or quote are put in quotes, and inner quotes are doubled, so say
    // "hi" becomes "say ""hi""". An empty item is written as a pair of quotes so that it is not
    // lost on reading; umlauts need no quoting.
    const QString text = CommaTextOf(items);
    EXPECT_EQ(text, QStringLiteral("abc,\"a b\",\"x,y\",\"say \"\"hi\"\"\",\"\",äö"));
    EXPECT_EQ(ItemsOfCommaText(text), items);
    EXPECT_EQ(ItemsOfCommaText(QString()), QStringList());
}

}  // namespace
