// The fan-out's per-event cost: building one WebSocket event message and
// serialising it pretty-printed, done once per event however many
// connections receive it (they share the bytes).

#include "written_text.h"

#include "json/messages.h"
#include "ws/fanout_delivery.h"

#include <benchmark/benchmark.h>

namespace {

using korvex::bench::bench_simulator;

// Builds the message of one event and serialises it as the fan-out does.
template <typename Build>
void event_message(benchmark::State& state, Build build) {
  korvex::bench::measure_written_text(state, [&](const bench_simulator& s) { return api::serialised(build(s)); });
}

BENCHMARK_CAPTURE(event_message, order_update, [](const bench_simulator& s) {
  return korvex::entity_message(korvex::entity_event<IMTOrder>{"order", s.order(), korvex::entity_action::update});
});
BENCHMARK_CAPTURE(event_message, position_update, [](const bench_simulator& s) {
  return korvex::entity_message(
      korvex::entity_event<IMTPosition>{"position", s.position(), korvex::entity_action::update});
});
BENCHMARK_CAPTURE(event_message, deal_add, [](const bench_simulator& s) {
  return korvex::entity_message(korvex::entity_event<IMTDeal>{"deal", s.deal(), korvex::entity_action::add});
});
BENCHMARK_CAPTURE(event_message, account,
                  [](const bench_simulator& s) { return korvex::account_message(s.account().get()); });
// A tick needs no simulator record, but is built the same way; it is the
// most frequent message of all.
BENCHMARK_CAPTURE(event_message, tick, [](const bench_simulator&) {
  return korvex::tick_message(korvex::tick_data{"EURUSD", 1.08512, 1.08522, 1765555200123});
});

}  // namespace
