// The "Internet Protocol Settings" dialog under a branding: the protocols it offers, the URL field,
// the scheme a protocol change puts in, absolute folders, the shared credentials and the log-on
// prompt. Every case also runs without a branding, where the dialog behaves as it always did.
#include "app/app_profile.h"
#include "app/branded_settings.h"
#include "app/branding.h"
#include "dialogs/internet_protocol_settings.h"
#include "filesystem/file_list_entry.h"
#include "foundation/config_locations.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "foundation/program_texts.h"
#include "foundation/settings_store.h"
#include "profile/app_state.h"
#include "profile/profile_types.h"
#include "remote/remote_settings.h"
#include "subdialog_test_support.h"
#include "ui/logon_dialog.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

namespace {

// What a test wants its branding form to hold, keyed by the form's control names. brand() copies
// the entries into a new form, so a control that is not named here keeps the value the form was
// created with. The tests fill the struct by position, as in brand({boxes, {}, {}}), so the order
// of the three fields must stay.
struct TBrandingSpec {
    QMap<QString, bool> Boxes;
    QMap<QString, QString> Texts;
    QMap<QString, QStringList> Lines;
};

// The branding's protocol boxes with only the named ones checked.
QMap<QString, bool> onlyProtocols(const QStringList& Allowed) {
    QMap<QString, bool> boxes;
    // All five boxes get an explicit value, so a box that the form starts out with checked cannot
    // add a protocol to the list. For cbSSH alone the result is cbSSH true and the other four
    // false. A name in Allowed that is not one of the five is dropped without a message.
    for (const char* box : {"cbFTP", "cbSSH", "cbWebDAV", "cbS3", "cbHTTP"})
        boxes.insert(QString::fromLatin1(box), Allowed.contains(QString::fromLatin1(box)));
    return boxes;
}

QStringList comboItems(const QComboBox* Combo) {
    QStringList items;
    for (int i = 0; i < Combo->count(); ++i) items << Combo->itemText(i);
    return items;
}

// Picks an entry the way a user does. QComboBox sends activated only for a user's choice, so after
// setCurrentIndex the signal is sent by hand; without it, handlers tied to activated would not
// run.
void pickProtocol(QComboBox* Combo, const QString& Text) {
    const int i = Combo->findText(Text);
    ASSERT_GE(i, 0) << Text.toStdString();
    Combo->setCurrentIndex(i);
    emit Combo->activated(i);
}

// The next log-on window: its prompt and the state of its save box are kept, User and Password are
// entered and confirmed.
void answerBrandedLogOn(const QString& User, const QString& Password, QString* Prompt, bool* SaveEnabled = nullptr) {
    // The call is queued now and runs in the event loop of the log-on window, so it must be set up
    // before the code that opens that window and blocks. Everything is captured by value: the two
    // texts are copied, but Prompt and SaveEnabled are pointers whose targets must still exist
    // when the timer fires.
    QTimer::singleShot(0, [=] {
        auto* account = dynamic_cast<TFUserAccount*>(QApplication::activeModalWidget());
        if (!account) {
            ADD_FAILURE() << "no log-on window";
            return;
        }
        *Prompt = account->Label3->text();
        if (SaveEnabled) *SaveEnabled = account->cbSavePassword->isVisible() && account->cbSavePassword->isEnabled();
        account->edUser->setText(User);
        account->edPassword->setText(Password);
        account->btOK->click();
    });
}

// Takes the raw bytes from the Main section, undoes the scrambling and then the ini escaping. A
// cleared value comes back empty, and an empty text equals QString() in the comparisons.
QString storedMainValue(const char* Name) {
    return IniValueToWide(UnscrambleWithLength(ReadSettingA(QString::fromLatin1(Name), QStringLiteral("Main"))));
}

// Applying a branding changes program-wide variables, not just the dialog. The fixture therefore
// copies those values before each test and writes them back afterwards. Within a test the cases
// clean up after themselves, because TearDown comes only once at the end.
class InternetProtocolBranding : public SubDialogTest {
protected:
    struct TRun {
        QString Result;
        TFTPSettings Settings;
        int ModalResult = 0;
    };

