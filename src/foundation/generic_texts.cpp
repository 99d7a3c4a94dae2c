/*
 * Defines the shared text getters, each a one-line function that asks GetLocalizedText for its
 * text at the moment of the call. One macro generates them from an identifier and an English
 * default, and YesNoText picks between two of them.
 */
#include "foundation/generic_texts.h"

#include "foundation/localization.h"

// The identifier serves as both function name and lookup key: LOCALIZED_TEXT(txtOK, "OK") defines
// txtOK(), which looks up "txtOK" with the default "OK". Renaming a getter therefore also changes
// the key under which its translation is found. The default must be a string literal, because
// QStringLiteral accepts nothing else.
#define LOCALIZED_TEXT(id, english) \
    QString id() { return GetLocalizedText(QStringLiteral(#id), QStringLiteral(english)); }

// Blanks at the ends of a default matter where texts are joined, as in " seconds, ". An '&' marks
// the following letter as the keyboard shortcut in Qt captions.
LOCALIZED_TEXT(txtOK, "OK")
LOCALIZED_TEXT(txtClose, "Close")
LOCALIZED_TEXT(txtCancel, "Cancel")
LOCALIZED_TEXT(txtSkip, "Skip")
LOCALIZED_TEXT(txtWeek, "Week")
LOCALIZED_TEXT(txtMonth, "Month")
LOCALIZED_TEXT(txtQuarter, "Quarter")
LOCALIZED_TEXT(txtError, "Error")
LOCALIZED_TEXT(txtUnknown, "unknown")
LOCALIZED_TEXT(txtWaitingForExternal, "Waiting for external command to complete")
LOCALIZED_TEXT(txtCouldNotOpenINIFile, "Could not open INI file")
LOCALIZED_TEXT(qRetry, "Retry")
LOCALIZED_TEXT(txtOperationCanceled, "Operation Canceled")
LOCALIZED_TEXT(txtErrorExecuting, "Error executing")
LOCALIZED_TEXT(txtExecuted, "Executed")
LOCALIZED_TEXT(txtStillRunning, "The command is still running, but the waiting period is over so we continue")
LOCALIZED_TEXT(txtExecutedSuccessfully, "Executed successfully")
LOCALIZED_TEXT(txtBrowseForFolderNotAvailable, "Browsing for a folder is not available on this desktop.\r\nPlease type the complete path manually.")
LOCALIZED_TEXT(qFolderNotFoundCreate, "The folder does not exist. Would you like to create it?")
LOCALIZED_TEXT(txtDecisionTitle, "Question")
LOCALIZED_TEXT(txtHINWEISin, "NOTE: in ")
LOCALIZED_TEXT(txtSekundenwird, " seconds, ")
LOCALIZED_TEXT(txtAlsAntwort, " will be assumed.")
LOCALIZED_TEXT(sHinweis, "NOTE")
LOCALIZED_TEXT(userioDecisionTitle, "Question")
LOCALIZED_TEXT(DefaultInputCaption, "Please specify:")
LOCALIZED_TEXT(txtButtonNo, "&No")
LOCALIZED_TEXT(txtButtonYes, "&Yes")
LOCALIZED_TEXT(txtNo, "No")
LOCALIZED_TEXT(txtYes, "Yes")
LOCALIZED_TEXT(txtButtonCancel, "&Cancel")
LOCALIZED_TEXT(txtSourceFile, "Source File")
LOCALIZED_TEXT(txtDestinationFile, "Destination File")
LOCALIZED_TEXT(txtTargetFile, "Target File")
LOCALIZED_TEXT(txtTurnOffWarning, "Turn this warning off")
LOCALIZED_TEXT(txtChoices, " Choices ")
LOCALIZED_TEXT(txtChooseOnlineFolder, "Choose Online Folder")
LOCALIZED_TEXT(txtChooseFolder, "Choose Folder")
LOCALIZED_TEXT(txtCreateNewFolder, "&Create New Folder...")
LOCALIZED_TEXT(txtProgress, "Progress")
LOCALIZED_TEXT(qAbort, "Do you wish to cancel the operation?")
LOCALIZED_TEXT(txtPause, "Pause")
LOCALIZED_TEXT(txtContinue, "Continue")
LOCALIZED_TEXT(txtEntriesMissing, "Some of the selected folders could not be found (network offline?)")
LOCALIZED_TEXT(txtFiles, "Files")

#undef LOCALIZED_TEXT

QString YesNoText(bool value) { return value ? txtYes() : txtNo(); }
