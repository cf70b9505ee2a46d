#pragma once
// Plain records that the queries build from what the trade server returns.

#include <cstdint>
#include <string>

namespace korvex {

// One symbol the account's group may trade.
struct symbol_data {
  std::u16string name;
  std::u16string path;  // place in the server's symbol tree
  std::u16string description;
};

// Last price of one symbol.
struct tick_data {
  std::string symbol;  // the name exactly as the caller asked for it
  double bid = 0;      // normalised to the symbol's digits
  double ask = 0;
  std::int64_t time = 0;  // milliseconds since 1970-01-01 00:00 UTC
};

// One chart bar.
struct candle_data {
  double open = 0;  // prices normalised to the symbol's digits
  double high = 0;
  double low = 0;
  double close = 0;
  std::uint64_t volume = 0;  // the bar's volume, not its tick count
  std::int64_t time = 0;     // bar open time, milliseconds
  bool last = false;         // the last bar of the result
};

}  // namespace korvex
