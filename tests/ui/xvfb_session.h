// What a person sees: a window test runs once more as a child of the test binary on a real X
// server (Xvfb, started and stopped here by process id) and photographs the screen with
// ImageMagick's `import`. The pictures stay in "person-view/" below the test's working folder.
//
// Use:
//   TEST(PersonView, LogOnDialog) {
//       if (InPersonViewChild()) { ...show the window, ShowAndSettle(w), TakeScreenShot(...)...; return; }
//       TXvfbSession x;
//       if (!x.Ok()) GTEST_SKIP() << x.Why();
//       EXPECT_EQ(x.RunThisTestInChild(), 0);
//       QImage shot = ReadScreenShot("log-on.png");
//       ...
//   }
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

inline bool InPersonViewChild() { return std::getenv("QV_PERSON_VIEW_CHILD") != nullptr; }

// The folder the pictures are written to and kept in.
inline QString PersonViewFolder() {
    QString folder = QDir::current().absoluteFilePath(QStringLiteral("person-view"));
    QDir().mkpath(folder);
    return folder;
}

// Lets the windows handle their events for Ms milliseconds, then waits for the X server.
inline void Settle(int Ms = 400) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < Ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    QApplication::sync();
}

// Shows the window, lets it paint and waits until the X server has it on screen.
inline void ShowAndSettle(QWidget& w) {
    w.show();
    w.raise();
    w.activateWindow();
    Settle(600);
    w.repaint();
    QApplication::processEvents();
    QApplication::sync();
}

// Photographs the whole screen into PersonViewFolder()/name (child side). True when the PNG exists.
inline bool TakeScreenShot(const QString& name) {
    QApplication::processEvents();
    QApplication::sync();
    QString target = PersonViewFolder() + QLatin1Char('/') + name;
    QProcess p;
    p.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), target});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return false;
    return QFileInfo::exists(target);
}

inline QImage ReadScreenShot(const QString& name) {
    return QImage(PersonViewFolder() + QLatin1Char('/') + name);
}

// True when the rectangle of the image holds more than one colour.
inline bool HoldsMoreThanOneColour(const QImage& image, const QRect& rect) {
    QRect r = rect.intersected(image.rect());
    if (r.isEmpty()) return false;
    QRgb first = image.pixel(r.topLeft());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixel(x, y) != first) return true;
    return false;
}

class TXvfbSession {
public:
    // Screen is Xvfb's "WIDTHxHEIGHTxDEPTH" of the one screen.
    explicit TXvfbSession(const char* Screen = "1280x1024x24") : Screen_(Screen) {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
            Why_ = "Xvfb is not installed";
            return;
        }
        if (QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty()) {
            Why_ = "ImageMagick's import is not installed";
            return;
        }
        // A display number nobody holds: a lock file or socket of another server means taken.
        for (int n = 90 + (getpid() % 100); n < 400; ++n) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
                QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            if (Start(n)) return;
        }
        if (Why_.empty()) Why_ = "no free X display number";
    }
    ~TXvfbSession() {
        if (Pid_ > 0) {
            ::kill(Pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100; ++i) {
                if (::waitpid(Pid_, &status, WNOHANG) == Pid_) return;
                QThread::msleep(50);
            }
            ::kill(Pid_, SIGKILL);
            ::waitpid(Pid_, &status, 0);
        }
    }
    TXvfbSession(const TXvfbSession&) = delete;
    TXvfbSession& operator=(const TXvfbSession&) = delete;

    bool Ok() const { return Pid_ > 0; }
    const std::string& Why() const { return Why_; }
    QString Display() const { return QStringLiteral(":%1").arg(Number_); }

    // Runs the current test again in a child process on this display; its exit status (0 when
    // every check of the child passed, -1 when it could not run or did not end within timeoutMs).
    // The child starts a program, shows windows and photographs them: on a busy machine that
    // takes minutes, so the default deadline is generous.
    int RunThisTestInChild(int timeoutMs = 300000) const {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        QString filter = QStringLiteral("--gtest_filter=%1.%2")
                             .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QV_PERSON_VIEW_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), Display());
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral("/proc/self/exe"), {filter});
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private:
    bool Start(int n) {
        pid_t pid = ::fork();
        if (pid < 0) {
            Why_ = "fork failed";
            return false;
        }
        if (pid == 0) {
            std::string display = ":" + std::to_string(n);
            ::execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", Screen_.c_str(), "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        // A busy machine can take many seconds to bring the server up.
        for (int i = 0; i < 1200; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return false;  // lost the race for n
            if (QFileInfo::exists(socket)) {
                Pid_ = pid;
                Number_ = n;
                return true;
            }
            QThread::msleep(50);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        Why_ = "Xvfb did not start";
        return false;
    }

    std::string Screen_;
    pid_t Pid_ = -1;
    int Number_ = 0;
    std::string Why_;
};
