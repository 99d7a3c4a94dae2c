// The main window's tests: a question host that records what a person would have been asked, a
// profile whose Run only records its arguments, a scripted scheduler, and a fixture with its own
// settings store, controller and window.
#pragma once

#include "app/app_profile.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "foundation/checkpoint_log.h"
#include "foundation/exceptions.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "foundation/shell_execute.h"
#include "foundation/url_pieces.h"
#include "profile/profile_storage.h"
#include "test_settings.h"
#include "ui/ui_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <map>
#include <memory>

struct TAskedQuestion {
    QString Msg;
    bool DefaultYes = false;
    int TimeOut = 0;
};

class TRecordingHost : public TWindowlessQuestionHost {
public:
    QStringList Boxes;
    QList<TAskedQuestion> Questions;
    int BoxAnswer = IDNO;
    TDecisionOutcome QuestionAnswer = TDecisionOutcome::Yes;
    struct TProgressSeen {
        QString Caption;
        int64_t Total = 0;
    };
    QList<TProgressSeen> ProgressShown;
    QStringList Exceptions;
    QStringList ChoiceMessages;
    QList<int> ChoiceAnswers;  // taken from the front; 0 (cancelled) when none is left

    int MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) override {
        Boxes << Text;
        if ((Style & 0xF) == MB_OK) return IDOK;
        return BoxAnswer;
    }
    TDecisionOutcome DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel, int TimeOut) override {
        Questions.append({Msg, DefaultYes, TimeOut});
        return QuestionAnswer;
    }
    // Input boxes: the prompts asked, and the answers given from the front (none left: cancelled).
    QStringList InputPrompts;
    QStringList InputAnswers;
    QList<QStringList> ChoiceLists;

    bool InputDialog(const QString& Msg, int MaxLen, QString& Value) override {
        InputPrompts << Msg;
        if (InputAnswers.isEmpty()) return false;
        Value = InputAnswers.takeFirst();
        return true;
    }
    std::optional<int> ChoiceDialog(const QString& Msg, const QStringList& Choices, bool, int) override {
        ChoiceLists << Choices;
        ChoiceMessages << Msg;
        return ChoiceAnswers.isEmpty() ? 0 : ChoiceAnswers.takeFirst();
    }
    bool ShowProgress(TFProgress& Progress, bool Visible) override {
        if (Visible) ProgressShown.append({Progress.Caption(), Progress.Total()});
        return Visible;
    }
    void ShowExceptionReport(const std::exception& E, const QString& Where, bool ShowAlways) override {
        Exceptions << QString::fromUtf8(E.what());
    }
};

// What the recording profiles did, in order.
struct TRunRecord {
    QString Name;
    bool Scheduled, ReallyFromScheduler, WithPreview, CanRunDisabled;
    int RunID;
    int IntegrityMode, IntegrityActions;
};

struct TRunScript {
    QList<TRunRecord> Runs;
    // Per profile name: Run raises this message.
    std::map<QString, QString> Raises;
    // Per profile name: the user chose skip or abort during the run.
    QStringList Aborts;
    // The profile whose run is going on (set inside Run).
    std::function<void(tProfile&)> DuringRun;
    // The unattended question as verifying asks it of the profile (argument as passed).
    QList<bool> VerifyUnattended;
};

inline TRunScript& RunScript() {
    static TRunScript script;
    return script;
}

class TRecordingProfile : public tProfile {
public:
    using tProfile::tProfile;
    bool Run(bool Scheduled, bool ReallyFromScheduler, bool WithPreview, bool CanRunDisabled, int TheRunID) override {
        RunScript().Runs.append({Name, Scheduled, ReallyFromScheduler, WithPreview, CanRunDisabled, TheRunID,
                                 int(TestIntegrityMode), int(TestIntegrityActions)});
        if (RunScript().DuringRun) RunScript().DuringRun(*this);
        if (RunScript().Aborts.contains(Name)) UserHasClickedSkipOrAbort = true;
        auto raise = RunScript().Raises.find(Name);
        if (raise != RunScript().Raises.end()) throw Exception(raise->second);
        return true;
    }
    bool EnquireRunningUnattended(bool Default) override {
        // Run is recorded above, so this question comes from verifying.
        RunScript().VerifyUnattended << Default;
        return tProfile::EnquireRunningUnattended(Default);
    }
};

class TFakeScheduler : public IMainScheduler {
public:
    bool Running = false;
    bool Busy = false;
    bool Refuse = false;
    tSyncProfileBase* Current = nullptr;
    QStringList Warnings;
    QStringList Stops;
    int Locks = 0, Unlocks = 0;
    struct TStart {
        QString Name;
        bool ProfileGiven;
        int Index;
        bool ManualStart, ForceCommandLine, CanWarn, MayUseThreads, UserEnvVars, MightBeRealtime;
        int RunID;
    };
    QList<TStart> Starts;

