// Stages of the copy phase that other parts of the program carry out. Until they are part of it,
// each routine here is a stand-in that takes the way a run takes without the stage: an action it
// cannot carry out fails with 50 (not supported), and a check it cannot make lets the run go on.
#include "run/sync_profile_run.h"

#include "copy/copy_log_lines.h"
#include "foundation/error_texts.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "platform/os_error.h"
#include "run/run_exception_texts.h"
#include "run/run_log_lines.h"

#include <QDir>

std::unique_ptr<TFileCopyClass> tSyncProfileRun::CreateFileCopier() { return std::make_unique<TFileCopyClass>(this); }

// Stand-ins until the copier pool is part of the program: the run's own copier copies in the run's
// thread with the main walkers, so there is never a copier to wait for.
TFileCopyClass* tSyncProfileRun::GetFileCopier(tZQFolderTraverse*& TheLeftTrav, tZQFolderTraverse*& TheRightTrav,
                                              bool, int64_t) {
    TheLeftTrav = LeftTraverser.get();
    TheRightTrav = RightTraverser.get();
    return GlobalFileCopier;
}

void tSyncProfileRun::AttendAllCopiersDone(bool, bool) {}

void tSyncProfileRun::MakeSureFTPConnectionIsAvailableToThisThread() {
    if (!UsingThreads || CopiersNeedSeparateFTPTravs) return;
    CopyTraceLine(QStringLiteral(": Ensuring Availability"));
    tZQFolderTraverse* left = nullptr;
    tZQFolderTraverse* right = nullptr;
    GetFileCopier(left, right, true, 0);
}

// Stand-in until files can be checked beforehand: nothing is checked, so a two-stage run may copy
// files again.
void tSyncProfileRun::CheckDestinationFiles() {}
