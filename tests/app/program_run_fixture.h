// The built program run as a process with a world of its own: its settings file, log folder, home,
// XDG folders and temporary folder all lie in the test's temporary folder.
#pragma once

#include "foundation/ini_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <sys/stat.h>
#include <sys/time.h>

// Size bytes that look random but are the same for the same Seed.
inline QByteArray SeededBytes(int64_t Size, quint32 Seed) {
    QByteArray data(Size, Qt::Uninitialized);
    QRandomGenerator generator(Seed);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), Size / 4);
    for (qsizetype i = data.size() / 4 * 4; i < data.size(); ++i) data[i] = char(generator.generate());
    return data;
}

class ProgramRunFixture : public ::testing::Test {
protected:
    // Makes the program's folders and the test's own (relative to the temporary folder).
    void makeFolders(std::initializer_list<const char*> Own) {
        ASSERT_TRUE(tmp_.isValid());
        for (const char* d : {"home", "config", "runtime", "tmp", "logs"}) QDir().mkpath(path(d));
        for (const char* d : Own) QDir().mkpath(path(d));
        ::chmod(QFile::encodeName(path("runtime")).constData(), 0700);
        // The file-list databases stay in the test's folder too.
        QFile settings(ini());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[Main]\r\nDatabasePath=" + path("db").toUtf8() + "\r\n");
    }

    QString path(const QString& Rel) const { return tmp_.path() + u'/' + Rel; }
    QString ini() const { return path("Quorvanta.ini"); }

    // A file with its content and its modification time in seconds since 1970.
    void writeFile(const QString& Rel, const QByteArray& Content, int64_t UnixSeconds) {
        const QString file = path(Rel);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
        ASSERT_EQ(f.write(Content), Content.size());
        f.close();
        struct timeval tv[2] = {{UnixSeconds, 0}, {UnixSeconds, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(file).constData(), tv), 0);
    }

    // The program started with the settings file and the log folder of the test, after the
    // Wrapper command when one is given (the program's path and arguments follow it). A verb
    // stands first in Args.
    void startQuorvanta(QProcess& p, const QStringList& Args, const QStringList& Wrapper = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUORVANTADEBUG"));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("home/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        env.insert(QStringLiteral("TMPDIR"), path("tmp"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(path("home"));
        QStringList args = Args + QStringList{"/INI=" + ini(), "/LOGPATH=" + path("logs") + "/"};
        if (Wrapper.isEmpty()) return p.start(Program, args);
        p.start(Wrapper.first(), Wrapper.mid(1) + QStringList{Program} + args);
    }

    // The program's exit code, -1 when it did not end normally.
    int quorvanta(const QStringList& Args, QByteArray* Err = nullptr, const QStringList& Wrapper = {}) {
        QProcess p;
        startQuorvanta(p, Args, Wrapper);
        if (!p.waitForStarted(30000) || !p.waitForFinished(240000)) return -1;
        if (Err) *Err = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // The one-line report the last run of Profile stored.
    QString report(const QString& Profile = QStringLiteral("P")) const {
        TZQMemIniFile file(ini());
        return QString::fromUtf8(file.ReadString("Reports", "rep_" + Profile.toUtf8(), "<none>"));
    }

    // What the run logs say (the last TailOfEach characters of each, all with -1), for failure
    // messages and checks of their lines.
    QString logs(qsizetype TailOfEach = -1) const {
        QString text;
        for (const QFileInfo& f : QDir(path("logs")).entryInfoList(QDir::Files, QDir::Time | QDir::Reversed)) {
            QFile file(f.filePath());
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QByteArray content = file.readAll();
            text += "== " + f.fileName() + "\n" + QString::fromUtf8(TailOfEach < 0 ? content : content.right(TailOfEach));
        }
        return text;
    }

    QTemporaryDir tmp_;
    // The program file started; a test may start a link to it in a folder of its own.
    QString Program = QStringLiteral(QUORVANTA_BIN);
};

// Polls Condition every 20 ms for up to Seconds: a test waits for its event, never a fixed time.
inline bool PollUntil(const std::function<bool()>& Condition, int Seconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < Seconds * 1000LL) {
        if (Condition()) return true;
        QThread::msleep(20);
    }
    return Condition();
}
