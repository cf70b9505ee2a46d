#include "redis/client.h"

#include <hiredis/hiredis.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string_view>
#include <utility>

namespace korvex::redis {
namespace {

constexpr std::chrono::milliseconds first_back_off{50};
constexpr std::chrono::milliseconds longest_back_off{1000};

// A connection that has logged in, chosen its database and answered PING;
// none when any step fails.
connection connected(const url& where, std::chrono::milliseconds connect_timeout,
                     std::chrono::milliseconds command_timeout) {
  connection made = opened(where.host, where.port, connect_timeout, command_timeout);
  if (!made) return nullptr;
  const auto refused = [&](const client::command& words) {
    const auto value = exchange_one(*made, words);
    return !value || value->is_error();
  };
  if (!where.password.empty()) {
    client::command login{"AUTH", where.password};
    if (!where.user.empty()) login.insert(login.begin() + 1, where.user);
    if (refused(login)) return nullptr;
  }
  if (where.db != 0 && refused({"SELECT", std::to_string(where.db)})) return nullptr;
  // A server that accepts connections but does not answer (stopped, or
  // busy with a long script) is not up, nor one that answers PING but holds
  // every script back (CLIENT PAUSE WRITE, as a failover does): the probe
  // is a script, which such a pause holds like the gateway's own.
  if (refused({"EVAL", "return 1", "0"})) return nullptr;
  return made;
}

void answer(const client::reply_handler& done, std::optional<reply> value) noexcept {
  if (!done) return;
  try {
    done(std::move(value));
  } catch (...) {
    // The handler's own failure; the client's thread must go on.
  }
}

}  // namespace

client::client(url where, options settings) : where_{std::move(where)}, settings_{std::move(settings)} {
  thread_ = std::thread([this] { serve(); });
  if (settings_.sentinel.watchers.empty()) return;
  listener_ = std::make_unique<switch_listener>(settings_.sentinel, settings_.connect_timeout, [this] {
    {
      const std::lock_guard lock(queue_lock_);
      master_moved_ = true;
    }
    queue_changed_.notify_all();
  });
}

client::~client() { stop(); }

void client::stop() {
  listener_.reset();
  {
    const std::lock_guard lock(queue_lock_);
    stopping_ = true;
  }
  queue_changed_.notify_all();
  // Only the first caller joins; the client is not stopped from two
  // threads at once.
  if (thread_.joinable()) thread_.join();
}

void client::run(command words, reply_handler done) { submit({std::move(words), std::move(done)}); }

void client::submit(queued command) {
  {
    const std::lock_guard lock(queue_lock_);
    if (!stopping_ && state_.load() != state::down && queue_.size() < settings_.queue_bound) {
      queue_.push_back(std::move(command));
      queue_changed_.notify_one();
      return;
    }
  }
  answer(command.done, std::nullopt);
}

std::optional<reply> client::run_sync(command words) {
  // Shared with the handler, which may still be returning when the caller
  // wakes and leaves.
  const auto result = std::make_shared<std::promise<std::optional<reply>>>();
  auto future = result->get_future();
  run(std::move(words), [result](std::optional<reply> value) { result->set_value(std::move(value)); });
  return future.get();
}

void client::eval(const script& lua, const std::vector<std::string>& keys, const std::vector<std::string>& arguments,
                  reply_handler done) {
  evaluate(lua, keys, arguments, std::move(done), false);
}

void client::eval_replicated(const script& lua, const std::vector<std::string>& keys,
                             const std::vector<std::string>& arguments, reply_handler done) {
  evaluate(lua, keys, arguments, std::move(done), settings_.replicas_to_wait > 0);
}

void client::evaluate(const script& lua, const std::vector<std::string>& keys,
                      const std::vector<std::string>& arguments, reply_handler done, bool replicated) {
  command words{"EVALSHA", lua.sha1(), std::to_string(keys.size())};
  words.insert(words.end(), keys.begin(), keys.end());
  words.insert(words.end(), arguments.begin(), arguments.end());
  auto on_reply = [this, source = lua.source(), words, done = std::move(done),
                   replicated](std::optional<reply> value) mutable {
    if (!value || !value->is_error() || !value->text.starts_with("NOSCRIPT")) return answer(done, std::move(value));
    // EVAL loads the script too, so the next EVALSHA finds it.
    words[0] = "EVAL";
    words[1] = std::move(source);
    submit({std::move(words), std::move(done), replicated});
  };
  submit({std::move(words), std::move(on_reply), replicated});
}

bool client::checks_role() const { return !settings_.sentinel.watchers.empty() || settings_.replicas_to_wait > 0; }

std::optional<std::size_t> client::master_replicas(const std::optional<reply>& role) const {
  if (!role || role->type != reply::kind::array || role->elements.size() < 3) return std::nullopt;
  if (role->elements[0].text != "master") return std::nullopt;
  return role->elements[2].elements.size();
}

connection client::connect() {
  url target = where_;
  if (!settings_.sentinel.watchers.empty()) {
    const auto master = find_master(settings_.sentinel, settings_.connect_timeout);
    if (!master) return nullptr;
    target.host = master->host;
    target.port = master->port;
  }
  // WAIT holds its command for up to its own time-out.
  const auto waits = settings_.replicas_to_wait > 0 ? settings_.replica_timeout : std::chrono::milliseconds{0};
  connection made = connected(target, settings_.connect_timeout, settings_.command_timeout + waits);
  if (!made || !checks_role()) return made;
  // The sentinels may still name a master that has just been made a
  // replica; writes would be refused there.
  const auto replicas = master_replicas(exchange_one(*made, {"ROLE"}));
  if (!replicas) return nullptr;
  known_replicas_ = *replicas;
  return made;
}

bool client::exchange(redisContext& context, std::vector<queued>& batch, bool idle) {
  const bool replicated = std::any_of(batch.begin(), batch.end(), [](const queued& one) { return one.replicated; });
  std::optional<reply> role;
  std::optional<reply> seen;
  // WAIT goes out right behind the writes, in the same round trip, for as
  // many replicas as the master had at the last look; should ROLE now name
  // more, a WAIT of their number follows on its own.
  const auto replicas_needed = [this] { return std::min<std::size_t>(settings_.replicas_to_wait, known_replicas_); };
  const std::size_t asked = replicated ? replicas_needed() : 0;
  if (checks_role() && (idle || replicated)) {
    batch.push_back({{"ROLE"}, [&role](std::optional<reply> value) { role = std::move(value); }});
  } else if (idle) {
    batch.push_back({{"PING"}, {}});
  }
  // WAIT counts every write this connection made before it.
  const auto wait_for = [this](std::size_t replicas) {
    return command{"WAIT", std::to_string(replicas), std::to_string(settings_.replica_timeout.count())};
  };
  if (asked > 0) batch.push_back({wait_for(asked), [&seen](std::optional<reply> value) { seen = std::move(value); }});
  for (const auto& command : batch) {
    arguments words{command.words};
    redisAppendCommandArgv(&context, words.count(), words.pointers.data(), words.lengths.data());
  }
  bool healthy = true;
  // The replies of replicated writes, kept until WAIT has spoken, and the
  // commands that failed, answered only once the client shows down: a caller
  // told of a failure must not find the client still up.
  std::vector<std::pair<reply_handler*, reply>> held;
  std::vector<reply_handler*> failed;
  for (auto& command : batch) {
    void* raw = nullptr;
    healthy = healthy && redisGetReply(&context, &raw) == REDIS_OK && raw != nullptr;
    if (!healthy) {
      failed.push_back(&command.done);
      continue;
    }
    reply value = copied(*static_cast<redisReply*>(raw));
    freeReplyObject(raw);
    // A master made a replica refuses writes; the master is elsewhere now.
    if (value.is_error() && value.text.starts_with("READONLY")) {
      healthy = false;
      failed.push_back(&command.done);
    } else if (command.replicated) {
      held.emplace_back(&command.done, std::move(value));
    } else {
      answer(command.done, std::move(value));
    }
  }
  if (healthy && role) {
    const auto replicas = master_replicas(role);
    healthy = replicas.has_value();
    known_replicas_ = replicas.value_or(0);
  }
  const auto need = replicas_needed();
  bool kept = healthy;
  if (kept && !held.empty() && need > 0) {
    if (need > asked) seen = exchange_one(context, wait_for(need));
    healthy = seen.has_value();
    kept = seen && seen->type == reply::kind::integer && static_cast<std::size_t>(seen->integer) >= need;
  }
  if (!healthy) enter(state::down);
  for (auto* done : failed) answer(*done, std::nullopt);
  for (auto& [done, value] : held) answer(*done, kept ? std::optional<reply>{std::move(value)} : std::nullopt);
  return healthy;
}

std::vector<client::queued> client::take_queue() {
  const std::lock_guard lock(queue_lock_);
  std::vector<queued> taken{std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end())};
  queue_.clear();
  return taken;
}

