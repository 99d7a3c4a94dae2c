/*
 * Pins down how a list of byte strings parses, prints, sorts, grows and signals changes, and how
 * an in-memory string stream moves its position. Many tests run a table of cases, each on a fresh
 * list that is configured, filled, acted on and read back as std::string values. Settings go in
 * before the items, because sort order and duplicate policy act while items are added. Event logs
 * are attached after filling, so that the setup isn't recorded. Random data uses fixed seeds and
 * is checked by reaching the same result along two routes. The file tests share a fixture with a
 * temporary directory.
 */
#include "foundation/ansi_string_list.h"
#include "foundation/ansi_string_stream.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Strings = std::vector<std::string>;

// Copies by length, so zero bytes inside an item take part in the comparison.
Strings Items(const TAnsiStrings& list) {
    Strings out;
    for (const QByteArray& s : list) out.push_back(s.toStdString());
    return out;
}

// Goes through Add item by item, so a sorted list places each string itself and applies its
// duplicate policy. An event log attached earlier would record these additions too.
void Fill(TAnsiStrings& list, const Strings& items) {
    for (const std::string& s : items) list.Add(QByteArray::fromStdString(s));
}

std::string Std(const QByteArray& s) { return s.toStdString(); }

// Counts the change events of a list, in order: '<' for OnChanging, '>' for OnChange.
struct EventLog {
    std::string events;
    // The handlers keep the address of this EventLog, so it must not be moved or destroyed while
    // the list can still raise events.
    void Attach(TAnsiStringList& list) {
        list.SetOnChanging([this](TAnsiStringList*) { events += '<'; });
        list.SetOnChange([this](TAnsiStringList*) { events += '>'; });
    }
};

// Turns the outcome of an action into text, so that a missing error shows up as a plain mismatch
// and two runs can be compared even when neither fails. An exception of an unrelated type passes
// through and fails the test.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EStringListError& e) {
        return e.Message().toStdString();
    }
    return "(no error)";
}

// ---- delimited text ----

struct DelimitedParseCase {
    const char* name;
    // A QByteArray with an explicit length can hold a zero byte, which some cases need in the
    // middle of the text.
    QByteArray text;
    bool strict;
    Strings expected;
};

TEST(AnsiStringList, SetDelimitedText_SplitsFieldsByTheQuotingRules) {
    // Two rules meet in the quoted zero-byte case. A zero byte ends the text, and a quoted field
    // that ends without its closing quote loses its last byte, so the field reads ab up to the
    // zero byte and comes out as a. An empty last item appears when the delimiter is the very last
    // byte; a blank after it suppresses the item unless strict mode turns that blank into an item.
    const DelimitedParseCase cases[] = {
        {"trailing delimiter gives an empty last item", "a,b,", false, {"a", "b", ""}},
        {"empty field in the middle", "a,,b", false, {"a", "", "b"}},
        {"blanks around fields are trimmed", " a , b ", false, {"a", "b"}},
        {"a blank separates when not strict", "a b", false, {"a", "b"}},
        {"a blank is kept when strict", "a b", true, {"a b"}},
        {"two quotes give one empty item", "\"\"", false, {""}},
        {"quoted field keeps its delimiter", "\"a,b\",c", false, {"a,b", "c"}},
        {"doubled quote becomes one", "\"a\"\"b\"", false, {"a\"b"}},
        {"unterminated quote drops the last byte", QByteArray("x,\"abc"), false, {"x", "ab"}},
        {"empty text gives no item", "", false, {}},
        {"the text ends at a zero byte", QByteArray("a\0,b", 4), false, {"a"}},
        {"a quoted field ends at a zero byte", QByteArray("\"ab\0cd\"", 7), false, {"a"}},
        {"blanks after a final delimiter give no empty item", "a, ", false, {"a"}},
        {"strict keeps the blank after a final delimiter", "a, ", true, {"a", " "}},
        {"control bytes are trimmed like blanks", "\ta,\nb\t", false, {"a", "b"}},
        {"strict keeps blanks around fields", " a , b", true, {" a ", " b"}},
    };
    for (const auto& c : cases) {
        TAnsiStringList list;
        // Must come before the text is set, since parsing happens in that call with the settings
        // of the moment.
        list.SetStrictDelimiter(c.strict);
        list.SetDelimitedText(c.text);
        EXPECT_EQ(Items(list), c.expected) << c.name;
    }
}

struct DelimitedBuildCase {
    const char* name;
    Strings items;
    bool strict;
    QByteArray expected;
};

TEST(AnsiStringList, DelimitedText_QuotesOnlyItemsThatNeedIt) {
    // A lone empty item needs its two quotes, because empty text parses to no item at all. Among
    // other items the delimiters already show where the empty one is, so it stays bare. Strict
    // mode drops the blank from the reasons to quote, matching the parser, which then no longer
    // splits at blanks. In the zero-byte case the blank behind the zero byte doesn't cause quotes,
    // yet all four bytes are written.
    const DelimitedBuildCase cases[] = {
        {"no items", {}, false, ""},
        {"one empty item is two quotes", {""}, false, "\"\""},
        {"plain items", {"a", "b"}, false, "a,b"},
        {"empty item among others is not quoted", {"a", "", "b"}, false, "a,,b"},
        {"blank forces quotes when not strict", {"a b", "c"}, false, "\"a b\",c"},
        {"blank stays bare when strict", {"a b", "c"}, true, "a b,c"},
        {"delimiter forces quotes", {"a,b"}, true, "\"a,b\""},
        {"quotes inside are doubled", {"say \"hi\""}, false, "\"say \"\"hi\"\"\""},
        {"bytes after a zero byte are not looked at", {std::string("x\0 y", 4)}, false, QByteArray("x\0 y", 4)},
    };
    for (const auto& c : cases) {
        TAnsiStringList list;
        list.SetStrictDelimiter(c.strict);
        Fill(list, c.items);
        // Both sides go through std::string, so the bytes behind a zero byte are compared as well.
        EXPECT_EQ(Std(list.DelimitedText()), Std(c.expected)) << c.name;
    }
}

TEST(AnsiStringList, DelimitedText_RoundTripsOneEmptyItem) {
    TAnsiStringList list;
    list.Add("");
    TAnsiStringList copy;
    copy.SetDelimitedText(list.DelimitedText());
    // One empty item must not turn into an empty list on the way through the text.
    EXPECT_EQ(Items(copy), Strings{""});
}

