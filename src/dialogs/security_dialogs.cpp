/*
 * Builds three settings dialogs whose public controls hold the choices, so a caller fills them
 * before showing and reads them afterwards. In the first two, a program-made show event runs
 * FormShow, which grays out dependent boxes in one and remembers the value to restore on Cancel in
 * the other. The third offers a checkable list of snapshot writers, filled from the stored setting
 * when the dialog is built and from the shadow-copy service on refresh. A refresh carries the
 * user's check marks over to the new list and stores that list for the next dialog. The query
 * function is shared by the whole program and can be replaced.
 */
#include "dialogs/security_dialogs.h"

#include "dialogs/subdialog_controls.h"
#include "filesystem/volume_shadow.h"
#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "ui/input_dialog.h"
#include "ui/text_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {


// Empty by default, in which case a refresh asks the real service through queryShadowService.
TWriterListQuery gWriterQuery;

// The service object lives for this one call, so its message is copied out before it goes; Error
// stays untouched on success.
bool queryShadowService(QString& List, QString& Error) {
    tZQVolumeShadowService service;
    const bool ok = service.CreateShadowForVolume(QStringLiteral("LISTWRITERS"), List, nullptr, nullptr, false, QString());
    if (!ok) Error = service.ErrorMessage;
    return ok;
}

const QString kVSSSection = QStringLiteral("VSS");
const QString kAvailableWriters = QStringLiteral("AvailableVSSWriters");

}  // namespace

// Takes effect at the next refresh, also in a dialog that is already open, because the function is
// looked up on each refresh.
void SetWriterListQuery(TWriterListQuery Query) { gWriterQuery = std::move(Query); }

// ---- Security and shares

