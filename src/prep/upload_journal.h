// The record of the uploads a profile's runs began on a server that writes a file in place under
// its own name (an object store, a server that cannot rename): what such an upload leaves when its
// run is killed looks like a file of the server's, newer than the source. The record is what tells
// that leftover from a newer version someone else wrote there.
//
// The record is a file in the folder of the reference lists ("<profile>.uploads"): one line
// per event, appended at once so that it outlives a run that is killed, each line "B <size> <path>"
// (an upload of <size> bytes to <path> begun) or "E <path>" (it ended: complete, or what it left
// removed). Paths are the items' relative paths, percent-encoded. Reading it keeps the begun
// uploads that never ended and writes the file anew with those alone (removes it when none).
//
// Failure contract: nothing raises; a record that cannot be written or read counts as no record
// (a newer destination is then kept, never replaced).
#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <mutex>

class TUploadJournal {
public:
    // The record in File ("" for none: nothing is kept, nothing is found). Reads what is there.
    explicit TUploadJournal(const QString& File);
    TUploadJournal(const TUploadJournal&) = delete;
    TUploadJournal& operator=(const TUploadJournal&) = delete;

    // An upload of Size bytes to the item at Path begins in place.
    void Begun(const QString& Path, int64_t Size);
    // The upload to Path ended; nothing when none was begun.
    void Ended(const QString& Path);
    // The size of the upload begun to Path and never ended, -1 when there is none.
    int64_t Unfinished(const QString& Path) const;

    const QString& FileName() const { return file_; }

private:
    void load();
    bool append(const QByteArray& Line);

    QString file_;
    QHash<QString, int64_t> open_;
    mutable std::mutex mutex_;
};
