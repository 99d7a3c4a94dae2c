/*
 * Checks where settings files are looked for, created, moved and repaired, and how folder names
 * and environment references are resolved. The fixture redirects the program folder, all-users
 * folder, drive root, shell-folder keys and registry into a temporary folder, then restores the
 * global settings afterwards. Tests change the shared keys or the installed locations, call one
 * lookup and compare paths or file sizes. A derived fixture adds a virtualized root with its
 * store, for the repair that chooses between a file and its redirected copy.
 */
#include "foundation/config_locations.h"

#include "foundation/shell_execute.h"
#include "foundation/shell_folders.h"
#include "platform/temp_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Sets an environment variable for one test and puts the old state back.
class TScopedEnv {
public:
    // A null value means the variable must be unset during the test. had_ is kept apart from old_
    // because qgetenv returns an empty array both for an unset variable and for one set to
    // nothing.
    TScopedEnv(const char* name, const QByteArray* value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~TScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    // A copy would put the old state back a second time, possibly over a newer value.
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Both shell-folder keys as a test wants them.
struct TKeys {
    TShellFolderKey Shell, User;
};

// Values given to a key that does not open let a test prove that they are ignored.
TShellFolderKey Key(bool opens, QList<QPair<QString, QString>> values = {}) {
    TShellFolderKey k;
    k.Opens = opens;
    k.Values = std::move(values);
    return k;
}

// Global so that a sleep hook without captures can reach it; SetUp clears it for each test.
std::vector<int> gPauses;
void RecordPause(int ms) { gPauses.push_back(ms); }

// Every place lies in a temporary folder: the program, the all-users folder, the drive root and
// the two shell-folder keys.
class ConfigLocationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The folders must exist beforehand because Write and the code under test place files in
        // them.
        for (const char* sub : {"prog", "allusers", "root", "appdata", "docs", "userdata"}) ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromLatin1(sub)));
        // The registry is kept in the temporary folder too, so tests neither see nor change the
        // user's own keys.
        SetRegistryRootFolder(dir.filePath(u"registry"_s));
        SetSettingsRegKey(QString());
        keys = std::make_shared<TKeys>();
        keys->Shell = Key(true, {{u"AppData"_s, Path(u"appdata")}, {u"Personal"_s, Path(u"docs")}});
        keys->User = Key(true, {{u"AppData"_s, Path(u"userdata")}});
        TConfigLocations where;
        where.ProgramFile = Path(u"prog/quorvanta");
        where.AllUsersFolder = Path(u"allusers");
        where.DriveRoot = Path(u"root");
        // The hook holds its own shared pointer to the same keys. A test can therefore assign
        // keys->Shell or keys->User later and the next lookup sees it, without installing the
        // locations again.
        std::shared_ptr<TKeys> k = keys;
        where.ShellFolders = [k](bool user) { return user ? k->User : k->Shell; };
        SetConfigLocations(where);
        gPauses.clear();
        SetSettingsSleep(RecordPause);
    }
    // These settings are global and would otherwise leak into the next test, pointing at a folder
    // that is deleted with this fixture.
    void TearDown() override {
        SetConfigLocations(TConfigLocations());
        SetSettingsSleep(nullptr);
        SetSettingsRegKey(QString());
        MainWindowCreated = false;
        SetRegistryRootFolder(QString());
    }
    QString Path(QStringView rel) const { return dir.filePath(rel.toString()); }
    // The age is counted back from now, so a larger value makes an older file.
    void Write(const QString& rel, int size, qint64 ageSeconds = 0) const {
        QFile f(Path(rel));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(f).path()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
        // The data must reach the file before its time is set; a later write from the buffer would
        // replace the chosen time with the current one.
        ASSERT_TRUE(f.flush());
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    }
    qint64 SizeOf(const QString& rel) const {
        const QFileInfo fi(Path(rel));
        // -1 tells a missing file from an empty one and matches the -1 that marks a missing file
        // in the case tables.
        return fi.exists() ? fi.size() : -1;
    }

    QTemporaryDir dir;
    std::shared_ptr<TKeys> keys;
};

