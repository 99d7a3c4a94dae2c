// The program started as a process with test roots: pre-actions, configuration, settings, verbs.
#include "app/app_profile.h"

#include "foundation/ini_file.h"
#include "foundation/password_scrambling.h"
#include "foundation/protocol_log.h"
#include "foundation/registry.h"
#include "foundation/settings_store.h"
#include "platform/registry_store.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts the built program as a child process inside a temporary folder tree and judges it by exit
// status, output and the files it leaves behind. The fixture sends home, configuration, temporary,
// runtime and registry folders into that tree through environment variables, while the test
// process opens the same registry and INI files itself. A test first prepares settings or stored
// profiles, then starts the program with its switches, then reads back registry values, the INI
// file or record.txt, where the test program notes its calls. The settings globals of the test
// process are shared state, so they are put back after each test. The last tests look at the
// shipped binaries instead: their need of a display and their linked libraries.
struct TResult {
    // Stays -1 when the program did not start, ran out of time or crashed. A process that ends
    // normally reports 0 to 255 here, so -1 cannot be mistaken for an exit status.
    int Code = -1;
    QByteArray Out;
    QByteArray Err;
};

// A profile that exists for its stored fields: Run does nothing and answers true, so the tests can
// save and load profiles in their own process without starting a synchronization.
class TStoredProfile : public tProfile {
public:
    TStoredProfile() : tProfile(nullptr) {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

// A file that is missing or cannot be opened reads as empty, just like an empty file. A test that
// must know whether the file is there asks QFileInfo::exists instead.
QByteArray readAll(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first and replaces earlier content. The file is opened without text
// mode, so "\r\n" reaches the disk as written. A failed ASSERT leaves this helper but not the
// calling test, which goes on with the failure recorded.
void writeFile(const QString& Path, const QByteArray& Content) {
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << Path.toStdString();
    f.write(Content);
}

// Each test gets its own folder tree and its own program path. The order is fixed: prepare files
// and values, call run, then read what the child left. The child shares no memory with the test,
// so everything passes through files, the environment and its output.
class ShellProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        ::chmod(QFile::encodeName(tmp_.path()).constData(), 0777);
        // QTemporaryDir makes its folder for the owner alone. The tree is opened to everybody
        // because one test runs the program as user 65534, who must be able to reach the program
        // and write its registry and home folders.
        for (const char* d : {"root", "root/registry", "prog", "home", "config", "tmp"}) {
            QDir().mkpath(path(d));
            ::chmod(QFile::encodeName(path(d)).constData(), 0777);
        }
        // The program's mutexes and pipes live in the runtime folder: one of the test's own keeps
        // other tests' programs, running at the same time, from answering or holding them.
        QDir().mkpath(path("runtime"));
        ::chmod(QFile::encodeName(path("runtime")).constData(), 0700);
        // The program needs a path of its own, because the tests put an INI file, logs and a
        // service beside it. A symbolic link would lead back to the build folder; a hard link
        // keeps this path. It shares its content and mode with the built test program, so a test
        // must not write to it or change its mode.
        program_ = path("prog/quorvanta");
        // A link keeps the copy cheap; another file system gets a real copy.
        if (::link(QUORVANTA_APP_TESTPROG, QFile::encodeName(program_).constData()) != 0) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVANTA_APP_TESTPROG), program_));
        }
        // Points the registry functions of the test process at the folder the child uses below
        // QUORVANTA_TEST_ROOT. Without this, userValue and setUserValue would work on other files
        // than the program does.
        SetRegistryRootFolder(path("root/registry"));
    }
    // These globals outlive a test and may still point into a folder that is about to be deleted.
    // gtest calls this after a failed SetUp too, which does no harm, since each line just sets the
    // resting value.
    void TearDown() override {
        SetRegistryRootFolder(QString());
        ZQUseIniWrite = TZQIniPtr();
        ZQUseIniRead.reset();
        SetSettingsIniPath(SettingsRegistryMark);
    }

    QString path(const QString& Rel) const { return tmp_.path() + u'/' + Rel; }
    QString iniBesideProgram() const { return path("prog/Quorvanta.ini"); }

    // Begins with the real environment, so that library and tool paths still work, and then
    // redirects what the program would use to find the user's folders. The debug variable is
    // removed so that a setting in the developer's shell cannot change the results.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUORVANTADEBUG"));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("TMPDIR"), path("tmp"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        env.insert(QStringLiteral("QUORVANTA_TEST_ROOT"), path("root"));
        env.insert(QStringLiteral("QUORVANTA_TEST_RECORD"), path("record.txt"));
        return env;
    }

    // Starts the program and waits for its end, at most 30 seconds for the start and 60 for the
    // run. The folder tree is kept between calls, so a second run in the same test sees what the
    // first one stored.
    TResult run(const QStringList& Args, const QList<QPair<QString, QString>>& Extra = {}, bool AsNobody = false) {
        QProcessEnvironment env = environment();
        // Extra values go in last and therefore win over the fixture's own. The checkpoint test
        // relies on this to bring back QUORVANTADEBUG, which environment() has just removed.
        for (const auto& [k, v] : Extra) env.insert(k, v);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(path("home"));
        if (AsNobody) {
            // setpriv changes the user, the group and the supplementary groups and then replaces
            // itself with the program, so the exit status and output are still the program's. The
            // program's own arguments must follow program_, or setpriv would take them as its own.
            QStringList args{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                             QStringLiteral("--clear-groups"), program_};
            p.start(QStringLiteral("setpriv"), args + Args);
        } else {
            p.start(program_, Args);
        }
        TResult r;
        // On a failed start or a timeout the untouched result goes back, with Code -1 and no
        // output. The QProcess destructor then kills a child that is still running, so it cannot
        // disturb a later step.
        if (!p.waitForStarted(30000) || !p.waitForFinished(60000)) return r;
        r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.Out = p.readAllStandardOutput();
        r.Err = p.readAllStandardError();
        return r;
    }

    // A value of the current user's settings key in the registry files.
    QString userValue(const QString& Name) {
        TAnsiRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (!reg.OpenKeyReadOnly("Software\\Quorvanta") || !reg.ValueExists(Name.toLatin1())) return QStringLiteral("<none>");
        return QString::fromLatin1(reg.ReadString(Name.toLatin1()));
    }
    void setUserValue(const QString& Name, const QString& Value) {
        TAnsiRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        // The second argument lets the key be created, since in a fresh registry folder nothing
        // has been stored yet.
        ASSERT_TRUE(reg.OpenKey("Software\\Quorvanta", true));
        reg.WriteString(Name.toLatin1(), Value.toLatin1());
    }
    // The program uses the INI file beside it.
    void useIniBesideProgram(const QByteArray& Content = "[Main]\r\n") {
        // "1" is the code the program itself stores when it chooses the INI file beside it, as the
        // test for an empty code shows. Storing it beforehand skips that choice.
        setUserValue(QStringLiteral("Preferences"), QStringLiteral("1"));
        writeFile(iniBesideProgram(), Content);
    }
    // Picks the lines of record.txt that begin with the prefix, in the order written. The helper
    // does not clear the file, so a test that counts the lines of a single run deletes record.txt
    // before it.
    QByteArrayList recordLines(const QByteArray& Prefix) const {
        QByteArrayList out;
        for (const QByteArray& l : readAll(path("record.txt")).split('\n'))
            if (l.startsWith(Prefix)) out << l;
        return out;
    }
    QByteArray state(const QByteArray& Key) const {
        // The last STATE line counts. It is cut at spaces and each part is matched from its
        // beginning including the '=', so asking for "Rsync" does not find
        // "AppRsync=/usr/bin/rsync". The two fallback texts tell a run that recorded no state from
        // a state without this key.
        const QByteArrayList lines = recordLines("STATE ");
        if (lines.isEmpty()) return "<no state>";
        for (const QByteArray& part : lines.last().split(' '))
            if (part.startsWith(Key + '=')) return part.mid(Key.size() + 1);
        return "<missing>";
    }
    // Loads a stored profile from the INI file beside the program.
    bool loadProfile(const QString& Name, TStoredProfile& P) {
        // A new INI object is made for each load, so the profile comes from what the child last
        // wrote and not from an object filled before the run. The globals stay on this file until
        // TearDown or storeProfiles resets them.
        TZQIniPtr ini = std::make_shared<TZQIniFile>(iniBesideProgram());
        ZQUseIniWrite = ini;
        ZQUseIniRead = ini;
        SetSettingsIniPath(iniBesideProgram());
        P.Name = Name;
        return P.ReadFromRegistry(false, false);
    }

    // Stores profiles with both paths in the INI file beside the program, which the program uses.
    void storeProfiles(const QStringList& Names, const QByteArray& Main = "[Main]\r\n") {
        // This must come first: it writes the file anew with the Main section, and the INI object
        // is then opened on that content. Called later, it would wipe the profiles.
        useIniBesideProgram(Main);
        TZQIniPtr ini = std::make_shared<TZQIniFile>(iniBesideProgram());
        ZQUseIniWrite = ini;
        ZQUseIniRead = ini;
        SetSettingsIniPath(iniBesideProgram());
        for (const QString& name : Names) {
            TStoredProfile p;
            p.Name = name;
            p.StoredLeftPath = QStringLiteral("/d/a");
            p.StoredRightPath = QStringLiteral("/d/b");
            ASSERT_TRUE(p.SaveToRegistry()) << name.toStdString();
        }
        // The file has to be complete before the test starts the program, because the child reads
        // the disk and not this object. The globals are then released, so the test process keeps
        // no hold on a file the child is going to rewrite.
        ini->UpdateFile();
        ZQUseIniWrite = TZQIniPtr();
        ZQUseIniRead.reset();
        SetSettingsIniPath(SettingsRegistryMark);
    }
    // The profile name of each recorded Run call, with its arguments and run identifier.
    QByteArrayList runCalls() const {
        QByteArrayList out;
        // Cuts the line before " left=", so "RUN true false false true 536870913 name=(command
        // line) left=/d/a right=/d/b" ends after "name=(command line)". Cutting by text and not by
        // spaces keeps names such as "My Profile" whole.
        for (const QByteArray& l : recordLines("RUN ")) out << l.left(l.indexOf(" left="));
        return out;
    }

    QTemporaryDir tmp_;
    QString program_;
};

