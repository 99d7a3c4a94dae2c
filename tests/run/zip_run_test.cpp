// The run around its ZIP packages: the package's per-file failures moved into the results and the
// entries, the incremental version a package depends on (also read from a remote side), the wait
// for packages to be unpacked, the pass phrase question, the package left open at the end of the
// copy phase, and a whole encrypted package run checked with 7-Zip.
#include "engine_test_host.h"
#include "remote_walker_double.h"

#include "copy/copy_log_lines.h"
#include "foundation/long_path.h"
#include "foundation/question_host.h"
#include "zip_test_support.h"

#include <QDirIterator>

#include "copy/partial_update_state.h"
#include "copy/zip_packages.h"
#include "foundation/md5_utils.h"
#include "foundation/paged_array.h"
#include "foundation/settings_store.h"
#include "foundation/path_utils.h"

namespace {

class ZipRun : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        run->errorlist = std::make_unique<QStringList>();
        run->permerrorlist = std::make_unique<QStringList>();
    }
    TdmZIPPackages& package() { return *run->GlobalZIPPackages(); }
    // The package reports the listed source files as failed with their codes; Locked of them
    // were locked, Missing gone.
    void failed(const QList<QPair<QString, int64_t>>& Files, int32_t Locked, int32_t Missing) {
        TdmZIPPackages& z = package();
        z.SourceFileSpecificErrorOccurred = true;
        z.FailedFileList = Files;
        z.LockedSourceFiles = Locked;
        z.MissingSourceFiles = Missing;
        z.TotalSourceFileErrors = Locked + Missing;
    }
    QString leftFile(const QString& Rel) const { return leftPath() + Rel; }

    // A package at Path whose first item carries Comment.
    static void writePackage(const QString& Path, const QByteArray& Comment) {
        TZipComponent z;
        ASSERT_TRUE(z.Open(Path, true));
        ASSERT_TRUE(z.AddBuffer("content", QStringLiteral("a.txt"), kBaseTime, 32, Comment));
        ASSERT_TRUE(z.AddBuffer("more", QStringLiteral("b.txt"), kBaseTime, 32, QByteArray()));
        ASSERT_TRUE(z.Close());
    }
    static QByteArray packageBytes(const QByteArray& Comment, const QString& Scratch) {
        writePackage(Scratch, Comment);
        QByteArray bytes = ReadTestFile(Scratch);
        QFile::remove(Scratch);
        return bytes;
    }
};

// Two locked files in the package, one of them the file being added: the caller counts that one
// itself; the other is an access problem of its own entry.
TEST_F(ZipRun, PackageFailures_TheFileBeingAddedIsLeftToTheCaller) {
    TFileListEntry* added = file(QString(), QStringLiteral("a.txt"), onLeft, cmLeftToRight, 100);
    TFileListEntry* other = file(QStringLiteral("/sub"), QStringLiteral("b.txt"), onLeft, cmLeftToRight, 40);
    run->SR->FilesCopiedL2R = 5;
    run->SR->BytesCopiedL2R = 1000;
    failed({{leftFile("/a.txt"), 32}, {leftFile("/sub/b.txt"), 32}}, 2, 0);

    EXPECT_TRUE(run->HandleGlobalZIPPackageErrors(leftFile("/a.txt")));
    const tSyncResults& r = *run->SR;
    EXPECT_EQ(r.FilesWithAccessProblems, 1);
    EXPECT_EQ(r.FilesForVolumeShadowing, 2);
    EXPECT_EQ(r.FilesWithErrors, 2);
    EXPECT_EQ(r.FilesCopiedL2R, 5 - 2 + 1);
    EXPECT_EQ(r.BytesCopiedL2R, 1000 - 40);
    EXPECT_EQ(*run->errorlist, QStringList{leftFile("/sub/b.txt") + QStringLiteral(" (Access problem)")});
    EXPECT_EQ(other->DoneCopyMode, cmUnsuccessful);
    EXPECT_EQ(other->CopyMode, cmLeftToRight);
    EXPECT_NE(added->DoneCopyMode, cmUnsuccessful);
    EXPECT_TRUE(package().FailedFileList.isEmpty());
    EXPECT_TRUE(run->FatalErrors.isEmpty()) << run->FatalErrors.join(u'\n').toStdString();

    // The same failures are never counted twice.
    EXPECT_FALSE(run->HandleGlobalZIPPackageErrors(leftFile("/a.txt")));
    EXPECT_EQ(run->SR->FilesWithAccessProblems, 1);
    EXPECT_EQ(run->SR->FilesWithErrors, 2);
}

