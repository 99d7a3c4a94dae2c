// What a two-way run with the reference database records when a copy does not replace its
// destination, run as a person runs it: "quorvanta /RUN=P /U /LOGST" three times over two real
// folders, the destination changed by "another process" at one exact moment of the run (a library
// preloaded into the program writes the file just before a chosen call), or made unreplaceable.
// A copy abandoned because the destination changed, or refused by the file system, leaves the
// record of the last synchronization as it was: the third run still finds the conflict, and no
// version is lost. A new file never takes a name that was taken after the last look, and the size
// note of a source that grew since the listing is in the log on every way a file is copied.
#include "program_run_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tworecords {

constexpr int64_t kFirstTime = 1600000000;
constexpr int64_t kSourceChangeTime = 1600001000;
// The person's save comes last: a run that takes the newer version would copy it over the source.
constexpr int64_t kUserSaveTime = 1600002000;
// Files new on both sides are a conflict when both were made after the last run: the times of new
// files lie ahead of the runs.
inline int64_t NewSourceTime() { return QDateTime::currentSecsSinceEpoch() + 100; }
inline int64_t NewUserSaveTime() { return QDateTime::currentSecsSinceEpoch() + 200; }
constexpr qsizetype kLargeSize = 16 * 1024 * 1024;
const QByteArray kUserVersion = "saved by the user on this side during the run";

