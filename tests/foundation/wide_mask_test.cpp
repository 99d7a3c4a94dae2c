/*
 * Checks wildcard masks on three levels: the compiled TWideMask, the function MatchesWideMask and
 * the TMaskObject that holds compiled masks with flags about the text. A compiled mask is a row of
 * states, one for each character position and a closing one for the end of the name, where a "*"
 * only marks the state behind it as one that may skip ahead. Brackets can be read as literal
 * characters or as a set, and much of the code here pins down which reading applies. A slow search
 * over the same states serves as the yardstick for random masks.
 */
#include "foundation/wide_mask.h"

#include <gtest/gtest.h>

#include <QString>
#include <random>
#include <thread>
#include <vector>

namespace {

QString S(const char16_t* s) { return QString::fromUtf16(s); }

QString repeated(const QString& group, int times) {
    QString s;
    for (int i = 0; i < times; ++i) s += group;
    return s;
}

// The plain backtracking search over the compiled states: try every place for every state that
// follows a "*". Exponential at worst, so only for short names; it is the yardstick the fast matcher
// must agree with.
bool fitsChar(const TWideMaskState& s, char16_t c) {
    switch (s.Kind) {
    case wmsLiteral: return c == s.Lower || c == s.Upper;
    case wmsAny: return true;
    // The map has one bit for each UTF-16 unit: 'a' is 97, so its bit is number 1 of byte 12.
    // Negate turns the answer round.
    case wmsSet: return (((s.Map[c >> 3] >> (c & 7)) & 1) != 0) != s.Negate;
    }
    return false;
}

// Tells whether the name from position p on fits the states from i on. Without a skip both advance
// together; at a state that may skip, each later place is tried and the rest is left to a
// recursive call.
bool referenceFrom(const TWideMask& mask, const QString& name, qsizetype p, int i) {
    const int last = mask.Size() - 1;
    // Reads a 0 past the end, which is the character that the closing state accepts.
    const auto at = [&](qsizetype q) { return q < name.size() ? name[q].unicode() : char16_t(0); };
    for (; i <= last; ++i, ++p) {
        const TWideMaskState& s = mask.State(i);
        if (s.SkipTo) {
            // Runs up to and including the end of the name, because the closing state fits only
            // there.
            for (qsizetype q = p; q <= name.size(); ++q)
                if (fitsChar(s, at(q)) && (q < name.size() || i == last) &&
                    (i == last ? q == name.size() : referenceFrom(mask, name, q + 1, i + 1)))
                    return true;
            return false;
        }
        if (!fitsChar(s, at(p))) return false;
        // Only the closing state may use the position past the end. Without this line a '?' or a
        // negated set would accept the 0 there as a character.
        if (p >= name.size() && i != last) return false;
    }
    return true;
}

}  // namespace

