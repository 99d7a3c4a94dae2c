/*
 * Drives the small profile dialogs as a user would and checks what comes back from them. For modal
 * dialogs, WhenModal is given the user's actions first, because the ShowModal or GetFourInputs
 * call that follows blocks until those actions close the window. The network connection tests need
 * no modal loop: they set the controls directly and move values between dialog and
 * TNetworkConnection records with WriteSettings and ReadSettings. The local side paths offered
 * there come from the fixture's host_, so a test sets them before it clicks.
 */
#include "dialogs/small_profile_dialogs.h"

#include "subdialog_test_support.h"
#include "ui/input_dialog.h"
#include "ui/text_dialog.h"

#include <QKeyEvent>

namespace {

using SmallDialogs = SubDialogTest;

// This dialog has no way to discard: even Escape must end in mrOk, with the clicked choices still
// in the controls.
TEST_F(SmallDialogs, MoveSettingsKeepChangesHoweverClosed) {
    TFMoveSettings d;
    EXPECT_EQ(d.rgConflict->ItemIndex(), 0);
    WhenModal([&](QWidget* w) {
        d.rgConflict->Button(2)->click();
        d.cbMoveByCopying->click();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w, &escape);
    });
    EXPECT_EQ(d.ShowModal(), mrOk);
    EXPECT_EQ(d.rgConflict->ItemIndex(), 2);
    EXPECT_TRUE(d.cbMoveByCopying->isChecked());
}

// Path and user are trimmed before they are judged, so a user of two spaces counts as missing and
// no connection is made. The texts are still read back when the result is false.
TEST_F(SmallDialogs, NetworkConnectionIsMadeOnlyWithPathUserAndPassword) {
    struct {
        bool box;
        QString path, user, password;
        bool made;
    } cases[] = {
        {true, QStringLiteral(" //srv/share "), QStringLiteral("u"), QStringLiteral("p"), true},
        {true, QStringLiteral("//srv/share"), QStringLiteral("u"), QString(), false},
        {true, QStringLiteral("//srv/share"), QStringLiteral("  "), QStringLiteral("p"), false},
        {true, QString(), QStringLiteral("u"), QStringLiteral("p"), false},
        {false, QStringLiteral("//srv/share"), QStringLiteral("u"), QStringLiteral("p"), false},
    };
    // One dialog serves all the cases, so each round must set every control it relies on, or the
    // previous row's values would leak in.
    TFQarnNetworkConnections d;
    for (const auto& c : cases) {
        TNetworkConnection one, two;
        // These two fields get non-default values because ReadSettings must leave them as it found
        // them; a record rebuilt from scratch would lose them.
        one.DisconnectName = QStringLiteral("kept");
        one.IdentifyByVolumeSize = 77;
        d.cbConnection1->SetChecked(c.box);
        d.edNetworkPath1->setText(c.path);
        d.edUserName1->setText(c.user);
        d.edPassword1->setText(c.password);
        d.cbReconnect1->setChecked(true);
        d.ReadSettings(one, two);
        EXPECT_EQ(one.MakeConnection, c.made) << c.path.toStdString() << c.user.toStdString();
        EXPECT_EQ(one.NetworkPath, c.path.trimmed());
        EXPECT_EQ(one.Username, c.user.trimmed());
        EXPECT_TRUE(one.Reconnect);
        EXPECT_EQ(one.DisconnectName, QStringLiteral("kept"));
        EXPECT_EQ(one.IdentifyByVolumeSize, 77);
        EXPECT_FALSE(two.MakeConnection);
    }
}

TEST_F(SmallDialogs, NetworkConnectionsRoundTripAndDisableClearedGroups) {
    TNetworkConnection one, two;
    one = {true, QStringLiteral("//a/b"), QStringLiteral("user"), QStringLiteral("pw"), true, false, {}, 0, {}};
    // Switched off but filled in: the texts of a cleared group must survive the round trip.
    two = {false, QStringLiteral("//c/d"), QStringLiteral("u2"), QStringLiteral("p2"), false, true, {}, 0, {}};
    TFQarnNetworkConnections d;
    d.WriteSettings(one, two);
    EXPECT_TRUE(d.edNetworkPath1->isEnabled());
    EXPECT_FALSE(d.edNetworkPath2->isEnabled());
    EXPECT_FALSE(d.cbDisconnect2->isEnabled());
    // The group's own check box stays enabled, otherwise a cleared group could never be switched
    // on again.
    EXPECT_TRUE(d.cbConnection2->CheckBox->isEnabled());
    TNetworkConnection back1, back2;
    d.ReadSettings(back1, back2);
    EXPECT_EQ(back1, one);
    EXPECT_EQ(back2, two);
}

