// The three FTP back-ends against the scripted fake server (command order, probes, replies) and
// against proftpd (checksums, folder removal, certificates, resumed uploads).
#include "backends/fake_backend.h"
#include "backends/ftp/ftp_backends.h"
#include "foundation/date_time.h"
#include "foundation/generic_texts.h"
#include "foundation/md5_utils.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"
#include "platform/thread_id.h"
#include "remote/client_certificates.h"
#include "servers/fake_ftp_server.h"
#include "servers/proftpd_server.h"
#include "servers/tunnel_proxy_server.h"
#include "test_settings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <thread>

namespace {

using testservers::TFakeFtpServer;
using testservers::TProftpdServer;
using testservers::TProftpdSuite;

// Default log-in password of Connect. The protocol-log tests also search the log text for it, so
// it must stay a string that would not turn up in a log for some other reason.
const char kPassword[] = "secret-pass";
// Compared in full, not as a fragment: the walker's not-started message must equal it for all
// three methods, and for methods 0 and 2 the exception's message must equal it too.
const QString kNotVerified = QStringLiteral("ERROR: SSL Server unknown - run manually to verify server");

// Method numbers in these tests count from 0: 1 gives the ICS class, 2 the Indy10 class, and 0 as
// well as any other value the CIS class. Tests that cast to TdmSyncFTP_Indy10 rely on this
// mapping.
std::unique_ptr<TFtpBackendCore> MakeFtp(int Method) {
    switch (Method) {
    case 1: return std::make_unique<TdmSyncFTP_ICS>();
    case 2: return std::make_unique<TdmSyncFTP_Indy10>();
    default: return std::make_unique<TdmSyncFTP_CIS>();
    }
}

// Starting point for the tests' settings: passive mode is on and everything not set here keeps the
// default of TFTPSettings. Mode 0 is what the plain fake server gets; the proftpd tests pass 2
// when they want TLS.
TFTPSettings Settings(uint16_t Port, int SecurityMode = 0) {
    TFTPSettings settings;
    settings.FTPPort = Port;
    settings.PassiveMode = true;
    settings.SecurityMode = SecurityMode;
    return settings;
}

// Builds a back-end, hands it the parameters and connects, in that order. Either of the last two
// steps may throw, in which case no back-end is returned and EXPECT_THROW around this call covers
// both. Tests that need a walker attached before connecting, or a different last argument of
// FTPConnect, go through MakeFtp and do the steps themselves.
std::unique_ptr<TFtpBackendCore> Connect(int Method, const QString& Host, const TFTPSettings& Settings,
                                         const QByteArray& User = "user", const QByteArray& Password = kPassword) {
    auto backend = MakeFtp(Method);
    bool forceUtc = false;
    backend->FTPSetParameters("", Host.toLatin1(), User, Password, "", 20000, Settings, false, forceUtc);
    backend->FTPConnect(20000, true, true);
    return backend;
}

// Short form for the fake server: passive mode, no security, and the default user and password.
// The server must outlive the back-end if the test goes on sending commands.
std::unique_ptr<TFtpBackendCore> Connect(int Method, const TFakeFtpServer& Server) {
    return Connect(Method, Server.Host(), Settings(Server.Port()));
}

// The moment is 2012-03-04 05:06:07, which the commands show as 20120304050607. Month, day, hour,
// minute and second are all different, so two swapped fields would change the expected text.
TFileTime Stamp2012() {
    TDateTime t = 0;
    TryEncodeDateTime(2012, 3, 4, 5, 6, 7, 0, t);
    return DateTimeToFileTimeSafe(t);
}

// The commands the server got from Index on.
QStringList CommandsFrom(const TFakeFtpServer& Server, qsizetype Index) { return Server.Commands().mid(Index); }

// ---- Times: the probe and the three ways of setting a time (method 0).

TEST(FtpTimes, ServerKnowingSiteUtimeGetsItWithUtc) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    // Two answers are scripted for the same command: the refusal is for the bare probe sent while
    // connecting, and the 250 is for the full command that FTPSetTimestamp sends later. A 501
    // about the arguments still shows that the server knows the command, which is why the test
    // expects cstDefinitely.
    server.Reply(QStringLiteral("SITE UTIME"), "501 Invalid number of arguments");
    server.Reply(QStringLiteral("SITE UTIME"), "250 Times set");
    server.Reply(QStringLiteral("SITE HELP"), "214 Help");
    auto backend = Connect(0, server);
    // A copy taken before any time is set, so it holds only what connecting sent. The probe is the
    // entry that consists of exactly "SITE UTIME" with no arguments.
    const QStringList commands = server.Commands();
    const qsizetype probe = commands.indexOf(QStringLiteral("SITE UTIME"));
    // indexOf gives -1 when the probe is missing. Both assertions must come before the access to
    // probe + 1, which would otherwise look at the wrong entry or past the end of the list.
    ASSERT_GE(probe, 0);
    ASSERT_LT(probe + 1, commands.size());
    EXPECT_EQ(commands[probe + 1], QStringLiteral("SITE HELP"));
    EXPECT_EQ(backend->FTPCanSetTimestamp(), cstDefinitely);
    EXPECT_TRUE(backend->FTPSetTimestamp("f.txt", Stamp2012(), 0));
    // One time goes in and the command carries it three times, followed by the zone word. With the
    // stamp above, each of the three fields reads 20120304050607.
    EXPECT_EQ(server.Commands().last(),
              QStringLiteral("SITE UTIME f.txt 20120304050607 20120304050607 20120304050607 UTC"));
}

TEST(FtpTimes, ServerListingMfmtIsNotProbedAndGetsMfmt) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    // A multi-line FTP reply: "211-" opens it, the feature lines are indented by a space, and "211
    // " with a blank closes it. The client goes on reading until that closing line.
    server.Reply(QStringLiteral("FEAT"), "211-Features:\n MFMT\n SIZE\n211 End");
    server.Reply(QStringLiteral("MFMT"), "213 Modify=20120304050607; f.txt");
    auto backend = Connect(0, server);
    // The commands are joined into one text so that the search also finds a "SITE UTIME" with
    // arguments behind it. QStringList::contains would match only an entry that is equal as a
    // whole.
    EXPECT_FALSE(server.Commands().join(u'\n').contains(QStringLiteral("SITE UTIME")));
    EXPECT_TRUE(backend->FTPSetTimestamp("f.txt", Stamp2012(), 0));
    EXPECT_EQ(server.Commands().last(), QStringLiteral("MFMT 20120304050607 f.txt"));
}

TEST(FtpTimes, ServerWithoutFeaturesIsTriedOnceWithMdtmPerConnection) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    server.Reply(QStringLiteral("FEAT"), "500 FEAT not understood");
    // The scripted word matches the beginning of a command, so this one refusal answers the "SITE
    // UTIME" probe as well as any other SITE command of the connection.
    server.Reply(QStringLiteral("SITE"), "500 SITE not understood");
    auto backend = Connect(0, server);
    EXPECT_TRUE(backend->Features.isEmpty());
    // cstNot still allows one attempt, while cstNotAtAll allows none. The states go cstNot after
    // connecting, cstNotAtAll after the failed MDTM, and back to cstNot after the reconnect at the
    // end.
    EXPECT_EQ(backend->FTPCanSetTimestamp(), cstNot);
    EXPECT_FALSE(backend->FTPSetTimestamp("f.txt", Stamp2012(), 0));
    EXPECT_EQ(server.Commands().last(), QStringLiteral("MDTM 20120304050607 f.txt"));
    EXPECT_EQ(backend->FTPCanSetTimestamp(), cstNotAtAll);
    // The count is taken after the failed attempt. The second call must return false without
    // sending anything, so the number of commands stays the same.
    const qsizetype sent = server.Commands().size();
    EXPECT_FALSE(backend->FTPSetTimestamp("f.txt", Stamp2012(), 0));
    EXPECT_EQ(server.Commands().size(), sent);
    // Connecting again on the same object forgets the failed attempt, because the new connection
    // may meet a server that behaves differently.
    backend->FTPConnect(20000, true, true);
    EXPECT_EQ(backend->FTPCanSetTimestamp(), cstNot);
}

// ---- UTF-8: a router's server is never switched, every other one is when it lists UTF8.

class FtpUtf8 : public ::testing::TestWithParam<int> {};

TEST_P(FtpUtf8, RouterGreetingSuppressesTheSwitch) {
    // Both passes list UTF8 in the same FEAT reply. The greeting is the only difference, so it
    // alone must decide whether the switch is sent.
    for (const bool router : {true, false}) {
        SCOPED_TRACE(router ? "router" : "other server");
        TFakeFtpServer server;
        ASSERT_TRUE(server.Ready());
        if (router) server.SetGreeting("220 FRITZ!Box FTP server ready");
        server.Reply(QStringLiteral("FEAT"), "211-Features:\n UTF8\n SIZE\n211 End");
        auto backend = Connect(GetParam(), server);
        EXPECT_EQ(server.Commands().contains(QStringLiteral("OPTS UTF8 ON")), !router);
        // Bit 0x1 of FTPFlags has to follow what was agreed with the server: set after a
        // successful switch, clear when the switch was held back.
        EXPECT_EQ((backend->FTPSettings.FTPFlags & 0x1) != 0, !router);
    }
}

