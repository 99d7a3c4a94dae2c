// The branding file (plain and encrypted), its loader's refusals and retries, the program-wide
// values a branding sets, and the branded destinations and protocol presets.
#include "app/app_profile.h"
#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/sync_main.h"
#include "database/sync_database.h"
#include "filesystem/file_list_entry.h"
#include "foundation/basics.h"
#include "foundation/config_locations.h"
#include "foundation/program_texts.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "platform/registry_store.h"
#include "prep/run_log_names.h"
#include "profile/app_state.h"
#include "profile/profile_types.h"
#include "remote/remote_settings.h"
#include "run/sync_email_host.h"
#include "test_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Collects the texts of message boxes for as long as it lives. It installs itself as the question
// host and declares the current thread the GUI thread. On its end it sets the host to null and not
// to the previous one, so two of these must not be nested.
class TBoxRecorder : public TWindowlessQuestionHost {
public:
    TBoxRecorder() {
        FGui = IsGuiThread;
        IsGuiThread = true;
        SetQuestionHost(this);
    }
    ~TBoxRecorder() override {
        // The host is withdrawn first, so that no question can reach an object that is going away.
        SetQuestionHost(nullptr);
        IsGuiThread = FGui;
    }
    // Answers with the default at once, so a box cannot hold up a test.
    int MessageBox(const QString& Text, const QString&, uint32_t, int DefaultAnswer) override {
        Boxes << Text;
        return DefaultAnswer;
    }
    QStringList Boxes;

private:
    bool FGui = false;
};

// Restores every program-wide value a branding changes.
class BrandingTest : public ::testing::Test {
protected:
    void SetUp() override {
        FProduct = ProductDisplayName;
        FFolder = ProductFolderName;
        FUpdate = UpdateCheckURL;
        FPreview = PreviewWindowTitle;
        FLogExt = LogFileExtension;
        // Taken before the test settings are installed, so that TearDown gives back the places as
        // they were before this fixture touched anything.
        FLocations = ConfigLocations();
        settings = UseTestSettings(dir);
    }
    void TearDown() override {
        SetBrandingForm(nullptr);
        SetBrandingCommandLine(std::nullopt);
        // The reset comes before the saved values are written back; in the other order it could
        // overwrite what was just restored.
        ResetBrandingValues();
        ProductDisplayName = FProduct;
        AppState().SetProductNameText(FProduct);
        ProductFolderName = FFolder;
        UpdateCheckURL = FUpdate;
        PreviewWindowTitle = FPreview;
        LogFileExtension = FLogExt;
        AppState().BrandedPartnerMode = false;
        // This value and AskForVolumeInThread below are written as constants and not saved in
        // SetUp. If their starting values change in the program, they must change here too.
        AppState().EmailDelayUnits = 4;
        AskForVolumeInThread = true;
        SetConfigLocations(FLocations);
        ResetEmailHost();
        DropTestSettings();
    }
    // Each call replaces the same file, so a test can go through several contents one after
    // another. The file is closed on return, and a loader called with the result sees all bytes.
    QString writeFile(const QByteArray& Content) {
        const QString name = dir.filePath(BrandingFileName);
        QFile f(name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Content);
        return name;
    }
    // The branding the tests start from: a name with a blank in it, two destinations, a ticked
    // protocol and binary data. Tests copy it and change single controls.
    static TBrandingForm sample() {
        TBrandingForm f;
        f.SetText(QStringLiteral("edProductName"), QStringLiteral("Acme Backup"));
        f.SetLines(QStringLiteral("memDestNames"), {QStringLiteral("Server A"), QStringLiteral("Local or LAN Volume")});
        f.SetChecked(QStringLiteral("cbSSH"), true);
        // Both byte arrays are given their length because they contain zero bytes. The icon starts
        // with one and would otherwise be empty. The picture's 15 bytes are its 14 characters and
        // the literal's closing zero.
        f.SetPicture(QStringLiteral("im66x66Logo"), QByteArray("\x89PNG\r\n\x1a\n-bytes", 15));
        f.FormIcon = QByteArray("\0\0\1\0icon", 8);
        return f;
    }

    QTemporaryDir dir;
    std::shared_ptr<TZQMemIniFile> settings;

private:
    QString FProduct, FFolder, FUpdate, FPreview, FLogExt;
    TConfigLocations FLocations;
};

