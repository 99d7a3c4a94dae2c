// The remote walker's names and server paths: the conversion of names into the server's bytes and
// back, full server paths, folder changes and the OpenVMS path form, over the back-end double.
#include "backend_double.h"

#include "platform/file_names.h"
#include "prep/prep_test_profile.h"
#include "remote/remote_settings.h"
#include "remote/sync_ftp_traverser.h"
#include "test_run_log.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <thread>

namespace walker_paths_test {

namespace {

// Both signs are Latin-1 characters, so an ANSI server name can hold them as the single bytes F7
// and D7. With the replacements on they are the local substitutes for ":" and "*", and the tests
// must tell a converted sign from one sent as its own byte.
const QString kDiv = QString(QChar(0x00F7));
const QString kMul = QString(QChar(0x00D7));

// The sleep of the retry waits, recorded instead of slept.
QStringList* sleepLog = nullptr;
std::function<void()> onSleep;
// The hook receives nothing but the milliseconds, so the log and the callback are reached through
// globals that the fixture sets. The wait is logged before onSleep runs, so a callback already
// finds its own entry in the list.
void recordSleep(int32_t Milliseconds) {
    if (sleepLog) *sleepLog << QStringLiteral("sleep %1").arg(Milliseconds);
    if (onSleep) onSleep();
}

// Walkers made here talk to back-end doubles, whose recorded calls and counts show what would have
// gone to a server. The retry count and the sleep hook are process-wide, so TearDown must put them
// back for the tests that follow.
class WalkerPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRetries = FTPRetries.load();
        // Two retries after the first try make three commands at most, the figure the folder
        // change tests count on.
        FTPRetries = 2;
        sleepLog = &Sleeps;
        tSyncFTPTraverser::SetRetrySleep(&recordSleep);
    }
    void TearDown() override {
        tSyncFTPTraverser::SetRetrySleep(nullptr);
        // The global points into this fixture object, which is destroyed after the test, so it
        // must not keep the address.
        sleepLog = nullptr;
        onSleep = nullptr;
        FTPRetries = savedRetries;
    }

    // The back-end is connected directly, without a URL, so a test sets ServerBaseFolder itself
    // where it needs one. A double is seeded as it is made, which is why tests assign doubles.Seed
    // before they call this.
    std::unique_ptr<tSyncFTPTraverser> walkerOf(int32_t Method, int32_t Flags, tSyncProfileBase* Profile = nullptr) {
        auto w = std::make_unique<tSyncFTPTraverser>(Method, Profile);
        w->FTPSettings.FTPFlags = Flags;
        if (w->dmSyncFTP) w->dmSyncFTP->FTPConnect(0, true, true);
        return w;
    }
    // This is the double made last: once a test has made a second walker, it stands for that
    // walker's server and no longer for the first one's.
    TBackendDouble& server() { return *doubles.Last(); }

    TBackendDoubles doubles;
    QStringList Sleeps;
    int32_t savedRetries = 2;
};

// ---- Names

TEST_F(WalkerPathsTest, NamesGoOutAndComeBackInTheServersCharacterSet) {
    // Each row is checked in both directions, so a conversion that loses anything on the way out
    // fails on the way back.
    struct Case {
        const char* Why;
        int32_t Flags;
        QString Local;
        QByteArray Server;
    };
    const QString zhe = QString::fromUtf8("ж.txt");
    const std::vector<Case> cases = {
        {"colon and star replaced", 0x30, QStringLiteral("a") + kDiv + u'b' + kMul + u'c', "a:b*c"},
        {"0x20 alone replaces nothing", 0x20, kDiv + u'x', QByteArray("\xF7x")},
        {"ANSI when every character has a byte", 0, QString::fromUtf8("café"), QByteArray("caf\xE9")},
        {"UTF-8 when ANSI has no byte for one", 0, zhe, zhe.toUtf8()},
        {"a genuine question mark stays in ANSI", 0, QStringLiteral("a?.txt"), "a?.txt"},
        // ANSI would turn the Cyrillic letter into a second "?" and create an item of another name.
        {"a question mark does not make the name lose characters", 0, QString::fromUtf8("a?ж"),
         QString::fromUtf8("a?ж").toUtf8()},
        {"UTF-8 server", 0x1, QString::fromUtf8("café"), QString::fromUtf8("café").toUtf8()},
    };
    // The way back has to work without being told which form was chosen. With flags 0, D0 B6 is
    // valid UTF-8 and is read as the Cyrillic letter, while the lone E9 at the end of "caf\xE9" is
    // not valid UTF-8 and is read as its ANSI character.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        auto w = walkerOf(0, c.Flags);
        EXPECT_EQ(w->WideToFTPCharSet(c.Local), c.Server);
        EXPECT_EQ(w->FTPToWideCharSet(c.Server), c.Local);
    }
}

