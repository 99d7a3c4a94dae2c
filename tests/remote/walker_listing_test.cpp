// The remote walker's listings over the back-end double: what FindFirst answers for empty, missed
// and failing folders, the fall-back for servers that refuse masks, the folder index that serves
// each folder of one recursive listing, and how listed items become entries (attributes, times,
// links, pipes and names the program cannot take).
#include "backend_double.h"
#include "walker_sides.h"

#include "prep/prep_test_profile.h"
#include "test_run_log.h"

#include "filesystem/reparse_points.h"
#include "platform/file_names.h"
#include "remote/remote_settings.h"
#include "remote/sync_ftp_traverser.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

std::vector<int32_t> sleeps;
void recordSleep(int32_t ms) { sleeps.push_back(ms); }

struct TEntry {
    QString Name;
    uint32_t Attr;
    bool operator==(const TEntry&) const = default;
};

void PrintTo(const TEntry& e, std::ostream* os) { *os << e.Name.toStdString() << "/0x" << std::hex << e.Attr; }

class WalkerListing : public ::testing::Test {
protected:
    void SetUp() override {
        sleeps.clear();
        tSyncFTPTraverser::SetRetrySleep(&recordSleep);
        savedRetries = FTPRetries;
        FTPRetries = 2;
    }
    void TearDown() override {
        tSyncFTPTraverser::SetRetrySleep(nullptr);
        FTPRetries = savedRetries;
    }

    // A connected walker of Method over a new double seeded by Seed.
    std::unique_ptr<tSyncFTPTraverser> walker(int32_t Method, tSyncProfileBase* Profile = nullptr) {
        auto w = std::make_unique<tSyncFTPTraverser>(Method, Profile);
        server(*w).Connected = true;
        return w;
    }
    static TBackendDouble& server(tSyncFTPTraverser& w) { return *dynamic_cast<TBackendDouble*>(w.dmSyncFTP); }

    // FindFirst on a server path (the server base already in it), then FindNext to the end: the
    // entries and the code that ended the enumeration.
    static std::vector<TEntry> list(tSyncFTPTraverser& w, const QString& Path, int32_t* End = nullptr,
                                    bool PrepareRecursive = false) {
        std::vector<TEntry> entries;
        PDirType F = nullptr;
        int32_t code = w.FindFirst(Path, 0x10, F, false, true, PrepareRecursive, 1, 1);
        while (code == 0) {
            entries.push_back({F->Name, F->Attr});
            code = w.FindNext(F);
        }
        w.FindClose(F);
        if (End) *End = code;
        return entries;
    }

    // A recursive listing the back-end holds as if it had just listed the tree at "/".
    static void holdRecursiveListing(TBackendDouble& d, const std::vector<TFTPListItem>& Items) {
        d.DirectoryListing.emplace();
        d.DirectoryListing->Items = Items;
        d.RecursiveListingDetected = true;
        d.DirListingBase = "/";
    }
    static TFTPListItem item(const QString& Name, TDirItemType Type = ditFile, TDateTime Date = 40973.25) {
        TFTPListItem i;
        i.FileName = Name;
        i.ItemType = Type;
        i.ModifiedDate = Date;
        i.Size = 5;
        return i;
    }

    // A file and the folders above it.
    static void addFile(TBackendDouble& d, const QString& Path, const QByteArray& Data) {
        for (qsizetype slash = Path.indexOf(u'/', 1); slash > 0; slash = Path.indexOf(u'/', slash + 1))
            if (!d.Tree.count(Path.left(slash))) d.AddFolder(Path.left(slash));
        d.AddFile(Path, Data);
    }

    TBackendDoubles doubles{{0, 3, 4}};
    int32_t savedRetries = 2;
};

// ---- What FindFirst answers

// The cases of this fixture stay on the double: each scripts a failure, holds a listing the server
// never sent, or plays a server of another method. The cases a real server shows as well run over
// both servers in WalkerListingOnServers below.

