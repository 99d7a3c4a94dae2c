/*
 * Exercises the settings store through its free functions and checks each result at the back end
 * itself as well as by reading it back. The store works on global state: a shared INI writer, a
 * reader for each thread, the INI path, the registry key and root, and two flags. The fixture
 * therefore resets that state before and after a test, and UseIni switches a test from registry
 * mode to an INI object. Tests derived from SettingsStoreBackEnds run once for each back end,
 * while the others pin down routing, retries, error messages, threads and shutdown. Retry pauses
 * land in gPauses, so their number and length can be compared without waiting.
 */
#include "foundation/settings_store.h"

#include "fake_question_host.h"
#include "test_helpers.h"
#include "foundation/generic_texts.h"
#include "platform/os_error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

// Lives at file level because RecordPause is handed over as a plain function and cannot reach a
// fixture member. SetUp empties it; a test that loops over cases has to clear it again for each
// one.
std::vector<int> gPauses;
void RecordPause(int ms) { gPauses.push_back(ms); }

// A memory INI file whose writes can be made to fail with an OS error, and that counts its writes
// and flushes.
class TFlakyIniFile : public TZQMemIniFile {
public:
    explicit TFlakyIniFile(const QString& FileName) : TZQMemIniFile(FileName) {}

    // Counts before it can fail, so Writes is the number of attempts and not of stored values. The
    // OS error is set before the throw because the store's choice between retrying and giving up
    // depends on it: EBUSY is tried again, EACCES is not. FailWithErrno takes precedence over
    // FailWithForeign.
    void WriteString(const QByteArray& Section, const QByteArray& Ident, const QByteArray& Value) override {
        ++Writes;
        if (FailWithErrno != 0) {
            SetLastOSErrorFromErrno(FailWithErrno);
            throw EZQIniFileException(u"write refused"_s);
        }
        // A standard exception in place of EZQIniFileException, for testing that the store neither
        // retries nor swallows what it does not know.
        if (FailWithForeign) throw std::runtime_error("not one of ours");
        TZQMemIniFile::WriteString(Section, Ident, Value);
    }
    // Counts first here too, so a refused flush still shows up in Flushes.
    void UpdateFile() override {
        ++Flushes;
        if (FlushFails) throw EZQIniFileException(u"flush refused"_s);
        TZQMemIniFile::UpdateFile();
    }
    // Values longer than this are split over continuation keys. The default of 10000 gives the
    // same cuts as the registry, which lets the two back ends share their expected values; a test
    // raises it to turn splitting off.
    int32_t MaxStringLength() override { return MaxLength; }

    int FailWithErrno = 0;
    bool FailWithForeign = false;
    bool FlushFails = false;
    int Writes = 0;
    int Flushes = 0;
    int32_t MaxLength = 10000;
};

// Every test starts in registry mode with the state the program starts with, the registry
// stand-in in a temporary folder and the retry pauses recorded instead of slept.
class SettingsStore : public ::testing::Test {
protected:
    // The registry folder is redirected before a test can store anything, so values end up in this
    // test's temporary folder. A failed assertion here makes GoogleTest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SetRegistryRootFolder(dir.filePath(u"registry"_s));
        ResetState();
        gPauses.clear();
        SetSettingsSleep(RecordPause);
    }
    // Runs while dir still exists, so the store lets go of its INI objects before the folder is
    // removed with the fixture.
    void TearDown() override {
        ResetState();
        SetSettingsSleep(nullptr);
        SetRegistryRootFolder(QString());
    }
    // Clears the writer for the whole program but the reader of the calling thread only, since
    // ZQUseIniRead is separate for each thread. The registry key is left empty on purpose: the
    // first store routine then fills in the default.
    static void ResetState() {
        ZQUseIniWrite.store(nullptr);
        ZQUseIniRead.reset();
        SetSettingsIniPath(SettingsRegistryMark);
        SetSettingsRegKey(QString());
        SettingsRootKey = HKEY_CURRENT_USER;
        ConfigWritable = true;
        ShowIniWriteErrors = true;
    }

    // Installs a flaky memory INI file as writer and this thread's reader.
    std::shared_ptr<TFlakyIniFile> UseIni() {
        // One object serves as writer and reader, so a write is visible to the next read without a
        // flush. The path has to be set as well, because a path other than SettingsRegistryMark
        // already takes the store out of registry mode, even with no object installed. The
        // returned pointer lets a test set the failure switches later.
        auto ini = std::make_shared<TFlakyIniFile>(dir.filePath(u"settings.ini"_s));
        ZQUseIniWrite.store(ini);
        ZQUseIniRead = ini;
        SetSettingsIniPath(ini->FileName());
        return ini;
    }

    // A value straight from the registry stand-in; "<none>" when missing.
    static QByteArray RegistryValue(const QByteArray& name, const QByteArray& key = "Software\\VELTRANE") {
        TAnsiRegistry reg;
        // Goes around the store, so every part of a split value is seen under its own name, such
        // as "Name_". The marker keeps a missing value apart from one that is stored but empty.
        if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return "<none>";
        return reg.ReadString(name);
    }
    // Creates the key if needed. The assertion ends only this helper when it fails, not the
    // calling test, and it requires a function returning void.
    static void PutRegistryValue(const QByteArray& name, const QByteArray& value) {
        TAnsiRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\VELTRANE", true));
        reg.WriteString(name, value);
    }

    QTemporaryDir dir;
};

