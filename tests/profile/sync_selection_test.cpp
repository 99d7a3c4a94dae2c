/*
 * Checks how tSyncSelection decides whether a file or folder below a left or right base folder is
 * selected. Most tests follow one path: prepare() turns a selection text and two bases into lists
 * for each side, then expectLevels() asks SelectedLevel() about single items. Index i in LeftSel,
 * LRecursive, LObsolete and LSelFiles describes the same chosen folder. Other tests fill the
 * public mask and item lists themselves and call the name-matching methods. The logging test also
 * sets variables outside the selection object and has to put them back.
 */
#include "profile/sync_selection.h"

#include "filesystem/path_masks.h"
#include "foundation/protocol_log.h"
#include "foundation/text_file.h"
#include "foundation/wide_mask.h"
#include "profile/profile_types.h"
#include "profile/logging_options.h"

#include <QFile>
#include <QTemporaryDir>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// With drive-letter bases like these two, names are compared without regard to case. Tests that
// need exact names pass /data and /backup instead.
const QString kWinLeft = QStringLiteral("C:\\Data");
const QString kWinRight = QStringLiteral("D:\\Backup");

// Runs the preparation without folder masks and with subfolder selection switched on (the first
// true). With upper set, items for sides that ignore case are stored in upper case, so expected
// lists read \DOCS and not \Docs. The false before the last one lets a left base at the front of a
// left item be removed.
void prepare(tSyncSelection& sel, const QString& text, const QString& left = kWinLeft,
             const QString& right = kWinRight, bool upper = true) {
    sel.DoPrepareFolderAndFileSelection(QString(), text, left, right, true, upper, false, false);
}

QStringList itemsOf(const TWideStringList& list) {
    QStringList out;
    for (int i = 0; i < list.Count(); ++i) out << list.Strings(i);
    return out;
}

std::unique_ptr<TWideStringList> maskList(std::initializer_list<const char*> masks, bool global = false) {
    auto list = std::make_unique<TWideStringList>();
    // The masks below are created with plain new, so the list must own them for them to be freed
    // with it. A test that hands one of them to another owning list has to switch this off again.
    list->SetOwnsObjects(true);
    for (const char* m : masks) {
        auto* mask = new TMaskObject(QString::fromUtf8(m));
        // Marks the mask as global, which NameMatchesSelection reports through its last output
        // argument.
        mask->UserBool = global;
        list->AddObject(QString::fromUtf8(m), mask);
    }
    return list;
}

// Builds the lists of literal items. Entries have no leading separator, although the names looked
// up in them usually do: \Sub\Deep\x is found through the entry Sub\Deep. Sorting and the case
// rule are set before the first Add, so no entry goes in under a different order.
std::unique_ptr<TWideStringList> itemList(std::initializer_list<const char*> items, bool upper = false) {
    auto list = std::make_unique<TWideStringList>();
    list->SetSorted(true);
    list->SetCaseSensitive(true);
    for (const char* s : items) list->Add(upper ? QString::fromUtf8(s).toUpper() : QString::fromUtf8(s));
    return list;
}

// One listed item and the level it must get.
struct LevelCase {
    const char* path;  // the item's folder, relative with a leading separator ("" = the base)
    const char* name;
    bool folder;
    bool right;
    // 0 means not selected; 1 means selected, or a folder entered on the way to a chosen one; 2
    // means selected through a folder marked obsolete.
    int level;
};

// Paths in the cases are relative, so the last argument of SelectedLevel is false; tests with full
// paths call it directly with true. A failed case does not end the loop, and the message names the
// item, its kind and its side.
void expectLevels(const tSyncSelection& sel, std::initializer_list<LevelCase> cases, const QString& left = kWinLeft,
                  const QString& right = kWinRight) {
    for (const auto& c : cases)
        EXPECT_EQ(sel.SelectedLevel(QString::fromUtf8(c.path), QString::fromUtf8(c.name), left, right, c.folder,
                                    false, c.right, false),
                  c.level)
            << c.path << " | " << c.name << (c.folder ? " (folder)" : " (file)") << (c.right ? " right" : " left");
}

}  // namespace

