// When the runs of a profile are reported by e-mail: the records kept per run, the options that
// make an e-mail due, the retry choices, the combined report and the verification after the run.
#include "engine_test_host.h"

#include "foundation/fake_question_host.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "profile/app_state.h"
#include "run/notification_info.h"
#include "run/sync_email.h"
#include "remote_walker_double.h"

#include <sys/time.h>

namespace {

// Run times are held as fractions of a day, so one second is 1/86400. Three seconds added to
// ThisRunStartedAt is about 0.0000347.
constexpr double kOneSecond = 1.0 / 86400;
const QString kNothing = QStringLiteral("Nothing to be done");
const QString kFailed = QStringLiteral("Failed, try a manual run.");

// Options word bits of the program's notification options.
constexpr uint64_t kEmail = 1, kScheduledEmail = 2, kManualEmail = 4, kEmailEmpty = 0x10, kEmailOnErrorOnly = 0x20,
                   kNoEmailIfVolumeMissing = 0x200, kNoEmailIfRerunSucceeds = 0x10000;
// The retry choice sits in the options word from bit 11 upward. The largest choice used here, 14,
// gives 0x7000, which touches neither 0x200 below it nor 0x10000 above it, so the result can be
// or-ed with the other options.
uint64_t retryMode(int Mode) { return uint64_t(Mode) << 11; }

// An e-mail object that records what it is asked to send and marks the records as the sender does.
class TRecordingEmail : public TFSyncEmail {
public:
    // A copy of what matters at the moment of the call, because the summary goes on changing as
    // later runs are added and compiled again.
    struct TCall {
        QString Report;     // of the record that just ended
        // Earlier records stay in the summary, so this number grows from call to call within one
        // profile run: e-mails after the second and fifth run show 2 and 5, not 2 and 3.
        int Records = 0;    // in the summary
        bool ErrorHasOccurred = false;
    };
    std::vector<TCall> Calls;
    // Makes SendEmail throw, but only after the call has been noted and the records marked.
    bool Raise = false;

    void SendEmail(tProfileRunInfo* ALastRunInfo, tProfileSummaryInfo* ASummaryInfo, tSyncProfileRun*,
                   TEmailProgressBar*) override {
        // Compiling first brings the summary up to date with its records; ErrorHasOccurred, read
        // on the next line, is a summary flag and would otherwise depend on when somebody last
        // compiled it.
        ASummaryInfo->CompileInformation();
        Calls.push_back({ALastRunInfo->LastRunReport, int(ASummaryInfo->Runs.size()), ASummaryInfo->ErrorHasOccurred});
        // Marking comes before the throw, so a failed sending leaves the records marked too. The
        // sender failure test relies on this when it asks a second time and expects no second
        // call.
        for (const auto& run : ASummaryInfo->Runs) run->EmailSent = true;
        if (Raise) throw std::runtime_error("connection refused");
    }
};

// What one run of the profile ends with.
struct TRunEnd {
    // A default TRunEnd is a run that did not fail and got as far as its actions, yet had nothing
    // to do. The options test for idle runs uses exactly this.
    QString Report = kNothing;
    bool Failed = false;
    bool Acted = true;  // the run got as far as carrying out actions
};

// Turns the calls into a list that shows both how many e-mails went out and after which run each
// one did.
std::vector<int> recordsAtEachCall(const TRecordingEmail& Mail) {
    std::vector<int> counts;
    for (const auto& call : Mail.Calls) counts.push_back(call.Records);
    return counts;
}

// Each step of the countdown: the caption shown, and Cancel pressed when asked.
QStringList gCountdownCaptions;
// Read by countdownStep, which is a plain function and cannot see a test's locals. A test that
// installs it has to set this and clear the captions itself.
bool gCancelCountdown = false;
void countdownStep(int) {
    // The caption is taken before Cancel is pressed, so a countdown cancelled at its first step
    // still leaves one caption.
    gCountdownCaptions << FProgress()->Label1.Caption();
    if (gCancelCountdown) FProgress()->SetCanceling(true);
}

}  // namespace

