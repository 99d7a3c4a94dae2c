/*
 * Checks a registry kept in text files, first through TRegistryStore, which works on one file with
 * key paths given as lists of names, and then through the Windows-style calls, which work on
 * handles and find the file from the root key. Most store tests write through one store object and
 * read through another or look at the file itself, so that a change counts only once it is saved.
 * The fixture keeps the files of both layers in a temporary folder. Results are Windows error
 * codes with 0 for success, and several tests depend on which code is given when more than one
 * thing could be refused.
 */
#include "platform/registry_store.h"
#include "test_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A file that cannot be opened reads as empty, so a caller cannot tell it from an empty file.
QByteArray ReadAll(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the folder as well, since the fixture does not. The file is closed on return, so a store
// can read the full text. A failed ASSERT leaves only this helper; the calling test goes on.
void WriteText(const QString& file, const QByteArray& text) {
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QByteArray AllBytes() {
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(char(i));
    return all;
}

uint32_t ModeOf(const QString& file) {
    // Zeroed first, so a failing stat yields mode 0. The mask keeps the permission bits and drops
    // the file type.
    struct stat st {};
    ::stat(QFile::encodeName(file).constData(), &st);
    return st.st_mode & 07777;
}

// Each test gets a store file whose folder does not exist yet, and root keys redirected into the
// same temporary folder, so the calls do not touch the user's real registry files.
class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        file = dir.path() + "/store/registry.ini";
        SetRegistryRootFolder(dir.path() + "/roots");
    }
    void TearDown() override { SetRegistryRootFolder(QString()); }

    // Creates the whole key path if needed, or opens it, and then writes the value. The result is
    // the first code that is not 0.
    int Set(TRegistryStore& store, const QByteArrayList& path, const QByteArray& name, uint32_t type,
            const QByteArray& data) {
        uint32_t granted = 0, disposition = 0;
        const int code = store.CreateKey({}, path, KEY_ALL_ACCESS, &granted, &disposition);
        return code != 0 ? code : store.SetValue(path, name, type, data);
    }
    // Any failure comes back as the text "<missing>", so use the store directly where the code
    // itself matters. The type is written only on success.
    QByteArray Get(TRegistryStore& store, const QByteArrayList& path, const QByteArray& name, uint32_t* type = nullptr) {
        uint32_t t = 0;
        QByteArray data;
        if (store.QueryValue(path, name, t, data) != 0) return "<missing>";
        if (type) *type = t;
        return data;
    }

    QTemporaryDir dir;
    QString file;
};

TEST_F(RegistryStoreTest, TypedValuesWithAnyBytesRoundTripThroughTheFile) {
    const QByteArray all = AllBytes();
    struct Case {
        QByteArray name;
        uint32_t type;
        QByteArray data;
    };
    // The _ba literals carry their length, so a \0 written in them is part of the data. The odd
    // cases count as much as the usual ones: a dword of three bytes, a type with no name, an empty
    // binary and the unnamed default value must all come back exactly as given.
    const Case cases[] = {
        {"", REG_SZ, "default\0"_ba},
        {"plain", REG_SZ, "C:\\Program Files\\x=y\0"_ba},
        {"every byte", REG_SZ, all},
        {"lines\r\nand [brackets] = \"quotes\" %25", REG_EXPAND_SZ, "a\r\nb\rc\nd[e]=f%g\0"_ba},
        {"multi", REG_MULTI_SZ, "one\0two\0\0"_ba},
        {"dword", REG_DWORD, bytes({0x1A, 0, 0, 0x80})},
        {"short dword", REG_DWORD, bytes({1, 2, 3})},
        {"qword", REG_QWORD, bytes({1, 2, 3, 4, 5, 6, 7, 0xFF})},
        {"binary", REG_BINARY, all},
        {"empty binary", REG_BINARY, QByteArray()},
        {"none", REG_NONE, bytes({0})},
        {"odd type", 0x1234, "xyz"},
        {QByteArray("\x01\x1f\x7f\x80\xff ;#@!=[]\\\"%", 16), REG_SZ, "name bytes\0"_ba},
    };
    const QByteArrayList key = {"Soft[ware]", QByteArray("\x7f\x80\xff%=;\"", 7), "Last"};
    {
        // The writing store is gone before the file is read again, so the values below can only
        // come from the file.
        TRegistryStore store(file);
        for (const Case& c : cases) ASSERT_EQ(Set(store, key, c.name, c.type, c.data), 0) << c.name.toHex().constData();
    }
    // Every value is one line, whatever bytes it holds.
    int valueLines = 0;
    // Named values start with a quote and the default value with @. A line break written raw
    // inside a name or data would split its line, which is why they must be escaped.
    for (const QByteArray& line : ReadAll(file).split('\n')) valueLines += line.startsWith('"') || line.startsWith('@');
    EXPECT_EQ(valueLines, int(std::size(cases)));

    TRegistryStore reread(file);
    for (const Case& c : cases) {
        uint32_t type = 0;
        EXPECT_EQ(Get(reread, key, c.name, &type), c.data) << c.name.toHex().constData();
        EXPECT_EQ(type, c.type) << c.name.toHex().constData();
    }
    // Values keep the order they were created in.
    QByteArray name, data;
    uint32_t type = 0;
    for (uint32_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(reread.EnumValue(key, i, name, type, data), 0);
        EXPECT_EQ(name, cases[i].name);
    }
    // The index one past the last value ends an enumeration.
    EXPECT_EQ(reread.EnumValue(key, uint32_t(std::size(cases)), name, type, data), regerr::NoMoreItems);
}

