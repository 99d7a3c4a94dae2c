/*
 * Checks the question windows and the exception reports with a fake host in place of real windows.
 * A test queues answers in the host, calls a function, and then reads the host's records to see
 * which window was asked for and with what text, style and time limit. Exception reports land in
 * the thread's run log, in a worker's protocol log or, with neither, in a shared log below the
 * user's state folder. Windows belong to the GUI thread, so a worker gets default answers instead.
 * The answer flags are global, and the fixture resets them around each test.
 */
#include "fake_question_host.h"

#include "foundation/exceptions.h"
#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/text_file.h"
#include "platform/thread_id.h"
#include "test_helpers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The peer closed the connection: reported by its message alone although it is no SoftException.
class EIdConnClosedGracefully : public Exception {
public:
    using Exception::Exception;
};

namespace {

// Waits for the thread to end, so results stored through captured references are ready on return.
// The thread is not the GUI thread, which is the point of using it.
void OnPlainThread(const std::function<void()>& work) { std::thread(work).join(); }

// Splits at CRLF and drops one empty piece at the end: "a\r\nb\r\n" gives a and b, while
// "a\r\n\r\n" gives a and an empty line. A file that cannot be opened gives the single line
// <missing>, so it never looks like an empty log.
QStringList ReadLines(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("<missing>")};
    QString text = QString::fromLatin1(f.readAll());
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Questions are asked on the test's main thread, which is the GUI thread.
class QuestionHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(IsGuiThread);
        LastAnswerCanceled = false;
        NoDialogs = false;
        DefaultQuestionTimeout = 0;
    }
    void TearDown() override {
        LastAnswerCanceled = false;
        NoDialogs = false;
    }
};

// No test sets this pointer; it has to hold GetDec already, or the helpers would decide in some
// other way.
TEST_F(QuestionHostTest, TheHelpersDecideThroughGetDec) { EXPECT_EQ(DecisionCallback.load(), &GetDec); }

TEST_F(QuestionHostTest, WithoutAHostEveryWindowAnswersItsDefault) {
    SetQuestionHost(nullptr);
    for (bool def : {true, false}) {
        // With a host, 0 seconds leads to a message box and 30 to the countdown dialog. Both ways
        // have to end in the default when there is none.
        EXPECT_EQ(GetDec(QStringLiteral("Go on"), def, true, 0), def);
        EXPECT_EQ(GetDec(QStringLiteral("Go on"), def, true, 30), def);
        EXPECT_EQ(AskQ(QStringLiteral("Go on"), def, true, 30), def ? 1 : 0);
        EXPECT_EQ(AskQ(QStringLiteral("Go on"), def, true, 0), def ? 1 : 0);
    }
    // Falling back to the default does not count as a cancel.
    EXPECT_FALSE(LastAnswerCanceled);

    // Starts as true, and the value as non-empty, so the checks show that ok is cleared and the
    // value left alone.
    bool ok = true;
    QString value = QStringLiteral("kept");
    GetInputDlg(QStringLiteral("Name"), 20, ok, value);
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, QStringLiteral("kept"));

    // Without a window nobody can choose: even a choice that may not be cancelled ends.
    EXPECT_EQ(FChoice()->Choose(QStringLiteral("Pick"), {QStringLiteral("a"), QStringLiteral("b")}, false, 0), 0);
    // The default comes back as given, 0 above and 2 here, whether or not cancelling is allowed.
    EXPECT_EQ(FChoice()->Choose(QStringLiteral("Pick"), {QStringLiteral("a"), QStringLiteral("b")}, true, 2), 2);

    TFProgress* progress = FProgress();
    ASSERT_NE(progress, nullptr);
    // Has no effect without a host, so the dialog must not claim to be visible.
    progress->SetVisible(true);
    EXPECT_FALSE(progress->Visible());
    EXPECT_FALSE(progress->Canceling());
}

