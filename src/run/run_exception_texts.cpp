/*
 * Builds exception texts for reports by sending the ordinary report writer into a memory buffer,
 * and stamps timer log lines with the local time.
 */
#include "run/run_exception_texts.h"

#include "foundation/buffer_text_file.h"
#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/exceptions.h"
#include "foundation/question_host.h"
#include "foundation/text_file.h"
#include "profile/timer_log.h"

#include <QDateTime>

QString ExceptionAddressText(const std::exception& E) {
    // The cast keeps the low 32 bits, so 0x7FFD12345678 gives 12345678.
    return QStringLiteral("%1").arg(quint32(reinterpret_cast<quintptr>(&E)), 8, 16, QLatin1Char('0')).toUpper();
}

QString ExceptionReportText(const std::exception& E, const QByteArray& Checkpoints) {
    TZQBufferTextFileClass buffer;
    TTextFile report;
    buffer.Assign(report);
    report.Rewrite();
    WriteExceptionReport(E, QString(), &report);
    report.Close();
    // Takes the pending I/O error so that no later check trips over it.
    IOResult();
    QByteArray text;
    for (const QByteArray& chunk : *buffer.StringBuffer) text += chunk;
    return QString::fromUtf8(text) + QString::fromLatin1(Checkpoints);
}

void TimerLogLine(int Level, const QString& Text) {
    if (TimerLogLevel >= Level) TimerLog(DateTimeToStr(LocalNow()) + Text, uint8_t(Level));
}
