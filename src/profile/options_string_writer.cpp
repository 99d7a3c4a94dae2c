// tSyncProfileBase::OptionsString: every stored setting at its fixed position of the options
// string. A value that does not fit its place is refused with the field's name instead of being
// cut or shifting the items behind it, so a stored string always reads back as written.
#include "profile/options_string.h"
#include "profile/sync_profile_base.h"

#include "filesystem/display_texts.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/ansi_strings.h"
#include "foundation/basics.h"
#include "foundation/format_settings.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "foundation/remote_path.h"
#include "foundation/string_utils.h"
#include "foundation/xchars.h"
#include "platform/code_pages.h"

#include <algorithm>
#include <cmath>

namespace {

// These are 1-based positions in the options string, as SetPos takes them. The items of block A
// fill 1 to 708 exactly, and block B ends at 1003, two places before block C. A width changed in
// one item therefore has to be balanced within the same block, or the next SetPos jumps over
// written characters or leaves a gap.
constexpr int kBlockB = 709;
constexpr int kBlockC = 1006;
constexpr int kBlockD = 1378;
constexpr int kBlockDMiddle = 1767;
// The width is cast to uint8_t on its way to FitWidthA, so 255 is the largest that a text place
// can have: 256 would arrive there as 0.
constexpr int kPathWidth = 255;
// Bytes of the UTF-8 form of the versions folder that the string has room for (49 + 80).
constexpr int kVersionsFolderBytes = 129;
// Written as MaxDate when no absolute end date applies: step 1 sets it when an age in days or
// hours is given, and the MaxDate item falls back to it for values above 999999.
constexpr TDateTime kWriterOpenEndDate = 109574;

// Treats every character up to code 32 as blank, so a path made of tabs, line ends and spaces
// counts as empty. Both loops stop when first meets last, which makes an empty or wholly blank
// text give an empty result.
QString CharsAbove32Trimmed(const QString& s) {
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && s[first].unicode() <= 32) ++first;
    while (last > first && s[last - 1].unicode() <= 32) --last;
    return s.mid(first, last - first);
}

// The largest value n XChars digits can hold.
int64_t XCharsLimit(int width) {
    // For width 2 this gives 224 * 224 - 1 = 50175, for width 3 it gives 11239423. Width 8, the
    // widest in use, gives about 6.3e18 and still fits int64_t; a ninth digit would overflow.
    int64_t limit = 1;
    for (int i = 0; i < width; ++i) limit *= 224;
    return limit - 1;
}

// Base-224 digits, least significant first; the caller has checked that the value fits.
QByteArray XDigits(int64_t value, int width) {
    // Adding 32 puts each digit in 32..255, so a stored number holds no control character, and
    // zero is written as blanks. Example: 300 in two digits is 300 % 224 = 76, then 1, so the
    // bytes are 108 and 33. A value too large would lose its upper digits here without a sign,
    // which is why the callers compare with XCharsLimit first.
    QByteArray out;
    for (int i = 0; i < width; ++i) {
        out.append(char(uint8_t(value % 224 + 32)));
        value /= 224;
    }
    return out;
}

// The first flag becomes 1, the second 2, the third 4 and so on, so {true, false, true} gives 5.
// The order in a caller's list is therefore part of the stored format: a flag inserted in the
// middle would change the meaning of those after it. More than eight flags do not fit the result.
uint8_t Bits(std::initializer_list<bool> flags) {
    uint8_t result = 0;
    int bit = 0;
    for (bool f : flags) {
        if (f) result |= uint8_t(1u << bit);
        ++bit;
    }
    return result;
}

// The string being built and its position counter (1-based), with the four appending steps and
// the encodings that know the field they store, so that a refusal can name it.
class TOptionsStringBuilder {
public:
    // The string has its full length from the start and the steps below overwrite it in place.
    // Places that are skipped, such as 1004 and 1005, thus stay blank without being written.
    TOptionsStringBuilder() : S(OptionsStringLength, ' ') {}

    int Pos() const { return P; }
    void SetPos(int pos) { P = pos; }
    QByteArray Result() const { return S; }

    // ---- The appending steps.

    void PutText(const QByteArray& s) {
        // An empty text would leave the position where it is and so move the later items forward
        // by the width of the missing one. It is treated as an error in the encoding, because an
        // empty setting has to arrive here already padded.
        if (s.isEmpty()) throw ERangeError(QStringLiteral("Range check error"));
        CheckRoom(int(s.size()));
        S.replace(P - 1, s.size(), s);
        P += int(s.size());
    }
    void PutWidth(const QByteArray& s, int width) {
        CheckRoom(width);
        // The position moves by the whole width even when the text is shorter, and the rest keeps
        // the blanks from the constructor. Unlike PutText this accepts an empty text. A longer one
        // would be cut without notice, so the caller must have checked the length, as
        // OptionsString does for the versions folder.
        const QByteArray part = s.left(width);
        S.replace(P - 1, part.size(), part);
        P += width;
    }
    void PutYN(bool b) { PutChar(b ? 'Y' : 'N'); }
    void PutChar(char c) {
        CheckRoom(1);
        S[P - 1] = c;
        ++P;
    }

    // ---- Encodings.

