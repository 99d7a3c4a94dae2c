// The shared position readers and the quick readers of stored options strings.
#include "profile/options_string.h"
#include "profile/options_string_layout.h"
#include "profile/profile_unit_settings.h"

#include "filesystem/display_texts.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/ansi_strings.h"
#include "foundation/checkpoint_log.h"
#include "foundation/date_format.h"
#include "foundation/date_texts.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "foundation/settings_store.h"
#include "foundation/string_utils.h"
#include "foundation/url_pieces.h"
#include "foundation/xchars.h"
#include "platform/code_pages.h"

#include <QDateTime>
#include <cmath>

namespace {

// 9 May 2003: earlier last-run and next-run times are not shown.
constexpr TDateTime kFirstShownDay = 37750;

const QString kCredentialsBegin = QStringLiteral("{CRDB}");
const QString kCredentialsEnd = QStringLiteral("{CREN}");

// A quick reader met a string too short for its positions: noted, and the reader's empty answer
// is given instead.
bool LongEnough(const QByteArray& S, int needed, const char* reader) {
    if (S.size() >= needed) return true;
    CheckpointA(QByteArray("Options string too short for ") + reader + ": " + QByteArray::number(S.size()) +
                " characters, position " + QByteArray::number(needed) + " needed");
    return false;
}

// A string that ends before position 1168 gives a blank, code 32, and so counts as an old
// generation in the comparisons below.
uint8_t Generation(const QByteArray& S) { return options_layout::CodeAt(S, OptionsStringGenerationPos); }

// Bits count from 0 at the low end: code 74 is 64 + 8 + 2, so bits 1, 3 and 6 are set.
bool Bit(uint8_t code, int n) { return (code >> n) & 1; }

// Date text plus time text of the oldest layouts; false when the pair does not parse.
bool ParseDateAndTime(const QByteArray& dateText, const QByteArray& timeText, TDateTime& result) {
    // The caller's result is written only after both halves have parsed, so NextRunAt can pass the
    // same variable to a second try.
    TDateTime date = 0;
    try {
        date = StrToDateNumMonthA(TrimA(dateText));
    } catch (const Exception&) {
        return false;
    }
    TDateTime time = 0;
    if (!TryStrToTime(FromAnsi(TrimA(timeText)), time)) return false;
    result = CombineDateTime(date, time);
    return true;
}

}  // namespace

namespace options_layout {

uint8_t CodeAt(const QByteArray& S, int pos) {
    if (pos < 1 || pos > S.size()) return ' ';
    // The cast keeps codes above 127 positive, which the range test 128 to 131 in OptStrPackedFlag
    // depends on.
    return uint8_t(S[pos - 1]);
}

QByteArray Chars(const QByteArray& S, int pos, int len) {
    if (pos < 1 || pos > S.size()) return {};
    return S.mid(pos - 1, len);
}

bool YNAt(const QByteArray& S, int pos) { return YNToBoolA(Chars(S, pos, 1)); }

QByteArray TrimmedAt(const QByteArray& S, int pos, int len) { return TrimA(Chars(S, pos, len)); }

bool NumberAt(const QByteArray& S, int pos, int len, double& value) {
    const QByteArray text = RemoveSpacesA(Chars(S, pos, len));
    if (text.isEmpty()) return false;
    try {
        value = StrToFloatAnyA(text);
        // Infinity and not-a-number are refused, so LastRunAt does not take them for a time.
        return std::isfinite(value);
    } catch (const Exception&) {
        return false;
    }
}

// The order matters: the padding goes first, the generation then picks the decoding, and the
// credential markers are looked for in the decoded text.
QString BasePathAt(const QByteArray& S, int pos) {
    const QByteArray raw = TrimmedAt(S, pos, 255);
    QString path = CodeAt(S, OptionsStringGenerationPos) <= 32 ? FromAnsi(raw) : IniValueToWide(raw);
    path = UnscrambleURLCredentials(path);
    // On Windows a bare "C:" means the current folder of that drive; the backslash makes it the
    // root.
    if (path.size() == 2 && path[1] == u':') path += u'\\';
    return path;
}

// A missing generation reads as 32 and takes the five-character form. Older strings hold the date
// at 1026 to 1035 and the time at 1036 to 1045.
TDateTime NextRunAt(const QByteArray& S) {
    if (CodeAt(S, OptionsStringGenerationPos) >= 32) return XCharsToDateTime(Chars(S, 1026, 5), false);
    const QByteArray dateText = Chars(S, 1026, 10);
    QByteArray timeText = Chars(S, 1036, 10);
    TDateTime result = 0;
    if (ParseDateAndTime(dateText, timeText, result)) return result;
    // Times written without the full am/pm marker: "10:15:00 A", "10:15:00 a." and "10:15:00 a".
    const char ninth = timeText.size() >= 9 ? timeText[8] : '\0';
    // The field ends after ten characters, so a longer marker was cut and its rest is put back:
    // "10:15:00 A" gets "M", "9:15:00 a." gets "m." and "10:15:00 a" gets ".m.". A shorter text
    // yields a zero character, which matches none of the cases.
    const char tenth = timeText.size() >= 10 ? timeText[9] : '\0';
    if (tenth == 'A' || tenth == 'P') timeText = timeText.left(10) + "M";
    else if ((ninth == 'a' || ninth == 'p') && tenth == '.') timeText = timeText.left(10) + "m.";
    else if (tenth == 'a' || tenth == 'p') timeText = timeText.left(10) + ".m.";
    if (ParseDateAndTime(dateText, timeText, result)) return result;
    // Whole numbers are midnights: at 45000.6 this gives 45001, the coming midnight.
    return std::floor(LocalNow()) + 1;
}

// The number form is tried before the date text. The final 0 lies below kFirstShownDay, so the
// display readers show nothing for it.
TDateTime LastRunAt(const QByteArray& S) {
    double value = 0;
    if (NumberAt(S, 1088, 20, value)) return value;
    TDateTime date = 0;
    if (TryStrToDateTime(FromAnsi(TrimmedAt(S, 1088, 20)), date)) return date;
    return 0;
}

}  // namespace options_layout