TEST(WideMask, MatchesWildcardsSetsAndPlainNames) {
    // A '?' directly behind a '*' asks for no character, which is why "*?" fits the empty name and
    // "a*?" fits "a", whereas a '?' alone needs one.
    const struct {
        const char16_t* mask;
        const char16_t* name;
        bool expected;
    } cases[] = {
        {u"*.txt", u"a.TXT", true},
        {u"*.txt", u".txt", true},
        {u"*.txt", u"a.txt.bak", false},
        {u"a?c", u"abc", true},
        {u"a?c", u"aBc", true},
        {u"a?c", u"ac", false},
        {u"a?c", u"abbc", false},
        {u"*?", u"", true},
        {u"*?", u"x", true},
        {u"*?", u"some name.doc", true},
        {u"a*?", u"a", true},
        {u"a*?", u"b", false},
        {u"?", u"", false},
        {u"*", u"", true},
        {u"", u"", true},
        {u"~*.tmp", u"~Budget.TMP", true},
        {u"~*.tmp", u"Budget.tmp", false},
        // Under wildcards only ASCII letters fold.
        {u"\u00C4*", u"\u00E4x", false},
        {u"\u00C4*", u"\u00C4x", true},
        // Without wildcards the locale comparison folds every letter.
        {u"\u00C4.TXT", u"\u00E4.txt", true},
        {u"[a-c]*", u"B1", true},
        {u"[a-c]*", u"c", true},
        {u"[a-c]*", u"d", false},
        // Without wildcards even a set mask is a plain name.
        {u"[!a-c]x", u"dx", false},
        {u"[!a-c]x", u"[!A-C]X", true},
        // The "]" after "-" ends a range: A..] upper-case, nothing lower-case (a > ]), then x.
        {u"[a-]x]*", u"Qrest", true},
        {u"[a-]x]*", u"[", true},
        {u"[a-]x]*", u"\\", true},
        {u"[a-]x]*", u"]", true},
        {u"[a-]x]*", u"x1", true},
        {u"[a-]x]*", u"X", true},
        {u"[a-]x]*", u"b", false},
        {u"[a-]x]*", u"^", false},
        // Invalid as sets: only the literal reading is left.
        {u"[]*", u"[]abc", true},
        {u"[]*", u"a", false},
        {u"[-a]*", u"[-A]x", true},
        {u"[-a]*", u"a", false},
        // No wildcards: brackets are never a set.
        {u"[abc].txt", u"[abc].txt", true},
        {u"[abc].txt", u"[ABC].TXT", true},
        {u"[abc].txt", u"a.txt", false},
        // A bracket mask matches when either reading does.
        {u"[ab]*", u"[ab]x", true},
        {u"[ab]*", u"bx", true},
        {u"*a*b", u"xxaxxaxb", true},
        {u"*a*b", u"xxaxxaxbx", false},
        {u"a*b*c", u"abc", true},
        {u"a*b*c", u"acb", false},
    };
    for (const auto& c : cases) {
        const QString mask = S(c.mask), name = S(c.name);
        EXPECT_EQ(MatchesWideMask(name, mask), c.expected) << mask.toStdString() << " / " << name.toStdString();
    }
}

TEST(WideMask, CompiledMaskMatchesLikeItsReading) {
    // The flag picks a single reading here, unlike MatchesWideMask, which accepts a match by
    // either. A set also works without any wildcard, so "[!a-c]x" fits "dx". A negated set still
    // needs a character to stand for, so "[!a]*" does not fit the empty name.
    const struct {
        const char16_t* mask;
        bool brackets;
        const char16_t* name;
        bool expected;
    } cases[] = {
        {u"[ab]*", false, u"ax", false},  {u"[ab]*", false, u"[ab]x", true}, {u"[ab]*", true, u"ax", true},
        {u"[ab]*", true, u"[ab]x", false}, {u"[!a]*", true, u"", false},     {u"*[!a]", true, u"ba", false},
        {u"*[!a]", true, u"ab", true},
        {u"[!a-c]x", true, u"dx", true},  {u"[!a-c]x", true, u"Ax", false},   {u"[a-c]*", true, u"B1", true},
    };
    for (const auto& c : cases) {
        const TWideMask mask(S(c.mask), c.brackets);
        EXPECT_EQ(mask.Matches(S(c.name)), c.expected)
            << QString::fromUtf16(c.mask).toStdString() << " / " << QString::fromUtf16(c.name).toStdString();
    }
}

