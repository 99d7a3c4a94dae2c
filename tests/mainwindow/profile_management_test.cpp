// Profile management from the overview: saving under a new name, renaming, deleting, disabling,
// speed-limit groups, replacing paths, the CSV list and the editor support of new profiles.
#include "main_window_test_support.h"

#include "app/window/profile_management.h"
#include "copy/speed_limiter.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/small_profile_dialogs.h"
#include "profile/options_string.h"
#include "profile/profile_side_keys.h"
#include "foundation/password_scrambling.h"
#include "ui/menu_mnemonics.h"
#include "secret_texts.h"
#include "test_helpers.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QTest>
#include <QTreeView>

namespace {

// The 1-based positions where two options strings differ (for failure messages).
std::string differences(const QByteArray& A, const QByteArray& B) {
    // Positions past the end of the shorter string count as a zero byte there, so extra non-zero
    // bytes in the longer one are listed too. For "ab" against "axc" the loop finds b/x at index 1
    // and 0/c at index 2 and returns "2 3 ".
    std::string out;
    for (int i = 0; i < std::max(A.size(), B.size()); ++i)
        if ((i < A.size() ? A.at(i) : 0) != (i < B.size() ? B.at(i) : 0)) out += std::to_string(i + 1) + ' ';
    return out;
}

// Fixture for the tests below. The usual order is store() to write profiles to the test settings,
// rebuild() to give them rows in the overview, then an action through mgmt(). Results are read
// back from the settings with storedOpt(), storedNames() and load(), so a test sees what was
// really written and not what the editor or the tree still holds. Questions and messages are
// answered and recorded by host_.
class ProfileManagementTest : public MainWindowFixture {
protected:
    TMainProfileManagement& mgmt() { return *window().Profiles; }

    // Returns the raw options string of a stored profile. The lookup result is ignored on purpose:
    // opt starts empty, and the tests read an empty array as "no such profile".
    QByteArray storedOpt(const QString& Name) {
        QByteArray opt;
        FindStoredProfileName(Name, opt);
        return opt;
    }
    // Names exactly as stored.
    QStringList storedNames() {
        // The result is dropped; the call is made for its effect, before main() is used.
        window();
        return main().StoredProfileNames();
    }

    // Reads a profile afresh from the settings into an object the caller owns. A failed read gives
    // null, which is how tests notice that a name is not stored.
    std::unique_ptr<tProfile> load(const QString& Name) {
        window();
        std::unique_ptr<tProfile> p = main().NewProfile(Name);
        return p->ReadFromRegistry(false, false) ? std::move(p) : nullptr;
    }

