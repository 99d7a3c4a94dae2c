// A settings store, a temporary folder, a run log, a fake helper script and a fake helper service
// for the shadow-copy tests.
#pragma once

#include "filesystem/volume_shadow.h"

#include "foundation/ini_file.h"
#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"
#include "foundation/shell_execute.h"
#include "foundation/temp_folder_fallback.h"
#include "platform/named_mutex.h"
#include "platform/pipe_frame.h"
#include "platform/registry_store.h"

#include "test_run_log.h"
#include "test_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The clock of the shadow object: the wall clock moved on by an offset a test may raise.
inline std::atomic<double> gShadowClockOffsetSeconds{0};
// Dividing by 86400 turns the seconds into days, the unit this sum counts in: an offset of 43200
// moves the clock on by 0.5, half a day. The offset is read at each call, so raising it takes
// effect at once without installing the clock again.
inline TDateTime OffsetShadowClock() {
    return QDateTimeToDateTime(QDateTime::currentDateTime()) + gShadowClockOffsetSeconds.load() / 86400.0;
}
inline bool EverythingIsAFixedDisk(const QString&, QString& Volume) {
    Volume = QStringLiteral("/vol");
    return true;
}

// A helper script, working in Folder, that copies each keep-alive file it gets to seen-<n>, writes
// the volume it was given to volume-<n> and answers as the file "mode" says: path (the shadow is
// Folder/shadow), slowpath (the same after two seconds), errorXX (an error for the "XX" writer),
// error4 (an error without writers), list, nofile, hang. Every helper that answers keeps running
// while the keep-alive file exists. It becomes the helper the shadow objects start.
inline QString WriteFakeShadowHelper(const QString& Folder, const char* mode) {
    // The script reads this file each time it starts, so rewriting it, as SetMode does, changes
    // how the next helper answers without touching the script.
    WriteTestFile(Folder + QStringLiteral("/mode"), mode);
    const QString script = Folder + QStringLiteral("/fake-helper");
    // The script gets the volume as $1 and the path of its answer file as $2; the keep-alive file
    // is that path with "live" added. Counting the seen- files before the copy numbers the runs
    // from 0. An answer is written under a ".part" name and then renamed, so whoever waits for the
    // answer file finds it complete. The list and nofile modes exit at once; hang matches no case
    // and goes straight to the final loop without answering.
    const QByteArray text = "#!/bin/sh\n"
                            "d='" + QFile::encodeName(Folder) + "'\n"
                            "n=$(ls \"$d\" | grep -c '^seen-')\n"
                            "cp \"$2live\" \"$d/seen-$n\"\n"
                            "printf '%s' \"$1\" > \"$d/volume-$n\"\n"
                            "mode=$(cat \"$d/mode\")\n"
                            "third=$(sed -n 3p \"$2live\" | tr -d '\\r')\n"
                            "answer() { printf '%s\\n' \"$1\" > \"$2.part\"; mv \"$2.part\" \"$2\"; }\n"
                            "case \"$mode\" in\n"
                            "  path) answer \"$d/shadow\" \"$2\" ;;\n"
                            "  slowpath) sleep 2; answer \"$d/shadow\" \"$2\" ;;\n"
                            "  errorXX) if [ \"$third\" = XX ]; then answer 'ERROR: no luck' \"$2\"; "
                            "else answer \"$d/shadow\" \"$2\"; fi ;;\n"
                            "  error4) if [ -z \"$third\" ]; then answer 'ERROR: no luck' \"$2\"; "
                            "else answer \"$d/shadow\" \"$2\"; fi ;;\n"
                            "  list) printf 'A\\n B \\n\\n' > \"$2.part\"; mv \"$2.part\" \"$2\"; exit 0 ;;\n"
                            "  nofile) exit 0 ;;\n"
                            "esac\n"
                            "while [ -e \"$2live\" ]; do sleep 0.1; done\n";
    WriteTestFile(script, text);
    // The script is started as a program, so its owner needs the execute bit.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SetVSSHelperPath(script);
    return script;
}

