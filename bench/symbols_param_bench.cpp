// Reading the repeatable "symbol" query parameter of
// /v1/ticks/snapshot: percent-decoding the query and collecting the distinct
// names, from one symbol up to the most a request may carry.

#include "http/query_params.h"
#include "web/request.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// GET /v1/ticks/snapshot?symbol=SYM0000&symbol=SYM0001... with `count`
// distinct names, one of them percent-encoded like a client sends "EUR/USD".
web::request snapshot_request(std::int64_t count) {
  std::string target = "/v1/ticks/snapshot?symbol=EUR%2FUSD";
  for (std::int64_t i = 1; i < count; ++i) target += "&symbol=SYM" + std::to_string(10000 + i);
  return web::request(web::method::get, target, {}, "");
}

void parse_symbols_param(benchmark::State& state) {
  const web::request request = snapshot_request(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(api::parse_symbols_param(request));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(parse_symbols_param)->Arg(1)->Arg(50)->Arg(512);

}  // namespace