    // Selects exactly the profile rows of Names.
    void selectOnly(const QStringList& Names) {
        window().PageControl1->setCurrentWidget(window().tsMultiple);
        QTreeView* tree = window().clbMultiple;
        tree->selectionModel()->clearSelection();
        bool first = true;
        for (const QString& name : Names) {
            QStandardItem* row = rowOf(name);
            // A failing ASSERT leaves only this helper, not the calling test, which then goes on
            // with the rows selected so far.
            ASSERT_NE(row, nullptr) << name.toStdString();
            // The first name also becomes the current row. NoUpdate keeps that step from touching
            // the selection, which the select() call below builds up row by row; the Rows flag
            // extends it over all columns.
            if (first) tree->selectionModel()->setCurrentIndex(row->index(), QItemSelectionModel::NoUpdate);
            first = false;
            tree->selectionModel()->select(row->index(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Compares only the beginning, so a test can name the first sentence of a longer question
    // without repeating the rest.
    bool boxAsked(const QString& Start) {
        for (const QString& b : host_.Boxes)
            if (b.startsWith(Start)) return true;
        return false;
    }
};

// ---- Saving under a changed name

struct TRenameCase {
    const char* From;
    const char* To;
    bool KeepOld;  // the answer to "keep the previous version"
    bool SaveFails;
    // Written in sorted order, because the test sorts the stored names before comparing.
    QStringList Expected;  // the names stored afterwards
};

// Joins the fixture's helpers with one TRenameCase per run, which the test fetches through
// GetParam().
class SaveUnderNewName : public ProfileManagementTest, public ::testing::WithParamInterface<TRenameCase> {};

// Shows a profile in the editor, types another name and saves. The cases cover both answers to the
// question about the old version, a failing save, and names that differ only in letter case.
TEST_P(SaveUnderNewName, KeepsTheOldProfileUnlessTheNewOneIsStored) {
    const TRenameCase c = GetParam();
    const QString from = QString::fromLatin1(c.From), to = QString::fromLatin1(c.To);
    // The profile needs a last run: the checks at the end tell a rename, which keeps it, from a
    // copy, which starts at 0.
    store({from, true, false, false, false, false, 1});
    {
        std::unique_ptr<tProfile> p = load(from);
        // Both fields get values that are not the defaults, so that the end of the test can see
        // one cleared in a copy and the other carried over.
        p->NameForDatabase = QStringLiteral("db of ") + from;
        p->StoredFileMasks = QStringLiteral("*.txt");
        ASSERT_TRUE(p->SaveToRegistry());
    }
    rebuild();
    // Showing the profile fills the name field, so the new name has to be typed afterwards or it
    // would be overwritten.
    mgmt().ShowCurrentProfile(from);
    mgmt().FJob->edProfileName->setText(to);
    host_.BoxAnswer = c.KeepOld ? IDYES : IDNO;
    // Replaces the storing step by one that fails. The old profile must then survive even when the
    // answer was not to keep it, which proves that it is removed only after the new one is stored.
    if (c.SaveFails) mgmt().SaveProfile = [](tProfile&, QString*) { return false; };

    // The return value reports whether the profile was stored, not how the question was answered.
    EXPECT_EQ(mgmt().SaveSettingsAs(to, true, false), !c.SaveFails);
    EXPECT_TRUE(boxAsked(QStringLiteral("The profile name was changed.")));
    QStringList names = storedNames();
    names.sort();
    EXPECT_EQ(names, c.Expected);
    // After a failed save there is no profile under the new name to look at.
    if (c.SaveFails) return;
    std::unique_ptr<tProfile> copy = load(to);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->StoredFileMasks, QStringLiteral("*.txt"));
    EXPECT_EQ(copy->StoredLeftPath, dir_.filePath("L"));
    if (c.KeepOld) {
        // The copy starts without history.
        EXPECT_EQ(copy->LastRun, 0);
        EXPECT_TRUE(copy->NameForDatabase.isEmpty());
    } else {
        // Without the old version this is a rename, so the history moves along to the new name.
        EXPECT_GT(copy->LastRun, 0);
    }
}

// In the last two cases "Backup" becomes "backup". Names that differ only in case cannot both
// stay, so a single name is expected even when the answer was to keep the old version; with that
// answer the history is still cleared, as for a copy.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveUnderNewName,
    ::testing::Values(TRenameCase{"A", "B", false, false, {QStringLiteral("B")}},
                      TRenameCase{"A", "B", true, false, {QStringLiteral("A"), QStringLiteral("B")}},
                      TRenameCase{"A", "B", false, true, {QStringLiteral("A")}},
                      TRenameCase{"A", "B", true, true, {QStringLiteral("A")}},
                      TRenameCase{"Backup", "backup", false, false, {QStringLiteral("backup")}},
                      TRenameCase{"Backup", "backup", true, false, {QStringLiteral("backup")}}));

// Goes through the three outcomes of the rename command: a cancelled prompt, a save that fails and
// a rename that works. The options string taken before them is the measure for the last one.
TEST_F(ProfileManagementTest, RenameStoresTheNewNameBeforeTheOldOneGoes) {
    store({"A", true, true});
    store({"Other"});
    rebuild();
    // A as the editor stores it (the editor may normalise settings it shows).
    mgmt().ShowCurrentProfile(QStringLiteral("A"));
    ASSERT_TRUE(mgmt().SaveSettingsAs(QStringLiteral("A"), true, false));
    // Taken after the save through the editor, so that a setting normalised by the editor does not
    // show up later as a difference caused by the rename.
    const QByteArray before = OptionsStringWithoutVolatilePositions(storedOpt("A"));

    // Cancelled: nothing changes.
    selectOnly({"A"});
    // No input answer is queued, which makes the prompt come back as cancelled.
    mgmt().btRenameClick();
    EXPECT_EQ(host_.InputPrompts, QStringList{QStringLiteral("Please enter new name for this profile:")});
    EXPECT_TRUE(storedNames().contains(QStringLiteral("A")));

    // A save that fails leaves A.
    selectOnly({"A"});
    // The prompt is answered this time, so the rename gets as far as storing B and stops there. A
    // must not have been removed by then.
    mgmt().SaveProfile = [](tProfile&, QString*) { return false; };
    host_.InputAnswers = {QStringLiteral("B")};
    mgmt().btRenameClick();
    EXPECT_TRUE(storedNames().contains(QStringLiteral("A")));
    EXPECT_FALSE(storedNames().contains(QStringLiteral("B")));

    // Renamed: only B, its settings those of A.
    mgmt().SaveProfile = [](tProfile& P, QString* E) { return P.SaveToRegistry(E); };
    selectOnly({"A"});
    // The blanks around the name are trimmed: the profile is stored as "B", and the lookups below
    // use that name.
    host_.InputAnswers = {QStringLiteral("  B ")};
    mgmt().btRenameClick();
    QStringList names = storedNames();
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("B"), QStringLiteral("Other")}));
    EXPECT_EQ(OptionsStringWithoutVolatilePositions(storedOpt("B")), before)
        << differences(OptionsStringWithoutVolatilePositions(storedOpt("B")), before);
    ASSERT_NE(rowOf(QStringLiteral("B")), nullptr);
    // The selection follows the profile to its new row, so a next command acts on B.
    EXPECT_EQ(window().GetSelectedProfileName(), QStringLiteral("B"));
}

// The question belongs to saving a scheduled profile while the choice is still open. Plain is
// saved first to show that an unscheduled profile does not raise it.
TEST_F(ProfileManagementTest, SavingAScheduledProfileOffersTheSchedulerAtLogInOnce) {
    store({"Timed", true, false, false, true});
    store({"Plain"});
    rebuild();
    int choice = 0;
    // The two hooks keep the choice in a local variable instead of the real autostart setting. 0
    // means not decided yet, and a No is recorded as 2.
    mgmt().AutostartChoice = [&] { return choice; };
    mgmt().SetAutostartChoice = [&](int C) { choice = C; };
    const QString question = QStringLiteral("Should the background scheduler automatically start when you log in?");

    mgmt().ShowCurrentProfile(QStringLiteral("Plain"));
    ASSERT_TRUE(mgmt().SaveSettingsAs(QStringLiteral("Plain"), true, false));
    EXPECT_FALSE(host_.Boxes.contains(question));

    // No declines only the autostart; the save itself still succeeds, as the ASSERT below
    // requires.
    host_.BoxAnswer = IDNO;
    mgmt().ShowCurrentProfile(QStringLiteral("Timed"));
    ASSERT_TRUE(mgmt().SaveSettingsAs(QStringLiteral("Timed"), true, false));
    // Counts the exact text instead of all boxes, so that other messages shown while saving do not
    // disturb the check.
    EXPECT_EQ(host_.Boxes.count(question), 1);
    EXPECT_EQ(choice, 2);
    // Decided: not asked again.
    ASSERT_TRUE(mgmt().SaveSettingsAs(QStringLiteral("Timed"), true, false));
    EXPECT_EQ(host_.Boxes.count(question), 1);
}

TEST_F(ProfileManagementTest, DuplicateStoresACopyWithoutHistory) {
    // Stored with a last run, since otherwise the 0 expected in the copy would prove nothing.
    store({"A", true, false, false, false, false, 2});
    rebuild();
    selectOnly({"A"});
    host_.InputAnswers = {QStringLiteral("A copy")};
    mgmt().mnDuplicateClick();
    ASSERT_NE(load(QStringLiteral("A")), nullptr);
    std::unique_ptr<tProfile> copy = load(QStringLiteral("A copy"));
    ASSERT_NE(copy, nullptr);
    // The copy must start at 0 while the original keeps its own time, so the reset may not happen
    // on the object stored under the old name.
    EXPECT_EQ(copy->LastRun, 0);
    EXPECT_GT(load(QStringLiteral("A"))->LastRun, 0);
}

