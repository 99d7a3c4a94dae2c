// The restore wizard: how a backup profile is turned around, the pages' checks and choices, and
// the profile that finally runs.
#include "dialogs_test_support.h"

#include "dialogs/restore_wizard.h"
#include "dialogs/subdialog_controls.h"
#include "foundation/settings_store.h"
#include "foundation/url_pieces.h"
#include "profile/profile_storage.h"
#include "ui/folder_tree.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>

#include <cmath>

namespace {

// What a restore run was given.
struct TRestoreRun {
    // The fields stand in the order in which TRestoreRecordingProfile::Run lists its values in
    // braces. A new field has to go to the same place in both, or values land in the wrong fields.
    QString Name, Left, Right;
    bool LeftToRight, RightToLeft, WithPreview, CanRunDisabled;
    bool UseSubfolderSelection;
    QString SubfolderSelections;
    bool FilterSizes;
    int64_t MaxSize;
    bool UseTargetDate;
    TDateTime TargetDate;
    int RunID;
    int MaxParallelCopiers;
};

// One list for the whole process, emptied by the fixture's constructor. A reference from last()
// holds only until the next run is added, since appending may move the elements.
QList<TRestoreRun>& restoreRuns() {
    static QList<TRestoreRun> runs;
    return runs;
}

// Copies its own settings at the moment of Run and reports success without touching a file. Paths
// such as /src and /bak therefore need not exist.
class TRestoreRecordingProfile : public tProfile {
public:
    explicit TRestoreRecordingProfile(const QString& Name) : tProfile(nullptr, Name) {}
    bool Run(bool, bool, bool WithPreview, bool CanRunDisabled, int RunID) override {
        restoreRuns().append({Name, StoredLeftPath, StoredRightPath, LeftToRight, RightToLeft, WithPreview,
                              CanRunDisabled, UseSubfolderSelection, SubfolderSelections, FilterSizes, MaxSize,
                              UseTargetDate, TargetDate, RunID, MaxParallelCopiers});
        return true;
    }
};

// The part of a profile that a test chooses. LeftMethod stays 0 unless given, so five values are
// enough for plain folders.
struct TStored {
    QString Name, Left, Right;
    bool LeftToRight, RightToLeft;
    int LeftMethod = 0;
};

class RestoreWizardTest : public ::testing::Test {
protected:
    // Resets what outlives a fixture: the list of runs and the global ConfigurationReadOnly.
    // Message boxes are answered with No by default, so a question about overwriting changes
    // nothing unless a test asks for it.
    RestoreWizardTest() {
        restoreRuns().clear();
        ConfigurationReadOnly = false;
        Host.BoxAnswer = IDNO;
    }
    // Cleared here as well, so that a test which ends while the flag is set does not lock the
    // settings for the next one.
    ~RestoreWizardTest() override { ConfigurationReadOnly = false; }

    // Puts the profile where Prepare finds it by name. The first test stores B anew for each of
    // its cases, and the later one takes the place of the earlier.
    void store(const TStored& S) {
        TRestoreRecordingProfile p(S.Name);
        p.StoredLeftPath = S.Left;
        p.StoredRightPath = S.Right;
        p.LeftToRight = S.LeftToRight;
        p.RightToLeft = S.RightToLeft;
        p.LeftFTPSettings.FTPMethod = S.LeftMethod;
        QString error;
        ASSERT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
    }
    // Returns the stored bytes as they are, so that two snapshots show whether a profile was
    // overwritten. The name has to be escaped the way the key is written; the tests take an empty
    // result to mean that nothing is stored.
    QByteArray storedOptions(const QString& Name) {
        bool escaped = false;
        return ReadSettingAnsi("opt_" + EscapeEqualsA(Name, escaped), "Profiles");
    }
    QString folder(const char* Name) {
        const QString path = Settings.Dir.filePath(QString::fromLatin1(Name));
        QDir().mkpath(path);
        return path;
    }

