// Logging on as another account in tests: a private PAM configuration whose service "quorvanta"
// accepts any existing account with one password, and helpers to see whose files a thread makes.
// Only root may log on; the tests that need it skip otherwise. The account used is the system's
// "nobody".
#pragma once

#include "platform/logon_identity.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

inline const QString kLogOnPassword = QStringLiteral("right horse battery");

inline bool RunningAsRoot() { return ::geteuid() == 0; }

// The uid of an account of this system; -1 when it does not exist.
inline long AccountUid(const char* name) {
    const struct passwd* pw = ::getpwnam(name);
    return pw ? long(pw->pw_uid) : -1;
}

// The owner of a file; -1 when it cannot be read.
inline long OwnerOf(const QString& path) {
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return long(st.st_uid);
}

// Creates an empty file as the calling thread acts; true when it was created.
inline bool CreateProbe(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Lets any account create files in the folder (the temporary folders are root's, mode 0700).
inline void OpenToEveryone(const QString& folder) {
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0) << folder.toStdString();
}

// A thread started before anyone logs on, which makes files when asked: a thread of the process
// that never acts as anyone else. (A thread started by one that acts as another account would start
// as that account.)
class TBystander {
public:
    TBystander() : FThread([this] { Loop(); }) {}
    ~TBystander() {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    TBystander(const TBystander&) = delete;
    TBystander& operator=(const TBystander&) = delete;

    // Makes the file on the bystander's thread now; its owner (-1 when it could not be made).
    long OwnerOfNewFile(const QString& path) {
        std::unique_lock lock(FLock);
        FPath = path;
        FDone = false;
        FWake.notify_all();
        FWake.wait(lock, [this] { return FDone; });
        return FOwner;
    }

private:
    void Loop() {
        std::unique_lock lock(FLock);
        for (;;) {
            FWake.wait(lock, [this] { return FStop || !FPath.isEmpty(); });
            if (FStop) return;
            FOwner = CreateProbe(FPath) ? OwnerOf(FPath) : -1;
            FPath.clear();
            FDone = true;
            FWake.notify_all();
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    QString FPath;
    long FOwner = -1;
    bool FDone = false, FStop = false;
    std::thread FThread;
};

// The PAM configuration for as long as the object lives: authentication runs a script that accepts
// only kLogOnPassword, the account check admits everyone. Kept in a folder only root can reach,
// since root runs the script.
class TTestLogOnConfig {
public:
    TTestLogOnConfig() {
        if (!dir.isValid()) return;
        const QString script = dir.path() + QStringLiteral("/check-password");
        {
            QFile f(script);
            if (!f.open(QIODevice::WriteOnly)) return;
            // The module hands the password over on standard input, ended by a zero byte.
            f.write("#!/bin/bash\nIFS= read -r -d '' password\n[ \"$password\" = \"" + kLogOnPassword.toUtf8() +
                    "\" ]\n");
        }
        if (::chmod(QFile::encodeName(script).constData(), 0700) != 0) return;
        QFile service(dir.path() + QStringLiteral("/quorvanta"));
        if (!service.open(QIODevice::WriteOnly)) return;
        service.write("auth required pam_exec.so expose_authtok quiet " + QFile::encodeName(script) +
                      "\naccount required pam_permit.so\n");
        service.close();
        SetLogOnPamConfigDir(dir.path());
        ok = true;
    }
    ~TTestLogOnConfig() {
        SetLogOnPamConfigDir(QString());
        // Whatever a failed test left, the thread is itself again.
        RevertToSelf();
    }
    TTestLogOnConfig(const TTestLogOnConfig&) = delete;
    TTestLogOnConfig& operator=(const TTestLogOnConfig&) = delete;

    bool ok = false;

private:
    QTemporaryDir dir;
};