// ProfileModified() compares what the form would store with the options string remembered when the
// profile was shown. The test first proves that showing and reading back is free of differences,
// then alters each side in turn.
TEST_F(ProfileManagementTest, ModifiedOnlyByTheUsersChanges) {
    store({"P"});
    rebuild();
    mgmt().ShowCurrentProfile(QStringLiteral("P"));
    {
        // A new object is filled from the form alone and nothing is read from the settings, so its
        // options string shows purely what the form gives back.
        std::unique_ptr<tProfile> p = main().NewProfile(QStringLiteral("P"));
        p->ReadOptionsFromForm(&window());
        // Each read of the form stamps the profile's modification time with the moment it is made;
        // everything else read back is what was shown.
        const QByteArray read = WithoutModificationTime(p->OptionsString(false));
        const QByteArray shown = WithoutModificationTime(main().CurrentProfileOptString);
        EXPECT_EQ(read, shown) << differences(read, shown);
    }
    EXPECT_FALSE(mgmt().ProfileModified());

    // A run rewrote its last-run fields.
    QByteArray ran = main().CurrentProfileOptString;
    // Guards the loop below, which writes up to position 1107.
    ASSERT_GE(ran.size(), 1107);
    // Positions are counted from 1, hence the i - 1: the loop overwrites the 20 bytes at indexes
    // 1087 to 1106. The comparison has to leave them out, or each run would make an untouched
    // profile look edited.
    for (int i = 1088; i <= 1107; ++i) ran[i - 1] = 'Z';
    main().CurrentProfileOptString = ran;
    EXPECT_FALSE(mgmt().ProfileModified());

    mgmt().FJob->cbFileMasks->setCurrentText(QStringLiteral("*.doc"));
    // Editing the field may already have set the flag. With it cleared, the answer has to come
    // from comparing the form with the remembered string.
    main().ModifiedFlag = false;
    EXPECT_TRUE(mgmt().ProfileModified());
}

// ---- Deleting

TEST_F(ProfileManagementTest, DeletingOneAsksAndRemovesItsKeysAndEmptyGroup) {
    store({"Grp: only"});
    store({"Grp: other"});
    store({"Grp: third"});
    store({"Solo"});
    {
        std::unique_ptr<tProfile> p = load(QStringLiteral("Solo"));
        // A file mask is stored under a key of its own, outside the options string. It gives the
        // deletion a second entry to remove.
        p->StoredFileMasks = QStringLiteral("*.txt");
        ASSERT_TRUE(p->SaveToRegistry());
    }
    rebuild();
    const QByteArray n = EscapedProfileName(QStringLiteral("Solo"));
    // Makes sure the key exists beforehand; without this the later check for an empty value would
    // pass even if the deletion ignored it.
    ASSERT_FALSE(ReadSideKeyRaw("msk_", n, profilekeys::FileMasks).isEmpty());

    selectOnly({"Solo"});
    host_.BoxAnswer = IDNO;
    mgmt().btDeleteClick();
    EXPECT_EQ(host_.Boxes.last(), QStringLiteral("Delete profile \"Solo\" ?"));
    // After a No the profile is still stored.
    EXPECT_FALSE(storedOpt("Solo").isEmpty());

    host_.BoxAnswer = IDYES;
    selectOnly({"Solo"});
    mgmt().btDeleteClick();
    EXPECT_TRUE(storedOpt("Solo").isEmpty());
    EXPECT_TRUE(ReadSideKeyRaw("msk_", n, profilekeys::FileMasks).isEmpty());
    EXPECT_EQ(rowOf(QStringLiteral("Solo")), nullptr);

    // The last profile of a group takes the group row with it.
    selectOnly({"Grp: only", "Grp: other"});
    // Choices are counted from 1. Answer 2 is the second entry of the list, the one that deletes.
    host_.ChoiceAnswers = {2};
    mgmt().btDeleteClick();
    // A single profile again, so the box is asked, and it still answers with the IDYES set above.
    selectOnly({"Grp: third"});
    mgmt().btDeleteClick();
    EXPECT_TRUE(storedNames().isEmpty());
    // rowCount() of the model counts top-level rows, so 0 means that the row of the group "Grp" is
    // gone as well.
    EXPECT_EQ(window().MultipleModel->rowCount(), 0);
}

TEST_F(ProfileManagementTest, DeletingSeveralAsksOnceAndReportsTheCount) {
    for (const char* name : {"A", "B", "C"}) store({name});
    rebuild();
    selectOnly({"A", "C"});

    // Answer 1 is "No, Cancel", the first entry of the list checked below.
    host_.ChoiceAnswers = {1};
    mgmt().btDeleteClick();
    ASSERT_EQ(host_.ChoiceMessages, QStringList{QStringLiteral("DELETE 2 Profiles?")});
    EXPECT_EQ(host_.ChoiceLists[0],
              (QStringList{QStringLiteral("No, Cancel"), QStringLiteral("Yes, DELETE 2 Profiles")}));
    EXPECT_EQ(storedNames().size(), 3);

    // The profiles are not selected again: a cancelled deletion leaves A and C selected, and the
    // second click works on them.
    host_.ChoiceAnswers = {2};
    mgmt().btDeleteClick();
    EXPECT_EQ(storedNames(), QStringList{QStringLiteral("B")});
    EXPECT_EQ(host_.Boxes.last(), QStringLiteral("2 Profiles deleted"));
    EXPECT_NE(rowOf(QStringLiteral("B")), nullptr);
}

// ---- Disabling