TEST(WideMask, CompilesOneStatePerPositionAndClosesWithEndState) {
    // The five states are 'a', 'b', any character, the set and the end. The first '*' is no state
    // of its own but sets SkipTo on the set behind it.
    const TWideMask mask(QStringLiteral("aB?*[x-z]*?"), true);
    ASSERT_EQ(mask.Size(), 5);
    EXPECT_EQ(mask.State(0).Kind, wmsLiteral);
    EXPECT_EQ(mask.State(0).Lower, u'a');
    EXPECT_EQ(mask.State(0).Upper, u'A');
    EXPECT_EQ(mask.State(1).Lower, u'b');
    EXPECT_EQ(mask.State(1).Upper, u'B');
    EXPECT_EQ(mask.State(2).Kind, wmsAny);
    EXPECT_FALSE(mask.State(2).SkipTo);
    EXPECT_EQ(mask.State(3).Kind, wmsSet);
    EXPECT_TRUE(mask.State(3).SkipTo);
    EXPECT_FALSE(mask.State(3).Negate);
    // "*?" folds into the skip of the closing state.
    EXPECT_EQ(mask.State(4).Kind, wmsLiteral);
    EXPECT_TRUE(mask.State(4).SkipTo);
    EXPECT_EQ(mask.State(4).Lower, 0);
    EXPECT_EQ(mask.State(4).Upper, 0);

    // Outside ASCII no case pair is formed, so both fields hold the character itself.
    const TWideMask literal(QStringLiteral("\u00C4"), false);
    EXPECT_EQ(literal.State(0).Lower, u'\u00C4');
    EXPECT_EQ(literal.State(0).Upper, u'\u00C4');
}

TEST(WideMask, RefusesInvalidMasksWithPosition) {
    const QString thirtyOne = repeated(QStringLiteral("*a"), 31);
    // Positions count from 1. Thirty stars are accepted, and the 31st is refused at the last
    // character of the state behind it: the 'a' at 62, the closing state just past the end at 62,
    // or the "]" of "[x]" at 64. An unclosed set is also reported one past the end, so "x[abc"
    // with five characters gives 6. A reversed range such as "[z-a]" is valid.
    const struct {
        QString mask;
        bool brackets;
        int position;  // 0: valid
    } cases[] = {
        {thirtyOne, false, 62},
        {thirtyOne, true, 62},
        {repeated(QStringLiteral("*a"), 30), false, 0},
        {repeated(QStringLiteral("*a"), 30) + QStringLiteral("*"), false, 62},
        {repeated(QStringLiteral("*a"), 30) + QStringLiteral("*[x]"), true, 64},
        {QStringLiteral("[]"), true, 2},
        {QStringLiteral("[!]"), true, 3},
        {QStringLiteral("[-a]"), true, 2},
        {QStringLiteral("x[abc"), true, 6},
        {QStringLiteral("[a-"), true, 4},
        {QStringLiteral("[]"), false, 0},
        {QStringLiteral("[z-a]"), true, 0},
    };
    for (const auto& c : cases) {
        if (c.position == 0) {
            EXPECT_NO_THROW(TWideMask(c.mask, c.brackets)) << c.mask.toStdString();
            continue;
        }
        try {
            TWideMask mask(c.mask, c.brackets);
            // Reached only when the constructor does not throw, so a wrongly accepted mask fails
            // the test.
            ADD_FAILURE() << "no exception for " << c.mask.toStdString();
        } catch (const EWideMaskException& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("'%1' is an invalid mask at (%2)").arg(c.mask).arg(c.position));
        }
    }
    // For a refused mask the function returns false instead of throwing, even for a name of 31
    // letters that the wildcards would otherwise fit.
    EXPECT_FALSE(MatchesWideMask(QStringLiteral("aaa"), thirtyOne));
    EXPECT_FALSE(MatchesWideMask(repeated(QStringLiteral("a"), 31), thirtyOne));
}

TEST(WideMask, PathologicalMaskOnLongNameFinishes) {
    // Trying every placement of the stars would never finish here.
    const QString name = repeated(QStringLiteral("a"), 20000);
    // 29 groups and the last "*b" make 30 stars, the most that a mask may hold.
    const QString mask = repeated(QStringLiteral("*a"), 29) + QStringLiteral("*b");
    EXPECT_FALSE(MatchesWideMask(name, mask));
    EXPECT_TRUE(MatchesWideMask(name + QStringLiteral("b"), mask));
    EXPECT_FALSE(MatchesWideMask(name, QStringLiteral("*a*a*a*a*a*b")));
    // The name holds only 'a', so the negated set at the end finds no place, and the matcher has
    // to settle that without trying every split.
    EXPECT_FALSE(TWideMask(QStringLiteral("*?*?*?*?*[!a]"), true).Matches(name));
}

