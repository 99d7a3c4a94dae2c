// The program-wide actions the run windows share with the main window. acCancel is the one cancel
// action: Escape on the run windows triggers it, the main window puts it in its menu and tool bar.
// It is enabled exactly while a progress window of a run is showing. GUI thread only.
#pragma once

class QAction;
class QWidget;

// The cancel action, created disabled on first use and owned by the application object.
QAction* acCancel();

// What the action does: when the shared progress dialog is not showing, the Cancel of the showing
// progress window of the run; when it is showing, its Cancel when it offers one, else its Skip when
// it offers that.
void acCancelExecute();

// Adds the action to Window, so that Escape there triggers it.
void AddCancelActionTo(QWidget* Window);
