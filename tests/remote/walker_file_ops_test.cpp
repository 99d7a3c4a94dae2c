// The remote walker's operations on single items over the back-end double: sizes and existence
// (direct enquiries and listings), deleting, making folder paths once per profile, renaming and
// moving, the free space of the store, and a run whose right side is such a store.
#include "backend_double.h"
#include "walker_sides.h"

#include "prep/prep_test_profile.h"
#include "run/run_test_host.h"

#include "remote/remote_settings.h"
#include "remote/sync_ftp_traverser.h"
#include "traversal/local_folder_traverse.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

void noSleep(int32_t) {}

class WalkerFileOps : public ::testing::Test {
protected:
    void SetUp() override {
        tSyncFTPTraverser::SetRetrySleep(&noSleep);
        savedRetries = FTPRetries;
        FTPRetries = 2;
    }
    void TearDown() override {
        tSyncFTPTraverser::SetRetrySleep(nullptr);
        FTPRetries = savedRetries;
    }

    // A connected walker of method 0 over a new double seeded by Seed; Profile may be nullptr.
    std::unique_ptr<tSyncFTPTraverser> walker(tSyncProfileBase* Profile = nullptr) {
        auto w = std::make_unique<tSyncFTPTraverser>(0, Profile);
        server(*w).Connected = true;
        return w;
    }
    static TBackendDouble& server(tSyncFTPTraverser& w) { return *dynamic_cast<TBackendDouble*>(w.dmSyncFTP); }

    TBackendDoubles doubles{{0, 7}};
    int32_t savedRetries = 2;
};

// The cases of this fixture stay on the double where they script a refusal, a lost answer or a
// missing command, count one walker's calls among several, or play a server that refuses to rename
// onto a file; the cases a real server shows as well run over both servers in WalkerFileOpsOnServers
// below.

// ---- Making folder paths

TEST_F(WalkerFileOps, MakesTheMissingFoldersOfAPathOnceForAllWalkersOfAProfile) {
    doubles.Seed = [](TBackendDouble& d) { d.AddFolder(QStringLiteral("/a")); };
    TTestPrep profile;
    auto first = walker(&profile);
    int32_t counter = 3;
    EXPECT_TRUE(first->MakeSurePathExists(QStringLiteral("/a/b/c"), counter, false, false));
    EXPECT_EQ(counter, 5);
    EXPECT_EQ(server(*first).CallCounts.value(QStringLiteral("mkdir")), 2);
    EXPECT_TRUE(server(*first).Tree.count(QStringLiteral("/a/b/c")));

    // Another walker of the profile (a copier's) knows the folder is there.
    auto second = walker(&profile);
    counter = 0;
    EXPECT_TRUE(second->MakeSurePathExists(QStringLiteral("/a/b/c"), counter, false, false));
    EXPECT_TRUE(second->FTPMakeSurePathExists(QStringLiteral("/a/b/c/file.txt"), counter, true, false));
    EXPECT_EQ(counter, 0);
    EXPECT_TRUE(server(*second).Calls.isEmpty()) << server(*second).Calls.join(u',').toStdString();

    // A walker without a run remembers nothing: it asks its server, which has no /a/b yet.
    auto alone = walker();
    counter = 0;
    EXPECT_TRUE(alone->MakeSurePathExists(QStringLiteral("/a/b/c"), counter, false, false));
    EXPECT_EQ(counter, 2);
}

TEST_F(WalkerFileOps, AFolderMadeOnOneSidesServerIsStillMadeOnTheOtherSidesServer) {
    doubles.Seed = [](TBackendDouble& d) { d.AddFolder(QStringLiteral("/a")); };
    TTestPrep profile;
    auto left = walker(&profile);
    left->BasePath = QStringLiteral("ftp://one.example/a");
    auto right = walker(&profile);
    right->BasePath = QStringLiteral("sftp://two.example/a");
    int32_t counter = 0;
    EXPECT_TRUE(left->MakeSurePathExists(QStringLiteral("/a/b"), counter, false, false));
    EXPECT_TRUE(right->MakeSurePathExists(QStringLiteral("/a/b"), counter, false, false));
    EXPECT_EQ(counter, 2);
    EXPECT_TRUE(server(*right).Tree.count(QStringLiteral("/a/b")));
}

