// A command line the user wrote (a "before" or "after" command, an external tool's command), with
// the variables the program puts into it, taken apart into the program and its arguments.
//
// The user's text is split first and the variables are put in afterwards: a value becomes part of
// the one word it stands in and is never read as text again, so blanks, double quotes, ";" or
// "$(...)" in a path or a report reach the program inside a single argument. Only the text shown
// in logs and messages has the values written into it.
//
// Failure contract: nothing here raises or fails; a text that names no program leaves all of it as
// the program (its start then fails).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A variable of a command text: its name with the "$" ("$LEFT"), its value, and whether the shown
// text puts the value in double quotes (the argument never has them).
//
// A list variable stands for several values (the files of a batch): each item is an argument of
// its own, text written before the variable joining the first and text after it the last. At the
// variable's first place in the text, a parenthesised text right after its name ("$files(-i)")
// becomes an argument before every item. The shown text puts each item in double quotes, the
// parenthesised text and a blank before it, and one blank between items; ShownLeadingBlank puts a
// blank before the first one too (its list left out an item that came first).
struct TCommandVariable {
    TCommandVariable() = default;
    TCommandVariable(const QString& name, const QString& value, bool shownQuoted = false)
        : Name(name), Value(value), ShownQuoted(shownQuoted) {}
    // A list variable.
    TCommandVariable(const QString& name, const QStringList& items, bool shownLeadingBlank)
        : Name(name), IsList(true), Items(items), ShownLeadingBlank(shownLeadingBlank) {}

    QString Name;
    QString Value;
    bool ShownQuoted = false;
    bool IsList = false;
    QStringList Items;
    bool ShownLeadingBlank = false;
};
using TCommandVariables = QList<TCommandVariable>;

// The program, its arguments and its working folder.
struct TCommandWords {
    QString Program;
    QStringList Arguments;
    // The argument text as shown in logs (variables written in, quotes as the user typed them).
    QString ArgumentsShown;
    // The folder part of Program; empty when Program names no folder.
    QString WorkingFolder;
};

// A command text with the places of its variables. A variable is found wherever its name stands,
// in any case, and the next character is not an ASCII letter ("$LEFTX" is no "$LEFT"; "$left/sub"
// is). Positions count the characters as written, a variable counting as one.
class TCommandText {
public:
    TCommandText() = default;
    TCommandText(const QString& Written, const TCommandVariables& Variables);

    int Length() const { return int(pieces_.size()); }
    bool IsEmpty() const { return pieces_.isEmpty(); }
    // The character written at I; a null character where a variable stands.
    QChar At(int I) const;
    // The written text begins with Prefix, character for character (a variable matches nothing).
    bool StartsWith(QStringView Prefix) const;
    // The text from Position on.
    TCommandText Mid(int Position) const;
    void Remove(int Position, int Count);
    // Without blanks and control characters at its start and end.
    TCommandText Trimmed() const;

    // The text with the variables' shown values: what logs and messages show.
    QString Shown() const;
    // The text with the plain values: the text as one argument (an address, a profile name).
    QString Joined() const;

    // Algorithm of the program's command lines. With SplitProgram: a text that begins with a double
    // quote names the program up to the next one; otherwise words are taken from the front, one at
    // a time, until they name a program (an executable file when they hold a "/", else an
    // executable in PATH) or end in ".EXE", ".COM", ".BAT", ".CMD" or ".VBS" (any case), or no
    // text is left. The rest splits at blanks, double quotes grouping (three stand for a literal
    // one). Without SplitProgram the whole text is the program. With ExpandEnvironment "$NAME" and
    // "${NAME}" written in the program are replaced by the environment's value; unset names stay.
    TCommandWords Split(bool SplitProgram, bool ExpandEnvironment) const;

private:
    struct Piece {
        QChar Char;
        int Variable = -1;
        // The parenthesised text that follows a list variable's first place.
        QString Prefix;
    };
    QString shownList(const Piece& P) const;
    QString render(qsizetype From, qsizetype To, bool Shown, bool ExpandEnvironment) const;
    QStringList arguments(qsizetype From) const;

    QList<Piece> pieces_;
    TCommandVariables variables_;
};

// "$NAME" and "${NAME}" in Text replaced by the process environment's values; a name that is not
// set stays as written.
QString ExpandShellVariables(const QString& Text);

// Text names a program that can be started: with a "/", an executable file; without one, an
// executable found in PATH.
bool NamesProgram(const QString& Text);
