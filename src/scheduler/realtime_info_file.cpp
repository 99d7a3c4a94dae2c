/*
 * Turns queued changes into the text a job process receives, and that text back into changes. The
 * writer builds the text in memory, puts it into a newly created file and answers the path; a
 * failed write or close removes the file and leaves the reason as the last OS error. The reader
 * loads the whole file, parses it in groups of four lines and then removes it. Both directions
 * take their number format from the system locale, so writer and reader have to run under the same
 * one.
 */
#include "scheduler/realtime_info_file.h"

#include "foundation/exceptions.h"
#include "platform/os_error.h"

#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex closeLock;
TRealtimeInfoClose closeHook;

// The hook is copied under the lock and called after it is released, so a hook may itself call
// SetRealtimeInfoClose without blocking on closeLock.
int CloseFile(int Fd) {
    TRealtimeInfoClose hook;
    {
        std::lock_guard<std::mutex> hold(closeLock);
        hook = closeHook;
    }
    return hook ? hook(Fd) : ::close(Fd);
}

// Without group separators a day number such as 45000.5 becomes "45000.50000", or "45000,50000"
// where the comma is the decimal separator.
QLocale NumberLocale() {
    QLocale l = QLocale::system();
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
}

// A write may take fewer bytes than asked, so it goes on from where the last one stopped. On
// false, errno still holds the reason.
bool WriteAll(int Fd, const QByteArray& Bytes) {
    qsizetype done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(Fd, Bytes.constData() + done, static_cast<size_t>(Bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += n;
    }
    return true;
}

bool FlagOf(char C) { return C == '1' || C == 'J' || C == 'Y' || C == 'j' || C == 'y'; }

}  // namespace

void SetRealtimeInfoClose(TRealtimeInfoClose Close) {
    std::lock_guard<std::mutex> hold(closeLock);
    closeHook = std::move(Close);
}

QByteArray RealtimeInfoText(const std::vector<TNotifyRec>& Changes) {
    const QLocale loc = NumberLocale();
    QByteArray out;
    for (const TNotifyRec& r : Changes) {
        out += QByteArray::number(r.Action) + "\r\n";
        out += r.FileName.toUtf8() + "\r\n";
        out += loc.toString(r.when, 'f', 5).toUtf8() + "\r\n";
        for (bool f : {r.isRight, r.GotFileDetails, r.MustScanThisFolder, r.isFolder, r.needRecursive})
            out += f ? 'Y' : 'N';
        out += "\r\n";
    }
    return out;
}

QString WriteRealtimeInfoFile(const QString& Folder, const std::vector<TNotifyRec>& Changes) {
    if (Folder.isEmpty()) {
        SetLastOSError(oserr::PathNotFound);
        return QString();
    }
    int fd = -1;
    QString path;
    // A name that is already taken leads to another random one, up to 100 times; any other error
    // ends the attempts at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        path = Folder + QStringLiteral("rtf") + QString::number(QRandomGenerator::global()->generate(), 16) +
               QStringLiteral(".$$$");
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        SetLastOSErrorFromErrno(errno);
        return QString();
    }
    const QByteArray name = QFile::encodeName(path);
    if (!WriteAll(fd, RealtimeInfoText(Changes))) {
        // The error is saved first because close and unlink may change errno.
        const int err = errno;
        ::close(fd);
        ::unlink(name.constData());
        SetLastOSErrorFromErrno(err);
        return QString();
    }
    if (CloseFile(fd) != 0) {
        const int err = errno;
        ::unlink(name.constData());
        SetLastOSErrorFromErrno(err);
        return QString();
    }
    return path;
}

std::vector<TNotifyRec> ParseRealtimeInfoText(const QByteArray& Text) {
    QList<QByteArray> lines = Text.split('\n');
    // A final line end leaves an empty line behind it.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QByteArray& l : lines)
        if (l.endsWith('\r')) l.chop(1);
    // Empty text has no lines, passes this test and gives an empty list.
    if (lines.size() % 4 != 0) throw SoftException(QStringLiteral("Cannot read real-time info file."));
    const QLocale loc = NumberLocale();
    std::vector<TNotifyRec> out;
    out.reserve(static_cast<size_t>(lines.size() / 4));
    for (qsizetype i = 0; i < lines.size(); i += 4) {
        TNotifyRec r;
        bool ok = false;
        const qlonglong action = lines[i].trimmed().toLongLong(&ok);
        if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(lines[i])));
        r.Action = static_cast<uint32_t>(action);
        r.FileName = QString::fromUtf8(lines[i + 1]);
        const QString when = QString::fromUtf8(lines[i + 2]);
        r.when = loc.toDouble(when.trimmed(), &ok);
        if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(when));
        const QByteArray& flags = lines[i + 3];
        // A shorter flag line is accepted and leaves the flags as TNotifyRec initialises them.
        if (flags.size() >= 5) {
            r.isRight = FlagOf(flags[0]);
            r.GotFileDetails = FlagOf(flags[1]);
            r.MustScanThisFolder = FlagOf(flags[2]);
            r.isFolder = FlagOf(flags[3]);
            r.needRecursive = FlagOf(flags[4]);
        }
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<TNotifyRec> ReadRealtimeInfoFile(const QString& Path) {
    QFile f(Path);
    if (!f.open(QIODevice::ReadOnly)) throw SoftException(QStringLiteral("Cannot read real-time info file."));
    const QByteArray text = f.readAll();
    const bool failed = f.error() != QFileDevice::NoError;
    f.close();
    if (failed) throw SoftException(QStringLiteral("Cannot read real-time info file."));
    std::vector<TNotifyRec> out = ParseRealtimeInfoText(text);
    // Reached only after a successful parse; when parsing raises, the file stays where it is.
    QFile::remove(Path);
    return out;
}
