/*
 * Checks how a sync profile turns mask texts, path items and subfolder choices into the lists that
 * decide what a run handles, using a bare TTestProfile per test or per table row. ParseMaskList is
 * tested first: wildcard masks come back in the returned list, while literal paths land in the
 * profile's Selection. PrepareFileMasks and PrepareFolderAndFileSelection are then checked as the
 * callers that fill Selection from profile, global and command line values, and FolderSelected as
 * a query on the result. Separator and case rules follow the style of the left path, so a test
 * sets RealLeftPath before parsing. The last tests cover small derived answers and the choice of
 * the FTP list command.
 */
#include "test_profile.h"
#include "profile/selection_prep.h"

#include "profile_unit_test_support.h"

#include "foundation/protocol_log.h"
#include "foundation/text_file.h"
#include "foundation/wide_mask.h"
#include "profile/app_state.h"

#include <QFile>
#include <QTemporaryDir>
#include <QStringList>
#include <utility>
#include <gtest/gtest.h>

namespace {

// A null list and an empty list both give an empty QStringList, so a test that cares about the
// difference has to compare the pointer itself.
QStringList itemsOf(const TWideStringList* list) {
    QStringList out;
    if (list)
        for (int i = 0; i < list->Count(); ++i) out << list->Strings(i);
    return out;
}

// Puts the program-wide values a test changes back as they were.
class SelectionPrepTest : public ::testing::Test {
protected:
    // This also runs after a failed ASSERT, which leaves the test body before its own reset.
    // ThreadRunLogFile would then still point at a log that was local to the finished test, and
    // the overrides and global masks would leak into the next one.
    void TearDown() override {
        SetMaskOverrides(QString(), QString());
        AppState().SetGlobalExcludeMasks(QString());
        AppState().DetailedLogging = false;
        ThreadRunLogFile = nullptr;
    }
    // GoogleTest builds a new fixture object for each test, so the profile starts without a
    // Selection every time.
    TTestProfile p;
};

}  // namespace

TEST_F(SelectionPrepTest, ProfileOwnsItsSelection) {
    ASSERT_EQ(p.Selection, nullptr);
    p.PrepareFolderAndFileSelection(true);
    ASSERT_NE(p.Selection, nullptr);
    // FreeStuff has to leave a null pointer behind and not just release the object, because the
    // null is what tells that nothing is prepared.
    p.FreeStuff(false);
    EXPECT_EQ(p.Selection, nullptr);
}

TEST_F(SelectionPrepTest, MaskTextsSplitAtSemicolonsAndLineBreaks) {
    // The expected list holds the masks after trimming and rewriting. ".pdf" gains a star and
    // becomes "*.pdf", but ".p?f" already has a wildcard and stays as it is. "(all)" turns into
    // "*" in any case, while "(none)" and "(keine)" add nothing, so "(all);(none);(keine)" ends as
    // the single mask "*".
    struct Case {
        const char* masks;
        QStringList list;
    } cases[] = {
        {"*.doc; *.txt", {"*.doc", "*.txt"}},
        {"*.doc\r\n*.txt", {"*.doc", "*.txt"}},
        {"*.doc\n\t*.txt \n", {"*.doc", "*.txt"}},
        {";;", {}},
        {"   ", {}},
        {".pdf", {"*.pdf"}},
        {".p?f", {".p?f"}},
        {"(all);(none);(keine)", {"*"}},
        {"(ALLE)", {"*"}},
    };
    for (const auto& c : cases) {
        p.RealLeftPath = "C:\\Data";
        auto list = p.ParseMaskList(c.masks, true, false, nullptr);
        EXPECT_EQ(itemsOf(list.get()), c.list) << c.masks;
        // Text without a usable mask must give a null list, not an empty one. itemsOf hides that
        // difference, hence the extra check.
        if (c.list.isEmpty()) {
            EXPECT_EQ(list, nullptr) << c.masks;
        }
    }
}

