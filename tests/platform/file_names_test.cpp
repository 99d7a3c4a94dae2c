#include "platform/file_names.h"

#include "platform/file_api.h"
#include "test_helpers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace {

// Every byte string that can be a name comes back byte for byte, and text stays text.
TEST(FileNames, EveryNameConvertsBackByteForByte) {
    struct Case {
        QByteArray name;
        bool text;  // valid UTF-8: reads as Qt reads it
    };
    const Case cases[] = {
        {"plain.txt", true},
        {"caf\xc3\xa9.txt", true},
        {"caf\xe9.txt", false},             // Latin-1
        {"bad\xff.txt", false},
        {"dir\xff", false},
        {"\xed\xa0\x80", false},            // a surrogate written as UTF-8
        {"\xef\xbb\xbf" "bom", true},        // a byte-order mark at the start
        {"\xef\xbf\xbd" "fffd", true},       // U+FFFD itself
        {"\xef\xbf\xbd" "fffd\xff", false}, // U+FFFD beside a bad byte
        {"a\xc0\xaf" "b", false},           // an overlong form
        {"\xf4\x90\x80\x80", false},        // above U+10FFFF
        {"\xe6\x97\xa5\xe6\x9c\xac", true},  // two CJK characters
        {"\xf0\x9f\x98\x80", true},         // outside the basic plane
        {"\xc3", false},                    // a sequence cut short at the end
        {"\x80\x81\xfe", false},
    };
    for (const Case& c : cases) {
        const QString text = fsname::Decode(c.name);
        EXPECT_EQ(fsname::Encode(text), c.name) << c.name.toHex().toStdString();
        EXPECT_EQ(fsname::HasRawBytes(text), !c.text) << c.name.toHex().toStdString();
        if (c.text && !c.name.startsWith("\xef\xbb\xbf")) {
            EXPECT_EQ(text, QString::fromUtf8(c.name)) << c.name.toHex().toStdString();
        }
    }
    // A byte-order mark in a name is a character of the name, which Qt alone would drop.
    EXPECT_EQ(fsname::Decode("\xef\xbb\xbf" "bom"), QChar(0xFEFF) + QStringLiteral("bom"));
}

TEST(FileNames, NamesThatDifferOnlyInABadByteStayApartAndShowTheirBytes) {
    const QString a = fsname::Decode("x\xfe");
    const QString b = fsname::Decode("x\xff");
    EXPECT_NE(a, b);
    EXPECT_TRUE(fsname::HasRawBytes(a));
    EXPECT_FALSE(fsname::HasRawBytes(fsname::Decode("caf\xc3\xa9")));
    EXPECT_EQ(fsname::ForDisplay(b), QStringLiteral("x\\xFF"));
    EXPECT_EQ(fsname::ForDisplay(QStringLiteral("caf\u00e9")), QStringLiteral("caf\u00e9"));
    // A paired surrogate is a character, not a raw byte.
    EXPECT_FALSE(fsname::HasRawBytes(fsname::Decode("\xf0\x9f\x98\x80")));
}

