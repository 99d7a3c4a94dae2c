// Entries built item by item: the additional items of a selection, single items completed by
// asking each side (locally, by an encoded right name, or through a remote walker), the marking of
// changed existence below a folder, inherited security, the chains of incremental versions and the
// real-time helpers.
#include "database/database_test_support.h"
#include "walk_test_support.h"

#include "filesystem/file_time_compare.h"
#include "foundation/date_time.h"
#include "foundation/folders.h"
#include "profile/sync_selection.h"
#include "remote_walker_double.h"

#include <QSet>

namespace {

// Each test starts with both sides scanned and a fresh run log. closeRunLog hands back the text
// and ends that log, so a test that wants to read further lines has to call openRunLog again
// first.
class IndividualItems : public WalkFixture {
protected:
    void SetUp() override {
        WalkFixture::SetUp();
        openRunLog();
        p.ScanLeft = p.ScanRight = true;
    }
    void additional(const QStringList& items) {
        if (!p.Selection) p.Selection.reset(new tSyncSelection);
        p.Selection->AdditionalItems = std::make_unique<TWideStringList>();
        for (const QString& item : items) p.Selection->AdditionalItems->Add(item);
    }
    void processAdditional() { p.ProcessAdditionalItems(false, left, right, p.LeftAW, p.RightAW); }
};

TEST_F(IndividualItems, AnAdditionalItemBringsTheFoldersAboveItAndIsCopied) {
    file("left/a/b/c.txt", "content");
    additional({"a/b/c.txt"});
    processAdditional();
    EXPECT_EQ(paths(), (QStringList{"/a", "/a/b", "/a/b/c.txt"}));
    EXPECT_TRUE(entry("/a")->GetIsFolder());
    EXPECT_TRUE(entry("/a/b")->GetIsFolder());
    TFileListEntry* c = entry("/a/b/c.txt");
    EXPECT_TRUE(c->GetLeftExists());
    EXPECT_FALSE(c->GetRightExists());
    EXPECT_EQ(c->LeftSize, 7);
    EXPECT_EQ(c->CopyMode, cmLeftToRight);
    EXPECT_EQ(c->Depth, 2);
    EXPECT_EQ(p.EntryCount, 3);
    EXPECT_EQ(p.LeftOrphans, 3);
    EXPECT_EQ(p.LeftTotalFileCount, 1);
    EXPECT_EQ(p.LeftFolderCount, 2);
    // The preview takes it as a file to copy.
    p.PrepareSyncPreview(true, false);
    EXPECT_EQ(c->CopyMode, cmLeftToRight);
    EXPECT_TRUE(c->ActionFlags & afPreviewMark2);
    EXPECT_TRUE(c->ActionFlags & afPreviewMark3);

    // Items already listed are not added again.
    processAdditional();
    EXPECT_EQ(p.EntryCount, 3);
}

// Naming the folder alone is enough to have the contents of both sides listed and compared. A file
// found on one side goes to the other, while two.txt, with the same content and time on both,
// needs no action.
TEST_F(IndividualItems, AnAdditionalFolderHasItsContentsListed) {
    file("left/f/one.txt");
    file("left/f/sub/two.txt", "x", 1600000000);
    file("right/f/sub/two.txt", "x", 1600000000);
    file("right/f/three.txt");
    additional({"f"});
    processAdditional();
    EXPECT_EQ(paths().first(), QStringLiteral("/f"));
    EXPECT_EQ(mode("/f/one.txt"), cmLeftToRight);
    EXPECT_EQ(mode("/f/three.txt"), cmRightToLeft);
    EXPECT_EQ(mode("/f/sub/two.txt"), cmNot);
}

// The entry keeps the plain name and remembers the encoded one as its other name. Its right time
// comes from the name, not from the time the file has on disk.
TEST_F(IndividualItems, AnEncodedRightCopyIsFoundByItsPlainName) {
    p.StoreTimestampInFileNameR = true;
    file("left/report.pdf", "new pdf");
    file("right/report.d20210304-t050607.pdf", "old");
    additional({"report.pdf"});
    processAdditional();
    TFileListEntry* e = entry("/report.pdf");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->GetRightExists());
    EXPECT_TRUE(e->GetHasRightData());
    TDateTime local = 0;
    // The name holds local time, 2021-03-04 05:06:07. Building the expected value through the
    // conversion to UTC keeps the test independent of the machine's time zone.
    ASSERT_TRUE(TryEncodeDateTime(2021, 3, 4, 5, 6, 7, 0, local));
    EXPECT_EQ(e->RightTime, DateTimeToFileTimeUTC(local));
    EXPECT_EQ(e->GetOtherName(), QStringLiteral("report.d20210304-t050607.pdf"));
    EXPECT_EQ(e->Flags & EncTimestamp, EncTimestamp);

