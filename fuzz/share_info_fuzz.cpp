// The answer of "net usershare info": any text parses into shares, and every share's usershare_acl
// becomes a descriptor that reads back to a canonical ACL text, which in turn makes the very same
// descriptor again.
#include "fuzz_support.h"

#include <cstring>
#include <memory>

#include "filesystem/file_shares.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const T502Array shares = ParseUsershareInfo(FuzzBytes(data, size));
    for (const TShareInfo502& share : shares) {
        if (share.SecurityDescriptor.isEmpty()) continue;
        const QString acl = ShareAclOfDescriptor(share.SecurityDescriptor);
        const QByteArray again = ShareDescriptorOfAcl(acl);
        FUZZ_CHECK(ShareAclOfDescriptor(again) == acl, acl.toUtf8());
        FUZZ_CHECK(ShareDescriptorOfAcl(ShareAclOfDescriptor(again)) == again, acl.toUtf8());
    }
    return 0;
}
