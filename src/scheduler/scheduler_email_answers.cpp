/*
 * Copies the scheduler's entries into the e-mail sender's form and passes on its digest checks.
 */
#include "scheduler/scheduler_email_answers.h"

#include "filesystem/display_texts.h"
#include "run/sync_email.h"
#include "scheduler/sync_comm_records.h"

std::vector<TEmailScheduledProfile> EmailScheduledProfiles(const std::vector<TScheduledProfile>& Profiles) {
    std::vector<TEmailScheduledProfile> list;
    list.reserve(Profiles.size());
    for (const TScheduledProfile& s : Profiles) {
        TEmailScheduledProfile e;
        e.Name = QString::fromUtf8(s.schProfileNameUTF8);
        e.NextRun = s.schNextRun;
        e.SpecialDate = IsSpecialScheduleDate(s.schNextRun);
        // Special dates are markers rather than times, so they travel with a ready text.
        if (e.SpecialDate) e.NextRunText = NextRunText(false, false, true, s.schNextRun);
        list.push_back(e);
    }
    return list;
}

void SchedulerDigestCheck(TDateTime RefTime, bool Forced) {
    TFSyncEmail& email = SyncEmail();
    // An unforced 0 only stamps the daily summary as sent and mails nothing; a forced call goes on
    // to the check even with 0.
    if (RefTime == 0 && !Forced) {
        email.LastStatusSentAt = EmailHost().Now();
        return;
    }
    email.CheckIfNeedToSendDigest(RefTime, Forced, false, !Forced);
}
