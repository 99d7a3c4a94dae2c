// The main window's small dialogs around profile export and editing several profiles at once:
// the export options "Export Profiles" (TFExport), "Compression And Encryption"
// (TFEncryptionSettings, opened by EditEncryptionSettings), the two-line input with its history
// (TfGet2Inputs, AskTwoInputs), the "Multi Edit Tool" (TFMultiEditTool) and the profile import
// dialog "Import Profiles" (TFImportProfiles, the check list over TProfileImport).
//
// GUI thread only. Failure contract: nothing here raises; the import dialog reports its failures
// as TProfileImport does.
#pragma once

#include "app/branded_settings.h"
#include "app/profile_import_export.h"
#include "ui/base_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <memory>

class tProfile;
class TFSyncMain;

// ---- Export options

class TFExport : public QDialog {
public:
    explicit TFExport(QWidget* Parent = nullptr);

    QGroupBox* rgFormat;
    QRadioButton* rbFormatIni;
    QRadioButton* rbFormatCSV;
    QRadioButton* rbFormatXML;
    QCheckBox* cbSkipDefaultItems;
    QCheckBox* cbWithDescriptions;
    QCheckBox* cbWithTypes;
    QCheckBox* cbWithDefaults;
    QCheckBox* cbWithCategories;
    QPushButton* btOK;
    QPushButton* btCancel;

    // The format chosen in rgFormat: 0 INI, 1 CSV, 2 XML.
    int FormatIndex() const;
    void SetFormatIndex(int Index);
    // The options as the export reads them.
    TExportOptions Options() const;
    // Enables the options that the chosen format knows.
    void rgFormatClick();
    void FormShow();

protected:
    void showEvent(QShowEvent* Event) override;
};

// ---- Compression and encryption

class TFEncryptionSettings : public tZQForm {
public:
    explicit TFEncryptionSettings(QWidget* Parent = nullptr);

    QLabel* lbExplanation;
    QLabel* lbPhrase;
    QLineEdit* edPhrase;
    QLabel* lbRepeat;
    QLineEdit* edRepeat;
    QCheckBox* cbCompression;
    QCheckBox* cbEncryption;
    QPushButton* btOK;
    QPushButton* btCancel;

    // Accepts the dialog unless encryption is chosen without a phrase entered twice alike.
    void btOKClick();
    void cbCompressionClick();
    void cbEncryptionClick();
};

// Edits the compression and encryption of Profile, or without one the program-wide phrase. True
// when accepted (with Mandatory and a profile that has a password, without showing the dialog).
bool EditEncryptionSettings(tProfile* Profile, bool Mandatory, bool PreselectBoth);

// ---- Two inputs

// The pairs entered in the two-line input, with the length of the first prompt each was entered
// for; kept in parallel, loaded once per program run from "InputHistory2", "InputHistory3" and
// "What2" of "History".
struct TTwoInputHistory {
    QStringList First, Second;
    QList<int> Lengths;
    bool Loaded = false;
    static TTwoInputHistory& Instance();
    void Load();
    // Appends the pair unless stored for that length already, then writes all three lists.
    void Add(const QString& A, const QString& B, int Length);
};

class TfGet2Inputs : public tZQForm {
public:
    explicit TfGet2Inputs(QWidget* Parent = nullptr);

    QLabel* lbLabel;
    QComboBox* edEdit;
    QLabel* lbLabel2;
    QComboBox* edEdit2;
    QLabel* Label1;
    QCheckBox* cbCheckBox;
    QPushButton* OK;
    QPushButton* Abbrechen;

    // Whether answers are remembered (the input dialogs' shared history switch), and whether the
    // program password is being set (nothing is remembered then).
    static bool HistoryEnabled;
    static bool SettingProgramPassword;

    void GetInput(const QString& Title, const QString& Msg1, const QString& Msg2, QString& Result,
                  bool* BooleanValue, const QString& CheckboxTitle, const QString& SubTitle,
                  const QString& DefaultText2, const QString& DefaultText1, QString& OutString2, int Maxlen2,
                  int MaxLen1);
    void FormShow();
    void OKClick();

protected:
    void showEvent(QShowEvent* Event) override;
};

// Runs the two-line input; Result is empty when cancelled.
void AskTwoInputs(const QString& Title, const QString& Msg1, const QString& Msg2, QString& Result,
                  bool* BooleanValue, const QString& CheckboxTitle, const QString& SubTitle,
                  const QString& DefaultText2, const QString& DefaultText1, QString& OutString2, int Maxlen2,
                  int MaxLen1);

// ---- Multi edit tool

class TFMultiEditTool : public QDialog {
public:
    explicit TFMultiEditTool(QWidget* Parent = nullptr);

    QTabWidget* PageControl;
    QWidget* ElTabSheet4;
    QCheckBox* cbChangeCredLeft;
    QCheckBox* cbChangeCredRight;
    QCheckBox* cbMatchUsername;
    QCheckBox* cbBinaryComparison;
    QCheckBox* cbFolderTimestamps;
    QCheckBox* cbDetectMoved;
    QRadioButton* cbAdjustOnLeft;
    QRadioButton* cbAdjustOnRight;
    QRadioButton* rbAdjustAuto;
    // Whether the adjusting choice is to be applied at all (the three buttons are one choice).
    QCheckBox* cbAdjustTimes;
    QCheckBox* cbAttendedUseSafetyWarnings;
    QCheckBox* cbUnattendedSpecialWarnings;
    QPushButton* btOK;
    QPushButton* btCancel;

    QString LeftUser, LeftPass, RightUser, RightPass;

    void FormShow();
    void cbChangeCredLeftClick();
    void cbChangeCredRightClick();
    // Every box back to "leave unchanged" (grayed), the credentials boxes unchecked.
    void ResetChoices();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void credClick(QCheckBox* Box, QString& User, QString& Pass, const QString& Prompt);
    bool FInClick = false;
};

// ---- Import

class TFImportProfiles : public tZQForm {
public:
    explicit TFImportProfiles(TFSyncMain& Main, QWidget* Parent = nullptr);

    QLabel* Label1;
    QListWidget* CLB;
    QPushButton* btOK;
    QPushButton* btCancel;
    QPushButton* btAll;
    QPushButton* btNone;

    TProfileImport Import;

    // Loads the file and fills CLB; true when a name was found.
    bool PrepareImport(const QString& fn);
    // Imports the checked names; FromButton shows the count, otherwise it is added to allcounter.
    // False when an exception stopped the import (the dialog then stays open).
    bool btOKClick(bool FromButton);
    void btAllClick();
    void btNoneClick();

private:
    void fillList();
    void takeChecks();
};
