#include "foundation/file_name_compare.h"

#include "foundation/long_path.h"
#include "platform/code_pages.h"

#include <atomic>

namespace {

using LocaleCompare = int (*)(const char16_t*, const char16_t*);

int sign(qsizetype v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The locale's judgement of two characters alone.
int askLocale(char16_t a, char16_t b, LocaleCompare locale) {
    const char16_t ta[2] = {a, 0};
    const char16_t tb[2] = {b, 0};
    return locale(ta, tb);
}

// The locale's judgements of two printable ASCII characters, asked once per process and pair:
// sorting a folder and matching names ask for the same few pairs again and again, and each
// question builds collation keys. Kept per locale function; kUnasked until first asked. Threads
// that ask at once store the same answer.
constexpr char16_t kFirstCached = 32, kEndCached = 128;
constexpr int8_t kUnasked = 2;
struct TPairAnswers {
    std::atomic<int8_t> Cells[kEndCached - kFirstCached][kEndCached - kFirstCached];
    TPairAnswers() {
        for (auto& row : Cells)
            for (auto& cell : row) cell.store(kUnasked, std::memory_order_relaxed);
    }
};

int cachedAnswer(char16_t a, char16_t b, LocaleCompare locale, TPairAnswers& answers) {
    std::atomic<int8_t>& cell = answers.Cells[a - kFirstCached][b - kFirstCached];
    int8_t r = cell.load(std::memory_order_relaxed);
    if (r == kUnasked) {
        const int asked = askLocale(a, b, locale);
        r = int8_t(asked < 0 ? -1 : (asked > 0 ? 1 : 0));
        cell.store(r, std::memory_order_relaxed);
    }
    return r;
}

// The cached answers of a locale function; nullptr for one whose answers are not kept.
TPairAnswers* answersOf(LocaleCompare locale) {
    if (locale == &CompareWideTextLocale) {
        static TPairAnswers ignoringCase;
        return &ignoringCase;
    }
    if (locale == &CompareWideStrLocale) {
        static TPairAnswers withCase;
        return &withCase;
    }
    return nullptr;
}

// One step of the name order for two characters that differ: 0 when they count as equal.
inline int compareDifferentChars(char16_t a, char16_t b, LocaleCompare locale, TPairAnswers* answers) {
    if (a < 32 || b < 32) return a < b ? -1 : 1;
    // The locale judges the two characters alone, so "a" and "A" are equal ignoring case while
    // a sort weight spread over several characters plays no part.
    if (answers && a < kEndCached && b < kEndCached) return cachedAnswer(a, b, locale, *answers);
    return askLocale(a, b, locale);
}

// The first place from From on where the two texts hold different characters; Common when none.
template <class Ch>
inline qsizetype firstDifference(const Ch* a, const Ch* b, qsizetype from, qsizetype common) {
    while (from < common && a[from] == b[from]) ++from;
    return from;
}

// Ch is char16_t, or unsigned char for a Latin-1 text (each byte its own character).
template <class Ch>
int compareNameUnits(const Ch* pa, qsizetype na, const Ch* pb, qsizetype nb, LocaleCompare locale) {
    const qsizetype common = std::min(na, nb);
    TPairAnswers* const answers = answersOf(locale);
    for (qsizetype i = firstDifference(pa, pb, 0, common); i < common; i = firstDifference(pa, pb, i + 1, common))
        if (const int r = compareDifferentChars(char16_t(pa[i]), char16_t(pb[i]), locale, answers)) return r;
    return sign(na - nb);
}

int compareNames(QStringView a, QStringView b, LocaleCompare locale) {
    return compareNameUnits(a.utf16(), a.size(), b.utf16(), b.size(), locale);
}

int compareNamesP(const char16_t* a, const char16_t* b, LocaleCompare locale) {
    static const char16_t empty = 0;
    if (!a) a = &empty;
    if (!b) b = &empty;
    TPairAnswers* const answers = answersOf(locale);
    for (;; ++a, ++b) {
        if (*a == *b) {
            if (*a == 0) return 0;
            continue;
        }
        // The end of one text meets a character of the other as character 0, a control character.
        if (const int r = compareDifferentChars(*a, *b, locale, answers)) return r;
    }
}

const char16_t* zt(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

int compareBytes(const QByteArray& a, const QByteArray& b) {
    // QByteArray compares its bytes as unsigned values.
    return sign(a.compare(b));
}

// The locale upper-case form of an ANSI text; a letter whose upper case the ANSI page cannot hold
// (the micro sign) stays as it is.
QByteArray ansiUpper(const QByteArray& s) {
    const QString wide = FromAnsi(s);
    QByteArray out = s;
    for (qsizetype i = 0; i < wide.size(); ++i) {
        const QString up = QString(wide[i]).toUpper();
        if (up.size() == 1 && IsRepresentable(up)) out[i] = ToAnsi(up)[0];
    }
    return out;
}

}  // namespace

int CompareFileNames(const QString& a, const QString& b) { return compareNames(a, b, &CompareWideTextLocale); }

int CompareFileNamesCase(const QString& a, const QString& b) { return compareNames(a, b, &CompareWideStrLocale); }

int CompareFileNamesLatin1(const char* a, qsizetype countA, const char* b, qsizetype countB, bool WithCase) {
    return compareNameUnits(reinterpret_cast<const unsigned char*>(a), countA, reinterpret_cast<const unsigned char*>(b),
                            countB, WithCase ? &CompareWideStrLocale : &CompareWideTextLocale);
}

int CompareFileNamesP(const char16_t* a, const char16_t* b) { return compareNamesP(a, b, &CompareWideTextLocale); }

int CompareFileNamesCaseP(const char16_t* a, const char16_t* b) {
    return compareNamesP(a, b, &CompareWideStrLocale);
}

int CompareTextLocaleA(const QByteArray& a, const QByteArray& b) {
    if (const int r = CompareWideTextLocale(zt(FromAnsi(a)), zt(FromAnsi(b)))) return r;
    return compareBytes(ansiUpper(a), ansiUpper(b));
}

int CompareStrLocaleA(const QByteArray& a, const QByteArray& b) {
    if (const int r = CompareWideStrLocale(zt(FromAnsi(a)), zt(FromAnsi(b)))) return r;
    return compareBytes(a, b);
}
