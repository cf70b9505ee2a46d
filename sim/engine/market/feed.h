#pragma once
// The price feed: every symbol that has a feed ticks on its own schedule, a
// random walk that keeps near its start price, on the feed's own thread.
// Prices can also be set from outside (the control interface), and the feed
// paused per symbol or as a whole.

#include "engine/records.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class price_feed {
 public:
  using tick_receiver = std::function<void(const tick_record&)>;

  // start_mid gives each symbol's opening mid price at start.
  price_feed(const std::vector<symbol_config>& symbols, std::uint64_t seed,
             const std::function<double(const symbol_config&)>& start_mid, tick_receiver receiver);
  ~price_feed();
  price_feed(const price_feed&) = delete;
  price_feed& operator=(const price_feed&) = delete;

  void start();
  void stop();
  // Ticks a symbol at once at the given prices (also one without a feed);
  // false for an unknown symbol.
  bool set_price(const std::string& symbol, double bid, double ask);
  // An empty name pauses or resumes every symbol; false for an unknown one.
  bool pause(const std::string& symbol, bool paused);

 private:
  struct state {
    const symbol_config* config = nullptr;
    double mid = 0.0;
    std::int64_t next_msc = 0;
    bool paused = false;
    std::mt19937_64 random;
  };

  void run();
  tick_record step(state& item, std::int64_t now);

  std::map<std::string, state> symbols_;
  tick_receiver receiver_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  std::thread thread_;
};

// Rounds a price to a number of digits.
double round_price(double price, std::uint32_t digits);

}  // namespace sim
