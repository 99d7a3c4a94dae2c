/*
 * Holds the monitoring tool's one window and carries values between its controls and the
 * TMonitoringTool it owns. The tool keeps its own copy of the settings: ToTool writes the controls
 * into it before a page change or the closing is handled, and FromTool shows the tool's values
 * afterwards and on each show. In the other direction the tool calls the window through the host
 * interface to redraw the grid, switch pages, ask questions and report progress. Menu and grid
 * handlers set the tool's Row before they call it, because the tool acts on that row.
 * ShowMonitoringWindow creates the window on demand, and closing only hides it.
 */
#include "ui/monitoring_window.h"

#include "foundation/message_helpers.h"
#include "foundation/program_texts.h"
#include "foundation/question_host.h"
#include "ui/base_form.h"
#include "ui/dialog_placement.h"
#include "ui/power_string_grid.h"

#include <QAction>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A QPointer turns null by itself when the window is destroyed, also when its parent deletes it,
// so the next ShowMonitoringWindow makes a new one instead of using a dead pointer.
QPointer<TFMonitoringTool> gWindow;

const QString kCrLf = QStringLiteral("\r\n");

// The colour a tag asks for, with the tag taken off the text.
QColor takeColourTag(QString& Text) {
    // Each tag must be exactly three characters long, since mid(3) below cuts a fixed length. Only
    // one tag at the very start counts: "[r]PC1" gives red and "PC1", while "PC1[r]" stays as it
    // is.
    static const struct {
        const char* Tag;
        QColor Colour;
    } tags[] = {{"[b]", QColor(0, 0, 255)}, {"[r]", QColor(255, 0, 0)}, {"[m]", QColor(128, 0, 0)}};
    for (const auto& t : tags)
        if (Text.startsWith(QLatin1String(t.Tag))) {
            Text = Text.mid(3);
            return t.Colour;
        }
    // An invalid colour tells the drawing code to use the palette's text colour.
    return QColor();
}

}  // namespace

