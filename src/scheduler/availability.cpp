#include "scheduler/availability.h"

#include "filesystem/item_compare.h"
#include "filesystem/path_variables.h"
#include "foundation/checkpoint_log.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "platform/os_error.h"
#include "platform/volumes.h"
#include "prep/share_connections.h"
#include "profile/timer_log.h"

#include <unistd.h>

namespace {

// One side's fields, so that both sides run through the same code.
struct TSideFields {
    const QString& Path;
    QString& lookforpath;
    QString& afterenvrep;
    bool& hasenvvars;
    QString& withbs;
    TNetworkConnection& Connection;
    bool& NWOK;
    bool& Available;
    int64_t& Error;
};

bool isBareDrive(const QString& path) { return path.size() == 2 && path.at(0).isLetter() && path.at(1) == u':'; }

}  // namespace

bool TAvailabilityState::mainWindowExists() const { return !MainWindowExists || MainWindowExists(); }

void TAvailabilityState::requestImmediateStartOver() {
    // Two passes never start over at once in a row.
    if (!JustImmediateStartOvered) ImmediateStartOver = true;
}

void TAvailabilityState::DetermineLookForPaths() {
    TSideFields sides[] = {
        {Path1, lookforpath1, path1afterenvrep, path1hasenvvars, lookforpath1withbs, Connection1, NW1OK, Available1,
         AvailabilityError1},
        {Path2, lookforpath2, path2afterenvrep, path2hasenvvars, lookforpath2withbs, Connection2, NW2OK, Available2,
         AvailabilityError2},
    };
    const bool windowExists = mainWindowExists();
    for (TSideFields& s : sides) {
        s.lookforpath = ReplacePathVariables(s.Path, 0);
        s.afterenvrep = s.lookforpath;
        s.hasenvvars = s.lookforpath != s.Path;
        if (windowExists && !IsRemotePath(s.lookforpath)) {
            try {
                // "LABEL:rest": the volume that carries the label.
                if (!s.lookforpath.startsWith(u'/') && s.lookforpath.indexOf(u':', 2) >= 0)
                    FindVolumeByLabel(s.lookforpath, false, false);
                if (!MonitorChanges) {
                    // Only the volume's presence matters.
                    s.lookforpath = s.lookforpath.startsWith(u'/') ? VolumeFolderOf(s.lookforpath)
                                                                   : WideExtractFileDrive(s.lookforpath);
                    if (isBareDrive(s.lookforpath)) s.lookforpath += u'\\';
                }
            } catch (...) {
                // The path stays as resolved so far.
            }
        }
        s.withbs = AddBackslash(s.lookforpath);
    }
}

void TAvailabilityState::MakeConnections() {
    struct {
        TNetworkConnection& Connection;
        QString& Path;
        bool& NWOK;
    } sides[] = {{Connection1, Path1, NW1OK}, {Connection2, Path2, NW2OK}};
    for (auto& s : sides) {
        if (!s.Connection.MakeConnection || s.NWOK) continue;
        s.Connection.DisconnectName.clear();
        bool errorFlag = false;
        QString errorText;
        s.NWOK = MakeNetworkConnection(s.Connection, s.Path, true, errorFlag, errorText);
        if (s.NWOK) DetermineLookForPaths();
    }
}

void TAvailabilityState::CheckAvailability(bool LeftNeeded, bool RightNeeded) {
    TSideFields sides[] = {
        {Path1, lookforpath1, path1afterenvrep, path1hasenvvars, lookforpath1withbs, Connection1, NW1OK, Available1,
         AvailabilityError1},
        {Path2, lookforpath2, path2afterenvrep, path2hasenvvars, lookforpath2withbs, Connection2, NW2OK, Available2,
         AvailabilityError2},
    };
    const bool needed[] = {LeftNeeded, RightNeeded};
    const QString name = AvailabilityName();
    for (int i = 0; i < 2; ++i) {
        TSideFields& s = sides[i];
        Checkpoint(QStringLiteral("Checking ") + s.lookforpath + (name.isEmpty() ? QString() : QStringLiteral(" ") + name));
        SetLastOSError(0);
        ThreadLastOSError = 0;
        s.Available = true;
        s.Error = 0;
        if (needed[i] && !s.lookforpath.isEmpty() && !IsRemotePath(s.lookforpath)) {
            // Below a mount point with no volume mounted the folder is the disk's beneath: even
            // when it is there it is not the side, and a missing one must not be made there.
            if (s.lookforpath.startsWith(u'/') && !UnmountedVolumeFolderOf(NormalizePath(s.lookforpath, u'/')).isEmpty()) {
                s.Available = false;
                s.Error = oserr::PathNotFound;
            } else if (!LongDirectoryExists(s.lookforpath)) {
                s.Available = false;
                s.Error = ThreadLastOSError;
                if (s.Error == oserr::FileNotFound || s.Error == oserr::PathNotFound) {
                    // A folder missing on a reachable volume is made.
                    s.Available = MakeSurePathExists(s.lookforpath);
                    if (s.Available) s.Error = 0;
                    else if (LastPathCreationError != 0) s.Error = LastPathCreationError;
                }
            }
        }
        if (TimerLogLevel.load() >= 7)
            TimerLog((i == 0 ? QStringLiteral(" Left (") : QStringLiteral(" Right (")) + s.lookforpath +
                         QStringLiteral("): OK=") + (s.Available ? u'1' : u'0') + QStringLiteral(" err=") +
                         QString::number(s.Error),
                     7);
    }
    for (TSideFields& s : sides) {
        if (s.Available) {
            // Date variables and the like resolve differently now: the paths must be resolved anew.
            if (s.hasenvvars && ReplacePathVariables(s.Path, 0) != s.afterenvrep) {
                s.Available = false;
                requestImmediateStartOver();
            }
        } else if (s.Connection.MakeConnection && s.NWOK) {
            // The connection is lost: the next pass makes it again.
            s.NWOK = false;
            s.Connection.DisconnectName.clear();
            requestImmediateStartOver();
        }
    }
}

QString VolumeFolderOf(const QString& Path) {
    if (!Path.startsWith(u'/')) return Path;
    const QString path = NormalizePath(Path, u'/');
    QString best;
    const auto take = [&best](const QString& folder) {
        if (folder.size() > best.size()) best = folder;
    };
    take(ConfiguredMountPointOf(path));
    take(UnmountedRemovableMediaFolderOf(path));
    TMountEntry mount;
    if (FindMountOfPath(path, mount)) take(mount.MountPoint);
    return best.isEmpty() ? QStringLiteral("/") : best;
}

void CloseMonitorHandles(TMonitorHandles& Handles, int Timer) {
    if (Timer > 0) {
        ::close(Timer);
        --Handles.HandleCounter;
    }
    // Closing an inotify descriptor ends its pending reads with it; failures are of no interest,
    // since the next watching period starts from scratch.
    for (int* handle : {&Handles.DirHandle1, &Handles.DirHandle2})
        if (*handle > 0) ::close(*handle);
    Handles.ReadDirCh1Active = Handles.ReadDirCh2Active = false;
    Handles.Monitoring1 = Handles.Monitoring2 = false;
    Handles.DirHandle1 = Handles.DirHandle2 = 0;
    Handles.HandleCounter = 0;
}
