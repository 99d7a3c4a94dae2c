// The tree of the synchronization preview: a model whose items carry a shown row of the comparison
// list (its row number and its entry) and compute every cell's text and colours when the view asks
// for them, the fill that turns the engine's rows into items (one call per shown row, folders
// remembered per depth), folders filled on their first expansion, and the delegate that draws the
// cells: HTML texts, merged cell ranges, and the action arrows (codes of a symbol font) as Unicode
// arrows.
//
// GUI thread only. Failure contract: cells without entry or profile are empty and white; the colour
// blending raises EIntOverflow on an overflowing channel (the colours in use cannot cause it).
#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QList>
#include <QPair>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <vector>

class QTreeView;
class TFileListEntry;
class tSyncProfilePrep;

inline constexpr int PreviewColumnCount = 7;

// One item of the tree.
struct TPreviewItem {
    TPreviewItem* Parent = nullptr;
    std::vector<std::unique_ptr<TPreviewItem>> Children;
    // The row of the engine's table of shown rows, and the entry of that row.
    int32_t Data = 0;
    TFileListEntry* Object = nullptr;
    bool ShowCheckBox = false;
    bool Checked = false;
    bool CheckEnabled = true;
    bool Expanded = false;
    // The rows below a collapsed folder were added (on its first expansion).
    bool ChildrenLoaded = false;
    // Position among the parent's children.
    int Index = 0;
    // Merged cell ranges: first column and number of columns.
    QList<QPair<int, int>> Merged;

    // The master column of the merged range that holds Column, -1 outside any; Count gets its size.
    int MasterOf(int Column, int* Count = nullptr) const;
    void Merge(int First, int Count);
    // Splits the range whose master is First.
    void Split(int First);
    // The level below the root: 0 for a first-level item.
    int Level() const;
};

// Roles the delegate and the tests read beside the display text and the colours.
enum TPreviewRole {
    // Master of a merged range: its number of columns; a cell it covers: -1; else 1.
    PreviewSpanRole = Qt::UserRole + 1,
    // The font face of the cell ("WingDings" for arrow codes), empty for the tree's font.
    PreviewFontRole,
};

// a + trunc((b − a) × Step / Steps); EIntOverflow when the product does not fit 32 bits.
int MixChannel(int A, int B, int Step, int Steps);
// Channel by channel.
QColor MixColors(const QColor& A, const QColor& B, int Step, int Steps);
// The HTML a cell's text is drawn from: texts beginning "<html>" are HTML, any other is plain
// text; arrow codes in a "WingDings" face (or a whole cell in that face) become arrows.
QString PreviewCellDocumentHtml(const QString& Text, const QString& Face);
// The arrow of a code of the symbol font, empty for an unknown code.
QString PreviewArrowForCode(int Code);

class TPreviewTreeModel : public QAbstractItemModel {
public:
    explicit TPreviewTreeModel(QObject* Parent = nullptr);
    ~TPreviewTreeModel() override;

    tSyncProfilePrep* Profile = nullptr;
    bool Printing = false;
    // Runs after the user ticked or unticked an item.
    std::function<void(TPreviewItem*)> OnChecked;
    // Captions and alignments of the header sections.
    QStringList Captions;
    QList<Qt::Alignment> HeaderAlignments;

    // ---- Fill state: one slot per depth holding the folder item last added there, none, or the
    // marker of a folder lying at the root.
    std::vector<TPreviewItem*> LastFolderItems;
    int32_t MaxDepth = 0;
    TPreviewItem* PreviousItem = nullptr;
    int32_t PreviousItemNum = 0;
    bool ExpandedTree = true;
    // The run is unattended: nothing is added.
    bool Unattended = false;
    TPreviewItem* FolderSlotMarker() { return &marker_; }
    // What the list-logging trace writes for a slot: the item's address, the marker as
    // FolderSlotMarkerValue, an empty slot as 0, each as at least 8 hexadecimal digits.
    static constexpr int32_t FolderSlotMarkerValue = 2147483647;
    QString SlotText(const TPreviewItem* Slot) const;
    // "LastFolderItems" and the slots from depth 0 to MaxDepth.
    QString SlotDump() const;

    TPreviewItem& Root() { return root_; }
    TPreviewItem* ItemOf(const QModelIndex& Index) const;
    QModelIndex IndexOf(const TPreviewItem* Item, int Column = 0) const;
    int ItemCount() const;

    // Removes every item (the fill state too).
    void Clear();
    // A fill: the tree is in update mode between Begin and End; Reserve is the expected count.
    void BeginFill(bool Expanded, int32_t Reserve);
    // One shown row of the engine.
    void AddShownFile(int32_t gRow, TFileListEntry* Entry);
    // RowCount rows were produced: the last item is dropped when its row is no longer among them.
    void EndFill(int32_t RowCount);
    bool Updating() const { return updating_; }

    // A new last child of Parent for the row; a folder with Recurse carries its first shown
    // descendant.
    TPreviewItem* AddPreviewItem(TPreviewItem* Parent, int32_t Row, bool Recurse, TFileListEntry* E);
    // Adds the rows a collapsed folder carries only one of; then the item counts as expanded.
    void ItemExpanding(TPreviewItem* Item);
    // A folder item was expanded or collapsed: its summary cell is split or merged again.
    void ItemExpandedChanged(TPreviewItem* Item, bool Expanded);
    void DeleteItem(TPreviewItem* Item);

    // ---- The cells.
    QString CellText(const TPreviewItem& Item, int Column) const;
    // Background and text colour of a cell.
    void GetItemColors(const TFileListEntry* E, int Column, QColor& Background, QColor& Text) const;
    QString FontOf(const TPreviewItem& Item, int Column) const;
    Qt::Alignment AlignmentOf(const TPreviewItem& Item, int Column) const;
    // The item shows the summary of a collapsed folder in its date column.
    bool ShowsFolderSummary(const TPreviewItem& Item) const;
    QString FolderSummary(const TFileListEntry& E) const;

    QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    void SetHeaderAlignment(int Section, Qt::Alignment Alignment);

private:
    TPreviewItem root_;
    TPreviewItem marker_;
    bool updating_ = false;

    TPreviewItem* appendChild(TPreviewItem* Parent, int32_t Row, TFileListEntry* E);
    void setCheckBox(TPreviewItem& Item, const TFileListEntry& E) const;
    void mergeForEntry(TPreviewItem& Item, const TFileListEntry& E, bool CollapsedFolder) const;
    QString dateText(const TPreviewItem& Item, const TFileListEntry& E, bool Left) const;
    QString sizeText(const TFileListEntry& E, bool Left) const;
    QString nameText(const TPreviewItem& Item, const TFileListEntry& E) const;
    QString moveText(const TFileListEntry& E) const;
    QString displayPath(const TFileListEntry& E) const;
    bool mindSeconds(const TFileListEntry& E) const;
};

// Draws the cells of the preview: a merged master over its whole range, the cells it covers not
// at all, texts through a text document.
class TPreviewItemDelegate : public QStyledItemDelegate {
public:
    explicit TPreviewItemDelegate(QTreeView* View);
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

private:
    QTreeView* view_;
};
