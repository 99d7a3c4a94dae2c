/*
 * Builds the small widgets the profile sub-dialogs are assembled from and holds the pointer to
 * their current host. User clicks on a radio group are forwarded to its OnClick, while selection
 * from code goes through setChecked, which emits no click. The up-down and its edit update each
 * other through two signal connections, each of which stops when both sides agree. Sub-dialogs
 * reach shared storage through ProfileSubDialogHost, which falls back to one standalone host while
 * none is installed.
 */
#include "dialogs/subdialog_controls.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TItemRadioGroup::TItemRadioGroup(const QString& Name, const QString& Caption, const QStringList& Items, QWidget* Parent)
    : QGroupBox(Caption, Parent), group_(new QButtonGroup(this)) {
    setObjectName(Name);
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < Items.size(); ++i) {
        auto* b = new QRadioButton(Items[i], this);
        b->setObjectName(Name + QStringLiteral("_") + QString::number(i));
        // The button id equals its position in buttons_, so checkedId gives the item index
        // directly, and -1 when nothing is checked.
        group_->addButton(b, i);
        layout->addWidget(b);
        buttons_ << b;
        connect(b, &QRadioButton::clicked, this, [this] {
            if (OnClick) OnClick();
        });
    }
}

int TItemRadioGroup::ItemIndex() const { return group_->checkedId(); }

void TItemRadioGroup::SetItemIndex(int Index) {
    if (Index >= 0 && Index < buttons_.size()) {
        buttons_[Index]->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; clearing needs it off for a moment.
    group_->setExclusive(false);
    for (QRadioButton* b : buttons_) b->setChecked(false);
    group_->setExclusive(true);
}

QStringList TItemRadioGroup::Items() const {
    QStringList items;
    for (const QRadioButton* b : buttons_) items << b->text();
    return items;
}

TCheckGroupBox::TCheckGroupBox(const QString& Name, const QString& Caption, QWidget* Parent) : QGroupBox(Parent) {
    // The box itself takes the suffixed name, which leaves the plain name to the check box for
    // lookups.
    setObjectName(Name + QStringLiteral("Group"));
    body_ = new QVBoxLayout(this);
    CheckBox = new QCheckBox(Caption, this);
    CheckBox->setObjectName(Name);
    body_->addWidget(CheckBox);
}

TUpDown::TUpDown(const QString& Name, QLineEdit* Associate, int Min, int Max, QWidget* Parent)
    : QSpinBox(Parent), associate_(Associate) {
    setObjectName(Name);
    setRange(Min, Max);
    // Only the arrows show; the number is the associated edit's.
    setFixedWidth(18);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    connect(this, &QSpinBox::valueChanged, this, [this](int V) {
        // Comparing texts first keeps an edit that already shows the number untouched and ends the
        // echo from the connection below.
        if (associate_ && associate_->text() != QString::number(V)) associate_->setText(QString::number(V));
    });
    if (associate_) {
        connect(associate_, &QLineEdit::textChanged, this, [this](const QString& Text) {
            bool ok = false;
            const int v = Text.trimmed().toInt(&ok);
            if (ok && v >= minimum() && v <= maximum() && v != value()) {
                // With signals blocked the typed text stays as it is: "05" sets position 5 without
                // the edit being rewritten to "5" under the cursor.
                const QSignalBlocker block(this);
                setValue(v);
            }
        });
    }
}

void TUpDown::SetPosition(int Value) {
    setValue(qBound(minimum(), Value, maximum()));
    // Written even if the value did not change, since valueChanged is then not emitted: an edit
    // holding "abc" still gets the number back.
    if (associate_) associate_->setText(QString::number(value()));
}

namespace {
TStandaloneSubDialogHost& standaloneHost() {
    // Created on first use and shared by all callers, so its fields last from one dialog to the
    // next.
    static TStandaloneSubDialogHost host;
    return host;
}
IProfileSubDialogHost* gHost = nullptr;
}  // namespace

IProfileSubDialogHost* SetProfileSubDialogHost(IProfileSubDialogHost* Host) {
    IProfileSubDialogHost* before = gHost;
    gHost = Host;
    return before;
}
IProfileSubDialogHost& ProfileSubDialogHost() { return gHost ? *gHost : standaloneHost(); }

QCheckBox* NewCheckBox(QWidget* Parent, const QString& Name, const QString& Caption, bool Checked) {
    auto* b = new QCheckBox(Caption, Parent);
    b->setObjectName(Name);
    b->setChecked(Checked);
    return b;
}

QRadioButton* NewRadioButton(QWidget* Parent, const QString& Name, const QString& Caption, bool Checked) {
    auto* b = new QRadioButton(Caption, Parent);
    b->setObjectName(Name);
    b->setChecked(Checked);
    return b;
}

QLineEdit* NewEdit(QWidget* Parent, const QString& Name, const QString& Text, int MaxLength) {
    auto* e = new QLineEdit(Text, Parent);
    e->setObjectName(Name);
    // Zero or less keeps QLineEdit's own limit; a positive limit also cuts an initial text that is
    // longer.
    if (MaxLength > 0) e->setMaxLength(MaxLength);
    return e;
}

QLabel* NewLabel(QWidget* Parent, const QString& Name, const QString& Caption, bool WordWrap) {
    auto* l = new QLabel(Caption, Parent);
    l->setObjectName(Name);
    l->setWordWrap(WordWrap);
    return l;
}

QPushButton* NewButton(QWidget* Parent, const QString& Name, const QString& Caption) {
    auto* b = new QPushButton(Caption, Parent);
    b->setObjectName(Name);
    // In a QDialog an auto-default button would take over Enter when focused; this leaves Enter to
    // the button made default explicitly.
    b->setAutoDefault(false);
    return b;
}

QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> Buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* b : Buttons) row->addWidget(b);
    return row;
}
