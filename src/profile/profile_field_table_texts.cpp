/*
 * Turns profile fields into text and back. Simple types have one small function per direction;
 * Byte reads through the Integer reader and adds a range check. Composite settings are written as
 * switches, numbers and names joined by separators, and their readers cut the parts off a
 * shrinking copy in the same order, so a writer and its reader must change together. Readers store
 * each part as soon as it is read, so a failure can leave a record partly updated.
 */
#include "profile/profile_field_table_texts.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/ansi_strings.h"
#include "foundation/date_format.h"
#include "foundation/date_texts.h"
#include "foundation/exceptions.h"
#include "foundation/format_settings.h"
#include "foundation/string_utils.h"
#include "foundation/xchars.h"
#include "platform/code_pages.h"

#include <cmath>

namespace {

const QString kYes = QStringLiteral("Yes");
const QString kNo = QStringLiteral("No");

QString YN(bool b) { return b ? QStringLiteral("Y") : QStringLiteral("N"); }

// The number readers test this before toLatin1, which cannot represent characters beyond Latin-1
// and would hand the parser a different text.
bool IsAscii(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() > 127) return false;
    return true;
}

// Being noreturn, it lets IntegerFromValueText end in its catch block without a return value.
[[noreturn]] void ThrowNotAnInteger(const QString& s) {
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(s));
}

// Items with blanks, control characters, the comma or the quote are quoted so that the comma text
// reads back into the same items.
QString CommaTextOf(const QStringList& list) {
    // A single empty item would otherwise give an empty text, the same as a list without items.
    if (list.size() == 1 && list.first().isEmpty()) return QStringLiteral("\"\"");
    QString result;
    for (qsizetype i = 0; i < list.size(); ++i) {
        QString s = list.at(i);
        bool needsQuotes = false;
        for (const QChar c : s)
            if (c == u'"' || c == u',' || c.unicode() <= 32) {
                needsQuotes = true;
                break;
            }
        // Inner quotes are doubled before the outer pair is added: the item a "b" becomes "a
        // ""b""".
        if (needsQuotes) s = u'"' + QString(s).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
        if (i > 0) result += u',';
        result += s;
    }
    return result;
}

// Commas and unquoted blanks separate items; a quoted item may hold anything, "" standing for one quote.
QStringList ItemsOfCommaText(const QString& text) {
    QStringList items;
    // Gives 0 past the end, so the look-ahead by one character needs no bounds test. A NUL outside
    // quotes ends the scan in the same way, while the quoted branch runs on the text's size and
    // keeps it.
    const auto at = [&text](qsizetype i) -> char16_t { return i < text.size() ? text.at(i).unicode() : 0; };
    const auto isBlank = [](char16_t c) { return c >= 1 && c <= 32; };
    qsizetype p = 0;
    while (isBlank(at(p))) ++p;
    while (at(p) != 0) {
        if (at(p) == u'"') {
            QString item;
            ++p;
            while (p < text.size()) {
                if (at(p) == u'"') {
                    // Two quotes in a row stand for one and the item goes on; a lone quote closes
                    // it.
                    if (at(p + 1) == u'"') {
                        item += u'"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text.at(p);
                ++p;
            }
            items.append(item);
        } else {
            const qsizetype start = p;
            while (at(p) != 0 && at(p) != u',' && at(p) > 32) ++p;
            items.append(text.mid(start, p - start));
        }
        while (isBlank(at(p))) ++p;
        if (at(p) == u',') {
            // A comma at the very end announces one more, empty item, which the outer loop would
            // not reach: "a," gives "a" and an empty item.
            if (at(p + 1) == 0) items.append(QString());
            do ++p;
            while (isBlank(at(p)));
        }
    }
    return items;
}

}  // namespace

QString UnquotedValueText(const QString& s) {
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one. Doubled quotes inside the text stay doubled.
    if (s.size() > 1 && s.startsWith(u'"') && s.endsWith(u'"')) return s.mid(1, s.size() - 2);
    return s;
}

QString BooleanToValueText(bool v) { return v ? kYes : kNo; }
bool BooleanFromValueText(const QString& s) { return s == kYes; }

QString IntegerToValueText(int64_t v) { return QString::number(v); }

int32_t IntegerFromValueText(const QString& s) {
    if (!IsAscii(s)) ThrowNotAnInteger(s);
    try {
        // The parser's own error is replaced below, so both ways of failing report the full
        // original text in the same message.
        return StrToIntA(s.toLatin1());
    } catch (const EConvertError&) {
        ThrowNotAnInteger(s);
    }
}

int64_t Int64FromValueText(const QString& s) {
    if (!IsAscii(s)) ThrowNotAnInteger(s);
    const QByteArray a = s.toLatin1();
    // Two different fall-backs tell a malformed text from one that spells a fall-back.
    const int64_t v = StrToInt64DefA(a, 0);
    // "abc" gives 0 and then 1, so it raises; "0" gives 0 both times and passes. The second parse
    // runs only when the first gave 0.
    if (v == 0 && StrToInt64DefA(a, 1) == 1) ThrowNotAnInteger(s);
    return v;
}

uint8_t ByteFromValueText(const QString& s) {
    const int32_t v = IntegerFromValueText(s);
    // Checked before the cast, which would otherwise wrap silently: 300 would become 44.
    if (v < 0 || v > 255) throw ERangeError(QStringLiteral("Range check error"));
    return uint8_t(v);
}

QString FloatToValueText(double v) {
    // %g switches to the exponent form below 1E-4 and from 1E15 on, as the general format does.
    QString s = QString::number(v, 'g', 15);
    const qsizetype e = s.indexOf(u'e');
    // Rewrites the exponent without a plus sign or leading zeros: 1.5e-07 becomes 1.5E-7 and 1e+20
    // becomes 1E20. The size test in the loop keeps at least one digit.
    if (e >= 0) {
        QString mantissa = s.left(e);
        QString exponent = s.mid(e + 1);
        const bool negative = exponent.startsWith(u'-');
        if (exponent.startsWith(u'-') || exponent.startsWith(u'+')) exponent.remove(0, 1);
        while (exponent.size() > 1 && exponent.startsWith(u'0')) exponent.remove(0, 1);
        s = mantissa + u'E' + (negative ? QStringLiteral("-") : QString()) + exponent;
    }
    // QString::number writes a point whatever the locale, so the program's separator is put in
    // last.
    const QChar sep = FormatSettings().DecimalSeparator;
    if (sep != u'.') s.replace(u'.', sep);
    return s;
}

double FloatFromValueText(const QString& s) {
    if (!IsAscii(s)) throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(s));
    return StrToFloatA(s.toLatin1());
}