TEST_F(SelectionPrepTest, EveryMaskIsCompiledWithTheGlobalFlag) {
    p.RealLeftPath = "/data";
    // The second argument chooses inclusion or exclusion, the third is the global flag that ends
    // up in each mask's UserBool, and the last is a list to extend.
    auto list = p.ParseMaskList(".pdf;a*", false, true, nullptr);
    ASSERT_EQ(list->Count(), 2);
    const auto* mask = dynamic_cast<const TMaskObject*>(list->Objects(0));
    ASSERT_NE(mask, nullptr);
    // The mask ".pdf" was completed to "*.pdf" and matches regardless of case, even though the
    // left path is a Linux one.
    EXPECT_TRUE(mask->Matches("Report.PDF"));
    EXPECT_TRUE(mask->UserBool);
    // A given list is extended, not replaced.
    list = p.ParseMaskList("*.x", false, false, std::move(list));
    // Two masks from the first call plus "*.x" make three. The new one sits at index 2 and carries
    // the flag of its own call, not that of the earlier masks.
    ASSERT_EQ(list->Count(), 3);
    EXPECT_FALSE(dynamic_cast<const TMaskObject*>(list->Objects(2))->UserBool);
}

TEST_F(SelectionPrepTest, PathItemsBecomeLiteralItemsOrPathMasks) {
    struct Case {
        const char* left;
        const char* item;
        bool inclusion;
        const char* literal;  // the literal item, or nullptr
        const char* mask;     // the path mask, or nullptr
    } cases[] = {
        {"C:\\Data", "C:\\Data\\Sub\\file.txt", true, "Sub\\file.txt", nullptr},
        {"C:\\Data", "c:\\data\\Sub\\file.txt", true, "Sub\\file.txt", nullptr},
        {"C:\\Data\\", "C:\\Data\\Sub\\file.txt", true, "Sub\\file.txt", nullptr},
        {"C:\\Data", "Sub/*.txt", true, nullptr, "\\Sub\\*.txt"},
        {"C:\\Data", "Sub/file.txt", false, "Sub\\file.txt", nullptr},
        {"C:\\Data", "\\Sub\\file.txt", true, "Sub\\file.txt", nullptr},
        {"C:\\Data", "D:\\Other\\x.txt", true, "D:\\Other\\x.txt", nullptr},
        {"C:\\Data", "C:\\Database\\x.txt", true, "C:\\Database\\x.txt", nullptr},
        {"C:\\Data", "C:\\Data\\*.tmp", false, nullptr, "\\*.tmp"},
        {"/data", "/data/Sub/file.txt", true, "Sub/file.txt", nullptr},
        {"/data/", "/data/Sub/file.txt", true, "Sub/file.txt", nullptr},
        {"/data", "Sub/file.txt", true, "Sub/file.txt", nullptr},
        {"/data", "/Sub/file.txt", true, "Sub/file.txt", nullptr},
        {"/data", "/Data/Sub/file.txt", true, "Data/Sub/file.txt", nullptr},  // names compare exactly
        {"/data", "/database/x", true, "database/x", nullptr},
        {"/data", "Sub\\odd name", true, "Sub\\odd name", nullptr},  // "\" is part of a Linux name
        {"/data", "Sub/*.txt", true, nullptr, "/Sub/*.txt"},
        {"/data", "/data/Sub/*.txt", false, nullptr, "/Sub/*.txt"},
        // A folder ends with a separator: the item is the folder, written either way.
        {"/data", "Temp/", false, "Temp", nullptr},
        {"/data", "Temp\\", false, "Temp", nullptr},
        {"/data", "Sub/Temp//", false, "Sub/Temp", nullptr},
        {"/data", "/data/Temp/", true, "Temp", nullptr},
        {"/data", "/.Trash-*/", false, nullptr, "/.Trash-*"},
        {"C:\\Data", "Temp\\", false, "Temp", nullptr},
        {"C:\\Data", "Sub/*.tmp/", false, nullptr, "\\Sub\\*.tmp"},
    };
    for (const auto& c : cases) {
        // A fresh profile for each row makes sure that FullpathMasksPresent and the literal items
        // come from this row's item and not from an earlier one.
        TTestProfile q;
        q.RealLeftPath = QString::fromUtf8(c.left);
        auto list = q.ParseMaskList(QString::fromUtf8(c.item), c.inclusion, false, nullptr);
        EXPECT_TRUE(q.FullpathMasksPresent) << c.item;
        const TWideStringList* items =
            c.inclusion ? q.Selection->AdditionalItems.get() : q.Selection->ExcludedItems.get();
        // Each row expects either a literal or a mask, so this check and the next also prove that
        // the other list stayed empty.
        EXPECT_EQ(itemsOf(items), c.literal ? QStringList{QString::fromUtf8(c.literal)} : QStringList{}) << c.item;
        EXPECT_EQ(itemsOf(list.get()), c.mask ? QStringList{QString::fromUtf8(c.mask)} : QStringList{}) << c.item;
        if (c.inclusion && c.literal) {
            // Included literals are also kept in upper case in a second list, which has to stay in
            // step with the first.
            EXPECT_EQ(itemsOf(q.Selection->AdditionalItemsUC.get()),
                      QStringList{QString::fromUtf8(c.literal).toUpper()});
        }
    }
}

