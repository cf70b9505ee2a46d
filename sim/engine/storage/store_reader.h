#pragma once
// The store's reading side: a read-only connection of its own, so that reads
// go on while the store's thread commits (each read sees the database as of
// the last commit before it), shared by the threads that read, one at a time.

#include "engine/dealing/trading_state.h"
#include "engine/storage/store_sqlite.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

class store_reader {
 public:
  // The database exists; the connection is opened by the first read.
  explicit store_reader(std::filesystem::path file);
  ~store_reader();
  const std::filesystem::path& file() const { return file_; }

  // The live state as one snapshot of the database. Throws
  // std::runtime_error when the database cannot be read; so do the other
  // reads.
  trading_state load_live();
  std::vector<order_record> history_orders(std::uint64_t login, std::int64_t from, std::int64_t to,
                                           std::uint32_t offset, std::uint32_t total);
  std::vector<deal_record> history_deals(std::uint64_t login, std::int64_t from, std::int64_t to, std::uint32_t offset,
                                         std::uint32_t total);
  std::optional<std::uint64_t> position_owner(ticket_t position);

  // Runs work with the connection closed, reads waiting meanwhile; the next
  // read opens it again.
  void closed_during(const std::function<void()>& work);

 private:
  struct statements;
  statements& open();
  // Runs read on the open connection under the lock.
  template <typename Read>
  auto reading(Read&& read);

  const std::filesystem::path file_;
  std::mutex mutex_;
  std::unique_ptr<statements> open_;
};

}  // namespace sim
