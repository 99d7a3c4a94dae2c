// Older versions: made by the copier's overwrites and by deletions, where they are put, their
// rotation, a failed version that keeps its file, the clean-up of surplus versions and of invalid
// incremental versions, and versions on a remote side.
#include "file_actions_support.h"

#include "copy/file_copy_class.h"
#include "filesystem/name_encoding.h"

#include <sys/stat.h>

namespace {

// Gives 0 when stat fails, so two missing paths would compare equal. A comparison of inodes proves
// something only after both files have been read, as the in-place test does.
ino_t InodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

class OlderVersionsTest : public FileActionsTest {
protected:
    // The base set-up has to run first, because the lines after it write through Run. The limit of
    // three versions is what the rotation test counts on.
    void SetUp() override {
        FileActionsTest::SetUp();
        Run->MultipleVersions = true;
        Run->MaxVersions = 3;
    }
    // Copies left/Name over right/Name with the run's own copier, as the copy pass does.
    int64_t CopyOver(const QString& Name, const QByteArray& Content) {
        const QString from = Make(QStringLiteral("left/") + Name, Content);
        const QString to = Right + u'/' + Name;
        TFileListEntry entry;
        entry.SetName(Name);
        entry.SetLeftAW(Left);
        entry.SetRightAW(Right);
        entry.CopyMode = cmLeftToRight;
        entry.SetHasLeftData(true);
        entry.SetHasRightData(true);
        entry.SetLeftExists(true);
        entry.SetRightExists(true);
        // Each call gets a new copier, so only Run and the files on disk carry over from one
        // overwrite to the next.
        TFileCopyClass copier(Run.get());
        return copier.FileCopy(QStringLiteral("L->R"), Name, QString(), from, to, Right, Left, Right, false,
                               Run->SR->FoldersCreatedR, Run->SR->FilesRenamedR, Run->SR->FilesDeletedL,
                               QFileInfo(from).size(), QFileInfo(to).size(), QFileInfo(from).size(), 0, 0, 0, 0, false,
                               &entry, nullptr, nullptr, true, false, false, cmLeftToRight, true);
    }
    // Deletes a right-side file the way a deletion of an entry does, versions allowed.
    int64_t DeleteKeepingVersion(const QString& File, const QString& Base, tZQFolderTraverse* Walker = nullptr) {
        int32_t deleted = 0;
        return DeleteRight(File, Base, true, deleted, 0, Walker, true);
    }
};

// Each overwrite moves the previous content to number 1 and shifts the others up. After the
// fourth, contents 3, 2 and 1 hold numbers 1, 2 and 3, and content 0 would need number 4, which is
// over the limit.
TEST_F(OlderVersionsTest, FourOverwritesKeepThreeVersionsNewestFirst) {
    Make(QStringLiteral("right/report.doc"), "content 0");
    // A failed copy ends the test at once, because the numbering after it would be off by one and
    // every later check would mislead.
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(CopyOver(QStringLiteral("report.doc"), "content " + QByteArray::number(i)), 0);
    const auto version = [this](int n) { return Right + QStringLiteral("/report.$%1$.doc").arg(n); };
    EXPECT_EQ(ReadTestFile(Right + QStringLiteral("/report.doc")), QByteArray("content 4"));
    EXPECT_EQ(ReadTestFile(version(1)), QByteArray("content 3"));
    EXPECT_EQ(ReadTestFile(version(2)), QByteArray("content 2"));
    EXPECT_EQ(ReadTestFile(version(3)), QByteArray("content 1"));
    EXPECT_FALSE(Exists(version(4)));
    // One current file plus three versions. Counting the files also catches the first content
    // surviving under some unexpected name.
    EXPECT_EQ(QDir(Right).entryList(QDir::Files).size(), 4) << "the first content is gone";
    EXPECT_TRUE(
        LogText().contains(QStringLiteral("MOVE ") + Right + QStringLiteral("/report.doc\r\n     -> ") + version(1)))
        << LogText().toStdString();
    // One for each overwrite: shifting the older versions to higher numbers does not add to this
    // count.
    EXPECT_EQ(Run->SR->FilesRenamedR, 4);
}

// The version of a file about to be replaced is a second name of it: the file's own path never
// stands empty, whenever the run may be stopped. A destination the copier overwrites in place
// gets a copy instead, so that the version keeps its content.
TEST_F(OlderVersionsTest, OverwriteKeepsTheDestinationInPlace) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "overwritten in place" : "replaced by a rename");
        // Both passes use the same content, so a version left over from the first pass could
        // satisfy the checks of the second.
        QDir(Right).removeRecursively();
        const QString dest = Make(QStringLiteral("right/f.txt"), "old");
        Run->CreateNewByOpeningExisting = inPlace;
        int32_t folders = 0, renamed = 0;
        ASSERT_TRUE(Run->HandleMultipleVersions(dest, Right, folders, renamed, nullptr, 0, false, true, nullptr, true));
        const QString version = Right + QStringLiteral("/f.$1$.txt");
        EXPECT_EQ(ReadTestFile(dest), QByteArray("old"));
        EXPECT_EQ(ReadTestFile(version), QByteArray("old"));
        // Equal inodes mean a hard link, expected when the destination will be replaced by a
        // rename. Writing in place changes the data behind every link, so there the version must
        // have an inode of its own.
        EXPECT_EQ(InodeOf(dest) == InodeOf(version), !inPlace);
        EXPECT_EQ(renamed, 1);
    }
}

