/*
 * Implements a folder tree whose nodes carry a numbered check state that combines two choices:
 * which of the folder's own files are selected (none, some, all) and which of its subfolders. A
 * click or key press toggles one node; the change is then carried down to the loaded descendants
 * and up through the ancestors, whose states are recomputed from their children. Children are
 * loaded when a node opens or a path lookup needs them, and while one load runs a second expansion
 * waits on a timer. Node indexes count the whole tree in display order, so they hold only until
 * nodes are added or removed.
 */
#include "ui/folder_tree.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTreeWidgetItemIterator>
#include <algorithm>

// ---- State groups

bool InAnySelectionGroup(int S) {
    // State 2, the checked favourites node, is not in this group, so CheckParentFolder does not
    // count such a child as a selected subfolder.
    return S == 5 || S == 6 || S == 8 || S == 9 || S == 10 || S == 12 || S == 13 || S == 14;
}
bool InSubfoldersSelectedGroup(int S) { return S == 5 || S == 8 || S == 9 || S == 10 || S == 13 || S == 14; }
bool InFilesSelectedGroup(int S) { return S == 2 || S == 5 || S == 6 || S == 8 || S == 12 || S == 13 || S == 14; }
bool InSomeFilesGroup(int S) { return S == 12 || S == 13 || S == 14; }
bool InAllSubfoldersGroup(int S) { return S == 5 || S == 10 || S == 14; }
bool InSomeSubfoldersGroup(int S) { return S == 8 || S == 9 || S == 13; }

// Swaps the "some files" part for "all files" and keeps the subfolder part: 13 (some files, some
// subfolders) becomes 8. States without a partial file choice, such as 1 or 10, come back
// unchanged.
int AllFilesVariant(int S) {
    switch (S) {
    case 12: return 6;
    case 13: return 8;
    case 14: return 5;
    default: return S;
    }
}
// The reverse of AllFilesVariant. CheckSubFolder uses it so that a descendant with its own file
// choice keeps it: a wanted 5 becomes 14 there, while a wanted 1 stays 1 and really clears the
// node.
int SomeFilesVariant(int S) {
    switch (S) {
    case 5: return 14;
    case 6: return 12;
    case 8: return 13;
    default: return S;
    }
}

// AddFolderNode gives a node whose name fails this test state -1, which means no check box, and
// the check routines then pass over it.
bool NameFitsListText(const QString& Name) {
    for (QChar c : Name)
        if (c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'|' || c == u'\\') return false;
    return true;
}

// ---- State pictures

QStringList StateImageNames() {
    // The position in the list is the state number, and the first character repeats it as a hex
    // digit: AONLSBGR is state 10 and E_BLSBPR is state 14. Keep the order when changing a name.
    return {QStringLiteral("0_GRAY"),   QStringLiteral("1_GRAY"),   QStringLiteral("2_BLCHECK"),
            QStringLiteral("3_GRCHECK"), QStringLiteral("4_GRFILL"), QStringLiteral("5_BLSUBC"),
            QStringLiteral("6_BLUECK"), QStringLiteral("7_OBSCHK"), QStringLiteral("8_GRSUBC"),
            QStringLiteral("9ONLSBBK"), QStringLiteral("AONLSBGR"), QStringLiteral("B_BLPRCK"),
            QStringLiteral("C_BUPRCK"), QStringLiteral("D_GRPRSB"), QStringLiteral("E_BLSBPR")};
}

namespace {

// Shared by the composed node picture and the mouse hit test in OnStateImage. It has to match the
// 15 pixels DrawState uses, or clicks would no longer line up with the box.
constexpr int kStateImageWidth = 15;

// One 15 x 15 picture: a box, and inside it what the state stands for. A check mark means the
// folder's own files (full for all, dashed half for some); a small folder stack in the lower right
// means subfolders (solid for all, outlined for some).
QPixmap DrawState(int State) {
    QPixmap pm(15, 15);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor frame = State == 0 || State == 1 || State == 4 ? QColor(128, 128, 128) : QColor(0, 0, 128);
    p.setPen(frame);
    p.setBrush(State == 4 ? QColor(192, 192, 192) : QColor(Qt::white));
    // A rectangle drawn with a one-pixel pen reaches one pixel past its size, so 14 fills the
    // 15-pixel picture exactly.
    p.drawRect(0, 0, 14, 14);
    const QColor blue(0, 64, 200), grey(120, 120, 120);
    auto check = [&](const QColor& c, bool half) {
        // Some files: a half-filled box under a thin check, so it reads apart from "all files".
        if (half) p.fillRect(1, 8, 13, 6, QColor(170, 200, 255));
        QPen pen(c, half ? 1 : 2);
        p.setPen(pen);
        p.drawLine(3, 7, 6, 10);
        p.drawLine(6, 10, 11, 3);
    };
    auto subs = [&](const QColor& c, bool all) {
        p.setPen(c);
        p.setBrush(all ? QBrush(c) : QBrush(Qt::white));
        p.drawRect(8, 8, 5, 5);
        p.drawLine(7, 7, 12, 7);
    };
    switch (State) {
    case 2: check(blue, false); break;
    case 3: check(grey, false); break;
    case 5: check(blue, false); subs(blue, true); break;
    case 6: check(blue, false); break;
    case 7: check(QColor(160, 0, 0), false); break;
    case 8: check(blue, false); subs(grey, false); break;
    case 9: subs(grey, false); break;
    case 10: subs(blue, true); break;
    case 11: check(blue, true); break;
    case 12: check(blue, true); break;
    case 13: check(blue, true); subs(grey, false); break;
    case 14: check(blue, true); subs(blue, true); break;
    default: break;
    }
    return pm;
}

}  // namespace