TEST_F(WalkerPathsTest, ListedColonArrivesAsDivisionSign) {
    auto w = walkerOf(0, 0x30);
    EXPECT_EQ(w->FTPToWideCharSet("x:y"), QStringLiteral("x") + kDiv + u'y');
    EXPECT_EQ(w->FTPToWideCharSet("p*q"), QStringLiteral("p") + kMul + u'q');
    // The flags are changed on a living walker: the conversion looks at them on each call, so the
    // same name now keeps its colon.
    w->FTPSettings.FTPFlags = 0x20;
    EXPECT_EQ(w->FTPToWideCharSet("x:y"), QStringLiteral("x:y"));
}

TEST_F(WalkerPathsTest, UsersPairsApplyOnlyWithTheirFlag) {
    auto w = walkerOf(0, 0x110);
    // The list holds pairs, the local text first and the server's text after it, and a local text
    // may be longer than one character. "a¦b_Q_" goes out as "a|b?" and comes back unchanged.
    w->ReplacementList = std::make_unique<QStringList>(
        QStringList{QString::fromUtf8("¦"), QStringLiteral("|"), QStringLiteral("_Q_"), QStringLiteral("?")});
    EXPECT_EQ(w->WideToFTPCharSet(QString::fromUtf8("a¦b_Q_")), QByteArray("a|b?"));
    EXPECT_EQ(w->FTPToWideCharSet("a|b?"), QString::fromUtf8("a¦b_Q_"));
    // The list is still set, but without the flag it has no effect: "|" stays as listed, and "¦"
    // goes out as its own ANSI byte A6.
    w->FTPSettings.FTPFlags = 0x10;
    EXPECT_EQ(w->FTPToWideCharSet("a|b"), QStringLiteral("a|b"));
    EXPECT_EQ(w->WideToFTPCharSet(QString::fromUtf8("a¦")), QByteArray("a\xA6"));
}

TEST_F(WalkerPathsTest, NameThatIsNotUTF8GoesAsItsBytesOrNotAtAll) {
    // Neither special byte can be part of valid UTF-8 here: FF does not occur in it, and C3 would
    // need a continuation byte where the dot stands.
    const QByteArray bytes("n\xFFx\xC3.txt");
    const QString name = fsname::Decode(bytes);
    ASSERT_TRUE(fsname::HasRawBytes(name));
    for (int32_t method : {0, 1, 2, 3, 11, 12, 13, 14}) {
        SCOPED_TRACE(method);
        for (int32_t flags : {0, 0x1}) {
            auto w = walkerOf(method, flags);
            EXPECT_TRUE(w->ServerTakesRawBytes());
            QByteArray out;
            ASSERT_TRUE(w->TryWideToFTPCharSet(name, out));
            EXPECT_EQ(out, bytes);
            EXPECT_EQ(w->WideToFTPCharSet(name), bytes);
        }
        // Listed back from a UTF-8 server, the name is the local one again.
        EXPECT_EQ(walkerOf(method, 0x1)->FTPToWideCharSet(bytes), name);
    }
    // A server that needs text: the name is refused, never sent altered.
    for (int32_t method : {4, 7, 9}) {
        SCOPED_TRACE(method);
        auto w = walkerOf(method, 0x1);
        EXPECT_FALSE(w->ServerTakesRawBytes());
        // The output starts with old content, so the check below proves that a refused name
        // empties it. A caller that overlooks the result then cannot send a name left from an
        // earlier call.
        QByteArray out("stale");
        EXPECT_FALSE(w->TryWideToFTPCharSet(name, out));
        EXPECT_TRUE(out.isEmpty());
        EXPECT_THROW(w->WideToFTPCharSet(name), EZQFTPError);
        // The refusal concerns the one name and not the method: the same walker still converts a
        // plain name.
        QByteArray plain;
        EXPECT_TRUE(w->TryWideToFTPCharSet(QStringLiteral("plain.txt"), plain));
        EXPECT_EQ(plain, QByteArray("plain.txt"));
    }
}

