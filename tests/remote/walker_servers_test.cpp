// The remote walker's transfers, listing, retries, times and folder enumeration, written once and
// run against two servers: the back-end double (whose in-memory server the walker's other suites
// script for the cases a real server cannot show) and proftpd on 127.0.0.1 with the method 0 FTP
// back-end. What a test expects holds for both; each server is checked by its own means (the
// double's tree, proftpd's folder on disk).
#include "walker_sides.h"

#include "backends/ftp/ftp_backends.h"
#include "remote/remote_settings.h"
#include "remote/sync_ftp_traverser.h"
#include "run/run_test_host.h"
#include "servers/proftpd_server.h"

#include "filesystem/name_encoding.h"
#include "foundation/date_texts.h"
#include "traversal/backend_registry.h"
#include "test_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <tuple>
#include <type_traits>
#include <sys/time.h>

namespace {

// 2021-03-04 05:06:07 UTC as a file time.
constexpr TFileTime kStamp = (1614834367LL + 11644473600LL) * 10000000LL;

QByteArray ServedPattern(int64_t Size) {
    QByteArray data(Size, Qt::Uninitialized);
    for (qsizetype i = 0; i < Size; ++i) data[i] = char('a' + (i * 11 + i / 4093) % 26);
    return data;
}

template <class TSide>
class WalkerOnServers : public WalkerSideSuite<TSide, RunFixture> {
protected:
    void SetUp() override {
        WalkerSideSuite<TSide, RunFixture>::SetUp();
        if (!this->IsSkipped() && !this->HasFatalFailure()) this->start();
    }
    // What a listing of the folder shows: name -> (attributes, size, time).
    std::map<QString, std::tuple<uint32_t, int64_t, TFileTime>> list(const QString& Folder) {
        std::map<QString, std::tuple<uint32_t, int64_t, TFileTime>> seen;
        PDirType F = nullptr;
        int32_t code = this->walker().FindFirst(this->side.Url(Folder.isEmpty() ? QStringLiteral("*") : Folder + QStringLiteral("/*")),
                                                0x10, F, true, false, false, 1, 1);
        while (code == 0) {
            if (F->Name != u"." && F->Name != u".." && F->Name != u".keep") seen[F->Name] = {F->Attr, F->Size, F->Time};
            code = this->walker().FindNext(F);
        }
        this->walker().FindClose(F);
        EXPECT_EQ(code, 18) << this->walker().ErrorMsg.toStdString();
        return seen;
    }
};

TYPED_TEST_SUITE(WalkerOnServers, walkersides::Sides, walkersides::SideNames);

// ---- Transfers

// An upload arrives whole, straight or through the automatic-resume name that takes the final name
// at the end (nothing else is left in the folder), and a download brings every byte back.
TYPED_TEST(WalkerOnServers, Transfers_EveryByteGoesAndComesBack) {
    const QByteArray data = ServedPattern(300'000);
    const QString source = this->local(QStringLiteral("up.bin"));
    WriteTestFile(source, data);
    for (const bool autoResume : {false, true}) {
        SCOPED_TRACE(autoResume ? "automatic resume" : "straight");
        const QString name = autoResume ? QStringLiteral("resumable.bin") : QStringLiteral("straight.bin");
        this->walker().ZQPut(source, nullptr, data.size(), false, false, false, nullptr, this->remote(name), false,
                             autoResume, -1, &kStamp, nullptr, false);
        EXPECT_TRUE(this->side.Content(name) == data);
        const QString back = this->local(name);
        this->walker().ZQGet(this->remote(name), back, data.size(), false, false, nullptr, true, false, false, -1,
                             nullptr, nullptr);
        EXPECT_TRUE(ReadTestFile(back) == data);
    }
    EXPECT_EQ(this->side.FilesIn(QString()), QStringList({QStringLiteral("resumable.bin"), QStringLiteral("straight.bin")}));
}

// A download replaces what the local file held; a file the server does not have is an error that
// leaves no local file behind.
TYPED_TEST(WalkerOnServers, Transfers_DownloadReplacesAndAMissingFileLeavesNothing) {
    this->side.Seed(QStringLiteral("there.txt"), "the server's", 1600000000);
    const QString target = this->local(QStringLiteral("there.txt"));
    WriteTestFile(target, "a longer local content to be replaced");
    this->walker().ZQGet(this->remote(QStringLiteral("there.txt")), target, -1, false, false, nullptr, true, false,
                         false, -1, nullptr, nullptr);
    EXPECT_EQ(ReadTestFile(target), QByteArray("the server's"));

    const QString missing = this->local(QStringLiteral("missing.txt"));
    EXPECT_ANY_THROW(this->walker().ZQGet(this->remote(QStringLiteral("missing.txt")), missing, -1, false, false,
                                          nullptr, true, false, false, -1, nullptr, nullptr));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(QDir(this->local_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("there.txt")});
}

// ---- Listing

TYPED_TEST(WalkerOnServers, Listing_ShowsFilesAndFoldersWithTheirSizes) {
    this->side.Seed(QStringLiteral("a.txt"), "12345", 1600000000);
    this->side.Seed(QStringLiteral("sub/b.txt"), "b", 1600000000);
    const auto seen = this->list(QString());
    ASSERT_TRUE(seen.count(QStringLiteral("a.txt"))) << this->walker().ErrorMsg.toStdString();
    EXPECT_EQ(std::get<1>(seen.at(QStringLiteral("a.txt"))), 5);
    EXPECT_EQ(std::get<0>(seen.at(QStringLiteral("a.txt"))) & 0x10, 0u);
    ASSERT_TRUE(seen.count(QStringLiteral("sub")));
    EXPECT_NE(std::get<0>(seen.at(QStringLiteral("sub"))) & 0x10, 0u);
    EXPECT_EQ(seen.size(), 2u);
}

// ---- Enumeration

// The walk goes into subfolders; names with blanks and letters beyond ASCII come back as they are.
TYPED_TEST(WalkerOnServers, Enumeration_SubfoldersAndOddNames) {
    const QString odd = QStringLiteral("Grüße und Ä b.txt");
    this->side.Seed(QStringLiteral("deep/er/") + odd, "odd", 1600000000);
    this->side.Seed(QStringLiteral("deep/er/plain.txt"), "plain", 1600000000);
    const auto top = this->list(QStringLiteral("deep"));
    ASSERT_TRUE(top.count(QStringLiteral("er")));
    EXPECT_NE(std::get<0>(top.at(QStringLiteral("er"))) & 0x10, 0u);
    const auto inner = this->list(QStringLiteral("deep/er"));
    ASSERT_TRUE(inner.count(odd)) << this->walker().ErrorMsg.toStdString();
    EXPECT_EQ(std::get<1>(inner.at(odd)), 3);
    EXPECT_EQ(std::get<1>(inner.at(QStringLiteral("plain.txt"))), 5);
    // The odd name is downloaded by the name the listing gave.
    const QString target = this->local(QStringLiteral("odd.txt"));
    this->walker().ZQGet(this->remote(QStringLiteral("deep/er/") + odd), target, 3, false, false, nullptr, true, false,
                         false, -1, nullptr, nullptr);
    EXPECT_EQ(ReadTestFile(target), QByteArray("odd"));
}

// ---- Retries

// A connection that was lost since the last operation is made again for the next transfer, which
// then succeeds.
TYPED_TEST(WalkerOnServers, Retries_ALostConnectionIsMadeAgainForTheNextTransfer) {
    this->side.Seed(QStringLiteral("later.txt"), "after the loss", 1600000000);
    ASSERT_TRUE(this->walker().dmSyncFTP);
    this->walker().dmSyncFTP->FTPDisconnect();
    ASSERT_FALSE(this->walker().dmSyncFTP->FTPConnected());
    const QString target = this->local(QStringLiteral("later.txt"));
    this->walker().ZQGet(this->remote(QStringLiteral("later.txt")), target, -1, false, false, nullptr, true, false,
                         false, -1, nullptr, nullptr);
    EXPECT_EQ(ReadTestFile(target), QByteArray("after the loss"));
    EXPECT_TRUE(this->walker().dmSyncFTP->FTPConnected());

    // The same for an upload.
    this->walker().dmSyncFTP->FTPDisconnect();
    const QString source = this->local(QStringLiteral("up.txt"));
    WriteTestFile(source, "sent after the loss");
    this->walker().ZQPut(source, nullptr, 19, false, false, false, nullptr, this->remote(QStringLiteral("up.txt")),
                         false, false, -1, nullptr, nullptr, false);
    EXPECT_EQ(this->side.Content(QStringLiteral("up.txt")), QByteArray("sent after the loss"));
}

// ---- Times

// The listing gives each file's own UTC time to the second, whatever the server's zone; an upload
// asked to carry a time shows that time afterwards.
TYPED_TEST(WalkerOnServers, TimeZones_ListedTimesAreTheFilesOwnUtcTimes) {
    if constexpr (!TypeParam::ListsExactTimes) GTEST_SKIP() << "the double lists times to the minute only";
    this->side.Seed(QStringLiteral("dated.txt"), "dated", 1559894950);  // 2019-06-07 08:09:10 UTC
    const QString source = this->local(QStringLiteral("stamped.txt"));
    WriteTestFile(source, "stamped");
    this->walker().ZQPut(source, nullptr, 7, false, false, false, nullptr, this->remote(QStringLiteral("stamped.txt")),
                         false, false, -1, &kStamp, nullptr, false);
    const auto seen = this->list(QString());
    ASSERT_TRUE(seen.count(QStringLiteral("dated.txt")));
    const TFileTime dated = TFileTime(1559894950LL + 11644473600LL) * 10000000LL;
    EXPECT_EQ(std::get<2>(seen.at(QStringLiteral("dated.txt"))), dated)
        << FileTimeToStr(std::get<2>(seen.at(QStringLiteral("dated.txt"))), true, true).toStdString();
    ASSERT_TRUE(seen.count(QStringLiteral("stamped.txt")));
    EXPECT_EQ(std::get<2>(seen.at(QStringLiteral("stamped.txt"))), kStamp)
        << FileTimeToStr(std::get<2>(seen.at(QStringLiteral("stamped.txt"))), true, true).toStdString();
}

}  // namespace
