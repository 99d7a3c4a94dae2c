// Registers the WebDAV back-ends (methods 4, 5, 10) and the web-site source (method 7).
#pragma once

void RegisterWebBackends();
