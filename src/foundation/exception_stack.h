// Where exceptions were raised. Every throw in the process passes through a hook that records, per
// thread, the raising thread's stack at that moment together with the thrown object, so that an
// error report shows where the failure happened and not where it was reported. The records also
// turn code addresses into the report's stack lines.
//
// Failure contract: nothing here raises or allocates on the throwing path; an address that cannot
// be placed in a module gives offset 0 and no routine name.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>

// Recording on or off for the whole process (on from the start; the program switches it off at
// its end).
void SetExceptionTracking(bool On);
bool ExceptionTracking();

// The stack recorded when E was raised on the calling thread, or an empty list when E was not
// raised here (an exception object built without a throw, or a copy): one line per frame, the
// raising routine first.
QStringList RaisingStackLines(const std::exception& E);
// The code address that raised E on the calling thread; nullptr when no record holds E.
const void* RaisingAddress(const std::exception& E);

// The calling thread's current stack, Skip frames left out at the top.
QStringList CurrentStackLines(int Skip);

// Address as an offset into the module (program or library) that holds it: the load address varies
// from run to run, the offset does not. 0 when no module holds it.
uint32_t ModuleOffset(const void* Address);
// One stack line: "(" + the module offset in eight hexadecimal digits + ")", then the routine's
// name and " + $" + the hexadecimal offset into it when the routine is known.
QString StackLine(const void* Address);