class Notifications : public EngineFixture {
protected:
    // Puts the recorder in place of the program's e-mail object before the first profile run
    // exists, so that whatever a run object sends, even at its own end, lands in the recorder.
    void SetUp() override {
        EngineFixture::SetUp();
        AppState().Reset();
        AppState().NotificationOptionsLoaded = true;
        // The countdown tests switch this back to false, since they read their captions from the
        // progress window.
        AppState().HideProgressWindows = true;
        auto mail = std::make_unique<TRecordingEmail>();
        // The raw pointer is taken before ownership moves to InstallSyncEmail. It stays usable
        // until TearDown installs the previous object again.
        mail_ = mail.get();
        previous_ = InstallSyncEmail(std::move(mail));
        profile_ = std::make_unique<TEngineRun>(nullptr, QStringLiteral("P"));
    }
    // The order matters: the end of a run object asks once more whether an e-mail is due, so the
    // profile has to go while the recorder is still installed. The countdown hook and the
    // application state are put back after that.
    void TearDown() override {
        profile_.reset();
        InstallSyncEmail(std::move(previous_));
        SetEmailCountdownSleep(nullptr);
        AppState().Reset();
        EngineFixture::TearDown();
    }

    // Replaces the whole options word, so each call has to name every option it wants, kEmail
    // included.
    void options(uint64_t Options) { AppState().SetEmailOptions(Options); }

    // One run recorded as the run sequence records it; a run that is not the last waits for its
    // repetition, the last one ends the profile run.
    void recordRun(const TRunEnd& End, int RunNumber, int Part, bool Attempt, bool Last) {
        tSyncProfileRun& p = *profile_;
        // Cleared so that this run gets a record of its own instead of continuing that of the run
        // before. The retry test depends on one record per run.
        p.ThisRunsInfo = nullptr;
        p.RunWasIntended = true;
        p.ProfileWasStarted = true;
        p.ProfileRetryCounter = RunNumber;
        p.PartCounter = Part;
        p.ThisPartIsAnAttempt = Attempt;
        p.ThisRunStartedAt = LocalNow();
        p.EndedAt = 0;
        // The results stay empty, so whatever a test wants to say about the outcome reaches the
        // record through the report text and the Failed flag alone.
        p.SR = std::make_unique<tSyncResults>();
        p.LastRunReport = End.Report;
        p.LastRunReportSet = true;
        p.Failed = End.Failed;
        p.WellRun = End.Failed ? wrNo : wrYes;
        p.ActionWasInvoked = End.Acted;
        // Has to be set before the record is stored and before the check on the next lines, which
        // must know whether a repetition follows.
        p.WillBeReRun = !Last;
        p.StoreThisRunsNotificationInfo();
        // The argument false stands for a profile run that goes on. After the last run nothing is
        // asked here; the caller does that with true.
        if (!Last) p.CheckIfNotificationsNeedToBeSent(false);
    }
    // A profile run of these runs (each a repetition of the failed one before), ended as the run
    // sequence and the run object's end do.
    void runProfile(const std::vector<TRunEnd>& Runs, bool Attempts = false) {
        for (size_t i = 0; i < Runs.size(); ++i) {
            const bool attempt = Attempts && i > 0;
            // A new run raises the run number and keeps part 1; a listing attempt keeps run 1 and
            // raises the part. For two entries the second is run 2, part 1 without Attempts and
            // run 1, part 2 with it. The first entry is never an attempt.
            recordRun(Runs[i], attempt ? 1 : int(i) + 1, attempt ? int(i) + 1 : 1, attempt, i + 1 == Runs.size());
        }
        profile_->CheckIfNotificationsNeedToBeSent(true);
        profile_.reset();  // its end asks again: nothing is reported twice
    }

    TRecordingEmail* mail_ = nullptr;
    // Holds the e-mail object that was installed before the test, so that TearDown can give it
    // back.
    std::unique_ptr<TFSyncEmail> previous_;
    std::unique_ptr<TEngineRun> profile_;
};

TEST_F(Notifications, RetryChoiceDecidesAfterWhichFailingRunsTheEmailGoesOut) {
    struct TCase {
        int Mode;
        int Runs;
        std::vector<int> MailedAfter;  // number of runs recorded at each e-mail
    };
    // The last number of each row equals the number of runs, because the check at the end reports
    // whatever is still unreported. With choice 11 and 22 runs, the checks between runs send after
    // 2, 5, 10 and 20, and the final one sends after 22. Choice 2 sends nothing in between, choice
    // 1 after every run.
    const TCase cases[] = {
        {11, 22, {2, 5, 10, 20, 22}},
        {2, 6, {6}},
        {1, 3, {1, 2, 3}},
        {3, 6, {1, 3, 5, 6}},
        {10, 9, {1, 4, 8, 9}},
        {13, 11, {5, 10, 11}},
        {14, 26, {10, 25, 26}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mode);
        mail_->Calls.clear();
        profile_ = std::make_unique<TEngineRun>(nullptr, QStringLiteral("P"));
        // Both flags are set so that the run counts as scheduled and the profile as one that is
        // meant to be, which is what kScheduledEmail is tested against.
        profile_->ScheduledNormally = true;
        profile_->ReallyRunningScheduled = true;
        options(kEmail | kScheduledEmail | retryMode(c.Mode));
        runProfile(std::vector<TRunEnd>(size_t(c.Runs), TRunEnd{kFailed, true}));
        EXPECT_EQ(recordsAtEachCall(*mail_), c.MailedAfter);
    }
}

