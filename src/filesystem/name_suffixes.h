// Reading back the suffixes the program writes into the names of the files it keeps on a
// destination (name_encoding.h writes them): timestamps, package and incremental numbers, sizes,
// encryption markers, version numbers and the ending of an incomplete transfer. A listed DirType is
// turned back into the plain name, and its time, size, numbers and flags are filled from the
// suffixes.
//
// The forms, read ignoring case ("base" is what remains of the name):
//   base.dYYYYMMDD-tHHMMSS.ext, or the timestamp as the extension itself    (-u: UTC, -t: local)
//   base.TAG.ext or base.ext.TAG                                          (the thread's custom tag)
//   base[.iI.nN[.oO].kK].sS.zip | .zNN..zNNNN                              (package, part number)
//   base.sS.kK.iI.nN[.oO].zip | .zNN                                       (numbers after the size)
//   base.$N$ directly before .zip / .zNN                                  (numbered old version)
//   base.sS.incomplete                                                    (incomplete transfer)
//   base[.sS].Ncrypt                                                      (encryption method 1..7)
//   base;N  and  base (N).ext                                             (version number 1..2047)
//
// A folder part in front of the name is joined again with the text's own separator.
//
// Failure contract: nothing here raises. A suffix that is malformed, names an impossible calendar
// date or holds a number its field cannot take is not decoded: the name keeps it, as the name of
// an ordinary file, and the listing goes on.
#pragma once

#include "filesystem/dir_entry.h"
#include "platform/file_api.h"

#include <QString>
#include <cstdint>

// The thread's custom tag; when not empty it stands in names in place of a timestamp. Copied into
// each traversal and copier thread from the profile.
extern thread_local QString CustomManglingTag;
// "-t" timestamps are read as UTC too.
extern thread_local bool ManglingUsesUTC;

// Decodes Entry.Name in place; true when anything was decoded. Encoded: the listing reads the
// names it wrote itself (the flag bits of the encoded forms are set, and every step is tried);
// without it only a package or incomplete ending starts the decoding. Placeholder: with
// CheckPlaceholder, a package part of at most 32 bytes is a placeholder and stays undecoded.
// SemicolonVersions reads "name;N", AnyVersions (without it) "name (N).ext".
bool DecodeMangledName(DirType& Entry, bool& Placeholder, bool SemicolonVersions, bool CheckPlaceholder,
                       bool AnyVersions, bool Encoded);

// Resets Entry (Size 1000 as a placeholder; time, attributes and both flag words 0), sets its Name
// and decodes it.
void DemangleDirEntry(const QString& Name, DirType& Entry, bool& Placeholder, bool AnyVersions, bool Encoded,
                      bool SemicolonVersions);
bool DecodeNameSuffixesRec(DirType& Entry, bool SemicolonVersions, bool Encoded, bool CheckPlaceholder,
                           bool AnyVersions);
// The plain name.
QString DemangleName(const QString& Name, bool SemicolonVersions, bool Encoded, bool AnyVersions);
// The plain name, and the time decoded from it (0 when it carries none).
QString DemangleNameWithTime(const QString& Name, TFileTime& Time, bool SemicolonVersions, bool AnyVersions,
                             bool Encoded);
// The name carries a timestamp that decodes to a time.
bool HasTimestampSuffix(const QString& Name);
// NameA decodes to the size Size and to the same time, to the second, as NameB.
bool SameMangledVersion(const QString& NameA, const QString& NameB, int64_t Size);

// ApplyReplacementCode (foundation/name_path_helpers.h) on the name of an entry that is not a
// folder; on success EncFlags2 gets 0x2000 with Reverse, else 0x1000. Folders never change.
bool ApplyReplacementCodeToEntry(DirType& Entry, const QString& Code, bool Reverse);
