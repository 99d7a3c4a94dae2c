/*
 * Drives the TFVestrel dialog through its widgets and checks which entries OK accepts, what cancel
 * puts back, which controls are enabled, and what ConfigureVestrel hands on to the controls of a
 * calling dialog. A typical test prepares host_ or screen_, shows a dialog, clicks, and compares
 * Boxes() with the expected message texts in order. Answers for those boxes have to be queued in
 * questions_.BoxAnswers before the click that raises them. Tests of ConfigureVestrel register a
 * WhenModal callback first, because the call returns when that callback has closed the dialog.
 */
#include "dialogs/vestrel_dialog.h"

#include "subdialog_test_support.h"
#include "ui/text_dialog.h"

#include <QDir>
#include <QFile>
#include <QRadioButton>

namespace {

// Compared as a whole with the text shown, so line breaks and quotation marks count too.
const QString kPermanentlyRefused = QStringLiteral(
    "You have selected the setting \"Delete Permanently\" for files that have been deleted on the other side.\r\n\r\n"
    "Because this setting is potentially dangerous, you must confirm it by entering YES in the appropriate field.");
// Expected even when the user declines the folder check: an empty folder is refused on its own
// account.
const QString kEachSide =
    QStringLiteral("A folder for deleted files needs to be specified for each side of the synchronization.");

// Choices are made with click(), so the dialog's handlers run as they do for a user. Index counts
// from 0: 3 leads to the page with the YES field, 1 to the page with the two folders, and 2 is the
// choice whose folders are checked on OK.
class Vestrel : public SubDialogTest {
protected:
    // Shows the dialog and picks a deletion choice as the user does.
    void chooseDeletion(TFVestrel& d, int Index) { d.rbDeletions->Button(Index)->click(); }
};

// The confirmation is compared exactly: lower case and a trailing space are refused just like an
// empty field. Every row gets a dialog of its own, so neither typed text nor ModalResult carries
// over.
TEST_F(Vestrel, DeletePermanentlyNeedsExactlyYes) {
    struct {
        QString typed;
        bool accepted;
    } cases[] = {{QString(), false}, {QStringLiteral("yes"), false}, {QStringLiteral("YES "), false},
                 {QStringLiteral("YES"), true}};
    for (const auto& c : cases) {
        TFVestrel d;
        d.show();
        chooseDeletion(d, 3);
        EXPECT_TRUE(d.tsConfirmation->isEnabled());
        EXPECT_EQ(d.pcDeletionDetails->currentWidget(), d.tsConfirmation);
        EXPECT_FALSE(d.tsFoldersForDeletedFiles->isEnabled());
        EXPECT_TRUE(d.edYES->text().isEmpty());
        // Moves away from the tab with the deletion settings, so that finding ElTabSheet2 in front
        // after a refusal proves that OK switched to it.
        d.ElPageControl1->setCurrentWidget(d.ElTabSheet1);
        d.edYES->setText(c.typed);
        // Forgets boxes from earlier rows and from making the choice; Boxes() then holds what the
        // OK click alone raised.
        questions_.Shown.clear();
        d.btOK->click();
        // A refusal leaves ModalResult at mrNone and the dialog open, so the user can correct the
        // entry.
        EXPECT_EQ(d.ModalResult, c.accepted ? mrOk : mrNone) << c.typed.toStdString();
        EXPECT_EQ(d.isVisible(), !c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(Boxes(), QStringList{kPermanentlyRefused});
            EXPECT_EQ(d.ElPageControl1->currentWidget(), d.ElTabSheet2);
        } else {
            EXPECT_TRUE(Boxes().isEmpty());
        }
    }
}

// Goes from choice 3 to 1 and back to 3. The YES typed the first time must be gone, so OK is
// refused although the user never emptied the field.
TEST_F(Vestrel, EveryChangeOfTheDeletionChoiceAsksForYesAgain) {
    TFVestrel d;
    d.show();
    chooseDeletion(d, 3);
    d.edYES->setText(QStringLiteral("YES"));
    chooseDeletion(d, 1);
    EXPECT_EQ(d.pcDeletionDetails->currentWidget(), d.tsFoldersForDeletedFiles);
    EXPECT_FALSE(d.tsConfirmation->isEnabled());
    chooseDeletion(d, 3);
    EXPECT_TRUE(d.edYES->text().isEmpty());
    d.btOK->click();
    EXPECT_EQ(d.ModalResult, mrNone);
    EXPECT_EQ(Boxes(), QStringList{kPermanentlyRefused});
}

// Runs OK with choice 2 over several folder pairs. Local folders lead to the check question, and a
// missing one to an offer to create it. Paths starting with a variable and folders of a remote
// side pass without any box.
TEST_F(Vestrel, MoveIntoFolderChecksLocalFoldersOnly) {
    QTemporaryDir root;
    // A regular file in the middle of a path stops folder creation even for a privileged user,
    // which a folder without write permission would not.
    QFile plain(root.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Neither del nor left exists at first, so creating this folder has to make both levels.
    const QString missing = root.filePath(QStringLiteral("del/left"));
    const QString existing = root.path();
    const QString belowFile = root.filePath(QStringLiteral("plain/sub"));

    struct {
        const char* name;
        QString left, right, leftSide;
        // Answers are for the questions alone, in order; plain notices need none. The first row
        // therefore has one answer for two boxes, and the row below a regular file has two answers
        // for three.
        std::deque<int> answers;
        QStringList boxes;
        int result;
        bool created;
    } cases[] = {
        {"empty right folder", existing, QString(), QStringLiteral("/data"), {IDNO}, {kCheckQuestion, kEachSide}, mrNone, false},
        {"missing folder created", missing, existing, QStringLiteral("/data"), {IDYES, IDYES},
         {kCheckQuestion, QStringLiteral("Would you like to create the folder  \"") + missing + QStringLiteral("\"?")},
         mrOk, true},
        {"creation declined", missing, existing, QStringLiteral("/data"), {IDYES, IDNO},
         {kCheckQuestion, QStringLiteral("Would you like to create the folder  \"") + missing + QStringLiteral("\"?")},
         mrOk, false},
        {"below a regular file", belowFile, existing, QStringLiteral("/data"), {IDYES, IDYES},
         {kCheckQuestion, QStringLiteral("Would you like to create the folder  \"") + belowFile + QStringLiteral("\"?"),
          QStringLiteral("This folder cannot be created.")},
         mrNone, false},
        {"variables are not checked", QStringLiteral("%APPDATA%/x"), QStringLiteral("$HOME/y"), QStringLiteral("/data"),
         {}, {}, mrOk, false},
        {"folder of a remote side", QStringLiteral("/srv/del"), QStringLiteral("sftp://h/del"),
         QStringLiteral("sftp://h/x"), {}, {}, mrOk, false},
    };
    for (auto& c : cases) {
        TFVestrel d;
        // host_ belongs to the fixture and keeps its value between rows, so each row has to set
        // its own left side.
        host_.Left = c.leftSide;
        d.show();
        chooseDeletion(d, 2);
        // The two leading spaces must be gone after OK, from the field as well as from the path
        // quoted in the question. This holds for refused rows too.
        d.edDeletedFilesFolderL->setText(QStringLiteral("  ") + c.left);
        d.edDeletedFilesFolderR->setText(c.right);
        questions_.Shown.clear();
        questions_.BoxAnswers = c.answers;
        d.btOK->click();
        EXPECT_EQ(Boxes(), c.boxes) << c.name;
        EXPECT_EQ(d.ModalResult, c.result) << c.name;
        EXPECT_EQ(d.edDeletedFilesFolderL->text(), c.left) << c.name;
        if (c.left == missing) {
            EXPECT_EQ(QDir(missing).exists(), c.created) << c.name;
        }
        if (c.result == mrNone) {
            EXPECT_EQ(d.ElPageControl1->currentWidget(), d.ElTabSheet2) << c.name;
        }
        // Takes away left but not del. The row that declines creation comes after the one that
        // creates the folder, and would otherwise find it already there.
        QDir(missing).removeRecursively();
    }
}

// What is set before show() is the state that cancel must bring back, so the setup has to come
// first. The folder fields are the exception: text typed there survives a cancel.
TEST_F(Vestrel, CancelRestoresTheSnapshotButKeepsFolders) {
    TFVestrel d;
    d.rgDateConflicts->SetItemIndex(1);
    d.cbDetectUnchangedLeft->setChecked(true);
    d.rbDeletions->SetItemIndex(3);
    d.edYES->setText(QStringLiteral("YES"));
    d.rbNewMovedFiles->SetItemIndex(2);
    d.show();
    // Showing the dialog must not empty the field, although picking choice 3 with a click does.
    EXPECT_EQ(d.edYES->text(), QStringLiteral("YES"));
    // Leaving choice 3 puts its confirmation at stake, so cancel has to restore the typed YES and
    // the visible page along with the index.
    d.rbDeletions->Button(2)->click();
    d.rbNewMovedFiles->Button(0)->click();
    d.cbConflictsAddDollar->setChecked(true);
    d.rgDateConflicts->Button(4)->click();
    d.cbDetectUnchangedLeft->click();
    // The test never sets this box beforehand; expecting it checked after cancel relies on it
    // being checked from the start.
    d.cbBothNewConflict->CheckBox->click();
    d.edDeletedFilesFolderL->setText(QStringLiteral("/kept"));
    d.ZQButton1->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.rgDateConflicts->ItemIndex(), 1);
    EXPECT_TRUE(d.cbDetectUnchangedLeft->isChecked());
    EXPECT_TRUE(d.cbBothNewConflict->Checked());
    EXPECT_EQ(d.edDeletedFilesFolderL->text(), QStringLiteral("/kept"));
    EXPECT_EQ(d.rbDeletions->ItemIndex(), 3);
    EXPECT_EQ(d.edYES->text(), QStringLiteral("YES"));
    EXPECT_EQ(d.pcDeletionDetails->currentWidget(), d.tsConfirmation);
    EXPECT_EQ(d.rbNewMovedFiles->ItemIndex(), 2);
    EXPECT_FALSE(d.cbConflictsAddDollar->isChecked());

    // OK keeps the changes.
    d.show();
    d.rgDateConflicts->Button(5)->click();
    // Passes without a box because cancel brought back the YES belonging to choice 3. With an
    // empty field this OK would be refused.
    d.btOK->click();
    EXPECT_EQ(d.ModalResult, mrOk);
    EXPECT_EQ(d.rgDateConflicts->ItemIndex(), 5);
}

// Enabled states are read after real clicks, so the test covers the handlers and not just the
// state at the start.
TEST_F(Vestrel, EnablingRules) {
    TFVestrel d;
    d.show();
    for (int i = 0; i < d.rgDateConflicts->Count(); ++i) {
        d.rgDateConflicts->Button(i)->click();
        // Choice 4 alone enables the box. Running through all indexes also proves that moving on
        // to 5 disables it again.
        EXPECT_EQ(d.cbConflictsAddDollar->isEnabled(), i == 4) << i;
    }
    const bool detect[][2] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : detect) {
        // A click toggles, so it is sent only where the box differs from the wanted state. From
        // the second row to the third both boxes change, and the result is read after both clicks.
        if (d.cbDetectUnchangedLeft->isChecked() != c[0]) d.cbDetectUnchangedLeft->click();
        if (d.cbDetectUnchangedRight->isChecked() != c[1]) d.cbDetectUnchangedRight->click();
        EXPECT_EQ(d.cbDetectServerSizeMods->isEnabled(), c[0] || c[1]);
    }
    for (bool on : {false, true}) {
        // Off comes before on, so the box, which starts checked, is clicked in both passes.
        if (d.cbBothNewConflict->Checked() != on) d.cbBothNewConflict->CheckBox->click();
        for (QWidget* w : std::initializer_list<QWidget*>{d.ElLabel1, d.cbBothNewConflictCheckArchiveFlagAndTimestamp,
                                                          d.edMaxBothNewPercentage, d.ElLabel2})
            EXPECT_EQ(w->isEnabled(), on) << w->objectName().toStdString();
    }
}

