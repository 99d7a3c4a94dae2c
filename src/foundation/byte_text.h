// Byte-transparent conversions between 8-bit and UTF-16 text, for protocol code that carries raw
// bytes in strings: UTF-16 to 8-bit keeps the low byte of each character, 8-bit to UTF-16 widens
// each byte to the character of the same code. No code page is involved anywhere. A "short string"
// is an 8-bit string of at most 255 bytes. Also the whole text of a stream, and the loading of
// text whose lines may be UTF-8 or ANSI.
//
// Failure contract: nothing here raises.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVariant>

QString AnsiBytesToStr(const QByteArray& S);
QString AnsiBytesToStr2(const QByteArray& S);
QString AnsiBytesToStr3(const QByteArray& S);
// Bytes beyond the 255th are not part of a short string and are ignored.
QString ShortBytesToStr(const QByteArray& S);
QString ShortBytesToStr2(const QByteArray& S);
QByteArray StrToAnsiBytes(const QString& S);
QByteArray StrToUtf8Bytes(const QString& S);
// The low bytes of the first 255 characters at most.
QByteArray StrToShortBytes(const QString& S);
QByteArray ShortToAnsiStr(const QByteArray& S);
QByteArray ShortToUtf8Str(const QByteArray& S);
QByteArray RetagAnsiDefault(const QByteArray& S);
QByteArray RetagUtf8(const QByteArray& S);
QString StrToStrIdentity(const QString& S);
QByteArray AnsiToAnsiIdentity(const QByteArray& S);
// The variant's text in the ANSI code page; an empty or null variant gives an empty text.
QByteArray VariantToAnsiStr(const QVariant& V);

// The whole content of the stream from position 0; the stream's position is the same afterwards.
// A stream that cannot seek gives what is left of it.
QByteArray StreamToAnsiString(QIODevice& Stream);
// Splits the stream's content into lines as an 8-bit string list does (CR LF, CR or LF; the text
// ends at its first zero byte) and appends each line decoded as UTF-8, or from the ANSI code page
// when it is not valid UTF-8.
void LoadUtf8OrAnsiLines(QIODevice& Stream, QStringList& Lines);
// The same lines as one text, each followed by CR LF.
QString LoadUtf8OrAnsiText(QIODevice& Stream);
