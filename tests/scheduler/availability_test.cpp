// The availability step of a monitor pass: which folders are tested, which missing ones are made
// and which never, the connections it makes, and when it asks for an immediate new pass.
#include "platform/fake_share_mounter.h"
#include "platform/volumes.h"
#include "scheduler/availability.h"

#include "test_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Runs TAvailabilityState against an invented system: a temporary folder holds a mount table, a
// list of mounted volumes and the folders they name, and a fake mounter records connection
// requests. The tests set paths and flags on a state, let DetermineLookForPaths settle which
// folder stands for a side, then call MakeConnections or CheckAvailability and read the outcome
// from the state's fields. SetUp points the platform code at the invented tables through settings
// that outlive a test, so TearDown clears them. The last test needs none of this and covers
// closing the monitor handles.
class Availability : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The tables and the expected results are built from this string, so it must be the
        // resolved spelling even where the temporary folder is reached through a symbolic link.
        root = QFileInfo(dir.path()).canonicalFilePath();
        QDir().mkpath(root + QStringLiteral("/side"));
        // Two configured mount points whose folders are there; only "mounted" has its volume.
        QDir().mkpath(root + QStringLiteral("/mnt/share"));
        QDir().mkpath(root + QStringLiteral("/mnt/mounted"));
        // Only the parent of the removable volumes is made. USB will be listed as mounted and
        // STICK nowhere, which is the sole difference between those two names.
        QDir().mkpath(root + QStringLiteral("/media/ann"));
        const QByteArray r = QFile::encodeName(root);
        WriteTestFile(root + QStringLiteral("/fstab"), "//srv/data " + r + "/mnt/share cifs user,noauto 0 0\n" +
                                                           "/dev/sdb1 " + r + "/mnt/mounted ext4 defaults 0 2\n");
        // mnt/share is in fstab but not here, which makes it the configured but unmounted volume.
        WriteTestFile(root + QStringLiteral("/mountinfo"), "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                                           "40 27 8:17 / " + r + "/mnt/mounted rw - ext4 /dev/sdb1 rw\n"
                                                           "41 27 8:33 / " + r + "/media/ann/USB rw - vfat /dev/sdc1 rw\n");
        SetFstabPath(root + QStringLiteral("/fstab"));
        // This folder is never created; naming it keeps the machine's own mount units out of the
        // results.
        SetMountUnitFolder(root + QStringLiteral("/units"));
        SetMountInfoPath(root + QStringLiteral("/mountinfo"));
        SetRemovableMediaRoots({root + QStringLiteral("/media")});
    }
    void TearDown() override {
        SetFstabPath(QString());
        SetMountUnitFolder(QString());
        SetMountInfoPath(QString());
        SetRemovableMediaRoots({});
    }
    QString path(const char* sub) const { return root + QString::fromUtf8(sub); }

    QTemporaryDir dir;
    QString root;
    TFakeShareMounter mounter;
    // Declared after mounter because it is given its address: members are destroyed in reverse
    // order, so this one goes first.
    TScopedShareMounter scoped{&mounter};
};