TEST_F(SelectionPrepTest, LiteralItemsAreSortedWithoutDuplicates) {
    p.RealLeftPath = "/data";
    // "/data/a/y" loses its base and then equals "a/y", and "b/x" occurs twice, so five entries
    // shrink to three. "A/y" is a different name on Linux and sorts before "a/y" because capitals
    // come first in code order.
    p.ParseMaskList("b/x;a/y;b/x;/data/a/y;A/y", false, false, nullptr);
    EXPECT_EQ(itemsOf(p.Selection->ExcludedItems.get()), QStringList({"A/y", "a/y", "b/x"}));
    TTestProfile w;
    w.RealLeftPath = "C:\\Data";
    // With a Windows base, "a\y" and "A\Y" are the same item. The first spelling is kept, and the
    // upper-case list holds two entries as well.
    w.ParseMaskList("b\\x;a\\y;A\\Y", true, false, nullptr);
    EXPECT_EQ(itemsOf(w.Selection->AdditionalItems.get()), QStringList({"a\\y", "b\\x"}));
    EXPECT_EQ(itemsOf(w.Selection->AdditionalItemsUC.get()), QStringList({"A\\Y", "B\\X"}));
}

TEST_F(SelectionPrepTest, MaskFileLinesBecomeFurtherItems) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("masks.txt");
    {
        // The inner block closes the file before ParseMaskList reads it, so the buffered text is
        // on disk by then.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The byte E9 stands for "é" in a single-byte character set such as Latin-1 and isn't
        // valid UTF-8 in this place, so the expected "été*" shows that the file isn't read as
        // UTF-8.
        f.write("*.doc\r\n\xE9t\xE9*\r\n");
    }
    p.RealLeftPath = "/data";
    // A colon in front of an item names a file with further masks. Its lines are added after all
    // masks of the text itself, so "*.b" comes before "*.doc" although it stands behind the file
    // name.
    auto list = p.ParseMaskList("*.a;:" + file + ";*.b", true, false, nullptr);
    EXPECT_EQ(itemsOf(list.get()), QStringList({"*.a", "*.b", "*.doc", QString::fromUtf8("été*")}));
}

TEST_F(SelectionPrepTest, UnreadableMaskFileIsLoggedAndSkipped) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString logName = dir.filePath("run.log");
    TTextFile log;
    log.Assign(logName);
    log.Rewrite();
    ThreadRunLogFile = &log;
    p.RealLeftPath = "/data";
    const QString missing = dir.filePath("missing.txt");
    auto list = p.ParseMaskList("*.a;:" + missing, true, false, nullptr);
    // The log is detached before it is closed, so nothing can write to a closed file or, later, to
    // a destroyed local object.
    ThreadRunLogFile = nullptr;
    log.Close();
    EXPECT_EQ(itemsOf(list.get()), QStringList({"*.a"}));
    QFile f(logName);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The start and the end of the line are checked separately, which leaves the wording of the
    // error detail in between open.
    EXPECT_TRUE(text.startsWith(("Error processing mask :" + missing + " (Cannot open file").toUtf8())) << text.data();
    EXPECT_TRUE(text.endsWith(")\r\n"));
}

TEST_F(SelectionPrepTest, InvalidMaskRaisesToTheCaller) {
    p.RealLeftPath = "/data";
    // Unlike a missing mask file, which is logged and skipped, a malformed mask such as this empty
    // bracket set ends the whole parse with an exception.
    EXPECT_THROW(p.ParseMaskList("*[]", true, false, nullptr), EWideMaskException);
}

