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
