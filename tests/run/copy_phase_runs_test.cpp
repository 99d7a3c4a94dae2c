// Whole runs of the engine between two real folders, for what only a run shows: a folder renamed on
// the left is renamed on the right, a taken target makes the files move one by one, moving files
// removes the emptied source folders, and a one-way run gives changed destination folders their
// source's times again.
#include "copy_phase_test_support.h"

#include "platform/extended_attributes.h"
#include "platform/process_identity.h"
#include "database/database_location.h"
#include "database/fb_access.h"
#include "../database/database_test_support.h"


#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>

namespace copy_phase_runs_test {

namespace {

// The engine as the program runs it without windows.
class TRealRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    TRealRun() : TWindowlessRunHost<tSyncProfileRun>(nullptr, QStringLiteral("R")) {}
    // Called when a copy pass begins.
    std::function<void()> OnStartPass;
    QStringList* NotifyStartPass() override {
        if (OnStartPass) OnStartPass();
        return nullptr;
    }
    tSyncProfileRun* CreateNewProfile() override { return new TRealRun; }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
    // A run with a file-list database, as the program's profiles have one.
    bool WithDatabase = false;
    void Reset(bool KeepPrelogBuffer) override {
        TWindowlessRunHost<tSyncProfileRun>::Reset(KeepPrelogBuffer);
        if (WithDatabase) Database = std::make_unique<tIBOSyncDatabase>(this);
    }
};

class CopyPhaseRuns : public CopyPhaseFixture {
protected:
    void SetUp() override {
        CopyPhaseFixture::SetUp();
        CloseTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        fresh();
    }
    // A new profile object: one way from left to right with subfolders, logging into the test's
    // log folder.
    void fresh() {
        profile_ = std::make_unique<TRealRun>();
        configureOneWayProfile(*profile_);
    }
    // Runs the profile unattended; the text of the log it leaves (the logs of earlier runs go).
    QString runProfile() {
        for (const QString& f : logFiles()) QFile::remove(logs() + u'/' + f);
        EXPECT_TRUE(p().Run(true, false, false, true, 1)) << p().LastRunReport.toStdString();
        QString text;
        for (const QString& f : logFiles()) text += f + u'\n' + QString::fromUtf8(ReadTestFile(logs() + u'/' + f));
        return text;
    }

    TRealRun& p() { return *profile_; }

    // Folder A of the last mirror renamed to B on the left; a mirror that detects moved files.
    void folderRenamedOnTheLeft() {
        for (const char* f : {"x.txt", "y.txt", "z.txt"}) {
            file(QStringLiteral("left/B/") + f, f, 1500000000);
            file(QStringLiteral("right/A/") + f, f, 1500000000);
        }
        p().ExactMirrorDeletes = true;
        p().DetectMovedFiles = true;
        p().UA_DeleteFiles = true;
        p().UnattendedSpecialWarnings = false;
    }

private:
    std::unique_ptr<TRealRun> profile_;
};

TEST_F(CopyPhaseRuns, AFolderRenamedOnTheLeftIsRenamedOnTheRight) {
    folderRenamedOnTheLeft();
    const QString text = runProfile();
    EXPECT_TRUE(text.contains("Renamed folder " + right + "/A\r\n            to B")) << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(right + "/A"));
    for (const char* f : {"x.txt", "y.txt", "z.txt"})
        EXPECT_EQ(ReadTestFile(right + "/B/" + f), QByteArray(f)) << f;
}

