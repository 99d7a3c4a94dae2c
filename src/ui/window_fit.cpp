/*
 * Fits windows to the work area of their screen and settles which button Enter presses in a
 * dialog. KeepWindowOnScreen settles the size first and then derives the position from the
 * resulting frame, so the two steps cannot be swapped. SettleDefaultButton sorts the dialog's own
 * buttons with the two caption tests, which compare captions stripped of their mnemonic marks.
 * ScrollingHolder and SizeShowingPagesWhole work as a pair: the second finds the first's scroll
 * areas by the properties set there. No state is kept between calls.
 */
#include "ui/window_fit.h"

#include "ui/base_form.h"

#include <QDialog>
#include <QPushButton>
#include <QLayout>
#include <QScrollArea>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace {

// Qt marks a button's mnemonic with '&', so "&Browse..." has to become "Browse..." before it is
// compared with plain words.
QString plainCaption(const QString& Caption) {
    QString text = Caption;
    text.remove(QLatin1Char('&'));
    return text.trimmed();
}

// The dialog's own buttons: those of a window inside it (a sub-dialog made as its child) are
// that window's business.
QList<QPushButton*> ownButtons(QDialog& Dialog) {
    QList<QPushButton*> own;
    for (QPushButton* b : Dialog.findChildren<QPushButton*>())
        if (b->window() == &Dialog) own << b;
    return own;
}

}  // namespace

QRect WorkAreaOf(const QWidget& Window) { return ScreenInfo().WorkArea(Window); }

void KeepWindowOnScreen(QWidget& Window) {
    // A maximized or full-screen window has its size from the window manager; resizing or moving
    // it here would work against that state.
    if (Window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QRect work = WorkAreaOf(Window);
    if (work.isEmpty()) return;
    // The frame the window manager adds; a window not yet shown has none to measure.
    const QRect frame = Window.frameGeometry();
    const int extraWidth = std::max(0, frame.width() - Window.width());
    const int extraHeight = std::max(0, frame.height() - Window.height());
    // With a work area 1000 wide, 10 of frame and a window of 1200, the width becomes 990. A
    // minimum width of 1100 wins over that, and the window then stays wider than the area.
    const int width = std::max(std::min(Window.width(), work.width() - extraWidth), Window.minimumWidth());
    const int height = std::max(std::min(Window.height(), work.height() - extraHeight), Window.minimumHeight());
    if (width != Window.width() || height != Window.height()) Window.resize(width, height);
    const int frameWidth = width + extraWidth;
    const int frameHeight = height + extraHeight;
    int left = frame.left();
    int top = frame.top();
    // QRect::right() is left + width - 1, hence the + 1. For an area from 0 to 999 and a frame of
    // 990 the largest left is 10. The outer max comes last, so a frame larger than the area keeps
    // its top left corner visible.
    left = std::max(work.left(), std::min(left, work.right() + 1 - frameWidth));
    top = std::max(work.top(), std::min(top, work.bottom() + 1 - frameHeight));
    if (left != frame.left() || top != frame.top()) Window.move(left, top);
}

bool IsChooserCaption(const QString& Caption) {
    const QString text = plainCaption(Caption);
    return text == QStringLiteral("...") || text.startsWith(QStringLiteral("Browse"), Qt::CaseInsensitive);
}

bool IsMainActionCaption(const QString& Caption) {
    static const char* const kinds[] = {"OK", "Start", "Next", "Finish", "Yes", "Continue", "Save", "Run", "Close"};
    const QString text = plainCaption(Caption);
    // Checked before the kinds, or "Save As..." would pass as "Save" followed by a blank.
    if (text.endsWith(QStringLiteral("..."))) return false;
    for (const char* kind : kinds) {
        const QString k = QLatin1String(kind);
        if (text.compare(k, Qt::CaseInsensitive) == 0) return true;
        // "Next >", "Start Now", "OK (15)": the kind as the caption's first word.
        if (text.startsWith(k, Qt::CaseInsensitive) && text.size() > k.size() && !text.at(k.size()).isLetter())
            return true;
    }
    return false;
}

QPushButton* SettleDefaultButton(QDialog& Dialog) {
    const QList<QPushButton*> buttons = ownButtons(Dialog);
    QPushButton* current = nullptr;
    for (QPushButton* b : buttons) {
        if (IsChooserCaption(b->text())) {
            // Push buttons in a dialog are auto-default from the start, so a focused chooser would
            // take Enter. Its default mark goes before the test for the current default, which
            // keeps a chooser from being returned.
            b->setAutoDefault(false);
            if (b->isDefault()) b->setDefault(false);
        }
        if (b->isDefault() && b->isVisibleTo(&Dialog)) current = b;
    }
    if (current) return current;
    // The main action by the order of its kind: OK before Close, Start before Save.
    QPushButton* best = nullptr;
    int bestRank = 0;
    // Holds the same words as the list in IsMainActionCaption, with Run before Save. A word added
    // only there would rank last, as 9. A prefix test is enough here because the caption has
    // already passed the stricter one.
    static const char* const order[] = {"OK", "Start", "Next", "Finish", "Yes", "Continue", "Run", "Save", "Close"};
    for (QPushButton* b : buttons) {
        if (!b->isVisibleTo(&Dialog) || !IsMainActionCaption(b->text())) continue;
        const QString text = plainCaption(b->text());
        int rank = int(std::size(order));
        for (int i = 0; i < int(std::size(order)); ++i)
            if (text.startsWith(QLatin1String(order[i]), Qt::CaseInsensitive)) {
                rank = i;
                break;
            }
        // The strict comparison keeps the first button found among those of equal rank.
        if (!best || rank < bestRank) {
            best = b;
            bestRank = rank;
        }
    }
    if (best) best->setDefault(true);
    return best;
}

// The scroll area takes ownership of Pages, but has no parent itself until the caller places it.
// Name must not be empty, or SizeShowingPagesWhole passes the holder over.
QScrollArea* ScrollingHolder(QWidget* Pages, const char* Name) {
    auto* holder = new QScrollArea;
    holder->setObjectName(QLatin1String(Name));
    holder->setFrameShape(QFrame::NoFrame);
    holder->setWidgetResizable(true);
    holder->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    holder->setWidget(Pages);
    return holder;
}

QSize SizeShowingPagesWhole(QWidget& Window) {
    QSize size = Window.layout() ? Window.layout()->totalSizeHint() : Window.sizeHint();
    // A scroll area's own size hint is capped; the pages it holds ask for their whole size.
    QSize more(0, 0);
    for (QScrollArea* holder : Window.findChildren<QScrollArea*>()) {
        if (holder->objectName().isEmpty() || !holder->widgetResizable() || !holder->widget() ||
            holder->window() != &Window || holder->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            continue;
        // Screens are wide enough: the pages scroll only up and down, never cut at their side.
        const int bar = holder->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, holder);
        holder->setMinimumWidth(holder->widget()->minimumSizeHint().width() + bar);
        // A page asking for 500x900 in a holder hinting 300x400, with a bar of 16, lacks 216x500.
        // The holders' lacks are merged by the larger width and height, not summed.
        const QSize lack = holder->widget()->sizeHint() + QSize(bar, 0) - holder->sizeHint();
        more = more.expandedTo(lack);
    }
    return size + more.expandedTo(QSize(0, 0));
}
