#include "engine/storage/store_writer.h"

#include "engine/storage/log_room.h"
#include "engine/storage/store_reader.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// About 4 MiB of log at the default page size.
constexpr int long_log_frames = 1000;

// Runs work with the connections of the readers from `first` on closed.
void closed_during(const std::vector<store_reader*>& readers, std::size_t first, const std::function<void()>& work) {
  if (first == readers.size()) return work();
  readers[first]->closed_during([&] { closed_during(readers, first + 1, work); });
}

}  // namespace

store_writer::store_writer(std::filesystem::path file, bool sync, std::vector<store_reader*> readers)
    : file_(std::move(file)), sync_(sync), readers_(std::move(readers)) {
  tables_.emplace(open_for_writing(file_, sync_));
  last_seq_ = settled_ = tables_->last_seq();
  // Here, and not before: the start-up's own connection has closed (the
  // last one to close deletes the log), the readers' and this one are open
  // and keep it, and nothing writes it until the thread's first commit. The
  // trade server holds its folder, so no other process does either. Without
  // sync, an extending commit costs nothing more.
  if (sync_) {
    try {
      make_log_room(file_, log_size_limit);
    } catch (const std::exception& error) {
      // Only the commits' speed depends on it.
      std::fprintf(stderr, "simulator store: %s\n", error.what());
    }
  }
  thread_ = std::thread([this] { run(); });
}

store_writer::~store_writer() { close(); }

std::uint64_t store_writer::append(std::shared_ptr<change_set> set) {
  std::uint64_t seq = 0;
  bool answered = false;
  {
    std::lock_guard lock(mutex_);
    seq = set->seq = ++last_seq_;
    // After a failure the engine deals on a state the database lacks until
    // it has reloaded; after close nothing is committed any more.
    if (closing_ || (failing_ && !resumed_)) {
      fail(seq, seq);
      answered = true;
    } else {
      if (queue_.empty()) queue_since_ = clock::now();
      queue_.push_back(std::move(set));
    }
  }
  (answered ? answered_ : work_).notify_all();
  return seq;
}

commit_outcome store_writer::wait_committed(std::uint64_t seq) {
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return answered(seq); });
  return outcome(seq);
}

std::optional<commit_outcome> store_writer::wait_committed(std::uint64_t seq, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  if (!answered_.wait_for(lock, bound, [&] { return answered(seq); })) return std::nullopt;
  return outcome(seq);
}

void store_writer::on_failure(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void store_writer::resume() {
  {
    std::lock_guard lock(mutex_);
    if (!failing_) return;
    resumed_ = true;
    undoing_ = false;
  }
  answered_.notify_all();
}

bool store_writer::failing() const {
  std::lock_guard lock(mutex_);
  return failing_;
}

std::uint64_t store_writer::last_appended() const {
  std::lock_guard lock(mutex_);
  return last_seq_;
}

bool store_writer::backlogged(std::chrono::milliseconds age, std::size_t count) const {
  std::lock_guard lock(mutex_);
  if (queue_.size() + taken_.size() > count) return true;
  if (!taken_.empty()) return clock::now() - taken_since_ > age;
  return !queue_.empty() && clock::now() - queue_since_ > age;
}

bool store_writer::probe() {
  {
    // After close nothing is committed any more, whatever the disk does.
    std::lock_guard lock(mutex_);
    if (closing_) return !failing_;
  }
  return recover();
}

bool store_writer::recover() {
  std::lock_guard connection(connection_mutex_);
  std::unique_lock lock(mutex_);
  if (!failing_) return true;
  if (!taken_.empty()) {
    // The failed commit's outcome could not be read back then: first that.
    lock.unlock();
    const auto last = reopen();
    lock.lock();
    if (!last) return false;
    settle_taken(*last);
    answered_.notify_all();
  }
  if (!resumed_) return false;
  lock.unlock();
  // The checkpoint first: a later sync of the log alone would not cover
  // pages that a failed one let the system drop, and the log's later
  // commits are lost with them.
  const bool works = try_checkpoint() && try_commit([](table_writes& tables) { tables.count_recovery(); });
  lock.lock();
  if (!works) return false;
  if (unsynced_) {
    settled_ = unsynced_->second;
    unsynced_.reset();
    answered_.notify_all();
  }
  failing_ = false;
  work_.notify_all();  // the thread commits what was appended after resume()
  return true;
}

void store_writer::checkpoint() {
  if (failing()) return;
  std::lock_guard lock(checkpointer_mutex_);
  try {
    if (!checkpointer_) checkpointer_.emplace(open_for_writing(file_, sync_));
    // The bulk of the copying, beside the commits. While they go on, the
    // log never ends copied, so it would never start again: once it is
    // long, the store's thread copies its last frames between two commits.
    if (checkpointer_->checkpoint(SQLITE_CHECKPOINT_PASSIVE) > long_log_frames) log_long_ = true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "simulator store: %s\n", error.what());
    checkpointer_.reset();
  }
}

std::optional<std::uint64_t> store_writer::unsettled_owner(ticket_t position) const {
  std::lock_guard lock(mutex_);
  for (const sets* list : {&taken_, &queue_}) {
    for (const auto& set : *list) {
      for (const change& item : set->changes) {
        const auto* added = std::get_if<deal_added>(&item);
        if (added && added->deal.position_id == position && added->deal.entry == MT_DEAL_ENTRY_IN)
          return added->deal.login;
      }
    }
  }
  return std::nullopt;
}

