// The program's choice window: the user picks one of several texts, from radio buttons for up to
// five and from a list for more. "Remember choice for repeated items" answers the next question with
// the same texts without a window. The engine's FChoice()->Choose reaches it through the windowed
// question host (workers of the own thread class through the GUI thread).
//
// GUI thread only. Failure contract: nothing here raises.
#pragma once

#include "ui/base_form.h"
#include "ui/controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QStringList>

class TFChoiceDialog : public tZQForm {
public:
    explicit TFChoiceDialog(QWidget* Parent = nullptr);

    // Fills the window: the list is used for more than five texts when UseCount (the array forms),
    // never for the string-list form; Default (from 1) is preselected, none when 0 or less.
    void Prepare(const QString& Msg, const QStringList& Choices, int Default, bool UseCount);
    // The chosen item number, 0 for cancelled or nothing chosen; the remembered answer without a
    // window when the box was ticked last time and the texts are the same.
    int ShowIt();
    // Prepare, Cancel only when CanCancel, ShowIt until CanCancel or an item is chosen.
    int Choose(const QString& Msg, const QStringList& Choices, int Default, bool CanCancel);
    // Shown without modality; messages are processed until it is closed.
    int ChooseModeless(const QString& Msg, const QStringList& Choices, int Default);

    // The selected item's number, 0 when none.
    int SelectedItem() const;
    void SelectItem(int Number);

    QFrame* Panel1;
    QLabel* lbMessage;
    QGroupBox* rgChoice;
    QButtonGroup* rgButtons;
    QListWidget* lbChoice;
    TZQButton* btOK;
    TZQButton* btCancel;
    QCheckBox* cbRememberRepeated;
    bool UsingListBox = false;

    // The shortcut's memory (one per process).
    static void ForgetRememberedChoice();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    QStringList texts_;
};

// The one choice window, created on first use and kept.
TFChoiceDialog* ChoiceDialog();

// One showing for the windowed question host: Prepare (array form), Cancel only when AllowCancel,
// ShowIt.
int ShowChoiceDialog(const QString& Msg, const QStringList& Choices, bool AllowCancel, int Default);
