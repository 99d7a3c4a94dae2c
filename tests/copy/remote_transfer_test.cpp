// The copier's transfers through the remote walker, over the walker double's in-memory server:
// copies between two remote sides (through memory or a private temporary file), downloads into a
// working file that replaces the destination in one rename, what stays of a failed or aborted
// download, uploads with the server's changed version fetched back over the source, and the
// failures of uploads turned into result codes.
#include "copy_test_support.h"
#include "remote_walker_double.h"

#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/temp_folder_fallback.h"
#include "filesystem/name_encoding.h"
#include "platform/process_identity.h"

#include <QBuffer>
#include <sys/stat.h>

namespace remote_transfer_test {

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1048576;
const TFileTime kSourceTime = 132500000000000000LL;

int ModeOf(const QString& Path) {
    struct stat st {};
    if (::stat(QFile::encodeName(Path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
}

// The walker of the tests: the walker double, whose transfers it records by kind and can fail
// (after writing part of the file, as a broken connection leaves it), and whose server may change
// an uploaded file as some servers do.
class TTransferWalker : public TRemoteWalkerDouble {
public:
    using TRemoteWalkerDouble::TRemoteWalkerDouble;

    // "file <local>" or "memory" for every download, in order.
    QStringList Downloads;
    // The mode of the local file a download was handed, when it was handed one.
    QList<int> LocalModes;
    // Called before a download to a file; raising there fails the download.
    std::function<void(const QString& LocalFile)> BeforeGet;
    // Called with the server path after every upload (the server changes what it got).
    std::function<void(const QString& ServerPath)> AfterPut;
    // The size and time the server reports for the last upload, when it reports them.
    bool ReportsEffectiveUpload = false;
    QString LastPut;

    void ZQGet(const QString& ASourceFile, const QString& ADestFile, int64_t CheckSize, bool AVerifyAfterCopy,
               bool ARetryIfVerifyFails, TFileCopyClass* Copier, bool ACanOverwrite, bool AResume, bool AutoResume,
               int64_t KnownIncompleteFileSize, const TFileTime* TargetTimeStamp,
               const TFileTime* TargetCreationTimeStamp) override {
        Downloads << QStringLiteral("file ") + ADestFile;
        LocalModes << ModeOf(ADestFile);
        if (BeforeGet) BeforeGet(ADestFile);
        TRemoteWalkerDouble::ZQGet(ASourceFile, ADestFile, CheckSize, AVerifyAfterCopy, ARetryIfVerifyFails, Copier,
                                   ACanOverwrite, AResume, AutoResume, KnownIncompleteFileSize, TargetTimeStamp,
                                   TargetCreationTimeStamp);
    }
    void ZQGet(const QString& ASourceFile, QIODevice* ADest, int64_t, bool, bool, TFileCopyClass*, bool, bool, int64_t,
               const TFileTime*, const TFileTime*) override {
        Downloads << QStringLiteral("memory");
        Server.FTPGet(WideToFTPCharSet(CompleteFTPPath(ASourceFile)), *ADest, false);
    }
    void ZQPut(const QString& ASourceFile, QIODevice* ASource, int64_t CheckSize, bool DestExists,
               bool AVerifyAfterCopy, bool ARetryIfVerifyFails, TFileCopyClass* Copier, const QString& ADestFile,
               bool AAppend, bool AutoResume, int64_t KnownIncompleteFileSize, const TFileTime* TargetTimeStamp,
               const TFileTime* TargetCreationTimeStamp, bool NeedEffectiveDestStamp) override {
        TRemoteWalkerDouble::ZQPut(ASourceFile, ASource, CheckSize, DestExists, AVerifyAfterCopy, ARetryIfVerifyFails,
                                   Copier, ADestFile, AAppend, AutoResume, KnownIncompleteFileSize, TargetTimeStamp,
                                   TargetCreationTimeStamp, NeedEffectiveDestStamp);
        LastPut = CompleteFTPPath(ADestFile);
        if (AfterPut) AfterPut(LastPut);
    }
    bool GetLastUploadedEffectiveFileTimeAndSize(TFileTime& theStamp, int64_t& theSize) override {
        if (!ReportsEffectiveUpload || LastPut.isEmpty()) return false;
        theStamp = kSourceTime + 10000000;
        theSize = Content(LastPut).size();
        return true;
    }
};

class RemoteTransferTest : public CopyTest {
protected:
    void SetUp() override {
        CopyTest::SetUp();
        Run->SR = std::make_unique<tSyncResults>();
        Run->RunningUnattended = true;
        Run->ThisLeftPath = Path(QStringLiteral("left"));
        Run->ThisRightPath = Path(QStringLiteral("right"));
        for (const char* folder : {"left", "right", "temp"}) QDir().mkpath(Path(QString::fromLatin1(folder)));
        SetTempFolderOverride(Path(QStringLiteral("temp")));
        Copier = std::make_unique<TClockedCopier>(Run.get());
        Local = Path(QStringLiteral("right/file.dat"));
    }
    void TearDown() override {
        Copier.reset();
        SetTempFolderOverride(QString());
        DecisionCallback = SavedDecisionCallback;
        CopyTest::TearDown();
    }

    // One file from From (through FromWalker when remote) to To, as the run hands it over.
    int64_t Copy(const QString& From, const QString& To, int64_t Size, tZQFolderTraverse* FromWalker,
                 tZQFolderTraverse* ToWalker, bool DestExistsNow, int64_t DestSize = -1) {
        const QString fromFolder = From.left(From.lastIndexOf(u'/'));
        const QString toFolder = To.left(To.lastIndexOf(u'/'));
        return Copier->FileCopy(QStringLiteral("L->R"), QStringLiteral("file.dat"), QString(), From, To, toFolder,
                                fromFolder, toFolder, false, Folders, Renames, Deletions, Size, DestSize, -1,
                                kSourceTime, 0, 0, 0, false, nullptr, FromWalker, ToWalker, DestExistsNow, false, false,
                                cmLeftToRight, true);
    }
    int64_t Download(int64_t Size) {
        return Copy(RemoteName, Local, Size, &Remote, nullptr, TestFileExists(Local),
                    TestFileExists(Local) ? QFileInfo(Local).size() : -1);
    }
    QStringList FilesIn(const QString& Folder) {
        return QDir(Path(Folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    EnvVarScope TrashHome{"XDG_DATA_HOME", QFile::encodeName(Dir.filePath(QStringLiteral("data")))};
    // The questions' answerer of the program, which a test may stand in for.
    const TDecisionCallback SavedDecisionCallback = DecisionCallback.load();
    std::unique_ptr<TClockedCopier> Copier;
    TTransferWalker Remote;
    const QString RemoteName = QStringLiteral("ftp://host/remote/file.dat");
    QString Local;
    int32_t Folders = 0, Renames = 0, Deletions = 0;
};

// ---- Between two remote sides

TEST_F(RemoteTransferTest, BetweenRemoteSidesSmallFilesGoThroughMemoryLargerOnesThroughAPrivateTempFile) {
    struct Case {
        int64_t size;
        bool verify;
        bool throughMemory;
    };
    for (const Case c : {Case{999999, false, true}, Case{1000000, false, false}, Case{5000, true, false}}) {
        SCOPED_TRACE(std::to_string(c.size) + (c.verify ? " verified" : ""));
        Run->VerifyAfterCopy = c.verify;
        TTransferWalker target;
        const QByteArray data = TestPattern(c.size, 'r');
        Remote.Downloads.clear();
        Remote.LocalModes.clear();
        Remote.AddFile(QStringLiteral("/remote/file.dat"), data);
        ASSERT_EQ(Copy(RemoteName, QStringLiteral("ftp://other/backup/sub/file.dat"), c.size, &Remote, &target, false),
                  0)
            << Copier->OurLastErrorMsg.toStdString();
        EXPECT_EQ(target.Content(QStringLiteral("/backup/sub/file.dat")), data);
        ASSERT_EQ(Remote.Downloads.size(), 1);
        if (c.throughMemory) {
            EXPECT_EQ(Remote.Downloads[0], QStringLiteral("memory"));
        } else {
            EXPECT_TRUE(Remote.Downloads[0].endsWith(QStringLiteral(".$$$"))) << Remote.Downloads[0].toStdString();
            EXPECT_TRUE(Remote.Downloads[0].startsWith(QStringLiteral("file ") + Path(QStringLiteral("temp"))));
            // Only the program's user may read the copy on its way.
            EXPECT_EQ(Remote.LocalModes[0], 0600);
        }
        EXPECT_TRUE(FilesIn(QStringLiteral("temp")).isEmpty()) << FilesIn(QStringLiteral("temp")).join(u' ').toStdString();
        EXPECT_EQ(Copier->Total.load(), c.size);
    }
}

TEST_F(RemoteTransferTest, BetweenRemoteSidesAFailedDownloadOrUploadIsReportedAndLeavesNoTempFile) {
    Remote.AddFile(QStringLiteral("/remote/file.dat"), TestPattern(1200000, 'f'));
    {
        // The source side fails: nothing reaches the destination.
        TTransferWalker target;
        Remote.BeforeGet = [](const QString&) { throw EZQFTPError(QStringLiteral("550 File not found")); };
        EXPECT_EQ(Copy(RemoteName, QStringLiteral("ftp://other/b/file.dat"), 1200000, &Remote, &target, false), 99);
        EXPECT_EQ(Copier->ErrorWas, ewSource);
        EXPECT_TRUE(Copier->OurLastErrorMsg.startsWith(QStringLiteral("550 File not found")))
            << Copier->OurLastErrorMsg.toStdString();
        EXPECT_TRUE(target.Files().isEmpty());
        EXPECT_TRUE(FilesIn(QStringLiteral("temp")).isEmpty());
        Remote.BeforeGet = nullptr;
    }
    {
        // The destination side fails: its error is the copy's.
        TTransferWalker target;
        target.FailTransfer = [](const QString&) { return QStringLiteral("500 INTERNAL SERVER ERROR"); };
        EXPECT_EQ(Copy(RemoteName, QStringLiteral("ftp://other/b/file.dat"), 1200000, &Remote, &target, false), 5);
        EXPECT_EQ(Copier->ErrorWas, ewDestination);
        EXPECT_TRUE(FilesIn(QStringLiteral("temp")).isEmpty());
    }
}

// ---- Remote source, local destination

TEST_F(RemoteTransferTest, PlainDownloadReplacesTheDestinationThroughAWorkingFile) {
    const QByteArray data = TestPattern(300 * kKiB, 'd');
    Remote.AddFile(QStringLiteral("/remote/file.dat"), data);
    for (const bool oldDestination : {false, true}) {
        SCOPED_TRACE(oldDestination ? "over an old file" : "new file");
        QFile::remove(Local);
        if (oldDestination) WriteTestFile(Local, "the old destination");
        Remote.Downloads.clear();
        ASSERT_EQ(Download(data.size()), 0) << Copier->OurLastErrorMsg.toStdString();
        EXPECT_EQ(ReadTestFile(Local), data);
        ASSERT_EQ(Remote.Downloads.size(), 1);
        EXPECT_EQ(Remote.Downloads[0], QStringLiteral("file ") + Local + QStringLiteral(".$0$"));
        EXPECT_EQ(FilesIn(QStringLiteral("right")), QStringList{QStringLiteral("file.dat")});
        EXPECT_EQ(ModificationTime(Local), kSourceTime);
        EXPECT_EQ(ModeOf(Local), int(0666 & ~ProcessUmask()));
        EXPECT_EQ(Copier->Total.load(), data.size());
        EXPECT_TRUE(Copier->DestinationAffected);
    }
}

// A download takes the mode its listing shows; one the listing does not show, or shows in a
// form that is no mode, gives 0666 less the umask.
TEST_F(RemoteTransferTest, DownloadTakesTheListedMode) {
    Remote.AddFile(QStringLiteral("/remote/file.dat"), "listed");
    struct Case {
        const char* permissions;
        int mode;
    };
    const int plain = int(0666 & ~ProcessUmask());
    for (const Case c : {Case{"-rw-r-----", 0640}, Case{"-rwxr-xr-x", 0755}, Case{"", plain}, Case{"drwx?", plain}}) {
        SCOPED_TRACE(c.permissions);
        QFile::remove(Local);
        TFTPListItems listing;
        TFTPListItem& item = listing.Add();
        item.FileName = QStringLiteral("file.dat");
        item.Size = 6;
        item.PermissionDisplay = QString::fromLatin1(c.permissions);
        Remote.dmSyncFTP->DirectoryListing = listing;
        ASSERT_EQ(Download(6), 0) << Copier->OurLastErrorMsg.toStdString();
        EXPECT_EQ(ModeOf(Local), c.mode);
    }
}

TEST_F(RemoteTransferTest, OldDestinationGoesToTheTrashAsTheDownloadTakesItsName) {
    Run->RecycleOverwrittenFiles = true;
    Remote.AddFile(QStringLiteral("/remote/file.dat"), "new content");
    WriteTestFile(Local, "the old destination");
    ASSERT_EQ(Download(11), 0) << Copier->OurLastErrorMsg.toStdString();
    EXPECT_EQ(ReadTestFile(Local), "new content");
    EXPECT_EQ(ReadTestFile(trash::HomeTrashFolder() + QStringLiteral("/files/file.dat")), "the old destination");
}

TEST_F(RemoteTransferTest, FailedPlainDownloadKeepsTheOldDestinationAndNoWorkingFile) {
    Remote.Server.CanResume = true;
    Remote.AddFile(QStringLiteral("/remote/file.dat"), TestPattern(3 * kMiB, 'x'));
    const QByteArray old = TestPattern(5000, 'o');
    WriteTestFile(Local, old);
    int questions = 0;
    static int* asked = nullptr;
    asked = &questions;
    DecisionCallback = [](const QString&, bool, bool, int) {
        ++*asked;
        return true;
    };
    Run->RunningUnattended = false;
    // A broken transfer that had written 2 MiB of the new file.
    Remote.BeforeGet = [](const QString& LocalFile) {
        WriteTestFile(LocalFile, TestPattern(2 * kMiB, 'x'));
        throw EZQFTPError(QStringLiteral("550 File not found"));
    };
    EXPECT_EQ(Download(3 * kMiB), 99);
    EXPECT_EQ(ReadTestFile(Local), old);
    EXPECT_EQ(FilesIn(QStringLiteral("right")), QStringList{QStringLiteral("file.dat")});
    EXPECT_EQ(questions, 0) << "nothing is asked while the old file stands";
    EXPECT_FALSE(Copier->DestinationAffected);
    EXPECT_TRUE(Copier->OurLastErrorMsg.startsWith(QStringLiteral("550 File not found")));
    EXPECT_FALSE(LogText().contains(QStringLiteral("Incomplete file deleted from destination")));
}

// Without an old destination, an incomplete download is kept under the destination's name for a
// later resume only from 1 MiB, on a walker that can resume, when the user wants it.
TEST_F(RemoteTransferTest, IncompleteDownloadWithoutOldDestinationIsKeptOnlyWhenAskedAndResumable) {
    struct Case {
        const char* name;
        int64_t written;
        bool canResume;
        bool unattended;
        bool answer;
        int questions;
        bool kept;
    };
    const Case cases[] = {
        {"yes keeps 2 MiB", 2 * kMiB, true, false, true, 1, true},
        {"no deletes it", 2 * kMiB, true, false, false, 1, false},
        {"unattended deletes it", 2 * kMiB, true, true, true, 0, false},
        {"below 1 MiB goes", kMiB - 1, true, false, true, 0, false},
        {"exactly 1 MiB is asked about", kMiB, true, false, true, 1, true},
        {"a walker that cannot resume", 2 * kMiB, false, false, true, 0, false},
    };
    static int questions = 0;
    static bool answer = false;
    DecisionCallback = [](const QString& Text, bool, bool, int) {
        ++questions;
        EXPECT_TRUE(Text.startsWith(QStringLiteral("The file has not been transferred completely.\r\n\r\n")));
        EXPECT_TRUE(Text.endsWith(QStringLiteral("Would you like to retain the incomplete file?")));
        return answer;
    };
    Remote.AddFile(QStringLiteral("/remote/file.dat"), TestPattern(3 * kMiB, 'p'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Local);
        questions = 0;
        answer = c.answer;
        Run->RunningUnattended = c.unattended;
        Remote.Server.CanResume = c.canResume;
        const int64_t written = c.written;
        Remote.BeforeGet = [written](const QString& LocalFile) {
            WriteTestFile(LocalFile, TestPattern(written, 'p'));
            throw EZQFTPError(QStringLiteral("550 File not found"));
        };
        EXPECT_EQ(Download(3 * kMiB), 99);
        EXPECT_EQ(questions, c.questions);
        EXPECT_EQ(FilesIn(QStringLiteral("right")), c.kept ? QStringList{QStringLiteral("file.dat")} : QStringList());
        if (c.kept) { EXPECT_EQ(ReadTestFile(Local), TestPattern(written, 'p')); }
        EXPECT_EQ(LogText().count(QStringLiteral("Incomplete file deleted from destination: ") + Local),
                  c.kept ? 0 : 1);
        RunLog.Rewrite();
    }
}

TEST_F(RemoteTransferTest, AbortedDownloadWithAutomaticResumeKeepsTwoMiBAndDeletesLess) {
    Run->AutoResume = true;
    Remote.Server.CanResume = true;
    Remote.AddFile(QStringLiteral("/remote/file.dat"), TestPattern(3 * kMiB, 'a'));
    for (const int64_t written : {2 * kMiB, 500 * kKiB}) {
        SCOPED_TRACE(written);
        QFile::remove(Local);
        Run->FullAbort = 0;
        Run->Aborted = 0;
        Remote.Downloads.clear();
        TTestRun* run = Run.get();
        Remote.BeforeGet = [written, run](const QString& LocalFile) {
            WriteTestFile(LocalFile, TestPattern(written, 'a'));
            run->FullAbort = -1;
            throw EZQFTPCanceled(txtOperationCanceled());
        };
        EXPECT_EQ(Download(3 * kMiB), 217);
        // Automatic resume continues the destination's own name.
        ASSERT_EQ(Remote.Downloads.size(), 1);
        EXPECT_EQ(Remote.Downloads[0], QStringLiteral("file ") + Local);
        EXPECT_EQ(Copier->OurLastErrorMsg, txtOperationCanceled());
        const bool kept = written == 2 * kMiB;
        EXPECT_EQ(TestFileExists(Local), kept);
        EXPECT_EQ(LogText().contains(QStringLiteral("Incomplete file deleted from destination")), !kept);
    }
    Run->FullAbort = 0;
    Run->Aborted = 0;
}

// ---- Local source, remote destination

TEST_F(RemoteTransferTest, UploadSendsTheLocalFileWithItsTime) {
    const QString source = Path(QStringLiteral("left/file.dat"));
    WriteTestFile(source, "local content");
    ASSERT_EQ(Copy(source, QStringLiteral("ftp://host/remote/new/file.dat"), 13, nullptr, &Remote, false), 0)
        << Copier->OurLastErrorMsg.toStdString();
    EXPECT_EQ(Remote.Content(QStringLiteral("/remote/new/file.dat")), "local content");
    EXPECT_TRUE(Copier->DestinationAffected);
    EXPECT_EQ(Copier->TheActualFileNameAtDest, QStringLiteral("ftp://host/remote/new/file.dat"));
}

TEST_F(RemoteTransferTest, UploadOfASourceThatCannotBeOpenedIsASourceError) {
    const QString source = Path(QStringLiteral("left/file.dat"));
    WriteTestFile(source, "locked away");
    // Every opening of the source is refused.
    fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Open, QStringLiteral("left/file.dat"), EACCES, -1));
    EXPECT_EQ(Copy(source, QStringLiteral("ftp://host/remote/file.dat"), 11, nullptr, &Remote, false), 32);
    EXPECT_EQ(Copier->ErrorWas, ewSource);
    EXPECT_TRUE(Copier->OurLastErrorMsg.startsWith(QStringLiteral("Unable to open local file ")));
    EXPECT_TRUE(Remote.Files().isEmpty());
    fileapi::ClearTestSeam();
}

TEST_F(RemoteTransferTest, RenameSourceModeUploadsUnderAFreeNameLeavingTheServersFile) {
    Run->MoveFilesMode = mmRenameSource;
    const QString source = Path(QStringLiteral("left/file.dat"));
    WriteTestFile(source, "the new one");
    Remote.AddFile(QStringLiteral("/remote/file.dat"), "the server's own");
    ASSERT_EQ(Copy(source, QStringLiteral("ftp://host/remote/file.dat"), 11, nullptr, &Remote, true, 16), 0)
        << Copier->OurLastErrorMsg.toStdString();
    EXPECT_EQ(Remote.Content(QStringLiteral("/remote/file.dat")), "the server's own");
    EXPECT_EQ(Remote.Files().size(), 2);
    EXPECT_NE(Copier->TheActualFileNameAtDest, QStringLiteral("ftp://host/remote/file.dat"));
    EXPECT_EQ(Remote.Content(Copier->TheActualFileNameAtDest), "the new one");
}

// A server that changes an upload a little (1 to 999 bytes shorter, or longer) gets its version
// copied back over the source, the old source going to the trash; 1000 bytes shorter or more is
// left alone.
TEST_F(RemoteTransferTest, UploadChangedSlightlyByTheServerIsDownloadedOverTheSource) {
    Run->RedownloadServerModifiedUploads = true;
    Remote.ReportsEffectiveUpload = true;
    struct Case {
        int64_t change;
        bool fetched;
    };
    const QString source = Path(QStringLiteral("left/file.dat"));
    for (const Case c : {Case{-1, true}, Case{-999, true}, Case{+40, true}, Case{-1000, false}, Case{0, false}}) {
        SCOPED_TRACE(c.change);
        QDir(trash::HomeTrashFolder()).removeRecursively();
        const QByteArray original = TestPattern(5000, 's');
        WriteTestFile(source, original);
        ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
        const QByteArray changed = c.change <= 0 ? original.left(5000 + c.change) : original + QByteArray(c.change, 'z');
        Remote.AfterPut = [this, changed](const QString& ServerPath) { Remote.AddFile(ServerPath, changed); };
        Remote.Downloads.clear();
        ASSERT_EQ(Copy(source, QStringLiteral("ftp://host/remote/file.dat"), 5000, nullptr, &Remote, false), 0)
            << Copier->OurLastErrorMsg.toStdString();
        EXPECT_EQ(ReadTestFile(source), c.fetched ? changed : original);
        EXPECT_EQ(Copier->LastEffectiveFileRedownloaded, c.fetched);
        EXPECT_EQ(TestFileExists(trash::HomeTrashFolder() + QStringLiteral("/files/file.dat")), c.fetched);
        if (c.fetched) {
            ASSERT_EQ(Remote.Downloads.size(), 1);
            EXPECT_EQ(Remote.Downloads[0], QStringLiteral("file ") + source + QStringLiteral(".$0$"));
            EXPECT_EQ(ReadTestFile(trash::HomeTrashFolder() + QStringLiteral("/files/file.dat")), original);
            EXPECT_EQ(ModeOf(source), 0640);
            EXPECT_EQ(ModificationTime(source), kSourceTime + 10000000);
        } else {
            EXPECT_TRUE(Remote.Downloads.isEmpty());
        }
        EXPECT_EQ(FilesIn(QStringLiteral("left")), QStringList{QStringLiteral("file.dat")});
    }
}

TEST_F(RemoteTransferTest, FailedFetchOfTheServersVersionLeavesTheSource) {
    Run->RedownloadServerModifiedUploads = true;
    Remote.ReportsEffectiveUpload = true;
    const QString source = Path(QStringLiteral("left/file.dat"));
    const QByteArray original = TestPattern(5000, 'q');
    WriteTestFile(source, original);
    Remote.AfterPut = [this, original](const QString& ServerPath) { Remote.AddFile(ServerPath, original.left(4990)); };
    Remote.BeforeGet = [](const QString& LocalFile) {
        WriteTestFile(LocalFile, "part");
        throw EZQFTPError(QStringLiteral("Connection reset"));
    };
    ASSERT_EQ(Copy(source, QStringLiteral("ftp://host/remote/file.dat"), 5000, nullptr, &Remote, false), 0);
    EXPECT_EQ(ReadTestFile(source), original);
    EXPECT_FALSE(Copier->LastEffectiveFileRedownloaded);
    EXPECT_EQ(FilesIn(QStringLiteral("left")), QStringList{QStringLiteral("file.dat")});
}

// ---- Failed uploads

// A back-end that wants an interrupted upload's remains removed.
class TDeletingBackend : public TBackendDouble {
public:
    bool DeletesIncomplete = true;
    bool FTPShouldDeleteIncompleteUploads() override { return DeletesIncomplete; }
};

class UploadFailureTest : public RemoteTransferTest {
protected:
    static constexpr int32_t kMethod = 2;
    void SetUp() override {
        RemoteTransferTest::SetUp();
        RegisterBackend(kMethod, [](int32_t M, tSyncProfileBase*) {
            auto d = std::make_unique<TDeletingBackend>();
            d->Method = M;
            return std::unique_ptr<TdmSyncFTP_Base>(std::move(d));
        });
        Target = std::make_unique<TTransferWalker>(nullptr, kMethod);
        RegisterBackend(kMethod, nullptr);
        Source = Path(QStringLiteral("left/file.dat"));
        WriteTestFile(Source, TestPattern(4000, 'u'));
    }
    void TearDown() override {
        Target.reset();
        RemoteTransferTest::TearDown();
    }
    TDeletingBackend& Backend() { return static_cast<TDeletingBackend&>(Target->Server); }
    int64_t Upload() {
        return Copy(Source, QStringLiteral("ftp://host/remote/file.dat"), 4000, nullptr, Target.get(), false);
    }
    std::unique_ptr<TTransferWalker> Target;
    QString Source;
};

TEST_F(UploadFailureTest, CodesAndWhatStaysOfTheIncompleteUpload) {
    struct Case {
        const char* message;
        bool autoResume;
        bool canResume;
        bool backendDeletes;
        int64_t code;
        tErrorwas side;
        const char* deleted;  // the server name removed, or nothing
    };
    const Case cases[] = {
        {"Connection reset", false, false, true, 99, ewUndefined, "/remote/file.dat"},
        {"Connection reset", false, false, false, 99, ewUndefined, nullptr},
        {"Connection reset", true, true, true, 99, ewUndefined, nullptr},
        {"Connection reset", true, false, true, 99, ewUndefined, "incomplete"},
        {"FAILURE", false, false, true, 99, ewUndefined, nullptr},
        {"403 FORBIDDEN", false, false, true, -1, ewUndefined, nullptr},
        {"UNABLE TO OPEN LOCAL FILE", false, false, true, 32, ewSource, nullptr},
        {"500 INTERNAL SERVER ERROR", false, false, true, 5, ewDestination, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message) + (c.autoResume ? " auto resume" : "") + (c.canResume ? " can resume" : "") +
                     (c.backendDeletes ? " deleting back-end" : ""));
        Target->ClearFiles();
        Target->Calls().clear();
        Run->AutoResume = c.autoResume;
        Backend().CanResume = c.canResume;
        Backend().DeletesIncomplete = c.backendDeletes;
        // The upload carries the local source's own time.
        const QString incomplete = MakeEncodedFileName(QStringLiteral("/remote/file.dat"), ModificationTime(Source), 4000);
        // What the broken upload left on the server: without automatic resume, the upload went to
        // a working name beside the target, which goes after any failure while the server answers;
        // the target itself is never touched then.
        const QString message = QString::fromLatin1(c.message);
        QString leftover = c.autoResume ? incomplete : QString();
        Target->FailTransfer = [this, message, &leftover](const QString& ServerPath) {
            if (leftover.isEmpty()) leftover = ServerPath;
            Target->AddFile(leftover, "part of it");
            return message;
        };
        const int64_t code = Upload();
        if (c.code >= 0) EXPECT_EQ(code, c.code);
        else EXPECT_NE(code, 0);
        if (c.side != ewUndefined) { EXPECT_EQ(Copier->ErrorWas, c.side); }
        EXPECT_TRUE(Copier->OurLastErrorMsg.startsWith(message)) << Copier->OurLastErrorMsg.toStdString();
        if (!c.autoResume) {
            EXPECT_TRUE(leftover.contains(QStringLiteral(".qvpart-"))) << leftover.toStdString();
            EXPECT_FALSE(Target->HasFile(leftover)) << Target->Calls().join(u'\n').toStdString();
            EXPECT_FALSE(Target->Calls().contains(QStringLiteral("delete /remote/file.dat")))
                << Target->Calls().join(u'\n').toStdString();
        } else if (!c.deleted) {
            EXPECT_TRUE(Target->HasFile(leftover));
            EXPECT_FALSE(Target->Calls().join(u'\n').contains(QStringLiteral("delete")));
        } else {
            EXPECT_FALSE(Target->HasFile(leftover)) << Target->Calls().join(u'\n').toStdString();
        }
    }
}

TEST_F(UploadFailureTest, IncompleteUploadIsDeletedEvenWhileTheRunStops) {
    TTestRun* run = Run.get();
    // The upload goes to a working name beside the target.
    QString leftover;
    Target->FailTransfer = [this, run, &leftover](const QString& ServerPath) {
        leftover = ServerPath;
        Target->AddFile(ServerPath, "part of it");
        run->FullAbort = -1;
        return QStringLiteral("Connection reset");
    };
    EXPECT_EQ(Upload(), 217);
    ASSERT_FALSE(leftover.isEmpty());
    EXPECT_FALSE(Target->HasFile(leftover)) << Target->Calls().join(u'\n').toStdString();
    EXPECT_FALSE(Target->HasFile(QStringLiteral("/remote/file.dat")));
    EXPECT_FALSE(Run->OverrideAndFixNotAborting);
    Run->FullAbort = 0;
}

// A lost connection that cannot be taken up again fails the run when it is the run's walker; a
// parallel copier's own walker does not decide the run's fate.
TEST_F(UploadFailureTest, LostConnectionFailsTheRunOnlyThroughTheRunsWalker) {
    for (const bool privateWalker : {false, true}) {
        SCOPED_TRACE(privateWalker ? "copier's own walker" : "run's walker");
        Run->Failed = false;
        Target->Server.Connected = false;
        Target->AcceptConnections(false);
        Target->FailTransfer = [](const QString&) { return QStringLiteral("Connection reset"); };
        tZQFolderTraverse* walker = Target.get();
        if (privateWalker) Copier->PrivateRightTraverser.reset(Target.release());
        EXPECT_EQ(Copy(Source, QStringLiteral("ftp://host/remote/file.dat"), 4000, nullptr, walker, false), 99);
        EXPECT_EQ(Run->Failed, !privateWalker);
        if (privateWalker) Target.reset(static_cast<TTransferWalker*>(Copier->PrivateRightTraverser.release()));
    }
    Run->Failed = false;
}

}  // namespace

namespace {

// A failure whose text names the remote file with its account reaches neither the log nor the
// run's error list with the password.
TEST_F(RemoteTransferTest, FailureTextsNeverCarryTheServersPassword) {
    const QString url = QStringLiteral("ftp://user:secret@host/remote/file.dat");
    const QString source = Path(QStringLiteral("left/file.dat"));
    WriteTestFile(source, "local content");
    Remote.AddFile(QStringLiteral("/remote/file.dat"), "remote content");
    Remote.FailTransfer = [url](const QString&) { return QStringLiteral("Connection reset sending ") + url; };
    Remote.BeforeGet = [url](const QString&) { throw EZQFTPError(QStringLiteral("Connection reset reading ") + url); };
    struct Case {
        const char* way;
        bool upload;
    };
    for (const Case c : {Case{"upload", true}, Case{"download", false}}) {
        SCOPED_TRACE(c.way);
        const int64_t code = c.upload ? Copy(source, url, 13, nullptr, &Remote, false)
                                      : Copy(url, Local, 14, &Remote, nullptr, false);
        EXPECT_EQ(code, 99);
        EXPECT_FALSE(Copier->OurLastErrorMsg.contains(QStringLiteral("secret"))) << Copier->OurLastErrorMsg.toStdString();
        EXPECT_TRUE(Copier->OurLastErrorMsg.contains(QStringLiteral("host/remote/file.dat")));
        EXPECT_FALSE(LogText().contains(QStringLiteral("secret"))) << LogText().toStdString();
    }
}

}  // namespace

}  // namespace remote_transfer_test
