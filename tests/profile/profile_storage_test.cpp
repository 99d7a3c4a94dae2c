/*
 * Checks how a sync profile is saved to, loaded from and deleted in the settings store, where it
 * is spread over one fixed-length options string under "opt_" and many side keys, each made of a
 * prefix and the profile name. Most tests save through one profile object and load through a
 * second one of the same name, so that the compared values have really passed through the store,
 * and they look at raw keys or file bytes where the stored form matters. The store is reached
 * through process-wide switches and INI objects, so the fixture sets known values before a test
 * and puts them back afterwards. Further tests cover the key locks, concurrent saves and
 * reloading, and the plain tests near the end check path, URL and variable helpers without the
 * store.
 */
#include "test_profile.h"
#include "profile/profile_storage.h"

#include "profile/options_string.h"
#include "profile/profile_side_keys.h"
#include "profile/sync_profile_base.h"

#include "options_string_test_support.h"
#include "profile_unit_test_support.h"
#include "test_helpers.h"

#include "foundation/config_locations.h"
#include "filesystem/path_variables.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/path_utils.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

namespace {

namespace pk = profilekeys;

// Keys with the profile name behind a prefix: those a deletion removes, and those that outlive it.
struct TStoredKey {
    // Ends with the underscore; the tests append the name in its key form directly behind it.
    const char* Prefix;
    // Held by reference, so a row depends on a section name that has to outlive the table.
    const QString& Section;
};
// Some sections hold several keys of one profile (four prefixes under RemoteServiceOptions, three
// under RunAsUser), so the prefix is what tells the rows apart. The deletion test first asserts
// that each of these keys is filled, so a new row also needs a value in FillAllSideKeys.
const TStoredKey kDeletedKeys[] = {
    {"opt_", pk::Profiles},        {"bfs_", pk::BaseFolderItems},       {"msk_", pk::FileMasks},
    {"xcl_", pk::ExcludeMasks},    {"rep_", pk::Reports},               {"mvd_", pk::MoveDeletedFilesInto},
    {"mvr_", pk::MoveDeletedFilesIntoR}, {"fms_", pk::FolderMasks},     {"vss_", pk::VSSWriters},
    {"tvl_", pk::TargetVolumeLabels}, {"lfl_", pk::RemoteServiceOptions}, {"lfr_", pk::RemoteServiceOptions},
    {"rfl_", pk::RemoteServiceOptions}, {"rfr_", pk::RemoteServiceOptions}, {"rau_", pk::RunAsUser},
    {"rad_", pk::RunAsUser},       {"rap_", pk::RunAsUser},             {"rst_", pk::Restrictions},
    {"xbf_", pk::ExecuteBefore},   {"xaf_", pk::ExecuteAfter},          {"irp_", pk::IntermediateRightPath},
};
// FillAllSideKeys gives no value for the two replacement keys. A test has to call
// WriteCustomSettings before ExpectKeptUnder can succeed.
const TStoredKey kKeptKeys[] = {
    {"nfb_", pk::DeviatingDatabaseNames}, {"dbl_", pk::DBLeftBasePaths},   {"dbr_", pk::DBRightBasePaths},
    {"replaceleft_", pk::CustomSettings}, {"replaceright_", pk::CustomSettings},
};

// Runs each storage test with writing allowed, database sharing allowed and a documents folder of
// its own. Tests may change the global switches freely as far as TearDown resets them; anything
// else they switch they have to put back themselves.
class ProfileStorage : public ProfileUnitTest {
protected:
    // The base set-up runs first and the base tear-down last, so that the changes made here lie
    // wholly within those of the base class.
    void SetUp() override {
        ProfileUnitTest::SetUp();
        ConfigurationReadOnly = false;
        NeverShareDatabase = false;
        ShowIniWriteErrors = false;
        docs = Path("home/Documents");
        QDir().mkpath(docs);
        TConfigLocations where;
        where.ShellFolders = [d = docs](bool) {
            // The lambda ignores its argument, so both kinds of request get the same folder. It
            // holds its own copy of the string and does not depend on the fixture object, which
            // the global configuration could outlive.
            TShellFolderKey key;
            key.Opens = true;
            // "Personal" is the value under which Windows keeps the documents folder. It is what
            // lets a path below docs be stored with the documents mark instead of the real folder.
            key.Values = {{QStringLiteral("Personal"), d}};
            return key;
        };
        SetConfigLocations(where);
    }
    // These settings belong to the whole process, so they are reset even when a test stopped early
    // at a failed assertion. The default locations also drop the lambda installed by SetUp.
    void TearDown() override {
        ConfigurationReadOnly = false;
        NeverShareDatabase = false;
        ShowIniWriteErrors = true;
        SetConfigLocations(TConfigLocations());
        ProfileUnitTest::TearDown();
    }