    void SetUp() override {
        SubDialogTest::SetUp();
        product_ = ProductDisplayName;
        folder_ = ProductFolderName;
        update_ = UpdateCheckURL;
        preview_ = PreviewWindowTitle;
        logExtension_ = LogFileExtension;
        locations_ = ConfigLocations();
    }
    void TearDown() override {
        // First the form is withdrawn and the derived values are reset, then the copies from SetUp
        // overwrite whatever the reset put into the same variables. The other way round the reset
        // could undo the restored values.
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        ProductDisplayName = product_;
        AppState().SetProductNameText(product_);
        ProductFolderName = folder_;
        UpdateCheckURL = update_;
        PreviewWindowTitle = preview_;
        LogFileExtension = logExtension_;
        // These three get fixed values instead of saved ones, so a test after this one finds
        // false, 4 and true whatever was set before.
        AppState().BrandedPartnerMode = false;
        AppState().EmailDelayUnits = 4;
        AskForVolumeInThread = true;
        SetConfigLocations(locations_);
        SubDialogTest::TearDown();
    }

    // Installs a branding made of Spec and sets the program-wide values it stands for.
    void brand(const TBrandingSpec& Spec) {
        // The form is filled before the two Apply calls, as they take their values from it.
        // Ownership passes to SetBrandingForm at the end, after which form is empty, so the move
        // has to stay behind the last use of *form.
        auto form = std::make_unique<TBrandingForm>();
        for (auto it = Spec.Boxes.begin(); it != Spec.Boxes.end(); ++it) form->SetChecked(it.key(), it.value());
        for (auto it = Spec.Texts.begin(); it != Spec.Texts.end(); ++it) form->SetText(it.key(), it.value());
        for (auto it = Spec.Lines.begin(); it != Spec.Lines.end(); ++it) form->SetLines(it.key(), it.value());
        ApplyBrandingValues(*form, common_.path());
        ApplyBrandingValuesPartTwo(*form, nullptr);
        SetBrandingForm(std::move(form));
        ASSERT_FALSE(Boxes().contains(QStringLiteral("Branding Error")));
    }

    // Edits Url with Settings; Act runs while the dialog is up and must close it.
    TRun edit(const QString& Url, int Method, const std::function<void(TFSyncFTP&)>& Act) {
        // The action is registered first because Edit blocks until the dialog is closed. The
        // references it captures stay valid, since edit() does not return before Edit does.
        TFSyncFTP dialog;
        WhenModal([&](QWidget*) { Act(dialog); });
        TRun run;
        run.Settings.FTPMethod = Method;
        // Methods 3, 11 and 12 start with port 22, the others with 21. So method 11 opens with 22,
        // and method 6 opens with 21 even though the port field for Amazon S3 is expected to show
        // 80.
        run.Settings.FTPPort = Method == 3 || Method == 11 || Method == 12 ? 22 : 21;
        bool mangling = false, resume = false;
        run.Result = dialog.Edit(Url, true, run.Settings, mangling, true, resume, true, true, true, nullptr, false,
                                 false, false);
        run.ModalResult = dialog.ModalResult;
        return run;
    }