TFSecurityAndShares::TFSecurityAndShares(QWidget* Parent) : tZQForm(QStringLiteral("FSecurityAndShares"), Parent) {
    setWindowTitle(QStringLiteral("Security And Shares"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    auto* outer = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    cbCopyOwner = NewCheckBox(this, QStringLiteral("cbCopyOwner"), QStringLiteral("Copy Owner Setting"));
    cbCompareOwner = NewCheckBox(this, QStringLiteral("cbCompareOwner"), QStringLiteral("Update existing files (can be slow)"));
    cbCopyGroup = NewCheckBox(this, QStringLiteral("cbCopyGroup"), QStringLiteral("Copy Group Setting"));
    cbCompareGroup = NewCheckBox(this, QStringLiteral("cbCompareGroup"), QStringLiteral("Update existing files (can be slow)"));
    cbCopyPermissions = NewCheckBox(this, QStringLiteral("cbCopyPermissions"), QStringLiteral("Copy Permissions"));
    cbComparePermissions =
        NewCheckBox(this, QStringLiteral("cbComparePermissions"), QStringLiteral("Update existing files (can be slow)"));
    g->addWidget(cbCopyOwner, 0, 0);
    g->addWidget(cbCompareOwner, 0, 1);
    g->addWidget(cbCopyGroup, 1, 0);
    g->addWidget(cbCompareGroup, 1, 1);
    g->addWidget(cbCopyPermissions, 2, 0);
    g->addWidget(cbComparePermissions, 2, 1);
    outer->addLayout(g);
    cbProcessBaseFolder = NewCheckBox(this, QStringLiteral("cbProcessBaseFolder"), QStringLiteral("Process Base Folder Too"));
    cbFullProcessing = NewCheckBox(
        this, QStringLiteral("cbFullProcessing"),
        QStringLiteral("Extra Processing To Match Effective Permissions By Re-Calculating Inheritance"));
    outer->addWidget(cbProcessBaseFolder);
    outer->addWidget(cbFullProcessing);
    auto* deny = new QGridLayout;
    lbDENY1 = NewLabel(this, QStringLiteral("lbDENY1"), QStringLiteral("Maximum number of new DENY entries to add in order"));
    lbDENY2 = NewLabel(this, QStringLiteral("lbDENY2"), QStringLiteral("to be able to use inheritance more often:"));
    edDENY = NewEdit(this, QStringLiteral("edDENY"), QStringLiteral("0"));
    edDENY->setMaximumWidth(40);
    udDENY = new TUpDown(QStringLiteral("udDENY"), edDENY, 0, 7, this);
    deny->addWidget(lbDENY1, 0, 0);
    deny->addWidget(lbDENY2, 1, 0);
    deny->addWidget(edDENY, 1, 1);
    deny->addWidget(udDENY, 1, 2);
    deny->setColumnStretch(3, 1);
    outer->addLayout(deny);
    cbTranslateSIDs =
        NewCheckBox(this, QStringLiteral("cbTranslateSIDs"), QStringLiteral("Translate Security IDs Between Computers/Domains"));
    Label28 = NewLabel(this, QStringLiteral("Label28"), QStringLiteral("Right Side Target Domain (optional):"));
    edTargetDomain = NewEdit(this, QStringLiteral("edTargetDomain"));
    auto* domain = new QHBoxLayout;
    domain->addWidget(Label28);
    domain->addWidget(edTargetDomain);
    outer->addWidget(cbTranslateSIDs);
    outer->addLayout(domain);
    cbShares = NewCheckBox(this, QStringLiteral("cbShares"), QStringLiteral("Compare And Copy File Shares With Permissions"));
    cbShareSelectedFoldersOnly =
        NewCheckBox(this, QStringLiteral("cbShareSelectedFoldersOnly"), QStringLiteral("Process shares for selected folders only"));
    cbShareUpdatePaths =
        NewCheckBox(this, QStringLiteral("cbShareUpdatePaths"), QStringLiteral("Update shared paths for existing shares"));
    cbShareUpdatePermissions = NewCheckBox(this, QStringLiteral("cbShareUpdatePermissions"),
                                           QStringLiteral("Update share permissions for existing shares"));
    cbShareTranslatePaths = NewCheckBox(
        this, QStringLiteral("cbShareTranslatePaths"),
        QStringLiteral("Translate shared paths whose location differs on the destination"), true);
    outer->addWidget(cbShares);
    for (QCheckBox* b : {cbShareSelectedFoldersOnly, cbShareUpdatePaths, cbShareUpdatePermissions, cbShareTranslatePaths}) {
        b->setContentsMargins(20, 0, 0, 0);
        outer->addWidget(b);
    }
    btOK = NewButton(this, QStringLiteral("btOK"), QStringLiteral("OK"));
    btOK->setDefault(true);
    outer->addLayout(ButtonRow({btOK}));

    // The three copy boxes share one handler because it recomputes every dependent state from
    // scratch. Qt emits clicked for user actions but not for setChecked, so values loaded by code
    // take effect on the other controls only through FormShow.
    for (QCheckBox* b : {cbCopyOwner, cbCopyGroup, cbCopyPermissions})
        connect(b, &QCheckBox::clicked, this, [this] { cbCopyOwnerClick(); });
    connect(cbShares, &QCheckBox::clicked, this, [this] { cbSharesClick(); });
    connect(cbFullProcessing, &QCheckBox::clicked, this, [this] { cbFullProcessingClick(); });
    connect(cbTranslateSIDs, &QCheckBox::clicked, this, [this] { cbTranslateSIDsClick(); });
    connect(btOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    DoCreate();
}

void TFSecurityAndShares::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored; only a show made by the program counts as opening the dialog.
    if (!Event->spontaneous()) FormShow();
}

// The handlers set states from the current check marks instead of toggling them, so running them
// again here does no harm.
void TFSecurityAndShares::FormShow() {
    cbCopyOwnerClick();
    cbSharesClick();
    cbFullProcessingClick();
    cbTranslateSIDsClick();
}

// Graying out a box leaves its check mark as it was. Example: with only cbCopyGroup ticked,
// cbCompareGroup is enabled while cbCompareOwner and cbComparePermissions are not, and the three
// general boxes below are enabled because one copy box is enough.
void TFSecurityAndShares::cbCopyOwnerClick() {
    cbCompareOwner->setEnabled(cbCopyOwner->isChecked());
    cbCompareGroup->setEnabled(cbCopyGroup->isChecked());
    cbComparePermissions->setEnabled(cbCopyPermissions->isChecked());
    cbProcessBaseFolder->setEnabled(cbCopyOwner->isChecked() || cbCopyGroup->isChecked() ||
                                    cbCopyPermissions->isChecked());
    // Reads the state just set on cbProcessBaseFolder, so this line and the next must stay after
    // it.
    cbFullProcessing->setEnabled(cbProcessBaseFolder->isEnabled());
    cbTranslateSIDs->setEnabled(cbProcessBaseFolder->isEnabled());
}

void TFSecurityAndShares::cbSharesClick() {
    for (QCheckBox* b : {cbShareSelectedFoldersOnly, cbShareUpdatePaths, cbShareUpdatePermissions, cbShareTranslatePaths})
        b->setEnabled(cbShares->isChecked());
}

void TFSecurityAndShares::cbFullProcessingClick() {
    // The element type is spelled out because the pointers have different classes, and a plain
    // braced list could not deduce a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{edDENY, udDENY, lbDENY1, lbDENY2})
        w->setEnabled(cbFullProcessing->isChecked());
}

void TFSecurityAndShares::cbTranslateSIDsClick() {
    Label28->setEnabled(cbTranslateSIDs->isChecked());
    edTargetDomain->setEnabled(cbTranslateSIDs->isChecked());
}

// ---- Alternate data streams

TFAlternateDataStreams::TFAlternateDataStreams(QWidget* Parent) : tZQForm(QStringLiteral("FAlternateDataStreams"), Parent) {
    setWindowTitle(QStringLiteral("Extended Attributes"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    auto* outer = new QVBoxLayout(this);
    cbSplitResourceForks = NewCheckBox(this, QStringLiteral("cbSplitResourceForks"),
                                       QStringLiteral("&Split and Reassemble Macintosh Resource Forks To AppleDouble Files"));
    btOK = NewButton(this, QStringLiteral("btOK"), QStringLiteral("OK"));
    btOK->setDefault(true);
    btCancel = NewButton(this, QStringLiteral("btCancel"), txtCancel());
    outer->addWidget(cbSplitResourceForks);
    outer->addLayout(ButtonRow({btOK, btCancel}));
    connect(btOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    // The old value is put back before the dialog closes, so a caller reading the box after exec
    // sees what was there when the dialog opened.
    connect(btCancel, &QPushButton::clicked, this, [this] {
        btCancelClick();
        done(mrCancel);
    });
    DoCreate();
}

void TFAlternateDataStreams::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    // FormShow records the value that Cancel restores, so the box must be set before the dialog is
    // shown.
    if (!Event->spontaneous()) FormShow();
}

// ---- Shadow-copy writers

TFAdvancedVSSSettings::TFAdvancedVSSSettings(QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("FAdvancedVSSSettings"));
    setWindowTitle(QStringLiteral("Advanced Snapshot Settings"));
    auto* outer = new QVBoxLayout(this);
    cbSpecifyWriters = NewCheckBox(this, QStringLiteral("cbSpecifyWriters"), QStringLiteral("Specify Snapshot Writers"));
    clbWriters = new QListWidget(this);
    clbWriters->setObjectName(QStringLiteral("clbWriters"));
    clbWriters->setMinimumSize(320, 200);
    btRefreshWriters = NewButton(this, QStringLiteral("btRefreshWriters"), QStringLiteral("Refresh List"));
    btOK = NewButton(this, QStringLiteral("btOK"), QStringLiteral("OK"));
    btOK->setDefault(true);
    outer->addWidget(cbSpecifyWriters);
    outer->addWidget(clbWriters);
    outer->addLayout(ButtonRow({btRefreshWriters, btOK}));
    connect(cbSpecifyWriters, &QCheckBox::clicked, this, [this] { cbSpecifyWritersClick(); });
    connect(btRefreshWriters, &QPushButton::clicked, this, [this] { btRefreshWritersClick(); });
    connect(btOK, &QPushButton::clicked, this, [this] { done(mrOk); });

    const QString stored = ReadSetting(kAvailableWriters, kVSSSection);
    // Strips the one-character markers that btRefreshWritersClick puts around the list. Anything
    // shorter than the two markers is no stored list, and the widget then stays empty until
    // something asks for a refresh.
    if (stored.size() >= 2) setItems(ItemsOfCommaText(stored.mid(1, stored.size() - 2)));
}

// Clearing deletes the old items together with their check marks, so a caller that wants to keep
// the selection must read it first.
void TFAdvancedVSSSettings::setItems(const QStringList& Names) {
    clbWriters->clear();
    for (const QString& name : Names) {
        // Passing the list widget to the constructor appends the item and makes the widget its
        // owner.
        auto* item = new QListWidgetItem(name, clbWriters);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // An explicit state is needed for the check box to appear at all; without one the item
        // shows only text.
        item->setCheckState(Qt::Unchecked);
    }
}

void TFAdvancedVSSSettings::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // Only sets the enabled state; showing the dialog never starts a query, even when the list is
    // empty.
    if (!Event->spontaneous()) clbWriters->setEnabled(cbSpecifyWriters->isChecked());
}

void TFAdvancedVSSSettings::cbSpecifyWritersClick() {
    clbWriters->setEnabled(cbSpecifyWriters->isChecked());
    // The service is asked the first time the list is really needed; a list already filled from
    // the setting is used as it is.
    if (clbWriters->isEnabled() && clbWriters->count() == 0) btRefreshWritersClick();
}

// Replaces whatever List held. The result can be passed back to InitWritersList, which looks for
// the same quoted form.
void TFAdvancedVSSSettings::GetWritersList(QString& List) const {
    QStringList checked;
    for (int i = 0; i < clbWriters->count(); ++i)
        if (clbWriters->item(i)->checkState() == Qt::Checked) checked << u'"' + clbWriters->item(i)->text() + u'"';
    List = checked.join(u',');
}

// Only adds check marks and never removes one. Names in List that have no item are ignored, so
// they are missing from the next GetWritersList.
void TFAdvancedVSSSettings::InitWritersList(const QString& List) {
    if (clbWriters->count() == 0) btRefreshWritersClick();
    for (int i = 0; i < clbWriters->count(); ++i) {
        QListWidgetItem* item = clbWriters->item(i);
        // The quotes make the match cover a whole name: an item Disk is not found in "Disk
        // Writer", though the bare text would be. The comparison is case-sensitive.
        if (List.contains(u'"' + item->text() + u'"')) item->setCheckState(Qt::Checked);
    }
}

// The selection is read first because setItems discards it. After a failed query the old items and
// their marks remain, and the stored setting is not overwritten.
void TFAdvancedVSSSettings::btRefreshWritersClick() {
    QString selection;
    GetWritersList(selection);
    TFProgress* progress = FProgress();
    if (progress) progress->StartMsg(QStringLiteral("Reading Snapshot Writer List..."), false);
    QString list, error;
    const bool ok = gWriterQuery ? gWriterQuery(list, error) : queryShadowService(list, error);
    // Ends the progress display before the warning can appear, on success and failure alike.
    if (progress) progress->StopEntirely();
    if (ok) {
        setItems(ItemsOfCommaText(list));
        // The constructor removes exactly one character from each end, so the markers here and the
        // stripping there must change together. Example: a list A,B is stored as XA,BX and read
        // back as A,B.
        WriteSetting(kAvailableWriters, u'X' + list + u'X', kVSSSection);
    } else {
        ESCWarning(error, false);
    }
    // InitWritersList calls this method when the list is empty, so without the count check an
    // empty answer or a failed first query would make the two call each other endlessly.
    if (clbWriters->count() > 0) InitWritersList(selection);
}
