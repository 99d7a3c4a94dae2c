// What the inter-instance hub needs from the scheduler of its process and from the run threads.
// The scheduler installs one peer (TdmMultiCom::SetSchedulerPeer), as the speed limiter installs
// itself as the hub's bandwidth peer; without a peer the hub behaves as an instance without a main
// window: it takes no role and ignores what it receives.
//
// Threads: NotifyParallelProgress is called on the GUI thread for records that came over the pipe,
// and on the sending thread (a run thread, a copier thread) when the hub delivers a progress record
// of its own process locally; every other operation is called on the GUI thread only.
//
// Failure contract: the hub catches and logs what an operation raises; a raising operation never
// stops the hub's handling of the rest of a message.
#pragma once

#include "foundation/multi_com_record.h"

#include <QString>
#include <cstdint>

class IMultiComSchedulerPeer {
public:
    virtual ~IMultiComSchedulerPeer() = default;

    // --- the process and its window ---
    // The main window (in the companion: its controller) exists; the hub takes roles and handles
    // messages only then.
    virtual bool MainWindowExists() const = 0;
    // The installation can use the service executable (NTServiceCapable).
    virtual bool NTServiceCapable() const = 0;
    // The scheduler exists next to the main window; records are dispatched to it only then.
    virtual bool SchedulerPresent() const = 0;
    // The scheduler grid is visible: progress of this process's own jobs is handed to it directly.
    virtual bool SchedulerGridVisible() const = 0;
    // This instance's INI file path; empty when the settings live in the registry store.
    virtual QString IniFilePath() const = 0;
    // The program setting StartBackgroundJobsViaService.
    virtual bool StartBackgroundJobsViaService() const = 0;

    // --- the scheduler ---
    // Progress or end of a job that runs elsewhere (or on a thread of this process), one record at
    // a time; PipeNum is the pipe it came from, 0 for local delivery.
    virtual void NotifyParallelProgress(TMultiComRecord& Info, int64_t PipeNum) = 0;
    // A manual start request received over the hub: the scheduler starts the profile as a job
    // (AddProcessW with no profile object, UseRunID = RunID, not real time, no user environment,
    // MayUseThreads, no warnings, ForceCommandLine, ManualStart, and the profile's schedule index),
    // under a stable hold of its SchedLocker.
    virtual void StartProfileFromHub(const QString& ProfileName, int32_t RunID, bool MayUseThreads) = 0;

    // --- run threads of this process ---
    // Number of run-thread holders registered now (0: no run threads exist).
    virtual int RunThreadCount() const = 0;
    // A run thread holds the profile and has not reported its end; Status := its last checkpoint
    // text (empty when none).
    virtual bool AnyRunThreadHasProfile(const QString& ProfileName, QString& Status) const = 0;
    // Sets the full-abort flag of the run thread running the profile; false when none does.
    virtual bool AbortRunThreadProfile(const QString& ProfileName) = 0;
};

// --- program-wide hub state that the run threads and the scheduler set ---
// This process is a thread runner (the switch "/T"); such a process never delivers its own
// records locally.
void SetThreadRunnerProcess(bool On);
bool ThreadRunnerProcess();
// A thread runner accepts profiles for its run threads until one of them cannot prepare its
// profile; StopAcceptingThreads ends that for good.
void StopAcceptingThreads();
bool AcceptingThreads();
// Marks the calling thread's profile as ended: the hub drops every further record of this thread
// except completions. A new run on the thread clears the mark with false.
void SetThreadProfileEnded(bool Ended);
bool ThreadProfileEnded();

// Makes the process's hub when none exists and gives it a role: AForceServer takes the server role
// (asking a current server to yield); AForceSubscriber joins a server as forwarding client even
// when connected already. Called by the scheduler with whether its own scheduler runs. GUI thread.
void StartMultiComServer(bool AForceServer, bool AForceSubscriber);