TEST_F(WalkerFileOps, PathsThatNameNoFolderToMakeAnswerAtOnce) {
    auto w = walker();
    int32_t counter = 0;
    for (const char* path : {"", "/"}) EXPECT_TRUE(w->FTPMakeSurePathExists(QString::fromLatin1(path), counter, false, false));
    EXPECT_TRUE(w->FTPMakeSurePathExists(QStringLiteral("/file.txt"), counter, true, false));
    EXPECT_TRUE(w->FTPMakeSurePathExists(QStringLiteral("ftp://host/file.txt"), counter, true, false));
    EXPECT_EQ(counter, 0);
    EXPECT_TRUE(server(*w).Calls.isEmpty()) << server(*w).Calls.join(u',').toStdString();
}

TEST_F(WalkerFileOps, AFolderTheServerRefusesIsAFailureOrAnException) {
    auto w = walker();
    server(*w).FailOn(QStringLiteral("mkdir"), 0, [] { throw EZQFTPProtocolReplyError(QStringLiteral("553 Not allowed")); });
    int32_t counter = 0;
    EXPECT_FALSE(w->FTPMakeSurePathExists(QStringLiteral("/new/sub"), counter, false, false));
    EXPECT_THROW(w->FTPMakeSurePathExists(QStringLiteral("/new/sub"), counter, false, true), EZQFTPError);
    EXPECT_EQ(counter, 0);
    EXPECT_TRUE(w->RetryAfterNoSuchFile);
}

// ---- Deleting

TEST_F(WalkerFileOps, DeleteAnswersWhetherTheFileIsGoneAndWhetherItWasThere) {
    struct Case {
        const char* what;
        bool seeded;
        std::function<void(TBackendDouble&)> script;
        int32_t flags;
        bool result;
        bool existed;
        bool stillThere;
    };
    const auto refuseAlways = [](TBackendDouble& d) {
        d.Raise<EZQFTPProtocolReplyError>(QStringLiteral("delete"), 0, QStringLiteral("550 Permission denied"));
    };
    const Case cases[] = {
        {"deleted", true, nullptr, 0, true, true, false},
        {"the server says there is no such file", false, nullptr, 0, true, false, false},
        {"refused, and the file is still listed", true, refuseAlways, 0, false, false, true},
        {"the answer was lost, and the file is gone",
         true,
         [](TBackendDouble& d) {
             d.FailOn(QStringLiteral("delete"), 1, [&d] {
                 d.Tree.erase(QStringLiteral("/x/a.txt"));
                 throw EZQFTPReadTimeout(QStringLiteral("Read timed out"));
             });
         },
         0, true, false, false},
        {"refused, without the check afterwards", true, refuseAlways, 0x2, false, false, true},
        {"refused, and the folder can no longer be listed",
         true,
         [refuseAlways](TBackendDouble& d) {
             refuseAlways(d);
             d.Raise<EZQFTPProtocolReplyError>(QStringLiteral("list"), 0, QStringLiteral("451 Local error"));
             d.Raise<EZQFTPProtocolReplyError>(QStringLiteral("size"), 0, QStringLiteral("451 Local error"));
         },
         0, false, false, true},
    };
    for (const Case& c : cases) {
        doubles.Seed = [&c](TBackendDouble& d) {
            d.AddFolder(QStringLiteral("/x"));
            if (c.seeded) d.AddFile(QStringLiteral("/x/a.txt"), "data");
            if (c.script) c.script(d);
        };
        auto w = walker();
        w->FTPSettings.FTPFlags = c.flags;
        bool existed = !c.existed;
        EXPECT_EQ(w->DeleteFile(QStringLiteral("ftp://host/x/a.txt"), existed), c.result) << c.what;
        EXPECT_EQ(existed, c.existed) << c.what;
        EXPECT_EQ(server(*w).Tree.count(QStringLiteral("/x/a.txt")) == 1, c.stillThere) << c.what;
        if (c.result) EXPECT_TRUE(w->LastFTPError.isEmpty()) << c.what;
        else EXPECT_FALSE(w->LastFTPError.isEmpty()) << c.what;
        EXPECT_TRUE(server(*w).Calls.contains(QStringLiteral("delete a.txt"))) << c.what;
    }
}

