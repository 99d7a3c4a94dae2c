/*
 * Converts the subfolder selection between its stored texts and lists of entries. The current form
 * passes through a TWideStringList, which does the quoting, once for each side; the old form is
 * scanned by its colons. No state is kept between calls.
 */
#include "profile/selection_text.h"

#include "profile/wide_string_list.h"

QString EntriesToCommaText(const QStringList& Entries) {
    TWideStringList l;
    for (const QString& e : Entries) l.Add(e);
    return l.CommaText();
}

QStringList CommaTextToEntries(const QString& Text) {
    TWideStringList l;
    l.SetCommaText(Text);
    QStringList out;
    out.reserve(l.Count());
    for (int i = 0; i < l.Count(); ++i) out << l.Strings(i);
    return out;
}

bool IsOldSelectionText(const QString& S) { return S.startsWith(u':'); }

QList<tOldSelectionEntry> ParseOldSelectionText(const QString& S) {
    QList<tOldSelectionEntry> out;
    // Each entry starts with the ":" that closed the name before it.
    qsizetype at = 0;
    // In ":A:Docs:B:Pics:" the first entry closes at 7, where the second starts; that one closes
    // at 14, and the single character left ends the loop. The size test also keeps at + 2 in
    // range.
    while (S.size() - at > 3) {
        if (S[at] != u':' || S[at + 2] != u':') break;
        const QChar kind = S[at + 1];
        const qsizetype nameStart = at + 3;
        const qsizetype close = S.indexOf(u':', nameStart);
        if (close < 0) break;
        out.append({kind, S.mid(nameStart, close - nameStart)});
        at = close;
    }
    return out;
}

QString OldSelectionText(const QList<tOldSelectionEntry>& Entries) {
    QString out;
    for (const tOldSelectionEntry& e : Entries) out += u':' + QString(e.Kind) + u':' + e.Name;
    // An empty list gives an empty text, not a lone colon.
    if (!Entries.isEmpty()) out += u':';
    return out;
}

tSelectionSides SplitSelectionText(const QString& S) {
    tSelectionSides out;
    const qsizetype slash = S.indexOf(u'/');
    if (slash < 0) return out;
    out.HasSides = true;
    out.Left = CommaTextToEntries(S.left(slash));
    out.Right = CommaTextToEntries(S.mid(slash + 1));
    return out;
}

QString JoinSelectionText(const QStringList& Left, const QStringList& Right) {
    return EntriesToCommaText(Left) + u'/' + EntriesToCommaText(Right);
}
