/*
 * Checks file replacement against real files in a throwaway folder: content, mode, owner, links,
 * failures and leftover temporary files. A writer is driven through Begin, Write, Commit and
 * Replace, and several tests pause between steps to see what is on disk. Success is code 0, while
 * failures are compared with Windows-style error numbers, some of them also read back through
 * GetLastOSError. Comparing the whole folder listing is how a stray temporary file is caught.
 * Cases that need a resource limit or another user run in a forked child, so the test process
 * keeps its own limits and rights.
 */
#include "platform/os_error.h"
#include "platform/replaced_files.h"
#include "platform/safe_file_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// GoogleTest builds a new fixture for each test, so no files carry over between tests. The
// QTemporaryDir member removes the folder and its contents when the fixture is destroyed.
class SafeFileWriteTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on with an
    // unusable folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString Path(const QString& name) const { return dir.filePath(name); }
    // The system calls take the name as bytes in the file system's encoding, not as a QString.
    QByteArray Native(const QString& name) const { return QFile::encodeName(Path(name)); }

    // A file that cannot be opened reads as a marker text instead of empty bytes; otherwise a lost
    // file would pass as one with empty content.
    QByteArray ReadAll(const QString& name) const {
        QFile f(Path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The ASSERT macros need a function that returns void. A failure ends just this helper, and
    // the calling test goes on with the failure recorded.
    void WriteText(const QString& name, const QByteArray& text) const {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(text), text.size());
    }
    // Everything in the folder, hidden names included: a temporary file left behind shows here.
    QStringList Entries(const QString& sub = {}) const {
        // QDir::System is needed for dangling links, which Qt leaves out otherwise; the no-replace
        // test expects to see one. Sorting by name gives the lists a fixed order to compare with.
        return QDir(sub.isEmpty() ? dir.path() : Path(sub))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Uses lstat, so a link is described as itself and not as what it points to. The S_ISLNK
    // checks depend on this.
    struct stat Stat(const QString& name) const {
        // Zeroed first, so that a name lstat cannot find does not yield stray stack values.
        struct stat st{};
        ::lstat(Native(name).constData(), &st);
        return st;
    }

    QTemporaryDir dir;
};

// Runs body in a forked child and returns its exit status (or -1 when it did not exit).
template <typename Body>
int InChild(Body body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    // _exit ends the child without running the destructors of the enclosing test, so the child
    // does not remove the temporary folder the parent still uses. Only the low 8 bits of the
    // result reach the parent, so bodies must return values from 0 to 255.
    if (child == 0) ::_exit(body());
    int status = 0;
    // A child killed by a signal has no exit status, so it gives -1, which no body's exit status
    // can equal.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(SafeFileWriteTest, SafeWriteFile_ReplacesTheContentAndLeavesOnlyTheTarget) {
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file yet
        QByteArray content;
    };
    const Case cases[] = {
        {"new file", nullptr, "first\r\n"},
        {"longer file replaced by a shorter one", "a much longer previous content\n", "short"},
        {"shorter file replaced by a longer one", "x", QByteArray(200000, 'y')},
        {"empty content", "something", QByteArray()},
        {"every byte value", "old", [] {
             // Covers zero bytes, line endings and values above 127, so any text conversion or
             // stop at a zero byte on the way would show.
             QByteArray all;
             for (int i = 0; i < 256; ++i) all.append(char(i));
             return all;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = u"target.dat"_s;
        // Clears the previous case's file, so that a case whose before is null really starts
        // without a target.
        QFile::remove(Path(name));
        if (c.before) WriteText(name, c.before);
        EXPECT_EQ(SafeWriteFile(Path(name), c.content), 0);
        EXPECT_EQ(ReadAll(name), c.content);
        EXPECT_EQ(Entries(), QStringList{name});
    }
}

TEST_F(SafeFileWriteTest, SafeCopyFile_CopiesWholeFilesAndLeavesTheTargetWhenTheSourceIsMissing) {
    // Larger than one read block, so the copy takes several.
    QByteArray big(3 * (1 << 20) + 17, '\0');
    // The pattern steps by 7 and repeats every 256 bytes, so a zeroed block or one shifted by a
    // few bytes compares unequal. The extra 17 bytes keep the size off a round block boundary.
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = char(i * 7);
    const QByteArray contents[] = {QByteArray(), QByteArray("short"), big};
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(content.size());
        WriteText(u"source.dat"_s, content);
        // The target already has other content, so copying the empty source must actually empty
        // it.
        WriteText(u"target.dat"_s, "previous");
        EXPECT_EQ(SafeCopyFile(Path(u"source.dat"_s), Path(u"target.dat"_s)), 0);
        EXPECT_EQ(ReadAll(u"target.dat"_s), content);
        EXPECT_EQ(Entries(), (QStringList{u"source.dat"_s, u"target.dat"_s}));
    }

    QFile::remove(Path(u"source.dat"_s));
    // The last pass of the loop left the big content in the target; the failed copy has to return
    // 2 and keep exactly that.
    EXPECT_EQ(SafeCopyFile(Path(u"source.dat"_s), Path(u"target.dat"_s)), 2);
    EXPECT_EQ(GetLastOSError(), 2);
    EXPECT_EQ(ReadAll(u"target.dat"_s), big);
    EXPECT_EQ(Entries(), QStringList{u"target.dat"_s});
}

TEST_F(SafeFileWriteTest, ReplaceFileWith_PutsTheFinishedFileInPlaceOrLeavesTheTarget) {
    // The flushing replace and the plain one of many-file writers keep the same contract.
    for (const auto replace : {&ReplaceFileWith, &RenameFileOver, &RenameFileOverReleasingOld}) {
        // Both files are set up again for each function, because a successful replace uses up the
        // source name and leaves the target as "upgraded".
        WriteText(u"target.db"_s, "old");
        WriteText(u"target.db.$0$"_s, "upgraded");
        EXPECT_EQ(replace(Path(u"target.db.$0$"_s), Path(u"target.db"_s)), 0);
        EXPECT_EQ(ReadAll(u"target.db"_s), QByteArray("upgraded"));
        EXPECT_EQ(Entries(), QStringList{u"target.db"_s});

        // No file of this name was ever made, so the call must fail with 2 and leave the content
        // put there by the replace above.
        EXPECT_EQ(replace(Path(u"gone.$0$"_s), Path(u"target.db"_s)), 2);
        EXPECT_EQ(ReadAll(u"target.db"_s), QByteArray("upgraded"));
        EXPECT_EQ(Entries(), QStringList{u"target.db"_s});
    }
}

// The process's descriptors that lead into Folder, each as what it names ("... (deleted)" for a
// file that has no name any more).
QStringList DescriptorsIntoFolderForReleaseTest(const QString& Folder) {
    QStringList found;
    // The links under /proc/self/fd show resolved paths, so the folder's path must be canonical
    // too. The closing slash stops a sibling folder whose name merely begins the same from
    // matching.
    const QString folder = QFileInfo(Folder).canonicalFilePath() + u'/';
    // The link of a deleted file's descriptor looks dangling to Qt, and the System filter is what
    // lists such links.
    for (const QString& fd : QDir(u"/proc/self/fd"_s).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        // readlink adds no terminating zero, so the returned length n marks the end of the text. A
        // descriptor closed since the listing gives n below 0, then an empty name, and is passed
        // over.
        const ssize_t n = ::readlink(QFile::encodeName(u"/proc/self/fd/"_s + fd).constData(), target, sizeof target);
        const QString named = n > 0 ? QFile::decodeName(QByteArray(target, n)) : QString();
        if (named.startsWith(folder)) found << named;
    }
    return found;
}

TEST_F(SafeFileWriteTest, ReplacedFilesAreFreedOnceTheReleasesAreWaitedFor) {
    // Enough files that several wait for the closing threads, and a link that is replaced as a
    // link: its target stays as it was.
    constexpr int kFiles = 40;
    WriteText(u"kept.dat"_s, "kept");
    // The link text is relative, so it resolves within the temporary folder, to kept.dat.
    ASSERT_EQ(::symlink("kept.dat", Native(u"link.dat"_s).constData()), 0);
    WriteText(u"link.dat.$0$"_s, "new link");
    ASSERT_EQ(RenameFileOverReleasingOld(Path(u"link.dat.$0$"_s), Path(u"link.dat"_s)), 0);
    for (int i = 0; i < kFiles; ++i) {
        const QString name = u"f%1.dat"_s.arg(i);
        WriteText(name, QByteArray(4096, 'o'));
        // For i = 7, f7.dat first holds 4096 bytes of 'o' and then has to read "new 7", so old and
        // new content cannot be confused.
        WriteText(name + u".$0$"_s, "new " + QByteArray::number(i));
        ASSERT_EQ(RenameFileOverReleasingOld(Path(name + u".$0$"_s), Path(name)), 0);
    }
    // A rename that fails holds nothing.
    EXPECT_EQ(RenameFileOverReleasingOld(Path(u"missing.$0$"_s), Path(u"kept.dat"_s)), 2);
    // Must come before the descriptor check: until the releases are done, a replaced file may
    // still be held open and would show up in the list.
    replacedfiles::WaitForReleases();

    EXPECT_EQ(DescriptorsIntoFolderForReleaseTest(dir.path()), QStringList());
    EXPECT_EQ(ReadAll(u"kept.dat"_s), QByteArray("kept"));
    EXPECT_EQ(ReadAll(u"link.dat"_s), QByteArray("new link"));
    // The link itself gave way to a regular file. Had the rename gone through it, kept.dat would
    // no longer read "kept".
    EXPECT_FALSE(S_ISLNK(Stat(u"link.dat"_s).st_mode));
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(ReadAll(u"f%1.dat"_s.arg(i)), "new " + QByteArray::number(i));
    // 40 numbered files plus kept.dat and link.dat make 42; any extra entry would be a leftover.
    EXPECT_EQ(Entries().size(), kFiles + 2);
}

TEST_F(SafeFileWriteTest, NewFileGetsTheRequestedModeLessTheUmask) {
    struct Case {
        mode_t requested;
        mode_t expected;
    };
    // With a umask of 022, 0666 loses the write bits of group and others and becomes 0644. 0600
    // and 0640 have neither bit and stay as they are.
    const Case cases[] = {{0600, 0600}, {0666, 0644}, {0640, 0640}};
    // The umask belongs to the whole process, so it is fixed for these cases and put back
    // afterwards for later tests.
    const mode_t oldMask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        // Each case must create the file; an existing one would pass on its own mode instead of
        // the requested one.
        QFile::remove(Path(u"new.dat"_s));
        TSafeWriteOptions options;
        options.NewFileMode = c.requested;
        EXPECT_EQ(SafeWriteFile(Path(u"new.dat"_s), "secret", options), 0);
        // The mask 07777 drops the file type bits that st_mode also carries.
        EXPECT_EQ(Stat(u"new.dat"_s).st_mode & 07777, c.expected);
    }
    ::umask(oldMask);
    // The default suits files that may hold secrets.
    EXPECT_EQ(SafeWriteFile(Path(u"default.dat"_s), "secret"), 0);
    EXPECT_EQ(Stat(u"default.dat"_s).st_mode & 07777, mode_t(0600));
}

