// The engine in this process as the manager interface's backend.

#include "adapter/embedded_backend.h"

#include "engine/server/server.h"

namespace sim {

namespace {

// A live read whose account's last change is not known to be committed in
// time answers as the manager interface does.
template <typename Read>
auto settled(Read&& read) {
  // Only server::not_settled is translated; any other exception passes on unchanged.
  // manager_api::read then turns the backend_error into the return code.
  try {
    return read();
  } catch (const server::not_settled&) {
    throw backend_error(server::not_settled_code);
  }
}

// Forwards each call to the in-process server. The live reads of users, accounts, orders and
// positions go through settled. Configuration, ticks, bars and history reads call the server
// directly.
class embedded_backend final : public trade_backend {
 public:
  // Whatever the server's constructor throws for the data folder passes out through
  // make_embedded_backend.
  embedded_backend(const std::filesystem::path& data_folder, notifications::receiver receiver)
      : server_(data_folder, std::move(receiver)) {}

  MTAPIRES connect(const std::string& address, std::uint64_t login, const std::string& password,
                   std::uint32_t timeout_ms) override {
    return server_.connect(address, login, password, timeout_ms);
  }
  void disconnect() override { server_.disconnect(); }
  bool connected() const override { return server_.connected(); }
  bool on_notification_thread() const override { return server_.on_notification_thread(); }

  std::optional<user_record> user(std::uint64_t login) override {
    return settled([&] { return server_.user(login); });
  }
  std::optional<account_state> account(std::uint64_t login) override {
    return settled([&] { return server_.account(login); });
  }
  std::optional<group_config> group(const std::string& name) override {
    const group_config* found = server_.group(name);
    // The server answers with a pointer, so the group is copied into the optional and the caller
    // gets a value that does not depend on the server.
    return found ? std::optional(*found) : std::nullopt;
  }
  std::vector<symbol_config> symbols() override { return server_.symbols(); }
  std::optional<symbol_config> symbol_for_group(const std::string& symbol, const std::string& group) override {
    return server_.symbol_for_group(symbol, group);
  }
  std::vector<order_record> orders_of(std::uint64_t login) override {
    return settled([&] { return server_.orders_of(login); });
  }
  std::optional<order_record> order(ticket_t ticket) override {
    return settled([&] { return server_.order(ticket); });
  }
  std::vector<position_record> positions_of(std::uint64_t login) override {
    return settled([&] { return server_.positions_of(login); });
  }
  std::optional<position_record> position(ticket_t ticket) override {
    return settled([&] { return server_.position(ticket); });
  }
  std::optional<tick_record> last_tick(const std::string& symbol, const std::string& group) override {
    return server_.last_tick(symbol, group);
  }
  std::vector<bar_record> bars(const std::string& symbol, std::int64_t from, std::int64_t to) override {
    return server_.bars(symbol, from, to);
  }
  std::vector<order_record> history_orders(std::uint64_t login, std::int64_t from, std::int64_t to,
                                           std::uint32_t offset, std::uint32_t total) override {
    return server_.history_orders(login, from, to, offset, total);
  }
  std::vector<deal_record> history_deals(std::uint64_t login, std::int64_t from, std::int64_t to, std::uint32_t offset,
                                         std::uint32_t total) override {
    return server_.history_deals(login, from, to, offset, total);
  }

  std::uint32_t send(const trade_request& request) override {
    // Refused when dealing has finished (the library is going) or the disk
    // is behind.
    const server::send_answer sent = server_.send(request);
    // A refusal becomes a backend_error; DealerSend catches it and returns its code instead of an
    // id.
    if (sent.refused != MT_RET_OK) throw backend_error(sent.refused);
    return sent.id;
  }

 private:
  // Held by value, so the server lives and dies with this backend.
  server server_;
};

}  // namespace

std::unique_ptr<trade_backend> make_embedded_backend(const std::filesystem::path& data_folder,
                                                     notifications::receiver receiver) {
  return std::make_unique<embedded_backend>(data_folder, std::move(receiver));
}

}  // namespace sim