TEST_F(RegistryStoreTest, HandWrittenFileIsRead) {
    // The text mixes both kinds of line end, both comment signs and different letter case. Deep
    // has no header of its own and exists only because [software\a\Deep\Er] passes through it.
    WriteText(file,
              "; comment\r\n"
              "[Software\\A]\r\n"
              "\"Text\"=sz:hello%00\r\n"
              "@=dword:0000001a\r\n"
              "\r\n"
              "# another comment\n"
              "[software\\a\\Deep\\Er]\n"
              "\"Bin\"=hex:01,AB\n"
              "\"Bin\"=hex(7):61,00,00\n");
    TRegistryStore store(file);
    uint32_t type = 0;
    EXPECT_EQ(Get(store, {"SOFTWARE", "a"}, "text"), "hello\0"_ba);
    // The digits 0000001a are a number, and its bytes are stored lowest first: 1A 00 00 00.
    EXPECT_EQ(Get(store, {"Software", "A"}, "", &type), bytes({0x1A, 0, 0, 0}));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(Get(store, {"Software", "A", "Deep", "Er"}, "bin", &type), "a\0\0"_ba);  // the later line wins
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_TRUE(store.KeyExists({"software", "a", "deep"}));
}

TEST_F(RegistryStoreTest, UnparsableFileIsReportedAndNeverOverwritten) {
    // One fault per text: a value before any key header, a line that is no value, a bad % escape,
    // nine digits for a dword, single hex digits for bytes, an empty name within a key path, an
    // unknown type, and a hive line two levels down.
    const QByteArray texts[] = {"\"Value\"=sz:x\n", "[A]\nnot a value line\n", "[A]\n\"V\"=sz:bad%G1\n",
                                "[A]\n\"V\"=dword:123456789\n", "[A]\n\"V\"=hex:1,2\n", "[A\\\\B]\n", "[A]\n\"V\"=what:x\n",
                                "[A\\B]\n!hive=/elsewhere\n"};
    for (const QByteArray& text : texts) {
        WriteText(file, text);
        TRegistryStore store(file);
        uint32_t granted = 0, disposition = 0;
        EXPECT_EQ(store.OpenKey({}, {"A"}, KEY_READ, &granted), regerr::RegistryCorrupt) << text.constData();
        // Writing has to fail as well: saving what little could be read would wipe out the rest of
        // a file that someone may still repair by hand.
        EXPECT_EQ(store.CreateKey({}, {"B"}, KEY_ALL_ACCESS, &granted, &disposition), regerr::RegistryCorrupt);
        EXPECT_EQ(store.SetValue({}, "x", REG_SZ, "y"), regerr::RegistryCorrupt);
        EXPECT_EQ(ReadAll(file), text);
    }
}

