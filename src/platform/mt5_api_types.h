#pragma once
// Plain types shared by both sides of the Manager API boundary: the result
// code, the text unit, the tick and chart-bar records and the numeric values
// of the trade enumerations that both the gateway and a trade server use.
//
// Text crosses the boundary as UTF-16 code units (char16_t on every OS), so
// the same header describes the Windows library and our Linux simulator.

#include <cstdint>

using MTAPIRES = std::uint32_t;
using MTAPISTR = char16_t;

// The Manager API version that the gateway is written against: both the
// version passed when a manager interface is created and the oldest library
// version accepted.
inline constexpr std::uint32_t MTManagerAPIVersion = 4040;

// Result codes used by name on this side of the boundary. The full table of
// texts lives in the gateway.
enum MTRetCode : MTAPIRES {
  MT_RET_OK = 0,
  MT_RET_OK_NONE = 1,
  MT_RET_ERROR = 2,
  MT_RET_ERR_PARAMS = 3,
  MT_RET_ERR_DATA = 4,
  MT_RET_ERR_NETWORK = 7,
  MT_RET_ERR_PERMISSIONS = 8,
  MT_RET_ERR_TIMEOUT = 9,
  MT_RET_ERR_CONNECTION = 10,
  MT_RET_ERR_NOTFOUND = 13,
  MT_RET_ERR_CANCEL = 16,
  MT_RET_AUTH_ACCOUNT_INVALID = 1001,
  MT_RET_REQUEST_INWAY = 10001,
  MT_RET_REQUEST_ACCEPTED = 10002,
  MT_RET_REQUEST_PROCESS = 10003,
  MT_RET_REQUEST_REJECT = 10006,
  MT_RET_REQUEST_PLACED = 10008,
  MT_RET_REQUEST_DONE = 10009,
  MT_RET_REQUEST_DONE_PARTIAL = 10010,
  MT_RET_REQUEST_ERROR = 10011,
  MT_RET_REQUEST_TIMEOUT = 10012,
  MT_RET_REQUEST_INVALID = 10013,
  MT_RET_REQUEST_INVALID_VOLUME = 10014,
  MT_RET_REQUEST_INVALID_PRICE = 10015,
  MT_RET_REQUEST_INVALID_STOPS = 10016,
  MT_RET_REQUEST_TRADE_DISABLED = 10017,
  MT_RET_REQUEST_MARKET_CLOSED = 10018,
  MT_RET_REQUEST_NO_MONEY = 10019,
  MT_RET_REQUEST_NO_PRICES = 10021,
  MT_RET_REQUEST_NO_CHANGES = 10025,
  MT_RET_REQUEST_INVALID_ORDER = 10035,
  MT_RET_REQUEST_POSITION_CLOSED = 10036,
  MT_RET_REQUEST_LONG_ONLY = 10042,
  MT_RET_REQUEST_SHORT_ONLY = 10043,
  MT_RET_REQUEST_CLOSE_ONLY = 10044,
};

// Last price of a symbol as the trade server keeps it.
struct MTTickShort {
  std::int64_t datetime;  // seconds since 1970-01-01 00:00 UTC
  double bid;
  double ask;
  double last;
  std::uint64_t volume;
  std::int64_t datetime_msc;  // the same moment in milliseconds
};

// One raw quote as a price feed delivers it.
struct MTTick {
  MTAPISTR symbol[32];
  std::int64_t datetime;
  double bid;
  double ask;
  double last;
  std::uint64_t volume;
  std::int64_t datetime_msc;
};

// One chart bar; arrays of them are allocated by the library and returned
// to it with IMTManagerAPI::Free.
struct MTChartBar {
  std::int64_t datetime;  // bar open time, seconds
  double open;
  double high;
  double low;
  double close;
  std::uint64_t tick_volume;
  std::int32_t spread;
  std::uint64_t volume;
};

// Trade request actions handled by a dealer.
enum MTRequestAction : std::uint32_t {
  MT_TA_DEALER_POS_EXECUTE = 200,  // market deal, also closing a position
  MT_TA_DEALER_ORD_PENDING = 201,  // place a pending order
  MT_TA_DEALER_POS_MODIFY = 202,   // change a position's stop loss / take profit
  MT_TA_DEALER_ORD_MODIFY = 203,   // change a pending order's prices
  MT_TA_DEALER_ORD_REMOVE = 204,   // remove a pending order
};

enum MTOrderType : std::uint32_t {
  MT_OP_BUY = 0,
  MT_OP_SELL = 1,
  MT_OP_BUY_LIMIT = 2,
  MT_OP_SELL_LIMIT = 3,
  MT_OP_BUY_STOP = 4,
  MT_OP_SELL_STOP = 5,
};

enum MTOrderState : std::uint32_t {
  MT_ORDER_STATE_STARTED = 0,
  MT_ORDER_STATE_PLACED = 1,
  MT_ORDER_STATE_CANCELED = 2,
  MT_ORDER_STATE_PARTIAL = 3,
  MT_ORDER_STATE_FILLED = 4,
  MT_ORDER_STATE_REJECTED = 5,
  MT_ORDER_STATE_EXPIRED = 6,
};

enum MTOrderFilling : std::uint32_t {
  MT_ORDER_FILL_FOK = 0,
  MT_ORDER_FILL_IOC = 1,
  MT_ORDER_FILL_RETURN = 2,
};

enum MTPositionAction : std::uint32_t {
  MT_POSITION_BUY = 0,
  MT_POSITION_SELL = 1,
};

enum MTDealAction : std::uint32_t {
  MT_DEAL_BUY = 0,
  MT_DEAL_SELL = 1,
  MT_DEAL_BALANCE = 2,
  MT_DEAL_CREDIT = 3,
  MT_DEAL_CHARGE = 4,
  MT_DEAL_CORRECTION = 5,
  MT_DEAL_BONUS = 6,
  MT_DEAL_COMMISSION = 7,
  MT_DEAL_COMMISSION_DAILY = 8,
  MT_DEAL_COMMISSION_MONTHLY = 9,
  MT_DEAL_TAX = 17,
};

enum MTDealEntry : std::uint32_t {
  MT_DEAL_ENTRY_IN = 0,
  MT_DEAL_ENTRY_OUT = 1,
  MT_DEAL_ENTRY_INOUT = 2,
  MT_DEAL_ENTRY_OUT_BY = 3,
};

enum MTSymbolTradeMode : std::uint32_t {
  MT_TRADE_DISABLED = 0,
  MT_TRADE_LONGONLY = 1,
  MT_TRADE_SHORTONLY = 2,
  MT_TRADE_CLOSEONLY = 3,
  MT_TRADE_FULL = 4,
};

// Filling policies a symbol allows, as bit flags.
enum MTSymbolFillFlags : std::uint32_t {
  MT_FILL_FLAG_FOK = 1,
  MT_FILL_FLAG_IOC = 2,
  MT_FILL_FLAG_BOC = 4,
};

enum MTSymbolCalcMode : std::uint32_t {
  MT_CALC_FOREX = 0,
  MT_CALC_FUTURES = 1,
  MT_CALC_CFD = 2,
  MT_CALC_CFDINDEX = 3,
  MT_CALC_CFDLEVERAGE = 4,
  MT_CALC_FOREX_NO_LEVERAGE = 5,
};

enum MTSymbolSwapMode : std::uint32_t {
  MT_SWAP_DISABLED = 0,
  MT_SWAP_BY_POINTS = 1,
};

// Pumping bits passed to Connect.
inline constexpr std::uint64_t MTPumpModeGateway = 0x4388;
