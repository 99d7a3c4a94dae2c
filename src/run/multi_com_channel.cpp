/*
 * Routes a run's messages to the installed channel or, without one, to the process's hub. The hub
 * is looked up at each call, so it may be made later; while there is none, messages are dropped
 * and waiting returns at once.
 */
#include "run/multi_com_channel.h"

#include "foundation/multi_com.h"

#include <atomic>

namespace {

// The process's hub, while there is one.
class THubChannel : public IMultiComChannel {
public:
    void SendCommandW(const TMultiComMessage& m) override {
        if (TdmMultiCom* hub = dmMultiCom())
            hub->SendCommandW(m.Command, m.ProfileName, m.ProgressText, m.ShowCancel, m.RunID, m.ProfileCompleted,
                              m.ProfileRunningSince, m.CanSkip, m.PipeNumber, m.IntValue, m.ManualStart, m.NextRun);
    }
    void WaitUntilMessagesDelivered() override {
        if (TdmMultiCom* hub = dmMultiCom()) hub->WaitUntilMessagesDelivered();
    }
};

THubChannel gHub;
std::atomic<IMultiComChannel*> gChannel{nullptr};

}  // namespace

void SetMultiComChannel(IMultiComChannel* Channel) { gChannel = Channel; }

IMultiComChannel& MultiComChannel() {
    // Loaded once, so the pointer tested is the one returned even if another thread installs a
    // channel meanwhile.
    IMultiComChannel* c = gChannel.load();
    return c ? *c : gHub;
}
