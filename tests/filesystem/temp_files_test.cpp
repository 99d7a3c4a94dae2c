/*
 * Exercises the temporary-name and folder helpers, the open and move helpers, and the setting of
 * file times and reading of links, against real files. Each test gets its own directory, and the
 * process-wide temp folder override points into it from SetUp until TearDown puts the former value
 * back. Paths are given relative to that directory and turned into full names by the fixture.
 * Tests that check log text open the run log first and get its content by closing it. Errors come
 * back as numbers, such as 2 for a missing file, and not as errno values.
 */
#include "test_helpers.h"
#include "test_run_log.h"
#include "filesystem/temp_files.h"
#include "foundation/exceptions.h"
#include "foundation/protocol_log.h"
#include "foundation/temp_folder_fallback.h"
#include "foundation/text_file.h"
#include "platform/os_error.h"
#include "platform/thread_id.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Seconds from the start of 1601, where Windows file times begin, to the start of 1970, where Unix
// times begin.
constexpr int64_t kFileTimeEpochOffset = 11644473600LL;

// Gives a Unix time in steps of 100 nanoseconds. A fraction of 123450000 ns becomes 1234500 steps;
// whatever is finer than 100 ns is cut off.
TFileTime fileTimeOf(const struct timespec& ts) {
    return (int64_t(ts.tv_sec) + kFileTimeEpochOffset) * 10000000LL + ts.tv_nsec / 100;
}

class TempFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The old override must be read before the new one is set, or TearDown would have nothing
        // to restore.
        savedOverride_ = TempFolderOverride();
        ASSERT_TRUE(QDir().mkpath(path(u"temp"_qs)));
        SetTempFolderOverride(path(u"temp"_qs));
    }
    void TearDown() override {
        // Runs for tests without a run log too, and comes before dir_ is destroyed, since the log
        // file lies in that folder.
        closeRunLog();
        SetTempFolderOverride(savedOverride_);
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // The name as bytes for the POSIX calls. Callers take constData() within the same expression,
    // because the temporary array is gone after it.
    QByteArray local(const QString& name) const { return QFile::encodeName(path(name)); }
    void write(const QString& name, const QByteArray& content) const { WriteTestFile(path(name), content); }
    QByteArray read(const QString& name) const { return ReadTestFile(path(name)); }
    mode_t modeOf(const QString& name) const {
        struct stat st{};
        // lstat looks at a link itself and does not follow it. The mask below drops the file type
        // and leaves the permission bits.
        EXPECT_EQ(::lstat(local(name).constData(), &st), 0);
        return st.st_mode & 07777;
    }
    struct stat lstatOf(const QString& name) const {
        struct stat st{};
        EXPECT_EQ(::lstat(local(name).constData(), &st), 0);
        return st;
    }
    void openRunLog() { OpenTestRunLog(path(u"run.log"_qs)); }
    QByteArray closeRunLog() { return CloseTestRunLog(path(u"run.log"_qs)); }
    QTemporaryDir dir_;
    QString savedOverride_;
};

// ---- Temporary names and folders.

TEST_F(TempFiles, MakeTempFileName_GivesAFreshNameInTheTempFolder) {
    // The parts are one to five digits, the id of the calling thread and the number of the
    // attempt. The final 1 therefore also proves that the first attempt succeeded.
    const QRegularExpression shape(u"^ZQTEMP\\d{1,5}-"_qs + QString::number(CurrentThreadId()) + u"-1\\.tmp$"_qs);
    for (bool create : {false, true}) {
        SCOPED_TRACE(create);
        QString name;
        MakeTempFileName(create, u".tmp"_qs, name);
        EXPECT_EQ(QFileInfo(name).path(), path(u"temp"_qs));
        EXPECT_TRUE(shape.match(QFileInfo(name).fileName()).hasMatch()) << name.toStdString();
        // Holds for create = true as well: the caller gets a free name, not an existing file.
        EXPECT_FALSE(QFileInfo::exists(name));
    }
}

TEST_F(TempFiles, MakeTempFileName_MakesTheTempFolderWhenMissing) {
    // Two levels are missing here, so the whole path has to be made and not just its last folder.
    SetTempFolderOverride(path(u"new/deeper"_qs));
    QString name;
    MakeTempFileName(true, u".$$$"_qs, name);
    EXPECT_TRUE(name.startsWith(path(u"new/deeper/ZQTEMP"_qs)));
    EXPECT_TRUE(name.endsWith(u".$$$"_qs));
    EXPECT_TRUE(QFileInfo(path(u"new/deeper"_qs)).isDir());
}

