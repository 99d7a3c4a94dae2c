// Resuming a package upload that failed in the last run: the report that names the package, a
// package that is gone, a package from today (the resumed upload is the day's run) or from an
// earlier day (the profile runs as well), and a destination named as a ".zip" file.
#include "run_test_host.h"

#include "foundation/settings_store.h"
#include "platform/file_api.h"
#include "profile/profile_side_keys.h"
#include "profile/profile_storage.h"
#include "test_run_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <sys/time.h>
#include <unistd.h>

namespace {

// What the temporary profiles saw when they ran.
struct TTempRecord {
    // Made goes up in TUploadingRun::CreateNewProfile alone; a profile that a TTempRun creates for
    // itself is not counted.
    int Made = 0;
    // Each run of a temporary profile adds one entry to these lists and to Moves, so the same
    // index in all four belongs to the same run.
    QStringList Left, Right, Masks;
    QList<tMoveModes> Moves;
};

// The engine as the program runs it without windows: the temporary profile really copies.
class TTempRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    // Record is borrowed and must outlive the profile; the fixture keeps it as a member.
    TTempRun(const QString& Name, TTempRecord* Record)
        : TWindowlessRunHost<tSyncProfileRun>(nullptr, Name), FRecord(Record) {}
    // The settings are noted before the base class runs, so they are the ones the resuming code
    // chose, whatever the run changes later.
    bool Run(bool _Unattended, bool _FromScheduler, bool WithPreview, bool CanRunDisabled, int TheRunID) override {
        FRecord->Left << StoredLeftPath;
        FRecord->Right << StoredRightPath;
        FRecord->Masks << StoredFileMasks;
        FRecord->Moves << MoveFilesMode;
        return TWindowlessRunHost<tSyncProfileRun>::Run(_Unattended, _FromScheduler, WithPreview, CanRunDisabled,
                                                        TheRunID);
    }
    // Passing FRecord on makes runs of a profile created from this one land in the same lists.
    tSyncProfileRun* CreateNewProfile() override { return new TTempRun(Name, FRecord); }
    // With no windows there is no form to exchange values with, so the options stay as code has
    // set them.
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}

private:
    TTempRecord* FRecord;
};

// The profile whose last upload failed; its own preparation and execution are scripted.
class TUploadingRun : public TTestRun {
public:
    TUploadingRun(const QString& Name, TTempRecord* Record) : TTestRun(Name), FRecord(Record) {}
    // The host's logging settings are the program's: the temporary profile logs as this one does.
    tSyncProfileRun* CreateNewProfile() override {
        ++FRecord->Made;
        auto* temp = new TTempRun(Name, FRecord);
        // Without these three settings the temporary profile would not log into the folder that
        // allLogs() reads, and the tests could not find its messages.
        temp->LogEnabled = LogEnabled;
        temp->LogPath = LogPath;
        temp->LogPathNameFormula = LogPathNameFormula;
        return temp;
    }

private:
    TTempRecord* FRecord;
};

