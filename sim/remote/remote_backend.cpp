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

// The ids the manager interface shows: a request this library sent under
// the key it gave it (counting from 1, below 2^31), any other manager's
// under the server's id with the top bit set, so the two never meet.
std::uint32_t own_id(std::uint64_t key) { return static_cast<std::uint32_t>((key - 1) % 0x7fffffffu + 1); }
std::uint32_t foreign_id(std::uint32_t server_id) { return server_id | 0x80000000u; }

// A dealer request without a result yet: sent again after a reconnect to
// the same server, and its result let through once.
struct unanswered {
  trade_request request;
  std::shared_ptr<const std::string> frame;
  std::chrono::steady_clock::time_point first_sent;
  std::uint64_t sent_on = 0;  // the link it last went out on, by number
  // Its number in the server's order of acceptance once the server's reply
  // tells it; until then the highest number heard when it was first sent,
  // which its own (if it was accepted) is above.
  std::uint64_t number = 0;
};

// How long and how many unanswered requests are kept for their results;
// after that a result, should it still come, is not told (the gateway has
// given up on it as long ago).
constexpr std::chrono::minutes unanswered_kept{10};
constexpr std::size_t unanswered_bound = 100000;

template <typename T>
std::optional<T> optional_of(const json& data) {
  if (data.is_null()) return std::nullopt;
  return data.get<T>();
}

class remote_backend final : public trade_backend {
 public:
  remote_backend(const settings& options, notifications::receiver receiver)
      : options_(options), session_(wire::random_identity()), notifications_(std::move(receiver), {}) {}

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
    const hello greeting{login, password, session_, std::chrono::milliseconds(options_.heartbeat_ms)};
    std::unique_ptr<link> opened;
    const MTAPIRES code =
        link::open(target->host, target->port, greeting, std::chrono::milliseconds(timeout_ms), opened);
    if (code != MT_RET_OK) return code;
    target_ = *target;
    greeting_ = greeting;
    {
      std::lock_guard lock(stop_mutex_);
      stopping_ = false;
    }
    adopt(std::move(opened));
    worker_ = std::thread([this] { run(); });
    keeper_ = std::thread([this] { keep_alive(); });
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
    // Ends a read or write in progress; a reconnect under way gives up
    // within abandon_check, and installs no link once stopping_ is set.
    if (auto current = current_link()) current->shut();
    worker_.join();
    keeper_.join();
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
  std::vector<symbol_config> symbols() override { return call({{"op", "symbols"}}).get<std::vector<symbol_config>>(); }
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
  std::vector<deal_record> history_deals(std::uint64_t login, std::int64_t from, std::int64_t to, std::uint32_t offset,
                                         std::uint32_t total) override {
    return call(page("history_deals", login, from, to, offset, total)).get<std::vector<deal_record>>();
  }

