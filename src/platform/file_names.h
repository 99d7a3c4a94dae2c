// The one conversion between the bytes of a file name and the program's text. Linux names are
// bytes; most are UTF-8, but any byte other than '/' and NUL may stand in a name, so the conversion
// must not lose what it cannot read: a byte that is not part of valid UTF-8 becomes the lone
// surrogate U+DC00 + byte (always U+DC80 to U+DCFF), and that surrogate becomes the byte again.
// Valid UTF-8 converts as usual, so names that are text stay what they were.
//
// Texts meant for people (logs, messages) show such bytes as "\xNN" (ForDisplay).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace fsname {

QString Decode(QByteArrayView bytes);
QByteArray Encode(const QString& name);
// Whether the text holds a byte that came from a name that is not valid UTF-8.
bool HasRawBytes(QStringView name);
// The text with each such byte written as "\x" and two hex digits.
QString ForDisplay(QStringView name);
// UTF-8 of ForDisplay: what a log line holds.
QByteArray DisplayUtf8(QStringView text);

}  // namespace fsname
