#pragma once
// Threads for work that blocks (a trade waits for the trade server), so
// that the web layer's few I/O threads never wait on it. Threads are made
// as work arrives, up to a maximum; work beyond them waits in a bounded
// queue.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace api {

class blocking_pool {
 public:
  // Runs exactly once: with `cancelled` false on a pool thread, or with
  // true on the stopping thread when the pool stops before it started.
  // Must not throw.
  using job = std::function<void(bool cancelled)>;

  blocking_pool(std::size_t max_threads, std::size_t max_queued);
  // Stops.
  ~blocking_pool();
  blocking_pool(const blocking_pool&) = delete;
  blocking_pool& operator=(const blocking_pool&) = delete;

  // False, with the job untouched, when the queue is full or the pool stops.
  bool post(job& work);

  // Refuses new jobs, lets running ones finish, cancels queued ones and
  // joins every thread. Later calls do nothing.
  void stop();

 private:
  void serve();

  const std::size_t max_threads_;
  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::once_flag stopped_;
};

}  // namespace api
