/*
 * Checks two text forms of a selection. The old form is a run of colon-separated pairs, a
 * one-character kind and a name, turned into a list of entries and back. The other has a left and
 * a right side parted by a slash, each a comma text with quoting. Table rows pin down the reading,
 * and round trips show that written text reads back to the same entries.
 */
#include "profile/selection_text.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace selection_text_test {

namespace {

// Prints the kind as its character code, so that a control character is visible in a failure:
// {u'1', "Docs"} gives "[49 Docs]".
QString Show(const QList<tOldSelectionEntry>& entries) {
    QString out;
    for (const tOldSelectionEntry& e : entries) out += u'[' + QString::number(e.Kind.unicode()) + u' ' + e.Name + u']';
    return out;
}

// The character with code 2, not the digit '2', whose code is 50.
const QChar kObsolete(2);

}  // namespace

// The colon that closes a name also opens the next entry. In ":::::" the second character is the
// kind, the fourth closes an empty name, and the fifth would be the kind of an entry that never
// finishes.
TEST(OldSelectionText, EntriesAreReadUpToTheFirstMalformedOrUnclosedOne) {
    struct Case {
        QString text;
        QList<tOldSelectionEntry> entries;
    } cases[] = {
        {":1:Docs:", {{u'1', "Docs"}}},
        {":1:Docs:1:f.txt:", {{u'1', "Docs"}, {u'1', "f.txt"}}},
        {QStringLiteral(":%1:Old:1:a\\b:").arg(kObsolete), {{kObsolete, "Old"}, {u'1', "a\\b"}}},
        // The last name is not closed: it is left out.
        {":1:Docs:1:f.txt", {{u'1', "Docs"}}},
        // A malformed entry ends the reading, whatever follows it.
        {":1:Docs:12:x:1:y:", {{u'1', "Docs"}}},
        {":1:Docs", {}},
        {"x1:Docs:", {}},
        {":1:", {}},
        {":1::", {{u'1', ""}}},
        {"", {}},
        {":::::", {{u':', ""}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Show(ParseOldSelectionText(c.text)), Show(c.entries)) << c.text.toStdString();
        EXPECT_TRUE(IsOldSelectionText(c.text) || c.entries.isEmpty());
    }
}

TEST(OldSelectionText, WrittenEntriesReadBackAndMarkTheObsoleteFilesFolder) {
    const QList<tOldSelectionEntry> entries = {{u'1', "Docs"}, {kObsolete, "Old"}, {u'1', ""}, {u'1', "f.txt"}};
    const QString text = OldSelectionText(entries);
    EXPECT_EQ(ParseOldSelectionText(text), entries);
    const QList<tOldSelectionEntry> read = ParseOldSelectionText(text);
    ASSERT_EQ(read.size(), 4);
    EXPECT_FALSE(read[0].ObsoleteFilesFolder());
    EXPECT_TRUE(read[1].ObsoleteFilesFolder());
    EXPECT_EQ(OldSelectionText({}), QString());
}

// Later slashes belong to the right side, so "\d/e" stays one entry. A quoted empty item counts as
// one entry, while an empty side has none.
TEST(SelectionText, SplitsAtTheFirstSlashIntoTwoCommaTexts) {
    struct Case {
        QString text;
        bool hasSides;
        QStringList left, right;
    } cases[] = {
        {"*", false, {}, {}},
        {"", false, {}, {}},
        {"/", true, {}, {}},
        {"\\A*,\\B/", true, {"\\A*", "\\B"}, {}},
        {"/\\C<a.txt|b.txt>", true, {}, {"\\C<a.txt|b.txt>"}},
        {"\"\\a b*\",\\c/\\d/e", true, {"\\a b*", "\\c"}, {"\\d/e"}},
        {"\"\"/", true, {""}, {}},
    };
    for (const Case& c : cases) {
        const tSelectionSides s = SplitSelectionText(c.text);
        EXPECT_EQ(s.HasSides, c.hasSides) << c.text.toStdString();
        EXPECT_EQ(s.Left, c.left) << c.text.toStdString();
        EXPECT_EQ(s.Right, c.right) << c.text.toStdString();
    }
}

TEST(SelectionText, JoinedSidesSplitBackToTheSameEntries) {
    const QStringList left = {"\\a b*", "\\q\"uote", "\\x,y?<|>"};
    const QStringList right = {"\\data\\a:b*", ""};
    const QString text = JoinSelectionText(left, right);
    const tSelectionSides s = SplitSelectionText(text);
    EXPECT_TRUE(s.HasSides);
    EXPECT_EQ(s.Left, left);
    EXPECT_EQ(s.Right, right);
    EXPECT_EQ(JoinSelectionText({}, {}), QStringLiteral("/"));
}

}  // namespace selection_text_test
