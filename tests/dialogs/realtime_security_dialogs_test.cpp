/*
 * Drives the real-time, security and share, alternate stream and VSS writer dialogs by clicking
 * their widgets, then checks which ones are enabled, hidden or checked. The first three tests use
 * the plain dialog fixture. The VSS tests use a fixture that replaces the writer query with a
 * lambda that hands out the fixture's own answer and error text and counts its calls. A test
 * therefore sets those members before the step that triggers the query, and the count shows
 * whether the dialog asked again or used the list it had.
 */
#include "dialogs/realtime_settings_dialog.h"
#include "dialogs/security_dialogs.h"

#include "foundation/settings_store.h"
#include "subdialog_test_support.h"
#include "ui/text_dialog.h"

namespace {

using RealTimeAndSecurity = SubDialogTest;

TEST_F(RealTimeAndSecurity, RealTimeOptionsFollowTheRealTimeBoxAndTheMode) {
    TFRealTimeSettings d;
    d.cbIgnoreTempFiles->setChecked(false);
    d.cbRealTimeDeletions->setChecked(true);
    d.show();
    QWidget* options[] = {d.cbRunCompletelyOnce, d.lbOnce,      d.cbProcessRenames, d.cbIgnoreTempFiles,
                          d.cbRealTimeDeletions, d.rbEventMode, d.rbFolderMode,     d.edDeletionsSafetyDelay};
    for (QWidget* w : options) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // The box was cleared before show(), so finding it checked here shows that the dialog sets it
    // again while real-time is off.
    EXPECT_TRUE(d.cbIgnoreTempFiles->isChecked());
    EXPECT_FALSE(d.PageControl1->isTabEnabled(1));

    d.cbRealTime->click();
    for (QWidget* w : options) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(d.PageControl1->isTabEnabled(1));
    EXPECT_FALSE(d.lbDeletions1->isHidden());
    EXPECT_TRUE(d.lbFolderMode->isHidden());

    d.rbFolderMode->click();
    // Folder mode hides these widgets instead of disabling them, which is why isHidden() is
    // checked here and isEnabled() above.
    for (QWidget* w : std::initializer_list<QWidget*>{d.cbRealTimeDeletions, d.edDeletionsSafetyDelay, d.cbProcessRenames,
                                                      d.Label1, d.lbMinutes, d.lbDeletions1, d.lbDeletions2})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_FALSE(d.lbFolderMode->isHidden());

    // Event mode has to come back first, because folder mode hides the deletion widgets. The
    // deletions box was checked at the start, so this click clears it.
    d.rbEventMode->click();
    d.cbRealTimeDeletions->click();
    EXPECT_FALSE(d.edDeletionsSafetyDelay->isEnabled());
    EXPECT_FALSE(d.Label1->isEnabled());
    EXPECT_TRUE(d.lbDeletions1->isHidden());

    d.cbFullRunBasedOnItemCount->click();
    // Compares with the box's own state, so the check holds whichever way the box started.
    EXPECT_EQ(d.edFullRunBasedOnItemCount->isEnabled(), d.cbFullRunBasedOnItemCount->isChecked());
    EXPECT_EQ(d.edFullRunBasedOnTime->isEnabled(), d.cbFullRunBasedOnTime->isChecked());
}

TEST_F(RealTimeAndSecurity, SecurityBoxesEnableTheirDependents) {
    TFSecurityAndShares d;
    d.show();
    struct {
        QCheckBox* copy;
        QCheckBox* update;
    } pairs[] = {{d.cbCopyOwner, d.cbCompareOwner}, {d.cbCopyGroup, d.cbCompareGroup},
                 {d.cbCopyPermissions, d.cbComparePermissions}};
    EXPECT_FALSE(d.cbProcessBaseFolder->isEnabled());
    // Each pass ends with its copy box clear again. A box left on would keep the shared options
    // enabled and hide whether the next pair can enable them alone.
    for (const auto& p : pairs) {
        EXPECT_FALSE(p.update->isEnabled());
        p.copy->click();
        EXPECT_TRUE(p.update->isEnabled());
        EXPECT_TRUE(d.cbProcessBaseFolder->isEnabled());
        EXPECT_TRUE(d.cbFullProcessing->isEnabled());
        EXPECT_TRUE(d.cbTranslateSIDs->isEnabled());
        p.copy->click();
        EXPECT_FALSE(d.cbProcessBaseFolder->isEnabled());
        EXPECT_FALSE(d.cbTranslateSIDs->isEnabled());
    }
    QCheckBox* shares[] = {d.cbShareSelectedFoldersOnly, d.cbShareUpdatePaths, d.cbShareUpdatePermissions,
                           d.cbShareTranslatePaths};
    for (QCheckBox* b : shares) EXPECT_FALSE(b->isEnabled());
    d.cbShares->click();
    for (QCheckBox* b : shares) EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(d.cbShareTranslatePaths->isChecked());

    // The loop left the copy boxes clear, and click() does nothing on a disabled button, so one
    // copy box must be on before cbFullProcessing can be clicked.
    d.cbCopyOwner->click();
    d.cbFullProcessing->click();
    for (QWidget* w : std::initializer_list<QWidget*>{d.edDENY, d.lbDENY1, d.lbDENY2}) EXPECT_TRUE(w->isEnabled());
    // Asks for a position beyond the range: 12 goes in and the field shows 7, the upper limit.
    d.udDENY->SetPosition(12);
    EXPECT_EQ(d.edDENY->text(), QStringLiteral("7"));
    d.cbTranslateSIDs->click();
    EXPECT_TRUE(d.edTargetDomain->isEnabled());
    EXPECT_TRUE(d.Label28->isEnabled());
}

TEST_F(RealTimeAndSecurity, StreamsCancelRestoresTheBox) {
    for (bool ok : {true, false}) {
        TFAlternateDataStreams d;
        d.cbSplitResourceForks->setChecked(true);
        // Registered before ShowModal(), which does not return until the dialog closes.
        WhenModal([&](QWidget*) {
            d.cbSplitResourceForks->click();
            (ok ? d.btOK : d.btCancel)->click();
        });
        d.ShowModal();
        // The box starts checked and the click clears it. OK keeps it clear, while Cancel brings
        // the check back, hence !ok.
        EXPECT_EQ(d.cbSplitResourceForks->isChecked(), !ok);
    }
}

class Writers : public SubDialogTest {
protected:
    void SetUp() override {
        SubDialogTest::SetUp();
        // The lambda captures the fixture, so it must be removed in TearDown before the fixture is
        // destroyed. It reports success exactly when the error text is empty.
        SetWriterListQuery([this](QString& List, QString& Error) {
            ++queries;
            List = answer;
            Error = error;
            return error.isEmpty();
        });
    }
    void TearDown() override {
        SetWriterListQuery(nullptr);
        SubDialogTest::TearDown();
    }
    // Marks a checked writer with a trailing "*", so one list comparison covers names, order and
    // check states.
    QStringList items(const TFAdvancedVSSSettings& d) {
        QStringList names;
        for (int i = 0; i < d.clbWriters->count(); ++i)
            names << d.clbWriters->item(i)->text() +
                         (d.clbWriters->item(i)->checkState() == Qt::Checked ? QStringLiteral("*") : QString());
        return names;
    }
    int queries = 0;
    QString answer;
    QString error;
};

TEST_F(Writers, StoredListAndSelection) {
    // Written before the dialog is built, since the constructor already fills the list from it.
    // The X at each end is not part of the names.
    WriteSetting(QStringLiteral("AvailableVSSWriters"), QStringLiteral("X\"Writer A\",\"Writer B\"X"), QStringLiteral("VSS"));
    TFAdvancedVSSSettings d;
    EXPECT_EQ(items(d), (QStringList{"Writer A", "Writer B"}));
    d.InitWritersList(QStringLiteral("\"Writer A\""));
    EXPECT_EQ(queries, 0);
    EXPECT_EQ(items(d), (QStringList{"Writer A*", "Writer B"}));
    QString selection;
    d.GetWritersList(selection);
    EXPECT_EQ(selection, QStringLiteral("\"Writer A\""));
}

TEST_F(Writers, CheckingTheBoxWithoutAListQueriesAtOnceAndStoresTheAnswer) {
    // One name is quoted and one is not; both must come out as plain entries, while the setting
    // keeps the answer's quoting unchanged.
    answer = QStringLiteral("\"System Writer\",Registry");
    TFAdvancedVSSSettings d;
    d.show();
    EXPECT_FALSE(d.clbWriters->isEnabled());
    d.cbSpecifyWriters->click();
    EXPECT_EQ(queries, 1);
    EXPECT_TRUE(d.clbWriters->isEnabled());
    EXPECT_EQ(items(d), (QStringList{"System Writer", "Registry"}));
    EXPECT_EQ(ReadSetting(QStringLiteral("AvailableVSSWriters"), QStringLiteral("VSS")),
              QStringLiteral("X\"System Writer\",RegistryX"));
    // Off and on again: the list is now filled, so the count must stay at 1.
    d.cbSpecifyWriters->click();
    d.cbSpecifyWriters->click();
    EXPECT_EQ(queries, 1);
}

TEST_F(Writers, AFailedQueryShowsTheServiceTextAndKeepsListAndSelection) {
    answer = QStringLiteral("A,B");
    TFAdvancedVSSSettings d;
    d.InitWritersList(QStringLiteral("\"B\""));
    EXPECT_EQ(items(d), (QStringList{"A", "B*"}));
    error = QStringLiteral("ERROR: no shadow copies on this system");
    d.btRefreshWriters->click();
    EXPECT_EQ(Boxes(), QStringList{error});
    EXPECT_EQ(items(d), (QStringList{"A", "B*"}));
    // A new answer keeps what was checked.
    error.clear();
    answer = QStringLiteral("B,C");
    d.btRefreshWriters->click();
    // B moves from the second row to the first and keeps its check, so the selection follows the
    // name and not the row. A is gone and the new C starts unchecked.
    EXPECT_EQ(items(d), (QStringList{"B*", "C"}));
}

}  // namespace
