// The availability step of a real-time monitor pass: resolving each side's path, making the
// network connections the profile asks for, and testing that each side's folder can be reached.
// A folder that is missing on a reachable volume is created; a folder below a mount point with
// no volume mounted (configured in the file-system table or a mount unit, or a removable volume's
// folder below /media/<user> or /run/media/<user>) is never created, since what is written there
// lands on the disk that holds the mount point: that side is unavailable with error 3.
//
// TAvailabilityState is the part of a monitor that the step reads and writes; the monitor embeds
// it and runs the step on its own thread. Left-side fields end in or contain 1, right-side fields
// 2.
//
// Also here: the directory handles of a monitor and their closing.
//
// Failure contract: nothing here raises; exceptions while resolving a path are swallowed and the
// path stays as resolved so far.
#pragma once

#include "profile/profile_types.h"

#include <QString>
#include <cstdint>
#include <functional>

class TAvailabilityState {
public:
    virtual ~TAvailabilityState() = default;

    // ---- Settings of the monitor.
    QString Path1, Path2;
    TNetworkConnection Connection1, Connection2;
    // Changes are watched (not only availability): the paths are tested as they are, not cut to
    // the mount point that holds them.
    bool MonitorChanges = false;

    // ---- Resolved paths.
    // The path that is tested and watched.
    QString lookforpath1, lookforpath2;
    // The path after its variables were replaced.
    QString path1afterenvrep, path2afterenvrep;
    bool path1hasenvvars = false, path2hasenvvars = false;
    // lookforpath with its final separator.
    QString lookforpath1withbs, lookforpath2withbs;

    // ---- Connection and pass state.
    // The side's network connection has been made or is not needed.
    bool NW1OK = false, NW2OK = false;
    bool ImmediateStartOver = false;
    // The current pass began with an immediate start-over.
    bool JustImmediateStartOvered = false;

    // ---- Results of CheckAvailability.
    bool Available1 = false, Available2 = false;
    // The operating-system error that came with each result (0 when none).
    int64_t AvailabilityError1 = 0, AvailabilityError2 = 0;

    // Whether the main window exists (the program is not ending); volume labels are resolved and
    // availability-only paths cut to their volume only while it does. Default: it exists.
    std::function<bool()> MainWindowExists;

    // Resolves both sides' paths into lookforpath1/2 and the fields around them.
    void DetermineLookForPaths();
    // Connects the sides whose connection asks for it and is not made yet (NW1OK false), without
    // messages; resolves the paths again after each connection that did not fail for good.
    void MakeConnections();
    // Tests the sides (left first), creating a missing folder on a reachable volume; sets
    // Available1/2 and AvailabilityError1/2. A side not needed counts as available. A side whose
    // variables now resolve differently, or whose connection is lost, requests an immediate
    // start-over.
    void CheckAvailability(bool LeftNeeded, bool RightNeeded);

protected:
    // The profile's name for the checkpoints; empty by default.
    virtual QString AvailabilityName() const { return QString(); }

private:
    void requestImmediateStartOver();
    bool mainWindowExists() const;
};

// The folder of a '/'-rooted path that stands for its volume when only availability is watched:
// the deepest of the configured mount point holding it, the removable volume folder holding it
// and the mount point that holds it now. Any other text unchanged.
QString VolumeFolderOf(const QString& Path);

// The directory handles of a monitor (inotify descriptors here) and the state around them.
struct TMonitorHandles {
    int DirHandle1 = 0, DirHandle2 = 0;
    bool ReadDirCh1Active = false, ReadDirCh2Active = false;
    bool Monitoring1 = false, Monitoring2 = false;
    int32_t HandleCounter = 0;
};

// Closes Timer (a descriptor; 0 or below when none) and, with it, takes one from HandleCounter;
// closes both directory handles, failures ignored; then no read is active, nothing is monitored,
// both handles and HandleCounter are 0.
void CloseMonitorHandles(TMonitorHandles& Handles, int Timer);