// The tests are expanded when the run starts, not at this point, so a TEST_P of the same fixture
// that stands further down runs for the three methods as well.
INSTANTIATE_TEST_SUITE_P(Methods, FtpUtf8, ::testing::Values(0, 1, 2));

// A server that refuses "OPTS UTF8 ON" but takes "OPTS UTF-8 NLST" speaks UTF-8 as well.
TEST_P(FtpUtf8, SecondOptionCommandIsTriedAfterARefusal) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    server.Reply(QStringLiteral("FEAT"), "211-Features:\n UTF8\n211 End");
    // The two scripted beginnings differ in the hyphen. "OPTS UTF8" catches the first command and
    // refuses it, and "OPTS UTF-8" catches only the second form.
    server.Reply(QStringLiteral("OPTS UTF8"), "501 Unknown option");
    server.Reply(QStringLiteral("OPTS UTF-8"), "200 OK");
    auto backend = Connect(GetParam(), server);
    EXPECT_TRUE(server.Commands().contains(QStringLiteral("OPTS UTF-8 NLST")));
    EXPECT_NE(backend->FTPSettings.FTPFlags & 0x1, 0);
    // The walker's names now go on the wire as they are.
    server.SetFile(QString::fromUtf8("\xc3\xbc.txt"), "u");
    // The name is given as the raw bytes C3 BC, the UTF-8 form of the letter under which the
    // server holds the file. If the back-end converted these bytes to another character set, the
    // server would look for a different name and the file would remain.
    backend->FTPDelete("\xc3\xbc.txt");
    EXPECT_FALSE(server.HasFile(QString::fromUtf8("\xc3\xbc.txt")));
}

// ---- Folder changes and removals (method 0, the fake answering every CWD).

TEST(FtpFolders, ChangeDirFollowsRelativeAndAbsoluteFolders) {
    // FTPCurrentDir is the folder as the back-end keeps track of it: "/a" followed by "sub" gives
    // "/a/sub", an absolute path replaces it, and an empty argument means the root. No listing or
    // PWD is compared here, only the tracked value and the final CWD.
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    auto backend = Connect(0, server);
    backend->FTPChangeDir("/a");
    backend->FTPChangeDir("sub");
    EXPECT_EQ(backend->FTPCurrentDir, QByteArray("/a/sub"));
    backend->FTPChangeDir("/b");
    EXPECT_EQ(backend->FTPCurrentDir, QByteArray("/b"));
    backend->FTPChangeDir("");
    EXPECT_EQ(backend->FTPCurrentDir, QByteArray("/"));
    EXPECT_EQ(server.Commands().last(), QStringLiteral("CWD /"));
}

TEST(FtpFolders, RemoveDirChecksForEntriesAndChangesBack) {
    // The entries "." and ".." do not make a folder non-empty. The first listing therefore allows
    // the removal, while the single file in the second one must prevent it.
    const struct {
        const char* Listing;
        bool Empty;
    } cases[] = {{"drwxr-xr-x 2 u g 4096 Mar  4  2012 .\r\ndrwxr-xr-x 3 u g 4096 Mar  4  2012 ..\r\n", true},
                 {"drwxr-xr-x 2 u g 4096 Mar  4  2012 .\r\n-rw-r--r-- 1 u g 5 Mar  4  2012 f.txt\r\n", false}};
    for (const int method : {0, 1, 2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "method " << method << (c.Empty ? ", empty" : ", with a file"));
            TFakeFtpServer server;
            ASSERT_TRUE(server.Ready());
            // The answer to PWD fixes the folder the back-end has to return to. This is why "CWD
            // /here" is looked for below.
            server.Reply(QStringLiteral("PWD"), "257 \"/here\" is the current directory");
            server.SetListing(c.Listing);
            auto backend = Connect(method, server);
            // Taken after connecting, so that the commands of the log-in are left out of the
            // search for CWD and RMD.
            const qsizetype before = server.Commands().size();
            if (c.Empty) {
                backend->FTPRemoveDir("gone");
            } else {
                // The folder counts as not empty, so the method throws and sends no RMD. It must
                // still change back first, which the checks below ask for in both cases.
                EXPECT_THROW(backend->FTPRemoveDir("gone"), EZQFTPFolderNotEmpty);
            }
            const QStringList sent = CommandsFrom(server, before);
            EXPECT_EQ(sent.contains(QStringLiteral("RMD gone")), c.Empty) << sent.join(u'|').toStdString();
            const qsizetype into = sent.indexOf(QStringLiteral("CWD gone"));
            // The way back must come after the way in. Since a missing command has index -1, the
            // comparison of back with into also proves that the return was sent at all.
            const qsizetype back = sent.indexOf(QStringLiteral("CWD /here"));
            EXPECT_GE(into, 0);
            EXPECT_GT(back, into);
        }
    }
}

// ---- Progress of method 2: small uploads report nothing.

TEST(FtpMethod2Progress, UploadsBelow32KiBReportNothing) {
    // The sizes lie on either side of the limit of 32768 bytes: 1000 must give no report, 100000
    // must give some.
    for (const int size : {1000, 100'000}) {
        SCOPED_TRACE(size);
        TFakeFtpServer server;
        ASSERT_TRUE(server.Ready());
        auto backend = Connect(2, server);
        // Declared after the back-end it is attached to, so it is destroyed first and never
        // outlives the pointer it was given.
        TRecordingWalker walker(backend.get());
        QByteArray data(size, 'p');
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        backend->FTPPut(source, nullptr, nullptr, "p.bin", size, 0, nullptr);
        // Checked for both sizes, so a missing report cannot be confused with a missing upload.
        EXPECT_EQ(server.File(QStringLiteral("p.bin")).size(), size);
        EXPECT_EQ(walker.Work.isEmpty(), size < 32768);
        EXPECT_EQ(walker.WorkBegins.isEmpty(), size < 32768);
        if (!walker.Work.isEmpty()) {
            // The last report has to carry the full size, 100000, so that a progress display ends
            // at the end of the file.
            EXPECT_EQ(walker.Work.last().first, size);
        }
    }
}

// ---- Resumed uploads: method 0 restarts with REST before APPE, methods 1 and 2 only append.

class FtpResumedUpload : public ::testing::TestWithParam<int> {};

TEST_P(FtpResumedUpload, SendsTheRestFromTheResumePoint) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    // The letters repeat every 23 bytes. At offset 1000 the pattern stands at 1000 % 23 = 11, the
    // letter L, whereas the file begins with A, so data sent from a wrong offset would not match
    // in the final comparison.
    QByteArray data(5000, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char('A' + i % 23);
    server.SetFile(QStringLiteral("a.bin"), data.left(1000));
    auto backend = Connect(GetParam(), server);
    const qsizetype before = server.Commands().size();
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    // The size argument is that of the whole source, not of the remaining part; the resume point
    // of 1000 is passed separately. The source buffer stands at its beginning, so skipping the
    // first 1000 bytes is up to the back-end.
    backend->FTPPut(source, nullptr, nullptr, "a.bin", data.size(), 1000, nullptr);
    const QStringList sent = CommandsFrom(server, before);
    const qsizetype appe = sent.indexOf(QStringLiteral("APPE a.bin"));
    ASSERT_GE(appe, 0) << sent.join(u'|').toStdString();
    const bool rest = sent.contains(QStringLiteral("REST 1000"));
    // For method 0 the restart must also come before APPE, because REST applies to the transfer
    // command that follows it.
    EXPECT_EQ(rest, GetParam() == 0);
    if (rest) {
        EXPECT_LT(sent.indexOf(QStringLiteral("REST 1000")), appe);
    }
    ASSERT_FALSE(server.Uploads().isEmpty());
    // 5000 bytes less the 1000 already on the server leave 4000 to send. Comparing the whole file
    // afterwards shows that they were joined on at the right place.
    EXPECT_EQ(server.Uploads().last().Data.size(), 4000);
    EXPECT_TRUE(server.File(QStringLiteral("a.bin")) == data);
}

INSTANTIATE_TEST_SUITE_P(Methods, FtpResumedUpload, ::testing::Values(0, 1, 2));

// ---- Listings whose final reply says they were cut short.

class FtpTruncatedListing : public ::testing::TestWithParam<int> {};

TEST_P(FtpTruncatedListing, OnlyTheLowerCaseWordCounts) {
    // The server sends the same complete listing in all three cases and only the closing reply
    // differs. The word is compared with regard to case, so "TRUNCATED" is read as an ordinary
    // success.
    const struct {
        const char* Final;
        bool Raises;
    } cases[] = {{"226 Listing truncated", true}, {"226 Listing TRUNCATED", false}, {"226 Transfer complete", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Final);
        TFakeFtpServer server;
        ASSERT_TRUE(server.Ready());
        server.SetListing("-rw-r--r-- 1 user group 5 Mar  4  2012 a.txt\r\n");
        TFakeFtpServer::TTransfer transfer;
        transfer.Final = c.Final;
        server.SetTransfer(QStringLiteral("LIST"), transfer);
        auto backend = Connect(GetParam(), server);
        if (c.Raises) {
            // Written out with try and catch because the message is checked along with the type.
            // ADD_FAILURE reports the case in which the call returns normally.
            try {
                backend->GetOneListing("", true, false, "", QStringLiteral("LIST"));
                ADD_FAILURE() << "no exception";
            } catch (const EZQFTPIncomplete& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("FTP Listing Truncated"));
            }
        } else {
            backend->GetOneListing("", true, false, "", QStringLiteral("LIST"));
            ASSERT_TRUE(backend->FTPDirectoryListing());
            // An assertion, not an expectation, as the next line reads entry 0 and needs it to
            // exist.
            ASSERT_EQ(backend->FTPDirectoryListing()->Count(), 1);
            EXPECT_EQ((*backend->FTPDirectoryListing())[0].FileName, QStringLiteral("a.txt"));
        }
    }
}