TEST_F(Notifications, SuccessfulRepetitionMakesTheFailureNoNewsOnlyWithItsOption) {
    struct TCase {
        bool Option;
        bool SecondFails;
        bool Attempt;  // the repetition is a listing attempt rather than a new run
        size_t Mails;
    };
    // In the rows with a successful repetition, the option alone decides between no e-mail and
    // one. When the repetition fails as well, the e-mail goes out despite the option. The second
    // half repeats this for a listing attempt.
    const TCase cases[] = {
        {true, false, false, 0}, {true, true, false, 1}, {false, false, false, 1},
        {true, false, true, 0},  {true, true, true, 1},  {false, false, true, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Option << c.SecondFails << c.Attempt);
        mail_->Calls.clear();
        profile_ = std::make_unique<TEngineRun>(nullptr, QStringLiteral("P"));
        // Choice 2 holds the e-mail back until the end, when both records are known.
        // kEmailOnErrorOnly keeps the successful second run from being a reason of its own, so an
        // e-mail in that case can only come from the first failure.
        options(kEmail | kManualEmail | kEmailOnErrorOnly | retryMode(2) | (c.Option ? kNoEmailIfRerunSucceeds : 0));
        const TRunEnd second = c.SecondFails ? TRunEnd{kFailed, true} : TRunEnd{QStringLiteral("3 copied"), false};
        runProfile({TRunEnd{kFailed, true}, second}, c.Attempt);
        EXPECT_EQ(mail_->Calls.size(), c.Mails);
    }
}

TEST_F(Notifications, RunThatDidNothingIsMailedOnlyWhenTheOptionsAskForIt) {
    struct TCase {
        uint64_t Program;
        bool EmailIfNothing, EmailAlways, Scheduled;
        size_t Mails;
    };
    // EmailAlways mails even where the program has neither the manual nor the scheduled option
    // set, as the second row shows. EmailIfNothing and kEmailEmpty only make an idle run worth
    // reporting; the option for the kind of run must still match, hence 0 for a manual run with
    // kScheduledEmail and for a scheduled one with kManualEmail.
    const TCase cases[] = {
        {kEmail | kManualEmail, false, false, false, 0},
        {kEmail, false, true, false, 1},
        {kEmail | kManualEmail, false, true, false, 1},
        {kEmail | kManualEmail | kEmailEmpty, false, false, false, 1},
        {kEmail | kScheduledEmail | kEmailEmpty, false, false, false, 0},
        {kEmail | kScheduledEmail, true, false, true, 1},
        {kEmail | kManualEmail, true, false, true, 0},
        {kEmail | kManualEmail, true, false, false, 1},
        // Notifications off: nothing whatever the rest says.
        {kManualEmail | kEmailEmpty, true, true, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Program << c.EmailIfNothing << c.EmailAlways << c.Scheduled);
        mail_->Calls.clear();
        profile_ = std::make_unique<TEngineRun>(nullptr, QStringLiteral("P"));
        profile_->ScheduledNormally = c.Scheduled;
        profile_->ReallyRunningScheduled = c.Scheduled;
        profile_->EmailIfNothing = c.EmailIfNothing;
        profile_->EmailAlways = c.EmailAlways;
        options(c.Program);
        runProfile({TRunEnd{}});
        EXPECT_EQ(mail_->Calls.size(), c.Mails);
    }
}

