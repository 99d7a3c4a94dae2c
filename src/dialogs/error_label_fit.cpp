/*
 * Shrinks an error text step by step until it fits a label, trying fonts before shortening the
 * words. Each call starts again from bold Tahoma 8, so a long text shown earlier does not leave a
 * later short one small.
 */
#include "dialogs/error_label_fit.h"

#include "ui/base_form.h"

#include <QFontMetrics>
#include <QLabel>
#include <algorithm>

void FitErrorLabel(QLabel* Label, QString Text, int Width, const QString& FileWord, bool SmallSizeAllowed) {
    QFont font(QStringLiteral("Tahoma"));
    font.setBold(true);
    font.setPointSize(8);
    Label->setFont(font);
    Text.remove(QStringLiteral("\r\n"));
    // Both lambdas measure the label's current font and the current Text, so a new font counts
    // only after setFont().
    const auto measure = [&] { return QFontMetrics(Label->font()).horizontalAdvance(Text); };
    const auto fits = [&] { return measure() <= Width; };
    if (!fits()) {
        font.setBold(false);
        Label->setFont(font);
    }
    if (!fits() && SmallSizeAllowed) {
        if (ScreenInfo().PixelsPerInch() < 110) font.setFamily(SmallFontName);
        font.setPointSize(7);
        Label->setFont(font);
    }
    if (!fits()) Text.replace(QStringLiteral("essage"), QStringLiteral("sg"), Qt::CaseInsensitive);
    const QString errorsWith = QStringLiteral("Errors with ");
    if (!fits() && Text.contains(errorsWith)) {
        Text.remove(Text.indexOf(errorsWith), errorsWith.size());
        Text.replace(QStringLiteral("File(s)"), FileWord);
    }
    // The loop drops the character before the dots: "abcd..." becomes "abc...". It stops when only
    // the dots are left.
    if (!fits()) {
        Text += QStringLiteral("...");
        while (Text.size() > 3 && measure() > Width + 3) Text.remove(Text.size() - 4, 1);
    }
    Label->setText(Text);
    // The label grows with its text.
    Label->resize(std::max(Width, measure()), Label->height());
}
