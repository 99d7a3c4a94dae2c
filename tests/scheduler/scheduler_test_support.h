// What the scheduler tests share: a profile whose run the test scripts, a host that records what
// the scheduler tells it, a question host that records the questions, and a fixture with its own
// settings store, timer log and a clock the test moves by hand.
#pragma once

#include "foundation/date_time.h"
#include "foundation/question_host.h"
#include "profile/schedule.h"
#include "profile/timer_log.h"
#include "run/windowless_run_host.h"
#include "scheduler/scheduler_engine.h"
#include "test_settings.h"

#include <QFile>
#include <cmath>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

// TDateTime counts in days, so one second is 1/86400 of a day; 30 seconds come to about 0.000347.
constexpr TDateTime kSecond = 1.0 / 86400.0;

// The moment the tests' clock shows.
inline std::atomic<TDateTime>& TestNow() {
    // A static inside an inline function is one object for the whole program, so every source file
    // sees the same clock. It is atomic so that it can be read from another thread while a test
    // moves it.
    static std::atomic<TDateTime> now{0};
    return now;
}

// The arguments of one Run call.
struct TRunCall {
    QString Name;
    bool Unattended, FromScheduler, WithPreview, CanRunDisabled;
    int RunID;
};

// Replaces Run, so no files are touched. The scheduler gets its profiles from the host and a test
// never holds them, which is why the script and the list of calls are static. They outlive a
// single test, so SetUp resets both.
class TSchedTestProfile : public TWindowlessRunHost<tSyncProfileRun> {
public:
    explicit TSchedTestProfile(const QString& Name = QString()) : TWindowlessRunHost<tSyncProfileRun>(nullptr, Name) {}

    // What a run does; by default it goes well with the report "Done".
    static std::function<bool(TSchedTestProfile&)>& Script() {
        static std::function<bool(TSchedTestProfile&)> script;
        return script;
    }
    static std::vector<TRunCall>& Calls() {
        static std::vector<TRunCall> calls;
        return calls;
    }
    static std::mutex& CallsLock() {
        static std::mutex lock;
        return lock;
    }

    bool Run(bool Unattended, bool FromScheduler, bool WithPreview, bool CanRunDisabled, int TheRunID) override {
        {
            // The lock covers the recording only. The script below runs without it and may
            // therefore take CallsLock itself; a std::mutex taken twice by one thread would
            // deadlock.
            std::lock_guard<std::mutex> hold(CallsLock());
            Calls().push_back({Name, Unattended, FromScheduler, WithPreview, CanRunDisabled, TheRunID});
        }
        // Set before the script is called, so that a script can still put another time in its
        // place.
        LastRun = TestNow().load();
        // A script takes over the whole result: it has to set LastRunReport itself, because "Done"
        // is filled in only when there is no script.
        if (Script()) return Script()(*this);
        LastRunReport = QStringLiteral("Done");
        return true;
    }
    tSyncProfileRun* CreateNewProfile() override { return new TSchedTestProfile(Name); }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
};

struct TNotification {
    TSchedulerActions Action;
    QString Hint, Status;
};

class TRecordingSchedulerHost : public ISchedulerHost {
public:
    std::vector<TNotification> Notifications;
    int ProfileListUpdates = 0;
    int MultiComStarts = 0;
    std::vector<bool> SensitiveStates;
    QStringList Warnings;
    // Called when the scheduler asks for a profile list.
    std::function<void()> OnUpdateProfileList;

    void NotifySchedulerStateUTF8(bool, TSchedulerActions Action, const QByteArray& hint,
                                  const QByteArray& status) override {
        Notifications.push_back({Action, QString::fromUtf8(hint), QString::fromUtf8(status)});
    }
    // Progress is dropped here; a test that needs it derives its own host and overrides this.
    void NotifyParallelProgress(TMultiComRecord&, int64_t) override {}
    void NotifySchedulerSensitiveState(bool Sensitive) override { SensitiveStates.push_back(Sensitive); }
    void LogProfileList() override {}
    // This is how runs by the scheduler end up in TSchedTestProfile::Calls.
    tSyncProfileRun* CreateNewProfile() override { return new TSchedTestProfile(); }
    void UpdateProfileList(TDateTime, bool, bool) override {
        // Counted before the callback, so the callback already sees the new number.
        ++ProfileListUpdates;
        if (OnUpdateProfileList) OnUpdateProfileList();
    }
    void ResendStatusInfo() override {}
    void LogAndShowWarning(const QString& Text, bool) override { Warnings << Text; }
    void StartMultiComServer(bool) override { ++MultiComStarts; }

    int Count(TSchedulerActions Action) const {
        int n = 0;
        // The comparison is evaluated first and adds 1 for a match or 0 otherwise.
        for (const TNotification& x : Notifications) n += x.Action == Action;
        return n;
    }
};