TEST_F(SelectionPrepTest, DetailedLoggingShowsLiteralItems) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TTextFile log;
    log.Assign(dir.filePath("run.log"));
    log.Rewrite();
    ThreadRunLogFile = &log;
    AppState().DetailedLogging = true;
    p.RealLeftPath = "/data";
    // The returned list is ignored because a literal item goes into Selection and, with
    // DetailedLogging on, into the log.
    p.ParseMaskList(QString::fromUtf8("Süd/a.txt"), true, false, nullptr);
    p.ParseMaskList("Old/b.txt", false, false, nullptr);
    ThreadRunLogFile = nullptr;
    log.Close();
    QFile f(dir.filePath("run.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The log is UTF-8, with "ü" as C3 BC. The literal is split after \xBC because the following
    // "d" would otherwise be read as another hex digit of the escape.
    EXPECT_EQ(f.readAll(), QByteArray("Include item: S\xC3\xBC" "d/a.txt\r\nExclude item: Old/b.txt\r\n"));
}

TEST_F(SelectionPrepTest, DeletedFilesFoldersAreAlwaysExcluded) {
    p.RealLeftPath = "/data";
    p.StoredExcludeFileMasks = "(none)";
    p.DoMoveDeletedFilesIntoFolder = true;
    p.LeftFolderForDeletedFilesOK = true;
    p.RightFolderForDeletedFilesOK = true;
    // "/data/.deleted" lies below the left base and shrinks to ".deleted". "/backup/.deleted"
    // doesn't, so it only loses its leading slash and becomes "backup/.deleted".
    p.UseMoveDeletedFilesIntoFolderL = "/data/.deleted";
    p.UseMoveDeletedFilesIntoFolderR = "/backup/.deleted";
    p.PrepareFileMasks(false);
    EXPECT_EQ(itemsOf(p.Selection->ExcludedItems.get()), QStringList({".deleted", "backup/.deleted"}));
    // "(none)" yields no mask and the two folders are literal items, so no mask list is created at
    // all.
    EXPECT_EQ(p.Selection->UseExcludeFileMaskList, nullptr);
    // Without the option nothing is added.
    p.DoMoveDeletedFilesIntoFolder = false;
    p.PrepareFileMasks(false);
    EXPECT_EQ(itemsOf(p.Selection->ExcludedItems.get()), QStringList());
}

TEST_F(SelectionPrepTest, PrepareFileMasksJoinsProfileGlobalAndRealtimeMasks) {
    p.RealLeftPath = "C:\\Data";
    p.StoredFileMasks = "*.doc";
    p.StoredExcludeFileMasks = "*.bak";
    AppState().SetGlobalExcludeMasks(DefaultGlobalExcludeMasks);
    // The argument true adds the realtime mask. The exclusion list is built in a fixed order: the
    // profile's masks, then the global ones, then "*.partial" at the end. Only the global ones are
    // expected to have UserBool set, which lets later code tell them apart.
    p.PrepareFileMasks(true);
    EXPECT_EQ(itemsOf(p.Selection->UseFileMaskList.get()), QStringList({"*.doc"}));
    const TWideStringList* ex = p.Selection->UseExcludeFileMaskList.get();
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->Strings(0), QStringLiteral("*.bak"));
    EXPECT_FALSE(dynamic_cast<const TMaskObject*>(ex->Objects(0))->UserBool);
    // The global mask is written with a slash but comes out with a backslash, because the left
    // path is a Windows one.
    EXPECT_EQ(ex->Strings(1), QStringLiteral("\\.Trash-*"));
    EXPECT_TRUE(dynamic_cast<const TMaskObject*>(ex->Objects(1))->UserBool);
    EXPECT_EQ(ex->Strings(ex->Count() - 1), QStringLiteral("*.partial"));
    EXPECT_FALSE(dynamic_cast<const TMaskObject*>(ex->Objects(ex->Count() - 1))->UserBool);
    // Literal global items: "/.Trash" and "/lost+found".
    EXPECT_EQ(itemsOf(p.Selection->ExcludedItems.get()), QStringList({".Trash", "lost+found"}));
    EXPECT_TRUE(p.FullpathMasksPresent);
    EXPECT_EQ(p.Selection->ItemDelimiter, u'\\');

    // A second preparation starts afresh.
    AppState().SetGlobalExcludeMasks(QString());
    p.StoredExcludeFileMasks.clear();
    // Everything from the first call has to go, including FullpathMasksPresent, which the global
    // path items had set. Otherwise old exclusions would stay in force after the settings changed.
    p.PrepareFileMasks(false);
    EXPECT_EQ(p.Selection->UseExcludeFileMaskList, nullptr);
    EXPECT_EQ(itemsOf(p.Selection->ExcludedItems.get()), QStringList());
    EXPECT_FALSE(p.FullpathMasksPresent);
}

