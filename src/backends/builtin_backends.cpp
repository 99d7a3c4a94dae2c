#include "backends/builtin_backends.h"

#include "backends/google/google_backend.h"
#include "backends/rsync/rsync_backend.h"
#include "traversal/backend_registry.h"

// Each protocol's own registration, made in its folder.

void RegisterBuiltInBackends() {
    RegisterRsyncBackends();
    RegisterGoogleBackends();
}
