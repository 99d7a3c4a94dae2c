#include "foundation/wide_mask.h"

#include "foundation/file_name_compare.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t MapBytes = 65536 / 8;

char16_t lowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
char16_t maskUpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool inMap(const uint8_t* map, char16_t c) { return (map[c >> 3] >> (c & 7)) & 1; }

// The text up to its first NUL: names and masks are zero-terminated texts to the matcher.
qsizetype textLength(QStringView s) {
    // Names are short and hold no NUL: four characters are looked at in one word, which costs less
    // than the vectorised search's setup. A word holding a NUL has a lane whose borrow sets its top
    // bit while the character's own top bit is clear; such a word is then looked at unit by unit.
    constexpr qsizetype kShort = 48;
    if (s.size() <= kShort) {
        const char16_t* p = s.utf16();
        const qsizetype n = s.size();
        qsizetype i = 0;
        for (; i + 4 <= n; i += 4) {
            uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if (((word - 0x0001000100010001ull) & ~word & 0x8000800080008000ull) != 0) break;
        }
        for (; i < n; ++i)
            if (p[i] == 0) return i;
        return n;
    }
    const qsizetype nul = s.indexOf(QChar(0));
    return nul < 0 ? s.size() : nul;
}

[[noreturn]] void invalidMask(const QString& mask, qsizetype position) {
    // Concatenated rather than arg()-formatted: a mask may itself contain "%1".
    throw EWideMaskException(QStringLiteral("'") + mask + QStringLiteral("' is an invalid mask at (") +
                             QString::number(position) + QStringLiteral(")"));
}

// One pass over the mask. With states == nullptr it only counts (and validates); otherwise it fills
// the states the counting pass sized. Returns the number of states.
int InitWideMaskStates(const QString& mask, bool processBrackets, TWideMaskState* states) {
    const char16_t* m = reinterpret_cast<const char16_t*>(mask.utf16());
    const qsizetype len = textLength(mask);

    std::vector<uint8_t> work(MapBytes, 0);
    bool workEmpty = true;
    auto addCode = [&](char16_t c) {
        work[c >> 3] |= uint8_t(1u << (c & 7));
        workEmpty = false;
    };
    auto addRange = [&](char16_t from, char16_t to) {
        for (int c = from; c <= to; ++c) addCode(char16_t(c));
    };

    int index = 0;
    int skipCount = 0;
    bool skipTo = false;
    bool negate = false;

    // position: 1-based place of the character being written, for the error message.
    auto writeState = [&](TWideMaskStateKind kind, char16_t c, qsizetype position) {
        if (skipTo && ++skipCount > WideMaskMaxSkipStates) invalidMask(mask, position);
        if (states) {
            TWideMaskState& s = states[index];
            s.SkipTo = skipTo;
            s.Kind = kind;
            if (kind == wmsLiteral) {
                s.Lower = lowerAscii(c);
                s.Upper = maskUpperAscii(c);
            } else if (kind == wmsSet) {
                s.Negate = negate;
                s.Map = std::make_unique<uint8_t[]>(MapBytes);
                std::memcpy(s.Map.get(), work.data(), MapBytes);
            }
        }
        ++index;
        skipTo = false;
        negate = false;
        if (!workEmpty) {
            std::fill(work.begin(), work.end(), uint8_t(0));
            workEmpty = true;
        }
    };

    for (qsizetype k = 0; k < len; ++k) {
        const char16_t c = m[k];
        if (c == u'*') {
            skipTo = true;
        } else if (c == u'?') {
            // After "*" a "?" adds nothing the "*" would not already take: '*?' is '*'.
            if (!skipTo) writeState(wmsAny, 0, k + 1);
        } else if (c == u'[' && processBrackets) {
            ++k;
            if (k < len && m[k] == u'!') {
                negate = true;
                ++k;
            }
            char16_t lastChar = 0;
            while (k < len && m[k] != u']') {
                if (m[k] == u'-') {
                    if (lastChar == 0) invalidMask(mask, k + 1);
                    ++k;
                    // The range end is taken whatever it is, also "]".
                    if (k >= len) invalidMask(mask, len + 1);
                    const char16_t e = m[k];
                    addRange(lowerAscii(lastChar), lowerAscii(e));
                    addRange(maskUpperAscii(lastChar), maskUpperAscii(e));
                } else {
                    lastChar = m[k];
                    addCode(maskUpperAscii(lastChar));
                    addCode(lowerAscii(lastChar));
                }
                ++k;
            }
            if (k >= len) invalidMask(mask, len + 1);
            if (workEmpty) invalidMask(mask, k + 1);
            // k stays on "]", which the loop passes.
            writeState(wmsSet, 0, k + 1);
        } else {
            writeState(wmsLiteral, c, k + 1);
        }
    }
    writeState(wmsLiteral, 0, len + 1);
    return index;
}

bool fits(const TWideMaskState& s, char16_t c) {
    switch (s.Kind) {
    case wmsLiteral: return c == s.Lower || c == s.Upper;
    case wmsAny: return true;
    case wmsSet: return inMap(s.Map.get(), c) != s.Negate;
    }
    return false;
}

