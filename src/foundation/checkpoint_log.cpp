/*
 * Appends time-stamped lines to one log file per thread in the temporary folder. Checkpoint and
 * CheckpointA test the switch and pass the text on to WriteCheckpointA, which does not test it.
 * The thread-local file name is also the state: while it is empty, the next write chooses the
 * name, starts the file anew and puts the header before its line; later writes append.
 */
#include "foundation/checkpoint_log.h"

#include "foundation/format_settings.h"
#include "platform/code_pages.h"
#include "platform/temp_folder.h"
#include "platform/thread_id.h"
#include "platform/file_names.h"

#include <QCoreApplication>
#include <QFile>
#include <QTime>
#include <cstdio>
#include <cstdlib>

std::atomic<bool> DebugCheckpoints{false};

namespace {
thread_local QString tCheckpointFile;

// Works before the application object exists too: the link to the running executable is then read
// instead of asking Qt, which needs that object for applicationFilePath.
QByteArray programPath() {
    if (QCoreApplication::instance()) return fsname::Encode(QCoreApplication::applicationFilePath());
    QFile self(QStringLiteral("/proc/self/exe"));
    return fsname::Encode(self.symLinkTarget());
}
}  // namespace

void InitDebugCheckpointsFromEnvironment() {
    const char* v = std::getenv("QUORVANTADEBUG");
    DebugCheckpoints = v != nullptr && *v != '\0';
}

void Checkpoint(const QString& text) {
    if (DebugCheckpoints.load(std::memory_order_relaxed)) WriteCheckpointA(ToAnsi(text));
}

void CheckpointA(const QByteArray& text) {
    if (DebugCheckpoints.load(std::memory_order_relaxed)) WriteCheckpointA(text);
}

void WriteCheckpointA(const QByteArray& text) {
    const bool fresh = tCheckpointFile.isEmpty();
    if (fresh)
        tCheckpointFile = SystemTempFolder() + QStringLiteral("ZQCP-") + QString::number(CurrentThreadId()) +
                          QStringLiteral(".log");
    const QByteArray name = fsname::Encode(tCheckpointFile);
    // Appending never creates the file: a file that vanished (or was never created) would otherwise
    // come back without its header lines, so those checkpoints are lost instead.
    std::FILE* f = std::fopen(name.constData(), fresh ? "wb" : "r+b");
    if (!f) return;
    if (!fresh && std::fseek(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return;
    }
    QByteArray out;
    if (fresh)
        out = "NEW ZQCP FILE\r\n-------------\r\nexe: " + programPath() + "\r\n-------------\r\n";
    const QTime now = QTime::currentTime();
    out += ToAnsi(FormatTimeOfDay(FormatSettings().LongTimeFormat, now.hour(), now.minute(), now.second(), now.msec()));
    out += ' ';
    out += text;
    out += "\r\n";
    // On the first write, header and line go out together from one buffer.
    std::fwrite(out.constData(), 1, size_t(out.size()), f);
    std::fclose(f);
}

QString CheckpointFileName() { return tCheckpointFile; }
