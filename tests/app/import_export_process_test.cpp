// "/IMPORT=" and "/EXPORTRIGHTPATHS=" as the program started without a display carries them out.
#include "app/app_profile.h"
#include "app/profile_import_export.h"
#include "app/sync_main.h"

#include "foundation/ini_file.h"
#include "foundation/registry.h"
#include "foundation/settings_store.h"
#include "platform/registry_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A profile whose Run does nothing and reports success, so the tests can build, store and read
// back profiles while a run started on one of them copies nothing.
class TIpNoRun : public tProfile {
public:
    using tProfile::tProfile;
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

// A file that cannot be opened gives the same empty result as an empty file, so a caller sees a
// missing output only through its own check of the content.
QByteArray ipRead(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Two processes meet here through files alone. This process prepares the settings below tmp_,
// run() starts the program as a child whose folders all lie there too, and the test then reads
// what the child left behind. Settings have to be written out and released here before run(), and
// results are read through a newly opened file afterwards.
class ImportExportProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        for (const char* d : {"root/registry", "prog", "home", "config", "tmp", "data"}) QDir().mkpath(path(d));
        program_ = path("prog/quorvanta");
        // The program needs a path of its own in prog/, because ini() names the INI file beside
        // it. A hard link gives that without copying; it fails across file systems, for example,
        // and then a real copy is made.
        if (::link(QUORVANTA_APP_TESTPROG, QFile::encodeName(program_).constData()) != 0) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVANTA_APP_TESTPROG), program_));
        }
        SetRegistryRootFolder(path("root/registry"));
    }
    // The INI pointers and the registry root are process-wide, so they are put back here, before
    // tmp_ deletes the folders they refer to and before another test starts.
    void TearDown() override {
        useIni(QString());
        SetRegistryRootFolder(QString());
    }

    QString path(const QString& Rel) const { return tmp_.path() + u'/' + Rel; }
    QString ini() const { return path("prog/Quorvanta.ini"); }

    // This process reads and writes the INI file File (none: back to no settings).
    void useIni(const QString& File) {
        if (File.isEmpty()) {
            ZQUseIniWrite = TZQIniPtr();
            ZQUseIniRead.reset();
            SetSettingsIniPath(SettingsRegistryMark);
            return;
        }
        // One object serves both reading and writing, so the two cannot refer to different files.
        TZQIniPtr i = std::make_shared<TZQIniFile>(File);
        ZQUseIniWrite = i;
        ZQUseIniRead = i;
        SetSettingsIniPath(File);
    }
    // The tests use "1" for settings in the INI file beside the program and "0" for registry mode.
    // The value goes below the registry root that SetUp chose, not into the user's own settings.
    void choosePreferences(const QByteArray& Code) {
        TAnsiRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("Software\\Quorvanta", true));
        reg.WriteString("Preferences", Code);
    }
    void chooseIniBesideProgram() {
        choosePreferences("1");
        QFile f(ini());
        // Append keeps profiles already in the file; the section line is written only into an
        // empty one, so calling this before or after storing profiles does no harm.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        if (f.size() == 0) f.write("[Main]\r\n");
    }

    // Profiles stored in File, each with the right path /r/<name>.
    void storeIn(const QString& File, const QStringList& Names) {
        useIni(File);
        for (const QString& name : Names) {
            TIpNoRun p(nullptr, name);
            p.StoredLeftPath = QStringLiteral("/l");
            p.StoredRightPath = QStringLiteral("/r/") + name;
            ASSERT_TRUE(p.SaveToRegistry());
        }
        // The values must reach the disk before useIni drops the object, since the child process
        // can read only the file. If an assertion above leaves early, TearDown still resets the
        // settings.
        ZQUseIniWrite.load()->UpdateFile();
        useIni(QString());
    }
    // Opens the file anew, so it sees what the child wrote. It tells only whether the profile can
    // be read, not whether its fields are right.
    bool storedIn(const QString& File, const QString& Name) {
        useIni(File);
        TIpNoRun p(nullptr, Name);
        const bool ok = p.ReadFromRegistry(false, false);
        useIni(QString());
        return ok;
    }
    // An XML export of the profiles, made from a configuration of their own.
    QString xmlExportOf(const QStringList& Names) {
        // Source and export both lie in data/, which filesHolding skips; otherwise the profile
        // names in them would look like imported ones.
        const QString source = path("data/source.ini");
        storeIn(source, Names);
        useIni(source);
        TFSyncMain main({}, [](const QString& Name) { return std::make_unique<TIpNoRun>(nullptr, Name); }, nullptr);
        struct THost : IProfileExportHost {
            QStringList Rows;
            QString File;
            bool AskExportOptions(TExportOptions& O) override {
                // Format 2 is XML; the other options keep their defaults.
                O.Format = 2;
                return true;
            }
            QString AskExportFileName(const QString&) override { return File; }
            QStringList ChosenProfileNames(bool) override { return Rows; }
        } host;
        host.Rows = Names;
        host.File = path("data/profiles.xml");
        const int n = DoExportProfiles(main, &host, false, QString(), QString(), false);
        useIni(QString());
        EXPECT_EQ(n, Names.size());
        return host.File;
    }

    struct TIpResult {
        // Stays -1 when the program does not start, does not finish in time or crashes, so such a
        // run cannot pass for exit code 0.
        int Code = -1;
        QByteArray Out, Err;
    };
    TIpResult run(const QStringList& Args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUORVANTADEBUG"));
        // Without either display variable the child has no X11 or Wayland session to connect to,
        // even when the tests run on a desktop.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Home, configuration and temporary files are all sent below tmp_, which keeps the user's
        // own files out of the test and lets filesHolding find whatever the child writes there.
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("TMPDIR"), path("tmp"));
        env.insert(QStringLiteral("QUORVANTA_TEST_ROOT"), path("root"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(path("home"));
        p.start(program_, Args);
        TIpResult r;
        // On a timeout the result is returned with Code -1 and no output; the destructor of p then
        // kills a child that is still running.
        if (!p.waitForStarted(30000) || !p.waitForFinished(60000)) return r;
        r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.Out = p.readAllStandardOutput();
        r.Err = p.readAllStandardError();
        return r;
    }
    // Every file below the test folder except the source data that holds Needle.
    QStringList filesHolding(const QByteArray& Needle) {
        QStringList found;
        QDirIterator it(tmp_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (!f.contains(QStringLiteral("/data/")) && ipRead(f).contains(Needle)) found << f;
        }
        return found;
    }

    QTemporaryDir tmp_;
    QString program_;
};

