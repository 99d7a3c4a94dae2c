// The preview's file operations on real folders: deleting and renaming at once (and what that
// leaves of the row), the temporary copies of remote files, and the programs that open a file or
// folder and compare two files, replaced by a recorder first on the search path.
#include "preview_test_support.h"

#include "app/sync_main.h"
#include "backends/fake_backend.h"
#include "dialogs/preview_file_operations.h"
#include "foundation/error_texts.h"
#include "foundation/generic_texts.h"
#include "foundation/shell_execute.h"
#include "foundation/temp_folder_fallback.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates the parent folders first, so a name such as bin/xdg-open works without setup. Replaces
// an existing file, and gives true only when the file opened and took all of Data; a failed mkpath
// shows up as a failed open.
bool writeFile(const QString& Path, const QByteArray& Data) {
    QDir().mkpath(QFileInfo(Path).path());
    QFile f(Path);
    return f.open(QIODevice::WriteOnly) && f.write(Data) == Data.size();
}

// A remote walker whose downloads come from a table of files; a path it does not hold fails.
class TDownloadWalker : public TRecordingWalker {
public:
    explicit TDownloadWalker(TdmSyncFTP_Base* Backend) : TRecordingWalker(Backend) {}
    // Keyed by the full remote path, base address plus "/" plus file name, because that is
    // compared with Source as it arrives.
    QMap<QString, QByteArray> Files;
    QStringList Gets;
    void ZQGet(const QString& Source, QIODevice* Dest, int64_t, bool, bool, TFileCopyClass*, bool, bool, int64_t,
               const TFileTime*, const TFileTime*) override {
        // Noted before the lookup, so a download that fails is recorded too; the remote test reads
        // Gets to see which rows were tried.
        Gets << Source;
        // Thrown before anything is written to Dest, so a failed download delivers no bytes.
        if (!Files.contains(Source)) throw EZQFTPError(QStringLiteral("550 No such file"));
        Dest->write(Files.value(Source));
    }
};

// Gives the preview two real base folders and a temporary folder, all under Root, and adds helpers
// that put files and recording programs there. The opener and the temporary folder are settings
// shared by the whole process, so they are saved on entry and put back on exit; a test may change
// ShellOpenProgram freely.
class PreviewFileOperationsTest : public TPreviewCommandTest {
protected:
    PreviewFileOperationsTest() {
        LeftBase = Root.filePath(QStringLiteral("left"));
        RightBase = Root.filePath(QStringLiteral("right"));
        QDir().mkpath(LeftBase);
        QDir().mkpath(RightBase);
        Profile.ThisLeftPath = LeftBase;
        Profile.ThisRightPath = RightBase;
        savedOpener_ = ShellOpenProgram;
        savedTemp_ = TempFolderOverride();
        QDir().mkpath(Root.filePath(QStringLiteral("temp")));
        // Temporary copies land in a folder that starts out empty, so the first copy of a file
        // keeps its plain name and tests can predict the path.
        SetTempFolderOverride(Root.filePath(QStringLiteral("temp")));
    }
    // Without this, later tests in the same process would start a recorder, or use a folder, that
    // went away with Root.
    ~PreviewFileOperationsTest() override {
        ShellOpenProgram = savedOpener_;
        SetTempFolderOverride(savedTemp_);
    }

    // A file entry whose copies exist on the sides asked for.
    TFileListEntry* AddFile(const QString& Name, bool Left, bool Right) {
        // The row's exists flags are set to agree with what is written to disk below. For a remote
        // side, pass false and set the flag afterwards, so that no local file appears for it.
        TFileListEntry* e = Add(QString(), Name, false);
        e->SetLeftExists(Left);
        e->SetRightExists(Right);
        if (Left) {
            // The two sides get different contents, "left" and "right", so a file can be told by
            // its bytes.
            EXPECT_TRUE(writeFile(LeftBase + u'/' + Name, "left"));
        }
        if (Right) {
            EXPECT_TRUE(writeFile(RightBase + u'/' + Name, "right"));
        }
        return e;
    }

