/*
 * Both directions first scan for characters that need changing and return the plain conversion
 * when there are none. Otherwise they go character by character, and NameFromStore can undo what
 * StoredName did because a character of the reserved range that the name had itself carries an
 * escape in front.
 */
#include "database/stored_names.h"

#include "platform/file_names.h"

namespace {

constexpr char16_t kEscape = 0xF77F;
constexpr char16_t kRawFirst = 0xF780;
constexpr char16_t kRawLast = 0xF7FF;

// A low surrogate after a high one is half of a real character, not a kept byte.
bool isRawByte(const QString& s, qsizetype i) {
    const char16_t u = s[i].unicode();
    return u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !s[i - 1].isHighSurrogate());
}

bool needsEscape(char16_t u) { return u >= kEscape && u <= kRawLast; }

}  // namespace

QByteArray StoredName(const QString& name) {
    bool plain = true;
    for (qsizetype i = 0; i < name.size() && plain; ++i) plain = !isRawByte(name, i) && !needsEscape(name[i].unicode());
    if (plain) return name.toUtf8();
    QString out;
    out.reserve(name.size() + 4);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        if (isRawByte(name, i)) {
            // Byte 0xE9, kept as U+DCE9, becomes U+F780 + 0x69 = U+F7E9.
            out.append(QChar(char16_t(kRawFirst + (u - 0xDC80))));
        } else {
            if (needsEscape(u)) out.append(QChar(kEscape));
            out.append(name[i]);
        }
    }
    return out.toUtf8();
}

QString NameFromStore(const QByteArray& stored) {
    // Not QString::fromUtf8, which drops a leading byte-order mark that belongs to the name.
    const QString text = fsname::Decode(stored);
    bool plain = true;
    for (qsizetype i = 0; i < text.size() && plain; ++i) plain = !needsEscape(text[i].unicode());
    if (plain) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // An escape at the very end has nothing to protect and is kept as a character.
        if (u == kEscape && i + 1 < text.size()) {
            out.append(text[++i]);
        } else if (u >= kRawFirst && u <= kRawLast) {
            out.append(QChar(char16_t(0xDC80 + (u - kRawFirst))));
        } else {
            out.append(text[i]);
        }
    }
    return out;
}
