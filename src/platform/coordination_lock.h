// The token of the instance that handles shut-down profiles when several instances of the program
// run: an exclusive flock on "QuorvantaCoordinationPipe" in the named-mutex folder. The first
// instance that takes it owns it until it ends; the kernel drops it with the process.
//
// Failure contract: nothing raises; TryTake answers false when another process holds the lock or
// the file cannot be opened.
#pragma once

#include <QString>

class TCoordinationLock {
public:
    TCoordinationLock() = default;
    ~TCoordinationLock();
    TCoordinationLock(const TCoordinationLock&) = delete;
    TCoordinationLock& operator=(const TCoordinationLock&) = delete;

    // Takes the lock unless this object holds it already; true when held afterwards.
    bool TryTake();
    bool Held() const { return FFd >= 0; }
    void Release();
    static QString FilePath();

private:
    int FFd = -1;
};