const std::vector<QPixmap>& StateImages() {
    // Built on the first call rather than at program start, because a QPixmap needs the
    // application object to exist. The vector index is the state number.
    static const std::vector<QPixmap> images = [] {
        std::vector<QPixmap> v;
        for (int i = 0; i < 15; ++i) v.push_back(DrawState(i));
        return v;
    }();
    return images;
}

// ---- Nodes

TdhcTreeNodeW::TdhcTreeNodeW(const QString& Text) { setText(0, Text); }

TDhCheckFolderBase* TdhcTreeNodeW::Tree() const { return static_cast<TDhCheckFolderBase*>(treeWidget()); }

// Changes this node alone and redraws its picture. Parents and children are not adjusted; the
// Select methods or CheckParentFolder and CheckSubFolder do that. A node not yet in a tree just
// stores the number.
void TdhcTreeNodeW::SetStateIndex(int State) {
    state_ = State;
    if (auto* t = Tree()) t->UpdateNodeImage(this);
}

QString TdhcTreeNodeW::GetPath() const {
    auto* t = Tree();
    return t ? t->GetDirectory(this) : DataPath;
}

// The forced indicator stands for subfolders that exist but are not loaded yet, so a node can
// report children while childCount() is 0.
bool TdhcTreeNodeW::HasChildrenPresent() const {
    return childCount() > 0 || childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
}

void TdhcTreeNodeW::SetHasChildrenPresent(bool Value) {
    setChildIndicatorPolicy(Value ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void TdhcTreeNodeW::KeepFiles() {
    // The bare "|" is a marker and not a file list, so it is dropped without replacing the list
    // remembered earlier. An empty Files leaves SavedFiles alone too.
    if (!Files.isEmpty() && Files != QLatin1String("|")) SavedFiles = Files;
    Files.clear();
}

void TdhcTreeNodeW::SelectAllFiles() {
    KeepFiles();
    // Only the file part of the state changes: 1 becomes 6, 9 becomes 8 and 10 becomes 5. Any
    // other state is set again as it is.
    int s = state_;
    if (s == 1 || s == 12) s = 6;
    else if (s == 9 || s == 13) s = 8;
    else if (s == 10 || s == 14) s = 5;
    SetStateIndex(s);
    if (auto* t = Tree()) t->CheckParentFolder(this, false);
}

void TdhcTreeNodeW::SelectNoFiles() {
    KeepFiles();
    int s = state_;
    if (s == 5 || s == 14) s = 10;
    else if (s == 6 || s == 12) s = 1;
    else if (s == 8 || s == 13) s = 9;
    SetStateIndex(s);
    // A folder with subfolders (loaded or not yet) keeps its subfolder choice.
    if (HasChildrenPresent()) {
        if (auto* t = Tree()) t->CheckParentFolder(this, false);
    } else {
        // With no subfolders, a state that speaks only of subfolders has no meaning, so it is
        // reduced further: a childless folder in state 5 goes to 10 above and to 1 here.
        SelectNoSubfolders();
    }
}

void TdhcTreeNodeW::SelectSomeFiles() {
    // Files is not filled here. When a child changes later, CheckParentFolder derives this node's
    // state from Files again, so a 12 with an empty Files would turn into 6.
    int s = state_;
    if (s == 1 || s == 6) s = 12;
    else if (s == 5 || s == 10) s = 14;
    else if (s == 8 || s == 9) s = 13;
    SetStateIndex(s);
    if (auto* t = Tree()) t->CheckParentFolder(this, false);
}

void TdhcTreeNodeW::SelectAllSubfolders() {
    int s = state_;
    if (s == 1 || s == 9) s = 10;
    else if (s == 6 || s == 8) s = 5;
    else if (s == 12 || s == 13) s = 14;
    SetStateIndex(s);
    if (auto* t = Tree()) {
        // Loaded descendants become 5, or 14 where they hold a partial file choice. Folders loaded
        // later get their state from AddFolderNode, which looks at the parent's state.
        t->CheckSubFolder(this, 5);
        t->CheckParentFolder(this, false);
    }
}

void TdhcTreeNodeW::SelectNoSubfolders() {
    int s = state_;
    if (s == 5 || s == 8) s = 6;
    else if (s == 9 || s == 10) s = 1;
    else if (s == 13 || s == 14) s = 12;
    SetStateIndex(s);
    if (auto* t = Tree()) {
        // Neither variant function changes 1, so descendants with a partial file choice are
        // cleared as well.
        t->CheckSubFolder(this, 1);
        t->CheckParentFolder(this, false);
    }
}

bool TdhcTreeNodeW::AllFilesSelected() const { return state_ == 5 || state_ == 6 || state_ == 8; }
bool TdhcTreeNodeW::SomeFilesSelected() const { return InSomeFilesGroup(state_); }
bool TdhcTreeNodeW::AllSubfoldersSelected() const { return InAllSubfoldersGroup(state_); }
bool TdhcTreeNodeW::SomeSubfoldersSelected() const { return InSomeSubfoldersGroup(state_); }

// ---- The tree

TDhCheckFolderBase::TDhCheckFolderBase(QWidget* Parent) : QTreeWidget(Parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setIconSize(QSize(15, 15));
    resize(220, 140);
    InitialDir = QStringLiteral("/");
    CurDir = InitialDir;
    fTimer.setInterval(100);
    // Single shot: ExpandPendingNode starts the timer again itself for as long as a load is still
    // running.
    fTimer.setSingleShot(true);
    connect(&fTimer, &QTimer::timeout, this, [this] { ExpandPendingNode(); });
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { Expanding(static_cast<TdhcTreeNodeW*>(item)); });
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur, QTreeWidgetItem*) {
        if (!cur || fBuilding) return;
        // The first selection after a reset is not counted as a change by the user; the flag is
        // set from the second one on.
        if (++fSelectionChanges >= 2) FHasChanged = true;
        auto* n = static_cast<TdhcTreeNodeW*>(cur);
        CurDir = n->StateIndex() < 0 && GetNodePath(n).isEmpty() ? n->text(0) : GetNodePath(n);
        if (OnChangeFolder) OnChangeFolder(CurDir);
    });
}

