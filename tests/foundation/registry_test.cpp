/*
 * Drives TAnsiRegistry against a registry store that lives in a temporary folder, so the keys
 * written here belong to one test. Data goes through the class and is checked as raw bytes from
 * the Reg calls, or is planted raw and then read through the typed methods. Failures are checked
 * in three forms: a false result, a LastError code, and the text of an ERegistryException. Many
 * tests run a sequence on one instance, where the current key and path left by one call decide how
 * the next relative name resolves.
 */
#include "foundation/registry.h"
#include "test_helpers.h"

#include <QFile>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// Points the registry root at a new folder for each test and offers raw access beside the class.
// GoogleTest builds a new fixture object per test, so tests can share key names such as Software\Q
// without seeing each other's values.
class AnsiRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with the root
        // on a folder that could not be made.
        ASSERT_TRUE(dir.isValid());
        SetRegistryRootFolder(dir.path());
    }
    // Runs after the test's local TAnsiRegistry objects are gone and before dir is destroyed, so
    // the root no longer names the folder when that is removed.
    void TearDown() override { SetRegistryRootFolder(QString()); }

    // The raw bytes and type of a value, straight from the registry calls.
    QByteArray RawValue(const QByteArray& key, const QByteArray& name, uint32_t* type = nullptr) {
        // Opens its own read handle, independent of the instance under test. A missing key or
        // value comes back as a marker text, which keeps it apart from a value that exists with
        // zero bytes. When the key is missing, *type is left untouched.
        HKEY h = 0;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != 0) return "<no key>";
        uint32_t t = 0, size = 0;
        QByteArray data;
        // The first call passes no buffer and learns only type and size; the second fills the
        // buffer sized from it.
        if (RegQueryValueExA(h, name, &t, nullptr, &size) == 0) {
            data.resize(size);
            RegQueryValueExA(h, name, &t, reinterpret_cast<uint8_t*>(data.data()), &size);
        } else {
            data = "<no value>";
        }
        RegCloseKey(h);
        if (type) *type = t;
        return data;
    }
    // Stores the bytes exactly as given, creating the key if needed and adding no closing zero.
    // This plants data the typed writers would not produce, such as an unterminated REG_SZ. The
    // ASSERTs leave only this helper, so the calling test continues after a failure.
    void PutRaw(const QByteArray& key, const QByteArray& name, uint32_t type, const QByteArray& data) {
        HKEY h = 0;
        uint32_t disposition = 0;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, KEY_ALL_ACCESS, &h, &disposition), 0);
        ASSERT_EQ(RegSetValueExA(h, name, type, reinterpret_cast<const uint8_t*>(data.constData()), uint32_t(data.size())), 0);
        RegCloseKey(h);
    }
    // Turns an exception into its message so that a raise can be compared in one EXPECT_EQ. Only
    // ERegistryException is caught; another exception type passes on to the test framework.
    QString MessageOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const ERegistryException& e) {
            return e.Message();
        }
        // A marker instead of an empty string, so an action that does not raise shows up clearly
        // in the mismatch.
        return u"<no exception>"_s;
    }

    // QTemporaryDir deletes the folder and its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(AnsiRegistryTest, StartsWithTheDocumentedDefaults) {
    TAnsiRegistry reg;
    EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
    // Zero means that no key is open.
    EXPECT_EQ(reg.CurrentKey(), 0u);
    EXPECT_TRUE(reg.LazyWrite());
    EXPECT_EQ(reg.Access(), KEY_ALL_ACCESS);
    EXPECT_EQ(reg.LastError(), 0);
    EXPECT_EQ(reg.LastErrorMsg(), QString());
    EXPECT_EQ(reg.RootKeyName(), "HKEY_CURRENT_USER");
    TAnsiRegistry readOnly(KEY_READ);
    EXPECT_EQ(readOnly.Access(), KEY_READ);

    // The last row is a handle that is not a predefined root: it is accepted as root key and
    // simply has an empty name.
    const std::pair<HKEY, const char*> roots[] = {
        {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},   {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
        {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}, {HKEY_USERS, "HKEY_USERS"},
        {HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA"}, {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
        {HKEY_DYN_DATA, "HKEY_DYN_DATA"},           {0x1234, ""}};
    for (const auto& [root, name] : roots) {
        reg.SetRootKey(root);
        EXPECT_EQ(reg.RootKeyName(), QByteArray(name));
    }
}

// The rows run on one instance and their order matters, since each starts from the key the
// previous one left open. A failed open keeps the current key: after Software\X, opening a missing
// "Sub" without create still leaves the path at Software\X. A leading backslash restarts at the
// root and is dropped from the path. An empty name succeeds and appends just the separator, giving
// "Software\Y\".
TEST_F(AnsiRegistryTest, OpenKeyBuildsTheCurrentPath) {
    TAnsiRegistry reg;
    struct Step {
        const char* key;
        bool canCreate;
        bool result;
        const char* path;
    };
    const Step steps[] = {
        {"Software\\X", false, false, ""},  // missing, nothing open
        {"Software\\X", true, true, "Software\\X"},
        {"Sub", false, false, "Software\\X"},
        {"Sub", true, true, "Software\\X\\Sub"},
        {"\\Software\\Y", true, true, "Software\\Y"},
        {"\\Software\\X", false, true, "Software\\X"},
        {"Sub", false, true, "Software\\X\\Sub"},
        {"\\Software\\Y", false, true, "Software\\Y"},
        {"", false, true, "Software\\Y\\"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(reg.OpenKey(s.key, s.canCreate), s.result) << s.key;
        EXPECT_EQ(reg.CurrentPath(), QByteArray(s.path)) << s.key;
        // Code 2 is "not found"; the zero on successful rows shows that success clears the code
        // left by an earlier failure.
        EXPECT_EQ(reg.LastError(), s.result ? 0 : 2) << s.key;
    }
    EXPECT_EQ(reg.LastErrorMsg(), QString());
    EXPECT_FALSE(reg.OpenKey("Nope", false));
    // The message is the POSIX wording for a missing file, although the code is the Windows one.
    EXPECT_EQ(reg.LastErrorMsg(), u"No such file or directory"_s);
    reg.CloseKey();
    EXPECT_EQ(reg.CurrentKey(), 0u);
    EXPECT_EQ(reg.CurrentPath(), QByteArray());
}

// A missing value is an ordinary result for ReadString, which returns empty, but an error for the
// numeric and date readers, which have no value to spare for "absent".
TEST_F(AnsiRegistryTest, ReadStringOfMissingValueIsEmptyButTypedReadsRaise) {
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Q", true));
    EXPECT_EQ(reg.ReadString("missing"), QByteArray());
    EXPECT_EQ(MessageOf([&] { reg.ReadInteger("missing"); }), u"Failed to get data for 'missing'"_s);
    EXPECT_EQ(MessageOf([&] { reg.ReadBool("missing"); }), u"Failed to get data for 'missing'"_s);
    EXPECT_EQ(MessageOf([&] { reg.ReadFloat("missing"); }), u"Failed to get data for 'missing'"_s);
    EXPECT_EQ(MessageOf([&] { reg.ReadDateTime("missing"); }), u"Failed to get data for 'missing'"_s);
    char buffer[4];
    EXPECT_EQ(reg.ReadBinaryData("missing", buffer, sizeof buffer), 0);
    // ReadBinaryData reports 0 bytes for a missing value, while the size here is -1, so a negative
    // size is what marks absence.
    EXPECT_EQ(reg.GetDataSize("missing"), -1);
    EXPECT_EQ(reg.GetDataType("missing"), rdUnknown);
    EXPECT_FALSE(reg.ValueExists("missing"));
    EXPECT_EQ(reg.GetDataAsString("missing", true), QByteArray());
}

// The closing zero is part of the stored data and counts in GetDataSize: "ab" takes 3 bytes and an
// empty string 1. Reading stops at the first zero, or at the end of the data if there is none.
TEST_F(AnsiRegistryTest, WriteStringStoresTheBytesAndAClosingZero) {
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Q", true));
    reg.WriteString("s", "ab");
    uint32_t type = 0;
    EXPECT_EQ(RawValue("Software\\Q", "s", &type), bytes({0x61, 0x62, 0x00}));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(reg.GetDataSize("s"), 3);
    reg.WriteExpandString("e", "%HOME%\\x");
    EXPECT_EQ(RawValue("Software\\Q", "e", &type), "%HOME%\\x\0"_ba);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(reg.ReadString("e"), "%HOME%\\x");
    reg.WriteString("empty", "");
    EXPECT_EQ(reg.GetDataSize("empty"), 1);
    EXPECT_EQ(reg.ReadString("empty"), QByteArray());

    // Five bytes with a zero in the middle and none at the end: the text read is cut to "ab".
    PutRaw("Software\\Q", "zero", REG_SZ, "ab\0cd"_ba);
    EXPECT_EQ(reg.ReadString("zero"), "ab");
    // Without a zero the stored size bounds the text, so the reader must not rely on a terminator
    // being there.
    PutRaw("Software\\Q", "unterminated", REG_SZ, "xyz");
    EXPECT_EQ(reg.ReadString("unterminated"), "xyz");
    // Writing goes by the length of the byte array, so five bytes plus the closing zero are
    // stored, even though ReadString gives back only the first two.
    reg.WriteString("with zero", "ab\0cd"_ba);
    EXPECT_EQ(RawValue("Software\\Q", "with zero"), "ab\0cd\0"_ba);
    EXPECT_EQ(reg.ReadString("with zero"), "ab");
    reg.WriteInteger("n", 7);
    // A value of the wrong type raises, in contrast to a missing one, which reads as empty.
    EXPECT_EQ(MessageOf([&] { reg.ReadString("n"); }), u"Invalid data type for 'n'"_s);
}

// Covers the stored layout of each typed writer and the two ways a typed read fails: "Invalid data
// type" when the data was fetched but its type or size is wrong, and "Failed to get data" when the
// fetch itself fails.
TEST_F(AnsiRegistryTest, TypedValuesRoundTripAndCheckTheirType) {
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Q", true));
    reg.WriteInteger("int", -5);
    EXPECT_EQ(reg.ReadInteger("int"), -5);
    EXPECT_EQ(reg.GetDataType("int"), rdInteger);
    // -5 is 0xFFFFFFFB in 32 bits, stored with the lowest byte first.
    EXPECT_EQ(RawValue("Software\\Q", "int"), bytes({0xFB, 0xFF, 0xFF, 0xFF}));
    reg.WriteBool("yes", true);
    reg.WriteBool("no", false);
    EXPECT_EQ(RawValue("Software\\Q", "yes"), bytes({1, 0, 0, 0}));
    EXPECT_TRUE(reg.ReadBool("yes"));
    EXPECT_FALSE(reg.ReadBool("no"));
    // Booleans are stored as integers 0 and 1, but a nonzero integer such as 7 also reads as true.
    reg.WriteInteger("seven", 7);
    EXPECT_TRUE(reg.ReadBool("seven"));

    // 2.5, like 45000.75 and 0.5 below, has an exact binary form, so the round trip can be
    // compared with plain equality.
    reg.WriteFloat("f", 2.5);
    EXPECT_EQ(reg.ReadFloat("f"), 2.5);
    EXPECT_EQ(reg.GetDataType("f"), rdBinary);
    EXPECT_EQ(reg.GetDataSize("f"), 8);
    // The number goes in unscaled as an eight-byte integer: 15000 is 0x3A98, hence 98 3A and six
    // zero bytes.
    reg.WriteCurrency("c", 15000);
    EXPECT_EQ(reg.ReadCurrency("c"), 15000);
    EXPECT_EQ(RawValue("Software\\Q", "c"), bytes({0x98, 0x3A, 0, 0, 0, 0, 0, 0}));
    reg.WriteDateTime("dt", 45000.75);
    EXPECT_EQ(reg.ReadDateTime("dt"), 45000.75);
    reg.WriteDate("d", 45000.0);
    EXPECT_EQ(reg.ReadDate("d"), 45000.0);
    reg.WriteTime("t", 0.5);
    EXPECT_EQ(reg.ReadTime("t"), 0.5);

    const unsigned char blob[] = {0, 1, 2, 0xFF};
    reg.WriteBinaryData("b", blob, sizeof blob);
    unsigned char back[8] = {};
    EXPECT_EQ(reg.ReadBinaryData("b", back, sizeof back), 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(back), 4), bytes({0, 1, 2, 0xFF}));
    // A buffer one byte too small raises; the data is not cut to fit.
    EXPECT_EQ(MessageOf([&] { reg.ReadBinaryData("b", back, 3); }), u"Invalid data type for 'b'"_s);
    // The four bytes would fit in eight, so it is the integer type that is refused here.
    EXPECT_EQ(MessageOf([&] { reg.ReadBinaryData("int", back, 8); }), u"Invalid data type for 'int'"_s);
    // REG_MULTI_SZ has no type of its own in the class and is reported as rdUnknown.
    // ReadBinaryData still accepts it and returns the raw five bytes, zeros included.
    PutRaw("Software\\Q", "multi", REG_MULTI_SZ, "a\0b\0\0"_ba);
    EXPECT_EQ(reg.GetDataType("multi"), rdUnknown);
    EXPECT_EQ(reg.ReadBinaryData("multi", back, sizeof back), 5);

    struct Bad {
        const char* name;
        std::function<void()> read;
    };
    // The type is right for a float or currency, but those readers want exactly eight bytes, so
    // seven is reported as an invalid type as well.
    PutRaw("Software\\Q", "seven bytes", REG_BINARY, QByteArray(7, 'x'));
    const Bad bad[] = {
        {"b", [&] { reg.ReadInteger("b"); }},
        {"int", [&] { reg.ReadFloat("int"); }},
        {"seven bytes", [&] { reg.ReadFloat("seven bytes"); }},
        {"seven bytes", [&] { reg.ReadCurrency("seven bytes"); }},
        {"multi", [&] { reg.ReadDateTime("multi"); }},
    };
    // The name in the message is the value's name as passed to the reader, so each row can build
    // its expected text from it.
    for (const Bad& b : bad)
        EXPECT_EQ(MessageOf(b.read), u"Invalid data type for '"_s + QLatin1String(b.name) + u"'"_s) << b.name;
    // Longer than the reader's buffer: the read itself fails.
    EXPECT_EQ(MessageOf([&] { reg.ReadInteger("c"); }), u"Failed to get data for 'c'"_s);
    EXPECT_EQ(MessageOf([&] { reg.ReadInteger("f"); }), u"Failed to get data for 'f'"_s);
    // A DWORD value with too few bytes is accepted: 12 34 fills the low half and the upper bytes
    // count as zero, giving 0x3412.
    PutRaw("Software\\Q", "short int", REG_DWORD, bytes({0x12, 0x34}));
    EXPECT_EQ(reg.ReadInteger("short int"), 0x3412);

    TRegDataInfo info;
    ASSERT_TRUE(reg.GetDataInfo("b", info));
    EXPECT_EQ(info.RegData, rdBinary);
    EXPECT_EQ(info.DataSize, 4);
    EXPECT_TRUE(reg.DeleteValue("b"));
    // Deleting is not idempotent: the second attempt returns false with code 2, as the value has
    // gone.
    EXPECT_FALSE(reg.DeleteValue("b"));
    EXPECT_EQ(reg.LastError(), 2);
}

// With the prefix, an integer becomes eight upper-case hex digits: 26 is 0000001A, and -2 shows
// its 32-bit pattern FFFFFFFE. Without it the integer is signed decimal. Strings come out bare
// either way. Other data becomes comma-separated hex pairs, and REG_MULTI_SZ takes this path too,
// with its zeros visible as 00.
TEST_F(AnsiRegistryTest, GetDataAsStringUsesTheExportSyntax) {
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Q", true));
    reg.WriteInteger("26", 26);
    reg.WriteInteger("minus", -2);
    reg.WriteString("text", "hello");
    reg.WriteExpandString("expand", "%X%");
    const unsigned char b2[] = {0x01, 0xAB};
    reg.WriteBinaryData("bin", b2, 2);
    const unsigned char b1[] = {0xAB};
    reg.WriteBinaryData("one", b1, 1);
    // The pointer is valid but the length is 0, so an empty value is stored. It exports as an
    // empty string even with the prefix: no lone "hex:" appears.
    reg.WriteBinaryData("none", b1, 0);
    PutRaw("Software\\Q", "multi", REG_MULTI_SZ, "a\0\0"_ba);
    struct Case {
        const char* name;
        bool prefix;
        QByteArray expected;
    };
    const Case cases[] = {
        {"26", true, "dword:0000001A"}, {"26", false, "26"},
        {"minus", true, "dword:FFFFFFFE"}, {"minus", false, "-2"},
        {"text", true, "hello"}, {"expand", false, "%X%"},
        {"bin", true, "hex:01,AB"}, {"bin", false, "01,AB"},
        {"one", false, "AB"}, {"none", true, ""},
        {"multi", true, "hex:61,00,00"},
    };
    for (const Case& c : cases) EXPECT_EQ(reg.GetDataAsString(c.name, c.prefix), c.expected) << c.name;
}

TEST_F(AnsiRegistryTest, DeleteKeyRemovesTheWholeTree) {
    TAnsiRegistry reg;
    // The leading backslashes make each path start at the root, although the key from the previous
    // pass is still open. Creating a deep path also creates its parents, so A exists without
    // having been opened by itself.
    for (const char* key : {"\\Software\\Tree\\A\\B\\C", "\\Software\\Tree\\A\\D", "\\Software\\Tree\\E"}) {
        ASSERT_TRUE(reg.OpenKey(key, true));
        reg.WriteString("v", key);
    }
    // Makes the parent the current key, so that "Tree" below is resolved relative to it.
    ASSERT_TRUE(reg.OpenKey("\\Software", false));
    EXPECT_TRUE(reg.DeleteKey("Tree"));
    EXPECT_EQ(reg.LastError(), 0);
    EXPECT_FALSE(reg.KeyExists("Tree"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\Tree\\A\\B"));
    EXPECT_EQ(reg.CurrentPath(), "Software");  // the current key stays
    // Tree was the only child of Software, so nothing of it may remain in the listing.
    EXPECT_TRUE(reg.HasSubKeys() == false);
    EXPECT_FALSE(reg.DeleteKey("Tree"));
    EXPECT_EQ(reg.LastError(), 2);
    // With no key open, the empty name below stands for the root, whose deletion is refused with
    // code 5, access denied.
    reg.CloseKey();
    EXPECT_FALSE(reg.DeleteKey(""));  // the root itself
    EXPECT_EQ(reg.LastError(), 5);
}

// OpenKeyReadOnly tries for KEY_READ and settles for narrower rights when the key does not grant
// it. Access() then holds the rights that worked, so it can change as a side effect of opening.
TEST_F(AnsiRegistryTest, OpenKeyReadOnlyFallsBackToTheRightsGranted) {
    TAnsiRegistry setup;
    for (const char* key : {"\\Full", "\\Listable", "\\QueryOnly", "\\Nothing"}) ASSERT_TRUE(setup.CreateKey(key));
    // Rights are set directly in the store, since the class itself is the thing being limited.
    // SetKeyRights takes the path as a list of parts. 0x20009 is KEY_READ without the notify bit
    // 0x10, so query and enumerate remain.
    auto store = RegistryStoreOf(HKEY_CURRENT_USER);
    ASSERT_EQ(store->SetKeyRights({"Listable"}, 0x20009), 0);
    ASSERT_EQ(store->SetKeyRights({"QueryOnly"}, KEY_QUERY_VALUE), 0);
    ASSERT_EQ(store->SetKeyRights({"Nothing"}, 0), 0);
    struct Case {
        const char* key;
        uint32_t startAccess;
        bool result;
        uint32_t access;
    };
    // Even a key granting everything leaves Access at KEY_READ. The WOW64 view flags of the
    // starting access survive the fallback: KEY_READ with the 32-bit flag on QueryOnly ends as
    // KEY_QUERY_VALUE with that same flag. A failed open restores the starting access, as in the
    // last two rows.
    const Case cases[] = {
        {"Full", KEY_ALL_ACCESS, true, KEY_READ},
        {"Listable", KEY_ALL_ACCESS, true, 0x20009},
        {"QueryOnly", KEY_ALL_ACCESS, true, KEY_QUERY_VALUE},
        {"QueryOnly", KEY_ALL_ACCESS | KEY_WOW64_64KEY, true, KEY_QUERY_VALUE | KEY_WOW64_64KEY},
        {"QueryOnly", KEY_READ | KEY_WOW64_32KEY, true, KEY_QUERY_VALUE | KEY_WOW64_32KEY},
        {"Nothing", KEY_ALL_ACCESS, false, KEY_ALL_ACCESS},
        {"Missing", KEY_WRITE, false, KEY_WRITE},
    };
    for (const Case& c : cases) {
        // A new instance per row, because a successful open changes Access and the current key.
        TAnsiRegistry reg(c.startAccess);
        EXPECT_EQ(reg.OpenKeyReadOnly(c.key), c.result) << c.key;
        EXPECT_EQ(reg.Access(), c.access) << c.key;
        EXPECT_EQ(reg.CurrentPath(), c.result ? QByteArray(c.key) : QByteArray()) << c.key;
    }
    // A key open for reading refuses writes.
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("QueryOnly"));
    EXPECT_EQ(MessageOf([&] { reg.WriteString("x", "y"); }), u"Failed to set data for 'x'"_s);
    EXPECT_EQ(reg.LastError(), 5);
    EXPECT_EQ(reg.LastErrorMsg(), u"Permission denied"_s);
    // KeyExists asks for query and enumerate rights and leaves Access as it was.
    TAnsiRegistry probe;
    EXPECT_TRUE(probe.KeyExists("Listable"));
    // The key is there but does not grant enumeration, so false from KeyExists does not prove that
    // a key is missing.
    EXPECT_FALSE(probe.KeyExists("QueryOnly"));
    EXPECT_FALSE(probe.KeyExists("Missing"));
    EXPECT_EQ(probe.Access(), KEY_ALL_ACCESS);
    // CreateKey raises when the key cannot be made.
    EXPECT_EQ(MessageOf([&] { probe.CreateKey("\\QueryOnly\\Child"); }), u"Failed to create key \\QueryOnly\\Child"_s);
}

TEST_F(AnsiRegistryTest, CreateKeyLeavesTheCurrentKeyAlone) {
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\X", true));
    // Comparing the handle as well as the path would also reveal a key that was closed and opened
    // again.
    const HKEY current = reg.CurrentKey();
    EXPECT_TRUE(reg.CreateKey("Child"));
    EXPECT_TRUE(reg.CreateKey("\\Elsewhere"));
    EXPECT_EQ(reg.CurrentKey(), current);
    EXPECT_EQ(reg.CurrentPath(), "Software\\X");
    EXPECT_TRUE(reg.KeyExists("\\Software\\X\\Child"));
    EXPECT_TRUE(reg.KeyExists("\\Elsewhere"));
}

TEST_F(AnsiRegistryTest, KeyInformationAndNames) {
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Info", true));
    TRegKeyInfo info;
    ASSERT_TRUE(reg.GetKeyInfo(info));
    EXPECT_EQ(info.NumSubKeys, 0);
    EXPECT_FALSE(reg.HasSubKeys());
    // The mixed case shows the sorting of names below; "GAMMA-long" sets the longest subkey name
    // at 10 characters.
    for (const char* key : {"beta", "Alpha", "GAMMA-long"}) reg.CreateKey(key);
    reg.WriteString("zeta", "1");
    reg.WriteString("", "default");
    reg.WriteInteger("a", 1);
    ASSERT_TRUE(reg.GetKeyInfo(info));
    EXPECT_EQ(info.NumSubKeys, 3);
    EXPECT_EQ(info.MaxSubKeyLen, 10);
    // The unnamed default value counts as one of the three. The longest value name is "zeta" with
    // 4, and the largest data is "default" with its closing zero, 7 + 1 = 8 bytes.
    EXPECT_EQ(info.NumValues, 3);
    EXPECT_EQ(info.MaxValueLen, 4);
    EXPECT_EQ(info.MaxDataLen, 8);
    EXPECT_GT(info.FileTime, 0);
    EXPECT_TRUE(reg.HasSubKeys());

    TAnsiStringList names;
    // An old entry, to show that GetKeyNames replaces the list's contents and does not add to
    // them.
    names.Add("stale");
    reg.GetKeyNames(names);
    // Subkeys come sorted without regard to case, whereas the values below keep the order in which
    // they were written.
    EXPECT_EQ(names.Text(), "Alpha\r\nbeta\r\nGAMMA-long\r\n");
    reg.GetValueNames(names);
    EXPECT_EQ(names.Text(), "zeta\r\n\r\na\r\n");

    reg.CloseKey();
    // With no key open the call fails with code 6, invalid handle, and GetKeyNames still empties
    // the list, so no names from an earlier key linger.
    EXPECT_FALSE(reg.GetKeyInfo(info));
    EXPECT_EQ(reg.LastError(), 6);
    reg.GetKeyNames(names);
    EXPECT_EQ(names.Count(), 0);
}

// Renaming moves the raw bytes with their type, so even a type the class reports as unknown
// survives. It returns nothing and does not raise in the refused cases, so callers must check the
// names to learn the outcome.
TEST_F(AnsiRegistryTest, RenameValueKeepsDataAndType) {
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\R", true));
    PutRaw("Software\\R", "multi", REG_MULTI_SZ, "a\0b\0\0"_ba);
    reg.RenameValue("multi", "renamed");
    uint32_t type = 0;
    EXPECT_EQ(RawValue("Software\\R", "renamed", &type), "a\0b\0\0"_ba);
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_FALSE(reg.ValueExists("multi"));

    reg.WriteString("one", "1");
    reg.WriteString("two", "2");
    // Value names match without regard to case, so "TWO" collides with "two" and neither value is
    // overwritten.
    reg.RenameValue("one", "TWO");  // the new name exists: nothing happens
    EXPECT_EQ(reg.ReadString("one"), "1");
    EXPECT_EQ(reg.ReadString("two"), "2");
    reg.WriteBinaryData("empty", "", 0);
    reg.RenameValue("empty", "other");  // no data: nothing happens
    EXPECT_TRUE(reg.ValueExists("empty"));
    EXPECT_FALSE(reg.ValueExists("other"));
    reg.RenameValue("missing", "other");
    EXPECT_FALSE(reg.ValueExists("other"));
}

// The last argument of MoveKey decides whether the source is deleted after copying. As with
// RenameValue, a refused move is silent, so the test looks at the keys afterwards.
TEST_F(AnsiRegistryTest, MoveKeyCopiesTheTreeWithEveryValue) {
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Src", true));
    reg.WriteString("", "default");
    reg.WriteInteger("n", 5);
    reg.WriteBinaryData("empty", "", 0);
    PutRaw("Src", "multi", REG_MULTI_SZ, "x\0\0"_ba);
    PutRaw("Src", "qword", REG_QWORD, QByteArray(8, '\1'));
    ASSERT_TRUE(reg.OpenKey("\\Src\\Child\\Grand", true));
    reg.WriteString("deep", "yes");
    // With no key open, "Src" and "Dst" below resolve from the root and not under Grand.
    reg.CloseKey();

    reg.MoveKey("Src", "Dst", false);
    EXPECT_TRUE(reg.KeyExists("Src"));
    uint32_t type = 0;
    EXPECT_EQ(RawValue("Dst", ""), "default\0"_ba);
    EXPECT_EQ(RawValue("Dst", "n", &type), bytes({5, 0, 0, 0}));
    EXPECT_EQ(type, REG_DWORD);
    // RawValue gives "<no value>" for an absent value, so an empty result proves that the
    // zero-length value was copied too.
    EXPECT_EQ(RawValue("Dst", "empty", &type), QByteArray());
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(RawValue("Dst", "multi", &type), "x\0\0"_ba);
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_EQ(RawValue("Dst", "qword", &type), QByteArray(8, '\1'));
    EXPECT_EQ(type, REG_QWORD);
    EXPECT_EQ(RawValue("Dst\\Child\\Grand", "deep"), "yes\0"_ba);
    ASSERT_TRUE(reg.OpenKey("\\Dst", false));
    TAnsiStringList names;
    reg.GetValueNames(names);
    EXPECT_EQ(names.Text(), "\r\nn\r\nempty\r\nmulti\r\nqword\r\n");  // default first, then in order
    reg.CloseKey();

    // Nothing when the target exists or the source is missing.
    ASSERT_TRUE(reg.OpenKey("\\Other", true));
    reg.CloseKey();
    // Delete is requested, yet a refused move must leave the source whole and must not merge its
    // children into the existing target.
    reg.MoveKey("Src", "Other", true);
    EXPECT_TRUE(reg.KeyExists("Src"));
    EXPECT_FALSE(reg.KeyExists("Other\\Child"));
    reg.MoveKey("Missing", "New", true);
    EXPECT_FALSE(reg.KeyExists("New"));

    // Into its own subtree: refused instead of copying without end.
    reg.MoveKey("Src", "Src\\Child\\Inner", true);
    EXPECT_FALSE(reg.KeyExists("Src\\Child\\Inner"));
    EXPECT_TRUE(reg.KeyExists("Src\\Child\\Grand"));

    // Relative to the current key, with Delete.
    ASSERT_TRUE(reg.OpenKey("\\Src", false));
    // Both names resolve against the open key Src, which stays open while its child is moved
    // beside itself.
    reg.MoveKey("Child", "Moved", true);
    EXPECT_FALSE(reg.KeyExists("Child"));
    EXPECT_EQ(RawValue("Src\\Moved\\Grand", "deep"), "yes\0"_ba);
    EXPECT_EQ(reg.CurrentPath(), "Src");
}

// A partly failed copy must not lose data: the readable part reaches the target, and the source
// tree is kept although deletion was asked for.
TEST_F(AnsiRegistryTest, MoveKeyKeepsTheSourceWhenAPartCannotBeRead) {
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Src\\Readable", true));
    reg.WriteString("v", "1");
    ASSERT_TRUE(reg.OpenKey("\\Src\\Locked", true));
    reg.WriteString("v", "2");
    reg.CloseKey();
    // Locked may still be read and deleted, so its survival below comes from MoveKey holding back
    // the deletion, not from a lack of that right.
    ASSERT_EQ(RegistryStoreOf(HKEY_CURRENT_USER)->SetKeyRights({"Src", "Locked"}, KEY_READ | REG_DELETE), 0);
    reg.MoveKey("Src", "Dst", true);  // Locked cannot be opened with KEY_ALL_ACCESS
    EXPECT_TRUE(reg.KeyExists("Dst\\Readable"));
    EXPECT_TRUE(reg.KeyExists("Src\\Locked"));
    EXPECT_EQ(RawValue("Src\\Locked", "v"), "2\0"_ba);
}

// A successful RegistryConnect replaces the root with a new handle, which has no predefined name,
// and closes the current key. A failed one changes neither the root nor its name.
TEST_F(AnsiRegistryTest, ConnectedRootHasNoNameAndClosesOnlyWithARootChange) {
    TAnsiRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\M", true));
    reg.WriteString("v", "machine");
    EXPECT_FALSE(reg.RegistryConnect("\\\\far.away.invalid"));
    // Code 53 is the Windows error for a network path that was not found.
    EXPECT_EQ(reg.LastError(), 53);
    EXPECT_EQ(reg.RootKey(), HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.RegistryConnect(""));
    EXPECT_EQ(reg.RootKeyName(), QByteArray());
    EXPECT_EQ(reg.CurrentKey(), 0u);
    ASSERT_TRUE(reg.OpenKey("Software\\M", false));
    // The empty machine name means the local one, so the value written through HKEY_LOCAL_MACHINE
    // is visible through the connected root.
    EXPECT_EQ(reg.ReadString("v"), "machine");
    const HKEY connected = reg.RootKey();
    reg.SetRootKey(HKEY_CURRENT_USER);  // the connected root is closed when the root changes
    // Code 6 means that the handle is no longer valid, which shows that SetRootKey has already
    // closed it.
    EXPECT_EQ(RegCloseKey(connected), 6);

    HKEY left = 0;
    {
        TAnsiRegistry other;
        other.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(other.RegistryConnect("localhost"));
        // Copies the handle out so that it can be tested after the instance is gone.
        left = other.RootKey();
    }
    // Result 0 means the handle was still open. Whoever connects and never changes the root has to
    // close it, as this line does.
    EXPECT_EQ(RegCloseKey(left), 0);  // destroying the instance left it open

    TAnsiRegistry user;
    EXPECT_FALSE(user.RegistryConnect(""));  // only the machine root can be connected
}

// Saves a tree to a file and brings it back in three ways: restored into an existing key, put in
// place of a key with a backup of the old content, and loaded as a hive under the machine root.
// The steps build on the one saved file, so their order matters.
TEST_F(AnsiRegistryTest, HiveOperationsWorkBelowTheRoot) {
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Saved", true));
    reg.WriteString("v", "1");
    ASSERT_TRUE(reg.OpenKey("Sub", true));
    reg.CloseKey();
    // The class takes file names as bytes, so the path is put into the local file name encoding
    // and decoded again for the QFile checks.
    const QByteArray file = QFile::encodeName(dir.path() + "/saved.key");
    EXPECT_TRUE(reg.SaveKey("Software\\Saved", file));
    // An existing file is not overwritten: the second save fails with code 183, already exists.
    EXPECT_FALSE(reg.SaveKey("Software\\Saved", file));
    EXPECT_EQ(reg.LastError(), 183);
    EXPECT_FALSE(reg.SaveKey("Software\\Missing", file + "2"));
    // The failed save of a missing key must leave no file behind.
    EXPECT_FALSE(QFile::exists(QFile::decodeName(file + "2")));

    // The target key has to exist before a restore; the same call on "Missing" below fails.
    ASSERT_TRUE(reg.CreateKey("\\Restored"));
    EXPECT_TRUE(reg.RestoreKey("Restored", file));
    EXPECT_TRUE(reg.KeyExists("Restored\\Sub"));
    EXPECT_FALSE(reg.RestoreKey("Missing", file));

    const QByteArray backup = QFile::encodeName(dir.path() + "/backup.key");
    ASSERT_TRUE(reg.OpenKey("\\Software", false));
    EXPECT_TRUE(reg.ReplaceKey("Saved", file, backup));  // relative to the current key
    EXPECT_TRUE(QFile::exists(QFile::decodeName(backup)));
    reg.CloseKey();

    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // A leading backslash is accepted in the name, and the hive is then reached and unloaded as
    // plain "Hive".
    EXPECT_TRUE(reg.LoadKey("\\Hive", file));
    EXPECT_TRUE(reg.OpenKey("Hive", false));
    EXPECT_EQ(reg.ReadString("v"), "1");
    reg.CloseKey();
    EXPECT_TRUE(reg.UnLoadKey("Hive"));
    EXPECT_FALSE(reg.KeyExists("Hive"));
    EXPECT_FALSE(reg.UnLoadKey("Hive"));
}

// The inner block destroys the first instance, so the second has to find the data in the store.
// Name and data hold line breaks, an equals sign, a bracket and a zero byte, which a text-based
// storage format would have to escape.
TEST_F(AnsiRegistryTest, ValuesSurviveForANewInstance) {
    {
        TAnsiRegistry reg;
        reg.SetLazyWrite(false);
        ASSERT_TRUE(reg.OpenKey("Software\\VELTRANE\\Main", true));
        reg.WriteString("Line\r\nBreaks", "a=b\r\n[c]\0d"_ba);
    }
    TAnsiRegistry reg;
    // Key and value names are looked up in lower case here, while the listing below returns the
    // spelling used when writing.
    ASSERT_TRUE(reg.OpenKeyReadOnly("software\\veltrane\\main"));
    EXPECT_EQ(RawValue("Software\\VELTRANE\\Main", "line\r\nbreaks"), "a=b\r\n[c]\0d\0"_ba);
    TAnsiStringList names;
    reg.GetValueNames(names);
    EXPECT_EQ(names.Strings(0), "Line\r\nBreaks");
}

}  // namespace
