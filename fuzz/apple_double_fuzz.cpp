// AppleDouble files as a destination without streams holds them: any file restores without harm,
// and Macintosh information that was restored writes out and restores again to the same streams.
#include "fuzz_support.h"

#include "filesystem/alternate_streams.h"
#include "filesystem/apple_double.h"

#include <QFile>

namespace {

const QString kInfo = QStringLiteral("AFP_AfpInfo");
const QString kFork = QStringLiteral("AFP_Resource");

void MakeFile(const QString& path, const QByteArray& content) {
    QFile::remove(path);  // a fresh file: no streams of an earlier input
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) FuzzFailure("cannot write the scratch file");
    file.write(content);
}

QByteArray Stream(const QString& path, const QString& stream) {
    QByteArray content;
    return ReadAlternateStream(path, stream, content) ? content : QByteArray("<none>");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString folder = FuzzScratchFolder();
    const QString appleDouble = folder + QStringLiteral("._file");
    const QString target = folder + QStringLiteral("file");
    MakeFile(appleDouble, FuzzBytes(data, size));
    MakeFile(target, "data");
    ReadAppleDoubleFile(appleDouble, target);

    const QByteArray info = Stream(target, kInfo);
    const QByteArray fork = Stream(target, kFork);
    if (info == "<none>") return 0;
    const QString second = folder + QStringLiteral("._again");
    const QString copy = folder + QStringLiteral("copy");
    QFile::remove(second);
    if (!WriteAppleDoubleFile(target, second)) return 0;  // information the writer does not take
    MakeFile(copy, "data");
    ReadAppleDoubleFile(second, copy);
    FUZZ_CHECK(Stream(copy, kInfo) == info, info.toHex());
    FUZZ_CHECK(Stream(copy, kFork) == fork, fork.left(64).toHex());
    return 0;
}