TEST_F(Notifications, EndedTimeWindowAndMissingVolumeAreNoNews) {
    struct TCase {
        QString Report, NotStarted;
        bool Scheduled;
        double Seconds;  // from start to end
        uint64_t Extra;
        size_t Mails;
    };
    const QString window = QStringLiteral("Not started: Time Window Ended");
    const QString volume = QStringLiteral("Could not find a volume named \"BACKUP\"");
    // A scheduled run that met the end of its window is silent after 1 second but reported after
    // 3, so the limit lies between the two. A manual run is reported even after 1 second. The
    // missing volume is silent only with its option.
    const TCase cases[] = {
        {window, {}, true, 1, 0, 0},
        {window, {}, true, 3, 0, 1},
        {window, {}, false, 1, 0, 1},
        {QStringLiteral("Not started: ") + volume, volume, false, 1, kNoEmailIfVolumeMissing, 0},
        {QStringLiteral("Not started: ") + volume, volume, false, 1, 0, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Report.toStdString() + " " + std::to_string(c.Seconds));
        mail_->Calls.clear();
        // The assignment ends the run object of the previous case, which asks again about its
        // e-mail. The list was cleared just before, so a repeated e-mail would show up in this
        // case's count. The new options come later, so the old object still ends under its own.
        profile_ = std::make_unique<TEngineRun>(nullptr, QStringLiteral("P"));
        tSyncProfileRun& p = *profile_;
        p.ScheduledNormally = p.ReallyRunningScheduled = c.Scheduled;
        options(kEmail | kManualEmail | kScheduledEmail | c.Extra);
        p.RunWasIntended = true;
        p.ProfileWasStarted = false;
        // For the volume cases the message lacks the "Not started: " prefix that the report
        // carries; for the window cases both texts are the same.
        p.NotStartedMsg = c.NotStarted.isEmpty() ? c.Report : c.NotStarted;
        p.LastRunReport = c.Report;
        p.ProfileRetryCounter = p.PartCounter = 1;
        p.ThisRunStartedAt = LocalNow();
        // The end is given explicitly, so the length of the run is exactly that of the case and
        // not the few moments the test takes.
        p.EndedAt = p.ThisRunStartedAt + c.Seconds * kOneSecond;
        p.StoreThisRunsNotificationInfo();
        p.CheckIfNotificationsNeedToBeSent(true);
        EXPECT_EQ(mail_->Calls.size(), c.Mails);
    }
}

TEST_F(Notifications, ProfileWithoutDriveMissingEmailIsSilentAboutAMissingVolume) {
    options(kEmail | kManualEmail);
    // A setting of the profile, enough by itself: the program option kNoEmailIfVolumeMissing is
    // left off here, and the run is recorded as started and failed, which would otherwise be worth
    // an e-mail.
    profile_->NoDriveMissingEmail = true;
    runProfile({TRunEnd{QStringLiteral("Could not find a volume named \"X\""), true}});
    EXPECT_TRUE(mail_->Calls.empty());
}

TEST_F(Notifications, ReportThatIsNotCleanCountsAsTroubleForTheProblemEmail) {
    struct TCase {
        int32_t SpecialFilesSkipped, ItemsOfDifferentKinds, Copied;
        bool Mailed;
    };
    // One skipped special file is trouble even with nothing copied, and one item of differing kind
    // is trouble beside three copied files. Three copied files alone are not.
    const TCase cases[] = {{1, 0, 0, true}, {0, 1, 3, true}, {0, 0, 3, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.SpecialFilesSkipped << c.ItemsOfDifferentKinds << c.Copied);
        mail_->Calls.clear();
        profile_ = std::make_unique<TEngineRun>(nullptr, QStringLiteral("P"));
        options(kEmail | kManualEmail | kEmailOnErrorOnly);
        tSyncResults results;
        results.FilesCopiedL2R = c.Copied;
        results.SpecialFilesSkipped = c.SpecialFilesSkipped;
        results.ItemsOfDifferentKinds = c.ItemsOfDifferentKinds;
        // The results object only produces the text. recordRun stores empty results and a run that
        // did not fail, so the trouble has to be recognised from the report string.
        runProfile({TRunEnd{results.GetResultReportString(false), false}});
        // Stops the test here on a wrong count, so that the first call is not read from an empty
        // list.
        ASSERT_EQ(mail_->Calls.size(), c.Mailed ? 1u : 0u);
        if (c.Mailed) { EXPECT_TRUE(mail_->Calls[0].ErrorHasOccurred); }
    }
}

