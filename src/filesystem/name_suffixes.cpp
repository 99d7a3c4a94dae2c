#include "filesystem/name_suffixes.h"

#include "filesystem/file_list_entry.h"
#include "filesystem/file_time_compare.h"
#include "foundation/date_time.h"
#include "foundation/long_path.h"
#include "foundation/name_path_helpers.h"
#include "foundation/wow64.h"

#include <QDate>
#include <limits>
#include <optional>

thread_local QString CustomManglingTag;
thread_local bool ManglingUsesUTC = false;

namespace {

// The bits a decoder sets when it reads names the program did not mark as its own (Encoded off).
constexpr uint32_t PlainTimestamp = 0x20;     // EncFlags, in place of EncTimestamp
constexpr uint32_t PlainTimestampUTC = 0x40;  // EncFlags, in place of EncTimestampUTC
constexpr uint32_t TimestampLastInFlags = 0x8000;
constexpr uint32_t ReplacedForward = 0x1000;  // EncFlags2
constexpr uint32_t ReplacedReverse = 0x2000;

constexpr int kTimestampLength = 18;  // ".dYYYYMMDD-tHHMMSS"
constexpr int64_t kMaxUInt32 = std::numeric_limits<uint32_t>::max();
constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool suffixAllDigits(QStringView text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (!isDigit(c)) return false;
    return true;
}

// A decimal number with an optional sign; nothing when the text is no number or overflows 64 bits.
std::optional<int64_t> suffixReadNumber(QStringView text) {
    const qsizetype start = !text.isEmpty() && (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    if (!suffixAllDigits(text.mid(start))) return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return int64_t(value);
}

// The split of a listed name: folder (without its separator), name without extension, extension.
struct NameParts {
    QString Folder;
    QString Base;
    QString Ext;
    QChar Separator;
};

NameParts splitName(const QString& name) {
    NameParts p;
    SplitFileName(name, p.Folder, p.Base, p.Ext);
    p.Separator = PathKindOf(name) == TPathKind::Windows ? u'\\' : u'/';
    return p;
}

// Folder and name joined again; a root folder already ends with its separator.
QString joinName(const NameParts& p, const QString& name) {
    if (p.Folder.isEmpty()) return name;
    if (p.Folder.endsWith(p.Separator)) return p.Folder + name;
    return p.Folder + p.Separator + name;
}

// ---- Package and incomplete endings.

struct SequenceGroup {
    uint32_t SeqID = 0;
    uint32_t SeqNum = 0;
    int32_t DependsOnSeqNum = -1;
    int8_t Kind = 0;
};

enum class TagResult { Taken, Absent, Unfit };

// Takes "." + letter + number in [lo, hi] from the end of text. Unfit: the number is there but
// cannot be held by its field (a listing must not stop on such a name).
TagResult takeTag(QString& text, QChar letter, int64_t lo, int64_t hi, int64_t unfitBelow, int64_t& value) {
    const qsizetype dot = text.lastIndexOf(u'.');
    if (dot < 0 || dot + 1 >= text.size() || text[dot + 1].toLower() != letter) return TagResult::Absent;
    const std::optional<int64_t> n = suffixReadNumber(QStringView(text).mid(dot + 2));
    if (!n) return TagResult::Absent;
    if (*n < unfitBelow) return TagResult::Unfit;
    if (*n < lo || *n > hi) return TagResult::Absent;
    value = *n;
    text.truncate(dot);
    return TagResult::Taken;
}

// The group as one piece from the end of base; base changes only when the whole group is there.
// KindFirst: ".kK.iI.nN[.oO]" (read as [.o] .n .i .k from the end); else ".iI.nN[.oO].kK".
TagResult takeSequenceGroup(QString& base, bool kindFirst, SequenceGroup& group) {
    QString rest = base;
    int64_t seqId = 0, seqNum = 0, dependsOn = -1, kind = 0;
    auto take = [&](QChar letter, int64_t lo, int64_t hi, int64_t unfitBelow, int64_t& value) {
        return takeTag(rest, letter, lo, hi, unfitBelow, value);
    };
    auto optionalDependsOn = [&]() {
        return take(u'o', -1, kMaxInt32, std::numeric_limits<int64_t>::min(), dependsOn);
    };
    TagResult r = TagResult::Taken;
    auto step = [&](TagResult t) {
        if (r == TagResult::Taken) r = t;
    };
    if (kindFirst) {
        optionalDependsOn();
        step(take(u'n', 0, kMaxUInt32, std::numeric_limits<int64_t>::min(), seqNum));
        step(take(u'i', 0, kMaxUInt32, std::numeric_limits<int64_t>::min(), seqId));
        step(take(u'k', -128, 9, -128, kind));
    } else {
        step(take(u'k', -128, 9, -128, kind));
        if (r == TagResult::Taken) optionalDependsOn();
        step(take(u'n', 0, kMaxUInt32, std::numeric_limits<int64_t>::min(), seqNum));
        step(take(u'i', 0, kMaxUInt32, std::numeric_limits<int64_t>::min(), seqId));
    }
    if (r != TagResult::Taken) return r;
    base = rest;
    group = {uint32_t(seqId), uint32_t(seqNum), int32_t(dependsOn), int8_t(kind)};
    return TagResult::Taken;
}

// ".$" + digits + "$" at the end of base, not at its very start.
void removeOldVersionMarker(QString& base) {
    if (!base.endsWith(u'$')) return;
    qsizetype j = base.size() - 2;
    while (j >= 0 && isDigit(base[j])) --j;
    if (j == base.size() - 2 || j < 2 || base[j] != u'$' || base[j - 1] != u'.') return;
    base.truncate(j - 1);
}

// The part number of a package extension (0 for ".zip" and ".incomplete"); nothing for any other.
std::optional<int> packageExtension(const QString& lowerExt) {
    if (lowerExt == u".incomplete" || lowerExt == u".zip") return 0;
    if (!lowerExt.startsWith(u".z") || lowerExt.size() < 4 || lowerExt.size() > 6) return std::nullopt;
    if (!suffixAllDigits(QStringView(lowerExt).mid(2))) return std::nullopt;
    const int part = lowerExt.mid(2).toInt();
    if (part < 1) return std::nullopt;
    return part;
}

bool packageStep(DirType& e, bool& placeholder, bool checkPlaceholder, bool encoded) {
    const NameParts parts = splitName(e.Name);
    if (parts.Base.size() <= 3 || parts.Ext.size() < 4) return false;
    const QString ext = parts.Ext.toLower();
    const std::optional<int> partNum = packageExtension(ext);
    if (!partNum) return false;
    const bool packageMode = ext.startsWith(u".z") && encoded;
    if (packageMode && (e.EncFlags & EncPackage) != 0) return false;

    QString base = parts.Base;
    SequenceGroup group;
    bool haveGroup = false;
    if (packageMode) {
        removeOldVersionMarker(base);
        const TagResult r = takeSequenceGroup(base, true, group);
        if (r == TagResult::Unfit) return false;
        haveGroup = r == TagResult::Taken;
    }

    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot < 0 || base.size() - dot < 3 || base[dot + 1].toLower() != u's') return false;
    if (checkPlaceholder && packageMode && e.Size <= 32) {
        placeholder = true;
        return true;
    }
    const std::optional<int64_t> size = suffixReadNumber(QStringView(base).mid(dot + 2));
    if (!size || *size < 0) return false;
    base.truncate(dot);

    if (packageMode && (haveGroup ? group.SeqID : e.SeqID) == 0) {
        SequenceGroup after;
        const TagResult r = takeSequenceGroup(base, false, after);
        if (r == TagResult::Unfit) return false;
        if (r == TagResult::Taken) {
            group = after;
            haveGroup = true;
        }
    }

    if (haveGroup) {
        e.SeqID = group.SeqID;
        e.SeqNum = group.SeqNum;
        e.DependsOnSeqNum = group.DependsOnSeqNum;
        e.Kind = group.Kind;
    }
    e.Name = joinName(parts, base);
    e.PartNum = uint16_t(*partNum);
    if (e.StoredSize < 0) e.StoredSize = e.Size;
    if (!packageMode || (e.EncFlags2 & (EncSizeAndDate | EncIncomplete)) != 0) {
        e.EncFlags2 |= encoded ? EncIncomplete : EncSizeAndDate;
        e.EncodedSizeForIncomplete = *size;
    } else {
        e.Size = *size;
        e.EncFlags |= EncPackage;
    }
    return true;
}

// ---- Timestamps and the custom tag.

// The UTC file time of a calendar date and time of day, exactly to the second.
TFileTime utcFileTime(const QDate& date, int secondsOfDay) {
    static const qint64 origin = QDate(1601, 1, 1).toJulianDay();
    return (date.toJulianDay() - origin) * FileTimeTicksPerDay + int64_t(secondsOfDay) * 10'000'000;
}

bool customTagStep(DirType& e, const QString& tag, bool encoded) {
    const QString dotTag = u'.' + tag;
    const NameParts parts = splitName(e.Name);
    if (e.Name.size() > dotTag.size() && e.Name.endsWith(dotTag, Qt::CaseInsensitive)) {
        e.Name.chop(dotTag.size());
    } else if (parts.Base.size() > dotTag.size() && parts.Base.endsWith(dotTag, Qt::CaseInsensitive)) {
        e.Name = joinName(parts, parts.Base.left(parts.Base.size() - dotTag.size())) + parts.Ext;
    } else {
        return false;
    }
    e.EncFlags |= encoded ? EncTimestamp : PlainTimestamp;
    return true;
}

bool timestampStep(DirType& e, bool encoded, bool inner = false) {
    const QString tag = CustomManglingTag;
    if (!tag.isEmpty()) return customTagStep(e, tag, encoded);

    NameParts parts = splitName(e.Name);
    if (inner) {
        parts.Base += parts.Ext;
        parts.Ext.clear();
    }
    const QString& base = parts.Base;
    bool pattern = false;
    QString s;
    if (base.size() >= kTimestampLength) {
        s = base.right(kTimestampLength).toLower();
        pattern = s[0] == u'.' && s[1] == u'd' && s[10] == u'-' && (s[11] == u't' || s[11] == u'u') &&
                  suffixAllDigits(QStringView(s).mid(2, 8)) && s.mid(2, 8).toInt() > 17999999 &&
                  suffixAllDigits(QStringView(s).mid(12, 6));
    }
    if (!pattern) {
        if (!inner && parts.Ext.size() == kTimestampLength) return timestampStep(e, encoded, true);
        return false;
    }
    // A name that is nothing but a timestamp is an ordinary name.
    if (base.size() == kTimestampLength && parts.Ext.isEmpty()) return false;

    const int d = s.mid(2, 8).toInt();
    const int h = s.mid(12, 6).toInt();
    const int year = d / 10000, month = d / 100 % 100, day = d % 100;
    const int hour = h / 10000, minute = h / 100 % 100, second = h % 100;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
    // An impossible calendar date (the 31st of a 30-day month) leaves the name as it is.
    const QDate date(year, month, day);
    if (!date.isValid()) return false;

    const bool utcLetter = s[11] == u'u';
    TFileTime time = 0;
    if (utcLetter || ManglingUsesUTC) {
        time = utcFileTime(date, hour * 3600 + minute * 60 + second);
    } else {
        TDateTime local = 0;
        if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, local)) return false;
        time = DateTimeToFileTimeUTC(local);
    }

    if ((uint64_t(e.EncodedSize) >> 32) == 0) e.EncodedSize = e.Time;
    e.Time = time;
    e.Name = joinName(parts, base.left(base.size() - kTimestampLength)) + parts.Ext;
    e.EncFlags |= encoded ? EncTimestamp : PlainTimestamp;
    e.EncFlags &= ~TimestampLastInFlags;
    if (utcLetter) e.EncFlags |= encoded ? EncTimestampUTC : PlainTimestampUTC;
    return true;
}

