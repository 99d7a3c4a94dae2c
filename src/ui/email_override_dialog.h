// "Override Email Settings": a profile's deviations from the program-wide e-mail settings. Clear
// takes every override away; Cancel puts back what the dialog showed when it opened.
//
// GUI thread only. Failure contract: nothing here raises.
#pragma once

#include "ui/base_form.h"
#include "ui/controls.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

// The recipients edit: several lines, at most MaxLength characters in all.
class TRecipientsEdit : public QPlainTextEdit {
public:
    explicit TRecipientsEdit(QWidget* Parent = nullptr);
    int MaxLength = 253;

private:
    void enforceMaxLength();
    bool enforcing_ = false;
};

class TFOverrideEmailSettings : public tZQForm {
public:
    explicit TFOverrideEmailSettings(QWidget* Parent = nullptr);

    QLabel* Label1;
    QCheckBox* cbNoEmail;
    QCheckBox* cbNoLogFiles;
    QCheckBox* cbEmailAlways;
    QCheckBox* cbOnlyWhenError;
    QCheckBox* cbEmailIfNothing;
    QCheckBox* cbNoDriveMissingEmail;
    // Three states: grey means no override (the program-wide setting applies).
    QCheckBox* cbIncludeCopiedFiles;
    QLabel* Label2;
    TRecipientsEdit* edRecipients;
    QCheckBox* cbAddRecipients;
    QPushButton* btClear;
    QPushButton* btOK;
    TZQButton* btCancel;

    // The values when the dialog was shown.
    bool saveNoEmail = false;
    bool saveNoLogFiles = false;
    bool saveOnlyWhenError = false;
    bool saveEmailAlways = false;
    bool saveEmailIfNothing = false;
    bool saveAddRecipients = false;
    bool saveNoDriveMissingEmail = false;
    Qt::CheckState saveEmailFilesOverride = Qt::PartiallyChecked;
    QString saveRecip;

    void FormShow();
    void btClearClick();
    void btCancelClick();

protected:
    void showEvent(QShowEvent* Event) override;
};
