/*
 * Covers the life of the destination file: creating it under a working name or continuing it in
 * place, verifying it, renaming it, and clearing up after a failure. Most tests set the copier's
 * fields by hand and call one step; the verification repeat test instead supplies a small main
 * loop that runs the steps in order. Results are checked on disk, in the run log and in the
 * copier's error fields, because a failure has to leave the right file behind as well as return
 * the right code. Logging options and file system test rules are shared beyond a single copier, so
 * the tests that change them put them back.
 */
#include "copy_test_support.h"

#include "profile/logging_options.h"
#include "profile/sync_profile_base.h"

#include <cerrno>

TEST_F(CopyTest, ShrinkingSource_Gives32AndTheReadErrorLine) {
    const QString from = Path(QStringLiteral("src.bin"));
    WriteTestFile(from, QByteArray(1000, 'a'));
    Run->RunningUnattended = true;
    TTestCopier copier(Run.get());
    copier.Source = from;
    copier.Dest = Path(QStringLiteral("dst.bin"));
    auto src = NewWinFile64();
    src->Name = from;
    ASSERT_TRUE(src->OpenForReading(false));
    copier.Src = std::move(src);
    ASSERT_TRUE(copier.CreateOrAppendDest(false));
    // Noted now, because reporting the error may close or release Dst, and the name is needed for
    // the last check.
    const QString working = copier.Dst->Name;
    // All 1000 bytes count as read. Once the file is cut to 600, the position lies past its end,
    // which is what tells a shrunken source from an ordinary read error.
    copier.SetPosition(1000);
    WriteTestFile(from, QByteArray(600, 'a'));  // the source shrank while it was read
    int64_t code = 0;
    copier.ReportReadError(code);
    EXPECT_EQ(code, 32);
    EXPECT_EQ(copier.ErrorWas, ewSource);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Read error at position")));
    EXPECT_TRUE(log.contains(QStringLiteral("Source file has become smaller during copying")));
    // The incomplete working file is gone.
    EXPECT_FALSE(TestFileExists(working));
}

TEST_F(CopyTest, IncompleteDestination_IsKeptForAutoResumeElseDeleted) {
    const QString incomplete = Path(QStringLiteral("data.txt.d20240115-u100000.s10.incomplete"));
    for (const bool autoResume : {true, false}) {
        // Written anew in each pass, so that both settings of AutoResume begin with the same five
        // bytes.
        WriteTestFile(incomplete, "12345");
        Run->AutoResume = autoResume;
        TTestCopier copier(Run.get());
        copier.Dest = incomplete;
        ASSERT_TRUE(copier.CreateOrAppendDest(false));
        // The resumable name is written itself, not through another working file.
        EXPECT_EQ(copier.Dst->Name, incomplete);
        copier.Dst->Write("12345", 5);
        // The position is set by hand, as Write is called here directly on the destination object.
        copier.SetPosition(5);
        copier.HandleIncompleteDest();
        // The flag doubles as the expected result: kept when resuming is on, deleted when it is
        // off.
        EXPECT_EQ(TestFileExists(incomplete), autoResume);
    }
    // The log spans both passes, so one look after the loop finds the lines of either outcome.
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Stopped transfer at ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Incomplete file deleted from destination")));
}

