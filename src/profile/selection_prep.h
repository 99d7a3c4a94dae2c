// Selection and mask preparation of a profile: turns its stored mask texts and subfolder selection
// into the compiled structures of its tSyncSelection, and answers a few small derived questions
// (folder in the selection, ZIP cipher, exact mirror, direction arrows, FTP listing command).
// The profile's member functions are declared in sync_profile_base.h; the program-wide values
// they read live here.
//
// Mask items hold "\" separators, or "/" when the left base is a local Linux path: there a "/"
// rooted item inside the left base loses the base, a "\" is part of a name, and literal items
// compare exactly.
//
// Failure contract: a mask that cannot be compiled raises EWideMaskException; an unreadable mask
// file is logged to the run log and skipped. Nothing else raises.
#pragma once

#include "profile/sync_profile_base.h"
#include "profile/sync_selection.h"
#include "profile/wide_string_list.h"

#include <QString>
#include <cstdint>

// The ZIP cipher of a profile's encryption level.
enum TZFCryptoAlgorithm : uint8_t { caPkzipClassic = 0, caAES_128 = 1, caAES_192 = 2, caAES_256 = 3 };

// The command-line mask overrides ("/MASK=" and "/EXCL=", at most 300 characters each): when not
// empty they replace every profile's inclusion resp. exclusion masks for this program run. Set at
// start-up, read afterwards.
QString InclusionMaskOverride();
QString ExclusionMaskOverride();
void SetMaskOverrides(const QString& Inclusion, const QString& Exclusion);
// Takes one command-line argument: "/MASK=..." or "/EXCL=..." (switch name in any case) sets its
// override, cut to 300 characters; true when the argument was one of them.
bool ApplyMaskSwitch(const QString& Arg);

// The built-in program-wide exclusion masks of a configuration that has stored none.
extern const QString DefaultGlobalExcludeMasks;
// Temporary files that real-time monitoring never synchronises.
extern const QString RealtimeTempFileMasks;
