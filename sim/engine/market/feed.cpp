/*
 * Produces ticks for every symbol that has a feed, as a random walk on a thread of its own, and
 * rounds prices to a symbol's digits. All per-symbol state sits under one mutex, while the
 * receiver is always called with that lock released, both from run and from set_price, so a
 * receiver that calls back into pause or set_price does not block on it. start marks every symbol
 * as due and launches run; stop clears running_, wakes the thread and joins it.
 */
#include "engine/market/feed.h"

#include "engine/market/clock.h"
#include "engine/world/world.h"

#include <chrono>
#include <cmath>

namespace sim {

double round_price(double price, std::uint32_t digits) {
  const double scale = std::pow(10.0, static_cast<int>(digits));
  return std::round(price * scale) / scale;
}

price_feed::price_feed(const std::vector<symbol_config>& symbols, std::uint64_t seed,
                       const std::function<double(const symbol_config&)>& start_mid, tick_receiver receiver)
    : receiver_(std::move(receiver)) {
  std::uint64_t index = 0;
  for (const symbol_config& config : symbols) {
    state& item = symbols_[config.name];
    item.config = &config;
    item.mid = start_mid(config);
    // Each symbol gets its own generator seed from the feed seed and its position: with seed 7,
    // the second symbol is seeded with 7000023.
    item.random.seed(seed * 1000003 + ++index);
  }
}

price_feed::~price_feed() { stop(); }

void price_feed::start() {
  std::lock_guard lock(mutex_);
  if (running_) return;
  running_ = true;
  const std::int64_t now = now_msc();
  // Every symbol is due at once, so the first pass ticks them all.
  for (auto& [name, item] : symbols_) item.next_msc = now;
  thread_ = std::thread([this] { run(); });
}

void price_feed::stop() {
  {
    std::lock_guard lock(mutex_);
    // Stopping a feed that is not running returns before join, which lets the destructor call stop
    // unconditionally.
    if (!running_) return;
    running_ = false;
  }
  changed_.notify_all();
  thread_.join();
}

bool price_feed::set_price(const std::string& symbol, double bid, double ask) {
  tick_record tick;
  {
    std::lock_guard lock(mutex_);
    auto it = symbols_.find(symbol);
    if (it == symbols_.end()) return false;
    const std::uint32_t digits = it->second.config->digits;
    // The walk continues from the mid of the prices that were set.
    it->second.mid = (bid + ask) / 2;
    tick = {symbol, round_price(bid, digits), round_price(ask, digits), now_msc()};
  }
  receiver_(tick);
  return true;
}

bool price_feed::pause(const std::string& symbol, bool paused) {
  std::lock_guard lock(mutex_);
  if (symbol.empty()) {
    for (auto& [name, item] : symbols_) item.paused = paused;
    return true;
  }
  auto it = symbols_.find(symbol);
  if (it == symbols_.end()) return false;
  it->second.paused = paused;
  return true;
}

tick_record price_feed::step(state& item, std::int64_t now) {
  const symbol_config& config = *item.config;
  std::normal_distribution<double> noise(0.0, 1.0);
  // A small pull back to the start price keeps a long run in a sane range.
  item.mid += item.mid * config.volatility * noise(item.random) + (config.start_price - item.mid) * 0.002;
  std::uniform_int_distribution<std::uint32_t> jitter(0, config.tick_interval_ms / 2);
  // The next tick falls between half and a whole interval later, plus 1 ms: an interval of 200
  // gives 101 to 201 ms.
  item.next_msc = now + config.tick_interval_ms / 2 + jitter(item.random) + 1;
  const double half_spread = config.spread * config.point / 2;
  // The ask is built from the rounded bid, so the spread stays exactly spread points after
  // rounding.
  const double bid = round_price(item.mid - half_spread, config.digits);
  return {config.name, bid, round_price(bid + config.spread * config.point, config.digits), now};
}

void price_feed::run() {
  std::unique_lock lock(mutex_);
  while (running_) {
    const std::int64_t now = now_msc();
    std::int64_t next = now + 1000;
    std::vector<tick_record> due;
    for (auto& [name, item] : symbols_) {
      if (!item.config->has_feed) continue;
      if (item.next_msc <= now) {
        if (!item.paused && session_open(*item.config, now / 1000))
          due.push_back(step(item, now));
        else
          item.next_msc = now + item.config->tick_interval_ms;
      }
      next = std::min(next, item.next_msc);
    }
    if (!due.empty()) {
      lock.unlock();
      // Once the ticks are delivered, the loop scans again at once, because time has passed while
      // the lock was released.
      for (const tick_record& tick : due) receiver_(tick);
      lock.lock();
      continue;
    }
    // The wait lasts at least 1 ms and at most a second, and a notify from stop ends it early.
    changed_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(1, next - now)));
  }
}

}  // namespace sim
