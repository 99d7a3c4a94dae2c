// Concrete profiles for tests: the window and run slots do nothing.
#pragma once

#include "profile/sync_profile_base.h"

class QObject;

template <class Base>
class TConcreteProfile : public Base {
public:
    using Base::Base;
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
    void CheckIfNotificationsNeedToBeSent(bool) override {}
};

using TTestProfile = TConcreteProfile<tSyncProfileBase>;