TEST_F(SafeFileWriteTest, ReplacedFileKeepsItsModeAndOwner) {
    // None of these equals the 0600 set as NewFileMode below, so a match can only come from the
    // replaced file. 0444 also shows that a read-only target is replaced, mode included.
    const mode_t modes[] = {0644, 0640, 0444, 0604};
    for (const mode_t mode : modes) {
        SCOPED_TRACE(mode);
        WriteText(u"kept.dat"_s, "old");
        ASSERT_EQ(::chmod(Native(u"kept.dat"_s).constData(), mode), 0);
        TSafeWriteOptions options;
        options.NewFileMode = 0600;
        EXPECT_EQ(SafeWriteFile(Path(u"kept.dat"_s), "new", options), 0);
        EXPECT_EQ(ReadAll(u"kept.dat"_s), "new");
        EXPECT_EQ(Stat(u"kept.dat"_s).st_mode & 07777, mode);
        ASSERT_EQ(::chmod(Native(u"kept.dat"_s).constData(), 0600), 0);
        QFile::remove(Path(u"kept.dat"_s));
    }
    // The skip comes after the mode checks, so these run for an ordinary user too and only the
    // ownership part is left out.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    WriteText(u"owned.dat"_s, "old");
    ASSERT_EQ(::chown(Native(u"owned.dat"_s).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(Native(u"owned.dat"_s).constData(), 0640), 0);
    EXPECT_EQ(SafeWriteFile(Path(u"owned.dat"_s), "new"), 0);
    const struct stat st = Stat(u"owned.dat"_s);
    EXPECT_EQ(st.st_uid, uid_t(65534));
    EXPECT_EQ(st.st_gid, gid_t(65534));
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
}

TEST_F(SafeFileWriteTest, NoReplaceGives183AndLeavesTheTarget) {
    TSafeWriteOptions options;
    options.NoReplace = true;

    // A target that exists is refused before anything is written.
    WriteText(u"taken.dat"_s, "keep");
    // Cleared first, so the value checked below must have been set by this call and not by an
    // earlier failure.
    SetLastOSError(0);
    EXPECT_EQ(SafeWriteFile(Path(u"taken.dat"_s), "new", options), oserr::AlreadyExists);
    EXPECT_EQ(GetLastOSError(), oserr::AlreadyExists);
    EXPECT_EQ(ReadAll(u"taken.dat"_s), "keep");

    // A dangling link is an existing name too.
    ASSERT_EQ(::symlink("nowhere", Native(u"link.dat"_s).constData()), 0);
    EXPECT_EQ(SafeWriteFile(Path(u"link.dat"_s), "new", options), oserr::AlreadyExists);
    EXPECT_TRUE(S_ISLNK(Stat(u"link.dat"_s).st_mode));

    // A target that appears while the file is written is not replaced either.
    {
        // The inner scope destroys the writer after its refused Replace, which removes its
        // temporary file; the folder listing at the end of the test relies on that.
        TSafeFileWriter writer;
        ASSERT_EQ(writer.Begin(Path(u"late.dat"_s), options), 0);
        ASSERT_EQ(writer.Write("new"), 0);
        ASSERT_EQ(writer.Commit(), 0);
        // The name was free at Begin, so only a check made during Replace itself can notice this
        // file.
        WriteText(u"late.dat"_s, "other hands");
        EXPECT_EQ(writer.Replace(), oserr::AlreadyExists);
        EXPECT_EQ(ReadAll(u"late.dat"_s), "other hands");
    }

    // Where no target exists, the file is created.
    EXPECT_EQ(SafeWriteFile(Path(u"free.dat"_s), "new", options), 0);
    EXPECT_EQ(ReadAll(u"free.dat"_s), "new");
    EXPECT_EQ(Entries(), QStringList({u"free.dat"_s, u"late.dat"_s, u"link.dat"_s, u"taken.dat"_s}));
}

TEST_F(SafeFileWriteTest, WriteFailureLeavesTheTargetAndNoTemporaryFile) {
    WriteText(u"target.dat"_s, "previous content");
    // A file-size limit makes the temporary file's write fail (EFBIG) even for root; the child
    // keeps the limit to itself.
    const int status = InChild([&] {
        // By default SIGXFSZ would kill the child when it passes the limit; once ignored, the
        // write returns EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small{};
        ::getrlimit(RLIMIT_FSIZE, &small);
        // Only the soft limit is lowered, which needs no privilege. The 100000 bytes written below
        // go well past 4096.
        small.rlim_cur = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 100;
        const int code = SafeWriteFile(Path(u"target.dat"_s), QByteArray(100000, 'x'));
        // The child reports through its exit status: 100 when the limit could not be set, 101 when
        // the returned code and the last error differ, otherwise the code itself.
        return GetLastOSError() == code ? code : 101;
    });
    EXPECT_EQ(status, oserr::FileTooLarge);
    EXPECT_EQ(ReadAll(u"target.dat"_s), "previous content");
    EXPECT_EQ(Entries(), QStringList{u"target.dat"_s});
}

TEST_F(SafeFileWriteTest, WriteAfterAFailureAnswersTheSameCode) {
    // A writer that never had a Begin refuses each step with the same code.
    TSafeFileWriter idle;
    EXPECT_EQ(idle.Write("x"), oserr::InvalidHandle);
    EXPECT_EQ(idle.Commit(), oserr::InvalidHandle);
    EXPECT_EQ(idle.Replace(), oserr::InvalidHandle);

    TSafeFileWriter writer;
    // The folder "missing" does not exist, so no temporary file can be created beside the target.
    EXPECT_EQ(writer.Begin(Path(u"missing/target.dat"_s)), oserr::FileNotFound);
    EXPECT_FALSE(writer.HasTempFile());
    // The name that was tried stays readable although no such file was made.
    EXPECT_TRUE(writer.TempName().startsWith(Path(u"missing/"_s)));
    // The writer remembers the code from Begin: later steps repeat it and do not fall back to
    // InvalidHandle.
    EXPECT_EQ(writer.Write("x"), oserr::FileNotFound);
    EXPECT_EQ(writer.Commit(), oserr::FileNotFound);
    EXPECT_EQ(writer.Replace(), oserr::FileNotFound);
    EXPECT_EQ(Entries(), QStringList());
}

TEST_F(SafeFileWriteTest, UnwritableFolderLeavesTheTargetAndNoTemporaryFile) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"locked"_s));
    WriteText(u"locked/target.dat"_s, "keep");
    // The target is writable by everyone, so the refusal can only come from the folder.
    ASSERT_EQ(::chmod(Native(u"locked/target.dat"_s).constData(), 0666), 0);
    // Without write permission on the folder no name can be created in it. After the child has
    // ended the mode becomes 0700 again, so the folder's contents can be removed.
    ASSERT_EQ(::chmod(Native(u"locked"_s).constData(), 0555), 0);
    // QTemporaryDir makes its folder for the owner alone; the other user needs search permission
    // here to reach "locked" at all.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    // Root writes any folder, so the attempt runs under another user.
    const int status = InChild([&] {
        // The group is changed first, because after setuid the process may no longer be allowed to
        // change it. 100 means the switch itself failed.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 100;
        TSafeFileWriter writer;
        const int code = writer.Begin(Path(u"locked/target.dat"_s));
        return writer.HasTempFile() ? 101 : code;
    });
    ::chmod(Native(u"locked"_s).constData(), 0700);
    EXPECT_EQ(status, oserr::AccessDenied);
    EXPECT_EQ(ReadAll(u"locked/target.dat"_s), "keep");
    EXPECT_EQ(Entries(u"locked"_s), QStringList{u"target.dat"_s});
}

