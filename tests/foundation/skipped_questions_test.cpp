#include "foundation/skipped_questions.h"

#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "test_settings.h"

#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Answers AskQ's dialog from a queue and records what it was asked.
class TQuestionRecorder : public TWindowlessQuestionHost {
public:
    struct TAnswer {
        TDecisionOutcome Outcome;
        bool Tick;
    };
    TQuestionRecorder() { SetQuestionHost(this); }
    ~TQuestionRecorder() override { SetQuestionHost(nullptr); }

    TDecisionOutcome QuestionDialog(const TQuestion& Q, bool& SkipTicked) override {
        Asked.push_back(Q);
        if (Answers.empty()) {
            SkipTicked = false;
            return TDecisionOutcome::RanOut;
        }
        const TAnswer a = Answers.front();
        Answers.pop_front();
        SkipTicked = a.Tick;
        return a.Outcome;
    }

    std::deque<TAnswer> Answers;
    std::vector<TQuestion> Asked;
};

class SkippedQuestionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ini_ = UseTestSettings(dir_);
        ForgetSkippedQuestions();
        NoDialogs = false;
        LastAnswerCanceled = false;
    }
    void TearDown() override {
        ForgetSkippedQuestions();
        DropTestSettings();
        LastAnswerCanceled = false;
    }
    static QByteArray Stored(const QString& name) { return ReadSettingA(name, QStringLiteral("Main")); }

    QTemporaryDir dir_;
    std::shared_ptr<TZQMemIniFile> ini_;
};

TEST_F(SkippedQuestionsTest, ATickedStoredReplyIsWrittenPaddedAndAnsweredWithoutAWindow) {
    TQuestionRecorder host;
    host.Answers.push_back({TDecisionOutcome::Yes, true});
    EXPECT_EQ(AskQ(QStringLiteral("Remove the tags?"), false, false, stStoreReply, 7, 0), 1);
    ASSERT_EQ(host.Asked.size(), 1u);
    EXPECT_TRUE(host.Asked[0].ShowSkipBox);
    EXPECT_EQ(Stored(QStringLiteral("SkippedQuestions")), "NNNNNNY");
    EXPECT_EQ(Stored(QStringLiteral("SkippedQuestionsAnswers")), "******Y");

    EXPECT_EQ(AskQ(QStringLiteral("Remove the tags?"), false, false, stStoreReply, 7, 0), 1);
    EXPECT_EQ(host.Asked.size(), 1u);
    // A fresh process reads the stored texts.
    ForgetSkippedQuestions();
    EXPECT_EQ(AskQ(QStringLiteral("Remove the tags?"), false, false, stStoreReply, 7, 0), 1);
    EXPECT_EQ(host.Asked.size(), 1u);
    // Another question number is still asked.
    EXPECT_EQ(AskQ(QStringLiteral("Other?"), false, false, stStoreReply, 3, 0), 0);
    EXPECT_EQ(host.Asked.size(), 2u);
}

TEST_F(SkippedQuestionsTest, ASkippedQuestionAnswersAsItsSkipTypeSays) {
    struct Case {
        tSkipTypes Type;
        bool DefaultYes;
        TDecisionOutcome Reply;
        int Later;
    } cases[] = {
        {stStoreReply, true, TDecisionOutcome::No, 0},   {stStoreReply, false, TDecisionOutcome::Yes, 1},
        {stReturnFalse, true, TDecisionOutcome::Yes, 0}, {stReturnTrue, false, TDecisionOutcome::No, 1},
        {stReturnDefault, true, TDecisionOutcome::No, 1}, {stNone, false, TDecisionOutcome::Yes, 0},
    };
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(id);
        TQuestionRecorder host;
        host.Answers.push_back({c.Reply, true});
        AskQ(QStringLiteral("Q"), c.DefaultYes, false, c.Type, id, 0);
        EXPECT_EQ(AskQ(QStringLiteral("Q"), c.DefaultYes, false, c.Type, id, 0), c.Later);
        EXPECT_EQ(host.Asked.size(), 1u);
        ++id;
    }
}

TEST_F(SkippedQuestionsTest, WithoutATickNothingIsRememberedAndACountDownHidesTheBox) {
    TQuestionRecorder host;
    host.Answers.push_back({TDecisionOutcome::Yes, false});
    host.Answers.push_back({TDecisionOutcome::Cancel, false});
    host.Answers.push_back({TDecisionOutcome::RanOut, false});
    EXPECT_EQ(AskQ(QStringLiteral("Q"), false, true, stStoreReply, 2, 0, QStringLiteral("Title")), 1);
    EXPECT_EQ(AskQ(QStringLiteral("Q"), false, true, stStoreReply, 2, 0), -1);
    EXPECT_TRUE(LastAnswerCanceled);
    EXPECT_EQ(AskQ(QStringLiteral("Delete?"), false, true, stNone, 0, 30), 0);
    EXPECT_FALSE(LastAnswerCanceled);
    ASSERT_EQ(host.Asked.size(), 3u);
    EXPECT_EQ(host.Asked[0].Title, QStringLiteral("Title"));
    EXPECT_TRUE(host.Asked[1].ShowSkipBox);
    EXPECT_FALSE(host.Asked[2].ShowSkipBox);
    EXPECT_EQ(host.Asked[2].TimeOut, 30);
    EXPECT_EQ(Stored(QStringLiteral("SkippedQuestions")), QByteArray());
}

TEST_F(SkippedQuestionsTest, NoDialogsAndOtherThreadsNeverReachTheSkipMemory) {
    TQuestionRecorder host;
    NoDialogs = true;
    EXPECT_EQ(AskQ(QStringLiteral("Q"), true, false, stStoreReply, 4, 0), 1);
    NoDialogs = false;
    int answer = -2;
    std::thread([&] { answer = AskQ(QStringLiteral("Q"), false, false, stStoreReply, 4, 0); }).join();
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(host.Asked.empty());
}

TEST_F(SkippedQuestionsTest, LoadingReadsTheSettingsOncePerProcess) {
    WriteSettingA("SkippedQuestions", "NY", QStringLiteral("Main"));
    WriteSettingA("SkippedQuestionsAnswers", "*N", QStringLiteral("Main"));
    LoadSkippedQuestions();
    EXPECT_EQ(SkippedQuestions(), "NY");
    WriteSettingA("SkippedQuestions", "YY", QStringLiteral("Main"));
    LoadSkippedQuestions();
    EXPECT_EQ(SkippedQuestions(), "NY");
    EXPECT_EQ(SkippedQuestionAnswer(2, stStoreReply, true), 0);
    EXPECT_EQ(SkippedQuestionAnswer(1, stStoreReply, true), std::nullopt);
    EXPECT_EQ(SkippedQuestionAnswer(0, stStoreReply, true), std::nullopt);
}

}  // namespace

#include "fake_question_host.h"
#include "test_worker.h"

namespace {

TEST(ChoiceFromAWorker, AWorkerOfTheOwnThreadClassIsAnsweredOnTheGuiThread) {
    TFakeQuestionHost host;
    host.ChoiceAnswers.push_back(3);
    int chosen = 0;
    std::unique_ptr<TWorker> worker(CreateZQThread<TWorker>(
        [&] { chosen = FChoice()->Choose(QStringLiteral("Which?"), {"a", "b", "c"}, false, 1); }));
    worker->SetStopTimeout(24 * 3600 * 1000);
    worker->WaitFor();
    EXPECT_EQ(chosen, 3);
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_TRUE(host.Shown[0].OnGuiThread);
    EXPECT_EQ(host.Shown[0].Text, QStringLiteral("Which?"));
}

}  // namespace
