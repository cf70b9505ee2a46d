#pragma once
// The subscribed sinks of one kind. Delivery works on a copy of the list, so
// sinks may subscribe and unsubscribe from inside a notification.

#include "platform/mt5_api_types.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace sim {

template <typename Sink>
class sink_list {
 public:
  MTAPIRES add(Sink* sink) {
    if (!sink) return MT_RET_ERR_PARAMS;
    std::lock_guard lock(mutex_);
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
    return MT_RET_OK;
  }

  MTAPIRES remove(Sink* sink) {
    std::lock_guard lock(mutex_);
    auto it = std::find(sinks_.begin(), sinks_.end(), sink);
    if (it == sinks_.end()) return MT_RET_ERR_NOTFOUND;
    sinks_.erase(it);
    return MT_RET_OK;
  }

  // Calls notify(sink) for every sink; a sink that throws does not keep the
  // others from their notification.
  template <typename Notify>
  void each(Notify notify) const {
    std::vector<Sink*> sinks;
    {
      std::lock_guard lock(mutex_);
      sinks = sinks_;
    }
    for (Sink* sink : sinks) {
      try {
        notify(sink);
      } catch (...) {}
    }
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sink*> sinks_;
};

}  // namespace sim
