// Machine-readable FTP listings: the entry, reply and feature parsers, and the three FTP back-ends
// listing by MLSD where the server's FEAT reply offers it (LIST where it does not).
#include "backends/ftp/ftp_backends.h"
#include "backends/ftp/ftp_mlsd.h"
#include "foundation/date_time.h"
#include "servers/fake_ftp_server.h"
#include "traversal/listing_parsers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ftpmlsdtest {

using testservers::TFakeFtpServer;

// Encodes an expected UTC time for the tables and checks below. A date the encoder refuses records
// a failure against the running test but does not stop it, as EXPECT_TRUE goes on.
TDateTime UtcTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int Msec = 0) {
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(Year, Month, Day, Hour, Minute, Second, Msec, t));
    return t;
}

// Two times within half a millisecond.
void ExpectSameTime(TDateTime Actual, TDateTime Expected) {
    // The difference is in days, so times 86400000 it is in milliseconds. The bound of 0.5 lets
    // floating-point noise pass but still tells neighbouring milliseconds apart: 998 ms against
    // 999 ms gives about 1 and fails.
    EXPECT_LT(std::fabs(Actual - Expected) * 86400000.0, 0.5) << Actual << " vs " << Expected;
}

// One listing line and what ParseMlsdEntry must make of it. Where IsEntry is false the fields
// after it are fillers, because the loop skips them.
struct TEntryCase {
    const char* Line;
    bool IsEntry;
    const char* Name;
    const char* Type;
    // -1 stands both for a size that is not a number ("size=x1") and for a line without a size
    // fact, as in the link row; an empty file has 0.
    int64_t Size;
    TDateTime Modified;  // 0: no readable time
};

TEST(MlsdEntry, ReadsFactsAndNamesAsTheRfcWritesThem) {
    // The first "; " ends the facts, and exactly one blank is taken off before the name. In ";
    // semi; colon" the name is therefore " semi; colon": the second blank and the later "; "
    // belong to it. Folders give their size as "sizd", which lands in the same Size field. The
    // type keeps the spelling of the line, so "FILE" stays "FILE" although fact names match in any
    // case.
    const TEntryCase cases[] = {
        {"type=file;size=6;modify=20240305060708; a b.txt", true, "a b.txt", "file", 6, UtcTime(2024, 3, 5, 6, 7, 8)},
        // Fact names in any case; a fraction of a second; a name holding "; " and a leading blank.
        {"Type=FILE;Size=12;Modify=20240305060708.125;  semi; colon", true, " semi; colon", "FILE", 12,
         UtcTime(2024, 3, 5, 6, 7, 8, 125)},
        {"type=dir;sizd=4096;modify=20200101000000;perm=flcdmpe; sub", true, "sub", "dir", 4096,
         UtcTime(2020, 1, 1, 0, 0, 0)},
        {"modify=19991231235959;perm=adfrw;size=0;type=file;unique=803U1; empty", true, "empty", "file", 0,
         UtcTime(1999, 12, 31, 23, 59, 59)},
        // A leap second reads as the second before; 999 ms would mark a date without a clock.
        {"type=file;size=1;modify=20161231235960; leap", true, "leap", "file", 1, UtcTime(2016, 12, 31, 23, 59, 59)},
        {"type=file;size=1;modify=20240305060708.9999; nines", true, "nines", "file", 1,
         UtcTime(2024, 3, 5, 6, 7, 8, 998)},
        // Times that cannot be are no times; the entry stays.
        {"type=file;size=1;modify=20241301000000; month13", true, "month13", "file", 1, 0},
        {"type=file;size=1;modify=20240230000000; feb30", true, "feb30", "file", 1, 0},
        {"type=file;size=1;modify=2024030506070; short", true, "short", "file", 1, 0},
        {"type=file;size=1;modify=20240305246708; hour24", true, "hour24", "file", 1, 0},
        {"type=file;size=x1;modify=20240305060708; badsize", true, "badsize", "file", -1, UtcTime(2024, 3, 5, 6, 7, 8)},
        {"type=OS.unix=slink:/etc/x;modify=20240305060708; link", true, "link", "OS.unix=slink:/etc/x", -1,
         UtcTime(2024, 3, 5, 6, 7, 8)},
        // No entries: no facts, facts without their ";", an empty name, a fact without a name.
        {"just a name", false, "", "", 0, 0},
        {"type=file;size=1 name", false, "", "", 0, 0},
        {"type=file;size=1; ", false, "", "", 0, 0},
        {"=x; name", false, "", "", 0, 0},
        {" type=file; name", false, "", "", 0, 0},
        {"", false, "", "", 0, 0},
    };
    for (const TEntryCase& c : cases) {
        SCOPED_TRACE(c.Line);
        const std::optional<TMlsdEntry> entry = ParseMlsdEntry(QString::fromUtf8(c.Line));
        // An ASSERT, because the lines below read through the optional: when a line is wrongly
        // refused the test ends here instead of reading an absent entry.
        ASSERT_EQ(entry.has_value(), c.IsEntry);
        if (!entry) continue;
        EXPECT_EQ(entry->Name, QString::fromUtf8(c.Name));
        EXPECT_EQ(entry->Type, QString::fromUtf8(c.Type));
        EXPECT_EQ(entry->Size, c.Size);
        // Compared exactly rather than through ExpectSameTime, whose tolerance would let a tiny
        // non-zero time pass for "no readable time".
        if (c.Modified == 0) EXPECT_EQ(entry->Modified, 0);
        else ExpectSameTime(entry->Modified, c.Modified);
    }
}

