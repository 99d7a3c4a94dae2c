// The copier's wait for the remote checksum service's answer: the slice digests of the right side's
// file, placed next to it as "<file>.Qarn.md5.$$$". The run's request operation is recorded (and
// may play the service by writing the answer); the copier's waits pass on the test's clock, so the
// forty-five minutes of the wait limit take no time.
#include "copy_test_support.h"
#include "remote_walker_double.h"

#include "foundation/md5_utils.h"
#include "profile/logging_options.h"

#include <cerrno>

namespace {

constexpr int64_t kFileSize = 1000000;
const QDateTime kFileTime(QDate(2021, 5, 4), QTime(10, 11, 12), Qt::UTC);

// The run as the copier sees it, with a checksum service behind its request operation.
class TServiceRun : public TTestRun {
public:
    // "<file> | <base> | <whole file> | <remote>" per request.
    QStringList Requests;
    bool RequestsWritten = true;
    std::function<void(const QString& ForFile)> OnRequest;

    bool SendRemoteMD5Request(const QString& ForFile, const QString& RealPath, bool WholeFile, tZQFolderTraverse*,
                              bool IsFTP) override {
        Requests << ForFile + QStringLiteral(" | ") + RealPath + QStringLiteral(" | ") +
                        QString::number(WholeFile) + QStringLiteral(" | ") + QString::number(IsFTP);
        if (OnRequest) OnRequest(ForFile);
        return RequestsWritten;
    }

    // What the copying window's file progress label was given.
    QStringList FileLabels;
    void NotifyFileProgressCaption(const QString& Text) override { FileLabels << Text; }
};

class TAnswerCopier : public TClockedCopier {
public:
    using TClockedCopier::TClockedCopier;
    using TFileCopyClass::CheckPartialUpdatePossible;
    using TFileCopyClass::LoadRemoteChecksumFile;
};

// The bytes of an answer of Count digests, each slice's digest a recognisable pattern.
QByteArray Digests(int64_t Count) {
    QByteArray data(Count * MD5DigestLength, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char((i * 13 + i / 16) % 251);
    return data;
}

void SetModificationTime(const QString& Path, const QDateTime& Time) {
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(Time, QFileDevice::FileModificationTime));
}

// A left-to-right copy of docs/big.dat whose destination on the right is 1,000,000 bytes long; the
// entry was named in the run's request for the whole list, which the service has taken up.
class RemoteChecksumAnswer : public CopyTest {
protected:
    void SetUp() override {
        CopyTest::SetUp();
        auto run = std::make_unique<TServiceRun>();
        Service = run.get();
        Run = std::move(run);
        Run->RealRightPath = Path(QStringLiteral("right"));
        QDir().mkpath(Path(QStringLiteral("right/docs")));
        RightFile = Path(QStringLiteral("right/docs/big.dat"));
        Answer = RightFile + QStringLiteral(".Qarn.md5.$$$");
        WriteTestFile(RightFile, TestPattern(kFileSize, 'r'));
        SetModificationTime(RightFile, kFileTime);

        Entry.SetRelativeFolder(QStringLiteral("/docs"));
        Entry.SetName(QStringLiteral("big.dat"));
        Entry.SetRemoteMD5Requested(true);
        Copier = std::make_unique<TAnswerCopier>(Run.get());
        Copier->WeAreCopyingL2R = true;
        Copier->SubPath = QStringLiteral("/docs");
        Copier->TheName = QStringLiteral("big.dat");
        Copier->Dest = Copier->TheActualFileNameAtDest = RightFile;
        Copier->DestTraverser = &RightWalker;
        Copier->PFileRec = &Entry;
        Copier->PUD.Reset(true);
    }
    void TearDown() override {
        fileapi::ClearTestSeam();
        LoggingOptions = 0;
        Copier.reset();
        CopyTest::TearDown();
    }

