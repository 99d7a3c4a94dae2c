/*
 * Puts captions into label boxes of fixed size and shortens paths to a pixel width. Text sizes
 * come from MeasureText, which asks the installed measure first and otherwise QFontMetrics; the
 * installed measure is process-wide, so a change reaches both jobs. FitLabelText starts at 8 point
 * Tahoma, steps the font down and only then cuts characters around an ellipsis, remeasuring
 * through sizeToText after each change. ShortenPathToWidth touches no widget and tries ever
 * shorter candidates until one fits.
 */
#include "ui/label_fitting.h"

#include "ui/base_form.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>

#include <algorithm>
#include <climits>

const QChar EllipsisChar(0x2026);

namespace {

QSize fontMetricsMeasure(const QFont& Font, const QString& Text, int WrapWidth) {
    QFontMetrics fm(Font);
    // The height is practically unlimited, so wrapped text grows downwards. The width is capped at
    // WrapWidth, so a caller notices overflow of wrapped text by its height alone.
    if (WrapWidth > 0) {
        QRect r = fm.boundingRect(QRect(0, 0, WrapWidth, INT_MAX / 2), Qt::TextWordWrap | Qt::TextExpandTabs, Text);
        return QSize(std::min(r.width(), WrapWidth), r.height());
    }
    QString normal = Text;
    // CR LF must count as one break. An empty text still splits into one empty line and so is one
    // line high.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = normal.split(QLatin1Char('\n'));
    int width = 0;
    for (const QString& line : lines) width = std::max(width, fm.horizontalAdvance(line));
    return QSize(width, fm.lineSpacing() * int(lines.size()));
}

TTextMeasure& currentMeasure() {
    static TTextMeasure measure;
    return measure;
}

// The label sized to its caption, as a self-sizing label does: a wrapping label keeps its width.
void sizeToText(QLabel* Label) {
    // At least 1, because MeasureText takes 0 as "do not wrap".
    const int wrap = Label->wordWrap() ? std::max(1, Label->width()) : 0;
    QSize s = MeasureText(Label->font(), Label->text(), wrap);
    if (Label->wordWrap())
        Label->resize(Label->width(), s.height());
    else
        Label->resize(s.width(), s.height());
}

}  // namespace

void SetTextMeasure(TTextMeasure Measure) { currentMeasure() = std::move(Measure); }

QSize MeasureText(const QFont& Font, const QString& Text, int WrapWidth) {
    if (currentMeasure()) return currentMeasure()(Font, Text, WrapWidth);
    return fontMetricsMeasure(Font, Text, WrapWidth);
}

int EllipsisPosition(const QString& Text) {
    const int len = int(Text.size());
    const int half = len / 2;
    // Positions count from 1.
    auto at = [&](int pos) { return pos >= 1 && pos <= len ? Text.at(pos - 1) : QChar(); };
    // Searches leftwards from the middle first, then rightwards. For 20 characters that is
    // positions 10 down to 5, then 11 to 13. A backslash beats a blank within one direction, but a
    // blank on the left beats a backslash on the right.
    for (QChar wanted : {QLatin1Char('\\'), QLatin1Char(' ')})
        for (int pos = half; pos >= len / 4; --pos)
            if (at(pos) == wanted) return pos;
    for (QChar wanted : {QLatin1Char('\\'), QLatin1Char(' ')})
        for (int pos = half + 1; pos <= 2 * len / 3; ++pos)
            if (at(pos) == wanted) return pos;
    // This is 0 for a text of one character or none, so callers have to clamp the position.
    return half;
}