  // Queued once it is being written: its result comes as a notification,
  // also when the connection breaks meanwhile (the request is sent again
  // after the reconnect and the server carries it out once). Refused with
  // 10 only when not a byte of it reached the connection and no reconnect
  // sent it again.
  std::uint32_t send(const trade_request& request) override {
    const std::uint64_t key = ++next_key_;
    const auto frame = std::make_shared<const std::string>(
        wire::encode(wire::frame_type::call, 0, {{"op", "send"}, {"key", key}, {"request", request}}));
    // Registered with the link it goes out on, in one step against a
    // reconnect's install: each request goes out either on the old link
    // or, sent again, on the new one, never is dropped between.
    std::shared_ptr<link> target;
    std::uint64_t target_number = 0;
    {
      std::lock_guard lock(link_mutex_);
      if (!link_) throw backend_error();
      target = link_;
      target_number = link_number_;
      forget_unanswered_locked();
      unanswered_.emplace(key, unanswered{request, frame, std::chrono::steady_clock::now(), target_number, heard_});
    }
    // Outside every lock: a server that stops reading holds up the writes
    // to its own connection, not a reconnect.
    if (target->write(*frame) == link::written::none) {
      std::lock_guard lock(link_mutex_);
      // Unless a reconnect has sent it again meanwhile: then it may be
      // carried out, and its result tells. (An entry gone altogether was
      // answered after such a send, or dropped for a restarted server,
      // whose requests end without a result anyway.)
      const auto entry = unanswered_.find(key);
      if (entry != unanswered_.end() && entry->second.sent_on == target_number) {
        unanswered_.erase(entry);
        throw backend_error();
      }
    }
    return own_id(key);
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

  // A new connection, unless the manager is disconnecting: the sinks hear
  // of it, then the requests still without a result go out again, oldest
  // first, if the server is the run that had them and still remembers them
  // (a restarted server cannot tell whether it carried them out; their
  // results never come and the gateway's time-out answers them).
  bool adopt(std::unique_ptr<link> opened) {
    const welcome server = opened->server();
    const std::shared_ptr<link> installed = std::move(opened);
    std::vector<std::shared_ptr<const std::string>> again;
    {
      std::lock_guard lock(link_mutex_);
      // Disconnect sets stopping_, then shuts the link it finds installed:
      // it finds this one, or this sees stopping_.
      if (stopping_) return false;
      link_ = installed;
      ++link_number_;
      up_ = true;
      if (server.server != server_) {
        unanswered_.clear();
        heard_ = 0;
      }
      server_ = server.server;
      heard_ = std::max(heard_, server.accepted);
      // Only what the server surely still remembers, were it accepted:
      // first sent within half its time (older ones might be forgotten
      // there and carried out a second time), and fewer than its count
      // accepted after it.
      const auto sent_after = std::chrono::steady_clock::now() - server.remember / 2;
      for (auto& [key, request] : unanswered_) {
        const std::uint64_t accepted_after = server.accepted - std::min(server.accepted, request.number);
        if (request.first_sent <= sent_after || accepted_after >= server.remember_count) continue;
        request.sent_on = link_number_;
        again.push_back(request.frame);
      }
    }
    notifications_.open();
    notifications_.post({event_kind::connected, {}});
    for (const auto& frame : again)
      if (installed->write(*frame) != link::written::whole) break;  // broken again: the reader finds out
    return true;
  }

  void forget_unanswered_locked() {
    const auto now = std::chrono::steady_clock::now();
    while (!unanswered_.empty() &&
           (unanswered_.begin()->second.first_sent + unanswered_kept < now || unanswered_.size() >= unanswered_bound))
      unanswered_.erase(unanswered_.begin());
  }

  // A request's result: one of this library's own is told once, under the
  // id its send returned; a repeat (a result told again after a reconnect)
  // is not told.
  bool claim(trade_request& result, const json& message) {
    const auto origin = message.find("origin");
    if (origin == message.end() || !origin->is_object() || origin->value("session", std::uint64_t{0}) != session_) {
      result.id = foreign_id(result.id);
      return true;
    }
    const auto key = origin->at("key").get<std::uint64_t>();
    std::lock_guard lock(link_mutex_);
    if (unanswered_.erase(key) == 0) return false;
    result.id = own_id(key);
    return true;
  }

  // The answer to a send: the request's number in the server's order of
  // acceptance, or a refusal, which is the request's result (the server did
  // not take it and never will).
  void answered_send(const json& reply) {
    const auto key = reply.find("key");
    if (key == reply.end() || !key->is_number_unsigned()) return;
    if (const auto code = reply.value("code", MT_RET_ERR_CONNECTION); code != MT_RET_OK)
      return refused(key->get<std::uint64_t>(), code);
    const auto number = reply.find("accepted");
    if (number == reply.end() || !number->is_number_unsigned()) return;  // an older server
    std::lock_guard lock(link_mutex_);
    heard_ = std::max(heard_, number->get<std::uint64_t>());
    // The result may have come first.
    if (const auto found = unanswered_.find(key->get<std::uint64_t>()); found != unanswered_.end())
      found->second.number = number->get<std::uint64_t>();
  }

  void refused(std::uint64_t key, MTAPIRES code) {
    trade_request result;
    {
      std::lock_guard lock(link_mutex_);
      const auto found = unanswered_.find(key);
      if (found == unanswered_.end()) return;
      result = found->second.request;
      unanswered_.erase(found);
    }
    result.id = own_id(key);
    result.result_retcode = code;
    notifications_.post({event_kind::request_done, result});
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
      if (id == 0) id = ++next_call_;  // 0 is the sends'
      calls_[id] = {};
    }
    const auto forget = [&] {
      std::lock_guard lock(calls_mutex_);
      calls_.erase(id);
    };
    const auto target = current_link();
    if (!target || target->write(wire::encode(wire::frame_type::call, id, request)) != link::written::whole) {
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
    if (frame.type == wire::frame_type::ping) return;
    const auto message = json::parse(frame.payload);
    if (frame.type == wire::frame_type::reply && frame.id == 0) return answered_send(message);
    if (frame.type == wire::frame_type::reply) {
      {
        std::lock_guard lock(calls_mutex_);
        const auto it = calls_.find(frame.id);
        if (it == calls_.end()) return;  // timed out already
        it->second = {true, message};
      }
      answered_.notify_all();
    } else if (frame.type == wire::frame_type::event) {
      event item = wire::decode_event(message);
      if (item.kind == event_kind::request_done && !claim(std::get<trade_request>(item.payload), message)) return;
      notifications_.post(std::move(item));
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
        if (stop_changed_.wait_for(lock, std::chrono::milliseconds(wait), [&] { return stopping_.load(); }))
          return false;
      }
      std::unique_ptr<link> opened;
      if (link::open(target_.host, target_.port, greeting_, std::chrono::milliseconds(options_.call_timeout_ms), opened,
                     stopping_) == MT_RET_OK)
        return adopt(std::move(opened));
      wait = std::min(wait * 2, options_.reconnect_max_ms);
    }
  }

