#include "engine/market/bars.h"

#include "engine/market/feed.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

namespace {

constexpr std::int64_t minute = 60;
constexpr double two_pi = 6.283185307179586;

// The first half of hashed_unit: the same for every value of one name, so a
// run of bars hashes the name once.
std::uint64_t name_hash(const std::string& name) {
  std::uint64_t h = 1469598103934665603ULL;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h;
}

// A hash of a symbol name (by its name_hash) and a number, mapped to [0, 1).
double hashed_unit(std::uint64_t h, std::int64_t value) {
  h ^= static_cast<std::uint64_t>(value) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<double>(h >> 11) / 9007199254740992.0;
}

// Value noise: hashed knots every step seconds, smoothly interpolated.
double smooth_noise(std::uint64_t name, std::int64_t time, std::int64_t step) {
  const std::int64_t knot = time >= 0 ? time / step : (time - step + 1) / step;
  const double f = static_cast<double>(time - knot * step) / static_cast<double>(step);
  const double blend = f * f * (3 - 2 * f);
  const double a = hashed_unit(name, knot) * 2 - 1;
  const double b = hashed_unit(name, knot + 1) * 2 - 1;
  return a + (b - a) * blend;
}

double synthetic_price(const symbol_config& symbol, std::uint64_t name, std::int64_t time) {
  const double t = static_cast<double>(time);
  const double phase = hashed_unit(name, 0) * two_pi;
  const double drift = 0.012 * std::sin(two_pi * t / (9 * 86400.0) + phase) +
                       0.006 * smooth_noise(name, time, 6 * 3600) + 0.002 * smooth_noise(name, time, 1800) +
                       0.0006 * smooth_noise(name, time, 120);
  return symbol.start_price * (1.0 + drift * symbol.volatility / 0.00005);
}

// Synthetic bars of one symbol in time order. A bar closes at the price the
// next minute opens with, so a run of adjacent bars computes each price once.
class synthetic_bars {
 public:
  explicit synthetic_bars(const symbol_config& symbol) : symbol_(symbol), name_(name_hash(symbol.name)) {}

  bar_record at(std::int64_t time) {
    const double open = time == next_time_ ? next_open_ : rounded_price(time);
    next_time_ = time + minute;
    next_open_ = rounded_price(next_time_);
    const double close = next_open_;
    const double wiggle = symbol_.start_price * symbol_.volatility;
    const double high = round_price(std::max(open, close) + wiggle * hashed_unit(name_, time), symbol_.digits);
    const double low = round_price(std::min(open, close) - wiggle * hashed_unit(name_, time + 1), symbol_.digits);
    const auto ticks = static_cast<std::uint64_t>(20 + 100 * hashed_unit(name_, time + 2));
    return {time, open, high, low, close, ticks, static_cast<std::int32_t>(symbol_.spread)};
  }

 private:
  double rounded_price(std::int64_t time) const {
    return round_price(synthetic_price(symbol_, name_, time), symbol_.digits);
  }

  const symbol_config& symbol_;
  const std::uint64_t name_;
  // No bar's time at first, so the first bar computes its open.
  std::int64_t next_time_ = std::numeric_limits<std::int64_t>::min();
  double next_open_ = 0;
};

}  // namespace

double synthetic_price(const symbol_config& symbol, std::int64_t time) {
  return synthetic_price(symbol, name_hash(symbol.name), time);
}

bar_store::bar_store(const std::vector<symbol_config>& symbols, std::int64_t start_time, std::uint32_t history_days)
    : live_from_(start_time - start_time % minute),
      history_from_(live_from_ - static_cast<std::int64_t>(history_days) * 86400) {
  for (const symbol_config& symbol : symbols) symbols_[symbol.name] = &symbol;
}

void bar_store::add_tick(const tick_record& tick) {
  const auto symbol = symbols_.find(tick.symbol);
  if (symbol == symbols_.end()) return;
  const std::int64_t time = tick.time_msc / 1000;
  const std::int64_t open_time = time - time % minute;
  const auto spread = static_cast<std::int32_t>(std::lround((tick.ask - tick.bid) / symbol->second->point));
  auto [it, added] = live_[tick.symbol].try_emplace(open_time);
  bar_record& bar = it->second;
  if (added) {
    bar = {open_time, tick.bid, tick.bid, tick.bid, tick.bid, 0, spread};
  }
  bar.high = std::max(bar.high, tick.bid);
  bar.low = std::min(bar.low, tick.bid);
  bar.close = tick.bid;
  bar.spread = spread;
  ++bar.tick_volume;
}

std::vector<bar_record> bar_store::history_bars(const std::string& name, std::int64_t from, std::int64_t to) const {
  std::vector<bar_record> result;
  const auto symbol = symbols_.find(name);
  if (symbol == symbols_.end() || !symbol->second->has_feed || from > to) return result;
  // Within the history before rounding up: a window near the ends of the
  // number range must not overflow.
  const std::int64_t start = std::max(history_from_, from);
  const std::int64_t end = std::min(to, live_from_ - 1);
  if (start > end) return result;
  const std::int64_t first = start + (minute - start % minute) % minute;
  if (first <= end) result.reserve(static_cast<std::size_t>((end - first) / minute + 1));
  synthetic_bars made(*symbol->second);
  for (std::int64_t time = first; time <= end; time += minute) {
    if (session_open(*symbol->second, time)) result.push_back(made.at(time));
  }
  return result;
}

void bar_store::append_live_bars(const std::string& name, std::int64_t from, std::int64_t to,
                                 std::vector<bar_record>& bars) const {
  const auto symbol = symbols_.find(name);
  if (symbol == symbols_.end() || !symbol->second->has_feed || from > to) return;
  const auto live = live_.find(name);
  if (live == live_.end()) return;
  for (auto it = live->second.lower_bound(from); it != live->second.end() && it->first <= to; ++it)
    bars.push_back(it->second);
}

}  // namespace sim
