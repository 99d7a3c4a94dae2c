// The main window's share of the program-wide machinery: its idle handling, the texts of the
// shared dialogs, its position memory, and its part in a run's preview.
#include "app/window/main_window.h"

#include "app/profile_windows.h"
#include "app/sync_main.h"
#include "dialogs/run_questions.h"
#include "foundation/question_host.h"
#include "profile/timer_log.h"
#include "foundation/settings_store.h"
#include "profile/profile_storage.h"
#include "ui/choice_dialog.h"
#include "ui/controls.h"
#include "ui/base_form.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QGroupBox>
#include <QPointer>
#include <QTimer>

namespace {

// The value the position is kept under, in the registry's section of the settings.
const QString kPositionName = QStringLiteral("PosFSyncMain");
constexpr int kPositionLength = 22;

// The number in Count characters from the 1-based Position of Text; Default when there is none.
int numberAt(const QString& Text, int Position, int Count, int Default) {
    bool ok = false;
    const int v = Text.mid(Position - 1, Count).trimmed().toInt(&ok);
    return ok ? v : Default;
}

}  // namespace

void TFSyncMainWindow::InstallProgramHooks() {
    SetPreviewShowingHook([window = QPointer<TFSyncMainWindow>(this)](bool Showing) {
        if (window) window->SetPreviewShowing(Showing);
    });
    // The event loop is about to wait: the window's idle work runs. Work that is not done yet
    // wakes the loop again at once, so idle calls go on while there is work, as the scheduler
    // expects.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread());
    if (!dispatcher) return;
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
        if (FInIdle || FDestroyed) return;
        FInIdle = true;
        const bool done = OurIdleEvent();
        FInIdle = false;
        if (!done) QTimer::singleShot(0, this, [] {});
    });
}

void TFSyncMainWindow::ApplySharedDialogCaptions() {
    if (TFProgress* progress = FProgress()) progress->SetCancelButtonCaption(QStringLiteral("Cancel"));
    if (TFChoiceDialog* choice = ChoiceDialog()) {
        choice->setWindowTitle(QStringLiteral("Synchronizer"));
        choice->btOK->setText(QStringLiteral("&OK"));
        choice->btCancel->setText(QStringLiteral("&Cancel"));
        choice->rgChoice->setTitle(QStringLiteral(" Choices "));
    }
    if (TFInfoChoice* info = FInfoChoice()) {
        info->setWindowTitle(QStringLiteral("Synchronizer"));
        info->btOK->setText(QStringLiteral("&OK"));
        info->btCancel->setText(QStringLiteral("&Cancel"));
        info->rgChoice->setTitle(QStringLiteral(" Choices "));
    }
}

QString TFSyncMainWindow::WindowPositionText() const {
    int state = 0;
    if (windowState() & Qt::WindowMinimized)
        state = 1;
    else if (windowState() & Qt::WindowMaximized)
        state = 2;
    auto field = [](int v) { return QString::number(v).leftJustified(5, QLatin1Char(' ')); };
    return field(x()) + field(y()) + field(width()) + field(height()) +
           QString::number(state).rightJustified(2, QLatin1Char(' '));
}

void TFSyncMainWindow::SaveWindowPosition() {
    if (ConfigurationReadOnly) return;
    WriteSetting(kPositionName, WindowPositionText(), SettingsRegistryMark, true, false, 0, true);
}

void TFSyncMainWindow::LoadWindowPosition() {
    const QString pos = ReadSetting(kPositionName, SettingsRegistryMark);
    if (pos.size() != kPositionLength) return;
    if (numberAt(pos, 21, 2, 0) == 2) {
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    const QRect desk = ScreenInfo().VirtualDesktop();
    const int l = numberAt(pos, 1, 5, x());
    const int t = numberAt(pos, 6, 5, y());
    // A position off every screen (another monitor layout) is not taken.
    if (l < desk.width() && t < desk.height() && l >= desk.left() - 20 && t >= desk.top() - 20) move(l, t);
    const int w = std::max(numberAt(pos, 11, 5, width()), minimumWidth());
    int h = std::max(numberAt(pos, 16, 5, height()), minimumHeight());
    int top = y();
    if (top + h > desk.height()) {
        top = desk.top();
        if (top + h > desk.height() - 20) h = std::max(50, desk.height() - 2 * top);
    }
    move(x(), top);
    resize(w, h);
}

void TFSyncMainWindow::SetPreviewShowing(bool Showing) {
    // A scheduler started under a preview would run profiles while this one waits for the user.
    acStartScheduler->setEnabled(!Showing);
}

void TFSyncMainWindow::ProcessMessagesWithIdle() {
    AntiFreezeMessageProcessor();
    if (Scheduler) Scheduler->DoIdleStuff();
}

void MainProcessMessages() {
    TFSyncMain* main = FSyncMain();
    if (auto* window = main ? dynamic_cast<TFSyncMainWindow*>(main->View) : nullptr)
        window->ProcessMessagesWithIdle();
    else
        QuestionHost().ProcessMessages();
}
