// Central processing of an entry and the handling of its result code: the larger and newer checks,
// the order of two-way copies, the copier's codes as the run counts and answers them, the problem
// questions, and the failure report of an entry that raised.
#include "engine_test_host.h"

#include <thread>

namespace {

using CentralProcessing = EngineFixture;

// The low byte of an entry's second flag word: the code of its last failure.
uint32_t errorByte(const TFileListEntry* E) { return E->Flags2 & 0xFF; }

}  // namespace

// The right file is 200 bytes against 100 on the left, so the copy would replace a larger file.
// With nobody to ask and UA_OverwriteLarger off, that counts as a missing confirmation and no copy
// is made. With MultipleVersions on, the same entry is copied without any report.
TEST_F(CentralProcessing, LargerRightFileUnattended_IsKeptUnlessVersionsAreKept) {
    for (const bool versions : {false, true}) {
        // A new run for each pass starts with its own counters, actions and error list, so the
        // exact comparisons below see one setting only.
        run = makeRun(nullptr);
        run->UA_OverwriteLarger = false;
        run->MultipleVersions = versions;
        TFileListEntry* e = file(QStringLiteral("/d"), QStringLiteral("big.txt"), onBoth, cmLeftToRight, 100);
        e->RightSize = 200;
        // Each pass writes its own log file, so the check that no "Larger file" line appears
        // cannot be upset by text from the other pass.
        const QString logPath = dir_.filePath(versions ? QStringLiteral("v.log") : QStringLiteral("n.log"));
        OpenTestRunLog(logPath);
        bool again = false;
        EXPECT_TRUE(run->Action(false, again));
        const QString log = QString::fromUtf8(CloseTestRunLog(logPath));
        if (versions) {
            EXPECT_EQ(run->Actions, QStringList({QStringLiteral("copy L->R big.txt @5")}));
            EXPECT_EQ(run->SR->ConfirmationsMissing, 0);
            EXPECT_FALSE(log.contains(QStringLiteral("Larger file"))) << log.toStdString();
            continue;
        }
        EXPECT_TRUE(run->Actions.isEmpty()) << run->Actions.join(u',').toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Larger file is not being overwritten: ") + rightPath() +
                                 QStringLiteral("/d/big.txt\r\n")))
            << log.toStdString();
        EXPECT_EQ(run->FatalErrors,
                  QStringList({QStringLiteral("/d/big.txt (confirmation to overwrite larger files is missing in profile's "
                                              "Safety/Unattended settings)|0")}));
        EXPECT_EQ(run->SR->ConfirmationsMissing, 1);
        EXPECT_EQ(e->CopyMode, cmUnsuccessful);
        // The refusal leaves code 218 in the entry, the same code that HowToHandleProblem returns
        // for "do not overwrite".
        EXPECT_EQ(errorByte(e), 218u);
    }
}

// The right file's time is set to three hours after kBaseTime, so copying to the right would
// replace a newer file. As the run is attended, this raises a question instead of the unattended
// refusal.
TEST_F(CentralProcessing, NewerRightFileAttended_IsAskedAboutAndTheAnswerDecides) {
    struct TCase {
        int32_t Answer;
        bool Copied;
    };
    for (const TCase& c : {TCase{1, false}, TCase{2, true}}) {
        run = makeRun(nullptr);
        run->RunningUnattended = false;
        // The answer is supplied before Action runs, because the question comes up in the middle
        // of that call.
        run->InfoChoiceAnswers = {c.Answer};
        TFileListEntry* e = file(QString(), QStringLiteral("n.txt"), onBoth, cmLeftToRight);
        e->RightTime = kBaseTime + 3600 * 3 * kSecond;
        bool again = false;
        EXPECT_TRUE(run->Action(false, again));
        // The recorded message is the question followed by its choices, separated by bars. Answers
        // count the choices from 1, so 1 is "Do not overwrite this file" and 2 is "Overwrite this
        // file".
        EXPECT_EQ(run->InfoChoiceMessages,
                  QStringList({QStringLiteral("Destination File is newer.|Do not overwrite this file|Overwrite this file|"
                                              "Do not overwrite any newer files|Overwrite all newer files")}));
        EXPECT_EQ(run->Actions.size(), c.Copied ? 1 : 0);
        if (!c.Copied) {
            // A refusal by the user is reported in other words than a confirmation missing from
            // the profile, though neither copies the file.
            EXPECT_EQ(run->FatalErrors, QStringList({QStringLiteral("/n.txt (confirmation denied by user)|0")}));
        }
    }
}

