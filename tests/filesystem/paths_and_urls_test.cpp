#include "filesystem/file_list_entry.h"
#include "filesystem/paths_and_urls.h"

#include "foundation/protocol_log.h"
#include "platform/os_error.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace paths_and_urls_test {

namespace {

const QString kMarker = QStringLiteral("{.:CRED:.}");

// ---- Position helpers.

TEST(PathPositions, SearchesLeaveTheirResultInLastFoundPos) {
    EXPECT_EQ(PosOfCharA('c', "abcabc"), 3);
    EXPECT_EQ(LastFoundPos, 3);
    EXPECT_EQ(PosOfCharA('x', "abc"), 0);
    EXPECT_EQ(LastFoundPos, 0);
    EXPECT_EQ(PosOfText("bc", "abcabc"), 2);
    EXPECT_EQ(LastFoundPos, 2);
    EXPECT_EQ(PosOfText("", "abc"), 1);
    EXPECT_EQ(PosOfText("x", "abc"), 0);
    EXPECT_EQ(LastPosOfText("bc", "abcabc"), 5);
    EXPECT_EQ(LastFoundPos, 5);
    EXPECT_EQ(LastPosOfText("", "abc"), 1);
    EXPECT_EQ(LastPosOfText("x", "abc"), 0);
    EXPECT_EQ(LastFoundPos, 0);
}

// ---- Splitting credentials.

struct SplitCase {
    const char* what;
    const char* url;
    const char* credentials;  // nullptr: left as it was
    const char* rest;
};

const SplitCase kSplitCases[] = {
    {"typed credentials without a folder", "ftp://user:pw@host", "user:pw", "ftp://host"},
    {"typed credentials with a folder", "ftp://user:pw@host/dir/sub", "user:pw", "ftp://host/dir/sub"},
    {"the last '@' ends the credentials", "sftp://user:p@ss@host/x", "user:p@ss", "sftp://host/x"},
    {"an '@' in the folder is no account", "ftp://host/dir/a@b", "", "ftp://host/dir/a@b"},
    {"an '@' in the folder behind credentials", "ftp://u:p@host/dir/a@b", "u:p", "ftp://host/dir/a@b"},
    {"the marker ends credentials holding '@' and '/'", "sftp://user:p@s/s{.:CRED:.}host/dir", "user:p@s/s",
     "sftp://host/dir"},
    {"the last marker counts", "ftp://a{.:CRED:.}b{.:CRED:.}host", "a{.:CRED:.}b", "ftp://host"},
    {"a triple slash left behind becomes double", "ftp://user:pw@/folder", "user:pw", "ftp://folder"},
    {"upper-case scheme", "HTTPS://u:p@web.example/a", "u:p", "HTTPS://web.example/a"},
    {"a remote URL without credentials", "rsync://host/module", "", "rsync://host/module"},
    {"an Azure key holds '/', '+' and '='", "AZ://account:Eby8vd/K1SZ+q==@container/dir/f",
     "account:Eby8vd/K1SZ+q==", "AZ://container/dir/f"},
    {"a password with '/' before a folder with '@'", "https://u:pa/ss@host/dav/a@b", "u:pa/ss",
     "https://host/dav/a@b"},
    {"a password with '/' and '@'", "http://u:a/b@c@host:8080/x", "u:a/b@c", "http://host:8080/x"},
    {"a password that begins with '/'", "AZ://acct:/xy@cont", "acct:/xy", "AZ://cont"},
    {"a port is no password", "ftp://host:21/dir/a@b", "", "ftp://host:21/dir/a@b"},
    {"an IPv6 host is no account", "ftp://[::1]:21/dir/a@b", "", "ftp://[::1]:21/dir/a@b"},
    {"'%2F' in a typed password is a '/'", "https://u:pa%2Fss@host/x", "u:pa/ss", "https://host/x"},
    {"escapes of '@', ':' and UTF-8", "sftp://u%40x:p%40%3A%C3%A9@host", "u@x:p@:\xC3\xA9", "sftp://host"},
    {"a ':' in the user name stays encoded", "ftp://a%3Ab:c@host", "a%3Ab:c", "ftp://host"},
    {"a '%' that is no escape stays", "ftp://u:100%@host", "u:100%", "ftp://host"},
    {"marked credentials are not decoded", "ftp://u:a%2Fb{.:CRED:.}host", "u:a%2Fb", "ftp://host"},
    {"a local Linux path keeps the old credentials", "/home/me/a@b", nullptr, "/home/me/a@b"},
    {"a drive path keeps the old credentials", "C:\\data\\x@y", nullptr, "C:\\data\\x@y"},
};

TEST(SplitCredentialsFromURL, SplitsTypedAndMarkedCredentials) {
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(c.what);
        QString credentials = QStringLiteral("old"), rest = QStringLiteral("junk");
        SplitCredentialsFromURL(QString::fromUtf8(c.url), credentials, rest);
        EXPECT_EQ(credentials, c.credentials ? QString::fromUtf8(c.credentials) : QStringLiteral("old"));
        EXPECT_EQ(rest, QString::fromUtf8(c.rest));
    }
}

