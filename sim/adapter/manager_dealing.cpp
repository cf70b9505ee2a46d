// Dealer requests: queued at once, answered later on the notification thread.

#include "adapter/manager_api.h"
#include "adapter/mapping.h"

namespace sim {

MTAPIRES manager_api::DealerSend(IMTRequest* request, IMTDealerSink* sink, std::uint32_t& id) {
  auto* object = dynamic_cast<request_object*>(request);
  if (!object) return MT_RET_ERR_PARAMS;
  if (!server_->connected()) return MT_RET_ERR_CONNECTION;
  // The send may block on the network: no lock is held across it. An answer
  // that comes before the sink is registered waits for it instead.
  {
    std::lock_guard lock(dealers_mutex_);
    ++sending_;
  }
  MTAPIRES code = MT_RET_OK;
  try {
    id = server_->send(to_record(*object));
  } catch (const backend_error& failure) {
    code = failure.code;
  }
  std::optional<trade_request> early;
  {
    std::lock_guard lock(dealers_mutex_);
    if (code == MT_RET_OK) {
      if (const auto found = early_results_.find(id); found != early_results_.end()) {
        early = std::move(found->second);
        early_results_.erase(found);
      } else if (sink) {
        dealers_[id] = sink;
      }
    }
    if (--sending_ == 0) early_results_.clear();  // nobody else can claim them
  }
  if (code != MT_RET_OK) return code;
  object->ID(id);
  // Rare: the result overtook the send's return. Told from here, since the
  // notification that carried it has passed.
  if (early && sink) tell_dealer(sink, *early);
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
    } else if (sending_ > 0) {
      early_results_.insert_or_assign(request.id, request);
    }
  }
  if (dealer) tell_dealer(dealer, request);
}

void manager_api::tell_dealer(IMTDealerSink* dealer, const trade_request& request) {
  request_object object;
  load(object, request);
  try {
    dealer->OnDealerResult(&object);
  } catch (...) {
    // A dealer sink's failure must not stop the notifications.
  }
}

}  // namespace sim