TEST(AnsiStringList, DelimitedText_UsesTheListsOwnDelimiterAndQuote) {
    TAnsiStringList list;
    list.SetDelimiter(';');
    list.SetQuoteChar('\'');
    // The semicolon inside the single quotes belongs to the item. Writing the list again gives the
    // same text, as a;b needs quotes under these settings and c does not.
    list.SetDelimitedText("'a;b';c");
    EXPECT_EQ(Items(list), (Strings{"a;b", "c"}));
    EXPECT_EQ(Std(list.DelimitedText()), "'a;b';c");
}

TEST(AnsiStringList, CommaText_ReadingKeepsTheListsSettings) {
    TAnsiStringList list;
    list.SetDelimiter(';');
    list.SetQuoteChar('\'');
    Fill(list, {"a,b", "c"});
    // Comma text uses a comma and double quotes whatever the list is set to, so a,b is quoted here
    // although the list's own delimiter is a semicolon. The list's settings must be back in place
    // afterwards.
    EXPECT_EQ(Std(list.CommaText()), "\"a,b\",c");
    EXPECT_EQ(list.Delimiter(), ';');
    EXPECT_EQ(list.QuoteChar(), '\'');
}

TEST(AnsiStringList, CommaText_SettingSwitchesToCommaAndDoubleQuote) {
    TAnsiStringList list;
    list.SetDelimiter(';');
    // Unlike reading, setting comma text changes the list for good: a caller that wants the
    // semicolon back has to set it again.
    list.SetCommaText("\"a;b\",c");
    EXPECT_EQ(Items(list), (Strings{"a;b", "c"}));
    EXPECT_EQ(list.Delimiter(), ',');
    EXPECT_EQ(list.QuoteChar(), '"');
}

// ---- text ----

TEST(AnsiStringList, Text_EndsEveryItemWithCrLf) {
    TAnsiStringList list;
    EXPECT_EQ(Std(list.Text()), "");
    Fill(list, {"a", "b"});
    // The break follows the last item too, so two one-byte items give six bytes. An empty list
    // gives empty text, not a lone break.
    EXPECT_EQ(Std(list.Text()), "a\r\nb\r\n");
    list.SetLineBreak("|");
    EXPECT_EQ(Std(list.Text()), "a|b|");
}

struct ParseCase {
    const char* name;
    // CR LF, the default, selects tolerant parsing where CR, LF or the pair ends a line. Another
    // value is matched literally, and an empty one turns splitting off.
    QByteArray lineBreak;
    QByteArray text;
    Strings expected;
};

TEST(AnsiStringList, SetText_SplitsLinesByTheLineBreak) {
    // In the LF CR case the LF ends a, and the CR then ends a second, empty line, because only a
    // CR followed by LF counts as one break. Text between the last break and the end becomes an
    // item only if it isn't empty, so a final break adds nothing, while two breaks in a row keep
    // the empty line between them.
    const ParseCase cases[] = {
        {"LF, CR and CR LF each end a line", "\r\n", "a\nb\rc\r\n", {"a", "b", "c"}},
        {"LF CR ends a line and gives an empty one", "\r\n", "a\n\rb", {"a", "", "b"}},
        {"a final line break gives no empty line", "\r\n", "a\r\n", {"a"}},
        {"an empty line before the end is kept", "\r\n", "a\r\n\r\n", {"a", ""}},
        {"no final line break", "\r\n", "a\r\nb", {"a", "b"}},
        {"empty text", "\r\n", "", {}},
        {"the text ends at a zero byte", "\r\n", QByteArray("a\r\nb\0c", 6), {"a", "b"}},
        {"custom line break", "|", "a||b|", {"a", "", "b"}},
        {"custom line break without a final one", "|", "a|b", {"a", "b"}},
        {"multi-byte custom line break", "<>", "a<>b<>", {"a", "b"}},
        {"CR LF is text under a custom line break", "|", "a\r\nb", {"a\r\nb"}},
        {"an empty line break keeps the text whole", "", "a\r\nb", {"a\r\nb"}},
    };
    for (const auto& c : cases) {
        TAnsiStringList list;
        list.SetLineBreak(c.lineBreak);
        // Must be gone afterwards, which shows that setting text replaces the items instead of
        // appending.
        list.Add("old");
        list.SetText(c.text);
        EXPECT_EQ(Items(list), c.expected) << c.name;
    }
}

TEST(AnsiStringList, SetText_FromZeroTerminatedBuffer) {
    TAnsiStringList list;
    list.SetText(static_cast<const char*>("x\r\ny"));
    EXPECT_EQ(Items(list), (Strings{"x", "y"}));
    // A null pointer counts as empty text, so the two lines loaded before are cleared.
    list.SetText(static_cast<const char*>(nullptr));
    EXPECT_EQ(list.Count(), 0);
}

TEST(AnsiStringList, GetText_IsAZeroTerminatedCopy) {
    TAnsiStringList list;
    Fill(list, {"a", "b"});
    const QByteArray text = list.GetText();
    EXPECT_STREQ(text.constData(), "a\r\nb\r\n");
}

// ---- names ----

TEST(AnsiStringList, IndexOfName_FindsTheItemByItsNamePart) {
    TAnsiStringList list;
    Fill(list, {"plain", "x=1", "k=v", "K=w", "=empty"});
    // K=w at index 3 matches as well when case is ignored, but the first match wins.
    EXPECT_EQ(list.IndexOfName("k"), 2);
    EXPECT_EQ(Std(list.NameAt(2)), "k");
    EXPECT_EQ(list.IndexOfName("X"), 1);  // the name comparison ignores case
    EXPECT_EQ(list.IndexOfName("plain"), -1);  // an item without separator has no name
    // Finds the item that starts with the separator. The item plain at index 0 is passed over
    // although NameAt gives an empty string for it too, because having no name differs from having
    // an empty one.
    EXPECT_EQ(list.IndexOfName(""), 4);
    EXPECT_EQ(Std(list.NameAt(0)), "");
    EXPECT_EQ(Std(list.NameAt(99)), "");
    list.SetNameValueSeparator(':');
    list.Add("a:b=c");
    // With the colon as separator the name ends there, and the equals sign is part of the value.
    EXPECT_EQ(list.IndexOfName("a"), 5);
    EXPECT_EQ(Std(list.NameAt(5)), "a");
}

// ---- access outside the list ----

TEST(AnsiStringList, ReadingOrDeletingOutsideTheListIsNoError) {
    TAnsiStringList list;
    Fill(list, {"a", "b"});
    EventLog log;
    log.Attach(list);
    EXPECT_EQ(Std(list.Strings(2)), "");
    EXPECT_EQ(Std(list[-1]), "");
    EXPECT_EQ(list.Objects(2), nullptr);
    // Deleting at a bad index leaves the list alone and raises no event, in contrast to the
    // writing calls, which throw.
    list.Delete(2);
    list.Delete(-1);
    EXPECT_EQ(Items(list), (Strings{"a", "b"}));
    EXPECT_EQ(log.events, "");
}

