/*
 * Keeps a process alive while its run threads have work. Run starts the first profile, then a
 * timer in the event loop calls TimeToEnd every second, while the hub may add profiles through
 * StartProfileFromHub. These share FIdleSince, where 0 means that no idle time is being counted.
 */
#include "scheduler/companion_thread_runner.h"

#include "foundation/settings_store.h"
#include "profile/schedule.h"
#include "profile/timer_log.h"
#include "scheduler/run_thread.h"

#include <QCoreApplication>
#include <QTimer>

using namespace Qt::StringLiterals;

TCompanionThreadRunner::TCompanionThreadRunner()
    : FStart([](const QString& Name, bool ManualStart, int RunID) { return StartProfileInThread(Name, ManualStart, RunID); }),
      FBusy([] { return AnyRunThreadBusy(); }) {}

bool TCompanionThreadRunner::StartFirst(const TCompanionJob& Job) {
    TimerLog(u" Thread runner: "_s + Job.ProfileName + u", ID="_s + QString::number(Job.RunID), 1);
    if (!Job.RealtimeFile.isEmpty()) {
        QByteArray content;
        if (TakeRealtimeInfoFile(Job.RealtimeFile, content)) {
            if (Job.TakeRealtimeInfo) Job.TakeRealtimeInfo(content);
        } else {
            TimerLog(u" Cannot read the real-time info file "_s + Job.RealtimeFile, 1);
        }
    }
    FIdleSince = 0;
    if (Job.ProfileName.isEmpty() || !FStart(Job.ProfileName, Job.ManualStart, Job.RunID)) {
        TimerLog(u" Thread runner cannot start "_s + Job.ProfileName, 1);
        return false;
    }
    return true;
}

bool TCompanionThreadRunner::TimeToEnd() {
    const TDateTime now = ScheduleNow();
    if (FBusy()) {
        FIdleSince = 0;
        return false;
    }
    if (FIdleSince == 0) FIdleSince = now;
    // Dates count in days, so 30 seconds is 30 / 86400, about 0.000347. The first idle look only
    // sets the starting point and gives a difference of 0.
    return now - FIdleSince >= IdleEndSeconds / 86400.0;
}

void TCompanionThreadRunner::StartProfileFromHub(const QString& ProfileName, int32_t RunID, bool) {
    if (ProfileName.isEmpty()) return;
    if (FStart(ProfileName, true, RunID)) {
        // Without this reset, idle time gathered before the start could still count towards the
        // end.
        FIdleSince = 0;
        TimerLog(u" Thread runner started "_s + ProfileName + u", ID="_s + QString::number(RunID), 1);
    } else {
        TimerLog(u" Thread runner: "_s + ProfileName + u" is running already"_s, 1);
    }
}

int TCompanionThreadRunner::Run(const TCompanionJob& Job) {
    if (!StartFirst(Job)) return companionJobNotRun;
    if (!QCoreApplication::instance()) return companionJobRan;
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, [this] {
        if (TimeToEnd()) QCoreApplication::exit(0);
    });
    tick.start();
    QCoreApplication::exec();
    // The loop can also be left by another exit call, so threads still at work are awaited before
    // their holders are freed.
    WaitForRunThreads();
    FreeAllRunThreads();
    TimerLog(u" Thread runner ends"_s, 1);
    return companionJobRan;
}

QString TCompanionThreadRunner::IniFilePath() const {
    const QString ini = SettingsIniPath();
    return ini == SettingsRegistryMark ? QString() : ini;
}

int TCompanionThreadRunner::RunThreadCount() const { return RunThreadHolderCount(); }

bool TCompanionThreadRunner::AnyRunThreadHasProfile(const QString& ProfileName, QString& Status) const {
    QByteArray status;
    const bool has = ::AnyRunThreadHasProfile(ProfileName, status);
    Status = QString::fromUtf8(status);
    return has;
}

// The leading "::" picks the free function; without it this method would call itself without end.
bool TCompanionThreadRunner::AbortRunThreadProfile(const QString& ProfileName) { return ::AbortRunThreadProfile(ProfileName); }