void FitLabelText(QLabel* Label, const QString& Text) {
    // A caption that was cut differs from Text, so the same long text is fitted anew at each call.
    if (!Label || Label->text() == Text) return;
    QWidget* parent = Label->parentWidget();
    // Happens before the box is recorded, so the stretched width is the one fitted to and kept.
    if (Label->width() < 20 && parent) Label->resize(parent->width() - 5 - Label->x(), Label->height());

    const int left = Label->x();
    const int width = Label->width();
    const int height = Label->height();
    // sizeToText resizes the label merely to measure it; this puts the box back on every return
    // below.
    struct TRestore {
        QLabel* l;
        int left, width, height;
        ~TRestore() { l->setGeometry(left, l->y(), width, height); }
    } restore{Label, left, width, height};

    if (Text.contains(QStringLiteral("\r\n"))) Label->setWordWrap(false);
    QFont font = Label->font();
    font.setFamily(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    Label->setFont(font);
    Label->setText(Text);
    sizeToText(Label);

    auto tooLarge = [&] { return Label->width() > width || Label->height() > height; };
    bool stepped = false;
    // From the 8 points set above, the test against 7 allows a single step, to 7 points in
    // SmallFontName.
    for (int step = 0; step < 6 && tooLarge() && Label->font().pointSize() > 7; ++step) {
        QFont f = Label->font();
        f.setPointSize(f.pointSize() - 1);
        if (f.pointSize() == 7) f.setFamily(SmallFontName);
        Label->setFont(f);
        sizeToText(Label);
        stepped = true;
    }
    if (stepped && (Label->alignment() & Qt::AlignVertical_Mask) == Qt::AlignTop)
        Label->setAlignment((Label->alignment() & ~Qt::AlignVertical_Mask) | Qt::AlignVCenter);

    // Height no longer counts for a label without word wrap: cutting characters makes a line
    // shorter, not lower.
    auto doesNotFit = [&] { return Label->width() > width || (Label->wordWrap() && Label->height() > height); };
    if (!doesNotFit()) return;

    QString text = Text;
    int p = EllipsisPosition(text);
    while (p >= 1 && p <= text.size() && text.at(p - 1) == QLatin1Char(' ')) text.remove(p - 1, 1);
    // From here on p is the position of the ellipsis, counted from 1.
    p = std::max(1, std::min(p, int(text.size()) + 1));
    text.insert(p - 1, EllipsisChar);
    Label->setText(text);
    sizeToText(Label);
    const int rounds = int(text.size());
    for (int round = 0; round < rounds && doesNotFit(); ++round) {
        const int len = int(text.size());
        // Index p - 2 is the character before the ellipsis, index p the one after it. The front is
        // cut while it holds more than about a third: 20 characters with p at 10 shrink to 15 with
        // p at 5, then the back loses one too.
        if (len / 3 < p && p >= 2) {
            text.remove(p - 2, 1);
            --p;
        } else if (p < len) {
            text.remove(p, 1);
        } else if (p >= 2) {
            text.remove(p - 2, 1);
            --p;
        } else {
            break;
        }
        Label->setText(text);
        sizeToText(Label);
    }
}

QString ShortenPathToWidth(const QString& Text, const QFont& Font, int Width) {
    if (Text.size() > 260 || Width <= 0) return Text;
    auto fits = [&](const QString& t) { return MeasureText(Font, t, 0).width() <= Width; };
    if (fits(Text)) return Text;
    const QString dots = QStringLiteral("...");
    int sep = int(std::max(Text.lastIndexOf(QLatin1Char('\\')), Text.lastIndexOf(QLatin1Char('/'))));
    if (sep < 0) {
        // No folders to leave out: the end of the name goes.
        for (int keep = int(Text.size()) - 1; keep >= 0; --keep)
            if (fits(Text.left(keep) + dots)) return Text.left(keep) + dots;
        return dots;
    }
    const QString tail = Text.mid(sep);
    // Counting characters, "C:\data\docs\a.txt" at width 15 becomes "C:\dat...\a.txt": folder
    // names may be cut anywhere, the tail from the last separator stays whole.
    for (int keep = sep - 1; keep >= 0; --keep) {
        QString candidate = Text.left(keep) + dots + tail;
        if (fits(candidate)) return candidate;
    }
    QString name = dots + tail;
    for (int keep = int(name.size()) - 1; keep >= 0; --keep)
        if (fits(name.left(keep) + dots)) return name.left(keep) + dots;
    // Returned even when the dots alone are wider than Width.
    return dots;
}