TEST_F(Notifications, FileReplacedOrConflictMailsWhenOnlyErrorsAreWanted) {
    struct TCase {
        uint64_t Extra;
        int32_t Replaced, Conflicts;
        size_t Mails;
    };
    // With 0x40 one replaced file is enough and zero is not; with 0x80 two conflicts are enough.
    // Without either bit the same kinds of counts, 1 and 2, give no e-mail.
    const TCase cases[] = {{0x40, 1, 0, 1}, {0x40, 0, 0, 0}, {0x80, 0, 2, 1}, {0, 1, 2, 0}};
    for (const TCase& c : cases) {
        mail_->Calls.clear();
        profile_ = std::make_unique<TEngineRun>(nullptr, QStringLiteral("P"));
        options(kEmail | kManualEmail | kEmailOnErrorOnly | c.Extra);
        tSyncProfileRun& p = *profile_;
        p.RunWasIntended = p.ProfileWasStarted = p.ActionWasInvoked = true;
        p.ProfileRetryCounter = p.PartCounter = 1;
        p.SR = std::make_unique<tSyncResults>();
        p.SR->FilesCopiedL2R = 4;
        p.SR->FilesReplacedR = c.Replaced;
        p.SR->Conflicts = c.Conflicts;
        // The text mentions neither replaced files nor conflicts, so the decision has to come from
        // the counters in SR.
        p.LastRunReport = QStringLiteral("4 copied");
        p.StoreThisRunsNotificationInfo();
        p.CheckIfNotificationsNeedToBeSent(true);
        EXPECT_EQ(mail_->Calls.size(), c.Mails) << c.Extra;
    }
}

TEST_F(Notifications, UnscheduledProfileRunByTheSchedulerAndUnreachablePathsAreProblems) {
    struct TCase {
        bool ProfileScheduled, Parallel, FailedPath;
        size_t Mails;
    };
    // A scheduler run of a profile that is not itself scheduled is a problem, unless parParallel
    // is set. A failed path is a problem even for a properly scheduled profile. The first row is
    // the plain case that stays silent.
    const TCase cases[] = {
        {true, false, false, 0}, {false, false, false, 1}, {false, true, false, 0}, {true, false, true, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ProfileScheduled << c.Parallel << c.FailedPath);
        mail_->Calls.clear();
        profile_ = std::make_unique<TEngineRun>(nullptr, QStringLiteral("P"));
        options(kEmail | kScheduledEmail | kEmailOnErrorOnly);
        AppState().parParallel = c.Parallel;
        tSyncProfileRun& p = *profile_;
        p.ScheduledNormally = c.ProfileScheduled;
        p.ReallyRunningScheduled = true;
        p.RunWasIntended = p.ProfileWasStarted = p.ActionWasInvoked = true;
        p.ProfileRetryCounter = p.PartCounter = 1;
        p.SR = std::make_unique<tSyncResults>();
        p.SR->FilesCopiedL2R = 3;
        // The run looks successful in its report and its results, so the flags and the failed path
        // are the only possible reasons for an e-mail.
        p.LastRunReport = QStringLiteral("3 copied");
        if (c.FailedPath) p.FailedPaths = std::make_unique<QStringList>(QStringList{QStringLiteral("/mnt/gone")});
        p.StoreThisRunsNotificationInfo();
        p.CheckIfNotificationsNeedToBeSent(true);
        EXPECT_EQ(mail_->Calls.size(), c.Mails);
    }
    AppState().parParallel = false;
}

TEST_F(Notifications, SeveralRunsGiveTheProfileTheirCombinedReport) {
    options(kEmail | kManualEmail | retryMode(2));
    tSyncProfileRun& p = *profile_;
    // Stores a run without asking about e-mails, so that only the merging of the records is looked
    // at.
    const auto run = [&](int Copied, int Part, bool Attempt) {
        p.ThisRunsInfo = nullptr;
        p.RunWasIntended = p.ProfileWasStarted = p.ActionWasInvoked = true;
        p.ProfileRetryCounter = 1;
        p.PartCounter = Part;
        p.ThisPartIsAnAttempt = Attempt;
        p.SR = std::make_unique<tSyncResults>();
        p.SR->FilesCopiedL2R = Copied;
        // Sets the report of this single run. StoreThisRunsNotificationInfo then overwrites it
        // with the combined report of the records so far.
        p.LastRunReport = p.SR->GetResultReportString(false);
        p.LastRunReportSet = true;
        p.StoreThisRunsNotificationInfo();
    };
    run(2, 1, false);
    EXPECT_EQ(p.LastRunReport, QStringLiteral("2 copied"));
    run(3, 2, true);
    run(1, 3, false);
    // 2 + 3 + 1: the listing attempt in the middle counts like the other runs, and the same
    // combined text is what gets saved under the profile's name.
    EXPECT_EQ(p.LastRunReport, QStringLiteral("6 copied"));
    EXPECT_EQ(QString::fromUtf8(ReadSettingAnsi("rep_P", "Reports")), QStringLiteral("6 copied"));
    ASSERT_EQ(p.SummaryInfo->Runs.size(), 3u);
    EXPECT_TRUE(p.SummaryInfo->Runs[1]->ThisPartIsAnAttempt);
    EXPECT_EQ(p.SummaryInfo->Runs[2]->PartNumber, 3);
}