// One entry gives two copies here. Each direction's counter goes up by one, but FileNumCompleted
// rises only once because it counts the entry. DoneCopyMode ends as the direction of the second
// copy.
TEST_F(CentralProcessing, TwoWayConflictCopy_CopiesRightToLeftFirstAndCountsBothDirections) {
    TFileListEntry* e = file(QString(), QStringLiteral("x"), onBoth, cmRenameRightCopyBoth);
    bool again = false;
    EXPECT_TRUE(run->Action(false, again));
    EXPECT_EQ(run->Actions, QStringList({QStringLiteral("copy L<-R x @5"), QStringLiteral("copy L->R x @5")}));
    EXPECT_EQ(run->SR->FilesCopiedL2R, 1);
    EXPECT_EQ(run->SR->FilesCopiedR2L, 1);
    EXPECT_EQ(run->FileNumCompleted, 1.0);
    EXPECT_EQ(e->DoneCopyMode, cmLeftToRight);
}

TEST_F(CentralProcessing, VanishedSource_IsCountedAndTheEntryMarkedWithItsCode) {
    TFileListEntry* e = file(QString(), QStringLiteral("gone.txt"), onLeft, cmLeftToRight);
    // Outcomes is keyed by file name and holds the code the copy is to end with; 3 stands for a
    // file or path that no longer exists.
    run->Outcomes[QStringLiteral("gone.txt")] = {3};
    bool again = false;
    // Action still returns true: a single vanished file is recorded on its entry and does not end
    // the pass.
    EXPECT_TRUE(run->Action(false, again));
    EXPECT_EQ(run->FatalErrors,
              QStringList({QStringLiteral("/gone.txt (File or drive/device/network no longer exists)|2")}));
    EXPECT_EQ(run->SR->FilesThatNoLongerExist, 1);
    EXPECT_EQ(e->CopyMode, cmUnsuccessful);
    EXPECT_EQ(e->DoneCopyMode, cmUnsuccessful);
    EXPECT_EQ(errorByte(e), 3u);
}

// Both cases end with the same code 5, and only the side it came from differs. A source that
// cannot be read keeps its copy mode and is counted for volume shadowing. A refused destination
// turns the entry to cmUnsuccessful and leaves both of those counters at 0.
TEST_F(CentralProcessing, AccessDenied_IsAnAccessProblemOfTheSourceButAFailureOfTheDestination) {
    struct TCase {
        tErrorwas Side;
        TCopyMode ModeAfter;
        int Shadowing;
        QString Error;
    };
    const TCase cases[] = {
        {ewSource, cmLeftToRight, 1, QStringLiteral(" (13:Permission denied) (Access problem)|0")},
        {ewDestination, cmUnsuccessful, 0, QStringLiteral("/f.txt (error 13:Permission denied)|5")},
    };
    for (const TCase& c : cases) {
        run = makeRun(nullptr);
        TFileListEntry* e = file(QString(), QStringLiteral("f.txt"), onLeft, cmLeftToRight);
        run->Outcomes[QStringLiteral("f.txt")] = {5, c.Side};
        bool again = false;
        EXPECT_TRUE(run->Action(false, again));
        EXPECT_EQ(e->CopyMode, c.ModeAfter);
        EXPECT_EQ(run->SR->FilesForVolumeShadowing, c.Shadowing);
        EXPECT_EQ(run->SR->FilesWithAccessProblems, c.Shadowing);
        ASSERT_EQ(run->FatalErrors.size(), 1);
        // Only the end is compared, because the source case puts the full path in front, which
        // depends on the test's folder. That front part is checked separately below. Code 5
        // appears in the text as the system's error 13.
        EXPECT_TRUE(run->FatalErrors.first().endsWith(c.Error)) << run->FatalErrors.first().toStdString();
        if (c.Side == ewSource) {
            EXPECT_TRUE(run->FatalErrors.first().startsWith(leftPath() + QStringLiteral("/f.txt")));
            EXPECT_TRUE(run->GotExclusiveAccessProblems);
        }
    }
}

