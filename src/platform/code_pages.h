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
