// Self-relative security descriptors as stored or received: parsing any bytes stays inside them,
// and the parts of a descriptor that parses can be walked entry by entry.
#include "fuzz_support.h"

#include <cstring>
#include <memory>

#include "platform/security_image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's length, so that a read past it is seen by the sanitizer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    TDescriptorView view;
    if (!ParseSelfRelativeDescriptor(copy.get(), uint32_t(size), view)) return 0;
    for (const uint8_t* acl : {view.Dacl, view.Sacl}) {
        if (!acl) continue;
        const uint32_t count = AclEntryCount(acl);
        for (uint32_t i = 0; i < count; ++i) {
            void* ace = nullptr;
            FUZZ_CHECK(GetAce(acl, i, &ace), QByteArray::number(i));
            const void* sid = AceSid(ace);
            if (sid && IsValidSid(sid)) SidToString(sid);
        }
        QList<TExplicitAccess> entries;
        GetExplicitEntriesFromAcl(acl, entries);
    }
    for (const uint8_t* sid : {view.Owner, view.Group})
        if (sid && IsValidSid(sid)) SidToString(sid);
    return 0;
}