TEST_F(Availability, MissingFoldersAreMadeOnlyOnAReachableVolume) {
    // Error 3 goes with the unavailable rows and 0 with the others. A side that is not needed
    // counts as available although its folder is neither there nor made.
    const struct {
        const char* what;
        QString left;
        bool needed;
        bool available;
        int64_t error;
        bool thereAfter;
    } cases[] = {
        {"an existing folder", path("/side"), true, true, 0, true},
        {"a missing subfolder of a reachable folder", path("/side/new/deeper"), true, true, 0, true},
        {"a missing folder on a mounted volume", path("/mnt/mounted/new"), true, true, 0, true},
        {"a missing folder below an unmounted mount point", path("/mnt/share/sub"), true, false, 3, false},
        {"the unmounted mount point's own empty folder", path("/mnt/share"), true, false, 3, true},
        {"a missing removable volume's folder", path("/media/ann/STICK/x"), true, false, 3, false},
        {"a missing folder on a mounted removable volume", path("/media/ann/USB/x"), true, true, 0, true},
        {"a side that is not needed", path("/mnt/share/other"), false, true, 0, false},
        {"a remote side", QStringLiteral("ftp://srv/x"), true, true, 0, false},
        {"no path", QString(), true, true, 0, false},
    };
    for (const auto& c : cases) {
        // The state is new for each row but the folder tree is shared, so each row uses a path of
        // its own.
        TAvailabilityState s;
        // With changes watched, the whole path is looked for. Otherwise /mnt/share/sub could be
        // cut back to /mnt/share, and no row would test the subfolder itself.
        s.MonitorChanges = true;
        s.Path1 = c.left;
        s.Path2 = path("/side");
        s.DetermineLookForPaths();
        EXPECT_EQ(s.lookforpath1, c.left) << c.what;
        // The first argument says whether side 1 is needed, the second side 2. Side 2 exists
        // throughout, so Available2 must stay true whatever happens to side 1.
        s.CheckAvailability(c.needed, true);
        EXPECT_EQ(s.Available1, c.available) << c.what;
        EXPECT_EQ(s.AvailabilityError1, c.error) << c.what;
        EXPECT_TRUE(s.Available2) << c.what;
        // The remote and the empty path have no local folder to look at.
        if (c.left.startsWith(u'/')) {
            EXPECT_EQ(QFileInfo(c.left).isDir(), c.thereAfter) << c.what;
        }
        EXPECT_FALSE(s.ImmediateStartOver) << c.what;
    }
    // The row looked only at STICK/x; making that path would have left its parent behind as well.
    EXPECT_FALSE(QFileInfo::exists(path("/media/ann/STICK"))) << "no folder made in a removable volume's place";
}

TEST_F(Availability, AvailabilityOnlyTestsTheVolumeOfThePath) {
    // A path is cut back to its volume only if changes are not watched and the main window exists:
    // /mnt/share/deep/er becomes /mnt/share. The fifth and sixth rows each turn one of these
    // conditions round and keep the whole path.
    const struct {
        const char* what;
        QString path;
        bool monitorChanges;
        bool windowExists;
        QString lookFor;
    } cases[] = {
        {"deep in a configured mount point", path("/mnt/share/deep/er"), false, true, path("/mnt/share")},
        {"deep in a mounted volume", path("/mnt/mounted/x"), false, true, path("/mnt/mounted")},
        {"deep in a removable volume's place", path("/media/ann/STICK/a/b"), false, true, path("/media/ann/STICK")},
        {"a share's folder", QStringLiteral("\\\\srv\\data\\deep\\er"), false, true, QStringLiteral("\\\\srv\\data")},
        {"watching changes", path("/mnt/share/deep/er"), true, true, path("/mnt/share/deep/er")},
        {"the program ending", path("/mnt/share/deep/er"), false, false, path("/mnt/share/deep/er")},
        {"a remote side", QStringLiteral("ftp://srv/a/b"), false, true, QStringLiteral("ftp://srv/a/b")},
    };
    for (const auto& c : cases) {
        TAvailabilityState s;
        s.MonitorChanges = c.monitorChanges;
        const bool exists = c.windowExists;
        s.MainWindowExists = [exists] { return exists; };
        s.Path1 = c.path;
        s.DetermineLookForPaths();
        EXPECT_EQ(s.lookforpath1, c.lookFor) << c.what;
        EXPECT_EQ(s.path1afterenvrep, c.path) << c.what;
        EXPECT_FALSE(s.path1hasenvvars) << c.what;
        EXPECT_TRUE(s.lookforpath1withbs.startsWith(c.lookFor)) << c.what;
        // Exactly one character is added: the 10 characters of \\srv\data become 11. Which
        // separator it is stays open, so share and local rows use the same check.
        EXPECT_EQ(s.lookforpath1withbs.size(), c.lookFor.size() + 1) << c.what;
    }
    // Only the volume's presence counts: a missing folder deep in an unmounted share is not made.
    TAvailabilityState s;
    s.Path1 = path("/mnt/share/deep/er");
    s.DetermineLookForPaths();
    s.CheckAvailability(true, false);
    EXPECT_FALSE(s.Available1);
    EXPECT_FALSE(QFileInfo::exists(path("/mnt/share/deep")));
}