TEST_F(RegistryStoreTest, NamesCompareIgnoringCaseAndKeepTheirFirstSpelling) {
    TRegistryStore store(file);
    ASSERT_EQ(Set(store, {"Software", "Zeta"}, "Value", REG_SZ, "1"), 0);
    ASSERT_EQ(Set(store, {"SOFTWARE", "alpha"}, "x", REG_SZ, "1"), 0);
    ASSERT_EQ(Set(store, {"software", "\xc4rger"}, "x", REG_SZ, "1"), 0);  // Ä in the ANSI page
    ASSERT_EQ(store.SetValue({"software", "ZETA"}, "VALUE", REG_SZ, "2"), 0);
    EXPECT_EQ(Get(store, {"Software", "zeta"}, "value"), "2");
    EXPECT_EQ(Get(store, {"Software", "\xe4RGER"}, "X"), "1");  // ä matches Ä

    // Subkeys enumerate in upper-case order with the spelling they were created with.
    QByteArrayList names;
    QByteArray name;
    for (uint32_t i = 0; store.EnumKey({"software"}, i, name) == 0; ++i) names.append(name);
    // Sorting goes by upper-case bytes: ALPHA, ZETA, then the name starting with 0xC4, which lies
    // above Z at 0x5A. Creation order would have put Zeta first.
    EXPECT_EQ(names, QByteArrayList({"alpha", "Zeta", "\xc4rger"}));
    uint32_t type = 0;
    QByteArray data;
    ASSERT_EQ(store.EnumValue({"Software", "Zeta"}, 0, name, type, data), 0);
    EXPECT_EQ(name, "Value");

    TRegStoreKeyInfo info;
    ASSERT_EQ(store.QueryInfo({"SOFTWARE"}, info), 0);
    EXPECT_EQ(info.NumSubKeys, 3u);
    // The longest names, "alpha" and the one starting with 0xC4, have five bytes; no terminating 0
    // is counted.
    EXPECT_EQ(info.MaxSubKeyLen, 5u);
    EXPECT_EQ(info.NumValues, 0u);
    EXPECT_GT(info.LastWriteTime, 0);
    EXPECT_TRUE(RegistryNamesEqual("Caf\xe9", "CAF\xc9"));
    EXPECT_FALSE(RegistryNamesEqual("a", "ab"));
}

TEST_F(RegistryStoreTest, TwoStoresOnOneFileSeeEachOthersSavedChanges) {
    // Both stores are made before the file exists, so b can see a's values only by looking at the
    // file again.
    TRegistryStore a(file), b(file);
    ASSERT_EQ(Set(a, {"K"}, "one", REG_SZ, "1"), 0);
    EXPECT_EQ(Get(b, {"K"}, "one"), "1");
    ASSERT_EQ(b.SetValue({"K"}, "two", REG_SZ, "2"), 0);
    ASSERT_EQ(a.SetValue({"K"}, "one", REG_SZ, "3"), 0);  // re-reads first, so "two" survives
    EXPECT_EQ(Get(b, {"K"}, "one"), "3");
    EXPECT_EQ(Get(a, {"K"}, "two"), "2");
    ASSERT_EQ(b.DeleteValue({"K"}, "one"), 0);
    EXPECT_EQ(Get(a, {"K"}, "one"), "<missing>");
    uint32_t granted = 0, disposition = 0;
    ASSERT_EQ(a.CreateKey({"K"}, {"Sub"}, KEY_ALL_ACCESS, &granted, &disposition), 0);
    // This result tells a newly made key from one that was merely opened.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_TRUE(b.KeyExists({"k", "sub"}));
    ASSERT_EQ(b.DeleteKey({"K"}, {"Sub"}), 0);
    EXPECT_FALSE(a.KeyExists({"K", "Sub"}));
}

TEST_F(RegistryStoreTest, WritersInTwoProcessesLoseNothing) {
    constexpr int kCount = 40;
    {
        TRegistryStore init(file);
        ASSERT_EQ(Set(init, {"Shared"}, "start", REG_SZ, "x"), 0);
    }
    // Each process makes its own store after the fork, so the two share nothing but the file and
    // have to take turns through it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TRegistryStore store(file);
        // Test results recorded in the child would not reach the parent, so failures are counted
        // and reported by the exit status.
        int failures = 0;
        for (int i = 0; i < kCount; ++i)
            failures += store.SetValue({"Shared"}, "child" + QByteArray::number(i), REG_SZ, "c") != 0;
        ::_exit(failures == 0 ? 0 : 1);
    }
    TRegistryStore store(file);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(store.SetValue({"Shared"}, "parent" + QByteArray::number(i), REG_SZ, "p"), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    TRegStoreKeyInfo info;
    TRegistryStore fresh(file);
    ASSERT_EQ(fresh.QueryInfo({"Shared"}, info), 0);
    // 40 values from each process and the "start" value make 81. One save based on outdated
    // contents would lower the count.
    EXPECT_EQ(info.NumValues, uint32_t(2 * kCount + 1));
}

