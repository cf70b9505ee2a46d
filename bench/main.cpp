// Runs the benchmarks, then lets go of the simulator (if any benchmark used
// it) before static destruction, so its threads stop while the library is
// still loaded.

#include "bench_simulator.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  korvex::bench::bench_simulator::shut_down();
  return 0;
}