TDhCheckFolderBase::~TDhCheckFolderBase() {
    fTimer.stop();
    // Override cursors form an application-wide stack, so the one pushed in Expanding must be
    // popped exactly once, even when the tree goes away while a node is still waiting.
    if (fPendingCursor) QApplication::restoreOverrideCursor();
}

void TDhCheckFolderBase::Expanding(TdhcTreeNodeW* N) {
    if (N->ChildrenLoaded) return;
    if (fLoading) {
        // Loading pumps messages; a second load on the same walker now would interleave two
        // listings. The node closes again and waits.
        const bool wasBuilding = fBuilding;
        // While this is set, the currentItemChanged handler ignores selection changes that closing
        // the node may cause. The old value is put back afterwards because a build may already be
        // in progress.
        fBuilding = true;
        N->setExpanded(false);
        fBuilding = wasBuilding;
        // A persistent index turns invalid when its row is removed, where a plain node pointer
        // would dangle. There is one slot, so a later request replaces an earlier one.
        fNodeToExpand = QPersistentModelIndex(indexFromItem(N));
        if (!fPendingCursor) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            fPendingCursor = true;
        }
        fTimer.start();
        return;
    }
    if (fBuilding) return;
    fLoading = true;
    // Loading pumps messages, and a disabled tree takes no mouse or keyboard input meanwhile.
    setEnabled(false);
    AddSubNodesWithNode(N);
    setEnabled(true);
    fLoading = false;
}

TdhcTreeNodeW* TDhCheckFolderBase::NodeToExpand() const {
    return fNodeToExpand.isValid() ? static_cast<TdhcTreeNodeW*>(itemFromIndex(fNodeToExpand)) : nullptr;
}

void TDhCheckFolderBase::ExpandPendingNode() {
    if (fLoading) {
        fTimer.start();
        return;
    }
    // Fetch the node before DropPendingNode clears the index. Opening it then emits itemExpanded,
    // which leads back to Expanding, now free to load.
    TdhcTreeNodeW* n = NodeToExpand();
    DropPendingNode();
    if (n) n->setExpanded(true);
}

void TDhCheckFolderBase::DropPendingNode() {
    fTimer.stop();
    fNodeToExpand = QPersistentModelIndex();
    if (fPendingCursor) {
        QApplication::restoreOverrideCursor();
        fPendingCursor = false;
    }
}

std::vector<TdhcTreeNodeW*> TDhCheckFolderBase::AllNodes() const {
    // A snapshot in display order, parents before children, collapsed branches included. Callers
    // may load nodes while walking it, but must not use it after nodes are deleted.
    std::vector<TdhcTreeNodeW*> v;
    for (QTreeWidgetItemIterator it(const_cast<TDhCheckFolderBase*>(this)); *it; ++it)
        v.push_back(static_cast<TdhcTreeNodeW*>(*it));
    return v;
}

TdhcTreeNodeW* TDhCheckFolderBase::Node(int Index) const {
    // The lookups return -1 for "not found", so their result can be passed straight in and gives
    // nullptr.
    if (Index < 0) return nullptr;
    int i = 0;
    for (QTreeWidgetItemIterator it(const_cast<TDhCheckFolderBase*>(this)); *it; ++it, ++i)
        if (i == Index) return static_cast<TdhcTreeNodeW*>(*it);
    return nullptr;
}

int TDhCheckFolderBase::NodeCount() const { return int(AllNodes().size()); }

int TDhCheckFolderBase::AbsoluteIndex(const TdhcTreeNodeW* N) const {
    int i = 0;
    for (QTreeWidgetItemIterator it(const_cast<TDhCheckFolderBase*>(this)); *it; ++it, ++i)
        if (*it == N) return i;
    return -1;
}

