/*
 * Provides one shared error device that writes to /dev/null, opened during static initialisation
 * or by an earlier ErrOutput call.
 */
#include "foundation/error_output.h"

#include "foundation/checkpoint_log.h"

#include <QFile>
#include <atomic>
#include <mutex>

namespace {

QFile& errFile() {
    // Built on first use, so code running earlier in static initialisation can already reach it.
    static QFile file(QStringLiteral("/dev/null"));
    return file;
}

std::once_flag gOpenOnce;
std::atomic<bool> gOpened{false};

struct ErrorOutputUnitStart {
    ErrorOutputUnitStart() {
        OpenStdErr();
        CheckpointA("Crt.init done");
    }
} const gErrorOutputUnitStart;

}  // namespace

void OpenStdErr() {
    std::call_once(gOpenOnce, [] {
        CheckpointA("OpenStdErr");
        (void)errFile().open(QIODevice::WriteOnly | QIODevice::Text);
        // Set after the attempt, whatever open returned.
        gOpened = true;
        CheckpointA("OpenStdErrX");
    });
}

QIODevice& ErrOutput() {
    OpenStdErr();
    return errFile();
}

bool StdErrOpened() { return gOpened; }
