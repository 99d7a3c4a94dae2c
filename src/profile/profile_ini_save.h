// Saving one profile into an INI file of the caller's choice instead of the settings store: the
// export of a profile in its storage form. The keys are exactly those SaveToRegistry writes (the
// options string, the side keys, "ProductName" and "MainEXEName" in "Main"), in the same stored
// forms and split the same way, but they go to the given file only.
//
// The redirection is per thread: while a TProfileKeysToIni lives, the profile key writes of the
// thread that made it go to its INI object, and every other thread keeps writing to the settings
// store. The program-wide settings writer is never swapped, so another thread's save can never
// land in an export file, nor an export in the configuration.
//
// Failure contract: nothing raises; a save that could not be made answers false with a message.
#pragma once

#include <QByteArray>
#include <QString>

class TZQCustomINIFile;
class tSyncProfileBase;

// Sends this thread's profile key writes to Target while it lives (the previous target comes back
// afterwards).
class TProfileKeysToIni {
public:
    explicit TProfileKeysToIni(TZQCustomINIFile& Target);
    ~TProfileKeysToIni();
    TProfileKeysToIni(const TProfileKeysToIni&) = delete;
    TProfileKeysToIni& operator=(const TProfileKeysToIni&) = delete;

private:
    TZQCustomINIFile* FPrevious;
};

// This thread's current target; none while writes go to the settings store.
TZQCustomINIFile* ProfileKeysTarget();

// Writes the profile's keys into the INI file FileName: an existing file keeps its other sections
// and keys (several profiles may share one export file); a new file is made with mode 0600, as it
// holds scrambled passwords. The file is replaced in one step. False, with ErrorMessage set when
// given, for a profile without a name, a value the options string refuses, or a file that cannot
// be read or written. Works also while the configuration is read-only: the export file is not
// the configuration.
bool SaveProfileToIniFile(tSyncProfileBase& Profile, const QString& FileName, QString* ErrorMessage = nullptr);

// Loads the stored profile named by Profile.Name (as stored: no questions, no variables expanded)
// and saves it into FileName. The number of profiles exported: 1, or 0 when the profile is not
// stored or the file could not be written.
int ExportStoredProfileToIniFile(tSyncProfileBase& Profile, const QString& FileName);