TEST_F(TempFiles, MakeTempFileName_MovesOnWhenTheTempFolderIsUnusable) {
    // A folder below a plain file can never be made: creating the test file there fails with 3.
    write(u"plain"_qs, "x");
    const QByteArray home = qgetenv("HOME");
    // While the fallback runs, any folder it derives from HOME lies inside the test directory. The
    // old value is put back before the checks.
    qputenv("HOME", local(u"home"_qs));
    SetTempFolderOverride(path(u"plain/sub"_qs));
    QString name;
    // The chain may stand anywhere; the first usable folder it reaches takes the name.
    MakeTempFileName(true, u".$$$"_qs, name);
    qputenv("HOME", home);
    EXPECT_FALSE(name.startsWith(path(u"plain/"_qs)));
    // The fallback changes the override itself, so later calls use the new folder and do not run
    // into the unusable one again.
    EXPECT_NE(TempFolderOverride(), path(u"plain/sub"_qs));
    EXPECT_EQ(GetTempDirectory(false), QFileInfo(name).path());
}

TEST_F(TempFiles, MakeTempFileName_RaisesAfterAThousandFailedAttempts) {
    // A name longer than any file system takes fails every attempt with an error that is not the
    // folder's fault.
    const QString ext = u"."_qs + QString(300, u'x');
    QString name;
    try {
        MakeTempFileName(true, ext, name);
        FAIL() << "no exception";
    } catch (const ZQUtilsException& e) {
        EXPECT_EQ(e.Message(), u"No temp file name can be generated"_qs);
    }
    // The name parameter is written on each attempt and still holds the last one, number 1000,
    // after the exception.
    EXPECT_TRUE(name.endsWith(u"-1000"_qs + ext));
    // The override stays, in contrast to the unusable folder above: an error caused by the name
    // must not make the code leave the folder.
    EXPECT_EQ(TempFolderOverride(), path(u"temp"_qs));
}

TEST_F(TempFiles, GetTempDirectory_GivesTheTempTextOrTheFolderOfAFreshName) {
    EXPECT_EQ(GetTempDirectory(false), path(u"temp"_qs));
    EXPECT_EQ(GetTempDirectory(true), path(u"temp/"_qs));
    // A slash at the end of the override is taken off when the caller asks for none.
    SetTempFolderOverride(path(u"slash/"_qs));
    EXPECT_EQ(GetTempDirectory(false), path(u"slash"_qs));
}

TEST_F(TempFiles, GetEmptyTempFolder_SkipsFoldersThatHoldAnything) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        QString expected;
    };
    // Candidates are tried as empty, empty0, empty1 and so on. An existing empty folder is
    // accepted, while a plain file of that name or a folder with any entry, hidden ones included,
    // moves the search on.
    const Case cases[] = {
        {"fresh", [] {}, u"temp/empty"_qs},
        {"already empty", [this] { QDir().mkpath(path(u"temp/empty"_qs)); }, u"temp/empty"_qs},
        {"holds a file", [this] { QDir().mkpath(path(u"temp/empty"_qs)); write(u"temp/empty/f"_qs, "x"); },
         u"temp/empty0"_qs},
        {"holds a folder", [this] { QDir().mkpath(path(u"temp/empty/inner"_qs)); }, u"temp/empty0"_qs},
        {"holds a hidden file", [this] { QDir().mkpath(path(u"temp/empty"_qs)); write(u"temp/empty/.h"_qs, "x"); },
         u"temp/empty0"_qs},
        {"is a file, next holds one",
         [this] {
             write(u"temp/empty"_qs, "x");
             QDir().mkpath(path(u"temp/empty0"_qs));
             write(u"temp/empty0/f"_qs, "x");
         },
         u"temp/empty1"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leftovers of the previous case would shift the number that this case expects.
        QDir(path(u"temp"_qs)).removeRecursively();
        QDir().mkpath(path(u"temp"_qs));
        c.prepare();
        QString folder;
        GetEmptyTempFolder(folder);
        EXPECT_EQ(folder, path(c.expected));
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }
}

TEST_F(TempFiles, GetEmptyTempFolder_RaisesWhenNoFolderCanBeMadeEmpty) {
    write(u"temp/empty"_qs, "x");
    // Together with the plain name this blocks 1001 candidates, empty and empty0 to empty999. The
    // last check of the test shows that empty1000 is not tried.
    for (int n = 0; n < 1000; ++n) write(u"temp/empty"_qs + QString::number(n), "x");
    QString folder;
    try {
        GetEmptyTempFolder(folder);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Unable to create en empty TEMP folder in "_qs + path(u"temp"_qs));
    }
    EXPECT_FALSE(QFileInfo::exists(path(u"temp/empty1000"_qs)));
}

