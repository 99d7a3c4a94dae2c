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

