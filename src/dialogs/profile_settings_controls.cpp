/*
 * Implements a group of indexed check boxes, a time picker with a check mark, and the conversions
 * between Qt pickers and TDateTime, where the whole part counts days and the fraction is the time
 * of day. TCheckedTimeEdit keeps no time of its own: its time goes through PickerTime and
 * SetPickerTime to the inner editor. Indexes in the group follow the order of the captions given
 * to its constructor.
 */
#include "dialogs/profile_settings_controls.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

TCheckGroup::TCheckGroup(const QString& Name, const QString& Caption, const QStringList& Items, QWidget* Parent)
    : QGroupBox(Caption, Parent) {
    setObjectName(Name);
    auto* layout = new QVBoxLayout(this);
    for (const QString& item : Items) {
        auto* b = new QCheckBox(item, this);
        boxes_.append(b);
        layout->addWidget(b);
    }
}

bool TCheckGroup::Checked(int Index) const { return Index >= 0 && Index < boxes_.size() && boxes_[Index]->isChecked(); }

void TCheckGroup::SetChecked(int Index, bool Value) {
    if (Index >= 0 && Index < boxes_.size()) boxes_[Index]->setChecked(Value);
}

QStringList TCheckGroup::Items() const {
    QStringList r;
    for (auto* b : boxes_) r << b->text();
    return r;
}

TCheckedTimeEdit::TCheckedTimeEdit(const QString& Name, QWidget* Parent)
    : QWidget(Parent), check_(new QCheckBox(this)), edit_(new QTimeEdit(this)) {
    setObjectName(Name);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(check_);
    layout->addWidget(edit_);
    edit_->setDisplayFormat(QStringLiteral("HH:mm"));
}

TDateTime TCheckedTimeEdit::Time() const { return PickerTime(edit_); }

void TCheckedTimeEdit::SetTime(TDateTime Value) { SetPickerTime(edit_, Value); }

TDateTime PickerDate(const QDateEdit* Picker) {
    TDateTime t = 0;
    const QDate d = Picker->date();
    if (!TryEncodeDate(d.year(), d.month(), d.day(), t)) return 0;
    return t;
}

bool SetPickerDate(QDateEdit* Picker, TDateTime Value) {
    if (!std::isfinite(Value)) return false;
    QDate d;
    QTime t;
    if (!DecodeDateTime(std::floor(Value), d, t) || !d.isValid()) return false;
    // Refused before the picker is touched, so after a false result the old date still stands.
    if (d < Picker->minimumDate() || d > Picker->maximumDate()) return false;
    Picker->setDate(d);
    return true;
}

TDateTime PickerTime(const QTimeEdit* Picker) {
    const QTime t = Picker->time();
    return (t.hour() * 3600.0 + t.minute() * 60.0 + t.second()) / 86400.0;
}

void SetPickerTime(QTimeEdit* Picker, TDateTime Value) {
    if (!std::isfinite(Value)) Value = 0;
    double frac = std::fabs(Value - std::trunc(Value));
    // Rounds to whole seconds: 0.75 gives 64800, shown as 18:00, while 0.999999 rounds up to
    // 86400, a full day, which QTime cannot hold and which therefore becomes midnight.
    int secs = int(std::lround(frac * 86400.0));
    if (secs >= 86400) secs = 0;
    Picker->setTime(QTime(secs / 3600, secs / 60 % 60, secs % 60));
}
