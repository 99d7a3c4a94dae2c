// Calls of the Firebird client library with a throwing status, for the files that speak to the
// library directly: the library's failures come out as EFbError, as every other failure of the
// access layer does.
#pragma once

#include "database/fb_access.h"
#include "database/fb_client_library.h"

#include <firebird/Interface.h>
#include <ibase.h>

namespace fbcall {

[[noreturn]] void RaiseFrom(const Firebird::FbException& e);

template <typename F>
auto Guarded(F&& call) {
    Firebird::ThrowStatusWrapper st(fbclient::Master()->getStatus());
    struct Disposer {
        Firebird::ThrowStatusWrapper& s;
        ~Disposer() { s.dispose(); }
    } disposer{st};
    try {
        return call(st);
    } catch (const Firebird::FbException& e) {
        RaiseFrom(e);
    }
}

}  // namespace fbcall
