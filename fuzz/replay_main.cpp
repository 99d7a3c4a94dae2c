// Replays fuzz inputs through a target's entry point without libFuzzer, so that every build checks
// the corpus (the seeds and every input that once failed). The first argument names the target;
// the others are files or folders (read recursively, in name order); a file ending in ".gz" is
// unpacked first, which keeps large inputs small in the repository. Fails when a property fails
// (the process aborts), the target is unknown or no input was found.
#include "foundation/basics.h"
#include "replay_targets.h"

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <zlib.h>

namespace {

bool ReadInput(const QString& path, QByteArray& data) {
    if (!path.endsWith(QStringLiteral(".gz"))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return false;
        data = file.readAll();
        return true;
    }
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!gz) return false;
    data.clear();
    char block[65536];
    int n;
    while ((n = gzread(gz, block, sizeof block)) > 0) data.append(block, n);
    const bool ok = n == 0;
    gzclose(gz);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    MarkGuiThread();
    const TFuzzReplayTarget* target = nullptr;
    for (size_t i = 0; argc > 1 && i < kFuzzReplayTargetCount; ++i)
        if (std::strcmp(kFuzzReplayTargets[i].Name, argv[1]) == 0) target = &kFuzzReplayTargets[i];
    if (!target) {
        std::fprintf(stderr, "usage: %s TARGET FILE_OR_FOLDER...; targets:", argv[0]);
        for (size_t i = 0; i < kFuzzReplayTargetCount; ++i) std::fprintf(stderr, " %s", kFuzzReplayTargets[i].Name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    // The target sees the arguments as its own program would: its inputs after the program's name.
    --argc;
    argv[1] = argv[0];
    ++argv;
    if (target->Initialize) target->Initialize(&argc, &argv);
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QFile::decodeName(argv[i]);
        if (QFileInfo(arg).isDir()) {
            QStringList found;
            QDirIterator it(arg, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) found.append(it.next());
            found.sort();
            files += found;
        } else {
            files.append(arg);
        }
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for (const QString& path : files) {
        QByteArray data;
        if (!ReadInput(path, data)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s (%lld bytes)\n", qPrintable(path), static_cast<long long>(data.size()));
        std::fflush(stdout);
        target->TestOneInput(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
    }
    std::printf("%lld inputs replayed\n", static_cast<long long>(files.size()));
    return 0;
}
