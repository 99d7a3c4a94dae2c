// A new file into an empty place, through the copy flow: it is written unnamed and takes its name
// complete (no working name, mark or rename), a killed copy leaves nothing visible, a destination
// that appears meanwhile is handled as ever, and a file system without unnamed files keeps the
// working name.
#include "copy_test_support.h"

#include "platform/unnamed_copy.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A new file of one block, which every profile writes unnamed.
constexpr int64_t kUnnamedFlowSize = 60000;

// Both ways of copying: the system's copy and the own one, whose small new files go unnamed too.
class UnnamedCopyFlowTest : public CopyFlowTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        CopyFlowTest::SetUp();
        Run->UseWindowsAPIForProfile = GetParam();
    }
    QStringList RightItems() const {
        return QDir(Path(QStringLiteral("right"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Runs Action just before the copy's times are set, while its bytes are all written.
    void BeforeTimesAreSet(std::function<void()> Action) {
        fileapi::TSeamRule rule;
        rule.Op = fileapi::TSeamOp::SetTimes;
        rule.PathPart = QStringLiteral("right/file.dat");
        rule.Before = std::move(Action);
        fileapi::AddTestSeamRule(rule);
    }
};

INSTANTIATE_TEST_SUITE_P(BothWays, UnnamedCopyFlowTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("SystemCopy") : std::string("OwnCopy");
                         });

TEST_P(UnnamedCopyFlowTest, ANewFileIsInvisibleUntilItTakesItsNameCompleteTimedAndModed) {
    MakeSource(kUnnamedFlowSize);
    ASSERT_EQ(::chmod(QFile::encodeName(Source).constData(), 0640), 0);
    QStringList whileWritten{QStringLiteral("not looked")};
    BeforeTimesAreSet([&] { whileWritten = RightItems(); });
    const int working = CountOpens(QStringLiteral("file.dat.$"));
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_TRUE(whileWritten.isEmpty()) << whileWritten.join(u' ').toStdString();
    EXPECT_EQ(fileapi::TestSeamHits(working), 0) << "no working name";
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
    EXPECT_EQ(ModificationTime(Dest), ModificationTime(Source));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Dest).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(RightItems(), QStringList{QStringLiteral("file.dat")});
    EXPECT_TRUE(LogText().contains(QStringLiteral("COPY L->R ") + Source));
}

// Killed while it is written, the copy leaves the destination's folder as it was: empty. The next
// copy puts the file in place.
TEST_P(UnnamedCopyFlowTest, AKilledCopyOfANewFileLeavesNothingVisible) {
    MakeSource(kUnnamedFlowSize);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Killed with every byte written, just before the copy would get its times and name.
        BeforeTimesAreSet([] { ::kill(::getpid(), SIGKILL); });
        Copier->Copy(Source, Dest);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(RightItems().isEmpty()) << RightItems().join(u' ').toStdString();
    fileapi::ClearTestSeam();
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
    EXPECT_EQ(RightItems(), QStringList{QStringLiteral("file.dat")});
}

// A destination saved while the new copy was written refuses the copy its name; the copy then
// goes the working file's way, whose check keeps what was saved and makes the entry a conflict.
TEST_P(UnnamedCopyFlowTest, ADestinationThatAppearsMeanwhileIsKeptAsAConflict) {
    MakeSource(kUnnamedFlowSize);
    TFileListEntry entry;
    entry.SetName(QStringLiteral("file.dat"));
    entry.LeftTime = ModificationTime(Source);
    entry.LeftSize = kUnnamedFlowSize;
    entry.SetLeftExists(true);
    entry.SetHasLeftData(true);
    entry.CopyMode = cmLeftToRight;
    // The seam's first rule acts on the unnamed copy; the working copy that follows is let through.
    BeforeTimesAreSet([&] { WriteTestFile(Dest, "saved by the user meanwhile"); });
    const int working = CountOpens(QStringLiteral("file.dat.$0$"));
    ASSERT_EQ(Copier->Copy(Source, Dest, QStringLiteral("L->R"), &entry), 0);
    EXPECT_EQ(ReadTestFile(Dest), QByteArray("saved by the user meanwhile"));
    EXPECT_EQ(entry.CopyMode, cmConflict);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Changed during the run"))) << LogText().toStdString();
    EXPECT_EQ(fileapi::TestSeamHits(working), 1) << "the second way is the working file's";
    EXPECT_EQ(RightItems(), QStringList{QStringLiteral("file.dat")});
}

// Where the destination's file system makes no unnamed files, new files take the working name,
// and the folder is not asked again for the next one.
TEST_P(UnnamedCopyFlowTest, AFileSystemWithoutUnnamedFilesKeepsTheWorkingName) {
    // The first unnamed file is refused as such a file system refuses it.
    const int refused =
        fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Open, QStringLiteral("right/file.dat"), EOPNOTSUPP, 1));
    const int working = CountOpens(QStringLiteral(".$0$"));
    const QString second = Path(QStringLiteral("right/second.dat"));
    MakeSource(kUnnamedFlowSize);
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    ASSERT_EQ(Copier->Copy(Source, second), 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
    EXPECT_EQ(ReadTestFile(second), ReadTestFile(Source));
    EXPECT_EQ(fileapi::TestSeamHits(refused), 1);
    EXPECT_EQ(fileapi::TestSeamHits(working), 2);
    EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
}

}  // namespace
