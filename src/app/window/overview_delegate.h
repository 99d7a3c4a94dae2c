// Draws the overview's cells: the state picture of a profile row and the direction picture of its
// detail row from their picture indexes, and a cell's HTML form where it has one.
#pragma once

#include <QStyledItemDelegate>

class TOverviewDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
};
