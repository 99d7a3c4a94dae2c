/*
 * Drives the copier as a job runner: FileCopy either copies in the calling thread and returns the
 * real code, or hands the job to a thread of the copier's own and leaves the code in ResultCode.
 * Main is replaced by a short function, so a test decides what the copy does, how long it takes
 * and how it fails. The two threads work together through CopierState and ContinueEvent, and the
 * tests wait for a state before reading the fields that the other thread wrote. The remaining
 * tests cover questions to the run, progress texts, private walkers and the handling of source
 * times.
 */
#include "copy_test_support.h"

#include "foundation/error_texts.h"
#include "platform/thread_id.h"

using namespace std::chrono_literals;

TEST(FileCopyClassCreate, WithoutARun_IsRefused) {
    try {
        TTestCopier copier;
        // Reached only if the constructor did not throw; without it a copier that was wrongly made
        // would pass unnoticed.
        FAIL() << "a copier without a run was made";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("call TFileCopyClass.Create with parameter"));
    }
    // An explicit null must be refused just like the constructor without arguments.
    try {
        TTestCopier copier(nullptr);
        FAIL() << "a copier without a run was made";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("call TFileCopyClass.Create with parameter"));
    }
}

TEST_F(CopyTest, Create_BindsTheRunAndItsArchiver) {
    TTestCopier copier(Run.get());
    EXPECT_EQ(copier.P, Run.get());
    EXPECT_EQ(copier.CopierState.load(), csNotStarted);
    ASSERT_NE(copier.dmZIPPackages, nullptr);
    // The archiver points back to its copier, so the link has to hold in both directions.
    EXPECT_EQ(copier.dmZIPPackages->FileCopier, &copier);
}

TEST_F(CopyTest, FileCopyInTheCallingThread_ReturnsTheRealCodeAndStoresTheJob) {
    const QString from = Path(QStringLiteral("a.txt"));
    WriteTestFile(from, "abc");
    TFileListEntry entry;
    TTestCopier copier(Run.get());
    // Stands in for the copy itself and sets the size and date that FileCopy must then store in
    // the list entry.
    copier.Main = [](TTestCopier& c) {
        c.CurrentSrcSize = 3;
        c.SrcDate = 123456789012345;
        return int64_t(0);
    };
    // The direction L->R makes the left side the source, which is why the left size and time of
    // the entry are checked below.
    EXPECT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, true, QStringLiteral("L->R"), &entry), 0);
    EXPECT_EQ(copier.MainThread.load(), CurrentThreadId());
    EXPECT_EQ(copier.ResultCode.load(), 0);
    EXPECT_TRUE(copier.WeAreCopyingL2R);
    EXPECT_TRUE(entry.GetFlag20());
    EXPECT_EQ(entry.LeftSize, 3);
    EXPECT_EQ(entry.LeftTime, 123456789012345);
    // The run shows the bare name, although the source was given with its full path.
    EXPECT_EQ(Run->CurrentFile, QStringLiteral("a.txt"));

    // A failing copy that blamed the destination marks it.
    copier.Main = [](TTestCopier& c) {
        c.ErrorWas = ewDestination;
        return int64_t(5);
    };
    EXPECT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false), 5);
    // Main only set ErrorWas; turning that into DstError is the work of the surrounding FileCopy.
    EXPECT_TRUE(copier.DstError);
}

