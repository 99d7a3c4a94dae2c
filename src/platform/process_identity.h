// Who made a thing that outlives its maker unless it is cleaned up (a working copy): this process
// on this computer since this boot, named so that a later process can tell whether it still runs.
#pragma once

#include <QByteArray>

#include <sys/types.h>

// "host|boot|pid|start time": the host and the boot as short tags of their name and id, the start
// time in clock ticks since the boot. At most about 40 bytes.
QByteArray OwnProcessIdentity();
// False only when the identity names a process of this computer and this boot that no longer
// runs (its pid is gone or now belongs to a process started at another time). A text that is no
// identity, or one of another computer or boot, counts as alive: nothing of it is touched.
bool ProcessIdentityAlive(const QByteArray& Identity);
// The process umask, read without changing it (umask() would race with other threads' files);
// 022 when it cannot be read.
mode_t ProcessUmask();
