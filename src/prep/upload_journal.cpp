/*
 * Replays the record into a map of open uploads at construction, then appends each begin or end to
 * the file first and changes the map only when that write succeeded. Look-ups read the map alone,
 * under the mutex that also covers the appends.
 */
#include "prep/upload_journal.h"

#include "platform/file_api.h"
#include "platform/safe_file_write.h"

#include <QFile>
#include <QUrl>

namespace {

// Escapes spaces and line breaks, so a path stays one field on one line: "a b/c" becomes
// "a%20b/c".
QByteArray encoded(const QString& Path) { return QUrl::toPercentEncoding(Path, "/"); }

}  // namespace

TUploadJournal::TUploadJournal(const QString& File) : file_(File) { load(); }

void TUploadJournal::load() {
    if (file_.isEmpty()) return;
    QFile f(file_);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QByteArray text = f.read(64 << 20);
    f.close();
    bool ended = false;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields[0] == "B") {
            bool ok = false;
            const int64_t size = fields[1].toLongLong(&ok);
            if (ok && size >= 0) open_.insert(QUrl::fromPercentEncoding(fields[2]), size);
        } else if (fields.size() == 2 && fields[0] == "E") {
            // File order decides: B, E, B for one path leaves it open with the last size.
            open_.remove(QUrl::fromPercentEncoding(fields[1]));
            ended = true;
        }
    }
    // Without an E line there is nothing to drop, so the file is left untouched.
    if (!ended) return;
    // Only the uploads that never ended are worth keeping.
    if (open_.isEmpty()) {
        QFile::remove(file_);
        return;
    }
    QByteArray kept;
    for (auto it = open_.cbegin(); it != open_.cend(); ++it)
        kept += "B " + QByteArray::number(it.value()) + ' ' + encoded(it.key()) + '\n';
    TSafeWriteOptions options;
    options.NewFileMode = 0600;
    SafeWriteFile(file_, kept, options);
}

bool TUploadJournal::append(const QByteArray& Line) {
    if (file_.isEmpty()) return false;
    const intptr_t h = fileapi::Open(file_, GENERIC_WRITE, 0, OPEN_ALWAYS, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    // OPEN_ALWAYS keeps the old lines, hence the seek to the end; a short write counts as failure.
    const bool written = fileapi::Seek(h, 0, 2) >= 0 && fileapi::Write(h, Line.constData(), Line.size()) == Line.size();
    fileapi::Close(h);
    return written;
}

void TUploadJournal::Begun(const QString& Path, int64_t Size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (append("B " + QByteArray::number(Size) + ' ' + encoded(Path) + '\n')) open_.insert(Path, Size);
}

void TUploadJournal::Ended(const QString& Path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!open_.contains(Path)) return;
    // When the append fails, Unfinished still reports the upload.
    if (append("E " + encoded(Path) + '\n')) open_.remove(Path);
}

int64_t TUploadJournal::Unfinished(const QString& Path) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // 0 is a valid size, so absence needs -1.
    return open_.value(Path, -1);
}