// A PASV reply naming another address: the data connection goes to the server of the control
// connection (the fake listens on 127.0.0.1 only, so a listing arrives only that way).
TEST_P(FtpTruncatedListing, PassiveAddressOfTheReplyIsIgnored) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    server.SetPassiveAddress(QStringLiteral("127.0.0.2"));
    server.SetListing("-rw-r--r-- 1 user group 5 Mar  4  2012 b.txt\r\n");
    auto backend = Connect(GetParam(), server);
    backend->GetOneListing("", true, false, "", QStringLiteral("LIST"));
    ASSERT_TRUE(backend->FTPDirectoryListing());
    ASSERT_EQ(backend->FTPDirectoryListing()->Count(), 1);
    EXPECT_TRUE(server.Commands().contains(QStringLiteral("PASV")));
}

INSTANTIATE_TEST_SUITE_P(Methods, FtpTruncatedListing, ::testing::Values(0, 1, 2));

// ---- Aborting a running download from the progress report.

// A walker that aborts the transfer at its first progress report.
class TAbortingWalker : public TRecordingWalker {
public:
    using TRecordingWalker::TRecordingWalker;
    // The report is recorded before the abort, so the test can see that one arrived. The flag is
    // set before FTPAbort is called, so a further report that comes in during or after the abort
    // does not trigger a second one.
    void BackendWork(int64_t WorkCount, int64_t ResumedFrom, bool CanProcessMessages) override {
        TRecordingWalker::BackendWork(WorkCount, ResumedFrom, CanProcessMessages);
        if (!aborted_) {
            aborted_ = true;
            dmSyncFTP->FTPAbort();
        }
    }

private:
    bool aborted_ = false;
};

class FtpAbort : public ::testing::TestWithParam<int> {};

TEST_P(FtpAbort, EndsTheDownloadAndLeavesTheConnectionAsTheMethodSays) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    // With 4 MiB the transfer is meant to be still under way when the first report arrives; a file
    // that fits into one read would leave nothing to abort.
    server.SetFile(QStringLiteral("big.bin"), QByteArray(4 * 1024 * 1024, 'z'));
    server.SetListing("-rw-r--r-- 1 user group 5 Mar  4  2012 b.txt\r\n");
    auto backend = Connect(GetParam(), server);
    TAbortingWalker walker(backend.get());
    QTemporaryDir dir;
    bool raised = false;
    // All three methods must raise an EZQFTPError. Only method 2 is held to the more specific
    // EZQFTPCanceled and its text.
    try {
        backend->FTPGet("big.bin", dir.filePath(QStringLiteral("big.bin")), true, false);
    } catch (const EZQFTPError& e) {
        raised = true;
        if (GetParam() == 2) {
            EXPECT_TRUE(dynamic_cast<const EZQFTPCanceled*>(&e));
            EXPECT_EQ(e.Message(), txtOperationCanceled());
        }
    }
    EXPECT_TRUE(raised);
    EXPECT_FALSE(walker.Work.isEmpty());
    // Method 1 has no connection left to test, so its run ends here. Methods 0 and 2 must keep
    // theirs and go on to a listing.
    if (GetParam() == 1) {
        // This profile's abort ends the connection with the request.
        EXPECT_FALSE(backend->FTPConnected());
        return;
    }
    // The late reply of the aborted transfer is no answer to the next command.
    backend->GetOneListing("", true, false, "", QStringLiteral("LIST"));
    ASSERT_TRUE(backend->FTPDirectoryListing());
    EXPECT_EQ(backend->FTPDirectoryListing()->Count(), 1);
    // A second exchange on the same connection. If a reply of the aborted download were still
    // waiting, each later command would get the answer of the one before it, and this one would
    // not yield "/".
    EXPECT_EQ(backend->FTPRetrieveCurrentDir(), QByteArray("/"));
}

// Outside a request the abort of method 1 does nothing.
TEST(FtpAbortIdle, Method1KeepsAnIdleConnection) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    auto backend = Connect(1, server);
    // No transfer is running, in contrast to the test above, where the same call during a download
    // closes the connection.
    backend->FTPAbort();
    EXPECT_TRUE(backend->FTPConnected());
    EXPECT_EQ(backend->FTPRetrieveCurrentDir(), QByteArray("/"));
}

INSTANTIATE_TEST_SUITE_P(Methods, FtpAbort, ::testing::Values(0, 1, 2));

// ---- Log-in through an FTP proxy (the fake stands in for the proxy).

TEST(FtpProxy, EachProxyTypeHasItsConversation) {
    // "srv.example" is only passed on in the commands, since the connection goes to ProxyHost.
    // Type 4 packs both log-ins into one USER and one PASS, and with an empty proxy password the
    // "@" behind the server's password disappears too. Type 5 names no target server in its
    // commands.
    const struct {
        int Type;
        const char* ProxyPassword;
        QStringList Commands;
    } cases[] = {
        {1, "pp", {"USER pu", "PASS pp", "USER user@srv.example:2121", "PASS secret-pass"}},
        {2, "pp", {"USER pu", "PASS pp", "SITE srv.example:2121", "USER user", "PASS secret-pass"}},
        {3, "pp", {"USER pu", "PASS pp", "OPEN srv.example:2121", "USER user", "PASS secret-pass"}},
        {4, "pp", {"USER user@pu@srv.example:2121", "PASS secret-pass@pp"}},
        {4, "", {"USER user@pu@srv.example:2121", "PASS secret-pass"}},
        {5, "pp", {"USER pu", "PASS pp", "USER user", "PASS secret-pass"}},
    };
    for (const int method : {0, 2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", proxy type " << c.Type);
            TFakeFtpServer proxy;
            ASSERT_TRUE(proxy.Ready());
            // Scripted as "SITE srv", not just "SITE", so that SITE commands sent after the log-in
            // still get the fake server's usual answer.
            proxy.Reply(QStringLiteral("SITE srv"), "220 Connected to srv.example");
            proxy.Reply(QStringLiteral("OPEN"), "220 Connected to srv.example");
            // Port 2121 is the one the proxy is told to connect to. The port actually used for the
            // connection is ProxyPort, set below, so mixing up the two would show in the expected
            // commands.
            TFTPSettings settings = Settings(2121);
            settings.ProxyType = c.Type;
            settings.ProxyHost = "127.0.0.1";
            settings.ProxyPort = proxy.Port();
            settings.ProxyUser = "pu";
            settings.ProxyPassword = c.ProxyPassword;
            auto backend = Connect(method, QStringLiteral("srv.example"), settings);
            EXPECT_TRUE(backend->FTPConnected());
            // Only as many leading commands as the case lists are compared. What follows the
            // log-in, such as FEAT, is left open.
            EXPECT_EQ(proxy.Commands().mid(0, c.Commands.size()), c.Commands);
        }
    }
}

// ---- The AUTH command and other parameters.

