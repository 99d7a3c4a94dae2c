/*
 * Builds the stored names of files from a plain name plus suffixes for time, package, size,
 * encryption and version, and handles numbered old versions of a file. The suffixes are added in a
 * fixed order that the decoder undoes from the end, so a change of order or spelling here needs
 * the same change there. Timestamps are counted from 1601 in 100-nanosecond ticks and written as
 * digits, or replaced by the thread's custom tag. Pruning recognises the versions of a name by
 * stripping these marks again, then deletes the oldest files first.
 */
#include "filesystem/name_encoding.h"

#include "filesystem/file_list_entry.h"
#include "filesystem/name_suffixes.h"
#include "foundation/date_time.h"
#include "foundation/exceptions.h"
#include "foundation/long_path.h"
#include "foundation/name_path_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"

#include <QDate>
#include <QList>
#include <limits>
#include <optional>

thread_local bool CustomManglingTagAfterExt = false;

namespace {

// A file time counts units of 100 nanoseconds.
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr uint32_t kVersionedNameRequested = 0x100;
// Attributes listed when pruning: read-only, archive, normal and temporary files; hidden, system
// and folder entries are skipped.
constexpr int32_t kPruneAttributes = 481;

const QDate& fileTimeOrigin() {
    static const QDate origin(1601, 1, 1);
    return origin;
}

// 1949-12-18, day 18250 of the date-time values: older timestamps are not written.
TFileTime earliestTimestamp() {
    // The date lies 127455 days after the origin; the product with the ticks per day is computed
    // once, on first use.
    static const TFileTime t = (QDate(1949, 12, 18).toJulianDay() - fileTimeOrigin().toJulianDay()) *
                               FileTimeTicksPerDay;
    return t;
}

// C++ division rounds towards zero; this rounds down. floorDiv(-1, 10) is -1, not 0, so a time
// before 1601 falls on the day before the origin.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// "YYYYMMDD" and "HHMMSS" of a file time read as it is, to the whole second.
void timestampDigits(TFileTime t, QString& date, QString& time) {
    const int64_t days = floorDiv(t, FileTimeTicksPerDay);
    // Thanks to the rounding down, this is between 0 and 86399 even for negative times. 3661
    // seconds become "010101".
    const int64_t seconds = (t - days * FileTimeTicksPerDay) / kTicksPerSecond;
    const QDate d = fileTimeOrigin().addDays(days);
    date = QStringLiteral("%1%2%3")
               .arg(d.year(), 4, 10, QLatin1Char('0'))
               .arg(d.month(), 2, 10, QLatin1Char('0'))
               .arg(d.day(), 2, 10, QLatin1Char('0'));
    time = QStringLiteral("%1%2%3")
               .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
               .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
               .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString twoDigitsAtLeast(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// An empty text counts as all digits, so a caller that needs at least one digit has to check that
// itself, as readNumber does.
bool allDigits(QStringView text) {
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// A decimal number with an optional sign.
std::optional<int64_t> readNumber(QStringView text) {
    const qsizetype start = !text.isEmpty() && (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    // The shape is checked first because toLongLong alone would also accept surrounding blanks;
    // after that it can fail only on overflow.
    if (text.size() == start || !allDigits(text.mid(start))) return std::nullopt;
    bool ok = false;
    const qlonglong n = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return int64_t(n);
}

// The path normal form, for a name with a folder part. A relative Linux text is left alone: its
// only separator is '/', and a '\' in it is a character of a name, not a separator to convert.
QString normalForm(const QString& text, bool hasFolder) {
    if (!hasFolder) return text;
    if (PathKindOf(text) == TPathKind::Posix && !text.startsWith(u'/')) return text;
    return NormalizePath(text, u' ');
}

// Name ends in ".$" + digits + "$" (with something before it); the position of that '.'.
qsizetype markerAt(const QString& name) {
    if (!name.endsWith(u'$')) return -1;
    qsizetype j = name.size() - 2;
    while (j >= 0 && name[j] >= u'0' && name[j] <= u'9') --j;
    // For "a.$12$" the scan starts at index 4 and stops at the '$' at 2, so the result is 1. No
    // move means there are no digits; j below 2 means nothing stands before the '.', as in ".$1$".
    if (j == name.size() - 2 || j < 2 || name[j] != u'$' || name[j - 1] != u'.') return -1;
    return j - 1;
}

}  // namespace

void EncodeTimestampIntoName(QString& Name, TFileTime Time, QChar Delimiter, bool UTC) {
    // Covers zero and the first seven minutes or so of 1601, which stand for no usable time.
    if ((uint64_t(Time) >> 32) == 0) return;
    TFileTime t = Time;
    if (!UTC && !FileTimeToLocalFileTime(Time, t)) return;
    // Checks the time as it will be written, thus after the shift to local time.
    if (t < earliestTimestamp()) return;

    // Without a delimiter lastIndexOf gives -1, so cut is 0 and the folder is empty.
    const qsizetype cut = Name.lastIndexOf(Delimiter) + 1;
    const QString folder = Name.left(cut);
    const QString rest = Name.mid(cut);
    const qsizetype dot = rest.lastIndexOf(u'.');
    QString base = dot < 0 ? rest : rest.left(dot);
    QString ext = dot < 0 ? QString() : rest.mid(dot);
    // A name such as ".profile" would be all extension. It is taken as the base instead, so the
    // suffix follows it rather than standing in front.
    if (base.isEmpty()) {
        base = ext;
        ext.clear();
    }

    QString r;
    const QString tag = CustomManglingTag;
    // The tag takes the place of the digits, but the time checks above still decide whether
    // anything is added. With tag "bak", "a.txt" becomes "a.bak.txt", or "a.txt.bak" when the tag
    // goes after the extension.
    if (!tag.isEmpty()) {
        r = CustomManglingTagAfterExt ? folder + base + ext + u'.' + tag : folder + base + u'.' + tag + ext;
    } else {
        QString date, time;
        timestampDigits(t, date, time);
        // "a.txt" at 14:07:09 on 5 March 2024 in UTC gives "a.d20240305-u140709.txt".
        r = folder + base + QStringLiteral(".d") + date + (UTC ? QStringLiteral("-u") : QStringLiteral("-t")) + time +
            ext;
    }
    Name = normalForm(r, !folder.isEmpty());
}

QString MakeEncodedFileName(const QString& Name, TFileTime Time, int64_t Size) {
    QString date, time;
    timestampDigits(Time, date, time);
    const QString d = QStringLiteral(".d") + date + QStringLiteral("-u") + time;
    const QString s = QStringLiteral(".s") + QString::number(Size);
    QString r = Name;
    // The dot that must follow keeps ".s50" from being found inside ".s500".
    if (!r.contains(d + u'.')) r += d;
    if (!r.contains(s + u'.')) r += s;
    return r + QStringLiteral(".incomplete");
}

QString VersionedNameIfRequested(const QString& Name, uint32_t FlagWord, TFileTime Time, int64_t Size) {
    return (FlagWord & kVersionedNameRequested) != 0 ? MakeEncodedFileName(Name, Time, Size) : Name;
}

QString MakeVersionedFileName(const QString& Name, uint32_t Flags, uint32_t Flags2, int64_t RightSize,
                              TFileTime RightTime, QChar Delimiter, int64_t LeftSize, int8_t Kind, uint32_t SeqNum,
                              uint32_t SeqID, int32_t DependsOnSeqNum, int PartNum) {
    QString r = Name;
    const bool incomplete = (Flags2 & EncIncomplete) != 0;
    const bool timestamp = (Flags & EncTimestamp) != 0;
    const bool timestampLast = (Flags2 & EncTimestampLast) != 0;
    const bool utc = (Flags & EncTimestampUTC) != 0;
    if (incomplete) {
        // An incomplete transfer carries the left size and gets no package or separate timestamp
        // suffix; encryption and version marks are still added below.
        r = MakeEncodedFileName(r, RightTime, LeftSize);
    } else {
        if (timestamp && !timestampLast) EncodeTimestampIntoName(r, RightTime, Delimiter, utc);
        if ((Flags & EncPackage) != 0) {
            // With SeqID 7, SeqNum 2, DependsOnSeqNum 1, Kind 3 and size 900, "a.txt" becomes
            // "a.txt.i7.n2.o1.k3.s900.zip". A SeqID of 0 leaves only size and ending.
            if (SeqID > 0) {
                r += QStringLiteral(".i") + QString::number(SeqID) + QStringLiteral(".n") + QString::number(SeqNum);
                // Left out only for sequence number 0 with a negative dependency; any other number
                // shows the dependency even when it is -1.
                if (DependsOnSeqNum >= 0 || SeqNum != 0) r += QStringLiteral(".o") + QString::number(DependsOnSeqNum);
                r += QStringLiteral(".k") + QString::number(Kind);
            }
            r += QStringLiteral(".s") + QString::number(RightSize);
            r += PartNum != 0 ? QStringLiteral(".z") + twoDigitsAtLeast(PartNum) : QStringLiteral(".zip");
        }
    }
    const uint32_t method = (Flags & EncCryptMethod) >> 8;
    if (method != 0) {
        // The size has to come before the method, as in "a.txt.s900.2crypt": the decoder takes off
        // the method first and then looks for a size at the end.
        if ((Flags & EncSizeBeforeCrypt) != 0) r += QStringLiteral(".s") + QString::number(RightSize);
        r += u'.' + QString::number(method) + QStringLiteral("crypt");
    }
    // The timestamp goes before the last extension, which by now is the package or encryption
    // ending: "a.txt.2crypt" becomes "a.txt.d20240305-u140709.2crypt".
    if (!incomplete && timestamp && timestampLast) EncodeTimestampIntoName(r, RightTime, Delimiter, utc);

    const uint32_t version = (Flags2 & EncVersion) >> 16;
    if (version != 0) {
        if ((Flags2 & EncVersionBrackets) != 0) {
            QString mark = u'(' + QString::number(version) + u')';
            if ((Flags2 & EncVersionBlank) != 0) mark.prepend(u' ');
            // A name without an extension takes the number at its end.
            const qsizetype dot = r.lastIndexOf(u'.');
            // A dot inside the folder part, as in "v1.2/readme", is no extension, hence the
            // comparison with the last delimiter. Version 3 gives "a(3).txt", or "a (3).txt" with
            // the blank.
            if (dot > r.lastIndexOf(Delimiter)) r.insert(dot, mark);
            else r += mark;
        } else {
            r += u';' + QString::number(version);
        }
    }
    return r;
}

QString ZipPartInfo(const QString& PackageName, int PartNum) {
    const QString ext = ExtractFileExtEx(PackageName);
    const QString upper = ext.toUpper();
    const bool zip = upper == u".ZIP" || (upper.startsWith(u".Z") && allDigits(QStringView(upper).mid(2)));
    if (!zip) throw Exception(QStringLiteral("Not zip"));
    // Keeps the dot and the letter z as the package has them and replaces what follows: "data.zip"
    // is cut to "data.z", and part 3 gives "data.z03".
    const QString head = PackageName.left(PackageName.size() - ext.size() + 2);
    return head + (PartNum < 1 ? QStringLiteral("ip") : twoDigitsAtLeast(PartNum));
}

bool RemoveVersionMarker(QString& Name) {
    // The marker is looked for before the extension first, so "a.$3$.txt" becomes "a.txt". Only
    // then is it looked for at the very end, where "a.$3$" becomes "a".
    const qsizetype dot = Name.lastIndexOf(u'.');
    if (dot > 0) {
        const QString base = Name.left(dot);
        const qsizetype at = markerAt(base);
        if (at >= 0) {
            Name = base.left(at) + Name.mid(dot);
            return true;
        }
    }
    const qsizetype at = markerAt(Name);
    if (at < 0) return false;
    Name.truncate(at);
    return true;
}

bool SplitVersionSuffix(const QString& Name, const QString& PlainName) {
    const QString name = ExtractFileNameEx(Name);
    const qsizetype dot = name.lastIndexOf(u'.');
    QString base = dot < 0 ? name : name.left(dot);
    QString marker = dot < 0 ? QString() : name.mid(dot);
    QString outer;
    const qsizetype inner = base.lastIndexOf(u'.');
    // With a second dot the marker is the inner piece: "a.$3$.txt" splits into base "a", marker
    // ".$3$" and outer ".txt", and base plus outer must equal the plain name.
    if (inner >= 0) {
        outer = marker;
        marker = base.mid(inner);
        base.truncate(inner);
    }
    if (base + outer != PlainName) return false;
    if (marker.size() < 4 || !marker.startsWith(u".$") || !marker.endsWith(u'$')) return false;
    // Drops the leading ".$" and the closing '$'. A sign is readable here, so the range test below
    // is what rejects zero and negative numbers.
    const std::optional<int64_t> n = readNumber(QStringView(marker).mid(2, marker.size() - 3));
    return n && *n > 0 && *n <= std::numeric_limits<int32_t>::max();
}

int PruneOldVersions(int Keep, const QString& Pattern, const QString& Question, const QString& PlainName,
                     int Seconds) {
    struct Found {
        QString Name;
        TFileTime Time;
    };
    QList<Found> files;
    TSearchRecW f;
    if (LongFindFirst(Pattern, kPruneAttributes, f) == 0) {
        do {
            if (f.Name == u"." || f.Name == u"..") continue;
            if (!PlainName.isEmpty()) {
                QString plain = f.Name;
                // The number marker is removed before the other suffixes are decoded, so a file
                // with both kinds is still matched to its plain name.
                RemoveVersionMarker(plain);
                // Local names differ by case: "Report.txt" is no version of "report.txt".
                if (DemangleName(plain, false, true, false) != PlainName) continue;
            }
            files.append({f.Name, f.FindData.ftLastWriteTime});
        } while (LongFindNext(f) == 0);
        // Belongs to a successful LongFindFirst only, hence inside the branch.
        LongFindClose(f);
    }

    // The separator follows the style of the pattern, so the paths built for deletion match it.
    const QChar sep = PathKindOf(Pattern) == TPathKind::Windows ? u'\\' : u'/';
    QString folder = Pattern;
    PathToParentFolder(folder, sep);
    // The mask of a root folder ("/*.txt") has the root as its folder, not the current one.
    if (folder.isEmpty()) folder = Pattern.startsWith(sep) ? QString(sep) : QStringLiteral(".");

    if (Keep < 0) Keep += int(files.size());
    while (files.size() > Keep) {
        // Linear search for the earliest write time; of equal times the one listed first goes
        // first.
        qsizetype oldest = 0;
        for (qsizetype i = 1; i < files.size(); ++i)
            if (files[i].Time < files[oldest].Time) oldest = i;
        const QString path = CombinePath(folder, files[oldest].Name, sep);
        // An empty question deletes without asking. A No leaves this file and all newer ones in
        // place.
        if (!Question.isEmpty() && !GetDec(Question + path + u' ', true, false, Seconds)) break;
        LongDeleteFile(path);
        // Done whether or not the delete succeeded, so a file that cannot be deleted is not tried
        // again.
        files.removeAt(oldest);
    }
    return int(files.size());
}