TEST_F(BrandingTest, PlainAndEncryptedFilesKeepEveryValueAndRefuseWhatTheyMust) {
    const TBrandingForm form = sample();
    const QByteArray plain = WriteBrandingStream(form);
    // The plain form is known by this signature. The encrypted one must not start with it, which
    // is how the two are told apart below.
    ASSERT_TRUE(plain.startsWith("TPF0"));
    const auto back = ReadBrandingStream(plain);
    EXPECT_EQ(back->Controls, form.Controls);
    EXPECT_EQ(back->FormIcon, form.FormIcon);
    EXPECT_EQ(back->Name, QStringLiteral("Form1"));

    const QByteArray encrypted = EncryptBrandingStream(plain, BrandingPassPhrase);
    EXPECT_FALSE(encrypted.startsWith("TPF0"));
    EXPECT_EQ(DecryptBrandingStream(encrypted, BrandingPassPhrase), plain);
    EXPECT_NE(EncryptBrandingStream(plain, BrandingPassPhrase), encrypted) << "salt and nonce are drawn anew";

    TBoxRecorder boxes;
    // The program's own phrase loads an encrypted file silently.
    auto loaded = LoadBrandingFile(writeFile(encrypted), true, BrandingPassPhrase);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Text(QStringLiteral("edProductName")), QStringLiteral("Acme Backup"));
    EXPECT_TRUE(boxes.Boxes.isEmpty());

    // One changed byte anywhere, or another phrase: the stream has no signature.
    struct Case {
        const char* what;
        QByteArray file;
        QString phrase;
    };
    QByteArray flipped = encrypted;
    // XOR with 1 changes the byte whatever its value was, so the damage is certain although the
    // encrypted bytes differ from run to run. The last byte is damaged separately below to reach
    // the authentication tag.
    flipped[encrypted.size() / 2] = char(flipped[encrypted.size() / 2] ^ 1);
    QByteArray tagFlipped = encrypted;
    tagFlipped[encrypted.size() - 1] = char(tagFlipped[encrypted.size() - 1] ^ 0x80);
    // All four cases must end in the same message: damage, a wrong phrase and a file cut to 20
    // bytes are not told apart.
    for (const Case& c : {Case{"body byte", flipped, BrandingPassPhrase}, Case{"tag byte", tagFlipped, BrandingPassPhrase},
                          Case{"other phrase", encrypted, QStringLiteral("rK7!$PwD482QHeN")},
                          Case{"too short", encrypted.left(20), BrandingPassPhrase}}) {
        // Emptied for each case, so the comparison below also proves that exactly one box was
        // shown.
        boxes.Boxes.clear();
        EXPECT_FALSE(LoadBrandingFile(writeFile(c.file), true, c.phrase)) << c.what;
        EXPECT_EQ(boxes.Boxes, QStringList{QStringLiteral("Branding error. Please re-install the application.")}) << c.what;
    }

    // A plain file is used, after the test-mode warning.
    boxes.Boxes.clear();
    // The phrase is passed here as well; the plain file does not need it and is accepted all the
    // same.
    loaded = LoadBrandingFile(writeFile(plain), true, BrandingPassPhrase);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(boxes.Boxes, QStringList{QStringLiteral("This branding is running in test mode only. Do not distribute!")});

    // The customiser (no phrase) reads an encrypted file only with "ENCRYPT" and its phrase.
    boxes.Boxes.clear();
    // An empty list replaces the real command line, so the first attempt has neither the word nor
    // a phrase to use.
    SetBrandingCommandLine(QStringList{});
    EXPECT_FALSE(LoadBrandingFile(writeFile(encrypted), false, QString()));
    EXPECT_EQ(boxes.Boxes, QStringList{QStringLiteral("Not a valid branding file, or encryption phrase not set.")});
    // The phrase is the item after "ENCRYPT". With both present the same file loads without a box.
    SetBrandingCommandLine(QStringList{QStringLiteral("ENCRYPT"), BrandingPassPhrase});
    boxes.Boxes.clear();
    EXPECT_TRUE(LoadBrandingFile(writeFile(encrypted), false, QString()));
    EXPECT_TRUE(boxes.Boxes.isEmpty());
}

