// The pool that runs blocking trades: bounded in threads and queue, and a
// clean stop that finishes what runs and cancels what waits.

#include "http/blocking_pool.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <mutex>

namespace api {
namespace {

using korvex::test::wait_until;

// Jobs that block until the test opens the gate.
class gate {
 public:
  blocking_pool::job job() {
    return [this](bool cancelled) {
      if (cancelled) {
        ++cancelled_;
        return;
      }
      std::unique_lock lock(mutex_);
      ++running_;
      busiest_ = std::max(busiest_, running_);
      opened_.wait(lock, [this] { return open_; });
      --running_;
      ++finished_;
    };
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  int running() {
    const std::lock_guard lock(mutex_);
    return running_;
  }
  int busiest() {
    const std::lock_guard lock(mutex_);
    return busiest_;
  }
  int finished() {
    const std::lock_guard lock(mutex_);
    return finished_;
  }
  int cancelled() const { return cancelled_; }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int running_ = 0;
  int busiest_ = 0;
  int finished_ = 0;
  std::atomic<int> cancelled_{0};
};

bool post(blocking_pool& pool, gate& jobs) {
  auto job = jobs.job();
  return pool.post(job);
}

TEST(blocking_pool, runs_jobs_on_at_most_its_threads_and_queues_the_rest) {
  gate jobs;
  {
    blocking_pool pool(3, 100);
    for (int count = 0; count < 10; ++count) ASSERT_TRUE(post(pool, jobs));
    ASSERT_TRUE(wait_until([&] { return jobs.running() == 3; }));
    jobs.open();
    ASSERT_TRUE(wait_until([&] { return jobs.finished() == 10; }));
  }
  EXPECT_EQ(jobs.busiest(), 3);
  EXPECT_EQ(jobs.cancelled(), 0);
}

TEST(blocking_pool, a_full_queue_refuses_and_leaves_the_job_with_the_caller) {
  gate jobs;
  blocking_pool pool(1, 2);
  ASSERT_TRUE(post(pool, jobs));
  ASSERT_TRUE(wait_until([&] { return jobs.running() == 1; }));
  ASSERT_TRUE(post(pool, jobs));
  ASSERT_TRUE(post(pool, jobs));
  bool refused_ran = false;
  blocking_pool::job refused = [&](bool) { refused_ran = true; };
  EXPECT_FALSE(pool.post(refused));
  ASSERT_TRUE(refused);
  refused(false);
  EXPECT_TRUE(refused_ran);
  jobs.open();
  ASSERT_TRUE(wait_until([&] { return jobs.finished() == 3; }));
}

TEST(blocking_pool, stopping_finishes_running_jobs_and_cancels_queued_ones) {
  gate jobs;
  blocking_pool pool(2, 1000000);
  for (int count = 0; count < 5; ++count) ASSERT_TRUE(post(pool, jobs));
  ASSERT_TRUE(wait_until([&] { return jobs.running() == 2; }));
  std::thread stopper([&] { pool.stop(); });
  // Once the pool refuses work, the queued jobs will not start any more.
  // Probes taken before that wait in the queue like the rest.
  gate probes;
  ASSERT_TRUE(wait_until([&] { return !post(pool, probes); }));
  jobs.open();
  stopper.join();
  EXPECT_EQ(jobs.finished(), 2);
  EXPECT_EQ(jobs.cancelled(), 3);
  EXPECT_EQ(probes.finished(), 0);
  pool.stop();
  EXPECT_EQ(jobs.cancelled(), 3);
}

TEST(blocking_pool, a_job_may_drop_the_last_owner_of_its_pool) {
  // As when a finished trade lets go of the stopped server that owns the
  // pool: the pool then stops on its own thread.
  auto pool = std::make_shared<blocking_pool>(2, 10);
  std::atomic<bool> released{false};
  std::atomic<bool> dropped{false};
  blocking_pool::job job = [owner = pool, &released, &dropped](bool) mutable {
    wait_until([&] { return released.load(); });
    owner.reset();
    dropped = true;
  };
  ASSERT_TRUE(pool->post(job));
  pool.reset();
  released = true;
  EXPECT_TRUE(wait_until([&] { return dropped.load(); }));
}

}  // namespace
}  // namespace api
