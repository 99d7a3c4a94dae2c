// Free space, drive types and disk interfaces of a run's two sides.
#include "prep/sync_profile_prep.h"

#include "database/volume_identity.h"
#include "foundation/basics.h"
#include "foundation/question_host.h"
#include "platform/disk_interface.h"
#include "platform/volumes.h"
#include "profile/app_state.h"

#include <QFileInfo>
#include <atomic>

namespace {

// Windows drive types as the run records them.
constexpr uint32_t kDriveRemovable = 2;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kDriveRemote = 4;

// Volumes below 2000 MB count as small.
constexpr int64_t kSmallVolume = 2097152000;

std::atomic<TFreeSpaceQuery> gFreeSpaceQuery{nullptr};

// The path itself, or the nearest folder above it that exists.
QString nearestExistingFolder(QString path) {
    while (!path.isEmpty() && !QFileInfo::exists(path)) {
        const qsizetype cut = path.lastIndexOf(u'/');
        if (cut <= 0) return QStringLiteral("/");
        path.truncate(cut);
    }
    return path;
}

uint32_t driveTypeOf(const QString& path) {
    TMountEntry mount;
    if (!FindMountOfPath(path, mount)) return kDriveFixed;
    if (IsNetworkFileSystem(mount.FsType)) return kDriveRemote;
    return IsRemovableDevice(mount.Source) ? kDriveRemovable : kDriveFixed;
}

// A path on a disk of this computer: '/'-rooted, or a drive text ("C:\..."). UNC texts
// ("\\server\share", "//server/share") name shares of other computers.
bool isDrivePath(const QString& path) {
    if (path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\"))) return false;
    return path.startsWith(u'/') || (path.size() >= 2 && path[1] == u':');
}

// Disks inside the computer; the system's copy routine is not needed for them.
bool isInternalInterface(const QString& type) {
    return type == QLatin1String("IDE") || type == QLatin1String("SCSI") || type == QLatin1String("nvme") ||
           type == QLatin1String("virtio");
}

}  // namespace

// The free space of a local side comes from the nearest existing folder of its base path, which
// may not exist yet. Small volumes, removable ones and disks attached by anything but an internal
// bus are written through the system's copy routine (StoredUseWindowsAPIForProfile), unless the
// profile copies the safe way regardless (DatabaseSafe). The disk interfaces are looked at on every
// run: a mount point may hold another disk next time.
void tSyncProfilePrep::DetermineFreeSpaceAndDriveCharacteristics() {
    UseWindowsAPIForProfile = AppState().UseWindowsAPI.load() || StoredUseWindowsAPIForProfile;
    const auto side = [this](bool isRight) {
        bool& detected = isRight ? RightSpaceDetectedOK : LeftSpaceDetectedOK;
        bool& small = isRight ? RightIsSmall : LeftIsSmall;
        uint32_t& driveType = isRight ? RightDriveType : LeftDriveType;
        detected = small = false;
        (isRight ? RightIsRemoveable : LeftIsRemoveable) = false;
        const bool remote = isRight ? RightIsFTP : (OneLeftDrive.isEmpty() || LeftisFTP);
        if (remote) {
            driveType = kDriveRemote;
            return;
        }
        const QString& path = isRight ? RealRightPath : RealLeftPath;
        if (CheckFreeSpace) {
            int64_t available = 0, total = 0, free = 0;
            detected = QueryFreeSpace(path, available, total, free);
            if (detected) {
                (isRight ? RightFree : LeftFree) = available;
                (isRight ? RightTotal : LeftTotal) = total;
            }
            small = detected && total < kSmallVolume;
        }
        driveType = driveTypeOf(path);
        // Small volumes (memory cards and the like) are written through the system's copy routine,
        // unless the profile copies the safe way regardless.
        if ((small || (driveType != kDriveFixed && driveType != kDriveRemote)) && !DatabaseSafe)
            StoredUseWindowsAPIForProfile = true;
    };
    side(false);
    side(true);
    LeftInterface.clear();
    RightInterface.clear();
    if (StoredUseWindowsAPIForProfile) UseWindowsAPIForProfile = true;

    const bool bothLocal = !OneLeftDrive.isEmpty() && !LeftisFTP && !RightIsFTP;
    if (!UseWindowsAPIForProfile && !DatabaseSafe && bothLocal && !RealLeftPath.isEmpty() &&
        !RealRightPath.isEmpty()) {
        try {
            if (LeftDriveType == kDriveRemote || RightDriveType == kDriveRemote || !isDrivePath(RealLeftPath) ||
                !isDrivePath(RealRightPath)) {
                StoredUseWindowsAPIForProfile = true;
            } else {
                if (IsGuiThread) {
                    if (TFProgress* progress = FProgress())
                        progress->Label1.SetCaption(QStringLiteral("Checking file system characteristics"));
                    QuestionHost().ProcessMessages();
                }
                LeftInterface = GetDriveInterfaceType(RealLeftPath);
                RightInterface = GetDriveInterfaceType(RealRightPath);
                StoredUseWindowsAPIForProfile = !isInternalInterface(LeftInterface) || !isInternalInterface(RightInterface);
                NotifyDriveCharacteristicsChecked();
            }
        } catch (...) {
            StoredUseWindowsAPIForProfile = true;
        }
    }
    if (StoredUseWindowsAPIForProfile) UseWindowsAPIForProfile = true;
}

void SetFreeSpaceQuery(TFreeSpaceQuery Query) { gFreeSpaceQuery = Query; }

bool QueryFreeSpace(const QString& Path, int64_t& AvailableToCaller, int64_t& TotalBytes, int64_t& FreeBytes) {
    const TFreeSpaceQuery query = gFreeSpaceQuery.load();
    const QString folder = nearestExistingFolder(Path);
    return query ? query(folder, AvailableToCaller, TotalBytes, FreeBytes)
                 : GetDiskFreeSpace(folder, AvailableToCaller, TotalBytes, FreeBytes);
}
