// The copy flow of one item, on real files: working files, aborts and kills, automatic resume,
// protected destinations, moves, the re-read of a changed destination and the item's log line.
#include "copy_test_support.h"

#include "filesystem/display_texts.h"
#include "filesystem/name_encoding.h"
#include "foundation/format_settings.h"
#include "foundation/long_path.h"
#include "platform/file_names.h"
#include "platform/trash.h"

#include <QDateTime>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace copy_flow_test {

namespace {

constexpr int64_t kMiB = 1048576;

ino_t InodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A folder on another file system than the test's own, or none (the test is skipped then).
std::unique_ptr<QTemporaryDir> OtherFileSystemFolder(const QString& Own) {
    auto folder = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/qv-copy-XXXXXX"));
    struct stat own {}, other {};
    if (!folder->isValid() || ::stat(QFile::encodeName(Own).constData(), &own) != 0 ||
        ::stat(QFile::encodeName(folder->path()).constData(), &other) != 0 || own.st_dev == other.st_dev)
        return nullptr;
    return folder;
}

// Both ways of copying: the system's copy and the block-by-block one.
class CopyFlowWayTest : public CopyFlowTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        CopyFlowTest::SetUp();
        Run->UseWindowsAPIForProfile = GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(BothWays, CopyFlowWayTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("SystemCopy") : std::string("OwnCopy");
                         });

TEST_P(CopyFlowWayTest, CopiesThroughAWorkingFileWithTheSourcesTimeAndLogsTheItem) {
    struct Case {
        const char* direction;
        bool destExists;
    };
    for (const Case c : {Case{"L->R", false}, Case{"L->R", true}, Case{"L<-R", false}}) {
        SCOPED_TRACE(std::string(c.direction) + (c.destExists ? " over a file" : " new"));
        MakeSource(3 * kMiB + 5);
        QFile::remove(Dest);
        if (c.destExists) WriteTestFile(Dest, "old content");
        const int working = CountOpens(QStringLiteral("file.dat.$0$"));
        ASSERT_EQ(Copier->Copy(Source, Dest, QString::fromLatin1(c.direction)), 0);
        EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
        EXPECT_EQ(ModificationTime(Dest), ModificationTime(Source));
        // A new file of the system's copy is written unnamed and takes its name complete.
        if (GetParam() && !c.destExists)
            EXPECT_EQ(fileapi::TestSeamHits(working), 0) << "written unnamed";
        else
            EXPECT_GE(fileapi::TestSeamHits(working), 1) << "written under the working name";
        EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
        EXPECT_TRUE(LogText().contains(QStringLiteral("COPY ") + QString::fromLatin1(c.direction) + u' ' + Source +
                                       QStringLiteral("  (") + SizeToStr(QString(), 3 * kMiB + 5) + u')'));
        fileapi::ClearTestSeam();
    }
}

// Stopped half-way, the copy leaves the old destination as it was (or none) and no working file.
TEST_P(CopyFlowWayTest, AbortHalfWayKeepsTheOldDestination) {
    for (const bool destExists : {true, false}) {
        SCOPED_TRACE(destExists ? "over a file" : "new");
        MakeSource(6 * kMiB);
        QFile::remove(Dest);
        if (destExists) WriteTestFile(Dest, "the old destination");
        Run->FullAbort = 0;
        Run->Aborted = 0;
        AbortHalfWay();
        EXPECT_EQ(Copier->Copy(Source, Dest), rcAborted);
        EXPECT_TRUE(LogText().contains(QStringLiteral("User abort during file ") + Dest));
        if (destExists)
            EXPECT_EQ(ReadTestFile(Dest), QByteArray("the old destination"));
        else
            EXPECT_FALSE(TestFileExists(Dest));
        EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
    }
}