    // value + k as one character.
    void Code(const char* field, int64_t value, int k) {
        // The sum is made in 64 bits so that a large value cannot wrap into the valid range. With
        // k = 32 the values -31..223 are accepted, and 50 is stored as byte 82. Code 0 is refused
        // too, since the finished string has its zero bytes replaced by blanks and the value would
        // be lost.
        const int64_t code = value + k;
        if (code < 1 || code > 255)
            throw EOptionsValueTooLarge(QString::fromLatin1(field),
                                        QStringLiteral("the value %1 lies outside %2..%3").arg(value).arg(1 - k).arg(255 - k));
        PutChar(char(uint8_t(code)));
    }
    // With base 32 the lists leave the sixth flag (value 32) as false, because 32 + 32 would carry
    // into the place of the seventh flag. With base 48 the fifth and sixth stay free for the same
    // reason. Base 65 overlaps the bits anyway, so there all seven flags may be used, but the base
    // must be subtracted before the bits are tested. No sum is checked here.
    void Flags(uint8_t base, uint8_t bits) { PutChar(char(uint8_t(base + bits))); }
    void Decimal(const char* field, int64_t value, int width, bool leftAligned) {
        // A minus sign takes one of the places, so a width of 4 holds -999..9999. The justified
        // text has exactly the given width, which keeps the items behind it in position.
        const QByteArray text = Int64ToStrA(value);
        if (text.size() > width) throw TooWide(field, text, width);
        PutText(leftAligned ? text.leftJustified(width, ' ') : text.rightJustified(width, ' '));
    }
    void Fraction(const char* field, double value, int width, int decimals) {
        // No padding is added here: PutText moves on by the length of the text, so the formatting
        // call has to deliver the full width itself. Large values grow beyond the width, and they
        // are refused instead of cut.
        const QByteArray text = FloatToAnsiStrLocal(value, width, decimals);
        if (text.size() > width) throw TooWide(field, text, width);
        PutText(text);
    }
    void XInt(const char* field, int64_t value, int width) {
        // Negative values have no digit form, so a caller with a signed setting has to shift it
        // first, as the time zone offsets do by adding 2000. The message then shows the shifted
        // value.
        if (value < 0 || value > XCharsLimit(width))
            throw EOptionsValueTooLarge(QString::fromLatin1(field),
                                        QStringLiteral("the value %1 lies outside 0..%2").arg(value).arg(XCharsLimit(width)));
        PutText(XDigits(value, width));
    }
    // A date-time. The reader takes a stored number below 5,000,000,000 as seconds (the form
    // older versions wrote) and anything above as tenths of seconds, so a moment before late 1915,
    // whose tenths would fall below that line, is stored in seconds: it then reads back to the
    // same second instead of a time ten times as far from 1899.
    void XDate(const char* field, TDateTime value) {
        // The range check comes first because both branches convert to int64_t. Example: 1.5 is
        // 1296000 tenths, below the line, so 129600 seconds are stored; 45000.5 gives 38880432000
        // tenths and is stored as such. In the seconds branch the added 0.001 keeps a whole second
        // that floating point left just below its value from being rounded down by one.
        CheckXDate(field, value);
        if (value * 864000.0 < double(kXDateSecondsBelow)) {
            PutText(XDigits(int64_t(std::floor(value * 86400.0 + 0.001)), 5));
            return;
        }
        PutText(WholeSecondsInTenths(value));
    }
    // A duration: always read as tenths of seconds.
    void XSpan(const char* field, TDateTime value) {
        // Durations and times of day are small numbers that XDate would write in seconds. One hour
        // is stored here as 36000, where XDate would store 3600, so the two methods must not be
        // exchanged for a field.
        CheckXDate(field, value);
        PutText(WholeSecondsInTenths(value));
    }
    // An enumeration ordinal too large for the bits it is stored in.
    void CheckOrdinal(const char* field, int value, int maximum) {
        // This writes nothing; the ordinal goes into the Flags call that follows. Without the
        // check a value of 4 in a two-bit place would spill into the neighbouring bits and change
        // other settings.
        if (value > maximum)
            throw EOptionsValueTooLarge(QString::fromLatin1(field),
                                        QStringLiteral("the value %1 lies outside 0..%2").arg(value).arg(maximum));
    }
    void XTime(bool used, TDateTime value) { PutText(TimeToXChars(used, value)); }
    void Text8(const QByteArray& s, int width) { PutText(FitWidthA(s, uint8_t(width))); }
    // INI text; a text whose escaped form does not fit is refused rather than cut (a cut could
    // also split an escape).
    void IniText(const char* field, const QString& s, int width, bool /*isPath*/) {
        // The bytes of the escaped form count against the width, not the characters of s, so a
        // text with fewer characters than the field has places can still be refused.
        QByteArray r;
        WideToIniValue(s, width, r);
        if (r.size() > width) throw TooLong(field, r.size(), width);
        // The reader trims the place before unescaping: a text that would come back otherwise
        // (blanks or control characters at an end) is refused rather than changed silently.
        if (IniValueToWide(TrimA(r)) != s)
            throw EOptionsValueTooLarge(QString::fromLatin1(field), QStringLiteral("the text cannot be stored as it is"));
        PutText(FitWidthA(r, uint8_t(width)));
    }
    // A text scrambled into its place. The reader keeps m characters and trims blanks and control
    // characters from both ends, so a text that would not come back exactly is refused: a password
    // cut or trimmed silently would later be used as one nobody typed.
    void Scrambled(const char* field, const QByteArray& s, int m, int n) {
        // m is the number of characters the text may have, n the number of bytes it takes in the
        // string; in the calls below n is m + 1.
        CheckReadsBack(field, s, m);
        ScrambledUnchecked(s, m, n);
    }
    void ScrambledIni(const char* field, const QString& s, int m, int n) {
        QByteArray r;
        // The length and the ends are checked on the escaped form, since that is what gets
        // scrambled. Because blanks at the ends of it have been refused by then, the comparison
        // after it needs no trimming and catches characters that escaping cannot carry.
        WideToIniValue(s, m, r);
        CheckReadsBack(field, r, m);
        if (IniValueToWide(r) != s)
            throw EOptionsValueTooLarge(QString::fromLatin1(field),
                                        QStringLiteral("the text cannot be stored as it is"));
        ScrambledUnchecked(r, m, n);
    }
    // For a copy no current reader takes back (the side key holds the value).
    void ScrambledUnchecked(const QByteArray& s, int m, int n) {
        // The text is brought to m characters before scrambling, so the padding is scrambled with
        // it. It has to be unscrambled first and trimmed afterwards; trimming the stored bytes
        // would damage them.
        PutText(FitWidthA(ScrambleSquare(FitWidthA(s, uint8_t(m)), false), uint8_t(n)));
    }
    void Letter(const char* field, int32_t value, int32_t marker, int32_t minimum) {
        // A value up to the minimum counts as not set and becomes a blank. Otherwise the marker
        // bits are mixed in by or, not added: 5 with marker 64 becomes 69, and 4 with marker 1
        // becomes 5.
        if (value <= minimum) {
            PutChar(' ');
            return;
        }
        const int32_t code = value | marker;
        if (code > 255)
            throw EOptionsValueTooLarge(QString::fromLatin1(field),
                                        QStringLiteral("the value %1 does not fit one character").arg(value));
        PutChar(char(uint8_t(code)));
    }

private:
    static constexpr int64_t kXDateSecondsBelow = 5'000'000'000;
    // The reader rounds stored tenths to the nearest second; storing that second already makes a
    // value with a fraction of a second read back and write again unchanged.
    static QByteArray WholeSecondsInTenths(TDateTime value) {
        // Rounding to the second comes before the multiplication by 10, so the last tenth is zero:
        // 10.6 seconds become 11 seconds and are stored as 110.
        return XDigits(int64_t(std::llround(value * 86400.0)) * 10, 5);
    }
    static void CheckXDate(const char* field, TDateTime value) {
        // Written as a negated comparison so that a NaN is refused along with negative values. The
        // floating-point test against the limit has to come before llround, which must not get a
        // number outside its range; the second test catches a value that passes the limit only by
        // being rounded up. Five digits reach to about day 652719.
        if (!(value >= 0) || value * 864000.0 > double(XCharsLimit(5)) ||
            std::llround(value * 86400.0) * 10 > XCharsLimit(5))
            throw EOptionsValueTooLarge(QString::fromLatin1(field),
                                        QStringLiteral("the date-time %1 cannot be stored").arg(value));
    }
    static void CheckReadsBack(const char* field, const QByteArray& s, int m) {
        // The length is tested before the ends so that the message names the first thing to
        // correct. An empty text passes both tests and is stored as padding.
        if (s.size() > m)
            throw EOptionsValueTooLarge(QString::fromLatin1(field),
                                        QStringLiteral("the text needs %1 characters, the field has %2").arg(s.size()).arg(m));
        if (TrimA(s) != s)
            throw EOptionsValueTooLarge(QString::fromLatin1(field),
                                        QStringLiteral("a blank or control character at the start or end of the text "
                                                       "cannot be stored"));
    }
    void CheckRoom(int width) const {
        // P + width - 1 is the last place the item would take. After the final item P stands one
        // behind the end, which is allowed as long as nothing more is written.
        if (P < 1 || P + width - 1 > S.size()) throw ERangeError(QStringLiteral("Range check error"));
    }
    static EOptionsValueTooLarge TooWide(const char* field, const QByteArray& text, int width) {
        return EOptionsValueTooLarge(QString::fromLatin1(field),
                                     QStringLiteral("%1 needs %2 characters, the field has %3")
                                         .arg(QString::fromLatin1(text.trimmed()))
                                         .arg(text.trimmed().size())
                                         .arg(width));
    }
    static EOptionsValueTooLarge TooLong(const char* field, qsizetype size, int width) {
        return EOptionsValueTooLarge(QString::fromLatin1(field),
                                     QStringLiteral("the stored form needs %1 bytes, the field has %2").arg(size).arg(width));
    }