// Works on a summary without any profile run, so the flags can come only from the two records.
TEST_F(Notifications, CombinedFlagsFollowTheRecordsAndALaterTransferClearsTheCopyingError) {
    tProfileSummaryInfo s;
    tProfileRunInfo* first = s.AddRunInfo();
    first->SR = std::make_unique<tSyncResults>();
    first->ErrorsCopyingPackage = true;
    first->PackagesCopied = 2;
    first->FailedPaths = std::make_unique<QStringList>(QStringList{QStringLiteral("/gone")});
    tProfileRunInfo* second = s.AddRunInfo();
    second->SR = std::make_unique<tSyncResults>();
    second->PackagesCopied = 1;
    second->IncompleteDiskFull = true;
    s.CompileInformation();
    // A flag set in either record reaches the summary, whichever record it is in: the copying
    // error and the failed path come from the first, the full disk from the second. The package
    // counts are added, 2 + 1.
    EXPECT_TRUE(s.ErrorsCopyingPackage);
    EXPECT_EQ(s.PackagesCopied, 3);
    EXPECT_TRUE(s.GotFailedPaths);
    EXPECT_TRUE(s.IncompleteDiskFull);
    EXPECT_EQ(second->SummaryInfo, &s);
    // The later run finished the transfer that the first one had left incomplete, so the earlier
    // copying error no longer stands for the profile as a whole, although the first record keeps
    // its flag.
    second->CompletedPreviousPackageTransfer = true;
    s.CompileInformation();
    EXPECT_FALSE(s.ErrorsCopyingPackage);
    // Still 3 and not 6: each compilation starts its totals afresh, which makes it harmless to
    // call it repeatedly.
    EXPECT_EQ(s.PackagesCopied, 3);
}

int gPackagesLeft = 0;
// Stands in for the real count while it is installed as the hook, and answers with whatever the
// current case has put into gPackagesLeft.
int countPackagesLeft(tSyncProfilePrep*) { return gPackagesLeft; }

TEST_F(Notifications, ResultsTextNamesPackageErrorsAndWhatIsStillToBeUnzipped) {
    tProfileSummaryInfo s;
    // Both are needed for this test's texts: packages in use, and a remote service that unzips
    // them, whose progress the last sentence reports.
    s.UseZIPPackages = s.UseRemoteUnzipService = true;
    tProfileRunInfo* r = s.AddRunInfo();
    r->SR = std::make_unique<tSyncResults>();
    r->LastRunReport = QStringLiteral("2 copied");
    r->ErrorsCreatingPackage = true;
    r->PackagesCopied = 2;
    SetCountZIPPackagesStillExistHook(countPackagesLeft);
    struct TCase {
        int Left;
        QString Tail;
    };
    // Nothing left, exactly one and several each have wording of their own, so the singular has to
    // be tried separately.
    const TCase cases[] = {
        {0, QStringLiteral("Unzipping on destination machine has completed.")},
        {1, QStringLiteral("At this time, one package hasn't been unzipped yet on the destination machine.")},
        {3, QStringLiteral("At this time, 3 packages haven't been unzipped yet on the destination machine.")},
    };
    for (const TCase& c : cases) {
        gPackagesLeft = c.Left;
        const QString text = r->GetResults(profile_.get());
        EXPECT_TRUE(text.contains(QStringLiteral("Error creating ZIP package(s). Operation may be incomplete!\r\n")));
        EXPECT_TRUE(text.contains(QStringLiteral("Number of ZIP packages copied to destination: 2\r\n")));
        EXPECT_TRUE(text.endsWith(c.Tail)) << text.toStdString();
    }
    // Without a profile nobody is asked.
    EXPECT_FALSE(r->GetResults(nullptr).contains(QStringLiteral("unzipped")));
    SetCountZIPPackagesStillExistHook(nullptr);
    // Otherwise the run's own package transfer counts the sent packages still on the right side.
    auto walker = std::make_unique<TRemoteWalkerDouble>();
    // The reference is taken before the walker moves into the profile and is good for as long as
    // the profile keeps it as its right traverser.
    TRemoteWalkerDouble& server = *walker;
    profile_->RightTraverser = std::move(walker);
    server.AddFile(QStringLiteral("/up/P.zip"));
    // The list holds full addresses while the server knows paths only: the entry has to be matched
    // to /up/P.zip for the package to be counted as one still there.
    profile_->dmPackageTransfer.DestPackagesList = QStringList{QStringLiteral("ftp://host/up/P.zip")};
    EXPECT_TRUE(r->GetResults(profile_.get()).endsWith(
        QStringLiteral("At this time, one package hasn't been unzipped yet on the destination machine.")));
    server.RemoveFile(QStringLiteral("/up/P.zip"));
    EXPECT_TRUE(r->GetResults(profile_.get()).endsWith(QStringLiteral("Unzipping on destination machine has completed.")));
}

