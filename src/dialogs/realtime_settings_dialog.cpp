/*
 * Builds a two-page dialog for a profile's real-time synchronization settings and keeps its
 * controls consistent with each other. The constructor creates and lays out the controls, then
 * connects the clicks; the handlers only enable, show or tick widgets and store nothing, so the
 * choices live in the controls themselves. The enabling rules are recomputed from the current
 * check marks on each call, so the handlers can run repeatedly and in any order. They run after a
 * user's click and again whenever code shows the dialog, so values set beforehand are reflected on
 * opening.
 */
#include "dialogs/realtime_settings_dialog.h"

#include "dialogs/subdialog_controls.h"
#include "ui/text_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

TFRealTimeSettings::TFRealTimeSettings(QWidget* Parent) : tZQForm(QStringLiteral("FRealTimeSettings"), Parent) {
    setWindowTitle(QStringLiteral("Real-Time Settings"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    auto* outer = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    TabSheet1 = new QWidget(PageControl1);
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    TabSheet2 = new QWidget(PageControl1);
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    PageControl1->addTab(TabSheet1, QStringLiteral("Main"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Advanced"));
    outer->addWidget(PageControl1);

    QWidget* m = TabSheet1;
    auto* ml = new QVBoxLayout(m);
    cbRealTime = NewCheckBox(m, QStringLiteral("cbRealTime"), QStringLiteral("Use Real-Time Synchronization"));
    cbRunCompletelyOnce = NewCheckBox(m, QStringLiteral("cbRunCompletelyOnce"),
                                      QStringLiteral("Run profile entirely once, then use Real-Time Synchronization. "));
    lbOnce = NewLabel(m, QStringLiteral("lbOnce"),
                      QStringLiteral("It will be run entirely once each time you start the scheduler, or after a "
                                     "network disconnection."),
                      true);
    rbEventMode = NewRadioButton(m, QStringLiteral("rbEventMode"), QStringLiteral("Process Each File Event Individually"), true);
    rbFolderMode = NewRadioButton(m, QStringLiteral("rbFolderMode"), QStringLiteral("Process Complete Folders"));
    lbFolderMode = NewLabel(m, QStringLiteral("lbFolderMode"),
                            QStringLiteral("Deletions and Renames will be processed according to the Exact Mirror or "
                                           "Vestrel settings."),
                            true);
    cbRealTimeDeletions = NewCheckBox(m, QStringLiteral("cbRealTimeDeletions"),
                                      QStringLiteral("Process deletions when running in real-time."));
    Label1 = NewLabel(m, QStringLiteral("Label1"), QStringLiteral("Safety delay for deletions:"));
    edDeletionsSafetyDelay = NewEdit(m, QStringLiteral("edDeletionsSafetyDelay"), QStringLiteral("10"));
    edDeletionsSafetyDelay->setMaximumWidth(50);
    lbMinutes = NewLabel(m, QStringLiteral("lbMinutes"), QStringLiteral("minutes   (value must be from 0 to 223)"));
    lbDeletions1 = NewLabel(m, QStringLiteral("lbDeletions1"),
                            QStringLiteral("Deletions will be carried out. Safety settings in the profile are ignored."));
    lbDeletions2 = NewLabel(m, QStringLiteral("lbDeletions2"),
                            QStringLiteral("Recommendation: specify folders for deleted files on the tab sheet "
                                           "Files->Deletions."));
    cbProcessRenames = NewCheckBox(m, QStringLiteral("cbProcessRenames"),
                                   QStringLiteral("Process file and folder renames when running in real-time"));
    cbIgnoreTempFiles = NewCheckBox(m, QStringLiteral("cbIgnoreTempFiles"),
                                    QStringLiteral("Ignore certain temporary files in real time"), true);
    ml->addWidget(cbRealTime);
    ml->addWidget(cbRunCompletelyOnce);
    ml->addWidget(lbOnce);
    ml->addWidget(rbEventMode);
    ml->addWidget(rbFolderMode);
    ml->addWidget(lbFolderMode);
    ml->addWidget(cbRealTimeDeletions);
    // The label, edit and unit share one row. A layout cannot be hidden itself, so the click
    // handler hides these three widgets one by one in folder mode.
    auto* delay = new QHBoxLayout;
    delay->addWidget(Label1);
    delay->addWidget(edDeletionsSafetyDelay);
    delay->addWidget(lbMinutes);
    delay->addStretch();
    ml->addLayout(delay);
    ml->addWidget(lbDeletions1);
    ml->addWidget(lbDeletions2);
    ml->addWidget(cbProcessRenames);
    ml->addWidget(cbIgnoreTempFiles);
    ml->addStretch();

    QWidget* a = TabSheet2;
    auto* al = new QGridLayout(a);
    cbFullRunBasedOnItemCount = NewCheckBox(a, QStringLiteral("cbFullRunBasedOnItemCount"),
                                            QStringLiteral("Switch to a normal, full sync if more than "));
    edFullRunBasedOnItemCount = NewEdit(a, QStringLiteral("edFullRunBasedOnItemCount"), QStringLiteral("500"));
    lbFullRunBasedOnItemCount =
        NewLabel(a, QStringLiteral("lbFullRunBasedOnItemCount"), QStringLiteral("real-time events are to be processed."));
    cbFullRunBasedOnTime =
        NewCheckBox(a, QStringLiteral("cbFullRunBasedOnTime"),
                    QStringLiteral("Switch to a full sync if processing the real-time events takes more than"));
    edFullRunBasedOnTime = NewEdit(a, QStringLiteral("edFullRunBasedOnTime"), QStringLiteral("120"));
    lbFullRunBasedOnTime = NewLabel(a, QStringLiteral("lbFullRunBasedOnTime"), QStringLiteral("seconds."));
    lbRealtimeDelay = NewLabel(a, QStringLiteral("lbRealtimeDelay"), QStringLiteral("Delay before processing events:"));
    edRealtimeDelay = NewEdit(a, QStringLiteral("edRealtimeDelay"), QStringLiteral("5"));
    lbSeconds = NewLabel(a, QStringLiteral("lbSeconds"), QStringLiteral("seconds  (usually 5)"));
    for (QLineEdit* e : {edFullRunBasedOnItemCount, edFullRunBasedOnTime, edRealtimeDelay}) e->setMaximumWidth(60);
    al->addWidget(cbFullRunBasedOnItemCount, 0, 0);
    al->addWidget(edFullRunBasedOnItemCount, 0, 1);
    al->addWidget(lbFullRunBasedOnItemCount, 0, 2);
    al->addWidget(cbFullRunBasedOnTime, 1, 0);
    al->addWidget(edFullRunBasedOnTime, 1, 1);
    al->addWidget(lbFullRunBasedOnTime, 1, 2);
    al->addWidget(lbRealtimeDelay, 2, 0);
    al->addWidget(edRealtimeDelay, 2, 1);
    al->addWidget(lbSeconds, 2, 2);
    // The empty row 3 takes the spare height and keeps the three setting rows together at the top.
    al->setRowStretch(3, 1);

    btOK = NewButton(this, QStringLiteral("btOK"), QStringLiteral("OK"));
    btOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOK);
    outer->addLayout(buttons);

    // These four buttons share one handler because the state of the main page depends on their
    // combination. The signal is clicked, not toggled, so setChecked from code does not run the
    // handler; controls changed by code while the dialog is open need an explicit call.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{cbRealTimeDeletions, cbRealTime, rbEventMode, rbFolderMode})
        connect(b, &QAbstractButton::clicked, this, [this] { cbRealTimeDeletionsClick(); });
    connect(cbFullRunBasedOnItemCount, &QCheckBox::clicked, this, [this] { cbFullRunBasedOnItemCountClick(); });
    connect(cbFullRunBasedOnTime, &QCheckBox::clicked, this, [this] { cbFullRunBasedOnTimeClick(); });
    // OK only ends the dialog with mrOk. Nothing is parsed or stored here; the entries stay in the
    // edits as typed.
    connect(btOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    DoCreate();
}

// A spontaneous show event comes from the window system, for example when a minimized window is
// restored. Skipping it keeps the user on the page they were working on, as FormShow switches back
// to the first one.
void TFRealTimeSettings::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    if (!Event->spontaneous()) FormShow();
}

// Brings the enabled and visible states in line with the check marks, which may have been set by
// code without a click. The page is selected last, so a dialog that was closed on the second page
// opens on the first again.
void TFRealTimeSettings::FormShow() {
    cbRealTimeDeletionsClick();
    cbFullRunBasedOnItemCountClick();
    cbFullRunBasedOnTimeClick();
    PageControl1->setCurrentWidget(TabSheet1);
}

// Derives the main page from two switches: r (real time on) decides what is enabled, f (folder
// mode) what is visible. With r on and f off, the deletion controls are shown and the delay can be
// edited once deletions are ticked; with f on, they give way to lbFolderMode.
void TFRealTimeSettings::cbRealTimeDeletionsClick() {
    const bool r = cbRealTime->isChecked();
    const bool f = rbFolderMode->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{cbRunCompletelyOnce, lbOnce, cbProcessRenames, cbIgnoreTempFiles})
        w->setEnabled(r);
    cbProcessRenames->setVisible(!f);
    cbRealTimeDeletions->setEnabled(r && !f);
    cbRealTimeDeletions->setVisible(!f);
    // Must come before the labels below, which copy this enabled state. Folder mode hides the edit
    // but does not clear the deletions tick, so going back to event mode brings the earlier choice
    // back.
    edDeletionsSafetyDelay->setEnabled(r && cbRealTimeDeletions->isChecked());
    edDeletionsSafetyDelay->setVisible(!f);
    for (QWidget* w : std::initializer_list<QWidget*>{Label1, lbMinutes}) {
        w->setEnabled(edDeletionsSafetyDelay->isEnabled());
        w->setVisible(!f);
    }
    // With real time off the second page cannot be opened, so its own handlers need not look at
    // cbRealTime.
    PageControl1->setTabEnabled(PageControl1->indexOf(TabSheet2), r);
    lbFolderMode->setVisible(f);
    // The test of f is needed besides the enabled state: in folder mode with deletions still
    // ticked, the hidden edit stays enabled and the hints would otherwise appear.
    lbDeletions1->setVisible(edDeletionsSafetyDelay->isEnabled() && !f);
    lbDeletions2->setVisible(edDeletionsSafetyDelay->isEnabled() && !f);
    rbFolderMode->setEnabled(r);
    rbEventMode->setEnabled(r);
    // Turning real time off resets this option to ticked, so an earlier unticked choice is lost
    // and does not return when real time is switched on again. Opening the dialog with real time
    // off has the same effect.
    if (!r) cbIgnoreTempFiles->setChecked(true);
}

// The limit and its label follow their own tick only. Unticking greys the number but keeps its
// text, so ticking again offers the same value.
void TFRealTimeSettings::cbFullRunBasedOnItemCountClick() {
    if (!edFullRunBasedOnItemCount) return;
    edFullRunBasedOnItemCount->setEnabled(cbFullRunBasedOnItemCount->isChecked());
    lbFullRunBasedOnItemCount->setEnabled(cbFullRunBasedOnItemCount->isChecked());
}

void TFRealTimeSettings::cbFullRunBasedOnTimeClick() {
    if (!edFullRunBasedOnItemCount) return;
    edFullRunBasedOnTime->setEnabled(cbFullRunBasedOnTime->isChecked());
    lbFullRunBasedOnTime->setEnabled(cbFullRunBasedOnTime->isChecked());
}