// ---- Encryption.

bool encryptionStep(DirType& e) {
    const NameParts parts = splitName(e.Name);
    const QString& ext = parts.Ext;
    // Methods 1 to 7 are all the encoder writes; a digit 0, 8 or 9 would reach other flag bits.
    if (ext.size() != 7 || ext[1] < u'1' || ext[1] > u'7' || ext.mid(2).toLower() != u"crypt") return false;
    e.Name = joinName(parts, parts.Base);
    e.EncFlags |= uint32_t(ext[1].unicode() - u'0') << 8;

    const qsizetype dot = e.Name.lastIndexOf(u'.');
    if (e.Name.size() > 3 && dot > 0 && dot + 1 < e.Name.size() && e.Name[dot + 1].toLower() == u's') {
        const std::optional<int64_t> size = suffixReadNumber(QStringView(e.Name).mid(dot + 2));
        if (size && *size >= 0) {
            if (e.StoredSize < 0) e.StoredSize = e.Size;
            e.Size = *size;
            e.Name.truncate(dot);
            e.EncFlags |= EncSizeBeforeCrypt;
        }
    }
    return true;
}

// ---- Version numbers.

constexpr int kMaxVersion = 2047;

bool semicolonVersionStep(DirType& e) {
    const qsizetype p = e.Name.lastIndexOf(u';');
    if (p < 0 || e.Name.size() - 1 - p > 5) return false;
    const std::optional<int64_t> n = suffixReadNumber(QStringView(e.Name).mid(p + 1));
    if (!n || *n < 1 || *n > kMaxVersion) return false;
    e.Name.truncate(p);
    e.EncFlags2 |= uint32_t(*n) << 16;
    return true;
}

