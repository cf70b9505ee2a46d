#include "http/blocking_pool.h"

#include <system_error>

namespace api {

blocking_pool::blocking_pool(std::size_t max_threads, std::size_t max_queued)
    : max_threads_(max_threads), max_queued_(max_queued) {}

blocking_pool::~blocking_pool() { stop(); }

void blocking_pool::stop() {
  std::call_once(stopped_, [this] {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // Neither threads nor jobs are added once stopping_ is set.
    for (auto& thread : threads_) thread.join();
    for (auto& work : queue_) work(true);
    queue_.clear();
  });
}

bool blocking_pool::post(job& work) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= max_queued_) return false;
    queue_.push_back(std::move(work));
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        // Out of threads: the ones there are will get to it, if any.
        if (threads_.empty()) {
          work = std::move(queue_.back());
          queue_.pop_back();
          return false;
        }
      }
    }
  }
  wake_.notify_one();
  return true;
}

void blocking_pool::serve() {
  for (;;) {
    job work;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work(false);
  }
}

}  // namespace api
