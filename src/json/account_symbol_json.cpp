// Writers of the account state and of symbols.

#include "json/entity_json.h"
#include "json/enum_words.h"
#include "json/json_text.h"
#include "mt5/price_rounding.h"
#include "mt5/text.h"

namespace korvex {
namespace {

using json_text::append_number;
using json_text::append_string;
using json_text::append_word;

// Seven objects, Sunday first, the index matching week_day_word; each looks like
// {"day":"sunday","rate":0.5}.
void append_swap_rates(std::string& out, const IMTConSymbol& symbol) {
  const double rates[] = {symbol.SwapRateSunday(),    symbol.SwapRateMonday(),   symbol.SwapRateTuesday(),
                          symbol.SwapRateWednesday(), symbol.SwapRateThursday(), symbol.SwapRateFriday(),
                          symbol.SwapRateSaturday()};
  out += '[';
  for (std::uint32_t day = 0; day < std::size(rates); ++day) {
    if (day > 0) out += ',';
    // The object's closing brace is written when `rate` goes out of scope at the end of the
    // iteration, before the next comma.
    json_text::object_text rate(out);
    append_word(rate.key("day"), week_day_word(day));
    append_number(rate.key("rate"), rates[day]);
  }
  out += ']';
}

// What a specification, an entry of the symbol list and an account's state
// usually take, so that the room taken at once holds the text.
constexpr std::size_t usual_symbol_length = 1024;
constexpr std::size_t usual_list_entry_length = 96;
constexpr std::size_t usual_account_length = 160;

}  // namespace

// Null gives JSON null; only free margin and margin level pass through round_amount, the others
// are written as read.
nlohmann::json account_json(const IMTAccount* account) {
  if (!account) return nullptr;
  return {{"balance", account->Balance()}, {"credit", account->Credit()},
          {"equity", account->Equity()},   {"freeMargin", round_amount(account->MarginFree())},
          {"margin", account->Margin()},   {"marginLevel", round_amount(account->MarginLevel())},
          {"profit", account->Profit()}};
}

void append_account_text(std::string& out, const IMTAccount* account) {
  // Takes room for the usual 160 characters at once; the cursor's end cuts the string to what was
  // written, also on the null path.
  json_text::text_cursor text(out, usual_account_length);
  if (!account) {
    text.literal("null");
    return;
  }
  // Keys are written in ascending order with their punctuation, so the text equals the compact
  // dump of account_json.
  text.literal("{\"balance\":");
  text.number(account->Balance());
  text.literal(",\"credit\":");
  text.number(account->Credit());
  text.literal(",\"equity\":");
  text.number(account->Equity());
  text.literal(",\"freeMargin\":");
  text.number(round_amount(account->MarginFree()));
  text.literal(",\"margin\":");
  text.number(account->Margin());
  text.literal(",\"marginLevel\":");
  text.number(round_amount(account->MarginLevel()));
  text.literal(",\"profit\":");
  text.number(account->Profit());
  text.literal("}");
}

std::string account_text(const IMTAccount* account) {
  std::string out;
  append_account_text(out, account);
  return out;
}

// Null writes "null"; otherwise room for about 1024 more characters is taken before writing.
void append_symbol_text(std::string& out, const IMTConSymbol* symbol) {
  if (!symbol) {
    out += "null";
    return;
  }
  out.reserve(out.size() + usual_symbol_length);
  {
    json_text::object_text spec(out);
    // Keys must follow in ascending byte order to match the sorted JSON objects.
    append_word(spec.key("calulation"), calculation_mode_word(symbol->CalcMode()));
    append_number(spec.key("contractSize"), symbol->ContractSize());
    append_string(spec.key("description"), view_of(symbol->Description()));
    append_number(spec.key("digits"), symbol->Digits());
    append_word(spec.key("fillPolicy"), fill_policy_word(symbol->FillFlags()));
    append_string(spec.key("marginCurrency"), view_of(symbol->CurrencyMargin()));
    append_string(spec.key("name"), view_of(symbol->Symbol()));
    append_string(spec.key("path"), view_of(symbol->Path()));
    append_string(spec.key("profitCurrency"), view_of(symbol->CurrencyProfit()));
    // The two spread values add up as unsigned 32-bit numbers.
    const std::uint32_t spread = symbol->Spread() + symbol->SpreadDiff();
    append_number(spec.key("spread"), spread);
    append_number(spec.key("stopsLevel"), symbol->StopsLevel());
    append_number(spec.key("swapLong"), symbol->SwapLong());
    // Sits between swapLong and swapShort because 'L' < 'R' < 'S'.
    append_swap_rates(spec.key("swapRates"), *symbol);
    append_number(spec.key("swapShort"), symbol->SwapShort());
    append_word(spec.key("swapType"), swap_type_word(symbol->SwapMode()));
    append_number(spec.key("tickSize"), symbol->TickSize());
    append_number(spec.key("tickValue"), symbol->TickValue());
    // Always an empty string.
    spec.key("timeSessions") += "\"\"";
    append_word(spec.key("trade"), trade_mode_word(symbol->TradeMode()));
    // Volumes are converted by volume_to_lots before they are written.
    append_number(spec.key("volumeMax"), volume_to_lots(symbol->VolumeMaxExt()));
    append_number(spec.key("volumeMin"), volume_to_lots(symbol->VolumeMinExt()));
    append_number(spec.key("volumeStep"), volume_to_lots(symbol->VolumeStepExt()));
  }
}

std::string symbol_text(const IMTConSymbol* symbol) {
  std::string out;
  append_symbol_text(out, symbol);
  return out;
}

std::string symbol_list_text(const std::vector<symbol_data>& symbols) {
  std::string out;
  // Two characters for the brackets plus the usual length of each entry.
  out.reserve(2 + symbols.size() * usual_list_entry_length);
  out += '[';
  for (const auto& symbol : symbols) {
    // Anything past the '[' means an entry is already written, so the first entry gets no comma.
    if (out.size() > 1) out += ',';
    json_text::object_text entry(out);
    append_string(entry.key("description"), symbol.description);
    append_string(entry.key("name"), symbol.name);
    append_string(entry.key("path"), symbol.path);
  }
  out += ']';
  return out;
}

}  // namespace korvex
