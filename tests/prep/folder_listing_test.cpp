/*
 * Lists real temporary folders through FindThemFiles and checks which items come back, in which
 * order, with which flags, and how a refused folder is reported. The fixture's list() makes the
 * long call and stores the items, counts and flags in the fixture, replacing those of the previous
 * call, while errors and failed paths gather in the profile p. Walkers derived from the local one
 * are passed in to refuse a folder or to deliver a scripted series of items. Further tests cover
 * closing the database in FreeStuff and attaching files from the versions folder to existing
 * entries.
 */
#include "prep_test_profile.h"

#include "database/ibo_sync_database.h"
#include "filesystem/name_encoding.h"
#include "profile/sync_selection.h"
#include "test_helpers.h"
#include "traversal/local_folder_traverse.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/time.h>

namespace {

// A local walker that refuses the listing of one folder with an error code.
class RefusingWalker : public tZQWindowsFolderTraverse {
public:
    // While this is empty nothing is refused and each call goes to the real walker.
    QString refused;
    int32_t code = 5;
    int32_t FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool a, bool b, bool c, uint32_t m,
                      uint32_t n) override {
        // Path is the folder followed by a slash and more. Comparing with the slash keeps a
        // refused "/sub" from also matching a sibling such as "/subway", though folders below
        // "/sub" do match.
        if (!refused.isEmpty() && Path.startsWith(refused + u'/')) {
            // The refusal is reported in each place a caller may look: no item in F, the text in
            // ErrorMsg, and the code both in InOutRes and as the result.
            F = nullptr;
            ErrorMsg = "refused by the test";
            InOutRes = code;
            return code;
        }
        return tZQWindowsFolderTraverse::FindFirst(Path, Attr, F, a, b, c, m, n);
    }
};

class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path();
        p.RealLeftPath = root;
        // Both sides point at the same root, so one folder can be listed as the left or the right
        // side just by the flag passed to list().
        p.ThisLeftPath = root;
        p.ThisRightPath = root;
        p.Subfolders = true;
        p.RunningUnattended = true;
        // Masks are prepared from the stored strings, so a test that changes those strings calls
        // this again before listing.
        p.PrepareFileMasks(false);
        walker = std::make_unique<RefusingWalker>();
    }
    // The pointer can still be null here, as some tests never fill the fixture's list.
    void TearDown() override { DisposeOfDirList(files); }
    // Creates the parent folders first, so "sub/inner.txt" also brings "sub" into being.
    void file(const QString& rel, const QByteArray& content = "x") {
        QDir().mkpath(QFileInfo(root + u'/' + rel).path());
        WriteTestFile(root + u'/' + rel, content);
    }
    void setMTime(const QString& rel, int64_t unixSeconds) {
        struct timeval tv[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(root + u'/' + rel).constData(), tv), 0);
    }
    // Lists root + where as the left or right side and returns the item count. The previous result
    // is disposed of first, so a pointer obtained from item() must not be used after another call.
    int32_t list(const QString& where = QString(), bool right = false) {
        DisposeOfDirList(files);
        bool skipped = false, determined = false, sensitive = true, dirSensitive = true, skipLevel = false;
        bool foundVersions = false;
        // A plain pointer for the call; the walker itself stays owned by the fixture.
        tZQFolderTraverse* t = walker.get();
        const int32_t n = p.FindThemFiles(files, root + where, right, where, false, skipped, determined, sensitive, t,
                                          false, dirSensitive, fileCount, folderCount, false, skipLevel, false,
                                          false, 1, false, foundVersions, dots, "*");
        skippedLevel = skipLevel;
        hadSkippedEntries = skipped;
        return n;
    }
    QStringList names() const {
        QStringList r;
        if (files)
            for (PDirType d : *files) r.append(d->Name);
        return r;
    }
    // Gives null for a name that was not listed. The item still belongs to files, so callers must
    // not free it.
    const DirType* item(const QString& name) const {
        if (files)
            for (PDirType d : *files)
                if (d->Name == name) return d;
        return nullptr;
    }

    QTemporaryDir tmp;
    QString root;
    TTestPrep p;
    std::unique_ptr<RefusingWalker> walker;
    TDirList* files = nullptr;
    int32_t fileCount = 0, folderCount = 0;
    bool dots = false, skippedLevel = false, hadSkippedEntries = false;
};

TEST_F(Listing, EmptyFolderGivesNoItemsAndNoError) {
    EXPECT_EQ(list(), 0);
    // An empty folder still gives a list object, just one without items.
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(files->isEmpty());
    EXPECT_FALSE(p.Failed) << p.LastRunReport.toStdString();
    EXPECT_TRUE(p.FailedPaths->isEmpty());
}

