/*
 * Works out how long to hold back the answer to a failed login, keyed by an IPv4 address or an
 * IPv6 /64 block, with all state under one mutex. failed() first drops quiet entries, then counts
 * the failure, doubles the delay and schedules this answer after any answer still held for the
 * same key. The log line is built under the lock but written after it is released.
 */
#include "trade_server/login_throttle.h"

#include <algorithm>

namespace sim::trade {

namespace {

// What failures from `peer` are counted under.
boost::asio::ip::address counted_as(const boost::asio::ip::address& peer) {
  if (!peer.is_v6()) return peer;
  const auto v6 = peer.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6);
  auto bytes = v6.to_bytes();
  // Zeroing the last eight bytes keys every address of one /64 to its block's first address.
  std::fill(bytes.begin() + 8, bytes.end(), 0);  // the /64
  return boost::asio::ip::address_v6(bytes);
}

}  // namespace

login_throttle::login_throttle(log_line log) : log_(std::move(log)) {}

std::chrono::milliseconds login_throttle::failed(const boost::asio::ip::address& peer, std::uint64_t login,
                                                 clock::time_point now) {
  std::string line;
  std::chrono::milliseconds hold{0};
  {
    std::lock_guard lock(mutex_);
    forget_quiet(now);
    record& entry = addresses_[counted_as(peer)];
    ++entry.failures;
    entry.last_failure = now;
    // The delay is 100 ms for the first failure, 200 for the second, 400 for the third, and so on;
    // it reaches the 5000 ms ceiling from the seventh failure on (6400 is cut to 5000). Capping
    // the shift at 16 keeps it from overflowing however many failures pile up.
    const auto delay =
        std::min<std::chrono::milliseconds>(max_delay, first_delay * (1u << std::min(entry.failures - 1, 16u)));
    // If an earlier answer is held until 300 ms from now and this delay is 400 ms, this answer
    // goes out 700 ms from now.
    const auto answer = std::max(now, entry.next_answer) + delay;
    entry.next_answer = answer;
    // Rounded up, so the hold never ends before the scheduled answer.
    hold = std::chrono::ceil<std::chrono::milliseconds>(answer - now);
    if (now - last_line_ >= std::chrono::seconds(1)) {
      line = "login failed for " + std::to_string(login) + " from " + peer.to_string() + " (" +
             std::to_string(entry.failures) + " in a row)";
      if (not_shown_ > 0) line += "; " + std::to_string(not_shown_) + " more failed logins not shown";
      not_shown_ = 0;
      last_line_ = now;
    } else {
      ++not_shown_;
    }
  }
  if (!line.empty() && log_) log_(line);
  return hold;
}

void login_throttle::succeeded(const boost::asio::ip::address& peer) {
  std::lock_guard lock(mutex_);
  addresses_.erase(counted_as(peer));
}

void login_throttle::forget_quiet(clock::time_point now) {
  // A sweep over every address now and then, not on every failure.
  if (now - last_sweep_ >= std::chrono::minutes(1)) {
    last_sweep_ = now;
    std::erase_if(addresses_, [&](const auto& item) {
      // An entry whose held answer is still in the future stays, so its schedule is not lost.
      return now - item.second.last_failure > forget_after && item.second.next_answer <= now;
    });
  }
  // Runs before the lookup that may add an entry, so the map stays within max_addresses after that
  // insertion.
  if (addresses_.size() < max_addresses) return;
  const auto quietest = std::min_element(addresses_.begin(), addresses_.end(), [](const auto& a, const auto& b) {
    return a.second.last_failure < b.second.last_failure;
  });
  addresses_.erase(quietest);
}

}  // namespace sim::trade
