#pragma once
// Slows password guessing: the answer to a failed login is held back by a
// delay that doubles with every failure from the same address in a row (up
// to a ceiling), and answers to one address go out one delay apart, so
// opening many connections at once guesses no faster. An IPv6 address
// counts as its /64, the block a single host or site is given, so stepping
// through the addresses of one's own block guesses no faster either (an
// IPv4 address mapped into IPv6 counts as itself). A success from the
// address (or block), or a quiet spell, starts it afresh. Failures are
// logged, at most one line a second, with a count of those not shown.

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace sim::trade {

class login_throttle {
 public:
  using clock = std::chrono::steady_clock;
  using log_line = std::function<void(const std::string&)>;

  static constexpr std::chrono::milliseconds first_delay{100};
  static constexpr std::chrono::milliseconds max_delay{5000};
  // An address with no failure for this long starts afresh.
  static constexpr std::chrono::minutes forget_after{15};
  // Addresses (or blocks) tracked at once; beyond it the quietest is dropped.
  static constexpr std::size_t max_addresses = 10000;

  explicit login_throttle(log_line log);

  // A login from `peer` failed: how long to hold its answer back.
  std::chrono::milliseconds failed(const boost::asio::ip::address& peer, std::uint64_t login,
                                   clock::time_point now = clock::now());
  void succeeded(const boost::asio::ip::address& peer);

 private:
  struct record {
    unsigned failures = 0;
    clock::time_point next_answer;  // none of this address's answers goes out earlier
    clock::time_point last_failure;
  };
  void forget_quiet(clock::time_point now);

  log_line log_;
  std::mutex mutex_;
  std::map<boost::asio::ip::address, record> addresses_;  // by the address, or its block's first
  clock::time_point last_line_{};
  clock::time_point last_sweep_{};
  std::size_t not_shown_ = 0;
};

}  // namespace sim::trade
