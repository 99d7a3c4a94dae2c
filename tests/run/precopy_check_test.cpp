// The check before the copy phase that every file can be read at its source and written at its
// destination: which files each copy mode checks, that a destination is never created, emptied or
// touched by the check, how a run stops at the first file that fails, and how the first stage of a
// two-stage run takes destinations that match their sources out of the copy.
#include "engine_test_host.h"

#include "foundation/error_texts.h"
#include "platform/file_api.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <sys/time.h>

namespace {

// Both texts end with an open parenthesis: the check appends the error text, then "): " and the
// path of the file.
const QString kStopsReading = QStringLiteral(
    "Unable to read file - stopping due to the checkbox \"Prior to copying, verify that all files can be copied\"(");
const QString kStopsWriting = QStringLiteral(
    "Unable to write to file - stopping due to the checkbox \"Prior to copying, verify that all files can be copied\"(");

// A local file object that records what the checks open, by path below the test's folder.
class TRecordingFile : public tWinFile64 {
public:
    // Log is kept by reference and belongs to the TCheckRun, so the file object must not outlive
    // that run.
    TRecordingFile(QStringList& Log, QString Root) : Log_(Log), Root_(std::move(Root)) {}
    // The attempt is noted before it is made, so an opening that fails is in the list as well.
    bool OpenForReading(bool Exclusive) override {
        Log_ << QStringLiteral("read ") + rel() + (Exclusive ? QStringLiteral(" exclusive") : QString());
        return tWinFile64::OpenForReading(Exclusive);
    }
    bool OpenForWriting() override {
        Log_ << QStringLiteral("write ") + rel();
        return tWinFile64::OpenForWriting();
    }
    // The name is noted before the base class looks for a free one. If it is taken, the list shows
    // the name first asked for, not the one used in the end.
    bool CreateWorkingFile() override {
        Log_ << QStringLiteral("probe ") + rel();
        return tWinFile64::CreateWorkingFile();
    }

private:
    // The extra 1 drops the slash after the root: with root "/t", "/t/left/a.txt" becomes
    // "left/a.txt". A name outside the root is returned whole.
    QString rel() const { return Name.startsWith(Root_) ? Name.mid(Root_.size() + 1) : Name; }
    QStringList& Log_;
    QString Root_;
};

// The engine's run with the check's file objects recorded and its read-only question answered.
class TCheckRun : public TEngineRun {
public:
    // Has to be set before the check runs, because each file object takes a copy of it when it is
    // created.
    QString Root;
    QStringList Opened;
    // In the read-only test 0 lets the check clear the attribute and go on, while 218 makes it
    // stop.
    int32_t ReadOnlyAnswer = 0;
    QStringList Questions;

