// Opening documents with the program the desktop associates with them, and starting programs,
// elevated when asked. Programs are started with an argument vector, never through a shell: a
// parameter text is split into words (double quotes group a word, three double quotes stand for
// a literal one) and every word reaches the program whole. Callers that have split a command
// themselves start it from its words (StartProcessArgv); such a child leads a process group of
// its own, so that stopping it reaches whatever it has started in turn.
//
// Linux: the desktop's opener (xdg-open) stands in for the shell's "open" verb, the policy-kit
// launcher (pkexec) for the "runas" verb. There is no window to hide: a hidden program gets no
// terminal input or output (all three standard channels go to /dev/null), a shown one shares the
// program's. A process handle is the child's process id, kept in the program's table of started
// children until it is closed; a child whose handle is closed while it still runs is waited for in
// the background, so no finished child is left behind.
//
// Failure contract: nothing raises. ShellOpen answers 32 or less on failure; ShellExecuteProcess
// and StartProcessArgv answer NoProcessHandle and leave the Windows code of the failure as the
// thread's last OS error.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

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

// How a child started from its words gets its standard channels.
enum class TChildChannels {
    // This program's own.
    Shared,
    // /dev/null: the child runs without a terminal.
    None,
    // The pipes of a TChildPipes: input from InputWrite, output and errors into OutputRead.
    Captured,
};

// The two pipes between this program and a captured child. Every end is closed on exec, so no
// other child started meanwhile inherits one. The ends are closed when the object goes.
class TChildPipes {
public:
    TChildPipes() = default;
    ~TChildPipes();
    TChildPipes(const TChildPipes&) = delete;
    TChildPipes& operator=(const TChildPipes&) = delete;

    // Makes both pipes (open ones are closed first). False with the last OS error set.
    bool Create();
    bool IsOpen() const { return OutputRead >= 0 && InputWrite >= 0 && ChildInput >= 0 && ChildOutput >= 0; }
    // After the start: this side lets go of the child's ends, so that the output pipe ends when the
    // child and its own children have closed theirs.
    void CloseChildEnds();
    void Close();
    // What the child has written and this side has not read yet, at most MaxBytes; empty when
    // nothing is waiting. Never waits.
    QByteArray ReadAvailable(int MaxBytes);
    // Writes Bytes to the child's input without waiting for the child. False with the last OS error
    // when not all of them could be written (109 when the child no longer reads its input).
    bool WriteInput(const QByteArray& Bytes);

    // This side's ends.
    int OutputRead = -1;
    int InputWrite = -1;
    // The child's ends, until CloseChildEnds.
    int ChildInput = -1;
    int ChildOutput = -1;
};

// What a child started from its words gets beyond its channels.
struct TChildStart {
    // NAME=VALUE items put over this program's environment for the child alone (a later item
    // replaces an earlier one of the same name); this program's own environment never changes.
    // Empty: the child gets this program's environment as it is.
    QStringList Environment;
    // The child starts a session of its own, so it has no controlling terminal: a program that
    // asks for a password then asks through its standard channels. It still leads its own process
    // group.
    bool NewSession = false;
};

// Starts Args[0] with the rest of Args as its arguments, each reaching the program whole; Args[0]
// is looked up in PATH when it holds no '/'. Nothing is expanded. The child leads a process group
// of its own and works in WorkingFolder (empty: this program's). With OpenDocuments an Args[0]
// that exists but is no program (a folder, a file without execute permission) or that is an
// address ("scheme://...", "mailto:") is opened with the opener instead, without the arguments.
// Captured channels need open Pipes; the caller then closes the child's ends. The handle is kept
// in the table of started children.
intptr_t StartProcessArgv(const QStringList& Args, const QString& WorkingFolder, TChildChannels Channels,
                          bool OpenDocuments, const TChildPipes* Pipes = nullptr, const TChildStart& Start = {});

// This program's environment with Overrides (NAME=VALUE items) put over it, in the form a child
// gets it. Items without "=" are left out.
std::vector<QByteArray> MergedEnvironment(const QStringList& Overrides);

// Asks the process group led by a started process to end (SIGTERM to the group), waits up to
// GraceMilliseconds for the leader and every member to be gone, then kills what is left of the
// group (SIGKILL). The handle stays open; its exit code is the leader's. Nothing for a value that
// is no open handle.
void StopProcessGroup(intptr_t process, int GraceMilliseconds = 5000);