    // A copy whose plain name differs in case is another file.
    file("left/notes.pdf", "new notes");
    file("right/Notes.d20210304-t050607.pdf", "old");
    additional({"notes.pdf"});
    processAdditional();
    TFileListEntry* n = entry("/notes.pdf");
    ASSERT_NE(n, nullptr);
    EXPECT_FALSE(n->GetRightExists());
    EXPECT_EQ(n->CopyMode, cmLeftToRight);
}

TEST_F(IndividualItems, AMonitoredFileMissingOnTheRight) {
    file("left/m.txt");
    auto* e = new TFileListEntry;
    p.FileList->append(e);
    e->CopyMode = cmLeftToRight;
    bool isFolder = false;
    const TFileTime seen = 130000000000000000LL;
    EXPECT_TRUE(p.CompleteIndividualItem(e, true, false, true, true, isFolder, &seen, 1, "m.txt", "", "m.txt",
                                         "m.txt"));
    EXPECT_TRUE(e->GetLeftExists());
    EXPECT_TRUE(e->GetLeftExistChanged());
    EXPECT_EQ(e->LeftTime, seen);
    EXPECT_EQ(e->LeftSize, 1);
    EXPECT_FALSE(e->GetRightExists());
    EXPECT_FALSE(e->GetHasRightData());
    EXPECT_EQ(p.LeftOrphans, 1);
    EXPECT_EQ(p.RightOrphans, 0);

    // A deletion on the left whose right side was not looked at is carried out there.
    auto* d = new TFileListEntry;
    p.FileList->append(d);
    d->CopyMode = cmDelete;
    p.RightToLeft = false;
    p.StoreTimestampInFileNameR = false;
    isFolder = false;
    // A right side marked as FTP without a walker can't be asked. The entry must still count as
    // existing there with data, or the deletion would have nothing to act on.
    p.RightTraverser.reset();
    p.RightIsFTP = true;
    p.CompleteIndividualItem(d, true, false, false, true, isFolder, nullptr, 0, "gone.txt", "", "gone.txt",
                             "gone.txt");
    EXPECT_TRUE(d->GetRightExists());
    EXPECT_TRUE(d->GetHasRightData());
}

TEST_F(IndividualItems, ARemoteSideIsAskedThroughItsWalker) {
    auto remote = std::make_unique<TRemoteWalkerDouble>(&p);
    TRemoteWalkerDouble* r = remote.get();
    p.RealRightPath = QStringLiteral("ftp://host/base");
    p.RightIsFTP = true;
    p.RightTraverser = std::move(remote);
    const TFileTime time = 131000000000000000LL;
    r->AddFile(QStringLiteral("/base/sub/r.txt"), QByteArray(42, 'r'), time);
    r->AddFolder(QStringLiteral("/base/dir"));
    file("left/sub/r.txt");

    // Adds an undetermined entry and completes it with no hints: no time, no size, and isFolder
    // false. What the entry holds afterwards has therefore come from asking the sides. An empty
    // sub gives the bare name as relative path, otherwise sub and name are joined, as in
    // sub/r.txt.
    auto complete = [&](const QString& sub, const QString& name) {
        auto* e = new TFileListEntry;
        e->CopyMode = cmUndetermined;
        p.FileList->append(e);
        bool isFolder = false;
        const QString rel = sub.isEmpty() ? name : sub + u'/' + name;
        p.CompleteIndividualItem(e, false, false, false, false, isFolder, nullptr, 0, name, sub, name, rel);
        return e;
    };
    TFileListEntry* e = complete("sub", "r.txt");
    EXPECT_TRUE(e->GetLeftExists());
    EXPECT_TRUE(e->GetRightExists());
    EXPECT_EQ(e->RightSize, 42);
    EXPECT_EQ(e->RightTime, time);

    TFileListEntry* dir = complete("", "dir");
    EXPECT_TRUE(dir->GetRightExists());
    EXPECT_TRUE(dir->GetRightIsFolder());
    EXPECT_TRUE(dir->GetIsFolder());

    TFileListEntry* missing = complete("", "none.txt");
    EXPECT_FALSE(missing->GetRightExists());
    EXPECT_TRUE(closeRunLog().contains("Does not seem to exist: ftp://host/base/none.txt"));

    // A failure the walker passes on (an unverified server) is logged, and the item counts as
    // missing.
    openRunLog();
    // The same file was found a moment ago, so its absence now is due to the failure alone. The
    // log was reopened before this because the check above had closed it.
    r->Server.Raise<EZQFTPError>("cwd", 0, QStringLiteral("Could not verify server certificate"));
    TFileListEntry* failed = complete("sub", "r.txt");
    EXPECT_FALSE(failed->GetRightExists());
    const QString log = QString::fromUtf8(closeRunLog());
    EXPECT_TRUE(log.contains("Checking ftp://host/base/sub/r.txt  -> error Could not verify server certificate"))
        << log.toStdString();
}

