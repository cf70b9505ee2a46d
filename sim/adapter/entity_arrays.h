/*
 * Owning arrays of orders, positions and deals. The entity_array template implements each array
 * interface over a vector of unique_ptr, so elements are destroyed on Clear, on Assign and with
 * the array. Every concrete array names itself as Self, which lets Release and Assign work on the
 * exact derived type.
 */
#pragma once
// Arrays of orders, positions and deals: each owns its elements.

#include "adapter/trade_objects.h"
#include "platform/mt5_api_entities.h"

#include <memory>
#include <vector>

namespace sim {

template <typename Interface, typename Element, typename Self>
class entity_array : public Interface {
 public:
  using element_interface = std::remove_pointer_t<decltype(std::declval<Interface>().Next(0))>;

  void Release() override { delete static_cast<Self*>(this); }
  MTAPIRES Assign(const Interface* other) override {
    const auto* source = dynamic_cast<const Self*>(other);
    if (!source) return MT_RET_ERR_PARAMS;
    if (source == this) return MT_RET_OK;
    items_.clear();
    // Assign copies each element, so the two arrays never share an element.
    for (const auto& item : source->items_) items_.push_back(std::make_unique<Element>(*item));
    return MT_RET_OK;
  }
  void Clear() override { items_.clear(); }
  std::uint32_t Total() const override { return static_cast<std::uint32_t>(items_.size()); }
  element_interface* Next(std::uint32_t pos) const override {
    return pos < items_.size() ? items_[pos].get() : nullptr;
  }
  MTAPIRES Add(element_interface* item) override {
    // A null pointer or a foreign element fails the cast and returns MT_RET_ERR_PARAMS, and the
    // caller keeps ownership. On success the array owns the element and deletes it.
    auto* element = dynamic_cast<Element*>(item);
    if (!element) return MT_RET_ERR_PARAMS;
    items_.emplace_back(element);
    return MT_RET_OK;
  }

 private:
  std::vector<std::unique_ptr<Element>> items_;
};

class order_array final : public entity_array<IMTOrderArray, order_object, order_array> {};
class position_array final : public entity_array<IMTPositionArray, position_object, position_array> {};
class deal_array final : public entity_array<IMTDealArray, deal_object, deal_array> {};

}  // namespace sim
