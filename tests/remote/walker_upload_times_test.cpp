// The times of an upload that takes its final name by a rename: the file gets the source's time
// under the name it was sent to, before the rename, so that the final name never holds the new
// content with the time of the upload itself, even when the server stops between the steps. A
// server that cannot set times, and an upload written in place, keep the plain order.
#include "remote_walker_double.h"
#include "test_run_log.h"

#include "foundation/date_time.h"
#include "remote/upload_working_names.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kTarget = QStringLiteral("/up/f.bin");

QByteArray content(int64_t Size, char Seed) {
    QByteArray data(Size, Qt::Uninitialized);
    for (qsizetype i = 0; i < Size; ++i) data[i] = char(Seed + (i * 7 + i / 301) % 19);
    return data;
}

TFileTime sourceTime() {
    TDateTime t = 0;
    TryEncodeDateTime(2021, 3, 14, 15, 9, 26, 0, t);
    return DateTimeToFileTimeSafe(t);
}

QString nameOf(const QString& Path) { return Path.mid(Path.lastIndexOf(u'/') + 1); }

class WalkerUploadTimesTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRetries = FTPRetries.load();
        FTPRetries = 1;
        ASSERT_TRUE(dir.isValid());
        logPath = dir.filePath(QStringLiteral("run.log"));
        OpenTestRunLog(logPath);
        fresh();
    }
    void TearDown() override {
        CloseTestRunLog(logPath);
        walker.reset();
        FTPRetries = savedRetries;
    }
    // A walker over a server that sets the times it is asked for, exactly, and like FTP, SFTP and
    // the shell methods keeps no time sent along with the file's bytes or handed to a rename.
    void fresh() {
        walker = std::make_unique<TRemoteWalkerDouble>();
        walker->AddFolder(QStringLiteral("/up"));
        server().CanSetTimestamp = cstDefinitely;
        server().SetsTimestamps = true;
        server().RenameSetsTimes = false;
        server().ReportsSeconds = true;
        server().AfterTransfer = [this](const QString& Op, const QString& Path, QIODevice&) {
            if (Op == u"put") server().Stamps.remove(Path);
        };
    }
    TBackendDouble& server() { return walker->Server; }
    QString local(const QByteArray& Data) {
        const QString path = dir.filePath(QStringLiteral("f.bin"));
        WriteTestFile(path, Data);
        return path;
    }
    void put(const QString& Source, bool DestExists, bool AutoResume = false) {
        walker->ZQPut(Source, nullptr, 0, DestExists, false, false, nullptr, kTarget, false, AutoResume, -1, &stamp,
                      &stamp, false);
    }
    // The index in Calls of the rename that gave the target its name, -1 when none did.
    qsizetype finalRename() const {
        const QStringList& calls = walker->Server.Calls;
        for (qsizetype i = calls.size() - 1; i >= 0; --i)
            if (calls[i].startsWith(QLatin1String("rename ")) && calls[i].endsWith(QLatin1String(" -> f.bin"))) return i;
        return -1;
    }
    QStringList timeCallsAfter(qsizetype Index) const {
        QStringList found;
        const QStringList& calls = walker->Server.Calls;
        for (qsizetype i = Index + 1; i < calls.size(); ++i)
            if (calls[i].startsWith(QLatin1String("settime "))) found << calls[i];
        return found;
    }

    QTemporaryDir dir;
    QString logPath;
    std::unique_ptr<TRemoteWalkerDouble> walker;
    int32_t savedRetries = 1;
    const TFileTime stamp = sourceTime();
};

