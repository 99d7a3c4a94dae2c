/*
 * Lets the user edit the Vestrel synchronization settings and carries the accepted ones back to
 * the profile dialog. ConfigureVestrel fills the folder fields from the host, shows the dialog
 * modally and, after OK, writes folders and check marks back. While the dialog is open, FormShow
 * keeps a snapshot of the controls and FormHide puts it back unless ModalResult is mrOk, so
 * ModalResult has to be set before the window hides. OK is checked in btOKClick, which refuses by
 * setting ModalResult to mrNone. Item positions in the radio groups carry meaning: the handlers
 * and ConfigureVestrel compare against them as plain numbers.
 */
#include "dialogs/vestrel_dialog.h"

#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/folders.h"
#include "foundation/generic_texts.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "ui/folder_browse_dialog.h"
#include "ui/text_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

const QString kBrowseTitle = QStringLiteral("Please choose folder where deleted files should be moved:");

// Tabs appear in the order of the calls. The tab widget owns the page it is given.
QWidget* vestrelDialogPage(QTabWidget* Tabs, const QString& Name, const QString& Caption) {
    auto* w = new QWidget(Tabs);
    w->setObjectName(Name);
    Tabs->addTab(w, Caption);
    return w;
}

}  // namespace

// Tells whether a folder can be looked up on this machine. An empty name, or one starting with $
// or %, is not looked up as a literal path. The side's own path counts as well: "D:\Old" gives
// false when that side is remote.
bool DeletedFilesFolderIsLocal(const QString& Folder, const QString& SidePath) {
    if (Folder.isEmpty() || Folder.startsWith(u'$') || Folder.startsWith(u'%')) return false;
    return !IsRemotePath(Folder) && !IsRemotePath(SidePath);
}

// Returns false in one case: the user agreed to create a folder and that failed. Nothing to check,
// a declined check, an existing folder and a declined creation all let the caller go on. The left
// side comes first and a failure ends the loop, so FailedRight names the first folder that failed.
bool CheckDeletedFilesFolders(const QString& FolderL, bool CheckL, const QString& FolderR, bool CheckR,
                              bool& FailedRight) {
    // Set before the early returns so the caller gets a defined value on each path.
    FailedRight = false;
    if (!CheckL && !CheckR) return true;
    if (!GetDecision(QStringLiteral("Would you like to check if the folders for deleted files exist or can be created?"),
                     true, false, false, 0))
        return true;
    TFProgress* progress = FProgress();
    // Stops the progress display on whichever return is taken; FProgress may give null, hence the
    // test in the destructor.
    struct TStop {
        TFProgress* p;
        ~TStop() {
            if (p) p->StopEntirely();
        }
    } stop{progress};
    // The folder members are references to the parameters, so this table must not outlive the
    // call.
    const struct {
        const QString& folder;
        bool check;
        QString message;
        bool right;
    } sides[] = {{FolderL, CheckL, QStringLiteral("Checking left folder"), false},
                 {FolderR, CheckR, QStringLiteral("Checking right folder"), true}};
    for (const auto& side : sides) {
        if (progress) progress->StartMsg(side.message, false);
        if (!side.check || LongDirectoryExists(side.folder)) continue;
        const QString question = QStringLiteral("Would you like to create the folder  ") + u'"' + side.folder +
                                 QStringLiteral("\"?");
        // An answer other than 1 leaves the folder missing, which is not treated as a failure; the
        // loop moves on to the other side.
        if (AskQ(question, true, false, 0) != 1) continue;
        if (MakeSurePathExists(side.folder)) continue;
        // The progress display is stopped before the warning opens, and clearing stop.p keeps the
        // destructor from stopping it a second time.
        if (progress) progress->StopEntirely();
        stop.p = nullptr;
        ESCWarning(QStringLiteral("This folder cannot be created."), false);
        FailedRight = side.right;
        return false;
    }
    return true;
}