TEST_F(RegistryStoreTest, FailedSaveLeavesTheOldFileAndForgetsTheChange) {
    TRegistryStore store(file);
    ASSERT_EQ(Set(store, {"K"}, "kept", REG_SZ, "old"), 0);
    const QByteArray before = ReadAll(file);

    // A file-size limit makes the temporary file's write fail (EFBIG) even for root.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
    // store can report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without special rights. 4096 bytes
    // leaves room for the small file written above but not for the two values below.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int code = store.SetValue({"K"}, "big", REG_BINARY, QByteArray(100000, 'x'));
    const int code2 = store.SetValue({"K"}, "kept", REG_SZ, QByteArray(8000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit and the signal handler hold for the whole process, so both are put back before
    // anything is checked.
    std::signal(SIGXFSZ, previous);

    // 223 is the Windows code for a file that is too large, the counterpart of EFBIG.
    EXPECT_EQ(code, 223);
    EXPECT_EQ(code2, 223);
    EXPECT_EQ(ReadAll(file), before);
    // The store that failed must not keep the new values in memory either, or it would show
    // something that is not in the file.
    EXPECT_EQ(Get(store, {"K"}, "big"), "<missing>");
    EXPECT_EQ(Get(store, {"K"}, "kept"), "old");
    const QStringList left = QDir(QFileInfo(file).path()).entryList(QDir::Files);
    EXPECT_EQ(left, QStringList({"registry.ini", "registry.ini.lock"}));  // no temporary file stays
}

TEST_F(RegistryStoreTest, FilesAreCreatedPrivateAndKeepAGivenMode) {
    TRegistryStore store(file);
    ASSERT_EQ(Set(store, {"K"}, "v", REG_SZ, "1"), 0);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ModeOf(file + ".lock"), 0600u);
    // A save goes through a temporary file, so the mode someone has chosen must be carried over to
    // the new contents.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    ASSERT_EQ(store.SetValue({"K"}, "v", REG_SZ, "2"), 0);
    EXPECT_EQ(ModeOf(file), 0640u);
}

TEST_F(RegistryStoreTest, KeyRulesGiveTheWindowsCodes) {
    TRegistryStore store(file);
    uint32_t granted = 0, disposition = 0;
    ASSERT_EQ(Set(store, {"A", "B"}, "v", REG_SZ, "1"), 0);
    EXPECT_EQ(store.OpenKey({}, {"Missing"}, KEY_READ, &granted), 2);
    // The first path stands for a key already held open, the second for what is looked up below
    // it. A missing first path therefore means the key was deleted, while a missing second path
    // gives plain 2.
    EXPECT_EQ(store.OpenKey({"Gone"}, {"B"}, KEY_READ, &granted), regerr::KeyDeleted);
    EXPECT_EQ(store.DeleteKey({}, {"A"}), 5);  // has a subkey
    EXPECT_EQ(store.DeleteKey({}, {}), 5);     // the root
    EXPECT_EQ(store.DeleteKey({}, {"A", "X"}), 2);
    EXPECT_EQ(store.CreateKey({"A"}, {"C", ""}, KEY_ALL_ACCESS, &granted, &disposition), regerr::BadPathName);
    QByteArray data;
    // disposition merely serves as the place for the value's type here.
    EXPECT_EQ(store.QueryValue({"A", "B"}, "nope", disposition, data), 2);
    EXPECT_EQ(store.DeleteValue({"A", "B"}, "nope"), 2);
    ASSERT_EQ(store.DeleteKey({"A"}, {"B"}), 0);
    EXPECT_EQ(store.SetValue({"A", "B"}, "v", REG_SZ, "1"), regerr::KeyDeleted);

    // Granted rights: a key open only for queries.
    ASSERT_EQ(store.SetKeyRights({"A"}, KEY_QUERY_VALUE), 0);
    // KEY_READ asks for more than querying values, for example listing subkeys, so a key that
    // grants only queries refuses it.
    EXPECT_EQ(store.OpenKey({}, {"A"}, KEY_READ, &granted), 5);
    // KEY_WOW64_64KEY chooses a view and is no right of its own, so it neither causes a refusal
    // nor shows up in granted.
    EXPECT_EQ(store.OpenKey({}, {"A"}, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &granted), 0);
    EXPECT_EQ(granted, KEY_QUERY_VALUE);
    // MAXIMUM_ALLOWED does not fail for lack of a certain right; it yields whatever the key
    // grants.
    EXPECT_EQ(store.OpenKey({}, {"A"}, MAXIMUM_ALLOWED, &granted), 0);
    EXPECT_EQ(granted, KEY_QUERY_VALUE);
    EXPECT_EQ(store.CreateKey({"A"}, {"New"}, KEY_READ, &granted, &disposition), 5);
    EXPECT_EQ(store.DeleteKey({}, {"A"}), 5);
    TRegistryStore other(file);
    EXPECT_EQ(other.OpenKey({}, {"a"}, KEY_SET_VALUE, &granted), 5);  // kept in the file
}

TEST_F(RegistryStoreTest, FileThatCannotBeWrittenGrantsOnlyReading) {
    {
        TRegistryStore setup(file);
        ASSERT_EQ(Set(setup, {"K"}, "v", REG_SZ, "1"), 0);
    }
    // Root may write anything, so the checks run as "nobody" in a child process when we are root.
    const bool asRoot = ::geteuid() == 0;
    const QByteArray folder = QFile::encodeName(QFileInfo(file).path());
    // QTemporaryDir makes its folder for the owner only, so another user could not even reach the
    // file inside.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    // Without write permission on the folder no new file can be created or renamed into place
    // there. The mode is put back at the end so that the temporary folder can be emptied.
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    // Returns the number of failed checks instead of using EXPECT, because it may run in a child
    // process whose test results would be lost.
    auto checks = [this]() {
        int failures = 0;
        TRegistryStore store(file);
        uint32_t granted = 0, disposition = 0, type = 0;
        QByteArray data;
        failures += store.OpenKey({}, {"K"}, KEY_READ, &granted) != 0;
        failures += store.OpenKey({}, {"K"}, KEY_ALL_ACCESS, &granted) != 5;
        failures += store.OpenKey({}, {"K"}, MAXIMUM_ALLOWED, &granted) != 0 || granted != KEY_READ;
        // Creating a key that already exists only opens it, which works without writing; creating
        // a new one is refused with 5.
        failures += store.CreateKey({}, {"K"}, KEY_READ, &granted, &disposition) != 0 ||
                    disposition != REG_OPENED_EXISTING_KEY;
        failures += store.CreateKey({}, {"New"}, KEY_READ, &granted, &disposition) != 5;
        failures += store.SetValue({"K"}, "v", REG_SZ, "2") != 5;
        failures += store.QueryValue({"K"}, "v", type, data) != 0 || data != "1";
        return failures;
    };
    if (asRoot) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group is changed first, because after setuid the process no longer has the right
            // to do so. Exit code 100 cannot be mistaken for a count of failures, as there are
            // seven checks.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
            ::_exit(checks());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        EXPECT_EQ(checks(), 0);
    }
    ::chmod(folder.constData(), 0700);
}

