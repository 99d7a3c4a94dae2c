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
#include "ui/log_files_dialog.h"
#include "ui/window_fit.h"

#include <QAbstractEventDispatcher>
#include <QFileInfo>
#include <QAction>
#include <QGroupBox>
#include <QPointer>
#include <QTimer>

namespace {

// The value the position is kept under, in the registry's section of the settings.
const QString kPositionName = QStringLiteral("PosFSyncMain");
constexpr int kPositionLength = 22;

}  // namespace

void TFSyncMainWindow::InstallProgramHooks() {
    // The log files window lists the folder runs write their logs to: a log file given on the
    // command line puts them beside it, else the configured log folder.
    SetMainWindowLogPath([window = QPointer<TFSyncMainWindow>(this)]() -> QString {
        if (!window) return {};
        const TFSyncMain& main = window->Main;
        return main.parLogFile.isEmpty() ? main.LogPath : QFileInfo(main.parLogFile).path();
    });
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

QString TFSyncMainWindow::WindowPositionText() const { return ::WindowPositionText(*this); }

void TFSyncMainWindow::SaveWindowPosition() {
    if (ConfigurationReadOnly) return;
    WriteSetting(kPositionName, WindowPositionText(), SettingsRegistryMark, true, false, 0, true);
}

void TFSyncMainWindow::LoadWindowPosition() {
    const QString pos = ReadSetting(kPositionName, SettingsRegistryMark);
    if (pos.size() != kPositionLength) return;
    ApplyWindowPositionText(*this, pos, true);
    // A size stored on a larger screen is cut to this one's work area.
    KeepWindowOnScreen(*this);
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
