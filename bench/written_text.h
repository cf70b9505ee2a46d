#pragma once
// The loop shared by the benchmarks that write documents of simulator
// records: each iteration writes one text, and the bytes written are counted
// so the report shows throughput beside time.

#include "bench_simulator.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace korvex::bench {

inline std::size_t length_of(const std::string& text) { return text.size(); }
inline std::size_t length_of(const std::shared_ptr<const std::string>& text) { return text->size(); }

// Runs `write` (the simulator to a text, or to a shared text) once per
// iteration; skipped when the simulator cannot be had.
template <typename Write>
void measure_written_text(benchmark::State& state, Write write) {
  const bench_simulator* simulator = simulator_or_skip(state);
  if (!simulator) return;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto text = write(*simulator);
    bytes += length_of(text);
    benchmark::DoNotOptimize(&text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

}  // namespace korvex::bench