// The same fixture under another name, so the tests of the handle-based calls form a group of
// their own.
class RegistryCallsTest : public RegistryStoreTest {};

TEST_F(RegistryCallsTest, RootFilesLiveWhereTheRootFolderSays) {
    EXPECT_EQ(RegistryFileName(HKEY_CURRENT_USER), dir.path() + "/roots/HKEY_CURRENT_USER/registry.ini");
    EXPECT_EQ(RegistryFileName(HKEY_LOCAL_MACHINE), dir.path() + "/roots/HKEY_LOCAL_MACHINE/registry.ini");
    EXPECT_EQ(RegistryFileName(HKEY_USERS), QString());
    HKEY key = 0;
    // 6 is the Windows code for an invalid handle. A root key without a file gets it just like a
    // number that was never given out.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "x", 0, KEY_READ, &key), 6);
    EXPECT_EQ(RegOpenKeyExA(0x4711, "x", 0, KEY_READ, &key), 6);
    EXPECT_EQ(RegCloseKey(0x4711), 6);

    SetRegistryRootFolder(QString());
    EXPECT_EQ(RegistryFileName(HKEY_LOCAL_MACHINE), u"/etc/quorvanta/registry.ini"_qs);
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    // An empty variable and a missing one give the same bytes, so whether it was set is remembered
    // separately.
    const bool hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/some/config");
    EXPECT_EQ(RegistryFileName(HKEY_CURRENT_USER), u"/some/config/quorvanta/registry.ini"_qs);
    qunsetenv("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME the user's file falls back to .config in the home folder.
    EXPECT_EQ(RegistryFileName(HKEY_CURRENT_USER), qEnvironmentVariable("HOME") + "/.config/quorvanta/registry.ini");
    if (hadXdg) qputenv("XDG_CONFIG_HOME", savedXdg);
}

TEST_F(RegistryCallsTest, HandlesOpenCreateQueryAndEnumerate) {
    HKEY key = 0, sub = 0;
    uint32_t disposition = 0;
    // One backslash at the end of the path is accepted, unlike the leading and doubled ones
    // refused further down.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Q\\", KEY_ALL_ACCESS, &key, &disposition), 0);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_TRUE(QFile::exists(RegistryFileName(HKEY_CURRENT_USER)));
    const QByteArray data("abc\0", 4);
    // The name ends at its first 0 byte: twelve bytes go in, and the value is stored as "Name", as
    // the enumeration below shows.
    ASSERT_EQ(RegSetValueExA(key, QByteArray("Name\0ignored", 12), REG_SZ, reinterpret_cast<const uint8_t*>(data.data()), 4), 0);
    ASSERT_EQ(RegCreateKeyExA(key, "Child", KEY_READ, &sub, &disposition), 0);
    // What counts is the access this handle was opened with, not what the key would allow.
    EXPECT_EQ(RegSetValueExA(sub, "x", REG_SZ, nullptr, 0), 5);  // read-only handle

    uint32_t type = 0, size = 0;
    // Without a buffer the call only reports the type and the size needed.
    ASSERT_EQ(RegQueryValueExA(key, "NAME", &type, nullptr, &size), 0);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 4u);
    uint8_t buf[8] = {};
    size = 2;
    // With two bytes of room for four the call fails but still puts the needed size into size, so
    // the caller can try again.
    EXPECT_EQ(RegQueryValueExA(key, "name", &type, buf, &size), regerr::MoreData);
    EXPECT_EQ(size, 4u);
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(key, "name", &type, buf, &size), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buf), int(size)), data);

    char name[8];
    uint32_t nameLen = 5;  // "Child" needs six with its 0
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &nameLen), regerr::MoreData);
    // The length is both input and output, so it must be set to the room available before each
    // call.
    nameLen = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(key, 0, name, &nameLen), 0);
    EXPECT_EQ(nameLen, 5u);
    EXPECT_STREQ(name, "Child");
    nameLen = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(key, 1, name, &nameLen), regerr::NoMoreItems);
    nameLen = sizeof name;
    size = sizeof buf;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameLen, &type, buf, &size), 0);
    EXPECT_STREQ(name, "Name");

    uint32_t subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    TFileTime written = 0;
    // Name lengths leave out the terminating 0: five for "Child" and four for "Name". The data
    // length counts every byte, so "abc" with its 0 gives four.
    ASSERT_EQ(RegQueryInfoKeyW(key, &subKeys, &maxSub, &values, &maxName, &maxData, &written), 0);
    EXPECT_EQ(subKeys, 1u);
    EXPECT_EQ(maxSub, 5u);
    EXPECT_EQ(values, 1u);
    EXPECT_EQ(maxName, 4u);
    EXPECT_EQ(maxData, 4u);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\\\Q", 0, KEY_READ, &sub), regerr::BadPathName);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "\\Software", 0, KEY_READ, &sub), regerr::BadPathName);

    // A handle on a deleted key.
    ASSERT_EQ(RegDeleteKeyA(key, "child"), 0);
    HKEY again = 0;
    // A second handle on the same key, under another spelling, so that the key can be deleted
    // while the first handle stays open.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\q", 0, KEY_ALL_ACCESS, &again), 0);
    ASSERT_EQ(RegDeleteKeyA(again, ""), 0);  // the handle's own key
    // The first handle is still a handle, so the answer is that its key was deleted and not 6. It
    // can and must still be closed.
    EXPECT_EQ(RegQueryValueExA(key, "name", &type, nullptr, &size), regerr::KeyDeleted);
    EXPECT_EQ(RegOpenKeyExA(key, "x", 0, KEY_READ, &sub), regerr::KeyDeleted);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), 5);
    EXPECT_EQ(RegCloseKey(key), 0);
    EXPECT_EQ(RegCloseKey(again), 0);
    // A second close finds nothing, while closing a root key, as in the next line, is accepted and
    // does nothing harmful to report.
    EXPECT_EQ(RegCloseKey(key), 6);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), 0);
}