// Repeats the alphabet, so a part cut at a wrong offset differs from the expected one: index 10000
// holds first + 16, because 10000 % 26 is 16. It contains no blanks, so such a value is cut
// exactly at the limit.
QString Letters(int count, char16_t first = u'a') {
    QString s(count, QChar());
    for (int i = 0; i < count; ++i) s[i] = QChar(char16_t(first + i % 26));
    return s;
}

// The continuation acceptance holds in both back ends.
enum class TBackEnd { Registry, Ini };
class SettingsStoreBackEnds : public SettingsStore, public ::testing::WithParamInterface<TBackEnd> {
protected:
    // The base version must run first: its ResetState would otherwise remove the writer that
    // UseIni has just installed.
    void SetUp() override {
        SettingsStore::SetUp();
        if (GetParam() == TBackEnd::Ini) ini = UseIni();
    }
    // Looks in section "S" only, so tests of this class write there. In registry mode the section
    // plays no part.
    QByteArray Stored(const QByteArray& name) {
        if (!ini) return RegistryValue(name);
        return ini->ValueExists("S", name) ? ini->ReadString("S", name, QByteArray()) : QByteArray("<none>");
    }
    // Stays null in the registry runs, and Stored picks the back end by that.
    std::shared_ptr<TFlakyIniFile> ini;
};

// 35000 characters make parts of 10000, 10000, 10000 and 5000 under Name, Name_, Name__ and
// Name___. The new 25000 need only three, so Name___ must go; left in place, it would be an orphan
// of the older value.
TEST_P(SettingsStoreBackEnds, WriteSetting_SplitsLongValueIntoContinuationKeysAndDeletesStaleOnes) {
    // An older, longer value left four parts.
    WriteSetting(u"Name"_s, Letters(35000), u"S"_s);
    // Makes sure the fourth part was there at all, as its absence further down would otherwise
    // prove nothing.
    ASSERT_NE(Stored("Name___"), "<none>");

    // Capitals tell the new value from the lower-case older one, so a part that was not
    // overwritten cannot pass.
    const QString value = Letters(25000, u'A');
    WriteSetting(u"Name"_s, value, u"S"_s);
    EXPECT_EQ(Stored("Name"), value.mid(0, 10000).toLatin1());
    EXPECT_EQ(Stored("Name_"), value.mid(10000, 10000).toLatin1());
    EXPECT_EQ(Stored("Name__"), value.mid(20000).toLatin1());
    EXPECT_EQ(Stored("Name___"), "<none>");
    EXPECT_EQ(ReadSetting(u"Name"_s, u"S"_s), value);
    EXPECT_EQ(ReadSettingA(u"Name"_s, u"S"_s), value.toLatin1());
}

TEST_P(SettingsStoreBackEnds, WriteSetting_CutsLongValuesWhereNoBlankTouchesTheCut) {
    struct Case {
        const char* what;
        QString value;
        int firstPart;
    };
    QString blanksAroundCut = Letters(10500);
    // A cut after 10000 characters has the blank at index 10000 on its right, and one after 9999
    // has the blank at index 9998 on its left. One after 9998 has that same blank on its right, so
    // the first clean cut is after 9997.
    blanksAroundCut[9998] = u' ';   // character 9999
    blanksAroundCut[10000] = u' ';  // character 10001
    const Case cases[] = {
        {"exactly the limit", Letters(10000), 10000},
        {"one above the limit", Letters(10001), 10000},
        {"blanks at 9999 and 10001", blanksAroundCut, 9997},
        {"only blanks", QString(12000, u' '), 2000},
    };
    // All cases write the same name one after the other. With blanks only, no clean cut exists and
    // the search stops at 2000, the shortest part after which a reader still looks for a
    // continuation; the remaining 10000 blanks fit into V_.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSetting(u"V"_s, c.value, u"S"_s);
        EXPECT_EQ(Stored("V").size(), c.firstPart);
        if (c.firstPart == c.value.size())
            EXPECT_EQ(Stored("V_"), "<none>");
        else
            EXPECT_EQ(Stored("V_"), c.value.mid(c.firstPart).toLatin1());
        EXPECT_EQ(ReadSetting(u"V"_s, u"S"_s), c.value);
    }
}