TEST_F(OlderVersionsTest, DeletionPutsTheVersionWhereTheProfileSays) {
    struct Case {
        const char* what;
        bool useFolder, subfolder, tree;
        const char* folder;   // RealVersionsFolder; "@" stands for the test's folder
        const char* version;  // relative to the test's folder
    };
    // For a file in data/A, a relative folder name lands in A itself with the subfolder flag,
    // repeats A below the base with the tree flag, and lies directly below the base with neither.
    // An absolute folder wins over the subfolder flag.
    const Case cases[] = {
        {"beside the file", false, false, false, "", "data/A/f.$1$.txt"},
        {"in a subfolder of each folder", true, true, false, "Versions", "data/A/Versions/f.$1$.txt"},
        {"in one absolute folder taken as it is", true, true, false, "@/vabs", "vabs/f.$1$.txt"},
        {"in a tree below the base", true, false, true, "Tree", "data/Tree/A/f.$1$.txt"},
        {"in one folder below the base", true, false, false, "Plain", "data/Plain/f.$1$.txt"},
    };
    const QString base = Path(QStringLiteral("data"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The content is the name of the case, so a version read back later is known to come from
        // this pass.
        const QString file = Make(QStringLiteral("data/A/f.txt"), c.what);
        Run->UseVersionsFolder = c.useFolder;
        Run->OlderSubfolder = c.subfolder;
        Run->OlderTree = c.tree;
        // Turns "@/vabs" into an absolute path inside the test's folder; names without "@" stay
        // relative.
        Run->RealVersionsFolder = QString::fromLatin1(c.folder).replace(u'@', dir_.path());
        EXPECT_EQ(DeleteKeepingVersion(file, base), 0);
        EXPECT_FALSE(Exists(file));
        const QString version = Path(QString::fromLatin1(c.version));
        EXPECT_EQ(ReadTestFile(version), QByteArray(c.what));
        // The folder calculated on its own must agree with the place where the deletion really put
        // the version.
        EXPECT_EQ(Run->CalcOlderVersionsFolder(file, base, nullptr), QFileInfo(version).path());
    }
    EXPECT_FALSE(LogText().contains(QStringLiteral("DELETE R"))) << "a version is no deletion";

    // A file that is gone already leaves the versions as they are numbered.
    Run->UseVersionsFolder = false;
    // Only the version is created, never g.txt itself. If the rotation ran before noticing that,
    // number 1 would be shifted to 2 and leave a gap.
    const QString version = Make(QStringLiteral("data/A/g.$1$.txt"), "version 1");
    EXPECT_EQ(DeleteKeepingVersion(Path(QStringLiteral("data/A/g.txt")), base), 0);
    EXPECT_EQ(ReadTestFile(version), QByteArray("version 1"));
    EXPECT_FALSE(Exists(Path(QStringLiteral("data/A/g.$2$.txt"))));
    EXPECT_FALSE(LogText().contains(QStringLiteral("MOVE ERROR")));
}

TEST_F(OlderVersionsTest, AFailedVersionKeepsTheFileWhereItIs) {
    // Points the desktop trash into the test's folder, so that a file recycled by mistake shows up
    // under xdg/Trash/files and not in the user's own trash.
    EnvVarScope xdg("XDG_DATA_HOME", QFile::encodeName(Path(QStringLiteral("xdg"))));
    const QString file = Make(QStringLiteral("right/report.doc"), "keep me");
    FailRenames(QStringLiteral("report.$1$.doc"), EACCES);
    // The refused rename comes back as 5, not as the errno value, and the log line below carries
    // the same number. The deletion must stop there: going on would lose the content that no
    // version holds.
    EXPECT_EQ(DeleteKeepingVersion(file, Right), 5);
    EXPECT_EQ(ReadTestFile(file), QByteArray("keep me"));
    EXPECT_FALSE(Exists(Path(QStringLiteral("xdg/Trash/files/report.doc")))) << "not recycled";
    EXPECT_FALSE(Exists(Right + QStringLiteral("/report.$1$.doc")));
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("MOVE ERROR 5, "))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("DELETE R"))) << log.toStdString();
}

