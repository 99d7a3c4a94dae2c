// Readable texts for error codes, for messages and logs, and the reverse guess of a code from a
// message text. Codes are Windows error codes (the platform layer words them) plus the program's
// own result codes of its block copy. Codes travel as 64-bit integers because the copy returns its
// results that way; one that does not fit in 32 bits is refused with ERangeError ("Range check
// error"), as no system code can be that large.
#pragma once

#include <QString>
#include <cstdint>
#include <exception>

// Result codes of the program's own block copy and compare, beside the Windows codes it also
// returns: 29 (a write failed without a code of its own) and 30 (a read did). A cancelled copy is
// worded with the localized txtOperationCanceled, so that a message built from it is known as a
// cancel wherever the program looks for that text.
constexpr int64_t ErrCopyCanceled = 32766;
constexpr int64_t ErrVerifyMismatch = 32767;

// The text of the thread's last OS error; when that is 0, of DefaultCode. With Always false a
// code of 0 gives an empty text. Prefix and Suffix are put around any text that is given, even an
// empty one. Raises ERangeError for a DefaultCode beyond 32 bits.
QString GetLastErrorText(const QString& Prefix, const QString& Suffix, bool Always, int64_t DefaultCode = 0);
// GetLastErrorText without prefix and suffix.
QString LastErrorText(bool Always, int64_t DefaultCode = 0);
// GetLastErrorText with a prefix; a code of 0 gives an empty text, without the prefix.
QString LastErrorTextWithPrefix(const QString& Prefix, int64_t DefaultCode = 0);

// The text of Code. Always false and Code 0 give an empty text; 32767 gives "Verify mismatch"
// alone, without Prefix and Suffix. StripPoint drops the final '.' of the text before Prefix and
// Suffix are added. Raises ERangeError for a code beyond 32 bits.
QString ErrorCodeText(const QString& Prefix, const QString& Suffix, bool Always, int64_t Code, bool StripPoint = false);

// The OS error code a message text shows: 39 (disk full) for exactly "Error writing to temp file",
// 32 or 33 for a text that holds the sharing- or lock-violation text, else DefaultCode. Never raises.
int64_t GuessErrorCodeFromText(const QString& Message, int64_t DefaultCode);

// Reports an exception that ended an action the user started (a run button, a start-up or
// shutdown profile, a command verb). A SoftException is shown by its message alone. Anything else
// is shown as txtError, the message, its class and the Sender's address, and the user is offered
// the error report, except for a preparation's "Cannot access" failure and for a cancelled
// operation, whose message says all there is. Raises only what the windows raise while showing.
void HandleUserException(const std::exception& E, const void* Sender);

// Reads, and so clears, the thread's pending I/O result of the text-file routines; reports nothing.
void CheckIOResult();