int TDhCheckFolderBase::Level(const QTreeWidgetItem* N) {
    int l = 0;
    for (auto* p = N->parent(); p; p = p->parent()) ++l;
    return l;
}

TdhcTreeNodeW* TDhCheckFolderBase::CurNode() const { return static_cast<TdhcTreeNodeW*>(currentItem()); }

void TDhCheckFolderBase::UpdateNodeImage(TdhcTreeNodeW* Node) {
    const int s = Node->StateIndex();
    const bool stateShown = fCheckBoxes && s >= 0 && s < 15;
    if (fFolderIcon.isNull()) {
        Node->setIcon(0, stateShown ? QIcon(StateImages()[size_t(s)]) : QIcon());
        return;
    }
    // The state image, a gap, then the folder picture, as one picture of the tree's icon size.
    const size_t slot = stateShown ? size_t(s) + 1 : 0;
    // Slot 0 holds the folder picture alone and slot s + 1 the one with state s, so state 5 is in
    // slot 6 and 16 slots cover states 0 to 14. Each picture is composed once and then reused.
    if (fComposedImages.empty()) fComposedImages.resize(16);
    if (fComposedImages[slot].isNull()) {
        QPixmap pm(iconSize());
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        if (stateShown) p.drawPixmap(0, (pm.height() - 15) / 2, StateImages()[size_t(s)]);
        p.drawPixmap(kStateImageWidth + 3, 0, fFolderIcon.pixmap(pm.height(), pm.height()));
        p.end();
        fComposedImages[slot] = QIcon(pm);
    }
    Node->setIcon(0, fComposedImages[slot]);
}

void TDhCheckFolderBase::SetFolderIcon(const QIcon& Icon) {
    fFolderIcon = Icon;
    // The cached pictures contain the old icon and were sized by the old icon size, so both must
    // be replaced before the nodes are updated. With an icon the size is 15 + 3 + 16 = 34 by 16
    // pixels.
    fComposedImages.clear();
    setIconSize(Icon.isNull() ? QSize(kStateImageWidth, 15) : QSize(kStateImageWidth + 3 + 16, 16));
    for (auto* n : AllNodes()) UpdateNodeImage(n);
}

void TDhCheckFolderBase::SetCheckBoxes(bool Value) {
    fCheckBoxes = Value;
    for (auto* n : AllNodes()) UpdateNodeImage(n);
}

TdhcTreeNodeW* TDhCheckFolderBase::AddFolderNode(TdhcTreeNodeW* Parent, const QString& Text, bool Checkable) {
    auto* n = new TdhcTreeNodeW(Text);
    if (Parent) Parent->addChild(n);
    else addTopLevelItem(n);
    // The state is set after the node has joined the tree, since SetStateIndex can draw the
    // picture only then. A child loaded late under a parent in state 5 starts as 5, so a selection
    // of the whole branch also covers it.
    int state = 1;
    if (!Checkable || !NameFitsListText(Text)) state = -1;
    else if (!CanCheckOnlyOne && Parent && InSubfoldersSelectedGroup(Parent->StateIndex()))
        state = n->Files.isEmpty() ? 5 : 14;
    n->SetStateIndex(state);
    return n;
}

void TDhCheckFolderBase::SortChildren(TdhcTreeNodeW* Parent) {
    if (!Parent) return;
    QList<QTreeWidgetItem*> kids = Parent->takeChildren();
    const Qt::CaseSensitivity cs = NameCase();
    // Names are ordered without regard to case first, and case breaks ties only in a
    // case-sensitive tree: b, a, A become A, a, b. Otherwise the stable sort keeps equal names in
    // their old order.
    std::stable_sort(kids.begin(), kids.end(), [cs](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const int c = a->text(0).compare(b->text(0), Qt::CaseInsensitive);
        if (c != 0 || cs == Qt::CaseInsensitive) return c < 0;
        return a->text(0) < b->text(0);
    });
    Parent->addChildren(kids);
}

// ---- Check states

void TDhCheckFolderBase::CheckFolder(TdhcTreeNodeW* N, bool WithSub, bool ParentCanIncludeAllSubfolders) {
    if (!N || N->StateIndex() == 4 || N->StateIndex() < 0) return;
    // "|" in Files stands for a folder taken without its own files but with all subfolders, hence
    // state 10. The marker is used up here.
    if (WithSub && N->Files == QLatin1String("|")) {
        N->Files.clear();
        N->SetStateIndex(10);
    } else {
        const int s = N->StateIndex();
        const bool noFiles = N->Files.isEmpty();
        // The "all subfolders" test must come first, because 5, 10 and 14 also belong to the wider
        // group tested next. With an empty Files and WithSub false, 10 gives 5, 9 gives 8 and 1
        // gives 6.
        if (WithSub || InAllSubfoldersGroup(s)) N->SetStateIndex(noFiles ? 5 : 14);
        else if (InSubfoldersSelectedGroup(s)) N->SetStateIndex(noFiles ? 8 : 13);
        else N->SetStateIndex(noFiles ? 6 : 12);
    }
    fLastCheckedNode = N;
    // When only one folder may be checked, the choice must not spread to parents or children.
    if (CanCheckOnlyOne) return;
    CheckParentFolder(N, ParentCanIncludeAllSubfolders);
    if (WithSub) {
        int s = N->StateIndex();
        // States 10 and 14 describe the files of N itself. Its subfolders are selected in full, so
        // 5 is passed down.
        if (s == 10 || s == 14) s = 5;
        CheckSubFolder(N, s);
    }
}

