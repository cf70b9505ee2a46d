#pragma once
// The trade server's books in one SQLite database, "<data folder>/trade.db":
// accounts, open orders and positions, margin flags, the ticket counters and
// the whole order and deal history. The engine keeps the live part in
// memory for speed and loads it from here at start-up; history lives only
// here and is read from here (indexed by login and time), so memory does not
// grow with it.
//
// Change sets are appended by the dealing path (a pointer into a queue,
// nothing more) and committed by the store's own thread, many at a time: one
// transaction and one sync for whatever arrived meanwhile (group commit). A
// result may be reported only once its set is committed: whoever reports
// waits with wait_committed, holding no lock of the engine.
//
// A set is committed when a sync that succeeded covered it. A commit that
// fails (a full disk, an I/O error, anything else) fails its sets and every
// set appended after them until the engine has reloaded the live state from
// the database (resume) and a probe succeeds again. Sets of the failed
// commit that the database shows after all (a sync failed after they were
// written) are neither: they wait for the probe's checkpoint, which writes
// them into the database file again and syncs it, and are committed then.
// What was answered as done is always on the disk, and what was answered as
// failed never is.

#include "engine/dealing/changes.h"
#include "engine/dealing/trading_state.h"
#include "engine/world/world.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sim {

class store {
 public:
  // Opens the database of the folder, creating it when it is not there. A
  // folder written by the earlier snapshot-and-journal format ("state.json",
  // "journal-*.log") without a database is imported once into a new database;
  // its files are then renamed with the suffix ".imported" and kept. Accounts
  // of the world that the database does not know are added. With sync off,
  // commits are not synced to the disk (for measurements). Throws
  // std::runtime_error when the database cannot be opened or is damaged.
  store(const std::filesystem::path& folder, const world& config, bool sync);
  ~store();
  store(const store&) = delete;
  store& operator=(const store&) = delete;

  // The live state as committed: users (with balances), open orders and
  // positions, flags, counters and last rollover; no history.
  trading_state load_live() const;

  // Numbers the set (its seq) and queues it for the next commit; returns
  // the number.
  std::uint64_t append(std::shared_ptr<change_set> set);
  // Waits until the set's outcome is known: committed, failed (also when
  // the store closed first), or unknown. With a failure handler, a failed
  // set is told only once the engine has undone it (resume), so whoever
  // hears of the failure reads a state without it. seq is one that append
  // returned.
  commit_outcome wait_committed(std::uint64_t seq);
  // The same, waiting at most bound: nothing when the outcome is not known
  // by then.
  std::optional<commit_outcome> wait_committed(std::uint64_t seq, std::chrono::milliseconds bound);
  // Called on the store's thread when a commit fails, once per failure: the
  // engine stops taking trades, reloads its live state (load_live) and calls
  // resume(), then or later. It must not throw, and may call any method but
  // close().
  void on_failure(std::function<void()> handler);
  // The engine has reloaded what the database holds: failed sets are told,
  // and sets appended from now on are committed again once a probe
  // succeeds.
  void resume();
  // Whether commits are failing (from the failure until a probe succeeds).
  bool failing() const;
  // The number of the last set appended, 0 before the first.
  std::uint64_t last_appended() const;
  // Whether more waits for the disk than should be added to: the oldest set
  // not committed yet was appended more than backlog_age ago, or more than
  // backlog_sets wait. A sync that hangs (a stuck device, a network mount)
  // holds every set behind it, and all that waits on them; the engine takes
  // no new work until commits catch up.
  bool backlogged() const;
  static constexpr std::chrono::milliseconds backlog_age{1000};
  static constexpr std::size_t backlog_sets = 4096;
  // When failing: checkpoints the log into the database file, then tries a
  // small commit; true when both worked and commits go on. False before
  // resume(); meanwhile it reads back which sets of the failed commit
  // reached the database after all, when that could not be read at the
  // failure (their wait_committed waits for it).
  bool probe();

  // Copies what the log holds into the database file, beside the commits
  // (the housekeeper's, every period); nothing while commits fail, when
  // the probe does it. A failure is printed and tried again next time.
  void checkpoint();

  // Committed history of one login whose time in seconds lies in [from, to],
  // oldest first, after skipping offset of them; total 0 means no limit.
  std::vector<order_record> history_orders(std::uint64_t login, std::int64_t from, std::int64_t to,
                                           std::uint32_t offset, std::uint32_t total) const;
  std::vector<deal_record> history_deals(std::uint64_t login, std::int64_t from, std::int64_t to, std::uint32_t offset,
                                         std::uint32_t total) const;
  // The login of the entry deal of a position that once existed (committed
  // or still queued), nothing when there is none.
  std::optional<std::uint64_t> position_owner(ticket_t position) const;

  // Commits everything queued, then stops; later appends fail.
  void close();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace sim