TEST_F(WalkerListing, AFolderARecursiveListingMissedFailsWithItsStoredMessageWithoutAskingTheServer) {
    auto w = walker(3);
    TBackendDouble& d = server(*w);
    d.DirectoryListing.emplace();
    d.DirectoryListing->MissedFolders.push_back({QStringLiteral("/locked"), QStringLiteral("550 Permission denied")});
    // A folder the parser reported but nobody tried yet carries no message and is listed normally.
    d.DirectoryListing->MissedFolders.push_back({QStringLiteral("/open"), std::nullopt});
    PDirType F = nullptr;
    EXPECT_EQ(w->FindFirst(QStringLiteral("/locked/*"), 0x10, F, false, true, false, 1, 1), 59);
    EXPECT_EQ(w->ErrorMsg, QStringLiteral("550 Permission denied"));
    EXPECT_EQ(F, nullptr);
    EXPECT_TRUE(d.Calls.isEmpty()) << d.Calls.join(u'|').toStdString();
    EXPECT_EQ(d.CallCounts.value(QStringLiteral("listdir")), 0);
}

TEST_F(WalkerListing, ReadTimeOutsAreRetriedWithAReconnectInEachRoundAndGiveAnUnexpectedNetworkError) {
    doubles.Seed = [](TBackendDouble& d) {
        addFile(d, QStringLiteral("/dir/a.txt"), "a");
        d.FailOn(QStringLiteral("listdir"), 0, [] { throw EZQFTPReadTimeout(QStringLiteral("Read timed out")); });
    };
    auto w = walker(3);
    PDirType F = nullptr;
    EXPECT_EQ(w->FindFirst(QStringLiteral("/dir/*"), 0x10, F, false, true, false, 2, 1), 59);
    EXPECT_EQ(F, nullptr);
    TBackendDouble& d = server(*w);
    EXPECT_EQ(d.CallCounts.value(QStringLiteral("listdir")), 4);
    EXPECT_EQ(d.CallCounts.value(QStringLiteral("disconnect")), 2);
    EXPECT_EQ(w->LastFTPError.left(14), QStringLiteral("Read timed out"));
    EXPECT_EQ(w->ErrorMsg, QStringLiteral("Read timed out"));
    // One wait between the two rounds: 2 listing calls so far, 2 × 4 units of 250 ms.
    EXPECT_EQ(sleeps, std::vector<int32_t>(8, 250));
}