TEST_F(SmallDialogs, CheckingAGroupFillsAnEmptyPathWithALocalSidePath) {
    struct {
        int group;
        QString left, right, before, after;
    } cases[] = {
        {2, QStringLiteral("/home/a"), QStringLiteral("/mnt/data"), QString(), QStringLiteral("/mnt/data")},
        {2, QStringLiteral("/home/a"), QStringLiteral("sftp://h/x"), QString(), QString()},
        {1, QStringLiteral("/home/a"), QStringLiteral("/mnt/data"), QStringLiteral("  "), QStringLiteral("/home/a")},
        {1, QStringLiteral("/home/a"), QStringLiteral("/mnt/data"), QStringLiteral("//keep"), QStringLiteral("//keep")},
    };
    for (const auto& c : cases) {
        // A new dialog for each case starts with the box cleared, so the single click checks it.
        TFQarnNetworkConnections d;
        host_.Left = c.left;
        host_.Right = c.right;
        d.show();
        QLineEdit* path = c.group == 1 ? d.edNetworkPath1 : d.edNetworkPath2;
        path->setText(c.before);
        (c.group == 1 ? d.cbConnection1 : d.cbConnection2)->CheckBox->click();
        EXPECT_EQ(path->text(), c.after) << c.right.toStdString();
        EXPECT_TRUE(path->isEnabled());
    }
}

TEST_F(SmallDialogs, FourInputsReturnTextsOnlyOnOk) {
    for (bool ok : {true, false}) {
        // The results start with values different from the defaults passed in, so an untouched
        // result ("a") can be told from a returned default ("one").
        QString r1 = QStringLiteral("a"), r2 = QStringLiteral("b"), r3 = QStringLiteral("c"), r4 = QStringLiteral("d");
        // Cleared each round so that a key left by the previous one cannot satisfy the check.
        InputLastKey = 0;
        WhenModal([ok](QWidget* w) {
            // GetFourInputs creates the dialog itself, so the window handed to the callback is the
            // only way to reach it.
            auto* d = dynamic_cast<TfGet4Inputs*>(w);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Folders"));
            EXPECT_EQ(d->lbLabel3->text(), QStringLiteral("Third:"));
            EXPECT_EQ(d->edEdit2->text(), QStringLiteral("two"));
            EXPECT_EQ(d->edEdit4->maxLength(), 20);
            d->edEdit->setText(QStringLiteral("typed"));
            (ok ? d->OK : d->Abbrechen)->click();
        });
        GetFourInputs(QStringLiteral("Folders"), QStringLiteral("First:"), QStringLiteral("Second:"),
                      QStringLiteral("Third:"), QStringLiteral("Fourth:"), QStringLiteral("one"), QStringLiteral("two"),
                      QStringLiteral("three"), QStringLiteral("four"), 20, r1, r2, r3, r4);
        if (ok) {
            // Only the first edit was changed; the other three return their defaults.
            EXPECT_EQ((QStringList{r1, r2, r3, r4}), (QStringList{"typed", "two", "three", "four"}));
            EXPECT_EQ(InputLastKey, 13);
        } else {
            EXPECT_EQ((QStringList{r1, r2, r3, r4}), (QStringList{"a", "b", "c", "d"}));
            EXPECT_EQ(InputLastKey, 27);
        }
    }
}

TEST_F(SmallDialogs, MorePathsAndCommandsKeepTheirTexts) {
    TFMorePaths paths;
    EXPECT_EQ(paths.edRightPath->maxLength(), 255);
    WhenModal([&](QWidget*) {
        EXPECT_EQ(paths.focusWidget(), paths.edRightPath);
        paths.btCancel->click();
    });
    EXPECT_EQ(paths.ShowModal(), mrCancel);
    TFExecuteBeforeAfter commands;
    WhenModal([&](QWidget*) {
        EXPECT_EQ(commands.focusWidget(), commands.edBeforeScript);
        commands.btOK->click();
    });
    EXPECT_EQ(commands.ShowModal(), mrOk);
    // Plain text keeps Qt from interpreting the help as markup, so the script examples appear
    // character for character.
    EXPECT_EQ(commands.lbHelp->textFormat(), Qt::PlainText);
    EXPECT_TRUE(commands.lbHelp->text().contains(QStringLiteral("-error.bat :: ++copied.bat :: +ok.bat")));
}

}  // namespace
