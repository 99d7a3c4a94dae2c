/*
 * Paints the overview's cells in layers: first the style's background and selection with plain or
 * HTML text, then a state dot or a direction arrow on top. CellOption settles selection, text
 * colour and eliding before paint draws anything. The content comes from the model's roles:
 * HtmlRole takes the place of the plain text, StateImageRole holds a picture number and
 * DetailRowRole marks the folder line below a profile. The delegate keeps no state between calls,
 * so a changed look has to come from the model, the selection or the style option.
 */
#include "app/window/overview_delegate.h"

#include "app/window/main_window.h"

#include <QAbstractTextDocumentLayout>
#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// The state pictures: running, idle, scheduled, trouble, disabled.
QColor stateColour(int Picture) {
    // An unlisted number gets light grey instead of no dot, so a new picture is visible even
    // before it has a colour here.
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

QStyleOptionViewItem TOverviewDelegate::CellOption(const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    QStyleOptionViewItem option = Option;
    // This has to come before the changes below: it sets the palette's text colour from the cell's
    // own and would overwrite them.
    initStyleOption(&option, Index);
    const bool detail = Index.siblingAtColumn(0).data(DetailRowRole).toBool();
    // A profile and its detail row are one entry: the folder line shows selected with its profile.
    if (detail && Index.row() > 0)
        if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget); view && view->selectionModel())
            if (view->selectionModel()->isSelected(Index.sibling(Index.row() - 1, Index.column())))
                option.state |= QStyle::State_Selected;
    // This also catches the detail row marked selected just above, so its text changes colour
    // together with the profile's.
    if (option.state & QStyle::State_Selected) {
        // A cell's own colour (the folders' blue, a result's red) reads badly on the selection:
        // selected text takes the highlighted text colour of each colour group.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            option.palette.setBrush(group, QPalette::Text, option.palette.brush(group, QPalette::HighlightedText));
    }
    if (detail) option.textElideMode = Qt::ElideMiddle;
    return option;
}

void TOverviewDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    QStyleOptionViewItem option = CellOption(Option, Index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const bool selected = option.state & QStyle::State_Selected;
    // Disabled is tested before active: a disabled view in the active window still takes the
    // disabled colours.
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : option.state & QStyle::State_Active   ? QPalette::Active
                                                                                : QPalette::Inactive;
    const QColor textColour = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QString html = Index.data(HtmlRole).toString();
    if (html.isEmpty()) {
        style->drawControl(QStyle::CE_ItemViewItem, &option, Painter, widget);
    } else {
        // The background and selection as usual, then the HTML text.
        QStyleOptionViewItem plain = option;
        // With its text left in, the style would draw the plain form beneath the HTML.
        plain.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, Painter, widget);
        QTextDocument doc;
        doc.setDefaultFont(plain.font);
        doc.setHtml(html);
        doc.setDocumentMargin(1);
        if (selected) {
            // The markup's own colours give way to the selection's text colour.
            QTextCursor all(&doc);
            all.select(QTextCursor::Document);
            QTextCharFormat format;
            format.setForeground(textColour);
            all.mergeCharFormat(format);
        }
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = option.palette;
        context.palette.setColor(QPalette::Text, textColour);
        // The painter is moved to the cell's corner below, so the clip starts at 0,0 and not at
        // the cell's place in the view.
        context.clip = QRectF(QPointF(0, 0), QSizeF(option.rect.size()));
        Painter->save();
        Painter->translate(option.rect.topLeft());
        Painter->setClipRect(QRect(QPoint(0, 0), option.rect.size()));
        doc.documentLayout()->draw(Painter, context);
        Painter->restore();
    }

    const QVariant picture = Index.data(StateImageRole);
    // Validity is tested and not the number, because picture 0 is a state with a dot of its own.
    if (!picture.isValid()) return;
    Painter->save();
    Painter->setRenderHint(QPainter::Antialiasing);
    if (Index.data(DetailRowRole).toBool() || Index.column() == 2) {
        Painter->setPen(textColour);
        Painter->drawText(option.rect, Qt::AlignCenter, directionText(picture.toInt()));
    } else {
        // A row 20 pixels high gives min(16, 12) = 12, one of 14 pixels gives 10.
        // TPictureClickFilter repeats this sum for the clickable area, so both have to change
        // together.
        const int size = std::min(option.rect.height() - 4, 12);
        const QRect dot(option.rect.right() - size - 2, option.rect.center().y() - size / 2, size, size);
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
