// A message from a scheduler pipe as the other end sends it: cut into records, lists and buffers,
// each decoded, re-encoded and checked against both buffer markers.
#include "scheduler/sync_comm_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray message(reinterpret_cast<const char*>(Data), qsizetype(Size));
    for (bool acceptOld : {false, true}) {
        std::vector<TScheduledProfile> base(2);
        for (const TSyncCommPart& part : SplitSyncCommMessage(message, acceptOld, base)) {
            switch (part.Kind) {
            case TSyncCommPart::Record:
                if (part.Rec.Encode().size() != SyncCommRecordSize) std::abort();
                break;
            case TSyncCommPart::List:
                for (const TScheduledProfile& entry : part.Profiles)
                    if (entry.Encode().size() != ScheduledProfileSize) std::abort();
                break;
            case TSyncCommPart::Buffer:
                for (const char* marker : {ProfileBufferMarker, ListBufferMarker}) {
                    const TSyncCommBuffer buffer = ParseSyncCommBuffer(part.Rest, marker);
                    if (buffer.Accepted && buffer.Payload.size() + BufferHeaderSize != part.Rest.size()) std::abort();
                    if (buffer.ExtraText.size() > BufferExtraTextMax) std::abort();
                }
                break;
            }
        }
    }
    return 0;
}
