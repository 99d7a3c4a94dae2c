// What a run thread and a job process tell the other instances when a run ends.
#pragma once

#include "foundation/date_time.h"

#include <QString>
#include <cstdint>
#include <exception>

// A completed mcProgress record about the run, to all instances.
void SendRunCompletion(const QString& Name, TDateTime RunningSince, int32_t RunID, const QString& Text);

// The text of an exception caught with catch (...): its message, or "Unknown exception".
QString ExceptionText(std::exception_ptr E);