    // A program that writes its arguments, one a line, into Log, and the same for the opener.
    QString Recorder(const QString& Name) {
        // Name may carry a folder part. The returned full path serves both as the program to start
        // and as the key for Recorded, which adds ".args" to it.
        const QString path = Root.filePath(Name);
        // The quoted "$@" keeps an argument with blanks on one line. The arguments go to a side
        // file that is then renamed within the same folder, so a waiting reader sees either no
        // record or a whole one.
        writeFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n");
        // The owner's execute right is needed, or the script could not be started as a program.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }
    // The arguments the recorder was started with; the programs are not waited for, so this waits
    // until its record is complete.
    QStringList Recorded(const QString& Recorder) {
        // A record that already exists is returned at once, so a recorder should be read after its
        // first run; a second run under the same path could not be told from the first.
        QFile f(Recorder + QStringLiteral(".args"));
        QElapsedTimer clock;
        // Looks every 20 ms for up to 60 seconds; the long limit costs time only when the program
        // never ran.
        clock.start();
        while (!f.exists() && clock.elapsed() < 60000) QThread::msleep(20);
        // A marker instead of an empty list, so that "never started" differs from "started without
        // arguments".
        if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("<not started>")};
        QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
        // Each argument ends with a line break, so the split leaves one empty piece at the end:
        // "--x\nL\nR\n" gives four pieces, of which three are arguments. An empty record gives one
        // empty piece and so an empty list.
        lines.removeLast();
        return lines;
    }

    QTemporaryDir Root;

private:
    QString savedOpener_;
    QString savedTemp_;
};

// ---- Deleting now.

TEST_F(PreviewFileOperationsTest, DeletingAllSelectedFilesTakesEachRowsExistingCopies) {
    Profile.RightToLeft = true;
    TFileListEntry* a = AddFile(QStringLiteral("a.txt"), true, true);
    TFileListEntry* b = AddFile(QStringLiteral("b.txt"), true, true);
    TFileListEntry* r = AddFile(QStringLiteral("r.txt"), false, true);
    TFileListEntry* kept = AddFile(QStringLiteral("kept.txt"), true, true);
    Fill(true);
    Select({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("r.txt")});
    // One scripted answer has to do for three rows: 3 applies to the rest of the selection as
    // well, which is why a single prompt, the one for a.txt, is expected below.
    Dialogs.Choices = {3};
    Window().miDeleteNowBoth->trigger();
    EXPECT_EQ(Dialogs.ChoicePrompts, QStringList{QStringLiteral("Do you want to delete a.txt from both sides?")});
    for (const QString& gone : {LeftBase + QStringLiteral("/a.txt"), RightBase + QStringLiteral("/a.txt"),
                                LeftBase + QStringLiteral("/b.txt"), RightBase + QStringLiteral("/b.txt"),
                                RightBase + QStringLiteral("/r.txt")})
        EXPECT_FALSE(QFile::exists(gone)) << gone.toStdString();
    EXPECT_TRUE(QFile::exists(LeftBase + QStringLiteral("/kept.txt")));
    // Files are counted, not rows: two for a.txt, two for b.txt and one for r.txt, which has no
    // left copy.
    EXPECT_EQ(Dialogs.Boxes.value(0), QStringLiteral("5 files have been deleted."));
    // With no copy left on either side the rows must also lose their action, both the current and
    // the first one, or a later run would still try to copy them.
    for (const TFileListEntry* e : {a, b, r}) {
        EXPECT_FALSE(e->GetLeftExists());
        EXPECT_FALSE(e->GetRightExists());
        EXPECT_EQ(e->CopyMode, cmNot);
        EXPECT_EQ(e->FirstCopyMode, cmNot);
    }
    EXPECT_EQ(kept->CopyMode, cmLeftToRight);
    // Of four rows, the three deleted ones drop out of the selected count and kept.txt remains.
    EXPECT_EQ(Profile.FileCountSelected, 1);
}

