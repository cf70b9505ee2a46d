#pragma once
// The trade server's matching core: executes dealer requests, moves prices
// through positions and pending orders, watches margin, charges swaps and
// books balance operations. Not thread-safe: the server calls it under its
// lock, and every change is reported through the event output in the order
// it happened.

#include "engine/dealing/books.h"
#include "engine/dealing/conversion.h"
#include "engine/dealing/events.h"
#include "engine/dealing/trading_state.h"
#include "engine/world/world.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

// Bid and ask of a symbol as one group sees it.
struct quote {
  double bid = 0.0;
  double ask = 0.0;
  std::int64_t time_msc = 0;
};

class exchange {
 public:
  using event_output = std::function<void(event)>;
  // The login of a position that once existed (its entry deal's), from the
  // history, which the state does not hold.
  using owner_lookup = std::function<std::optional<std::uint64_t>(ticket_t position)>;

  exchange(const world& config, trading_state& state, event_output output, owner_lookup position_owner);

  // The state was replaced as a whole: its indexes are built again.
  void rebuild();

  // Fills the request's result part.
  void execute(trade_request& request, std::int64_t now);
  // A new feed price: updates positions, triggers pending orders, stop loss
  // and take profit, then watches the margin of the accounts concerned.
  void on_tick(const tick_record& tick);
  // Charges a day's swaps when the swap period has passed since the last
  // rollover, or at once when forced.
  void rollover(std::int64_t now, bool force = false);
  // Books a deposit (positive) or withdrawal (negative) as a balance deal;
  // the result code of the operation.
  MTAPIRES balance_operation(std::uint64_t login, double amount, const std::string& comment, std::int64_t now);

  // Valued at the prices of the moment, from the account's sums.
  std::optional<account_state> account(std::uint64_t login) const;
  // Open positions, each with the current price and profit, by ticket; the
  // account's pending orders by ticket.
  std::optional<position_record> position(ticket_t ticket) const;
  std::vector<position_record> open_positions(std::uint64_t login) const;
  std::vector<order_record> pending_orders(std::uint64_t login) const;
  std::optional<quote> price(const std::string& symbol, const std::string& group) const;

 private:
  struct fill {
    ticket_t order = 0;
    ticket_t deal = 0;
    double price = 0.0;
    std::uint64_t volume = 0;
  };

  // Request handlers; each returns the result code.
  MTAPIRES market_deal(trade_request& request, std::int64_t now);
  MTAPIRES close_deal(trade_request& request, std::int64_t now);
  MTAPIRES place_pending(trade_request& request, std::int64_t now);
  MTAPIRES modify_position(trade_request& request, std::int64_t now);
  MTAPIRES modify_order(trade_request& request, std::int64_t now);
  MTAPIRES remove_order(trade_request& request, std::int64_t now);

  static void set_result(trade_request& request, const fill& done);

  // Checks shared by the handlers.
  const user_record* user_of(std::uint64_t login) const;
  std::optional<symbol_config> symbol_of(const user_record& user, const std::string& symbol) const;
  MTAPIRES check_trading(const symbol_config& symbol, std::int64_t now) const;
  MTAPIRES check_direction(const symbol_config& symbol, bool buy) const;
  MTAPIRES check_volume(const symbol_config& symbol, std::uint64_t volume) const;
  MTAPIRES check_stops(const symbol_config& symbol, bool buy, double reference, double sl, double tp) const;
  MTAPIRES check_margin(const user_record& user, const symbol_config& symbol, std::uint64_t volume, double price) const;
  MTAPIRES find_position(std::uint64_t login, ticket_t ticket, position_record*& position);
  MTAPIRES find_order(std::uint64_t login, ticket_t ticket, order_record*& order);

  // Execution: opens a position from an order (new for market deals, the
  // pending order itself when it triggers), or closes a volume of one.
  fill open_position(order_record order, const symbol_config& symbol, double price, std::int64_t now);
  fill close_position(position_record& position, std::uint64_t volume, double price, const std::string& comment,
                      std::int64_t now);
  void cancel_order(ticket_t ticket, std::uint32_t state, std::int64_t now);
  void emit_order_lifecycle(order_record& order, double price, std::int64_t now);
  void book_deal(deal_record deal);

  // Every change to an open position goes between unbook and book, so the
  // account's sums follow it.
  void book(const position_record& position) { count(position, 1); }
  void unbook(const position_record& position) { count(position, -1); }
  void count(const position_record& position, int sign);

  // Money in the account's currency at the prices of the moment: an amount
  // at the side its sign calls for, margin at the ask.
  double to_account(double amount, const std::string& currency, const group_config& group) const;
  double margin_to_account(double margin, const std::string& currency, const group_config& group) const;

  // Price driven work. A position's price and profit are set when it
  // changes and when it is read, never by a tick.
  void refresh_position(position_record& position) const;
  void trigger_orders(const tick_record& tick);
  void trigger_stops(const tick_record& tick);
  // What the group adds to the symbol's ask, as a price.
  double ask_shift(const symbol_config& symbol, const group_config& group) const;
  // Into the books' indexes, with the levels of the account's group.
  void index_position(const position_record& position);
  void index_stops(const position_record& position);
  void index_order(const order_record& order);
  struct price_grid {
    double point = symbol_config{}.point;
    double ask_shift = 0.0;
  };
  price_grid grid_of(std::uint64_t login, const std::string& symbol) const;
  // The accounts whose value a price of the symbol moves: those holding it,
  // and those whose positions are converted through its currencies.
  std::set<std::uint64_t> accounts_moved_by(const std::string& symbol) const;
  void watch_margin(std::uint64_t login, std::int64_t now);
  const group_config& group_of(const user_record& user) const;
  void emit(event_kind kind, auto payload) { output_(event{kind, std::move(payload)}); }

  const world& config_;
  trading_state& state_;
  event_output output_;
  owner_lookup position_owner_;
  currency_converter converter_;
  books books_;
};

}  // namespace sim
