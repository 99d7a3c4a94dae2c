// Raw folder listings into items. Each format has one routine that walks the lines; run without a
// listing to fill it only counts the lines it can read, which is how a format is recognised.
#include "traversal/listing_parsers.h"

#include "foundation/protocol_log.h"
#include "platform/file_names.h"

#include <QDate>
#include <QStringView>
#include <algorithm>
#include <array>
#include <vector>

thread_local bool RsyncListingMode = false;
thread_local QChar RsyncDateSeparator = u'.';

namespace {

// A listing's format is recognised from this many of its first lines: enough to see past a
// banner or a "total" line, few enough that a huge recursive listing is not read twice.
constexpr qsizetype kSampleLines = 40;

// ---- Small readers shared by the formats.

struct Token {
    qsizetype start = 0;
    qsizetype end = 0;  // one past the last character
};

bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

// The blank-separated words of a line with their places, at most maxTokens of them (the rest of a
// line is a name, which is taken from its place, never from words).
std::vector<Token> Tokenize(QStringView line, size_t maxTokens) {
    std::vector<Token> tokens;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && tokens.size() < maxTokens) {
        while (i < n && IsBlank(line[i])) ++i;
        if (i >= n) break;
        const qsizetype start = i;
        while (i < n && !IsBlank(line[i])) ++i;
        tokens.push_back({start, i});
    }
    return tokens;
}

QStringView Word(QStringView line, const Token& t) { return line.sliced(t.start, t.end - t.start); }

bool AllDigits(QStringView s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// A number of minLen to maxLen decimal digits.
bool ReadNumber(QStringView s, qsizetype minLen, qsizetype maxLen, int& value) {
    if (s.size() < minLen || s.size() > maxLen || !AllDigits(s)) return false;
    value = 0;
    for (QChar c : s) value = value * 10 + (c.unicode() - u'0');
    return true;
}

// A size in plain digits; an overflowing one reads as unknown rather than as a wrong size.
bool ReadSize(QStringView s, int64_t& size) {
    if (!AllDigits(s)) return false;
    bool ok = false;
    const qlonglong v = s.toLongLong(&ok);
    size = ok ? v : -1;
    return true;
}

// A size with thousands grouped by sep ("1,234,567"), or plain digits.
bool ReadGroupedSize(QStringView s, QChar sep, int64_t& size) {
    if (!s.contains(sep)) return ReadSize(s, size);
    const auto groups = s.split(sep);
    QString digits;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        const QStringView part = groups[g];
        if (!AllDigits(part) || (g == 0 ? part.size() > 3 : part.size() != 3)) return false;
        digits += part;
    }
    return ReadSize(digits, size);
}

int MonthNumber(QStringView s) {
    static constexpr std::array<const char16_t*, 12> kMonths = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                                                u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};
    if (s.size() != 3) return 0;
    for (size_t m = 0; m < kMonths.size(); ++m)
        if (s.compare(QStringView(kMonths[m]), Qt::CaseInsensitive) == 0) return int(m) + 1;
    return 0;
}

// The milliseconds of a decimal fraction of a second ("5" is 500, "821584094" is 821).
int FractionMsec(QStringView digits) {
    int ms = 0;
    for (qsizetype i = 0; i < 3; ++i) ms = ms * 10 + (i < digits.size() ? digits[i].unicode() - u'0' : 0);
    return ms;
}

struct ClockTime {
    int hour = 0, minute = 0, second = 0, msec = 0;
    bool hasSeconds = false;
};

// "hh:mm", "hh:mm:ss" or "hh:mm:ss.fraction" (the fraction cut to milliseconds).
bool ReadClock(QStringView s, ClockTime& t, bool fractionAllowed) {
    const auto parts = s.split(u':');
    if (parts.size() < 2 || parts.size() > 3) return false;
    if (!ReadNumber(parts[0], 1, 2, t.hour) || !ReadNumber(parts[1], 2, 2, t.minute)) return false;
    t.second = t.msec = 0;
    t.hasSeconds = parts.size() == 3;
    if (t.hasSeconds) {
        QStringView sec = parts[2];
        const qsizetype dot = sec.indexOf(u'.');
        if (dot >= 0) {
            const QStringView fraction = sec.sliced(dot + 1);
            if (!fractionAllowed || !AllDigits(fraction)) return false;
            t.msec = FractionMsec(fraction);
            sec = sec.first(dot);
        }
        if (!ReadNumber(sec, 2, 2, t.second)) return false;
    }
    return t.hour < 24 && t.minute < 60 && t.second < 60;
}

// The value of a listed local date and time; 0 for one that cannot be (30 February).
TDateTime Encode(int year, int month, int day, const ClockTime& t) {
    TDateTime result = 0;
    return TryEncodeDateTime(year, month, day, t.hour, t.minute, t.second, t.msec, result) ? result : 0;
}

