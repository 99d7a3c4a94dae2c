/*
 * Lets the user check folders and files in two trees, one per side of a profile, and converts
 * those checks to and from the selection text. With Profile and InitialSelections set, PrepareShow
 * has to succeed before the window is shown: it creates the trees, reads both sides into them and
 * puts the stored selection back. Buttons and context menus then change the trees, OK refuses
 * contradictory checks, and GetItems writes the text. The trees borrow the profile's traversers,
 * so a change of those must be passed on to them. A tree that could not be read is hidden, and the
 * other methods take that as the sign that the side is missing.
 */
#include "ui/subfolder_selection_dialog.h"

#include "filesystem/path_variables.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/date_time.h"
#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "foundation/url_pieces.h"
#include "prep/sync_profile_prep.h"
#include "ui/controls.h"
#include "ui/file_selection_dialog.h"
#include "ui/folder_tree.h"
#include "ui/folder_tree_loading.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <exception>

namespace {

int S(int v) { return ScaleForDPI(v); }

// The legend: the state pictured and its words.
const struct {
    // Index into StateImages(), and the number at the end of the object names of the legend's
    // picture and label.
    int State;
    const char* Text;
} kLegend[] = {{6, "all files"},       {5, "all files and subfolders"}, {8, "all files, some subfolders"},
               {10, "all subfolders"}, {12, "some files"},              {14, "some files, all subfolders"}};

}  // namespace

TFAdvSelectItems::TFAdvSelectItems(QWidget* Parent) : tZQForm(QStringLiteral("FAdvSelectItems"), Parent) {
    AutoLoadPosition = false;
    setWindowTitle(QStringLiteral("Select Items To Synchronize"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    resize(S(704), S(453));
    setMinimumSize(S(710) - 6, S(294) - 26);

    ElPanel1 = new QFrame(this);
    ElPanel1->setObjectName(QStringLiteral("ElPanel1"));
    // A plain frame does not paint its palette's Window colour unless the background is filled
    // automatically.
    ElPanel1->setAutoFillBackground(true);
    QPalette pal = ElPanel1->palette();
    pal.setColor(QPalette::Window, palette().color(QPalette::Mid));
    ElPanel1->setPalette(pal);
    ElPanel1->setGeometry(S(7), S(7), S(13), S(46));
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setText(QStringLiteral(
        "    Note: please select folders only on one side! The other side should not have any checkmarks. Right-click a folder to \n"
        "    select files within it! When a folder is checked with an icon for \"all subfolders\", all its present and future subfolders \n"
        "    will be synchronized, including folders from the other side (depending on the direction(s) of the synchronization)."));
    Label2->setGeometry(S(20), S(7), S(678), S(46));
    cbSubfolders = new QCheckBox(QStringLiteral("Include Subfolders When Placing Checkmarks"), this);
    cbSubfolders->setObjectName(QStringLiteral("cbSubfolders"));
    cbSubfolders->setChecked(true);
    cbSubfolders->move(S(9), S(55));
    cbSubfolders->adjustSize();
    connect(cbSubfolders, &QCheckBox::toggled, this, [this] { cbSubfoldersClick(); });

    auto label = [this](const QString& name, const QString& text, int x, int y) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        l->move(x, y);
        // FormResize computes positions from the labels' widths, so they must have their final
        // size by then.
        l->adjustSize();
        return l;
    };
    auto edit = [this](const QString& name, int x, int y) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        e->setGeometry(x, y, S(228), S(21));
        return e;
    };
    auto button = [this](const QString& name, const QString& caption) {
        auto* b = new TZQButton(this);
        b->setObjectName(name);
        b->setText(caption);
        // An auto-default button would take over the Enter key while it has the focus; without
        // that, Enter stays with btOK.
        b->setAutoDefault(false);
        return b;
    };
    lbLeftPath = label(QStringLiteral("lbLeftPath"), QStringLiteral("Left Base Path:"), S(8), S(77));
    edLeftPath = edit(QStringLiteral("edLeftPath"), S(84), S(74));
    btLeftPath = button(QStringLiteral("btLeftPath"), QStringLiteral("..."));
    btLeftPath->setGeometry(S(312), S(74), S(22), S(21));
    lbRightPath = label(QStringLiteral("lbRightPath"), QStringLiteral("Right Base Path:"), S(352), S(77));
    edRightPath = edit(QStringLiteral("edRightPath"), S(435), S(74));
    btRightPath = button(QStringLiteral("btRightPath"), QStringLiteral("..."));
    btRightPath->setGeometry(S(661), S(74), S(22), S(21));

    lbLegend = label(QStringLiteral("lbLegend"), QStringLiteral("Legend:"), S(8), S(405));
    for (const auto& item : kLegend) {
        auto* pic = new QLabel(this);
        pic->setObjectName(QStringLiteral("imLegend%1").arg(item.State));
        pic->setPixmap(StateImages()[size_t(item.State)]);
        pic->resize(S(15), S(15));
        // Pictures and labels are appended in step, because FormResize pairs them by index.
        LegendPictures << pic;
        auto* words = new QLabel(QString::fromLatin1(item.Text), this);
        words->setObjectName(QStringLiteral("lbLegend%1").arg(item.State));
        words->adjustSize();
        LegendLabels << words;
    }

    btAll = button(QStringLiteral("btAll"), QStringLiteral("&All"));
    btNone = button(QStringLiteral("btNone"), QStringLiteral("&None"));
    btResetFiles = button(QStringLiteral("btResetFiles"), QStringLiteral("&Reset File Selections"));
    btMatchingFolders = button(QStringLiteral("btMatchingFolders"), QStringLiteral("&Matching Folders"));
    btRefresh = button(QStringLiteral("btRefresh"), QStringLiteral("Refresh"));
    btOK = button(QStringLiteral("btOK"), txtOK());
    btOK->setDefault(true);
    btCancel = button(QStringLiteral("btCancel"), txtCancel());
    connect(btAll, &QPushButton::clicked, this, [this] { btAllClick(); });
    connect(btNone, &QPushButton::clicked, this, [this] { btNoneClick(); });
    connect(btResetFiles, &QPushButton::clicked, this, [this] { btResetFilesClick(); });
    connect(btMatchingFolders, &QPushButton::clicked, this, [this] { btMatchingFoldersClick(); });
    connect(btRefresh, &QPushButton::clicked, this, [this] { btRefreshClick(); });
    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

    pmLeftTreeViewMenu = MakeMenu(true);
    pmRightTreeViewMenu = MakeMenu(false);
    // The default way to make the traversers for a remote side. CreateTrees calls whatever is
    // stored here and treats an empty function as a failure.
    MakeWalkers = [](tSyncProfilePrep& P) { return P.MakeTraversers(false, false, false, false); };
    // The trees do not exist yet; this pass places the other controls and settles the least width.
    FormResize();
    DoCreate();
}

