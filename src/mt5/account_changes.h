#pragma once
// The logins whose account state a deal changed, for the WebSocket fan-out.
// A deal notification only marks its login; the state is fetched when the
// consumer takes the changes, on the consumer's thread. So the verdict that
// follows a deal on the library's notification thread never waits for an
// account fetch, a login with many deals between two takes costs one fetch,
// and the state handed out is never older than the deals taken before it.

#include "mt5/mt5_event_store.h"
#include "platform/mt5_api.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace korvex {

// The account state of each changed login, fetched when taken.
using changed_account_map = std::unordered_map<std::uint64_t, std::shared_ptr<IMTAccount>>;

class account_changes {
 public:
  // Fetches one login's account state; throws when it cannot.
  using fetcher = std::function<std::shared_ptr<IMTAccount>(std::uint64_t login)>;

  // Set once, before the first take.
  void fetch_with(fetcher fetch) { fetch_ = std::move(fetch); }

  // Never waits for the trade server.
  void mark(std::uint64_t login) {
    logins_.change([login](std::unordered_set<std::uint64_t>& marked) { marked.insert(login); });
  }

  // The state of every login marked since the last take, or null when none
  // was. A login whose fetch fails is logged and left out; its next deal
  // marks it again.
  std::unique_ptr<changed_account_map> take();

 private:
  mt5_event_store<std::unordered_set<std::uint64_t>> logins_;
  fetcher fetch_;
};

}  // namespace korvex