TEST_P(SettingsStoreBackEnds, ReadSetting_JoinsOnlyWhileThePartJustReadHasTwoThousandCharacters) {
    // Stored as 10000 plus 5000 characters. Passing false as the last argument of a read returns
    // the first part alone.
    WriteSetting(u"Long"_s, Letters(15000), u"S"_s);
    EXPECT_EQ(ReadSetting(u"Long"_s, u"S"_s, false), Letters(10000));
    EXPECT_EQ(ReadSettingAnsi("Long", "S", false), Letters(10000).toLatin1());

    // A short first part ends the chain although a Name_ value exists.
    WriteSetting(u"Short"_s, u"short"_s, u"S"_s, false);
    // "short" has five characters, far below the two thousand that make a reader go on, so a
    // setting that merely happens to be called Short_ is not appended.
    WriteSetting(u"Short_"_s, u"rest"_s, u"S"_s, false);
    EXPECT_EQ(ReadSetting(u"Short"_s, u"S"_s), u"short"_s);
    EXPECT_EQ(ReadSettingAS("Short", u"S"_s), "short");
}

// Each break character turns into one blank, so "\r\n" gives two. The name is treated the same way
// as the value, and both back ends behave alike.
TEST_P(SettingsStoreBackEnds, WriteSetting_FlattensLineBreaksInNameAndValue) {
    WriteSetting(u"line\nname"_s, u"a\r\nb"_s, u"S"_s);
    EXPECT_EQ(Stored("line name"), "a  b");
    WriteSettingA("ansi\rname", "x\ny", u"S"_s);
    EXPECT_EQ(Stored("ansi name"), "x y");
}

TEST_P(SettingsStoreBackEnds, DeleteSetting_RemovesTheValueAndItsWholeChain) {
    WriteSetting(u"Gone"_s, Letters(25000), u"S"_s);
    WriteSetting(u"Kept"_s, u"k"_s, u"S"_s);
    DeleteSetting(u"Gone"_s, u"S"_s);
    // 25000 characters had filled exactly these three names. The setting Kept shows that a
    // neighbour is not touched.
    for (const QByteArray name : {"Gone", "Gone_", "Gone__"}) EXPECT_EQ(Stored(name), "<none>") << name.constData();
    EXPECT_EQ(ReadSetting(u"Gone"_s, u"S"_s), QString());
    EXPECT_EQ(ReadSetting(u"Kept"_s, u"S"_s), u"k"_s);
    DeleteSettingA("Kept", u"S"_s);
    EXPECT_EQ(Stored("Kept"), "<none>");
    DeleteSetting(u"NeverThere"_s, u"S"_s);  // a missing value is no error
}

TEST_P(SettingsStoreBackEnds, StringVariantsStoreTheAnsiCodePage) {
    WriteSetting(u"caf\u00e9"_s, u"\u00e9t\u00e9 \u20ac"_s, u"S"_s);
    // Name and value are both converted: é becomes the byte E9 and the euro sign 80. In the
    // literal, the hex escape ends before the t because t is not a hex digit.
    EXPECT_EQ(Stored("caf\xe9"), "\xe9t\xe9 \x80");
    EXPECT_EQ(ReadSetting(u"caf\u00e9"_s, u"S"_s), u"\u00e9t\u00e9 \u20ac"_s);
    EXPECT_EQ(ReadSettingAnsi("caf\xe9", "S"), "\xe9t\xe9 \x80");
}

INSTANTIATE_TEST_SUITE_P(InRegistryAndIni, SettingsStoreBackEnds, ::testing::Values(TBackEnd::Registry, TBackEnd::Ini));

TEST_F(SettingsStore, TheFirstStoreRoutineSetsTheDefaultRegistryKey) {
    EXPECT_EQ(SettingsRegKey(), QString());
    // Even a read of a missing value sets the default key, which was empty one line earlier.
    EXPECT_EQ(ReadSetting(u"x"_s, u"Main"_s), QString());
    EXPECT_EQ(SettingsRegKey(), u"Software\\VELTRANE"_s);

    // A key that is already set is kept: the write goes there and leaves nothing under the default
    // key.
    SetSettingsRegKey(u"Software\\Quorvanta"_s);
    WriteSetting(u"x"_s, u"1"_s, u"Main"_s);
    EXPECT_EQ(RegistryValue("x", "Software\\Quorvanta"), "1");
    EXPECT_EQ(RegistryValue("x"), "<none>");
}

