// Debug checkpoints: with the debug switch on, every checkpoint appends one time-stamped line to a
// file of the calling thread in the temporary folder ("ZQCP-<thread id>.log"). The file is opened
// and closed for every line, so a crash loses nothing already written. Without the switch a
// checkpoint costs one test of a Boolean.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>

// Set once at start-up, before other threads exist, when "QUORVANTADEBUG" has a non-empty value.
extern std::atomic<bool> DebugCheckpoints;

// Sets DebugCheckpoints from the environment; the program's main block calls it first.
void InitDebugCheckpointsFromEnvironment();

void Checkpoint(const QString& text);
void CheckpointA(const QByteArray& text);
// Writes one line whatever the switch says. Input/output errors are swallowed.
void WriteCheckpointA(const QByteArray& text);

// The thread's checkpoint file name; empty until its first checkpoint.
QString CheckpointFileName();
