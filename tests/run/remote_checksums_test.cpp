// The run's side of the remote checksum service: the request files it drops into the right base
// folder for the service, and the wait for and reading of a whole-file answer. The test plays the
// service by writing answer files while the run waits; the waits pass on the run's copier's clock,
// which the test moves on at once.
#include "engine_test_host.h"

#include "remote_walker_double.h"
#include "foundation/system_info.h"
#include "platform/file_api.h"
#include "platform/thread_id.h"
#include "prep/merge_level.h"
#include "profile/app_state.h"
#include "profile/logging_options.h"
#include "traversal/local_folder_traverse.h"

#include <cerrno>
#include <thread>

namespace {

const QString kRequestError =
    QStringLiteral("Error creating checksum request file.\r\nWrite access to the right base path is required!");
const QByteArray kSliceLine = "\\\\\\ CHECKSUMREQ V5";
const QByteArray kWholeLine = "\\\\\\ CHECKSUMREQ V5 WHOLE FILE";

// The run's copier as far as the checksum exchange uses it: its wait clock, moved on by every
// pause (by the pause, or by SecondsPerPause when set), and its retry question, recorded and
// answered by the test.
class TClockedRunCopier : public TScriptedCopier {
public:
    using TScriptedCopier::TScriptedCopier;

    TDateTime Now = 45000.5;
    double SecondsPerPause = 0;
    int Pauses = 0;
    std::function<void()> OnPause;
    QStringList RetryMessages;
    bool EndRetries = true;
    std::function<void()> OnRetry;

