/*
 * Turns schedule moments, file sizes and encoded file names into the texts shown to the user, and
 * reads time stamps and typed sizes back. Sizes take one of two paths: scaledSize writes a short
 * rounded figure, while FormatSizeWithUnit writes a grouped figure whose unit the caller may force
 * through Mode. Day words such as Today depend on the replaceable clock, and separators come from
 * the shared format settings. Parsers report bad input through their return value, 0 or the
 * caller's default.
 */
#include "filesystem/display_texts.h"

#include "filesystem/dir_entry.h"
#include "filesystem/file_list_entry.h"
#include "filesystem/file_time_compare.h"
#include "filesystem/name_suffixes.h"
#include "foundation/date_format.h"
#include "foundation/date_texts.h"
#include "foundation/format_settings.h"
#include "foundation/generic_texts.h"
#include "foundation/string_utils.h"

#include <atomic>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

std::atomic<TDisplayClock> displayClock{nullptr};

TDateTime now() {
    // The pointer is loaded once, so the one tested is the one called even if another thread swaps
    // the clock in between. With none set, local time is used.
    if (const TDisplayClock clock = displayClock.load()) return clock();
    return LocalNow();
}

QString pad(int value, int width) { return QString::number(value).rightJustified(width, u'0'); }

QString localNumber(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    text.replace(u'.', FormatSettings().DecimalSeparator);
    return text;
}

