// Links and shares in the copy phase: a symbolic link is made again with the same target (a link
// with an old target is replaced, anything else at its place stays), links cannot travel to
// remote sides or into packages, cannot be moved or deleted, and share entries create or delete
// the share on the other computer.
#include "copy_phase_test_support.h"

#include "filesystem/file_shares.h"
#include "foundation/network_paths.h"
#include "platform/os_error.h"


namespace {

using LinksAndShares = CopyPhaseFixture;

// A link entry of the base folder, on the left.
TFileListEntry* linkEntry(TFileListEntry* e, bool toFolder) {
    e->SetFlag9(true);
    e->LeftAttr = FILE_ATTRIBUTE_REPARSE_POINT | (toFolder ? FILE_ATTRIBUTE_DIRECTORY : 0);
    return e;
}

QString linkTarget(const QString& path) {
    QString target;
    return fileapi::ReadLink(path, target) ? target : QStringLiteral("<no link>");
}

TEST_F(LinksAndShares, LinksAreMadeAgainWithTheirTargets) {
    folder("left/dir");
    file("left/data.txt");
    ASSERT_TRUE(QFile::link("dir", left + "/toDir"));
    ASSERT_TRUE(QFile::link(left + "/data.txt", left + "/toFile"));
    setTime(left + "/toFile", 1300000000);
    linkEntry(add(QString(), "toDir", onLeft, cmLeftToRight), true);
    linkEntry(add(QString(), "toFile", onLeft, cmLeftToRight), false);
    for (int32_t i = 0; i < 2; ++i) {
        pathsOf(i);
        run.CopySymbolicLink((*run.FileList)[i]);
        EXPECT_EQ(run.CopyPhase->ResultCode, 0);
    }
    EXPECT_EQ(linkTarget(right + "/toDir"), "dir");
    EXPECT_EQ(linkTarget(right + "/toFile"), left + "/data.txt");
    EXPECT_EQ(mtime(right + "/toFile"), 1300000000);
    const QString text = log();
    EXPECT_TRUE(text.contains("Copy SymLink L->R " + left + "/toDir")) << text.toStdString();
    EXPECT_TRUE(text.contains("Copy SymLink L->R " + left + "/toFile"));
}

TEST_F(LinksAndShares, AChangedLinkReplacesTheOldOneButNothingElse) {
    ASSERT_TRUE(QFile::link("new-target", left + "/l"));
    ASSERT_TRUE(QFile::link("old-target", right + "/l"));
    ASSERT_TRUE(QFile::link("new-target", left + "/m"));
    file("right/m", "a file of the user's");
    linkEntry(add(QString(), "l", onBoth, cmLeftToRight), false)->SetFlag10(true);
    linkEntry(add(QString(), "m", onBoth, cmLeftToRight), false);
    pathsOf(0);
    run.CopySymbolicLink((*run.FileList)[0]);
    EXPECT_EQ(run.CopyPhase->ResultCode, 0);
    EXPECT_EQ(linkTarget(right + "/l"), "new-target");
    pathsOf(1);
    run.CopySymbolicLink((*run.FileList)[1]);
    EXPECT_EQ(run.CopyPhase->ResultCode, oserr::AlreadyExists);
    EXPECT_EQ(ReadTestFile(right + "/m"), "a file of the user's");
    EXPECT_TRUE(log().contains("Copy SymLink ERROR 183 L->R " + left + "/m")) << log().toStdString();
    EXPECT_EQ(QDir(right).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{"l", "m"}));
}

TEST_F(LinksAndShares, ALinkCopiesRightToLeftToo) {
    ASSERT_TRUE(QFile::link("t", right + "/r"));
    TFileListEntry* e = add(QString(), "r", onRight, cmRightToLeft);
    e->SetFlag10(true);
    e->RightAttr = FILE_ATTRIBUTE_REPARSE_POINT;
    pathsOf(0);
    run.CopySymbolicLink(e);
    EXPECT_EQ(linkTarget(left + "/r"), "t");
    EXPECT_TRUE(log().contains("Copy SymLink L<-R " + left + "/r")) << log().toStdString();
}

