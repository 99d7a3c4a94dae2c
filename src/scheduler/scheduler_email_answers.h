// What the e-mail sender learns from a scheduler of this process, and the scheduler's digest
// check: the scheduled profiles for the scheduler status text, and the daily summary and digest
// sent from the scheduler's passes.
//
// Threads: the GUI thread (the sender does nothing elsewhere).
// Failure contract: nothing raises; a summary or digest that cannot be sent is the sender's to
// report.
#pragma once

#include "foundation/date_time.h"
#include "run/sync_email_host.h"

#include <vector>

struct TScheduledProfile;

// The scheduled profiles as the status text lists them.
std::vector<TEmailScheduledProfile> EmailScheduledProfiles(const std::vector<TScheduledProfile>& Profiles);

// The scheduler's call of the digest check. RefTime 0 is the scheduler's start: the daily summary
// counts as sent then, so a scheduler started after today's summary time sends the next one
// tomorrow. A pass (Forced false) sends the daily summary and the digest when they are due; a
// stop (Forced) sends the collected digest at once.
void SchedulerDigestCheck(TDateTime RefTime, bool Forced);
