/*
 * Checks the reversible scrambling of stored passwords at each of its layers, and the byte
 * inversion of files. Text plus a length field is padded in front with letters to a square, each
 * character is mirrored, and the square is read out by columns; unscrambling runs the same steps
 * backwards. ScrambleSecret and the wide variants sit on top and switch to a marked hex form of
 * UTF-8 where the plain form does not serve. Fixed strings pin the stored form, since values saved
 * earlier have to stay readable.
 */
#include "foundation/password_scrambling.h"

#include "platform/code_pages.h"
#include "platform/temp_folder.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

struct CharCase {
    char in;
    char out;
};

// Returns a marker text when the file cannot be opened, so a missing file is not mistaken for an
// empty one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure there ends
// this helper but not the test that called it.
void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

}  // namespace

TEST(PasswordScrambling, ScrambleCharMirrorsLettersAndPunctuation) {
    // Each range is mirrored around its middle: A + Z = 155, a + z = 219, and blank to '@' adds up
    // to 96. So '1' (49) becomes '/' (47) and '0' (48) maps to itself. The last five entries stay
    // as they are.
    const CharCase cases[] = {{'A', 'Z'}, {'B', 'Y'}, {'M', 'N'}, {'a', 'z'}, {'b', 'y'}, {' ', '@'}, {'!', '?'},
                              {'1', '/'}, {'9', '\''}, {'0', '0'}, {'[', '['}, {'~', '~'}, {'\x80', '\x80'},
                              {'\0', '\0'}};
    for (const auto& c : cases) {
        EXPECT_EQ(ScrambleChar(uint8_t(c.in)), uint8_t(c.out)) << c.in;
        EXPECT_EQ(ScrambleChar(uint8_t(c.out)), uint8_t(c.in)) << c.out;
    }
    // Being its own inverse for all 256 values is what lets one function serve both directions.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(ScrambleChar(ScrambleChar(uint8_t(b))), b);
}

TEST(PasswordScrambling, ScrambleWithLengthOfAbcIsFixedWithoutRandomFill) {
    // Three letters and the digits 0003 make 7 characters, so two fill letters complete the square
    // iha, bc0, 003. Read by columns it is ib0hc0a03, and mirroring gives ry0sx0z0-.
    EXPECT_EQ(ScrambleWithLength("abc", false), QByteArray("ry0sx0z0-"));
    EXPECT_EQ(UnscrambleWithLength("ry0sx0z0-"), QByteArray("abc"));
    // The filled square is ihabc0003 with n = 3.
    EXPECT_EQ(UnscrambleSquare("ry0sx0z0-", 0), QByteArray("ihabc0003"));
}

TEST(PasswordScrambling, RandomFillDiffersEachTimeAndStillUnscrambles) {
    const QByteArray secret = "pw";
    QSet<QByteArray> seen;
    for (int i = 0; i < 20; ++i) {
        const QByteArray s = ScrambleWithLength(secret, true);
        // Two letters and four digits make 6, so the next square is 9.
        EXPECT_EQ(s.size(), 9);
        EXPECT_EQ(UnscrambleWithLength(s), secret);
        seen.insert(s);
    }
    // Three random letters out of 26 each: 20 draws all alike would mean no randomness at all.
    EXPECT_GT(seen.size(), 1);
}

TEST(PasswordScrambling, ScrambleSquareOfEmptyTextIsOneFillLetter) {
    // Even an empty text grows to a 1 by 1 square, whose fill letter 'a' mirrors to 'z'. The
    // variants with a length field return nothing instead.
    EXPECT_EQ(ScrambleSquare("", false), QByteArray("z"));
    EXPECT_EQ(ScrambleWithLength("", false), QByteArray());
    EXPECT_EQ(ScrambleWithLength("", true), QByteArray());
    EXPECT_EQ(UnscrambleWithLength(""), QByteArray());
}