TEST_F(Vestrel, ConfigureVestrelCopiesAnOkIntoTheProfileDialog) {
    QWidget job;
    auto* rbStandard = new QRadioButton(&job);
    auto* rbExactMirror = new QRadioButton(&job);
    auto* rbVestrel = new QRadioButton(&job);
    // The three buttons share a parent and so form one auto-exclusive group. Qt ignores
    // setChecked(false) on the checked button of such a group, so getting rbExactMirror unchecked
    // takes more than that call.
    rbExactMirror->setChecked(true);
    auto* cbMoveDeletedInto = new QCheckBox(&job);
    auto* cbDetectMoved = new QCheckBox(&job);
    // A parent of its own keeps these buttons in a separate exclusive group; below job, checking
    // rbAdjustAuto would uncheck rbExactMirror. Being declared after job, it is also destroyed
    // first.
    QWidget adjustGroup(&job);
    auto* rbAdjustAuto = new QRadioButton(&adjustGroup);
    auto* cbAdjustOnLeft = new QRadioButton(&adjustGroup);
    auto* cbAdjustOnRight = new QRadioButton(&adjustGroup);
    rbAdjustAuto->setChecked(true);
    int lastAdjust = 1;
    // Starts at a value that is no choice, so the 0 expected later proves that
    // SyncMovedFilesChoice was called.
    int syncedChoice = -1;
    host_.FolderL = QStringLiteral("/stored/left");
    host_.FolderR = QStringLiteral("/stored/right");
    (void)rbStandard;
    (void)rbVestrel;

    TFVestrel d;
    TVestrelOpener opener;
    opener.rbExactMirror = rbExactMirror;
    opener.cbMoveDeletedInto = cbMoveDeletedInto;
    opener.cbDetectMoved = cbDetectMoved;
    opener.rbAdjustAuto = rbAdjustAuto;
    opener.cbAdjustOnLeft = cbAdjustOnLeft;
    opener.cbAdjustOnRight = cbAdjustOnRight;
    opener.LastAdjustValue = &lastAdjust;
    opener.SyncMovedFilesChoice = [&](int Choice) { syncedChoice = Choice; };
    bool silentWhileSetting = false;
    // Samples host_.Silent at the moment the box changes. Afterwards the flag is off again, so a
    // check after the call could not tell that it had been on.
    QObject::connect(cbDetectMoved, &QCheckBox::toggled, [&] { silentWhileSetting = host_.Silent; });

    WhenModal([&](QWidget*) {
        EXPECT_EQ(d.edDeletedFilesFolderL->text(), QStringLiteral("/stored/left"));
        d.rbNewMovedFiles->Button(3)->click();
        d.rbDeletions->Button(1)->click();
        // Spaces on both sides; the host must receive the trimmed path.
        d.edDeletedFilesFolderL->setText(QStringLiteral(" /new/left "));
        d.btOK->click();
    });
    EXPECT_TRUE(ConfigureVestrel(d, opener));
    EXPECT_FALSE(rbExactMirror->isChecked());
    EXPECT_EQ(syncedChoice, 0);
    EXPECT_EQ(host_.FolderL, QStringLiteral("/new/left"));
    EXPECT_TRUE(cbMoveDeletedInto->isChecked());
    EXPECT_TRUE(cbDetectMoved->isChecked());
    EXPECT_TRUE(silentWhileSetting);
    EXPECT_FALSE(host_.Silent);
    EXPECT_TRUE(cbAdjustOnRight->isChecked());
    EXPECT_EQ(lastAdjust, 3);

    // Cancel stores nothing.
    lastAdjust = 1;
    // Uses the same dialog and opener again. lastAdjust was put back to 1, so a stray write of 3
    // would show, and FolderL must still hold the path from the accepted run.
    WhenModal([&](QWidget*) {
        d.edDeletedFilesFolderL->setText(QStringLiteral("/other"));
        d.ZQButton1->click();
    });
    EXPECT_FALSE(ConfigureVestrel(d, opener));
    EXPECT_EQ(host_.FolderL, QStringLiteral("/new/left"));
    EXPECT_EQ(lastAdjust, 1);
}

}  // namespace

