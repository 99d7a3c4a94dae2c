// "Synchronization Progress": the window a run on the GUI thread shows while it copies. The run
// fills it through the profile's hooks; the user acts on the run through it: cancel or skip, pause
// and continue, obey the speed limit or not, and turn off the database-safe mode.
//
// Aborting and Pausing are flags the engine polls (and clears) from its threads: the address of
// Aborting is the run's abort flag while the window exists. Everything else is GUI thread only.
#pragma once

#include "ui/base_form.h"
#include "ui/controls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QWidget>
#include <atomic>
#include <functional>

class tProfile;
class TPowerStringGrid;

class TFCopyingStatus : public tZQForm {
public:
    explicit TFCopyingStatus(QWidget* Parent = nullptr);
    ~TFCopyingStatus() override;

    // The progress window that exists now (the last one made), or none.
    static TFCopyingStatus* Current();

    QWidget* Panel1;
    QLabel* lbCopying;
    QLabel* lbFileNumber;
    QProgressBar* pbFileNumber;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* lbFromDir;
    QLabel* lbToDir;
    QProgressBar* pbBytes;
    QLabel* lbBytes;
    QProgressBar* pbTotalBytes;
    QLabel* lbTotalBytes;
    QLabel* lbTime;
    QCheckBox* cbSpeedLimit;
    TZQButton* btCancel;
    TZQButton* btPause;
    TZQButton* btDatabaseModeOff;
    QLabel* lbErrors;
    QProgressBar* pbCopyingZIPPackage;
    QLabel* lbCopyingZIPPackage;
    QGroupBox* GroupBox1;
    QPlainTextEdit* Memo1;

    std::atomic<int> Pausing{0};
    std::atomic<int> Aborting{0};
    tProfile* Profile = nullptr;
    bool InUseRightNow = false;
    // Called when the window goes, so that whoever holds it lets go.
    std::function<void()> OnDestroyed;

    // The client area's size.
    int ClientHeight() const { return height(); }
    void SetClientHeight(int Height);

    void btCancelClick();
    void btPauseClick();
    void btDatabaseModeOffClick();
    void cbSpeedLimitClick();
    // Fits an error text into the width of the per-file bar: bold off, the small font, "msg" for
    // "message", the count before "Errors", and at last cut with "...".
    void SetErrorLabel(QString s);

    // "1,135 of 1,135 files": the number of the file at work and the files planned, the digits
    // grouped with the locale's thousands mark (one file reads "1 of 1 file").
    static QString FileNumberText(int64_t Number, int64_t Count);
    // The file number on the left of its row at its full width; the elapsed and remaining time
    // right-aligned in what is left of the row, so that neither is cut.
    void ShowFileNumber(int64_t Number, int64_t Count);
    void ShowTime(const QString& Text);

    // Asks "Do you wish to cancel the operation?" with a 30-second count-down and No as default;
    // true only for Yes. While one such question is open, further calls answer true at once.
    static bool ConfirmCancelOperation();

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void layOutFileNumberRow();
};