// A deletion refused on both sides lists the right side first.
TEST_F(CentralProcessing, AccessDeniedDeletionOnBothSides_ListsTheRightSideFirst) {
    TFileListEntry* e = file(QString(), QStringLiteral("d.txt"), onBoth, cmDelete);
    run->errorlist = std::make_unique<QStringList>();
    // The handler is called directly with code 5, without a copy before it. The entry exists on
    // both sides, so this one call adds two lines to errorlist.
    EXPECT_TRUE(run->HandleResultCode(e, nullptr, 5));
    EXPECT_EQ(e->CopyMode, cmDelete) << "an access problem keeps its mode for another pass";
    EXPECT_EQ(*run->errorlist, QStringList({rightPath() + QStringLiteral("/d.txt (13:Permission denied)"),
                                            leftPath() + QStringLiteral("/d.txt (13:Permission denied)")}));
}

// Two entries are queued and the first fails with code 55. Only the copy of "a" may appear in
// Actions: a recorded copy of "b" would mean the run went on after losing the network resource.
TEST_F(CentralProcessing, NetworkResourceGone_StopsTheRunAtOnce) {
    file(QString(), QStringLiteral("a"), onLeft, cmLeftToRight);
    file(QString(), QStringLiteral("b"), onLeft, cmLeftToRight);
    run->Outcomes[QStringLiteral("a")] = {55, ewUndefined, true};
    bool again = false;
    // The return value is not checked here; the stop is read from Failed and AbortedTooManyErrors.
    run->Action(false, again);
    EXPECT_EQ(run->Actions, QStringList({QStringLiteral("copy L->R a @5")}));
    EXPECT_TRUE(run->Failed);
    EXPECT_TRUE(run->AbortedTooManyErrors);
    // A single error is enough for the "too many errors" ending with this code.
    EXPECT_EQ(run->SR->FilesWithErrors, 1);
    EXPECT_TRUE(logText().contains(QStringLiteral(
        "Canceling - too many errors, Last message: 116, Stale file handle")));
}

TEST_F(CentralProcessing, AbortCode_EndsThePassAndChangesNothing) {
    TFileListEntry* e = file(QString(), QStringLiteral("a"), onLeft, cmLeftToRight);
    // False tells the caller to end the pass. Code 217 is not treated as a failure of the file, so
    // the entry keeps its mode and no error is listed.
    EXPECT_FALSE(run->HandleResultCode(e, nullptr, 217));
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
    EXPECT_EQ(e->DoneCopyMode, cmNot);
    EXPECT_TRUE(run->FatalErrors.isEmpty());
    // The same entry then accepts a normal success, which shows that the abort left nothing behind
    // in it.
    EXPECT_TRUE(run->HandleResultCode(e, nullptr, 0));
    EXPECT_EQ(e->DoneCopyMode, cmLeftToRight);
}

