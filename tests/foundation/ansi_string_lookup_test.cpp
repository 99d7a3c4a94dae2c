// Look-ups in string lists keep the locale collation's equality exactly: texts that differ only in
// case are one item unless the list is case-sensitive, and the collation's own equalities beyond
// ASCII (an ignorable soft hyphen, accents that count) and its distinctions (a sharp s is no "SS")
// still hold.
#include "foundation/ansi_string_list.h"

#include <QCollator>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

QLocale listLocale() {
    const QLocale system = QLocale::system();
    return system.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : system;
}

TEST(AnsiStringLookup, IndexOfAndIndexOfNameFollowTheCollationsEquality) {
    struct TCase {
        QByteArray Item, Wanted;
        bool CaseSensitive;
        bool Found;
    };
    const TCase cases[] = {
        {"LastStartup", "LastStartup", false, true},
        {"LastStartup", "laststartup", false, true},
        {"LastStartup", "LASTSTARTUP", true, false},
        {"opt_P", "OPT_p", false, true},
        {"opt_P", "opt-P", false, false},
        {"a b", "ab", false, false},
        {"ab", "ab ", false, false},
        {"x[1]", "X[1]", false, true},
        {"", "", false, true},
        {"a", "", false, false},
        {"stra\xDF" "e", "STRASSE", false, false},
        {"a\xAD" "b", "ab", false, true},
        {"\xE9t\xE9", "\xC9T\xC9", false, true},
        {"\xE9t\xE9", "ete", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Item.toStdString() + " / " + c.Wanted.toStdString());
        TAnsiStringList list;
        list.SetCaseSensitive(c.CaseSensitive);
        list.Add("other");
        list.Add(c.Item);
        list.Add(c.Item + "=value");
        EXPECT_EQ(list.IndexOf(c.Wanted), c.Found ? 1 : -1);
        EXPECT_EQ(list.IndexOfName(c.Wanted), c.Found ? 2 : -1);
    }
}

// Every pair of short printable ASCII texts from a set that covers letters, digits, blanks and
// punctuation: a look-up finds an item exactly when the collator calls the two equal.
TEST(AnsiStringLookup, AsciiLookUpsAgreeWithTheCollatorForEveryPair) {
    QList<QByteArray> texts;
    for (int c = 0x20; c <= 0x7E; ++c) texts.append(QByteArray(1, char(c)));
    for (const char* t : {"Main", "MAIN", "main", "ma in", "ma-in", "ma_in", "Ma1n", "rep_P", "REP_p", "a", "aa", "AA",
                          "Aa", "a.", "a,", "`a", "'a"})
        texts.append(t);
    for (const bool caseSensitive : {false, true}) {
        QCollator collator(listLocale());
        collator.setCaseSensitivity(caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
        collator.setNumericMode(false);
        collator.setIgnorePunctuation(false);
        for (const QByteArray& item : texts) {
            TAnsiStringList list;
            list.SetCaseSensitive(caseSensitive);
            list.Add(item);
            for (const QByteArray& wanted : texts) {
                const bool equal = collator.compare(QString::fromLatin1(item), QString::fromLatin1(wanted)) == 0;
                ASSERT_EQ(list.IndexOf(wanted) == 0, equal)
                    << item.toStdString() << " / " << wanted.toStdString() << " case-sensitive " << caseSensitive;
            }
        }
    }
}

}  // namespace