TEST_F(Availability, ConnectionsAreMadeWhereAskedAndNotYetMade) {
    // Code 53 still leaves NW1OK set; whether the share is really there is for CheckAvailability
    // to find out. Code 85 leaves it unset.
    const struct {
        const char* what;
        bool make;
        bool made;
        const char* staleName;
        int code;
        int calls;
        bool nwOk;
    } cases[] = {
        {"asked for", true, false, "", 0, 1, true},
        {"asked for, a stale name", true, false, "/old", 0, 1, true},
        {"unreachable", true, false, "", 53, 1, true},
        {"a mount point holding another share", true, false, "", 85, 1, false},
        {"made already", true, true, "", 0, 0, true},
        {"not asked for", false, false, "", 0, 0, false},
    };
    for (const auto& c : cases) {
        // All rows use one mounter, so calls and connections left by the row before would distort
        // the count.
        mounter.ConnectCalls.clear();
        mounter.Connected.clear();
        mounter.ConnectResults = {c.code};
        TAvailabilityState s;
        s.MonitorChanges = true;
        // DetermineLookForPaths is deliberately not called here: lookforpath1 can then be filled
        // only by MakeConnections.
        s.Path1 = path("/mnt/share/docs");
        s.Connection1.MakeConnection = c.make;
        s.Connection1.NetworkPath = QStringLiteral("\\\\srv\\data");
        s.Connection1.Username = QStringLiteral("ann");
        s.Connection1.Password = QStringLiteral("pw");
        s.Connection1.DisconnectName = QString::fromUtf8(c.staleName);
        s.NW1OK = c.made;
        s.MakeConnections();
        EXPECT_EQ(mounter.ConnectCalls.size(), c.calls) << c.what;
        EXPECT_EQ(s.NW1OK, c.nwOk) << c.what;
        if (c.calls) {
            // The connection is made at the mount point that fstab lists for //srv/data, not at
            // the docs folder below it, and that name replaces a stale one.
            EXPECT_EQ(mounter.ConnectCalls[0].LocalName, path("/mnt/share")) << c.what;
            EXPECT_EQ(s.Connection1.DisconnectName, path("/mnt/share")) << c.what;
            // The paths are resolved again after a connection that did not fail for good.
            EXPECT_EQ(s.lookforpath1.isEmpty(), !c.nwOk) << c.what;
        }
    }
}

// A connection that reports success while the share is still not there is made again in the
// next pass, which starts at once unless this pass began that way.
TEST_F(Availability, ALostConnectionIsMadeAgainInAnImmediateNewPass) {
    for (const bool justStartedOver : {false, true}) {
        // MakeConnections accepts this code as done, yet the share stays out of the mount list, so
        // the loss shows only in CheckAvailability.
        mounter.ConnectResults = {53};
        TAvailabilityState s;
        s.MonitorChanges = true;
        s.Path1 = path("/mnt/share/docs");
        s.Path2 = path("/side");
        s.Connection1.MakeConnection = true;
        s.Connection1.NetworkPath = QStringLiteral("\\\\srv\\data");
        s.Connection1.Username = QStringLiteral("ann");
        s.Connection1.Password = QStringLiteral("pw");
        s.NW2OK = true;
        s.JustImmediateStartOvered = justStartedOver;
        s.DetermineLookForPaths();
        s.MakeConnections();
        // The flag must be set at this point, or finding it cleared further down would prove
        // nothing.
        ASSERT_TRUE(s.NW1OK);
        s.CheckAvailability(true, true);
        EXPECT_FALSE(s.Available1);
        EXPECT_EQ(s.AvailabilityError1, 3);
        // A cleared flag and an empty name put side 1 back to the state from which MakeConnections
        // connects.
        EXPECT_FALSE(s.NW1OK);
        EXPECT_TRUE(s.Connection1.DisconnectName.isEmpty());
        // Without the exception, a share that stays away would start one pass after another with
        // no pause.
        EXPECT_EQ(s.ImmediateStartOver, !justStartedOver);
        EXPECT_TRUE(s.Available2);
        EXPECT_TRUE(s.NW2OK) << "a side without a connection to make keeps its state";
        EXPECT_FALSE(QFileInfo::exists(path("/mnt/share/docs")));
    }
}

