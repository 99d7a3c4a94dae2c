// The questions a run asks on the GUI thread: the choice among several answers with the details of
// both files (TFInfoChoice), the confirmation of many deletions ("Safety Confirmations Required")
// and the direction of files changed on both sides ("Synchronization Prompt"). The last two count
// down and go on by themselves, without deletions or without copying, after 120 seconds.
#pragma once

#include "ui/base_form.h"
#include "ui/controls.h"
#include "ui/text_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QList>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimer>
#include <functional>


class TFInfoChoice : public tZQForm {
public:
    explicit TFInfoChoice(QWidget* Parent = nullptr);

    QWidget* Panel1;
    QLabel *lbMessage, *lbSourceFile, *lbSourceFilename, *lbSourceSize, *lbSourceDate;
    QLabel *lbDestFile, *lbDestFilename, *lbDestSize, *lbDestDate;
    QGroupBox* rgChoice;
    QCheckBox* cbSkipFuture;
    TZQButton* btOK;
    TZQButton* btCancel;

    // The answers of the group and the selected one (-1: none).
    QList<QRadioButton*> Items;
    int ItemIndex() const;
    void SetItemIndex(int Index);

    // Shows the dialog and returns the answer counted from 1, the number of answers + 1 when OK was
    // pressed with "Turn this warning off" checked, 0 for Cancel or closing.
    int Choose(const QString& Msg, const QStringList& Choices, const QString& SourceName, const QString& DestName,
               const QString& SourceSize, const QString& DestSize, const QString& SourceDate, const QString& DestDate,
               int DefaultChoice);

    void cbSkipFutureClick();
    void rgChoiceClick(int Index);

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void setItems(const QStringList& Choices);
    void placeItems();
};

// The one choice dialog of the program, made on first use in the program's theme colours.
TFInfoChoice* FInfoChoice();

// What the two timed questions share: the seconds counted since showing, the note of the seconds
// left, the raise every 30 seconds and the Ignore after 120.
class TTimedRunQuestion : public tZQForm {
public:
    TTimedRunQuestion(const QString& Name, const QString& SecondsSuffix, bool OnlyWhileVisible);

    QLabel* lbSeconds;
    QTimer* Timer1;
    int Counter = 0;
    // Brings the window to the top of the window stack (replaceable for tests).
    std::function<void()> BringToFront;

    // One tick of Timer1.
    void Timer1Timer();

protected:
    void showEvent(QShowEvent* Event) override;
    virtual void FormShow() = 0;

private:
    QString suffix_;
    bool onlyWhileVisible_;
};

class TFSafetyConfirmations : public TTimedRunQuestion {
public:
    explicit TFSafetyConfirmations(QWidget* Parent = nullptr);

    QLabel *lbProfileName, *Label2, *Label3, *lbLeftSide, *lbRightSide;
    QLabel *lbLeftFiles, *lbRightFiles, *lbLeftFolders, *lbRightFolders;
    QPlainTextEdit *memLeftFiles, *memLeftFolders, *memRightFiles, *memRightFolders;
    TZQButton *btConfirm, *btNoDeletions, *btCancel;

protected:
    void FormShow() override;
};

class TFConflictPrompt : public TTimedRunQuestion {
public:
    explicit TFConflictPrompt(QWidget* Parent = nullptr);

    QLabel *lbDeletionHeading, *Label2, *lbFiles;
    QPlainTextEdit* memFiles;
    TZQButton *btCopyR2L, *btCopyL2R, *btIgnore;
    bool CopyL2R = false;
    bool CopyR2L = false;

protected:
    void FormShow() override;
};
