// The "Internet Protocol Settings" dialog: side paths in and out for every protocol, the method
// rules, the record's encodings, the credentials-only form and the walker's password prompt, the
// Azure checks and the "Certificates" page.
#include "app/app_profile.h"
#include "app/sync_main.h"
#include "dialogs/internet_protocol_settings.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/remote_settings_pages.h"
#include "backends/google/google_backend.h"
#include "foundation/settings_store.h"
#include "remote/client_certificates.h"
#include "remote/password_prompt.h"
#include "subdialog_test_support.h"
#include "ui/logon_dialog.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

namespace {

// Qt's setCurrentIndex never emits activated, which is kept for a user's own choice, so the signal
// is emitted by hand to run the handlers tied to it. Text must match an entry exactly. A missing
// entry ends only this helper; the calling test carries on, already marked as failed.
void choose(QComboBox* Combo, const QString& Text) {
    const int i = Combo->findText(Text);
    ASSERT_GE(i, 0) << Text.toStdString();
    Combo->setCurrentIndex(i);
    emit Combo->activated(i);
}

// A hidden page still counts in the tab widget, so each index is tested for visibility. The names
// come back in tab order, which lets the tests compare pages and their order in one go.
QStringList visibleTabs(const TFSyncFTP& D) {
    QStringList tabs;
    for (int i = 0; i < D.PageControl->count(); ++i)
        if (D.PageControl->isTabVisible(i)) tabs << D.PageControl->tabText(i);
    return tabs;
}

class InternetProtocolSettings : public SubDialogTest {
protected:
    // What one run of the dialog leaves behind. Settings goes into Edit by reference, so after OK
    // it holds the record built from the controls, and after Cancel the record that was passed in.
    struct TRun {
        QString Result;
        TFTPSettings Settings;
        // Becomes 1 when the dialog is closed with OK and 2 when it is cancelled.
        int ModalResult = 0;
        bool Mangling = false, AutoResume = false;
    };

