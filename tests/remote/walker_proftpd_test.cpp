// The remote walker with the method 0 FTP back-end against proftpd on 127.0.0.1: connecting by URL,
// listing a folder, uploading (also resuming an upload that broke off) and downloading, each
// checked on the server's disk.
#include "backends/ftp/ftp_backends.h"
#include "remote/remote_settings.h"
#include "remote/sync_ftp_traverser.h"
#include "run/run_test_host.h"
#include "servers/proftpd_server.h"
#include "test_run_log.h"

#include "copy/file_copy_class.h"
#include "filesystem/name_encoding.h"
#include "foundation/date_texts.h"
#include "foundation/date_time.h"
#include "prep/sync_profile_prep.h"
#include "traversal/backend_registry.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <map>
#include <sys/time.h>

namespace {

using testservers::TProftpdServer;
using testservers::TProftpdSuite;

// The letters run through a cycle of 26 that moves on by one place every 4093 bytes, so a piece
// displaced by a multiple of 26 bytes need not look right. Byte 1 is "h"; byte 4093 is "a", where
// the plain cycle would give "z".
QByteArray Pattern(int64_t Size) {
    QByteArray data(Size, Qt::Uninitialized);
    for (qsizetype i = 0; i < Size; ++i) data[i] = char('a' + (i * 7 + i / 4093) % 26);
    return data;
}

// The back-end under test is the real one, registered for method 0 for the length of each test.
// Results are checked in the folder the server serves, without going through the walker again.
class WalkerProftpdTest : public TProftpdSuite<RunFixture> {
protected:
    void SetUp() override {
        TProftpdSuite::SetUp();
        RegisterBackend(0, [](int32_t, tSyncProfileBase*) { return std::make_unique<TdmSyncFTP_CIS>(); });
        savedRetries_ = FTPRetries.load();
        FTPRetries = 2;
        // Retries still happen but cost no time, since the hook returns at once.
        tSyncFTPTraverser::SetRetrySleep([](int32_t) {});
    }
    void TearDown() override {
        if (!server_ || !TProftpdServer::Available()) return;
        tSyncFTPTraverser::SetRetrySleep(nullptr);
        FTPRetries = savedRetries_;
        RegisterBackend(0, nullptr);
        RunFixture::TearDown();
    }

    // The URL of a folder in the served home.
    static QString Url(const QString& Folder) {
        // The places are filled from the lowest number up: the call with two texts takes %1 and %2
        // together, then the port and the folder follow. Another order of the calls would put
        // values in the wrong places.
        return QStringLiteral("ftp://%1:%2@127.0.0.1:%3/%4")
            .arg(QString::fromLatin1(TProftpdServer::User), QString::fromLatin1(TProftpdServer::Pass))
            .arg(server_->Port())
            .arg(Folder);
    }
    static QString OnDisk(const QString& Relative) { return QDir(server_->Folder()).filePath(Relative); }
    // A file that cannot be opened gives the same empty result as an empty one. The callers
    // compare with data that is not empty, so a missing file fails there.
    static QByteArray ReadDisk(const QString& Relative) {
        QFile f(OnDisk(Relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A failed connection is reported, but the walker is returned all the same, because ASSERT
    // macros need a function that returns nothing. Callers therefore check dmSyncFTP before they
    // go on.
    std::unique_ptr<tSyncFTPTraverser> Connected(const QString& Folder) {
        auto walker = std::make_unique<tSyncFTPTraverser>(0, nullptr);
        side_ = TFTPSettings();
        side_.PassiveMode = true;
        const bool ok = walker->Connect(Url(Folder), true, side_, nullptr, nullptr, false, false, true, true, true,
                                        false, false, false);
        EXPECT_TRUE(ok) << walker->LastFTPError.toStdString();
        // This proves that the walker took the registered back-end and not another kind for its
        // method.
        EXPECT_TRUE(dynamic_cast<TdmSyncFTP_CIS*>(walker->dmSyncFTP));
        return walker;
    }

    TFTPSettings side_;
    int32_t savedRetries_ = 2;
};

TEST_F(WalkerProftpdTest, ListsFilesAndFoldersWithSizes) {
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("listing/a.txt"), "12345"));
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("listing/sub/b.txt"), "b"));
    auto walker = Connected(QStringLiteral("listing"));
    ASSERT_TRUE(walker->dmSyncFTP);
    std::map<QString, std::pair<uint32_t, int64_t>> seen;
    PDirType F = nullptr;
    int32_t code = walker->FindFirst(Url(QStringLiteral("listing/*")), 0x10, F, true, false, false, 1, 1);
    // The loop ends at any code other than 0, so the check for 18 afterwards tells the regular end
    // of the list from an error halfway, which would also leave an incomplete map.
    while (code == 0) {
        seen[F->Name] = {F->Attr, F->Size};
        code = walker->FindNext(F);
    }
    walker->FindClose(F);
    EXPECT_EQ(code, 18);
    // The map's index operator would insert an empty entry for a missing name, so the name's
    // presence is asserted before its size and attributes are read.
    ASSERT_TRUE(seen.count(QStringLiteral("a.txt"))) << walker->ErrorMsg.toStdString();
    EXPECT_EQ(seen[QStringLiteral("a.txt")].second, 5);
    EXPECT_EQ(seen[QStringLiteral("a.txt")].first & 0x10, 0u);
    ASSERT_TRUE(seen.count(QStringLiteral("sub")));
    EXPECT_NE(seen[QStringLiteral("sub")].first & 0x10, 0u);
}

