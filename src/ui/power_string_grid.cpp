/*
 * Connects a column store to Qt's table view. The model holds no texts: it answers counts and cell
 * texts from the grid's current store, and the delegate paints from the same store. Changes come
 * back through the view interface, where the store asks for one cell, the whole view, the editor
 * or the layout to be refreshed. The grid and its store therefore have to be attached and detached
 * together, as SetStore and the destructor do.
 */
#include "ui/power_string_grid.h"

#include <algorithm>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>

namespace {

// Default drawing: the text at 2 pixels from the cell's edges, one line, clipped; then the owner's
// drawing.
class TGridDelegate : public QStyledItemDelegate {
public:
    // A view does not own its delegate, so the grid is made its QObject parent and deletes it.
    explicit TGridDelegate(TPowerStringGrid& Grid) : QStyledItemDelegate(&Grid), grid_(Grid) {}

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        const bool selected = Option.state & QStyle::State_Selected;
        if (grid_.DefaultDrawing) {
            Painter->save();
            if (selected) Painter->fillRect(Option.rect, Option.palette.highlight());
            Painter->setClipRect(Option.rect);
            Painter->setPen(selected ? Option.palette.highlightedText().color() : grid_.palette().color(QPalette::Text));
            Painter->setFont(grid_.font());
            const QRect text = Option.rect.adjusted(2, 2, 0, 0);
            Painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                              grid_.Cells(Index.column(), Index.row()));
            Painter->restore();
        }
        // Saved and restored separately, so the owner starts without the clipping, pen and font of
        // the default drawing, and its own settings do not reach the next cell.
        if (grid_.OnDrawCell) {
            Painter->save();
            grid_.OnDrawCell(Index.column(), Index.row(), Option.rect, *Painter, selected);
            Painter->restore();
        }
    }
    void setEditorData(QWidget* Editor, const QModelIndex& Index) const override {
        // The editor starts with the store's edit text, which OnGetEditText may then replace, not
        // with the model's data.
        QString value = grid_.Store().GetEditText(Index.column(), Index.row());
        if (grid_.OnGetEditText) grid_.OnGetEditText(Index.column(), Index.row(), value);
        if (auto* edit = qobject_cast<QLineEdit*>(Editor)) edit->setText(value);
    }

private:
    TPowerStringGrid& grid_;
};

}  // namespace

int TPowerStringGridModel::rowCount(const QModelIndex& Parent) const {
    // A valid parent means a cell, and cells have no children in a flat table.
    return Parent.isValid() ? 0 : grid_.store_->RowCount();
}
int TPowerStringGridModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : grid_.store_->ColCount();
}
QVariant TPowerStringGridModel::data(const QModelIndex& Index, int Role) const {
    if (Role == Qt::DisplayRole || Role == Qt::EditRole) return grid_.store_->GetCellText(Index.column(), Index.row());
    return {};
}
bool TPowerStringGridModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
    if (Role != Qt::EditRole) return false;
    grid_.store_->SetEditText(Index.column(), Index.row(), Value.toString());
    return true;
}
Qt::ItemFlags TPowerStringGridModel::flags(const QModelIndex& Index) const {
    return QAbstractTableModel::flags(Index) | Qt::ItemIsEditable;
}

TPowerStringGrid::TPowerStringGrid(QWidget* Parent) : QTableView(Parent) {
    model_ = new TPowerStringGridModel(*this);
    setModel(model_);
    setItemDelegate(new TGridDelegate(*this));
    // Neither keys nor clicks open the editor; editing starts only when code asks for it.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    ownStore_.SetView(this);
}

// The store may belong to another object and live on, so it must forget this view. The model is
// detached before it is deleted, while the grid it refers to still exists.
TPowerStringGrid::~TPowerStringGrid() {
    if (store_) store_->SetView(nullptr);
    setModel(nullptr);
    delete model_;
}

// The old store lets go of the view before the new one takes it. Null returns to the grid's own
// store. The reset makes the view read the new counts and texts.
void TPowerStringGrid::SetStore(TColumnStore* Store) {
    store_->SetView(nullptr);
    store_ = Store ? Store : &ownStore_;
    store_->SetView(this);
    model_->Reset();
}

void TPowerStringGrid::InvalidateStoreCell(int Col, int Row) { model_->CellChanged(Col, Row); }

void TPowerStringGrid::InvalidateStoreView() {
    ++FullRepaints;
    viewport()->update();
}

bool TPowerStringGrid::IsCurrentStoreCell(int Col, int Row) const {
    const QModelIndex current = currentIndex();
    return current.isValid() && current.column() == Col && current.row() == Row;
}

void TPowerStringGrid::UpdateStoreEditor() {
    const QModelIndex current = currentIndex();
    if (QWidget* editor = indexWidget(current)) itemDelegate()->setEditorData(editor, current);
    if (state() == QAbstractItemView::EditingState) {
        // The grid itself can be the focus widget, and it must not be treated as an editor.
        if (QWidget* w = focusWidget(); w && w != this) itemDelegate()->setEditorData(w, current);
    }
}

void TPowerStringGrid::StoreLayoutChanged() { model_->Reset(); }
