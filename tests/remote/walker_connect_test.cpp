// Connecting the remote walker over the back-end double: the server base folder, the back-end's
// own demands (Google Docs), the program-wide time-out settings, alternative servers with and
// without rotation, login failures, credentials from prompts, the run and the shared settings,
// and the preparation's walker creation for a URL side.
#include "backend_double.h"

#include "foundation/ini_file.h"
#include "foundation/settings_store.h"
#include "copy/file_copy_class.h"
#include "foundation/prep_exception.h"
#include "remote/password_prompt.h"
#include "remote/remote_settings.h"
#include "remote/sync_ftp_traverser.h"
#include "run/run_test_host.h"
#include "test_run_log.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <thread>

namespace {

// A remote settings dialog that answers with fixed credentials, or cancels.
class TScriptedPrompt : public TRemoteSettingsPrompt {
public:
    bool Answer = true;
    QString User = QStringLiteral("alice"), Password = QStringLiteral("secret");
    int Shown = 0;
    bool Edit(const QString&, TFTPSettings&, bool, QString& AUser, QString& APassword) override {
        ++Shown;
        if (!Answer) return false;
        AUser = QStringLiteral("  ") + User + QStringLiteral(" ");
        APassword = Password;
        return true;
    }
};

class WalkerConnectTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        program = dir_.filePath(QStringLiteral("program"));
        QDir().mkpath(program);
        tSyncFTPTraverser::SetPresetsFolder(program);
    }
    void TearDown() override {
        tSyncFTPTraverser::SetPresetsFolder(QString());
        SetRemoteSettingsPrompt(nullptr);
        SharedCredentials = false;
        SetGlobalCredentials(QString(), QString());
        RunFixture::TearDown();
        LoadFTPTimeoutSettings();
    }

    // "presets.ini" beside the program with these lines in section "ExtraServers".
    void presets(const QStringList& lines) {
        QFile f(program + QStringLiteral("/presets.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[ExtraServers]\r\n" + lines.join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
    }

    // Connect as the preparation does, with the switches that matter here.
    struct TOptions {
        bool Unattended = true, CanTryAgain = false, CanAskForPassword = false, isMainJobThread = false;
        bool ReturnPasswordAlways = true;
        QString* User = nullptr;
        QString* Password = nullptr;
    };
    static bool connect(tSyncFTPTraverser& walker, const QString& url, TFTPSettings& side, const TOptions& o) {
        return walker.Connect(url, o.Unattended, side, o.User, o.Password, false, o.CanTryAgain, true,
                              o.ReturnPasswordAlways, true, o.CanAskForPassword, o.isMainJobThread, false);
    }
    static TOptions unattended() { return TOptions(); }
    static TOptions attended(bool CanAsk) {
        TOptions o;
        o.Unattended = false;
        o.CanAskForPassword = CanAsk;
        return o;
    }

    QString program;
};

TEST_F(WalkerConnectTest, ServerBaseFolderIsKeptOnlyAsAPlainAbsolutePath) {
    struct TCase {
        const char* Login;
        const char* Expected;
    };
    for (const TCase& c : {TCase{"/", ""}, TCase{"DISK$USER:[JOE]", ""}, TCase{"C:/Users/joe", ""},
                           TCase{"/home/joe", "/home/joe"}}) {
        TBackendDoubles doubles({0});
        doubles.Seed = [&](TBackendDouble& d) { d.LoginFolder = c.Login; };
        tSyncFTPTraverser walker(0, nullptr);
        TFTPSettings side;
        ASSERT_TRUE(connect(walker, QStringLiteral("ftp://u:p@srv/data"), side, unattended())) << c.Login;
        EXPECT_EQ(walker.ServerBaseFolder, QString::fromLatin1(c.Expected)) << c.Login;
        EXPECT_EQ(walker.OurBaseFolder, QStringLiteral("data"));
        EXPECT_TRUE(doubles.Last()->FTPConnected());
    }
}

TEST_F(WalkerConnectTest, ConnectHandsOverServerCredentialsAndTimeout) {
    WriteSetting(QStringLiteral("FTPTimeout"), QStringLiteral("30"), QStringLiteral("Main"));
    TBackendDoubles doubles({0});
    tSyncFTPTraverser walker(0, nullptr);
    TFTPSettings side;
    ASSERT_TRUE(connect(walker, QStringLiteral("ftp://bob:pw@srv\\data\\sub"), side, unattended()));
    TBackendDouble& d = *doubles.Last();
    EXPECT_EQ(d.Servers, QStringList{QStringLiteral("srv")});
    EXPECT_EQ(d.LastUser, "bob");
    EXPECT_EQ(d.LastPassword, "pw");
    EXPECT_EQ(d.LastBaseFolder, "data/sub");  // backslashes became "/"
    EXPECT_EQ(d.LastTimeout, 30000u);
    EXPECT_EQ(d.LastConnectTimeout, 30000u);
    EXPECT_EQ(walker.TopFindFirstFolder, QStringLiteral("ftp://bob:pw@srv/data/sub"));
    EXPECT_EQ(side.UsingReplacementServer, 0);
    EXPECT_TRUE(walker.LastFTPError.isEmpty());
}

TEST_F(WalkerConnectTest, GoogleDocsTurnsOffResumeAndKeepsTenRetries) {
    LoadFTPTimeoutSettings();
    ASSERT_EQ(FTPRetries.load(), 2);
    TBackendDoubles doubles({8});
    TTestRun run(QStringLiteral("G"));
    run.AutoResume = true;
    tSyncFTPTraverser walker(8, &run);
    EXPECT_FALSE(run.AutoResume);
    EXPECT_EQ(FTPRetries.load(), 10);
    TFTPSettings side;
    ASSERT_TRUE(connect(walker, QStringLiteral("GDOCS://u:p@/docs"), side, unattended()));
    EXPECT_EQ(FTPRetries.load(), 10);  // reading the settings again does not lower it
}

TEST_F(WalkerConnectTest, UnregisteredMethodFailsNamingIt) {
    TBackendDoubles doubles({3});
    tSyncFTPTraverser walker(6, nullptr);
    TFTPSettings side;
    EXPECT_FALSE(connect(walker, QStringLiteral("S3://u:p@bucket/x"), side, unattended()));
    EXPECT_EQ(walker.LastFTPError, QStringLiteral("No back-end for method 6"));
}

TEST_F(WalkerConnectTest, TimeoutSettingsAreClampedAndRotationNeedsOne) {
    struct TCase {
        const char *Timeout, *Retries, *Rotate;
        int32_t ExpectedTimeout, ExpectedRetries;
        bool ExpectedRotate;
    };
    const TCase cases[] = {
        {"3", "1", "1", 5, 2, true},          {"7000", "0", "yes", 6000, 2, false},
        {nullptr, nullptr, nullptr, 60, 2, false}, {"120", "5", "0", 120, 5, false},
        {"abc", "x", "true", 60, 2, false},
    };
    for (const TCase& c : cases) {
        const auto put = [](const char* name, const char* value, const char* section) {
            if (value)
                WriteSetting(QLatin1String(name), QLatin1String(value), QLatin1String(section));
            else
                DeleteSetting(QLatin1String(name), QLatin1String(section));
        };
        put("FTPTimeout", c.Timeout, "Main");
        put("FTPRetries", c.Retries, "Main");
        put("RotateInParallel", c.Rotate, "ExtraServers");
        LoadFTPTimeoutSettings();
        EXPECT_EQ(FTPTimeout.load(), c.ExpectedTimeout) << (c.Timeout ? c.Timeout : "none");
        EXPECT_EQ(FTPRetries.load(), c.ExpectedRetries) << (c.Retries ? c.Retries : "none");
        EXPECT_EQ(RotateInParallel.load(), c.ExpectedRotate) << (c.Rotate ? c.Rotate : "none");
    }
}

TEST_F(WalkerConnectTest, CustomReplacementsAreLoadedIntoTheWalkersList) {
    SetCustomReplacements(QStringLiteral("\"a\",\"b\",\"\t?\",\"q\""));
    TBackendDoubles doubles({0});
    tSyncFTPTraverser walker(0, nullptr);
    TFTPSettings side;
    side.FTPFlags = 0x10 | 0x100;
    ASSERT_TRUE(connect(walker, QStringLiteral("ftp://u:p@srv/d"), side, unattended()));
    ASSERT_TRUE(walker.ReplacementList);
    EXPECT_EQ(*walker.ReplacementList,
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("?"), QStringLiteral("q")}));
    SetCustomReplacements(QString());
}

