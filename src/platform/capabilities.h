// The rights a backup program needs beyond those of its user: reading every file and folder,
// restoring times and modes of files it does not own, giving files their owners back. On Linux
// they are capabilities of the process (or the powers of root):
//   take ownership          CAP_CHOWN
//   restore                 CAP_FOWNER
//   backup                  CAP_DAC_READ_SEARCH (reading any file)
//   bypass traverse checks  CAP_DAC_READ_SEARCH (searching any folder)
// Capabilities cannot be switched on from inside the process; checking is all there is.
//
// Failure contract: nothing raises; an unreadable /proc/self/status counts as no capabilities.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <atomic>
#include <cstdint>

namespace caps {
constexpr int Chown = 0;
constexpr int DacOverride = 1;
constexpr int DacReadSearch = 2;
constexpr int Fowner = 3;
}  // namespace caps

// The CapEff mask of a /proc/<pid>/status text; 0 when the line is missing or unreadable.
uint64_t EffectiveCapabilitiesFromStatus(const QByteArray& statusText);
// The effective capabilities of this process.
uint64_t EffectiveCapabilities();
// The capability is effective, or the process runs as root.
bool HasCapability(int capability);

// The lines CheckBackupPrivileges writes for a process with these capabilities, in its order.
QStringList MissingBackupPrivilegeLines(uint64_t effective, bool isRoot);

// Set once the backup rights have been checked; callers check only while it is false.
extern std::atomic<bool> BackupPrivilegesChecked;

// Writes one line to standard output for each backup right the process lacks, then sets
// BackupPrivilegesChecked. Never fails.
void CheckBackupPrivileges();
