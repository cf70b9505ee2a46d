// The documents of the read routes, built from real simulator records and
// serialised compactly as HTTP answers are: the per-record cost of GET
// /v1/orders, /v1/positions, the history pages, /v1/symbols/<name> and
// /v1/account.

#include "written_text.h"

#include "json/entity_json.h"

#include <benchmark/benchmark.h>

#include <string>
#include <type_traits>

namespace {

using korvex::bench::bench_simulator;

// Writes the document `build` makes of the simulator's records, compactly:
// a JSON value is serialised, a writer of text gives its text.
template <typename Build>
void compact_document(benchmark::State& state, Build build) {
  korvex::bench::measure_written_text(state, [&](const bench_simulator& s) {
    if constexpr (std::is_same_v<decltype(build(s)), std::string>) {
      return build(s);
    } else {
      return build(s).dump();
    }
  });
}

BENCHMARK_CAPTURE(compact_document, order,
                  [](const bench_simulator& s) { return korvex::order_json(s.order().get()); });
BENCHMARK_CAPTURE(compact_document, position,
                  [](const bench_simulator& s) { return korvex::position_text(s.position().get()); });
BENCHMARK_CAPTURE(compact_document, deal, [](const bench_simulator& s) { return korvex::deal_json(s.deal().get()); });
BENCHMARK_CAPTURE(compact_document, symbol,
                  [](const bench_simulator& s) { return korvex::symbol_text(s.symbol().get()); });
BENCHMARK_CAPTURE(compact_document, account,
                  [](const bench_simulator& s) { return korvex::account_json(s.account().get()); });

}  // namespace
