// The string list's delimited, comma and line text: any text is read without harm, and what the
// list writes reads back to the same items (for items the form can carry).
#include "fuzz_support.h"

#include "foundation/ansi_string_list.h"

namespace {

QList<QByteArray> Items(const TAnsiStrings& list) {
    QList<QByteArray> items;
    for (int i = 0; i < list.Count(); ++i) items.append(list.Strings(i));
    return items;
}

QByteArray Show(const QList<QByteArray>& items) {
    QByteArray out;
    for (const QByteArray& item : items) out += '[' + item + ']';
    return out;
}

void Fill(TAnsiStrings& list, const QList<QByteArray>& items) {
    list.Clear();
    for (const QByteArray& item : items) list.Add(item);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const QByteArray text = FuzzBytes(data + 1, size - 1);
    static const char kDelimiters[] = {',', ';', '|', '\t', ' ', 'x', '"', '\''};
    static const char kQuotes[] = {'"', '\'', '#', '|'};
    static const QByteArray kLineBreaks[] = {"\r\n", "\n", "|", "ab"};
    const char delimiter = kDelimiters[mode & 7];
    const char quote = kQuotes[(mode >> 3) & 3];
    const bool strict = mode & 0x20;
    const QByteArray lineBreak = kLineBreaks[(mode >> 6) & 3];
    // A blank delimiter outside strict mode is also skipped as a blank, so empty items between
    // two delimiters cannot be told apart from one; a quote equal to the delimiter is no quote.
    const bool delimitedCarriesItems = delimiter != quote && (strict || uint8_t(delimiter) > 32);

    auto configure = [&](TAnsiStrings& list) {
        list.SetDelimiter(delimiter);
        list.SetQuoteChar(quote);
        list.SetStrictDelimiter(strict);
        list.SetLineBreak(lineBreak);
    };

    // 1. Reading any text, writing it and reading that again gives the same items.
    TAnsiStringList a, b;
    configure(a);
    configure(b);
    a.SetDelimitedText(text);
    b.SetDelimitedText(a.DelimitedText());
    if (delimitedCarriesItems) FUZZ_CHECK(Items(a) == Items(b), Show(Items(a)) + " / " + Show(Items(b)) + " via " + a.DelimitedText());
    a.SetCommaText(text);
    b.SetCommaText(a.CommaText());
    FUZZ_CHECK(Items(a) == Items(b), Show(Items(a)) + " / " + Show(Items(b)));
    a.SetText(text);
    b.SetText(a.Text());
    FUZZ_CHECK(Items(a) == Items(b), Show(Items(a)) + " / " + Show(Items(b)));

    // 2. Items made from the text (split at its zero bytes) survive each form they can travel in.
    const QList<QByteArray> items = text.split('\0');
    if (delimitedCarriesItems) {
        Fill(a, items);
        b.SetDelimitedText(a.DelimitedText());
        FUZZ_CHECK(Items(b) == items, Show(items) + " -> " + a.DelimitedText() + " -> " + Show(Items(b)));
    }
    Fill(a, items);
    b.SetCommaText(a.CommaText());
    FUZZ_CHECK(Items(b) == items, Show(items) + " -> " + a.CommaText() + " -> " + Show(Items(b)));

    bool lineSafe = true;
    for (const QByteArray& item : items) {
        if (lineBreak == "\r\n" ? (item.contains('\r') || item.contains('\n')) : item.contains(lineBreak))
            lineSafe = false;
    }
    // Every way of splitting a text is ambiguous about the end: a line break that is also the
    // start of the next item's text cannot be told from it.
    if (lineSafe && lineBreak.size() > 1) {
        for (const QByteArray& item : items)
            if (item.endsWith(lineBreak.left(1)) || item.startsWith(lineBreak.mid(1))) lineSafe = false;
    }
    if (lineSafe) {
        Fill(a, items);
        b.SetText(a.Text());
        FUZZ_CHECK(Items(b) == items, Show(items) + " -> " + a.Text() + " -> " + Show(Items(b)));
    }
    return 0;
}
