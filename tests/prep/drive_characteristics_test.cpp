// Free space, drive types and disk interfaces decide whether a profile writes through the system's
// copy routine (StoredUseWindowsAPIForProfile).
#include "fake_disk_tree.h"
#include "prep_test_profile.h"

#include "profile/app_state.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// Checks how volume size, drive type and disk interface lead to the choice between the program's
// own copy routine and the system's. A fake device tree mounts disks on several buses and one
// network file system, while volumeOfTotal stands in for the free space query, so real hardware
// has no say. A test points a profile's two sides at these mounts, calls
// DetermineFreeSpaceAndDriveCharacteristics and reads the interfaces and flags it leaves behind.
// SetUp installs the query and resets the shared gTotal, and TearDown withdraws the query again.
constexpr int64_t GB = 1073741824;

// Kept at file level because the query is a plain function with no object to read from. Changing
// it resizes both sides at once.
int64_t gTotal = 100 * GB;

// The path is ignored, so left and right report the same volume, half of it free: 50 GB of 100 GB.
bool volumeOfTotal(const QString&, int64_t& Available, int64_t& Total, int64_t& Free) {
    Available = Free = gTotal / 2;
    Total = gTotal;
    return true;
}

// Two local sides whose disks hang on buses of the test's device tree.
class DriveCharacteristics : public ::testing::Test {
protected:
    void SetUp() override {
        tree.AddOneDiskOfEachKind();
        // The number pairs are device numbers. EveryRunLooksAtTheDisksAgain uses 259, 2 to put
        // another disk under the nvme mount.
        disks = {{"ata", tree.Mount(QStringLiteral("ata"), 8, 1)},
                 {"usb", tree.Mount(QStringLiteral("usb"), 8, 17)},
                 {"nvme", tree.Mount(QStringLiteral("nvme"), 259, 2)},
                 {"virtio", tree.Mount(QStringLiteral("virtio"), 254, 1)},
                 {"scsi", tree.Mount(QStringLiteral("scsi"), 8, 32)},
                 {"card", tree.Mount(QStringLiteral("card"), 179, 1)},
                 {"nfs", tree.Mount(QStringLiteral("nfs"), 0, 60, QStringLiteral("nfs4"), QStringLiteral("srv:/export"))}};
        // SmallVolumesUseTheSystemCopyRoutineUnlessCopiedTheSafeWay changes the total, so each
        // test starts from 100 GB again.
        gTotal = 100 * GB;
        SetFreeSpaceQuery(volumeOfTotal);
    }
    void TearDown() override { SetFreeSpaceQuery(nullptr); }

    void sides(const char* left, const char* right) {
        // With at() a misspelt disk name throws, where operator[] would quietly add an empty path.
        p.RealLeftPath = p.OneLeftDrive = disks.at(left) + QStringLiteral("/sync");
        p.RealRightPath = disks.at(right) + QStringLiteral("/backup");
    }

    TFakeDiskTree tree;
    std::map<std::string, QString> disks;
    TTestPrep p;
};