TEST_F(BrandingTest, ControlsTheFileLacksKeepTheirDesignValues) {
    // A file of an older customiser: no edAdditionalTitleBarText, edVersion, cbDownloadXML, edPhone2.
    const QByteArray old =
        "TPF0{\"class\":\"TForm1\",\"name\":\"Form1\",\"controls\":{\"edPhone\":{\"text\":\"555\"},"
        "\"cbFTP\":{\"checked\":false},\"someRetiredControl\":{\"text\":\"x\"}}}";
    // The retired control in the stream is unknown to the form and must not make the reading fail.
    const auto f = ReadBrandingStream(old);
    // Has() answers for what the stream itself contained, while Text(), Checked() and Lines() fall
    // back to the design value. A control can thus have a value and still not be present.
    EXPECT_FALSE(f->Has(QStringLiteral("edPhone2")));
    EXPECT_FALSE(f->Has(QStringLiteral("cbDownloadXML")));
    EXPECT_TRUE(f->Has(QStringLiteral("edPhone")));
    EXPECT_EQ(f->Text(QStringLiteral("edPhone")), QStringLiteral("555"));
    // A stored false has to survive; it must not be mistaken for a missing value and replaced by
    // the design one.
    EXPECT_FALSE(f->Checked(QStringLiteral("cbFTP")));
    EXPECT_TRUE(f->Checked(QStringLiteral("cbSSH"))) << "design value";
    EXPECT_EQ(f->Text(QStringLiteral("edServerPort")), QStringLiteral("21"));
    EXPECT_EQ(f->Text(QStringLiteral("edNewsletter")), QStringLiteral("Newsletter:"));
    EXPECT_EQ(f->Lines(QStringLiteral("memDestNames")).last(), QStringLiteral("Local or LAN Volume"));
}

TEST_F(BrandingTest, BrokenStreamsRaiseTheBrandingErrorAndNeverCrash) {
    // In order: the signature with nothing behind it, a stream cut off inside a key, an array at
    // the top, another class, a line that is a number, a tick that is a text, controls given as an
    // array, and a wrong signature. Each must raise EBrandingError and no other type.
    for (const QByteArray& s :
         {QByteArray("TPF0"), QByteArray("TPF0{\"class\":\"TForm1\",\"name\":\"Form1\",\"controls\":{\"ed"),
          QByteArray("TPF0[1,2]"), QByteArray("TPF0{\"class\":\"TPanel\",\"name\":\"x\"}"),
          QByteArray("TPF0{\"class\":\"TForm1\",\"name\":\"F\",\"controls\":{\"a\":{\"lines\":[1]}}}"),
          QByteArray("TPF0{\"class\":\"TForm1\",\"name\":\"F\",\"controls\":{\"a\":{\"checked\":\"yes\"}}}"),
          QByteArray("TPF0{\"class\":\"TForm1\",\"name\":\"F\",\"controls\":[]}"), QByteArray("XPF0{}")})
        EXPECT_THROW(ReadBrandingStream(s), EBrandingError) << s.constData();
}

TEST_F(BrandingTest, StartupRetriesTenTimesThenShowsTheLastMessage) {
    TBoxRecorder boxes;
    int waits = 0;
    // Passed in instead of a real pause, so the test counts the waits without spending them. Nine
    // waits of 250 ms would be 2.25 seconds.
    const auto wait = [&](int ms) {
        EXPECT_EQ(ms, 250);
        ++waits;
    };
    // A missing file is the normal unbranded start and not a failure, so it must not be retried.
    LoadBrandingAtStartup(dir.path(), wait);  // no file: nothing happens
    EXPECT_EQ(waits, 0);
    EXPECT_FALSE(BrandingForm());

    // The text stops inside a key, as it would if the file were read while still being written;
    // such a state is worth a retry.
    writeFile("TPF0{\"class\":\"TForm1\",\"name\":\"Form1\",\"controls\":{\"edProductName\":{\"te");
    LoadBrandingAtStartup(dir.path(), wait);
    // Ten attempts have nine gaps between them; there is no wait after the last one.
    EXPECT_EQ(waits, 9);
    EXPECT_FALSE(BrandingForm());
    ASSERT_EQ(boxes.Boxes.size(), 11);  // ten test-mode warnings, then the error
    EXPECT_TRUE(boxes.Boxes.last().startsWith(QStringLiteral("Error reading branding: "))) << boxes.Boxes.last().toStdString();

    boxes.Boxes.clear();
    // The file is now whole and encrypted, so the first attempt succeeds and leaves neither a
    // warning nor an error.
    writeFile(EncryptBrandingStream(WriteBrandingStream(sample()), BrandingPassPhrase));
    LoadBrandingAtStartup(dir.path(), wait);
    ASSERT_TRUE(BrandingForm());
    EXPECT_TRUE(boxes.Boxes.isEmpty());
}

