// What the cloud stores (S3 and Azure blob) share when a request fails: which failures are worth
// another attempt, the pause before it, and when the store's server counts as gone for the run.
#pragma once

#include <exception>

class tSyncProfilePrep;
class tSyncProfileBase;

// True when the failure E of attempt RetryNumber (0 for the first) may be tried again: below 20
// attempts, and its message names a socket failure, a bad request, a communication problem or an
// internal server error (in any case).
bool CloudFailureRetried(const std::exception& E, int RetryNumber);

// The failure brought no answer of the server at all: the connection was refused, reset or broke
// off ("SOCKET ERROR <n>"). An HTTP status, of whatever kind, is an answer.
bool CloudConnectionFailed(const std::exception& E);
// The failure says that no connection could be made: refused (nothing listens, or the host cannot
// be reached) or the host name unknown.
bool CloudCannotConnect(const std::exception& E);

// The run a back-end works for, as the lost-server marks name it; nullptr without one.
const tSyncProfilePrep* CloudRunOf(tSyncProfileBase* Profile);

// The attempts of one request to a store for the run Run (nullptr: none). A failure without an
// answer of the server is tried once more at once, as the reconnection; when that attempt cannot
// connect either, the server is gone: the run is marked (remote/lost_servers.h), so its copying
// stops, and the failure is raised without further attempts. Once the run is marked, no request
// of it is tried again. Every other failure keeps CloudFailureRetried's rule, so a reset that a
// fresh connection gets past, or an error status of one object, is retried as before.
class TCloudAttempts {
public:
    explicit TCloudAttempts(const tSyncProfilePrep* Run) : FRun(Run) {}
    // Whether failure E of attempt RetryNumber is tried again (after the caller's pause).
    bool Retried(const std::exception& E, int RetryNumber);

private:
    const tSyncProfilePrep* FRun;
    bool FConnectionFailed = false;
};

// Lets the window handle its messages when called on the GUI thread; elsewhere nothing.
void CloudProcessMessages();

// One step of the pause between attempts: 100 ms with the window's messages handled before and
// after. An attempt after failure n waits n + 1 steps.
void CloudPauseStep();
