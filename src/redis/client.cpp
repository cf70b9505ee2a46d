#include "redis/client.h"

#include <hiredis/hiredis.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <future>
#include <memory>
#include <string_view>
#include <utility>

namespace korvex::redis {
namespace {

constexpr std::chrono::milliseconds first_back_off{50};
constexpr std::chrono::milliseconds longest_back_off{1000};

timeval as_timeval(std::chrono::milliseconds span) {
  return timeval{static_cast<time_t>(span.count() / 1000), static_cast<suseconds_t>(span.count() % 1000 * 1000)};
}

reply copied(const redisReply& raw) {
  reply value;
  switch (raw.type) {
    case REDIS_REPLY_INTEGER:
      value.type = reply::kind::integer;
      value.integer = raw.integer;
      break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
      value.type = reply::kind::string;
      value.text.assign(raw.str, raw.len);
      break;
    case REDIS_REPLY_ERROR:
      value.type = reply::kind::error;
      value.text.assign(raw.str, raw.len);
      break;
    case REDIS_REPLY_ARRAY:
      value.type = reply::kind::array;
      for (std::size_t i = 0; i < raw.elements; ++i) value.elements.push_back(copied(*raw.element[i]));
      break;
    default:
      break;
  }
  return value;
}

// A command as the protocol library takes it: pointers to its words and
// their lengths, which may hold any byte.
struct arguments {
  explicit arguments(const client::command& words) {
    for (const auto& word : words) {
      pointers.push_back(word.data());
      lengths.push_back(word.size());
    }
  }
  int count() const { return static_cast<int>(pointers.size()); }

  std::vector<const char*> pointers;
  std::vector<std::size_t> lengths;
};

// Sends one command and waits for its reply on a connection just made.
std::optional<reply> exchange_one(redisContext& context, const client::command& words) {
  arguments command{words};
  auto* raw = static_cast<redisReply*>(
      redisCommandArgv(&context, command.count(), command.pointers.data(), command.lengths.data()));
  if (raw == nullptr) return std::nullopt;
  reply value = copied(*raw);
  freeReplyObject(raw);
  return value;
}

struct context_free {
  void operator()(redisContext* context) const { redisFree(context); }
};
using connection = std::unique_ptr<redisContext, context_free>;

// A connection that has logged in, chosen its database and answered PING;
// none when any step fails.
connection connected(const url& where, std::chrono::milliseconds connect_timeout,
                     std::chrono::milliseconds command_timeout) {
  connection made{redisConnectWithTimeout(where.host.c_str(), where.port, as_timeval(connect_timeout))};
  if (!made || made->err != 0) return nullptr;
  if (redisSetTimeout(made.get(), as_timeval(command_timeout)) != REDIS_OK) return nullptr;
  redisEnableKeepAlive(made.get());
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
}

client::~client() { stop(); }

void client::stop() {
  {
    const std::lock_guard lock(queue_lock_);
    stopping_ = true;
  }
  queue_changed_.notify_all();
  // Only the first caller joins; the client is not stopped from two
  // threads at once.
  if (thread_.joinable()) thread_.join();
}

void client::run(command words, reply_handler done) {
  {
    const std::lock_guard lock(queue_lock_);
    if (!stopping_ && state_.load() != state::down && queue_.size() < settings_.queue_bound) {
      queue_.push_back({std::move(words), std::move(done)});
      queue_changed_.notify_one();
      return;
    }
  }
  answer(done, std::nullopt);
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
  command words{"EVALSHA", lua.sha1(), std::to_string(keys.size())};
  words.insert(words.end(), keys.begin(), keys.end());
  words.insert(words.end(), arguments.begin(), arguments.end());
  run(words, [this, source = lua.source(), words, done = std::move(done)](std::optional<reply> value) mutable {
    if (!value || !value->is_error() || !value->text.starts_with("NOSCRIPT")) return answer(done, std::move(value));
    // EVAL loads the script too, so the next EVALSHA finds it.
    words[0] = "EVAL";
    words[1] = std::move(source);
    run(std::move(words), std::move(done));
  });
}

bool client::exchange(redisContext& context, std::vector<queued>& batch) const {
  for (const auto& command : batch) {
    arguments words{command.words};
    redisAppendCommandArgv(&context, words.count(), words.pointers.data(), words.lengths.data());
  }
  bool healthy = true;
  for (auto& command : batch) {
    void* raw = nullptr;
    healthy = healthy && redisGetReply(&context, &raw) == REDIS_OK && raw != nullptr;
    if (!healthy) {
      answer(command.done, std::nullopt);
      continue;
    }
    reply value = copied(*static_cast<redisReply*>(raw));
    freeReplyObject(raw);
    answer(command.done, std::move(value));
  }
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
    if (!current) {
      lock.unlock();
      current = connected(where_, settings_.connect_timeout, settings_.command_timeout);
      enter(current ? state::up : state::down);
      lock.lock();
      if (!current) {
        queue_changed_.wait_for(lock, back_off, [this] { return stopping_; });
        back_off = std::min(back_off * 2, longest_back_off);
        continue;
      }
    }
    const bool idle =
        !queue_changed_.wait_for(lock, settings_.idle_check, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    lock.unlock();
    auto batch = take_queue();
    if (idle) batch.push_back({{"PING"}, {}});
    // Only commands answered end the back-off: a server that takes
    // connections and then fails them is tried less and less often.
    if (exchange(*current, batch)) {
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
