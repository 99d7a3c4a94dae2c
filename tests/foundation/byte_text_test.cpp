/*
 * Checks the conversions between eight-bit bytes and Unicode text, and the reading of text from a
 * stream. The plain conversions go by number alone, one byte to one character of the same value
 * and back by the low byte. VariantToAnsiStr goes through the code page instead, and the line
 * loader decides between UTF-8 and eight-bit text for each line.
 */
#include "foundation/byte_text.h"

#include <QBuffer>

namespace {

TEST(ByteText, EightBitToUnicodeWidensEveryByte) {
    const QByteArray bytes("a\xE9\x80\xFF", 4);
    const QString expected = QString::fromUtf16(u"a\u00E9\u0080\u00FF");
    for (auto convert : {&AnsiBytesToStr, &AnsiBytesToStr2, &AnsiBytesToStr3, &ShortBytesToStr, &ShortBytesToStr2})
        EXPECT_EQ(convert(bytes), expected);
}

TEST(ByteText, UnicodeToEightBitKeepsTheLowByte) {
    const QString text = QString::fromUtf16(u"a\u00E9\u20AC\u0141");
    // U+20AC is cut to AC and U+0141 to 41, the letter A. StrToUtf8Bytes does the same and encodes
    // nothing.
    const QByteArray expected("a\xE9\xAC\x41", 4);
    EXPECT_EQ(StrToAnsiBytes(text), expected);
    EXPECT_EQ(StrToUtf8Bytes(text), expected);
    EXPECT_EQ(StrToShortBytes(text), expected);
}

TEST(ByteText, ShortStringsHoldAtMost255Bytes) {
    EXPECT_EQ(StrToShortBytes(QString(300, u'x')).size(), 255);
    EXPECT_EQ(ShortBytesToStr(QByteArray(300, 'x')).size(), 255);
    EXPECT_EQ(ShortToAnsiStr(QByteArray(300, 'x')).size(), 255);
    EXPECT_EQ(ShortToUtf8Str(QByteArray("\xC3\xA9")), QByteArray("\xC3\xA9"));
}

TEST(ByteText, VariantToAnsiStr_UsesTheAnsiCodePage) {
    EXPECT_EQ(VariantToAnsiStr(QVariant(42)), QByteArray("42"));
    // Here U+20AC becomes 80, its place in the code page, not the low byte AC.
    EXPECT_EQ(VariantToAnsiStr(QVariant(QString::fromUtf16(u"\u20AC\u00E9"))), QByteArray("\x80\xE9"));
    EXPECT_EQ(VariantToAnsiStr(QVariant()), QByteArray());
}

TEST(ByteText, StreamToAnsiString_ReadsFromTheStartAndKeepsThePosition) {
    QByteArray data("0123456789");
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    buffer.seek(7);
    EXPECT_EQ(StreamToAnsiString(buffer), data);
    EXPECT_EQ(buffer.pos(), 7);
}

TEST(ByteText, LoadUtf8OrAnsiLines_DecodesEachLineOnItsOwn) {
    static const char raw[] = "caf\xC3\xA9\r\ncaf\xE9\nplain\r\r\nlast\0hidden";
    // The size leaves out the final NUL but keeps the one inside, which ends the text: "hidden" is
    // not loaded.
    QByteArray data(raw, sizeof raw - 1);
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QStringList lines{QStringLiteral("kept")};
    // New lines are added behind those already in the list. A lone CR ends a line too, so
    // "plain\r\r\n" gives "plain" and an empty line.
    LoadUtf8OrAnsiLines(buffer, lines);
    EXPECT_EQ(lines, QStringList({QStringLiteral("kept"), QString::fromUtf16(u"caf\u00E9"), QString::fromUtf16(u"caf\u00E9"),
                                  QStringLiteral("plain"), QString(), QStringLiteral("last")}));
    EXPECT_EQ(LoadUtf8OrAnsiText(buffer), QString::fromUtf16(u"caf\u00E9\r\ncaf\u00E9\r\nplain\r\n\r\nlast\r\n"));
}

}  // namespace
