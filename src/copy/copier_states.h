// The vocabulary a copier shares with its run: the copier's states (the hand-over between the
// copier's own thread and the run's thread), its current activity, which side was to blame for a
// failure, the kinds of problem it asks the run about, and the result codes it returns besides the
// operating system's error codes.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

enum tCopierStates : uint8_t {
    csNotStarted,  // bound to the run, no copy yet
    csReady,       // the run took the result of the last copy
    csBusy,        // copying
    csDone,        // result in ResultCode, the thread waits for the next job
    csProblem,     // waits until the run's thread has decided how to handle a problem
    csDoStop,      // the waiting thread is to end
    csStopped,     // the thread has ended
    csWarning,     // waits until the run's thread has shown CurrentWarning
    csDecision,    // waits for a yes/no answer
    csChoice       // waits for a choice among several answers
};

enum tCopyingActivities : uint8_t {
    acNone,
    acCopying,
    acMoving,
    acFindingResumePoint,
    acCopyingZIPFile,
    acZipping,
    acEncrypting,
    acChecksumming,
    acRetrying,
    acCreatingTempFile,
    acWaitingForMD5,
    acConnecting,
    acUnzipping,
    acVerifying
};

// The names shown for an activity without a text of its own, in enumeration order.
inline const std::array<QString, 14> CopyingActivityNames = {
    QStringLiteral("None"),         QStringLiteral("Copying"),      QStringLiteral("Moving"),
    QStringLiteral("FindingResumePoint"), QStringLiteral("CopyingZIPFile"), QStringLiteral("Zipping"),
    QStringLiteral("Encrypting"),   QStringLiteral("Checksumming"), QStringLiteral("Retrying"),
    QStringLiteral("CreatingTempFile"), QStringLiteral("WaitingForMD5"), QStringLiteral("Connecting"),
    QStringLiteral("Unzipping"),    QStringLiteral("Verifying")};

enum tErrorwas : uint8_t { ewUndefined, ewSource, ewDestination };

enum TProblemKinds : uint8_t { pkReadOnly, pkLarger, pkNewer, pkDeletion, pkReadOnlyFolder };
inline constexpr int ProblemKindCount = 5;

// Result codes of a copy besides 0 (success) and the operating system's error codes.
inline constexpr int64_t rcHandedToCopierThread = -10000123;  // the real code follows in ResultCode
inline constexpr int64_t rcReadFault = 30;                    // the source could not be read
inline constexpr int64_t rcSourceLockedOrShrunk = 32;         // locked, or smaller during the copy
inline constexpr int64_t rcZipError = 98;
inline constexpr int64_t rcUploadFailed = 99;
inline constexpr int64_t rcReadFailedWithoutCode = 108;
inline constexpr int64_t rcAborted = 217;                     // the run is being aborted
inline constexpr int64_t rcProblemNotSettled = 218;           // unattended, and the profile has no answer