TEST_F(QuestionHostTest, GetDecAsksWithAQuestionMarkInAMessageBox) {
    struct Case {
        const char* text;
        bool allowCancel;
        // A question mark is added just when the text has none anywhere: "Continue" becomes
        // "Continue?", but "Really? Then go" stays as it is although it does not end in one.
        const char* shown;
        uint32_t style;
    } const cases[] = {
        {"Continue", false, "Continue?", MB_YESNO | MB_ICONQUESTION},
        {"Really? Then go", true, "Really? Then go", MB_YESNOCANCEL | MB_ICONQUESTION},
    };
    for (const Case& c : cases) {
        TFakeQuestionHost host;
        host.BoxAnswers = {IDYES};
        EXPECT_TRUE(GetDec(QString::fromLatin1(c.text), false, c.allowCancel, 0));
        // ASSERT and not EXPECT, because reading Shown[0] from an empty list would be undefined
        // behaviour.
        ASSERT_EQ(host.Shown.size(), 1u);
        EXPECT_EQ(host.Shown[0].Kind, QStringLiteral("box"));
        EXPECT_EQ(host.Shown[0].Text, QString::fromLatin1(c.shown));
        EXPECT_EQ(host.Shown[0].Caption, txtDecisionTitle());
        EXPECT_EQ(host.Shown[0].Style, c.style);
    }
}

TEST_F(QuestionHostTest, GetDecMessageBoxAnswers) {
    struct Case {
        int button;
        bool result;
        // No and Cancel both make GetDec return false; LastAnswerCanceled is what tells them
        // apart.
        bool canceled;
    } const cases[] = {{IDYES, true, false}, {IDNO, false, false}, {IDCANCEL, false, true}};
    for (const Case& c : cases) {
        TFakeQuestionHost host;
        host.BoxAnswers = {c.button};
        // Preset to the opposite of the expected value, so the check proves that the flag is both
        // set and cleared by the call.
        LastAnswerCanceled = !c.canceled;
        EXPECT_EQ(GetDec(QStringLiteral("Go?"), true, true, 0), c.result) << c.button;
        EXPECT_EQ(LastAnswerCanceled, c.canceled) << c.button;
    }
}

TEST_F(QuestionHostTest, GetDecWithSecondsAsksTheCountDownDialog) {
    TFakeQuestionHost host;
    // The default is yes, so the false result can only come from this answer.
    host.DialogAnswers = {TDecisionOutcome::No};
    EXPECT_FALSE(GetDec(QStringLiteral("Stop"), true, false, 30));
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_EQ(host.Shown[0].Kind, QStringLiteral("dialog"));
    EXPECT_EQ(host.Shown[0].Text, QStringLiteral("Stop?"));
    EXPECT_EQ(host.Shown[0].TimeOut, 30);
    EXPECT_TRUE(host.Shown[0].Default);
}

TEST_F(QuestionHostTest, AskQDialogOutcomes) {
    struct Case {
        TDecisionOutcome outcome;
        // Yes and No are paired with the opposite default, so the answer cannot be mistaken for
        // it. When the time runs out the default decides, 1 for true and 0 for false, and that is
        // no cancel.
        bool defaultYes;
        int answer;
        bool canceled;
    } const cases[] = {
        {TDecisionOutcome::Yes, false, 1, false},   {TDecisionOutcome::No, true, 0, false},
        {TDecisionOutcome::Cancel, true, -1, true}, {TDecisionOutcome::RanOut, true, 1, false},
        {TDecisionOutcome::RanOut, false, 0, false},
    };
    for (const Case& c : cases) {
        TFakeQuestionHost host;
        host.DialogAnswers = {c.outcome};
        LastAnswerCanceled = !c.canceled;
        EXPECT_EQ(AskQ(QStringLiteral("Proceed"), c.defaultYes, true, 60), c.answer);
        EXPECT_EQ(LastAnswerCanceled, c.canceled);
        ASSERT_EQ(host.Shown.size(), 1u);
        // AskQ shows its text unchanged, whereas GetDec would add a question mark.
        EXPECT_EQ(host.Shown[0].Text, QStringLiteral("Proceed"));
        EXPECT_EQ(host.Shown[0].TimeOut, 60);
    }
}