// When the destination's ownership cannot be taken at first, its folder is opened and the file
// itself is tried again.
TEST_F(CopyTest, TakeOwnership_TriesTheFileAgainOnceItsFolderIsOpen) {
    const QString dest = Path(QStringLiteral("owned.txt"));
    WriteTestFile(dest, "old");
    Run->TakeOwnershipAllowed = true;
    Run->RightHasSecurity = true;
    fileapi::TSeamRule noWorkingFile;
    noWorkingFile.Op = fileapi::TSeamOp::Open;
    noWorkingFile.PathPart = QStringLiteral("owned.txt.$0$");
    noWorkingFile.Errno = EACCES;
    // This rule has to go on failing for the whole test, unlike the next one, which keeps the
    // default count and is expected to hit once.
    noWorkingFile.Times = -1;
    fileapi::AddTestSeamRule(noWorkingFile);
    fileapi::TSeamRule ownerOnce;
    ownerOnce.Op = fileapi::TSeamOp::SetSecurity;
    // The full path of the file, so that changing the security of its folder is not caught by this
    // rule.
    ownerOnce.PathPart = dest;
    ownerOnce.Errno = EACCES;
    // The returned index is kept to ask for this rule's hits later.
    const int owner = fileapi::AddTestSeamRule(ownerOnce);
    TTestCopier copier(Run.get());
    copier.Dest = dest;
    // Taking ownership succeeds on the second try, but the working file still cannot be opened, so
    // the call as a whole fails and blames the destination.
    EXPECT_FALSE(copier.CreateOrAppendDest(true));
    EXPECT_EQ(fileapi::TestSeamHits(owner), 1) << "the first attempt on the file failed";
    // Comes after the hit count is read and before the file is read back, so the rules cannot
    // disturb the remaining checks.
    fileapi::ClearTestSeam();
    EXPECT_TRUE(copier.TookOwnership);
    EXPECT_EQ(copier.ErrorWas, ewDestination);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Permissions adjusted to enable writing to ") + dest));
    EXPECT_FALSE(log.contains(QStringLiteral("Could not adjust permissions")));
    // The failed attempt must leave the old contents alone.
    EXPECT_EQ(ReadTestFile(dest), QByteArray("old"));
}

// A copy to be continued whose destination is gone begins a new file, under a working name like
// any other; an existing one is continued in place.
TEST_F(CopyTest, AppendToAMissingDestination_BeginsANewFileUnderAWorkingName) {
    const QString dest = Path(QStringLiteral("gone.bin"));
    TTestCopier copier(Run.get());
    copier.Dest = dest;
    copier.AppendThisFile = true;
    // A size left from a destination that no longer exists. It must drop to 0, or the new file
    // would be taken to hold 7000000 bytes already.
    copier.DstSize = 7000000;
    ASSERT_TRUE(copier.CreateOrAppendDest(false));
    EXPECT_EQ(copier.Dst->Name, dest + QStringLiteral(".$0$"));
    EXPECT_EQ(copier.TempDestFile, copier.Dst->Name);
    EXPECT_EQ(copier.DstSize, 0);
    // Nothing appears under the final name until the working file is renamed.
    EXPECT_FALSE(TestFileExists(dest));

    WriteTestFile(dest, "begun");
    // A second copier, since the first one already holds a working name and an open destination.
    TTestCopier continuing(Run.get());
    continuing.Dest = dest;
    continuing.AppendThisFile = true;
    ASSERT_TRUE(continuing.CreateOrAppendDest(false));
    EXPECT_EQ(continuing.Dst->Name, dest);
    // An empty name means that there is no working copy to rename afterwards.
    EXPECT_TRUE(continuing.TempDestFile.isEmpty());
}

// With "With Timing Info" the time begins the line that tells how the working copy's rename went.
TEST_F(CopyTest, RenameWorkingCopy_TheTimeBeginsTheLineOfItsOutcome) {
    // The options are global, so the old value is saved here and restored straight after the call,
    // before any assertion can end the test early.
    const uint32_t options = LoggingOptions;
    LoggingOptions = logWithTimingInfo;
    const QString dest = Path(QStringLiteral("renamed.txt"));
    TTestCopier copier(Run.get());
    copier.Dest = dest;
    // Set by hand in place of CreateOrAppendDest, so that only the rename is under test.
    copier.TempDestFile = dest + QStringLiteral(".$0$");
    WriteTestFile(copier.TempDestFile, "new");
    copier.LogRenameWorkCopy = true;
    int64_t code = -1;
    EXPECT_TRUE(copier.RenameWorkingCopy(code));
    LoggingOptions = options;
    EXPECT_EQ(ReadTestFile(dest), QByteArray("new"));
    const QStringList lines = LogText().split(QStringLiteral("\r\n"));
    const auto outcome = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.contains(QStringLiteral("RENAME Working Copy To"));
    });
    // Stops the test here, because the checks below dereference the iterator.
    ASSERT_NE(outcome, lines.end());
    // The colon closes the time, and the line must end with the destination, so both stand on one
    // line.
    EXPECT_TRUE(outcome->endsWith(QStringLiteral(": RENAME Working Copy To  ") + dest)) << outcome->toStdString();
    EXPECT_FALSE(outcome->startsWith(QStringLiteral("RENAME"))) << "the time comes first";
}

