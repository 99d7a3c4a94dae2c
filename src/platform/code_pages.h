// Fixed 8-bit code pages. The program's "system code page" (ANSI) is Windows-1252 and its OEM code
// page is 850, both as fixed tables, so that bytes written into settings, logs and stored files stay
// the same whatever locale the machine runs in.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

enum class CodePage { Ansi1252, Oem850 };

// Unrepresentable characters become '?', as the system conversion does with its default character.
QByteArray ToCodePage(QStringView text, CodePage page = CodePage::Ansi1252);
QString FromCodePage(QByteArrayView bytes, CodePage page = CodePage::Ansi1252);

// The system code page conversions every 8-bit twin of a string routine uses.
inline QByteArray ToAnsi(QStringView text) { return ToCodePage(text, CodePage::Ansi1252); }
inline QString FromAnsi(QByteArrayView bytes) { return FromCodePage(bytes, CodePage::Ansi1252); }

// True when every character of the text has a byte in the code page.
bool IsRepresentable(QStringView text, CodePage page = CodePage::Ansi1252);

// Windows code page numbers, as 8-bit texts from other systems are tagged with them.
namespace codepage {
constexpr unsigned Ansi = 0;     // the program's ANSI page (1252)
constexpr unsigned Oem = 1;      // the program's OEM page (850)
constexpr unsigned Utf8 = 65001;
}  // namespace codepage

// Decodes bytes of a Windows code page: 0 and 1252 and 1 and 850 through the fixed tables, 65001 as
// UTF-8, any other number through the platform's converters. A page the platform does not know is
// read as the ANSI page.
QString FromWindowsCodePage(QByteArrayView bytes, unsigned codePage);