TEST_F(WalkerListing, ACallerThatAllowsOneAttemptGetsNoRetry) {
    doubles.Seed = [](TBackendDouble& d) {
        d.AddFolder(QStringLiteral("/dir"));
        d.FailOn(QStringLiteral("listdir"), 0, [] { throw EZQFTPReadTimeout(QStringLiteral("Read timed out")); });
    };
    auto w = walker(3);
    PDirType F = nullptr;
    EXPECT_EQ(w->FindFirst(QStringLiteral("/dir/*"), 0x10, F, false, true, false, 1, 1), 59);
    // The reconnect inside the first round still happens; no second round.
    EXPECT_EQ(server(*w).CallCounts.value(QStringLiteral("listdir")), 2);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(WalkerListing, FailuresBecomeTheCodesOfTheWalkerInterface) {
    struct TCase {
        const char* Name;
        std::function<void()> Raise;
        int32_t Code;
    };
    const std::vector<TCase> cases = {
        {"missing folder", [] { throw EZQFTPProtocolReplyError(QStringLiteral("550 No such file or directory")); }, 3},
        {"refused", [] { throw EZQFTPAccessDenied(QStringLiteral("Permission denied")); }, 5},
        {"not connected", [] { throw EZQFTPNotConnected(QStringLiteral("not connected")); }, 55},
        {"reply about access", [] { throw EZQFTPProtocolReplyError(QStringLiteral("530 Access denied")); }, 5},
        {"unknown trouble", [] { throw EZQFTPError(QStringLiteral("Stream truncated")); }, 59},
        {"unknown words", [] { throw EZQFTPError(QStringLiteral("Something odd")); }, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        doubles.Seed = [&](TBackendDouble& d) {
            d.AddFolder(QStringLiteral("/dir"));
            d.FailOn(QStringLiteral("listdir"), 0, c.Raise);
        };
        auto w = walker(3);
        PDirType F = nullptr;
        EXPECT_EQ(w->FindFirst(QStringLiteral("/dir/*"), 0x10, F, false, true, false, 1, 1), c.Code);
        EXPECT_EQ(F, nullptr);
    }
}

TEST_F(WalkerListing, AServerThatRefusesMasksIsListedWholeAndFilteredFromThenOn) {
    doubles.Seed = [](TBackendDouble& d) {
        addFile(d, QStringLiteral("/dir/a.txt"), "a");
        addFile(d, QStringLiteral("/dir/b.doc"), "b");
        addFile(d, QStringLiteral("/dir/c.txt"), "c");
        d.Raise<EZQFTPProtocolReplyError>(QStringLiteral("list"), 1, QStringLiteral("550 No files found"));
    };
    auto w = walker(0);
    TBackendDouble& d = server(*w);
    const std::vector<TEntry> txt = {{QStringLiteral("a.txt"), 0x20}, {QStringLiteral("c.txt"), 0x20}};
    EXPECT_EQ(list(*w, QStringLiteral("/dir/*.txt")), txt);
    EXPECT_EQ(d.Calls.filter(QStringLiteral("list")),
              QStringList({QStringLiteral("list *.txt"), QStringLiteral("list")}));
    EXPECT_TRUE(w->avoidLISTwithfilespec);

    // From now on the walker asks for whole folders and filters them itself.
    d.Calls.clear();
    EXPECT_EQ(list(*w, QStringLiteral("/dir/*.txt")), txt);
    EXPECT_EQ(d.Calls.filter(QStringLiteral("list")), QStringList({QStringLiteral("list")}));
}

// ---- Recursive listings and the folder index

TEST_F(WalkerListing, ARecursiveListingServesEachFolderWithItsFilesThenItsSubfoldersOnce) {
    doubles.Seed = [](TBackendDouble& d) { d.FoldersExplicitlyListed = false; };
    auto w = walker(3);
    TBackendDouble& d = server(*w);
    // Folders appear only through the paths of their files; b has two.
    holdRecursiveListing(d, {item(QStringLiteral("a/1.txt")), item(QStringLiteral("a/b/2.txt")),
                             item(QStringLiteral("a/b/4.txt")), item(QStringLiteral("c/3.txt"))});
    int32_t end = 0;
    EXPECT_EQ(list(*w, QStringLiteral("/a/*"), &end),
              (std::vector<TEntry>{{QStringLiteral("1.txt"), 0x20}, {QStringLiteral("b"), 0x10}}));
    EXPECT_EQ(end, 18);
    // The root reports every top-level folder; nothing was fetched for any of this.
    EXPECT_EQ(list(*w, QStringLiteral("/*"), &end),
              (std::vector<TEntry>{{QStringLiteral("a"), 0x10}, {QStringLiteral("c"), 0x10}}));
    EXPECT_EQ(list(*w, QStringLiteral("/a/b/*")),
              (std::vector<TEntry>{{QStringLiteral("2.txt"), 0x20}, {QStringLiteral("4.txt"), 0x20}}));
    EXPECT_EQ(d.CallCounts.value(QStringLiteral("listdir")), 0);
    EXPECT_EQ(d.CallCounts.value(QStringLiteral("cwd")), 0);
}

TEST_F(WalkerListing, AFolderIndexTellsFoldersApartByCase) {
    doubles.Seed = [](TBackendDouble& d) { d.FoldersExplicitlyListed = false; };
    auto w = walker(3);
    holdRecursiveListing(server(*w), {item(QStringLiteral("A/1.txt")), item(QStringLiteral("a/2.txt"))});
    EXPECT_EQ(list(*w, QStringLiteral("/a/*")), (std::vector<TEntry>{{QStringLiteral("2.txt"), 0x20}}));
    EXPECT_EQ(list(*w, QStringLiteral("/A/*")), (std::vector<TEntry>{{QStringLiteral("1.txt"), 0x20}}));
}

TEST_F(WalkerListing, AServersRecursiveListingWithFolderItemsIsFetchedOnceForTheWholeTree) {
    doubles.Seed = [](TBackendDouble& d) {
        addFile(d, QStringLiteral("/a/1.txt"), "1");
        addFile(d, QStringLiteral("/a/b/2.txt"), "2");
        addFile(d, QStringLiteral("/c/3.txt"), "3");
    };
    auto w = walker(3);
    TBackendDouble& d = server(*w);
    EXPECT_EQ(list(*w, QStringLiteral("/*"), nullptr, true),
              (std::vector<TEntry>{{QStringLiteral("a"), 0x10}, {QStringLiteral("c"), 0x10}}));
    ASSERT_TRUE(d.FTPListingIsRecursive());
    EXPECT_EQ(list(*w, QStringLiteral("/a/*"), nullptr, true),
              (std::vector<TEntry>{{QStringLiteral("1.txt"), 0x20}, {QStringLiteral("b"), 0x10}}));
    EXPECT_EQ(list(*w, QStringLiteral("/a/b/*"), nullptr, true),
              (std::vector<TEntry>{{QStringLiteral("2.txt"), 0x20}}));
    EXPECT_EQ(list(*w, QStringLiteral("/c/*"), nullptr, true), (std::vector<TEntry>{{QStringLiteral("3.txt"), 0x20}}));
    EXPECT_EQ(d.CallCounts.value(QStringLiteral("listdir")), 1);

    // A fresh read is a fresh read.
    PDirType F = nullptr;
    EXPECT_EQ(w->FindFirst(QStringLiteral("/c/*"), 0x10, F, true, true, true, 1, 1), 0);
    w->FindClose(F);
    EXPECT_EQ(d.CallCounts.value(QStringLiteral("listdir")), 2);
}

// ---- Entries

TEST_F(WalkerListing, EntriesGetTheHiddenBitTheSecondsFlagAndASafeTime) {
    for (const bool seconds : {false, true}) {
        SCOPED_TRACE(seconds ? "server lists seconds" : "server lists no seconds");
        doubles.Seed = [&](TBackendDouble& d) { d.ReportsSeconds = seconds; };
        auto w = walker(3);
        holdRecursiveListing(server(*w), {item(QStringLiteral(".profile")), item(QStringLiteral("old"), ditFile, -1),
                                          item(QStringLiteral("future"), ditFile, 600000),
                                          item(QStringLiteral("zero"), ditFile, 0)});
        PDirType F = nullptr;
        std::map<QString, DirType*> got;
        for (int32_t code = w->FindFirst(QStringLiteral("/*"), 0x10, F, false, true, false, 1, 1); code == 0;
             code = w->FindNext(F)) {
            auto* copy = new DirType;
            copy->Assign(*F);
            got[F->Name] = copy;
        }
        w->FindClose(F);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[QStringLiteral(".profile")]->Attr, 0x22u);
        EXPECT_EQ(got[QStringLiteral("old")]->Attr, 0x20u);
        EXPECT_EQ(got[QStringLiteral("old")]->Time, got[QStringLiteral("zero")]->Time);
        EXPECT_EQ(got[QStringLiteral("future")]->Time, got[QStringLiteral("zero")]->Time);
        EXPECT_EQ(got[QStringLiteral("zero")]->Time, w->ConvertFTPTimeToOurUTCTime(0));
        EXPECT_EQ(got[QStringLiteral(".profile")]->Size, 5);
        for (auto& [name, d] : got) {
            EXPECT_EQ(d->EncFlags, seconds ? 0u : 0x8000u) << name.toStdString();
            delete d;
        }
    }
}

TEST_F(WalkerListing, ListedTimesBecomeUTCByTheSidesListingOffset) {
    const TimeZoneScope zone(kBerlin);
    const auto utc = [](int day, int hour) {
        const QDateTime t(QDate(2025, 12, day), QTime(hour, 0), QTimeZone::utc());
        return TFileTime((t.toMSecsSinceEpoch() + 11644473600000LL) * 10000);
    };
    auto w = walker(3);
    const TDateTime noon = 46000.5;  // 9 December 2025, 12:00; Berlin is UTC+1 then
    // Listed in this computer's zone (no flag): 11:00 UTC.
    EXPECT_EQ(w->ConvertFTPTimeToOurUTCTime(noon), utc(9, 11));
    w->FTPSettings.ListingTimezoneOffsetMinutes = 60;
    EXPECT_EQ(w->ConvertFTPTimeToOurUTCTime(noon), utc(9, 12));
    // A date without a time of day is taken as it is.
    EXPECT_EQ(w->ConvertFTPTimeToOurUTCTime(DateOnlyTimestamp(noon)), utc(9, 0));

    // Listed times that the offset turns into UTC.
    w->FTPSettings.FTPFlags = 0x200;
    EXPECT_EQ(w->ConvertFTPTimeToOurUTCTime(noon), utc(9, 13));
    // A date without a time of day moves only when the server lists in this computer's zone.
    w->FTPSettings.ListingTimezoneOffsetMinutes = 120;
    EXPECT_EQ(w->ConvertFTPTimeToOurUTCTime(DateOnlyTimestamp(noon)), utc(9, 0));
    w->FTPSettings.ListingTimezoneOffsetMinutes = -60;
    EXPECT_EQ(w->ConvertFTPTimeToOurUTCTime(DateOnlyTimestamp(noon)), utc(8, 23));
}

TEST_F(WalkerListing, NamesThatAreNotTextReachOnlyServersThatTakeBytes) {
    const QString raw = fsname::Decode(QByteArray("caf\xe9.txt"));
    ASSERT_TRUE(fsname::HasRawBytes(raw));
    for (const int32_t method : {3, 4}) {
        SCOPED_TRACE(method);
        QTemporaryDir dir;
        const QString logPath = dir.filePath(QStringLiteral("run.log"));
        OpenTestRunLog(logPath);
        auto w = walker(method);
        // A blank name is no name at all, on any server.
        holdRecursiveListing(server(*w), {item(raw), item(QStringLiteral(" ")), item(QStringLiteral("plain.txt"))});
        std::vector<TEntry> expected;
        if (method == 3) expected.push_back({raw, 0x20});
        expected.push_back({QStringLiteral("plain.txt"), 0x20});
        EXPECT_EQ(list(*w, QStringLiteral("/*")), expected);
        const QString log = QString::fromUtf8(CloseTestRunLog(logPath));
        EXPECT_EQ(log.contains(QStringLiteral("caf\\xE9.txt")), method == 4) << log.toStdString();

        // Nor can such a folder be asked for where names travel as text.
        PDirType F = nullptr;
        const int32_t code = w->FindFirst(raw + QStringLiteral("/*"), 0x10, F, true, true, false, 1, 1);
        if (method == 4) {
            EXPECT_EQ(code, 3);
            EXPECT_EQ(server(*w).CallCounts.value(QStringLiteral("listdir")), 0);
        }
        w->FindClose(F);
    }
}

// ---- The same listings over the double and over proftpd

template <class TSide>
class WalkerListingOnServers : public WalkerSideSuite<TSide> {
protected:
    void SetUp() override {
        WalkerSideSuite<TSide>::SetUp();
        if (!this->IsSkipped() && !this->HasFatalFailure()) this->start(&profile);
    }
    // FindFirst on a folder of the side, then FindNext to the end: the entries and the code
    // that ended the enumeration.
    std::vector<TEntry> list(const QString& Folder, int32_t* End = nullptr, uint32_t Attr = 0x10) {
        std::vector<TEntry> entries;
        PDirType F = nullptr;
        int32_t code = this->walker().FindFirst(this->side.Url(Folder + QStringLiteral("/*")), Attr, F, false, true,
                                                false, 1, 1);
        while (code == 0) {
            entries.push_back({F->Name, F->Attr});
            code = this->walker().FindNext(F);
        }
        this->walker().FindClose(F);
        if (End) *End = code;
        return entries;
    }
    TTestPrep profile;
};
TYPED_TEST_SUITE(WalkerListingOnServers, walkersides::Sides, walkersides::SideNames);

TYPED_TEST(WalkerListingOnServers, AnEmptyFolderIsMissingWithoutAMaskAndHasNoMatchWithOne) {
    this->side.SeedFolder(QStringLiteral("empty"));
    PDirType F = nullptr;
    EXPECT_EQ(this->walker().FindFirst(this->side.Url(QStringLiteral("empty/*")), 0x10, F, false, true, false, 1, 1), 2);
    EXPECT_EQ(F, nullptr);
    EXPECT_EQ(this->walker().FindFirst(this->side.Url(QStringLiteral("empty/*.txt")), 0x10, F, false, true, false, 1, 1),
              18);
    EXPECT_EQ(F, nullptr);
    EXPECT_EQ(this->walker().InOutRes, 18);
}

TYPED_TEST(WalkerListingOnServers, AFolderTheServerLacksIsAMissingPath) {
    PDirType F = nullptr;
    EXPECT_EQ(this->walker().FindFirst(this->side.Url(QStringLiteral("none/*")), 0x10, F, false, true, false, 1, 1), 3)
        << this->walker().ErrorMsg.toStdString();
    EXPECT_EQ(F, nullptr);
}

// A name that starts with a dot is hidden; a server that lists seconds leaves the entry without the
// flag of minute-only times.
TYPED_TEST(WalkerListingOnServers, EntriesGetTheHiddenBitAndTheSecondsFlag) {
    this->side.Seed(QStringLiteral("d/.profile"), "12345", 1600000000);
    this->side.Seed(QStringLiteral("d/plain"), "123", 1600000000);
    PDirType F = nullptr;
    std::map<QString, std::tuple<uint32_t, int64_t, uint32_t>> got;
    for (int32_t code = this->walker().FindFirst(this->side.Url(QStringLiteral("d/*")), 0x10, F, false, true, false, 1, 1);
         code == 0; code = this->walker().FindNext(F))
        got[F->Name] = {F->Attr, F->Size, F->EncFlags};
    this->walker().FindClose(F);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[QStringLiteral(".profile")], std::make_tuple(0x22u, int64_t(5), 0u));
    EXPECT_EQ(got[QStringLiteral("plain")], std::make_tuple(0x20u, int64_t(3), 0u));
}