    // The slice size this program chooses for the file, and the answer's length for it.
    static int64_t OwnSliceSize() {
        TPartialUpdateLogic pud;
        pud.ChooseSliceSize(kFileSize);
        return pud.SliceSize;
    }
    static int64_t DigestCount(int64_t SliceSize) { return CalcMD5SliceCount(kFileSize, SliceSize); }
    // The service's answer, dated SecondsAfterFile after the file's time.
    void WriteAnswer(const QByteArray& Data, int SecondsAfterFile = 0) {
        WriteTestFile(Answer, Data);
        SetModificationTime(Answer, kFileTime.addSecs(SecondsAfterFile));
    }
    QByteArray RightDigests() {
        TDBByteArray& digests = *Copier->PUD.RightMD5;
        return QByteArray(reinterpret_cast<const char*>(digests.AccessData(0, digests.Length())),
                          qsizetype(digests.Length()));
    }

    TServiceRun* Service = nullptr;
    std::unique_ptr<TAnswerCopier> Copier;
    tZQWindowsFolderTraverse RightWalker;
    TFileListEntry Entry;
    QString RightFile, Answer;
};

TEST_F(RemoteChecksumAnswer, AnswerForEitherSliceSizeIsRead) {
    struct Case {
        const char* Name;
        int64_t SliceSize;
    } cases[] = {
        {"own slice size", OwnSliceSize()},
        {"slices of 200,000 bytes", 200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Copier->PUD.Reset(true);
        Copier->PUD.SrcMD5Valid = true;
        const QByteArray answer = Digests(DigestCount(c.SliceSize));
        WriteAnswer(answer);

        EXPECT_TRUE(Copier->LoadRemoteChecksumFile());

        EXPECT_EQ(Copier->PUD.SliceSize, c.SliceSize);
        EXPECT_EQ(RightDigests(), answer);
        EXPECT_TRUE(Copier->PUD.DstMD5Valid);
        // The left side's digests were made for the other slice size.
        EXPECT_EQ(Copier->PUD.SrcMD5Valid, c.SliceSize != 200000);
        EXPECT_EQ(Copier->PUD.RemoteChecksumFile, Answer);
        EXPECT_EQ(Copier->DstSize, kFileSize);
        // The entry was asked for with the whole list; the answer was there at once.
        EXPECT_TRUE(Service->Requests.isEmpty());
        EXPECT_TRUE(Copier->Sleeps.isEmpty());
        QFile::remove(Answer);
    }
}

TEST_F(RemoteChecksumAnswer, FileAskedForOneByOneIsRequestedFirst) {
    Run->PartialRemoteOneByOne = true;
    const QByteArray answer = Digests(DigestCount(OwnSliceSize()));
    Service->OnRequest = [&](const QString&) { WriteAnswer(answer, 3); };

    EXPECT_TRUE(Copier->LoadRemoteChecksumFile());

    EXPECT_EQ(Service->Requests, QStringList({QStringLiteral("/docs/big.dat | ") + Path(QStringLiteral("right")) +
                                              QStringLiteral(" | 0 | 0")}));
    EXPECT_EQ(RightDigests(), answer);
}

TEST_F(RemoteChecksumAnswer, RequestThatCannotBeWrittenEndsTheWait) {
    Entry.SetRemoteMD5Requested(false);
    Service->RequestsWritten = false;
    EXPECT_FALSE(Copier->LoadRemoteChecksumFile());
    EXPECT_EQ(Service->Requests.size(), 1);
    EXPECT_TRUE(Copier->Sleeps.isEmpty());
}

TEST_F(RemoteChecksumAnswer, AnswerThatStaysEmptyEndsTheWaitAndIsDeleted) {
    WriteAnswer(QByteArray());

    EXPECT_FALSE(Copier->LoadRemoteChecksumFile());

    EXPECT_FALSE(QFile::exists(Answer));
    EXPECT_FALSE(Copier->PUD.DstMD5Valid);
    // Looked at five times, a quarter of a second apart.
    EXPECT_EQ(Copier->Sleeps, QList<int32_t>({250, 250, 250, 250}));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Remote service unable to generate checksums for ") + RightFile +
                                   QStringLiteral(" (file locked or access problem?)\r\n")));
}

