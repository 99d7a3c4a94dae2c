// A concrete profile for tests: the window and run slots do nothing.
#pragma once

#include "profile/sync_profile_base.h"

class TTestProfile : public tSyncProfileBase {
public:
    using tSyncProfileBase::tSyncProfileBase;
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
    void Run(bool, bool, bool, bool, int) override {}
    void CheckIfNotificationsNeedToBeSent(bool) override {}
};