QString DateTimeToValueText(TDateTime v) { return DateTimeToStr(v); }

TDateTime DateTimeFromValueText(const QString& s, const TImportFormats& f) {
    return StrToDateTimeFmt(s, f.DateFormat, f.TimeFormat, f.TimeSeparator, f.DateSeparator);
}

QString TimeDurationToValueText(TDateTime v) { return DurationToStr(v); }

TDateTime TimeDurationFromValueText(const QString& s) {
    // Format and separator are fixed here, so durations read the same whatever import formats the
    // caller chose.
    return StrToDateTimeTimeFmt(s, QStringLiteral("hh:mm:ss"), u':');
}

QString TimeToValueText(TDateTime v) { return TimeToStr(v); }

TDateTime TimeFromValueText(const QString& s, const TImportFormats& f) {
    return StrToDateTimeTimeFmt(s, f.TimeFormat, f.TimeSeparator);
}

QString DateToValueText(TDateTime v, bool IntegerDates) {
    // Day numbers start at 1; 0 or a bare time of day counts as no date.
    if (v < 1) return {};
    // The day number does not depend on a date format, and any time of day is cut off: 45000.75
    // gives "!45000".
    if (IntegerDates) return u'!' + QString::number(int64_t(std::trunc(v)));
    return DateToStr(v);
}

TDateTime DateFromValueText(const QString& s, const TImportFormats& f) {
    if (s.startsWith(u'!')) {
        const QString digits = s.mid(1, 100);
        // Malformed digits, ASCII or not, fall back to day 2, which is 1 January 1900, instead of
        // raising.
        return IsAscii(digits) ? StrToIntDefA(digits.toLatin1(), 2) : 2;
    }
    return StrToDateFmt(s, f.DateFormat, f.DateSeparator);
}

QString AnsiStringToValueText(const QByteArray& v) { return FromAnsi(v); }
QByteArray AnsiStringFromValueText(const QString& s) { return ToAnsi(s); }

QString PathStringToValueText(const QString& v) { return PathForLog(v, false); }

QString StringListToValueText(const TStringListField& v) { return v ? CommaTextOf(*v) : QString(); }

void StringListFromValueText(TStringListField& v, const QString& s) {
    // The writer gives an empty text both for a missing list and for one without items, so the
    // text cannot tell which was meant and the field stays as it is.
    if (s.isEmpty()) return;
    if (!v) v = std::make_unique<QStringList>();
    *v = ItemsOfCommaText(s);
}

QString TristateToValueText(TCheckBoxState v) {
    switch (v) {
    case cbUnchecked: return kNo;
    case cbChecked: return kYes;
    default: return QStringLiteral("Neutral");
    }
}

// The comparison is exact, so "yes" in lower case reads as cbGrayed, just like "Neutral".
TCheckBoxState TristateFromValueText(const QString& s) {
    if (s == kYes) return cbChecked;
    if (s == kNo) return cbUnchecked;
    return cbGrayed;
}

