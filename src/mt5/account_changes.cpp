/*
 * take() removes the logins marked since the last take, fetches each one's state, and returns null
 * when none were marked, when no fetcher is set (the logins are then dropped), or when every fetch
 * failed.
 */
#include "mt5/account_changes.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace korvex {

std::unique_ptr<changed_account_map> account_changes::take() {
  const auto marked = logins_.take();
  if (!marked || !fetch_) return nullptr;
  auto accounts = std::make_unique<changed_account_map>();
  for (const std::uint64_t login : *marked) {
    try {
      accounts->emplace(login, fetch_(login));
    } catch (const std::exception& error) {
      spdlog::error("account {} refresh error: {}", login, error.what());
    }
  }
  if (accounts->empty()) return nullptr;
  return accounts;
}

}  // namespace korvex
