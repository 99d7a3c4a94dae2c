// The words that the copier, the run engine, the preview and the logs share: the texts of the
// copier's states and activities, the problem kinds, the choice lists offered when a copy cannot
// go on, the copy-mode symbols, and the test whether a run's result text reports trouble.
// These words are not localized: they reach logs and stored run reports, which must read the
// same in every language.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// The state of a copier; stored in one byte that the run thread and the copier thread both read.
enum tCopierStates : uint8_t {
    csNotStarted,
    csReady,
    csBusy,
    csDone,
    csProblem,
    csDoStop,
    csStopped,
    csWarning,
    csDecision,
    csChoice,
};

// What a copier is doing right now.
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
    acVerifying,
};

// The risky actions a run asks about before it goes ahead.
enum TProblemKinds : uint8_t {
    pkReadOnly,
    pkLarger,
    pkNewer,
    pkDeletion,
    pkReadOnlyFolder,
};

// Indexed by tCopierStates; csNotStarted has an empty text.
extern const QString CopierStateTexts[csChoice + 1];
// Indexed by tCopyingActivities.
extern const QString CopyingActivityTexts[acVerifying + 1];
// Indexed by TProblemKinds.
extern const QString ProblemKindTexts[pkReadOnlyFolder + 1];

// Offered by the copier and the run engine when a copy failed on its destination volume.
extern const QStringList RetryChoices;
// Offered by the run engine when the destination seems too small.
extern const QStringList FreeSpaceCheckChoices;
// Offered by the run engine before a profile that moves files runs.
extern const QStringList MoveConfirmationChoices;
// Offered by the preparation for the tagged entries of the preview.
extern const QStringList TaggingChoices;

// Indexed by a Boolean: [false] "OFF", [true] "ON"; for switch states in log lines.
extern const QString SwitchWords[2];
// [0] the left side "L", [1] the right side "R".
extern const QString SideLetters[2];

// The arrows of the preview's copy-mode column. They start as single bytes of the symbol font
// the preview draws them in; UsePlainCopyModeSymbols turns them into plain text arrows for a
// display without that font. Set on the GUI thread before any worker starts.
extern QByteArray CopyModeSymbolLeftToRight;           // byte E8
extern QByteArray CopyModeSymbolRightToLeft;           // byte E7
extern QByteArray CopyModeSymbolLeftToRightAfterRename; // byte EC
extern QByteArray CopyModeSymbolRightToLeftAfterRename; // byte EB
extern QByteArray CopyModeSymbolRenameLeftCopyBoth;     // bytes EC E7
extern QByteArray CopyModeSymbolRenameRightCopyBoth;    // bytes EB E8
// Replaces the six symbols, in the order above, by "---->", "<----", "====>", "<====", "/===>"
// and "<===\".
void UsePlainCopyModeSymbols();

// The other copy-mode words of the preview and the logs: a move, a deletion, and a deletion that
// only cleans up older versions.
extern QString CopyModeWordMove;     // "MOVE"
extern QString CopyModeWordDelete;   // "DELETE"
extern QString CopyModeWordCleanOV;  // "Clean OV"

// The product's web site, shown in the run summary and the main window's menu.
extern const QString ProductWebSite;

// True when the upper-cased text contains any of the words that runs use to report a failure
// ("FAIL", "ERROR", "ACCESS", "CANCEL", ...). Applied to the result texts of runs.
bool IsTroubleText(const QString& text);