TEST(FtpParameters, Method1ChoosesItsAuthCommand) {
    // SSLAuthCmd is looked at only in mode 2, where 2 selects "AUTH SSL" and the values 0 and 1
    // both give "AUTH TLS". In mode 3 the same setting of 2 still gives "AUTH TLS".
    const struct {
        int SecurityMode;
        int SSLAuthCmd;
        const char* Sent;
    } cases[] = {{2, 2, "AUTH SSL"}, {2, 1, "AUTH TLS"}, {2, 0, "AUTH TLS"}, {3, 2, "AUTH TLS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.SecurityMode << "/" << c.SSLAuthCmd);
        TFakeFtpServer server;  // plain only: it refuses the AUTH
        ASSERT_TRUE(server.Ready());
        TFTPSettings settings = Settings(server.Port(), c.SecurityMode);
        settings.SSLAuthCmd = c.SSLAuthCmd;
        EXPECT_THROW(Connect(1, server.Host(), settings), EZQFTPError);
        // The server outlives the failed connection, so its record can still be read. AUTH has to
        // be the very first command, ahead of any user name.
        ASSERT_FALSE(server.Commands().isEmpty());
        EXPECT_EQ(server.Commands().first(), QString::fromLatin1(c.Sent));
    }
}

TEST(FtpParameters, Method2RefusesPortsBeyondTheRange) {
    for (const bool proxy : {false, true}) {
        TdmSyncFTP_Indy10 backend;
        // 65536 is one above the highest TCP port, 65535. It is put into the server's port in the
        // first pass and the proxy's in the second, and FTPSetParameters must reject it by itself,
        // as no connection is attempted.
        TFTPSettings settings;
        (proxy ? settings.ProxyPort : settings.FTPPort) = 65536;
        bool forceUtc = false;
        EXPECT_THROW(backend.FTPSetParameters("", "h", "u", "p", "", 1000, settings, false, forceUtc), ERangeError);
    }
}

// Method 1 through SOCKS 4, 4A, 5 and HTTP tunnels: the control and every data connection go
// through the proxy to the server.
TEST(FtpProxy, Method1TunnelsEveryConnection) {
    using testservers::TTunnelProxyServer;
    // Types 2 and 3 talk to the same kind of test proxy. The last row differs from the one before
    // it only in Accepted, which makes the client send a password the proxy does not expect.
    const struct {
        const char* Name;
        int Type;
        TTunnelProxyServer::TKind Kind;
        QByteArray User, Password;
        bool Accepted;
    } cases[] = {
        {"SOCKS 4", 2, TTunnelProxyServer::TKind::Socks4, "pu", "", true},
        {"SOCKS 4A", 3, TTunnelProxyServer::TKind::Socks4, "pu", "", true},
        {"SOCKS 5", 4, TTunnelProxyServer::TKind::Socks5, "", "", true},
        {"SOCKS 5 with log-in", 4, TTunnelProxyServer::TKind::Socks5, "pu", "pp", true},
        {"HTTP", 5, TTunnelProxyServer::TKind::Http, "", "", true},
        {"HTTP with log-in", 5, TTunnelProxyServer::TKind::Http, "pu", "pp", true},
        {"HTTP, wrong password", 5, TTunnelProxyServer::TKind::Http, "pu", "pp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeFtpServer server;
        ASSERT_TRUE(server.Ready());
        server.SetFile(QStringLiteral("t.bin"), QByteArray(100000, 't'));
        // SOCKS 4 carries a user name but no password, so the proxy cannot be set up to demand a
        // log-in there. The name is nevertheless sent and is checked through Users at the end.
        const bool needsLogin = c.Kind != TTunnelProxyServer::TKind::Socks4 && !c.User.isEmpty();
        TTunnelProxyServer proxy(c.Kind, needsLogin ? c.User : QByteArray(), needsLogin ? c.Password : QByteArray());
        ASSERT_TRUE(proxy.Ready());
        TFTPSettings settings = Settings(server.Port());
        settings.PassiveMode = false;  // a tunnel carries passive data connections anyway
        settings.ProxyType = c.Type;
        settings.ProxyHost = "127.0.0.1";
        settings.ProxyPort = proxy.Port();
        settings.ProxyUser = c.User;
        settings.ProxyPassword = c.Accepted ? c.Password : QByteArray("wrong");
        if (!c.Accepted) {
            EXPECT_THROW(Connect(1, server.Host(), settings), EZQFTPError);
            // Without a connection there is nothing to download, and the checks on the tunnel
            // targets do not apply.
            continue;
        }
        auto backend = Connect(1, server.Host(), settings);
        QByteArray data;
        QBuffer sink(&data);
        sink.open(QIODevice::WriteOnly);
        backend->FTPGet("t.bin", sink, false);
        EXPECT_EQ(data.size(), 100000);
        const QString target = QStringLiteral("127.0.0.1:%1").arg(server.Port());
        const QStringList targets = proxy.Targets();
        // One download needs exactly two tunnels, the control connection first and then one data
        // connection. The second goes to the same address but to another port, the one the server
        // announced for the data.
        ASSERT_EQ(targets.size(), 2) << targets.join(u' ').toStdString();
        EXPECT_EQ(targets[0], target);
        EXPECT_TRUE(targets[1].startsWith(QStringLiteral("127.0.0.1:")));
        EXPECT_NE(targets[1], target);
        if (!c.User.isEmpty()) {
            // value(0) gives an empty string when no user was recorded, so the comparison fails
            // properly where an index access would go out of range.
            EXPECT_EQ(proxy.Users().value(0), QString::fromLatin1(c.User));
        }
    }
}

// ---- Time-outs.

TEST(FtpTimeouts, EachMethodRoundsItsOwnWay) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    // Method 0 raises values below 1000 to 1000 and leaves others alone, so 1001 stays 1001.
    // Method 1 works in whole seconds, rounded down but at least one: 2500 becomes 2000 and 800
    // becomes 1000. Method 2 takes the value as given.
    const struct {
        int Method;
        uint32_t Given;
        int Milliseconds;
    } cases[] = {{0, 500, 1000}, {0, 1000, 1000}, {0, 1001, 1001}, {1, 2500, 2000},
                 {1, 800, 1000},  {1, 1000, 1000}, {2, 500, 500},   {2, 2500, 2500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.Method << ", " << c.Given);
        auto backend = Connect(c.Method, server);
        backend->SetFTPTimeout(c.Given);
        EXPECT_EQ(backend->ClientTimeoutMs(), c.Milliseconds);
        ASSERT_TRUE(backend->Client());
        // The value has to reach the client that is already connected, not just the back-end's own
        // field.
        EXPECT_EQ(backend->Client()->ReadTimeout(), c.Milliseconds);
    }
    // Without a connection as well the value is kept in seconds: 2500 / 1000 gives 2, and 800,
    // which would give 0, is raised to 1.
    TdmSyncFTP_ICS ics;
    ics.SetFTPTimeout(2500);
    EXPECT_EQ(ics.TimeoutSeconds(), 2);
    ics.SetFTPTimeout(800);
    EXPECT_EQ(ics.TimeoutSeconds(), 1);
}

// ---- Method 1: failures carry the step's name; the log shows commands but no password.

// Runs Work on a thread of its own with its own protocol log; returns the log's text.
QString WithThreadLog(const std::function<void()>& Work) {
    // The text is read before this folder disappears at the end of the function. Base name and
    // switch are shared settings, so they are saved here and put back after the worker has ended.
    // Work must not let an exception out, because one that leaves a thread function ends the whole
    // program.
    QTemporaryDir dir;
    const QString savedBase = ProtocolLogBaseName();
    const bool savedOn = ProtocolLogOn;
    SetProtocolLogBaseName(dir.filePath(QStringLiteral("protocol.log")));
    ProtocolLogOn = true;
    uint32_t id = 0;
    std::thread worker([&] {
        id = CurrentThreadId();
        Work();
        // Closed by the thread that wrote it, before it ends, so that the complete text is in the
        // file when it is read below.
        if (ThreadLogOpen) ThreadLog.Close();
    });
    worker.join();
    ProtocolLogOn = savedOn;
    SetProtocolLogBaseName(savedBase);
    // The file name is made of the base name, the worker's id and a second ".log", for example
    // "protocol.log.thread1234.log" for id 1234. The id may be read here because join has already
    // returned. If nothing was logged and no file exists, the result is an empty string.
    QFile log(dir.filePath(QStringLiteral("protocol.log.thread%1.log").arg(id)));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

TEST(FtpMethod1, FailedDownloadWithReply426IsAReadTimeoutNamingTheStep) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    server.SetFile(QStringLiteral("x.bin"), QByteArray(3000, 'x'));
    // The data itself arrives, but the closing reply reports an aborted transfer. The download
    // must fail because of that reply alone.
    TFakeFtpServer::TTransfer transfer;
    transfer.Final = "426 Connection closed; transfer aborted.";
    server.SetTransfer(QStringLiteral("RETR"), transfer);
    QTemporaryDir dir;
    std::vector<QString> messages;
    // Two overloads are tried on the same connection: the one writing to a stream names its step
    // "FTPGet", the one writing to a file "FTPGet2". The second attempt also shows that the
    // connection can still be used after the first failure.
    const QString log = WithThreadLog([&] {
        auto backend = Connect(1, server);
        QByteArray data;
        QBuffer stream(&data);
        stream.open(QIODevice::WriteOnly);
        try {
            backend->FTPGet("x.bin", stream, false);
        } catch (const EZQFTPReadTimeout& e) {
            messages.push_back(e.Message());
        }
        try {
            backend->FTPGet("x.bin", dir.filePath(QStringLiteral("x.bin")), true, false);
        } catch (const EZQFTPReadTimeout& e) {
            messages.push_back(e.Message());
        }
    });
    // Each download adds a message only if it raised the expected type, so two entries mean that
    // both did. The index accesses below depend on it.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], QStringLiteral("FTPGet: 426 Connection closed; transfer aborted."));
    EXPECT_EQ(messages[1], QStringLiteral("FTPGet2: 426 Connection closed; transfer aborted."));
    // The command's name is logged, but its argument is replaced by dots, and the last check makes
    // sure that the password does not appear anywhere else in the text.
    EXPECT_TRUE(log.contains(QStringLiteral(" SendCommand PASS ..."))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" SendCommand USER user")));
    EXPECT_TRUE(log.contains(QStringLiteral(" REPLY:230")));
    EXPECT_FALSE(log.contains(QString::fromLatin1(kPassword)));
}

