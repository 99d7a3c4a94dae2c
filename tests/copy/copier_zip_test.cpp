// The copier's ZIP steps on real files: the run's packages (their names, a full package closed and
// reported, the fallback to normal copying), a file's own ZIP item (its name, its volumes, an
// abort, a locked source, a failed rename that must not cost the old destination), the volumes of
// split items, a remote source packed from a temporary download, and the connection check.
#include "copy_test_support.h"
#include "zip_test_support.h"
#include "remote_walker_double.h"
#include "database/database_test_support.h"

#include "foundation/generic_texts.h"
#include "foundation/temp_folder_fallback.h"

#include <QDateTime>
#include <cerrno>

namespace {

// Serves both as the volume limit and as the unit of the test contents, so 3 * kMiB of content
// gives the 3145728 seen in the expected item names.
constexpr int64_t kMiB = 1048576;

// The run with its processing display recorded (the zipping percentages show there).
class TZipRun : public TTestRun {
public:
    QStringList Processing;
    // Called from inside NotifyProcessingFile, so a test can change the run while a job is still
    // working. It is empty unless a test sets it, hence the check before the call.
    std::function<void(const QString&)> OnProcessing;
    void NotifyProcessingFile(const QString& Msg, bool, bool, bool, bool, bool) override {
        Processing << Msg;
        if (OnProcessing) OnProcessing(Msg);
    }
};

// Gives each test a run with real "left", "right" and "temp" folders below the test folder. The
// fixtures derived from it add their own flags on top, so they must call this SetUp first: it
// replaces Run, and a flag set earlier would be lost with the old object.
class CopierZipTest : public CopyTest {
protected:
    void SetUp() override {
        CopyTest::SetUp();
        auto run = std::make_unique<TZipRun>();
        // The raw pointer is taken before ownership moves to Run. It stays valid only as long as
        // Run holds this object.
        ZRun = run.get();
        Run = std::move(run);
        Run->SR = std::make_unique<tSyncResults>();
        Run->RunningUnattended = true;
        Run->ThisLeftPath = Path(QStringLiteral("left"));
        Run->ThisRightPath = Path(QStringLiteral("right"));
        for (const char* folder : {"left", "right", "temp"}) QDir().mkpath(Path(QString::fromLatin1(folder)));
        // Sends the temporary files to a folder the tests can list, so that leftovers show up. The
        // override outlives the fixture object, therefore TearDown sets it back to an empty path.
        SetTempFolderOverride(Path(QStringLiteral("temp")));
        // The copier is built last because it receives Run.get(); made before Run was replaced, it
        // would point to the former run.
        Copier = std::make_unique<TClockedCopier>(Run.get());
        Source = Path(QStringLiteral("left/file.dat"));
        Dest = Path(QStringLiteral("right/file.dat"));
    }
    void TearDown() override {
        // The copier goes before the base TearDown, while the run it was given still exists.
        Copier.reset();
        // Repeated here because a failed ASSERT leaves a test before its own ClearTestSeam call,
        // and the injected errors would then hit the next test.
        fileapi::ClearTestSeam();
        SetTempFolderOverride(QString());
        CopyTest::TearDown();
    }

