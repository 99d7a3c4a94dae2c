/*
 * Compares the per-folder lookup, TFolderSelectionLevels, with tSyncSelection::SelectedLevel,
 * which answers for one item at a time and serves as the reference. Each selection is built by
 * hand from literal items and exclude masks, then both are asked about the same names. One lookup
 * object answers many names in turn, so anything it keeps between calls must not change a later
 * answer.
 */
#include "prep/folder_selection_levels.h"

#include "foundation/wide_mask.h"
#include "profile/sync_selection.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

std::unique_ptr<TWideStringList> literalItems(const QStringList& items) {
    // Without items the result is null, so the "no literal items" case covers a selection that has
    // no list at all.
    if (items.isEmpty()) return nullptr;
    auto list = std::make_unique<TWideStringList>();
    // Sorting and case sensitivity are set before the first Add, so the items go in under the
    // final order.
    list->SetSorted(true);
    list->SetCaseSensitive(true);
    for (const QString& s : items) list->Add(s);
    return list;
}

std::unique_ptr<TWideStringList> excludeMasks(const QStringList& masks) {
    auto list = std::make_unique<TWideStringList>();
    // The list owns the mask objects created below and frees them with itself. Unlike
    // literalItems, this returns a list even when there are no masks.
    list->SetOwnsObjects(true);
    for (const QString& m : masks) list->AddObject(m, new TMaskObject(m));
    return list;
}

struct SelectionCase {
    const char* what;
    QString left, right;
    // Separates the parts of the literal items, and also decides which separator the folder paths
    // get.
    QChar delimiter;
    QStringList added, excluded, masks;
};

}  // namespace

// Every file and folder of a listed folder gets from the folder's levels exactly the level the
// selection gives it when asked item by item, in whatever order the items come.
TEST(FolderSelectionLevels, GiveEveryItemTheLevelTheSelectionGivesIt) {
    const SelectionCase selections[] = {
        {"local items forced out", "/data", "/backup", u'/', {}, {"lost+found", ".Trash", "Docs/Private", "Docs/b.txt"}, {}},
        {"local items forced in and out", "/data", "/backup", u'/', {"Docs/Private/keep.txt", "top.txt"},
         {"Docs/Private", "Docs"}, {}},
        {"a parent excluded by a mask", "/data", "/backup", u'/', {}, {"x"}, {"Priv*"}},
        {"names that differ in case only", "/data", "/backup", u'/', {}, {"Docs/B.TXT", "docs/b.txt"}, {}},
        {"items of a side that ignores case", "C:\\Data", "D:\\Backup", u'\\', {"Docs\\Keep.txt"},
         {"Docs\\Private", "Docs\\B.TXT"}, {}},
        {"no literal items", "/data", "/backup", u'/', {}, {}, {}},
    };
    // Chosen to come close to the items: "/docs" differs from "/Docs" in case only, and
    // "/Private2" merely begins like "Private" but does match the mask "Priv*".
    const QStringList folders = {"", "/Docs", "/Docs/Private", "/docs", "/Other/Deep", "/Private2"};
    // The names are unsorted, and "b.txt" comes twice, so a repeated question must get the same
    // answer. "c\d.txt" contains what is the delimiter in the backslash case.
    const QStringList names = {"a.txt", "b.txt", "B.TXT", "keep.txt", "Keep.txt", "lost+found", ".Trash",
                               "top.txt", "Private", "x", "c\\d.txt", "file-b.txt", "b.txt"};
    for (const SelectionCase& s : selections) {
        for (const bool right : {false, true}) {
            for (const bool adjust : {false, true}) {
                tSyncSelection sel;
                sel.DoPrepareFolderAndFileSelection(QString(), QString(), s.left, s.right, false, false, false, false);
                // The delimiter and lists are filled in after the prepare call, so the case's own
                // values stand.
                sel.ItemDelimiter = s.delimiter;
                sel.AdditionalItems = literalItems(s.added);
                sel.ExcludedItems = literalItems(s.excluded);
                sel.UseExcludeFileMaskList = excludeMasks(s.masks);
                const QChar sep = s.delimiter;
                for (const QString& rel : folders) {
                    QString where = rel;
                    // "/Docs/Private" becomes "\Docs\Private", which gives the path
                    // C:\Data\Docs\Private on the left.
                    if (sep == u'\\') where.replace(u'/', u'\\');
                    const QString path = (right ? s.right : s.left) + where;
                    // One object per folder answers for 13 names, first as files and then as
                    // folders. With 6 selections, 2 sides, 2 adjust values and 6 folders that
                    // makes 3744 comparisons.
                    TFolderSelectionLevels levels(sel, path, s.left, s.right, adjust, right, true);
                    for (const bool folder : {false, true})
                        for (const QString& name : names)
                            EXPECT_EQ(levels.Level(name, folder),
                                      sel.SelectedLevel(path, name, s.left, s.right, folder, adjust, right, true))
                                << s.what << ": " << path.toStdString() << " | " << name.toStdString()
                                << (folder ? " (folder)" : " (file)") << (right ? " right" : " left");
                }
            }
        }
    }
}

// The items forced out of the run stay out and their neighbours stay in, whichever of them the
// folder meets first.
TEST(FolderSelectionLevels, KeepItemsForcedOutWhicheverComesFirst) {
    tSyncSelection sel;
    sel.DoPrepareFolderAndFileSelection(QString(), QString(), "/data", "/backup", false, false, false, false);
    sel.ItemDelimiter = u'/';
    sel.ExcludedItems = literalItems({"Docs/secret.txt"});
    for (const QStringList& order : {QStringList{"secret.txt", "a.txt", "b.txt"}, QStringList{"a.txt", "secret.txt", "b.txt"}}) {
        // A new object for each order, so nothing remembered from the first round can help the
        // second. Level 0 means out of the run, 1 means in.
        TFolderSelectionLevels levels(sel, "/data/Docs", "/data", "/backup", false, false, true);
        for (const QString& name : order)
            EXPECT_EQ(levels.Level(name, false), name == u"secret.txt" ? 0 : 1) << name.toStdString();
    }
    // The item is forced out as Docs/secret.txt, so a file of that name in the top folder stays
    // in.
    TFolderSelectionLevels top(sel, "/data", "/data", "/backup", false, false, true);
    EXPECT_EQ(top.Level("secret.txt", false), 1);
}