TEST_F(CopyTest, FileCopyWithItsOwnThread_HandsTheJobOverAndReportsAtDone) {
    const QString from = Path(QStringLiteral("a.txt"));
    WriteTestFile(from, "abc");
    TTestCopier copier(Run.get());
    copier.RunSeparateThread = true;
    // Holds the copier thread inside Main until the test lets it go, so that csBusy can be
    // observed without a race.
    std::atomic<bool> release{false};
    copier.Main = [&](TTestCopier&) {
        while (!release) std::this_thread::sleep_for(5ms);
        return int64_t(112);
    };
    // Reset first, so that finding it set later proves that this job signalled it.
    Run->ThreadAvailableEvent.ResetEvent();
    // The thread is created for this job, and the call does not wait for the copy.
    EXPECT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, false), rcHandedToCopierThread);
    EXPECT_EQ(copier.CopierState.load(), csBusy);
    release = true;
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csDone; }));
    EXPECT_TRUE(Run->ThreadAvailableEvent.IsSet());
    // The call itself has long returned rcHandedToCopierThread, so this field is where the real
    // code arrives.
    EXPECT_EQ(copier.ResultCode.load(), 112);
    EXPECT_NE(copier.MainThread.load(), CurrentThreadId());
    // Kept to show below that the second job runs in the same thread and not in a new one.
    const uint32_t firstThread = copier.MainThread;

    // The waiting thread takes the next job.
    Run->ThreadAvailableEvent.ResetEvent();
    // After csDone the run has taken the result, and csReady marks the waiting thread as free for
    // another job.
    copier.CopierState = csReady;
    copier.Main = [](TTestCopier&) { return int64_t(0); };
    EXPECT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, false), rcHandedToCopierThread);
    // The call count is part of the condition, so that a csDone belonging to the first job cannot
    // end the wait.
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csDone && copier.MainCalls == 2; }));
    EXPECT_EQ(copier.ResultCode.load(), 0);
    EXPECT_EQ(copier.MainThread.load(), firstThread);

    // ForceUseThisThread copies here and returns the real code.
    copier.Main = [](TTestCopier&) { return int64_t(32); };
    EXPECT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, true), 32);
    // The copier's own thread still exists here, yet the copy must run in the caller's.
    EXPECT_EQ(copier.MainThread.load(), CurrentThreadId());
}

TEST_F(CopyTest, StoppedOrTerminatedThread_IsReplacedByTheNextFileCopy) {
    const QString from = Path(QStringLiteral("a.txt"));
    WriteTestFile(from, "abc");
    TTestCopier copier(Run.get());
    copier.RunSeparateThread = true;
    ASSERT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, false), rcHandedToCopierThread);
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csDone; }));
    const uint32_t first = copier.MainThread;

    // The run ends the thread with csDoStop.
    copier.CopierState = csDoStop;
    // The state is set before the event, so the thread finds csDoStop as soon as it wakes.
    copier.ContinueEvent->SetEvent();
    // Waiting for csStopped matters: the next call has to meet a thread that has really ended.
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csStopped; }));
    EXPECT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, false), rcHandedToCopierThread);
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csDone && copier.MainCalls == 2; }));
    const uint32_t second = copier.MainThread;
    // A different thread id shows that a new thread was made instead of the job being left with
    // the ended one.
    EXPECT_NE(second, first);

    // A thread told to terminate would end instead of copying: it is replaced as well.
    copier.TheThread->Terminate();
    EXPECT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, false), rcHandedToCopierThread);
    // The third call of Main proves that the job was carried out by the replacement and not lost
    // with the old thread.
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csDone && copier.MainCalls == 3; }));
    EXPECT_NE(copier.MainThread.load(), second);
}

TEST_F(CopyTest, ExceptionInTheCopierThread_EndsTheJobNotTheThread) {
    const QString from = Path(QStringLiteral("a.txt"));
    WriteTestFile(from, "abc");
    TTestCopier copier(Run.get());
    copier.RunSeparateThread = true;
    Run->RunningUnattended = true;
    copier.Main = [](TTestCopier& c) -> int64_t {
        c.P->RunCheckpoint(QStringLiteral("WritingBlocks"));
        SetGlobalCheckPoint("MainLoop");
        // Cleared so that an error left behind by an earlier system call cannot be taken for the
        // cause of this failure.
        SetLastOSError(0);
        throw Exception(QStringLiteral("disk on fire"));
    };
    ASSERT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, false), rcHandedToCopierThread);
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csDone; }));
    // An exception must not escape from the thread; it becomes a result code, and the state still
    // reaches csDone.
    EXPECT_EQ(copier.ResultCode.load(), 5);
    copier.CopierState = csReady;
    // The wording makes the difference: a message about a canceled operation must give rcAborted,
    // where the one before gave 5.
    copier.Main = [](TTestCopier&) -> int64_t { throw Exception(QStringLiteral("Operation Canceled by the user")); };
    // Accepting this job shows that the thread outlived the first exception.
    ASSERT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, false), rcHandedToCopierThread);
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csDone && copier.MainCalls == 2; }));
    EXPECT_EQ(copier.ResultCode.load(), rcAborted);
    // The thread's run-log lines went into the copier's buffer.
    ASSERT_NE(copier.LogBuffer, nullptr);
    EXPECT_TRUE(copier.LogBuffer->StringBuffer->Text().contains("Could not process a.txt"));
    // The run's last checkpoint and the program's.
    EXPECT_TRUE(copier.LogBuffer->StringBuffer->Text().contains("Checkpoints: WritingBlocks/MainLoop\r\n"));
}