// The trees are children of the window. Deleting them here takes them off its child list, so they
// are not deleted a second time with it.
TFAdvSelectItems::~TFAdvSelectItems() { CleanUp(); }

// Builds the context menu of one side. The menu belongs to the window, and the returned struct
// holds plain pointers into it. The three action groups are exclusive, as is Qt's default, so
// checking one action unchecks the others of its group.
TFAdvSelectItems::TTreeMenu TFAdvSelectItems::MakeMenu(bool Left) {
    TTreeMenu m;
    m.Menu = new QMenu(this);
    m.Menu->setObjectName(Left ? QStringLiteral("pmLeftTreeViewMenu") : QStringLiteral("pmRightTreeViewMenu"));
    // A disabled line serving as the heading; UpdateTreeMenu puts the folder's name into it
    // whenever the menu opens.
    m.miWhichFolder = m.Menu->addAction(QString());
    m.miWhichFolder->setEnabled(false);
    m.Menu->addSeparator();
    auto* files = new QActionGroup(m.Menu);
    auto* subs = new QActionGroup(m.Menu);
    auto* kind = new QActionGroup(m.Menu);
    auto add = [&](QActionGroup* g, const QString& caption) {
        QAction* a = m.Menu->addAction(caption);
        a->setCheckable(true);
        g->addAction(a);
        return a;
    };
    m.AllFiles = add(files, QStringLiteral("All Files"));
    m.SelectFiles = add(files, QStringLiteral("Selected Files..."));
    m.NoFiles = add(files, QStringLiteral("No Files"));
    m.Menu->addSeparator();
    m.AllSubfolders = add(subs, QStringLiteral("All Subfolders"));
    // Has no handler: it displays a state that comes about by checking single subfolders, and
    // UpdateTreeMenu enables it just while that state holds.
    m.SelectedSubfolders = add(subs, QStringLiteral("Selected Subfolders"));
    m.NoSubfolders = add(subs, QStringLiteral("No Subfolders"));
    m.Menu->addSeparator();
    m.NormalFolder = add(kind, QStringLiteral("Normal Folder"));
    m.ObsoleteFilesFolder = add(kind, QStringLiteral("\"Obsolete Files\" Folder"));
    // Each handler serves both menus: the tree is the one the menu belongs to.
    auto tree = [this, Left] { return Left ? cfLeft : cfRight; };
    // The tree is looked up at the click and not captured now, since the menus are made before the
    // trees and CleanUp sets the tree pointers to null.
    connect(m.AllFiles, &QAction::triggered, this, [this, tree] { AllFilesClick(tree()); });
    connect(m.SelectFiles, &QAction::triggered, this, [this, tree] { SelectFilesClick(tree()); });
    connect(m.NoFiles, &QAction::triggered, this, [this, tree] { NoFilesClick(tree()); });
    connect(m.AllSubfolders, &QAction::triggered, this, [this, tree] { AllSubfoldersClick(tree()); });
    connect(m.NoSubfolders, &QAction::triggered, this, [this, tree] { NoSubfoldersClick(tree()); });
    connect(m.NormalFolder, &QAction::triggered, this, [this, tree] { NormalFolderClick(tree()); });
    connect(m.ObsoleteFilesFolder, &QAction::triggered, this, [this, tree] { ObsoleteFilesFolderClick(tree()); });
    // Captures the side and not m, which is a local that is gone once this method has returned.
    connect(m.Menu, &QMenu::aboutToShow, this, [this, Left] {
        if (TDhCheckFolderBase* t = Left ? cfLeft : cfRight) UpdateTreeMenu(t, Left ? pmLeftTreeViewMenu : pmRightTreeViewMenu);
    });
    return m;
}

