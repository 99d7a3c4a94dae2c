// The compact string container: any string carried in an 8-bit string. Names made only of
// characters up to U+00FF (nearly all of them) take one byte per character; any other name is kept
// whole as UTF-16 or UTF-8 behind a two-byte marker 00 00 or 00 01. File-list entries, the file-list
// databases and escaped INI values store names this way, so the byte layout is a stored format.
//
// None of these routines fails: malformed UTF-8 behind the 00 01 marker decodes with U+FFFD in
// place of each bad sequence, and an odd trailing byte of a UTF-16 container is ignored.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// Mode 0 (or negative): no limit; 2: always the UTF-8 form; any other positive value: a byte
// limit above which a UTF-16 container is replaced by the UTF-8 one (which is not checked again).
QByteArray EncodeCompactStr(const QString& S, int32_t Mode);
QByteArray EncodeCompactStr2(int32_t Mode, const QString& S);

QString DecodeCompactStr(const QByteArray& C);
// Characters above U+00FF of a UTF-16 container become '?'; a UTF-8 container goes through the
// system code page.
QByteArray DecodeCompactStrA(const QByteArray& C);

bool IsCompactStrMarked(const QByteArray& C);
bool HasNonLatin1Chars(const QString& S);

QByteArray UTF8WithMarker(const QString& S);
// A string that starts with U+0000 gets no marker: its first code unit 00 00 would read as one.
QByteArray UTF16WithMarker(const QString& S);

// One byte per character; characters above U+00FF become '?'.
QByteArray StrToLatin1(const QString& S);
QString Latin1ToStr(const QByteArray& S);
