// A real-time info file as a job process finds it: parsed, and what it yields written again and
// parsed back to the same changes.
#include "foundation/exceptions.h"
#include "scheduler/realtime_info_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray text(reinterpret_cast<const char*>(Data), qsizetype(Size));
    std::vector<TNotifyRec> changes;
    try {
        changes = ParseRealtimeInfoText(text);
    } catch (const Exception&) {
        return 0;
    }
    for (TNotifyRec& r : changes)
        if (!std::isfinite(r.when) || std::fabs(r.when) > 1e9) r.when = 0;
    const std::vector<TNotifyRec> again = ParseRealtimeInfoText(RealtimeInfoText(changes));
    if (again.size() != changes.size()) std::abort();
    for (size_t i = 0; i < again.size(); ++i)
        if (again[i].Action != changes[i].Action || again[i].isRight != changes[i].isRight ||
            again[i].needRecursive != changes[i].needRecursive)
            std::abort();
    return 0;
}