    QTemporaryDir common_;

private:
    QString product_, folder_, update_, preview_, logExtension_;
    TConfigLocations locations_;
};

// The full list in the order in which the dialog offers it without a branding: FTP at index 0, SSH
// at 1, Amazon S3 at 3. The last three have no box in onlyProtocols, and a branding with all five
// boxes checked shows just the first five.
const QStringList kAllProtocols{QStringLiteral("FTP"),         QStringLiteral("SSH"),   QStringLiteral("WebDAV"),
                                QStringLiteral("Amazon S3"),   QStringLiteral("HTTP"),  QStringLiteral("Google Docs"),
                                QStringLiteral("Azure"),       QStringLiteral("Rsync")};

TEST_F(InternetProtocolBranding, TheProtocolListHoldsWhatTheBrandingAllowsAndStoredMethodsFindTheirEntry) {
    struct Case {
        bool branded;
        QStringList allowed;
        QStringList list;
        const char* url;
        int method;
        const char* selected;
        const char* library;  // empty: no library choice
        // Equal to method in each row: opening the dialog and confirming it without a change must
        // give back the stored method.
        int savedMethod;
    };
    const Case cases[] = {
        {false, {}, kAllProtocols, "sftp://h/x", 11, "SSH", "2 (SCP)", 11},
        {false, {}, kAllProtocols, "rsync://h/x", 14, "Rsync", "2 (Direct)", 14},
        {true, {"cbSSH", "cbS3"}, {"SSH", "Amazon S3"}, "sftp://h/x", 11, "SSH", "2 (SCP)", 11},
        {true, {"cbSSH", "cbS3"}, {"SSH", "Amazon S3"}, "S3://bucket/f", 6, "Amazon S3", "", 6},
        {true, {"cbFTP", "cbSSH", "cbWebDAV", "cbS3", "cbHTTP"}, {"FTP", "SSH", "WebDAV", "Amazon S3", "HTTP"},
         "http://h/x", 7, "HTTP", "", 7},
        {true, {"cbFTP", "cbSSH", "cbWebDAV", "cbS3", "cbHTTP"}, {"FTP", "SSH", "WebDAV", "Amazon S3", "HTTP"},
         "http://h/x", 5, "WebDAV", "2 (SBB SSL)", 5},
        {true, {"cbFTP", "cbHTTP"}, {"FTP", "HTTP"}, "ftp://h/x", 2, "FTP", "3", 2},
        {true, {"cbFTP", "cbHTTP"}, {"FTP", "HTTP"}, "http://h/x", 7, "HTTP", "", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.method) + (c.branded ? " branded" : " plain"));
        if (c.branded) brand({onlyProtocols(c.allowed), {}, {}});
        QStringList list;
        QString selected, library;
        bool libraryShown = false;
        const TRun run = edit(QString::fromLatin1(c.url), c.method, [&](TFSyncFTP& d) {
            list = comboItems(d.cbNewProtocol);
            selected = d.cbNewProtocol->currentText();
            // isHidden tells whether the box itself was hidden. isVisible would also be false when
            // merely its page or window is not showing.
            libraryShown = !d.cbMethod->isHidden();
            library = d.cbMethod->currentText();
            d.btOK->click();
        });
        EXPECT_EQ(list, c.list);
        EXPECT_EQ(selected, QString::fromLatin1(c.selected));
        EXPECT_EQ(libraryShown, *c.library != 0);
        if (*c.library) {
            EXPECT_EQ(library, QString::fromLatin1(c.library));
        }
        EXPECT_EQ(run.ModalResult, 1);
        EXPECT_EQ(run.Settings.FTPMethod, c.savedMethod);
        SetBrandingForm(nullptr);
        ResetBrandingValues();
    }
}

TEST_F(InternetProtocolBranding, ChoosingAnEntryOfTheShortenedListSavesItsOwnMethod) {
    brand({onlyProtocols({QStringLiteral("cbSSH"), QStringLiteral("cbS3")}), {}, {}});
    const TRun run = edit(QStringLiteral("sftp://h/x"), 3, [&](TFSyncFTP& d) {
        pickProtocol(d.cbNewProtocol, QStringLiteral("Amazon S3"));
        d.edURL->setText(QStringLiteral("bkt"));
        d.btOK->click();
    });
    EXPECT_EQ(run.Settings.FTPMethod, 6);
    EXPECT_EQ(run.Result, QStringLiteral("S3://bkt/x"));
}

