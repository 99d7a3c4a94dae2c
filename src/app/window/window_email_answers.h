// The window program's answers to the e-mail sender: its main window exists, whether its
// scheduler runs and which profiles that scheduler holds, the stored profiles for the daily
// summary, and the last error the results window shows. Installed for the life of this object
// (the main window's); the answers it replaced come back afterwards.
//
// GUI thread only. Failure contract: nothing raises.
#pragma once

#include "run/sync_email_host.h"

class TFSyncMainWindow;
class TQarnScheduler;

class TWindowEmailAnswers {
public:
    // Window and Scheduler must outlive this object.
    TWindowEmailAnswers(TFSyncMainWindow& Window, TQarnScheduler& Scheduler);
    ~TWindowEmailAnswers();
    TWindowEmailAnswers(const TWindowEmailAnswers&) = delete;
    TWindowEmailAnswers& operator=(const TWindowEmailAnswers&) = delete;

private:
    TEmailHost FSaved;
};