// A right side whose names carry the file's time keeps its versions as alternates of the entry.
TEST_F(OlderVersionsTest, CleanUpRemovesTheOldestSurplusVersions) {
    Run->StoreTimestampInFileNameR = true;
    QStringList names;
    // Days 1 to 5 give names ordered from oldest to newest, so names.last() stands for the current
    // file and the four before it are its older versions. The step of 864000000000 is one day in
    // units of 100 ns.
    for (int day = 1; day <= 5; ++day) {
        QString name = QStringLiteral("report.doc");
        EncodeTimestampIntoName(name, 132223104000000000 + int64_t(day) * 864000000000, u'/', true);
        names << name;
        Make(QStringLiteral("right/") + name, name.toLatin1());
    }
    TFileListEntry entry;
    entry.SetName(QStringLiteral("report.doc"));
    entry.SetRightAW(Right);
    entry.SetHasRightData(true);
    // The entry gets a list of its own, so names still holds all five for the comparisons below.
    entry.SetAlternates(new QStringList(names));
    bool logged = false;
    // Keeps two older versions besides the current file: of the four, names[0] and names[1] go,
    // while names[2], names[3] and the current names[4] stay.
    Run->KeepOnlyAlternateFilesR(2, false, &entry, Right, Right + u'/' + names.last(), QString(), logged);
    EXPECT_FALSE(Exists(Right + u'/' + names[0]));
    EXPECT_FALSE(Exists(Right + u'/' + names[1]));
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(Exists(Right + u'/' + names[i])) << i;
    // The entry's list has to shrink along with the folder, or later steps would look for files
    // that are gone. The current file remains in it.
    EXPECT_EQ(*entry.GetAlternates(), names.mid(2));
    EXPECT_EQ(Run->SR->OlderVersionsDeletedR, 2);
    EXPECT_EQ(Run->SR->FilesDeletedR, 0) << "older versions are no deletions of the run";
    EXPECT_TRUE(logged);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Cleaning up older versions for ") + Right + u'/' + names.last()));
    EXPECT_TRUE(log.contains(QStringLiteral("   (deleted 2 of 4 older versions for ") + names.last() + u')'))
        << log.toStdString();
}

TEST_F(OlderVersionsTest, InvalidIncrementalVersionsGoWithTheirChain) {
    // Builds the name of version n, which needs version dependsOn to be restored; the base is
    // number 0 and passes -1, as it depends on nothing.
    const auto increment = [](uint32_t n, int32_t dependsOn) {
        return MakeVersionedFileName(QStringLiteral("data.bin"), EncPackage, 0, 100, 0, u'/', 100, 1, n, 7, dependsOn,
                                     0);
    };
    const QString base = increment(0, -1), first = increment(1, 0), second = increment(2, 1);
    // The chain is read from the names alone here, so the test is pointless unless number and
    // dependency really appear in them.
    ASSERT_TRUE(second.contains(QStringLiteral(".i7.n2.o1.")));
    struct Case {
        const char* what;
        QStringList present;
        bool result;
        QStringList remaining;
    };
    // With the whole chain present, the invalid second version takes the first along and the walk
    // stops at the base. With the first missing the result is false, yet the second is deleted all
    // the same.
    const Case cases[] = {
        {"the chain ends at the base", {base, first, second}, true, {base}},
        {"the version it depends on is missing", {second}, false, {}},
    };
    TFileListEntry entry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(Right).removeRecursively();
        QDir().mkpath(Right);
        for (const QString& name : c.present) Make(QStringLiteral("right/") + name, "x");
        // The call removes deleted names from this list, so it works on a copy and the list is
        // compared with the folder afterwards.
        QStringList all = c.present;
        EXPECT_EQ(Run->DeleteInvalidFiles(&entry, second, QString(), &all), c.result);
        EXPECT_EQ(QDir(Right).entryList(QDir::Files, QDir::Name), c.remaining);
        EXPECT_EQ(all, c.remaining);
    }
}

