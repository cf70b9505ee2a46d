#pragma once
// The workers of the heavy reads (charts, order and deal histories): their
// queries and answers may take tens of milliseconds and megabytes, so they
// run here instead of on the I/O threads, where every other client waits
// behind them. A few workers bound how many such answers are built at once,
// and so the memory they take; a bounded queue in front of them turns a
// burst beyond what the workers can catch up with into an immediate refusal
// instead of a backlog that grows without end.

#include <atomic>
#include <cstddef>
#include <functional>

#include <boost/asio/thread_pool.hpp>

namespace api {

class read_pool {
 public:
  struct bounds {
    std::size_t threads = 2;  // at least 1 is used
    std::size_t queued = 64;  // reads waiting for a worker
  };

  // Destroyed, it waits for the reads that run (the thread pool stops and
  // joins its workers); the queued ones are dropped unrun.
  explicit read_pool(bounds limits);
  read_pool(const read_pool&) = delete;
  read_pool& operator=(const read_pool&) = delete;

  // Runs `job` on a worker. False, with `job` dropped unrun, when every
  // worker is busy and `queued` reads already wait. `job` must not throw.
  bool try_post(std::function<void()> job);

  // Reads running or waiting.
  std::size_t in_use() const { return in_use_.load(); }

 private:
  const std::size_t capacity_;
  std::atomic<std::size_t> in_use_{0};
  boost::asio::thread_pool workers_;
};

}  // namespace api
