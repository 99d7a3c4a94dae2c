// The pieces the language-file loader and the component walker share. Not for other callers.
#pragma once

#include <QString>

// Per load: what the component lines need to know and what they report back.
struct TLocalizationLoadState {
    bool AllowPictures = false;
    bool PictureError = false;
    // The folder of the language file, with its final separator; empty without a file.
    QString FileFolder;
};

// Only A-Z, a-z, 0-9, ".", "_", "[" and "]"; the empty text passes.
bool PassesLocalizationPathTest(const QString& s);
// 'text' loses both quotes; 'text'^M^J loses the first quote and the one before ^M^J. Texts of
// one character stay.
QString RemoveLocalizationQuotes(const QString& s);
// Leading and trailing characters up to the blank removed.
QString TrimControls(const QString& s);
// Shows a line report (caption "Localization Error") while ShowLocalizationErrors is true.
void ReportLocalizationLineError(const QString& text);

// Applies a component line (continuations already joined); true when it took effect.
bool ApplyLocalizationComponentLine(const QString& line, TLocalizationLoadState& state);
