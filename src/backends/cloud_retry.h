// What the cloud stores (S3 and Azure blob) share when a request fails: which failures are worth
// another attempt, and the pause before it.
#pragma once

#include <exception>

// True when the failure E of attempt RetryNumber (0 for the first) may be tried again: below 20
// attempts, and its message names a socket failure, a bad request, a communication problem or an
// internal server error (in any case).
bool CloudFailureRetried(const std::exception& E, int RetryNumber);

// Lets the window handle its messages when called on the GUI thread; elsewhere nothing.
void CloudProcessMessages();

// One step of the pause between attempts: 100 ms with the window's messages handled before and
// after. An attempt after failure n waits n + 1 steps.
void CloudPauseStep();
