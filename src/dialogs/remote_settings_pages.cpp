/*
 * Provides three pieces of the remote settings: the time-out and retry fields, the character
 * replacement dialog and the Google Docs page. All three edit global settings, not those of one
 * profile. Each loads the stored values into its controls and writes them back in a separate step,
 * which the owner calls for the first and last and the Close button triggers for the dialog.
 * Writing has its own condition in each: a changed number, replacement lists without duplicates,
 * or a page that has been filled before.
 */
#include "dialogs/remote_settings_pages.h"

#include "backends/google/google_backend.h"
#include "dialogs/subdialog_controls.h"
#include "foundation/message_helpers.h"
#include "profile/wide_string_list.h"
#include "remote/remote_settings.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// Empty text, text that is no number and numbers beyond 32 bits all give Default. Zero and
// negative numbers pass unchanged.
int32_t remoteSettingsPagesNumberOr(const QLineEdit* Edit, int32_t Default) {
    bool ok = false;
    const int32_t n = Edit->text().trimmed().toInt(&ok);
    return ok ? n : Default;
}

// Inner quotes are doubled, as comma text requires, so a"b becomes "a""b". A comma or quote can
// then be a replacement itself without breaking the list.
QString quoted(QString S) { return QStringLiteral("\"") + S.replace(u'"', QStringLiteral("\"\"")) + u'"'; }

QString withoutTabs(QString S) { return S.remove(u'\t'); }

QListWidget* newList(QWidget* Parent, const QString& Name, const QStringList& Entries, bool Checkable) {
    auto* list = new QListWidget(Parent);
    list->setObjectName(Name);
    for (const QString& e : Entries) {
        // Giving the list as parent both appends the item and hands over its ownership.
        auto* item = new QListWidgetItem(e, list);
        if (Checkable) {
            // The flags leave out selection, so rows of a checkable list can be ticked but not
            // selected.
            item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            item->setCheckState(Qt::Unchecked);
        }
    }
    return list;
}

QGroupBox* group(QWidget* Parent, const QString& Caption, QWidget* Inner) {
    auto* box = new QGroupBox(Caption, Parent);
    (new QVBoxLayout(box))->addWidget(Inner);
    return box;
}

void selectText(QListWidget* List, const QString& Text) {
    // The old selection is dropped first. A stored text that is not in the list then leaves no row
    // selected, instead of a wrong one.
    List->setCurrentRow(-1);
    List->clearSelection();
    for (int i = 0; i < List->count(); ++i)
        if (List->item(i)->text() == Text) List->setCurrentRow(i);
}

QString selectedOrFirst(QListWidget* List) {
    // A row can be current without being selected, and that counts as no choice too. The order of
    // the tests keeps currentItem from being used when it is null. The list must hold at least one
    // entry.
    if (List->currentRow() < 0 || !List->currentItem()->isSelected()) List->setCurrentRow(0);
    return List->currentItem()->text();
}

}  // namespace

// ---- Time-out and retries

TRemoteTimeoutFields::TRemoteTimeoutFields(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("RemoteTimeoutFields"));
    auto* l = new QGridLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    lbTimeout = NewLabel(this, QStringLiteral("lbTimeout"), QStringLiteral("Timeout:"));
    edTimeout = NewEdit(this, QStringLiteral("edTimeout"));
    lbSeconds = NewLabel(this, QStringLiteral("lbSeconds"), QStringLiteral("seconds."));
    lbRetries = NewLabel(this, QStringLiteral("lbRetries"), QStringLiteral("Retries:"));
    edRetries = NewEdit(this, QStringLiteral("edRetries"));
    lbGlobal = NewLabel(this, QStringLiteral("lbGlobalTimeout"), QStringLiteral("These are global settings."));
    edTimeout->setMaximumWidth(60);
    edRetries->setMaximumWidth(60);
    l->addWidget(lbTimeout, 0, 0);
    l->addWidget(edTimeout, 0, 1);
    l->addWidget(lbSeconds, 0, 2);
    l->addWidget(lbRetries, 1, 0);
    l->addWidget(edRetries, 1, 1);
    l->addWidget(lbGlobal, 2, 0, 1, 3);
    // The stored values must be loaded before ShowCurrent, which reads only the shared variables.
    LoadFTPTimeoutSettings();
    ShowCurrent();
}

