// The stored subfolder selection text, old and current form: any text is read without harm; the
// old entries read are the start of the text and write back to it; sides joined again split back
// to the same entries.
#include "fuzz_support.h"

#include "profile/selection_text.h"

namespace {

QByteArray Show(const QStringList& entries) {
    QByteArray out;
    for (const QString& e : entries) out += '[' + e.toUtf8() + ']';
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(FuzzBytes(data, size));

    // 1. Old form: every name read is free of ":", and the entries written again are exactly the
    //    text up to the ":" that closed the last of them.
    const QList<tOldSelectionEntry> old = ParseOldSelectionText(text);
    for (const tOldSelectionEntry& e : old) FUZZ_CHECK(!e.Name.contains(u':'), text.toUtf8());
    const QString rewritten = OldSelectionText(old);
    FUZZ_CHECK(text.startsWith(rewritten), text.toUtf8() + " / " + rewritten.toUtf8());
    FUZZ_CHECK(ParseOldSelectionText(rewritten) == old, rewritten.toUtf8());
    if (!old.isEmpty()) FUZZ_CHECK(IsOldSelectionText(text), text.toUtf8());

    // 2. Current form: the sides read, joined and split again, are the same entries.
    const tSelectionSides sides = SplitSelectionText(text);
    FUZZ_CHECK(sides.HasSides == text.contains(u'/'), text.toUtf8());
    if (sides.HasSides) {
        bool leftHasSlash = false;
        for (const QString& e : sides.Left) leftHasSlash |= e.contains(u'/');
        FUZZ_CHECK(!leftHasSlash, Show(sides.Left));
        const tSelectionSides again = SplitSelectionText(JoinSelectionText(sides.Left, sides.Right));
        FUZZ_CHECK(again.HasSides, text.toUtf8());
        FUZZ_CHECK(again.Left == sides.Left, Show(sides.Left) + " / " + Show(again.Left));
        FUZZ_CHECK(again.Right == sides.Right, Show(sides.Right) + " / " + Show(again.Right));
    }

    // 3. Entries made from the text (split at its zero characters) survive as the left side when
    //    none holds "/", and always as the right side.
    const QStringList items = text.split(QChar(0));
    bool slashFree = true;
    for (const QString& e : items) slashFree &= !e.contains(u'/');
    const tSelectionSides made = SplitSelectionText(JoinSelectionText(slashFree ? items : QStringList(), items));
    FUZZ_CHECK(made.Right == items, Show(items) + " / " + Show(made.Right));
    if (slashFree) FUZZ_CHECK(made.Left == items, Show(items) + " / " + Show(made.Left));
    return 0;
}
