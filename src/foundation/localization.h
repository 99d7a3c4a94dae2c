// Localized texts. Every user-visible text of the program has an identifier and an English
// default; a language file can replace the texts (text lines "id = 'text';") and set properties of
// the windows that exist while it loads (component lines "Form.Control.Property := 'value';").
// Getters return their text through GetLocalizedText, which every thread may call.
//
// Files whose name contains ".locr" hold scrambled lines (UnscrambleWithLength). Lines are read as
// Windows-1252 until a line starts with the UTF-8 byte order mark or is exactly "UTF8='YES';";
// from then on every line of every later file is UTF-8.
//
// Failure contract: LoadLocalizationFile never raises; it answers false when the file cannot be
// opened, when fewer than 11 lines took effect, when a picture failed or when the load stopped on
// an exception. While ShowLocalizationErrors is true the lines that could not be applied and the
// failed load are reported through the localization message hook.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>

// While true every line that cannot be applied, and a failed load, is reported. The shell sets
// it to false before it loads the program's own language file.
extern std::atomic<bool> ShowLocalizationErrors;

// The replacement text for trim(key), or def when no language file defined it.
QString GetLocalizedText(const QString& key, const QString& def);

// Applies the lines of fileName (when not empty) and then extraLines (when given). The file's
// folder becomes the process's current folder. True when at least 11 lines were applied and no
// picture failed to load.
bool LoadLocalizationFile(const QString& fileName, const QStringList* extraLines, bool allowPictures);

// The last file name given to LoadLocalizationFile.
QString LocalizationFileName();
// True once a line switched the reading to UTF-8; it stays so for the life of the process.
bool LocalizationUtf8Mode();

// The kinds of report the loader shows: a line that could not be applied (caption "Localization
// Error", warning icon), the failed load (an OK box), and an exception that stopped the load.
enum class TLocalizationReport { LineError, LoadFailed, LoadException };

// Shows one report. The message helpers install one that opens a message box on the GUI thread;
// until then (and with nullptr) the report is written as a checkpoint.
using TLocalizationMessageHook = void (*)(TLocalizationReport kind, const QString& caption, const QString& text);
void SetLocalizationMessageHook(TLocalizationMessageHook hook);

// The unit's start and end: creates and frees the tables of replacement texts. While they are
// freed every getter answers its default. The program start creates them; the program end may
// free them.
void InitializeLocalization();
void FinalizeLocalization();