// ---- Opening helpers.

TEST_F(TempFiles, OpenTests_TellWhetherTheFileOpens) {
    write(u"a.bin"_qs, "12345");
    QDir().mkpath(path(u"sub"_qs));
    openRunLog();
    ASSERT_TRUE(RunLogOpen);
    EXPECT_TRUE(CanOpenForReading(path(u"a.bin"_qs)));
    EXPECT_FALSE(CanOpenForReading(path(u"missing"_qs)));
    EXPECT_EQ(GetFileSizeByOpen(path(u"a.bin"_qs)), 5);
    // -1 stands for every failure, a folder included, so that it cannot be mistaken for the size
    // of an empty file.
    EXPECT_EQ(GetFileSizeByOpen(path(u"missing"_qs)), -1);
    EXPECT_EQ(GetFileSizeByOpen(path(u"sub"_qs)), -1);
    EXPECT_TRUE(RunLogOpen);  // switched off only for the duration
    EXPECT_TRUE(CanOpenForWriting(path(u"a.bin"_qs)));
    EXPECT_FALSE(CanOpenForWriting(path(u"missing"_qs)));
    // The write test must neither create a missing file nor, as the next check shows, cut an
    // existing one.
    EXPECT_FALSE(QFileInfo::exists(path(u"missing"_qs)));
    EXPECT_EQ(read(u"a.bin"_qs), QByteArray("12345"));
}

TEST_F(TempFiles, ClearReadOnlyIfNeeded_MakesOnlyReadOnlyFilesWritable) {
    write(u"ro.bin"_qs, "x");
    write(u"rw.bin"_qs, "x");
    ASSERT_EQ(::chmod(local(u"ro.bin"_qs).constData(), 0444), 0);
    // 0640 differs from the 0644 expected of the other file, so a mode rewritten without need
    // would show.
    ASSERT_EQ(::chmod(local(u"rw.bin"_qs).constData(), 0640), 0);
    ClearReadOnlyIfNeeded(path(u"ro.bin"_qs));
    ClearReadOnlyIfNeeded(path(u"rw.bin"_qs));
    ClearReadOnlyIfNeeded(path(u"missing"_qs));
    // Only the owner's write bit is added: 0444 becomes 0644, not 0666.
    EXPECT_EQ(modeOf(u"ro.bin"_qs), 0644u);
    EXPECT_EQ(modeOf(u"rw.bin"_qs), 0640u);
}

