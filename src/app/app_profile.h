// The profile object the application shell hands to the run engine: the profile with its field
// table, plus the run-state fields the shell's verbs set. The run itself is the engine's abstract
// slot; each program supplies its profile class through a factory, so the shell never decides how
// a run is carried out.
#pragma once

#include "profile/sync_profile_info.h"

#include <functional>
#include <memory>

// How the last run went.
enum TWellRun : uint8_t { wrUnknown = 0, wrYes = 1, wrNo = 2 };

class tAppProfile : public tSyncProfileInfo {
public:
    using tSyncProfileInfo::tSyncProfileInfo;

    // The shell has no settings dialog: there is no form to read or fill.
    void ReadOptionsFromForm(QObject* Form) override;
    void WriteOptionsToForm(QObject* Form) override;
    // No notification e-mail is configured in this program yet, so none is ever due.
    void CheckIfNotificationsNeedToBeSent(bool AllRunsDone) override;

    // When the current run was started.
    TDateTime StartedAt = 0;
    TWellRun WellRun = wrUnknown;
    // The text shown for the profile when its run could not start.
    QString NotStartedText;
    QString LastErrorText;
};

// Makes a profile object of the program's class for the name (no settings loaded yet).
using TProfileFactory = std::function<std::unique_ptr<tAppProfile>(const QString& Name)>;