TEST_F(WalkerConnectTest, RotationTakesEachAlternativeInTurnAndStartsOverAtTheMainServer) {
    WriteSetting(QStringLiteral("RotateInParallel"), QStringLiteral("1"), QStringLiteral("ExtraServers"));
    presets({QStringLiteral("replace_srv-1=alt1"), QStringLiteral("replace_srv-2=alt2")});
    TBackendDoubles doubles({0});
    TFTPSettings side;
    const QStringList expected{QStringLiteral("srv"), QStringLiteral("alt1"), QStringLiteral("alt2"),
                               QStringLiteral("srv"), QStringLiteral("alt1")};
    const int usingExpected[] = {0, 1, 2, 0, 1};
    for (int i = 0; i < expected.size(); ++i) {
        tSyncFTPTraverser walker(0, nullptr);
        ASSERT_TRUE(connect(walker, QStringLiteral("ftp://u:p@srv/d"), side, unattended())) << i;
        EXPECT_EQ(doubles.Last()->Servers, QStringList{expected[i]}) << i;
        EXPECT_EQ(side.UsingReplacementServer, usingExpected[i]) << i;
        if (i == 3) {
            EXPECT_EQ(side.ServerRotateNumber, 1);  // the counter started over
        }
    }
}

TEST_F(WalkerConnectTest, AlternativeServerTypeSwitchesTheBackEndAndPort) {
    struct TCase {
        int32_t Method;
        const char* Value;
        int32_t ExpectedMethod;
        int32_t ExpectedPort;
    };
    const TCase cases[] = {
        {0, "x,ssh,2222", 3, 2222}, {5, "x,FTP", 0, 21}, {1, "x,ftp,2121", 1, 2121},
        {0, "x,SSH,abc", 3, 21},    {2, "x", 2, 21},     {0, "x,other,99", 0, 99},
    };
    for (const TCase& c : cases) {
        presets({QStringLiteral("replace_srv-1=") + QLatin1String(c.Value)});
        TBackendDoubles doubles;
        tSyncFTPTraverser walker(c.Method, nullptr);
        TFTPSettings side;
        side.FTPPort = 21;
        side.UsingReplacementServer = 1;  // the previous connection ended on the first alternative
        ASSERT_TRUE(connect(walker, QStringLiteral("ftp://u:p@srv/d"), side, unattended())) << c.Value;
        EXPECT_EQ(walker.UseFTPLibrary, c.ExpectedMethod) << c.Value;
        ASSERT_EQ(walker.dmSyncFTP, doubles.Last());
        EXPECT_EQ(doubles.Last()->Method, c.ExpectedMethod) << c.Value;
        EXPECT_EQ(doubles.Last()->FTPSettings.FTPPort, c.ExpectedPort) << c.Value;
        EXPECT_EQ(doubles.Last()->Servers, QStringList{QStringLiteral("x")}) << c.Value;
        EXPECT_EQ(side.UsingReplacementServer, 1);
    }
}

