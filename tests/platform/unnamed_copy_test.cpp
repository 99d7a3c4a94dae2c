// A copy into an unnamed file: nothing is visible in the target's folder until the copy is
// complete, a killed copy leaves nothing, a target that is there or appears meanwhile is never
// replaced, and a file system without unnamed files is told before anything is touched.
#include "platform/unnamed_copy.h"

#include "platform/os_error.h"
#include "test_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TUnnamedWatch {
    QString folder;
    QStringList seen;
};

uint32_t WatchUnnamedFolder(int64_t, int64_t, int64_t, int64_t, uint32_t, uint32_t reason, intptr_t, intptr_t,
                            void* data) {
    auto* watch = static_cast<TUnnamedWatch*>(data);
    if (reason == CALLBACK_CHUNK_FINISHED)
        watch->seen += QDir(watch->folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    return PROGRESS_CONTINUE;
}

uint32_t KillAtHalf(int64_t total, int64_t done, int64_t, int64_t, uint32_t, uint32_t, intptr_t, intptr_t, void*) {
    if (total > 0 && done * 2 >= total) ::kill(::getpid(), SIGKILL);
    return PROGRESS_CONTINUE;
}

class UnnamedCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Source = Dir.filePath(QStringLiteral("source.bin"));
        WriteTestFile(Source, QByteArray(3 << 20, 's'));
        ASSERT_EQ(::chmod(QFile::encodeName(Source).constData(), 0640), 0);
        struct timespec times[2] = {{1600000000, 5}, {1600000000, 123456700}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Source).constData(), times, 0), 0);
        ASSERT_TRUE(QDir().mkpath(Dir.filePath(QStringLiteral("out"))));
        Folder = Dir.filePath(QStringLiteral("out"));
        Target = Folder + QStringLiteral("/target.bin");
    }
    void TearDown() override { fileapi::ClearTestSeam(); }
    QStringList FolderItems() const { return QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    QTemporaryDir Dir;
    QString Source, Folder, Target;
};

// Complete, moded and timed when it gets its name; while it is written the folder shows nothing.
TEST_F(UnnamedCopyTest, TheCopyIsInvisibleUntilItTakesItsNameComplete) {
    TUnnamedWatch watch{Folder, {}};
    ASSERT_TRUE(fileapi::CopyUnnamed(Source, Target, WatchUnnamedFolder, &watch, nullptr));
    EXPECT_TRUE(watch.seen.isEmpty()) << watch.seen.join(u' ').toStdString();
    EXPECT_EQ(ReadTestFile(Target), ReadTestFile(Source));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(FolderItems(), QStringList{QStringLiteral("target.bin")});
}

// The copy tells the last-write time the file holds under its name, as the file system keeps it,
// so that the check of the copy's time needs no second look by name; a failed copy tells none.
TEST_F(UnnamedCopyTest, TheCopyTellsTheTimeTheLinkedFileHolds) {
    TFileTime linked = -1;
    ASSERT_TRUE(fileapi::CopyUnnamed(Source, Target, nullptr, nullptr, nullptr, &linked));
    // 1600000000.1234567 s after 1970, in 100 ns since 1601.
    EXPECT_EQ(linked, (1600000000LL + 11644473600LL) * 10000000LL + 1234567);

    TFileTime again = -1;
    EXPECT_FALSE(fileapi::CopyUnnamed(Source, Target, nullptr, nullptr, nullptr, &again));
    EXPECT_EQ(again, 0);
}

// Copy after copy, whether the time is read back or known from an earlier copy into the same file
// system, the time told is the one the file holds, in the common range of times and beyond it.
TEST_F(UnnamedCopyTest, EveryCopyTellsTheTimeItsFileHolds) {
    const struct timespec times[] = {{1600000000, 123456700}, {1700000000, 100}, {1650000000, 0},
                                     {-86400, 500}, {4000000000, 700}, {1600000001, 999999900}};
    int n = 0;
    for (const struct timespec& t : times) {
        const struct timespec both[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Source).constData(), both, 0), 0);
        const QString target = Folder + QStringLiteral("/t%1").arg(++n);
        TFileTime linked = -1;
        ASSERT_TRUE(fileapi::CopyUnnamed(Source, target, nullptr, nullptr, nullptr, &linked)) << t.tv_sec;
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        const TFileTime held = (int64_t(st.st_mtim.tv_sec) + 11644473600LL) * 10000000LL + st.st_mtim.tv_nsec / 100;
        EXPECT_EQ(linked, held) << t.tv_sec;
    }
}

// A process killed half-way through the copy leaves the folder as it was: empty.
TEST_F(UnnamedCopyTest, AKilledCopyLeavesNothingBehind) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fileapi::CopyUnnamed(Source, Target, KillAtHalf, nullptr, nullptr);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(FolderItems().isEmpty()) << FolderItems().join(u' ').toStdString();
}

// A target that is there before, or appears while the copy is written, stays as it is: 80.
TEST_F(UnnamedCopyTest, ATargetThatIsThereOrAppearsMeanwhileIsNeverReplaced) {
    for (const bool meanwhile : {false, true}) {
        SCOPED_TRACE(meanwhile ? "appears meanwhile" : "there before");
        QFile::remove(Target);
        if (meanwhile) {
            fileapi::TSeamRule rule;
            rule.Op = fileapi::TSeamOp::SetTimes;
            rule.PathPart = QStringLiteral("target.bin");
            rule.Before = [this] { WriteTestFile(Target, "someone else's"); };
            fileapi::AddTestSeamRule(rule);
        } else {
            WriteTestFile(Target, "someone else's");
        }
        EXPECT_FALSE(fileapi::CopyUnnamed(Source, Target, nullptr, nullptr, nullptr));
        EXPECT_EQ(GetLastOSError(), oserr::FileExists);
        EXPECT_EQ(ReadTestFile(Target), QByteArray("someone else's"));
        EXPECT_EQ(FolderItems(), QStringList{QStringLiteral("target.bin")});
        fileapi::ClearTestSeam();
    }
}

// A file system that makes no unnamed files: 50, and nothing is made under any name.
TEST_F(UnnamedCopyTest, AFileSystemWithoutUnnamedFilesIsToldBeforeAnythingIsTouched) {
    for (const int refusal : {EOPNOTSUPP, EISDIR}) {
        fileapi::TSeamRule rule;
        rule.Op = fileapi::TSeamOp::Open;
        rule.PathPart = QStringLiteral("out/target.bin");
        rule.Errno = refusal;
        const int id = fileapi::AddTestSeamRule(rule);
        EXPECT_FALSE(fileapi::CopyUnnamed(Source, Target, nullptr, nullptr, nullptr));
        EXPECT_EQ(GetLastOSError(), oserr::NotSupported);
        EXPECT_EQ(fileapi::TestSeamHits(id), 1);
        EXPECT_TRUE(FolderItems().isEmpty());
        fileapi::ClearTestSeam();
    }
}

}  // namespace
