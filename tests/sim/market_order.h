#pragma once
// The dealer request most tests send: a market buy of 0.01 lot EURUSD by
// the manager 1000 for an account of the default world.

#include "engine/records.h"

#include <cstdint>

namespace sim::testing {

inline trade_request market_buy(std::uint64_t login = 10001) {
  trade_request request;
  request.login = login;
  request.source_login = 1000;
  request.action = MT_TA_DEALER_POS_EXECUTE;
  request.type = MT_OP_BUY;
  request.symbol = "EURUSD";
  request.volume = 1000000;  // 0.01 lot in 1/100000000 lot
  return request;
}

}  // namespace sim::testing