using namespace options_layout;

QString UnscrambleURLCredentials(const QString& Path) {
    const qsizetype begin = Path.indexOf(kCredentialsBegin);
    const qsizetype end = Path.indexOf(kCredentialsEnd);
    if (begin < 0 || end < 0 || end < begin) return Path;
    const QString clear =
        UnscrambleWideWithLength(Path.mid(begin + kCredentialsBegin.size(), end - begin - kCredentialsBegin.size()));
    QString after = Path.mid(end + kCredentialsEnd.size(), 300);
    // The older separator between credentials and host.
    if (!after.isEmpty() && after[0] == QChar(255)) after.replace(0, 1, CredentialsMarker);
    return Path.left(begin) + clear + after;
}

QString OptStrLeftPath(const QByteArray& S) {
    // The path ends at 255, but its decoding depends on the generation, so the string must reach
    // 1168.
    if (!LongEnough(S, OptionsStringGenerationPos, "OptStrLeftPath")) return {};
    return BasePathAt(S, 1);
}

QString OptStrRightPath(const QByteArray& S) {
    if (!LongEnough(S, OptionsStringGenerationPos, "OptStrRightPath")) return {};
    return BasePathAt(S, 256);
}

void OptStrDirections(const QByteArray& S, bool& LeftToRight, bool& RightToLeft) {
    // Cleared first, so a string that is too short leaves neither direction set instead of the
    // caller's old values.
    LeftToRight = false;
    RightToLeft = false;
    if (!LongEnough(S, 1069, "OptStrDirections")) return;
    LeftToRight = YNAt(S, 1069);
    RightToLeft = YNAt(S, 1068);
}

TDateTime OptStrLastRun(const QByteArray& S) { return LastRunAt(S); }

TDateTime OptStrNextRun(const QByteArray& S) {
    if (!LongEnough(S, OptionsStringGenerationPos, "OptStrNextRun")) return 0;
    return NextRunAt(S);
}

QString OptStrLastRunText(const QByteArray& S) {
    const TDateTime lastRun = OptStrLastRun(S);
    if (lastRun <= kFirstShownDay) return {};
    return NextRunText(false, false, false, lastRun);
}

QString OptStrNextRunText(const QByteArray& S) {
    // A stored time is not shown for a profile that does not run automatically.
    if (!OptStrRunsAutomatically(S)) return {};
    const TDateTime nextRun = OptStrNextRun(S);
    // This also catches the 0 that OptStrNextRun gives for a string that is too short.
    if (nextRun <= kFirstShownDay) return {};
    return NextRunText(SchedulerConnectionWanted(), false, false, nextRun);
}

QString LastRunReportFor(const QString& ProfileName, const QByteArray& S) {
    // Without a last run the settings store is not read at all.
    if (OptStrLastRun(S) <= kFirstShownDay) return {};
    bool equalsEscaped = false;
    const QByteArray key = "rep_" + EscapeEqualsA(ProfileName, equalsEscaped);
    return QString::fromUtf8(ReadSettingAnsi(key, "Reports"));
}

