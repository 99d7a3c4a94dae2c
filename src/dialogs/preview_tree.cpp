/*
 * Turns the entries of a sync profile's file list into a Qt item tree and paints its rows. A fill
 * starts with BeginFill, takes rows one by one through AddShownFile and ends with EndFill, inside
 * a single model reset. LastFolderItems holds a folder per depth, and that is where a new row
 * finds its parent. A collapsed tree gets one child per folder at most, enough for an expander,
 * and ItemExpanding adds the remaining rows later. Cell texts, colours and merged column ranges
 * are worked out on demand from the entries, and the delegate reads them through data() and draws
 * the text as HTML.
 */
#include "dialogs/preview_tree.h"

#include "filesystem/copy_modes.h"
#include "filesystem/display_texts.h"
#include "filesystem/file_list_entry.h"
#include "filesystem/file_time_compare.h"
#include "foundation/date_texts.h"
#include "foundation/exceptions.h"
#include "foundation/generic_texts.h"
#include "foundation/path_utils.h"
#include "prep/sync_profile_prep.h"
#include "profile/logging_options.h"
#include "run/run_log_lines.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTreeView>
#include <algorithm>
#include <limits>

namespace {

// Set in an entry's Flags, this bit makes mindSeconds false for that entry even when the profile's
// IgnoreSeconds is off.
constexpr uint32_t kIgnoreSecondsBit = 0x8000;

bool previewTreeMovingMode(TCopyMode Mode) { return Mode == cmMove || Mode == cmRename; }
// Modes in which nothing will be done with the entry; setCheckBox starts such rows unchecked.
bool previewTreeNoActionMode(TCopyMode Mode) {
    return Mode == cmNot || Mode == cmUndetermined || Mode == cmConflict || Mode == cmUnsuccessful;
}

QColor rgb(int R, int G, int B) { return QColor(R, G, B); }

}  // namespace

// ---- Items.

int TPreviewItem::MasterOf(int Column, int* Count) const {
    // Ranges are stored as first column and count, so {2, 5} covers columns 2 to 6 and gives 2 for
    // each of them, the first one included. A column outside all ranges gives -1 and leaves Count
    // untouched.
    for (const auto& range : Merged)
        if (Column >= range.first && Column < range.first + range.second) {
            if (Count) *Count = range.second;
            return range.first;
        }
    return -1;
}

void TPreviewItem::Merge(int First, int Count) {
    // Removing the range with the same first column lets a later call replace an earlier one:
    // Merge(2, 5) followed by Merge(2, 2) leaves columns 2 and 3 merged and frees 4 to 6. A range
    // that starts elsewhere and overlaps makes the call do nothing, so the order of Merge calls
    // decides the outcome.
    Split(First);
    // A range never overlaps another: cells already merged keep their group.
    for (int c = First; c < First + Count; ++c)
        if (MasterOf(c) >= 0) return;
    Merged.append({First, Count});
}

void TPreviewItem::Split(int First) {
    // Matches by first column only; a number in the middle of a range removes nothing.
    Merged.removeIf([First](const QPair<int, int>& r) { return r.first == First; });
}

int TPreviewItem::Level() const {
    // Counting starts at -1 because the invisible root is also an ancestor: a top-level item gets
    // 0, its child 1, and the root itself -1.
    int level = -1;
    for (const TPreviewItem* p = Parent; p; p = p->Parent) ++level;
    return level;
}

// ---- Colours and texts.

int MixChannel(int A, int B, int Step, int Steps) {
    // The product is formed in 64 bits so that its range can be tested before narrowing. Division
    // truncates toward zero: from 124 to 216 at step 3 of 6 gives 92 * 3 / 6 = 46, hence 170.
    // Steps must not be zero.
    const int64_t product = int64_t(B - A) * Step;
    if (product > std::numeric_limits<int32_t>::max() || product < std::numeric_limits<int32_t>::min())
        throw EIntOverflow(QStringLiteral("Integer overflow"));
    return A + int(product / Steps);
}

QColor MixColors(const QColor& A, const QColor& B, int Step, int Steps) {
    return QColor(MixChannel(A.red(), B.red(), Step, Steps), MixChannel(A.green(), B.green(), Step, Steps),
                  MixChannel(A.blue(), B.blue(), Step, Steps));
}

// An empty result means an unknown code; arrowsOf relies on that to reject the whole text.
QString PreviewArrowForCode(int Code) {
    switch (Code) {
    case 231: return QStringLiteral("\u2190");  // ←
    case 232: return QStringLiteral("\u2192");  // →
    case 235: return QStringLiteral("\u21D0");  // ⇐ after a rename
    case 236: return QStringLiteral("\u21D2");  // ⇒ after a rename
    default: return QString();
    }
}

namespace {

// Three-digit codes to arrows; the text unchanged when any part is no known code.
QString arrowsOf(const QString& Codes) {
    // Codes are read in groups of three digits, so "231232" becomes a left and a right arrow. One
    // bad group gives an empty result for the whole text, and the callers then show the text as it
    // came.
    if (Codes.isEmpty() || Codes.size() % 3 != 0) return QString();
    QString arrows;
    for (qsizetype i = 0; i < Codes.size(); i += 3) {
        bool ok = false;
        const int code = Codes.mid(i, 3).toInt(&ok);
        const QString arrow = ok ? PreviewArrowForCode(code) : QString();
        if (arrow.isEmpty()) return QString();
        arrows += arrow;
    }
    return arrows;
}

// The arrows are ordinary Unicode characters, so they are set in this face in place of the symbol
// font that the texts name.
const QString kArrowFace = QStringLiteral("DejaVu Sans");

}  // namespace