TEST_F(ProfileManagementTest, ToggleDisabledFlipsTheStoredBitAndChecksFirst) {
    store({"P"});
    rebuild();
    QStandardItem* row = rowOf(QStringLiteral("P"));
    const int picture = row->data(StateImageRole).toInt();
    // Remembers the whole byte, because the other bits in it must survive. If it were 1, it would
    // become 1 | 4 = 5 and then 5 & ~4 = 1 again.
    const char flags = storedOpt("P").at(1069);

    mgmt().ToggleDisabled(row);
    // 8 is the state picture of a disabled profile.
    EXPECT_EQ(row->data(StateImageRole).toInt(), 8);
    EXPECT_EQ(storedOpt("P").at(1069), char(flags | 4));
    EXPECT_TRUE(load(QStringLiteral("P"))->Disabled);
    mgmt().ToggleDisabled(row);
    EXPECT_EQ(row->data(StateImageRole).toInt(), picture);
    EXPECT_EQ(storedOpt("P").at(1069), char(flags & ~4));

    // A string too short to hold the flag: the error, and nothing changed.
    const QByteArray shortOpt = storedOpt("P").left(1100);
    // Written directly under the profile's key, as saving through a tProfile would produce a
    // string of full length again. The 1100 bytes still include index 1069, so it is the total
    // length that gets refused.
    WriteSideKeyRaw("opt_", EscapedProfileName(QStringLiteral("P")), profilekeys::Profiles, shortOpt);
    EXPECT_THROW(mgmt().ToggleDisabled(row), Exception);
    EXPECT_EQ(row->data(StateImageRole).toInt(), picture);
    // The store must be unchanged after the exception, with no half-finished write.
    EXPECT_EQ(storedOpt("P"), shortOpt);

    selectOnly({"P"});
    // Through the menu the same exception does not reach the caller. It is caught on the way and
    // ends up in the host's list, while the picture again stays as it was.
    window().Profiles->mnDisEnable->trigger();
    EXPECT_EQ(host_.Exceptions.size(), 1);
    EXPECT_EQ(row->data(StateImageRole).toInt(), picture);
}

TEST_F(ProfileManagementTest, AClickOnTheStatePictureTogglesDisabled) {
    store({"P"});
    rebuild();
    TFSyncMainWindow& w = window();
    w.PageControl1->setCurrentWidget(w.tsMultiple);
    // The window must be shown and its events handled before visualRect() gives usable positions
    // for the clicks.
    w.show();
    QApplication::processEvents();
    QStandardItem* row = rowOf("P");
    const QRect cell = w.clbMultiple->visualRect(row->index());
    ASSERT_FALSE(cell.isEmpty());
    // The name's cell is no picture.
    QTest::mouseClick(w.clbMultiple->viewport(), Qt::LeftButton, {}, w.clbMultiple->visualRect(
                                                                            row->index().siblingAtColumn(1)).center());
    // The click on the name selects at most; it must not toggle.
    EXPECT_NE(row->data(StateImageRole).toInt(), 8);
    // Aims 6 pixels inside the right edge of the first column, at half its height, which is where
    // the state picture reacts.
    QTest::mouseClick(w.clbMultiple->viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 6, cell.center().y()));
    EXPECT_EQ(row->data(StateImageRole).toInt(), 8);
    EXPECT_TRUE(load(QStringLiteral("P"))->Disabled);
    w.hide();
}

// ---- Groups and speed limits

TEST_F(ProfileManagementTest, GroupsDecideTheSpeedLimitEntries) {
    store({"Backup documents"});
    store({"Backup"});
    rebuild();
    EXPECT_EQ(TFSyncMainWindow::SpeedLimitGroupOf(QStringLiteral("Backup documents")), QStringLiteral("Backup"));

    selectOnly({"Backup"});
    // Opening the menu is what updates the enabled and checked states, so it is called again
    // before each group of checks on the entries.
    mgmt().mnProfileContextPopup();
    EXPECT_FALSE(mgmt().mnGroupSpeedLimit->isEnabled());
    EXPECT_FALSE(mgmt().mnIgnoreGlobalLimit->isEnabled());

    selectOnly({"Backup documents"});
    host_.InputAnswers = {QStringLiteral("2.5")};
    mgmt().mnGroupSpeedLimitClick();
    ASSERT_FALSE(host_.InputPrompts.isEmpty());
    EXPECT_EQ(host_.InputPrompts.last(), QStringLiteral("Speed limit for group Backup in MegaBytes/second:"));
    // The text "2.5" is taken as a fraction in MegaBytes per second.
    EXPECT_FLOAT_EQ(SpeedLimiter().GetGroupLimit(QStringLiteral("Backup")), 2.5f);
    mgmt().mnProfileContextPopup();
    EXPECT_TRUE(mgmt().mnGroupSpeedLimit->isEnabled());
    EXPECT_TRUE(mgmt().mnGroupSpeedLimit->isChecked());
    EXPECT_FALSE(mgmt().mnIgnoreGlobalLimit->isChecked());

    mgmt().mnIgnoreGlobalLimitClick();
    // -1 stands for ignoring the global limit. It takes the place of the 2.5, since both share the
    // group's single value.
    EXPECT_FLOAT_EQ(SpeedLimiter().GetGroupLimit(QStringLiteral("Backup")), -1.0f);
    mgmt().mnProfileContextPopup();
    EXPECT_TRUE(mgmt().mnIgnoreGlobalLimit->isChecked());
    // The second click switches the exception off and leaves 0, no limit; the earlier 2.5 does not
    // come back.
    mgmt().mnIgnoreGlobalLimitClick();
    EXPECT_FLOAT_EQ(SpeedLimiter().GetGroupLimit(QStringLiteral("Backup")), 0.0f);
}

// The profile's right-click menu: every item shown has an access letter of its own.
TEST_F(ProfileManagementTest, TheProfilesContextMenuGivesEachItemItsOwnLetter) {
    store({"Backup"});
    rebuild();
    selectOnly({"Backup"});
    mgmt().mnProfileContextPopup();
    QString letters;
    for (QAction* a : mgmt().mnProfileContext->actions()) {
        // Separators and hidden entries need no letter and cannot clash on screen.
        if (a->isSeparator() || !a->isVisible()) continue;
        const QChar letter = MnemonicOf(a->text());
        EXPECT_FALSE(letter.isNull()) << a->text().toStdString();
        EXPECT_FALSE(letters.contains(letter)) << a->text().toStdString();
        letters += letter;
    }
    // At least nine entries must have been checked, so the test cannot pass on a nearly empty
    // menu.
    EXPECT_GT(letters.size(), 8);
}

