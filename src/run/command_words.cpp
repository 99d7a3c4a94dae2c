/*
 * Breaks a command line into pieces, each either one written character or a reference to a
 * variable, and builds the program name, argument list and display text from them. The constructor
 * does the scanning once, and editing methods such as Mid and Remove then work on pieces, so a
 * variable moves or disappears as a unit. Values are looked up by index only when text or
 * arguments are produced, which is why derived texts carry the whole variable list along. Split
 * ties it together: it trims, finds where the program ends, and hands the remaining pieces to
 * arguments() and render().
 */
#include "run/command_words.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

namespace {

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
// A null character counts as blank too, and variable pieces hold one, so callers test Variable
// before asking this.
bool isBlank(QChar c) { return c.unicode() <= u' '; }
bool isNameStart(QChar c) { return isAsciiLetter(c) || c == u'_'; }
bool isNameChar(QChar c) { return isNameStart(c) || (c >= u'0' && c <= u'9'); }

// Names that end the search for the program by their extension alone, as on the systems whose
// command lines users bring along.
bool hasProgramExtension(const QString& s) {
    if (s.size() < 4) return false;
    for (const char* ext : {".EXE", ".COM", ".BAT", ".CMD", ".VBS"})
        if (s.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

// Works in a single pass: an inserted value goes straight to the output and is not scanned for
// further names.
QString ExpandShellVariables(const QString& Text) {
    QString out;
    const qsizetype n = Text.size();
    qsizetype i = 0;
    while (i < n) {
        if (Text[i] == u'$' && i + 1 < n) {
            qsizetype nameFrom = i + 1, nameTo, next;
            if (Text[i + 1] == u'{') {
                nameFrom = i + 2;
                // Without a closing brace this is -1, so the length test below fails and the "$"
                // is copied as plain text.
                nameTo = Text.indexOf(u'}', nameFrom);
                next = nameTo + 1;
            } else {
                nameTo = nameFrom;
                while (nameTo < n && isNameChar(Text[nameTo])) ++nameTo;
                next = nameTo;
            }
            if (nameTo > nameFrom && isNameStart(Text[nameFrom]) &&
                std::all_of(Text.begin() + nameFrom, Text.begin() + nameTo, isNameChar)) {
                const QString name = Text.mid(nameFrom, nameTo - nameFrom);
                // A variable that is set but empty passes this test, so its name is replaced by
                // nothing.
                if (qEnvironmentVariableIsSet(name.toLocal8Bit().constData())) {
                    out += qEnvironmentVariable(name.toLocal8Bit().constData());
                    i = next;
                    continue;
                }
            }
        }
        out += Text[i];
        ++i;
    }
    return out;
}

bool NamesProgram(const QString& Text) {
    if (Text.isEmpty()) return false;
    if (Text.contains(u'/')) {
        const QFileInfo fi(Text);
        return fi.isFile() && fi.isExecutable();
    }
    return !QStandardPaths::findExecutable(Text).isEmpty();
}

TCommandText::TCommandText(const QString& Written, const TCommandVariables& Variables) : variables_(Variables) {
    // Longer names first, so that a name that begins another never takes its place.
    QList<int> order;
    for (int v = 0; v < Variables.size(); ++v)
        if (!Variables[v].Name.isEmpty()) order.append(v);
    // With "$a" and "$a2" both defined, "$a2" must be tried first, since the letter check below
    // does not stop "$a" before a digit. Names of equal length keep their list order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return Variables[a].Name.size() > Variables[b].Name.size(); });
    const qsizetype n = Written.size();
    QList<bool> seen(Variables.size(), false);
    qsizetype i = 0;
    while (i < n) {
        bool found = false;
        for (int v : order) {
            const QString& name = Variables[v].Name;
            qsizetype end = i + name.size();
            if (end > n || QStringView(Written).mid(i, name.size()).compare(name, Qt::CaseInsensitive) != 0) continue;
            if (end < n && isAsciiLetter(Written[end])) continue;
            Piece piece{QChar(), v, QString()};
            // For "$files(-i)" at position 0, end is 6 and close is 9, so the prefix is "-i" and
            // scanning resumes at 10. Without a closing parenthesis, or at a later place of the
            // same variable, the "(" stays ordinary text.
            if (Variables[v].IsList && !seen[v] && end < n && Written[end] == u'(') {
                const qsizetype close = Written.indexOf(u')', end + 1);
                if (close > end) {
                    piece.Prefix = Written.mid(end + 1, close - end - 1);
                    end = close + 1;
                }
            }
            seen[v] = true;
            pieces_.append(piece);
            i = end;
            found = true;
            break;
        }
        if (!found) pieces_.append(Piece{Written[i++], -1, QString()});
    }
}

QChar TCommandText::At(int I) const {
    if (I < 0 || I >= pieces_.size() || pieces_[I].Variable >= 0) return QChar();
    return pieces_[I].Char;
}

bool TCommandText::StartsWith(QStringView Prefix) const {
    if (Prefix.size() > pieces_.size()) return false;
    for (qsizetype i = 0; i < Prefix.size(); ++i)
        if (pieces_[i].Variable >= 0 || pieces_[i].Char != Prefix[i]) return false;
    return true;
}

TCommandText TCommandText::Mid(int Position) const {
    TCommandText t;
    t.variables_ = variables_;
    // A negative position gives the whole text and one past the end gives an empty text.
    t.pieces_ = pieces_.mid(std::clamp<qsizetype>(Position, 0, pieces_.size()));
    return t;
}

void TCommandText::Remove(int Position, int Count) {
    if (Position < 0 || Position >= pieces_.size() || Count <= 0) return;
    pieces_.remove(Position, std::min<qsizetype>(Count, pieces_.size() - Position));
}

TCommandText TCommandText::Trimmed() const {
    qsizetype from = 0, to = pieces_.size();
    while (from < to && pieces_[from].Variable < 0 && isBlank(pieces_[from].Char)) ++from;
    while (to > from && pieces_[to - 1].Variable < 0 && isBlank(pieces_[to - 1].Char)) --to;
    TCommandText t;
    t.variables_ = variables_;
    t.pieces_ = pieces_.mid(from, to - from);
    return t;
}

QString TCommandText::Shown() const { return render(0, pieces_.size(), true, false); }
QString TCommandText::Joined() const { return render(0, pieces_.size(), false, false); }

// Written characters gather in literal and are expanded one stretch at a time, flushed before each
// variable. A "$HOME" inside a variable's value is therefore left alone when the environment is
// expanded.
QString TCommandText::render(qsizetype From, qsizetype To, bool Shown, bool ExpandEnvironment) const {
    QString out, literal;
    auto flush = [&] {
        out += ExpandEnvironment ? ExpandShellVariables(literal) : literal;
        literal.clear();
    };
    for (qsizetype i = From; i < To; ++i) {
        const Piece& p = pieces_[i];
        if (p.Variable < 0) {
            literal += p.Char;
            continue;
        }
        flush();
        const TCommandVariable& v = variables_[p.Variable];
        if (v.IsList) out += Shown ? shownList(p) : v.Items.join(u' ');
        else out += Shown && v.ShownQuoted ? u'"' + v.Value + u'"' : v.Value;
    }
    flush();
    return out;
}

// Items a and b with the prefix -i give: -i "a" -i "b".
QString TCommandText::shownList(const Piece& P) const {
    const TCommandVariable& v = variables_[P.Variable];
    QString out;
    for (qsizetype k = 0; k < v.Items.size(); ++k) {
        if (k > 0 || v.ShownLeadingBlank) out += u' ';
        if (!P.Prefix.isEmpty()) out += P.Prefix + u' ';
        out += u'"' + v.Items[k] + u'"';
    }
    return out;
}

// A run of quotes is judged only when the next other piece arrives: one toggles quoting, two
// change nothing but still start a word, so "" alone yields an empty argument. Every third quote
// adds a literal one and restarts the count.
QStringList TCommandText::arguments(qsizetype From) const {
    QStringList args;
    QString word;
    bool haveWord = false, inQuote = false;
    int quoteCount = 0;
    for (qsizetype i = From; i < pieces_.size(); ++i) {
        const Piece& p = pieces_[i];
        if (p.Variable < 0 && p.Char == u'"') {
            haveWord = true;
            if (++quoteCount == 3) {
                quoteCount = 0;
                word += u'"';
            }
            continue;
        }
        if (quoteCount == 1) inQuote = !inQuote;
        quoteCount = 0;
        if (p.Variable < 0 && !inQuote && isBlank(p.Char)) {
            if (haveWord) args.append(word);
            word.clear();
            haveWord = false;
            continue;
        }
        if (p.Variable >= 0 && variables_[p.Variable].IsList) {
            // Every item is a word of its own, never split or read again.
            const QStringList& items = variables_[p.Variable].Items;
            // The list x$files(-i)y with items a and b yields the arguments x-i, a, -i and by. The
            // last item stays in word so that following text can join it.
            for (qsizetype k = 0; k < items.size(); ++k) {
                if (!p.Prefix.isEmpty()) {
                    args.append(word + p.Prefix);
                    word.clear();
                }
                word += items[k];
                if (k + 1 < items.size()) {
                    args.append(word);
                    word.clear();
                }
            }
            // An empty list adds no argument by itself, whereas a plain variable with an empty
            // value still produces an empty one.
            if (!items.isEmpty()) haveWord = true;
            continue;
        }
        word += p.Variable < 0 ? QString(p.Char) : variables_[p.Variable].Value;
        haveWord = true;
    }
    if (haveWord) args.append(word);
    return args;
}

TCommandWords TCommandText::Split(bool SplitProgram, bool ExpandEnvironment) const {
    const TCommandText t = Trimmed();
    const qsizetype n = t.pieces_.size();
    // Only written blanks separate words, so a variable whose value contains blanks stays in one
    // word.
    auto blankAt = [&](qsizetype i) { return t.pieces_[i].Variable < 0 && isBlank(t.pieces_[i].Char); };
    TCommandWords w;
    qsizetype rest = n;
    if (!SplitProgram) {
        w.Program = t.render(0, n, false, ExpandEnvironment);
    } else if (t.At(0) == u'"') {
        qsizetype close = 1;
        while (close < n && t.At(int(close)) != u'"') ++close;
        w.Program = t.render(1, close, false, ExpandEnvironment);
        // With no closing quote, close stops at n and the cap keeps rest in range: everything
        // after the opening quote is the program.
        rest = std::min(close + 1, n);
    } else {
        qsizetype end = 0;
        while (end < n && !blankAt(end)) ++end;
        w.Program = t.render(0, end, false, ExpandEnvironment);
        // For "/opt/my tool -v", "/opt/my" is tried first; if it is no executable file, "/opt/my
        // tool" is tried next, and once that matches, "-v" is left for the arguments. Several
        // blanks between words become one in the program name.
        for (;;) {
            qsizetype next = end;
            while (next < n && blankAt(next)) ++next;
            rest = next;
            if (next >= n || NamesProgram(w.Program) || hasProgramExtension(w.Program)) break;
            end = next;
            while (end < n && !blankAt(end)) ++end;
            w.Program += u' ' + t.render(next, end, false, ExpandEnvironment);
            rest = end;
        }
    }
    while (rest < n && blankAt(rest)) ++rest;
    w.Arguments = t.arguments(rest);
    w.ArgumentsShown = t.render(rest, n, true, false);
    // The program /opt/bin/x gives the folder /opt/bin. A slash at index 0 needs its own case,
    // because cutting there would leave an empty folder instead of the root.
    const qsizetype slash = w.Program.lastIndexOf(u'/');
    if (slash == 0) w.WorkingFolder = QStringLiteral("/");
    else if (slash > 0) w.WorkingFolder = w.Program.left(slash);
    return w;
}