TEST(SyncSelection, NewSelectionHasEmptyFolderListsAndNoMaskLists) {
    auto* fresh = new tSyncSelection;
    EXPECT_EQ(fresh->LeftSel->Count(), 0);
    EXPECT_EQ(fresh->RightSel->Count(), 0);
    EXPECT_EQ(fresh->AdditionalItems, nullptr);
    EXPECT_EQ(fresh->UseFileMaskList, nullptr);
    // No smart pointer holds this object, so the deleter is called by hand once the checks are
    // done.
    tSyncSelectionDeleter()(fresh);
}

// The slash separates the sides, commas separate items and a trailing * includes subfolders. Docs*
// therefore selects \Docs\Letters\a.txt, while plain Music selects x.mp3 directly inside it but
// not its folder Live. A file in the base itself, such as top.txt, stays at 0 because the base was
// not chosen.
TEST(SyncSelection, TextSplitsIntoLeftAndRightListsAtFirstSlash) {
    tSyncSelection sel;
    prepare(sel, "Docs*,Music/Backup*");
    EXPECT_EQ(itemsOf(*sel.LeftSel), QStringList({"\\DOCS", "\\MUSIC"}));
    EXPECT_EQ(sel.LRecursive, QList<bool>({true, false}));
    EXPECT_EQ(sel.LObsolete, QList<bool>({false, false}));
    EXPECT_EQ(itemsOf(*sel.RightSel), QStringList({"\\BACKUP"}));
    EXPECT_EQ(sel.RRecursive, QList<bool>({true}));
    // A folder without a file list still gets an empty entry, which keeps this list as long as
    // RightSel and means that its files are not limited.
    EXPECT_EQ(sel.RSelFiles, QStringList({""}));
    expectLevels(sel, {
                          {"", "Docs", true, false, 1},
                          {"\\Docs", "Letters", true, false, 1},
                          {"\\Docs\\Letters", "a.txt", false, false, 1},
                          {"\\Music", "", false, false, 1},
                          {"\\Music", "x.mp3", false, false, 1},
                          {"", "Music", true, false, 1},
                          {"\\Music", "Live", true, false, 0},  // Music is chosen without its subfolders
                          {"", "Video", true, false, 0},
                          {"", "top.txt", false, false, 0},
                          {"", "Backup", true, true, 1},
                          {"\\Backup", "2024", true, true, 1},
                          {"\\Backup\\2024", "b.zip", false, true, 1},
                          {"", "Other", true, true, 0},
                      });
}

// The names in angle brackets are stored with a bar at both ends as well as between them, so each
// name is enclosed by bars. The folder keeps level 1 so that it can be entered, but c.txt in it
// gets 0. The text has no slash, so the right list stays empty.
TEST(SyncSelection, ChosenFilesLimitAFolderToThoseFiles) {
    tSyncSelection sel;
    prepare(sel, "Reports<a.txt|b.txt>");
    EXPECT_EQ(itemsOf(*sel.LeftSel), QStringList({"\\REPORTS"}));
    EXPECT_EQ(sel.LSelFiles, QStringList({"|A.TXT|B.TXT|"}));
    EXPECT_EQ(sel.LRecursive, QList<bool>({false}));
    EXPECT_TRUE(sel.RightSel->Count() == 0);
    expectLevels(sel, {
                          {"", "Reports", true, false, 1},
                          {"\\Reports", "a.txt", false, false, 1},
                          {"\\Reports", "B.TXT", false, false, 1},
                          {"\\Reports", "c.txt", false, false, 0},
                          {"\\Reports", "*", false, false, 1},  // "*" stands for any file of the folder
                          {"\\Reports", "Sub", true, false, 0},
                      });
}

