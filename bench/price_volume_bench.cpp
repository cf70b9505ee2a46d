// Price rounding and lot/volume conversions: called for every price and
// volume of every document the gateway writes, so they must stay a few
// nanoseconds each.

#include "mt5/lots_to_volume.h"
#include "mt5/price_rounding.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

namespace {

// Prices of the simulator's symbols with the digits they are rounded to.
struct priced {
  double price;
  std::uint32_t digits;
};
constexpr std::array<priced, 6> prices{
    {{1.0850049999, 5}, {151.2004999, 3}, {65000.005, 2}, {18450.05, 1}, {0.9601051, 5}, {2350.12345, 2}}};

void normalize_price(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = prices[i++ % prices.size()];
    benchmark::DoNotOptimize(korvex::normalize_price(p.price, p.digits));
  }
}
BENCHMARK(normalize_price);

constexpr std::array<std::uint64_t, 4> volumes{1000000, 1500000, 100000000, 10000000000};

void volume_to_lots(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvex::volume_to_lots(volumes[i++ % volumes.size()]));
  }
}
BENCHMARK(volume_to_lots);

constexpr std::array<double, 4> lots{0.01, 0.015, 1.0, 100.0};

void lots_to_volume(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvex::lots_to_volume(lots[i++ % lots.size()]));
  }
}
BENCHMARK(lots_to_volume);

}  // namespace
