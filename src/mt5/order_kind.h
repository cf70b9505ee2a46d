#pragma once
// The kind of order a client places: how it executes and in which direction.

#include <cstdint>

namespace korvex {

enum class order_kind : std::int64_t {
  market_buy = 1,
  market_sell = 2,
  stop_buy = 3,
  stop_sell = 4,
  limit_buy = 5,
  limit_sell = 6,
};

}  // namespace korvex