TEST(AnsiStringList, WritingOutsideTheListRaisesTheBoundsError) {
    TStringObject object("o");
    struct Case {
        const char* name;
        std::function<void(TAnsiStringList&)> action;
        const char* message;
    };
    // With two items, Insert accepts 0 to 2, as inserting at Count appends, so 3 is its first bad
    // index. Replacing or moving needs an existing place, so there 2 is already out of range. The
    // message names the offending index: when both arguments of Exchange are bad, it is the first,
    // so 5 and 9 report 5.
    const Case cases[] = {
        {"insert before the start", [](TAnsiStringList& l) { l.Insert(-1, "x"); }, "List index out of bounds (-1)"},
        {"insert past the end", [](TAnsiStringList& l) { l.Insert(3, "x"); }, "List index out of bounds (3)"},
        {"replace at Count", [](TAnsiStringList& l) { l.SetStrings(2, "x"); }, "List index out of bounds (2)"},
        {"set object at Count", [&](TAnsiStringList& l) { l.SetObjects(2, &object); }, "List index out of bounds (2)"},
        {"exchange, bad first", [](TAnsiStringList& l) { l.Exchange(5, 9); }, "List index out of bounds (5)"},
        {"exchange, bad second", [](TAnsiStringList& l) { l.Exchange(0, 9); }, "List index out of bounds (9)"},
        {"move from outside", [](TAnsiStringList& l) { l.Move(2, 0); }, "List index out of bounds (2)"},
        {"move to outside", [](TAnsiStringList& l) { l.Move(0, 2); }, "List index out of bounds (2)"},
        {"move to before the start", [](TAnsiStringList& l) { l.Move(1, -1); }, "List index out of bounds (-1)"},
    };
    for (const auto& c : cases) {
        TAnsiStringList list;
        Fill(list, {"a", "b"});
        EXPECT_EQ(ErrorOf([&] { c.action(list); }), c.message) << c.name;
        // A refused call must leave the items as they were, so the bounds have to be checked
        // before anything is changed.
        EXPECT_EQ(Items(list), (Strings{"a", "b"})) << c.name;
    }
}

TEST(AnsiStringList, InsertAtCountAppends) {
    TAnsiStringList list;
    Fill(list, {"a"});
    list.Insert(1, "b");
    // Shifts both existing items up by one, giving c, a, b.
    list.Insert(0, "c");
    EXPECT_EQ(Items(list), (Strings{"c", "a", "b"}));
}

// ---- sorted lists ----

TEST(AnsiStringList, SortedListRefusesChangesOfPosition) {
    struct Case {
        const char* name;
        std::function<void(TAnsiStringList&)> action;
    };
    // Each of these calls lets the caller decide what stands at a position, which could break the
    // order that the list maintains itself.
    const Case cases[] = {
        {"insert", [](TAnsiStringList& l) { l.Insert(0, "x"); }},
        {"insert object", [](TAnsiStringList& l) { l.InsertObject(0, "x", nullptr); }},
        {"replace", [](TAnsiStringList& l) { l.SetStrings(0, "x"); }},
        {"move", [](TAnsiStringList& l) { l.Move(0, 2); }},
    };
    for (const auto& c : cases) {
        TAnsiStringList list;
        list.SetSorted(true);
        Fill(list, {"c", "a", "b"});
        EXPECT_EQ(ErrorOf([&] { c.action(list); }), "Operation not allowed on sorted list") << c.name;
        // The items were added as c, a, b and sorted on entry; the refused call must not disturb
        // them.
        EXPECT_EQ(Items(list), (Strings{"a", "b", "c"})) << c.name;
    }
}

TEST(AnsiStringList, MoveOnSortedListToTheSamePlaceDoesNothing) {
    TAnsiStringList list;
    list.SetSorted(true);
    Fill(list, {"b", "a"});
    // Equal positions are accepted, although moving to a different place raises an error on a
    // sorted list.
    list.Move(1, 1);
    EXPECT_EQ(Items(list), (Strings{"a", "b"}));
}

TEST(AnsiStringList, SortedListAllowsObjectsAndExchange) {
    TStringObject object("o");
    TAnsiStringList list;
    list.SetSorted(true);
    Fill(list, {"b", "a"});
    list.SetObjects(1, &object);
    EXPECT_EQ(list.Objects(1), &object);
    // Exchange is not refused, so it can put b in front of a. The object travels with its string
    // from index 1 to index 0.
    list.Exchange(0, 1);
    EXPECT_EQ(Items(list), (Strings{"b", "a"}));
    EXPECT_EQ(list.Objects(0), &object);
}

TEST(AnsiStringList, SortedWithDuplicatesIgnoredKeepsOneCopy) {
    TAnsiStringList list;
    list.SetSorted(true);
    Fill(list, {"b", "a", "c"});
    // No duplicate policy is set here, so this also fixes ignoring as the default. Add returns the
    // index of the item already present, and the string passed in is dropped.
    EXPECT_EQ(list.Add("b"), 1);
    EXPECT_EQ(list.Add("B"), 1);  // equal when case is ignored
    EXPECT_EQ(Items(list), (Strings{"a", "b", "c"}));
}

TEST(AnsiStringList, SortedWithDuplicatesErrorRefusesAnEqualString) {
    TAnsiStringList list;
    list.SetSorted(true);
    // Set before filling, so the policy covers those additions as well. The later A equals a
    // because case is ignored by default.
    list.SetDuplicates(dupError);
    Fill(list, {"b", "a"});
    EXPECT_EQ(ErrorOf([&] { list.Add("A"); }), "String list does not allow duplicates");
    EXPECT_EQ(Items(list), (Strings{"a", "b"}));
}

