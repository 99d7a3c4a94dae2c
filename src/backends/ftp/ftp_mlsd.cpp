// Machine-readable FTP listings (ftp_mlsd.h).
#include "backends/ftp/ftp_mlsd.h"

#include "traversal/listing_parsers.h"

#include <QRegularExpression>

namespace {

// The facts a listing item is made of, in the order "OPTS MLST" names them.
const QStringList kWantedFacts = {QStringLiteral("type"), QStringLiteral("size"), QStringLiteral("modify"),
                                  QStringLiteral("perm"), QStringLiteral("unix.mode")};

// An empty text is refused too, so a caller that gets true may hand the text to Number. The
// comparison covers the ASCII digits alone, which is what the subtraction of u'0' in Number relies
// on.
bool Digits(QStringView s) {
    if (s.isEmpty()) return false;
    for (const QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Checks nothing and has no guard against overflow: the callers pass pieces of at most four
// characters that Digits has accepted. "2024" runs through 2, 20 and 202 to 2024.
int Number(QStringView s) {
    int value = 0;
    for (const QChar c : s) value = value * 10 + (c.unicode() - u'0');
    return value;
}

bool Is(QStringView a, const char16_t* b) { return a.compare(QStringView(b), Qt::CaseInsensitive) == 0; }

bool Contains(const QStringList& list, const QString& fact) { return list.contains(fact, Qt::CaseInsensitive); }

}  // namespace

bool TMlstFeature::Knows(const QString& Fact) const { return Contains(Facts, Fact); }
bool TMlstFeature::Gives(const QString& Fact) const { return Contains(Enabled, Fact); }

// Reads up to the first MLST line and ignores what follows it. From " MLST type*;size*;perm;" come
// Facts type, size, perm and Enabled type, size. Without such a line the result stays as
// constructed, with Offered false and both lists empty.
TMlstFeature ParseMlstFeature(const QString& FeatText) {
    TMlstFeature feature;
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    for (QString line : FeatText.split(breaks)) {
        // "211-Features:" and "211 End" carry codes; feature lines begin with a blank. A server
        // that answers on one line ("211-MLST ...") is read too.
        if (line.size() >= 4 && Digits(QStringView(line).first(3)) && (line[3] == u'-' || line[3] == u' '))
            line.remove(0, 4);
        line = line.trimmed();
        if (!line.startsWith(QStringLiteral("MLST"), Qt::CaseInsensitive)) continue;
        if (line.size() > 4 && line[4] != u' ') continue;  // "MLSTX" is another feature
        feature.Offered = true;
        const QString list = line.mid(4).trimmed();
        for (const QString& part : list.split(u';', Qt::SkipEmptyParts)) {
            QString fact = part.trimmed();
            if (fact.isEmpty() || fact.contains(u' ')) continue;
            // The star is a mark and not part of the name. It is cut off before the fact is
            // stored, so "size*" and "size" are found under the same name by Knows and Gives; a
            // lone "*" leaves nothing and is dropped.
            const bool on = fact.endsWith(u'*');
            if (on) fact.chop(1);
            if (fact.isEmpty()) continue;
            feature.Facts << fact;
            if (on) feature.Enabled << fact;
        }
        break;
    }
    return feature;
}

// An empty result means that no command need be sent: MLST is not offered, or each wanted fact the
// server knows is on already. If it knows type, size, perm and unique but gives just type and
// unique, the result is "type;size;perm;unique;".
QByteArray MlstOptsArgument(const TMlstFeature& Feature) {
    if (!Feature.Offered) return {};
    QByteArray argument;
    bool missing = false;
    for (const QString& fact : kWantedFacts) {
        if (!Feature.Knows(fact)) continue;
        if (!Feature.Gives(fact)) missing = true;
        argument += fact.toLatin1() + ';';
    }
    // Facts the server gives and that are not wanted stay on: "OPTS MLST" replaces the whole set.
    for (const QString& fact : Feature.Enabled)
        if (!Contains(kWantedFacts, fact)) argument += fact.toLatin1() + ';';
    return missing ? argument : QByteArray();
}

// The part before the dot must be exactly 14 digits, and a dot must be followed by at least one.
// "20240131235960.5" passes and reads as 23:59:59.500.
std::optional<TDateTime> ParseMlsdTime(QStringView Value) {
    const qsizetype dot = Value.indexOf(u'.');
    const QStringView whole = dot >= 0 ? Value.first(dot) : Value;
    if (whole.size() != 14 || !Digits(whole)) return std::nullopt;
    int msec = 0;
    if (dot >= 0) {
        const QStringView fraction = Value.sliced(dot + 1);
        if (!Digits(fraction)) return std::nullopt;
        // The fraction is brought to three digits: ".5" is padded to 500, ".1234" is cut to 123.
        for (qsizetype i = 0; i < 3; ++i) msec = msec * 10 + (i < fraction.size() ? fraction[i].unicode() - u'0' : 0);
        // A listed time never ends in 999 ms: that fraction marks a date without a clock.
        if (msec == 999) msec = 998;
    }
    const int year = Number(whole.sliced(0, 4)), month = Number(whole.sliced(4, 2)), day = Number(whole.sliced(6, 2));
    const int hour = Number(whole.sliced(8, 2)), minute = Number(whole.sliced(10, 2));
    int second = Number(whole.sliced(12, 2));
    if (second == 60) second = 59;
    // Month and day are not tested here; a date that TryEncodeDateTime refuses gives nullopt as
    // well.
    if (year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    TDateTime result = 0;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, msec, result)) return std::nullopt;
    return result;
}

std::optional<TMlsdEntry> ParseMlsdEntry(const QString& Line) {
    // The facts end at the first blank; each one ends with ";".
    const qsizetype blank = Line.indexOf(u' ');
    // A blank at the very start would mean no facts, and one at the very end no name; neither
    // makes an entry.
    if (blank <= 0 || blank + 1 >= Line.size()) return std::nullopt;
    const QStringView facts = QStringView(Line).first(blank);
    if (!facts.endsWith(u';')) return std::nullopt;
    TMlsdEntry entry;
    // Just the one separating blank is skipped, so a name that itself begins with a blank keeps
    // it: "type=file;  a b" gives " a b".
    entry.Name = Line.mid(blank + 1);
    if (entry.Name.contains(u'\r') || entry.Name.contains(u'\n') || entry.Name.contains(QChar(0))) return std::nullopt;
    QString ownerName, groupName;
    for (const QStringView fact : facts.chopped(1).split(u';')) {
        const qsizetype eq = fact.indexOf(u'=');
        // A group without "=", or with nothing before it, spoils the whole line, also an empty
        // group as in "size=5;;". An unreadable value is treated more mildly and leaves its field
        // at the default.
        if (eq <= 0) return std::nullopt;
        const QStringView key = fact.first(eq), value = fact.sliced(eq + 1);
        if (Is(key, u"type")) {
            entry.Type = value.toString();
        } else if (Is(key, u"size") || Is(key, u"sizd")) {
            bool ok = false;
            const qlonglong size = Digits(value) ? value.toLongLong(&ok) : -1;
            // A "size" replaces what a "sizd" set, while a "sizd" counts only as long as no size
            // is known, so the order of the two does not matter. A number too large for 64 bits
            // leaves ok false and the field as it was.
            if (ok && (entry.Size < 0 || Is(key, u"size"))) entry.Size = size;
        } else if (Is(key, u"modify")) {
            if (const auto t = ParseMlsdTime(value)) entry.Modified = *t;
        } else if (Is(key, u"perm")) {
            entry.Perm = value.toString();
        } else if (Is(key, u"unix.mode")) {
            entry.UnixMode = value.toString();
        } else if (Is(key, u"unix.owner") || Is(key, u"unix.uid")) {
            // The first non-empty value of the two facts stays. A name in unix.ownername is
            // collected apart and put over it after the loop, so it wins wherever it stands in the
            // line; the group works the same way.
            if (entry.Owner.isEmpty()) entry.Owner = value.toString();
        } else if (Is(key, u"unix.ownername")) {
            ownerName = value.toString();
        } else if (Is(key, u"unix.group") || Is(key, u"unix.gid")) {
            if (entry.Group.isEmpty()) entry.Group = value.toString();
        } else if (Is(key, u"unix.groupname")) {
            groupName = value.toString();
        }
    }
    if (!ownerName.isEmpty()) entry.Owner = ownerName;
    if (!groupName.isEmpty()) entry.Group = groupName;
    return entry;
}

std::optional<TMlsdEntry> ParseMlstReply(const QStringList& ReplyLines) {
    // "250-Listing x", " type=file;...; /path/x", "250 End": the entry is the line that begins with
    // one blank; a server that leaves the blank out puts it between the code lines.
    for (qsizetype i = 0; i < ReplyLines.size(); ++i) {
        const QString& line = ReplyLines[i];
        // One blank is taken off and no more. If another follows, ParseMlsdEntry finds its first
        // blank at position 0 and refuses the line.
        if (line.startsWith(u' ')) return ParseMlsdEntry(line.mid(1));
        const bool codeLine = line.size() >= 4 && Digits(QStringView(line).first(3)) &&
                              (line[3] == u'-' || line[3] == u' ');
        // Without the leading blank, a line counts only between the first and the last one, as
        // those two are the reply's frame. The first line that fits decides, even if
        // ParseMlsdEntry then refuses it.
        if (!codeLine && i > 0 && i + 1 < ReplyLines.size()) return ParseMlsdEntry(line);
    }
    return std::nullopt;
}

bool IsFolderSelfEntry(const TMlsdEntry& Entry) { return Is(Entry.Type, u"cdir") || Is(Entry.Type, u"pdir"); }

TFTPListItem MlsdListItem(const TMlsdEntry& Entry, const QString& Line) {
    TFTPListItem item;
    item.FileName = Entry.Name;
    item.Data = Line;
    // The one reading of an entry's kind that the other listing parsers share.
    item.ItemType = MlsdItemType(Entry.Type, Entry.UnixMode, &item.LinkTarget);
    item.Size = Entry.Size;
    item.ModifiedDate = item.ModifiedDateGMT = Entry.Modified;
    // The server's "perm" letters are shown only when it sent no Unix mode.
    item.PermissionDisplay = Entry.UnixMode.isEmpty() ? Entry.Perm : Entry.UnixMode;
    item.OwnerName = Entry.Owner;
    item.GroupName = Entry.Group;
    return item;
}

// Splitting at the line feed is enough, since trimming takes away a carriage return left at the
// end.
bool FeatOffersSiteUtime(const QString& FeatText) {
    for (QString line : FeatText.split(u'\n')) {
        line = line.trimmed();
        // Lines of a reply as received keep their "211-" or "211 " code.
        if (line.size() >= 4 && line.at(0).isDigit() && line.at(1).isDigit() && line.at(2).isDigit() &&
            (line.at(3) == u'-' || line.at(3) == u' '))
            line = line.mid(4).trimmed();
        // The blank at the end of the second pattern keeps a longer word such as "SITE UTIMES"
        // from matching.
        if (line.compare(QStringLiteral("SITE UTIME"), Qt::CaseInsensitive) == 0 ||
            line.startsWith(QStringLiteral("SITE UTIME "), Qt::CaseInsensitive))
            return true;
    }
    return false;
}