QString OptStrLastSuccessText(const QByteArray& S) {
    const TDateTime success = OptStrLastSuccessDate(S);
    if (success <= kFirstShownDay) return {};
    // A success on the day of the last run adds nothing: 45000.2 and 45000.9 share day 45000 and
    // give no text, while a last run at 45001.1 does.
    if (std::floor(success) == std::floor(OptStrLastRun(S))) return {};
    return QStringLiteral("Last Success: ") + DateToStr(success);
}

TDateTime OptStrLastSuccessDate(const QByteArray& S) {
    if (!LongEnough(S, 1253, "OptStrLastSuccessDate")) return 0;
    return XCharsToDateTime(Chars(S, 1249, 5), false);
}

bool OptStrScheduledFlag(const QByteArray& S) {
    if (!LongEnough(S, 1024, "OptStrScheduledFlag")) return false;
    return YNAt(S, 1024);
}

bool OptStrFlag1072(const QByteArray& S) {
    if (!LongEnough(S, 1072, "OptStrFlag1072")) return false;
    // Just these two capitals count; unlike the Y/N test, other letters give false.
    const uint8_t c = CodeAt(S, 1072);
    return c == 'D' || c == 'J';
}

bool OptStrDisabledFlag(const QByteArray& S) {
    if (!LongEnough(S, OptionsStringGenerationPos, "OptStrDisabledFlag")) return false;
    // Bit 2 is consulted from generation 65, the letter A, onwards; earlier strings are never
    // reported as disabled.
    if (Generation(S) < 65) return false;
    return Bit(CodeAt(S, 1070), 2);
}

// Goes from the schedule flag at 1024 to the bits at 1360 and, above generation 62, those at 1256;
// the first yes decides. Strings too short give false without a checkpoint note.
bool OptStrRunsAutomatically(const QByteArray& S) {
    if (S.size() < 1024) return false;
    if (YNAt(S, 1024)) return true;
    if (S.size() < 1360) return false;
    const uint8_t c = CodeAt(S, 1360);
    // The letters must be tested before the bits: N is code 78, whose bit 1 is set, so it would
    // otherwise read as yes.
    if (c == 'J' || c == 'N') return YNAt(S, 1360);
    if (Bit(c, 0) || Bit(c, 1)) return true;
    if (Generation(S) > 62) return Bit(CodeAt(S, 1256), 0) || Bit(CodeAt(S, 1256), 1);
    return false;
}

bool OptStrFlag1360Bit0(const QByteArray& S) {
    if (S.size() < 1360 || OptStrDisabledFlag(S)) return false;
    const uint8_t c = CodeAt(S, 1360);
    // Below generation 58 a letter is the whole answer. J is code 74 with bit 0 clear, so the bit
    // test alone would turn that yes into a no.
    if (Generation(S) < 58) {
        if (c == 'J') return true;
        if (c == 'N') return false;
    }
    return Bit(c, 0);
}

bool OptStrFlag1360Bit1(const QByteArray& S) {
    // Unlike bit 0, this bit has no letter form to fall back on, so generations below 58 give
    // false.
    if (S.size() < 1360 || OptStrDisabledFlag(S) || Generation(S) < 58) return false;
    return Bit(CodeAt(S, 1360), 1);
}

bool OptStrOldFormatFlags(const QByteArray& S) {
    if (!LongEnough(S, 1792, "OptStrOldFormatFlags")) return false;
    // Applies up to generation 80, the letter P, and needs a yes at all three positions.
    return Generation(S) <= 80 && YNAt(S, 1792) && YNAt(S, 1791) && YNAt(S, 712);
}

bool OptStrPackedFlag(const QByteArray& S) {
    if (!LongEnough(S, 1793, "OptStrPackedFlag")) return false;
    if (Generation(S) > 84) return false;
    const uint8_t digit = CodeAt(S, 1793);
    if (digit < '1' || digit > '9') return false;
    const int code = CodeAt(S, 1175);
    // Turns the stored character back into a bit set. Code 97, for example, gives 97 - 65 = 32,
    // which is bit 5 alone, the bit tested next.
    const int flags = code <= 64 ? code - 34 : code - 65;
    if (!((flags >> 5) & 1)) return false;
    const uint8_t method = CodeAt(S, 1009);
    // Method codes 128 to 131 suffice by themselves; with another code the right path must not be
    // remote.
    return (method >= 128 && method <= 131) || !IsRemotePath(OptStrRightPath(S));
}