TFMonitoringTool::TFMonitoringTool(QWidget* Parent) : QWidget(Parent, Qt::Window) {
    setObjectName(QStringLiteral("FMonitoringTool"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    resize(ScaleForDPI(986), ScaleForDPI(718));
    FTool = std::make_unique<TMonitoringTool>(this, nullptr);
    // The ratio is taken from 1000 pixels so that a whole-number result still gives three
    // decimals: if 1000 scales to 1250, Scale is 1.25. The divisor 1000.0 keeps the division in
    // floating point.
    FTool->Scale = ScaleForDPI(1000) / 1000.0;

    pgMonitoringTool = new QTabWidget(this);
    pgMonitoringTool->setObjectName(QStringLiteral("pgMonitoringTool"));
    tsMonitoring = new QWidget;
    tsMonitoring->setObjectName(QStringLiteral("tsMonitoring"));
    tsConfig = new QWidget;
    tsConfig->setObjectName(QStringLiteral("tsConfig"));
    pgMonitoringTool->addTab(tsMonitoring, QStringLiteral("Monitoring"));
    pgMonitoringTool->addTab(tsConfig, QStringLiteral("Configuration"));

    auto* monitoring = new QVBoxLayout(tsMonitoring);
    auto* hint = new QLabel(QStringLiteral(
        "Set up the systems to monitor on the Configuration tab sheet. On this tab sheet, double click a cell to "
        "edit or create profiles, right-click to start or stop."));
    hint->setWordWrap(true);
    monitoring->addWidget(hint);
    Grid = new TPowerStringGrid;
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->setShowGrid(true);
    // Without this policy Qt does not emit customContextMenuRequested, and the handler below would
    // not run.
    Grid->setContextMenuPolicy(Qt::CustomContextMenu);
    Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    monitoring->addWidget(Grid, 1);

    auto* config = new QGridLayout(tsConfig);
    config->addWidget(new QLabel(QStringLiteral(
                          "Computer Names or IP Addresses (followed by :password if individual passwords are used)")),
                      0, 0, 1, 3);
    memComputers = new QPlainTextEdit;
    memComputers->setObjectName(QStringLiteral("memComputers"));
    config->addWidget(memComputers, 1, 0, 1, 3);
    edConnections = new QLineEdit(QStringLiteral("25"));
    edConnections->setObjectName(QStringLiteral("edConnections"));
    config->addWidget(new QLabel(QStringLiteral("Maximum number of active connections:")), 2, 0);
    config->addWidget(edConnections, 2, 1);
    config->addWidget(new QLabel(QStringLiteral("at the same time (1..250)")), 2, 2);
    edThreads = new QLineEdit(QStringLiteral("10"));
    edThreads->setObjectName(QStringLiteral("edThreads"));
    config->addWidget(new QLabel(QStringLiteral("Maximum number of threads:")), 3, 0);
    config->addWidget(edThreads, 3, 1);
    config->addWidget(new QLabel(QStringLiteral("(1..50)")), 3, 2);
    edGlobalPassword = new QLineEdit;
    edGlobalPassword->setObjectName(QStringLiteral("edGlobalPassword"));
    edGlobalPassword->setEchoMode(QLineEdit::Password);
    edGlobalPassword->setMaxLength(50);
    config->addWidget(new QLabel(QStringLiteral("Global password:")), 4, 0);
    config->addWidget(edGlobalPassword, 4, 1);
    tbSpeed = new QSlider(Qt::Horizontal);
    tbSpeed->setObjectName(QStringLiteral("tbSpeed"));
    tbSpeed->setRange(0, 19);
    // Only a starting value: FromTool replaces it, like the texts of the edit fields, when the
    // window shows.
    tbSpeed->setValue(16);
    config->addWidget(new QLabel(QStringLiteral("Update Speed:")), 5, 0);
    config->addWidget(tbSpeed, 5, 1);
    config->setRowStretch(1, 1);

    btClose = new QPushButton(QStringLiteral("Close"));
    btClose->setObjectName(QStringLiteral("btClose"));
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(pgMonitoringTool, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btClose);
    outer->addLayout(buttons);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    mnConnect = PopupMenu1->addAction(QStringLiteral("Connect/Fix..."));
    StartScheduler1 = PopupMenu1->addAction(QStringLiteral("Start Scheduler"));
    StopScheduler1 = PopupMenu1->addAction(QStringLiteral("Stop Scheduler"));
    PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N1"));
    StartProfile1 = PopupMenu1->addAction(QStringLiteral("Start Profile..."));
    StopProfile1 = PopupMenu1->addAction(QStringLiteral("Stop Profile..."));
    PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N2"));
    EditProfile1 = PopupMenu1->addAction(QStringLiteral("Edit Profile..."));
    mnConnect->setObjectName(QStringLiteral("mnConnect"));
    StartScheduler1->setObjectName(QStringLiteral("StartScheduler1"));
    StopScheduler1->setObjectName(QStringLiteral("StopScheduler1"));
    StartProfile1->setObjectName(QStringLiteral("StartProfile1"));
    StopProfile1->setObjectName(QStringLiteral("StopProfile1"));
    EditProfile1->setObjectName(QStringLiteral("EditProfile1"));

    connect(btClose, &QPushButton::clicked, this, &QWidget::close);
    // Connected after the pages were added, because adding the first page already emits
    // currentChanged. The tool gets the typed values first, then reacts to the page change, and
    // FromTool shows whatever it changed in them. FShowingPage skips all this for switches the
    // tool asked for itself.
    connect(pgMonitoringTool, &QTabWidget::currentChanged, this, [this](int Index) {
        if (FShowingPage) return;
        ToTool();
        FTool->pgMonitoringToolChange(Index == 0);
        FromTool();
    });
    connect(mnConnect, &QAction::triggered, this, [this] { FTool->mnConnectClick(); });
    connect(StartScheduler1, &QAction::triggered, this, [this] { FTool->StartScheduler1Click(); });
    connect(StopScheduler1, &QAction::triggered, this, [this] { FTool->StopScheduler1Click(); });
    connect(StartProfile1, &QAction::triggered, this, [this] { FTool->StartProfile1Click(); });
    connect(StopProfile1, &QAction::triggered, this, [this] { FTool->StopProfile1Click(); });
    connect(EditProfile1, &QAction::triggered, this, [this] { FTool->EditProfile1Click(); });
    connect(Grid, &QTableView::doubleClicked, this, [this](const QModelIndex& Index) {
        FTool->Row = Index.row();
        FTool->GridDblClick();
    });
    connect(Grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
        const QModelIndex index = Grid->indexAt(At);
        // Row 0 is the heading, so it has no menu, and neither has the empty area outside the
        // cells.
        if (!index.isValid() || index.row() < 1) return;
        // The items' visibility must be settled before popup(), which sizes and places the menu by
        // the visible ones.
        PopupMenu1Popup(index.row());
        PopupMenu1->popup(Grid->viewport()->mapToGlobal(At));
    });

    // Colour tags and several lines per cell.
    Grid->OnDrawCell = [this](int Col, int Row, const QRect& Rect, QPainter& Painter, bool Selected) {
        QString text = Grid->Cells(Col, Row);
        const QColor background = Row == 0 ? palette().color(QPalette::Button)
                                           : Selected ? palette().color(QPalette::Highlight)
                                                      : palette().color(QPalette::Base);
        // The grid's default drawing stays on and has already written the raw text, tag included.
        // Filling the whole cell covers that before the text is drawn again in colour.
        Painter.fillRect(Rect, background);
        QColor colour = takeColourTag(text);
        // A tag colour equal to the background would make the text invisible, for instance blue
        // text on a highlight of the same blue, so such a cell falls back to the palette's colour.
        if (!colour.isValid() || colour == background)
            colour = Selected && Row > 0 ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Text);
        Painter.setPen(colour);
        const int lineHeight = Painter.fontMetrics().height();
        int y = Rect.top() + 2;
        // Lines advance by the font height plus 2: with a font 13 pixels high they start 2, 17 and
        // 32 pixels below the cell's top.
        for (const QString& line : text.split(kCrLf)) {
            Painter.drawText(QRect(Rect.left() + 2, y, Rect.width() - 4, lineHeight), Qt::AlignLeft | Qt::AlignTop, line);
            y += lineHeight + 2;
        }
        Painter.setPen(palette().color(QPalette::Mid));
        // A one-pixel outline from drawRect reaches one pixel beyond the rectangle's width and
        // height, so it is shrunk by one to stay inside the cell.
        Painter.drawRect(Rect.adjusted(0, 0, -1, -1));
    };
}

