// The program's text grid: a table view that draws the cell texts of a column store (the store may
// be filled without any window, by the scheduler for instance). By default it writes each cell's
// text 2 pixels from the cell's left and top edges, clipped to the cell and on one line; the owner
// may draw cells itself in OnDrawCell, also instead of the default drawing.
//
// GUI thread only. Failure contract: nothing here raises.
#pragma once

#include "foundation/column_store.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>

class TPowerStringGrid;

class TPowerStringGridModel : public QAbstractTableModel {
public:
    explicit TPowerStringGridModel(TPowerStringGrid& Grid) : grid_(Grid) {}
    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    void CellChanged(int Col, int Row) { emit dataChanged(index(Row, Col), index(Row, Col)); }

private:
    TPowerStringGrid& grid_;
};

class TPowerStringGrid : public QTableView, public IColumnStoreView {
public:
    explicit TPowerStringGrid(QWidget* Parent = nullptr);
    ~TPowerStringGrid() override;

    // The texts; a grid may also show a store another object owns (not owned).
    TColumnStore& Store() { return *store_; }
    void SetStore(TColumnStore* Store);

    QString Cells(int Col, int Row) const { return store_->GetCellText(Col, Row); }
    void SetCells(int Col, int Row, const QString& Text) { store_->SetCellText(Col, Row, Text); }
    int ColCount() const { return store_->ColCount(); }
    void SetColCount(int Value) { store_->SetColCount(Value); }
    int RowCount() const { return store_->RowCount(); }
    void SetRowCount(int Value) { store_->SetRowCount(Value); }
    void SetUpdateState(bool Updating) { store_->SetUpdateState(Updating); }

    bool DefaultDrawing = true;
    // Runs for every cell after the default drawing.
    std::function<void(int Col, int Row, const QRect& Rect, QPainter& Painter, bool Selected)> OnDrawCell;
    // May change the text the in-place editor starts with.
    std::function<void(int Col, int Row, QString& Value)> OnGetEditText;

    // IColumnStoreView
    bool StoreViewVisible() const override { return isVisible(); }
    void InvalidateStoreCell(int Col, int Row) override;
    void InvalidateStoreView() override;
    bool IsCurrentStoreCell(int Col, int Row) const override;
    void UpdateStoreEditor() override;
    void StoreLayoutChanged() override;

    // How often the whole grid was asked to repaint.
    int FullRepaints = 0;

private:
    friend class TPowerStringGridModel;
    TColumnStore ownStore_;
    TColumnStore* store_ = &ownStore_;
    TPowerStringGridModel* model_;
};
