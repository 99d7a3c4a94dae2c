// A branding file's plain stream as it arrives from disk: the signature and the form's body. A
// stream is either refused with the branding error or read into a form that writes back to a
// stream reading to the same controls.
#include "app/branding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray stream(reinterpret_cast<const char*>(Data), qsizetype(Size));
    try {
        const auto form = ReadBrandingStream(stream);
        const auto again = ReadBrandingStream(WriteBrandingStream(*form));
        if (again->Controls != form->Controls || again->Name != form->Name || again->FormIcon != form->FormIcon)
            std::abort();
    } catch (const EBrandingError&) {
    }
    return 0;
}
