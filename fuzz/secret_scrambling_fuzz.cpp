// Stored secrets: any stored value reads as some text without failing, a value that is not a whole
// new-form secret reads exactly as the old reader reads it, and any text that can be stored comes
// back exactly through a printable stored form (any other is refused).
#include "fuzz_support.h"

#include "foundation/password_scrambling.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = FuzzBytes(data, size);
    const QByteArray shown = bytes.left(200);

    // The input as a stored value.
    const QString read = UnscrambleSecret(bytes);
    const QString old = QString::fromLatin1(UnscrambleWithLength(bytes));
    if (read != old) {
        // Taken for the new form: a text outside the old form's characters, which stores again
        // as the same text.
        FUZZ_CHECK(SecretIsStorable(read), shown);
        FUZZ_CHECK(UnscrambleSecret(ScrambleSecret(read, false)) == read, shown);
    }
    FUZZ_CHECK(UnscrambleWideWithLength(QString::fromLatin1(bytes)) == read, shown);

    // The input as a secret: UTF-16 code units, lone surrogates included.
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8))));
    if (!SecretIsStorable(text)) {
        bool refused = false;
        try {
            ScrambleSecret(text, false);
        } catch (const ESecretNotStorable&) {
            refused = true;
        }
        FUZZ_CHECK(refused, shown);
        return 0;
    }
    for (const bool randomFill : {false, true}) {
        const QByteArray stored = ScrambleSecret(text, randomFill);
        FUZZ_CHECK(UnscrambleSecret(stored) == text, shown);
        for (const char b : stored) FUZZ_CHECK(uint8_t(b) >= 0x20 && uint8_t(b) != 0x7F && (uint8_t(b) < 0x80 || uint8_t(b) >= 0xA0), shown);
        FUZZ_CHECK(UnscrambleWideWithLength(ScrambleWideWithLength(text, randomFill)) == text, shown);
    }
    return 0;
}
