// A preparation object for tests: the windowless host with the run's slots doing nothing. Base is
// tSyncProfilePrep or a later stage of the profile built on it.
#pragma once

#include "prep/sync_profile_prep.h"

class QObject;

template <class Base>
class TTestPrepSlots : public TWindowlessPrepHost<Base> {
public:
    TTestPrepSlots() : TWindowlessPrepHost<Base>(static_cast<tSyncMainFormBase*>(nullptr)) {}

    int NotifiedAborting = 0;

    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
    void CheckIfNotificationsNeedToBeSent(bool) override {}
    void AdjustChildrenToMoveIndividuallyForParent(int32_t, bool) override {}
    bool SendRemoteMD5Request(const QString&, const QString&, bool, tZQFolderTraverse*, bool) override { return false; }
    bool LoadRemoteMD5DataFor(const QString&, bool, bool, TMD5&, TObject*, tZQFolderTraverse*, int64_t) override {
        return false;
    }
    void NotifyTraversersAborting() override { ++NotifiedAborting; }
    void StoreThisRunsNotificationInfo() override {}
    QString GetDependsOnPathNameFromZip(const QString&) override { return {}; }
};

using TTestPrep = TTestPrepSlots<tSyncProfilePrep>;
