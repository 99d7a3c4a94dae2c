// The actions of a file entry other than copies, as the copy phase hands an entry over: moves and
// renames replayed on the other side, deletions with their questions and older versions, security
// and attributes copied across, and the letter case of a name.
#include "file_actions_support.h"

#include "filesystem/name_encoding.h"

#include <sys/stat.h>

namespace {

using TContext = tSyncProfileRun::TEntryActionContext;

uint32_t ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class EntryActionsTest : public FileActionsTest {
protected:
    // An entry of one file in the base folders, on the sides given.
    void MakeEntry(const QString& Name, bool OnLeft, bool OnRight, TCopyMode Mode) {
        Entry.Done();
        Entry.SetName(Name);
        Entry.SetLeftAW(Left);
        Entry.SetRightAW(Right);
        Entry.SetRelativeFolder(QString());
        Entry.SetLeftExists(OnLeft);
        Entry.SetRightExists(OnRight);
        Entry.SetHasLeftData(OnLeft);
        Entry.SetHasRightData(OnRight);
        Entry.CopyMode = Entry.FirstCopyMode = Mode;
        Entry.ActionFlags = 0;
        Entry.SetAlternates(nullptr);
    }
    // The context the copy phase gives the entry.
    TContext Context(TCopyMode Mode) {
        TContext c;
        c.NowCopyMode = Mode;
        c.RightFolder = Right;
        c.LeftPath = Left + u'/' + Entry.GetName();
        c.RightPath = Right + u'/' + Entry.GetName();
        c.LeftSize = c.RightSize = 7;
        return c;
    }
    // A move or rename replayed on the right: the file is at its old place on the right only.
    TContext Move(TCopyMode Mode, const QString& Target, bool Confirmed = true) {
        MakeEntry(QStringLiteral("a.txt"), false, true, Mode);
        Entry.SetFlag5(Confirmed);
        Entry.SetConflictReason(Target);
        TContext c = Context(Mode);
        Run->RenameMoveOrDelete(c, &Entry, false);
        return c;
    }

    TFileListEntry Entry;
};

TEST_F(EntryActionsTest, MovesAndRenamesAreReplayedOnTheRight) {
    struct Case {
        const char* what;
        TCopyMode mode;
        const char* target;
        const char* landed;  // below right
    };
    const Case cases[] = {
        {"rename in its folder", cmRename, "b.txt", "b.txt"},
        {"rename into a folder below the base", cmRename, "/sub/c.txt", "sub/c.txt"},
        {"move into another folder", cmMove, "/moved", "moved/a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(Right).removeRecursively();
        Make(QStringLiteral("right/a.txt"), "content");
        Run->RenamedAnyWithSuccessThisPass = false;
        EXPECT_EQ(Move(c.mode, QString::fromLatin1(c.target)).ResultCode, 0);
        EXPECT_EQ(ReadTestFile(Right + u'/' + QString::fromLatin1(c.landed)), QByteArray("content"));
        EXPECT_FALSE(Exists(Right + QStringLiteral("/a.txt")));
        EXPECT_TRUE(Run->RenamedAnyWithSuccessThisPass);
    }
    EXPECT_TRUE(LogText().contains(QStringLiteral("RENAME ") + Right + QStringLiteral("/a.txt\r\n    to b.txt\r\n")));
    EXPECT_TRUE(LogText().contains(QStringLiteral("MOVE ") + Right + QStringLiteral("/a.txt\r\n  to ") + Right +
                                   QStringLiteral("/moved\r\n")));
}

TEST_F(EntryActionsTest, MovesThatCannotHappenYet) {
    struct Case {
        const char* what;
        bool confirmed;
        const char* target;
        bool fileThere, targetThere;
        int64_t result;
        bool anotherPass;
    };
    const Case cases[] = {
        {"without the rename flag", false, "b.txt", true, false, 0, false},
        {"without a target", true, "", true, false, 0, false},
        {"the source is gone on both sides", true, "b.txt", false, false, 2, true},
        {"the target exists", true, "b.txt", true, true, 183, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(Right).removeRecursively();
        QDir().mkpath(Right);
        if (c.fileThere) Make(QStringLiteral("right/a.txt"), "source");
        if (c.targetThere) Make(QStringLiteral("right/b.txt"), "target");
        Run->NeedAnotherPassForRenames = false;
        EXPECT_EQ(Move(cmRename, QString::fromLatin1(c.target), c.confirmed).ResultCode, c.result);
        if (c.fileThere) {
            EXPECT_EQ(ReadTestFile(Right + QStringLiteral("/a.txt")), QByteArray("source"));
        }
        if (c.targetThere) {
            EXPECT_EQ(ReadTestFile(Right + QStringLiteral("/b.txt")), QByteArray("target"));
        }
        EXPECT_EQ(Run->NeedAnotherPassForRenames, c.anotherPass);
    }
}

// The versions beside a renamed file are renamed with it, and take the new name as it is written.
TEST_F(EntryActionsTest, OlderVersionsFollowARenamedFile) {
    Make(QStringLiteral("right/notes.doc"), "now");
    Make(QStringLiteral("right/notes.$1$.doc"), "before");
    Make(QStringLiteral("right/notes.$2$.doc"), "long before");
    MakeEntry(QStringLiteral("notes.doc"), false, true, cmRename);
    Entry.SetAlternates(new QStringList{QStringLiteral("notes.$1$.doc"), QStringLiteral("notes.$2$.doc")});
    Entry.SetFlag5(true);
    Entry.SetConflictReason(QStringLiteral("Report.doc"));
    TContext c = Context(cmRename);
    Run->RenameMoveOrDelete(c, &Entry, false);
    EXPECT_EQ(c.ResultCode, 0);
    EXPECT_EQ(QDir(Right).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("Report.$1$.doc"), QStringLiteral("Report.$2$.doc"),
                           QStringLiteral("Report.doc")}));
    EXPECT_EQ(ReadTestFile(Right + QStringLiteral("/Report.$2$.doc")), QByteArray("long before"));
}

TEST_F(EntryActionsTest, DeletionOnTheRight) {
    struct Case {
        const char* what;
        bool versions, timestampsInNames, cleanupOnly;
        int32_t answer;
        int32_t asked;
        int64_t result;
        QStringList remaining;  // in right
        const char* logged;
    };
    const Case cases[] = {
        {"kept as a version without asking", true, false, false, 218, 0, 0, {"report.$1$.doc"}, "MOVE "},
        {"declined", false, false, false, 218, 1, 218, {"report.doc"}, "File not deleted: R @/right/report.doc"},
        {"confirmed", false, false, false, 0, 1, 0, {}, "DELETE R @/right/report.doc"},
        {"versions in names: asked", true, true, false, 0, 1, 0, {}, "DELETE R @/right/report.doc"},
        {"clean-up only", false, true, true, 218, 0, 0, {"report.doc"}, "Cleaning up older versions for "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(Right).removeRecursively();
        Make(QStringLiteral("right/report.doc"), "content");
        MakeEntry(QStringLiteral("report.doc"), false, true, cmDelete);
        if (c.cleanupOnly) {
            // Two versions of the file, its time in their names.
            QStringList versions;
            for (int day = 1; day <= 2; ++day) {
                QString name = QStringLiteral("report.doc");
                EncodeTimestampIntoName(name, 132223104000000000 + int64_t(day) * 864000000000, u'/', true);
                Make(QStringLiteral("right/") + name, "old");
                versions << name;
            }
            Entry.SetAlternates(new QStringList(versions));
            Entry.SetActionFlags(afOldVersionCleanup);
        }
        Run->MultipleVersions = c.versions;
        Run->MaxVersions = 3;
        Run->StoreTimestampInFileNameR = c.timestampsInNames;
        Run->ProblemAnswer = c.answer;
        Run->ProblemsAsked = 0;
        const qsizetype logStart = LogText().size();
        TContext context = Context(cmDelete);
        Run->RenameMoveOrDelete(context, &Entry, false);
        EXPECT_EQ(context.ResultCode, c.result);
        EXPECT_EQ(Run->ProblemsAsked, c.asked);
        EXPECT_EQ(QDir(Right).entryList(QDir::Files, QDir::Name), c.remaining);
        const QString logged = LogText().mid(logStart);
        EXPECT_TRUE(logged.contains(QString::fromLatin1(c.logged).replace(u'@', dir_.path()))) << logged.toStdString();
    }
}

// The second call, made with the encoded right name, never deletes on the left again.
TEST_F(EntryActionsTest, ARetryDeletesNothingOnTheLeft) {
    Run->LeftToRight = false;
    Run->RightToLeft = true;
    for (const bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "retry" : "first call");
        const QString file = Make(QStringLiteral("left/l.txt"), "left");
        MakeEntry(QStringLiteral("l.txt"), true, false, cmDelete);
        TContext c = Context(cmDelete);
        Run->RenameMoveOrDelete(c, &Entry, retry);
        EXPECT_EQ(Exists(file), retry);
    }
    EXPECT_EQ(Run->SR->FilesDeletedL, 1);
}

TEST_F(EntryActionsTest, AttributesAndTimesReportTheirFailure) {
    const QString left = Make(QStringLiteral("left/f.txt"), "l");
    const QString right = Make(QStringLiteral("right/f.txt"), "r");
    QFile f(left);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        f.setFileTime(QDateTime(QDate(2019, 3, 4), QTime(5, 6, 7), Qt::UTC), QFileDevice::FileModificationTime));
    f.close();
    MakeEntry(QStringLiteral("f.txt"), true, true, cmAttributes);