TEST_F(TempFiles, MoveFileLongRetryRO_ReplacesAReadOnlyTarget) {
    write(u"src.bin"_qs, "new");
    write(u"dst.bin"_qs, "old");
    ASSERT_EQ(::chmod(local(u"dst.bin"_qs).constData(), 0444), 0);
    // Starts at a value that no outcome here expects, so the 0 below must have been written by the
    // call.
    int error = -1;
    EXPECT_TRUE(MoveFileLongRetryRO(path(u"src.bin"_qs), path(u"dst.bin"_qs), true, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(read(u"dst.bin"_qs), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(path(u"src.bin"_qs)));
}

TEST_F(TempFiles, MoveFileLongRetryRO_ClearsBothNamesBeforeTheSecondTry) {
    write(u"src.bin"_qs, "new");
    write(u"dst.bin"_qs, "old");
    ASSERT_EQ(::chmod(local(u"src.bin"_qs).constData(), 0444), 0);
    ASSERT_EQ(::chmod(local(u"dst.bin"_qs).constData(), 0444), 0);
    int error = -1;
    // Without permission to overwrite, the existing target makes the move fail with 183. Both
    // files have lost their read-only state by then and keep the new modes although nothing was
    // moved.
    EXPECT_FALSE(MoveFileLongRetryRO(path(u"src.bin"_qs), path(u"dst.bin"_qs), false, error));
    EXPECT_EQ(error, 183);
    EXPECT_EQ(read(u"dst.bin"_qs), QByteArray("old"));
    EXPECT_NE(modeOf(u"src.bin"_qs) & 0200, 0u);
    EXPECT_NE(modeOf(u"dst.bin"_qs) & 0200, 0u);
}

TEST_F(TempFiles, MoveFileLongRetryRO_DoesNotRetryForAMissingSource) {
    write(u"dst.bin"_qs, "old");
    ASSERT_EQ(::chmod(local(u"dst.bin"_qs).constData(), 0444), 0);
    int error = -1;
    EXPECT_FALSE(MoveFileLongRetryRO(path(u"missing"_qs), path(u"dst.bin"_qs), true, error));
    EXPECT_EQ(error, 2);
    // The read-only target is untouched: with error 2 clearing attributes could not help, so that
    // step is left out.
    EXPECT_EQ(modeOf(u"dst.bin"_qs), 0444u);
}

// ---- Times and links.

TEST_F(TempFiles, SetFileTimes_SetsAccessAndWriteTimesOfTheItemItself) {
    write(u"target.bin"_qs, "x");
    ASSERT_EQ(::symlink("target.bin", local(u"link"_qs).constData()), 0);
    // 1234500 steps are 0.12345 seconds, which checks that fractions survive and not only whole
    // seconds.
    const TFileTime write1 = (1500000000 + kFileTimeEpochOffset) * 10000000LL + 1234500;
    const TFileTime access1 = (1400000000 + kFileTimeEpochOffset) * 10000000LL;
    // The third argument, 777, turns up in neither of the times read back.
    EXPECT_TRUE(SetFileTimes(path(u"target.bin"_qs), write1, 777, access1, true));
    EXPECT_EQ(fileTimeOf(lstatOf(u"target.bin"_qs).st_mtim), write1);
    EXPECT_EQ(fileTimeOf(lstatOf(u"target.bin"_qs).st_atim), access1);

    const TFileTime write2 = (1600000000 + kFileTimeEpochOffset) * 10000000LL;
    // Given a link, the call stamps the link and leaves its target at the earlier time, which the
    // lstat results below tell apart.
    EXPECT_TRUE(SetFileTimes(path(u"link"_qs), write2, 0, write2, true));
    EXPECT_EQ(fileTimeOf(lstatOf(u"link"_qs).st_mtim), write2);
    EXPECT_EQ(fileTimeOf(lstatOf(u"target.bin"_qs).st_mtim), write1);

    EXPECT_FALSE(SetFileTimes(path(u"missing"_qs), write2, 0, write2, true));
}

TEST_F(TempFiles, SetFileDateTime_SetsAllTimesToTheMoment) {
    write(u"a.bin"_qs, "x");
    TDateTime moment = 0;
    ASSERT_TRUE(TryEncodeDateTime(2021, 3, 4, 5, 6, 7, 0, moment));
    EXPECT_TRUE(SetFileDateTime(path(u"a.bin"_qs), moment));
    // Converting the moment with the UTC function makes the expected value independent of the
    // machine's time zone.
    const TFileTime expected = DateTimeToFileTimeUTC(moment);
    EXPECT_EQ(fileTimeOf(lstatOf(u"a.bin"_qs).st_mtim), expected);
    EXPECT_EQ(fileTimeOf(lstatOf(u"a.bin"_qs).st_atim), expected);
    EXPECT_FALSE(SetFileDateTime(path(u"missing"_qs), moment));
}

TEST_F(TempFiles, GetSymlinkTarget_ReadsTheLinkOrLogsWhyNot) {
    write(u"file"_qs, "x");
    // The target does not exist and contains a space. The text comes back as stored in the link,
    // neither resolved nor checked.
    ASSERT_EQ(::symlink("../some where/target", local(u"link"_qs).constData()), 0);
    openRunLog();
    QString target = u"stale"_qs;
    GetSymlinkTarget(path(u"link"_qs), target);
    EXPECT_EQ(target, u"../some where/target"_qs);
    GetSymlinkTarget(path(u"file"_qs), target);
    // A failure empties the parameter, so the target read before cannot pass for a result.
    EXPECT_TRUE(target.isEmpty());
    GetSymlinkTarget(path(u"missing"_qs), target);
    EXPECT_TRUE(target.isEmpty());
    // Closing hands over the logged text. Each failure gives one line ending in CR LF, with 87 for
    // a file that is no link and 2 for a missing one.
    const QByteArray log = closeRunLog();
    EXPECT_EQ(log, "Cannot read symbolic link: " + local(u"file"_qs) + ", error 87\r\n" +
                       "Cannot read symbolic link: " + local(u"missing"_qs) + ", error 2\r\n");

    // Without a run log nothing is written anywhere.
    GetSymlinkTarget(path(u"file"_qs), target);
    EXPECT_TRUE(target.isEmpty());
}

}  // namespace