TEST_F(Notifications, VerificationFindingDifferingFilesStoresTheErrorAndMakesTheEmailDue) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        WriteTestFile(leftPath() + u'/' + QLatin1String(name), "left");
        // Only a.txt and b.txt get other contents on the right, so the verification has to arrive
        // at 2.
        WriteTestFile(rightPath() + u'/' + QLatin1String(name), QLatin1String(name) == QLatin1String("c.txt") ? "left" : "other!");
        for (const QString& side : {leftPath(), rightPath()}) {
            // Both sides get the same time, set after writing because writing would change it. The
            // files then differ by content and size, not by date.
            struct timeval tv[2] = {{1700000000, 0}, {1700000000, 0}};
            ::utimes(QFile::encodeName(side + u'/' + QLatin1String(name)).constData(), tv);
        }
    }
    options(kEmail | kManualEmail | kEmailOnErrorOnly);
    auto p = profileRun();
    // With this set, storing the record also runs the verification: the report, the failure flag
    // and the saved setting are all checked before anything asks about e-mails.
    p->VerifyResults = true;
    p->RunWasIntended = p->ProfileWasStarted = p->ActionWasInvoked = true;
    p->ProfileRetryCounter = p->PartCounter = 1;
    p->SR = std::make_unique<tSyncResults>();
    // Without the verification this would be an idle run without errors, and kEmailOnErrorOnly
    // would keep it silent.
    p->LastRunReport = kNothing;
    p->StoreThisRunsNotificationInfo();
    const QString report = QStringLiteral("ERROR Differing files (not identical): 2");
    EXPECT_EQ(p->LastRunReport, report);
    EXPECT_TRUE(p->Failed);
    EXPECT_EQ(QString::fromUtf8(ReadSettingAnsi("rep_P", "Reports")), report);
    ASSERT_TRUE(p->SummaryInfo);
    EXPECT_FALSE(p->SummaryInfo->VerificationResults.isEmpty());
    // The finding has to reach the record and not just the run object, because the later check
    // works from the records.
    EXPECT_TRUE(p->SummaryInfo->Runs.back()->EmailNeeded);
    p->CheckIfNotificationsNeedToBeSent(true);
    ASSERT_EQ(mail_->Calls.size(), 1u);
    EXPECT_EQ(mail_->Calls[0].Report, report);
    EXPECT_TRUE(mail_->Calls[0].ErrorHasOccurred);
}

