// A stand-in for the companion program in the job-starting tests. It appends its arguments (one
// per line, after a line "uid=<uid>") to the file QUORVANTA_FAKE_SERVICE_RECORD and then does what
// QUORVANTA_FAKE_SERVICE_MODE says:
//   "exit:<n>"  ends with status n at once;
//   "hold"      takes the job mutex of the profile named by /RUNX= (in the mutex folder
//               QUORVANTA_FAKE_SERVICE_MUTEXES), records, and keeps it until the file
//               "<record>.stop" exists (a minute at most), then ends with status 0.
// In "hold" mode the record is written only once the mutex is held, so a test that sees the
// record knows the profile counts as running.
#include "filesystem/path_variables.h"
#include "foundation/url_pieces.h"
#include "platform/named_mutex.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

void Record(const QString& Path, int argc, char** argv) {
    QByteArray text = "uid=" + QByteArray::number(static_cast<qulonglong>(::getuid())) + "\n";
    for (int i = 1; i < argc; ++i) text += QByteArray(argv[i]) + "\n";
    // Written whole under another name, then put in place, so a reader never sees half of it.
    const QString temp = Path + QStringLiteral(".part");
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write(text);
    f.close();
    QFile::remove(Path);
    QFile::rename(temp, Path);
}

}  // namespace

int main(int argc, char** argv) {
    const QString record = qEnvironmentVariable("QUORVANTA_FAKE_SERVICE_RECORD");
    const QString mode = qEnvironmentVariable("QUORVANTA_FAKE_SERVICE_MODE");
    if (mode == QStringLiteral("hold")) {
        SetNamedMutexFolder(qEnvironmentVariable("QUORVANTA_FAKE_SERVICE_MUTEXES"));
        QString name;
        for (int i = 1; i < argc; ++i) {
            const QString a = QString::fromUtf8(argv[i]);
            if (a.startsWith(QStringLiteral("/RUNX="))) name = PercentDecode(a.mid(6));
        }
        TNamedMutex mutex(ProfileMutexName(name));
        if (!mutex.TryAcquire()) return 3;
        Record(record, argc, argv);
        for (int i = 0; i < 3000 && !QFile::exists(record + QStringLiteral(".stop")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 0;
    }
    Record(record, argc, argv);
    if (mode.startsWith(QStringLiteral("exit:"))) return mode.mid(5).toInt();
    return 0;
}