TEST_F(ShellProcess, AutorunOn_MachineFolderUnwritable_WritesUserEntryAndEndsWithoutConfiguration) {
    // A plain file stands where a parent folder is needed, so making blocker/autostart fails for
    // root as well. Taking away write rights would not stop root, and the test would then not
    // reach the user's entry.
    writeFile(path("blocker"), "a file where the machine's folder would be");
    const TResult r = run({QStringLiteral("/AUTORUNON")},
                          {{QStringLiteral("QUORVANTA_TEST_AUTOSTART"), path("blocker/autostart")}});
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(r.Out.isEmpty()) << r.Out.constData();
    const QByteArray entry = readAll(path("config/autostart/quorvanta-background-scheduler.desktop"));
    EXPECT_TRUE(entry.contains("Exec=\"" + QFile::encodeName(path("prog/quorvanta-service")) + "\" /TIMERASAPP /STARTUP"))
        << entry.constData();
    EXPECT_EQ(userValue(QStringLiteral("StartupOptionV4")), QStringLiteral("5"));
    // No settings choice, no all-users folder and no INI file: together these show that the switch
    // was handled and the program ended before it set up its configuration.
    EXPECT_EQ(userValue(QStringLiteral("Preferences")), QStringLiteral("<none>"));
    EXPECT_FALSE(QFileInfo::exists(path("root/allusers")));
    EXPECT_FALSE(QFileInfo::exists(iniBesideProgram()));

    // And off again: both entries go.
    EXPECT_EQ(run({QStringLiteral("/AUTORUNOFF")}).Code, 0);
    EXPECT_FALSE(QFileInfo::exists(path("config/autostart/quorvanta-background-scheduler.desktop")));
    EXPECT_EQ(userValue(QStringLiteral("StartupOptionV4")), QStringLiteral("0"));
}

TEST_F(ShellProcess, Autostart_StartsTheServiceAndEnds_LowerCaseStartsNormally) {
    writeFile(path("prog/quorvanta-service"),
              "#!/bin/sh\necho \"$@\" > '" + QFile::encodeName(path("service-args")) + ".tmp'\nmv '" +
                  QFile::encodeName(path("service-args")) + ".tmp' '" + QFile::encodeName(path("service-args")) + "'\n");
    ::chmod(QFile::encodeName(path("prog/quorvanta-service")).constData(), 0755);

    TResult r = run({QStringLiteral("/AUTOSTART")});
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(r.Out.isEmpty()) << r.Out.constData();
    // The program ends without waiting for the service it started, so its exit says nothing about
    // the script being done. The test polls every 50 ms for up to 30 seconds.
    QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(path("service-args")) && !deadline.hasExpired()) QThread::msleep(50);
    EXPECT_EQ(readAll(path("service-args")).trimmed(), QByteArray("/TIMERASAPP"));
    QFile::remove(path("service-args"));

    r = run({QStringLiteral("/autostart")});
    EXPECT_EQ(r.Code, 0);
    // The line beginning with "Quorvanta " is the mark of a normal start in these tests; a start
    // that ends in a pre-action prints nothing.
    EXPECT_TRUE(r.Out.startsWith("Quorvanta ")) << r.Out.constData();
    // An absence cannot be waited for, so a service started by mistake gets 200 ms to leave its
    // file before the check.
    QThread::msleep(200);
    EXPECT_FALSE(QFileInfo::exists(path("service-args")));
    EXPECT_NE(userValue(QStringLiteral("Preferences")), QStringLiteral("<none>"));
}