    fileapi::TSeamRule times;
    times.Op = fileapi::TSeamOp::SetTimes;
    times.PathPart = QStringLiteral("right/f.txt");
    times.Errno = EACCES;
    fileapi::AddTestSeamRule(times);
    TContext c = Context(cmAttributes);
    Run->RenameMoveOrDelete(c, &Entry, false);
    EXPECT_EQ(c.ResultCode, 5);

    fileapi::ClearTestSeam();
    c = Context(cmAttributes);
    Run->RenameMoveOrDelete(c, &Entry, false);
    EXPECT_EQ(c.ResultCode, 0);
    EXPECT_EQ(QFileInfo(right).lastModified(), QFileInfo(left).lastModified());
}

TEST_F(EntryActionsTest, PermissionsGoTheWayTheComparisonFound) {
    Run->SecurityFlag = 1 | 4 | 16;
    Run->LeftHasSecurity = Run->RightHasSecurity = true;
    struct Case {
        const char* what;
        bool leftToRight, rightToLeft, leftsSecurity, failWrite;
        uint32_t leftMode, rightMode;  // afterwards
        int64_t result;
        int32_t counted;
    };
    const Case cases[] = {
        {"one-way left to right", true, false, true, false, 0640, 0640, 0, 1},
        {"one-way right to left", false, true, false, false, 0600, 0600, 0, 1},
        {"the write refused", true, false, true, true, 0640, 0600, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString left = Make(QStringLiteral("left/p.txt"), "l");
        const QString right = Make(QStringLiteral("right/p.txt"), "r");
        ASSERT_EQ(::chmod(QFile::encodeName(left).constData(), 0640), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(right).constData(), 0600), 0);
        Run->LeftToRight = c.leftToRight;
        Run->RightToLeft = c.rightToLeft;
        MakeEntry(QStringLiteral("p.txt"), true, true, cmPermissions);
        if (c.leftsSecurity) Entry.SetActionFlags(afSecurityLeftToRight);
        if (c.failWrite) {
            fileapi::TSeamRule acl;
            acl.Op = fileapi::TSeamOp::SetSecurity;
            acl.PathPart = QStringLiteral("right/p.txt");
            acl.Errno = EACCES;
            acl.Times = -1;
            fileapi::AddTestSeamRule(acl);
        }
        Run->SR->SecurityCopied = 0;
        TContext context = Context(cmPermissions);
        Run->RenameMoveOrDelete(context, &Entry, false);
        fileapi::ClearTestSeam();
        EXPECT_EQ(context.ResultCode, c.result);
        EXPECT_EQ(ModeOf(left), c.leftMode);
        EXPECT_EQ(ModeOf(right), c.rightMode);
        EXPECT_EQ(Run->SR->SecurityCopied, c.counted);
    }
}

