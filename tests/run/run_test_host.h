// A run object for tests: the windowless host, with the preparation and the execution scripted by
// the test, and a fixture that gives each test its own settings store, log folder, mutex folder
// and timer log, and puts the thread's run log back afterwards.
#pragma once

#include "run/windowless_run_host.h"

#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "platform/named_mutex.h"
#include "profile/timer_log.h"
#include "test_helpers.h"
#include "test_settings.h"

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

class QObject;

class TTestRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    explicit TTestRun(const QString& Name) : TWindowlessRunHost<tSyncProfileRun>(nullptr, Name) {}

    std::function<bool(TTestRun&)> Prepare = [](TTestRun&) { return true; };
    // Carries out the run; by default it finds nothing to do and goes well.
    std::function<bool(TTestRun&)> Execute = [](TTestRun& r) { return r.Finish(0, 0, wrYes); };
    int Prepared = 0, Executed = 0;
    // The preview's answer in an attended run with a preview: 1 start, 2 cancel.
    int32_t PreviewAnswer = 1;
    QStringList Steps;  // the messages of NotifyPreparatoryStep

    bool PrepareSyncAndFileLists(bool) override {
        ++Prepared;
        return Prepare(*this);
    }
    bool Action(bool, bool& ShowPreviewAgain) override {
        ShowPreviewAgain = false;
        ++Executed;
        ActionWasInvoked = true;
        return Execute(*this);
    }
    void NotifyPreparatoryStep(int32_t NumStep, int32_t, int64_t, const QString& Msg, bool, bool, bool) override {
        Steps << QString::number(NumStep) + u' ' + Msg;
    }
    // What an execution ends with: Copied of Planned files copied, the report and the outcome.
    bool Finish(int32_t Copied, int32_t Planned, tWellRun Outcome) {
        SR->Clear(Planned, 0, 0);
        SR->FilesCopiedL2R = Copied;
        LastRunReport = SR->GetResultReportString(false);
        WellRun = Outcome;
        return Outcome == wrYes;
    }

    int32_t EnquirePreviewModalResult() override { return PreviewAnswer; }
    tSyncProfileRun* CreateNewProfile() override { return new TTestRun(Name); }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
};

class RunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ini_ = UseTestSettings(dir_);
        QDir().mkpath(logs());
        QDir().mkpath(dir_.filePath(QStringLiteral("mutexes")));
        // The mutex folder must be private to its owner.
        QFile::setPermissions(dir_.filePath(QStringLiteral("mutexes")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetNamedMutexFolder(dir_.filePath(QStringLiteral("mutexes")));
        ConfigureTimerLog(dir_.filePath(QStringLiteral("timer.log")), 10);
        // An unattended run of an earlier test leaves its question count-down program-wide.
        DefaultQuestionTimeout = 0;
    }
    void TearDown() override {
        ConfigureTimerLog(QString(), 0);
        SetNamedMutexFolder(QString());
        if (RunLog.Mode != fmClosed) RunLog.Close();
        IOResult();
        RunLog.Assign(QString());
        RunLogOpen = false;
        ThreadRunLogFile = nullptr;
        DropTestSettings();
    }

    QString logs() const { return dir_.filePath(QStringLiteral("logs")); }
    // A profile that logs into the test's log folder, one log per run, with both paths set.
    std::unique_ptr<TTestRun> profile(const QString& Name = QStringLiteral("P")) {
        auto p = std::make_unique<TTestRun>(Name);
        p->LogEnabled = true;
        p->LogPath = logs();
        p->LogPathNameFormula = 3;
        p->StoredLeftPath = dir_.filePath(QStringLiteral("left"));
        p->StoredRightPath = dir_.filePath(QStringLiteral("right"));
        return p;
    }
    QStringList logFiles() const { return QDir(logs()).entryList(QDir::Files, QDir::Name); }
    QByteArray timerLog() const { return ReadTestFile(dir_.filePath(QStringLiteral("timer.log"))); }

    QTemporaryDir dir_;
    std::shared_ptr<TZQMemIniFile> ini_;
};
