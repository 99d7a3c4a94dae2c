// Running the checked or selected profiles of the overview: one after another in this window, or
// handed to the scheduler to run in the background.
#include "app/window/main_window.h"

#include "app/app_profile.h"
#include "app/stderr_question_host.h"
#include "app/sync_main.h"
#include "app/window/profile_management.h"
#include "dialogs/profile_settings_dialog.h"
#include "foundation/error_texts.h"
#include "profile/profile_storage.h"
#include "foundation/basics.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/status_words.h"
#include "foundation/url_pieces.h"
#include "foundation/settings_store.h"
#include "profile/options_string.h"
#include "profile/profile_storage.h"
#include "profile/timer_log.h"
#include "run/sync_email.h"

#include <optional>

#include <QApplication>
#include <QAction>
#include <QStandardItemModel>
#include <QThread>
#include <QTreeView>

namespace {

QString timeStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

// The key is "opt_" followed by the name as EscapeEqualsA returns it. RunProfiles builds its
// "rep_" key the same way, so a name must go through the same escaping wherever a setting of a
// profile is read, or the entry is not found.
QByteArray storedOptions(const QString& Name) {
    bool escaped = false;
    return ReadSettingAnsi("opt_" + EscapeEqualsA(Name, escaped), "Profiles");
}

}  // namespace

// Asks two questions and hands both numbers to RunProfiles unchanged. A dismissed dialog or an
// answer of 0 at either question ends the method before anything has run.
void TFSyncMainWindow::mnTestBackupIntegrityClick() {
    const std::optional<int> what = QuestionHost().ChoiceDialog(
        QStringLiteral("The integrity check restores the files in test mode (without keeping the restored files)."),
        {QStringLiteral("Test all files"), QStringLiteral("Test only files that need synthetic backup reassembly")}, true,
        1);
    if (!what || *what == 0) return;
    const std::optional<int> invalid = QuestionHost().ChoiceDialog(
        QStringLiteral("What to do in case of invalid files in the backup storage?"),
        {QStringLiteral("Delete invalid files and back them up again"),
         QStringLiteral("Just delete invalid files from backup if local copies still exist"),
         QStringLiteral("Only report the errors")},
        true, 1);
    if (!invalid || *invalid == 0) return;
    // The selected rows are taken, not the checked ones. They run attended in this window, so the
    // "run unattended" box has no effect on an integrity check.
    RunProfiles(false, true, false, false, *what, *invalid);
}

bool TFSyncMainWindow::StopRunningProfile() { return Main.StopRunningProfile(); }

// Hands one profile to the scheduler and tells whether it was accepted. The caller puts the
// overview row back when this returns false, so a missing scheduler is reported as a failed start
// and not as an exception.
bool TFSyncMainWindow::StartProfileInBackground(const QString& Name, tProfile& Profile, bool CanWarn) {
    if (!Scheduler) {
        if (TimerLogLevel > 0) TimerLog(timeStamp() + u' ' + Name + QStringLiteral(": AddProcessW failed."), 1);
        return false;
    }
    bool ok = false;
    // The index found below is used by AddProcessW, so lookup, adding and starting stay under one
    // lock. Released in between, the list could change and the index would point at another
    // profile.
    Scheduler->LockSchedProfiles();
    try {
        int index = Scheduler->FindSchedProfileW(Name);
        // A profile the scheduler does not list yet is added first, and the index of the new entry
        // is used from there on.
        if (index < 0) index = Scheduler->AddManuallyRunningProfile(&Profile);
        const int runID = Main.NextGUIRunID();
        ok = Scheduler->AddProcessW(Name, &Profile, index, true, false, CanWarn, true, false, false, runID);
    } catch (...) {
        // The lock is released before the exception goes on to the caller, otherwise the
        // scheduler's list would stay locked.
        Scheduler->UnlockSchedProfiles();
        throw;
    }
    Scheduler->UnlockSchedProfiles();
    if (TimerLogLevel > 0)
        TimerLog(timeStamp() + u' ' + Name +
                     (ok ? QStringLiteral(": AddProcessW returned true.") : QStringLiteral(": AddProcessW failed.")),
                 1);
    return ok;
}