TEST_F(CopyTest, AskDecision_InASchedulerRunThreadTakesTheDefault_InTheCopierThreadWaitsForTheRun) {
    const QString from = Path(QStringLiteral("a.txt"));
    WriteTestFile(from, "abc");
    TTestCopier copier(Run.get());
    copier.RunSeparateThread = true;
    copier.Main = [](TTestCopier& c) {
        // The answer is stored in the copier, as the test runs in another thread and cannot see
        // what Main received.
        c.AnswerOfQuestion = c.AskDecision(QStringLiteral("Overwrite?"), true, 30, true);
        return int64_t(0);
    };

    // A scheduler run thread asks nobody: the default, at once.
    Run->StartedInThread = true;
    ASSERT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, false), rcHandedToCopierThread);
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csDone; }));
    // The default passed by Main was true, so true is what must come back unasked.
    EXPECT_TRUE(copier.AnswerOfQuestion);

    // Otherwise the question waits in csDecision until the run's thread answers.
    Run->StartedInThread = false;
    copier.CopierState = csReady;
    ASSERT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, false), rcHandedToCopierThread);
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csDecision; }));
    // Long enough for a wait that ends too early to show itself, and far below the question's own
    // timeout of 30.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(copier.CopierState.load(), csDecision);
    EXPECT_EQ(copier.CurrentWarning, QStringLiteral("Overwrite?"));
    EXPECT_TRUE(copier.CurrentDefault);
    EXPECT_TRUE(copier.CurrentCanCancel);
    EXPECT_EQ(copier.CurrentTimeout, 30);
    // The answer is false while the default is true, so the final check can tell them apart. The
    // order matters: first the answer, then the state, then the event that wakes the thread, or it
    // could go on with an old answer.
    copier.CurrentDecision = false;
    copier.CopierState = csBusy;
    copier.ContinueEvent->SetEvent();
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csDone && copier.MainCalls == 2; }));
    EXPECT_FALSE(copier.AnswerOfQuestion);
    // The event must be used up, or the next question would find it set and not wait.
    EXPECT_FALSE(copier.ContinueEvent->IsSet());
}

TEST_F(CopyTest, ProblemHandOver_FollowsTheRunsEarlierAnswersInASchedulerRunThread) {
    TTestCopier copier(Run.get());
    Run->StartedInThread = true;
    // Nobody can be asked and no earlier answer exists for this kind, so the problem stays open.
    EXPECT_EQ(copier.AskHowToHandleProblem(pkReadOnly, QString(), QString(), 0, 0, 0, 0, true), int32_t(rcProblemNotSettled));
    Run->ProblemAsked[pkReadOnly] = true;
    Run->ProblemDecision[pkReadOnly] = true;
    // An earlier yes for the same kind settles the problem without a question.
    EXPECT_EQ(copier.AskHowToHandleProblem(pkReadOnly, QString(), QString(), 0, 0, 0, 0, true), 0);
    // Answers are kept by kind: the one for pkReadOnly says nothing about pkNewer.
    EXPECT_EQ(copier.AskHowToHandleProblem(pkNewer, QString(), QString(), 0, 0, 0, 0, true), int32_t(rcProblemNotSettled));
    EXPECT_EQ(copier.LastProblemKind, pkNewer);
    // None of the three calls above may have reached the run's own question.
    EXPECT_EQ(Run->ProblemsAsked.load(), 0);
    // On the GUI thread the run itself is asked.
    Run->StartedInThread = false;
    Run->ProblemAnswer = 217;
    // The run's answer comes back unchanged, whatever its value.
    EXPECT_EQ(copier.AskHowToHandleProblem(pkLarger, QString(), QString(), 0, 0, 0, 0, false), 217);
    EXPECT_EQ(Run->ProblemsAsked.load(), 1);
    EXPECT_EQ(copier.AskChoice(QStringLiteral("Disk full"), 2), 2);
}

