// The records of the multi-communication pipe as another instance sends them: split into records,
// decoded, and handed to a bandwidth limiter in both roles.
#include "copy/speed_limiter.h"
#include "foundation/multi_com_record.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray message(reinterpret_cast<const char*>(Data), qsizetype(Size));
    TMultiComRecord single;
    TMultiComRecord::Decode(message.constData(), message.size(), single);
    static TSpeedLimiter server, client;
    static const bool roles = [] {
        server.MakeServer();
        client.MakeClient();
        return true;
    }();
    (void)roles;
    for (const TMultiComRecord& record : SplitMultiComMessage(message)) {
        (void)record.Encode();
        server.HandleStatusMessage(1, record);
        client.HandleStatusMessage(2, record);
    }
    return 0;
}
