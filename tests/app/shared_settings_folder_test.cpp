// A user who may not write the all-users settings folder: the program goes to the user's own
// settings file at once, without waiting and without a question, and says so in the status bar.
// The user is a forked child with the "nobody" identity, since root writes anywhere.
#include "app/sync_main.h"

#include "foundation/fake_question_host.h"
#include "foundation/config_locations.h"
#include "foundation/settings_store.h"
#include "platform/registry_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

std::atomic<int> gPauses{0};
void countPause(int) { ++gPauses; }

struct TChildReport {
    QString IniFile;
    QString StatusBar;
    int Questions = -1;
    int Pauses = -1;
    QString FirstQuestion;
    // What Program Settings says of the settings file, on one line.
    QString SettingsLabel;
};

// Opens the settings as "nobody" in a child; what the child saw comes back through a pipe.
TChildReport openSettingsAsNobody(const QString& AllUsers, const QString& Home) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
        SetRegistryRootFolder(Home + QStringLiteral("/registry"));
        TConfigLocations where = ConfigLocations();
        where.AllUsersFolder = AllUsers;
        where.ShellFolders = [Home](bool) {
            TShellFolderKey key;
            key.Opens = true;
            key.Values = {{QStringLiteral("AppData"), Home + QStringLiteral("/appdata")}};
            return key;
        };
        SetConfigLocations(where);
        SetSettingsSleep(countPause);
        TFakeQuestionHost questions;
        TFSyncMain main({}, {}, nullptr);
        main.OpenINIFile(false);
        TZQIniPtr ini = ZQUseIniWrite.load();
        const QByteArray report = (ini ? ini->FileName() : QStringLiteral("<none>")).toUtf8() + '\n' +
                                  main.StatusBarText.toUtf8() + '\n' + QByteArray::number(int(questions.Shown.size())) +
                                  '\n' + QByteArray::number(gPauses.load()) + '\n' +
                                  (questions.Shown.empty() ? QString() : questions.Shown.front().Text)
                                      .simplified()
                                      .toUtf8() +
                                  '\n' + main.IniFileLocationLabel.simplified().toUtf8() + '\n';
        if (::write(fds[1], report.constData(), size_t(report.size())) != report.size()) ::_exit(101);
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        all.append(buffer, n);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const QList<QByteArray> lines = all.split('\n');
    if (lines.size() < 6) return {};
    return {QString::fromUtf8(lines[0]), QString::fromUtf8(lines[1]), lines[2].toInt(), lines[3].toInt(),
            QString::fromUtf8(lines[4]), QString::fromUtf8(lines[5])};
}

class SharedSettingsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        allUsers = dir.filePath(QStringLiteral("allusers"));
        ASSERT_TRUE(QDir().mkpath(allUsers + QStringLiteral("/Quorvanta")));
    }

    // A fresh home of "nobody": no choice of settings file remembered yet.
    QString freshHome(const QString& Name) {
        const QString home = dir.filePath(Name);
        for (const QString& p : {home, home + QStringLiteral("/registry"), home + QStringLiteral("/appdata")}) {
            EXPECT_TRUE(QDir().mkpath(p));
            EXPECT_EQ(::chown(QFile::encodeName(p).constData(), kNobody, kNobody), 0);
        }
        return home;
    }

    QTemporaryDir dir;
    QString allUsers;
};

// Both ways the shared file can be closed to this user: a folder without write rights holding no
// file yet, and a file the user may not even read.
TEST_F(SharedSettingsFolder, ASharedFileTheUserCannotWriteLeadsToTheUsersOwnFileAtOnce) {
    for (const bool unreadableFile : {false, true}) {
        SCOPED_TRACE(unreadableFile ? "unreadable file" : "folder without write rights");
        const QString shared = allUsers + QStringLiteral("/Quorvanta/Quorvanta.ini");
        QFile::remove(shared);
        const QString home = freshHome(unreadableFile ? QStringLiteral("home-b") : QStringLiteral("home-a"));
        if (unreadableFile) {
            QFile f(shared);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("[Main]\r\nLastStartup=1\r\n");
            f.close();
            ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0600), 0);
        }
        const TChildReport seen = openSettingsAsNobody(allUsers, home);
        EXPECT_EQ(seen.IniFile, home + QStringLiteral("/appdata/Quorvanta.ini"));
        EXPECT_EQ(seen.Questions, 0) << "no question: only the user's own file leads on; asked: "
                                     << seen.FirstQuestion.toStdString();
        EXPECT_EQ(seen.Pauses, 0) << "a file this user may not write does not change by waiting";
        EXPECT_TRUE(seen.StatusBar.contains(home + QStringLiteral("/appdata/Quorvanta.ini"))) << seen.StatusBar.toStdString();
        // The status bar of every start names the file in use and nothing more; Program Settings
        // says the whole of it.
        EXPECT_FALSE(seen.StatusBar.contains(QStringLiteral("cannot be written"))) << seen.StatusBar.toStdString();
        EXPECT_TRUE(seen.SettingsLabel.contains(shared + QStringLiteral(" cannot be written by this user: this user's "
                                                                         "own settings file is in use.")))
            << seen.SettingsLabel.toStdString();
        EXPECT_TRUE(QFile::exists(home + QStringLiteral("/appdata/Quorvanta.ini")));
    }
}

}  // namespace
