#pragma once
// Threads for work that blocks (a trade waits for the trade server), so
// that the web layer's few I/O threads never wait on it. Threads are made
// as work arrives, up to a maximum; work beyond them waits in a bounded
// queue.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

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
  // joins every thread. Later calls do nothing. A job may drop the last
  // owner of the pool itself: its own thread then ends on its own after the
  // job instead of being joined.
  void stop();

 private:
  struct shared_state;
  static void serve(const std::shared_ptr<shared_state>& state);

  std::shared_ptr<shared_state> state_;
  std::once_flag stopped_;
};

}  // namespace api