// Text beginning with "<html>" is taken as ready markup, and only its symbol font runs are
// rewritten. Other text is either a row of arrow codes, when Face is the symbol font, or plain
// text that must appear literally.
QString PreviewCellDocumentHtml(const QString& Text, const QString& Face) {
    if (Text.startsWith(QLatin1String("<html>"), Qt::CaseInsensitive)) {
        static const QRegularExpression symbolRun(QStringLiteral("<font face=\"WingDings\">([0-9]*)</font>"),
                                                  QRegularExpression::CaseInsensitiveOption);
        QString html = Text.mid(6);
        QString out;
        // Copies the markup between matches unchanged; from marks the end of the last match, so
        // the tail after the loop is whatever no match consumed.
        qsizetype from = 0;
        for (auto it = symbolRun.globalMatch(html); it.hasNext();) {
            const auto m = it.next();
            out += html.mid(from, m.capturedStart() - from);
            const QString arrows = arrowsOf(m.captured(1));
            out += QStringLiteral("<font face=\"") + kArrowFace + QStringLiteral("\">") +
                   (arrows.isEmpty() ? m.captured(1) : arrows) + QStringLiteral("</font>");
            from = m.capturedEnd();
        }
        out += html.mid(from);
        return out;
    }
    if (Face.compare(QLatin1String("WingDings"), Qt::CaseInsensitive) == 0) {
        const QString arrows = arrowsOf(Text);
        if (!arrows.isEmpty())
            return QStringLiteral("<font face=\"") + kArrowFace + QStringLiteral("\">") + arrows + QStringLiteral("</font>");
    }
    // Escaping must come before the spaces are replaced, otherwise the ampersand of each "&nbsp;"
    // would itself be escaped. The hard spaces keep leading and repeated blanks, which HTML would
    // collapse.
    QString plain = Text.toHtmlEscaped();
    plain.replace(u' ', QStringLiteral("&nbsp;"));
    return plain;
}

// ---- The model.

TPreviewTreeModel::TPreviewTreeModel(QObject* Parent) : QAbstractItemModel(Parent) {
    // Fills both lists to the full column count, since SetHeaderAlignment later writes to its list
    // by section number without growing it.
    for (int i = 0; i < PreviewColumnCount; ++i) {
        Captions << QString();
        HeaderAlignments << (Qt::AlignLeft | Qt::AlignVCenter);
    }
}

TPreviewTreeModel::~TPreviewTreeModel() = default;

TPreviewItem* TPreviewTreeModel::ItemOf(const QModelIndex& Index) const {
    // Indexes carry the item's address, and an invalid index stands for the root. Items are held
    // by unique_ptr, so their addresses stay valid when a Children vector grows or shifts.
    return Index.isValid() ? static_cast<TPreviewItem*>(Index.internalPointer()) : const_cast<TPreviewItem*>(&root_);
}

QModelIndex TPreviewTreeModel::IndexOf(const TPreviewItem* Item, int Column) const {
    // The root has no index of its own: it maps to the invalid index, the counterpart of ItemOf.
    if (!Item || Item == &root_ || !Item->Parent) return QModelIndex();
    return createIndex(Item->Index, Column, const_cast<TPreviewItem*>(Item));
}

int TPreviewTreeModel::ItemCount() const {
    int count = 0;
    // Walks the tree with an explicit stack instead of recursion; the root is visited but not
    // counted.
    std::vector<const TPreviewItem*> stack{&root_};
    while (!stack.empty()) {
        const TPreviewItem* item = stack.back();
        stack.pop_back();
        for (const auto& child : item->Children) {
            ++count;
            stack.push_back(child.get());
        }
    }
    return count;
}

void TPreviewTreeModel::Clear() {
    // Inside a fill the reset is already open, so it is neither begun nor ended a second time
    // here.
    if (!updating_) beginResetModel();
    root_.Children.clear();
    // The slots point at items that have just been destroyed, so they must be emptied together
    // with the tree. AddShownFile enlarges the list when a folder lies deeper than its slots
    // reach.
    LastFolderItems.assign(100, nullptr);
    MaxDepth = 0;
    PreviousItem = nullptr;
    PreviousItemNum = 0;
    if (!updating_) endResetModel();
}

// Opens the model reset that EndFill closes. While updating_ is set, appendChild and DeleteItem
// send no row signals, since the views reread everything at the end of the reset. Calling it again
// before EndFill restarts the fill without a second beginResetModel.
void TPreviewTreeModel::BeginFill(bool Expanded, int32_t Reserve) {
    if (!updating_) beginResetModel();
    updating_ = true;
    root_.Children.clear();
    root_.Children.reserve(size_t(std::max(0, Reserve)) + 1);
    LastFolderItems.assign(100, nullptr);
    MaxDepth = 0;
    PreviousItem = nullptr;
    PreviousItemNum = 0;
    ExpandedTree = Expanded;
}

void TPreviewTreeModel::EndFill(int32_t RowCount) {
    // The last item sent may have been dropped afterwards with no further row to replace it. With
    // RowCount 5 the valid rows are 0 to 4, so an item kept as row 5 is removed. This happens
    // while updating_ is still set, so no row signals are sent within the reset.
    if (PreviousItem && PreviousItemNum >= RowCount) DeleteItem(PreviousItem);
    PreviousItem = nullptr;
    if (updating_) {
        updating_ = false;
        endResetModel();
    }
}

// Destroys the item with its whole subtree; pointers to it held elsewhere, as in LastFolderItems
// or PreviousItem, are for the caller to clear.
void TPreviewTreeModel::DeleteItem(TPreviewItem* Item) {
    if (!Item || !Item->Parent) return;
    TPreviewItem* parent = Item->Parent;
    const int row = Item->Index;
    // Index must agree with the item's real place in its parent; if it doesn't, nothing is
    // deleted.
    if (row < 0 || row >= int(parent->Children.size()) || parent->Children[size_t(row)].get() != Item) return;
    if (!updating_) beginRemoveRows(IndexOf(parent), row, row);
    parent->Children.erase(parent->Children.begin() + row);
    // Later siblings move up by one and their stored Index must follow, because IndexOf builds
    // model indexes from it.
    for (size_t i = size_t(row); i < parent->Children.size(); ++i) parent->Children[i]->Index = int(i);
    if (!updating_) endRemoveRows();
}