TEST_F(ConfigLocationsTest, DefaultsAreTheLinuxPlaces) {
    // Puts the built-in defaults in place of the fixture's redirected locations.
    SetConfigLocations(TConfigLocations());
    EXPECT_EQ(GetAllUsersDataFolder(), u"/var/lib/quorvanta"_s);
    EXPECT_EQ(GetAllUsersDataPath(u"x"_s), u"/var/lib/quorvanta/x"_s);

    const QByteArray home = dir.path().toLocal8Bit();
    const QByteArray config = dir.filePath(u"cfg"_s).toLocal8Bit();
    const QByteArray relative = "relative/cfg";
    TScopedEnv homeEnv("HOME", &home);
    struct Case {
        const QByteArray* xdg;
        QString appData;
    };
    // Only an absolute XDG_CONFIG_HOME is honoured; an unset or relative one leads to .config
    // below HOME.
    const Case cases[] = {
        {&config, dir.filePath(u"cfg"_s)},
        {nullptr, dir.filePath(u".config"_s)},
        {&relative, dir.filePath(u".config"_s)},
    };
    for (const Case& c : cases) {
        // Scoped to one pass of the loop, so each case starts from the original variable.
        TScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(GetAppDataFolder(), c.appData);
        const TShellFolderKey key = DesktopShellFolders(false);
        EXPECT_TRUE(key.Opens);
        QString local;
        // The lower-case name must be found, so value names are matched without regard to case.
        EXPECT_TRUE(key.Value(u"local appdata"_s, local));
    }

    // The documents folder of the user-dirs file is "Personal".
    TScopedEnv xdg("XDG_CONFIG_HOME", &config);
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"cfg"_s)));
    QFile dirs(dir.filePath(u"cfg/user-dirs.dirs"_s));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
    dirs.close();
    EXPECT_EQ(GetPersonalFolder(), dir.filePath(u"Papers"_s));
    EXPECT_EQ(GetShellFolderPath(u"My Music"_s), dir.filePath(u"Tunes"_s));
    // The user-dirs file has no entry for this name, so it becomes a subfolder of the documents
    // folder, Papers.
    EXPECT_EQ(GetShellFolderPath(u"Favorites"_s), dir.filePath(u"Papers/Favorites"_s));
}

TEST_F(ConfigLocationsTest, ExpandEnvVars_ReplacesSetVariablesAndTheWindowsStandIns) {
    const QByteArray value = "val";
    const QByteArray tmp = dir.filePath(u"tmp"_s).toLocal8Bit();
    const QByteArray home = dir.filePath(u"home"_s).toLocal8Bit();
    TScopedEnv set("QUORVANTA_TEST_VALUE", &value);
    TScopedEnv unset("QUORVANTA_TEST_UNSET", nullptr);
    TScopedEnv appData("APPDATA", nullptr);
    TScopedEnv temp("TEMP", nullptr);
    TScopedEnv tmpVar("TMP", nullptr);
    TScopedEnv tmpDir("TMPDIR", &tmp);
    TScopedEnv homeEnv("HOME", &home);
    TScopedEnv profile("USERPROFILE", nullptr);
    TScopedEnv allUsers("ALLUSERSPROFILE", nullptr);
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {u"%QUORVANTA_TEST_VALUE%/a"_s, u"val/a"_s},
        {u"%QUORVANTA_TEST_UNSET%/a"_s, u"%QUORVANTA_TEST_UNSET%/a"_s},
        {u"%quorvanta_test_value%"_s, u"%quorvanta_test_value%"_s},
        {u"50% of %QUORVANTA_TEST_VALUE%"_s, u"50% of val"_s},
        {u"%%QUORVANTA_TEST_VALUE%%"_s, u"%val%"_s},
        {u"no reference"_s, u"no reference"_s},
        {u"%APPDATA%\\name"_s, Path(u"appdata") + u"\\name"_s},
        {u"%AppData%/a/%APPDATA%"_s, Path(u"appdata") + u"/a/"_s + Path(u"appdata")},
        {u"%TEMP%/QarnExceptions.log"_s, Path(u"tmp") + u"/QarnExceptions.log"_s},
        {u"%tmp%"_s, Path(u"tmp")},
        {u"%USERPROFILE%/x"_s, Path(u"home") + u"/x"_s},
        {u"%ALLUSERSPROFILE%"_s, Path(u"allusers")},
    };
    for (const Case& c : cases) {
        QString s = c.in;
        // Success is reported even when nothing was replaced, as with the text that has no
        // reference.
        EXPECT_TRUE(ExpandEnvVarsInPlace(s));
        EXPECT_EQ(s, c.out) << c.in.toStdString();
        EXPECT_EQ(ExpandEnvVars(c.in), c.out);
    }

    // A variable the environment sets wins over the stand-in.
    const QByteArray ownTemp = "/scratch";
    // These objects are destroyed before the ones above, so the variable first returns to unset
    // and then to its value from before the test.
    TScopedEnv setTemp("TEMP", &ownTemp);
    const QByteArray ownAppData = "/roaming";
    TScopedEnv setAppData("APPDATA", &ownAppData);
    EXPECT_EQ(ExpandEnvVars(u"%TEMP%|%APPDATA%"_s), u"/scratch|/roaming"_s);
}