TEST_F(WalkerFileOps, ADeleteWithoutAConnectionIsNoSuccess) {
    doubles.Seed = [](TBackendDouble& d) {
        d.AddFolder(QStringLiteral("/x"));
        d.AddFile(QStringLiteral("/x/a.txt"), "data");
        d.FailOn(QStringLiteral("delete"), 0, [&d] {
            d.Connected = false;
            throw EZQFTPSocketError(QStringLiteral("Socket Error # 10054"));
        });
        d.Raise<EZQFTPNotConnected>(QStringLiteral("connect"), 0, QStringLiteral("Connection refused"));
    };
    auto w = walker();
    bool existed = true;
    EXPECT_FALSE(w->DeleteFile(QStringLiteral("/x/a.txt"), existed));
    EXPECT_FALSE(existed);
    EXPECT_TRUE(w->LastFTPError.contains(QLatin1String("SOCKET")));
}

// ---- Sizes and existence

TEST_F(WalkerFileOps, AListingThatFindsWhatTheDirectEnquiryMissedIsUsedForTheRestOfTheConnection) {
    doubles.Seed = [](TBackendDouble& d) {
        d.AddFolder(QStringLiteral("/d"));
        d.AddFile(QStringLiteral("/d/a.txt"), "12345");
        d.AddFile(QStringLiteral("/d/b.txt"), "123");
        d.Raise<EZQFTPProtocolReplyError>(QStringLiteral("size"), 1, QStringLiteral("500 Unknown command"));
    };
    auto w = walker();
    EXPECT_EQ(w->FileSize(QStringLiteral("/d/a.txt"), 0), 5);
    EXPECT_EQ(w->FileSize(QStringLiteral("/d/b.txt"), 0), 3);
    EXPECT_EQ(server(*w).CallCounts.value(QStringLiteral("size")), 1);
    EXPECT_GE(server(*w).CallCounts.value(QStringLiteral("list")), 2);
}

TEST_F(WalkerFileOps, AfterFiveConfirmedDirectFailuresADirectFailureAnswersWithoutListing) {
    doubles.Seed = [](TBackendDouble& d) {
        d.AddFolder(QStringLiteral("/d"));
        d.Raise<EZQFTPProtocolReplyError>(QStringLiteral("size"), 0, QStringLiteral("500 Unknown command"));
    };
    auto w = walker();
    TBackendDouble& d = server(*w);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(w->FileSize(QStringLiteral("/d/none.txt"), 0), -1);
    EXPECT_EQ(w->DirectSIZEFailCount, 5);
    EXPECT_EQ(w->ListSizeFailCount, 5);
    const int listings = d.CallCounts.value(QStringLiteral("list"));
    EXPECT_GE(listings, 5);
    EXPECT_EQ(w->FileSize(QStringLiteral("/d/none.txt"), 0), -1);
    EXPECT_EQ(d.CallCounts.value(QStringLiteral("size")), 6);
    EXPECT_EQ(d.CallCounts.value(QStringLiteral("list")), listings);
}

TEST_F(WalkerFileOps, AListedNameMatchesOnlyInItsExactCase) {
    doubles.Seed = [](TBackendDouble& d) {
        d.AddFolder(QStringLiteral("/d"));
        d.AddFile(QStringLiteral("/d/File.txt"), "12345");
        d.Raise<EZQFTPProtocolReplyError>(QStringLiteral("size"), 0, QStringLiteral("500 Unknown command"));
    };
    auto w = walker();
    EXPECT_FALSE(w->FileExists(QStringLiteral("/d/file.txt"), false, 0));
    EXPECT_TRUE(w->FileExists(QStringLiteral("/d/File.txt"), false, 0));
}

// ---- Renaming

TEST_F(WalkerFileOps, AFailedRenameAnswersFalseWithTheReason) {
    doubles.Seed = [](TBackendDouble& d) {
        d.AddFolder(QStringLiteral("/x"));
        d.AddFile(QStringLiteral("/x/old.txt"), "1");
        d.AddFile(QStringLiteral("/x/new.txt"), "2");
    };
    auto w = walker();
    EXPECT_FALSE(w->RenameFileEx(QStringLiteral("/x/old.txt"), QStringLiteral("new.txt"), nullptr, nullptr));
    EXPECT_EQ(w->ErrorMsg, QStringLiteral("550 Rename refused"));
    EXPECT_EQ(server(*w).Tree.at(QStringLiteral("/x/new.txt")).Data, "2");

    EXPECT_FALSE(w->RenameFileEx(QStringLiteral("/"), QStringLiteral("new"), nullptr, nullptr));
    EXPECT_TRUE(w->ErrorMsg.startsWith(QLatin1String("Invalid rename arguments: \""))) << w->ErrorMsg.toStdString();
    EXPECT_THROW(w->ZQRename(QStringLiteral("/x/old.txt"), QStringLiteral("new.txt"), nullptr, nullptr), EZQFTPError);
}

