/*
 * Sends each connection the latest prices of the symbols it chose, among those that ticked.
 * send_ticks takes the ticked set once for the pass. For each login it keeps only the symbols that
 * one of the login's connections wants, queries one snapshot for them, and hands each tick only to
 * the connections that chose its symbol.
 */
#include "json/messages.h"
#include "ws/event_fanout.h"
#include "ws/fanout_delivery.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace api {
namespace {

// The ticked symbols that at least one of the login's connections chose:
// only those are worth a price query.
symbol_set wanted_symbols(const korvex::tick_symbol_set& ticked, const std::vector<ws_client>& recipients) {
  symbol_set wanted;
  for (const std::string& symbol : ticked) {
    for (const ws_client& recipient : recipients) {
      // Example: ticked {EURUSD, GBPUSD} with one connection choosing EURUSD gives wanted
      // {EURUSD}, so GBPUSD is never queried for this login.
      if (recipient.symbols->contains(symbol)) {
        wanted.insert(symbol);
        // One subscriber is enough to keep the symbol, so the remaining recipients are not
        // checked.
        break;
      }
    }
  }
  return wanted;
}

std::vector<ws_client> subscribers(const std::vector<ws_client>& recipients, const std::string& symbol) {
  std::vector<ws_client> chosen;
  for (const ws_client& recipient : recipients) {
    if (recipient.symbols->contains(symbol)) chosen.push_back(recipient);
  }
  return chosen;
}

void send_login_ticks(const korvex::mt5_manager& manager, std::uint64_t login, const korvex::tick_symbol_set& ticked,
                      const std::vector<ws_client>& recipients) {
  const symbol_set wanted = wanted_symbols(ticked, recipients);
  if (wanted.empty()) return;
  for (const korvex::tick_data& tick : manager.get_ticks_snapshot(login, wanted)) {
    deliver(subscribers(recipients, tick.symbol), [&] { return korvex::tick_message(tick); });
  }
}

}  // namespace

void send_ticks(korvex::mt5_manager& manager, const client_table& clients) {
  const auto ticked = manager.events().tick_symbols.take();
  // An empty result means there is nothing to send, so no login is looked at.
  if (!ticked) return;
  for (const auto& [login, recipients] : clients.all()) {
    // One login's failing price query does not keep the others waiting.
    try {
      send_login_ticks(manager, login, *ticked, recipients);
    } catch (const std::exception& error) {
      spdlog::error("websocket ticks error for login {}: {}", login, error.what());
    }
  }
}

}  // namespace api