    QStringList FilesIn(const QString& Folder) {
        // Hidden files are listed too, so a leftover with a leading dot is not missed. Sorting by
        // name lets the tests compare the result with a fixed list.
        return QDir(Path(Folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // The one item of a ZIP file, read whole.
    QByteArray OnlyItem(const QString& Zip, QString* Name = nullptr) {
        TZipComponent z;
        // A marker is returned instead of an empty array, so a missing archive or one with two
        // items reads as such in the failure message and cannot pass for an empty item.
        if (!z.Open(Zip, false) || z.Count() != 1) return QByteArray("<no single item>");
        TZipItemInfo info;
        z.Item(0, info);
        if (Name) *Name = info.Name;
        const QByteArray data = ReadAll(z, 0);
        z.Discard();
        return data;
    }
    void UsePackages() {
        Run->UseZIPPackages = true;
        Run->ZipDirectlyToDest = true;
        // With one file per package each copied file fills its package, so closing it and asking
        // the run for its failures happen within the same Copy call.
        Run->FilesPerPackage = 1;
    }

    // Moves the XDG data folder, which holds the desktop trash, into the test folder, so that
    // nothing a test trashes lands in the user's own trash. As a member initializer it takes
    // effect before SetUp runs.
    EnvVarScope TrashHome{"XDG_DATA_HOME", QFile::encodeName(Dir.filePath(QStringLiteral("data")))};
    TZipRun* ZRun = nullptr;
    std::unique_ptr<TClockedCopier> Copier;
    QString Source, Dest;
};

// The time has colons when written as 05:06:07, which lets the package tests see them replaced:
// the names carry 05!06!07.
const QDateTime kFixedNow(QDate(2026, 3, 4), QTime(5, 6, 7));

// ---- Packages

TEST_F(CopierZipTest, PackageIsNamedAfterTheProfileWithTheTimeMadeAValidName) {
    UsePackages();
    Run->UseProfileNameForPackage = true;
    // The slash would otherwise split the package name into a folder and a file. It becomes a
    // hyphen, so "Daily/Backup" starts the name as "Daily-Backup".
    Run->Name = QStringLiteral("Daily/Backup");
    Copier->PackageNameClock = [] { return kFixedNow; };
    WriteTestFile(Source, "package me");
    ASSERT_EQ(Copier->Copy(Source, Dest), 0) << Copier->OurLastErrorMsg.toStdString();
    const QString package = Path(QStringLiteral("right/Daily-Backup-2026-03-04 05!06!07.zip"));
    QString stored;
    EXPECT_EQ(OnlyItem(package, &stored), "package me");
    EXPECT_EQ(stored, QStringLiteral("file.dat")) << "stored relative to the left side";
    EXPECT_FALSE(TestFileExists(Dest)) << "the file went into the package only";
    // The full package was closed and its per-file failures handed to the run.
    EXPECT_EQ(Run->PackageErrorsAsked, QStringList{Source});
    EXPECT_EQ(Run->ErrorsCreatingPackage, 0);
}

TEST_F(CopierZipTest, TwoPackagesOfOneSecondGetDifferentNames) {
    UsePackages();
    Run->UseProfileNameForPackage = true;
    // The clock moves on only while the copier waits.
    Copier->PackageNameClock = [this] { return kFixedNow.addMSecs(Copier->SleptMs()); };
    const QString second = Path(QStringLiteral("left/second.dat"));
    WriteTestFile(Source, "first");
    WriteTestFile(second, "second");
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    ASSERT_EQ(Copier->Copy(second, Path(QStringLiteral("right/second.dat"))), 0);
    EXPECT_EQ(OnlyItem(Path(QStringLiteral("right/TestProfile-2026-03-04 05!06!07.zip"))), "first");
    EXPECT_EQ(OnlyItem(Path(QStringLiteral("right/TestProfile-2026-03-04 05!06!08.zip"))), "second");
    // The names resolve to whole seconds, so the second package must wait from 05!06!07 until
    // 05!06!08. The sum over both copies is therefore 1000 ms, counted on the copier's own clock.
    EXPECT_EQ(Copier->SleptMs(), 1000);
}

TEST_F(CopierZipTest, FileTheRunReportsAsFailedInTheClosedPackageGives5) {
    UsePackages();
    // Nothing goes wrong in the packing itself here: the failure comes solely from the run's
    // answer once the package is closed, and Copy must still return it for this file as a source
    // error.
    Run->PackageErrorResult = true;
    WriteTestFile(Source, "locked meanwhile");
    EXPECT_EQ(Copier->Copy(Source, Dest), 5);
    EXPECT_EQ(Copier->ErrorWas, ewSource);
    EXPECT_EQ(Run->PackageErrorsAsked, QStringList{Source});
}

TEST_F(CopierZipTest, PackageThatCannotBeMadeSwitchesToNormalCopying) {
    UsePackages();
    // Without the time in it the package name is known beforehand as TestProfile.zip, so the test
    // can block exactly that path.
    Run->DontTimestampZIPs = true;
    Run->UseProfileNameForPackage = true;
    // A folder stands where the package would go.
    QDir().mkpath(Path(QStringLiteral("right/TestProfile.zip")));
    WriteTestFile(Source, "copied after all");
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(Dest), "copied after all");
    EXPECT_NE(Run->ErrorsCreatingPackage, 0);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Error creating or writing to ZIP package, switching to normal copying mode. (")))
        << log.toStdString();
    // The run makes no more packages: the next file is copied at once.
    const QString other = Path(QStringLiteral("left/other.dat"));
    WriteTestFile(other, "other");
    ASSERT_EQ(Copier->Copy(other, Path(QStringLiteral("right/other.dat"))), 0);
    EXPECT_EQ(ReadTestFile(Path(QStringLiteral("right/other.dat"))), "other");
    // The log covers both copies. A count of 1 shows that the second file did not try a package
    // again and fail a second time.
    EXPECT_EQ(LogText().count(QStringLiteral("switching to normal copying mode")), 1);
}

// A file that cannot be added closes the package: the files already in it still go to the
// destination instead of staying behind in the temporary folder.
TEST_F(CopierZipTest, PackageClosedByAFailingFileIsStillSent) {
    UsePackages();
    Run->ZipDirectlyToDest = false;
    // The limit of 10 keeps the package open after the first file, so the locked file meets a
    // package that already has content to lose.
    Run->FilesPerPackage = 10;
    Run->UseProfileNameForPackage = true;
    Copier->PackageNameClock = [] { return kFixedNow; };
    WriteTestFile(Source, "already packed");
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    const QString locked = Path(QStringLiteral("left/locked.dat"));
    WriteTestFile(locked, "locked");
    fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Open, locked, EBUSY, -1));
    EXPECT_NE(Copier->Copy(locked, Path(QStringLiteral("right/locked.dat"))), 0);
    fileapi::ClearTestSeam();
    // The transfer runs in its own thread. Its return value, the destination and the temporary
    // folder are settled only after this wait.
    Run->dmPackageTransfer.WaitUntilThreadFinished();
    EXPECT_EQ(Run->dmPackageTransfer.ReturnValue, 0);
    EXPECT_EQ(OnlyItem(Path(QStringLiteral("right/TestProfile-2026-03-04 05!06!07.zip"))), "already packed");
    EXPECT_TRUE(FilesIn(QStringLiteral("temp")).isEmpty()) << FilesIn(QStringLiteral("temp")).join(u' ').toStdString();
}

// A package that does not reach the destination stays in the temporary folder, and the run's
// report tells the next run where it is and where it goes.
TEST_F(CopierZipTest, PackageThatCannotBeSentIsKeptForTheNextRun) {
    UsePackages();
    Run->ZipDirectlyToDest = false;
    Run->UseProfileNameForPackage = true;
    Copier->PackageNameClock = [] { return kFixedNow; };
    const QString name = QStringLiteral("TestProfile-2026-03-04 05!06!07.zip");
    // An older package of that name at the destination is never replaced.
    WriteTestFile(Path(QStringLiteral("right/") + name), "older package");
    WriteTestFile(Source, "kept back");
    Copier->Copy(Source, Dest);
    // Must come before the checks: the result of the transfer reaches the run's fields here, not
    // necessarily when Copy returns.
    Copier->AttendPackageTransferEnd();
    EXPECT_EQ(ReadTestFile(Path(QStringLiteral("right/") + name)), QByteArray("older package"));
    EXPECT_EQ(OnlyItem(Path(QStringLiteral("temp/") + name)), "kept back");
    EXPECT_TRUE(Run->Failed);
    EXPECT_NE(Run->ErrorsCopyingPackage, 0);
    // The report names a pattern instead of the one file: the asterisk stands in for the time, and
    // ".z*" matches "TestProfile-2026-03-04 05!06!07.zip" as well as volumes such as ".z01". The
    // target after the arrow is the folder alone.
    EXPECT_EQ(Run->LastRunReport, QStringLiteral("Error copying, will retry next time: ") +
                                      Path(QStringLiteral("temp/TestProfile-*.z*")) + QStringLiteral("->") +
                                      Path(QStringLiteral("right/")));
}

// ---- Individual compression

class CopierIndividualZipTest : public CopierZipTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        CopierZipTest::SetUp();
        Run->CompressIndividuallyR = true;
        // The parameter decides where the archive is built: beside the destination, or in the
        // temporary folder and then moved over. Each TEST_P runs both ways, which is why the tests
        // look for leftovers in "right" and in "temp".
        Run->ZipDirectlyToDest = GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(BothPlaces, CopierIndividualZipTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ZippedAtTheDestination") : std::string("ZippedInTemp");
                         });

TEST_P(CopierIndividualZipTest, ItemIsNamedWithItsSizeAndZipAndLeavesNothingBehind) {
    Run->MaxPackageSize = 1024;  // below the splitting limit: one file
    const QByteArray content = RandomBytes(200000, 7);
    WriteTestFile(Source, content);
    ASSERT_EQ(Copier->Copy(Source, Dest), 0) << Copier->OurLastErrorMsg.toStdString();
    // The number in the name is the size of the source before packing, here 200000 bytes, and not
    // the size of the archive.
    const QString item = Dest + QStringLiteral(".s200000.zip");
    EXPECT_EQ(FilesIn(QStringLiteral("right")), QStringList{QStringLiteral("file.dat.s200000.zip")});
    EXPECT_EQ(OnlyItem(item), content);
    EXPECT_TRUE(FilesIn(QStringLiteral("temp")).isEmpty()) << FilesIn(QStringLiteral("temp")).join(u',').toStdString();
    // The skip comes after the checks that need no outside program, so those still count on a
    // machine without 7zz.
    if (!Have7zz()) GTEST_SKIP() << "7zz is not installed";
    const TRun test = Run7zz({QStringLiteral("t"), item});
    EXPECT_TRUE(test.Ok) << test.Output.toStdString();
}

TEST_P(CopierIndividualZipTest, LargeItemIsSplitIntoVolumesAtTheDestination) {
    Run->MaxPackageSize = kMiB;
    // Random bytes do not shrink, so the data alone fills three volumes of 1 MiB. The ZIP headers
    // push the archive past that, and the rest goes into a fourth volume, the ".zip".
    const QByteArray content = RandomBytes(3 * kMiB, 11);
    WriteTestFile(Source, content);
    ASSERT_EQ(Copier->Copy(Source, Dest), 0) << Copier->OurLastErrorMsg.toStdString();
    const QStringList expected{QStringLiteral("file.dat.s3145728.z01"), QStringLiteral("file.dat.s3145728.z02"),
                               QStringLiteral("file.dat.s3145728.z03"), QStringLiteral("file.dat.s3145728.zip")};
    EXPECT_EQ(FilesIn(QStringLiteral("right")), expected);
    // Counts the numbered volumes only. The closing ".zip" is not included, so four files give 3
    // here while 7zz reports 4 volumes.
    EXPECT_EQ(Copier->ZipSplitCount, 3);
    for (const QString& part : expected) EXPECT_LE(QFileInfo(Path(QStringLiteral("right/") + part)).size(), kMiB);
    EXPECT_TRUE(FilesIn(QStringLiteral("temp")).isEmpty()) << FilesIn(QStringLiteral("temp")).join(u',').toStdString();
    if (!Have7zz()) GTEST_SKIP() << "7zz is not installed";
    const TRun test = Run7zz({QStringLiteral("t"), Dest + QStringLiteral(".s3145728.zip")});
    EXPECT_TRUE(test.Ok) << test.Output.toStdString();
    EXPECT_TRUE(test.Output.contains(QStringLiteral("Volumes = 4"))) << test.Output.toStdString();
}

TEST_P(CopierIndividualZipTest, AbortWhilePackingGives217AndLeavesNoArchive) {
    WriteTestFile(Source, RandomBytes(3 * kMiB, 3));
    ZRun->OnProcessing = [this](const QString& Msg) {
        // The abort is set from inside a progress message of the packing, so the copier has to
        // notice it in the middle of the job. The prefix check keeps other messages from aborting
        // it elsewhere.
        if (Msg.startsWith(QStringLiteral("Zipping"))) Run->FullAbort = -1;
    };
    EXPECT_EQ(Copier->Copy(Source, Dest), 217);
    EXPECT_EQ(Copier->OurLastErrorMsg, txtOperationCanceled());
    EXPECT_EQ(txtOperationCanceled(), QStringLiteral("Operation Canceled"));
    EXPECT_TRUE(FilesIn(QStringLiteral("right")).isEmpty()) << FilesIn(QStringLiteral("right")).join(u',').toStdString();
    EXPECT_TRUE(FilesIn(QStringLiteral("temp")).isEmpty()) << FilesIn(QStringLiteral("temp")).join(u',').toStdString();
}

TEST_P(CopierIndividualZipTest, LockedSourceKeepsItsCode) {
    struct Case {
        int Errno;
        int64_t Code;
    };
    // The two kinds of lock must stay apart on their way through the ZIP step: EBUSY comes back as
    // 32 and EAGAIN as 33, not as one general packing error.
    for (const Case c : {Case{EBUSY, 32}, Case{EAGAIN, 33}}) {
        SCOPED_TRACE(c.Code);
        WriteTestFile(Source, "locked");
        fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Open, Source, c.Errno, -1));
        EXPECT_EQ(Copier->Copy(Source, Dest), c.Code);
        EXPECT_EQ(Copier->ErrorWas, ewSource);
        // Cleared within the loop, so that the rule of the EBUSY case does not also answer the
        // open of the EAGAIN case.
        fileapi::ClearTestSeam();
        EXPECT_TRUE(FilesIn(QStringLiteral("right")).isEmpty());
        EXPECT_TRUE(FilesIn(QStringLiteral("temp")).isEmpty());
    }
}