TEST_F(SettingsStore, RegistryMode_SectionsShareOneValueAndTheRootFollowsSettingsRootKey) {
    // The registry has no sections, so the second write replaces the first although it names
    // another one.
    WriteSetting(u"Shared"_s, u"first"_s, u"Main"_s);
    WriteSetting(u"Shared"_s, u"second"_s, u"Profiles"_s);
    EXPECT_EQ(ReadSetting(u"Shared"_s, u"Main"_s), u"second"_s);
    EXPECT_EQ(RegistryValue("Shared"), "second");

    // The root is looked up at each call, so a value written under one root cannot be seen after
    // switching to the other.
    SettingsRootKey = HKEY_LOCAL_MACHINE;
    WriteSetting(u"Machine"_s, u"m"_s, u"Main"_s);
    EXPECT_EQ(ReadSetting(u"Machine"_s, u"Main"_s), u"m"_s);
    SettingsRootKey = HKEY_CURRENT_USER;
    EXPECT_EQ(ReadSetting(u"Machine"_s, u"Main"_s), QString());
    EXPECT_EQ(RegistryValue("Machine"), "<none>");
}

TEST_F(SettingsStore, WithIniInUse_RegistrySectionReadsAndDeletesTheRegistryButWritesOnlyWhenForced) {
    auto ini = UseIni();
    PutRegistryValue("Choice", "registry");
    // The qualified call skips the override, so Writes stays at zero. The entry is a decoy: reads
    // of this section must return "registry" and never "ini".
    ini->TZQMemIniFile::WriteString("**REGISTRY**", "Choice", "ini");

    EXPECT_EQ(ReadSetting(u"Choice"_s, u"**REGISTRY**"_s), u"registry"_s);
    EXPECT_EQ(ReadSettingAnsi("Choice", "**REGISTRY**"), "registry");

    // Without force the write is dropped altogether; it does not fall back to the INI file, and
    // nothing is flushed.
    WriteSetting(u"Written"_s, u"unforced"_s, u"**REGISTRY**"_s);
    EXPECT_EQ(RegistryValue("Written"), "<none>");
    EXPECT_FALSE(ini->ValueExists("**REGISTRY**", "Written"));
    EXPECT_EQ(ini->Flushes, 0);

    // The last argument forces the write. It also asks for a flush, which reaches the INI writer
    // even though the value itself went to the registry.
    WriteSetting(u"Written"_s, u"forced"_s, u"**REGISTRY**"_s, true, false, 0, true);
    EXPECT_EQ(RegistryValue("Written"), "forced");
    EXPECT_EQ(ini->Flushes, 1);

    DeleteSetting(u"Choice"_s, u"**REGISTRY**"_s);
    EXPECT_EQ(RegistryValue("Choice"), "<none>");
    EXPECT_TRUE(ini->ValueExists("**REGISTRY**", "Choice"));

    // Other sections stay in the INI file.
    WriteSetting(u"Other"_s, u"o"_s, u"Main"_s);
    EXPECT_EQ(ini->ReadString("Main", "Other", ""), "o");
    EXPECT_EQ(RegistryValue("Other"), "<none>");
}

TEST_F(SettingsStore, IniPathWithoutIniObject_ReadsTheRegistryAndDropsUnforcedWrites) {
    // The path now names an INI file while no writer is installed. Reads and deletes fall through
    // to the registry, but an unforced write is discarded.
    SetSettingsIniPath(dir.filePath(u"later.ini"_s));
    PutRegistryValue("Old", "value");
    EXPECT_EQ(ReadSetting(u"Old"_s, u"Main"_s), u"value"_s);
    WriteSetting(u"New"_s, u"dropped"_s, u"Main"_s);
    EXPECT_EQ(RegistryValue("New"), "<none>");
    WriteSetting(u"New"_s, u"forced"_s, u"Main"_s, true, false, 0, true);
    EXPECT_EQ(RegistryValue("New"), "forced");
    DeleteSetting(u"Old"_s, u"Main"_s);
    EXPECT_EQ(RegistryValue("Old"), "<none>");
}