// A run killed half-way leaves the old destination byte for byte; the next copy steps around the
// working file the killed one left.
TEST_P(CopyFlowWayTest, KilledHalfWayKeepsTheOldDestinationAndTheNextCopyTakesAnotherWorkingName) {
    MakeSource(6 * kMiB);
    WriteTestFile(Dest, "the old destination");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Run->OnFileProgress = [](int64_t position, int64_t total) {
            if (total > 0 && position * 2 >= total) ::kill(::getpid(), SIGKILL);
        };
        Copier->Copy(Source, Dest);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(ReadTestFile(Dest), QByteArray("the old destination"));
    const QString leftover = Dest + QStringLiteral(".$0$");
    ASSERT_TRUE(TestFileExists(leftover));
    const QByteArray left = ReadTestFile(leftover);

    const int next = CountOpens(QStringLiteral("file.dat.$00$"));
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
    EXPECT_GE(fileapi::TestSeamHits(next), 1);
    EXPECT_EQ(ReadTestFile(leftover), left) << "another run's leftover is not touched";
}

// A destination name of 255 bytes leaves no room for the working ending: the name is cut at a
// character boundary, never inside one.
TEST_P(CopyFlowWayTest, LongestNameIsCopiedThroughACutWorkingName) {
    const QString asciiName = QString(251, u'n') + QStringLiteral(".dat");
    const QString wideName = QString(127, QChar(0xE4)) + QStringLiteral("x");  // 2 bytes each: 255 in all
    for (const QString& name : {asciiName, wideName}) {
        ASSERT_EQ(QFile::encodeName(name).size(), 255);
        const QString dest = Path(QStringLiteral("right/")) + name;
        const QString working = TFileCopyClass::MakeWorkingFileName(dest);
        const QString workingName = QFileInfo(working).fileName();
        EXPECT_LE(QFile::encodeName(workingName).size(), 255);
        EXPECT_TRUE(workingName.endsWith(QStringLiteral(".$0$")));
        EXPECT_EQ(QFile::decodeName(QFile::encodeName(workingName)), workingName) << "cut whole characters only";
        EXPECT_TRUE(name.startsWith(workingName.chopped(4)));
        MakeSource(kMiB + 3);
        ASSERT_EQ(Copier->Copy(Source, dest), 0);
        EXPECT_EQ(ReadTestFile(dest), ReadTestFile(Source));
        EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
    }
}

// Automatic resume: a complete working file of an earlier run is put in place without copying; a
// short one is no good beginning and the copy starts from 0.
TEST_F(CopyFlowTest, AutoResumePutsACompleteWorkingFileInPlaceAndDiscardsAShortOne) {
    Run->AutoResume = true;
    MakeSource(10 * kMiB);
    const QString incomplete = MakeEncodedFileName(Dest, ModificationTime(Source), 10 * kMiB);
    EXPECT_TRUE(incomplete.endsWith(QStringLiteral(".incomplete")));
    EXPECT_TRUE(QFileInfo(incomplete).fileName().startsWith(QStringLiteral("file.dat.d")));
    const QByteArray earlier(10 * kMiB, 'X');
    WriteTestFile(incomplete, earlier);
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(Dest), earlier) << "renamed, not copied";
    EXPECT_FALSE(TestFileExists(incomplete));

    QFile::remove(Dest);
    WriteTestFile(incomplete, QByteArray(4 * kMiB, 'X'));
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
    EXPECT_FALSE(TestFileExists(incomplete));
}

// An aborted resumable copy keeps its ".incomplete" file for the next run, and only that.
TEST_F(CopyFlowTest, AbortedResumableCopyKeepsItsIncompleteFile) {
    Run->AutoResume = true;
    MakeSource(6 * kMiB);
    WriteTestFile(Dest, "the old destination");
    AbortHalfWay();
    EXPECT_EQ(Copier->Copy(Source, Dest), rcAborted);
    EXPECT_EQ(ReadTestFile(Dest), QByteArray("the old destination"));
    const QStringList left = WorkingFiles(Path(QStringLiteral("right")));
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left.first().endsWith(QStringLiteral(".incomplete")));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Stopped transfer at")));
}

