// Opening documents with the program the desktop associates with them, and starting programs,
// elevated when asked. Programs are started with an argument vector, never through a shell: a
// parameter text is split into words (double quotes group a word, three double quotes stand for
// a literal one) and every word reaches the program whole.
//
// Linux: the desktop's opener (xdg-open) stands in for the shell's "open" verb, the policy-kit
// launcher (pkexec) for the "runas" verb. There is no window to hide: a hidden program gets no
// terminal input or output (all three standard channels go to /dev/null), a shown one shares the
// program's. A process handle is the child's process id, kept in the program's table of started
// children until it is closed; a child whose handle is closed while it still runs is waited for in
// the background, so no finished child is left behind.
//
// Failure contract: nothing raises. ShellOpen answers 32 or less on failure; ShellExecuteProcess
// answers NoProcessHandle and leaves the Windows code of the failure as the thread's last OS error.
#pragma once

#include <QString>
#include <cstdint>

constexpr intptr_t NoProcessHandle = 0;
// The exit code of a process that has not ended yet.
constexpr uint32_t STILL_ACTIVE = 259;

// The programs behind the two verbs. Program-wide; set before any worker starts.
extern QString ShellOpenProgram;  // "xdg-open"
extern QString ElevationProgram;  // "pkexec"

// Opens the document or address with its associated program, without waiting for it. Above 32 on
// success; 2 for a local file that does not exist, 31 (no association) when the opener cannot be
// started.
intptr_t ShellOpen(const QString& document);

// Starts file with the words of parameters. %NAME% references in file are replaced by the
// value ExpandEnvVars gives (config_locations.h). A file that exists but cannot
// be run (a folder, a document) is opened with the opener instead, without the parameters. With
// runAs the elevation program starts it. With closeHandle the handle is closed before it is
// returned: the value then only tells success and must not be used as a handle.
intptr_t ShellExecuteProcess(const QString& file, const QString& parameters, bool closeHandle, bool hidden,
                             bool runAs);

// The exit code of a started process, STILL_ACTIVE while it runs (a process killed by a signal
// ends with 128 + the signal's number). False with 6 (invalid handle) for a value that is no open
// handle.
bool GetExitCodeProcess(intptr_t process, uint32_t& exitCode);
// Forgets the handle; the process itself goes on. False with 6 for a value that is no open handle.
bool CloseProcessHandle(intptr_t process);