// A remote side: the first free number, the file's time in the version's name, and the version
// among the entry's alternates.
TEST_F(OlderVersionsTest, RemoteVersionTakesTheFirstFreeNumber) {
    TRemoteWalkerDouble walker;
    const TFileTime time = 132223104000000000;
    // The encoding changes its argument, hence the copy. The same time is used for every name, so
    // stamped names differ only in their number.
    const auto stamped = [time](const QString& name) {
        QString s = name;
        EncodeTimestampIntoName(s, time, u'/', false);
        return s;
    };
    walker.AddFile(QStringLiteral("/base/A/r.doc"), "current");
    // Occupies the name the new version would take first, which forces the step to r-2.doc with
    // the same stamp.
    walker.AddFile(stamped(QStringLiteral("/base/A/r.doc")), "first version");
    TFileListEntry entry;
    int32_t folders = 0, renamed = 0;
    // The call gets full URLs, while the walker double knows its files by the path after the host.
    ASSERT_TRUE(Run->HandleMultipleVersions(QStringLiteral("ftp://host/base/A/r.doc"),
                                            QStringLiteral("ftp://host/base"), folders, renamed, &walker, time, false,
                                            true, &entry, true));
    const QString second = stamped(QStringLiteral("/base/A/r-2.doc"));
    EXPECT_TRUE(walker.HasFile(second)) << walker.Calls().join(u'\n').toStdString();
    EXPECT_EQ(walker.Content(second), "current");
    // Unlike a local overwrite, the remote one moves the file away, so its own path is empty until
    // the new content arrives.
    EXPECT_FALSE(walker.HasFile(QStringLiteral("/base/A/r.doc")));
    EXPECT_EQ(walker.Content(stamped(QStringLiteral("/base/A/r.doc"))), "first version");
    // The rename gave the version the file's time.
    EXPECT_EQ(walker.Stamp(second), time);
    ASSERT_TRUE(entry.GetAlternates());
    // The entry had no alternates before the call; it now has a list with the bare file name,
    // without the folder.
    EXPECT_EQ(*entry.GetAlternates(), QStringList{second.mid(second.lastIndexOf(u'/') + 1)});
    EXPECT_EQ(renamed, 1);
    EXPECT_TRUE(LogText().contains(QStringLiteral("MOVE ftp://host/base/A/r.doc\r\n     -> ")));
}

// The incremental versions from a time on go, each with the versions it depends on; older ones stay.
TEST_F(OlderVersionsTest, LatestIncrementalVersionsGoFromATimeOn) {
    const TFileTime day = 864000000000, start = 132223104000000000;
    // Version n is stamped n days after the start, so time order and chain order are the same.
    const auto increment = [&](uint32_t n, int32_t dependsOn) {
        return MakeVersionedFileName(QStringLiteral("data.bin"), EncPackage | EncTimestamp | EncTimestampUTC, 0, 100,
                                     start + n * day, u'/', 100, 1, n, 7, dependsOn, 0);
    };
    const QString base = increment(0, -1), first = increment(1, 0), second = increment(2, 1);
    for (const QString& name : {base, first, second}) Make(QStringLiteral("right/") + name, "x");
    TFileListEntry entry;
    entry.SetAlternates(new QStringList{base, first, second});
    // The limit is exactly the second version's time, which shows that it is inclusive. The first
    // version is a day older and goes only because the second depends on it; the base is kept.
    EXPECT_TRUE(Run->DeleteLatestFilesAndDependencies(&entry, QString(), start + 2 * day));
    EXPECT_EQ(QDir(Right).entryList(QDir::Files, QDir::Name), (QStringList{base}));
    EXPECT_EQ(*entry.GetAlternates(), QStringList{base});
}

// A right file under an encoded name that the copy replaced by its plain name becomes an older
// version in the versions folder.
TEST_F(OlderVersionsTest, AnEncodedRightFileReplacedByThePlainOneGoesIntoTheVersionsFolder) {
    Run->UseVersionsFolder = Run->OlderSubfolder = true;
    Run->RealVersionsFolder = QStringLiteral("V");
    // Nothing in this test scans the right side, so the flag is set by hand.
    Run->FoundAnyMangledFilenames = true;
    QString encoded = QStringLiteral("f.txt");
    EncodeTimestampIntoName(encoded, 132223104000000000, u'/', true);
    Make(QStringLiteral("right/") + encoded, "before");
    Make(QStringLiteral("right/f.txt"), "now");
    TFileListEntry entry;
    entry.SetName(QStringLiteral("f.txt"));
    entry.SetRightAW(Right);
    entry.SetHasRightData(true);
    // The entry now bears the plain name, and the original name is the link to the file still
    // lying under the encoded one.
    entry.SetOriginalName(encoded, false);
    Run->CleanupOlderVersionsFor(&entry, Right + QStringLiteral("/f.txt"));
    // The version keeps its encoded name and gets no number. The second check lists files only, so
    // folder V does not appear in it.
    EXPECT_EQ(ReadTestFile(Right + QStringLiteral("/V/") + encoded), QByteArray("before"));
    EXPECT_EQ(QDir(Right).entryList(QDir::Files), QStringList{QStringLiteral("f.txt")});
}

}  // namespace
