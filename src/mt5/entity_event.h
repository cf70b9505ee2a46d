#pragma once
// One pending change of a deal, order or position, as the notification
// stores keep it until the event loop sends it.

#include <cstdint>
#include <memory>
#include <string>

namespace korvex {

enum class entity_action : std::uint64_t {
  add = 1,     // the entity is new
  update = 2,  // the entity or its state changed
  remove = 3,  // the entity is gone
};

template <typename T>
struct entity_event {
  std::string type;           // "deal", "order" or "position"
  std::shared_ptr<T> entity;  // the gateway's own copy as reported
  entity_action action;
};

}  // namespace korvex
