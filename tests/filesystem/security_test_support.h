// Real files with owners and POSIX ACLs for the security tests, and the commands that show them.
#pragma once

#include "foundation/protocol_log.h"
#include "test_run_log.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs a program with its arguments; the exit code and what it wrote to standard output.
struct TRunResult {
    int Code = -1;
    QString Out;
    QString Err;
};
inline TRunResult RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env = {}) {
    QProcess p;
    if (!env.isEmpty()) p.setProcessEnvironment(env);
    p.start(program, args);
    TRunResult r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000)) return r;
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The ACL entries of an item as getfacl shows them (no header, no comments).
inline QString Facl(const QString& path) {
    return RunProgram(QStringLiteral("getfacl"), {QStringLiteral("-cpE"), path}).Out;
}
inline void SetFacl(const QStringList& args) {
    const TRunResult r = RunProgram(QStringLiteral("setfacl"), args);
    ASSERT_EQ(r.Code, 0) << args.join(u' ').toStdString() << ": " << r.Err.toStdString();
}

inline struct stat StatOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// A temporary folder everyone may enter and write, so that a plain user can work in it too.
class SecurityFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 01777), 0);
        log_ = dir_.filePath(QStringLiteral("run.log"));
    }
    void TearDown() override {
        if (RunLog.IsOpen()) CloseTestRunLog(log_);
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // A file with content, owner, group and mode.
    QString file(const QString& name, uid_t uid = 0, gid_t gid = 0, mode_t mode = 0644) {
        const QString p = path(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("x");
        f.close();
        EXPECT_EQ(::chown(QFile::encodeName(p).constData(), uid, gid), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0);
        return p;
    }
    QString folder(const QString& name, uid_t uid = 0, gid_t gid = 0, mode_t mode = 0755) {
        const QString p = path(name);
        EXPECT_TRUE(QDir().mkpath(p));
        EXPECT_EQ(::chown(QFile::encodeName(p).constData(), uid, gid), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0);
        return p;
    }
    void openLog() { OpenTestRunLog(log_); }
    QString closeLog() { return QString::fromUtf8(CloseTestRunLog(log_)); }

    QTemporaryDir dir_{QStringLiteral("/tmp/qv-security-XXXXXX")};
    QString log_;
};