TEST_F(ProfileManagementTest, StoredCheckMarksCheckExactlyTheNamedProfiles) {
    for (const char* name : {"A", "B", "B C"}) store({name});
    // Each checked name is enclosed in two U+00FF characters. The closing one keeps "B" from
    // matching the beginning of "B C", and B is stored for exactly that check.
    window().MultChecks = QStringLiteral("\u00FF" "A" "\u00FF\u00FF" "B C" "\u00FF");
    rebuild();
    // The rebuild keeps what the tree showed; the stored state is applied to an empty tree.
    window().MultipleModel->removeRows(0, window().MultipleModel->rowCount());
    window().MultChecks = QStringLiteral("\u00FF" "A" "\u00FF\u00FF" "B C" "\u00FF");
    rebuild();
    EXPECT_EQ(rowOf(QStringLiteral("A"))->checkState(), Qt::Checked);
    EXPECT_EQ(rowOf(QStringLiteral("B C"))->checkState(), Qt::Checked);
    EXPECT_EQ(rowOf(QStringLiteral("B"))->checkState(), Qt::Unchecked);

    mgmt().btNowAllClick();
    EXPECT_EQ(rowOf(QStringLiteral("B"))->checkState(), Qt::Checked);
    mgmt().btNowNoneClick();
    EXPECT_EQ(rowOf(QStringLiteral("A"))->checkState(), Qt::Unchecked);
}

// ---- Replacing paths

TEST_F(ProfileManagementTest, ReplacingPathsAsksPerProfileAndStopsOnCancel) {
    for (const char* name : {"P1", "P2", "P3"}) {
        store({name});
        std::unique_ptr<tProfile> p = load(QString::fromLatin1(name));
        p->StoredLeftPath = QStringLiteral("/d/files");
        ASSERT_TRUE(p->SaveToRegistry());
    }
    rebuild();
    window().PageControl1->setCurrentWidget(window().tsMultiple);
    // Takes the place of the input dialog: Value1 is the text to find, Value2 its replacement, and
    // returning true means OK.
    mgmt().Get2Inputs = [](TTwoInputs& In) {
        EXPECT_EQ(In.Title, QStringLiteral("Replace Paths in Profiles"));
        In.Value1 = QStringLiteral("/d");
        In.Value2 = QStringLiteral("/e");
        In.Checked = true;
        return true;
    };
    // Yes for the first profile, Cancel at the second.
    int asked = 0;
    QStringList questions;
    // A local class cannot use the variables of the test around it, so the counter and the list
    // are handed in as pointers. Boxes other than the replacement question go to the base class.
    class THost : public TRecordingHost {
    public:
        int* Asked;
        QStringList* Questions;
        int MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int Default) override {
            if (Text.startsWith(QStringLiteral("Replacement for profile"))) {
                *Questions << Text;
                // Yes to the first question, Cancel to the second. P3 is never asked about, which
                // is why two questions are expected below.
                return ++*Asked == 1 ? IDYES : IDCANCEL;
            }
            return TRecordingHost::MessageBox(Text, Caption, Style, Default);
        }
    } host;
    host.Asked = &asked;
    host.Questions = &questions;
    SetQuestionHost(&host);
    mgmt().mnReplaceDrivesClick();
    // Puts the fixture's host back before the later checks, which read host_.Boxes, and before the
    // local host goes out of scope.
    SetQuestionHost(&host_);
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions[0], QStringLiteral("Replacement for profile \"P1\":\r\n/d/files -> /e/files\r\n\r\nOK?"));
    // Cancel ends the run without undoing it: P1 keeps the replacement already confirmed, P2 and
    // P3 keep the old path.
    EXPECT_EQ(load(QStringLiteral("P1"))->StoredLeftPath, QStringLiteral("/e/files"));
    EXPECT_EQ(load(QStringLiteral("P2"))->StoredLeftPath, QStringLiteral("/d/files"));
    EXPECT_EQ(load(QStringLiteral("P3"))->StoredLeftPath, QStringLiteral("/d/files"));

    mgmt().Get2Inputs = [](TTwoInputs& In) {
        In.Value1 = QStringLiteral("/nowhere");
        In.Value2 = QStringLiteral("/e");
        return true;
    };
    // No stored path contains "/nowhere" at this point: P1 has "/e/files" and the other two
    // "/d/files". The command then reports this instead of asking anything.
    mgmt().mnReplaceDrivesClick();
    ASSERT_FALSE(host_.Boxes.isEmpty());
    EXPECT_EQ(host_.Boxes.last(), QStringLiteral("The search string was not found in any profile."));
}

// ---- The CSV list

TEST_F(ProfileManagementTest, CsvListHasTheHeaderAndOneLinePerProfile) {
    store({"Plain"});
    store({"Timed", true, false, false, true});
    rebuild();
    const QString file = dir_.filePath("list.txt");
    // Supplies the file name that the save dialog would otherwise ask for.
    mgmt().AskCSVFileName = [&] { return file; };
    mgmt().acExportCSVExecute();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Lines end in CR LF, the last one too; SkipEmptyParts drops the empty piece a final line end
    // leaves, so 3 parts are the header and two profiles.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0],
              QStringLiteral("Number,\"Profile Name\",\"Left Path\",\"Right Path\",\"Scheduled\",\"Next Run\""));
    // Names and paths are quoted, the number and the TRUE or FALSE of the schedule are not. The
    // check stops before the next run.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1,\"Plain\",\"") + dir_.filePath("L") + QStringLiteral("\",\"") +
                                    dir_.filePath("R") + QStringLiteral("\",FALSE,")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("2,\"Timed\","))) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral(",TRUE,")));
    EXPECT_EQ(host_.Boxes.last(), QStringLiteral("2 profiles have been exported."));
}