TEST_F(WalkerFileOps, ZQRenameTriesOnceMoreAfterAFailure) {
    doubles.Seed = [](TBackendDouble& d) {
        d.AddFolder(QStringLiteral("/x"));
        d.AddFile(QStringLiteral("/x/old.txt"), "1");
        d.Raise<EZQFTPReadTimeout>(QStringLiteral("rename"), 1, QStringLiteral("Read timed out"));
    };
    auto w = walker();
    EXPECT_NO_THROW(w->ZQRename(QStringLiteral("/x/old.txt"), QStringLiteral("new.txt"), nullptr, nullptr));
    EXPECT_EQ(server(*w).CallCounts.value(QStringLiteral("rename")), 2);
    EXPECT_TRUE(server(*w).Tree.count(QStringLiteral("/x/new.txt")));
}

TEST_F(WalkerFileOps, FilesAreRenamedOnlyWhereFoldersCanBe) {
    doubles.Seed = [](TBackendDouble& d) {
        d.AddFolder(QStringLiteral("/x"));
        d.AddFile(QStringLiteral("/x/a.txt"), "1");
    };
    auto w = walker();
    EXPECT_TRUE(w->CanRename());
    EXPECT_FALSE(w->CanRenameFolders());
    EXPECT_EQ(w->RenameFile(QStringLiteral("/x/a.txt"), QStringLiteral("b.txt")), rrOtherError);
    EXPECT_EQ(server(*w).CallCounts.value(QStringLiteral("rename")), 0);
    server(*w).CanRenameFolders = true;
    EXPECT_TRUE(w->CanRenameFolders());
    EXPECT_EQ(w->RenameFile(QStringLiteral("/x/a.txt"), QStringLiteral("b.txt")), rrOK);
    EXPECT_TRUE(server(*w).Tree.count(QStringLiteral("/x/b.txt")));
}

// ---- Capabilities and free space

TEST_F(WalkerFileOps, CapabilitiesFollowTheBackEndAndTheMethod) {
    auto ftp = walker();
    auto web = std::make_unique<tSyncFTPTraverser>(7, nullptr);
    EXPECT_FALSE(ftp->isHTTP());
    EXPECT_TRUE(web->isHTTP());
    EXPECT_FALSE(ftp->ShouldCheckEvenApparentlyAbsentFolders());
    EXPECT_TRUE(web->ShouldCheckEvenApparentlyAbsentFolders());
    EXPECT_FALSE(ftp->SettingTimeStamp(true));
    server(*ftp).CanResume = true;
    EXPECT_TRUE(ftp->CanResume());
    EXPECT_TRUE(ftp->CanDeleteFolders());
    ftp->ChDirAllowed = false;
    EXPECT_FALSE(ftp->CanDeleteFolders());
}

TEST_F(WalkerFileOps, KnownFreeSpaceFollowsWhatCopiesUseAndUnknownStaysUnknown) {
    struct Case {
        int64_t known;
        int64_t by;
        int64_t after;
    };
    const Case cases[] = {{-1, -300, -1}, {1000, -300, 700}, {1000, 250, 1250}, {100, -300, 0}, {0, 50, 50}};
    auto w = walker();
    for (const Case& c : cases) {
        w->dmSyncFTP->FreeSpace = c.known;
        w->AdjustFreeSpace(c.by);
        EXPECT_EQ(w->dmSyncFTP->FreeSpace, c.after) << c.known << " by " << c.by;
    }
    server(*w).Free = 4096;
    EXPECT_EQ(w->GetFreeSpace(), 4096);
}

// ---- A run whose right side is a remote store