void TDhCheckFolderBase::CheckSubFolder(TdhcTreeNodeW* N, int wantState) {
    if (!N) return;
    // Zero or less means "use N's own state", which is how ProofStates passes on a toggle it has
    // just made. If that state is 14, descendants with a partial file choice get 14 and the others
    // 5.
    if (wantState <= 0) wantState = N->StateIndex();
    // Depth first over the loaded descendants.
    std::vector<QTreeWidgetItem*> stack;
    // Pushed last to first so that the stack hands the children out in display order.
    for (int i = N->childCount() - 1; i >= 0; --i) stack.push_back(N->child(i));
    while (!stack.empty()) {
        auto* d = static_cast<TdhcTreeNodeW*>(stack.back());
        stack.pop_back();
        // A folder without check box (a name the list cannot carry) keeps having none.
        if (d->StateIndex() != 4 && d->StateIndex() >= 0)
            d->SetStateIndex(InSomeFilesGroup(d->StateIndex()) ? SomeFilesVariant(wantState) : AllFilesVariant(wantState));
        for (int i = d->childCount() - 1; i >= 0; --i) stack.push_back(d->child(i));
    }
}

void TDhCheckFolderBase::CheckParentFolder(TdhcTreeNodeW* N, bool ParentCanIncludeAllSubfolders) {
    if (!N) return;
    // Goes from the nearest parent upwards, because each level reads the child state that the
    // previous step may have changed. Nodes above fMinCheckLevel are left alone; with the value 1
    // set by ResetComponent those are the top-level nodes.
    for (auto* p = static_cast<TdhcTreeNodeW*>(N->parent()); p && Level(p) >= fMinCheckLevel;
         p = static_cast<TdhcTreeNodeW*>(p->parent())) {
        const int ps = p->StateIndex();
        // An ancestor without a usable check box keeps its state, but the ones above it are still
        // updated.
        if (ps < 0 || ps == 4) continue;
        // A single checked child never counts as "all subfolders": a parent in state 6 with one
        // child in state 5 becomes 8, not 5.
        bool allChecked = p->childCount() >= 2, anySelected = false;
        for (int i = 0; i < p->childCount(); ++i) {
            const int cs = static_cast<TdhcTreeNodeW*>(p->child(i))->StateIndex();
            if (cs != 5) allChecked = false;
            if (InAnySelectionGroup(cs)) anySelected = true;
        }
        // Even with every child checked, the parent is raised to "all subfolders" only if it
        // already had that state or the caller allows it. A parent in state 9 with three children
        // in state 5 otherwise stays 9.
        if (allChecked && !(InAllSubfoldersGroup(ps) || ParentCanIncludeAllSubfolders)) allChecked = false;
        const bool filesSel = InFilesSelectedGroup(ps);
        const bool noFiles = p->Files.isEmpty();
        int s;
        // Only the subfolder part is computed from the children. The file part comes from the
        // parent's previous state, with Files deciding between all and some.
        if (allChecked) s = filesSel ? (noFiles ? 5 : 14) : 10;
        else if (anySelected) s = filesSel ? (noFiles ? 8 : 13) : 9;
        else s = filesSel ? (noFiles ? 6 : 12) : 1;
        p->SetStateIndex(s);
    }
}

void TDhCheckFolderBase::SetAllChecks() {
    for (auto* n : AllNodes()) {
        const int s = n->StateIndex();
        // Folders with a partial file choice go to 14 below, so their file list still applies.
        if (s == 1 || s == 6 || s == 8 || s == 9 || s == 10) n->SetStateIndex(5);
        else if (s == 12 || s == 13) n->SetStateIndex(14);
    }
}

void TDhCheckFolderBase::ClearAllChecks() {
    for (auto* n : AllNodes()) {
        // State 2 passes this test too, so the favourites node is unchecked along with the
        // folders.
        if (n->StateIndex() > 0 && n->StateIndex() != 4) {
            n->KeepFiles();
            n->SetStateIndex(1);
        }
    }
}

void TDhCheckFolderBase::ClearFileSelections() {
    for (auto* n : AllNodes()) {
        if (n->Files.isEmpty()) continue;
        const int s = n->StateIndex();
        if (s == 12) n->SetStateIndex(6);
        else if (s == 13) n->SetStateIndex(8);
        else if (s == 14) n->SetStateIndex(5);
        n->KeepFiles();
    }
}

bool TDhCheckFolderBase::AllSelected() const {
    auto nodes = AllNodes();
    // all_of is true for an empty range, so without this check an empty tree would count as fully
    // selected.
    if (nodes.empty()) return false;
    return std::all_of(nodes.begin(), nodes.end(), [](TdhcTreeNodeW* n) { return n->StateIndex() == 5; });
}

