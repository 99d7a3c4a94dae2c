// The temporary folder the program puts its scratch files in, and the chain of other folders it
// moves on to when that one turns out unusable (missing, refused, full, on a device that fails).
//
// The TEMP text is the program's TEMP override when one is set, else TEMP as GetEnvVar gives it,
// else the system's temporary folder ($TMPDIR or /tmp). The fallback chain, one step per
// SwitchToNextTempFolder, sets the override to
//   1. the user's own folder: $HOME/TEMP (made when missing),
//   2. the system's folder for longer-lived scratch files: /var/tmp (never made),
//   3. the system's temporary folder ($TMPDIR or /tmp, made when missing),
//   4. the folder "TEMP" beside the program's INI file, while the settings live in one,
// and after the last step back to the folder the program started with.
//
// The override and the chain's state are shared by all threads; a lock keeps each step whole.
// Failure contract: nothing raises; a folder that cannot be made is still taken, and the next
// failure of the caller moves on.
#pragma once

#include <QString>
#include <cstdint>

// The program's TEMP override; empty while none is set.
QString TempFolderOverride();
void SetTempFolderOverride(const QString& Folder);

// The TEMP text as described above, without a final separator (unless it is the root).
QString TempFolderText();

// The error says that the temporary folder itself is unusable: file or path not found, access
// denied, invalid drive, bad unit, not ready, CRC, seek, not a DOS disk, sector not found, write
// and read faults, general failure, disk full, bad network path, device does not exist,
// unexpected network error, bad network name. Never for a code beyond 32 bits.
bool IsTempFolderError(int64_t Code);

// Moves the TEMP override one step along the chain.
void SwitchToNextTempFolder();