TEST_F(DriveCharacteristics, DisksOnInternalBusesKeepTheOwnCopyRoutine) {
    const struct {
        const char* left;
        const char* right;
        const char* leftInterface;
        const char* rightInterface;
        // True when either side is on USB, or when the bus is reported as UNKNOWN, as for the
        // card. IDE, nvme, virtio and SCSI in the pairs below leave it false.
        bool systemCopy;
    } cases[] = {
        {"ata", "usb", "IDE", "USB", true},
        {"usb", "ata", "USB", "IDE", true},
        {"ata", "nvme", "IDE", "nvme", false},
        {"ata", "ata", "IDE", "IDE", false},
        {"virtio", "scsi", "virtio", "SCSI", false},
        {"nvme", "card", "nvme", "UNKNOWN", true},
    };
    for (const auto& c : cases) {
        // A fresh profile for each case, so no interface or flag carries over from the one before.
        TTestPrep q;
        q.RealLeftPath = q.OneLeftDrive = disks.at(c.left);
        q.RealRightPath = disks.at(c.right);
        q.DetermineFreeSpaceAndDriveCharacteristics();
        EXPECT_EQ(q.LeftInterface, QLatin1String(c.leftInterface)) << c.left << " " << c.right;
        EXPECT_EQ(q.RightInterface, QLatin1String(c.rightInterface)) << c.left << " " << c.right;
        EXPECT_EQ(q.StoredUseWindowsAPIForProfile, c.systemCopy) << c.left << " " << c.right;
        // Without the program-wide choice the flag in effect equals the stored one;
        // TheProgramWideChoiceSkipsTheChecks shows them differing.
        EXPECT_EQ(q.UseWindowsAPIForProfile, c.systemCopy) << c.left << " " << c.right;
        EXPECT_EQ(q.LeftDriveCheckedForUSB, 0) << "nothing is remembered per drive";
        EXPECT_EQ(q.RightDriveCheckedForUSB, 0);
    }
}