// ---- Selection

TEST_F(ProfileManagementTest, TheDetailRowShowsItsProfilesSelection) {
    store({"A"});
    store({"B"});
    rebuild();
    selectOnly({"A"});
    const QColor highlight = window().clbMultiple->palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_EQ(detailCell(rowOf("A"), 1)->background().color(), highlight);
    // Asks for the role itself, not for a colour: an unselected detail row must carry no
    // background at all, so that the view draws its normal one.
    EXPECT_FALSE(detailCell(rowOf("B"), 1)->data(Qt::BackgroundRole).isValid());
    selectOnly({"B"});
    EXPECT_FALSE(detailCell(rowOf("A"), 1)->data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(detailCell(rowOf("B"), 3)->background().color(), highlight);
    // Moving the selection from A to B leaves A's row remembered as the one just deselected.
    EXPECT_EQ(mgmt().JustDeselected, rowOf("A"));
}

TEST_F(ProfileManagementTest, FindProfileCountsEveryRowInTreeOrder) {
    // With no profile stored yet there are no rows to count, and the answer is -1.
    EXPECT_EQ(mgmt().FindProfile(QStringLiteral("Solo")), -1);
    for (const char* name : {"Grp: a", "Grp: b", "Grp: c", "Solo"}) store({name});
    rebuild();
    // The group, three profiles with their detail rows, then Solo.
    EXPECT_EQ(mgmt().FindProfile(QStringLiteral("Grp: a")), 1);
    // Counted from 0, the group is row 0, "Grp: a" to "Grp: c" are 1, 3 and 5 with their details
    // at 2, 4 and 6, and Solo is 7.
    EXPECT_EQ(mgmt().FindProfile(QStringLiteral("Solo")), 7);
    // The search is case-sensitive. A name without a match gives the number of rows, 9, one more
    // than the last position 8 of Solo's detail row.
    EXPECT_EQ(mgmt().FindProfile(QStringLiteral("solo")), 9);
}

// ---- Folders

TEST_F(ProfileManagementTest, FoldersOpenOnTheRequestedLocalSides) {
    store({"Local"});
    store({"Remote"});
    {
        std::unique_ptr<tProfile> p = load(QStringLiteral("Remote"));
        p->StoredRightPath = QStringLiteral("ftp://example.invalid/folder");
        ASSERT_TRUE(p->SaveToRegistry());
    }
    rebuild();
    QStringList opened;
    // Records the paths instead of opening a file manager.
    mgmt().OpenFolder = [&](const QString& Path) { opened << Path; };
    selectOnly({"Local"});
    mgmt().mnOpenBothFoldersClick();
    // The left folder is opened first, then the right one.
    EXPECT_EQ(opened, (QStringList{dir_.filePath("L"), dir_.filePath("R")}));
    opened.clear();
    mgmt().mnOpenRightFolderClick();
    EXPECT_EQ(opened, QStringList{dir_.filePath("R")});
    // A remote side is no folder to open.
    opened.clear();
    selectOnly({"Remote"});
    mgmt().mnOpenBothFoldersClick();
    EXPECT_EQ(opened, QStringList{dir_.filePath("L")});
}

TEST_F(ProfileManagementTest, FileMenuOffersReplacementExportAndLogsBeforeExit) {
    TFSyncMainWindow& w = window();
    const QList<QAction*> items = w.mnAreas->actions();
    const int exitAt = int(items.indexOf(w.acExit));
    // indexOf() gives -1 for an action that is not in the menu, so this also proves that Exit is
    // there, with something above it.
    ASSERT_GT(exitAt, 0);
    const int replaceAt = int(items.indexOf(mgmt().mnReplaceDrives));
    EXPECT_GE(replaceAt, 0);
    EXPECT_LT(replaceAt, exitAt);
    EXPECT_LT(int(items.indexOf(mgmt().mnExport->menuAction())), exitAt);
    EXPECT_EQ(mgmt().mnExportCSV3->text(), QStringLiteral("Export Simple List..."));
}

// ---- New and edit

TEST_F(ProfileManagementTest, NewProfileStartsEmptyAndIsStoredThroughTheEditorsOK) {
    store({"Old", true, true});
    rebuild();
    mgmt().ShowCurrentProfile(QStringLiteral("Old"));
    // A folder that does not exist, so the new profile starts from the built-in defaults and not
    // from presets.
    mgmt().PresetFolder = dir_.filePath("no presets here");
    // The "?" tells an editor that was never opened from one that opened with an empty name.
    QString nameShown = QStringLiteral("?");
    // Runs in place of the modal editor, inside btNewClick(), and returns the dialog's result: 1
    // for OK once the profile is stored, otherwise 0.
    mgmt().ShowEditor = [&] {
        TFJob& j = *mgmt().FJob;
        nameShown = j.edProfileName->text();
        // The person fills in the new profile and presses OK.
        j.edProfileName->setText(QStringLiteral("New"));
        j.edLeftPath->setText(dir_.filePath("L"));
        j.edRightPath->setText(dir_.filePath("R"));
        return j.SaveSettingsAs(j.edProfileName->text()) ? 1 : 0;
    };
    mgmt().btNewClick();
    EXPECT_TRUE(nameShown.isEmpty());
    // No rename question: the new profile is no renamed "Old".
    EXPECT_FALSE(boxAsked(QStringLiteral("The profile name was changed.")));
    QStringList names = storedNames();
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("New"), QStringLiteral("Old")}));
    std::unique_ptr<tProfile> p = load(QStringLiteral("New"));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->LeftToRight);
    EXPECT_FALSE(p->RightToLeft);
    EXPECT_EQ(p->LastRun, 0);
    EXPECT_NE(rowOf(QStringLiteral("New")), nullptr);
}