TEST(WideMask, AgreesWithExhaustiveSearchOnRandomMasks) {
    const char16_t maskChars[] = u"ab*?*[]!-A";
    const char16_t nameChars[] = u"abAB[]-";
    std::mt19937 rng(12345);
    int compared = 0;
    for (int round = 0; round < 20000; ++round) {
        QString mask, name;
        // The % 10 and % 7 leave out the terminating NUL of each array. The star stands twice in
        // the mask alphabet and is drawn twice as often.
        for (int n = int(rng() % 9); n > 0; --n) mask += QChar(maskChars[rng() % 10]);
        for (int n = int(rng() % 9); n > 0; --n) name += QChar(nameChars[rng() % 7]);
        for (const bool brackets : {false, true}) {
            std::unique_ptr<TWideMask> compiled;
            try {
                compiled = std::make_unique<TWideMask>(mask, brackets);
            } catch (const EWideMaskException&) {
                // A random text is often no valid set, and there is nothing to compare for that
                // reading.
                continue;
            }
            // Both sides use the same compiled states, so this tests the matching alone; how a
            // mask is compiled is checked by the tables above.
            ASSERT_EQ(compiled->Matches(name), referenceFrom(*compiled, name, 0, 0))
                << mask.toStdString() << " / " << name.toStdString() << " brackets " << brackets;
            ++compared;
        }
    }
    // One reading alone could give at most 20000 comparisons, so a higher count proves that both
    // took part.
    EXPECT_GT(compared, 20000);
}

TEST(WideMask, NamesEndAtTheirFirstNul) {
    // Short names and long ones (beyond a hundred characters) alike.
    for (const QString& stem : {QStringLiteral("a"), QString(120, u'b')}) {
        QString name = stem + QStringLiteral(".txt");
        name += QChar(0);
        name += QStringLiteral("x");
        // The name is "a.txt", a NUL and "x". It ends at the NUL, so "*.txt" fits and "*x" does
        // not.
        EXPECT_TRUE(TWideMask(QStringLiteral("*.txt"), false).Matches(name)) << stem.size();
        EXPECT_FALSE(TWideMask(QStringLiteral("*x"), false).Matches(name)) << stem.size();
        // Cutting off the last two characters removes the NUL and the "x"; with an "x" put back
        // directly, the same mask fits, which shows that the NUL made the difference.
        EXPECT_TRUE(TWideMask(QStringLiteral("*x"), false).Matches(name.left(name.size() - 2) + u'x'))
            << stem.size();
    }
}

// The end is found wherever the NUL stands in a short name, whatever characters stand beside it.
TEST(WideMask, AShortNameEndsAtItsNulWhereverItStands) {
    // The fillers are values that a search for a zero could take for one if it looked at bytes or
    // at several characters at once: 0x0100, for example, has a zero low byte.
    for (const char16_t filler : {u'a', u'\u0001', u'\u0100', u'\u8001', u'\uffff'}) {
        for (int at = 0; at <= 11; ++at) {
            const QString name = QString(at, QChar(filler)) + QChar(0) + QStringLiteral("zz");
            EXPECT_FALSE(TWideMask(QStringLiteral("*z"), false).Matches(name)) << int(filler) << " " << at;
            EXPECT_TRUE(TWideMask(QStringLiteral("*"), false).Matches(name)) << int(filler) << " " << at;
            // With the NUL in first place there is no shorter mask to build, since at - 1 would be
            // negative.
            if (at == 0) continue;
            // Exactly as many '?' as there are characters before the NUL must fit, and one more or
            // one fewer must not. This pins the end that was found to a single position.
            EXPECT_TRUE(TWideMask(QString(at, u'?'), false).Matches(name)) << int(filler) << " " << at;
            EXPECT_FALSE(TWideMask(QString(at + 1, u'?'), false).Matches(name)) << int(filler) << " " << at;
            EXPECT_FALSE(TWideMask(QString(at - 1, u'?'), false).Matches(name)) << int(filler) << " " << at;
        }
    }
}

