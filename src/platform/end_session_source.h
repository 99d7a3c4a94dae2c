// Where the program learns that the session or the system is about to end, and how it delays that
// end while it runs profiles: on systemd, logind's PrepareForShutdown signal and a "delay"
// inhibitor (logind waits for the inhibitor's descriptor to close, at most its InhibitDelayMaxSec;
// that limit cannot be passed). The same source ends the session or powers the computer off.
//
// Threads: the GUI thread. Failure contract: nothing raises; operations answer false when logind
// refused or cannot be reached.
#pragma once

#include <QString>
#include <functional>

class IEndSessionSource {
public:
    virtual ~IEndSessionSource() = default;
    // Called with true when the system is about to shut down, with false when a shutdown was
    // cancelled.
    std::function<void(bool Starting)> OnPrepareForShutdown;
    // Takes a delay inhibitor for shutdown with Why as its reason; true while one is held.
    virtual bool TakeDelayInhibitor(const QString& Why) = 0;
    // Closes the inhibitor's descriptor (nothing when none is held).
    virtual void ReleaseDelayInhibitor() = 0;
    virtual bool HoldsDelayInhibitor() const = 0;
    // Powers the computer off (logind PowerOff(false)).
    virtual bool PowerOff() = 0;
    // Ends this user's session (logind TerminateSession).
    virtual bool TerminateSession() = 0;
};