    double SecondsWaited(TDateTime From) const { return (Now - From) * 86400.0; }

protected:
    TDateTime WaitClockNow() override { return Now; }
    void WaitClockSleep(int32_t Milliseconds) override {
        ++Pauses;
        Now += (SecondsPerPause > 0 ? SecondsPerPause * 1000.0 : double(Milliseconds)) / 86400000.0;
        if (OnPause) OnPause();
    }
    bool EndOfRetryLoop(tZQFile*, bool, int64_t, bool, const QString& Message) override {
        RetryMessages << Message;
        if (OnRetry) OnRetry();
        return EndRetries;
    }
};

class RemoteChecksums : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        run->RightTraverser = std::make_unique<tZQWindowsFolderTraverse>();
        auto copier = std::make_unique<TClockedRunCopier>(run.get());
        Copier = copier.get();
        run->GlobalFileCopierOwner = std::move(copier);
        run->GlobalFileCopier = Copier;
        keptMinSize_ = AppState().MinPartialSize;
        keptForMasks_ = AppState().ForPartialMasks();
        keptNotForMasks_ = AppState().NotForPartialMasks();
    }
    void TearDown() override {
        fileapi::ClearTestSeam();
        LoggingOptions = 0;
        AppState().MinPartialSize = keptMinSize_;
        AppState().SetForPartialMasks(keptForMasks_);
        AppState().SetNotForPartialMasks(keptNotForMasks_);
        EngineFixture::TearDown();
    }

    QString right(const QString& Relative) const { return rightPath() + u'/' + Relative; }
    // The name of the N-th request of the thread Tid in the right base.
    QString requestName(uint32_t Tid, int N) const {
        return right(QStringLiteral("Qarn.checksumrequest") + GetComputerNameStr() + QString::number(Tid) + u'.' +
                     QString::number(N) + QStringLiteral(".$$$"));
    }
    // Everything of the exchange the right base holds: requests, their working files, answers.
    QStringList exchangeFiles() const {
        return QDir(rightPath()).entryList({QStringLiteral("Qarn.*"), QStringLiteral("*.incomplete")},
                                           QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Runs Work in a thread of its own, whose request counter starts afresh; that thread's id.
    static uint32_t onFreshThread(const std::function<void()>& Work) {
        uint32_t tid = 0;
        std::thread thread([&] {
            tid = CurrentThreadId();
            Work();
        });
        thread.join();
        return tid;
    }
    static QByteArray requestText(const QList<QByteArray>& Lines) {
        QByteArray text;
        for (const QByteArray& line : Lines) text += line + "\r\n";
        return text;
    }
    bool sendForList() {
        return run->SendRemoteMD5Request(QString(), rightPath(), false, run->RightTraverser.get(), false);
    }
    bool loadWhole(const QString& Path, TMD5& Digest, int64_t Size = 100) {
        return run->LoadRemoteMD5DataFor(Path, true, true, Digest, nullptr, run->RightTraverser.get(), Size);
    }

    TClockedRunCopier* Copier = nullptr;

private:
    int64_t keptMinSize_ = 0;
    QString keptForMasks_, keptNotForMasks_;
};

// ---- Requests

TEST_F(RemoteChecksums, SingleFileRequestIsNamedAfterComputerThreadAndCounter) {
    bool first = false, second = false;
    const uint32_t tid = onFreshThread([&] {
        first = run->SendRemoteMD5Request(QStringLiteral("/docs/a.txt"), rightPath(), false,
                                          run->RightTraverser.get(), false);
        second = run->SendRemoteMD5Request(QStringLiteral("/docs/caf\u00e9.txt"), rightPath(), false,
                                           run->RightTraverser.get(), false);
    });
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    // CP1252 text with CR LF line ends: the service reads the request as the system's 8-bit text.
    EXPECT_EQ(ReadTestFile(requestName(tid, 1)), requestText({"docs/a.txt", kSliceLine}));
    EXPECT_EQ(ReadTestFile(requestName(tid, 2)), requestText({"docs/caf\xE9.txt", kSliceLine}));
    EXPECT_EQ(exchangeFiles(), QStringList({QFileInfo(requestName(tid, 1)).fileName(),
                                            QFileInfo(requestName(tid, 2)).fileName()}));
    // The service, perhaps another user, must be able to read it.
    EXPECT_TRUE(QFileInfo(requestName(tid, 1)).permissions() & QFileDevice::ReadOther);
    // A request for one file is no request for the whole list.
    EXPECT_TRUE(run->mainremoterequestfilename.isEmpty());
    // Neither requests nor answers are ever synchronised themselves.
    EXPECT_TRUE(IsInternalFileName(QFileInfo(requestName(tid, 1)).fileName(), false));
    EXPECT_TRUE(IsInternalFileName(QStringLiteral("a.txt.Qarn.md5w.$$$"), false));
    EXPECT_TRUE(IsInternalFileName(QStringLiteral("a.txt.Qarn.md5.$$$"), false));
}

TEST_F(RemoteChecksums, AnswerLeftFromAnEarlierRequestGoesWhenItCouldPassForTheNewOne) {
    struct Case {
        bool WholeFile, AlwaysCopy;
        QByteArray LastLine;
        bool WholeAnswerStays, SliceAnswerStays;
    } cases[] = {
        {true, false, kWholeLine, false, true},
        {false, true, kSliceLine, true, false},
        {false, false, kSliceLine, true, true},
    };
    QDir().mkpath(right(QStringLiteral("docs")));
    for (const Case& c : cases) {
        SCOPED_TRACE((c.LastLine + (c.AlwaysCopy ? " always copy" : "")).toStdString());
        const QString whole = right(QStringLiteral("docs/a.txt.Qarn.md5w.$$$"));
        const QString slices = right(QStringLiteral("docs/a.txt.Qarn.md5.$$$"));
        WriteTestFile(whole, QByteArray(16, 'w'));
        WriteTestFile(slices, QByteArray(16, 's'));
        run->AlwaysCopy = c.AlwaysCopy;
        const uint32_t tid = onFreshThread([&] {
            EXPECT_TRUE(run->SendRemoteMD5Request(QStringLiteral("/docs/a.txt"), rightPath(), c.WholeFile,
                                                  run->RightTraverser.get(), false));
        });
        EXPECT_EQ(ReadTestFile(requestName(tid, 1)), requestText({"docs/a.txt", c.LastLine}));
        EXPECT_EQ(QFile::exists(whole), c.WholeAnswerStays);
        EXPECT_EQ(QFile::exists(slices), c.SliceAnswerStays);
        QFile::remove(requestName(tid, 1));
        QFile::remove(whole);
        QFile::remove(slices);
    }
}

TEST_F(RemoteChecksums, ListRequestNamesTheFilesPartialUpdatingWillNeedChecksumsOf) {
    LoggingOptions = logWithTimingInfo;
    AppState().MinPartialSize = 500000;
    AppState().SetNotForPartialMasks(QStringLiteral("*.iso"));
    struct Case {
        const char* Folder;
        const char* Name;
        TSides Sides;
        TCopyMode Mode;
        int64_t Size;
        bool Selected;
        bool Requested;
    } cases[] = {
        {"/docs", "big.dat", onBoth, cmLeftToRight, 1000000, true, true},
        {"", "top.dat", onBoth, cmRightToLeft, 1000000, true, true},
        {"/docs", "below.dat", onBoth, cmLeftToRight, 65535, true, false},
        {"/docs", "mid.dat", onBoth, cmLeftToRight, 400000, true, false},
        {"/docs", "same.dat", onBoth, cmNot, 1000000, true, false},
        {"/docs", "new.dat", onLeft, cmLeftToRight, 1000000, true, false},
        {"/docs", "disc.iso", onBoth, cmLeftToRight, 1000000, true, false},
        {"/docs", "unticked.dat", onBoth, cmLeftToRight, 1000000, false, false},
    };
    QList<TFileListEntry*> entries;
    for (const Case& c : cases) {
        const QString folder = QString::fromLatin1(c.Folder), name = QString::fromLatin1(c.Name);
        TFileListEntry* e = c.Selected ? file(folder, name, c.Sides, c.Mode, c.Size)
                                       : AddFile(*run, folder, name, c.Sides, c.Mode, c.Size);
        entries << e;
    }
    TFileListEntry* folderEntry = folder(QStringLiteral("/docs"), QStringLiteral("sub"), onBoth, cmLeftToRight);
    folderEntry->LeftSize = folderEntry->RightSize = 1000000;
    TFileListEntry* share = file(QStringLiteral("/docs"), QStringLiteral("share"), onBoth, cmLeftToRight, 1000000);
    share->Flags |= IsShare;

    ASSERT_TRUE(sendForList());

    ASSERT_FALSE(run->mainremoterequestfilename.isEmpty());
    EXPECT_TRUE(QFileInfo(run->mainremoterequestfilename).fileName().startsWith(QStringLiteral("Qarn.checksumrequest")));
    EXPECT_EQ(ReadTestFile(run->mainremoterequestfilename), requestText({"docs/big.dat", "top.dat", kSliceLine}));
    for (qsizetype i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i]->GetRemoteMD5Requested(), cases[i].Requested) << cases[i].Name;
    EXPECT_FALSE(folderEntry->GetRemoteMD5Requested());
    EXPECT_FALSE(share->GetRemoteMD5Requested());
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("   0. docs/big.dat: TRUE FALSE FALSE TRUE TRUE 1000000 1000000 65536 "
                                            "TRUE FALSE cmLeftToRight")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Checksum needed for: docs/big.dat\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("Checksum needed for: top.dat\r\n")));
    EXPECT_FALSE(log.contains(QStringLiteral("Checksum needed for: docs/below.dat")));
    EXPECT_TRUE(log.contains(QStringLiteral(": Sending checksum request for 2 file(s)\r\n\r\n")));
}

