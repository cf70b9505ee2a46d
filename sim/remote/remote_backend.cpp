#include "remote/remote_backend.h"

#include "remote/link.h"
#include "wire/records_json.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace sim::remote {

namespace {

using nlohmann::json;

struct endpoint {
  std::string host;
  std::string port;
};

// "host:port" with a port 1..65535 (an IPv6 host in brackets).
std::optional<endpoint> parse_address(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return std::nullopt;
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int number = std::stoi(port);
  if (number < 1 || number > 65535) return std::nullopt;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return endpoint{host, port};
}

template <typename T>
std::optional<T> optional_of(const json& data) {
  if (data.is_null()) return std::nullopt;
  return data.get<T>();
}

class remote_backend final : public trade_backend {
 public:
  remote_backend(const settings& options, notifications::receiver receiver)
      : options_(options), notifications_(std::move(receiver), [](std::uint64_t) {}) {}

  ~remote_backend() override {
    disconnect();
    notifications_.stop();
  }

  MTAPIRES connect(const std::string& address, std::uint64_t login, const std::string& password,
                   std::uint32_t timeout_ms) override {
    const auto target = parse_address(address);
    if (!target) return MT_RET_ERR_PARAMS;
    std::lock_guard session(session_mutex_);
    if (worker_.joinable()) return MT_RET_OK;
    std::unique_ptr<link> opened;
    const MTAPIRES code =
        link::open(target->host, target->port, login, password, std::chrono::milliseconds(timeout_ms), opened);
    if (code != MT_RET_OK) return code;
    target_ = *target;
    login_ = login;
    password_ = password;
    {
      std::lock_guard lock(stop_mutex_);
      stopping_ = false;
    }
    install(std::move(opened));
    worker_ = std::thread([this] { run(); });
    return MT_RET_OK;
  }

  void disconnect() override {
    std::lock_guard session(session_mutex_);
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(stop_mutex_);
      stopping_ = true;
    }
    stop_changed_.notify_all();
    if (auto current = current_link()) current->shut();
    worker_.join();
    notifications_.flush();
  }

  bool connected() const override { return up_; }
  bool on_notification_thread() const override { return notifications_.on_dispatcher_thread(); }

  std::optional<user_record> user(std::uint64_t login) override {
    return optional_of<user_record>(call({{"op", "user"}, {"login", login}}));
  }
  std::optional<account_state> account(std::uint64_t login) override {
    return optional_of<account_state>(call({{"op", "account"}, {"login", login}}));
  }
  std::optional<group_config> group(const std::string& name) override {
    return optional_of<group_config>(call({{"op", "group"}, {"name", name}}));
  }
  std::vector<symbol_config> symbols() override {
    return call({{"op", "symbols"}}).get<std::vector<symbol_config>>();
  }
  std::optional<symbol_config> symbol_for_group(const std::string& symbol, const std::string& group) override {
    return optional_of<symbol_config>(call({{"op", "symbol"}, {"symbol", symbol}, {"group", group}}));
  }
  std::vector<order_record> orders_of(std::uint64_t login) override {
    return call({{"op", "orders"}, {"login", login}}).get<std::vector<order_record>>();
  }
  std::optional<order_record> order(ticket_t ticket) override {
    return optional_of<order_record>(call({{"op", "order"}, {"ticket", ticket}}));
  }
  std::vector<position_record> positions_of(std::uint64_t login) override {
    return call({{"op", "positions"}, {"login", login}}).get<std::vector<position_record>>();
  }
  std::optional<position_record> position(ticket_t ticket) override {
    return optional_of<position_record>(call({{"op", "position"}, {"ticket", ticket}}));
  }
  std::optional<tick_record> last_tick(const std::string& symbol, const std::string& group) override {
    return optional_of<tick_record>(call({{"op", "tick"}, {"symbol", symbol}, {"group", group}}));
  }
  std::vector<bar_record> bars(const std::string& symbol, std::int64_t from, std::int64_t to) override {
    return call({{"op", "bars"}, {"symbol", symbol}, {"from", from}, {"to", to}}).get<std::vector<bar_record>>();
  }
  std::vector<order_record> history_orders(std::uint64_t login, std::int64_t from, std::int64_t to,
                                           std::uint32_t offset, std::uint32_t total) override {
    return call(page("history_orders", login, from, to, offset, total)).get<std::vector<order_record>>();
  }
  std::vector<deal_record> history_deals(std::uint64_t login, std::int64_t from, std::int64_t to,
                                         std::uint32_t offset, std::uint32_t total) override {
    return call(page("history_deals", login, from, to, offset, total)).get<std::vector<deal_record>>();
  }

  std::uint32_t send(const trade_request& request) override {
    return call({{"op", "send"}, {"request", request}}).at("id").get<std::uint32_t>();
  }

