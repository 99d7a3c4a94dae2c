#include "foundation/password_scrambling.h"

#include "foundation/byte_text.h"
#include "platform/safe_file_write.h"

#include <QFile>
#include <QRandomGenerator>
#include <cmath>
#include <optional>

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

namespace {

// The old form's length field has four digits; from 10000 characters on it no longer reads back.
constexpr qsizetype kOldFormLimit = 10000;
constexpr char kCountMark = '.';
constexpr char kNewFormMark = '~';

// Characters every 8-bit store carries unchanged as their Latin-1 byte: the INI files drop control
// characters, and the ANSI conversion of settings texts turns U+0080..U+009F into '?'.
bool fitsOldForm(const QString& text) {
    if (text.size() >= kOldFormLimit) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u > 0x7E && u < 0xA0) || u > 0xFF) return false;
    }
    return true;
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The text of a whole, well-formed new-form square (fill letters, hex digits, count, mark); none
// for anything else, every old-form value included.
std::optional<QString> newFormText(const QByteArray& square) {
    if (!square.endsWith(kNewFormMark)) return std::nullopt;
    const qsizetype countEnd = square.size() - 1;
    const qsizetype mark = square.lastIndexOf(kCountMark, countEnd - 1);
    if (mark < 0) return std::nullopt;
    const int count = decimalValue(square.mid(mark + 1, countEnd - mark - 1));
    if (count <= 0 || count % 2 != 0 || count > mark) return std::nullopt;
    const qsizetype hexStart = mark - count;
    // At least one fill letter always stands in front: the square is larger than its content.
    if (hexStart < 1) return std::nullopt;
    for (qsizetype i = 0; i < hexStart; ++i)
        if (square[i] < 'a' || square[i] > 'z') return std::nullopt;
    const QByteArray hex = square.mid(hexStart, count);
    for (const char c : hex)
        if (!isUpperHex(c)) return std::nullopt;
    const QByteArray utf8 = QByteArray::fromHex(hex);
    const QString text = QString::fromUtf8(utf8);
    // Malformed UTF-8 would come back with replacement characters: not a value this writer made.
    if (text.toUtf8() != utf8) return std::nullopt;
    return text;
}

}  // namespace

bool SecretIsStorable(const QString& text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate()) return false;
    }
    return true;
}

QString SecretNotStorableMessage(const QString& what) {
    return QStringLiteral("%1 cannot be stored as it is: it holds a broken character (half of a UTF-16 "
                          "surrogate pair). Please type it again.")
        .arg(what);
}

QByteArray ScrambleSecret(const QString& text, bool randomFill) {
    if (fitsOldForm(text)) return ScrambleWithLength(text.toLatin1(), randomFill);
    if (!SecretIsStorable(text)) throw ESecretNotStorable(SecretNotStorableMessage(QStringLiteral("A password")));
    const QByteArray hex = text.toUtf8().toHex().toUpper();
    return ScrambleSquare(hex + kCountMark + QByteArray::number(hex.size()) + kNewFormMark, randomFill);
}

QString UnscrambleSecret(const QByteArray& stored) {
    if (stored.isEmpty()) return {};
    if (const auto text = newFormText(UnscrambleSquare(stored, 0))) return *text;
    return QString::fromLatin1(UnscrambleWithLength(stored));
}

QString ScrambleWideWithLength(const QString& text, bool randomFill) {
    return AnsiBytesToStr(ScrambleSecret(text, randomFill));
}

QString UnscrambleWideWithLength(const QString& text) { return UnscrambleSecret(StrToAnsiBytes(text)); }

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