// A null Parent means the root. The item goes to the end, so siblings stay in the order in which
// they are added, and the parent keeps ownership while the caller gets a plain pointer.
TPreviewItem* TPreviewTreeModel::appendChild(TPreviewItem* Parent, int32_t Row, TFileListEntry* E) {
    if (!Parent) Parent = &root_;
    const int at = int(Parent->Children.size());
    if (!updating_) beginInsertRows(IndexOf(Parent), at, at);
    auto item = std::make_unique<TPreviewItem>();
    item->Parent = Parent;
    item->Index = at;
    item->Data = Row;
    item->Object = E;
    TPreviewItem* result = item.get();
    Parent->Children.push_back(std::move(item));
    if (!updating_) endInsertRows();
    return result;
}

void TPreviewTreeModel::setCheckBox(TPreviewItem& Item, const TFileListEntry& E) const {
    if (!Profile || !Profile->UseCheckboxesInPreview) return;
    Item.ShowCheckBox = true;
    Item.Checked = !previewTreeNoActionMode(E.CopyMode);
    // When exactly one direction is active the box can always be changed. When both or neither
    // are, a row that starts unchecked stays locked.
    Item.CheckEnabled = Profile->LeftToRight != Profile->RightToLeft || Item.Checked;
}

// Merges the columns over which a long text runs. A move or rename takes 4 to 6 when the right
// side exists and 2 to 4 otherwise, matching where CellText places the move text; a collapsed
// folder takes 2 to 6 for its summary.
void TPreviewTreeModel::mergeForEntry(TPreviewItem& Item, const TFileListEntry& E, bool CollapsedFolder) const {
    if (previewTreeMovingMode(E.CopyMode)) {
        if (E.GetRightExists()) Item.Merge(4, 3);
        else Item.Merge(2, 3);
    } else if (E.GetIsFolder() && CollapsedFolder) {
        Item.Merge(2, 5);
    }
    // Runs last on purpose of its effect on Merge: after a folder's (2, 5) range, the (2, 2) call
    // replaces it and so frees columns 5 and 6 for the second pair.
    if (E.GetFlag97Bit5()) {
        Item.Merge(2, 2);
        Item.Merge(5, 2);
    }
}

QString TPreviewTreeModel::SlotText(const TPreviewItem* Slot) const {
    // The marker prints as its fixed value rather than its address, and an empty slot as eight
    // zeros, which keeps the three kinds of slot apart in the log.
    quintptr value = 0;
    if (Slot == &marker_) value = quintptr(FolderSlotMarkerValue);
    else if (Slot) value = reinterpret_cast<quintptr>(Slot);
    return QString::number(value, 16).toUpper().rightJustified(8, u'0');
}

QString TPreviewTreeModel::SlotDump() const {
    QString line = QStringLiteral("LastFolderItems");
    // Prints levels 0 to MaxDepth only, limited to the slots that exist.
    const int last = std::min<int>(MaxDepth, int(LastFolderItems.size()) - 1);
    for (int i = 0; i <= last; ++i) line += u' ' + SlotText(LastFolderItems[size_t(i)]);
    return line;
}