// Photos*?<x.jpg> is taken apart from its tail: first the file list, then ? for obsolete, then *
// for recursive, which leaves Photos. An empty file list <|> is stored as ||| and so stays
// distinct from no list at all, which is an empty string. Markers inside quotes still count,
// drives are dropped and .. is kept as written.
TEST(SyncSelection, MarkersAreReadFromTheEnd) {
    struct Case {
        const char* text;
        const char* item;
        bool rec, obs;
        const char* files;
    } cases[] = {
        {"Photos*?", "\\PHOTOS", true, true, ""},
        {"Photos?", "\\PHOTOS", false, true, ""},
        {"Photos*<|>", "\\PHOTOS", true, false, "|||"},
        {"Photos*?<x.jpg>", "\\PHOTOS", true, true, "|X.JPG|"},
        {"\\", "\\", false, false, ""},
        {"\\*", "\\", true, false, ""},
        {"\"My Docs*\"", "\\MY DOCS", true, false, ""},
        {"\\Data\\Docs*", "\\DOCS", true, false, ""},     // the base in front is removed
        {"\\data\\Docs", "\\DOCS", false, false, ""},     // ignoring case
        {"\\Data", "\\", false, false, ""},
        {"C:\\Data\\Docs", "\\DATA\\DOCS", false, false, ""},  // the base is compared without its drive
        {"\\Database", "\\DATABASE", false, false, ""},  // not at a component boundary
        {"E:\\Other\\x", "\\OTHER\\X", false, false, ""},
        {"Docs\\..\\Music", "\\DOCS\\..\\MUSIC", false, false, ""},
    };
    for (const auto& c : cases) {
        tSyncSelection sel;
        prepare(sel, QString::fromUtf8(c.text));
        // Stops the test on a wrong count, because the lines below read index 0 of all four lists.
        ASSERT_EQ(sel.LeftSel->Count(), 1) << c.text;
        EXPECT_EQ(sel.LeftSel->Strings(0), QString::fromUtf8(c.item)) << c.text;
        EXPECT_EQ(sel.LRecursive[0], c.rec) << c.text;
        EXPECT_EQ(sel.LObsolete[0], c.obs) << c.text;
        EXPECT_EQ(sel.LSelFiles[0], QString::fromUtf8(c.files)) << c.text;
    }
}

// The seventh argument is true here and affects the left side only: \Data\Docs keeps its base,
// while \Backup\Docs on the right is still cut down to \DOCS.
TEST(SyncSelection, BaseIsKeptWhenTheSideSaysTheSelectionExcludesIt) {
    tSyncSelection sel;
    sel.DoPrepareFolderAndFileSelection(QString(), "\\Data\\Docs/\\Backup\\Docs", kWinLeft, kWinRight, true,
                                        true, true, false);
    EXPECT_EQ(itemsOf(*sel.LeftSel), QStringList({"\\DATA\\DOCS"}));
    EXPECT_EQ(itemsOf(*sel.RightSel), QStringList({"\\DOCS"}));
}

// The level applies to the marked folder itself as well as to what lies below it. The * carries it
// down to \Photos\2020\a.jpg.
TEST(SyncSelection, ObsoleteFolderGivesLevelTwoBelowIt) {
    tSyncSelection sel;
    prepare(sel, "Photos*?");
    expectLevels(sel, {
                          {"", "Photos", true, false, 2},
                          {"\\Photos", "2020", true, false, 2},
                          {"\\Photos\\2020", "a.jpg", false, false, 2},
                          {"", "Music", true, false, 0},
                      });
}

// Music gets 1 only because it leads to Music\Live; its own file x.mp3 and its other folder Studio
// remain at 0. Paths are compared by whole components, so neither Mus nor Live2 counts as a match.
// Without a *, Sub below Live is not selected either.
TEST(SyncSelection, FoldersOnTheWayToAChosenFolderAreEntered) {
    tSyncSelection sel;
    prepare(sel, "Music\\Live");
    expectLevels(sel, {
                          {"", "Music", true, false, 1},
                          {"", "Video", true, false, 0},
                          {"", "Mus", true, false, 0},
                          {"\\Music", "Live", true, false, 1},
                          {"\\Music", "Studio", true, false, 0},
                          {"\\Music", "x.mp3", false, false, 0},
                          {"\\Music\\Live", "a.mp3", false, false, 1},
                          {"\\Music\\Live", "Sub", true, false, 0},
                          {"\\Music", "Live2", true, false, 0},
                      });
}

// The file list limits only the chosen folder itself, here the base. So a.txt in the base gets 0,
// but b.txt in Sub gets 1 through the recursion.
TEST(SyncSelection, RecursiveWithEmptyFileListTakesSubfoldersButNoOwnFiles) {
    tSyncSelection sel;
    prepare(sel, "\\*<|>");
    expectLevels(sel, {
                          {"", "", true, false, 1},
                          {"", "a.txt", false, false, 0},
                          {"", "Sub", true, false, 1},
                          {"\\Sub", "b.txt", false, false, 1},
                      });
}

