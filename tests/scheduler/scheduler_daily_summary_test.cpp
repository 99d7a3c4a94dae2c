// The daily summary as the background scheduler sends it: the built companion runs as the
// background scheduler with a profile store and e-mail settings of its own, and the SMTP capture
// server receives what it sends.
#include "foundation/date_time.h"
#include "foundation/ini_file.h"
#include "foundation/settings_store.h"
#include "platform/named_mutex.h"
#include "platform/pipe_frame.h"
#include "run/sync_email.h"
#include "scheduler_test_support.h"
#include "servers/smtp_capture_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace {

void makeSummaryApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "scheduler_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

bool waitUntil(const std::function<bool()>& Condition, int LimitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    for (;;) {
        QCoreApplication::processEvents();
        if (Condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The built program as background scheduler, in a world of its own in a temporary folder.
class TSummarySchedulerWorld {
public:
    TSummarySchedulerWorld() {
        makeSummaryApplication();
        for (const char* d : {"home", "config", "data", "logs", "runtime", "L", "R"}) QDir().mkpath(path(d));
        ::chmod(QFile::encodeName(path("runtime")).constData(), 0700);
        Ini = std::make_shared<TZQMemIniFile>(path("q.ini"));
        Ini->WriteString("Main", "LogFolder", QFile::encodeName(path("logs")));
        Ini->WriteString("Main", "DatabasePath", QFile::encodeName(path("db")));
    }
    ~TSummarySchedulerWorld() {
        if (Program.state() != QProcess::NotRunning) {
            ::kill(pid_t(Program.processId()), SIGTERM);
            if (!Program.waitForFinished(10000)) {
                ::kill(pid_t(Program.processId()), SIGKILL);
                Program.waitForFinished(10000);
            }
        }
    }
    QString path(const char* Rel) const { return Tmp.path() + u'/' + QLatin1String(Rel); }
    // Writes into the program's settings file through the store, as the program would.
    void Write(const std::function<void()>& Writer) {
        ZQUseIniWrite.store(Ini);
        ZQUseIniRead = Ini;
        Writer();
        Ini->UpdateFile();
        ZQUseIniWrite.store(nullptr);
        ZQUseIniRead.reset();
    }
    // A profile from L to R; Scheduled gives it an hourly schedule starting at At.
    void Store(const char* Name, bool Scheduled, TDateTime At) {
        Write([&] {
            TSchedTestProfile p(QString::fromLatin1(Name));
            if (Scheduled) MakeHourly(p, At);
            p.LeftToRight = true;
            p.StoredLeftPath = path("L") + u'/';
            p.StoredRightPath = path("R") + u'/';
            QString error;
            EXPECT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
        });
    }
    bool Start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUORVANTADEBUG"));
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

TEST(SchedulerDailySummary, TheBackgroundSchedulerSendsItAtItsTimeListingTheScheduledProfiles) {
    testservers::TSmtpCaptureServer server;
    ASSERT_TRUE(server.Ready());
    TSummarySchedulerWorld w;
    TDateTime later = 0;
    TryEncodeDateTime(2099, 1, 1, 12, 0, 0, 0, later);
    w.Store("Nightly Backup", true, later);
    w.Store("By Hand", false, 0);

    // The summary is due at the start of a minute of the day (the settings keep whole minutes); a
    // summary time already passed when the scheduler starts waits for tomorrow, so the minute is
    // the first at least a minute ahead: a program slow to start on a busy machine still finds it
    // ahead.
    const TDateTime now = LocalNow();
    const TDateTime earliest = now + 60.0 / 86400.0;
    const int64_t minuteOfDay = int64_t(std::floor((earliest - std::floor(now)) * 1440.0)) + 1;
    const TDateTime dueAt = std::floor(now) + double(minuteOfDay) / 1440.0;
    const uint64_t options = (uint64_t(1) << 47)                          // the daily summary
                             | (uint64_t(1) << 34)                        // plain text
                             | (uint64_t(minuteOfDay % 1440) << 36);      // its time of day
    w.Write([&] {
        TFSyncEmail email;
        email.RecipientsText = QStringLiteral("admin@example.test");
        email.SenderName = QStringLiteral("Quorvanta");
        email.SenderEmail = QStringLiteral("scheduler@example.test");
        email.SMTPServer = QStringLiteral("127.0.0.1");
        email.SMTPPort = QString::number(server.PlainPort());
        email.SMTPAuth = false;
        email.EmailSSL = 0;
        email.WriteToRegistry();
        WriteSetting(QStringLiteral("EmailOptions"), QString::number(qulonglong(options)), QStringLiteral("Main"));
    });
    ASSERT_TRUE(w.Start());

    const auto summary = [&](testservers::TCapturedMail& Found) {
        for (const testservers::TCapturedMail& m : server.Mails())
            if (m.Header(QStringLiteral("Subject")).startsWith(QStringLiteral("Daily Summary From "))) {
                Found = m;
                return true;
            }
        return false;
    };
    testservers::TCapturedMail mail;
    TDateTime seenAt = 0;
    // The minute comes within 120 s; the rest is a busy machine's margin.
    const int untilDue = int(std::ceil((dueAt - LocalNow()) * 86400000.0));
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!summary(mail)) return false;
            seenAt = LocalNow();
            return true;
        },
        std::max(untilDue, 0) + 180000))
        << "no daily summary; mails: " << server.Mails().size();
    // Not sent before its time (a second's slack for the clocks' rounding).
    EXPECT_GE(seenAt, dueAt - 1.0 / 86400.0);
    EXPECT_EQ(mail.To, QStringList{QStringLiteral("admin@example.test")});
    const QString body = QString::fromUtf8(mail.Body());
    EXPECT_TRUE(body.contains(QStringLiteral("Statistics On Last 24 Hours:"))) << body.toStdString();
    // The scheduled profile has not run in the last day: it is listed among those not run; the
    // one run by hand is only counted.
    EXPECT_TRUE(body.contains(QStringLiteral("Scheduled Jobs Not Run: 1"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Unscheduled Jobs      : 1"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral(" / Nightly Backup / "))) << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("By Hand"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("End of Summary")));
}

}  // namespace