    QByteArray S;
    int P = 1;
};

// A base path as stored: credentials of a remote path scrambled between the markers when asked.
// The reader takes the first pair of markers it meets for the scrambled credentials, so a path
// that holds a marker text itself (a password with "{CREN}" in it) would read back as another
// path: it is refused, naming the field, rather than stored.
QString StoredBasePath(const char* field, const QString& path, bool encryptPassword) {
    QString stored = path;
    // What the reader gives back: the credentials in clear ahead of the credentials marker.
    QString readBack = path;
    // A local path, a remote path without credentials, or a call without encryption leaves stored
    // equal to path. Such a path still goes through the comparison at the end, because a marker
    // text in it would be taken for scrambled credentials all the same.
    if (encryptPassword && IsRemotePath(path)) {
        QString credentials;
        QString rest;
        SplitCredentialsFromURL(path, credentials, rest);
        if (!credentials.isEmpty()) {
            if (!SecretIsStorable(credentials))
                throw EOptionsValueTooLarge(QString::fromLatin1(field),
                                            QStringLiteral("the user name or password holds a broken character (half "
                                                           "of a UTF-16 surrogate pair) and cannot be stored as it is"));
            // The scrambled text with its two markers takes the place the credentials had in the
            // URL. The markers alone add twelve characters, which count against the 255 bytes of
            // the path, so a path that fits in clear may be refused when its credentials are
            // scrambled.
            stored = InsertCredentialsIntoURL(
                rest, QStringLiteral("{CRDB}") + ScrambleWideWithLength(credentials, false) + QStringLiteral("{CREN}"));
            // Built by the same call as the stored form, so that the comparison below sees what
            // the scrambling did and not a difference that comes from splitting and joining the
            // URL.
            readBack = InsertCredentialsIntoURL(rest, credentials);
        }
    }
    if (UnscrambleURLCredentials(stored) != readBack)
        throw EOptionsValueTooLarge(QString::fromLatin1(field),
                                    QStringLiteral("the path holds a credentials marker and cannot be stored as it is"));
    return stored;
}

}  // namespace

