// What the walk needs of stages that are not part of this preparation yet, and the one check that
// refuses, before anything is listed, the profiles those stages would be needed for. Each routine
// here is a stand-in until its stage exists; the refusal keeps such a profile from running without
// what it relies on.
#include "prep/sync_profile_prep.h"

#include "prep/prep_log_lines.h"

namespace {

const QString kNotSupported = QStringLiteral("Not supported yet: ");
const QString kFileShares = QStringLiteral("copying file shares");

}  // namespace

bool tSyncProfilePrep::CheckNotYetSupported() {
    if (!CopyShares()) return true;
    const QString text = kNotSupported + kFileShares;
    LastErrorMsg = text;
    LastRunReport = text;
    LastRunReportSet = true;
    Failed = true;
    PrepLog(text);
    return false;
}

// Stand-ins until the share lists of both sides are read: with no list, every share index is
// invalid, and the queries answer as they do for an invalid index.
bool tSyncProfilePrep::FileShareSelected(int32_t, int32_t) { return false; }
bool tSyncProfilePrep::IsBaseShare(int32_t, int32_t) { return false; }
bool tSyncProfilePrep::FileSharePathIdentical(int32_t, int32_t) { return true; }
bool tSyncProfilePrep::FileSharePermissionsIdentical(int32_t, int32_t, const QString&) { return true; }

bool tSyncProfilePrep::LeftShareInfoComplete(int32_t Num) {
    PrepLog(QStringLiteral("Left side share index number invalid (%1) for").arg(Num));
    return false;
}

bool tSyncProfilePrep::RightShareInfoComplete(int32_t Num) {
    PrepLog(QStringLiteral("Right side share index number invalid (%1) for").arg(Num));
    return false;
}