// Method 0 logs each reply it reads and the feature list; method 2 logs where a passive data
// connection was announced and where it really goes.
TEST(FtpProtocolLog, RepliesFeaturesAndPassiveAddresses) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    // The announced address differs from the one the server listens on, so the log of method 2 has
    // two different addresses to show.
    server.SetPassiveAddress(QStringLiteral("127.0.0.2"));
    server.SetListing("-rw-r--r-- 1 user group 5 Mar  4  2012 b.txt\r\n");
    const QString method0 = WithThreadLog([&] {
        auto backend = Connect(0, server);
        backend->GetOneListing("", true, false, "", QStringLiteral("LIST"));
    });
    EXPECT_TRUE(method0.contains(QStringLiteral(" SOCKET REPLY:230 User logged in"))) << method0.toStdString();
    EXPECT_TRUE(method0.contains(QStringLiteral("Features:")));
    EXPECT_FALSE(method0.contains(QString::fromLatin1(kPassword)));
    const QString method2 = WithThreadLog([&] {
        auto backend = Connect(2, server);
        backend->GetOneListing("", true, false, "", QStringLiteral("LIST"));
    });
    EXPECT_TRUE(method2.contains(QStringLiteral("PASV Result, VIP=127.0.0.2, Port="))) << method2.toStdString();
    EXPECT_TRUE(method2.contains(QStringLiteral("     changed VIP=127.0.0.1")));
}

// ---- Method 2: IPv6 on the second attempt; the configured delete command.

TEST(FtpMethod2, ServerOnIPv6OnlyIsReachedOnTheSecondAttempt) {
    TFakeFtpServer server(TFakeFtpServer::TFamily::IPv6);
    // Skipped, not failed, where the machine has no IPv6 loopback, since the back-end is not at
    // fault then.
    if (!server.Ready()) GTEST_SKIP() << "no IPv6 loopback here";
    auto backend = MakeFtp(2);
    auto* indy = static_cast<TdmSyncFTP_Indy10*>(backend.get());
    bool forceUtc = false;
    backend->FTPSetParameters("", "::1", "user", kPassword, "", 20000, Settings(server.Port()), false, forceUtc);
    backend->FTPConnect(20000, true, true);
    EXPECT_TRUE(backend->FTPConnected());
    // The back-end counts two attempts while the server has seen only one connection, so the first
    // attempt did not reach it.
    EXPECT_EQ(indy->ConnectAttempts, 2);
    EXPECT_EQ(server.Connections(), 1);
    // Data goes over EPSV on an IPv6 control connection.
    server.SetListing("-rw-r--r-- 1 user group 5 Mar  4  2012 v6.txt\r\n");
    backend->GetOneListing("", true, false, "", QStringLiteral("LIST"));
    EXPECT_TRUE(server.Commands().contains(QStringLiteral("EPSV")));
}

TEST(FtpMethod2, DeleteUsesTheConfiguredCommand) {
    QTemporaryDir dir;
    // Has to come before WriteSetting, so that the command configured below goes into the test's
    // own settings. DropTestSettings at the end is its counterpart.
    UseTestSettings(dir);
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    server.Reply(QStringLiteral("SITE RMF"), "250 Removed");
    auto backend = Connect(2, server);
    // Written after connecting, so the command must be looked up at the moment of deletion. The
    // blanks around it are removed, otherwise the text sent would not be exactly "SITE RMF x.txt".
    WriteSetting(QStringLiteral("FTPDelete"), QStringLiteral(" SITE RMF "), QStringLiteral("Main"));
    backend->FTPDelete("x.txt");
    EXPECT_EQ(server.Commands().last(), QStringLiteral("SITE RMF x.txt"));
    // An empty setting brings back the standard DELE.
    WriteSetting(QStringLiteral("FTPDelete"), QString(), QStringLiteral("Main"));
    server.SetFile(QStringLiteral("y.txt"), "y");
    backend->FTPDelete("y.txt");
    EXPECT_EQ(server.Commands().last(), QStringLiteral("DELE y.txt"));
    DropTestSettings();
}

// A server that announces the size, sends data and hangs up without a final reply: the download
// counts only when all announced bytes arrived; without an announcement the file's presence does.
TEST(FtpMethod2, HangUpAfterTheDataCountsOnlyWithAllAnnouncedBytes) {
    QByteArray data(5000, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i % 251);
    // SendBytes of -1 sends the whole file. In the second case 1000 of 5000 announced bytes arrive
    // and the download fails; in the third the same 1000 bytes are accepted, because the reply
    // named no size to compare them with.
    const struct {
        const char* Name;
        QByteArray Preliminary;
        qint64 SendBytes;
        bool Succeeds;
    } cases[] = {{"all announced bytes", "150 Opening BINARY mode data connection for big.bin (5000 bytes)", -1, true},
                 {"a fifth of them", "150 Opening BINARY mode data connection for big.bin (5000 bytes)", 1000, false},
                 {"no size announced", "150 Opening BINARY mode data connection for big.bin", 1000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeFtpServer server;
        ASSERT_TRUE(server.Ready());
        server.SetFile(QStringLiteral("big.bin"), data);
        TFakeFtpServer::TTransfer transfer;
        transfer.Preliminary = c.Preliminary;
        transfer.SendBytes = c.SendBytes;
        transfer.HangUp = true;
        server.SetTransfer(QStringLiteral("RETR"), transfer);
        auto backend = Connect(2, server);
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("big.bin"));
        if (c.Succeeds) {
            EXPECT_NO_THROW(backend->FTPGet("big.bin", local, true, false));
        } else {
            EXPECT_THROW(backend->FTPGet("big.bin", local, true, false), EZQFTPConnClosedGracefully);
        }
        QFile f(local);
        // The local file is there after a failed download too, and holds exactly what arrived:
        // 1000 bytes in the second case.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == data.left(c.SendBytes < 0 ? data.size() : c.SendBytes));
    }
}

// ---- Method 2: the further proxy kinds.

