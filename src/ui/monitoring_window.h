// The monitoring tool's window: a plain window (not the program's base form) with the pages
// "Monitoring" (the grid of computers) and "Configuration" (the computer list, the limits, the
// global password and the update speed). The rules live in TMonitoringTool; this window shows
// its grid, hands it the controls' values and asks the user what it needs to know.
//
// GUI thread only. Failure contract: nothing here raises.
#pragma once

#include "scheduler/monitoring_tool.h"

#include <QWidget>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class TPowerStringGrid;

class TFMonitoringTool : public QWidget, public IMonitoringToolHost {
public:
    explicit TFMonitoringTool(QWidget* Parent = nullptr);
    ~TFMonitoringTool() override;

    TMonitoringTool& Tool() { return *FTool; }

    QTabWidget* pgMonitoringTool;
    QWidget* tsMonitoring;
    QWidget* tsConfig;
    TPowerStringGrid* Grid;
    QPlainTextEdit* memComputers;
    QLineEdit* edConnections;
    QLineEdit* edThreads;
    QLineEdit* edGlobalPassword;
    QSlider* tbSpeed;
    QPushButton* btClose;
    QMenu* PopupMenu1;
    QAction *mnConnect, *StartScheduler1, *StopScheduler1, *StartProfile1, *StopProfile1, *EditProfile1;

    // Prepares the context menu for a grid row as a right-click there does.
    void PopupMenu1Popup(int Row);

    // IMonitoringToolHost
    void Warning(const QString& Text) override;
    void Notice(const QString& Text) override;
    int Choose(const QString& Caption, const QStringList& Items, int Preselected) override;
    bool InputText(const QString& Prompt, int MaxLength, QString& Text) override;
    void ProgressShow(const QString& Text, int Steps) override;
    void ProgressStep() override;
    void ProgressHide() override;
    void GridChanged() override;
    void ShowPage(bool Monitoring) override;
    void SetEnabled(bool Enabled) override;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    // Escape closes the window.
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void ToTool();
    void FromTool();
    void AdjustLastColumn();
    std::unique_ptr<TMonitoringTool> FTool;
    bool FShowingPage = false;
    int FProgressSteps = 0;
};

// The one monitoring window, made on first use and kept; none before.
TFMonitoringTool* MonitoringToolWindow();
// Makes the window when needed and shows it, non-modally, centred on the main window (on Parent
// without one) when it was not on the screen. The profile editor, when given, edits remote
// profiles.
TFMonitoringTool* ShowMonitoringWindow(QWidget* Parent, IRemoteProfileEditor* Editor = nullptr);
// Frees the window (the program's end, and tests).
void FreeMonitoringWindow();
