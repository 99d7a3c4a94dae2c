// The profile's subfolder selection text as stored: "*" for everything, or the left side's entries
// and the right side's, each list as one comma text, joined by "/"; and the old form, read only: a
// run of ":" + kind character + ":" + name, the last name closed by ":".
//
// Failure contract: none of these raise; a malformed old entry ends the reading there, and what
// was read before it is kept.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The comma text of a list of entries and the list of a comma text (quoting as TWideStringList).
QString EntriesToCommaText(const QStringList& Entries);
QStringList CommaTextToEntries(const QString& Text);

// One entry of an old selection text: the name is a path relative to the side's base folder.
struct tOldSelectionEntry {
    QChar Kind;
    QString Name;
    // The kind character with code 2 marks a folder that is also the obsolete-files folder.
    bool ObsoleteFilesFolder() const { return Kind.unicode() == 2; }
    bool operator==(const tOldSelectionEntry&) const = default;
};

bool IsOldSelectionText(const QString& S);
// The entries of an old text in their order, up to the first that is malformed or not closed.
QList<tOldSelectionEntry> ParseOldSelectionText(const QString& S);
// The old text of the entries (each name free of ":").
QString OldSelectionText(const QList<tOldSelectionEntry>& Entries);

// The two sides of a current selection text. A text without "/" ("*", empty) names no entries:
// HasSides is then false.
struct tSelectionSides {
    bool HasSides = false;
    QStringList Left, Right;
};
// Splits at the first "/": the left comma text before it, the right one after it.
tSelectionSides SplitSelectionText(const QString& S);
QString JoinSelectionText(const QStringList& Left, const QStringList& Right);
