#pragma once
// What the manager interface needs from a trade server: the session, the
// reads and dealing. The embedded backend is the engine in this process; the
// remote one talks to a trade server over the network. Either delivers its
// notifications to the receiver it was made with, on one thread, in order.

#include "engine/dealing/notifications.h"
#include "engine/records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// A read or a dealer request the trade server did not answer, with the code
// the manager interface answers instead: 10 "No connection" when the
// connection went down meanwhile.
struct backend_error : std::runtime_error {
  explicit backend_error(MTAPIRES failure = MT_RET_ERR_CONNECTION)
      : std::runtime_error("the trade server did not answer"), code(failure) {}
  MTAPIRES code;
};

class trade_backend {
 public:
  virtual ~trade_backend() = default;

  // Result codes as the Manager API answers them.
  virtual MTAPIRES connect(const std::string& address, std::uint64_t login, const std::string& password,
                           std::uint32_t timeout_ms) = 0;
  virtual void disconnect() = 0;
  virtual bool connected() const = 0;
  virtual bool on_notification_thread() const = 0;

  // Reads; nothing when the record does not exist. May throw backend_error.
  virtual std::optional<user_record> user(std::uint64_t login) = 0;
  virtual std::optional<account_state> account(std::uint64_t login) = 0;
  virtual std::optional<group_config> group(const std::string& name) = 0;
  virtual std::vector<symbol_config> symbols() = 0;
  virtual std::optional<symbol_config> symbol_for_group(const std::string& symbol, const std::string& group) = 0;
  virtual std::vector<order_record> orders_of(std::uint64_t login) = 0;
  virtual std::optional<order_record> order(ticket_t ticket) = 0;
  virtual std::vector<position_record> positions_of(std::uint64_t login) = 0;
  virtual std::optional<position_record> position(ticket_t ticket) = 0;
  virtual std::optional<tick_record> last_tick(const std::string& symbol, const std::string& group) = 0;
  virtual std::vector<bar_record> bars(const std::string& symbol, std::int64_t from, std::int64_t to) = 0;
  virtual std::vector<order_record> history_orders(std::uint64_t login, std::int64_t from, std::int64_t to,
                                                   std::uint32_t offset, std::uint32_t total) = 0;
  virtual std::vector<deal_record> history_deals(std::uint64_t login, std::int64_t from, std::int64_t to,
                                                 std::uint32_t offset, std::uint32_t total) = 0;

  // Queues a dealer request and returns its id; the result comes as a
  // request_done notification. May throw backend_error, also with the code
  // a trade server refuses a request with at once (10024 while its disk is
  // behind).
  virtual std::uint32_t send(const trade_request& request) = 0;
};

// Makes the backend a manager interface talks to, with the receiver of its
// notifications.
using backend_factory = std::function<std::unique_ptr<trade_backend>(notifications::receiver)>;

}  // namespace sim