TEST_F(QuestionHostTest, AskQWithoutCountDownUsesTheMessageBoxAndKnowsCancel) {
    struct Case {
        int button;
        // Unlike GetDec, AskQ has a result of its own for Cancel: -1.
        int answer;
    } const cases[] = {{IDYES, 1}, {IDNO, 0}, {IDCANCEL, -1}};
    for (const Case& c : cases) {
        TFakeQuestionHost host;
        host.BoxAnswers = {c.button};
        EXPECT_EQ(AskQ(QStringLiteral("Proceed"), false, true, 0), c.answer);
        ASSERT_EQ(host.Shown.size(), 1u);
        EXPECT_EQ(host.Shown[0].Kind, QStringLiteral("box"));
    }
}

TEST_F(QuestionHostTest, NoDialogsAnswersTheDefaultWithoutAnyWindow) {
    TFakeQuestionHost host;
    NoDialogs = true;
    // One call with a countdown and one without, since they would otherwise open different
    // windows.
    EXPECT_EQ(AskQ(QStringLiteral("Proceed"), true, true, 60), 1);
    EXPECT_EQ(AskQ(QStringLiteral("Proceed"), false, true, 0), 0);
    EXPECT_TRUE(host.Shown.empty());
}

TEST_F(QuestionHostTest, APlainThreadGetsTheDefaultEvenAfterACancelledQuestion) {
    TFakeQuestionHost host;
    // Left over from a question on the GUI thread; the worker must still get the plain defaults
    // and not -1.
    LastAnswerCanceled = true;
    // No answer is ever -2, so a call that did not happen would show.
    int answers[2] = {-2, -2};
    OnPlainThread([&] {
        answers[0] = AskQ(QStringLiteral("Proceed"), true, true, 30);
        answers[1] = AskQ(QStringLiteral("Proceed"), false, true, 30);
    });
    EXPECT_EQ(answers[0], 1);
    EXPECT_EQ(answers[1], 0);
    EXPECT_TRUE(host.Shown.empty());
}

TEST_F(QuestionHostTest, InputDialogEditsTheValueOnTheGuiThreadOnly) {
    TFakeQuestionHost host;
    // The second answer must stay unused. If the plain thread opened a window it would take
    // "never" and the value would change.
    host.InputAnswers = {QStringLiteral("new"), QStringLiteral("never")};
    bool ok = false;
    QString value = QStringLiteral("old");
    GetInputDlg(QStringLiteral("Name"), 40, ok, value);
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, QStringLiteral("new"));
    ASSERT_EQ(host.Shown.size(), 1u);
    // The record joins the prompt and the value the dialog started with.
    EXPECT_EQ(host.Shown[0].Text, QStringLiteral("Name [old]"));
    EXPECT_EQ(host.Shown[0].MaxLen, 40);

    OnPlainThread([&] {
        // Set to true again, so that the false below proves the call on the plain thread cleared
        // it.
        ok = true;
        GetInputDlg(QStringLiteral("Name"), 40, ok, value);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, QStringLiteral("new"));
    EXPECT_EQ(host.Shown.size(), 1u);
}

TEST_F(QuestionHostTest, ChooseShowsAgainUntilSomethingIsChosenUnlessCancelAllowed) {
    const QStringList choices{QStringLiteral("Left"), QStringLiteral("Right"), QStringLiteral("Both")};
    {
        TFakeQuestionHost host;
        // Cancel comes back as 0. As cancelling is not allowed, the window is shown again after
        // each 0, so these answers need three windows and the result is 3.
        host.ChoiceAnswers = {0, 0, 3};
        EXPECT_EQ(FChoice()->Choose(QStringLiteral("Which side?"), choices, false, 2), 3);
        ASSERT_EQ(host.Shown.size(), 3u);
        EXPECT_EQ(host.Shown[0].Choices, choices);
        EXPECT_EQ(host.Shown[0].DefaultChoice, 2);
        EXPECT_FALSE(host.Shown[0].CanCancel);
    }
    {
        TFakeQuestionHost host;
        host.ChoiceAnswers = {0};
        EXPECT_EQ(FChoice()->Choose(QStringLiteral("Which side?"), choices, true, 2), 0);
        EXPECT_EQ(host.Shown.size(), 1u);
    }
    {
        TFakeQuestionHost host;
        int chosen = -1;
        // A worker has no window to repeat, so it gets the default 2 at once instead of looping.
        OnPlainThread([&] { chosen = FChoice()->Choose(QStringLiteral("Which side?"), choices, false, 2); });
        EXPECT_EQ(chosen, 2);
        EXPECT_TRUE(host.Shown.empty());
    }
    EXPECT_EQ(FChoice(), FChoice());
}

