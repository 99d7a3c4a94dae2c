// The preparation driver as a run meets it: settings that are refused before anything is listed
// (the report says why and is stored), settings that are repaired, and a real listing of two
// folders that goes on to the execution.
#include "engine_test_host.h"

#include "foundation/settings_store.h"
#include "profile/profile_side_keys.h"

namespace {

using PrepDriver = EngineFixture;

}  // namespace

TEST_F(PrepDriver, RefusedSettings_EndTheRunWithTheReasonAsStoredReport) {
    struct TCase {
        const char* Label;
        std::function<void(TEngineRun&)> Setup;
        const char* Report;
    };
    // Each case changes just enough of a working profile to have it refused: the same folder on
    // both sides, an intermediate right path together with the direction right to left, or a
    // volume label that does not match.
    const TCase cases[] = {
        {"equal paths", [this](TEngineRun& p) { p.StoredRightPath = leftPath(); },
         "Left and right base paths in the profile must be different."},
        {"intermediate path two ways",
         [this](TEngineRun& p) {
             p.RightToLeft = true;
             p.IntermediateRightPath = dir_.filePath(QStringLiteral("interim"));
         },
         "When using an intermediate right path, you can only use the copying direction Left to Right."},
        {"volume name", [](TEngineRun& p) { p.MustBeVol = QStringLiteral("NO SUCH LABEL"); },
         "Incorrect right-hand side volume name"},
    };
    // There is a file to copy, so a run that does nothing does so because of the refusal and not
    // because the folder is empty.
    WriteTestFile(leftPath() + QStringLiteral("/a.txt"), "a");
    for (const TCase& c : cases) {
        // Old logs are removed before each case, so the line looked for below must come from this
        // run.
        for (const QString& f : logFiles()) QFile::remove(logs() + u'/' + f);
        // A new profile for each case keeps the settings of one case out of the next.
        auto p = profileRun();
        c.Setup(*p);
        EXPECT_FALSE(p->Run(true, false, false, true, 1)) << c.Label;
        const QString report = QString::fromLatin1(c.Report);
        EXPECT_EQ(p->LastRunReport, report) << c.Label;
        EXPECT_EQ(p->WellRun, wrNo) << c.Label;
        // The refusal comes during preparation, so the execution must not have been reached.
        EXPECT_FALSE(p->ActionWasInvoked) << c.Label;
        // The reason has to be in the settings too and not just in the object, which is gone after
        // the run.
        EXPECT_EQ(QString::fromUtf8(ReadSettingAS("rep_P", profilekeys::Reports)), report) << c.Label;
        EXPECT_TRUE(runLog().contains(QStringLiteral("Short Results: ") + report)) << c.Label << runLog().toStdString();
    }
}

