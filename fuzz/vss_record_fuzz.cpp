// The 1297-byte record the shadow-copy helper service answers with: any bytes read as a record,
// and a record read, written and read again is the same record.
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "filesystem/volume_shadow.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input becomes one record: cut to the record's size, or padded with zeros.
    std::unique_ptr<char[]> copy(new char[tVSSCommRecord::Size]());
    std::memcpy(copy.get(), data, std::min(size, size_t(tVSSCommRecord::Size)));
    const tVSSCommRecord first = tVSSCommRecord::Unpack(copy.get());
    const QByteArray packed = first.Pack();
    FUZZ_CHECK(packed.size() == tVSSCommRecord::Size, QByteArray::number(packed.size()));
    const tVSSCommRecord second = tVSSCommRecord::Unpack(packed.constData());
    FUZZ_CHECK(second.Pack() == packed, packed.toHex());
    FUZZ_CHECK(second.ProgramToLaunch == first.ProgramToLaunch && second.ResultCode == first.ResultCode,
               first.ProgramToLaunch);
    return 0;
}