TEST_F(Listing, NamesAreSortedExactlyAndKeepBackslashes) {
    file("b.txt");
    file("a.txt");
    file("A.txt");
    file("a\\b.txt");
    file("sub/inner.txt");
    EXPECT_EQ(list(), 5);
    // Names compare by character code: "A" (65) comes before "a" (97), and "a.txt" before
    // "a\b.txt" because the dot (46) is less than the backslash (92). The backslash is an ordinary
    // character of the name here, not a separator.
    EXPECT_EQ(names(), QStringList({"A.txt", "a.txt", "a\\b.txt", "b.txt", "sub"}));
    EXPECT_TRUE(dots);
    // The total of 5 is four files plus the folder "sub". The file inside it is not counted, as
    // only one level is listed.
    EXPECT_EQ(fileCount, 4);
    EXPECT_EQ(folderCount, 1);
}

TEST_F(Listing, ShortNamesGetTheMarker) {
    file("PROGRA~1.TXT");
    file("LONGNAME~X.TXT");
    ASSERT_EQ(list(), 2);
    // A tilde followed by a digit in an eight-character base name brings the marker character 1 in
    // front of the name and the flag 0x4000. LONGNAME~X has neither that length nor the digit and
    // stays as it is.
    const DirType* shortName = item(QString(QChar(1)) + "PROGRA~1.TXT");
    ASSERT_NE(shortName, nullptr);
    EXPECT_TRUE(shortName->EncFlags & 0x4000);
    const DirType* plain = item("LONGNAME~X.TXT");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->EncFlags & 0x4000);
}

TEST_F(Listing, TheRunsOwnLogFileIsNeverListed) {
    file("run.log");
    file("keep.txt");
    // Folder and file name are both compared, which is why the same name in "sub" is listed below.
    p.LogFileFolder = root;
    p.LogFileFilename = "run.log";
    list();
    EXPECT_EQ(names(), QStringList({"keep.txt"}));
    // Elsewhere a file of that name is an ordinary file.
    file("sub/run.log");
    list("/sub");
    EXPECT_EQ(names(), QStringList({"run.log"}));
}

TEST_F(Listing, ATimeStampedCopyAndTheCurrentFileBecomeOneItem) {
    file("doc.txt", "new content");
    setMTime("doc.txt", 1700000000);
    // A copy kept with its time in the name, older than the current file.
    QString stamped = "doc.txt";
    // Converts Unix seconds to 100-nanosecond ticks since 1601: 1600000000 + 11644473600 =
    // 13244473600 seconds, times 10000000. That is earlier than the 1700000000 given to the
    // current file.
    EncodeTimestampIntoName(stamped, (int64_t(1600000000) + 11644473600LL) * 10000000LL, u'/', true);
    // Were the name unchanged, the next write would replace doc.txt and there would be only one
    // file to merge.
    ASSERT_NE(stamped, "doc.txt");
    file(stamped, "old");
    ASSERT_EQ(list(), 1);
    const DirType* d = item("doc.txt");
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->Attached, nullptr);
    EXPECT_TRUE(d->Attached->contains("doc.txt"));
    EXPECT_TRUE(d->Attached->contains(stamped));
    // "new content" has 11 bytes and "old" has 3, so the size tells whose data the merged item
    // took.
    EXPECT_EQ(d->Size, 11);  // the newer file's data
    EXPECT_TRUE(p.FoundAnyMangledFilenames);
}

TEST_F(Listing, NonMatchingFilesAreKeptOnTheDestinationForDeletion) {
    p.StoredFileMasks = "*.txt";
    p.PrepareFileMasks(false);
    p.DeleteNonMatchingMasks = true;
    p.LeftToRight = true;
    file("a.txt");
    file("b.bin");
    // With LeftToRight set, the right side is the destination. There b.bin stays in the list,
    // flagged 0x800, so that it can be deleted.
    list(QString(), true);
    EXPECT_EQ(names(), QStringList({"a.txt", "b.bin"}));
    ASSERT_NE(item("b.bin"), nullptr);
    EXPECT_TRUE(item("b.bin")->EncFlags2 & 0x800);
    EXPECT_FALSE(item("a.txt")->EncFlags2 & 0x800);
    // On the source side the same file is dropped, and only the skipped flag and the filter count
    // record that it was there.
    list(QString(), false);
    EXPECT_EQ(names(), QStringList({"a.txt"}));
    EXPECT_TRUE(hadSkippedEntries);
    EXPECT_EQ(p.LeftFilteredFileCount, 1);
}

