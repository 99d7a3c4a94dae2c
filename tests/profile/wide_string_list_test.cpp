#include "profile/wide_string_list.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace wide_string_list_test {

namespace {

QStringList itemsOf(const TWideStringList& list) {
    QStringList out;
    for (int i = 0; i < list.Count(); ++i) out << list.Strings(i);
    return out;
}

class Counted : public TObject {
public:
    explicit Counted(int& alive) : alive_(alive) { ++alive_; }
    ~Counted() override { --alive_; }

private:
    int& alive_;
};

}  // namespace

TEST(WideStringList, CommaTextSplitsFieldsAsTheStoredFormReadsThem) {
    struct Case {
        QString text;
        QStringList items;
    } cases[] = {
        {"Docs*,Music", {"Docs*", "Music"}},
        {"\"My Docs*\",Music", {"My Docs*", "Music"}},
        {"My Docs", {"My", "Docs"}},  // an unquoted blank separates
        {"\"a\"\"b\",c", {"a\"b", "c"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"  a , b  ", {"a", "b"}},
        {"", {}},
        {"\"unclosed", {"unclose"}},
        {"Reports<a.txt|b.txt>", {"Reports<a.txt|b.txt>"}},
    };
    for (const auto& c : cases) {
        TWideStringList list;
        list.SetCommaText(c.text);
        EXPECT_EQ(itemsOf(list), c.items) << c.text.toStdString();
    }
}

TEST(WideStringList, CommaTextQuotesItemsThatNeedIt) {
    TWideStringList list;
    for (const char* s : {"plain", "with blank", "a,b", "q\"q"}) list.Add(QString::fromUtf8(s));
    EXPECT_EQ(list.CommaText(), QStringLiteral("plain,\"with blank\",\"a,b\",\"q\"\"q\""));
    TWideStringList back;
    back.SetCommaText(list.CommaText());
    EXPECT_EQ(itemsOf(back), itemsOf(list));
    TWideStringList single;
    single.Add(QString());
    EXPECT_EQ(single.CommaText(), QStringLiteral("\"\""));
}

TEST(WideStringList, SortedListAnswersExactAndCaseBlindLookups) {
    TWideStringList list;
    list.SetSorted(true);
    list.SetCaseSensitive(true);
    for (const char* s : {"sub/B", "Sub/a", "sub/a", "Sub/a", "x"}) list.Add(QString::fromUtf8(s));
    EXPECT_EQ(list.Count(), 4);  // the exact duplicate is ignored
    EXPECT_TRUE(list.Contains("sub/a", Qt::CaseSensitive));
    EXPECT_TRUE(list.Contains("Sub/a", Qt::CaseSensitive));
    EXPECT_FALSE(list.Contains("SUB/A", Qt::CaseSensitive));
    EXPECT_TRUE(list.Contains("SUB/A", Qt::CaseInsensitive));
    EXPECT_TRUE(list.Contains("SUB/b", Qt::CaseInsensitive));
    EXPECT_FALSE(list.Contains("sub/b", Qt::CaseSensitive));
    EXPECT_FALSE(list.Contains("sub", Qt::CaseInsensitive));
    for (int i = 1; i < list.Count(); ++i)
        EXPECT_LE(list.Strings(i - 1).compare(list.Strings(i), Qt::CaseInsensitive), 0);
}

TEST(WideStringList, CaseBlindSortedListIgnoresDuplicatesDifferingInCase) {
    TWideStringList list;
    list.SetSorted(true);
    list.Add("ABC");
    EXPECT_EQ(list.Add("abc"), 0);
    EXPECT_EQ(list.Count(), 1);
    list.SetDuplicates(wdupError);
    EXPECT_THROW(list.Add("Abc"), EListError);
}

TEST(WideStringList, OwningListFreesItsObjects) {
    int alive = 0;
    {
        TWideStringList list;
        list.SetOwnsObjects(true);
        list.AddObject("a", new Counted(alive));
        list.AddObject("b", new Counted(alive));
        list.SetObjects(0, new Counted(alive));
        EXPECT_EQ(alive, 2);
        list.Delete(1);
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}

TEST(WideStringList, BadIndexReadsEmptyAndRefusesWrites) {
    TWideStringList list;
    list.Add("a");
    EXPECT_TRUE(list.Strings(5).isEmpty());
    EXPECT_EQ(list.Objects(-1), nullptr);
    EXPECT_THROW(list.SetStrings(3, "x"), EListError);
    list.SetSorted(true);
    EXPECT_THROW(list.SetStrings(0, "x"), EListError);
}

}  // namespace wide_string_list_test