    TScopedTestSettings Settings;
    TScopedTestScreen Screen;
    TScriptedQuestionHost Host;
    TFSyncMain Main{QStringList(),
                    [](const QString& Name) { return std::make_unique<TRestoreRecordingProfile>(Name); }, nullptr};
};

// With both directions or only left to right, the right side is the backup: /bak becomes the
// source and the restore runs right to left. With only right to left the backup is on the left, so
// /src becomes the source and the restore runs left to right.
TEST_F(RestoreWizardTest, TheBackupSideBecomesTheSource) {
    struct Case {
        bool L2R, R2L;
        QString Source, Dest;
        bool LeftToRightRestore, EarlierEnabled;
    } cases[] = {
        {true, true, "/bak", "/src", false, true},
        {true, false, "/bak", "/src", false, true},
        {false, true, "/src", "/bak", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Source.toStdString());
        store({"B", "/src", "/bak", c.L2R, c.R2L});
        TFRestoreWizard w(Main);
        w.Prepare(QStringLiteral("B"));
        EXPECT_EQ(w.edSourcePath->text(), c.Source);
        EXPECT_EQ(w.edDestPath->text(), c.Dest);
        EXPECT_EQ(w.LeftToRightRestore(), c.LeftToRightRestore);
        EXPECT_TRUE(w.rbRestoreEarlier->text().startsWith(QStringLiteral("Restore file versions from an earlier date")));
        // Earlier versions are offered in the first two cases but not in the third, where the
        // backup is the left side.
        EXPECT_EQ(w.rbRestoreEarlier->isEnabled(), c.EarlierEnabled);
        EXPECT_TRUE(w.rbRestoreLatest->isChecked());
        // Item 0 keeps the selected profile; item 1, seen in the next test, starts a new one.
        EXPECT_EQ(w.rgProfileMode->ItemIndex(), 0);
        EXPECT_EQ(w.rgProfileMode->Button(0)->text(), QStringLiteral("Use the selected profile B"));
        EXPECT_EQ(w.edProfileName->text(), QStringLiteral("B (restore)"));
        EXPECT_EQ(w.lbOriginalBackupLocation->text(), QStringLiteral("Original backup path: ") + c.Source);
        EXPECT_TRUE(w.lbNoReverseError->isHidden());

        w.RunTheRestore();
        // Guards last(), which must not be called on an empty list.
        ASSERT_FALSE(restoreRuns().isEmpty());
        const TRestoreRun& r = restoreRuns().last();
        EXPECT_EQ(r.LeftToRight, c.LeftToRightRestore);
        EXPECT_EQ(r.RightToLeft, !c.LeftToRightRestore);
        // The paths keep their stored sides and only the direction turns. In the first case Right
        // is still /bak and Left still /src, so the source is looked for on the right.
        EXPECT_EQ(c.LeftToRightRestore ? r.Left : r.Right, c.Source);
        EXPECT_EQ(c.LeftToRightRestore ? r.Right : r.Left, c.Dest);
        EXPECT_TRUE(r.WithPreview && r.CanRunDisabled);
        // The run goes without a name as long as the settings are not to be saved; when they are,
        // the saving test finds B (restore) here.
        EXPECT_TRUE(r.Name.isEmpty());
        EXPECT_EQ(r.MaxParallelCopiers, 1);
    }
}

TEST_F(RestoreWizardTest, AProfileThatCannotBeReversedStartsFromScratch) {
    // The left side is an http address with method 7, and restoring this left-to-right profile
    // would mean writing to it. The wizard then selects item 1, hides the choice and shows the
    // reason, but still has a profile to go on with.
    store({"W", "http://site.example/x", "/bak", true, false, 7});
    TFRestoreWizard w(Main);
    w.Prepare(QStringLiteral("W"));
    EXPECT_EQ(w.rgProfileMode->ItemIndex(), 1);
    EXPECT_TRUE(w.rgProfileMode->isHidden());
    EXPECT_FALSE(w.lbNoReverseError->isHidden());
    EXPECT_EQ(w.lbNoReverseError->text(),
              QStringLiteral("The selected profile cannot be reversed. Click Next to create a new profile or Cancel to "
                             "select a different profile."));
    ASSERT_TRUE(w.Profile);
    EXPECT_TRUE(w.edSourcePath->text().isEmpty());
    EXPECT_TRUE(w.Profile->RightToLeft);

    TFRestoreWizard none(Main);
    // An empty name leads to the same item 1, only with another explanation.
    none.Prepare(QString());
    EXPECT_EQ(none.rgProfileMode->ItemIndex(), 1);
    EXPECT_TRUE(none.lbNoReverseError->text().startsWith(QStringLiteral("You have not selected any profile")));
}

TEST_F(RestoreWizardTest, FiltersAndTargetDateReachTheRun) {
    store({"B", "/src", "/bak", true, true});
    struct Case {
        // Sizes count in steps of 1024: 64G is 64 * 1024 * 1024 * 1024 = 68719476736 bytes and 1K
        // is 1024. An emptied field gives the same limit as 64G and not 0, which the second case
        // pins down.
        QString MaxSize;
        int64_t Expected;
    } cases[] = {{"64G", 68719476736}, {"", 68719476736}, {"1K", 1024}};
    for (const Case& c : cases) {
        TFRestoreWizard w(Main);
        w.Prepare(QStringLiteral("B"));
        w.cbFilters->setChecked(true);
        w.cbFilterSizes->setChecked(true);
        w.edMaxSize->setText(c.MaxSize);
        w.rbRestoreEarlier->setChecked(true);
        w.dtTargetDate->setDate(QDate(2026, 3, 2));
        w.dtTargetTime->setTime(QTime(14, 30));
        w.RunTheRestore();
        const TRestoreRun& r = restoreRuns().last();
        EXPECT_TRUE(r.FilterSizes);
        EXPECT_EQ(r.MaxSize, c.Expected) << c.MaxSize.toStdString();
        EXPECT_TRUE(r.UseTargetDate);
        // A TDateTime counts days from 30 December 1899, with the time of day as a fraction: 14:30
        // is 14.5 / 24, about 0.604. The tolerance of 1e-6 days is less than a tenth of a second.
        const double expected = double(QDate(1899, 12, 30).daysTo(QDate(2026, 3, 2))) + 14.5 / 24.0;
        EXPECT_NEAR(r.TargetDate, expected, 1e-6);
    }
}

TEST_F(RestoreWizardTest, FolderSelectionBecomesASubfolderSelectionUnlessAllAreChecked) {
    const QString bak = folder("bak");
    folder("bak/one");
    folder("bak/two");
    store({"B", folder("src"), bak, true, false});
    TFRestoreWizard w(Main);
    w.Prepare(QStringLiteral("B"));
    w.cbSelectFolders->setChecked(true);
    w.cbSelectFoldersClick();
    ASSERT_NE(w.cfTree, nullptr);
    EXPECT_FALSE(w.btAll->isHidden());
    // With each folder checked there is nothing to leave out, so the run gets no subfolder
    // selection at all. The same wizard is then run a second time with a narrower choice.
    w.btAllClick();
    w.RunTheRestore();
    EXPECT_FALSE(restoreRuns().last().UseSubfolderSelection);

    // Starts the second choice from nothing, so that the folder one, checked below, is the only
    // one picked by hand.
    w.btNoneClick();
    EXPECT_TRUE(w.cfTree->BuildCheckedFolderList().isEmpty());
    TdhcTreeNodeW* one = nullptr;
    for (TdhcTreeNodeW* n : w.cfTree->AllNodes())
        if (n->text(0) == QStringLiteral("one")) one = n;
    ASSERT_NE(one, nullptr);
    w.cfTree->CheckFolder(one, true, true);
    w.RunTheRestore();
    // Fetched after the second run; a reference from before it could have been left dangling by
    // the append.
    const TRestoreRun& r = restoreRuns().last();
    EXPECT_TRUE(r.UseSubfolderSelection);
    EXPECT_TRUE(r.SubfolderSelections.startsWith(u'/')) << r.SubfolderSelections.toStdString();
    EXPECT_TRUE(r.SubfolderSelections.contains(QStringLiteral("one")));
    // The sibling is the real check: a selection that simply listed all folders would contain one
    // as well.
    EXPECT_FALSE(r.SubfolderSelections.contains(QStringLiteral("two")));
}

TEST_F(RestoreWizardTest, PagesCheckTheSourceAndTheConfiguration) {
    store({"B", folder("src"), folder("bak"), true, false});
    {
        // Set before the wizard is built and cleared only after the checks, so the first wizard
        // sees locked settings throughout. The second one is built afterwards and must offer
        // saving again.
        ConfigurationReadOnly = true;
        TFRestoreWizard w(Main);
        w.Prepare(QStringLiteral("B"));
        w.show();
        EXPECT_EQ(w.cbSaveSettings->text(), QStringLiteral("Save Settings As a Profile Named:"));
        EXPECT_FALSE(w.cbSaveSettings->isEnabled());
        EXPECT_FALSE(w.edProfileName->isEnabled());
        ConfigurationReadOnly = false;
    }
    TFRestoreWizard w(Main);
    w.Prepare(QStringLiteral("B"));
    w.show();
    EXPECT_TRUE(w.cbSaveSettings->isEnabled());
    w.btNextClick();
    ASSERT_EQ(w.pcRestore->currentIndex(), TFRestoreWizard::pgSource);
    const QString missing = Settings.Dir.filePath("missing");
    // The leading space is there on purpose: the message names the path without it, so the input
    // has to be trimmed before the folder is looked for.
    w.edSourcePath->setText(QStringLiteral(" ") + missing);
    w.btNextClick();
    ASSERT_FALSE(Host.Boxes.isEmpty());
    EXPECT_EQ(Host.Boxes.last(), QStringLiteral("Error accessing folder ") + missing);
    // A refused Next keeps the page, so the person can correct the path in place.
    EXPECT_EQ(w.pcRestore->currentIndex(), TFRestoreWizard::pgSource);
    w.edSourcePath->setText(folder("bak"));
    w.btNextClick();
    EXPECT_EQ(w.pcRestore->currentIndex(), TFRestoreWizard::pgDatabase);
    // No database was kept by this profile: the page says so.
    EXPECT_FALSE(w.lbNoDatabaseFound->isHidden());
    EXPECT_TRUE(w.rgUseCache->isHidden());
    // Leads from pgDatabase to the folder page, where the next attempt is refused because
    // btNoneClick has unchecked everything.
    w.btNextClick();
    w.cbSelectFolders->setChecked(true);
    w.cbSelectFoldersClick();
    w.btNoneClick();
    w.btNextClick();
    EXPECT_EQ(Host.Boxes.last(), QStringLiteral("No folder selected"));
    EXPECT_EQ(w.pcRestore->currentIndex(), TFRestoreWizard::pgFolderSelection);
}

TEST_F(RestoreWizardTest, SavingUnderAStoredNameAsksFirst) {
    store({"B", folder("src"), folder("bak"), true, false});
    // The snapshot is compared twice, after the refused overwrite and after the run under a new
    // name. It must not be empty, or both comparisons would prove nothing.
    const QByteArray before = storedOptions(QStringLiteral("B"));
    ASSERT_FALSE(before.isEmpty());
    TFRestoreWizard w(Main);
    w.Prepare(QStringLiteral("B"));
    w.show();
    // Goes straight to the last page; the checks made by Next on the pages before are not part of
    // this test.
    w.GoToPage(TFRestoreWizard::pgDest);
    w.cbSaveSettings->setChecked(true);
    w.cbSaveSettingsClick();
    w.edProfileName->setText(QStringLiteral("B"));
    Host.BoxAnswer = IDNO;
    ASSERT_EQ(w.btEasyRunNow->text(), QStringLiteral("Show Available Files"));
    // The name B is taken, so the click asks first. The answer No must leave everything as it was:
    // the wizard open on the same page, the stored bytes equal and no run started.
    w.btEasyRunNow->click();
    ASSERT_FALSE(Host.Boxes.isEmpty());
    EXPECT_EQ(Host.Boxes.last(),
              QStringLiteral("A profile with this name exists already.\r\n\r\nWould you like to overwrite it?"));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.pcRestore->currentIndex(), TFRestoreWizard::pgDest);
    EXPECT_EQ(storedOptions(QStringLiteral("B")), before);
    EXPECT_TRUE(restoreRuns().isEmpty());

    // A new name closes the wizard without a question and is stored with the run.
    Host.Boxes.clear();
    w.edProfileName->setText(QStringLiteral("B (restore)"));
    w.btEasyRunNow->click();
    EXPECT_TRUE(Host.Boxes.isEmpty());
    // The click closes the wizard with Accepted; the test itself then starts the restore through
    // RunTheRestore.
    EXPECT_EQ(w.result(), QDialog::Accepted);
    w.RunTheRestore();
    EXPECT_EQ(restoreRuns().last().Name, QStringLiteral("B (restore)"));
    EXPECT_FALSE(storedOptions(QStringLiteral("B (restore)")).isEmpty());
    EXPECT_EQ(storedOptions(QStringLiteral("B")), before);
}

}  // namespace
