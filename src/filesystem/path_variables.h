// Variables in profile paths (sides, log and database folders), resolved each time a path is used:
// user variables "#name#" from the settings section "Variables" (a value "?a,b,c" is a choice the
// user makes once per run), built-in "$" variables for special folders and parts of the date, the
// drive rotation "$DWMQ[E:,F:,...]", "$PROGDRIVE", "$DATE", "$TIME" and "%ENV%" references.
// Also the name of the mutex that marks a running profile.
//
// Failure contract: nothing raises; a variable that has no value stays in the path as written.
#pragma once

#include "foundation/date_time.h"

#include <QString>

// The path with its variables resolved. The date is PathVarDate when set, else Date when not 0,
// else now. Credentials in a URL are left exactly as they are.
QString ReplacePathVariables(const QString& Path, TDateTime Date);

// The choices made for choice variables this run: the variable's name and the chosen position
// (from 1). Names compare ignoring case. Guarded, so any thread may resolve paths.
int PathVarChoice(const QString& Name);  // 0 when none was made
void SetPathVarChoice(const QString& Name, int Choice);
void ClearPathVarChoices();

// The computer whose documents folder "$MYNOTEBOOKDOCUMENTS" names.
extern const QString NotebookComputerName;

// "Global\quorvanta$qarn$profilerunningmutex$" and the profile name with its reserved characters
// shifted; the run engine holds the named mutex of this name while the profile runs.
QString ProfileMutexName(const QString& ProfileName);