#include "dialogs/deleted_files_dialogs.h"
#include "dialogs/small_profile_dialogs.h"

namespace {

// The callback is expected when the destination is remote or preset, and right-hand detection when
// the path is remote after it has run. A preset that stays at /local is thus completed but gets no
// detection.
TEST_F(Vestrel, BrandedRemoteDestinationsDetectUnchangedFiles) {
    struct {
        const char* name;
        bool branding;
        QString rightPath;
        bool preset;
        bool completed, detectRight;
    } cases[] = {
        {"no branding", false, QStringLiteral("https://dav.example/x"), false, false, false},
        {"remote destination", true, QStringLiteral("https://dav.example/x"), false, true, true},
        {"preset completed to a remote path", true, QString(), true, true, true},
        {"preset left local", true, QStringLiteral("/local"), true, true, false},
        {"local destination", true, QStringLiteral("/local"), false, false, false},
    };
    for (const auto& c : cases) {
        TFVestrel d;
        // Checked beforehand so that clearing it can be seen: the option must go off exactly in
        // the rows where right-hand detection goes on.
        d.cbDetectServerSizeMods->setChecked(true);
        TVestrelOpener opener;
        opener.EffectiveRightPath = c.rightPath;
        opener.DestinationIsPreset = c.preset;
        bool completed = false;
        if (c.branding)
            opener.CompleteBrandedDestination = [&](QString& Path) {
                completed = true;
                // Fills in an empty path only. The preset row without a path becomes remote here,
                // while /local stays as it is.
                if (Path.isEmpty()) Path = QStringLiteral("https://brand.example/dav");
                return true;
            };
        bool detectRight = false, sizeMods = true;
        WhenModal([&](QWidget*) {
            // Read while the dialog is open, because the cancel that follows can put the boxes
            // back.
            detectRight = d.cbDetectUnchangedRight->isChecked();
            sizeMods = d.cbDetectServerSizeMods->isChecked();
            d.ZQButton1->click();
        });
        ConfigureVestrel(d, opener);
        EXPECT_EQ(completed, c.completed) << c.name;
        EXPECT_EQ(detectRight, c.detectRight) << c.name;
        EXPECT_EQ(sizeMods, !c.detectRight) << c.name;
    }
}

TEST_F(Vestrel, HeadTextsGetSmallerOnDenseScreens) {
    // One density on each side of the limit of 120: at 96 the small size must not appear, at 144
    // it must.
    for (int ppi : {96, 144}) {
        // Has to be set before the dialogs are constructed, since their fonts are checked without
        // ever showing them.
        screen_.Ppi = ppi;
        TFVestrel v;
        TFMoveSettings m;
        TFZIPPackageConfig z;
        // The package labels are measured against the default widget font, which differs between
        // systems, and not against a fixed size.
        const QFont normal = QWidget().font();
        EXPECT_EQ(v.lbHead->font().pointSize() == 6, ppi > 120);
        EXPECT_EQ(m.lbHead->font().pointSize() == 6, ppi > 120);
        EXPECT_EQ(z.lbPackagesExplained->font().pointSize() < normal.pointSize(), ppi > 120);
        EXPECT_EQ(z.lbRemoteServiceExplained->font().pointSize() < normal.pointSize(), ppi > 120);
    }
}

}  // namespace