// A sharing violation is retried up to MaxTries, where 0 means 50 and larger numbers are capped at
// 50. Access denied is final at the first attempt, whatever MaxTries says.
TEST_F(SettingsStore, WriteSetting_RetriesFailedIniWritesThenRaises) {
    struct Case {
        const char* what;
        int err;
        int maxTries;
        int attempts;
    };
    const Case cases[] = {
        {"sharing violation, MaxTries 5", EBUSY, 5, 5},
        {"sharing violation, default tries", EBUSY, 0, 50},
        {"sharing violation, MaxTries above the limit", EBUSY, 80, 50},
        {"access denied", EACCES, 5, 1},
        {"access denied, default tries", EACCES, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case starts its write counter at zero.
        auto ini = UseIni();
        ini->FailWithErrno = c.err;
        gPauses.clear();
        EXPECT_THROW(WriteSetting(u"LastStartup"_s, u"now"_s, u"Main"_s, true, true, c.maxTries), EZQIniFileException);
        EXPECT_EQ(ini->Writes, c.attempts);
        // Pauses lie between attempts, with none after the last: 5 attempts give 4 pauses of 100
        // ms. The parentheses matter, since braces would build a vector of the two numbers.
        EXPECT_EQ(gPauses, std::vector<int>(size_t(c.attempts - 1), 100));
    }
}

TEST_F(SettingsStore, WriteSetting_ReportsAFinalFailureInAWarningUnlessRaisedOrSwitchedOff) {
    TFakeQuestionHost host;
    auto ini = UseIni();
    // Access denied is not retried, so a single write leads straight to the message.
    ini->FailWithErrno = EACCES;
    WriteSetting(u"Opt"_s, u"value \"1\""_s, u"Profiles"_s);
    ASSERT_EQ(host.Shown.size(), 1u);
    // The quotes inside the value are shown unescaped within the outer ones, and the path and OS
    // error text are taken from the running system instead of being spelled out.
    const QString expected = u"Error writing to INI file.\r\n"
                             u"\r\n"
                             u"Exception message: write refused\r\n"
                             u"Last Win Error: "_s +
                             WindowsErrorText(oserr::AccessDenied) +
                             u"\r\n"
                             u"\r\n"
                             u"Tried to write to section \"Profiles\"\r\n"
                             u"INI file name is "_s +
                             ini->FileName() +
                             u"\r\n"
                             u"INI object type code is M\r\n"
                             u"\r\n"
                             u"Option string was \"value \"1\"\""_s;
    EXPECT_EQ(host.Shown[0].Text, expected);

    ShowIniWriteErrors = false;
    WriteSetting(u"Opt"_s, u"v"_s, u"Profiles"_s);
    EXPECT_EQ(host.Shown.size(), 1u);
    ShowIniWriteErrors = true;
    // Raising takes the place of the warning: the exception reaches the caller and the number of
    // shown boxes stays at one, although warnings are on again.
    EXPECT_THROW(WriteSetting(u"Opt"_s, u"v"_s, u"Profiles"_s, true, true), EZQIniFileException);
    EXPECT_EQ(host.Shown.size(), 1u);
}

TEST_F(SettingsStore, WriteSetting_PassesForeignExceptionsAtOnceAndStillFlushes) {
    auto ini = UseIni();
    ini->FailWithForeign = true;
    // Leaves the store although raising was not asked for, after one attempt and without a pause.
    // The flush requested by the last argument happens all the same.
    EXPECT_THROW(WriteSetting(u"A"_s, u"b"_s, u"Main"_s, true, false, 0, true), std::runtime_error);
    EXPECT_EQ(ini->Writes, 1);
    EXPECT_TRUE(gPauses.empty());
    EXPECT_EQ(ini->Flushes, 1);

    // A raised write is flushed too, and a failing flush never reaches the caller.
    ini->FailWithForeign = false;
    ini->FailWithErrno = EACCES;
    ini->FlushFails = true;
    EXPECT_THROW(WriteSetting(u"A"_s, u"b"_s, u"Main"_s, true, true, 0, true), EZQIniFileException);
    EXPECT_EQ(ini->Flushes, 2);
    ini->FailWithErrno = 0;
    // The write succeeds and only the flush fails. The attempt is counted, but the caller learns
    // nothing of it.
    EXPECT_NO_THROW(WriteSetting(u"A"_s, u"b"_s, u"Main"_s, true, true, 0, true));
    EXPECT_EQ(ini->Flushes, 3);
}

TEST_F(SettingsStore, WriteSetting_WithEmptyNameDoesNothingAndEmptySectionWritesNothing) {
    auto ini = UseIni();
    // An empty name ends the call before anything else, so even the forced flush is missing.
    WriteSetting(QString(), u"v"_s, u"Main"_s, true, false, 0, true);
    EXPECT_EQ(ini->Writes, 0);
    EXPECT_EQ(ini->Flushes, 0);

    // An empty section does not fall back to the registry either.
    WriteSetting(u"N"_s, u"v"_s, QString());
    EXPECT_EQ(ini->Writes, 0);
    EXPECT_EQ(RegistryValue("N"), "<none>");
}

TEST_F(SettingsStore, ReadOnlyConfiguration_SkipsIniWritesAndDeletesUnlessForced) {
    auto ini = UseIni();
    WriteSetting(u"K"_s, u"before"_s, u"Main"_s);
    // From here on the INI file counts as read-only: an unforced write or delete is skipped
    // silently, while a forced write still gets through.
    ConfigWritable = false;
    WriteSetting(u"K"_s, u"after"_s, u"Main"_s);
    EXPECT_EQ(ReadSetting(u"K"_s, u"Main"_s), u"before"_s);
    DeleteSetting(u"K"_s, u"Main"_s);
    EXPECT_EQ(ReadSetting(u"K"_s, u"Main"_s), u"before"_s);
    WriteSetting(u"K"_s, u"forced"_s, u"Main"_s, true, false, 0, true);
    EXPECT_EQ(ReadSetting(u"K"_s, u"Main"_s), u"forced"_s);
    // Three writes were asked for, but only the forced one flushes. The memory INI reaches the
    // disk through that flush, which is why the file exists.
    EXPECT_EQ(ini->Flushes, 1);
    EXPECT_TRUE(QFile::exists(ini->FileName()));
}

TEST_F(SettingsStore, WriterWithoutLengthLimit_NeitherSplitsNorLooksForContinuations) {
    auto ini = UseIni();
    ini->MaxLength = 100000;
    // Planted past the store as a decoy. With a limit of 100000 a value of 30000 stays whole, so
    // no continuation may be deleted, joined or even expected under this name.
    ini->TZQMemIniFile::WriteString("S", "Big_", "left over");
    WriteSetting(u"Big"_s, Letters(30000), u"S"_s);
    EXPECT_EQ(ini->ReadString("S", "Big", "").size(), 30000);
    EXPECT_EQ(ini->ReadString("S", "Big_", ""), "left over");
    DeleteSetting(u"Big"_s, u"S"_s);
    EXPECT_FALSE(ini->ValueExists("S", "Big"));
    EXPECT_TRUE(ini->ValueExists("S", "Big_"));
    ini->TZQMemIniFile::WriteString("S", "Big", Letters(30000).toLatin1());
    // Big_ still exists at this point; had it been joined, the length would be 30009.
    EXPECT_EQ(ReadSetting(u"Big"_s, u"S"_s).size(), 30000);
}

TEST_F(SettingsStore, EachThreadReadsThroughItsOwnReader) {
    auto writer = UseIni();
    // Without a reader of its own, the thread takes over the current writer at its first read, as
    // the next checks show.
    ZQUseIniRead.reset();
    WriteSetting(u"K"_s, u"shared"_s, u"Main"_s);
    EXPECT_EQ(ReadSetting(u"K"_s, u"Main"_s), u"shared"_s);
    EXPECT_EQ(ZQUseIniRead, writer);

    QString otherThread;
    TZQIniPtr adopted;
    // The new thread starts with an empty reader and so adopts the writer as well. It is joined
    // within the same statement, so the locals captured by reference outlive it.
    std::thread([&] {
        otherThread = ReadSetting(u"K"_s, u"Main"_s);
        adopted = ZQUseIniRead;
        // A reader of its own.
        auto own = std::make_shared<TZQMemIniFile>(dir.filePath(u"own.ini"_s));
        own->WriteString("Main", "K", "own");
        ZQUseIniRead = own;
        otherThread += u'/' + ReadSetting(u"K"_s, u"Main"_s);
    }).join();
    EXPECT_EQ(otherThread, u"shared/own"_s);
    EXPECT_EQ(adopted, writer);
    EXPECT_EQ(ReadSetting(u"K"_s, u"Main"_s), u"shared"_s);

    // A reader adopted before the writer was replaced stays usable.
    ZQUseIniWrite.store(std::make_shared<TZQMemIniFile>(dir.filePath(u"new.ini"_s)));
    // The writer slot holds another object by now. After these two resets this thread's reader is
    // the last owner of the old INI, and reading through it must still work.
    adopted.reset();
    writer.reset();
    EXPECT_EQ(ReadSetting(u"K"_s, u"Main"_s), u"shared"_s);
}

TEST_F(SettingsStore, ThreadsSharingTheWriterNeverLoseEachOthersValues) {
    auto ini = UseIni();
    constexpr int kThreads = 4;
    constexpr int kValues = 300;
    std::vector<std::thread> threads;
    // One counter for each thread, so no lock is needed, and the comparison is left to the main
    // thread after the join.
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < kValues; ++i) {
                // Names such as T0_0 and T3_299 never collide, so each lost write would show as a
                // mismatch or as fewer than 4 * 300 = 1200 names at the end.
                const QString name = u"T%1_%2"_s.arg(t).arg(i);
                WriteSetting(name, name + u"=value"_s, u"Main"_s);
                if (ReadSetting(name, u"Main"_s) != name + u"=value"_s) ++mismatches[size_t(t)];
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
    TAnsiStringList names;
    ini->ReadSection("Main", names);
    EXPECT_EQ(names.Count(), kThreads * kValues);
}

TEST_F(SettingsStore, FinalizeSettingsStore_FreesTheObjectsAndClearsTheTexts) {
    auto ini = UseIni();
    SetSettingsRegKey(u"Software\\Quorvanta"_s);
    std::weak_ptr<TFlakyIniFile> watch = ini;
    // The test's own reference has to go first; otherwise the object would outlive the store's two
    // references and the watch could not expire.
    ini.reset();
    FinalizeSettingsStore();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(ZQUseIniWrite.load(), nullptr);
    EXPECT_EQ(ZQUseIniRead, nullptr);
    EXPECT_EQ(SettingsIniPath(), QString());
    EXPECT_EQ(SettingsRegKey(), QString());
}

// A missing value ends the retries at once, whereas a value of another type is tried again through
// 20 pauses of 250 ms. An empty string counts as a failure without any pause, so callers cannot
// tell it from a missing one.
TEST_F(SettingsStore, RegReadStringRetry_GivesUpOnMissingAtOnceAndOnOtherTypesAfterTwentyPauses) {
    {
        TAnsiRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\VELTRANE", true));
        reg.WriteString("Text", "t");
        reg.WriteInteger("Number", 7);
        reg.WriteString("Empty", "");
    }
    struct Case {
        const char* name;
        bool result;
        const char* value;
        size_t pauses;
    };
    const Case cases[] = {
        {"Text", true, "t", 0},
        {"Missing", false, "", 0},
        {"Number", false, "", 20},
        {"Empty", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gPauses.clear();
        TAnsiRegistry reg;
        ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\VELTRANE"));
        QByteArray ansi;
        EXPECT_EQ(AnsiRegReadStringRetry(reg, c.name, ansi), c.result);
        EXPECT_EQ(ansi, c.value);
        // Compared before the wide variant runs, so pauses of that second call cannot be counted
        // in.
        EXPECT_EQ(gPauses, std::vector<int>(c.pauses, 250));
        QString wide;
        EXPECT_EQ(RegReadStringRetry(reg, QString::fromLatin1(c.name), wide), c.result);
        EXPECT_EQ(wide, QString::fromLatin1(c.value));
    }
}

TEST_F(SettingsStore, RegKeyExists_OpensTheKeyUnderTheGivenRoot) {
    PutRegistryValue("x", "1");
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, u"Software\\VELTRANE"_s));
    // Key names are matched without regard to case, while the two roots remain separate.
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, u"software\\veltrane"_s));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, u"Software\\VELTRANE"_s));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, u"Software\\Missing"_s));
}