// The new item replaces the old one in one rename: when that rename fails, the old item stays
// byte for byte and the new archive goes.
TEST_P(CopierIndividualZipTest, FailedRenameKeepsTheOldDestination) {
    const QByteArray content = RandomBytes(5000, 5);
    WriteTestFile(Source, content);
    const QString item = Dest + QStringLiteral(".s5000.zip");
    WriteTestFile(item, "the old item, not a ZIP file of this run");
    fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Rename, QStringLiteral("file.dat.s5000"), EACCES, -1));
    EXPECT_NE(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(item), "the old item, not a ZIP file of this run");
    // Exactly one file may be left: this also fails if the new archive stays beside the old item
    // under an interim name.
    EXPECT_EQ(FilesIn(QStringLiteral("right")), QStringList{QStringLiteral("file.dat.s5000.zip")});
    EXPECT_TRUE(FilesIn(QStringLiteral("temp")).isEmpty());
}

// ---- Volumes

class CopierZipVolumesTest : public CopierZipTest {
protected:
    // Parts "pkg.zip" and "pkg.z01".. of the source side; Missing ones are left out.
    void MakeParts(const QString& Side, int Count, const QList<int>& Missing = {}) {
        // The loop includes Count itself, as part 0 is the ".zip": a Count of 3 writes four files,
        // pkg.zip and pkg.z01 to pkg.z03.
        for (int n = 0; n <= Count; ++n) {
            if (Missing.contains(n)) continue;
            WriteTestFile(Part(Side, n), "part " + QByteArray::number(n));
        }
    }
    QString Part(const QString& Side, int n) {
        // Part 0 is the closing ".zip"; the others are padded to two digits, so 1 gives pkg.z01
        // and 12 gives pkg.z12.
        return Path(Side + (n == 0 ? QStringLiteral("/pkg.zip") : QStringLiteral("/pkg.z%1").arg(n, 2, 10, QChar(u'0'))));
    }
    // Fills in by hand the fields that CopyOtherParts works from, as these tests call it without a
    // Copy before it. LeftToRight changes only the direction the copier believes in: the parts are
    // read from "left" and written to "right" either way.
    void Prepare(bool LeftToRight, int Count) {
        Copier->DirectionStr = LeftToRight ? QStringLiteral("L->R") : QStringLiteral("L<-R");
        Copier->WeAreCopyingL2R = LeftToRight;
        Copier->Source = Part(QStringLiteral("left"), 0);
        Copier->Dest = Part(QStringLiteral("right"), 0);
        Copier->DestPath = Path(QStringLiteral("right"));
        Copier->DestBasePath = Path(QStringLiteral("right"));
        Copier->ZipSplitCount = Count;
    }
};

