// The "Internet Protocol Settings" dialog on real servers: the FTP feature check against proftpd
// and a scripted FTP responder, and the online configuration from the scripted HTTP server.
#include "app/app_profile.h"
#include "backends/builtin_backends.h"
#include "app/sync_main.h"
#include "dialogs/internet_protocol_settings.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/remote_folder_chooser.h"
#include "ui/folder_tree_loading.h"
#include "filesystem/zip_component.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "servers/apache_dav_server.h"
#include "servers/fake_ftp_server.h"
#include "servers/http_script_server.h"
#include "servers/proftpd_server.h"
#include "servers/sshd_server.h"
#include "remote/client_certificates.h"
#include "subdialog_test_support.h"
#include "secret_texts.h"

#include <QDir>
#include <QDirIterator>
#include <QTimer>
#include <QUrl>
#include <sys/stat.h>
#include <QTemporaryDir>

namespace {

using testservers::TFakeFtpServer;
using testservers::TProftpdServer;
using testservers::TScriptHttpServer;
using testservers::TScriptRule;

// These texts are compared character by character, blank lines included. When more than one
// applies, the check joins them with an empty line, which is why the proftpd test looks just at
// the start.
const QString kCongratulations = QStringLiteral(
    "Congratulations!\r\n\r\nThis FTP server supports synchronization of time stamps.\r\n\r\nThe file date will be "
    "set after uploading files.");
const QString kMD5 = QStringLiteral(
    "This server supports MD5 reporting. This capability will be used for file verification and binary comparison, "
    "if these options are chosen in the profile.");
const QString kModeZ = QStringLiteral("This server supports Mode Z compression.");

// The server is a static member of the suite, so the tests share one proftpd and see each other's
// files; each test that writes files therefore uses a top folder of its own (pub, mk, direct,
// job). Port() is public and static so that ftpProfile below, which is no member, can ask for it.
class FtpFeatureCheck : public testservers::TProftpdSuite<SubDialogTest> {
public:
    static uint16_t Port() { return server_->Port(); }
};

TEST_F(FtpFeatureCheck, ProftpdSetsTimesAndAWrongPasswordIsAnError) {
    TFSyncFTP dialog;
    dialog.edURL->setText(QStringLiteral("ftp://127.0.0.1"));
    dialog.edFTPPort->setText(QString::number(server_->Port()));
    dialog.edUser->setText(QString::fromLatin1(TProftpdServer::User));
    dialog.edPassword->setText(QString::fromLatin1(TProftpdServer::Pass));
    dialog.cbPassive->setChecked(true);
    const QString message = dialog.CheckServerFeatures();
    EXPECT_TRUE(message.startsWith(kCongratulations)) << message.toStdString();
    EXPECT_TRUE(dialog.ProgressTexts.contains(QStringLiteral("Checking...")));

    dialog.edPassword->setText(QStringLiteral("wrong"));
    const QString refused = dialog.CheckServerFeatures();
    EXPECT_TRUE(refused.startsWith(QStringLiteral("An error occurred.\r\n"))) << refused.toStdString();
    EXPECT_GT(refused.size(), QStringLiteral("An error occurred.\r\n").size());

    // The link shows the message.
    questions_.Shown.clear();
    // Shown was emptied and the right password is put back, so the one box counted below comes
    // from the link and from nothing before it.
    dialog.edPassword->setText(QString::fromLatin1(TProftpdServer::Pass));
    dialog.hllCheckServerClick();
    ASSERT_EQ(Boxes().size(), 1);
    EXPECT_TRUE(Boxes().first().startsWith(kCongratulations));
}

// Runs Action once the folder chooser is up (the server work before it pumps events, so a
// single-shot timer would fire too early).
void whenChooserOpen(std::function<void(TFChooseFolder*)> Action) {
    // The timer is on the heap because it has to outlive this call: the caller goes on to start
    // the browse, and the timer fires in the event loop of that browse. Action is copied into the
    // callback, but whatever the caller's lambda captured by reference must live until the chooser
    // is closed.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, Action] {
        TFChooseFolder* chooser = OpenRemoteFolderChooser();
        if (!chooser || !chooser->isVisible()) return;
        // Stopped before Action runs, because Action may run an event loop itself and another tick
        // would then call it a second time. deleteLater is used since the timer is still inside
        // its own signal.
        timer->stop();
        timer->deleteLater();
        Action(chooser);
    });
    timer->start(20);
}

// The profile of a browse: a local left side and the proftpd side on the right.
std::unique_ptr<tProfile> ftpProfile(const QString& Local, const QString& Password, const QString& Folder) {
    auto profile = std::make_unique<tProfile>(nullptr, QStringLiteral("P"));
    profile->StoredLeftPath = Local;
    profile->StoredRightPath = QStringLiteral("ftp://%1:%2{.:CRED:.}127.0.0.1:%3/%4")
                                   .arg(QString::fromLatin1(TProftpdServer::User), Password)
                                   .arg(FtpFeatureCheck::Port())
                                   .arg(Folder);
    profile->RightFTPSettings.PassiveMode = true;
    profile->RightFTPSettings.FTPPort = FtpFeatureCheck::Port();
    return profile;
}

