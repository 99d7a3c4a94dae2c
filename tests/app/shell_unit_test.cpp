// The shell's routines in-process: the message pump, the exception log block, the parser.
#include "remote/remote_settings.h"
#include "app/error_display.h"
#include "app/sync_main.h"

#include "test_settings.h"

#include "foundation/exceptions.h"
#include "foundation/settings_store.h"
#include "platform/registry_store.h"
#include "foundation/text_file.h"
#include "platform/os_error.h"
#include "profile/app_state.h"
#include "profile/timer_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

namespace {

// A profile whose Run does nothing and reports success. The parser tests reach it through
// noRunFactory(), and the RunProfileByName test uses one directly to store a profile.
class TNoRun : public tProfile {
public:
    using tProfile::tProfile;
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

// Each call builds a new profile owned by whoever asked for it.
TProfileFactory noRunFactory() {
    return [](const QString& Name) { return std::make_unique<TNoRun>(nullptr, Name); };
}

TEST(AntiFreeze, PumpsPendingEventsAndKeepsTheLastError) {
    int argc = 1;
    char name[] = "app_tests";
    char* argv[] = {name, nullptr};
    // QCoreApplication keeps referring to argc and argv, so both are locals that outlive app.
    QCoreApplication app(argc, argv);
    bool pumped = false;
    // The handler sets the last error to 2 on purpose: a pump that did not save and restore the
    // value would leave 2 behind instead of the 5 set before pumping.
    QTimer::singleShot(0, &app, [&] {
        pumped = true;
        SetLastOSError(2);
    });
    SetLastOSError(5);
    // One call need not deliver the timer, so the pump is called until it has fired. The limit of
    // 50 turns a pump that delivers nothing into a failed check instead of an endless loop.
    for (int i = 0; i < 50 && !pumped; ++i) AntiFreezeMessageProcessor();
    EXPECT_TRUE(pumped);
    EXPECT_EQ(GetLastOSError(), 5);
}

TEST(LogAndShowException, WritesTheStarredBlock) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/run.log");
    TTextFile log;
    log.Assign(file);
    log.Rewrite();
    LogAndShowException(SoftException(QStringLiteral("disk gone")), false, true, false, nullptr, log);
    log.Close();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Splitting at CR LF also checks the line ends: with bare line feeds the text would stay in
    // one piece and miss the size check below.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    // Must stop the test on failure, as the at() calls below need indexes 0 to 3. The fifth piece
    // is what follows the line end of the closing row of stars.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines.at(0), QString());
    EXPECT_EQ(lines.at(1), QString(72, u'*'));
    // The eight digits after the @ are matched by their form only, so the test does not depend on
    // their value.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Error \\(SoftException\\): disk gone @ [0-9A-F]{8}$"))
                    .match(lines.at(2))
                    .hasMatch())
        << lines.at(2).toStdString();
    EXPECT_EQ(lines.at(3), QString(72, u'*'));
}

TEST(ProcessParameters, IniPathsAreMadeAbsolute) {
    const QString cwd = QDir::currentPath();
    QDir up(cwd);
    up.cdUp();
    QString upPath = up.absolutePath();
    // Directly below the root the parent is "/" and already ends in a slash; adding another would
    // make the expected path "//cfg.ini".
    if (!upPath.endsWith(u'/')) upPath += u'/';
    struct TCase {
        QString Param;
        QString Expected;
    };
    // With /a/b as the current folder, "./cfg.ini" and "cfg.ini" give /a/b/cfg.ini, and
    // "../cfg.ini" gives /a/cfg.ini. The backslash form must give the same as the slash form, and
    // an absolute path stays as it is.
    const TCase cases[] = {
        {QStringLiteral("/INI=/etc/q.ini"), QStringLiteral("/etc/q.ini")},
        {QStringLiteral("/ini=./cfg.ini"), cwd + QStringLiteral("/cfg.ini")},
        {QStringLiteral("/INI=../cfg.ini"), upPath + QStringLiteral("cfg.ini")},
        {QStringLiteral("/INI=..\\cfg.ini"), upPath + QStringLiteral("cfg.ini")},
        {QStringLiteral("/INI=cfg.ini"), cwd + QStringLiteral("/cfg.ini")},
    };
    for (const TCase& c : cases) {
        // A new object for each case, so a path left by the case before cannot satisfy the check.
        TFSyncMain main({c.Param}, noRunFactory(), nullptr);
        main.ProcessParameters();
        EXPECT_EQ(main.parIniFile, c.Expected) << c.Param.toStdString();
    }
}

