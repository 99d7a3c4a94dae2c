// Uploads through a working name beside the target: the target keeps its old, complete content
// until the new one has arrived in full and passed its checks (size, and the digest where the
// server gives one); a transfer cut short never costs the old file, and a server that stops
// answering is known as lost.
#include "remote_walker_double.h"
#include "test_run_log.h"

#include "remote/upload_working_names.h"
#include "remote/remote_settings.h"
#include "platform/process_identity.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace walker_working_names_test {

namespace {

QByteArray bytes(int64_t Size, char Seed) {
    QByteArray data(Size, Qt::Uninitialized);
    for (qsizetype i = 0; i < Size; ++i) data[i] = char(Seed + (i * 13 + i / 511) % 23);
    return data;
}

class WalkerWorkingNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRetries = FTPRetries.load();
        FTPRetries = 2;
        ASSERT_TRUE(dir.isValid());
        walker = std::make_unique<TRemoteWalkerDouble>();
        walker->AddFolder(QStringLiteral("/up"));
        logPath = dir.filePath(QStringLiteral("run.log"));
        OpenTestRunLog(logPath);
    }
    void TearDown() override {
        CloseTestRunLog(logPath);
        walker.reset();
        FTPRetries = savedRetries;
    }
    TBackendDouble& server() { return walker->Server; }
    QString local(const QByteArray& Data) {
        const QString path = dir.filePath(QStringLiteral("f.bin"));
        WriteTestFile(path, Data);
        return path;
    }
    void put(const QString& Source, bool DestExists) {
        walker->ZQPut(Source, nullptr, 0, DestExists, false, false, nullptr, QStringLiteral("/up/f.bin"), false, false,
                      -1, nullptr, nullptr, false);
    }
    // The names in the folder beside the target that are working names.
    QStringList workingFiles() {
        QStringList names;
        for (const auto& [path, node] : server().Tree)
            if (uploadnames::KindOf(path.mid(path.lastIndexOf(u'/') + 1)) != uploadnames::TKind::None) names << path;
        return names;
    }

    QTemporaryDir dir;
    QString logPath;
    std::unique_ptr<TRemoteWalkerDouble> walker;
    int32_t savedRetries = 2;
    const QString part = uploadnames::PartName(QStringLiteral("/up/f.bin"));
};