// Follows one line through both steps, ParseMlsdEntry and then MlsdListItem, and looks at the
// fields the back-ends hand on. The line uses "UNIX.mode" and "UNIX.owner" to show that
// permissions and owner are carried as the text the server gave: "0640" keeps its leading zero and
// "1000" stays a string.
TEST(MlsdEntry, ListItemCarriesTheExactUtcTimeAndTheKind) {
    const QString line = QStringLiteral("type=file;size=6;modify=20240305060708;UNIX.mode=0640;UNIX.owner=1000; a.txt");
    const auto entry = ParseMlsdEntry(line);
    ASSERT_TRUE(entry);
    const TFTPListItem item = MlsdListItem(*entry, line);
    EXPECT_EQ(item.FileName, QStringLiteral("a.txt"));
    EXPECT_EQ(item.ItemType, ditFile);
    EXPECT_EQ(item.Size, 6);
    EXPECT_EQ(item.PermissionDisplay, QStringLiteral("0640"));
    EXPECT_EQ(item.OwnerName, QStringLiteral("1000"));
    ExpectSameTime(item.ModifiedDateGMT, UtcTime(2024, 3, 5, 6, 7, 8));
    // Both dates hold the same UTC value: no shift to local time is made on the way. Plain
    // equality is right here, since one is expected to be the other and not a separate
    // calculation.
    EXPECT_EQ(item.ModifiedDate, item.ModifiedDateGMT);
    EXPECT_TRUE(TimestampHasTime(item.ModifiedDate));

    // The type fact carries the target after its colon: "OS.unix=symlink:/x" gives the target
    // "/x". The empty second argument shows that kind and target come from the parsed entry and
    // not from the raw line. The table above uses the other spelling, "slink:".
    const auto link = ParseMlsdEntry(QStringLiteral("type=OS.unix=symlink:/x;modify=20240305060708; l"));
    ASSERT_TRUE(link);
    EXPECT_EQ(MlsdListItem(*link, QString()).ItemType, ditSymbolicLink);
    EXPECT_EQ(MlsdListItem(*link, QString()).LinkTarget, QStringLiteral("/x"));
    // Servers list the folder itself and its parent beside the contents. Here the type (cdir,
    // pdir) and the name (".", "..") agree, so this loop does not tell which of the two the check
    // goes by.
    for (const char* self : {"type=cdir;modify=20240305060708; .", "type=pdir;modify=20240305060708; .."}) {
        const auto e = ParseMlsdEntry(QString::fromLatin1(self));
        ASSERT_TRUE(e);
        EXPECT_TRUE(IsFolderSelfEntry(*e));
    }
}