// Points the process-wide hooks of the shadow code at one temporary folder for the length of a
// test. Whatever a test can redirect must be put back in TearDown, because the next test runs in
// the same process.
class ShadowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ini = UseTestSettings(dir);
        // The temporary folder lies inside the test's own folder, so PrivateFoldersLeft counts
        // what this test left and nothing from elsewhere on the machine.
        QDir().mkpath(Path("tmp"));
        SetTempFolderOverride(Path("tmp"));
        SetNamedMutexFolder(Path("run"));
        ASSERT_FALSE(NamedMutexFolder().isEmpty());
        SetShadowDriveTest(EverythingIsAFixedDisk);
        // The offset is a global and may still hold what an earlier test raised it to, so it goes
        // back to zero before the clock is installed.
        gShadowClockOffsetSeconds = 0;
        SetShadowClock(OffsetShadowClock);
        OpenTestRunLog(Path("run.log"));
    }
    // Runs even when an assertion in SetUp failed. The progress hook and the helper starter are
    // not set by SetUp; they are cleared for tests that installed their own, whose captured locals
    // are gone by now. The log is closed while the settings and folder overrides still stand.
    void TearDown() override {
        CloseTestRunLog(Path("run.log"));
        ShadowProgressHook = nullptr;
        SetShadowClock(nullptr);
        SetShadowDriveTest(nullptr);
        SetHelperStarter(nullptr);
        SetVSSHelperPath(QString());
        SetNamedMutexFolder(QString());
        SetTempFolderOverride(QString());
        DropTestSettings();
    }

    QString Path(const char* relative) const { return dir.filePath(QString::fromUtf8(relative)); }
    void Set(const char* name, const QString& value) {
        WriteSetting(QString::fromLatin1(name), value, QStringLiteral("Main"));
    }
    QString Get(const char* name) { return ReadSetting(QString::fromLatin1(name), QStringLiteral("Main")); }

    // The run log so far, line by line (the file stays open for more).
    QStringList LogLines() {
        // The file is read back separately from the open log, so lines still in the log's buffer
        // would be missing without this flush.
        RunLog.Flush();
        IOResult();
        // Splitting keeps empty parts: "a\r\nb\r\n" becomes "a", "b" and a last empty line once
        // the carriage returns are cut off.
        QStringList lines = QString::fromUtf8(ReadTestFile(Path("run.log"))).split(u'\n');
        for (QString& l : lines)
            if (l.endsWith(u'\r')) l.chop(1);
        return lines;
    }
    // The line must have something in front of the tail: for the tail "done", "x done" counts and
    // a bare "done" does not.
    bool LogHasLineEndingWith(const QString& tail) {
        for (const QString& l : LogLines())
            if (l.endsWith(tail) && l.size() > tail.size()) return true;
        return false;
    }

    // The fake helper (WriteFakeShadowHelper) working in the test's folder.
    QString WriteFakeHelper(const char* mode) { return WriteFakeShadowHelper(dir.path(), mode); }
    void SetMode(const char* mode) { WriteTestFile(Path("mode"), mode); }
    // Counts the helpers that got as far as copying their keep-alive file; one that was never
    // started or failed before that leaves no trace here.
    int HelperRuns() const {
        return int(QDir(dir.path()).entryList({QStringLiteral("seen-*")}, QDir::Files).size());
    }
    // Runs are numbered from 0, so KeepAliveSeen(0) is what the first helper was given.
    QByteArray KeepAliveSeen(int n) const { return ReadTestFile(dir.filePath(QStringLiteral("seen-%1").arg(n))); }
    // Private helper folders left in the temporary folder.
    int PrivateFoldersLeft() const {
        return int(QDir(Path("tmp")).entryList({QStringLiteral("quorvanta-vss-*")}, QDir::Dirs).size());
    }

    // Declared before the settings so that it is destroyed after them: the folder still exists
    // when the fixture lets go of its settings object.
    QTemporaryDir dir;
    std::shared_ptr<TZQMemIniFile> ini;
};

