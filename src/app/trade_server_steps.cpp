/*
 * Loads the trade server's Manager API library, then makes the manager interface and opens the one
 * session with the configured login, data folder, address and time-outs. Each failure returns
 * empty.
 */
#include "app/trade_server_steps.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

namespace korvex {

std::unique_ptr<mt5_factory> load_manager_library() {
  auto factory = mt5_factory::create();
  if (!factory) {
    spdlog::error("mt5 factory creation error");
    return nullptr;
  }
  spdlog::info("mt5 factory created");
  return factory;
}

std::shared_ptr<mt5_manager> connect_manager(const mt5_factory& factory, const config& settings) {
  auto api = factory.create_manager(settings.mt5_data_folder);
  if (!api) {
    return nullptr;
  }
  auto manager = std::make_shared<mt5_manager>(std::move(api), settings.mt5_login);
  // A bound of 0 would time every trade out at once.
  manager->set_request_timeout(std::chrono::milliseconds(std::max(1U, settings.mt5_request_timeout)));
  // The connection time-out is a separate setting from the request time-out set just above.
  if (!manager->connect(settings.mt5_addr, settings.mt5_password, settings.mt5_conn_timeout)) {
    spdlog::error("mt5 connection error");
    return nullptr;
  }
  return manager;
}

}  // namespace korvex