// Records each question and answers it as the test says; it also notes whether the scheduler's
// timer ran while the question was open.
class TRecordingQuestionHost : public TWindowlessQuestionHost {
public:
    std::vector<IQuestionHost::TQuestion> Questions;
    TDecisionOutcome Answer = TDecisionOutcome::No;
    std::vector<bool> TimerEnabledWhileAsked;

    TDecisionOutcome QuestionDialog(const TQuestion& Q, bool& SkipTicked) override {
        SkipTicked = false;
        Record(Q);
        return Answer;
    }
    TDecisionOutcome DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel, int TimeOut) override {
        // All three kinds of question are brought into one form, so that a test looks in a single
        // list. Fields the caller did not supply keep their defaults.
        TQuestion q;
        q.Msg = Msg;
        q.DefaultYes = DefaultYes;
        q.CanCancel = CanCancel;
        q.TimeOut = TimeOut;
        Record(q);
        return Answer;
    }
    int MessageBox(const QString& Text, const QString&, uint32_t, int) override {
        TQuestion q;
        q.Msg = Text;
        Record(q);
        // Anything other than Yes becomes IDNO, a cancel included.
        return Answer == TDecisionOutcome::Yes ? IDYES : IDNO;
    }

private:
    void Record(const TQuestion& Q) {
        Questions.push_back(Q);
        // Without a current scheduler no timer state is noted, so this list can be shorter than
        // Questions and the indexes need not match.
        if (TdmScheduler* s = CurrentScheduler()) TimerEnabledWhileAsked.push_back(s->Timer1Enabled());
    }
};

class SchedulerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The settings store comes first, since the profiles of a test are saved into it.
        ini_ = UseTestSettings(dir_);
        ConfigureTimerLog(dir_.filePath(QStringLiteral("timer.log")), 10);
        // Noon leaves room for times earlier and later on the same day, and start_ stays fixed
        // while TestNow moves.
        TryEncodeDateTime(2026, 12, 14, 12, 0, 0, 0, start_);
        TestNow() = start_;
        // The clock reads TestNow at each call, so a change made in the middle of a test takes
        // effect at once.
        SetScheduleClock([] { return TestNow().load(); });
        TSchedTestProfile::Script() = nullptr;
        TSchedTestProfile::Calls().clear();
        SetQuestionHost(&questions_);
        NoDialogs = false;
    }
    void TearDown() override {
        // questions_ belongs to the fixture, so the global pointer to it must be cleared before
        // the fixture is destroyed.
        SetQuestionHost(nullptr);
        SetScheduleClock(nullptr);
        TSchedTestProfile::Script() = nullptr;
        ConfigureTimerLog(QString(), 0);
        DropTestSettings();
    }

    // Stores a profile in the test store.
    void StoreProfile(TSchedTestProfile& p) {
        QString error;
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
    }
    static TScheduledProfile Entry(const QString& Name, TDateTime NextRun, TDateTime OrigNextRun = 0) {
        TScheduledProfile e;
        e.schProfileNameUTF8 = Name.toUtf8();
        e.schNextRun = NextRun;
        e.schOrigNextRun = OrigNextRun;
        return e;
    }
    static void SetEntries(TdmScheduler& s, const std::vector<TScheduledProfile>& Entries) {
        // The list may be replaced only under the resize lock, and the same call that releases it
        // sets the new count. A count that differs from the list would break the locker's indexes.
        s.SchedLocker.LockForResize();
        s.SchedProfiles = Entries;
        s.SchedLocker.ResizeAndUnlock(static_cast<int32_t>(Entries.size()));
    }
    QString TimerLogText() const {
        QFile f(dir_.filePath(QStringLiteral("timer.log")));
        // A missing log gives the same empty text as an empty one.
        if (!f.open(QIODevice::ReadOnly)) return QString();
        return QString::fromUtf8(f.readAll());
    }
    // Reading and storing are two steps, so only one thread should move the clock.
    void AdvanceSeconds(double Seconds) { TestNow() = TestNow().load() + Seconds * kSecond; }

    QTemporaryDir dir_;
    std::shared_ptr<TZQMemIniFile> ini_;
    TDateTime start_ = 0;
    TRecordingQuestionHost questions_;
};

// A profile due every hour from From, at From's time of day.
inline void MakeHourly(TSchedTestProfile& p, TDateTime From) {
    p.ScheduledNormally = true;
    p.RepeatAfter = true;
    p.Hours = 1;
    p.NextDateTime = From;
    // Keeps the fraction of the day: 09:00 gives 0.375, which is 9/24.
    p.OrigTimeOfDay = From - std::floor(From);
}