TEST(SplitCredentialsFromURL, KeepsALongFolderWhole) {
    const QString folder = QStringLiteral("/") + QString(3000, u'x') + QStringLiteral("/end");
    QString credentials, rest;
    SplitCredentialsFromURL(QStringLiteral("ftp://u:p@host") + folder, credentials, rest);
    EXPECT_EQ(rest, QStringLiteral("ftp://host") + folder);
    EXPECT_EQ(InsertCredentialsIntoURL(QStringLiteral("ftp://host") + folder, QStringLiteral("u:p")),
              QStringLiteral("ftp://u:p") + kMarker + QStringLiteral("host") + folder);
}

// ---- Putting credentials back.

TEST(InsertCredentialsIntoURL, PutsTheMarkerBehindTheCredentials) {
    EXPECT_EQ(InsertCredentialsIntoURL("ftp://host/dir", "u:p"), "ftp://u:p{.:CRED:.}host/dir");
    EXPECT_EQ(InsertCredentialsIntoURL("S3://bucket", "key:se/cr@et"), "S3://key:se/cr@et{.:CRED:.}bucket");
}

TEST(InsertCredentialsIntoURL, LeavesTheURLAloneWhenNothingIsToBeInserted) {
    EXPECT_EQ(InsertCredentialsIntoURL("ftp://host/dir", ""), "ftp://host/dir");
    EXPECT_EQ(InsertCredentialsIntoURL("ftp://a{.:CRED:.}host", "u:p"), "ftp://a{.:CRED:.}host");
    EXPECT_EQ(InsertCredentialsIntoURL("/home/me", "u:p"), "/home/me");
    EXPECT_EQ(InsertCredentialsIntoURL("mailto://x", "u:p"), "mailto://x");
}

TEST(InsertCredentialsIntoURL, SplitGivesBackWhatWasInserted) {
    const char* const credentials[] = {"u:p", "user@corp:p@ss:w/rd%2F", "a:{b}", "only-user", "x:y@z/"};
    for (const char* c : credentials) {
        SCOPED_TRACE(c);
        const QString url = InsertCredentialsIntoURL("sftp://host:22/a/b", QString::fromUtf8(c));
        QString back, rest;
        SplitCredentialsFromURL(url, back, rest);
        EXPECT_EQ(back, QString::fromUtf8(c));
        EXPECT_EQ(rest, "sftp://host:22/a/b");
    }
}

TEST(MergeCredentialsIntoURL, TakesTheCredentialsOfTheOtherURL) {
    EXPECT_EQ(MergeCredentialsIntoURL("ftp://host/a", "ftp://u:p@host/b"), "ftp://u:p{.:CRED:.}host/a");
    EXPECT_EQ(MergeCredentialsIntoURL("ftp://host/a", "ftp://u:p{.:CRED:.}host/b"), "ftp://u:p{.:CRED:.}host/a");
    // The URL has its own credentials (or an '@' that might be one).
    EXPECT_EQ(MergeCredentialsIntoURL("ftp://me@host/a", "ftp://u:p@host/b"), "ftp://me@host/a");
    EXPECT_EQ(MergeCredentialsIntoURL("ftp://m{.:CRED:.}host/a", "ftp://u:p@host/b"), "ftp://m{.:CRED:.}host/a");
    // Nothing to take.
    EXPECT_EQ(MergeCredentialsIntoURL("ftp://host/a", "ftp://host/b"), "ftp://host/a");
    EXPECT_EQ(MergeCredentialsIntoURL("ftp://host/a", "/local/b"), "ftp://host/a");
}