TEST(PasswordScrambling, SquareLengthsAlwaysGrow) {
    struct Case {
        int length;
        int squared;
    } const cases[] = {{0, 1}, {1, 4}, {3, 4}, {4, 9}, {8, 9}, {9, 16}, {15, 16}, {16, 25}, {99, 100}, {100, 121}};
    for (const auto& c : cases) {
        const QByteArray text(c.length, 'x');
        const QByteArray s = ScrambleSquare(text, false);
        EXPECT_EQ(s.size(), c.squared) << c.length;
        // A count of 0 asks for the whole square.
        if (c.length > 0) {
            // The count takes characters from the end of the square, which drops the fill in
            // front.
            EXPECT_EQ(UnscrambleSquare(s, c.length), text) << c.length;
        }
    }
}

TEST(PasswordScrambling, RoundTripsEveryByte) {
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    // 9999 is the longest length that fits four digits; the single zero byte checks that the text
    // is not cut as a C string would be.
    for (const QByteArray& text : {QByteArray("Secret Pass 123!"), all, QByteArray(1, '\0'), QByteArray(9999, 'q')}) {
        EXPECT_EQ(UnscrambleWithLength(ScrambleWithLength(text, false)), text);
        EXPECT_EQ(UnscrambleWithLength(ScrambleWithLength(text, true)), text);
    }
}

TEST(PasswordScrambling, UnscrambleWithoutANumberKeepsTheWholeText) {
    // A square whose last four unscrambled bytes are letters.
    const QByteArray plain = "wxyzabcd";  // 8 bytes: filled to 9 with one letter in front
    const QByteArray s = ScrambleSquare(plain, false);
    const QByteArray whole = UnscrambleSquare(s, 0);
    EXPECT_EQ(whole.size(), 9);
    // The last four bytes, abcd, are no number, so nothing is cut off, not even the fill letter.
    EXPECT_EQ(UnscrambleWithLength(s), whole);
    EXPECT_TRUE(whole.endsWith(plain));
}

TEST(PasswordScrambling, LengthFieldOfZeroOrTooLargeKeepsTheWholeText) {
    // Four letters and four digits fill up to 9, which leaves 5 bytes before the digits. A length
    // of 0 names no text, and 9 or 9999 exceeds those 5.
    for (const QByteArray& field : {QByteArray("0000"), QByteArray("0009"), QByteArray("9999")}) {
        const QByteArray s = ScrambleSquare("abcd" + field, false);
        EXPECT_EQ(UnscrambleWithLength(s), UnscrambleSquare(s, 0)) << field.constData();
    }
}

TEST(PasswordScrambling, TextsOfTenThousandBytesKeepAllLengthDigits) {
    const QByteArray text(10000, 'a');
    const QByteArray s = ScrambleWithLength(text, false);
    // The length field widens to five digits here instead of losing its first one.
    EXPECT_TRUE(UnscrambleSquare(s, 0).endsWith(QByteArray(10000, 'a') + "10000"));
}

TEST(PasswordScrambling, WideVariantsWorkByteForByte) {
    EXPECT_EQ(ScrambleWideWithLength(QStringLiteral("abc"), false), QStringLiteral("ry0sx0z0-"));
    EXPECT_EQ(UnscrambleWideWithLength(QStringLiteral("ry0sx0z0-")), QStringLiteral("abc"));
    // Latin-1 characters survive as their single byte.
    const QString latin = QStringLiteral("Gr\u00FC\u00DFe \u00FF");
    EXPECT_EQ(UnscrambleWideWithLength(ScrambleWideWithLength(latin, true)), latin);
    // Every result character is one byte of the 8-bit scrambling.
    const QString s = ScrambleWideWithLength(latin, false);
    // Ties the wide result to the 8-bit one, so both can read what the other stored.
    EXPECT_EQ(s, QString::fromLatin1(ScrambleWithLength(latin.toLatin1(), false)));
    EXPECT_EQ(ScrambleWideWithLength(QString(), true), QString());
    EXPECT_EQ(UnscrambleWideWithLength(QString()), QString());
}

