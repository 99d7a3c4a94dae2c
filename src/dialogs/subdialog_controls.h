// Controls the profile's sub-dialogs are built from: a radio group with an item index, a group box
// whose title is a check box, an up-down bound to an edit, and the link to the main window and the
// profile dialog that the sub-dialogs read and write (the host).
//
// Changing a control from code never runs its click handler: the handlers are wired to the user's
// clicks (and to click() from code), so filling a dialog changes nothing but the control filled.
//
// GUI thread only. Failure contract: nothing here raises.
#pragma once

#include <QByteArray>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QList>
#include <QRadioButton>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>

class QButtonGroup;
class QVBoxLayout;

// A group of radio buttons, one per item; at most one is selected.
class TItemRadioGroup : public QGroupBox {
public:
    TItemRadioGroup(const QString& Name, const QString& Caption, const QStringList& Items, QWidget* Parent = nullptr);

    // The selected item, -1 for none.
    int ItemIndex() const;
    // Selects an item (-1 clears the selection); runs no handler.
    void SetItemIndex(int Index);
    int Count() const { return buttons_.size(); }
    QRadioButton* Button(int Index) const { return buttons_.value(Index); }
    QStringList Items() const;
    // Runs after the user selected an item.
    std::function<void()> OnClick;

private:
    QList<QRadioButton*> buttons_;
    QButtonGroup* group_;
};

// A group box whose title is a check box. Unlike a checkable QGroupBox it leaves its children's
// enabled states to the dialog's own rules.
class TCheckGroupBox : public QGroupBox {
public:
    TCheckGroupBox(const QString& Name, const QString& Caption, QWidget* Parent = nullptr);

    bool Checked() const { return CheckBox->isChecked(); }
    // Sets the mark; runs no handler.
    void SetChecked(bool Value) { CheckBox->setChecked(Value); }
    // The layout below the title.
    QVBoxLayout* Body() const { return body_; }

    QCheckBox* CheckBox;

private:
    QVBoxLayout* body_;
};

// An up-down bound to an edit: its position shows in the edit, and a number typed into the edit
// within the range becomes its position.
class TUpDown : public QSpinBox {
public:
    TUpDown(const QString& Name, QLineEdit* Associate, int Min, int Max, QWidget* Parent = nullptr);

    int Position() const { return value(); }
    // Clamped to the range; the edit shows the position taken.
    void SetPosition(int Value);
    QLineEdit* Associate() const { return associate_; }

private:
    QLineEdit* associate_;
};

// What the sub-dialogs use of the main window (its storage fields and its SilentChange flag) and of
// the profile dialog. The main window installs its own; until then a standalone host keeps the
// fields itself.
class IProfileSubDialogHost {
public:
    virtual ~IProfileSubDialogHost() = default;
    // Set while code fills the dialogs; handlers then only adjust enabling.
    virtual bool& SilentChange() = 0;
    virtual QString& StoreMoveDeletedFilesIntoFolderL() = 0;
    virtual QString& StoreMoveDeletedFilesIntoFolderR() = 0;
    // Checks the profile dialog's box for moving deleted files into a folder, silently.
    virtual void CheckMoveDeletedInto() = 0;
    // The two paths the profile dialog shows.
    virtual QString LeftPath() const = 0;
    virtual QString RightPath() const = 0;
    virtual QByteArray& ExternalToolStorage() = 0;
    // Index 1 .. 6.
    virtual QString& ExternalToolVarStorage(int Index) = 0;
    virtual int& ExternalToolMaxParallelStorage() = 0;
};

class TStandaloneSubDialogHost : public IProfileSubDialogHost {
public:
    bool& SilentChange() override { return Silent; }
    QString& StoreMoveDeletedFilesIntoFolderL() override { return FolderL; }
    QString& StoreMoveDeletedFilesIntoFolderR() override { return FolderR; }
    void CheckMoveDeletedInto() override { MoveDeletedIntoChecked = true; }
    QString LeftPath() const override { return Left; }
    QString RightPath() const override { return Right; }
    QByteArray& ExternalToolStorage() override { return Tool; }
    QString& ExternalToolVarStorage(int Index) override { return Vars[qBound(1, Index, 6) - 1]; }
    int& ExternalToolMaxParallelStorage() override { return MaxParallel; }

    bool Silent = false;
    QString FolderL, FolderR;
    bool MoveDeletedIntoChecked = false;
    QString Left, Right;
    QByteArray Tool;
    QString Vars[6];
    int MaxParallel = 1;
};

// Installs the host (not owned); nullptr restores the standalone one. Returns the host installed
// before (nullptr for the standalone one).
IProfileSubDialogHost* SetProfileSubDialogHost(IProfileSubDialogHost* Host);
IProfileSubDialogHost& ProfileSubDialogHost();

// Small builders shared by the sub-dialogs: each sets the object name and caption.
QCheckBox* NewCheckBox(QWidget* Parent, const QString& Name, const QString& Caption, bool Checked = false);
QRadioButton* NewRadioButton(QWidget* Parent, const QString& Name, const QString& Caption, bool Checked = false);
QLineEdit* NewEdit(QWidget* Parent, const QString& Name, const QString& Text = QString(), int MaxLength = 0);
class QLabel;
QLabel* NewLabel(QWidget* Parent, const QString& Name, const QString& Caption, bool WordWrap = false);
class QPushButton;
QPushButton* NewButton(QWidget* Parent, const QString& Name, const QString& Caption);
class QHBoxLayout;
// A row of buttons pushed to the right, in the order given.
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> Buttons);