// Places one row during a fill. A parent slot can hold a folder item, null, which means the row is
// left out, or the marker, which means the row goes under the root. PreviousItem and
// PreviousItemNum are updated only when an item is really added.
void TPreviewTreeModel::AddShownFile(int32_t gRow, TFileListEntry* Entry) {
    if (Unattended || !Entry) return;
    TPreviewItem* const marker = FolderSlotMarker();
    auto& levels = LastFolderItems;
    if (levels.empty()) levels.assign(100, nullptr);
    const int32_t d = Entry->Depth;
    // The list-logging trace of how the row finds its place.
    const bool trace = RunLogDetail(logFileListDetails);
    if (trace) {
        RunLogLine(QStringLiteral("Adding #") + QString::number(gRow) + QStringLiteral(": ") +
                   Entry->GetRelativeFolder() + QStringLiteral("/ ") + Entry->GetName() + QStringLiteral(", depth=") +
                   QString::number(d) + QStringLiteral(" ExpandedTree=") +
                   (ExpandedTree ? QStringLiteral("TRUE") : QStringLiteral("FALSE")));
        RunLogLine(SlotDump());
    }

    // The engine sends a row again when the row it sent last was dropped: that item goes.
    if (PreviousItemNum == gRow && PreviousItem) {
        TPreviewItem* previous = PreviousItem;
        if (trace) {
            const TFileListEntry* shown = previous->Object ? previous->Object : Entry;
            RunLogLine(QStringLiteral("Deleting previous item: ") + shown->GetRelativeFolder() + u'/' +
                       shown->GetName());
        }
        // From here previous is a dead address: the code below only compares it with the slots and
        // does not read through it.
        DeleteItem(previous);
        if (d > 0) {
            int top = -1;
            // Finds the deepest level above the new row that still refers to the deleted item. One
            // item can fill several neighbouring levels, because the repair below copies a
            // fallback folder into a whole run of slots.
            for (int i = std::min<int>(d - 1, int(levels.size()) - 1); i >= 0; --i)
                if (levels[size_t(i)] == previous) {
                    top = i;
                    break;
                }
            if (top >= 0) {
                int bottom = top;
                for (int i = top - 1; i >= 0; --i) {
                    if (levels[size_t(i)] != previous) {
                        bottom = i + 1;
                        break;
                    }
                }
                if (trace)
                    RunLogLine(QStringLiteral("Previous item is from ") + QString::number(bottom) +
                               QStringLiteral(" to ") + QString::number(top));
                if (d < 2) {
                    levels[0] = nullptr;
                } else {
                    if (trace) RunLogLine(QStringLiteral("before FindRepl"));
                    MaxDepth = std::max(MaxDepth, int32_t(top));
                    // Goes up past the run to the nearest slot holding something else and hands
                    // that folder down. With slots A, B, previous and d = 3, top is 2 and the
                    // fallback is B, so the row lands under B. If that slot is null, the run gets
                    // the marker and the row goes to the root instead of being skipped.
                    int i = top - 1;
                    while (i >= 1 && levels[size_t(i)] == previous) --i;
                    TPreviewItem* fallBack = i >= 0 ? levels[size_t(i)] : nullptr;
                    if (fallBack == previous) fallBack = nullptr;
                    for (int j = i + 1; j <= top; ++j) levels[size_t(j)] = fallBack;
                    if (trace) RunLogLine(QStringLiteral("after FindRepl"));
                    for (int j = bottom; j <= top; ++j)
                        if (!levels[size_t(j)]) levels[size_t(j)] = marker;
                }
            }
        }
        // Clears the new row's own depth and everything below it, so that no slot there keeps the
        // deleted item or a folder from its branch.
        if (d >= 0 && d < int32_t(levels.size()))
            std::fill(levels.begin() + d, levels.end(), nullptr);
        PreviousItem = nullptr;
        if (trace) RunLogLine(QStringLiteral("after cleanup"));
    }

    // The parent: none is the root.
    TPreviewItem* parent = nullptr;
    if (d > 0) {
        // A depth beyond the slots has no recorded parent, and the row is attached to the root.
        // When d equals the size, d - 1 is still the last valid slot.
        if (d > int32_t(levels.size())) {
            parent = nullptr;
            if (trace)
                RunLogLine(QStringLiteral("Entry.Depth>Length(LastFolderItems): ") + QString::number(d) +
                           QStringLiteral(" for ") + Entry->GetName() + QStringLiteral(" in ") +
                           Entry->GetRelativeFolder());
        } else {
            TPreviewItem* slot = levels[size_t(d - 1)];
            if (trace)
                RunLogLine(QStringLiteral("thisParent:=LastFolderItems[") + QString::number(d - 1) +
                           QStringLiteral("] = ") + SlotText(slot));
            // Null means that no folder was recorded for this level, which is how the contents of
            // a folder left out of a collapsed tree are skipped too.
            if (!slot) return;
            parent = slot == marker ? nullptr : slot;
            // A collapsed fill stops at two levels: top-level items, and a child below them.
            if (!ExpandedTree && parent && parent->Level() >= 1) return;
        }
    }
    const bool folder = Entry->GetIsFolder();
    if (!ExpandedTree && parent && !parent->Children.empty()) {
        // The parent already has its one child, so this folder gets no item. Emptying its slot and
        // the deeper ones makes the rows inside it meet a null slot and drop out, instead of
        // landing under an older folder of the same depth.
        if (folder && d >= 0 && d < int32_t(levels.size())) std::fill(levels.begin() + d, levels.end(), nullptr);
        if (trace) RunLogLine(QStringLiteral("Exiting due to not Expanded"));
        return;
    }
    if (folder) {
        // The folder must lie within its parent; otherwise a shallower folder holds it.
        int depth = d - 1;
        if (trace) RunLogLine(QStringLiteral("ParentDepth:") + QString::number(depth));
        const QString relFolder = Entry->GetRelativeFolder();
        // Climbs one level at a time while the parent's path does not contain the folder. Reaching
        // the marker, an empty slot or level 0 without a match leaves the parent null, which is
        // the root.
        while (parent && parent->Object && !IsPathWithin(relFolder, parent->Object->GetRelativePath(true), false)) {
            --depth;
            if (depth < 0) {
                parent = nullptr;
                break;
            }
            TPreviewItem* slot = depth < int(levels.size()) ? levels[size_t(depth)] : nullptr;
            parent = slot == marker ? nullptr : slot;
        }
        if (trace)
            RunLogLine(QStringLiteral("Final ParentDepth:") + QString::number(depth) + QStringLiteral(" thisParent=") +
                       SlotText(parent));
    }
    // The climb may have chosen another parent, so the one-child limit is tested again. A nested
    // file with no parent item is left out as well, as it would otherwise appear among the
    // top-level rows.
    if (!ExpandedTree) {
        if (parent && !parent->Children.empty()) {
            if (trace) RunLogLine(QStringLiteral("Exiting due to not Expanded (2)"));
            return;
        }
        if (!parent && d > 0 && !folder) {
            if (trace) RunLogLine(QStringLiteral("Exiting due to not Expanded (3)"));
            return;
        }
    }

    TPreviewItem* item = appendChild(parent, gRow, Entry);
    setCheckBox(*item, *Entry);
    mergeForEntry(*item, *Entry, folder && !ExpandedTree);
    // A fully built tree has every row already; a collapsed one adds them on expansion.
    item->ChildrenLoaded = ExpandedTree;
    if (folder && d >= 0) {
        if (d >= int32_t(levels.size())) {
            const size_t old = levels.size();
            // Doubling from d makes room for index d itself: a first folder at depth 100 grows 100
            // slots to 200.
            levels.resize(size_t(2 * d), nullptr);
            std::fill(levels.begin() + std::min<size_t>(old, size_t(d)), levels.end(), nullptr);
        }
        levels[size_t(d)] = item;
        MaxDepth = std::max(MaxDepth, d);
        if (trace) RunLogLine(QStringLiteral("added thisItem (depth=") + QString::number(d) + u')');
    }
    // Remembered so that the next call with the same row number, or EndFill, can take this item
    // back.
    PreviousItem = item;
    PreviousItemNum = gRow;
}

// Adds a row outside the fill. With Recurse set, a folder also gets its first shown descendant as
// a single child, added without recursion, so that the view offers an expander; ItemExpanding
// later completes the list.
TPreviewItem* TPreviewTreeModel::AddPreviewItem(TPreviewItem* Parent, int32_t Row, bool Recurse, TFileListEntry* E) {
    if (!E) return nullptr;
    TPreviewItem* item = appendChild(Parent, Row, E);
    setCheckBox(*item, *E);
    if (E->GetIsFolder() && Recurse && Profile && Profile->FileList) {
        const TFileList& list = *Profile->FileList;
        const QList<int32_t>& rows = Profile->RowIdx;
        const int32_t shown = Profile->ShownEntryCount;
        for (int32_t r = Row + 1; r < shown && r < rows.size(); ++r) {
            const int32_t at = rows[r];
            if (at < 0 || at >= list.size()) break;
            TFileListEntry* next = list[at];
            // The scan relies on a folder's contents following it directly at greater depth; the
            // first row at the same or a smaller depth ends the folder.
            if (next->Depth <= E->Depth) break;
            if (next->GetActionFlagBit2()) {
                AddPreviewItem(item, r, false, next);
                break;
            }
        }
        if (!item->Children.empty()) item->Merge(2, 5);
    }
    if (previewTreeMovingMode(E->CopyMode)) {
        if (E->GetRightExists()) item->Merge(4, 3);
        else item->Merge(2, 3);
    }
    if (E->GetFlag97Bit5()) {
        item->Merge(2, 2);
        item->Merge(5, 2);
    }
    return item;
}