TEST(SyncSelection, PreparedSelectionMatchesRegardlessOfCaseOnSidesThatIgnoreCase) {
    for (const QString& left : {QStringLiteral("C:\\Data"), QStringLiteral("ftp://host/data")}) {
        tSyncSelection sel;
        prepare(sel, "docs*", left, kWinRight);
        expectLevels(sel,
                     {
                         {"", "Docs", true, false, 1},
                         {"\\DOCS", "Sub", true, false, 1},
                         {"\\docs\\Sub", "File.TXT", false, false, 1},
                     },
                     left, kWinRight);
    }
}

// Stored items begin with a backslash even on this side, while the queried paths use slashes, so
// /docs has to match the entry \docs. Only the separators are treated as equal; Docs and docs are
// different folders here.
TEST(SyncSelection, LocalLinuxSideComparesNamesExactly) {
    const QString left = QStringLiteral("/data"), right = QStringLiteral("/backup");
    tSyncSelection sel;
    prepare(sel, "docs*,Reports<a.txt>", left, right);
    // A local Linux side keeps the stored spelling even when asked to upper-case.
    EXPECT_EQ(itemsOf(*sel.LeftSel), QStringList({"\\docs", "\\Reports"}));
    // Index 1 is Reports. Its file names keep their case too, which is why A.txt gets 0 below.
    EXPECT_EQ(sel.LSelFiles[1], QStringLiteral("|a.txt|"));
    expectLevels(sel,
                 {
                     {"", "docs", true, false, 1},
                     {"", "Docs", true, false, 0},
                     {"/docs", "Sub", true, false, 1},
                     {"/docs/Sub", "x", false, false, 1},
                     {"/DOCS/Sub", "x", false, false, 0},
                     {"/Reports", "a.txt", false, false, 1},
                     {"/Reports", "A.txt", false, false, 0},
                     {"/reports", "a.txt", false, false, 0},
                 },
                 left, right);
}

// With the last argument true, the side's base is first taken off the path. C:\Data with the name
// Docs becomes the top-level folder Docs and gets 1, whereas C:\Database\Docs is not below C:\Data
// and gets 0. A separator at the end of the base or path makes no difference, and for ftp neither
// does case or a user name before the host.
TEST(SyncSelection, PathWithBaseIsMadeRelativeToTheSidesBase) {
    struct Case {
        QString left, right, path, name;
        bool folder, isRight;
        int level;
    } cases[] = {
        {kWinLeft, kWinRight, "C:\\Data\\Docs", "a.txt", false, false, 1},
        {kWinLeft, kWinRight, "c:\\data\\docs\\", "Sub", true, false, 1},
        {kWinLeft, kWinRight, "C:\\Data", "Docs", true, false, 1},
        {kWinLeft, kWinRight, "C:\\Data", "Music", true, false, 0},
        {kWinLeft, kWinRight, "D:\\Backup\\Docs", "x", false, true, 1},
        {kWinLeft, kWinRight, "C:\\Database\\Docs", "x", false, false, 0},
        {"C:\\Data\\", kWinRight, "C:\\Data\\Docs", "x", false, false, 1},
        {"/data", "/backup", "/data/Docs", "a.txt", false, false, 1},
        {"/data/", "/backup", "/data/Docs/", "Sub", true, false, 1},
        {"/data", "/backup", "/backup/Docs", "a.txt", false, true, 1},
        {"/data", "/backup", "/data/docs", "a.txt", false, false, 0},
        {"ftp://host/data/", kWinRight, "ftp://host/data/docs/", "a.txt", false, false, 1},
        {"ftp://user@host/data", kWinRight, "FTP://host/Data/Docs/Sub/", "a.txt", false, false, 1},
    };
    for (const auto& c : cases) {
        tSyncSelection sel;
        // Both sides get the same selection, so the cases for the right side can share this loop.
        prepare(sel, "Docs*/Docs*", c.left, c.right);
        EXPECT_EQ(sel.SelectedLevel(c.path, c.name, c.left, c.right, c.folder, false, c.isRight, true), c.level)
            << c.left.toStdString() << " " << c.path.toStdString() << " " << c.name.toStdString();
    }
}