// Lays out the whole window from its current size. It runs on each resize and again whenever trees
// have been added, and it may widen the window itself when the captions need more room.
void TFAdvSelectItems::FormResize() {
    int W = width();
    // The legend and the button row decide the least width, so that captions in a wider font
    // neither overlap nor run out of the window.
    int legendWidth = S(8) + lbLegend->width() + S(8) + S(8);
    for (int i = 0; i < LegendPictures.size(); ++i) legendWidth += S(15) + S(3) + LegendLabels[i]->width() + S(8);
    QList<int> widths;
    // Room for OK and Cancel with their gaps, plus 12 between them and the left group. At scale 1
    // that is 184; five buttons of at least 75 + 6 bring it to 589 or more.
    int buttonsWidth = S(8) + S(75) + S(6) + S(75) + S(8) + S(12);
    for (TZQButton* b : {btAll, btNone, btResetFiles, btMatchingFolders, btRefresh}) {
        widths << std::max(S(75), b->fontMetrics().horizontalAdvance(b->text()) + S(20));
        buttonsWidth += widths.last() + S(6);
    }
    const int needed = std::max(legendWidth, buttonsWidth);
    // The minimum is raised here but not lowered, so a larger one set by FormCanResize stays in
    // force.
    if (minimumWidth() < needed) setMinimumWidth(needed);
    if (W < needed) {
        resize(needed, height());
        // Set by hand so that the rest of this pass already works with the new width.
        W = needed;
    }
    // The right half starts at the middle. At width 704 and scale 1 the right label is at 352, the
    // right path button at 704 - 22 - 5 = 677 and the left one at 352 - 22 - 20 = 310.
    lbRightPath->move(W / 2, lbRightPath->y());
    btRightPath->move(W - btRightPath->width() - 5, btRightPath->y());
    // The edit reaches to the far edge of the path button and so covers its place; PrepareShow
    // hides both path buttons.
    edRightPath->setGeometry(lbRightPath->x() + lbRightPath->width() + 4, edRightPath->y(),
                             btRightPath->x() + btRightPath->width() - (lbRightPath->x() + lbRightPath->width() + 4),
                             edRightPath->height());
    btLeftPath->move(lbRightPath->x() - btLeftPath->width() - 20, btLeftPath->y());
    edLeftPath->setGeometry(lbLeftPath->x() + lbLeftPath->width() + 4, edLeftPath->y(),
                            btLeftPath->x() + btLeftPath->width() - (lbLeftPath->x() + lbLeftPath->width() + 4),
                            edLeftPath->height());
    // Bottom rows: the legend above the buttons.
    const int bh = S(25), by = height() - bh - S(8);
    // The lower rows are placed from the bottom up. At height 453 and scale 1 the buttons are at
    // 420 and the legend at 398, which leaves the trees the space down to 392.
    const int ly = by - S(22);
    lbLegend->move(S(8), ly);
    int x = lbLegend->x() + lbLegend->width() + S(8);
    for (int i = 0; i < LegendPictures.size(); ++i) {
        LegendPictures[i]->move(x, ly);
        x += S(15) + S(3);
        LegendLabels[i]->move(x, ly + (S(15) - LegendLabels[i]->height()) / 2);
        x += LegendLabels[i]->width() + S(8);
    }
    int bx = S(8), bi = 0;
    for (TZQButton* b : {btAll, btNone, btResetFiles, btMatchingFolders, btRefresh}) {
        b->setGeometry(bx, by, widths[bi], bh);
        bx += widths[bi++] + S(6);
    }
    // OK and Cancel are placed from the right edge, the other five from the left; the least width
    // computed above keeps the two groups apart.
    btCancel->setGeometry(W - S(8) - S(75), by, S(75), bh);
    btOK->setGeometry(btCancel->x() - S(6) - S(75), by, S(75), bh);
    const int treeTop = edLeftPath->y() + edLeftPath->height() + 5;
    const int treeBottom = ly - 6;
    // Ends below the left path button's right edge, which leaves 20 pixels between the trees.
    if (cfLeft) cfLeft->setGeometry(S(8), treeTop, btLeftPath->x() + btLeftPath->width() - S(8), treeBottom - treeTop);
    if (cfRight)
        cfRight->setGeometry(lbRightPath->x(), treeTop, btRightPath->x() + btRightPath->width() - lbRightPath->x(),
                             treeBottom - treeTop);
}