// Picks the rows, then takes them one by one: in the background a row is only handed over and the
// loop goes on, in this window each run is finished, saved and shown before the next begins. The
// two integrity arguments reach the profile only on the path in this window.
void TFSyncMainWindow::RunProfiles(bool CheckedProfiles, bool ForceAttended, bool ForceUnattended, bool InBackground,
                                   int TestIntegrityMode, int TestIntegrityActions) {
    DisableMenu();
    QuestionHost().SetHourglassCursor(true);
    TFProgress* progress = FProgress();
    // Messages are processed while profiles run, so this method can be entered again. The old
    // value is put back at the end, which keeps the flag set until the outermost call is done.
    const bool nested = InRunProfiles;
    InRunProfiles = true;
    try {
        // The rows are collected before the first start, because the loop itself unchecks rows and
        // lets the user click in between. Later changes to checks or selection do not alter what
        // this call runs.
        QList<QStandardItem*> items;
        const QModelIndexList selected = clbMultiple->selectionModel()->selectedRows(0);
        for (QStandardItem* row : ProfileRows()) {
            const bool take = CheckedProfiles ? row->checkState() == Qt::Checked : selected.contains(row->index());
            if (take) items << row;
        }
        const int n = int(items.size());
        if (InBackground && n > 2 && progress) {
            QuestionHost().SetHourglassCursor(false);
            progress->Start(QStringLiteral("Starting profiles"), n, true);
        }
        RunningSeveralProfiles = n > 1;
        bool lastSkipped = false;
        int started = 0;
        for (QStandardItem* item : items) {
            const QString name = ProfileNameOf(item);
            if (name.isEmpty()) continue;
            clbMultiple->scrollTo(item->index());
            Main.CurrentProfileName = name;
            CurrentProfileItem = item;
            // Asked when the last finished run was skipped or aborted by the user. The flag is set
            // after runs in this window only, so background starts go on without this question.
            if (lastSkipped) {
                if (QApplication::closingDown() || !GetDec(QStringLiteral("Run the next selected profile (") + name +
                                                               u')',
                                                           true, false, 30)) {
                    break;
                }
            }
            // The check goes before the profile is read, so a profile that cannot be read or is
            // passed over as disabled loses it too.
            if (mnAutoUncheck->isChecked()) item->setCheckState(Qt::Unchecked);
            std::unique_ptr<tProfile> profile = Main.NewProfile(name);
            if (TimerLogLevel > 0) TimerLog(timeStamp() + QStringLiteral(" About to start ") + name, 1);
            if (!profile->ReadFromRegistry(true, false)) continue;
            // Among several profiles a disabled one is passed over without a word; a single one is
            // run if the user confirms.
            if (profile->Disabled) {
                if (n > 1) continue;
                if (!GetDec(name + QStringLiteral(" is disabled. Run anyway?"), false, false, 0)) continue;
            }
            QStandardItem* resultCell = MultipleModel->itemFromIndex(item->index().siblingAtColumn(4));
            if (InBackground) {
                // Messages are processed before the test below so that a click on the progress
                // window's Cancel has arrived by then.
                QuestionHost().ProcessMessages();
                OurIdleEvent();
                QuestionHost().ProcessMessages();
                if (progress && progress->Visible() && progress->Canceling()) {
                    break;
                }
                // The row shows "Starting" before the scheduler has answered. These three values
                // bring back its former look if the start fails.
                const QVariant keptImage = item->data(StateImageRole);
                const QString keptText = resultCell->text();
                const QVariant keptHtml = resultCell->data(HtmlRole);
                item->setData(1, StateImageRole);
                resultCell->setText(QStringLiteral("Starting"));
                resultCell->setData(QStringLiteral("<html><b>Starting"), HtmlRole);
                if (StartProfileInBackground(name, *profile, n == 1)) {
                    ++started;
                } else {
                    item->setData(keptImage, StateImageRole);
                    resultCell->setText(keptText);
                    resultCell->setData(keptHtml, HtmlRole);
                    ESCWarning(QStringLiteral("Not started - please try again after a short while"), false);
                }
                if (CheckedProfiles && progress && progress->Visible() && n > 2) progress->Report(started);
                // The job gets a moment to register before the next one starts.
                for (int i = 0; i < 3; ++i) {
                    // Three waits of 100 ms add up to 300 ms for each profile. Processing messages
                    // after each one keeps the window responding.
                    QThread::msleep(100);
                    QuestionHost().ProcessMessages();
                }
                continue;
            }

            profile->UserHasClickedSkipOrAbort = false;
            item->setData(1, StateImageRole);
            DisableMenu();
            profile->SkipEmptyPreview = cbSkipEmpty->isChecked();
            profile->SkipResults = cbSkipResults->isChecked();
            profile->StartedAt = LocalNow();
            if (TimerLogLevel > 0)
                TimerLog(timeStamp() + u' ' + QStringLiteral("Running Profile") + u' ' + name, 1);
            QuestionHost().SetHourglassCursor(false);
            profile->TestIntegrityMode = TestIntegrityMode;
            profile->TestIntegrityActions = TestIntegrityActions;
            const int runID = Main.NextGUIRunID();
            // ForceUnattended wins over ForceAttended. With neither set, the box decides, and only
            // for checked profiles: selected rows run attended even while it is ticked.
            const bool unattended =
                ForceUnattended || (!ForceAttended && cbRunNowUnattended->isChecked() && CheckedProfiles);
            try {
                profile->Run(unattended, false, true, n == 1, runID);
            } catch (const std::exception& E) {
                // The failure becomes this profile's report, is stored and sent as a notification,
                // and the loop goes on with the next profile. The message box is left out only
                // when both boxes, skip fatal and run unattended, are ticked.
                profile->WellRun = wrNo;
                profile->LastRunReport = QStringLiteral("ERROR: ") + ShellExceptionMessage(E);
                StoreRunReport(name, profile->LastRunReport);
                profile->CheckIfNotificationsNeedToBeSent(true);
                if (!(cbSkipFatal->isChecked() && cbRunNowUnattended->isChecked())) HandleUserException(E, profile.get());
            }
            profile->SaveSpecificFields(true, true, false, true, true);
            // The editor holding this profile shows it as it is after the run.
            // Its options string is taken as the editor gives it back, the base of the
            // modification check.
            if (Profiles && Profiles->FJob->edProfileName->text() == name) Profiles->ShowCurrentProfile(name);
            // Read again after SaveSpecificFields, so the row shows what is stored now and not
            // what was loaded before the run.
            const QByteArray opt = storedOptions(name);
            if (opt.size() > 0) AddProfileInfoToTreeItem(item, name, opt, true);
            const QString storedReport = LastRunReportFor(name, opt);
            bool escaped = false;
            const QString reportKeyValue =
                QString::fromUtf8(ReadSettingAnsi("rep_" + EscapeEqualsA(name, escaped), "Reports"));
            // The run's own report must show trouble and so must one of the two stored texts. An
            // error that neither stored text confirms leaves the row with a normal image.
            const bool trouble = IsTroubleText(profile->LastRunReport) &&
                                 (IsTroubleText(storedReport) || IsTroubleText(reportKeyValue));
            if (trouble) {
                item->setData(7, StateImageRole);
                resultCell->setText(profile->LastRunReport);
                resultCell->setData(QStringLiteral("<html><font color=\"#FF0000\">") +
                                        profile->LastRunReport.toHtmlEscaped() + QStringLiteral("</font>  "),
                                    HtmlRole);
            } else {
                item->setData(OptStrRunsAutomatically(opt) ? 6 : 2, StateImageRole);
            }
            lastSkipped = profile->UserHasClickedSkipOrAbort;
            if (Main.CloseAppNow) {
                if (progress) progress->StopEntirely();
                close();
                break;
            }
        }
        if (progress) progress->StopEntirely();
        raise();
        if (!InBackground) {
            TimerUpdateLists = true;
            StartDisplayTimer(100);
        }
    } catch (const std::exception& E) {
        // Reached by exceptions from outside the run itself, such as reading or saving a profile.
        // They end the whole loop, but the flag, the cursor and the menu below are still put back.
        HandleUserException(E, nullptr);
    }
    InRunProfiles = nested;
    if (!InRunProfiles && TimerUpdateLists) StartDisplayTimer(100);
    if (RunningSeveralProfiles) SyncEmail().CheckIfNeedToSendDigest(LocalNow(), false, false, false);
    QuestionHost().SetHourglassCursor(false);
    EnableMenu();
}
