#include "run/external_commands.h"

#include "foundation/exceptions.h"
#include "foundation/generic_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/shell_execute.h"
#include "profile/app_state.h"

#include "foundation/fake_question_host.h"
#include "test_helpers.h"
#include "test_processes.h"
#include "test_run_log.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A small HTTP server on 127.0.0.1 for the "HTTP GET " pseudo-command: "/<code>" answers with
// that status, and every request is counted.
class TinyHttpServer {
public:
    TinyHttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TinyHttpServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    QString Url(const QString& path) const { return u"http://127.0.0.1:"_qs + QString::number(port_) + path; }
    int Port() const { return port_; }
    int Requests() const { return requests_; }

private:
    void serve() {
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            QByteArray request;
            char buf[1024];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, n);
            }
            ++requests_;
            const QByteArray path = request.split(' ').value(1);
            const int status = path.mid(1).toInt();
            QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: 2\r\n";
            if (status == 302) answer += "Location: /200\r\n";
            answer += "Connection: close\r\n\r\nok";
            ::send(c, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// One call's arguments, with the values most tests want: unattended, a short time-out, fast
// polling, the shell start, the test's run log and action list.
struct Call {
    bool Unattended = true;
    int TimeoutSeconds = 10;
    bool ShowProgress = false;
    bool SplitProgram = true;
    bool CanCancel = false;
    TWaitingCallback OnWaiting;
    int StartMode = smShell;
    bool FastPolling = true;
    bool CaptureOutput = false;
    TOutputCallback OnOutput;
    bool ShowWindow = true;
    bool StopWhenOverdue = false;
    TCommandVariables Variables;
};

class ExternalCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        logPath_ = path(u"run.log"_qs);
        OpenTestRunLog(logPath_);
        ASSERT_TRUE(RunLogOpen);
        ExternalCommandExitCode = 12345;
    }
    void TearDown() override {
        CloseTestRunLog(logPath_);
        AppState().ThreadRunMode = false;
        RunProfileHook = nullptr;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString script(const QString& name, const QByteArray& body) const {
        const QString p = path(name);
        WriteTestFile(p, "#!/bin/sh\n" + body);
        QFile(p).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return p;
    }
    // A script that writes its arguments, one "[word]" a line, into <script>.out.
    // A script that runs until its gate file (argument 1) exists, or until the test's folder has
    // gone, so that it never outlives the test.
    QString waiterScript() const {
        return script(u"waiter.sh"_qs, "while [ ! -e \"$1\" ] && [ -d \"${1%/*}\" ]; do sleep 0.05; done\n");
    }
    QString argsScript() const { return script(u"args.sh"_qs, "printf '[%s]\\n' \"$@\" > \"$0.out\"\n"); }
    bool run(const QString& command, const Call& c = Call()) {
        return RunExternalCommand(command, c.Unattended, c.TimeoutSeconds, c.ShowProgress, c.SplitProgram, ThreadRunLogFile,
                                  c.CanCancel, &actions_, c.OnWaiting, c.StartMode, c.FastPolling, c.CaptureOutput,
                                  c.OnOutput, c.ShowWindow, c.StopWhenOverdue, c.Variables);
    }
    QByteArray log() { return CloseTestRunLog(logPath_); }
    static QByteArray read(const QString& p) { return ReadTestFile(p); }
    // Waits until a file that a process not waited for writes is there and complete.
    static QByteArray waitForFile(const QString& p) {
        for (int i = 0; i < 1000; ++i) {
            const QByteArray text = ReadTestFile(p);
            if (text != "<missing>" && text.endsWith('\n')) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return QByteArray();
    }

    QTemporaryDir dir_;
    QString logPath_;
    QStringList actions_;
};

TEST_F(ExternalCommands, ModifiersDecideWhetherAndHowTheCommandRuns) {
    const QString touch = script(u"touch.sh"_qs, "echo ran >> \"$0.out\"\n");
    const QString out = touch + u".out"_qs;
    const int today = QDate::currentDate().dayOfWeek();
    QString otherDays;
    for (int d = 1; d <= 7; ++d)
        if (d != today) otherDays += QString::number(d);
    struct Case {
        QString command;
        bool result;
        bool runs;
    };
    const Case cases[] = {
        {u"[0]"_qs + touch, false, false},
        {u"["_qs + otherDays + u"]"_qs + touch, false, false},
        {u"[1234567]"_qs + touch, true, true},
        {u"[x"_qs + QString::number(today) + u"]"_qs + touch, true, true},
        {u"!&#"_qs + touch, true, true},
        {u"#[1234567]&"_qs + touch, true, true},
        {QString(), false, false},
        {u"  "_qs, false, false},
        {u"!#&"_qs, false, false},
        {u"[1234567]"_qs, false, false},
    };
    for (const Case& c : cases) {
        QFile::remove(out);
        actions_.clear();
        ExternalCommandExitCode = 12345;
        RunLog.Flush();
        const qint64 logged = QFileInfo(logPath_).size();
        EXPECT_EQ(run(c.command), c.result) << c.command.toStdString();
        RunLog.Flush();
        if (c.runs) {
            EXPECT_EQ(waitForFile(out), QByteArray("ran\n")) << c.command.toStdString();
        } else {
            // Filtered out or empty: nothing runs, nothing is logged, the exit code stays.
            EXPECT_FALSE(QFile::exists(out)) << c.command.toStdString();
            EXPECT_EQ(QFileInfo(logPath_).size(), logged) << c.command.toStdString();
            EXPECT_TRUE(actions_.isEmpty()) << c.command.toStdString();
            EXPECT_EQ(ExternalCommandExitCode, 12345u) << c.command.toStdString();
        }
        // A command not waited for leaves no outcome line either.
        if (c.command.contains(u'#')) {
            EXPECT_TRUE(actions_.isEmpty()) << c.command.toStdString();
        }
    }
}

TEST_F(ExternalCommands, NotWaitingReturnsAtOnceAndDelayWaitsAfterTheStart) {
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(run(u"#sleep 5"_qs));
    EXPECT_LT(timer.elapsed(), 4000);

    timer.restart();
    EXPECT_TRUE(run(u"*002*true"_qs));
    EXPECT_GE(timer.elapsed(), 2000);
    EXPECT_EQ(ExternalCommandExitCode, 0u);

    // A group that is no positive number is not taken off: the text names no program.
    EXPECT_FALSE(run(u"*0x1*true"_qs));
    EXPECT_EQ(ExternalCommandExitCode, 2u);
    EXPECT_THAT(log().toStdString(), ::testing::HasSubstr("Error executing *0x1*true"));
}

TEST_F(ExternalCommands, FailedStartReportsTheErrorAndItsCode) {
    EXPECT_FALSE(run(u"nosuch a"_qs));
    EXPECT_EQ(ExternalCommandExitCode, 2u);
    EXPECT_EQ(log(), QByteArray("Error executing nosuch a\r\nNo such file or directory\r\n\r\n"));
    EXPECT_EQ(actions_, QStringList{u"Error executing nosuch a, No such file or directory"_qs});
}

TEST_F(ExternalCommands, ExitCodeDecidesTheResultAndTheOutcomeLine) {
    TFakeQuestionHost host;
    const QString good = script(u"good.sh"_qs, "exit 0\n");
    const QString bad = script(u"bad.sh"_qs, "exit 3\n");
    Call attended;
    attended.Unattended = false;
    EXPECT_TRUE(run(good + u" a"_qs, attended));
    EXPECT_EQ(ExternalCommandExitCode, 0u);
    EXPECT_FALSE(run(bad + u" a"_qs, attended));
    EXPECT_EQ(ExternalCommandExitCode, 3u);
    EXPECT_FALSE(run(bad));
    EXPECT_EQ(log(), "\r\nExecuted successfully: " + QFile::encodeName(good) + " a\r\n" +
                         "\r\nExecuted " + QFile::encodeName(bad) + " a, Exit Code=3\r\n" +
                         "\r\nExecuted " + QFile::encodeName(bad) + ", Exit Code=3\r\n");
    EXPECT_EQ(actions_, (QStringList{u"Executed successfully: "_qs + good + u" a"_qs,
                                     u"Executed "_qs + bad + u" a, Exit Code=3"_qs,
                                     u"Executed "_qs + bad + u", Exit Code=3"_qs}));
    // Only the attended call shows the warning.
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_EQ(host.Shown[0].Text, u"Exit code of external command: 3"_qs);
}

TEST_F(ExternalCommands, OverdueCommandIsStoppedWithEverythingItStarted) {
    Call c;
    c.TimeoutSeconds = 1;
    c.FastPolling = false;
    c.StopWhenOverdue = true;
    pid_t sleeper = 0;
    c.OnWaiting = [&](int) {
        if (sleeper == 0) sleeper = ChildRunning(QByteArray("sleep\0" "60\0", 9));
        return true;
    };
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(run(u"sleep 60"_qs, c));
    EXPECT_LT(timer.elapsed(), 8000);
    EXPECT_EQ(ExternalCommandExitCode, 259u);
    ASSERT_NE(sleeper, 0);
    EXPECT_EQ(LiveMembersOfGroupAfterKill(sleeper), 0);

    // A script that ignores SIGTERM, like the sleep it starts, is killed after the grace period.
    const QString stubborn = script(u"stubborn.sh"_qs, "trap '' TERM\necho $$ > \"$0.pid\"\nsleep 60 &\nwait\n");
    c.OnWaiting = nullptr;
    timer.restart();
    EXPECT_FALSE(run(stubborn, c));
    EXPECT_LT(timer.elapsed(), 8000);
    EXPECT_EQ(ExternalCommandExitCode, 259u);
    const pid_t group = read(stubborn + u".pid"_qs).trimmed().toInt();
    ASSERT_GT(group, 0);
    EXPECT_EQ(LiveMembersOfGroupAfterKill(group), 0);

    const QByteArray text = log();
    EXPECT_EQ(text.count("Stopping external command.\r\n"), 2);
    EXPECT_THAT(text.toStdString(),
                ::testing::HasSubstr("\r\nExecuted sleep 60\r\nThe command is still running, but the waiting period is "
                                     "over so we continue (Timeout: 1 sec).\r\n"));
}

TEST_F(ExternalCommands, CommandStillRunningAfterTheTimeoutIsLeftRunning) {
    TFakeQuestionHost host;
    const QString gate = path(u"gate"_qs);
    const QString waiter = waiterScript();
    Call c;
    c.TimeoutSeconds = 1;
    c.Unattended = false;
    const QString command = waiter + u' ' + gate;
    EXPECT_FALSE(run(command, c));
    EXPECT_EQ(ExternalCommandExitCode, 259u);
    const bool stillThere = ChildRunning(QFile::encodeName(u"/bin/sh\0"_qs + waiter + u'\0' + gate + u'\0')) != 0;
    WriteTestFile(gate, "");
    EXPECT_TRUE(stillThere);
    EXPECT_THAT(log().toStdString(), ::testing::Not(::testing::HasSubstr("Stopping")));
    EXPECT_EQ(actions_, QStringList{txtExecuted() + u' ' + command + u", "_qs + txtStillRunning()});
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_EQ(host.Shown[0].Text, u"The external command is taking longer than expected: \r\n\r\n"_qs + command);
}

TEST_F(ExternalCommands, WaitingStopsWhenTheCallbackOrCancelSaysSo) {
    TFakeQuestionHost host;
    const QString gate = path(u"gate"_qs);
    const QString waiter = waiterScript();
    const QString command = waiter + u' ' + gate;

    // The callback hears the waited seconds; false ends the waiting with False.
    Call c;
    c.FastPolling = false;
    QList<int> heard;
    c.OnWaiting = [&](int seconds) {
        heard << seconds;
        return heard.size() < 2;
    };
    EXPECT_FALSE(run(command, c));
    EXPECT_EQ(heard, (QList<int>{1, 2}));
    EXPECT_EQ(ExternalCommandExitCode, 259u);

    // Cancel in the progress window ends it with False and the "Executed: " line.
    Call cancel;
    cancel.ShowProgress = true;
    cancel.CanCancel = true;
    QString caption;
    cancel.OnWaiting = [&](int) {
        caption = FProgress()->Caption();
        FProgress()->SetCanceling(true);
        return true;
    };
    actions_.clear();
    EXPECT_FALSE(run(command, cancel));
    EXPECT_EQ(caption, txtWaitingForExternal());
    EXPECT_EQ(actions_, QStringList{u"Executed: "_qs + command});
    EXPECT_EQ(host.ProgressShows, (std::vector<bool>{true, false}));

    // With progress windows hidden for the process there is no window, so nothing cancels.
    AppState().ThreadRunMode = true;
    host.ProgressShows.clear();
    int calls = 0;
    cancel.OnWaiting = [&](int) {
        if (++calls == 3) WriteTestFile(gate, "");
        return true;
    };
    EXPECT_TRUE(run(command, cancel));
    EXPECT_TRUE(host.ProgressShows.empty());
    EXPECT_THAT(log().toStdString(), ::testing::HasSubstr("\r\nExecuted: " + command.toStdString() + "\r\n"));
}

TEST_F(ExternalCommands, ACallbackThatRaisesLeavesNoProgressPhaseBehind) {
    TFakeQuestionHost host;
    const QString gate = path(u"gate"_qs);
    const QString waiter = waiterScript();
    Call c;
    c.ShowProgress = true;
    c.OnWaiting = [](int) -> bool { throw Exception(u"stop"_qs); };
    EXPECT_THROW(run(waiter + u' ' + gate, c), Exception);
    WriteTestFile(gate, "");
    EXPECT_EQ(host.ProgressShows, (std::vector<bool>{true, false}));
    EXPECT_FALSE(FProgress()->IsBeingUsed());
}

TEST_F(ExternalCommands, CapturedOutputReachesTheRunLogOrTheCallbackAsUtf8) {
    const QString talker = script(u"talker.sh"_qs, "printf 'caf\\303\\251\\n'\n");
    Call capture;
    capture.StartMode = smCreateProcess;
    capture.CaptureOutput = true;
    EXPECT_TRUE(run(talker, capture));
    EXPECT_EQ(log(), "Executing directly: " + QFile::encodeName(talker) + "\r\ncaf\xC3\xA9\n" +
                         "\r\nExecuted successfully: " + QFile::encodeName(talker) + "\r\n");

    // The callback hears the text and answers on the program's input.
    const QString asker = script(u"asker.sh"_qs, "printf 'caf\\303\\251?\\n'\nread answer\necho \"$answer\" > \"$0.answer\"\n");
    QString heard;
    capture.OnOutput = [&](const QString& text) {
        heard += text;
        return u"s\u00FBr\n"_qs;
    };
    EXPECT_TRUE(run(asker, capture));
    EXPECT_EQ(heard, u"caf\u00E9?\n"_qs);
    EXPECT_EQ(read(asker + u".answer"_qs), QByteArray("s\xC3\xBBr\n"));

    // A character cut in two by the reads reaches the callback whole.
    const QString cutter = script(u"cutter.sh"_qs, "printf 'caf\\303'\nsleep 0.3\nprintf '\\251\\n'\n");
    heard.clear();
    QStringList pieces;
    capture.OnOutput = [&](const QString& text) {
        pieces << text;
        return QString();
    };
    EXPECT_TRUE(run(cutter, capture));
    EXPECT_EQ(pieces.join(QString()), u"caf\u00E9\n"_qs);
    EXPECT_GE(pieces.size(), 2);
}

TEST_F(ExternalCommands, EachCheckTakesAllTheOutputWaiting) {
    // 60 KiB wait in the pipe before the first check; read 4095 bytes a check, a talkative tool
    // would be held up on a full pipe for most of its run.
    const QString gate = path(u"gate"_qs);
    const QString talker =
        script(u"talker.sh"_qs, "head -c 61440 /dev/zero | tr '\\0' x\nwhile [ ! -e \"$1\" ] && [ -d \"${1%/*}\" ]; do sleep 0.05; done\n");
    Call c;
    c.StartMode = smCreateProcess;
    c.CaptureOutput = true;
    c.FastPolling = false;
    qsizetype received = 0;
    QList<int> chunks;
    c.OnOutput = [&](const QString& text) {
        received += text.size();
        chunks << int(text.size());
        return QString();
    };
    qsizetype atFirstCheck = -1;
    c.OnWaiting = [&](int) {
        if (atFirstCheck < 0) atFirstCheck = received;
        WriteTestFile(gate, "");
        return true;
    };
    EXPECT_TRUE(run(talker + u' ' + gate, c));
    EXPECT_EQ(atFirstCheck, 61440);
    EXPECT_EQ(received, 61440);
    // The callback hears it in pieces of at most 4095 bytes.
    EXPECT_LE(*std::max_element(chunks.begin(), chunks.end()), 4095);
}

TEST_F(ExternalCommands, FailedCreateProcessFallsBackToTheShellStart) {
    qputenv("QV_EXT_DIR", QFile::encodeName(dir_.path()));
    const QString envScript = script(u"env.sh"_qs, "pwd > \"$0.out\"\n");
    Call create;
    create.StartMode = smCreateProcess;
    create.CaptureOutput = true;
    // Start mode 2 takes the program as written; the shell start expands the environment.
    EXPECT_TRUE(run(u"$QV_EXT_DIR/env.sh"_qs, create));
    qunsetenv("QV_EXT_DIR");
    EXPECT_EQ(read(envScript + u".out"_qs), QFile::encodeName(QDir(dir_.path()).canonicalPath()) + "\n");
    EXPECT_FALSE(run(u"nosuch-program x"_qs, create));
    EXPECT_EQ(ExternalCommandExitCode, 2u);
    EXPECT_EQ(log(), QByteArray("Starting the program directly failed with error code 2: No such file or directory\r\n"
                                "Executing via shell: $QV_EXT_DIR/env.sh\r\n"
                                "\r\nExecuted successfully: $QV_EXT_DIR/env.sh\r\n"
                                "Starting the program directly failed with error code 2: No such file or directory\r\n"
                                "Executing via shell: nosuch-program x\r\n"
                                "Error executing nosuch-program x\r\nNo such file or directory\r\n\r\n"));
}

TEST_F(ExternalCommands, HttpGetFetchesInsteadOfStartingAProgram) {
    TinyHttpServer server;
    ASSERT_GT(server.Port(), 0);
    struct Case {
        QString command;
        bool result;
    };
    const Case cases[] = {
        {u"HTTP GET "_qs + server.Url(u"/200"_qs), true},
        {u"HTTP GET "_qs + server.Url(u"/204"_qs), true},
        {u"HTTP GET "_qs + server.Url(u"/207"_qs), true},
        {u"HTTP GET "_qs + server.Url(u"/208"_qs), false},
        {u"HTTP GET "_qs + server.Url(u"/404"_qs), false},
        // Redirects are not followed.
        {u"HTTP GET "_qs + server.Url(u"/302"_qs), false},
        // Without a scheme the address is plain HTTP.
        {u"HTTP GET 127.0.0.1:"_qs + QString::number(server.Port()) + u"/200"_qs, true},
        {u"#HTTP GET "_qs + server.Url(u"/200"_qs), true},
        {u"HTTP GET HTTP://127.0.0.1:"_qs + QString::number(server.Port()) + u"/200"_qs, true},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.command), c.result) << c.command.toStdString();
    EXPECT_EQ(server.Requests(), 9);
    // Nothing but web addresses, and nothing where no server listens.
    EXPECT_FALSE(run(u"HTTP GET file://"_qs + logPath_));
    EXPECT_FALSE(run(u"HTTP GET http://127.0.0.1:1/"_qs));
    EXPECT_EQ(ExternalCommandExitCode, 12345u);
    EXPECT_EQ(log(), QByteArray());
    EXPECT_TRUE(actions_.isEmpty());
}