// An alternative WebDAV server must hold the side's folder.
TEST_F(WalkerConnectTest, AlternativeWebDAVServerWithoutTheFolderFails) {
    presets({QStringLiteral("replace_srv-1=x,webdav")});
    TBackendDoubles doubles;
    tSyncFTPTraverser walker(0, nullptr);
    TFTPSettings side;
    side.UsingReplacementServer = 1;
    EXPECT_FALSE(connect(walker, QStringLiteral("ftp://u:p@srv/missing"), side, unattended()));
    EXPECT_EQ(walker.UseFTPLibrary, 4);
    // The message names no internal address.
    EXPECT_EQ(walker.LastFTPError, QStringLiteral("WebDAV Error"));
}

TEST_F(WalkerConnectTest, StoredAlternativeThatIsGoneFailsWithoutRotation) {
    presets({QStringLiteral("replace_srv-1=alt1")});
    TBackendDoubles doubles({0});
    tSyncFTPTraverser walker(0, nullptr);
    TFTPSettings side;
    side.UsingReplacementServer = 2;
    try {
        connect(walker, QStringLiteral("ftp://u:p@srv/d"), side, unattended());
        FAIL() << "no exception";
    } catch (const EZQFTPNotConnected& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Replacement Server Processing Error"));
    }
    EXPECT_EQ(doubles.Last()->CallCounts.value(QStringLiteral("connect")), 0);
}