TEST_F(InternetProtocolBranding, TheFolderHintNamesTheRsyncHostingServiceOnlyForItsFixedServer) {
    const QString standard = QStringLiteral("start absolute paths with /   (otherwise relative to home dir)");
    const QString relative = QStringLiteral("(do NOT insert a beginning / in front of your folder)");
    struct Case {
        bool branded;
        const char* server;
        bool relativeHint;
    };
    // The match is on the host name. Case and a path behind it do not matter, and
    // cust.RSYNC.net/backup counts as a host below the service's domain, but notrsync.net does
    // not, since it merely ends in the same letters.
    const Case cases[] = {
        {false, "", false},
        {true, "", false},
        {true, "h.example", false},
        {true, "rsync.net", true},
        {true, "cust.RSYNC.net/backup", true},
        {true, "notrsync.net", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        if (c.branded) {
            TBrandingSpec spec{onlyProtocols({QStringLiteral("cbSSH")}), {}, {}};
            spec.Boxes.insert(QStringLiteral("cbSpecifyServer"), *c.server != 0);
            spec.Texts.insert(QStringLiteral("edServerURL"), QString::fromLatin1(c.server));
            brand(spec);
        }
        // The hint is read from a dialog that was not opened, so the branding has to be installed
        // before the dialog is constructed.
        TFSyncFTP dialog;
        EXPECT_EQ(dialog.lbFolderHint->text(), c.relativeHint ? relative : standard);
        SetBrandingForm(nullptr);
        ResetBrandingValues();
    }
    EXPECT_TRUE(IsRsyncHostingServer(QStringLiteral("rsync://de.rsync.net:22/x")));
    EXPECT_FALSE(IsRsyncHostingServer(QStringLiteral("rsync.network")));
}

TEST_F(InternetProtocolBranding, TheURLFieldAndTheSchemeOfAProtocolChangeFollowTheBrandedDestinations) {
    // No boxes are set, so the protocols stay as the form has them by default; pickProtocol needs
    // SSH, WebDAV, FTP and HTTP among them. The second destination has its scheme in capitals,
    // while the URL field is expected to show it in lower case.
    const TBrandingSpec spec{
        {},
        {},
        {{QStringLiteral("memDestNames"), {QStringLiteral("Server A"), QStringLiteral("Web Store")}},
         {QStringLiteral("memDestURLs"), {QStringLiteral("sftp://backup.example.org"), QStringLiteral("HTTPS://dav.example.org")}}}};
    struct Case {
        const char* url;
        int method;
        const char* typed;     // put into the URL field before the change; null: left as opened
        const char* protocol;  // chosen; null: none
        const char* branded;   // the URL field afterwards, with and without the branding
        const char* plain;
        const char* port;  // the port field afterwards (both ways)
    };
    const Case cases[] = {
        // The URL field as opened: a branding keeps the scheme of Amazon S3.
        {"S3://bucket/f", 6, nullptr, nullptr, "S3://bucket", "bucket", "80"},
        {"ftp://h/x", 0, nullptr, nullptr, "ftp://h", "ftp://h", "21"},
        // Another destination's URL gives way to the first one of the new scheme.
        {"HTTPS://dav.example.org/f", 4, nullptr, "SSH", "sftp://backup.example.org", "sftp://dav.example.org", "22"},
        // An empty field: the destination's own scheme and URL.
        {"ftp://h/x", 0, "", "WebDAV", "https://dav.example.org", "http://", "80"},
        // A bare scheme of the chosen protocol.
        {"sftp://h/x", 3, "sftp://", "SSH", "sftp://backup.example.org", "sftp://", "22"},
        // A server of the user's own only changes its scheme.
        {"ftp://h/x", 0, nullptr, "SSH", "sftp://h", "sftp://h", "22"},
        {"sftp://backup.example.org/x", 3, nullptr, "FTP", "ftp://backup.example.org", "ftp://backup.example.org", "21"},
        {"ftp://h/x", 0, nullptr, "HTTP", "https://h", "http://h", "80"},
    };
    for (const bool branded : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.url) + " -> " + (c.protocol ? c.protocol : "-") + (branded ? " branded" : " plain"));
            if (branded) brand(spec);
            QString url, port;
            edit(QString::fromLatin1(c.url), c.method, [&](TFSyncFTP& d) {
                // A null pointer leaves the field alone, while an empty string clears it. The text
                // goes in before the protocol is picked, because the change works from what the
                // field holds at that moment.
                if (c.typed) d.edURL->setText(QString::fromLatin1(c.typed));
                if (c.protocol) pickProtocol(d.cbNewProtocol, QString::fromLatin1(c.protocol));
                url = d.edURL->text();
                port = d.edFTPPort->text();
                d.btCancel->click();
            });
            EXPECT_EQ(url, QString::fromLatin1(branded ? c.branded : c.plain));
            EXPECT_EQ(port, QString::fromLatin1(c.port));
            SetBrandingForm(nullptr);
            ResetBrandingValues();
        }
    }
}