// ---- The log form.

class PathForLogTest : public ::testing::Test {
protected:
    void TearDown() override {
        DisplayPathPrefixes.clear();
        DisplayPathSubstitutes.clear();
    }
};

TEST_F(PathForLogTest, NeverShowsAPassword) {
    const char* const passwords[] = {"s3cret", "p@ss",   "pa:ss",        "pa/ss",  "100%",    "%2F%40",
                                     "a@b:c/d%e", "{x}@y", "x{.:CRED:.}y", "spa ce", "ünïcødé", "@",
                                     ":",      "/",      "//@@::"};
    DisplayPathPrefixes = {"ftp://host/dir"};
    DisplayPathSubstitutes = {"Server"};
    for (const char* pw : passwords) {
        const QString password = QString::fromUtf8(pw);
        SCOPED_TRACE(pw);
        // Typed credentials may hold any character, or give it percent-encoded.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(password, "@:%{}"));
        struct Shown {
            QString url, plain, replaced;
        };
        QList<Shown> cases = {
            // Put back by the program: any character may stand in the password.
            {InsertCredentialsIntoURL("sftp://host/dir/sub", "user:" + password), "sftp://host/dir/sub",
             "sftp://host/dir/sub"},
            {InsertCredentialsIntoURL("GDOCS://folder", "user:" + password), "GDOCS://folder", "GDOCS://folder"},
            {"ftp://user:" + encoded + "@host/dir/sub", "ftp://host/dir/sub", "Server/sub"},
            {"ftp://user:" + encoded + "@host", "ftp://host", "ftp://host"},
            {"ftp://user:" + encoded + "@host/dir/a@b", "ftp://host/dir/a@b", "Server/a@b"},
            // Typed credentials with the program's credentials put in front of them.
            {InsertCredentialsIntoURL("ftp://user:" + encoded + "@host/dir", "other:" + password), "ftp://host/dir",
             "Server"},
        };
        cases.append({"ftp://user:" + password + "@host/dir", "ftp://host/dir", "Server"});
        for (const Shown& c : cases) {
            SCOPED_TRACE(c.url.toStdString());
            EXPECT_EQ(PathForLog(c.url, false), c.plain);
            EXPECT_EQ(PathForLog(c.url, true), c.replaced);
            EXPECT_EQ(PathForLogReplaced(c.url), c.replaced);
            EXPECT_EQ(PathForLogUTF8(c.url), c.replaced.toUtf8());
            // A command-line parameter keeps its key and loses the credentials of its value.
            for (const char* key : {"/LEFT=", "/RIGHT=", "/CHANGE="})
                EXPECT_EQ(ParameterForLog(QString::fromLatin1(key) + c.url), QString::fromLatin1(key) + c.plain);
            EXPECT_EQ(ParameterForLog(c.url), c.plain);
            // A message that quotes the URL, twice, between other words (a URL ends at white space).
            if (!password.contains(u' ')) {
                EXPECT_EQ(TextForLog("Reset sending " + c.url + " (again: \"" + c.url + "\") @ 2A"),
                          "Reset sending " + c.plain + " (again: \"" + c.plain + "\") @ 2A");
            }
        }
    }
}