// Replaces the single child of a collapsed folder by the full list of its direct shown children.
// ChildrenLoaded is set before the other tests, so each item goes through this once and a second
// expansion adds no duplicates.
void TPreviewTreeModel::ItemExpanding(TPreviewItem* Item) {
    if (!Item || !Item->Object || Item->ChildrenLoaded || !Profile || !Profile->FileList) return;
    Item->ChildrenLoaded = true;
    // A folder's child comes after it in the rows, so a child at row 0 cannot be a real one; any
    // number of children other than one means there is nothing to complete.
    if (Item->Children.size() != 1 || Item->Children[0]->Data == 0 || !Item->Object->GetIsFolder()) return;
    const TFileList& list = *Profile->FileList;
    const QList<int32_t>& rows = Profile->RowIdx;
    TPreviewItem* child = Item->Children[0].get();
    int32_t start = child->Data + 1;
    // A file stays and scanning goes on after it. A folder without children is removed and scanned
    // again, so that AddPreviewItem can give it its own first child: with the child at row 7, a
    // file starts the scan at 8, a bare folder at 7. Its row must be read before DeleteItem
    // destroys it.
    if (child->Object && child->Object->GetIsFolder() && child->Children.empty()) {
        start = child->Data;
        DeleteItem(child);
    }
    // RowIdx turns a shown row into a position in the file list; TreeNode refers to such positions
    // counted from 1, hence the node - 1 below, and 0 means no parent.
    const int32_t folderIndex = rows.value(Item->Data, -1);
    for (int32_t r = start; r < Profile->ShownEntryCount && r < rows.size(); ++r) {
        const int32_t at = rows[r];
        if (at < 0 || at >= list.size()) break;
        TFileListEntry* e = list[at];
        if (e->Depth <= Item->Object->Depth) break;
        if (!e->GetActionFlagBit2()) continue;
        // The folder must be the entry's nearest shown ancestor.
        int32_t node = e->TreeNode;
        bool nearest = false;
        // Follows the parent links upward. The step limit of one list length ends the walk even if
        // the links form a circle.
        for (qsizetype steps = 0; node > 0 && node <= list.size() && steps < list.size(); ++steps) {
            if (node - 1 == folderIndex) {
                nearest = true;
                break;
            }
            // Another shown folder lies in between, so the entry belongs under that one and
            // appears when it is expanded.
            if (list[node - 1]->GetActionFlagBit2()) break;
            node = list[node - 1]->TreeNode;
        }
        if (nearest) AddPreviewItem(Item, r, true, e);
    }
}

// A collapsed folder joins columns 2 to 6 for its summary and an open one gives them back. Moved
// and renamed folders keep their ranges, which carry the move text.
void TPreviewTreeModel::ItemExpandedChanged(TPreviewItem* Item, bool Expanded) {
    if (!Item || !Item->Object) return;
    Item->Expanded = Expanded;
    if (!Item->Object->GetIsFolder() || previewTreeMovingMode(Item->Object->CopyMode)) return;
    if (Expanded) Item->Split(2);
    else Item->Merge(2, 5);
    // The change touches span, text and alignment of several columns, so the whole row is
    // reported.
    const QModelIndex first = IndexOf(Item, 0), last = IndexOf(Item, PreviewColumnCount - 1);
    emit dataChanged(first, last);
}

// Decides for both dateText and AlignmentOf whether the summary stands in a row, so text and
// alignment agree. An open folder, a printout or a move text in that place rules it out.
bool TPreviewTreeModel::ShowsFolderSummary(const TPreviewItem& Item) const {
    const TFileListEntry* e = Item.Object;
    if (!e || !e->GetIsFolder() || Printing) return false;
    if (previewTreeMovingMode(e->CopyMode) && e->GetFlag5()) return false;
    return !Item.Expanded && !Item.Children.empty() && e->GetFolderInfo();
}

QString TPreviewTreeModel::FolderSummary(const TFileListEntry& E) const {
    const FolderInfo* info = E.GetFolderInfo();
    if (!info) return QString();
    // The "<html>" start makes PreviewCellDocumentHtml treat the text as markup and turn the codes
    // 232 and 231 into arrows. Three files to the right with 0 bytes read "Copy", the right arrow
    // and 3, with no size in brackets.
    QString s = QStringLiteral("<html>&nbsp;");
    if (info->CountL2R > 0 || info->CountR2L > 0) {
        s += QStringLiteral("Copy");
        const auto direction = [&s](int Code, int32_t Count, int64_t Bytes) {
            if (Count <= 0) return;
            s += QStringLiteral(" <font face=\"WingDings\">") + QString::number(Code) + QStringLiteral("</font> ") +
                 QString::number(Count);
            s += Bytes > 0 ? QStringLiteral(" (") + SizeToStr(QString(), Bytes) + QStringLiteral(")&nbsp;")
                           : QStringLiteral("&nbsp;");
        };
        direction(232, info->CountL2R, info->BytesL2R);
        direction(231, info->CountR2L, info->BytesR2L);
        s += QStringLiteral("&nbsp;&nbsp;&nbsp;");
    }
    if (info->CountDelete > 0)
        s += QStringLiteral("<b>Delete</b>: ") + QString::number(info->CountDelete) + QStringLiteral("&nbsp;&nbsp;&nbsp;");
    if (info->CountMove > 0) s += QStringLiteral("<b>Move</b>: ") + QString::number(info->CountMove);
    return s;
}

bool TPreviewTreeModel::mindSeconds(const TFileListEntry& E) const {
    // False when either the profile or the entry itself asks for seconds to be ignored; used for
    // both the shown date and the colour comparison, so they follow the same rule.
    return !(Profile && Profile->IgnoreSeconds) && !(E.Flags & kIgnoreSecondsBit);
}

