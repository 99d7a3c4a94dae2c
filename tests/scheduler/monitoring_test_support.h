// What the monitoring tool's tests share: a main window for the pipe clients, a recorder of the
// clients' reports, a scripted window host and profile editor, stand-in scheduler clients that
// answer from a table of computers, and a fixture with its own runtime folder and settings.
#pragma once

#include "foundation/date_time.h"
#include "platform/os_error.h"
#include "platform/pipe_frame.h"
#include "platform/named_mutex.h"
#include "scheduler/monitoring_pipe_clients.h"
#include "scheduler/monitoring_tool.h"
#include "scheduler/sync_comm.h"
#include "test_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

inline void MonEnsureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "monitoring_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Lets queued and pipe events run until Condition holds: for Polls rounds of about 5 ms when
// given, otherwise for up to 30 s (sockets and threads are slow to answer on a busy machine).
inline bool MonPumpUntil(const std::function<bool()>& Condition, int Polls = -1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; Polls < 0 ? std::chrono::steady_clock::now() < end : i < Polls; ++i) {
        QCoreApplication::processEvents();
        ProcessPipeEvents();
        if (Condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Condition();
}

class TMonMainWindow : public ISyncMainWindow {
public:
    bool NTServiceCapable() const override { return true; }
    bool UseInternalScheduler() const override { return false; }
    ISyncScheduler* Scheduler() override { return nullptr; }
    bool GUITiming() const override { return false; }
    void GUITimingLog(const QByteArray&) override {}
};

// What the window host was told and what it answers.
class TMonHost : public IMonitoringToolHost {
public:
    QStringList Warnings, Notices, Progress, ChoiceCaptions;
    std::vector<QStringList> ChoiceItems;
    std::deque<std::function<int(const QStringList&)>> Choices;  // none left: cancel
    std::deque<QString> Inputs;                                   // none left: cancel
    bool Enabled = true;
    bool ShowsMonitoring = false;
    int GridChanges = 0;

    void Warning(const QString& Text) override { Warnings.append(Text); }
    void Notice(const QString& Text) override { Notices.append(Text); }
    int Choose(const QString& Caption, const QStringList& Items, int) override {
        ChoiceCaptions.append(Caption);
        ChoiceItems.push_back(Items);
        if (Choices.empty()) return -1;
        auto next = Choices.front();
        Choices.pop_front();
        return next(Items);
    }
    bool InputText(const QString&, int, QString& Text) override {
        if (Inputs.empty()) return false;
        Text = Inputs.front();
        Inputs.pop_front();
        return true;
    }
    void ProgressShow(const QString& Text, int) override { Progress.append(Text); }
    void ProgressStep() override {}
    void ProgressHide() override {}
    void GridChanged() override { ++GridChanges; }
    void ShowPage(bool Monitoring) override { ShowsMonitoring = Monitoring; }
    void SetEnabled(bool On) override { Enabled = On; }
};

// Picks the item with this text.
inline std::function<int(const QStringList&)> MonPick(const QString& Text) {
    return [Text](const QStringList& Items) { return int(Items.indexOf(Text)); };
}

// Changes one value of the profile's section in the INI file it is given, as a person would.
class TMonScriptedEditor : public IRemoteProfileEditor {
public:
    QString SeenIni, SeenName;
    QByteArray SeenContent;
    bool Confirm = true;
    std::function<QByteArray(const QByteArray&)> Change;
    bool EditRemoteProfile(const QString& IniPath, const QString& ProfileName, QString& EditedName) override {
        SeenIni = IniPath;
        SeenName = ProfileName;
        QFile file(IniPath);
        if (file.open(QIODevice::ReadOnly)) SeenContent = file.readAll();
        file.close();
        if (!Confirm) return false;
        if (Change) {
            QFile out(IniPath);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
            out.write(Change(SeenContent));
        }
        EditedName = ProfileName;
        return true;
    }
};

// The computers the stand-in clients reach: each answers, or refuses with a Windows code.
class TMonNetwork {
public:
    struct TAttempt {
        QString Computer;
        TDateTime At;
        bool Succeeded;
    };
    void Refuse(const QString& Computer, int Code) {
        std::lock_guard lock(Lock);
        Refusals[Computer] = Code;
    }
    void Drop(const QString& Computer) {
        std::lock_guard lock(Lock);
        Dropped.push_back(Computer);
    }
    std::vector<TAttempt> Attempts() {
        std::lock_guard lock(Lock);
        return FAttempts;
    }
    std::vector<QString> Requests() {
        std::lock_guard lock(Lock);
        return FRequests;
    }
    std::function<TDateTime()> Clock;
    std::mutex Lock;
    std::map<QString, int> Refusals;
    std::vector<QString> Dropped;
    std::vector<TAttempt> FAttempts;  // one per computer and attempt (both pipes count once)
    std::vector<QString> FRequests;   // list requests, by computer
    std::atomic<int> Alive{0};
};

class TMonFakeClient : public TdmSyncMonitoringPipeClient {
public:
    explicit TMonFakeClient(TMonNetwork& Net) : FNet(Net) { ++FNet.Alive; }
    ~TMonFakeClient() override { --FNet.Alive; }
    void SetServerAndPipe(const QString& Server, const QString& Pipe) override {
        std::lock_guard lock(FNet.Lock);
        FServer = Server;
        FPipeName = Pipe;
    }
    QString ServerName() const override {
        std::lock_guard lock(FNet.Lock);
        return FServer;
    }
    bool Connect(int) override {
        std::lock_guard lock(FNet.Lock);
        const auto refusal = FNet.Refusals.find(FServer);
        const bool ok = refusal == FNet.Refusals.end();
        // The attempt on the secondary pipe belongs to the one on the main pipe.
        if (FPipeName == QString::fromLatin1(MainPipeName))
            FNet.FAttempts.push_back({FServer, FNet.Clock ? FNet.Clock() : 0, ok});
        if (!ok) {
            SetLastOSError(refusal->second);
            return false;
        }
        FConnected = true;
        FHandle = NextPipeConnectionNumber();
        return true;
    }
    bool Connected() const override {
        std::lock_guard lock(FNet.Lock);
        return FConnected && std::find(FNet.Dropped.begin(), FNet.Dropped.end(), FServer) == FNet.Dropped.end();
    }
    uint32_t PipeHandle() const override { return FHandle; }
    bool WaitUntilWriteQueueEmpty(int64_t) override { return true; }
    void DisconnectPipes() override {
        std::lock_guard lock(FNet.Lock);
        FConnected = false;
    }
    bool QarnCommand(TSyncCommMessages Msg, bool) override {
        if (!Connected()) return false;
        std::lock_guard lock(FNet.Lock);
        if (Msg == msgEnquireGrid) FNet.FRequests.push_back(FServer);
        return true;
    }
    bool WriteBuffer(const QByteArray&) override { return Connected(); }
    // Hands a message to the client as if it came over its pipe.
    void Deliver(const QByteArray& Message) { Receive(Message, FHandle); }

private:
    TMonNetwork& FNet;
    QString FServer, FPipeName;
    bool FConnected = false;
    std::atomic<uint32_t> FHandle{0};
};

class TMonitoringFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MonEnsureApplication();
        ASSERT_TRUE(Dir.isValid());
        Run = Dir.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(Run));
        QFile::setPermissions(Run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetNamedMutexFolder(Run);
        Settings = UseTestSettings(Dir);
        SetSyncMainWindow(&MainWindow);
        Net.Clock = [this] { return Clock.load(); };
    }
    void TearDown() override {
        Tool.reset();
        SetSyncMainWindow(nullptr);
        DropTestSettings();
        SetNamedMutexFolder(QString());
    }
    // A tool whose clients are stand-ins, with the test's clock, ticked by hand.
    TMonitoringTool& MakeTool(const QStringList& Computers, bool FakeClients = true) {
        Tool = std::make_unique<TMonitoringTool>(&Host, &Editor);
        Tool->TickByHand = true;
        Tool->NowFn = [this] { return Clock.load(); };
        Tool->ComputerListFile = Dir.filePath(QStringLiteral("MonitoredComputers.txt"));
        if (FakeClients) Tool->MakeClient = [this] { return std::make_unique<TMonFakeClient>(Net); };
        QFile list(Tool->ComputerListFile);
        EXPECT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        list.write(Computers.join(QStringLiteral("\r\n")).toUtf8());
        list.close();
        return *Tool;
    }
    // One timer tick after the clock moved on by Ms milliseconds, and the attempts it started.
    void Tick(int Ms) {
        Clock = Clock.load() + Ms / 86400000.0;
        Tool->Timer1Timer();
        ASSERT_TRUE(MonPumpUntil([this] { return Tool->PoolIdle(); }));
        QCoreApplication::processEvents();
    }

    QTemporaryDir Dir;
    QString Run;
    std::shared_ptr<TZQMemIniFile> Settings;
    TMonMainWindow MainWindow;
    TMonHost Host;
    TMonScriptedEditor Editor;
    TMonNetwork Net;
    std::atomic<TDateTime> Clock{46000.5};
    std::unique_ptr<TMonitoringTool> Tool;
};