TEST_F(InternetProtocolBranding, AbsoluteFoldersAreKeptUnlessTheBrandingDisallowsThem) {
    struct Case {
        bool branded;
        bool disallow;
        const char* folder;
        bool absolute;
        const char* result;
    };
    const Case cases[] = {
        {false, false, "/x", true, "ftp://h/x"},
        {true, false, "/x", true, "ftp://h/x"},
        {true, true, "/x", false, "ftp://h/x"},
        {true, true, "\\x\\y", false, "ftp://h/x/y"},
        {true, true, "x", false, "ftp://h/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + (c.branded ? " branded" : " plain") + (c.disallow ? " disallowed" : ""));
        if (c.branded) brand({{{QStringLiteral("cbDisallowAbsoluteFTPPaths"), c.disallow}}, {}, {}});
        const TRun run = edit(QStringLiteral("ftp://h/f"), 0, [&](TFSyncFTP& d) {
            d.edFolder->setText(QString::fromLatin1(c.folder));
            d.btOK->click();
        });
        EXPECT_EQ(run.Settings.AbsolutePath, c.absolute);
        EXPECT_EQ(run.Result, QString::fromLatin1(c.result));
        SetBrandingForm(nullptr);
        ResetBrandingValues();
    }
}

TEST_F(InternetProtocolBranding, SharedCredentialsFillEveryProfileAndAreStoredWhenConfirmed) {
    struct Case {
        bool branded;
        bool onlyOneUser;
        bool shared;
    };
    // Sharing needs both a fixed server and the one-user box: the second row has the server alone
    // and must not share.
    const Case cases[] = {{false, false, false}, {true, false, false}, {true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.branded ? "branded" : "plain") + (c.onlyOneUser ? " one user" : ""));
        if (c.branded)
            brand({{{QStringLiteral("cbSpecifyServer"), true}, {QStringLiteral("cbOnlyOneFTPUsername"), c.onlyOneUser}},
                   {{QStringLiteral("edServerURL"), QStringLiteral("h.example")}},
                   {}});
        EXPECT_EQ(SharedCredentials.load(), c.shared);

        // Confirming with OK is what stores the account. The returned URL carries ann:pw before
        // the {.:CRED:.} mark in all three rows, so sharing adds a program-wide copy and does not
        // replace the one in the URL.
        const TRun first = edit(QStringLiteral("ftp://h.example/x"), 0, [&](TFSyncFTP& d) {
            d.edUser->setText(QStringLiteral("ann"));
            d.edPassword->setText(QStringLiteral("pw"));
            d.btOK->click();
        });
        EXPECT_EQ(first.Result, QStringLiteral("ftp://ann:pw{.:CRED:.}h.example/x"));
        QString user, password;
        GetGlobalCredentials(user, password);
        EXPECT_EQ(user, c.shared ? QStringLiteral("ann") : QString());
        EXPECT_EQ(password, c.shared ? QStringLiteral("pw") : QString());
        EXPECT_EQ(storedMainValue("GlobalFTPUser"), c.shared ? QStringLiteral("ann") : QString());
        EXPECT_EQ(storedMainValue("GlobalFTPPassword"), c.shared ? QStringLiteral("pw") : QString());
        EXPECT_FALSE(ReadSettingA(QStringLiteral("GlobalFTPPassword"), QStringLiteral("Main")).contains("pw"));

        // Another side without a user, and one with the global user but no password, get both.
        for (const char* url : {"ftp://h.example/y", "ftp://ann{.:CRED:.}h.example/y"}) {
            QString shownUser, shownPassword;
            edit(QString::fromLatin1(url), 0, [&](TFSyncFTP& d) {
                shownUser = d.edUser->text();
                shownPassword = d.edPassword->text();
                d.btCancel->click();
            });
            // The || binds tighter than ?:, so ann is expected when the account is shared or when
            // the URL itself has that user. Without sharing, the second URL thus shows ann with an
            // empty password.
            EXPECT_EQ(shownUser, c.shared || QByteArray(url).contains("ann") ? QStringLiteral("ann") : QString()) << url;
            EXPECT_EQ(shownPassword, c.shared ? QStringLiteral("pw") : QString()) << url;
        }
        // A user of its own keeps its own account.
        QString ownUser, ownPassword;
        edit(QStringLiteral("ftp://bob:b2{.:CRED:.}h.example/y"), 0, [&](TFSyncFTP& d) {
            ownUser = d.edUser->text();
            ownPassword = d.edPassword->text();
            d.btCancel->click();
        });
        EXPECT_EQ(ownUser, QStringLiteral("bob"));
        EXPECT_EQ(ownPassword, QStringLiteral("b2"));
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        // The stored account outlives both the dialog and the branding, so it is emptied here for
        // whatever runs next.
        WriteSettingA(QByteArray("GlobalFTPUser"), QByteArray(), QStringLiteral("Main"));
        WriteSettingA(QByteArray("GlobalFTPPassword"), QByteArray(), QStringLiteral("Main"));
    }
}

