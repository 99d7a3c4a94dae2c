// The Firebird client library, loaded when the first database is opened: a run without a reference
// database never maps it (nor the engine it loads).
//
// Failure contract: Master raises EFbError (SQL code -904) with the loader's text when the library
// cannot be loaded or lacks its entry point; the others are called only once Master succeeded.
#pragma once

#include <cstdint>

namespace Firebird {
class IMaster;
}

namespace fbclient {

Firebird::IMaster* Master();
// The SQL code of an engine's error vector (isc_sqlcode).
int32_t SqlCode(const intptr_t* Errors);
// The next message text of an error vector, moving Cursor on; 0 at its end (fb_interpret).
int32_t Interpret(char* Buffer, unsigned Size, const intptr_t** Cursor);

}  // namespace fbclient

// A little-endian integer of 1 to 8 bytes as the engine's info answers hold them.
int64_t FbPortableInteger(const unsigned char* Bytes, int Length);
