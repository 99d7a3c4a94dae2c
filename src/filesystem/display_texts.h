// Texts that logs, scheduler lists and settings dialogs show and read: next-run times (with the
// special schedule values that stand for waiting states), timestamps, HTTP dates and sizes.
//
// Failure contract: nothing raises. ParseHTTPDateTime gives 0 and the size texts the empty text
// (StrToSizeWithUnit its Default) for what they cannot read or write.
#pragma once

#include "foundation/date_time.h"
#include "platform/file_api.h"

#include <QByteArray>
#include <QString>

// Schedule values that stand for a state instead of a next-run time.
inline constexpr TDateTime WaitingForAvailabilityDate = 500000;
inline constexpr TDateTime MonitoringFoldersDate = 500001;
inline constexpr TDateTime WaitingForLogOnDate = 500002;
inline constexpr TDateTime WaitingForLogOffDate = 500003;

bool IsSpecialScheduleDate(TDateTime When);
// Waiting for availability or monitoring folders.
bool IsWaitingScheduleDate(TDateTime When);
// Seconds 59 round up to the next minute and seconds 1 down to 0; fractions of a second go.
// True when When changed.
bool NormalizeScheduleSeconds(TDateTime& When);
QString NextRunText(bool SchedulerOff, bool Html, bool SecondsFlag, TDateTime When);

// The clock NextRunText compares with; tests put a fixed one in; nullptr restores the real one.
using TDisplayClock = TDateTime (*)();
void SetDisplayTextsClock(TDisplayClock Clock);

// yyyy-mm-ddThh-nn-ssZ.
QString DateTimeToHyphenStamp(TDateTime When);
// yyyy-mm-ddThh:nn:ssZ with up to three fraction digits before the Z; 0 for anything else.
TDateTime ParseHTTPDateTime(const QByteArray& Text);

// A kept file's name for the preview's context menu: the plain name, then " - " and the time and
// " - Size: " and the size decoded from it, and with SemicolonVersions ";N" for a version number.
// Matches: the decoded size is Size and the decoded time equals RefTime to the second.
void DescribeMangledName(const QString& Name, TFileTime RefTime, bool& Matches, QString& Text, bool& KindIsMinusOne,
                         bool AnyVersions, bool Encoded, bool SemicolonVersions, int64_t Size);

// Mode 3 GB, 2 MB, 1 kB, 0 bytes, negative: chosen by the size.
QString FormatSizeWithUnit(bool BytesWord, int Mode, int64_t Size);
QString SizeToStr(const QString& Separator, int64_t Size);
// A size as the windows show it: "812 bytes", "10.6 kB", "136.2 MB", one decimal in the user's
// decimal separator, units of 1,024; " unknown " for a negative size.
QString SizeTextForWindows(int64_t Size);
QString SizeToStrForStatistics(const QString& Separator, int64_t Size);
QString SizeToStrWithoutB(int Mode, int64_t Size);
QString SizeToStrBytes(int64_t Size);
int64_t StrToSizeWithUnit(const QString& Text, int64_t Default);
