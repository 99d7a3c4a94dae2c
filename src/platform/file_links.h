// Links made by the run: symbolic links, which may replace an older link of the same name, and
// hard links, further names of an existing file.
//
// Failure contract: nothing raises; false with the Windows error code as the thread's last OS error.
#pragma once

#include <QString>

#include <functional>

// Makes Link a symbolic link holding Target (stored as given, a relative target stays relative).
// An existing symbolic link at Link is replaced in one step: the new link is made under a working
// name beside it ("<Link>.$0$", more zeros while taken) and renamed over it, so the old link stays
// until the new one exists. Any other item at Link is left alone: false with 183.
bool CreateSymbolicLink(const QString& Link, const QString& Target);

// Makes NewName a further name (hard link) of the file ExistingName; an existing NewName is never
// replaced (183).
bool CreateHardLink(const QString& NewName, const QString& ExistingName);

// Makes NewName a further name of the file ExistingName in place of the item NewName holds now. The
// link is made under a working name beside NewName ("<NewName>.$0$", more zeros while taken; never
// replacing anything) and exchanged with NewName in one step. Replaceable is then asked about the
// item taken out, by its path (it now bears the working name): when it answers false, that item
// goes back to NewName and the result is false with 183; otherwise it is removed. NewName already a
// name of ExistingName: true, nothing changes. Nothing at NewName: false with 2, nothing is made.
bool ReplaceWithHardLink(const QString& NewName, const QString& ExistingName,
                         const std::function<bool(const QString& TakenOut)>& Replaceable);