// Both readers of MLSD entries (the FTP back-ends' own and the listing parsers' facts form) give
// every entry one kind: pipes, sockets and devices are never files, whether the type or the mode's
// type bits name them.
TEST(MlsdEntry, BothReadersGiveEachEntryTheSameKind) {
    // Facts must end with ";", because the loop appends a further fact and the name straight after
    // it.
    struct Case {
        const char* Facts;
        TDirItemType Kind;
    };
    // Modes are octal, and the digits above the permissions name the kind: 010644 is a pipe
    // (010000) with 0644, 0140755 a socket, 020600 a character device, 060660 a block device and
    // 0100644 a regular file. Those bits win over "type=file", and also decide when there is no
    // type. A mode that is not a number, "0644x", decides nothing and leaves the type in force;
    // with neither, the item is a file.
    const std::vector<Case> cases = {
        {"type=file;size=0;UNIX.mode=0644;", ditFile},
        {"type=file;size=5;unix.mode=0100644;", ditFile},
        {"size=5;", ditFile},
        {"type=OS.unix=file;size=5;", ditFile},
        {"type=dir;unix.mode=040755;", ditDirectory},
        {"type=OS.unix=dir;", ditDirectory},
        {"type=OS.unix=fifo;size=0;", ditFIFO},
        {"type=OS.unix=pipe;", ditFIFO},
        {"type=OS.unix=socket;", ditSocket},
        {"type=OS.unix=chr-1/3;", ditCharDev},
        {"type=OS.unix=blk-7/0;", ditBlockDev},
        {"type=OS.unix=slink:/t;", ditSymbolicLink},
        {"type=OS.unix=door;", ditOtherSpecial},
        {"type=OS.vms=mailbox;", ditOtherSpecial},
        {"type=file;size=0;unix.mode=010644;", ditFIFO},
        {"type=file;size=0;UNIX.mode=0140755;", ditSocket},
        {"type=file;size=0;unix.mode=020600;", ditCharDev},
        {"type=file;size=0;unix.mode=060660;", ditBlockDev},
        {"size=0;unix.mode=010600;", ditFIFO},
        {"type=file;size=0;unix.mode=0644x;", ditFile},
    };
    for (const Case& c : cases) {
        // For the first row this makes "type=file;size=0;UNIX.mode=0644;modify=20240305060708;
        // item name". The blank inside the name checks that neither reader cuts the name at it.
        const QString line = QString::fromLatin1(c.Facts) + QStringLiteral("modify=20240305060708; item name");
        SCOPED_TRACE(line.toStdString());
        const auto entry = ParseMlsdEntry(line);
        ASSERT_TRUE(entry);
        // First reader: the back-ends' own path, from entry to list item.
        EXPECT_EQ(MlsdListItem(*entry, line).ItemType, c.Kind);
        TFTPListItems parsed;
        QString format;
        TListParserKind kind = lpkNone;
        // Second reader: the general listing parser gets the same text as a listing of one line.
        // If the two drifted apart, an item's kind would depend on which of them had read the
        // folder.
        ParseListingLines({line}, true, QString(), format, kind, parsed);
        ASSERT_EQ(parsed.Count(), 1);
        EXPECT_EQ(parsed[0].FileName, QStringLiteral("item name"));
        EXPECT_EQ(parsed[0].ItemType, c.Kind);
    }
}

// The entry of an MLST reply stands between the "250-" and "250 " lines and starts with a blank.
// ParseMlsdEntry refuses a line with such a blank (see " type=file; name" in the first table), so
// the reply reader has to deal with it. The name stays the full path the server gave, and a
// one-line error reply gives no entry.
TEST(MlsdEntry, MlstReplyGivesItsOneEntry) {
    const auto entry = ParseMlstReply({QStringLiteral("250-Listing a.txt"),
                                       QStringLiteral(" type=file;size=6;modify=20240305060708; /home/a.txt"),
                                       QStringLiteral("250 End")});
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Name, QStringLiteral("/home/a.txt"));
    EXPECT_EQ(entry->Size, 6);
    EXPECT_FALSE(ParseMlstReply({QStringLiteral("550 No such file")}));
}

