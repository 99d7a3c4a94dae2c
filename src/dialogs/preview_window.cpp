/*
 * Shows a planned synchronization before it runs: counters, filter groups, warnings and a tree of
 * files with tick boxes, ending in Start (result 1) or Cancel (result 2). The constructor builds
 * the widgets once; the preparing methods then load titles, columns and filter states from
 * Profile, which must be set first to have an effect. A filter click asks the profile to populate
 * the list again, but only while FormShown is set, which showEvent does as its last step but one.
 * Expanding, collapsing and ticking go through both the view and Model, whose items must agree
 * with what the view shows.
 */
#include "dialogs/preview_window.h"

#include "app/app_profile.h"
#include "dialogs/destination_access.h"
#include "dialogs/preview_tree.h"
#include "dialogs/subdialog_controls.h"
#include "filesystem/display_texts.h"
#include "filesystem/file_list_entry.h"
#include "foundation/path_utils.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "ui/label_fitting.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The width a size column needs to show the widest size whole: below one kB a count of bytes,
// above it four digits with a decimal and a unit, or the mark of a symbolic link.
int sizeColumnWidth(const QTreeView& Tree) {
    // 1023 is the largest count below one kB, and 1073636966 / 1048576 is about 1023.9, so these
    // samples give the longest number in either form. The result is in real pixels of the tree's
    // font, so callers must not scale it for DPI again.
    const QFontMetrics metrics(Tree.font());
    int widest = 0;
    for (const QString& text : {SizeTextForWindows(1023), SizeTextForWindows(1073636966), QStringLiteral("<SYMLINK>")})
        widest = std::max(widest, metrics.horizontalAdvance(text));
    // The cell's focus frame on both sides and the text's own margin.
    return widest + 2 * (Tree.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &Tree) + 1) + 6;
}

// Returns a reference to the one stored pointer, so the constructor and destructor can assign
// through the call. It is null until a window is built.
TFSyncStatus*& current() {
    static TFSyncStatus* value = nullptr;
    return value;
}

// Shown rows from which "Expand All" of the whole tree goes level by level.
constexpr int kLevelWiseRows = 100000;

// Runs under the hourglass cursor.
class THourglass {
public:
    // Qt keeps override cursors on a stack, so nested objects are fine as long as each set is
    // matched by one restore. The destructor gives that on early returns and exceptions too.
    THourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~THourglass() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// The window built last, or null once that one is destroyed; callers have to test for null.
TFSyncStatus* TFSyncStatus::Current() { return current(); }

// Builds the widgets and connects them, with no profile needed yet. The window registers itself as
// the current one and calls DoCreate only at the end, when the members set up above exist.
TFSyncStatus::TFSyncStatus(QWidget* Parent) : tZQForm(QStringLiteral("FSyncStatus"), Parent) {
    setWindowTitle(QStringLiteral("Synchronization Preview"));
    setToolTip(QStringLiteral("Please right-click the file list to see the options you have here."));
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);

    auto* outer = new QVBoxLayout(this);
    auto* bases = new QGridLayout;
    lbLeftBaseFolder = new QLabel(this);
    lbRightBaseFolder = new QLabel(this);
    bases->addWidget(new QLabel(QStringLiteral("Left Base Folder:"), this), 0, 0);
    bases->addWidget(lbLeftBaseFolder, 0, 1);
    bases->addWidget(new QLabel(QStringLiteral("Right Base Folder:"), this), 0, 2);
    bases->addWidget(lbRightBaseFolder, 0, 3);
    outer->addLayout(bases);

    auto* counters = new QGridLayout;
    // The object name is set beside the member so that a label can also be found by name. The text
    // starts at "0" until SetCounters runs.
    const auto counter = [this](const QString& Name) {
        auto* label = new QLabel(QStringLiteral("0"), this);
        label->setObjectName(Name);
        return label;
    };
    lbLeftToRight = counter(QStringLiteral("lbLeftToRight"));
    lbRightToLeft = counter(QStringLiteral("lbRightToLeft"));
    lbMoveL = counter(QStringLiteral("lbMoveL"));
    lbMoveR = counter(QStringLiteral("lbMoveR"));
    lbDeleteL = counter(QStringLiteral("lbDeleteL"));
    lbDeleteR = counter(QStringLiteral("lbDeleteR"));
    lbTotalFilesShown = counter(QStringLiteral("lbTotalFilesShown"));
    // Columns 0 and 1 hold what happens to the left side, columns 3 and 4 what happens to the
    // right; that is why lbRightToLeft stands on the left here.
    counters->addWidget(new QLabel(QStringLiteral("Copy To The Left:"), this), 0, 0);
    counters->addWidget(lbRightToLeft, 0, 1);
    counters->addWidget(new QLabel(QStringLiteral("Move:"), this), 1, 0);
    counters->addWidget(lbMoveL, 1, 1);
    counters->addWidget(new QLabel(QStringLiteral("Delete:"), this), 2, 0);
    counters->addWidget(lbDeleteL, 2, 1);
    counters->addWidget(new QLabel(QStringLiteral("Files Shown:"), this), 0, 2);
    counters->addWidget(lbTotalFilesShown, 1, 2);
    counters->addWidget(new QLabel(QStringLiteral("Copy To The Right:"), this), 0, 3);
    counters->addWidget(lbLeftToRight, 0, 4);
    counters->addWidget(new QLabel(QStringLiteral("Move:"), this), 1, 3);
    counters->addWidget(lbMoveR, 1, 4);
    counters->addWidget(new QLabel(QStringLiteral("Delete:"), this), 2, 3);
    counters->addWidget(lbDeleteR, 2, 4);
    outer->addLayout(counters);

