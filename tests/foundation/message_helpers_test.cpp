/*
 * Exercises the warning, question and input helpers from the three kinds of thread they tell
 * apart. On the GUI thread a prompt goes straight to the fake host, which hands out prepared
 * answers and records each prompt in Shown. A worker's request passes through the synchronisation
 * queue and waits until the GUI thread serves it with CheckSynchronizeQueue or WaitFor. A plain
 * std::thread gets the default, or an unchanged value, and nothing is shown. The helpers' settings
 * are process-wide, so the fixture resets them around each test. The last two tests work as a
 * pair, one starting the other in a child process.
 */
#include "test_worker.h"
#include "fake_question_host.h"

#include "foundation/exceptions.h"
#include "foundation/generic_texts.h"
#include "foundation/localization.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/zq_thread.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace message_helpers_test {

namespace {

// The join keeps locals captured by reference alive and makes them readable afterwards. It also
// blocks the GUI thread, so a helper that waited for that thread here would hang the test.
void OnPlainThread(const std::function<void()>& work) { std::thread(work).join(); }

int gHookCalls = 0;
void CountHook() { ++gHookCalls; }

// The tests compare the complete style value, so a change to any flag of the question box fails
// them.
constexpr uint32_t kQuestionBox = 0x50024;
constexpr uint32_t kQuestionBoxWithCancel = 0x50023;

// The test's main thread is the GUI thread. The fixture counts the requests that reach the
// synchronisation queue, so a test knows a worker is waiting without any timing.
class MessageHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        // The helpers pick their path by thread, so the expectations hold only if the test runs on
        // the GUI thread. A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(IsGuiThread);
        gHookCalls = 0;
        BeforePromptHook = nullptr;
        DefaultQuestionTimeout = 0;
        LastAnswerCanceled = false;
        InputPasswordMode = false;
        // Requests come from worker threads while the test thread reads the counter, hence the
        // lock.
        SetWakeMainThread([this](TZQThread*) {
            std::lock_guard lock(mutex_);
            ++requests_;
            changed_.notify_all();
        });
    }
    void TearDown() override {
        // The callback captures this, so it has to go before the fixture is destroyed.
        SetWakeMainThread(nullptr);
        // Serves a request that is still queued, so that it does not turn up in the next test.
        // host_ is a member and therefore still exists here.
        CheckSynchronizeQueue(0);
        BeforePromptHook = nullptr;
        DefaultQuestionTimeout = 0;
        LastAnswerCanceled = false;
    }
    // The count runs from the start of the test and does not drop when a request is served: 2
    // means the second request so far, not two pending ones. Because the predicate is checked
    // under the lock, a request that arrived before the call is not missed.
    void WaitForRequests(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return requests_ >= count; });
    }
    // Runs body on a worker and serves its requests until it has ended.
    void OnWorker(const std::function<void()>& body) {
        std::unique_ptr<TWorker> worker(CreateZQThread<TWorker>(body));
        worker->SetStopTimeout(24 * 3600 * 1000);
        worker->WaitFor();
    }

    TFakeQuestionHost host_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
};

TEST_F(MessageHelpers, GetDecisionWOnAPlainThreadAnswersItsDefaultAtOnce) {
    // The prepared answers are all Yes while the default is false, so a prompt shown by mistake
    // would change the result. The array starts as true for the same reason: each call has to
    // write its false.
    host_.BoxAnswers = {IDYES, IDYES};
    host_.DialogAnswers = {TDecisionOutcome::Yes};
    bool answers[3] = {true, true, true};
    OnPlainThread([&] {
        answers[0] = GetDecisionW(QStringLiteral("Delete?"), false, true, true, 0);
        answers[1] = GetDecisionW(QStringLiteral("Delete?"), false, false, true, 30);
        answers[2] = GetDecision(QStringLiteral("Delete?"), false, true, true, 0);
    });
    EXPECT_FALSE(answers[0]);
    EXPECT_FALSE(answers[1]);
    EXPECT_FALSE(answers[2]);
    bool yes = false;
    // Repeats the call with the default true, to show that the result follows the default and is
    // not simply false.
    OnPlainThread([&] { yes = GetDecisionW(QStringLiteral("Delete?"), true, true, true, 0); });
    EXPECT_TRUE(yes);
    EXPECT_TRUE(host_.Shown.empty());
    EXPECT_EQ(requests_, 0);
}

