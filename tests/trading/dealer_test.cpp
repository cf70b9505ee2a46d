// The dealer round trip against a scripted library: the verdict reaches the
// waiting sender whenever it comes (even before DealerSend has returned),
// only once, only for the manager's own requests, and never later than the
// time-out.

#include "mt5/dealer_requests.h"
#include "mt5/errors.h"

#include "scripted_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvex {
namespace {

using ::testing::_;
using testing::expect_refused;
using ::testing::Invoke;
using testing::manager_login;

// on_send's DealerSend hands back this id, so notifications under it target the pending request.
// result_ticket is what a successful send must return.
constexpr std::uint32_t request_id = 41;
constexpr std::uint64_t result_ticket = 5550123;

// Threads started by on_send are joined in the destructor body, before scripted is destroyed, so
// no notification outlives the session.
struct dealer : ::testing::Test {
  dealer() {
    // A lost verdict shows as a failure after this long, not as a hang.
    scripted.session().set_request_timeout(std::chrono::seconds(20));
  }
  ~dealer() override {
    for (auto& thread : library_threads) thread.join();
  }

  // The request lives on the stack and the shared_ptr's deleter does nothing, so send_request must
  // not keep it past its return.
  std::uint64_t send() {
    testing::recording_request request;
    return scripted.session().send_request(std::shared_ptr<IMTRequest>(&request, [](IMTRequest*) {}));
  }

  // DealerSend takes the request under `request_id` and runs `answer` with
  // it, before it returns or on another thread afterwards.
  void on_send(std::function<void()> answer, bool before_return) {
    // A later ON_CALL takes precedence over an earlier one, so each on_send sets the behaviour for
    // the sends that follow it.
    ON_CALL(scripted.fake, DealerSend(_, _, _))
        .WillByDefault(Invoke([this, answer, before_return](IMTRequest*, IMTDealerSink*, std::uint32_t& id) {
          // The id is filled before answer runs, like a library that delivers the verdict before
          // DealerSend has returned.
          id = request_id;
          if (before_return) {
            answer();
          } else {
            library_threads.emplace_back(answer);
          }
          return MT_RET_OK;
        }));
  }

  testing::scripted_session scripted;
  std::vector<std::thread> library_threads;
};

struct verdict_case {
  MTAPIRES code;
  bool success;
  const char* message;  // of a failure
};

// Every success code gives the ticket; any other code fails with its text.
const verdict_case verdicts[] = {
    {0, true, ""},
    {10001, true, ""},
    {10002, true, ""},
    {10003, true, ""},
    {10008, true, ""},
    {10009, true, ""},
    {10010, true, ""},
    {10019, false, "No money"},
    {10006, false, "Request rejected"},
    {10004, false, "Requote"},
    {1, false, "OK/None"},
};

TEST_F(dealer, every_verdict_reaches_the_sender_before_or_after_the_send_returned) {
  // Each table row runs twice: once with the verdict delivered inside DealerSend and once from a
  // separate thread afterwards. SCOPED_TRACE labels failures with the code and the mode.
  for (const bool before_return : {true, false}) {
    for (const verdict_case& verdict : verdicts) {
      SCOPED_TRACE(std::to_string(verdict.code) + (before_return ? " inside DealerSend" : " afterwards"));
      on_send([this, verdict] { scripted.notify(request_id, verdict.code, result_ticket); }, before_return);
      if (verdict.success) {
        EXPECT_EQ(send(), result_ticket);
        continue;
      }
      expect_refused([this] { send(); }, verdict.code, verdict.message);
    }
  }
}

// Three verdicts arrive for the same id. The first decides the ticket, and the later reject and
// second done must neither change the result nor leak into the next iteration.
TEST_F(dealer, only_the_first_verdict_of_a_request_counts_and_repeats_are_harmless) {
  for (const bool before_return : {true, false}) {
    on_send(
        [this] {
          scripted.notify(request_id, MT_RET_REQUEST_DONE, result_ticket);
          scripted.notify(request_id, MT_RET_REQUEST_REJECT, 1);
          scripted.notify(request_id, MT_RET_REQUEST_DONE, 2);
        },
        before_return);
    EXPECT_EQ(send(), result_ticket);
  }
  // After the sender has gone, a late repeat finds nobody.
  for (auto& thread : library_threads) thread.join();
  library_threads.clear();
  // No sender is waiting now, so this verdict must simply be dropped without throwing or crashing.
  scripted.notify(request_id, MT_RET_REQUEST_DONE, 3);
}

TEST_F(dealer, requests_of_other_managers_and_unknown_ids_are_ignored) {
  // This verdict has no waiter. The loop below proves it is dropped, because a kept verdict would
  // give the first send ticket 1 instead of result_ticket.
  scripted.notify(request_id, MT_RET_REQUEST_DONE, 1);  // nobody sends anything yet
  for (const bool before_return : {true, false}) {
    on_send(
        [this] {
          // Same id under another manager's login, then another id for this manager: both must be
          // ignored, so only the third notification decides.
          scripted.notify(request_id, MT_RET_REQUEST_REJECT, 1, manager_login + 1);
          scripted.notify(request_id + 1, MT_RET_REQUEST_REJECT, 2);
          scripted.notify(request_id, MT_RET_REQUEST_DONE, result_ticket);
        },
        before_return);
    EXPECT_EQ(send(), result_ticket);
  }
}

TEST_F(dealer, a_refused_send_fails_at_once_and_leaves_nothing_waiting) {
  // WillOnce sets the expected call count to one, so a second DealerSend call would also fail the
  // test.
  EXPECT_CALL(scripted.fake, DealerSend(_, _, _)).WillOnce(::testing::Return(MT_RET_ERR_PARAMS));
  expect_refused([this] { send(); }, 3, "Invalid parameters");
}

TEST_F(dealer, a_request_without_verdict_times_out_and_a_late_verdict_finds_nobody) {
  // With a 50 ms timeout and an answer that never notifies, the send times out. The notify right
  // after it must find no waiter.
  scripted.session().set_request_timeout(std::chrono::milliseconds(50));
  on_send([] {}, true);
  expect_refused([this] { send(); }, 10012, "Request timeout");
  scripted.notify(request_id, MT_RET_REQUEST_DONE, result_ticket);

  // The id is free again for the next request.
  scripted.session().set_request_timeout(std::chrono::seconds(20));
  // The same id again, answered from another thread, must yield the new ticket. This shows the
  // timed-out entry was removed.
  on_send([this] { scripted.notify(request_id, MT_RET_REQUEST_DONE, 7); }, false);
  EXPECT_EQ(send(), 7u);
}

// The outcomes that handlers of requests sent without waiting took.
struct verdict_log {
  // Handlers may run on other threads, so appends and reads take the mutex, and outcomes() returns
  // a copy.
  dealer_requests::verdict_handler handler() {
    return [this](MTAPIRES code, std::uint64_t ticket) {
      const std::lock_guard lock(mutex);
      taken.push_back({code, ticket});
    };
  }
  std::vector<std::pair<MTAPIRES, std::uint64_t>> outcomes() {
    const std::lock_guard lock(mutex);
    return taken;
  }

