// The value texts of the field table: one fixed text form per value type in each direction. The
// field table, its exports and imports and the command-line profile change all read and write
// profile fields through these, so a value exported by one program version reads back in another.
//
// Failure contract: the *ToValueText writers never raise. Integer, Int64 and Byte readers raise
// EConvertError for a text that is not a number, Byte readers ERangeError outside 0-255, Float
// readers EConvertError; date and time readers raise the EConvertError of the date parsers. The
// composite readers return false for a malformed text (fields read before the fault keep their
// new values) and raise only when a number inside them is malformed.
#pragma once

#include "profile/profile_field_table.h"
#include "profile/profile_types.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <cstdint>

// The formats with which imported date and time texts are read. Empty formats and null separators
// stand for the program-wide ones.
struct TImportFormats {
    QString TimeFormat;       // long time format
    QString ShortTimeFormat;
    QString DateFormat;       // short date format
    QChar DateSeparator;
    QChar TimeSeparator;
};

// One pair of enclosing double quotes removed when the text is longer than one character and
// begins and ends with a double quote.
QString UnquotedValueText(const QString& s);

// Boolean: "Yes" / "No"; true exactly for "Yes".
QString BooleanToValueText(bool v);
bool BooleanFromValueText(const QString& s);

// Integer, Int64, Byte: decimal.
QString IntegerToValueText(int64_t v);
int32_t IntegerFromValueText(const QString& s);
int64_t Int64FromValueText(const QString& s);
uint8_t ByteFromValueText(const QString& s);

// Float: general form, at most 15 significant digits, the program's decimal separator.
QString FloatToValueText(double v);
double FloatFromValueText(const QString& s);

// The date and time readers take an unquoted, non-empty text (empty texts leave the field and are
// the caller's business).
// TDateTime: date and time with the program's formats, the time left out at midnight.
QString DateTimeToValueText(TDateTime v);
TDateTime DateTimeFromValueText(const QString& s, const TImportFormats& f);
// TimeDuration: "hh:mm:ss", from one day on with the days in front.
QString TimeDurationToValueText(TDateTime v);
TDateTime TimeDurationFromValueText(const QString& s);
// Time: the long time form.
QString TimeToValueText(TDateTime v);
TDateTime TimeFromValueText(const QString& s, const TImportFormats& f);
// Date: empty below 1; with IntegerDates "!" and the day number; else the short date.
// "!<n>" reads as day n (2 when n is malformed).
QString DateToValueText(TDateTime v, bool IntegerDates);
TDateTime DateFromValueText(const QString& s, const TImportFormats& f);

// ansistring: 8-bit text through the program's fixed code page.
QString AnsiStringToValueText(const QByteArray& v);
QByteArray AnsiStringFromValueText(const QString& s);
// PathString: the path without the credentials of a URL.
QString PathStringToValueText(const QString& v);

// stringlist: the list's comma text (items with blanks, control characters, commas or quotes in
// double quotes, quotes doubled); empty without a list. Reading a non-empty text creates the list
// when needed and replaces its items; an empty text leaves the field.
QString StringListToValueText(const TStringListField& v);
void StringListFromValueText(TStringListField& v, const QString& s);

// Tristate: 0 "No", 1 "Yes", 2 "Neutral"; "Yes" 1, "No" 0, anything else 2.
QString TristateToValueText(TCheckBoxState v);
TCheckBoxState TristateFromValueText(const QString& s);

// Enumerations: the value name; empty for an ordinal outside the type.
template <typename E>
QString EnumToValueText(E v) {
    return EnumValueName(v);
}
// The ordinal 0..High whose name equals Text exactly is stored into E; without a match E keeps its value.
template <typename E>
void FindEnum(int High, E& e, const QString& Text) {
    for (int i = 0; i <= High; ++i)
        if (EnumValueName(E(i)) == Text) {
            e = E(i);
            return;
        }
}

// Composite texts. The writers give the text unconditionally; when a row shows it (a remote side,
// an SFTP method, a connection that is made, additional times in use) is decided by the table.
QString FTPSettingsToValueText(const TFTPSettings& F);
bool SetFTPSettings(TFTPSettings& F, const QString& val);
QString SSHOptionsToValueText(const TSSHOptions& F);
bool SetSSHOptions(TSSHOptions& F, const QString& val);
QString NetworkConnectionToValueText(const TNetworkConnection& F);
bool SetNetworkConnection(TNetworkConnection& F, const QString& val);
QString AdditionalTimesToValueText(const TOneBasedArray<TDateTime, 4>& Times, const TOneBasedArray<bool, 4>& Use);
// Always true; an empty part sets 0.
bool SetAdditionalTimes(TOneBasedArray<TDateTime, 4>& Times, const QString& val, const TImportFormats& f);
QString AdditionalTimesBooleanToValueText(const TOneBasedArray<bool, 4>& Use);
// Exactly four characters set the four flags (YNToBool each); other lengths change nothing.
void AdditionalTimesBooleanFromValueText(TOneBasedArray<bool, 4>& Use, const QString& s);

// True when any of the four additional run times is switched on.
bool AnyAdditionalTimeUsed(const TOneBasedArray<bool, 4>& Use);

// The byte conversions of the options string: the identity on a byte, and one stored character
// back into a byte.
uint8_t ByteAsIs(uint8_t b);
void PrintableCharToByteVar(const QByteArray& S, uint8_t& b);