TEST(SiteUtimeFeature, OnlyALineNamingTheCommandOffersIt) {
    struct Case {
        const char* Feat;
        bool Offered;
    };
    // The match ignores case, accepts both line ends, works with or without the leading blank, and
    // lets arguments follow the command. It needs whole words: "SITE UTIMES" and "XSITE UTIME"
    // contain the text and still do not count, nor do other SITE commands.
    const Case cases[] = {
        {"211-Features:\r\n SITE UTIME\r\n SIZE\r\n211 End", true},
        {" MDTM\n SITE UTIME YYYYMMDDhhmm[ss] path\n", true},
        {"site utime", true},
        {"211-Features:\r\n SITE MKDIR\r\n SITE RMDIR\r\n211 End", false},
        {" SITE UTIMES\n", false},
        {" XSITE UTIME\n", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(FeatOffersSiteUtime(QString::fromLatin1(c.Feat)), c.Offered) << c.Feat;
}

TEST(MlstFeature, ReadsOfferedAndEnabledFactsAndAsksForTheMissingOnes) {
    struct TCase {
        const char* Feat;
        bool Offered;
        bool GivesModify;
        // The OPTS argument expected for this feature line; empty when there is nothing to ask
        // for, either because the wanted facts are on already or because MLST is not offered.
        const char* Opts;
    } const cases[] = {
        {"211-Features:\r\n MDTM\r\n MLST modify*;perm*;size*;type*;unique*;UNIX.group*;UNIX.mode*;UNIX.owner*;\r\n"
         " SIZE\r\n211 End",
         true, true, ""},
        {"211-Features:\n MLST type*;size*;modify;perm;UNIX.mode;unique*;\n211 End", true, false,
         "type;size;modify;perm;unix.mode;unique;"},
        {"-Features:\r\n MLST Type*;Size*;Modify*;\r\n211 End", true, true, ""},
        {"211-Features:\r\n MLSTX foo*;\r\n MDTM\r\n211 End", false, false, ""},
        {"211-Features:\r\n MDTM\r\n SIZE\r\n211 End", false, false, ""},
        {"", false, false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Feat);
        const TMlstFeature feature = ParseMlstFeature(QString::fromUtf8(c.Feat));
        EXPECT_EQ(feature.Offered, c.Offered);
        // A "*" after a fact marks it as switched on. The second row offers "modify" without one,
        // so Offered is true while Gives is false. The question is put in lower case, and the
        // third row answers it with "Modify*".
        EXPECT_EQ(feature.Gives(QStringLiteral("modify")), c.GivesModify);
        // The argument names the facts already on as well as the missing ones, because OPTS MLST
        // replaces the whole selection: in the second row "type" and "size" have their star and
        // are still repeated. Asking for the missing ones alone would switch those off.
        EXPECT_EQ(MlstOptsArgument(feature), QByteArray(c.Opts));
    }
}

// ---- The back-ends against the scripted server.

const QByteArray kMlsdBody =
    "type=cdir;modify=20240305060700;perm=flcdmpe; .\r\n"
    "type=pdir;modify=20240305060700;perm=flcdmpe; ..\r\n"
    "type=file;size=6;modify=20240305060708;perm=adfrw; a.txt\r\n"
    "type=dir;modify=20240305060709;perm=flcdmpe; sub\r\n";

// Makes the back-end for the suite's parameter and logs it in to the fake server. Replies to FEAT
// and OPTS must be scripted before this call, since the back-end settles how it will list while
// connecting. The tests declare the server first, so it outlives the back-end talking to it.
std::unique_ptr<TFtpBackendCore> ConnectTo(int Method, const TFakeFtpServer& Server) {
    std::unique_ptr<TFtpBackendCore> backend;
    switch (Method) {
    case 1: backend = std::make_unique<TdmSyncFTP_ICS>(); break;
    case 2: backend = std::make_unique<TdmSyncFTP_Indy10>(); break;
    default: backend = std::make_unique<TdmSyncFTP_CIS>(); break;
    }
    TFTPSettings settings;
    settings.FTPPort = Server.Port();
    settings.PassiveMode = true;
    bool forceUtc = false;
    backend->FTPSetParameters("", Server.Host().toLatin1(), "user", "pass", "", 20000, settings, false, forceUtc);
    backend->FTPConnect(20000, true, true);
    return backend;
}

// The parameter is the Method number handed to ConnectTo, so each test below runs once for each
// back-end.
class FtpMlsdListing : public ::testing::TestWithParam<int> {};

TEST_P(FtpMlsdListing, ServerOfferingMlstIsListedByMlsdWithExactTimes) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    server.Reply(QStringLiteral("FEAT"), "211-Features:\n MDTM\n MLST type*;size*;modify*;perm*;\n SIZE\n211 End");
    server.SetListing(kMlsdBody);
    auto backend = ConnectTo(GetParam(), server);
    ASSERT_TRUE(backend->ListsByMlsd());
    // Marks the end of the login traffic, so that the checks below see just the commands this
    // listing caused.
    const qsizetype before = server.Commands().size();
    backend->FTPListDirectory("", 0x10, true, false, true);
    const QStringList sent = server.Commands().mid(before);
    EXPECT_TRUE(sent.contains(QStringLiteral("MLSD"))) << sent.join(u'|').toStdString();
    // LIST may be followed by options or a path, hence the prefix test, while MLSD is expected
    // bare. Finding both would mean the folder had been listed twice.
    for (const QString& command : sent) EXPECT_FALSE(command.startsWith(QStringLiteral("LIST"))) << command.toStdString();
    const TFTPListItems* listing = backend->FTPDirectoryListing();
    ASSERT_TRUE(listing);
    // The body has four lines; the "cdir" and "pdir" ones are dropped, and the other two keep the
    // server's order.
    ASSERT_EQ(listing->Count(), 2);
    EXPECT_EQ((*listing)[0].FileName, QStringLiteral("a.txt"));
    EXPECT_EQ((*listing)[0].Size, 6);
    ExpectSameTime((*listing)[0].ModifiedDateGMT, UtcTime(2024, 3, 5, 6, 7, 8));
    EXPECT_EQ((*listing)[1].FileName, QStringLiteral("sub"));
    EXPECT_EQ((*listing)[1].ItemType, ditDirectory);
    EXPECT_FALSE(backend->FTPListingIsRecursive());
}

TEST_P(FtpMlsdListing, FactsTheServerKeepsOffAreAskedForBeforeListing) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    server.Reply(QStringLiteral("FEAT"), "211-Features:\n MLST type*;size*;modify;perm;\n211 End");
    // The key is the start of the command: it answers "OPTS MLST type;size;modify;perm;" whatever
    // facts follow.
    server.Reply(QStringLiteral("OPTS MLST"), "200 OPTS MLST type;size;modify;perm;");
    server.SetListing(kMlsdBody);
    auto backend = ConnectTo(GetParam(), server);
    // Searches the whole log, because the request belongs to connecting: no listing has been asked
    // for in this test.
    EXPECT_TRUE(server.Commands().contains(QStringLiteral("OPTS MLST type;size;modify;perm;")))
        << server.Commands().join(u'|').toStdString();
    EXPECT_TRUE(backend->ListsByMlsd());
}