TEST_F(SafeFileWriteTest, BetweenCommitAndReplaceTheTargetIsStillThePreviousFile) {
    WriteText(u"f.ini"_s, "old");
    TSafeWriteOptions options;
    options.TempSuffix = u".$$$"_s;
    TSafeFileWriter writer;
    ASSERT_EQ(writer.Begin(Path(u"f.ini"_s), options), 0);
    // An empty name yields the folder's own path, so this checks that the temporary file lies in
    // the target's folder.
    EXPECT_TRUE(writer.TempName().startsWith(Path(QString())));
    EXPECT_TRUE(writer.TempName().endsWith(u".$$$"_s));
    ASSERT_EQ(writer.Write("new "), 0);
    // This overload takes a pointer and a length. Successive writes append, so the file becomes
    // "new text".
    ASSERT_EQ(writer.Write("text", 4), 0);
    ASSERT_EQ(writer.Commit(), 0);
    EXPECT_EQ(writer.Commit(), 0);  // once is enough
    // After Commit the temporary file holds the complete new text, while the target's name still
    // leads to the old one.
    EXPECT_EQ(ReadAll(u"f.ini"_s), "old");
    EXPECT_EQ(ReadAll(QFileInfo(writer.TempName()).fileName()), "new text");
    // What a caller does here (keep the previous file as a backup) sees the old file whole.
    ASSERT_TRUE(QFile::copy(Path(u"f.ini"_s), Path(u"f.ini.bak"_s)));
    ASSERT_EQ(writer.Replace(), 0);
    EXPECT_FALSE(writer.HasTempFile());
    EXPECT_EQ(ReadAll(u"f.ini"_s), "new text");
    EXPECT_EQ(ReadAll(u"f.ini.bak"_s), "old");
    EXPECT_EQ(Entries(), QStringList({u"f.ini"_s, u"f.ini.bak"_s}));
}