TEST_F(RemoteChecksums, FlatRightSideAsksForBareRightNames) {
    run->FlatRightSide = true;
    file(QStringLiteral("/docs/deep"), QStringLiteral("big.dat"), onBoth, cmLeftToRight, 1000000);
    ASSERT_TRUE(sendForList());
    EXPECT_EQ(ReadTestFile(run->mainremoterequestfilename), requestText({"big.dat", kSliceLine}));
}

TEST_F(RemoteChecksums, ListWithNothingToAskForWritesNoRequest) {
    LoggingOptions = logWithTimingInfo;
    file(QStringLiteral("/docs"), QStringLiteral("small.dat"), onBoth, cmLeftToRight, 65535);
    run->mainremoterequestfilename = right(QStringLiteral("Qarn.checksumrequest-earlier"));

    EXPECT_TRUE(sendForList());

    EXPECT_TRUE(run->mainremoterequestfilename.isEmpty());
    EXPECT_TRUE(exchangeFiles().isEmpty());
    EXPECT_TRUE(logText().contains(QStringLiteral(": Not Sending checksum request\r\n")));
}

TEST_F(RemoteChecksums, RequestThatCannotBeRenamedFailsAndLeavesNothingBehind) {
    fileapi::TSeamRule refuse;
    refuse.Op = fileapi::TSeamOp::Rename;
    refuse.PathPart = QStringLiteral("Qarn.checksumrequest");
    refuse.Errno = EACCES;
    fileapi::AddTestSeamRule(refuse);
    file(QStringLiteral("/docs"), QStringLiteral("big.dat"), onBoth, cmLeftToRight, 1000000);
    run->mainremoterequestfilename = QStringLiteral("earlier");

    EXPECT_FALSE(sendForList());

    EXPECT_TRUE(exchangeFiles().isEmpty()) << exchangeFiles().join(u' ').toStdString();
    // A failed request leaves the name of the last one that was sent.
    EXPECT_EQ(run->mainremoterequestfilename, QStringLiteral("earlier"));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral(": ") + kRequestError + QStringLiteral("\r\nCannot rename to ") +
                             rightPath() + QStringLiteral("/Qarn.checksumrequest")))
        << log.toStdString();
}