TEST_F(ExternalCommands, RunProfileGoesToTheHookWhenTheMainWindowHasSetIt) {
    static QString asked;
    EXPECT_FALSE(run(u"RUN PROFILE Nightly"_qs));
    EXPECT_THAT(log().toStdString(), ::testing::HasSubstr("Error executing RUN PROFILE Nightly"));
    RunProfileHook = [](const QString& name) {
        asked = name;
        return true;
    };
    EXPECT_TRUE(run(u"RUN PROFILE Nightly backup"_qs));
    EXPECT_EQ(asked, u"Nightly backup"_qs);
}

TEST_F(ExternalCommands, DirectoryExistsFollowingLinksFollowsLinks) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"real"_qs));
    WriteTestFile(path(u"file"_qs), "x");
    ASSERT_TRUE(QFile::link(path(u"real"_qs), path(u"to-real"_qs)));
    ASSERT_TRUE(QFile::link(path(u"file"_qs), path(u"to-file"_qs)));
    ASSERT_TRUE(QFile::link(path(u"gone"_qs), path(u"dangling"_qs)));
    EXPECT_TRUE(DirectoryExistsFollowingLinks(path(u"real"_qs)));
    EXPECT_TRUE(DirectoryExistsFollowingLinks(path(u"to-real"_qs)));
    EXPECT_FALSE(DirectoryExistsFollowingLinks(path(u"to-file"_qs)));
    EXPECT_FALSE(DirectoryExistsFollowingLinks(path(u"dangling"_qs)));
    EXPECT_FALSE(DirectoryExistsFollowingLinks(QString()));
}

