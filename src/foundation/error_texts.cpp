/*
 * Turns error codes into readable text and shows the user an exception that ended an action. The
 * code-to-text functions share one path: the code is range-checked and narrowed to an int, 0 gives
 * an empty text unless Always is set, and one lookup supplies the wording. The variants for the
 * last error read the thread's pending OS error, so call them before another system call can
 * replace it.
 */
#include "foundation/error_texts.h"

#include "foundation/exceptions.h"
#include "foundation/generic_texts.h"
#include "foundation/hex_digits.h"
#include "foundation/message_helpers.h"
#include "foundation/prep_exception.h"
#include "foundation/question_host.h"
#include "foundation/text_file.h"
#include "platform/os_error.h"

#include <limits>

namespace {

// Negative codes that fit in 32 bits are kept: an HRESULT read into a signed integer arrives so.
int CheckedCode(int64_t code) {
    if (code < std::numeric_limits<int32_t>::min() || code > std::numeric_limits<uint32_t>::max())
        throw ERangeError(QStringLiteral("Range check error"));
    // The step through uint32_t makes both forms of an HRESULT meet: 2147942405 and -2147024891
    // (both 0x80070005) give the same int.
    return static_cast<int>(static_cast<uint32_t>(code));
}

// The system's wording of a code, with the program's own copy results beside the Windows codes.
QString CodeText(int code) {
    if (code == ErrVerifyMismatch) return QStringLiteral("Verify mismatch");
    if (code == ErrCopyCanceled) return txtOperationCanceled();
    return WindowsErrorText(code);
}

QString MessageOf(const std::exception& E) {
    if (const auto* own = dynamic_cast<const Exception*>(&E)) return own->Message();
    return QString::fromUtf8(E.what());
}

}  // namespace

QString GetLastErrorText(const QString& Prefix, const QString& Suffix, bool Always, int64_t DefaultCode) {
    // Checked before the OS error is read, so a DefaultCode beyond 32 bits raises even when a
    // pending error would have made it unnecessary.
    const int fallback = CheckedCode(DefaultCode);
    int c = GetLastOSError();
    if (c == 0) c = fallback;
    if (!Always && c == 0) return QString();
    const QString T = CodeText(c);
    if (!Prefix.isEmpty() || !Suffix.isEmpty()) return Prefix + T + Suffix;
    return T;
}

QString LastErrorText(bool Always, int64_t DefaultCode) { return GetLastErrorText(QString(), QString(), Always, DefaultCode); }

QString LastErrorTextWithPrefix(const QString& Prefix, int64_t DefaultCode) {
    return GetLastErrorText(Prefix, QString(), false, DefaultCode);
}

QString ErrorCodeText(const QString& Prefix, const QString& Suffix, bool Always, int64_t Code, bool StripPoint) {
    const int c = CheckedCode(Code);
    if (!Always && c == 0) return QString();
    if (Code == ErrVerifyMismatch) return CodeText(c);
    QString T = CodeText(c);
    if (StripPoint && T.endsWith(u'.')) T.chop(1);
    if (!Prefix.isEmpty() || !Suffix.isEmpty()) return Prefix + T + Suffix;
    return T;
}

int64_t GuessErrorCodeFromText(const QString& Message, int64_t DefaultCode) {
    if (Message == QLatin1String("Error writing to temp file")) return oserr::HandleDiskFull;
    // The search uses the wording WindowsErrorText gives now, so a message worded differently
    // falls through to DefaultCode. A message holding both texts counts as a sharing violation.
    if (Message.contains(WindowsErrorText(oserr::SharingViolation))) return oserr::SharingViolation;
    if (Message.contains(WindowsErrorText(oserr::LockViolation))) return oserr::LockViolation;
    return DefaultCode;
}

void HandleUserException(const std::exception& E, const void* Sender) {
    const QString message = MessageOf(E);
    // The cast also matches derived classes, so an ERunException is shown by its message alone
    // too.
    if (dynamic_cast<const SoftException*>(&E)) {
        ESCWarning(message, false);
        return;
    }
    const QString crlf2 = QStringLiteral("\r\n\r\n");
    ESCWarning(txtError() + crlf2 + message + crlf2 + ExceptionClassName(E) + QStringLiteral(" at ") + PointerToHex(Sender),
               false);
    // The warning has been issued by now; this return and the next one only leave out the question
    // about details.
    if (dynamic_cast<const EPrepException*>(&E) && message.contains(QLatin1String("Cannot access"))) return;
    if (message.contains(txtOperationCanceled())) return;
    if (GetDecision(QStringLiteral("Would you like to see more details on this error?"), false, false, true, 0))
        HandleException(E, true, false, QString());
}

void CheckIOResult() { IOResult(); }