TEST_F(RemoteChecksumAnswer, OutdatedAnswerIsDeletedAndAskedForAgain) {
    LoggingOptions = logWithTimingInfo;
    const int64_t count = DigestCount(OwnSliceSize());
    // Of the right length, but a second older than the file.
    WriteAnswer(QByteArray(count * MD5DigestLength, 'o'), -1);
    const QByteArray fresh = Digests(count);
    bool oldAnswerGone = false;
    Service->OnRequest = [&](const QString&) {
        oldAnswerGone = !QFile::exists(Answer);
        WriteAnswer(fresh, 1);
    };

    EXPECT_TRUE(Copier->LoadRemoteChecksumFile());

    EXPECT_TRUE(oldAnswerGone);
    EXPECT_EQ(Service->Requests.size(), 1);
    EXPECT_EQ(RightDigests(), fresh);
    // One round of waiting followed the request.
    EXPECT_EQ(Copier->SleptMs(), 5000);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Checksum file is outdated\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral(" Remote MD5 File Size: ") + QString::number(count * MD5DigestLength) +
                             QStringLiteral(", expected ") + QString::number(count * MD5DigestLength) +
                             QStringLiteral(", SliceSize ") + QString::number(OwnSliceSize())));
    EXPECT_TRUE(log.contains(QStringLiteral(" Waiting for remotely generated checksum file\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral(" Read checksum file successfully\r\n")));
}

TEST_F(RemoteChecksumAnswer, AnswerOfAnotherLengthIsOutdated) {
    WriteAnswer(Digests(3));
    Service->OnRequest = [&](const QString&) { WriteAnswer(Digests(DigestCount(200000))); };
    EXPECT_TRUE(Copier->LoadRemoteChecksumFile());
    EXPECT_EQ(Copier->PUD.SliceSize, 200000);
    EXPECT_EQ(Service->Requests.size(), 1);
}

TEST_F(RemoteChecksumAnswer, WaitEndsAtTheLimitAskingAgainEveryHalfLimit) {
    struct Case {
        const char* Name;
        bool OneByOne, InListRequest, ListRequestPending;
        int Requests;
    } cases[] = {
        {"asked for alone", false, false, false, 2},
        {"asked for one by one", true, true, false, 2},
        {"list request taken up", false, true, false, 2},
        {"list request still waiting", false, true, true, 0},
    };
    const QString listRequest = Path(QStringLiteral("right/Qarn.checksumrequest-list.$$$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Service->Requests.clear();
        Copier->PUD.WaitSeconds = 0;
        Run->PartialRemoteOneByOne = c.OneByOne;
        Entry.SetRemoteMD5Requested(c.InListRequest);
        Run->mainremoterequestfilename = c.InListRequest ? listRequest : QString();
        if (c.ListRequestPending) WriteTestFile(listRequest, "list");
        const TDateTime start = Copier->Now;

        EXPECT_FALSE(Copier->LoadRemoteChecksumFile());

        EXPECT_EQ(Service->Requests.size(), c.Requests);
        EXPECT_GE(Copier->PUD.WaitSeconds, 2700);
        EXPECT_LT(Copier->SecondsSince(start), 2700.0 + 10.0);
        QFile::remove(listRequest);
    }
    EXPECT_EQ(LogText().count(QStringLiteral(" Gave up waiting for checksum file: /docs/big.dat\r\n")), 4);
}

TEST_F(RemoteChecksumAnswer, ServiceAtWorkIsNotAskedAgain) {
    Entry.SetRemoteMD5Requested(false);
    // The service's mark that it is computing the answer.
    WriteTestFile(Answer + u'$', "busy");
    EXPECT_FALSE(Copier->LoadRemoteChecksumFile());
    EXPECT_EQ(Service->Requests.size(), 1);
}

TEST_F(RemoteChecksumAnswer, WaitedTimeAddsUpOverTheCallsForOneFile) {
    Copier->PUD.WaitSeconds = 2700;
    EXPECT_FALSE(Copier->LoadRemoteChecksumFile());
    EXPECT_TRUE(Copier->Sleeps.isEmpty());
    EXPECT_TRUE(LogText().contains(QStringLiteral(" Gave up waiting for checksum file: /docs/big.dat\r\n")));
}

TEST_F(RemoteChecksumAnswer, AbortStopsTheWait) {
    Copier->OnSleep = [&] {
        if (Copier->Sleeps.size() == 20) Run->FullAbort = -1;
    };
    EXPECT_FALSE(Copier->LoadRemoteChecksumFile());
    EXPECT_EQ(Copier->Sleeps.size(), 20);
}

TEST_F(RemoteChecksumAnswer, WaitShowsTheSecondsWaitedInTheFileProgressLabel) {
    // Two rounds of pauses, then the user stops the run.
    Copier->OnSleep = [&] {
        if (Copier->Sleeps.size() == 60) Run->FullAbort = -1;
    };
    EXPECT_FALSE(Copier->LoadRemoteChecksumFile());
    ASSERT_FALSE(Service->FileLabels.isEmpty());
    EXPECT_EQ(Service->FileLabels.first(), QStringLiteral("Waiting for remotely generated checksum file (0s)"));
    EXPECT_EQ(Service->FileLabels.count(Service->FileLabels.first()), 50);
    EXPECT_TRUE(Service->FileLabels.last().startsWith(QStringLiteral("Waiting for remotely generated checksum file (")));
    EXPECT_NE(Service->FileLabels.last(), Service->FileLabels.first());
}

TEST_F(RemoteChecksumAnswer, AnswerThatShrinksWhileReadIsAnError) {
    WriteAnswer(Digests(DigestCount(OwnSliceSize())));
    fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Open, QStringLiteral(".Qarn.md5.$$$"), 0, 1, 0, -16));
    try {
        Copier->LoadRemoteChecksumFile();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("bytescopied<>RemoteMD5Size"));
    }
    EXPECT_FALSE(Copier->PUD.DstMD5Valid);
    // The copier deletes the answer when it is done with the file.
    EXPECT_EQ(Copier->PUD.RemoteChecksumFile, Answer);
}