// ---- Composite texts

QString FTPSettingsToValueText(const TFTPSettings& F) {
    // The layout is four switch letters, ten numbers each led by "/", the proxy part, six more
    // numbers, the certificate part and one last letter. SetFTPSettings relies on exactly this
    // order.
    QString s = YN(F.PassiveMode) + YN(F.ASCIIMode) + YN(F.FTPCanRenameFolders) + YN(F.AbsolutePath);
    for (const int32_t n : {F.FTPSetTimestamp, F.FTPMethod, F.FTPCommandNumber, F.SSHAuth, F.FTPFlags, F.FTPPort,
                            F.ProxyType, F.ProxyPort, F.ServerRotateNumber, F.UsingReplacementServer})
        s += u'/' + QString::number(n);
    // Neither the proxy password nor the certificate password ever goes into the text.
    s += u'/' + FromAnsi(F.ProxyHost) + u',' + FromAnsi(F.ProxyUser) + u':';
    for (const int32_t n : {F.SecurityMode, F.SSLVersion, F.SSLAuthCmd, F.CacheControlSeconds,
                            F.ListingTimezoneOffsetMinutes, F.SettingTimezoneOffsetMinutes})
        s += u'/' + QString::number(n);
    // The ":" is followed directly by "/", which leaves the certificate password's place present
    // but empty, so the reader still finds its parts in step.
    s += u'/' + FromAnsi(F.CertificateName) + u':' + u'/' + YN(F.ReducedRedundancy);
    return s;
}

bool SetFTPSettings(TFTPSettings& F, const QString& val) {
    // Four letters and the "/" are the least that is needed, which also keeps at(4) within the
    // text.
    if (val.size() < 5) return false;
    F.PassiveMode = YNToBool(val.mid(0, 1));
    F.ASCIIMode = YNToBool(val.mid(1, 1));
    F.FTPCanRenameFolders = YNToBool(val.mid(2, 1));
    F.AbsolutePath = YNToBool(val.mid(3, 1));
    if (val.at(4) != u'/') return false;
    QString rest = val.mid(5);
    for (int32_t* n : {&F.FTPSetTimestamp, &F.FTPMethod, &F.FTPCommandNumber, &F.SSHAuth, &F.FTPFlags, &F.FTPPort,
                       &F.ProxyType, &F.ProxyPort, &F.ServerRotateNumber, &F.UsingReplacementServer})
        *n = IntegerFromValueText(SplitAtChar(rest, u'/'));
    F.ProxyHost = ToAnsi(SplitAtChar(rest, u','));
    F.ProxyUser = ToAnsi(SplitAtChar(rest, u':'));
    // Text from FTPSettingsToValueText has nothing between ":" and "/", so reading it back sets an
    // empty password; the certificate password below behaves alike.
    F.ProxyPassword = ToAnsi(SplitAtChar(rest, u'/'));
    for (int32_t* n : {&F.SecurityMode, &F.SSLVersion, &F.SSLAuthCmd, &F.CacheControlSeconds,
                       &F.ListingTimezoneOffsetMinutes, &F.SettingTimezoneOffsetMinutes})
        *n = IntegerFromValueText(SplitAtChar(rest, u'/'));
    F.CertificateName = ToAnsi(SplitAtChar(rest, u':'));
    F.CertificatePassword = ToAnsi(SplitAtChar(rest, u'/'));
    // Exactly one letter must be left. By now every other field has been stored, so false here
    // does not mean that F is unchanged.
    if (rest.size() != 1) return false;
    F.ReducedRedundancy = YNToBool(rest);
    return true;
}

QString SSHOptionsToValueText(const TSSHOptions& F) {
    QString s = QString::number(F.CompressionLevel) + u'/' + YN(F.AutoAdjustCiphers) + YN(F.AutoAdjustTransferBlock);
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (const int32_t n : {F.EncryptionAlgorithms, int32_t(F.KeyExchangeAlgorithms), int32_t(F.PublicKeyAlgorithms),
                            F.MACAlgorithms, F.DownloadBlockSize, F.UploadBlockSize, F.SFTPBufferSize,
                            F.PipelineLength})
        s += u'/' + QString::number(n);
    return s;
}

