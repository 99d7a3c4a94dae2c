#include "remote/sync_ftp_traverser.h"

#include "backends/backend_registry.h"

void tSyncFTPTraverser::CreateDMSyncFTP(int32_t Method) {
    UseFTPLibrary = Method;
    dmSyncFTP = MakeBackend(Method, RunProfile()).release();
    if (dmSyncFTP) dmSyncFTP->TheFTPTraverser = this;
}