TEST_F(InternetProtocolBranding, TheLogOnPromptUsesTheBrandedTextAndSharesWhatWasEntered) {
    struct Case {
        bool branded;
        const char* prompt;  // the branding's prompt; null: the design value
        bool shared;
        const char* shown;
    };
    // A null prompt leaves the form's own text in place, which gives the sentence about the backup
    // server. An empty one is written into the form and makes the dialog fall back to its usual
    // question with the host name.
    const Case cases[] = {
        {false, nullptr, false, "   Please supply user name and password for h.example:"},
        {true, "Your Acme account:", false, "   Your Acme account:"},
        {true, nullptr, false, "   Please enter the account information for your backup server:"},
        {true, "", false, "   Please supply user name and password for h.example:"},
        {true, "Your Acme account:", true, "   Your Acme account:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prompt ? c.prompt : "-") + (c.branded ? " branded" : " plain") +
                     (c.shared ? " shared" : ""));
        if (c.branded) {
            TBrandingSpec spec{{{QStringLiteral("cbSpecifyServer"), c.shared}, {QStringLiteral("cbOnlyOneFTPUsername"), c.shared}},
                               {{QStringLiteral("edServerURL"), QStringLiteral("h.example")}},
                               {}};
            if (c.prompt) spec.Texts.insert(QStringLiteral("edCredentialsPrompt"), QString::fromLatin1(c.prompt));
            brand(spec);
        }
        TFSyncFTP dialog;
        QString prompt;
        // Queued before Edit, which blocks until the log-on window is answered. Edit gets false as
        // its second argument here, where edit() passes true, and the window to answer is the
        // log-on prompt instead of the dialog itself.
        answerBrandedLogOn(QStringLiteral("cid"), QStringLiteral("cpw"), &prompt);
        TFTPSettings s;
        bool m = false, r = false;
        const QString result = dialog.Edit(QStringLiteral("ftp://h.example/up"), false, s, m, false, r, false, false,
                                           false, nullptr, false, false, false);
        EXPECT_TRUE(prompt.contains(QString::fromLatin1(c.shown))) << prompt.toStdString();
        if (c.branded && c.prompt && *c.prompt) {
            EXPECT_FALSE(prompt.contains(QStringLiteral("Please supply")));
        }
        EXPECT_EQ(result, QStringLiteral("ftp://cid:cpw{.:CRED:.}h.example/up"));
        EXPECT_EQ(storedMainValue("GlobalFTPUser"), c.shared ? QStringLiteral("cid") : QString());
        EXPECT_EQ(storedMainValue("GlobalFTPPassword"), c.shared ? QStringLiteral("cpw") : QString());
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        WriteSettingA(QByteArray("GlobalFTPUser"), QByteArray(), QStringLiteral("Main"));
        WriteSettingA(QByteArray("GlobalFTPPassword"), QByteArray(), QStringLiteral("Main"));
    }
}

TEST_F(InternetProtocolBranding, TheConnectionCheckAsksOnceForTheSharedAccountAndStoresIt) {
    struct Case {
        bool shared;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.shared ? "shared" : "own");
        brand({{{QStringLiteral("cbSpecifyServer"), true}, {QStringLiteral("cbOnlyOneFTPUsername"), c.shared},
                {QStringLiteral("cbFTP"), true}},
               {{QStringLiteral("edServerURL"), QStringLiteral("h.example")},
                {QStringLiteral("edCredentialsPrompt"), QStringLiteral("Acme account:")}},
               {}});
        QTemporaryDir left, right;
        tProfile profile(nullptr, QStringLiteral("P"));
        profile.StoredLeftPath = left.path();
        profile.StoredRightPath = right.path();
        TFSyncFTP dialog;
        dialog.ProfileForBrowsing = &profile;
        dialog.isRightSide = true;
        dialog.edURL->setText(QStringLiteral("ftp://h.example"));
        QString prompt;
        bool saveEnabled = false;
        // A single answer is queued, so a second log-on window would find nobody to close it; this
        // is how the test holds the check to asking once.
        answerBrandedLogOn(QStringLiteral("cid"), QStringLiteral("cpw"), &prompt, &saveEnabled);
        EXPECT_TRUE(dialog.BrowseForFolderOrCheckConnection(false, true));
        EXPECT_TRUE(prompt.contains(QStringLiteral("   Acme account:"))) << prompt.toStdString();
        // With a shared account the choice to save is taken away, as the entered account goes to
        // the settings in any case.
        EXPECT_EQ(saveEnabled, !c.shared);
        EXPECT_EQ(dialog.edUser->text(), QStringLiteral("cid"));
        EXPECT_EQ(dialog.edPassword->text(), QStringLiteral("cpw"));
        EXPECT_EQ(storedMainValue("GlobalFTPUser"), c.shared ? QStringLiteral("cid") : QString());
        EXPECT_EQ(storedMainValue("GlobalFTPPassword"), c.shared ? QStringLiteral("cpw") : QString());
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        WriteSettingA(QByteArray("GlobalFTPUser"), QByteArray(), QStringLiteral("Main"));
        WriteSettingA(QByteArray("GlobalFTPPassword"), QByteArray(), QStringLiteral("Main"));
    }
}

}  // namespace
