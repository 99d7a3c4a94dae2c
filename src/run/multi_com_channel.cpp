#include "run/multi_com_channel.h"

#include <atomic>

namespace {

class TSilentMultiComChannel : public IMultiComChannel {
public:
    void SendCommandW(const TMultiComMessage&) override {}
    void WaitUntilMessagesDelivered() override {}
};

TSilentMultiComChannel gSilent;
std::atomic<IMultiComChannel*> gChannel{nullptr};

}  // namespace

void SetMultiComChannel(IMultiComChannel* Channel) { gChannel = Channel; }

IMultiComChannel& MultiComChannel() {
    IMultiComChannel* c = gChannel.load();
    return c ? *c : gSilent;
}