TEST_F(CopyTest, Position_NeverMovesBackwardsButZeroResets) {
    TTestCopier copier(Run.get());
    copier.SetPosition(1000);
    // A lower value is ignored, so progress stays at 1000 instead of jumping back.
    copier.SetPosition(400);
    EXPECT_EQ(copier.Position(), 1000);
    copier.SetPosition(1500);
    EXPECT_EQ(copier.Position(), 1500);
    // Zero is the one lower value that is accepted, as it begins a new count.
    copier.SetPosition(0);
    EXPECT_EQ(copier.Position(), 0);
}

TEST_F(CopyTest, ActivityDescriptions) {
    TTestCopier copier(Run.get());
    copier.TheName = QStringLiteral("x");
    struct Case {
        tCopyingActivities Activity;
        int64_t Position, Total;
        int UnzipPart;
        bool ForGrid;
        QString Expected;
    };
    // The percentage is Position over Total: 100 of 200 gives 50% and 50 of 200 gives 25%. Zipping
    // leaves it out when the position has passed the total, as with 300 of 200, while unzipping
    // shows 150%. Verifying leaves it out at position 0.
    const QList<Case> cases = {
        {acNone, 0, 0, 0, false, QString()},
        {acCopying, 0, 0, 0, false, QStringLiteral("Copying x")},
        {acCopying, 0, 0, 0, true, QStringLiteral("x")},
        {acMoving, 0, 0, 0, false, QStringLiteral("Moving x")},
        {acZipping, 100, 200, 0, false, QStringLiteral("Zipping x (50%)")},
        {acZipping, 300, 200, 0, false, QStringLiteral("Zipping x")},
        {acEncrypting, 50, 200, 0, false, QStringLiteral("Encrypting x (25%)")},
        {acUnzipping, 300, 200, 2, false, QStringLiteral("Unzipping x, part 2, 150%")},
        {acVerifying, 100, 200, 0, false, QStringLiteral("Verifying x (50%)")},
        {acVerifying, 0, 200, 0, false, QStringLiteral("Verifying x")},
        {acChecksumming, 0, 0, 0, false, QStringLiteral("Checksumming")},
        {acCreatingTempFile, 0, 0, 0, false, QStringLiteral("Creating temp copy for x")},
        {acConnecting, 0, 0, 0, false, QStringLiteral("Connecting")},
        {acFindingResumePoint, 0, 0, 0, false, QStringLiteral("Finding Resume Point")},
        {acWaitingForMD5, 0, 0, 0, false, QStringLiteral("Waiting for remotely generated checksum file")},
    };
    for (const Case& c : cases) {
        copier.CurrentActivity = c.Activity;
        // The position does not move backwards, so without this reset the encrypting case would
        // keep the 300 of the case before it instead of taking its own 50.
        copier.SetPosition(0);
        copier.SetPosition(c.Position);
        copier.Total = c.Total;
        copier.UnzipPart = c.UnzipPart;
        EXPECT_EQ(copier.GetCurrentActivityDescription(c.ForGrid), c.Expected) << int(c.Activity);
    }
    copier.CurrentActivity = acRetrying;
    // Windows code 5, access denied, is shown as the system's own number 13 with the matching
    // text.
    copier.CurrentErrorCode = 5;
    EXPECT_EQ(copier.GetCurrentActivityDescription(false),
              QStringLiteral("RETRYING (error 13: ") + ErrorCodeText(QString(), QString(), true, 5) + u')');
    EXPECT_TRUE(copier.GetCurrentActivityDescription(false).startsWith(QStringLiteral("RETRYING (error 13: Permission denied")));
    // Without an error code the part in brackets disappears altogether.
    copier.CurrentErrorCode = 0;
    EXPECT_EQ(copier.GetCurrentActivityDescription(false), QStringLiteral("RETRYING"));
}

