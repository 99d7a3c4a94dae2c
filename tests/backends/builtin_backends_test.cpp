// The program's table of back-ends: every method number a profile can name makes the back-end of
// its protocol, and numbers beyond the table fall to plain FTP.
#include "backends/builtin_backends.h"

#include "backends/azure/azure_backend.h"
#include "backends/ftp/ftp_backends.h"
#include "backends/google/google_backend.h"
#include "backends/rsync/rsync_backend.h"
#include "backends/s3/s3_backend.h"
#include "backends/ssh/sftp_backend.h"
#include "backends/ssh/ssh_shell_backend.h"
#include "backends/webdav/webdav_backend.h"
#include "backends/website/website_backend.h"
#include "traversal/backend_registry.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Checks the mapping from method number to backend class by creating each backend and testing its
// dynamic type. Registration has to run before MakeBackend is used. Because the check is a
// dynamic_cast, a class derived from the expected one passes too.
template <class T>
bool Is(TdmSyncFTP_Base* Backend) {
    return dynamic_cast<T*>(Backend) != nullptr;
}

TEST(BuiltInBackends, EveryMethodMakesItsProtocolsBackEnd) {
    RegisterBuiltInBackends();
    RegisterBuiltInBackends();  // a second time changes nothing
    // The position in the array is the method number, so order matters: 4, 5 and 10 all expect
    // TdmCISWebDAV.
    const std::function<bool(TdmSyncFTP_Base*)> expected[] = {
        Is<TdmSyncFTP_CIS>, Is<TdmSyncFTP_ICS>,        Is<TdmSyncFTP_Indy10>, Is<TdmSyncFTP_SecureBlackBox>,
        Is<TdmCISWebDAV>,   Is<TdmCISWebDAV>,          Is<TdmAmazon>,         Is<TdmCIShttp>,
        Is<TdmGoogle>,      Is<TdmAzure>,              Is<TdmCISWebDAV>,      Is<TdmSyncFTP_SSH>,
        Is<TdmSyncFTP_SSH>, Is<TdmSyncFTP_RSync>,      Is<TdmSyncFTP_RSync>,
    };
    // The bound equals the 15 entries above; raise both together, or the index runs past the
    // array.
    for (int32_t method = 0; method < 15; ++method) {
        EXPECT_TRUE(BackendRegistered(method)) << method;
        const std::unique_ptr<TdmSyncFTP_Base> backend = MakeBackend(method, nullptr);
        ASSERT_TRUE(backend) << method;
        EXPECT_TRUE(expected[method](backend.get())) << "method " << method;
    }
    // 15 is the first number beyond the table and 99 one far outside it.
    for (int32_t method : {15, 99}) {
        const std::unique_ptr<TdmSyncFTP_Base> backend = MakeBackend(method, nullptr);
        ASSERT_TRUE(backend) << method;
        EXPECT_TRUE(Is<TdmSyncFTP_CIS>(backend.get())) << method;
    }
}

}  // namespace
