// Action: the special safety checks that keep a run from deleting every file of a side or more
// files than the profile allows, and the free-space check of both sides.
#include "engine_test_host.h"

#include "foundation/settings_store.h"
#include "profile/profile_side_keys.h"

namespace {

using ActionChecks = EngineFixture;

// 2 MiB free on every volume the run asks about.
bool twoMegabytesFree(const QString&, int64_t& Available, int64_t& Total, int64_t& Free) {
    Available = Free = 2 * SizeMB;
    // 100 GB is far above the 2000 MB bound of a small volume, so tests using this query do not
    // also trigger the switch to the system's copy routine.
    Total = 100 * SizeGB;
    return true;
}

// The right side holds Count files, all of which the run would delete; nothing is copied.
void deleteAllRight(TEngineRun& R, int Count) {
    // Names run from r0.txt upward, and the tests look for exactly these names in Actions and in
    // the log.
    for (int i = 0; i < Count; ++i) {
        TFileListEntry* e = AddFile(R, QString(), QStringLiteral("r%1.txt").arg(i), onRight, cmDelete);
        e->SetActionFlags(afPreviewMark2);
    }
    // The totals are filled in by hand and have to agree with the entries added above. Both get
    // the same number, so the share of deletions is 100%, for example 3 of 3.
    R.RightTotalFileCount = R.RightFileCountToDelete = Count;
    R.LeftFileCountToCopy = 0;
}

// Counts only lines that begin with Prefix; a line with the text further in does not count, so the
// caller has to split the log into lines first.
int countOf(const QStringList& Lines, const QString& Prefix) {
    int n = 0;
    for (const QString& line : Lines)
        if (line.startsWith(Prefix)) ++n;
    return n;
}

}  // namespace

// Two questions follow each other. The typed "yes" fails because the comparison is case-sensitive,
// so the box offers a run without deletions, and IDYES accepts it. Action then returns true, with
// the deletions taken out of the run instead of the run being stopped.
TEST_F(ActionChecks, AttendedDeletionOfAllRightFiles_LowerCaseYesDoesNotConfirmAndYesRunsWithoutDeletions) {
    TFakeQuestionHost host;
    host.InputAnswers = {QStringLiteral("yes")};
    host.BoxAnswers = {IDYES};
    run->RunningUnattended = false;
    deleteAllRight(*run, 3);
    bool showPreviewAgain = false;
    EXPECT_TRUE(run->Action(false, showPreviewAgain));

    // An ASSERT, as the lines below index Shown[0] and Shown[1] and must not run on a shorter
    // list.
    ASSERT_EQ(host.Shown.size(), 2u);
    EXPECT_EQ(host.Shown[0].Kind, QStringLiteral("input"));
    EXPECT_TRUE(host.Shown[0].Text.startsWith(QStringLiteral("ALL shown files will be deleted"))) << host.Shown[0].Text.toStdString();
    EXPECT_EQ(host.Shown[1].Text, QStringLiteral("Would you like to run the profile without the deletions?"));
    EXPECT_TRUE(run->Actions.isEmpty()) << run->Actions.join(u',').toStdString();
    // The entries stay in the list; dropping a deletion means resetting its mode to cmNot.
    for (const TFileListEntry* e : *run->FileList) EXPECT_EQ(e->CopyMode, cmNot);
    EXPECT_TRUE(run->RunningWithoutDeletions);
    EXPECT_EQ(run->LastRunReport, QStringLiteral("deletions disabled: see Safety settings, Nothing to be done"));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("WARNING: the profile is executed without deletions because this program\r\n"
                                            "never deletes all files from one side of the sync (for safety reasons).\r\n")))
        << log.toStdString();
    // Each dropped deletion is named in the log. The entries have an empty folder, so the path is
    // a slash and the file name.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(log.contains(QStringLiteral("File not deleted: /r%1.txt\r\n").arg(i))) << log.toStdString();
}

TEST_F(ActionChecks, AttendedDeletionOfAllRightFiles_TypedYesKeepsTheDeletions) {
    TFakeQuestionHost host;
    host.InputAnswers = {QStringLiteral("YES")};
    run->RunningUnattended = false;
    // The other deletion warnings are kept out of the way, so that the typed answer alone decides.
    // No box answer is queued for a further question.
    run->WarnDeleting = -1;
    run->WarnDeletingFolder = false;
    run->WarnDeletingFolderPerc = -1;
    deleteAllRight(*run, 2);
    bool showPreviewAgain = false;
    EXPECT_TRUE(run->Action(false, showPreviewAgain));
    // Comparing the whole list also fixes the order of the deletions and shows that nothing else
    // was done.
    EXPECT_EQ(run->Actions, QStringList({QStringLiteral("delete r0.txt @4"), QStringLiteral("delete r1.txt @4")}));
}