TEST_F(RemoteChecksumAnswer, RightToLeftCopyReadsTheSourcesAnswer) {
    Copier->WeAreCopyingL2R = false;
    Copier->Source = RightFile;
    Copier->Dest = Copier->TheActualFileNameAtDest = Path(QStringLiteral("left/docs/big.dat"));
    Copier->DestTraverser = nullptr;
    Copier->SourceTraverser = &RightWalker;
    Copier->PUD.Reset(false);
    const QByteArray answer = Digests(DigestCount(OwnSliceSize()));
    WriteAnswer(answer);

    EXPECT_TRUE(Copier->LoadRemoteChecksumFile());

    EXPECT_TRUE(Copier->PUD.SrcMD5Valid);
    EXPECT_FALSE(Copier->PUD.DstMD5Valid);
    EXPECT_EQ(Copier->PUD.RightMD5, Copier->PUD.SrcMD5.get());
    EXPECT_EQ(RightDigests(), answer);
    EXPECT_EQ(Copier->SrcSize, kFileSize);
}

// The decision of a copy with the checksum service: without an answer the file is not copied whole
// when the profile forbids it, and a remote destination other than SFTP is never updated slice by
// slice. Either way the reason is in the log.
TEST_F(RemoteChecksumAnswer, DecisionWithoutAnswerOrOverFtpSaysWhy) {
    Run->PartialFileUpdating = true;
    Run->UseRemoteMD5Service = true;
    Copier->Source = Path(QStringLiteral("left/docs/big.dat"));
    Copier->SrcSize = Copier->CurrentSrcSize = kFileSize;
    Copier->DestExists = true;
    Copier->DstSize = kFileSize;

    // No answer comes; the profile does not fall back to a whole copy.
    Run->DontFallBackFromPartial = true;
    EXPECT_EQ(Copier->CheckPartialUpdatePossible(), rcAborted);
    EXPECT_EQ(Copier->OurLastErrorMsg, QStringLiteral("Not copying big.dat (remote MD5 checksums not found)"));
    EXPECT_EQ(Copier->ErrorWas, ewSource);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Not copying big.dat (remote MD5 checksums not found)")));
    // The destination is untouched; its working copy stays for the answer of a later run.
    EXPECT_EQ(ReadTestFile(RightFile), TestPattern(kFileSize, 'r'));
    EXPECT_EQ(ReadTestFile(RightFile + QStringLiteral(".$qarnpartial$")), TestPattern(kFileSize, 'r'));

    // With the fallback the file is copied whole.
    Run->DontFallBackFromPartial = false;
    Copier->PUD.Reset(true);
    Copier->OurLastErrorMsg.clear();
    EXPECT_EQ(Copier->CheckPartialUpdatePossible(), 0);
    EXPECT_FALSE(Copier->PUD.Active);
    EXPECT_TRUE(Copier->OurLastErrorMsg.isEmpty());
    EXPECT_TRUE(Copier->TempDestFile.isEmpty());

    // An FTP destination: neither slice by slice nor digests for later.
    TRemoteWalkerDouble ftp;
    ftp.Server.FTPSettings.FTPMethod = 0;
    Copier->DestTraverser = &ftp;
    Copier->DstIsFTP = true;
    Copier->PUD.Reset(true);
    WriteAnswer(Digests(DigestCount(OwnSliceSize())));
    EXPECT_EQ(Copier->CheckPartialUpdatePossible(), 0);
    EXPECT_FALSE(Copier->PUD.Active || Copier->PUD.Eligible);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Not using partial file updating for big.dat (FTP etc. not supported)")))
        << LogText().toStdString();
    Copier->DestTraverser = &RightWalker;
}

