/*
 * Binds method numbers 3, 11 and 12 to factories for the SSH back-ends; the two shell methods
 * share one class and differ in its constructor flag.
 */
#include "backends/ssh/ssh_backends.h"

#include "backends/ssh/sftp_backend.h"
#include "backends/ssh/ssh_shell_backend.h"
#include "traversal/backend_registry.h"

void RegisterSshBackends() {
    RegisterBackend(3, [](int32_t, tSyncProfileBase*) { return std::make_unique<TdmSyncFTP_SecureBlackBox>(); });
    RegisterBackend(11, [](int32_t, tSyncProfileBase*) { return std::make_unique<TdmSyncFTP_SSH>(true); });
    RegisterBackend(12, [](int32_t, tSyncProfileBase*) { return std::make_unique<TdmSyncFTP_SSH>(false); });
}
