// The names the program gives the files it keeps on a destination when a profile keeps timestamps,
// versions, encryption, partial-update increments or ZIP packages in the names: the plain name
// plus suffixes built from the fields of a file-list entry. name_suffixes.h reads every form
// written here back; the two must agree. Also the names of incomplete transfers and of split ZIP
// parts, and the numbered old versions ("name.$N$.ext") with their pruning.
//
// Failure contract: an invalid timestamp leaves a name unchanged and nothing is raised, except
// by ZipPartInfo ("Not zip"). PruneOldVersions ignores files it cannot delete.
#pragma once

#include "platform/file_api.h"

#include <QChar>
#include <QString>
#include <cstdint>

// The thread's custom tag (name_suffixes.h) goes after the extension instead of before it.
extern thread_local bool CustomManglingTagAfterExt;

// The stored name of a plain Name: incomplete-transfer ending, or timestamp, package numbers and
// size, encryption suffix and version number, as the bits of Flags and Flags2 ask. Delimiter is
// the separator of a folder part in Name.
QString MakeVersionedFileName(const QString& Name, uint32_t Flags, uint32_t Flags2, int64_t RightSize,
                              TFileTime RightTime, QChar Delimiter, int64_t LeftSize, int8_t Kind, uint32_t SeqNum,
                              uint32_t SeqID, int32_t DependsOnSeqNum, int PartNum);

// ".dYYYYMMDD-uHHMMSS" (UTC: the time as it is) or "-t" (local time) before the extension of the
// last component of Name, or the thread's custom tag in its place. A time that is 0 in its upper
// 32 bits or before 1949-12-18 leaves Name unchanged.
void EncodeTimestampIntoName(QString& Name, TFileTime Time, QChar Delimiter, bool UTC);

// The name of an incomplete transfer: Name + ".dYYYYMMDD-uHHMMSS" (Time without zone conversion) +
// ".s" + Size + ".incomplete"; a date or size part that Name already holds followed by "." is not
// added again.
QString MakeEncodedFileName(const QString& Name, TFileTime Time, int64_t Size);
// MakeEncodedFileName of Name when FlagWord has bit 0x100, else Name.
QString VersionedNameIfRequested(const QString& Name, uint32_t FlagWord, TFileTime Time, int64_t Size);

// The name of part PartNum of a split ZIP package: ".z" + at least two digits, or ".zip" for a part
// below 1, in the letter case of the package's extension. Raises Exception "Not zip" when the
// extension is not ".zip" or ".z" followed only by digits.
QString ZipPartInfo(const QString& PackageName, int PartNum);

// "base.$N$.ext" becomes "base.ext" and "base.$N$" becomes "base" (at least one digit, and
// something before the marker); false, with Name unchanged, for any other name.
bool RemoveVersionMarker(QString& Name);
// Name (its folder part ignored) is a numbered old version (N >= 1) of PlainName.
bool SplitVersionSuffix(const QString& Name, const QString& PlainName);

// Deletes the oldest files that Pattern (a local folder with a mask) matches until Keep remain; a
// negative Keep is the number to delete. With PlainName only the numbered and encoded versions of
// that name count. With Question each deletion is asked first (default yes, a count-down of
// Seconds); a No ends the pruning. Hidden and system files and folders are never touched. The
// number of matching files that remain.
int PruneOldVersions(int Keep, const QString& Pattern, const QString& Question, const QString& PlainName,
                     int Seconds);
