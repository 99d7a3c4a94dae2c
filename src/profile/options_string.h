// The options string: almost every setting of a profile in one fixed-layout string of 2529 8-bit
// characters, position 1168 telling the layout generation ('Y' for the current one). Every
// position has one fixed meaning, so the overview, the profile enumeration and the e-mail digest
// read single settings straight out of a stored string with the quick readers below, without
// building a profile. The writer and the reader are tSyncProfileBase::OptionsString and
// tSyncProfileBase::LoadOptions.
//
// Failure contract: the writer raises EOptionsValueTooLarge (naming the field) for a value that
// does not fit its place; LoadOptions returns false for a string under 1067 characters and
// otherwise reads every item, taking the field's default for a damaged one; the quick readers
// never raise and give false, 0 or an empty text for a string too short for their positions.
#pragma once

#include "foundation/date_time.h"
#include "foundation/exceptions.h"

#include <QByteArray>
#include <QString>

inline constexpr int OptionsStringLength = 2529;
// LoadOptions refuses anything shorter.
inline constexpr int OptionsStringMinLength = 1067;
// The generation the writer stores at position 1168.
inline constexpr char OptionsStringGeneration = 'Y';
inline constexpr int OptionsStringGenerationPos = 1168;

// A setting whose value cannot be stored in its place of the options string (a number wider than
// its field, a path longer than its field). Nothing is stored; FieldName is the field's name.
class EOptionsValueTooLarge : public ERangeError {
public:
    EOptionsValueTooLarge(const QString& fieldName, const QString& detail);
    QString FieldName;
};

// The options string most recently built on the GUI thread; the main window refreshes the
// current profile's overview line from it. Written and read on the GUI thread only.
extern QByteArray LastOptionsString;

// A stored base path with its credentials scrambled between "{CRDB}" and "{CREN}" given back in
// clear, followed by the credentials marker; a path without both markers comes back unchanged.
QString UnscrambleURLCredentials(const QString& Path);

// ---- Quick readers: one value straight out of a stored options string.

QString OptStrLeftPath(const QByteArray& S);
QString OptStrRightPath(const QByteArray& S);
void OptStrDirections(const QByteArray& S, bool& LeftToRight, bool& RightToLeft);
// 0 when the stored text is neither a number nor a date.
TDateTime OptStrLastRun(const QByteArray& S);
TDateTime OptStrNextRun(const QByteArray& S);
QString OptStrLastRunText(const QByteArray& S);
QString OptStrNextRunText(const QByteArray& S);
// The stored report of the profile's last run ("Reports", "rep_" + escaped name) when S has a
// last run; empty otherwise.
QString LastRunReportFor(const QString& ProfileName, const QByteArray& S);
QString OptStrLastSuccessText(const QByteArray& S);
TDateTime OptStrLastSuccessDate(const QByteArray& S);
bool OptStrScheduledFlag(const QByteArray& S);
bool OptStrFlag1072(const QByteArray& S);
bool OptStrDisabledFlag(const QByteArray& S);
bool OptStrRunsAutomatically(const QByteArray& S);
bool OptStrFlag1360Bit0(const QByteArray& S);
bool OptStrFlag1360Bit1(const QByteArray& S);
bool OptStrOldFormatFlags(const QByteArray& S);
bool OptStrPackedFlag(const QByteArray& S);

// ---- Comparing stored strings (the options-string half of IsModified).

// S without the positions that change without the user changing a setting: 1757-1766 (verification
// flags and time-zone offsets), 1737-1752 (modification time), 1702-1735 (parallel copiers,
// original computer and drive serial, swap flag), 1249-1253 (last error-free run), 1088-1107
// (last run). Positions beyond the end of S are simply absent.
QByteArray OptionsStringWithoutVolatilePositions(const QByteArray& S);
// The two strings differ in anything but those positions.
bool OptionsStringsDifferInSettings(const QByteArray& A, const QByteArray& B);
// The modification time (1737-1752) of Opt is later than that of Stored, or either does not parse.
bool OptionsStringIsNewer(const QByteArray& Opt, const QByteArray& Stored);
