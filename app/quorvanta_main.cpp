// The program's main block.
#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"

#include <cstdio>

#ifndef QUORVANTA_VERSION
#define QUORVANTA_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    MarkGuiThread();
    // Before any other start-up work, so that every later step can leave checkpoints.
    InitDebugCheckpointsFromEnvironment();
    CheckpointA("Program start");
    std::printf("Quorvanta %s\n", QUORVANTA_VERSION);
    return 0;
}