// Both ways to a final rename (a working name beside the target, the encoded name of an automatic
// resume), onto a new name and over an old file: the time goes on the file before the rename, and
// is not set a second time after it.
TEST_F(WalkerUploadTimesTest, TimeIsSetUnderTheSentNameBeforeTheFinalRename) {
    struct Case {
        const char* Name;
        bool OldFile;
        bool AutoResume;
    };
    for (const Case& c : {Case{"working name, new file", false, false}, Case{"working name, old file", true, false},
                          Case{"automatic resume, new file", false, true},
                          Case{"automatic resume, old file", true, true}}) {
        SCOPED_TRACE(c.Name);
        fresh();
        if (c.OldFile) walker->AddFile(kTarget, "the old copy");
        const QByteArray data = content(40'000, 'a');
        put(local(data), c.OldFile, c.AutoResume);

        EXPECT_TRUE(walker->Content(kTarget) == data);
        EXPECT_EQ(walker->Stamp(kTarget), stamp);
        const qsizetype rename = finalRename();
        ASSERT_GE(rename, 0) << server().Calls.join(u'\n').toStdString();
        const QString sent = server().Calls[rename].section(u' ', 1, 1);
        EXPECT_NE(sent, QStringLiteral("f.bin"));
        const qsizetype timeSet = server().Calls.indexOf(QStringLiteral("settime ") + sent);
        EXPECT_GE(timeSet, 0) << server().Calls.join(u'\n').toStdString();
        EXPECT_LT(timeSet, rename);
        EXPECT_EQ(timeCallsAfter(rename), QStringList{});
    }
}

// The server stops the moment the final name holds the new content: whatever the upload's outcome,
// the file under the final name already carries the source's time, so the next run finds it equal.
TEST_F(WalkerUploadTimesTest, ServerStoppingRightAfterTheRenameLeavesTheFileWithTheSourcesTime) {
    for (const bool oldFile : {false, true}) {
        SCOPED_TRACE(oldFile ? "over an old file" : "a new file");
        fresh();
        if (oldFile) walker->AddFile(kTarget, "the old copy");
        const QByteArray data = content(25'000, 'k');
        TBackendDouble* s = &server();
        TRemoteWalkerDouble* w = walker.get();
        const auto stopped = [s, w, data] {
            if (w->HasFile(kTarget) && w->Content(kTarget) == data) {
                s->Connected = false;
                throw EZQFTPSocketError(QStringLiteral("Connection reset by peer"));
            }
        };
        for (const char* op : {"settime", "cwd", "pwd", "size", "check", "list", "delete", "rename", "md5", "connect"})
            server().FailOn(QString::fromLatin1(op), 0, stopped);
        try {
            put(local(data), oldFile);
        } catch (const EZQFTPError&) {
            // A failure reported for the upload is allowed; a wrong time under the final name is not.
        }
        ASSERT_TRUE(walker->Content(kTarget) == data) << server().Calls.join(u'\n').toStdString();
        EXPECT_EQ(walker->Stamp(kTarget), stamp);
    }
}

// Where the server refuses the time under the working name, it is asked again once the file has its
// final name; where the back-end cannot set times at all, nothing is asked; an upload written in
// place (no rename on this server) gets its time after the transfer, as ever.
TEST_F(WalkerUploadTimesTest, OtherServersKeepTheirWayToTheTime) {
    struct Case {
        const char* Name;
        std::function<void(TRemoteWalkerDouble&)> Setup;
        QStringList TimeCalls;  // the "settime" calls, in order ("part" for the working name)
        bool Stamped;
    };
    const Case cases[] = {
        {"refused under the working name",
         [](TRemoteWalkerDouble& w) { w.RefuseNext(QStringLiteral("settime"), 1); },
         {QStringLiteral("part"), QStringLiteral("f.bin")}, true},
        {"no times at all",
         [](TRemoteWalkerDouble& w) {
             w.Server.CanSetTimestamp = cstNotAtAll;
             w.Server.SetsTimestamps = false;
         },
         {}, false},
        {"written in place", [](TRemoteWalkerDouble& w) { w.Server.CanRename = false; }, {QStringLiteral("f.bin")},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fresh();
        c.Setup(*walker);
        const QByteArray data = content(12'000, 'q');
        put(local(data), false);
        EXPECT_TRUE(walker->Content(kTarget) == data);
        QStringList timeCalls;
        for (const QString& call : server().Calls)
            if (call.startsWith(QLatin1String("settime ")))
                timeCalls << (uploadnames::KindOf(nameOf(call.mid(8))) == uploadnames::TKind::Part ? QStringLiteral("part")
                                                                                                   : call.mid(8));
        EXPECT_EQ(timeCalls, c.TimeCalls) << server().Calls.join(u'\n').toStdString();
        EXPECT_EQ(walker->Stamp(kTarget), c.Stamped ? stamp : TFileTime(0));
        if (c.Name == std::string("written in place")) {
            const qsizetype putAt = server().Calls.indexOf(QStringLiteral("put ") + kTarget);
            EXPECT_GE(putAt, 0);
            EXPECT_LT(putAt, server().Calls.indexOf(QStringLiteral("settime f.bin")));
            EXPECT_EQ(finalRename(), -1);
        }
    }
}

}  // namespace

namespace {

// The server dies the moment the complete upload is to take its final name: the rename is not
// tried again and again against a server that no longer answers (each try with its wait); one
// enquiry finds the server gone, and the upload fails with the working file kept for a later run.
TEST_F(WalkerUploadTimesTest, ServerDyingAtTheFinalRenameIsNotWaitedForTryByTry) {
    FTPRetries = 5;
    walker->AddFile(kTarget, "the old copy");
    TRemoteWalkerDouble* w = walker.get();
    walker->AcceptConnections(true);
    // Without a connection the server answers nothing.
    TBackendDouble* s = &server();
    for (const char* op : {"cwd", "pwd", "rename", "size", "check", "settime", "delete", "list", "md5"})
        server().FailOn(QString::fromLatin1(op), 0, [s] {
            if (!s->Connected) throw EZQFTPNotConnected(QStringLiteral("Not connected"));
        });
    server().FailOn(QStringLiteral("rename"), 1, [w] {
        w->AcceptConnections(false);
        w->Server.Connected = false;
        throw EZQFTPSocketError(QStringLiteral("Connection reset by peer"));
    });
    EXPECT_THROW(put(local(content(20'000, 'd')), true), EZQFTPError);
    EXPECT_TRUE(walker->ServerLost);
    EXPECT_EQ(walker->Content(kTarget), "the old copy");
    // The broken rename, the enquiry that found the server gone, and the failed upload's own
    // enquiry: no further round of tries.
    EXPECT_LE(server().CallCounts.value(QStringLiteral("connect")), 3) << server().Calls.join(u'\n').toStdString();
}

}  // namespace