TEST_F(ProfileManagementTest, EditShowsTheSelectedProfileOrAsksToSelectOne) {
    store({"A"});
    store({"B"});
    rebuild();
    QString shown;
    mgmt().ShowEditor = [&] {
        shown = mgmt().FJob->edProfileName->text();
        // Closes the editor without the 1 that stands for OK, so nothing is saved.
        return 2;
    };
    window().PageControl1->setCurrentWidget(window().tsMultiple);
    window().clbMultiple->selectionModel()->clearSelection();
    mgmt().btEditClick();
    // With no row selected the editor hook is never reached; the message takes its place.
    EXPECT_TRUE(shown.isEmpty());
    ASSERT_FALSE(host_.Boxes.isEmpty());
    EXPECT_TRUE(host_.Boxes.last().startsWith(QStringLiteral("Please select a profile to edit.")));

    selectOnly({"B"});
    mgmt().btEditClick();
    EXPECT_EQ(shown, QStringLiteral("B"));
    EXPECT_EQ(main().CurrentProfileName, QStringLiteral("B"));
    // The list must be usable again once the editor has closed.
    EXPECT_TRUE(window().clbMultiple->isEnabled());
}

// ---- Editor support

TEST_F(ProfileManagementTest, MakeEmptyStartsANewProfileFromTheDefaults) {
    store({"P", true, true});
    rebuild();
    mgmt().ShowCurrentProfile(QStringLiteral("P"));
    // Puts a value in place that the reset has to remove, as the port is expected to be 0 below.
    main().LFTPSettingsStorage.FTPPort = 21;
    mgmt().MakeEmpty(true);
    for (const TFTPSettings* s : {&main().LFTPSettingsStorage, &main().RFTPSettingsStorage}) {
        EXPECT_TRUE(s->PassiveMode);
        EXPECT_EQ(s->SSLVersion, 1);
        EXPECT_EQ(s->FTPFlags, 1024);
        EXPECT_EQ(s->FTPPort, 0);
        EXPECT_FALSE(s->ASCIIMode);
    }
    TFJob& j = *mgmt().FJob;
    EXPECT_TRUE(j.edLeftPath->text().isEmpty());
    EXPECT_TRUE(j.edProfileName->text().isEmpty());
    EXPECT_TRUE(j.cbLeftToRight->isChecked());
    EXPECT_FALSE(j.cbRightToLeft->isChecked());
    EXPECT_TRUE(j.rbStandardCopying->isChecked());
    EXPECT_EQ(j.cbFileMasks->currentText(), QStringLiteral("(all)"));
    EXPECT_FALSE(mgmt().Forms->FQarnNetworkConnections->cbConnection1->Checked());
    // An empty current name together with the modified flag marks a profile that is not stored yet
    // and still has to be saved.
    EXPECT_TRUE(main().CurrentProfileName.isEmpty());
    EXPECT_TRUE(main().ModifiedFlag);
    EXPECT_FALSE(main().SilentChange);
}

TEST_F(ProfileManagementTest, PresetsGiveTheBasePathAndAreReadFromTheirOwnFile) {
    // "presets.ini" holds the profile "default"; the program's own settings are not touched.
    QTemporaryDir presets;
    {
        // Switches the settings to the temporary folder, so that an ordinary SaveToRegistry() can
        // produce the presets file.
        auto ini = UseTestSettings(presets);
        TRecordingProfile p(nullptr, QStringLiteral("default"));
        p.StoredLeftPath = QStringLiteral("/srv/base/?");
        p.StoredRightPath = QStringLiteral("/srv/target");
        p.StoredFileMasks = QStringLiteral("*.jpg");
        ASSERT_TRUE(p.SaveToRegistry());
        // The settings must be written to disk before the copy is made, or the file would lack the
        // profile.
        ini->UpdateFile();
        QFile::copy(ini->FileName(), presets.filePath("presets.ini"));
        DropTestSettings();
    }
    // Back to the fixture's own settings before anything is stored, so that "Mine" lands there and
    // not among the presets.
    ini_ = UseTestSettings(dir_);
    store({"Mine"});
    rebuild();

    mgmt().PresetFolder = dir_.filePath("none");
    mgmt().LoadNewProfilePresets(false);
    // A folder without a presets file is no error; the flag simply stays false.
    EXPECT_FALSE(mgmt().usingpresetfile);

    mgmt().PresetFolder = presets.path();
    // Clears the editor first, as the presets are laid over an empty profile.
    mgmt().MakeEmpty(true);
    mgmt().LoadNewProfilePresets(false);
    EXPECT_TRUE(mgmt().usingpresetfile);
    // The "?" at the end of "/srv/base/?" is cut off, and the remaining folder serves both as the
    // base path and as the text shown in the editor.
    EXPECT_EQ(main().LeftPresetBasePath, QStringLiteral("/srv/base/"));
    EXPECT_EQ(mgmt().FJob->edLeftPath->text(), QStringLiteral("/srv/base/"));
    EXPECT_EQ(mgmt().FJob->edRightPath->text(), QStringLiteral("/srv/target"));
    EXPECT_EQ(mgmt().FJob->cbFileMasks->currentText(), QStringLiteral("*.jpg"));
    // The name "default" only finds the preset; it is not offered as the name of the new profile.
    EXPECT_TRUE(mgmt().FJob->edProfileName->text().isEmpty());
    // The settings are read from the program's file again.
    EXPECT_EQ(storedNames(), QStringList{QStringLiteral("Mine")});
}

TEST_F(ProfileManagementTest, SubfolderSelectionNeedsBothPaths) {
    window();
    mgmt().FJob->edLeftPath->setText(dir_.filePath("L"));
    mgmt().FJob->edRightPath->clear();
    // The left path is filled and the right one is empty. That alone is enough for the message and
    // the result 2.
    EXPECT_EQ(mgmt().AdvEditSubfoldersList(false), 2);
    EXPECT_EQ(host_.Boxes.last(), QStringLiteral("Please select left and right base paths first."));
}

