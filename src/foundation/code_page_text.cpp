/*
 * Converts 8-bit, OEM, UTF-8 and UTF-16 text into one another. The two directions between OEM and
 * ANSI differ: OEM to ANSI looks each byte up in a small table, while ANSI to OEM decodes to
 * UTF-16 and encodes the whole text in code page 850. The other routines hand over to the shared
 * converters or to Qt.
 */
#include "foundation/code_page_text.h"

#include "foundation/long_path.h"
#include "platform/code_pages.h"

#include <array>
#include <cstring>

namespace {

// OEM byte -> ANSI byte for the letters German and French console output needs most.
constexpr std::array<std::pair<uint8_t, uint8_t>, 12> kOemToAnsi = {{
    {0x8A, 0xE8}, {0xA3, 0xFA}, {0x84, 0xE4}, {0x94, 0xF6}, {0x81, 0xFC}, {0x8E, 0xC4},
    {0x99, 0xD6}, {0x9A, 0xDC}, {0x15, 0xA7}, {0x9C, 0xDB}, {0xE1, 0xDF}, {0x82, 0xE9},
}};

}  // namespace

char OemTableToAnsi(char oem) {
    // Compared as uint8_t: where char is signed, 0x84 would be -124 and match no entry instead of
    // giving 0xE4.
    for (const auto& [from, to] : kOemToAnsi)
        if (uint8_t(oem) == from) return char(to);
    return oem;
}

QByteArray OemToAnsiStr(const QByteArray& s) {
    QByteArray r = s;
    for (char& c : r) c = OemTableToAnsi(c);
    return r;
}

QByteArray OemToAnsiStrC(const char* s) { return s ? OemToAnsiStr(QByteArray(s, qsizetype(std::strlen(s)))) : QByteArray(); }

QByteArray AnsiToOemStr(const QByteArray& s) { return ToCodePage(FromAnsi(s), CodePage::Oem850); }

QString AnsiToStr(const QByteArray& s) { return FromAnsi(s); }
QString AnsiStrToStr(const QByteArray& s) { return FromAnsi(s); }
QByteArray StrToAnsi(const QString& s) { return ToAnsi(s); }

QString UTF8ToStr(const QByteArray& s) { return QString::fromUtf8(s); }
QByteArray WideToUTF8(const QString& s) { return StrToUTF8(s); }
QByteArray UnicodeToUTF8(const QString& s) { return StrToUTF8(s); }

QByteArray AnsiToUTF8(const QByteArray& s, unsigned codePage) {
    if (codePage == codepage::Utf8) return s;
    return StrToUTF8(FromWindowsCodePage(s, codePage));
}