// Secrets in every script, the stored form of each, and what the settings store makes of it.
struct SecretCase {
    // Names the case in failure messages, where the text itself may not print.
    const char* label;
    QString text;
};

// Besides the scripts, the table holds texts that are awkward to store: control characters, one
// ending like the new form's mark, and blanks at both ends.
const SecretCase kSecrets[] = {
    {"cyrillic", QStringLiteral("\u043F\u0430\u0440\u043E\u043B\u044C")},
    {"cjk", QStringLiteral("\u5BC6\u7801\u65E5\u672C\u8A9E")},
    {"euro", QStringLiteral("\u20AC")},
    {"mixed", QStringLiteral("Gr\u00FC\u00DFe \u20ACuro \u043F\u0430\u0440\u043E\u043B\u044C \u5BC6\u7801!")},
    {"latin1", QStringLiteral("caf\u00E9")},
    {"ascii", QStringLiteral("Secret Pass 123!")},
    {"emoji", QStringLiteral("pw\U0001F600")},
    {"control", QStringLiteral("tab\there")},
    {"c1", QStringLiteral("a\u0085b")},
    {"tilde-end", QStringLiteral("x.12~")},
    {"blanks", QStringLiteral(" \u0434\u0430 ")},
};

TEST(PasswordScrambling, SecretsRoundTripExactlyInEveryScript) {
    for (const SecretCase& c : kSecrets) {
        // The fill must not influence what is read back, so both kinds run through the same
        // checks.
        for (const bool randomFill : {false, true}) {
            const QByteArray stored = ScrambleSecret(c.text, randomFill);
            EXPECT_EQ(UnscrambleSecret(stored), c.text) << c.label;
            const QString wide = ScrambleWideWithLength(c.text, randomFill);
            EXPECT_EQ(UnscrambleWideWithLength(wide), c.text) << c.label;
            // The settings store turns texts into the ANSI code page and back; the stored form
            // passes through unchanged, so the secret still reads back.
            EXPECT_EQ(UnscrambleWideWithLength(FromAnsi(ToAnsi(wide))), c.text) << c.label;
        }
    }
}

TEST(PasswordScrambling, StoredSecretsArePrintableAndNeverEndInABlank) {
    for (const SecretCase& c : kSecrets) {
        const QByteArray stored = ScrambleSecret(c.text, true);
        ASSERT_FALSE(stored.isEmpty()) << c.label;
        for (const char b : stored) {
            const auto u = uint8_t(b);
            // Leaves out control characters, 0x7F and the range 0x80 to 0x9F.
            EXPECT_TRUE((u >= 0x20 && u <= 0x7E) || u >= 0xA0) << c.label << " byte " << int(u);
        }
        // A blank can arise inside the stored text, as '@' mirrors to it, but not at the ends. The
        // first cell of the square is a fill letter and the last is a length digit or the mark,
        // and reading by columns keeps both cells in place.
        EXPECT_NE(stored.front(), ' ') << c.label;
        EXPECT_NE(stored.back(), ' ') << c.label;
    }
}

TEST(PasswordScrambling, PrintableLatinOneSecretsKeepTheirOldStoredForm) {
    // "a~" ends in the mark's character without being a whole new form, so it needs no special
    // storage.
    for (const QString& text : {QStringLiteral("caf\u00E9"), QStringLiteral("Gr\u00FC\u00DFe \u00FF"),
                                QStringLiteral("abc"), QStringLiteral("a~"), QString()}) {
        EXPECT_EQ(ScrambleSecret(text, false), ScrambleWithLength(text.toLatin1(), false)) << text.toStdString();
        EXPECT_EQ(ScrambleWideWithLength(text, false), QString::fromLatin1(ScrambleWithLength(text.toLatin1(), false)));
    }
    EXPECT_EQ(ScrambleWideWithLength(QStringLiteral("abc"), false), QStringLiteral("ry0sx0z0-"));
}

