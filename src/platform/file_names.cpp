#include "platform/file_names.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char16_t kRawBase = 0xDC00;

bool isRawByteUnit(const QChar* p, qsizetype i) {
    const char16_t u = p[i].unicode();
    return u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !p[i - 1].isHighSurrogate());
}

// The length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
int validSequence(const unsigned char* s, qsizetype n, qsizetype i, char32_t& cp) {
    const unsigned char b = s[i];
    int len;
    char32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        min = 0x80;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        min = 0x800;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        min = 0x10000;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + len > n) return 0;
    for (int k = 1; k < len; ++k) {
        const unsigned char c = s[i + k];
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

QString decodeByteByByte(QByteArrayView bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        if (s[i] < 0x80) {
            out.append(QChar(char16_t(s[i])));
            ++i;
            continue;
        }
        char32_t cp = 0;
        const int len = validSequence(s, n, i, cp);
        if (len == 0) {
            out.append(QChar(char16_t(kRawBase + s[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar::highSurrogate(cp));
            out.append(QChar::lowSurrogate(cp));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

}  // namespace

namespace fsname {

QString Decode(QByteArrayView bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i) ascii = s[i] < 0x80;
    if (ascii) return QString::fromLatin1(bytes.data(), n);
    // Qt's decoder is fast and marks what it cannot read with U+FFFD; only then, or when the name
    // holds that character itself, is the name read byte by byte. It also drops a leading byte-order
    // mark, which in a name is part of the name.
    if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) return decodeByteByByte(bytes);
    QString text = QString::fromUtf8(bytes);
    if (!text.contains(QChar(QChar::ReplacementCharacter))) return text;
    return decodeByteByByte(bytes);
}

bool HasRawBytes(QStringView name) {
    const QChar* p = name.constData();
    const qsizetype n = name.size();
    // A raw byte's unit lies above 0x8000, as hardly any unit of a name does: four units are looked
    // at in one word, and only a word holding such a unit is looked at unit by unit.
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        if ((word & 0x8000800080008000ull) == 0) continue;
        for (qsizetype k = i; k < i + 4; ++k)
            if (isRawByteUnit(p, k)) return true;
    }
    for (; i < n; ++i)
        if (isRawByteUnit(p, i)) return true;
    return false;
}

namespace {
QByteArray encodeBeyondAscii(const QString& name);
}  // namespace

QByteArray Encode(const QString& name) {
    if (name.isNull()) return QByteArray();
    // Nearly every path is plain ASCII, whose units are its bytes: they need neither the look for
    // raw bytes nor the UTF-8 encoder.
    const qsizetype n = name.size();
    QByteArray plain(n, Qt::Uninitialized);
    if (CopyAsciiPrefix(name, plain.data()) == n) return plain;
    return encodeBeyondAscii(name);
}

namespace {

QByteArray encodeBeyondAscii(const QString& name) {
    if (!HasRawBytes(name)) return name.toUtf8();
    const QChar* p = name.constData();
    QByteArray out;
    out.reserve(name.size() * 3);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!isRawByteUnit(p, i)) continue;
        out.append(QStringView(p + runStart, i - runStart).toUtf8());
        out.append(char(p[i].unicode() - kRawBase));
        runStart = i + 1;
    }
    out.append(QStringView(p + runStart, name.size() - runStart).toUtf8());
    return out;
}

}  // namespace

QByteArray DisplayUtf8(QStringView text) { return HasRawBytes(text) ? ForDisplay(text).toUtf8() : text.toUtf8(); }

QString ForDisplay(QStringView name) {
    if (!HasRawBytes(name)) return name.toString();
    static const char kHex[] = "0123456789ABCDEF";
    const QChar* p = name.constData();
    QString out;
    out.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!isRawByteUnit(p, i)) {
            out.append(p[i]);
            continue;
        }
        const unsigned b = p[i].unicode() - kRawBase;
        out.append(QLatin1String("\\x"));
        out.append(QChar(kHex[b >> 4]));
        out.append(QChar(kHex[b & 15]));
    }
    return out;
}

}  // namespace fsname