// Shared by all windows of this class for the life of the program. A default QSize is invalid,
// which marks it as not yet determined.
QSize TFAdvSelectItems::LifelongMinimum;

// Keeps a requested size from falling below the lifelong minimum, by changing the two arguments in
// place. The first call fixes that minimum, for each dimension as the larger of the size before
// the resize and the automatic one; later calls reuse it even in a new window.
void TFAdvSelectItems::FormCanResize(int& NewWidth, int& NewHeight) {
    if (!LifelongMinimum.isValid()) {
        const QSize current = SizeBeforeResize();
        LifelongMinimum = QSize(std::max(current.width(), AutoResolveWidth), std::max(current.height(), AutoResolveHeight));
    }
    NewWidth = std::max(NewWidth, LifelongMinimum.width());
    NewHeight = std::max(NewHeight, LifelongMinimum.height());
    // The window manager is told too, so that dragging stops there.
    setMinimumSize(minimumSize().expandedTo(LifelongMinimum));
}

void TFAdvSelectItems::resizeEvent(QResizeEvent* Event) {
    tZQForm::resizeEvent(Event);
    // A resize() made inside FormResize comes back here. The nested pass finds the width large
    // enough and does not resize again, which ends the recursion.
    FormResize();
}

void TFAdvSelectItems::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    btOK->setFocus();
}

void TFAdvSelectItems::hideEvent(QHideEvent* Event) {
    // Done on hiding, so that the cached listing is released whichever way the window is closed.
    if (Profile) Profile->FinishUsingCacheTraverser();
    tZQForm::hideEvent(Event);
}

// Fills the window before it is shown. False means there is no profile or the traversers for a
// remote side could not be made, and there are then no trees to show.
bool TFAdvSelectItems::PrepareShow() {
    LoadPositionFromRegistry(false);
    LoadPosition();
    FormResize();
    if (!Profile) return false;
    // Must be known before CreateTrees, which picks the class of each tree by these flags;
    // ReadSide relies on the same flags for its cast.
    LeftIsFTP = IsRemotePath(Profile->RealLeftPath);
    RightIsFTP = IsRemotePath(Profile->RealRightPath);
    // These texts are more than display: ReadSide and SelectFilesClick take the sides' folders
    // from them, which is why the edits are made read-only.
    edLeftPath->setText(PathForLog(Profile->RealLeftPath, true));
    edRightPath->setText(PathForLog(Profile->RealRightPath, true));
    edLeftPath->setReadOnly(true);
    edRightPath->setReadOnly(true);
    btLeftPath->hide();
    btRightPath->hide();
    if (!CreateTrees() || !cfLeft) return false;
    // The trees exist only now and get their place in this pass.
    FormResize();
    cfLeft->show();
    if (cfRight) cfRight->show();
    RefreshFolders();
    // Comes after RefreshFolders because SetUpTree switches IncludeSubfolders off: the stored
    // checks are first put back without spreading them, and the check box takes effect from then
    // on.
    cbSubfoldersClick();
    FormResize();
    return true;
}

// Creates both trees. Two local sides need no preparation; as soon as one side is remote, the
// profile's traversers have to be made first, and failing to do so makes the whole method fail.
bool TFAdvSelectItems::CreateTrees() {
    if (LeftIsFTP || RightIsFTP) {
        // Subfolders is off just while the traversers are made. Failures are caught below, so that
        // the profile gets its own setting back before this method returns false.
        const bool subs = Profile->Subfolders;
        Profile->Subfolders = false;
        bool made = false;
        try {
            made = MakeWalkers && MakeWalkers(*Profile);
        } catch (const std::exception&) {
            made = false;
        }
        Profile->Subfolders = subs;
        if (!made) return false;
        try {
            // A stored listing is a help and not a condition: when none is found or reading it
            // raises, the trees are still created. The volume indices are settled before the cache
            // traverser is built.
            if (Profile->FindLatestDatabase(false, true, false, true, false, true)) {
                if (Profile->Database)
                    Profile->Database->DetermineDatabaseVolIndices(Profile->RealLeftPath, Profile->RealRightPath,
                                                                   Profile->DBLeftBasePath, Profile->DBRightBasePath, false);
                Profile->MakeCacheTraverser(true, true, true);
            }
        } catch (const std::exception&) {
            // Without the stored listing the sides are read directly.
        }
    }
    // The FTP tree borrows its traverser from the profile and does not own it. The pointers are
    // taken after the traversers have been made, and btRefreshClick has to take them anew when the
    // cached ones are given up.
    auto make = [this](bool Left) -> TDhCheckFolderBase* {
        if (Left ? LeftIsFTP : RightIsFTP) {
            auto* t = new TDhCheckFolderFTP(this);
            t->FProfile = Profile;
            t->FTrav = Left ? Profile->LeftTraverser.get() : Profile->RightTraverser.get();
            return t;
        }
        return new TDhCheckFolderW(this);
    };
    cfLeft = make(true);
    cfRight = make(false);
    SetUpTree(cfLeft, true);
    SetUpTree(cfRight, false);
    return true;
}