// Creates the controls with their default values first, then connects the handlers, and calls
// DoCreate once everything exists. Enabled states and the visible deletion page are not settled
// here but in FormShow, because they depend on values that may be filled in later.
TFVestrel::TFVestrel(QWidget* Parent) : tZQForm(QStringLiteral("FVestrel"), Parent) {
    setWindowTitle(QStringLiteral("Vestrel Settings"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    auto* outer = new QVBoxLayout(this);

    lbHead = NewLabel(this, QStringLiteral("lbHead"),
                      QStringLiteral("Vestrel keeps its information in a database linked to the profile name. On the "
                                     "first run it records the state of each file; the settings below apply from the "
                                     "second run on. Do not rename the profile, and do not let two profiles "
                                     "synchronize the same folders."),
                      true);
    // At 96 or 120 pixels per inch the label keeps its font; at 144, for example, it drops to 6
    // points so the long text takes less room.
    if (ScreenInfo().PixelsPerInch() > 120) {
        QFont f = lbHead->font();
        f.setPointSize(6);
        lbHead->setFont(f);
    }
    outer->addWidget(lbHead);

    ElPageControl1 = new QTabWidget(this);
    ElPageControl1->setObjectName(QStringLiteral("ElPageControl1"));
    outer->addWidget(ElPageControl1);
    ElTabSheet1 = vestrelDialogPage(ElPageControl1, QStringLiteral("ElTabSheet1"), QStringLiteral("Moved Files"));
    ElTabSheet2 = vestrelDialogPage(ElPageControl1, QStringLiteral("ElTabSheet2"), QStringLiteral("Deleted Files"));
    ElTabSheet3 = vestrelDialogPage(ElPageControl1, QStringLiteral("ElTabSheet3"), QStringLiteral("Conflicting Files"));
    ElTabSheet4 = vestrelDialogPage(ElPageControl1, QStringLiteral("ElTabSheet4"), QStringLiteral("Options"));

    // Moved files.
    {
        auto* l = new QVBoxLayout(ElTabSheet1);
        // ConfigureVestrel maps these positions to the profile's controls: 0 is off, 1 automatic,
        // 2 adjusts left and 3 adjusts right. Reordering the items means changing that mapping
        // too.
        rbNewMovedFiles = new TItemRadioGroup(
            QStringLiteral("rbNewMovedFiles"), QStringLiteral(" Detection of Moved Files "),
            {QStringLiteral("Off"), QStringLiteral("Fully Automatic"),
             QStringLiteral("Adjust File Locations On Left Side, Keep File Locations On Right Side"),
             QStringLiteral("Adjust File Locations On Right Side, Keep File Locations On Left Side")},
            ElTabSheet1);
        rbNewMovedFiles->SetItemIndex(0);
        l->addWidget(rbNewMovedFiles);
        l->addStretch();
    }
    // Deleted files.
    {
        auto* l = new QVBoxLayout(ElTabSheet2);
        // Positions 2 (move into folder) and 3 (delete permanently) are tested by number in
        // btOKClick, UpdateDeletionPages and ConfigureVestrel.
        rbDeletions = new TItemRadioGroup(
            QStringLiteral("rbDeletions"), QStringLiteral(" Files Deleted On One Side "),
            {QStringLiteral("Copy Back From Other Side"), QStringLiteral("Ignore"),
             QStringLiteral("Move Into Folder For Deleted Files"), QStringLiteral("Delete Permanently")},
            ElTabSheet2);
        rbDeletions->SetItemIndex(0);
        l->addWidget(rbDeletions);
        // The two pages below are alternatives: UpdateDeletionPages shows one and hides the other
        // according to the choice above.
        pcDeletionDetails = new QTabWidget(ElTabSheet2);
        pcDeletionDetails->setObjectName(QStringLiteral("pcDeletionDetails"));
        l->addWidget(pcDeletionDetails);
        tsFoldersForDeletedFiles = vestrelDialogPage(pcDeletionDetails, QStringLiteral("tsFoldersForDeletedFiles"), QStringLiteral("Folders"));
        tsConfirmation = vestrelDialogPage(pcDeletionDetails, QStringLiteral("tsConfirmation"), QStringLiteral("Confirmation"));

        auto* g = new QGridLayout(tsFoldersForDeletedFiles);
        lbFoldersForDeletedFiles =
            NewLabel(tsFoldersForDeletedFiles, QStringLiteral("lbFoldersForDeletedFiles"), QStringLiteral("&Folders For Deleted Files:"));
        lbFolderL = NewLabel(tsFoldersForDeletedFiles, QStringLiteral("lbFolderL"), QStringLiteral("L:"));
        lbFolderR = NewLabel(tsFoldersForDeletedFiles, QStringLiteral("lbFolderR"), QStringLiteral("R:"));
        edDeletedFilesFolderL = NewEdit(tsFoldersForDeletedFiles, QStringLiteral("edDeletedFilesFolderL"), {}, 255);
        edDeletedFilesFolderR = NewEdit(tsFoldersForDeletedFiles, QStringLiteral("edDeletedFilesFolderR"), {}, 255);
        // The ampersand in the caption makes F the label's shortcut key; the buddy is the field
        // that receives the focus.
        lbFoldersForDeletedFiles->setBuddy(edDeletedFilesFolderL);
        btDeletedFilesFolderL = NewButton(tsFoldersForDeletedFiles, QStringLiteral("btDeletedFilesFolderL"), QStringLiteral("..."));
        btDeletedFilesFolderR = NewButton(tsFoldersForDeletedFiles, QStringLiteral("btDeletedFilesFolderR"), QStringLiteral("..."));
        lbRemoteFoldersNote = NewLabel(
            tsFoldersForDeletedFiles, QStringLiteral("lbRemoteFoldersNote"),
            QStringLiteral("For FTP, SSH, or WebDAV servers, please specify absolute paths \r\nstarting with a slash (/) ."));
        g->addWidget(lbFoldersForDeletedFiles, 0, 0, 1, 3);
        g->addWidget(lbFolderL, 1, 0);
        g->addWidget(edDeletedFilesFolderL, 1, 1);
        g->addWidget(btDeletedFilesFolderL, 1, 2);
        g->addWidget(lbFolderR, 2, 0);
        g->addWidget(edDeletedFilesFolderR, 2, 1);
        g->addWidget(btDeletedFilesFolderR, 2, 2);
        g->addWidget(lbRemoteFoldersNote, 3, 0, 1, 3);

        auto* c = new QVBoxLayout(tsConfirmation);
        lbWarning = NewLabel(tsConfirmation, QStringLiteral("lbWarning"), QStringLiteral("WARNING:"));
        // font() returns a copy, so the change takes effect only once it is set back on the label.
        QFont bold = lbWarning->font();
        bold.setBold(true);
        lbWarning->setFont(bold);
        lbWarningText = NewLabel(
            tsConfirmation, QStringLiteral("lbWarningText"),
            QStringLiteral("Do not use the setting Delete Permanently for important data.\n"
                           "Vestrel only estimates whether a file should be deleted; a wrong estimate deletes a "
                           "file for good.\n"
                           "To confirm this setting, please enter YES:"),
            true);
        edYES = NewEdit(tsConfirmation, QStringLiteral("edYES"));
        c->addWidget(lbWarning);
        c->addWidget(lbWarningText);
        c->addWidget(edYES);
        c->addStretch();
    }
    // Conflicting files.
    {
        auto* l = new QVBoxLayout(ElTabSheet3);
        // Position 4, renaming, is the one rgDateConflictsClick tests for. The doubled ampersand
        // in its caption displays as a single one.
        rgDateConflicts = new TItemRadioGroup(
            QStringLiteral("rgDateConflicts"), QStringLiteral(" Files Changed On Both Sides "),
            {QStringLiteral("Copy Latest Version"), QStringLiteral("Do Nothing / Label As CONFLICT"),
             QStringLiteral("Always Copy Left To Right"), QStringLiteral("Always Copy Right To Left"),
             QStringLiteral("Rename On One Side && Synchronize Both Versions"), QStringLiteral("Prompt")},
            ElTabSheet3);
        rgDateConflicts->SetItemIndex(0);
        l->addWidget(rgDateConflicts);

        auto* renaming = new QHBoxLayout;
        lbIfRenaming = NewLabel(ElTabSheet3, QStringLiteral("lbIfRenaming"), QStringLiteral("If renaming, use:"));
        cbConflictsAddDollar = NewCheckBox(ElTabSheet3, QStringLiteral("cbConflictsAddDollar"), QStringLiteral("$ Sign"));
        cbConflictsAddNumber =
            NewCheckBox(ElTabSheet3, QStringLiteral("cbConflictsAddNumber"), QStringLiteral("Numbers (-1, -2 etc.)"), true);
        cbConflictsAddUser = NewCheckBox(ElTabSheet3, QStringLiteral("cbConflictsAddUser"), QStringLiteral("User Name"));
        cbConflictsAddTime = NewCheckBox(ElTabSheet3, QStringLiteral("cbConflictsAddTime"), QStringLiteral("Modification Time"));
        renaming->addWidget(lbIfRenaming);
        for (QWidget* w : {cbConflictsAddDollar, cbConflictsAddNumber, cbConflictsAddUser, cbConflictsAddTime})
            renaming->addWidget(w);
        renaming->addStretch();
        l->addLayout(renaming);
        auto* exists = new QHBoxLayout;
        lbIfExists = NewLabel(ElTabSheet3, QStringLiteral("lbIfExists"), QStringLiteral("If renamed file already exists:"));
        // These two exclude each other because they share a parent. The conflict choices above are
        // children of their own group box, so picking one of them does not clear this pair.
        rbConflictsIfExistsAddNumber =
            NewRadioButton(ElTabSheet3, QStringLiteral("rbConflictsIfExistsAddNumber"), QStringLiteral("Use Numbers"), true);
        rbConflictsIfExistsReplace = NewRadioButton(ElTabSheet3, QStringLiteral("rbConflictsIfExistsReplace"), QStringLiteral("Replace"));
        exists->addWidget(lbIfExists);
        exists->addWidget(rbConflictsIfExistsAddNumber);
        exists->addWidget(rbConflictsIfExistsReplace);
        exists->addStretch();
        l->addLayout(exists);

        // The box does not enable or disable its contents by itself; cbBothNewConflictClick does
        // that.
        cbBothNewConflict = new TCheckGroupBox(
            QStringLiteral("cbBothNewConflict"),
            QStringLiteral("Consider different files with the same name, not present in database, a conflict "), ElTabSheet3);
        cbBothNewConflict->SetChecked(true);
        cbBothNewConflictCheckArchiveFlagAndTimestamp =
            NewCheckBox(cbBothNewConflict, QStringLiteral("cbBothNewConflictCheckArchiveFlagAndTimestamp"),
                        QStringLiteral("Only for files with archive attribute, or changed since the last synchronization"));
        auto* pct = new QHBoxLayout;
        ElLabel1 = NewLabel(cbBothNewConflict, QStringLiteral("ElLabel1"), QStringLiteral("If more than"));
        edMaxBothNewPercentage = NewEdit(cbBothNewConflict, QStringLiteral("edMaxBothNewPercentage"), QStringLiteral("1"));
        edMaxBothNewPercentage->setMaximumWidth(40);
        ElLabel2 = NewLabel(cbBothNewConflict, QStringLiteral("ElLabel2"),
                            QStringLiteral("% of the files are such conflicts, the database counts as incomplete"));
        ElLabel3 = NewLabel(cbBothNewConflict, QStringLiteral("ElLabel3"), QStringLiteral("(and no conflicts are reported)"));
        // A hidden widget takes no room in the row, yet the label is still enabled and disabled
        // along with the others.
        ElLabel3->hide();
        pct->addWidget(ElLabel1);
        pct->addWidget(edMaxBothNewPercentage);
        pct->addWidget(ElLabel2);
        pct->addWidget(ElLabel3);
        pct->addStretch();
        cbBothNewConflict->Body()->addWidget(cbBothNewConflictCheckArchiveFlagAndTimestamp);
        cbBothNewConflict->Body()->addLayout(pct);
        l->addWidget(cbBothNewConflict);
        l->addStretch();
    }
    // Options.
    {
        auto* l = new QVBoxLayout(ElTabSheet4);
        auto* group = new QGroupBox(QStringLiteral(" If Timestamps Differ, Detect If A File Has Really Been Changed Or Not "),
                                    ElTabSheet4);
        group->setObjectName(QStringLiteral("gbDetectUnchanged"));
        auto* g = new QVBoxLayout(group);
        cbDetectUnchangedLeft = NewCheckBox(group, QStringLiteral("cbDetectUnchangedLeft"),
                                            QStringLiteral("Detect Unchanged Files On The Left-Hand Side"));
        cbDetectUnchangedRight = NewCheckBox(group, QStringLiteral("cbDetectUnchangedRight"),
                                             QStringLiteral("Detect Unchanged Files On The Right-Hand Side"));
        cbDetectServerSizeMods =
            NewCheckBox(group, QStringLiteral("cbDetectServerSizeMods"),
                        QStringLiteral("Also Ignore File Sizes Being Modified By Server Immediately After Upload"));
        g->addWidget(cbDetectUnchangedLeft);
        g->addWidget(cbDetectUnchangedRight);
        g->addWidget(cbDetectServerSizeMods);
        l->addWidget(group);
        l->addStretch();
    }

    auto* buttons = new QHBoxLayout;
    btOK = NewButton(this, QStringLiteral("btOK"), txtOK());
    // The other buttons have auto-default switched off, so Enter stays with OK.
    btOK->setDefault(true);
    ZQButton1 = new TZQButton(this);
    ZQButton1->setObjectName(QStringLiteral("ZQButton1"));
    ZQButton1->setText(txtCancel());
    ZQButton1->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(ZQButton1);
    outer->addLayout(buttons);

    // Both callbacks run for user clicks alone. Code that changes a selection has to call the
    // matching update itself, as FormShow and FormHide do.
    rbDeletions->OnClick = [this] { rbDeletionsClick(); };
    rgDateConflicts->OnClick = [this] { rgDateConflictsClick(); };
    connect(cbBothNewConflict->CheckBox, &QCheckBox::clicked, this, [this] { cbBothNewConflictClick(); });
    connect(cbDetectUnchangedLeft, &QCheckBox::clicked, this, [this] { cbDetectUnchangedLeftClick(); });
    // Both sides share one handler, since it reads the two boxes together.
    connect(cbDetectUnchangedRight, &QCheckBox::clicked, this, [this] { cbDetectUnchangedLeftClick(); });
    connect(btDeletedFilesFolderL, &QPushButton::clicked, this, [this] { btDeletedFilesFolderLClick(); });
    connect(btDeletedFilesFolderR, &QPushButton::clicked, this, [this] { btDeletedFilesFolderRClick(); });
    // The result is assumed to be mrOk before the checks run. btOKClick resets it to mrNone to
    // refuse, and then done is not called and the dialog stays open with the user's entries.
    connect(btOK, &QPushButton::clicked, this, [this] {
        ModalResult = mrOk;
        btOKClick();
        if (ModalResult != mrNone) done(ModalResult);
    });
    connect(ZQButton1, &QPushButton::clicked, this, [this] { done(mrCancel); });
    DoCreate();
}

// ModalResult is stored before the base class closes the window, because hiding leads to FormHide,
// which decides by it whether to keep or undo the edits.
void TFVestrel::done(int Result) {
    ModalResult = Result;
    tZQForm::done(Result);
}

void TFVestrel::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    // A spontaneous event comes from the window system, for instance when a minimized window is
    // restored. Running FormShow then would replace the snapshot with half-finished edits.
    if (!Event->spontaneous()) FormShow();
}

void TFVestrel::hideEvent(QHideEvent* Event) {
    tZQForm::hideEvent(Event);
    // Minimizing also sends a spontaneous hide; without this test it would roll back the user's
    // edits while the dialog is still in use.
    if (!Event->spontaneous()) FormHide();
}

// Takes the snapshot that FormHide restores. Values set by the caller before showing belong to it,
// so cancelling returns to those and not to what the controls held earlier.
void TFVestrel::FormShow() {
    Checkpoint(QStringLiteral("Vestrel.FormShow"));
    // An mrOk left from an earlier showing would otherwise make FormHide keep edits that were
    // cancelled this time.
    ModalResult = mrNone;
    // Boxes filled from code have run no click handler, so the states that depend on them are
    // worked out again here.
    cbBothNewConflictClick();
    cbDetectUnchangedLeftClick();
    ElPageControl1->setCurrentWidget(ElTabSheet1);
    CurDeletionsItemIndex = rbDeletions->ItemIndex();
    CurYESText = edYES->text();
    CurMovedFilesItemIndex = rbNewMovedFiles->ItemIndex();
    CurDateConflictsItemIndex = rgDateConflicts->ItemIndex();
    CurDetectUnchangedLeft = cbDetectUnchangedLeft->isChecked();
    CurDetectUnchangedRight = cbDetectUnchangedRight->isChecked();
    CurBothNewConflict = cbBothNewConflict->Checked();
    CurConflictsAddDollar = cbConflictsAddDollar->isChecked();
    BothNewConflictCheckArchiveFlagAndTimestamp = cbBothNewConflictCheckArchiveFlagAndTimestamp->isChecked();
    DetectServerSizeMods = cbDetectServerSizeMods->isChecked();
    rgDateConflictsClick();
    // Passing false keeps a confirmation entered earlier, so reopening the dialog does not demand
    // it again.
    UpdateDeletionPages(false);
}

// Any result except mrOk counts as cancelled, including mrNone when the window is hidden without a
// choice. The folder fields are not part of the snapshot; ConfigureVestrel reloads them from the
// host before each showing.
void TFVestrel::FormHide() {
    if (ModalResult == mrOk) return;
    // A snapshot of -1, meaning no selection, is restored too: SetItemIndex clears the group for
    // it.
    rbDeletions->SetItemIndex(CurDeletionsItemIndex);
    edYES->setText(CurYESText);
    rbNewMovedFiles->SetItemIndex(CurMovedFilesItemIndex);
    rgDateConflicts->SetItemIndex(CurDateConflictsItemIndex);
    cbDetectUnchangedLeft->setChecked(CurDetectUnchangedLeft);
    cbDetectUnchangedRight->setChecked(CurDetectUnchangedRight);
    cbBothNewConflict->SetChecked(CurBothNewConflict);
    cbConflictsAddDollar->setChecked(CurConflictsAddDollar);
    cbBothNewConflictCheckArchiveFlagAndTimestamp->setChecked(BothNewConflictCheckArchiveFlagAndTimestamp);
    cbDetectServerSizeMods->setChecked(DetectServerSizeMods);
    // Restoring the selection ran no handler, so the pages must be matched to it explicitly.
    UpdateDeletionPages(false);
}

// Shows the confirmation page for position 3 and the folder page for any other choice, including
// no selection. Pass true for ClearYES to require the confirmation to be typed anew; showing and
// hiding pass false.
void TFVestrel::UpdateDeletionPages(bool ClearYES) {
    const bool permanently = rbDeletions->ItemIndex() == 3;
    tsConfirmation->setEnabled(permanently);
    tsFoldersForDeletedFiles->setEnabled(!permanently);
    // Tabs are found through their page widget, so the order in which the pages were added does
    // not matter here.
    pcDeletionDetails->setTabVisible(pcDeletionDetails->indexOf(tsConfirmation), permanently);
    pcDeletionDetails->setTabVisible(pcDeletionDetails->indexOf(tsFoldersForDeletedFiles), !permanently);
    pcDeletionDetails->setCurrentWidget(permanently ? tsConfirmation : tsFoldersForDeletedFiles);
    if (ClearYES) edYES->clear();
}

// Only the enabled state changes: with position 0 selected the box is greyed but keeps its mark.
void TFVestrel::rgDateConflictsClick() { cbConflictsAddDollar->setEnabled(rgDateConflicts->ItemIndex() == 4); }

void TFVestrel::cbBothNewConflictClick() {
    ElLabel1->setEnabled(cbBothNewConflict->Checked());
    // Reads back the effective state, which is false if a parent is disabled even though the box
    // is checked; the remaining controls follow that.
    const bool on = ElLabel1->isEnabled();
    // The element type is spelled out because the list mixes check box, edit and label pointers,
    // from which no common type could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{cbBothNewConflictCheckArchiveFlagAndTimestamp,
                                                      edMaxBothNewPercentage, ElLabel2, ElLabel3})
        w->setEnabled(on);
}

