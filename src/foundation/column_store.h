// The cell texts of the program's text grid, kept column by column, without any window: the
// scheduler and the monitoring code fill it, and TPowerStringGrid (src/ui) draws it. A column's
// array grows in steps of 1000 rows beyond the row stored, so that storing rows in order costs one
// growth per 1000 rows. While the owner fills many cells (SetUpdateState(true)) the view is told
// nothing until the update state ends, and then repaints once.
//
// Failure contract: storing into a column that does not exist shows the program's warning box and
// stores nothing; reading outside the stored range gives an empty text. Nothing raises.
#pragma once

#include <QString>
#include <vector>

// What the grid that shows a store is told. All calls come from the thread that writes the store.
class IColumnStoreView {
public:
    virtual ~IColumnStoreView() = default;
    virtual bool StoreViewVisible() const = 0;
    virtual void InvalidateStoreCell(int Col, int Row) = 0;
    virtual void InvalidateStoreView() = 0;
    // Whether (Col, Row) is the current cell, whose in-place editor shows its text.
    virtual bool IsCurrentStoreCell(int Col, int Row) const = 0;
    virtual void UpdateStoreEditor() = 0;
    // The column or row count changed.
    virtual void StoreLayoutChanged() = 0;
};

class TColumnStore {
public:
    // A column's array grows to the row stored plus this many.
    static constexpr int GrowthStep = 1000;

    TColumnStore() = default;
    TColumnStore(const TColumnStore&) = delete;
    TColumnStore& operator=(const TColumnStore&) = delete;

    // The view (not owned) that shows the store, or nullptr.
    void SetView(IColumnStoreView* View) { view_ = View; }

    QString GetCellText(int Col, int Row) const;
    // False (after the warning box) when Col is not a column of the store.
    bool SetCellText(int Col, int Row, const QString& Text);

    int ColCount() const { return colCount_; }
    // Resizes the column arrays: new columns are empty, removed columns lose their texts.
    void SetColCount(int Value);
    int RowCount() const { return rowCount_; }
    // Only the view changes: texts beyond the new count stay and show again when it grows.
    void SetRowCount(int Value);
    // The length of a column's array (0 for a column that does not exist).
    int ColumnLength(int Col) const;

    void SetUpdateState(bool Updating);
    bool Updating() const { return updating_; }
    bool NeedsUpdating() const { return needsUpdating_; }

    // The in-place editor: it reads the stored text, and its edits are stored without refreshing
    // the editor they come from.
    QString GetEditText(int Col, int Row) const { return GetCellText(Col, Row); }
    void SetEditText(int Col, int Row, const QString& Value);
    int EditUpdate() const { return editUpdate_; }

private:
    void RefreshCell(int Col, int Row);

    std::vector<std::vector<QString>> columns_;
    int colCount_ = 0;
    int rowCount_ = 0;
    bool updating_ = false;
    bool needsUpdating_ = false;
    int editUpdate_ = 0;
    IColumnStoreView* view_ = nullptr;
};