TEST_F(SelectionPrepTest, CommandLineOverridesReplaceTheProfilesMasks) {
    // A false result means that the argument isn't a mask switch, so the caller can try other
    // meanings. The next two calls show that upper and lower case are both accepted.
    EXPECT_FALSE(ApplyMaskSwitch("/RUN=x"));
    EXPECT_TRUE(ApplyMaskSwitch("/mask=*.pdf"));
    EXPECT_TRUE(ApplyMaskSwitch("/EXCL=*.tmp;" + QString(400, u'x')));
    EXPECT_EQ(InclusionMaskOverride(), QStringLiteral("*.pdf"));
    // An override is cut to 300 characters. The text has 6 for "*.tmp;" and 400 for the x's, 406
    // in all, so 294 x's remain and "*.tmp" is still the first mask.
    EXPECT_EQ(ExclusionMaskOverride().size(), 300);
    p.RealLeftPath = "/data";
    p.StoredFileMasks = "*.doc";
    p.StoredExcludeFileMasks = "*.bak";
    p.PrepareFileMasks(false);
    EXPECT_EQ(itemsOf(p.Selection->UseFileMaskList.get()), QStringList({"*.pdf"}));
    EXPECT_EQ(p.Selection->UseExcludeFileMaskList->Strings(0), QStringLiteral("*.tmp"));
    EXPECT_EQ(p.Selection->ItemDelimiter, u'/');
}

TEST_F(SelectionPrepTest, SelectionIsPreparedFromTheProfile) {
    p.RealLeftPath = "C:\\Real";
    p.OrigStoredLeft = "C:\\Data";
    p.RealRightPath = "D:\\Backup";
    // The slash divides left from right choices, so the left side gets "\Data\Docs*" and the right
    // side "Backup*". The stored left path "C:\Data" supplies the "\Data" that is taken off; the
    // real path "C:\Real" wouldn't match it.
    p.SubfolderSelections = "\\Data\\Docs*/Backup*";
    p.UseSubfolderSelection = true;
    p.FolderMasks = "Doc*";
    p.PrepareFolderAndFileSelection(true);
    ASSERT_NE(p.Selection, nullptr);
    EXPECT_EQ(itemsOf(p.Selection->LeftSel.get()), QStringList({"\\DOCS"}));  // the stored left base is removed
    EXPECT_EQ(itemsOf(p.Selection->RightSel.get()), QStringList({"\\BACKUP"}));
    EXPECT_EQ(p.Selection->TheFolderMasks, QStringLiteral("Doc*"));
    EXPECT_EQ(p.Selection->TheLeftPath, QStringLiteral("C:\\Data"));
    EXPECT_TRUE(p.Selection->UseSubfolderSelection);
    // With this flag the choices count as already relative to the base, so "\Data" must stay. The
    // call with false also keeps the names in their own case, where the first call gave upper
    // case.
    p.LeftFolderSelExcludesBasePath = true;
    p.PrepareFolderAndFileSelection(false);
    EXPECT_EQ(itemsOf(p.Selection->LeftSel.get()), QStringList({"\\Data\\Docs"}));
}

TEST_F(SelectionPrepTest, FolderSelectedLooksAtSidesAndShares) {
    p.ThisLeftPath = "/data";
    p.ThisRightPath = "/backup";
    p.RealLeftPath = "/data";
    p.RealRightPath = "/backup";
    // A path inside the local share folder is translated to the network path before the
    // comparison: "/srv/share/Docs" becomes "/data/Docs", which lies on the left side. Subfolder
    // selection is off here, so the location alone decides.
    p.LeftShareLocalFolder = "/srv/share";
    p.LeftShareBaseNetpath = "/data";
    const std::pair<const char*, bool> cases[] = {
        {"/data/Docs", true},
        {"/backup", true},
        {"/other/Docs", false},
        {"/Data/Docs", false},
        {"/srv/share/Docs", true},   // found through the share's network path
        {"/srv/share", true},
        {"/srv/share2/Docs", false},  // not inside the shared folder
    };
    for (const auto& [path, selected] : cases) EXPECT_EQ(p.FolderSelected(path), selected) << path;
}

