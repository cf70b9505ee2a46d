/*
 * Runs the session's life cycle. connect subscribes every sink, connects as the manager login and
 * selects all symbols. The connection notifications keep the connected flag, the change count and
 * the gauge. The destructor disconnects and then unsubscribes. The account-change store is given
 * get_account, so it reads the accounts it records through this session.
 */
#include "mt5/mt5_manager.h"

#include "metrics/gateway_metrics.h"
#include "mt5/return_codes.h"
#include "mt5/text.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace korvex {

mt5_manager::mt5_manager(std::shared_ptr<IMTManagerAPI> api, std::uint64_t login) : login(login), api(std::move(api)) {
  // The lambda holds `this`, so each account that the store fetches is read afresh through this
  // session's interface.
  event_stores.changed_accounts.fetch_with([this](std::uint64_t account) { return get_account(account); });
}

mt5_manager::~mt5_manager() {
  // A manager built with an empty interface has nothing to disconnect or unsubscribe.
  if (!api) return;
  api->Disconnect();
  unsubscribe_all();
}

void mt5_manager::unsubscribe_all() {
  // The library may throw out of any of these while it shuts down; nothing
  // can be done about it in a destructor, and the interface is still
  // released afterwards.
  try {
    // DealerRelease drops the dealer sink that DealerSend was given, so no verdict reaches this
    // object afterwards. The manager sink goes last.
    api->SelectedDeleteAll();
    api->TickUnsubscribe(static_cast<IMTTickSink*>(this));
    api->RequestUnsubscribe(static_cast<IMTRequestSink*>(this));
    api->OrderUnsubscribe(static_cast<IMTOrderSink*>(this));
    api->DealerRelease(static_cast<IMTDealerSink*>(this));
    api->PositionUnsubscribe(static_cast<IMTPositionSink*>(this));
    api->DealUnsubscribe(static_cast<IMTDealSink*>(this));
    api->UserAccountUnsubscribe(static_cast<IMTAccountSink*>(this));
    api->Unsubscribe(static_cast<IMTManagerSink*>(this));
  } catch (...) {}
}

bool mt5_manager::step_succeeded(MTAPIRES result, const char* step) {
  if (result != MT_RET_OK) {
    spdlog::error("manager::{} failed: {}", step, return_code_message(result));
    return false;
  }
  spdlog::info("manager::{}", step);
  return true;
}

bool mt5_manager::connect(const std::string& server, const std::string& password, std::uint32_t timeout) {
  // The && chain stops at the first failed subscription, so later sinks stay unsubscribed and
  // Connect is never tried. The sinks already subscribed stay so until the destructor.
  const bool subscribed =
      step_succeeded(api->Subscribe(static_cast<IMTManagerSink*>(this)), "Subscribe") &&
      step_succeeded(api->UserAccountSubscribe(static_cast<IMTAccountSink*>(this)), "UserAccountSubscribe") &&
      step_succeeded(api->PositionSubscribe(static_cast<IMTPositionSink*>(this)), "PositionSubscribe") &&
      step_succeeded(api->DealSubscribe(static_cast<IMTDealSink*>(this)), "DealSubscribe") &&
      step_succeeded(api->OrderSubscribe(static_cast<IMTOrderSink*>(this)), "OrderSubscribe") &&
      step_succeeded(api->RequestSubscribe(static_cast<IMTRequestSink*>(this)), "RequestSubscribe") &&
      step_succeeded(api->TickSubscribe(static_cast<IMTTickSink*>(this)), "TickSubscribe");
  if (!subscribed) return false;

  const std::u16string wide_server = to_wide(server);
  const std::u16string wide_password = to_wide(password);
  if (const MTAPIRES result =
          api->Connect(wide_server.c_str(), login, wide_password.c_str(), u"", MTPumpModeGateway, timeout);
      result != MT_RET_OK) {
    spdlog::error("manager::Connect failed: {}", return_code_message(result));
    return false;
  }
  spdlog::info("manager API has been connected");
  // The session counts as failed when selecting symbols fails, even though Connect succeeded.
  return step_succeeded(api->SelectedAddAll(), "SelectedAddAll");
}

void mt5_manager::OnDisconnect() {
  // The flag is stored before the count's release increment. A reader that acquires the new count
  // through connection_changes() therefore also sees this flag value.
  session_connected = false;
  connection_change_count.fetch_add(1, std::memory_order_acq_rel);
  metrics::trade_server().connected.set(0);
  spdlog::info("Disonnected from MT");
}

void mt5_manager::OnConnect() {
  session_connected = true;
  connection_change_count.fetch_add(1, std::memory_order_acq_rel);
  metrics::trade_server().connected.set(1);
  spdlog::info("Connected to MT");
}

}  // namespace korvex
