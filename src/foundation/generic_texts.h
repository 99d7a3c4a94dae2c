// The texts shared by every part of the program. Each getter returns the text a language file
// gave its identifier (the getter's own name), else the English default.
#pragma once

#include <QString>

QString txtOK();
QString txtClose();
QString txtCancel();
QString txtSkip();
QString txtWeek();
QString txtMonth();
QString txtQuarter();
QString txtError();
QString txtUnknown();
QString txtWaitingForExternal();
QString txtCouldNotOpenINIFile();
QString qRetry();
QString txtOperationCanceled();
QString txtErrorExecuting();
QString txtExecuted();
QString txtStillRunning();
QString txtExecutedSuccessfully();
QString txtBrowseForFolderNotAvailable();
QString qFolderNotFoundCreate();
QString txtDecisionTitle();
QString txtHINWEISin();
QString txtSekundenwird();
QString txtAlsAntwort();
QString sHinweis();
QString userioDecisionTitle();
QString DefaultInputCaption();
QString txtButtonNo();
QString txtButtonYes();
QString txtNo();
QString txtYes();
QString txtButtonCancel();
QString txtSourceFile();
QString txtDestinationFile();
QString txtTargetFile();
QString txtTurnOffWarning();
QString txtChoices();
QString txtChooseOnlineFolder();
QString txtChooseFolder();
QString txtCreateNewFolder();
QString txtProgress();
QString qAbort();
QString txtPause();
QString txtContinue();
QString txtEntriesMissing();
QString txtFiles();

// The count-down note of the question dialogs is built from txtHINWEISin, the seconds,
// txtSekundenwird, the default answer and txtAlsAntwort.

// txtYes for true, txtNo for false.
QString YesNoText(bool value);