TEST_F(Listing, ExcludedLeftFileIsListedButNeverCopied) {
    p.StoredExcludeFileMasks = "*.tmp";
    p.PrepareFileMasks(false);
    file("a.tmp");
    file("b.txt");
    list();
    EXPECT_EQ(names(), QStringList({"a.tmp", "b.txt"}));
    // The excluded file keeps its place in the list and carries the flag 0x10000, which is what
    // holds it back from copying.
    EXPECT_TRUE(item("a.tmp")->EncFlags & 0x10000);
    EXPECT_FALSE(item("b.txt")->EncFlags & 0x10000);
    EXPECT_TRUE(p.GotADontCopyFlag);
    // Ignoring exclusions totally drops the file.
    p.ExcludeMasksIgnoreTotally = true;
    list();
    EXPECT_EQ(names(), QStringList({"b.txt"}));
}

TEST_F(Listing, AnUnreadableTopFolderFailsTheRun) {
    // Refusing the root itself makes the whole run fail and sets its report, in contrast to a
    // refused subfolder.
    walker->refused = root;
    EXPECT_EQ(list(), 0);
    EXPECT_TRUE(p.Failed);
    EXPECT_TRUE(p.HadAccessProblems);
    EXPECT_TRUE(p.LastRunReportSet);
    EXPECT_EQ(p.LastRunReport, "Error accessing folder " + root + ": " + WindowsErrorText(5));
}

TEST_F(Listing, AnUnreadableSubfolderOnlyAddsAFailedPath) {
    file("sub/a.txt");
    walker->refused = root + "/sub";
    EXPECT_EQ(list("/sub"), 0);
    EXPECT_FALSE(p.Failed);
    EXPECT_TRUE(skippedLevel);
    ASSERT_EQ(p.FailedPaths->size(), 1);
    // Only the start of the entry is compared: path, colon and error text. FailedWheres holds the
    // relative folder at the same index.
    EXPECT_TRUE(p.FailedPaths->at(0).startsWith(root + "/sub: " + WindowsErrorText(5)));
    EXPECT_EQ(p.FailedWheres->at(0), "/sub");
    EXPECT_TRUE(p.LastRunReport.isEmpty());
}

TEST_F(Listing, MissingSubfolderIsEmptyUnlessTheWalkerSaysItExists) {
    EXPECT_EQ(list("/gone"), 0);
    EXPECT_FALSE(skippedLevel);
    EXPECT_TRUE(p.FailedPaths->isEmpty());
    // A walker that reports 3 for a folder that does exist: an error.
    QDir().mkpath(root + "/there");
    walker->refused = root + "/there";
    walker->code = 3;
    // Code 3 alone does not make a folder count as missing. This one exists on disk, so the level
    // is skipped and a failed path is recorded.
    EXPECT_EQ(list("/there"), 0);
    EXPECT_TRUE(skippedLevel);
    EXPECT_EQ(p.FailedPaths->size(), 1);
}

TEST_F(Listing, VersionsFolderIsHidden) {
    file("old/a.txt");
    file("b.txt");
    p.NeedToExcludeVersionsFolder = true;
    p.RealVersionsFolder = "old";
    bool skipped = false, determined = false, sensitive = true, dirSensitive = true, skipLevel = false, found = false;
    tZQFolderTraverse* t = walker.get();
    // Calls the listing directly because list() keeps its foundVersions result to itself. The
    // items still go into files, so TearDown disposes of them.
    p.FindThemFiles(files, root, true, QString(), false, skipped, determined, sensitive, t, false, dirSensitive,
                    fileCount, folderCount, false, skipLevel, false, false, 1, false, found, dots, "*");
    EXPECT_TRUE(found);
    EXPECT_EQ(names(), QStringList({"b.txt"}));
}

// A walker that delivers a fixed series of items, as a remote listing can (one name twice).
class ScriptedWalker : public tZQWindowsFolderTraverse {
public:
    struct Item {
        QString name;
        int64_t size;
        TFileTime time;
    };
    std::vector<Item> items;
    size_t next = 0;
    int32_t FindFirst(const QString&, uint32_t, PDirType& F, bool, bool, bool, uint32_t, uint32_t) override {
        next = 0;
        // Restarts the series and takes the first item the same way as the later ones, so an empty
        // script ends at once with 18.
        return FindNext(F);
    }
    int32_t FindNext(PDirType& F) override {
        if (next >= items.size()) return 18;
        // One object is refilled for the whole series, unless the caller has taken it over and
        // passes null, in which case a new one is made.
        if (!F) F = new DirType;
        F->Init();
        F->Name = items[next].name;
        F->Size = items[next].size;
        F->Time = items[next].time;
        F->LinkCount = 1;
        ++next;
        return 0;
    }
    void FindClose(PDirType& F) override {
        delete F;
        F = nullptr;
    }
};