TEST_F(CopyTest, PrivateWalkers_AreMadeOnceAndAFailureGivesNone) {
    TTestCopier copier(Run.get());
    tZQFolderTraverse* left = copier.GetPrivateLeftTraverser(3);
    ASSERT_NE(left, nullptr);
    // The second request must return the same walker, and the counter below confirms that just one
    // was made.
    EXPECT_EQ(copier.GetPrivateLeftTraverser(3), left);
    EXPECT_EQ(Run->WalkersMade, 1);
    // The 3 is the number passed in by the caller; the status is reported once, when the walker is
    // made.
    EXPECT_EQ(Run->ParallelStatus, QStringList{QStringLiteral("3/2/Connecting")});
    EXPECT_EQ(copier.CurrentActivity.load(), acConnecting);
    Run->WalkerFails = true;
    // The left walker must not be handed out for the right side, and a failure shows as null that
    // the caller has to expect.
    EXPECT_EQ(copier.GetPrivateRightTraverser(3), nullptr);
}

TEST_F(CopyTest, SourceTimesToApply_OnlyWhenMirroringAndKnown) {
    TTestCopier copier(Run.get());
    // No source status has been read yet, so there are no times to apply.
    EXPECT_EQ(copier.SourceTimesToApply(), nullptr);
    // The checks sit inside Main because the source status lives only while a file is being
    // copied.
    copier.Main = [](TTestCopier& c) {
        c.OrigStat = std::make_unique<tWinFile64Stat>();
        EXPECT_EQ(c.SourceTimesToApply(), c.OrigStat.get());
        // Changed while the status is still there, so the null that follows can only come from
        // this setting.
        c.P->DontMirrorTimestamps = true;
        EXPECT_EQ(c.SourceTimesToApply(), nullptr);
        return int64_t(0);
    };
    const QString from = Path(QStringLiteral("a.txt"));
    WriteTestFile(from, "abc");
    copier.Copy(from, Path(QStringLiteral("b.txt")), false);
    // The source status belongs to one file.
    EXPECT_EQ(copier.OrigStat, nullptr);
}

TEST_F(CopyTest, IntegrityTest_WritesATemporaryFileAndRemovesIt) {
    const QString from = Path(QStringLiteral("right.txt"));
    const QString to = Path(QStringLiteral("left.txt"));
    WriteTestFile(from, "right side");
    WriteTestFile(to, "left side");
    Run->TestIntegrityMode = 1;
    TTestCopier copier(Run.get());
    // Takes the destination name as Main sees it, which differs from the one passed to FileCopy.
    QString written;
    copier.Main = [&](TTestCopier& c) {
        written = c.Dest;
        WriteTestFile(c.Dest, "copy");
        return int64_t(0);
    };
    const QFileInfo target(to);
    // Copies from right to left, so left.txt is the target. The sizes 10 and 9 are the true
    // lengths of the two files written above.
    copier.FileCopy(QStringLiteral("L<-R"), QStringLiteral("left.txt"), QString(), from, to, target.path(),
                    target.path(), target.path(), false, copier.Folders, copier.Renames, copier.SourceDeletions, 10, 9,
                    -1, 0, 0, 0, 0, false, nullptr, nullptr, nullptr, true, false, false, cmRightToLeft, true);
    EXPECT_TRUE(written.endsWith(QStringLiteral(".$$$")));
    EXPECT_NE(written, to);
    // The test copy is removed once the job is over, whereas the real target keeps its contents.
    EXPECT_FALSE(TestFileExists(written));
    EXPECT_EQ(ReadTestFile(to), QByteArray("left side"));
}

TEST_F(CopyTest, ShowWarning_InTheCopierThreadWaitsUntilTheRunShowedIt) {
    const QString from = Path(QStringLiteral("a.txt"));
    WriteTestFile(from, "abc");
    TTestCopier copier(Run.get());
    copier.RunSeparateThread = true;
    copier.Main = [](TTestCopier& c) {
        c.ShowWarning(QStringLiteral("Disk is almost full"));
        return int64_t(0);
    };
    ASSERT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, false), rcHandedToCopierThread);
    // The copier thread is now held inside ShowWarning, so its fields can be read without a race.
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csWarning; }));
    EXPECT_EQ(copier.CurrentWarning, QStringLiteral("Disk is almost full"));
    // An answer that sets the event before the state is still waited for.
    copier.ContinueEvent->SetEvent();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(copier.CopierState.load(), csWarning);
    // No second event follows, so the change of state must be enough to let the thread go on.
    copier.CopierState = csBusy;
    ASSERT_TRUE(WaitUntil([&] { return copier.CopierState == csDone; }));
}