bool SetSSHOptions(TSSHOptions& F, const QString& val) {
    QString rest = val;
    F.CompressionLevel = ByteFromValueText(SplitAtChar(rest, u'/'));
    // The two switches are taken even when the "/" after them is missing.
    F.AutoAdjustCiphers = YNToBool(rest.mid(0, 1));
    F.AutoAdjustTransferBlock = YNToBool(rest.mid(1, 1));
    if (rest.size() < 3 || rest.at(2) != u'/') return false;
    // Drops the two switch letters and the "/" after them.
    rest.remove(0, 3);
    F.EncryptionAlgorithms = IntegerFromValueText(SplitAtChar(rest, u'/'));
    F.KeyExchangeAlgorithms = ByteFromValueText(SplitAtChar(rest, u'/'));
    F.PublicKeyAlgorithms = ByteFromValueText(SplitAtChar(rest, u'/'));
    F.MACAlgorithms = IntegerFromValueText(SplitAtChar(rest, u'/'));
    F.DownloadBlockSize = IntegerFromValueText(SplitAtChar(rest, u'/'));
    F.UploadBlockSize = IntegerFromValueText(SplitAtChar(rest, u'/'));
    F.SFTPBufferSize = IntegerFromValueText(SplitAtChar(rest, u'/'));
    // The last number takes all that remains, so surplus text makes the conversion raise instead
    // of returning false.
    F.PipelineLength = IntegerFromValueText(rest);
    return true;
}

QString NetworkConnectionToValueText(const TNetworkConnection& F) {
    // The password and the name used to disconnect never go into the text.
    QString s = F.NetworkPath + u'@' + F.Username + u':' + u'/' + YN(F.Reconnect) + YN(F.Disconnect);
    // The identification part is added only when one of its fields is set. Path P and user U with
    // Reconnect on and Disconnect off give "P@U:/YN"; size 500 and file name F add "/500/F".
    if (F.IdentifyByVolumeSize != 0 || !F.IdentifyByFilename.isEmpty())
        s += u'/' + QString::number(F.IdentifyByVolumeSize) + u'/' + F.IdentifyByFilename;
    return s;
}

bool SetNetworkConnection(TNetworkConnection& F, const QString& val) {
    QString rest = val;
    F.NetworkPath = SplitAtChar(rest, u'@');
    F.Username = SplitAtChar(rest, u':');
    F.Password = SplitAtChar(rest, u'/');
    if (rest.size() < 2) return false;
    F.Reconnect = YNToBool(rest.mid(0, 1));
    F.Disconnect = YNToBool(rest.mid(1, 1));
    // With just the two letters left there is no identification part, and both identification
    // fields keep their earlier values.
    if (rest.size() > 2) {
        if (rest.at(2) != u'/') return false;
        rest.remove(0, 3);
        F.IdentifyByVolumeSize = IntegerFromValueText(SplitAtChar(rest, u'/'));
        // The file name comes last and takes the whole rest, so it may itself contain "/".
        F.IdentifyByFilename = rest;
    }
    // The text has no place for this flag; a text read to its end switches the connection on,
    // while a malformed one leaves the flag alone.
    F.MakeConnection = true;
    return true;
}

bool AnyAdditionalTimeUsed(const TOneBasedArray<bool, 4>& Use) {
    for (int k = Use.Low(); k <= Use.High(); ++k)
        if (Use[k]) return true;
    return false;
}

QString AdditionalTimesToValueText(const TOneBasedArray<TDateTime, 4>& Times, const TOneBasedArray<bool, 4>& Use) {
    QStringList parts;
    // An unused time leaves its part empty but keeps its "/", so the others stay in position: with
    // times 1 and 3 in use the text is "t1//t3/".
    for (int k = Times.Low(); k <= Times.High(); ++k)
        parts << (Use[k] ? TimeToStrNoSeconds(false, Times[k]) : QString());
    return parts.join(u'/');
}

bool SetAdditionalTimes(TOneBasedArray<TDateTime, 4>& Times, const QString& val, const TImportFormats& f) {
    QString rest = val;
    for (int k = Times.Low(); k <= Times.High(); ++k) {
        const QString token = SplitAtChar(rest, u'/');
        // The 0 of an empty part equals midnight, so only the separate switches tell an unused
        // time from a midnight run. They are not touched here.
        Times[k] = token.isEmpty() ? 0 : StrToDateTimeTimeFmt(token, f.ShortTimeFormat, f.TimeSeparator);
    }
    return true;
}

QString AdditionalTimesBooleanToValueText(const TOneBasedArray<bool, 4>& Use) {
    QString s;
    for (int k = Use.Low(); k <= Use.High(); ++k) s += YN(Use[k]);
    return s;
}

void AdditionalTimesBooleanFromValueText(TOneBasedArray<bool, 4>& Use, const QString& s) {
    if (s.size() != 4) return;
    // The array counts from 1 and the text from 0: "NYNN" switches on the second time only.
    for (int k = Use.Low(); k <= Use.High(); ++k) Use[k] = YNToBool(s.mid(k - 1, 1));
}

uint8_t ByteAsIs(uint8_t b) { return b; }

void PrintableCharToByteVar(const QByteArray& S, uint8_t& b) { b = PrintableCharToByte(S); }