// What a failed file's entry becomes by the failure's code: access problems leave the entry to be
// tried again, any other failure makes it unsuccessful with a permanent error line.
TEST_F(ZipRun, PackageFailures_TheCodeDecidesTheEntrysCopyMode) {
    struct TCase {
        const char* Label;
        int64_t Code;
        TCopyMode ModeBefore;
        TCopyMode ModeAfter;
        bool Logged;
    };
    const TCase cases[] = {
        {"file gone", 2, cmLeftToRight, cmUnsuccessful, true},
        {"sharing violation, undecided", 32, cmUndetermined, cmLeftToRightAfterRename, false},
        {"access denied", 5, cmLeftToRightAfterRename, cmLeftToRightAfterRename, false},
        {"lock violation, undecided", 33, cmUndetermined, cmLeftToRightAfterRename, false},
    };
    for (const TCase& c : cases) {
        qDeleteAll(*run->FileList);
        run->FileList->clear();
        run->FatalErrors.clear();
        run->permerrorlist->clear();
        run->SR->Clear(0, 0, 0);
        TFileListEntry* e = file(QStringLiteral("/d"), QStringLiteral("f.txt"), onLeft, cmLeftToRightAfterRename, 7);
        e->CopyMode = c.ModeBefore;
        failed({{leftFile("/d/f.txt"), c.Code}}, 0, 1);
        EXPECT_FALSE(run->HandleGlobalZIPPackageErrors(QString())) << c.Label;
        EXPECT_EQ(e->CopyMode, c.ModeAfter) << c.Label;
        EXPECT_EQ(e->DoneCopyMode, cmUnsuccessful) << c.Label;
        EXPECT_EQ(run->SR->FilesThatNoLongerExist, 1) << c.Label;
        EXPECT_EQ(run->SR->BytesCopiedL2R, -7) << c.Label;
        const QString line = leftFile("/d/f.txt") + QStringLiteral(" (") + SystemMessage(c.Code) + u')';
        if (c.Logged) {
            EXPECT_EQ(run->FatalErrors, QStringList{line + QStringLiteral("|2")}) << c.Label;
            EXPECT_EQ(*run->permerrorlist, QStringList{line}) << c.Label;
        } else {
            EXPECT_TRUE(run->FatalErrors.isEmpty()) << c.Label;
            EXPECT_TRUE(run->permerrorlist->isEmpty()) << c.Label;
        }
    }
}

// While read errors are suppressed (a repeat from shadow copies follows) nothing is listed as an
// error; a failed file outside the left side has no entry and changes none.
TEST_F(ZipRun, PackageFailures_SuppressedOrOutsideTheLeftSide) {
    TFileListEntry* e = file(QString(), QStringLiteral("a.txt"), onLeft, cmLeftToRight);
    run->SuppressReadErrors = true;
    failed({{leftFile("/a.txt"), 32}, {dir_.filePath(QStringLiteral("elsewhere/a.txt")), 2}}, 1, 1);
    EXPECT_FALSE(run->HandleGlobalZIPPackageErrors(QString()));
    EXPECT_EQ(run->SR->FilesWithErrors, 0);
    EXPECT_EQ(run->SR->FilesWithAccessProblems, 1);
    EXPECT_TRUE(run->errorlist->isEmpty());
    EXPECT_EQ(e->DoneCopyMode, cmUnsuccessful);
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
    EXPECT_TRUE(run->FatalErrors.isEmpty()) << run->FatalErrors.join(u'\n').toStdString();

    // Without failures the package changes nothing.
    run->SuppressReadErrors = false;
    package().SourceFileSpecificErrorOccurred = false;
    package().FailedFileList = {{leftFile("/a.txt"), 2}};
    EXPECT_FALSE(run->HandleGlobalZIPPackageErrors(leftFile("/a.txt")));
    EXPECT_EQ(package().FailedFileList.size(), 1);
}

