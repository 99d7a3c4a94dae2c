#include "app/window/overview_delegate.h"

#include "app/window/main_window.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QTextDocument>

namespace {

// The state pictures: running, idle, scheduled, trouble, disabled.
QColor stateColour(int Picture) {
    switch (Picture) {
    case 1: return QColor(40, 170, 60);
    case 2: return QColor(150, 190, 150);
    case 6: return QColor(30, 110, 210);
    case 0: return QColor(120, 160, 210);
    case 7: return QColor(220, 30, 30);
    case 8: return QColor(130, 130, 130);
    default: return QColor(200, 200, 200);
    }
}

// The direction pictures; an exact mirror shows the double arrow.
QString directionText(int Picture) {
    switch (Picture) {
    case 3: return QStringLiteral("\u2192");
    case 10: return QStringLiteral("\u21D2");
    case 4: return QStringLiteral("\u2190");
    case 11: return QStringLiteral("\u21D0");
    case 5: return QStringLiteral("\u2194");
    default: return {};
    }
}

}  // namespace

void TOverviewDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    const QString html = Index.data(HtmlRole).toString();
    if (html.isEmpty()) {
        QStyledItemDelegate::paint(Painter, Option, Index);
    } else {
        // The background and selection as usual, then the HTML text.
        QStyleOptionViewItem plain = Option;
        initStyleOption(&plain, Index);
        plain.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &plain, Painter, plain.widget);
        QTextDocument doc;
        doc.setDefaultFont(plain.font);
        doc.setHtml(html);
        doc.setDocumentMargin(1);
        Painter->save();
        Painter->translate(Option.rect.topLeft());
        Painter->setClipRect(QRect(QPoint(0, 0), Option.rect.size()));
        doc.drawContents(Painter);
        Painter->restore();
    }

    const QVariant picture = Index.data(StateImageRole);
    if (!picture.isValid()) return;
    Painter->save();
    Painter->setRenderHint(QPainter::Antialiasing);
    if (Index.data(DetailRowRole).toBool() || Index.column() == 2) {
        Painter->setPen(QColor(60, 60, 60));
        Painter->drawText(Option.rect, Qt::AlignCenter, directionText(picture.toInt()));
    } else {
        const int size = std::min(Option.rect.height() - 4, 12);
        const QRect dot(Option.rect.right() - size - 2, Option.rect.center().y() - size / 2, size, size);
        Painter->setPen(Qt::NoPen);
        Painter->setBrush(stateColour(picture.toInt()));
        Painter->drawEllipse(dot);
        if (picture.toInt() == 8) {
            Painter->setPen(QPen(Qt::white, 2));
            Painter->drawLine(dot.topLeft() + QPoint(2, size / 2), dot.topRight() + QPoint(-2, size / 2));
        }
    }
    Painter->restore();
}