TEST_F(WalkerConnectTest, LoginFailureEndsAtOnceOrTriesTheNextAlternativeOnTheMainJobThread) {
    presets({QStringLiteral("replace_srv-1=alt1")});
    OpenTestRunLog(dir_.filePath(QStringLiteral("run.log")));
    for (const bool mainJob : {false, true}) {
        TBackendDoubles doubles({0});
        doubles.Seed = [](TBackendDouble& d) {
            d.Raise<EZQFTPProtocolReplyError>(QStringLiteral("connect"), 1, QStringLiteral("530 Login incorrect"));
        };
        TTestRun run(QStringLiteral("L"));
        tSyncFTPTraverser walker(0, &run);
        TFTPSettings side;
        TOptions o = unattended();
        o.isMainJobThread = mainJob;
        const bool ok = connect(walker, QStringLiteral("ftp://u:p@srv/d"), side, o);
        TBackendDouble& d = *doubles.Last();
        if (!mainJob) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(d.CallCounts.value(QStringLiteral("connect")), 1);
            EXPECT_EQ(walker.LastFTPError, QStringLiteral("530 Login incorrect"));
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(d.Servers, (QStringList{QStringLiteral("srv"), QStringLiteral("alt1")}));
            EXPECT_EQ(side.UsingReplacementServer, 1);
        }
    }
    const QString log = QString::fromUtf8(CloseTestRunLog(dir_.filePath(QStringLiteral("run.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("FTP Exception (3): EZQFTPProtocolReplyError 530 Login incorrect @ ")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Using extra server 1")));
}