// Applies the settings both kinds of tree have in common and connects the context menu. Both trees
// must be created already, but nothing is read here.
void TFAdvSelectItems::SetUpTree(TDhCheckFolderBase* T, bool Left) {
    T->setObjectName(Left ? QStringLiteral("cfLeft") : QStringLiteral("cfRight"));
    T->IncludeSubfolders = false;
    T->StoreVolumeIndependent = true;
    T->ShowHiddenFolders = Profile && Profile->HiddenFolders;
    T->setEditTriggers(QAbstractItemView::NoEditTriggers);
    T->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(T, &QWidget::customContextMenuRequested, this, [this, T, Left](const QPoint& pos) {
        // The menu's handlers act on the current node, so the folder under the mouse is made
        // current first. A click beside the folders leaves the current one as it is.
        if (QTreeWidgetItem* item = T->itemAt(pos)) T->setCurrentItem(item);
        TTreeMenu& m = Left ? pmLeftTreeViewMenu : pmRightTreeViewMenu;
        // A scroll area reports this position relative to its viewport, not to the widget with its
        // frame and header.
        m.Menu->popup(T->viewport()->mapToGlobal(pos));
    });
}

// Reads the folders of one side into its tree. A hidden tree is left alone; a tree that ends up
// empty or raises is hidden and gives false, so hidden stands for unreadable in the rest of the
// class.
bool TFAdvSelectItems::ReadSide(bool Left) {
    TDhCheckFolderBase* t = Left ? cfLeft : cfRight;
    if (!t || t->isHidden()) return false;
    try {
        t->ResetComponent(true);
        // Variables in the path are replaced anew on each reading, so a path with a date in it
        // follows the clock.
        const QString shown = ReplacePathVariables((Left ? edLeftPath : edRightPath)->text(), LocalNow());
        const bool remote = Left ? LeftIsFTP : RightIsFTP;
        if (remote) {
            t->FRootDir = Left ? NormalizePath(shown, u'/') : StripPathRoot(shown);
            QString& thisPath = Left ? Profile->ThisLeftPath : Profile->ThisRightPath;
            // The traverser gets the profile's own path with its variables replaced, and not the
            // text that PathForLog made for display.
            thisPath = ReplacePathVariables(Left ? Profile->RealLeftPath : Profile->RealRightPath, LocalNow());
            // A static cast is enough, because CreateTrees makes this class exactly when the
            // side's remote flag is set.
            auto* ftp = static_cast<TDhCheckFolderFTP*>(t);
            if (ftp->FTrav) ftp->FTrav->BasePath = thisPath;
        } else {
            t->FRootDir = NormalizePath(shown, u'/');
        }
        // Must come after the root and the traverser's base path are set, as it loads the tree
        // from them.
        t->InitializeComponent();
        // A side that could not be read shows nothing at all.
        if (t->NodeCount() == 0) {
            t->hide();
            return false;
        }
    } catch (const std::exception&) {
        t->hide();
        return false;
    }
    return true;
}

// Reads both sides one after the other and then puts InitialSelections back on the trees. A
// failure on one side does not stop the other, and the progress dialog may be absent.
void TFAdvSelectItems::RefreshFolders() {
    TFProgress* pr = FProgress();
    if (pr) {
        pr->StartMsg(QStringLiteral("Reading folders"), true, QStringLiteral("Reading folders"));
        // Cancelling gives up one step and not the whole refresh, hence the caption: resetFlags
        // clears the abort before the next step begins.
        pr->SetCancelButtonCaption(txtSkip());
        pr->UpdateMsg(QStringLiteral("Reading left side"));
    }
    // Runs between the steps. Without it, skipping the left side would leave Aborted set and the
    // right side would be cut short too.
    auto resetFlags = [&] {
        if (Profile) Profile->Aborted = 0;
        if (pr) pr->SetCanceling(false);
    };
    // Visibility before the first show is what the dialog means to show.
    if (cfLeft) cfLeft->setVisible(true);
    ReadSide(true);
    resetFlags();
    if (pr) pr->UpdateMsg(QStringLiteral("Reading right side"));
    if (cfRight) cfRight->setVisible(true);
    ReadSide(false);
    // Asks isHidden() and not isVisible(), because the window itself may not be on screen yet and
    // its children would then count as invisible.
    const bool leftShown = cfLeft && !cfLeft->isHidden();
    const bool rightShown = cfRight && !cfRight->isHidden();
    btMatchingFolders->setEnabled(leftShown && rightShown);
    resetFlags();
    if (pr) pr->UpdateMsg(QStringLiteral("Updating folder selections"));
    try {
        // Old texts name items without saying on which side they are and have to be looked up on
        // disk. The newer form has a list for each side, which goes straight to the tree; a text
        // without sides checks nothing here.
        if (IsOldSelectionText(InitialSelections)) {
            PutOldItems(InitialSelections);
        } else {
            const tSelectionSides sides = SplitSelectionText(InitialSelections);
            if (sides.HasSides) {
                // Override cursors are stacked. When applying a list raises, the handler below
                // removes all of them, so the wait cursor cannot stay behind.
                QApplication::setOverrideCursor(Qt::WaitCursor);
                if (leftShown) cfLeft->ApplyCheckedFolderList(sides.Left);
                resetFlags();
                if (rightShown) cfRight->ApplyCheckedFolderList(sides.Right);
                QApplication::restoreOverrideCursor();
            }
        }
    } catch (const std::exception&) {
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    }
    if (pr) pr->Stop();
    resetFlags();
}

