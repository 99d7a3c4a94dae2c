/*
 * Checks that rules added to the file layer make a chosen kind of call fail, change a file's size
 * or merely get counted. A rule names an operation and a part of a path; a fileapi call that meets
 * both is acted on, and TestSeamHits tells afterwards how often. The rules are kept by the file
 * layer and not by the fixture, so they have to be cleared between uses. The tests go from single
 * calls to a whole Copy, whose inner steps meet the same rules, and end with copies that write
 * straight into their target while a progress callback watches or stops them.
 */
#include "platform/file_api.h"

#include "platform/os_error.h"
#include "platform/posix_acl.h"
#include "platform/safe_file_write.h"
#include "test_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

// Each test starts in a fresh folder that holds only item.bin with 100 bytes; the sizes expected
// further down (90, 95 and 100) are reckoned from that.
class FileSeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        File = Dir.filePath(QStringLiteral("item.bin"));
        WriteTestFile(File, QByteArray(100, 'a'));
    }
    // A rule that is not used up, or one without a limit, would otherwise still meet the calls of
    // a later test.
    void TearDown() override { fileapi::ClearTestSeam(); }

    QTemporaryDir Dir;
    QString File;
};

// Each kind of call fails with the errno a rule gives it, only for paths holding the rule's text,
// and only after the calls it lets through.
TEST_F(FileSeamTest, FailsTheChosenCallWithTheChosenErrno) {
    // call returns true when the operation went through. It has to leave the file fit for another
    // round, since each one runs three times on item.bin.
    struct Case {
        const char* what;
        fileapi::TSeamOp op;
        std::function<bool(const QString&)> call;
    };
    const Case cases[] = {
        {"open", fileapi::TSeamOp::Open,
         [](const QString& path) {
             const intptr_t h = fileapi::Open(path, GENERIC_READ, 0, OPEN_EXISTING, 0);
             if (h == INVALID_HANDLE_VALUE) return false;
             fileapi::Close(h);
             return true;
         }},
        {"read", fileapi::TSeamOp::Read,
         [](const QString& path) {
             const intptr_t h = fileapi::Open(path, GENERIC_READ, 0, OPEN_EXISTING, 0);
             char buffer[10];
             const bool ok = fileapi::Read(h, buffer, 10) == 10;
             // Close runs between the failed read and the check of GetLastOSError in the loop
             // below, so the test also needs Close to leave that error in place.
             fileapi::Close(h);
             return ok;
         }},
        {"write", fileapi::TSeamOp::Write,
         [](const QString& path) {
             // OPEN_EXISTING does not cut the file, so the three bytes overwrite its start and the
             // length stays the same.
             const intptr_t h = fileapi::Open(path, GENERIC_WRITE, 0, OPEN_EXISTING, 0);
             const bool ok = fileapi::Write(h, "xyz", 3) == 3;
             fileapi::Close(h);
             return ok;
         }},
        {"rename", fileapi::TSeamOp::Rename,
         [](const QString& path) {
             const QString moved = QFileInfo(path).path() + QStringLiteral("/moved");
             if (!fileapi::Move(path, moved, 0)) return false;
             // The way back goes through Qt, not through fileapi, so the rule does not see it. A
             // second Move here would be the second matching call and would fail in the round that
             // is meant to be let through.
             return QFile::rename(moved, path);
         }},
        {"times", fileapi::TSeamOp::SetTimes,
         [](const QString& path) {
             const intptr_t h = fileapi::Open(path, GENERIC_WRITE, 0, OPEN_EXISTING, 0);
             const TFileTime t = 130000000000000000LL;
             const bool ok = fileapi::SetFileTime(h, nullptr, &t, &t);
             fileapi::Close(h);
             return ok;
         }},
        {"attributes", fileapi::TSeamOp::SetAttributes,
         [](const QString& path) { return fileapi::SetAttributes(path, FILE_ATTRIBUTE_ARCHIVE); }},
        {"security", fileapi::TSeamOp::SetSecurity,
         [](const QString& path) { return WriteItemSecurity(path, 0, nullptr, nullptr, nullptr) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fileapi::ClearTestSeam();
        fileapi::TSeamRule rule;
        rule.Op = c.op;
        rule.PathPart = QStringLiteral("item.bin");
        rule.Errno = ENOSPC;
        // With one call skipped and Times left at its default, the matching calls run: let
        // through, failed with ENOSPC, let through again. The call on other.bin must not use up
        // the skip, or the first call on item.bin would already fail.
        rule.Skip = 1;
        const int id = fileapi::AddTestSeamRule(rule);
        const QString other = Dir.filePath(QStringLiteral("other.bin"));
        WriteTestFile(other, QByteArray(100, 'b'));
        EXPECT_TRUE(c.call(other)) << "another path goes its normal way";
        EXPECT_TRUE(c.call(File)) << "the first matching call is let through";
        EXPECT_FALSE(c.call(File));
        EXPECT_EQ(GetLastOSError(), oserr::DiskFull);
        EXPECT_TRUE(c.call(File)) << "the rule acts once";
        // A skipped call is no hit: three calls matched, one was acted on.
        EXPECT_EQ(fileapi::TestSeamHits(id), 1);
    }
}

// The system copy meets the seam in its own reads, writes and renames: a failed read leaves the
// target as it was.
TEST_F(FileSeamTest, SystemCopyFailsAtTheChosenCall) {
    const QString target = Dir.filePath(QStringLiteral("target.bin"));
    for (const fileapi::TSeamOp op : {fileapi::TSeamOp::Open, fileapi::TSeamOp::Read, fileapi::TSeamOp::Write,
                                      fileapi::TSeamOp::SetTimes, fileapi::TSeamOp::Rename}) {
        SCOPED_TRACE(int(op));
        WriteTestFile(target, "old");
        fileapi::ClearTestSeam();
        fileapi::TSeamRule rule;
        rule.Op = op;
        // Only the read touches the source; the other steps are caught on the target's side. The
        // text may stand anywhere in the path, so target.bin also covers a longer working name
        // built from it.
        rule.PathPart = op == fileapi::TSeamOp::Read ? QStringLiteral("item.bin") : QStringLiteral("target.bin");
        rule.Errno = EIO;
        fileapi::AddTestSeamRule(rule);
        EXPECT_FALSE(fileapi::Copy(File, target, nullptr, nullptr, nullptr, 0));
        EXPECT_EQ(GetLastOSError(), oserr::IoDevice);
        EXPECT_EQ(ReadTestFile(target), QByteArray("old"));
        // The two are item.bin and target.bin. Hidden makes a leftover whose name begins with a
        // dot count as well.
        EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file left";
    }
}

TEST_F(FileSeamTest, ResizesAFileAfterTheChosenCall) {
    fileapi::TSeamRule rule;
    rule.Op = fileapi::TSeamOp::SetTimes;
    rule.PathPart = QStringLiteral("copy.bin");
    // No Errno is set, so the call itself succeeds and the file is cut afterwards: 100 - 10 = 90
    // bytes.
    rule.ResizeBy = -10;
    const int id = fileapi::AddTestSeamRule(rule);
    const QString copy = Dir.filePath(QStringLiteral("copy.bin"));
    ASSERT_TRUE(fileapi::Copy(File, copy, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(QFileInfo(copy).size(), 90);
    EXPECT_EQ(fileapi::TestSeamHits(id), 1);

    // The first rule is used up by now, so only the new one acts. Its text is found in the name
    // the file is moved to, while the rename in the first test was matched by the name it was
    // moved from. 90 + 5 = 95 bytes.
    rule.Op = fileapi::TSeamOp::Rename;
    rule.PathPart = QStringLiteral("renamed.bin");
    rule.ResizeBy = 5;
    fileapi::AddTestSeamRule(rule);
    ASSERT_EQ(ReplaceFileWith(copy, Dir.filePath(QStringLiteral("renamed.bin"))), 0);
    EXPECT_EQ(QFileInfo(Dir.filePath(QStringLiteral("renamed.bin"))).size(), 95);
}

TEST_F(FileSeamTest, CountingRuleSeesEveryMatchingCall) {
    fileapi::TSeamRule rule;
    rule.Op = fileapi::TSeamOp::Open;
    rule.PathPart = QStringLiteral("item");
    // A Times of -1 sets no limit. With neither Errno nor ResizeBy given, the rule only counts,
    // and the opens go through.
    rule.Times = -1;
    const int id = fileapi::AddTestSeamRule(rule);
    for (int i = 0; i < 3; ++i) fileapi::Close(fileapi::Open(File, GENERIC_READ, 0, OPEN_EXISTING, 0));
    // The count is taken before ReadTestFile, so an open made there cannot add to it.
    EXPECT_EQ(fileapi::TestSeamHits(id), 3);
    EXPECT_EQ(ReadTestFile(File).size(), 100);
}

// Travels through Copy as an untyped pointer that ListFolder casts back, so it must outlive the
// copy and be the only type passed with that callback.
struct TWatch {
    QString folder;
    QStringList seen;
};

uint32_t ListFolder(int64_t, int64_t, int64_t, int64_t, uint32_t, uint32_t reason, intptr_t, intptr_t, void* data) {
    auto* watch = static_cast<TWatch*>(data);
    // The folder is listed while the copy is still running, when a temporary name would be there
    // to see; once Copy has returned it could be gone.
    if (reason == CALLBACK_CHUNK_FINISHED)
        watch->seen += QDir(watch->folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    return PROGRESS_CONTINUE;
}

// Stops after the first chunk and not before it, so that there is already something written for
// the copy to remove.
uint32_t CancelAtOnce(int64_t, int64_t, int64_t, int64_t, uint32_t, uint32_t reason, intptr_t, intptr_t, void*) {
    return reason == CALLBACK_CHUNK_FINISHED ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// Into the target: the bytes go straight into the name given, with no temporary name of the copy's
// own; a stopped copy removes what it wrote.
TEST_F(FileSeamTest, CopyIntoTargetWritesTheGivenNameOnly) {
    WriteTestFile(File, QByteArray(3 << 20, 'c'));
    const QString target = Dir.filePath(QStringLiteral("work.$0$"));
    TWatch watch{Dir.path(), {}};
    ASSERT_TRUE(fileapi::Copy(File, target, ListFolder, &watch, nullptr, COPY_FILE_INTO_TARGET));
    EXPECT_EQ(ReadTestFile(target), ReadTestFile(File));
    // Each finished chunk adds a whole listing, so names repeat. Had the callback never run, the
    // list would be empty and the comparison would fail.
    watch.seen.removeDuplicates();
    watch.seen.sort();
    EXPECT_EQ(watch.seen, (QStringList{QStringLiteral("item.bin"), QStringLiteral("work.$0$")}));

    const QString stopped = Dir.filePath(QStringLiteral("stopped.$0$"));
    EXPECT_FALSE(fileapi::Copy(File, stopped, CancelAtOnce, nullptr, nullptr, COPY_FILE_INTO_TARGET));
    EXPECT_EQ(GetLastOSError(), ERROR_REQUEST_ABORTED);
    EXPECT_FALSE(QFileInfo::exists(stopped));
}

}  // namespace
