// Any string stored in an 8-bit INI value and read back unchanged. The INI files drop what a line
// cannot carry (NUL, line breaks and other control characters) and trim a trailing blank, so the
// value is first packed into the compact string container and then every such byte is escaped:
//
//   00          -> 80
//   01..1F      -> A0, byte + 20
//   80          -> A0 A0
//   A0          -> A0 C0
//   a final 20  -> A0 40
//
// An escaped value holds no control character and never ends with a blank. The escaping is a
// stored format (settings files and profiles hold it), so its byte layout must not change.
//
// Failure contract: nothing here raises; any byte string unescapes to something (a lone A0 at
// the end is dropped).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

QByteArray EscapeIniValue(const QByteArray& S);
// UnescapeIniValue(EscapeIniValue(S)) == S for every S.
QByteArray UnescapeIniValue(const QByteArray& S);

// R := the escaped compact form of S. With Limit above 0 the compact form may switch from UTF-16
// to UTF-8 to stay within Limit bytes; when the escaped value is still longer than Limit, R is the
// escaped UTF-8 form, whatever its length.
void WideToIniValue(const QString& S, int32_t Limit, QByteArray& R);
QString IniValueToWide(const QByteArray& R);
