// Replays fuzz inputs through a target's entry point without libFuzzer, so that every build checks
// the corpus (the seeds and every input that once failed). Arguments are files or folders (read
// recursively, in name order); a file ending in ".gz" is unpacked first, which keeps large inputs
// small in the repository. Fails when a property fails (the process aborts) or no input was found.
#include "foundation/basics.h"

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <zlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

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
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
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
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
    }
    std::printf("%lld inputs replayed\n", static_cast<long long>(files.size()));
    return 0;
}