TEST_F(SettingsStore, ReadSettingA_KeepsTheLowByteOfEachCharacter) {
    PutRegistryValue("A", "low byte");
    // U+0141 has the low byte 0x41, the letter A.
    EXPECT_EQ(ReadSettingA(u"\u0141"_s, u"Main"_s), "low byte");
    // Here the section is the wide argument; in registry mode it does not affect which value is
    // found.
    EXPECT_EQ(ReadSettingAS("A", u"\u0141"_s), "low byte");
}

TEST_F(SettingsStore, RegistryKeyThatDoesNotOpenIsSilent) {
    TFakeQuestionHost host;
    PutRegistryValue("x", "1");
    // With read access only, the key cannot be opened for writing. The write and the delete are
    // then dropped without exception or message, and the old value stays.
    ASSERT_EQ(RegistryStoreOf(HKEY_CURRENT_USER)->SetKeyRights({"Software", "VELTRANE"}, KEY_READ), 0);
    WriteSetting(u"y"_s, u"2"_s, u"Main"_s);
    DeleteSetting(u"x"_s, u"Main"_s);
    EXPECT_TRUE(host.Shown.empty());
    EXPECT_EQ(RegistryValue("y"), "<none>");
    EXPECT_EQ(ReadSetting(u"x"_s, u"Main"_s), u"1"_s);
}