TEST_F(Notifications, CountdownShowsTheSecondsAndCancelSendsNothingButMarksTheRuns) {
    AppState().HideProgressWindows = false;
    SetEmailCountdownSleep(countdownStep);
    options(kEmail | kManualEmail);
    struct TCase {
        bool Cancel;
        QStringList Captions;
        size_t Mails;
    };
    const QString s3 = QStringLiteral("Sending email in 3s"), s2 = QStringLiteral("Sending email in 2s"),
                  s1 = QStringLiteral("Sending email in 1s");
    // The hook runs twelve times: five steps at 3s, five at 2s and two at 1s. Cancel in the first
    // step ends the countdown after a single caption.
    const TCase cases[] = {
        {false, {s3, s3, s3, s3, s3, s2, s2, s2, s2, s2, s1, s1}, 1},
        {true, {s3}, 0},
    };
    for (const TCase& c : cases) {
        mail_->Calls.clear();
        gCountdownCaptions.clear();
        gCancelCountdown = c.Cancel;
        profile_ = std::make_unique<TEngineRun>(nullptr, QStringLiteral("P"));
        tSyncProfileRun& p = *profile_;
        recordRun(TRunEnd{kFailed, true}, 1, 1, false, true);
        p.CheckIfNotificationsNeedToBeSent(true);
        EXPECT_EQ(gCountdownCaptions, c.Captions);
        EXPECT_EQ(mail_->Calls.size(), c.Mails);
        // Holds in both cases, for different reasons: the recorder marks the record when it is
        // called, and after a cancel it is marked without any call. The second check below
        // therefore has nothing left to report.
        EXPECT_TRUE(p.SummaryInfo->Runs[0]->EmailSent);
        EXPECT_FALSE(FProgress()->IsBeingUsed());
        p.CheckIfNotificationsNeedToBeSent(true);
        EXPECT_EQ(mail_->Calls.size(), c.Mails);
    }
}

TEST_F(Notifications, DigestSkipsTheCountdownForScheduledRuns) {
    AppState().HideProgressWindows = false;
    SetEmailCountdownSleep(countdownStep);
    gCountdownCaptions.clear();
    gCancelCountdown = false;
    // The value 4 starts at bit 17, above the retry choice and kNoEmailIfRerunSucceeds, so it
    // changes neither of them.
    options(kEmail | kScheduledEmail | (uint64_t(4) << 17));
    profile_->ScheduledNormally = profile_->ReallyRunningScheduled = true;
    runProfile({TRunEnd{kFailed, true}});
    EXPECT_EQ(mail_->Calls.size(), 1u);
    // The hook was installed and progress windows allowed, so an empty list means that the
    // countdown did not run, while the e-mail was still sent.
    EXPECT_TRUE(gCountdownCaptions.isEmpty());
}

TEST_F(Notifications, SenderFailureIsLoggedShownWhenAttendedAndTheRunStillCountsAsReported) {
    options(kEmail | kManualEmail);
    mail_->Raise = true;
    TFakeQuestionHost host;
    // The message is shown to the user because the run is attended; the log gets it as well.
    profile_->RunningUnattended = false;
    recordRun(TRunEnd{kFailed, true}, 1, 1, false, true);
    profile_->CheckIfNotificationsNeedToBeSent(true);
    // The first check does not let the exception out, and the failed attempt still counts as
    // reported. This second one must therefore call the sender no more, which leaves one call and
    // one message.
    profile_->CheckIfNotificationsNeedToBeSent(true);
    EXPECT_EQ(mail_->Calls.size(), 1u);
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_EQ(host.Shown[0].Text, QStringLiteral("connection refused"));
    EXPECT_TRUE(logText().contains(QStringLiteral("connection refused")));
}

// A run that records its processing texts with their five switches.
class TWaitingRun : public TEngineRun {
public:
    using TEngineRun::TEngineRun;
    QStringList Texts;
    void NotifyProcessingFile(const QString& Msg, bool HideFileStuff, bool HideFileProgress, bool SendProgress,
                              bool SendViaMultiCom, bool SendAlways) override {
        // Folds the five switches into one mark, so a text ending in [all] proves that every one
        // of them was on.
        const bool all = HideFileStuff && HideFileProgress && SendProgress && SendViaMultiCom && SendAlways;
        Texts << Msg + (all ? QStringLiteral(" [all]") : QStringLiteral(" [some]"));
    }
};

TEST_F(Notifications, WaitingForACommandShowsTheSecondsAndStopsWhenTheRunIsAborted) {
    TWaitingRun p(nullptr, QStringLiteral("W"));
    // Four seconds show no number, five do, so short waits keep the plain text.
    EXPECT_TRUE(p.WaitingCallbackFunc(4));
    EXPECT_TRUE(p.WaitingCallbackFunc(5));
    p.FullAbort = 1;
    // The abort changes only the return value, which tells the waiting to stop. The text for 12
    // seconds is still shown.
    EXPECT_FALSE(p.WaitingCallbackFunc(12));
    EXPECT_EQ(p.Texts, (QStringList{QStringLiteral("Waiting for external command to complete [all]"),
                                    QStringLiteral("Waiting for external command to complete (5s) [all]"),
                                    QStringLiteral("Waiting for external command to complete (12s) [all]")}));
}