TEST_F(WalkerWorkingNamesTest, UploadIsSentUnderAWorkingNameAndTakesTheTargetsNameWhenComplete) {
    for (const bool oldFile : {false, true}) {
        SCOPED_TRACE(oldFile ? "replacing a file" : "a new file");
        walker->ClearFiles();
        server().Transfers.clear();
        if (oldFile) walker->AddFile(QStringLiteral("/up/f.bin"), "old content");
        const QByteArray data = bytes(30'000, 'a');
        // While the bytes travel, the target still holds what it held.
        QByteArray duringTransfer = "none";
        server().OnTransfer = [&](const QString&, const QString&) {
            duringTransfer = walker->HasFile(QStringLiteral("/up/f.bin")) ? walker->Content(QStringLiteral("/up/f.bin"))
                                                                          : QByteArray("none");
        };
        put(local(data), oldFile);
        EXPECT_EQ(server().Transfers, QStringList{QStringLiteral("put %1 from 0").arg(part)});
        EXPECT_EQ(duringTransfer, oldFile ? QByteArray("old content") : QByteArray("none"));
        EXPECT_TRUE(walker->Content(QStringLiteral("/up/f.bin")) == data);
        EXPECT_TRUE(workingFiles().isEmpty()) << workingFiles().join(u' ').toStdString();
        server().OnTransfer = nullptr;
    }
}

TEST_F(WalkerWorkingNamesTest, TransferCutShortLeavesTheOldFileWholeAndIsNeverCountedAsDone) {
    struct Case {
        const char* Name;
        bool ServerGone;  // the server answers no connection after the cut
    };
    for (const Case& c : {Case{"server answers again", false}, Case{"server gone", true}}) {
        SCOPED_TRACE(c.Name);
        walker = std::make_unique<TRemoteWalkerDouble>();
        walker->AddFile(QStringLiteral("/up/f.bin"), "the complete old copy");
        const QByteArray data = bytes(200'000, 'k');
        int cuts = 0;
        // Each try stores a part of the file and then loses the connection.
        server().OnTransfer = [&](const QString& Op, const QString& Path) {
            if (Op != u"put") return;
            ++cuts;
            walker->AddFile(Path, data.left(6'300));
            if (c.ServerGone)
                server().FailOn(QStringLiteral("connect"), 0,
                                [] { throw EZQFTPSocketError(QStringLiteral("Connection refused")); });
            throw EZQFTPSocketError(QStringLiteral("Connection reset by peer"));
        };
        EXPECT_THROW(put(local(data), true), EZQFTPError);
        EXPECT_GE(cuts, 1);
        EXPECT_EQ(walker->Content(QStringLiteral("/up/f.bin")), "the complete old copy");
        EXPECT_EQ(walker->ServerLost, c.ServerGone);
        EXPECT_EQ(walker->FTPConnected(), !c.ServerGone);
        // A server that answers loses the part at once; one that is gone keeps it for a later run.
        EXPECT_EQ(workingFiles(), c.ServerGone ? QStringList{part} : QStringList{});
        EXPECT_FALSE(server().Calls.contains(QStringLiteral("delete /up/f.bin")));
        EXPECT_FALSE(server().Calls.filter(QStringLiteral("rename")).join(u' ').contains(QLatin1String("f.bin.qvpart")));
    }
}

TEST_F(WalkerWorkingNamesTest, DigestThatDiffersKeepsTheOldFile) {
    server().GivesMD5 = true;
    walker->AddFile(QStringLiteral("/up/f.bin"), bytes(1000, 'o'));
    const QByteArray data = bytes(50'000, 'n');
    // The server stores as many bytes as were sent, but not the same ones.
    server().AfterTransfer = [](const QString& Op, const QString&, QIODevice& Stored) {
        if (Op != u"put") return;
        Stored.seek(4000);
        Stored.write("garbled");
    };
    EXPECT_THROW(put(local(data), true), EZQFTPError);
    EXPECT_TRUE(walker->Content(QStringLiteral("/up/f.bin")) == bytes(1000, 'o'));
    EXPECT_TRUE(workingFiles().isEmpty());
    EXPECT_TRUE(server().Calls.contains(QStringLiteral("md5 ") + part));
    server().AfterTransfer = nullptr;
    // Sent correctly, the file passes the same check and takes its name.
    put(local(data), true);
    EXPECT_TRUE(walker->Content(QStringLiteral("/up/f.bin")) == data);
}

// A rename lost with the connection tells nothing about the target: the complete old copy is neither
// set aside nor deleted on its strength, and the upload fails.
TEST_F(WalkerWorkingNamesTest, RenamesBrokenByTheConnectionNeverCostTheOldFile) {
    for (const bool destKnown : {false, true}) {
        SCOPED_TRACE(destKnown ? "target known to exist" : "target not known");
        walker = std::make_unique<TRemoteWalkerDouble>();
        walker->AddFile(QStringLiteral("/up/f.bin"), "the complete old copy");
        server().FailOn(QStringLiteral("rename"), 0,
                        [] { throw EZQFTPSocketError(QStringLiteral("Connection reset by peer")); });
        EXPECT_THROW(put(local(bytes(20'000, 'r')), destKnown), EZQFTPError);
        EXPECT_EQ(walker->Content(QStringLiteral("/up/f.bin")), "the complete old copy");
        EXPECT_FALSE(server().Calls.contains(QStringLiteral("delete /up/f.bin")));
    }
}

TEST_F(WalkerWorkingNamesTest, ServerThatCannotRenameIsWrittenInPlace) {
    server().CanRename = false;
    walker->AddFile(QStringLiteral("/up/f.bin"), "old");
    const QByteArray data = bytes(3000, 'q');
    put(local(data), true);
    EXPECT_EQ(server().Transfers, QStringList{QStringLiteral("put /up/f.bin from 0")});
    EXPECT_TRUE(walker->Content(QStringLiteral("/up/f.bin")) == data);
}

TEST_F(WalkerWorkingNamesTest, LostServerIsEnquiredAfreshUntilItAnswers) {
    walker->ServerLost = true;
    server().FailOn(QStringLiteral("connect"), 1, [] { throw EZQFTPSocketError(QStringLiteral("Connection refused")); });
    EXPECT_FALSE(walker->CheckConnection());
    EXPECT_TRUE(walker->ServerLost);
    EXPECT_TRUE(walker->CheckConnection());
    EXPECT_FALSE(walker->ServerLost);
    EXPECT_TRUE(walker->FTPConnected());
}

TEST(UploadWorkingNames, NamesAreRecognisedWithTheirMakerAndKeepWithinTheNameLimit) {
    const QString part = uploadnames::PartName(QStringLiteral("/a/b/report.pdf"));
    const QString old = uploadnames::OldName(QStringLiteral("report.pdf"));
    EXPECT_TRUE(part.startsWith(QLatin1String("/a/b/report.pdf.qvpart-")));
    QByteArray maker;
    EXPECT_EQ(uploadnames::KindOf(part.mid(5), &maker), uploadnames::TKind::Part);
    EXPECT_EQ(maker, OwnProcessIdentity());
    EXPECT_EQ(uploadnames::KindOf(old), uploadnames::TKind::Old);
    // This process still runs: its names are no leftovers.
    EXPECT_FALSE(uploadnames::Abandoned(part.mid(5)));
    for (const QString& name : {QStringLiteral("report.pdf"), QStringLiteral("a.qvpart-x"),
                                QStringLiteral("a.qvpart-12-34-56"), QStringLiteral("a.qvold-zz-1-2-3")})
        EXPECT_EQ(uploadnames::KindOf(name), uploadnames::TKind::None) << name.toStdString();
    const QString longName = QString(250, u'é');
    const QString shortened = uploadnames::PartName(longName);
    EXPECT_LE(shortened.toUtf8().size(), 255);
    EXPECT_EQ(uploadnames::KindOf(shortened), uploadnames::TKind::Part);
}

}  // namespace

}  // namespace walker_working_names_test