TEST_F(RemoteChecksums, MissingRightBaseIsAskedAboutOnlyThroughTheRunsCopier) {
    const QString missing = right(QStringLiteral("gone"));
    struct Case {
        bool WithCopier;
        bool AppearsOnRetry;
        bool Sent;
        int Questions;
    } cases[] = {
        {false, false, false, 0},
        {true, false, false, 1},
        {true, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.WithCopier << c.AppearsOnRetry);
        Copier->RetryMessages.clear();
        Copier->EndRetries = !c.AppearsOnRetry;
        Copier->OnRetry = [&] {
            if (c.AppearsOnRetry) QDir().mkpath(missing);
        };
        run->GlobalFileCopier = c.WithCopier ? Copier : nullptr;
        EXPECT_EQ(run->SendRemoteMD5Request(QStringLiteral("/a.txt"), missing, false, run->RightTraverser.get(), false),
                  c.Sent);
        EXPECT_EQ(Copier->RetryMessages.size(), c.Questions);
        if (c.Questions > 0) {
            EXPECT_EQ(Copier->RetryMessages.first(), kRequestError);
        }
        EXPECT_EQ(QDir(missing).entryList({QStringLiteral("Qarn.checksumrequest*")}, QDir::Files).size(),
                  c.Sent ? 1 : 0);
        QDir(missing).removeRecursively();
    }
    run->GlobalFileCopier = Copier;
    EXPECT_TRUE(logText().contains(kRequestError));
}

TEST_F(RemoteChecksums, RemoteRightSideGetsTheRequestUploaded) {
    TRemoteWalkerDouble walker;
    walker.AddFolder(QStringLiteral("/backup"));
    const QString base = QStringLiteral("ftp://server/backup");
    uint32_t tid = 0;
    bool sent = false;
    tid = onFreshThread([&] {
        sent = run->SendRemoteMD5Request(QStringLiteral("/docs/a.txt"), base, false, &walker, true);
    });
    ASSERT_TRUE(sent);
    const QString server = QStringLiteral("/backup/Qarn.checksumrequest") + GetComputerNameStr() +
                           QString::number(tid) + QStringLiteral(".1.$$$");
    const QByteArray text = requestText({"docs/a.txt", kSliceLine});
    // One upload through the walker, under a working name that takes the request's name when the
    // request is whole: the service never sees half a request.
    ASSERT_EQ(walker.Server.Uploads.size(), 1) << walker.Server.Uploads.join(u',').toStdString();
    EXPECT_TRUE(walker.Server.Uploads[0].endsWith(QStringLiteral(" %1").arg(text.size())))
        << walker.Server.Uploads[0].toStdString();
    EXPECT_NE(walker.Server.Uploads[0], QStringLiteral("STOR %1 %2").arg(server).arg(text.size()));
    EXPECT_EQ(walker.Transfers, QStringList({QStringLiteral("put ") + walker.Transfers.value(0).section(u' ', 1, 1) +
                                             QStringLiteral(" -> ") + server}));
    EXPECT_EQ(walker.Files(), QSet<QString>({server}));
    ASSERT_TRUE(walker.HasFile(server));
    EXPECT_EQ(walker.Content(server), text);
    // Nothing is written on the local side for a remote one.
    EXPECT_TRUE(exchangeFiles().isEmpty());
}

