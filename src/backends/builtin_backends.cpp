#include "backends/builtin_backends.h"

#include "backends/ftp/ftp_register.h"
#include "backends/ssh/ssh_backends.h"

#include "traversal/backend_registry.h"

// Each protocol's own registration, made in its folder.

void RegisterBuiltInBackends() {
    RegisterFtpBackends();
    RegisterSshBackends();
}
