// The layout helper of the profile settings dialog's pages: controls top to bottom, with rows side
// by side where a caption continues after an edit. Every control gets its object name.
//
// GUI thread only. Failure contract: nothing here raises.
#pragma once

#include "dialogs/subdialog_controls.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

namespace jobpages {

// Lays controls out top to bottom on one page, with rows side by side where a caption continues
// after an edit.
class TSheetBuilder {
public:
    TSheetBuilder(QWidget* Page) : page_(Page), column_(new QVBoxLayout(Page)) {}
    explicit TSheetBuilder(QWidget* Page, QBoxLayout* Layout) : page_(Page), column_(Layout) {}

    QWidget* Page() const { return page_; }

    template <typename T>
    T* add(T* W) {
        if (row_)
            row_->addWidget(W);
        else
            column_->addWidget(W);
        return W;
    }
    QCheckBox* check(const char* Name, const QString& Caption, bool Checked = false) {
        auto* w = new QCheckBox(Caption, page_);
        w->setObjectName(QLatin1String(Name));
        w->setChecked(Checked);
        return add(w);
    }
    QRadioButton* radio(const char* Name, const QString& Caption, bool Checked = false) {
        auto* w = new QRadioButton(Caption, page_);
        w->setObjectName(QLatin1String(Name));
        w->setChecked(Checked);
        return add(w);
    }
    QLineEdit* edit(const char* Name, const QString& Text = QString(), int MaxLength = 0, int Width = 0) {
        auto* w = new QLineEdit(Text, page_);
        w->setObjectName(QLatin1String(Name));
        if (MaxLength > 0) w->setMaxLength(MaxLength);
        if (Width > 0) w->setFixedWidth(Width);
        return add(w);
    }
    QLabel* label(const char* Name, const QString& Caption) {
        auto* w = new QLabel(Caption, page_);
        if (Name) w->setObjectName(QLatin1String(Name));
        return add(w);
    }
    QPushButton* button(const char* Name, const QString& Caption) {
        auto* w = new QPushButton(Caption, page_);
        w->setObjectName(QLatin1String(Name));
        return add(w);
    }
    QComboBox* combo(const char* Name, const QStringList& Items, bool Editable = false) {
        auto* w = new QComboBox(page_);
        w->setObjectName(QLatin1String(Name));
        w->setEditable(Editable);
        w->addItems(Items);
        return add(w);
    }
    QDateEdit* date(const char* Name) {
        auto* w = new QDateEdit(page_);
        w->setObjectName(QLatin1String(Name));
        w->setCalendarPopup(true);
        w->setMinimumDate(QDate(1601, 1, 1));
        w->setMaximumDate(QDate(9999, 12, 31));
        return add(w);
    }
    QTimeEdit* time(const char* Name, const QString& Format = QStringLiteral("HH:mm:ss")) {
        auto* w = new QTimeEdit(page_);
        w->setObjectName(QLatin1String(Name));
        w->setDisplayFormat(Format);
        return add(w);
    }
    TUpDown* updown(const char* Name, QLineEdit* Edit, int Min, int Max) {
        return add(new TUpDown(QLatin1String(Name), Edit, Min, Max, page_));
    }
    // The following controls go side by side until endRow.
    void beginRow() {
        row_ = new QHBoxLayout;
        column_->addLayout(row_);
    }
    void endRow() {
        row_->addStretch(1);
        row_ = nullptr;
    }
    void finish() { column_->addStretch(1); }

private:
    QWidget* page_;
    QBoxLayout* column_;
    QHBoxLayout* row_ = nullptr;
};

inline QGroupBox* newGroup(QWidget* Parent, const char* Name, const QString& Caption) {
    auto* g = new QGroupBox(Caption, Parent);
    g->setObjectName(QLatin1String(Name));
    return g;
}

}  // namespace jobpages