TEST_F(Listing, ANameDeliveredTwiceInARowBecomesOneItemWithBothStoredNames) {
    ScriptedWalker w;
    // Times count in 100-nanosecond ticks, so 3600 * 10000000 makes the second "a.txt" one hour
    // newer.
    const TFileTime older = 132000000000000000LL, newer = older + 3600LL * 10000000LL;
    w.items = {{"a.txt", 10, older}, {"a.txt", 20, newer}, {"b.txt", 5, older}};
    // This local variable hides the fixture's list(), and the result has to be disposed of at the
    // end of the test because TearDown knows only files.
    TDirList* list = nullptr;
    bool skipped = false, determined = false, sensitive = true, dirSensitive = true, skipLevel = false, found = false;
    tZQFolderTraverse* t = &w;
    EXPECT_EQ(p.FindThemFiles(list, "/remote", false, QString(), false, skipped, determined, sensitive, t, false,
                              dirSensitive, fileCount, folderCount, false, skipLevel, false, false, 1, false, found,
                              dots, "*"),
              2);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2);
    const DirType* a = list->at(0);
    EXPECT_EQ(a->Name, "a.txt");
    EXPECT_EQ(a->Size, 20);  // the newer one's data
    ASSERT_NE(a->Attached, nullptr);
    // Both deliveries carry the same stored name, so it appears once.
    EXPECT_EQ(*a->Attached, QStringList({"a.txt"}));
    DisposeOfDirList(list);
}

// A database whose close is observed; it stands open without a file.
class ClosingDatabase : public tIBOSyncDatabase {
public:
    // The results go through references into the test's own variables, because the object is
    // destroyed inside FreeStuff before they are checked.
    ClosingDatabase(IDatabaseOwner* owner, int& closed, TDateTime& closedWith, bool& incomplete)
        : tIBOSyncDatabase(owner), Closed(closed), ClosedWith(closedWith), Incomplete(incomplete) {
        Open = true;
    }
    bool CloseDatabase(bool CouldBeIncomplete, bool, TDateTime JobStartedAt) override {
        ++Closed;
        ClosedWith = JobStartedAt;
        Incomplete = CouldBeIncomplete;
        Open = false;
        return true;
    }

private:
    int& Closed;
    TDateTime& ClosedWith;
    bool& Incomplete;
};

TEST(PrepDatabase, FreeStuffClosesTheDatabaseOnceAndFillsAMissingStart) {
    TTestPrep p;
    int closed = 0;
    TDateTime closedWith = 0;
    bool incomplete = false;
    p.Database = std::make_unique<ClosingDatabase>(&p, closed, closedWith, incomplete);
    // A start of 0 counts as missing and is replaced by LastRun, 45000.5, before the database is
    // closed, since the close receives that value.
    p.StartedAt = 0;
    p.LastRun = 45000.5;
    p.UserHasClickedSkipOrAbort = true;
    p.FreeStuff(false);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(p.StartedAt, 45000.5);
    EXPECT_EQ(closedWith, 45000.5);
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(p.Database, nullptr);
    // The first call left Database null, so the second finds nothing to close.
    p.FreeStuff(false);
    EXPECT_EQ(closed, 1);
}

TEST_F(Listing, VersionsFolderAttachesOlderVersionsToTheirEntries) {
    file("old/a.txt", "older");
    file("old/sub/b.txt", "older b");
    // No entry matches this file, so the scan has to pass over it without attaching it anywhere.
    file("old/zzz.txt", "no entry");
    p.RealVersionsFolder = "old";
    auto* a = new TFileListEntry;
    a->SetRelativeFolder("");
    a->SetName("a.txt");
    a->SetRightExists(true);
    auto* b = new TFileListEntry;
    b->SetRelativeFolder("/sub");
    b->SetName("b.txt");
    b->SetRightExists(true);
    p.FileList->append(a);
    p.FileList->append(b);
    p.ScanVersionsFolder("", root + "/old", root, "", true, 0, walker.get());
    ASSERT_NE(a->GetAlternates(), nullptr);
    EXPECT_EQ(*a->GetAlternates(), QStringList({"a.txt", "old/a.txt"}));
    ASSERT_NE(b->GetAlternates(), nullptr);
    // The entry's own name comes first, then the version. The file lies at old/sub/b.txt but is
    // recorded as old/b.txt, without the subfolder.
    EXPECT_EQ(*b->GetAlternates(), QStringList({"b.txt", "old/b.txt"}));
    // The listing's temporary settings are put back.
    EXPECT_FALSE(p.OnlySelected);
    EXPECT_FALSE(p.CopyBackupFiles);
}

}  // namespace
