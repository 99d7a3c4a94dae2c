// "Edit Profile..." of the monitoring tool as a person uses it: the built companion runs as the
// scheduler of "another computer" (reached through its pipes), the monitoring tool fetches one of
// its profiles, the main window's profile dialog opens on it on a real X server, a setting is
// changed and OK sends the profile back; the other scheduler's own settings file then holds it.
#include "ui/xvfb_session.h"

#include "main_window_test_support.h"

#include "app/window/remote_profile_editor.h"
#include "dialogs/profile_settings_dialog.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "platform/named_mutex.h"
#include "platform/pipe_frame.h"
#include "scheduler/monitoring_tool.h"
#include "scheduler/sync_comm.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <deque>
#include <sys/stat.h>
#include <thread>

namespace {

bool pumpUntil(const std::function<bool()>& Condition, int LimitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    for (;;) {
        QApplication::processEvents();
        ProcessPipeEvents();
        if (Condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The built companion as the other computer's background scheduler, with remote editing allowed
// under a password, in a world of its own.
class TOtherScheduler {
public:
    TOtherScheduler() {
        for (const char* d : {"home", "config", "data", "logs", "runtime", "L", "R"}) QDir().mkpath(path(d));
        ::chmod(QFile::encodeName(path("runtime")).constData(), 0700);
        Ini = std::make_shared<TZQMemIniFile>(path("q.ini"));
        Ini->WriteString("Main", "LogFolder", QFile::encodeName(path("logs")));
        Ini->WriteString("Main", "DatabasePath", QFile::encodeName(path("db")));
        Ini->WriteString("Main", "GlobalSettings", "8");
        QByteArray password;
        WideToIniValue(QStringLiteral("secret"), 1000, password);
        Ini->WriteString("Main", "RemoteEditingPassword", ScrambleWithLength(password, true));
        Ini->UpdateFile();
    }
    ~TOtherScheduler() {
        if (Program.state() != QProcess::NotRunning) {
            ::kill(pid_t(Program.processId()), SIGTERM);
            if (!Program.waitForFinished(10000)) {
                ::kill(pid_t(Program.processId()), SIGKILL);
                Program.waitForFinished(10000);
            }
        }
    }
    QString path(const char* Rel) const { return Tmp.path() + u'/' + QLatin1String(Rel); }
    // Runs Act with the other scheduler's settings file as this thread's store.
    template <class F>
    void WithItsStore(std::shared_ptr<TZQMemIniFile> Store, F Act) {
        const TZQIniPtr write = ZQUseIniWrite.load();
        const TZQIniPtr read = ZQUseIniRead;
        ZQUseIniWrite.store(Store);
        ZQUseIniRead = Store;
        Act();
        ZQUseIniWrite.store(write);
        ZQUseIniRead = read;
    }
    void Store(const QString& Name) {
        WithItsStore(Ini, [&] {
            TRecordingProfile p(nullptr, Name);
            p.StoredLeftPath = path("L") + u'/';
            p.StoredRightPath = path("R") + u'/';
            p.LeftToRight = true;
            p.RightToLeft = false;
            // Scheduled far ahead, so that the scheduler lists it and never runs it.
            p.ScheduledNormally = true;
            p.RepeatAfter = true;
            p.Hours = 1;
            TDateTime later = 0;
            TryEncodeDateTime(2099, 1, 1, 12, 0, 0, 0, later);
            p.NextDateTime = later;
            p.OrigTimeOfDay = 0.5;
            QString error;
            EXPECT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
        });
        Ini->UpdateFile();
    }
    // Whether the profile as its settings file holds it on disk now goes both ways.
    bool StoredTwoWay(const QString& Name) {
        std::shared_ptr<TZQMemIniFile> now;
        try {
            now = std::make_shared<TZQMemIniFile>(path("q.ini"));
        } catch (const std::exception&) {
            return false;
        }
        bool twoWay = false;
        WithItsStore(now, [&] {
            TRecordingProfile p(nullptr, Name);
            twoWay = p.ReadFromRegistry(false, false) && p.RightToLeft && p.LeftToRight;
        });
        return twoWay;
    }
    bool Start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUORVANTADEBUG"));
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        Program.setProcessEnvironment(env);
        Program.setWorkingDirectory(path("home"));
        Program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Program.start(QStringLiteral(QUORVANTA_SERVICE_BIN),
                      {QStringLiteral("/TIMERASAPP"), QStringLiteral("/INI=") + path("q.ini")});
        return Program.waitForStarted(30000);
    }
    QTemporaryDir Tmp;
    std::shared_ptr<TZQMemIniFile> Ini;
    QProcess Program;
};

// What the monitoring window would show and answer: the profile chosen from the list.
class TToolWindow : public IMonitoringToolHost {
public:
    QStringList Warnings, Notices;
    std::deque<QString> Picks;
    void Warning(const QString& Text) override { Warnings << Text; }
    void Notice(const QString& Text) override { Notices << Text; }
    int Choose(const QString&, const QStringList& Items, int) override {
        if (Picks.empty()) return -1;
        const QString pick = Picks.front();
        Picks.pop_front();
        return int(Items.indexOf(pick));
    }
    bool InputText(const QString&, int, QString&) override { return false; }
    void ProgressShow(const QString&, int) override {}
    void ProgressStep() override {}
    void ProgressHide() override {}
    void GridChanged() override {}
    void ShowPage(bool) override {}
    void SetEnabled(bool) override {}
};

class TPipesWindow : public ISyncMainWindow {
public:
    bool NTServiceCapable() const override { return true; }
    bool UseInternalScheduler() const override { return false; }
    ISyncScheduler* Scheduler() override { return nullptr; }
    bool GUITiming() const override { return false; }
    void GUITimingLog(const QByteArray&) override {}
};

class RemoteProfileEditing : public MainWindowFixture {};

TEST_F(RemoteProfileEditing, EditProfile_RoundTripsAChangedSettingToTheOtherScheduler) {
    if (!InPersonViewChild()) {
        {
            TXvfbSession x;
            if (!x.Ok()) GTEST_SKIP() << x.Why();
            ASSERT_EQ(x.RunThisTestInChild(600000), 0);
        }
        const QImage shot = ReadScreenShot(QStringLiteral("remote-profile-editor.png"));
        ASSERT_FALSE(shot.isNull());
        return;
    }
    const QString name = QStringLiteral("Remote Job");
    TOtherScheduler other;
    other.Store(name);
    ASSERT_FALSE(other.StoredTwoWay(name));
    ASSERT_TRUE(other.Start());
    SetNamedMutexFolder(other.path("runtime") + QStringLiteral("/quorvanta/"));
    TPipesWindow pipesWindow;
    SetSyncMainWindow(&pipesWindow);
    struct TLeave {
        ~TLeave() {
            SetSyncMainWindow(nullptr);
            SetNamedMutexFolder(QString());
        }
    } leave;

    TFSyncMainWindow& w = window();
    w.show();
    const QString localCurrent = w.Main.CurrentProfileName;
    TRemoteProfileEditor editor(w);
    TToolWindow toolWindow;
    TMonitoringTool tool(&toolWindow, &editor);
    tool.TickByHand = true;
    tool.ComputerListFile = dir_.filePath(QStringLiteral("MonitoredComputers.txt"));
    {
        QFile list(tool.ComputerListFile);
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(".:secret");
    }
    tool.FormShow();
    tool.Row = 1;
    // The other scheduler lists its profile once it is up.
    ASSERT_TRUE(pumpUntil(
        [&] {
            tool.mnConnectClick();
            tool.Timer1Timer();
            return pumpUntil([&] { return tool.Cells.size() > 1 && tool.Cells[1][3].contains(name); }, 500);
        },
        60000))
        << (tool.Cells.size() > 1 ? tool.Cells[1][1].toStdString() : std::string("no row"));

    // The person: sees the profile in the dialog, ticks "Right to Left" and presses OK.
    QString shownName;
    bool shot = false;
    auto person = std::make_shared<std::function<void(int)>>();
    *person = [&, person](int Left) {
        auto* dialog = dynamic_cast<TFJob*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            if (Left > 0) QTimer::singleShot(20, [person, Left] { (*person)(Left - 1); });
            return;
        }
        Settle();
        shownName = dialog->edProfileName->text();
        shot = TakeScreenShot(QStringLiteral("remote-profile-editor.png"));
        dialog->cbRightToLeft->setChecked(true);
        dialog->btOK->click();
    };
    QTimer::singleShot(0, [person] { (*person)(3000); });
    // What the attempts before the other scheduler was up said is over.
    toolWindow.Warnings.clear();
    toolWindow.Picks.push_back(name);
    tool.GridDblClick();

    EXPECT_EQ(shownName, name);
    EXPECT_TRUE(shot);
    EXPECT_TRUE(toolWindow.Warnings.isEmpty()) << toolWindow.Warnings.join(u'|').toStdString();
    EXPECT_EQ(toolWindow.Notices, QStringList{QStringLiteral("Profile has been sent to ..")});
    // The other scheduler stored it in its own settings file.
    EXPECT_TRUE(pumpUntil([&] { return other.StoredTwoWay(name); }, 30000));
    // This computer's store and editor are as they were.
    EXPECT_EQ(w.Main.CurrentProfileName, localCurrent);
    TRecordingProfile local(nullptr, name);
    EXPECT_FALSE(local.ReadFromRegistry(false, false));
    EXPECT_TRUE(ZQUseIniWrite.load() == ini_);
    tool.FormClose();
}

}  // namespace