bool TDhCheckFolderBase::NoneSelected() const {
    auto nodes = AllNodes();
    if (nodes.empty()) return false;
    return std::all_of(nodes.begin(), nodes.end(), [](TdhcTreeNodeW* n) { return n->StateIndex() == 1; });
}

void TDhCheckFolderBase::SelectMatchingFolders(TDhCheckFolderBase* Right) {
    if (!Right) return;
    ClearAllChecks();
    Right->ClearAllChecks();
    // Index pass over this tree; the right tree grows while nodes are expanded, so look up afresh.
    for (int i = 0; i < NodeCount(); ++i) {
        TdhcTreeNodeW* n = Node(i);
        const int level = Level(n);
        if (level == 0) continue;
        TdhcTreeNodeW* match = nullptr;
        for (auto* r : Right->AllNodes()) {
            if (Level(r) != level || r->text(0) != n->text(0)) continue;
            // From level 2 on the direct parent's caption must match as well, since equal folder
            // names are common under different parents.
            if (level >= 2 && (!r->parent() || r->parent()->text(0) != n->parent()->text(0))) continue;
            match = r;
            break;
        }
        if (!match) continue;
        if (n->isExpanded() && !match->isExpanded()) match->setExpanded(true);
        else if (match->isExpanded() && !n->isExpanded()) n->setExpanded(true);
        // A collapsed folder is checked with its whole branch. An expanded one is checked alone,
        // because its children get their own turn in this loop.
        CheckFolder(n, !n->isExpanded(), false);
        Right->CheckFolder(match, !match->isExpanded(), false);
    }
    if (Node(0) && Right->Node(0)) {
        CheckFolder(Node(0), false, false);
        Right->CheckFolder(Right->Node(0), false, false);
    }
}

bool TDhCheckFolderBase::PathSelected(const QString& Path) {
    // The lookup may load folders on the way, so this query can make the tree grow and shift node
    // indexes.
    TdhcTreeNodeW* n = Node(FindNodeInTreeView(Path, true, false));
    return n && n->AllFilesSelected();
}

int TDhCheckFolderBase::GetStateChecked() const {
    auto* self = const_cast<TDhCheckFolderBase*>(this);
    self->fCanExpand = false;
    self->fOnLabel = false;
    // The node last pressed or toggled comes before the current item, since a press on a check box
    // does not move the selection.
    TdhcTreeNodeW* n = fCurNode ? fCurNode : CurNode();
    return n ? n->StateIndex() : 1;
}

void TDhCheckFolderBase::SetStateChecked(int State) {
    fCanExpand = false;
    fOnLabel = false;
    TdhcTreeNodeW* n = CurNode();
    // The first node is exempt, and neither parents nor children follow the change.
    if (n && n != Node(0)) n->SetStateIndex(State);
}

// The favourites node is found by what it is (no folder data, its fixed caption) rather than by
// its position: here the computer's volumes are loaded before it.
static TdhcTreeNodeW* FavoritesNode(const TDhCheckFolderBase& T) {
    for (TdhcTreeNodeW* n : T.AllNodes())
        if (n->DataPath.isEmpty() && n->PathID == 0 && n->text(0) == QLatin1String("Internet-Favoriten")) return n;
    return nullptr;
}

bool TDhCheckFolderBase::InternetFavoritesChecked() const {
    TdhcTreeNodeW* n = FavoritesNode(*this);
    return n && InFilesSelectedGroup(n->StateIndex());
}

void TDhCheckFolderBase::SetInternetFavoritesChecked(bool Value) {
    if (TdhcTreeNodeW* n = FavoritesNode(*this)) n->SetStateIndex(Value ? 2 : 1);
}

void TDhCheckFolderBase::ProofStates(TdhcTreeNodeW* N) {
    if (!N) return;
    const int s = N->StateIndex();
    if (N->DataPath.isEmpty() && N->PathID == 0 && N->text(0) == QLatin1String("Internet-Favoriten")) {
        // This node knows only 1 and 2, so it is toggled here and kept away from the folder rules
        // below.
        if (s == 2 || s == 1) N->SetStateIndex(s == 2 ? 1 : 2);
        return;
    }
    // In whole-branch mode a click switches between everything and nothing: 9 becomes 5 and 6
    // becomes 1. Otherwise only the folder's own files are toggled: 9 becomes 8 and, with
    // subfolders present, 5 becomes 10.
    const bool whole = IncludeSubfolders || CanCheckOnlyOne;
    if (s == 1 || s == 8 || s == 9 || s == 10 || s == 13) {
        if (whole) {
            if (s == 13) N->SetStateIndex(14);
            else {
                N->KeepFiles();
                N->SetStateIndex(5);
            }
        } else if (s == 8 || s == 13) {
            N->SelectNoFiles();
        } else {
            N->SelectAllFiles();
        }
        if (CanCheckOnlyOne) {
            // In single-choice mode the previously checked folder is released first, so the new
            // one takes its place.
            if (fLastCheckedNode && fLastCheckedNode != N) fLastCheckedNode->SetStateIndex(1);
            fLastCheckedNode = N;
        }
    } else if (s == 5 || s == 6 || s == 12 || s == 14) {
        if (whole) N->SetStateIndex(1);
        else N->SelectNoFiles();
        N->KeepFiles();
    } else {
        return;
    }
    // Without IncludeSubfolders the Select methods called above have already updated the parents,
    // so this is needed only for the direct state changes.
    if (IncludeSubfolders && !CanCheckOnlyOne) {
        CheckParentFolder(N, false);
        CheckSubFolder(N, 0);
    }
    viewport()->update();
}

