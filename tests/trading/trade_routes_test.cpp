// The trading routes over a scripted library: a trade's answer waits for
// the verdict without holding any thread, and is completed by the verdict,
// by its time-out or by the end of the session, once; the bounds on trades
// in flight keep one account from taking every slot; anything a trade
// throws ends in an answer.

#include "http/http_context.h"
#include "http/trading_routes.h"
#include "idempotency/memory_idempotency_store.h"
#include "web/completion.h"

#include "../mt5/simulator_fixture.h"
#include "scripted_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace korvex {
namespace {

using ::testing::_;
using ::testing::Invoke;

constexpr std::uint64_t alice = 10001;
constexpr std::uint64_t bruno = 10002;
constexpr std::uint64_t chloe = 10003;
constexpr std::uint64_t closing_ticket = 9001;
// Only a lost answer waits this long; it shows as a failure, not a hang.
constexpr std::chrono::seconds lost_answer{60};

// Hands the test's own completion to the response when its handler defers.
class given_completion final : public web::detail::completion_source {
 public:
  explicit given_completion(std::shared_ptr<web::detail::completion> made) : made_(std::move(made)) {}
  std::shared_ptr<web::detail::completion> make_completion() override { return made_; }
  // Only middleware holds a request; a route never asks for this.
  std::shared_ptr<web::detail::completion> make_resumption() override { return made_; }

 private:
  std::shared_ptr<web::detail::completion> made_;
};

// One DELETE /v1/positions/<ticket> and its deferred answer.
class trade_call {
 public:
  trade_call(const web::handler& close_position, std::uint64_t login, std::uint64_t ticket,
             const std::string& idempotency_key = {}) {
    auto answer = std::make_shared<std::promise<web::response>>();
    answered_ = answer->get_future().share();
    boost::beast::http::fields headers;
    if (!idempotency_key.empty()) headers.set("Idempotency-Key", idempotency_key);
    web::request req(web::method::del, "/v1/positions/" + std::to_string(ticket), std::move(headers), {});
    req.context<api::http_context::context>().login = login;
    req.set_params({static_cast<std::int64_t>(ticket)});
    given_completion source(std::make_shared<web::detail::completion>(
        [answer](web::response done) { answer->set_value(std::move(done)); }));
    web::response res;
    res.attach_completion_source(&source);
    close_position(req, res);
    if (!res.deferred()) throw std::logic_error("a trade route answered without deferring");
  }

  bool answered() const { return answered_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Waits for the answer.
  const web::response& answer() {
    if (answered_.wait_for(lost_answer) != std::future_status::ready) throw std::runtime_error("no answer came");
    return answered_.get();
  }

 private:
  std::shared_future<web::response> answered_;
};

// The error body's code, or -1 when the answer has none.
long long code_of(const web::response& answer) {
  if (answer.body().empty()) return -1;
  return nlohmann::json::parse(answer.body()).at("code").get<long long>();
}

class trade_routes : public testing::simulator_suite<testing::loaded_simulator> {
 protected:
  trade_routes() {
    auto& fake = scripted->fake;
    ON_CALL(fake, PositionCreate()).WillByDefault(Invoke([] { return api().PositionCreate(); }));
    ON_CALL(fake, RequestCreate()).WillByDefault(Invoke([this] { return &requests.emplace_back(); }));
    ON_CALL(fake, PositionGetByTicket(_, _)).WillByDefault([](std::uint64_t ticket, IMTPosition* position) {
      // Each test trades with its own account's positions: the ticket's
      // thousands are the owner.
      position->Position(ticket);
      position->Login(10000 + ticket / 1000);
      position->Symbol(u"EURUSD");
      position->Digits(5);
      position->Action(MT_POSITION_BUY);
      position->VolumeExt(1000000);
      return MT_RET_OK;
    });
    // Takes every request and answers none: the test gives the verdicts.
    ON_CALL(fake, DealerSend(_, _, _)).WillByDefault([this](IMTRequest*, IMTDealerSink*, std::uint32_t& id) {
      id = ++sent;
      return MT_RET_OK;
    });
    use_keys({});
  }

  void use_limits(api::trade_limits limits) {
    handlers.reset();
    handlers = api::make_trading_handlers(scripted->shared_session(), keys, limits);
  }

  // The keys of keyed trades, kept by the test's clock.
  void use_keys(api::memory_idempotency_store::bounds bounds) {
    keys = std::make_shared<api::memory_idempotency_store>(
        api::idempotency_times{.running = std::chrono::seconds(31), .late_window = std::chrono::seconds(600)}, bounds,
        [this] { return now; });
    use_limits({});
  }

  // A close of one of the account's positions.
  std::unique_ptr<trade_call> close(std::uint64_t login) {
    return std::make_unique<trade_call>(handlers->close_position, login, (login - 10000) * 1000 + ++positions);
  }

  // A close of `ticket` with an Idempotency-Key.
  std::unique_ptr<trade_call> close_keyed(std::uint64_t ticket, const std::string& key) {
    return std::make_unique<trade_call>(handlers->close_position, alice, ticket, key);
  }