// The chosen folders are relative to the side's base (written with or without the base in front),
// while FolderSelected is given whole paths.
TEST_F(SelectionPrepTest, FolderSelectedAsksTheSubfolderSelectionWithoutTheBase) {
    // In the selections a comma separates folders, a slash the two sides and a backslash the
    // levels, also for Linux paths. "Docs*,Music\Live/Archive" therefore means Docs and Music\Live
    // on the left and Archive on the right. "/data/Music" must be accepted although it isn't
    // chosen itself, since Live can't be reached without it, while "/data/Music/Studio" is
    // refused.
    struct Case {
        const char* left;
        const char* right;
        const char* selections;
        const char* path;
        bool selected;
    } cases[] = {
        {"/data", "/backup", "Docs*,Music\\Live/Archive", "/data/Docs", true},
        {"/data", "/backup", "Docs*,Music\\Live/Archive", "/data/Docs/Sub", true},
        {"/data", "/backup", "Docs*,Music\\Live/Archive", "/data", true},
        {"/data", "/backup", "Docs*,Music\\Live/Archive", "/data/Music", true},  // on the way down
        {"/data", "/backup", "Docs*,Music\\Live/Archive", "/data/Music/Live", true},
        {"/data", "/backup", "Docs*,Music\\Live/Archive", "/data/Music/Studio", false},
        {"/data", "/backup", "Docs*,Music\\Live/Archive", "/data/Video", false},
        {"/data", "/backup", "Docs*,Music\\Live/Archive", "/data/docs", false},
        {"/data", "/backup", "Docs*,Music\\Live/Archive", "/backup/Archive", true},
        {"/data", "/backup", "Docs*,Music\\Live/Archive", "/backup/Other", false},
        {"/data", "/backup", "Docs*,Music\\Live/Archive", "/srv/share/Docs", true},
        {"/data", "/backup", "Docs*,Music\\Live/Archive", "/srv/share/Video", false},
        {"/data/", "/backup", "\\data\\Docs*", "/data/Docs/Sub", true},
        {"/data/", "/backup", "\\data\\Docs*", "/data/Video", false},
        {"C:\\Data", "D:\\Backup", "\\Data\\Docs*", "c:\\data\\docs\\Sub", true},
        {"C:\\Data", "D:\\Backup", "Docs*", "C:\\Data\\Docs", true},
        {"C:\\Data", "D:\\Backup", "Docs*", "C:\\Data\\Video", false},
    };
    for (const auto& c : cases) {
        TTestProfile q;
        q.ThisLeftPath = q.RealLeftPath = QString::fromUtf8(c.left);
        q.ThisRightPath = q.RealRightPath = QString::fromUtf8(c.right);
        q.LeftShareLocalFolder = "/srv/share";
        q.LeftShareBaseNetpath = "/data";
        q.UseSubfolderSelection = true;
        q.SubfolderSelections = QString::fromUtf8(c.selections);
        EXPECT_EQ(q.FolderSelected(QString::fromUtf8(c.path)), c.selected) << c.left << " " << c.path;
        // Nothing was prepared beforehand, so FolderSelected has to build the Selection itself
        // when it needs one.
        EXPECT_NE(q.Selection, nullptr);
    }
}

TEST_F(SelectionPrepTest, SmallDerivedAnswers) {
    // Indexed by encryption level. Levels 4 to 6 choose AES and all others here give the classic
    // cipher, even those where ZIPEncryption is false, so the cipher type alone doesn't tell
    // whether anything is encrypted.
    const TZFCryptoAlgorithm ciphers[] = {caPkzipClassic, caPkzipClassic, caPkzipClassic, caPkzipClassic,
                                          caAES_128,      caAES_192,      caAES_256,      caPkzipClassic};
    for (int level = 0; level < 8; ++level) {
        p.EncryptionLevel = level;
        EXPECT_EQ(p.ZIPEncryption(), level >= 3 && level <= 6) << level;
        EXPECT_EQ(p.ZIPEncryptionType(), ciphers[level]) << level;
    }
    struct Dir {
        bool l2r, r2l;
        const char* arrows;
    } dirs[] = {{true, true, "<->"}, {true, false, "-->"}, {false, true, "<--"}, {false, false, " & "}};
    for (const auto& d : dirs) {
        p.LeftToRight = d.l2r;
        p.RightToLeft = d.r2l;
        EXPECT_EQ(p.GetDirectionArrows(), QString::fromUtf8(d.arrows));
    }
    p.ExactMirrorDeletes = false;
    p.ExactMirrorOverwritesNewerFiles = false;
    EXPECT_FALSE(p.GenericExactMirror());
    // Overwriting newer files is enough on its own to count as an exact mirror, without the
    // deletes.
    p.ExactMirrorOverwritesNewerFiles = true;
    EXPECT_TRUE(p.GenericExactMirror());
}

