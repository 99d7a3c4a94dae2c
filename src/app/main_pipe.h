// The shell's side of the inter-process channel to a background scheduler or service: the client
// of the main pipes and the shared pipe record. The program talks to the external scheduler only
// through this face; the one installed by default is the scheduler pipe client
// (scheduler/main_pipe_client.h), which sends nothing until its record exists.
//
// Failure contract: nothing here raises; a command that cannot be delivered is dropped.
#pragma once

#include "scheduler/sync_comm_records.h"

#include <QString>

class IMainPipeClient {
public:
    virtual ~IMainPipeClient() = default;
    // Whether the shared pipe record exists (an external scheduler is being talked to).
    virtual bool RecordExists() = 0;
    // Starts the client of the main pipes; false when it cannot.
    virtual bool StartClient() = 0;
    // Sends Command to the external scheduler, connecting when needed; Payload is the record's
    // text field (the settings location for a profile-list update). With WaitUntilSent it returns
    // once the write queue is empty. False when it reached no pipe.
    virtual bool Send(TSyncCommMessages Command, const QString& Payload, bool WaitUntilSent) = 0;
    // The record's updated-profile field: the profile a profile-list update is about.
    virtual void SetUpdatedProfile(const QString& Name) = 0;
};
