// The 1297-byte record the shadow-copy helper service answers with: any bytes read as a record,
// and a record read, written and read again is the same record.
#include "fuzz_support.h"

#include <cstring>
#include <memory>

#include "filesystem/volume_shadow.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size != size_t(tVSSCommRecord::Size)) return 0;
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), data, size);
    const tVSSCommRecord first = tVSSCommRecord::Unpack(copy.get());
    const QByteArray packed = first.Pack();
    FUZZ_CHECK(packed.size() == tVSSCommRecord::Size, QByteArray::number(packed.size()));
    const tVSSCommRecord second = tVSSCommRecord::Unpack(packed.constData());
    FUZZ_CHECK(second.Pack() == packed, packed.toHex());
    FUZZ_CHECK(second.ProgramToLaunch == first.ProgramToLaunch && second.ResultCode == first.ResultCode,
               first.ProgramToLaunch);
    return 0;
}
