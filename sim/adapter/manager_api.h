#pragma once
// The simulator's IMTManagerAPI: maps the interface's calls to a trade
// backend (the engine in this process or a remote trade server) and its
// notifications to the subscribed sinks.

#include "adapter/config_cache.h"
#include "adapter/sink_list.h"
#include "adapter/trade_backend.h"
#include "engine/dealing/events.h"
#include "platform/mt5_api.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace sim {

class manager_api final : public IMTManagerAPI {
 public:
  // Talks to the backend that `make_backend` makes; what it throws passes
  // on.
  explicit manager_api(const backend_factory& make_backend);
  ~manager_api();

  void Release() override;

  MTAPIRES Connect(const MTAPISTR* server, std::uint64_t login, const MTAPISTR* password, const MTAPISTR* password_cert,
                   std::uint64_t pump_mode, std::uint32_t timeout_ms) override;
  void Disconnect() override;
  MTAPIRES Subscribe(IMTManagerSink* sink) override;
  MTAPIRES Unsubscribe(IMTManagerSink* sink) override;
  MTAPIRES UserAccountSubscribe(IMTAccountSink* sink) override;
  MTAPIRES UserAccountUnsubscribe(IMTAccountSink* sink) override;
  MTAPIRES PositionSubscribe(IMTPositionSink* sink) override;
  MTAPIRES PositionUnsubscribe(IMTPositionSink* sink) override;
  MTAPIRES DealSubscribe(IMTDealSink* sink) override;
  MTAPIRES DealUnsubscribe(IMTDealSink* sink) override;
  MTAPIRES OrderSubscribe(IMTOrderSink* sink) override;
  MTAPIRES OrderUnsubscribe(IMTOrderSink* sink) override;
  MTAPIRES RequestSubscribe(IMTRequestSink* sink) override;
  MTAPIRES RequestUnsubscribe(IMTRequestSink* sink) override;
  MTAPIRES TickSubscribe(IMTTickSink* sink) override;
  MTAPIRES TickUnsubscribe(IMTTickSink* sink) override;
  MTAPIRES SelectedAddAll() override;
  MTAPIRES SelectedDeleteAll() override;

  IMTAccount* UserCreateAccount() override;
  IMTUser* UserCreate() override;
  IMTConGroup* GroupCreate() override;
  IMTConSymbol* SymbolCreate() override;
  IMTDeal* DealCreate() override;
  IMTDealArray* DealCreateArray() override;
  IMTOrder* OrderCreate() override;
  IMTOrderArray* OrderCreateArray() override;
  IMTPosition* PositionCreate() override;
  IMTPositionArray* PositionCreateArray() override;
  IMTRequest* RequestCreate() override;

  MTAPIRES UserRequest(std::uint64_t login, IMTUser* user) override;
  MTAPIRES UserAccountRequest(std::uint64_t login, IMTAccount* account) override;
  MTAPIRES GroupRequest(const MTAPISTR* group, IMTConGroup* config) override;
  std::uint32_t SymbolTotal() override;
  MTAPIRES SymbolNext(std::uint32_t pos, IMTConSymbol* symbol) override;
  MTAPIRES SymbolGet(const MTAPISTR* symbol, const MTAPISTR* group, IMTConSymbol* config) override;
  MTAPIRES OrderGetByLogin(std::uint64_t login, IMTOrderArray* orders) override;
  MTAPIRES OrderGet(std::uint64_t ticket, IMTOrder* order) override;
  MTAPIRES PositionGetByLogin(std::uint64_t login, IMTPositionArray* positions) override;
  MTAPIRES PositionGetByTicket(std::uint64_t ticket, IMTPosition* position) override;
  MTAPIRES TickLast(const MTAPISTR* symbol, const MTAPISTR* group, MTTickShort& tick) override;
  MTAPIRES ChartRequest(const MTAPISTR* symbol, std::int64_t from, std::int64_t to, MTChartBar*& bars,
                        std::uint32_t& total) override;
  void Free(void* memory) override;
  MTAPIRES HistoryRequestPage(std::uint64_t login, std::int64_t from, std::int64_t to, std::uint32_t offset,
                              std::uint32_t total, IMTOrderArray* orders) override;
  MTAPIRES DealRequestPage(std::uint64_t login, std::int64_t from, std::int64_t to, std::uint32_t offset,
                           std::uint32_t total, IMTDealArray* deals) override;

  MTAPIRES DealerSend(IMTRequest* request, IMTDealerSink* sink, std::uint32_t& id) override;
  MTAPIRES DealerRelease(IMTDealerSink* sink) override;

 private:
  void deliver(const event& item);
  void deliver_request(const trade_request& request);
  void tell_dealer(IMTDealerSink* dealer, const trade_request& request);
  // After a sink has been removed: waits for a notification in flight, so
  // the sink is never called again once its Unsubscribe returns.
  MTAPIRES settle(MTAPIRES removed);
  // A read against the server: 10 "No connection" before Connect, after a
  // disconnect and when the connection is lost during the read; the
  // server's code when it could not answer.
  template <typename Read>
  MTAPIRES read(Read&& body) {
    if (!server_->connected()) return MT_RET_ERR_CONNECTION;
    try {
      return body();
    } catch (const backend_error& failure) {
      return failure.code;
    }
  }
  template <typename Sink>
  MTAPIRES unsubscribe(sink_list<Sink>& sinks, Sink* sink) {
    return settle(sinks.remove(sink));
  }

  sink_list<IMTManagerSink> manager_sinks_;
  sink_list<IMTAccountSink> account_sinks_;
  sink_list<IMTPositionSink> position_sinks_;
  sink_list<IMTDealSink> deal_sinks_;
  sink_list<IMTOrderSink> order_sinks_;
  sink_list<IMTRequestSink> request_sinks_;
  sink_list<IMTTickSink> tick_sinks_;
  std::mutex dealers_mutex_;
  std::map<std::uint32_t, IMTDealerSink*> dealers_;  // request id to the sink awaiting it
  // While a send is on its way (its id not known yet), results that find no
  // sink are kept here for it; dropped once no send is on its way.
  unsigned sending_ = 0;
  std::map<std::uint32_t, trade_request> early_results_;
  std::mutex delivery_mutex_;  // held while one notification is delivered
  std::atomic<bool> selected_{false};
  config_cache config_;
  // Last: goes first, so no notification outlives the sinks and lists above.
  std::unique_ptr<trade_backend> server_;
};

}  // namespace sim
