// The real program runs a stored profile from its command line: a profile added with the ADD verb
// and run with "/RUN=" copies its files and leaves its log where the configuration says.
#include "test_helpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Starts the built program twice as a child process, first to store a profile and then to run it
// unattended. What the second process knows of the profile comes from the first through the
// settings file that SetUp writes and every start names with /INI=. The outcome is read from
// outside, from the exit codes, the copied files and the name of the log.
class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        for (const char* d : {"home", "config", "data", "logs", "L/sub", "R"}) QDir().mkpath(path(d));
        ini_ = path("q.ini");
        // Logs and file-list databases stay in the test's folder.
        WriteTestFile(ini_, "[Main]\r\nLogFolder=" + QFile::encodeName(path("logs")) + "\r\nDatabasePath=" +
                                QFile::encodeName(path("db")) + "\r\n");
    }
    QString path(const char* Rel) const { return tmp_.path() + u'/' + QLatin1String(Rel); }

    // Gives the exit code, or -1 when the program does not start within 30 seconds, does not
    // finish within 120 or ends abnormally. Home and XDG folders point into the temporary folder,
    // so the account's own configuration stays out of the test.
    int run(const QStringList& Args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUORVANTADEBUG"));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(path("home"));
        p.start(QStringLiteral(QUORVANTA_BIN), Args + QStringList{QStringLiteral("/INI=") + ini_});
        if (!p.waitForStarted(30000) || !p.waitForFinished(120000)) return -1;
        err_ = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QTemporaryDir tmp_;
    QString ini_;
    QByteArray err_;
};

TEST_F(ProgramRun, AnUnattendedRunCopiesTheLeftTreeToTheRight) {
    WriteTestFile(path("L/a.txt"), "hello");
    WriteTestFile(path("L/sub/b.txt"), "world");
    ASSERT_EQ(run({QStringLiteral("ADD"), QStringLiteral("/NEWNAME=P"), QStringLiteral("/LEFT=") + path("L"),
                   QStringLiteral("/RIGHT=") + path("R"), QStringLiteral("/L2R=Yes")}),
              0)
        << err_.constData();
    ASSERT_EQ(run({QStringLiteral("/RUN=P"), QStringLiteral("/U")}), 0) << err_.constData();
    EXPECT_EQ(ReadTestFile(path("R/a.txt")), "hello");
    EXPECT_EQ(ReadTestFile(path("R/sub/b.txt")), "world");
    // The log's name itself carries the summary of the run; the two files written above make it
    // say "2 copied".
    const QStringList logs = QDir(path("logs")).entryList({QStringLiteral("P - *.log")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1) << logs.join(u',').toStdString();
    EXPECT_TRUE(logs.first().contains(QStringLiteral("2 copied"))) << logs.first().toStdString();
}

}  // namespace