TEST_F(QuestionHostTest, TheProgressDialogBelongsToTheGuiThread) {
    TFakeQuestionHost host;
    TFProgress* progress = FProgress();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(FProgress(), progress);
    TFProgress* onWorker = progress;
    OnPlainThread([&] { onWorker = FProgress(); });
    EXPECT_EQ(onWorker, nullptr);

    progress->SetVisible(true);
    EXPECT_TRUE(progress->Visible());
    progress->Label1.SetCaption(QStringLiteral("Deleting"));
    // The same caption a second time must not reach the host, which records a single message
    // below.
    progress->Label1.SetCaption(QStringLiteral("Deleting"));
    EXPECT_EQ(progress->Label1.Caption(), QStringLiteral("Deleting"));
    EXPECT_EQ(host.ProgressMessages, QStringList{QStringLiteral("Deleting")});

    // The Cancel button sets the flag; a worker handed the dialog reads it.
    progress->SetCanceling(true);
    bool seen = false;
    OnPlainThread([&] { seen = progress->Canceling(); });
    EXPECT_TRUE(seen);

    // FProgress returns the same object each time, so its state is put back for later tests.
    progress->SetCanceling(false);
    progress->SetVisible(false);
    progress->Label1.SetCaption(QString());
    EXPECT_FALSE(progress->Visible());
    // One entry for each change of visibility, in order.
    EXPECT_EQ(host.ProgressShows, (std::vector<bool>{true, false}));
}

// Reports land in files of folders the test owns: the user's state folder, and a temporary
// folder where nothing may land.
class ExceptionReportTest : public QuestionHostTest {
protected:
    void SetUp() override {
        QuestionHostTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        // Where a report goes when the thread has no log of its own; the tests also use it to
        // prove that nothing was written there.
        sharedLog_ = dir_.filePath(QStringLiteral("quorvanta/QarnExceptions.log"));
    }

    // Must be declared before the two scopes, because their initializers use its path. Members are
    // destroyed in reverse order, so the environment is restored before the folder is deleted.
    QTemporaryDir dir_;
    EnvVarScope state_{"XDG_STATE_HOME", QFile::encodeName(dir_.path())};
    EnvVarScope tmp_{"TMPDIR", QFile::encodeName(dir_.filePath(QStringLiteral("tmp")))};
    QString sharedLog_;
};

TEST_F(ExceptionReportTest, SoftExceptionsAreShownByMessageAndWhereAndNeverLogged) {
    TFakeQuestionHost host;
    const SoftException soft(QStringLiteral("Server not reachable"));
    const EIdConnClosedGracefully closed(QStringLiteral("Connection closed gracefully."));
    const std::exception* errors[] = {&soft, &closed};
    for (const std::exception* e : errors) {
        // One host serves both rounds, so the record of the first must go before the count is
        // checked.
        host.Shown.clear();
        HandleException(*e, true, true, QStringLiteral("FileCopy-2"));
        ASSERT_EQ(host.Shown.size(), 1u);
        // The place is added on a line of its own below the message, and the box has the warning
        // style with no question buttons.
        EXPECT_EQ(host.Shown[0].Text, QString::fromUtf8(e->what()) + QStringLiteral("\r\nFileCopy-2"));
        EXPECT_EQ(host.Shown[0].Caption, sHinweis());
        EXPECT_EQ(host.Shown[0].Style, MB_ICONWARNING);
    }
    EXPECT_TRUE(host.Reports.isEmpty());
    EXPECT_FALSE(QFile::exists(sharedLog_));
}