bool bracketVersionStep(DirType& e) {
    QString& name = e.Name;
    const qsizetype p = name.lastIndexOf(u'.');
    if (p < 2 || name[p - 1] != u')') return false;
    qsizetype j = p - 2;
    while (j > 0 && isDigit(name[j])) --j;
    if (name[j] != u'(' || j == p - 2) return false;
    const int n = name.mid(j + 1, p - 2 - j).toInt();
    if (n < 1 || n > kMaxVersion) return false;
    name.remove(j, p - j);
    e.EncFlags2 |= (uint32_t(n) << 16) | EncVersionBrackets;
    if (j > 0 && name[j - 1] == u' ') {
        name.remove(j - 1, 1);
        e.EncFlags2 |= EncVersionBlank;
    }
    return true;
}

// Whether any of the package, timestamp and encryption endings can be in Name: false only where
// each of them is ruled out by a character the ending needs, so that the many plain names of a
// listing are not split into their parts five times over. Conservative: non-ASCII letters
// after a dash always count as a possible timestamp.
bool mayCarryEnding(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return false;  // every ending starts with a dot
    // A package's ".zip", ".zNN" or ".incomplete"; an encryption's ".Ncrypt".
    if (dot + 1 < name.size()) {
        const char16_t first = name[dot + 1].unicode();
        if (first == u'z' || first == u'Z' || first == u'i' || first == u'I') return true;
        if (first >= u'1' && first <= u'7' && name.size() - dot == 7) return true;
    }
    // A timestamp ".dYYYYMMDD-tHHMMSS" (or "-u"), before the extension or as the extension.
    for (qsizetype i = name.indexOf(u'-'); i >= 0 && i + 1 < name.size(); i = name.indexOf(u'-', i + 1)) {
        const char16_t next = name[i + 1].unicode();
        if (next == u't' || next == u'T' || next == u'u' || next == u'U' || next >= 128) return true;
    }
    return false;
}

}  // namespace