TEST_F(MessageHelpers, GetDecisionWOnAWorkerWaitsForTheGuiThreadsAnswer) {
    host_.BoxAnswers = {IDYES};
    // Atomic because it is read while the worker is still running; answer is read only after
    // WaitFor and needs no such protection.
    std::atomic<bool> answered{false};
    bool answer = false;
    std::unique_ptr<TWorker> worker(CreateZQThread<TWorker>([&] {
        answer = GetDecisionW(QStringLiteral("Overwrite?"), false, true, true, -1);
        answered = true;
    }));
    // From here the request is queued but not served, so the worker must still be blocked and
    // nothing may have been shown.
    WaitForRequests(1);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(host_.Shown.empty());

    // Shows the box on this thread and passes its answer back, which releases the worker.
    EXPECT_TRUE(CheckSynchronizeQueue(0));
    worker->WaitFor();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(answer);
    ASSERT_EQ(host_.Shown.size(), 1u);
    EXPECT_TRUE(host_.Shown[0].OnGuiThread);
    EXPECT_EQ(host_.Shown[0].Text, QStringLiteral("Overwrite?"));
    EXPECT_EQ(host_.Shown[0].Caption, userioDecisionTitle());
    EXPECT_EQ(host_.Shown[0].Style, kQuestionBoxWithCancel);
}

TEST_F(MessageHelpers, AWorkersCountDownQuestionReachesTheDialog) {
    // A count-down that runs out yields the question's default, here true.
    host_.DialogAnswers = {TDecisionOutcome::RanOut};
    bool answer = false;
    OnWorker([&] { answer = GetDecisionW(QStringLiteral("Continue?"), true, false, true, 45); });
    EXPECT_TRUE(answer);
    ASSERT_EQ(host_.Shown.size(), 1u);
    EXPECT_EQ(host_.Shown[0].Kind, QStringLiteral("dialog"));
    EXPECT_EQ(host_.Shown[0].TimeOut, 45);
}

TEST_F(MessageHelpers, AskQuestionOnTheGuiThreadUsesTheDefaultTimeoutForZeroSeconds) {
    // Zero seconds stands for this setting, so the question becomes a count-down dialog of 60
    // seconds. The Yes from the dialog overrides the default false.
    DefaultQuestionTimeout = 60;
    host_.DialogAnswers = {TDecisionOutcome::Yes};
    EXPECT_TRUE(AskQuestion(QStringLiteral("Copy"), false, false, 0));
    ASSERT_EQ(host_.Shown.size(), 1u);
    EXPECT_EQ(host_.Shown[0].Kind, QStringLiteral("dialog"));
    EXPECT_EQ(host_.Shown[0].TimeOut, 60);
}

TEST_F(MessageHelpers, QuestionsWithMinusOneSecondsAlwaysShowTheMessageBox) {
    // Set to show that -1, unlike 0, does not fall back to this value.
    DefaultQuestionTimeout = 60;
    struct Case {
        bool allowCancel;
        uint32_t style;
    } const cases[] = {{false, kQuestionBox}, {true, kQuestionBoxWithCancel}};
    for (const Case& c : cases) {
        host_.Shown.clear();
        // One answer for each of the two calls. No differs from the default true, so the result
        // must come from the box.
        host_.BoxAnswers = {IDNO, IDNO};
        EXPECT_FALSE(AskQuestion(QStringLiteral("Copy"), true, c.allowCancel, -1));
        EXPECT_FALSE(GetDecisionW(QStringLiteral("Copy"), true, c.allowCancel, true, -1));
        ASSERT_EQ(host_.Shown.size(), 2u);
        for (const auto& shown : host_.Shown) {
            EXPECT_EQ(shown.Kind, QStringLiteral("box"));
            EXPECT_EQ(shown.Caption, userioDecisionTitle());
            EXPECT_EQ(shown.Style, c.style);
        }
    }
}

// Cancel and No both return false, even with the default true; only LastAnswerCanceled tells them
// apart. Cancel comes first in the table, so the Yes case after it also proves that the next
// answer clears the flag.
TEST_F(MessageHelpers, CancelInTheMessageBoxIsRememberedAsLastAnswerCanceled) {
    struct Case {
        int button;
        bool result;
        bool canceled;
    } const cases[] = {{IDCANCEL, false, true}, {IDYES, true, false}, {IDNO, false, false}};
    for (const Case& c : cases) {
        host_.BoxAnswers = {c.button};
        EXPECT_EQ(AskQuestion(QStringLiteral("Go"), true, true, -1), c.result);
        EXPECT_EQ(LastAnswerCanceled, c.canceled);
        host_.BoxAnswers = {c.button};
        EXPECT_EQ(GetDecisionW(QStringLiteral("Go"), true, true, false, -1), c.result);
        EXPECT_EQ(LastAnswerCanceled, c.canceled);
    }
}