TEST(AnsiStringList, SortedWithDuplicatesAcceptedFindsAndInsertsBeforeAllEqualItems) {
    TStringObject marker("new");
    TAnsiStringList list;
    list.SetSorted(true);
    list.SetDuplicates(dupAccept);
    // Gives a, then three items equal to k at indexes 1 to 3, then z. Find must return the start
    // of that run, not just some match inside it, and the new item goes in front of the run, so z
    // ends up at index 5.
    Fill(list, {"z", "K", "a", "k", "K"});
    int index = -1;
    EXPECT_TRUE(list.Find("k", index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(list.AddObject("k", &marker), 1);
    EXPECT_EQ(list.Objects(1), &marker);
    EXPECT_EQ(list.Count(), 6);
    EXPECT_EQ(Std(list[0]), "a");
    EXPECT_EQ(Std(list[5]), "z");
}

TEST(AnsiStringList, FindGivesTheInsertionPointWhenAbsent) {
    TAnsiStringList list;
    list.SetSorted(true);
    Fill(list, {"b", "d", "f"});
    struct Case {
        const char* s;
        bool found;
        int index;
    };
    // For an absent string the index tells where it would be inserted: c belongs between b and d,
    // so 1, and g belongs behind f, so 3, which equals Count.
    const Case cases[] = {{"a", false, 0}, {"b", true, 0}, {"c", false, 1}, {"D", true, 1}, {"e", false, 2}, {"g", false, 3}};
    for (const auto& c : cases) {
        // Starting from -1 shows that Find sets the index even when it returns false. IndexOf is
        // the call that reports absence as -1.
        int index = -1;
        EXPECT_EQ(list.Find(c.s, index), c.found) << c.s;
        EXPECT_EQ(index, c.index) << c.s;
        EXPECT_EQ(list.IndexOf(c.s), c.found ? c.index : -1) << c.s;
    }
}

TEST(AnsiStringList, OrderFollowsTheLocaleCollationNotTheBytes) {
    TAnsiStringList list;
    // "\xC4" is A with diaeresis in Windows-1252: between "A" and "B", not after "z".
    Fill(list, {"b", "\xC4x", "B", "a", "z", "A"});
    list.Sort();
    const Strings sorted = Items(list);
    ASSERT_EQ(sorted.size(), 6u);
    // Only indexes 2 and 5 are checked, since a and A, like b and B, compare equal while case is
    // ignored and their order among themselves isn't fixed here.
    EXPECT_EQ(std::string("\xC4x"), sorted[2]);
    EXPECT_EQ(sorted[5], "z");
    EXPECT_EQ(list.IndexOf("Z"), 5);

    TAnsiStringList sensitive;
    // Case now separates a from A. By byte value A would come first, so the expected order can
    // only come from collation.
    sensitive.SetCaseSensitive(true);
    Fill(sensitive, {"A", "a"});
    EXPECT_EQ(sensitive.IndexOf("a"), 1);
    EXPECT_EQ(sensitive.IndexOf("b"), -1);
    sensitive.Sort();
    EXPECT_EQ(Items(sensitive), (Strings{"a", "A"}));  // lower case first, as the locale orders
}

TEST(AnsiStringList, UnsortedIndexOfIgnoresCaseUnlessCaseSensitive) {
    TAnsiStringList list;
    Fill(list, {"x", "Hello", "hello"});
    // Both spellings match while case is ignored, and the first one is returned. With case
    // sensitivity on, hello is found one place later and HELLO not at all.
    EXPECT_EQ(list.IndexOf("HELLO"), 1);
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("hello"), 2);
    EXPECT_EQ(list.IndexOf("HELLO"), -1);
}

TEST(AnsiStringList, SettingSortedSortsOnceWithOneEventPair) {
    TAnsiStringList list;
    Fill(list, {"c", "a", "b"});
    EventLog log;
    log.Attach(list);
    list.SetSorted(true);
    EXPECT_EQ(Items(list), (Strings{"a", "b", "c"}));
    EXPECT_EQ(log.events, "<>");
    // Sorting again or setting the flag again is a no-op on a sorted list, so the log gains no
    // further pair.
    list.Sort();
    list.SetSorted(true);
    EXPECT_EQ(log.events, "<>");
    // Turning the flag off lifts the upkeep of the order. The exchange leaves c, b, a, and turning
    // the flag on again must sort once more.
    list.SetSorted(false);
    list.Exchange(0, 2);
    list.SetSorted(true);
    EXPECT_EQ(Items(list), (Strings{"a", "b", "c"}));
}

TEST(AnsiStringList, ChangingCaseSensitivityResortsASortedList) {
    TAnsiStringList list;
    list.SetSorted(true);
    // Without this, B and b would count as duplicates during the fill and one of them would be
    // dropped.
    list.SetDuplicates(dupAccept);
    Fill(list, {"B", "a", "b", "A"});
    // Items that were equal until now get a fixed order, so the list has to be sorted again to
    // remain in line with its own comparison.
    list.SetCaseSensitive(true);
    EXPECT_EQ(Items(list), (Strings{"a", "A", "b", "B"}));
    EXPECT_TRUE(list.Sorted());
}

TEST(AnsiStringList, CustomSortUsesTheGivenComparison) {
    TAnsiStringList list;
    Fill(list, {"ccc", "a", "bb", "dddd", ""});
    // The comparison receives indexes, not strings, so it reads the items from the list while the
    // sort is running. A positive result puts the first behind the second: ccc against a gives 2.
    // The lengths here all differ, so ties play no part.
    list.CustomSort([](TAnsiStringList* l, int i, int j) { return int(l->Strings(i).size() - l->Strings(j).size()); });
    EXPECT_EQ(Items(list), (Strings{"", "a", "bb", "ccc", "dddd"}));
}

TEST(AnsiStringList, SortKeepsObjectsWithTheirStrings) {
    // The list holds plain pointers, so the objects need an owner that outlives their use.
    std::vector<std::unique_ptr<TStringObject>> objects;
    TAnsiStringList list;
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        // 2000 draws from 500 values guarantee repeated strings, so the sort has to deal with
        // equal items.
        const QByteArray s = QByteArray::number(int(random() % 500)) + "x";
        objects.push_back(std::make_unique<TStringObject>(QString::fromLatin1(s)));
        list.AddObject(s, objects.back().get());
    }
    list.Sort();
    // Each object holds a copy of its string. A sort that moved a string without its object would
    // leave a pair that no longer agrees.
    for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(static_cast<TStringObject*>(list.Objects(i))->Data, QString::fromLatin1(list[i])) << i;
    // Equal items are equal bytes here, so the order must match a list kept sorted while filling.
    TAnsiStringList insertedSorted;
    insertedSorted.SetSorted(true);
    // Keeps the repeated strings, without which this list would be shorter than the sorted one.
    insertedSorted.SetDuplicates(dupAccept);
    for (const auto& object : objects) insertedSorted.Add(object->Data.toLatin1());
    EXPECT_EQ(list.Text(), insertedSorted.Text());
}

// ---- bulk additions to sorted lists ----

struct BulkCase {
    TDuplicates duplicates;
    bool caseSensitive;
    bool prefilled;
};

