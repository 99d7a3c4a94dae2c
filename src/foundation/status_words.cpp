/*
 * Defines the shared word tables and constants, and two small functions. The three text arrays are
 * looked up by enum value, so their entries must stand in the order of the enumerators in the
 * header. The arrow symbols and copy-mode words are mutable globals without a lock, so a switch to
 * plain arrows has to be finished before other threads read them. The result-text test works on
 * its own word list and touches none of these.
 */
#include "foundation/status_words.h"

// The bound comes from the last enumerator, csChoice = 9, which makes ten entries. A text left out
// would still compile: the later texts would move to the wrong state and the last slot would be
// empty.
const QString CopierStateTexts[csChoice + 1] = {
    QString(),
    QStringLiteral("Ready"),
    QStringLiteral("Busy"),
    QStringLiteral("Done"),
    QStringLiteral("Problem"),
    QStringLiteral("Stopping"),
    QStringLiteral("Completed"),
    QStringLiteral("Warning"),
    QStringLiteral("Decision"),
    QStringLiteral("Choice"),
};

const QString CopyingActivityTexts[acVerifying + 1] = {
    QStringLiteral("None"),
    QStringLiteral("Copying"),
    QStringLiteral("Moving"),
    QStringLiteral("FindingResumePoint"),
    QStringLiteral("CopyingZIPFile"),
    QStringLiteral("Zipping"),
    QStringLiteral("Encrypting"),
    QStringLiteral("Checksumming"),
    QStringLiteral("Retrying"),
    QStringLiteral("CreatingTempFile"),
    QStringLiteral("WaitingForMD5"),
    QStringLiteral("Connecting"),
    QStringLiteral("Unzipping"),
    QStringLiteral("Verifying"),
};

const QString ProblemKindTexts[pkReadOnlyFolder + 1] = {
    QStringLiteral("read-only"),
    QStringLiteral("larger"),
    QStringLiteral("newer"),
    QStringLiteral("to be deleted"),
    QStringLiteral("a read-only folder to be deleted."),
};

const QStringList RetryChoices = {
    QStringLiteral("Try again on same destination volume"),
    QStringLiteral("Try again after I insert new disk"),
    QStringLiteral("Don't retry this file"),
};

const QStringList FreeSpaceCheckChoices = {
    QStringLiteral("Check again (same destination volume)"),
    QStringLiteral("Check again after I insert new disk"),
    QStringLiteral("Don't copy this file"),
    QStringLiteral("Try copying this file anyway"),
    QStringLiteral("Copy all files without checking free space"),
};

const QStringList MoveConfirmationChoices = {
    QStringLiteral("Do not run this profile"),
    QStringLiteral("Confirm MOVING files"),
    QStringLiteral("Confirm MOVING files and don't ask again"),
};

const QStringList TaggingChoices = {
    QStringLiteral("Do nothing"),
    QStringLiteral("Copy From Left To Right"),
    QStringLiteral("Copy From Right To Left"),
    QStringLiteral("Copy Larger Files"),
};

const QString SwitchWords[2] = {QStringLiteral("OFF"), QStringLiteral("ON")};
const QString SideLetters[2] = {QStringLiteral("L"), QStringLiteral("R")};

QByteArray CopyModeSymbolLeftToRight = QByteArray("\xE8");
QByteArray CopyModeSymbolRightToLeft = QByteArray("\xE7");
QByteArray CopyModeSymbolLeftToRightAfterRename = QByteArray("\xEC");
QByteArray CopyModeSymbolRightToLeftAfterRename = QByteArray("\xEB");
QByteArray CopyModeSymbolRenameLeftCopyBoth = QByteArray("\xEC\xE7");
QByteArray CopyModeSymbolRenameRightCopyBoth = QByteArray("\xEB\xE8");

// Each plain arrow is five characters wide, where the font symbols take one or two bytes. The
// escaped backslash in the last one is a single character.
void UsePlainCopyModeSymbols() {
    CopyModeSymbolLeftToRight = "---->";
    CopyModeSymbolRightToLeft = "<----";
    CopyModeSymbolLeftToRightAfterRename = "====>";
    CopyModeSymbolRightToLeftAfterRename = "<====";
    CopyModeSymbolRenameLeftCopyBoth = "/===>";
    CopyModeSymbolRenameRightCopyBoth = "<===\\";
}

QString CopyModeWordMove = QStringLiteral("MOVE");
QString CopyModeWordDelete = QStringLiteral("DELETE");
QString CopyModeWordCleanOV = QStringLiteral("Clean OV");

const QString ProductWebSite = QStringLiteral("https://www.quorvanta.com/");

// Upper-casing the text once makes the search case-blind, provided the list itself stays in upper
// case. The entries are stems: "INCOMPL" is found in "Incomplete" and "NOT START" in "Not
// started". An empty text reports no trouble.
bool IsTroubleText(const QString& text) {
    static const char* const kTroubleWords[] = {"INCOMPL", "FAIL",    "MISSING", "CANCEL",    "ABORT", "ERROR",
                                                "COULD NOT", "INSUFF", "PROBL",  "NOT START", "ACCESS", "NOT COPIED"};
    const QString upper = text.toUpper();
    for (const char* word : kTroubleWords)
        if (upper.contains(QLatin1String(word))) return true;
    return false;
}