TEST_F(WalkerPathsTest, ListedNamesGoBackAsTheSameBytes) {
    // Whatever a server lists, the name made of it addresses the same item when sent back.
    const std::vector<QByteArray> listed = {
        "plain.txt", "caf\xE9", "\xD0\xB6.txt", "\xC3\xA9", "a?b", "x:y", "\xF7\xD7", "n\xFFx",
    };
    // The flags cover ANSI and UTF-8 servers, each with and without the replacements. The names
    // mix plain text, ANSI bytes, valid UTF-8, replaceable signs and bytes that are valid in no
    // UTF-8 text.
    for (int32_t flags : {0, 0x1, 0x30, 0x31}) {
        auto w = walkerOf(0, flags);
        for (const QByteArray& b : listed) {
            SCOPED_TRACE(QStringLiteral("flags %1, %2").arg(flags).arg(QString::fromLatin1(b.toHex())).toStdString());
            // The local name may differ from the listed bytes as long as it leads back to them:
            // with 0x30, "x:y" becomes x÷y here and "x:y" again when sent. The bytes F7 D7 would
            // become ÷× and go out as ":*", hence the exception.
            const QString name = w->FTPToWideCharSet(b);
            // With the replacements on, an ANSI server name that already holds the local
            // substitutes cannot be told apart from ":" and "*".
            if ((flags & 0x31) == 0x30 && b == "\xF7\xD7") continue;
            EXPECT_EQ(w->WideToFTPCharSet(name), b);
        }
    }
}

// ---- Server paths

TEST_F(WalkerPathsTest, CompleteFTPPathGivesFullServerPaths) {
    struct Case {
        QString Base, Path, Full;
    };
    const std::vector<Case> cases = {
        {"", "ftp://h/dir/sub/", "/dir/sub"},
        {"/home/joe", "ftp://h/dir/sub/", "/home/joe/dir/sub"},
        {"/home/joe", "/home/joe/dir", "/home/joe/dir"},
        {"/home/joe", "/home/joe", "/home/joe"},
        // Another folder that merely begins with the same letters lies outside the base.
        {"/home/joe", "/home/joey/x", "/home/joe/home/joey/x"},
        {"", "", "/"},
        {"/home/joe", "", "/home/joe"},
        // Only '/' separates: a '\' and a ".." inside a name stay, whatever the name spells.
        {"", "dir\\sub\\", "/dir\\sub\\"},
        {"", "sftp://h/base/x\\..\\..\\victim.txt", "/base/x\\..\\..\\victim.txt"},
        {"/home/joe", "ftp://h/d/a\\b.txt", "/home/joe/d/a\\b.txt"},
        {"/home/joe", "/home/joe/x\\..\\..\\y", "/home/joe/x\\..\\..\\y"},
        // The server's base folder is the profile's own text: its '\' separates.
        {"home\\joe", "ftp://h/d", "home/joe/d"},
        {"", "ftp://user:pw@h", "/"},
        {"", "sftp://h//a//b", "/a/b"},
        {"", "/a/../b", "/b"},
    };
    auto w = walkerOf(0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE((c.Base + u'|' + c.Path).toStdString());
        // One walker serves all rows, so the base must be read on each call and not kept from an
        // earlier one.
        w->ServerBaseFolder = c.Base;
        EXPECT_EQ(w->CompleteFTPPath(c.Path), c.Full);
    }
}

