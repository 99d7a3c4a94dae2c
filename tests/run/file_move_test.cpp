// Moving and renaming files: the run-log lines, targets that exist, the split parts of a ZIP
// package, remote renames that fail, and the entries below a folder that moved.
#include "file_actions_support.h"

#include <QRegularExpression>

namespace {

class FileMoveTest : public FileActionsTest {
protected:
    // Moves right/From to right/To (folders relative to the right side).
    int64_t MoveRight(const QString& FromFolder, const QString& FromName, const QString& ToFolder,
                      const QString& ToName, int32_t Parts = 0, tZQFolderTraverse* Walker = nullptr) {
        const QString from = FromFolder.isEmpty() ? Right : Right + u'/' + FromFolder;
        const QString to = ToFolder.isEmpty() ? Right : Right + u'/' + ToFolder;
        int32_t folders = 0;
        return Run->FileMove(QStringLiteral("R"), FromName, from + u'/' + FromName, to + u'/' + ToName, from, to,
                             FromName, ToName, folders, Walker, 0, true, Parts, false, false);
    }
};

TEST_F(FileMoveTest, RenamesAndMovesAreLoggedAsTheLogAsks) {
    struct Case {
        const char* what;
        bool abbreviated;
        const char* toFolder;
        const char* toName;
        bool targetExists;
        int64_t result;
        const char* line;  // the line written after "<verb> " + source path + "\r\n"; empty: none
    };
    const Case cases[] = {
        {"rename", false, "", "b.txt", false, 0, "    to b.txt\r\n"},
        {"move into a new folder", false, "sub", "a.txt", false, 0, "  to @/right/sub\r\n"},
        {"abbreviated: a success is not logged", true, "", "b.txt", false, 0, ""},
        {"abbreviated: a failure is", true, "", "b.txt", true, 183, "    to b.txt\r\n                    * ERROR 183"},
        {"onto an existing file", false, "", "b.txt", true, 183, "    to b.txt\r\n                    * ERROR 183"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(Right).removeRecursively();
        const QString source = Make(QStringLiteral("right/a.txt"), "moved");
        const QString target = Right + (c.toFolder[0] ? u'/' + QString::fromLatin1(c.toFolder) : QString()) + u'/' +
                               QString::fromLatin1(c.toName);
        if (c.targetExists) WriteTestFile(target, "already there");
        Run->AbbreviatedLog = c.abbreviated;
        const qsizetype logStart = LogText().size();
        EXPECT_EQ(MoveRight(QString(), QStringLiteral("a.txt"), QString::fromLatin1(c.toFolder),
                            QString::fromLatin1(c.toName)),
                  c.result);
        EXPECT_EQ(ReadTestFile(target), c.targetExists ? QByteArray("already there") : QByteArray("moved"));
        EXPECT_EQ(Exists(source), c.result != 0);
        const QString written = LogText().mid(logStart);
        const QString verb =
            QString::fromLatin1(c.toName) == u"a.txt" ? QStringLiteral("MOVE ") : QStringLiteral("RENAME ");
        if (c.line[0])
            EXPECT_TRUE(written.startsWith(verb + source + QStringLiteral("\r\n") +
                                           QString::fromLatin1(c.line).replace(u'@', dir_.path())))
                << written.toStdString();
        else
            EXPECT_TRUE(written.isEmpty()) << written.toStdString();
        if (c.result != 0) {
            EXPECT_TRUE(written.contains(QStringLiteral("* ERROR 183"))) << written.toStdString();
        }
    }
}

TEST_F(FileMoveTest, ZipPartsMoveWithThePackageUntilOneFails) {
    for (const bool firstPartBlocked : {false, true}) {
        SCOPED_TRACE(firstPartBlocked ? "pack.z01 cannot be moved" : "all parts move");
        QDir(Right).removeRecursively();
        Make(QStringLiteral("right/pack.zip"), "zip");
        Make(QStringLiteral("right/pack.z01"), "part 1");
        Make(QStringLiteral("right/pack.z02"), "part 2");
        if (firstPartBlocked) Make(QStringLiteral("right/sub/pack.z01"), "in the way");
        EXPECT_EQ(
            MoveRight(QString(), QStringLiteral("pack.zip"), QStringLiteral("sub"), QStringLiteral("pack.zip"), 2), 0);
        EXPECT_EQ(ReadTestFile(Right + QStringLiteral("/sub/pack.zip")), QByteArray("zip"));
        EXPECT_EQ(Exists(Right + QStringLiteral("/pack.z01")), firstPartBlocked);
        EXPECT_EQ(ReadTestFile(Right + QStringLiteral("/sub/pack.z02")),
                  firstPartBlocked ? QByteArray("<missing>") : QByteArray("part 2"));
        EXPECT_EQ(Exists(Right + QStringLiteral("/pack.z02")), firstPartBlocked) << "not tried after a failed part";
    }
}

TEST_F(FileMoveTest, RemoteRenameFailures) {
    struct Case {
        const char* what;
        bool raise, refuse, abort, connected;
        int64_t result;
        const char* message;  // in LastErrorMsg
        bool failed;
    };
    const Case cases[] = {
        {"refused", false, true, false, true, 99, "550 refused of type ERunException at ", false},
        // The walker answers a back-end's exception as a failed rename, with its message.
        {"raised", true, false, false, true, 99, "Connection closed of type ERunException at ", false},
        {"raised while the run aborts", true, false, true, true, 217, "Connection closed", false},
        {"refused by a lost connection", false, true, false, false, 99, "550 refused", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRemoteWalkerDouble walker;
        walker.AddFile(QStringLiteral("/base/a.txt"), "a");
        walker.Server.FailOn("rename", 0, [this, &c] {
            Run->FullAbort = c.abort ? -1 : 0;
            if (c.raise) throw Exception(QStringLiteral("Connection closed"));
        });
        if (c.refuse) walker.RefuseNext(QStringLiteral("rename"), 1);
        // A lost connection stays lost.
        walker.Server.Connected = c.connected;
        walker.Server.Raise<EZQFTPNotConnected>("connect", 0, QStringLiteral("Connection refused"));
        Run->Failed = false;
        Run->LastErrorMsg.clear();
        int32_t folders = 0;
        const qsizetype logStart = LogText().size();
        EXPECT_EQ(Run->FileMove(QStringLiteral("R"), QStringLiteral("a.txt"), QStringLiteral("ftp://host/base/a.txt"),
                                QStringLiteral("ftp://host/base/sub/a.txt"), QStringLiteral("ftp://host/base"),
                                QStringLiteral("ftp://host/base/sub"), QStringLiteral("a.txt"), QStringLiteral("a.txt"),
                                folders, &walker, 0, true, 0, false, false),
                  c.result);
        EXPECT_TRUE(Run->LastErrorMsg.contains(QString::fromLatin1(c.message))) << Run->LastErrorMsg.toStdString();
        EXPECT_EQ(Run->Failed, c.failed);
        // The destination folder is made before the rename is tried.
        const QStringList changes = walker.Calls().filter(QRegularExpression(QStringLiteral("^(mkdir|rename) ")));
        EXPECT_EQ(changes, (QStringList{QStringLiteral("mkdir sub"), QStringLiteral("rename a.txt -> /base/sub/a.txt")}))
            << walker.Calls().join(u',').toStdString();
        EXPECT_EQ(LogText().size(), logStart) << "a remote failure writes no move line";
        Run->FullAbort = 0;
        Run->Aborted = 0;
    }
}

// A remote move that worked is logged and takes the split parts of its package along.
TEST_F(FileMoveTest, RemoteMoveIsLoggedAndTakesTheZipPartsAlong) {
    TRemoteWalkerDouble walker;
    for (const char* part : {"/base/pack.zip", "/base/pack.z01", "/base/pack.z02"}) walker.AddFile(QString::fromLatin1(part), "p");
    int32_t folders = 0;
    const qsizetype logStart = LogText().size();
    EXPECT_EQ(Run->FileMove(QStringLiteral("R"), QStringLiteral("pack.zip"), QStringLiteral("ftp://host/base/pack.zip"),
                            QStringLiteral("ftp://host/base/sub/pack.zip"), QStringLiteral("ftp://host/base"),
                            QStringLiteral("ftp://host/base/sub"), QStringLiteral("pack.zip"), QStringLiteral("pack.zip"),
                            folders, &walker, 0, true, 2, false, false),
              0);
    EXPECT_EQ(walker.Files(), QSet<QString>({QStringLiteral("/base/sub/pack.zip"), QStringLiteral("/base/sub/pack.z01"),
                                             QStringLiteral("/base/sub/pack.z02")}))
        << walker.Calls().join(u',').toStdString();
    const QString written = LogText().mid(logStart);
    EXPECT_TRUE(written.startsWith(QStringLiteral("MOVE ftp://host/base/pack.zip\r\n  to ftp://host/base/sub\r\n")))
        << written.toStdString();
}

class FolderEntriesTest : public FileActionsTest {
protected:
    void SetUp() override {
        FileActionsTest::SetUp();
        Run->FileList = std::make_unique<TFileList>();
    }
    void TearDown() override {
        Run->DisposeOfFileList();
        FileActionsTest::TearDown();
    }
    PFileListEntry Add(const QString& Folder, const QString& Name, TCopyMode Mode, bool Left, bool RightSide) {
        auto* e = new TFileListEntry;
        e->SetRelativeFolder(Folder);
        e->SetName(Name);
        e->CopyMode = e->FirstCopyMode = Mode;
        e->SetLeftExists(Left);
        e->SetRightExists(RightSide);
        Run->FileList->append(e);
        return e;
    }
};

// Folder A became B: what lies below A follows; the walk ends at the first entry outside A.
TEST_F(FolderEntriesTest, EntriesBelowARenamedFolderTakeItsNewName) {
    PFileListEntry folder = Add(QString(), QStringLiteral("A"), cmRename, false, true);
    folder->SetIsFolder(true);
    folder->SetConflictReason(QStringLiteral("B"));
    PFileListEntry plain = Add(QStringLiteral("/A"), QStringLiteral("x"), cmLeftToRight, true, true);
    PFileListEntry moving = Add(QStringLiteral("/A/sub"), QStringLiteral("y"), cmMove, false, true);
    moving->SetFlag2(true);
    moving->SetConflictReason(QStringLiteral("/B/sub"));
    PFileListEntry deeper = Add(QStringLiteral("/A/sub"), QStringLiteral("z"), cmDelete, false, true);
    PFileListEntry outside = Add(QStringLiteral("/AB"), QStringLiteral("w"), cmLeftToRight, true, false);
    PFileListEntry after = Add(QStringLiteral("/A"), QStringLiteral("q"), cmLeftToRight, true, false);
    Run->AdjustChildrenAfterRenamedParent(0);
    EXPECT_EQ(plain->GetRelativeFolder(), QStringLiteral("/B"));
    EXPECT_EQ(moving->GetRelativeFolder(), QStringLiteral("/B/sub"));
    EXPECT_EQ(moving->CopyMode, cmNot) << "moved together with its folder";
    EXPECT_EQ(moving->DoneCopyMode, cmMove);
    EXPECT_EQ(deeper->GetRelativeFolder(), QStringLiteral("/B/sub"));
    EXPECT_EQ(deeper->CopyMode, cmDelete);
    EXPECT_EQ(outside->GetRelativeFolder(), QStringLiteral("/AB"));
    EXPECT_EQ(after->GetRelativeFolder(), QStringLiteral("/A")) << "the walk ended before it";
}

TEST_F(FolderEntriesTest, EntriesBelowAFolderBecomeMovesOfTheirOwn) {
    PFileListEntry folder = Add(QStringLiteral("/p"), QStringLiteral("A"), cmRename, false, true);
    folder->SetIsFolder(true);
    folder->SetConflictReason(QStringLiteral("/q/B"));
    PFileListEntry direct = Add(QStringLiteral("/p/A"), QStringLiteral("x"), cmDelete, false, true);
    PFileListEntry deeper = Add(QStringLiteral("/p/A/s"), QStringLiteral("y"), cmDelete, false, true);
    Run->AdjustChildrenToMoveIndividuallyForParent(0, true);
    for (PFileListEntry e : {direct, deeper}) {
        EXPECT_EQ(e->CopyMode, cmMove);
        EXPECT_EQ(e->FirstCopyMode, cmMove);
        EXPECT_TRUE(e->GetFlag5());
        EXPECT_EQ(e->PairRole, 1);
        EXPECT_TRUE(e->GetActionFlagBit2());
    }
    EXPECT_EQ(direct->GetConflictReason(), QStringLiteral("/q/B"));
    EXPECT_EQ(deeper->GetConflictReason(), QStringLiteral("/q/B/s"));

    // Without setting modes only the moves that go with the folder are selected.
    PFileListEntry unselected = Add(QStringLiteral("/r"), QStringLiteral("C"), cmRename, false, true);
    unselected->SetIsFolder(true);
    unselected->SetConflictReason(QStringLiteral("D"));
    PFileListEntry withFolder = Add(QStringLiteral("/r/C"), QStringLiteral("m"), cmMove, false, true);
    withFolder->SetFlag2(true);
    withFolder->SetFlag5(true);
    PFileListEntry otherSide = Add(QStringLiteral("/r/C"), QStringLiteral("n"), cmMove, true, false);
    otherSide->SetFlag2(true);
    otherSide->SetFlag5(true);
    Run->AdjustChildrenToMoveIndividuallyForParent(int32_t(Run->FileList->indexOf(unselected)), false);
    EXPECT_TRUE(withFolder->GetActionFlagBit2());
    EXPECT_FALSE(otherSide->GetActionFlagBit2());
}

}  // namespace
