/*
 * Replaces five callbacks of the shared e-mail host with ones that ask the window and its
 * scheduler, and puts the former ones back on destruction. The callbacks look things up when
 * called, so they report the state of that moment.
 */
#include "app/window/window_email_answers.h"

#include "app/qarn_scheduler.h"
#include "app/window/main_window.h"
#include "dialogs/copying_result.h"
#include "scheduler/scheduler_email_answers.h"

// FSaved copies the host before the body overwrites it.
TWindowEmailAnswers::TWindowEmailAnswers(TFSyncMainWindow& Window, TQarnScheduler& Scheduler) : FSaved(EmailHost()) {
    TEmailHost& host = EmailHost();
    host.MainWindowExists = [] { return true; };
    host.SchedulerRunning = [&Scheduler] { return Scheduler.Engine().FThisSchedulerRunning; };
    host.ScheduledProfiles = [&Scheduler] { return EmailScheduledProfiles(Scheduler.Engine().SchedProfiles); };
    host.EnumerateProfiles = [&Window](const std::function<void(const QString&, const QByteArray&)>& Visit) {
        TProfileCallbackParams params;
        Window.EnumerateProfiles(params, false,
                                 [&Visit](const QString& Name, const QByteArray& Opt, TProfileCallbackParams&) {
                                     Visit(Name, Opt);
                                 });
    };
    host.ResultsWindowLastError = [] {
        // Uses only a results window that already exists; without one the answer is empty.
        const TFCopyingResult* results = ExistingCopyingResult();
        return results ? results->lbLastError->text() : QString();
    };
}

TWindowEmailAnswers::~TWindowEmailAnswers() {
    TEmailHost& host = EmailHost();
    // Restored one by one, so other members of the host keep changes made meanwhile.
    host.MainWindowExists = FSaved.MainWindowExists;
    host.SchedulerRunning = FSaved.SchedulerRunning;
    host.ScheduledProfiles = FSaved.ScheduledProfiles;
    host.EnumerateProfiles = FSaved.EnumerateProfiles;
    host.ResultsWindowLastError = FSaved.ResultsWindowLastError;
}