TEST_F(CopyPhaseRuns, ATakenTargetMovesTheFilesOneByOne) {
    folderRenamedOnTheLeft();
    // The target appears after the comparison, before the folder renames.
    const QString target = right + "/B";
    p().OnStartPass = [target] { QDir().mkpath(target); };
    const QString text = runProfile();
    EXPECT_TRUE(text.contains("Cannot move or rename folder " + right + "/A\r\n" + QString(26, u' ') + "to B"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Child items will be moved individually instead."));
    for (const char* f : {"x.txt", "y.txt", "z.txt"}) {
        EXPECT_EQ(ReadTestFile(right + "/B/" + f), QByteArray(f)) << f;
        EXPECT_FALSE(QFileInfo::exists(right + "/A/" + QString::fromLatin1(f)));
    }
    // The folder the files left is removed at the end.
    EXPECT_FALSE(QFileInfo::exists(right + "/A")) << text.toStdString();
}

TEST_F(CopyPhaseRuns, BaseFoldersWithOrWithoutAFinalSeparatorNameTheSamePaths) {
    const struct {
        const char* LeftEnd;
        const char* RightEnd;
    } cases[] = {{"", ""}, {"/", ""}, {"", "/"}, {"/", "/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.LeftEnd) + "|" + c.RightEnd);
        fresh();
        file("left/top.txt", "t", 1500000000);
        file("left/a/b/deep.txt", "d", 1500000000);
        p().StoredLeftPath = left + QLatin1String(c.LeftEnd);
        p().StoredRightPath = right + QLatin1String(c.RightEnd);
        const QString text = runProfile();
        EXPECT_EQ(ReadTestFile(right + "/top.txt"), "t");
        EXPECT_EQ(ReadTestFile(right + "/a/b/deep.txt"), "d");
        EXPECT_TRUE(text.contains("COPY L->R " + left + "/top.txt  ")) << text.toStdString();
        EXPECT_TRUE(text.contains("COPY L->R " + left + "/a/b/deep.txt  ")) << text.toStdString();
        EXPECT_FALSE(text.contains(left + "//")) << text.toStdString();
        EXPECT_FALSE(text.contains(right + "//")) << text.toStdString();
        QDir(right).removeRecursively();
        QDir().mkpath(right);
    }
}

TEST_F(CopyPhaseRuns, MovingRemovesTheEmptiedSourceFoldersButNotTheBase) {
    for (const bool removeBase : {false, true}) {
        SCOPED_TRACE(removeBase);
        fresh();
        file("left/a/b/c.txt", "c", 1500000000);
        p().MoveFilesMode = mmMoveNormal;
        p().RemoveEmptyFolders = true;
        p().OnMovingRemoveBaseSourceFolder = removeBase;
        const QString text = runProfile();
        EXPECT_EQ(ReadTestFile(right + "/a/b/c.txt"), "c");
        EXPECT_FALSE(QFileInfo::exists(left + "/a"));
        EXPECT_TRUE(text.contains("DELETE FOLDER " + left + "/a/b\r\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("DELETE FOLDER " + left + "/a\r\n")) << text.toStdString();
        EXPECT_EQ(QFileInfo::exists(left), !removeBase);
        QDir().mkpath(left);
        QDir(right).removeRecursively();
        QDir().mkpath(right);
    }
}

TEST_F(CopyPhaseRuns, AOneWayRunGivesChangedFoldersTheirSourceTimes) {
    file("left/A/B/f.txt", "new content", 1600000000);
    file("right/A/B/f.txt", "old", 1500000000);
    file("left/A/g.txt", "same", 1500000000);
    file("right/A/g.txt", "same", 1500000000);
    setTime(left + "/A/B", 1200000000);
    setTime(left + "/A", 1100000000);
    setTime(right + "/A/B", 1200000000);
    setTime(right + "/A", 1100000000);
    p().AdjustFolderTimes = true;
    const QString text = runProfile();
    EXPECT_EQ(ReadTestFile(right + "/A/B/f.txt"), "new content") << text.toStdString();
    EXPECT_EQ(mtime(right + "/A/B"), 1200000000);
    EXPECT_EQ(mtime(right + "/A"), 1100000000);
}

}  // namespace

namespace {

// A folder of a side swapped for a link to another folder after the comparison, before anything is
// copied or deleted (what a local user with write access to a side can do to a run, also a root
// run): nothing outside the sides is deleted, read or written.
TEST_F(CopyPhaseRuns, AFolderSwappedForALinkAfterTheComparisonLeadsNowhere) {
    const QString outside = dir_.filePath(QStringLiteral("outside"));
    struct Case {
        const char* what;
        const char* swapped;  // the folder that becomes a link
    };
    for (const Case c : {Case{"deletion", "right/gone"}, Case{"copy source", "left/sub"}, Case{"copy destination", "right/sub"}}) {
        SCOPED_TRACE(c.what);
        fresh();
        QDir(left).removeRecursively();
        QDir(right).removeRecursively();
        QDir(outside).removeRecursively();
        file("left/sub/a.txt", "inside", 1600000000);
        file("right/sub/a.txt", "old", 1500000000);
        file("right/gone/old.txt", "inside", 1500000000);
        file("outside/a.txt", "outside", 1700000000);
        file("outside/old.txt", "outside", 1700000000);
        p().ExactMirrorDeletes = true;
        p().UA_DeleteFiles = true;
        p().UnattendedDeleteMaxPercent = 100;
        p().UnattendedSpecialWarnings = false;
        const QString swapped = dir_.filePath(QString::fromLatin1(c.swapped));
        p().OnStartPass = [&] {
            if (QFileInfo(swapped).isSymLink()) return;
            ASSERT_TRUE(QDir().rename(swapped, swapped + ".moved"));
            ASSERT_TRUE(QFile::link(outside, swapped));
        };
        p().Run(true, false, false, true, 1);
        EXPECT_EQ(ReadTestFile(outside + "/a.txt"), "outside");
        EXPECT_EQ(ReadTestFile(outside + "/old.txt"), "outside");
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 2);
        // The copy never carries the outside file's content into the destination.
        const QString copied = swapped == right + "/sub" ? right + "/sub.moved/a.txt" : right + "/sub/a.txt";
        EXPECT_NE(ReadTestFile(copied), "outside");
    }
}

}  // namespace

namespace {

// Every action that fails makes the run a failed one: a deletion the file system refuses, and an
// entry whose two items are of different kinds, which nothing may resolve.
TEST_F(CopyPhaseRuns, FailedActionsAndItemsOfDifferentKindsFailTheRun) {
    struct Case {
        const char* what;
        std::function<void()> setUp;
    };
    const Case cases[] = {
        {"refused deletion",
         [this] {
             file("right/gone.txt", "old", 1500000000);
             file("left/kept.txt", "kept", 1500000000);
             file("right/kept.txt", "kept", 1500000000);
             fileapi::TSeamRule refuse;
             refuse.Op = fileapi::TSeamOp::Delete;
             refuse.PathPart = "gone.txt";
             refuse.Errno = EACCES;
             refuse.Times = -1;
             fileapi::AddTestSeamRule(refuse);
         }},
        {"file against folder",
         [this] {
             file("left/x", "a file", 1500000000);
             file("right/x/inner.txt", "a folder", 1500000000);
         }},
        {"link against folder",
         [this] {
             file("left/target/t.txt", "t", 1500000000);
             file("right/target/t.txt", "t", 1500000000);
             file("right/y/inner.txt", "a folder", 1500000000);
             ASSERT_TRUE(QFile::link("target", left + "/y"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        QDir(left).removeRecursively();
        QDir(right).removeRecursively();
        QDir().mkpath(left);
        QDir().mkpath(right);
        c.setUp();
        p().ExactMirrorDeletes = std::string(c.what) == "refused deletion";
        p().UA_DeleteFiles = true;
        p().UnattendedDeleteMaxPercent = 100;
        p().UnattendedSpecialWarnings = false;
        p().Run(true, false, false, true, 1);
        EXPECT_TRUE(IsTroubleText(p().LastRunReport)) << p().LastRunReport.toStdString() << logFiles().join(" ").toStdString();
        EXPECT_TRUE(p().ErrorHasOccurred());
        fileapi::ClearTestSeam();
    }
}

}  // namespace

namespace {

// An exact mirror deletes a link the source does not have: the link, never what it points to.
TEST_F(CopyPhaseRuns, AnExactMirrorDeletesARightOnlyLinkAndNothingBehindIt) {
    for (const char* kept : {"a.txt", "b.txt", "c.txt"}) {
        file(QStringLiteral("left/") + kept, "kept", 1500000000);
        file(QStringLiteral("right/") + kept, "kept", 1500000000);
    }
    file("outside/inside-target.txt", "target", 1500000000);
    ASSERT_TRUE(QFile::link(dir_.filePath("outside"), right + "/toFolder"));
    ASSERT_TRUE(QFile::link(dir_.filePath("outside/inside-target.txt"), right + "/toFile"));
    p().ExactMirrorDeletes = true;
    p().UA_DeleteFiles = true;
    p().UnattendedDeleteMaxPercent = 100;
    p().UnattendedSpecialWarnings = false;
    const QString text = runProfile();
    EXPECT_FALSE(QFileInfo(right + "/toFolder").isSymLink()) << text.toStdString() << p().LastRunReport.toStdString();
    EXPECT_FALSE(QFileInfo(right + "/toFile").isSymLink()) << text.toStdString();
    EXPECT_EQ(ReadTestFile(dir_.filePath("outside/inside-target.txt")), "target");
    EXPECT_FALSE(IsTroubleText(p().LastRunReport)) << p().LastRunReport.toStdString();
    EXPECT_TRUE(p().LastRunReport.endsWith("2 deleted")) << p().LastRunReport.toStdString();
}

}  // namespace

namespace {

// What the disk refuses after the writes were accepted is never reported as done: a working copy
// whose close fails never takes the destination's place, and a side whose file system cannot
// write out the run's files fails the run.
TEST_F(CopyPhaseRuns, WriteBackErrorsAtCloseOrAtTheEndFailTheFilesOrTheRun) {
    for (const fileapi::TSeamOp op : {fileapi::TSeamOp::Close, fileapi::TSeamOp::Flush}) {
        SCOPED_TRACE(int(op));
        fresh();
        QDir(right).removeRecursively();
        QDir().mkpath(right);
        file("left/a.txt", "new", 1600000000);
        file("right/a.txt", "old", 1500000000);
        fileapi::TSeamRule fail;
        fail.Op = op;
        fail.PathPart = op == fileapi::TSeamOp::Close ? QStringLiteral("a.txt.$") : right;
        fail.Errno = EIO;
        fail.Times = -1;
        fileapi::AddTestSeamRule(fail);
        p().Run(true, false, false, true, 1);
        fileapi::ClearTestSeam();
        EXPECT_TRUE(IsTroubleText(p().LastRunReport)) << p().LastRunReport.toStdString();
        EXPECT_TRUE(p().ErrorHasOccurred());
        if (op == fileapi::TSeamOp::Close) EXPECT_EQ(ReadTestFile(right + "/a.txt"), "old");
        else EXPECT_TRUE(p().LastRunReport.startsWith("ERROR writing to disk")) << p().LastRunReport.toStdString();
    }
}

}  // namespace

namespace {

// A source rewritten in place while it is copied (same size, new content and time): the copy is
// made once more from the new content, and a source that keeps changing fails its copy; no copy
// ever holds a mix of both or a time its content does not have.
TEST_F(CopyPhaseRuns, ASourceRewrittenDuringItsCopyIsCopiedAgainOrFails) {
    const int64_t size = 6 << 20;
    for (const bool ownLoop : {true, false}) {
        for (const bool always : {false, true}) {
            SCOPED_TRACE(std::string(ownLoop ? "own loop" : "system copy") + (always ? ", always" : ", once"));
            fresh();
            QDir(right).removeRecursively();
            QDir().mkpath(right);
            const QString source = left + "/big.bin";
            file("left/big.bin", QByteArray(size, 'a'), 1600000000);
            p().AutoResume = ownLoop;
            int rewrites = 0;
            fileapi::TSeamRule rewrite;
            rewrite.Op = fileapi::TSeamOp::Read;
            rewrite.PathPart = QStringLiteral("big.bin");
            rewrite.Skip = 1;
            rewrite.Times = always ? -1 : 1;
            rewrite.Before = [&] {
                ++rewrites;
                const QByteArray content(size, char('b' + rewrites % 20));
                QFile f(source);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                ASSERT_EQ(f.write(content), size);
                f.close();
                struct timeval tv[2] = {{1600000000 + rewrites, 0}, {1600000000 + rewrites, 0}};
                ::utimes(QFile::encodeName(source).constData(), tv);
            };
            fileapi::AddTestSeamRule(rewrite);
            p().Run(true, false, false, true, 1);
            fileapi::ClearTestSeam();
            const QByteArray copied = ReadTestFile(right + "/big.bin");
            if (always) {
                EXPECT_TRUE(IsTroubleText(p().LastRunReport)) << p().LastRunReport.toStdString();
                EXPECT_EQ(copied, "<missing>");
            } else {
                EXPECT_EQ(copied, ReadTestFile(source)) << p().LastRunReport.toStdString();
                EXPECT_EQ(mtime(right + "/big.bin"), mtime(source));
            }
            EXPECT_EQ(QDir(right).entryList(QDir::Files | QDir::Hidden).filter(".$").size(), 0);
        }
    }
}

}  // namespace

namespace {

// A destination saved anew after the listing is neither replaced by the older content the listing
// compared with nor deleted: it stays, and the entry is a conflict.
TEST_F(CopyPhaseRuns, ADestinationSavedDuringTheRunIsKeptAsAConflict) {
    for (const bool deletion : {false, true}) {
        SCOPED_TRACE(deletion ? "deletion" : "replacement");
        fresh();
        QDir(left).removeRecursively();
        QDir(right).removeRecursively();
        for (const char* kept : {"k1.txt", "k2.txt", "k3.txt"}) {
            file(QStringLiteral("left/") + kept, "kept", 1500000000);
            file(QStringLiteral("right/") + kept, "kept", 1500000000);
        }
        if (!deletion) file("left/a.txt", "left, newer", 1600000000);
        file("right/a.txt", "right, older", 1500000000);
        p().RightToLeft = !deletion;
        p().ExactMirrorDeletes = deletion;
        p().UA_DeleteFiles = true;
        p().UnattendedDeleteMaxPercent = 100;
        p().UnattendedSpecialWarnings = false;
        p().OnStartPass = [this] { file("right/a.txt", "saved by the user during the run", 1550000000); };
        const QString text = runProfile();
        EXPECT_EQ(ReadTestFile(right + "/a.txt"), "saved by the user during the run") << text.toStdString();
        EXPECT_TRUE(text.contains("CONFLICT: " + right + "/a.txt (Changed during the run")) << text.toStdString();
        EXPECT_TRUE(p().LastRunReport.contains("1 conflict")) << p().LastRunReport.toStdString();
        EXPECT_EQ(QDir(right).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".$")).size(), 0);
    }
}

}  // namespace

namespace {

// A working copy a killed run left behind (its maker no longer runs) is removed by the next run,
// which says so; an unmarked file of such a name is somebody's own and stays; no copy keeps a mark.
TEST_F(CopyPhaseRuns, LeftoverWorkingCopiesOfKilledRunsAreRemoved) {
    file("left/a.txt", "a", 1600000000);
    file("right/a.txt.$0$", "half of a", 1600000000);
    file("right/b.txt.$0$", "a user's own file", 1600000000);
    QList<QByteArray> dead = OwnProcessIdentity().split('|');
    dead[2] = "2147483646";
    if (!xattrs::Write(right + "/a.txt.$0$", fileapi::WorkingMarkName, dead.join('|'), false))
        GTEST_SKIP() << "no user attributes here";
    const QString text = runProfile();
    EXPECT_TRUE(text.contains("Removed the working copy of an interrupted run: " + right + "/a.txt.$0$")) << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(right + "/a.txt.$0$"));
    EXPECT_EQ(ReadTestFile(right + "/b.txt.$0$"), "a user's own file");
    EXPECT_EQ(ReadTestFile(right + "/a.txt"), "a");
    QByteArray mark;
    EXPECT_FALSE(xattrs::Read(right + "/a.txt", fileapi::WorkingMarkName, mark));
}

}  // namespace

namespace {

// A move across file systems copies into a temporary file beside the target first. A run killed
// during that copy leaves the temporary file marked as its working copy: the next run removes it,
// and the source stays where it was.
TEST_F(CopyPhaseRuns, AMoveAcrossFileSystemsKilledHalfWayLeavesACopyTheNextRunRemoves) {
    // The killed mover is a process of its own (this program started afresh), as a killed run is.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const handedOver = "QUORVANTA_TEST_KILLED_MOVE";
    QString from, to;
    std::unique_ptr<QTemporaryDir> shm;
    if (const QByteArray paths = qgetenv(handedOver); !paths.isEmpty()) {
        // The started mover: the parent's paths, none of its own folders.
        dir_.remove();
        from = QString::fromUtf8(paths.split('\n').value(0));
        to = QString::fromUtf8(paths.split('\n').value(1));
    } else {
        shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/quorvanta-killed-move-XXXXXX"));
        if (!shm->isValid()) GTEST_SKIP() << "no /dev/shm";
        struct stat a {}, b {};
        ASSERT_EQ(::stat(QFile::encodeName(shm->path()).constData(), &a), 0);
        ASSERT_EQ(::stat(QFile::encodeName(right).constData(), &b), 0);
        if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm lies on the same file system as the test folder";
        from = shm->filePath(QStringLiteral("big.bin"));
        to = right + QStringLiteral("/big.bin");
        WriteTestFile(from, QByteArray(3 << 20, 'm'));
        qputenv(handedOver, (from + u'\n' + to).toUtf8());
    }
    EXPECT_EXIT(
        {
            fileapi::TSeamRule kill;
            kill.Op = fileapi::TSeamOp::Read;
            kill.PathPart = QStringLiteral("big.bin");
            kill.Skip = 1;
            kill.Before = [] { ::raise(SIGKILL); };
            fileapi::AddTestSeamRule(kill);
            fileapi::Move(from, to, MOVEFILE_COPY_ALLOWED);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    qunsetenv(handedOver);

    EXPECT_EQ(ReadTestFile(from), QByteArray(3 << 20, 'm'));
    EXPECT_FALSE(QFileInfo::exists(to));
    const QStringList left = QDir(right).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), 1) << left.join(u',').toStdString();
    const QString leftover = right + u'/' + left[0];
    QByteArray mark;
    if (!xattrs::Read(leftover, fileapi::WorkingMarkName, mark)) GTEST_SKIP() << "no user attributes here";
    EXPECT_TRUE(fileapi::IsAbandonedWorkingFile(leftover)) << mark.constData();

    const QString text = runProfile();
    EXPECT_TRUE(text.contains("Removed the working copy of an interrupted run: " + leftover)) << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(leftover));
}

}  // namespace

namespace {

// A reference database that cannot be written at the end of a run: the run fails and says why, and
// the next run, which has no record it could trust, deletes nothing by reference to it.
TEST_F(CopyPhaseRuns, AReferenceDatabaseThatCannotBeSavedFailsTheRunAndIsNotTrusted) {
    const QString dbFolder = dir_.filePath(QStringLiteral("db"));
    QDir().mkpath(dbFolder);
    SetDatabasePathGlobal(dbFolder);
    UseTestFirebirdLockFolder();
    const auto twoWay = [this] {
        fresh();
        p().WithDatabase = true;
        p().Reset(false);
        p().RightToLeft = true;
        p().UseReferenceList = true;
        p().SCAction = scaDeletePermanently;
        p().UA_DeleteFiles = true;
        p().UnattendedDeleteMaxPercent = 100;
        p().UnattendedSpecialWarnings = false;
    };
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) file(QStringLiteral("left/") + f, f, 1600000000);
    twoWay();
    p().OnStartPass = [] { FbCommitFailuresForTest = 1000; };
    p().Run(true, false, false, true, 1);
    FbCommitFailuresForTest = 0;
    EXPECT_TRUE(p().LastRunReport.startsWith("ERROR saving the reference database")) << p().LastRunReport.toStdString();
    EXPECT_TRUE(p().ErrorHasOccurred());
    EXPECT_EQ(ReadTestFile(right + "/b.txt"), "b.txt");
    EXPECT_EQ(QDir(dbFolder).entryList({QStringLiteral("*.syncfdb")}, QDir::Files), QStringList());
    EXPECT_EQ(QDir(dbFolder).entryList({QStringLiteral("*.not current *")}, QDir::Files).size(), 1);

    // b.txt deleted on the left: without a record to trust, it is copied back, not deleted.
    ASSERT_TRUE(QFile::remove(left + "/b.txt"));
    twoWay();
    p().Run(true, false, false, true, 1);
    EXPECT_EQ(ReadTestFile(right + "/b.txt"), "b.txt") << p().LastRunReport.toStdString();
    EXPECT_EQ(ReadTestFile(left + "/b.txt"), "b.txt") << p().LastRunReport.toStdString();
    SetDatabasePathGlobal(QString());
}

}  // namespace

namespace {

// A large file updated slice by slice: only the changed slice is written, into a working copy that
// began as a clone of the destination; a write that fails half-way leaves the destination as it was.
TEST_F(CopyPhaseRuns, APartialUpdateWritesOnlyTheChangedSlicesAndNeverHalfAFile) {
    const QString dbFolder = dir_.filePath(QStringLiteral("db"));
    QDir().mkpath(dbFolder);
    SetDatabasePathGlobal(dbFolder);
    UseTestFirebirdLockFolder();
    QByteArray data(10485760, '\0');
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    file(QStringLiteral("left/big.bin"), data, 1600000000);
    const auto partial = [this] {
        fresh();
        p().WithDatabase = true;
        p().Reset(false);
        p().PartialFileUpdating = true;
    };
    partial();
    runProfile();
    ASSERT_EQ(ReadTestFile(right + "/big.bin"), data);
    {
        // The right slot of the file's record says that its digests are stored.
        TRawDb db(QDir(dbFolder).filePath(QDir(dbFolder).entryList({QStringLiteral("*.syncfdb")}).value(0)));
        EXPECT_EQ(db.Int("SELECT COUNT(*) FROM ENTRIES WHERE BIN_AND(FLAGS2, 8192) <> 0"), 1);
        EXPECT_EQ(db.Int("SELECT COUNT(*) FROM MDFIVES"), 1);
    }

    // One byte changed: one slice of 2,048 bytes is written.
    data[5000000] = char(data[5000000] ^ 0x5a);
    file(QStringLiteral("left/big.bin"), data, 1600000100);
    partial();
    QString text = runProfile();
    EXPECT_TRUE(text.contains(QStringLiteral("Wrote 1 of 5120 blocks ("))) << text.toStdString();
    EXPECT_EQ(ReadTestFile(right + "/big.bin"), data);
    EXPECT_EQ(QDir(right).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});

    // Two slices changed and the second write fails: the destination keeps the last version whole.
    const QByteArray before = data;
    data[100] = char(data[100] ^ 1);
    data[9000000] = char(data[9000000] ^ 1);
    file(QStringLiteral("left/big.bin"), data, 1600000200);
    partial();
    fileapi::TSeamRule failing;
    failing.Op = fileapi::TSeamOp::Write;
    failing.PathPart = QStringLiteral(".$qarnpartial$");
    failing.Errno = EIO;
    failing.Skip = 1;
    failing.Times = -1;
    const int rule = fileapi::AddTestSeamRule(failing);
    p().Run(true, false, false, true, 1);
    EXPECT_GE(fileapi::TestSeamHits(rule), 1);
    fileapi::ClearTestSeam();
    EXPECT_TRUE(p().ErrorHasOccurred());
    EXPECT_EQ(ReadTestFile(right + "/big.bin"), before);
    EXPECT_EQ(QDir(right).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});

    // The next run completes it.
    partial();
    text = runProfile();
    EXPECT_EQ(ReadTestFile(right + "/big.bin"), data) << text.toStdString();
    SetDatabasePathGlobal(QString());
}

}  // namespace