// A recycled destination replaced through the system's copy: below 20 MiB the new file goes under
// the working name and the old one into the trash; from 20 MiB on the source's first block is read
// before anything is written, and a source that cannot be read leaves the destination alone.
TEST_F(CopyFlowTest, RecycledDestinationIsReplacedFromAWorkingFileOrLeftAloneWhenTheSourceCannotBeRead) {
    Run->UseWindowsAPIForProfile = true;
    Run->RecycleOverwrittenFiles = true;
    MakeSource(19 * kMiB);
    WriteTestFile(Dest, "the old destination");
    const int working = CountOpens(QStringLiteral("file.dat.$0$"));
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
    EXPECT_GE(fileapi::TestSeamHits(working), 1);
    EXPECT_EQ(ReadTestFile(trash::HomeTrashFolder() + QStringLiteral("/files/file.dat")),
              QByteArray("the old destination"));
    EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());

    MakeSource(21 * kMiB);
    WriteTestFile(Dest, "the second destination");
    fileapi::TSeamRule unreadable;
    unreadable.Op = fileapi::TSeamOp::Read;
    unreadable.PathPart = Source;
    unreadable.Errno = EIO;
    fileapi::AddTestSeamRule(unreadable);
    // Unattended, the read error is not waited for.
    Run->RunningUnattended = true;
    EXPECT_EQ(Copier->Copy(Source, Dest), oserr::IoDevice);
    EXPECT_EQ(ReadTestFile(Dest), QByteArray("the second destination"));
    EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
    EXPECT_TRUE(LogText().contains(QStringLiteral("Read error : ")));
}

// A version the run cannot keep stops the copy: the destination stays what the user keeps.
TEST_F(CopyFlowTest, FailedVersionLeavesTheDestination) {
    Run->MultipleVersions = true;
    Run->KeepVersions = false;
    MakeSource(1000);
    WriteTestFile(Dest, "kept");
    EXPECT_EQ(Copier->Copy(Source, Dest), oserr::AccessDenied);
    EXPECT_EQ(ReadTestFile(Dest), QByteArray("kept"));
    EXPECT_EQ(Copier->ErrorWas, ewDestination);
    EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
}

// Moving within a file system renames the file; across file systems it is copied and the source
// deleted.
TEST_F(CopyFlowTest, MoveRenamesWithinAFileSystemAndCopiesAcross) {
    Run->MoveFilesMode = mmMoveNormal;
    MakeSource(2 * kMiB);
    const QByteArray content = ReadTestFile(Source);
    const ino_t inode = InodeOf(Source);
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(InodeOf(Dest), inode);
    EXPECT_FALSE(TestFileExists(Source));
    EXPECT_EQ(Copier->SourceDeletions, 1);
    EXPECT_TRUE(LogText().contains(QStringLiteral("MOVE L->R ") + Source));

    const auto shm = OtherFileSystemFolder(Dir.path());
    if (!shm) GTEST_SKIP() << "/dev/shm is no file system of its own here";
    MakeSource(2 * kMiB);
    const QString across = shm->filePath(QStringLiteral("file.dat"));
    ASSERT_EQ(Copier->Copy(Source, across), 0);
    EXPECT_EQ(ReadTestFile(across), ReadTestFile(Dest));
    EXPECT_FALSE(TestFileExists(Source));
    EXPECT_EQ(Copier->SourceDeletions, 2);
    EXPECT_TRUE(LogText().contains(QStringLiteral("MOVE ") + Source + QStringLiteral("  (") +
                                   SizeToStr(QString(), 2 * kMiB) + u')'));
    EXPECT_TRUE(WorkingFiles(shm->path()).isEmpty());
}

