// How the run engine words an exception in its reports and logs: the message, the address it
// quotes, the report block with the run's checkpoints, and the time-stamped log lines of the run.
//
// Failure contract: nothing here raises.
#pragma once

#include "foundation/date_time.h"

#include "foundation/exceptions.h"

#include <QByteArray>
#include <QString>
#include <exception>

// Eight upper-case hexadecimal digits that identify the exception in a report.
QString ExceptionAddressText(const std::exception& E);
// The error report of E as the exception log would hold it, followed by Checkpoints.
QString ExceptionReportText(const std::exception& E, const QByteArray& Checkpoints);
// The timer log's line: the date and time now and Text, at Level and above.
void TimerLogLine(int Level, const QString& Text);