// ---- The commands of a profile run.

class RunCommands : public ExternalCommands {
protected:
    TRunCommandContext context() {
        TRunCommandContext c;
        c.RunningUnattended = true;
        c.RunLog = ThreadRunLogFile;
        c.ActionsLog = &actions_;
        c.WaitingCallback = [](int) { return true; };
        return c;
    }
};

TEST_F(RunCommands, BeforeCommandGetsTheSidesAsWholeArguments) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"a b"_qs));
    const QString runScript = script(u"a b/run.sh"_qs, "printf '[%s]\\n' \"$@\" > \"$0.out\"\n");
    EXPECT_TRUE(RunBeforeCommand(u"  $left/run.sh $LOGFILE $RIGHT  "_qs, path(u"a b"_qs), u"ftp://user:pw@host/dir"_qs,
                                 context()));
    EXPECT_EQ(read(runScript + u".out"_qs), QByteArray("[$LOGFILE]\n[ftp://host/dir]\n"));

    const QString args = argsScript();
    for (const QString& hostile : {u"x;touch pwned"_qs, u"$(touch pwned)"_qs, u"`touch pwned` \"q\" 'r'"_qs}) {
        EXPECT_TRUE(RunBeforeCommand(args + u" $LEFT"_qs, hostile, QString(), context()));
        EXPECT_EQ(read(args + u".out"_qs), "[" + hostile.toUtf8() + "]\n");
    }
    EXPECT_FALSE(QFile::exists(path(u"pwned"_qs)));
    EXPECT_FALSE(QFile::exists(u"pwned"_qs));

    // A failing command fails the "before" step; none at all does not.
    EXPECT_FALSE(RunBeforeCommand(script(u"fail.sh"_qs, "exit 1\n"), QString(), QString(), context()));
    EXPECT_EQ(ExternalCommandExitCode, 1u);
    EXPECT_TRUE(RunBeforeCommand(u"   "_qs, QString(), QString(), context()));
}