TEST_F(ZipRun, DependsOn_ReadFromTheFirstItemOfALocalPackage) {
    const QString withDependency = dir_.filePath(QStringLiteral("dep.zip"));
    writePackage(withDependency, BuildSliceInfoComment(4096, 77, 3, 2, QStringLiteral("doc.txt.i77.n2.zip")));
    EXPECT_EQ(run->GetDependsOnPathNameFromZip(withDependency), QStringLiteral("doc.txt.i77.n2.zip"));

    const QString plain = dir_.filePath(QStringLiteral("plain.zip"));
    writePackage(plain, QByteArray("just a comment"));
    EXPECT_EQ(run->GetDependsOnPathNameFromZip(plain), QString());

    // An archive without items (only its end record).
    const QString empty = dir_.filePath(QStringLiteral("empty.zip"));
    WriteTestFile(empty, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    EXPECT_EQ(run->GetDependsOnPathNameFromZip(empty), QString());

    EXPECT_EQ(run->GetDependsOnPathNameFromZip(dir_.filePath(QStringLiteral("missing.zip"))), QString());
    const QString notZip = dir_.filePath(QStringLiteral("not.zip"));
    WriteTestFile(notZip, "no archive at all");
    EXPECT_EQ(run->GetDependsOnPathNameFromZip(notZip), QString());
    // The packages are only read.
    EXPECT_TRUE(QFile::exists(withDependency));
}

// A package on a remote right side is downloaded into a temporary file, which goes again; a
// failed download gives no name.
TEST_F(ZipRun, DependsOn_ARemotePackageIsDownloadedFirst) {
    auto walker = std::make_unique<TRemoteWalkerDouble>(run.get());
    TRemoteWalkerDouble& w = *walker;
    run->RightTraverser = std::move(walker);
    run->RightIsFTP = true;
    const QString remote = QStringLiteral("/store/doc.txt.i5.n1.zip");
    w.AddFile(remote,
              packageBytes(BuildSliceInfoComment(512, 5, 1, 0, QStringLiteral("doc.txt.i5.n0.zip")), dir_.filePath("s.zip")));

    EXPECT_EQ(run->GetDependsOnPathNameFromZip(remote), QStringLiteral("doc.txt.i5.n0.zip"));
    ASSERT_EQ(w.Transfers.size(), 1) << w.Transfers.join(u'\n').toStdString();
    const QString prefix = QStringLiteral("get ") + remote + QStringLiteral(" -> ");
    ASSERT_TRUE(w.Transfers[0].startsWith(prefix)) << w.Transfers[0].toStdString();
    const QString local = w.Transfers[0].mid(prefix.size());
    EXPECT_TRUE(local.endsWith(QStringLiteral(".zip"))) << local.toStdString();
    EXPECT_FALSE(QFile::exists(local)) << local.toStdString();
    EXPECT_TRUE(w.FTPProgressTextStartsWith.isEmpty());
    EXPECT_FALSE(run->Aborted);

    // The download fails: no name, the run's abort stays, the temporary file is gone.
    w.Transfers.clear();
    w.FailTransfer = [](const QString&) { return QStringLiteral("550 refused"); };
    run->Aborted = true;
    EXPECT_EQ(run->GetDependsOnPathNameFromZip(remote), QString());
    EXPECT_TRUE(run->Aborted);
    ASSERT_EQ(w.Transfers.size(), 1);
    EXPECT_FALSE(QFile::exists(w.Transfers[0].mid(prefix.size())));
    EXPECT_TRUE(w.FTPProgressTextStartsWith.isEmpty());
    run->Aborted = false;
}

// A cancel pressed while the package is downloaded ends only the download: the run goes on with
// the dependency unknown, and no temporary file stays. A run that was aborted before keeps its abort.
TEST_F(ZipRun, DependsOn_ACancelDuringTheDownloadDoesNotStopTheRun) {
    auto walker = std::make_unique<TRemoteWalkerDouble>(run.get());
    TRemoteWalkerDouble& w = *walker;
    run->RightTraverser = std::move(walker);
    run->RightIsFTP = true;
    const QString remote = QStringLiteral("/store/doc.txt.i5.n1.zip");
    w.AddFile(remote,
              packageBytes(BuildSliceInfoComment(512, 5, 1, 0, QStringLiteral("doc.txt.i5.n0.zip")), dir_.filePath("s.zip")));
    // The user cancels while the data flows; the connection breaks off with it.
    w.FailTransfer = [&](const QString&) {
        run->Aborted = -1;
        return QStringLiteral("426 Transfer aborted");
    };

    EXPECT_EQ(run->GetDependsOnPathNameFromZip(remote), QString());
    ASSERT_EQ(w.Transfers.size(), 1) << w.Transfers.join(u'\n').toStdString();
    EXPECT_EQ(w.Server.Transfers.size(), 1) << "the cancelled download was tried again";
    EXPECT_FALSE(run->Aborted);
    EXPECT_FALSE(run->DoEnquireAborting(false, false));
    const QString prefix = QStringLiteral("get ") + remote + QStringLiteral(" -> ");
    EXPECT_FALSE(QFile::exists(w.Transfers[0].mid(prefix.size())));
    EXPECT_TRUE(w.FTPProgressTextStartsWith.isEmpty());

    // Aborted before the download: the abort stays.
    w.Transfers.clear();
    w.FailTransfer = nullptr;
    run->Aborted = -1;
    run->GetDependsOnPathNameFromZip(remote);
    EXPECT_TRUE(run->Aborted);
    run->Aborted = 0;
}

// With no uploaded package left at the destination the wait ends at once, whatever the caller
// assumed.
TEST_F(ZipRun, WaitUntilUnzipped_NothingLeftReturnsAtOnce) {
    auto walker = std::make_unique<TRemoteWalkerDouble>(run.get());
    walker->AddFolder(QStringLiteral("/in"));
    run->RightTraverser = std::move(walker);
    for (const bool before : {true, false}) {
        bool mightContinue = before;
        run->WaitUntilUnzipped(mightContinue);
        EXPECT_EQ(mightContinue, before);
    }
    // The server has unpacked (and removed) the package uploaded last.
    run->dmPackageTransfer.DestPackagesList = {QStringLiteral("/in/Backup 1.zip")};
    bool unpacked = true;
    run->WaitUntilUnzipped(unpacked);
    EXPECT_TRUE(unpacked);
    EXPECT_TRUE(run->dmPackageTransfer.DestPackagesList.isEmpty());
    // Without a right walker there is nothing to count either.
    run->RightTraverser.reset();
    bool mightContinue = true;
    run->WaitUntilUnzipped(mightContinue);
    EXPECT_TRUE(mightContinue);
}

TEST_F(ZipRun, PassPhraseQuestion_MaskedAndAnEmptyAnswerIsNone) {
    TFakeQuestionHost host;
    host.InputAnswers = {QStringLiteral("my phrase"), QString()};
    EXPECT_TRUE(run->AskForEncryptionPassword());
    EXPECT_EQ(run->EncryptionPassword, QStringLiteral("my phrase"));
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_TRUE(host.Shown[0].Text.startsWith(QStringLiteral("Please enter the pass phrase for decrypting")))
        << host.Shown[0].Text.toStdString();
    EXPECT_EQ(host.Shown[0].MaxLen, 64);
    EXPECT_TRUE(host.Shown[0].PasswordMode);
    EXPECT_FALSE(run->AskForEncryptionPassword());
    EXPECT_TRUE(run->EncryptionPassword.isEmpty());
}

// A copier that puts every file into the run's package (in the right folder), as the package
// step does, and reports the file named Missing as gone when the package is written.
class TPackingCopier : public TFileCopyClass {
public:
    TPackingCopier(TEngineRun* Run, QString Package) : TFileCopyClass(Run), FRun(Run), FPackage(std::move(Package)) {}
    ~TPackingCopier() override { EndThread(); }
    QString Missing;
    // A file that stays locked: its copy fails with a sharing violation every time.
    QString Locked;

protected:
    int64_t FileCopyMain() override {
        if (TheName == Locked) return 32;
        TdmZIPPackages& z = *dmZIPPackages;
        if (!z.ZipForge1->IsOpen() && !z.OpenArchive(FPackage, QString(), caPkzipClassic, FRun)) return 98;
        FRun->Actions << QStringLiteral("pack ") + TheName;
        if (!z.ZipForge1->AddBuffer(ReadTestFile(Source), TheName, kBaseTime, 32, QByteArray())) return 5;
        if (TheName == Missing) {
            z.SourceFileSpecificErrorOccurred = true;
            z.MissingSourceFiles = z.TotalSourceFileErrors = 1;
            z.FailedFileList = {{Source, 2}};
        }
        return 0;
    }
    bool EndOfRetryLoop(tZQFile*, bool, int64_t, bool, const QString&) override { return true; }
    void UpdateTotalBytes(int64_t, int64_t, int64_t, bool, bool) override {}
    void RemoveIncompleteTag(const QString&) override {}
    void RestoreSourceTimes(const QString&) override {}

private:
    TEngineRun* FRun;
    QString FPackage;
};

class TPackingRun : public TEngineRun {
public:
    TPackingCopier* Copier = nullptr;
    QList<bool> OpenAtErrorDisplay;
    void Use(std::unique_ptr<TPackingCopier> C) {
        Copier = C.get();
        GlobalFileCopierOwner = std::move(C);
        GlobalFileCopier = Copier;
    }
    // Called at the end of a pass before the next one is decided.
    void NotifyCopyingErrorMsg(const QString& Msg) override {
        TdmZIPPackages* z = GlobalZIPPackages();
        OpenAtErrorDisplay << (z && z->ZipForge1->IsOpen());
        TEngineRun::NotifyCopyingErrorMsg(Msg);
    }
};

// The package the copy passes built is closed at the end of the last pass, before the pass's
// outcome is shown, and its failures reach the results and entries; it holds every packed file.
TEST_F(ZipRun, CopyPhase_ThePackageIsClosedAtTheEndOfTheLastPass) {
    auto r = std::make_unique<TPackingRun>();
    TPackingRun& p = *r;
    p.StoredLeftPath = p.RealLeftPath = p.ThisLeftPath = leftPath();
    p.StoredRightPath = p.RealRightPath = p.ThisRightPath = rightPath();
    p.LeftToRight = true;
    p.RunningUnattended = true;
    p.ThisPartIsComplete = true;
    p.FileList = std::make_unique<TFileList>();
    const QString pkg = rightPath() + QStringLiteral("/pkg.zip");
    p.Use(std::make_unique<TPackingCopier>(&p, pkg));
    p.Copier->Missing = QStringLiteral("b.txt");
    WriteTestFile(leftPath() + QStringLiteral("/a.txt"), "aaa");
    WriteTestFile(leftPath() + QStringLiteral("/b.txt"), "bb");
    for (const char* name : {"a.txt", "b.txt"}) {
        TFileListEntry* e = AddFile(p, QString(), QString::fromLatin1(name), onLeft, cmLeftToRight, 3);
        e->SetActionFlags(afPreviewMark2);
    }
    p.LeftFileCountToCopy = 2;

    p.CopyFiles();
    EXPECT_EQ(p.Actions, QStringList({"pack a.txt", "pack b.txt"}));
    ASSERT_FALSE(p.OpenAtErrorDisplay.isEmpty());
    EXPECT_FALSE(p.OpenAtErrorDisplay.first());
    EXPECT_FALSE(p.GlobalZIPPackages()->ZipForge1->IsOpen());
    // The missing file was counted copied by the copy and is taken back.
    EXPECT_EQ(p.SR->FilesCopiedL2R, 1);
    EXPECT_EQ(p.SR->FilesThatNoLongerExist, 1);
    EXPECT_EQ(p.SR->FilesWithAccessProblems, 0);
    EXPECT_EQ(p.FileList->at(1)->CopyMode, cmUnsuccessful);
    EXPECT_EQ(p.FileList->at(1)->DoneCopyMode, cmUnsuccessful);
    EXPECT_NE(p.FileList->at(0)->DoneCopyMode, cmUnsuccessful);
    ASSERT_EQ(p.FatalErrors.size(), 1) << p.FatalErrors.join(u'\n').toStdString();
    EXPECT_TRUE(p.FatalErrors[0].startsWith(leftFile("/b.txt") + QStringLiteral(" ("))) << p.FatalErrors[0].toStdString();
    TZipComponent z;
    ASSERT_TRUE(z.Open(pkg, false));
    EXPECT_EQ(z.Count(), 2);
    z.Discard();
}

// A pass that leaves locked files behind, in a profile that waits for them: the files packed so far
// go to the destination while the run waits, so the package is closed in that branch of the pass.
TEST_F(ZipRun, CopyPhase_APassWithLockedFilesClosesAndSendsThePackageBuiltSoFar) {
    auto r = std::make_unique<TPackingRun>();
    TPackingRun& p = *r;
    p.StoredLeftPath = p.RealLeftPath = p.ThisLeftPath = leftPath();
    p.StoredRightPath = p.RealRightPath = p.ThisRightPath = rightPath();
    p.LeftToRight = true;
    p.RunningUnattended = true;
    p.ThisPartIsComplete = true;
    p.UseZIPPackages = true;
    p.ZipDirectlyToDest = true;
    p.Wait = true;
    p.FileList = std::make_unique<TFileList>();
    const QString pkg = rightPath() + QStringLiteral("/pkg.zip");
    p.Use(std::make_unique<TPackingCopier>(&p, pkg));
    p.Copier->Locked = QStringLiteral("b.txt");
    WriteTestFile(leftPath() + QStringLiteral("/a.txt"), "aaa");
    WriteTestFile(leftPath() + QStringLiteral("/b.txt"), "bb");
    for (const char* name : {"a.txt", "b.txt"}) {
        TFileListEntry* e = AddFile(p, QString(), QString::fromLatin1(name), onLeft, cmLeftToRight, 3);
        e->SetActionFlags(afPreviewMark2);
    }
    p.LeftFileCountToCopy = 2;

    p.CopyFiles();
    EXPECT_GE(p.SR->FilesWithAccessProblems, 1);
    EXPECT_FALSE(p.GlobalZIPPackages()->ZipForge1->IsOpen());
    TZipComponent z;
    ASSERT_TRUE(z.Open(pkg, false));
    EXPECT_EQ(z.Count(), 1);
    TZipItemInfo first;
    ASSERT_TRUE(z.Item(0, first));
    EXPECT_EQ(first.Name, QStringLiteral("a.txt"));
    z.Discard();
}

// A package still open when the copy phase ends is closed (written) by its end.
TEST_F(ZipRun, CopyPhaseEnd_ClosesAPackageLeftOpen) {
    run->CopyPhase = std::make_unique<TCopyPhaseContext>();
    run->RemoveFoldersListL = std::make_unique<TRemoveFoldersList>();
    run->RemoveFoldersListR = std::make_unique<TRemoveFoldersList>();
    const QString pkg = rightPath() + QStringLiteral("/left-open.zip");
    TdmZIPPackages& z = package();
    ASSERT_TRUE(z.OpenArchive(pkg, QString(), caPkzipClassic, run.get()));
    ASSERT_TRUE(z.ZipForge1->AddBuffer("data", QStringLiteral("x.txt"), kBaseTime, 32, QByteArray()));
    TFileListEntry* e = file(QString(), QStringLiteral("x.txt"), onLeft, cmLeftToRight);
    failed({{leftFile("/x.txt"), 2}}, 0, 1);

    run->FinishCopyPhase();
    EXPECT_FALSE(z.ZipForge1->IsOpen());
    EXPECT_EQ(e->CopyMode, cmUnsuccessful);
    TZipComponent check;
    ASSERT_TRUE(check.Open(pkg, false));
    EXPECT_EQ(check.Count(), 1);
    check.Discard();
}

// ---- A whole run with an encrypted package, checked with 7-Zip.

class TPackageRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    TPackageRun() : TWindowlessRunHost<tSyncProfileRun>(nullptr, QStringLiteral("Z")) {}
    QStringList Destinations;
    void NotifyFromToDirectories(const QString& From, const QString& To) override { Destinations << To; }
    tSyncProfileRun* CreateNewProfile() override { return new TPackageRun; }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
};

