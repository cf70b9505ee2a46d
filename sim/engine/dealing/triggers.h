#pragma once
// Levels at which a symbol's price acts on positions (stop loss, take
// profit) and pending orders, sorted by level, so a tick finds those it
// reaches without walking the others. Levels are on the feed's price: a
// level on a group's ask is shifted by that group's spread difference when
// it is added. What reached() finds is a superset, widened by a tolerance
// that covers that shift's rounding: the caller checks each one exactly.

#include "engine/records.h"

#include <map>
#include <unordered_map>
#include <vector>

namespace sim {

enum class quote_side { bid, ask };
// Reached when the price rises to the level or above, or falls to it or below.
enum class reached_when { rising, falling };

class trigger_levels {
 public:
  explicit trigger_levels(double tolerance = 0.0) : tolerance_(tolerance) {}

  // One ticket may hold several levels (a stop loss and a take profit).
  void add(ticket_t ticket, quote_side side, reached_when when, double level);
  void remove(ticket_t ticket);
  // The tickets with a level the prices reach, in ticket order, each once.
  std::vector<ticket_t> reached(double bid, double ask) const;

 private:
  using levels = std::multimap<double, ticket_t>;
  struct entry {
    levels* book;
    levels::iterator at;
  };
  levels& book_of(quote_side side, reached_when when) { return books_[static_cast<int>(side)][static_cast<int>(when)]; }

  double tolerance_;
  levels books_[2][2];
  std::unordered_map<ticket_t, std::vector<entry>> entries_;
};

}  // namespace sim