TEST_F(Availability, APathWhoseVariablesResolveDifferentlyNowIsResolvedAgain) {
    // Both folders exist, so the second check cannot fail for want of a folder, only because the
    // variable's value changed.
    QDir().mkpath(path("/side/a"));
    QDir().mkpath(path("/side/b"));
    qputenv("QUORVANTA_AVAIL_TEST", "a");
    TAvailabilityState s;
    s.MonitorChanges = true;
    s.Path1 = path("/side/%QUORVANTA_AVAIL_TEST%");
    s.DetermineLookForPaths();
    EXPECT_EQ(s.lookforpath1, path("/side/a"));
    EXPECT_TRUE(s.path1hasenvvars);
    s.CheckAvailability(true, false);
    EXPECT_TRUE(s.Available1);
    EXPECT_FALSE(s.ImmediateStartOver);

    qputenv("QUORVANTA_AVAIL_TEST", "b");
    // lookforpath1 still comes from the value "a". The check resolves the path afresh, gets
    // /side/b, and leaves it to a new pass to take that over.
    s.CheckAvailability(true, false);
    EXPECT_FALSE(s.Available1) << "the folder of the old resolution is no longer the side";
    EXPECT_TRUE(s.ImmediateStartOver);
    // The environment belongs to the whole process. The checks above are all EXPECTs, so a failing
    // one still gets here.
    qunsetenv("QUORVANTA_AVAIL_TEST");
}

TEST(MonitorHandles, ClosingLeavesNothingOpenOrActive) {
    for (const bool withTimer : {false, true}) {
        TMonitorHandles h;
        // An eventfd is a real descriptor that needs no watched folder, so closing it can be
        // observed.
        h.DirHandle1 = ::eventfd(0, EFD_CLOEXEC);
        h.DirHandle2 = ::eventfd(0, EFD_CLOEXEC);
        // A timer of 0 means there is none, just as 0 marks a closed handle in the fields below.
        const int timer = withTimer ? ::eventfd(0, EFD_CLOEXEC) : 0;
        // Copies are needed because CloseMonitorHandles sets the fields to 0; fcntl then fails on
        // the old numbers if they were closed.
        const int d1 = h.DirHandle1, d2 = h.DirHandle2;
        h.ReadDirCh1Active = h.ReadDirCh2Active = h.Monitoring1 = h.Monitoring2 = true;
        h.HandleCounter = 2;
        CloseMonitorHandles(h, timer);
        EXPECT_EQ(::fcntl(d1, F_GETFD), -1);
        EXPECT_EQ(::fcntl(d2, F_GETFD), -1);
        if (withTimer) {
            EXPECT_EQ(::fcntl(timer, F_GETFD), -1);
        }
        EXPECT_EQ(h.DirHandle1, 0);
        EXPECT_EQ(h.DirHandle2, 0);
        EXPECT_FALSE(h.ReadDirCh1Active || h.ReadDirCh2Active || h.Monitoring1 || h.Monitoring2);
        EXPECT_EQ(h.HandleCounter, 0);
    }
}

}  // namespace