// Adding many items to a sorted list at once must give what adding them one by one gives.
TEST(AnsiStringList, BulkAdditionToSortedListMatchesOneByOne) {
    // Spellings that differ only in case, including a pair with a non-ASCII letter, make the case
    // flag matter. The empty string checks that blank entries survive too.
    const char* words[] = {"alpha", "Alpha", "ALPHA", "beta", "Beta", "gamma", "", "\xC4rger", "\xE4rger", "delta", "a b", "z"};
    std::mt19937 random(42);
    for (const TDuplicates duplicates : {dupIgnore, dupAccept, dupError}) {
        for (const bool caseSensitive : {false, true}) {
            for (const bool prefilled : {false, true}) {
                for (int round = 0; round < 5; ++round) {
                    std::vector<std::unique_ptr<TStringObject>> objects;
                    TAnsiStringList source;
                    // Gives 70 to 269 items, drawn from 12 words of which about a third get a
                    // number appended, so equal strings are common.
                    const int n = 70 + int(random() % 200);
                    for (int i = 0; i < n; ++i) {
                        QByteArray s = words[random() % std::size(words)];
                        if (random() % 3 == 0) s += QByteArray::number(int(random() % 40));
                        // Every source item has its own object, so comparing pointers later shows
                        // which of several equal strings was kept and in what order.
                        objects.push_back(std::make_unique<TStringObject>(QString::number(i)));
                        source.AddObject(s, objects.back().get());
                    }
                    // Bulk and single runs must start from identical lists. The prefill goes in
                    // under dupAccept, and the policy under test is switched on afterwards, so it
                    // governs only the additions being compared.
                    auto makeTarget = [&] {
                        auto target = std::make_unique<TAnsiStringList>();
                        target->SetCaseSensitive(caseSensitive);
                        target->SetSorted(true);
                        target->SetDuplicates(dupAccept);
                        if (prefilled) Fill(*target, {"beta", "zulu", "Alpha", "m"});
                        target->SetDuplicates(duplicates);
                        return target;
                    };
                    auto bulk = makeTarget();
                    auto single = makeTarget();
                    // Under dupError both routes may stop at a duplicate. They must then report
                    // the same error and, as the items are compared regardless, leave the same
                    // partly extended list behind.
                    const std::string bulkError = ErrorOf([&] { bulk->AddStrings(source); });
                    const std::string singleError = ErrorOf([&] {
                        for (int i = 0; i < source.Count(); ++i) single->AddObject(source[i], source.Objects(i));
                    });
                    const std::string label = "dup " + std::to_string(duplicates) + " cs " + std::to_string(caseSensitive) +
                                              " prefilled " + std::to_string(prefilled) + " round " + std::to_string(round);
                    EXPECT_EQ(bulkError, singleError) << label;
                    ASSERT_EQ(Items(*bulk), Items(*single)) << label;
                    for (int i = 0; i < bulk->Count(); ++i) ASSERT_EQ(bulk->Objects(i), single->Objects(i)) << label << " at " << i;
                    // The bulk route may not end with more or less room than the growth steps of
                    // single additions would give.
                    EXPECT_EQ(bulk->Capacity(), single->Capacity()) << label;

                    auto parsed = makeTarget();
                    auto parsedSingle = makeTarget();
                    const QByteArray text = source.Text();
                    const std::string parseError = ErrorOf([&] { parsed->SetText(text); });
                    // SetText replaces what is there, so the prefilled items have to be cleared by
                    // hand on this side before adding.
                    parsedSingle->Clear();
                    const std::string parseSingleError = ErrorOf([&] {
                        // Text carries no objects, so plain Add is the counterpart and only the
                        // strings are compared.
                        for (int i = 0; i < source.Count(); ++i) parsedSingle->Add(source[i]);
                    });
                    EXPECT_EQ(parseError, parseSingleError) << label;
                    EXPECT_EQ(Items(*parsed), Items(*parsedSingle)) << label;
                }
            }
        }
    }
}

TEST(AnsiStringList, LargeSortedLoadAndSortStayOrdered) {
    TAnsiStringList source;
    std::mt19937 random(1);
    QByteArray text;
    for (int i = 0; i < 200000; ++i) text += "item" + QByteArray::number(quint32(random())) + "\r\n";
    TAnsiStringList sorted;
    sorted.SetSorted(true);
    // Random numbers may repeat, and all 200000 lines must be kept for the count to hold.
    sorted.SetDuplicates(dupAccept);
    sorted.SetText(text);
    ASSERT_EQ(sorted.Count(), 200000);
    TAnsiStringList unsorted;
    unsorted.SetText(text);
    unsorted.Sort();
    // Loading into a sorted list and sorting after the load are separate routes and must give the
    // same text. Repeated lines are equal bytes, so their order can't make a difference.
    EXPECT_EQ(unsorted.Text(), sorted.Text());
    int index = -1;
    // Only the result is checked, not the index, because with repeated items Find may point to an
    // earlier equal one.
    EXPECT_TRUE(sorted.Find(sorted[123456], index));
}

// ---- capacity ----

TEST(AnsiStringList, CapacityGrowsInTheListsSteps) {
    TAnsiStringList list;
    std::vector<int> capacities;
    for (int i = 0; i < 100; ++i) {
        list.Add("x");
        // Records a value only when the capacity changes, so the vector lists the steps and not
        // all 100 additions.
        if (capacities.empty() || capacities.back() != list.Capacity()) capacities.push_back(list.Capacity());
    }
    // Room grows by 4 up to 12, by 16 up to 76, and by a quarter, rounded down, after that: 76 +
    // 19 = 95 and 95 + 23 = 118, which is enough for the 100 items.
    EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
    list.Clear();
    // Clearing gives the storage back as well as removing the items.
    EXPECT_EQ(list.Capacity(), 0);
}

TEST(AnsiStringList, CapacityBelowCountIsRefusedAndChangesNothing) {
    TAnsiStringList list;
    Fill(list, {"a", "b", "c"});
    list.SetCapacity(10);
    EXPECT_EQ(list.Capacity(), 10);
    EXPECT_THROW(list.SetCapacity(2), EListError);
    EXPECT_THROW(list.SetCapacity(-1), EListError);
    EXPECT_EQ(ErrorOf([&] { list.SetCapacity(1); }), "List capacity out of bounds (1)");
    EXPECT_EQ(list.Capacity(), 10);
    EXPECT_EQ(Items(list), (Strings{"a", "b", "c"}));
    // Exactly Count is the smallest capacity accepted. The list is then full, so the next Add has
    // to grow it, by 4 from 3 to 7.
    list.SetCapacity(3);
    EXPECT_EQ(list.Capacity(), 3);
    list.Add("d");
    EXPECT_EQ(list.Capacity(), 7);
    EXPECT_EQ(Items(list), (Strings{"a", "b", "c", "d"}));
}

// ---- move, exchange, delete ----

struct MoveCase {
    int from;
    // The index the item has after the move, counted once it has been taken out of its old place.
    int to;
    Strings expected;
};