TEST_F(MessageHelpers, GetDecisionOnTheGuiThreadAsksTheDecisionCallback) {
    // GetDec, the program's decision routine, adds the question mark.
    host_.BoxAnswers = {IDYES};
    EXPECT_TRUE(GetDecision(QStringLiteral("Proceed"), false, false, true, 0));
    ASSERT_EQ(host_.Shown.size(), 1u);
    EXPECT_EQ(host_.Shown[0].Text, QStringLiteral("Proceed?"));
    EXPECT_EQ(host_.Shown[0].Caption, txtDecisionTitle());

    // Static, so that the lambda can reach it without a capture.
    static QString seen;
    // The callback is global and is put back before the test ends. The check in between is an
    // EXPECT, which does not leave the function, so the restoring line is still reached.
    const TDecisionCallback saved = DecisionCallback;
    DecisionCallback = [](const QString& text, bool def, bool, int seconds) {
        seen = text + QString::number(seconds);
        return !def;
    };
    // The replacement returns the opposite of the default, so true shows that its result is passed
    // on. Seven seconds arrive unchanged, and the text gets no question mark because GetDec is not
    // involved.
    EXPECT_TRUE(GetDecision(QStringLiteral("Mine"), false, false, true, 7));
    DecisionCallback = saved;
    EXPECT_EQ(seen, QStringLiteral("Mine7"));
}

TEST_F(MessageHelpers, TheHookRunsBeforeEveryPromptOnTheGuiThread) {
    BeforePromptHook = &CountHook;
    ESCWarning(QStringLiteral("a"), false);
    ESCWarningW(QStringLiteral("b"));
    AskQuestion(QStringLiteral("c"), true, false, -1);
    GetDecisionW(QStringLiteral("d"), true, false, true, -1);
    GetDecision(QStringLiteral("e"), true, false, true, 0);
    EXPECT_EQ(gHookCalls, 5);
    // With the fourth argument false the question is still shown but the hook is skipped: seven
    // prompts, five hook calls.
    GetDecisionW(QStringLiteral("f"), true, false, false, -1);
    GetDecision(QStringLiteral("g"), true, false, false, 0);
    EXPECT_EQ(gHookCalls, 5);
    EXPECT_EQ(host_.Shown.size(), 7u);
}

TEST_F(MessageHelpers, WarningIcons) {
    EXPECT_TRUE(ESCWarning(QStringLiteral("Info"), true));
    EXPECT_TRUE(ESCWarning(QStringLiteral("Warn"), false));
    EXPECT_TRUE(ESCWarningW(QStringLiteral("Wide")));
    OnWorker([] { ESCWarning(QStringLiteral("From a worker"), true); });
    bool result = false;
    // The warning is dropped yet reported as successful, which is why the table below has four
    // entries for five calls.
    OnPlainThread([&] { result = ESCWarningW(QStringLiteral("Nobody sees this")); });
    EXPECT_TRUE(result);

    struct Expected {
        const char* text;
        uint32_t style;
    } const expected[] = {
        {"Info", MB_OK | MB_ICONINFORMATION},
        {"Warn", MB_OK | MB_ICONWARNING},
        {"Wide", MB_ICONWARNING},
        // The information flag is not handed over: a worker's note has the warning icon.
        {"From a worker", MB_ICONWARNING},
    };
    // Has to stop the test on a mismatch, because the loop indexes Shown by the size of the table.
    ASSERT_EQ(host_.Shown.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(host_.Shown[i].Text, QString::fromLatin1(expected[i].text));
        EXPECT_EQ(host_.Shown[i].Caption, sHinweis());
        EXPECT_EQ(host_.Shown[i].Style, expected[i].style);
        EXPECT_TRUE(host_.Shown[i].OnGuiThread);
    }
}