TEST_F(FtpFeatureCheck, CheckOnlyTellsWhetherBothSidesConnect) {
    RegisterBuiltInBackends();
    QTemporaryDir local;
    // The same check runs with the right and the wrong password. The result must follow the
    // password, while cbSaveUser has to be checked after either run.
    for (const QString& password : {QString::fromLatin1(TProftpdServer::Pass), QStringLiteral("wrong")}) {
        SCOPED_TRACE(password.toStdString());
        auto profile = ftpProfile(local.path(), password, QString());
        TFSyncFTP dialog;
        dialog.ProfileForBrowsing = profile.get();
        dialog.isRightSide = true;
        dialog.edUser->setText(QString::fromLatin1(TProftpdServer::User));
        dialog.edPassword->setText(password);
        EXPECT_EQ(dialog.BrowseForFolderOrCheckConnection(false, true), password == QLatin1String(TProftpdServer::Pass));
        EXPECT_TRUE(dialog.cbSaveUser->isChecked());
    }
}

TEST_F(FtpFeatureCheck, TheChooserOpensOnTheDeepestFolderThatExists) {
    RegisterBuiltInBackends();
    // Writing the file creates pub/a/b on the server, while missing and deeper do not exist. The
    // chooser has to drop these two levels and open on pub/a, whose single child is b.
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("pub/a/b/f.txt"), "f"));
    QTemporaryDir local;
    auto profile = ftpProfile(local.path(), QString::fromLatin1(TProftpdServer::Pass), QStringLiteral("pub/a/missing/deeper"));
    TFSyncFTP dialog;
    dialog.ProfileForBrowsing = profile.get();
    dialog.isRightSide = true;
    dialog.edUser->setText(QString::fromLatin1(TProftpdServer::User));
    dialog.edPassword->setText(QString::fromLatin1(TProftpdServer::Pass));
    dialog.edFolder->setText(QStringLiteral("pub/a/missing/deeper"));
    QString root;
    QStringList children;
    QString caption;
    whenChooserOpen([&](TFChooseFolder* chooser) {
        caption = chooser->windowTitle();
        ASSERT_NE(chooser->cfTree, nullptr);
        ASSERT_EQ(chooser->cfTree->topLevelItemCount(), 1);
        auto* top = static_cast<TdhcTreeNodeW*>(chooser->cfTree->topLevelItem(0));
        root = top->text(0);
        for (int i = 0; i < top->childCount(); ++i) children << top->child(i)->text(0);
        // Choosing the child b under the root pub/a gives pub/a/b for the folder field. It has no
        // leading slash, because the side was not opened with an absolute path.
        chooser->cfTree->setCurrentItem(top->child(0));
        chooser->btOK->click();
    });
    EXPECT_TRUE(dialog.BrowseForFolderOrCheckConnection(true, false));
    EXPECT_EQ(caption, QStringLiteral("Choose Online Folder"));
    EXPECT_TRUE(root.endsWith(QStringLiteral("pub/a"))) << root.toStdString();
    EXPECT_EQ(children, QStringList{QStringLiteral("b")});
    EXPECT_TRUE(dialog.BrowsedNicely);
    EXPECT_TRUE(dialog.edFolder->text().endsWith(QStringLiteral("pub/a/b"))) << dialog.edFolder->text().toStdString();
    EXPECT_FALSE(dialog.edFolder->text().startsWith(u'/'));
}

TEST_F(FtpFeatureCheck, CreatingAFolderInTheChooserMakesItOnTheServer) {
    RegisterBuiltInBackends();
    // The file makes the folder mk exist and also shows that the chooser lists folders alone:
    // keep.txt is absent from the children expected below.
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("mk/keep.txt"), "k"));
    QTemporaryDir local;
    auto profile = ftpProfile(local.path(), QString::fromLatin1(TProftpdServer::Pass), QStringLiteral("mk"));
    TFSyncFTP dialog;
    dialog.ProfileForBrowsing = profile.get();
    dialog.isRightSide = true;
    dialog.edUser->setText(QString::fromLatin1(TProftpdServer::User));
    dialog.edPassword->setText(QString::fromLatin1(TProftpdServer::Pass));
    dialog.edFolder->setText(QStringLiteral("mk"));
    QStringList childrenAfter;
    QString question;
    whenChooserOpen([&](TFChooseFolder* chooser) {
        auto* top = static_cast<TdhcTreeNodeW*>(chooser->cfTree->topLevelItem(0));
        chooser->cfTree->setCurrentItem(top);
        // AskFolderName stands in for the name prompt: it gets the question and fills in the name,
        // and true means that the user confirmed. It has to be set before btCreateFolderClick,
        // which calls it.
        chooser->AskFolderName = [&](const QString& Question, QString& Name) {
            question = Question;
            Name = QStringLiteral("n1");
            return true;
        };
        chooser->btCreateFolderClick();
        for (int i = 0; i < top->childCount(); ++i) childrenAfter << top->child(i)->text(0);
        // Cancelling leaves the new folder in place, since it was made on the server when the
        // button was clicked. The return value of the browse is therefore of no interest here.
        chooser->btCancel->click();
    });
    dialog.BrowseForFolderOrCheckConnection(true, false);
    EXPECT_EQ(question, QStringLiteral("Please enter the name of the folder to create in mk: "));
    EXPECT_TRUE(QFileInfo(QDir(server_->Folder()).filePath(QStringLiteral("mk/n1"))).isDir());
    EXPECT_EQ(childrenAfter, QStringList{QStringLiteral("n1")});
}