TEST_F(CopyTest, CreateTempCopyOfDestination_AddsDollarsWhileTheNameIsTaken) {
    const QString dest = Path(QStringLiteral("big.db"));
    WriteTestFile(dest, "destination bytes");
    // Occupies the first name to be tried, which forces the copier on to the next one, with a
    // second dollar at its end.
    WriteTestFile(dest + QStringLiteral(".$qarnpartial$"), "left over");
    TTestCopier copier(Run.get());
    copier.Dest = dest;
    EXPECT_EQ(copier.CreateTempCopyOfDestination(), 0);
    EXPECT_EQ(copier.TempDestFile, dest + QStringLiteral(".$qarnpartial$$"));
    EXPECT_EQ(ReadTestFile(copier.TempDestFile), QByteArray("destination bytes"));
    // A file that was there before must not be overwritten when another name is chosen.
    EXPECT_EQ(ReadTestFile(dest + QStringLiteral(".$qarnpartial$")), QByteArray("left over"));
    // With the remote checksum service a complete, recent working copy is used again.
    Run->UseRemoteMD5Service = true;
    // The leftover holds 9 bytes, enough for a 5-byte source, and was written a moment ago, so it
    // qualifies for use. DstSize starts at 17, the length of the real destination, and must end as
    // 9, the length of the file taken over.
    copier.SrcSize = 5;
    copier.DstSize = 17;
    EXPECT_EQ(copier.CreateTempCopyOfDestination(), 0);
    EXPECT_EQ(copier.TempDestFile, dest + QStringLiteral(".$qarnpartial$"));
    EXPECT_EQ(copier.DstSize, 9);
}

TEST_F(CopyTest, VerificationDifference_RepeatsOnceThenDeletesTheWorkingFile) {
    const QString from = Path(QStringLiteral("src.txt"));
    const QString to = Path(QStringLiteral("dst.txt"));
    WriteTestFile(from, "the source");
    WriteTestFile(to, "the old destination");
    Run->RetryOnFailedVerification = true;
    TTestCopier copier(Run.get());
    QList<int32_t> outcomes;
    // Plays the part of the main copy loop: prepare the destination, write, close, verify, then
    // rename. Outcome 3 starts the loop again, any other outcome but 0 gives up with 32767, and
    // only 0 reaches the rename.
    copier.Main = [&](TTestCopier& c) -> int64_t {
        for (;;) {
            int64_t code = c.HandleDestinationFile(c.Dst, true, false);
            if (code != 0) return code;
            if (!c.CreateOrAppendDest(false)) return c.Dst->ErrorCode;
            c.Dst->Write("a bad copy", 10);  // whatever is read, the copy comes out different
            // Closed before verifying, so that the comparison sees everything that was written.
            c.Dst->Close();
            const int32_t outcome = c.VerifyCopy(code);
            outcomes.append(outcome);
            if (outcome == 3) continue;
            if (outcome != 0) return 32767;
            return c.RenameWorkingCopy(code) ? 0 : code;
        }
    };
    EXPECT_EQ(copier.Copy(from, to, true), 32767);
    // The first difference asks for a repeat (3) and the second is final (1), so a steady fault
    // cannot keep the loop running for ever.
    EXPECT_EQ(outcomes, (QList<int32_t>{3, 1}));
    // The rename was never reached, so the earlier destination survives a failed verification.
    EXPECT_EQ(ReadTestFile(to), QByteArray("the old destination"));
    EXPECT_FALSE(TestFileExists(to + QStringLiteral(".$0$")));
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Binary verification failed - retrying the copy.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Binary verification failed.")));
    // The comparison ran against the working file, not the destination.
    ASSERT_FALSE(Run->ComparedFiles.isEmpty());
    EXPECT_TRUE(Run->ComparedFiles.first().endsWith(to + QStringLiteral(".$0$")));
}

