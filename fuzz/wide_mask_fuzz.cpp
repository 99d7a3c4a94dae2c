// Wide masks: any mask text compiles or is refused with EWideMaskException; a compiled mask list
// item and the one-shot MatchesWideMask give the same answer; and for masks of "*", "?" and plain
// characters the compiled mask agrees with a plain reference matcher.
#include "fuzz_support.h"

#include "foundation/wide_mask.h"

#include <vector>

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// The mask as the compiler reads it: a "?" after "*" (with no other character between) adds
// nothing, so '*?' is '*' and matches the empty name too.
QString WithoutQuestionsAfterStars(const QString& mask) {
    QString out;
    bool afterStar = false;
    for (const QChar c : mask) {
        if (c == u'?' && afterStar) continue;
        afterStar = c == u'*' || (afterStar && c == u'?');
        out += c;
    }
    return out;
}

// "*" any run, "?" one UTF-16 unit, other characters equal with ASCII letters in either case.
bool ReferenceMatch(const QString& rawMask, const QString& name) {
    const QString mask = WithoutQuestionsAfterStars(rawMask);
    const qsizetype m = mask.size(), n = name.size();
    std::vector<char> row(size_t(n + 1), 0), next(size_t(n + 1), 0);
    row[0] = 1;
    for (qsizetype i = 0; i < m; ++i) {
        const char16_t c = mask[i].unicode();
        std::fill(next.begin(), next.end(), 0);
        if (c == u'*') {
            char reach = 0;
            for (qsizetype j = 0; j <= n; ++j) {
                reach = reach || row[size_t(j)];
                next[size_t(j)] = reach;
            }
        } else {
            for (qsizetype j = 0; j < n; ++j)
                if (row[size_t(j)] && (c == u'?' || FoldAscii(c) == FoldAscii(name[j].unicode()))) next[size_t(j + 1)] = 1;
        }
        row.swap(next);
    }
    return row[size_t(n)];
}

QString UpToNul(const QString& s) {
    const qsizetype nul = s.indexOf(QChar(0));
    return nul < 0 ? s : s.left(nul);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The mask, a line feed, the name; both as UTF-8.
    const QByteArray text = FuzzBytes(data, size);
    const qsizetype split = text.indexOf('\n');
    if (split < 0) return 0;
    const QString mask = QString::fromUtf8(text.left(split));
    const QString name = QString::fromUtf8(text.mid(split + 1));
    const QByteArray shown = text.left(200);

    const bool oneShot = MatchesWideMask(name, mask);
    try {
        TMaskObject compiled(mask);
        FUZZ_CHECK(compiled.Matches(name) == oneShot, shown);
    } catch (const EWideMaskException&) {
    }

    for (const bool brackets : {false, true}) {
        try {
            TWideMask wide(mask, brackets);
            const bool matched = wide.Matches(name);
            const QString m = UpToNul(mask);
            if (!brackets || (!m.contains(u'[') && !m.contains(u']'))) {
                bool ascii = true;
                for (const QChar c : m + UpToNul(name)) ascii = ascii && c.unicode() < 128;
                // Outside ASCII only the mask's own rules for letters apply, which the reference
                // leaves out.
                if (ascii) FUZZ_CHECK(matched == ReferenceMatch(m, UpToNul(name)), shown);
            }
        } catch (const EWideMaskException&) {
        }
    }
    return 0;
}