// The main window hears of the disks' verdict only when they were looked at.
TEST_F(DriveCharacteristics, TheHostHearsOfTheVerdictWhenTheDisksWereLookedAt) {
    class TDriveCheckHost : public TTestPrep {
    public:
        // Holds one element per call with the flag as it stood at that moment. An empty list means
        // no call, {false} one call with a negative verdict, so the flag must be set before the
        // host is told.
        QList<bool> Heard;
        void NotifyDriveCharacteristicsChecked() override { Heard << StoredUseWindowsAPIForProfile; }
    };
    const struct {
        const char* Name;
        const char* Left;
        const char* Right;
        bool DatabaseSafe;
        QList<bool> Heard;
    } cases[] = {
        {"internal disks", "ata", "nvme", false, {false}},
        {"a disk on USB", "ata", "usb", false, {true}},
        {"a network file system: no disk to look at", "ata", "nfs", false, {}},
        {"the safe way regardless", "ata", "usb", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDriveCheckHost q;
        q.RealLeftPath = q.OneLeftDrive = disks.at(c.Left);
        q.RealRightPath = disks.at(c.Right);
        // Set for the USB case that expects no call: the safe way makes the look at the disks
        // needless, even though the same pair gave {true} above.
        q.DatabaseSafe = c.DatabaseSafe;
        q.DetermineFreeSpaceAndDriveCharacteristics();
        EXPECT_EQ(q.Heard, c.Heard);
    }
}

// A mount point may hold another disk on the next run: the interfaces are looked at every time.
TEST_F(DriveCharacteristics, EveryRunLooksAtTheDisksAgain) {
    sides("ata", "nvme");
    p.DetermineFreeSpaceAndDriveCharacteristics();
    ASSERT_FALSE(p.StoredUseWindowsAPIForProfile);
    // Path and mount point stay as they were; the device now leads to a USB stick. A result
    // remembered by path would still say nvme.
    tree.Link(259, 2, QStringLiteral("../../") + fakedisk::UsbStick);
    p.DetermineFreeSpaceAndDriveCharacteristics();
    EXPECT_EQ(p.RightInterface, u"USB");
    EXPECT_TRUE(p.StoredUseWindowsAPIForProfile);
}

TEST_F(DriveCharacteristics, SidesTheInterfaceCheckDoesNotAnswerFor) {
    const struct {
        const char* what;
        QString right;
        bool databaseSafe;
        // The verdict comes from the kind of side, not from a bus: the UNC text and the NFS mount
        // ask for the system's routine, the URL does not, and databaseSafe turns it off for NFS
        // and USB alike.
        bool systemCopy;
    } cases[] = {
        {"a share named by its UNC text", QStringLiteral("//srv/share/backup"), false, true},
        {"an NFS mount", disks.at("nfs") + QStringLiteral("/backup"), false, true},
        {"an NFS mount, copied the safe way", disks.at("nfs") + QStringLiteral("/backup"), true, false},
        {"a USB disk, copied the safe way", disks.at("usb"), true, false},
        {"a remote URL", QStringLiteral("ftp://srv/backup"), false, false},
    };
    for (const auto& c : cases) {
        TTestPrep q;
        q.RealLeftPath = q.OneLeftDrive = disks.at("ata");
        q.RealRightPath = c.right;
        // The flag is not worked out from the path by the call under test, so the test sets it to
        // match the URL.
        q.RightIsFTP = c.right.startsWith(QLatin1String("ftp:"));
        q.DatabaseSafe = c.databaseSafe;
        q.DetermineFreeSpaceAndDriveCharacteristics();
        EXPECT_EQ(q.StoredUseWindowsAPIForProfile, c.systemCopy) << c.what;
        EXPECT_TRUE(q.RightInterface.isEmpty()) << c.what << ": no interface was looked for";
    }
    TTestPrep q;
    q.RealLeftPath = q.OneLeftDrive = disks.at("ata");
    q.RealRightPath = disks.at("nfs");
    q.DetermineFreeSpaceAndDriveCharacteristics();
    // The NFS side gets 4 and the local disk 3, the numbers Windows uses for remote and fixed
    // drives.
    EXPECT_EQ(q.RightDriveType, 4u);
    EXPECT_EQ(q.LeftDriveType, 3u);
}

// A memory card that the system takes for a fixed disk is small below 2000 MB.
TEST_F(DriveCharacteristics, SmallVolumesUseTheSystemCopyRoutineUnlessCopiedTheSafeWay) {
    const struct {
        // 2000 MB are 2000 * 1048576 = 2097152000 bytes. That size is no longer small, one byte
        // less is, and 3 * GB / 2 = 1610612736 lies clearly below.
        int64_t total;
        // When this is off the size is never learned, so a volume of 1.5 GB is not taken for
        // small.
        bool checkFreeSpace;
        bool databaseSafe;
        bool small;
        bool systemCopy;
    } cases[] = {
        {3 * GB / 2, true, false, true, true},
        {3 * GB / 2, true, true, true, false},
        {3 * GB / 2, false, false, false, false},
        {2097152000, true, false, false, false},
        {2097152000 - 1, true, false, true, true},
    };
    for (const auto& c : cases) {
        gTotal = c.total;
        TTestPrep q;
        q.RealLeftPath = q.OneLeftDrive = disks.at("ata");
        // Both disks are on internal buses, which alone would give false, so a true verdict here
        // comes from the size.
        q.RealRightPath = disks.at("nvme");
        q.CheckFreeSpace = c.checkFreeSpace;
        q.DatabaseSafe = c.databaseSafe;
        q.DetermineFreeSpaceAndDriveCharacteristics();
        EXPECT_EQ(q.RightIsSmall, c.small) << c.total;
        EXPECT_EQ(q.RightSpaceDetectedOK, c.checkFreeSpace) << c.total;
        EXPECT_EQ(q.StoredUseWindowsAPIForProfile, c.systemCopy) << c.total << " safe " << c.databaseSafe;
        // The total is compared just where the query was asked for; otherwise RightSpaceDetectedOK
        // is false and the number means nothing.
        if (c.checkFreeSpace) {
            EXPECT_EQ(q.RightTotal, c.total);
        }
    }
}

TEST_F(DriveCharacteristics, TheProgramWideChoiceSkipsTheChecks) {
    sides("ata", "nvme");
    // Program-wide state, switched on for the single call and off again before the checks, so
    // other tests do not see it.
    AppState().UseWindowsAPI = true;
    p.DetermineFreeSpaceAndDriveCharacteristics();
    AppState().UseWindowsAPI = false;
    EXPECT_TRUE(p.UseWindowsAPIForProfile);
    EXPECT_FALSE(p.StoredUseWindowsAPIForProfile) << "the profile's own choice stays";
    // The ata disk would have given IDE; an empty text shows that the interfaces were not looked
    // at.
    EXPECT_TRUE(p.LeftInterface.isEmpty());
}

}  // namespace
