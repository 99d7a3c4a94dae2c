/*
 * Sorts exceptions into serious and ordinary ones and reports them, or plain warning texts, to a
 * log file and through the installed question host. LogAndShowException settles the severity and
 * the checkpoint text once and uses both for the log and the display, so the two agree. The Log
 * and Show parts are independent of each other, and with both off nothing is reported.
 */
#include "app/error_display.h"

#include "app/stderr_question_host.h"

#include "foundation/exceptions.h"
#include "foundation/question_host.h"
#include "foundation/text_file.h"
#include "profile/sync_profile_base.h"

#include <new>
#include <typeinfo>
#include <stdexcept>

namespace {

QString addressText(const std::exception& E) {
    // Only the low 32 bits of the address are kept, padded with zeros to 8 digits: 0x7FFC0012AB34
    // becomes 0012AB34.
    return QStringLiteral("%1").arg(quint32(reinterpret_cast<quintptr>(&E)), 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

bool IsSeriousException(const std::exception& E) {
    // A dynamic_cast of a pointer yields null on a mismatch instead of throwing, and it also
    // matches classes derived from those listed.
    return dynamic_cast<const ESeriousError*>(&E) || dynamic_cast<const ERangeError*>(&E) ||
           dynamic_cast<const EIntOverflow*>(&E) || dynamic_cast<const EConvertError*>(&E) ||
           dynamic_cast<const EInvalidCast*>(&E) || dynamic_cast<const std::bad_alloc*>(&E) ||
           dynamic_cast<const std::bad_cast*>(&E) || dynamic_cast<const std::overflow_error*>(&E) ||
           dynamic_cast<const std::underflow_error*>(&E) || dynamic_cast<const std::range_error*>(&E) ||
           dynamic_cast<const std::out_of_range*>(&E);
}

void LogAndShowException(const std::exception& E, bool Show, bool Log, bool Serious, tSyncProfileBase* Profile,
                         TTextFile& LogFile) {
    // The caller can raise an ordinary exception to serious, but cannot lower a serious one.
    const bool serious = Serious || IsSeriousException(E);
    const QString where = Profile ? QStringLiteral("Checkpoints: ") + QString::fromLatin1(Profile->GetLastCheckPoints())
                                  : QString();
    if (Log) {
        const QString stars(72, u'*');
        LogFile.Writeln();
        LogFile.Writeln(stars);
        LogFile.Writeln(QStringLiteral("Error (") + ExceptionClassName(E) + QStringLiteral("): ") +
                        ShellExceptionMessage(E) + QStringLiteral(" @ ") + addressText(E));
        LogFile.Writeln(stars);
        LogFile.Writeln();
        if (serious) WriteExceptionReport(E, where, &LogFile);
        IOResult();
    }
    if (Show) {
        if (serious)
            QuestionHost().ShowExceptionReport(E, where, true);
        else
            QuestionHost().MessageBox(QStringLiteral("Error\r\n\r\n") + ShellExceptionMessage(E) +
                                          QStringLiteral("\r\n\r\n") + ExceptionClassName(E) + QStringLiteral(" at ") +
                                          addressText(E),
                                      QStringLiteral("Error"), MB_ICONWARNING, IDOK);
    }
}

void LogAndShowWarning(const QString& Text, bool Show, bool Log, TTextFile& LogFile) {
    if (Log) {
        LogFile.Writeln(Text);
        IOResult();
    }
    // An empty text is still logged, as a blank line, but opens no box.
    if (Show && !Text.isEmpty()) QuestionHost().MessageBox(Text, Text, MB_ICONWARNING, IDOK);
}
