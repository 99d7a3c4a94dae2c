// The fuzz targets the replaying program holds, each under its name: the table is generated from
// the list of targets in fuzz/CMakeLists.txt.
#pragma once

#include <cstddef>
#include <cstdint>

struct TFuzzReplayTarget {
    const char* Name;
    int (*TestOneInput)(const uint8_t* data, size_t size);
    // Null for a target without one.
    int (*Initialize)(int* argc, char*** argv);
};

extern const TFuzzReplayTarget kFuzzReplayTargets[];
extern const size_t kFuzzReplayTargetCount;
