// The program's parameters (without the program name), read from the kernel's copy of the
// command line, so that they are known before main runs, with or without an application object.
#pragma once

#include <QStringList>

// Read once and kept for the life of the process. Empty when the kernel's copy cannot be read.
const QStringList& ProgramParams();
