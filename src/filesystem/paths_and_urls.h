// How the engine takes the paths of a profile's two sides apart: URLs with their scheme, account
// and password, the credentials-free form every log, status text and message shows, paths made
// relative to each other, and a few small path answers the profile and listing code share.
//
// Credentials stand in a URL in one of two forms:
//   scheme://user:password@host/folder          typed by the user
//   scheme://<credentials>{.:CRED:.}host/folder  put back by the program (InsertCredentialsIntoURL),
//                                                so that the credentials may hold '@', ':' or '/'
// In the typed form the credentials end at the last '@' before the host, whatever they hold: a
// password may hold '/' (every Azure key does) and '@'. Where a folder name after the host holds an
// '@' too, the first part up to the first '/' decides: an '@' in it ends the credentials there; a
// first part "user:password" (not "host:port") runs on to the host behind the next '@'. Typed
// credentials are percent-decoded ("%2F" is a '/', "%40" an '@'); a ':' in the user name stays
// "%3A".
//
// Local paths are Linux paths ('/' separator, '\' an ordinary character, names compared exactly);
// drive and UNC texts keep their own rules where a routine says so.
//
// Failure contract: MakeRelativePath raises Exception for equal paths, SysErrorMessageText raises
// ERangeError for a code of 2^32 or more; nothing else raises, and a malformed URL falls back to no
// credentials with the whole text taken as the path.
#pragma once

#include "foundation/exceptions.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <cstdint>

// ---- Position helpers. Each search also leaves its result in the thread's LastFoundPos, which a
// caller may read right after the search instead of keeping the result itself.

extern thread_local int LastFoundPos;

// 1-based position of the first C in S; 0 when absent.
int PosOfCharA(char C, const QByteArray& S);
// 1-based position of the first Sub in S; 0 when absent, 1 for an empty Sub.
int PosOfText(const QString& Sub, const QString& S);
// 1-based position of the last Sub in S; 0 when absent, 1 for an empty Sub.
int LastPosOfText(const QString& Sub, const QString& S);

// ---- Credentials and display paths.

// A remote URL loses its credentials: Credentials gets the text between "://" and the last marker,
// else the '@' that ends typed credentials (see above), which are percent-decoded; Rest is scheme + "://" + the
// text after that end, with its first "///" reduced to "//". A URL without credentials gives
// Rest = URL and Credentials empty; a path that is not remote gives Rest = URL and leaves
// Credentials as it was.
void SplitCredentialsFromURL(const QString& URL, QString& Credentials, QString& Rest);
// scheme + "://" + Credentials + marker + the rest of a remote URL. The URL comes back unchanged
// when Credentials is empty, the URL already holds the marker, or it is not remote.
QString InsertCredentialsIntoURL(const QString& URL, const QString& Credentials);
// URL with the credentials of OtherURL put in, unless URL holds an '@' or the marker already.
QString MergeCredentialsIntoURL(const QString& URL, const QString& OtherURL);

// The form of a path for logs, status texts and messages: without any credentials; with
// ApplyReplacements, each display prefix (DisplayPathPrefixes, exact case, in table order) that
// begins the result is replaced by its substitute. A local path comes back as it is, apart from
// the replacements.
QString PathForLog(const QString& Path, bool ApplyReplacements);
QString PathForLogReplaced(const QString& Path);
// A text (a message, a log line) with every URL in it in the form PathForLog gives, without
// replacements. A URL runs from its scheme to the next white space, quote or the text's end.
QString TextForLog(const QString& Text);
QByteArray PathForLogUTF8(const QString& Path);

// ---- URLs.

// Protocol starts as the default scheme of the first flag set, in the order web "http://",
// S3 "S3://", SFTP "sftp://", Google Docs "GDOCS://", Azure "AZ://", rsync "rsync://", else
// "ftp://". A Path with "://" gives Protocol = its text up to and including the first "://" and
// Rest = the text after it, both trimmed; any other Path gives Rest = Path.
void SplitProtocolPrefix(const QString& Path, QString& Protocol, QString& Rest, bool Rsync, bool Azure,
                         bool GoogleDocs, bool SFTP, bool S3, bool Web);
// Takes a URL apart. A text that begins with '/' or has no "://" gives Path = URL and the other
// parts empty. Otherwise the credentials end at the first marker, else at the '@' that ends typed
// credentials (see above, percent-decoded); their first ':' separates User and Password. "GDOCS://" has no Host; other
// schemes give Host up to the first '/' (or a '\' before it) and Path after it. A '\' in Path is
// a character of a name and stays; with LeadingSlash, Path begins with '/'.
void ParseURL(const QString& URL, bool LeadingSlash, QString& Protocol, QString& Host, QString& Path, QString& User,
              QString& Password);
// A side's base URL as the profile gives it, with every '\' after the scheme and the credentials
// made a '/': the profile's own text may use either separator. Done once, before any name is joined
// to the base; a local path comes back as it is.
QString RemoteBaseWithSlashes(const QString& URL);
// The User part of a remote URL; empty for a local path.
QString UserFromURL(const QString& URL);
// The path in normal form with '/' separators: a local path as it is, a URL's path part with a
// leading '/'.
QString URLPathPart(const QString& Path);
// Remote, containing ':', beginning with "\\", or a '/'-rooted Linux path.
bool IsAbsolutePathOrURL(const QString& Path);
// A blank, '#', '<' or '>' in the text.
bool HasURLUnsafeChars(const QString& Text);
// The separator of a side's paths: '/' for remote sides and, on Linux, for local ones too.
QChar PathDelimiterFor(bool Remote);
// The part after the last '/' or ':'; the whole text when there is none.
QString URLNameAfterSlash(const QString& S);
QByteArray AnsiURLNameAfterSlash(const QByteArray& S);
// The part up to and including the last '/' or ':'; empty when there is none.
QString URLFolderPart(const QString& S);
QByteArray AnsiURLFolderPart(const QByteArray& S);

// ---- Folders and system texts.

// The path names an existing folder (LongDirectoryExists); on false ThreadLastOSError holds the
// reason.
bool FolderExistsW(const QString& Path);
bool FolderExistsForProfile(const QString& Path);

// "No Error" for 0 and negative codes, else the system's text of the code taken as an unsigned
// 32-bit message number, ending in CR LF unless StripLineBreak removes its first CR LF. Raises
// ERangeError for a code of 2^32 or more.
QString SysErrorMessageText(bool StripLineBreak, int64_t Code);

// ---- Relative paths.

// Equal texts give two empty heads and false. Otherwise both lose their common trailing characters
// (compared exactly) while both are longer than one character; true when HeadA is not empty.
bool SplitCommonTail(const QString& A, const QString& B, QString& HeadA, QString& HeadB);

// Target relative to Base ("..\b\c" for C:\a\b\c from C:\a\x), both first in normal form with
// Delimiter; '/'-rooted Linux paths always use '/' and compare exactly, drive, UNC and URL texts
// ignore case. Without a common root the result is the (normalized) Target. Raises Exception
// "MakeRelativePath error, a=b=<path>" when both paths are the same.
QString MakeRelativePath(const QString& Target, const QString& Base, QChar Delimiter);