TEST(FtpProxy, Method2FirewallAndBorderManagerConversations) {
    // Type 6 puts the proxy's user behind a blank, and type 7 joins both log-ins with "$", the
    // proxy's part first. ACCT is sent only when the password is answered with 332. FEAT closes
    // each list to show that nothing else is sent between the log-in and the feature request.
    const struct {
        int Type;
        const char* PassReply;  // the proxy's answer to the password (empty: the default 230)
        QStringList Commands;
    } cases[] = {
        {6, "", {"USER user@srv.example:2121 pu", "PASS secret-pass", "FEAT"}},
        {6, "332 Need account for login", {"USER user@srv.example:2121 pu", "PASS secret-pass", "ACCT pp", "FEAT"}},
        {7, "", {"USER pu$user$srv.example:2121", "PASS pp$secret-pass", "FEAT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "proxy type " << c.Type << " " << c.PassReply);
        TFakeFtpServer proxy;
        ASSERT_TRUE(proxy.Ready());
        if (*c.PassReply) proxy.Reply(QStringLiteral("PASS"), c.PassReply);
        proxy.Reply(QStringLiteral("ACCT"), "230 Logged in");
        TFTPSettings settings = Settings(2121);
        settings.ProxyType = c.Type;
        settings.ProxyHost = "127.0.0.1";
        settings.ProxyPort = proxy.Port();
        settings.ProxyUser = "pu";
        settings.ProxyPassword = "pp";
        // Declared outside the lambda because it is created on the worker thread and checked here
        // after that thread has ended.
        std::unique_ptr<TFtpBackendCore> backend;
        const QString log = WithThreadLog([&] { backend = Connect(2, QStringLiteral("srv.example"), settings); });
        EXPECT_TRUE(backend->FTPConnected());
        EXPECT_EQ(proxy.Commands().mid(0, c.Commands.size()), c.Commands);
        // Neither the account's nor the proxy's password reaches the log.
        for (const char* secret : {"secret-pass", "ACCT pp", "pp$"})
            EXPECT_FALSE(log.contains(QLatin1String(secret))) << secret;
    }
}

// Type 8: an HTTP proxy carries the control and every data connection; the log-in is the direct one.
TEST(FtpProxy, Method2HttpProxyTunnelsEveryConnection) {
    using testservers::TTunnelProxyServer;
    const struct {
        const char* Name;
        QByteArray User, Password;
        bool Accepted;
    } cases[] = {
        {"without log-in", "", "", true},
        {"with log-in", "pu", "pp", true},
        {"wrong password", "pu", "pp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeFtpServer server;
        ASSERT_TRUE(server.Ready());
        server.SetFile(QStringLiteral("t.bin"), QByteArray(100000, 't'));
        TTunnelProxyServer proxy(TTunnelProxyServer::TKind::Http, c.User, c.Password);
        ASSERT_TRUE(proxy.Ready());
        TFTPSettings settings = Settings(server.Port());
        settings.ProxyType = 8;
        settings.ProxyHost = "127.0.0.1";
        settings.ProxyPort = proxy.Port();
        settings.ProxyUser = c.User;
        settings.ProxyPassword = c.Accepted ? c.Password : QByteArray("wrong");
        if (!c.Accepted) {
            EXPECT_THROW(Connect(2, server.Host(), settings), EZQFTPError);
            // The proxy turns the tunnel down, so no command may have reached the server, not even
            // the user name.
            EXPECT_TRUE(server.Commands().isEmpty());
            continue;
        }
        auto backend = Connect(2, server.Host(), settings);
        // Inside the tunnel the client talks to the server as if directly: plain user and
        // password, with neither the host name nor the proxy's log-in mixed in.
        EXPECT_EQ(server.Commands().mid(0, 2), QStringList({QStringLiteral("USER user"), QStringLiteral("PASS secret-pass")}));
        QByteArray data;
        QBuffer sink(&data);
        sink.open(QIODevice::WriteOnly);
        backend->FTPGet("t.bin", sink, false);
        EXPECT_EQ(data, QByteArray(100000, 't'));
        const QStringList targets = proxy.Targets();
        ASSERT_EQ(targets.size(), 2) << targets.join(u' ').toStdString();
        EXPECT_EQ(targets[0], QStringLiteral("127.0.0.1:%1").arg(server.Port()));
        EXPECT_TRUE(targets[1].startsWith(QStringLiteral("127.0.0.1:")));
        EXPECT_NE(targets[0], targets[1]);
        if (!c.User.isEmpty()) {
            EXPECT_EQ(proxy.Users().value(0), QString::fromLatin1(c.User));
        }
    }
}

// Type 9 wants a log-in of the caller's own making: nothing is sent to anybody.
TEST(FtpProxy, Method2CustomProxyFailsBeforeConnecting) {
    TFakeFtpServer proxy;
    ASSERT_TRUE(proxy.Ready());
    // The same server is entered as the FTP server and as the proxy. A count of zero connections
    // therefore rules out a direct connection as well as one to the proxy.
    TFTPSettings settings = Settings(proxy.Port());
    settings.ProxyType = 9;
    settings.ProxyHost = "127.0.0.1";
    settings.ProxyPort = proxy.Port();
    EXPECT_THROW(Connect(2, proxy.Host(), settings), EZQFTPError);
    EXPECT_EQ(proxy.Connections(), 0);
}

// ---- Status texts.

// A walker whose progress report raises, as a run does when it is stopped.
class TRaisingWalker : public TRecordingWalker {
public:
    using TRecordingWalker::TRecordingWalker;
    // Recorded first, then thrown, at every report and not just the first. The exception passes
    // through the back-end's transfer code on its way to the test.
    void BackendWork(int64_t WorkCount, int64_t ResumedFrom, bool CanProcessMessages) override {
        TRecordingWalker::BackendWork(WorkCount, ResumedFrom, CanProcessMessages);
        throw Exception(QStringLiteral("stopped by the walker"));
    }
};

class FtpRaisingProgress : public ::testing::TestWithParam<int> {};

// The exception goes to the caller unchanged, the transfer's late reply is not taken for the next
// command's, and method 1 shows the exception as "FTP Exception: ".
TEST_P(FtpRaisingProgress, PassesTheExceptionOnAndKeepsTheConnectionInStep) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    server.SetFile(QStringLiteral("big.bin"), QByteArray(1024 * 1024, 'b'));
    // "/home" is a folder the fake server would not name by itself, so finding it below proves
    // that the answer belongs to the PWD and is not left over from the interrupted download.
    server.Reply(QStringLiteral("PWD"), "257 \"/home\" is the current directory");
    auto backend = Connect(GetParam(), server);
    TRaisingWalker walker(backend.get());
    QByteArray data;
    QBuffer sink(&data);
    sink.open(QIODevice::WriteOnly);
    try {
        backend->FTPGet("big.bin", sink, false);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("stopped by the walker"));
    }
    EXPECT_EQ(backend->FTPRetrieveCurrentDir(), QByteArray("/home"));
    EXPECT_EQ(walker.Statuses.contains(QStringLiteral("FTP Exception: stopped by the walker")), GetParam() == 1)
        << walker.Statuses.join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Methods, FtpRaisingProgress, ::testing::Values(0, 1, 2));

// Method 1 shows the client's own failures as "FTP Message: "; a refusing reply is no such failure.
TEST(FtpMethod1, ClientFailuresBecomeFtpMessages) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    // The refusal reaches the caller as an exception, but it must leave the walker's status texts
    // empty.
    server.Reply(QStringLiteral("DELE"), "550 No such file");
    {
        auto backend = Connect(1, server);
        TRecordingWalker walker(backend.get());
        EXPECT_THROW(backend->FTPDelete("missing.txt"), EZQFTPError);
        EXPECT_TRUE(walker.Statuses.isEmpty()) << walker.Statuses.join(u'|').toStdString();
    }
    // Nothing listens on a port that was just free.
    uint16_t port = 0;
    {
        // Started only to get a port number. The end of the block closes the server, and the
        // number is copied out before that.
        TFakeFtpServer gone;
        port = gone.Port();
    }
    auto backend = MakeFtp(1);
    // Attached before FTPConnect, since the status text wanted here is produced by the failing
    // connection attempt itself.
    TRecordingWalker walker(backend.get());
    bool forceUtc = false;
    backend->FTPSetParameters("", "127.0.0.1", "user", kPassword, "", 20000, Settings(port), false, forceUtc);
    EXPECT_THROW(backend->FTPConnect(20000, true, true), EZQFTPError);
    // Exactly one text, so the failure must not be reported twice on its way out. The next check
    // reads that entry.
    ASSERT_EQ(walker.Statuses.size(), 1) << walker.Statuses.join(u'|').toStdString();
    EXPECT_TRUE(walker.Statuses[0].startsWith(QStringLiteral("FTP Message: cannot connect to 127.0.0.1:%1").arg(port)))
        << walker.Statuses[0].toStdString();
}

// ---- proftpd.

// The answer a user gives when asked about the server's certificate.
bool gAcceptCertificate = false;
// Gives the same answer to every question and ignores the arguments. The variable is a plain bool
// without a lock, so the tests change it only while no worker thread is running.
bool AnswerCertificate(const QString&, bool, bool, int) { return gAcceptCertificate; }

class FtpProftpd : public TProftpdSuite<::testing::Test> {
protected:
    // Accepts the server's certificate once, as a user would: its fingerprint is known from then on.
    void MakeServerKnown() {
        const TDecisionCallback saved = DecisionCallback;
        DecisionCallback = &AnswerCertificate;
        gAcceptCertificate = true;
        { auto known = Open(0, 2); }
        DecisionCallback = saved;
        gAcceptCertificate = false;
    }
    std::unique_ptr<TFtpBackendCore> Open(int Method, int SecurityMode = 0) {
        return Connect(Method, QStringLiteral("127.0.0.1"), Settings(server_->Port(), SecurityMode),
                       TProftpdServer::User, TProftpdServer::Pass);
    }
    // Records every command the back-end's client sends from now on (and each reply line it reads
    // into Received when given).
    static void Record(TFtpBackendCore& Backend, QList<QByteArray>& Sent, QList<QByteArray>* Received = nullptr) {
        // Needs a client, so it is called after connecting. The earlier hook is kept and called
        // after recording, so other logging goes on. The lists are held by reference and must
        // outlive the back-end.
        auto previous = Backend.Client()->OnLog;
        Backend.Client()->OnLog = [previous, &Sent, Received](bool IsSent, const QByteArray& Line) {
            if (IsSent) Sent << Line;
            else if (Received) *Received << Line;
            if (previous) previous(IsSent, Line);
        };
    }
};

TEST_F(FtpProftpd, ChecksumsComeFromTheServersDigest) {
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("sub/a.txt"), "hello world\n"));
    // The two methods use different commands and succeed with different codes: XMD5 with a quoted
    // name and 250, MD5 with the bare name and 251. Method 2 is not covered here.
    const struct {
        int Method;
        QByteArray Command;
        QByteArray LastReplyLine;  // how the reply's last line begins
    } cases[] = {{0, "XMD5 \"sub/a.txt\"", "250 "}, {1, "MD5 sub/a.txt", "251 "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Method);
        // Outlive the back-end, whose closing QUIT is recorded too.
        QList<QByteArray> sent, received;
        auto backend = Open(c.Method);
        ASSERT_TRUE(backend->CanGetMD5());
        Record(*backend, sent, &received);
        const TMD5 digest = backend->GetMD5("sub/a.txt");
        EXPECT_TRUE(sent.contains(c.Command)) << sent.join('|').toStdString();
        ASSERT_FALSE(received.isEmpty());
        EXPECT_TRUE(received.last().startsWith(c.LastReplyLine)) << received.join('|').toStdString();
        // The digest of "hello world" including its line feed. The line feed is part of the served
        // file, so leaving it out there would change the value.
        EXPECT_EQ(MD5ArrayToHex(digest).toUpper(), QByteArray("6F5902AC237024BDD0C176CB93063DC4"));
    }
}