// Sets up a folder that plays the local package folder, a destination, and a saved profile "P".
// The tests either call TryResumingLastPackageUpload directly or go through Run, then compare the
// folders, the record, the report and the logs.
class PackageResume : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        temp = dir_.filePath(QStringLiteral("temp"));
        dest = dir_.filePath(QStringLiteral("dest"));
        QDir().mkpath(temp);
        QDir().mkpath(dest);
        QDir().mkpath(dir_.filePath(QStringLiteral("left")));
        QDir().mkpath(dir_.filePath(QStringLiteral("right")));
        // The name matters: storedReport() reads the setting "rep_P", which is built from it.
        p = std::make_unique<TUploadingRun>(QStringLiteral("P"), &record);
        p->LogEnabled = true;
        p->LogPath = logs();
        p->LogPathNameFormula = 3;
        p->StoredLeftPath = dir_.filePath(QStringLiteral("left"));
        p->StoredRightPath = dir_.filePath(QStringLiteral("right"));
        p->LeftToRight = true;
        p->UseZIPPackages = true;
        ASSERT_TRUE(p->SaveToRegistry());
    }
    void TearDown() override {
        // The profile is destroyed before the base fixture is torn down, the reverse of the order
        // in SetUp.
        p.reset();
        RunFixture::TearDown();
    }

    // The package's split part and ".zip" file in the local package folder, written DaysAgo days
    // ago; the report the failed upload left.
    void failedUpload(int DaysAgo, const QString& Destination) {
        // Whole days are subtracted in seconds: DaysAgo 2 gives a time 172800 seconds back,
        // DaysAgo 0 gives the present moment.
        const int64_t when = QDateTime::currentSecsSinceEpoch() - int64_t(DaysAgo) * 86400;
        // Each file holds its own name as content, so a test can tell that pkg.zip arrived with
        // the right bytes and was not mixed up with pkg.z01.
        for (const char* f : {"pkg.z01", "pkg.zip"}) {
            const QString path = temp + u'/' + QLatin1String(f);
            WriteTestFile(path, f);
            // utimes takes the access time first and the modification time second; both get the
            // same value.
            struct timeval tv[2] = {{when, 0}, {when, 0}};
            ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), tv), 0);
        }
        // The report has to carry the package between ": " and "->" and the destination after
        // "->", as in "...next time: <temp>/pkg.z*-><dest>". The mask pkg.z* covers both the split
        // part and the ".zip" file.
        p->LastRunReport = QStringLiteral("Error copying, will retry next time: ") + temp + QStringLiteral("/pkg.z*->") +
                           Destination;
        // The report is kept in the settings as well as in the object, so a test can check that
        // both change or that both stay.
        StoreRunReport(p->Name, p->LastRunReport);
    }
    // Joins the contents of all log files, so a message is found whether this profile or the
    // temporary one wrote it, and in whichever file.
    QString allLogs() const {
        QString text;
        for (const QString& f : logFiles()) text += QString::fromUtf8(ReadTestFile(logs() + u'/' + f));
        return text;
    }
    // The report stored for the profile.
    QString storedReport() const { return QString::fromUtf8(ReadSettingAS("rep_P", profilekeys::Reports)); }
    // Sorting by name gives a fixed order, so the result can be compared with a literal list.
    QStringList destFiles() const { return QDir(dest).entryList(QDir::Files, QDir::Name); }
    QStringList tempFiles() const { return QDir(temp).entryList(QDir::Files, QDir::Name); }

    QString temp, dest;
    // Declared before p, so it is destroyed after the profile that holds a pointer to it.
    TTempRecord record;
    std::unique_ptr<TUploadingRun> p;
};

// The first report has "->" ahead of ": ", the second has neither marker. In both cases nothing
// can be cut out as package and destination.
TEST_F(PackageResume, AReportWithoutTheTwoMarkersInOrder_ChangesNothingAndTheProfileRuns) {
    for (const char* report : {"Error copying, will retry next time->/dest: /tmp/pkg.z*",
                               "Error copying, will retry next time /tmp/pkg.z* /dest"}) {
        SCOPED_TRACE(report);
        p->LastRunReport = QString::fromLatin1(report);
        // Starts as false, so a true afterwards proves that the method set it.
        bool continueNormally = false;
        // The method is called without Run here, so the test opens a run log itself to see whether
        // anything is written.
        OpenTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        p->TryResumingLastPackageUpload(continueNormally);
        const QByteArray log = CloseTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        EXPECT_TRUE(continueNormally);
        EXPECT_EQ(record.Made, 0);
        EXPECT_TRUE(log.isEmpty()) << log.constData();
        EXPECT_EQ(p->LastRunReport, QString::fromLatin1(report));
    }
}

// The report is well formed, but no file matches gone.z*. No temporary profile is made, and the
// profile's own preparation takes place once.
TEST_F(PackageResume, APackageThatIsGone_IsNotedAndTheProfileRunsNormally) {
    p->LastRunReport = QStringLiteral("Error copying, will retry next time: ") + temp + QStringLiteral("/gone.z*->") + dest;
    p->Run(true, false, false, true, 1);
    EXPECT_EQ(record.Made, 0);
    EXPECT_EQ(p->Prepared, 1);
    EXPECT_TRUE(allLogs().contains(
        QStringLiteral("Please note: zip packages to resume are no longer in the TEMP folder.")))
        << allLogs().toStdString();
}