TEST(WideMask, OneMaskMatchedFromSeveralThreads) {
    // One const mask serves all threads without a lock, so Matches must not keep working data in
    // the object.
    const TWideMask mask(QStringLiteral("*[0-4]*.log"), true);
    std::vector<std::thread> threads;
    // Sized before the threads start, with one element for each, so no two threads write to the
    // same counter.
    std::vector<int> hits(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i)
                if (mask.Matches(QStringLiteral("run%1.LOG").arg(i % 10))) ++hits[size_t(t)];
        });
    for (auto& th : threads) th.join();
    // Of the last digits 0 to 9 the set takes 0 to 4, which is half of the 1000 names.
    for (const int h : hits) EXPECT_EQ(h, 500);
}

TEST(MaskObject, SetsFlagsFromTheText) {
    // Brackets count only as a pair, so "[ab" and "ab]" set no flag. CMask1 is there for each
    // mask, and CMask2 is added only when HasBrackets is true.
    const struct {
        const char16_t* mask;
        bool pathDelim, wildCards, brackets;
    } cases[] = {
        {u"*.doc", false, true, false},     {u"sub/*.doc", true, true, false}, {u"sub\\x", true, false, false},
        {u"a?", false, true, false},        {u"[ab].txt", false, false, true}, {u"[ab", false, false, false},
        {u"ab]", false, false, false},      {u"plain", false, false, false},
    };
    for (const auto& c : cases) {
        const TMaskObject m(S(c.mask));
        EXPECT_EQ(m.HasPathDelim, c.pathDelim) << QString::fromUtf16(c.mask).toStdString();
        EXPECT_EQ(m.HasWildCards, c.wildCards) << QString::fromUtf16(c.mask).toStdString();
        EXPECT_EQ(m.HasBrackets, c.brackets) << QString::fromUtf16(c.mask).toStdString();
        EXPECT_EQ(m.CMask2 != nullptr, c.brackets) << QString::fromUtf16(c.mask).toStdString();
        EXPECT_TRUE(m.CMask1 != nullptr);
        EXPECT_EQ(m.WideMask, S(c.mask));
        EXPECT_FALSE(m.UserBool);
    }
}

TEST(MaskObject, MatchesEitherReadingOrThePlainName) {
    // "[ab].txt" does not fit "a.txt" although its set reading was compiled: without a wildcard
    // the mask is compared as a plain name.
    const struct {
        const char16_t* mask;
        const char16_t* name;
        bool expected;
    } cases[] = {
        {u"*.txt", u"a.TXT", true},     {u"*.txt", u"a.txt.bak", false}, {u"[ab]*", u"Bx", true},
        {u"[ab]*", u"[ab]", true},      {u"[ab]*", u"cx", false},        {u"[ab].txt", u"a.txt", false},
        {u"[ab].txt", u"[AB].TXT", true}, {u"\u00C4.TXT", u"\u00E4.txt", true}, {u"\u00C4*", u"\u00E4", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TMaskObject(S(c.mask)).Matches(S(c.name)), c.expected)
            << QString::fromUtf16(c.mask).toStdString() << " / " << QString::fromUtf16(c.name).toStdString();
}

TEST(MaskObject, RefusesMaskWhoseSetReadingIsInvalid) {
    // The object needs both readings to compile, so it throws here, whereas MatchesWideMask falls
    // back to the literal reading of the same mask.
    EXPECT_THROW(TMaskObject(QStringLiteral("[]*")), EWideMaskException);
    EXPECT_THROW(TMaskObject(repeated(QStringLiteral("*a"), 31)), EWideMaskException);
    // The mask has to work when it is carried as a TObject: the cast finds the real type, and the
    // delete goes through the base pointer.
    TObject* carried = new TMaskObject(QStringLiteral("*.doc"));
    EXPECT_TRUE(dynamic_cast<TMaskObject*>(carried)->Matches(QStringLiteral("x.DOC")));
    delete carried;
}
