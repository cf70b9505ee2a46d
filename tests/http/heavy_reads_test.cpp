// The heavy reads (charts, histories) run on the read pool, never on the I/O
// threads: light routes answer while every worker is held, a full pool
// refuses at once with 503, and the service stops cleanly with reads still
// queued. Workers are held by a gate that the test opens, so no test here
// depends on timing.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "http/read_pool.h"
#include "json/entity_json.h"
#include "support/wait_until.h"

namespace {

using korvex::test::http_reply;

constexpr std::uint64_t trader = 10001;
constexpr std::int64_t day_ms = 24 * 60 * 60 * 1000;

// Holds the workers that wait on it until it is opened; opens on
// destruction, so a failed test leaves no worker held.
class gate {
 public:
  ~gate() { open(); }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A day of synthetic bars, the same on every read.
std::string candles_target() {
  const std::int64_t past = now_ms() - 3 * day_ms;
  return "/v1/candles/EURUSD/history?from=" + std::to_string(past) + "&to=" + std::to_string(past + day_ms);
}

const std::string deals_target = "/v1/deals/history?from=0&to=1&offset=0&limit=10";

TEST(read_pool, refuses_beyond_its_bound_and_lets_go_of_every_job_when_it_ends) {
  auto held = std::make_shared<gate>();
  const auto token = std::make_shared<int>(0);
  {
    api::read_pool pool({1, 2});
    ASSERT_TRUE(pool.try_post([held] { held->wait(); }));
    EXPECT_TRUE(pool.try_post([token] {}));
    EXPECT_TRUE(pool.try_post([token] {}));
    EXPECT_FALSE(pool.try_post([token] {}));  // dropped at once
    EXPECT_EQ(pool.in_use(), 3u);
    EXPECT_EQ(token.use_count(), 3);
    held->open();
  }
  // Run or dropped unrun, no job outlives the pool.
  EXPECT_EQ(token.use_count(), 1);
}

TEST(read_pool, no_worker_count_of_zero) {
  // Zero workers would queue every read forever. The gate outlives the
  // pool, whose worker may still be inside open() when wait() returns.
  gate done;
  api::read_pool pool({0, 0});
  ASSERT_TRUE(pool.try_post([&done] { done.open(); }));
  done.wait();
}

class held_pool : public testing::Test {
 protected:
  // One worker, held by the gate, and room for one read to wait.
  held_pool() : pool_(std::make_shared<api::read_pool>(api::read_pool::bounds{1, 1})), gateway_(pool_) {
    EXPECT_TRUE(pool_->try_post([held = held_] { held->wait(); }));
  }
  // The pool ends with the routes, before the library they call goes.
  ~held_pool() override {
    held_->open();
    pool_.reset();
  }

  http_reply get(const std::string& target) const { return gateway_.request("GET", target, trader); }

  std::shared_ptr<gate> held_ = std::make_shared<gate>();
  std::shared_ptr<api::read_pool> pool_;
  test::gateway gateway_;
};

TEST_F(held_pool, light_routes_answer_while_heavy_reads_wait_and_a_full_pool_answers_503) {
  http_reply queued;
  std::jthread waiting([&] { queued = get(candles_target()); });
  ASSERT_TRUE(korvex::test::wait_until([&] { return pool_->in_use() == 2; }));

  // The I/O threads are free: light reads answer at once.
  EXPECT_EQ(get("/v1/ping").status, 204u);
  EXPECT_EQ(get("/v1/account").status, 200u);
  EXPECT_EQ(get("/v1/positions").status, 200u);

  // The pool is full: a heavy read is refused now, not queued.
  for (const std::string& target :
       {candles_target(), deals_target, std::string("/v1/orders/history?from=0&to=1&offset=0&limit=10")}) {
    SCOPED_TRACE(target);
    const http_reply busy = get(target);
    EXPECT_EQ(busy.status, 503u);
    EXPECT_EQ(busy.header("Retry-After"), "1");
    EXPECT_EQ(busy.header("Content-Type"), "application/json");
    EXPECT_EQ(busy.body, R"({"code":10024,"error":"Too many requests"})");
  }
  // A bad parameter is answered on the I/O thread, as before, full or not.
  EXPECT_EQ(get("/v1/candles/EURUSD/history?from=1").status, 400u);

  held_->open();
  waiting.join();
  EXPECT_EQ(queued.status, 200u);
  EXPECT_EQ(queued.header("Content-Type"), "application/json");
  EXPECT_FALSE(queued.body.empty());
  EXPECT_EQ(get(candles_target()).body, queued.body);
  EXPECT_EQ(get(deals_target).status, 200u);
}

TEST_F(held_pool, stopping_with_reads_queued_and_running_ends_cleanly) {
  std::atomic<int> refused{0};
  std::atomic<int> answered{0};
  std::vector<std::jthread> clients;
  for (int client = 0; client < 2; ++client) {
    clients.emplace_back([&] {
      try {
        (get(candles_target()).status == 503 ? refused : answered)++;
      } catch (const std::exception&) {
        // The connection closes with the server: no answer.
      }
    });
  }
  // The gate's job runs, one read waits, the other one is refused.
  ASSERT_TRUE(korvex::test::wait_until([&] { return pool_->in_use() == 2 && refused == 1; }));
  gateway_.stop();
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered, 0);
  // The read still waits for the held worker; it is run or dropped when the
  // fixture opens the gate and lets the pool end with the routes.
}

}  // namespace