    auto* filters = new QHBoxLayout;
    rgState = new TItemRadioGroup(QStringLiteral("rgState"), QStringLiteral(" Show "),
                                  {QStringLiteral("&All"), QStringLiteral("A&ffected"), QStringLiteral("&L to R"),
                                   QStringLiteral("&R to L"), QStringLiteral("&Unaffected")},
                                  this);
    rgExistence = new TItemRadioGroup(QStringLiteral("rgExistence"), QStringLiteral(" Existence "),
                                      {QStringLiteral("Sho&w All"), QStringLiteral("&One Side"), QStringLiteral("&Both Sides")},
                                      this);
    rgMovedFiles = new TItemRadioGroup(QStringLiteral("rgMovedFiles"), QStringLiteral(" Moved Files "),
                                       {QStringLiteral("S&how"), QStringLiteral("Show &Only"), QStringLiteral("Do&n't Show")},
                                       this);
    rgAdjustMovedFiles = new TItemRadioGroup(QStringLiteral("rgAdjustMovedFiles"), QStringLiteral(" Adjust Them "),
                                             {QStringLiteral("On the L&eft"), QStringLiteral("R&ight")}, this);
    rgFilesToDelete = new TItemRadioGroup(QStringLiteral("rgFilesToDelete"), QStringLiteral("Files To Delete"),
                                          {QStringLiteral("S&how"), QStringLiteral("Show &Only"), QStringLiteral("Do&n't Show")},
                                          this);
    for (TItemRadioGroup* g : {rgState, rgExistence, rgMovedFiles, rgAdjustMovedFiles, rgFilesToDelete}) filters->addWidget(g);
    // Existence and moved files have handlers of their own because one pair of their choices
    // excludes each other; the plain filters only refill.
    rgState->OnClick = [this] { FilterClick(); };
    rgExistence->OnClick = [this] { ExistenceClick(); };
    rgMovedFiles->OnClick = [this] { MovedFilesClick(); };
    rgAdjustMovedFiles->OnClick = [this] { FilterClick(); };
    rgFilesToDelete->OnClick = [this] { MovedFilesClick(); };
    auto* buttons = new QVBoxLayout;
    btStart = new QPushButton(QStringLiteral("&Start"), this);
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btMenu = new QPushButton(QStringLiteral("Menu ->"), this);
    for (QPushButton* b : {btStart, btCancel, btMenu}) {
        // In a dialog an auto-default button can be pressed by Enter while another widget has the
        // focus; without this, Enter in the tree could start the run.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    filters->addLayout(buttons);
    outer->addLayout(filters);
    connect(btStart, &QPushButton::clicked, this, [this] { StartClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { CancelClick(); });

    // Shown instead of leaving a person to read an empty list and zeros.
    lbNothingToDo = new QLabel(QStringLiteral("Nothing to be done"), this);
    lbNothingToDo->setObjectName(QStringLiteral("lbNothingToDo"));
    QFont bold = lbNothingToDo->font();
    bold.setBold(true);
    lbNothingToDo->setFont(bold);
    lbNothingToDo->setAlignment(Qt::AlignCenter);
    lbNothingToDo->hide();
    outer->addWidget(lbNothingToDo);

    // A destination this user may not write is told before Start, not file by file in the run.
    lbCannotWrite = new QLabel(this);
    lbCannotWrite->setObjectName(QStringLiteral("lbCannotWrite"));
    lbCannotWrite->setFont(bold);
    lbCannotWrite->setStyleSheet(QStringLiteral("color: #C00000"));
    lbCannotWrite->setAlignment(Qt::AlignCenter);
    lbCannotWrite->setWordWrap(true);
    // Lets the person copy the message, for example to pass on the path in it.
    lbCannotWrite->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbCannotWrite->hide();
    outer->addWidget(lbCannotWrite);

    lbLostFiles = new QLabel(this);
    lbLostFiles->setObjectName(QStringLiteral("lbLostFiles"));
    lbLostFiles->setFont(bold);
    lbLostFiles->setAlignment(Qt::AlignCenter);
    lbLostFiles->setWordWrap(true);
    lbLostFiles->hide();
    outer->addWidget(lbLostFiles);

    Tree = new QTreeView(this);
    Tree->setObjectName(QStringLiteral("Tree"));
    Model = new TPreviewTreeModel(Tree);
    Tree->setModel(Model);
    delegate_ = new TPreviewItemDelegate(Tree);
    Tree->setItemDelegate(delegate_);
    Tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The view takes the height of one row for the others, which keeps long lists fast. It holds
    // only while the delegate gives rows the same height.
    Tree->setUniformRowHeights(true);
    Tree->setAllColumnsShowFocus(true);
    // Draws the branches and expanders in the file name column instead of column 0; the tick boxes
    // are in column 1 as well.
    Tree->setTreePosition(1);
    // Spare width goes to the file name column in AdjustGridColumnWidths; a stretching last
    // section would take it first.
    Tree->header()->setStretchLastSection(false);
    // Merged cells are stored as a first column and a count, so the columns have to keep their
    // order.
    Tree->header()->setSectionsMovable(false);
    // The order matters: ItemExpanding first adds the rows the collapsed folder did not carry yet,
    // then ItemExpandedChanged splits its summary cell. Expanding through the view by code also
    // relies on this handler for loading.
    connect(Tree, &QTreeView::expanded, this, [this](const QModelIndex& Index) {
        TPreviewItem* item = Model->ItemOf(Index);
        Model->ItemExpanding(item);
        Model->ItemExpandedChanged(item, true);
    });
    connect(Tree, &QTreeView::collapsed, this,
            [this](const QModelIndex& Index) { Model->ItemExpandedChanged(Model->ItemOf(Index), false); });
    outer->addWidget(Tree, 1);
    // Mouse events of a scroll area go to its viewport, so a filter on Tree itself would not see
    // the drags.
    Tree->viewport()->installEventFilter(this);

    Model->OnChecked = [this](TPreviewItem* Item) { TreeItemChecked(Item); };
    setProperty("HelpContext", 200);
    createPopupMenu();

    resize(ScaleForDPI(800), ScaleForDPI(483));
    current() = this;
    DoCreate();
}

TFSyncStatus::~TFSyncStatus() {
    // A window built later may have registered itself meanwhile; its pointer must not be cleared
    // by the older one.
    if (current() == this) current() = nullptr;
}

// To be called before the window is shown. It clears FormShown so that setting the filters does
// not refill the list, and only ever enlarges the window, to the tree's size plus 5 pixels.
// Without a profile the title, filters and buttons stay as they are.
void TFSyncStatus::PreparePreviewWindow() {
    FormShown = false;
    const QSize needed = Tree->geometry().size() + QSize(5, 5);
    if (width() < needed.width() || height() < needed.height())
        resize(std::max(width(), needed.width()), std::max(height(), needed.height()));
    if (!Profile) return;
    // An unsaved restore runs without a name: its title says what it previews instead.
    if (!Profile->Name.isEmpty())
        setWindowTitle(QStringLiteral("Synchronization Preview") + QStringLiteral(": ") + Profile->Name);
    else if (Profile->RightToLeft && !Profile->LeftToRight)
        setWindowTitle(QStringLiteral("Restore Preview: ") + PathForLog(Profile->RealLeftPath.isEmpty()
                                                                            ? Profile->StoredLeftPath
                                                                            : Profile->RealLeftPath,
                                                                        true));
    else
        setWindowTitle(QStringLiteral("Synchronization Preview"));
    PrepareStates();
    for (QPushButton* b : {btStart, btCancel, btMenu}) b->setEnabled(true);
}

// Sets captions and starting widths. Captions must already hold an entry for each column, because
// writing by index does not lengthen the list.
void TFSyncStatus::PrepareGrid() {
    static const char* const captions[PreviewColumnCount] = {"",      "    Filename", "Left Date", "Size ",
                                                             "Action", "Right Date",  "Size "};
    static const int widths[PreviewColumnCount] = {50, 176, 135, 62, 56, 135, 62};
    for (int i = 0; i < PreviewColumnCount; ++i) {
        Model->Captions[i] = QString::fromLatin1(captions[i]);
        const bool sizes = i == 3 || i == 6;
        // The fixed width is scaled, the measured one is not, and the larger wins: if 62 scales to
        // 62 but the widest size needs 75 pixels, the column gets 75.
        Tree->header()->resizeSection(i, sizes ? std::max(ScaleForDPI(widths[i]), sizeColumnWidth(*Tree))
                                               : ScaleForDPI(widths[i]));
    }
    // Captions were written straight into the list, so the header has to be told to read them
    // again.
    emit Model->headerDataChanged(Qt::Horizontal, 0, PreviewColumnCount - 1);
    // A hidden window may not have its final size yet; showEvent makes the adjustment then.
    if (isVisible()) AdjustGridColumnWidths();
}

// Clear destroys the items, so item pointers kept from before are invalid afterwards. Columns 0
// and 1 keep the alignment they have.
void TFSyncStatus::PrepareTree() {
    Model->Clear();
    Model->SetHeaderAlignment(2, Qt::AlignHCenter);
    Model->SetHeaderAlignment(3, Qt::AlignRight);
    Model->SetHeaderAlignment(4, Qt::AlignHCenter);
    Model->SetHeaderAlignment(5, Qt::AlignHCenter);
    Model->SetHeaderAlignment(6, Qt::AlignRight);
}

// Gives the file name column whatever width the other columns leave. It is run on showing and on
// each resize of the visible window.
void TFSyncStatus::AdjustGridColumnWidths() {
    QHeaderView* header = Tree->header();
    // An empty file name caption means PrepareGrid has not run, so a plain set of captions, widths
    // and alignments is put in first.
    if (Model->Captions.value(1).isEmpty()) {
        static const char* const captions[PreviewColumnCount] = {"No.",    "Filename",   "Left Date", "Size",
                                                                 "Action", "Right Date", "Size"};
        static const int widths[PreviewColumnCount] = {48, 178, 120, 80, 45, 120, 80};
        static const Qt::Alignment aligns[PreviewColumnCount] = {Qt::AlignLeft,    Qt::AlignLeft,    Qt::AlignHCenter,
                                                                 Qt::AlignRight,   Qt::AlignHCenter, Qt::AlignHCenter,
                                                                 Qt::AlignRight};
        for (int i = 0; i < PreviewColumnCount; ++i) {
            Model->Captions[i] = QString::fromLatin1(captions[i]);
            Model->SetHeaderAlignment(i, aligns[i]);
            header->resizeSection(i, i == 3 || i == 6 ? std::max(widths[i], sizeColumnWidth(*Tree)) : widths[i]);
        }
    }
    int sum = 0;
    for (int i = 0; i < PreviewColumnCount; ++i) sum += header->sectionSize(i);
    // With a tree of 800 pixels, 30 kept free and columns summing to 676, grow is 94 and column 1
    // goes from 176 to 270. At 600 pixels grow is -106 and it shrinks to 70, though not below the
    // header's minimum. A second run at the same size gives grow 0.
    const int grow = Tree->width() - ScaleForDPI(30) - sum;
    header->resizeSection(1, std::max(header->minimumSectionSize(), header->sectionSize(1) + grow));
}

// Sets the filter groups to suit the profile's directions, discarding what the person chose
// before. It leaves FormShown false, so a caller with a visible window must set it again or filter
// clicks do nothing.
void TFSyncStatus::PrepareStates() {
    FormShown = false;
    if (!Profile) return;
    const tProfile& p = *Profile;
    // A profile with neither option has no deletions to filter: the group is disabled and set to
    // index 2, "Don't Show".
    const bool deletions = p.ExactMirrorDeletes || p.UseReferenceList;
    rgFilesToDelete->setEnabled(deletions);
    rgFilesToDelete->SetItemIndex(deletions ? 0 : 2);
    lbDeleteL->setEnabled(true);
    lbDeleteR->setEnabled(true);
    rgAdjustMovedFiles->setEnabled(true);
    // Undoes the relabelling and disabling below, since this runs more than once for a window and
    // the profile may have changed in between.
    rgState->Button(2)->setText(QStringLiteral("&L to R"));
    rgState->Button(3)->setText(QStringLiteral("&R to L"));
    // Indices of rgState: 0 all, 1 affected, 2 left to right, 3 right to left, 4 unaffected. A
    // two-way profile starts with the affected files, a one-way profile with its own direction.
    if (p.LeftToRight && p.RightToLeft) {
        rgState->SetItemIndex(1);
        rgAdjustMovedFiles->SetItemIndex(p.MVAction == mvaAdjustOnLeft ? 0 : 1);
    } else if (p.LeftToRight) {
        rgState->SetItemIndex(2);
        rgAdjustMovedFiles->SetItemIndex(1);
        // In a one-way mirror the button of the opposite direction stands for deletions and moves
        // instead, and the side on which moves are adjusted is no longer a choice.
        if (p.ExactMirrorDeletes) {
            rgState->Button(3)->setText(QStringLiteral("del./mov."));
            rgAdjustMovedFiles->setEnabled(false);
        }
    } else if (p.RightToLeft) {
        rgState->SetItemIndex(3);
        rgAdjustMovedFiles->SetItemIndex(0);
        if (p.ExactMirrorDeletes) {
            rgState->Button(2)->setText(QStringLiteral("del./mov."));
            rgAdjustMovedFiles->setEnabled(false);
        }
    } else {
        rgState->SetItemIndex(0);
        rgAdjustMovedFiles->SetItemIndex(0);
    }
    // Comes last because it overrides the choice made from the directions; the other groups keep
    // their settings.
    if (p.ShowAllInPreview) rgState->SetItemIndex(0);
}

void TFSyncStatus::SetCounters(const TPreviewCounters& C) {
    // The size is added only when there are bytes: three files of zero length give "3", not "3"
    // followed by an empty size.
    const auto text = [](int32_t Count, int64_t Bytes) {
        QString s = QString::number(Count);
        if (Bytes > 0) s += QStringLiteral(" (") + SizeToStr(QString(), Bytes) + u')';
        return s;
    };
    lbLeftToRight->setText(text(C.LeftToRight, C.LeftToRightBytes));
    lbRightToLeft->setText(text(C.RightToLeft, C.RightToLeftBytes));
    lbMoveL->setText(text(C.MoveL, C.MoveLBytes));
    lbMoveR->setText(text(C.MoveR, C.MoveRBytes));
    lbDeleteL->setText(text(C.DeleteL, C.DeleteLBytes));
    lbDeleteR->setText(text(C.DeleteR, C.DeleteRBytes));
    QString shown = QString::number(C.FilesShown);
    if (C.FilesShown > 0 && C.TotalBytes > 0)
        shown += QStringLiteral(" (~") + SizeToStrForStatistics(QString(), C.TotalBytes) + u')';
    lbTotalFilesShown->setText(C.FilesShown > 0 ? shown : QStringLiteral("0"));
    // FilesShown does not count here: a list of nothing but unaffected files still gets the
    // "Nothing to be done" label.
    bool nothing = C.LeftToRight == 0 && C.RightToLeft == 0 && C.MoveL == 0 && C.MoveR == 0 && C.DeleteL == 0 &&
                   C.DeleteR == 0;
    // A conflict waits for the person's decision: that is something to do.
    if (nothing && Profile && Profile->FileList)
        for (const TFileListEntry* e : *Profile->FileList)
            if (e && (e->CopyMode == cmConflict || e->CopyMode == cmUndetermined)) {
                // One undecided entry is enough. The profile's file list is searched, not the
                // tree, so a conflict that a filter keeps out of the tree also prevents the label.
                nothing = false;
                break;
            }
    lbNothingToDo->setVisible(nothing);
}

// Finds files that the source side has and the destination lacks, ticks them on the first run and
// reports their number. It needs a filled tree and exactly one direction: two-way profiles, and
// those with no direction, return at once with the label hidden.
void TFSyncStatus::TickLostFiles() {
    lbLostFiles->hide();
    if (!Profile || !RestoresLostFiles || Profile->LeftToRight == Profile->RightToLeft) return;
    const bool fromLeft = Profile->LeftToRight;
    int32_t lost = 0;
    // Walks the tree with a stack instead of recursion; the order of visits does not matter for
    // counting.
    std::vector<TPreviewItem*> stack{&Model->Root()};
    while (!stack.empty()) {
        TPreviewItem* item = stack.back();
        stack.pop_back();
        // A folder's rows that were never loaded are loaded, as ticking the folder does.
        if (item != &Model->Root() && !item->Children.empty()) Model->ItemExpanding(item);
        // Must follow the loading above, or the added rows would be missed. The raw pointers stay
        // valid when Children grows, since the items themselves are held by unique_ptr.
        for (auto& c : item->Children) stack.push_back(c.get());
        const TFileListEntry* e = item->Object;
        if (!e || e->GetIsFolder()) continue;
        // For a left-to-right restore the left side is the backup: a file with left present and
        // right missing counts, one present on both sides does not.
        const bool inBackup = fromLeft ? e->GetLeftExists() : e->GetRightExists();
        const bool atDestination = fromLeft ? e->GetRightExists() : e->GetLeftExists();
        if (!inBackup || atDestination) continue;
        ++lost;
        // Only the first run ticks. Later runs, such as after a refill, just count, so a file the
        // person has unticked is not ticked again behind their back.
        if (!LostFilesTicked && item->ShowCheckBox && item->CheckEnabled && !item->Checked)
            Model->setData(Model->IndexOf(item, 1), Qt::Checked, Qt::CheckStateRole);
    }
    // Set even when no file was lost, so files that turn up in a later run are counted but not
    // ticked.
    LostFilesTicked = true;
    if (lost == 0) return;
    lbLostFiles->setText(
        (lost == 1 ? QStringLiteral("1 file exists") : QString::number(lost) + QStringLiteral(" files exist")) +
        QStringLiteral(" only in the backup, missing at the destination: ticked to be restored."));
    lbLostFiles->show();
}

void TFSyncStatus::CheckDestinationsWritable() {
    QStringList problems;
    if (Profile) {
        // The side a direction copies to; a two-way profile writes to both.
        if (Profile->LeftToRight) problems << FolderWriteProblem(Profile->RealRightPath);
        if (Profile->RightToLeft) problems << FolderWriteProblem(Profile->RealLeftPath);
    }
    // An empty text means the folder has no problem. With both directions and only the right side
    // failing, the list goes from an empty text and a message to that one message.
    problems.removeAll(QString());
    // Two directions that yield the same message show it once.
    problems.removeDuplicates();
    lbCannotWrite->setText(problems.join(u'\n'));
    lbCannotWrite->setVisible(!problems.isEmpty());
}

int TFSyncStatus::ShownRowCount() const { return Profile ? Profile->ShownEntryCount : 0; }

// Expanding makes the view's expanded signal load the folder's missing rows, so Children may grow
// in that call. The children are therefore walked by index only afterwards, with the size read
// anew each time.
void TFSyncStatus::expandItem(TPreviewItem* Item, bool Recursive) {
    if (!Item || Item->Children.empty()) return;
    Tree->expand(Model->IndexOf(Item));
    if (!Recursive) return;
    for (size_t i = 0; i < Item->Children.size(); ++i) expandItem(Item->Children[i].get(), true);
}

// Acts on the focused folder if there is one, otherwise on the whole tree. Large lists are opened
// one level further per call, behind a progress window that can be cancelled.
void TFSyncStatus::ExpandAll() {
    if (!Profile) return;
    THourglass hourglass;
    TPreviewItem* focused = Model->ItemOf(Tree->currentIndex());
    if (Tree->currentIndex().isValid() && focused && !focused->Children.empty()) {
        // With more than 100000 shown rows only the focused folder itself is opened, not its
        // subfolders.
        expandItem(focused, ShownRowCount() <= kLevelWiseRows);
    } else if (ShownRowCount() < kLevelWiseRows) {
        for (size_t i = 0; i < Model->Root().Children.size(); ++i) expandItem(Model->Root().Children[i].get(), true);
    } else {
        TFProgress* progress = FProgress();
        progress->StartMsg(QStringLiteral("Expanding Tree Level ") + QString::number(ExpandedLevel), true);
        // The items of each level up to ExpandedLevel, one level at a time.
        std::vector<TPreviewItem*> level;
        for (auto& c : Model->Root().Children) level.push_back(c.get());
        bool cancelled = false;
        // With ExpandedLevel 0 only the top folders are opened; the next call has 1 and goes
        // through depths 0 and 1. Folders already open are passed through again to reach the level
        // below.
        for (int depth = 0; depth <= ExpandedLevel && !level.empty() && !cancelled; ++depth) {
            std::vector<TPreviewItem*> next;
            for (size_t i = 0; i < level.size(); ++i) {
                TPreviewItem* item = level[i];
                if (item->Children.empty()) continue;
                // Lets the progress window repaint and take a click on Cancel. The item pointers
                // in level and next are held across these events, so no handler may refill the
                // tree meanwhile.
                QCoreApplication::processEvents();
                if (progress->Canceling()) {
                    cancelled = true;
                    break;
                }
                expandItem(item, false);
                // Collected after the expansion, because only then are the folder's rows complete.
                for (auto& c : item->Children) next.push_back(c.get());
            }
            level.swap(next);
        }
        // The next call goes one level deeper; CollapseAll starts the count again at 0.
        ++ExpandedLevel;
        progress->Stop(true);
    }
    WriteSetting(QStringLiteral("PreviewTreeCollapsed"), QStringLiteral("0"), QStringLiteral("Main"));
}

// Marks the folder items as expanded in the model, which splits their summary cells, and then
// opens the view in one step. Unlike ExpandAll it shows no progress and leaves the stored setting
// alone.
void TFSyncStatus::ExpandWholeTree() {
    std::vector<TPreviewItem*> stack{&Model->Root()};
    while (!stack.empty()) {
        TPreviewItem* i = stack.back();
        stack.pop_back();
        if (i != &Model->Root() && !i->Children.empty()) Model->ItemExpandedChanged(i, true);
        for (auto& c : i->Children) stack.push_back(c.get());
    }
    Tree->expandAll();
}

void TFSyncStatus::CollapseAll() {
    THourglass hourglass;
    const QModelIndex focused = Tree->currentIndex();
    TPreviewItem* item = Model->ItemOf(focused);
    if (focused.isValid() && item && !item->Children.empty()) {
        Tree->collapse(focused.siblingAtColumn(0));
        std::vector<TPreviewItem*> stack{item};
        // The subfolders are collapsed one by one too; otherwise they would still be open when the
        // person opens the focused folder again.
        while (!stack.empty()) {
            TPreviewItem* i = stack.back();
            stack.pop_back();
            Tree->collapse(Model->IndexOf(i));
            for (auto& c : i->Children) stack.push_back(c.get());
        }
    } else {
        Tree->collapseAll();
        std::vector<TPreviewItem*> stack{&Model->Root()};
        while (!stack.empty()) {
            TPreviewItem* i = stack.back();
            stack.pop_back();
            // Brings items whose Expanded flag is still set into line with the collapsed view, so
            // their summary cells are merged again; the others need nothing.
            if (i != &Model->Root() && i->Expanded) Model->ItemExpandedChanged(i, false);
            for (auto& c : i->Children) stack.push_back(c.get());
        }
    }
    WriteSetting(QStringLiteral("PreviewTreeCollapsed"), QStringLiteral("1"), QStringLiteral("Main"));
    ExpandedLevel = 0;
}

namespace {

// Both sides of the path comparisons below go through this, so that they are compared in one form.
QString normal(const QString& Path) { return NormalizePath(Path, u'/'); }

}  // namespace

// Extends the selection from each selected row to its neighbours of the same folder, or of the
// whole subtree. It steps up and down through displayed rows and stops at the first that does not
// belong, so rows inside collapsed folders are not reached.
void TFSyncStatus::SelectFolderFiles(bool Subtree) {
    QItemSelectionModel* selection = Tree->selectionModel();
    const QModelIndexList rows = selection->selectedRows(0);
    QItemSelection added;
    const auto entryOf = [this](const QModelIndex& Index) -> const TFileListEntry* {
        return Index.isValid() ? Model->ItemOf(Index)->Object : nullptr;
    };
    for (const QModelIndex& row : rows) {
        const TFileListEntry* e = entryOf(row);
        if (!e) continue;
        // A folder row stands for itself, a file row for the folder that contains it.
        const QString path = normal(e->GetIsFolder() ? e->GetRelativePath(true) : e->GetRelativeFolder());
        // Without Subtree a subfolder row ends the run: starting from a file in "a", other files
        // of "a" next to it are taken, but not those beyond the row of "a/sub".
        const auto belongs = [&](const TFileListEntry* Other) {
            if (!Other) return false;
            if (Subtree) return IsPathWithin(normal(Other->GetRelativeFolder()), path, false);
            return !Other->GetIsFolder() && normal(Other->GetRelativeFolder()) == path;
        };
        QModelIndex up = Tree->indexAbove(row);
        while (up.isValid() && belongs(entryOf(up))) {
            added.select(up, up);
            up = Tree->indexAbove(up);
        }
        // The folder itself, just above its subtree.
        if (Subtree && up.isValid() && entryOf(up) && normal(entryOf(up)->GetRelativePath(true)) == path)
            added.select(up, up);
        for (QModelIndex down = Tree->indexBelow(row); down.isValid() && belongs(entryOf(down)); down = Tree->indexBelow(down))
            added.select(down, down);
    }
    // Added to the existing selection in one go, after the loop, so the rows being walked are not
    // changed while it runs. The Rows flag widens the column 0 indexes to whole rows.
    selection->select(added, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Tree->viewport()->update();
}

// Counts displayed rows from the top, starting at 1 and across levels; 0 means no row. It steps
// through the rows one by one, so the cost grows with the position.
int TFSyncStatus::AbsoluteRowOf(const QModelIndex& Index) const {
    if (!Index.isValid()) return 0;
    const QModelIndex target = Index.siblingAtColumn(0);
    int row = 1;
    for (QModelIndex i = Model->index(0, 0); i.isValid(); i = Tree->indexBelow(i), ++row)
        if (i == target) return row;
    return 0;
}

// The reverse of AbsoluteRowOf: 1 gives the first row, while 0, a negative number or one past the
// last row gives an invalid index.
QModelIndex TFSyncStatus::RowAtAbsolute(int Row) const {
    QModelIndex i = Row > 0 ? Model->index(0, 0) : QModelIndex();
    for (int r = 1; i.isValid() && r < Row; ++r) i = Tree->indexBelow(i);
    return i;
}

// The ends may come in either order, and a range running past the last row stops there. The old
// selection is replaced, so a drag that turns back gives up the rows it leaves.
void TFSyncStatus::SelectRowRange(int From, int To) {
    if (From <= 0 || To <= 0) return;
    const int first = std::min(From, To), last = std::max(From, To);
    QItemSelection range;
    QModelIndex i = RowAtAbsolute(first);
    for (int r = first; i.isValid() && r <= last; ++r, i = Tree->indexBelow(i)) range.select(i, i);
    Tree->selectionModel()->select(range, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool TFSyncStatus::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched != Tree->viewport()) return tZQForm::eventFilter(Watched, Event);
    switch (Event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(Event);
        if (mouse->button() == Qt::LeftButton) {
            const int row = AbsoluteRowOf(Tree->indexAt(mouse->position().toPoint()));
            // A press on the empty area keeps the row remembered before. The event still goes on
            // to the view, which handles the click itself.
            if (row > 0) MouseDownItemAbsoluteIndexOneBased = row;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(Event);
        if (!(mouse->buttons() & Qt::LeftButton)) break;
        const int row = AbsoluteRowOf(Tree->indexAt(mouse->position().toPoint()));
        // Off the rows the selection stays as it is, and the view does not see the move either.
        if (row == 0) return true;
        // The first move fixes the anchor at the pressed row: press on 5 and move to 8 selects 5
        // to 8, going back to 3 selects 3 to 5.
        if (DraggingFrom == 0) DraggingFrom = MouseDownItemAbsoluteIndexOneBased > 0 ? MouseDownItemAbsoluteIndexOneBased : row;
        DraggedTo = row;
        SelectRowRange(DraggingFrom, DraggedTo);
        // NoUpdate moves the current row without touching the range just selected.
        Tree->selectionModel()->setCurrentIndex(RowAtAbsolute(row), QItemSelectionModel::NoUpdate);
        // The move is used up here; the view's own drag selection would otherwise compete with
        // this one.
        return true;
    }
    case QEvent::MouseButtonRelease:
        // Zero means no drag is under way, so the next one takes a new anchor.
        DraggingFrom = 0;
        DraggedTo = 0;
        break;
    default: break;
    }
    return tZQForm::eventFilter(Watched, Event);
}

void TFSyncStatus::SelectAll() {
    Tree->selectAll();
    Tree->setFocus();
    Tree->viewport()->update();
}

void TFSyncStatus::ClearSelection() {
    Tree->clearSelection();
    Tree->viewport()->update();
}

void TFSyncStatus::StartClick() {
    StopFlashing();
    // Keeps a second click from coming through while the dialog closes; showEvent enables the
    // buttons again.
    for (QPushButton* b : {btStart, btCancel, btMenu}) b->setEnabled(false);
    ModalResult = 1;
    done(1);
}

void TFSyncStatus::CancelClick() {
    for (QPushButton* b : {btStart, btCancel, btMenu}) b->setEnabled(false);
    ModalResult = 2;
    done(2);
}

// Escape reaches a dialog as reject, whose default result is 0; this way it ends with 2 like the
// Cancel button.
void TFSyncStatus::reject() { CancelClick(); }

// Takes away the menu and also its keyboard shortcuts, which would otherwise go on working without
// it.
void TFSyncStatus::RemovePopupMenu() {
    PopupMenuRemoved = true;
    PopupMenu1->close();
    Tree->setContextMenuPolicy(Qt::NoContextMenu);
    // The entries' keys are actions of the window as well: they go with the menu.
    QList<QAction*> entries;
    QList<QMenu*> menus{PopupMenu1};
    while (!menus.isEmpty()) {
        QMenu* m = menus.takeFirst();
        for (QAction* a : m->actions()) {
            entries << a;
            // Submenus are queued in turn, so entries at any depth are collected.
            if (a->menu()) menus << a->menu();
        }
    }
    // "Delete" has its key on an action of its own beside the entry.
    entries << acDelete;
    // Removing while looping works because actions() returns a copy of the list.
    for (QAction* a : actions())
        if (entries.contains(a)) removeAction(a);
}

// Does nothing before the window is fully shown, during silent changes or without a profile; the
// filter handlers can therefore call it at any time.
void TFSyncStatus::refill() {
    if (!FormShown || SilentChange || !Profile) return;
    THourglass hourglass;
    Profile->PopulateVisualFileList(true, true);
}

void TFSyncStatus::FilterClick() { refill(); }

void TFSyncStatus::ExistenceClick() {
    // "Both Sides" and moved files "Show Only" are not allowed together. The group clicked last
    // wins and the other returns to its first choice; MovedFilesClick does the same the other way
    // round.
    if (rgExistence->ItemIndex() == 2 && rgMovedFiles->ItemIndex() == 1) rgMovedFiles->SetItemIndex(0);
    refill();
}

void TFSyncStatus::MovedFilesClick() {
    // The side of adjustment can be chosen only while moved files are shown, which is index 0 or
    // 1.
    rgAdjustMovedFiles->setEnabled(rgMovedFiles->ItemIndex() < 2);
    if (rgMovedFiles->ItemIndex() == 1 && rgExistence->ItemIndex() == 2) rgExistence->SetItemIndex(0);
    refill();
}

// Raises a requested size to the minimum: the scaled 800 by 483, or more if the right-hand counter
// or the Cancel button reaches further. With the button ending at x 870 the minimum width is 875.
void TFSyncStatus::FormCanResize(int& NewWidth, int& NewHeight) {
    int minWidth = ScaleForDPI(800), minHeight = ScaleForDPI(483);
    for (QWidget* w : {static_cast<QWidget*>(lbDeleteR), static_cast<QWidget*>(btCancel)}) {
        const QPoint far = w->mapTo(this, QPoint(w->width(), w->height()));
        minWidth = std::max(minWidth, far.x() + 5);
        minHeight = std::max(minHeight, far.y() + 5);
    }
    NewWidth = std::max(NewWidth, minWidth);
    NewHeight = std::max(NewHeight, minHeight);
}

void TFSyncStatus::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    for (QPushButton* b : {btStart, btCancel, btMenu}) b->setEnabled(true);
    SilentChange = false;
    // Neither Start nor Cancel has the focus at first, so a stray key press does not decide
    // anything.
    btMenu->setFocus();
    if (Profile) {
        FitLabelText(lbLeftBaseFolder, PathForLog(Profile->RealLeftPath, true));
        FitLabelText(lbRightBaseFolder, PathForLog(Profile->RealRightPath, true));
    }
    AdjustGridColumnWidths();
    miShowFilteredItems->setVisible(Profile && Profile->FilteredItems && !Profile->FilteredItems->isEmpty());
    PrepareStates();
    CheckDestinationsWritable();
    // Has to come after PrepareStates, which clears it; from here on filter clicks refill the
    // list.
    FormShown = Profile != nullptr;
    FlashWhenInactive();
}

void TFSyncStatus::closeEvent(QCloseEvent* Event) {
    // Closing the window without a choice counts as Cancel; a result already set by a button is
    // kept.
    if (ModalResult == 0) ModalResult = 2;
    tZQForm::closeEvent(Event);
}

void TFSyncStatus::resizeEvent(QResizeEvent* Event) {
    tZQForm::resizeEvent(Event);
    // Resizes during construction and preparation are skipped, as showEvent adjusts the columns
    // anyway.
    if (isVisible()) AdjustGridColumnWidths();
}

void TFSyncStatus::changeEvent(QEvent* Event) {
    tZQForm::changeEvent(Event);
    if (Event->type() != QEvent::WindowStateChange) return;
    if (isMinimized()) {
        // The size is noted on minimizing and applied at a later state change that leaves the
        // window not minimized. Zero means that none has been noted yet.
        SaveHeight = height();
        SaveWidth = width();
    } else if (SaveWidth > 0 && SaveHeight > 0) {
        resize(SaveWidth, SaveHeight);
    }
}
