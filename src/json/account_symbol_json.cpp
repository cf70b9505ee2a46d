// Writers of the account state and of symbols.

#include "json/entity_json.h"
#include "json/enum_words.h"
#include "json/utf8.h"
#include "mt5/price_rounding.h"

namespace korvex {
namespace {

nlohmann::json swap_rates_json(const IMTConSymbol& symbol) {
  const double rates[] = {symbol.SwapRateSunday(),   symbol.SwapRateMonday(), symbol.SwapRateTuesday(),
                          symbol.SwapRateWednesday(), symbol.SwapRateThursday(), symbol.SwapRateFriday(),
                          symbol.SwapRateSaturday()};
  nlohmann::json days = nlohmann::json::array();
  for (std::uint32_t day = 0; day < std::size(rates); ++day) {
    days.push_back({{"day", week_day_word(day)}, {"rate", rates[day]}});
  }
  return days;
}

}  // namespace

nlohmann::json account_json(const IMTAccount* account) {
  if (!account) return nullptr;
  return {{"balance", account->Balance()},
          {"credit", account->Credit()},
          {"equity", account->Equity()},
          {"freeMargin", round_amount(account->MarginFree())},
          {"margin", account->Margin()},
          {"marginLevel", round_amount(account->MarginLevel())},
          {"profit", account->Profit()}};
}

nlohmann::json symbol_json(const IMTConSymbol* symbol) {
  if (!symbol) return nullptr;
  // The two spread values add up as unsigned 32-bit numbers.
  const std::uint32_t spread = symbol->Spread() + symbol->SpreadDiff();
  return {{"calulation", calculation_mode_word(symbol->CalcMode())},
          {"contractSize", symbol->ContractSize()},
          {"description", to_utf8(symbol->Description())},
          {"digits", symbol->Digits()},
          {"fillPolicy", fill_policy_word(symbol->FillFlags())},
          {"marginCurrency", to_utf8(symbol->CurrencyMargin())},
          {"name", to_utf8(symbol->Symbol())},
          {"path", to_utf8(symbol->Path())},
          {"profitCurrency", to_utf8(symbol->CurrencyProfit())},
          {"spread", spread},
          {"stopsLevel", symbol->StopsLevel()},
          {"swapLong", symbol->SwapLong()},
          {"swapRates", swap_rates_json(*symbol)},
          {"swapShort", symbol->SwapShort()},
          {"swapType", swap_type_word(symbol->SwapMode())},
          {"tickSize", symbol->TickSize()},
          {"tickValue", symbol->TickValue()},
          {"timeSessions", ""},
          {"trade", trade_mode_word(symbol->TradeMode())},
          {"volumeMax", volume_to_lots(symbol->VolumeMaxExt())},
          {"volumeMin", volume_to_lots(symbol->VolumeMinExt())},
          {"volumeStep", volume_to_lots(symbol->VolumeStepExt())}};
}

nlohmann::json symbol_list_json(const std::vector<symbol_data>& symbols) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& symbol : symbols) {
    list.push_back({{"description", to_utf8(symbol.description)},
                    {"name", to_utf8(symbol.name)},
                    {"path", to_utf8(symbol.path)}});
  }
  return list;
}

}  // namespace korvex
