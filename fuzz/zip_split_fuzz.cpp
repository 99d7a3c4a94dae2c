// Archives from outside: the end records the split and join code reads, and what libzip makes of
// the rest. Nothing may crash, hang or leave a working file behind; a set that joins is one
// archive afterwards.
#include "fuzz_support.h"

#include "filesystem/zip_component.h"

#include <QDir>
#include <QFile>

namespace {

void MakeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) FuzzFailure("cannot write the scratch file");
    file.write(content);
}

QString Leftovers(const QString& folder) {
    QStringList found;
    for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (n.contains(QLatin1String(".$0"))) found << n;
    return found.join(u' ');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString folder = FuzzScratchFolder();
    const QString archive = folder + QStringLiteral("in.zip");
    const QString joined = folder + QStringLiteral("joined.zip");
    QFile::remove(joined);
    MakeFile(archive, FuzzBytes(data, size));
    const auto nothing = [](int, const QString&) { return QString(); };

    const bool split = IsSplitZipArchive(archive);
    QString err;
    if (JoinSplitZipArchive(archive, joined, nothing, &err)) {
        FUZZ_CHECK(split, FuzzBytes(data, size).left(64).toHex());
        FUZZ_CHECK(!IsSplitZipArchive(joined), FuzzBytes(data, size).left(64).toHex());
    } else {
        FUZZ_CHECK(!err.isEmpty(), QByteArray("no error text"));
        FUZZ_CHECK(!QFile::exists(joined), err.toUtf8());
    }

    TZipComponent zip;
    zip.SetPassword("pw");
    if (zip.Open(archive, false, nothing)) {
        const int count = zip.Count();
        FUZZ_CHECK(count >= 0, QByteArray());
        for (int i = 0; i < count && i < 64; ++i) {
            TZipItemInfo info;
            FUZZ_CHECK(zip.Item(i, info), QByteArray::number(i));
            // A claimed size is no promise: only small items are read through.
            if (info.Size <= (1 << 20) && info.CompressedSize <= (1 << 20)) {
                if (!zip.TestItem(i)) FUZZ_CHECK(zip.LastError != TZipError::None, QByteArray::number(i));
            }
        }
        zip.Discard();
    } else {
        FUZZ_CHECK(zip.LastError != TZipError::None, QByteArray());
    }
    FUZZ_CHECK(Leftovers(folder).isEmpty(), Leftovers(folder).toUtf8());
    return 0;
}