// Every state fits exactly one character (the last one the end of the name), so a "*" never
// needs to give back what it took once a later "*" has been reached: only the most recent "*" is
// retried, one character further each time. That finds a match whenever any placement of the
// stars does, in at most (name length + 1) x (states) steps, where trying every placement would
// take exponential time on masks like '*a*a*a*b'.
bool MatchWideMaskStates(const char16_t* name, qsizetype len, const TWideMaskState* states, int count) {
    const int last = count - 1;
    qsizetype p = 0;
    int i = 0;
    int starIndex = -1;
    qsizetype starPos = 0;
    bool retrying = false;
    for (;;) {
        const TWideMaskState& s = states[i];
        if (s.SkipTo && !retrying) {
            starIndex = i;
            starPos = p;
        }
        retrying = false;
        // Only the closing state fits the end of the name; nothing else may pass it.
        const bool ok = p >= len ? i == last : (i != last && fits(s, name[p]));
        if (ok) {
            if (i == last) return true;
            ++p;
            ++i;
            continue;
        }
        if (starIndex < 0 || starPos >= len) return false;
        p = ++starPos;
        i = starIndex;
        retrying = true;
    }
}

bool hasWildCards(const QString& s) { return s.contains(u'*') || s.contains(u'?'); }
bool hasBrackets(const QString& s) { return s.contains(u'[') && s.contains(u']'); }

}  // namespace

TWideMask::TWideMask(const QString& WideMaskValue, bool ProcessBrackets) {
    const int count = InitWideMaskStates(WideMaskValue, ProcessBrackets, nullptr);
    FWideMask = std::make_unique<TWideMaskState[]>(size_t(count));
    FSize = InitWideMaskStates(WideMaskValue, ProcessBrackets, FWideMask.get());
    FindFixedEnds();
}

void TWideMask::FindFixedEnds() {
    const int last = FSize - 1;
    FHead = 0;
    while (FHead < last && !FWideMask[FHead].SkipTo) ++FHead;
    FLastStar = -1;
    for (int i = last; i >= 0; --i)
        if (FWideMask[i].SkipTo) {
            FLastStar = i;
            break;
        }
}

bool TWideMask::CannotMatch(const char16_t* name, qsizetype len) const {
    // Every state fits one character. Those before the first "*" fit the first characters of the
    // name, those after the last "*" its last ones, and without a "*" the name has one character
    // per state. Most names of a listing fail one of these at once.
    const int last = FSize - 1;
    if (FLastStar < 0) {
        if (len != last) return true;
    } else if (len < FHead + (last - FLastStar)) {
        return true;
    }
    for (int i = 0; i < FHead && i < len; ++i)
        if (!fits(FWideMask[i], name[i])) return true;
    if (FLastStar >= 0) {
        const qsizetype offset = len - last;
        for (int i = last - 1; i >= FLastStar; --i)
            if (!fits(FWideMask[i], name[offset + i])) return true;
    }
    return false;
}

bool TWideMask::Matches(QStringView Filename) const { return MatchesText(Filename.utf16(), textLength(Filename)); }

bool TWideMask::MatchesText(const char16_t* name, qsizetype len) const {
    if (CannotMatch(name, len)) return false;
    return MatchWideMaskStates(name, len, FWideMask.get(), FSize);
}

qsizetype WideMaskTextLength(QStringView Name) { return textLength(Name); }

TMaskObject::TMaskObject(const QString& Tail, TTailTag)
    : HasWildCards(hasWildCards(Tail)), HasBrackets(hasBrackets(Tail)), WideMask(Tail) {
    CMask1 = std::make_unique<TWideMask>(WideMask, false);
    if (HasBrackets) CMask2 = std::make_unique<TWideMask>(WideMask, true);
}

TMaskObject::TMaskObject(const QString& _WideMask) : TMaskObject(_WideMask, TTailTag{}) {
    HasPathDelim = _WideMask.contains(u'\\') || _WideMask.contains(u'/');
    if (!HasPathDelim) return;
    PathForm = _WideMask;
    PathForm.replace(u'\\', u'/');
    // The part a path shares with the mask ends at the mask's first wildcard or set at the latest,
    // unless the path holds that character itself: the tails beyond it are compiled when met.
    qsizetype last = PathForm.size();
    for (const QChar c : {u'*', u'?', u'['}) {
        const qsizetype at = PathForm.indexOf(c);
        if (at >= 0) last = std::min(last, at);
    }
    PathTails.resize(size_t(last) + 1);
    for (qsizetype from = 0; from <= last; ++from) {
        try {
            PathTails[size_t(from)].reset(new TMaskObject(PathForm.mid(from), TTailTag{}));
        } catch (const EWideMaskException&) {
        }
    }
}

const TMaskObject* TMaskObject::PathTail(qsizetype From) const {
    return From >= 0 && size_t(From) < PathTails.size() ? PathTails[size_t(From)].get() : nullptr;
}

bool TMaskObject::Matches(QStringView Filename) const {
    return Matches(Filename, HasWildCards ? textLength(Filename) : Filename.size());
}

bool TMaskObject::Matches(QStringView Filename, qsizetype TextLength) const {
    // File names compare character by character, so a name of another length never equals a mask
    // without wildcards; most listed names are decided here without asking the locale.
    if (!HasWildCards)
        return Filename.size() == WideMask.size() &&
               CompareFileNames(QString::fromRawData(Filename.data(), Filename.size()), WideMask) == 0;
    if (CMask1->MatchesText(Filename.utf16(), TextLength)) return true;
    return HasBrackets && CMask2->MatchesText(Filename.utf16(), TextLength);
}

bool MatchesWideMask(const QString& Filename, const QString& WideMaskValue) {
    if (!hasWildCards(WideMaskValue)) {
        if (Filename.size() != WideMaskValue.size()) return false;
        try {
            return CompareFileNames(Filename, WideMaskValue) == 0;
        } catch (...) {
            return false;
        }
    }
    try {
        if (TWideMask(WideMaskValue, false).Matches(Filename)) return true;
    } catch (...) {
    }
    if (!hasBrackets(WideMaskValue)) return false;
    try {
        return TWideMask(WideMaskValue, true).Matches(Filename);
    } catch (...) {
        return false;
    }
}
