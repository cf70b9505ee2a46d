// How sinks are treated: a throwing sink does not stop the others, sinks may
// call back into the interface, dealer sinks get their result once and none
// after DealerRelease.

#include "trading_fixture.h"

#include <atomic>
#include <stdexcept>

namespace sim::testing {
namespace {

// The call count is atomic because OnTick runs on a library thread while the test polls it. Every
// call throws after counting.
class throwing_ticks : public IMTTickSink {
 public:
  void OnTick(const MTAPISTR*, const MTTickShort&) override {
    ++calls;
    throw std::runtime_error("sink failure");
  }
  std::atomic<int> calls{0};
};

// Reads the account from inside the deal notification, as the gateway does.
class account_reading_deals : public IMTDealSink {
 public:
  // The interface is held by reference, so it must outlive the subscription.
  explicit account_reading_deals(IMTManagerAPI& api) : api_(api) {}
  void OnDealAdd(const IMTDeal* deal) override {
    owned<IMTAccount> account(api_.UserCreateAccount());
    // The balance is stored only when the read inside the notification succeeds. Otherwise it
    // stays 0.0 and the test's wait times out.
    if (api_.UserAccountRequest(deal->Login(), account.get()) == MT_RET_OK) balance = account->Balance();
  }
  std::atomic<double> balance{0.0};

 private:
  IMTManagerAPI& api_;
};

// Both fields are atomic because results arrive on a library thread while the test reads them.
class counting_dealer : public IMTDealerSink {
 public:
  void OnDealerResult(const IMTRequest* request) override {
    last_code = request->ResultRetcode();
    ++results;
  }
  std::atomic<int> results{0};
  std::atomic<MTAPIRES> last_code{0};
};

class sim_sinks : public trading_test {
 protected:
  // Sends a market buy for login 10001 on EURUSD as the manager. It checks that DealerSend
  // succeeds and writes the same id into both the request and `id`.
  std::uint32_t send_buy(IMTDealerSink* sink) {
    owned<IMTRequest> request(api().RequestCreate());
    request->Login(10001);
    request->SourceLogin(sim_manager::manager_login);
    request->Action(MT_TA_DEALER_POS_EXECUTE);
    request->Type(MT_OP_BUY);
    request->Symbol(u"EURUSD");
    request->VolumeExt(10000000);
    std::uint32_t id = 0;
    EXPECT_EQ(api().DealerSend(request.get(), sink, id), MT_RET_OK);
    EXPECT_EQ(request->ID(), id);
    return id;
  }
};

TEST_F(sim_sinks, a_throwing_sink_does_not_stop_the_others) {
  throwing_ticks thrower;
  tick_recorder recorder;
  ASSERT_EQ(api().TickSubscribe(&thrower), MT_RET_OK);
  ASSERT_EQ(api().TickSubscribe(&recorder), MT_RET_OK);
  control().price("EURUSD", 1.1, 1.1001);
  control().price("EURUSD", 1.1002, 1.1003);
  // Both sinks must see both ticks. This shows the recorder kept receiving ticks after the
  // thrower's exceptions.
  ASSERT_TRUE(wait_until([&] { return thrower.calls >= 2 && recorder.count() >= 2; }));
  EXPECT_EQ(dealer().market(10001, "EURUSD", MT_OP_BUY, 0.1).code, MT_RET_REQUEST_DONE);  // still delivering
  ASSERT_EQ(api().TickUnsubscribe(&recorder), MT_RET_OK);
  ASSERT_EQ(api().TickUnsubscribe(&thrower), MT_RET_OK);
}

TEST_F(sim_sinks, a_deal_sink_may_read_the_account_inside_its_notification) {
  account_reading_deals deals(api());
  ASSERT_EQ(api().DealSubscribe(&deals), MT_RET_OK);
  ASSERT_EQ(dealer().market(10001, "EURUSD", MT_OP_BUY, 1.0).code, MT_RET_REQUEST_DONE);
  ASSERT_TRUE(wait_until([&] { return deals.balance == 10000.0 - 3.5; }));
  ASSERT_EQ(api().DealUnsubscribe(&deals), MT_RET_OK);
}

TEST_F(sim_sinks, dealer_sinks_get_their_result_until_released) {
  counting_dealer sink;
  send_buy(&sink);
  ASSERT_TRUE(wait_until([&] { return sink.results == 1; }));
  EXPECT_EQ(sink.last_code, MT_RET_REQUEST_DONE);

  // Execution is held back by 200 ms, so the second request is still pending when its sink is
  // released.
  control().must({{"cmd", "delay"}, {"ms", 200}});
  const std::uint32_t late = send_buy(&sink);
  ASSERT_EQ(api().DealerRelease(&sink), MT_RET_OK);
  // The request itself is still answered to the request sinks.
  ASSERT_TRUE(wait_until([&] {
    owned<IMTPositionArray> positions(api().PositionCreateArray());
    return api().PositionGetByLogin(10001, positions.get()) == MT_RET_OK && positions->Total() == 2;
  }));
  // Two positions mean the late buy was executed even though its sink was released.
  EXPECT_NE(late, 0u);
  // This trade waits for its own result, which gives a late callback time to arrive. The count
  // still at 1 shows the released sink received none.
  EXPECT_EQ(dealer().market(10001, "EURUSD", MT_OP_BUY, 0.1).code, MT_RET_REQUEST_DONE);
  EXPECT_EQ(sink.results, 1);
}

}  // namespace
}  // namespace sim::testing