TEST_F(FtpFeatureCheck, EditBrowsingDirectlyGivesTheChosenFolderWithoutShowingTheDialog) {
    RegisterBuiltInBackends();
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("direct/inner/f.txt"), "f"));
    QTemporaryDir local;
    auto profile = ftpProfile(local.path(), QString::fromLatin1(TProftpdServer::Pass), QStringLiteral("direct"));
    TFSyncFTP dialog;
    dialog.ProfileForBrowsing = profile.get();
    // Starts as true so that the test fails if the callback does not run.
    bool dialogShown = true;
    whenChooserOpen([&](TFChooseFolder* chooser) {
        dialogShown = dialog.isVisible();
        auto* top = static_cast<TdhcTreeNodeW*>(chooser->cfTree->topLevelItem(0));
        chooser->cfTree->setCurrentItem(top->child(0));
        chooser->btOK->click();
    });
    TFTPSettings s = profile->RightFTPSettings;
    bool m = false, r = false;
    const QString url = QStringLiteral("ftp://%1:%2{.:CRED:.}127.0.0.1/direct")
                            .arg(QString::fromLatin1(TProftpdServer::User), QString::fromLatin1(TProftpdServer::Pass));
    // The eleventh argument is true in this call and false in the other calls of Edit; it makes
    // Edit go straight to the folder chooser. OK there also confirms the dialog, so ModalResult
    // becomes 1 although its own window was not shown. The URL has no port, which comes from the
    // settings instead.
    const QString result = dialog.Edit(url, true, s, m, false, r, false, true, true, nullptr, true, false, false);
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(dialog.ModalResult, 1);
    EXPECT_TRUE(dialog.BrowsedNicely);
    EXPECT_TRUE(result.endsWith(QStringLiteral("direct/inner"))) << result.toStdString();
    // Everything before the host, that is the scheme, the account and the {.:CRED:.} mark, must
    // come through unchanged; the folder part alone is new.
    EXPECT_TRUE(result.startsWith(url.left(url.indexOf(QStringLiteral("127.0.0.1"))))) << result.toStdString();
}

TEST_F(FtpFeatureCheck, TheProfileDialogsBrowseButtonChoosesARemoteFolderOfTheEditedProfile) {
    RegisterBuiltInBackends();
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("job/x/f.txt"), "f"));
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("job/y/f.txt"), "f"));
    TFSyncMain main{QStringList(), [](const QString& Name) { return std::make_unique<tProfile>(nullptr, Name); },
                    nullptr};
    TProfileSettingsForms forms;
    // main keeps a bare pointer to forms. forms is declared later and so destroyed first, which is
    // why the pointer is cleared at the end of the test.
    main.ProfileSettingsForm = &forms;
    TFJob& job = *forms.FJob;
    InstallRemoteSideEditing(job, &main);
    QTemporaryDir local;
    job.edLeftPath->setText(local.path());
    job.edRightPath->setText(QStringLiteral("ftp://127.0.0.1/job"));
    // The path field shows the URL without an account or a port. These stand beside it in main,
    // and after the browse the path must have grown by /y while the account is the same as before.
    main.RFTPCredentials =
        QString::fromLatin1(TProftpdServer::User) + u':' + QString::fromLatin1(TProftpdServer::Pass);
    main.RFTPSettingsStorage.FTPPort = Port();
    main.RFTPSettingsStorage.PassiveMode = true;
    QStringList children;
    whenChooserOpen([&](TFChooseFolder* chooser) {
        auto* top = static_cast<TdhcTreeNodeW*>(chooser->cfTree->topLevelItem(0));
        for (int i = 0; i < top->childCount(); ++i) children << top->child(i)->text(0);
        chooser->cfTree->setCurrentItem(top->child(1));
        chooser->btOK->click();
    });
    EXPECT_TRUE(job.EditRightFTPPath(true));
    EXPECT_EQ(children, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_EQ(job.edRightPath->text(), QStringLiteral("ftp://127.0.0.1/job/y"));
    EXPECT_EQ(main.RFTPCredentials,
              QString::fromLatin1(TProftpdServer::User) + u':' + QString::fromLatin1(TProftpdServer::Pass));
    main.ProfileSettingsForm = nullptr;
}

class FtpFeatureMessages : public SubDialogTest {};