TYPED_TEST(WalkerListingOnServers, FoldersAreLeftOutWhenTheCallerAsksForFilesOnly) {
    this->side.Seed(QStringLiteral("d/sub/x"), "x", 1600000000);
    this->side.Seed(QStringLiteral("d/f"), "f", 1600000000);
    PDirType F = nullptr;
    ASSERT_EQ(this->walker().FindFirst(this->side.Url(QStringLiteral("d/*")), 0, F, false, true, false, 1, 1), 0);
    EXPECT_EQ(F->Name, QStringLiteral("f"));
    EXPECT_EQ(this->walker().FindNext(F), 18);
    this->walker().FindClose(F);
    EXPECT_EQ(F, nullptr);
}

// Links, pipes and sockets as a Unix server's "ls -l" lines show them (over MLSD proftpd shows a link
// as its target and a pipe or socket as a file).
template <class TSide>
class WalkerSpecialItemsOnServers : public WalkerListingOnServers<TSide> {};
TYPED_TEST_SUITE(WalkerSpecialItemsOnServers, walkersides::ListingSides, walkersides::SideNames);

TYPED_TEST(WalkerSpecialItemsOnServers, ALinkIsALinkItemAndAPipeIsLeftOutWithItsLogLine) {
    const QString logPath = this->local(QStringLiteral("run.log"));
    OpenTestRunLog(logPath);
    this->side.SeedSpecials(QStringLiteral("w"), QStringLiteral("t"));
    this->side.ClearCalls();
    PDirType F = nullptr;
    std::vector<TEntry> entries;
    bool linkFlag = false;
    for (int32_t code = this->walker().FindFirst(this->side.Url(QStringLiteral("w/*")), 0x10, F, false, true, false, 1, 1);
         code == 0; code = this->walker().FindNext(F)) {
        entries.push_back({F->Name, F->Attr});
        if (F->Name == u"l") linkFlag = F->IsSymlink && F->ReparseTag == IO_REPARSE_TAG_SYMLINK;
    }
    this->walker().FindClose(F);
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; });
    // The link is no folder: nothing ever lists or writes through it.
    EXPECT_EQ(entries, (std::vector<TEntry>{{QStringLiteral("f.txt"), 0x20}, {QStringLiteral("l"), 0x400}}));
    EXPECT_TRUE(linkFlag);
    EXPECT_EQ(this->profile.SpecialFilesSkipped.load(), 2);
    const QString log = QString::fromUtf8(CloseTestRunLog(logPath));
    EXPECT_TRUE(log.contains(QStringLiteral("w/pipe is a named pipe"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("w/sock is a socket"))) << log.toStdString();
    EXPECT_EQ(this->side.Calls().filter(QStringLiteral("w/l")), QStringList());
}

}  // namespace