class RemoteRightSide : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        tSyncFTPTraverser::SetRetrySleep(&noSleep);
    }
    void TearDown() override {
        tSyncFTPTraverser::SetRetrySleep(nullptr);
        RunFixture::TearDown();
    }
    TBackendDoubles doubles{{0}};
};

TEST_F(RemoteRightSide, AMissingBaseIsMadeOnTheServerAndItsFreeSpaceIsTheServers) {
    TTestRun run(QStringLiteral("R"));
    run.LeftToRight = true;
    run.RightToLeft = false;
    run.RunningUnattended = true;
    const QString left = dir_.filePath(QStringLiteral("left"));
    QDir().mkpath(left);
    run.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
    run.RightTraverser = std::make_unique<tSyncFTPTraverser>(0, &run);
    run.TrueRightTraverser = run.RightTraverser.get();
    TBackendDouble& server = *doubles.Last();
    server.Connected = true;

    QString l = left, r = QStringLiteral("ftp://host/backup/daily");
    EXPECT_TRUE(run.CheckFolderExistences(l, r, false));
    EXPECT_TRUE(server.Tree.count(QStringLiteral("/backup/daily")));
    EXPECT_EQ(server.CallCounts.value(QStringLiteral("mkdir")), 2);
    EXPECT_TRUE(run.RightIsTotallyNew);

    // Folders below the base are made through the side's remote walker as well.
    int32_t counter = 0;
    EXPECT_TRUE(run.SyncMakeSurePathExists(QStringLiteral("ftp://host/backup/daily/sub"), counter, true, true));
    EXPECT_EQ(counter, 1);
    EXPECT_TRUE(server.Tree.count(QStringLiteral("/backup/daily/sub")));

    server.Free = 5000;
    EXPECT_EQ(run.RemoteFreeSpace(run.RightTraverser.get()), 5000);
    run.CheckFreeSpace = true;
    run.LeaveSpaceOnRight = 1000;
    EXPECT_TRUE(run.CheckFreeSpaceRight(r + QStringLiteral("/f.bin"), 4000));
    EXPECT_FALSE(run.CheckFreeSpaceRight(r + QStringLiteral("/f.bin"), 4001));
    server.Free = -1;
    EXPECT_EQ(run.RemoteFreeSpace(run.RightTraverser.get()), -1);
    EXPECT_TRUE(run.CheckFreeSpaceRight(r + QStringLiteral("/f.bin"), 1000000));
}

TEST_F(RemoteRightSide, ASideReadFromAWebSiteIsAWebSource) {
    TBackendDoubles web{{7}};
    for (const int32_t method : {0, 7}) {
        TTestRun run(QStringLiteral("R"));
        run.RunningUnattended = true;
        const QString left = dir_.filePath(QStringLiteral("left"));
        QDir().mkpath(left);
        run.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
        run.RightTraverser = std::make_unique<tSyncFTPTraverser>(method, &run);
        run.TrueRightTraverser = run.RightTraverser.get();
        static_cast<TBackendDouble*>(static_cast<tSyncFTPTraverser*>(run.RightTraverser.get())->dmSyncFTP)->Connected =
            true;
        QString l = left, r = QStringLiteral("http://host/site");
        run.AdditionalPreparationsBeforeBuildingTheFileList(false, l, r, false);
        EXPECT_EQ(run.RightIsHTTP, method == 7) << method;
        EXPECT_FALSE(run.LeftIsHTTP);
    }
}

// ---- The same operations over the double and over proftpd

template <class TSide>
class WalkerFileOpsOnServers : public WalkerSideSuite<TSide> {
protected:
    void SetUp() override {
        WalkerSideSuite<TSide>::SetUp();
        if (!this->IsSkipped() && !this->HasFatalFailure()) this->start();
    }
};
TYPED_TEST_SUITE(WalkerFileOpsOnServers, walkersides::Sides, walkersides::SideNames);