    // All file objects of a check write into the one list Opened, which therefore shows the order
    // of the openings across files and sides.
    std::unique_ptr<tWinFile64> NewCheckFileObject() override { return std::make_unique<TRecordingFile>(Opened, Root); }
    int32_t HowToHandleProblem(TProblemKinds Kind, const QString& Source, const QString& Dest, int64_t, int64_t,
                               TFileTime, TFileTime, bool IsDestProblem) override {
        // A question becomes "kind|source|destination name|side", with D for a problem at the
        // destination and S for one at the source. The destination is cut to its file name, so the
        // expected text does not depend on the test's folder.
        Questions << QString::number(int(Kind)) + u'|' + Source + u'|' + QFileInfo(Dest).fileName() + u'|' +
                         (IsDestProblem ? u'D' : u'S');
        return ReadOnlyAnswer;
    }
};

// Presses Skip as soon as the progress window shows.
class TSkippingHost : public TFakeQuestionHost {
public:
    bool ShowProgress(TFProgress& Progress, bool Visible) override {
        // The flag is set before the base class handles the call, so the request to skip is
        // already there when the check first looks.
        if (Visible) Progress.SetCanceling(true);
        return TFakeQuestionHost::ShowProgress(Progress, Visible);
    }
};

// Runs CheckDestinationFiles on a hand-made file list, without the preparation that a whole run
// goes through. A test makes files, adds entries, sets seam rules and then reads the message from
// runCheck() and the openings from check->Opened.
class PreCopyCheck : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        check = std::make_unique<TCheckRun>();
        check->Root = dir_.path();
        // No preparation works out the paths here, so the stored, the real and the current path of
        // each side are set to the same folder.
        check->StoredLeftPath = check->RealLeftPath = check->ThisLeftPath = leftPath();
        check->StoredRightPath = check->RealRightPath = check->ThisRightPath = rightPath();
        check->LeftToRight = true;
        check->RunningUnattended = true;
        // The check works on the list and counts into the results, so both must exist before it is
        // called.
        check->FileList = std::make_unique<TFileList>();
        check->SR = std::make_unique<tSyncResults>();
        check->CheckDestWriteable = true;
    }
    void TearDown() override {
        // The rules are set through free functions and are not tied to the fixture. Clearing them
        // here also covers a test that an assertion ended early.
        fileapi::ClearTestSeam();
        check.reset();
        EngineFixture::TearDown();
    }

    // A file of the test with its content and modification time.
    QString make(const QString& Relative, const QByteArray& Content = "data", int64_t UnixSeconds = 1700000000) {
        const QString path = dir_.filePath(Relative);
        // Creates the parent folders first, so a test can name a file in a subfolder that does not
        // exist yet.
        QDir().mkpath(QFileInfo(path).path());
        WriteTestFile(path, Content);
        // The fraction is set to zero, so a comparison in whole seconds is exact.
        struct timeval tv[2] = {{UnixSeconds, 0}, {UnixSeconds, 0}};
        ::utimes(QFile::encodeName(path).constData(), tv);
        return path;
    }
    // Returns -1 if the file cannot be examined, so a missing file never passes for one with an
    // expected time.
    static int64_t mtime(const QString& Path) {
        struct stat st {};
        return ::stat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mtim.tv_sec : -1;
    }
    void resetList() {
        // The entries are deleted through the pointers in the list; the list must then be emptied
        // at once, as the pointers no longer lead anywhere.
        qDeleteAll(*check->FileList);
        check->FileList->clear();
    }
    // A selected file entry of the check's list.
    TFileListEntry* entry(const QString& Folder, const QString& Name, TSides Sides, TCopyMode Mode,
                          int64_t Size = 4, TFileTime Time = kBaseTime) {
        TFileListEntry* e = AddFile(*check, Folder, Name, Sides, Mode, Size, Time);
        // This mark makes the entry count as selected. Without it the check passes the entry over,
        // as the test with the unselected entry shows.
        e->SetActionFlags(afPreviewMark2);
        return e;
    }
    // Counts the calls (before they are made) without changing them.
    static int watchRule(fileapi::TSeamOp Op, const QString& Part) {
        fileapi::TSeamRule rule;
        rule.Op = Op;
        rule.PathPart = Part;
        rule.Times = -1;
        // With no error number and an empty hook the call goes through unchanged, and the rule
        // merely counts it. The returned number is what TestSeamHits takes.
        rule.Before = [] {};
        return fileapi::AddTestSeamRule(rule);
    }
    // By default every matching call is refused; with Times 1 the first one fails and the next
    // goes through.
    static int failRule(fileapi::TSeamOp Op, const QString& Part, int Times = -1) {
        fileapi::TSeamRule rule;
        rule.Op = Op;
        rule.PathPart = Part;
        rule.Errno = EACCES;
        rule.Times = Times;
        return fileapi::AddTestSeamRule(rule);
    }
    // The message the check raises; empty when it raises none.
    QString runCheck() {
        // Turns the exception that stops a run into a text that can be compared. Exceptions of
        // other types are not caught and fail the test.
        try {
            check->CheckDestinationFiles();
        } catch (const ERunException& E) {
            return E.Message();
        }
        return {};
    }

    std::unique_ptr<TCheckRun> check;
};