// The marking starts after the folder's own entry and ends at the first entry outside the folder.
// It relies on the contents standing together in the list: /dd/z.txt shares the letters /d but
// lies elsewhere, and /d/after.txt behind it is no longer reached.
TEST_F(IndividualItems, ExistenceChangesMarkTheEntriesBelowAFolderOnly) {
    const auto list = [this](std::initializer_list<const char*> Paths) {
        p.DisposeOfFileList();
        p.FileList = std::make_unique<TFileList>();
        for (const char* path : Paths) {
            auto* e = new TFileListEntry;
            const QString s = QString::fromLatin1(path);
            const qsizetype slash = s.lastIndexOf(u'/');
            e->SetRelativeFolder(s.left(slash));
            e->SetName(s.mid(slash + 1));
            e->NormalizeFolderPath();
            p.FileList->append(e);
        }
    };
    list({"/d", "/d/x.txt", "/d/e/y.txt", "/dd/z.txt", "/d/after.txt"});
    p.SetLRExistChangedForChildren(0, true, false);
    EXPECT_FALSE((*p.FileList)[0]->GetLeftExistChanged());
    EXPECT_TRUE((*p.FileList)[1]->GetLeftExistChanged());
    EXPECT_TRUE((*p.FileList)[2]->GetLeftExistChanged());
    EXPECT_FALSE((*p.FileList)[2]->GetRightExistChanged());
    EXPECT_FALSE((*p.FileList)[3]->GetLeftExistChanged());
    EXPECT_FALSE((*p.FileList)[4]->GetLeftExistChanged());

    // A folder spelled in other letters is another folder.
    list({"/d", "/D/x.txt", "/d/y.txt"});
    p.SetLRExistChangedForChildren(0, true, true);
    EXPECT_FALSE((*p.FileList)[1]->GetLeftExistChanged());
    EXPECT_FALSE((*p.FileList)[2]->GetLeftExistChanged());
}

// GotParentSecurityFor names the folder whose security ParentSecurity holds, so items in the same
// folder can share one read. It changes when an item with another parent comes: left/p/q gives
// left/p, and left/p gives left. The root leaves it as it was.
TEST_F(IndividualItems, TheParentsSecurityIsReadOncePerParentFolder) {
    folder("left/p/q");
    ZQFileSecurityObject child;
    ASSERT_TRUE(child.ReadFromItem(left + "/p/q"));
    p.ProcessInheritance(child, left + "/p/q", true);
    EXPECT_EQ(p.GotParentSecurityFor, left + "/p");
    EXPECT_FALSE(p.ParentSecurity.IsEmpty());
    // A root has no parent to inherit from.
    ZQFileSecurityObject root;
    p.ProcessInheritance(root, QStringLiteral("/"), true);
    EXPECT_EQ(p.GotParentSecurityFor, left + "/p");
    p.ProcessInheritance(child, left + "/p", true);
    EXPECT_EQ(p.GotParentSecurityFor, left);
}

TEST_F(IndividualItems, RealTimeHelpersIgnoreTemporaryFilesAndReadItemStates) {
    EXPECT_TRUE(p.IgnoreRealTimeTempFile(left + "/~lock.doc", false, false));
    EXPECT_TRUE(p.IgnoreRealTimeTempFile(left + "/x.$2$.txt", false, false));
    EXPECT_FALSE(p.IgnoreRealTimeTempFile(left + "/~lock.doc", true, false));
    EXPECT_FALSE(p.IgnoreRealTimeTempFile(left + "/plain.doc", false, false));
    p.RealTimeIgnoreTempFiles = false;
    EXPECT_FALSE(p.IgnoreRealTimeTempFile(left + "/~lock.doc", false, false));
    EXPECT_TRUE(closeRunLog().contains("Ignoring temp file: " + (left + "/~lock.doc").toUtf8()));
    openRunLog();

    file("left/s/a.txt", "abc");
    int64_t size = 0;
    bool exists = false, isFolder = true;
    TFileTime time = 0;
    p.GetChangedItemState(left + "/s/a.txt", false, size, exists, isFolder, time);
    EXPECT_EQ(size, 3);
    EXPECT_TRUE(exists);
    EXPECT_FALSE(isFolder);
    EXPECT_NE(time, 0);
    // The file is still on disk, yet with the second argument set it is reported as gone, with a
    // size of -1.
    p.GetChangedItemState(left + "/s/a.txt", true, size, exists, isFolder, time);
    EXPECT_EQ(size, -1);
    EXPECT_FALSE(exists);
    // The second argument is looked up relative to the item given first: .. leads to an existing
    // folder, and b.txt was never made beside a.txt.
    p.GetSiblingItemState(left + "/s/a.txt", "..", size, exists, isFolder, time);
    EXPECT_TRUE(exists);
    EXPECT_TRUE(isFolder);
    p.GetSiblingItemState(left + "/s/a.txt", "b.txt", size, exists, isFolder, time);
    EXPECT_FALSE(exists);
}