namespace {

// Why a large file is copied whole: each reason is in the log, and the copy is right all the same.
TEST_F(CopyPhaseRuns, APartialUpdateThatCannotBeMadeSaysWhyAndCopiesWhole) {
    const QString dbFolder = dir_.filePath(QStringLiteral("db"));
    QDir().mkpath(dbFolder);
    SetDatabasePathGlobal(dbFolder);
    UseTestFirebirdLockFolder();
    const auto content = [](int size, char fill) { return QByteArray(size, fill); };
    const auto run = [this](bool partial) {
        fresh();
        p().WithDatabase = true;
        p().Reset(false);
        p().PartialFileUpdating = partial;
        p().UseReferenceList = true;
        return runProfile();
    };
    const auto reasonFor = [](const QString& text, const char* name) {
        const QString start = QStringLiteral("Not using partial file updating for ") + QLatin1String(name) + u' ';
        const qsizetype at = text.indexOf(start);
        return at < 0 ? QString() : text.mid(at + start.size()).section(u'\n', 0, 0).trimmed();
    };

    // A destination below the smallest size worth slicing; a file whose digests are stored and
    // whose slice size is then spoilt in the database.
    file(QStringLiteral("left/small.bin"), content(70000, 'a'), 1600000000);
    file(QStringLiteral("left/spoilt.bin"), content(100000, 'd'), 1600000000);
    run(true);
    ASSERT_EQ(ReadTestFile(right + "/small.bin"), content(70000, 'a'));
    {
        TRawDb db(QDir(dbFolder).filePath(QDir(dbFolder).entryList({QStringLiteral("*.syncfdb")}).value(0)));
        db.Exec("UPDATE MDFIVES SET SLICESIZE=8");
    }
    // A file the database knows without digests: copied by a run that does not update partially.
    file(QStringLiteral("left/plain.bin"), content(100000, 'c'), 1600000000);
    run(false);
    file(QStringLiteral("right/small.bin"), content(60000, 'b'), 1500000000);
    file(QStringLiteral("left/plain.bin"), content(100000, 'C'), 1600000100);
    file(QStringLiteral("left/spoilt.bin"), content(100000, 'D'), 1600000100);
    const QString text = run(true);
    EXPECT_EQ(reasonFor(text, "small.bin"), QStringLiteral("(dest file too small)")) << text.toStdString();
    EXPECT_EQ(reasonFor(text, "plain.bin"), QStringLiteral("(no MD5 data in database)")) << text.toStdString();
    EXPECT_EQ(reasonFor(text, "spoilt.bin"), QStringLiteral("(incorrect MD5 slice size)")) << text.toStdString();
    for (const char* name : {"small.bin", "plain.bin", "spoilt.bin"})
        EXPECT_EQ(ReadTestFile(right + u'/' + QLatin1String(name)), ReadTestFile(left + u'/' + QLatin1String(name)))
            << name;
    SetDatabasePathGlobal(QString());
}

}  // namespace