TEST(PasswordScrambling, OtherSecretsAreStoredAsMarkedUtf8) {
    // "\u20AC" is E2 82 AC in UTF-8: six hex digits, their count and the mark.
    const QByteArray square = UnscrambleSquare(ScrambleSecret(QStringLiteral("\u20AC"), false), 0);
    EXPECT_TRUE(square.endsWith("E282AC.6~")) << square.constData();
    // Six hex digits plus ".6~" make 9 characters, and since a square always grows, the next one
    // is 16 with seven fill letters.
    EXPECT_EQ(square.size(), 16);
    // The Latin-1 text of the same bytes stays in the old form and reads as itself.
    EXPECT_EQ(UnscrambleSecret(ScrambleSecret(QStringLiteral("\u00E2\u0082\u00AC"), false)),
              QStringLiteral("\u00E2\u0082\u00AC"));
}

TEST(PasswordScrambling, OldStoredFormsReadBackAsBefore) {
    EXPECT_EQ(UnscrambleSecret("ry0sx0z0-"), QStringLiteral("abc"));
    EXPECT_EQ(UnscrambleWideWithLength(QStringLiteral("ry0sx0z0-")), QStringLiteral("abc"));
    EXPECT_EQ(UnscrambleSecret(QByteArray()), QString());
    // Old forms of Latin-1 texts, C1 characters and texts that look like the new form included.
    QByteArray all;
    for (int b = 1; b < 256; ++b) all.append(char(b));
    // "\xDF" and "e" are separate literals because 'e' is a hex digit and would otherwise be taken
    // into the escape. The texts that look like the new form are followed by four length digits
    // when scrambled, so the mark is not at the very end.
    const QByteArray texts[] = {"caf\xE9", "Gr\xFC\xDF""e \xFF", "x.12~", "AB.2~", "\x80\x9F", all,
                                "\xD0\xBF\xD0\xB0", QByteArray(10000, 'q')};
    for (const QByteArray& text : texts) {
        for (const bool randomFill : {false, true}) {
            const QByteArray stored = ScrambleWithLength(text, randomFill);
            EXPECT_EQ(UnscrambleSecret(stored), QString::fromLatin1(UnscrambleWithLength(stored)));
            // The field of a 10000-byte text ends in 0000, which reads as length 0 and keeps the
            // whole square, so only the match with UnscrambleWithLength is checked.
            if (text.size() < 10000) {
                EXPECT_EQ(UnscrambleSecret(stored), QString::fromLatin1(text));
            }
        }
    }
}

TEST(PasswordScrambling, OnlyAWholeWellFormedNewFormReadsAsOne) {
    struct Case {
        QByteArray content;
        bool newForm;
    } const cases[] = {
        {"E282AC.6~", true},
        {"E282AC.0006~", true},  // the count in more digits still names the same hex digits
        {"E282AC.5~", false},    // count and digits disagree
        {"E282A.5~", false},     // odd count
        {"e282ac.6~", false},    // lower-case digits
        {"E282AC.7~", false},    // count larger than what stands there
        {"C3.2~", false},        // malformed UTF-8
        {"E282AC6~", false},     // no count mark
        {"E282AC.~", false},     // empty count
        {"XYE282AC.6~", false},  // something other than fill letters in front
        {"E282AC.6~~", false},   // mark twice
        {"E282AC.6~0009", false},
    };
    for (const Case& c : cases) {
        // ScrambleSquare adds no length field, so the content stands exactly as written at the end
        // of the square.
        const QByteArray stored = ScrambleSquare(c.content, false);
        // Whatever fails as a new form falls back to the old reading. "E282AC.6~0009" ends in a
        // length of 9 and so reads as the nine characters "E282AC.6~".
        const QString read = UnscrambleSecret(stored);
        if (c.newForm)
            EXPECT_EQ(read, QStringLiteral("\u20AC")) << c.content.constData();
        else
            EXPECT_EQ(read, QString::fromLatin1(UnscrambleWithLength(stored))) << c.content.constData();
    }
}