void store_writer::close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void store_writer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return closing_ || (!queue_.empty() && !failing_); });
    if (failing_) {
      // Closing while commits fail: what waits for a probe gets one more.
      lock.unlock();
      recover();
      lock.lock();
      if (failing_) break;
    }
    if (queue_.empty()) break;  // closing with everything committed
    commit_queued(lock);
  }
  // Nobody may wait forever for what was not committed. A failed commit
  // whose outcome was never read back may be in the file: unknown, as what
  // is still unsynced.
  if (!taken_.empty()) unsynced_.emplace(taken_.front()->seq, taken_.back()->seq);
  if (!queue_.empty()) fail(queue_.front()->seq, queue_.back()->seq);
  taken_.clear();
  queue_.clear();
  settled_ = last_seq_;
  undoing_ = false;
  answered_.notify_all();
  lock.unlock();
  std::lock_guard connection(connection_mutex_);
  close_checkpointer();
  tables_.reset();  // the last connection: it checkpoints what is left
}

void store_writer::commit_queued(std::unique_lock<std::mutex>& lock) {
  // taken_ changes only here and in a probe, which leaves it alone unless
  // commits are failing, when nothing is committed here: it is read below
  // without the lock.
  taken_.swap(queue_);
  taken_since_ = queue_since_;
  lock.unlock();
  std::unique_lock connection(connection_mutex_);
  const bool committed = try_commit([this](table_writes& tables) { tables.apply(taken_); });
  if (committed) {
    lock.lock();
    settled_ = taken_.back()->seq;
    taken_.clear();
    answered_.notify_all();
    lock.unlock();
    // After the answers: the next commit starts the log again.
    if (log_long_.exchange(false))
      attempt([](table_writes& tables) { tables.db().checkpoint(SQLITE_CHECKPOINT_PASSIVE); });
    lock.lock();
    return;
  }
  const auto last = reopen();
  lock.lock();
  failing_ = true;
  resumed_ = false;
  // What was queued meanwhile was dealt on top of what failed.
  if (!queue_.empty()) fail(queue_.front()->seq, queue_.back()->seq);
  queue_.clear();
  if (last) settle_taken(*last);
  undoing_ = handler_ != nullptr;
  answered_.notify_all();
  const auto handler = handler_;
  lock.unlock();
  connection.unlock();
  if (handler) handler();
  lock.lock();
}

bool store_writer::try_commit(const std::function<void(table_writes&)>& work) {
  return attempt([&](table_writes& tables) { transaction(tables.db(), true, [&] { work(tables); }); });
}

bool store_writer::try_checkpoint() {
  return attempt([](table_writes& tables) { tables.db().checkpoint(SQLITE_CHECKPOINT_TRUNCATE); });
}

bool store_writer::attempt(const std::function<void(table_writes&)>& work) {
  try {
    if (!tables_) tables_.emplace(open_for_writing(file_, sync_));
    work(*tables_);
    return true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "simulator store: %s\n", error.what());
    tables_.reset();  // SQLite's advice after an I/O error: a new connection
    return false;
  }
}

std::optional<std::uint64_t> store_writer::reopen() {
  std::optional<std::uint64_t> last;
  closed_during(readers_, 0, [&] {
    // The last connection to close leaves the log either cleaned up or, when
    // that fails too, whole for the next one to read back from the file.
    close_checkpointer();
    tables_.reset();
    try {
      tables_.emplace(open_for_writing(file_, sync_));
      last = tables_->last_seq();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "simulator store: %s\n", error.what());
      tables_.reset();
    }
  });
  return last;
}

void store_writer::close_checkpointer() {
  std::lock_guard lock(checkpointer_mutex_);
  checkpointer_.reset();
}

void store_writer::settle_taken(std::uint64_t last) {
  const std::uint64_t first = taken_.front()->seq;
  const std::uint64_t end = taken_.back()->seq;
  if (last < end) fail(std::max(first, last + 1), end);
  if (last >= first)
    unsynced_.emplace(first, end);
  else
    settled_ = end;
  taken_.clear();
}

void store_writer::fail(std::uint64_t first, std::uint64_t last) {
  if (!failed_.empty() && failed_.back().second + 1 == first)
    failed_.back().second = last;
  else
    failed_.emplace_back(first, last);
}

bool store_writer::answered(std::uint64_t seq) const {
  // A failure is told only once the engine has undone in memory what the
  // failed sets did: whoever hears of it then reads the state without them.
  return failed(seq) ? !undoing_ : seq <= settled_;
}

commit_outcome store_writer::outcome(std::uint64_t seq) const {
  if (failed(seq)) return commit_outcome::failed;
  const bool unsynced = unsynced_ && unsynced_->first <= seq && seq <= unsynced_->second;
  return unsynced ? commit_outcome::unknown : commit_outcome::committed;
}

bool store_writer::failed(std::uint64_t seq) const {
  return std::any_of(failed_.begin(), failed_.end(),
                     [&](const auto& range) { return range.first <= seq && seq <= range.second; });
}

}  // namespace sim