// A registry file that cannot be parsed is a write problem the user hears of, unlike a key the
// user may not write.
TEST_F(SettingsStore, RegistryFileThatCannotBeParsedShowsTheWritingProblem) {
    TFakeQuestionHost host;
    PutRegistryValue("x", "1");
    // Replaces the file that PutRegistryValue has just caused to be written, so the next access
    // meets text that is not a valid number.
    WriteTestFile(RegistryFileName(HKEY_CURRENT_USER), "[Software\\VELTRANE]\n\"x\"=dword:not a number\n");
    WriteSetting(u"y"_s, u"2"_s, u"Main"_s);
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_EQ(host.Shown[0].Text, u"Reg writing problem"_s);
}

// An INI class that cannot create its object for a while.
int gFailuresLeft = 0;
// Counts attempts, including those that throw. The fixture does not reset these two variables, so
// each test sets them itself.
int gConstructions = 0;
TZQIniPtr FailingIniClass(const QString& FileName) {
    ++gConstructions;
    if (gFailuresLeft > 0) {
        --gFailuresLeft;
        // A sharing violation is what the opening routine meets here, and its text reappears in
        // the retry question.
        SetLastOSError(oserr::SharingViolation);
        throw EZQIniFileException(u"cannot open"_s);
    }
    return std::make_shared<TZQMemIniFile>(FileName);
}