TEST(ProcessParameters, VerbsStandAnywhereAndSwitchesIgnoreCase) {
    {
        TFSyncMain main({QStringLiteral("/U"), QStringLiteral("RUN")}, noRunFactory(), nullptr);
        main.ProcessParameters();
        EXPECT_TRUE(main.parRun);
        EXPECT_TRUE(main.parVerb);
        // The index counts within the argument list: "/U" is 0 and "RUN" is 1.
        EXPECT_EQ(main.VerbIndex, 1);
        EXPECT_EQ(main.ProgramSwitchIndexes, QList<int>{0});
        EXPECT_TRUE(AppState().parRunUnattended);
    }
    {
        TFSyncMain main({QStringLiteral("run"), QStringLiteral("/run=Backup*"), QStringLiteral("/RUN=backup*")},
                        noRunFactory(), nullptr);
        main.ProcessParameters();
        EXPECT_TRUE(main.parRun);
        EXPECT_TRUE(main.parVerb);
        EXPECT_TRUE(main.parRunProfile);
        // The two patterns differ only in case and count as one; the spelling given first is kept.
        EXPECT_EQ(main.parRunProfiles, QStringList{QStringLiteral("Backup*")});
    }
    {
        TFSyncMain main({QStringLiteral("/RUNX=My%20Profile"), QStringLiteral("/CHANGE=Name With Space")},
                        noRunFactory(), nullptr);
        main.ProcessParameters();
        // /RUNX turns %20 into a space, while the /CHANGE value below has plain spaces and keeps
        // them.
        EXPECT_EQ(main.parRunProfiles, QStringList{QStringLiteral("My Profile")});
        EXPECT_TRUE(AppState().parRunAndExit);
        EXPECT_EQ(main.parChangeProfile, QStringLiteral("Name With Space"));
        // True although neither argument is a bare verb such as "RUN".
        EXPECT_TRUE(main.parVerb);
    }
    // AppState() is shared by the whole process, unlike the fields of main, so the unattended and
    // exit flags set above would otherwise reach later tests.
    AppState().Reset();
}

TEST(ProcessParameters, ImportInstallationAndBrandingSwitchesAreTakenWithTheirValues) {
    TFSyncMain main({QStringLiteral("/import=secret.ini"), QStringLiteral("/UPDATE"), QStringLiteral("/INSTALLSERVICE"),
                     QStringLiteral("/EXPORTRIGHTPATHS=x"), QStringLiteral("/SETFTPPASS=pw")},
                    noRunFactory(), nullptr);
    main.ProcessParameters();
    EXPECT_EQ(main.parImportFile, QStringLiteral("secret.ini"));
    EXPECT_EQ(main.parExportRightPaths, QStringLiteral("x"));
    // The installation switches are carried out by the window.
    EXPECT_TRUE(main.parUpdate);
    EXPECT_TRUE(main.parInstallService);
    EXPECT_TRUE(main.SaveGlobalBrandingConfig);
    QString user, password;
    GetGlobalCredentials(user, password);
    EXPECT_EQ(password, QStringLiteral("pw")) << "the value keeps its case";
    // The credentials are global and would outlast main, so they are emptied for the tests that
    // follow.
    SetGlobalCredentials(QString(), QString());
}

TEST(ProcessRunProfiles, ExpandsTrailingStarPrefixesCaseSensitively) {
    QTemporaryDir dir;
    // The root is moved to the temporary folder before anything is written, which keeps the test's
    // profiles out of the real settings.
    SetRegistryRootFolder(dir.path());
    SetSettingsRegKey(QStringLiteral("Software\\Quorvanta"));
    // A profile is listed as its name with "opt_" in front. "opt_backupX" is there to be passed
    // over by "Backup*" because of its small b.
    for (const char* name : {"opt_Backup1", "opt_backupX", "opt_Other", "opt_Backup2"})
        WriteSetting(QString::fromLatin1(name), QStringLiteral("x"), QStringLiteral("Profiles"));
    TFSyncMain main({}, noRunFactory(), nullptr);
    main.parRunProfiles = QStringList{QStringLiteral("Backup*"), QStringLiteral("a*b"), QStringLiteral("Other")};
    main.ProcessRunProfiles();
    // Only a star at the end expands, so "a*b" stays as a plain name. It comes first here although
    // it was given second: the result does not keep the order of the input.
    EXPECT_EQ(main.parRunProfiles, (QStringList{QStringLiteral("a*b"), QStringLiteral("Backup1"),
                                                QStringLiteral("Backup2"), QStringLiteral("Other")}));
    SetSettingsRegKey(QString());
    SetRegistryRootFolder(QString());
}

