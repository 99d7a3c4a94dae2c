// Where the small question windows open. The main window (once the program has one) reports its
// frame through IMainWindowGeometry; the question dialog then sits in the main window's bottom-right
// corner, and below the asking thread's visible progress window so that it never covers it. Without
// a main window it opens centred on the desktop.
//
// GUI thread only. Failure contract: nothing here raises.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

// The program's main window as the dialogs see it.
class IMainWindowGeometry {
public:
    virtual ~IMainWindowGeometry() = default;
    // The main window's frame on the desktop; nothing while there is no main window to sit on.
    virtual std::optional<QRect> MainWindowFrame() const = 0;
};
// Installs the main window's geometry (not owned); nullptr removes it again.
void SetMainWindowGeometry(IMainWindowGeometry* Geometry);
// The frame of the installed main window; nothing without one.
std::optional<QRect> MainWindowFrame();

// The top-left corner of a question dialog of the size Dialog: its bottom-right corner on the main
// window's bottom-right corner, or centred on Desktop without a main window; then moved down so
// that its top lies at least 10 pixels below a visible progress window.
QPoint QuestionDialogPlace(const QSize& Dialog, const std::optional<QRect>& MainWindow,
                           const std::optional<QRect>& ProgressWindow, const QRect& Desktop);
