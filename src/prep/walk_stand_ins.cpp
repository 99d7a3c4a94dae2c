// What the walk needs of stages that are not part of this preparation yet, and the one check that
// refuses, before anything is listed, the profiles those stages would be needed for. Each routine
// here is a stand-in until its stage exists; the refusals keep such a profile from running without
// what it relies on.
#include "prep/sync_profile_prep.h"

#include "prep/prep_log_lines.h"
#include "profile/sync_selection.h"

namespace {

const QString kNotSupported = QStringLiteral("Not supported yet: ");
const QString kVestrelMode = QStringLiteral("two-way tracking of deletions and conflicts (reference list)");
const QString kAdditionalItems = QStringLiteral("additional items in the selection");
const QString kFileShares = QStringLiteral("copying file shares");

}  // namespace

bool tSyncProfilePrep::CheckNotYetSupported() {
    QString what;
    if (LeftToRight && RightToLeft && UseReferenceList)
        what = kVestrelMode;
    else if (Selection && Selection->AdditionalItems && Selection->AdditionalItems->Count() > 0)
        what = kAdditionalItems;
    else if (CopyShares())
        what = kFileShares;
    if (what.isEmpty()) return true;
    const QString text = kNotSupported + what;
    LastErrorMsg = text;
    LastRunReport = text;
    LastRunReportSet = true;
    Failed = true;
    PrepLog(text);
    return false;
}

// Stand-in until chains of incremental versions can be followed: every chain counts as broken, so
// the file is copied again in full.
bool tSyncProfilePrep::VerifySyntheticCompleteness(const TFileListEntry&, const QString&, const QString&,
                                                   const QStringList*) {
    return false;
}

// Stand-in until additional items can be completed; CheckNotYetSupported refuses such profiles first.
void tSyncProfilePrep::ProcessAdditionalItems(bool, const QString&, const QString&, const QByteArray&,
                                              const QByteArray&) {
    throw EPrepException(kNotSupported + kAdditionalItems);
}

// Stand-in until the database check of an entry exists: walks are never run in the Vestrel mode.
void tSyncProfilePrep::ProcessDatabaseConflicts(TFileListEntry&, bool) {
    throw EPrepException(kNotSupported + kVestrelMode);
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
