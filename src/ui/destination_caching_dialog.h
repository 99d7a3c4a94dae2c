// "Destination Caching Settings": whether a profile's destination file list is cached in a local
// database and how often it is re-read in full. The profile code fills the controls and reads them
// back whatever button closed the dialog, so Cancel keeps what was changed.
//
// GUI thread only. Failure contract: nothing here raises.
#pragma once

#include "ui/base_form.h"
#include "ui/controls.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

class TFCacheDestination : public tZQForm {
public:
    explicit TFCacheDestination(QWidget* Parent = nullptr);

    QCheckBox* cbCacheDestination;
    QCheckBox* cbDoubleCheckCacheHoles;
    QCheckBox* cbRefreshCache;
    QLineEdit* edRefreshCacheEvery;
    QLabel* lbEvery;
    QLabel* lbEvery3;
    QLineEdit* edRefreshCountdown;
    QLabel* lbEvery2;
    QPushButton* btOK;
    TZQButton* ZQButton1;

    void cbCacheDestinationClick();
    void cbRefreshCacheClick();

protected:
    void showEvent(QShowEvent* Event) override;
};

// Widens the check boxes, radio buttons and labels directly on Form that are narrower than their
// captions; the width the form then needs (8 pixels of margin), at least DesignWidth.
int FitControlsToCaptions(QWidget* Form, int DesignWidth);
