// Fits an error text into a width on one label: bold off, the small font at size 7, "msg" for
// "message", the count before "Errors" instead of "Errors with ", and at last the text cut before
// "..." until the label is at most 3 pixels wider than the width. Every step is taken only when
// the ones before were not enough. GUI thread only.
#pragma once

#include <QString>

class QLabel;

// FileWord replaces "File(s)" when "Errors with " is dropped. SmallSizeAllowed: whether size 7 may
// be used (the font change comes with it).
void FitErrorLabel(QLabel* Label, QString Text, int Width, const QString& FileWord, bool SmallSizeAllowed);