TEST_F(RegistryCallsTest, ConnectReachesOnlyThisComputer) {
    HKEY remote = 0;
    char host[256] = {};
    // One byte is held back because gethostname need not terminate a name it cuts short; the array
    // is zeroed, so the last byte stays 0.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // This computer may be named by an empty name, by localhost, by its host name or by address,
    // with or without the leading backslashes.
    for (const QByteArray& name : {QByteArray(), QByteArray("\\\\localhost"), QByteArray("\\\\") + host,
                                   QByteArray("127.0.0.1")}) {
        ASSERT_EQ(RegConnectRegistryA(name, HKEY_LOCAL_MACHINE, &remote), 0) << name.constData();
        uint32_t disposition = 0;
        HKEY key = 0;
        ASSERT_EQ(RegCreateKeyExA(remote, "Seen", KEY_ALL_ACCESS, &key, &disposition), 0);
        EXPECT_EQ(RegCloseKey(key), 0);
        EXPECT_EQ(RegCloseKey(remote), 0);
    }
    // The key made through the connected handle is found in the local machine store, so both lead
    // to the same file.
    EXPECT_TRUE(RegistryStoreOf(HKEY_LOCAL_MACHINE)->KeyExists({"seen"}));
    // Names under .invalid are reserved and never resolve. 53 is the Windows code for a network
    // path that was not found.
    EXPECT_EQ(RegConnectRegistryA("\\\\elsewhere.invalid", HKEY_LOCAL_MACHINE, &remote), 53);
    EXPECT_EQ(RegConnectRegistryA("", HKEY_CURRENT_USER, &remote), 6);
}

