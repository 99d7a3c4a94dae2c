// The companion program quorvanta-service: what it is asked to be by its command line, and its
// job-process mode, which runs one stored profile the way a run thread does and reports the end
// to the inter-instance hub as a completed mcProgress record carrying the run ID.
//
// The program's main block (app/quorvanta_service.cpp) opens the configuration through the shared
// command line and hands the profile factory in; everything else lives here so that tests reach it.
//
// Threads: the GUI thread of the companion.
// Failure contract: nothing raises; failures become the exit status and the completion record.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class tSyncProfileRun;
class TdmMultiCom;

enum class TCompanionMode {
    None,          // nothing the companion knows: it ends with status 2
    Job,           // "/RUNX=" without "/T": one profile in this process
    ThreadRunner,  // "/RUNX=" with "/T"
    TimerAsApp,    // "/TIMERASAPP": the background scheduler
    Service,       // "/SERVICE": the same under the service manager
    Install,       // "/INSTALL": the systemd unit
    Uninstall,     // "/UNINSTALL"
};

struct TCompanionSwitches {
    TCompanionMode Mode = TCompanionMode::None;
    QString ProfileName;   // "/RUNX=", percent-decoded
    int32_t RunID = 0;     // "/ID="
    bool HasRunID = false;
    bool ManualStart = false;  // "/I"
    bool Show = false;         // "/SHOW"
    bool Silent = false;       // "/SILENT"
    QString IniFile;           // "/INI="
    QString RealtimeFile;      // "/RTF="
    QString User;              // "/USER=" as given ("host\name" or "name")
    // The parameters the shared command line reads: the companion's own switches left out.
    QStringList ShellParams;
};

// Reads the companion's parameters (without the program name). Switches are matched without
// regard to case; values keep theirs.
TCompanionSwitches ParseCompanionSwitches(const QStringList& Params);

// Remote editing of this computer's profiles: allowed only when bit 3 (8) of GlobalSettings is set
// and Scrambled (the sender's password in the compact INI value form, scrambled with the length
// suffix) decodes to RemoteEditingPassword. An empty configured password allows nobody.
bool RemoteEditingAllowed(uint32_t GlobalSettings, const QString& RemoteEditingPassword, const QByteArray& Scrambled);

// Exit statuses of a job process.
enum TCompanionJobExit { companionJobRan = 0, companionJobError = 1, companionJobNotRun = 2 };

using TCompanionProfileFactory = std::function<std::unique_ptr<tSyncProfileRun>(const QString& Name)>;

struct TCompanionJob {
    QString ProfileName;
    int32_t RunID = 0;
    bool ManualStart = false;
    // The real-time info file handed over by the starter; read and removed before the run.
    QString RealtimeFile;
    // Told the content of that file (the run takes its queued changes from it); may be empty.
    std::function<void(const QByteArray& Content)> TakeRealtimeInfo;
};

// Reads the real-time info file without following a symbolic link (a regular file only) and
// removes it; false when it could not be read. The file is removed in every case it exists.
bool TakeRealtimeInfoFile(const QString& FileName, QByteArray& Content);

// Runs the job: makes the profile through Factory, reads it from the settings store, runs it
// unattended with the job's run ID, and sends the completion record through the process's hub
// (unless the run sent it), waiting until it is delivered. Status 0 ran well, 1 error, 2 not run.
int RunCompanionJob(const TCompanionJob& Job, const TCompanionProfileFactory& Factory);

// The hub of a companion process for its lifetime: made, installed as the process's hub and
// started (a plain client when another instance serves the pipe); stopped after sending what it
// queued.
class TCompanionHub {
public:
    explicit TCompanionHub(const QString& PipeName = QString());
    ~TCompanionHub();
    TCompanionHub(const TCompanionHub&) = delete;
    TCompanionHub& operator=(const TCompanionHub&) = delete;
    TdmMultiCom& Hub() { return *FHub; }

private:
    std::unique_ptr<TdmMultiCom> FHub;
};
