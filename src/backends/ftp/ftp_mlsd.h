// The machine-readable listings of FTP servers: the facts a server offers in its FEAT reply
// ("MLST type*;size*;modify*;perm*;"), the entry lines of MLSD listings and the one entry of an MLST
// reply. Times in these entries are UTC and exact to the second (or better), unlike the times of
// "LIST", which a server shows without seconds, or without a clock for older files.
//
// Entry syntax: one or more "fact=value;" groups, one blank, then the name, which may hold any
// character but CR and LF (blanks and ";" included). Fact names are case-insensitive; a value holds
// no ";" and no blank. An MLST reply's entry line begins with one more blank.
//
// Failure contract: nothing raises; a line that is no entry gives nullopt, a fact whose value
// cannot be read is left out of the entry.
#pragma once

#include "foundation/date_time.h"
#include "traversal/ftp_backend.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// What the FEAT reply says of MLST/MLSD.
struct TMlstFeature {
    bool Offered = false;      // an "MLST" line was there: MLST and MLSD may be used
    QStringList Facts;         // every fact the server can give, in its own spelling
    QStringList Enabled;       // those it gives now (marked "*"), in its own spelling
    // Whether Fact (any case) is among Facts / Enabled.
    bool Knows(const QString& Fact) const;
    bool Gives(const QString& Fact) const;
};

// The MLST line of a FEAT reply's text (the whole reply, one feature a line, codes or not).
TMlstFeature ParseMlstFeature(const QString& FeatText);
// Whether a FEAT reply's text (codes or not) offers "SITE UTIME" on a line of its own, with or
// without its arguments: such a server sets file times that way without being probed.
bool FeatOffersSiteUtime(const QString& FeatText);
// The "OPTS MLST ..." argument that enables the facts a listing needs (type, size, modify, perm,
// unix.mode) among those the server knows, or empty when it gives them all already.
QByteArray MlstOptsArgument(const TMlstFeature& Feature);

struct TMlsdEntry {
    QString Name;
    QString Type;               // "file", "dir", "cdir", "pdir" or "OS.unix=slink:..." as sent
    int64_t Size = -1;          // "size" (or "sizd" of a folder); -1 unknown
    TDateTime Modified = 0;     // "modify", UTC; 0 unknown
    QString Perm;               // "perm", e.g. "adfrw"
    QString UnixMode;           // "unix.mode", e.g. "0644"
    QString Owner, Group;       // "unix.owner"/"unix.ownername", "unix.group"/"unix.groupname"
};

// A "YYYYMMDDHHMMSS[.sss...]" time value (UTC); nullopt unless every field is in its range. A leap
// second (60) reads as 59.
std::optional<TDateTime> ParseMlsdTime(QStringView Value);
// One entry line of an MLSD listing.
std::optional<TMlsdEntry> ParseMlsdEntry(const QString& Line);
// The entry of an MLST reply (its lines as received, code lines and all).
std::optional<TMlsdEntry> ParseMlstReply(const QStringList& ReplyLines);
// Whether an entry is the listed folder itself or its parent ("cdir", "pdir"), which no listing item is.
bool IsFolderSelfEntry(const TMlsdEntry& Entry);
// The listing item of an entry: the time in ModifiedDate and ModifiedDateGMT alike (it is UTC).
TFTPListItem MlsdListItem(const TMlsdEntry& Entry, const QString& Line);
