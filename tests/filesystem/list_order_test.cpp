/*
 * Pins down the order in which file list entries sort: folder by folder, files before subfolders,
 * and each folder's contents directly after it. Entries are built from small item tables,
 * shuffled, sorted with CompareFileListEntries and turned back into paths, so an expected result
 * reads like the listing itself. Other tests call the comparison directly to check its sign, its
 * symmetry and its transitivity. The order depends on the global SortCaseSensitive, which has to
 * be off again after each test.
 */
#include "filesystem/list_order.h"
#include "foundation/file_name_compare.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

struct Item {
    const char* folder;
    const char* name;
    bool isFolder;
};

std::unique_ptr<TFileListEntry> entry(const Item& item) {
    auto e = std::make_unique<TFileListEntry>();
    e->SetRelativeFolder(QString::fromUtf8(item.folder));
    e->SetName(QString::fromUtf8(item.name));
    e->SetIsFolder(item.isFolder);
    return e;
}

// The closing slash tells a folder from a file of the same name. Entries at the root have an empty
// folder part, so their paths start with "/" as well.
QString pathOf(const TFileListEntry* e) {
    return e->GetRelativeFolder() + QLatin1Char('/') + e->GetName(true) + (e->GetIsFolder() ? "/" : "");
}

class ListOrderTest : public ::testing::Test {
protected:
    // Runs after a failed test too, so a test may switch the flag on and leave it.
    void TearDown() override { SortCaseSensitive = false; }

    // The items shuffled, sorted, and read back as paths.
    QStringList Sorted(const std::vector<Item>& items, unsigned seed) {
        // Owns the entries, while list holds plain pointers to them. Only the pointers are
        // shuffled and sorted, and they stay valid when this vector grows because each entry has
        // its own allocation.
        std::vector<std::unique_ptr<TFileListEntry>> owned;
        std::vector<const TFileListEntry*> list;
        for (const Item& i : items) {
            owned.push_back(entry(i));
            list.push_back(owned.back().get());
        }
        // A fixed seed gives the same starting order on each run, so a failure can be repeated.
        std::shuffle(list.begin(), list.end(), std::mt19937(seed));
        // std::sort needs a strict "less than", so a result of 0 must count as false.
        std::sort(list.begin(), list.end(),
                  [](const TFileListEntry* a, const TFileListEntry* b) { return CompareFileListEntries(a, b) < 0; });
        QStringList paths;
        for (const TFileListEntry* e : list) paths << pathOf(e);
        return paths;
    }
};

// The folder "a b" sits beside "a" because a blank (32) sorts before "/" (47). Comparing whole
// paths as text would put "/a b/x" ahead of "/a/b/c".
const std::vector<Item> kTree = {
    {"", "z.txt", false},  {"", "a", true},         {"", "a b", true},      {"/a", "c.txt", false},
    {"/a", "b", true},     {"/a/b", "c", false},    {"/a b", "x", false},   {"", "B.txt", false},
    {"/a/b", "d", true},   {"/a/b/d", "e", false},  {"/a", "a.txt", false}, {"", "ab", false},
};

// The root's files come first, ignoring case: ab, B.txt, z.txt. Then "a" is walked to its end, its
// own files before its subfolder b, and only after "/a/b/d/e" does "a b" begin.
const QStringList kTreeOrder = {
    "/ab",  "/B.txt",  "/z.txt", "/a/",     "/a/a.txt", "/a/c.txt", "/a/b/",
    "/a/b/c", "/a/b/d/", "/a/b/d/e", "/a b/", "/a b/x",
};

TEST_F(ListOrderTest, WalksTheTreeWithFilesBeforeFolders) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) EXPECT_EQ(Sorted(kTree, seed), kTreeOrder) << seed;
}

TEST_F(ListOrderTest, TextsBeyondLatin1WalkTheTreeAsWell) {
    // The escapes stand in narrow literals and reach entry() as UTF-8 bytes, which it decodes. The
    // last two names in the expected order also show that a name comes before a longer one that
    // starts with it.
    const std::vector<Item> items = {
        {"", "\u540d", true},          {"/\u540d", "b.txt", false}, {"/\u540d", "a.txt", false},
        {"/\u540d", "\u5b50", true},  {"/\u540d/\u5b50", "\u0101\u0101", false}, {"", "z.txt", false},
        {"/\u540d/\u5b50", "\u0101", false},
    };
    const QStringList order = {"/z.txt", "/\u540d/", "/\u540d/a.txt", "/\u540d/b.txt", "/\u540d/\u5b50/",
                               "/\u540d/\u5b50/\u0101", "/\u540d/\u5b50/\u0101\u0101"};
    for (unsigned seed : {1u, 2u, 3u}) EXPECT_EQ(Sorted(items, seed), order) << seed;
}

TEST_F(ListOrderTest, AFolderAndItsContentsComeBeforeANameThatGoesOn) {
    // Blank (32) and "-" (45) are both below "/" (47), so a plain text comparison would place "/a
    // b/y" and "/a-c" before "/a/x".
    const std::vector<Item> items = {
        {"/a b", "y", false}, {"/a", "x", false}, {"", "a b", true}, {"", "a", true}, {"", "a-c", true},
    };
    EXPECT_EQ(Sorted(items, 7), QStringList({"/a/", "/a/x", "/a b/", "/a b/y", "/a-c/"}));
}