// Turns an old selection text into a checked-folder list for each side. Each name is tried below
// both base folders and entered on each side where it exists, as a folder or as a file; a name
// found on neither is dropped.
void TFAdvSelectItems::PutOldItems(const QString& S) {
    QStringList lists[2];
    QString names[2];
    const QString bases[2] = {Profile ? Profile->RealLeftPath : QString(), Profile ? Profile->RealRightPath : QString()};
    for (const tOldSelectionEntry& entry : ParseOldSelectionText(S)) {
        const QString& Name = entry.Name;
        for (int side = 0; side < 2; ++side) {
            const QString& Base = bases[side];
            if (Base.isEmpty()) continue;
            QString rel = NormalizePath(StripPathRoot(Base).replace(u'/', u'\\') + u'\\' + Name, u'\\');
            if (IsRemotePath(Base)) {
                // Whether a remote side's name is a folder or a file cannot be told here: left out.
                continue;
            }
            QString localName = Name;
            // The lookup on disk needs "/", while the entries made for the lists use "\".
            localName.replace(u'\\', u'/');
            const QString full = NormalizePath(Base + u'/' + localName, u'/');
            const QFileInfo fi(full);
            // Profile is not null here: without one both bases are empty and the loop has already
            // moved on. Folders count only when the profile includes subfolders; the ending "*?"
            // marks one for obsolete files.
            if (Profile->Subfolders && fi.isDir()) {
                lists[side] << rel + (entry.ObsoleteFilesFolder() ? QStringLiteral("*?") : QStringLiteral("*"));
            } else if (fi.isFile()) {
                // Files are collected into a single entry per side. For a.txt and b.txt the names
                // become "a.txt|b.txt", and the entry made below is the base folder followed by
                // "<a.txt|b.txt>".
                names[side] += (names[side].isEmpty() ? QString() : QStringLiteral("|")) + fi.fileName();
            }
        }
    }
    for (int side = 0; side < 2; ++side)
        if (!names[side].isEmpty())
            lists[side] << StripPathRoot(bases[side]).replace(u'/', u'\\') + u'<' + names[side] + u'>';
    if (cfLeft && !cfLeft->isHidden()) cfLeft->ApplyCheckedFolderList(lists[0]);
    if (cfRight && !cfRight->isHidden()) cfRight->ApplyCheckedFolderList(lists[1]);
}

// Writes the checks as the left list, a slash and the right list, or as "*" when one side is
// checked completely and the other is too or has nothing to write. The left side complete and one
// folder on the right gives both lists, since "*" would lose that folder.
QString TFAdvSelectItems::GetItems() const {
    const bool A = cfLeft && cfLeft->AllSelected();
    const bool B = cfRight && cfRight->AllSelected();
    const QStringList l = cfLeft ? cfLeft->BuildCheckedFolderList() : QStringList();
    const QStringList r = cfRight ? cfRight->BuildCheckedFolderList() : QStringList();
    const QString L = EntriesToCommaText(l), R = EntriesToCommaText(r);
    if ((A && (B || R.isEmpty())) || (B && (A || L.isEmpty()))) return QStringLiteral("*");
    return L + u'/' + R;
}

// Setting the pointers to null lets this be called again, and lets the handlers that test them go
// on working without trees.
void TFAdvSelectItems::CleanUp() {
    delete cfLeft;
    delete cfRight;
    cfLeft = nullptr;
    cfRight = nullptr;
}