TYPED_TEST(WalkerFileOpsOnServers, DeleteAnswersWhetherTheFileIsGoneAndWhetherItWasThere) {
    struct Case {
        const char* what;
        bool seeded;
    };
    const Case cases[] = {{"deleted", true}, {"the server says there is no such file", false}};
    tSyncFTPTraverser& w = this->walker();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        this->side.SeedFolder(QStringLiteral("x"));
        if (c.seeded) this->side.Seed(QStringLiteral("x/a.txt"), "data", 1600000000);
        this->side.ClearCalls();
        bool existed = !c.seeded;
        EXPECT_TRUE(w.DeleteFile(this->side.Url(QStringLiteral("x/a.txt")), existed));
        EXPECT_EQ(existed, c.seeded);
        EXPECT_FALSE(this->side.Has(QStringLiteral("x/a.txt")));
        EXPECT_TRUE(w.LastFTPError.isEmpty()) << w.LastFTPError.toStdString();
        EXPECT_TRUE(this->side.Calls().contains(QStringLiteral("delete a.txt")))
            << this->side.Calls().join(u'|').toStdString();
    }
}

TYPED_TEST(WalkerFileOpsOnServers, SizesAndExistenceComeFromTheDirectEnquiry) {
    this->side.SeedFolder(QStringLiteral("d/sub"));
    this->side.Seed(QStringLiteral("d/a.txt"), "12345", 1600000000);
    this->side.ClearCalls();
    tSyncFTPTraverser& w = this->walker();
    EXPECT_EQ(w.FileSize(this->side.Url(QStringLiteral("d/a.txt")), 0), 5);
    EXPECT_TRUE(w.FileExists(this->side.Url(QStringLiteral("d/a.txt")), true, 0));
    EXPECT_EQ(w.LastFileAttributes, 0u);
    EXPECT_EQ(w.LastSize, 5);
    EXPECT_EQ(this->side.Calls({QStringLiteral("list")}), QStringList()) << this->side.Calls().join(u'|').toStdString();
    // A folder (a real server gives no size for one, and its refusal is confirmed by a listing).
    EXPECT_TRUE(w.FileExists(this->side.Url(QStringLiteral("d/sub")), true, 0));
    EXPECT_EQ(w.LastFileAttributes, 16u);
    // A file the server lacks (a real server's refusal is confirmed by a listing).
    EXPECT_EQ(w.FileSize(this->side.Url(QStringLiteral("d/none.txt")), 0), -1);
    EXPECT_FALSE(w.FileExists(this->side.Url(QStringLiteral("d/none.txt")), false, 0));
}

TYPED_TEST(WalkerFileOpsOnServers, FoldersAreEnteredToTellWhetherTheyExist) {
    this->side.SeedFolder(QStringLiteral("d"));
    tSyncFTPTraverser& w = this->walker();
    EXPECT_TRUE(w.DirectoryExists(this->side.Url(QStringLiteral("d")), false));
    EXPECT_FALSE(w.DirectoryExists(this->side.Url(QStringLiteral("e")), true));
    EXPECT_EQ(w.InOutRes, 3);
}

TYPED_TEST(WalkerFileOpsOnServers, ARenameWithinTheFolderSendsTwoNamesAMoveTheWholeNewPath) {
    this->side.SeedFolder(QStringLiteral("y"));
    this->side.Seed(QStringLiteral("x/old.txt"), "1", 1600000000);
    this->side.Seed(QStringLiteral("x/two.txt"), "2", 1600000000);
    this->side.ClearCalls();
    tSyncFTPTraverser& w = this->walker();
    EXPECT_TRUE(w.RenameFileEx(this->side.Url(QStringLiteral("x/old.txt")), QStringLiteral("new.txt"), nullptr, nullptr));
    EXPECT_EQ(this->side.Calls({QStringLiteral("rename")}), QStringList{QStringLiteral("rename old.txt -> new.txt")});
    EXPECT_EQ(this->side.Calls({QStringLiteral("cwd")}).last(), QStringLiteral("cwd x"));
    EXPECT_EQ(this->side.Content(QStringLiteral("x/new.txt")), QByteArray("1"));

    EXPECT_TRUE(w.RenameFileEx(this->side.Url(QStringLiteral("x/two.txt")), this->side.ServerPath(QStringLiteral("y/new.txt")),
                               nullptr, nullptr))
        << w.ErrorMsg.toStdString() << " / " << this->side.Calls().join(u'|').toStdString();
    EXPECT_EQ(this->side.Calls({QStringLiteral("rename")}).last(), QStringLiteral("rename two.txt -> y/new.txt"));
    EXPECT_EQ(this->side.Content(QStringLiteral("y/new.txt")), QByteArray("2"));
    EXPECT_FALSE(this->side.Has(QStringLiteral("x/two.txt")));
}

}  // namespace
