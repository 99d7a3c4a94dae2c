/*
 * Passes the shell's commands to an external scheduler: the text a command carries goes into the
 * shared record first, then QarnCommand sends the command with a pipe choice that depends on it.
 */
#include "scheduler/main_pipe_client.h"

#include "scheduler/sync_comm.h"

bool TSchedulerMainPipeClient::RecordExists() { return SharedSyncCommRecord() != nullptr; }

bool TSchedulerMainPipeClient::StartClient() { return StartSyncPipeClient(); }

bool TSchedulerMainPipeClient::Send(TSyncCommMessages Command, const QString& Payload, bool WaitUntilSent) {
    TSyncCommRecord* record = SharedSyncCommRecord();
    if (!record) return false;
    switch (Command) {
    case msgUpdateProfileListWithINI:
        // The payload is used for this command alone; the other cases ignore it. It must be stored
        // before QarnCommand runs.
        record->INIFileUTF8 = Payload.toUtf8();
        return QarnCommand(Command, true, 3, WaitUntilSent);
    case msgEndTimerProcess:
    case msgUpdateProgramSettings:
        return QarnCommand(Command, true, 3, WaitUntilSent);
    case msgStartTimer:
        return QarnCommand(Command, true, 4, WaitUntilSent);
    default:
        return QarnCommand(Command, true, 0, WaitUntilSent);
    }
}

void TSchedulerMainPipeClient::SetUpdatedProfile(const QString& Name) {
    if (TSyncCommRecord* record = SharedSyncCommRecord()) record->updatedProfileUTF8 = Name.toUtf8();
}
