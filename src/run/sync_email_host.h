// What the e-mail sender asks of the program around it: the clock, the scheduler, how profiles
// are being run, the branding's e-mail text, the stored profiles, and where the trusted CA bundle
// lies. The main window (TWindowEmailAnswers) and the companion's background scheduler install
// their answers while they exist, the branding its text; otherwise (and in tests that install
// their own) the answers are those of a program without windows, scheduler or branding.
#pragma once

#include "foundation/date_time.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

class tSyncProfileRun;

// One scheduled profile as the scheduler status text lists it.
struct TEmailScheduledProfile {
    QString Name;
    TDateTime NextRun = 0;
    // The next run is a special marker (not a date); NextRunText words it.
    bool SpecialDate = false;
    QString NextRunText;
};

struct TEmailHost {
    std::function<TDateTime()> Now;
    // The main window exists (the program settings and the scheduler live there).
    std::function<bool()> MainWindowExists;
    // The scheduler of this process runs.
    std::function<bool()> SchedulerRunning;
    // The program runs as a thread runner (jobs in parallel threads).
    std::function<bool()> ThreadRunnerMode;
    // Several profiles are being run one after another.
    std::function<bool()> RunningSeveralProfiles;
    // How many profiles the command line named to be run.
    std::function<int()> RunProfilesCount;
    // The run was started manually in a run thread of this process.
    std::function<bool(tSyncProfileRun* Run)> StartedManuallyInRunThread;
    // The branding's extra e-mail text; empty without a branding.
    std::function<QString()> BrandingEmailText;
    // The last error the results window shows; empty when there is no such window or text.
    std::function<QString()> ResultsWindowLastError;
    // Calls Visit with the name and options string of every stored profile.
    std::function<void(const std::function<void(const QString& Name, const QByteArray& Options)>& Visit)> EnumerateProfiles;
    // The scheduled profiles, for the scheduler status text.
    std::function<std::vector<TEmailScheduledProfile>()> ScheduledProfiles;
    // The CA bundle trusted beside the system's CAs: "cacert.pem" beside the program.
    QString CAFile;
};

// The installed answers (every member set).
TEmailHost& EmailHost();
// Puts the answers of a program without windows, scheduler or branding back.
void ResetEmailHost();