TEST_F(ZipRun, WholeRun_AnEncryptedPackageHoldsTheLeftTree) {
    if (!Have7zz()) GTEST_SKIP() << "7zz is not installed";
    logText();
    const QString pass = QStringLiteral("Pass phrase 1");
    const QByteArray big = RandomBytes(300000, 7);
    WriteTestFile(leftPath() + QStringLiteral("/a.txt"), "first file");
    QDir().mkpath(leftPath() + QStringLiteral("/sub/deeper"));
    WriteTestFile(leftPath() + QStringLiteral("/sub/b.txt"), "second");
    WriteTestFile(leftPath() + QStringLiteral("/sub/deeper/c.bin"), big);

    TPackageRun p;
    p.LogEnabled = true;
    p.LogPath = logs();
    p.LogPathNameFormula = 3;
    p.StoredLeftPath = leftPath();
    p.StoredRightPath = rightPath();
    p.LeftToRight = true;
    p.RightToLeft = false;
    p.Subfolders = true;
    p.UseZIPPackages = true;
    p.EncryptionLevel = 6;
    p.EncryptionPassword = pass;
    ASSERT_EQ(p.ZIPEncryptionType(), caAES_256);
    const bool ok = p.Run(true, false, false, true, 1);
    QString log;
    for (const QString& f : logFiles()) log += QString::fromUtf8(ReadTestFile(logs() + u'/' + f));
    EXPECT_TRUE(ok) << p.LastRunReport.toStdString() << "\n" << log.toStdString();

    QStringList packages;
    QDirIterator it(rightPath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) packages << it.next();
    ASSERT_EQ(packages.size(), 1) << packages.join(u'\n').toStdString() << "\n" << log.toStdString();
    const QString pkg = packages.first();
    EXPECT_TRUE(pkg.endsWith(QStringLiteral(".zip"))) << pkg.toStdString();
    // The copying window named the package as the destination of the packed files.
    EXPECT_TRUE(p.Destinations.filter(QStringLiteral(".zip")).size() > 0) << p.Destinations.join(u'\n').toStdString();

    const TRun tested = Run7zz({QStringLiteral("t"), QStringLiteral("-p") + pass, pkg});
    EXPECT_TRUE(tested.Ok) << tested.Output.toStdString();
    const TRun listed = Run7zz({QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-p") + pass, pkg});
    EXPECT_TRUE(listed.Ok) << listed.Output.toStdString();
    EXPECT_TRUE(listed.Output.contains(QStringLiteral("AES-256"))) << listed.Output.toStdString();
    const TRun wrong = Run7zz({QStringLiteral("t"), QStringLiteral("-pwrong"), pkg});
    EXPECT_FALSE(wrong.Ok) << wrong.Output.toStdString();

    const QString out = dir_.filePath(QStringLiteral("extracted"));
    const TRun extracted = Run7zz({QStringLiteral("x"), QStringLiteral("-p") + pass, QStringLiteral("-o") + out, pkg});
    ASSERT_TRUE(extracted.Ok) << extracted.Output.toStdString();
    EXPECT_EQ(ReadTestFile(out + QStringLiteral("/a.txt")), QByteArray("first file"));
    EXPECT_EQ(ReadTestFile(out + QStringLiteral("/sub/b.txt")), QByteArray("second"));
    EXPECT_EQ(ReadTestFile(out + QStringLiteral("/sub/deeper/c.bin")), big);
    QStringList files;
    QDirIterator all(out, QDir::Files, QDirIterator::Subdirectories);
    while (all.hasNext()) files << all.next().mid(out.size());
    files.sort();
    EXPECT_EQ(files, QStringList({"/a.txt", "/sub/b.txt", "/sub/deeper/c.bin"}));
}

// ---- The external copying tool carries packages: rsync sends a finished package, and fetches
// the older packages of a chain for a restore.

// The stored definition "Name" of a tool whose both directions run rsync, which logs every file
// it transfers into RsyncLog; it takes files of MinFileSize bytes and more.
void StoreRsyncTool(const QByteArray& Name, const QString& RsyncLog, int64_t MinFileSize = 0) {
    const QByteArray words = "/usr/bin/rsync -t --log-file=\"" + RsyncLog.toUtf8() + "\" $fromfilepath $tofolder";
    WriteSettingA(Name, words + "\xdf" + words + "\xdf\xdf\xdf" + QByteArray::number(MinFileSize),
                  QStringLiteral("ExternalCopyingTools"));
}

TEST_F(ZipRun, WholeRun_ThePackageIsSentThroughTheExternalTool) {
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/rsync"))) GTEST_SKIP() << "rsync is not installed";
    logText();
    WriteTestFile(leftPath() + QStringLiteral("/a.txt"), "first file");
    QDir().mkpath(leftPath() + QStringLiteral("/sub"));
    WriteTestFile(leftPath() + QStringLiteral("/sub/b.txt"), "second");
    const QString rsyncLog = dir_.filePath(QStringLiteral("rsync.log"));
    // The files themselves are too small for the tool: they go into the package, which the tool
    // then sends whatever its size.
    StoreRsyncTool("pkgtool", rsyncLog, 1 << 20);

    TPackageRun p;
    p.LogEnabled = true;
    p.LogPath = logs();
    p.LogPathNameFormula = 3;
    p.StoredLeftPath = leftPath();
    p.StoredRightPath = rightPath();
    p.LeftToRight = true;
    p.RightToLeft = false;
    p.Subfolders = true;
    p.UseZIPPackages = true;
    p.ExternalCopyingTool = "pkgtool";
    const bool ok = p.Run(true, false, false, true, 1);
    QString log;
    for (const QString& f : logFiles()) log += QString::fromUtf8(ReadTestFile(logs() + u'/' + f));
    EXPECT_TRUE(ok) << p.LastRunReport.toStdString() << "\n" << log.toStdString();

    QStringList packages;
    QDirIterator it(rightPath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) packages << it.next();
    ASSERT_EQ(packages.size(), 1) << packages.join(u'\n').toStdString() << "\n" << log.toStdString();
    const QString pkg = packages.first();
    ASSERT_TRUE(pkg.endsWith(QStringLiteral(".zip"))) << pkg.toStdString();
    TZipComponent z;
    ASSERT_TRUE(z.Open(pkg, false));
    EXPECT_EQ(z.Count(), 2);
    z.Discard();
    // rsync carried the package, and only the package.
    const QString sent = QString::fromUtf8(ReadTestFile(rsyncLog));
    EXPECT_TRUE(sent.contains(ExtractFileNameEx(pkg))) << sent.toStdString() << "\n" << log.toStdString();
    EXPECT_FALSE(sent.contains(QStringLiteral("a.txt"))) << sent.toStdString();
}

// A package of data.bin as the backup makes it: the slices of Now that differ from Old (all of
// them without Old), the MD5 of the whole file and the slice information of the chain.
void MakeChainPackage(const QString& Package, const QString& Scratch, const QByteArray& Now, const QByteArray* Old,
                      uint32_t SeqNum, int32_t DepSeqNum, const QString& DependsOn) {
    constexpr int64_t slice = 2048;
    WriteTestFile(Scratch, Now);
    TPartialUpdateLogic pud;
    pud.SliceSize = slice;
    pud.ChecksumsActive = true;
    pud.CompareSlices = true;
    pud.SeqID = 53;
    pud.SeqNum = SeqNum;
    pud.DependsOnSeqNum = DepSeqNum;
    pud.DependsOnPathName = DependsOn;
    pud.SrcMD5 = std::make_unique<TDBByteArray>();
    pud.DstMD5 = std::make_unique<TDBByteArray>();
    if (Old) {
        const int64_t slices = CalcMD5SliceCount(Old->size(), slice);
        pud.DstMD5->SetLength(slices * 16);
        for (int64_t i = 0; i < slices; ++i) {
            const int64_t len = std::min<int64_t>(slice, Old->size() - i * slice);
            CalcMD5(Old->constData() + i * slice, len, pud.DstMD5->AccessData(i * 16, 16));
        }
        pud.DstMD5Valid = true;
    }
    TdmZIPPackages z;
    ASSERT_TRUE(z.OpenArchive(Package, QString(), caPkzipClassic, nullptr));
    TWin32FindDataW found;
    ASSERT_TRUE(fileapi::GetFindData(Scratch, found));
    ASSERT_TRUE(z.AddFile(Scratch, QString(), false, false, false, pud, found.ftLastWriteTime, Now.size(),
                          Old ? Old->size() : 0, 0, nullptr, 0))
        << z.LastErrorMsg.toStdString();
    z.CloseArchive(true, true);
}

TEST_F(ZipRun, Restore_TheOlderPackagesOfAChainAreFetchedThroughTheExternalTool) {
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/rsync"))) GTEST_SKIP() << "rsync is not installed";
    const QByteArray old = RandomBytes(8 * 2048 + 7, 21);
    QByteArray now = old;
    now.replace(3 * 2048, 4, "tool");
    const QString scratch = dir_.filePath(QStringLiteral("data.bin"));
    const QString full = rightPath() + QStringLiteral("/data.bin.full.zip");
    const QString inc = rightPath() + QStringLiteral("/data.bin.inc1.zip");
    MakeChainPackage(full, scratch, old, nullptr, 0, -1, QString());
    MakeChainPackage(inc, scratch, now, &old, 1, 0, QStringLiteral("data.bin.full.zip"));
    const QString rsyncLog = dir_.filePath(QStringLiteral("rsync.log"));
    StoreRsyncTool("restool", rsyncLog);
    run->ExternalCopyingTool = "restool";
    TFileListEntry* rec = file(QString(), QStringLiteral("data.bin"), onRight, cmRightToLeft, now.size());
    rec->SetOriginalName(QStringLiteral("data.bin.inc1.zip"), false);
    rec->SetAlternates(new QStringList({QStringLiteral("data.bin.full.zip"), QStringLiteral("data.bin.inc1.zip")}));

    const QString target = leftPath() + QStringLiteral("/data.bin");
    WriteTestFile(target, "the old version");
    // The copy flow has brought the newest package over and opened it.
    const QString local = target + QStringLiteral(".zip");
    ASSERT_TRUE(QFile::copy(inc, local));
    TFileCopyClass copier(run.get());
    copier.ExternalToolManager = run->CreateExternalToolManager(QStringLiteral("restool"), QString());
    ASSERT_TRUE(copier.ExternalToolManager);
    copier.TheName = QStringLiteral("data.bin");
    copier.Source = copier.OrigSource = inc;
    copier.SrcSize = now.size();
    copier.WeAreCopyingL2R = false;
    copier.PFileRec = rec;
    copier.Dest = local;
    copier.DestPath = leftPath();
    copier.TheActualFileNameAtDest = target;
    ASSERT_TRUE(copier.dmZIPPackages->OpenArchive(local, QString(), caPkzipClassic, run.get()));

    EXPECT_EQ(copier.HandlePartialExtraction(false), 0) << logText().toStdString();
    EXPECT_EQ(ReadTestFile(target), now);
    // rsync fetched the older package; the packages on the right stay, the fetched copy went.
    const QString fetched = QString::fromUtf8(ReadTestFile(rsyncLog));
    EXPECT_TRUE(fetched.contains(QStringLiteral("data.bin.full.zip"))) << fetched.toStdString() << logText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(full));
    EXPECT_TRUE(QFileInfo::exists(inc));
    QStringList leftFiles = QDir(leftPath()).entryList(QDir::Files | QDir::Hidden);
    leftFiles.removeAll(QStringLiteral("data.bin"));
    leftFiles.removeAll(QStringLiteral("data.bin.zip"));
    EXPECT_TRUE(leftFiles.isEmpty()) << leftFiles.join(u',').toStdString();
}

}  // namespace
