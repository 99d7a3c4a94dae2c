// The "Log Files" dialog: the log files in the program's log folder, those of one profile or all
// of them, the newest first; Show opens the chosen one in a text viewer.
// OpenTextFileInViewer shows a log or other text file read-only in the program's own text window,
// which can hand it on to the desktop's program for its type.
//
// GUI thread only. Failure contract: nothing here raises; a file that cannot be read shows empty.
#pragma once

#include "ui/base_form.h"
#include "ui/controls.h"

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <functional>

// The main window's log folder (it may hold path variables). The main window installs it; without
// one the folder is empty.
void SetMainWindowLogPath(std::function<QString()> Source);
QString MainWindowLogPath();

class TFProtokolle : public tZQForm {
public:
    explicit TFProtokolle(QWidget* Parent = nullptr);

    QLabel* Panel2;
    QRadioButton* rbLast;
    QLabel* lbLast;
    QRadioButton* rbOlder;
    QListWidget* lBox;
    QPushButton* btShow;
    QPushButton* btPrint;
    QPushButton* btClose;

    // The log folder as found when shown.
    QString path;
    // The profile whose logs are listed; empty = all.
    QString ShowName;

    void FormShow();
    void btShowClick();
    void lBoxDblClick();
    void lBoxClick();

protected:
    void showEvent(QShowEvent* Event) override;
};

// Lists the log files of ProfileName (all when empty) in the modal dialog.
void ShowLogFilesDialog(const QString& ProfileName);

// Shows the text file read-only in the program's own text window (returned; nullptr when it could
// not be made), with a button that hands it to the desktop's program for its type.
QWidget* OpenTextFileInViewer(const QString& FileName);
// A log file's bytes as the text window shows them: UTF-8 without the byte order mark, lines ending
// in a line feed alone.
QString ReadableLogText(const QByteArray& Bytes);
