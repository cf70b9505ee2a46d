#pragma once
// The manager interface and the library's entry points.
//
// One IMTManagerAPI serves a whole process and may be called from many
// threads at once. Calls that return MTAPIRES succeed only with MT_RET_OK.
// Each Unsubscribe method directly follows its Subscribe method and
// Disconnect directly follows Connect.

#include "platform/mt5_api_entities.h"
#include "platform/mt5_api_sinks.h"
#include "platform/mt5_api_types.h"

#include <cstdint>

class IMTManagerAPI {
 public:
  virtual void Release() = 0;

  // Session.
  virtual MTAPIRES Connect(const MTAPISTR* server, std::uint64_t login, const MTAPISTR* password,
                           const MTAPISTR* password_cert, std::uint64_t pump_mode, std::uint32_t timeout_ms) = 0;
  virtual void Disconnect() = 0;
  virtual MTAPIRES Subscribe(IMTManagerSink* sink) = 0;
  virtual MTAPIRES Unsubscribe(IMTManagerSink* sink) = 0;
  virtual MTAPIRES UserAccountSubscribe(IMTAccountSink* sink) = 0;
  virtual MTAPIRES UserAccountUnsubscribe(IMTAccountSink* sink) = 0;
  virtual MTAPIRES PositionSubscribe(IMTPositionSink* sink) = 0;
  virtual MTAPIRES PositionUnsubscribe(IMTPositionSink* sink) = 0;
  virtual MTAPIRES DealSubscribe(IMTDealSink* sink) = 0;
  virtual MTAPIRES DealUnsubscribe(IMTDealSink* sink) = 0;
  virtual MTAPIRES OrderSubscribe(IMTOrderSink* sink) = 0;
  virtual MTAPIRES OrderUnsubscribe(IMTOrderSink* sink) = 0;
  virtual MTAPIRES RequestSubscribe(IMTRequestSink* sink) = 0;
  virtual MTAPIRES RequestUnsubscribe(IMTRequestSink* sink) = 0;
  virtual MTAPIRES TickSubscribe(IMTTickSink* sink) = 0;
  virtual MTAPIRES TickUnsubscribe(IMTTickSink* sink) = 0;
  // Adds every symbol of the server to the manager's selection / clears it.
  virtual MTAPIRES SelectedAddAll() = 0;
  virtual MTAPIRES SelectedDeleteAll() = 0;

  // Object factories; the caller releases what it gets.
  virtual IMTAccount* UserCreateAccount() = 0;
  virtual IMTUser* UserCreate() = 0;
  virtual IMTConGroup* GroupCreate() = 0;
  virtual IMTConSymbol* SymbolCreate() = 0;
  virtual IMTDeal* DealCreate() = 0;
  virtual IMTDealArray* DealCreateArray() = 0;
  virtual IMTOrder* OrderCreate() = 0;
  virtual IMTOrderArray* OrderCreateArray() = 0;
  virtual IMTPosition* PositionCreate() = 0;
  virtual IMTPositionArray* PositionCreateArray() = 0;
  virtual IMTRequest* RequestCreate() = 0;

  // Reads. A missing record answers MT_RET_ERR_NOTFOUND.
  virtual MTAPIRES UserRequest(std::uint64_t login, IMTUser* user) = 0;
  virtual MTAPIRES UserAccountRequest(std::uint64_t login, IMTAccount* account) = 0;
  virtual MTAPIRES GroupRequest(const MTAPISTR* group, IMTConGroup* config) = 0;
  virtual std::uint32_t SymbolTotal() = 0;
  virtual MTAPIRES SymbolNext(std::uint32_t pos, IMTConSymbol* symbol) = 0;
  // A symbol with the group's settings applied; NOTFOUND when the group
  // cannot see it.
  virtual MTAPIRES SymbolGet(const MTAPISTR* symbol, const MTAPISTR* group, IMTConSymbol* config) = 0;
  virtual MTAPIRES OrderGetByLogin(std::uint64_t login, IMTOrderArray* orders) = 0;
  virtual MTAPIRES OrderGet(std::uint64_t ticket, IMTOrder* order) = 0;
  virtual MTAPIRES PositionGetByLogin(std::uint64_t login, IMTPositionArray* positions) = 0;
  virtual MTAPIRES PositionGetByTicket(std::uint64_t ticket, IMTPosition* position) = 0;
  // Last price of a symbol as the group sees it; NOTFOUND before the first tick.
  virtual MTAPIRES TickLast(const MTAPISTR* symbol, const MTAPISTR* group, MTTickShort& tick) = 0;
  // Bars between two times in seconds; the array is returned with Free.
  virtual MTAPIRES ChartRequest(const MTAPISTR* symbol, std::int64_t from, std::int64_t to, MTChartBar*& bars,
                                std::uint32_t& total) = 0;
  virtual void Free(void* memory) = 0;
  // History pages between two times in seconds; NOTFOUND when empty.
  virtual MTAPIRES HistoryRequestPage(std::uint64_t login, std::int64_t from, std::int64_t to, std::uint32_t offset,
                                      std::uint32_t total, IMTOrderArray* orders) = 0;
  virtual MTAPIRES DealRequestPage(std::uint64_t login, std::int64_t from, std::int64_t to, std::uint32_t offset,
                                   std::uint32_t total, IMTDealArray* deals) = 0;

  // Dealing. DealerSend queues the request and fills its id at once; the
  // result arrives later through IMTRequestSink (and the dealer sink).
  virtual MTAPIRES DealerSend(IMTRequest* request, IMTDealerSink* sink, std::uint32_t& id) = 0;
  // Stops delivering results to a dealer sink before it goes away.
  virtual MTAPIRES DealerRelease(IMTDealerSink* sink) = 0;

 protected:
  ~IMTManagerAPI() = default;
};

// Administrator interface: the gateway requires its entry point to exist but
// never uses it.
class IMTAdminAPI;

// Entry points, looked up by name after the library is loaded.
extern "C" {
using MTManagerVersion_t = MTAPIRES (*)(std::uint32_t& version);
using MTManagerCreate_t = MTAPIRES (*)(std::uint32_t version, IMTManagerAPI** manager);
using MTManagerCreateExt_t = MTAPIRES (*)(std::uint32_t version, const MTAPISTR* data_path, IMTManagerAPI** manager);
using MTAdminCreate_t = MTAPIRES (*)(std::uint32_t version, IMTAdminAPI** admin);
using MTAdminCreateExt_t = MTAPIRES (*)(std::uint32_t version, const MTAPISTR* data_path, IMTAdminAPI** admin);
}