  std::mutex mutex;
  std::vector<std::pair<MTAPIRES, std::uint64_t>> taken;
};

// submit returns without waiting for a verdict. Verdicts then arrive out of order, with id 2
// twice. Handlers run in arrival order and the repeat for id 2 is dropped, giving done 20, no
// money 0 and placed 30.
TEST(dealer_without_waiting, the_first_verdict_runs_the_handler_once_and_no_thread_waits) {
  dealer_requests requests;
  verdict_log log;
  for (std::uint32_t id = 1; id <= 3; ++id) {
    requests.submit(
        [id](std::uint32_t& sent) {
          sent = id;
          return MT_RET_OK;
        },
        log.handler());
  }
  EXPECT_TRUE(log.outcomes().empty());
  requests.answer(2, MT_RET_REQUEST_DONE, 20);
  requests.answer(2, MT_RET_REQUEST_REJECT, 21);
  requests.answer(1, MT_RET_REQUEST_NO_MONEY, 0);
  requests.answer(3, MT_RET_REQUEST_PLACED, 30);
  using outcome = std::pair<MTAPIRES, std::uint64_t>;
  EXPECT_EQ(log.outcomes(), (std::vector<outcome>{
                                {MT_RET_REQUEST_DONE, 20}, {MT_RET_REQUEST_NO_MONEY, 0}, {MT_RET_REQUEST_PLACED, 30}}));
}

TEST(dealer_without_waiting, a_refused_send_throws_and_never_runs_the_handler) {
  dealer_requests requests;
  verdict_log log;
  expect_refused([&] { requests.submit([](std::uint32_t&) { return MT_RET_ERR_PARAMS; }, log.handler()); }, 3,
                 "Invalid parameters");
  // An exception from the send callback propagates unchanged (here an int), and no handler is left
  // registered.
  EXPECT_THROW(requests.submit([](std::uint32_t&) -> MTAPIRES { throw 42; }, log.handler()), int);
  EXPECT_TRUE(log.outcomes().empty());
}

TEST(dealer_without_waiting, stopping_answers_every_waiting_request_and_refuses_new_ones) {
  dealer_requests requests;
  verdict_log log;
  std::atomic<std::uint32_t> next_id{0};
  const auto send = [&](std::uint32_t& id) {
    id = ++next_id;
    return MT_RET_OK;
  };
  // The three requests take ids 1 to 3; the blocked exchange below takes id 4.
  for (int count = 0; count < 3; ++count) requests.submit(send, log.handler());
  // A blocked sender is answered too.
  std::thread blocked([&] { expect_refused([&] { requests.exchange(send); }, 15, "Server shutdown in progress"); });
  // Whether the blocked sender has sent yet or not, stopping answers it.
  while (next_id < 4) std::this_thread::yield();
  // stop() answers the three submitted requests and the blocked exchange with the shutdown code
  // that the test expects.
  requests.stop();
  blocked.join();
  using outcome = std::pair<MTAPIRES, std::uint64_t>;
  EXPECT_EQ(log.outcomes(), (std::vector<outcome>(3, {15, 0})));

  // A verdict for an already answered id is ignored. After stop, submit refuses before calling
  // send, which is why next_id stays at 4.
  requests.answer(1, MT_RET_REQUEST_DONE, 10);
  expect_refused([&] { requests.submit(send, log.handler()); }, 15, "Server shutdown in progress");
  EXPECT_EQ(next_id, 4u);
  EXPECT_EQ(log.outcomes().size(), 3u);
}

// With a 1 ms timeout the done handler gets the time-out first. The late handler then gets the
// first late verdict (10) but not the repeat (11).
TEST(dealer_without_waiting, a_late_verdict_reaches_the_late_handler_once_and_only_after_a_time_out) {
  dealer_requests requests(std::chrono::milliseconds(1));
  verdict_log done;
  verdict_log late;
  const auto send_as = [](std::uint32_t id) {
    return [id](std::uint32_t& sent) {
      sent = id;
      return MT_RET_OK;
    };
  };
  requests.submit(send_as(1), done.handler(), late.handler());
  while (done.outcomes().empty()) std::this_thread::yield();
  requests.answer(1, MT_RET_REQUEST_DONE, 10);
  requests.answer(1, MT_RET_REQUEST_DONE, 11);
  using outcome = std::pair<MTAPIRES, std::uint64_t>;
  EXPECT_EQ(done.outcomes(), (std::vector<outcome>{{MT_RET_REQUEST_TIMEOUT, 0}}));
  EXPECT_EQ(late.outcomes(), (std::vector<outcome>{{MT_RET_REQUEST_DONE, 10}}));

  // A verdict in time never reaches the late handler; nor does one for an id
  // that a later request took over.
  requests.set_timeout(std::chrono::seconds(20));
  // Request 2 is answered within 20 s, so only done sees it. Request 3 times out, then a new
  // request reuses id 3 without a late handler. Its verdict (30) goes to done as a timely answer,
  // and late stays at one entry.
  requests.submit(send_as(2), done.handler(), late.handler());
  requests.answer(2, MT_RET_REQUEST_DONE, 20);
  requests.set_timeout(std::chrono::milliseconds(1));
  requests.submit(send_as(3), done.handler(), late.handler());
  while (done.outcomes().size() < 3) std::this_thread::yield();
  requests.set_timeout(std::chrono::seconds(20));
  requests.submit(send_as(3), done.handler());
  requests.answer(3, MT_RET_REQUEST_DONE, 30);
  EXPECT_EQ(late.outcomes().size(), 1u);
  EXPECT_EQ(done.outcomes().back(), (outcome{MT_RET_REQUEST_DONE, 30}));
}

// 8 senders × 40 requests = 320 sends. Each DealerSend takes a fresh id, stores it in the request
// and answers with ticket id × 10, so a sender receiving another sender's verdict shows up as a
// mismatch.
TEST_F(dealer, concurrent_senders_each_get_their_own_verdict) {
  constexpr int senders = 8;
  constexpr int requests_each = 40;
  std::atomic<std::uint32_t> next_id{1};
  // Guards library_threads, because DealerSend runs on eight sender threads at once.
  std::mutex library_lock;
  ON_CALL(scripted.fake, DealerSend(_, _, _))
      .WillByDefault(Invoke([&](IMTRequest* request, IMTDealerSink*, std::uint32_t& id) {
        id = next_id++;
        const std::uint32_t sent = id;
        // Storing the id in the request lets the sender compute the ticket it should receive.
        request->ID(sent);
        // Every third verdict comes before DealerSend returns.
        if (sent % 3 == 0) {
          scripted.notify(sent, MT_RET_REQUEST_DONE, sent * 10ull);
        } else {
          const std::lock_guard lock(library_lock);
          library_threads.emplace_back([this, sent] { scripted.notify(sent, MT_RET_REQUEST_DONE, sent * 10ull); });
        }
        return MT_RET_OK;
      }));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int sender = 0; sender < senders; ++sender) {
    threads.emplace_back([&] {
      for (int count = 0; count < requests_each; ++count) {
        testing::recording_request request;
        const std::uint64_t ticket =
            scripted.session().send_request(std::shared_ptr<IMTRequest>(&request, [](IMTRequest*) {}));
        if (ticket != request.ID() * 10ull) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  // next_id started at 1, so next_id − 1 counts the DealerSend calls. A count of 320 means no send
  // was skipped or repeated.
  EXPECT_EQ(next_id - 1, static_cast<std::uint32_t>(senders * requests_each));
}

}  // namespace
}  // namespace korvex