// ---- Whole-file answers

TEST_F(RemoteChecksums, WholeFileAnswerGivesTheDigestAndIsDeleted) {
    const QString path = right(QStringLiteral("a.dat"));
    WriteTestFile(path, QByteArray(100, 'a'));
    const QByteArray digest = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // What follows the digest is no part of it.
    for (const QByteArray& answer : {digest, digest + "trailing"}) {
        SCOPED_TRACE(answer.size());
        WriteTestFile(path + QStringLiteral(".Qarn.md5w.$$$"), answer);
        TMD5 md5;

        EXPECT_TRUE(loadWhole(path, md5));

        EXPECT_EQ(md5, digest);
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".Qarn.md5w.$$$")));
        EXPECT_EQ(Copier->Pauses, 0);
        EXPECT_TRUE(run->ASyncStatus.isEmpty());
    }
}

TEST_F(RemoteChecksums, AnswerThatComesLaterIsWaitedFor) {
    LoggingOptions = logWithTimingInfo;
    const QString path = right(QStringLiteral("a.dat"));
    WriteTestFile(path, QByteArray(100, 'a'));
    const QByteArray digest(16, '\x5a');
    QStringList statuses;
    Copier->OnPause = [&] {
        statuses << run->ASyncStatus;
        if (Copier->Pauses == 70) WriteTestFile(path + QStringLiteral(".Qarn.md5w.$$$"), digest);
    };
    TMD5 md5;

    EXPECT_TRUE(loadWhole(path, md5));

    EXPECT_EQ(md5, digest);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".Qarn.md5w.$$$")));
    // Once a second in the first seconds, then every five seconds: the answer written in the
    // seventh second is found at the end of the five seconds that follow the sixth.
    EXPECT_EQ(Copier->Pauses, 6 * 10 + 50);
    EXPECT_EQ(statuses.first(), QStringLiteral("Waiting for remotely generated checksum file (a.dat - 0s)"));
    EXPECT_EQ(statuses.last(), QStringLiteral("Waiting for remotely generated checksum file (a.dat - 6s)"));
    EXPECT_TRUE(run->ASyncStatus.isEmpty());
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral(" Waiting for remotely generated checksum file\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral(" Read checksum file successfully for ") + path));
}

TEST_F(RemoteChecksums, AnswerThatStaysEmptyEndsTheWaitAndIsDeleted) {
    const QString path = right(QStringLiteral("a.dat"));
    WriteTestFile(path, QByteArray(100, 'a'));
    WriteTestFile(path + QStringLiteral(".Qarn.md5w.$$$"), QByteArray());
    TMD5 md5;

    EXPECT_FALSE(loadWhole(path, md5));

    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".Qarn.md5w.$$$")));
    // Looked at five times in about a second.
    EXPECT_EQ(Copier->Pauses, 4);
    EXPECT_TRUE(logText().contains(QStringLiteral("Remote service unable to generate checksums for ") + path +
                                   QStringLiteral(" (file locked or access problem?)\r\n")));
}

TEST_F(RemoteChecksums, ShortAnswerIsRefused) {
    const QString path = right(QStringLiteral("a.dat"));
    WriteTestFile(path, QByteArray(100, 'a'));
    WriteTestFile(path + QStringLiteral(".Qarn.md5w.$$$"), QByteArray(15, 'x'));
    TMD5 md5 = QByteArray(16, 'o');

    EXPECT_FALSE(loadWhole(path, md5));

    EXPECT_TRUE(md5.isEmpty());
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".Qarn.md5w.$$$")));
    EXPECT_TRUE(logText().contains(QStringLiteral(" Checksum file is not valid for ") + path));
}

TEST_F(RemoteChecksums, WaitEndsAtTheLimitOfTheFilesSize) {
    LoggingOptions = logWithTimingInfo;
    Copier->SecondsPerPause = 10;
    const TDateTime start = Copier->Now;
    const QString path = right(QStringLiteral("a.dat"));
    TMD5 md5;

    EXPECT_FALSE(loadWhole(path, md5, 500000000));

    EXPECT_GE(Copier->SecondsWaited(start), 2700.0);
    EXPECT_LT(Copier->SecondsWaited(start), 2700.0 + 600.0);
    EXPECT_TRUE(logText().contains(QStringLiteral(" Gave up waiting for checksum file for ") + path + QStringLiteral("\r\n")));
}