TEST_F(WalkerProftpdTest, UploadsDownloadsAndResumesAnUploadThatBrokeOff) {
    // Writing this file is what creates the folder that the walker then connects to.
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("transfer/.keep"), ""));
    auto walker = Connected(QStringLiteral("transfer"));
    ASSERT_TRUE(walker->dmSyncFTP);
    QTemporaryDir local;
    const QByteArray data = Pattern(300'000);
    const QString source = local.filePath(QStringLiteral("up.bin"));
    {
        // The inner scope closes the file, so its buffered bytes are on the disk before the upload
        // reads them.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    const QString remote = walker->CompleteFTPPath(Url(QStringLiteral("transfer/up.bin")));
    walker->ZQPut(source, nullptr, data.size(), false, false, false, nullptr, remote, false, false, -1, nullptr,
                  nullptr, false);
    // The comparison is made inside EXPECT_TRUE so that a failure does not print 300,000 bytes.
    EXPECT_TRUE(ReadDisk(QStringLiteral("transfer/up.bin")) == data);

    // An upload that stopped after 100000 bytes goes on from there when asked to append.
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("transfer/part.bin"), data.left(100'000)));
    const QString part = walker->CompleteFTPPath(Url(QStringLiteral("transfer/part.bin")));
    auto* backend = dynamic_cast<TdmSyncFTP_CIS*>(walker->dmSyncFTP);
    ASSERT_TRUE(backend && backend->Client());
    // The hook below stays in the client, which lives as long as the walker, and the walker is
    // destroyed after this local. Sharing the list keeps it valid for commands logged while the
    // connection closes.
    auto sent = std::make_shared<QList<QByteArray>>();
    auto previous = backend->Client()->OnLog;
    // The earlier hook is still called, so whatever listened to the log before goes on receiving
    // each line.
    backend->Client()->OnLog = [previous, sent](bool Sent, const QByteArray& Line) {
        if (Sent) *sent << Line;
        if (previous) previous(Sent, Line);
    };
    // The file on the server already has bytes 0 to 99,999, and the upload adds the remaining
    // 200,000. Equality with the whole source shows that there is neither a gap nor an overlap at
    // the seam.
    walker->ZQPut(source, nullptr, data.size(), true, false, false, nullptr, part, true, false, 100'000, nullptr,
                  nullptr, false);
    EXPECT_TRUE(ReadDisk(QStringLiteral("transfer/part.bin")) == data);
    EXPECT_TRUE(sent->contains("REST 100000")) << sent->join('|').toStdString();
    // A restart offset applies to the command that follows it, so REST has to stand directly
    // before APPE. Both bounds are asserted first, because reading past the list's end is not
    // allowed.
    const qsizetype rest = sent->indexOf("REST 100000");
    ASSERT_GE(rest, 0);
    ASSERT_LT(rest + 1, sent->size());
    EXPECT_TRUE(sent->at(rest + 1).startsWith("APPE ")) << sent->join('|').toStdString();

    const QString target = local.filePath(QStringLiteral("down.bin"));
    walker->ZQGet(remote, target, data.size(), false, false, nullptr, true, false, false, -1, nullptr, nullptr);
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == data);
    }

    // A download that stopped after 50000 bytes goes on from the local file's end.
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data.left(50'000));
    }
    // The hook writes to this same list, so clearing it ensures that the REST found below belongs
    // to the download.
    sent->clear();
    // No offset is passed, yet REST 50000 is expected: the walker has to take it from the size of
    // the local file.
    walker->ZQGet(remote, target, data.size(), false, false, nullptr, true, true, false, -1, nullptr, nullptr);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == data);
    EXPECT_TRUE(sent->contains("REST 50000")) << sent->join('|').toStdString();
}

// proftpd offers MLSD: every listed time is the file's own UTC time to the second, so the
// comparison may mind seconds. A file changed a few seconds after its last copy keeps its size
// and its minute, and only the seconds tell it apart; an older file would show only its date.
TEST_F(WalkerProftpdTest, ListsExactUtcTimesWithTheirSeconds) {
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("times/old.txt"), "old"));
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("times/recent.txt"), "recent"));
    // The recent stamp is the start of the current minute, less an hour, plus 37 seconds: at
    // 10:20:45 it is 09:20:37. Both stamps have a seconds part other than 0, so a time cut to its
    // minute cannot match.
    const int64_t now = int64_t(::time(nullptr));
    const std::map<QString, int64_t> stamps = {{QStringLiteral("old.txt"), 1559894950},  // 2019-06-07 08:09:10 UTC
                                               {QStringLiteral("recent.txt"), now - now % 60 - 3600 + 37}};
    for (const auto& [name, seconds] : stamps) {
        const struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(OnDisk(QStringLiteral("times/") + name)).constData(), tv), 0);
    }
    auto walker = Connected(QStringLiteral("times"));
    ASSERT_TRUE(walker->dmSyncFTP);
    std::map<QString, std::pair<TFileTime, uint32_t>> seen;
    PDirType F = nullptr;
    int32_t code = walker->FindFirst(Url(QStringLiteral("times/*")), 0x10, F, true, false, false, 1, 1);
    while (code == 0) {
        seen[F->Name] = {F->Time, F->EncFlags};
        code = walker->FindNext(F);
    }
    walker->FindClose(F);
    for (const auto& [name, seconds] : stamps) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(seen.count(name)) << walker->ErrorMsg.toStdString();
        // File times count units of 100 nanoseconds from the year 1601, and 11644473600 seconds
        // lie between that and 1970. The old stamp 1559894950 becomes 13204368550 seconds, or
        // 132043685500000000 units.
        const TFileTime expected = TFileTime(seconds + 11644473600LL) * 10000000LL;
        EXPECT_EQ(seen[name].first, expected) << FileTimeToStr(seen[name].first, true, true).toStdString();
        // The exact time is not enough: the entry must also not be marked as lacking seconds.
        EXPECT_EQ(seen[name].second & TimeWithoutSeconds, 0u);
    }
}

}  // namespace