TEST_F(RegistryCallsTest, KeysSaveToFilesAndRestoreFromThem) {
    HKEY key = 0;
    uint32_t disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Src\\Deep", KEY_ALL_ACCESS, &key, &disposition), 0);
    ASSERT_EQ(RegSetValueExA(key, "v", REG_BINARY, reinterpret_cast<const uint8_t*>("\x01\x02"), 2), 0);
    RegCloseKey(key);
    HKEY src = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Src", 0, KEY_ALL_ACCESS, &src), 0);
    const QByteArray saved = QFile::encodeName(dir.path() + "/saved.key");
    ASSERT_EQ(RegSaveKeyA(src, saved), 0);
    EXPECT_EQ(ModeOf(QFile::decodeName(saved)), 0600u);
    // Saving does not overwrite: the file from the call above is in the way, so 183 comes back.
    EXPECT_EQ(RegSaveKeyA(src, saved), 183);
    // Key names in a saved file are relative to the saved key: [Deep], not [Src\Deep]. That is
    // what lets them be restored under another key.
    EXPECT_TRUE(ReadAll(QFile::decodeName(saved)).contains("[Deep]\n"));

    HKEY dest = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Dest", KEY_ALL_ACCESS, &dest, &disposition), 0);
    ASSERT_EQ(RegSetValueExA(dest, "old", REG_SZ, reinterpret_cast<const uint8_t*>("x"), 2), 0);
    HKEY inside = 0;
    ASSERT_EQ(RegCreateKeyExA(dest, "Inside", KEY_READ, &inside, &disposition), 0);
    EXPECT_EQ(RegRestoreKeyA(dest, saved, 0), 5);  // a handle is open below
    EXPECT_EQ(RegRestoreKeyA(dest, saved, 1), 87);
    // The missing file is reported although a handle is still open below the key.
    EXPECT_EQ(RegRestoreKeyA(dest, "/no/such/file", REG_FORCE_RESTORE), 2);
    ASSERT_EQ(RegCloseKey(inside), 0);
    // Restoring replaces the key's whole contents, so the subkey Inside and the value "old" are
    // gone afterwards and the contents of Src stand in their place.
    ASSERT_EQ(RegRestoreKeyA(dest, saved, 0), 0);
    auto store = RegistryStoreOf(HKEY_CURRENT_USER);
    EXPECT_FALSE(store->KeyExists({"Dest", "Inside"}));
    uint32_t type = 0;
    QByteArray data;
    EXPECT_EQ(store->QueryValue({"Dest"}, "old", type, data), 2);
    ASSERT_EQ(store->QueryValue({"Dest", "Deep"}, "v", type, data), 0);
    EXPECT_EQ(data, "\x01\x02");

    const QString garbage = dir.path() + "/garbage.key";
    WriteText(garbage, "not a key file\n");
    // A file handed in for restoring that cannot be parsed gives BadDb, while the store's own
    // broken file gives RegistryCorrupt.
    EXPECT_EQ(RegRestoreKeyA(dest, QFile::encodeName(garbage), 0), regerr::BadDb);

    // Replace: the old contents go to the backup file, the new file's contents take their place.
    const QByteArray backup = QFile::encodeName(dir.path() + "/backup.key");
    const QString fresh = dir.path() + "/fresh.key";
    // The header [] stands for the key itself, so "new" ends up directly in Dest.
    WriteText(fresh, "[]\n\"new\"=sz:yes%00\n");
    ASSERT_EQ(RegReplaceKeyA(HKEY_CURRENT_USER, "Dest", QFile::encodeName(fresh), backup), 0);
    EXPECT_TRUE(ReadAll(QFile::decodeName(backup)).contains("[Deep]"));
    EXPECT_FALSE(store->KeyExists({"Dest", "Deep"}));
    ASSERT_EQ(store->QueryValue({"Dest"}, "new", type, data), 0);
    // The backup file now exists and is not overwritten. The next call uses a new backup name, so
    // that its 2 comes from the missing key.
    EXPECT_EQ(RegReplaceKeyA(HKEY_CURRENT_USER, "Dest", QFile::encodeName(fresh), backup), 183);
    EXPECT_EQ(RegReplaceKeyA(HKEY_CURRENT_USER, "Missing", QFile::encodeName(fresh), backup + "2"), 2);
    RegCloseKey(src);
    RegCloseKey(dest);
}