namespace {

// A run that acts on no entry gives the file systems nothing to write out: it does not wait for
// them to write out what other programs wrote, and a side whose flush would fail does not fail it.
// A run that copies still flushes.
TEST_F(CopyPhaseRuns, OnlyARunThatActedFlushesTheSides) {
    file("left/a.txt", "same", 1500000000);
    file("right/a.txt", "same", 1500000000);
    fileapi::TSeamRule flush;
    flush.Op = fileapi::TSeamOp::Flush;
    flush.PathPart = right;
    flush.Errno = EIO;
    flush.Times = -1;
    int rule = fileapi::AddTestSeamRule(flush);
    p().Run(true, false, false, true, 1);
    EXPECT_EQ(fileapi::TestSeamHits(rule), 0);
    fileapi::ClearTestSeam();
    EXPECT_EQ(p().LastRunReport, QStringLiteral("Nothing to be done"));

    fresh();
    file("left/b.txt", "new", 1600000000);
    rule = fileapi::AddTestSeamRule(flush);
    p().Run(true, false, false, true, 1);
    EXPECT_GT(fileapi::TestSeamHits(rule), 0);
    fileapi::ClearTestSeam();
    EXPECT_TRUE(p().LastRunReport.startsWith("ERROR writing to disk")) << p().LastRunReport.toStdString();
    EXPECT_EQ(ReadTestFile(right + "/b.txt"), "new");
}

}  // namespace

}  // namespace copy_phase_runs_test