// ---- Mouse and keyboard

bool TDhCheckFolderBase::OnStateImage(TdhcTreeNodeW* N, const QPoint& Pos) const {
    if (!N) return false;
    const QRect r = visualItemRect(N);
    // The hit area is 15 + 6 = 21 pixels wide from the item's left edge, a little more than the
    // box itself.
    return Pos.x() >= r.left() && Pos.x() < r.left() + kStateImageWidth + 6;
}

void TDhCheckFolderBase::mousePressEvent(QMouseEvent* Event) {
    fCanExpand = true;
    fOnLabel = false;
    auto* n = static_cast<TdhcTreeNodeW*>(itemAt(Event->position().toPoint()));
    fPressedNode = nullptr;
    // While the hourglass shows (a folder waits to be opened) a press toggles no check box.
    const QCursor* cursor = QApplication::overrideCursor();
    const bool hourglass = cursor && cursor->shape() == Qt::WaitCursor;
    if (n && !hourglass && Event->button() == Qt::LeftButton) {
        fCurNode = n;
        if (OnStateImage(n, Event->position().toPoint())) {
            // A press on the box neither expands nor selects.
            fCanExpand = false;
            // The toggle waits for the release. The base class does not see this press, so the
            // current item stays where it is.
            fPressedNode = n;
            Event->accept();
            return;
        }
        fOnLabel = true;
    }
    QTreeWidget::mousePressEvent(Event);
}

void TDhCheckFolderBase::mouseReleaseEvent(QMouseEvent* Event) {
    auto* n = static_cast<TdhcTreeNodeW*>(itemAt(Event->position().toPoint()));
    // The button must come up over the node it went down on; moving off the box before releasing
    // cancels the toggle.
    if (fPressedNode && n == fPressedNode) {
        fPressedNode = nullptr;
        Clicked(n, true);
        Event->accept();
        return;
    }
    fPressedNode = nullptr;
    QTreeWidget::mouseReleaseEvent(Event);
    if (n && fOnLabel && Event->button() == Qt::LeftButton) Clicked(n, false);
}

void TDhCheckFolderBase::Clicked(TdhcTreeNodeW* N, bool OnImage) {
    if (OnImage || CanCheckOnlyOne) {
        ProofStates(N);
    } else if (LabelClickSelectsFolder) {
        // A node without loaded children is switched as a whole between 5 and 1. One with children
        // changes only its own files and keeps its subfolder choice.
        if (InFilesSelectedGroup(N->StateIndex())) {
            if (N->childCount() == 0) N->SetStateIndex(1);
            else N->SelectNoFiles();
        } else {
            if (N->childCount() == 0) N->SetStateIndex(5);
            else N->SelectAllFiles();
        }
    } else {
        return;
    }
    if (OnSelectFolder) OnSelectFolder(GetNodePath(N));
    // Reset after the callback, so that OnSelectFolder can still see whether the selection had
    // changed.
    FHasChanged = false;
}

void TDhCheckFolderBase::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Space) {
        if (auto* n = CurNode()) {
            fCurNode = n;
            ProofStates(n);
            if (OnSelectFolder) OnSelectFolder(GetNodePath(n));
        }
        Event->accept();
        return;
    }
    if (Event->key() == Qt::Key_F5) {
        RefreshRetaining();
        Event->accept();
        return;
    }
    if (Event->key() == Qt::Key_Right) {
        if (auto* n = CurNode()) AddSubNodesWithNode(n);
    }
    QApplication::processEvents();
    QTreeWidget::keyPressEvent(Event);
}

// ---- Paths and lookups

QString TDhCheckFolderBase::GetNodePath(const TdhcTreeNodeW* N) const {
    if (!N) return {};
    // Nodes that stand for no folder, such as the favourites node, give an empty path, and the
    // path search uses this to pass over them.
    if (N->DataPath.isEmpty() && N->PathID == 0) return {};
    return GetDirectory(N);
}

QString TDhCheckFolderBase::NodeEntryPath(const TdhcTreeNodeW* N) const {
    QString p = GetNodePath(N);
    // Local paths take the list's form here, /home/ann becoming \home\ann; FTP paths keep their
    // slashes.
    if (!FisFTP) p.replace(u'/', u'\\');
    return p;
}

int TDhCheckFolderBase::FindNodeInTreeView(const QString& Path, bool CanCreate, bool FindParentIfCollapsed) {
    // The two flags are in the opposite order in the two overloads, so check which one a call
    // uses.
    return FindNodeInTreeView(Node(0), Path, FindParentIfCollapsed, CanCreate);
}