    // Edits Url with Settings; Act runs while the dialog is up and must close it.
    TRun edit(const QString& Url, TFTPSettings Settings, const std::function<void(TFSyncFTP&)>& Act,
              bool Force = false, bool CanStore = true) {
        // Each run gets its own dialog, destroyed on return. Act must therefore copy the control
        // values it wants checked into variables of the test.
        TFSyncFTP dialog;
        // Has to be set up before Edit, which does not return until the dialog is closed.
        WhenModal([&](QWidget*) { Act(dialog); });
        TRun run;
        // Edit works on this copy, so the caller's record stays untouched and can serve as the
        // expected value after a cancel.
        run.Settings = Settings;
        run.Result = dialog.Edit(Url, CanStore, run.Settings, run.Mangling, true, run.AutoResume, true, true, true,
                                 nullptr, false, Force, false);
        run.ModalResult = dialog.ModalResult;
        return run;
    }
    // Builds a record with only method and port chosen; the other fields keep the defaults of
    // TFTPSettings. The port stays 21 unless given, whatever the method.
    static TFTPSettings withMethod(int Method, int Port = 21) {
        TFTPSettings s;
        s.FTPMethod = Method;
        s.FTPPort = Port;
        return s;
    }
};

// Two protocol changes are made in one session and then cancelled. This shows both what a switch
// does to port, address and pages, and that none of it leaks into the result.
TEST_F(InternetProtocolSettings, OpensWithItsPagesAndSwitchesSchemeAndPortWithTheProtocol) {
    QString caption;
    QStringList tabs, googleTabs;
    QString port, url, label;
    bool cancelledBack = false;
    const TFTPSettings original = withMethod(0);
    const TRun run = edit(QStringLiteral("ftp://h/f"), original, [&](TFSyncFTP& d) {
        caption = d.windowTitle();
        tabs = visibleTabs(d);
        choose(d.cbNewProtocol, QStringLiteral("SSH"));
        port = d.edFTPPort->text();
        url = d.edURL->text();
        label = d.Label1->text();
        choose(d.cbNewProtocol, QStringLiteral("Google Docs"));
        googleTabs = visibleTabs(d);
        // Set as the last step before closing, so the assertion after the run proves that the
        // callback got this far and the captured values are real.
        cancelledBack = true;
        d.btCancel->click();
    });
    EXPECT_EQ(caption, QStringLiteral("Internet Protocol Settings"));
    EXPECT_EQ(tabs, (QStringList{QStringLiteral("Settings"), QStringLiteral("Advanced"), QStringLiteral("Proxy Settings"),
                                 QStringLiteral("Security"), QStringLiteral("Certificates")}));
    EXPECT_EQ(port, QStringLiteral("22"));
    EXPECT_EQ(url, QStringLiteral("sftp://h"));
    EXPECT_EQ(label, QStringLiteral("(standard: 22)"));
    // Google Docs hides the "Security" and "Certificates" pages and shows its own page in their
    // place.
    EXPECT_EQ(googleTabs, (QStringList{QStringLiteral("Settings"), QStringLiteral("Advanced"),
                                       QStringLiteral("Proxy Settings"), QStringLiteral("Google Docs")}));
    ASSERT_TRUE(cancelledBack);
    // Cancelled: the path and the record come back as they were.
    EXPECT_EQ(run.Result, QStringLiteral("ftp://h/f"));
    EXPECT_EQ(run.Settings, original);
    EXPECT_EQ(run.ModalResult, 2);
}

// Each path is split into user, password, address and folder, then joined again on OK, and must
// come out character for character the same. Credentials end at the {.:CRED:.} marker, so the @ in
// p@ss does not cut the first password short.
TEST_F(InternetProtocolSettings, SidePathsComeBackUnchangedForEveryProtocol) {
    struct Case {
        const char* url;
        int method, port;
        const char *user, *password, *urlField, *folder;
        int methodBack;
    };
    const Case cases[] = {
        {"ftp://bob:p@ss{.:CRED:.}127.0.0.1/up", 0, 21, "bob", "p@ss", "ftp://127.0.0.1", "up", 0},
        {"ftp://u:pw{.:CRED:.}h/a/b", 2, 21, "u", "pw", "ftp://h", "a/b", 2},
        {"sftp://u:pw{.:CRED:.}h/dir", 11, 22, "u", "pw", "sftp://h", "dir", 11},
        {"SFTP://u:pw{.:CRED:.}h/dir", 12, 22, "u", "pw", "SFTP://h", "dir", 12},
        {"http://u:pw{.:CRED:.}dav/x", 5, 80, "u", "pw", "http://dav", "x", 5},
        {"S3://AK:SK{.:CRED:.}mybucket/in", 6, 80, "AK", "SK", "mybucket", "in", 6},
        {"GDOCS://u:pw{.:CRED:.}docs/x", 8, 80, "u", "pw", "GDOCS://", "docs/x", 8},
        {"AZ://acc:key{.:CRED:.}container/f", 9, 80, "acc", "key", "container", "f", 9},
        {"rsync://u:pw{.:CRED:.}h/m", 14, 873, "u", "pw", "rsync://h", "m", 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QString user, password, urlField, folder;
        // The fields are read before OK is clicked, because they show the split, while the
        // returned path shows only the joined result.
        const TRun run = edit(QString::fromLatin1(c.url), withMethod(c.method, c.port), [&](TFSyncFTP& d) {
            user = d.edUser->text();
            password = d.edPassword->text();
            urlField = d.edURL->text();
            folder = d.edFolder->text();
            d.btOK->click();
        });
        EXPECT_EQ(user, QString::fromLatin1(c.user));
        EXPECT_EQ(password, QString::fromLatin1(c.password));
        EXPECT_EQ(urlField, QString::fromLatin1(c.urlField));
        EXPECT_EQ(folder, QString::fromLatin1(c.folder));
        EXPECT_EQ(run.ModalResult, 1);
        EXPECT_EQ(run.Result, QString::fromLatin1(c.url));
        EXPECT_EQ(run.Settings.FTPMethod, c.methodBack);
    }
}

TEST_F(InternetProtocolSettings, TheSchemeDecidesTheMethod) {
    struct Case {
        const char* url;
        int stored, expected;
        const char* protocol;
    };
    const Case cases[] = {
        {"SFTP://h/x", 12, 12, "SSH"}, {"SFTP://h/x", 5, 3, "SSH"},      {"ftp://h/x", 7, 0, "FTP"},
        {"ftp://h/x", 2, 2, "FTP"},    {"http://h/x", 3, 4, "WebDAV"},   {"http://h/x", 7, 7, "HTTP"},
        {"rsync://h/x", 3, 13, "Rsync"}, {"S3://b", 0, 6, "Amazon S3"}, {"AZ://c", 3, 9, "Azure"},
        {"/local/path", 5, 0, "FTP"},  {"ftp://h/x", 99, 0, "FTP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.stored));
        QString protocol;
        // Port 22 is used in every row, which suits the SSH ones: a port such as 2222 would bring
        // up a question when OK is clicked.
        const TRun run = edit(QString::fromLatin1(c.url), withMethod(c.stored, 22), [&](TFSyncFTP& d) {
            protocol = d.cbNewProtocol->currentText();
            d.btOK->click();
        });
        EXPECT_EQ(protocol, QString::fromLatin1(c.protocol));
        EXPECT_EQ(run.Settings.FTPMethod, c.expected);
    }
}

TEST_F(InternetProtocolSettings, CredentialsFoldersAndEmptyPaths) {
    struct Case {
        const char* name;
        const char* protocol;
        const char *urlField, *user, *password, *folder;
        bool saveUser, force;
        const char* result;
        bool absolute;
    };
    const Case cases[] = {
        {"user not saved", "FTP", "ftp://h", "bob", "pw", "up", false, false, "ftp://h/up", false},
        {"user not saved, forced", "FTP", "ftp://h", "bob", "pw", "up", false, true, "ftp://bob:pw{.:CRED:.}h/up", false},
        {"user without password", "FTP", "ftp://h", "bob", "", "up", true, false, "ftp://bob{.:CRED:.}h/up", false},
        {"empty", "FTP", "", "", "", "", true, false, "", false},
        {"bare scheme", "FTP", "ftp://", "", "", "", true, false, "", false},
        {"absolute folder", "FTP", "ftp://h", "", "", "/x", true, false, "ftp://h/x", true},
        {"backslashes", "FTP", "ftp://h", "", "", "a\\b", true, false, "ftp://h/a/b", false},
        {"bucket only", "Amazon S3", "mybucket", "", "", "", true, false, "S3://mybucket", false},
        {"bucket with keys", "Amazon S3", "mybucket", "AK", "SK", "", true, false, "S3://AK:SK{.:CRED:.}mybucket", false},
        {"https typed", "WebDAV", "https://dav.example", "", "", "d", true, false, "https://dav.example/d", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = edit(QString(), withMethod(0),
                              [&](TFSyncFTP& d) {
                                  // The protocol has to be chosen first, because switching it
                                  // rewrites the address field and would change text entered
                                  // before.
                                  choose(d.cbNewProtocol, QString::fromLatin1(c.protocol));
                                  d.edURL->setText(QString::fromLatin1(c.urlField));
                                  d.edUser->setText(QString::fromLatin1(c.user));
                                  d.edPassword->setText(QString::fromLatin1(c.password));
                                  d.edFolder->setText(QString::fromLatin1(c.folder));
                                  d.cbSaveUser->setChecked(c.saveUser);
                                  d.btOK->click();
                              },
                              c.force);
        EXPECT_EQ(run.Result, QString::fromLatin1(c.result));
        // The joined path looks the same for x and /x, so this flag is the only place where the
        // difference survives.
        EXPECT_EQ(run.Settings.AbsolutePath, c.absolute);
    }
}

// Every case starts from a plain FTP side with method 0, changes a few controls, clicks OK and
// looks at the resulting record. Fields not named in a case's check are not covered by it.
TEST_F(InternetProtocolSettings, ControlsBecomeTheRecord) {
    struct Case {
        const char* name;
        std::function<void(TFSyncFTP&)> set;
        std::function<void(const TFTPSettings&)> check;
    };
    const Case cases[] = {
        {"flags",
         [](TFSyncFTP& d) {
             choose(d.cbCharset, QStringLiteral("Unicode (UTF-8)"));
             d.cbVerifySize->setChecked(false);
             // click() is used instead of setChecked() because only a click emits the clicked
             // signal, so a handler tied to it runs as it would for a user.
             d.cbDetectTimezone->click();
         },
         [](const TFTPSettings& s) { EXPECT_EQ(s.FTPFlags, 0x603); }},
        {"more flags",
         [](TFSyncFTP& d) {
             choose(d.cbCharset, QStringLiteral("Windows ANSI"));
             d.cbSendHost->setChecked(true);
             d.cbAllowIPv6->setChecked(false);
             d.cbNoPasswordNeeded->setChecked(true);
         },
         [](const TFTPSettings& s) { EXPECT_EQ(s.FTPFlags, 0x80 | 0x40 | 0x8000 | 0x4); }},
        {"webdav",
         [](TFSyncFTP& d) {
             // The protocol comes before the library, since the entries of cbMethod depend on it.
             // The library's position is added to the protocol's first method: the second entry
             // gives 4 + 1 = 5 for WebDAV and, further down, 13 + 1 = 14 for Rsync.
             choose(d.cbNewProtocol, QStringLiteral("WebDAV"));
             choose(d.cbMethod, QStringLiteral("2 (SBB SSL)"));
             choose(d.cbAuthentication, QStringLiteral("Digest"));
             d.edHTTPRetries->setText(QStringLiteral("3"));
         },
         [](const TFTPSettings& s) {
             EXPECT_EQ(s.FTPMethod, 5);
             EXPECT_EQ(s.SSHAuth, 3);
             EXPECT_EQ(s.SSLVersion, 13);
         }},
        {"listing command",
         [](TFSyncFTP& d) { choose(d.cbFTPListCommand, QStringLiteral("LIST -alR (recursive listing)")); },
         [](const TFTPSettings& s) { EXPECT_EQ(s.FTPCommandNumber, 2); }},
        {"basic listing",
         [](TFSyncFTP& d) { choose(d.cbFTPListCommand, QStringLiteral("LIST (basic listing)")); },
         [](const TFTPSettings& s) { EXPECT_EQ(s.FTPCommandNumber, 7); }},
        {"offsets out of range",
         [](TFSyncFTP& d) {
             // Both values lie more than a day, 1440 minutes, from zero. They are stored as 0, not
             // cut back to the nearest limit.
             d.edListingTimezoneOffset->setText(QStringLiteral("1500"));
             d.edSettingTimezoneOffset->setText(QStringLiteral("-1441"));
         },
         [](const TFTPSettings& s) {
             EXPECT_EQ(s.ListingTimezoneOffsetMinutes, 0);
             EXPECT_EQ(s.SettingTimezoneOffsetMinutes, 0);
         }},
        {"offsets",
         [](TFSyncFTP& d) {
             // The listing offset changes its sign on the way into the record, so -90 in the field
             // is stored as 90. The setting offset keeps its sign, and 60 stays 60.
             d.edListingTimezoneOffset->setText(QStringLiteral("-90"));
             d.edSettingTimezoneOffset->setText(QStringLiteral("60"));
         },
         [](const TFTPSettings& s) {
             EXPECT_EQ(s.ListingTimezoneOffsetMinutes, 90);
             EXPECT_EQ(s.SettingTimezoneOffsetMinutes, 60);
         }},
        {"ports and proxy",
         [](TFSyncFTP& d) {
             // Neither a port that is not a number nor a proxy port of 0 stops the dialog from
             // closing; both are stored as 21.
             d.edFTPPort->setText(QStringLiteral("x"));
             choose(d.cbProxyType, QStringLiteral("OPEN"));
             d.edProxyHost->setText(QStringLiteral("proxy"));
             d.edProxyPort->setText(QStringLiteral("0"));
         },
         [](const TFTPSettings& s) {
             EXPECT_EQ(s.FTPPort, 21);
             EXPECT_EQ(s.ProxyType, 3);
             EXPECT_EQ(s.ProxyHost, QByteArray("proxy"));
             EXPECT_EQ(s.ProxyPort, 21);
         }},
        {"ssh authentication",
         [](TFSyncFTP& d) {
             // Choosing SSH alone gives its first method, 3. The recursive box shares a record
             // field with the FTP listing commands: ticking it stores 2, the same number as "LIST
             // -alR".
             choose(d.cbNewProtocol, QStringLiteral("SSH"));
             d.cbKeyboard->setChecked(true);
             d.cbRecursive->setChecked(true);
         },
         [](const TFTPSettings& s) {
             EXPECT_EQ(s.FTPMethod, 3);
             EXPECT_EQ(s.SSHAuth, 4 | 16);
             EXPECT_EQ(s.FTPCommandNumber, 2);
         }},
        {"s3",
         [](TFSyncFTP& d) {
             // Besides the protocol, only the redundancy box is touched by hand. The security
             // mode, flag bit and listing command checked below must be right without further
             // input.
             choose(d.cbNewProtocol, QStringLiteral("Amazon S3"));
             d.cbReducedRedundancy->setChecked(true);
         },
         [](const TFTPSettings& s) {
             EXPECT_EQ(s.FTPMethod, 6);
             EXPECT_TRUE(s.ReducedRedundancy);
             EXPECT_EQ(s.SecurityMode, 1);
             // Masks a single bit, so the other flags may have any value here, unlike the exact
             // comparisons in the two flag cases.
             EXPECT_EQ(s.FTPFlags & 0x1, 0x1);
             EXPECT_EQ(s.FTPCommandNumber, 2);
         }},
        {"rsync direct",
         [](TFSyncFTP& d) {
             choose(d.cbNewProtocol, QStringLiteral("Rsync"));
             choose(d.cbMethod, QStringLiteral("2 (Direct)"));
         },
         [](const TFTPSettings& s) { EXPECT_EQ(s.FTPMethod, 14); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set afresh for each case, so that an answer one case did not use cannot reach the next.
        // Any question raised on OK is answered No.
        questions_.BoxAnswers = {IDNO};
        const TRun run = edit(QStringLiteral("ftp://h/x"), withMethod(0), [&](TFSyncFTP& d) {
            c.set(d);
            d.btOK->click();
        });
        // Without an OK the record would just be the input again and the check would say nothing
        // about the controls, so the test stops here.
        ASSERT_EQ(run.ModalResult, 1);
        c.check(run.Settings);
    }
}

// The reverse of ControlsBecomeTheRecord: a prepared record goes in, the controls are read, and
// Cancel closes the dialog so that saving plays no part.
TEST_F(InternetProtocolSettings, TheRecordFillsTheControls) {
    TFTPSettings s = withMethod(1, 2121);
    // Together these bits make 0x592. They decide several of the controls read below, so changing
    // one may affect more than one expectation.
    s.FTPFlags = 0x80 | 0x400 | 0x10 | 0x100 | 0x2;
    s.ListingTimezoneOffsetMinutes = 90;
    s.FTPCommandNumber = 3;
    s.SecurityMode = 2;
    s.SSLAuthCmd = 2;
    s.ProxyType = 4;
    s.ProxyHost = "ph";
    QString charset, listing, port, offset, proxy, library;
    // Each flag starts as the opposite of what is expected, so a callback that never ran would
    // fail every one of them.
    bool utc = false, utcEnabled = true, verify = true, replace = false, custom = false, explicitTls = false,
         authSsl = false;
    edit(QStringLiteral("ftp://h/x"), s, [&](TFSyncFTP& d) {
        charset = d.cbCharset->currentText();
        listing = d.cbFTPListCommand->currentText();
        port = d.edFTPPort->text();
        offset = d.edListingTimezoneOffset->text();
        proxy = d.cbProxyType->currentText();
        library = d.cbMethod->currentText();
        utc = d.cbUTC->isChecked();
        utcEnabled = d.cbUTC->isEnabled();
        verify = d.cbVerifySize->isChecked();
        replace = d.cbReplaceChars->isChecked();
        custom = d.FReplaceDisallowedChars->cbCustomReplacements->isChecked();
        explicitTls = d.rbExplicit->isChecked();
        authSsl = d.rbAuthSSL->isChecked();
        d.btCancel->click();
    });
    EXPECT_EQ(charset, QStringLiteral("Windows ANSI"));
    EXPECT_EQ(listing, QStringLiteral("LS -al  (rare)"));
    EXPECT_EQ(port, QStringLiteral("2121"));
    // The stored 90 is shown as -90, the same change of sign that turns a typed -90 into 90 on
    // saving.
    EXPECT_EQ(offset, QStringLiteral("-90"));
    // Libraries are numbered from 1 within their protocol, so method 1, the second for FTP,
    // appears as "2".
    EXPECT_EQ(library, QStringLiteral("2"));
    EXPECT_EQ(proxy, QStringLiteral("Use SOCKS 5"));
    EXPECT_TRUE(utc);
    // The box is ticked and greyed out at once; a disabled check box keeps its state in Qt.
    EXPECT_FALSE(utcEnabled);
    EXPECT_FALSE(verify);
    EXPECT_TRUE(replace);
    EXPECT_TRUE(custom);
    EXPECT_TRUE(explicitTls);
    EXPECT_TRUE(authSsl);
}

// A refused name must show exactly one message and leave the dialog open. The container
// acc.blob.core.windows.net has no slash but is still refused, with the same text as a/b, because
// a full host name is not a container name.
TEST_F(InternetProtocolSettings, AzureNamesAreCheckedBeforeClosing) {
    struct Case {
        const char *container, *account, *message;
    };
    const Case cases[] = {
        {"cont", "a.b", "The Azure Account ID cannot contain a dot or a slash."},
        {"a/b", "acc",
         "The container name cannot contain a slash and it is not a complete URL - just the container name and it does "
         "not include your account ID."},
        {"acc.blob.core.windows.net", "acc",
         "The container name cannot contain a slash and it is not a complete URL - just the container name and it does "
         "not include your account ID."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        // The list of shown messages belongs to the fixture and lasts through the loop, so it is
        // emptied to compare this case's message alone.
        questions_.Shown.clear();
        bool stillOpen = false;
        const TRun run = edit(QString(), withMethod(0), [&](TFSyncFTP& d) {
            choose(d.cbNewProtocol, QStringLiteral("Azure"));
            d.edURL->setText(QString::fromLatin1(c.container));
            d.edUser->setText(QString::fromLatin1(c.account));
            d.edPassword->setText(QStringLiteral("key"));
            d.btOK->click();
            // click() returns only after the handler has finished, so visibility here tells
            // whether OK was refused. The Cancel that follows is needed for Edit to return.
            stillOpen = d.isVisible();
            d.btCancel->click();
        });
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(Boxes(), QStringList{QString::fromLatin1(c.message)});
        EXPECT_EQ(run.ModalResult, 2);
    }
    // A good account and container pass.
    const TRun run = edit(QString(), withMethod(0), [&](TFSyncFTP& d) {
        choose(d.cbNewProtocol, QStringLiteral("Azure"));
        d.edURL->setText(QStringLiteral("cont"));
        d.edUser->setText(QStringLiteral("acc"));
        d.edPassword->setText(QStringLiteral("key"));
        d.btOK->click();
    });
    // The field held just cont; the scheme is added on OK, and with no folder given there is no
    // trailing slash.
    EXPECT_EQ(run.Result, QStringLiteral("AZ://acc:key{.:CRED:.}cont"));
    EXPECT_EQ(run.Settings.FTPMethod, 9);
}

// The question comes up while OK is being handled, and either answer lets the dialog close. Yes
// replaces 2222 with 22, No stores 2222 as it was.
TEST_F(InternetProtocolSettings, SshWithAnotherPortAsksForTwentyTwo) {
    struct Case {
        int answer;
        int port;
    };
    for (const Case& c : {Case{IDYES, 22}, Case{IDNO, 2222}}) {
        questions_.Shown.clear();
        // The answer must be in place before the dialog runs, since the question appears inside
        // the click on OK.
        questions_.BoxAnswers = {c.answer};
        const TRun run = edit(QStringLiteral("sftp://h/x"), withMethod(3, 2222), [](TFSyncFTP& d) { d.btOK->click(); });
        EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Would you like to set the SSH port to 22?")});
        EXPECT_EQ(run.Settings.FTPPort, c.port);
    }
}

// The log-on window of the credentials-only form, answered with User and Password.
void answerLogOn(const QString& User, const QString& Password, bool Confirm, QString* Prompt = nullptr) {
    // Runs on the next turn of the event loop, which is the one the log-on window starts, so this
    // must be called before the Edit that blocks. User and Password are copied because the
    // function has returned by then. Prompt is copied only as a pointer, so its target has to
    // outlive the window.
    QTimer::singleShot(0, [=] {
        auto* account = dynamic_cast<TFUserAccount*>(QApplication::activeModalWidget());
        // The active modal widget may be missing or of another type; in that case a visible log-on
        // window is looked for among the top-level widgets.
        if (!account) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* a = dynamic_cast<TFUserAccount*>(w); a && a->isVisible()) account = a;
        }
        if (!account) {
            ADD_FAILURE() << "no log-on window";
            return;
        }
        // Read before the click below, which closes the window.
        if (Prompt) *Prompt = account->Label3->text();
        account->edUser->setText(User);
        account->edPassword->setText(Password);
        (Confirm ? static_cast<QAbstractButton*>(account->btOK) : account->btCancel)->click();
    });
}

// OK counts only if both user and password are filled in. An empty one gives the same outcome as
// Cancel: ModalResult 2 and the path unchanged. Spaces around the user name are removed, so " bob
// " becomes bob in the path and in the dialog's field.
TEST_F(InternetProtocolSettings, TheCredentialsOnlyFormPutsUserAndPasswordBeforeTheMarker) {
    struct Case {
        const char *user, *password;
        bool confirm;
        int modal;
        const char* result;
    };
    const Case cases[] = {
        {" bob ", "pw", true, 1, "ftp://bob:pw{.:CRED:.}h/up"},
        {"bob", "", true, 2, "ftp://h/up"},
        {"", "pw", true, 2, "ftp://h/up"},
        {"bob", "pw", false, 2, "ftp://h/up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        TFSyncFTP dialog;
        QString prompt;
        answerLogOn(QString::fromLatin1(c.user), QString::fromLatin1(c.password), c.confirm, &prompt);
        TFTPSettings s;
        bool m = false, r = false;
        // Called directly because the fixture's edit() passes true for several of the arguments
        // that are false here.
        const QString result = dialog.Edit(QStringLiteral("ftp://h/up"), false, s, m, false, r, false, false, false,
                                           nullptr, false, false, false);
        EXPECT_EQ(dialog.ModalResult, c.modal);
        EXPECT_EQ(result, QString::fromLatin1(c.result));
        EXPECT_TRUE(prompt.contains(QStringLiteral("   Please supply user name and password for h:"))) << prompt.toStdString();
        if (c.modal == 1) {
            EXPECT_EQ(dialog.edUser->text(), QStringLiteral("bob"));
            EXPECT_EQ(dialog.edPassword->text(), QStringLiteral("pw"));
        }
    }
}

// The prompt is shared by the whole program. The first assertion holds only if no earlier test
// left one installed, and this test must uninstall its own for the same reason.
TEST_F(InternetProtocolSettings, TheWalkersPromptOpensTheCredentialsFormOnlyWhenInstalled) {
    ASSERT_EQ(RemoteSettingsPrompt(), nullptr);  // the windowless host: every prompt is cancelled
    InstallRemoteSettingsPrompt();
    ASSERT_NE(RemoteSettingsPrompt(), nullptr);
    TFTPSettings s;
    QString user, password;
    answerLogOn(QStringLiteral("ann"), QStringLiteral("secret"), true);
    // On success the typed name and password come back through the last two arguments.
    EXPECT_TRUE(RemoteSettingsPrompt()->Edit(QStringLiteral("sftp://srv/x"), s, false, user, password));
    EXPECT_EQ(user, QStringLiteral("ann"));
    EXPECT_EQ(password, QStringLiteral("secret"));
    // An answer serves one window only, so a second one is queued. Its empty password makes the
    // prompt report false even though OK was clicked.
    answerLogOn(QStringLiteral("ann"), QString(), true);
    EXPECT_FALSE(RemoteSettingsPrompt()->Edit(QStringLiteral("sftp://srv/x"), s, false, user, password));
    UninstallRemoteSettingsPrompt();
    EXPECT_EQ(RemoteSettingsPrompt(), nullptr);
}

// Adding, updating and removing act on the shared store at once. The first and last sessions end
// with Cancel and their changes are still there afterwards. Each part builds on the one before, so
// the order matters.
TEST_F(InternetProtocolSettings, TheCertificatesPageEditsTheStore) {
    QTemporaryDir files;
    const QString cert = files.filePath(QStringLiteral("c.key")), pub = files.filePath(QStringLiteral("c.pub"));
    for (const QString& f : {cert, pub}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The later expectations assume an empty list: "mine" must be the only name after adding and
    // must sit at position 1.
    LoadClientCertificates(ClientCertificates);
    QStringList comboAfterAdd, namesAfterAdd;
    // Each starts as the opposite of its expected value, so they pass only if the callback really
    // read the buttons.
    bool addEnabled = true, updateEnabled = false, removeEnabled = false;
    QString chosenCert;
    edit(QStringLiteral("ftp://h/x"), withMethod(0), [&](TFSyncFTP& d) {
        d.edCertName->setText(QStringLiteral("mine"));
        // Stands in for the file chooser, so the browse button receives a known path without
        // opening a window. It is replaced before the second button to hand out the other file.
        d.ChooseKeyFile = [&](const QString&) { return cert; };
        d.btBrowseCertFile->click();
        d.ChooseKeyFile = [&](const QString&) { return pub; };
        d.btBrowseKeyFile->click();
        d.UpdateCertificateButtons();
        EXPECT_TRUE(d.btAddCert->isEnabled());
        d.btAddCert->click();
        // The combo box begins with "none", so its index matches the store's numbering from 1,
        // while the list on the page counts from 0. The first certificate is therefore combo entry
        // 1 but list row 0.
        for (int i = 0; i < d.cbClientCertificate->count(); ++i) comboAfterAdd << d.cbClientCertificate->itemText(i);
        for (int i = 0; i < d.lvCertificates->count(); ++i) namesAfterAdd << d.lvCertificates->item(i)->text();
        // Choosing the entry fills the fields; the stored name cannot be added again.
        d.lvCertificates->setCurrentRow(0);
        // Selecting a row from code is not a mouse click, so the handler that fills the fields is
        // called directly.
        d.lvCertificatesClick();
        chosenCert = d.edCertFile->text();
        addEnabled = d.btAddCert->isEnabled();
        removeEnabled = d.btRemoveCert->isEnabled();
        // Pointing the key at the other file gives Update something to store; the lookup after the
        // dialog checks that this path arrived.
        d.edKeyFile->setText(cert);
        d.UpdateCertificateButtons();
        updateEnabled = d.btUpdateCert->isEnabled();
        d.btUpdateCert->click();
        d.btCancel->click();
    });
    EXPECT_EQ(comboAfterAdd, (QStringList{QStringLiteral("none"), QStringLiteral("mine")}));
    EXPECT_EQ(namesAfterAdd, QStringList{QStringLiteral("mine")});
    EXPECT_EQ(chosenCert, cert);
    EXPECT_FALSE(addEnabled);
    EXPECT_TRUE(removeEnabled);
    EXPECT_TRUE(updateEnabled);
    QString storedCert, storedKey;
    // Finding "mine" as "MINE" shows that the lookup ignores case. It returns the position counted
    // from 1, and the assertion stops the test if the name is missing, as the file names would
    // then mean nothing.
    ASSERT_EQ(FindClientCertificate(ClientCertificates, QStringLiteral("MINE"), &storedCert, &storedKey), 1);
    EXPECT_EQ(storedKey, cert);
    EXPECT_EQ(ReadSetting(QStringLiteral("name1"), QStringLiteral("Certificates")), QStringLiteral("mine"));

    // A side that names the certificate shows it chosen; OK with a new name typed adds it first.
    TFTPSettings s = withMethod(3, 22);
    s.CertificateName = "mine";
    bool keyChecked = false;
    const TRun run = edit(QStringLiteral("sftp://h/x"), s, [&](TFSyncFTP& d) {
        keyChecked = d.cbSSHKey->isChecked();
        // Only the name is typed and the Add button is not used; OK itself stores the new entry.
        // The side keeps the certificate it had, "mine", and does not switch to "second".
        d.edCertName->setText(QStringLiteral("second"));
        d.btOK->click();
    });
    EXPECT_TRUE(keyChecked);
    EXPECT_EQ(run.Settings.CertificateName, QByteArray("mine"));
    EXPECT_EQ(FindClientCertificate(ClientCertificates, QStringLiteral("second")), 2);

    // Removing.
    edit(QStringLiteral("ftp://h/x"), withMethod(0), [&](TFSyncFTP& d) {
        d.lvCertificates->setCurrentRow(0);
        d.lvCertificatesClick();
        d.btRemoveCert->click();
        d.btCancel->click();
    });
    EXPECT_EQ(ClientCertificateNames(ClientCertificates), QStringList{QStringLiteral("second")});
    // With "mine" gone, "second" has moved from position 2 to 1. Removing it leaves the shared
    // store empty for the tests that follow.
    RemoveClientCertificate(ClientCertificates, 1);
}

// Values that are too small are replaced on saving: a timeout of 2 is stored as 5, and 0 retries
// as 2.
TEST_F(InternetProtocolSettings, TimeoutAndRetriesAreSavedOnOK) {
    // A known old timeout and a missing retries entry make sure that the values read at the end
    // were written by this OK.
    WriteSetting(QStringLiteral("FTPTimeout"), QStringLiteral("60"), QStringLiteral("Main"));
    DeleteSetting(QStringLiteral("FTPRetries"), QStringLiteral("Main"));
    edit(QStringLiteral("ftp://h/x"), withMethod(0), [](TFSyncFTP& d) {
        d.TimeoutFields->edTimeout->setText(QStringLiteral("2"));
        d.TimeoutFields->edRetries->setText(QStringLiteral("0"));
        d.btOK->click();
    });
    EXPECT_EQ(ReadSetting(QStringLiteral("FTPTimeout"), QStringLiteral("Main")), QStringLiteral("5"));
    EXPECT_EQ(ReadSetting(QStringLiteral("FTPRetries"), QStringLiteral("Main")), QStringLiteral("2"));
}

// Several methods share one protocol, so the way back leads to the protocol's base method, not
// always to m. Method 12, for example, is SSH, whose default is 3. The check is that this base
// method maps to the same protocol again.
TEST(InternetProtocolTables, MethodsAndListingCommandsMapBothWays) {
    for (int m = 0; m <= 14; ++m) {
        SCOPED_TRACE(m);
        const int p = kMethodToProtocol[m];
        // These two bounds are assertions because p is used as an index just below.
        ASSERT_GE(p, 0);
        ASSERT_LT(p, kProtocolCount);
        EXPECT_EQ(kMethodToProtocol[kProtocolBaseMethod[p]], p);
    }
    // Listed in the order of the combo box, which is not numeric: position 1 is command 7, the
    // basic listing, and position 3 is command 2, the recursive one.
    const int commands[] = {0, 7, 1, 2, 3, 4, 5};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(FTPCommandToListIndex(commands[i]), i);
        EXPECT_EQ(ListIndexToFTPCommand(i), commands[i]);
    }
    // A command with no entry in the list falls back to the first position.
    EXPECT_EQ(FTPCommandToListIndex(9), 0);
}

}  // namespace

namespace {

// Follows a side through the profile dialog. The path field holds no credentials; they are kept
// apart in the main object, joined for the dialog and separated again after OK.
TEST_F(InternetProtocolSettings, TheProfileDialogsRemoteButtonsEditTheirSide) {
    TFSyncMain main{QStringList(), [](const QString& Name) { return std::make_unique<tProfile>(nullptr, Name); },
                    nullptr};
    TProfileSettingsForms forms;
    TFJob& job = *forms.FJob;
    // Ties the job's editing of remote paths to main, so it has to come before the calls to
    // EditRightFTPPath and EditLeftFTPPath.
    InstallRemoteSideEditing(job, &main);
    job.edRightPath->setText(QStringLiteral("ftp://h/x"));
    main.RFTPCredentials = QStringLiteral("bob:pw");
    main.RFTPSettingsStorage.FTPPort = 21;
    QString user, password, folder;
    // The job opens the dialog by itself, so the test has to pick it up as the modal widget; a
    // failed assertion in here ends only the callback.
    WhenModal([&](QWidget* Modal) {
        auto* d = dynamic_cast<TFSyncFTP*>(Modal);
        ASSERT_NE(d, nullptr);
        user = d->edUser->text();
        password = d->edPassword->text();
        folder = d->edFolder->text();
        choose(d->cbNewProtocol, QStringLiteral("SSH"));
        d->edFolder->setText(QStringLiteral("y"));
        d->btOK->click();
    });
    EXPECT_TRUE(job.EditRightFTPPath(false));
    EXPECT_EQ(user, QStringLiteral("bob"));
    EXPECT_EQ(password, QStringLiteral("pw"));
    EXPECT_EQ(folder, QStringLiteral("x"));
    EXPECT_EQ(job.edRightPath->text(), QStringLiteral("sftp://h/y"));
    // The user and password go back into their own storage and stay out of the path shown in the
    // profile, although the protocol and folder have changed.
    EXPECT_EQ(main.RFTPCredentials, QStringLiteral("bob:pw"));
    EXPECT_EQ(main.RFTPSettingsStorage.FTPMethod, 3);
    // The port follows the protocol here as well: the 21 set before has become 22 through the
    // choice of SSH.
    EXPECT_EQ(main.RFTPSettingsStorage.FTPPort, 22);

    // Cancelled: the left side stays as it was.
    job.edLeftPath->setText(QStringLiteral("ftp://l/z"));
    WhenModal([](QWidget* Modal) { dynamic_cast<TFSyncFTP*>(Modal)->btCancel->click(); });
    EXPECT_FALSE(job.EditLeftFTPPath(false));
    EXPECT_EQ(job.edLeftPath->text(), QStringLiteral("ftp://l/z"));
}

}  // namespace

namespace {

// The formats are a setting of the program, not part of a side's record. OK on a Google Docs side
// saves them, while OK on an FTP side must not write them.
TEST_F(InternetProtocolSettings, GoogleDocsFormatsAreShownOnceAndSavedOnOK) {
    // Called at the start and again at the end, so that formats handled by one test do not carry
    // over into another.
    ResetGoogleDocsFormats();
    WriteSetting(QStringLiteral("GoogleDocsConvertableTypes"), QStringLiteral(".docx"), QStringLiteral("Main"));
    QStringList checked;
    const TRun run = edit(QStringLiteral("GDOCS://u:p{.:CRED:.}docs"), withMethod(8), [&](TFSyncFTP& d) {
        QListWidget* types = d.tsGoogleDocs->clbConvertTypes;
        for (int i = 0; i < types->count(); ++i)
            if (types->item(i)->checkState() == Qt::Checked) checked << types->item(i)->text();
        // Done in a second loop, after the ticks have been recorded, since clearing them first
        // would lose what the dialog had shown.
        for (int i = 0; i < types->count(); ++i) types->item(i)->setCheckState(Qt::Unchecked);
        d.btOK->click();
    });
    EXPECT_EQ(checked, (QStringList{QStringLiteral(".doc"), QStringLiteral(".docx")}));
    EXPECT_EQ(run.Result, QStringLiteral("GDOCS://u:p{.:CRED:.}docs"));
    // With nothing ticked the word none is stored, so the entry is not left empty.
    EXPECT_EQ(ReadSetting(QStringLiteral("GoogleDocsConvertableTypes"), QStringLiteral("Main")), QStringLiteral("none"));
    // A side of another protocol leaves the formats alone.
    WriteSetting(QStringLiteral("GoogleDocsConvertableTypes"), QStringLiteral(".xls"), QStringLiteral("Main"));
    // Clicks OK with a different value stored; finding .xls unchanged afterwards shows that
    // nothing was written.
    edit(QStringLiteral("ftp://h/x"), withMethod(0), [](TFSyncFTP& d) { d.btOK->click(); });
    EXPECT_EQ(ReadSetting(QStringLiteral("GoogleDocsConvertableTypes"), QStringLiteral("Main")), QStringLiteral(".xls"));
    ResetGoogleDocsFormats();
}

}  // namespace
