/*
 * Lists the log files of a folder in a modal dialog and opens the chosen one in a text window.
 * Showing the dialog runs FormShow, which asks the installed source for the folder, collects the
 * names and sorts them by time. Opening joins the remembered path with the text of the selected
 * row, so path and rows belong together and are refilled in the same call. The folder source is
 * process-wide and is asked anew each time, so it should be installed before the dialog is shown.
 */
#include "ui/log_files_dialog.h"

#include "filesystem/path_variables.h"
#include "foundation/folders.h"
#include "foundation/generic_texts.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/program_texts.h"
#include "foundation/shell_execute.h"
#include "prep/run_log_names.h"
#include "ui/text_dialog.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>

#include <algorithm>
#include <vector>

namespace {

// A static inside the function is created on first use, so installing a source does not depend on
// the order in which globals are set up.
std::function<QString()>& logPathSource() {
    static std::function<QString()> source;
    return source;
}

}  // namespace

void SetMainWindowLogPath(std::function<QString()> Source) { logPathSource() = std::move(Source); }

QString MainWindowLogPath() { return logPathSource() ? logPathSource()() : QString(); }

TFProtokolle::TFProtokolle(QWidget* Parent) : tZQForm(QStringLiteral("FProtokolle"), Parent) {
    setWindowTitle(QStringLiteral("Log Files"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    setFixedSize(555, 343);

    Panel2 = new QLabel(QStringLiteral("  Available Log Files"), this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(7, 7, 540, 33);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);

    rbLast = new QRadioButton(QStringLiteral("Log File For the Last Run:"), this);
    rbLast->setObjectName(QStringLiteral("rbLast"));
    rbLast->move(8, 46);
    lbLast = new QLabel(this);
    lbLast->setObjectName(QStringLiteral("lbLast"));
    lbLast->move(26, 62);
    rbOlder = new QRadioButton(QStringLiteral("Other Log Files:"), this);
    rbOlder->setObjectName(QStringLiteral("rbOlder"));
    rbOlder->move(8, 80);

    lBox = new QListWidget(this);
    lBox->setObjectName(QStringLiteral("lBox"));
    lBox->setGeometry(7, 103, 540, 206);

    btShow = new QPushButton(QStringLiteral("&Show..."), this);
    btShow->setObjectName(QStringLiteral("btShow"));
    btShow->setGeometry(7, 315, 95, 23);
    btShow->setDefault(true);
    btPrint = new QPushButton(QStringLiteral("&Print..."), this);
    btPrint->setObjectName(QStringLiteral("btPrint"));
    btPrint->setGeometry(110, 315, 95, 23);
    btPrint->hide();
    btClose = new QPushButton(QStringLiteral("&Close"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    btClose->setGeometry(452, 315, 95, 23);

    connect(btShow, &QPushButton::clicked, this, [this] { btShowClick(); });
    connect(btClose, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(lBox, &QListWidget::itemDoubleClicked, this, [this] { lBoxDblClick(); });
    connect(lBox, &QListWidget::itemClicked, this, [this] { lBoxClick(); });

    // FormCreate
    btClose->setText(txtClose());
    DoCreate();
}

void TFProtokolle::FormShow() {
    rbOlder->setChecked(true);
    // With rbLast disabled, the state of btShow at the end depends on rbOlder alone.
    rbLast->setEnabled(false);
    rbLast->hide();
    rbOlder->hide();
    lbLast->clear();
    lbLast->hide();
    // The list moves up into the place of the hidden radio buttons: top 46, height 315 - 7 - 46 =
    // 262, which keeps 7 pixels free above the buttons.
    lBox->setGeometry(lBox->x(), rbLast->y(), lBox->width(), btShow->y() - 7 - rbLast->y());
    lBox->clear();

    path = ReplacePathVariables(MainWindowLogPath(), 0);
    const QChar sep = QLatin1Char('/');
    QStringList names;
    // For a profile whose valid log name is "Daily", the mask ends in "/Daily - *.log". ShowName
    // is public and may be set directly, so it is made valid here as well.
    if (!ShowName.isEmpty()) {
        const QString mask = path + sep + MakeValidLogName(ShowName, true) + QStringLiteral(" - *") + QStringLiteral(".log");
        GetFileNameList(NormalizePath(mask, sep), faArchive, names);
    }
    // Reached without a profile, but also when the profile has no logs yet; then all logs are
    // offered instead of an empty list.
    if (names.isEmpty()) {
        const QString mask = path + sep + QStringLiteral("*") + QStringLiteral(".log");
        GetFileNameList(NormalizePath(mask, sep), faAnyFile, names);
        if (names.isEmpty()) {
            // These two rows are hints, not files. They appear only while names is empty, which
            // also disables btShow, so they cannot be opened.
            lBox->addItem(errNoProtocols());
            lBox->addItem(QStringLiteral("Please make sure that the program has write access to the log folder."));
        }
    }
    // Newest first; logs of one start (the same time) by the greatest name.
    std::vector<std::pair<qint64, QString>> byTime;
    // The times are read once before sorting. A log still being written could change its time
    // during the sort and give the comparison contradictory answers.
    byTime.reserve(names.size());
    for (const QString& name : names)
        byTime.emplace_back(QFileInfo(path + sep + name).lastModified().toMSecsSinceEpoch(), name);
    std::sort(byTime.begin(), byTime.end(), [](const auto& A, const auto& B) {
        return A.first != B.first ? A.first > B.first : A.second > B.second;
    });
    for (const auto& entry : byTime) lBox->addItem(entry.second);
    rbOlder->setEnabled(!names.isEmpty());
    btShow->setEnabled(rbOlder->isEnabled() || rbLast->isEnabled());
}

void TFProtokolle::btShowClick() {
    QListWidgetItem* item = lBox->currentItem();
    // btShow is the default button, so Enter can arrive here with no row selected.
    if (!item || !btShow->isEnabled()) return;
    OpenTextFileInViewer(NormalizePath(path + QLatin1Char('/') + item->text(), QLatin1Char('/')));
}

void TFProtokolle::lBoxDblClick() {
    if (btShow->isEnabled() && lBox->currentItem()) btShowClick();
}

void TFProtokolle::lBoxClick() { rbOlder->setChecked(true); }

void TFProtokolle::showEvent(QShowEvent* Event) {
    // The list is read again at each show event, so logs written since the last one appear.
    tZQForm::showEvent(Event);
    FormShow();
}

void ShowLogFilesDialog(const QString& ProfileName) {
    TFProtokolle dialog;
    dialog.ShowName = MakeValidLogName(ProfileName, true);
    dialog.ShowModal();
}

QString ReadableLogText(const QByteArray& Bytes) {
    QByteArray body = Bytes;
    // Only a mark at the very start is dropped. Of the line ends only CR LF pairs are changed; a
    // lone carriage return stays.
    if (body.startsWith("\xEF\xBB\xBF")) body.remove(0, 3);
    QString text = QString::fromUtf8(body);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

QWidget* OpenTextFileInViewer(const QString& FileName) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Takes back the wait cursor on every way out, including the early return without a viewer.
    // Override cursors form a stack, so each set needs exactly one restore.
    struct TCursorBack {
        ~TCursorBack() { QApplication::restoreOverrideCursor(); }
    } cursorBack;
    TFShowStuff* viewer = CreateShowStuff(FileName, true, false);
    if (!viewer) return nullptr;
    // The window deletes itself when closed, so the returned pointer is valid only until then.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    // Room for a log's long lines.
    viewer->resize(760, 480);
    QFile file(FileName);
    // The whole file is read into memory once; lines added to the log later do not appear in an
    // open window.
    if (file.open(QIODevice::ReadOnly)) viewer->Memo1->setPlainText(ReadableLogText(file.readAll()));
    // The desktop's program for the file, beside OK; the window stays open.
    TZQButton* other = viewer->btOne;
    other->setText(QStringLiteral("Open in &another program"));
    // The caption is longer than a usual button's, so the width follows the text, with 24 pixels
    // to spare.
    other->SetWidth(QFontMetrics(other->font()).horizontalAdvance(other->text()) + 24);
    // Drops every handler already connected to the button's click; otherwise it would run along
    // with the new one.
    QObject::disconnect(other, &QPushButton::clicked, nullptr, nullptr);
    // FileName is captured by value because the click comes long after this function has returned.
    QObject::connect(other, &QPushButton::clicked, viewer, [FileName] { ShellOpen(FileName); });
    other->show();
    viewer->FormResize();
    viewer->show();
    return viewer;
}