// A helper service on the pipe: starts the program of a launch request itself (or only answers),
// answers exit-code requests from the started process, and records every request.
class FakeHelperService {
public:
    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns. A failed bind or listen shows only in Ok(), which a test should
    // check first.
    FakeHelperService(const QString& socketPath, int64_t launchResult, bool startPrograms)
        : launchResult_(launchResult), startPrograms_(startPrograms) {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        ok_ = ::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
              ::listen(listen_, 4) == 0;
        thread_ = std::thread([this] { Serve(); });
    }
    // Serve looks at the flag at least every 50 ms while it waits, so the join returns soon. The
    // listening socket is closed only after the thread has ended, as Serve still uses it until
    // then.
    ~FakeHelperService() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    bool Ok() const { return ok_; }
    // Returns a copy made under the lock, because the service thread may be adding a request at
    // the same moment.
    std::vector<tVSSCommRecord> Requests() {
        std::lock_guard lock(lock_);
        return requests_;
    }

private:
    // Serves one connection at a time: a second client waits in the listen queue until the first
    // has closed its end.
    void Serve() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int conn = ::accept(listen_, nullptr, nullptr);
            if (conn < 0) continue;
            TPipeFrameReader reader;
            std::vector<QByteArray> pending;
            while (!stop_) {
                // One read may bring half a frame or several. Complete messages queue up in
                // pending and are handled one per pass; the socket is read again only when the
                // queue is empty.
                if (pending.empty()) {
                    pollfd c{conn, POLLIN, 0};
                    if (::poll(&c, 1, 50) <= 0) continue;
                    char buffer[4096];
                    const ssize_t got = ::recv(conn, buffer, sizeof(buffer), 0);
                    if (got <= 0 || !reader.Feed(buffer, size_t(got), pending)) break;
                    continue;
                }
                const QByteArray message = pending.front();
                pending.erase(pending.begin());
                if (message.size() != tVSSCommRecord::Size) continue;
                const tVSSCommRecord request = tVSSCommRecord::Unpack(message.constData());
                {
                    // Recorded before the answer is sent, so a client that has its answer will
                    // find the request in Requests().
                    std::lock_guard lock(lock_);
                    requests_.push_back(request);
                }
                // The answer starts as a copy of the request, so fields not set below go back
                // unchanged.
                tVSSCommRecord reply = request;
                if (request.Msg == vssmCreateProcess) {
                    reply.ResultCode = launchResult_;
                    reply.hProcess = 77;
                    if (launchResult_ == 0 && startPrograms_) {
                        const QString program = QString::fromUtf8(request.ProgramToLaunch);
                        const QString line = QString::fromUtf8(request.CommandLineParameters);
                        // Skips the program in quotes and the blank after it, two quotes and one
                        // space. With the program /tmp/h, six characters, the line "/tmp/h" C:
                        // gives its parameters from position 9, which is C:.
                        const QString parameters = line.mid(program.size() + 3);
                        reply.hProcess = uint32_t(ShellExecuteProcess(program, parameters, false, true, false));
                    }
                } else if (request.Msg == vssmGetExitCode) {
                    uint32_t code = 0;
                    // The condition covers both tests: the result is 0 only if programs are really
                    // started and the handle yields an exit code, and otherwise 6 with an exit
                    // code of 0.
                    reply.ResultCode = startPrograms_ && GetExitCodeProcess(intptr_t(request.hProcess), code) ? 0 : 6;
                    reply.theExitCode = code;
                } else if (request.Msg == vssmCloseHandle) {
                    // A close request gets no answer, so a client must not wait for one.
                    if (startPrograms_) CloseProcessHandle(intptr_t(request.hProcess));
                    continue;
                }
                const QByteArray packed = reply.Pack();
                const QByteArray bytes = FramePipeMessage(packed.constData(), packed.size());
                ::send(conn, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
            }
            ::close(conn);
        }
    }

    int listen_ = -1;
    bool ok_ = false;
    int64_t launchResult_;
    bool startPrograms_;
    std::atomic<bool> stop_{false};
    // Guards requests_, which the service thread fills while a test reads it.
    std::mutex lock_;
    std::vector<tVSSCommRecord> requests_;
    std::thread thread_;
};
