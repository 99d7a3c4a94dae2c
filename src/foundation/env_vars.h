// Environment variables as the program reads them. A command-line parameter NAME=value overrides
// the process environment for the whole run, so "TEMP=/mnt/scratch" moves the temporary folder;
// TEMP itself is fixed once at start-up.
#pragma once

#include <QString>

// In order: for "TEMP", "TMP", "tmp" or "temp" the TEMP value taken at start-up, when there was
// one; the first command-line parameter that starts with Name and "=" (name ignoring case), its
// value cut to 255 characters; the process environment variable, references in it not expanded.
// Empty when none of them has the name.
QString GetEnvVar(const QString& name);
