// Session and subscriptions of the manager interface, and the delivery of
// the engine's notifications to the subscribed sinks.

#include "adapter/manager_api.h"
#include "adapter/mapping.h"
#include "adapter/text.h"

namespace sim {

namespace {

// Seconds come from milliseconds by integer division, e.g. 1700000000250 ms gives 1700000000 s.
// The full millisecond time goes in the last field, and the two fields between the prices and it
// stay zero.
MTTickShort short_tick(const tick_record& tick) {
  return {tick.time_msc / 1000, tick.bid, tick.ask, 0.0, 0, tick.time_msc};
}

// result is value-initialised, so the symbol array starts zeroed. copy writes no terminator, so at
// most size minus one units are copied to keep a final zero: an array of 32 takes the first 31
// units of a longer name.
MTTick feed_tick(const tick_record& tick) {
  MTTick result{};
  const std::u16string name = to_utf16(tick.symbol);
  name.copy(result.symbol, std::min<std::size_t>(name.size(), std::size(result.symbol) - 1));
  result.datetime = tick.time_msc / 1000;
  result.bid = tick.bid;
  result.ask = tick.ask;
  result.datetime_msc = tick.time_msc;
  return result;
}

template <typename Object, typename Record>
Object object_of(const Record& record) {
  Object object;
  load(object, record);
  return object;
}

// An added, updated or deleted entity to the matching method of every sink;
// the three kinds follow each other in event_kind from `added` on.
template <typename Object, typename Record, typename Sink, typename Interface>
void notify_entity(const sink_list<Sink>& sinks, const event& item, event_kind added,
                   void (Sink::*on_add)(const Interface*), void (Sink::*on_update)(const Interface*),
                   void (Sink::*on_delete)(const Interface*)) {
  // The object is a local built once and passed by pointer to every sink, so it is valid only
  // while this call runs.
  const auto object = object_of<Object>(std::get<Record>(item.payload));
  // With consecutive kinds, position_update minus position_add is 1, which picks on_update; any
  // step other than 0 or 1 picks on_delete.
  const int step = static_cast<int>(item.kind) - static_cast<int>(added);
  const auto method = step == 0 ? on_add : step == 1 ? on_update : on_delete;
  sinks.each([&](Sink* sink) { (sink->*method)(&object); });
}

}  // namespace

// The backend is made with a receiver bound to this object, so each notification it sends goes to
// deliver.
manager_api::manager_api(const backend_factory& make_backend)
    : server_(make_backend([this](const event& item) { deliver(item); })) {}

manager_api::~manager_api() = default;

// Deletes the object itself; it must have been created with new and must not be used after this
// call.
void manager_api::Release() { delete this; }

// The certificate password and pump mode are ignored. A null address or password fails with
// MT_RET_ERR_PARAMS before config_ is forgotten or anything is sent.
MTAPIRES manager_api::Connect(const MTAPISTR* address, std::uint64_t login, const MTAPISTR* password,
                              const MTAPISTR* /*password_cert*/, std::uint64_t /*pump_mode*/,
                              std::uint32_t timeout_ms) {
  if (!address || !password) return MT_RET_ERR_PARAMS;
  config_.forget();
  return server_->connect(to_utf8(address), login, to_utf8(password), timeout_ms);
}

// Clears selected_ as well, so after a reconnect no ticks are pumped until SelectedAddAll is
// called again.
void manager_api::Disconnect() {
  server_->disconnect();
  config_.forget();
  selected_ = false;
}

MTAPIRES manager_api::settle(MTAPIRES removed) {
  // After a successful removal, taking and at once dropping delivery_mutex_ waits out any delivery
  // in progress, whose copied list may still hold the sink. On the notification thread no other
  // delivery can be running, and the caller may be deliver itself holding this non-recursive
  // mutex, so the wait is skipped there.
  if (removed == MT_RET_OK && !server_->on_notification_thread()) std::lock_guard wait(delivery_mutex_);
  return removed;
}

// add ignores a sink that is already subscribed and rejects a null one with MT_RET_ERR_PARAMS.
MTAPIRES manager_api::Subscribe(IMTManagerSink* sink) { return manager_sinks_.add(sink); }
MTAPIRES manager_api::Unsubscribe(IMTManagerSink* sink) { return unsubscribe(manager_sinks_, sink); }
MTAPIRES manager_api::UserAccountSubscribe(IMTAccountSink* sink) { return account_sinks_.add(sink); }
MTAPIRES manager_api::UserAccountUnsubscribe(IMTAccountSink* sink) { return unsubscribe(account_sinks_, sink); }
MTAPIRES manager_api::PositionSubscribe(IMTPositionSink* sink) { return position_sinks_.add(sink); }
MTAPIRES manager_api::PositionUnsubscribe(IMTPositionSink* sink) { return unsubscribe(position_sinks_, sink); }
MTAPIRES manager_api::DealSubscribe(IMTDealSink* sink) { return deal_sinks_.add(sink); }
MTAPIRES manager_api::DealUnsubscribe(IMTDealSink* sink) { return unsubscribe(deal_sinks_, sink); }
MTAPIRES manager_api::OrderSubscribe(IMTOrderSink* sink) { return order_sinks_.add(sink); }
MTAPIRES manager_api::OrderUnsubscribe(IMTOrderSink* sink) { return unsubscribe(order_sinks_, sink); }
MTAPIRES manager_api::RequestSubscribe(IMTRequestSink* sink) { return request_sinks_.add(sink); }
MTAPIRES manager_api::RequestUnsubscribe(IMTRequestSink* sink) { return unsubscribe(request_sinks_, sink); }
MTAPIRES manager_api::TickSubscribe(IMTTickSink* sink) { return tick_sinks_.add(sink); }
MTAPIRES manager_api::TickUnsubscribe(IMTTickSink* sink) { return unsubscribe(tick_sinks_, sink); }

// Selection is one flag covering all symbols; without a connection the call fails with
// MT_RET_ERR_CONNECTION and leaves the flag as it was.
MTAPIRES manager_api::SelectedAddAll() {
  if (!server_->connected()) return MT_RET_ERR_CONNECTION;
  selected_ = true;
  return MT_RET_OK;
}

MTAPIRES manager_api::SelectedDeleteAll() {
  if (!server_->connected()) return MT_RET_ERR_CONNECTION;
  selected_ = false;
  return MT_RET_OK;
}

void manager_api::deliver(const event& item) {
  // The lock is held while every sink runs, which is what settle waits for. A sink that
  // unsubscribes from inside its callback is on the notification thread, so it does not try to
  // lock again.
  std::lock_guard delivering(delivery_mutex_);
  switch (item.kind) {
    case event_kind::connected:
      config_.forget();
      manager_sinks_.each([](IMTManagerSink* sink) { sink->OnConnect(); });
      break;
    case event_kind::disconnected:
      config_.forget();
      manager_sinks_.each([](IMTManagerSink* sink) { sink->OnDisconnect(); });
      break;
    case event_kind::tick: {
      // Only the selected symbols are pumped to a manager.
      if (!selected_) break;
      // The UTF-16 name and both tick structures are built once and shared by all sinks; each sink
      // gets OnTickFeed before OnTick.
      const auto& tick = std::get<tick_record>(item.payload);
      const std::u16string name = to_utf16(tick.symbol);
      const MTTickShort last = short_tick(tick);
      const MTTick raw = feed_tick(tick);
      tick_sinks_.each([&](IMTTickSink* sink) {
        sink->OnTickFeed(raw);
        sink->OnTick(name.c_str(), last);
      });
      break;
    }
    case event_kind::order_add:
    case event_kind::order_update:
    case event_kind::order_delete:
      notify_entity<order_object, order_record>(order_sinks_, item, event_kind::order_add, &IMTOrderSink::OnOrderAdd,
                                                &IMTOrderSink::OnOrderUpdate, &IMTOrderSink::OnOrderDelete);
      break;
    case event_kind::position_add:
    case event_kind::position_update:
    case event_kind::position_delete:
      notify_entity<position_object, position_record>(
          position_sinks_, item, event_kind::position_add, &IMTPositionSink::OnPositionAdd,
          &IMTPositionSink::OnPositionUpdate, &IMTPositionSink::OnPositionDelete);
      break;
    case event_kind::deal_add: {
      // Deals have only an add notification here, so no kind arithmetic is needed.
      const auto deal = object_of<deal_object>(std::get<deal_record>(item.payload));
      deal_sinks_.each([&](IMTDealSink* sink) { sink->OnDealAdd(&deal); });
      break;
    }
    case event_kind::margin_call_enter:
    case event_kind::margin_call_leave:
    case event_kind::stop_out_enter:
    case event_kind::stop_out_leave: {
      const auto& change = std::get<account_event>(item.payload);
      // account and user are built once for all sinks. Only these four kinds reach this case, so
      // the default branch below can only be stop_out_leave.
      const auto account = object_of<account_object>(change.account);
      const auto user = object_of<user_object>(change.user);
      account_sinks_.each([&](IMTAccountSink* sink) {
        switch (item.kind) {
          case event_kind::margin_call_enter:
            sink->OnMarginCallEnter(&account, &user);
            break;
          case event_kind::margin_call_leave:
            sink->OnMarginCallLeave(&account, &user);
            break;
          case event_kind::stop_out_enter:
            sink->OnStopOutEnter(&account, &user);
            break;
          default:
            sink->OnStopOutLeave(&account, &user);
            break;
        }
      });
      break;
    }
    case event_kind::request_done:
      // The finished trade request is handed on with its payload as it came.
      deliver_request(std::get<trade_request>(item.payload));
      break;
  }
}

}  // namespace sim