TEST_F(EntryActionsTest, LetterCaseOfARightNameIsCorrected) {
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "another file has the new name" : "the new name is free");
        QDir(Right).removeRecursively();
        Make(QStringLiteral("right/readme.TXT"), "text");
        if (taken) Make(QStringLiteral("right/ReadMe.txt"), "other");
        MakeEntry(QStringLiteral("ReadMe.txt"), true, true, cmAdjustCase);
        Entry.SetOriginalName(QStringLiteral("readme.TXT"), false);
        TContext c = Context(cmAdjustCase);
        Run->RenameMoveOrDelete(c, &Entry, false);
        if (!taken) {
            EXPECT_EQ(c.ResultCode, 0);
            EXPECT_EQ(QDir(Right).entryList(QDir::Files), QStringList{QStringLiteral("ReadMe.txt")});
            EXPECT_EQ(ReadTestFile(Right + QStringLiteral("/ReadMe.txt")), QByteArray("text"));
        } else {
            // Never left under the temporary name: the file keeps its old one.
            EXPECT_EQ(c.ResultCode, 183);
            EXPECT_EQ(QDir(Right).entryList(QDir::Files, QDir::Name),
                      QStringList({QStringLiteral("ReadMe.txt"), QStringLiteral("readme.TXT")}));
            EXPECT_EQ(ReadTestFile(Right + QStringLiteral("/readme.TXT")), QByteArray("text"));
            EXPECT_EQ(ReadTestFile(Right + QStringLiteral("/ReadMe.txt")), QByteArray("other"));
        }
    }
}

TEST_F(EntryActionsTest, AnUnsuccessfulEntryGivesItsStoredCode) {
    MakeEntry(QStringLiteral("u.txt"), true, true, cmUnsuccessful);
    Entry.Flags2 = 0x20000000 | 32;
    TContext c = Context(cmUnsuccessful);
    Run->RenameMoveOrDelete(c, &Entry, false);
    EXPECT_EQ(c.ResultCode, 32);
}

}  // namespace
