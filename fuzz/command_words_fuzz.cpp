// Command lines the user wrote, with a variable whose value is any text: the value never splits or
// joins the words around it, logs show the text as written with the value put in, and without
// splitting the whole text is the program. A list variable gives as many words whatever its items
// hold.
#include "fuzz_support.h"

#include "run/command_words.h"

namespace {

// The words after a program that names nothing on this machine, so that the split depends on the
// text alone.
QStringList ArgumentsWith(const QString& text, const QString& value) {
    const TCommandVariables vars{{QStringLiteral("$V"), value, true}};
    const TCommandWords words = TCommandText(QStringLiteral("\"/nonexistent/q\" ") + text, vars).Split(true, false);
    FUZZ_CHECK(words.Program == QStringLiteral("/nonexistent/q"), text.toUtf8().left(200));
    return words.Arguments;
}

// The words of the text with a list variable "$L" of two items.
QStringList ArgumentsWithList(const QString& text, const QString& item) {
    const TCommandVariables vars{{QStringLiteral("$L"), QStringList{item, item}, false}};
    const TCommandWords words = TCommandText(QStringLiteral("\"/nonexistent/q\" ") + text, vars).Split(true, false);
    return words.Arguments;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The value, a line feed, the command text; both as UTF-8.
    const QByteArray input = FuzzBytes(data, size);
    const qsizetype split = input.indexOf('\n');
    if (split < 0) return 0;
    const QString value = QString::fromUtf8(input.left(split));
    const QString text = QString::fromUtf8(input.mid(split + 1));
    const QByteArray shown = input.left(200);

    FUZZ_CHECK(ArgumentsWith(text, value).size() == ArgumentsWith(text, QStringLiteral("A")).size(), shown);

    const TCommandText plain(text, {});
    FUZZ_CHECK(plain.Shown() == text && plain.Joined() == text, shown);
    FUZZ_CHECK(plain.Length() == text.size(), shown);

    const TCommandText unquoted(text, {{QStringLiteral("$V"), value, false}});
    FUZZ_CHECK(unquoted.Shown() == unquoted.Joined(), shown);
    FUZZ_CHECK(unquoted.Split(false, false).Program == unquoted.Trimmed().Joined(), shown);
    FUZZ_CHECK(unquoted.Split(false, false).Arguments.isEmpty(), shown);

    FUZZ_CHECK(ArgumentsWithList(text, value).size() == ArgumentsWithList(text, QStringLiteral("A")).size(), shown);

    if (!text.contains(u'$')) FUZZ_CHECK(ExpandShellVariables(text) == text, shown);
    return 0;
}