// The sixth argument says that the path lies below the right base although the left selection is
// asked. D:\Backup\Docs is looked up as \Docs on the left; the right list is empty here and could
// not give the 1.
TEST(SyncSelection, RightPathIsNamedInLeftTermsWhenAsked) {
    tSyncSelection sel;
    prepare(sel, "Docs*");
    EXPECT_EQ(sel.SelectedLevel("D:\\Backup\\Docs", "a.txt", kWinLeft, kWinRight, false, true, false, true), 1);
    EXPECT_EQ(sel.SelectedLevel("D:\\Backup\\Music", "a.txt", kWinLeft, kWinRight, false, true, false, true), 0);
}

// With the fifth argument false the text Docs limits nothing, so even Music gets 1.
TEST(SyncSelection, WithoutSubfolderSelectionEverythingIsSelected) {
    tSyncSelection sel;
    sel.DoPrepareFolderAndFileSelection(QString(), "Docs", kWinLeft, kWinRight, false, true, false, false);
    expectLevels(sel, {{"", "Music", true, false, 1}, {"\\Video", "x", false, false, 1}});
}

// Added and excluded items apply to everything below them and take priority over the chosen
// folders: Docs\Private gets 0 in spite of Docs*. Unlike a folder chosen in the text, an added
// Music\Live does not raise Music above it to 1.
TEST(SyncSelection, LiteralItemsForceItemsInAndOut) {
    tSyncSelection sel;
    prepare(sel, "Docs*");
    sel.AdditionalItems = itemList({"Music\\Live", "top.txt"});
    sel.ExcludedItems = itemList({"Docs\\Private"});
    expectLevels(sel, {
                          {"", "Music", true, false, 0},  // the folder above an added item is not chosen by it
                          {"\\Music", "Live", true, false, 1},
                          {"\\Music\\Live", "a.mp3", false, false, 1},
                          {"\\Music\\Live\\Sub", "b.mp3", false, false, 1},
                          {"", "top.txt", false, false, 1},
                          {"", "other.txt", false, false, 0},
                          {"\\Docs", "Private", true, false, 0},
                          {"\\Docs\\Private", "p.txt", false, false, 0},
                          {"\\Docs", "Public", true, false, 1},
                      });
}

