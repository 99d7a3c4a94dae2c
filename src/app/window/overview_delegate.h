// Draws the overview's cells: the state picture of a profile row and the direction picture of its
// detail row from their picture indexes, and a cell's HTML form where it has one.
#pragma once

#include <QStyledItemDelegate>

class TOverviewDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

    // The option a cell is painted with: a selected cell's text (and picture) in the palette's
    // highlighted text colour, whatever colour the cell has of its own; the folders of a detail
    // row cut in their middle, so that both ends of a long path stay in sight.
    QStyleOptionViewItem CellOption(const QStyleOptionViewItem& Option, const QModelIndex& Index) const;
};