// Refusing both questions makes Action return false in either half of the test. What differs is
// its first argument: with false the refusal is stored as the result of the run, with true
// showPreviewAgain is set to send the user back to the preview.
TEST_F(ActionChecks, AttendedRefusalWithoutPreview_IsStoredAndEndsTheAction) {
    TFakeQuestionHost host;
    host.InputAnswers = {QStringLiteral("no")};
    host.BoxAnswers = {IDNO};
    run->RunningUnattended = false;
    deleteAllRight(*run, 2);
    bool showPreviewAgain = false;
    EXPECT_FALSE(run->Action(false, showPreviewAgain));
    EXPECT_FALSE(showPreviewAgain);
    EXPECT_EQ(run->WellRun, wrNo);
    EXPECT_TRUE(run->Actions.isEmpty());
    EXPECT_TRUE(run->LastRunReport.startsWith(
        QStringLiteral("ERROR: ERROR: this program never deletes all files from one side of the sync (for safety reasons). - ")))
        << run->LastRunReport.toStdString();

    // With a preview to go back to, the user returns to it.
    auto again = makeRun(nullptr);
    again->RunningUnattended = false;
    deleteAllRight(*again, 2);
    // An empty input is not the confirmation either, so it leads to the same refusal as "no".
    host.InputAnswers = {QString()};
    host.BoxAnswers = {IDNO};
    run.reset();
    EXPECT_FALSE(again->Action(true, showPreviewAgain));
    EXPECT_TRUE(showPreviewAgain);
}

// The two halves enclose the limit, which neither run sets itself: 11 deletions of 100 files (11%)
// are dropped, 10 of 100 (10%) are carried out.
TEST_F(ActionChecks, UnattendedPercentageAboveTheLimit_RunsWithoutDeletions) {
    run->UA_DeleteFiles = false;
    run->DoMoveDeletedFilesIntoFolder = true;
    // The number is padded to three digits, giving f000 to f099. The first eleven, f000 to f010,
    // are deletions and the other 89 need no action.
    for (int i = 0; i < 100; ++i) {
        TFileListEntry* e = file(QString(), QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')), onRight,
                                 i < 11 ? cmDelete : cmNot);
        (void)e;
    }
    run->RightTotalFileCount = 100;
    run->RightFileCountToDelete = 11;
    bool showPreviewAgain = false;
    EXPECT_TRUE(run->Action(false, showPreviewAgain));
    EXPECT_TRUE(run->Actions.isEmpty()) << run->Actions.join(u',').toStdString();
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("WARNING: the profile is executed without deletions because the percentage\r\n"
                                            "of deletions is higher than specified in the Safety settings.\r\n")))
        << log.toStdString();
    // Exactly 11, so the 89 files that were not going to be deleted are not reported.
    EXPECT_EQ(countOf(log.split(QStringLiteral("\r\n")), QStringLiteral("File not deleted: ")), 11);

    // Ten of a hundred is within the limit.
    auto within = makeRun(nullptr);
    run.reset();
    within->UA_DeleteFiles = false;
    within->DoMoveDeletedFilesIntoFolder = true;
    // Special warnings can also cost an unattended run its deletions, as the next test shows. They
    // are off here so that only the percentage is tested.
    within->UnattendedSpecialWarnings = false;
    for (int i = 0; i < 100; ++i) {
        TFileListEntry* e = AddFile(*within, QString(), QStringLiteral("g%1").arg(i, 3, 10, QLatin1Char('0')), onRight,
                                    i < 10 ? cmDelete : cmNot);
        e->SetActionFlags(afPreviewMark2);
    }
    within->RightTotalFileCount = 100;
    within->RightFileCountToDelete = 10;
    // A log of its own keeps the second run's lines apart from those of the first.
    OpenTestRunLog(dir_.filePath(QStringLiteral("run2.log")));
    EXPECT_TRUE(within->Action(false, showPreviewAgain));
    EXPECT_EQ(within->Actions.size(), 10);
}

