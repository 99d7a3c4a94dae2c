// The program-wide remote settings as the protocol settings dialog shows them: the time-out and
// retry fields of its "Settings" page, the "Replace Characters" sub-dialog with the user's
// replacement pairs, and the "Google Docs" page with the download and conversion formats. They
// are widgets the protocol settings dialog embeds; the values live in the remote layer
// (remote/remote_settings.h, backends/google/google_backend.h), which worker threads read.
//
// GUI thread only. Failure contract: nothing raises; malformed numbers take the defaults.
#pragma once

#include "ui/base_form.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

// "Timeout:" and "Retries:" of the protocol settings dialog; its creation reads the program-wide
// values from the store and shows them.
class TRemoteTimeoutFields : public QWidget {
public:
    explicit TRemoteTimeoutFields(QWidget* Parent = nullptr);

    QLabel* lbTimeout;
    QLineEdit* edTimeout;
    QLabel* lbSeconds;  // "seconds."
    QLabel* lbRetries;
    QLineEdit* edRetries;
    QLabel* lbGlobal;  // "These are global settings."

    // The current program-wide values into the fields (the dialog's creation and show).
    void ShowCurrent();
    // The dialog's OK: a field that differs from its value (60 and 2 when not numbers) replaces
    // it, and then both are saved; nothing is written when neither differs.
    void ApplyOnOK();
};

// "Replace Characters": the replacement options of the side being edited and the program-wide
// replacement pairs. "Close" saves the pairs unless two lines repeat a character on one side.
class TFReplaceDisallowedChars : public tZQForm {
public:
    explicit TFReplaceDisallowedChars(QWidget* Parent = nullptr);

    QCheckBox* cbReplaceDisallowedChars;
    QCheckBox* cbReplaceColons;
    QCheckBox* cbCustomReplacements;
    QLabel* lbLocal;
    QPlainTextEdit* memLocal;
    QLabel* lbServer;
    QPlainTextEdit* memServer;
    QLabel* lbStoredGlobally;
    QPushButton* btClose;

    void UpdateEnabling();
    void FormShow();
    // Checks and saves the pairs; true when the dialog may close.
    bool btCloseClick();

    // The memo lines as pair text ("local 1","server 1","local 2",...), or the first duplicate's
    // warning in Warning (then the result is empty and must not be used).
    static QString PairsFromLines(const QStringList& Local, const QStringList& Server, QString& Warning);
    // The lines of a memo; an empty memo has none.
    static QStringList MemoLines(const QPlainTextEdit* Memo);

protected:
    void showEvent(QShowEvent* Event) override;
};

// The "Google Docs" page: formats of downloaded documents and the file types converted when
// uploading.
class TGoogleDocsPage : public QWidget {
public:
    explicit TGoogleDocsPage(QWidget* Parent = nullptr);

    QLabel* lbGlobal;
    QListWidget* lbSpreadsheetFormat;
    QListWidget* lbDocumentFormat;
    QListWidget* lbPresentationFormat;
    QListWidget* clbConvertTypes;  // check group

    // The page shows the program-wide values (the first time Google Docs is chosen).
    bool Filled = false;
    void ShowGoogleSettings();
    // The dialog's OK: when the page was filled, its choices become the program-wide values and
    // are written.
    void SaveGoogleSetttings();
};