TEST_F(ListOrderTest, IsTransitiveOverEveryTriple) {
    std::vector<std::unique_ptr<TFileListEntry>> owned;
    for (const Item& i : kTree) owned.push_back(entry(i));
    // These three differ only in case from folders or names in kTree. Mixing a comparison that
    // ignores case with one that regards it is where a cycle could arise. With the 12 items of
    // kTree that makes 15 entries and 15 * 15 * 15 = 3375 triples.
    for (const Item& i : std::vector<Item>{{"/A", "c.TXT", false}, {"/a", "C.txt", false}, {"/A", "b", true}})
        owned.push_back(entry(i));
    const auto cmp = [](const auto& a, const auto& b) { return CompareFileListEntries(a.get(), b.get()); };
    for (const auto& a : owned) {
        EXPECT_EQ(cmp(a, a), 0);
        for (const auto& b : owned) {
            // The values themselves must mirror each other, not just their signs.
            EXPECT_EQ(cmp(a, b), -cmp(b, a)) << pathOf(a.get()).toStdString() << " " << pathOf(b.get()).toStdString();
            for (const auto& c : owned) {
                if (cmp(a, b) < 0 && cmp(b, c) < 0) {
                    EXPECT_LT(cmp(a, c), 0) << pathOf(a.get()).toStdString() << " " << pathOf(b.get()).toStdString()
                                            << " " << pathOf(c.get()).toStdString();
                }
            }
        }
    }
}

TEST_F(ListOrderTest, IgnoresCaseFirstAndThenRegardsIt) {
    const auto a = entry({"/x", "ab", false});
    const auto b = entry({"/x", "Aa", false});
    const auto c = entry({"/x", "aa", false});
    // Ignoring case "Aa" comes first; only names equal that way are told apart by case.
    EXPECT_GT(CompareFileListEntries(a.get(), b.get()), 0);
    EXPECT_NE(CompareFileListEntries(b.get(), c.get()), 0);
    // Which spelling comes first is left open; swapping the two only has to reverse the result.
    EXPECT_EQ(CompareFileListEntries(b.get(), c.get()), -CompareFileListEntries(c.get(), b.get()));
    // Folders that differ only in case are two folders.
    const auto upper = entry({"/X", "aa", false});
    EXPECT_NE(CompareFileListEntries(c.get(), upper.get()), 0);

    SortCaseSensitive = true;
    // Case-sensitive alone: the first characters 'a' and 'A' already decide.
    EXPECT_EQ(CompareFileListEntries(a.get(), b.get()), -CompareFileListEntries(b.get(), a.get()));
    EXPECT_EQ(CompareFileListEntries(a.get(), b.get()), CompareFileListEntries(c.get(), b.get()));
}

TEST_F(ListOrderTest, EqualEntriesCompareEqual) {
    const auto a = entry({"/x/y", "name", false});
    const auto b = entry({"/x/y", "name", false});
    EXPECT_EQ(CompareFileListEntries(a.get(), b.get()), 0);
    // Same folder and same name, but one is a folder: the file comes first.
    const auto folder = entry({"/x/y", "name", true});
    EXPECT_LT(CompareFileListEntries(a.get(), folder.get()), 0);
}

TEST_F(ListOrderTest, EntriesOfOneFolderFollowTheNameOrderOfTheirTexts) {
    // Names held one byte per character (Latin-1) and names held encoded, against each other.
    const std::vector<const char*> names = {"a.txt", "A.txt", "a.TXT", "ab", "a", "\u00e9t\u00e9", "\u00c9t\u00e9",
                                            "e", "z", "\u540d", "a\u540d", "_x", "~x", "1", "10", "9"};
    for (const bool caseSensitive : {false, true}) {
        SortCaseSensitive = caseSensitive;
        for (const char* x : names)
            for (const char* y : names)
                for (const bool folderX : {false, true}) {
                    // Only the first entry is ever a folder, so a folder here must give exactly 1,
                    // whatever the names are.
                    const auto a = entry({"/x", x, folderX});
                    const auto b = entry({"/x", y, false});
                    const QString nameX = QString::fromUtf8(x), nameY = QString::fromUtf8(y);
                    // Rebuilds the expected value step by step: kind, then the name ignoring case,
                    // then the name with case. For the files "a.txt" and "A.txt" the second step
                    // gives 0 and the third decides; in case-sensitive mode the second step is
                    // left out.
                    int expected = folderX ? 1 : 0;
                    if (expected == 0 && !caseSensitive) expected = CompareFileNames(nameX, nameY);
                    if (expected == 0) expected = CompareFileNamesCase(nameX, nameY);
                    EXPECT_EQ(CompareFileListEntries(a.get(), b.get()), expected)
                        << x << " " << y << " " << folderX << " " << caseSensitive;
                }
    }
}

TEST(CompareDirTypesByName, OrdersNamesIgnoringCaseThenByCase) {
    DirType a, b, c;
    a.Name = "ab";
    b.Name = "Aa";
    c.Name = "aa";
    a.Attr = 0x10;  // folders and files are not told apart here
    EXPECT_GT(CompareDirTypesByName(&a, &b), 0);
    EXPECT_LT(CompareDirTypesByName(&b, &a), 0);
    EXPECT_NE(CompareDirTypesByName(&b, &c), 0);
    EXPECT_EQ(CompareDirTypesByName(&c, &c), 0);
    SortCaseSensitive = true;
    EXPECT_EQ(CompareDirTypesByName(&a, &b), CompareDirTypesByName(&c, &b));
    // There is no fixture here to reset the flag.
    SortCaseSensitive = false;
}

}  // namespace