TEST(AnsiStringList, MoveTakesTheItemWithItsObject) {
    // Moving a from 0 to 2 first leaves b, c, d and then puts a at index 2, giving b, c, a, d. The
    // items between the two places shift by one and keep their order.
    const MoveCase cases[] = {
        {0, 2, {"b", "c", "a", "d"}},
        {3, 0, {"d", "a", "b", "c"}},
        {1, 1, {"a", "b", "c", "d"}},
        {2, 3, {"a", "b", "d", "c"}},
    };
    for (const auto& c : cases) {
        TStringObject object("moved");
        TAnsiStringList list;
        Fill(list, {"a", "b", "c", "d"});
        // Marks the item that moves, so its object can be looked for at the destination.
        list.SetObjects(c.from, &object);
        list.Move(c.from, c.to);
        EXPECT_EQ(Items(list), c.expected) << c.from << "->" << c.to;
        EXPECT_EQ(list.Objects(c.to), &object) << c.from << "->" << c.to;
    }
}

TEST(AnsiStringList, DeleteAndExchange) {
    TAnsiStringList list;
    Fill(list, {"a", "b", "c"});
    list.Exchange(0, 2);
    EXPECT_EQ(Items(list), (Strings{"c", "b", "a"}));
    // Removes the middle item, so a moves down to index 1, which is the place replaced next.
    list.Delete(1);
    EXPECT_EQ(Items(list), (Strings{"c", "a"}));
    list.SetStrings(1, "z");
    EXPECT_EQ(Items(list), (Strings{"c", "z"}));
}

// ---- events ----

TEST(AnsiStringList, EveryChangeOutsideABracketRaisesOneEventPair) {
    TStringObject object("o");
    struct Case {
        const char* name;
        std::function<void(TAnsiStringList&)> action;
        std::string events;
    };
    // Calls that touch several items must act as one change for the handlers. Moving, setting text
    // and parsing delimited text therefore log a single pair, while two separate additions log
    // two.
    const Case cases[] = {
        {"add", [](TAnsiStringList& l) { l.Add("x"); }, "<>"},
        {"insert", [](TAnsiStringList& l) { l.Insert(0, "x"); }, "<>"},
        {"replace", [](TAnsiStringList& l) { l.SetStrings(0, "x"); }, "<>"},
        {"set object", [&](TAnsiStringList& l) { l.SetObjects(0, &object); }, "<>"},
        {"delete", [](TAnsiStringList& l) { l.Delete(0); }, "<>"},
        {"exchange", [](TAnsiStringList& l) { l.Exchange(0, 1); }, "<>"},
        {"clear", [](TAnsiStringList& l) { l.Clear(); }, "<>"},
        {"move is one bracket", [](TAnsiStringList& l) { l.Move(0, 1); }, "<>"},
        {"set text is one bracket", [](TAnsiStringList& l) { l.SetText("x\r\ny\r\nz"); }, "<>"},
        {"delimited text is one bracket", [](TAnsiStringList& l) { l.SetDelimitedText("x,y,z"); }, "<>"},
        {"sort", [](TAnsiStringList& l) { l.Sort(); }, "<>"},
        {"bracket around changes", [](TAnsiStringList& l) {
             // Brackets nest: the inner pair adds no events, so the changes stay silent until the
             // outer EndUpdate. Each BeginUpdate needs its EndUpdate, or the closing event would
             // not come.
             l.BeginUpdate();
             l.Add("x");
             l.BeginUpdate();
             l.Delete(0);
             l.EndUpdate();
             l.Add("y");
             l.EndUpdate();
         }, "<>"},
        {"two changes", [](TAnsiStringList& l) { l.Add("x"); l.Add("y"); }, "<><>"},
    };
    for (const auto& c : cases) {
        TAnsiStringList list;
        // Filled before the log is attached, since these additions would otherwise be recorded as
        // well.
        Fill(list, {"b", "a"});
        EventLog log;
        log.Attach(list);
        c.action(list);
        EXPECT_EQ(log.events, c.events) << c.name;
    }
}

TEST(AnsiStringList, ChangingIsSignalledBeforeAndChangeAfter) {
    TAnsiStringList list;
    std::vector<int> countsSeen;
    list.SetOnChanging([&](TAnsiStringList* l) { countsSeen.push_back(l->Count()); });
    list.SetOnChange([&](TAnsiStringList* l) { countsSeen.push_back(l->Count()); });
    list.Add("a");
    // The first handler still sees the old list with 0 items, the second the finished one with 1.
    EXPECT_EQ(countsSeen, (std::vector<int>{0, 1}));
}

TEST(AnsiStringList, ClearingAnEmptyListRaisesNoEvent) {
    TAnsiStringList list;
    EventLog log;
    log.Attach(list);
    // Nothing changes, so no pair is raised, whereas clearing a list with items does raise one.
    list.Clear();
    EXPECT_EQ(log.events, "");
}

// ---- copying ----

TEST(AnsiStringList, AddStringsIntoEmptyUnsortedListCopiesWithoutEvents) {
    TStringObject object("o");
    TAnsiStringList source;
    Fill(source, {"b", "a"});
    source.SetObjects(1, &object);
    source.SetCapacity(20);
    TAnsiStringList target;
    EventLog log;
    log.Attach(target);
    target.AddStrings(source);
    EXPECT_EQ(Items(target), (Strings{"b", "a"}));
    EXPECT_EQ(target.Objects(1), &object);
    // Two single additions would have left a capacity of 4. The 20 shows that an empty unsorted
    // target takes over the source's capacity along with its items.
    EXPECT_EQ(target.Capacity(), 20);
    EXPECT_EQ(log.events, "");
    // The target has items now, so this call appends to them and is signalled as one change.
    target.AddStrings(source);
    EXPECT_EQ(Items(target), (Strings{"b", "a", "b", "a"}));
    EXPECT_EQ(log.events, "<>");
}

TEST(AnsiStringList, AddStringsOfItselfDoublesTheList) {
    TAnsiStringList list;
    Fill(list, {"a", "b"});
    // Source and target are the same object, so the number of items to add must be settled first.
    // A loop that reread Count after each addition would never end.
    list.AddStrings(list);
    EXPECT_EQ(Items(list), (Strings{"a", "b", "a", "b"}));

    TAnsiStringList sorted;
    sorted.SetSorted(true);
    sorted.SetDuplicates(dupAccept);
    Fill(sorted, {"b", "a", "c"});
    // Inserting in sorted order shifts the very items being read, so this fails if the source is
    // walked while it changes.
    sorted.AddStrings(sorted);
    EXPECT_EQ(Items(sorted), (Strings{"a", "a", "b", "b", "c", "c"}));
}

