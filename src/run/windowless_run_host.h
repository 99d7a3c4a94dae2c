// The run's hooks as a host without windows answers them: nothing is shown, controls are none,
// the run is never visible, the preview's answer is "start", waiting between passes ends at once.
// Base is tSyncProfileRun or a class built on it; a host overrides only what it does differently.
#pragma once

#include "run/sync_profile_run.h"

// Layers over TWindowlessPrepHost<Base> and takes over its constructors, so a host is built just
// as the preparation host is. Most hooks have empty bodies; those that return a value give a fixed
// answer that needs no user, apart from the speed limit, which is read from the run itself.
template <class Base>
class TWindowlessRunHost : public TWindowlessPrepHost<Base> {
public:
    using TWindowlessPrepHost<Base>::TWindowlessPrepHost;
    // Called here while this class's overrides still answer virtual calls. Once the base
    // destructors have begun, a hook called from BeforeDestruction would reach the base's version
    // instead. Overrides of a class built on this one are already gone at this point.
    ~TWindowlessRunHost() override { this->BeforeDestruction(); }

    void NotifyCopyingFile(const QString&, const QString&) override {}
    void NotifyProcessingFile(const QString&, bool, bool, bool, bool, bool) override {}
    void NotifyMovingFile(const QString&) override {}
    void NotifyDeletingFile(bool, const QString&, const QString&) override {}
    void NotifyWaitingForUserInput(bool) override {}
    void NotifyBusy(bool) override {}
    void NotifyUpdateTotalCopyingProgress(tSyncResults*, int64_t) override {}
    void NotifyUpdateFileCopyingProgress(int64_t, int64_t) override {}
    void NotifyUpdateETA(const QString&) override {}
    void NotifyAborting() override {}
    void NotifyInitProgressForFile(bool, int64_t, int64_t, bool) override {}
    void NotifyProcessingEntryNumber(int32_t) override {}
    void NotifyFromToDirectories(const QString&, const QString&) override {}
    // There is no list on display to hand out, so the caller gets null and must not write through
    // it.
    QStringList* NotifyStartPass() override { return nullptr; }
    void NotifyProgressBarFileNumber(int32_t) override {}
    void NotifyProgressTextFileNumber(int32_t) override {}
    void NotifyErrorsText(const QString&) override {}
    void NotifyCopyingErrorMsg(const QString&) override {}
    void NotifyLogFatalError(const QString&, bool, int64_t) override {}
    void NotifyShowPendingErrors() override {}
    void NotifyShowDatabaseModeOffButton(bool) override {}
    void NotifyUpdatePendingErrorsMemo(QStringList*&) override {}
    // The time and the results are left untouched, and false comes back without any sleep.
    bool NotifyWaitBeforeNextPass(TDateTime&, tSyncResults*) override { return false; }
    void NotifyReleaseCopyingStatusWindow() override {}
    void NotifyShowResults(tSyncResults*) override {}
    void NotifySetupCopyingStatusWindow() override {}
    void NotifyDisableStartButtons() override {}
    void NotifyCreateSyncPreviewWindow() override {}
    // Returns without waiting for anybody; the answer to the preview is fetched separately through
    // EnquirePreviewModalResult.
    int32_t NotifyShowPreviewWindow(bool, bool) override { return 0; }
    void NotifyReleasePreviewWindow() override {}
    void NotifyCreateParallelCopyingGrid(int32_t, int32_t) override {}
    void NotifyParallelCopyingStatus(int32_t, int32_t, const QString&) override {}
    // The one answer taken from the run's own setting. The this-> is required because the member
    // lives in a base that depends on the template parameter.
    bool EnquireSpeedLimitActive() override { return this->ObeySpeedLimit; }
    bool EnquireRunningVisible() override { return false; }
    TProgressBar* EnquireProgressbarFileBytes() override { return nullptr; }
    int32_t EnquirePreviewModalResult() override { return 1; }
    bool EnquireStoreProfileOnRemovableDrives() override { return false; }
    void PopulateVisualFileList(bool, bool) override {}
};