TEST_F(ProfileManagementTest, DefaultCredentialsAreStoredScrambledForTheNextProfile) {
    window();
    main().LFTPCredentials = QStringLiteral("user:secret");
    // The flag decides per side whether the credentials are kept. The one for the right side is
    // not set here, so RightDefCred has to stay empty.
    mgmt().lusedefcred = true;
    mgmt().StoreDefCredentials();
    const QString stored = ReadSetting(QStringLiteral("LeftDefCred"), QStringLiteral("Main"));
    EXPECT_FALSE(stored.isEmpty());
    // Only checks that the password cannot be read in the stored text; the next test covers the
    // way back.
    EXPECT_FALSE(stored.contains(QStringLiteral("secret")));
    EXPECT_TRUE(ReadSetting(QStringLiteral("RightDefCred"), QStringLiteral("Main")).isEmpty());
}

TEST_F(ProfileManagementTest, DefaultCredentialsInAnyScriptComeBackForTheNextProfile) {
    // A presets file whose right side is remote: a new profile from it takes the stored defaults.
    QTemporaryDir presets;
    {
        auto ini = UseTestSettings(presets);
        TRecordingProfile p(nullptr, QStringLiteral("default"));
        p.StoredLeftPath = QStringLiteral("/srv/base/");
        p.StoredRightPath = QStringLiteral("ftp://h.example/base/");
        ASSERT_TRUE(p.SaveToRegistry());
        ini->UpdateFile();
        QFile::copy(ini->FileName(), presets.filePath("presets.ini"));
        DropTestSettings();
    }
    ini_ = UseTestSettings(dir_);
    window();
    mgmt().PresetFolder = presets.path();
    int asked = 0;
    // Counts the calls and returns the URL unchanged. With stored credentials at hand nobody
    // should have to be asked, so the count must still be 0 at the end.
    mgmt().EditRemoteUrl = [&asked](const QString& Url, bool, bool, bool&) {
        ++asked;
        return Url;
    };
    for (const TSecretText& c : kSecretTexts) {
        SCOPED_TRACE(c.Label);
        // The text goes into both the user name and the password, for a text x as "u-x:x", so both
        // parts have to survive scrambling and reading back.
        const QString credentials = QStringLiteral("u-") + c.Text + u':' + c.Text;
        main().RFTPCredentials = credentials;
        mgmt().rusedefcred = true;
        mgmt().StoreDefCredentials();
        EXPECT_FALSE(ReadSetting(QStringLiteral("RightDefCred"), QStringLiteral("Main")).contains(c.Text));
        // Emptied first, so that what is found after loading the presets can only have come from
        // the settings.
        main().RFTPCredentials.clear();
        mgmt().MakeEmpty(true);
        mgmt().LoadNewProfilePresets(false);
        EXPECT_EQ(main().RFTPCredentials, credentials);
    }
    EXPECT_EQ(asked, 0);
}

TEST_F(ProfileManagementTest, DefaultCredentialsThatCannotBeStoredExactlyAreRefused) {
    window();
    main().LFTPCredentials = QStringLiteral("user:old");
    mgmt().lusedefcred = true;
    mgmt().StoreDefCredentials();
    // A single surrogate without its partner is not valid Unicode text, so it could not be read
    // back exactly. The call must refuse it and leave the value stored just before alone.
    main().LFTPCredentials = QStringLiteral("user:pw") + QChar(0xD800);
    mgmt().StoreDefCredentials();
    EXPECT_EQ(host_.Boxes.last(), SecretNotStorableMessage(QStringLiteral("The default user name and password")) +
                                      QStringLiteral(" The defaults stored before are kept."));
    // Unscrambles the setting to prove that the earlier credentials are still complete, not merely
    // that something is stored.
    EXPECT_EQ(UnscrambleWideWithLength(ReadSetting(QStringLiteral("LeftDefCred"), QStringLiteral("Main"))),
              QStringLiteral("user:old"));
}

// ---- Runs take the editor's profile

TEST_F(ProfileManagementTest, ARunFromTheOverviewRefreshesTheEditorHoldingTheProfile) {
    store({"P"});
    rebuild();
    mgmt().ShowCurrentProfile(QStringLiteral("P"));
    EXPECT_TRUE(mgmt().FJob->lbLastRun->text().isEmpty() || main().LastRunStorage == 0);
    // The run leaves a last-run time, which the store and then the editor take.
    RunScript().DuringRun = [](tProfile& P) { P.LastRun = LocalNow(); };
    selectOnly({"P"});
    window().acRunSelectedProfile->trigger();
    ASSERT_EQ(RunScript().Runs.size(), 1);
    EXPECT_GT(main().LastRunStorage, 0);
    // The remembered options string is updated too, not just the field shown.
    EXPECT_GT(OptStrLastRun(main().CurrentProfileOptString), 0);
    // Nothing the user edited.
    EXPECT_FALSE(mgmt().ProfileModified());
}


TEST_F(ProfileManagementTest, RunByNameRunsTheProfileLoadedIntoTheEditor) {
    store({"P"});
    store({"Q"});
    rebuild();
    // Q is shown so that the switch of the editor to P can be seen afterwards.
    mgmt().ShowCurrentProfile(QStringLiteral("Q"));
    EXPECT_TRUE(main().RunProfileByName(QStringLiteral("P")));
    ASSERT_EQ(RunScript().Runs.size(), 1);
    EXPECT_EQ(RunScript().Runs[0].Name, QStringLiteral("P"));
    EXPECT_EQ(mgmt().FJob->edProfileName->text(), QStringLiteral("P"));

    // A name that is not stored runs nothing, not the profile the editor still holds.
    EXPECT_FALSE(main().RunProfileByName(QStringLiteral("Nope")));
    // The count is still that of the first run, so the unknown name started nothing.
    EXPECT_EQ(RunScript().Runs.size(), 1);

    // An edit in the editor is what runs.
    mgmt().FJob->edRightPath->clear();
    main().CurrentProfileName = QStringLiteral("P");
    bool skip = false;
    // P is stored with a right path, so the refusal can only come from the field just cleared in
    // the editor.
    EXPECT_FALSE(main().RunIt(false, false, false, false, true, skip, false));
    EXPECT_EQ(host_.Boxes.last(), QStringLiteral("Please specify a right hand path"));
    EXPECT_EQ(RunScript().Runs.size(), 1);
}

}  // namespace