TEST_F(PreCopyCheck, EachCopyModeReadsItsSourcesAndWritesItsDestinations) {
    struct TCase {
        TCopyMode Mode;
        QStringList Opened;
    };
    // The lists are compared in order, so the table fixes the sequence too. Where both files are
    // kept, both sides are read but only the renamed side is written: cmRenameRightCopyBoth writes
    // right/a.txt and not left/a.txt. The modes that follow a rename read the source alone.
    const TCase cases[] = {
        {cmLeftToRight, {"read left/a.txt", "write right/a.txt"}},
        {cmLeftToRightAfterRename, {"read left/a.txt"}},
        {cmRenameRightCopyBoth, {"read left/a.txt", "write right/a.txt", "read right/a.txt"}},
        {cmRenameLeftCopyBoth, {"read left/a.txt", "read right/a.txt", "write left/a.txt"}},
        {cmRightToLeft, {"read right/a.txt", "write left/a.txt"}},
        {cmRightToLeftAfterRename, {"read right/a.txt"}},
        {cmDelete, {}},
        {cmNot, {}},
    };
    // The files are made once for all cases, since the check leaves existing files as they are.
    make(QStringLiteral("left/a.txt"));
    make(QStringLiteral("right/a.txt"));
    for (const TCase& c : cases) {
        // Entries and recorded openings of the previous case both have to go, or they would be
        // counted again.
        resetList();
        check->Opened.clear();
        entry(QString(), QStringLiteral("a.txt"), onBoth, c.Mode);
        EXPECT_EQ(runCheck(), QString()) << int(c.Mode);
        EXPECT_EQ(check->Opened, c.Opened) << int(c.Mode) << " " << check->Opened.join(u',').toStdString();
    }
}

TEST_F(PreCopyCheck, FoldersUnselectedEntriesAndShareItemsAreNotChecked) {
    make(QStringLiteral("left/a.txt"));
    AddFile(*check, QString(), QStringLiteral("a.txt"), onLeft, cmLeftToRight);  // not selected
    // Neither "share" nor "sub" exists on disk, so an attempt to read one of them would end in a
    // message as well as in an entry in Opened.
    entry(QString(), QStringLiteral("share"), onLeft, cmLeftToRight)->Flags |= IsShare;
    TFileListEntry* folder = entry(QString(), QStringLiteral("sub"), onLeft, cmLeftToRight);
    folder->SetIsFolder(true);
    EXPECT_EQ(runCheck(), QString());
    EXPECT_TRUE(check->Opened.isEmpty()) << check->Opened.join(u',').toStdString();
}

TEST_F(PreCopyCheck, SourcesTheCopyOpensExclusivelyAreReadExclusively) {
    struct TCase {
        const char* Name;
        bool DatabaseSafe;
        const char* Opened;
    };
    // The extension counts in any mix of upper and lower case, and DatabaseSafe makes an ordinary
    // file such as mail.txt exclusive too.
    const TCase cases[] = {
        {"mail.PsT", false, "read left/mail.PsT exclusive"},
        {"MAIL.PST", false, "read left/MAIL.PST exclusive"},
        {"mail.txt", false, "read left/mail.txt"},
        {"mail.txt", true, "read left/mail.txt exclusive"},
    };
    for (const TCase& c : cases) {
        const QString name = QString::fromLatin1(c.Name);
        make(QStringLiteral("left/") + name);
        resetList();
        check->Opened.clear();
        check->DatabaseSafe = c.DatabaseSafe;
        // This mode opens nothing but the source, so exactly one opening is expected.
        entry(QString(), name, onLeft, cmLeftToRightAfterRename);
        EXPECT_EQ(runCheck(), QString()) << c.Name;
        EXPECT_EQ(check->Opened, QStringList{QString::fromLatin1(c.Opened)}) << c.Name;
    }
}