TEST_F(WalkerPathsTest, ServerBasePathMatchesWholeFolders) {
    auto w = walkerOf(0, 0);
    // With no base folder set, each path counts as inside it.
    EXPECT_TRUE(w->ContainsServerBasePath(QStringLiteral("/anything")));
    w->ServerBaseFolder = QStringLiteral("/home/joe");
    EXPECT_TRUE(w->ContainsServerBasePath(QStringLiteral("/home/joe")));
    EXPECT_TRUE(w->ContainsServerBasePath(QStringLiteral("/home/joe/a")));
    EXPECT_FALSE(w->ContainsServerBasePath(QStringLiteral("/home/joey")));
    // The comparison minds case, so a path that differs from the base in nothing but its capitals
    // lies outside.
    EXPECT_FALSE(w->ContainsServerBasePath(QStringLiteral("/HOME/joe/a")));
}

TEST_F(WalkerPathsTest, MakeVAXPathInVMSModeOnly) {
    auto w = walkerOf(0, 0);
    const QString folder = QStringLiteral("/DISK1:[USERS.JOE]/data/2024");
    const QString file = QStringLiteral("/DISK1:[USERS.JOE]/data/report.txt");
    // Outside VMS mode even a path with a disk and brackets passes unchanged.
    EXPECT_EQ(w->MakeVAXPath(folder, false), folder);
    w->VaxMode = true;
    // The folders after the bracket move inside it, joined by dots: "/data/2024" turns [USERS.JOE]
    // into [USERS.JOE.data.2024]. With the second argument true, the last part is a file name and
    // stays behind the bracket.
    EXPECT_EQ(w->MakeVAXPath(folder, false), QStringLiteral("DISK1:[USERS.JOE.data.2024]"));
    EXPECT_EQ(w->MakeVAXPath(file, true), QStringLiteral("DISK1:[USERS.JOE.data]report.txt"));
    EXPECT_EQ(w->MakeVAXPath(QStringLiteral("DISK1:[JOE]"), false), QStringLiteral("DISK1:[JOE]"));
    // Without a bracketed folder there is nothing to build on, so the path is left as it is, even
    // in VMS mode.
    EXPECT_EQ(w->MakeVAXPath(QStringLiteral("/plain/path"), false), QStringLiteral("/plain/path"));
}

// ---- Folder changes