// ---- Chains of incremental versions.

struct SyntheticChains : DatabaseTest {
    // Plays the host that reads a dependency out of a package. It records the full path it was
    // asked for but answers by the bare file name, and a name without an entry in FromZip gives an
    // empty answer.
    struct Host : TTestPrep {
        QMap<QString, QString> FromZip;
        QStringList Asked;
        QString GetDependsOnPathNameFromZip(const QString& ParentFile) override {
            Asked << ParentFile;
            const QString name = ParentFile.mid(ParentFile.lastIndexOf(u'/') + 1);
            return FromZip.value(name);
        }
    } p;
    TFileListEntry rec;
    // Three versions that form one chain. The number after o names the n of the version built
    // upon: n2 needs n1, n1 needs n0, and n0 has no o part because it is full.
    const QString last = QStringLiteral("f.txt.i5.n2.o1.k0.s10.zip");
    const QString n1 = QStringLiteral("f.txt.i5.n1.o0.k0.s10.zip");
    const QString n0 = QStringLiteral("f.txt.i5.n0.k6.s10.zip");

    void SetUp() override {
        DatabaseTest::SetUp();
        p.ThisRightPath = QStringLiteral("/r");
        rec.SetName(QStringLiteral("f.txt"));
        rec.SetRelativeFolder(QStringLiteral("/w"));
    }
    // As a member, p outlives TearDown, so the database is released by hand before the base
    // fixture cleans up.
    void TearDown() override {
        p.Database.reset();
        DatabaseTest::TearDown();
    }
};

// Here n2 leads to n1 and n1 to n0. With n1 left out the full version is still listed, but the gap
// can't be jumped. Without a list no base can be found, which matters just for versions that need
// one.
TEST_F(SyntheticChains, AChainIsCompleteWhenItReachesAFullVersion) {
    const QStringList all{last, n1, n0};
    EXPECT_TRUE(p.VerifySyntheticCompleteness(rec, last, "/w", &all));
    const QStringList without{last, n0};
    EXPECT_FALSE(p.VerifySyntheticCompleteness(rec, last, "/w", &without));
    EXPECT_FALSE(p.VerifySyntheticCompleteness(rec, last, "/w", nullptr));
    // A full version needs nothing else.
    EXPECT_TRUE(p.VerifySyntheticCompleteness(rec, n0, "/w", nullptr));
    EXPECT_TRUE(p.VerifySyntheticCompleteness(rec, QStringLiteral("f.txt"), "/w", nullptr));
}

TEST_F(SyntheticChains, ACircleOfDependenciesIsBrokenNotEndless) {
    // n1 names n2 as its base: n2 -> n1 -> n2 -> ...
    const QStringList circle{last, QStringLiteral("f.txt.i5.n1.o2.k0.s10.zip"), n0};
    EXPECT_FALSE(p.VerifySyntheticCompleteness(rec, last, "/w", &circle));
}

TEST_F(SyntheticChains, AMissingLinkIsTakenFromTheDatabaseOrTheHostsPackages) {
    // The extra .part keeps this name from being matched by its numbers as the base of last, so
    // being listed isn't enough; the link has to be told by another source.
    const QString odd = QStringLiteral("f.txt.i5.n1.o0.k0.s10.part.zip");
    const QStringList all{last, odd, n0};
    // Neither name nor database nor host knows the link.
    EXPECT_FALSE(p.VerifySyntheticCompleteness(rec, last, "/w", &all));
    ASSERT_EQ(p.Asked.size(), 1);
    EXPECT_EQ(p.Asked.first(), QStringLiteral("/r/w/") + last);

    // The host's package tells it: the database learns it too.
    p.Database = OpenNew();
    auto* db = static_cast<tIBOSyncDatabase*>(p.Database.get());
    db->LeftVolIdx = 1;
    db->RightVolIdx = 2;
    rec.SetAlternates(new QStringList{last});
    p.FromZip[last] = odd;
    p.FromZip[odd] = n0;
    EXPECT_TRUE(p.VerifySyntheticCompleteness(rec, last, "/w", &all));
    EXPECT_EQ(db->GetDependsOnPathName(2, last), odd);

    // Next time the database answers without the host.
    p.Asked.clear();
    p.FromZip.clear();
    // The host no longer knows the base of last, so that link has to come from the database. The
    // link from odd to n0 is still offered.
    p.FromZip[odd] = n0;
    EXPECT_TRUE(p.VerifySyntheticCompleteness(rec, last, "/w", &all));
    EXPECT_FALSE(p.Asked.contains(QStringLiteral("/r/w/") + last));
}

}  // namespace