// Makes the menu show the state of the current folder. setChecked() does not emit triggered(),
// which is the signal the handlers are connected to, so nothing in the tree is changed by this.
void TFAdvSelectItems::UpdateTreeMenu(TDhCheckFolderBase* Tree, TTreeMenu& M) {
    TdhcTreeNodeW* N = Tree ? Tree->CurNode() : nullptr;
    for (QAction* a : {M.AllFiles, M.SelectFiles, M.NoFiles, M.AllSubfolders, M.SelectedSubfolders, M.NoSubfolders,
                       M.NormalFolder, M.ObsoleteFilesFolder})
        a->setEnabled(N != nullptr);
    if (!N) {
        M.miWhichFolder->setText(QStringLiteral("no folder selected"));
        return;
    }
    M.miWhichFolder->setText(N->text(0));
    const int s = N->StateIndex();
    // Within the states that have files selected, an empty Files means all of them and a filled
    // one means a choice.
    if (InFilesSelectedGroup(s)) (N->Files.isEmpty() ? M.AllFiles : M.SelectFiles)->setChecked(true);
    else M.NoFiles->setChecked(true);
    if (InSubfoldersSelectedGroup(s)) (InAllSubfoldersGroup(s) ? M.AllSubfolders : M.SelectedSubfolders)->setChecked(true);
    else M.NoSubfolders->setChecked(true);
    // It can be seen as the current state but not chosen, as no handler could say which subfolders
    // are meant.
    M.SelectedSubfolders->setEnabled(M.SelectedSubfolders->isChecked());
    (N->ObsoleteFilesFolder ? M.ObsoleteFilesFolder : M.NormalFolder)->setChecked(true);
}

void TFAdvSelectItems::AllFilesClick(TDhCheckFolderBase* T) {
    if (T && T->CurNode()) T->CurNode()->SelectAllFiles();
}
void TFAdvSelectItems::NoFilesClick(TDhCheckFolderBase* T) {
    if (T && T->CurNode()) T->CurNode()->SelectNoFiles();
}
void TFAdvSelectItems::AllSubfoldersClick(TDhCheckFolderBase* T) {
    if (T && T->CurNode()) T->CurNode()->SelectAllSubfolders();
}
void TFAdvSelectItems::NoSubfoldersClick(TDhCheckFolderBase* T) {
    if (T && T->CurNode()) T->CurNode()->SelectNoSubfolders();
}
void TFAdvSelectItems::NormalFolderClick(TDhCheckFolderBase* T) {
    // Takes off the mark alone; the checks on files and subfolders stay as they are.
    if (T && T->CurNode()) T->CurNode()->ObsoleteFilesFolder = false;
}
void TFAdvSelectItems::ObsoleteFilesFolderClick(TDhCheckFolderBase* T) {
    TdhcTreeNodeW* N = T ? T->CurNode() : nullptr;
    if (!N) return;
    N->ObsoleteFilesFolder = true;
    // A folder marked this way without any files selected gets all of them; an existing choice of
    // files is kept.
    if (!InFilesSelectedGroup(N->StateIndex())) N->SelectAllFiles();
}

// Opens the file selection for the current folder and stores the result in its node. The file
// dialog wants the folder relative to the side's base path, so that path is first cut off the
// front of the node's path.
void TFAdvSelectItems::SelectFilesClick(TDhCheckFolderBase* T) {
    TdhcTreeNodeW* N = T ? T->CurNode() : nullptr;
    if (!N || !Profile) return;
    const bool left = T == cfLeft;
    // A traverser is handed over for a remote side only; null stands for a local one.
    tZQFolderTraverse* trav1 = LeftIsFTP ? Profile->LeftTraverser.get() : nullptr;
    tZQFolderTraverse* trav2 = RightIsFTP ? Profile->RightTraverser.get() : nullptr;
    // Brings back an earlier choice of files when the node holds none at present.
    if (N->Files.isEmpty()) N->Files = N->SavedFiles;
    // A folder whose files are all chosen starts from "all", so that OK keeps them all.
    if (N->Files.isEmpty() && InFilesSelectedGroup(N->StateIndex())) N->Files = QStringLiteral("*");
    QString nodePath = N->GetPath();
    QString base = ReplacePathVariables((left ? edLeftPath : edRightPath)->text(), LocalNow());
    const bool remote = left ? LeftIsFTP : RightIsFTP;
    if (remote) {
        // A tree's path has neither scheme nor host, so both are cut from the base: of scheme,
        // host and "/data" just "/data" is left. A base without a folder becomes empty, and then
        // nothing is removed from the node's path.
        const qsizetype scheme = base.indexOf(QLatin1String("://"));
        if (scheme >= 0) base.remove(0, scheme + 3);
        const qsizetype slash = base.indexOf(u'/');
        base = slash < 0 ? QString() : base.mid(slash);
    }
    // Both in "\" form: the local tree's POSIX paths, the remote tree's "\" paths.
    nodePath.replace(u'/', u'\\');
    base.replace(u'/', u'\\');
    while (base.size() > 1 && base.endsWith(u'\\')) base.chop(1);
    // The character after the base must be a separator: with base "\data", the folder "\data\docs"
    // becomes "\docs", while "\data2" is no match and stays whole. The loop above removes trailing
    // separators so that this test looks at the right place. Remote paths are compared without
    // regard to case.
    const Qt::CaseSensitivity cs = remote ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (base == QLatin1String("\\")) {
        // The whole volume: the node's path is already relative to it.
    } else if (nodePath.compare(base, cs) == 0 ||
               (nodePath.startsWith(base, cs) && nodePath.size() > base.size() && nodePath[base.size()] == u'\\')) {
        nodePath.remove(0, base.size());
    }
    // The base folder itself leaves nothing after the cut and is passed as the root.
    if (nodePath.isEmpty()) nodePath = QStringLiteral("\\");
    // A dialog set in FileDialog takes precedence over the shared one.
    TFAdvSelectFiles* dlg = FileDialog ? FileDialog : FAdvSelectFiles();
    QString files = N->Files;
    dlg->Go(nodePath, ReplacePathVariables(edLeftPath->text(), LocalNow()),
            ReplacePathVariables(edRightPath->text(), LocalNow()), files, Profile, Profile->HiddenFiles, trav1, trav2);
    N->Files = files;
    // An empty result leaves the node's check state alone. "*" and "-" are marks for all and none,
    // not file names, so Files is emptied again before the state is set; UpdateTreeMenu relies on
    // an empty Files for "all".
    if (!N->Files.isEmpty()) {
        if (N->Files == QLatin1String("*")) {
            N->Files.clear();
            N->SelectAllFiles();
        } else if (N->Files == QLatin1String("-")) {
            N->Files.clear();
            N->SelectNoFiles();
        } else {
            N->SelectSomeFiles();
        }
    }
}