TEST(PrefsLocation, IndexAndCodeMapBothWays) {
    EXPECT_EQ(TFSyncMain::NewPrefsLocationItemIndexToChar(0), QStringLiteral("0"));
    EXPECT_EQ(TFSyncMain::NewPrefsLocationItemIndexToChar(1), QStringLiteral("A"));
    // Index and code part ways here: code "1" belongs to index 2, since "A" takes index 1.
    EXPECT_EQ(TFSyncMain::NewPrefsLocationItemIndexToChar(2), QStringLiteral("1"));
    EXPECT_EQ(TFSyncMain::NewPrefsLocationItemIndexToChar(3), QStringLiteral("2"));
    EXPECT_EQ(TFSyncMain::CharToNewPrefsLocationItemIndex(QStringLiteral("0")), 0);
    EXPECT_EQ(TFSyncMain::CharToNewPrefsLocationItemIndex(QStringLiteral("A")), 1);
    EXPECT_EQ(TFSyncMain::CharToNewPrefsLocationItemIndex(QStringLiteral("2")), 3);
    // A path and an unknown letter both land on index 1, so turning that index back into a code
    // gives "A" and not the text that went in.
    EXPECT_EQ(TFSyncMain::CharToNewPrefsLocationItemIndex(QStringLiteral("/x/y.ini")), 1);
    EXPECT_EQ(TFSyncMain::CharToNewPrefsLocationItemIndex(QStringLiteral("Z")), 1);
}

// Records the arguments of each Run.
class TArgsProfile : public tProfile {
public:
    // Log is held by reference and must outlive the profile; the test reads it after the run.
    TArgsProfile(const QString& Name, QStringList& Log) : tProfile(nullptr, Name), log_(Log) {}
    bool Run(bool Unattended, bool FromScheduler, bool WithPreview, bool CanRunDisabled, int) override {
        // The flags print as 1 or 0, so "P 1 0 0 1" reads as unattended, not from the scheduler,
        // no preview, may run when disabled. The last argument is not recorded.
        log_ << QStringLiteral("%1 %2 %3 %4 %5").arg(Name).arg(Unattended).arg(FromScheduler).arg(WithPreview).arg(CanRunDisabled);
        return true;
    }

private:
    QStringList& log_;
};

TEST(RunProfileByName, RunsTheStoredProfileUnattendedOnlyOnTheGuiThreadOutsideABeforeCommand) {
    QTemporaryDir dir;
    auto ini = UseTestSettings(dir);
    {
        TNoRun p(nullptr, QStringLiteral("P"));
        p.StoredLeftPath = QStringLiteral("/d/a");
        p.StoredRightPath = QStringLiteral("/d/b");
        ASSERT_TRUE(p.SaveToRegistry());
    }
    ini->UpdateFile();
    QStringList runs;
    TFSyncMain main(QStringList(), [&](const QString& Name) { return std::make_unique<TArgsProfile>(Name, runs); },
                    nullptr);
    // A name other than "P", so the check after the run shows that running a profile leaves the
    // current one as it was.
    main.CurrentProfileName = QStringLiteral("Edited");

    EXPECT_TRUE(main.RunProfileByName(QStringLiteral("P")));
    EXPECT_EQ(runs, QStringList{QStringLiteral("P 1 0 0 1")});
    EXPECT_EQ(main.CurrentProfileName, QStringLiteral("Edited"));

    // Inside a "before" command and on other threads the profile goes to a run thread instead.
    QStringList threadStarts;
    // The hook notes each request for a run thread and starts none, so the runs list grows only by
    // direct runs.
    main.StartProfileInThreadHook = [&](const QString& Name, bool ManualStart, int) {
        threadStarts << Name + (ManualStart ? QStringLiteral(" manual") : QString());
        return true;
    };
    RunningBeforeCommand = true;
    EXPECT_TRUE(main.RunProfileByName(QStringLiteral("P")));
    // Cleared before the worker case, which would otherwise pass because of this flag and not
    // because of the thread it runs on.
    RunningBeforeCommand = false;
    bool fromWorker = false;
    // The join comes before fromWorker and the lists are read, so they need no lock.
    std::thread([&] { fromWorker = main.RunProfileByName(QStringLiteral("P")); }).join();
    EXPECT_TRUE(fromWorker);
    // Still the one direct run from above: neither of the two later calls ran the profile itself.
    EXPECT_EQ(runs.size(), 1);
    EXPECT_EQ(threadStarts, (QStringList{QStringLiteral("P manual"), QStringLiteral("P manual")}));

    // A profile that is not stored does not run.
    EXPECT_FALSE(main.RunProfileByName(QStringLiteral("Missing")));
    EXPECT_EQ(runs.size(), 1);
    main.FormDestroy();
    DropTestSettings();
}

}  // namespace
