// File names as the system hands them over, and as the file-list database stores them: any bytes
// read as a name convert back to the same bytes, text stays the text Qt reads, the display form
// shows every other byte as "\xNN", and the stored form reads back as the name.
#include "fuzz_support.h"

#include "database/stored_names.h"
#include "platform/file_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = FuzzBytes(data, size);
    const QString name = fsname::Decode(bytes);
    FUZZ_CHECK(fsname::Encode(name) == bytes, bytes.toHex());
    const QString display = fsname::ForDisplay(name);
    FUZZ_CHECK(!fsname::HasRawBytes(display), bytes.toHex());
    FUZZ_CHECK(fsname::HasRawBytes(name) == (display != name), bytes.toHex());
    FUZZ_CHECK(NameFromStore(StoredName(name)) == name, bytes.toHex());
    // Any valid text, whatever private-use characters it holds, survives the store.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data), qsizetype(size / 2));
    if (QStringView(text).isValidUtf16()) FUZZ_CHECK(NameFromStore(StoredName(text)) == text, bytes.toHex());
    return 0;
}
