/*
 * Gathers the registration of the built-in protocols behind a single call, which runs each
 * protocol's own routine in turn; a further protocol becomes reachable by its method number once
 * its routine is called here too.
 */
#include "backends/builtin_backends.h"

#include "backends/azure/register_azure.h"
#include "backends/ftp/ftp_register.h"
#include "backends/google/google_backend.h"
#include "backends/rsync/rsync_backend.h"
#include "backends/s3/register_s3.h"
#include "backends/ssh/ssh_backends.h"
#include "backends/webdav/web_backends.h"
#include "traversal/backend_registry.h"

// Each protocol's own registration, made in its folder.

void RegisterBuiltInBackends() {
    RegisterFtpBackends();
    RegisterS3Backends();
    RegisterAzureBackends();
    RegisterWebBackends();
    RegisterSshBackends();
    RegisterRsyncBackends();
    RegisterGoogleBackends();
}