TEST_F(ImportExportProcess, ImportSwitch_StoresEveryProfileInIniModeSilently) {
    // The profiles exist only in data/ at this point, so finding them in ini() afterwards shows
    // that the child stored them.
    const QString xml = xmlExportOf({QStringLiteral("Imp1"), QStringLiteral("Imp2")});
    chooseIniBesideProgram();
    const TIpResult r = run({QStringLiteral("/IMPORT=") + xml});
    EXPECT_EQ(r.Code, 0) << r.Err.constData();
    EXPECT_TRUE(r.Out.isEmpty()) << r.Out.constData();
    EXPECT_TRUE(r.Err.isEmpty()) << r.Err.constData();
    EXPECT_TRUE(storedIn(ini(), QStringLiteral("Imp1")));
    EXPECT_TRUE(storedIn(ini(), QStringLiteral("Imp2")));
}

TEST_F(ImportExportProcess, ImportSwitch_InRegistryModeStoresNothing) {
    const QString xml = xmlExportOf({QStringLiteral("Imp1")});
    choosePreferences("0");
    const TIpResult r = run({QStringLiteral("/IMPORT=") + xml});
    EXPECT_EQ(r.Code, 0) << r.Err.constData();
    EXPECT_FALSE(r.Err.contains("Not supported yet")) << r.Err.constData();
    // "opt_Imp1" is the key an INI file would hold for the profile. The search goes through every
    // folder given to the child, so a profile stored in an unexpected place fails the test as
    // well.
    EXPECT_EQ(filesHolding("opt_Imp1"), QStringList{}) << filesHolding("opt_Imp1").join(u' ').toStdString();
}

TEST_F(ImportExportProcess, ExportRightPathsSwitch_WritesOneLinePerProfile) {
    chooseIniBesideProgram();
    storeIn(ini(), {QStringLiteral("A"), QStringLiteral("B")});
    const QString out = path("home/rights.txt");
    const TIpResult r = run({QStringLiteral("/EXPORTRIGHTPATHS=") + out});
    EXPECT_EQ(r.Code, 0) << r.Err.constData();
    EXPECT_TRUE(r.Out.isEmpty()) << r.Out.constData();
    QList<QByteArray> lines = ipRead(out).split('\n');
    // Line ends, blank lines and order are evened out: the test asks only for one right path per
    // profile.
    for (QByteArray& l : lines) l = l.trimmed();
    lines.removeAll(QByteArray());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (QList<QByteArray>{"/r/A", "/r/B"}));
}

}  // namespace