// Names with bad bytes are created, listed and found again through the file layer.
TEST(FileNames, TheFileLayerListsAndOpensNamesThatAreNotText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = fsname::Encode(dir.path());
    const std::set<QByteArray> names = {"bad\xff.txt", "caf\xe9.txt", "caf\xc3\xa9.txt", "x\xfe", "x\xff"};
    for (const QByteArray& n : names) {
        const int fd = ::open((folder + '/' + n).constData(), O_CREAT | O_WRONLY | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    std::set<QByteArray> listed;
    TWin32FindDataW data;
    const intptr_t h = fileapi::FindFirst(dir.path() + QStringLiteral("/*"), data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do {
        if (data.cFileName != QLatin1String(".") && data.cFileName != QLatin1String(".."))
            listed.insert(fsname::Encode(data.cFileName));
        const intptr_t f = fileapi::Open(dir.path() + u'/' + data.cFileName, GENERIC_READ, 0, OPEN_EXISTING, 0);
        if (data.cFileName != QLatin1String(".") && data.cFileName != QLatin1String("..")) {
            EXPECT_NE(f, INVALID_HANDLE_VALUE) << fsname::ForDisplay(data.cFileName).toStdString();
            fileapi::Close(f);
        }
    } while (fileapi::FindNext(h, data));
    fileapi::FindClose(h);
    EXPECT_EQ(listed, names);
    // Qt's own clean-up cannot name these files.
    for (const QByteArray& n : names) ::unlink((folder + '/' + n).constData());
}

// A byte that is no text is found wherever it stands in a name of any length, and the second half
// of a character beyond the basic plane (whose units lie in the same range) is never taken for
// one, wherever the pair stands.
TEST(FileNames, ABadByteIsFoundAtEveryPlaceAndAPairNever) {
    for (qsizetype length = 1; length <= 11; ++length) {
        for (qsizetype at = 0; at < length; ++at) {
            QByteArray bytes(length, 'a');
            bytes[at] = char(0xFF);
            const QString name = fsname::Decode(bytes);
            EXPECT_TRUE(fsname::HasRawBytes(name)) << length << " " << at;
            EXPECT_EQ(fsname::Encode(name), bytes) << length << " " << at;
            EXPECT_EQ(fsname::DisplayUtf8(name), QByteArray(bytes).replace(char(0xFF), "\\xFF")) << length << " " << at;
            if (at + 1 < length) {
                // U+1F480 is the pair D83D DC80.
                QByteArray paired(length - 1, 'a');
                paired.replace(at, 1, "\xF0\x9F\x92\x80");
                const QString text = fsname::Decode(paired);
                EXPECT_FALSE(fsname::HasRawBytes(text)) << length << " " << at;
                EXPECT_EQ(fsname::Encode(text), paired) << length << " " << at;
            }
        }
        EXPECT_FALSE(fsname::HasRawBytes(QString(length, u'\u00e9'))) << length;
    }
}

// A name of plain characters is its own bytes; one character beyond them, at any place, makes the
// whole name UTF-8, for the file layer and for the log alike.
TEST(FileNames, PlainNamesAreTheirBytesAndAnyOtherCharacterMakesUtf8) {
    for (qsizetype length = 1; length <= 11; ++length) {
        const QString plain(length, u'~');
        EXPECT_EQ(fsname::Encode(plain), QByteArray(length, '~')) << length;
        EXPECT_EQ(fsname::DisplayUtf8(plain), QByteArray(length, '~')) << length;
        for (const char16_t other : {u'\u0080', u'\u00e9', u'\u0100', u'\u65e5'}) {
            for (qsizetype at = 0; at < length; ++at) {
                QString name = plain;
                name[at] = QChar(other);
                EXPECT_EQ(fsname::Encode(name), name.toUtf8()) << length << " " << at << " " << int(other);
                EXPECT_EQ(fsname::DisplayUtf8(name), name.toUtf8()) << length << " " << at << " " << int(other);
            }
        }
    }
}

// The plain prefix stops at the first unit of 0x80 or above, wherever it stands in a group of
// eight or four, and the bytes before it are the units themselves.
TEST(FileNames, ThePlainPrefixStopsAtTheFirstOtherUnitAndIsCopied) {
    for (qsizetype length = 0; length <= 21; ++length) {
        QString plain;
        for (qsizetype k = 0; k < length; ++k) plain.append(QChar(char16_t(0x21 + k * 4)));
        QByteArray out(length, '\0');
        EXPECT_EQ(fsname::CopyAsciiPrefix(plain, out.data()), length);
        EXPECT_EQ(out, plain.toLatin1()) << length;
        for (const char16_t other : {u'\u0080', u'\u00ff', u'\u0100', u'\u8000', char16_t(0xDC80)}) {
            for (qsizetype at = 0; at < length; ++at) {
                QString name = plain;
                name[at] = QChar(other);
                QByteArray bytes(length, '\0');
                EXPECT_EQ(fsname::CopyAsciiPrefix(name, bytes.data()), at) << length << " " << at << " " << int(other);
                EXPECT_EQ(bytes.left(at), plain.toLatin1().left(at)) << length << " " << at << " " << int(other);
            }
        }
    }
}

}  // namespace