bool DecodeMangledName(DirType& Entry, bool& Placeholder, bool SemicolonVersions, bool CheckPlaceholder,
                       bool AnyVersions, bool Encoded) {
    Placeholder = false;
    if (Entry.OtherName.isEmpty()) Entry.OtherName = Entry.Name;
    if (!SemicolonVersions && !AnyVersions && CustomManglingTag.isEmpty() && !mayCarryEnding(Entry.Name)) return false;
    bool r = packageStep(Entry, Placeholder, CheckPlaceholder, Encoded);
    if (r || Encoded) {
        // A timestamp that stood after the other suffixes.
        if (timestampStep(Entry, Encoded) && !r) {
            Entry.EncFlags2 |= EncTimestampLast;
            r = true;
        }
    }
    if (SemicolonVersions || AnyVersions)
        r = (SemicolonVersions ? semicolonVersionStep(Entry) : bracketVersionStep(Entry)) || r;
    if (Encoded || r) r = encryptionStep(Entry) || r;
    if (Encoded || r) r = packageStep(Entry, Placeholder, CheckPlaceholder, Encoded) || r;
    if (Encoded || r) r = timestampStep(Entry, Encoded) || r;
    return r;
}

void DemangleDirEntry(const QString& Name, DirType& Entry, bool& Placeholder, bool AnyVersions, bool Encoded,
                      bool SemicolonVersions) {
    Entry.Clear();
    Entry.Time = 0;
    Entry.Attr = 0;
    Entry.EncFlags2 = 0;
    Entry.Name = Name;
    DecodeMangledName(Entry, Placeholder, SemicolonVersions, false, AnyVersions, Encoded);
}

bool DecodeNameSuffixesRec(DirType& Entry, bool SemicolonVersions, bool Encoded, bool CheckPlaceholder,
                           bool AnyVersions) {
    bool placeholder = false;
    return DecodeMangledName(Entry, placeholder, SemicolonVersions, CheckPlaceholder, AnyVersions, Encoded);
}

QString DemangleName(const QString& Name, bool SemicolonVersions, bool Encoded, bool AnyVersions) {
    TFileTime time = 0;
    return DemangleNameWithTime(Name, time, SemicolonVersions, AnyVersions, Encoded);
}

QString DemangleNameWithTime(const QString& Name, TFileTime& Time, bool SemicolonVersions, bool AnyVersions,
                             bool Encoded) {
    DirType entry;
    entry.Name = Name;
    bool placeholder = false;
    DecodeMangledName(entry, placeholder, SemicolonVersions, false, AnyVersions, Encoded);
    Time = entry.Time;
    return entry.Name;
}

bool HasTimestampSuffix(const QString& Name) {
    TFileTime time = 0;
    DemangleNameWithTime(Name, time, false, false, true);
    return (uint64_t(time) >> 32) != 0;
}

bool SameMangledVersion(const QString& NameA, const QString& NameB, int64_t Size) {
    DirType a;
    DirType b;
    bool placeholder = false;
    DemangleDirEntry(NameA, a, placeholder, false, true, false);
    DemangleDirEntry(NameB, b, placeholder, false, true, false);
    return a.Size == Size && CompareFileTimes(a.Time, b.Time, true) == 0;
}

bool ApplyReplacementCodeToEntry(DirType& Entry, const QString& Code, bool Reverse) {
    if ((Entry.Attr & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    if (!ApplyReplacementCode(Entry.Name, Code, Reverse)) return false;
    Entry.EncFlags2 |= Reverse ? ReplacedReverse : ReplacedForward;
    return true;
}