TFMonitoringTool::~TFMonitoringTool() {
    // The tool goes first, while its host and the child widgets still exist; QWidget's destructor
    // deletes the children only after this body.
    FTool.reset();
}

// Drops blank lines at the end of the computer list but keeps those in between: "PC1", "", "PC2",
// "" becomes three entries, and an empty box becomes an empty list. The limits are handed over as
// typed, without a range check here.
void TFMonitoringTool::ToTool() {
    QStringList lines = memComputers->toPlainText().split(u'\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    FTool->memComputers = lines;
    FTool->edConnections = edConnections->text();
    FTool->edThreads = edThreads->text();
    FTool->edGlobalPassword = edGlobalPassword->text();
    FTool->tbSpeed = tbSpeed->value();
}

void TFMonitoringTool::FromTool() {
    const QString text = FTool->memComputers.join(u'\n');
    // setPlainText throws away the cursor position and the undo history, so the text is replaced
    // only when it differs.
    if (memComputers->toPlainText() != text) memComputers->setPlainText(text);
    edConnections->setText(FTool->edConnections);
    edThreads->setText(FTool->edThreads);
    edGlobalPassword->setText(FTool->edGlobalPassword);
    tbSpeed->setValue(FTool->tbSpeed);
}

// The tool learns that it is visible before FormShow runs, and the controls are filled last so
// that they show what FormShow left in the tool.
void TFMonitoringTool::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    setWindowTitle(ProductDisplayName + QStringLiteral(" Monitoring Tool"));
    FTool->SetVisible(true);
    FTool->FormShow();
    FromTool();
}

// ToTool must come before FormClose, or the tool would finish with values older than those on the
// screen. The window object survives the closing and can be shown again.
void TFMonitoringTool::closeEvent(QCloseEvent* Event) {
    ToTool();
    FTool->FormClose();
    FTool->SetVisible(false);
    QWidget::closeEvent(Event);
}

// Plain Escape goes through close(), and so through closeEvent with its hand-over to the tool.
// Escape with a modifier is passed on like other keys.
void TFMonitoringTool::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(Event);
}

void TFMonitoringTool::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    AdjustLastColumn();
}

// Gives the fifth column the width the first four leave, less a reserve of 30 scaled pixels. With
// a viewport of 900, columns adding up to 600 and no scaling, it gets 270. When 50 or less would
// remain, the column keeps its width. Any other column count means GridChanged has not laid out
// the grid yet.
void TFMonitoringTool::AdjustLastColumn() {
    if (!Grid || Grid->ColCount() != 5) return;
    int used = ScaleForDPI(30);
    for (int c = 0; c < 4; ++c) used += Grid->columnWidth(c);
    const int rest = Grid->viewport()->width() - used;
    if (rest > 50) Grid->setColumnWidth(4, rest);
}

// Copies the tool's cells into the grid, with the size set before any cell is written. The writes
// are bracketed by SetUpdateState, and cells whose text is already right are skipped.
void TFMonitoringTool::GridChanged() {
    const auto& cells = FTool->Cells;
    Grid->SetUpdateState(true);
    Grid->SetColCount(5);
    Grid->SetRowCount(int(cells.size()));
    for (int r = 0; r < int(cells.size()); ++r)
        for (int c = 0; c < 5; ++c)
            if (Grid->Cells(c, r) != cells[size_t(r)][c]) Grid->SetCells(c, r, cells[size_t(r)][c]);
    Grid->SetUpdateState(false);
    // The first four columns return to their fixed widths on each call. The last one is reset only
    // when it is narrower than 10 pixels, since AdjustLastColumn stretches it afterwards from the
    // widths set here.
    for (int c = 0; c < 5; ++c)
        if (Grid->columnWidth(c) < 10 || c < 4) Grid->setColumnWidth(c, ScaleForDPI(TMonitoringTool::ColumnWidths[size_t(c)]));
    for (int r = 0; r < int(FTool->RowHeights.size()); ++r) Grid->setRowHeight(r, ScaleForDPI(FTool->RowHeights[size_t(r)]));
    AdjustLastColumn();
    Grid->viewport()->update();
}