// Whoever writes a line into a run log or a protocol log, the URLs in it lose their credentials.
TEST(LogFilesShowNoCredentials, EveryLineOfARunLogAndAProtocolLogLosesThem) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("run.log"));
    TTextFile log;
    log.Assign(name);
    log.CodePage = TTextFile::CP_UTF8;
    log.Rewrite();
    ASSERT_EQ(IOResult(), 0);
    ThreadRunLogFile = &log;
    log.Writeln(QStringView(u"Vol #1 path = https://alice:pa/ss@dav.example:8443/backup/x"));
    log.Writeln(QByteArrayView("DetermineVolIdx(Path=AZ://acct:Eby8vd/K1SZ+q==@container/dir, Other=*)"));
    log.Writeln(QStringView(u"sftp://u:p%2Fw@host/r\u00e9sum\u00e9 and ftp://bob:s3cret@ftp.example"));
    ThreadRunLogFile = nullptr;
    log.Close();
    TTextFile other;
    other.Assign(dir.filePath(QStringLiteral("other.txt")));
    other.Rewrite();
    other.Writeln(QByteArrayView("ftp://bob:s3cret@ftp.example"));
    other.Close();
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (const char* secret : {"pa/ss", "alice", "Eby8vd", "p%2Fw", "s3cret", "bob"})
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("https://dav.example:8443/backup/x"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("AZ://container/dir, Other=*)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("sftp://host/r\u00e9sum\u00e9 and ftp://ftp.example"))) << text.toStdString();
    // A file that is no log keeps what it is given.
    QFile plain(dir.filePath(QStringLiteral("other.txt")));
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(plain.readAll(), QByteArray("ftp://bob:s3cret@ftp.example\r\n"));
}

TEST_F(PathForLogTest, ShowsHostAndFolderOfARemotePath) {
    EXPECT_EQ(PathForLog("ftp://user:pw@host/dir/sub", false), "ftp://host/dir/sub");
    EXPECT_EQ(PathForLog("sftp://u:a/b@c{.:CRED:.}host:2222/x", false), "sftp://host:2222/x");
    EXPECT_EQ(PathForLog("ftp://host/dir/a@b", false), "ftp://host/dir/a@b");
}

TEST_F(PathForLogTest, LeavesALocalPathAsItIs) {
    EXPECT_EQ(TextForLog("Cannot open /home/me/a@b:c: no access"), "Cannot open /home/me/a@b:c: no access");
    for (const char* p : {"/home/me/a@b:c", "C:\\Data\\x@y", "\\\\server\\share\\d", "relative/x@y"}) {
        EXPECT_EQ(PathForLog(QString::fromUtf8(p), false), QString::fromUtf8(p));
        EXPECT_EQ(PathForLog(QString::fromUtf8(p), true), QString::fromUtf8(p));
    }
}

TEST_F(PathForLogTest, ReplacesDisplayPrefixesInTableOrder) {
    DisplayPathPrefixes = {QString(), "ftp://host/backup", "Backup Server/daily", "/mnt/usb"};
    DisplayPathSubstitutes = {"never", "Backup Server", "Daily", "USB stick"};
    // The prefix is compared against the credentials-free text.
    EXPECT_EQ(PathForLogReplaced("ftp://u:p@host/backup/daily/x"), "Daily/x");
    EXPECT_EQ(PathForLogReplaced("ftp://host/backup/weekly"), "Backup Server/weekly");
    EXPECT_EQ(PathForLog("ftp://host/backup/weekly", false), "ftp://host/backup/weekly");
    EXPECT_EQ(PathForLogReplaced("/mnt/usb/photos"), "USB stick/photos");
    // Exact case; an empty prefix never matches.
    EXPECT_EQ(PathForLogReplaced("/MNT/usb/photos"), "/MNT/usb/photos");
    EXPECT_EQ(PathForLogReplaced("/other"), "/other");
    EXPECT_EQ(PathForLogUTF8("/mnt/usb/fotos/ä"), QByteArray("USB stick/fotos/\xc3\xa4"));
}

// ---- URLs.

struct ProtocolCase {
    const char* path;
    bool rsync, azure, gdocs, sftp, s3, web;
    const char* protocol;
    const char* rest;
};

const ProtocolCase kProtocolCases[] = {
    {"host/dir", false, false, false, false, false, false, "ftp://", "host/dir"},
    {"host/dir", true, true, true, true, true, true, "http://", "host/dir"},
    {"host/dir", true, true, true, true, true, false, "S3://", "host/dir"},
    {"host/dir", true, true, true, true, false, false, "sftp://", "host/dir"},
    {"host/dir", true, true, true, false, false, false, "GDOCS://", "host/dir"},
    {"host/dir", true, true, false, false, false, false, "AZ://", "host/dir"},
    {"host/dir", true, false, false, false, false, false, "rsync://", "host/dir"},
    {" host ", false, false, false, false, false, false, "ftp://", " host "},
    {"  SFTP:// host/dir  ", false, false, false, false, false, true, "SFTP://", "host/dir"},
    {"ftp://a://b", false, false, false, false, false, false, "ftp://", "a://b"},
};

TEST(SplitProtocolPrefix, TakesTheSchemeOrTheDefaultOfTheFirstFlag) {
    for (const ProtocolCase& c : kProtocolCases) {
        SCOPED_TRACE(c.path);
        QString protocol, rest;
        SplitProtocolPrefix(c.path, protocol, rest, c.rsync, c.azure, c.gdocs, c.sftp, c.s3, c.web);
        EXPECT_EQ(protocol, c.protocol);
        EXPECT_EQ(rest, c.rest);
    }
}

struct ParseCase {
    const char* url;
    bool leadingSlash;
    const char *protocol, *host, *path, *user, *password;
};

const ParseCase kParseCases[] = {
    {"ftp://user:pw@host/dir/sub", false, "ftp://", "host", "dir/sub", "user", "pw"},
    {"ftp://user:pw@host/dir/sub", true, "ftp://", "host", "/dir/sub", "user", "pw"},
    {"ftp://user@host", false, "ftp://", "host", "", "user", ""},
    {"ftp://user@host", true, "ftp://", "host", "/", "user", ""},
    {"sftp://u:p:q@host:22/a", false, "sftp://", "host:22", "a", "u", "p:q"},
    {"sftp://u:p@q@host/a", false, "sftp://", "host", "a", "u", "p@q"},
    {"ftp://host/dir/a@b", false, "ftp://", "host", "dir/a@b", "", ""},
    {"ftp://u:p@host/dir/a@b", false, "ftp://", "host", "dir/a@b", "u", "p"},
    {"ftp://u:p/w{.:CRED:.}host/x", false, "ftp://", "host", "x", "u", "p/w"},
    // The first marker ends the credentials.
    {"ftp://a{.:CRED:.}b{.:CRED:.}host", false, "ftp://", "b{.:CRED:.}host", "", "a", ""},
    // After the host a '\' belongs to a name; a '\' right after the host ends it.
    {"http://host/a\\b\\c", true, "http://", "host", "/a\\b\\c", "", ""},
    {"ftp://u:p@srv\\data\\x\\..\\y", false, "ftp://", "srv", "data\\x\\..\\y", "u", "p"},
    {"GDOCS://me:pw@My Folder/Sub", false, "GDOCS://", "", "My Folder/Sub", "me", "pw"},
    {"gdocs://Folder\\Sub", true, "gdocs://", "", "/Folder\\Sub", "", ""},
    {" ftp:// host/x ", false, "ftp://", "host", "x", "", ""},
    {"/home/me/a@b", true, "", "", "/home/me/a@b", "", ""},
    {"/x://y", false, "", "", "/x://y", "", ""},
    {"AZ://account:Eby8/K1+q==@container/dir/f", false, "AZ://", "container", "dir/f", "account", "Eby8/K1+q=="},
    {"https://u:pa/ss@127.0.0.1:8443/dav/a@b", false, "https://", "127.0.0.1:8443", "dav/a@b", "u", "pa/ss"},
    {"https://u:pa%2Fss@host/x", false, "https://", "host", "x", "u", "pa/ss"},
    {"ftp://host:2121/dir/a@b", false, "ftp://", "host:2121", "dir/a@b", "", ""},
    {"C:\\data\\x", true, "", "", "C:\\data\\x", "", ""},
};

TEST(ParseURL, TakesAURLApart) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.url);
        QString protocol = "p", host = "h", path = "x", user = "u", password = "w";
        ParseURL(c.url, c.leadingSlash, protocol, host, path, user, password);
        EXPECT_EQ(protocol, c.protocol);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(password, c.password);
    }
}