TEST_F(RunCommands, AfterCommandRunsTheFirstAlternativeWhoseConditionHolds) {
    const QString ok = script(u"ok.sh"_qs, "echo ok >> \"$1\"\n");
    const QString fail = script(u"fail.sh"_qs, "echo fail >> \"$1\"\n");
    const QString x = script(u"x.sh"_qs, "echo x >> \"$1\"\n");
    const QString ran = path(u"ran"_qs);
    struct Case {
        QString command;
        bool action, error;
        QString report;
        bool windowOpen;
        int alternative;
        QByteArray ran;
    };
    const QString okFail = u"+"_qs + ok + u' ' + ran + u" :: -"_qs + fail + u' ' + ran;
    const QString xRan = x + u' ' + ran;
    const Case cases[] = {
        {okFail, true, false, u"7 copied"_qs, true, 1, "ok\n"},
        {okFail, true, true, u"INCOMPLETE"_qs, true, 2, "fail\n"},
        {okFail, false, true, u"Not started"_qs, true, 2, "fail\n"},
        {okFail, false, false, QString(), true, 0, ""},
        {u"++"_qs + xRan, true, false, u"Nothing to be done"_qs, true, 0, ""},
        {u"++"_qs + xRan, true, false, u"7 copied"_qs, true, 1, "x\n"},
        {u"++"_qs + xRan, true, true, u"7 copied"_qs, true, 0, ""},
        // The third alternative is everything after the second separator.
        {u"-"_qs + xRan + u" :: -"_qs + xRan + u" :: "_qs + xRan + u" :: x"_qs, true, false, QString(), true, 3,
         "x\n"},
        // "&" follows the time window, stays for the command runner, and a later mark replaces it.
        {u"&"_qs + xRan, false, false, QString(), false, 0, ""},
        {u"&"_qs + xRan, false, false, QString(), true, 1, "x\n"},
        {u"&+"_qs + xRan, true, false, QString(), false, 1, "x\n"},
        {u"#-"_qs + xRan, true, true, QString(), true, 1, "x\n"},
        // No marks: always.
        {xRan, false, true, QString(), false, 1, "x\n"},
    };
    for (const Case& c : cases) {
        QFile::remove(ran);
        TRunOutcome outcome;
        outcome.ActionWasInvoked = c.action;
        outcome.ErrorHasOccurred = c.error;
        outcome.LastRunReport = c.report;
        outcome.TimeWindowOpen = c.windowOpen;
        EXPECT_EQ(RunAfterCommand(c.command, outcome, context()), c.alternative) << c.command.toStdString();
        const QByteArray got = c.command.contains(u'#') ? waitForFile(ran) : read(ran);
        EXPECT_EQ(got, c.ran.isEmpty() ? QByteArray("<missing>") : c.ran) << c.command.toStdString();
    }
}