TEST(SyncSelection, ItemIncludedByAdditionalItemsLooksAtTheItemAndItsParents) {
    tSyncSelection sel;
    // Asked before any list is set: a null AdditionalItems means that nothing is included.
    EXPECT_FALSE(sel.ItemIncludedByAdditionalItems("\\Sub\\file.txt"));
    sel.AdditionalItems = itemList({"Sub\\Deep", "single.txt"});
    struct Case {
        const char* name;
        bool included;
    } cases[] = {
        {"\\Sub\\Deep\\x\\file.txt", true}, {"Sub\\Deep", true},  {"/sub\\deep\\y", true}, {"\\Sub", false},
        {"\\Sub\\Deeper", false},            {"single.txt", true}, {"\\other", false},      {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sel.ItemIncludedByAdditionalItems(c.name), c.included) << c.name;
}

// The nearest listed item decides. For \Gone\Back\y.txt the added parent Gone\Back is met before
// the excluded Gone, so the file stays in; \Gone\x\y.txt meets only Gone and is out. Masks matter
// only when no listed item has decided, and they are tried on the parents' names.
TEST(SyncSelection, ItemNotExcludedDecidesByItemsThenParentsThenParentMasks) {
    struct Case {
        const char* name;
        bool notExcluded;
    } cases[] = {
        {"\\Keep\\Temp\\a.txt", true},  // an added parent decides before the mask
        {"\\Temp\\a.txt", false},       // the parent's name matches an exclusion mask
        {"\\Docs\\Temp", true},         // the item's own name is not a parent
        {"\\Gone\\x\\y.txt", false},
        {"\\Gone\\Back\\y.txt", true},
        {"\\Gone", false},
        {"\\Docs\\a.txt", true},
        {"", true},
    };
    tSyncSelection sel;
    sel.UseExcludeFileMaskList = maskList({"Temp"});
    sel.AdditionalItems = itemList({"Keep\\Temp", "Gone\\Back"});
    sel.ExcludedItems = itemList({"Gone"});
    for (const auto& c : cases)
        EXPECT_EQ(sel.ItemNotExcludedByAdditionalItemsOrParentMasks(c.name), c.notExcluded) << c.name;
    // Without excluded items the parent masks are not consulted at all.
    sel.ExcludedItems.reset();
    EXPECT_TRUE(sel.ItemNotExcludedByAdditionalItemsOrParentMasks("\\Temp\\a.txt"));
}

// The item itself is not tested. \Gone passes because its parent is the base, while \Gone\x fails
// because its parent is Gone.
TEST(SyncSelection, ParentNotExcludedTestsTheParent) {
    tSyncSelection sel;
    sel.ExcludedItems = itemList({"Gone"});
    EXPECT_TRUE(sel.ParentNotExcludedByAdditionalItemsOrMasks("\\Gone"));
    EXPECT_FALSE(sel.ParentNotExcludedByAdditionalItemsOrMasks("\\Gone\\x"));
    EXPECT_TRUE(sel.ParentNotExcludedByAdditionalItemsOrMasks("\\Here\\x"));
}

// A file has to match an inclusion mask and no exclusion mask. A folder is tested against the
// folder mask Doc* instead of the file masks, so DocsCache passes that but is then excluded by
// *Cache. With checkParent set, a match on any folder above is enough: \Sub\Cache\c.doc is
// excluded, although its own name is fine.
TEST(SyncSelection, NameMatchesSelectionAppliesInclusionExclusionAndFolderMasks) {
    struct Case {
        const char* name;
        const char* fullpath;
        bool dir, checkParent;
        bool result, matchesExclusion, global;
    } cases[] = {
        {"a.doc", "\\a.doc", false, false, true, false, false},
        {"a.txt", "\\a.txt", false, false, false, false, false},     // no inclusion mask matches
        {"b.tmp.doc", "\\b.tmp.doc", false, false, true, false, false},
        {"x.bak.doc", "\\Sub\\x.bak.doc", false, false, false, true, true},  // global exclusion
        {"c.doc", "\\Cache\\c.doc", false, true, false, true, false},    // parent excluded
        {"c.doc", "\\Cache\\c.doc", false, false, true, false, false},   // parent not checked
        {"c.doc", "\\Sub\\Cache\\c.doc", false, true, false, true, false},
        {"Docs", "\\Docs", true, false, true, false, false},
        {"Music", "\\Music", true, false, false, false, false},  // folder masks
        {"DocsCache", "\\DocsCache", true, false, false, true, false},
        {"s.doc", "\\Skip\\s.doc", false, false, false, true, false},  // path mask
    };
    tSyncSelection sel;
    sel.DoPrepareFolderAndFileSelection("Doc*", QString(), kWinLeft, kWinRight, false, true, false, false);
    sel.UseFileMaskList = maskList({"*.doc", ".pdf"});
    sel.UseExcludeFileMaskList = maskList({"Cache", "*Cache", "\\Skip\\*"});
    auto global = maskList({"*.bak.doc"}, true);
    sel.UseExcludeFileMaskList->AddObject("*.bak.doc", global->Objects(0));
    // The exclusion list now owns this mask as well. Without giving up ownership here, both lists
    // would delete the same object.
    global->SetOwnsObjects(false);
    for (const auto& c : cases) {
        // Both start as true, so an expected false also proves that the call wrote the value.
        bool matched = true, isGlobal = true;
        EXPECT_EQ(sel.NameMatchesSelection(c.name, c.fullpath, c.dir, c.checkParent, &matched, &isGlobal), c.result)
            << c.fullpath;
        EXPECT_EQ(matched, c.matchesExclusion) << c.fullpath;
        EXPECT_EQ(isGlobal, c.global) << c.fullpath;
    }
}

// Music already fails the folder mask Doc*, yet its match with Mus* must still be reported. The
// call for Video then sets the same variable back to false. The last argument may be null.
TEST(SyncSelection, FolderFailingFolderMasksStillReportsAnExclusionMatch) {
    tSyncSelection sel;
    sel.DoPrepareFolderAndFileSelection("Doc*", QString(), kWinLeft, kWinRight, false, true, false, false);
    sel.UseExcludeFileMaskList = maskList({"Mus*"});
    bool matched = false;
    EXPECT_FALSE(sel.NameMatchesSelection("Music", "\\Music", true, false, &matched, nullptr));
    EXPECT_TRUE(matched);
    EXPECT_FALSE(sel.NameMatchesSelection("Video", "\\Video", true, false, &matched, nullptr));
    EXPECT_FALSE(matched);
}

// The result and the reported match are independent: keep.tmp is accepted because it was added,
// but matched is still true because *.tmp fits it. For drop.tmp nothing overrides the mask.
TEST(SyncSelection, AdditionalItemOverridesAnExclusionMask) {
    tSyncSelection sel;
    sel.UseExcludeFileMaskList = maskList({"*.tmp"});
    sel.AdditionalItems = itemList({"Sub\\keep.tmp"});
    sel.AdditionalItemsUC = itemList({"Sub\\keep.tmp"}, true);
    bool matched = false;
    EXPECT_TRUE(sel.NameMatchesSelection("keep.tmp", "\\Sub\\keep.tmp", false, false, &matched, nullptr));
    EXPECT_TRUE(matched);
    EXPECT_TRUE(sel.NameMatchesSelection("KEEP.tmp", "\\sub\\KEEP.tmp", false, false, &matched, nullptr));
    EXPECT_FALSE(sel.NameMatchesSelection("drop.tmp", "\\Sub\\drop.tmp", false, false, &matched, nullptr));
    EXPECT_TRUE(matched);
}

TEST(SyncSelection, LocalLinuxItemsUseSlashesAndExactNames) {
    const QString left = QStringLiteral("/data"), right = QStringLiteral("/backup");
    tSyncSelection sel;
    // With / as the delimiter a backslash is an ordinary character, so Odd\name is one file in the
    // base and not a file inside Odd.
    sel.ItemDelimiter = u'/';
    prepare(sel, "Docs*", left, right);
    sel.UseExcludeFileMaskList = maskList({"*.tmp"});
    sel.AdditionalItems = itemList({"Sub/keep.tmp", "Odd\\name"});
    sel.AdditionalItemsUC = itemList({"Sub/keep.tmp", "Odd\\name"}, true);
    sel.ExcludedItems = itemList({"Docs/Private"});
    EXPECT_TRUE(sel.NameMatchesSelection("keep.tmp", "/Sub/keep.tmp", false, false, nullptr, nullptr));
    EXPECT_FALSE(sel.NameMatchesSelection("KEEP.tmp", "/Sub/KEEP.tmp", false, false, nullptr, nullptr));
    EXPECT_TRUE(sel.ItemIncludedByAdditionalItems("/Odd\\name"));      // "\" is part of the name
    EXPECT_FALSE(sel.ItemIncludedByAdditionalItems("/Odd/name"));
    // Case decides on this side: private does not match the excluded Docs/Private and stays
    // selected through Docs*, and Keep.tmp does not match the added keep.tmp.
    expectLevels(sel,
                 {
                     {"/Sub", "keep.tmp", false, false, 1},
                     {"/Sub", "Keep.tmp", false, false, 0},
                     {"", "Odd\\name", false, false, 1},
                     {"/Docs", "Private", true, false, 0},
                     {"/Docs", "private", true, false, 1},
                 },
                 left, right);
}

// Six items give five lines, because the obsolete Old is left out. The item \* stands for the
// base, so its line shows C:\Data alone. The wording follows from the recursive flag and from
// whether there is a file list.
TEST(SyncSelection, FolderSelectionsInfoDescribesEachChosenFolder) {
    tSyncSelection sel;
    sel.DoPrepareFolderAndFileSelection(QString(), "Docs*,Music,Photos*<a.jpg>,Reports<r.txt>,Old*?,\\*", kWinLeft,
                                        kWinRight, true, false, false, false);
    EXPECT_EQ(tSyncSelection::GetFolderSelectionsInfo(kWinLeft, *sel.LeftSel, sel.LRecursive, sel.LObsolete,
                                                      sel.LSelFiles),
              QStringLiteral("C:\\Data\\Docs (all files and subfolders)\r\n"
                             "C:\\Data\\Music (all files)\r\n"
                             "C:\\Data\\Photos (selected files, plus all subfolders)\r\n"
                             "C:\\Data\\Reports (selected files only)\r\n"
                             "C:\\Data (all files and subfolders)\r\n"));
    // The stored item \Docs\Sub is written with slashes for this base, and the slash at the end of
    // /data/ is not doubled.
    tSyncSelection posixSel;
    posixSel.DoPrepareFolderAndFileSelection(QString(), "Docs\\Sub*", "/data", "/backup", true, false, false, false);
    EXPECT_EQ(tSyncSelection::GetFolderSelectionsInfo("/data/", *posixSel.LeftSel, posixSel.LRecursive, posixSel.LObsolete,
                                                      posixSel.LSelFiles),
              QStringLiteral("/data/Docs/Sub (all files and subfolders)\r\n"));
}

// Outside quotes a space separates items just as a comma does, so My Docs* becomes two folders.
TEST(SyncSelection, DisplayPreparationKeepsTheUsersSpelling) {
    tSyncSelection sel;
    sel.DoPrepareFolderAndFileSelection(QString(), "My Docs*", kWinLeft, kWinRight, true, false, false, false);
    EXPECT_EQ(itemsOf(*sel.LeftSel), QStringList({"\\My", "\\Docs"}));
    // Preparing the same object again replaces its lists; \My and \Docs from the first call are
    // gone.
    sel.DoPrepareFolderAndFileSelection(QString(), "\"My Docs*\"", kWinLeft, kWinRight, true, false, false, false);
    EXPECT_EQ(itemsOf(*sel.LeftSel), QStringList({"\\My Docs"}));
}

TEST(SyncSelection, MakeMaskObjectsCompilesEveryMaskKeepingTheGlobalFlag) {
    tSyncSelection sel;
    sel.UseFileMaskList = std::make_unique<TWideStringList>();
    // Added as text without an object, so the mask checked below has to come from MakeMaskObjects.
    // The exclusion list starts with an object whose global flag must survive the call.
    sel.UseFileMaskList->Add("*.doc");
    sel.UseExcludeFileMaskList = maskList({"*.tmp"}, true);
    sel.MakeMaskObjects();
    const auto* inc = dynamic_cast<const TMaskObject*>(sel.UseFileMaskList->Objects(0));
    const auto* exc = dynamic_cast<const TMaskObject*>(sel.UseExcludeFileMaskList->Objects(0));
    ASSERT_NE(inc, nullptr);
    ASSERT_NE(exc, nullptr);
    EXPECT_TRUE(inc->Matches("a.DOC"));
    EXPECT_FALSE(inc->UserBool);
    EXPECT_TRUE(exc->UserBool);
    // The exclusion mask belongs to its list, so exc must not be used after this call.
    sel.FreeMaskLists();
    EXPECT_EQ(sel.UseFileMaskList, nullptr);
    EXPECT_EQ(sel.UseExcludeFileMaskList, nullptr);
}

TEST(SyncSelection, FileListDetailsGoToAnOpenRunLog) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath("run.log");
    TTextFile log;
    log.Assign(name);
    log.Rewrite();
    // Points at a local object, so it has to be cleared before the test ends, or later logging
    // would use a log that no longer exists.
    ThreadRunLogFile = &log;
    LoggingOptions = logFileListDetails;
    tSyncSelection sel;
    prepare(sel, "Docs*<a.txt>/Backup");
    sel.ExcludedItems = itemList({"Gone"});
    sel.ItemNotExcludedByAdditionalItemsOrParentMasks("\\Gone\\x");
    // With the option off, the query for \Quiet must leave no line even though the log is still
    // open.
    LoggingOptions = 0;
    sel.ItemNotExcludedByAdditionalItemsOrParentMasks("\\Quiet");
    ThreadRunLogFile = nullptr;
    // Closed before reading, so that all written text is in the file.
    log.Close();
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The log shows the items as prepared, in upper case, and the bases without their drives. The
    // last line is N because Gone, the parent of x, is excluded.
    EXPECT_EQ(f.readAll(), QByteArray("Preparing DOCS*<A.TXT>, base=\\Data\r\n"
                                      "Subfolder selection item:\\DOCS, rec:Y, Files:|A.TXT|\r\n"
                                      "Preparing BACKUP, base=\\Backup\r\n"
                                      "Subfolder selection item:\\BACKUP, rec:N, Files:\r\n"
                                      "ItemNotExcluded? \\Gone\\x: N (4)\r\n"));
}