TEST_F(RemoteChecksums, AbortEndsTheWait) {
    run->FullAbort = -1;
    TMD5 md5;
    EXPECT_FALSE(loadWhole(right(QStringLiteral("a.dat")), md5));
    EXPECT_EQ(Copier->Pauses, 0);
    EXPECT_TRUE(run->ASyncStatus.isEmpty());
}

TEST_F(RemoteChecksums, NothingIsAskedForAnAnswerItselfOrAnEmptyFile) {
    struct Case {
        const char* Name;
        int64_t Size;
    } cases[] = {
        {"a.dat.Qarn.md5.$$$", 100},
        {"a.dat.Qarn.md5w.$$$", 100},
        {"a.dat", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = right(QString::fromLatin1(c.Name));
        WriteTestFile(path, QByteArray(100, 'a'));
        WriteTestFile(path + QStringLiteral(".Qarn.md5w.$$$"), QByteArray(16, 'd'));
        TMD5 md5;
        EXPECT_FALSE(loadWhole(path, md5, c.Size));
        EXPECT_TRUE(md5.isEmpty());
        EXPECT_TRUE(QFile::exists(path + QStringLiteral(".Qarn.md5w.$$$")));
    }
    EXPECT_EQ(Copier->Pauses, 0);
}

TEST_F(RemoteChecksums, RemoteAnswerIsFetchedThroughTheWalker) {
    TRemoteWalkerDouble walker;
    run->RightIsFTP = true;
    const QString path = QStringLiteral("ftp://server/backup/a.dat");
    const QByteArray digest = QByteArray::fromHex("ffeeddccbbaa99887766554433221100");
    walker.AddFile(QStringLiteral("/backup/a.dat.Qarn.md5w.$$$"), digest);
    TMD5 md5;

    EXPECT_TRUE(run->LoadRemoteMD5DataFor(path, true, true, md5, nullptr, &walker, 100));

    EXPECT_EQ(md5, digest);
    // Fetched, then deleted from within its folder.
    EXPECT_TRUE(walker.Calls().contains(QStringLiteral("get /backup/a.dat.Qarn.md5w.$$$"))) << walker.Calls().join(u',').toStdString();
    EXPECT_TRUE(walker.Calls().contains(QStringLiteral("delete a.dat.Qarn.md5w.$$$")));
    EXPECT_FALSE(walker.HasFile(QStringLiteral("/backup/a.dat.Qarn.md5w.$$$")));
}

// The answer comes through the walker's own transfer: a connection the server drops during the
// download is made again and the same look reads the answer, without a pause of the wait.
TEST_F(RemoteChecksums, RemoteAnswerIsFetchedAgainAfterADroppedConnection) {
    TRemoteWalkerDouble walker;
    run->RightIsFTP = true;
    const QString path = QStringLiteral("ftp://server/backup/a.dat");
    const QByteArray digest = QByteArray::fromHex("0123456789abcdeffedcba9876543210");
    walker.AddFile(QStringLiteral("/backup/a.dat.Qarn.md5w.$$$"), digest);
    walker.Server.FailOn(QStringLiteral("get"), 1, [&walker] {
        walker.Server.Connected = false;
        throw EZQFTPSocketError(QStringLiteral("Connection reset by peer"));
    });
    TMD5 md5;

    EXPECT_TRUE(run->LoadRemoteMD5DataFor(path, true, true, md5, nullptr, &walker, 100));

    EXPECT_EQ(md5, digest);
    EXPECT_EQ(Copier->Pauses, 0);
    const QStringList& calls = walker.Calls();
    const QString get = QStringLiteral("get /backup/a.dat.Qarn.md5w.$$$");
    ASSERT_EQ(calls.count(get), 2) << calls.join(u',').toStdString();
    EXPECT_TRUE(calls.mid(calls.indexOf(get), calls.lastIndexOf(get) - calls.indexOf(get)).contains(QStringLiteral("connect")))
        << calls.join(u',').toStdString();
    EXPECT_FALSE(walker.HasFile(QStringLiteral("/backup/a.dat.Qarn.md5w.$$$")));
}

}  // namespace
