// The dealer round trip: a filled request goes to the trade server as the
// manager's own dealer request, and the request sink brings its verdict
// back to whoever waits for it: a blocked thread or a handler.

#include "mt5/mt5_manager.h"

namespace korvex {

std::uint64_t mt5_manager::send_request(const std::shared_ptr<IMTRequest>& request) {
  return pending_requests.exchange(
      [&](std::uint32_t& id) { return api->DealerSend(request.get(), static_cast<IMTDealerSink*>(this), id); });
}

void mt5_manager::send_request(const std::shared_ptr<IMTRequest>& request, dealer_requests::verdict_handler done,
                               dealer_requests::verdict_handler late) {
  pending_requests.submit(
      [&](std::uint32_t& id) { return api->DealerSend(request.get(), static_cast<IMTDealerSink*>(this), id); },
      std::move(done), std::move(late));
}

void mt5_manager::set_request_timeout(std::chrono::milliseconds timeout) { pending_requests.set_timeout(timeout); }

void mt5_manager::OnRequestUpdate(const IMTRequest* request) {
  // Other managers' requests pass through this sink too.
  if (request == nullptr || request->SourceLogin() != login) return;
  pending_requests.answer(request->ID(), request->ResultRetcode(), request->ResultOrder());
}

}  // namespace korvex