TEST_F(ActionChecks, UnattendedDeletionOfAllRightFiles_NeedsTheExactSettingAndNoSpecialWarnings) {
    // The first row is the one combination that keeps the deletions. Each later row changes one
    // thing in it: the case of the setting, the special warnings, or a remote left side. Warning
    // is nullptr where no text is looked for.
    struct TCase {
        const char* Setting;
        bool SpecialWarnings;
        bool LeftRemote;
        bool Kept;
        const char* Warning;
    };
    const TCase cases[] = {
        {"YES", false, false, true, nullptr},
        {"yes", false, false, false, "never deletes all files from one side of the sync (for safety reasons)."},
        {"YES", true, false, false,
         "WARNING: the profile was run with deletions disabled because the Special Safety prompt cannot be displayed in "
         "service or thread mode.\r\n\r\nIf you want to allow your profile to delete files in unattended mode"},
        // A remote source that lists empty must never empty the other side.
        {"YES", false, true, false, "never deletes all files from one side of the sync (for safety reasons)."},
    };
    int n = 0;
    for (const TCase& c : cases) {
        const std::string label = std::string(c.Setting) + (c.SpecialWarnings ? " warnings" : "") +
                                  (c.LeftRemote ? " remote" : "");
        // Written before the run is made, so the value is in place whether the run reads it on
        // creation or in Action.
        WriteSetting(QStringLiteral("UnattendedDeleteAllIsOK_IfDelPercIs100"), QString::fromLatin1(c.Setting),
                     QStringLiteral("Main"));
        auto r = makeRun(nullptr);
        // Four of four files is 100%, which a limit of 100 lets through. The percentage check
        // therefore cannot be what drops the deletions in the later rows.
        r->UnattendedDeleteMaxPercent = 100;
        r->UA_DeleteFiles = true;
        r->UnattendedSpecialWarnings = c.SpecialWarnings;
        // The URL alone makes the left side count as remote; the entries and totals stay the same
        // as in the other rows.
        if (c.LeftRemote) r->RealLeftPath = QStringLiteral("ftp://host/folder");
        deleteAllRight(*r, 4);
        const QString logPath = dir_.filePath(QStringLiteral("case%1.log").arg(n++));
        OpenTestRunLog(logPath);
        bool again = false;
        // Action succeeds in every row, because unattended the run goes on without its deletions
        // instead of failing.
        EXPECT_TRUE(r->Action(false, again)) << label;
        EXPECT_EQ(r->Actions.size(), c.Kept ? 4 : 0) << label;
        const QString log = QString::fromUtf8(CloseTestRunLog(logPath));
        if (c.Warning) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.Warning))) << label << log.toStdString();
        }
    }
}

// The dialog's answer picks one of three outcomes: 1 keeps all 1500 deletions, 5 runs without
// them, and 2 refuses, which makes Action return false.
TEST_F(ActionChecks, SafetyDialog_ListsTheDeletionsAndItsAnswerDecides) {
    // Declared outside the loop so that it outlives the runs that are given its address.
    tSyncMainFormBase mainWindow;
    struct TCase {
        int32_t Answer;
        int Deleted;
        bool Refused;
    };
    for (const TCase& c : {TCase{1, 1500, false}, TCase{5, 0, false}, TCase{2, 0, true}}) {
        auto r = makeRun(&mainWindow);
        r->RunningUnattended = false;
        r->SafetyAnswer = c.Answer;
        // 1500 deletions are well over this limit of 10, which brings up the dialog.
        r->WarnDeleting = 10;
        // Dividing by 100 spreads the files over /d0 to /d19. The deletions are f0 to f1499, in
        // /d0 to /d14.
        for (int i = 0; i < 2000; ++i) {
            TFileListEntry* e = AddFile(*r, QStringLiteral("/d%1").arg(i / 100), QStringLiteral("f%1").arg(i), onRight,
                                        i < 1500 ? cmDelete : cmNot);
            e->SetActionFlags(afPreviewMark2);
        }
        r->RightTotalFileCount = 2000;
        // 1500 of 2000 gives the 75.00% expected below. 500 files stay, so this is not the
        // deletion of a whole side.
        r->RightFileCountToDelete = 1500;
        OpenTestRunLog(dir_.filePath(QStringLiteral("dialog%1.log").arg(c.Answer)));
        bool again = false;
        EXPECT_EQ(r->Action(false, again), !c.Refused) << c.Answer;
        EXPECT_EQ(r->SafetyAsked, 1) << c.Answer;
        EXPECT_EQ(r->Actions.size(), c.Deleted) << c.Answer;
        const TSafetyConfirmationTexts& t = r->SafetyTexts;
        EXPECT_EQ(t.Profile, QStringLiteral("Profile: P"));
        EXPECT_EQ(t.RightFiles, QStringLiteral("Files to be deleted: 1500 of 2000 (75.00%)"));
        // The list is cut short: 1000 of the 1500 paths and a closing "[...]" make 1001 entries.
        // An ASSERT, since first() and last() need a list that is not empty.
        ASSERT_EQ(t.RightFileList.size(), 1001);
        EXPECT_EQ(t.RightFileList.first(), QStringLiteral("/d0/f0"));
        EXPECT_EQ(t.RightFileList.last(), QStringLiteral("[...]"));
        EXPECT_TRUE(t.LeftFileList.isEmpty());
        // The left side loses nothing, so its part of the dialog stays hidden.
        EXPECT_FALSE(t.ShowLeft);
        EXPECT_TRUE(t.ShowRight);
        if (c.Refused) {
            EXPECT_TRUE(r->LastRunReport.startsWith(
                QStringLiteral("ERROR: User-aborted due to too many file deletions (see Safety settings).\r\n - ")))
                << r->LastRunReport.toStdString();
            // NotStartedMsg holds the bare message, whereas the report puts "ERROR: " before it
            // and " - " after it.
            EXPECT_EQ(r->NotStartedMsg, QStringLiteral("User-aborted due to too many file deletions (see Safety settings).\r\n"));
        }
    }
}

