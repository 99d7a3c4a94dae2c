#include "remote/sync_ftp_traverser.h"

// Placeholder until retries are built.
bool tSyncFTPTraverser::CheckConnection() { return FTPConnected(); }