// A date and time listed with its zone's offset, as the same instant in UTC; 0 for one that
// cannot be.
TDateTime EncodeUTC(int year, int month, int day, const ClockTime& t, int offsetMinutes) {
    const QDate date(year, month, day);
    if (!date.isValid()) return 0;
    constexpr int64_t msPerDay = 86'400'000;
    const int64_t total = date.toJulianDay() * msPerDay +
                          ((int64_t(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.msec -
                          int64_t(offsetMinutes) * 60'000;
    int64_t day0 = total / msPerDay;
    if (total % msPerDay < 0) --day0;
    const int64_t ms = total - day0 * msPerDay;
    const QDate utc = QDate::fromJulianDay(day0);
    if (!utc.isValid()) return 0;
    const ClockTime u{int(ms / 3'600'000), int(ms / 60'000 % 60), int(ms / 1000 % 60), int(ms % 1000), true};
    return Encode(utc.year(), utc.month(), utc.day(), u);
}

// ls leaves out the year for dates of the last half year, so the date belongs to the latest year
// that does not put it in the future (a day of slack for a server clock ahead of ours).
TDateTime EncodeRecent(int month, int day, const ClockTime& t) {
    const TDateTime limit = LocalNow() + 1;
    int year = 0, m = 0, d = 0;
    DecodeDate(limit, year, m, d);
    // 29 February can go back to the last leap year.
    for (int y = year; y >= year - 8; --y) {
        TDateTime v = 0;
        if (TryEncodeDateTime(y, month, day, t.hour, t.minute, t.second, t.msec, v) && v <= limit) return v;
    }
    return 0;
}

void LogRefusedName(const QString& name) {
    QString shown = fsname::ForDisplay(name);
    // A NUL would make the log a binary file to every tool that reads it.
    shown.replace(QChar(0), QStringLiteral("\\x00"));
    const QString line = QStringLiteral("Skipped a listed name that cannot be an item: ") + shown;
    if (ThreadRunLogFile) ThreadRunLogFile->Writeln(line);
    if (ThreadLogActive()) ThreadLog.Writeln(line);
}

QString CollapseSlashes(QString path) {
    while (path.contains(QStringLiteral("//"))) path.replace(QStringLiteral("//"), QStringLiteral("/"));
    return path;
}

QString JoinedPath(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return name;
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

TDirItemType UnixItemType(QChar c) {
    switch (c.unicode()) {
        case u'd': return ditDirectory;
        case u'l': return ditSymbolicLink;
        case u'b': return ditBlockDev;
        case u'c': return ditCharDev;
        case u'p': return ditFIFO;
        case u's': return ditSocket;
        default: return ditFile;
    }
}

// "drwxr-xr-x", with a mark for an access list ("+"), an SELinux context (".") or extended
// attributes ("@" on macOS).
bool IsPermissionString(QStringView s) {
    if (s.size() != 10 && s.size() != 11) return false;
    if (!QStringView(u"-dlbcps").contains(s[0])) return false;
    for (qsizetype i = 1; i < 10; ++i)
        if (!QStringView(u"rwxsStTlL-").contains(s[i])) return false;
    return s.size() == 10 || QStringView(u"+.@").contains(s[10]);
}

// The name of a symbolic link's line holds its target after " -> ".
void SplitLinkTarget(TFTPListItem& item) {
    if (item.ItemType != ditSymbolicLink) return;
    const qsizetype arrow = item.FileName.indexOf(QStringLiteral(" -> "));
    if (arrow < 0) return;
    item.LinkTarget = item.FileName.mid(arrow + 4);
    item.FileName.truncate(arrow);
}

// The text after the one blank that ends the column before the name; a name may begin with blanks.
QString NameAfter(const QString& line, qsizetype columnEnd) {
    return columnEnd < line.size() ? line.mid(columnEnd + 1) : QString();
}

// ---- Unix "ls -l", with its GNU and BSD time forms.

// The date column starting at word k: "Mon dd hh:mm", "Mon dd  yyyy", "Mon dd hh:mm:ss yyyy" (BSD
// -T), "yyyy-mm-dd hh:mm" (long-iso) or "yyyy-mm-dd hh:mm:ss.nnnnnnnnn +hhmm" (full-iso). last is
// the date's last word.
bool ReadUnixDate(QStringView line, const std::vector<Token>& w, size_t k, TFTPListItem& item, size_t& last) {
    if (k + 1 >= w.size()) return false;
    const QStringView first = Word(line, w[k]);
    ClockTime t;
    if (const int month = MonthNumber(first)) {
        int day = 0, year = 0;
        if (k + 2 >= w.size() || !ReadNumber(Word(line, w[k + 1]), 1, 2, day) || day < 1 || day > 31) return false;
        const QStringView third = Word(line, w[k + 2]);
        if (ReadNumber(third, 4, 4, year)) {
            item.ModifiedDate = 0;
            TDateTime date = 0;
            if (TryEncodeDate(year, month, day, date)) item.ModifiedDate = DateOnlyTimestamp(date);
            last = k + 2;
            return true;
        }
        if (!ReadClock(third, t, false)) return false;
        if (!t.hasSeconds) {
            item.ModifiedDate = EncodeRecent(month, day, t);
            last = k + 2;
            return true;
        }
        if (k + 3 >= w.size() || !ReadNumber(Word(line, w[k + 3]), 4, 4, year)) return false;
        item.ModifiedDate = Encode(year, month, day, t);
        last = k + 3;
        return true;
    }
    // ISO forms.
    const auto ymd = first.split(u'-');
    int year = 0, month = 0, day = 0;
    if (ymd.size() != 3 || !ReadNumber(ymd[0], 4, 4, year) || !ReadNumber(ymd[1], 2, 2, month) ||
        !ReadNumber(ymd[2], 2, 2, day) || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    if (!ReadClock(Word(line, w[k + 1]), t, true)) return false;
    last = k + 1;
    if (t.hasSeconds && k + 2 < w.size()) {
        const QStringView zone = Word(line, w[k + 2]);
        int hhmm = 0;
        if (zone.size() == 5 && (zone[0] == u'+' || zone[0] == u'-') && ReadNumber(zone.sliced(1), 4, 4, hhmm) &&
            hhmm % 100 < 60) {
            const int offset = (hhmm / 100 * 60 + hhmm % 100) * (zone[0] == u'-' ? -1 : 1);
            item.ModifiedDate = item.ModifiedDateGMT = EncodeUTC(year, month, day, t, offset);
            last = k + 2;
            return true;
        }
    }
    item.ModifiedDate = Encode(year, month, day, t);
    return true;
}

// Reads the owner, group and link count between the permissions (word 0) and the size column
// (words 1 .. sizeWord - 1). Some servers leave out the group, some the link count.
void ReadOwnerColumns(QStringView line, const std::vector<Token>& w, size_t sizeWord, TFTPListItem& item) {
    std::vector<QStringView> cols;
    for (size_t i = 1; i < sizeWord; ++i) cols.push_back(Word(line, w[i]));
    size_t next = 0;
    if (cols.size() >= 2 && AllDigits(cols[0])) {
        bool ok = false;
        const int links = cols[0].toInt(&ok);
        item.LinkCount = ok ? links : 0;
        next = 1;
    }
    if (next < cols.size()) item.OwnerName = cols[next++].toString();
    if (next < cols.size()) {
        // A group name with blanks (a Windows server's "Domain Users") spans the remaining words.
        item.GroupName = line.sliced(w[next + 1].start, w[sizeWord - 1].end - w[next + 1].start).toString();
    }
}

bool ReadLsLine(const QString& line, TFTPListItem& item) {
    // Permissions, link count, owner, group, two device numbers and a four-word date at most come
    // before the name; a group with blanks takes a few more.
    const std::vector<Token> w = Tokenize(line, 16);
    if (w.size() < 4 || !IsPermissionString(Word(line, w[0]))) return false;
    item = TFTPListItem();
    item.ItemType = UnixItemType(line[0]);
    const bool device = item.ItemType == ditBlockDev || item.ItemType == ditCharDev;
    // The size column right before the date decides where the date is. A date found at word 4 or
    // later is preferred: an owner may be called "Jun" and a group "20".
    auto tryAt = [&](size_t k, size_t& last, size_t& ownersEnd) {
        const QStringView size = Word(line, w[k - 1]);
        int64_t bytes = -1;
        if (device && k >= 3 && AllDigits(size) && Word(line, w[k - 2]).endsWith(u',') &&
            AllDigits(Word(line, w[k - 2]).chopped(1))) {
            ownersEnd = k - 2;  // "major, minor"
        } else if (device && size.contains(u',')) {
            const auto parts = size.split(u',');
            if (parts.size() != 2 || !AllDigits(parts[0]) || !AllDigits(parts[1])) return false;
            ownersEnd = k - 1;
        } else if (ReadSize(size, bytes)) {
            ownersEnd = k - 1;
        } else {
            return false;
        }
        TFTPListItem probe = item;
        if (!ReadUnixDate(line, w, k, probe, last)) return false;
        item.ModifiedDate = probe.ModifiedDate;
        item.ModifiedDateGMT = probe.ModifiedDateGMT;
        item.Size = device ? -1 : bytes;
        return true;
    };
    size_t last = 0, ownersEnd = 0;
    bool found = false;
    for (size_t k = 4; k < w.size() && !found; ++k) found = tryAt(k, last, ownersEnd);
    for (size_t k = 3; k >= 2 && k < w.size() && !found; --k) found = tryAt(k, last, ownersEnd);
    if (!found) return false;
    ReadOwnerColumns(line, w, ownersEnd, item);
    item.PermissionDisplay = Word(line, w[0]).toString();
    item.FileName = NameAfter(line, w[last].end);
    SplitLinkTarget(item);
    item.Data = line;
    return true;
}

// rsync prints each byte of a name that is no printable character (a line break, a byte of a
// character its locale does not know), and a '\' that stands before "#" and three digits, as "\#"
// and three octal digits. The name back as it is on the server; false when an escape stands for a
// byte no name holds ('/' or NUL), which rsync never writes so.
bool DecodeRsyncEscapes(QString& name) {
    if (!name.contains(QLatin1String("\\#"))) return true;
    const QByteArray bytes = fsname::Encode(name);
    QByteArray decoded;
    decoded.reserve(bytes.size());
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\\' && i + 4 < bytes.size() && bytes[i + 1] == '#' && octal(bytes[i + 2]) &&
            octal(bytes[i + 3]) && octal(bytes[i + 4])) {
            const int value = (bytes[i + 2] - '0') * 64 + (bytes[i + 3] - '0') * 8 + (bytes[i + 4] - '0');
            if (value == 0 || value == '/' || value > 255) return false;
            decoded += char(value);
            i += 4;
            continue;
        }
        decoded += bytes[i];
    }
    name = fsname::Decode(decoded);
    return true;
}

// "drwxr-xr-x          4,096 2012/03/04 05:06:07 dir/sub": no link count, owner or group, the
// size grouped as rsync's locale groups it.
bool ReadRsyncLine(const QString& line, TFTPListItem& item) {
    const std::vector<Token> w = Tokenize(line, 4);
    if (w.size() < 4 || !IsPermissionString(Word(line, w[0]))) return false;
    const QChar sep = RsyncDateSeparator;
    int64_t size = -1;
    if (!ReadGroupedSize(Word(line, w[1]), u',', size) &&
        (sep == u'.' || !ReadGroupedSize(Word(line, w[1]), u'.', size)))
        return false;
    const auto ymd = Word(line, w[2]).split(sep);
    int year = 0, month = 0, day = 0;
    if (ymd.size() != 3 || !ReadNumber(ymd[0], 4, 4, year) || !ReadNumber(ymd[1], 2, 2, month) ||
        !ReadNumber(ymd[2], 2, 2, day))
        return false;
    ClockTime t;
    if (!ReadClock(Word(line, w[3]), t, false) || !t.hasSeconds) return false;
    item = TFTPListItem();
    item.ItemType = UnixItemType(line[0]);
    item.PermissionDisplay = Word(line, w[0]).toString();
    item.Size = size;
    item.ModifiedDate = Encode(year, month, day, t);
    item.FileName = NameAfter(line, w[3].end);
    SplitLinkTarget(item);
    item.FileName = CollapseSlashes(item.FileName);
    if (!DecodeRsyncEscapes(item.FileName) || !DecodeRsyncEscapes(item.LinkTarget)) return false;
    item.Data = line;
    return true;
}

// "total 1232"; "total 12K" where sizes are shown for people.
bool IsTotalLine(QStringView line) {
    const std::vector<Token> w = Tokenize(line, 3);
    if (w.size() != 2 || Word(line, w[0]) != u"total") return false;
    QStringView blocks = Word(line, w[1]);
    if (blocks.size() > 1 && blocks.back().isLetter()) blocks.chop(1);
    return AllDigits(blocks);
}

// The folder an ls error line names: "ls: cannot open directory './x': Permission denied",
// "ls: ./x: Permission denied" or "./x: Permission denied". GNU ls quotes a name in shell style.
bool ReadLsError(QStringView line, QString& folder) {
    QStringView rest = line;
    if (rest.startsWith(u"ls: ")) rest = rest.sliced(4);
    bool anyReason = false;
    if (rest.startsWith(u"cannot open directory ")) {
        rest = rest.sliced(22);
        anyReason = true;
    }
    const qsizetype colon = rest.lastIndexOf(u": ");
    if (colon <= 0) return false;
    if (!anyReason && rest.sliced(colon + 2) != u"Permission denied") return false;
    QString name = rest.first(colon).toString();
    const auto quotedBy = [&](QChar open, QChar close) {
        return name.size() >= 2 && name.front() == open && name.back() == close;
    };
    if (quotedBy(u'\'', u'\'')) {
        name = name.sliced(1, name.size() - 2).replace(QStringLiteral("'\\''"), QStringLiteral("'"));
    } else if (quotedBy(u'"', u'"') || quotedBy(QChar(0x2018), QChar(0x2019))) {
        name = name.sliced(1, name.size() - 2);
    }
    if (name.isEmpty()) return false;
    folder = name;
    return true;
}

// A folder header of "ls -R" as the prefix of the items below it; "" for the listed folder.
QString HeaderPrefix(QStringView header) {
    QString path = CollapseSlashes(header.toString());
    if (path.startsWith(QStringLiteral("./"))) path.remove(0, 2);
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    if (path == u".") path.clear();
    return path;
}

// Adds the item when its name can be one: a name alone, or prefixed by a header's folder.
void AddUnixItem(TFTPListItems& out, TFTPListItem&& item, const QString& prefix) {
    if (!ListedNameAcceptable(item.FileName, false)) return;
    if (!prefix.isEmpty()) {
        item.FileName = JoinedPath(prefix, item.FileName);
        if (!ListedNameAcceptable(item.FileName, true)) return;
    }
    out.Items.push_back(std::move(item));
}

// Unix listings, plain or recursive, or rsync's when the thread is in its line mode. Returns the
// number of lines read.
qsizetype ParseUnix(const QStringList& lines, qsizetype count, TFTPListItems* out) {
    qsizetype read = 0;
    TFTPListItem item;
    if (RsyncListingMode) {
        for (qsizetype i = 0; i < count; ++i) {
            if (!ReadRsyncLine(lines[i], item)) continue;
            ++read;
            if (out && ListedNameAcceptable(item.FileName, true)) out->Items.push_back(std::move(item));
        }
        return read;
    }
    QString prefix;
    bool blockStart = true;  // a folder header may come here
    for (qsizetype i = 0; i < count; ++i) {
        const QString& line = lines[i];
        if (line.trimmed().isEmpty()) {
            blockStart = true;
            continue;
        }
        const bool header = blockStart && line.endsWith(u':');
        // After an empty line a recursive listing always names the next folder; a listing's first
        // line is a folder's header only when it is not an item.
        if (header && i > 0) {
            prefix = HeaderPrefix(QStringView(line).chopped(1));
            ++read;
        } else if (ReadLsLine(line, item)) {
            ++read;
            if (out) AddUnixItem(*out, std::move(item), prefix);
        } else if (header) {
            prefix = HeaderPrefix(QStringView(line).chopped(1));
            ++read;
        } else if (IsTotalLine(line)) {
            ++read;
        } else if (QString folder; ReadLsError(line, folder)) {
            ++read;
            const QString relative = folder.startsWith(QStringLiteral("./")) ? folder.mid(2) : folder;
            if (out && ListedNameAcceptable(CollapseSlashes(relative), true))
                out->MissedFolders.push_back({folder, std::nullopt});
        }
        blockStart = false;
    }
    return read;
}

// ---- MLSD/MLST facts.

TDateTime ReadMLSTTime(QStringView s) {
    // YYYYMMDDHHMMSS[.sss], always UTC.
    const qsizetype dot = s.indexOf(u'.');
    const QStringView whole = dot >= 0 ? s.first(dot) : s;
    int y = 0, mo = 0, d = 0;
    ClockTime t;
    t.hasSeconds = true;
    if (whole.size() != 14 || !AllDigits(whole)) return 0;
    ReadNumber(whole.sliced(0, 4), 4, 4, y);
    ReadNumber(whole.sliced(4, 2), 2, 2, mo);
    ReadNumber(whole.sliced(6, 2), 2, 2, d);
    ReadNumber(whole.sliced(8, 2), 2, 2, t.hour);
    ReadNumber(whole.sliced(10, 2), 2, 2, t.minute);
    ReadNumber(whole.sliced(12, 2), 2, 2, t.second);
    if (dot >= 0) {
        const QStringView fraction = s.sliced(dot + 1);
        if (!AllDigits(fraction)) return 0;
        t.msec = FractionMsec(fraction);
    }
    return Encode(y, mo, d, t);
}

enum class FactsLine { Item, Skipped, Unknown };

// "fact=value;fact=value; name". A name may hold "; ", so the facts are read from the front. An
// entry without facts (" name") is one only where the server was asked for facts.
FactsLine ReadFactsLine(const QString& line, bool factsAsked, TFTPListItem& item) {
    qsizetype pos = 0;
    std::vector<std::pair<QStringView, QStringView>> facts;
    while (pos < line.size() && line[pos] != u' ') {
        const qsizetype semi = line.indexOf(u';', pos);
        if (semi < 0) return FactsLine::Unknown;
        const QStringView fact = QStringView(line).sliced(pos, semi - pos);
        const qsizetype eq = fact.indexOf(u'=');
        if (eq <= 0 || fact.contains(u' ')) return FactsLine::Unknown;
        facts.emplace_back(fact.first(eq), fact.sliced(eq + 1));
        pos = semi + 1;
    }
    if (pos >= line.size() || (facts.empty() && !factsAsked)) return FactsLine::Unknown;
    item = TFTPListItem();
    item.FileName = line.mid(pos + 1);
    item.Data = line;
    QString mode, perm, owner, ownerName, group, groupName;
    QStringView type;
    for (const auto& fact : facts) {
        const QStringView key = fact.first, value = fact.second;
        const auto is = [&](const char16_t* k) { return key.compare(QStringView(k), Qt::CaseInsensitive) == 0; };
        const auto valueIs = [&](const char16_t* v) { return value.compare(QStringView(v), Qt::CaseInsensitive) == 0; };
        if (is(u"type")) {
            if (valueIs(u"cdir") || valueIs(u"pdir")) return FactsLine::Skipped;
            type = value;
        } else if (is(u"size") || is(u"sizd")) {
            int64_t size = -1;
            if (ReadSize(value, size)) item.Size = size;
        } else if (is(u"modify")) {
            item.ModifiedDate = item.ModifiedDateGMT = ReadMLSTTime(value);
        } else if (is(u"unix.mode")) {
            mode = value.toString();
        } else if (is(u"perm")) {
            perm = value.toString();
        } else if (is(u"unix.owner") || is(u"unix.uid")) {
            owner = value.toString();
        } else if (is(u"unix.ownername")) {
            ownerName = value.toString();
        } else if (is(u"unix.group") || is(u"unix.gid")) {
            group = value.toString();
        } else if (is(u"unix.groupname")) {
            groupName = value.toString();
        } else if (is(u"unix.nlink")) {
            bool ok = false;
            const int links = value.toInt(&ok);
            if (ok) item.LinkCount = links;
        }
    }
    item.ItemType = MlsdItemType(type, mode, &item.LinkTarget);
    item.PermissionDisplay = mode.isEmpty() ? perm : mode;
    item.OwnerName = ownerName.isEmpty() ? owner : ownerName;
    item.GroupName = groupName.isEmpty() ? group : groupName;
    return FactsLine::Item;
}

qsizetype ParseFacts(const QStringList& lines, qsizetype count, bool factsAsked, TFTPListItems* out) {
    qsizetype read = 0;
    TFTPListItem item;
    for (qsizetype i = 0; i < count; ++i) {
        const FactsLine kind = ReadFactsLine(lines[i], factsAsked, item);
        if (kind == FactsLine::Unknown) continue;
        ++read;
        if (kind == FactsLine::Item && out && ListedNameAcceptable(item.FileName, false))
            out->Items.push_back(std::move(item));
    }
    return read;
}

// A plain listing command answered with facts.
qsizetype ParseMLST(const QStringList& lines, qsizetype count, TFTPListItems* out) {
    return ParseFacts(lines, count, false, out);
}

// ---- DOS and IIS.

// "03-04-12  05:06AM       <DIR>          folder name", "03-04-2012  17:06  1234 file name".
bool ReadDOSLine(const QString& line, TFTPListItem& item) {
    const std::vector<Token> w = Tokenize(line, 4);
    if (w.size() < 3) return false;
    const QStringView date = Word(line, w[0]);
    const QChar sep = date.size() > 2 ? date[2] : QChar();
    if (sep != u'-' && sep != u'/') return false;
    const auto mdy = date.split(sep);
    int month = 0, day = 0, year = 0;
    if (mdy.size() != 3 || !ReadNumber(mdy[0], 2, 2, month) || !ReadNumber(mdy[1], 2, 2, day) ||
        !(ReadNumber(mdy[2], 2, 2, year) || ReadNumber(mdy[2], 4, 4, year)))
        return false;
    if (mdy[2].size() == 2) year += year < 70 ? 2000 : 1900;
    QStringView clock = Word(line, w[1]);
    size_t next = 2;
    int half = 0;  // 1 for AM, 2 for PM
    const auto meridiem = [](QStringView s) {
        return s.compare(u"AM", Qt::CaseInsensitive) == 0 ? 1 : s.compare(u"PM", Qt::CaseInsensitive) == 0 ? 2 : 0;
    };
    if (clock.size() > 2 && (half = meridiem(clock.last(2)))) {
        clock.chop(2);
    } else if ((half = meridiem(Word(line, w[2])))) {
        next = 3;
    }
    ClockTime t;
    if (!ReadClock(clock, t, false) || t.hasSeconds || next >= w.size()) return false;
    if (half) {
        if (t.hour < 1 || t.hour > 12) return false;
        t.hour = t.hour % 12 + (half == 2 ? 12 : 0);
    }
    const QStringView sizeWord = Word(line, w[next]);
    item = TFTPListItem();
    qsizetype nameStart = w[next].end + 1;
    if (sizeWord.compare(u"<DIR>", Qt::CaseInsensitive) == 0) {
        item.ItemType = ditDirectory;
        // IIS puts a folder's name in the files' name column, ten blanks after "<DIR>"; more
        // blanks belong to the name.
        qsizetype blanks = 0;
        while (w[next].end + blanks < line.size() && IsBlank(line[w[next].end + blanks])) ++blanks;
        nameStart = w[next].end + (blanks >= 10 ? 10 : blanks);
    } else if (!ReadGroupedSize(sizeWord, u',', item.Size)) {
        return false;
    }
    item.ModifiedDate = Encode(year, month, day, t);
    item.FileName = line.mid(nameStart);
    item.Data = line;
    return true;
}

qsizetype ParseDOS(const QStringList& lines, qsizetype count, TFTPListItems* out) {
    qsizetype read = 0;
    TFTPListItem item;
    for (qsizetype i = 0; i < count; ++i) {
        if (!ReadDOSLine(lines[i], item)) continue;
        ++read;
        if (out && ListedNameAcceptable(item.FileName, false)) out->Items.push_back(std::move(item));
    }
    return read;
}

// ---- VMS.

// "NAME.TXT;1": a name with its version number.
bool IsVMSName(QStringView s) {
    const qsizetype semi = s.lastIndexOf(u';');
    return semi > 0 && AllDigits(s.sliced(semi + 1));
}

// "NAME.TXT;1   12/24   4-MAR-2012 05:06:07  [GROUP,OWNER]  (RWED,RWED,RE,)". The size counts
// 512-byte blocks: the used ones where both used and allocated are listed.
bool ReadVMSLine(const QString& line, TFTPListItem& item) {
    const std::vector<Token> w = Tokenize(line, 6);
    if (w.size() < 4 || !IsVMSName(Word(line, w[0]))) return false;
    const QStringView blocks = Word(line, w[1]).split(u'/').front();
    int64_t size = -1;
    if (!ReadSize(blocks, size)) return false;
    const auto dmy = Word(line, w[2]).split(u'-');
    int day = 0, year = 0;
    int month = dmy.size() == 3 ? MonthNumber(dmy[1]) : 0;
    if (!month || !ReadNumber(dmy[0], 1, 2, day) || !(ReadNumber(dmy[2], 4, 4, year) || ReadNumber(dmy[2], 2, 2, year)))
        return false;
    if (dmy[2].size() == 2) year += year < 70 ? 2000 : 1900;
    ClockTime t;
    // Hundredths of a second may follow the seconds.
    if (!ReadClock(Word(line, w[3]), t, true)) return false;
    item = TFTPListItem();
    item.Size = size >= 0 && size <= INT64_MAX / 512 ? size * 512 : -1;
    item.ModifiedDate = Encode(year, month, day, t);
    item.FileName = Word(line, w[0]).toString();
    item.Data = line;
    for (size_t i = 4; i < w.size(); ++i) {
        const QStringView word = Word(line, w[i]);
        if (word.startsWith(u'[') && word.endsWith(u']')) {
            const auto parts = word.sliced(1, word.size() - 2).split(u',');
            if (parts.size() >= 2) {
                item.GroupName = parts[0].toString();
                item.OwnerName = parts[1].toString();
            } else {
                item.OwnerName = parts[0].toString();
            }
        } else if (word.startsWith(u'(')) {
            item.PermissionDisplay = word.toString();
        }
    }
    const qsizetype dir = item.FileName.lastIndexOf(QStringLiteral(".DIR;"), -1, Qt::CaseInsensitive);
    if (dir > 0) {
        item.ItemType = ditDirectory;
        item.FileName.truncate(dir);
    }
    return true;
}

bool IsVMSSummaryLine(QStringView line) {
    const QStringView t = line.trimmed();
    return t.startsWith(u"Directory ") || t.startsWith(u"Total of ") || t.startsWith(u"Grand total of ");
}

qsizetype ParseVMS(const QStringList& lines, qsizetype count, TFTPListItems* out) {
    qsizetype read = 0;
    TFTPListItem item;
    for (qsizetype i = 0; i < count; ++i) {
        const QString& line = lines[i];
        bool ok = ReadVMSLine(line, item);
        // A long name pushes the details onto the next line.
        if (!ok && i + 1 < lines.size() && IsVMSName(line.trimmed()) && !line.trimmed().contains(u' ') &&
            !lines[i + 1].isEmpty() && IsBlank(lines[i + 1][0])) {
            ok = ReadVMSLine(line.trimmed() + u' ' + lines[i + 1].trimmed(), item);
            if (ok) {
                ++i;
                ++read;
            }
        }
        if (ok) {
            ++read;
            if (out && ListedNameAcceptable(item.FileName, false)) out->Items.push_back(std::move(item));
        } else if (IsVMSSummaryLine(line)) {
            ++read;
        }
    }
    return read;
}

// ---- Choosing the format.

using Parser = qsizetype (*)(const QStringList&, qsizetype, TFTPListItems*);

struct ListingFormat {
    TListParserKind kind;
    const char16_t* name;
    Parser parse;
};

constexpr std::array<ListingFormat, 4> kFormats = {{
    {lpkUnix, u"Unix", ParseUnix},
    {lpkMLST, u"MLST", ParseMLST},
    {lpkDOS, u"DOS", ParseDOS},
    {lpkVMS, u"VMS", ParseVMS},
}};

const ListingFormat* FormatOf(TListParserKind kind) {
    for (const ListingFormat& f : kFormats)
        if (f.kind == kind) return &f;
    return nullptr;
}

// The format the SYST reply names, which wins when the lines read equally well in two formats.
TListParserKind SystemHint(const QString& systemDesc) {
    if (systemDesc.contains(QStringLiteral("VMS"), Qt::CaseInsensitive)) return lpkVMS;
    if (systemDesc.contains(QStringLiteral("Windows_NT"), Qt::CaseInsensitive)) return lpkDOS;
    if (systemDesc.contains(QStringLiteral("UNIX"), Qt::CaseInsensitive)) return lpkUnix;
    return lpkNone;
}

}  // namespace

bool ListedNameAcceptable(const QString& Name, bool RecursiveForm) {
    // Every Unix listing has these; they are no items and not worth a log line.
    if (Name == u"." || Name == u"..") return false;
    bool ok = !Name.isEmpty() && !Name.contains(QChar(0));
    if (ok && Name.contains(u'/')) {
        if (!RecursiveForm) {
            ok = false;
        } else {
            // A leading "/" is the server's absolute path of the listed folder, which the caller
            // removes; every other part must name an item below it.
            const QStringView path = Name.startsWith(u'/') ? QStringView(Name).sliced(1) : QStringView(Name);
            for (const QStringView part : path.split(u'/'))
                if (part.isEmpty() || part == u"." || part == u"..") ok = false;
        }
    }
    if (!ok) LogRefusedName(Name);
    return ok;
}

void ParseListingLines(const QStringList& Lines, bool UsedMLST, const QString& SystemDesc, QString& Format,
                       TListParserKind& Kind, TFTPListItems& Listing) {
    if (UsedMLST) {
        ParseFacts(Lines, Lines.size(), true, &Listing);
        return;
    }
    const qsizetype sample = std::min(Lines.size(), kSampleLines);
    // The format kept from earlier listings goes first, then the one the system names, so that a
    // listing that reads equally well either way keeps the connection's format.
    std::vector<const ListingFormat*> order;
    for (TListParserKind k : {Kind, SystemHint(SystemDesc)})
        if (const ListingFormat* f = FormatOf(k)) order.push_back(f);
    for (const ListingFormat& f : kFormats) order.push_back(&f);
    const ListingFormat* best = nullptr;
    qsizetype bestRead = 0;
    for (const ListingFormat* f : order) {
        const qsizetype read = f->parse(Lines, sample, nullptr);
        if (read > bestRead) {
            best = f;
            bestRead = read;
        }
    }
    if (!best) return;
    Kind = best->kind;
    Format = QString::fromUtf16(best->name);
    best->parse(Lines, Lines.size(), &Listing);
}

TDirItemType MlsdItemType(QStringView Type, QStringView UnixMode, QString* LinkTarget) {
    const auto typeIs = [&](const char16_t* t) { return Type.compare(QStringView(t), Qt::CaseInsensitive) == 0; };
    if (typeIs(u"dir") || typeIs(u"cdir") || typeIs(u"pdir")) return ditDirectory;
    if (Type.startsWith(u"OS.", Qt::CaseInsensitive)) {
        const qsizetype eq = Type.indexOf(u'=');
        const QStringView os = eq < 0 ? Type.sliced(3) : Type.sliced(3, eq - 3);
        const QStringView kind = eq < 0 ? QStringView() : Type.sliced(eq + 1);
        const auto kindIs = [&](const char16_t* k) { return kind.startsWith(QStringView(k), Qt::CaseInsensitive); };
        if (os.compare(u"unix", Qt::CaseInsensitive) == 0) {
            if (kindIs(u"slink") || kindIs(u"symlink")) {
                const qsizetype colon = kind.indexOf(u':');
                if (colon >= 0 && LinkTarget) *LinkTarget = kind.sliced(colon + 1).toString();
                return ditSymbolicLink;
            }
            if (kindIs(u"dir")) return ditDirectory;
            if (kindIs(u"chr")) return ditCharDev;
            if (kindIs(u"blk")) return ditBlockDev;
            if (kindIs(u"fifo") || kindIs(u"pipe")) return ditFIFO;
            if (kindIs(u"sock")) return ditSocket;
            // A server that spells a plain file in its system's words.
            if (kind.compare(u"file", Qt::CaseInsensitive) == 0 || kind.compare(u"reg", Qt::CaseInsensitive) == 0)
                return ditFile;
        }
        // Doors, whiteouts and the types of other systems hold no content a copy could take.
        return ditOtherSpecial;
    }
    // The mode's file type bits, where a server sends them ("0100644" a file, "010644" a pipe).
    const QStringView mode = UnixMode.trimmed();
    bool ok = !mode.isEmpty();
    uint32_t bits = 0;
    for (const QChar c : mode) {
        if (c < u'0' || c > u'7' || bits > 0x0FFFFFFF) {
            ok = false;
            break;
        }
        bits = bits * 8 + (c.unicode() - u'0');
    }
    if (ok) {
        switch (bits & 0170000) {
        case 0040000: return ditDirectory;
        case 0120000: return ditSymbolicLink;
        case 0010000: return ditFIFO;
        case 0140000: return ditSocket;
        case 0020000: return ditCharDev;
        case 0060000: return ditBlockDev;
        case 0: case 0100000: break;
        default: return ditOtherSpecial;
        }
    }
    return ditFile;
}