// The profile's own base text may separate with '\': made '/' once, credentials and local paths
// kept as they are.
TEST(RemoteBaseWithSlashes, TurnsTheProfilesSeparatorsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"ftp://bob:pw@srv\\data\\sub", "ftp://bob:pw@srv/data/sub"},
        {"ftp://u:p\\w@srv\\data", "ftp://u:p\\w@srv/data"},
        {"ftp://u\\x{.:CRED:.}h\\y", "ftp://u\\x{.:CRED:.}h/y"},
        {"sftp://h/plain/path", "sftp://h/plain/path"},
        {"gdocs://Folder\\Sub", "gdocs://Folder/Sub"},
        {"/home/a\\b", "/home/a\\b"},
        {"C:\\data\\x", "C:\\data\\x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(RemoteBaseWithSlashes(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(UserFromURL, GivesTheAccountOfARemotePathOnly) {
    EXPECT_EQ(UserFromURL("sftp://alice:pw@host/home/$user"), "alice");
    EXPECT_EQ(UserFromURL("sftp://bob{.:CRED:.}host/"), "bob");
    EXPECT_EQ(UserFromURL("sftp://host/"), "");
    EXPECT_EQ(UserFromURL("/home/alice@x"), "");
    EXPECT_EQ(UserFromURL("x://alice@host"), "");
}