// Works in order: settle the fields, write the blocks, check the position, then finish the bytes.
// It is not a plain getter, as step 1 changes the object. Values that do not fit raise an
// exception, and so does a wrong position; in that case the changes of step 1 remain, while
// LastOptionsString keeps its former value.
QByteArray tSyncProfileBase::OptionsString(bool EncryptPassword) {
    // ---- 1. Normalise; these changes stay in the object.
    if (!OverrideRecipients.isEmpty() && !OverrideRecipients.contains('@')) OverrideRecipients.clear();
    // The mirror flags were set for the present run and must not be saved as settings, so they are
    // cleared before the items that write them. Resetting the marker keeps a later call from
    // clearing them again after they have been set on purpose.
    if (ThisRunExactMirror) {
        ExactMirrorDeletes = false;
        ExactMirrorOverwritesNewerFiles = false;
        ThisRunExactMirror = false;
    }
    if (ThisRunL2RDisabled) {
        // A direction switched off for the present run is switched on again, so that the stored
        // profile keeps it. The same is done for the other direction below.
        LeftToRight = true;
        ThisRunL2RDisabled = false;
    }
    if (ThisRunR2LDisabled) {
        RightToLeft = true;
        ThisRunR2LDisabled = false;
    }
    // The test looks at the trimmed text, but the path itself is not trimmed. A path with a blank
    // at an end keeps it and is refused later by IniText.
    if (CharsAbove32Trimmed(StoredLeftPath).isEmpty()) StoredLeftPath = QStringLiteral("Not specified");
    if (CharsAbove32Trimmed(StoredRightPath).isEmpty()) StoredRightPath = QStringLiteral("Not specified");
    // The user-name and password slots serve either the network connection or the proxy.
    if (IsRemotePath(StoredLeftPath) && LeftFTPSettings.ProxyType > 0) Connection1.MakeConnection = false;
    // This has to happen before the blocks are written: MakeConnection decides there both for the
    // user name and, much further on, for the password which of the two owners fills the shared
    // place.
    if (IsRemotePath(StoredRightPath) && RightFTPSettings.ProxyType > 0) Connection2.MakeConnection = false;
    // 365000, 0 and 0 together mean that no age limit is set. As soon as one of them differs, the
    // absolute dates are reset, so the string does not hold both an age and a date range.
    if (FromDaysOld != 365000 || ToDaysOld != 0 || HoursOld != 0) {
        MinDate = 0;
        MaxDate = kWriterOpenEndDate;
    }
    if (RightFTPSettings.CertificateName.isEmpty()) RightFTPSettings.CertificateName = "none";
    // The schedule values are settled in the object before they are written, so the fields and the
    // stored digits come from the same numbers.
    NormalizeScheduleSeconds(NextDateTime);
    NormalizeScheduleSeconds(NextFullRun);
    NormalizeScheduleSeconds(OrigTimeOfDay);
    NormalizeScheduleSeconds(TimeWindow.MinTime);
    NormalizeScheduleSeconds(TimeWindow.MaxTime);
    NormalizeScheduleSeconds(DeletionDelay);
    NormalizeScheduleSeconds(OVDeletionDelay);

    // The length is measured in UTF-8 bytes because the text is cut at byte 49 into two places.
    // The cut may fall inside a character, so the two parts can be decoded only after being
    // joined.
    const QByteArray versionsFolder = StoredVersionsFolder.toUtf8();
    if (versionsFolder.size() > kVersionsFolderBytes)
        throw EOptionsValueTooLarge(QStringLiteral("StoredVersionsFolder"),
                                    QStringLiteral("the folder needs %1 bytes, the field has %2")
                                        .arg(versionsFolder.size())
                                        .arg(kVersionsFolderBytes));

    TOptionsStringBuilder b;
    TFTPSettings& L = LeftFTPSettings;
    TFTPSettings& R = RightFTPSettings;

    // ---- 2. Block A.
    b.IniText("StoredLeftPath", StoredBasePath("StoredLeftPath", StoredLeftPath, EncryptPassword), kPathWidth, true);
    b.IniText("StoredRightPath", StoredBasePath("StoredRightPath", StoredRightPath, EncryptPassword), kPathWidth, true);
    // One place serves two owners. The connection's name is escaped first, the proxy user is
    // stored as its bytes, so the Y or N written for Connection1.MakeConnection in block C is
    // needed to tell which form it is.
    if (Connection1.MakeConnection) b.ScrambledIni("Connection1.Username", Connection1.Username, 48, 49);
    else b.Scrambled("LeftFTPSettings.ProxyUser", L.ProxyUser, 48, 49);
    if (Connection2.MakeConnection) b.ScrambledIni("Connection2.Username", Connection2.Username, 48, 49);
    else b.Scrambled("RightFTPSettings.ProxyUser", R.ProxyUser, 48, 49);
    b.Code("CPStrategy", CPStrategy, 32);
    b.Code("NewCPInterval", NewCPInterval, 32);
    b.CheckOrdinal("RemoveCheckpoints", RemoveCheckpoints, 3);
    // The ordinal takes the bits 8 and 16, and the last flag goes to 64, leaving out 32 because
    // that is the base. The largest result is 32 + 7 + 24 + 64 = 127.
    b.Flags(32, uint8_t(Bits({CompleteCopyIf, RemoveOldIncrementals, BuildAllIncrementalsAgainstCheckpoints}) +
                        RemoveCheckpoints * 8 + (KeepOnlyXIfAllBlocksChange ? 64 : 0)));
    b.Code("CompleteCopyThreshold", CompleteCopyThreshold, 32);
    b.XInt("RemoveIncrementalsOlderThanDays", RemoveIncrementalsOlderThanDays, 3);
    // Adding 2000 makes offsets west of UTC storable: -720 becomes 1280, which is the digits 160,
    // 5, 0 and thus the bytes 192, 37, 32. An offset below -2000 is refused.
    b.XInt("RightFTPSettings.SettingTimezoneOffsetMinutes", int64_t(R.SettingTimezoneOffsetMinutes) + 2000, 3);
    b.XDate("LeftFTPSettings.LastTimezoneDetectedAt", L.LastTimezoneDetectedAt);
    b.XDate("RightFTPSettings.LastTimezoneDetectedAt", R.LastTimezoneDetectedAt);
    // The second part of the folder, from byte 50 on; the first 49 bytes go into block C. A folder
    // of 60 bytes leaves 11 here followed by 69 blanks, and one of up to 49 bytes leaves the whole
    // place blank.
    b.PutWidth(versionsFolder.mid(49), 80);

    // ---- Block B.
    b.SetPos(kBlockB);
    b.PutYN(NoEmail);
    b.PutYN(NoLogFileAttach);
    b.PutYN(EmailOnlyWhenError);
    b.PutYN(PartialFileUpdating);
    b.PutYN(UseRemoteMD5Service);
    b.PutYN(PartialFastMode);
    b.IniText("Connection1.NetworkPath", Connection1.NetworkPath, 100, true);
    b.IniText("Connection2.NetworkPath", Connection2.NetworkPath, 100, true);
    b.PutYN(DoRunAsUser);
    b.IniText("TargetDomain", TargetDomain, 32, false);
    b.XDate("TargetDate", TargetDate);
    // The level takes the four lowest bits, so anything above 9 is stored as 9 instead of reaching
    // the flag at 16.
    b.Flags(32, uint8_t(std::min<int>(SSHOpt.CompressionLevel, 9) + (SSHOpt.AutoAdjustCiphers ? 16 : 0) +
                        (SSHOpt.AutoAdjustTransferBlock ? 64 : 0)));
    b.XInt("SSHOpt.EncryptionAlgorithms", SSHOpt.EncryptionAlgorithms, 5);
    b.XInt("SSHOpt.DownloadBlockSize", SSHOpt.DownloadBlockSize, 3);
    b.XInt("SSHOpt.UploadBlockSize", SSHOpt.UploadBlockSize, 3);
    b.Text8(R.CertificateName, 20);
    // The offset 132 gives room for negative settings: -131..123 can be stored, and 50 becomes
    // byte 182.
    b.Code("WarnDeleting", WarnDeleting, 132);
    b.PutYN(WarnDeletingFolder);
    b.Code("WarnDeletingFolderPerc", WarnDeletingFolderPerc, 132);
    b.Decimal("MaxSecondsDiff", MaxSecondsDiff, 5, false);
    b.PutYN(HandleMissedJobs);
    b.XSpan("OrigTimeOfDay", OrigTimeOfDay);
    b.Decimal("RandomDelay", RandomDelay, 5, false);

    // ---- Block C (1004-1005 stay blank).
    b.SetPos(kBlockC);
    b.Code("LeftFTPSettings.SSHAuth", L.SSHAuth, 32);
    b.Code("RightFTPSettings.SSHAuth", R.SSHAuth, 32);
    b.Code("LeftFTPSettings.FTPMethod", L.FTPMethod, 128);
    b.Code("RightFTPSettings.FTPMethod", R.FTPMethod, 128);
    b.Code("LeftFTPSettings.FTPSetTimestamp", L.FTPSetTimestamp, 48);
    b.Code("RightFTPSettings.FTPSetTimestamp", R.FTPSetTimestamp, 48);
    b.PutYN(Monthly);
    b.PutYN(L.AbsolutePath);
    b.PutYN(R.AbsolutePath);
    // Hours are stored as whole seconds, so 1.5 becomes 5400. Six places end at 999999 seconds, a
    // little under 278 hours; more than that is refused.
    b.Decimal("HoursOld", int64_t(std::round(HoursOld * 3600)), 6, false);
    b.PutYN(IgnoreSmallTimeDifferences);
    b.PutYN(IgnoreExactHourDifferences);
    // A number outside 0..59 is replaced by 0 here and does not stop the saving.
    b.Code("Secs", Secs >= 0 && Secs <= 59 ? Secs : 0, 32);
    b.PutYN(ScheduledNormally);
    b.PutYN(RepeatAfter);
    b.XDate("NextDateTime", NextDateTime);
    b.PutChar(' ');
    b.Flags(32, ExcludeMasksIgnoreTotally ? 1 : 0);
    b.Decimal("MaxPackageSize", MaxPackageSize, 13, true);
    b.Decimal("Days", Days, 4, false);
    b.Decimal("Hours", Hours, 4, false);
    b.Decimal("Mins", Mins, 4, false);
    // K and J both mean that the check is on, K with the second comparison. With the check off N
    // is written, whatever CompareAgainDuringCopying says.
    b.PutChar(CheckExistenceDuringCopying ? (CompareAgainDuringCopying ? 'K' : 'J') : 'N');
    b.Flags(32, uint8_t(Bits({DontTimestampZIPs, ReplaceZIPPackages, TimeWindow.IgnoreOnWeekends, UseTargetDate,
                              UseDBPaths, false, DBPathsVerified})));
    b.PutYN(DatabaseSafe);
    // Wait is stored inverted, so that a blank, which is 32 with no bit set, means waiting.
    // CheckFreeSpace and RealTimeIgnoreTempFiles are handled the same way further down.
    b.Flags(32, uint8_t(Bits({Remove12Versioning, TolerateDisconnections, !Wait, RemoveParenthesizedVersions,
                              UseCheckboxesInPreview, false, IntervalIsIdleTimeBetweenRuns})));
    b.Decimal("WaitMinutes", WaitMinutes, 4, false);
    b.PutYN(Subfolders);
    b.PutYN(AlwaysUnattended);
    b.PutYN(RightToLeft);
    b.PutYN(LeftToRight);
    b.Flags(32, uint8_t(Bits({DetectMovedFiles, DetectRenamedFiles, Disabled, EmailAlways, DeleteNonMatchingFilters,
                              false, !CheckFreeSpace})));
    b.PutYN(UseSubfolderSelection);
    // Two settings share one letter: J for both, D for deleting alone, F for overwriting newer
    // files alone, N for neither.
    b.PutChar(ExactMirrorDeletes ? (ExactMirrorOverwritesNewerFiles ? 'J' : 'D')
                                 : (ExactMirrorOverwritesNewerFiles ? 'F' : 'N'));
    b.Flags(32, uint8_t(Bits({CreateEmptyFolders, UA_OverwriteReadOnly, UA_OverwriteLarger, UA_OverwriteNewer,
                              UA_DeleteFiles, false, RealtimeFolderMode})));
    b.XInt("RightFTPSettings.CacheControlSeconds", R.CacheControlSeconds, 4);
    b.XInt("CopyOnly", CopyOnly, 3);
    b.Code("MaxBothNewPercentage", MaxBothNewPercentage % 200, 32);
    b.PutYN(StoredUseWindowsAPIForProfile);
    b.PutChar(LeftDriveCheckedForUSB);
    b.PutChar(RightDriveCheckedForUSB);
    b.PutYN(NoDriveMissingEmail);
    b.CheckOrdinal("EmailFilesOverride", EmailFilesOverride, cbGrayed);
    // Subtracting from 2 stores the state 2 as no bits, 1 as 4 and 0 as 8. A larger ordinal would
    // make the term negative and disturb the other bits, hence the check before it.
    b.Flags(48, uint8_t(Bits({RestrictLeftToRight, RestrictRightToLeft}) + (2 - EmailFilesOverride) * 4 +
                        (AddRecipients ? 64 : 0)));
    b.Flags(48, uint8_t(Bits({CacheDestination, DoubleCheckCacheHoles, CacheSource, HasSeparateNameForDatabase, false,
                              false, DBReadOnly})));
    b.Fraction("LastRun", LastRun, 20, 10);
    b.PutYN(RecycleOverwrittenFiles);
    b.PutYN(RecycleDeletedFiles);
    b.PutYN(HiddenFiles);
    b.PutYN(HiddenFolders);
    b.PutYN(MultipleVersions);
    b.Decimal("MaxVersions", MaxVersions, 4, false);
    b.PutYN(UseVersionsFolder);
    b.PutYN(OlderSubfolder);
    b.PutWidth(versionsFolder.left(49), 49);
    b.PutChar(OptionsStringGeneration);
    b.XTime(true, TimeWindow.MinTime);
    b.XTime(true, TimeWindow.MaxTime);
    // All seven flags are in use, including the one worth 32, so the character runs from 65 to 192
    // and has to be read by subtracting 65.
    b.Flags(65, Bits({AlwaysAppend, TimeWindow.Enabled, TimeWindow.InterruptRunning, LargerMeansNewer, CleanUpVersions,
                      AutoResume, MangleUTC}));
    // Clamping to 0..100 keeps the code within 32..132, so this item and the next cannot be
    // refused.
    b.Code("RefreshCacheEvery", std::clamp(RefreshCacheEvery, 0, 100), 32);
    b.Code("CacheNotRefreshedCounter", std::clamp(CacheNotRefreshedCounter, 0, 100), 32);
    b.Letter("SecurityFlag2", SecurityFlag2, 32, 0);
    b.Flags(65, Bits({HTMLParseAll, HTMLHEAD, HTMLPreciseData, HTMLPreferLocalCopy, HTMLAvoidDynamic,
                      HTMLDownloadIndexPages, HTMLAssumeLocalFilesExist}));
    b.XInt("HTMLParseLimit", HTMLParseLimit, 3);
    // Both command numbers share one character, the left one in the low four bits. The sum may be
    // 223 at most: left 15 with right 13 gives 223 and byte 255, while a right number of 14
    // already gives 224 and is refused whatever the left one is. That is why the message names the
    // right side.
    b.Code("RightFTPSettings.FTPCommandNumber", L.FTPCommandNumber % 16 + 16 * (R.FTPCommandNumber % 16), 32);
    b.CheckOrdinal("HTMLAboveBaseFolder", HTMLAboveBaseFolder, 3);
    b.CheckOrdinal("HTMLOtherDomains", HTMLOtherDomains, 3);
    b.Flags(32, uint8_t(HTMLAboveBaseFolder + HTMLOtherDomains * 4 + (DelayDeletions ? 64 : 0)));
    b.Code("SizeUnit", std::min(std::abs(SizeUnit), 9), 48);
    // The arrays are used from index 1. An unused time still writes its place, so the items behind
    // it do not move.
    for (int k = 1; k <= 4; ++k) b.XTime(UseAdditionalTimes[k], AdditionalTimes[k]);
    b.Code("SSHOpt.KeyExchangeAlgorithms", SSHOpt.KeyExchangeAlgorithms, 32);
    b.XInt("SSHOpt.PublicKeyAlgorithms", SSHOpt.PublicKeyAlgorithms, 2);
    b.XInt("SSHOpt.MACAlgorithms", SSHOpt.MACAlgorithms, 2);
    b.XInt("SSHOpt.SFTPBufferSize", SSHOpt.SFTPBufferSize, 4);
    b.XInt("SSHOpt.PipelineLength", SSHOpt.PipelineLength, 2);
    b.Code("RealTimeDeletionsSafetyDelay", RealTimeDeletionsSafetyDelay, 32);
    b.XInt("MaximumReruns", MaximumReruns, 3);
    b.PutYN(Connection1.Reconnect);
    b.PutYN(Connection2.Reconnect);
    b.PutYN(Connection1.Disconnect);
    b.PutYN(Connection2.Disconnect);
    b.PutYN(Connection1.MakeConnection);
    b.PutYN(Connection2.MakeConnection);
    b.Text8(ToAnsi(MustBeVol), 30);
    b.XDate("LastRunNoError", LastRunNoError);
    b.PutYN(ZipDirectlyToDest);
    b.PutYN(CheckDestWriteable);
    b.Flags(32, Bits({CheckNetwork, MonitorChanges, RunCompletelyOnce, UseMinimumPause, EmailIfNothing, false,
                      RealTimeDeletions}));
    // The remainder keeps hours and minutes within 0..223, exactly what one character with offset
    // 32 can hold.
    b.Code("PauseHours", PauseHours % 224, 32);
    b.Code("PauseMinutes", PauseMinutes % 224, 32);
    b.Code("UnattendedDeleteMaxPercent", UnattendedDeleteMaxPercent, 97);
    b.PutYN(UnzipAll);
    b.Flags(32, Bits({AttributeComparison, ExtendedAttributeComparison, EnforceHardLinks, TakeOwnershipAllowed,
                      DetectHardLinks, false, IgnoreGlobalLimits}));
    b.Code("LeftFTPSettings.SecurityMode", L.SecurityMode, 48);
    b.Code("LeftFTPSettings.SSLVersion", L.SSLVersion, 48);
    b.Code("LeftFTPSettings.SSLAuthCmd", L.SSLAuthCmd, 48);
    b.Code("RightFTPSettings.SecurityMode", R.SecurityMode, 48);
    b.Code("RightFTPSettings.SSLVersion", R.SSLVersion, 48);
    b.Code("RightFTPSettings.SSLAuthCmd", R.SSLAuthCmd, 48);
    b.Letter("SharesFlag", SharesFlag, 1, 2);
    // A fixed N keeps this place filled, so that the items after it stay where they are.
    b.PutYN(false);
    b.PutYN(UnattendedSpecialWarnings);
    b.Flags(48, Bits({RetryFileList, RetryProfile, InfiniteReruns, ContinueAfterInterimIncomplete, false, false,
                      RealTimeRenames}));
    b.Decimal("RetryAfterSeconds", RetryAfterSeconds, 5, false);
    b.PutYN(ObeySpeedLimit);
    {
        // Only the first 8 characters are kept: decimals may go, whole digits must not.
        const QByteArray text = FloatToAnsiStrLocal(SpeedLimit, 8, 3).trimmed();
        // Example: 123456.789 has its separator after six digits and is cut to 123456.7, losing
        // decimals only. 123456789 has nine whole digits and would lose one, so it is refused. The
        // separator comes from the format settings because the number was written with the local
        // one.
        const qsizetype separator = text.indexOf(char(FormatSettings().DecimalSeparator.unicode()));
        if ((separator < 0 ? text.size() : separator) > 8)
            throw EOptionsValueTooLarge(QStringLiteral("SpeedLimit"),
                                        QStringLiteral("%1 needs more than 8 characters").arg(QString::fromLatin1(text)));
        // A positive limit so small that its three decimals read "0.000" would come back as 0.
        const QByteArray written = FloatToAnsiStrLocal(SpeedLimit, 8, 3).left(8);
        if (SpeedLimit > 0 && std::none_of(written.begin(), written.end(), [](char c) { return c >= '1' && c <= '9'; }))
            throw EOptionsValueTooLarge(QStringLiteral("SpeedLimit"),
                                        QStringLiteral("%1 is below the smallest limit that can be stored, 0.001")
                                            .arg(SpeedLimit));
        b.PutText(written);
    }
    b.PutYN(FilterSizes);
    b.Decimal("MinSize", MinSize, 13, true);
    b.Decimal("MaxSize", MaxSize, 13, true);
    b.PutYN(FilterTimestamps);
    b.Decimal("LeftFTPSettings.FTPPort", L.FTPPort % 100000, 5, false);
    b.Decimal("RightFTPSettings.FTPPort", R.FTPPort % 100000, 5, false);
    b.PutYN(UseFolderMasks);
    b.Flags(65, Bits({BinaryCompMode == bcmStandard, false, false, PreserveLastAccess, LeftRemoteListing,
                      RightRemoteListing}));
    b.PutYN(AdjustCase);
    b.Flags(48, Bits({DontReplaceFiles, DontScanDest, DontAddFiles, AlwaysCopy, false, false,
                      RedownloadServerModifiedUploads}));
    b.PutYN(VerifyResults);
    b.Flags(65, Bits({ScanWholeTreeForFolderMasks, IncludeAllSubfoldersOfMatchingFolders, TimeFilterFolders,
                      FollowJunctionPoints, SplitResourceForks, DetectServerSizeMods}));
    b.PutYN(CopyBackupFiles);
    b.PutYN(AdjustFolderTimes);
    b.Flags(32, Bits({FlatRightSide, FlatRightCopyLatest, ZeroMeansOlder, !RealTimeIgnoreTempFiles, SpecifyVSSWriters,
                      false, UseDifferentRemoteServicePaths}));
    b.PutYN(CreateNewFolderEachDay);
    b.PutYN(WarnReadOnly);
    b.PutYN(WarnLarger);
    b.PutYN(WarnNewer);
    b.PutYN(WarnDeletions);
    b.Code("VolumeShadowMode", VolumeShadowMode, 48);
    b.PutYN(!SpecifyNextRun);
    b.Decimal("ImageNumber", ImageNumber, 2, false);
    b.Decimal("FromDaysOld", FromDaysOld, 8, false);
    b.Decimal("ToDaysOld", ToDaysOld, 8, false);
    b.Code("MoveFilesMode", MoveFilesMode, 48);
    b.PutYN(ExclusiveDateRange);
    b.CheckOrdinal("SizeConflictAction", SizeConflictAction, 3);
    b.Flags(32, uint8_t(Bits({RunUponShutDown, RunUponStartUp}) + SizeConflictAction * 4 +
                        (AvoidLockedFilesRerun ? 64 : 0)));
    b.PutYN(false);
    b.PutYN(MakeSourceFolder);
    b.Code("FolderMappingMode", FolderMappingMode, 65);
    b.PutYN(MindAttributes);
    b.PutYN(maNone);
    b.PutYN(maHidden);
    b.PutYN(maArchive);
    b.PutYN(maSystem);
    b.PutYN(maReadOnly);
    b.Code("FileSizeUnitCode", FileSizeUnitCode, 48);
    b.PutYN(AddFiles);
    b.Flags(32, Bits({UseReferenceList, ShutDownWhenRunViaScheduler, ShutDownWhenRunUnattended, ShutDownWhenRunAttended,
                      ConflictsAddDollar, false, DatabaseMustBeOutdated}));
    b.PutYN(DetectDateConflicts);
    // The four flags begin at 8, which leaves 0..7 for the action itself. With action 2 and
    // BothNewConflict the value is 10 and the byte 58.
    b.Code("DCAction",
           int64_t(DCAction) + (BothNewConflict ? 8 : 0) + (BothNewConflictCheckArchiveFlagAndTimestamp ? 16 : 0) +
               (DetectUnchangedLeft ? 32 : 0) + (DetectUnchangedRight ? 64 : 0),
           48);
    b.PutYN(DetectStructConflicts);
    b.Code("SCAction", SCAction, 48);
    b.Flags(32, Bits({MakeBackupFile, DontDeleteFiles, FilterByCreation, PartialRemoteOneByOne, MoveByCopying, false,
                      BypassOSFileBuffering}));

    // ---- Block D.
    b.SetPos(kBlockD);
    b.XSpan("DeletionDelay", DeletionDelay);
    b.XSpan("OVDeletionDelay", OVDeletionDelay);
    b.Flags(32, Bits({DeleteOlderVersionsPermanently, DoNotDemangleLeft, DoNotDemangleRight, DontDoubleCheckDeletions,
                      DeleteNonMatchingMasks, false, DeleteDeselected}));
    b.XDate("NextFullRun", NextFullRun);
    b.XInt("LeftFTPSettings.FTPFlags", L.FTPFlags, 3);
    b.XInt("RightFTPSettings.FTPFlags", R.FTPFlags, 3);
    b.Flags(32, Bits({TimeWindow.InterruptMiddleOfFile, DontFallBackFromPartial, LeftFolderSelExcludesBasePath,
                      RightFolderSelExcludesBasePath, VersioningOnlyRight, false, LabelTargetVolume}));
    b.Text8(OverrideRecipients, 253);
    b.PutYN(KeepOnlyBackupFiles);
    b.Decimal("KeepHowManyBackupFiles", KeepHowManyBackupFiles, 8, false);
    // The days of the time window must come out as exactly one character; the position check at
    // the end of this part counts on it.
    b.PutText(ByteToPrintableCharA(TimeWindow.Days));
    b.Code("MVAction", MVAction, 48);
    b.PutYN(DCActionConfirmed);
    b.PutYN(SCActionConfirmed);
    b.PutYN(MVActionConfirmed);
    // Dates above 999999 are written as open ends, 0 for the start and the open end date below. A
    // value of six whole digits takes 14 of the 15 places.
    b.Fraction("MinDate", MinDate > 999999 ? 0 : MinDate, 15, 7);
    b.Fraction("MaxDate", MaxDate > 999999 ? kWriterOpenEndDate : MaxDate, 15, 7);
    b.PutYN(OlderTree);
    b.PutYN(WarnMoving);
    b.PutYN(RemoveEmptyFolders);
    b.PutYN(SelectSameFoldersOnBothSides);
    b.Code("MaxParallelCopiers", std::min(MaxParallelCopiers, 100), 48);
    b.Text8(OriginalComputerName, 16);
    b.Decimal("OriginalDriveCVolID", OriginalDriveCVolID, 16, true);
    b.PutYN(SourceDestSwapped);
    b.PutYN(OnMovingRemoveBaseSourceFolder);
    b.Fraction("LastModified", LastModified, 16, 6);
    b.PutYN(IncludeTimeInCreatedFolderNames);
    b.PutYN(DontMirrorTimestamps);
    b.Flags(64, Bits({L.PassiveMode, R.PassiveMode, L.ASCIIMode, R.ASCIIMode, L.FTPCanRenameFolders,
                      R.FTPCanRenameFolders}));
    b.Letter("SecurityFlag", SecurityFlag, 64, 0);
    b.Flags(32, Bits({VerifyAfterCopy, RetryOnFailedVerification, L.ReducedRedundancy, R.ReducedRedundancy,
                      RemoteMD5VerificationLeft, false, RemoteMD5VerificationRight}));
    b.XInt("LeftFTPSettings.ListingTimezoneOffsetMinutes", int64_t(L.ListingTimezoneOffsetMinutes) + 2000, 3);
    b.XInt("RightFTPSettings.ListingTimezoneOffsetMinutes", int64_t(R.ListingTimezoneOffsetMinutes) + 2000, 3);
    // The last item before the position check. It must end on 1766, so a width changed between the
    // start of block D and here shows up as an exception at each save, not as a string with
    // shifted settings.
    b.XInt("LeftFTPSettings.SettingTimezoneOffsetMinutes", int64_t(L.SettingTimezoneOffsetMinutes) + 2000, 3);

    // ---- 3.
    if (b.Pos() != kBlockDMiddle) throw Exception(QStringLiteral("p<>1767"));

    // ---- 4.
    b.PutChar(UseZIPPackages ? (UseProfileNameForPackage ? 'K' : 'J') : 'N');
    b.Decimal("FilesPerPackage", FilesPerPackage, 5, false);
    b.Decimal("MaxSizeForPackage", MaxSizeForPackage, 13, true);
    b.Decimal("MaxExactHourDiff", MaxExactHourDiff, 4, false);
    b.Flags(48, Bits({IgnoreTimestamp, IgnoreSeconds}));
    // J stands for the case with the second setting on and K for the one without it, the other way
    // round from the package letter at the start of this part.
    b.PutChar(StoreTimestampInFileNameR ? (FilenameEncodingEvenIfNotSynthetic ? 'J' : 'K') : 'N');
    b.PutYN(CompressIndividuallyR);
    b.Decimal("EncryptionLevel", EncryptionLevel % 10, 1, false);
    b.ScrambledIni("EncryptionPassword", EncryptionPassword, 63, 64);
    b.PutYN(DecryptR2L);
    b.Decimal("LeftFTPSettings.ProxyType", L.ProxyType % 10, 1, false);
    b.Scrambled("LeftFTPSettings.ProxyHost", L.ProxyHost, 35, 36);
    b.Decimal("LeftFTPSettings.ProxyPort", L.ProxyPort % 100000, 5, false);
    b.Scrambled("RightFTPSettings.CertificatePassword", R.CertificatePassword, 24, 25);
    // The password follows the same choice as the user name in block A. Both tests must stay
    // alike, or a proxy user would be stored with a connection password.
    if (Connection1.MakeConnection) b.ScrambledIni("Connection1.Password", Connection1.Password, 24, 25);
    else b.Scrambled("LeftFTPSettings.ProxyPassword", L.ProxyPassword, 24, 25);
    b.Decimal("RightFTPSettings.ProxyType", R.ProxyType % 10, 1, false);
    b.Scrambled("RightFTPSettings.ProxyHost", R.ProxyHost, 35, 36);
    b.Decimal("RightFTPSettings.ProxyPort", R.ProxyPort % 100000, 5, false);
    {
        // Only layouts that kept the run-as account in the string read this copy; the side key
        // holds the value.
        QByteArray domain;
        WideToIniValue(RunAsDomain, 24, domain);
        // A domain too long for the place is no reason to refuse the profile here, since the value
        // itself is kept elsewhere.
        b.ScrambledUnchecked(domain, 24, 25);
    }
    if (Connection2.MakeConnection) b.ScrambledIni("Connection2.Password", Connection2.Password, 24, 25);
    else b.Scrambled("RightFTPSettings.ProxyPassword", R.ProxyPassword, 24, 25);
    b.PutYN(DoMoveDeletedFilesIntoFolder);
    b.PutYN(NeedArchiveFlags);
    b.PutYN(ResetArchiveFlags);
    b.PutYN(UseRemoteUnzipService);
    b.XInt("FullRunBasedOnTimeSeconds", FullRunBasedOnTimeSeconds, 3);
    b.XInt("FullRunBasedOnItemCount", FullRunBasedOnItemCount, 3);
    // Eight digits are needed because a volume size can exceed what the shorter numbers hold.
    b.XInt("Connection1.IdentifyByVolumeSize", Connection1.IdentifyByVolumeSize, 8);
    b.XInt("Connection2.IdentifyByVolumeSize", Connection2.IdentifyByVolumeSize, 8);
    b.IniText("Connection1.IdentifyByFilename", Connection1.IdentifyByFilename, 30, false);
    b.IniText("Connection2.IdentifyByFilename", Connection2.IdentifyByFilename, 30, false);
    b.XInt("RealtimeDelaySeconds", RealtimeDelaySeconds, 3);
    b.Text8(ExternalCopyingTool, 8);
    b.IniText("ExternalToolVar1", ExternalToolVar1, 64, false);
    b.IniText("ExternalToolVar2", ExternalToolVar2, 64, false);
    b.IniText("ExternalToolVar3", ExternalToolVar3, 64, false);
    b.IniText("ExternalToolVar4", ExternalToolVar4, 64, false);
    b.IniText("ExternalToolVar5", ExternalToolVar5, 64, false);
    b.IniText("ExternalToolVar6", ExternalToolVar6, 64, false);
    b.Code("ExternalToolMaxParallel", ExternalToolMaxParallel, 48);
    b.XInt("MonitoringIntervalSeconds", MonitoringIntervalSeconds, 3);
    b.Flags(32, Bits({ConflictsAddNumber, ConflictsAddUser, ConflictsAddTime, ConflictsIfExistsAddNumber}));
    // A closing character that is not blank keeps the string at its full length even when trailing
    // blanks are trimmed from it.
    b.PutChar('Z');
    if (b.Pos() != OptionsStringLength + 1) throw Exception(QStringLiteral("Saving profile error, p<>2528+1"));

    // ---- 5. to 7.
    QByteArray result = b.Result();
    // Characters copied straight from a field, such as the two drive marks, may be zero. They
    // become blanks here, so the string can pass through code that stops at a zero byte.
    result.replace('\0', ' ');
    // Called after the string is finished, so whatever it changes in the object does not reach the
    // result. Placed earlier, it could replace the date range that step 1 has reset.
    UpdateDateRange();
    // Calls from other threads return their string but leave LastOptionsString as it was.
    if (IsGuiThread) LastOptionsString = result;
    return result;
}
