// URL pieces the remote back-ends, the scheduler and the logs share, and the reversible text
// escapes of stored texts: percent escapes of quotes, the "=" escape of names in key=value lists
// and the 0xFF escape of listings. The escapes are stored formats: their byte layouts and their
// handling of malformed input stay as they are.
#pragma once

#include <QByteArray>
#include <QString>

// Everything up to and including the last '/', after cutting the URL at its first '?'.
QString ExtractUrlPath(const QString& U);
// The text after the last '/' of the part before the first '?', followed by the query if any.
QString ExtractUrlFileName(const QString& U);
// The extension with its point (from the last '.' when it stands after the last '/'), or empty.
QString ExtractUrlExt(const QString& U);

// The extension, upper-cased, is ".CGI", ".PHP" or ".ASPX".
bool IsScriptUrl(const QString& U);
bool IsScriptUrlA(const QByteArray& U);
// The extension, upper-cased, is ".HTM" or ".HTML", or the URL is a script.
bool IsWebPageUrl(const QString& U);
bool IsWebPageUrlA(const QByteArray& U);

// Drops ":port" (1 to 99999) between the host and the path; any other URL comes back unchanged.
QByteArray RemovePortFromUrlA(const QByteArray& U);
// "https:" (any case) becomes "http:"; any other URL comes back unchanged.
QByteArray HttpsToHttpA(const QByteArray& U);
// The URL lies strictly below the base (case counts): at a '/' boundary after the base.
bool IsUrlBelowA(const QByteArray& Base, const QByteArray& U);

// Every double quote and '%' as '%' and two upper-case hex digits.
QString PercentEncodeQuotes(const QString& T);
// Decodes %XX to the character XX (Latin-1). A '%' followed by something that is not a hex number
// becomes a blank and swallows up to two following characters; "%00" stays as it is. Never fails.
QString PercentDecode(const QString& T);

// The text in the system code page with 0xFF doubled and then every '=' written as 0xFF 0xFE, so
// that it can stand as a name in a key=value list. EqualsEscaped tells whether an '=' was met.
QByteArray EscapeEqualsA(const QString& T, bool& EqualsEscaped);
// The inverse of EscapeEqualsA (a 0xFF before any other byte reads as '='). Never fails.
QString UnescapeEqualsA(const QByteArray& E);

// Undoes the listing escape: 0xFF 0xFF is one 0xFF, 0xFF before byte b (b >= 32) is b - 32, and a
// lone 0xFF at the end stays. Raises ERangeError for an escaped byte below 32.
QByteArray UnescapeFFBytesA(const QByteArray& E);
