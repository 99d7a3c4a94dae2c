/*
 * Decides whether two stored options strings differ in settings and which one was modified later.
 * Both questions work on fixed positions counted from 1, without building a profile: the first
 * cuts volatile ranges out of copies and compares the rest, the second parses only the
 * modification time.
 */
#include "profile/options_string.h"

#include "foundation/date_texts.h"
#include "foundation/exceptions.h"

#include <array>

QByteArray LastOptionsString;

// Both texts go in with one arg call, so a "%2" inside the field name stays literal.
EOptionsValueTooLarge::EOptionsValueTooLarge(const QString& fieldName, const QString& detail)
    : ERangeError(QStringLiteral("The setting %1 cannot be saved: %2").arg(fieldName, detail)), FieldName(fieldName) {}

namespace {

struct TVolatileRange {
    int First;
    int Last;
};

// Deleted from the back of the string first, so that the earlier positions stay where they are.
constexpr std::array<TVolatileRange, 5> kVolatileRanges{{
    {1757, 1766},
    {1737, 1752},
    {1702, 1735},
    {1249, 1253},
    {1088, 1107},
}};

// The number stored for LastModified; false when it does not parse.
bool ModificationTime(const QByteArray& S, double& value) {
    // A string that ends before 1737 gives an empty text here and so counts as not parsed.
    const QByteArray text = S.mid(1737 - 1, 16).trimmed();
    if (text.isEmpty()) return false;
    try {
        value = StrToFloatAnyA(text);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace

QByteArray OptionsStringWithoutVolatilePositions(const QByteArray& S) {
    QByteArray result = S;
    for (const TVolatileRange& r : kVolatileRanges) {
        // A string ending inside a range loses just the part it has: with 1740 characters, 1737 to
        // 1740 go.
        if (result.size() < r.First) continue;
        result.remove(r.First - 1, r.Last - r.First + 1);
    }
    return result;
}

bool OptionsStringsDifferInSettings(const QByteArray& A, const QByteArray& B) {
    return OptionsStringWithoutVolatilePositions(A) != OptionsStringWithoutVolatilePositions(B);
}

bool OptionsStringIsNewer(const QByteArray& Opt, const QByteArray& Stored) {
    double mine = 0;
    double stored = 0;
    if (!ModificationTime(Opt, mine) || !ModificationTime(Stored, stored)) return true;
    // Equal times do not count as newer.
    return mine > stored;
}
