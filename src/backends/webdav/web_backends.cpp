/*
 * Gathers the back-end registrations for web protocols behind one call.
 */
#include "backends/webdav/web_backends.h"

#include "backends/webdav/webdav_backend.h"
#include "backends/website/website_backend.h"

void RegisterWebBackends() {
    RegisterWebDAVBackends();
    RegisterWebSiteBackend();
}