TEST(PasswordScrambling, BrokenCharactersAreRefusedNotStoredChanged) {
    // Half surrogate pairs: a high one alone, a low one without its partner, and a high one at the
    // end. UTF-8 has no encoding for them, so a conversion would put another character in their
    // place.
    const QString lone[] = {QString(QChar(0xD800)), QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b"),
                            QStringLiteral("pw") + QChar(0xD83D)};
    for (const QString& text : lone) {
        EXPECT_FALSE(SecretIsStorable(text));
        EXPECT_THROW(ScrambleSecret(text, true), ESecretNotStorable);
        EXPECT_THROW(ScrambleWideWithLength(text, true), ESecretNotStorable);
    }
    // The same D83D is fine here, where its low half follows.
    EXPECT_TRUE(SecretIsStorable(QStringLiteral("pw\U0001F600")));
    EXPECT_TRUE(SecretIsStorable(QString()));
    const QString message = SecretNotStorableMessage(QStringLiteral("The SMTP password"));
    // The message opens with the name the caller passes in.
    EXPECT_TRUE(message.startsWith(QStringLiteral("The SMTP password cannot be stored"))) << message.toStdString();
}

TEST(PasswordScrambling, InvertFileBytesTwiceGivesTheSourceBack) {
    QTemporaryDir dir(SystemTempFolder() + QStringLiteral("scramble-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    QByteArray content;
    for (int b = 0; b < 256; ++b) content.append(char(b));
    // Adds a long run after the 256 distinct values, so the file is far larger than the table
    // alone.
    content += QByteArray(100000, '\x5A');
    const QString src = dir.filePath(QStringLiteral("src.bin"));
    const QString mid = dir.filePath(QStringLiteral("mid.bin"));
    const QString back = dir.filePath(QStringLiteral("back.bin"));
    writeFile(src, content);
    // The target exists beforehand, and the size check below shows that none of its old bytes
    // remain.
    writeFile(mid, "old content is replaced");

    ASSERT_TRUE(InvertFileBytes(src, mid));
    const QByteArray inverted = readAll(mid);
    ASSERT_EQ(inverted.size(), content.size());
    // Each byte b becomes 255 - b, so 0 and 255 trade places and a second pass restores the
    // source.
    EXPECT_EQ(uint8_t(inverted[0]), 255);
    EXPECT_EQ(uint8_t(inverted[255]), 0);
    ASSERT_TRUE(InvertFileBytes(mid, back));
    EXPECT_EQ(readAll(back), content);
}

TEST(PasswordScrambling, InvertFileBytesFailureLeavesTheTargetAlone) {
    QTemporaryDir dir(SystemTempFolder() + QStringLiteral("scramble-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString dest = dir.filePath(QStringLiteral("dest.bin"));
    writeFile(dest, "keep");
    // The source has to be opened before the target is emptied, or a missing source would cost the
    // target its content.
    EXPECT_FALSE(InvertFileBytes(dir.filePath(QStringLiteral("missing.bin")), dest));
    EXPECT_EQ(readAll(dest), QByteArray("keep"));
    EXPECT_FALSE(InvertFileBytes(dest, dir.filePath(QStringLiteral("no/such/folder/out.bin"))));
    // An empty source gives an empty file.
    const QString empty = dir.filePath(QStringLiteral("empty.bin"));
    writeFile(empty, "");
    // An empty source counts as success and replaces "keep", unlike the missing one above.
    EXPECT_TRUE(InvertFileBytes(empty, dest));
    EXPECT_EQ(readAll(dest), QByteArray());
}
