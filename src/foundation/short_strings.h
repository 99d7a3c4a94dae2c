// Small text helpers of the start-up and status code: the command-line switch test, the time of
// day for status lines, and blanks turned into zeros for fixed-width number fields.
#pragma once

#include <QByteArray>
#include <QString>

// True when a program parameter (the program name itself excluded) equals sw exactly, or, with
// prefix, begins with it; the comparison is case-sensitive. The parameters are those the process
// was started with, read from the kernel, so the answer does not depend on any application object.
bool ParamSwitchPresent(const QString& sw, bool prefix);

// The current local time as "hh:mm:ss", each field two digits.
QByteArray TimeStrShort();

// Every blank becomes "0" ("  7" gives "007").
QByteArray ZeroPadShort(const QByteArray& s);
