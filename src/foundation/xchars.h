// Fixed-width fields of 8-bit characters for numbers, dates and times in the profile options
// string, so that every setting keeps its position. A value is written in base 224, least
// significant digit first, digit d as byte d + 32: every byte lies in 32..255 and a field of
// blanks reads as zero or "unset". Field widths and units are part of the stored format.
//
// Readers never raise: a field of the wrong length or an overflow gives the documented fallback.
// Writers raise ERangeError only where noted.
#pragma once

#include "foundation/date_time.h"
#include "foundation/exceptions.h"

#include <QByteArray>
#include <cstdint>

// Three digits: 0 to 11 239 423; higher digits of a larger value are lost.
QByteArray IntToXChars(int32_t value);
// 0 for a blank field or one that is not exactly three bytes.
int32_t XCharsToInt(const QByteArray& S);

// Raises ERangeError when the value lies outside the signed 32-bit range (the fields of the
// options string hold 32-bit quantities whatever their width).
QByteArray Int64ToXChars(int32_t width, int64_t value);
// 0 for a blank field; Default for a field of another width, an overflow, or a value below Min
// or (when Max > Min) above Max. Bytes below 32 contribute no digit.
int64_t XCharsToInt64(const QByteArray& S, int64_t width, int64_t Min, int64_t Max, int64_t Default);

// Five digits of tenths of a second since the date origin (truncated).
QByteArray DateTimeToXChars(TDateTime T);
// Rounded to whole seconds. Older strings counted seconds; unless TenthsCertain, a value below
// 5 000 000 000 is read as seconds.
TDateTime XCharsToDateTime(const QByteArray& S, bool TenthsCertain);

// Three digits of 1/112 s of the time of day; an unused time is three blanks and a used midnight
// is written as a full day, so that it never reads as unused.
QByteArray TimeToXChars(bool Used, TDateTime T);
// The time of day; *Used (when given) tells whether the field was set.
TDateTime XCharsToTime(const QByteArray& S, bool* Used = nullptr);

// A 7-bit value as one byte in 32..63, 96..127, 160..191 or 224..255; b and b + 128 give the same.
QByteArray ByteToPrintableCharA(uint8_t b);
// The inverse for 0..127; 0 for a text that is not one byte.
uint8_t PrintableCharToByte(const QByteArray& S);

// The weekday set stored as one byte one above its value. Sets the first field (the weekday
// byte, `Days`) of the time-window record; raises ERangeError for the byte 0.
template <typename TimeWindow>
void DecodeTimeWindowChar(const QByteArray& S, TimeWindow& W) {
    if (S.size() != 1) {
        W.Days = 0;
        return;
    }
    const auto c = uint8_t(S[0]);
    if (c == 0) throw ERangeError(QStringLiteral("Range check error"));
    W.Days = uint8_t(c - 1);
}

// A position-weighted byte sum that tells volumes apart in the file-list database.
int32_t WordSumHash(const QByteArray& S);
