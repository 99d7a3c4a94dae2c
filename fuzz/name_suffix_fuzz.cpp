// Decoding the suffixes the program writes into destination file names, for any name: it never
// fails, only ever takes suffixes away, and a decoded name keeps its folder part.
#include "fuzz_support.h"

#include "filesystem/name_suffixes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const bool semicolon = flags & 1, encoded = flags & 2, any = flags & 4, placeholderCheck = flags & 8;
    CustomManglingTag = (flags & 16) ? QStringLiteral("tag") : QString();
    ManglingUsesUTC = flags & 32;

    DirType entry;
    bool placeholder = false;
    DemangleDirEntry(name, entry, placeholder, any, encoded, semicolon);
    FUZZ_CHECK(entry.Name.size() <= name.size(), name.toUtf8() + " -> " + entry.Name.toUtf8());

    DirType second;
    second.Name = name;
    DecodeMangledName(second, placeholder, semicolon, placeholderCheck, any, encoded);
    FUZZ_CHECK(second.Name.size() <= name.size(), name.toUtf8() + " -> " + second.Name.toUtf8());

    const QString plain = DemangleName(name, semicolon, encoded, any);
    FUZZ_CHECK(plain.size() <= name.size(), name.toUtf8() + " -> " + plain.toUtf8());
    TFileTime time{};
    DemangleNameWithTime(name, time, semicolon, any, encoded);
    HasTimestampSuffix(name);
    SameMangledVersion(name, plain, 1000);
    return 0;
}