TEST_F(WalkerPathsTest, FolderChangeResultCodes) {
    struct Case {
        const char* Why;
        std::function<void(TBackendDouble&)> Script;
        int32_t Code;
        int Changes;  // folder change commands sent
    };
    // An error raised with call number 0 hits each call of the command, so the number of changes
    // shows how often the walker tried. The 550 refusal ends after one command, while the socket
    // error and the 450 answer use up the first try and both retries.
    const std::vector<Case> cases = {
        {"existing folder", [](TBackendDouble&) {}, 0, 1},
        {"access refused, not retried",
         [](TBackendDouble& d) { d.Raise<EZQFTPProtocolReplyError>("cwd", 0, "550 Permission denied"); }, 5, 1},
        {"socket error, retried twice",
         [](TBackendDouble& d) { d.Raise<EZQFTPSocketError>("cwd", 0, "Socket Error # 10054"); }, 55, 3},
        {"unknown folder", [](TBackendDouble& d) { d.Raise<EZQFTPProtocolReplyError>("cwd", 0, "450 Unknown"); }, 3,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        doubles.Seed = [](TBackendDouble& d) { d.AddFolder(QStringLiteral("/home/joe/dir")); };
        auto w = walkerOf(0, 0);
        w->ServerBaseFolder = QStringLiteral("/home/joe");
        // The script is applied once the walker is connected, so its errors meet the folder change
        // and not the connecting.
        c.Script(server());
        EXPECT_EQ(w->ChangeServerDir(QStringLiteral("ftp://h/dir/")), c.Code);
        // The code is returned and also kept in InOutRes, and the two must agree. ErrorMsg is
        // empty exactly when the code is 0.
        EXPECT_EQ(w->InOutRes, c.Code);
        EXPECT_EQ(server().CallCounts.value("cwd"), c.Changes);
        EXPECT_EQ(server().Calls.filter(QStringLiteral("cwd")).value(0), QStringLiteral("cwd /home/joe/dir"));
        EXPECT_EQ(w->ErrorMsg.isEmpty(), c.Code == 0);
    }
    // The unknown folder of the real server: its "No such file" answer is final on FTP.
    auto w = walkerOf(0, 0);
    // The code is the same 3 as for the 450 answer above, but it is reached with a single command.
    EXPECT_EQ(w->ChangeServerDir(QStringLiteral("/missing")), 3);
    EXPECT_EQ(server().CallCounts.value("cwd"), 1);
}

TEST_F(WalkerPathsTest, AFailedFolderChangeLogsTheFolderWithoutThePassword) {
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("run.log"));
    TTestPrep profile;
    doubles.Seed = [](TBackendDouble& d) { d.Raise<EZQFTPProtocolReplyError>("cwd", 0, "550 Permission denied"); };
    auto w = walkerOf(0, 0, &profile);
    OpenTestRunLog(logPath);
    // The login is part of the path handed in, so the walker has to cut it out before the path
    // reaches the log line.
    EXPECT_EQ(w->ChangeServerDir(QStringLiteral("ftp://joe:s3cret@h/dir/")), 5);
    const QByteArray log = CloseTestRunLog(logPath);
    EXPECT_TRUE(log.contains("FTP Exception (1): 550 Permission denied in ChDir(ftp://h/dir/)")) << log.constData();
    EXPECT_FALSE(log.contains("s3cret"));
}

TEST_F(WalkerPathsTest, FolderChangeRetriesWaitWithoutHoldingTheProfilesLock) {
    TTestPrep profile;
    doubles.Seed = [](TBackendDouble& d) {
        d.AddFolder(QStringLiteral("/d"));
        d.Raise<EZQFTPReadTimeout>("cwd", 1, "Read timed out");
        d.Raise<EZQFTPReadTimeout>("cwd", 2, "Read timed out");
    };
    auto w = walkerOf(0, 0, &profile);
    bool lockFree = false;
    onSleep = [&] {
        // The lock is tried from another thread because its owner could not find out by trying it:
        // a recursive lock would let the owner in again. The join comes before the wait ends, so
        // lockFree is settled when the walker goes on.
        std::thread other([&] {
            lockFree = profile.ChDirCritSec.try_lock();
            if (lockFree) profile.ChDirCritSec.unlock();
        });
        other.join();
    };
    // The double fails the first two changes and lets the third succeed, within the five retries
    // allowed here.
    w->DoFTPChangeDir(QStringLiteral("/d"), 5);
    EXPECT_EQ(server().CallCounts.value("cwd"), 3);
    // Waits of 0 and 1 units; the connection is checked before each new try.
    EXPECT_EQ(Sleeps, QStringList{QStringLiteral("sleep 250")});
    // The connection check shows as "pwd": one before the second try and one before the third.
    EXPECT_EQ(server().CallCounts.value("pwd"), 2);
    EXPECT_TRUE(lockFree);
    EXPECT_TRUE(profile.ChDirCritSec.try_lock());
    profile.ChDirCritSec.unlock();
}