TEST_F(ExceptionReportTest, OtherExceptionsGoToTheReportWindowAndTheRunLog) {
    TFakeQuestionHost host;
    TTextFile runLog;
    const QString runLogName = dir_.filePath(QStringLiteral("run.log"));
    runLog.Assign(runLogName);
    runLog.Rewrite();
    ASSERT_EQ(IOResult(), 0);
    // Makes the local file this thread's run log. The pointer does not own it, so it has to be
    // null again before runLog goes out of scope.
    ThreadRunLogFile = &runLog;
    HandleException(ESeriousError(QStringLiteral("Timestamp out of range")), true, false, QStringLiteral("CloseDB-1"));
    ThreadRunLogFile = nullptr;
    runLog.Close();

    EXPECT_EQ(host.Reports, QStringList{QStringLiteral("CloseDB-1")});
    EXPECT_TRUE(host.Shown.empty());
    const QStringList lines = ReadLines(runLogName);
    // The shortest report has 11 lines: five of heading, an empty one, "Stack Trace", a rule, one
    // stack line, a closing rule and an empty one. The fixed indexes below depend on this.
    ASSERT_GE(lines.size(), 11);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Application Error At [0-9A-F]{8} on .+$")).match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Exception ESeriousError: Timestamp out of range"));
    EXPECT_EQ(lines[2], QStringLiteral("Where: CloseDB-1"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Executable: /")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("foundation_tests")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Size: [1-9][0-9]*$")).match(lines[4]).hasMatch());
    const int stack = int(lines.indexOf(QStringLiteral("Stack Trace")));
    ASSERT_GT(stack, 5);
    EXPECT_EQ(lines[stack - 1], QString());
    for (int i = 5; i < stack - 1; ++i) EXPECT_TRUE(lines[i].startsWith(QStringLiteral("Parameter: ")));
    EXPECT_EQ(lines[stack + 1], QStringLiteral("-----------"));
    // After the heading come a rule, at least one stack line, a rule and an empty line, so the
    // size is at least stack + 5.
    EXPECT_GT(lines.size(), stack + 4) << "stack lines expected";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\([0-9A-F]{8}\\)")).match(lines[stack + 2]).hasMatch());
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("-----------"));
    // ReadLines has already dropped one empty piece, so this is a real blank line that separates
    // the report from the next.
    EXPECT_EQ(lines.last(), QString());
    // The run log took it: the shared log stays untouched.
    EXPECT_FALSE(QFile::exists(sharedLog_));
}

