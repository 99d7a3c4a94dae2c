// The messages a run sends to the program's other instances (the monitoring window, a background
// scheduler): its progress and its end. They go through the process's inter-instance hub when the
// program has made one; a test or another host may install a channel of its own in its place.
//
// Any thread may send; an installed channel must accept calls from every thread.
//
// Failure contract: nothing here raises; a message that reaches nobody is lost.
#pragma once

#include "foundation/date_time.h"
#include "foundation/multi_com_record.h"

#include <QString>
#include <cstdint>

// One message, with the fields the record carries.
struct TMultiComMessage {
    TMultiComCommands Command = mcProgress;
    QString ProfileName;
    QString ProgressText;
    bool ShowCancel = true;
    int32_t RunID = 0;
    bool ProfileCompleted = false;
    TDateTime ProfileRunningSince = 0;
    bool CanSkip = true;
    int32_t PipeNumber = -1;
    int32_t IntValue = 0;
    bool ManualStart = false;
    TDateTime NextRun = 0;
};

class IMultiComChannel {
public:
    virtual ~IMultiComChannel() = default;
    virtual void SendCommandW(const TMultiComMessage& Message) = 0;
    // Returns once the queued messages are written (or given up).
    virtual void WaitUntilMessagesDelivered() = 0;
};

// Installs the channel (not owned); nullptr puts the hub's back.
void SetMultiComChannel(IMultiComChannel* Channel);
IMultiComChannel& MultiComChannel();