void TFVestrel::cbDetectUnchangedLeftClick() {
    // One marked side is enough. With both cleared the box is disabled, but its mark stays.
    cbDetectServerSizeMods->setEnabled(cbDetectUnchangedLeft->isChecked() || cbDetectUnchangedRight->isChecked());
}

void TFVestrel::btDeletedFilesFolderLClick() { browseFolder(false); }
void TFVestrel::btDeletedFilesFolderRClick() { browseFolder(true); }

// Offers the stored folder as the starting point and, on acceptance, updates the host's storage
// and the visible field together. The storage changes at once, without waiting for OK.
void TFVestrel::browseFolder(bool Right) {
    IProfileSubDialogHost& host = ProfileSubDialogHost();
    QString& store = Right ? host.StoreMoveDeletedFilesIntoFolderR() : host.StoreMoveDeletedFilesIntoFolderL();
    // The choice arrives in a separate variable, so returning early leaves the stored folder
    // alone.
    QString folder;
    if (!BrowseForFolderDlg(this, store, kBrowseTitle, folder)) return;
    store = folder;
    (Right ? edDeletedFilesFolderR : edDeletedFilesFolderL)->setText(folder);
    // Choosing a folder implies the option, so the profile dialog's box for it is checked as well,
    // without running its handlers.
    host.CheckMoveDeletedInto();
}

