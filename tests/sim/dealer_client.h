/*
 * Sends dealer requests as the manager and waits for their results. The client subscribes itself
 * as a request sink on construction and unsubscribes on destruction. send fills an IMTRequest from
 * trade_fields, calls DealerSend and polls results_ for the returned id. OnRequestUpdate fills
 * results_ from the sink's thread, and mutex_ guards the map between the two. market and close
 * only fill trade_fields for send.
 */
#pragma once
// Sends dealer requests as the manager and waits for their results, the way
// the gateway does: through DealerSend and the request sink.

#include "sim_fixture.h"

#include <map>

namespace sim::testing {

// code stays 0 when no answer arrived.
struct trade_result {
  MTAPIRES code = 0;
  std::uint64_t order = 0;
  std::uint64_t deal = 0;
  double price = 0.0;
  std::uint64_t source_login = 0;
};

struct trade_fields {
  std::uint64_t login = 0;
  std::uint32_t action = MT_TA_DEALER_POS_EXECUTE;
  std::uint32_t type = MT_OP_BUY;
  std::string symbol;
  double lots = 0.0;
  double price = 0.0;
  double sl = 0.0;
  double tp = 0.0;
  std::uint64_t order = 0;
  std::uint64_t position = 0;
};

// One lot is 100000000 volume units, and adding 0.5 before truncating rounds to the nearest unit:
// 0.1 lots gives 10000000.
inline std::uint64_t lots_to_units(double lots) { return static_cast<std::uint64_t>(lots * 100000000.0 + 0.5); }

class dealer_client : public IMTRequestSink {
 public:
  explicit dealer_client(IMTManagerAPI& api) : api_(api) { api_.RequestSubscribe(this); }
  ~dealer_client() { api_.RequestUnsubscribe(this); }

  // Results are keyed by request id and kept for the client's life. A later update for the same id
  // overwrites the earlier one.
  void OnRequestUpdate(const IMTRequest* request) override {
    std::lock_guard lock(mutex_);
    results_[request->ID()] = {request->ResultRetcode(), request->ResultOrder(), request->ResultDeal(),
                               request->ResultPrice(), request->SourceLogin()};
  }

  // Sends and waits for the result; a refused send gives its code.
  trade_result send(const trade_fields& fields) {
    owned<IMTRequest> request(api_.RequestCreate());
    request->Login(fields.login);
    request->SourceLogin(sim_manager::manager_login);
    request->Action(fields.action);
    request->Type(fields.type);
    request->Symbol(u16(fields.symbol).c_str());
    request->VolumeExt(lots_to_units(fields.lots));
    request->PriceOrder(fields.price);
    request->PriceSL(fields.sl);
    request->PriceTP(fields.tp);
    request->Order(fields.order);
    request->Position(fields.position);
    std::uint32_t id = 0;
    // A refused send returns only its code, with every other field zero.
    if (MTAPIRES code = api_.DealerSend(request.get(), nullptr, id); code != MT_RET_OK) return {code};
    trade_result result;
    // If no answer comes before wait_until gives up, the test is failed and the default result
    // with code 0 is returned.
    const bool answered = wait_until([&] {
      std::lock_guard lock(mutex_);
      auto it = results_.find(id);
      if (it == results_.end()) return false;
      result = it->second;
      return true;
    });
    EXPECT_TRUE(answered) << "no answer to request " << id;
    return result;
  }

  trade_result market(std::uint64_t login, const std::string& symbol, std::uint32_t type, double lots, double sl = 0,
                      double tp = 0) {
    // Price 0 means no requested price.
    return send({login, MT_TA_DEALER_POS_EXECUTE, type, symbol, lots, 0, sl, tp});
  }

  // Only the position ticket and the opposite type identify the close. The symbol is empty and
  // lots default to 0.
  trade_result close(std::uint64_t login, std::uint64_t position, std::uint32_t type, double lots = 0) {
    trade_fields fields{login, MT_TA_DEALER_POS_EXECUTE, type, "", lots};
    fields.position = position;
    return send(fields);
  }

 private:
  IMTManagerAPI& api_;
  std::mutex mutex_;
  std::map<std::uint32_t, trade_result> results_;
};

}  // namespace sim::testing
