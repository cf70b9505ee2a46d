#pragma once
// The store's writing side: change sets numbered and queued by the dealing
// path, committed many at a time by the store's own thread, and what
// happens when a commit fails (see store.h for the contract).

#include "engine/dealing/changes.h"
#include "engine/storage/store_tables.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace sim {

class store_reader;

class store_writer {
 public:
  // The database exists with its tables; new sets are numbered after the
  // last one it holds. After a failed commit the readers' connections are
  // closed with the writer's, see reopen().
  store_writer(std::filesystem::path file, bool sync, std::vector<store_reader*> readers);
  ~store_writer();

  std::uint64_t append(std::shared_ptr<change_set> set);
  commit_outcome wait_committed(std::uint64_t seq);
  std::optional<commit_outcome> wait_committed(std::uint64_t seq, std::chrono::milliseconds bound);
  void on_failure(std::function<void()> handler);
  void resume();
  bool failing() const;
  std::uint64_t last_appended() const;
  // Whether the oldest set waiting for its commit was appended more than
  // age ago, or more than count sets wait.
  bool backlogged(std::chrono::milliseconds age, std::size_t count) const;
  bool probe();
  void checkpoint();
  // The login of the position's first entry deal among the sets not known
  // to be in the database yet (queued, or in a commit not ended).
  std::optional<std::uint64_t> unsettled_owner(ticket_t position) const;
  void close();

 private:
  using sets = std::vector<std::shared_ptr<change_set>>;
  using clock = std::chrono::steady_clock;

  void run();
  // The probe: the outcome of a failed commit read back when that could
  // not be done then; once the engine has resumed, the log checkpointed
  // into the database file with every sync succeeding, then a small commit.
  bool recover();
  // Commits what is queued; the lock is given up meanwhile.
  void commit_queued(std::unique_lock<std::mutex>& lock);
  // Whether the transaction of work committed; opens the connection first
  // when a failure closed it, and closes it again after a failure.
  bool try_commit(const std::function<void(table_writes&)>& work);
  // Whether the whole log was copied into the database file, that file
  // synced and the log emptied; the connection as for try_commit.
  bool try_checkpoint();
  // Runs work on the connection, opened first when a failure closed it;
  // false when it throws, and the connection is closed then.
  bool attempt(const std::function<void(table_writes&)>& work);
  // After a failed commit: every connection to the database closed, so that
  // reopening it reads back what the file holds, committed transactions
  // whose end was reported failed included; then its last set, nothing
  // when even that cannot be read.
  std::optional<std::uint64_t> reopen();
  void close_checkpointer();
  // The sets taken for the failed commit are in the database up to last:
  // the others failed, those are unsynced (mutex_ held).
  void settle_taken(std::uint64_t last);
  void fail(std::uint64_t first, std::uint64_t last);  // mutex_ held
  bool failed(std::uint64_t seq) const;                // mutex_ held
  // Whether the set's outcome may be told, and which it is (mutex_ held).
  bool answered(std::uint64_t seq) const;
  commit_outcome outcome(std::uint64_t seq) const;

  const std::filesystem::path file_;
  const bool sync_;
  const std::vector<store_reader*> readers_;

  // Held by whoever uses the connection: the thread's commits, probes.
  // Taken before mutex_, never after it.
  std::mutex connection_mutex_;
  std::optional<table_writes> tables_;  // closed after a failure until reopened
  // The housekeeper's connection for checkpoints, beside the commits. Its
  // mutex is taken after the others, never before one.
  std::mutex checkpointer_mutex_;
  std::optional<connection> checkpointer_;
  std::atomic<bool> log_long_{false};  // the housekeeper found the log long

  mutable std::mutex mutex_;
  std::condition_variable work_;      // the thread's: sets queued, commits allowed again, closing
  std::condition_variable answered_;  // the waiters': outcomes known
  sets queue_;                        // appended, not yet taken
  sets taken_;                        // taken for a commit whose outcome is not known yet
  clock::time_point queue_since_;     // when the first set of queue_ was appended
  clock::time_point taken_since_;     // and that of taken_
  std::uint64_t last_seq_ = 0;
  // Every set up to settled_ has its outcome, and so has every failed one.
  std::uint64_t settled_ = 0;
  // Sets of a failed commit found in the database after it, up to the last
  // set of that commit: written, but no sync is known to have covered them
  // (after a failed sync the system may drop their pages unwritten). They
  // are committed once a checkpoint has written them to the database file
  // and synced it; their outcome stays unknown when the store closes first,
  // as does that of a failed commit never read back.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> unsynced_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> failed_;  // ranges, first and last
  bool failing_ = false;
  // From a failure until resume() (or close): the engine has not undone the
  // failed sets yet, so their failure is not told.
  bool undoing_ = false;
  bool resumed_ = false;
  bool closing_ = false;
  std::function<void()> handler_;
  std::thread thread_;
};

}  // namespace sim