TEST_F(ActionChecks, FreeSpace_NeedsWhatTheRunAddsAndLogsBothSides) {
    struct TCase {
        bool Check;
        bool Versions;
        const char* RightLine;
    };
    const TCase cases[] = {
        // 3 MB to add, 2 MB freed by deletions: 1 MB needed.
        {true, false, "Free Space on right side:      2.0MB, needed:      1.0MB"},
        // Versions keep what is deleted and replaced: all 3 MB are needed.
        {true, true, "Free Space on right side:      2.0MB, needed:      3.0MB"},
        {false, false, "Free Space on right side:    unknown, needed:      1.0MB"},
    };
    SetFreeSpaceQuery(twoMegabytesFree);
    int n = 0;
    for (const TCase& c : cases) {
        auto r = makeRun(nullptr);
        r->CheckFreeSpace = c.Check;
        r->MultipleVersions = c.Versions;
        // What the left side adds is needed on the right, so these 3 MB count against the right
        // side's 2 MB.
        r->LeftAddBytes = 3 * SizeMB;
        r->RightDeleteBytes = 2 * SizeMB;
        const QString logPath = dir_.filePath(QStringLiteral("space%1.log").arg(n++));
        OpenTestRunLog(logPath);
        bool again = false;
        EXPECT_TRUE(r->Action(false, again));
        // Only the row with versions is short: 3 MB needed against 2 MB free. Without versions 1
        // MB fits, and with the check off the free space is unknown and no shortage is reported.
        EXPECT_EQ(r->InsufficientFreeSpaceRight, c.Versions);
        const QString log = QString::fromUtf8(CloseTestRunLog(logPath));
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.RightLine))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Free Space on left side : "))) << log.toStdString();
        // Unattended, a shortage is only logged.
        EXPECT_EQ(log.contains(QStringLiteral("Free Space seems to be INSUFFICIENT - continuing anyway due to unattended mode!")),
                  c.Versions)
            << log.toStdString();
    }
}

// A small volume (below 2000 MB, a memory card) is written through the system's copy routine,
// unless the profile copies the safe way regardless.
TEST_F(ActionChecks, FreeSpaceOfASmallVolume_ChoosesTheSystemCopyUnlessDatabaseSafe) {
    struct TCase {
        int64_t Total;
        bool Check, DatabaseSafe, SystemCopy;
    };
    // 1500 MB is below the bound of 2000 MB and 100 GB is above it. The system copy needs all
    // three conditions: a small volume, the check on and DatabaseSafe off.
    const TCase cases[] = {
        {1500 * SizeMB, true, false, true},
        {1500 * SizeMB, true, true, false},
        {100 * SizeGB, true, false, false},
        // Without the free-space check the size is not known.
        {1500 * SizeMB, false, false, false},
    };
    for (const TCase& c : cases) {
        // Static, so that the lambda can read it without a capture; each case sets it before the
        // query is used.
        static int64_t total = 0;
        total = c.Total;
        SetFreeSpaceQuery([](const QString&, int64_t& Available, int64_t& Total, int64_t& Free) {
            Available = Free = SizeMB;
            Total = total;
            return true;
        });
        auto r = makeRun(nullptr);
        r->CheckFreeSpace = c.Check;
        r->DatabaseSafe = c.DatabaseSafe;
        // Called directly instead of through Action, as only the decisions about the volume matter
        // here.
        r->DetermineFreeSpaceAndDriveCharacteristics();
        EXPECT_EQ(r->RightIsSmall, c.Check && c.Total < 2000 * SizeMB) << c.Total;
        EXPECT_EQ(r->StoredUseWindowsAPIForProfile, c.SystemCopy) << c.Total << " " << c.DatabaseSafe;
        EXPECT_EQ(r->UseWindowsAPIForProfile, c.SystemCopy) << c.Total << " " << c.DatabaseSafe;
    }
}