TEST_F(FtpProftpd, FolderWithAFileIsNotRemovedAndTheCurrentFolderStays) {
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("full/inside.txt"), "x"));
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("empty/gone.txt"), "x"));
    // WriteServedFile is used to get the folder, and removing its only file leaves it empty.
    ASSERT_TRUE(QFile::remove(QDir(server_->Folder()).filePath(QStringLiteral("empty/gone.txt"))));
    for (const int method : {0, 1, 2}) {
        SCOPED_TRACE(method);
        auto backend = Open(method);
        const QByteArray before = backend->FTPRetrieveCurrentDir();
        try {
            backend->FTPRemoveDir("full");
            ADD_FAILURE() << "no exception";
        } catch (const EZQFTPFolderNotEmpty& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("NOT EMPTY"));
        }
        EXPECT_EQ(backend->FTPRetrieveCurrentDir(), before);
        EXPECT_TRUE(QFileInfo::exists(QDir(server_->Folder()).filePath(QStringLiteral("full/inside.txt"))));
        // The folder exists only once, so it can be removed by one method only, the last of the
        // loop. After a successful removal the current folder has to be restored too.
        if (method == 2) {
            backend->FTPRemoveDir("empty");
            EXPECT_FALSE(QFileInfo::exists(QDir(server_->Folder()).filePath(QStringLiteral("empty"))));
            EXPECT_EQ(backend->FTPRetrieveCurrentDir(), before);
        }
    }
}

TEST_F(FtpProftpd, ResumedUploadEndsEqualToTheSource) {
    QByteArray data(5000, Qt::Uninitialized);
    // As 13 is odd, the sequence runs through all 256 byte values before it repeats. Line feeds,
    // carriage returns and zero bytes are thus included, and a transfer in text mode could damage
    // them and be noticed.
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 13 % 256);
    for (const int method : {0, 1, 2}) {
        SCOPED_TRACE(method);
        // Each method gets a file of its own, so no method starts from what the previous one has
        // completed.
        const QString name = QStringLiteral("resume%1.bin").arg(method);
        ASSERT_TRUE(server_->WriteServedFile(name, data.left(1000)));
        QList<QByteArray> sent;
        auto backend = Open(method);
        Record(*backend, sent);
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        backend->FTPPut(source, nullptr, nullptr, name.toUtf8(), data.size(), 1000, nullptr);
        EXPECT_EQ(sent.contains("REST 1000"), method == 0);
        EXPECT_TRUE(sent.contains("APPE " + name.toUtf8()));
        QFile f(QDir(server_->Folder()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == data);
    }
}

// proftpd takes the "SITE UTIME" form with the three times and " UTC" and stores the time exactly.
TEST_F(FtpProftpd, SiteUtimeFormSetsTheTimeExactly) {
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("utime.txt"), "t"));
    QList<QByteArray> sent;
    auto backend = Open(2);
    // Set by hand so that the SITE UTIME form is used whatever the probe at connecting found out.
    backend->UsesSiteUtime = true;
    Record(*backend, sent);
    EXPECT_TRUE(backend->FTPSetTimestamp("utime.txt", Stamp2012(), 0));
    EXPECT_TRUE(sent.contains("SITE UTIME utime.txt 20120304050607 20120304050607 20120304050607 UTC"));
    // Read from the disk, not through FTP, and compared in UTC, so the test machine's time zone
    // has no influence.
    const QDateTime modified = QFileInfo(QDir(server_->Folder()).filePath(QStringLiteral("utime.txt"))).lastModified();
    EXPECT_EQ(modified.toUTC(), QDateTime(QDate(2012, 3, 4), QTime(5, 6, 7), QTimeZone::utc()));
}

// The self-signed certificate: on a worker thread nobody can vouch for it, so the connection
// fails with the not-started message; once its fingerprint is known, all three log in there.

TEST_F(FtpProftpd, UnknownCertificateStopsWorkersUntilItIsKnown) {
    QTemporaryDir dir;
    UseTestSettings(dir);
    // The test depends on this order: first the certificate is unknown and all methods fail, then
    // it is accepted once, and finally all of them connect without a question.
    ClearKnownSSLServers();
    for (const int method : {0, 1, 2}) {
        SCOPED_TRACE(method);
        QString raised, notStarted;
        bool anyRaised = false;
        int attempts = 0;
        // The connection is made off the main thread on purpose, as that is where nobody can be
        // asked. Results are stored in variables outside and read only after join.
        std::thread worker([&] {
            auto backend = MakeFtp(method);
            TRecordingWalker walker(backend.get());
            walker.Unattended = true;
            bool forceUtc = false;
            backend->FTPSetParameters("", "127.0.0.1", TProftpdServer::User, TProftpdServer::Pass, "", 20000,
                                      Settings(server_->Port(), 2), false, forceUtc);
            try {
                backend->FTPConnect(20000, true, false);
            } catch (const Exception& e) {
                anyRaised = true;
                raised = e.Message();
            }
            // Copied before the walker goes out of scope at the end of the thread function.
            notStarted = walker.NotStartedMsg;
            if (auto* indy = dynamic_cast<TdmSyncFTP_Indy10*>(backend.get())) attempts = indy->ConnectAttempts;
        });
        worker.join();
        EXPECT_TRUE(anyRaised);
        EXPECT_EQ(notStarted, kNotVerified);
        if (method == 2) {
            EXPECT_EQ(attempts, 1) << "a refused certificate is not tried again";
        }
        // Method 1 reports the reason through the not-started message only; the text of its
        // exception is not fixed here.
        if (method != 1) {
            EXPECT_EQ(raised, kNotVerified);
        }
    }

    // Accepted once where the user can answer, the fingerprint goes into "KnownSSLServers".
    const TDecisionCallback saved = DecisionCallback;
    DecisionCallback = &AnswerCertificate;
    gAcceptCertificate = true;
    {
        auto backend = Open(0, 2);
        EXPECT_TRUE(backend->FTPConnected());
    }
    DecisionCallback = saved;
    gAcceptCertificate = false;
    EXPECT_TRUE(ReadSetting(QStringLiteral("KnownSSLServers"), QStringLiteral("Main"))
                    .contains(server_->Fingerprint(), Qt::CaseInsensitive));
    for (const int method : {0, 1, 2}) {
        SCOPED_TRACE(method);
        bool connected = false;
        QString error;
        std::thread worker([&] {
            // The exception has to be caught inside the thread function, where leaving it uncaught
            // would end the program. Its text is kept for the checks after join.
            try {
                auto backend = Open(method, 2);
                connected = backend->FTPConnected() && backend->Client()->TlsActive();
                // The PWD uses the control connection and the listing opens a data connection, so
                // both are shown to work with the known certificate.
                backend->FTPRetrieveCurrentDir();
                backend->GetOneListing("", true, false, "", QStringLiteral("LIST"));
            } catch (const Exception& e) {
                error = e.Message();
            }
        });
        worker.join();
        EXPECT_TRUE(connected) << error.toStdString();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
    ClearKnownSSLServers();
    DropTestSettings();
}

// A certificate accepted for the server as 127.0.0.1 and its port is nobody's word for the same
// server under another name: workers of all three methods stop with the not-started message.
TEST_F(FtpProftpd, AKnownCertificateCountsOnlyForTheHostAndPortItWasAcceptedFor) {
    QTemporaryDir dir;
    UseTestSettings(dir);
    ClearKnownSSLServers();
    MakeServerKnown();
    struct TCase {
        const char* Host;
        bool Accepted;
    };
    // Both names lead to the same server with the same certificate. Only the name differs, so the
    // decision must depend on it and not on the fingerprint alone.
    const TCase cases[] = {{"127.0.0.1", true}, {"localhost", false}};
    for (const int method : {0, 1, 2}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", " << c.Host);
            QString notStarted;
            bool connected = false;
            std::thread worker([&] {
                auto backend = MakeFtp(method);
                TRecordingWalker walker(backend.get());
                walker.Unattended = true;
                TFTPSettings settings = Settings(server_->Port(), 2);
                settings.FTPFlags |= 0x8000;  // IPv4 only: "localhost" is 127.0.0.1 as well
                bool forceUtc = false;
                backend->FTPSetParameters("", c.Host, TProftpdServer::User, TProftpdServer::Pass, "", 20000, settings,
                                          false, forceUtc);
                try {
                    backend->FTPConnect(20000, true, false);
                    connected = backend->FTPConnected();
                } catch (const Exception&) {
                }
                notStarted = walker.NotStartedMsg;
            });
            worker.join();
            EXPECT_EQ(connected, c.Accepted);
            EXPECT_EQ(notStarted, c.Accepted ? QString() : kNotVerified);
        }
    }
    ClearKnownSSLServers();
    DropTestSettings();
}

