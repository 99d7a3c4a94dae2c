// The window's shutdown-block reason. On Linux logind decides whether the system may shut down;
// a program that needs to finish first holds a "block" inhibitor for shutdown. Without QtDBus the
// inhibitor is held by a helper process,
//     systemd-inhibit --what=shutdown --why=<reason> --mode=block sleep infinity
// started from an argument vector in a process group of its own and ended, group and all, when
// the reason is removed. Where systemd-inhibit or a running logind is missing, a reason is only
// recorded and the window reports "not blocked". logind blocks per process, not per window: each
// window that sets a reason holds its own helper, so that clearing one leaves the others.
//
// Failure contract: nothing here raises; a helper that cannot start, or that logind refuses,
// leaves the window "not blocked" with its reason recorded.
#pragma once

#include <QString>
#include <sys/types.h>

class QObject;

// One helper process and the inhibitor it holds.
class TShutdownInhibitor {
public:
    // program: the path of systemd-inhibit, or of a stand-in that takes the same arguments.
    explicit TShutdownInhibitor(QString program);
    ~TShutdownInhibitor();
    TShutdownInhibitor(const TShutdownInhibitor&) = delete;
    TShutdownInhibitor& operator=(const TShutdownInhibitor&) = delete;

    // Starts the helper for reason and waits, a few seconds at most, until logind granted the lock
    // (the helper has started its command) or refused it (the helper ended). True when the lock
    // is held. A helper still undecided after the wait is kept and may take the lock later.
    bool Acquire(const QString& reason);
    // Ends the helper and its command; nothing when none runs.
    void Release();
    // True while the helper runs and holds the lock.
    bool IsBlocked();

private:
    // True when the helper has ended; reaps it.
    bool HelperEnded();

    QString program_;
    pid_t pid_ = 0;
};

// The path of systemd-inhibit when it is installed and logind can be running (systemd is the
// init system and the system bus is up); empty otherwise. Looked up on first use and kept.
QString ShutdownInhibitProgram();
// Replaces the kept lookup result: a stand-in program, or empty for "none available".
void SetShutdownInhibitProgram(const QString& program);

// Sets or replaces the reason for which window blocks the shutdown. The new lock is taken
// before the old one is let go, so a replacement leaves no gap.
void SetShutdownBlockReason(QObject* window, const QString& text);
// Removes window's reason and lets go of its lock; nothing for a window without a reason.
void ClearShutdownBlockReason(QObject* window);
// True while window's reason holds a logind lock.
bool ShutdownBlocked(QObject* window);
// The reason window set last; empty when none is set.
QString ShutdownBlockReasonText(QObject* window);
