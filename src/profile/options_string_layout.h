// Reading helpers shared by LoadOptions and the quick readers: positions count from 1, and a
// position beyond the end of the string reads as a blank, so a short or damaged string never
// stops a reader.
#pragma once

#include "foundation/date_time.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace options_layout {

// The character code at pos; a blank beyond the end.
uint8_t CodeAt(const QByteArray& S, int pos);
// len characters from pos (fewer at the end of the string).
QByteArray Chars(const QByteArray& S, int pos, int len);
// The tolerant Y/N test at pos.
bool YNAt(const QByteArray& S, int pos);
// Leading and trailing blanks and control characters removed.
QByteArray TrimmedAt(const QByteArray& S, int pos, int len);
// A number with "." or "," as decimal separator; false when the text is not one.
bool NumberAt(const QByteArray& S, int pos, int len, double& value);
// A base path at pos (255 characters): 8-bit text for generation 32 and older, else INI text;
// credential markers resolved; a bare drive "C:" gets its "\".
QString BasePathAt(const QByteArray& S, int pos);
// The next run time: the dated text pair of generations below 32 (the start of tomorrow when it
// does not parse), else the XChars date-time at 1026.
TDateTime NextRunAt(const QByteArray& S);
// The last run time at 1088-1107: a number, else a date text, else 0.
TDateTime LastRunAt(const QByteArray& S);

}  // namespace options_layout
