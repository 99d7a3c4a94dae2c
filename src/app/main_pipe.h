// The shell's side of the inter-process channel to a background scheduler or service: the client
// of the main pipes and the shared pipe record. The program talks to other instances only through
// this face; the client installed by default has no record and reaches nobody, so nothing is sent
// until the channel itself exists.
//
// Failure contract: nothing here raises; a command that cannot be delivered is dropped.
#pragma once

#include <QString>

// Commands of the main pipes that the shell sends.
enum TMainPipeCommand {
    msgEndTimerProcess = 1,
    msgStartTimer = 2,
    msgUpdateProfileListWithINI = 3,
};

class IMainPipeClient {
public:
    virtual ~IMainPipeClient() = default;
    // Whether the shared pipe record exists (an external scheduler is being talked to).
    virtual bool RecordExists() = 0;
    // Starts the client of the main pipes; false when it cannot.
    virtual bool StartClient() = 0;
    // Sends Command over both main pipes, connecting when needed; Payload is the record's text
    // field (the settings file name for a profile-list update). With WaitUntilSent it returns once
    // the write queue is empty. False when it reached no pipe.
    virtual bool Send(TMainPipeCommand Command, const QString& Payload, bool WaitUntilSent) = 0;
    // The record's updated-profile field: the profile a profile-list update is about.
    virtual void SetUpdatedProfile(const QString& Name) = 0;
};

// The client without a channel: no record, no connection, nothing sent.
class TSilentMainPipeClient : public IMainPipeClient {
public:
    bool RecordExists() override { return false; }
    bool StartClient() override { return false; }
    bool Send(TMainPipeCommand, const QString&, bool) override { return false; }
    void SetUpdatedProfile(const QString&) override {}
};