// A link is deleted as a file is (CopyPhaseRuns.AnExactMirrorDeletesARightOnlyLinkAndNothingBehindIt);
// moving one is refused.
TEST_F(LinksAndShares, LinksCannotBeMoved) {
    run.RunningUnattended = true;
    const std::pair<TCopyMode, const char*> cases[] = {{cmMove, "Cannot move a symbolic link"}};
    for (const auto& [mode, text] : cases) {
        SCOPED_TRACE(text);
        TFileListEntry* e = add(QString(), "l", onRight, mode);
        e->SetFlag10(true);
        e->RightAttr = FILE_ATTRIBUTE_REPARSE_POINT;
        pathsOf(int32_t(run.FileList->size() - 1));
        try {
            run.CopySymbolicLink(e);
            ADD_FAILURE() << "no exception";
        } catch (const ERunException& E) {
            EXPECT_EQ(E.Message(), QString::fromUtf8(text));
        }
        // The copy loop reports it for the entry.
        run.ProcessOneEntry(e);
        EXPECT_NE(run.CopyPhase->ResultCode, 0);
        EXPECT_TRUE(log().contains(QStringLiteral("Error message: ") + text)) << log().toStdString();
    }
}

TEST_F(LinksAndShares, LinksDoNotTravelToRemoteSidesOrIntoPackages) {
    ASSERT_TRUE(QFile::link("t", left + "/l"));
    struct TCase {
        bool LeftRemote, RightRemote, Zip;
        QString Text;
    };
    const TCase cases[] = {{true, false, false, "Cannot copy symbolic links via Internet Protocol."},
                           {false, true, false, "Cannot copy symbolic links via Internet Protocol."},
                           {false, false, true, "Cannot copy symbolic links to zip files."}};
    TFileListEntry* e = linkEntry(add(QString(), "l", onLeft, cmLeftToRight), false);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        run.LeftisFTP = c.LeftRemote;
        run.RightIsFTP = c.RightRemote;
        run.UseZIPPackages = c.Zip;
        run.LastErrorMsg.clear();
        pathsOf(0);
        run.CopySymbolicLink(e);
        EXPECT_EQ(run.CopyPhase->ResultCode, 98);
        EXPECT_EQ(run.LastErrorMsg, c.Text);
        EXPECT_TRUE(log().contains(c.Text));
        EXPECT_FALSE(QFileInfo::exists(right + "/l"));
    }
}

TEST_F(LinksAndShares, WhatIsNoLinkAnyMoreOrCannotBeMadeIsTold) {
    file("left/plain");
    // A mount point cannot be made anew here: the system's text names the kind.
    EXPECT_EQ(run.CopyReparsePoint("/proc", right + "/p", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY,
                                   cmLeftToRight),
              oserr::InvalidParameter);
    EXPECT_TRUE(log().contains("Error copying reparse point /proc: 87, kind=rkMountPoint")) << log().toStdString();
    // The listing saw a link, the item is a file now: nothing to do.
    EXPECT_EQ(run.CopyReparsePoint(left + "/plain", right + "/plain", 0, cmLeftToRight), 0);
    EXPECT_TRUE(log().contains("No longer a reparse point: " + left + "/plain"));
    // The item is gone.
    EXPECT_EQ(run.CopyReparsePoint(left + "/gone", right + "/gone", FILE_ATTRIBUTE_REPARSE_POINT, cmLeftToRight),
              oserr::FileNotFound);
    EXPECT_FALSE(QFileInfo::exists(right + "/p"));
}

