/*
 * Presents a symbol configuration through IMTConSymbol: numeric properties read the engine's
 * symbol_config kept in data, and text properties read the six UTF-16 strings that load fills from
 * the same record.
 */
#pragma once
// Symbol configuration object.

#include "adapter/entity_base.h"
#include "engine/records.h"
#include "platform/mt5_api_entities.h"

namespace sim {

class symbol_object final : public entity<IMTConSymbol, symbol_object> {
 public:
  // The text properties are bound to the UTF-16 members below and the numeric ones to fields of
  // data; the seven swap rates map onto swap_rates indexes 0 (Sunday) through 6 (Saturday), and
  // the Ext volumes onto the integer volume fields.
  SIM_TEXT_PROPERTY(Symbol, symbol)
  SIM_TEXT_PROPERTY(Path, path)
  SIM_TEXT_PROPERTY(Description, description)
  SIM_TEXT_PROPERTY(CurrencyBase, currency_base)
  SIM_TEXT_PROPERTY(CurrencyProfit, currency_profit)
  SIM_TEXT_PROPERTY(CurrencyMargin, currency_margin)
  SIM_PROPERTY(std::uint32_t, Digits, data.digits)
  SIM_PROPERTY(double, Point, data.point)
  SIM_PROPERTY(std::uint32_t, CalcMode, data.calc_mode)
  SIM_PROPERTY(double, ContractSize, data.contract_size)
  SIM_PROPERTY(std::uint32_t, FillFlags, data.fill_flags)
  SIM_PROPERTY(std::uint32_t, Spread, data.spread)
  SIM_PROPERTY(std::uint32_t, SpreadDiff, data.spread_diff)
  SIM_PROPERTY(std::int32_t, StopsLevel, data.stops_level)
  SIM_PROPERTY(std::uint32_t, SwapMode, data.swap_mode)
  SIM_PROPERTY(double, SwapLong, data.swap_long)
  SIM_PROPERTY(double, SwapShort, data.swap_short)
  SIM_PROPERTY(double, SwapRateSunday, data.swap_rates[0])
  SIM_PROPERTY(double, SwapRateMonday, data.swap_rates[1])
  SIM_PROPERTY(double, SwapRateTuesday, data.swap_rates[2])
  SIM_PROPERTY(double, SwapRateWednesday, data.swap_rates[3])
  SIM_PROPERTY(double, SwapRateThursday, data.swap_rates[4])
  SIM_PROPERTY(double, SwapRateFriday, data.swap_rates[5])
  SIM_PROPERTY(double, SwapRateSaturday, data.swap_rates[6])
  SIM_PROPERTY(double, TickSize, data.tick_size)
  SIM_PROPERTY(double, TickValue, data.tick_value)
  SIM_PROPERTY(std::uint32_t, TradeMode, data.trade_mode)
  SIM_PROPERTY(std::uint64_t, VolumeMinExt, data.volume_min)
  SIM_PROPERTY(std::uint64_t, VolumeMaxExt, data.volume_max)
  SIM_PROPERTY(std::uint64_t, VolumeStepExt, data.volume_step)

  // Numbers live in data; its text fields are not used, the UTF-16 copies are.
  symbol_config data;
  // load sets all six strings together with data from one record, so after a load both describe
  // the same symbol.
  std::u16string symbol;
  std::u16string path;
  std::u16string description;
  std::u16string currency_base;
  std::u16string currency_profit;
  std::u16string currency_margin;
};

}  // namespace sim
