/*
 * Checks a grid's cell text store, which keeps one growing array per column and reports changes to
 * a view. Most tests drive TColumnStore directly and read back texts and array lengths. Where
 * notifications matter, a TRecordingView is attached first and its counters show which calls
 * reached the grid. Warnings are caught by a TFakeQuestionHost, which is set up before the store
 * is used.
 */
#include "foundation/column_store.h"

#include "fake_question_host.h"

#include <gtest/gtest.h>

namespace {

// Records what the store tells its grid.
class TRecordingView : public IColumnStoreView {
public:
    bool StoreViewVisible() const override { return Visible; }
    void InvalidateStoreCell(int Col, int Row) override { Cells.push_back({Col, Row}); }
    void InvalidateStoreView() override { ++Repaints; }
    bool IsCurrentStoreCell(int Col, int Row) const override { return Col == CurrentCol && Row == CurrentRow; }
    void UpdateStoreEditor() override { ++EditorUpdates; }
    void StoreLayoutChanged() override { ++LayoutChanges; }

    bool Visible = true;
    // No real cell has the coordinates -1, so no cell counts as current until a test sets both.
    int CurrentCol = -1, CurrentRow = -1;
    std::vector<std::pair<int, int>> Cells;
    int Repaints = 0, EditorUpdates = 0, LayoutChanges = 0;
};

TEST(ColumnStore, StoringRowFiveOfAnEmptyColumnGrowsItTo1005) {
    TColumnStore store;
    store.SetColCount(5);
    EXPECT_EQ(store.ColumnLength(2), 0);
    ASSERT_TRUE(store.SetCellText(2, 5, QStringLiteral("five")));
    // The new length is the stored row plus 1000: row 5 gives 1005. Storing row 1005 later, the
    // first index past the end, gives 2005 in the same way.
    EXPECT_EQ(store.ColumnLength(2), 1005);
    EXPECT_EQ(store.GetCellText(2, 5), QStringLiteral("five"));
    // Rows 1005 and 50000 lie beyond the array and read as empty, just like unset rows inside it.
    for (int row : {0, 4, 6, 1004, 1005, 50000}) EXPECT_EQ(store.GetCellText(2, row), QString()) << row;
    // Rows already inside the array do not grow it; the next row beyond does, by a whole step.
    store.SetCellText(2, 1004, QStringLiteral("last"));
    EXPECT_EQ(store.ColumnLength(2), 1005);
    store.SetCellText(2, 1005, QStringLiteral("next"));
    EXPECT_EQ(store.ColumnLength(2), 2005);
    EXPECT_EQ(store.GetCellText(9, 0), QString());
    EXPECT_EQ(store.GetCellText(-1, 0), QString());
}

TEST(ColumnStore, AWrongColumnWarnsWithTheHighestColumnAndStoresNothing) {
    TFakeQuestionHost host;
    TColumnStore store;
    store.SetColCount(5);
    EXPECT_FALSE(store.SetCellText(7, 0, QStringLiteral("x")));
    ASSERT_EQ(host.Shown.size(), 1u);
    // Five columns are numbered 0 to 4, so the message names 4 as the maximum and not the count.
    EXPECT_EQ(host.Shown[0].Text, QStringLiteral("TPowerStringGrid: incorrect column specified: 7 (max 4)"));
    EXPECT_EQ(host.Shown[0].Style & MB_ICONWARNING, MB_ICONWARNING);
    EXPECT_EQ(store.GetCellText(7, 0), QString());
    EXPECT_EQ(store.ColumnLength(7), 0);
}

TEST(ColumnStore, ColumnAndRowCountsChangeTheArraysAndTheViewOnly) {
    TColumnStore store;
    store.SetColCount(5);
    store.SetRowCount(10);
    for (int r = 0; r < 10; ++r) {
        store.SetCellText(4, r, QStringLiteral("c4r%1").arg(r));
        store.SetCellText(1, r, QStringLiteral("c1r%1").arg(r));
    }
    store.SetColCount(3);
    EXPECT_EQ(store.ColCount(), 3);
    store.SetColCount(5);
    // Narrowing to three columns discards the arrays of columns 3 and 4, so widening again brings
    // column 4 back empty, while column 1 was never touched.
    EXPECT_EQ(store.GetCellText(4, 3), QString());
    EXPECT_EQ(store.GetCellText(1, 3), QStringLiteral("c1r3"));

    store.SetRowCount(2);
    EXPECT_EQ(store.RowCount(), 2);
    store.SetRowCount(10);
    // Unlike columns, rows survive a smaller count: the row count does not cut the arrays, so rows
    // 2 to 9 reappear with their texts.
    for (int r = 2; r < 10; ++r) EXPECT_EQ(store.GetCellText(1, r), QStringLiteral("c1r%1").arg(r));
}

TEST(ColumnStore, UpdateStateDefersRepaintsToOneAtTheEnd) {
    TColumnStore store;
    TRecordingView view;
    store.SetView(&view);
    store.SetColCount(5);
    store.SetUpdateState(true);
    // The index spreads over columns 0 to 4 and rows 0 to 99, so 500 different cells change; i = 7
    // lands in column 2, row 1.
    for (int i = 0; i < 500; ++i) store.SetCellText(i % 5, i / 5, QString::number(i));
    EXPECT_TRUE(view.Cells.empty());
    EXPECT_EQ(view.Repaints, 0);
    EXPECT_TRUE(store.NeedsUpdating());
    store.SetUpdateState(false);
    EXPECT_EQ(view.Repaints, 1);
    EXPECT_FALSE(store.NeedsUpdating());
    // Leaving again without a change repaints nothing.
    store.SetUpdateState(true);
    store.SetUpdateState(false);
    EXPECT_EQ(view.Repaints, 1);
}

TEST(ColumnStore, CellRefreshesReachOnlyAVisibleGridAndTheEditorOnlyFromOutside) {
    TColumnStore store;
    TRecordingView view;
    store.SetView(&view);
    store.SetColCount(2);
    view.Visible = false;
    // The text is stored, but a hidden grid gets no cell refresh.
    store.SetCellText(0, 0, QStringLiteral("hidden"));
    EXPECT_TRUE(view.Cells.empty());

    view.Visible = true;
    view.CurrentCol = 1;
    view.CurrentRow = 3;
    store.SetCellText(0, 3, QStringLiteral("a"));
    // Cell (0, 3) shares only the row with the current cell (1, 3), so the editor stays as it is.
    EXPECT_EQ(view.EditorUpdates, 0);
    store.SetCellText(1, 3, QStringLiteral("b"));
    EXPECT_EQ(view.EditorUpdates, 1);
    EXPECT_EQ(view.Cells, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}}));
    // The editor's own text is stored without updating the editor; an unchanged text is not stored.
    store.SetEditText(1, 3, QStringLiteral("typed"));
    EXPECT_EQ(store.GetCellText(1, 3), QStringLiteral("typed"));
    EXPECT_EQ(view.EditorUpdates, 1);
    // The edit still refreshes its cell, which makes the third entry; the repeated text below adds
    // none.
    EXPECT_EQ(view.Cells.size(), 3u);
    store.SetEditText(1, 3, QStringLiteral("typed"));
    EXPECT_EQ(view.Cells.size(), 3u);
    // The edit counter is back at zero after both edits, the stored one and the unchanged one.
    EXPECT_EQ(store.EditUpdate(), 0);
}

}  // namespace