TEST_F(PreCopyCheck, MissingDestinationIsProbedUnderAWorkingNameAndItsFolderStays) {
    make(QStringLiteral("left/sub/new.txt"));
    // The folder "/sub" exists on the left side only, so the check has to create it on the right
    // before it can try a file there.
    entry(QStringLiteral("/sub"), QStringLiteral("new.txt"), onLeft, cmLeftToRight);
    const QString dest = rightPath() + QStringLiteral("/sub/new.txt");
    // The first rule that matches a call takes it: the probe's calls first, then any other call
    // on a name that holds the destination's.
    const int probeOpen = watchRule(fileapi::TSeamOp::Open, dest + QStringLiteral(".$0$"));
    const int probeDelete = watchRule(fileapi::TSeamOp::Delete, dest + QStringLiteral(".$0$"));
    const int otherOpen = watchRule(fileapi::TSeamOp::Open, dest);

    EXPECT_EQ(runCheck(), QString());
    // One opening and one deletion under the working name: the probe is made once and removed
    // again.
    EXPECT_EQ(fileapi::TestSeamHits(probeOpen), 1);
    EXPECT_EQ(fileapi::TestSeamHits(probeDelete), 1);
    // The destination's real name is never opened, so no empty file can appear under it.
    EXPECT_EQ(fileapi::TestSeamHits(otherOpen), 0);
    EXPECT_TRUE(QFileInfo(rightPath() + QStringLiteral("/sub")).isDir());
    // Hidden entries are listed as well, so a leftover probe would be noticed.
    EXPECT_EQ(QDir(rightPath() + QStringLiteral("/sub")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    // The folder made for the probe stays, so it has to be counted among the folders created on
    // the right.
    EXPECT_EQ(check->SR->FoldersCreatedR, 1);
}

TEST_F(PreCopyCheck, ProbeNameThatIsTakenGivesWayAndTheOtherFileStays) {
    make(QStringLiteral("left/new.txt"));
    // Occupies the first working name with content of its own, which must survive.
    const QString taken = make(QStringLiteral("right/new.txt.$0$"), "somebody's");
    entry(QString(), QStringLiteral("new.txt"), onLeft, cmLeftToRight);
    EXPECT_EQ(runCheck(), QString());
    // The list shows the taken name because the recorder notes it before another one is chosen.
    EXPECT_EQ(check->Opened,
              (QStringList{QStringLiteral("read left/new.txt"), QStringLiteral("probe right/new.txt.$0$")}));
    EXPECT_EQ(ReadTestFile(taken), QByteArray("somebody's"));
    EXPECT_FALSE(QFileInfo::exists(rightPath() + QStringLiteral("/new.txt")));
    // The longer working name must be gone too, or the check would leave its own file behind.
    EXPECT_FALSE(QFileInfo::exists(rightPath() + QStringLiteral("/new.txt.$00$")));
}

TEST_F(PreCopyCheck, ExistingDestinationKeepsItsBytesAndTimeWhetherItOpensOrNot) {
    struct TCase {
        const char* Label;
        bool Unwritable;
    };
    for (const TCase c : {TCase{"writable", false}, TCase{"cannot be opened for writing", true}}) {
        // The first matching rule takes a call, so rules left from the previous round would take
        // the hits that this round counts.
        fileapi::ClearTestSeam();
        resetList();
        // The text has 11 bytes, the size given to the entry below.
        make(QStringLiteral("left/a.txt"), "new content");
        const QString dest = make(QStringLiteral("right/a.txt"), "old", 1600000000);
        entry(QString(), QStringLiteral("a.txt"), onBoth, cmLeftToRight, 11);
        // Matches a working name of any length, since they all start with ".$" after the
        // destination. It is set before the failing rule, whose shorter part would match those
        // names as well.
        const int probe = watchRule(fileapi::TSeamOp::Open, dest + QStringLiteral(".$"));
        // Only the first opening fails: a second try, to make the file anew, would empty it.
        if (c.Unwritable) failRule(fileapi::TSeamOp::Open, dest, 1);

        const QString message = runCheck();
        // The seam refuses with EACCES, which shows up in the message as the text for error code
        // 5.
        if (c.Unwritable)
            EXPECT_EQ(message, kStopsWriting + ErrorCodeText(QString(), QString(), true, 5) + QStringLiteral("): ") + dest)
                << c.Label;
        else
            EXPECT_EQ(message, QString()) << c.Label;
        EXPECT_EQ(ReadTestFile(dest), QByteArray("old")) << c.Label;
        EXPECT_EQ(mtime(dest), 1600000000) << c.Label;
        // A destination that exists is opened itself; no working file may be made beside it, not
        // even after the refusal.
        EXPECT_EQ(fileapi::TestSeamHits(probe), 0) << c.Label;
        EXPECT_EQ(QDir(rightPath()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.txt")})
            << c.Label;
    }
}

TEST_F(PreCopyCheck, ReadOnlyDestinationIsWrittenOnlyWhenTheAnswerClearsItsAttribute) {
    struct TCase {
        int32_t Answer;
        bool Stops;
    };
    // The order matters little to the result, as each round makes the files anew and sets the
    // attribute again.
    for (const TCase c : {TCase{0, false}, TCase{218, true}}) {
        resetList();
        check->Questions.clear();
        make(QStringLiteral("left/ro.txt"));
        const QString dest = make(QStringLiteral("right/ro.txt"), "kept");
        ASSERT_TRUE(fileapi::SetAttributes(dest, FILE_ATTRIBUTE_READONLY));
        check->ReadOnlyAnswer = c.Answer;
        entry(QString(), QStringLiteral("ro.txt"), onBoth, cmLeftToRight);

        const QString message = runCheck();
        // The question is asked exactly once, with an empty source and with the destination as the
        // side that has the problem.
        EXPECT_EQ(check->Questions, QStringList{QString::number(int(pkReadOnly)) + QStringLiteral("||ro.txt|D")})
            << c.Answer;
        EXPECT_EQ(message.startsWith(kStopsWriting), c.Stops) << message.toStdString();
        // The attribute is cleared when the run may go on and is still there when the check stops.
        EXPECT_EQ((fileapi::GetAttributes(dest) & FILE_ATTRIBUTE_READONLY) != 0, c.Stops) << c.Answer;
        EXPECT_EQ(ReadTestFile(dest), QByteArray("kept")) << c.Answer;
        // After the answer that stops, the file is still read-only; the attribute is removed so
        // that the file can be written or deleted again.
        fileapi::SetAttributes(dest, 0);
    }
}

TEST_F(PreCopyCheck, UnreadableSourceStopsTheRunBeforeAnyCopy) {
    WriteTestFile(leftPath() + QStringLiteral("/a.txt"), "a");
    WriteTestFile(leftPath() + QStringLiteral("/b.txt"), "b");
    const QString unreadable = leftPath() + QStringLiteral("/b.txt");
    // Only b.txt is refused. a.txt could be copied, yet it must not be, because the check covers
    // the whole list before the first copy.
    failRule(fileapi::TSeamOp::Open, unreadable);
    auto p = profileRun();
    p->CheckDestWriteable = true;

    EXPECT_FALSE(p->Run(true, false, false, true, 1));
    const QString expected =
        kStopsReading + ErrorCodeText(QString(), QString(), true, 5) + QStringLiteral("): ") + unreadable;
    EXPECT_TRUE(p->LastRunReport.contains(expected)) << p->LastRunReport.toStdString();
    // The actions are joined into one text, so a copy of either file would be found.
    EXPECT_FALSE(p->Actions.join(u',').contains(QStringLiteral("copy"))) << p->Actions.join(u',').toStdString();
    EXPECT_EQ(QDir(rightPath()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(PreCopyCheck, ReadableFilesLetTheRunCopy) {
    WriteTestFile(leftPath() + QStringLiteral("/a.txt"), "a");
    auto p = profileRun();
    p->CheckDestWriteable = true;
    EXPECT_TRUE(p->Run(true, false, false, true, 1)) << p->LastRunReport.toStdString();
    EXPECT_TRUE(p->Actions.contains(QStringLiteral("copy L->R a.txt @5"))) << p->Actions.join(u',').toStdString();
    // The engine's test host notes the copy in Actions without writing the file. The folder is
    // therefore empty unless the check left a probe behind.
    EXPECT_EQ(QDir(rightPath()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(PreCopyCheck, SkipEndsTheCheckAndLeavesTheRunItsCancelFlag) {
    TSkippingHost host;
    // Kept for the comparison at the end: the check has to leave the button as it found it.
    const QString caption = FProgress()->CancelButtonCaption();
    make(QStringLiteral("left/a.txt"));
    // If the check opened the file in spite of the skip, this rule would make it raise a message.
    failRule(fileapi::TSeamOp::Open, leftPath() + QStringLiteral("/a.txt"));
    entry(QString(), QStringLiteral("a.txt"), onLeft, cmLeftToRight);
    EXPECT_EQ(runCheck(), QString());
    EXPECT_TRUE(check->Opened.isEmpty()) << check->Opened.join(u',').toStdString();
    // The skip applies to the check alone. If the flag stayed set, the run would take it as a
    // request to cancel the copying too.
    EXPECT_FALSE(FProgress()->Canceling());
    EXPECT_EQ(FProgress()->CancelButtonCaption(), caption);
    EXPECT_FALSE(FProgress()->IsBeingUsed());
}

TEST_F(PreCopyCheck, DestinationThatMatchesItsSourceLeavesTheFirstStageCopy) {
    struct TCase {
        const char* Label;
        int64_t DestSize;
        int64_t DestSeconds;  // after the source's time
        bool Leaves;
    };
    // Size must be equal and the time close: one second apart still matches, 30 seconds apart does
    // not.
    const TCase cases[] = {
        {"same size and time", 4, 0, true},
        {"within the tolerance", 4, 1, true},
        {"other size", 5, 0, false},
        {"newer", 4, 30, false},
    };
    // With the test for writing switched off, only the comparison with existing files is at work,
    // so nothing may be opened.
    check->CheckDestWriteable = false;
    check->CheckExistingFilesRight = true;
    for (const TCase& c : cases) {
        resetList();
        make(QStringLiteral("left/a.txt"), "data", 1700000000);
        // The bytes differ from the source's "data" even when the size is the same, so a match
        // rests on size and time and not on content.
        make(QStringLiteral("right/a.txt"), QByteArray(c.DestSize, 'x'), 1700000000 + c.DestSeconds);
        // The entry says the file is on the left only, so the check has to find the one on the
        // right by looking at the disk.
        TFileListEntry* e = entry(QString(), QStringLiteral("a.txt"), onLeft, cmLeftToRight, 4, kBaseTime);
        check->FileCountSelected = 3;
        check->LeftFileCountToCopy = 3;
        // An entry taken out is subtracted from the totals: its 4 bytes turn 100 into 96, and both
        // counts go from 3 to 2.
        check->LeftFileBytes = 100;
        check->RightFileCountToCopy = 0;
        EXPECT_EQ(runCheck(), QString()) << c.Label;
        EXPECT_EQ(e->CopyMode, c.Leaves ? cmNot : cmLeftToRight) << c.Label;
        EXPECT_EQ(check->FileCountSelected, c.Leaves ? 2 : 3) << c.Label;
        EXPECT_EQ(check->LeftFileCountToCopy, c.Leaves ? 2 : 3) << c.Label;
        EXPECT_EQ(check->LeftFileBytes, c.Leaves ? 96 : 100) << c.Label;
        // The entry goes from left to right, so the count for the other direction must not move
        // below 0.
        EXPECT_EQ(check->RightFileCountToCopy, 0) << c.Label;
        EXPECT_TRUE(check->Opened.isEmpty()) << c.Label;
    }
}

}  // namespace