TEST_F(PrepDriver, RepairedSettings_RunWithTheRepairsAndTheListingGoesOnToTheExecution) {
    WriteTestFile(leftPath() + QStringLiteral("/a.txt"), "a");
    QDir().mkpath(leftPath() + QStringLiteral("/sub"));
    WriteTestFile(leftPath() + QStringLiteral("/sub/b.txt"), "bb");
    auto p = profileRun();
    p->Subfolders = true;
    // Above the limit: 25 is cut to 10.
    p->MaxParallelCopiers = 25;
    p->MonitorChanges = true;
    p->ScheduledNormally = true;
    // Together with MonitorChanges, an interval of 2 minutes and 30 seconds is too short and is
    // raised to 5 minutes and 0 seconds.
    p->Mins = 2;
    p->Secs = 30;
    EXPECT_TRUE(p->Run(true, false, false, true, 1)) << p->LastRunReport.toStdString();
    EXPECT_EQ(p->MaxParallelCopiers, 10);
    EXPECT_EQ(p->Mins, 5);
    EXPECT_EQ(p->Secs, 0);
    // Monitoring needs the schedule, so the flag stays set here; the second profile below loses
    // it.
    EXPECT_TRUE(p->ScheduledNormally);
    EXPECT_TRUE(p->Actions.contains(QStringLiteral("copy L->R a.txt @5"))) << p->Actions.join(u',').toStdString();
    EXPECT_TRUE(p->Actions.contains(QStringLiteral("copy L->R b.txt @5"))) << p->Actions.join(u',').toStdString();
    EXPECT_TRUE(p->Actions.contains(QStringLiteral("folder sub @5"))) << p->Actions.join(u',').toStdString();
    // Two files are counted, a.txt and sub/b.txt; the folder is not among them.
    EXPECT_TRUE(p->LastRunReport.startsWith(QStringLiteral("2 copied"))) << p->LastRunReport.toStdString();
    const QString log = runLog();
    // The name itself depends on the machine, so only the label is looked for, with the line break
    // in front to make sure it starts a line.
    EXPECT_TRUE(log.contains(QStringLiteral("\r\nLeft Side Volume Name:                "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\r\nRight Side Volume Name:               "))) << log.toStdString();

    // Watching for network availability is no schedule of its own without monitoring.
    auto q = profileRun(QStringLiteral("Q"));
    q->CheckNetwork = true;
    q->ScheduledNormally = true;
    EXPECT_TRUE(q->Run(true, false, false, true, 2)) << q->LastRunReport.toStdString();
    EXPECT_FALSE(q->ScheduledNormally);
}

// Packages, compression, encryption and unzipping are carried out: such profiles run, with the
// settings repaired to what can be written (the old encryption levels become AES-256).
TEST_F(PrepDriver, PackagesCompressionAndEncryption_RunWithTheirSettingsRepaired) {
    struct TCase {
        const char* Label;
        std::function<void(TEngineRun&)> Setup;
        int32_t Level;
        bool Compressed;
    };
    // Level and Compressed are the values expected after the run. Levels 1 and 2 become 6, while 3
    // and 4 stay. Encryption without packages also switches on the compression of single files, as
    // with level 4; inside packages that option stays off.
    const TCase cases[] = {
        {"packages", [](TEngineRun& p) { p.UseZIPPackages = true; }, 0, false},
        {"packages, old level 1", [](TEngineRun& p) { p.UseZIPPackages = true; p.EncryptionLevel = 1; }, 6, false},
        {"packages, classic password", [](TEngineRun& p) { p.UseZIPPackages = true; p.EncryptionLevel = 3; }, 3, false},
        {"compression", [](TEngineRun& p) { p.CompressIndividuallyR = true; }, 0, true},
        {"old level 2", [](TEngineRun& p) { p.EncryptionLevel = 2; }, 6, true},
        {"AES-128", [](TEngineRun& p) { p.EncryptionLevel = 4; }, 4, true},
        {"unzipping", [](TEngineRun& p) { p.UnzipAll = true; }, 0, false},
    };
    WriteTestFile(leftPath() + QStringLiteral("/a.txt"), "a");
    for (const TCase& c : cases) {
        auto p = profileRun();
        // Set for all cases, so that none of the encrypting ones can fail for want of a password.
        p->EncryptionPassword = QStringLiteral("secret");
        c.Setup(*p);
        EXPECT_TRUE(p->Run(true, false, false, true, 1)) << c.Label << ": " << p->LastRunReport.toStdString();
        EXPECT_TRUE(p->ActionWasInvoked) << c.Label;
        // Run returning true is not enough here: the report must not say either that a feature was
        // left out.
        EXPECT_FALSE(p->LastRunReport.contains(QStringLiteral("Not supported"))) << c.Label;
        EXPECT_EQ(p->EncryptionLevel, c.Level) << c.Label;
        EXPECT_EQ(p->CompressIndividuallyR, c.Compressed) << c.Label;
        EXPECT_TRUE(p->Actions.contains(QStringLiteral("copy L->R a.txt @5"))) << c.Label;
    }
}

TEST_F(PrepDriver, CancellingTheDirectionQuestion_RefusesWithoutAnotherMessage) {
    WriteTestFile(leftPath() + QStringLiteral("/a.txt"), "a");
    TFakeQuestionHost host;
    // The one prepared answer is for the question about the direction.
    host.BoxAnswers = {IDCANCEL};
    auto p = profileRun();
    p->RightToLeft = true;
    p->CreateNewFolderEachDay = true;
    // The first argument is false, so the run is attended and may ask.
    EXPECT_FALSE(p->Run(false, false, false, true, 1));
    EXPECT_EQ(p->LastRunReport, QStringLiteral("Conflicting Settings / Copying Direction"));
    EXPECT_EQ(p->WellRun, wrNo);
    // Exactly one box: the cancelled question ends the run, and the refusal is not shown in a
    // second one. As an assertion it also protects the access to Shown[0] below.
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_TRUE(host.Shown[0].Text.startsWith(QStringLiteral("The option \"create a new folder each time\" should only")))
        << host.Shown[0].Text.toStdString();
}

// A remote side has no volume to read, but its lines are in the log all the same.
TEST_F(PrepDriver, RemoteSide_IsLoggedWithoutVolumeNameOrSecurity) {
    run->RealRightPath = run->ThisRightPath = QStringLiteral("ftp://127.0.0.1:9/none");
    run->RightIsFTP = true;
    // A label that cannot match ends the preparation at the volume check, after the lines about
    // both sides have been logged, so no listing of the remote side is needed.
    run->MustBeVol = QStringLiteral("NO SUCH LABEL");
    run->SecurityFlag = 1;
    EXPECT_FALSE(run->PrepareSyncAndFileLists(false));
    EXPECT_FALSE(run->RightHasSecurity);
    EXPECT_EQ(run->LastRunReport, QStringLiteral("Incorrect right-hand side volume name"));
    const QString log = logText();
    // The line break follows the padded label directly, which shows that the name is empty.
    EXPECT_TRUE(log.contains(QStringLiteral("Right Side Volume Name:               \r\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Right Side Supports Security Settings: No\r\n"))) << log.toStdString();
}

TEST_F(PrepDriver, BrandingMakesRemoteRightSidesDetectUnchangedFiles) {
    // This switch is not part of the fixture and keeps its value after the test, so it is set back
    // at the end. The checks in the loop are EXPECTs, which do not leave the function before that
    // happens.
    BrandingDetectsUnchangedForWebDAV = true;
    for (const bool remote : {true, false}) {
        // The path in use is remote in both rounds; only the stored path differs. The outcome
        // therefore shows that the stored path decides.
        run->StoredRightPath = remote ? QStringLiteral("https://127.0.0.1:9/dav") : QStringLiteral("/local/backup");
        run->RealRightPath = run->ThisRightPath = QStringLiteral("ftp://127.0.0.1:9/none");
        run->RightIsFTP = true;
        run->MustBeVol = QStringLiteral("NO SUCH LABEL");
        // The two options start with the opposite of what the branding sets, so a change is
        // visible: the remote path turns the first on and the second off, and the local path
        // leaves both alone.
        run->DetectUnchangedRight = false;
        run->DetectServerSizeMods = true;
        EXPECT_FALSE(run->PrepareSyncAndFileLists(false));
        EXPECT_EQ(run->DetectUnchangedRight, remote) << remote;
        EXPECT_EQ(run->DetectServerSizeMods, !remote) << remote;
    }
    BrandingDetectsUnchangedForWebDAV = false;
}
