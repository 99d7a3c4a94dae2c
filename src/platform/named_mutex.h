// Named mutexes between processes: a mutex is a write lock on the whole of a file named after it
// in the program's runtime folder (NamedMutexFolder), an open file description lock (F_OFD_SETLK),
// so that whether it is held can be asked (F_OFD_GETLK) without taking it. The lock belongs to the open file, so the kernel frees it when
// the holder closes it or dies; a crashed run never leaves a profile marked as running. Lock
// files are left in place on release, since removing them would let two processes lock two
// different files of the same name.
//
// Failure contract: nothing raises. A folder or file that cannot be made or opened makes
// TryAcquire false and IsNamedMutexHeld false, with the reason in the thread's last OS error.
#pragma once

#include <QString>

// The runtime folder with its trailing '/', made on first use; empty when it cannot be made or is
// not a folder of this user with mode 0700 (never a link). It is $XDG_RUNTIME_DIR/quorvanta/; without
// XDG_RUNTIME_DIR it is /tmp/quorvanta-<uid>/, unless somebody else holds that name or
// "<home>/.cache/quorvanta/run/" already exists: then it is that folder below the home ($HOME, else
// the account's home).
QString NamedMutexFolder();
// Tests point the mutexes at a folder of their own; an empty text restores the runtime folder.
void SetNamedMutexFolder(const QString& Folder);
// The lock file of a name: characters a file name cannot hold are escaped, and a name too long for
// a file name is replaced by its SHA-1 hash.
QString NamedMutexFilePath(const QString& Name);

class TNamedMutex {
public:
    explicit TNamedMutex(const QString& Name);
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // True when this object holds the mutex now (also when it already did); false when anyone
    // else holds it, another object of this process included.
    bool TryAcquire();
    void Release();
    bool Held() const { return Fd >= 0; }
    const QString& Name() const { return MutexName; }

private:
    QString MutexName;
    int Fd = -1;
};

// Whether some process (this one included) holds the mutex of that name at this moment.
bool IsNamedMutexHeld(const QString& Name);
