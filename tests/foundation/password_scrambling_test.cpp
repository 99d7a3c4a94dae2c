#include "foundation/password_scrambling.h"

#include "platform/temp_folder.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

struct CharCase {
    char in;
    char out;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

}  // namespace

TEST(PasswordScrambling, ScrambleCharMirrorsLettersAndPunctuation) {
    const CharCase cases[] = {{'A', 'Z'}, {'B', 'Y'}, {'M', 'N'}, {'a', 'z'}, {'b', 'y'}, {' ', '@'}, {'!', '?'},
                              {'1', '/'}, {'9', '\''}, {'0', '0'}, {'[', '['}, {'~', '~'}, {'\x80', '\x80'},
                              {'\0', '\0'}};
    for (const auto& c : cases) {
        EXPECT_EQ(ScrambleChar(uint8_t(c.in)), uint8_t(c.out)) << c.in;
        EXPECT_EQ(ScrambleChar(uint8_t(c.out)), uint8_t(c.in)) << c.out;
    }
    for (int b = 0; b < 256; ++b) EXPECT_EQ(ScrambleChar(ScrambleChar(uint8_t(b))), b);
}

TEST(PasswordScrambling, ScrambleWithLengthOfAbcIsFixedWithoutRandomFill) {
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
        EXPECT_EQ(s.size(), 9);
        EXPECT_EQ(UnscrambleWithLength(s), secret);
        seen.insert(s);
    }
    // Three random letters out of 26 each: 20 draws all alike would mean no randomness at all.
    EXPECT_GT(seen.size(), 1);
}

TEST(PasswordScrambling, ScrambleSquareOfEmptyTextIsOneFillLetter) {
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
            EXPECT_EQ(UnscrambleSquare(s, c.length), text) << c.length;
        }
    }
}

TEST(PasswordScrambling, RoundTripsEveryByte) {
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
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
    EXPECT_EQ(UnscrambleWithLength(s), whole);
    EXPECT_TRUE(whole.endsWith(plain));
}

TEST(PasswordScrambling, LengthFieldOfZeroOrTooLargeKeepsTheWholeText) {
    for (const QByteArray& field : {QByteArray("0000"), QByteArray("0009"), QByteArray("9999")}) {
        const QByteArray s = ScrambleSquare("abcd" + field, false);
        EXPECT_EQ(UnscrambleWithLength(s), UnscrambleSquare(s, 0)) << field.constData();
    }
}

TEST(PasswordScrambling, TextsOfTenThousandBytesKeepAllLengthDigits) {
    const QByteArray text(10000, 'a');
    const QByteArray s = ScrambleWithLength(text, false);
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
    EXPECT_EQ(s, QString::fromLatin1(ScrambleWithLength(latin.toLatin1(), false)));
    EXPECT_EQ(ScrambleWideWithLength(QString(), true), QString());
    EXPECT_EQ(UnscrambleWideWithLength(QString()), QString());
}

TEST(PasswordScrambling, WideScramblingLosesTheHighByteOfTheEuroSign) {
    // U+20AC keeps only its low byte 0xAC.
    const QString back = UnscrambleWideWithLength(ScrambleWideWithLength(QStringLiteral("1\u20AC2"), false));
    EXPECT_EQ(back, QStringLiteral("1\u00AC2"));
}

TEST(PasswordScrambling, InvertFileBytesTwiceGivesTheSourceBack) {
    QTemporaryDir dir(SystemTempFolder() + QStringLiteral("scramble-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    QByteArray content;
    for (int b = 0; b < 256; ++b) content.append(char(b));
    content += QByteArray(100000, '\x5A');
    const QString src = dir.filePath(QStringLiteral("src.bin"));
    const QString mid = dir.filePath(QStringLiteral("mid.bin"));
    const QString back = dir.filePath(QStringLiteral("back.bin"));
    writeFile(src, content);
    writeFile(mid, "old content is replaced");

    ASSERT_TRUE(InvertFileBytes(src, mid));
    const QByteArray inverted = readAll(mid);
    ASSERT_EQ(inverted.size(), content.size());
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
    EXPECT_FALSE(InvertFileBytes(dir.filePath(QStringLiteral("missing.bin")), dest));
    EXPECT_EQ(readAll(dest), QByteArray("keep"));
    EXPECT_FALSE(InvertFileBytes(dest, dir.filePath(QStringLiteral("no/such/folder/out.bin"))));
    // An empty source gives an empty file.
    const QString empty = dir.filePath(QStringLiteral("empty.bin"));
    writeFile(empty, "");
    EXPECT_TRUE(InvertFileBytes(empty, dest));
    EXPECT_EQ(readAll(dest), QByteArray());
}
