// Short texts that describe a profile to people: the run summary (plain and HTML, operations of
// tSyncProfileBase declared there), and the word for a kind of risky action in questions about
// overwriting and deleting. Nothing here raises.
#pragma once

#include "foundation/status_words.h"

#include <QString>
#include <QStringList>

class tSyncProfileBase;

// "read-only", "larger", "newer", "to be deleted", "a read-only folder to be deleted."
QString ConflictReasonText(TProblemKinds kind);

// The folder selection is built by the traversal layer above the profile. A summary of a profile
// whose left side is a list of selected folders ("*") asks this hook, which that layer installs
// when it starts, to prepare the selection (not upper-cased) and give the left list's entries.
// Without the hook the list is empty.
struct TLeftFolderSelection {
    static inline QStringList (*Entries)(tSyncProfileBase& p) = nullptr;
};
