// The vocabulary a copier shares with its run besides the states, activities and problem kinds
// of foundation/status_words.h: which side was to blame for a failure, and the result codes a copy
// returns besides the operating system's error codes.
#pragma once

#include "foundation/status_words.h"

#include <cstdint>

enum tErrorwas : uint8_t { ewUndefined, ewSource, ewDestination };

inline constexpr int ProblemKindCount = pkReadOnlyFolder + 1;

// Result codes of a copy besides 0 (success) and the operating system's error codes.
inline constexpr int64_t rcHandedToCopierThread = -10000123;  // the real code follows in ResultCode
inline constexpr int64_t rcReadFault = 30;                    // the source could not be read
inline constexpr int64_t rcSourceLockedOrShrunk = 32;         // locked, or smaller during the copy
inline constexpr int64_t rcWriteFailed = 29;                  // writing failed and no code is known
inline constexpr int64_t rcZipError = 98;
inline constexpr int64_t rcUploadFailed = 99;
inline constexpr int64_t rcIncomplete = 101;                  // the copy did not complete, no code known
inline constexpr int64_t rcSourceNotOpened = 107;             // the source could not be opened as a file
inline constexpr int64_t rcReadFailedWithoutCode = 108;
inline constexpr int64_t rcAborted = 217;                     // the run is being aborted
inline constexpr int64_t rcProblemNotSettled = 218;           // unattended, and the profile has no answer
