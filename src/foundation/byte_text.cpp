/*
 * Converts between 8-bit and UTF-16 strings and loads text whose encoding is decided line by line.
 * LowBytes and Latin-1 map one character to one byte, and the short variants stop at 255. Loading
 * fetches the stream with StreamToAnsiString, splits it into lines, tries DecodeUtf8 on each and
 * falls back to FromAnsi.
 */
#include "foundation/byte_text.h"

#include "foundation/ansi_string_list.h"
#include "platform/code_pages.h"

#include <QStringDecoder>

namespace {

constexpr qsizetype kShortStringMax = 255;

// Drops the high byte of each UTF-16 unit without substitution, so U+20AC becomes AC. The count
// must not exceed the length of s.
QByteArray LowBytes(const QString& s, qsizetype count) {
    QByteArray r(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) r[i] = char(s[i].unicode() & 0xFF);
    return r;
}

// The line as UTF-8; a null string when it is not valid UTF-8.
QString DecodeUtf8(const QByteArray& line) {
    // Stateless makes a sequence cut off at the end of the line an error instead of input held
    // back for another call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(line);
    if (decoder.hasError()) return QString();
    return text;
}

}  // namespace

QString AnsiBytesToStr(const QByteArray& S) { return QString::fromLatin1(S); }
QString AnsiBytesToStr2(const QByteArray& S) { return QString::fromLatin1(S); }
QString AnsiBytesToStr3(const QByteArray& S) { return QString::fromLatin1(S); }
QString ShortBytesToStr(const QByteArray& S) { return QString::fromLatin1(S.left(kShortStringMax)); }
QString ShortBytesToStr2(const QByteArray& S) { return ShortBytesToStr(S); }
QByteArray StrToAnsiBytes(const QString& S) { return LowBytes(S, S.size()); }
QByteArray StrToUtf8Bytes(const QString& S) { return LowBytes(S, S.size()); }
QByteArray StrToShortBytes(const QString& S) { return LowBytes(S, std::min(S.size(), kShortStringMax)); }
QByteArray ShortToAnsiStr(const QByteArray& S) { return S.left(kShortStringMax); }
QByteArray ShortToUtf8Str(const QByteArray& S) { return S.left(kShortStringMax); }
QByteArray RetagAnsiDefault(const QByteArray& S) { return S; }
QByteArray RetagUtf8(const QByteArray& S) { return S; }
QString StrToStrIdentity(const QString& S) { return S; }
QByteArray AnsiToAnsiIdentity(const QByteArray& S) { return S; }
QByteArray VariantToAnsiStr(const QVariant& V) { return ToAnsi(V.toString()); }

QByteArray StreamToAnsiString(QIODevice& Stream) {
    if (Stream.isSequential()) return Stream.readAll();
    const qint64 position = Stream.pos();
    QByteArray content;
    // Reads from the start wherever the stream stood; a failed seek gives an empty result. The
    // caller's position is put back afterwards.
    if (Stream.seek(0)) content = Stream.readAll();
    Stream.seek(position);
    return content;
}

void LoadUtf8OrAnsiLines(QIODevice& Stream, QStringList& Lines) {
    TAnsiStringList raw;
    raw.SetText(StreamToAnsiString(Stream));
    for (const QByteArray& line : raw) {
        QString text = DecodeUtf8(line);
        // Reached for an invalid line and for an empty one alike. One ANSI line does not affect
        // how the others are decoded.
        if (text.isEmpty()) text = FromAnsi(line);
        Lines.append(text);
    }
}

QString LoadUtf8OrAnsiText(QIODevice& Stream) {
    QStringList lines;
    LoadUtf8OrAnsiLines(Stream, lines);
    QString text;
    // The last line gets CR LF too, whether or not the source ended with one.
    for (const QString& line : lines) text += line + QStringLiteral("\r\n");
    return text;
}
