/*
 * Converts money between currencies at live prices. The constructor indexes every symbol with two
 * distinct, non-empty currencies in both directions and marks the reverse direction as inverse.
 * quoted then takes the first of those symbols, in configuration order, whose bid and ask are both
 * positive. rate tries a direct quote, then a cross through US dollars, then through every other
 * quoted currency in alphabetical order. Failing all of these, it multiplies two legs through
 * dollars, each of which may fall back to the fixed rates.
 */
#include "engine/dealing/conversion.h"

namespace sim {

namespace {

const std::string dollar = "USD";

}  // namespace

currency_converter::currency_converter(const world& config) : fixed_(config.rates) {
  for (const symbol_config& symbol : config.symbols) {
    const std::string& base = symbol.currency_base;
    const std::string& quoted = symbol.currency_profit;
    // A symbol without both currencies, or with the same currency on both sides, can convert
    // nothing and is left out.
    if (base.empty() || quoted.empty() || base == quoted) continue;
    currencies_.insert(base);
    currencies_.insert(quoted);
    pairs_[{base, quoted}].push_back({symbol.name, false});
    pairs_[{quoted, base}].push_back({symbol.name, true});
  }
}

std::optional<double> currency_converter::quoted(const std::string& from, const std::string& to, conversion_side side,
                                                 const price_table& prices) const {
  auto found = pairs_.find({from, to});
  if (found == pairs_.end()) return std::nullopt;
  const bool at_bid = side == conversion_side::bid;
  for (const pair_symbol& pair : found->second) {
    auto tick = prices.find(pair.name);
    if (tick == prices.end() || tick->second.bid <= 0 || tick->second.ask <= 0) continue;
    // Example: EURUSD at bid 1.1000 and ask 1.1002, converting USD to EUR at the bid gives
    // 1/1.1002, about 0.90893, the less favourable side.
    if (pair.inverse) return 1.0 / (at_bid ? tick->second.ask : tick->second.bid);
    return at_bid ? tick->second.bid : tick->second.ask;
  }
  return std::nullopt;
}

double currency_converter::leg(const std::string& from, const std::string& to, conversion_side side,
                               const price_table& prices) const {
  if (from == to) return 1.0;
  if (const auto rate = quoted(from, to, side, prices)) return *rate;
  // Unknown currencies count as US dollars.
  auto fixed = [this](const std::string& currency) {
    auto it = fixed_.find(currency);
    return it == fixed_.end() ? 1.0 : it->second;
  };
  // Example: fixed rates GBP 1.25 and JPY 0.0067 give 1.25 / 0.0067, about 186.6, for one GBP in
  // JPY.
  return fixed(from) / fixed(to);
}

double currency_converter::rate(const std::string& from, const std::string& to, conversion_side side,
                                const price_table& prices) const {
  if (from == to) return 1.0;
  if (const auto direct = quoted(from, to, side, prices)) return *direct;
  auto through = [&](const std::string& middle) -> std::optional<double> {
    // A middle equal to either end would only repeat the direct quote already tried.
    if (middle == from || middle == to) return std::nullopt;
    const auto first = quoted(from, middle, side, prices);
    const auto second = first ? quoted(middle, to, side, prices) : std::nullopt;
    if (!second) return std::nullopt;
    return *first * *second;
  };
  if (const auto crossed = through(dollar)) return *crossed;
  for (const std::string& middle : currencies_)
    if (const auto crossed = through(middle)) return *crossed;
  // Each leg is quoted when a symbol prices it and fixed otherwise, so even a currency that no
  // symbol quotes still converts; a leg from or to dollars itself returns 1.
  return leg(from, dollar, side, prices) * leg(dollar, to, side, prices);
}

double currency_converter::convert(double amount, const std::string& from, const std::string& to,
                                   const price_table& prices) const {
  // A zero amount or the same currency returns the amount without looking at prices; otherwise
  // -100 is converted at the ask and +100 at the bid.
  if (from == to || amount == 0.0) return amount;
  return amount * rate(from, to, amount > 0 ? conversion_side::bid : conversion_side::ask, prices);
}

}  // namespace sim