 private:
  struct pending_call {
    bool done = false;
    json reply;
  };

  static json page(const char* op, std::uint64_t login, std::int64_t from, std::int64_t to, std::uint32_t offset,
                   std::uint32_t total) {
    return {{"op", op}, {"login", login}, {"from", from}, {"to", to}, {"offset", offset}, {"total", total}};
  }

  std::shared_ptr<link> current_link() {
    std::lock_guard lock(link_mutex_);
    return link_;
  }

  void install(std::unique_ptr<link> opened) {
    {
      std::lock_guard lock(link_mutex_);
      link_ = std::move(opened);
      up_ = true;
    }
    notifications_.open();
    notifications_.post({event_kind::connected, {}});
  }

  // The link is gone: every call waiting on it fails, the sinks hear of it.
  void lose_link() {
    {
      std::lock_guard lock(link_mutex_);
      link_.reset();
      up_ = false;
    }
    {
      std::lock_guard lock(calls_mutex_);
      for (auto& [id, call] : calls_) call.done = true;  // an empty reply: lost
    }
    answered_.notify_all();
    notifications_.close_with({event_kind::disconnected, {}});
  }

  // Sends a call and waits for its answer's data. Throws backend_error:
  // with 10 when there is no connection, it breaks meanwhile or the answer
  // does not come in time; with the server's code when it refuses the call.
  json call(const json& request) {
    std::uint32_t id = 0;
    {
      std::lock_guard lock(calls_mutex_);
      id = ++next_call_;
      calls_[id] = {};
    }
    const auto forget = [&] {
      std::lock_guard lock(calls_mutex_);
      calls_.erase(id);
    };
    const auto target = current_link();
    if (!target || !target->write(wire::encode(wire::frame_type::call, id, request))) {
      forget();
      throw backend_error();
    }
    json reply;
    {
      std::unique_lock lock(calls_mutex_);
      const bool answered = answered_.wait_for(lock, std::chrono::milliseconds(options_.call_timeout_ms),
                                               [&] { return calls_[id].done; });
      if (answered) reply = std::move(calls_[id].reply);
      calls_.erase(id);
    }
    if (!reply.is_object()) throw backend_error();
    if (const auto code = reply.value("code", MT_RET_ERR_CONNECTION); code != MT_RET_OK) throw backend_error(code);
    return reply.value("data", json());
  }

  void deliver_frame(const wire::frame& frame) {
    const auto message = json::parse(frame.payload);
    if (frame.type == wire::frame_type::reply) {
      {
        std::lock_guard lock(calls_mutex_);
        const auto it = calls_.find(frame.id);
        if (it == calls_.end()) return;  // timed out already
        it->second = {true, message};
      }
      answered_.notify_all();
    } else if (frame.type == wire::frame_type::event) {
      notifications_.post(wire::decode_event(message));
    }
  }

  // Reads the link until it breaks, then reconnects with growing waits
  // until it succeeds or the manager disconnects.
  void run() {
    for (;;) {
      if (const auto target = current_link()) {
        try {
          while (const auto frame = target->read()) deliver_frame(*frame);
        } catch (const std::exception&) {
          // A malformed message: the peer is not the server we know.
        }
        target->shut();
      }
      lose_link();
      if (!reconnect()) return;
    }
  }

  bool reconnect() {
    std::uint32_t wait = options_.reconnect_min_ms;
    for (;;) {
      {
        std::unique_lock lock(stop_mutex_);
        if (stop_changed_.wait_for(lock, std::chrono::milliseconds(wait), [&] { return stopping_; })) return false;
      }
      std::unique_ptr<link> opened;
      if (link::open(target_.host, target_.port, login_, password_,
                     std::chrono::milliseconds(options_.call_timeout_ms), opened) == MT_RET_OK) {
        std::lock_guard lock(stop_mutex_);
        if (stopping_) return false;
        install(std::move(opened));
        return true;
      }
      wait = std::min(wait * 2, options_.reconnect_max_ms);
    }
  }

  const settings options_;
  std::mutex session_mutex_;  // Connect and Disconnect, one at a time
  endpoint target_;
  std::uint64_t login_ = 0;
  std::string password_;

  std::mutex link_mutex_;
  std::shared_ptr<link> link_;
  std::atomic<bool> up_{false};

  std::mutex calls_mutex_;
  std::condition_variable answered_;
  std::uint32_t next_call_ = 0;
  std::map<std::uint32_t, pending_call> calls_;

  std::mutex stop_mutex_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;
  std::thread worker_;
  // Last: stopped first, so no notification outlives the members above.
  notifications notifications_;
};

}  // namespace

std::unique_ptr<trade_backend> make_remote_backend(const settings& options, notifications::receiver receiver) {
  return std::make_unique<remote_backend>(options, std::move(receiver));
}

}  // namespace sim::remote