// An empty result tells dateText to go on to the ordinary date. The MOVE text is plain and gets
// escaped when drawn, whereas the RENAME text is markup already, so its target must be escaped
// here.
QString TPreviewTreeModel::moveText(const TFileListEntry& E) const {
    const QString target = E.GetConflictReason();
    if (E.CopyMode == cmMove) return E.GetFlag2() ? QString() : QStringLiteral("  MOVE to ") + target;
    if (E.GetIsFolder() && E.GetFlag2()) return QString();
    return QStringLiteral("<html><b>&nbsp;&nbsp;RENAME TO ") + target.toHtmlEscaped() + QStringLiteral("</b>");
}

// The left date column also carries the longer texts, tried in order: move text, folder summary,
// and the folder mark when printing. The right column goes straight to share description or date.
QString TPreviewTreeModel::dateText(const TPreviewItem& Item, const TFileListEntry& E, bool Left) const {
    const bool moving = previewTreeMovingMode(E.CopyMode) && E.GetFlag5();
    if (Left) {
        if (moving && E.GetLeftExists()) {
            const QString text = moveText(E);
            if (!text.isEmpty()) return text;
        }
        if (!moving && ShowsFolderSummary(Item)) return FolderSummary(E);
        if (Printing && E.GetIsFolder()) return QStringLiteral("<DIR>");
    }
    if (!(Left ? E.GetLeftExists() : E.GetRightExists())) return QString();
    // A share entry's size holds the number of its share: the share's description stands there.
    if (E.GetFlag97Bit5() && Profile) {
        // Share numbers count from 1 and the list from 0, so number 3 reads element 2. A number
        // that fails the check falls through to the date.
        const int64_t index = Left ? E.LeftSize : E.RightSize;
        if (index > 0 && (Left ? Profile->LeftShareInfoIndexOK(index) : Profile->RightShareInfoIndexOK(index)))
            return (Left ? Profile->LeftShareInfo : Profile->RightShareInfo)[index - 1].Remark;
    }
    const QString text = FileTimeToStr(Left ? E.LeftTime : E.RightTime, mindSeconds(E), false);
    // An unknown time is shown as an empty cell, not as the word for it.
    return text == txtUnknown() ? QString() : text;
}

QString TPreviewTreeModel::sizeText(const TFileListEntry& E, bool Left) const {
    if (!(Left ? E.GetLeftExists() : E.GetRightExists())) return QString();
    if (Left ? E.GetFlag9() : E.GetFlag10()) return QStringLiteral("<SYMLINK>");
    const bool folder = Left ? E.GetIsFolder() : E.GetRightIsFolder();
    if (!folder) return SizeTextForWindows(Left ? E.LeftSize : E.RightSize);
    if (const FolderInfo* info = E.GetFolderInfo()) {
        const int64_t total = Left ? info->BytesLeftShown : info->BytesRightShown;
        if (total > 0) return SizeTextForWindows(total);
    }
    // A folder without a positive byte total is named as such only when the other side holds a
    // file, where the two kinds differ; otherwise the cell stays empty.
    const bool otherIsFile = Left ? (E.GetRightExists() && !E.GetRightIsFolder()) : (E.GetLeftExists() && !E.GetIsFolder());
    return otherIsFile ? QStringLiteral("<DIR>") : QString();
}

QString TPreviewTreeModel::displayPath(const TFileListEntry& E) const {
    return Profile ? E.GetResolvedRelativeFolder(Profile->RealLeftPath, Profile->RealRightPath) : QString();
}

QString TPreviewTreeModel::nameText(const TPreviewItem& Item, const TFileListEntry& E) const {
    if (Printing && E.GetIsFolder()) return NormalizePath(E.GetRelativePath(true), u'/').mid(1);
    if (E.GetIsFolder() && Profile && Profile->FileList && E.TreeNode > 0 && E.TreeNode <= Profile->FileList->size()) {
        const TFileListEntry* parentEntry = (*Profile->FileList)[E.TreeNode - 1];
        const TFileListEntry* treeParent = Item.Parent ? Item.Parent->Object : nullptr;
        // The tree may hang a folder under a higher one than its real parent when the folders
        // between are not shown. The name then includes the missing part: path a/b/c under the
        // item for a gives "b/c". An entry with an empty relative folder keeps its plain name
        // unless it is "..".
        if (treeParent != parentEntry && !(E.GetRelativeFolder().isEmpty() && E.GetName() != QLatin1String(".."))) {
            QString path = displayPath(E);
            if (treeParent) {
                const QString above = displayPath(*treeParent);
                // Cutting off the parent's path can leave a leading slash, which the loop below
                // removes.
                if (!above.isEmpty() && IsPathWithin(path, above, false)) path = path.mid(above.size());
            }
            while (path.startsWith(u'/')) path.remove(0, 1);
            return path;
        }
    }
    return E.GetName();
}

// Column 0 is the running number, 1 the name, 2 and 3 date and size on the left, 4 the action, 5
// and 6 date and size on the right. Without a file list all cells are empty.
QString TPreviewTreeModel::CellText(const TPreviewItem& Item, int Column) const {
    const TFileListEntry* e = Item.Object;
    if (!e || !Profile || !Profile->FileList) return QString();
    switch (Column) {
    case 0: return e->PreviewIndex > 0 ? QString::number(e->PreviewIndex) : QString();
    case 1: return nameText(Item, *e);
    case 2: return dateText(Item, *e, true);
    case 3: return sizeText(*e, true);
    case 4:
        if (!previewTreeMovingMode(e->CopyMode)) return Profile->GetCopyModeString(e->CopyMode, e->Flags, e->ActionFlags, true);
        // Filled only when the right side exists, the case in which columns 4 to 6 are merged;
        // with a left side, dateText puts the text in column 2.
        if (e->GetFlag5() && e->GetRightExists()) return moveText(*e);
        return QString();
    case 5: return dateText(Item, *e, false);
    case 6: return sizeText(*e, false);
    default: return QString();
    }
}