TEST_F(SettingsStore, OpenIniFileWithRetry_MakesTheFolderAndReplacesThePreviousObject) {
    const QString file = dir.filePath(u"deep/er/settings.ini"_s);
    TZQIniPtr previous = std::make_shared<TZQMemIniFile>(dir.filePath(u"old.ini"_s));
    // Three failures and one success make four constructions, with a pause of 100 ms after each
    // failure.
    gFailuresLeft = 3;
    gConstructions = 0;
    TZQIniPtr result = OpenIniFileWithRetry(file, previous, false, true, FailingIniClass);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->FileName(), file);
    EXPECT_TRUE(QDir(dir.filePath(u"deep/er"_s)).exists());
    EXPECT_EQ(gConstructions, 4);
    EXPECT_EQ(gPauses, std::vector<int>(3, 100));
    EXPECT_EQ(previous, nullptr);

    TZQIniPtr kept = std::make_shared<TZQMemIniFile>(dir.filePath(u"old.ini"_s));
    // With the fourth argument false, the earlier object is left to the caller; with true, it was
    // released on success.
    result = OpenIniFileWithRetry(file, kept, false, false, NewIniObject<TZQIniFile>);
    EXPECT_NE(dynamic_cast<TZQIniFile*>(result.get()), nullptr);
    EXPECT_NE(kept, nullptr);
}

TEST_F(SettingsStore, OpenIniFileWithRetry_AsksWhetherToRetryAndOtherwiseKeepsThePrevious) {
    TFakeQuestionHost host;
    const QString file = dir.filePath(u"settings.ini"_s);
    TZQIniPtr previous = std::make_shared<TZQMemIniFile>(dir.filePath(u"old.ini"_s));
    // A second reference, so that the original stays alive for comparison after previous has been
    // cleared.
    const TZQIniPtr original = previous;

    gFailuresLeft = 1000;
    gConstructions = 0;
    EXPECT_EQ(OpenIniFileWithRetry(file, previous, false, true, FailingIniClass), original);
    // One round is 51 attempts, with a pause after each, the last included. With asking switched
    // off the routine then returns the earlier object without a question.
    EXPECT_EQ(gConstructions, 51);
    EXPECT_EQ(gPauses.size(), 51u);
    EXPECT_TRUE(host.Shown.empty());
    EXPECT_EQ(previous, original);

    // Yes tries another round, No gives up.
    gConstructions = 0;
    // Yes starts a second round of 51 attempts, and No after that one ends the call: 102
    // constructions and two questions.
    host.BoxAnswers = {IDYES, IDNO};
    EXPECT_EQ(OpenIniFileWithRetry(file, previous, true, true, FailingIniClass), original);
    EXPECT_EQ(gConstructions, 102);
    ASSERT_EQ(host.Shown.size(), 2u);
    EXPECT_EQ(host.Shown[0].Text, u"Could not open INI file\r\n"_s + file + u".\r\n"_s +
                                      WindowsErrorText(oserr::SharingViolation) + u"\r\n\r\nRetry?"_s);

    // A retry that succeeds.
    gFailuresLeft = 51;
    // The 51 failures use up exactly the first round, so the first attempt after Yes succeeds and
    // previous is released.
    host.BoxAnswers = {IDYES};
    TZQIniPtr result = OpenIniFileWithRetry(file, previous, true, true, FailingIniClass);
    EXPECT_NE(result, original);
    EXPECT_EQ(previous, nullptr);
}

TEST(SettingsStoreWrap, WrapInXAndUnwrapX) {
    struct Case {
        QByteArray in, out;
    };
    // One X is taken from each end, and only if something remains between them: "XXX" gives "X",
    // but "XX" stays as it is. An empty text wrapped to "XX" therefore does not come back empty.
    const Case unwraps[] = {
        {"XabcX", "abc"}, {"XX", "XX"}, {"XaY", "XaY"}, {"X X", " "}, {"", ""}, {"XXX", "X"}, {"aXbX", "aXbX"},
    };
    for (const Case& c : unwraps) EXPECT_EQ(UnwrapX(c.in), c.out) << c.in.constData();
    EXPECT_EQ(WrapInX(" padded "), "X padded X");
    EXPECT_EQ(UnwrapX(WrapInX(" padded ")), " padded ");
    EXPECT_EQ(WrapInX(""), "XX");
}

}  // namespace
