#include "foundation/password_scrambling.h"

#include "foundation/byte_text.h"
#include "platform/safe_file_write.h"

#include <QFile>
#include <QRandomGenerator>
#include <cmath>

namespace {

// floor(sqrt(len)) without trusting the floating-point square root at exact squares.
int intSqrt(qsizetype len) {
    auto n = qsizetype(std::sqrt(double(len)));
    while (n * n > len) --n;
    while ((n + 1) * (n + 1) <= len) ++n;
    return int(n);
}

// All digits, at most 9 of them, or -1.
int decimalValue(const QByteArray& s) {
    if (s.isEmpty() || s.size() > 9) return -1;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

uint8_t ScrambleChar(uint8_t b) {
    if (b >= 'A' && b <= 'Z') return uint8_t(155 - b);
    if (b >= 'a' && b <= 'z') return uint8_t(219 - b);
    if (b >= 32 && b <= 64) return uint8_t(96 - b);
    return b;
}

QByteArray ScrambleSquare(const QByteArray& text, bool randomFill) {
    const int n = intSqrt(text.size()) + 1;
    const qsizetype square = qsizetype(n) * n;
    QByteArray filled = text;
    while (filled.size() < square) {
        const int letter = randomFill ? int(QRandomGenerator::global()->bounded(26)) : int(filled.size() % 26);
        filled.prepend(char('a' + letter));
    }
    QByteArray out(square, '\0');
    for (qsizetype i = 0; i < square; ++i) out[i] = char(ScrambleChar(uint8_t(filled[i / n + n * (i % n)])));
    return out;
}

QByteArray UnscrambleSquare(const QByteArray& text, int count) {
    const qsizetype len = text.size();
    QByteArray out = text;
    const int n = intSqrt(len);
    // For a length that is not a square the positions overlap and some bytes stay as they came;
    // such texts were never produced by ScrambleSquare.
    for (qsizetype i = 0; i < len; ++i) out[i / n + n * (i % n)] = char(ScrambleChar(uint8_t(text[i])));
    if (count > 0 && count < len) out = out.right(count);
    return out;
}

QByteArray ScrambleWithLength(const QByteArray& text, bool randomFill) {
    if (text.isEmpty()) return {};
    return ScrambleSquare(text + QByteArray::number(text.size()).rightJustified(4, '0'), randomFill);
}

QByteArray UnscrambleWithLength(const QByteArray& text) {
    if (text.isEmpty()) return {};
    const QByteArray s = UnscrambleSquare(text, 0);
    const qsizetype len = s.size();
    const int k = qMax(0, decimalValue(s.right(4)));
    if (k > 0 && k < len) {
        // The k bytes right before the length field; a field that claims more than stands there
        // gives what there is.
        const qsizetype end = len - 4;
        const qsizetype start = qMax<qsizetype>(0, end - k);
        return s.mid(start, qMax<qsizetype>(0, end - start));
    }
    return s;
}

QString ScrambleWideWithLength(const QString& text, bool randomFill) {
    return AnsiBytesToStr(ScrambleWithLength(StrToAnsiBytes(text), randomFill));
}

QString UnscrambleWideWithLength(const QString& text) {
    return AnsiBytesToStr(UnscrambleWithLength(StrToAnsiBytes(text)));
}

bool InvertFileBytes(const QString& source, const QString& dest) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QByteArray data = in.readAll();
    if (in.error() != QFileDevice::NoError) return false;
    in.close();
    for (char& c : data) c = char(~uint8_t(c));
    TSafeWriteOptions options;
    // As a file opened in place: a read-only target or a folder is refused, a symbolic link is
    // written through, a new file gets the usual permissions.
    options.RequireWritableTarget = true;
    options.FollowLinks = true;
    options.NewFileMode = 0666;
    return SafeWriteFile(dest, data, options) == 0;
}