// proftpd lists pipes, sockets and devices by MLSD as empty "type=file" entries: a folder holding
// an empty file is asked for its status in "ls -l" form once, which tells them apart. A server
// that refuses the status keeps the items as MLSD gave them.
TEST_P(FtpMlsdListing, EmptyFilesTakeTheirKindFromTheFoldersStatus) {
    const QByteArray body =
        "type=cdir;modify=20240305060700;perm=flcdmpe; .\r\n"
        "type=file;size=0;modify=20240305060708;perm=adfrw;UNIX.mode=0644; pipe\r\n"
        "type=file;size=0;modify=20240305060708;perm=adfrw;UNIX.mode=0755; a sock\r\n"
        "type=file;size=0;modify=20240305060708;perm=adfrw;UNIX.mode=0644; empty.txt\r\n"
        "type=file;size=6;modify=20240305060708;perm=adfrw;UNIX.mode=0644; a.txt\r\n";
    // The status lines carry a leading blank and a line for "." itself, which must not turn into
    // an item. Names are matched to the MLSD entries with their blanks, as "a sock" shows.
    const QByteArray status =
        "212-Status of .:\n"
        " drwxr-xr-x   2 ftp ftp     4096 Mar  5  2024 .\n"
        " prw-r--r--   1 ftp ftp        0 Mar  5  2024 pipe\n"
        " srwxr-xr-x   1 ftp ftp        0 Mar  5  2024 a sock\n"
        " -rw-r--r--   1 ftp ftp        0 Mar  5  2024 empty.txt\n"
        " -rw-r--r--   1 ftp ftp        6 Mar  5  2024 a.txt\n"
        "212 End of status";
    struct Case {
        const char* Name;
        QByteArray StatusReply;
        std::vector<TDirItemType> Kinds;  // pipe, a sock, empty.txt, a.txt
    };
    const std::vector<Case> cases = {
        {"status given", status, {ditFIFO, ditSocket, ditFile, ditFile}},
        {"status refused", "502 Command not implemented", {ditFile, ditFile, ditFile, ditFile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own server and back-end, so that neither replies nor anything learned
        // from a refusal reach the next one.
        TFakeFtpServer server;
        ASSERT_TRUE(server.Ready());
        server.Reply(QStringLiteral("FEAT"), "211-Features:\n MLST type*;size*;modify*;perm*;UNIX.mode*;\n211 End");
        server.Reply(QStringLiteral("STAT"), c.StatusReply);
        server.SetListing(body);
        auto backend = ConnectTo(GetParam(), server);
        const qsizetype before = server.Commands().size();
        backend->FTPListDirectory("", 0x10, true, false, true);
        // Three empty files still cause a single request, and it names the folder rather than the
        // files.
        EXPECT_EQ(server.Commands().mid(before).filter(QStringLiteral("STAT")), QStringList{QStringLiteral("STAT .")});
        const TFTPListItems* listing = backend->FTPDirectoryListing();
        ASSERT_TRUE(listing);
        ASSERT_EQ(listing->Count(), 4);
        std::vector<TDirItemType> kinds;
        for (const TFTPListItem& item : listing->Items) kinds.push_back(item.ItemType);
        EXPECT_EQ(kinds, c.Kinds);
        // The listing goes on over the same connection.
        backend->FTPListDirectory("", 0x10, true, false, true);
        // A status reply that was not read to its "212 End" line would leave lines behind to be
        // taken for the answers to later commands, and this second listing would go wrong.
        EXPECT_EQ(backend->FTPDirectoryListing()->Count(), 4);
    }
}

TEST_P(FtpMlsdListing, ServerWithoutMlstIsListedByList) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    server.Reply(QStringLiteral("FEAT"), "211-Features:\n MDTM\n SIZE\n211 End");
    server.SetListing("-rw-r--r--   1 ftp ftp        6 Mar  5  2024 a.txt\r\n");
    auto backend = ConnectTo(GetParam(), server);
    EXPECT_FALSE(backend->ListsByMlsd());
    const qsizetype before = server.Commands().size();
    backend->FTPListDirectory("", 0x10, true, false, false);
    const QStringList sent = server.Commands().mid(before);
    EXPECT_FALSE(sent.contains(QStringLiteral("MLSD")));
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const QString& c) { return c.startsWith(QStringLiteral("LIST")); }))
        << sent.join(u'|').toStdString();
    const TFTPListItems* listing = backend->FTPDirectoryListing();
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->Count(), 1);
    // A date without a clock stays marked as such.
    EXPECT_FALSE(TimestampHasTime((*listing)[0].ModifiedDate));
    // The LIST line has a day and no time, so there is no exact UTC moment to give; 0 says so.
    EXPECT_EQ((*listing)[0].ModifiedDateGMT, 0);
}

