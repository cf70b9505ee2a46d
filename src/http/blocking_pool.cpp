#include "http/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

namespace api {

// Held by the pool and by each of its threads, so that a thread outlives
// nothing it uses, even when a job destroys the pool.
struct blocking_pool::shared_state {
  std::size_t max_threads;
  std::size_t max_queued;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<job> queue;
  std::vector<std::thread> threads;
  std::size_t idle = 0;
  bool stopping = false;
};

blocking_pool::blocking_pool(std::size_t max_threads, std::size_t max_queued)
    : state_(std::make_shared<shared_state>()) {
  state_->max_threads = max_threads;
  state_->max_queued = max_queued;
}

blocking_pool::~blocking_pool() { stop(); }

void blocking_pool::stop() {
  std::call_once(stopped_, [this] {
    {
      const std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    state_->wake.notify_all();
    // Neither threads nor jobs are added once stopping is set.
    for (auto& thread : state_->threads) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
    for (auto& work : state_->queue) work(true);
    state_->queue.clear();
  });
}

bool blocking_pool::post(job& work) {
  shared_state& state = *state_;
  {
    const std::lock_guard lock(state.mutex);
    if (state.stopping || state.queue.size() >= state.max_queued) return false;
    state.queue.push_back(std::move(work));
    if (state.queue.size() > state.idle && state.threads.size() < state.max_threads) {
      try {
        state.threads.emplace_back([held = state_] { serve(held); });
      } catch (const std::system_error&) {
        // Out of threads: the ones there are will get to it, if any.
        if (state.threads.empty()) {
          work = std::move(state.queue.back());
          state.queue.pop_back();
          return false;
        }
      }
    }
  }
  state.wake.notify_one();
  return true;
}

void blocking_pool::serve(const std::shared_ptr<shared_state>& state) {
  for (;;) {
    job work;
    {
      std::unique_lock lock(state->mutex);
      ++state->idle;
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      --state->idle;
      if (state->stopping) return;
      work = std::move(state->queue.front());
      state->queue.pop_front();
    }
    work(false);
  }
}

}  // namespace api