// Validates what was entered; each refusal sets ModalResult to mrNone and brings up the Deleted
// Files page. The order is the YES confirmation, trimming, a look at local folders, then the test
// for empty fields. Leaving early with ModalResult untouched means acceptance.
void TFVestrel::btOKClick() {
    Checkpoint(QStringLiteral("Vestrel.OK"));
    // The destructor logs on each return path, after the final ModalResult has been set.
    struct TDone {
        TFVestrel* f;
        ~TDone() { Checkpoint(QStringLiteral("Vestrel.OK done, ModalResult=") + QString::number(f->ModalResult)); }
    } finish{this};
    // The comparison is exact: "yes" or "YES " with a trailing blank is refused.
    if (rbDeletions->ItemIndex() == 3 && edYES->text() != QStringLiteral("YES")) {
        ESCWarning(QStringLiteral("You have selected the setting \"Delete Permanently\" for files that have been "
                                  "deleted on the other side.\r\n\r\nBecause this setting is potentially dangerous, "
                                  "you must confirm it by entering YES in the appropriate field."),
                   false);
        ModalResult = mrNone;
        ElPageControl1->setCurrentWidget(ElTabSheet2);
        return;
    }
    // Trimmed whatever the deletion choice, and before the tests below, so a field holding just
    // blanks counts as empty.
    edDeletedFilesFolderL->setText(TrimBlanks(edDeletedFilesFolderL->text()));
    edDeletedFilesFolderR->setText(TrimBlanks(edDeletedFilesFolderR->text()));
    // The folders are required for moving deleted files alone; other choices accept empty or
    // missing ones.
    if (rbDeletions->ItemIndex() != 2) return;
    const QString left = edDeletedFilesFolderL->text();
    const QString right = edDeletedFilesFolderR->text();
    IProfileSubDialogHost& host = ProfileSubDialogHost();
    bool failedRight = false;
    if (!CheckDeletedFilesFolders(left, DeletedFilesFolderIsLocal(left, host.LeftPath()), right,
                                  DeletedFilesFolderIsLocal(right, host.RightPath()), failedRight)) {
        // The page is switched first so that the field receiving the focus is visible.
        ElPageControl1->setCurrentWidget(ElTabSheet2);
        (failedRight ? edDeletedFilesFolderR : edDeletedFilesFolderL)->setFocus();
        ModalResult = mrNone;
        return;
    }
    // Empty fields pass the check above because they do not count as local. With "D:\Old" on the
    // left and nothing on the right, the left folder is looked at first and the right one is then
    // refused here.
    for (QLineEdit* edit : {edDeletedFilesFolderL, edDeletedFilesFolderR}) {
        if (!edit->text().isEmpty()) continue;
        ElPageControl1->setCurrentWidget(ElTabSheet2);
        ESCWarning(QStringLiteral("A folder for deleted files needs to be specified for each side of the synchronization."),
                   false);
        edit->setFocus();
        ModalResult = mrNone;
        return;
    }
}

