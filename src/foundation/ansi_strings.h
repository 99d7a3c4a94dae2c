// 8-bit string helpers: one byte per character, no code-page conversion. Positions are 1-based,
// 0 meaning "not found", as everywhere in the string routines of this program.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

QByteArray IntToStrA(int32_t value);
QByteArray Int64ToStrA(int64_t value);
// Upper-case hex of the value taken as unsigned 32-bit, zero-padded to Digits (above 32: no padding).
QByteArray IntToHexA(int32_t value, int digits);

// Integer texts: optional leading blanks, optional sign, decimal digits or a hex number introduced
// by "$", "x", "X", "0x" or "0X"; the whole text must be used and the value must fit.
// Raises EConvertError for an invalid text.
int32_t StrToIntA(const QByteArray& s);
int32_t StrToIntDefA(const QByteArray& s, int32_t def);
int64_t StrToInt64DefA(const QByteArray& s, int64_t def);
// Parses with the decimal separator of the program's format settings; raises EConvertError.
double StrToFloatA(const QByteArray& s);

// First occurrence of the byte before the terminating zero; nullptr when absent.
const char* StrScanA(const char* s, char c);
// Last 1-based position in s whose byte occurs in delimiters (byte 0 never matches); 0 when none.
int LastDelimiterA(const QByteArray& delimiters, const QByteArray& s);

QByteArray UpperCaseA(const QByteArray& s);
QByteArray LowerCaseA(const QByteArray& s);
QByteArray TrimA(const QByteArray& s);
QByteArray TrimLeftA(const QByteArray& s);

QByteArray QuotedStrA(const QByteArray& s, char quote);
// Reads a quoted string at the cursor of `text` (0-based byte offset) and advances the cursor
// past the closing quote. An absent cursor (negative or at the end) or a byte other than the quote
// gives an empty result and leaves the cursor.
QByteArray ExtractQuotedStrA(const QByteArray& text, qsizetype& cursor, char quote);
QByteArray DequotedStrA(const QByteArray& s, char quote);

// Upper-casing of the ASCII letters of a UTF-16 string; other characters stay.
QString UpperCaseStr(const QString& s);
