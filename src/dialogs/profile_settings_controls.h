// The small controls of the profile settings dialog beyond those the sub-dialogs share: the check
// group with item indexes and the time picker with a check mark. Date and time pickers hold TDateTime values through the
// conversions below.
//
// GUI thread only. Failure contract: nothing here raises; a value a control refuses is reported
// by the setter's false result.
#pragma once

#include "foundation/date_time.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QList>
#include <QStringList>
#include <QTimeEdit>
#include <QWidget>

// A captioned group of check boxes.
class TCheckGroup : public QGroupBox {
public:
    TCheckGroup(const QString& Name, const QString& Caption, const QStringList& Items, QWidget* Parent);
    int Count() const { return int(boxes_.size()); }
    bool Checked(int Index) const;
    void SetChecked(int Index, bool Value);
    QCheckBox* Box(int Index) const { return boxes_.value(Index); }
    QStringList Items() const;

private:
    QList<QCheckBox*> boxes_;
};

// A time-of-day picker with a check mark.
class TCheckedTimeEdit : public QWidget {
public:
    TCheckedTimeEdit(const QString& Name, QWidget* Parent);
    bool Checked() const { return check_->isChecked(); }
    void SetChecked(bool Value) { check_->setChecked(Value); }
    TDateTime Time() const;
    void SetTime(TDateTime Value);
    QCheckBox* CheckBox() const { return check_; }
    QTimeEdit* Editor() const { return edit_; }

private:
    QCheckBox* check_;
    QTimeEdit* edit_;
};

// Whole days of a date picker, and the date shown; false when the picker refuses the date.
TDateTime PickerDate(const QDateEdit* Picker);
bool SetPickerDate(QDateEdit* Picker, TDateTime Value);
// The time of day of a time picker as a fraction of a day, and the time shown.
TDateTime PickerTime(const QTimeEdit* Picker);
void SetPickerTime(QTimeEdit* Picker, TDateTime Value);
