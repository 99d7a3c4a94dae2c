// ".zbm" pictures and plain bitmap files as a form or a file hands them over: whatever loads must
// write again and read back to the same bitmap.
#include "foundation/zbm_picture.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray input(reinterpret_cast<const char*>(Data), qsizetype(Size));
    for (bool asForm : {false, true}) {
        QBuffer in;
        in.setData(input);
        in.open(QIODevice::ReadOnly);
        TZLIBBitmap picture;
        try {
            if (asForm)
                picture.ReadData(in);
            else
                picture.LoadFromStream(in);
        } catch (const Exception&) {
            continue;
        }
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        picture.WriteData(out);
        QBuffer again;
        again.setData(out.data());
        again.open(QIODevice::ReadOnly);
        TZLIBBitmap copy;
        copy.ReadData(again);
        if (copy.BitmapImage() != picture.BitmapImage()) std::abort();
    }
    return 0;
}
