/*
 * Builds the shared cancel action on demand and, when it is triggered, picks which window's own
 * cancel or skip handler runs, asking the progress dialog before the copying window.
 */
#include "dialogs/program_actions.h"

#include "dialogs/copying_status.h"

#include "foundation/question_host.h"

#include <QAction>
#include <QApplication>
#include <QPointer>

QAction* acCancel() {
    // QPointer turns null when the application object deletes the action, so a later call builds a
    // fresh one instead of returning a dangling pointer.
    static QPointer<QAction> action;
    if (!action) {
        action = new QAction(QStringLiteral("Cancel"), qApp);
        action->setObjectName(QStringLiteral("acCancel"));
        action->setShortcut(QKeySequence(Qt::Key_Escape));
        action->setShortcutContext(Qt::WindowShortcut);
        action->setEnabled(false);
        QObject::connect(action, &QAction::triggered, [] { acCancelExecute(); });
    }
    return action;
}

void acCancelExecute() {
    TFProgress* progress = FProgress();
    if (!progress || !progress->Visible()) {
        TFCopyingStatus* window = TFCopyingStatus::Current();
        if (window && window->isVisible()) window->btCancelClick();
        return;
    }
    if (progress->CancelVisible())
        progress->CancelButtonClick();
    else if (progress->SkipVisible())
        progress->btSkipClick();
}

void AddCancelActionTo(QWidget* Window) {
    if (Window) Window->addAction(acCancel());
}