TEST_F(ActionChecks, FreeSpaceCheckOff_AsksNothing) {
    TFakeQuestionHost host;
    SetFreeSpaceQuery(twoMegabytesFree);
    run->RunningUnattended = false;
    run->CheckFreeSpace = false;
    // 50 MB against 2 MB free would be a clear shortage, so the absence of questions comes from
    // the check being off.
    run->LeftAddBytes = 50 * SizeMB;
    bool again = false;
    EXPECT_TRUE(run->Action(false, again));
    EXPECT_TRUE(host.Shown.empty());
}

// This goes through the whole of Run, not just Action, to show what a declined question leaves
// behind in the report, the counters, the stored settings and the log.
TEST_F(ActionChecks, FreeSpaceTooLowAttended_DecliningEndsTheRunAsUserAbortedWithoutRerun) {
    auto p = profileRun(QStringLiteral("Space"));
    TFakeQuestionHost host;
    host.BoxAnswers = {IDNO};
    SetFreeSpaceQuery(twoMegabytesFree);
    p->CheckFreeSpace = true;
    // Reruns are allowed on purpose: the counter still being 1 afterwards shows that the user's
    // refusal is not retried.
    p->RetryProfile = true;
    p->MaximumReruns = 3;
    // A marker value that the aborted run has to leave untouched.
    p->LastRunNoError = 42;
    // Run works out the space needed from real files, so a 3 MB file is created to exceed the 2 MB
    // reported as free.
    WriteTestFile(leftPath() + QStringLiteral("/big.bin"), QByteArray(3 * SizeMB, 'x'));

    EXPECT_FALSE(p->Run(false, false, false, true, 1));
    EXPECT_EQ(p->LastRunReport, QStringLiteral("User-aborted due to insufficient disk space"));
    EXPECT_TRUE(p->LastRunReportSet);
    EXPECT_TRUE(p->UserHasClickedSkipOrAbort);
    EXPECT_EQ(p->ProfileRetryCounter, 1);
    EXPECT_EQ(p->LastRunNoError, 42);
    EXPECT_TRUE(p->Actions.isEmpty());
    ASSERT_FALSE(host.Shown.empty());
    // The user has just ended the run, so no further message may say that nothing was copied.
    for (const auto& shown : host.Shown)
        EXPECT_NE(shown.Text, QStringLiteral("No files copied or folders created.")) << shown.Text.toStdString();
    EXPECT_TRUE(host.Shown[0].Text.startsWith(QStringLiteral("The free disk space on the right path ") + rightPath() +
                                              QStringLiteral(" seems to be insufficient.")))
        << host.Shown[0].Text.toStdString();
    // The report is also stored in the settings, under "rep_" and the profile's name.
    EXPECT_EQ(ReadSettingAS("rep_Space", profilekeys::Reports), QByteArray("User-aborted due to insufficient disk space"));
    const QString log = runLog();
    EXPECT_TRUE(log.contains(QStringLiteral("\r\nUser-aborted due to insufficient disk space\r\n"))) << log.toStdString();
}

TEST_F(ActionChecks, TargetVolumeLabel_CannotBeSetAndTheRunGoesOn) {
    run->LabelTargetVolume = true;
    run->TargetVolumeLabel = QStringLiteral("BACKUP");
    // One file to copy, so that Actions can show the run going on after the label failed.
    file(QString(), QStringLiteral("a"), onLeft, cmLeftToRight);
    bool again = false;
    EXPECT_TRUE(run->Action(false, again));
    EXPECT_EQ(run->Actions, QStringList({QStringLiteral("copy L->R a @5")}));
    EXPECT_TRUE(logText().contains(
        QStringLiteral("Error setting the target volume label to BACKUP: Operation not supported\r\n")));
}
