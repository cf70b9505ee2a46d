// Dealer requests: queued at once, answered later on the notification thread.

#include "adapter/manager_api.h"
#include "adapter/mapping.h"

namespace sim {

MTAPIRES manager_api::DealerSend(IMTRequest* request, IMTDealerSink* sink, std::uint32_t& id) {
  auto* object = dynamic_cast<request_object*>(request);
  if (!object) return MT_RET_ERR_PARAMS;
  if (!server_->connected()) return MT_RET_ERR_CONNECTION;
  // Registered under the lock that the answer's delivery takes, so even an
  // immediate answer finds its dealer sink.
  std::lock_guard lock(dealers_mutex_);
  try {
    id = server_->send(to_record(*object));
  } catch (const backend_error& failure) {
    return failure.code;
  }
  object->ID(id);
  if (sink) dealers_[id] = sink;
  return MT_RET_OK;
}

MTAPIRES manager_api::DealerRelease(IMTDealerSink* sink) {
  {
    std::lock_guard lock(dealers_mutex_);
    std::erase_if(dealers_, [sink](const auto& entry) { return entry.second == sink; });
  }
  return settle(MT_RET_OK);
}

void manager_api::deliver_request(const trade_request& request) {
  request_object object;
  load(object, request);
  request_sinks_.each([&](IMTRequestSink* sink) { sink->OnRequestUpdate(&object); });
  IMTDealerSink* dealer = nullptr;
  {
    std::lock_guard lock(dealers_mutex_);
    if (auto it = dealers_.find(request.id); it != dealers_.end()) {
      dealer = it->second;
      dealers_.erase(it);
    }
  }
  if (!dealer) return;
  try {
    dealer->OnDealerResult(&object);
  } catch (...) {
    // A dealer sink's failure must not stop the notifications.
  }
}

}  // namespace sim