TEST_F(WalkerPathsTest, FolderChangeGivesUpAtCallersBoundAndWhileDetectingTimezone) {
    auto w = walkerOf(0, 0);
    server().Raise<EZQFTPReadTimeout>("cwd", 0, "Read timed out");
    // The bound counts retries and not tries: 1 allows the first try and one more, so two commands
    // are sent.
    EXPECT_THROW(w->DoFTPChangeDir(QStringLiteral("/d"), 1), EZQFTPReadTimeout);
    EXPECT_EQ(server().CallCounts.value("cwd"), 2);
    // During the time zone detection a failure is final at once: the count rises from 2 to 3
    // although five retries are allowed. EXPECT_THROW catches what the call throws, so the global
    // is reset even when the check fails.
    DetectingTimezone = true;
    EXPECT_THROW(w->DoFTPChangeDir(QStringLiteral("/d"), 5), EZQFTPReadTimeout);
    DetectingTimezone = false;
    EXPECT_EQ(server().CallCounts.value("cwd"), 3);
}

TEST_F(WalkerPathsTest, FolderChangeSkippedOrReducedToAConnectionCheck) {
    auto w = walkerOf(0, 0);
    w->ChDirAllowed = false;
    w->DoFTPChangeDir(QStringLiteral("/d"), 2);
    EXPECT_EQ(server().CallCounts.value("cwd"), 0);
    w->ChDirAllowed = true;
    w->IncludeSubfolders = false;
    w->DoFTPChangeDir(QStringLiteral("/."), 2);
    EXPECT_EQ(server().CallCounts.value("cwd"), 0);
    // The count covers both calls: the forbidden change sent nothing at all, and "/." without
    // subfolders sent just this check.
    EXPECT_EQ(server().CallCounts.value("pwd"), 1);
}

TEST_F(WalkerPathsTest, FolderChangeSendsServerFormOfTheName) {
    doubles.Seed = [](TBackendDouble& d) { d.AddFolder(QStringLiteral("/a:b")); };
    auto w = walkerOf(0, 0x31);
    // Local names hold the substitute sign, and the conversion happens on the way to the command,
    // so the double sees the colon.
    w->DoFTPChangeDir(QStringLiteral("/a") + kDiv + u'b', 2);
    EXPECT_EQ(server().Calls.last(), QStringLiteral("cwd /a:b"));

    auto vms = walkerOf(0, 0);
    vms->VaxMode = true;
    // The folder need not exist on the double: a failed command is recorded as well, and its text
    // is what matters here.
    server().Raise<EZQFTPProtocolReplyError>("cwd", 0, "550 No such file");
    EXPECT_THROW(vms->DoFTPChangeDir(QStringLiteral("/DISK1:[JOE]/data"), 2), EZQFTPProtocolReplyError);
    EXPECT_EQ(server().Calls.last(), QStringLiteral("cwd DISK1:[JOE.data]"));
}

TEST_F(WalkerPathsTest, ChangeDirIfPathContainsOne) {
    struct Case {
        QString Path;
        bool Remove;
        QString Folder;  // "" for no folder change
        QString Left;
    };
    // The path is both input and output. With Remove, "/a/b/file.txt" is cut to "file.txt" once
    // the walker has changed to "/a/b"; without it the path stays whole. A file in the root
    // changes to "/", while a bare name has no folder and sends no command.
    const std::vector<Case> cases = {
        {"/file.txt", true, "/", "file.txt"},
        {"/a/b/file.txt", true, "/a/b", "file.txt"},
        {"/a/b/file.txt", false, "/a/b", "/a/b/file.txt"},
        {"file.txt", true, "", "file.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        doubles.Seed = [](TBackendDouble& d) { d.AddFolder(QStringLiteral("/a/b")); };
        auto w = walkerOf(0, 0);
        QString path = c.Path;
        w->ChangeDirIfPathContainsOne(path, c.Remove);
        EXPECT_EQ(path, c.Left);
        if (c.Folder.isEmpty())
            EXPECT_EQ(server().CallCounts.value("cwd"), 0);
        else
            EXPECT_EQ(server().Calls.last(), QStringLiteral("cwd ") + c.Folder);
    }
}

}  // namespace

}  // namespace walker_paths_test
