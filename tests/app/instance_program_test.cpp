// One window per user and settings, seen through the built program: a second plain start brings
// the open window forward and ends; a second start that cannot reach an answering window runs,
// placed apart; a process of another user is never obeyed.
#include "app/program_run_fixture.h"
#include "platform/pipe_frame.h"

#include <QDirIterator>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class InstanceProgram : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({}); }
    void TearDown() override {
        for (QProcess* p : {&second_, &first_}) stopProgram(*p);
    }

    // Ends a program started here, by its process id (one held stopped is let go first).
    static void stopProgram(QProcess& P) {
        if (P.state() == QProcess::NotRunning) return;
        ::kill(pid_t(P.processId()), SIGCONT);
        P.kill();
        P.waitForFinished(30000);
    }

    // The program with windows (offscreen, but with a display named, as on a desktop), the
    // test's settings and log folder, and its checkpoints written into the test's temporary folder.
    void startWindow(QProcess& P) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVANTADEBUG"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":379"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("home/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        env.insert(QStringLiteral("TMPDIR"), path("tmp"));
        P.setProcessEnvironment(env);
        P.setWorkingDirectory(path("home"));
        P.setProcessChannelMode(QProcess::MergedChannels);
        P.start(Program, {"/INI=" + ini(), "/LOGPATH=" + path("logs") + "/"});
        ASSERT_TRUE(P.waitForStarted(30000));
    }

    // The socket of the open window's door in the program's runtime folder (empty while none).
    QString doorSocket() const {
        QDirIterator it(path("runtime/quorvanta"), {QStringLiteral("QuorvantaWindow-*")}, QDir::System | QDir::Files);
        while (it.hasNext()) {
            const QString file = it.next();
            struct stat info {};
            if (::lstat(QFile::encodeName(file).constData(), &info) == 0 && S_ISSOCK(info.st_mode)) return file;
        }
        return {};
    }

    // Everything the programs' checkpoints say.
    QString checkpoints() const {
        QString text;
        QDirIterator it(path("tmp"), {QStringLiteral("ZQCP-*.log")}, QDir::Files);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly)) text += QString::fromLatin1(f.readAll());
        }
        return text;
    }

    // Starts the first window and waits until its door is open.
    void startFirstWindow() {
        ASSERT_NO_FATAL_FAILURE(startWindow(first_));
        const bool open = PollUntil([&] { return !doorSocket().isEmpty() || first_.state() == QProcess::NotRunning; }, 90);
        ASSERT_TRUE(open && !doorSocket().isEmpty())
            << "the first window opened no door; it said:\n" << first_.readAll().toStdString();
    }

    QProcess first_, second_;
};

const QString kCameForward = QStringLiteral("a second start asked this window to come forward");

TEST_F(InstanceProgram, SecondPlainStartBringsTheFirstWindowForwardAndEnds) {
    ASSERT_NO_FATAL_FAILURE(startFirstWindow());
    ASSERT_NO_FATAL_FAILURE(startWindow(second_));
    ASSERT_TRUE(second_.waitForFinished(90000)) << "the second start opened a window of its own";
    EXPECT_EQ(second_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second_.exitCode(), 0) << second_.readAll().toStdString();
    EXPECT_TRUE(PollUntil([&] { return checkpoints().contains(kCameForward); }, 30)) << checkpoints().toStdString();
    EXPECT_EQ(first_.state(), QProcess::Running);
    // The first window stays the one open: a third start is sent to it as well.
    QProcess third;
    ASSERT_NO_FATAL_FAILURE(startWindow(third));
    ASSERT_TRUE(third.waitForFinished(90000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_EQ(checkpoints().count(kCameForward), 2);
}

TEST_F(InstanceProgram, SecondStartBesideAWindowThatDoesNotAnswerIsPlacedApart) {
    ASSERT_NO_FATAL_FAILURE(startFirstWindow());
    // A window that cannot answer (held stopped): its socket still takes the connection.
    ASSERT_EQ(::kill(pid_t(first_.processId()), SIGSTOP), 0);
    ASSERT_NO_FATAL_FAILURE(startWindow(second_));
    const bool placed = PollUntil(
        [&] {
            return checkpoints().contains(QStringLiteral("placed apart")) || second_.state() == QProcess::NotRunning;
        },
        90);
    EXPECT_TRUE(placed && second_.state() == QProcess::Running)
        << "exit " << second_.exitCode() << "\n" << checkpoints().toStdString();
    EXPECT_TRUE(checkpoints().contains(QStringLiteral("Another window of these settings is open: placed apart")));
    ::kill(pid_t(first_.processId()), SIGCONT);
}

// What a process of uid 65534 got from the door: 0 hung up on without an answer, 1 obeyed, 2 no
// end within the deadline, 3 could not connect, 4 could not become that user.
int askAsOtherUser(const QByteArray& Socket) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, Socket.constData(), size_t(Socket.size()));
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        const QByteArray out = FramePipeMessage("", 0) + FramePipeMessage("RAISE", 5);
        // A door that hangs up at once makes the write fail, which is the answer looked for.
        if (::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL) != out.size()) ::_exit(0);
        QByteArray in;
        for (int passes = 0; passes < 600; ++passes) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) ::_exit(0);
            in.append(buffer, got);
            if (in.contains("RAISED")) ::_exit(1);
        }
        ::_exit(2);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(InstanceProgram, ARequestOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_NO_FATAL_FAILURE(startFirstWindow());
    const QString socket = doorSocket();
    // Let the other user reach the socket at all, so that the door itself has to say no.
    for (const QString& folder : {tmp_.path(), path("runtime"), path("runtime/quorvanta")})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(socket).constData(), 0666), 0);
    EXPECT_EQ(askAsOtherUser(QFile::encodeName(socket)), 0);
    EXPECT_FALSE(checkpoints().contains(kCameForward)) << checkpoints().toStdString();
    // The program keeps its runtime folder to its user alone (it uses no other).
    for (const QString& folder : {path("runtime"), path("runtime/quorvanta")})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    // The user's own second start is still obeyed.
    ASSERT_NO_FATAL_FAILURE(startWindow(second_));
    ASSERT_TRUE(second_.waitForFinished(90000));
    EXPECT_EQ(second_.exitCode(), 0);
    EXPECT_TRUE(PollUntil([&] { return checkpoints().contains(kCameForward); }, 30));
}

}  // namespace