TEST(URLPathPart, GivesTheFolderInNormalFormWithSlashes) {
    EXPECT_EQ(URLPathPart("ftp://u:p@host/a//b/../c"), "/a/c");
    EXPECT_EQ(URLPathPart("ftp://host"), "/");
    EXPECT_EQ(URLPathPart("http://host/a\\b"), "/a\\b");
    EXPECT_EQ(URLPathPart("sftp://host/base/x\\..\\..\\v.txt"), "/base/x\\..\\..\\v.txt");
    EXPECT_EQ(URLPathPart("/home//me/./x/../y"), "/home/me/./y");
    // A '\' in a Linux name stays.
    EXPECT_EQ(URLPathPart("/home/a\\b"), "/home/a\\b");
    EXPECT_EQ(URLPathPart("C:\\data\\x"), "C:/data/x");
}

TEST(IsAbsolutePathOrURL, KnowsRootedAndRemotePaths) {
    for (const char* p : {"ftp://host", "S3://bucket/x", "C:\\x", "C:", "x:y", "\\\\server\\share", "/home/me", "/"})
        EXPECT_TRUE(IsAbsolutePathOrURL(p)) << p;
    for (const char* p : {"", "relative/x", "a\\b", "\\single", ".", "..\\up"}) EXPECT_FALSE(IsAbsolutePathOrURL(p)) << p;
}

TEST(HasURLUnsafeChars, FindsBlankHashAndAngleBrackets) {
    for (const char* t : {"a b", "#", "x<y", "x>", "tab\tand blank"}) EXPECT_TRUE(HasURLUnsafeChars(t)) << t;
    for (const char* t : {"", "a%20b", "a/b?c=d&e", "tab\there"}) EXPECT_FALSE(HasURLUnsafeChars(t)) << t;
}

TEST(PathDelimiterFor, IsSlashOnBothSidesOnLinux) {
    EXPECT_EQ(PathDelimiterFor(true), QChar(u'/'));
    EXPECT_EQ(PathDelimiterFor(false), QChar(u'/'));
}

struct NameFolderCase {
    const char* text;
    const char* name;
    const char* folder;
};

const NameFolderCase kNameFolderCases[] = {
    {"ftp://host/dir/file.txt", "file.txt", "ftp://host/dir/"},
    {"ftp://host/dir/", "", "ftp://host/dir/"},
    {"C:file", "file", "C:"},
    {"a/b:c", "c", "a/b:"},
    {"plain", "plain", ""},
    {"", "", ""},
    {"back\\slash", "back\\slash", ""},
};

TEST(URLNameAfterSlash, CutsAtTheLastSlashOrColon) {
    for (const NameFolderCase& c : kNameFolderCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(URLNameAfterSlash(c.text), c.name);
        EXPECT_EQ(URLFolderPart(c.text), c.folder);
        EXPECT_EQ(AnsiURLNameAfterSlash(c.text), QByteArray(c.name));
        EXPECT_EQ(AnsiURLFolderPart(c.text), QByteArray(c.folder));
    }
}

// ---- Folders and system texts.

TEST(FolderExistsW, TellsFoldersFromFilesAndMissingItems) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/file";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(FolderExistsW(dir.path()));
    EXPECT_TRUE(FolderExistsForProfile(dir.path()));
    EXPECT_FALSE(FolderExistsW(file));
    EXPECT_EQ(ThreadLastOSError, oserr::DirectoryInvalid);
    EXPECT_FALSE(FolderExistsForProfile(dir.path() + "/missing"));
    EXPECT_EQ(ThreadLastOSError, oserr::FileNotFound);
}