TEST_F(SafeFileWriteTest, AFailedReplaceKeepsTheTemporaryFileForAnotherAttempt) {
    // A non-empty folder in the target's place cannot be renamed over.
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"target/inside"_s));
    TSafeFileWriter writer;
    ASSERT_EQ(writer.Begin(Path(u"target"_s)), 0);
    // Commit is left out on purpose: the second Replace below succeeds without a separate call to
    // it.
    ASSERT_EQ(writer.Write("content"), 0);
    SetLastOSError(0);
    EXPECT_NE(writer.Replace(), 0);
    EXPECT_NE(GetLastOSError(), 0);
    EXPECT_TRUE(writer.HasTempFile());
    EXPECT_TRUE(QFileInfo::exists(writer.TempName()));
    // With the obstacle gone, the same writer can try again without writing the content anew.
    ASSERT_TRUE(QDir(Path(u"target"_s)).removeRecursively());
    EXPECT_EQ(writer.Replace(), 0);
    EXPECT_EQ(ReadAll(u"target"_s), "content");
    EXPECT_EQ(Entries(), QStringList{u"target"_s});
}

TEST_F(SafeFileWriteTest, DestructorOrCancelRemovesAnUnfinishedTemporaryFileUnlessReleased) {
    WriteText(u"target.dat"_s, "keep");
    struct Case {
        const char* name;
        bool commit;
        bool release;
        bool cancel;
    };
    const Case cases[] = {
        {"written, never committed", false, false, false},
        {"committed, never replaced", true, false, false},
        {"committed and released", true, true, false},
        {"cancelled", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString temp;
        {
            TSafeFileWriter writer;
            ASSERT_EQ(writer.Begin(Path(u"target.dat"_s)), 0);
            // Copied out, because the name is still needed after the writer has been destroyed.
            temp = writer.TempName();
            ASSERT_EQ(writer.Write("new"), 0);
            if (c.commit) {
                ASSERT_EQ(writer.Commit(), 0);
            }
            if (c.release) writer.Release();
            if (c.cancel) {
                writer.Cancel();
                EXPECT_FALSE(QFileInfo::exists(temp));
                // After Cancel the writer is back to having nothing to replace with, just like one
                // that was never begun.
                EXPECT_EQ(writer.Replace(), oserr::InvalidHandle);
            } else {
                EXPECT_TRUE(QFileInfo::exists(temp));
            }
        }
        // Once the writer is gone, the temporary file exists exactly in the released case;
        // committing alone does not keep it.
        EXPECT_EQ(QFileInfo::exists(temp), c.release);
        EXPECT_EQ(ReadAll(u"target.dat"_s), "keep");
        // The released file belongs to nobody now, so the test deletes it; in the other cases
        // there is nothing left to remove.
        QFile::remove(temp);
    }
    // A second Begin removes the first one's file.
    TSafeFileWriter writer;
    ASSERT_EQ(writer.Begin(Path(u"target.dat"_s)), 0);
    const QString first = writer.TempName();
    ASSERT_EQ(writer.Begin(Path(u"target.dat"_s)), 0);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(writer.TempName()));
}

