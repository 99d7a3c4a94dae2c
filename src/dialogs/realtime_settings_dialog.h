// "Real-Time Settings": how a profile runs in real time (once fully first, deletions with a safety
// delay, renames, temporary files, file events one by one or whole folders, the switch to a full
// run). The main window keeps one instance; the profile's transfer reads and writes its controls.
//
// GUI thread only. Failure contract: values typed here are not checked (the transfer applies the
// defaults and limits); nothing raises.
#pragma once

#include "ui/base_form.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

class TFRealTimeSettings : public tZQForm {
public:
    explicit TFRealTimeSettings(QWidget* Parent = nullptr);

    QTabWidget* PageControl1;
    QWidget* TabSheet1;  // "Main"
    QWidget* TabSheet2;  // "Advanced"

    QCheckBox* cbRealTime;
    QCheckBox* cbRunCompletelyOnce;
    QLabel* lbOnce;
    QRadioButton* rbEventMode;
    QRadioButton* rbFolderMode;
    QLabel* lbFolderMode;
    QCheckBox* cbRealTimeDeletions;
    QLabel* Label1;
    QLineEdit* edDeletionsSafetyDelay;
    QLabel* lbMinutes;
    QLabel* lbDeletions1;
    QLabel* lbDeletions2;
    QCheckBox* cbProcessRenames;
    QCheckBox* cbIgnoreTempFiles;

    QCheckBox* cbFullRunBasedOnItemCount;
    QLineEdit* edFullRunBasedOnItemCount;
    QLabel* lbFullRunBasedOnItemCount;
    QCheckBox* cbFullRunBasedOnTime;
    QLineEdit* edFullRunBasedOnTime;
    QLabel* lbFullRunBasedOnTime;
    QLabel* lbRealtimeDelay;
    QLineEdit* edRealtimeDelay;
    QLabel* lbSeconds;

    QPushButton* btOK;

    // One rule for the real-time box, the deletion box and the two mode buttons.
    void cbRealTimeDeletionsClick();
    void cbFullRunBasedOnItemCountClick();
    void cbFullRunBasedOnTimeClick();
    void FormShow();

protected:
    void showEvent(QShowEvent* Event) override;
};
