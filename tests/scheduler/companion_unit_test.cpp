// The companion's systemd unit: written for the account after "\", with the group made when it
// is missing, accepted by systemd's own check, and removed again.
#include "scheduler/companion_unit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Exercises the account-name filter, then the install and removal of a unit file in a temporary
// folder. The fixture hands out a TServiceUnitPlaces pointing at that folder, with lambdas
// answering for the group lookup and creation, so each test decides whether the group exists and
// whether making it succeeds. Tests then judge the outcome from the file on disk, the recorded
// group names and the error text. The last test passes an installed unit to systemd-analyze where
// that tool can work.
TEST(ServiceAccount, OnlyPlainAccountNamesPass) {
    // An empty second value means the name is refused. Only the text after the last backslash
    // counts, so "dom\sub\svc_1" gives "svc_1". A dollar sign passes at the end but not in the
    // middle, and 33 letters are too many.
    const std::vector<std::pair<QString, QString>> cases = {
        {"host\\nobody", "nobody"},   {"nobody", "nobody"},         {"dom\\sub\\svc_1", "svc_1"},
        {"machine$", "machine$"},     {"", ""},                     {"host\\", ""},
        {"-rf", ""},                  {"a\nExecStart=/bin/sh", ""}, {"a b", ""},
        {"ev$il", ""},                {QString(33, u'a'), ""},
    };
    for (const auto& [account, want] : cases) {
        SCOPED_TRACE(account.toStdString());
        EXPECT_EQ(ServiceAccountName(account), want);
    }
}

class ServiceUnit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // AddGroup captures the fixture, so the returned value must not outlive it; GroupThere is
    // captured by value because the parameter is gone once this returns.
    TServiceUnitPlaces places(bool GroupThere) {
        TServiceUnitPlaces p;
        p.UnitFolder = dir_.path();
        p.GroupExists = [GroupThere](const QString&) { return GroupThere; };
        p.AddGroup = [this](const QString& Group, QString&) {
            added_ << Group;
            return true;
        };
        return p;
    }
    QString unit() const { return dir_.filePath(QStringLiteral("quorvanta-service.service")); }
    QByteArray unitText() const {
        QFile f(unit());
        // A missing unit reads as empty text, so a search in it fails instead of crashing.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir_;
    QStringList added_;
};

TEST_F(ServiceUnit, InstallWritesTheUnitForTheAccountAndMakesAMissingGroup) {
    for (const bool groupThere : {false, true}) {
        SCOPED_TRACE(groupThere);
        // Both passes share one fixture: without this the group recorded in the first pass would
        // still be listed in the second, which expects none.
        added_.clear();
        QString error;
        ASSERT_TRUE(InstallServiceUnit(QStringLiteral("/opt/quorvanta/"), QStringLiteral("host\\nobody"),
                                       places(groupThere), error))
            << error.toStdString();
        EXPECT_EQ(added_, groupThere ? QStringList() : QStringList{QStringLiteral("quorvanta")});
        const QByteArray text = unitText();
        // The line breaks at both ends force a whole-line match: "User=nobody2" would not satisfy
        // the entry for nobody.
        for (const char* line : {"\nExecStart=/opt/quorvanta/quorvanta-service /SERVICE\n", "\nUser=nobody\n",
                                 "\nGroup=quorvanta\n", "\nRuntimeDirectory=quorvanta\n",
                                 "\nRuntimeDirectoryMode=0750\n"})
            EXPECT_TRUE(text.contains(line)) << line << "\n" << text.constData();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(unit()).constData(), &st), 0);
        // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray one of
        // those fails too.
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // Hidden files are listed as well, since a leftover could have a name starting with a dot.
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"quorvanta-service.service"})
            << "no temporary file is left";
    }
}

TEST_F(ServiceUnit, RefusalsLeaveNoUnit) {
    struct Case {
        const char* Label;
        QString Folder, Account;
        bool GroupFails;
    };
    // The line break would otherwise add a second User= line naming root. The last case has a
    // valid folder and account, leaving the group as the only reason to refuse.
    const std::vector<Case> cases = {
        {"account with a line break", "/opt/q", "host\\a\nUser=root", false},
        {"folder with a blank", "/opt/my q", "nobody", false},
        {"relative folder", "opt/q", "nobody", false},
        {"group cannot be made", "/opt/q", "nobody", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        // The group is reported missing, so the failing AddGroup below has a reason to be called.
        TServiceUnitPlaces p = places(false);
        if (c.GroupFails)
            p.AddGroup = [](const QString&, QString& Error) {
                Error = QStringLiteral("groupadd failed");
                return false;
            };
        QString error;
        EXPECT_FALSE(InstallServiceUnit(c.Folder, c.Account, p, error));
        EXPECT_FALSE(error.isEmpty());
        // The cases share one folder, so a unit left behind by one would fail the later ones too.
        EXPECT_FALSE(QFile::exists(unit()));
    }
}

TEST_F(ServiceUnit, UninstallRemovesTheUnitAndAcceptsNone) {
    QString error;
    ASSERT_TRUE(InstallServiceUnit(QStringLiteral("/opt/q"), QStringLiteral("nobody"), places(true), error));
    ASSERT_TRUE(QFile::exists(unit()));
    EXPECT_TRUE(UninstallServiceUnit(places(true), error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(unit()));
    EXPECT_TRUE(UninstallServiceUnit(places(true), error)) << "nothing to remove is no failure";
}

TEST_F(ServiceUnit, SystemdAcceptsTheUnit) {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed: the unit is not verified";
    // The program named by ExecStart must exist for the check.
    const QString bin = dir_.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    QFile program(bin + QStringLiteral("/quorvanta-service"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    // Writing the file does not make it executable; the owner's execute bit has to be set.
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString error;
    ASSERT_TRUE(InstallServiceUnit(bin, QStringLiteral("host\\nobody"), places(true), error));
    QProcess p;
    p.start(analyze, {QStringLiteral("verify"), unit()});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray out = p.readAllStandardError() + p.readAllStandardOutput();
    // This comes before the exit code check, because a failure to reach systemd says nothing about
    // the unit.
    if (out.contains("Failed to connect") || out.contains("System has not been booted with systemd"))
        GTEST_SKIP() << "systemd-analyze cannot work here: " << out.constData();
    EXPECT_EQ(p.exitCode(), 0) << out.constData();
    // Lines about the unit itself name it; the account "nobody" only draws systemd's general warning.
    for (const QByteArray& line : out.split('\n'))
        if (line.contains("quorvanta-service.service:")) {
            // A different complaint about this unit fails the test even when the exit code is 0.
            EXPECT_TRUE(line.contains("Special user nobody configured")) << line.constData();
        }
}

}  // namespace