    // The raw value of a key as the settings store holds it.
    QByteArray Raw(const QByteArray& key, const QString& section) {
        // The tests take an empty result to mean that the key is absent, so a key stored with an
        // empty value looks the same here as a missing one.
        return ReadSettingAnsi(key, section.toLatin1(), true);
    }
    QByteArray FileBytes() {
        // Reads the disk file directly, past the INI object in memory, and so shows only what has
        // been flushed. A file that does not exist gives an empty array, just like an empty file.
        QFile f(ini->FileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void WriteCustomSettings(const QByteArray& name) {
        // The name has to be given in its key form, since it is appended without any escaping.
        WriteSettingA("replaceleft_" + name, "L", pk::CustomSettings);
        WriteSettingA("replaceright_" + name, "R", pk::CustomSettings);
    }
    void ExpectDeletedUnder(const QByteArray& name) {
        // EXPECT rather than ASSERT, so one run names every prefix that was left behind and not
        // just the first.
        for (const TStoredKey& k : kDeletedKeys) EXPECT_TRUE(Raw(k.Prefix + name, k.Section).isEmpty()) << k.Prefix;
    }
    void ExpectKeptUnder(const QByteArray& name) {
        for (const TStoredKey& k : kKeptKeys) EXPECT_FALSE(Raw(k.Prefix + name, k.Section).isEmpty()) << k.Prefix;
    }

    // Serves both as the configured documents folder and as the start of a path in
    // FillAllSideKeys; the two have to agree for the documents mark to appear in the stored
    // selection.
    QString docs;
};

// A profile with every side key in use, so that a round trip shows each of them.
void FillAllSideKeys(tSyncProfileBase& p, const QString& docs) {
    p.StoredLeftPath = QStringLiteral("/data/left");
    p.StoredRightPath = QStringLiteral("/backup/right");
    p.LeftToRight = true;
    // The first entry lies below the documents folder and is stored with the mark, while the
    // second lies below the left path. One value therefore covers both a replaced and an ordinary
    // path.
    p.SubfolderSelections = QStringLiteral("+") + docs + QStringLiteral("/letters,-/data/left/tmp");
    p.StoredFileMasks = QStringLiteral("*.txt;*.doc");
    p.StoredExcludeFileMasks = QStringLiteral("*.tmp;~*");
    // The non-ASCII letters matter: the round trip expects this text in the store as UTF-8.
    p.LastRunReport = QStringLiteral("12 files copied, Grüße");
    p.DoMoveDeletedFilesIntoFolder = true;
    p.MoveDeletedFilesIntoFolderL = QStringLiteral("/trash/left");
    p.MoveDeletedFilesIntoFolderR = QStringLiteral("/trash/right");
    p.ExecuteBefore = QStringLiteral("mount /mnt/usb");
    p.ExecuteAfter = QStringLiteral("umount /mnt/usb");
    p.IntermediateRightPath = QStringLiteral("/spool");
    p.UseFolderMasks = true;
    p.FolderMasks = QStringLiteral("Projects*");
    p.SpecifyVSSWriters = true;
    // The blanks at both ends are part of the value. They have to survive the store, and another
    // test counts their removal as a modification.
    p.VSSWriters = QStringLiteral(" System Writer ");
    p.LabelTargetVolume = true;
    p.TargetVolumeLabel = QStringLiteral("BACKUP");
    p.UseDifferentRemoteServicePaths = true;
    p.DifferentRemoteServiceFolderL = QStringLiteral("/comm/left");
    p.DifferentRemoteServiceFolderR = QStringLiteral("/comm/right");
    p.LocalRemoteServiceFolderL = QStringLiteral("/srv/left");
    p.LocalRemoteServiceFolderR = QStringLiteral("/srv/right");
    // DoRunAsUser is not set here, nor are UseDBPaths and HasSeparateNameForDatabase for the
    // database values below. The round trip expects all three to be on once the profile has been
    // saved.
    p.RunAsUser = QStringLiteral("operator");
    p.RunAsDomain = QStringLiteral("OFFICE");
    // The '=' inside the value has to come back intact although the same character separates key
    // and value in an INI line.
    p.RunAsPassword = QStringLiteral("s3cret=pass");
    p.RestrictLeftToRight = true;
    p.Restrictions = QStringLiteral("*.jpg");
    p.NameForDatabase = QStringLiteral("shared-db");
    p.DBLeftBasePath = QStringLiteral("/data");
    p.DBRightBasePath = QStringLiteral("/backup");
}

// Saves the profile, then loads and saves it once more: a new object holds a few values the reader
// brings into range (a copier count of 0 reads back as 1, for one), so only a profile that has been
// through the reader once is stored exactly as a loaded copy would store it.
void SaveAsLoaded(tSyncProfileBase& p) {
    // An ASSERT in a helper leaves only the helper, so the calling test goes on after a failure
    // here. The object p is not refreshed either: a caller that wants the values as stored has to
    // load them into a new object.
    ASSERT_TRUE(p.SaveToRegistry());
    TTestProfile loaded(p.Name);
    ASSERT_TRUE(loaded.ReadFromRegistry(false, false));
    ASSERT_TRUE(loaded.SaveToRegistry());
}

TEST_F(ProfileStorage, NameWithEqualsIsStoredUnderTheEscapedKey) {
    TTestProfile p(QStringLiteral("a=b"));
    p.StoredFileMasks = QStringLiteral("*.x");
    ASSERT_TRUE(p.SaveToRegistry());

    // The '=' would end the key too early in an INI line, so it is replaced by two bytes: "a=b"
    // becomes 'a', 0xFF, 0xFE, 'b'.
    const QByteArray key = QByteArray("opt_a") + bytes({0xFF, 0xFE}) + "b";
    EXPECT_EQ(Raw(key, pk::Profiles).size(), OptionsStringLength);
    EXPECT_TRUE(Raw("opt_a=b", pk::Profiles).isEmpty());
    // The file holds the key byte for byte, and the mask under the same escaped name.
    const QByteArray file = FileBytes();
    // The line break in front and the '=' behind pin down the whole key, so a longer key that
    // merely contains these bytes does not match.
    EXPECT_TRUE(file.contains("\r\n" + key + "="));
    EXPECT_TRUE(file.contains(QByteArray("\r\nmsk_a") + bytes({0xFF, 0xFE}) + "b="));
    EXPECT_EQ(EscapedProfileName(QStringLiteral("a=b")), QByteArray("a") + bytes({0xFF, 0xFE}) + "b");

    // The loading side is given the plain name and has to arrive at the escaped key by itself.
    TTestProfile back(QStringLiteral("a=b"));
    ASSERT_TRUE(back.ReadFromRegistry(false, false));
    EXPECT_EQ(back.StoredFileMasks, "*.x");
}

TEST_F(ProfileStorage, LegacyUnescapedKeysAreFoundAndTheirSideKeysRead) {
    // A name with the byte 0xFF is escaped (the byte doubled), so an older configuration stored it
    // under a different key; an INI file can hold that key, unlike one with '='.
    const QString name = QStringLiteral("x\u00FFy");
    const QByteArray plain = QByteArray("x") + bytes({0xFF}) + "y";
    // Both conditions are asserted first: if the two forms were equal, the rest of the test would
    // pass without touching the legacy lookup.
    ASSERT_EQ(UnescapedProfileName(name), plain);
    ASSERT_NE(EscapedProfileName(name), plain);

    TTestProfile src(name);
    src.StoredLeftPath = QStringLiteral("/legacy");
    // The folder masks are read only when their switch is on in the stored options string, so
    // without this line the "fms_" key would be skipped.
    src.UseFolderMasks = true;
    WriteSideKeyRaw("opt_", plain, pk::Profiles, src.OptionsString(true));
    WriteIniTextKey("msk_", plain, pk::FileMasks, QStringLiteral("*.old"));
    WriteIniTextKey("fms_", plain, pk::FolderMasks, QStringLiteral("Old*"));
    // A decoy under the escaped name, which has no options string of its own. Since "*.old" is
    // expected below, the form under which "opt_" was found has to be used for the side keys as
    // well.
    WriteIniTextKey("msk_", EscapedProfileName(name), pk::FileMasks, QStringLiteral("*.new"));

    TTestProfile p(name);
    ASSERT_TRUE(p.ReadFromRegistry(false, false));
    EXPECT_EQ(p.StoredLeftPath, "/legacy");
    EXPECT_EQ(p.StoredFileMasks, "*.old");
    EXPECT_EQ(p.FolderMasks, "Old*");

    // The deleter finds the same form.
    EXPECT_TRUE(RenameOrDeleteProfileKeys(name));
    EXPECT_TRUE(Raw("opt_" + plain, pk::Profiles).isEmpty());
    EXPECT_TRUE(Raw("msk_" + plain, pk::FileMasks).isEmpty());
    TTestProfile gone(name);
    EXPECT_FALSE(gone.ReadFromRegistry(false, false));
}

TEST_F(ProfileStorage, LegacyKeyWithEqualsIsFoundInRegistryMode) {
    // Without an INI file the store is the registry, where a value name may hold '='.
    ZQUseIniWrite.store(nullptr);
    ZQUseIniRead.reset();
    SetSettingsIniPath(SettingsRegistryMark);

    TTestProfile src(QStringLiteral("a=b"));
    src.StoredRightPath = QStringLiteral("/old/right");
    // Nothing is written under the escaped form of the name, so a successful load can only come
    // from the plain key.
    WriteSideKeyRaw("opt_", "a=b", pk::Profiles, src.OptionsString(true));
    WriteIniTextKey("xcl_", "a=b", pk::ExcludeMasks, QStringLiteral("*.bak"));

    TTestProfile p(QStringLiteral("a=b"));
    ASSERT_TRUE(p.ReadFromRegistry(false, false));
    EXPECT_EQ(p.StoredRightPath, "/old/right");
    EXPECT_EQ(p.StoredExcludeFileMasks, "*.bak");
}

TEST_F(ProfileStorage, SaveAndLoadRoundTripEverySideKey) {
    TTestProfile p(QStringLiteral("Full"));
    FillAllSideKeys(p, docs);
    // The profile object knows nothing of these codes. They are put into the store before the
    // save, which has to leave them alone, and the load further down has to pick them up.
    WriteSettingA("replaceleft_Full", "L-CODE", pk::CustomSettings);
    WriteSettingA("replaceright_Full", "R-CODE", pk::CustomSettings);
    QString error;
    ASSERT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
    // FillAllSideKeys sets none of these three flags; the save is expected to have them on because
    // a user, database paths and a database name are filled in.
    EXPECT_TRUE(p.DoRunAsUser);
    EXPECT_TRUE(p.UseDBPaths);
    EXPECT_TRUE(p.HasSeparateNameForDatabase);
    EXPECT_GT(p.LastModified, 0.0);

    // Stored forms: the documents folder as its mark, the secrets scrambled, the writers wrapped.
    EXPECT_TRUE(IniValueToWide(Raw("bfs_Full", pk::BaseFolderItems)).startsWith("B:+?\?MYDOCS?\?/letters"));
    EXPECT_FALSE(Raw("rap_Full", pk::RunAsUser).contains("s3cret"));
    // With the 'X' in front, the leading blank of the value is no longer at the edge of the stored
    // text.
    EXPECT_TRUE(Raw("vss_Full", pk::VSSWriters).startsWith('X'));
    EXPECT_EQ(Raw("rep_Full", pk::Reports), QStringLiteral("12 files copied, Grüße").toUtf8());
    EXPECT_FALSE(Raw("ProductName", pk::Main).isEmpty());
    EXPECT_FALSE(Raw("MainEXEName", pk::Main).isEmpty());

    // A new object, so that a field which the load fails to fill cannot pass by still holding the
    // value from p.
    TTestProfile q(QStringLiteral("Full"));
    ASSERT_TRUE(q.ReadFromRegistry(false, false));
    EXPECT_EQ(q.StoredLeftPath, p.StoredLeftPath);
    EXPECT_EQ(q.StoredRightPath, p.StoredRightPath);
    EXPECT_EQ(q.SubfolderSelections, p.SubfolderSelections);
    EXPECT_EQ(q.StoredFileMasks, p.StoredFileMasks);
    EXPECT_EQ(q.StoredExcludeFileMasks, p.StoredExcludeFileMasks);
    EXPECT_EQ(q.LastRunReport, p.LastRunReport);
    EXPECT_EQ(q.MoveDeletedFilesIntoFolderL, p.MoveDeletedFilesIntoFolderL);
    EXPECT_EQ(q.MoveDeletedFilesIntoFolderR, p.MoveDeletedFilesIntoFolderR);
    EXPECT_EQ(q.ExecuteBefore, p.ExecuteBefore);
    EXPECT_EQ(q.ExecuteAfter, p.ExecuteAfter);
    EXPECT_EQ(q.IntermediateRightPath, p.IntermediateRightPath);
    EXPECT_EQ(q.FolderMasks, p.FolderMasks);
    // Compared with the literal and not with p, so that a save which trimmed the blanks in p
    // itself would also be noticed.
    EXPECT_EQ(q.VSSWriters, " System Writer ");
    EXPECT_EQ(q.TargetVolumeLabel, p.TargetVolumeLabel);
    EXPECT_EQ(q.DifferentRemoteServiceFolderL, p.DifferentRemoteServiceFolderL);
    EXPECT_EQ(q.DifferentRemoteServiceFolderR, p.DifferentRemoteServiceFolderR);
    EXPECT_EQ(q.LocalRemoteServiceFolderL, p.LocalRemoteServiceFolderL);
    EXPECT_EQ(q.LocalRemoteServiceFolderR, p.LocalRemoteServiceFolderR);
    EXPECT_EQ(q.RunAsUser, p.RunAsUser);
    EXPECT_EQ(q.RunAsDomain, p.RunAsDomain);
    EXPECT_EQ(q.RunAsPassword, p.RunAsPassword);
    EXPECT_EQ(q.Restrictions, p.Restrictions);
    EXPECT_EQ(q.NameForDatabase, p.NameForDatabase);
    EXPECT_EQ(q.DBLeftBasePath, p.DBLeftBasePath);
    EXPECT_EQ(q.DBRightBasePath, p.DBRightBasePath);
    EXPECT_EQ(q.LeftReplacementCode, "L-CODE");
    EXPECT_EQ(q.RightReplacementCode, "R-CODE");

    // Once through the reader, a loaded copy is what is stored.
    ASSERT_TRUE(q.SaveToRegistry());
    TTestProfile r(QStringLiteral("Full"));
    ASSERT_TRUE(r.ReadFromRegistry(false, false));
    EXPECT_FALSE(r.IsModified(r.OptionsString(true), EscapedProfileName(r.Name), nullptr));
}

TEST_F(ProfileStorage, ConditionalSideKeysAreNotReadWhenTheirSwitchIsOff) {
    TTestProfile p(QStringLiteral("Cond"));
    FillAllSideKeys(p, docs);
    ASSERT_TRUE(p.SaveToRegistry());

    // Same keys stored, every switch off in the options string.
    p.DoMoveDeletedFilesIntoFolder = false;
    p.UseFolderMasks = false;
    p.SpecifyVSSWriters = false;
    p.LabelTargetVolume = false;
    p.UseDifferentRemoteServicePaths = false;
    p.RestrictLeftToRight = false;
    // Writes the options string alone and leaves the side keys in place. An empty field after the
    // load therefore means that the switch was obeyed, not that the key was missing.
    WriteSideKeyRaw("opt_", "Cond", pk::Profiles, p.OptionsString(true));

    TTestProfile q(QStringLiteral("Cond"));
    ASSERT_TRUE(q.ReadFromRegistry(false, false));
    EXPECT_TRUE(q.MoveDeletedFilesIntoFolderL.isEmpty());
    EXPECT_TRUE(q.FolderMasks.isEmpty());
    EXPECT_TRUE(q.VSSWriters.isEmpty());
    EXPECT_TRUE(q.TargetVolumeLabel.isEmpty());
    EXPECT_TRUE(q.DifferentRemoteServiceFolderL.isEmpty());
    EXPECT_TRUE(q.Restrictions.isEmpty());
    // The unconditional keys are read all the same.
    EXPECT_EQ(q.ExecuteBefore, "mount /mnt/usb");
    EXPECT_EQ(q.StoredFileMasks, "*.txt;*.doc");
}

TEST_F(ProfileStorage, EmptiedFolderMasksLeaveTheOldKeyWhichIsNotReadWhenSwitchedOff) {
    TTestProfile p(QStringLiteral("Masks"));
    p.UseFolderMasks = true;
    p.FolderMasks = QStringLiteral("Old*");
    ASSERT_TRUE(p.SaveToRegistry());
    p.FolderMasks.clear();
    p.UseFolderMasks = false;
    ASSERT_TRUE(p.SaveToRegistry());
    // Saving empty masks neither overwrites nor removes the key, so the old text stays behind.
    // Only the switch in the options string keeps it from coming back on the next load.
    EXPECT_EQ(IniValueToWide(Raw("fms_Masks", pk::FolderMasks)), "Old*");

    TTestProfile q(QStringLiteral("Masks"));
    ASSERT_TRUE(q.ReadFromRegistry(false, false));
    EXPECT_FALSE(q.UseFolderMasks);
    EXPECT_TRUE(q.FolderMasks.isEmpty());
}

TEST_F(ProfileStorage, ReadReturnsFalseWithoutStoredStringOrForAShortOne) {
    TTestProfile none(QStringLiteral("Nobody"));
    EXPECT_FALSE(none.ReadFromRegistry(false, false));

    // A string too short for the reader: the keys before it are read, the result is false.
    WriteSideKeyRaw("opt_", "Short", pk::Profiles, QByteArray(1066, 'N'));
    WriteIniTextKey("msk_", "Short", pk::FileMasks, QStringLiteral("*.s"));
    WriteIniTextKey("fms_", "Short", pk::FolderMasks, QStringLiteral("F*"));
    TTestProfile shortOne(QStringLiteral("Short"));
    // Switched on in the object beforehand, so the folder masks cannot stay empty merely because
    // their switch was off. Their absence shows that reading ended at the refused string, whereas
    // the inclusion masks had been read before it.
    shortOne.UseFolderMasks = true;
    EXPECT_FALSE(shortOne.ReadFromRegistry(false, false));
    EXPECT_EQ(shortOne.StoredFileMasks, "*.s");
    EXPECT_TRUE(shortOne.FolderMasks.isEmpty());
}

TEST_F(ProfileStorage, DeleteRemovesTheProfileKeysButKeepsTheDatabaseKeys) {
    TTestProfile p(QStringLiteral("Gone"));
    FillAllSideKeys(p, docs);
    ASSERT_TRUE(p.SaveToRegistry());
    WriteCustomSettings("Gone");
    // Without this check the deletion would also seem to work for a key that had never been
    // written.
    for (const TStoredKey& k : kDeletedKeys) ASSERT_FALSE(Raw(k.Prefix + QByteArray("Gone"), k.Section).isEmpty()) << k.Prefix;

    EXPECT_TRUE(RenameOrDeleteProfileKeys(QStringLiteral("Gone")));
    ExpectDeletedUnder("Gone");
    ExpectKeptUnder("Gone");
    // The deletion reached the file.
    EXPECT_FALSE(FileBytes().contains("opt_Gone="));

    // The second call finds no profile and returns false, although the database keys and custom
    // settings of that name are still stored.
    EXPECT_FALSE(RenameOrDeleteProfileKeys(QStringLiteral("Gone")));

    // A new profile of that name with database paths switched on reads the old ones again.
    TTestProfile fresh(QStringLiteral("Gone"));
    // Only the switch is set and no path is given, so the paths read below can only be the ones
    // left by the deleted profile.
    fresh.UseDBPaths = true;
    WriteSideKeyRaw("opt_", "Gone", pk::Profiles, fresh.OptionsString(true));
    TTestProfile q(QStringLiteral("Gone"));
    ASSERT_TRUE(q.ReadFromRegistry(false, false));
    EXPECT_EQ(q.DBLeftBasePath, "/data");
    EXPECT_EQ(q.DBRightBasePath, "/backup");
}

TEST_F(ProfileStorage, RenameIsDeletionUnderTheOldNameAndSaveUnderTheNew) {
    TTestProfile p(QStringLiteral("Old"));
    FillAllSideKeys(p, docs);
    ASSERT_TRUE(p.SaveToRegistry());

    WriteCustomSettings("Old");
    // The old keys have to go while p still carries the old name; after the assignment the call
    // would look for "New". Between this call and the next save, the settings exist only in the
    // object p.
    ASSERT_TRUE(RenameOrDeleteProfileKeys(p.Name));
    p.Name = QStringLiteral("New");
    ASSERT_TRUE(p.SaveToRegistry());
    ExpectDeletedUnder("Old");
    // The database keys and the custom settings stay under the old name.
    ExpectKeptUnder("Old");

    TTestProfile old(QStringLiteral("Old"));
    EXPECT_FALSE(old.ReadFromRegistry(false, false));
    TTestProfile renamed(QStringLiteral("New"));
    ASSERT_TRUE(renamed.ReadFromRegistry(false, false));
    EXPECT_EQ(renamed.StoredFileMasks, p.StoredFileMasks);
    EXPECT_EQ(renamed.RunAsPassword, p.RunAsPassword);
    EXPECT_EQ(renamed.NameForDatabase, p.NameForDatabase);
    EXPECT_EQ(renamed.DBLeftBasePath, p.DBLeftBasePath);
    // The replacement codes do not move along with a rename, because they stay stored under the
    // old name.
    EXPECT_TRUE(renamed.LeftReplacementCode.isEmpty());
}

TEST_F(ProfileStorage, VolatilePositionsDoNotCountAsModification) {
    TTestProfile p(QStringLiteral("Cmp"));
    FillAllSideKeys(p, docs);
    // After a plain save the values that the reader brings into range would differ from the stored
    // ones, and the cases that expect no modification could fail for that reason alone.
    SaveAsLoaded(p);
    const QByteArray n = EscapedProfileName(p.Name);

    struct Case {
        const char* what;
        void (*change)(tSyncProfileBase&);
        // The result expected from IsModified after this one change.
        bool modified;
    };
    // Settings kept outside the options string have to be noticed too, hence the cases for single
    // side keys. The writers differ from the stored text only in the blanks at both ends, so the
    // comparison must not trim them.
    const Case cases[] = {
        {"last run", [](tSyncProfileBase& q) { q.LastRun = 45000.5; }, false},
        {"last error-free run", [](tSyncProfileBase& q) { q.LastRunNoError = 45001.25; }, false},
        {"modification time", [](tSyncProfileBase& q) { q.LastModified = 46000.75; }, false},
        {"original computer", [](tSyncProfileBase& q) { q.OriginalComputerName = "OTHERPC"; }, false},
        {"time-zone offset", [](tSyncProfileBase& q) { q.LeftFTPSettings.ListingTimezoneOffsetMinutes = 60; },
         false},
        {"left path", [](tSyncProfileBase& q) { q.StoredLeftPath = QStringLiteral("/elsewhere"); }, true},
        {"lfr_ alone", [](tSyncProfileBase& q) { q.LocalRemoteServiceFolderR = QStringLiteral("/srv/x"); }, true},
        {"inclusion masks", [](tSyncProfileBase& q) { q.StoredFileMasks = QStringLiteral("*"); }, true},
        {"run-as password", [](tSyncProfileBase& q) { q.RunAsPassword = QStringLiteral("other"); }, true},
        {"vss writers", [](tSyncProfileBase& q) { q.VSSWriters = QStringLiteral("System Writer"); }, true},
        {"sub-folder selection", [](tSyncProfileBase& q) { q.SubfolderSelections = QStringLiteral("+/x"); }, true},
        {"executed before (not compared)", [](tSyncProfileBase& q) { q.ExecuteBefore = QStringLiteral("x"); },
         false},
    };
    for (const Case& c : cases) {
        // Loaded afresh for every case, so that one change cannot hide or cause the result of the
        // next.
        TTestProfile q(p.Name);
        ASSERT_TRUE(q.ReadFromRegistry(false, false));
        c.change(q);
        EXPECT_EQ(q.IsModified(q.OptionsString(true), n, nullptr), c.modified) << c.what;
    }
}

TEST_F(ProfileStorage, IsModifiedIgnoresOnlyTheVolatilePositionsOfTheOptionsString) {
    TTestProfile p(QStringLiteral("Positions"));
    SaveAsLoaded(p);
    TTestProfile q(p.Name);
    ASSERT_TRUE(q.ReadFromRegistry(false, false));
    const QByteArray n = EscapedProfileName(q.Name);
    const QByteArray s = q.OptionsString(true);
    // Shows that the untouched string counts as unchanged. Otherwise the final check could succeed
    // because of some other difference.
    ASSERT_FALSE(q.IsModified(s, n, nullptr));
    // Both ends are included: {1249, 1253} overwrites 1253 - 1249 + 1 = 5 characters.
    const int volatileRanges[][2] = {{1088, 1107}, {1249, 1253}, {1702, 1735}, {1737, 1752}, {1757, 1766}};
    for (const auto& r : volatileRanges)
        EXPECT_FALSE(q.IsModified(Put(s, r[0], QByteArray(r[1] - r[0] + 1, '#')), n, nullptr)) << r[0];
    // These four characters, 1753 to 1756, fill exactly the gap between the ranges that end at
    // 1752 and start at 1757. A volatile range that is one position too long, on either side,
    // would mask part of them, but only one reaching over all four would make this check fail.
    EXPECT_TRUE(q.IsModified(Put(s, 1753, "####"), n, nullptr));
}

TEST_F(ProfileStorage, IsNewerComparesTheModificationTimes) {
    TTestProfile p(QStringLiteral("Newer"));
    // Starts as false, so the first check also proves that the call sets it.
    bool newer = false;
    // Nothing stored: the stored time does not parse.
    p.IsModified(p.OptionsString(true), "Newer", &newer);
    EXPECT_TRUE(newer);
    ASSERT_TRUE(p.SaveToRegistry());
    const TDateTime saved = p.LastModified;

    // Times count in days, so this is one day after the stored time, and the later case is one day
    // before it.
    p.LastModified = saved + 1;
    p.IsModified(p.OptionsString(true), "Newer", &newer);
    EXPECT_TRUE(newer);
    p.LastModified = saved - 1;
    p.IsModified(p.OptionsString(true), "Newer", &newer);
    EXPECT_FALSE(newer);
}

TEST_F(ProfileStorage, SavingAnUnchangedProfileKeepsItsModificationTime) {
    TTestProfile p(QStringLiteral("Same"));
    ASSERT_TRUE(p.SaveToRegistry());
    const TDateTime first = p.LastModified;
    EXPECT_GT(first, 0.0);
    p.LastRun = 45000;  // not a setting
    // LastRun is one of the volatile values, so the second save finds no modification and keeps
    // the earlier time instead of taking the current one.
    ASSERT_TRUE(p.SaveToRegistry());
    EXPECT_EQ(p.LastModified, first);
}

TEST_F(ProfileStorage, SaveWhileConfigurationReadOnlyFailsVisiblyAndStoresNothing) {
    struct Case {
        const char* what;
        bool configurationReadOnly;
        bool configWritable;
    };
    // Each row blocks writing by one condition while the other permits it, so both have to be
    // enough on their own.
    const Case cases[] = {{"shell switch", true, true}, {"store not writable", false, false}};
    for (const Case& c : cases) {
        ConfigurationReadOnly = c.configurationReadOnly;
        ConfigWritable = c.configWritable;
        TTestProfile p(QStringLiteral("Locked"));
        p.StoredFileMasks = QStringLiteral("*.a");
        QString error;
        EXPECT_FALSE(p.SaveToRegistry(&error)) << c.what;
        EXPECT_EQ(error, ConfigurationReadOnlyMessage(QStringLiteral("Locked"))) << c.what;
        EXPECT_TRUE(error.contains(QLatin1String("read-only"))) << c.what;
        EXPECT_FALSE(p.SaveSpecificFields(false, false, true, false, true)) << c.what;
        // Reset before the store is inspected and before the next case. TearDown above does not
        // touch ConfigWritable, and the checks in between are EXPECTs so that these lines are
        // reached even after a failure.
        ConfigurationReadOnly = false;
        ConfigWritable = true;
        EXPECT_TRUE(Raw("opt_Locked", pk::Profiles).isEmpty()) << c.what;
        // No file at all may appear, so not even the general keys that go with a save were
        // written.
        EXPECT_FALSE(QFile::exists(ini->FileName())) << c.what;
    }
}

TEST_F(ProfileStorage, ProfileThatMayNotBeSavedReportsWhy) {
    TTestProfile ro(QStringLiteral("RO"));
    ro.ProfileReadOnly = true;
    QString error;
    EXPECT_FALSE(ro.SaveToRegistry(&error));
    EXPECT_TRUE(error.contains(QLatin1String("read-only")));
    EXPECT_FALSE(ro.SaveSpecificFields(true, true, true, true, true));

    // A profile without a name has no key to be stored under, so both ways of saving have to
    // refuse it.
    TTestProfile unnamed;
    EXPECT_FALSE(unnamed.SaveToRegistry(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(unnamed.SaveSpecificFields(true, true, true, true, true));
    EXPECT_TRUE(Raw("opt_RO", pk::Profiles).isEmpty());
}

TEST_F(ProfileStorage, SaveReportsASettingsFileThatCannotBeWritten) {
    // A folder where the file should be: the new file cannot be renamed into place (after the INI
    // file's own retries, some seconds).
    auto blocked = std::make_shared<TZQMemIniFile>(Path("blocked.ini"));
    ASSERT_TRUE(QDir().mkpath(Path("blocked.ini")));
    // Writing and reading are both moved to the blocked file, so that the save does not compare
    // with one file and write to another.
    ZQUseIniWrite.store(blocked);
    ZQUseIniRead = blocked;
    TTestProfile p(QStringLiteral("Unwritten"));
    QString error;
    EXPECT_FALSE(p.SaveToRegistry(&error));
    EXPECT_EQ(error, "Could not write to config file.");
    // The direct flush throws on the same failure that SaveToRegistry turns into a false result
    // and a message.
    EXPECT_THROW(FlushSettingsFile(false, true), Exception);
}

TEST_F(ProfileStorage, SaveSpecificFieldsUpdatesOnlyTheChosenGroups) {
    TTestProfile stored(QStringLiteral("Part"));
    stored.StoredLeftPath = QStringLiteral("/stored");
    stored.WarnLarger = true;
    stored.NextDateTime = 45000;
    stored.LastRun = 44000;
    ASSERT_TRUE(stored.SaveToRegistry());

    // Another window changed the profile in memory: only the schedule is to be saved.
    TTestProfile mine(QStringLiteral("Part"));
    ASSERT_TRUE(mine.ReadFromRegistry(false, false));
    mine.StoredLeftPath = QStringLiteral("/mine");
    mine.WarnLarger = false;
    mine.NextDateTime = 45100.5;
    mine.LastRun = 44100;
    // The object takes on the stored values for the groups that are not chosen: its left path goes
    // back from "/mine" to "/stored". Unsaved changes outside the chosen groups are thus lost from
    // memory as well as not stored.
    ASSERT_TRUE(mine.SaveSpecificFields(false, false, true, true, true));
    EXPECT_EQ(mine.StoredLeftPath, "/stored");
    EXPECT_TRUE(mine.WarnLarger);

    TTestProfile back(QStringLiteral("Part"));
    ASSERT_TRUE(back.ReadFromRegistry(false, false));
    EXPECT_EQ(back.StoredLeftPath, "/stored");
    EXPECT_TRUE(back.WarnLarger);
    EXPECT_DOUBLE_EQ(back.NextDateTime, 45100.5);
    EXPECT_DOUBLE_EQ(back.LastRun, 44000);

    // Runtime and warning groups together.
    mine.WarnLarger = false;
    mine.LastRun = 44200;
    // A decoy: the schedule is not chosen this time, so the stored 45100.5 has to remain.
    mine.NextDateTime = 1;
    ASSERT_TRUE(mine.SaveSpecificFields(true, true, false, true, true));
    TTestProfile again(QStringLiteral("Part"));
    ASSERT_TRUE(again.ReadFromRegistry(false, false));
    EXPECT_FALSE(again.WarnLarger);
    EXPECT_DOUBLE_EQ(again.LastRun, 44200);
    EXPECT_DOUBLE_EQ(again.NextDateTime, 45100.5);

    TTestProfile missing(QStringLiteral("NotThere"));
    // A partial save needs a stored profile to start from and does not create one.
    EXPECT_FALSE(missing.SaveSpecificFields(true, true, true, true, true));
}

TEST_F(ProfileStorage, DatabaseNameIsNeitherWrittenNorReadWhileSharingIsForbidden) {
    NeverShareDatabase = true;
    TTestProfile p(QStringLiteral("Db"));
    p.NameForDatabase = QStringLiteral("own");
    ASSERT_TRUE(p.SaveToRegistry());
    // The save succeeds but skips the name and turns the flag off. The name itself stays in the
    // object, which is why the next save, with sharing allowed, can store it without setting it
    // again.
    EXPECT_FALSE(p.HasSeparateNameForDatabase);
    EXPECT_TRUE(Raw("nfb_Db", pk::DeviatingDatabaseNames).isEmpty());

    NeverShareDatabase = false;
    ASSERT_TRUE(p.SaveToRegistry());
    EXPECT_TRUE(p.HasSeparateNameForDatabase);
    TTestProfile q(QStringLiteral("Db"));
    // The key now exists, so an empty name after this load comes from the switch alone. Loading
    // the same object again with the switch off then brings the name in.
    NeverShareDatabase = true;
    ASSERT_TRUE(q.ReadFromRegistry(false, false));
    EXPECT_TRUE(q.NameForDatabase.isEmpty());
    NeverShareDatabase = false;
    ASSERT_TRUE(q.ReadFromRegistry(false, false));
    EXPECT_EQ(q.NameForDatabase, "own");
}

TEST_F(ProfileStorage, ReadExpandsTheRealPathsWhenAsked) {
    TTestProfile p(QStringLiteral("Exp"));
    p.StoredLeftPath = QStringLiteral("/data/$PROFILENAME");
    // The right path refers to the left one, so the left has to be expanded first:
    // "/data/$PROFILENAME" gives "/data/Exp", which is then inserted without its leading slash.
    p.StoredRightPath = QStringLiteral("ftp://host/$LEFTPATH");
    ASSERT_TRUE(p.SaveToRegistry());
    TTestProfile q(QStringLiteral("Exp"));
    q.RealLeftPath = QStringLiteral("/src/dir/");
    ASSERT_TRUE(q.ReadFromRegistry(false, true));
    EXPECT_EQ(q.RealLeftPath, "/data/Exp");
    EXPECT_EQ(q.RealRightPath, "ftp://host/data/Exp");
    TTestProfile r(QStringLiteral("Exp"));
    ASSERT_TRUE(r.ReadFromRegistry(false, false));
    // Without the request for expansion, the real paths stay as they were in the new object.
    EXPECT_TRUE(r.RealLeftPath.isEmpty());
}

TEST_F(ProfileStorage, TimerLogRecordsSavesAndLoadsAboveLevelFour) {
    ConfigureTimerLog(Path("timer.log"), 5);
    TTestProfile p(QStringLiteral("Logged"));
    ASSERT_TRUE(p.SaveToRegistry());
    ASSERT_TRUE(p.ReadFromRegistry(false, false));
    QFile f(Path("timer.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray log = f.readAll();
    EXPECT_TRUE(log.contains(" Saving Profile Logged, ScheduledNormally=0, next=")) << log.constData();
    EXPECT_TRUE(log.contains(" In SaveToReg, wrote Logged, NextRun: "));
    EXPECT_TRUE(log.contains(" In ReadFromReg, got Logged, NextRun: "));
}

// Two threads save different contents of one profile again and again while a third loads it: every
// load, and the final state, is one whole save.
TEST_F(ProfileStorage, ConcurrentSavesOfOneProfileNeverInterleaveTheirKeys) {
    constexpr int kSaves = 60;
    std::atomic<bool> writersDone{false};
    std::atomic<int> torn{0};
    std::atomic<int> failedSaves{0};
    const TZQIniPtr shared = ZQUseIniWrite.load();

    auto writer = [&](QChar tag) {
        // Every thread sets its read object at the start and drops it at the end.
        ZQUseIniRead = shared;
        TTestProfile p(QStringLiteral("Shared"));
        // All texts of one save end in the same letter, for example "/left/A" and "*.A". The
        // reader can therefore take the letter from one field and demand it in all the others.
        p.StoredLeftPath = QStringLiteral("/left/") + tag;
        p.StoredFileMasks = QStringLiteral("*.") + tag;
        p.StoredExcludeFileMasks = QStringLiteral("~") + tag;
        p.ExecuteBefore = QStringLiteral("before ") + tag;
        p.ExecuteAfter = QStringLiteral("after ") + tag;
        p.IntermediateRightPath = QStringLiteral("/spool/") + tag;
        p.SubfolderSelections = QStringLiteral("+/sel/") + tag;
        for (int i = 0; i < kSaves; ++i) {
            p.LastRun = i;
            // Failures are only counted here and are checked on the main thread after the joins.
            if (!p.SaveToRegistry()) ++failedSaves;
        }
        ZQUseIniRead.reset();
    };
    auto reader = [&] {
        ZQUseIniRead = shared;
        while (!writersDone.load()) {
            TTestProfile q(QStringLiteral("Shared"));
            // Until the first save has been stored there is nothing to load, so the reader just
            // tries again.
            if (!q.ReadFromRegistry(false, false)) continue;
            // back() requires a non-empty string, which holds because both writers store a left
            // path that ends in their letter.
            const QChar tag = q.StoredLeftPath.back();
            const bool whole = q.StoredFileMasks == QStringLiteral("*.") + tag &&
                               q.StoredExcludeFileMasks == QStringLiteral("~") + tag &&
                               q.ExecuteBefore == QStringLiteral("before ") + tag &&
                               q.ExecuteAfter == QStringLiteral("after ") + tag &&
                               q.IntermediateRightPath == QStringLiteral("/spool/") + tag &&
                               q.SubfolderSelections == QStringLiteral("+/sel/") + tag;
            // A mix of both letters means that a load saw some keys of one save and some of
            // another.
            if (!whole) ++torn;
        }
        ZQUseIniRead.reset();
    };

    std::thread r(reader);
    std::thread a(writer, QChar(u'A'));
    std::thread b(writer, QChar(u'B'));
    a.join();
    b.join();
    // The flag may be set only after both writers have ended, or the reader would stop watching
    // too early; and it has to be set before the reader is joined, or that join would never
    // return. The joins also keep the captured local variables alive for as long as a thread uses
    // them.
    writersDone = true;
    r.join();

    EXPECT_EQ(failedSaves.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    // What the file holds is one whole save as well.
    auto fromDisk = std::make_shared<TZQMemIniFile>(ini->FileName());
    ZQUseIniRead = fromDisk;
    TTestProfile last(QStringLiteral("Shared"));
    ASSERT_TRUE(last.ReadFromRegistry(false, false));
    const QChar tag = last.StoredLeftPath.back();
    // Which writer saved last is left open; what counts is that the other fields carry the same
    // letter.
    EXPECT_TRUE(tag == u'A' || tag == u'B');
    EXPECT_EQ(last.StoredFileMasks, QStringLiteral("*.") + tag);
    EXPECT_EQ(last.ExecuteAfter, QStringLiteral("after ") + tag);
    EXPECT_EQ(last.SubfolderSelections, QStringLiteral("+/sel/") + tag);
}

TEST_F(ProfileStorage, StorageLockIsSharedByNamesThatDifferInCaseOnly) {
    // The addresses are compared because two threads exclude each other only if they take the very
    // same lock object.
    EXPECT_EQ(&ProfileStorageLock(QStringLiteral("Daily")), &ProfileStorageLock(QStringLiteral("DAILY")));
    EXPECT_NE(&ProfileStorageLock(QStringLiteral("Daily")), &ProfileStorageLock(QStringLiteral("Weekly")));
}

TEST_F(ProfileStorage, ReloadPicksUpChangesOfAnotherWriter) {
    // This thread reads through its own object on the file; another object writes it.
    ASSERT_TRUE(TTestProfile(QStringLiteral("R")).SaveToRegistry());
    // Created after the first save and before the second, so its copy in memory has the profile
    // but not the new masks.
    auto reader = std::make_shared<TZQMemIniFile>(ini->FileName());
    ZQUseIniRead = reader;
    TTestProfile changed(QStringLiteral("R"));
    changed.StoredFileMasks = QStringLiteral("*.new");
    ASSERT_TRUE(changed.SaveToRegistry());
    // Shows that the object of this thread is still out of date. The load below therefore has to
    // refresh it from the file before reading.
    EXPECT_TRUE(IniValueToWide(Raw("msk_R", pk::FileMasks)).isEmpty());
    TTestProfile q(QStringLiteral("R"));
    ASSERT_TRUE(q.ReadFromRegistry(false, false));
    EXPECT_EQ(q.StoredFileMasks, "*.new");
}

TEST_F(ProfileStorage, ReloadKeepsUnsavedChangesOfTheSharedWriter) {
    WriteSettingA("Unsaved", "yes", pk::Main);
    // The write has changed only the object in memory. Reloading from the file at this point would
    // lose it, so the reload has to leave an object with pending changes alone.
    ASSERT_TRUE(ini->Changed);
    tSyncProfileBase::ReloadMemIniIfNeeded();
    EXPECT_EQ(Raw("Unsaved", pk::Main), "yes");
}

TEST(ProfileStoragePaths, NormalizeRelativeSubPath) {
    const struct {
        const char* sub;
        const char* reference;
        const char* expected;
    } cases[] = {
        {"D:\\Data\\Docs", "ftp://server/backup/$LEFTPATH", "D/Data/Docs"},
        {"C:\\Data\\", "ftp://host/$LEFTPATH", "C/Data"},
        {"/home/u/docs/", "sftp://h/$LEFTPATH", "home/u/docs"},
        {"/home/u/docs", "E:\\Backups\\$LEFTPATH", "home\\u\\docs"},
        {"\\\\srv\\share\\x\\", "D:\\$LEFTPATH", "srv\\share\\x"},
        {"", "/x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeRelativeSubPath(QString::fromUtf8(c.sub), QString::fromUtf8(c.reference)),
                  QString::fromUtf8(c.expected))
            << c.sub;
}

TEST(ProfileStoragePaths, URLWithCredentialsAndUserAndHost) {
    // Stands where a URL normally has '@' between credentials and host. The first password
    // contains '@', ':' and '/' unescaped, so an ordinary '@' could not mark where the credentials
    // end.
    const QString m = CredentialsMarker;
    EXPECT_EQ(URLWithCredentials(QStringLiteral("ftp://server/backup/daily"), QStringLiteral("joe"),
                                 QStringLiteral("p@ss:w/rd")),
              QStringLiteral("ftp://joe:p@ss:w/rd") + m + QStringLiteral("server/backup/daily"));
    // Credentials already in the URL are replaced, not added to.
    EXPECT_EQ(URLWithCredentials(QStringLiteral("ftp://old:pw@server/x"), QStringLiteral("new"),
                                 QStringLiteral("np")),
              QStringLiteral("ftp://new:np") + m + QStringLiteral("server/x"));
    // A host without a path gains a slash at the end.
    EXPECT_EQ(URLWithCredentials(QStringLiteral("sftp://server"), QStringLiteral("u"), QStringLiteral("p")),
              QStringLiteral("sftp://u:p") + m + QStringLiteral("server/"));

    // Both parts are needed: a user without a host behind the '@' does not count, and neither does
    // a host alone or a local path.
    const struct {
        const char* path;
        bool expected;
    } cases[] = {
        {"ftp://joe:pw@server/x", true},
        {"ftp://joe@server", true},
        {"ftp://server/x", false},
        {"ftp://joe@", false},
        {"/home/joe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(URLHasUserAndHost(QString::fromUtf8(c.path)), c.expected) << c.path;
}

TEST(ProfileStorageVariables, ReplaceEnvironmentVariables) {
    TTestProfile p(QStringLiteral("Nightly"));
    p.RealLeftPath = QStringLiteral("C:\\Data\\");
    p.RealRightPath = QStringLiteral("/mnt/backup/");
    // The user values are set directly, so the results do not depend on the account that runs the
    // test.
    p._UserProfile = QStringLiteral("/home/alice");
    p._AppData = QStringLiteral("/home/alice/.config");
    p._UserName = QStringLiteral("alice");
    p._LocalAppData = QStringLiteral("/home/alice/.local/share");

    // The user variables are replaced only when userEnvVars is on, in both the "$NAME" and the
    // "%NAME%" spelling, while the profile's own variables do not need it. The real left path
    // "C:\Data\" is inserted as "C/Data", in the same form that NormalizeRelativeSubPath gives.
    const struct {
        bool userEnvVars;
        const char* in;
        const char* out;
    } cases[] = {
        {false, "ftp://host/backup/$LEFTPATH", "ftp://host/backup/C/Data"},
        {false, "/copies/$RIGHTPATH", "/copies/mnt/backup"},
        {false, "/logs/$PROFILENAME.log", "/logs/Nightly.log"},
        // The lower-case spelling alone does not switch the replacement on ...
        {false, "/logs/$profilename", "/logs/$profilename"},
        // ... but once the upper-case one is there, every spelling goes.
        {false, "/$PROFILENAME/$profilename", "/Nightly/Nightly"},
        {false, "$USERPROFILE/x", "$USERPROFILE/x"},
        {true, "$USERPROFILE/x", "/home/alice/x"},
        {true, "%USERPROFILE%/y", "/home/alice/y"},
        {true, "$APPDATA|%APPDATA%", "/home/alice/.config|/home/alice/.config"},
        {true, "$MAINUSERNAME-%USERNAME%", "alice-alice"},
        {true, "%LOCALAPPDATA%/q", "/home/alice/.local/share/q"},
    };
    for (const auto& c : cases) {
        p.UserEnvVars = c.userEnvVars;
        EXPECT_EQ(p.ReplaceEnvironmentVariables(QString::fromUtf8(c.in), 0, true), QString::fromUtf8(c.out))
            << c.in;
    }
    // Without ProfileSpecificOnly the general variables follow.
    p.UserEnvVars = false;
    // The expected text comes from the general function, applied after the profile name has been
    // filled in by hand. The test thus checks that both steps happen without fixing how the date
    // is written.
    EXPECT_EQ(p.ReplaceEnvironmentVariables(QStringLiteral("/x/$PROFILENAME-$YYYY"), 45000, false),
              ReplacePathVariables(QStringLiteral("/x/Nightly-$YYYY"), 45000));
}

}  // namespace

namespace {

TEST_F(ProfileStorage, ASaveThatTheOptionsStringRefusesReportsItAndStoresNothing) {
    // One password begins with a blank, one has 64 characters and one has 70; the options string
    // cannot take any of them.
    const QString passwords[] = {QStringLiteral(" pw"), QString(64, u'p'), QString(70, u'q')};
    for (const QString& password : passwords) {
        SCOPED_TRACE(password.toStdString());
        TTestProfile p(QStringLiteral("Refused"));
        FillAllSideKeys(p, docs);
        p.EncryptionPassword = password;
        const QByteArray before = FileBytes();
        QString error;
        EXPECT_FALSE(p.SaveToRegistry(&error));
        EXPECT_TRUE(error.contains(QStringLiteral("EncryptionPassword"))) << error.toStdString();
        EXPECT_TRUE(Raw("opt_Refused", pk::Profiles).isEmpty());
        EXPECT_TRUE(Raw("msk_Refused", pk::FileMasks).isEmpty());
        // A successful save also writes this general key, so its absence shows that the refusal
        // comes before the first write and not halfway through.
        EXPECT_TRUE(Raw("ProductName", pk::Main).isEmpty());
        EXPECT_EQ(FileBytes(), before);
    }

    // A stored profile keeps its string when a later change cannot be stored.
    TTestProfile p(QStringLiteral("Kept"));
    p.EncryptionPassword = QStringLiteral("good");
    ASSERT_TRUE(p.SaveToRegistry());
    const QByteArray stored = Raw("opt_Kept", pk::Profiles);
    // Four characters and 63 more make 67, which is longer than the 64 already refused above.
    p.EncryptionPassword = QStringLiteral("bad ") + QString(63, u'x');
    EXPECT_FALSE(p.SaveToRegistry());
    // A partial save has to fail as well while the object holds a password that cannot be stored.
    EXPECT_FALSE(p.SaveSpecificFields(false, true, true, false, true));
    // The whole string has to be the same byte for byte, so not even the modification time may
    // have moved.
    EXPECT_EQ(Raw("opt_Kept", pk::Profiles), stored);
    TTestProfile q(QStringLiteral("Kept"));
    ASSERT_TRUE(q.ReadFromRegistry(false, false));
    EXPECT_EQ(q.EncryptionPassword, QStringLiteral("good"));
}

}  // namespace
