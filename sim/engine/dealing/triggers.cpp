/*
 * Keeps four multimaps of levels, one per quote side and direction, plus each ticket's iterators
 * into them, so remove erases exactly its own entries without searching. reached scans each book
 * only from the end nearest the price and stops at the first level not reached.
 */
#include "engine/dealing/triggers.h"

#include <algorithm>

namespace sim {

void trigger_levels::add(ticket_t ticket, quote_side side, reached_when when, double level) {
  levels& book = book_of(side, when);
  // Widened toward the price that reaches it, so no level is missed.
  const double widened = when == reached_when::rising ? level - tolerance_ : level + tolerance_;
  // Multimap iterators stay valid while other entries come and go, so the stored ones can be used
  // until their own removal.
  entries_[ticket].push_back({&book, book.emplace(widened, ticket)});
}

void trigger_levels::remove(ticket_t ticket) {
  auto it = entries_.find(ticket);
  if (it == entries_.end()) return;
  for (const entry& item : it->second) item.book->erase(item.at);
  entries_.erase(it);
}

std::vector<ticket_t> trigger_levels::reached(double bid, double ask) const {
  std::vector<ticket_t> result;
  for (quote_side side : {quote_side::bid, quote_side::ask}) {
    const double price = side == quote_side::bid ? bid : ask;
    const levels& rising = books_[static_cast<int>(side)][static_cast<int>(reached_when::rising)];
    // Ascending from the lowest level: with levels 1.10 and 1.20 and a price of 1.15, only 1.10 is
    // reached.
    for (auto it = rising.begin(); it != rising.end() && it->first <= price; ++it) result.push_back(it->second);
    const levels& falling = books_[static_cast<int>(side)][static_cast<int>(reached_when::falling)];
    for (auto it = falling.rbegin(); it != falling.rend() && it->first >= price; ++it) result.push_back(it->second);
  }
  // A ticket with several reached levels appears more than once until sorted and made unique.
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

}  // namespace sim