TEST_F(SelectionPrepTest, FTPListCommands) {
    // Numbers 0 and 4 depend on the run: 4 gives "LS -al" for a run without subfolders, but "LS
    // -alR" with subfolders or with no run at all. Number 6 stays recursive even for a run without
    // subfolders, and an unknown number such as 42 falls back to "LIST -alR".
    struct Case {
        int number;
        bool withRun, subfolders;
        const char* command;
        bool recursive;
    } cases[] = {
        {1, false, false, "LIST -al", false},  {3, false, false, "LS -al", false},
        {4, false, false, "LS -alR", true},    {4, true, false, "LS -al", false},
        {4, true, true, "LS -alR", true},      {0, true, false, "LIST -al", false},
        {2, true, true, "LIST -alR", true},    {0, false, false, "LIST -alR", true},
        {6, true, false, "LIST -alR", true},   {5, false, false, "LIST -alR", true},
        {7, false, false, "LIST", false},      {42, false, false, "LIST -alR", true},
    };
    for (const auto& c : cases) {
        TTestProfile run;
        run.Subfolders = c.subfolders;
        // Starting with the opposite of the expected value proves that the call really sets the
        // flag.
        bool recursive = !c.recursive;
        QByteArray command;
        tSyncProfileBase::FTPListCommandFor(c.number, recursive, c.withRun ? &run : nullptr, command);
        EXPECT_EQ(command, QByteArray(c.command)) << c.number;
        EXPECT_EQ(recursive, c.recursive) << c.number;
    }
    // The results 1, 3 and 7 are numbers whose commands in the table above don't recurse: 2 falls
    // to 1, 4 to 3, and 5 or more goes to 7. Values below 1 are raised to 1.
    struct Norm {
        int in, out;
    } norms[] = {{-1, 1}, {0, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 7}, {9, 7}};
    for (const auto& n : norms) {
        int number = n.in;
        tSyncProfileBase::NormalizeFTPCommandNumber(number);
        EXPECT_EQ(number, n.out) << n.in;
    }
}

using SelectionPrepSettingsTest = ProfileUnitTest;

TEST_F(SelectionPrepSettingsTest, ConfiguredFTPCommandIsReadOncePerRun) {
    TTestProfile run;
    run.Subfolders = true;
    Set("FTPCommand", "NLST -LR");
    bool recursive = false;
    QByteArray command;
    // With a run, number 5 takes its command from the settings, and the recursive flag follows
    // from the R in the command's options.
    tSyncProfileBase::FTPListCommandFor(5, recursive, &run, command);
    EXPECT_EQ(command, QByteArray("NLST -LR"));
    EXPECT_TRUE(recursive);
    Set("FTPCommand", "LIST");
    tSyncProfileBase::FTPListCommandFor(5, recursive, &run, command);
    // The run keeps the command it read first, so a change of the setting in the middle of a run
    // has no effect on it. A new run picks up the new value.
    EXPECT_EQ(command, QByteArray("NLST -LR"));  // kept by the run
    TTestProfile other;
    tSyncProfileBase::FTPListCommandFor(5, recursive, &other, command);
    EXPECT_EQ(command, QByteArray("LIST"));
    EXPECT_FALSE(recursive);
    // An empty setting must not lead to an empty command, so plain "LIST" is used instead.
    Set("FTPCommand", "");
    TTestProfile empty;
    tSyncProfileBase::FTPListCommandFor(5, recursive, &empty, command);
    EXPECT_EQ(command, QByteArray("LIST"));
}