TEST_F(ConfigLocationsTest, ShellExecuteProcess_ExpandsTheProgramLikeExpandEnvVars) {
    const QByteArray scripts = dir.path().toLocal8Bit();
    TScopedEnv profile("USERPROFILE", nullptr);
    TScopedEnv home("HOME", &scripts);
    QFile script(Path(u"run.sh"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 3\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const intptr_t process = ShellExecuteProcess(u"%USERPROFILE%/run.sh"_s, QString(), false, true, false);
    ASSERT_NE(process, NoProcessHandle);
    // Starts as STILL_ACTIVE so that the loop polls until the script's code appears; the script's
    // 3 differs from that value, so the loop can end.
    uint32_t code = STILL_ACTIVE;
    while (GetExitCodeProcess(process, code) && code == STILL_ACTIVE) QThread::msleep(5);
    EXPECT_EQ(code, 3u);
    // The handle is released only after the exit code has been read through it.
    CloseProcessHandle(process);
}

TEST_F(ConfigLocationsTest, GetAppDataFolder_FallsBackFromKeyToKeyToTheProgramFolder) {
    struct Case {
        const char* what;
        TShellFolderKey shell, user;
        QString result;
    };
    // The shell key is asked first, then the user key, then the program folder with a trailing
    // slash. A closed key, a missing value and an empty value all move the search on. Here a
    // closed shell key still lets the user key answer, whereas CreateAppDataIni gives up.
    const Case cases[] = {
        {"shell key", Key(true, {{u"appdata"_s, u"/a"_s}}), Key(true, {{u"AppData"_s, u"/u"_s}}), u"/a"_s},
        {"value missing", Key(true, {{u"Personal"_s, u"/p"_s}}), Key(true, {{u"AppData"_s, u"/u"_s}}), u"/u"_s},
        {"shell key closed", Key(false, {{u"AppData"_s, u"/a"_s}}), Key(true, {{u"AppData"_s, u"/u"_s}}), u"/u"_s},
        {"nothing", Key(true), Key(false), Path(u"prog") + u'/'},
        {"empty value", Key(true, {{u"AppData"_s, QString()}}), Key(true), Path(u"prog") + u'/'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keys->Shell = c.shell;
        keys->User = c.user;
        EXPECT_EQ(GetAppDataFolder(), c.result);
    }
}

TEST_F(ConfigLocationsTest, AllUsersDataPathIsTheFolderJoinedWithoutNormalization) {
    const QByteArray value = "sub";
    TScopedEnv set("QUORVANTA_TEST_SUB", &value);
    EXPECT_EQ(GetAllUsersDataPath(u"x"_s), Path(u"allusers/x"));
    // The variable is expanded but the doubled slash stays, as the path is joined without being
    // tidied.
    EXPECT_EQ(GetAllUsersDataPath(u"a//%QUORVANTA_TEST_SUB%"_s), Path(u"allusers") + u"/a//sub"_s);
    EXPECT_EQ(GetAllUsersDataFolder(), Path(u"allusers"));
}

TEST_F(ConfigLocationsTest, CreateIniBesideExe_TakesTheFirstExistingNameElseTheFirstName) {
    const QStringList names = {u"N1"_s, u"N2"_s};
    // Neither file exists, so the first name is returned. No file appears on disk yet, or the next
    // check would find N1.ini and not N2.ini.
    EXPECT_EQ(CreateIniBesideExe(names, false, NewIniObject<TZQMemIniFile>)->FileName(), Path(u"prog/N1.ini"));
    Write(u"prog/N2.ini"_s, 10);
    EXPECT_EQ(CreateIniBesideExe(names, false, NewIniObject<TZQMemIniFile>)->FileName(), Path(u"prog/N2.ini"));
    Write(u"prog/N1.ini"_s, 10);
    // Both files exist now, and the order of the list decides.
    EXPECT_EQ(CreateIniBesideExe(names, false, NewIniObject<TZQMemIniFile>)->FileName(), Path(u"prog/N1.ini"));
}

TEST_F(ConfigLocationsTest, CreateIniBesideExe_FindsTheOldFileInTheRootFolder) {
    // The real root folder is only looked at: nothing named like this exists there.
    TConfigLocations where = ConfigLocations();
    where.DriveRoot = u"/"_s;
    SetConfigLocations(where);
    // The unique name of the temporary folder makes the file name practically certain not to exist
    // in the real root.
    const QString name = u"quorvanta-test-absent-"_s + QFileInfo(dir.path()).fileName();
    EXPECT_EQ(CreateIniBesideExe({name}, true, NewIniObject<TZQIniFile>)->FileName(), Path(u"prog/") + name + u".ini"_s);
}

TEST_F(ConfigLocationsTest, CreateIniBesideExe_MigratesAnIniFileFromTheDriveRoot) {
    Write(u"root/N2.ini"_s, 123);
    Write(u"root/N3.ini"_s, 7);
    const QStringList names = {u"N1"_s, u"N2"_s, u"N3"_s};
    EXPECT_EQ(CreateIniBesideExe(names, false, NewIniObject<TZQMemIniFile>)->FileName(), Path(u"prog/N1.ini"));
    // With the second argument false the root is left alone.
    EXPECT_EQ(SizeOf(u"root/N2.ini"_s), 123);

    // N1 is missing in the root, so N2 is the first match and is moved beside the program under
    // the first name of the list. Its 123 bytes identify it; N3 stays, since one file is enough.
    const TZQIniPtr ini = CreateIniBesideExe(names, true, NewIniObject<TZQMemIniFile>);
    EXPECT_EQ(ini->FileName(), Path(u"prog/N1.ini"));
    EXPECT_EQ(SizeOf(u"prog/N1.ini"_s), 123);
    EXPECT_EQ(SizeOf(u"root/N2.ini"_s), -1);
    EXPECT_EQ(SizeOf(u"root/N3.ini"_s), 7);
}

TEST_F(ConfigLocationsTest, CreateAllUsersIni_MakesTheFolderAndCreatesTheFilePrivately) {
    const TZQIniPtr ini = CreateAllUsersIni(u"Quorvanta"_s, NewIniObject<TZQMemIniFile>);
    EXPECT_EQ(ini->FileName(), Path(u"allusers/Quorvanta/Quorvanta.ini"));
    EXPECT_TRUE(QFileInfo(Path(u"allusers/Quorvanta")).isDir());
    ini->WriteString("Main", "Password", "scrambled");
    // The memory-based object is told to write its values out, so that the file exists for the
    // check of its mode.
    ini->UpdateFile();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ini->FileName()).constData(), &st), 0);
    // Only the owner may read and write the file, since it can hold a password entry.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigLocationsTest, CreateAppDataIni_AndGetAppDataFilePath_SearchBothKeys) {
    struct Case {
        const char* what;
        TShellFolderKey shell, user;
        QString folder;  // empty: no object, no path
        QString iniPath;
    };
    // Within the shell key AppData comes before Personal, and that Personal value still beats
    // AppData in the user key. A folder gets a slash only if it lacks one: /a/ stays and /p
    // becomes /p/. With no value in either key the object is named after the program,
    // quorvanta.ini, and not Q.ini. A closed shell key ends the search, although the user key has
    // a value.
    const Case cases[] = {
        {"AppData", Key(true, {{u"AppData"_s, u"/a/"_s}, {u"Personal"_s, u"/p"_s}}), Key(true), u"/a/"_s, u"/a/Q.ini"_s},
        {"Personal", Key(true, {{u"Personal"_s, u"/p"_s}}), Key(true, {{u"AppData"_s, u"/u"_s}}), u"/p/"_s, u"/p/Q.ini"_s},
        {"user key", Key(true), Key(true, {{u"Personal"_s, u"/u"_s}}), u"/u/"_s, u"/u/Q.ini"_s},
        {"program", Key(true), Key(true), Path(u"prog") + u'/', Path(u"prog/quorvanta.ini")},
        {"shell key closed", Key(false), Key(true, {{u"AppData"_s, u"/u"_s}}), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keys->Shell = c.shell;
        keys->User = c.user;
        const TZQIniPtr ini = CreateAppDataIni(u"Q"_s, NewIniObject<TZQIniFile>);
        if (c.iniPath.isEmpty()) {
            EXPECT_EQ(ini, nullptr);
            EXPECT_EQ(GetAppDataFilePath(u"f.dat"_s), QString());
        } else {
            ASSERT_NE(ini, nullptr);
            EXPECT_EQ(ini->FileName(), c.iniPath);
            EXPECT_EQ(GetAppDataFilePath(u"f.dat"_s), c.folder + u"f.dat"_s);
        }
    }
    // The user key that does not open gives no object; the file path falls back to the program.
    keys->Shell = Key(true);
    // The two functions part ways here, so a change to their common search must keep both
    // outcomes.
    keys->User = Key(false);
    EXPECT_EQ(CreateAppDataIni(u"Q"_s, NewIniObject<TZQIniFile>), nullptr);
    EXPECT_EQ(GetAppDataFilePath(u"f.dat"_s), Path(u"prog/f.dat"));
}

TEST_F(ConfigLocationsTest, ShellFolderPathAndPersonalFolder) {
    keys->Shell = Key(true, {{u"Personal"_s, u"/home/u//Docs"_s}, {u"My Music"_s, u"/home//u/Music"_s}});
    // The lookup ignores case and collapses doubled slashes, unlike the all-users path.
    EXPECT_EQ(GetShellFolderPath(u"my music"_s), u"/home/u/Music"_s);
    // A missing value is replaced by the requested name below the Personal folder.
    EXPECT_EQ(GetShellFolderPath(u"My Video"_s), u"/home/u/Docs/My Video"_s);
    EXPECT_EQ(GetPersonalFolder(), u"/home/u/Docs"_s);

    keys->Shell = Key(true);
    // An open key without the value falls back to the documents folder; a closed key, tested next,
    // gives an empty string even though it holds a value.
    EXPECT_EQ(GetPersonalFolder(), GetMyDocumentsFolder());
    keys->Shell = Key(false, {{u"Personal"_s, u"/p"_s}});
    EXPECT_EQ(GetPersonalFolder(), QString());
    EXPECT_EQ(GetShellFolderPath(u"Personal"_s), QString());
}

// The VirtualStore repair on a virtualized root inside the test folder.
class VirtualStoreTest : public ConfigLocationsTest {
protected:
    void SetUp() override {
        // The base part must run first: it installs the locations that are read back and extended
        // here.
        ConfigLocationsTest::SetUp();
        TConfigLocations where = ConfigLocations();
        where.VirtualizedRoot = Path(u"c") + u'/';
        where.VirtualStoreFolder = Path(u"store");
        SetConfigLocations(where);
    }
    // The protected folder and its copy.
    const QString folder = u"c/ProgramData/Q"_s;
    // The copy's path is the store folder plus whatever follows the virtualized root, here
    // ProgramData/Q.
    const QString copyFolder = u"store/ProgramData/Q"_s;
};

TEST_F(VirtualStoreTest, KeepsTheLargerOrNewerOfFileAndCopy) {
    constexpr qint64 day = 24 * 3600;
    struct Case {
        const char* what;
        int placeSize;  // -1: missing
        qint64 placeAge;
        int copySize;
        qint64 copyAge;
        bool copyWins;
    };
    // A copy wins over a missing file whatever its size. A file of 2999 bytes loses to one of 3000
    // or more, however old that is. Next, a lead of two days wins even against ten times the size.
    // With times closer together, 6001 bytes beat 4000 although they are an hour older, but
    // between 4000 and 5000 the newer one wins.
    const Case cases[] = {
        {"small file in place", 2999, 0, 3000, 5 * day, true},
        {"file in place missing", -1, 0, 100, 0, true},
        {"small copy", 50000, 5 * day, 2999, 0, false},
        {"copy two days newer", 50000, 3 * day, 5000, 1 * day, true},
        {"file two days newer", 5000, 1 * day, 50000, 3 * day, false},
        {"file clearly larger", 6001, 3600, 4000, 0, false},
        {"copy clearly larger", 4000, 0, 6001, 3600, true},
        {"file newer", 4000, 0, 5000, 3600, false},
        {"copy newer", 5000, 3600, 4000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both trees are removed before each case, because backups left by the last one would
        // distort the sizes checked here.
        QDir(Path(u"c"_s)).removeRecursively();
        QDir(Path(u"store"_s)).removeRecursively();
        if (c.placeSize >= 0) Write(folder + u"/Q.ini"_s, c.placeSize, c.placeAge);
        // The protected folder has to exist even in the case without a file in it, as the winning
        // copy is moved there.
        ASSERT_TRUE(QDir().mkpath(Path(folder)));
        Write(copyFolder + u"/Q.ini"_s, c.copySize, c.copyAge);

        FixVirtualStoreCopy(Path(folder), u"Q.ini"_s);
        if (c.copyWins) {
            EXPECT_EQ(SizeOf(folder + u"/Q.ini"_s), c.copySize);
            // The replaced file is kept under the .bky name. If there was none, both sides are -1.
            EXPECT_EQ(SizeOf(folder + u"/Q.ini.bky"_s), c.placeSize);
            // Nothing is left in the store, so its folder goes.
            EXPECT_FALSE(QFileInfo::exists(Path(copyFolder)));
        } else {
            EXPECT_EQ(SizeOf(folder + u"/Q.ini"_s), c.placeSize);
            // A losing copy is renamed to .bkx inside the store, so it no longer shadows the file
            // in place but its content is kept.
            EXPECT_EQ(SizeOf(copyFolder + u"/Q.ini.bkx"_s), c.copySize);
            EXPECT_EQ(SizeOf(copyFolder + u"/Q.ini"_s), -1);
        }
    }
}

TEST_F(VirtualStoreTest, DoesNothingOutsideTheVirtualizedRootOrWithoutACopy) {
    Write(u"other/Q.ini"_s, 100);
    // The store holds a larger file of the same name, which by size would win if the folder check
    // did not come first.
    Write(u"store/Q.ini"_s, 5000);
    FixVirtualStoreCopy(Path(u"other"_s), u"Q.ini"_s);
    EXPECT_EQ(SizeOf(u"other/Q.ini"_s), 100);

    Write(folder + u"/Q.ini"_s, 100);
    FixVirtualStoreCopy(Path(folder), u"Q.ini"_s);  // no copy in the store
    EXPECT_EQ(SizeOf(folder + u"/Q.ini"_s), 100);

    // Without virtualization (Linux) nothing happens even when a copy exists.
    Write(copyFolder + u"/Q.ini"_s, 5000);
    TConfigLocations where = ConfigLocations();
    where.VirtualizedRoot.clear();
    where.VirtualStoreFolder.clear();
    // With both virtualization paths empty, the 5000-byte copy must lose nothing and replace
    // nothing, although it would have won before.
    SetConfigLocations(where);
    FixVirtualStoreCopy(Path(folder), u"Q.ini"_s);
    EXPECT_EQ(SizeOf(folder + u"/Q.ini"_s), 100);
    EXPECT_EQ(SizeOf(copyFolder + u"/Q.ini"_s), 5000);
}

TEST_F(VirtualStoreTest, CreateAllUsersIniRepairsTheCopyFirst) {
    TConfigLocations where = ConfigLocations();
    where.AllUsersFolder = Path(u"c/ProgramData"_s);
    SetConfigLocations(where);
    Write(copyFolder + u"/Q.ini"_s, 4000);
    // The test never creates the folder c/ProgramData/Q itself. The call makes it and moves the
    // copy in before the object is built, so the object starts from the repaired file.
    const TZQIniPtr ini = CreateAllUsersIni(u"Q"_s, NewIniObject<TZQMemIniFile>);
    EXPECT_EQ(ini->FileName(), Path(folder + u"/Q.ini"_s));
    EXPECT_EQ(SizeOf(folder + u"/Q.ini"_s), 4000);
}

TEST_F(VirtualStoreTest, AFailedRepairIsHandedToAnElevatedCopyOnlyOnceTheMainWindowExists) {
    const QString record = Path(u"elevated.out"_s);
    QFile script(Path(u"elevate.sh"_s));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '[%s]\\n' \"$@\" > \"" + QFile::encodeName(record) + "\"\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString savedElevation = ElevationProgram;
    // The program is a global that the fixture does not reset, hence the saved value put back at
    // the end.
    ElevationProgram = script.fileName();
    // This hook really sleeps as well as recording, because the separate script process needs time
    // to run.
    SetSettingsSleep([](int ms) {
        gPauses.push_back(ms);
        QThread::msleep(uint32_t(ms));
    });

    // The copy wins, but the file in place cannot be renamed to its .bky name, a folder in the way.
    Write(folder + u"/Q.ini"_s, 100);
    Write(copyFolder + u"/Q.ini"_s, 5000);
    // A file inside the .bky folder keeps it from being empty, so renaming a file onto that name
    // fails.
    Write(folder + u"/Q.ini.bky/keep"_s, 1);

    // No main window exists yet, so the failed repair ends quietly: no elevated process is started
    // and the file in place is unchanged.
    FixVirtualStoreCopy(Path(folder), u"Q.ini"_s);
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_EQ(SizeOf(folder + u"/Q.ini"_s), 100);

    MainWindowCreated = true;
    FixVirtualStoreCopy(Path(folder), u"Q.ini"_s);
    // The elevated copy is waited for up to 20 polls; a slow start may outlast them.
    for (int i = 0; i < 2000 && !QFile::exists(record); ++i) QThread::msleep(10);
    QFile out(record);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // The elevated copy is the program itself, called with the /FIXVS switch, the folder and the
    // file name, in that order.
    EXPECT_EQ(QString::fromUtf8(out.readAll()), u"["_s + Path(u"prog/quorvanta"_s) + u"]\n[/FIXVS]\n["_s + Path(folder) +
                                                    u"]\n[Q.ini]\n"_s);
    // A repair that never succeeds must not wait without end; 20 pauses are the limit.
    EXPECT_LE(gPauses.size(), 20u);
    ElevationProgram = savedElevation;
}

TEST_F(ConfigLocationsTest, FindCurrentUserHiveName_NoUsersRootOnLinuxAndNoMarkerLeft) {
    EXPECT_EQ(FindCurrentUserHiveName(), QString());
    TAnsiRegistry reg;
    // The key may not exist at all; if it does, no value may be left in it.
    if (reg.OpenKeyReadOnly("Software\\VELTRANE")) {
        TAnsiStringList names;
        reg.GetValueNames(names);
        EXPECT_EQ(names.Count(), 0);
    }
}

TEST_F(ConfigLocationsTest, FindCurrentUserHiveName_LooksThroughEveryHiveAndRemovesItsMarker) {
    // HKEY_LOCAL_MACHINE plays the users' root, with hives of other users only.
    {
        TAnsiRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\VELTRANE", true));
        // This value must survive, which shows that only the marker is removed and not the whole
        // key.
        reg.WriteString("Existing", "1");
        TAnsiRegistry machine;
        machine.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(machine.OpenKey("S-1-5-18\\Software\\VELTRANE", true));
        // This hive carries a marker of another name, so a search that accepted similar markers
        // would wrongly report it.
        machine.WriteString("ZQ-Identify-old", "ZQ-Identify-old");
        // The leading backslash starts from the root and not from the key just opened, which makes
        // this a second hive beside the first. It has no Software key, so the search must get past
        // it.
        ASSERT_TRUE(machine.OpenKey("\\S-1-5-19", true));
    }
    TConfigLocations where = ConfigLocations();
    where.UsersRoot = HKEY_LOCAL_MACHINE;
    SetConfigLocations(where);
    {
        // The users' root lists its hives.
        TAnsiRegistry users(KEY_READ);
        users.SetRootKey(HKEY_LOCAL_MACHINE);
        // An empty name opens the root key itself, whose subkeys are the hives.
        ASSERT_TRUE(users.OpenKey(QByteArray(), false));
        TAnsiStringList hives;
        users.GetKeyNames(hives);
        // Confirms the setup first: without both hives listed, the empty result below would prove
        // nothing.
        ASSERT_EQ(hives.Count(), 2);
    }

    // The marker is written below the current user's key, and neither hive contains it, so no name
    // is found.
    EXPECT_EQ(FindCurrentUserHiveName(), QString());
    EXPECT_EQ(SettingsRegKey(), u"Software\\VELTRANE"_s);
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\VELTRANE"));
    TAnsiStringList names;
    reg.GetValueNames(names);
    // One remaining name means the temporary marker was deleted even though the search failed.
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(names[0], "Existing");
}

}  // namespace