// Method 1 names the TLS layer's events in the protocol log: its state changes, the finished
// handshake, the server's certificate being judged and the sessions it hands out.
TEST_F(FtpProftpd, Method1LogsTheTlsLayersEvents) {
    QTemporaryDir dir;
    UseTestSettings(dir);
    ClearKnownSSLServers();
    // With the certificate known beforehand, the worker thread can finish the handshake. An
    // unknown one would stop it there and the later events would not be logged.
    MakeServerKnown();
    const QString log = WithThreadLog([&] {
        auto backend = Open(1, 2);
        backend->GetOneListing("", true, false, "", QStringLiteral("LIST"));
    });
    for (const char* line : {" FTP SSL State Change", " FTP SSL Handshake Done", " FTP SSL Verify Peer", " FTP SSL New Session"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << "\n" << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral(" FTP SSL Cert Request"))) << "proftpd asks for no client certificate";
    ClearKnownSSLServers();
    DropTestSettings();
}

// A server that asks for a client certificate during the handshake is named in method 1's log.
TEST(FtpMethod1, AServerAskingForAClientCertificateIsLogged) {
    QTemporaryDir dir;
    const testservers::TSelfSignedCertificate certificate = testservers::MakeSelfSignedCertificate(dir.path());
    // The extra option makes the server ask for a client certificate. That request is part of the
    // handshake, so it is logged although the connection fails afterwards.
    testservers::TTestTLSServer server(dir.path(), certificate.CertificateFile, certificate.KeyFile,
                                       {QStringLiteral("-verify"), QStringLiteral("1")});
    ASSERT_TRUE(server.Ready());
    const QString log = WithThreadLog([&] {
        auto backend = MakeFtp(1);
        bool forceUtc = false;
        // Mode 1 starts the handshake without any FTP command before it, which is what a server
        // that speaks only TLS needs. The shorter limit of 3000 keeps the wait for a greeting that
        // never comes brief.
        backend->FTPSetParameters("", "127.0.0.1", "user", kPassword, "", 3000, Settings(server.Port(), 1), false,
                                  forceUtc);
        // The server speaks no FTP and its certificate is unknown: the connection fails after the
        // handshake.
        EXPECT_THROW(backend->FTPConnect(3000, true, true), Exception);
    });
    EXPECT_TRUE(log.contains(QStringLiteral(" FTP SSL Cert Request"))) << log.toStdString();
}

// Method 2 shows the client's steps and the TLS layer's states from connecting until the first
// listing has been read, and logs the TLS layer's as "SSL Status: ".
TEST_F(FtpProftpd, Method2ShowsStatusTextsUntilTheFirstListing) {
    QTemporaryDir dir;
    UseTestSettings(dir);
    ClearKnownSSLServers();
    MakeServerKnown();
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("s.txt"), "status"));
    for (const int securityMode : {0, 2}) {
        SCOPED_TRACE(securityMode);
        // Three copies of the same growing list, taken after connecting, after the listing and
        // after the download. Comparing the last two shows whether the download added anything.
        QStringList atConnect, afterListing, afterDownload;
        const QString log = WithThreadLog([&] {
            auto backend = MakeFtp(2);
            TRecordingWalker walker(backend.get());
            bool forceUtc = false;
            backend->FTPSetParameters("", "127.0.0.1", TProftpdServer::User, TProftpdServer::Pass, "", 20000,
                                      Settings(server_->Port(), securityMode), false, forceUtc);
            backend->FTPConnect(20000, true, false);
            atConnect = walker.Statuses;
            backend->GetOneListing("", true, false, "", QStringLiteral("LIST"));
            afterListing = walker.Statuses;
            QByteArray data;
            QBuffer sink(&data);
            sink.open(QIODevice::WriteOnly);
            backend->FTPGet("s.txt", sink, false);
            afterDownload = walker.Statuses;
        });
        const std::string shown = atConnect.join(u'|').toStdString();
        EXPECT_TRUE(atConnect.contains(QStringLiteral("Connecting to 127.0.0.1:%1.").arg(server_->Port()))) << shown;
        EXPECT_TRUE(atConnect.contains(QStringLiteral("Connected."))) << shown;
        // Expected in the TLS pass only. In the plain pass the text must be missing from both the
        // status list and the log.
        EXPECT_EQ(atConnect.contains(QStringLiteral("SSL negotiation finished successfully")), securityMode == 2) << shown;
        EXPECT_EQ(log.contains(QStringLiteral(" SSL Status: SSL negotiation finished successfully")), securityMode == 2)
            << log.toStdString();
        EXPECT_TRUE(afterListing.contains(QStringLiteral("Transfer complete."))) << afterListing.join(u'|').toStdString();
        EXPECT_EQ(afterDownload, afterListing) << "nothing is shown after the first listing";
    }
    ClearKnownSSLServers();
    DropTestSettings();
}

// Methods 1 and 2 load a named client certificate whose key is encrypted, with its pass phrase.
TEST_F(FtpProftpd, ClientCertificateWithEncryptedKeyNeedsItsPassPhrase) {
    QTemporaryDir dir;
    UseTestSettings(dir);
    ClearKnownSSLServers();
    // Makes a self-signed certificate and a 2048-bit RSA key in the temporary folder. The -passout
    // option encrypts the key, so it can be loaded only with the word "phrase".
    testservers::OpenSSL({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                          QStringLiteral("rsa:2048"), QStringLiteral("-keyout"), QStringLiteral("key.pem"),
                          QStringLiteral("-out"), QStringLiteral("cert.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=client"), QStringLiteral("-passout"),
                          QStringLiteral("pass:phrase")},
                         dir.path());
    ASSERT_TRUE(QFile::exists(dir.filePath(QStringLiteral("key.pem"))));
    AddClientCertificate(ClientCertificates, QStringLiteral("client"), dir.filePath(QStringLiteral("cert.pem")),
                         dir.filePath(QStringLiteral("key.pem")));
    const TDecisionCallback saved = DecisionCallback;
    // The server's own certificate is unknown here, so it is accepted through the callback.
    // Otherwise the connection would fail for that reason and hide what the pass phrase does.
    DecisionCallback = &AnswerCertificate;
    gAcceptCertificate = true;
    for (const int method : {1, 2}) {
        for (const char* phrase : {"phrase", "wrong"}) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", " << phrase);
            TFTPSettings settings = Settings(server_->Port(), 2);
            settings.CertificateName = "client";
            settings.CertificatePassword = phrase;
            if (QByteArray(phrase) == "phrase") {
                auto backend = Connect(method, QStringLiteral("127.0.0.1"), settings, TProftpdServer::User,
                                       TProftpdServer::Pass);
                EXPECT_TRUE(backend->FTPConnected());
            } else {
                EXPECT_THROW(Connect(method, QStringLiteral("127.0.0.1"), settings, TProftpdServer::User,
                                     TProftpdServer::Pass),
                             EZQFTPError);
            }
        }
    }
    DecisionCallback = saved;
    gAcceptCertificate = false;
    // ClientCertificates is shared by the tests, so the entry is taken out again; its files vanish
    // with the temporary folder.
    RemoveClientCertificate(ClientCertificates, FindClientCertificate(ClientCertificates, QStringLiteral("client")));
    ClearKnownSSLServers();
    DropTestSettings();
}

TEST_F(FtpProftpd, NamedClientCertificateIsRefusedByMethod0Only) {
    QTemporaryDir dir;
    UseTestSettings(dir);
    // The server's certificate file serves as both certificate and key. The test calls
    // FTPSetParameters only and never connects, so the name just has to be found in the list.
    AddClientCertificate(ClientCertificates, QStringLiteral("mine"), server_->CertificateFile(),
                         server_->CertificateFile());
    TFTPSettings settings = Settings(server_->Port(), 2);
    settings.CertificateName = "mine";
    for (const int method : {0, 1, 2}) {
        SCOPED_TRACE(method);
        auto backend = MakeFtp(method);
        bool forceUtc = false;
        const auto set = [&] {
            backend->FTPSetParameters("", "127.0.0.1", TProftpdServer::User, TProftpdServer::Pass, "", 20000, settings,
                                      false, forceUtc);
        };
        if (method == 0) {
            try {
                set();
                ADD_FAILURE() << "no exception";
            } catch (const EZQFTPError& e) {
                // The message counts the methods from 1, so its "Method 1" is method 0 of these
                // tests.
                EXPECT_EQ(e.Message(), QStringLiteral("Client Certificates Not Supported By FTP Method 1"));
            }
        } else {
            EXPECT_NO_THROW(set());
        }
    }
    RemoveClientCertificate(ClientCertificates, FindClientCertificate(ClientCertificates, QStringLiteral("mine")));
    DropTestSettings();
}

}  // namespace