// A remote right side: the answer is fetched through the walker's own transfer, so a connection
// the server drops during the download is made again and the same check reads the answer, without
// waiting for a later round.
TEST_F(RemoteChecksumAnswer, RemoteAnswerIsFetchedAgainAfterADroppedConnection) {
    TRemoteWalkerDouble ftp(Run.get());
    const TFileTime fileTime = (kFileTime.toSecsSinceEpoch() + 11644473600LL) * 10000000LL;
    const QByteArray answer = Digests(DigestCount(OwnSliceSize()));
    ftp.AddFile(QStringLiteral("/right/docs/big.dat"), TestPattern(kFileSize, 'r'), fileTime);
    ftp.AddFile(QStringLiteral("/right/docs/big.dat.Qarn.md5.$$$"), answer, fileTime + 60 * 10000000LL);
    Run->RightIsFTP = true;
    Copier->DestTraverser = &ftp;
    Copier->Dest = Copier->TheActualFileNameAtDest = QStringLiteral("ftp://server/right/docs/big.dat");
    ftp.Server.FailOn(QStringLiteral("get"), 1, [&ftp] {
        ftp.Server.Connected = false;
        throw EZQFTPSocketError(QStringLiteral("Connection reset by peer"));
    });

    EXPECT_TRUE(Copier->LoadRemoteChecksumFile());

    EXPECT_EQ(RightDigests(), answer);
    EXPECT_TRUE(Copier->Sleeps.isEmpty());
    EXPECT_EQ(ftp.Server.CallCounts.value(QStringLiteral("get")), 2) << ftp.Calls().join(u',').toStdString();
    // The second try went over a new connection.
    const QStringList& calls = ftp.Calls();
    const qsizetype firstGet = calls.indexOf(QStringLiteral("get /right/docs/big.dat.Qarn.md5.$$$"));
    const qsizetype lastGet = calls.lastIndexOf(QStringLiteral("get /right/docs/big.dat.Qarn.md5.$$$"));
    ASSERT_GE(firstGet, 0) << calls.join(u',').toStdString();
    EXPECT_GE(calls.mid(firstGet, lastGet - firstGet).indexOf(QStringLiteral("connect")), 0)
        << calls.join(u',').toStdString();
    Copier->DestTraverser = &RightWalker;
}

}  // namespace