// Logs loses run.log but stays, because the subfolder kept still holds a file; Database is empty
// once list.fdb is gone and goes too. The lower-case switch works here, unlike /autostart, and the
// program file itself is left in place.
TEST_F(ShellProcess, Uninstall_WithYes_RemovesFilesAndOnlyEmptyFolders) {
    writeFile(path("prog/Logs/run.log"), "log");
    writeFile(path("prog/Logs/kept/inner.log"), "kept");
    writeFile(path("prog/Database/list.fdb"), "db");
    writeFile(iniBesideProgram(), "[Main]\r\n");
    setUserValue(QStringLiteral("SomeSetting"), QStringLiteral("x"));

    const TResult r = run({QStringLiteral("/uninstall")}, {{QStringLiteral("QUORVANTA_TEST_ANSWER"), QStringLiteral("yes")}});
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(r.Err.contains("Would you like to also remove the saved profiles and settings?")) << r.Err.constData();
    EXPECT_FALSE(QFileInfo::exists(path("prog/Logs/run.log")));
    EXPECT_TRUE(QFileInfo::exists(path("prog/Logs/kept/inner.log")));
    EXPECT_FALSE(QFileInfo::exists(path("prog/Database")));
    EXPECT_FALSE(QFileInfo::exists(iniBesideProgram()));
    EXPECT_TRUE(QFileInfo::exists(program_));
    EXPECT_EQ(userValue(QStringLiteral("SomeSetting")), QStringLiteral("<none>"));
}

// Without QUORVANTA_TEST_ANSWER nobody answers the question, and that must count as no. The exit
// status is still 0, so keeping the files is not reported as a failure.
TEST_F(ShellProcess, Uninstall_WithoutAnAnswer_KeepsEverything) {
    writeFile(path("prog/Logs/run.log"), "log");
    const TResult r = run({QStringLiteral("/UNINSTALL")});
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(QFileInfo::exists(path("prog/Logs/run.log")));
}

// No Preferences value exists at the start, so the program has to find the INI file by itself. The
// stored "1" shows the choice is remembered, and LastStartup= shows that the file was really
// written to and not just read.
TEST_F(ShellProcess, EmptyCode_IniBesideProgram_IsChosenAndStored) {
    writeFile(iniBesideProgram(), "[Main]\r\n");
    const TResult r = run({});
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(r.Out.startsWith("Quorvanta ")) << r.Out.constData();
    EXPECT_EQ(userValue(QStringLiteral("Preferences")), QStringLiteral("1"));
    EXPECT_TRUE(readAll(iniBesideProgram()).contains("LastStartup="));
}

// The stored code "A" leads to the all-users folder, which cannot be made because its parent is a
// plain file. The program changes the code to "2" and writes the user's file below
// XDG_CONFIG_HOME, so the next start goes there directly.
TEST_F(ShellProcess, CodeA_AllUsersFolderUnderAFile_FallsBackToUserFile) {
    writeFile(path("blocker"), "x");
    setUserValue(QStringLiteral("Preferences"), QStringLiteral("A"));
    const TResult r = run({}, {{QStringLiteral("QUORVANTA_TEST_ALLUSERS"), path("blocker/allusers")}});
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(userValue(QStringLiteral("Preferences")), QStringLiteral("2"));
    EXPECT_TRUE(readAll(path("config/Quorvanta.ini")).contains("LastStartup=")) << r.Err.constData();
}

// The second backup holds 7000 bytes. A first backup of 5000 bytes is dropped and does not push
// the larger one out; one of 6500 bytes is close enough in size and moves into .bak2. In both
// cases .bak is made anew from the current file.
TEST_F(ShellProcess, IniBackups_KeepTheLargerOlderGeneration) {
    struct TCase {
        int B1Size;
        bool B2Replaced;
    };
    for (const TCase& c : {TCase{5000, false}, TCase{6500, true}}) {
        useIniBesideProgram();
        const QString F = iniBesideProgram();
        writeFile(F + ".bak", QByteArray(c.B1Size, '1'));
        writeFile(F + ".bak2", QByteArray(7000, '2'));
        ASSERT_EQ(run({}).Code, 0);
        const QByteArray b1 = readAll(F + ".bak");
        const QByteArray b2 = readAll(F + ".bak2");
        // The file was prepared without LastStartup, so finding it in .bak proves that the copy
        // was taken after this start had saved its stamp.
        EXPECT_TRUE(b1.contains("LastStartup=")) << c.B1Size;
        EXPECT_EQ(b2, c.B2Replaced ? QByteArray(c.B1Size, '1') : QByteArray(7000, '2')) << c.B1Size;
    }
}

TEST_F(ShellProcess, IniOfAnotherOwner_RunAsPlainUser_ReportsReadOnly) {
    // In a folder the plain user cannot write either, so no save can rename a new file over it.
    const QString ini = path("rodir/root-owned.ini");
    writeFile(ini, "[Main]\r\n");
    ::chmod(QFile::encodeName(path("rodir")).constData(), 0755);
    ::chmod(QFile::encodeName(ini).constData(), 0644);
    QDir(path("root/registry")).mkpath(QStringLiteral("."));
    ::chmod(QFile::encodeName(path("root/registry")).constData(), 0777);
    const TResult r = run({QStringLiteral("/INI=") + ini}, {}, true);
    EXPECT_EQ(r.Code, 0) << r.Err.constData();
    EXPECT_TRUE(r.Err.contains("(configuration file is read-only - profiles cannot be edited)")) << r.Err.constData();
    // Byte for byte the prepared content: even the LastStartup stamp, which other starts write,
    // must be missing here.
    EXPECT_EQ(readAll(ini), QByteArray("[Main]\r\n"));
}

TEST_F(ShellProcess, GlobalSettings_LimitsAndDefaults) {
    struct TCase {
        QByteArray Main;
        QByteArray Key;
        QByteArray Expected;
    };
    // Each row is one Main setting, a key of the recorded state and its value. BufSize is held
    // between 1 and 10240, and an empty text gives 1024. MemSize is recorded in bytes: 40 is
    // raised to 50, and 50 * 1048576 = 52428800; 150 without the version mark becomes 500, and 500
    // * 1048576 = 524288000.
    const TCase cases[] = {
        {"BufSize=0", "BufSize", "1"},
        {"BufSize=99999", "BufSize", "10240"},
        {"BufSize=", "BufSize", "1024"},
        {"MemSize=40\r\nUseMemSizeVersion=5", "MemSize", "52428800"},
        {"MemSize=150", "MemSize", "524288000"},
        {"CPUAffinity=1", "Cpus", "0"},
        {"RsyncPath=", "Rsync", "/usr/bin/rsync"},
        {"RsyncPath=", "AppRsync", "/usr/bin/rsync"},
        {"RsyncPath=/opt/r/rsync", "AppRsync", "/opt/r/rsync"},
    };
    for (const TCase& c : cases) {
        // Without this, a run that recorded nothing would be judged by the STATE line of the case
        // before.
        QFile::remove(path("record.txt"));
        useIniBesideProgram("[Main]\r\n" + c.Main + "\r\n");
        ASSERT_EQ(run({}).Code, 0) << c.Main.constData();
        EXPECT_EQ(state(c.Key), c.Expected) << c.Main.constData();
    }
    // The raised memory size is stored in megabytes, once.
    useIniBesideProgram("[Main]\r\nMemSize=150\r\n");
    ASSERT_EQ(run({}).Code, 0);
    const QByteArray ini = readAll(iniBesideProgram());
    // The version mark is stored along with the raised value and keeps the raise from happening
    // again: in the table above, 40 with UseMemSizeVersion=5 goes to the lower limit of 50 and not
    // to 500.
    EXPECT_TRUE(ini.contains("MemSize=500")) << ini.constData();
    EXPECT_TRUE(ini.contains("UseMemSizeVersion=5")) << ini.constData();
}

