#pragma once
// One connection to Redis, served by a thread of its own so that nobody
// else ever blocks on the network: commands are queued to that thread, sent
// in batches, and every command's handler runs there with its reply. While
// Redis cannot be reached the client says so at once instead of queueing,
// and connects again by itself with a back-off that grows from 50 ms to a
// second while connections or their commands fail.
//
// Through Redis Sentinel, every connection asks the sentinels where the
// master is and checks with ROLE that it is one; a switch the sentinels
// announce, a failed command or a write refused as READONLY ends the
// connection, and the next one looks the master up again. A write that must
// survive a failover is run with eval_replicated: it counts only once WAIT
// has seen it on the replicas the master has.

#include "redis/connection.h"
#include "redis/reply.h"
#include "redis/script.h"
#include "redis/sentinel.h"
#include "redis/switch_listener.h"
#include "redis/url.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvex::redis {

struct client_options {
  std::chrono::milliseconds connect_timeout{200};
  // How long one command may wait for its reply; a command that takes
  // longer ends the connection, as its reply could still come.
  std::chrono::milliseconds command_timeout{200};
  // Told whether Redis is reachable: first once the first connection
  // attempt has ended, then at every change. Runs on the client's thread.
  std::function<void(bool up)> on_state_change;
  // Commands waiting at most; more are refused rather than kept.
  std::size_t queue_bound = 10000;
  // How long an idle connection goes unchecked, so that a lost Redis is
  // noticed (and told) without traffic.
  std::chrono::milliseconds idle_check{1000};
  // When it names sentinels, the master is the one they name, and the
  // client's address gives only the user, the password and the database.
  sentinels sentinel;
  // How many replicas a write of eval_replicated waits for, at most as many
  // as the master has connected: with none connected nothing is waited for,
  // as a failover then has no replica to promote. 0 never waits.
  unsigned replicas_to_wait = 0;
  // How long such a write waits for them (on top of command_timeout).
  std::chrono::milliseconds replica_timeout{100};
};

class client {
 public:
  using options = client_options;
  using command = std::vector<std::string>;
  // Takes a command's reply (an error reply included), or nothing when
  // Redis could not be reached, the reply did not come in time, the queue
  // was full or the client stopped.
  using reply_handler = std::function<void(std::optional<reply>)>;

  client(url where, options settings);
  // Stops.
  ~client();
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  // Queues `words` (the command and its arguments) for the client's
  // thread; `done` runs there exactly once. A command refused at once
  // (Redis known to be down, the queue full, the client stopping) has
  // `done` run on the caller's thread before run returns. What `done`
  // throws is dropped.
  void run(command words, reply_handler done);
  // Runs `words` and waits for its end. Never from a reply handler, which
  // would wait for itself.
  std::optional<reply> run_sync(command words);
  // Runs `lua` by its SHA1, and by its source when this Redis does not know
  // it yet (after a restart, a failover or SCRIPT FLUSH).
  void eval(const script& lua, const std::vector<std::string>& keys, const std::vector<std::string>& arguments,
            reply_handler done);
  // As eval, but the script's reply comes only once the replicas have its
  // effects (see replicas_to_wait); nothing when they did not have them in
  // time, as a failover could then undo them.
  void eval_replicated(const script& lua, const std::vector<std::string>& keys,
                       const std::vector<std::string>& arguments, reply_handler done);

  // Ends the thread: commands still waiting are answered with nothing, and
  // later ones refused at once. For an owner whose handlers must not run
  // after some point (they post to a server about to go). Later calls do
  // nothing.
  void stop();

  // Whether the last attempt to reach Redis succeeded.
  bool up() const { return state_.load() == state::up; }

 private:
  enum class state { unknown, up, down };
  struct queued {
    command words;
    reply_handler done;
    bool replicated = false;
  };
  void submit(queued command);
  void evaluate(const script& lua, const std::vector<std::string>& keys, const std::vector<std::string>& arguments,
                reply_handler done, bool replicated);
  void serve();
  // A connection to the master, logged in and checked; none when any step
  // failed.
  connection connect();
  // Whether the connection is checked with ROLE (through sentinels, or
  // when writes wait for replicas).
  bool checks_role() const;
  // Sends the batch and reads its replies in order; false when the
  // connection failed on the way or no longer leads to the master, each
  // command left then answered with nothing. An idle batch checks the
  // connection.
  bool exchange(redisContext& context, std::vector<queued>& batch, bool idle);
  // Reads ROLE's reply: the replicas the master has connected, nothing when
  // the server is not a master.
  std::optional<std::size_t> master_replicas(const std::optional<reply>& role) const;
  // Off the lock: records the state, tells of a change, and answers every
  // command left waiting when Redis is down.
  void enter(state now);
  std::vector<queued> take_queue();

  const url where_;
  const options settings_;
  std::atomic<state> state_{state::unknown};
  std::mutex queue_lock_;
  std::condition_variable queue_changed_;
  std::deque<queued> queue_;
  bool stopping_ = false;
  // Set when the sentinels announced a switch; the client's thread then
  // leaves its connection.
  bool master_moved_ = false;
  // The master's connected replicas as its last ROLE said; the client's
  // thread only.
  std::size_t known_replicas_ = 0;
  std::thread thread_;
  std::unique_ptr<switch_listener> listener_;
};

// Whether a Redis at `where` answers as the client needs it to (password,
// database and a script), each step within `timeout`: for a program that
// waits for a server it started.
bool answers(const url& where, std::chrono::milliseconds timeout);

}  // namespace korvex::redis
