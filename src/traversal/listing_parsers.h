// The parsers of raw folder listings as servers send them: Unix "ls -l" (with a time or a year,
// link counts, device numbers; GNU "--time-style=full-iso" with its zone applied so the time is
// UTC; BSD "-T" with seconds; recursive "-R" output with its folder headers), DOS/IIS, the
// machine-readable MLSD/MLST facts, VMS, and the line form of "rsync --list-only".
//
// Every listed name passes ListedNameAcceptable before it becomes an item, so no listing can name
// an item outside the listed folder.
//
// Failure contract: nothing raises; a line that no format reads is left out.
#pragma once

#include "traversal/ftp_backend.h"

#include <QChar>
#include <QString>
#include <QStringList>

// The rsync line mode of the calling thread: off by default; while on, a Unix-looking line is read
// as rsync lists it (permissions, size, date as year, month and day joined by RsyncDateSeparator,
// time with seconds, name; no link count, owner or group).
extern thread_local bool RsyncListingMode;
extern thread_local QChar RsyncDateSeparator;  // '.' by default

// Parses Lines into Listing, appending items and the folders the listing reports it could not read
// (without an error object). With UsedMLST the lines are MLSD/MLST facts. Otherwise the parser of
// Kind is used when one was recognised before (a connection keeps its format) and it reads the
// lines; else the format is detected from the lines and SystemDesc and stored in Format (its name)
// and Kind.
void ParseListingLines(const QStringList& Lines, bool UsedMLST, const QString& SystemDesc, QString& Format,
                       TListParserKind& Kind, TFTPListItems& Listing);

// The kind of item an MLSD/MLST entry names, from its "type" fact (Type, as sent; empty when the
// entry has none) and its "unix.mode" fact (UnixMode; empty when none). "dir" is a folder, a link
// type ("OS.unix=slink:<target>", "OS.unix=symlink") a link whose target, where the type names
// one, goes to LinkTarget; pipes, sockets and devices ("OS.unix=fifo", "OS.unix=chr-...") are
// those kinds, and any other OS-specific type is ditOtherSpecial. A "file" type, or none, is a file
// unless the mode holds type bits of another kind ("unix.mode=010644" is a named pipe). The
// folder's own entries ("cdir", "pdir") are the callers' to leave out.
TDirItemType MlsdItemType(QStringView Type, QStringView UnixMode, QString* LinkTarget);

// A listed name that can be an item of the listed folder: not empty, not "." or "..", no NUL, and
// no "/" unless RecursiveForm, where it may hold a relative path whose every part is such a name.
// A refused name is written to the run log and the protocol log, escaped for display.
bool ListedNameAcceptable(const QString& Name, bool RecursiveForm);