// A link whose name holds '*' or '?' is looked up by its own name: once it is gone, a neighbour
// that the name read as a mask would match is never copied in its place.
TEST_F(LinksAndShares, LinkNamedLikeAMaskIsLookedUpExactly) {
    file("left/a-plain");
    file("left/ab");
    for (const char* name : {"*", "a*", "a?", "a?b"}) {
        SCOPED_TRACE(name);
        const QString source = left + "/" + QString::fromLatin1(name), dest = right + "/" + QString::fromLatin1(name);
        // Listed as a link that has become a plain file: a lookup that finds a neighbour would
        // take the item for that file.
        EXPECT_EQ(run.CopyReparsePoint(source, dest, 0, cmLeftToRight), oserr::FileNotFound);
        EXPECT_FALSE(QFileInfo::exists(dest));
        EXPECT_FALSE(log().contains("No longer a reparse point: " + source)) << log().toStdString();
    }
}

// Share entries with the share tables filled by the test and a stand-in "net" that records what
// it is asked and answers as Samba would.
class Shares : public CopyPhaseFixture {
protected:
    void SetUp() override {
        CopyPhaseFixture::SetUp();
        calls_ = dir_.filePath("net-calls");
        const QString net = dir_.filePath("net");
        // The arguments after "-s <conf> usershare", one call a line.
        WriteTestFile(net, "#!/bin/sh\nshift 3\necho \"$@\" >> '" + calls_.toUtf8() + "'\n");
        QFile::setPermissions(net, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetNetProgram(net);
        SetShareConfiguration(dir_.filePath("smb.conf"), dir_.filePath("usershares"));
        TShareInfo502 docs, old;
        docs.NetName = "docs";
        docs.Remark = "Docs";
        docs.Path = left + "/docs";
        old.NetName = "old";
        old.Remark = "Old";
        old.Path = right + "/old";
        run.LeftShareInfo = {docs};
        run.RightShareInfo = {old};
    }
    void TearDown() override {
        SetNetProgram(QString());
        SetShareConfiguration(QString(), QString());
        CopyPhaseFixture::TearDown();
    }
    QString calls() const { return QString::fromUtf8(ReadTestFile(calls_)); }
    TFileListEntry* share(TSides sides, TCopyMode mode, int64_t leftNumber, int64_t rightNumber) {
        TFileListEntry* e = add(QString(), "share", sides, mode);
        e->Flags |= IsShare;
        e->LeftSize = leftNumber;
        e->RightSize = rightNumber;
        return e;
    }

    QString calls_;
};

TEST_F(Shares, ALeftShareIsCreatedOnTheRightOnly) {
    run.RightToLeft = true;  // a two-way profile
    share(onLeft, cmLeftToRight, 1, 0);
    pathsOf(0);
    run.ProcessShareEntry(0, (*run.FileList)[0]);
    EXPECT_EQ(run.CopyPhase->ResultCode, 0);
    EXPECT_TRUE(calls().contains("add docs")) << calls().toStdString();
    EXPECT_EQ(run.SR->FilesCopiedL2R, 1);
    EXPECT_EQ(run.SR->FilesCopiedR2L, 0);
}

TEST_F(Shares, ADeletedShareGoesFromTheSideThatIsCopiedTo) {
    share(onRight, cmDelete, 0, 1);
    pathsOf(0);
    run.ProcessShareEntry(0, (*run.FileList)[0]);
    EXPECT_TRUE(calls().contains("delete old")) << calls().toStdString();
    EXPECT_FALSE(calls().contains("docs"));
}

TEST_F(Shares, AShareNumberNoTableCanHoldFailsTheEntry) {
    run.RunningUnattended = true;
    struct TCase {
        int64_t Number;
        bool Fails;
    };
    const TCase cases[] = {{100001, true}, {0, true}, {2, false}};  // 2: a valid number beyond this table
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Number);
        share(onLeft, cmLeftToRight, c.Number, 0);
        const int32_t i = int32_t(run.FileList->size() - 1);
        pathsOf(i);
        run.ProcessShareEntry(i, (*run.FileList)[i]);
        EXPECT_EQ(run.CopyPhase->ResultCode != 0, c.Fails);
    }
    EXPECT_FALSE(calls().contains("add")) << calls().toStdString();
}

}  // namespace
