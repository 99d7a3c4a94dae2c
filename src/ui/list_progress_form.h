// The window that shows how far the file lists are built: status, current path, the entries found
// and added, the filtered ones and a Cancel button. It draws a TFListProgress, whose counts the
// engine keeps, and hands its Cancel button to the thread's progress dialog.
#pragma once

#include "ui/base_form.h"
#include "ui/controls.h"

#include <QLabel>

class TFListProgress;
class TFProgress;

class TFListProgressForm : public tZQForm {
public:
    TFListProgressForm(TFListProgress& Counts, TFProgress* Progress, QWidget* Parent = nullptr);

    QLabel* lbTitle;
    QLabel* Label1;
    QLabel* lbPath;
    QLabel* lbEntriesFound;
    QLabel* lbEntriesAdded;
    QLabel* lbFiltered;
    TZQButton* CancelButton;

    // Shows the counts as they stand.
    void Draw();

private:
    TFListProgress& counts_;
};
