// The messages a run sends to the program's other instances (the monitoring window, a background
// scheduler): its progress and its end. The inter-instance module delivers them; until it is
// installed, the silent channel stands in and every message is dropped.
//
// Any thread may send; the installed channel must accept calls from every thread.
//
// Failure contract: nothing here raises; a message that reaches nobody is lost.
#pragma once

#include "foundation/date_time.h"

#include <QString>
#include <cstdint>

enum TMultiComCommand : uint8_t { mcProgress = 1, mcProgressInterval = 2 };

// One message, with the fields the record carries.
struct TMultiComMessage {
    TMultiComCommand Command = mcProgress;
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

// Installs the channel (not owned); nullptr puts the silent one back.
void SetMultiComChannel(IMultiComChannel* Channel);
IMultiComChannel& MultiComChannel();