// Returns true if the user accepted. The widgets and callbacks in Job are optional and each is
// tested before use. Everything placed in the dialog has to be there before ShowModal, because
// FormShow takes its snapshot at that point.
bool ConfigureVestrel(TFVestrel& Dialog, const TVestrelOpener& Job) {
    Checkpoint(QStringLiteral("Job.ConfigureVestrel"));
    IProfileSubDialogHost& host = ProfileSubDialogHost();
    if (Job.rbExactMirror && Job.rbExactMirror->isChecked()) {
        // A radio button cannot be cleared by itself while its group is exclusive.
        const bool exclusive = Job.rbExactMirror->autoExclusive();
        Job.rbExactMirror->setAutoExclusive(false);
        Job.rbExactMirror->setChecked(false);
        Job.rbExactMirror->setAutoExclusive(exclusive);
    }
    Dialog.edDeletedFilesFolderL->setText(host.StoreMoveDeletedFilesIntoFolderL());
    Dialog.edDeletedFilesFolderR->setText(host.StoreMoveDeletedFilesIntoFolderR());
    if (Job.SyncMovedFilesChoice) Job.SyncMovedFilesChoice(0);
    // Works on a copy, since the completion call receives the path and Job must stay unchanged.
    QString rightPath = Job.EffectiveRightPath;
    // The conditions run left to right: the completion is tried only for a remote or preset
    // destination, and the path is tested again afterwards because the call may have changed it. A
    // preset that is still local after completion leaves the two boxes below as they were.
    if (Job.CompleteBrandedDestination && (IsRemotePath(rightPath) || Job.DestinationIsPreset) &&
        Job.CompleteBrandedDestination(rightPath) && IsRemotePath(rightPath)) {
        // Set before showing, so these marks enter the snapshot and also remain after a cancel.
        Dialog.cbDetectUnchangedRight->setChecked(true);
        Dialog.cbDetectServerSizeMods->setChecked(false);
    }
    const bool ok = Dialog.ShowModal() == mrOk;
    if (ok) {
        host.StoreMoveDeletedFilesIntoFolderL() = TrimBlanks(Dialog.edDeletedFilesFolderL->text());
        host.StoreMoveDeletedFilesIntoFolderR() = TrimBlanks(Dialog.edDeletedFilesFolderR->text());
        bool& silent = host.SilentChange();
        // The old value is restored rather than false, so a caller that was already filling
        // controls silently stays silent.
        const bool wasSilent = silent;
        silent = true;
        // Puts the flag back at the end of this block, after all the boxes and buttons below have
        // been set.
        struct TRestore {
            bool& s;
            bool v;
            ~TRestore() { s = v; }
        } restore{silent, wasSilent};
        // Both the selection and the typed confirmation are needed; a leftover YES with another
        // choice selected does not count.
        const bool permanently = Dialog.rbDeletions->ItemIndex() == 3 && Dialog.edYES->text() == QStringLiteral("YES");
        if (Job.cbMoveDeletedInto)
            Job.cbMoveDeletedInto->setChecked(!host.StoreMoveDeletedFilesIntoFolderL().isEmpty() && !permanently);
        const int moved = Dialog.rbNewMovedFiles->ItemIndex();
        // Position 0 and the empty selection -1 both clear the box.
        if (Job.cbDetectMoved) Job.cbDetectMoved->setChecked(moved > 0);
        // For example, 2 picks cbAdjustOnLeft. With detection off the pointer is null and the
        // adjust buttons keep their state.
        QAbstractButton* adjust = moved == 1 ? Job.rbAdjustAuto
                                  : moved == 2 ? Job.cbAdjustOnLeft
                                  : moved == 3 ? Job.cbAdjustOnRight
                                               : nullptr;
        if (adjust) adjust->setChecked(true);
        if (Job.LastAdjustValue) *Job.LastAdjustValue = 3;
    }
    Checkpoint(QStringLiteral("Job.ConfigureVestrel done"));
    return ok;
}
