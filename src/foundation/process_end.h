// The end of the process: once nothing the program still does outlives its exit, the memory that
// libraries hand back one mapping at a time is left to the exit, which takes the whole address
// space in one step.
#pragma once

// From now on the process only finishes up and exits: the executables' munmap leaves every mapping
// in place and reports success (app/exit_memory.cpp). An executable's main calls it after its work;
// the last run of a process that ends with that run calls it once its copies are done.
void MarkProcessEnding();
// Whether MarkProcessEnding was called.
bool ProcessIsEnding();

// The run that starts now is the last work of this process: when it returns, the process ends
// (the command line's last profile, with no window to come back to).
void SetLastRunOfProcess(bool Last);
bool IsLastRunOfProcess();
