// Path normalization and path operations: recognizing the kinds of path, bringing a path into its
// canonical form (one kind of separator, no doubled separators, no ".." segments), joining,
// comparing and cutting paths into root and rest.
//
// How a text is classified (the kinds are those of PathKindOf, long_path.h):
//   - Remote (a URL of the eight schemes) and Windows (drive "C:" or UNC "\\server") texts follow
//     the rules below as they stand: '/' for URLs, '\' for drive and UNC texts, names compared
//     ignoring case. In a URL only '/' separates (unless '\' is asked for): a '\' belongs to a
//     name, as in a '/'-rooted text, and ".." is folded only between two '/'. A profile's URL
//     that uses '\' as its separator is made a '/' text once, before names are joined to it
//     (RemoteBaseWithSlashes, filesystem/paths_and_urls.h).
//   - A '/'-rooted text is a local Linux path: '/' is its separator whatever separator a caller
//     passes, '\' is an ordinary character of a name (never converted, never collapsed), '/' alone
//     is the root, and names compare exactly. A leading "//" is kept, as for UNC texts.
//   - A relative text carries no mark of its origin. The routines with a separator argument
//     (NormalizePath, CollapseDotDot, CombinePath and their 8-bit twins) follow the argument, and
//     NormalizePath with the blank looks at which separator the text uses first; the other routines
//     treat a relative text as a local Linux text ('/' separator, exact names).
//
// Failure contract: nothing here touches the file system and nothing raises, except
// ExtractRootPath for a two-character text that is not a drive (ZQUtilsException "Invalid path").
#pragma once

#include "foundation/exceptions.h"

#include <QByteArray>
#include <QChar>
#include <QString>


// The mark between the credentials text and the host of a remote path; the credentials before it
// are never normalized. Program-wide, set before any worker starts.
extern QString CredentialsMarker;

// The second character is ':', or the text begins with "\\" or '/', or it is remote.
bool IsAbsolutePath(const QString& path);

// separator: '\', '/' or ' ' (blank: '/' for URLs and texts whose first separator is '/', else '\').
// Doubled separators after the root collapse, separators turn into the target one, ".." segments go.
QString NormalizePath(const QString& path, QChar separator);
QByteArray NormalizePathA(const QByteArray& path, char separator);

// Removes "name" + separator + ".." pairs; ".." never climbs above a URL's host, and "C:" becomes
// "C:\". "." segments stay.
QString CollapseDotDot(const QString& path, QChar separator);
QByteArray CollapseDotDotA(const QByteArray& path, char separator);

// folder and name joined by exactly one separator; an empty part gives the other. The blank chooses
// by the folder's kind.
QString CombinePath(const QString& folder, const QString& name, QChar separator);
QByteArray CombinePathA(const QByteArray& folder, const QByteArray& name, char separator);

// The path is the folder or lies below it. With cutMarks both texts are cut at their first '<' and
// then at their first '*'.
bool IsPathWithin(const QString& path, const QString& folder, bool cutMarks);
// Same drive and first folder (drive texts), same server (UNC texts), same first folder ('/' texts).
bool SameRootFolder(const QString& pathA, const QString& pathB);
// "C:" for drive texts, "\\server\share\" for UNC texts, "/" for '/'-rooted texts, empty for
// relative texts. Raises ZQUtilsException "Invalid path" for a two-character text that is not a
// drive.
QString ExtractRootPath(const QString& path);
// "C:\", "C:", "\\server", "\\server\share" (with or without a final '\') and "/"; never a URL.
bool IsRootFolder(const QString& path);

bool IsPathDelimiter(QChar c);
// The separators of the text: '\' and '/' in drive, UNC and URL texts, only '/' in local Linux
// texts.
int CountPathDelimiters(const QString& path);

// Appends the text's separator ('/' for local Linux texts, '\' for drive, UNC and URL texts)
// unless it is already there; an empty text gives "\".
QString AddBackslash(const QString& text);
// Without one final separator: '\' for drive, UNC and URL texts, '/' for '/'-rooted texts, either
// for relative texts.
QString RemoveTrailingBackslash(const QString& text);
QString StripTrailingBackslash(const QString& text);
QString RemoveTrailingSlash(const QString& text);
QByteArray RemoveTrailingSlashA(const QByteArray& text);
// Without one first '\' (or the '/' of a '/'-rooted text).
QString RemoveLeadingBackslash(const QString& text);
QString RemoveLeadingSlash(const QString& text);
QByteArray RemoveLeadingSlashA(const QByteArray& text);
// Every '/' becomes '\'; true when something was replaced.
bool SlashesToBackslashesA(QByteArray& text);
QString TrimTrailingNewLines(const QString& text);

// The form the rsync tool's POSIX layer expects: "C:\Data\x" gives "/cygdrive/C/Data/x", UNC
// separators turn round; URLs and local Linux texts stay as they are.
QString ToCygwinPath(const QString& path);
// Without drive, server and share ("\x"), or without scheme, credentials and host ("/x"); local
// Linux texts stay as they are.
QString StripPathRoot(const QString& path);
// When both last names are equal (ignoring case unless a local Linux text is involved), both paths
// become their folders (with the final separator).
void RemoveCommonTrailingFolders(QString& pathA, QString& pathB);

// Cuts the last component off s, up to and including the last delim before it (a delim at the very
// end belongs to the last component). A URL root ("scheme://host", the delim doubled with none
// after it) is left alone, except "GDOCS://" plus one name, which becomes "GDOCS://". True when
// something is left.
bool CutLastPathComponent(QString& s, const QString& delim);
