// Conversions between the program's text forms: UTF-16 strings, 8-bit strings in the ANSI code page
// (Windows-1252), OEM text (code page 850, as console tools write it) and UTF-8.
// Failure contract: nothing raises; a character the target cannot hold becomes '?', a byte with no
// mapping is kept, malformed UTF-8 decodes to U+FFFD.
#pragma once

#include <QByteArray>
#include <QString>

// The ANSI byte for one OEM byte of the umlaut table (ä ö ü Ä Ö Ü ß é è ú § and 0x9C); any other
// byte is returned unchanged.
char OemTableToAnsi(char oem);
// Every byte of the umlaut table replaced by its ANSI byte, all others unchanged.
QByteArray OemToAnsiStr(const QByteArray& s);
// The same for a zero-terminated text; a null pointer gives an empty text.
QByteArray OemToAnsiStrC(const char* s);
// ANSI to OEM, the whole text; characters the OEM page lacks become '?'.
QByteArray AnsiToOemStr(const QByteArray& s);

QString AnsiToStr(const QByteArray& s);
QString AnsiStrToStr(const QByteArray& s);
QByteArray StrToAnsi(const QString& s);

QString UTF8ToStr(const QByteArray& s);
QByteArray WideToUTF8(const QString& s);
QByteArray UnicodeToUTF8(const QString& s);

// An 8-bit text of the given Windows code page (0: the ANSI page, 1: the OEM page, 65001: UTF-8)
// as UTF-8. UTF-8 input is returned unchanged.
QByteArray AnsiToUTF8(const QByteArray& s, unsigned codePage = 0);
