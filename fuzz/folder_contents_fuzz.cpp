// Folder-contents blobs from a database: any bytes must be read without crashing, a refused blob
// leaves the object empty, and what was read is written back in a form that reads the same.
#include "fuzz_support.h"

#include "database/folder_contents.h"
#include "foundation/exceptions.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>

namespace {

QByteArray written(TFolderContents& fc) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    fc.WriteToStream(buffer);
    return out;
}

bool read(TFolderContents& fc, QByteArray data) {
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    try {
        fc.ReadFromStream(buffer);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TFolderContents fc(nullptr);
    if (!read(fc, FuzzBytes(Data, Size))) {
        FUZZ_CHECK(fc.Empty() && fc.InfoCount == 0, QByteArray("refused blob left items behind"));
        return 0;
    }
    FUZZ_CHECK(fc.InfoCount == fc.List.Count(), QByteArray("items and entries differ in number"));
    const QByteArray first = written(fc);
    TFolderContents again(nullptr);
    FUZZ_CHECK(read(again, first), first);
    FUZZ_CHECK(written(again) == first, first);
    return 0;
}
