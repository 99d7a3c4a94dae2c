/*
 * Builds two settings dialogs in code and keeps their controls consistent while they are used. The
 * folder dialog closes through done(), and its OK handler first lets btOKClick check both folders
 * and veto the closing. The ZIP dialog derives which naming controls are usable from its check
 * boxes, with cbTimestampZIPsClick as the one place where these rules are applied. Both dialogs
 * refresh their state in showEvent, so an instance can be shown again and again. The browse and
 * check steps take the stored folders and the profile's two paths from ProfileSubDialogHost().
 */
#include "dialogs/deleted_files_dialogs.h"

#include "dialogs/vestrel_dialog.h"
#include "foundation/basics.h"
#include "foundation/generic_texts.h"
#include "ui/folder_browse_dialog.h"
#include "ui/text_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

// ---- Folders for deleted files

TFFoldersForDeletedFiles::TFFoldersForDeletedFiles(QWidget* Parent)
    : tZQForm(QStringLiteral("FFoldersForDeletedFiles"), Parent) {
    setWindowTitle(QStringLiteral("Folders For Deleted Files"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    auto* outer = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    lbFolderL = NewLabel(this, QStringLiteral("lbFolderL"), QStringLiteral("L:"));
    edDeletedFilesFolderL = NewEdit(this, QStringLiteral("edDeletedFilesFolderL"));
    edDeletedFilesFolderL->setMinimumWidth(360);
    btDeletedFilesFolderL = NewButton(this, QStringLiteral("btDeletedFilesFolderL"), QStringLiteral("..."));
    lbFolderR = NewLabel(this, QStringLiteral("lbFolderR"), QStringLiteral("R:"));
    edDeletedFilesFolderR = NewEdit(this, QStringLiteral("edDeletedFilesFolderR"));
    btDeletedFilesFolderR = NewButton(this, QStringLiteral("btDeletedFilesFolderR"), QStringLiteral("..."));
    g->addWidget(lbFolderL, 0, 0);
    g->addWidget(edDeletedFilesFolderL, 0, 1);
    g->addWidget(btDeletedFilesFolderL, 0, 2);
    g->addWidget(lbFolderR, 1, 0);
    g->addWidget(edDeletedFilesFolderR, 1, 1);
    g->addWidget(btDeletedFilesFolderR, 1, 2);
    outer->addLayout(g);
    lbRemoteHint1 = NewLabel(this, QStringLiteral("lbRemoteHint1"), QStringLiteral("For FTP, SSH, or WebDAV servers, please specify"));
    lbRemoteHint2 = NewLabel(this, QStringLiteral("lbRemoteHint2"), QStringLiteral("absolute paths starting with a slash (/) ."));
    lbOneSideHint = NewLabel(this, QStringLiteral("lbOneSideHint"),
                             QStringLiteral("To use the folder only on one side, leave the field for the other side empty."));
    outer->addWidget(lbRemoteHint1);
    outer->addWidget(lbRemoteHint2);
    outer->addWidget(lbOneSideHint);
    btOK = NewButton(this, QStringLiteral("btOK"), txtOK());
    btOK->setDefault(true);
    btCancel = NewButton(this, QStringLiteral("btCancel"), txtCancel());
    outer->addLayout(ButtonRow({btOK, btCancel}));
    connect(btDeletedFilesFolderL, &QPushButton::clicked, this, [this] { btDeletedFilesFolderLClick(); });
    connect(btDeletedFilesFolderR, &QPushButton::clicked, this, [this] { btDeletedFilesFolderRClick(); });
    // The result is set to mrOk before the check because btOKClick reports failure by setting it
    // back to mrNone. Calling btOKClick first would let the assignment overwrite the refusal, and
    // the dialog would close with a folder that did not pass.
    connect(btOK, &QPushButton::clicked, this, [this] {
        ModalResult = mrOk;
        btOKClick();
        if (ModalResult != mrNone) done(ModalResult);
    });
    connect(btCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    DoCreate();
}

// Keeps ModalResult equal to the code the dialog closes with, so that Cancel, which goes straight
// to done(), leaves the right value in the field as well.
void TFFoldersForDeletedFiles::done(int Result) {
    ModalResult = Result;
    tZQForm::done(Result);
}

// Spontaneous show events come from the window system, for example when a minimized window is
// restored. They are passed over so that the focus stays where the user left it; a show by the
// program clears the result of the previous showing.
void TFFoldersForDeletedFiles::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    if (Event->spontaneous()) return;
    ModalResult = mrNone;
    edDeletedFilesFolderL->setFocus();
}

// Serves both "..." buttons, with Right choosing the side. The browser is handed the folder stored
// in the host, not the text typed in the edit. If it returns false, neither the stored folder nor
// the edit changes.
void TFFoldersForDeletedFiles::browse(bool Right) {
    IProfileSubDialogHost& host = ProfileSubDialogHost();
    QString& store = Right ? host.StoreMoveDeletedFilesIntoFolderR() : host.StoreMoveDeletedFilesIntoFolderL();
    QString folder;
    if (BrowseForFolderDlg(this, store,
                           QStringLiteral("Please choose folder where deleted files should be moved:"), folder)) {
        // The store is a reference into the host, so this assignment takes effect at once and does
        // not wait for OK.
        store = folder;
        (Right ? edDeletedFilesFolderR : edDeletedFilesFolderL)->setText(folder);
    }
    activateWindow();
}

// Trims both edits and writes the trimmed text back, so that whoever reads the controls later gets
// exactly the text that was checked. A failed check puts the focus on the side at fault and clears
// ModalResult, which keeps the dialog open.
void TFFoldersForDeletedFiles::btOKClick() {
    edDeletedFilesFolderL->setText(TrimBlanks(edDeletedFilesFolderL->text()));
    edDeletedFilesFolderR->setText(TrimBlanks(edDeletedFilesFolderR->text()));
    const QString left = edDeletedFilesFolderL->text();
    const QString right = edDeletedFilesFolderR->text();
    const IProfileSubDialogHost& host = ProfileSubDialogHost();
    bool failedRight = false;
    // Whether a folder counts as local is decided for each side from its text together with the
    // profile's path on that side. The check fills failedRight, and its initial false means the
    // left edit gets the focus unless the right one is reported.
    if (!CheckDeletedFilesFolders(left, DeletedFilesFolderIsLocal(left, host.LeftPath()), right,
                                  DeletedFilesFolderIsLocal(right, host.RightPath()), failedRight)) {
        (failedRight ? edDeletedFilesFolderR : edDeletedFilesFolderL)->setFocus();
        ModalResult = mrNone;
    }
}

// ---- ZIP packages

TFZIPPackageConfig::TFZIPPackageConfig(QWidget* Parent) : tZQForm(QStringLiteral("FZIPPackageConfig"), Parent) {
    setWindowTitle(QStringLiteral("ZIP Package Configuration"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    AutoLoadPosition = false;
    auto* outer = new QVBoxLayout(this);
    cbUseZIPPackages = new TCheckGroupBox(QStringLiteral("cbUseZIPPackages"),
                                          QStringLiteral("Use ZIP Packages (many files per ZIP archive) "), this);
    QWidget* g = cbUseZIPPackages;
    lbPackagesExplained = NewLabel(
        g, QStringLiteral("lbPackagesExplained"),
        QStringLiteral("Many files are put into one ZIP package. Later runs cannot see what a package holds, so the "
                       "archive mark stored with each file decides what is backed up."),
        true);
    auto* sizes = new QGridLayout;
    lbFilesPerPackage = NewLabel(g, QStringLiteral("lbFilesPerPackage"), QStringLiteral("Files per package:"));
    edFilesPerPackage = NewEdit(g, QStringLiteral("edFilesPerPackage"), QStringLiteral("30000"));
    edFilesPerPackage->setMaximumWidth(70);
    UpDown2 = new TUpDown(QStringLiteral("UpDown2"), edFilesPerPackage, 1, 32767, g);
    lbMaxSizeForPackage = NewLabel(g, QStringLiteral("lbMaxSizeForPackage"), QStringLiteral("Max file size to put in package:"));
    edMaxSizeForPackage = NewEdit(g, QStringLiteral("edMaxSizeForPackage"), QStringLiteral("50G"));
    edMaxSizeForPackage->setMaximumWidth(70);
    lbBytes = NewLabel(g, QStringLiteral("lbBytes"), QStringLiteral("Bytes"));
    lbLargerFiles = NewLabel(g, QStringLiteral("lbLargerFiles"), QStringLiteral("(larger files will be copied directly)"));
    sizes->addWidget(lbFilesPerPackage, 0, 0);
    sizes->addWidget(edFilesPerPackage, 0, 1);
    sizes->addWidget(UpDown2, 0, 2);
    sizes->addWidget(lbMaxSizeForPackage, 1, 0);
    sizes->addWidget(edMaxSizeForPackage, 1, 1);
    sizes->addWidget(lbBytes, 1, 2);
    sizes->addWidget(lbLargerFiles, 1, 3);
    sizes->setColumnStretch(4, 1);
    lbRemoteServiceExplained = NewLabel(
        g, QStringLiteral("lbRemoteServiceExplained"),
        QStringLiteral("The Quorvanta Remote Service on the destination computer can unzip the packages there, so "
                       "that the destination holds the files themselves."),
        true);
    cbUseRemoteService = NewCheckBox(g, QStringLiteral("cbUseRemoteService"),
                                     QStringLiteral("Quorvanta Remote Service will be used (as described above)"));
    cbUseProfileName = NewCheckBox(g, QStringLiteral("cbUseProfileName"), QStringLiteral("Use Profile Name for ZIP File name"));
    cbTimestampZIPs =
        NewCheckBox(g, QStringLiteral("cbTimestampZIPs"), QStringLiteral("Put current timestamp in ZIP file name"), true);
    cbReplaceZIPPackages = NewCheckBox(g, QStringLiteral("cbReplaceZIPPackages"),
                                       QStringLiteral("Delete and replace existing ZIP files with the same name"));
    lbWarnFTPZIPReplacement =
        NewLabel(g, QStringLiteral("lbWarnFTPZIPReplacement"),
                 QStringLiteral("(if destination is FTP, WebDAV, etc. then file is always replaced)"));
    // Above 120 pixels per inch the two long explanations get a font one point smaller, but not
    // below 6: 9 becomes 8, and 6 stays 6. A font sized in pixels reports a point size of -1 and
    // so ends at 6.
    if (ScreenInfo().PixelsPerInch() > 120)
        for (QLabel* l : {lbPackagesExplained, lbRemoteServiceExplained}) {
            QFont f = l->font();
            f.setPointSize(qMax(6, f.pointSize() - 1));
            l->setFont(f);
        }
    QVBoxLayout* body = cbUseZIPPackages->Body();
    body->addWidget(lbPackagesExplained);
    body->addLayout(sizes);
    body->addWidget(lbRemoteServiceExplained);
    body->addWidget(cbUseRemoteService);
    body->addWidget(cbUseProfileName);
    body->addWidget(cbTimestampZIPs);
    body->addWidget(cbReplaceZIPPackages);
    body->addWidget(lbWarnFTPZIPReplacement);
    outer->addWidget(cbUseZIPPackages);

    gbFilters = new QGroupBox(QStringLiteral(" Related Filters (from General Filters category)"), this);
    gbFilters->setObjectName(QStringLiteral("gbFilters"));
    auto* f = new QVBoxLayout(gbFilters);
    cbNeedArchiveFlags = NewCheckBox(gbFilters, QStringLiteral("cbNeedArchiveFlags"), QStringLiteral("Copy Only Files With The Stored Archive Mark"));
    cbClearArchiveFlags = NewCheckBox(gbFilters, QStringLiteral("cbClearArchiveFlags"), QStringLiteral("Clear The Stored Archive Marks"));
    f->addWidget(cbNeedArchiveFlags);
    f->addWidget(cbClearArchiveFlags);
    outer->addWidget(gbFilters);

    btOK = NewButton(this, QStringLiteral("btOK"), txtOK());
    btOK->setDefault(true);
    btCancel = NewButton(this, QStringLiteral("btCancel"), txtCancel());
    outer->addLayout(ButtonRow({btOK, btCancel}));
    // The counter and its edit are both set to 30000 so that they start in agreement.
    UpDown2->SetPosition(30000);
    edFilesPerPackage->setText(QStringLiteral("30000"));
    edMaxSizeForPackage->setText(QStringLiteral("50G"));

    // The clicked signal comes from the user's clicks, not from setChecked(). The handlers can
    // therefore change other boxes without calling each other, but code that sets the boxes while
    // the dialog is open has to call FormShow itself to refresh the enabled states.
    connect(cbUseZIPPackages->CheckBox, &QCheckBox::clicked, this, [this] { cbUseZIPPackagesClick(); });
    connect(cbTimestampZIPs, &QCheckBox::clicked, this, [this] { cbTimestampZIPsClick(); });
    connect(cbReplaceZIPPackages, &QCheckBox::clicked, this, [this] { cbTimestampZIPsClick(); });
    connect(cbUseRemoteService, &QCheckBox::clicked, this, [this] { cbUseRemoteServiceClick(); });
    connect(btOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    DoCreate();
}

void TFZIPPackageConfig::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    if (!Event->spontaneous()) FormShow();
}

// Brings the enabled states in line with the check marks, which may have been set by code since
// the last showing. The remote service box follows the package box, and the naming rules follow
// both.
void TFZIPPackageConfig::FormShow() {
    cbUseRemoteService->setEnabled(cbUseZIPPackages->Checked());
    cbTimestampZIPsClick();
}

// Applies the naming rules. With packages on and the service off, a checked timestamp box leaves
// the replace box disabled and its hint hidden; clearing the timestamp enables the one and shows
// the other. With the service on, the profile name, timestamp and replace boxes are all disabled.
void TFZIPPackageConfig::cbTimestampZIPsClick() {
    const bool s = cbUseRemoteService->isChecked();
    // The service fixes the naming: timestamp on, replacing off. The earlier choices are not kept,
    // so clearing the service box later enables the controls again but leaves these two marks as
    // they were set here.
    if (s) {
        cbTimestampZIPs->setChecked(true);
        cbReplaceZIPPackages->setChecked(false);
        lbWarnFTPZIPReplacement->hide();
    }
    // The size controls are enabled whichever way the service box stands. In Qt a widget still
    // stays disabled for as long as its parent is disabled.
    for (QWidget* w : std::initializer_list<QWidget*>{edFilesPerPackage, UpDown2, edMaxSizeForPackage, lbFilesPerPackage,
                                                      lbMaxSizeForPackage, lbBytes, lbLargerFiles})
        w->setEnabled(true);
    // The order of these four lines matters, since each later one reads the enabled state that the
    // line before it has just set.
    cbUseProfileName->setEnabled(cbUseZIPPackages->Checked() && !s);
    cbTimestampZIPs->setEnabled(cbUseProfileName->isEnabled());
    // Replacing concerns existing files of the same name, which a timestamp in the name makes
    // unlikely, so the box is offered only without one.
    cbReplaceZIPPackages->setEnabled(cbTimestampZIPs->isEnabled() && !cbTimestampZIPs->isChecked());
    lbWarnFTPZIPReplacement->setVisible(cbReplaceZIPPackages->isEnabled());
}

// Switching packages on without the remote service also checks both archive mark filters, because
// later runs cannot look into a package and need the marks to tell what to back up. Switching
// packages off, or having the service on, leaves the filters as they are.
void TFZIPPackageConfig::cbUseZIPPackagesClick() {
    FormShow();
    if (cbUseZIPPackages->Checked() && !cbUseRemoteService->isChecked()) {
        cbNeedArchiveFlags->setChecked(true);
        cbClearArchiveFlags->setChecked(true);
    }
}