  // Pings a quiet server and ends a connection whose server has been
  // silent too long: the reader then finds it broken, as any other.
  void keep_alive() {
    std::unique_lock lock(stop_mutex_);
    while (!stop_changed_.wait_for(lock, std::chrono::milliseconds(options_.heartbeat_ms),
                                   [&] { return stopping_.load(); })) {
      lock.unlock();
      if (const auto target = current_link()) {
        if (target->silent_for() > target->server().heartbeat * wire::silent_intervals) {
          target->shut();
        } else {
          target->ping();
        }
      }
      lock.lock();
    }
  }

  const settings options_;
  const std::uint64_t session_;  // names this library's requests to the server
  std::mutex session_mutex_;     // Connect and Disconnect, one at a time
  endpoint target_;
  hello greeting_;

  std::atomic<std::uint64_t> next_key_{0};

  // The link and the requests without a result change together: a send
  // registers on the link it takes, a reconnect sends again what went out
  // on older ones.
  std::mutex link_mutex_;
  std::shared_ptr<link> link_;
  std::uint64_t link_number_ = 0;  // counts the links installed
  std::atomic<bool> up_{false};
  std::map<std::uint64_t, unanswered> unanswered_;  // by key, so oldest first
  std::uint64_t server_ = 0;                        // the run of the server that had them
  std::uint64_t heard_ = 0;                         // the highest number of acceptance that run has told

  std::mutex calls_mutex_;
  std::condition_variable answered_;
  std::uint32_t next_call_ = 0;
  std::map<std::uint32_t, pending_call> calls_;

  std::mutex stop_mutex_;
  std::condition_variable stop_changed_;
  std::atomic<bool> stopping_{false};  // also the abandon flag of a reconnect's open
  std::thread worker_;
  std::thread keeper_;
  // Last: stopped first, so no notification outlives the members above.
  notifications notifications_;
};

}  // namespace

std::unique_ptr<trade_backend> make_remote_backend(const settings& options, notifications::receiver receiver) {
  return std::make_unique<remote_backend>(options, std::move(receiver));
}

}  // namespace sim::remote