TEST_F(MessageHelpers, TwoWorkersAskingAtOnceAreAnsweredOneAfterTheOther) {
    // Each worker must get the answer to its own question, with its own default and cancel option.
    host_.BoxAnswers = {IDYES, IDNO};
    bool first = false, second = true;
    std::unique_ptr<TWorker> a(
        CreateZQThread<TWorker>([&] { first = GetDecisionW(QStringLiteral("First"), false, true, true, -1); }));
    std::unique_ptr<TWorker> b(
        CreateZQThread<TWorker>([&] { second = GetDecisionW(QStringLiteral("Second"), true, false, true, -1); }));
    a->SetStopTimeout(24 * 3600 * 1000);
    b->SetStopTimeout(24 * 3600 * 1000);
    // The first question to arrive is shown first; the other worker asks only after its answer.
    WaitForRequests(1);
    EXPECT_TRUE(CheckSynchronizeQueue(0));
    ASSERT_EQ(host_.Shown.size(), 1u);
    WaitForRequests(2);
    EXPECT_TRUE(CheckSynchronizeQueue(0));
    a->WaitFor();
    b->WaitFor();

    ASSERT_EQ(host_.Shown.size(), 2u);
    // Either worker may get in first, so the expected values depend on the recorded order. The
    // first box shown gets Yes and the second No: if "First" leads, first is true and second is
    // false; otherwise it is the other way round.
    const bool firstAskedFirst = host_.Shown[0].Text == QStringLiteral("First");
    EXPECT_EQ(first, firstAskedFirst);
    EXPECT_EQ(second, !firstAskedFirst);
    for (const auto& shown : host_.Shown)
        EXPECT_EQ(shown.Style, shown.Text == QStringLiteral("First") ? kQuestionBoxWithCancel : kQuestionBox);
}

TEST_F(MessageHelpers, AnExceptionOfTheBoxReachesTheWorkerAndReleasesTheHandOver) {
    // Throws on the GUI thread while the box is up; the worker must receive the same exception
    // type and message.
    host_.WhileShown = [](const TFakeQuestionHost::TShown& shown) {
        if (shown.Text == QStringLiteral("Fails")) throw EConvertError(QStringLiteral("box failed"));
    };
    QString caught;
    bool later = false;
    host_.BoxAnswers = {IDYES};
    OnWorker([&] {
        try {
            GetDecisionW(QStringLiteral("Fails"), false, false, true, -1);
        } catch (const EConvertError& e) {
            caught = e.Message();
        }
        // Would hang or fail if the failed question still held the hand-over. The default is
        // false, so true means that this question was answered.
        later = GetDecisionW(QStringLiteral("Works"), false, false, true, -1);
    });
    EXPECT_EQ(caught, QStringLiteral("box failed"));
    EXPECT_TRUE(later);
}

TEST_F(MessageHelpers, TheHourglassMakesWayForTheQuestionAndComesBack) {
    struct Case {
        const char* name;
        std::function<void()> ask;
        const char* kind;
    } const cases[] = {
        {"GetDecision box", [] { GetDecision(QStringLiteral("q"), true, false, true, 0); }, "box"},
        {"GetDecision count-down", [] { GetDecision(QStringLiteral("q"), true, false, true, 20); }, "dialog"},
        {"GetDecisionW box", [] { GetDecisionW(QStringLiteral("q"), true, false, true, -1); }, "box"},
        {"GetDecisionW count-down", [] { GetDecisionW(QStringLiteral("q"), true, false, true, 20); }, "dialog"},
    };
    // Each case checks three moments: the hourglass is on before the call, off while the prompt is
    // up and on again afterwards. Both the box and the dialog have to do this.
    for (const Case& c : cases) {
        host_.Shown.clear();
        host_.Hourglass = true;
        c.ask();
        ASSERT_EQ(host_.Shown.size(), 1u) << c.name;
        EXPECT_EQ(host_.Shown[0].Kind, QString::fromLatin1(c.kind)) << c.name;
        EXPECT_FALSE(host_.Shown[0].HourglassWhileShown) << c.name;
        EXPECT_TRUE(host_.Hourglass) << c.name;
    }
    // Without the hourglass the cursor is left alone.
    host_.Hourglass = false;
    GetDecisionW(QStringLiteral("q"), true, false, true, -1);
    EXPECT_FALSE(host_.Hourglass);
}

TEST_F(MessageHelpers, AskInputMasksPasswordsOnlyWhileAsking) {
    host_.InputAnswers = {QStringLiteral("secret"), QStringLiteral("visible")};
    QString password = QStringLiteral("old");
    // The last argument is both start value and result, so "old" is replaced by the text entered.
    AskInput(QStringLiteral("Password"), 64, true, password);
    EXPECT_EQ(password, QStringLiteral("secret"));
    // The mode is a global that is on only during the prompt; left on, it would mask the name
    // asked for next.
    EXPECT_FALSE(InputPasswordMode);
    QString name;
    AskInput(QStringLiteral("Name"), 10, false, name);
    EXPECT_EQ(name, QStringLiteral("visible"));
    ASSERT_EQ(host_.Shown.size(), 2u);
    EXPECT_TRUE(host_.Shown[0].PasswordMode);
    EXPECT_EQ(host_.Shown[0].MaxLen, 64);
    EXPECT_FALSE(host_.Shown[1].PasswordMode);
}