TEST(AnsiStringList, AssignCopiesItemsAndSettings) {
    TStringObject object("o");
    TAnsiStringList source;
    source.SetDelimiter(';');
    source.SetLineBreak("\n");
    source.SetStrictDelimiter(true);
    Fill(source, {"x", "y"});
    source.SetObjects(0, &object);
    TAnsiStringList target;
    Fill(target, {"old"});
    target.Assign(source);
    EXPECT_EQ(Items(target), (Strings{"x", "y"}));
    // The object pointer is carried over, so both lists now refer to the same object.
    EXPECT_EQ(target.Objects(0), &object);
    EXPECT_EQ(target.Delimiter(), ';');
    EXPECT_EQ(Std(target.LineBreak()), "\n");
    EXPECT_TRUE(target.StrictDelimiter());
    // The source never set its quote or name separator, so these are the defaults.
    EXPECT_EQ(target.QuoteChar(), '"');
    EXPECT_EQ(target.NameValueSeparator(), '=');
}

TEST(AnsiStringList, AssigningAListToItselfKeepsItsItems) {
    TAnsiStringList list;
    Fill(list, {"a", "b"});
    // Clearing the target before copying would lose the items here, because target and source are
    // one list.
    list.Assign(list);
    EXPECT_EQ(Items(list), (Strings{"a", "b"}));
}

TEST(AnsiStringList, EqualsComparesBytes) {
    TAnsiStringList a;
    TAnsiStringList b;
    Fill(a, {"x", "y"});
    Fill(b, {"x", "Y"});
    // Searching ignores case by default, but equality does not, so y and Y make the lists differ.
    // A different number of items does so too.
    EXPECT_FALSE(a.Equals(b));
    b.SetStrings(1, "y");
    EXPECT_TRUE(a.Equals(b));
    b.Add("z");
    EXPECT_FALSE(a.Equals(b));
}

TEST(AnsiStringList, ObjectsAreReferencesTheListDoesNotFree) {
    auto object = std::make_unique<TStringObject>("payload");
    {
        TAnsiStringList list;
        list.AddObject("a", object.get());
        list.AddObject("b", nullptr);
        EXPECT_EQ(list.IndexOfObject(object.get()), 0);
        // Matches the first item without an object, so null is an ordinary value to search for.
        EXPECT_EQ(list.IndexOfObject(nullptr), 1);
    }
    // The list is already destroyed at this point. Had it freed the object, this read would be
    // invalid and the unique_ptr would delete it a second time.
    EXPECT_EQ(object->Data, "payload");
}

TEST(AnsiStringList, EnumeratorVisitsEveryString) {
    TAnsiStringList list;
    Fill(list, {"a", "b", "c"});
    // The enumerator starts in front of the first item, so MoveNext has to succeed before Current
    // is read. After the end it goes on returning false.
    TAnsiStringsEnumerator e = list.GetEnumerator();
    Strings seen;
    while (e.MoveNext()) seen.push_back(Std(e.Current()));
    EXPECT_EQ(seen, (Strings{"a", "b", "c"}));
    EXPECT_FALSE(e.MoveNext());
    TAnsiStringList empty;
    EXPECT_FALSE(empty.GetEnumerator().MoveNext());
}

TEST(AnsiStringList, AdapterIsReferencedAndReleased) {
    struct Adapter : IStringsAdapter {
        std::string calls;
        void ReferenceStrings(TAnsiStrings*) override { calls += 'R'; }
        void ReleaseStrings() override { calls += 'X'; }
    };
    // Declared outside the block so that they outlive the list, whose destructor still calls
    // ReleaseStrings on the adapter set last.
    Adapter first;
    Adapter second;
    {
        TAnsiStringList list;
        list.SetStringsAdapter(&first);
        list.SetStringsAdapter(&second);
    }
    // Setting the second adapter releases the first, and destroying the list releases the second,
    // so each is referenced and released once.
    EXPECT_EQ(first.calls, "RX");
    EXPECT_EQ(second.calls, "RX");
}

TEST(AnsiStringList, ComponentStreamingConvertsFromAndToUtf8) {
    TAnsiStringList list;
    // The bytes are UTF-8 here: two bytes each for the two non-ASCII letters, which become single
    // characters in the QStringList.
    list.Add("gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(list.WriteStrings(), QStringList{QStringLiteral(u"grüß")});
    EXPECT_TRUE(list.StringsStored(nullptr));
    // An ancestor with equal content makes storing needless. Without an ancestor, only a list that
    // has items needs to be stored.
    TAnsiStringList ancestor;
    ancestor.Add("gr\xC3\xBC\xC3\x9F");
    EXPECT_FALSE(list.StringsStored(&ancestor));
    TAnsiStringList read;
    read.ReadStrings({QStringLiteral(u"ä"), QStringLiteral("b")});
    EXPECT_EQ(Items(read), (Strings{"\xC3\xA4", "b"}));
    EXPECT_FALSE(TAnsiStringList().StringsStored(nullptr));
}

// ---- streams and files ----

class AnsiStringListFiles : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so files from one test can't affect the next. The
    // directory is removed when the fixture is destroyed.
    QTemporaryDir dir;
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    static QByteArray ReadAll(const QString& path) {
        QFile f(path);
        // EXPECT instead of ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one. The file is opened without text mode, so line ends arrive
        // unchanged.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
};

TEST_F(AnsiStringListFiles, SaveToFileWritesTheTextBytesOnly) {
    TAnsiStringList list;
    Fill(list, {"a", "\xE4\xF6"});
    const QString path = Path("list.txt");
    list.SaveToFile(path);
    // Bytes above 0x7F are written as they are, with no conversion and no byte-order mark.
    EXPECT_EQ(Std(ReadAll(path)), "a\r\n\xE4\xF6\r\n");
    TAnsiStringList loaded;
    loaded.LoadFromFile(path);
    EXPECT_EQ(Items(loaded), Items(list));
}

TEST_F(AnsiStringListFiles, SaveToFileReplacesTheTargetAndLeavesNoTemporaryFile) {
    const QString path = Path("list.txt");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Longer than the new text, so a save that overwrote without truncating would leave a
        // visible tail.
        f.write("old contents that are longer than the new ones\r\n");
    }
    TAnsiStringList list;
    list.Add("new");
    list.SaveToFile(path);
    EXPECT_EQ(Std(ReadAll(path)), "new\r\n");
    // Hidden files are listed too, so a leftover temporary file would show up even with a leading
    // dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"list.txt"});
}