TEST_F(BrandingTest, ProductNameDataNameAndProgramWideValues) {
    TBoxRecorder boxes;
    QTemporaryDir common;
    TBrandingForm f = sample();
    f.SetText(QStringLiteral("edWebsite"), QStringLiteral("https://partner.example/quelm.htm"));
    // The blanks around the version and around the server address below must be trimmed: "  2.0  "
    // is expected as "2.0" and " .example.net " as ".example.net", with its leading dot kept.
    f.SetText(QStringLiteral("edVersion"), QStringLiteral("  2.0  "));
    f.SetChecked(QStringLiteral("cbSpecifyServer"), true);
    f.SetText(QStringLiteral("edServerURL"), QStringLiteral(" .example.net "));
    f.SetChecked(QStringLiteral("cbOnlyOneFTPUsername"), true);
    // With these four off and cbSSH ticked by sample(), BrandedSingleProtocol is expected to be
    // true further down.
    f.SetChecked(QStringLiteral("cbFTP"), false);
    f.SetChecked(QStringLiteral("cbWebDAV"), false);
    f.SetChecked(QStringLiteral("cbS3"), false);
    f.SetChecked(QStringLiteral("cbHTTP"), false);

    // No data folder of the current name: the product name without blanks; the all-users data
    // folder follows it.
    ProductFolderName = QStringLiteral("Quorvanta");
    TConfigLocations where = ConfigLocations();
    where.AllUsersFolder = common.filePath(QStringLiteral("quorvanta"));
    // The all-users folder ends in the lower-case data name but does not exist yet. That leaves
    // the product name free to become the data name, and the last part of the path must change
    // with it.
    SetConfigLocations(where);
    ApplyBrandingValues(f);
    EXPECT_EQ(ConfigLocations().AllUsersFolder, common.filePath(QStringLiteral("acmebackup")));
    EXPECT_EQ(ProductDisplayName, QStringLiteral("Acme Backup"));
    EXPECT_EQ(AppState().ProductNameText(), QStringLiteral("Acme Backup"));
    // The blank is removed but the capitals stay; the name on disk is the lower-case form,
    // "acmebackup", checked in the next line.
    EXPECT_EQ(ProductFolderName, QStringLiteral("AcmeBackup"));
    EXPECT_EQ(DataFolderNameFor(ProductFolderName), QStringLiteral("acmebackup"));
    EXPECT_TRUE(StandardSettingsKeys);
    EXPECT_TRUE(AppState().BrandedPartnerMode);
    // TearDown puts this back to 4, so the 10 can only come from the branding.
    EXPECT_EQ(AppState().EmailDelayUnits, 10);
    EXPECT_FALSE(AskForVolumeInThread);
    EXPECT_EQ(DisplayVersionText, QStringLiteral("2.0"));
    EXPECT_EQ(BrandedFixedServer, QStringLiteral(".example.net"));
    EXPECT_TRUE(BrandedSingleProtocol);
    EXPECT_TRUE(SharedCredentials);
    EXPECT_TRUE(BrandedBackupMode);
    EXPECT_EQ(PreviewWindowTitle, QStringLiteral("Backup Preview"));
    EXPECT_EQ(LogFileExtension, QStringLiteral(".log"));
    EXPECT_TRUE(boxes.Boxes.isEmpty()) << boxes.Boxes.join(u'|').toStdString();

    // The data folder of the current name exists: the name stays.
    ProductFolderName = QStringLiteral("Quorvanta");
    // The folder is made in lower case, the form in which the data name is looked for on disk.
    ASSERT_TRUE(QDir(common.path()).mkdir(QStringLiteral("quorvanta")));
    ApplyBrandingValues(f, common.path());
    EXPECT_EQ(ProductFolderName, QStringLiteral("Quorvanta"));

    // The machine's "Files" value wins.
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvanta", KEY_ALL_ACCESS, &key, nullptr), 0);
    const QByteArray x1("X1");
    // The length of 3 counts the two characters and the closing zero, as registry strings are
    // stored with it.
    ASSERT_EQ(RegSetValueExA(key, "Files", REG_SZ, reinterpret_cast<const uint8_t*>(x1.constData()), 3), 0);
    RegCloseKey(key);
    // The data folder made above is still there, so this shows that the machine value goes before
    // the rule that keeps an existing name.
    ApplyBrandingValues(f, common.path());
    EXPECT_EQ(ProductFolderName, QStringLiteral("X1"));

    f.SetText(QStringLiteral("edProductName"), QStringLiteral("Morvelink Pro"));
    ApplyBrandingValues(f, common.path());
    // The Acme Backup branding gave ".log" above; under this product name ".txt" is expected. The
    // run log checked next must take its ending from the same value.
    EXPECT_EQ(LogFileExtension, QStringLiteral(".txt"));
    const QString runLog = RunLogFileName(dir.path(), 0, QStringLiteral("P"), 46000.5, 0, 0);
    EXPECT_TRUE(runLog.startsWith(dir.filePath(QStringLiteral("P - "))) && runLog.endsWith(QStringLiteral(".txt")))
        << runLog.toStdString();

    // Notification e-mails carry the stored additional text, nothing when the file lacks it.
    f.SetLines(QStringLiteral("memMoreEmailText"), {QStringLiteral("Call us"), QStringLiteral("any time")});
    // The e-mail host takes its text from the installed form, so changing f alone would have no
    // effect. The lines are joined with CR LF.
    SetBrandingForm(std::make_unique<TBrandingForm>(f));
    EXPECT_EQ(EmailHost().BrandingEmailText(), QStringLiteral("Call us\r\nany time"));
    // sample() does not set memMoreEmailText, so the text must now be empty and not the one of the
    // form before.
    SetBrandingForm(std::make_unique<TBrandingForm>(sample()));
    EXPECT_EQ(EmailHost().BrandingEmailText(), QString());
}

