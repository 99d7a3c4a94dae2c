/*
 * Holds the product's names as changeable globals and builds user-visible texts on request. The
 * getters made by the macro ask GetLocalizedText at each call and pass an English default; the
 * functions after it join literals with ProductDisplayName. No finished text is kept here, so a
 * replaced name shows up in the next text built. The names are read without a lock, which is why
 * they must not change once other threads run.
 */
#include "foundation/program_texts.h"

#include "foundation/localization.h"

// A static initialiser in another source file may run before these and find them still empty.
QString ProductDisplayName = QStringLiteral("Quorvanta");
QString ProductFolderName = QStringLiteral("Quorvanta");
QString PreviewWindowTitle = QStringLiteral("Synchronization Preview");
// Spells the product name in its own literal, so a new ProductDisplayName does not reach it; it
// has to be replaced separately.
QString BackgroundSchedulerDisplayName = QStringLiteral("Quorvanta Background Scheduler");
QString UpdateCheckURL = QStringLiteral("https://update.quorvanta.com/check");
QString BrandingNote;

// #id makes the getter's name the lookup key, so renaming a getter also changes the identifier a
// language file must use. The English text has to be a string literal, as QStringLiteral takes no
// variable.
#define LOCALIZED_TEXT(id, english) \
    QString id() { return GetLocalizedText(QStringLiteral(#id), QStringLiteral(english)); }

LOCALIZED_TEXT(txtWebSpaceIsFull, "Your WebDAV storage space is full.")
LOCALIZED_TEXT(txtFileNotAcceptedPossiblyTooBig, "File not accepted, possibly too big or disallowed name")
LOCALIZED_TEXT(qUpdateNow, "Would you like to download and install the update now?")
LOCALIZED_TEXT(qMustUpdateNow, "This update is required. Would you like to install it now?")
LOCALIZED_TEXT(txtCheckingForUpdate, "Checking for a software update...")
LOCALIZED_TEXT(txtDownloadingUpdate, "Downloading the software update - please wait")
LOCALIZED_TEXT(txtUpdateFailed, "The update failed.")
LOCALIZED_TEXT(txtRunningLatest, "No update is available.")
LOCALIZED_TEXT(errNoProtocols, "No log files available. You can turn on logging via File->Program Settings.")
LOCALIZED_TEXT(txtNameOfFolderToCreateIn, "Please enter the name of the folder to create in")
LOCALIZED_TEXT(txtAfterNameOfFolder, ": ")
LOCALIZED_TEXT(txtTimerIsExecutingStuff, "The timer is currently running this profile.")
LOCALIZED_TEXT(txtCreatingFolder, "Creating folder")

#undef LOCALIZED_TEXT

QString txtNViewWarning() {
    return QStringLiteral("The NVIDIA nView Desktop Manager seems to be active.\r\nnView can cause ") +
           ProductDisplayName +
           QStringLiteral(" to freeze.\r\n\r\nIt is recommended that you disable the nView Desktop Manager, or at\r\n"
                          "least specify ") +
           ProductDisplayName +
           QStringLiteral(" as an excluded application.\r\n\r\nThis is just a warning. Would you like to see it "
                          "again next time?");
}

QString txtEnterPasswordFor() { return QStringLiteral("Enter Password For ") + ProductDisplayName + QStringLiteral(":"); }

QString qRunShutdownProfiles() {
    return ProductDisplayName +
           QStringLiteral(" would like to run some profiles\r\nwhich are configured to run upon shutdown.\r\n\r\n"
                          "Start these now?");
}

QString qRunLogOffProfiles() {
    return ProductDisplayName +
           QStringLiteral(" would like to run some profiles\r\nwhich are configured to run upon log off.\r\n\r\n"
                          "Start these now?");
}

QString txtShutdownProfilesNotRunOnQuit() {
    return QStringLiteral("These shutdown profiles will not be executed if you quit ") + ProductDisplayName +
           QStringLiteral(".");
}

QString txtUninstallingProduct() { return QStringLiteral("Uninstalling ") + ProductDisplayName; }