TEST_F(RunCommands, AfterCommandVariablesReachTheProgramWhole) {
    const QString args = argsScript();
    TRunOutcome outcome;
    outcome.LeftPath = path(u"left side"_qs);
    outcome.RightPath = u"sftp://me:secret@host/r"_qs;
    outcome.LogFileName = path(u"the log.log"_qs);
    outcome.LastRunReport = u"Copied 3 \"new\" files; $(rm -rf x)"_qs;
    outcome.ActionWasInvoked = true;
    const QString command = args + u" $RESULT $MSG $LEFTX $left/sub $Right $LOGFILE"_qs;
    EXPECT_EQ(RunAfterCommand(command, outcome, context()), 1);
    EXPECT_EQ(read(args + u".out"_qs), "[GOOD]\n[" + outcome.LastRunReport.toUtf8() + "]\n[$LEFTX]\n[" +
                                           outcome.LeftPath.toUtf8() + "/sub]\n[sftp://host/r]\n[" +
                                           outcome.LogFileName.toUtf8() + "]\n");
    // The log shows the report in double quotes.
    const QString shown = args + u" GOOD \""_qs + outcome.LastRunReport + u"\" $LEFTX "_qs + outcome.LeftPath +
                          u"/sub sftp://host/r "_qs + outcome.LogFileName;
    EXPECT_EQ(log(), "\r\nExecuted successfully: " + shown.toUtf8() + "\r\n");

    outcome.ErrorHasOccurred = true;
    EXPECT_EQ(RunAfterCommand(args + u" $RESULT"_qs, outcome, context()), 1);
    EXPECT_EQ(read(args + u".out"_qs), QByteArray("[BAD]\n"));
}

TEST_F(RunCommands, MarksAreOnlyTheLeadingCharacters) {
    // A one-letter program in PATH: "q -x" has "-" among its first three characters, yet no mark.
    const QByteArray savedPath = qgetenv("PATH");
    script(u"q"_qs, "printf '[%s]\\n' \"$@\" > \"$0.out\"\n");
    qputenv("PATH", QFile::encodeName(dir_.path()) + ":" + savedPath);
    TRunOutcome outcome;
    EXPECT_EQ(RunAfterCommand(u"q -x"_qs, outcome, context()), 1);
    qputenv("PATH", savedPath);
    EXPECT_EQ(read(path(u"q.out"_qs)), QByteArray("[-x]\n"));
}

}  // namespace