// Row is stored first, because the tool decides by it which items apply, and the later click on an
// item uses it as well. The separators follow the scheduler and profile items, so that none is
// left alone beside Connect.
void TFMonitoringTool::PopupMenu1Popup(int Row) {
    FTool->Row = Row;
    const auto items = FTool->PopupMenu1Popup();
    mnConnect->setVisible(items.Connect);
    for (QAction* a : {StartScheduler1, StopScheduler1, StartProfile1, StopProfile1, EditProfile1})
        a->setVisible(items.Others);
    for (QAction* a : PopupMenu1->actions())
        if (a->isSeparator()) a->setVisible(items.Others);
}

void TFMonitoringTool::ShowPage(bool Monitoring) {
    // setCurrentIndex emits currentChanged before it returns, so the flag is up exactly while that
    // handler would run and keeps the tool from being called back about its own switch.
    FShowingPage = true;
    pgMonitoringTool->setCurrentIndex(Monitoring ? 0 : 1);
    FShowingPage = false;
}

void TFMonitoringTool::SetEnabled(bool Enabled) { setEnabled(Enabled); }
void TFMonitoringTool::Warning(const QString& Text) { ESCWarning(Text, false); }
void TFMonitoringTool::Notice(const QString& Text) { ESCWarning(Text, true); }

// The tool counts items from 0, the choice dialog from 1. Preselected 2 is passed as 3, an answer
// of 3 returns 2, and an answer below 1 returns -1 for no choice.
int TFMonitoringTool::Choose(const QString& Caption, const QStringList& Items, int Preselected) {
    const int chosen = FChoice()->Choose(Caption, Items, true, Preselected + 1);
    return chosen >= 1 ? chosen - 1 : -1;
}

bool TFMonitoringTool::InputText(const QString& Prompt, int MaxLength, QString& Text) {
    bool ok = false;
    GetInputDlg(Prompt, MaxLength, ok, Text);
    return ok;
}

void TFMonitoringTool::ProgressShow(const QString& Text, int Steps) {
    // Remembered so that ProgressStep does nothing while only a message without a bar is showing.
    FProgressSteps = Steps;
    if (Steps > 0)
        FProgress()->Start(Text, Steps, false);
    else
        FProgress()->StartMsg(Text, false);
}

void TFMonitoringTool::ProgressStep() {
    if (FProgressSteps > 0) FProgress()->Report(FProgress()->Position() + 1);
}

void TFMonitoringTool::ProgressHide() { FProgress()->Stop(); }

TFMonitoringTool* MonitoringToolWindow() { return gWindow.data(); }

TFMonitoringTool* ShowMonitoringWindow(QWidget* Parent, IRemoteProfileEditor* Editor) {
    // Parent owns the window only if this call creates it; an existing window keeps the parent it
    // has.
    if (!gWindow) gWindow = new TFMonitoringTool(Parent);
    // A call without an editor leaves the one set earlier in place.
    if (Editor) gWindow->Tool().SetEditor(Editor);
    // A window already on the screen stays where the user put it.
    if (!gWindow->isVisible()) {
        std::optional<QRect> over = MainWindowFrame();
        if (!over && Parent) over = Parent->window()->frameGeometry();
        if (over) {
            QRect place(QPoint(), gWindow->frameGeometry().size());
            place.moveCenter(over->center());
            // Whole on the screen the main window is on.
            if (const QScreen* screen = QGuiApplication::screenAt(over->center())) {
                const QRect room = screen->availableGeometry();
                // QRect::right() is left + width - 1, hence the + 1. On a screen from 0 to 1919, a
                // window 986 wide can start at 934 at most and then ends at 1919. The inner max
                // serves a window larger than the screen: std::clamp needs a lower bound not above
                // the upper one, and the window then starts at the left or top edge.
                place.moveLeft(std::clamp(place.left(), room.left(), std::max(room.left(), room.right() - place.width() + 1)));
                place.moveTop(std::clamp(place.top(), room.top(), std::max(room.top(), room.bottom() - place.height() + 1)));
            }
            gWindow->move(place.topLeft());
        }
    }
    gWindow->show();
    gWindow->raise();
    return gWindow.data();
}

void FreeMonitoringWindow() {
    if (gWindow) {
        // Closing first lets closeEvent hand the values over and run FormClose, which deleting
        // alone would not do. A hidden window needs no closing. The delete also clears gWindow.
        if (gWindow->isVisible()) gWindow->close();
        delete gWindow.data();
    }
}
