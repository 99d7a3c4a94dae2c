// The shell's channel to an external scheduler over the scheduler pipes: the shared record and
// QarnCommand (sync_comm.h) behind the shell's IMainPipeClient.
#pragma once

#include "app/main_pipe.h"

class TSchedulerMainPipeClient : public IMainPipeClient {
public:
    bool RecordExists() override;
    bool StartClient() override;
    // msgUpdateProfileListWithINI and msgEndTimerProcess go to both pipes, msgStartTimer to the
    // main pipe or else the secondary one, every other command to the main pipe.
    bool Send(TSyncCommMessages Command, const QString& Payload, bool WaitUntilSent) override;
    void SetUpdatedProfile(const QString& Name) override;
};