// Makes a file unreplaceable for a while, as chattr +i does (ext4, btrfs, xfs, as root); a rename
// over it then fails with EPERM.
class TImmutableFile {
public:
    explicit TImmutableFile(const QString& Path) : native_(QFile::encodeName(Path)) { ok_ = set(true); }
    ~TImmutableFile() { Release(); }
    TImmutableFile(const TImmutableFile&) = delete;
    TImmutableFile& operator=(const TImmutableFile&) = delete;
    bool Ok() const { return ok_; }
    void Release() {
        if (ok_) set(false);
        ok_ = false;
    }

private:
    bool set(bool On) {
        const int fd = ::open(native_.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = On ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    QByteArray native_;
    bool ok_ = false;
};

// The moment of a run at which "another process" writes a file: just before the program's first
// call of the kinds named in Calls ("open", "link", "rename") on the path At.
struct TMoment {
    QString At;
    QString Calls;
    QString File;
    QByteArray Data;
    int64_t MTime = 0;
    bool Append = false;
};

class TwoWayRecords : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"L", "R"}); }

    QByteArray content(const QString& Rel) const {
        QFile f(path(Rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Whether a file holds Expected; a failure message names the file and its size instead of
    // listing megabytes.
    ::testing::AssertionResult holds(const QString& Rel, const QByteArray& Expected) const {
        const QByteArray found = content(Rel);
        if (found == Expected) return ::testing::AssertionSuccess();
        const std::string shown = found.size() < 200 ? " \"" + found.toStdString() + "\"" : std::string();
        return ::testing::AssertionFailure() << Rel.toStdString() << " holds " << found.size() << " bytes" << shown
                                             << ", not the " << Expected.size() << " expected";
    }
    // The names in a side's folder, working files included.
    QStringList namesIn(const QString& Side) const {
        return QDir(path(Side)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Profile P: two-way with the reference database; a file changed on both sides, or new on
    // both, is a conflict left as it is.
    void add(int Copiers, const QStringList& More = {}) {
        QByteArray err;
        ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + path("R"), "/L2R=Yes",
                                        "/R2L=Yes", "/MODE=VESTREL", "/DetectDateConflicts=Yes", "/BothNewConflict=Yes",
                                        "/DateConflictAction=dcaNothing",
                                        "/MaxParallelCopiers=" + QString::number(Copiers)} +
                                More,
                            &err),
                  0)
            << err.constData();
    }

    // The program started through env with the hook library preloaded.
    QStringList withMoment(const TMoment& M) const {
        QStringList wrapper{QStringLiteral("/usr/bin/env"), QStringLiteral("LD_PRELOAD=" QUORVANTA_MOMENT_HOOK),
                            "QVTEST_MOMENT_AT=" + M.At,   "QVTEST_MOMENT_CALLS=" + M.Calls,
                            "QVTEST_MOMENT_FILE=" + M.File, "QVTEST_MOMENT_DATA=" + QString::fromUtf8(M.Data),
                            "QVTEST_MOMENT_DONE=" + path("moment.done")};
        if (M.MTime != 0) wrapper << "QVTEST_MOMENT_MTIME=" + QString::number(M.MTime);
        if (M.Append) wrapper << QStringLiteral("QVTEST_MOMENT_APPEND=1");
        return wrapper;
    }
    bool momentCame() const { return QFileInfo::exists(path("moment.done")); }

    // One run; what its log says.
    QString run(const QStringList& Wrapper = {}) {
        for (const QFileInfo& f : QDir(path("logs")).entryInfoList(QDir::Files)) QFile::remove(f.filePath());
        QByteArray err;
        const int code = quorvanta({"/RUN=P", "/U", "/LOGST"}, &err, Wrapper);
        const QString text = logs();
        EXPECT_NE(code, -1) << err.constData() << text.toStdString();
        return text;
    }
};

// ---- A conflict found during the copy is no copy made

struct TAbandonedCase {
    const char* Name;
    // A new small file (written unnamed), or a changed file of 16 MiB (written under a working name).
    bool NewFile;
    bool ToRight;
    int Copiers;
    // The user saves the destination's file when the copy opens its source, or while the copy is
    // being written (the unnamed file linked, the working file made).
    bool WhileWritten;
};

class AbandonedCopies : public TwoWayRecords, public ::testing::WithParamInterface<TAbandonedCase> {};

TEST_P(AbandonedCopies, TheThirdRunStillFindsTheConflictAndBothVersionsStay) {
    const TAbandonedCase& c = GetParam();
    const QString from = c.ToRight ? "L" : "R";
    const QString to = c.ToRight ? "R" : "L";
    const QString name = c.NewFile ? "f.txt" : "f.bin";
    add(c.Copiers);
    // Other files keep the copiers busy in both runs.
    for (int i = 0; i < 6; ++i)
        writeFile(from + QStringLiteral("/o%1.txt").arg(i), QByteArray("other ") + QByteArray::number(i), kFirstTime);
    const QByteArray first = SeededBytes(kLargeSize, 1);
    if (!c.NewFile) writeFile(from + '/' + name, first, kFirstTime);
    const QString firstLog = run();
    if (!c.NewFile) {
        ASSERT_TRUE(holds(to + '/' + name, first)) << firstLog.toStdString();
    }

    const QByteArray sourceVersion = c.NewFile ? QByteArray("new on the source side") : SeededBytes(kLargeSize, 2);
    writeFile(from + '/' + name, sourceVersion, c.NewFile ? NewSourceTime() : kSourceChangeTime);
    for (int i = 0; i < 6; ++i)
        writeFile(from + QStringLiteral("/n%1.txt").arg(i), QByteArray("new ") + QByteArray::number(i),
                  kSourceChangeTime);
    TMoment moment;
    if (c.WhileWritten) {
        moment.At = path(to + '/' + name + (c.NewFile ? "" : ".$0$"));
        moment.Calls = QStringLiteral("open,link");
    } else {
        moment.At = path(from + '/' + name);
        moment.Calls = QStringLiteral("open");
    }
    moment.File = path(to + '/' + name);
    moment.Data = kUserVersion;
    moment.MTime = c.NewFile ? NewUserSaveTime() : kUserSaveTime;
    const QString second = run(withMoment(moment));
    ASSERT_TRUE(momentCame()) << second.toStdString();
    EXPECT_TRUE(holds(to + '/' + name, kUserVersion)) << second.toStdString();
    EXPECT_TRUE(holds(from + '/' + name, sourceVersion));
    EXPECT_TRUE(second.contains("CONFLICT: " + path(to + '/' + name) + " (Changed during the run, kept as it is now)"))
        << second.toStdString();
    EXPECT_FALSE(second.contains("Updating in DB after action: /" + name)) << second.toStdString();
    EXPECT_TRUE(holds(to + "/n5.txt", "new 5"));

    // Nothing changed since: the conflict is found again and neither version replaces the other.
    const QString third = run();
    EXPECT_TRUE(holds(to + '/' + name, kUserVersion)) << third.toStdString();
    EXPECT_TRUE(holds(from + '/' + name, sourceVersion)) << third.toStdString();
    EXPECT_TRUE(third.contains("CONFLICT")) << third.toStdString();
    EXPECT_EQ(namesIn(to).filter(".$").join(' ').toStdString(), "");
}

const TAbandonedCase kAbandonedCases[] = {
    {"NewSmallToRightOneCopierWhileWritten", true, true, 1, true},
    {"NewSmallToLeftOneCopierWhileWritten", true, false, 1, true},
    {"NewSmallToRightFourCopiersWhileWritten", true, true, 4, true},
    {"NewSmallToLeftFourCopiersWhileWritten", true, false, 4, true},
    {"NewSmallToRightOneCopierBeforeTheCopy", true, true, 1, false},
    {"NewSmallToLeftFourCopiersBeforeTheCopy", true, false, 4, false},
    {"ChangedLargeToRightOneCopierWhileWritten", false, true, 1, true},
    {"ChangedLargeToLeftOneCopierWhileWritten", false, false, 1, true},
    {"ChangedLargeToRightFourCopiersWhileWritten", false, true, 4, true},
    {"ChangedLargeToLeftFourCopiersWhileWritten", false, false, 4, true},
    {"ChangedLargeToLeftOneCopierBeforeTheCopy", false, false, 1, false},
    {"ChangedLargeToRightFourCopiersBeforeTheCopy", false, true, 4, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, AbandonedCopies, ::testing::ValuesIn(kAbandonedCases),
                         [](const ::testing::TestParamInfo<TAbandonedCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// ---- A copy the file system refused keeps the record

struct TRefusedCase {
    const char* Name;
    bool ToRight;
    int Copiers;
};

class RefusedCopies : public TwoWayRecords, public ::testing::WithParamInterface<TRefusedCase> {};

TEST_P(RefusedCopies, TheRecordStaysAndALaterChangeOnTheOtherSideIsAConflict) {
    const TRefusedCase& c = GetParam();
    const QString from = c.ToRight ? "L" : "R";
    const QString to = c.ToRight ? "R" : "L";
    add(c.Copiers);
    writeFile(from + "/f.txt", "first version", kFirstTime);
    const QString first = run();
    ASSERT_TRUE(holds(to + "/f.txt", "first version")) << first.toStdString();
    ASSERT_TRUE(first.contains("(1 Entries)")) << first.toStdString();

    writeFile(from + "/f.txt", "changed on the source side", kSourceChangeTime);
    TImmutableFile locked(path(to + "/f.txt"));
    if (!locked.Ok())
        GTEST_SKIP() << "the file system of " << path(to).toStdString() << " cannot make a file immutable";
    const QString second = run();
    EXPECT_TRUE(holds(to + "/f.txt", "first version")) << second.toStdString();
    EXPECT_TRUE(second.contains("Permission denied")) << second.toStdString();
    EXPECT_EQ(namesIn(to), QStringList{"f.txt"}) << "no working copy is left";
    EXPECT_TRUE(second.contains("Reference database closed: ") && second.contains("(1 Entries)"))
        << second.toStdString();
    locked.Release();

    // The lock is gone; the user changes the destination's file, later than the source's change.
    writeFile(to + "/f.txt", "changed by the user on the other side", kUserSaveTime);
    const QString third = run();
    EXPECT_TRUE(holds(from + "/f.txt", "changed on the source side")) << third.toStdString();
    EXPECT_TRUE(holds(to + "/f.txt", "changed by the user on the other side"));
    EXPECT_TRUE(third.contains("CONFLICT")) << third.toStdString();
    EXPECT_FALSE(third.contains("NOT FOUND IN VESTREL DATABASE")) << third.toStdString();
}

const TRefusedCase kRefusedCases[] = {
    {"ToRightOneCopier", true, 1},
    {"ToLeftOneCopier", false, 1},
    {"ToRightFourCopiers", true, 4},
    {"ToLeftFourCopiers", false, 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedCopies, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<TRefusedCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// ---- A new file never takes a name that was taken after the last look

class TakenNames : public TwoWayRecords, public ::testing::WithParamInterface<bool> {};

TEST_P(TakenNames, AFileSavedJustBeforeTheRenameStaysAndIsAConflict) {
    const bool toRight = GetParam();
    const QString from = toRight ? "L" : "R";
    const QString to = toRight ? "R" : "L";
    add(1);
    // Larger than a new file written unnamed: it goes under a working name that is renamed.
    const QByteArray sourceVersion = SeededBytes(1024 * 1024, 3);
    writeFile(from + "/big.bin", sourceVersion, NewSourceTime());
    TMoment moment;
    moment.At = path(to + "/big.bin");
    moment.Calls = QStringLiteral("link,rename");
    moment.File = moment.At;
    moment.Data = kUserVersion;
    moment.MTime = NewUserSaveTime();
    const QString second = run(withMoment(moment));
    ASSERT_TRUE(momentCame()) << second.toStdString();
    EXPECT_TRUE(holds(to + "/big.bin", kUserVersion)) << second.toStdString();
    EXPECT_TRUE(holds(from + "/big.bin", sourceVersion));
    EXPECT_TRUE(second.contains("CONFLICT: " + path(to + "/big.bin") + " (Changed during the run, kept as it is now)"))
        << second.toStdString();
    EXPECT_EQ(namesIn(to), QStringList{"big.bin"});

    const QString third = run();
    EXPECT_TRUE(holds(to + "/big.bin", kUserVersion)) << third.toStdString();
    EXPECT_TRUE(holds(from + "/big.bin", sourceVersion));
    EXPECT_TRUE(third.contains("CONFLICT")) << third.toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothWays, TakenNames, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& Info) {
    return std::string(Info.param ? "ToRight" : "ToLeft");
});

// ---- The size note of a source that grew after the listing

struct TGrownCase {
    const char* Name;
    qsizetype ListedSize;
    // The destination holds an older version.
    bool Changed;
    // The profile copies with the system's copy routine.
    bool SystemCopy;
};

class GrownSources : public TwoWayRecords, public ::testing::WithParamInterface<TGrownCase> {};

TEST_P(GrownSources, TheCopyIsWholeAndTheLogSaysTheSizeChanged) {
    const TGrownCase& c = GetParam();
    add(1, c.SystemCopy ? QStringList{"/StoredUseWindowsAPIForProfile=Yes"} : QStringList{});
    if (c.Changed) {
        writeFile("L/g.bin", "older", kFirstTime);
        const QString first = run();
        ASSERT_TRUE(holds("R/g.bin", "older")) << first.toStdString();
    }
    const QByteArray listed(c.ListedSize, 'x');
    writeFile("L/g.bin", listed, kSourceChangeTime);
    const QByteArray grown = "grown after the listing";
    TMoment moment;
    moment.At = path("L/g.bin");
    moment.Calls = QStringLiteral("open");
    moment.File = moment.At;
    moment.Data = grown;
    moment.Append = true;
    const QString log = run(withMoment(moment));
    ASSERT_TRUE(momentCame()) << log.toStdString();
    EXPECT_EQ(log.contains("WindowsAPICopying=Yes"), c.SystemCopy) << log.toStdString();
    EXPECT_TRUE(holds("R/g.bin", listed + grown)) << log.toStdString();
    EXPECT_TRUE(log.contains("File size of " + path("L/g.bin") +
                             " has changed since building the file list. Current size is: " +
                             QString::number(listed.size() + grown.size()) + " (this is not an error)."))
        << log.toStdString();
}

const TGrownCase kGrownCases[] = {
    {"NewSmallFile", 1000, false, false},
    {"NewLargeFile", 1024 * 1024, false, false},
    {"ChangedSmallFile", 1000, true, false},
    {"NewLargeFileSystemCopy", 1024 * 1024, false, true},
    {"ChangedFileSystemCopy", 1000, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, GrownSources, ::testing::ValuesIn(kGrownCases),
                         [](const ::testing::TestParamInfo<TGrownCase>& Info) { return std::string(Info.param.Name); });

}  // namespace tworecords
