/*
 * Runs a modal dialog for choosing a folder, or a file if the options allow it, on top of
 * QFileDialog. Execute builds the dialog, wires its signals to selectionChanged, runs it and
 * deletes it again; FDialogWindow is set only in between, and the helper methods test it before
 * they touch the dialog. BrowseForFolderDlg wraps this for a single call and tells a dialog that
 * could not be made from one that was cancelled. BrowseFlagsOf separately translates an option set
 * into numeric flags.
 */
#include "ui/folder_browse_dialog.h"

#include "foundation/generic_texts.h"
#include "foundation/localization.h"
#include "ui/label_fitting.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {

// Being a function-local static, the factory is constructed on first use, whatever the order of
// static initialisation. While it is empty, Execute uses defaultDialog.
TFolderDialogFactory& factory() {
    static TFolderDialogFactory f;
    return f;
}

// The native dialog is ruled out because okButton and the status label need Qt's own child widgets
// and grid layout.
QFileDialog* defaultDialog(QWidget* Owner) {
    auto* d = new QFileDialog(Owner);
    d->setOption(QFileDialog::DontUseNativeDialog, true);
    return d;
}

// Answers null if the dialog has no button box or the box has neither button; SetOkEnabled then
// does nothing.
QPushButton* okButton(QFileDialog* Dialog) {
    auto* box = Dialog->findChild<QDialogButtonBox*>();
    if (!box) return nullptr;
    if (QPushButton* b = box->button(QDialogButtonBox::Open)) return b;
    return box->button(QDialogButtonBox::Save);
}

QString browseNotAvailableText() {
    return GetLocalizedText(QStringLiteral("txtBrowseForFolderNotAvailableOnSystem"),
                            QStringLiteral("Browsing for a folder is not available on this desktop."));
}

}  // namespace

// The first two options assign and the rest are or-ed in, so the order matters: odOnlyPrinters
// replaces the value of odBrowseForComputer. Both together with odEditBox give 0x2000 | 0x10 =
// 0x2010.
uint32_t BrowseFlagsOf(uint32_t Options) {
    uint32_t flags = 0;
    if (Options & odBrowseForComputer) flags = 0x1000;
    if (Options & odOnlyPrinters) flags = 0x2000;
    const std::pair<uint32_t, uint32_t> added[] = {
        {odNoBelowDomain, 0x2},          {odSystemAncestorsOnly, 0x8}, {odFileSystemDirectoryOnly, 0x1},
        {odStatusAvailable, 0x4},        {odIncludeFiles, 0x4000},     {odIncludeUrls, 0x80},
        {odEditBox, 0x10},               {odNewDialogStyle, 0x40},     {odShareable, 0x8000},
    };
    for (const auto& [option, flag] : added)
        if (Options & option) flags |= flag;
    return flags;
}

void SetFolderDialogFactory(TFolderDialogFactory Factory) { factory() = std::move(Factory); }

TBrowseForFolderDialogW::TBrowseForFolderDialogW(QWidget* AOwner) : owner_(AOwner) {}

TBrowseForFolderDialogW::~TBrowseForFolderDialogW() { delete FDialogWindow.data(); }

// A text set here takes precedence over the selected path until an empty one is set. Without an
// open dialog the value is dropped, not kept for later.
void TBrowseForFolderDialogW::SetStatusText(const QString& Value) {
    if (!FDialogWindow) return;
    FStatusText = Value;
    updateStatusText(Value);
}

void TBrowseForFolderDialogW::SetOkEnabled(bool Value) {
    if (!FDialogWindow) return;
    if (QPushButton* ok = okButton(FDialogWindow)) ok->setEnabled(Value);
}

void TBrowseForFolderDialogW::updateStatusText(const QString& Text) {
    if (!(FOptions & odStatusAvailable) || !FDialogWindow || !status_) return;
    QString shown = FStatusText.isEmpty() ? Text : FStatusText;
    if (FStatusText.isEmpty()) {
        const int offset = status_->x() > 0 ? status_->x() : FDialogWindow->contentsMargins().left();
        // Leaves the label's offset free on both sides and 8 pixels more: a dialog 600 wide with
        // the label at x = 9 gives 600 - 18 - 8 = 574. Only paths are shortened; a text from
        // SetStatusText is shown whole.
        const int width = FDialogWindow->width() - 2 * offset - 8;
        shown = ShortenPathToWidth(shown, QApplication::font(), width);
    }
    status_->setText(shown);
}

// A path that does not exist is passed on as an empty string. The choice is acceptable unless
// FOnAcceptChange says otherwise, and FOnChange runs last, so its handler can still override the
// OK state and the status text.
void TBrowseForFolderDialogW::selectionChanged(const QString& Path) {
    QFileInfo info(Path);
    const QString path = info.exists() ? QDir::cleanPath(info.absoluteFilePath()) : QString();
    bool accept = true;
    if (FOnAcceptChange) FOnAcceptChange(path, accept);
    SetOkEnabled(accept);
    updateStatusText(path);
    if (FOnChange) FOnChange(path);
}