TEST_F(SafeFileWriteTest, FollowLinksWritesThroughTheLinkOtherwiseTheLinkIsReplaced) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"real"_s));
    struct Case {
        bool follow;
        QByteArray linkAfter;  // what the name reads as
        bool stillLink;
        QByteArray realAfter;
    };
    // Followed, the link stays and the real file becomes "new". Not followed, the name turns into
    // a regular file with "new" and the real file keeps "old".
    const Case cases[] = {{true, "new", true, "new"}, {false, "new", false, "old"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.follow);
        // Resets the real file, which the first case changed through the link.
        WriteText(u"real/file.dat"_s, "old");
        // Removes the link itself, or what replaced it, and not the file it points to.
        QFile::remove(Path(u"link.dat"_s));
        ASSERT_EQ(::symlink("real/file.dat", Native(u"link.dat"_s).constData()), 0);
        TSafeWriteOptions options;
        options.FollowLinks = c.follow;
        TSafeFileWriter writer;
        ASSERT_EQ(writer.Begin(Path(u"link.dat"_s), options), 0);
        // With FollowLinks the writer reports the resolved file as its target; otherwise it
        // reports the name it was given.
        EXPECT_EQ(writer.TargetName(), c.follow ? Path(u"real/file.dat"_s) : Path(u"link.dat"_s));
        ASSERT_EQ(writer.Write("new"), 0);
        ASSERT_EQ(writer.Replace(), 0);
        EXPECT_EQ(ReadAll(u"link.dat"_s), c.linkAfter);
        EXPECT_EQ(S_ISLNK(Stat(u"link.dat"_s).st_mode), c.stillLink);
        EXPECT_EQ(ReadAll(u"real/file.dat"_s), c.realAfter);
        EXPECT_EQ(Entries(u"real"_s), QStringList{u"file.dat"_s});
    }
}

