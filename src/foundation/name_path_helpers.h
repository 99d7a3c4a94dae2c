// Path helpers that travel with the decoding of encoded destination names: going up one folder
// level, the folder-name replacement codes of a profile, and the version numbers after ";" that
// some remote listings append to names.
//
// Failure contract: nothing here touches the file system and nothing raises; a text that does not
// fit reports false and stays as it was.
#pragma once

#include <QChar>
#include <QString>

// Goes up one level: the last component and the separator before it are removed. The root of a
// URL (scheme, "//" and host, with no separator after them) has no parent: Path stays and the
// result is false, except that below "GDOCS://" the parent is "GDOCS://". False when Path is empty
// afterwards; callers stop going up on false or when Path did not change.
bool PathToParentFolder(QString& Path, QChar Delimiter);

// Code is Old "=" New (Old at least one character, each side cut to 1000 characters); Reverse
// exchanges them. When the last component of Path begins with Old, ignoring case, that beginning
// becomes New and the result is true; otherwise Path stays and the result is false.
bool ApplyReplacementCode(QString& Path, const QString& Code, bool Reverse);

// Name ends in ";" and at most five characters that read as a number >= 0.
bool HasVersionNumberSuffix(const QString& Name);
// Name without that ";" suffix; Name itself when it has none.
QString StripVersionNumberSuffix(const QString& Name);