TEST_F(FtpFeatureMessages, TheServersFeaturesDecideTheMessage) {
    struct Case {
        const char* name;
        QByteArray feat;
        QString expected;
    };
    // What FEAT lists decides on the time stamps: MFMT promises them, MDTM alone leaves it open,
    // neither means no. XMD5 and MD5 both count as MD5 support. Further texts follow in a fixed
    // order, MD5 before Mode Z, each after an empty line.
    const Case cases[] = {
        {"mdtm, md5, mode z", "211-Features:\n MDTM\n XMD5\n MODE Z\n211 End",
         QStringLiteral("This FTP server may or may not support synchronization of time stamps.\r\n\r\n") + kMD5 +
             QStringLiteral("\r\n\r\n") + kModeZ},
        {"no mdtm", "211-Features:\n SIZE\n211 End",
         QStringLiteral("The FTP server does not support synchronization of time stamps.")},
        {"mfmt", "211-Features:\n MFMT\n MD5\n211 End", kCongratulations + QStringLiteral("\r\n\r\n") + kMD5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeFtpServer server;
        ASSERT_TRUE(server.Ready());
        server.Reply(QStringLiteral("FEAT"), c.feat);
        // SITE is refused in all cases, so the answer to FEAT is the one thing that differs
        // between them.
        server.Reply(QStringLiteral("SITE"), "500 SITE not understood");
        TFSyncFTP dialog;
        dialog.edURL->setText(QStringLiteral("ftp://127.0.0.1"));
        dialog.edFTPPort->setText(QString::number(server.Port()));
        dialog.edUser->setText(QStringLiteral("u"));
        dialog.edPassword->setText(QStringLiteral("p"));
        dialog.cbPassive->setChecked(true);
        EXPECT_EQ(dialog.CheckServerFeatures(), c.expected);
    }
}

TEST_F(FtpFeatureMessages, AClosedPortIsAnError) {
    // The scripted server serves to find a port that can be used: at the end of its block it is
    // destroyed, and nothing listens there any more. The address below has no scheme, so the check
    // must also cope with a bare host.
    uint16_t port = 0;
    {
        TFakeFtpServer closed;
        port = closed.Port();
    }
    TFSyncFTP dialog;
    dialog.edURL->setText(QStringLiteral("127.0.0.1"));
    dialog.edFTPPort->setText(QString::number(port));
    dialog.edUser->setText(QStringLiteral("u"));
    dialog.edPassword->setText(QStringLiteral("p"));
    const QString message = dialog.CheckServerFeatures();
    EXPECT_TRUE(message.startsWith(QStringLiteral("An error occurred.\r\n"))) << message.toStdString();
    EXPECT_GT(message.size(), QStringLiteral("An error occurred.\r\n").size());
}

// ---- Online configuration

class OnlineConfiguration : public SubDialogTest {
protected:
    // TMPDIR is pointed at tmp_, so temporary folders created during a test lie below it and
    // leftOver() can see whatever a download leaves behind. tmp_ itself was created before this,
    // as a member, and so lies in the usual place.
    void SetUp() override {
        SubDialogTest::SetUp();
        savedTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp_.path().toLocal8Bit());
        outside_ = tmp_.path();
    }
    void TearDown() override {
        qputenv("TMPDIR", savedTmp_);
        SubDialogTest::TearDown();
    }
    // An AES-256 archive of Entries (name, text) under Password, as bytes.
    static QByteArray archive(const QList<QPair<QString, QByteArray>>& Entries, const QByteArray& Password) {
        // This folder also lies below tmp_ when a test calls the function, but it is deleted on
        // return, after the bytes have been read, and so does not count as left over.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.zip"));
        TZipComponent zip;
        zip.SetPassword(Password);
        zip.SetCipher(TZipCipher::AES256);
        EXPECT_TRUE(zip.Open(path, true));
        for (const auto& e : Entries) EXPECT_TRUE(zip.AddBuffer(e.second, e.first, 0, 32, QByteArray())) << e.first.toStdString();
        // The directory of a zip file comes at its end, so the archive has to be closed before it
        // is read back.
        EXPECT_TRUE(zip.Close());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    void serve(const QByteArray& Body) {
        // The rule answers a GET for anything below /cfg/ with the same bytes, whatever the user
        // name. Rules add up, so a test that serves a second body calls ClearRules first.
        TScriptRule rule;
        rule.Method = QStringLiteral("GET");
        rule.Path = QStringLiteral("/cfg/.*");
        rule.Body = Body;
        rule.Headers = {{QStringLiteral("Content-Type"), QStringLiteral("application/zip")}};
        http_.AddRule(rule);
    }
    // Everything below the test's temporary folder (the download's folder must be gone).
    QStringList leftOver() const {
        QStringList all;
        QDirIterator it(outside_, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) all << it.next();
        return all;
    }
    void prepare(TFSyncFTP& D, const QString& User, const QString& Password) {
        // The address ends in a slash, and the user's name with .zip is appended to it: for u1 the
        // request goes to /cfg/u1.zip.
        D.OnlineConfigServer = QStringLiteral("127.0.0.1:%1/cfg/").arg(http_.Port());
        D.edUser->setText(User);
        D.edPassword->setText(Password);
    }

    TScriptHttpServer http_;
    QTemporaryDir tmp_;
    QString outside_;
    QByteArray savedTmp_;
};

TEST_F(OnlineConfiguration, TheUsersEntryIsReadAndCounted) {
    struct Case {
        const char* name;
        QByteArray ini;
        const char* message;
    };
    // GetConfigFromServer returns true in all three rows, since the entry was found and read; just
    // the message tells whether it is complete. Name, password and method are enough for success.
    // The keys are case-sensitive, so the lower-case row counts as incomplete although it has the
    // same values as the first.
    const Case cases[] = {
        {"complete", "USERNAME=cu\r\nPASSWORD=cp\r\nMETHOD=6\r\n", "Configuration successful"},
        {"incomplete", "BUCKETNAME=bk\r\nFOLDERPREFIX=pre/\r\n", "Configuration incomplete!"},
        {"lower-case keys", "username=cu\r\npassword=cp\r\nmethod=6\r\n", "Configuration incomplete!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http_.ClearRules();
        // The archive is protected with the password typed into the dialog, and the entry wanted
        // is the user's name with .ini.
        serve(archive({{QStringLiteral("u1.ini"), c.ini}}, "pw"));
        questions_.Shown.clear();
        TFSyncFTP dialog;
        prepare(dialog, QStringLiteral("u1"), QStringLiteral("pw"));
        EXPECT_TRUE(dialog.GetConfigFromServer());
        EXPECT_EQ(Boxes(), QStringList{QString::fromLatin1(c.message)});
        EXPECT_TRUE(leftOver().isEmpty()) << leftOver().join(u' ').toStdString();
        if (QByteArray(c.name) == "complete") {
            EXPECT_EQ(dialog.ConfigUser, QStringLiteral("cu"));
            EXPECT_EQ(dialog.ConfigPassword, QStringLiteral("cp"));
            EXPECT_EQ(dialog.ConfigMethod, 6);
        }
    }
}

TEST_F(OnlineConfiguration, FailuresAreReportedAndLeaveNothing) {
    struct Case {
        const char* name;
        QByteArray body;
        const char* password;
        const char* starts;
    };
    const QByteArray good = archive({{QStringLiteral("u1.ini"), "USERNAME=a\nPASSWORD=b\nMETHOD=1\n"}}, "pw");
    // Each row breaks another link: the password, the archive format, the entry's name, the number
    // of lines. They end in the same message; an entry with a single line is treated as a failure
    // too, not as an incomplete configuration.
    const Case cases[] = {
        {"other password", good, "nope", "Could not retrieve the online configuration. (ZIP Error)"},
        {"not an archive", "just text", "pw", "Could not retrieve the online configuration. (ZIP Error)"},
        {"entry of another name", archive({{QStringLiteral("u2.ini"), "USERNAME=a\nPASSWORD=b\n"}}, "pw"), "pw",
         "Could not retrieve the online configuration. (ZIP Error)"},
        {"one line only", archive({{QStringLiteral("u1.ini"), "USERNAME=a"}}, "pw"), "pw",
         "Could not retrieve the online configuration. (ZIP Error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http_.ClearRules();
        serve(c.body);
        questions_.Shown.clear();
        TFSyncFTP dialog;
        prepare(dialog, QStringLiteral("u1"), QString::fromLatin1(c.password));
        EXPECT_FALSE(dialog.GetConfigFromServer());
        ASSERT_EQ(Boxes().size(), 1);
        EXPECT_EQ(Boxes().first(), QString::fromLatin1(c.starts));
        EXPECT_TRUE(leftOver().isEmpty()) << leftOver().join(u' ').toStdString();
    }
    // A download that fails names the server's answer.
    http_.ClearRules();
    // The rule sets nothing but the status, so its defaults have to match the download. The
    // message then lacks the ZIP note and goes on with the reason on a new line.
    TScriptRule missing;
    missing.Status = 404;
    http_.AddRule(missing);
    questions_.Shown.clear();
    TFSyncFTP dialog;
    prepare(dialog, QStringLiteral("u1"), QStringLiteral("pw"));
    EXPECT_FALSE(dialog.GetConfigFromServer());
    ASSERT_EQ(Boxes().size(), 1);
    EXPECT_TRUE(Boxes().first().startsWith(QStringLiteral("Could not retrieve the online configuration.\r\n")))
        << Boxes().first().toStdString();
    EXPECT_TRUE(leftOver().isEmpty());
}

TEST_F(OnlineConfiguration, EntriesThatClimbOutAreNeverWritten) {
    // Unpacked in a folder directly below tmp_, ../evil and x/../../evil2 would both land in tmp_
    // itself, where leftOver() would list them. The archive holds a proper u1.ini as well, and
    // that one must still be read with success.
    serve(archive({{QStringLiteral("../evil"), "x"},
                   {QStringLiteral("x/../../evil2"), "y"},
                   {QStringLiteral("u1.ini"), "USERNAME=a\nPASSWORD=b\nMETHOD=3\n"}},
                  "pw"));
    TFSyncFTP dialog;
    prepare(dialog, QStringLiteral("u1"), QStringLiteral("pw"));
    EXPECT_TRUE(dialog.GetConfigFromServer());
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Configuration successful")});
    EXPECT_TRUE(leftOver().isEmpty()) << leftOver().join(u' ').toStdString();
    // Looks above tmp_ as well, for the case that the unpacking starts in tmp_ itself.
    const QDir parent = QFileInfo(outside_).dir();
    EXPECT_FALSE(parent.exists(QStringLiteral("evil")));
    EXPECT_FALSE(parent.exists(QStringLiteral("evil2")));
    EXPECT_FALSE(QFileInfo::exists(parent.filePath(QStringLiteral("../evil2"))));
}

TEST_F(OnlineConfiguration, TheUserNameIsEncodedInTheAddress) {
    // Inside the archive the entry keeps the plain name. In the address the blank becomes %20 and
    // the slash %2F, so the name stays one path segment and no folder level arises from it.
    serve(archive({{QStringLiteral("a b/c.ini"), "USERNAME=a\nPASSWORD=b\nMETHOD=3\n"}}, "pw"));
    TFSyncFTP dialog;
    prepare(dialog, QStringLiteral("a b/c"), QStringLiteral("pw"));
    EXPECT_TRUE(dialog.GetConfigFromServer());
    const auto requests = http_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Path, QStringLiteral("/cfg/a%20b%2Fc.zip"));
    EXPECT_TRUE(leftOver().isEmpty());
}

TEST_F(OnlineConfiguration, ConfirmingTheDialogFillsItAndStoresTheAccountScrambled) {
    serve(archive({{QStringLiteral("u1.ini"), "USERNAME=cu\nPASSWORD=cp\nBUCKETNAME=bk\nFOLDERPREFIX=pre\nMETHOD=6\n"}},
                  "pw"));
    // With this setting present the dialog asks for an account alone and hides the protocol, the
    // URL, the folder and the Advanced page. It has to be written before the dialog is made and
    // opened.
    WriteSetting(QStringLiteral("OnlineConfigServer"), QStringLiteral("127.0.0.1:%1/cfg/").arg(http_.Port()),
                 QStringLiteral("Main"));
    TFSyncFTP dialog;
    QString caption;
    // Both start with the value that would fail, so the test does not pass if the action is
    // skipped.
    bool protocolShown = true, hintShown = false;
    WhenModal([&](QWidget*) {
        caption = dialog.windowTitle();
        protocolShown = !dialog.cbNewProtocol->isHidden() || !dialog.edURL->isHidden() || !dialog.edFolder->isHidden() ||
                        dialog.PageControl->isTabVisible(dialog.PageControl->indexOf(dialog.tsAdvanced));
        hintShown = !dialog.lbFolderHint->isHidden() && dialog.lbFolderHint->text() == caption;
        dialog.edUser->setText(QStringLiteral("u1"));
        dialog.edPassword->setText(QStringLiteral("pw"));
        dialog.btOK->click();
    });
    TFTPSettings s;
    bool m = false, r = false;
    // The opened URL is empty, so the result is built from the downloaded entry: METHOD=6 gives
    // the S3 scheme, cu and cp the account, bk the bucket. The prefix pre is not in the URL; it is
    // stored as OnlineFolderPrefix.
    const QString result =
        dialog.Edit(QString(), true, s, m, false, r, false, false, true, nullptr, false, false, false);
    EXPECT_EQ(caption, QStringLiteral("Please supply username and password"));
    EXPECT_FALSE(protocolShown);
    EXPECT_TRUE(hintShown);
    EXPECT_EQ(dialog.ModalResult, 1);
    EXPECT_EQ(result, QStringLiteral("S3://cu:cp{.:CRED:.}bk"));
    EXPECT_EQ(s.FTPMethod, 6);
    // Stored is the account typed by the user, u1 and pw, not the cu and cp from the entry. The
    // first check rules out plain text, the second shows that unscrambling gives the exact name
    // back.
    const QString storedUser = ReadSetting(QStringLiteral("OnlineUsername"), QStringLiteral("Main"));
    EXPECT_NE(storedUser, QStringLiteral("u1"));
    EXPECT_EQ(UnscrambleWideWithLength(storedUser), QStringLiteral("u1"));
    EXPECT_EQ(UnscrambleWideWithLength(ReadSetting(QStringLiteral("OnlinePassword"), QStringLiteral("Main"))),
              QStringLiteral("pw"));
    EXPECT_EQ(ReadSetting(QStringLiteral("OnlineFolderPrefix"), QStringLiteral("Main")), QStringLiteral("pre"));
}

TEST_F(OnlineConfiguration, AccountInAnyScriptIsStoredAndShownAgainExactly) {
    WriteSetting(QStringLiteral("OnlineConfigServer"), QStringLiteral("127.0.0.1:%1/cfg/").arg(http_.Port()),
                 QStringLiteral("Main"));
    for (const TSecretText& c : kSecretTexts) {
        SCOPED_TRACE(c.Label);
        const QString user = QStringLiteral("u-") + c.Text;
        http_.ClearRules();
        // The text under test is part of the user name and the entry name and is the archive
        // password as well, so it has to survive the address, the archive and the settings. The
        // archive takes its password as UTF-8 bytes.
        serve(archive({{user + QStringLiteral(".ini"), "USERNAME=cu\nPASSWORD=cp\nBUCKETNAME=bk\nMETHOD=6\n"}},
                      c.Text.toUtf8()));
        TFTPSettings s;
        bool m = false, r = false;
        {
            // This dialog is destroyed at the end of its block, so the second one cannot take the
            // account from its fields and has to read the settings.
            TFSyncFTP dialog;
            WhenModal([&](QWidget*) {
                dialog.edUser->setText(user);
                dialog.edPassword->setText(c.Text);
                dialog.btOK->click();
            });
            dialog.Edit(QString(), true, s, m, false, r, false, false, true, nullptr, false, false, false);
            EXPECT_EQ(dialog.ModalResult, 1);
        }
        // The next time the dialog shows the stored account.
        QString shownUser, shownPassword;
        TFSyncFTP again;
        WhenModal([&](QWidget*) {
            shownUser = again.edUser->text();
            shownPassword = again.edPassword->text();
            again.btCancel->click();
        });
        again.Edit(QString(), true, s, m, false, r, false, false, true, nullptr, false, false, false);
        EXPECT_EQ(shownUser, user);
        EXPECT_EQ(shownPassword, c.Text);
    }
}

TEST_F(OnlineConfiguration, AccountThatCannotBeStoredExactlyIsRefusedAndTheStoredOneKept) {
    // A password with half a surrogate pair: the download opens the archive with what its UTF-8
    // conversion makes of it, but the text itself has no exact stored form.
    const QString broken = QStringLiteral("pw") + QChar(0xD800);
    serve(archive({{QStringLiteral("u1.ini"), "USERNAME=cu\nPASSWORD=cp\nBUCKETNAME=bk\nMETHOD=6\n"}},
                  broken.toUtf8()));
    WriteSetting(QStringLiteral("OnlineConfigServer"), QStringLiteral("127.0.0.1:%1/cfg/").arg(http_.Port()),
                 QStringLiteral("Main"));
    // An older account is in place, so the test can tell a refused write from one that emptied the
    // values.
    WriteSetting(QStringLiteral("OnlineUsername"), ScrambleWideWithLength(QStringLiteral("old"), true),
                 QStringLiteral("Main"));
    WriteSetting(QStringLiteral("OnlinePassword"), ScrambleWideWithLength(QStringLiteral("oldpw"), true),
                 QStringLiteral("Main"));
    questions_.Shown.clear();
    TFSyncFTP dialog;
    WhenModal([&](QWidget*) {
        dialog.edUser->setText(QStringLiteral("u1"));
        dialog.edPassword->setText(broken);
        dialog.btOK->click();
    });
    TFTPSettings s;
    bool m = false, r = false;
    dialog.Edit(QString(), true, s, m, false, r, false, false, true, nullptr, false, false, false);
    const QStringList boxes = Boxes();
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_TRUE(boxes.contains(SecretNotStorableMessage(QStringLiteral(
                                   "The user name or password of the online configuration")) +
                               QStringLiteral(" The ones stored before are kept.")))
        << boxes.join(u'|').toStdString();
    // The name u1 could be stored by itself, yet old stays too: name and password are replaced
    // together or not at all, since a new name beside the old password would be no valid pair.
    EXPECT_EQ(UnscrambleWideWithLength(ReadSetting(QStringLiteral("OnlineUsername"), QStringLiteral("Main"))),
              QStringLiteral("old"));
    EXPECT_EQ(UnscrambleWideWithLength(ReadSetting(QStringLiteral("OnlinePassword"), QStringLiteral("Main"))),
              QStringLiteral("oldpw"));
}

}  // namespace

namespace {

using testservers::TApacheDavServer;

TEST(InternetProtocolWebDav, TheChooserCreatesFoldersUnderTheDavRootAndReportsRefusals) {
    TestApplication();
    QTemporaryDir settings;
    UseTestSettings(settings);
    TFakeQuestionHost questions;
    RegisterBuiltInBackends();
    TApacheDavServer server;
    ASSERT_TRUE(server.Ready());
    ASSERT_TRUE(QDir(server.DavFolder()).mkpath(QStringLiteral("b1")));
    // The port is taken out of the server's own address and given through the settings; the
    // profile's URL has none.
    const int port = QUrl(server.Url(QString())).port();
    QTemporaryDir local;
    const QByteArray b1 = QDir(server.DavFolder()).filePath(QStringLiteral("b1")).toLocal8Bit();
    // n1 is created while b1 is open to everyone (0777). For n2 the rights are 0555: the folder
    // can still be listed, so the chooser opens, but nothing can be written into it. The rights
    // are given back after the loop.
    for (const char* name : {"n1", "n2"}) {
        SCOPED_TRACE(name);
        // The second folder is refused: the server may not write into b1 then.
        ::chmod(b1.constData(), QByteArray(name) == "n1" ? 0777 : 0555);
        questions.Shown.clear();
        tProfile profile(nullptr, QStringLiteral("P"));
        profile.StoredLeftPath = local.path();
        profile.StoredRightPath = QStringLiteral("http://%1:%2{.:CRED:.}127.0.0.1/b1")
                                      .arg(QString::fromLatin1(TApacheDavServer::User),
                                           QString::fromLatin1(TApacheDavServer::Pass));
        profile.RightFTPSettings.FTPMethod = 4;
        profile.RightFTPSettings.FTPPort = port;
        profile.RightFTPSettings.SSHAuth = 1;
        TFSyncFTP dialog;
        dialog.ProfileForBrowsing = &profile;
        dialog.isRightSide = true;
        dialog.edUser->setText(QString::fromLatin1(TApacheDavServer::User));
        dialog.edPassword->setText(QString::fromLatin1(TApacheDavServer::Pass));
        dialog.edFolder->setText(QStringLiteral("b1"));
        QStringList children;
        bool canCreate = false;
        whenChooserOpen([&](TFChooseFolder* chooser) {
            // The button must be on offer in both runs; the refusal comes from the server at the
            // click, not beforehand.
            canCreate = !chooser->btCreateFolder->isHidden();
            auto* top = static_cast<TdhcTreeNodeW*>(chooser->cfTree->topLevelItem(0));
            chooser->cfTree->setCurrentItem(top);
            chooser->AskFolderName = [&](const QString&, QString& Name) {
                Name = QString::fromLatin1(name);
                return true;
            };
            chooser->btCreateFolderClick();
            for (int i = 0; i < top->childCount(); ++i) children << top->child(i)->text(0);
            chooser->btCancel->click();
        });
        dialog.BrowseForFolderOrCheckConnection(true, false);
        EXPECT_TRUE(canCreate);
        QStringList boxes;
        for (const auto& s : questions.Shown) boxes << s.Text;
        if (QByteArray(name) == "n1") {
            EXPECT_TRUE(QFileInfo(QDir(server.DavFolder()).filePath(QStringLiteral("b1/n1"))).isDir());
            EXPECT_EQ(children, QStringList{QStringLiteral("n1")});
            EXPECT_FALSE(boxes.contains(QStringLiteral("This folder cannot be created.")));
        } else {
            EXPECT_TRUE(boxes.contains(QStringLiteral("This folder cannot be created."))) << boxes.join(u'|').toStdString();
            EXPECT_FALSE(QFileInfo(QDir(server.DavFolder()).filePath(QStringLiteral("b1/n2"))).exists());
        }
    }
    ::chmod(b1.constData(), 0777);
}

}  // namespace

namespace {

TEST(InternetProtocolSftp, TheChooserOpensOnTheDeepestExistingFolderOfAnAbsolutePath) {
    TestApplication();
    QTemporaryDir settings;
    UseTestSettings(settings);
    TFakeQuestionHost questions;
    // The server's key is confirmed when asked.
    questions.DialogAnswers = {TDecisionOutcome::Yes, TDecisionOutcome::Yes};
    questions.BoxAnswers = {IDYES, IDYES};
    RegisterBuiltInBackends();
    testservers::TSshdServer server;
    ASSERT_TRUE(server.Ready());
    const QString data = server.MakeUserFolder(QStringLiteral("data"), false);
    ASSERT_TRUE(QDir(data).mkpath(QStringLiteral("a/b")));
    const QString certificate = QStringLiteral("qvchoosertestkey");
    // The certificate list is program-wide, so the name is added just once; 0 means that it was
    // not found.
    if (FindClientCertificate(ClientCertificates, certificate) == 0) {
        std::lock_guard lock(ClientCertificates.Lock);
        ClientCertificates.Names << certificate;
        ClientCertificates.CertFiles << server.ClientPublicKeyFile();
        ClientCertificates.KeyFiles << server.ClientKeyFile();
        ClientCertificates.Count = int32_t(ClientCertificates.Names.size());
    }
    QTemporaryDir local;
    tProfile profile(nullptr, QStringLiteral("P"));
    profile.StoredLeftPath = local.path();
    // data begins with a slash, so it follows the host directly. The path goes on with two folders
    // that do not exist below a, which makes a the deepest one that does.
    profile.StoredRightPath =
        QStringLiteral("sftp://%1{.:CRED:.}127.0.0.1%2/a/missing/deeper").arg(server.User(), data);
    TFTPSettings& s = profile.RightFTPSettings;
    s.FTPMethod = 3;
    s.FTPPort = server.Port();
    // Marks the path as one from the root of the server, so the chooser's root is compared with
    // the full path, not just with its end as in the FTP test.
    s.AbsolutePath = true;
    s.SSHAuth = 2;
    s.FTPFlags = 0x1 | 0x4;
    s.CertificateName = certificate.toLatin1();
    TFSyncFTP dialog;
    dialog.ProfileForBrowsing = &profile;
    dialog.isRightSide = true;
    dialog.edUser->setText(server.User());
    // Fills the box from the certificate list, so it comes after the key was added. For a missing
    // name findText would give -1, which is no selection.
    dialog.InitCertificates();
    dialog.cbClientCertificate->setCurrentIndex(dialog.cbClientCertificate->findText(certificate));
    dialog.edFolder->setText(data + QStringLiteral("/a/missing/deeper"));
    QString root;
    QStringList children;
    whenChooserOpen([&](TFChooseFolder* chooser) {
        ASSERT_NE(chooser->cfTree, nullptr);
        ASSERT_EQ(chooser->cfTree->topLevelItemCount(), 1);
        auto* top = static_cast<TdhcTreeNodeW*>(chooser->cfTree->topLevelItem(0));
        root = top->text(0);
        for (int i = 0; i < top->childCount(); ++i) children << top->child(i)->text(0);
        // The root itself is chosen here, so the folder field is expected to hold the opened
        // folder, without the two missing levels.
        chooser->cfTree->setCurrentItem(top);
        chooser->btOK->click();
    });
    EXPECT_TRUE(dialog.BrowseForFolderOrCheckConnection(true, false));
    EXPECT_EQ(root, data + QStringLiteral("/a"));
    EXPECT_EQ(children, QStringList{QStringLiteral("b")});
    // An absolute side keeps its leading "/".
    EXPECT_EQ(dialog.edFolder->text(), data + QStringLiteral("/a"));
}

}  // namespace
