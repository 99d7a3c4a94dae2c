/*
 * Maps the Firebird client library at run time and hands out its entry points. Whichever accessor
 * is called first triggers the one load, and its outcome, pointers or a failure text, stays in a
 * static record that later calls read. Master() turns a failure into an exception, while SqlCode
 * and Interpret go straight through the stored pointers and so need a successful Master() before
 * them.
 */
#include "database/fb_client_library.h"

#include "database/fb_access.h"

#include <dlfcn.h>
#include <mutex>

namespace {

// The client library's ABI name; its object interface is what the headers describe.
const char* const kClientLibrary = "libfbclient.so.2";

struct TClientLibrary {
    Firebird::IMaster* Master = nullptr;
    int32_t (*SqlCode)(const intptr_t*) = nullptr;
    int32_t (*Interpret)(char*, unsigned, const intptr_t**) = nullptr;
    QString Failure;
};

const TClientLibrary& library() {
    static TClientLibrary loaded;
    static std::once_flag once;
    // The lambda returns normally on failure too, so a failed load counts as done and is not tried
    // again.
    std::call_once(once, [] {
        void* handle = dlopen(kClientLibrary, RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            const char* error = dlerror();
            loaded.Failure = QStringLiteral("The Firebird client library cannot be loaded: ") +
                             QString::fromLocal8Bit(error ? error : kClientLibrary);
            return;
        }
        using TMasterEntry = Firebird::IMaster* (*)();
        const auto master = reinterpret_cast<TMasterEntry>(dlsym(handle, "fb_get_master_interface"));
        loaded.SqlCode = reinterpret_cast<int32_t (*)(const intptr_t*)>(dlsym(handle, "isc_sqlcode"));
        loaded.Interpret =
            reinterpret_cast<int32_t (*)(char*, unsigned, const intptr_t**)>(dlsym(handle, "fb_interpret"));
        if (!master || !loaded.SqlCode || !loaded.Interpret) {
            loaded.Failure = QStringLiteral("The Firebird client library lacks its entry points: ") +
                             QString::fromLatin1(kClientLibrary);
            return;
        }
        // Set last, so a non-null Master implies that the other two pointers were found.
        loaded.Master = master();
    });
    return loaded;
}

}  // namespace

namespace fbclient {

Firebird::IMaster* Master() {
    const TClientLibrary& l = library();
    if (!l.Master) throw EFbError(l.Failure, -904);
    return l.Master;
}

int32_t SqlCode(const intptr_t* Errors) { return library().SqlCode(Errors); }

int32_t Interpret(char* Buffer, unsigned Size, const intptr_t** Cursor) {
    return library().Interpret(Buffer, Size, Cursor);
}

}  // namespace fbclient

// Null bytes or a length outside 1 to 8 give 0. For FE FF with length 2 the loop builds 0xFFFE,
// the set top bit fills the upper 48 bits, and the result is -2.
int64_t FbPortableInteger(const unsigned char* Bytes, int Length) {
    if (!Bytes || Length <= 0 || Length > 8) return 0;
    uint64_t value = 0;
    for (int i = 0; i < Length; ++i) value |= uint64_t(Bytes[i]) << (8 * i);
    // Sign-extended from its top byte, as the engine's own reading does.
    if (Length < 8 && (Bytes[Length - 1] & 0x80)) value |= ~uint64_t(0) << (8 * Length);
    return int64_t(value);
}
