#pragma once
// M1 chart bars: live bars built from the feed's ticks since the server
// started, and before that a deterministic synthetic history (the same for
// every start), so charts have data from the first run on.

#include "engine/records.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// The synthetic mid price of a symbol at a time in seconds; smooth and
// deterministic, within a few percent of the start price.
double synthetic_price(const symbol_config& symbol, std::int64_t time);

class bar_store {
 public:
  // Synthetic history covers history_days before the start time.
  bar_store(const std::vector<symbol_config>& symbols, std::int64_t start_time, std::uint32_t history_days);

  void add_tick(const tick_record& tick);

  // Bars whose open time lies in [from, to], oldest first, in two halves:
  // the synthetic history, then the live bars appended to it. The history
  // depends only on what the constructor fixed, so it may be built while
  // ticks come in; the live bars need whatever guards add_tick.
  std::vector<bar_record> history_bars(const std::string& symbol, std::int64_t from, std::int64_t to) const;
  void append_live_bars(const std::string& symbol, std::int64_t from, std::int64_t to,
                        std::vector<bar_record>& bars) const;

 private:
  std::map<std::string, const symbol_config*> symbols_;
  std::int64_t live_from_;     // first minute of live bars, seconds
  std::int64_t history_from_;  // first minute of synthetic bars, seconds
  std::map<std::string, std::map<std::int64_t, bar_record>> live_;
};

}  // namespace sim