TEST_F(SafeFileWriteTest, RequireWritableTargetRefusesAFolderAndAReadOnlyFile) {
    TSafeWriteOptions options;
    options.RequireWritableTarget = true;
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder"_s));
    EXPECT_EQ(SafeWriteFile(Path(u"folder"_s), "x", options), oserr::AccessDenied);
    EXPECT_TRUE(QFileInfo(Path(u"folder"_s)).isDir());
    EXPECT_EQ(SafeWriteFile(Path(u"fresh.dat"_s), "x", options), 0);

    WriteText(u"readonly.dat"_s, "keep");
    ASSERT_EQ(::chmod(Native(u"readonly.dat"_s).constData(), 0444), 0);
    // The other user must be able to create and rename files here, so that only the target's own
    // mode can cause a refusal.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    // Root may write any file, so the attempt runs under another user.
    const int status = InChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 100;
        // The refused attempt has to come first, because the plain one replaces the file.
        const int refused = SafeWriteFile(Path(u"readonly.dat"_s), "new", options);
        TSafeWriteOptions plain;
        // Without the option a read-only file is replaced like any other: the folder decides.
        const int replaced = SafeWriteFile(Path(u"readonly.dat"_s), "new", plain);
        // Folds both results into one status: 0 when both came out as expected, 101 otherwise.
        return refused == oserr::AccessDenied && replaced == 0 ? 0 : 101;
    });
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadAll(u"readonly.dat"_s), "new");
    EXPECT_EQ(Stat(u"readonly.dat"_s).st_mode & 07777, mode_t(0444));
    EXPECT_EQ(Entries(), QStringList({u"folder"_s, u"fresh.dat"_s, u"readonly.dat"_s}));
}