// The program's creation renames the data name before it forms the settings key; the data folders
// on disk take the lower-case name.
TEST_F(BrandingTest, TheDataNameNamesTheSettingsKeyAndTheDataFolders) {
    struct Case {
        const char* what;
        bool folderExists;
        // Null means that the case writes no machine value. An empty string would still be written
        // as a value.
        const char* files;  // the machine's "Files" value; none when null
        QString name;
    };
    // The loop changes the settings key and XDG_DATA_HOME for the whole process, so both are kept
    // here and given back at the end.
    const QString key = SettingsRegKey();
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // The machine value stays once written: its case comes last.
    for (const Case& c : {Case{"no data folder", false, nullptr, QStringLiteral("AcmeBackup")},
                          Case{"data folder present", true, nullptr, QStringLiteral("Quorvanta")},
                          Case{"machine value", false, "X1", QStringLiteral("X1")}}) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so a data folder made by one case cannot count as present
        // in the next.
        QTemporaryDir common;
        qputenv("XDG_DATA_HOME", QFile::encodeName(common.filePath(QStringLiteral("share"))));
        // The case before may have renamed the data name, and each has to start from the unbranded
        // one.
        ProductFolderName = QStringLiteral("Quorvanta");
        TConfigLocations where = ConfigLocations();
        where.AllUsersFolder = common.filePath(QStringLiteral("quorvanta"));
        SetConfigLocations(where);
        if (c.folderExists) {
            ASSERT_TRUE(QDir(common.path()).mkdir(QStringLiteral("quorvanta")));
        }
        if (c.files) {
            HKEY machine = 0;
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvanta", KEY_ALL_ACCESS, &machine, nullptr), 0);
            ASSERT_EQ(RegSetValueExA(machine, "Files", REG_SZ, reinterpret_cast<const uint8_t*>(c.files),
                                     uint32_t(qstrlen(c.files) + 1)),
                      0);
            RegCloseKey(machine);
        }
        // The form must be installed before CommonFormCreate, which applies it and then forms the
        // settings key from the new name.
        SetBrandingForm(std::make_unique<TBrandingForm>(sample()));
        TFSyncMain main({}, {}, nullptr);
        main.CommonFormCreate();
        const QString lower = c.name.toLower();
        // For the first case the name is "AcmeBackup", the key "Software\AcmeBackup" and the
        // folder "acmebackup". A key formed before the renaming would still end in "Quorvanta".
        EXPECT_EQ(ProductFolderName, c.name);
        EXPECT_EQ(SettingsRegKey(), QStringLiteral("Software\\") + c.name);
        EXPECT_EQ(ConfigLocations().AllUsersFolder, common.filePath(lower));
        EXPECT_EQ(GetDatabaseFolder(false, false), common.filePath(lower + QStringLiteral("/Database")));
        // With true as first argument the database lies below XDG_DATA_HOME, with false below the
        // all-users folder. For the first case these are share/acmebackup/Database and
        // acmebackup/Database.
        EXPECT_EQ(GetDatabaseFolder(true, false), common.filePath(QStringLiteral("share/") + lower + QStringLiteral("/Database")));
        // The displayed name is the branded one in each case, also where the data name stays or
        // comes from the machine.
        EXPECT_EQ(ProductDisplayName, QStringLiteral("Acme Backup"));
    }
    // A null array means that the variable was not set at all; one set to empty is not null and is
    // put back as empty.
    if (dataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", dataHome);
    SetSettingsRegKey(key);
}

