/*
 * Works out where a question dialog opens, from rectangles passed in, and holds the one
 * process-wide pointer to the main window's geometry, which MainWindowFrame queries afresh on each
 * call.
 */
#include "ui/dialog_placement.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<IMainWindowGeometry*> mainWindow{nullptr};
constexpr int ProgressGap = 10;
}  // namespace

void SetMainWindowGeometry(IMainWindowGeometry* Geometry) { mainWindow.store(Geometry); }

std::optional<QRect> MainWindowFrame() {
    IMainWindowGeometry* g = mainWindow.load();
    if (!g) return std::nullopt;
    return g->MainWindowFrame();
}

// A 300x150 dialog over an 800x600 main window at (100,100) goes to x 100+800-300 = 600, y 550. A
// progress window ending at y 620 pushes it down to 630; x stays.
QPoint QuestionDialogPlace(const QSize& Dialog, const std::optional<QRect>& MainWindow,
                           const std::optional<QRect>& ProgressWindow, const QRect& Desktop) {
    QPoint place;
    if (MainWindow && !MainWindow->isEmpty()) {
        place.setX(MainWindow->left() + MainWindow->width() - Dialog.width());
        place.setY(MainWindow->top() + MainWindow->height() - Dialog.height());
    } else {
        place.setX(Desktop.left() + (Desktop.width() - Dialog.width()) / 2);
        place.setY(Desktop.top() + (Desktop.height() - Dialog.height()) / 2);
    }
    if (ProgressWindow && !ProgressWindow->isEmpty())
        place.setY(std::max(place.y(), ProgressWindow->top() + ProgressWindow->height() + ProgressGap));
    return place;
}