  std::optional<testing::scripted_session> scripted{std::in_place};
  std::deque<testing::recording_request> requests;
  std::uint32_t sent = 0;
  std::uint64_t positions = 0;
  std::optional<api::trading_handlers> handlers;
  api::memory_idempotency_store::clock::time_point now{std::chrono::hours(1)};
  std::shared_ptr<api::idempotency_store> keys;
};

TEST_F(trade_routes, the_verdict_completes_the_answer_once) {
  struct verdict_case {
    MTAPIRES code;
    unsigned status;
    const char* body;
  };
  const verdict_case cases[] = {
      {MT_RET_REQUEST_DONE, 200, R"({"order_id":9001})"},
      {MT_RET_REQUEST_NO_MONEY, 400, R"({"code":10019,"error":"No money"})"},
  };
  for (const verdict_case& verdict : cases) {
    SCOPED_TRACE(verdict.code);
    auto trade = close(alice);
    EXPECT_FALSE(trade->answered());
    scripted->notify(sent, verdict.code, closing_ticket);
    // A repeat of the verdict changes nothing.
    scripted->notify(sent, MT_RET_REQUEST_REJECT, 1);
    EXPECT_EQ(trade->answer().status(), static_cast<int>(verdict.status));
    EXPECT_EQ(trade->answer().body(), verdict.body);
  }
}

TEST_F(trade_routes, a_trade_without_verdict_times_out_and_a_late_verdict_is_ignored) {
  scripted->session().set_request_timeout(std::chrono::milliseconds(1));
  auto trade = close(alice);
  EXPECT_EQ(code_of(trade->answer()), MT_RET_REQUEST_TIMEOUT);
  EXPECT_EQ(trade->answer().status(), 400);
  scripted->notify(sent, MT_RET_REQUEST_DONE, closing_ticket);
  EXPECT_EQ(code_of(trade->answer()), MT_RET_REQUEST_TIMEOUT);
}

TEST_F(trade_routes, trades_in_flight_when_the_session_ends_are_answered) {
  std::vector<std::unique_ptr<trade_call>> trades;
  for (const std::uint64_t login : {alice, alice, bruno}) trades.push_back(close(login));
  for (const auto& trade : trades) EXPECT_FALSE(trade->answered());
  handlers.reset();
  scripted.reset();
  for (const auto& trade : trades) {
    EXPECT_EQ(trade->answer().status(), 400);
    EXPECT_EQ(trade->answer().body(), R"({"code":15,"error":"Server shutdown in progress"})");
  }
}

TEST_F(trade_routes, one_account_cannot_take_every_slot) {
  use_limits({.in_flight = 3, .in_flight_per_login = 2});
  auto first = close(alice);
  auto second = close(alice);
  // Alice has her two; the third is refused without being sent.
  auto third = close(alice);
  EXPECT_EQ(code_of(third->answer()), 10024);
  EXPECT_EQ(sent, 2u);
  // Bruno takes the last slot; then nobody gets one.
  auto bruno_trade = close(bruno);
  auto chloe_trade = close(chloe);
  EXPECT_EQ(code_of(chloe_trade->answer()), 10024);
  EXPECT_EQ(sent, 3u);

  // An answered trade gives its slot back at once.
  scripted->notify(1, MT_RET_REQUEST_DONE, closing_ticket);
  EXPECT_EQ(first->answer().status(), 200);
  auto again = close(alice);
  EXPECT_FALSE(again->answered());
  EXPECT_EQ(sent, 4u);
}

TEST_F(trade_routes, anything_thrown_inside_a_trade_answers_500_and_frees_its_slot) {
  use_limits({.in_flight = 1, .in_flight_per_login = 1});
  struct odd_failure {};
  auto& fake = scripted->fake;
  // A foreign library may throw what it likes, while reading or sending.
  const std::function<void()> failures[] = {
      [&] { EXPECT_CALL(fake, PositionGetByTicket(_, _)).WillOnce(Invoke([](auto, auto) -> MTAPIRES { throw 42; })); },
      [&] {
        EXPECT_CALL(fake, DealerSend(_, _, _)).WillOnce(Invoke([](auto, auto, auto&) -> MTAPIRES {
          throw odd_failure{};
        }));
      },
      [&] {
        EXPECT_CALL(fake, DealerSend(_, _, _)).WillOnce(Invoke([](auto, auto, auto&) -> MTAPIRES {
          throw std::runtime_error("library");
        }));
      },
  };
  for (const auto& fail : failures) {
    fail();
    auto trade = close(alice);
    EXPECT_EQ(trade->answer().status(), 500);
    EXPECT_TRUE(trade->answer().body().empty());
    ::testing::Mock::VerifyAndClearExpectations(&fake);
  }
  // The one slot is free again.
  EXPECT_EQ(sent, 0u);
  auto trade = close(alice);
  EXPECT_FALSE(trade->answered());
  EXPECT_EQ(sent, 1u);
}

// The error body's message.
TEST_F(trade_routes, a_keyed_trade_in_flight_when_the_session_ends_is_left_unknown_not_final) {
  auto first = close_keyed(1010, "shut-1");
  handlers.reset();
  scripted.emplace();
  use_limits({});
  EXPECT_EQ(code_of(first->answer()), 15);
  // The trade server may still carry it out: a repeat waits, never gets the
  // shutdown as the outcome, and in the end hears that nobody knows.
  auto repeat = close_keyed(1010, "shut-1");
  EXPECT_EQ(repeat->answer().status(), 409);
  now += std::chrono::seconds(31) + std::chrono::minutes(10);
  auto last = close_keyed(1010, "shut-1");
  EXPECT_EQ(code_of(last->answer()), MT_RET_REQUEST_TIMEOUT);
  EXPECT_EQ(last->answer().header("Idempotent-Replayed"), "true");
}

std::string message_of(const web::response& answer) {
  return nlohmann::json::parse(answer.body()).at("error").get<std::string>();
}

TEST_F(trade_routes, a_repeat_while_the_first_runs_comes_back_when_the_first_must_have_ended_then_gets_the_replay) {
  auto first = close_keyed(1001, "close-1");
  now += std::chrono::milliseconds(1250);
  auto repeat = close_keyed(1001, "close-1");
  // 29.75 s of the first's 31 s are left: a client that obeys must not come
  // back a moment before they are over.
  EXPECT_EQ(repeat->answer().status(), 409);
  EXPECT_EQ(repeat->answer().header("Retry-After"), "30");
  EXPECT_EQ(message_of(repeat->answer()), "Idempotency-Key is in use by a request in progress");
  EXPECT_EQ(sent, 1u);

  scripted->notify(1, MT_RET_REQUEST_DONE, closing_ticket);
  EXPECT_EQ(first->answer().status(), 200);
  EXPECT_FALSE(first->answer().has_header("Idempotent-Replayed"));
  auto again = close_keyed(1001, "close-1");
  EXPECT_EQ(again->answer().status(), 200);
  EXPECT_EQ(again->answer().body(), first->answer().body());
  EXPECT_EQ(again->answer().header("Idempotent-Replayed"), "true");
  EXPECT_EQ(sent, 1u);
}

TEST_F(trade_routes, a_repeat_after_a_time_out_comes_back_until_the_late_verdict_and_then_gets_it) {
  scripted->session().set_request_timeout(std::chrono::milliseconds(1));
  auto first = close_keyed(1002, "close-2");
  EXPECT_EQ(code_of(first->answer()), MT_RET_REQUEST_TIMEOUT);
  auto repeat = close_keyed(1002, "close-2");
  EXPECT_EQ(repeat->answer().status(), 409);
  EXPECT_EQ(repeat->answer().header("Retry-After"), "600");
  EXPECT_EQ(message_of(repeat->answer()), "Idempotency-Key: the outcome of its request is not known yet");

  scripted->notify(1, MT_RET_REQUEST_DONE, closing_ticket);
  auto again = close_keyed(1002, "close-2");
  EXPECT_EQ(again->answer().status(), 200);
  EXPECT_EQ(again->answer().body(), R"({"order_id":9001})");
  EXPECT_EQ(sent, 1u);
}

TEST_F(trade_routes, trades_that_time_out_one_after_the_other_each_keep_their_late_verdict) {
  scripted->session().set_request_timeout(std::chrono::milliseconds(1));
  const std::uint64_t tickets[] = {1003, 1004, 1005};
  for (const std::uint64_t ticket : tickets) {
    EXPECT_EQ(code_of(close_keyed(ticket, "late-" + std::to_string(ticket))->answer()), MT_RET_REQUEST_TIMEOUT);
  }
  // The verdicts come late, in another order than the requests went.
  for (const std::uint32_t id : {2u, 3u, 1u}) scripted->notify(id, MT_RET_REQUEST_DONE, 7000 + id);
  for (std::uint32_t id = 1; id <= 3; ++id) {
    auto again = close_keyed(tickets[id - 1], "late-" + std::to_string(tickets[id - 1]));
    EXPECT_EQ(again->answer().body(), R"({"order_id":)" + std::to_string(7000 + id) + "}") << id;
  }
  EXPECT_EQ(sent, 3u);
}

TEST_F(trade_routes, a_store_full_of_keys_in_progress_refuses_a_keyed_trade_503_and_sends_nothing) {
  use_keys({.per_login = 2, .total = 100});
  auto first = close_keyed(1006, "a");
  auto second = close_keyed(1007, "b");
  now += std::chrono::milliseconds(500);
  auto refused = close_keyed(1008, "c");
  EXPECT_EQ(refused->answer().status(), 503);
  EXPECT_EQ(refused->answer().header("Retry-After"), "31");
  EXPECT_EQ(code_of(refused->answer()), 10024);
  EXPECT_EQ(sent, 2u);
  // Trades without a key go on.
  auto unkeyed = close(alice);
  EXPECT_EQ(sent, 3u);
}

}  // namespace
}  // namespace korvex