TEST_F(PreviewFileOperationsTest, DeletionAskedRowByRowStopsOnCancel) {
    AddFile(QStringLiteral("a.txt"), true, true);
    AddFile(QStringLiteral("b.txt"), true, true);
    AddFile(QStringLiteral("c.txt"), true, true);
    Fill(true);
    Select({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
    // Delete a on the left, skip b, cancel at c.
    Dialogs.Choices = {1, 2, 0};
    Window().DeleteNow(true, false);
    // Answers 1 and 2 settle one row each, so the question comes again for the next row, up to the
    // cancel at c.txt.
    EXPECT_EQ(Dialogs.ChoicePrompts.size(), 3);
    EXPECT_EQ(Dialogs.ChoicePrompts.value(0), QStringLiteral("Do you want to delete a.txt from the left side?"));
    EXPECT_FALSE(QFile::exists(LeftBase + QStringLiteral("/a.txt")));
    EXPECT_TRUE(QFile::exists(RightBase + QStringLiteral("/a.txt")));
    EXPECT_TRUE(QFile::exists(LeftBase + QStringLiteral("/b.txt")));
    EXPECT_TRUE(QFile::exists(LeftBase + QStringLiteral("/c.txt")));
    // Cancelling does not undo or hide what was done before it: the deletion of a.txt is still
    // reported.
    EXPECT_EQ(Dialogs.Boxes.value(0), QStringLiteral("One file has been deleted."));
}

// ---- Renaming now.

TEST_F(PreviewFileOperationsTest, RenamingOnOneSideTakesThatSideOutOfTheRow) {
    TFileListEntry* e = AddFile(QStringLiteral("a.txt"), true, true);
    Fill(true);
    Select({QStringLiteral("a.txt")});
    Dialogs.Inputs = {QStringLiteral("b.txt")};
    Window().miRenameNowLeft->trigger();
    EXPECT_EQ(Dialogs.InputPrompts.value(0), QStringLiteral("Enter new name for a.txt on the left side"));
    EXPECT_TRUE(QFile::exists(LeftBase + QStringLiteral("/b.txt")));
    EXPECT_FALSE(QFile::exists(LeftBase + QStringLiteral("/a.txt")));
    EXPECT_TRUE(QFile::exists(RightBase + QStringLiteral("/a.txt")));
    // A row pairs both sides under one name. Once the left file is called b.txt it no longer
    // belongs to this row, which stays as a.txt with its right copy alone and without an action.
    EXPECT_FALSE(e->GetLeftExists());
    EXPECT_EQ(e->CopyMode, cmNot);
    EXPECT_EQ(e->GetName(), QStringLiteral("a.txt"));
    EXPECT_EQ(Dialogs.Boxes.value(0), QStringLiteral("One file has been renamed."));
    EXPECT_EQ(Profile.FileCountSelected, 0);
}

TEST_F(PreviewFileOperationsTest, RenamingOnBothSidesKeepsTheRowUnderItsNewName) {
    TFileListEntry* e = AddFile(QStringLiteral("a.txt"), true, true);
    Fill(true);
    Select({QStringLiteral("a.txt")});
    Dialogs.Inputs = {QStringLiteral("new.txt")};
    Window().RenameNow(true, true);
    EXPECT_TRUE(QFile::exists(LeftBase + QStringLiteral("/new.txt")));
    EXPECT_TRUE(QFile::exists(RightBase + QStringLiteral("/new.txt")));
    EXPECT_EQ(e->GetName(), QStringLiteral("new.txt"));
    // Both files moved to the same new name, so they still form a pair and the row keeps its
    // action, unlike after a rename on one side.
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
    // One row, but two files on disk.
    EXPECT_EQ(Dialogs.Boxes.value(0), QStringLiteral("2 files have been renamed."));
}

TEST_F(PreviewFileOperationsTest, RenameThatCannotBeDoneRenamesNothingAndSaysWhy) {
    struct Case {
        const char* What;
        QString NewName;
        QString Message;
    };
    // A new name equal to the old one gives the bare count with no reason after it; the other
    // cases append the error text to the same line.
    const Case cases[] = {
        {"same name", QStringLiteral("a.txt"), QStringLiteral("0 files have been renamed.\r\n")},
        {"existing name", QStringLiteral("taken.txt"),
         QStringLiteral("0 files have been renamed.\r\n") + ErrorCodeText(QString(), QString(), false, 183)},
        {"a path", QStringLiteral("../escaped.txt"),
         QStringLiteral("0 files have been renamed.\r\n") + ErrorCodeText(QString(), QString(), false, 123)},
        {"a folder part", QStringLiteral("a/b"),
         QStringLiteral("0 files have been renamed.\r\n") + ErrorCodeText(QString(), QString(), false, 123)},
        {"a dot name", QStringLiteral(".."),
         QStringLiteral("0 files have been renamed.\r\n") + ErrorCodeText(QString(), QString(), false, 123)},
    };
    // There is no right copy, so asking for both sides below concerns the left file alone, and a
    // single result is expected per case.
    TFileListEntry* e = AddFile(QStringLiteral("a.txt"), true, false);
    // On disk but not a row of the list, so the clash can be noticed only by looking at the
    // folder. A plain rename on Linux would silently replace this file.
    ASSERT_TRUE(writeFile(LeftBase + QStringLiteral("/taken.txt"), "taken"));
    // Makes "a/b" a name whose parent folder really exists; were the slash let through, the rename
    // would succeed and move the file into it.
    QDir().mkpath(LeftBase + QStringLiteral("/a"));
    Fill(true);
    for (const Case& c : cases) {
        // Boxes is compared as a whole list below, so leftovers from the previous case would make
        // it fail, and an extra box is caught too.
        Dialogs.Boxes.clear();
        Select({QStringLiteral("a.txt")});
        Dialogs.Inputs = {c.NewName};
        Window().RenameNow(true, true);
        EXPECT_EQ(Dialogs.Boxes, QStringList{c.Message}) << c.What;
        EXPECT_TRUE(QFile::exists(LeftBase + QStringLiteral("/a.txt"))) << c.What;
        EXPECT_EQ(e->GetName(), QStringLiteral("a.txt")) << c.What;
        EXPECT_TRUE(e->GetLeftExists()) << c.What;
    }
    QFile taken(LeftBase + QStringLiteral("/taken.txt"));
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    // a.txt holds "left", so reading "taken" proves that the file was not replaced.
    EXPECT_EQ(taken.readAll(), QByteArray("taken"));
    EXPECT_FALSE(QFile::exists(Root.filePath(QStringLiteral("escaped.txt"))));
    EXPECT_FALSE(QFile::exists(LeftBase + QStringLiteral("/a/b")));
}

TEST_F(PreviewFileOperationsTest, RemoteSideIsNotRenamed) {
    TFileListEntry* e = AddFile(QStringLiteral("a.txt"), true, false);
    // A server address as the left base makes this side remote, even though a left file was also
    // written locally.
    e->SetLeftAW(QStringLiteral("ftp://host/dir"));
    Fill(true);
    Select({QStringLiteral("a.txt")});
    Dialogs.Inputs = {QStringLiteral("b.txt")};
    Window().RenameNow(true, false);
    EXPECT_EQ(Dialogs.Boxes.value(0), QStringLiteral("This feature is not available for files on FTP or similar servers."));
    // The refusal does not replace the closing summary; it comes as a second box.
    EXPECT_EQ(Dialogs.Boxes.value(1), QStringLiteral("0 files have been renamed.\r\n"));
}

// ---- Temporary copies.

TEST_F(PreviewFileOperationsTest, TemporaryCopyTakesAFreeNameAndNeverFollowsALink) {
    const QString folder = Root.filePath(QStringLiteral("tmp"));
    QDir().mkpath(folder);
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.txt"), "x"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a$.txt"), "x"));
    QString path;
    // a.txt and a$.txt are taken, so another "$" goes in before the extension and a$$.txt is the
    // first free name. The open descriptor belongs to the caller, who has to close it.
    int fd = CreateTemporaryCopyFile(folder, QStringLiteral("a.txt"), path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(path, folder + QStringLiteral("/a$$.txt"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits; what remains must give the owner alone read and write
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted under the next name, pointing where the copy would then be written.
    ASSERT_TRUE(QFile::remove(path));
    const QString target = Root.filePath(QStringLiteral("victim.txt"));
    // The target does not exist, so a check that follows links would call the name free, and an
    // ordinary creating open would write victim.txt. The name must count as taken, giving
    // a$$$.txt.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
    fd = CreateTemporaryCopyFile(folder, QStringLiteral("a.txt"), path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(path, folder + QStringLiteral("/a$$$.txt"));
    EXPECT_FALSE(QFile::exists(target));
}

// ---- Opening and comparing.

TEST_F(PreviewFileOperationsTest, OpenedFileReachesTheOpenerAsOneArgument) {
    AddFile(QStringLiteral("a b.txt"), true, true);
    Fill(true);
    Select({QStringLiteral("a b.txt")});
    // The desktop's opener as the program finds it: first on the search path.
    const QString opener = Recorder(QStringLiteral("bin/xdg-open"));
    const QByteArray path = qgetenv("PATH");
    // Put in front, so the recorder wins over an installed opener. The rest of the path has to
    // stay, because the recorder's script finds mv through it.
    qputenv("PATH", QFile::encodeName(Root.filePath(QStringLiteral("bin"))) + ':' + path);
    ShellOpenProgram = QStringLiteral("xdg-open");
    Window().miOpenRight->trigger();
    // Restored without waiting for the program, so the test relies on the opener having been
    // looked up by the time trigger() returns.
    qputenv("PATH", path);
    EXPECT_EQ(Recorded(opener), QStringList{RightBase + QStringLiteral("/a b.txt")});
}

TEST_F(PreviewFileOperationsTest, MissingFolderIsCreatedOnlyWhenTheUserSaysSo) {
    AddFile(QStringLiteral("a.txt"), true, true);
    // A folder row with nothing on disk behind it, which is what brings up the question about
    // creating it.
    Add(QString(), QStringLiteral("Sub"), true, cmUndetermined);
    Fill(true);
    Select({QStringLiteral("Sub")});
    ShellOpenProgram = Recorder(QStringLiteral("opener"));
    const QString folder = LeftBase + QStringLiteral("/Sub");
    Dialogs.BoxAnswers = {IDNO};
    Window().OpenFolder(true, false);
    EXPECT_EQ(Dialogs.Boxes.value(0),
              QStringLiteral("Cannot access left path:\r\n") + folder + QStringLiteral(". Should I try to create the folder?"));
    EXPECT_FALSE(QFileInfo::exists(folder));
    Dialogs.BoxAnswers = {IDYES};
    Window().OpenFolder(true, false);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(Recorded(ShellOpenProgram), QStringList{folder});
}

TEST_F(PreviewFileOperationsTest, ComparisonProgramGetsBothPathsWhole) {
    AddFile(QStringLiteral("a b.txt"), true, true);
    Fill(true);
    Select({QStringLiteral("a b.txt")});
    TFSyncStatus& w = Window();
    Main.DiffTool.clear();
    w.acCompareFiles->trigger();
    EXPECT_EQ(Dialogs.Boxes.value(0),
              QStringLiteral("Please specify your file comparison application in the Program Settings."));
    const QString tool = Recorder(QStringLiteral("difftool"));
    // The setting is a command line, not just a path: its own argument is split off and passed
    // ahead of the two files.
    Main.DiffTool = tool + QStringLiteral(" --x");
    w.acCompareFiles->trigger();
    EXPECT_EQ(Recorded(tool), (QStringList{QStringLiteral("--x"), LeftBase + QStringLiteral("/a b.txt"),
                                           RightBase + QStringLiteral("/a b.txt")}));
}

TEST_F(PreviewFileOperationsTest, RemoteFilesAreOpenedAndComparedFromTemporaryCopies) {
    TFakeBackend backend;
    auto walker = std::make_unique<TDownloadWalker>(&backend);
    // Taken before the move below, which leaves walker empty; the object itself lives on in
    // Profile.LeftTraverser.
    TDownloadWalker& remote = *walker;
    Profile.LeftTraverser = std::move(walker);
    const QString url = QStringLiteral("ftp://host/dir");
    TFileListEntry* e = AddFile(QStringLiteral("a b.txt"), false, true);
    e->SetLeftExists(true);
    e->SetLeftAW(url);
    TFileListEntry* missing = AddFile(QStringLiteral("gone.txt"), false, true);
    missing->SetLeftExists(true);
    missing->SetLeftAW(url);
    TFileListEntry* later = AddFile(QStringLiteral("later.txt"), false, true);
    later->SetLeftExists(true);
    later->SetLeftAW(url);
    // gone.txt is left out of the table on purpose, so its download throws, while later.txt could
    // be fetched if it were asked for.
    remote.Files[url + QStringLiteral("/a b.txt")] = "remote bytes";
    remote.Files[url + QStringLiteral("/later.txt")] = "later";
    Fill(true);
    TFSyncStatus& w = Window();
    ShellOpenProgram = Recorder(QStringLiteral("opener"));

    Select({QStringLiteral("a b.txt")});
    w.OpenNow(true, false);
    const QStringList opened = Recorded(ShellOpenProgram);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], Root.filePath(QStringLiteral("temp/a b.txt")));
    QFile copy(opened[0]);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("remote bytes"));
    // The downloaded copy must not be readable by the group or by others.
    EXPECT_EQ(copy.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // Temporary copies for opening stay.
    EXPECT_TRUE(QFile::exists(opened[0]));

    // A failed download turns its side off for the rows that follow.
    remote.Gets.clear();
    Select({QStringLiteral("gone.txt"), QStringLiteral("later.txt")});
    Dialogs.BoxAnswers = {IDYES};
    w.OpenNow(true, false);
    EXPECT_EQ(Dialogs.Boxes.value(0), QStringLiteral("Open 2 ") + txtFiles() + u'?');
    // later.txt is missing from the requests although the table holds it, which shows that it was
    // skipped and did not fail by itself.
    EXPECT_EQ(remote.Gets, QStringList{url + QStringLiteral("/gone.txt")});

    // Compared: the tool runs on the downloaded copy and the local file, and the copy goes on yes.
    const QString tool = Recorder(QStringLiteral("difftool"));
    Main.DiffTool = tool;
    Select({QStringLiteral("a b.txt")});
    Dialogs.Boxes.clear();
    Dialogs.BoxAnswers = {IDYES};
    w.CompareFiles();
    const QStringList compared = Recorded(tool);
    ASSERT_EQ(compared.size(), 2);
    // The copy made for opening still occupies "a b.txt" in the temporary folder, so this download
    // takes the next name, with one "$".
    EXPECT_EQ(compared[0], Root.filePath(QStringLiteral("temp/a b$.txt")));
    EXPECT_EQ(compared[1], RightBase + QStringLiteral("/a b.txt"));
    EXPECT_EQ(Dialogs.Boxes.value(0), QStringLiteral("Delete the downloaded file ") + compared[0] + u'?');
    EXPECT_FALSE(QFile::exists(compared[0]));
}

TEST_F(PreviewFileOperationsTest, ItemPathsJoinBaseFolderAndName) {
    TFileListEntry* e = Add(QStringLiteral("/A/B"), QStringLiteral("f.txt"), false);
    // Gives the right side its own spelling of the name, so the two item paths below differ in
    // more than their base folder.
    e->SetOriginalName(QStringLiteral("F.TXT"), false);
    EXPECT_EQ(PreviewItemPath(*e, true), LeftBase + QStringLiteral("/A/B/f.txt"));
    EXPECT_EQ(PreviewItemPath(*e, false), RightBase + QStringLiteral("/A/B/F.TXT"));
    // For a file row this is the folder that holds it; for a folder row, as with D below, it is
    // that folder itself, name included.
    EXPECT_EQ(PreviewFolderPath(*e, true), LeftBase + QStringLiteral("/A/B"));
    TFileListEntry* d = Add(QStringLiteral("/A"), QStringLiteral("D"), true);
    EXPECT_EQ(PreviewFolderPath(*d, false), RightBase + QStringLiteral("/A/D"));
}

}  // namespace
