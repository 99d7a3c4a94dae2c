/*
 * Drives the exact mirror dialog through its own widgets, without a modal loop, and checks the
 * refusals on OK, the warning panel, the undo on cancel and the enabling of the delay controls.
 * The tests call show() before they click, because showing is where the dialog takes the state
 * that cancel returns to and where it fills in YES for removals already set. Outcomes are read
 * from ModalResult, from the widgets and from the boxes recorded in questions_. The host_ object
 * can silence the enabling rule.
 */
#include "dialogs/exact_mirror_dialog.h"

#include "subdialog_test_support.h"
#include "ui/text_dialog.h"

namespace {

const QString kOlderTooLong =
    QStringLiteral("Error: the deletion delay for older versions must be smaller than the main deletion delay.");
const QString kConfirm = QStringLiteral(
    "Because some settings are potentially dangerous, you must confirm by entering YES in the appropriate field.");

using ExactMirror = SubDialogTest;

// The two delays are compared as totals, and equal ones pass. In the fractions row 24 hours and 1
// minute make 1441 minutes against 1440 for one day, so OK goes through. In the row after it "x"
// counts 0, which leaves 60 minutes against 61 and a refusal. The last row expects both messages
// from a single click, so the first refusal must not end the checks.
TEST_F(ExactMirror, OkChecksTheDelaysAndTheConfirmation) {
    struct {
        const char* name;
        QStringList main, older;  // days, hours, minutes
        bool removal;
        QString yes;
        QStringList boxes;
    } cases[] = {
        {"equal delays", {"14", "0", "0"}, {"14", "0", "0"}, false, {}, {}},
        {"shorter older delay", {"14", "0", "0"}, {"13", "23", "59"}, false, {}, {}},
        {"older delay a minute longer", {"14", "0", "0"}, {"14", "0", "1"}, false, {}, {kOlderTooLong}},
        {"fractions of the main delay count", {"0", "24", "1"}, {"1", "0", "0"}, false, {}, {}},
        {"no number counts 0", {"x", "1", "0"}, {"0", "0", "61"}, false, {}, {kOlderTooLong}},
        {"removal without YES", {"14", "0", "0"}, {"14", "0", "0"}, true, QStringLiteral("yes"), {kConfirm}},
        {"removal with YES", {"14", "0", "0"}, {"14", "0", "0"}, true, QStringLiteral("YES"), {}},
        {"both refusals", {"1", "0", "0"}, {"2", "0", "0"}, true, QString(), {kOlderTooLong, kConfirm}},
    };
    for (const auto& c : cases) {
        TFExactMirror d;
        d.show();
        d.cbDelayDeletion->click();
        // This box is disabled until the deletion delay is ticked, and click() does nothing on a
        // disabled button, so the two clicks must stay in this order.
        d.cbOlderVersionsDeletionDelay->click();
        QLineEdit* edits[] = {d.edDelayDays, d.edDelayHours, d.edDelayMinutes,
                              d.edOVDelayDays, d.edOVDelayHours, d.edOVDelayMinutes};
        for (int i = 0; i < 3; ++i) {
            edits[i]->setText(c.main[i]);
            edits[i + 3]->setText(c.older[i]);
        }
        if (c.removal) d.cbRemoveNonMatchingMasks->click();
        // The text has to follow the click on the removal box, since that click empties the field.
        d.edConfirmYES->setText(c.yes);
        // The recorder outlives the dialog of one row, so earlier messages are dropped before OK
        // is clicked.
        questions_.Shown.clear();
        d.btOK->click();
        EXPECT_EQ(Boxes(), c.boxes) << c.name;
        EXPECT_EQ(d.ModalResult, c.boxes.isEmpty() ? mrOk : mrNone) << c.name;
    }
}

TEST_F(ExactMirror, RemovalBoxesShowTheWarningAndAskForYesAgain) {
    TFExactMirror d;
    d.show();
    EXPECT_TRUE(d.pnWarning->isHidden());
    QCheckBox* boxes[] = {d.cbRemoveDeselected, d.cbRemoveNonMatchingMasks, d.cbRemoveNonMatchingFilters};
    // YES is typed again before every click, which shows that a further removal box discards a
    // confirmation given for the previous ones.
    for (QCheckBox* b : boxes) {
        d.edConfirmYES->setText(QStringLiteral("YES"));
        b->click();
        EXPECT_FALSE(d.pnWarning->isHidden()) << b->objectName().toStdString();
        EXPECT_TRUE(d.edConfirmYES->text().isEmpty());
    }
    // The warning goes away once none of the three boxes is ticked.
    for (QCheckBox* b : boxes) b->click();
    EXPECT_TRUE(d.pnWarning->isHidden());

    // Stored removals were confirmed when they were stored.
    d.hide();
    // Unlike click(), setChecked() emits no clicked() signal, so this is like loading a setting
    // and not like a user's tick. The following show() finds the box ticked and fills in YES
    // itself, and OK then passes without typing.
    d.cbRemoveDeselected->setChecked(true);
    d.show();
    EXPECT_FALSE(d.pnWarning->isHidden());
    EXPECT_EQ(d.edConfirmYES->text(), QStringLiteral("YES"));
    d.btOK->click();
    EXPECT_EQ(d.ModalResult, mrOk);
}

TEST_F(ExactMirror, CancelRestoresBoxesAndDelayTexts) {
    for (bool byButton : {true, false}) {
        TFExactMirror d;
        // Texts set before show() belong to the state that cancelling must bring back; whatever
        // changes after it is undone.
        d.edDelayDays->setText(QStringLiteral("3"));
        d.edOVDelayMinutes->setText(QStringLiteral("7"));
        d.show();
        d.cbDelayDeletion->click();
        d.cbExactMirrorOverwritesNewerFiles->click();
        d.cbRemoveDeselected->click();
        QLineEdit* edits[] = {d.edDelayDays, d.edDelayHours, d.edDelayMinutes,
                              d.edOVDelayDays, d.edOVDelayHours, d.edOVDelayMinutes};
        for (QLineEdit* e : edits) e->setText(QStringLiteral("99"));
        // Both ways out must restore: the button, and reject(), which is also where Escape leads
        // in a QDialog.
        if (byButton)
            d.btCancel->click();
        else
            d.reject();
        EXPECT_FALSE(d.cbDelayDeletion->isChecked());
        EXPECT_TRUE(d.cbExactMirrorOverwritesNewerFiles->isChecked());
        EXPECT_FALSE(d.cbRemoveDeselected->isChecked());
        const QStringList texts = {d.edDelayDays->text(),   d.edDelayHours->text(),   d.edDelayMinutes->text(),
                                   d.edOVDelayDays->text(), d.edOVDelayHours->text(), d.edOVDelayMinutes->text()};
        // The 3 and the 7 were set before show(), while the other four values are the ones a new
        // dialog starts with.
        EXPECT_EQ(texts, (QStringList{"3", "0", "0", "14", "0", "7"}));
    }
}

TEST_F(ExactMirror, DelayControlsFollowTheirBoxes) {
    TFExactMirror d;
    d.show();
    // The first three flags are the ticks to set, the last four the expected enabling. In the last
    // row both delay boxes keep their ticks but are disabled, because deletion itself is off.
    struct {
        bool deletes, delay, older;
        bool delayBox, delayEdits, olderBox, olderEdits;
    } cases[] = {
        {true, false, false, true, false, false, false},
        {true, true, false, true, true, true, false},
        {true, true, true, true, true, true, true},
        {false, true, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        // Set the dependents while enabled, then the deletion box last.
        if (!d.cbExactMirrorDeletes->isChecked()) d.cbExactMirrorDeletes->click();
        // One dialog serves all rows, so a box is touched just when its tick differs from what the
        // previous row left.
        if (d.cbDelayDeletion->isChecked() != c.delay) d.cbDelayDeletion->click();
        if (d.cbOlderVersionsDeletionDelay->isChecked() != c.older) {
            // As setChecked() emits no clicked(), the handler is called by hand to bring the edits
            // up to date.
            d.cbOlderVersionsDeletionDelay->setChecked(c.older);
            d.cbDelayDeletionClick();
        }
        if (d.cbExactMirrorDeletes->isChecked() != c.deletes) d.cbExactMirrorDeletes->click();
        EXPECT_EQ(d.cbDelayDeletion->isEnabled(), c.delayBox);
        for (QWidget* w : std::initializer_list<QWidget*>{d.edDelayDays, d.edDelayHours, d.edDelayMinutes, d.lbDelayDays})
            EXPECT_EQ(w->isEnabled(), c.delayEdits) << w->objectName().toStdString();
        EXPECT_EQ(d.cbOlderVersionsDeletionDelay->isEnabled(), c.olderBox);
        for (QWidget* w : std::initializer_list<QWidget*>{d.edOVDelayDays, d.edOVDelayHours, d.edOVDelayMinutes})
            EXPECT_EQ(w->isEnabled(), c.olderEdits) << w->objectName().toStdString();
    }
    // While the main window fills the dialogs the rule stays still.
    host_.Silent = true;
    // The last row left the delay box disabled. Ticking deletion would enable it again, but with
    // Silent set the handler changes nothing.
    d.cbExactMirrorDeletes->setChecked(true);
    d.cbDelayDeletionClick();
    EXPECT_FALSE(d.cbDelayDeletion->isEnabled());
}

}  // namespace