// Acts once per object, as FPositionSet is not cleared here. For a 640 x 480 frame on a free area
// of 1920 x 1040 at the origin, the corner lands at (640, 280).
void TBrowseForFolderDialogW::place() {
    if (FPositionSet || !FDialogWindow) return;
    FPositionSet = true;
    if (FPosition != TJvFolderPos::fpScreenCenter) return;
    QScreen* screen = FDialogWindow->screen() ? FDialogWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    QRect frame = FDialogWindow->frameGeometry();
    frame.moveCenter(area.center());
    FDialogWindow->move(frame.topLeft());
}

bool TBrowseForFolderDialogW::Execute() {
    FOwnerWindow = owner_ ? owner_->window() : nullptr;
    if (!FOwnerWindow) FOwnerWindow = QApplication::activeWindow();
    if (!FOwnerWindow) FOwnerWindow = QApplication::focusWidget();
    bool chosen = false;
    made_ = false;
    try {
        QFileDialog* d = factory() ? factory()(FOwnerWindow) : defaultDialog(FOwnerWindow);
        if (!d) return false;
        // Set only once a dialog exists, so that a factory that returns null or throws leaves
        // Made() false.
        made_ = true;
        FDialogWindow = d;
        d->setObjectName(QStringLiteral("BrowseForFolderDialog"));
        d->setFileMode((FOptions & odIncludeFiles) ? QFileDialog::ExistingFile : QFileDialog::Directory);
        d->setOption(QFileDialog::ShowDirsOnly, !(FOptions & odIncludeFiles));
        d->setAcceptMode(QFileDialog::AcceptOpen);
        if (!FTitle.isEmpty()) d->setWindowTitle(FTitle);
        if (FOptions & odStatusAvailable) {
            if (auto* grid = qobject_cast<QGridLayout*>(d->layout())) {
                status_ = new QLabel(d);
                status_->setObjectName(QStringLiteral("lbStatus"));
                // Drawn in the font it is measured in.
                status_->setFont(QApplication::font());
                grid->addWidget(status_, grid->rowCount(), 0, 1, grid->columnCount());
            }
        }
        QObject::connect(d, &QFileDialog::currentChanged, d, [this](const QString& p) { selectionChanged(p); });
        QObject::connect(d, &QFileDialog::directoryEntered, d, [this](const QString& p) { selectionChanged(p); });
        if (!FDirectory.isEmpty() && QFileInfo(FDirectory).isDir()) d->setDirectory(FDirectory);
        // The zero timer fires inside the event loop of exec, when the dialog is up and has a real
        // size to centre and to measure the path against. With d as context, the call is dropped
        // if the dialog is gone.
        QTimer::singleShot(0, d, [this, d] {
            place();
            d->layout()->activate();
            updateStatusText(FDirectory.isEmpty() ? QString() : QDir::cleanPath(FDirectory));
            if (FOnInit) FOnInit();
        });
        if (d->exec() == QDialog::Accepted) {
            const QStringList files = d->selectedFiles();
            const QString path = files.isEmpty() ? QString() : files.first();
            QFileInfo info(path);
            // The name may have been typed, so it is checked again: it must exist, and a plain
            // file counts only with odIncludeFiles. Otherwise FDirectory keeps its old value and
            // the result is false.
            if (!path.isEmpty() && info.exists() && (info.isDir() || (FOptions & odIncludeFiles))) {
                FDirectory = QDir::cleanPath(info.absoluteFilePath());
                // The root folder "/" has no file name, so its full path serves as the display
                // name.
                FDisplayName = info.fileName().isEmpty() ? FDirectory : info.fileName();
                chosen = true;
            }
        }
    } catch (...) {
        chosen = false;
    }
    delete FDialogWindow.data();
    FDialogWindow = nullptr;
    FOwnerWindow = nullptr;
    return chosen;
}

// Folder is written only when a choice was made; after a cancel or a failure the caller's value
// stands.
bool BrowseForFolderDlg(QWidget* AOwner, const QString& InitialFolder, const QString& Title, QString& Folder) {
    TBrowseForFolderDialogW dialog(AOwner);
    dialog.FDirectory = InitialFolder;
    dialog.FTitle = Title;
    const bool chosen = dialog.Execute();
    if (!dialog.Made()) {
        QMessageBox box(QMessageBox::Information, txtError(), browseNotAvailableText(), QMessageBox::Ok, AOwner);
        box.setObjectName(QStringLiteral("BrowseNotAvailable"));
        box.exec();
        return false;
    }
    if (!chosen) return false;
    Folder = dialog.FDirectory;
    return true;
}