// One user name for all profiles needs the fixed server.
TEST_F(BrandingTest, SharedCredentialsComeOnlyWithTheFixedServer) {
    struct Case {
        bool server, oneUser, shared;
    };
    // Both ticks give shared credentials; either one alone does not.
    for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        TBrandingForm f = sample();
        f.SetChecked(QStringLiteral("cbSpecifyServer"), c.server);
        // The address is filled in for every case, so the tick of cbSpecifyServer decides and not
        // the presence of a server.
        f.SetText(QStringLiteral("edServerURL"), QStringLiteral("h.example"));
        f.SetChecked(QStringLiteral("cbOnlyOneFTPUsername"), c.oneUser);
        ApplyBrandingValues(f, dir.path());
        EXPECT_EQ(SharedCredentials.load(), c.shared) << c.server << c.oneUser;
    }
}

TEST_F(BrandingTest, DestinationsSubdomainAndStoredCredentials) {
    TBrandingForm f = sample();
    f.SetChecked(QStringLiteral("cbSpecifyServer"), true);
    // The leading dot is where the subdomain is put in front: "cust" and ".example.net" become
    // "cust.example.net".
    f.SetText(QStringLiteral("edServerURL"), QStringLiteral(".example.net"));
    f.SetChecked(QStringLiteral("cbNeedSubdomain"), true);
    f.SetChecked(QStringLiteral("cbOnlyOneFTPUsername"), true);
    f.SetChecked(QStringLiteral("cbOnlyOneEncryptionPhrase"), true);
    // One URL for each name in sample(). The empty one belongs to "Local or LAN Volume", which the
    // second part renames to "Other Destination".
    f.SetLines(QStringLiteral("memDestURLs"), {QStringLiteral("sftp://backup.example.org"), QString()});
    ApplyBrandingValues(f, dir.path());

    int asked = 0;
    // The first part has to run before this one, as the subdomain is put in front of the server it
    // has set. The callback takes the place of the question to the user, and the counter shows how
    // often it was needed.
    ApplyBrandingValuesPartTwo(f, [&] {
        ++asked;
        return QStringLiteral("cust");
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(BrandedFixedServer, QStringLiteral("cust.example.net"));
    EXPECT_EQ(BrandedDestinationNames, (QStringList{QStringLiteral("Server A"), QStringLiteral("Other Destination")}));
    // The subdomain goes between the scheme and the host. An empty URL stays empty and must not
    // turn into a bare subdomain.
    EXPECT_EQ(BrandedDestinationURLs, (QStringList{QStringLiteral("sftp://cust.backup.example.org"), QString()}));

    // The subdomain, credentials and phrase are stored scrambled and read back on the next start.
    SetGlobalCredentials(QStringLiteral("u"), QStringLiteral("p"));
    StoreGlobalFTPCredentials();
    GlobalEncryptionPhrase = QStringLiteral("secret phrase");
    StoreGlobalEncryptionPhrase();
    for (const char* key : {"GlobalFTPUser", "GlobalFTPPassword", "GlobalSubdomain", "GlobalEncryptionPhrase"}) {
        const QByteArray stored = ReadSettingA(QString::fromLatin1(key), QStringLiteral("Main"));
        // Each stored value must at least exist. The search covers the phrase and the subdomain;
        // the one-letter user and password could turn up in scrambled text by chance.
        EXPECT_FALSE(stored.isEmpty()) << key;
        EXPECT_FALSE(stored.contains("secret") || stored.contains("cust")) << key;
    }
    const bool shared = SharedCredentials;
    // Clears the values in memory so that the next calls have to read the stored ones, as a new
    // start would. The two switches that say what is shared are set again by hand.
    ResetBrandingValues();
    SharedCredentials = shared;
    SameEncryptionPhraseForAll = true;
    ApplyBrandingValues(f, dir.path());
    ApplyBrandingValuesPartTwo(f, [&] {
        ++asked;
        // An empty answer would show: if the question were asked again, the counter would go to 2
        // and the subdomain would be lost.
        return QString();
    });
    EXPECT_EQ(asked, 1) << "the stored subdomain is used";
    QString user, password;
    GetGlobalCredentials(user, password);
    EXPECT_EQ(user, QStringLiteral("u"));
    EXPECT_EQ(password, QStringLiteral("p"));
    EXPECT_EQ(GlobalSubdomain(), QStringLiteral("cust"));
    EXPECT_EQ(GlobalEncryptionPhrase, QStringLiteral("secret phrase"));

    // "Server A" alone: "Other Destination" is added with an empty URL, also when the file has a
    // URL line too many.
    f.SetLines(QStringLiteral("memDestNames"), {QStringLiteral("Server A")});
    // No subdomain is needed any more, so the second part can be called without a question
    // callback.
    f.SetChecked(QStringLiteral("cbNeedSubdomain"), false);
    for (const QStringList& urls : {QStringList{QStringLiteral("ftp://a.example")},
                                    QStringList{QStringLiteral("ftp://a.example"), QStringLiteral("ftp://b.example")}}) {
        f.SetLines(QStringLiteral("memDestURLs"), urls);
        ApplyBrandingValuesPartTwo(f, nullptr);
        EXPECT_EQ(BrandedDestinationNames, (QStringList{QStringLiteral("Server A"), QStringLiteral("Other Destination")}));
        EXPECT_EQ(BrandedDestinationURLs, (QStringList{QStringLiteral("ftp://a.example"), QString()})) << urls.size();
    }
}

TEST_F(BrandingTest, ProtocolPresetsFollowTheSchemeAndTheFixedServer) {
    auto form = std::make_unique<TBrandingForm>(sample());
    form->SetChecked(QStringLiteral("cbSpecifyServer"), true);
    form->SetText(QStringLiteral("edServerPrefix"), QStringLiteral("sftp://"));
    form->SetText(QStringLiteral("edServerURL"), QStringLiteral("h.example"));
    form->SetText(QStringLiteral("edServerPort"), QStringLiteral("22"));
    // The values are applied before the form is moved into the program, since the pointer is empty
    // afterwards.
    ApplyBrandingValues(*form, dir.path());
    SetBrandingForm(std::move(form));

    struct Case {
        const char* url;
        int method, port, expMethod, expPort, expAuth;
    };
    for (const Case& c : {Case{"https://h/x", 0, 80, 4, 443, 1}, Case{"http://h/x", 0, 21, 4, 80, 1},
                          Case{"rsync://h/x", 0, 0, 13, 22, 0}, Case{"ftp://h/x", 5, 443, 0, 21, 0},
                          Case{"S3://b/x", 0, 21, 6, 80, 0}, Case{"AZ://b/x", 0, 21, 9, 80, 0},
                          Case{"GDOCS://x", 0, 21, 8, 80, 0}, Case{"sftp://h/x", 11, 80, 11, 22, 0}}) {
        TFTPSettings s;
        s.FTPMethod = c.method;
        s.FTPPort = c.port;
        AdjustSettingsToURLScheme(s, QString::fromLatin1(c.url));
        EXPECT_EQ(s.FTPMethod, c.expMethod) << c.url;
        EXPECT_EQ(s.FTPPort, c.expPort) << c.url;
        EXPECT_EQ(s.SSHAuth, c.expAuth) << c.url;
    }

    // A relative right path gets the fixed server and the presets for its scheme.
    TDestinationChoice none;
    TFTPSettings s;
    QString right = QStringLiteral("a/b"), prefix;
    CompleteBrandedDestinationPath(none, right, s, prefix);
    EXPECT_EQ(right, QStringLiteral("sftp://h.example/a/b"));
    EXPECT_EQ(s.FTPMethod, 3);
    EXPECT_EQ(s.SSHAuth, 4);
    EXPECT_EQ(s.FTPPort, 22);

    // "Other Destination" keeps a relative path as it is.
    TDestinationChoice other{true, true, 1, QStringLiteral("Other Destination")};
    TFTPSettings o;
    right = QStringLiteral("a/b");
    CompleteBrandedDestinationPath(other, right, o, prefix);
    EXPECT_EQ(right, QStringLiteral("a/b"));
    // The method is still that of fresh settings, so the presets were not applied either.
    EXPECT_EQ(o.FTPMethod, 0);

    // A path that already begins with the hidden prefix clears it and changes nothing else.
    prefix = QStringLiteral("sftp://h.example/");
    right = QStringLiteral("sftp://h.example/x");
    CompleteBrandedDestinationPath(none, right, o, prefix);
    EXPECT_TRUE(prefix.isEmpty());
    EXPECT_EQ(right, QStringLiteral("sftp://h.example/x"));

    // A forced preset over a plain http address talks to port 80, https to 443.
    TFTPSettings h;
    ApplyBrandedProtocolSettings(h, true, QStringLiteral("http://h/x"));
    EXPECT_EQ(h.FTPMethod, 4);
    EXPECT_EQ(h.FTPPort, 80);
    // The same settings are used again, so the port has to move from the 80 just set to 443.
    ApplyBrandedProtocolSettings(h, true, QStringLiteral("https://h/x"));
    EXPECT_EQ(h.FTPPort, 443);
}

TEST_F(BrandingTest, EncryptionIsDemandedOnlyForRemoteRightSides) {
    auto form = std::make_unique<TBrandingForm>(sample());
    form->SetChecked(QStringLiteral("cbAllUseZipAndEncryption"), true);
    SetBrandingForm(std::move(form));
    tProfile p(nullptr, QStringLiteral("P"));
    int dialogs = 0;
    bool answer = false;
    // Counts its calls and gives the prepared answer but leaves the profile unchanged. A check
    // that needs encryption will therefore ask again the next time.
    const auto edit = [&](tProfile&, bool required) {
        EXPECT_TRUE(required);
        ++dialogs;
        return answer;
    };
    p.StoredRightPath = QStringLiteral("/local/backup");
    // The right side is a local folder, so the check passes without a dialog although answer is
    // false.
    EXPECT_TRUE(CheckBrandedEncryption(p, edit));
    EXPECT_EQ(dialogs, 0);
    p.StoredRightPath = QStringLiteral("ftp://h/x");
    EXPECT_FALSE(CheckBrandedEncryption(p, edit)) << "cancelled: the save is refused";
    answer = true;
    // An accepted dialog is enough to let the save through; the profile is not examined again
    // afterwards.
    EXPECT_TRUE(CheckBrandedEncryption(p, edit));
    EXPECT_EQ(dialogs, 2);
    // Level, compression of single files and a password are all set now, so nothing is left to
    // ask. Since answer is still true, the unchanged count of 2 is what proves it.
    p.EncryptionLevel = 6;
    p.CompressIndividuallyR = true;
    p.EncryptionPassword = QStringLiteral("pw");
    EXPECT_TRUE(CheckBrandedEncryption(p, edit));
    EXPECT_EQ(dialogs, 2);
}

// Reads a value under Key of the local machine root.
QString machineValue(const char* Key, const char* Name) {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, QByteArray(Key), 0, KEY_READ, &key) != 0) return QStringLiteral("<no key>");
    char data[512] = {};
    // One byte less than the buffer is offered, so the zero at its end survives and the text is
    // terminated even for a value that fills the rest.
    uint32_t type = 0, size = sizeof data - 1;
    const int rc = RegQueryValueExA(key, QByteArray(Name), &type, reinterpret_cast<uint8_t*>(data), &size);
    RegCloseKey(key);
    return rc == 0 ? QString::fromLocal8Bit(data) : QStringLiteral("<none>");
}