TEST_F(CopyTest, VerificationOutcomes) {
    struct Case {
        QList<int64_t> Results;
        int32_t Outcome;
        bool WrittenKept;
        int Attempts;
    };
    // Results lists what the comparison returns, attempt by attempt. A 0 or a 32766 settles the
    // matter at once, while a 5 is tried again up to three attempts in all: 5, 5, 0 ends as
    // outcome 0 and 5, 5, 5 as outcome 4.
    const QList<Case> cases = {
        {{0}, 0, true, 1},
        {{32766}, 2, true, 1},
        {{5, 5, 0}, 0, false, 3},
        {{5, 5, 5}, 4, false, 3},
    };
    for (const Case& c : cases) {
        TTestCopier copier(Run.get());
        copier.Dest = Path(QStringLiteral("dst.txt"));
        copier.TempDestFile = copier.Dest + QStringLiteral(".$0$");
        // Each case needs a working file of its own, as an earlier case may have removed it.
        WriteTestFile(copier.TempDestFile, "copy");
        Run->CompareResults = c.Results;
        // Cleared so that its size equals the number of attempts in this case alone.
        Run->ComparedFiles.clear();
        int64_t code = -1;
        EXPECT_EQ(copier.VerifyCopy(code), c.Outcome);
        EXPECT_EQ(Run->ComparedFiles.size(), c.Attempts);
        EXPECT_EQ(TestFileExists(copier.TempDestFile), c.WrittenKept);
        // The stage must be back at 1 however the verification ended.
        EXPECT_EQ(copier.Stage.load(), 1);
    }
    EXPECT_TRUE(LogText().contains(QStringLiteral("Retrying the binary verification")));
}

TEST_F(CopyTest, UploadFailures_MapToTheirCodesAndSides) {
    struct Case {
        const char* Message;
        int32_t Code;
        tErrorwas Side;
    };
    // The wording of the message alone decides the code and the side to blame. A text that matches
    // nothing known gives 99 and leaves the side undefined.
    const QList<Case> cases = {
        {"Unable to open local file", 32, ewSource},
        {"Cannot open source", 32, ewSource},
        {"500 Internal Server Error", 5, ewDestination},
        {"Connection reset", 99, ewUndefined},
    };
    for (const Case& c : cases) {
        TTestCopier copier(Run.get());
        copier.Dest = QStringLiteral("ftp://host/dir/file.txt");
        EXPECT_EQ(copier.HandleUploadExceptionFor(Exception(QString::fromLatin1(c.Message))), c.Code) << c.Message;
        EXPECT_EQ(copier.ErrorWas, c.Side) << c.Message;
        // Only the beginning is compared, because checkpoint details are added after the original
        // text.
        EXPECT_TRUE(copier.OurLastErrorMsg.startsWith(QString::fromLatin1(c.Message)));
    }
    // The same message gave 99 above; with the run being aborted it must give 217, so the abort
    // outranks the text.
    Run->FullAbort = -1;
    TTestCopier copier(Run.get());
    EXPECT_EQ(copier.HandleUploadExceptionFor(Exception(QStringLiteral("Connection reset"))), 217);
    // Taken back so that the next call goes through the ordinary message handling again.
    Run->FullAbort = 0;
    // The message names where the run and the program were.
    copier.Dest = QStringLiteral("ftp://host/dir/file.txt");
    // The run's checkpoint and the program's are kept apart and joined by a slash in this order.
    Run->RunCheckpoint(QStringLiteral("PutFile"));
    SetGlobalCheckPoint("ZipStep");
    copier.HandleUploadExceptionFor(Exception(QStringLiteral("Connection reset")));
    EXPECT_TRUE(copier.OurLastErrorMsg.endsWith(QStringLiteral("Checkpoints: PutFile/ZipStep")))
        << copier.OurLastErrorMsg.toStdString();
}