// Size / 2^Shift with Decimals (0 or 1) places, as localNumber writes it, in whole numbers: every
// copied file's log line holds a size, and the double's text costs far more than this. The tie
// goes up, as the double's fixed-point text rounds it. Sizes beyond a double's exact integers go
// the double's way.
QString scaledNumber(int64_t Size, int Shift, int Decimals) {
    // Below 2^53 the multiplication by 10 stays far inside 64 bits, and the text fits the 24
    // characters with room to spare.
    constexpr int64_t kExactLimit = int64_t(1) << 53;
    if (Size < 0 || Size >= kExactLimit || (Decimals != 0 && Decimals != 1))
        return localNumber(double(Size) / double(int64_t(1) << Shift), Decimals);
    const int64_t factor = Decimals == 1 ? 10 : 1;
    // Adding half a unit before the shift rounds to nearest. 1280 bytes with Shift 10 and one
    // decimal give (12800 + 512) >> 10 = 13, split below into 1 and 3.
    const int64_t rounded = (Size * factor + (int64_t(1) << (Shift - 1))) >> Shift;
    char16_t digits[24];
    int at = 24;
    int64_t whole = rounded / factor;
    if (Decimals == 1) {
        digits[--at] = char16_t(u'0' + rounded % 10);
        digits[--at] = FormatSettings().DecimalSeparator.unicode();
    }
    // Digits are filled in from the end of the buffer. The loop body runs at least once, so a
    // value below 1 keeps its leading zero: 100 bytes in kB give 0.1.
    do {
        digits[--at] = char16_t(u'0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    return QString(reinterpret_cast<const QChar*>(digits + at), 24 - at);
}

// The unit is picked from the unrounded size, so rounding never moves a figure on to the next
// unit. There is no byte unit here: small sizes, 0 included, come out in kB.
QString scaledSize(const QString& Separator, int64_t Size, int Decimals) {
    if (Size >= SizeTB) return scaledNumber(Size, 40, Decimals) + Separator + u"TB"_s;
    if (Size >= SizeGB) return scaledNumber(Size, 30, Decimals) + Separator + u"GB"_s;
    if (Size >= SizeMB) return scaledNumber(Size, 20, Decimals) + Separator + u"MB"_s;
    return scaledNumber(Size, 10, Decimals) + Separator + u"kB"_s;
}

}  // namespace

void SetDisplayTextsClock(TDisplayClock Clock) { displayClock.store(Clock); }

bool IsSpecialScheduleDate(TDateTime When) {
    return When == WaitingForAvailabilityDate || When == MonitoringFoldersDate || When == WaitingForLogOnDate ||
           When == WaitingForLogOffDate;
}

// These are the two special dates for which NextRunText shows the scheduler as off; the log-on and
// log-off dates keep their own text in that state.
bool IsWaitingScheduleDate(TDateTime When) {
    return When == WaitingForAvailabilityDate || When == MonitoringFoldersDate;
}

// Snaps a moment one second off a full minute onto that minute and drops the milliseconds. The
// minute may reach 60 without harm, since the sum carries it: 23:59:59 becomes 23 * 3600 + 60 * 60
// = 86400 seconds, the start of the next day.
bool NormalizeScheduleSeconds(TDateTime& When) {
    int h, m, s, ms;
    DecodeTime(When, h, m, s, ms);
    if (s == 59) {
        s = 0;
        ++m;
    } else if (s == 1) {
        s = 0;
    }
    // Whole seconds over 86400 in one division: the form in which the options string reads a
    // stored moment back, so that a normalised value survives a save and a load unchanged.
    const TDateTime rebuilt = (std::trunc(When) * 86400.0 + (h * 3600 + m * 60 + s)) / 86400.0;
    // An exact comparison, so a value that differs only by lost milliseconds or in its last bits
    // also counts as changed.
    const bool changed = rebuilt != When;
    When = rebuilt;
    return changed;
}

QString NextRunText(bool SchedulerOff, bool Html, bool SecondsFlag, TDateTime When) {
    if (When == WaitingForAvailabilityDate)
        return SchedulerOff ? u"Scheduler OFF"_s : u"Waiting For Availability"_s;
    if (When == MonitoringFoldersDate) return SchedulerOff ? u"Scheduler OFF"_s : u"Monitoring Folders"_s;
    if (When == WaitingForLogOnDate) return u"Waiting For Log-On"_s;
    if (When == WaitingForLogOffDate) return u"Waiting For Log-Off"_s;

    // The special dates are compared first, on the exact value passed in, because this step may
    // alter it. When is a copy, so the caller's moment stays as it was.
    NormalizeScheduleSeconds(When);
    // A day number up to 34999, 0 among them, yields an empty text.
    if (std::trunc(When) <= 34999) return QString();
    const TDateTime current = now();
    // Whole day numbers make the tests for today, tomorrow and yesterday follow the calendar, not
    // 24-hour distances.
    const double day = std::floor(When), today = std::floor(current);
    const QString fontOpen = u"<font color=\"#AA5500\">"_s;
    QString text = Html ? u"<html>"_s : QString();

    if (SchedulerOff) {
        // A moment already reached is not worth naming; only a future one is shown in brackets,
        // with its date left out when it falls today.
        if (current >= When) return u"Scheduler OFF"_s;
        text += u"Scheduler OFF ("_s;
        if (day != today) text += DateToStr(When) + u' ';
        if (Html) text += fontOpen;
        text += TimeToStrNoSeconds(false, When);
        if (Html) text += u"</font>"_s;
        return text + u')';
    }
    if (day == today)
        text += u"Today"_s;
    else if (day == today + 1)
        text += u"Tomorrow"_s;
    else if (day == today - 1)
        text += u"Yesterday"_s;
    else
        text += DateToStr(When);
    text += u", "_s;
    if (Html) text += fontOpen;
    return text + TimeToStrNoSeconds(SecondsFlag, When);
}

// The fields are written as decoded, without a zone conversion, so the closing Z is right only for
// a moment already in UTC. 7:08:09 on 5 March 2024 gives 2024-03-05T07-08-09Z.
QString DateTimeToHyphenStamp(TDateTime When) {
    int y, mo, d, h, mi, s, ms;
    DecodeDate(When, y, mo, d);
    DecodeTime(When, h, mi, s, ms);
    return pad(y, 4) + u'-' + pad(mo, 2) + u'-' + pad(d, 2) + u'T' + pad(h, 2) + u'-' + pad(mi, 2) + u'-' +
           pad(s, 2) + u'Z';
}

TDateTime ParseHTTPDateTime(const QByteArray& Text) {
    const qsizetype n = Text.size();
    // The length test also guards the access to Text[10]. Length 20 has whole seconds; 22 to 24
    // leave room for a point and one to three decimals, which are ignored. Other separators are
    // not checked, so stamps from DateTimeToHyphenStamp are read too.
    if ((n != 20 && n != 22 && n != 23 && n != 24) || !Text.endsWith('Z') || Text[10] != 'T') return 0;
    // Positions count from 1. A part that is no number becomes 0, which rejects the text when it
    // is the year, month or day.
    auto part = [&Text](int from, int length) {
        bool ok = false;
        const int v = Text.mid(from - 1, length).toInt(&ok);
        return ok ? v : 0;
    };
    const int y = part(1, 4), mo = part(6, 2), d = part(9, 2), h = part(12, 2), mi = part(15, 2), s = part(18, 2);
    if (y == 0 || mo == 0 || d == 0) return 0;
    TDateTime result = 0;
    if (!TryEncodeDateTime(y, mo, d, h, mi, s, 0, result)) return 0;
    return result;
}

QString FormatSizeWithUnit(bool BytesWord, int Mode, int64_t Size) {
    if (Size < 0) return u' ' + txtUnknown() + u' ';
    const uint32_t low = uint32_t(uint64_t(Size) & 0xFFFFFFFFu);
    const uint32_t high = uint32_t(uint64_t(Size) >> 32);
    // A negative Mode picks the unit by size: bytes below 1000000, kB below 1024000000, then MB
    // until the size reaches 9.99 times SizeGB. A non-zero high word means 4 GB or more, so the
    // low word alone no longer decides.
    if (Mode < 0) {
        if (high != 0 || low >= 1024000000u)
            Mode = double(Size) / SizeGB >= 9.99 ? 3 : 2;
        else if (low >= 1000000u)
            Mode = 1;
        else
            Mode = 0;
    }
    double value;
    QString unit;
    // Each value is in thousands of its unit, for the grouping below: 2048000 bytes in mode 1 give
    // 2048000 / 1024 / 1000 = 2, meaning 2000 kB. Modes above 3 are treated as bytes.
    switch (Mode) {
    case 3:
        value = double(Size) / SizeGB / 1000;
        unit = u" GB"_s;
        break;
    case 2:
        value = double(Size) / SizeGB * 1024 / 1000;
        unit = u" MB"_s;
        break;
    case 1:
        value = double(Size) / 1024 / 1000;
        unit = u" kB"_s;
        break;
    default:
        value = double(Size) / 1000;
        // Without the word, a byte count carries only blanks; SizeToStrBytes relies on the missing
        // B to know that it must add the unit.
        unit = BytesWord ? u" Bytes"_s : u"   "_s;
        break;
    }
    if (!std::isfinite(value)) return QString();
    QString text = Real48ToStrGrouped(value, 5, 3) + unit;
    // Below one thousand the whole part is 0, and cutting it with the point leaves the count
    // itself: 0.512 turns into 512.
    if (text.startsWith(u"0."_s)) text.remove(0, 2);
    while (text.trimmed().size() > 1 && text.startsWith(u'0')) text.remove(0, 1);
    return text;
}

QString SizeToStr(const QString& Separator, int64_t Size) {
    if (Size < 0) {
        // The most negative size has no positive counterpart; its magnitude is 8 EB all the same.
        const int64_t magnitude = Size == INT64_MIN ? INT64_MAX : -Size;
        // A negative size is written without the separator: -1536 gives a figure of 1.5 directly
        // followed by kB, after the minus sign.
        return u'-' + scaledSize(QString(), magnitude, 1);
    }
    return scaledSize(Separator, Size, 1);
}

QString SizeTextForWindows(int64_t Size) {
    if (Size < 0) return u' ' + txtUnknown() + u' ';
    if (Size < SizeKB) return QString::number(Size) + (Size == 1 ? u" byte"_s : u" bytes"_s);
    return scaledSize(u" "_s, Size, 1);
}

QString SizeToStrForStatistics(const QString& Separator, int64_t Size) { return scaledSize(Separator, Size, 0); }

QString SizeToStrWithoutB(int Mode, int64_t Size) {
    QString text = FormatSizeWithUnit(false, Mode, Size).trimmed();
    const qsizetype p = text.indexOf(u'B');
    if (p >= 0) text.remove(p, 1);
    return text;
}

QString SizeToStrBytes(int64_t Size) {
    QString text = FormatSizeWithUnit(false, -1, Size).trimmed();
    if (!text.contains(u'B')) text += u" Bytes"_s;
    return text;
}

// Reads a number with an optional K, M, G or T in either case; without a letter it counts as
// bytes. The letters are tried in that order, and the first one found is cut off with what follows
// it, so 1.5 MB leaves 1.5 to be multiplied by SizeMB.
int64_t StrToSizeWithUnit(const QString& Text, int64_t Default) {
    QString s = Text.toUpper();
    const struct {
        QChar letter;
        int64_t factor;
    } units[] = {{u'K', SizeKB}, {u'M', SizeMB}, {u'G', SizeGB}, {u'T', SizeTB}};
    int64_t factor = 1;
    for (const auto& u : units) {
        const qsizetype p = s.indexOf(u.letter);
        if (p >= 0) {
            factor = u.factor;
            s.remove(p, 10);
            break;
        }
    }
    s = s.trimmed();
    const TFormatSettings& fs = FormatSettings();
    // Thousand separators go before the decimal separator becomes a point. With a point for
    // thousands and a comma for decimals, 1.234,5 turns into 1234,5 and then 1234.5; the other
    // order would mix up the two points.
    s.remove(fs.ThousandSeparator);
    if (fs.DecimalSeparator != u'.') {
        if (s.contains(u'.')) return Default;
        s.replace(fs.DecimalSeparator, u'.');
    }
    bool ok = false;
    const double value = s.toDouble(&ok);
    if (!ok || s.isEmpty()) return Default;
    const double scaled = value * double(factor);
    // The limit lies just under 2^63, beyond which the cast to int64_t would be undefined. The
    // cast drops any fraction of a byte.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) return Default;
    return int64_t(scaled);
}

void DescribeMangledName(const QString& Name, TFileTime RefTime, bool& Matches, QString& Text, bool& KindIsMinusOne,
                         bool AnyVersions, bool Encoded, bool SemicolonVersions, int64_t Size) {
    DirType entry;
    bool placeholder = false;
    DemangleDirEntry(Name, entry, placeholder, AnyVersions, Encoded, SemicolonVersions);
    Text = entry.Name;
    if (entry.Time != 0) Text += u" - "_s + FileTimeToStr(entry.Time, true, false);
    // A new record starts with Size 1000, so that value is taken as no size found in the name and
    // adds no text.
    if (entry.Size >= 0 && entry.Size != 1000)
        Text += u" - "_s + u"Size"_s + u": "_s + FormatSizeWithUnit(true, -1, entry.Size);
    const uint32_t version = (entry.EncFlags2 & EncVersion) >> 16;
    if (SemicolonVersions && version != 0) Text += u';' + QString::number(version);
    // Both the decoded size and the decoded time must agree with the caller's file.
    Matches = entry.Size == Size && CompareFileTimes(entry.Time, RefTime, true) == 0;
    KindIsMinusOne = entry.Kind == -1;
}