void TFAdvSelectItems::cbSubfoldersClick() {
    if (cfLeft) cfLeft->IncludeSubfolders = cbSubfolders->isChecked();
    if (cfRight) cfRight->IncludeSubfolders = cbSubfolders->isChecked();
}

// Each click moves on one step: left side complete, right side complete, nothing checked, then
// left again. Any partial selection starts with the left side. The two sides are thus not
// completely checked at once, which btOKClick would refuse.
void TFAdvSelectItems::btAllClick() {
    if (!cfLeft || !cfRight) return;
    if (cfLeft->AllSelected()) {
        cfLeft->ClearAllChecks();
        cfRight->SetAllChecks();
    } else if (cfRight->AllSelected()) {
        cfLeft->ClearAllChecks();
        cfRight->ClearAllChecks();
    } else {
        cfLeft->SetAllChecks();
        cfRight->ClearAllChecks();
    }
}

void TFAdvSelectItems::btNoneClick() {
    if (cfLeft) cfLeft->ClearAllChecks();
    if (cfRight) cfRight->ClearAllChecks();
}

void TFAdvSelectItems::btResetFilesClick() {
    for (TDhCheckFolderBase* t : {cfLeft, cfRight}) {
        // Each tree has its own try block, so that a failure in the left one does not keep the
        // right one from being reset.
        try {
            if (t) t->ClearFileSelections();
        } catch (const std::exception&) {
        }
    }
}

void TFAdvSelectItems::btMatchingFoldersClick() {
    if (cfLeft && cfRight) cfLeft->SelectMatchingFolders(cfRight);
}

// Reads both sides again without the cached listing while keeping the user's present checks.
void TFAdvSelectItems::btRefreshClick() {
    if (Profile) Profile->Aborted = 0;
    if (TFProgress* pr = FProgress()) pr->SetCanceling(false);
    if (Profile) {
        Profile->FinishUsingCacheTraverser();
        // The trees still hold the traversers from before the cache was given up, so they are
        // pointed at the profile's current ones before anything is read. The cast gives null for a
        // local tree, which has none.
        if (auto* l = dynamic_cast<TDhCheckFolderFTP*>(cfLeft)) l->FTrav = Profile->LeftTraverser.get();
        if (auto* r = dynamic_cast<TDhCheckFolderFTP*>(cfRight)) r->FTrav = Profile->RightTraverser.get();
    }
    // Must come before RefreshFolders: reading a side resets its tree, and the checks are put back
    // from this text.
    InitialSelections = GetItems();
    RefreshFolders();
    // "*" does not say which side was checked; it is put back through the code of the All button.
    if (InitialSelections == QLatin1String("*")) btAllClick();
}

void TFAdvSelectItems::btOKClick() {
    // A side that is not shown (it could not be read) holds no checks.
    auto shown = [](TDhCheckFolderBase* t) { return t && !t->isHidden() && t->NodeCount() > 0; };
    const bool leftAll = shown(cfLeft) && cfLeft->AllSelected();
    const bool rightAll = shown(cfRight) && cfRight->AllSelected();
    const bool leftChecks = shown(cfLeft) && !cfLeft->NoneSelected();
    const bool rightChecks = shown(cfRight) && !cfRight->NoneSelected();
    // Refused is a completely checked side together with any check on the other; the window then
    // stays open. Some folders on the left and some on the right are accepted, and GetItems writes
    // both lists.
    if ((leftAll && rightChecks) || (rightAll && leftChecks)) {
        ESCWarning(QStringLiteral("Please place checkmark s in one of the two treeviews only."), false);
        return;
    }
    done(QDialog::Accepted);
}