int TDhCheckFolderBase::FindNodeInTreeView(TdhcTreeNodeW* Start, const QString& Path0, bool FindParentIfCollapsed,
                                           bool CanCreate) {
    if (!Start) return -1;
    QString Path = Path0;
    // The local tree's own "/" form is looked up in the list's "\" form.
    if (!FisFTP && Path.startsWith(u'/')) Path.replace(u'/', u'\\');
    if (Path == QLatin1String("\\")) return AbsoluteIndex(Start);
    // Text with neither a colon nor a backslash is compared with node captions instead of paths,
    // and the first match in display order wins.
    const bool byPath = Path.contains(u':') || Path.contains(u'\\');
    if (byPath && Path.size() > 1 && Path.endsWith(u'\\')) Path.chop(1);
    const Qt::CaseSensitivity cs = NameCase();
    // Depth first from Start; children may be loaded on the way, so walk with an explicit stack.
    std::vector<TdhcTreeNodeW*> stack{Start};
    while (!stack.empty()) {
        TdhcTreeNodeW* n = stack.back();
        stack.pop_back();
        const QString np = byPath ? NodeEntryPath(n) : n->text(0);
        const bool isStart = n == Start && FRootDir.isEmpty() && !FisFTP;
        if (!isStart && !np.isEmpty()) {
            if (np.compare(Path, cs) == 0) return AbsoluteIndex(n);
            if (FindParentIfCollapsed && n->childCount() == 0 && byPath && Path.startsWith(np + u'\\', cs))
                return AbsoluteIndex(n);
        }
        // Loads only folders that lie on the way to Path. The character after the prefix must be a
        // separator: for \home\ann the node \home qualifies, but \ho does not.
        if (CanCreate && byPath && !np.isEmpty() && Path.size() > np.size() && Path.startsWith(np, cs) &&
            (Path[np.size()] == u'\\' || Path[np.size()] == u':' || np.endsWith(u'\\')))
            AddSubNodesWithNode(n);
        // Runs after the load above, so children just added are searched as well.
        for (int i = n->childCount() - 1; i >= 0; --i) stack.push_back(static_cast<TdhcTreeNodeW*>(n->child(i)));
    }
    return -1;
}

void TDhCheckFolderBase::SetInitialDir(const QString& Path) {
    InitialDir = Path;
    // With an empty tree the path is only remembered; RefreshRetaining applies it once the nodes
    // have been built again.
    if (NodeCount() == 0 || Path.isEmpty()) return;
    QString entry = Path;
    if (!FisFTP) entry.replace(u'/', u'\\');
    // Starts at 1 to skip the leading separator. For \home\ann\docs it loads \home, then
    // \home\ann, and the full path is selected after the loop.
    for (qsizetype i = 1; i < entry.size(); ++i) {
        if (entry[i] != u'\\') continue;
        const QString parent = entry.left(i);
        // A path starting with two backslashes is a network path. If the network is not to be
        // explored, the method ends without changing the selection.
        if (parent.startsWith(QLatin1String("\\\\")) && !ExploreNetwork()) return;
        if (TdhcTreeNodeW* n = Node(FindNodeInTreeView(parent, true, false))) AddSubNodesWithNode(n);
    }
    if (TdhcTreeNodeW* n = Node(FindNodeInTreeView(entry, true, false))) setCurrentItem(n);
}

void TDhCheckFolderBase::ReCreatePathInTree(const QString& Path, TdhcTreeNodeW*, bool Visible) {
    SetInitialDir(Path);
    if (Visible && CurNode()) scrollToItem(CurNode());
}

void TDhCheckFolderBase::DefaultCollapsing() {
    TdhcTreeNodeW* first = Node(0);
    if (!first || first->childCount() == 0) return;
    QTreeWidgetItem* child = first->child(0);
    std::vector<QTreeWidgetItem*> stack{child};
    while (!stack.empty()) {
        QTreeWidgetItem* n = stack.back();
        stack.pop_back();
        // Closes the entire branch, not just its top, so that opening the child again below shows
        // a single level.
        n->setExpanded(false);
        for (int i = 0; i < n->childCount(); ++i) stack.push_back(n->child(i));
    }
    child->setExpanded(true);
    first->setExpanded(true);
}

void TDhCheckFolderBase::RefreshRetaining() {
    // The list must be taken before the reset, which deletes the nodes and their states with them.
    // It is applied last, when the new nodes exist.
    const QStringList kept = BuildCheckedFolderList();
    ResetComponent(true);
    InitializeComponent();
    if (!InitialDir.isEmpty()) SetInitialDir(InitialDir);
    ApplyCheckedFolderList(kept);
}

void TDhCheckFolderBase::ResetComponent(bool ClearLists) {
    fFirstRead = true;
    FHasChanged = false;
    fCheckBoxes = true;
    fCanExpand = true;
    // These pointers refer to nodes that clear() deletes, so they are dropped before it runs.
    // DropPendingNode likewise ends a waiting expansion and its hourglass.
    fCurNode = nullptr;
    fLastCheckedNode = nullptr;
    fPressedNode = nullptr;
    SortFolders = true;
    fMinCheckLevel = 1;
    fSelectionChanges = 0;
    DropPendingNode();
    fTimer.setInterval(100);
    if (ClearLists) clear();
    CurDir = QStringLiteral("/");
}
