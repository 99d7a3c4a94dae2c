// Turning arbitrary texts (page titles, profile names, server-side names) into names the local
// file system and the named lock objects accept. None of these routines fails.
#pragma once

#include <QString>

// ':' becomes '.', the characters < > * ? | are removed and every double quote becomes an
// apostrophe.
QString SanitizeFileNameChars(const QString& N);

// SanitizeFileNameChars, then '\' and '/' become '-', apostrophes become '!' unless kept, and
// trailing points are removed.
QString MakeValidFileName(const QString& N, bool KeepApostrophes);

// The form run logs are named with: control characters (a CR LF pair as one) become blanks, '\'
// and '/' become '-', the characters ? : * < > | become '!', apostrophes and double quotes stay,
// and trailing points are removed.
QString MakeValidLogFileName(const QString& N);

// Moves each reserved character (double quote * / : < > ? \ |) 0x600 code points up, which keeps
// the name reversible where MakeValidFileName would lose information.
QString ShiftReservedChars(const QString& N);
