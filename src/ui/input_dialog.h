// The program's one-line input window: the question, an edit with the history of earlier entries in
// a drop-down (or a masked edit in password mode), an optional sub-message and up to two check boxes
// or radio buttons. The history remembers, for each entered value, the length of the question it
// was entered for and offers it again only for questions of that length; it is kept in the
// settings "InputHistory1" and "What1" of section "History".
//
// GUI thread only. Failure contract: nothing here raises; a history that cannot be written stays
// in this process.
#pragma once

#include "ui/base_form.h"
#include "ui/controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStringList>

// The input history of this process, loaded from the settings on first use.
class TInputHistory {
public:
    static TInputHistory& Instance();
    void Load();
    // The values entered for questions of Length characters, in stored order.
    QStringList ValuesFor(int Length);
    // Appends Value for Length unless that pair is stored already, and writes both settings at once.
    void Add(const QString& Value, int Length);
    // Forgets what was loaded (a fresh process).
    void Forget();

    QStringList Values;
    QList<int> Lengths;

private:
    bool loaded_ = false;
};

// Delphi-style comma text of a list (items with blanks, commas or quotes in double quotes) and back.
QString CommaTextOf(const QStringList& Items);
QStringList ItemsOfCommaText(const QString& Text);

class TfGetInput : public tZQForm {
public:
    explicit TfGetInput(QWidget* Parent = nullptr);
    ~TfGetInput() override;

    // Asks for one line: the text entered (empty when cancelled). pOpt1 and pOpt2, when given, are
    // the states of the options Opt1 and Opt2 (check boxes, or radio buttons with Radios).
    QString GetInput(const QString& Msg, int MaxLen, const QString& DefaultText, const QString& SubMsg,
                     const QString& Opt1, const QString& Opt2, bool* pOpt1, bool* pOpt2, bool Radios);
    bool Cancelled() const { return result() != QDialog::Accepted; }

    QLabel* lbLabel;
    QComboBox* edEdit;
    QLineEdit* edStdEdit;
    TZQButton* OK;
    TZQButton* Abbrechen;
    QLabel* Label1;
    QCheckBox* cbOne;
    QCheckBox* cbTwo;
    QRadioButton* rbOne;
    QRadioButton* rbTwo;

    // The dialog being shown, for other windows to bring it forward.
    static TfGetInput* Shown;

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void OKClick();
    bool password_ = false;
};

// The key that ended the last input: 13 (OK) or 27 (cancel).
extern int InputLastKey;

// The input window for the windowed question host: creates the dialog, asks, frees it. Cancelled
// tells whether it was closed other than with OK; InputLastKey becomes 13 or 27.
QString GetInputDlg(const QString& Msg, int MaxLen, const QString& DefaultText, const QString& SubMsg,
                    const QString& Opt1, const QString& Opt2, bool* pOpt1, bool* pOpt2, bool Radios, bool& Cancelled);