TEST_F(CopierZipVolumesTest, CopyOtherPartsGoesInOrderAndStopsAtTheFirstFailure) {
    struct Case {
        const char* Name;
        bool Reverse;
        QList<int> Missing;
        QList<int> Arrived;
        bool Ok;
        int CountAfter;
    };
    // Rising order takes parts 1, 2, 3; reverse order takes 2, 1, 0 and leaves part 3 alone. A gap
    // ends the walk, so with part 1 missing part 0 does not arrive although it exists. After a
    // rising failure ZipSplitCount drops to the parts that arrived, 1 when part 2 is missing,
    // while in reverse it stays 3.
    const QList<Case> cases{
        {"rising, all there", false, {}, {1, 2, 3}, true, 3},
        {"rising, part 2 missing", false, {2}, {1}, false, 1},
        {"reverse, all there", true, {}, {2, 1, 0}, true, 3},
        {"reverse, part 1 missing", true, {1}, {2}, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both sides are emptied for each case, since a part left from the case before would count
        // as arrived.
        QDir(Path(QStringLiteral("left"))).removeRecursively();
        QDir(Path(QStringLiteral("right"))).removeRecursively();
        QDir().mkpath(Path(QStringLiteral("left")));
        QDir().mkpath(Path(QStringLiteral("right")));
        MakeParts(QStringLiteral("left"), 3, c.Missing);
        // Needed again in each case because a failed rising copy lowers ZipSplitCount.
        Prepare(false, 3);
        const int64_t result = Copier->CopyOtherParts(c.Reverse);
        EXPECT_EQ(result == 0, c.Ok) << result;
        EXPECT_EQ(Copier->ZipSplitCount, c.CountAfter);
        for (int n = 0; n <= 3; ++n)
            EXPECT_EQ(TestFileExists(Part(QStringLiteral("right"), n)), c.Arrived.contains(n)) << "part " << n;
        for (int n : c.Arrived) EXPECT_EQ(ReadTestFile(Part(QStringLiteral("right"), n)), "part " + QByteArray::number(n));
        // Restoring keeps the parts of the right side where they are.
        EXPECT_EQ(Copier->Source, Part(QStringLiteral("left"), 0));
        EXPECT_EQ(Copier->Dest, Part(QStringLiteral("right"), 0));
    }
}

TEST_F(CopierZipVolumesTest, SendingRemovesTheTemporaryVolumesAndAnIncompleteSet) {
    // All arrive: the temporary volumes are gone.
    MakeParts(QStringLiteral("left"), 2);
    // The direction matters here: from left to right the source volumes are temporary ones and go
    // once sent, and an incomplete set is removed from the destination. In the right-to-left case
    // of the test above, part 1 stays there after part 2 fails.
    Prepare(true, 2);
    ASSERT_EQ(Copier->CopyOtherParts(false), 0);
    EXPECT_TRUE(TestFileExists(Part(QStringLiteral("right"), 1)));
    EXPECT_TRUE(TestFileExists(Part(QStringLiteral("right"), 2)));
    EXPECT_FALSE(TestFileExists(Part(QStringLiteral("left"), 1)));
    EXPECT_FALSE(TestFileExists(Part(QStringLiteral("left"), 2)));

    // Part 3 missing: what was sent of the set is removed again.
    QDir(Path(QStringLiteral("right"))).removeRecursively();
    QDir().mkpath(Path(QStringLiteral("right")));
    MakeParts(QStringLiteral("left"), 3, {3});
    Prepare(true, 3);
    EXPECT_NE(Copier->CopyOtherParts(false), 0);
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(TestFileExists(Part(QStringLiteral("right"), n))) << n;
    EXPECT_TRUE(LogText().contains(QStringLiteral("Error copying part: ")));
}

TEST_F(CopierZipVolumesTest, PlaceZipSplitPartsMovesThePartsOntoTheDestinationsWithTheSourcesTimes) {
    const QString archive = Path(QStringLiteral("right/file.dat.$0$.zip"));
    // The names of the parts to move are derived from this archive name and their targets from
    // Dest: "file.dat.$0$.z01" becomes "file.dat.s10.z01". An older part already under the target
    // name is replaced.
    Copier->dmZIPPackages->CurrentFileName = archive;
    WriteTestFile(Path(QStringLiteral("right/file.dat.$0$.z01")), "one");
    WriteTestFile(Path(QStringLiteral("right/file.dat.$0$.z02")), "two");
    WriteTestFile(Path(QStringLiteral("right/file.dat.s10.z01")), "an older part");
    Copier->Dest = Path(QStringLiteral("right/file.dat.s10.zip"));
    Copier->ZipSplitCount = 2;
    // No Copy has run, so the source's times must be supplied here for PlaceZipSplitParts to put
    // on the moved parts.
    Copier->OrigStat = std::make_unique<tWinFile64Stat>();
    const TFileTime when = 132000000000000000LL;
    Copier->OrigStat->LastWriteTime = when;
    ASSERT_EQ(Copier->PlaceZipSplitParts(), 0);
    EXPECT_EQ(ReadTestFile(Path(QStringLiteral("right/file.dat.s10.z01"))), "one");
    EXPECT_EQ(ReadTestFile(Path(QStringLiteral("right/file.dat.s10.z02"))), "two");
    EXPECT_EQ(ModificationTime(Path(QStringLiteral("right/file.dat.s10.z02"))), when);
    EXPECT_FALSE(TestFileExists(Path(QStringLiteral("right/file.dat.$0$.z01"))));
    // Dest must name the ".zip" again afterwards, not the last part moved.
    EXPECT_EQ(Copier->Dest, Path(QStringLiteral("right/file.dat.s10.zip")));
}

// ---- A remote source

class CopierRemoteSourceTest : public CopierZipTest {
protected:
    // Calls FileCopy directly, since the source is a URL served by the walker. The 12 is the
    // length of "remote bytes", and it returns in the item name as ".s12.zip", so a test with
    // other content needs another size.
    int64_t CopyRemote() {
        return Copier->FileCopy(QStringLiteral("L->R"), QStringLiteral("file.dat"), QString(), RemoteName, Dest,
                                Path(QStringLiteral("right")), QStringLiteral("ftp://host/remote"),
                                Path(QStringLiteral("right")), false, Folders, Renames, Deletions, 12, -1, -1, 0, 0, 0,
                                0, false, nullptr, &Walker, nullptr, false, false, false, cmLeftToRight, true);
    }
    TRemoteWalkerDouble Walker;
    const QString RemoteName = QStringLiteral("ftp://host/remote/file.dat");
    int32_t Folders = 0, Renames = 0, Deletions = 0;
};

TEST_F(CopierRemoteSourceTest, RemoteSourceIsPackedFromATemporaryDownload) {
    Run->CompressIndividuallyR = true;
    Walker.AddFile(QStringLiteral("/remote/file.dat"), "remote bytes");
    ASSERT_EQ(CopyRemote(), 0) << Copier->OurLastErrorMsg.toStdString();
    EXPECT_EQ(OnlyItem(Dest + QStringLiteral(".s12.zip")), "remote bytes");
    // One transfer shows that the file was fetched once, into a temporary file ending in ".$$$",
    // and packed from there.
    ASSERT_EQ(Walker.Transfers.size(), 1);
    EXPECT_TRUE(Walker.Transfers[0].startsWith(QStringLiteral("get /remote/file.dat -> ")));
    EXPECT_TRUE(Walker.Transfers[0].endsWith(QStringLiteral(".$$$")));
    EXPECT_TRUE(FilesIn(QStringLiteral("temp")).isEmpty()) << "the download is gone";
}

TEST_F(CopierRemoteSourceTest, LostConnectionFailsTheRunUnlessItComesBack) {
    Run->CompressIndividuallyR = true;
    for (const bool reconnects : {false, true}) {
        SCOPED_TRACE(reconnects ? "reconnects" : "stays lost");
        // Both rounds share one run and one walker. Failed and the count of connects must start
        // afresh, or the second round would pass or fail on what the first one left.
        Run->Failed = false;
        Walker.Server.Connected = false;
        Walker.AcceptConnections(reconnects);
        Walker.Server.CallCounts.remove(QStringLiteral("connect"));
        Walker.AddFolder(QStringLiteral("/remote"));
        Walker.FailTransfer = [](const QString&) { return QStringLiteral("Connection closed"); };
        EXPECT_EQ(CopyRemote(), 99);
        EXPECT_EQ(Copier->ErrorWas, ewSource);
        EXPECT_TRUE(Copier->OurLastErrorMsg.startsWith(QStringLiteral("Connection closed"))) << Copier->OurLastErrorMsg.toStdString();
        // The copy fails with 99 in both rounds, since this file was not transferred. Only a
        // connection that stays lost also fails the whole run; after a successful reconnect the
        // run may go on.
        EXPECT_EQ(Run->Failed, !reconnects);
        // The walker tried to connect again.
        EXPECT_GE(Walker.Server.CallCounts.value(QStringLiteral("connect")), 1);
        EXPECT_TRUE(FilesIn(QStringLiteral("right")).isEmpty());
    }
}

// ---- The incremental record

class CopierZipDatabaseTest : public CopierZipTest {
protected:
    void SetUp() override {
        CopierZipTest::SetUp();
        UseTestFirebirdLockFolder();
        SetRegistryRootFolder(Path(QStringLiteral("registry")));
        SetNamedMutexFolder(Path(QStringLiteral("mutexes")));
        auto db = std::make_unique<tIBOSyncDatabase>(nullptr);
        ASSERT_TRUE(db->OpenDatabase(Path(QStringLiteral("t.syncfdb")), false));
        // Taken before the move below, after which Run owns the database. Db must not be used once
        // TearDown has reset Run->Database.
        Db = db.get();
        Db->LeftVolIdx = 1;
        // The two sides need different volume numbers. The test asks GetAlternates for volume 2,
        // the right side, where the new item is written.
        Db->RightVolIdx = 2;
        Run->Database = std::move(db);
        Entry.SetName(QStringLiteral("file.dat"));
    }
    void TearDown() override {
        // The order counts: the copier goes first, then the database closes while the registry and
        // mutex folders still point into the test folder. The base TearDown resets the copier once
        // more, which does nothing on an empty pointer.
        Copier.reset();
        Run->Database.reset();
        SetRegistryRootFolder(QString());
        SetNamedMutexFolder(QString());
        CopierZipTest::TearDown();
    }
    tIBOSyncDatabase* Db = nullptr;  // owned by Run
    TFileListEntry Entry;
};

// A file kept in versions and zipped individually: the new item becomes an alternate of the
// file's record, as a complete upload.
TEST_F(CopierZipDatabaseTest, NewItemIsRecordedAsAnAlternateOfTheFile) {
    Run->CompressIndividuallyR = true;
    Run->PartialFileUpdating = true;
    Run->MultipleVersions = true;
    // The text is 34 bytes long, which is where "s34" in the expected item name comes from; a
    // changed text needs a changed name below.
    WriteTestFile(Source, "a small file, too small for slices");
    ASSERT_EQ(CopyJob(*Copier, Copier->Folders, Copier->Renames, Copier->SourceDeletions, Source, Dest, false, true,
                      QStringLiteral("L->R"), &Entry),
              0)
        << Copier->OurLastErrorMsg.toStdString();
    const QString item = QStringLiteral("file.dat.s34.zip");
    EXPECT_TRUE(TestFileExists(Path(QStringLiteral("right/")) + item));
    ASSERT_TRUE(Entry.GetAlternates());
    // The alternate is checked in two places: in the list entry handed to the job, and below in
    // the record read back from the database. Either could be updated without the other.
    EXPECT_EQ(*Entry.GetAlternates(), QStringList{item});
    QString path = QStringLiteral("/file.dat");
    const int32_t num = Db->FindRecord(path, true, false, false);
    ASSERT_GT(num, 0);
    tDatabaseRec rec;
    ASSERT_TRUE(Db->ReadRecord(num, rec));
    QList<int64_t> kinds;
    const std::unique_ptr<QStringList> alternates = Db->GetAlternates(rec, 2, nullptr, nullptr, nullptr, &kinds, nullptr);
    ASSERT_TRUE(alternates);
    EXPECT_EQ(*alternates, QStringList{item});
    EXPECT_EQ(kinds, QList<int64_t>{6});
}

}  // namespace
