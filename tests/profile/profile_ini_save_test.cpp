/*
 * Tests the export of a stored profile to an INI file. StoreProfile fills the settings store
 * through SaveToRegistry, ExportStoredProfileToIniFile copies one profile out, and the tests read
 * the result by pointing ZQUseIniRead at the exported file and calling ReadFromRegistry. That
 * redirection and the ConfigurationReadOnly flag are shared state which the fixture resets after
 * each test. The last test runs exports against saves from a second thread to show that the two
 * destinations stay apart.
 */
#include "test_profile.h"
#include "profile/profile_ini_save.h"

#include "profile/profile_side_keys.h"
#include "profile/profile_storage.h"
#include "profile/sync_profile_base.h"

#include "profile_unit_test_support.h"
#include "test_helpers.h"

#include "foundation/ini_file.h"
#include "foundation/settings_store.h"

#include <QFile>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace profile_ini_save_test {

namespace {

namespace pk = profilekeys;

class ProfileIniSave : public ProfileUnitTest {
protected:
    void TearDown() override {
        // Drops a redirection to an export file before the base class cleans up; otherwise later
        // reads would still go to that file.
        ZQUseIniRead.reset();
        ConfigurationReadOnly = false;
        ProfileUnitTest::TearDown();
    }
    // A profile stored in the settings store, with values in the options string and side keys.
    static void StoreProfile(const QString& Name, const QString& Tag) {
        TTestProfile p(Name);
        p.StoredLeftPath = QStringLiteral("/data/") + Tag;
        p.StoredRightPath = QStringLiteral("/backup/") + Tag;
        p.StoredFileMasks = QStringLiteral("*.") + Tag;
        p.RunAsUser = QStringLiteral("operator");
        p.RunAsPassword = QStringLiteral("s3cret");
        // Longer than one INI value: stored in parts.
        p.ExecuteBefore = QStringLiteral("echo ") + QString(12000, u'x') + Tag;
        // A fatal assertion leaves only this helper, so the calling test is marked as failed but
        // continues.
        ASSERT_TRUE(p.SaveToRegistry());
    }
    // Returns empty bytes when the file cannot be opened.
    static QByteArray FileBytes(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(ProfileIniSave, ExportHoldsTheStoredProfileAndLeavesTheStoreAlone) {
    StoreProfile(QStringLiteral("Daily"), QStringLiteral("d"));
    const QByteArray storeBefore = FileBytes(ini->FileName());
    const QString file = Path("export.ini");

    TTestProfile exported(QStringLiteral("Daily"));
    // The return value is 1 for an exported profile and 0 when the store has none of that name.
    ASSERT_EQ(ExportStoredProfileToIniFile(exported, file), 1);
    EXPECT_EQ(FileBytes(ini->FileName()), storeBefore);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask drops the file type bits. Only the owner may read or write the file, which matters
    // because the run-as password can be recovered from it.
    EXPECT_EQ(st.st_mode & 0777, mode_t(0600));
    EXPECT_FALSE(FileBytes(file).contains("s3cret"));

    // Every key reads back from the file as the store holds it.
    TTestProfile fromStore(QStringLiteral("Daily"));
    // Has to run before ZQUseIniRead is redirected, or both profiles would come from the export
    // file and the comparison would prove nothing.
    ASSERT_TRUE(fromStore.ReadFromRegistry(false, false));
    ZQUseIniRead = std::make_shared<TZQMemIniFile>(file);
    for (const auto& [prefix, section] : {std::pair{"opt_", pk::Profiles}, std::pair{"msk_", pk::FileMasks},
                                          std::pair{"rap_", pk::RunAsUser}, std::pair{"xbf_", pk::ExecuteBefore}})
        EXPECT_FALSE(ReadSideKeyRaw(prefix, "Daily", section).isEmpty()) << prefix;
    EXPECT_FALSE(ReadSettingAnsi("ProductName", "Main").isEmpty());
    TTestProfile fromFile(QStringLiteral("Daily"));
    ASSERT_TRUE(fromFile.ReadFromRegistry(false, false));
    EXPECT_EQ(fromFile.OptionsString(false), fromStore.OptionsString(false));
    EXPECT_EQ(fromFile.StoredFileMasks, QStringLiteral("*.d"));
    // The password is absent from the file as plain text but still comes back through the normal
    // read.
    EXPECT_EQ(fromFile.RunAsPassword, QStringLiteral("s3cret"));
    // Over 12000 characters, so this also shows that the parts of a split value are all exported
    // and joined in order.
    EXPECT_EQ(fromFile.ExecuteBefore, fromStore.ExecuteBefore);
}

TEST_F(ProfileIniSave, ASecondProfileJoinsAnExistingExportFile) {
    StoreProfile(QStringLiteral("Daily"), QStringLiteral("d"));
    StoreProfile(QStringLiteral("Weekly"), QStringLiteral("w"));
    const QString file = Path("both.ini");
    TTestProfile a(QStringLiteral("Daily")), b(QStringLiteral("Weekly"));
    ASSERT_EQ(ExportStoredProfileToIniFile(a, file), 1);
    // The second export must add to the file; replacing it would make the read of Daily below
    // fail.
    ASSERT_EQ(ExportStoredProfileToIniFile(b, file), 1);
    ZQUseIniRead = std::make_shared<TZQMemIniFile>(file);
    for (const char* name : {"Daily", "Weekly"}) {
        TTestProfile p{QString::fromLatin1(name)};
        EXPECT_TRUE(p.ReadFromRegistry(false, false)) << name;
    }
}

TEST_F(ProfileIniSave, NothingIsExportedForAProfileThatIsNotStored) {
    const QString file = Path("none.ini");
    TTestProfile missing(QStringLiteral("Missing"));
    EXPECT_EQ(ExportStoredProfileToIniFile(missing, file), 0);
    EXPECT_FALSE(QFile::exists(file));
    TTestProfile unnamed{QString()};
    QString error;
    // A profile without a name is refused with a message, and again no file is left behind.
    EXPECT_FALSE(SaveProfileToIniFile(unnamed, file, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ProfileIniSave, ExportWorksWhileTheConfigurationIsReadOnly) {
    StoreProfile(QStringLiteral("Daily"), QStringLiteral("d"));
    // Switched on only after the profile has been stored, so the flag affects the export alone.
    ConfigurationReadOnly = true;
    TTestProfile p(QStringLiteral("Daily"));
    EXPECT_EQ(ExportStoredProfileToIniFile(p, Path("ro.ini")), 1);
    EXPECT_TRUE(FileBytes(Path("ro.ini")).contains("opt_Daily="));
}

// Another thread saving its own profile while this one exports: its keys go to the settings
// store, never into the export file, and the export's never into the store.
TEST_F(ProfileIniSave, ConcurrentSaveOfAnotherProfileGoesToTheStore) {
    StoreProfile(QStringLiteral("Daily"), QStringLiteral("d"));
    // Taken before the first export starts, so the other thread keeps reading from the normal
    // store.
    const TZQIniPtr shared = ZQUseIniWrite.load();
    std::atomic<bool> done{false};
    std::atomic<int> saves{0}, failed{0};
    std::thread other([&] {
        ZQUseIniRead = shared;
        TTestProfile p(QStringLiteral("Other"));
        p.StoredLeftPath = QStringLiteral("/other");
        // Runs until the exports are finished and at least 20 saves have succeeded, so quick
        // exports cannot leave the saving side almost untested.
        while (!done.load() || saves.load() < 20) {
            // Changes with each successful save, so the next one has new data to write.
            p.LastRun = saves.load();
            if (p.SaveToRegistry()) ++saves;
            else ++failed;
        }
        ZQUseIniRead.reset();
    });
    for (int i = 0; i < 20; ++i) {
        const QString file = Path("export.ini");
        // Exports join an existing file, so without this the bytes checked below could stem from
        // an earlier round.
        QFile::remove(file);
        TTestProfile p(QStringLiteral("Daily"));
        ASSERT_EQ(ExportStoredProfileToIniFile(p, file), 1);
        const QByteArray bytes = FileBytes(file);
        EXPECT_FALSE(bytes.contains("Other")) << i;
        EXPECT_TRUE(bytes.contains("opt_Daily=")) << i;
    }
    // Must come before join, because the thread's loop does not end until it sees this flag.
    done = true;
    other.join();
    EXPECT_EQ(failed.load(), 0);
    // The store has the other profile; re-read from disk so nothing comes from memory alone.
    ZQUseIniRead = std::make_shared<TZQMemIniFile>(ini->FileName());
    TTestProfile stored(QStringLiteral("Other"));
    ASSERT_TRUE(stored.ReadFromRegistry(false, false));
    EXPECT_EQ(stored.StoredLeftPath, QStringLiteral("/other"));
}

}  // namespace

}  // namespace profile_ini_save_test