TEST_F(CentralProcessing, ProblemQuestions_AreFixedBySettingsOrAnswersAndNeverAskedOffTheGuiThread) {
    run->RunningUnattended = false;
    run->WarnNewer = false;
    // InitProblemHandling comes after each change of a warning setting, so that the questions
    // start from the new value. With WarnNewer off, the result is 0, which means overwrite, and no
    // question is shown.
    run->InitProblemHandling();
    EXPECT_EQ(run->HowToHandleProblem(pkNewer, QStringLiteral("/s"), QStringLiteral("/d"), 1, 2, 0, 0, true), 0);
    EXPECT_TRUE(run->InfoChoiceMessages.isEmpty());

    run->WarnNewer = true;
    run->InitProblemHandling();
    int32_t fromThread = -1;
    // The thread is joined within the same statement, so fromThread is complete when it is read.
    // Away from the GUI thread the result is 218, the cautious answer, and the message list stays
    // empty.
    std::thread([&] { fromThread = run->HowToHandleProblem(pkNewer, QString(), QString(), 1, 2, 0, 0, true); }).join();
    EXPECT_EQ(fromThread, 218);
    EXPECT_TRUE(run->InfoChoiceMessages.isEmpty());

    struct TCase {
        int32_t Answer;
        int32_t Result;
        bool Fixed;
    };
    // Answers 1 and 2 decide for one file, with 218 for keeping it and 0 for overwriting it.
    // Answers 3 and 4 give the same results but fix them in ProblemAsked. Answer 5 also overwrites
    // from then on and switches WarnLarger off, while 0 gives the abort code 217 and sets Aborted
    // to -1.
    for (const TCase& c : {TCase{1, 218, false}, TCase{2, 0, false}, TCase{3, 218, true}, TCase{4, 0, true},
                           TCase{5, 0, true}, TCase{0, 217, false}}) {
        // All cases share one run, so the state changed by earlier answers is put back first.
        // Without this, the case after answer 5 would start with WarnLarger off.
        run->WarnLarger = true;
        run->Aborted = 0;
        run->InitProblemHandling();
        run->InfoChoiceAnswers = {c.Answer};
        EXPECT_EQ(run->HowToHandleProblem(pkLarger, QStringLiteral("/s"), QStringLiteral("/d"), 1, 2, 0, 0, false),
                  c.Result)
            << c.Answer;
        EXPECT_EQ(bool(run->ProblemAsked[pkLarger]), c.Fixed) << c.Answer;
        // The fixed answer holds for the rest of the run.
        if (c.Fixed) {
            EXPECT_EQ(run->HowToHandleProblem(pkLarger, QString(), QString(), 1, 2, 0, 0, false), c.Result) << c.Answer;
        }
        EXPECT_EQ(run->WarnLarger, c.Answer != 5) << c.Answer;
        EXPECT_EQ(run->Aborted.load(), c.Answer == 0 ? -1 : 0) << c.Answer;
    }
    EXPECT_TRUE(run->InfoChoiceMessages.last().startsWith(QStringLiteral("A file is larger.|Do not overwrite this file|")));
}

TEST_F(CentralProcessing, EntryActionRaising_IsReportedAndEndsAsAccessProblem) {
    TFileListEntry* e = file(QStringLiteral("/d"), QStringLiteral("moved.txt"), onRight, cmMove);
    e->SetFlag5(true);
    e->SetConflictReason(QStringLiteral("/t"));
    // The entry's action is made to raise with this text, and Action must catch it and still
    // return true.
    run->ActionRaises = QStringLiteral("boom");
    bool again = false;
    EXPECT_TRUE(run->Action(false, again));
    // Without an OS error the failure counts as access denied: the entry stays for another run.
    EXPECT_EQ(e->CopyMode, cmMove);
    // The entry exists only on the right, so the right path is named. The text is the one that
    // code 5 gives for a source.
    EXPECT_EQ(run->FatalErrors, QStringList({rightPath() + QStringLiteral("/d/moved.txt (13:Permission denied) (Access "
                                                                          "problem)|0")}));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral(" - Could not process moved.txt\"\r\nin folder /d\".\r\nError message: "
                                            "boom\".\r\nCheckpoints: ")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Desired action was: cmMove\r\nLast error message: "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Where: FileAction\r\n"))) << log.toStdString();
}

// The right file has 500 bytes against 100, so the overwrite question comes before any hard link
// is tried. Answer 1 must also rule out the link, since that would replace the file just as a copy
// would.
TEST_F(CentralProcessing, DeclinedOverwrite_IsNotReplacedByAHardLinkEither) {
    struct TCase {
        int32_t Answer;
        int HardLinksAsked;
    };
    for (const TCase& c : {TCase{1, 0}, TCase{2, 1}}) {
        run = makeRun(nullptr);
        run->RunningUnattended = false;
        run->HardLinkMade = true;
        run->InfoChoiceAnswers = {c.Answer};
        TFileListEntry* e = file(QString(), QStringLiteral("linked"), onBoth, cmLeftToRight, 100);
        e->RightSize = 500;
        e->Flags |= LeftHardLinked;
        bool again = false;
        EXPECT_TRUE(run->Action(false, again));
        EXPECT_EQ(run->HardLinksAsked, c.HardLinksAsked) << c.Answer;
        // Actions stays empty for two different reasons: after answer 1 nothing is done, and after
        // answer 2 the hard link succeeds and makes the copy needless.
        EXPECT_TRUE(run->Actions.isEmpty()) << c.Answer;
    }
}