TEST_F(BrandingTest, PartnerKeysRecordAndFindTheSettingsFile) {
    const QString file = dir.filePath(QStringLiteral("partner.ini"));
    // The run without partner keys comes first: it must find no key, and the partner run creates
    // one that stays.
    for (const bool partner : {false, true}) {
        // The switch is set directly, without a branding, so that it is the single difference
        // between the two runs.
        StandardSettingsKeys = partner;
        TFSyncMain main({}, {}, nullptr);
        main.parIniFile = file;
        main.OpenINIFile(true);
        EXPECT_EQ(machineValue("Software\\Quorvanta", "PreferencesV5"), partner ? file : QStringLiteral("<no key>"));
        EXPECT_EQ(machineValue("Software\\Quorvanta", "PrefsPathV5"), partner ? file : QStringLiteral("<no key>"));
    }

    // The older machine value "Preferences" names the file only for the partner.
    HKEY key = 0;
    // Opened and not created: the partner run above has left the key behind, and the assertion
    // relies on it.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvanta", 0, KEY_ALL_ACCESS, &key), 0);
    // The newer value would name partner.ini; with it gone, the older one can be what the next
    // runs find.
    ASSERT_EQ(RegDeleteValueA(key, "PreferencesV5"), 0);
    const QByteArray older = dir.filePath(QStringLiteral("older.ini")).toLocal8Bit();
    ASSERT_EQ(RegSetValueExA(key, "Preferences", REG_SZ, reinterpret_cast<const uint8_t*>(older.constData()),
                             uint32_t(older.size() + 1)),
              0);
    RegCloseKey(key);
    for (const bool partner : {false, true}) {
        StandardSettingsKeys = partner;
        TFSyncMain main({}, {}, nullptr);
        main.OpenINIFile(true);
        // Without partner keys the older value is ignored and the path stays empty, although the
        // value is there in both runs.
        EXPECT_EQ(main.parIniFile, partner ? QString::fromLocal8Bit(older) : QString()) << partner;
    }
    UseTestSettings(dir);
}

}  // namespace
