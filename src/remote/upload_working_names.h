// The names an upload uses on a server beside its target, so that the target keeps its old,
// complete content until the new one has fully arrived and been checked:
//   "<name>.qvpart-<host>-<boot>-<pid>-<start>"  the file being sent
//   "<name>.qvold-<host>-<boot>-<pid>-<start>"   the old file, set aside for the final rename
// The tail is the identity of the process that made the name (platform/process_identity.h), so a
// later run on the same computer can tell a killed run's leftover from a transfer still going on.
// Neither kind is ever an item of the user: listings leave them out.
#pragma once

#include <QByteArray>
#include <QString>

namespace uploadnames {

enum class TKind { None, Part, Old };

// The working name of the file being sent to Target (a name or a path; the folder part is kept);
// the name part is shortened where the whole name would pass 255 bytes.
QString PartName(const QString& Target);
// The name under which the old Target waits for the final rename.
QString OldName(const QString& Target);
// The kind of a name (without folder); with Maker, the identity of the process that made it.
TKind KindOf(const QString& Name, QByteArray* Maker = nullptr);
// A working name of a process of this computer and boot that no longer runs: nobody finishes it.
bool Abandoned(const QString& Name);

}  // namespace uploadnames