QString TPreviewTreeModel::FontOf(const TPreviewItem& Item, int Column) const {
    if (Column != 4 || !Item.Object || !Profile) return QString();
    const TFileListEntry* e = Item.Object;
    // A short form of at most two characters counts as a symbol and selects the arrow font; a
    // longer one is a word. PreviewCellDocumentHtml uses the face to decide whether digits are
    // arrow codes.
    return Profile->GetCopyModeString(e->CopyMode, e->Flags, e->ActionFlags, false).size() <= 2 ? QStringLiteral("WingDings")
                                                                                                 : QStringLiteral("Tahoma");
}

Qt::Alignment TPreviewTreeModel::AlignmentOf(const TPreviewItem& Item, int Column) const {
    // Only the first column of a range wider than one counts, since its text runs across the whole
    // range and reads from the left.
    const bool master = Item.MasterOf(Column) == Column && Item.MasterOf(Column) >= 0 &&
                        [&] {
                            int count = 0;
                            Item.MasterOf(Column, &count);
                            return count > 1;
                        }();
    switch (Column) {
    case 4: return (master ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
    case 2:
    case 3:
    case 5:
    case 6:
        if (master || ShowsFolderSummary(Item)) return Qt::AlignLeft | Qt::AlignVCenter;
        return ((Column == 3 || Column == 6) ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// Sets both colours in all cases; without an entry or file list they stay black on white. The
// background is a gradient over the columns that runs along the copy direction.
void TPreviewTreeModel::GetItemColors(const TFileListEntry* E, int Column, QColor& Background, QColor& Text) const {
    Background = Qt::white;
    Text = Qt::black;
    if (!E || !Profile || !Profile->FileList) return;
    const QColor white = Qt::white;
    QColor start = white, end = white;
    int step = 0;
    const TCopyMode mode = E->CopyMode;
    if (E->GetIsFolder()) {
        // The strong end lies on the side copied to or from according to the mode: a left-to-right
        // folder goes from 124 in red at column 0 through 170 at column 3 to 216 at column 6.
        const QColor strong = rgb(124, 198, 241), light = rgb(216, 228, 248);
        if (mode == cmLeftToRight) start = strong, end = light;
        else if (mode == cmRightToLeft) start = light, end = strong;
        else start = end = strong;
        step = Column;
    } else {
        if (Column == 0) return;
        const bool bad = (E->Flags & CompareBad) != 0;
        const QColor purple = rgb(128, 0, 128), red = rgb(255, 0, 0), maroon = rgb(128, 0, 0);
        const bool sizes = Column == 3 || Column == 6, dates = Column == 2 || Column == 5;
        switch (mode) {
        case cmLeftToRight:
            Text = bad ? purple : rgb(0, 0, 128);
            // Red marks a size or date column in which the side being copied from is smaller or
            // compares as earlier; it overrides the purple of a bad comparison.
            if ((sizes && E->LeftSize < E->RightSize) ||
                (dates && CompareFileTimes(E->LeftTime, E->RightTime, mindSeconds(*E)) < 0))
                Text = red;
            break;
        case cmRightToLeft:
            Text = bad ? purple : maroon;
            if ((sizes && E->RightSize < E->LeftSize) ||
                (dates && CompareFileTimes(E->LeftTime, E->RightTime, mindSeconds(*E)) > 0))
                Text = red;
            break;
        case cmConflict: Text = purple; break;
        case cmMove:
        case cmRename:
            if (E->GetFlag5() && !E->GetFlag2()) Text = rgb(0, 128, 0);
            break;
        case cmDelete: {
            // Black is for columns on a side that the profile's directions do not write to. With
            // only LeftToRight set, columns 1 to 3 are black and 5 and 6 are coloured; with both
            // directions set no column is black.
            const bool black = ((Column == 2 || Column == 3) && !Profile->RightToLeft) ||
                               ((Column == 5 || Column == 6) && !Profile->LeftToRight) ||
                               (Column == 1 && !(Profile->LeftToRight && Profile->RightToLeft));
            Text = black ? QColor(Qt::black) : (E->ActionFlags & 0x1) ? maroon : red;
            break;
        }
        default: break;
        }
        // Odd numbers get a grey stripe and even ones a nearly white one. An odd left-to-right row
        // runs from 234 to 244, so column 4, at step 3 of 6, has 234 + 10 * 3 / 6 = 239.
        if (E->PreviewIndex % 2 != 0) {
            start = end = rgb(234, 234, 234);
            if (mode == cmLeftToRight) end = rgb(244, 244, 244);
            if (mode == cmRightToLeft) start = rgb(244, 244, 244);
        } else {
            if (mode == cmLeftToRight) start = rgb(250, 250, 250);
            if (mode == cmRightToLeft) end = rgb(250, 250, 250);
        }
        step = Column - 1;
    }
    if (start != white || end != white) Background = MixColors(start, end, step, 6);
}

QModelIndex TPreviewTreeModel::index(int Row, int Column, const QModelIndex& Parent) const {
    if (Column < 0 || Column >= PreviewColumnCount || Row < 0) return QModelIndex();
    // Only column 0 has children, as is usual in Qt tree models; rowCount and parent keep to the
    // same rule.
    if (Parent.isValid() && Parent.column() != 0) return QModelIndex();
    const TPreviewItem* parent = ItemOf(Parent);
    if (Row >= int(parent->Children.size())) return QModelIndex();
    return createIndex(Row, Column, parent->Children[size_t(Row)].get());
}

QModelIndex TPreviewTreeModel::parent(const QModelIndex& Child) const {
    if (!Child.isValid()) return QModelIndex();
    const TPreviewItem* item = ItemOf(Child);
    // For a top-level item the parent is the root, and IndexOf turns that into the invalid index
    // Qt expects.
    return IndexOf(item->Parent, 0);
}

int TPreviewTreeModel::rowCount(const QModelIndex& Parent) const {
    if (Parent.isValid() && Parent.column() != 0) return 0;
    return int(ItemOf(Parent)->Children.size());
}

int TPreviewTreeModel::columnCount(const QModelIndex&) const { return PreviewColumnCount; }

bool TPreviewTreeModel::hasChildren(const QModelIndex& Parent) const { return rowCount(Parent) > 0; }

QVariant TPreviewTreeModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid()) return QVariant();
    const TPreviewItem& item = *ItemOf(Index);
    const int column = Index.column();
    switch (Role) {
    case Qt::DisplayRole: return CellText(item, column);
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        QColor background, text;
        GetItemColors(Profile && Profile->FileList ? item.Object : nullptr, column, background, text);
        return Role == Qt::BackgroundRole ? background : text;
    }
    case Qt::TextAlignmentRole: return QVariant::fromValue(AlignmentOf(item, column));
    case Qt::CheckStateRole:
        if (column == 1 && item.ShowCheckBox) return item.Checked ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    case Qt::ToolTipRole:
        // The full name over the name column; a folder row's relative path elsewhere.
        if (column == 1) return CellText(item, column);
        if (item.Object && item.Object->GetIsFolder()) return item.Object->GetRelativePath(true);
        return QVariant();
    // Tells the delegate how to draw the cell: 1 for a cell of its own, the column count for the
    // first of a range, and -1 for the covered ones.
    case PreviewSpanRole: {
        int count = 0;
        const int master = item.MasterOf(column, &count);
        if (master < 0) return 1;
        return master == column ? count : -1;
    }
    case PreviewFontRole: return FontOf(item, column);
    default: return QVariant();
    }
}

bool TPreviewTreeModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
    if (!Index.isValid() || Role != Qt::CheckStateRole || Index.column() != 1) return false;
    TPreviewItem& item = *ItemOf(Index);
    if (!item.ShowCheckBox || !item.CheckEnabled) return false;
    // A partly checked value counts as unchecked. Only the item changes here, not its entry;
    // OnChecked is called last, when item and view already agree, to pass the change on.
    item.Checked = Value.toInt() == Qt::Checked;
    emit dataChanged(Index, Index, {Qt::CheckStateRole});
    if (OnChecked) OnChecked(&item);
    return true;
}