// A server that names MLST in its FEAT reply but refuses MLSD is listed by LIST, at once and from
// then on, whatever its refusal says.
TEST_P(FtpMlsdListing, ServerRefusingMlsdIsListedByList) {
    // The 550 text reads like a missing folder. Taking it at its word would report an error for a
    // folder that LIST can show.
    for (const QByteArray refusal : {QByteArray("500 MLSD not understood"), QByteArray("550 No such file or directory"),
                                     QByteArray("502 Command not implemented")}) {
        SCOPED_TRACE(refusal.constData());
        TFakeFtpServer server;
        ASSERT_TRUE(server.Ready());
        server.Reply(QStringLiteral("FEAT"), "211-Features:\n MLST type*;size*;modify*;perm*;\n SIZE\n211 End");
        server.Reply(QStringLiteral("MLSD"), refusal);
        server.SetListing("-rw-r--r--   1 ftp ftp        6 Mar  5  2024 a.txt\r\n");
        auto backend = ConnectTo(GetParam(), server);
        ASSERT_TRUE(backend->ListsByMlsd());
        // Round 1 sends MLSD, is refused and goes on to LIST within the same call; round 2 goes
        // straight to LIST. The caller gets the same listing both times.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            const qsizetype before = server.Commands().size();
            // The refusal has to be dealt with inside the back-end; if it came out as an
            // exception, the caller would see a failed listing.
            ASSERT_NO_THROW(backend->FTPListDirectory("", 0x10, true, false, false));
            const QStringList sent = server.Commands().mid(before);
            EXPECT_EQ(sent.contains(QStringLiteral("MLSD")), round == 1) << sent.join(u'|').toStdString();
            EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                                    [](const QString& c) { return c.startsWith(QStringLiteral("LIST")); }))
                << sent.join(u'|').toStdString();
            const TFTPListItems* listing = backend->FTPDirectoryListing();
            ASSERT_TRUE(listing);
            ASSERT_EQ(listing->Count(), 1);
            EXPECT_EQ((*listing)[0].FileName, QStringLiteral("a.txt"));
            EXPECT_EQ((*listing)[0].Size, 6);
        }
        // The refusal overrides what FEAT promised: the same call gave true before the first
        // round.
        EXPECT_FALSE(backend->ListsByMlsd());
    }
}

// 0, 1 and 2 reach the default, first and second case of ConnectTo in turn. A new back-end needs a
// case there and a value here.
INSTANTIATE_TEST_SUITE_P(Methods, FtpMlsdListing, ::testing::Values(0, 1, 2));

}  // namespace ftpmlsdtest
