// Putting a text into a label of fixed size: a smaller font first, then the text cut in its middle
// with an ellipsis; and the path ellipsis that shortens a path to a pixel width while keeping its
// start and its last name.
//
// Both measure text through a replaceable measure so that a test can count characters instead of
// pixels. GUI thread only. Failure contract: nothing here raises.
#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <functional>

class QLabel;

// The size Text takes in Font: on one line per line break when WrapWidth is 0, else wrapped at
// words into WrapWidth pixels.
using TTextMeasure = std::function<QSize(const QFont& Font, const QString& Text, int WrapWidth)>;
// Installs the measure; an empty one restores the one built on QFontMetrics.
void SetTextMeasure(TTextMeasure Measure);
QSize MeasureText(const QFont& Font, const QString& Text, int WrapWidth);

// The ellipsis the cut inserts (U+2026).
extern const QChar EllipsisChar;

// Fits Text into Label. The label's left, width and height stay as they were; its font, word
// wrap, vertical alignment and caption may change.
void FitLabelText(QLabel* Label, const QString& Text);

// The position (from 1) before which the cut of a text of this length puts its ellipsis: the
// middle, moved to a backslash or blank near it.
int EllipsisPosition(const QString& Text);

// Text shortened to Width pixels in Font with the path ellipsis ("..." in place of the middle
// folders, the start and the last name kept; a last name that does not fit alone is cut at its
// end). A text that fits, a text over 260 characters and a width of 0 or less come back unchanged.
QString ShortenPathToWidth(const QString& Text, const QFont& Font, int Width);
