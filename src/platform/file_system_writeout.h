// Writing out the file systems a run wrote to. A run's copies are renamed into place without a
// flush of their own, and the file systems they went to are written out once when the run ends;
// while the run writes, a thread writes out what it has written so far, so that the flush at the end
// finds little left to wait for.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// One file system written out: the first of the paths that lies on it and 0 or the Windows error
// code of its flush.
struct TFileSystemFlush {
    QString Path;
    int Code = 0;
};

// The file systems a writer writes to, written out in the background while it writes and once more
// when it finishes. Each file system is held open from the moment it is added, so that a failure
// to write out anything given to it since then is reported by Finish, even one that a background
// write-out met first (the file system tells each failure once per open folder).
class TFileSystemWriteOut {
public:
    TFileSystemWriteOut();
    // Stops the background write-out, without a final one.
    ~TFileSystemWriteOut();
    TFileSystemWriteOut(const TFileSystemWriteOut&) = delete;
    TFileSystemWriteOut& operator=(const TFileSystemWriteOut&) = delete;

    // From now on writes out the file systems that hold the paths (each one's nearest existing
    // folder) in the background, again and again until Finish. A file system already added, or a
    // path with no existing folder above it, adds nothing.
    void Add(const QStringList& paths);

    // Stops the background write-out, then writes out the file systems that hold the paths, each
    // one once however many of the paths lie on it (told apart by the device of each path's nearest
    // existing folder, so a path that is gone still names its file system), and waits for it. One
    // record per file system, in the order of the paths; a path with no existing folder above it is
    // left out. A file system that was added reports the first failure met since it was added.
    QList<TFileSystemFlush> Finish(const QStringList& paths);

    // How many background write-outs have run so far.
    int BackgroundWriteOuts() const;

    // Test seam: the background write-outs from now on fail with Errno (0: as the file system says).
    void FailBackgroundWriteOutsForTest(int Errno);

private:
    struct TState;
    std::unique_ptr<TState> S;
};

// Finish on a writer that added nothing: the file systems that hold the paths, written out now.
QList<TFileSystemFlush> FlushFileSystemsOf(const QStringList& paths);