// A destination its file system changed a little right after the copy is copied back over the
// source, which goes to the trash as the copy takes its name; changed by 1000 bytes or more it is
// left alone.
TEST_P(CopyFlowWayTest, DestinationChangedSlightlyIsCopiedBackOverTheSource) {
    Run->RedownloadServerModifiedUploads = true;
    struct Case {
        int64_t cut;
        bool copiedBack;
    };
    for (const Case c : {Case{10, true}, Case{1000, false}}) {
        SCOPED_TRACE(c.cut);
        fileapi::ClearTestSeam();
        MakeSource(5000);
        const QByteArray original = ReadTestFile(Source);
        fileapi::TSeamRule shorten;
        shorten.Op = fileapi::TSeamOp::SetTimes;
        shorten.PathPart = QStringLiteral("right/file.dat");
        shorten.ResizeBy = -c.cut;
        fileapi::AddTestSeamRule(shorten);
        ASSERT_EQ(Copier->Copy(Source, Dest), 0);
        EXPECT_EQ(ReadTestFile(Dest), original.left(5000 - c.cut));
        EXPECT_EQ(ReadTestFile(Source), c.copiedBack ? original.left(5000 - c.cut) : original);
        EXPECT_EQ(TestFileExists(trash::HomeTrashFolder() + QStringLiteral("/files/file.dat")), c.copiedBack);
        EXPECT_FALSE(TestFileExists(Source + QStringLiteral(".$$qarn_get")));
        EXPECT_EQ(Copier->LastEffectiveFileRedownloaded, c.copiedBack);
        QDir(trash::HomeTrashFolder()).removeRecursively();
    }
}

// The re-read copy itself never moves: a moving profile keeps one copy of the file.
TEST_F(CopyFlowTest, ReReadOfAMovedFileKeepsTheDestination) {
    const auto shm = OtherFileSystemFolder(Dir.path());
    if (!shm) GTEST_SKIP() << "/dev/shm is no file system of its own here";
    Run->RedownloadServerModifiedUploads = true;
    Run->MoveFilesMode = mmMoveNormal;
    MakeSource(5000);
    const QByteArray original = ReadTestFile(Source);
    const QString across = shm->filePath(QStringLiteral("file.dat"));
    fileapi::TSeamRule shorten;
    shorten.Op = fileapi::TSeamOp::SetTimes;
    shorten.PathPart = across;
    shorten.ResizeBy = -10;
    fileapi::AddTestSeamRule(shorten);
    ASSERT_EQ(Copier->Copy(Source, across), 0);
    EXPECT_EQ(ReadTestFile(across), original.left(4990));
    EXPECT_FALSE(TestFileExists(Source)) << "moved";
}

TEST_F(CopyFlowTest, MissingSourceEndsWithTwoAndADifferentCaseNameIsTried) {
    EXPECT_EQ(Copier->Copy(Source, Dest), oserr::FileNotFound);
    EXPECT_EQ(Copier->ErrorWas, ewSource);
    EXPECT_FALSE(TestFileExists(Dest));

    Run->AdjustCase = true;
    MakeSource(100, Path(QStringLiteral("left/FILE.dat")));
    TFileListEntry entry;
    entry.SetAlternates(new QStringList{QStringLiteral("FILE.dat")});
    ASSERT_EQ(Copier->Copy(Source, Dest, QStringLiteral("L->R"), &entry), 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Path(QStringLiteral("left/FILE.dat"))));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Trying different case source name: FILE.dat (") +
                                   Path(QStringLiteral("left/FILE.dat")) + u')'));
}

