// The profile editor in its remote mode, for the monitoring tool's "Edit Profile...": the profile
// fetched from another computer's scheduler (a private INI file) opens in the main window's
// profile dialog; OK stores it back into that file, which the tool then sends through the
// scheduler's pipe. Meanwhile the file is the settings store for reading and writing, and the
// editor neither rebuilds the local overview nor tells the local scheduler; afterwards the local
// store, the current profile and the overview are as before.
//
// GUI thread only. Failure contract: nothing raises; a file that cannot be read or written, or a
// dialog left without saving, answers false.
#pragma once

#include "scheduler/monitoring_tool.h"

class TFSyncMainWindow;

class TRemoteProfileEditor : public IRemoteProfileEditor {
public:
    // Window must outlive the editor.
    explicit TRemoteProfileEditor(TFSyncMainWindow& Window) : W(Window) {}
    bool EditRemoteProfile(const QString& IniPath, const QString& ProfileName, QString& EditedName) override;

private:
    TFSyncMainWindow& W;
};
