#pragma once
// Money from one currency into another at the prices of the moment: through
// a symbol that quotes the two currencies against each other, or else
// through a third currency whose two legs symbols quote (US dollars first).
// The world's fixed rates serve only a currency that no symbol with a price
// quotes, on its leg through US dollars.

#include "engine/records.h"
#include "engine/world/world.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// The side of the market a conversion takes, always the one less
// favourable to the account: what it receives (a profit, a swap it earns)
// at the bid, what it owes or must hold (a loss, a charge, margin) at the
// ask. Through a symbol quoting the account's currency against the other
// (an inverse pair) the sides swap: 1/ask for the bid, 1/bid for the ask.
enum class conversion_side { bid, ask };

// Feed prices by symbol, before any group's spread difference.
using price_table = std::map<std::string, tick_record>;

class currency_converter {
 public:
  explicit currency_converter(const world& config);

  // The worth of one unit of from in to.
  double rate(const std::string& from, const std::string& to, conversion_side side, const price_table& prices) const;
  // An amount at the side its sign calls for: a positive one at the bid, a
  // negative one at the ask.
  double convert(double amount, const std::string& from, const std::string& to, const price_table& prices) const;

 private:
  struct pair_symbol {
    std::string name;
    bool inverse = false;  // quotes to in units of from
  };
  // Through a symbol quoting the two currencies that has a price, if any.
  std::optional<double> quoted(const std::string& from, const std::string& to, conversion_side side,
                               const price_table& prices) const;
  // A leg quoted, or else at the fixed rates.
  double leg(const std::string& from, const std::string& to, conversion_side side, const price_table& prices) const;

  std::map<std::string, double> fixed_;
  std::set<std::string> currencies_;  // those some symbol quotes
  std::map<std::pair<std::string, std::string>, std::vector<pair_symbol>> pairs_;
};

}  // namespace sim