// An unattended run has the failure's own line and no advice for a person.
TEST_F(WalkerConnectTest, S3LoginFailureOfAnUnattendedRunWritesNoHint) {
    OpenTestRunLog(dir_.filePath(QStringLiteral("run.log")));
    TBackendDoubles doubles({6});
    doubles.Seed = [](TBackendDouble& d) {
        d.Raise<EZQFTPProtocolReplyError>(QStringLiteral("connect"), 1, QStringLiteral("403 Forbidden"));
    };
    TTestRun run(QStringLiteral("S"));
    tSyncFTPTraverser walker(6, &run);
    TFTPSettings side;
    EXPECT_FALSE(connect(walker, QStringLiteral("S3://k:s@bucket/x"), side, unattended()));
    const QString log = QString::fromUtf8(CloseTestRunLog(dir_.filePath(QStringLiteral("run.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("403 Forbidden"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Login failed. Please check your S3 access details."))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Sign Up"))) << log.toStdString();
    EXPECT_EQ(doubles.Last()->FTPSettings.FTPFlags & 0x1, 0x1);  // S3 names are UTF-8
}

TEST_F(WalkerConnectTest, MissingCredentialsWithoutAPromptComeFromTheRunOrRaise) {
    TBackendDoubles doubles({0});
    {
        tSyncFTPTraverser walker(0, nullptr);
        TFTPSettings side;
        EXPECT_THROW(connect(walker, QStringLiteral("ftp://srv/d"), side, attended(false)),
                     ZQFTPPasswordMissingException);
        EXPECT_EQ(doubles.Last()->CallCounts.value(QStringLiteral("connect")), 0);
    }
    TTestRun run(QStringLiteral("C"));
    {
        tSyncFTPTraverser walker(0, &run);
        TFTPSettings side;
        EXPECT_THROW(connect(walker, QStringLiteral("ftp://srv/d"), side, attended(false)),
                     ZQFTPPasswordMissingException);
    }
    run.mainthread_user = QStringLiteral("earlier");
    run.mainthread_pass = QStringLiteral("typed");
    tSyncFTPTraverser walker(0, &run);
    TFTPSettings side;
    ASSERT_TRUE(connect(walker, QStringLiteral("ftp://srv/d"), side, attended(false)));
    EXPECT_EQ(doubles.Last()->LastUser, "earlier");
    EXPECT_EQ(doubles.Last()->LastPassword, "typed");
}

TEST_F(WalkerConnectTest, PromptAnswersAreUsedAndReturnedACancelledPromptFails) {
    TBackendDoubles doubles({0});
    TTestRun run(QStringLiteral("A"));
    TScriptedPrompt prompt;
    SetRemoteSettingsPrompt(&prompt);
    {
        QString user, password;
        TOptions o = attended(true);
        o.User = &user;
        o.Password = &password;
        tSyncFTPTraverser walker(0, &run);
        TFTPSettings side;
        ASSERT_TRUE(connect(walker, QStringLiteral("ftp://srv/d"), side, o));
        EXPECT_EQ(prompt.Shown, 1);
        EXPECT_EQ(doubles.Last()->LastUser, "alice");  // trimmed
        EXPECT_EQ(user, QStringLiteral("alice"));
        EXPECT_EQ(password, QStringLiteral("secret"));
        EXPECT_EQ(run.mainthread_user, QStringLiteral("alice"));
        EXPECT_EQ(run.mainthread_pass, QStringLiteral("secret"));
    }
    prompt.Answer = false;
    for (TRemoteSettingsPrompt* installed : {static_cast<TRemoteSettingsPrompt*>(&prompt),
                                             static_cast<TRemoteSettingsPrompt*>(nullptr)}) {
        SetRemoteSettingsPrompt(installed);
        tSyncFTPTraverser walker(0, nullptr);
        TFTPSettings side;
        EXPECT_FALSE(connect(walker, QStringLiteral("ftp://srv/d"), side, attended(true)));
        EXPECT_EQ(walker.LastFTPError, QStringLiteral("User name or password is missing"));
        EXPECT_EQ(doubles.Last()->CallCounts.value(QStringLiteral("connect")), 0);
    }
}

// A worker thread that is not one of the program's own threads cannot show the dialog: its
// prompt counts as cancelled, and no credentials of an earlier prompt go to its server.
TEST_F(WalkerConnectTest, WorkerWithoutThreadObjectDoesNotReuseAnEarlierAnswer) {
    TBackendDoubles doubles({0});
    TScriptedPrompt prompt;
    SetRemoteSettingsPrompt(&prompt);
    {
        tSyncFTPTraverser walker(0, nullptr);
        TFTPSettings side;
        ASSERT_TRUE(connect(walker, QStringLiteral("ftp://first/d"), side, attended(true)));
        ASSERT_EQ(prompt.Shown, 1);
    }
    bool ok = true;
    QString error;
    int connects = -1;
    QByteArray sentUser;
    std::thread worker([&] {
        tSyncFTPTraverser walker(0, nullptr);
        TFTPSettings side;
        ok = connect(walker, QStringLiteral("ftp://second/d"), side, attended(true));
        error = walker.LastFTPError;
        connects = doubles.Last()->CallCounts.value(QStringLiteral("connect"));
        sentUser = doubles.Last()->LastUser;
    });
    worker.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, QStringLiteral("User name or password is missing"));
    EXPECT_EQ(connects, 0);
    EXPECT_TRUE(sentUser.isEmpty());
    EXPECT_EQ(prompt.Shown, 1);
}

TEST_F(WalkerConnectTest, SharedCredentialsFillAMissingUser) {
    SharedCredentials = true;
    SetGlobalCredentials(QStringLiteral("g"), QStringLiteral("gpw"));
    struct TCase {
        const char* URL;
        const char* User;
        const char* Password;
    };
    for (const TCase& c : {TCase{"ftp://srv/d", "g", "gpw"}, TCase{"ftp://g@srv/d", "g", "gpw"},
                           TCase{"ftp://bob:pw@srv/d", "bob", "pw"}, TCase{"ftp://g:own@srv/d", "g", "own"}}) {
        TBackendDoubles doubles({0});
        tSyncFTPTraverser walker(0, nullptr);
        TFTPSettings side;
        ASSERT_TRUE(connect(walker, QLatin1String(c.URL), side, unattended())) << c.URL;
        EXPECT_EQ(doubles.Last()->LastUser, QByteArray(c.User)) << c.URL;
        EXPECT_EQ(doubles.Last()->LastPassword, QByteArray(c.Password)) << c.URL;
    }
}

// ---- The preparation's walker for a URL side.

TEST_F(WalkerConnectTest, CreateTraverserConnectsARemoteSide) {
    TBackendDoubles doubles({0});
    TTestRun run(QStringLiteral("W"));
    run.RunningUnattended = true;
    run.Subfolders = true;
    run.AutoResume = true;
    run.AdjustCase = true;
    TFTPSettings side;
    QString user, password;
    auto walker = run.CreateTraverser(QStringLiteral("ftp://u:p@srv/data"), side, &user, &password, true, false, true,
                                      false, true, false, true, true, false);
    auto* ftp = dynamic_cast<tSyncFTPTraverser*>(walker.get());
    ASSERT_NE(ftp, nullptr);
    EXPECT_TRUE(ftp->dmSyncFTP->FTPConnected());
    EXPECT_TRUE(ftp->IncludeSubfolders);
    EXPECT_EQ(ftp->Profile, &run);
    EXPECT_TRUE(run.AutoResume);  // the server renames

    // A destination on a server that cannot rename runs without what needs renaming.
    doubles.Seed = [](TBackendDouble& d) { d.CanRename = false; };
    auto dest = run.CreateTraverser(QStringLiteral("ftp://u:p@srv/data"), side, nullptr, nullptr, false, true, false,
                                    false, true, false, true, true, false);
    ASSERT_NE(dest, nullptr);
    EXPECT_FALSE(run.AutoResume);
    EXPECT_FALSE(run.AdjustCase);
    EXPECT_FALSE(run.CreateEmptyFolders);
}

TEST_F(WalkerConnectTest, CreateTraverserReportsAServerThatCannotBeReached) {
    OpenTestRunLog(dir_.filePath(QStringLiteral("run.log")));
    TBackendDoubles doubles({0});
    doubles.Seed = [](TBackendDouble& d) {
        d.Raise<EZQFTPSocketError>(QStringLiteral("connect"), 0, QStringLiteral("Connection refused"));
    };
    TTestRun run(QStringLiteral("F"));
    run.RunningUnattended = true;
    TFTPSettings side;
    try {
        run.CreateTraverser(QStringLiteral("ftp://u:secretpw@srv/data"), side, nullptr, nullptr, true, false, true,
                            false, true, false, true, true, false);
        FAIL() << "no exception";
    } catch (const EPrepException& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot access "))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\r\n(Connection refused"))) << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains(QStringLiteral(" at "))) << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains(QStringLiteral("secretpw")));
    }
    EXPECT_FALSE(run.LastErrorMsg.isEmpty());
    const QString log = QString::fromUtf8(CloseTestRunLog(dir_.filePath(QStringLiteral("run.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("secretpw")));
}

TEST_F(WalkerConnectTest, CopierPrivateWalkersConnectAndDisconnect) {
    TBackendDoubles doubles({0});
    TTestRun run(QStringLiteral("P"));
    run.RunningUnattended = true;
    run.LeftToRight = true;
    run.RealLeftPath = QStringLiteral("ftp://u:p@srv/data");
    run.RealRightPath = dir_.filePath(QStringLiteral("right"));
    TFileCopyClass copier(&run);
    auto* left = dynamic_cast<tSyncFTPTraverser*>(copier.GetPrivateLeftTraverser(0));
    ASSERT_NE(left, nullptr);
    TBackendDouble* d = doubles.Last();
    EXPECT_TRUE(d->FTPConnected());
    EXPECT_FALSE(d->LastConnectFirstInJob);  // a copier's connection is not the job's first
    ASSERT_NE(copier.GetPrivateRightTraverser(0), nullptr);  // the local side

    copier.DisconnectPrivateTraversers();
    EXPECT_FALSE(d->FTPConnected());
    EXPECT_EQ(d->CallCounts.value(QStringLiteral("disconnect")), 1);
    // A back-end whose disconnect fails leaves the copier quiet.
    d->Raise<EZQFTPSocketError>(QStringLiteral("disconnect"), 0, QStringLiteral("broken pipe"));
    EXPECT_NO_THROW(copier.DisconnectPrivateTraversers());
    copier.FreePrivateTraversers();
}

}  // namespace