// Any name the file system takes can be saved: the temporary name beside it has one length,
// however long the target's name is.
TEST_F(SafeFileWriteTest, TemporaryNameLengthDoesNotGrowWithTheTargetName) {
    qsizetype tempLength = -1;
    // 255 bytes is the usual limit for one name on Linux, so a temporary name made by adding to
    // the longest target name could not be created.
    for (const int length : {1, 20, 200, 240, 250, 255}) {
        SCOPED_TRACE(length);
        const QString name(length, u'n');
        TSafeWriteOptions options;
        options.TempSuffix = u".$$$"_s;
        TSafeFileWriter writer;
        ASSERT_EQ(writer.Begin(Path(name), options), 0);
        const QString temp = QFileInfo(writer.TempName()).fileName();
        EXPECT_EQ(QFileInfo(writer.TempName()).path(), dir.path());
        EXPECT_TRUE(temp.endsWith(u".$$$"_s));
        // The first pass, with a one-letter target, sets the length that the later passes must
        // match.
        if (tempLength < 0) tempLength = temp.toUtf8().size();
        EXPECT_EQ(temp.toUtf8().size(), tempLength);
        ASSERT_EQ(writer.Write("content"), 0);
        ASSERT_EQ(writer.Replace(), 0);
        EXPECT_EQ(ReadAll(name), "content");
        EXPECT_EQ(SafeWriteFile(Path(name), "again"), 0);
        EXPECT_EQ(ReadAll(name), "again");
    }
    EXPECT_LT(tempLength, 40);
}

}  // namespace
