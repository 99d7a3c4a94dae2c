// The run of a benchmark program's registered benchmarks, after its own preparations.
#pragma once

#include <benchmark/benchmark.h>

// Runs the benchmarks the command line selects; 1 for an argument it does not know.
inline int RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
