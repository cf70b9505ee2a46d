#pragma once
// The bound on trades in flight: in total, and per account, so that one
// account cannot take every slot. A trade holds its slot from the moment it
// is accepted until its answer is given.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace api {

class trade_slots {
 public:
  // Held while the trade is in flight; its last copy gives the slot back.
  using slot = std::shared_ptr<void>;

  trade_slots(std::size_t total, std::size_t per_login);
  trade_slots(const trade_slots&) = delete;
  trade_slots& operator=(const trade_slots&) = delete;

  // A slot for a trade of `login`; empty when either bound is reached.
  // The slot keeps the table alive, so it may outlive its maker.
  static slot take(const std::shared_ptr<trade_slots>& slots, std::uint64_t login);

  std::size_t in_flight();

 private:
  void give_back(std::uint64_t login);

  const std::size_t total_;
  const std::size_t per_login_;
  std::mutex mutex_;
  std::size_t in_flight_ = 0;
  // Only logins with a trade in flight have an entry.
  std::unordered_map<std::uint64_t, std::size_t> by_login_;
};

}  // namespace api
