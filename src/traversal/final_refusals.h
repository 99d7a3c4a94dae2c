// Refusals of a remote side that no second attempt can change: a wrong user name, password or key,
// a server identity (TLS certificate, SSH host key) nobody accepted, a key file that is missing. A
// run that meets one ends at once instead of waiting and asking again; failures that can pass (no
// answer, a connection that broke, a busy server) keep the profile's retries.
//
// Failure contract: nothing raises.
#pragma once

#include <QString>

// Whether Message (an exception's or a tool's text, as the run reports it) tells such a refusal.
bool IsFinalRefusal(const QString& Message);
