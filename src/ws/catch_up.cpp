#include "ws/catch_up.h"

#include "json/entity_json.h"
#include "json/messages.h"
#include "ws/fanout_delivery.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>

namespace api {
namespace {

using korvex::entity_action;
using message_ptr = web::websocket_connection::message_ptr;

constexpr std::uint32_t page_size = 1000;
// Deals stamped ahead of the gateway's clock (the trade server's runs on its
// own) are still read.
constexpr std::int64_t read_ahead_msc = 24 * 3600 * 1000;

// The client went away, or stopped reading: the catch-up ends without a
// marker.
struct connection_gone {};

std::int64_t now_msc() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wall_clock::now().time_since_epoch()).count();
}

// Sends to one record without ever taking its queue beyond the limit: it
// waits while the queue is more than half full, and one message is far
// less than half.
class paced_sender {
 public:
  paced_sender(const ws_client& record, std::size_t queue_limit) : record(record), room(queue_limit / 2) {}

  void operator()(const nlohmann::json& message) { (*this)(serialised(message)); }
  void operator()(const message_ptr& message) {
    wait_for_room();
    send_to(record, message);
  }

  void wait_for_room() const {
    const auto started = steady_clock::now();
    while (record.connection->queued_bytes() > room) {
      if (!record.connection->is_open()) throw connection_gone{};
      if (steady_clock::now() - started > resume_stall_limit) {
        record.connection->close(std::string(web::send_queue_overflow));
        throw connection_gone{};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!record.connection->is_open()) throw connection_gone{};
  }

 private:
  const ws_client& record;
  const std::size_t room;
};

struct deal_scan {
  // The highest ticket the client had or gets now: no live "add" up to it
  // is sent again. Deals are read in the order of their tickets.
  std::uint64_t covered = 0;
  std::size_t sent = 0;
  std::uint64_t last_sent = 0;
  // The named deal, or an older one, was read: nothing before the window
  // is missing.
  bool reached = false;
  bool over_count = false;
};

bool already_seen(const IMTDeal& deal, const resume_point& point, deal_scan& scan) {
  if (point.after_deal && deal.Deal() <= *point.after_deal) {
    scan.reached = true;
    return true;
  }
  return point.after_time_msc && deal.TimeMsc() <= *point.after_time_msc;
}

// The deals from `from` on, oldest first, page by page, until a short page
// or the count bound.
void send_deals(const korvex::mt5_manager& manager, const ws_client& record, const resume_point& point,
                std::int64_t from, paced_sender& send, deal_scan& scan) {
  const std::int64_t to = now_msc() + read_ahead_msc;
  for (std::uint32_t offset = 0;; offset += page_size) {
    const auto page = manager.get_deals_history(record.login, from, to, offset, page_size);
    for (std::uint32_t i = 0; i < page->Total(); ++i) {
      const IMTDeal& deal = *page->Next(i);
      if (already_seen(deal, point, scan)) {
        scan.covered = std::max(scan.covered, deal.Deal());
        continue;
      }
      if (scan.sent == resume_max_deals) {
        scan.over_count = true;
        return;
      }
      send(korvex::event_message("deal", korvex::deal_json(&deal), entity_action::add));
      scan.covered = std::max(scan.covered, deal.Deal());
      ++scan.sent;
      scan.last_sent = deal.Deal();
    }
    if (page->Total() < page_size) return;
  }
}

// The open orders and positions and the account, as updates; the marker
// lists the tickets, so that a client drops those it knew and that are gone.
void send_state(const korvex::mt5_manager& manager, const ws_client& record, paced_sender& send,
                nlohmann::json& marker) {
  const auto orders = manager.get_orders(record.login);
  const auto positions = manager.get_positions(record.login);
  const auto account = manager.get_account(record.login);
  marker["orders"] = nlohmann::json::array();
  for (std::uint32_t i = 0; i < orders->Total(); ++i) {
    send(korvex::event_message("order", korvex::order_json(orders->Next(i)), entity_action::update));
    marker["orders"].push_back(orders->Next(i)->Order());
  }
  marker["positions"] = nlohmann::json::array();
  for (std::uint32_t i = 0; i < positions->Total(); ++i) {
    send(korvex::event_message("position", korvex::position_json(positions->Next(i)), entity_action::update));
    marker["positions"].push_back(positions->Next(i)->Position());
  }
  send(korvex::account_message(account.get()));
}

void release_held(paced_sender& send, const ws_client& record, std::uint64_t covered) {
  try {
    record.held->release(covered, [&send](const message_ptr& message) { send(message); });
  } catch (const connection_gone&) {
    // Nobody is left to tell; the held events go with the connection.
  }
}

nlohmann::json marker_message(const std::optional<std::string>& gap, nlohmann::json value) {
  if (gap) value["reason"] = *gap;
  return korvex::event_message(gap ? "gap" : "resumed", std::move(value), entity_action::update);
}

}  // namespace

void catch_up(const korvex::mt5_manager& manager, const ws_client& record, const resume_point& point,
              std::size_t queue_limit) {
  paced_sender send(record, queue_limit);
  deal_scan scan;
  scan.covered = point.after_deal.value_or(0);
  nlohmann::json marker = nlohmann::json::object();
  std::optional<std::string> gap;
  try {
    const std::int64_t oldest = now_msc() - std::chrono::milliseconds(resume_max_age).count();
    send_deals(manager, record, point, point.after_time_msc ? std::max(*point.after_time_msc, oldest) : oldest, send,
               scan);
    send_state(manager, record, send, marker);
    const bool too_old = point.after_deal ? !scan.reached : *point.after_time_msc < oldest;
    if (scan.over_count) {
      gap = "count";
    } else if (too_old) {
      gap = "age";
    }
  } catch (const connection_gone&) {
    return;
  } catch (const std::exception& error) {
    spdlog::warn("websocket catch-up of login {} failed: {}", record.login, error.what());
    gap = "unavailable";
    marker = nlohmann::json::object();  // no partial lists of tickets
  }
  marker["deals"] = scan.sent;
  marker["last_deal"] = scan.last_sent;
  try {
    send(marker_message(gap, std::move(marker)));
  } catch (const connection_gone&) {
    return;
  }
  release_held(send, record, scan.covered);
}

// On the I/O thread, so nothing waits for the client here: the few events
// held since the registration go as a live event would.
void give_up_catch_up(const ws_client& record, const resume_point& point) {
  send_to(record, serialised(marker_message("unavailable", {{"deals", 0}, {"last_deal", 0}})));
  record.held->release(point.after_deal.value_or(0),
                       [&record](const message_ptr& message) { send_to(record, message); });
}

}  // namespace api