TEST(SysErrorMessageText, GivesTheSystemTextOfACode) {
    EXPECT_EQ(SysErrorMessageText(false, 0), "No Error");
    EXPECT_EQ(SysErrorMessageText(true, -5), "No Error");
    EXPECT_EQ(SysErrorMessageText(false, 2), "No such file or directory\r\n");
    EXPECT_EQ(SysErrorMessageText(true, 2), "No such file or directory");
    EXPECT_EQ(SysErrorMessageText(true, 5), "Permission denied");
    EXPECT_EQ(SysErrorMessageText(true, 0xFFFFFFFFLL), "Unknown error 4294967295");
    EXPECT_EQ(SysErrorMessageText(true, 0x80000000LL), "Unknown error 2147483648");
}

TEST(SysErrorMessageText, RefusesCodesBeyondThirtyTwoBits) {
    EXPECT_THROW(SysErrorMessageText(false, 0x100000000LL), ERangeError);
    EXPECT_THROW(SysErrorMessageText(true, INT64_MAX), ERangeError);
}

// ---- Relative paths.

struct TailCase {
    const char *a, *b;
    bool result;
    const char *headA, *headB;
};

const TailCase kTailCases[] = {
    {"/data/x/y", "/backup/old/x/y", true, "/data", "/backup/old"},
    {"same", "same", false, "", ""},
    {"abc", "xbc", true, "a", "x"},
    {"bc", "abc", true, "b", "ab"},   // both stop at one character
    {"x", "yx", true, "x", "yx"},
    {"", "abc", false, "", "abc"},
    {"/A/y", "/a/y", true, "/A", "/a"},  // case counts
};

TEST(SplitCommonTail, DropsTheCommonEndingOfBothTexts) {
    for (const TailCase& c : kTailCases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        QString headA = "junk", headB = "junk";
        EXPECT_EQ(SplitCommonTail(c.a, c.b, headA, headB), c.result);
        EXPECT_EQ(headA, c.headA);
        EXPECT_EQ(headB, c.headB);
    }
}

struct RelativeCase {
    const char *target, *base;
    char delimiter;
    const char* result;
};

const RelativeCase kRelativeCases[] = {
    {"C:\\a\\b\\c", "C:\\a\\x", '\\', "..\\b\\c"},
    {"C:\\a\\b\\c", "D:\\a\\x", '\\', "C:\\a\\b\\c"},
    {"C:\\a\\b", "C:\\a", '\\', "b"},
    {"C:\\a\\b\\c", "C:\\a\\x\\y\\", '\\', "..\\..\\b\\c"},
    {"C:\\ab\\c", "C:\\a\\c", '\\', "..\\..\\ab\\c"},
    {"c:\\A\\b", "C:\\a\\x", '\\', "..\\b"},  // drive texts ignore case
    {"C:/a//b/c", "C:\\a\\x", '\\', "..\\b\\c"},
    {"/a/b/c", "/a/x", '/', "../b/c"},
    {"/a/b/c", "/a/x", '\\', "../b/c"},  // a Linux path always uses '/'
    {"/x", "/y", '/', "../x"},
    {"/a/b", "/A/b", '/', "../../a/b"},  // Linux names compare exactly
    {"/srv/a b/x", "/srv/a/y", '/', "../../a b/x"},
    {"ftp://host/a/b", "ftp://host/a/c", '/', "../b"},
    {"rel\\a", "other\\b", '\\', "rel\\a"},
};

TEST(MakeRelativePath, ClimbsFromTheBaseToTheTarget) {
    for (const RelativeCase& c : kRelativeCases) {
        SCOPED_TRACE(std::string(c.target) + " from " + c.base);
        EXPECT_EQ(MakeRelativePath(c.target, c.base, QChar(c.delimiter)), c.result);
    }
}

TEST(MakeRelativePath, RefusesEqualPaths) {
    try {
        MakeRelativePath("C:\\a\\b", "c:/A/B", u'\\');
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "MakeRelativePath error, a=b=C:\\a\\b");
    }
    EXPECT_THROW(MakeRelativePath("/a//b", "/a/b", u'/'), Exception);
    // Two Linux folders that differ in case are two folders.
    EXPECT_EQ(MakeRelativePath("/a/B", "/a/b", u'/'), "../B");
}

}  // namespace

}  // namespace paths_and_urls_test