TEST_F(ExceptionReportTest, WithoutALogOfItsOwnTheReportIsAppendedToTheSharedLog) {
    TFakeQuestionHost host;
    HandleException(EListError(QStringLiteral("List index out of bounds (5)")), true, false, QStringLiteral("A"));
    HandleException(EListError(QStringLiteral("List index out of bounds (6)")), true, false, QStringLiteral("B"));
    const QStringList lines = ReadLines(sharedLog_);
    EXPECT_EQ(lines.count(QStringLiteral("Exception EListError: List index out of bounds (5)")), 1);
    EXPECT_EQ(lines.count(QStringLiteral("Exception EListError: List index out of bounds (6)")), 1);
    // The counts above show that both reports are in the file; the order shows that the second was
    // added after the first and did not replace it.
    EXPECT_LT(lines.indexOf(QStringLiteral("Where: A")), lines.indexOf(QStringLiteral("Where: B")));
    EXPECT_EQ(host.Reports, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

TEST_F(ExceptionReportTest, AWorkerWritesIntoItsProtocolLogAndNeverShowsAWindow) {
    TFakeQuestionHost host;
    const bool oldOn = ProtocolLogOn;
    const QString oldBase = ProtocolLogBaseName();
    ProtocolLogOn = true;
    SetProtocolLogBaseName(dir_.filePath(QStringLiteral("FTPLOG.TXT")));
    uint32_t id = 0;
    OnPlainThread([&] {
        id = CurrentThreadId();
        HandleException(ERangeError(QStringLiteral("Range check error")), true, true, QStringLiteral("Walk-3"));
        // Has to happen on the worker, since ThreadLog there is the worker's own, and before the
        // file is read below.
        ThreadLog.Close();
    });
    // Restored before any check, so a failure cannot leave logging on for other tests.
    ProtocolLogOn = oldOn;
    SetProtocolLogBaseName(oldBase);

    const QStringList lines = ReadLines(dir_.filePath(QStringLiteral("FTPLOG.TXT.thread%1.log").arg(id)));
    // Counts one line and not the whole file, because the log also starts with its own heading.
    EXPECT_EQ(lines.count(QStringLiteral("Exception ERangeError: Range check error")), 1);
    EXPECT_EQ(lines.count(QStringLiteral("Where: Walk-3")), 1);
    EXPECT_TRUE(host.Reports.isEmpty());
    EXPECT_TRUE(host.Shown.empty());
    EXPECT_FALSE(QFile::exists(sharedLog_));
}

TEST_F(ExceptionReportTest, AWorkerWithoutLogWritingDoesNothingVisible) {
    TFakeQuestionHost host;
    // The same exception as in the worker test before, but with log writing switched off, so it
    // leaves no trace in a window or a file.
    OnPlainThread([] { HandleException(ERangeError(QStringLiteral("Range check error")), false, true, QString()); });
    EXPECT_TRUE(host.Reports.isEmpty());
    EXPECT_TRUE(host.Shown.empty());
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(ExceptionReportTest, WriteExceptionReportGivesASoftExceptionsMessageAlone) {
    WriteExceptionReport(SoftException(QStringLiteral("Volume not found")), QStringLiteral("X"), nullptr);
    // Compares the whole file: a soft exception gets no class name, no "Where" line for "X" and no
    // stack trace.
    EXPECT_EQ(ReadLines(sharedLog_), QStringList{QStringLiteral("Volume not found")});
}

TEST_F(ExceptionReportTest, AnUnusableStateFolderWritesNothingAndRaisesNothing) {
    // A plain file stands where a folder is needed, so creating the program's folder below it
    // fails whatever rights the test runs with.
    const QString blocked = dir_.filePath(QStringLiteral("blocked"));
    WriteTestFile(blocked, "a file where the folder should be");
    // Overrides the fixture's value until the end of the test and then brings it back.
    EnvVarScope state("XDG_STATE_HOME", QFile::encodeName(blocked));
    // Cleared first, so that the IOResult check sees just what the report leaves behind.
    InOutRes = 0;
    EXPECT_NO_THROW(WriteExceptionReport(EListError(QStringLiteral("x")), QStringLiteral("Y"), nullptr));
    // A leftover error would be taken by the next unrelated log call on this thread, which would
    // then return false as ThreadLogActive does.
    EXPECT_EQ(IOResult(), 0);
    EXPECT_EQ(ReadTestFile(blocked), "a file where the folder should be");
}

// Reports without a log of their own are the user's: in the program's folder of the user's state
// folder, private to the user, never through a planted link, never in the shared temporary folder.
TEST_F(ExceptionReportTest, ReportsWithoutALogGoToAPrivateFileOfTheUser) {
    // Has the log's file name but lies in the folder TMPDIR points to. Its content must survive
    // each round, which proves that no report goes there.
    const QString planted = dir_.filePath(QStringLiteral("tmp/QarnExceptions.log"));
    const QString victim = dir_.filePath(QStringLiteral("victim"));
    const QString home = dir_.filePath(QStringLiteral("home"));
    enum class Setup { Fresh, OpenToOthers, LinkPlanted, DefaultStateHome };
    struct Case {
        const char* what;
        Setup setup;
        // Says whether a report is expected at all. It is false for the link, where writing
        // nothing is the right result.
        bool written;
    };
    const Case cases[] = {
        {"fresh", Setup::Fresh, true},
        {"existing, readable by others", Setup::OpenToOthers, true},
        {"a link planted in its place", Setup::LinkPlanted, false},
        {"no XDG_STATE_HOME", Setup::DefaultStateHome, true},
    };
    for (const Case& c : cases) {
        // Each round starts afresh. This deletes the test folder itself as well, and the mkpath
        // after it creates the folder again along with tmp.
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.filePath(QStringLiteral("tmp")));
        WriteTestFile(planted, "planted");
        ::chmod(QFile::encodeName(planted).constData(), 0666);
        WriteTestFile(victim, "victim");
        QString log = sharedLog_;
        // Owned by the loop body, so the changed environment is restored at the end of the round
        // and the next one starts from the fixture's values.
        std::unique_ptr<EnvVarScope> unset, homeVar;
        switch (c.setup) {
        case Setup::Fresh: break;
        // The log and its folder exist with wider rights before the report. The checks below
        // expect 0600 and 0700, so writing must narrow the rights of what is already there and not
        // just of what it creates.
        case Setup::OpenToOthers:
            QDir().mkpath(QFileInfo(log).path());
            WriteTestFile(log, "earlier\r\n");
            ::chmod(QFile::encodeName(log).constData(), 0644);
            break;
        case Setup::LinkPlanted:
            QDir().mkpath(QFileInfo(log).path());
            // The first argument is the target: the log's name now leads to victim, whose content
            // must stay unchanged.
            ASSERT_TRUE(QFile::link(victim, log));
            break;
        case Setup::DefaultStateHome:
            unset = std::make_unique<EnvVarScope>("XDG_STATE_HOME", "");
            // HOME is pointed into the test folder, so the fallback path .local/state is created
            // there and not in the real home of whoever runs the tests.
            homeVar = std::make_unique<EnvVarScope>("HOME", QFile::encodeName(home));
            log = home + QStringLiteral("/.local/state/quorvanta/QarnExceptions.log");
            break;
        }
        WriteExceptionReport(EListError(QStringLiteral("List index out of bounds (7)")), QStringLiteral("Z"), nullptr);
        EXPECT_EQ(ReadTestFile(planted).toStdString(), "planted") << c.what;
        EXPECT_EQ(ReadTestFile(victim).toStdString(), "victim") << c.what;
        // In the link round the log's name is still the link, so the checks of type and rights
        // below would not apply.
        if (!c.written) continue;
        EXPECT_TRUE(ReadLines(log).contains(QStringLiteral("Exception EListError: List index out of bounds (7)")))
            << c.what;
        struct stat st {};
        // lstat looks at the name itself, where stat would follow a link and report on its target.
        ASSERT_EQ(::lstat(QFile::encodeName(log).constData(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        // The mask keeps the permission bits and drops the file type, so a file with mode 0644
        // would give 0644 here and fail.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
        ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(log).path()).constData(), &st), 0) << c.what;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    }
}

TEST_F(ExceptionReportTest, ClassNamesAndSoftness) {
    const SoftException soft{QString()};
    const ESeriousError serious{QString()};
    const EIdConnClosedGracefully closed{QString()};
    const std::runtime_error plain("x");
    // Pairs each exception with its expected class name and softness. The closed connection counts
    // as soft although it derives from Exception and not from SoftException, and a standard
    // exception keeps its namespace in the name.
    const std::pair<const std::exception*, std::pair<const char*, bool>> cases[] = {
        {&soft, {"SoftException", true}},
        {&serious, {"ESeriousError", false}},
        {&closed, {"EIdConnClosedGracefully", true}},
        {&plain, {"std::runtime_error", false}},
    };
    for (const auto& [e, expected] : cases) {
        // Called through std::exception, so the name must come from the object's dynamic type and
        // not from the type of the reference.
        EXPECT_EQ(ExceptionClassName(*e), QString::fromLatin1(expected.first));
        EXPECT_EQ(IsSoftException(*e), expected.second) << expected.first;
    }
}

}  // namespace