TEST_F(MessageHelpers, AskInputFromAWorkerIsAskedOnTheGuiThreadAndFromAPlainThreadNotAtAll) {
    host_.InputAnswers = {QStringLiteral("typed")};
    QString fromWorker = QStringLiteral("before");
    OnWorker([&] { AskInput(QStringLiteral("Pass phrase"), 32, true, fromWorker); });
    EXPECT_EQ(fromWorker, QStringLiteral("typed"));
    ASSERT_EQ(host_.Shown.size(), 1u);
    EXPECT_TRUE(host_.Shown[0].OnGuiThread);
    EXPECT_TRUE(host_.Shown[0].PasswordMode);
    // The recorded text contains the start value, so the worker's variable is handed over along
    // with the question.
    EXPECT_EQ(host_.Shown[0].Text, QStringLiteral("Pass phrase [before]"));

    QString fromPlain = QStringLiteral("unchanged");
    OnPlainThread([&] { AskInput(QStringLiteral("Pass phrase"), 32, true, fromPlain); });
    EXPECT_EQ(fromPlain, QStringLiteral("unchanged"));
    EXPECT_EQ(host_.Shown.size(), 1u);
}

TEST_F(MessageHelpers, LocalizationReportsAreShownAsMessageBoxes) {
    struct Case {
        TLocalizationReport kind;
        const char* caption;
        uint32_t style;
    } const cases[] = {
        {TLocalizationReport::LineError, "Localization Error", MB_OK | MB_ICONWARNING},
        {TLocalizationReport::LoadFailed, "", MB_OK},
        {TLocalizationReport::LoadException, "", MB_OK | MB_ICONERROR},
    };
    // The kind alone selects the style; caption and text are passed on as given, including an
    // empty caption.
    for (const Case& c : cases) {
        host_.Shown.clear();
        ShowLocalizationReport(c.kind, QString::fromLatin1(c.caption), QStringLiteral("report"));
        ASSERT_EQ(host_.Shown.size(), 1u);
        EXPECT_EQ(host_.Shown[0].Caption, QString::fromLatin1(c.caption));
        EXPECT_EQ(host_.Shown[0].Style, c.style);
        EXPECT_EQ(host_.Shown[0].Text, QStringLiteral("report"));
    }
}

// The localization module reports through the helpers from the start: checked in a fresh process,
// since other tests replace the module's hook.
const char* const kChildSwitch = "QUORVANTA_MESSAGE_HELPERS_CHILD";

TEST(MessageHelpersLocalization, AFailedLoadIsShownThroughTheHelpersByDefault) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // The child test runs only when it finds this variable, so an ordinary run of the whole suite
    // skips it.
    e.insert(QString::fromLatin1(kChildSwitch), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(e);
    // Puts the error output into the text read below, so that a failure message shows everything
    // the child printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // On Linux this path is the running executable itself, so the child is the same test program,
    // limited by the filter to one test.
    child.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=MessageHelpersLocalizationChild.FailedLoad")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // The exit code is also 0 if the child test was skipped or the filter matched nothing; this
    // line appears only when one test has really passed.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << out.toStdString();
}

TEST(MessageHelpersLocalizationChild, FailedLoad) {
    if (qgetenv(kChildSwitch) != "1") GTEST_SKIP() << "runs as a child of MessageHelpersLocalization";
    // There is no fixture here: the host must exist before the load, and the module's report hook
    // is left as the program start set it.
    TFakeQuestionHost host;
    ShowLocalizationErrors = true;
    const QStringList lines{QStringLiteral("txtA='a';"), QStringLiteral("txtB='b';")};
    // Both lines count as good, giving GoodLines=2, yet the load returns false and is reported in
    // the plain MB_OK style of LoadFailed.
    EXPECT_FALSE(LoadLocalizationFile(QString(), &lines, false));
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_EQ(host.Shown[0].Text, QStringLiteral("Localization failed, GoodLines=2, BitmapError=0"));
    EXPECT_EQ(host.Shown[0].Style, MB_OK);
}

}  // namespace

}  // namespace message_helpers_test
