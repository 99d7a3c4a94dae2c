/*
 * Stores cell texts in one array per column and tells the attached view what to redraw.
 * SetCellText lengthens the array when needed, writes the text and calls RefreshCell, which either
 * invalidates the cell at once or, during an update, only notes that something changed.
 * SetUpdateState(false) turns that note into one repaint of the whole view. SetEditText stores
 * through SetCellText too, with a counter raised that keeps RefreshCell from updating the editor.
 */
#include "foundation/column_store.h"

#include "foundation/message_helpers.h"

QString TColumnStore::GetCellText(int Col, int Row) const {
    if (Col < 0 || Row < 0 || Col >= int(columns_.size())) return QString();
    const std::vector<QString>& column = columns_[size_t(Col)];
    return Row < int(column.size()) ? column[size_t(Row)] : QString();
}

bool TColumnStore::SetCellText(int Col, int Row, const QString& Text) {
    if (Col < 0 || Col >= int(columns_.size())) {
        ESCWarning(QStringLiteral("TPowerStringGrid: incorrect column specified: ") + QString::number(Col) +
                       QStringLiteral(" (max ") + QString::number(int(columns_.size()) - 1) + QLatin1Char(')'),
                   false);
        return false;
    }
    if (Row < 0) return false;
    std::vector<QString>& column = columns_[size_t(Col)];
    // Storing row 0 in an empty column makes 1000 rows; row 1000 is the next to need growth and
    // makes 2000.
    if (int(column.size()) < Row + 1) column.resize(size_t(Row) + GrowthStep);
    column[size_t(Row)] = Text;
    RefreshCell(Col, Row);
    return true;
}

void TColumnStore::SetColCount(int Value) {
    if (Value < 0) Value = 0;
    if (Value != int(columns_.size())) columns_.resize(size_t(Value));
    colCount_ = Value;
    if (view_) view_->StoreLayoutChanged();
}

void TColumnStore::SetRowCount(int Value) {
    rowCount_ = Value < 0 ? 0 : Value;
    if (view_) view_->StoreLayoutChanged();
}

int TColumnStore::ColumnLength(int Col) const {
    return Col >= 0 && Col < int(columns_.size()) ? int(columns_[size_t(Col)].size()) : 0;
}

void TColumnStore::SetUpdateState(bool Updating) {
    updating_ = Updating;
    if (!Updating && needsUpdating_) {
        // Cleared before the view is called, so the call already finds nothing pending.
        needsUpdating_ = false;
        if (view_) view_->InvalidateStoreView();
    }
}

void TColumnStore::SetEditText(int Col, int Row, const QString& Value) {
    ++editUpdate_;
    if (Value != GetCellText(Col, Row)) SetCellText(Col, Row, Value);
    --editUpdate_;
}

void TColumnStore::RefreshCell(int Col, int Row) {
    if (!view_ || !view_->StoreViewVisible()) return;
    if (updating_) {
        needsUpdating_ = true;
        return;
    }
    view_->InvalidateStoreCell(Col, Row);
    if (editUpdate_ == 0 && view_->IsCurrentStoreCell(Col, Row)) view_->UpdateStoreEditor();
}