// A move whose copy the destination refused leaves the source: only a source the destination
// already holds goes.
TEST_F(CopyFlowTest, MoveThatCopiedNothingDeletesOnlyASourceTheDestinationHolds) {
    Run->MoveByCopying = true;
    struct Case {
        const char* name;
        tMoveModes mode;
        bool dontReplace;
        bool sourceKept;
    };
    const QList<Case> cases = {
        {"destination appeared and must not be replaced", mmMoveNormal, true, true},
        {"destination holds the file already", mmDeleteIdenticalSource, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSource(3000);
        const QByteArray source = ReadTestFile(Source);
        WriteTestFile(Dest, "the destination's own");
        Run->MoveFilesMode = c.mode;
        Run->DontReplaceFiles = c.dontReplace;
        Run->DecidedMode = cmNot;  // a comparison finds nothing to copy
        TFileListEntry entry;
        entry.SetName(QStringLiteral("file.dat"));
        ASSERT_EQ(Copier->Copy(Source, Dest, QStringLiteral("L->R"), &entry), 0);
        EXPECT_TRUE(Copier->DontCopy);
        EXPECT_EQ(ReadTestFile(Dest), QByteArray("the destination's own"));
        EXPECT_EQ(TestFileExists(Source), c.sourceKept);
        if (c.sourceKept) {
            EXPECT_EQ(ReadTestFile(Source), source);
        }
    }
}

// An abbreviated run log leaves the item's line out; the actions log still has it.
TEST_F(CopyFlowTest, AbbreviatedLogLeavesTheItemOutButTheActionsLogHasIt) {
    Run->SendActionsLog = true;
    MakeSource(100);
    const QString line = QStringLiteral("COPY L->R ") + Source + QStringLiteral("  (") + SizeToStr(QString(), 100) + u')';
    for (const bool abbreviated : {false, true}) {
        SCOPED_TRACE(abbreviated ? "abbreviated" : "full");
        Run->AbbreviatedLog = abbreviated;
        Run->Actions.clear();
        const qsizetype logged = LogText().count(line);
        ASSERT_EQ(Copier->Copy(Source, Dest), 0);
        EXPECT_EQ(LogText().count(line), logged + (abbreviated ? 0 : 1));
        EXPECT_EQ(Run->Actions, QStringList{line});
    }
}

// Each item's line gives its own size in the separator in force, whatever the item before it gave.
TEST_F(CopyFlowTest, ItemLinesGiveEachItemsSizeInTheSeparatorInForce) {
    const QChar separator = FormatSettings().DecimalSeparator;
    struct Case {
        int64_t size;
        QChar separator;
    };
    const Case cases[] = {{1536, u'.'}, {1536, u'.'}, {2560, u'.'}, {2560, u','}, {1536, u','}, {0, u','}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        FormatSettings().DecimalSeparator = c.separator;
        MakeSource(c.size);
        LongDeleteFile(Dest);
        const QString line = QStringLiteral("COPY L->R ") + Source + QStringLiteral("  (") + SizeToStr(QString(), c.size) + u')';
        const qsizetype logged = LogText().count(line);
        ASSERT_EQ(Copier->Copy(Source, Dest), 0);
        EXPECT_EQ(LogText().count(line), logged + 1);
    }
    FormatSettings().DecimalSeparator = separator;
}

// The item's line holds the bytes of its name as the log shows them: a plain name as it is, other
// characters in UTF-8, a byte that is no text as "\x" and its code; the line ends with its result.
TEST_F(CopyFlowTest, ItemLinesWriteEveryNameAsTheLogShowsIt) {
    struct Case {
        QByteArray name;   // on disk
        QByteArray shown;  // in the log
    };
    const Case cases[] = {
        {"plain.dat", "plain.dat"},
        {"caf\xc3\xa9 \xe6\x97\xa5.dat", "caf\xc3\xa9 \xe6\x97\xa5.dat"},
        {"bad\xff.dat", "bad\\xFF.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        const QString source = fsname::Decode(QFile::encodeName(Path(QStringLiteral("left/"))) + c.name);
        const QString dest = fsname::Decode(QFile::encodeName(Path(QStringLiteral("right/"))) + c.name);
        const QByteArray onDisk = QFile::encodeName(Path(QStringLiteral("left/"))) + c.name;
        const int fd = ::open(onDisk.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const QByteArray content = TestPattern(1536, 'a');
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
        ASSERT_EQ(Copier->Copy(source, dest), 0);
        RunLog.Flush();
        const QByteArray line = "COPY L->R " + QFile::encodeName(Path(QStringLiteral("left/"))) + c.shown + "  (" +
                                SizeToStr(QString(), 1536).toUtf8() + ")\r\n";
        EXPECT_TRUE(ReadTestFile(LogPath).contains(line)) << ReadTestFile(LogPath).toStdString();
    }
}

TEST_F(CopyFlowTest, AppendingIncompatibleWithMovingIsLoggedAndTheFileCopiedWhole) {
    Run->AlwaysAppend = true;
    Run->MoveFilesMode = mmMoveNormal;
    Run->MoveByCopying = true;
    MakeSource(3000);
    WriteTestFile(Dest, TestPattern(1000, 'a'));
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(Dest), TestPattern(3000, 'a'));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Appending/Resuming not used for ") + Source +
                                   QStringLiteral(" due to incompatibility with other settings.")));
}

}  // namespace

}  // namespace copy_flow_test