Qt::ItemFlags TPreviewTreeModel::flags(const QModelIndex& Index) const {
    if (!Index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TPreviewItem& item = *ItemOf(Index);
    // Uses the same conditions as setData, so a box that looks changeable is one that accepts the
    // change.
    if (Index.column() == 1 && item.ShowCheckBox && item.CheckEnabled) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TPreviewTreeModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Section < 0 || Section >= PreviewColumnCount) return QVariant();
    if (Role == Qt::DisplayRole) return Captions.value(Section);
    if (Role == Qt::TextAlignmentRole) return QVariant::fromValue(HeaderAlignments.value(Section));
    return QVariant();
}

void TPreviewTreeModel::SetHeaderAlignment(int Section, Qt::Alignment Alignment) {
    if (Section < 0 || Section >= PreviewColumnCount) return;
    // Vertical centring is always added, so callers need to give only the horizontal part.
    HeaderAlignments[Section] = Alignment | Qt::AlignVCenter;
    emit headerDataChanged(Qt::Horizontal, Section, Section);
}

// ---- The delegate.

TPreviewItemDelegate::TPreviewItemDelegate(QTreeView* View) : QStyledItemDelegate(View), view_(View) {}

// The style draws check box, selection and focus with the text removed, and the text then goes on
// top as an HTML document, which allows bold words and arrows within one cell.
void TPreviewItemDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    const int span = Index.data(PreviewSpanRole).toInt();
    if (span < 0) return;  // drawn by the master of its range
    QStyleOptionViewItem option = Option;
    initStyleOption(&option, Index);
    if (span > 1 && view_) {
        // Widens the cell over the columns that follow it in its range; those columns return early
        // above and so do not paint over it.
        int width = option.rect.width();
        for (int c = Index.column() + 1; c < Index.column() + span && c < PreviewColumnCount; ++c)
            width += view_->header()->sectionSize(c);
        option.rect.setWidth(width);
    }
    const QString text = option.text;
    option.text.clear();
    Painter->save();
    Painter->setClipRect(option.rect);
    // Fills the widened rectangle itself, but leaves selected cells to the style's highlight.
    if (!(option.state & QStyle::State_Selected)) Painter->fillRect(option.rect, option.backgroundBrush);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &option, Painter, widget);
    // Asking the style for the text area keeps the text clear of the check box.
    QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
    if (textRect.isEmpty()) textRect = option.rect;

    QTextDocument doc;
    doc.setDefaultFont(option.font);
    doc.setDocumentMargin(1);
    doc.setHtml(PreviewCellDocumentHtml(text, Index.data(PreviewFontRole).toString()));
    QTextOption textOption = doc.defaultTextOption();
    textOption.setAlignment(option.displayAlignment & Qt::AlignHorizontal_Mask);
    textOption.setWrapMode(QTextOption::NoWrap);
    doc.setDefaultTextOption(textOption);
    // Alignment works within the text width, so the document must be given the cell's width even
    // though wrapping is off.
    doc.setTextWidth(textRect.width());
    QAbstractTextDocumentLayout::PaintContext context;
    const QColor foreground = Index.data(Qt::ForegroundRole).value<QColor>();
    context.palette.setColor(QPalette::Text, (option.state & QStyle::State_Selected)
                                                 ? option.palette.color(QPalette::HighlightedText)
                                                 : (foreground.isValid() ? foreground : QColor(Qt::black)));
    // Centres the text vertically: 16 pixels of text in a height of 20 start 2 lower. Taller text
    // starts at the top rather than above the cell.
    const int y = textRect.top() + std::max(0, (textRect.height() - int(doc.size().height())) / 2);
    Painter->translate(textRect.left(), y);
    // Set after the translation, so the rectangle starts at 0, 0; it replaces the earlier clip and
    // holds long texts inside the text area.
    Painter->setClipRect(QRect(0, 0, textRect.width(), textRect.height()));
    doc.documentLayout()->draw(Painter, context);
    Painter->restore();
}

QSize TPreviewItemDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    QSize size = QStyledItemDelegate::sizeHint(Option, Index);
    // The standard height is raised if needed to the font height plus 4 pixels, more than the
    // document's margin of 1 above and below takes.
    size.setHeight(std::max(size.height(), Option.fontMetrics.height() + 4));
    return size;
}