    bool SchedulerRunning() override { return Running; }
    tSyncProfileBase* CurrentlyRunningProfile() override { return Current; }
    void SetCurrentlyRunningProfile(tSyncProfileBase* Profile) override { Current = Profile; }
    void LockSchedProfiles() override { ++Locks; }
    void UnlockSchedProfiles() override { ++Unlocks; }
    int FindSchedProfileW(const QString& Name) override { return Name == QStringLiteral("A") ? 0 : -1; }
    int AddManuallyRunningProfile(tSyncProfileBase*) override { return 7; }
    bool AddProcessW(const QString& Name, tSyncProfileBase* Profile, int curschedidx, bool ManualStart,
                     bool ForceCommandLine, bool CanWarn, bool MayUseThreads, bool UserEnvVars, bool MightBeRealtime,
                     int UseRunID) override {
        Starts.append({Name, Profile != nullptr, curschedidx, ManualStart, ForceCommandLine, CanWarn, MayUseThreads,
                       UserEnvVars, MightBeRealtime, UseRunID});
        return !Refuse;
    }
    void CancelParallelProfileW(const QString&) override {}
    bool AnyRunThreadBusy() override { return Busy; }
    void StopScheduler(const QString& Msg, bool) override {
        Stops << Msg;
        Running = false;
    }
    bool DoIdleStuff() override { return true; }
    void Warning(const QString& Msg) override { Warnings << Msg; }
};

// A stored profile, written through the profile class as the program stores it.
struct TStoredProfile {
    QString Name;
    bool LeftToRight = true, RightToLeft = false, ExactMirror = false;
    bool Scheduled = false, Disabled = false;
    double LastRunDaysAgo = -1;  // below 0: never ran
    QString Report = QString();
};

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        ASSERT_TRUE(dir_.isValid());
        ini_ = UseTestSettings(dir_);
        SetQuestionHost(&host_);
        RunScript() = TRunScript();
        QDir().mkpath(dir_.filePath("L"));
        QDir().mkpath(dir_.filePath("R"));
    }
    void TearDown() override {
        window_.reset();
        main_.reset();
        SetQuestionHost(nullptr);
        DropTestSettings();
    }

    // The controller (with the recording profile class) and its window, made once.
    TFSyncMainWindow& window(const QStringList& Params = {}) {
        if (!window_) {
            main_ = std::make_unique<TFSyncMain>(
                Params, [](const QString& Name) { return std::make_unique<TRecordingProfile>(nullptr, Name); },
                nullptr);
            // The main block's order: the controller's create steps, then the window.
            main_->FormCreate();
            window_ = std::make_unique<TFSyncMainWindow>(*main_);
            // The hub stays this process's own business: no server for other instances.
            window_->StartMultiComServer = [this] { ++hubStarts_; };
        }
        return *window_;
    }
    TFSyncMain& main() { return *main_; }

    void store(const TStoredProfile& Stored) {
        TRecordingProfile p(nullptr, Stored.Name);
        p.StoredLeftPath = dir_.filePath("L");
        p.StoredRightPath = dir_.filePath("R");
        p.LeftToRight = Stored.LeftToRight;
        p.RightToLeft = Stored.RightToLeft;
        p.ExactMirrorDeletes = Stored.ExactMirror;
        p.ScheduledNormally = Stored.Scheduled;
        p.Disabled = Stored.Disabled;
        if (Stored.LastRunDaysAgo >= 0) p.LastRun = LocalNow() - Stored.LastRunDaysAgo;
        QString error;
        ASSERT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
        if (!Stored.Report.isEmpty()) StoreRunReport(Stored.Name, Stored.Report);
        ini_->UpdateFile();
    }

    // The overview rebuilt from the store, nothing looked for unless named.
    void rebuild(const QString& LookFor = QString()) {
        window().UpdateProfileList(LookFor, false, true, LocalNow(), false, false);
    }

    // The profile row of Name (column 0), or none.
    QStandardItem* rowOf(const QString& Name) {
        for (QStandardItem* row : window().ProfileRows())
            if (window().ProfileNameOf(row) == Name) return row;
        return nullptr;
    }
    QStandardItem* cell(QStandardItem* Row, int Column) {
        return window().MultipleModel->itemFromIndex(Row->index().siblingAtColumn(Column));
    }
    // The detail row's cell below the profile row.
    QStandardItem* detailCell(QStandardItem* Row, int Column) {
        const QModelIndex below = Row->index().sibling(Row->index().row() + 1, Column);
        return window().MultipleModel->itemFromIndex(below);
    }
    QString storedReport(const QString& Name) {
        bool escaped = false;
        return QString::fromUtf8(ReadSettingAnsi("rep_" + EscapeEqualsA(Name, escaped), "Reports"));
    }

    QTemporaryDir dir_;
    std::shared_ptr<TZQMemIniFile> ini_;
    TRecordingHost host_;
    std::unique_ptr<TFSyncMain> main_;
    std::unique_ptr<TFSyncMainWindow> window_;
    int hubStarts_ = 0;
};

// Click with a recording stand-in (in Folder) for the elevation program; what the stand-in was
// given, or empty when it did not run within 30 s. The record is written whole, then renamed, so
// it is read complete.
inline QString ArgumentsGivenToElevation(const QString& Folder, const std::function<void()>& Click) {
    const QString record = Folder + QStringLiteral("/elevated");
    const QString recorder = Folder + QStringLiteral("/pkexec");
    {
        QFile f(recorder);
        if (!f.open(QIODevice::WriteOnly)) return QString();
        f.write("#!/bin/sh\necho \"$@\" > '" + record.toUtf8() + ".part' && mv '" + record.toUtf8() + ".part' '" +
                record.toUtf8() + "'\n");
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString saved = ElevationProgram;
    ElevationProgram = recorder;
    Click();
    ElevationProgram = saved;
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(record) && clock.elapsed() < 120000) QThread::msleep(20);
    QFile recorded(record);
    if (!recorded.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(recorded.readAll().trimmed());
}
