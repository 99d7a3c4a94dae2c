// A relay client's opening as it arrives from the network: the announced name length, the name and
// the answer. Nothing but the right answer for one of the program's pipes may pass.
#include "scheduler/remote_relay.h"
#include "scheduler/sync_comm_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray opening(reinterpret_cast<const char*>(Data), qsizetype(Size));
    static const QByteArray nonce(32, '\x5a');
    if (Size >= 4) (void)RelayNameLength(opening.constData());
    QByteArray name;
    if (CheckRelayOpening(nonce, opening, QStringLiteral("secret"), name)) {
        // Only an opening built with the password can pass.
        const uint32_t length = uint32_t(name.size());
        QByteArray expected(reinterpret_cast<const char*>(&length), 4);
        expected += name + RelayAnswer(nonce, name, QStringLiteral("secret"));
        if (expected != opening) std::abort();
        if (name != MainPipeName && name != SecondaryPipeName && name != "QuorvantaMultiComPipe") std::abort();
    }
    return 0;
}
