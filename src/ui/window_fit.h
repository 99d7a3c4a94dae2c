// Windows that fit the screen and answer Enter with their main action.
//
// A window opens inside the work area of its screen (the screen less its panels): a stored or
// designed size larger than that is cut to it, and the window is moved so that its frame, with
// the buttons at its bottom, lies on the screen. Enter in a text field presses the dialog's main
// action (OK, Start, Next and the like), never a chooser such as "Browse..." or "...".
//
// GUI thread only. Failure contract: nothing here raises.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>

class QDialog;
class QPushButton;
class QScrollArea;
class QWidget;

// The work area of the screen that holds Window, as the installed screen (ScreenInfo()) reports
// it: the real one takes the screen less its panels, and less the height of one at the bottom
// where the screen reports none.
QRect WorkAreaOf(const QWidget& Window);

// Cuts Window's size to the work area (never below its minimum size) and moves it so that its
// frame lies inside it.
void KeepWindowOnScreen(QWidget& Window);

// True for the caption of a button that opens a chooser ("Browse...", "...").
bool IsChooserCaption(const QString& Caption);

// True for the caption of a dialog's main action ("OK", "Start", "Next >", ...).
bool IsMainActionCaption(const QString& Caption);

// Takes the automatic default away from every chooser button of Dialog and makes its main action
// the default button unless the dialog already has a default that is no chooser. Returns the
// default button afterwards (nullptr when the dialog has none).
QPushButton* SettleDefaultButton(QDialog& Dialog);

// A frameless scroll area that holds Pages (a tab widget or a category's page) at their full height
// where the window has room and scrolls them up and down where it has not, so that the window's
// minimum height no longer grows with its tallest page.
QScrollArea* ScrollingHolder(QWidget* Pages, const char* Name);

// The size Window asks for when its scrolling holders show their pages whole. Called once the
// pages are built: it also gives each holder its pages' minimum width, as they scroll only up
// and down.
QSize SizeShowingPagesWhole(QWidget& Window);