TEST_F(RegistryCallsTest, LoadedHiveKeepsItsChangesInItsOwnFile) {
    const QString hive = dir.path() + "/hive.key";
    WriteText(hive, "[]\n\"top\"=sz:1%00\n[Sub]\n\"deep\"=dword:00000002\n");
    const QByteArray hiveA = QFile::encodeName(hive);
    // A hive is refused with 87 under the user's root and at a path of more than one level; the
    // machine root with a single name is what works here.
    EXPECT_EQ(RegLoadKeyA(HKEY_CURRENT_USER, "Mounted", hiveA), 87);
    EXPECT_EQ(RegLoadKeyA(HKEY_LOCAL_MACHINE, "Two\\Levels", hiveA), 87);
    EXPECT_EQ(RegLoadKeyA(HKEY_LOCAL_MACHINE, "Mounted", "/no/such/hive"), 2);
    ASSERT_EQ(RegLoadKeyA(HKEY_LOCAL_MACHINE, "Mounted", hiveA), 0);
    // The mount name is taken, ignoring case, which gives 183. The next call uses a free name but
    // the same file, and one file cannot be mounted twice, which gives 32.
    EXPECT_EQ(RegLoadKeyA(HKEY_LOCAL_MACHINE, "mounted", hiveA), 183);
    EXPECT_EQ(RegLoadKeyA(HKEY_LOCAL_MACHINE, "Again", hiveA), 32);

    HKEY key = 0;
    uint32_t disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Mounted\\Sub", KEY_ALL_ACCESS, &key, &disposition), 0);
    ASSERT_EQ(RegSetValueExA(key, "added", REG_SZ, reinterpret_cast<const uint8_t*>("z"), 2), 0);
    // A change below the mount goes to the hive's own file at once and leaves no trace in the
    // machine file.
    EXPECT_TRUE(ReadAll(hive).contains("\"added\"=sz:z%00"));
    EXPECT_FALSE(ReadAll(RegistryFileName(HKEY_LOCAL_MACHINE)).contains("added"));
    // A mounted key cannot be deleted like an ordinary one; it has to be unloaded.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Mounted"), 5);

    // Another store on the machine file sees the mount.
    TRegistryStore other(RegistryFileName(HKEY_LOCAL_MACHINE));
    uint32_t type = 0;
    QByteArray data;
    ASSERT_EQ(other.QueryValue({"MOUNTED", "sub"}, "added", type, data), 0);

    EXPECT_EQ(RegUnLoadKeyA(HKEY_LOCAL_MACHINE, "Mounted"), 5);  // a handle is open inside
    RegCloseKey(key);
    // Unloading removes the key from the machine root but keeps the hive file with its changes, so
    // it could be loaded again.
    ASSERT_EQ(RegUnLoadKeyA(HKEY_LOCAL_MACHINE, "Mounted"), 0);
    EXPECT_FALSE(other.KeyExists({"Mounted"}));
    EXPECT_TRUE(ReadAll(hive).contains("added"));
    EXPECT_EQ(RegUnLoadKeyA(HKEY_LOCAL_MACHINE, "Mounted"), 2);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Plain", KEY_ALL_ACCESS, &key, &disposition), 0);
    RegCloseKey(key);
    // An ordinary key was never mounted, so unloading it gives 87, whereas a name that does not
    // exist gives 2.
    EXPECT_EQ(RegUnLoadKeyA(HKEY_LOCAL_MACHINE, "Plain"), 87);
}

TEST(RegistryErrorTexts, RegistryCodesHaveTheirTexts) {
    // The plain codes 2 and 5 are in the list too, because one function has to supply texts for
    // both kinds.
    for (int code : {regerr::BadPathName, regerr::MoreData, regerr::NoMoreItems, regerr::BadDb, regerr::RegistryCorrupt,
                     regerr::KeyDeleted, 2, 5})
        EXPECT_FALSE(RegistryErrorText(code).startsWith(u"Unknown"_qs)) << code;
    EXPECT_EQ(RegistryErrorText(259), u"No more data is available"_qs);
}

}  // namespace