void TRemoteTimeoutFields::ShowCurrent() {
    edTimeout->setText(QString::number(FTPTimeout.load()));
    edRetries->setText(QString::number(FTPRetries.load()));
}

// Unreadable fields become 60 seconds and 2 retries. The settings are saved only if a number
// really differs: clearing the time-out field while 30 is in force stores 60, and the field then
// shows it.
void TRemoteTimeoutFields::ApplyOnOK() {
    const int32_t timeout = remoteSettingsPagesNumberOr(edTimeout, 60);
    const int32_t retries = remoteSettingsPagesNumberOr(edRetries, 2);
    bool changed = false;
    if (timeout != FTPTimeout.load()) {
        FTPTimeout = timeout;
        changed = true;
    }
    if (retries != FTPRetries.load()) {
        FTPRetries = retries;
        changed = true;
    }
    if (changed) {
        SaveFTPTimeoutSettings();
        ShowCurrent();
    }
}

// ---- Replace Characters

TFReplaceDisallowedChars::TFReplaceDisallowedChars(QWidget* Parent)
    : tZQForm(QStringLiteral("FReplaceDisallowedChars"), Parent) {
    setWindowTitle(QStringLiteral("Replace Characters"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    auto* outer = new QVBoxLayout(this);
    cbReplaceDisallowedChars =
        NewCheckBox(this, QStringLiteral("cbReplaceDisallowedChars"), QStringLiteral("Replace characters"));
    cbReplaceColons = NewCheckBox(
        this, QStringLiteral("cbReplaceColons"),
        QStringLiteral("Server supports colons in filenames, replace with division sign on local/other side"));
    cbCustomReplacements =
        NewCheckBox(this, QStringLiteral("cbCustomReplacements"), QStringLiteral("Use Custom Replacements:"));
    outer->addWidget(cbReplaceDisallowedChars);
    outer->addWidget(cbReplaceColons);
    outer->addWidget(cbCustomReplacements);
    auto* memos = new QGridLayout();
    lbLocal = NewLabel(this, QStringLiteral("lbLocal"), QStringLiteral("Other Side (local side)"));
    lbServer = NewLabel(this, QStringLiteral("lbServer"), QStringLiteral("Server Side"));
    memLocal = new QPlainTextEdit(this);
    memLocal->setObjectName(QStringLiteral("memLocal"));
    memServer = new QPlainTextEdit(this);
    memServer->setObjectName(QStringLiteral("memServer"));
    for (QPlainTextEdit* m : {memLocal, memServer}) m->setLineWrapMode(QPlainTextEdit::NoWrap);
    memos->addWidget(lbLocal, 0, 0);
    memos->addWidget(lbServer, 0, 1);
    memos->addWidget(memLocal, 1, 0);
    memos->addWidget(memServer, 1, 1);
    outer->addLayout(memos);
    lbStoredGlobally = NewLabel(this, QStringLiteral("lbStoredGlobally"),
                                QStringLiteral("These replacement lists are stored globally for all profiles."), true);
    outer->addWidget(lbStoredGlobally);
    btClose = NewButton(this, QStringLiteral("btClose"), QStringLiteral("Close"));
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(btClose);
    outer->addLayout(buttons);

    connect(cbReplaceDisallowedChars, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    connect(cbCustomReplacements, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    connect(btClose, &QPushButton::clicked, this, [this] {
        // The dialog closes only when the lists were accepted. After a warning it stays open with
        // the text as typed.
        if (btCloseClick()) done(1);
    });
    // The signals fire only when a box changes, so the starting state has to be set by hand.
    UpdateEnabling();
    DoCreate();
}

void TFReplaceDisallowedChars::UpdateEnabling() {
    const bool replacing = cbReplaceDisallowedChars->isChecked();
    cbReplaceColons->setEnabled(replacing);
    cbCustomReplacements->setEnabled(replacing);
    // The box must be enabled as well as ticked. Switching off the replacement as a whole
    // therefore greys out the lists while the tick for custom ones is kept.
    const bool custom = cbCustomReplacements->isEnabled() && cbCustomReplacements->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{memLocal, memServer, lbLocal, lbServer}) w->setEnabled(custom);
}

QStringList TFReplaceDisallowedChars::MemoLines(const QPlainTextEdit* Memo) {
    QString text = Memo->toPlainText();
    if (text.isEmpty()) return {};
    // Only one final line break is dropped, so "a\nb\n" gives two lines. Empty lines in between
    // must stay, because the two memos are paired by line number.
    if (text.endsWith(u'\n')) text.chop(1);
    return text.split(u'\n');
}

void TFReplaceDisallowedChars::FormShow() {
    UpdateEnabling();
    LoadCustomReplacements();
    TWideStringList pairs;
    pairs.SetCommaText(CustomReplacements());
    QStringList local, server;
    // The stored list alternates between the sides: the entries a, b, c, d show as a and c on the
    // local side, b and d on the server side.
    for (int i = 0; i < pairs.Count(); ++i) (i % 2 == 0 ? local : server) << pairs[i];
    memLocal->setPlainText(local.join(u'\n'));
    memServer->setPlainText(server.join(u'\n'));
}

void TFReplaceDisallowedChars::showEvent(QShowEvent* Event) {
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored. Loading again then would discard what the user has typed.
    if (!Event->spontaneous()) FormShow();
    tZQForm::showEvent(Event);
}

QString TFReplaceDisallowedChars::PairsFromLines(const QStringList& Local, const QStringList& Server,
                                                 QString& Warning) {
    // Callers must look at Warning and not at the result, since an empty result also comes from
    // lists without any pair.
    Warning.clear();
    // Lines beyond the end of the shorter list have no partner and are ignored.
    const int count = std::min(Local.size(), Server.size());
    const QString note = QStringLiteral(".\r\n\r\nPlease note that all replacements must be unique because they are "
                                        "executed in both directions.");
    QStringList entries;
    for (int k = 0; k < count; ++k) {
        // A pair is skipped only if both halves are empty, before or after tabs are removed. One
        // empty half is kept, and the duplicate test passes over it.
        if (Local[k].isEmpty() && Server[k].isEmpty()) continue;
        const QString local = withoutTabs(Local[k]);
        const QString server = withoutTabs(Server[k]);
        if (local.isEmpty() && server.isEmpty()) continue;
        // Each line is compared with all others of its side, again without tabs, so "a" and "a"
        // followed by a tab clash. A single duplicate rejects the whole list.
        for (int j = 0; j < count; ++j) {
            if (j == k) continue;
            if (!local.isEmpty() && withoutTabs(Local[j]) == local) {
                Warning = QStringLiteral("Duplicate character (local side): ") + local + note;
                return QString();
            }
            if (!server.isEmpty() && withoutTabs(Server[j]) == server) {
                Warning = QStringLiteral("Duplicate character (server side): ") + server + note;
                return QString();
            }
        }
        // A colon paired with a hyphen adds ":","-" to the list, the order in which FormShow
        // splits it again.
        entries << quoted(local) << quoted(server);
    }
    return entries.join(u',');
}

bool TFReplaceDisallowedChars::btCloseClick() {
    QString warning;
    const QString pairs = PairsFromLines(MemoLines(memLocal), MemoLines(memServer), warning);
    // Nothing is saved after a warning, so the stored lists stay as they were.
    if (!warning.isEmpty()) {
        ESCWarning(warning, false);
        return false;
    }
    SaveCustomReplacements(pairs);
    return true;
}

// ---- Google Docs

TGoogleDocsPage::TGoogleDocsPage(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("tsGoogleDocs"));
    auto* outer = new QVBoxLayout(this);
    lbGlobal = NewLabel(this, QStringLiteral("lbGoogleGlobal"),
                        QStringLiteral("These are global settings that apply to all profiles."));
    outer->addWidget(lbGlobal);
    lbSpreadsheetFormat = newList(this, QStringLiteral("lbSpreadsheetFormat"),
                                  {".xls", ".csv", ".pdf", ".ods", ".tsv", ".html"}, false);
    lbDocumentFormat = newList(this, QStringLiteral("lbDocumentFormat"),
                               {".doc", ".html", ".odt", ".pdf", ".png", ".rtf", ".txt", ".zip"}, false);
    lbPresentationFormat =
        newList(this, QStringLiteral("lbPresentationFormat"), {".pdf", ".png", ".ppt", ".swf", ".txt"}, false);
    clbConvertTypes = newList(this, QStringLiteral("clbConvertTypes"),
                              {".csv", ".doc", ".docx", ".html", ".ods", ".pdf", ".pps", ".ppt", ".rtf", ".tsb", ".tsv",
                               ".txt", ".xls", ".xlsx"},
                              true);
    auto* grid = new QGridLayout();
    grid->addWidget(group(this, QStringLiteral(" Format For Downloaded Spreadsheets "), lbSpreadsheetFormat), 0, 0);
    grid->addWidget(group(this, QStringLiteral(" Format For Downloaded Documents"), lbDocumentFormat), 0, 1);
    grid->addWidget(group(this, QStringLiteral(" Format For Downloaded Presentations"), lbPresentationFormat), 0, 2);
    grid->addWidget(group(this, QStringLiteral(" File Types To Convert As Google Docs When Uploading"), clbConvertTypes),
                    1, 0, 1, 3);
    outer->addLayout(grid);
}

void TGoogleDocsPage::ShowGoogleSettings() {
    const TGoogleDocsSettings s = GoogleDocsSettings();
    selectText(lbSpreadsheetFormat, s.Formats.Spreadsheet);
    selectText(lbDocumentFormat, s.Formats.Document);
    selectText(lbPresentationFormat, s.Formats.Presentation);
    for (int i = 0; i < clbConvertTypes->count(); ++i) {
        QListWidgetItem* item = clbConvertTypes->item(i);
        item->setCheckState(s.ConvertableTypes.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
    }
    // Set last, once all the lists show the stored values. From here on saving is allowed.
    Filled = true;
}

void TGoogleDocsPage::SaveGoogleSetttings() {
    // A page that was never shown holds no selection and no ticks. Saving it would replace the
    // stored settings with the first row of each list.
    if (!Filled) return;
    TGoogleDocsSettings s;
    // If nothing is selected the first entry is stored, here ".xls", and ".doc" and ".pdf" for the
    // two lists below.
    s.Formats.Spreadsheet = selectedOrFirst(lbSpreadsheetFormat);
    s.Formats.Document = selectedOrFirst(lbDocumentFormat);
    s.Formats.Presentation = selectedOrFirst(lbPresentationFormat);
    QStringList types;
    for (int i = 0; i < clbConvertTypes->count(); ++i)
        if (clbConvertTypes->item(i)->checkState() == Qt::Checked) types << clbConvertTypes->item(i)->text();
    // Ticking .csv and .pdf stores ".csv,.pdf". With no tick the word "none" is stored, so the
    // setting is not left empty.
    s.ConvertableTypes = types.isEmpty() ? QStringLiteral("none") : types.join(u',');
    SaveGoogleDocsFormats(s);
}