TEST_F(PackageResume, APackageFromToday_IsUploadedAndCountsAsTodaysRun) {
    failedUpload(0, dest);
    // The arguments mean unattended, not from the scheduler, no preview, may run although
    // disabled, run ID 1.
    p->Run(true, false, false, true, 1);
    EXPECT_EQ(record.Made, 1);
    EXPECT_EQ(destFiles(), QStringList({"pkg.z01", "pkg.zip"})) << allLogs().toStdString();
    EXPECT_EQ(ReadTestFile(dest + QStringLiteral("/pkg.zip")), "pkg.zip");
    EXPECT_TRUE(tempFiles().isEmpty());
    // The profile's own preparation must not start: the upload of a package from today stands in
    // for the run.
    EXPECT_EQ(p->Prepared, 0);
    EXPECT_EQ(p->LastRunReport, QStringLiteral("Completed previous transfer."));
    EXPECT_EQ(storedReport(), QStringLiteral("Completed previous transfer."));
    EXPECT_TRUE(allLogs().contains(QStringLiteral("Resuming the ZIP Package upload has been successful.")))
        << logFiles().join(u' ').toStdString() << allLogs().toStdString();
    // The temporary profile copied exactly the package's files, moving them.
    ASSERT_EQ(record.Masks, QStringList({QStringLiteral("pkg.z*")}));
    // One entry in Moves also shows that the temporary profile ran exactly once.
    EXPECT_EQ(record.Moves, QList<tMoveModes>({mmOverwriteDest}));
}

// Differs from the test before in the age of the files alone: at two days old the upload no longer
// replaces the run, so Prepared becomes 1.
TEST_F(PackageResume, APackageFromAnEarlierDay_IsUploadedAndThenTheProfileRuns) {
    failedUpload(2, dest);
    p->Run(true, false, false, true, 1);
    EXPECT_EQ(destFiles(), QStringList({"pkg.z01", "pkg.zip"})) << allLogs().toStdString();
    EXPECT_EQ(p->Prepared, 1);
}

TEST_F(PackageResume, ADestinationNamedAsAZipFile_IsCopiedIntoThatFilesFolder) {
    failedUpload(0, dest + QStringLiteral("/pkg.zip"));
    // Starts as true, so the false expected below must come from the method: the package is from
    // today.
    bool continueNormally = true;
    p->TryResumingLastPackageUpload(continueNormally);
    EXPECT_FALSE(continueNormally);
    ASSERT_EQ(record.Right.size(), 1);
    // cleanPath removes a trailing slash, so the folder may be passed with or without one.
    EXPECT_EQ(QDir::cleanPath(record.Right.first()), dest);
    EXPECT_EQ(destFiles(), QStringList({"pkg.z01", "pkg.zip"}));
}

TEST_F(PackageResume, AnUploadThatFails_KeepsTheOldReportAndTheProfileDoesNotRun) {
    // The package is two days old, so a successful upload would be followed by the profile's run.
    // That Prepared stays 0 is therefore due to the failure.
    failedUpload(2, dest);
    // Nothing can be written or moved into the destination.
    for (const fileapi::TSeamOp op : {fileapi::TSeamOp::Open, fileapi::TSeamOp::Rename}) {
        fileapi::TSeamRule refuse;
        refuse.Op = op;
        // The part names the destination's files, so the package in the temp folder can still be
        // read and only the writing side is refused.
        refuse.PathPart = dest + QStringLiteral("/pkg");
        refuse.Errno = EACCES;
        // -1 sets no limit, so repeated attempts are refused too.
        refuse.Times = -1;
        fileapi::AddTestSeamRule(refuse);
    }
    const QString old = p->LastRunReport;
    p->Run(true, false, false, true, 1);
    // The rules are removed before the folders are examined, and so that they do not reach into
    // later tests.
    fileapi::ClearTestSeam();
    EXPECT_EQ(p->Prepared, 0);
    EXPECT_EQ(p->LastRunReport, old);
    EXPECT_EQ(storedReport(), old);
    // Both parts must still be in the temp folder, or the next run would have nothing left to
    // resume.
    EXPECT_EQ(tempFiles(), QStringList({"pkg.z01", "pkg.zip"}));
    EXPECT_TRUE(destFiles().isEmpty()) << destFiles().join(u' ').toStdString();
    EXPECT_TRUE(allLogs().contains(
        QStringLiteral("Reinstating old result because resuming the ZIP Package upload has failed: ") + old))
        << allLogs().toStdString();
}

}  // namespace