TEST_F(AnsiStringListFiles, SaveToFileFailuresKeepTheTarget) {
    TAnsiStringList list;
    list.Add("new");
    EXPECT_THROW(list.SaveToFile(Path("missing/list.txt")), EFCreateError);
    // The superuser may write despite the mode bits, so the read-only check makes sense only for
    // other users.
    if (::geteuid() != 0) {
        const QString path = Path("readonly.txt");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("keep\r\n");
        }
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        // The directory is writable, so renaming a new file over the old one would be allowed. The
        // mode of the target itself has to stop the save.
        EXPECT_THROW(list.SaveToFile(path), EFCreateError);
        EXPECT_EQ(Std(ReadAll(path)), "keep\r\n");
    }
}

TEST_F(AnsiStringListFiles, LoadFromMissingFileRaisesOpenErrorAndKeepsTheList) {
    TAnsiStringList list;
    list.Add("kept");
    try {
        list.LoadFromFile(Path("absent.txt"));
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot open file \""))) << e.what();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("absent.txt"))) << e.what();
    }
    // Opening must succeed before the old items are dropped, otherwise a wrong path would empty
    // the list.
    EXPECT_EQ(Items(list), Strings{"kept"});
    EXPECT_THROW(list.LoadFromFile(dir.path()), EStreamError);
}

TEST_F(AnsiStringListFiles, LoadFromStreamReadsFromThePositionToTheEnd) {
    TAnsiStringStream stream("skip|a\r\nb");
    // Skips the five bytes up to and including the bar. The remaining four are read to the end,
    // which leaves the position at 9.
    stream.Seek(5, soFromBeginning);
    TAnsiStringList list;
    list.Add("old");
    EventLog log;
    log.Attach(list);
    list.LoadFromStream(stream);
    EXPECT_EQ(Items(list), (Strings{"a", "b"}));
    EXPECT_EQ(log.events, "<>");
    EXPECT_EQ(stream.Position(), 9);
}

TEST_F(AnsiStringListFiles, LoadingKeepsBytesAsTheyAre) {
    // A UTF-8 byte-order mark is not detected: it stays in the first item.
    TAnsiStringStream stream(QByteArray("\xEF\xBB\xBFx\r\n"));
    TAnsiStringList list;
    list.LoadFromStream(stream);
    EXPECT_EQ(Items(list), Strings{"\xEF\xBB\xBFx"});
}

TEST_F(AnsiStringListFiles, SaveToStreamAndUnwritableStream) {
    TAnsiStringList list;
    Fill(list, {"a", "b"});
    TAnsiStringStream stream("xx");
    // Writing happens at the current position, so without this the text would replace xx instead
    // of following it.
    stream.Seek(0, soFromEnd);
    list.SaveToStream(stream);
    EXPECT_EQ(Std(stream.DataString()), "xxa\r\nb\r\n");
    // Never opened, so reading and writing both fail, and the list has to turn that into its own
    // exceptions.
    QBuffer closed;
    EXPECT_THROW(list.SaveToStream(closed), EWriteError);
    EXPECT_THROW(list.LoadFromStream(closed), EReadError);
}

// ---- TAnsiStringStream ----

struct SeekCase {
    qint64 start;
    qint64 offset;
    int origin;
    qint64 expected;
};

TEST(AnsiStringStream, SeekClampsToTheString) {
    // From the end, the offset is subtracted: 2 gives 10 - 2 = 8, and -3 would give 13, which is
    // held at 10. From the current position it is added, so 4 - 9 = -5 is held at 0.
    const SeekCase cases[] = {
        {0, 2, soFromEnd, 8},       // the offset counts backwards from the end
        {0, 20, soFromBeginning, 10},
        {0, -5, soFromBeginning, 0},
        {4, 3, soFromCurrent, 7},
        {4, -9, soFromCurrent, 0},
        {0, -3, soFromEnd, 10},
        {0, 0, soFromEnd, 10},
    };
    for (const auto& c : cases) {
        TAnsiStringStream stream("0123456789");
        stream.Seek(c.start, soFromBeginning);
        EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected) << c.start << " " << c.offset << " " << c.origin;
        // The value returned by Seek and the position kept by the QIODevice base must agree.
        EXPECT_EQ(stream.pos(), c.expected);
    }
}

TEST(AnsiStringStream, ReadAndWriteMoveThePosition) {
    TAnsiStringStream stream("0123456789");
    char buffer[8] = {};
    EXPECT_EQ(stream.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(Std(stream.ReadString(3)), "456");
    // After reading 4 and 3 bytes the position is 7, so ab replaces the tail 789 and the position
    // ends at 9.
    EXPECT_EQ(stream.Write("ab", 2), 2);  // cuts everything after the written range
    EXPECT_EQ(Std(stream.DataString()), "0123456ab");
    EXPECT_EQ(stream.Position(), 9);
    // Reading at the end gives 0 bytes or an empty string, not an error.
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    EXPECT_EQ(Std(stream.ReadString(5)), "");
    stream.Seek(1, soFromBeginning);
    stream.WriteString("Z");
    EXPECT_EQ(Std(stream.DataString()), "0Z");
    stream.Seek(1, soFromBeginning);
    stream.WriteString("");  // writing nothing still cuts at the position
    EXPECT_EQ(Std(stream.DataString()), "0");
    EXPECT_EQ(stream.Position(), 1);
}

TEST(AnsiStringStream, SetSizeCutsAndMovesThePositionBack) {
    TAnsiStringStream stream("0123456789");
    stream.Seek(0, soFromEnd);
    // The position was 10, beyond the new end, and has to come back to 4.
    stream.SetSize(4);
    EXPECT_EQ(Std(stream.DataString()), "0123");
    EXPECT_EQ(stream.Position(), 4);
    stream.Seek(1, soFromBeginning);
    // Growing pads with zero bytes and leaves a position inside the string where it was.
    stream.SetSize(6);
    EXPECT_EQ(stream.DataString(), QByteArray("0123\0\0", 6));
    EXPECT_EQ(stream.Position(), 1);
}

TEST(AnsiStringStream, WorksAsAQIODevice) {
    TAnsiStringStream stream;
    EXPECT_EQ(stream.size(), 0);
    // Works without a call to open, so a new stream must be ready for use at once.
    stream.write("hello world");
    EXPECT_TRUE(stream.seek(6));
    EXPECT_EQ(Std(stream.readAll()), "world");
    EXPECT_TRUE(stream.atEnd());
    stream.seek(0);
    EXPECT_EQ(Std(stream.read(5)), "hello");
    // QIODevice may read ahead into a buffer of its own. Position must still report the 5 bytes
    // handed out, so that ReadString carries on right behind hello.
    EXPECT_EQ(stream.Position(), 5);
    EXPECT_EQ(Std(stream.ReadString(100)), " world");
}

}  // namespace