// The value 15 stands for a save that did not finish. The start reports it, still ends with 0 and
// leaves 10 behind, so a later start no longer finds the value that led to the message.
TEST_F(ShellProcess, InterruptedAutostartSave_IsReportedAndNeverRetried) {
    useIniBesideProgram();
    setUserValue(QStringLiteral("StartupOptionV4"), QStringLiteral("15"));
    const TResult r = run({});
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(r.Err.contains("The auto-start for the Background Scheduler could not be saved in the settings store."))
        << r.Err.constData();
    EXPECT_EQ(userValue(QStringLiteral("StartupOptionV4")), QStringLiteral("10"));
}

TEST_F(ShellProcess, ProfileVerbs_AddChangeRenameDelete) {
    useIniBesideProgram();
    TResult r = run({QStringLiteral("ADD"), QStringLiteral("/NEWNAME=P1"), QStringLiteral("/LEFT=/d/a"),
                     QStringLiteral("/RIGHT=/d/b"), QStringLiteral("/MODE=MOVE")});
    ASSERT_EQ(r.Code, 0) << r.Err.constData();
    {
        // A freshly built profile supplies the expected defaults, so the test need not repeat
        // their values. ADD must leave each setting the command line does not name as the
        // constructor sets it.
        TStoredProfile p, defaults;
        ASSERT_TRUE(loadProfile(QStringLiteral("P1"), p));
        EXPECT_EQ(p.StoredLeftPath, QStringLiteral("/d/a"));
        EXPECT_EQ(p.StoredRightPath, QStringLiteral("/d/b"));
        EXPECT_EQ(p.MoveFilesMode, mmMoveNormal);
        EXPECT_EQ(p.ExactMirrorDeletes, defaults.ExactMirrorDeletes);
        EXPECT_EQ(p.IgnoreSmallTimeDifferences, defaults.IgnoreSmallTimeDifferences);
        EXPECT_EQ(p.WarnDeleting, defaults.WarnDeleting);
    }

    r = run({QStringLiteral("CHANGE"), QStringLiteral("P1"), QStringLiteral("/MODE=EXACTMIRROR")});
    ASSERT_EQ(r.Code, 0) << r.Err.constData();
    {
        // CHANGE starts from the stored profile, so the paths given to ADD are still there. The
        // new mode replaces the old one as a whole: the move set by ADD goes back to mmCopy and
        // does not linger beside the mirror settings.
        TStoredProfile p;
        ASSERT_TRUE(loadProfile(QStringLiteral("P1"), p));
        EXPECT_EQ(p.StoredLeftPath, QStringLiteral("/d/a"));
        EXPECT_EQ(p.StoredRightPath, QStringLiteral("/d/b"));
        EXPECT_TRUE(p.ExactMirrorDeletes);
        EXPECT_TRUE(p.ExactMirrorOverwritesNewerFiles);
        EXPECT_EQ(p.MoveFilesMode, mmCopy);
    }

    EXPECT_EQ(run({QStringLiteral("CHANGE"), QStringLiteral("Missing"), QStringLiteral("/MODE=MOVE")}).Code, 2);

    ASSERT_EQ(run({QStringLiteral("RENAME"), QStringLiteral("P1"), QStringLiteral("P2")}).Code, 0);
    // Searches the whole file for the old name and not just for its opt_ key, so a leftover in
    // another section would show as well.
    EXPECT_FALSE(readAll(iniBesideProgram()).contains("P1"));
    EXPECT_TRUE(readAll(iniBesideProgram()).contains("opt_P2="));

    const QByteArray before = readAll(iniBesideProgram());
    // DELETE takes one profile name. With two it is refused with status 2, and the settings file
    // must stay the same apart from the startup stamp.
    r = run({QStringLiteral("DELETE"), QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(r.Code, 2);
    QByteArray after = readAll(iniBesideProgram());
    // Each start writes a new LastStartup value, so it is cut from both copies before they are
    // compared. The 30 bytes are the 12 of "LastStartup=" and the 18 that follow; both cuts have
    // to use the same length.
    after.replace(after.indexOf("LastStartup="), 30, "");
    QByteArray expected = before;
    expected.replace(expected.indexOf("LastStartup="), 30, "");
    EXPECT_EQ(after, expected);

    ASSERT_EQ(run({QStringLiteral("DELETE"), QStringLiteral("P2")}).Code, 0);
    const QByteArray ini = readAll(iniBesideProgram());
    EXPECT_FALSE(ini.contains("P1")) << ini.constData();
    EXPECT_FALSE(ini.contains("P2")) << ini.constData();
}

// A setting a verb cannot apply is refused by name, exit status 2, and nothing is stored; every key
// of the field table is taken by its long and its short name; the verb may stand anywhere.
TEST_F(ShellProcess, ProfileVerbs_RefuseWhatTheyCannotApplyAndFindTheVerbAnywhere) {
    useIniBesideProgram();
    // param is the switch given to ADD and named is the text the error must contain. For an
    // unknown or misspelt key that is the key; for a known key with a bad value it is the value,
    // as with "bogus" or "many".
    struct Refused {
        const char* param;
        const char* named;
    };
    for (const Refused c : {Refused{"/NoSuchField=1", "NoSuchField"}, Refused{"/ExactMirrorDelets=Yes", "ExactMirrorDelets"},
                            Refused{"/DeletedFileAction=bogus", "bogus"}, Refused{"/SCActions=scaDelete", "SCActions"},
                            Refused{"/Vestrel=maybe", "maybe"}, Refused{"/UADelPerc=many", "many"},
                            Refused{"/MODE=MIRROR", "MIRROR"}, Refused{"/NoSuchSwitch", "NoSuchSwitch"}}) {
        const QByteArray before = readAll(iniBesideProgram());
        const TResult r = run({QStringLiteral("ADD"), QStringLiteral("/NEWNAME=P1"), QStringLiteral("/LEFT=/d/a"),
                               QStringLiteral("/RIGHT=/d/b"), QString::fromLatin1(c.param)});
        EXPECT_EQ(r.Code, 2) << c.param << r.Err.constData();
        EXPECT_TRUE(r.Err.contains(c.named)) << c.param << r.Err.constData();
        EXPECT_FALSE(readAll(iniBesideProgram()).contains("opt_P1")) << c.param;
    }

    // Long and short keys, any case of a Boolean, an enumeration by its name.
    TResult r = run({QStringLiteral("/S"), QStringLiteral("ADD"), QStringLiteral("/NEWNAME=P1"),
                     QStringLiteral("/LEFT=/d/a"), QStringLiteral("/RIGHT=/d/b"), QStringLiteral("/UADelPerc=40"),
                     QStringLiteral("/Vestrel=yes"), QStringLiteral("/DeletedFileAction=scaDeletePermanently"),
                     QStringLiteral("/DCAction=dcaNothing")});
    ASSERT_EQ(r.Code, 0) << r.Err.constData();
    {
        TStoredProfile p;
        ASSERT_TRUE(loadProfile(QStringLiteral("P1"), p));
        // The same field is reached by two names: UADelPerc in this ADD,
        // UnattendedDeleteMaxPercent in the CHANGE that follows. The enumeration values are
        // checked against the constants, so a name that is accepted but mapped wrongly would fail
        // here.
        EXPECT_EQ(p.UnattendedDeleteMaxPercent, 40);
        EXPECT_TRUE(p.UseReferenceList);
        EXPECT_EQ(p.SCAction, scaDeletePermanently);
        EXPECT_EQ(p.DCAction, dcaNothing);
    }
    ASSERT_EQ(run({QStringLiteral("CHANGE"), QStringLiteral("P1"), QStringLiteral("/UnattendedDeleteMaxPercent=60")}).Code, 0);
    {
        TStoredProfile p;
        ASSERT_TRUE(loadProfile(QStringLiteral("P1"), p));
        EXPECT_EQ(p.UnattendedDeleteMaxPercent, 60);
    }
    // A refused change leaves the profile as it was.
    EXPECT_EQ(run({QStringLiteral("CHANGE"), QStringLiteral("P1"), QStringLiteral("/UADelPerc=70"),
                   QStringLiteral("/Vestrel=perhaps")})
                  .Code,
              2);
    {
        // The refused command carried a valid 70 before the bad Boolean. Reading 60 shows that the
        // switches are applied together or not at all, whatever their order.
        TStoredProfile p;
        ASSERT_TRUE(loadProfile(QStringLiteral("P1"), p));
        EXPECT_EQ(p.UnattendedDeleteMaxPercent, 60);
    }
    // The verb after a switch.
    r = run({QStringLiteral("/INI=") + iniBesideProgram(), QStringLiteral("DELETE"), QStringLiteral("P1")});
    EXPECT_EQ(r.Code, 0) << r.Err.constData();
    EXPECT_FALSE(readAll(iniBesideProgram()).contains("opt_P1"));
}

TEST_F(ShellProcess, RunVerb_CallsRunWithTheCommandLineProfile) {
    useIniBesideProgram();
    const TResult r =
        run({QStringLiteral("RUN"), QStringLiteral("/LEFT=/d/a"), QStringLiteral("/RIGHT=/d/b"), QStringLiteral("/U")});
    EXPECT_EQ(r.Code, 0) << r.Err.constData();
    const QByteArrayList runs = recordLines("RUN ");
    ASSERT_EQ(runs.size(), 1);
    // The whole line is compared: four flags, the run identifier, the name used for a profile
    // without one, and both paths. The first flag is true because of /U; the stored-profile runs
    // further down show it as false without that switch.
    EXPECT_EQ(runs.first(), QByteArray("RUN true false false true 536870913 name=(command line) left=/d/a right=/d/b"));
}

TEST_F(ShellProcess, RunVerb_RaisingRun_FailsTheRunAndReportsIt) {
    useIniBesideProgram();
    const TResult r = run({QStringLiteral("RUN"), QStringLiteral("/LEFT=/d/a"), QStringLiteral("/RIGHT=/d/b"),
                           QStringLiteral("/U")},
                          {{QStringLiteral("QUORVANTA_TEST_RUN_RAISES"), QStringLiteral("boom")}});
    EXPECT_EQ(r.Code, 1);
    EXPECT_TRUE(r.Err.contains("boom")) << r.Err.constData();
    // The error reaches the profile's report as well as standard error. This profile comes from
    // the command line and is not stored, so no rep_ entry may appear in the INI file; a stored
    // profile does get one.
    EXPECT_EQ(recordLines("REPORT "), QByteArrayList{"REPORT Error: boom"});
    EXPECT_FALSE(readAll(iniBesideProgram()).contains("rep_"));

    // "/S": the same failure, nothing shown.
    const TResult silent = run({QStringLiteral("RUN"), QStringLiteral("/S")},
                               {{QStringLiteral("QUORVANTA_TEST_RUN_RAISES"), QStringLiteral("boom")}});
    EXPECT_EQ(silent.Code, 1);
    EXPECT_TRUE(silent.Err.isEmpty()) << silent.Err.constData();
}

TEST_F(ShellProcess, RunSwitch_RunsTheNamedStoredProfilesInOrderAndExitsWithTheirOutcome) {
    // The lower-case backupX is there to be left out: "Backup*" must match by exact case and give
    // Backup1 and Backup2 alone. For the same reason /RUN=backup1 finds nothing.
    storeProfiles({QStringLiteral("Backup1"), QStringLiteral("Backup2"), QStringLiteral("backupX"),
                   QStringLiteral("My Profile")});
    struct TCase {
        QStringList Args;
        QList<QPair<QString, QString>> Env;
        int Code;
        QByteArrayList Runs;
        QByteArray ErrContains;  // empty: standard error must be empty
    };
    const QString raise = QStringLiteral("QUORVANTA_TEST_RUN_RAISES");
    // Status 2 means that no profile was run, and 1 that at least one was started but something
    // went wrong, such as a second name not being found. With /ID=2147483646 the first run gets
    // 2147483647; the second would need 2147483648, which no longer fits, so it ends in a range
    // error.
    const TCase cases[] = {
        {{QStringLiteral("/RUN=Backup*")},
         {},
         0,
         {"RUN false false false true 536870913 name=Backup1", "RUN false false false true 536870914 name=Backup2"},
         ""},
        {{QStringLiteral("/RUN=Backup*"), QStringLiteral("/U")},
         {},
         0,
         {"RUN true false false true 536870913 name=Backup1", "RUN true false false true 536870914 name=Backup2"},
         ""},
        {{QStringLiteral("/RUN=Nope*")}, {}, 2, {}, "Profile not found."},
        {{QStringLiteral("/RUN=Nope*"), QStringLiteral("/S")}, {}, 2, {}, ""},
        {{QStringLiteral("/RUN=Unknown")},
         {},
         2,
         {},
         "The profile specified on the command line, \"Unknown\", was not found."},
        {{QStringLiteral("/RUN=backup1")},
         {},
         2,
         {},
         "The profile specified on the command line, \"backup1\", was not found."},
        {{QStringLiteral("/RUN=Backup1"), QStringLiteral("/RUN=Zed")},
         {},
         1,
         {"RUN false false false true 536870913 name=Backup1"},
         "The profile specified on the command line, \"Zed\", was not found."},
        {{QStringLiteral("/RUNX=My%20Profile")}, {}, 0, {"RUN false false false true 536870913 name=My Profile"}, ""},
        // The identifier must stay a non-negative 32-bit number: the next run cannot start.
        {{QStringLiteral("/RUN=Backup*"), QStringLiteral("/ID=2147483646")},
         {},
         1,
         {"RUN false false false true 2147483647 name=Backup1"},
         "Range check error"},
        {{QStringLiteral("/RUN=Backup1")},
         {{QStringLiteral("QUORVANTA_TEST_RUN_FAILS"), QStringLiteral("1")}},
         1,
         {"RUN false false false true 536870913 name=Backup1"},
         ""},
        {{QStringLiteral("/RUN=Backup1")},
         {{raise, QStringLiteral("boom")}},
         1,
         {"RUN false false false true 536870913 name=Backup1"},
         "boom"},
    };
    for (const TCase& c : cases) {
        const std::string label = c.Args.join(u' ').toStdString();
        QFile::remove(path("record.txt"));
        const TResult r = run(c.Args, c.Env);
        EXPECT_EQ(r.Code, c.Code) << label << r.Err.constData();
        EXPECT_EQ(runCalls(), c.Runs) << label;
        // An empty expectation is the strict case: nothing at all may be written to standard
        // error. Testing contains("") instead would be true for any output.
        if (c.ErrContains.isEmpty())
            EXPECT_TRUE(r.Err.isEmpty()) << label << r.Err.constData();
        else
            EXPECT_TRUE(r.Err.contains(c.ErrContains)) << label << r.Err.constData();
        EXPECT_TRUE(r.Out.isEmpty()) << label << r.Out.constData();
    }
}

TEST_F(ShellProcess, RunSwitch_RaisingRun_StoresTheErrorAsTheProfilesReport) {
    storeProfiles({QStringLiteral("Backup1")});
    const TResult r = run({QStringLiteral("/RUN=Backup1")}, {{QStringLiteral("QUORVANTA_TEST_RUN_RAISES"), QStringLiteral("boom")}});
    EXPECT_EQ(r.Code, 1);
    // The user's exception display: the message, and details only on request.
    EXPECT_TRUE(r.Err.contains("boom")) << r.Err.constData();
    EXPECT_TRUE(r.Err.contains("Would you like to see more details on this error?")) << r.Err.constData();
    TStoredProfile p;
    ASSERT_TRUE(loadProfile(QStringLiteral("Backup1"), p));
    // The stored text begins with "ERROR:", while the report recorded for a command-line profile
    // begins with "Error:". The INI check below also fixes the section and key, so the report is
    // found where the profile loads it from.
    EXPECT_EQ(p.LastRunReport, QStringLiteral("ERROR: boom"));
    EXPECT_TRUE(readAll(iniBesideProgram()).contains("[Reports]\r\nrep_Backup1=ERROR: boom")) << readAll(iniBesideProgram()).constData();
}

TEST_F(ShellProcess, RunSwitch_ThroughTheRunEngine_LogsTheRunAndStoresItsReport) {
    // The log folder is made before the start, and its path goes into the Main section beside the
    // Logging value. QUORVANTA_TEST_REAL_RUN lets the run go through the engine, where the other
    // tests have the call merely recorded.
    QDir().mkpath(path("logs"));
    storeProfiles({QStringLiteral("Backup1")}, "[Main]\r\nLogging=3\r\nLogFolder=" + QFile::encodeName(path("logs")) + "\r\n");
    const TResult r = run({QStringLiteral("/RUN=Backup1"), QStringLiteral("/U")},
                          {{QStringLiteral("QUORVANTA_TEST_REAL_RUN"), QStringLiteral("1")}});
    // The profile's left path does not exist, so the run cannot go well.
    EXPECT_EQ(r.Code, 1) << r.Err.constData();
    EXPECT_TRUE(r.Err.contains("The following message is available from the profile run:")) << r.Err.constData();
    EXPECT_TRUE(r.Err.contains("This message can be avoided by adding the /S command line parameter")) << r.Err.constData();
    const QString report = QStringLiteral("can't access left path");
    const QStringList logs = QDir(path("logs")).entryList(QDir::Files);
    // One run must leave exactly one log. Its name carries the profile first and the short result
    // later, so a failure can be seen from the folder listing alone.
    ASSERT_EQ(logs.size(), 1) << logs.join(u'|').toStdString();
    EXPECT_TRUE(logs.first().startsWith(QStringLiteral("Backup1 - "))) << logs.first().toStdString();
    EXPECT_TRUE(logs.first().contains(QStringLiteral(" - ") + report + u' ')) << logs.first().toStdString();
    EXPECT_TRUE(logs.first().endsWith(QStringLiteral(".log"))) << logs.first().toStdString();
    const QByteArray log = readAll(path("logs/") + logs.first());
    for (const char* expected : {"Quorvanta v6 Beta 72, build 72\r\n", "\r\nRunning as : ", "\r\nSUMMARY\r\n",
                                 "\r\nShort Results: can't access left path ",
                                 "\r\nEmail Notification Settings:\r\nEmail Notification is OFF.\r\n"})
        EXPECT_TRUE(log.contains(expected)) << expected << "\n" << log.constData();
    TStoredProfile p;
    ASSERT_TRUE(loadProfile(QStringLiteral("Backup1"), p));
    // The report names the path and the system's reason after the short text.
    EXPECT_TRUE(p.LastRunReport.startsWith(report + QStringLiteral(" /"))) << p.LastRunReport.toStdString();
    EXPECT_GT(p.LastRun, 0);
}

// The program exports a stored profile for the pipes into a buffer that holds that profile alone.
TEST_F(ShellProcess, ProfileBufferOfTheRunningProgramHoldsTheStoredProfile) {
    storeProfiles({QStringLiteral("Backup1"), QStringLiteral("Backup2")});
    struct TCase {
        const char* Profile;
        const char* Expected;
    };
    const TCase cases[] = {
        {"Backup1", "opt=true other=false"},
        {"Nope", "size=0 opt=false other=false"},
    };
    for (const TCase& c : cases) {
        QFile::remove(path("record.txt"));
        const TResult r = run({QStringLiteral("/RUN=Backup1")}, {{QStringLiteral("QUORVANTA_TEST_EXPORT"), c.Profile}});
        EXPECT_EQ(r.Code, 0) << c.Profile << r.Err.constData();
        const QByteArrayList lines = recordLines("EXPORT ");
        ASSERT_EQ(lines.size(), 1) << c.Profile;
        // The size of an exported profile is not fixed, so just the end of the line is compared
        // and a size of 0 is ruled out separately. For the unknown name the size is part of the
        // expected text: the buffer has to be empty.
        EXPECT_TRUE(lines.first().endsWith(c.Expected)) << lines.first().constData();
        if (QByteArray(c.Profile) == "Backup1") {
            EXPECT_FALSE(lines.first().startsWith("EXPORT size=0 ")) << lines.first().constData();
        }
    }
    // The settings file still holds both profiles and no trace of an export.
    const QByteArray after = readAll(iniBesideProgram());
    EXPECT_TRUE(after.contains("opt_Backup1=") && after.contains("opt_Backup2="));
    // The export must not leave its working name behind in the user's settings file.
    EXPECT_FALSE(after.contains("qarnexport"));
}

TEST_F(ShellProcess, RunVerb_WithoutUnattended_IsRefusedForWantOfADisplay) {
    useIniBesideProgram();
    const TResult r = run({QStringLiteral("RUN"), QStringLiteral("/LEFT=/d/a"), QStringLiteral("/RIGHT=/d/b")});
    EXPECT_EQ(r.Code, 2);
    EXPECT_TRUE(r.Err.contains("The preview cannot be shown without a display. Add /U to run the profile unattended."))
        << r.Err.constData();
    // Status 2 and no RUN line: the refusal comes before the profile is run, so no file can have
    // been touched.
    EXPECT_TRUE(recordLines("RUN ").isEmpty());

    // Run answering false fails the verb.
    const TResult failed = run({QStringLiteral("RUN"), QStringLiteral("/U")},
                               {{QStringLiteral("QUORVANTA_TEST_RUN_FAILS"), QStringLiteral("1")}});
    EXPECT_EQ(failed.Code, 1);
}

TEST_F(ShellProcess, IdSwitch_SetsTheCounterUnlessTheNextIdIsNoPositive32BitNumber) {
    useIniBesideProgram();
    struct TCase {
        const char* Id;
        const char* Expected;
    };
    // The counter takes the given number and the run gets the next one, so 100 gives 101. After
    // 2147483647 the next would not fit in 32 bits, after -5 it would be -4, and "x" is no number;
    // these three are ignored and the run gets 536870913, as without the switch.
    for (const TCase& c : {TCase{"2147483647", "536870913"}, TCase{"100", "101"}, TCase{"x", "536870913"},
                           TCase{"-5", "536870913"}}) {
        QFile::remove(path("record.txt"));
        ASSERT_EQ(run({QStringLiteral("RUN"), QStringLiteral("/ID=") + QLatin1String(c.Id), QStringLiteral("/U")}).Code, 0);
        const QByteArrayList runs = recordLines("RUN ");
        ASSERT_EQ(runs.size(), 1) << c.Id;
        // Cut at spaces, the line has RUN at index 0, the four flags at 1 to 4 and the identifier
        // at 5. The name may contain spaces but comes later, so it does not shift the count.
        EXPECT_EQ(runs.first().split(' ').at(5), QByteArray(c.Expected)) << c.Id;
    }
}

TEST_F(ShellProcess, GuiTiming_NeverFollowsAPlantedLink) {
    useIniBesideProgram();
    writeFile(path("target.txt"), "untouched");
    // The link has the very name the program uses for its timing log in TMPDIR. Opening that name
    // in the usual way would follow it and write into target.txt.
    ASSERT_EQ(::symlink(QFile::encodeName(path("target.txt")).constData(),
                        QFile::encodeName(path("tmp/qarnguitiming.log")).constData()),
              0);
    EXPECT_EQ(run({QStringLiteral("/GUITIMING")}).Code, 0);
    EXPECT_EQ(readAll(path("target.txt")), QByteArray("untouched"));

    // Without a planted link the log is made, private to its owner.
    QFile::remove(path("tmp/qarnguitiming.log"));
    EXPECT_EQ(run({QStringLiteral("/GUITIMING")}).Code, 0);
    struct stat st {};
    // lstat looks at the name itself. With stat, a link to a regular file would pass the S_ISREG
    // check below.
    ASSERT_EQ(::lstat(QFile::encodeName(path("tmp/qarnguitiming.log")).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ShellProcess, ProfileListUpdate_IsSentUnlessDutp) {
    useIniBesideProgram();
    // With this variable set, the test program records what it sends to other programs as SEND
    // lines. Adding one profile sends one update; /DUTP stores the profile as well but sends none.
    const QList<QPair<QString, QString>> pipe{{QStringLiteral("QUORVANTA_TEST_PIPE"), QStringLiteral("1")}};
    ASSERT_EQ(run({QStringLiteral("ADD"), QStringLiteral("/NEWNAME=P1")}, pipe).Code, 0);
    EXPECT_EQ(recordLines("SEND ").size(), 1);
    QFile::remove(path("record.txt"));
    ASSERT_EQ(run({QStringLiteral("ADD"), QStringLiteral("/NEWNAME=P2"), QStringLiteral("/DUTP")}, pipe).Code, 0);
    EXPECT_TRUE(recordLines("SEND ").isEmpty());
}

TEST_F(ShellProcess, DebugCheckpoints_RecordBuildAndLocation) {
    useIniBesideProgram();
    // The variable removed by environment() is put back for this run. The checkpoint files land in
    // the redirected temporary folder, and since their names are not fixed the test joins whatever
    // matches ZQCP-*.log.
    ASSERT_EQ(run({}, {{QStringLiteral("QUORVANTADEBUG"), QStringLiteral("1")}}).Code, 0);
    QByteArray all;
    for (const QFileInfo& f : QDir(path("tmp")).entryInfoList({QStringLiteral("ZQCP-*.log")}, QDir::Files))
        all += readAll(f.absoluteFilePath());
    EXPECT_TRUE(all.contains("Build Number 72")) << all.constData();
    EXPECT_TRUE(all.contains("RegOpt=1")) << all.constData();
}

TEST_F(ShellProcess, StopTimer_RecordsWhetherTheSchedulerRanRecently) {
    // Stamps are tick counts in milliseconds cut to 32 bits. The unsigned type keeps the
    // subtractions below well defined even shortly after a system start, where now - 1260000 wraps
    // round.
    const uint32_t now = uint32_t(TickCount64());
    struct TCase {
        const char* Label;
        bool HasStamp;
        uint32_t Stamp;
        int Expected;
    };
    // With now at 5000000, a stamp of 4999000 is one second old and gives 1, while 3740000 is 21
    // minutes old and gives 0. A stamp of 5600000 lies ahead of the clock and must not count as
    // recent.
    const TCase cases[] = {
        {"no stamp", false, 0, 0},
        {"stamped a second ago", true, now - 1000, 1},
        {"stamped 21 minutes ago", true, now - 1260000, 0},
        {"stamp in the future", true, now + 600000, 0},
    };
    for (const TCase& c : cases) {
        {
            // The inner block closes the key before the program starts, so the child finds the
            // value written and the key free.
            TAnsiRegistry reg;
            reg.SetRootKey(HKEY_CURRENT_USER);
            ASSERT_TRUE(reg.OpenKey("Software\\Quorvanta", true));
            if (c.HasStamp)
                reg.WriteInteger("BackgroundSchedulerRunning", int32_t(c.Stamp));
            else
                reg.DeleteValue("BackgroundSchedulerRunning");
        }
        const TResult r = run({QStringLiteral("/stoptimer")});
        EXPECT_EQ(r.Code, 0) << c.Label;
        EXPECT_TRUE(r.Out.isEmpty()) << c.Label;
        TAnsiRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Quorvanta"));
        // The answer replaces the stamp under the same name: after /stoptimer the value is 0 or 1
        // and no longer a time. It is written even when there was no stamp before.
        EXPECT_EQ(reg.ReadInteger("BackgroundSchedulerRunning"), c.Expected) << c.Label;
    }
}

TEST_F(ShellProcess, PreActions_AreRecognisedOnlyWhereAndHowTheyAreWritten) {
    struct TCase {
        QStringList Args;
        bool Ends;
    };
    // /FIXVS counts when a folder and a file name follow, not another switch. /UNINSTALL has no
    // effect behind /U, while /AUTORUNOFF works in any place, and /autorunon is ignored because of
    // its case.
    const TCase cases[] = {
        {{QStringLiteral("/FIXVS"), QStringLiteral("/x")}, false},
        {{QStringLiteral("/FIXVS"), path("nowhere"), QStringLiteral("f.ini")}, true},
        {{QStringLiteral("/U"), QStringLiteral("/UNINSTALL")}, false},
        {{QStringLiteral("/autorunon")}, false},
        {{QStringLiteral("/U"), QStringLiteral("/AUTORUNOFF")}, true},
    };
    useIniBesideProgram();
    for (const TCase& c : cases) {
        const TResult r = run(c.Args);
        EXPECT_EQ(r.Code, 0) << c.Args.join(u' ').toStdString();
        // The exit status is 0 either way, so output is what tells them apart: a pre-action ends
        // in silence, and a normal start prints its line.
        EXPECT_EQ(r.Out.isEmpty(), c.Ends) << c.Args.join(u' ').toStdString() << r.Out.constData();
    }
}

TEST_F(ShellProcess, StartPassword_WithoutAnyoneToAnswer_EndsTheProgram) {
    useIniBesideProgram();
    // The password is stored in the program's own scrambled form, since plain text would not be
    // what the program expects to read. PasswordType then decides what it protects: 2 the start
    // itself, 1 just the editing of profiles.
    setUserValue(QStringLiteral("ProgramPassword"), QString::fromLatin1(ScrambleWithLength("secret", false)));
    {
        TAnsiRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("Software\\Quorvanta", true));
        reg.WriteInteger("PasswordType", 2);
    }
    TResult r = run({QStringLiteral("ADD"), QStringLiteral("/NEWNAME=P1")});
    EXPECT_EQ(r.Code, 2);
    EXPECT_TRUE(r.Err.contains("You must enter a password to start this program.")) << r.Err.constData();
    EXPECT_FALSE(readAll(iniBesideProgram()).contains("opt_P1"));

    // Editing protected only: the program starts, but no profile is stored.
    {
        TAnsiRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("Software\\Quorvanta", true));
        reg.WriteInteger("PasswordType", 1);
    }
    r = run({QStringLiteral("ADD"), QStringLiteral("/NEWNAME=P1")});
    // The status is 2 again, so the missing opt_P1 entry is the check that matters: a program that
    // starts must still refuse to store the profile.
    EXPECT_EQ(r.Code, 2);
    EXPECT_FALSE(readAll(iniBesideProgram()).contains("opt_P1"));
}

// Without a display the program makes no GUI application object: the X11 platform forced on it
// would end the process at once if it tried. With a display named, it does try.
TEST_F(ShellProcess, ProgramMakesAGuiApplicationOnlyWithADisplay) {
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The lambda holds env by reference, so the DISPLAY inserted further down applies to the
    // second call. It starts the shipped program and not the linked test program, with a
    // pre-action that ends quickly.
    auto start = [&] {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(path("home"));
        p.start(QStringLiteral(QUORVANTA_BIN), {QStringLiteral("/AUTORUNOFF")});
        EXPECT_TRUE(p.waitForFinished(60000));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    EXPECT_EQ(start(), 0);
    // A display nobody serves: the window tests' own X servers take numbers from 90 to 399, and
    // one of them may be running beside this test.
    int display = 4093;
    // An X server with number n owns a lock file and a socket named after it. Either one means the
    // number is taken, so the search moves on until both are absent.
    while (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)) ||
           QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
        ++display;
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    // Qt ends the process when the xcb platform cannot reach its display. A crash comes back from
    // the lambda as -1 and an orderly error as another number; both count as having tried.
    EXPECT_NE(start(), 0);
}

// ldd also lists the libraries that other libraries pull in, so an indirect link to Widgets is
// seen too. If ldd does not start or finish, the answer is empty.
QByteArray linkedLibraries(const char* Program) {
    QProcess p;
    p.start(QStringLiteral("ldd"), {QString::fromUtf8(Program)});
    if (!p.waitForFinished(30000)) return {};
    return p.readAllStandardOutput();
}

// The window program beside the program shows the windows through Qt Widgets; the program users
// start and the engine libraries (which the test program links without the windows) reach neither
// Widgets nor Gui.
TEST(ShellProgram, LinksWidgetsOnlyInTheWindowProgram) {
    const QByteArray windowProgram =
        QFile::encodeName(QFileInfo(QStringLiteral(QUORVANTA_BIN)).absolutePath() + QStringLiteral("/quorvanta-windows"));
    const QByteArray windows = linkedLibraries(windowProgram.constData());
    EXPECT_TRUE(windows.contains("libQt6Widgets")) << windows.constData();
    const QByteArray program = linkedLibraries(QUORVANTA_BIN);
    // The check for libQt6Core comes first on purpose: an empty listing would satisfy both
    // EXPECT_FALSE lines, and this one makes it fail.
    EXPECT_TRUE(program.contains("libQt6Core")) << program.constData();
    EXPECT_FALSE(program.contains("Widgets")) << program.constData();
    EXPECT_FALSE(program.contains("Gui")) << program.constData();
    const QByteArray engine = linkedLibraries(QUORVANTA_APP_TESTPROG);
    EXPECT_TRUE(engine.contains("libQt6Core")) << engine.constData();
    EXPECT_FALSE(engine.contains("Widgets")) << engine.constData();
    EXPECT_FALSE(engine.contains("Gui")) << engine.constData();
}

}  // namespace
