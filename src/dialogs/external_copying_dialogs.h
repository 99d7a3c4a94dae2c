// The external copying tools: "External Copying Tool Selection" chooses the tool of the profile being
// edited and its values for the tool's variables (working on the main window's storage fields);
// "External Copying Tool Configuration" creates or edits one tool definition, stored program-wide
// in section "ExternalCopyingTools" under the tool's name as 23 fields, each followed by "ß".
//
// GUI thread only. Failure contract: UpdateTools raises Exception when the configuration lives in
// the registry; the show handler reports it through the exception report and closes the dialog.
// Numbers that do not parse are stored as their defaults.
#pragma once

#include "dialogs/subdialog_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <cstdint>

class TFExternalCopyingConfig : public QDialog {
public:
    explicit TFExternalCopyingConfig(QWidget* Parent = nullptr);

    QLabel* lbToolName;
    QLineEdit* edToolName;
    QLabel* lbCmdLineL2R;
    QLineEdit* edCmdLineL2R;
    QLabel* lbCmdLineR2L;
    QLineEdit* edCmdLineR2L;
    QLabel* lbBlankMeansInternal;

    QTabWidget* PageControl1;
    QWidget* tsAdditionalSettings;
    QWidget* tsUserData;
    QWidget* tsMiscellaneous;
    QWidget* tsInformation;

    QLabel* lbPrompts;
    QPlainTextEdit* memPrompts;
    QLabel* lbReplies;
    QPlainTextEdit* memReplies;
    QLabel* lbMinFileSize;
    QLineEdit* edMinFileSize;
    QLabel* lbFilesPerInvoke;
    QLineEdit* edFilesPerInvoke;
    QLabel* lbAttempts;
    QLineEdit* edAttempts;
    QCheckBox* cbFallback;

    QLabel* lbVarDescs;
    QLineEdit* edVar1Desc;
    QLineEdit* edVar2Desc;
    QLineEdit* edVar3Desc;
    QLineEdit* edVar4Desc;
    QLineEdit* edVar5Desc;
    QLineEdit* edVar6Desc;

    QCheckBox* cbShowWindow;
    QLabel* lbPath;
    QLineEdit* edPath;
    QLabel* lbEnvVars;
    QPlainTextEdit* memEnvVars;
    QCheckBox* cbL2RSubfolderCapable;
    QCheckBox* cbR2LSubfolderCapable;
    QLabel* lbSecondsPer100MB;
    QLineEdit* edSecondsPer100MB;
    QLabel* lbSecondsPerFile;
    QLineEdit* edSecondsPerFile;
    QLabel* lbMaxFailures;
    QLineEdit* edMaxFailures;
    TItemRadioGroup* rgVerifyCopiedFiles;

    QTableWidget* sg;
    QLabel* lbQuotesNote;

    QPushButton* btOK;
    QPushButton* btCancel;

    // Shows a stored definition.
    void LoadTool(const QString& ToolName);
    // Stores the definition under the trimmed name; an empty name stores nothing.
    void btOKClick();
    // The stored value of the definition as the dialog shows it: 23 fields, each followed by "ß".
    QString DefinitionText() const;
};

class TFExternalCopying : public QDialog {
public:
    explicit TFExternalCopying(QWidget* Parent = nullptr);

    QLabel* lbTool;
    QComboBox* cbTool;
    QPushButton* btEdit;
    QPushButton* btAdd;
    QPushButton* btDelete;
    QLabel* lbVar1;
    QLineEdit* edVar1;
    QLabel* lbVar2;
    QLineEdit* edVar2;
    QLabel* lbVar3;
    QLineEdit* edVar3;
    QLabel* lbVar4;
    QLineEdit* edVar4;
    QLabel* lbVar5;
    QLineEdit* edVar5;
    QLabel* lbVar6;
    QLineEdit* edVar6;
    QLabel* lbMaxParallel;
    QLineEdit* edMaxParallel;
    QPushButton* btOK;
    QPushButton* btCancel;

    void FormShow();
    // Refills the list and selects the stored tool (exact name) or the first item.
    void UpdateTools();
    void cbToolChange();
    void btAddClick() { EditTool(QString()); }
    void btEditClick() { EditTool(cbTool->currentText()); }
    void btDeleteClick();
    void btOKClick();
    // Opens the configuration for a new tool (empty name) or the named one; an OK selects it.
    void EditTool(const QString& Name);

protected:
    void showEvent(QShowEvent* Event) override;

private:
    QLabel* varLabel(int I) const;
    QLineEdit* varEdit(int I) const;
};
