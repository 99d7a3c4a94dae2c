// The product's names and the texts that carry them. Branding may rename the product: it
// replaces the names below on the GUI thread before the first window opens and before any
// worker thread starts; from then on they are only read.
//
// The getters of identified texts return what a language file gave the identifier (the getter's
// own name), else the English default. The texts composed with the product name are not
// localized; they always read in English with the current ProductDisplayName.
#pragma once

#include <QString>

// The product name in texts, e-mail, logs and window titles.
extern QString ProductDisplayName;
// The product name in folder names, INI file names and registry paths.
extern QString ProductFolderName;
// The caption of the preview window.
extern QString PreviewWindowTitle;
// The background scheduler's display name.
extern QString BackgroundSchedulerDisplayName;
// The address the update check queries.
extern QString UpdateCheckURL;
// A text of the branding routine's own; empty until branding sets it.
extern QString BrandingNote;

QString txtWebSpaceIsFull();
QString txtFileNotAcceptedPossiblyTooBig();
QString qUpdateNow();
QString qMustUpdateNow();
QString txtCheckingForUpdate();
QString txtDownloadingUpdate();
QString txtUpdateFailed();
QString txtRunningLatest();
QString errNoProtocols();
QString txtNameOfFolderToCreateIn();
QString txtAfterNameOfFolder();
QString txtTimerIsExecutingStuff();
QString txtCreatingFolder();

// The warning about the NVIDIA nView Desktop Manager, which can freeze the program.
QString txtNViewWarning();
// "Enter Password For <product>:"
QString txtEnterPasswordFor();
// The questions before profiles that run at shutdown or at log-off.
QString qRunShutdownProfiles();
QString qRunLogOffProfiles();
// The note that quitting the program skips the shutdown profiles.
QString txtShutdownProfilesNotRunOnQuit();
// "Uninstalling <product>"
QString txtUninstallingProduct();