void client::enter(state now) {
  const state before = state_.exchange(now);
  if (now == state::down) {
    for (auto& command : take_queue()) answer(command.done, std::nullopt);
  }
  if (before != now && settings_.on_state_change) {
    try {
      settings_.on_state_change(now == state::up);
    } catch (...) {
      // The listener's own failure; the connection goes on.
    }
  }
}

void client::serve() {
  // The protocol library writes with write(2): a peer that closed would
  // raise SIGPIPE, whose default ends the whole process. Blocked on this
  // thread, the write fails with EPIPE instead and the connection is
  // dropped like any other failure.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  connection current;
  auto back_off = first_back_off;
  std::unique_lock lock(queue_lock_);
  while (!stopping_) {
    if (std::exchange(master_moved_, false)) current.reset();
    if (!current) {
      lock.unlock();
      current = connect();
      enter(current ? state::up : state::down);
      lock.lock();
      if (!current) {
        // A switch announced meanwhile ends the wait: the new master is
        // known.
        queue_changed_.wait_for(lock, back_off, [this] { return stopping_ || master_moved_; });
        back_off = std::min(back_off * 2, longest_back_off);
        continue;
      }
    }
    const bool idle = !queue_changed_.wait_for(lock, settings_.idle_check,
                                               [this] { return stopping_ || master_moved_ || !queue_.empty(); });
    if (stopping_) break;
    if (master_moved_) continue;
    lock.unlock();
    auto batch = take_queue();
    // Only commands answered end the back-off: a server that takes
    // connections and then fails them is tried less and less often.
    if (exchange(*current, batch, idle)) {
      back_off = first_back_off;
    } else {
      current.reset();
      enter(state::down);
    }
    lock.lock();
  }
  lock.unlock();
  for (auto& command : take_queue()) answer(command.done, std::nullopt);
}

bool answers(const url& where, std::chrono::milliseconds timeout) {
  return connected(where, timeout, timeout) != nullptr;
}

}  // namespace korvex::redis
